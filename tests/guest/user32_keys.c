/*
 * Keys typed while the program is busy, driven from outside by xdotool (the user32_keys case of
 * tests/integration/guest_load_test.sh). A visible top-level window covering the 800 x 600 desktop has the focus; the
 * program prints "ready", then takes its messages with GetMessageA and spends 20 ms of busy looping after each, so
 * that the keys come faster than it asks. Each key message prints
 *     <keydown|keyup> <virtual key> state=<GetKeyState bit>
 * and the key-up of Q ends the program with the line "downs=<n> ups=<n>" and exit code 0.
 */
#include "guest_check.h"

static int downs, ups, done;

static LRESULT CALLBACK keys_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_KEYDOWN && msg != WM_KEYUP)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_KEYDOWN)
        ++downs;
    else
        ++ups;
    print(msg == WM_KEYDOWN ? "keydown " : "keyup ");
    print_number((DWORD)wParam);
    print((GetKeyState((int)wParam) & 0x8000) ? " state=1\r\n" : " state=0\r\n");
    if (msg == WM_KEYUP && wParam == 'Q')
        done = 1;
    return 0;
}

int main(void)
{
    WNDCLASSA wc = {0};
    HWND window;
    MSG msg;

    check_start();

    wc.lpfnWndProc = keys_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "pondle_keys";
    if (!RegisterClassA(&wc))
        return 2;
    window = CreateWindowExA(0, "pondle_keys", "keys", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, NULL, NULL,
                             wc.hInstance, NULL);
    if (window == NULL || GetFocus() != window)
        return 3;
    print("ready\r\n");
    while (!done && GetMessageA(&msg, NULL, 0, 0) > 0) {
        DWORD start = GetTickCount();
        DispatchMessageA(&msg);
        while (GetTickCount() - start < 20) {
        }
    }
    print("downs=");
    print_number((DWORD)downs);
    print(" ups=");
    print_number((DWORD)ups);
    print("\r\n");
    return 0;
}
