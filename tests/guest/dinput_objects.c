/*
 * dinput checked from inside the guest (exit code = failed checks): DirectInputCreateA for
 * versions 3, 5 and 7, DirectInputCreateEx for IDirectInput7A and for an interface it does not
 * make, CoCreateInstance of CLSID_DirectInput, EnumDevices by type, the keyboard and mouse
 * devices with their data formats and readings, and bad arguments, forged and released
 * interface pointers answered with DIERR_INVALIDPARAM.
 */
#define DIRECTINPUT_VERSION 0x0700
#include "guest_check.h"

#include <objbase.h>
#include <dinput.h>

#include "dinput_guids.h"

/* Runs DirectInput through its COM interfaces and compares every answer with a fixed expectation,
   each through CHECK, with main returning what check_finish gives. check_versions makes and drops
   its own objects, while the other four checks borrow the one IDirectInputA that main creates and
   must leave no reference on it. Enumeration results travel through the counters here: enumerate
   clears them, count_device fills them during the call, and the caller reads them before the next
   enumerate. */
static int enum_calls, enum_keyboards, enum_mice, enum_bad;
/* Number of the call at which count_device asks to stop. With 0 it never stops, because enum_calls
   is already at least 1 when the two are compared. */
static int enum_stop_after;

static BOOL CALLBACK count_device(LPCDIDEVICEINSTANCEA instance, LPVOID ref)
{
    ++enum_calls;
    /* 0x1234 is the marker that enumerate passes in, so any other value means the reference did
       not come through unchanged. This test is separate from the one below, so a single call can
       add 2 to enum_bad. */
    if (ref != (LPVOID)0x1234 || instance->dwSize != sizeof(DIDEVICEINSTANCEA))
        ++enum_bad;
    /* Only the low byte of dwDevType is the device type; the subtype sits above it and has to be
       masked off. The GUID and the type must agree, or the device counts as bad. */
    if (same(&instance->guidInstance, &GUID_SysKeyboard, sizeof(GUID)) &&
        (instance->dwDevType & 0xFF) == DIDEVTYPE_KEYBOARD)
        ++enum_keyboards;
    else if (same(&instance->guidInstance, &GUID_SysMouse, sizeof(GUID)) &&
             (instance->dwDevType & 0xFF) == DIDEVTYPE_MOUSE)
        ++enum_mice;
    else
        ++enum_bad;
    return enum_calls == enum_stop_after ? DIENUM_STOP : DIENUM_CONTINUE;
}

/* Resets all the counters first, so a caller sees the figures of this one enumeration. DI_OK is
   expected even when no device matches, as in the joystick case. */
static void enumerate(IDirectInputA *di, DWORD type, DWORD flags, int stop_after)
{
    enum_calls = enum_keyboards = enum_mice = enum_bad = 0;
    enum_stop_after = stop_after;
    CHECK(di->lpVtbl->EnumDevices(di, type, count_device, (LPVOID)0x1234, flags) == DI_OK);
}

