/*
 * Host input as window messages, driven from outside by xdotool (see the user32_input case
 * of tests/integration/guest_load_test.sh). A visible top-level window W at desktop
 * (100, 50), 300 x 200, holds a child C (id 7) at (20, 30), 100 x 50. The program prints
 * "ready", then one line per mouse or key message its procedures receive:
 *     <message> <W|C> <wParam in hex> <x> <y>          mouse messages (client coordinates)
 *     notify <W|C> <wParam in hex> <x> <y>              WM_PARENTNOTIFY of a button press
 *     <message> <virtual key> <lParam in hex> state=<GetKeyState bit> focus=<W|C|other>
 * and ends (exit code 0) at the key-up of Q, or with exit code 1 after 30 s without it.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static HWND top, child;
static int done;

static void print(const char *text)
{
    DWORD written, n = 0;
    while (text[n] != '\0')
        ++n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, NULL);
}

static void print_hex(DWORD value)
{
    char digits[9];
    int i = 8;
    digits[i] = '\0';
    do {
        digits[--i] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    print(digits + i);
}

static void print_number(int value)
{
    char digits[12];
    int i = 11;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--i] = '-';
    print(digits + i);
}

static const char *name_of(HWND hwnd)
{
    return hwnd == top ? "W" : hwnd == child ? "C" : "other";
}

static void print_point(LPARAM lParam)
{
    print(" ");
    print_number((short)LOWORD(lParam));
    print(" ");
    print_number((short)HIWORD(lParam));
    print("\r\n");
}

static LRESULT CALLBACK input_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    static const struct {
        UINT msg;
        const char *name;
    } mouse[] = {{WM_MOUSEMOVE, "move"}, {WM_LBUTTONDOWN, "ldown"}, {WM_LBUTTONUP, "lup"},
                 {WM_RBUTTONDOWN, "rdown"}, {WM_RBUTTONUP, "rup"}};
    int i;

    for (i = 0; i < (int)(sizeof mouse / sizeof mouse[0]); ++i)
        if (msg == mouse[i].msg) {
            print(mouse[i].name);
            print(" ");
            print(name_of(hwnd));
            print(" ");
            print_hex((DWORD)wParam);
            print_point(lParam);
            return 0;
        }
    switch (msg) {
    case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_CREATE)
            return 0;
        print("notify ");
        print(name_of(hwnd));
        print(" ");
        print_hex((DWORD)wParam);
        print_point(lParam);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        print(msg == WM_KEYDOWN ? "keydown " : "keyup ");
        print_number((int)wParam);
        print(" ");
        print_hex((DWORD)lParam);
        print((GetKeyState((int)wParam) & 0x8000) ? " state=1 focus=" : " state=0 focus=");
        print(name_of(GetFocus()));
        print("\r\n");
        if (msg == WM_KEYUP && wParam == 'Q')
            done = 1;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int main(void)
{
    WNDCLASSA wc = {0};
    DWORD start;
    MSG msg;

    wc.lpfnWndProc = input_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "pondle_input";
    if (!RegisterClassA(&wc))
        return 2;
    top = CreateWindowExA(0, "pondle_input", "input", WS_POPUP | WS_VISIBLE, 100, 50, 300, 200, NULL, NULL,
                          wc.hInstance, NULL);
    child = CreateWindowExA(0, "pondle_input", "", WS_CHILD | WS_VISIBLE, 20, 30, 100, 50, top, (HMENU)7,
                            wc.hInstance, NULL);
    if (top == NULL || child == NULL || GetActiveWindow() != top || GetFocus() != top)
        return 3;
    /* The child's creation posted a WM_PARENTNOTIFY (not printed): take it before input starts. */
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    print("ready\r\n");

    start = GetTickCount();
    while (!done) {
        if (GetTickCount() - start > 30000)
            return 1;
        if (MsgWaitForMultipleObjects(0, NULL, FALSE, 500, QS_ALLINPUT) == WAIT_TIMEOUT)
            continue;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    return 0;
}
