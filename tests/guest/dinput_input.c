/*
 * Host input through DirectInput, driven from outside by xdotool (see the dinput_input case
 * of tests/integration/guest_load_test.sh). A visible window covers the 800 x 600 desktop;
 * the program makes a keyboard and a mouse through dinput (IDirectInputA) and through
 * dinput8, prints "ready", and then waits for the window messages of each step before it
 * reads the devices and prints what they give:
 *     WM_MOUSEMOVE at (100, 50)  "first <lX> <lY> <dinput8 lX> <dinput8 lY>"  (the first reading: the position)
 *     WM_MOUSEMOVE at (90, 60)   "delta <lX> <lY> <dinput8 lX> <dinput8 lY>"  (the movement since)
 *     WM_LBUTTONDOWN             "left <rgbButtons[0]> <rgbButtons[1]>"       (in hex), then the dinput8 mouse's
 *                                device data since it was made: "mouse data <count> <dwOfs>=<dwData>..."
 *     WM_KEYDOWN of A            "key down <DIK_A of dinput> <of dinput8> data <dwOfs> <dwData> <count>"
 *     WM_KEYUP of A              "key up ..." the same
 *     WM_KEYDOWN, WM_KEYUP of Up  "arrow down <DIK_UP of dinput> <of dinput8>", "arrow up ..."
 * and ends with the number of failed checks as exit code (1 more after 30 s without input).
 */
#define DIRECTINPUT_VERSION 0x0800
#include "guest_check.h"

#include <dinput.h>

#include "dinput_guids.h"

HRESULT WINAPI DirectInputCreateA(HINSTANCE, DWORD, LPDIRECTINPUTA *, LPUNKNOWN);

static IDirectInputDeviceA *kb, *mouse;
static IDirectInputDevice8A *kb8, *mouse8;
static int step;

static void print_signed(LONG value)
{
    if (value < 0) {
        print("-");
        value = -value;
    }
    print_number((DWORD)value);
}

static void print_byte(BYTE value)
{
    char digits[3];
    digits[0] = "0123456789abcdef"[value >> 4];
    digits[1] = "0123456789abcdef"[value & 15];
    digits[2] = '\0';
    print(digits);
}

static void print_mouse(const char *what)
{
    DIMOUSESTATE state;
    DIMOUSESTATE2 state8;
    CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state, &state) == DI_OK);
    CHECK(mouse8->lpVtbl->GetDeviceState(mouse8, sizeof state8, &state8) == DI_OK);
    print(what);
    print(" ");
    print_signed(state.lX);
    print(" ");
    print_signed(state.lY);
    print(" ");
    print_signed(state8.lX);
    print(" ");
    print_signed(state8.lY);
    print("\r\n");
}

static void print_keys(const char *what)
{
    BYTE keys[256], keys8[256];
    DIDEVICEOBJECTDATA data[4];
    DWORD count = 4;
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, keys) == DI_OK);
    CHECK(kb8->lpVtbl->GetDeviceState(kb8, sizeof keys8, keys8) == DI_OK);
    fill(data, 0, sizeof data);
    CHECK(kb8->lpVtbl->GetDeviceData(kb8, sizeof data[0], data, &count, 0) == DI_OK);
    print(what);
    print(" ");
    print_byte(keys[DIK_A]);
    print(" ");
    print_byte(keys8[DIK_A]);
    print(" data ");
    print_byte((BYTE)data[0].dwOfs);
    print(" ");
    print_byte((BYTE)data[0].dwData);
    print(" ");
    print_number(count);
    print("\r\n");
}

/* The up arrow as DIK_UP in both keyboards' state: "<what> <dinput> <dinput8>". */
static void print_arrow(const char *what)
{
    BYTE keys[256], keys8[256];
    CHECK(kb->lpVtbl->GetDeviceState(kb, sizeof keys, keys) == DI_OK);
    CHECK(kb8->lpVtbl->GetDeviceState(kb8, sizeof keys8, keys8) == DI_OK);
    print(what);
    print(" ");
    print_byte(keys[DIK_UP]);
    print(" ");
    print_byte(keys8[DIK_UP]);
    print("\r\n");
}