static void check_versions(void)
{
    static const DWORD versions[] = {0x0300, 0x0500, 0x0700};
    IDirectInputA *di;
    IDirectInput7A *di7 = NULL;
    IDirectInputDeviceA *dev = NULL;
    /* Starts as a non-null marker, so that finding NULL after the refused call proves the call
       cleared it. */
    void *other = (void *)0x1234;
    unsigned i;

    for (i = 0; i < sizeof versions / sizeof versions[0]; ++i) {
        /* Cleared on every round; otherwise the pointer left by the previous version would satisfy
           the non-null check. */
        di = NULL;
        CHECK(DirectInputCreateA(GetModuleHandleA(NULL), versions[i], &di, NULL) == DI_OK);
        CHECK(di != NULL);
        if (di != NULL) {
            /* A count of 2 after AddRef shows that creation handed over exactly one reference; the
               two releases then bring it to 1 and 0. */
            CHECK(di->lpVtbl->AddRef(di) == 2);
            CHECK(di->lpVtbl->Release(di) == 1);
            CHECK(di->lpVtbl->Release(di) == 0);
        }
    }
    CHECK(DirectInputCreateA(GetModuleHandleA(NULL), 0x0700, NULL, NULL) == DIERR_INVALIDPARAM);

    CHECK(DirectInputCreateEx(GetModuleHandleA(NULL), 0x0700, &IID_IDirectInput7A, (void **)&di7, NULL) == DI_OK);
    CHECK(di7 != NULL);
    if (di7 != NULL) {
        CHECK(di7->lpVtbl->CreateDevice(di7, &GUID_SysKeyboard, (IDirectInputDeviceA **)&dev, NULL) == DI_OK);
        CHECK(dev != NULL);
        if (dev != NULL) {
            CHECK(dev->lpVtbl->SetDataFormat(dev, &c_dfDIKeyboard) == DI_OK);
            CHECK(dev->lpVtbl->Release(dev) == 0);
        }
        CHECK(di7->lpVtbl->Release(di7) == 0);
    }
    /* An interface dinput does not make: E_NOINTERFACE and no object. */
    CHECK(DirectInputCreateEx(GetModuleHandleA(NULL), 0x0700, &IID_IDirectInput2A, &other, NULL) == E_NOINTERFACE);
    CHECK(other == NULL);

    /* The class without DirectInputCreateA. */
    di = NULL;
    CHECK(CoCreateInstance(&CLSID_DirectInput, NULL, CLSCTX_INPROC_SERVER, &IID_IDirectInputA, (void **)&di) == S_OK);
    CHECK(di != NULL);
    if (di != NULL)
        CHECK(di->lpVtbl->Release(di) == 0);
}

static void check_enumeration(IDirectInputA *di)
{
    enumerate(di, 0, DIEDFL_ATTACHEDONLY, 0);
    CHECK(enum_calls == 2 && enum_keyboards == 1 && enum_mice == 1 && enum_bad == 0);
    enumerate(di, DIDEVTYPE_KEYBOARD, 0, 0);
    CHECK(enum_calls == 1 && enum_keyboards == 1 && enum_bad == 0);
    enumerate(di, DIDEVTYPE_MOUSE, 0, 0);
    CHECK(enum_calls == 1 && enum_mice == 1 && enum_bad == 0);
    enumerate(di, DIDEVTYPE_JOYSTICK, 0, 0);
    CHECK(enum_calls == 0);
    /* Neither the keyboard nor the mouse has force feedback, so the flag filters out both. */
    enumerate(di, 0, DIEDFL_FORCEFEEDBACK, 0);
    CHECK(enum_calls == 0);
    /* DIENUM_STOP ends the enumeration. */
    enumerate(di, 0, 0, 1);
    /* The same unfiltered type reached two devices in the first enumeration, so 1 shows that the
       second was never offered. */
    CHECK(enum_calls == 1);
    /* Called directly, since enumerate always supplies a callback and expects DI_OK. */
    CHECK(di->lpVtbl->EnumDevices(di, 0, NULL, NULL, 0) == DIERR_INVALIDPARAM);
}

