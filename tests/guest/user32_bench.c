/*
 * Rates of user32's message queues: posted messages through GetMessage and
 * DispatchMessage on one thread (posted in batches of 128, below the ring's 256), and
 * SendMessage round trips to a window of another thread that runs a GetMessage loop.
 * Timed with QueryPerformanceCounter; prints "<name> per_second=<n> ns_per_message=<n>.<tenths>".
 * tools/bench-user32.sh runs it under pondle.
 */
#include "guest_bench.h"

#define BATCH 128
#define POSTED (1600 * BATCH)
#define SENDS 20000

static volatile LONG handled;
static HWND worker_window;
static HANDLE worker_ready;

static LRESULT CALLBACK count_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER) {
        ++handled;
        return (LRESULT)wParam + 1;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

static HWND make_window(void)
{
    return CreateWindowExA(0, "pondle_bench", "", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, GetModuleHandleA(NULL),
                           NULL);
}

static DWORD WINAPI worker_main(LPVOID parameter)
{
    MSG msg;
    worker_window = make_window();
    SetEvent(worker_ready);
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}

int main(void)
{
    WNDCLASSA wc = {0};
    LARGE_INTEGER frequency, start, end;
    DWORD worker_id;
    HANDLE worker;
    HWND window;
    MSG msg;
    int i, j;

    wc.lpfnWndProc = count_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "pondle_bench";
    if (!RegisterClassA(&wc) || (window = make_window()) == NULL)
        return 1;
    QueryPerformanceFrequency(&frequency);

    QueryPerformanceCounter(&start);
    for (i = 0; i < POSTED; i += BATCH) {
        for (j = 0; j < BATCH; ++j)
            PostMessageA(window, WM_USER, (WPARAM)j, 0);
        for (j = 0; j < BATCH; ++j) {
            GetMessageA(&msg, NULL, 0, 0);
            DispatchMessageA(&msg);
        }
    }
    QueryPerformanceCounter(&end);
    if (handled != POSTED)
        return 2;
    print_rate("post_get_dispatch", "ns_per_message", end.QuadPart - start.QuadPart, frequency.QuadPart, POSTED);

    worker_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    worker = CreateThread(NULL, 0, worker_main, NULL, 0, &worker_id);
    WaitForSingleObject(worker_ready, INFINITE);
    QueryPerformanceCounter(&start);
    for (i = 0; i < SENDS; ++i)
        if (SendMessageA(worker_window, WM_USER, (WPARAM)i, 0) != i + 1)
            return 3;
    QueryPerformanceCounter(&end);
    print_rate("send_cross_thread", "ns_per_message", end.QuadPart - start.QuadPart, frequency.QuadPart, SENDS);

    PostThreadMessageA(worker_id, WM_QUIT, 0, 0);
    WaitForSingleObject(worker, INFINITE);
    return 0;
}
