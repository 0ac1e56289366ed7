/*
 * dinput8 checked from inside the guest (exit code = failed checks): DirectInput8Create for
 * IDirectInput8A and IDirectInput8W, CoCreateInstance of CLSID_DirectInput8, EnumDevices by
 * class and type (no game controller), and the DirectInput 8 devices: formats, readings,
 * device data, and bad arguments and forged pointers answered with DIERR_INVALIDPARAM.
 */
#define DIRECTINPUT_VERSION 0x0800
#include "guest_check.h"

#include <objbase.h>
#include <dinput.h>

#include "dinput_guids.h"

/* Checks the DirectInput 8 objects by calling them directly and comparing return codes, counts and
   readings. main tests creation by itself first, then makes one IDirectInput8A that serves both
   the enumerations and the device checks, and releases it last. The enumeration callback reports
   through these static counters, which enumerate clears before a run and compares after it. The
   readings expect no key held and no mouse movement, so input from outside during the run makes
   checks fail. */
static int enum_calls, enum_keyboards, enum_mice, enum_bad;

/* Sorts a reported device into keyboard, mouse or bad. The GUID and the type must agree, so a
   keyboard GUID with a mouse type counts as bad. */
static BOOL CALLBACK count_device(LPCDIDEVICEINSTANCEA instance, LPVOID ref)
{
    ++enum_calls;
    /* Compares with the value enumerate passes in, which shows that the reference reaches the
       callback unchanged. A wrong one makes the device bad even if it is also counted as a
       keyboard or mouse below. */
    if (ref != (LPVOID)0x5678 || instance->dwSize != sizeof(DIDEVICEINSTANCEA))
        ++enum_bad;
    if (same(&instance->guidInstance, &GUID_SysKeyboard, sizeof(GUID)) &&
        GET_DIDEVICE_TYPE(instance->dwDevType) == DI8DEVTYPE_KEYBOARD)
        ++enum_keyboards;
    else if (same(&instance->guidInstance, &GUID_SysMouse, sizeof(GUID)) &&
             GET_DIDEVICE_TYPE(instance->dwDevType) == DI8DEVTYPE_MOUSE)
        ++enum_mice;
    else
        ++enum_bad;
    /* Stopping here would end the enumeration after the first device and hide missing or surplus
       ones. */
    return DIENUM_CONTINUE;
}

static void enumerate(IDirectInput8A *di, DWORD type, int calls, int keyboards, int mice)
{
    enum_calls = enum_keyboards = enum_mice = enum_bad = 0;
    /* The counters are compared right after this call, so all the callbacks must have run before
       EnumDevices returns. */
    CHECK(di->lpVtbl->EnumDevices(di, type, count_device, (LPVOID)0x5678, DIEDFL_ATTACHEDONLY) == DI_OK);
    CHECK(enum_calls == calls && enum_keyboards == keyboards && enum_mice == mice && enum_bad == 0);
}

static void check_creation(void)
{
    IDirectInput8A *di = NULL;
    IDirectInput8W *diw = NULL;
    void *other = (void *)0x1234;

    CHECK(DirectInput8Create(GetModuleHandleA(NULL), 0x0800, &IID_IDirectInput8W, (void **)&diw, NULL) == DI_OK);
    CHECK(diw != NULL);
    if (diw != NULL) {
        /* Creation hands out one reference, so the count goes 1, 2, 1, 0. */
        CHECK(diw->lpVtbl->AddRef(diw) == 2);
        CHECK(diw->lpVtbl->Release(diw) == 1);
        CHECK(diw->lpVtbl->Release(diw) == 0);
    }
    CHECK(CoCreateInstance(&CLSID_DirectInput8, NULL, CLSCTX_INPROC_SERVER, &IID_IDirectInput8A, (void **)&di) == S_OK);
    CHECK(di != NULL);
    if (di != NULL)
        CHECK(di->lpVtbl->Release(di) == 0);
    /* The interface of the earlier DirectInput is not available here. other starts as a non-NULL
       value to show that the failure resets it to NULL. */
    CHECK(DirectInput8Create(GetModuleHandleA(NULL), 0x0800, &IID_IDirectInputA, &other, NULL) == E_NOINTERFACE);
    CHECK(other == NULL);
    CHECK(DirectInput8Create(GetModuleHandleA(NULL), 0x0800, &IID_IDirectInput8A, NULL, NULL) == DIERR_INVALIDPARAM);
}