static void check_keyboard(IDirectInputA *di)
{
    IDirectInputDeviceA *kb = NULL;
    BYTE keys[256];
    DIOBJECTDATAFORMAT objects[256];
    DIDATAFORMAT plain;
    DIDEVICEOBJECTDATA data[4];
    DWORD count;
    int i, down = 0;

    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysKeyboard, &kb, NULL) == DI_OK);
    CHECK(kb != NULL);
    if (kb == NULL)
        return;
    /* The default format reads without SetDataFormat. */
    fill(keys, 0x55, sizeof keys);
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, keys) == DI_OK);
    /* The buffer held 0x55 everywhere before the reading, so a call that reported success without
       writing would count 256 keys down. The check needs a keyboard with no key held. */
    for (i = 0; i < 256; ++i)
        down += keys[i] != 0;
    CHECK(down == 0);
    CHECK(kb->lpVtbl->SetDataFormat(kb, &c_dfDIKeyboard) == DI_OK);
    CHECK(kb->lpVtbl->SetCooperativeLevel(kb, NULL, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) == DI_OK);
    CHECK(kb->lpVtbl->Acquire(kb) == DI_OK);
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, keys) == DI_OK);
    /* Nothing held: no data either. */
    count = 4;
    /* count goes in as the room in data, 4 records, and comes back as the number delivered. */
    CHECK(kb->lpVtbl->GetDeviceData(kb, sizeof data[0], data, &count, 0) == DI_OK);
    CHECK(count == 0);
    CHECK(kb->lpVtbl->Unacquire(kb) == DI_OK);
    CHECK(kb->lpVtbl->SetEventNotification(kb, NULL) == DI_OK);

    /* The keyboard layout with types that lack DIDFT_OPTIONAL is the same format. */
    for (i = 0; i < 256; ++i) {
        objects[i].pguid = &GUID_Key;
        objects[i].dwOfs = (DWORD)i;
        /* The object's instance number sits above the low type byte: key 30 gets offset 30 and
           type DIDFT_BUTTON | 0x1E00. */
        objects[i].dwType = DIDFT_BUTTON | ((DWORD)i << 8);
        objects[i].dwFlags = 0;
    }
    /* The sizes and the object count come from the standard format; only the object table is
       replaced. */
    plain = c_dfDIKeyboard;
    plain.rgodf = objects;
    CHECK(kb->lpVtbl->SetDataFormat(kb, &plain) == DI_OK);

    /* Bad arguments. */
    CHECK(kb->lpVtbl->SetDataFormat(kb, NULL) == DIERR_INVALIDPARAM);
    /* A non-null address in the lowest page, which is not mapped, so a test for NULL alone would
       not catch it. */
    plain.rgodf = (LPDIOBJECTDATAFORMAT)0x10;
    CHECK(kb->lpVtbl->SetDataFormat(kb, &plain) == DIERR_INVALIDPARAM);
    CHECK(kb->lpVtbl->GetDeviceState(kb, 256, NULL) == DIERR_INVALIDPARAM);
    /* 256 bytes from 0x7FFFFF00 end exactly at 0x80000000, the top of the usual 32-bit user
       address space. */
    CHECK(kb->lpVtbl->GetDeviceState(kb, 256, (void *)0x7FFFFF00) == DIERR_INVALIDPARAM);
    CHECK(kb->lpVtbl->GetDeviceData(kb, sizeof data[0], data, NULL, 0) == DIERR_INVALIDPARAM);
    count = 4;
    /* count is back at 4, so the record size of 12, smaller than the structure, is the only thing
       wrong. */
    CHECK(kb->lpVtbl->GetDeviceData(kb, 12, data, &count, 0) == DIERR_INVALIDPARAM);
    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysKeyboard, NULL, NULL) == DIERR_INVALIDPARAM);
    /* kb must come through this refusal unchanged, because the device is released through it next. */
    CHECK(di->lpVtbl->CreateDevice(di, NULL, &kb, NULL) == DIERR_INVALIDPARAM);
    CHECK(kb->lpVtbl->Release(kb) == 0);
}

