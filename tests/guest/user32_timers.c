/*
 * user32 timers checked from inside the guest (exit code = failed checks): a 50 ms window
 * timer counted over one second, the TIMERPROC called after the window procedure, a timer
 * that is late by ten periods firing once, PM_NOREMOVE leaving a timer due, thread timers
 * with their ids and TIMERPROC, the 513th timer of a thread refused, and SetTimer refused
 * for a handle that is no window and for another thread's window.
 */
#include "user32_check.h"

#define TIMER_SLOTS 512

struct call {
    int from_proc; /* 0 window procedure, 1 TIMERPROC */
    HWND hwnd;
    UINT_PTR id;
};

static struct call calls[64];
static int call_count;
static HWND window;

static void note(int from_proc, HWND hwnd, UINT_PTR id)
{
    if (call_count < 64) {
        calls[call_count].from_proc = from_proc;
        calls[call_count].hwnd = hwnd;
        calls[call_count].id = id;
        ++call_count;
    }
}

static LRESULT CALLBACK test_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_TIMER) {
        note(0, hwnd, wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

static VOID CALLBACK timer_proc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    if (msg == WM_TIMER && time != 0)
        note(1, hwnd, id);
}

/* Retrieves and dispatches until `count` calls are noted or `limit` ms have passed. */
static void pump_until(int count, DWORD limit)
{
    DWORD start = GetTickCount();
    MSG msg;
    while (call_count < count && GetTickCount() - start < limit) {
        if (GetMessageA(&msg, NULL, 0, 0) <= 0)
            break;
        DispatchMessageA(&msg);
    }
}

static void check_period(void)
{
    DWORD start;
    MSG msg;
    int i, ticks = 0;

    call_count = 0;
    CHECK(SetTimer(window, 1, 50, NULL) == 1);
    start = GetTickCount();
    while (GetTickCount() - start < 1000 && GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    CHECK(KillTimer(window, 1));
    CHECK(!KillTimer(window, 1));
    for (i = 0; i < call_count; ++i)
        ticks += calls[i].from_proc == 0 && calls[i].hwnd == window && calls[i].id == 1;
    /* At most one per period; a busy machine may lose a few. */
    check(ticks >= 10 && ticks <= 20, "50 ms timer over one second", ticks);
}

static void check_proc_after_window(void)
{
    MSG msg;

    call_count = 0;
    CHECK(SetTimer(window, 2, 20, timer_proc) == 2);
    CHECK(GetMessageA(&msg, NULL, WM_TIMER, WM_TIMER) > 0);
    CHECK(msg.hwnd == window && msg.wParam == 2 && msg.lParam == (LPARAM)timer_proc);
    DispatchMessageA(&msg);
    CHECK(KillTimer(window, 2));
    CHECK(call_count == 2);
    CHECK(calls[0].from_proc == 0 && calls[0].hwnd == window && calls[0].id == 2);
    CHECK(calls[1].from_proc == 1 && calls[1].hwnd == window && calls[1].id == 2);
}

static void check_late_and_noremove(void)
{
    MSG msg;
    DWORD start;

    CHECK(SetTimer(window, 3, 100, NULL) == 3);
    Sleep(1000);
    /* Ten periods late: one WM_TIMER, then the next period starts. */
    CHECK(PeekMessageA(&msg, NULL, WM_TIMER, WM_TIMER, PM_REMOVE) && msg.wParam == 3);
    CHECK(!PeekMessageA(&msg, NULL, WM_TIMER, WM_TIMER, PM_REMOVE));
    start = GetTickCount();
    CHECK(GetMessageA(&msg, NULL, WM_TIMER, WM_TIMER) > 0 && msg.wParam == 3);
    CHECK(GetTickCount() - start >= 80);
    /* Looked at without PM_REMOVE the timer stays due. */
    Sleep(120);
    CHECK(PeekMessageA(&msg, window, WM_TIMER, WM_TIMER, PM_NOREMOVE) && msg.wParam == 3);
    CHECK(PeekMessageA(&msg, window, WM_TIMER, WM_TIMER, PM_NOREMOVE) && msg.wParam == 3);
    CHECK(PeekMessageA(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE) && msg.wParam == 3);
    CHECK(!PeekMessageA(&msg, window, WM_TIMER, WM_TIMER, PM_REMOVE));
    CHECK(KillTimer(window, 3));
}

static void check_thread_timers(void)
{
    static UINT_PTR ids[TIMER_SLOTS];
    UINT_PTR id;
    int i, distinct = 1, made = 0;

    /* A thread timer with a TIMERPROC; its own id changes it. */
    call_count = 0;
    id = SetTimer(NULL, 0, 500, timer_proc);
    CHECK(id >= 0x80000000u && id < 0x80000000u + TIMER_SLOTS);
    CHECK(SetTimer(NULL, id, 20, timer_proc) == id);
    pump_until(1, 2000);
    CHECK(call_count == 1 && calls[0].from_proc == 1 && calls[0].hwnd == NULL && calls[0].id == id);
    CHECK(KillTimer(NULL, id));

    /* 512 slots, then "too many timers". */
    for (i = 0; i < TIMER_SLOTS; ++i) {
        ids[i] = SetTimer(NULL, 0, 100000, NULL);
        made += ids[i] != 0;
        distinct = distinct && ids[i] == 0x80000000u + (UINT_PTR)i;
    }
    CHECK(made == TIMER_SLOTS);
    CHECK(distinct);
    CHECK(SetTimer(NULL, 0, 100000, NULL) == 0);
    CHECK(SetTimer(window, 9, 100, NULL) == 0);
    for (i = 0; i < TIMER_SLOTS; ++i)
        made -= KillTimer(NULL, ids[i]) != 0;
    CHECK(made == 0);
    CHECK(SetTimer(window, 9, 100, NULL) == 9);
    /* KillTimer(NULL, id) finds a window timer too. */
    CHECK(KillTimer(NULL, 9));
}

static HWND worker_result_window;
static DWORD worker_error;
static UINT_PTR worker_result;

static DWORD WINAPI foreign_setter(LPVOID parameter)
{
    SetLastError(0);
    worker_result = SetTimer(window, 4, 100, NULL);
    worker_error = GetLastError();
    worker_result_window = window;
    return 0;
}

static void check_refusals(void)
{
    HANDLE worker;
    MSG msg;

    SetLastError(0);
    CHECK(SetTimer((HWND)(ULONG_PTR)0x3FF0, 1, 100, NULL) == 0);
    CHECK(GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    CHECK(!KillTimer((HWND)(ULONG_PTR)0x3FF0, 1));
    CHECK(GetLastError() == ERROR_INVALID_WINDOW_HANDLE);

    /* Another thread's window: refused, and no timer of this thread appears. */
    worker = CreateThread(NULL, 0, foreign_setter, NULL, 0, NULL);
    CHECK(WaitForSingleObject(worker, 20000) == WAIT_OBJECT_0);
    CloseHandle(worker);
    CHECK(worker_result_window == window && worker_result == 0 && worker_error == ERROR_ACCESS_DENIED);
    Sleep(150);
    CHECK(!PeekMessageA(&msg, NULL, WM_TIMER, WM_TIMER, PM_REMOVE));

    /* A period below 10 ms is raised to 10 (logged). */
    CHECK(SetTimer(window, 5, 5, NULL) == 5);
    CHECK(GetMessageA(&msg, NULL, WM_TIMER, WM_TIMER) > 0 && msg.wParam == 5);
    CHECK(KillTimer(window, 5));
}

int main(void)
{
    check_start();
    CHECK(register_class("pondle_timers", test_proc, NULL, NULL) != 0);
    window = CreateWindowExA(0, "pondle_timers", "", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    CHECK(window != NULL);
    if (window != NULL) {
        check_period();
        check_proc_after_window();
        check_late_and_noremove();
        check_thread_timers();
        check_refusals();
        DestroyWindow(window);
    }
    return check_finish("user32_timers");
}
