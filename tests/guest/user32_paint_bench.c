/*
 * Rate of user32's invalidate-and-paint cycle on an 800 x 600 window: InvalidateRect of the whole window with erase,
 * then GetMessage and DispatchMessage of the WM_PAINT it makes, whose BeginPaint erases the window with its class
 * brush (DefWindowProc) and whose procedure fills a rectangle through the paint DC before EndPaint. Timed with
 * QueryPerformanceCounter; prints "<name> per_second=<n> ns_per_cycle=<n>.<tenths>". tools/bench-paint.sh runs it
 * under pondle.
 */
#include "guest_bench.h"

#define CYCLES 2000

static HBRUSH fill_brush;
static volatile LONG painted;

static LRESULT CALLBACK paint_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        RECT r = {100, 100, 300, 200};
        BeginPaint(hwnd, &ps);
        FillRect(ps.hdc, &r, fill_brush);
        EndPaint(hwnd, &ps);
        ++painted;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int main(void)
{
    LARGE_INTEGER frequency, start, end;
    WNDCLASSA wc;
    MSG msg;
    HWND window;
    LONGLONG ticks;
    char line[96];
    int n = 0, i;
    fill_brush = CreateSolidBrush(RGB(200, 40, 40));
    wc.style = 0;
    wc.lpfnWndProc = paint_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hIcon = NULL;
    wc.hCursor = NULL;
    wc.lpszMenuName = NULL;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 128));
    wc.lpszClassName = "pondle_paint_bench";
    if (RegisterClassA(&wc) == 0)
        return 1;
    window = CreateWindowExA(0, "pondle_paint_bench", "", WS_POPUP, 0, 0, 800, 600, NULL, NULL, wc.hInstance, NULL);
    if (window == NULL)
        return 1;
    ShowWindow(window, SW_SHOW);
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    painted = 0;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (i = 0; i < CYCLES; ++i) {
        InvalidateRect(window, NULL, TRUE);
        if (GetMessageA(&msg, NULL, 0, 0) <= 0)
            return 1;
        DispatchMessageA(&msg);
    }
    QueryPerformanceCounter(&end);
    if (painted != CYCLES)
        return 1;
    ticks = end.QuadPart - start.QuadPart;
    if (ticks <= 0)
        ticks = 1;
    bench_append(line, &n, "InvalidateRect_WM_PAINT_800x600 per_second=");
    bench_append_number(line, &n, (LONGLONG)CYCLES * frequency.QuadPart / ticks, 0);
    bench_append(line, &n, " ns_per_cycle=");
    bench_append_number(line, &n, ticks * 10000000000LL / frequency.QuadPart / CYCLES, 1);
    bench_write_line(line, n);
    DestroyWindow(window);
    return 0;
}