/* What changed since the dinput8 mouse was made, as device data: "mouse data <count> <dwOfs>=<dwData>...". */
static void print_mouse_data(void)
{
    DIDEVICEOBJECTDATA data[8];
    DWORD count = 8, i;
    CHECK(mouse8->lpVtbl->GetDeviceData(mouse8, sizeof data[0], data, &count, 0) == DI_OK);
    print("mouse data ");
    print_number(count);
    for (i = 0; i < count && i < 8; ++i) {
        print(" ");
        print_number(data[i].dwOfs);
        print("=");
        print_signed((LONG)data[i].dwData);
        CHECK(data[i].dwSequence == i + 1);
    }
    print("\r\n");
}

static LRESULT CALLBACK input_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    DIMOUSESTATE state;
    int x = (short)LOWORD(lParam), y = (short)HIWORD(lParam);

    switch (msg) {
    case WM_MOUSEMOVE:
        if (step == 0 && x == 100 && y == 50) {
            print_mouse("first");
            step = 1;
        } else if (step == 1 && x == 90 && y == 60) {
            print_mouse("delta");
            step = 2;
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (step == 2) {
            CHECK(mouse->lpVtbl->GetDeviceState(mouse, sizeof state, &state) == DI_OK);
            print("left ");
            print_byte(state.rgbButtons[0]);
            print(" ");
            print_byte(state.rgbButtons[1]);
            print("\r\n");
            print_mouse_data();
            step = 3;
        }
        return 0;
    case WM_KEYDOWN:
        if (step == 3 && wParam == 'A') {
            print_keys("key down");
            step = 4;
        } else if (step == 5 && wParam == VK_UP) {
            print_arrow("arrow down");
            step = 6;
        }
        return 0;
    case WM_KEYUP:
        if (step == 4 && wParam == 'A') {
            print_keys("key up");
            step = 5;
        } else if (step == 6 && wParam == VK_UP) {
            print_arrow("arrow up");
            step = 7;
        }
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int main(void)
{
    WNDCLASSA wc = {0};
    IDirectInputA *di = NULL;
    IDirectInput8A *di8 = NULL;
    HWND hwnd;
    DWORD start;
    MSG msg;

    check_start();
    wc.lpfnWndProc = input_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "pondle_dinput";
    if (!RegisterClassA(&wc))
        return 100;
    hwnd = CreateWindowExA(0, "pondle_dinput", "dinput", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, NULL, NULL,
                           wc.hInstance, NULL);
    if (hwnd == NULL)
        return 101;
    CHECK(DirectInputCreateA(wc.hInstance, 0x0700, &di, NULL) == DI_OK);
    CHECK(DirectInput8Create(wc.hInstance, 0x0800, &IID_IDirectInput8A, (void **)&di8, NULL) == DI_OK);
    if (di == NULL || di8 == NULL)
        return check_finish("dinput_input");
    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysKeyboard, &kb, NULL) == DI_OK);
    CHECK(di->lpVtbl->CreateDevice(di, &GUID_SysMouse, &mouse, NULL) == DI_OK);
    CHECK(di8->lpVtbl->CreateDevice(di8, &GUID_SysKeyboard, &kb8, NULL) == DI_OK);
    CHECK(di8->lpVtbl->CreateDevice(di8, &GUID_SysMouse, &mouse8, NULL) == DI_OK);
    if (kb == NULL || mouse == NULL || kb8 == NULL || mouse8 == NULL)
        return check_finish("dinput_input");
    CHECK(kb->lpVtbl->SetDataFormat(kb, &c_dfDIKeyboard) == DI_OK);
    CHECK(mouse->lpVtbl->SetDataFormat(mouse, &c_dfDIMouse) == DI_OK);
    CHECK(kb8->lpVtbl->SetDataFormat(kb8, &c_dfDIKeyboard) == DI_OK);
    CHECK(mouse8->lpVtbl->SetDataFormat(mouse8, &c_dfDIMouse2) == DI_OK);
    CHECK(kb8->lpVtbl->Acquire(kb8) == DI_OK && mouse8->lpVtbl->Acquire(mouse8) == DI_OK);
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    print("ready\r\n");

    start = GetTickCount();
    while (step < 7) {
        if (GetTickCount() - start > 30000) {
            ++failures;
            break;
        }
        if (MsgWaitForMultipleObjects(0, NULL, FALSE, 500, QS_ALLINPUT) == WAIT_TIMEOUT)
            continue;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    kb->lpVtbl->Release(kb);
    mouse->lpVtbl->Release(mouse);
    kb8->lpVtbl->Release(kb8);
    mouse8->lpVtbl->Release(mouse8);
    di->lpVtbl->Release(di);
    di8->lpVtbl->Release(di8);
    return check_finish("dinput_input");
}
