/*
 * A message loop ended by PostQuitMessage: the program returns the WM_QUIT's wParam, so
 * its exit code is the code given to the first PostQuitMessage (42); the second call,
 * made while the first WM_QUIT still waits, changes nothing. The posted thread message
 * before it is dispatched on the way.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(void)
{
    MSG msg;
    int dispatched = 0;

    if (!PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0))
        return 1;
    PostQuitMessage(42);
    PostQuitMessage(7);
    while (GetMessageA(&msg, NULL, 0, 0)) {
        DispatchMessageA(&msg);
        ++dispatched;
    }
    if (msg.message != WM_QUIT || dispatched != 1)
        return 2;
    return (int)msg.wParam;
}