static void check_mouse(IDirectInputA *di)
{
    IDirectInputDeviceA *mouse = NULL;
    DIMOUSESTATE state;
    DIMOUSESTATE2 state2;
    DIDATAFORMAT absolute;

    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysMouse, &mouse, NULL) == DI_OK);
    CHECK(mouse != NULL);
    if (mouse == NULL)
        return;
    /* This reading uses the default format and its values go unchecked. It sets the point from
       which the later readings count movement. */
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state, &state) == DI_OK);
    CHECK(mouse->lpVtbl->SetDataFormat(mouse, &c_dfDIMouse2) == DI_OK);
    fill(&state2, 0x55, sizeof state2);
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state2, &state2) == DI_OK);
    /* No wheel, and buttons 2 to 7 never down. */
    CHECK(state2.lZ == 0 && state2.rgbButtons[2] == 0 && state2.rgbButtons[7] == 0);
    /* The pointer has not moved since the reading before. */
    CHECK(state2.lX == 0 && state2.lY == 0);
    /* Back from the 20-byte state with eight buttons to the 16-byte one with four; the size given
       to GetDeviceState has to follow the format. */
    CHECK(mouse->lpVtbl->SetDataFormat(mouse, &c_dfDIMouse) == DI_OK);
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state, &state) == DI_OK);
    CHECK(state.lX == 0 && state.lY == 0 && state.lZ == 0);
    absolute = c_dfDIMouse;
    /* At 16 bytes an object, this count would need a table of about 32 GB, beyond a 32-bit address
       space, and in 32 bits the product wraps to 0xFFFFFFF0. The count itself must be refused. */
    absolute.dwNumObjs = 0x7FFFFFFF;
    CHECK(mouse->lpVtbl->SetDataFormat(mouse, &absolute) == DIERR_INVALIDPARAM);
    CHECK(mouse->lpVtbl->Release(mouse) == 0);
}

/* A forged interface pointer (a copy of a real one's vtable word) and a released one are refused. */
static void check_forged(IDirectInputA *di)
{
    IDirectInputDeviceA *mouse = NULL;
    IDirectInputDeviceAVtbl *vtbl;
    struct {
        IDirectInputDeviceAVtbl *lpVtbl;
        DWORD words[8];
    } forged;
    struct {
        IDirectInputAVtbl *lpVtbl;
        DWORD words[8];
    } forged_di;
    DIMOUSESTATE state;

    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysMouse, &mouse, NULL) == DI_OK);
    if (mouse == NULL)
        return;
    vtbl = mouse->lpVtbl;
    fill(&forged, 0, sizeof forged);
    /* Only the first word matches a real device and the rest stays zero, so accepting an object by
       its vtable pointer alone would fail the next checks. */
    forged.lpVtbl = vtbl;
    CHECK(vtbl->GetDeviceState((IDirectInputDeviceA *)&forged, sizeof state, &state) == DIERR_INVALIDPARAM);
    CHECK(vtbl->SetDataFormat((IDirectInputDeviceA *)&forged, &c_dfDIMouse) == DIERR_INVALIDPARAM);
    /* AddRef returns a count and not an HRESULT, so 0 is its way of refusing. */
    CHECK(vtbl->AddRef((IDirectInputDeviceA *)&forged) == 0);
    fill(&forged_di, 0, sizeof forged_di);
    forged_di.lpVtbl = di->lpVtbl;
    /* mouse still names the real device and must survive this failed call, as it is released just
       below. */
    CHECK(di->lpVtbl->CreateDevice((IDirectInputA *)&forged_di, &GUID_SysMouse, &mouse, NULL) == DIERR_INVALIDPARAM);
    CHECK(di->lpVtbl->AddRef((IDirectInputA *)&forged_di) == 0);
    CHECK(mouse->lpVtbl->Release(mouse) == 0);
    /* mouse is stale from here on. The calls go through the saved vtbl, because fetching lpVtbl
       from the released object would read memory it no longer owns. */
    CHECK(vtbl->GetDeviceState(mouse, sizeof state, &state) == DIERR_INVALIDPARAM);
    CHECK(vtbl->Release(mouse) == 0);
}

int main(void)
{
    IDirectInputA *di = NULL;

    check_start();
    check_versions();
    CHECK(DirectInputCreateA(GetModuleHandleA(NULL), 0x0700, &di, NULL) == DI_OK);
    if (di != NULL) {
        check_enumeration(di);
        check_keyboard(di);
        check_mouse(di);
        check_forged(di);
        /* Zero means that none of the four checks left a reference on the shared object. */
        CHECK(di->lpVtbl->Release(di) == 0);
    }
    return check_finish("dinput_objects");
}