static void check_devices(IDirectInput8A *di)
{
    IDirectInputDevice8A *kb = NULL, *mouse = NULL;
    IDirectInputDevice8AVtbl *vtbl;
    struct {
        IDirectInputDevice8AVtbl *lpVtbl;
        DWORD words[8];
    } forged;
    BYTE keys[256];
    DIMOUSESTATE2 state2;
    DIDEVICEOBJECTDATA data[4];
    DIPROPDWORD buffer;
    DWORD count;
    int i, down = 0;

    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysKeyboard, &kb, NULL) == DI_OK);
    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysMouse, &mouse, NULL) == DI_OK);
    if (kb == NULL || mouse == NULL)
        return;
    CHECK(kb->lpVtbl->SetDataFormat(kb, &c_dfDIKeyboard) == DI_OK);
    CHECK(kb->lpVtbl->SetCooperativeLevel(kb, NULL, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) == DI_OK);
    fill(&buffer, 0, sizeof buffer);
    buffer.diph.dwSize = sizeof buffer;
    buffer.diph.dwHeaderSize = sizeof buffer.diph;
    /* Addresses the property to the device as a whole; dwObj must then be 0, which the fill above
       provides. */
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = 16;
    /* The buffer size and the data format have to be set before Acquire, since DirectInput refuses
       to change them on an acquired device. */
    CHECK(kb->lpVtbl->SetProperty(kb, DIPROP_BUFFERSIZE, &buffer.diph) == DI_OK);
    CHECK(kb->lpVtbl->SetEventNotification(kb, NULL) == DI_OK);
    CHECK(kb->lpVtbl->Acquire(kb) == DI_OK);
    /* Non-zero filler, so that the zeros counted below must have been written by GetDeviceState. */
    fill(keys, 0x55, sizeof keys);
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, keys) == DI_OK);
    for (i = 0; i < 256; ++i)
        down += keys[i] != 0;
    CHECK(down == 0);
    /* Goes in as the room in data, 4 records, and comes back as the number delivered, 0 without
       any key event. */
    count = 4;
    CHECK(kb->lpVtbl->GetDeviceData(kb, sizeof data[0], data, &count, 0) == DI_OK);
    CHECK(count == 0);
    CHECK(kb->lpVtbl->Unacquire(kb) == DI_OK);

    CHECK(mouse->lpVtbl->SetDataFormat(mouse, &c_dfDIMouse2) == DI_OK);
    /* The first reading can carry a starting position, so it is dropped; the second holds the
       movement since and must be zero. */
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state2, &state2) == DI_OK);
    fill(&state2, 0x55, sizeof state2);
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state2, &state2) == DI_OK);
    CHECK(state2.lX == 0 && state2.lY == 0 && state2.lZ == 0 && state2.rgbButtons[7] == 0);

    /* Bad arguments and a forged pointer. */
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, NULL) == DIERR_INVALIDPARAM);
    CHECK(mouse->lpVtbl->SetDataFormat(mouse, NULL) == DIERR_INVALIDPARAM);
    vtbl = kb->lpVtbl;
    /* A block with a genuine method table but zeros behind it: the call reaches the real method,
       which has to recognise that the object is not one of its own. */
    fill(&forged, 0, sizeof forged);
    forged.lpVtbl = vtbl;
    CHECK(vtbl->GetDeviceState((IDirectInputDevice8A *)&forged, sizeof keys, keys) == DIERR_INVALIDPARAM);
    CHECK(vtbl->Unacquire((IDirectInputDevice8A *)&forged) == DIERR_INVALIDPARAM);
    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysMouse, NULL, NULL) == DIERR_INVALIDPARAM);

    CHECK(kb->lpVtbl->Release(kb) == 0);
    CHECK(mouse->lpVtbl->Release(mouse) == 0);
    /* Calls through the saved vtbl because kb is released by now: its address is passed on but not
       read here. */
    CHECK(vtbl->GetDeviceState(kb, sizeof keys, keys) == DIERR_INVALIDPARAM);
}

int main(void)
{
    IDirectInput8A *di = NULL;

    check_start();
    check_creation();
    CHECK(DirectInput8Create(GetModuleHandleA(NULL), 0x0800, &IID_IDirectInput8A, (void **)&di, NULL) == DI_OK);
    if (di != NULL) {
        /* The expected numbers are calls, keyboards and mice. The second argument takes either a
           device class or a device type, and both kinds of filter are tried. */
        enumerate(di, DI8DEVCLASS_ALL, 2, 1, 1);
        enumerate(di, DI8DEVCLASS_KEYBOARD, 1, 1, 0);
        enumerate(di, DI8DEVCLASS_POINTER, 1, 0, 1);
        enumerate(di, DI8DEVTYPE_KEYBOARD, 1, 1, 0);
        /* Finding no device is still a success: enumerate expects DI_OK with the callback never
           run. */
        enumerate(di, DI8DEVCLASS_GAMECTRL, 0, 0, 0);
        enumerate(di, DI8DEVTYPE_JOYSTICK, 0, 0, 0);
        check_devices(di);
        CHECK(di->lpVtbl->Release(di) == 0);
    }
    return check_finish("dinput8_objects");
}
