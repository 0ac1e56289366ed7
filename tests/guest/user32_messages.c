/*
 * user32 message queues checked from inside the guest (exit code = failed checks):
 * PeekMessage filters over thread and window messages, WM_QUIT whatever the filter, a
 * full ring refusing posts (holes included), refused targets, MsgWaitForMultipleObjects
 * timing out and waking on a post or a signal, key state without input, focus,
 * activation and EnableWindow message sequences, and sends across threads: a reply, a
 * send the receiver took but never dispatched, sends in both directions at once, two
 * WM_TIMER sends waiting together, and text converted for a window of the other
 * character set.
 */
#include "user32_check.h"

#define WM_ANSWER (WM_USER + 50)     /* answered with 2 * wParam + 1 */
#define WM_SEND_BACK (WM_USER + 51)  /* sends WM_ANSWER(wParam) to the window in lParam, adds 1000 */
#define WM_UNDISPATCHED (WM_USER + 60) /* the worker takes it without dispatching */
#define WM_POSTED_SEND (WM_USER + 53) /* posted: the worker sends WM_ANSWER(7) to the main window */
#define WM_BUSY (WM_USER + 54)        /* posted: the worker sleeps in its procedure */
#define RING_SIZE 256

struct logged {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

static struct logged seen[32];
static int seen_count;
static HWND main_window, other_window, worker_window;
static HANDLE worker_ready;
static volatile LRESULT worker_send_result;

static LRESULT CALLBACK test_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ANSWER:
        return (LRESULT)(wParam * 2 + 1);
    case WM_TIMER:
        return 99;
    case WM_SEND_BACK:
        return SendMessageA((HWND)lParam, WM_ANSWER, wParam, 0) + 1000;
    case WM_POSTED_SEND:
        /* The main thread sends to this thread once it sees the event; this send then
           meets it inside its own. */
        SetEvent(worker_ready);
        Sleep(100);
        worker_send_result = SendMessageA(main_window, WM_ANSWER, 7, 0);
        return 0;
    case WM_BUSY:
        Sleep(150);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP:
    case WM_CANCELMODE:
    case WM_ENABLE:
        if (seen_count < 32) {
            seen[seen_count].hwnd = hwnd;
            seen[seen_count].msg = msg;
            seen[seen_count].wParam = wParam;
            seen[seen_count].lParam = lParam;
            ++seen_count;
        }
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

static HWND make_window(void)
{
    return CreateWindowExA(0, "pondle_messages", "", WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

/* The logged messages since the last call equal the expected ones. */
static int logged_is(const struct logged *expected, int count)
{
    int i, same_log = seen_count == count;
    for (i = 0; same_log && i < count; ++i)
        same_log = seen[i].hwnd == expected[i].hwnd && seen[i].msg == expected[i].msg &&
                   seen[i].wParam == expected[i].wParam && seen[i].lParam == expected[i].lParam;
    seen_count = 0;
    return same_log;
}

/* A table of PeekMessage calls run in order over four queued thread messages. */
static void check_thread_filters(void)
{
    static const struct {
        UINT min, max, remove;
        UINT expected; /* 0: nothing found */
        WPARAM wParam;
    } rows[] = {
        {WM_USER + 2, WM_USER + 2, PM_NOREMOVE, WM_USER + 2, 20},
        {WM_USER + 2, WM_USER + 2, PM_REMOVE, WM_USER + 2, 20},
        {WM_USER + 2, WM_USER + 2, PM_REMOVE, 0, 0},
        {WM_APP, 0xFFFF, PM_NOREMOVE, WM_APP, 30},
        {0, WM_USER - 1, PM_REMOVE, 0, 0},
        {WM_USER + 1, WM_USER + 1, PM_REMOVE, WM_USER + 1, 10},
        {WM_USER + 1, WM_USER + 1, PM_REMOVE | PM_NOYIELD, WM_USER + 1, 11},
        {0, 0, PM_REMOVE, WM_APP, 30},
        {0, 0, PM_REMOVE, 0, 0},
    };
    MSG msg, first;
    int i;

    CHECK(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 10, 0));
    CHECK(PostMessageA(NULL, WM_USER + 2, 20, 0)); /* hwnd NULL: a thread message */
    CHECK(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 30, 0));
    CHECK(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 11, 0));
    CHECK(PeekMessageA(&first, NULL, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
    CHECK(PeekMessageA(&msg, NULL, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    CHECK(msg.time > first.time); /* two posts never share a stamp */
    for (i = 0; i < (int)(sizeof rows / sizeof rows[0]); ++i) {
        BOOL found = PeekMessageA(&msg, NULL, rows[i].min, rows[i].max, rows[i].remove);
        check(found == (rows[i].expected != 0), "filter row: found", 1000 + i);
        if (found)
            check(msg.hwnd == NULL && msg.message == rows[i].expected && msg.wParam == rows[i].wParam,
                  "filter row: message", 1000 + i);
        else
            check(msg.message == 0 && msg.hwnd == NULL, "filter row: cleared MSG", 1000 + i);
    }

    /* WM_QUIT comes whatever the window and range filters; the first code of two stands. */
    PostQuitMessage(3);
    PostQuitMessage(4);
    CHECK(PeekMessageA(&msg, (HWND)(ULONG_PTR)0x1234, WM_USER + 7, WM_USER + 7, PM_REMOVE));
    CHECK(msg.message == WM_QUIT && msg.wParam == 3 && msg.time == 0);
    CHECK(!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

/* 256 entries fill a ring; a hole in the middle gives no room, the head does. */
static void check_full_ring(void)
{
    DWORD self = GetCurrentThreadId();
    MSG msg;
    int i, drained = 0;
    UINT last = 0;

    for (i = 0; i < RING_SIZE; ++i)
        if (!PostThreadMessageA(self, 0x1000 + i, i, 0))
            break;
    CHECK(i == RING_SIZE);
    SetLastError(0);
    CHECK(!PostThreadMessageA(self, 0x2000, 0, 0));
    CHECK(GetLastError() == ERROR_NOT_ENOUGH_QUOTA);
    SetLastError(0);
    CHECK(!PostMessageA(NULL, 0x2000, 0, 0));
    CHECK(GetLastError() == ERROR_NOT_ENOUGH_QUOTA);
    CHECK(PeekMessageA(&msg, NULL, 0x1000 + 100, 0x1000 + 100, PM_REMOVE) && msg.wParam == 100);
    CHECK(!PostThreadMessageA(self, 0x2000, 0, 0));
    CHECK(PeekMessageA(&msg, NULL, 0x1000, 0x1000, PM_REMOVE));
    CHECK(PostThreadMessageA(self, 0x2001, 0, 0));
    CHECK(!PostThreadMessageA(self, 0x2002, 0, 0));
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        ++drained;
        last = msg.message;
    }
    CHECK(drained == RING_SIZE - 1);
    CHECK(last == 0x2001);
}

static void check_refused_targets(void)
{
    SetLastError(0);
    CHECK(!PostThreadMessageA(0x7777, WM_USER, 0, 0));
    CHECK(GetLastError() == ERROR_INVALID_THREAD_ID);
    SetLastError(0);
    CHECK(!PostMessageA((HWND)(ULONG_PTR)0x3FF0, WM_USER, 0, 0));
    CHECK(GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    CHECK(SendMessageA(NULL, WM_USER, 0, 0) == 0);
    CHECK(GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    CHECK(RegisterWindowMessageA("pondle message") >= 0xC000);
    CHECK(RegisterWindowMessageA("pondle message") == RegisterWindowMessageW(L"pondle message"));
}

struct delayed {
    DWORD thread_id; /* post WM_USER + 70 to this thread, or */
    HANDLE event;    /* signal this event */
};

static DWORD WINAPI delayed_action(LPVOID parameter)
{
    struct delayed *action = (struct delayed *)parameter;
    Sleep(50);
    if (action->event != NULL)
        SetEvent(action->event);
    else
        PostThreadMessageA(action->thread_id, WM_USER + 70, 0, 0);
    return 0;
}

static void check_msg_wait(void)
{
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    struct delayed post = {GetCurrentThreadId(), NULL}, signal = {0, event};
    DWORD start, result;
    HANDLE helper;
    MSG msg;

    start = GetTickCount();
    CHECK(MsgWaitForMultipleObjects(1, &event, FALSE, 25, QS_ALLINPUT) == WAIT_TIMEOUT);
    CHECK(GetTickCount() - start >= 20);
    CHECK(MsgWaitForMultipleObjects(0, NULL, FALSE, 0, QS_ALLINPUT) == WAIT_TIMEOUT);

    helper = CreateThread(NULL, 0, delayed_action, &post, 0, NULL);
    result = MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT);
    CHECK(result == WAIT_OBJECT_0 + 1);
    CHECK(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.message == WM_USER + 70);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);

    helper = CreateThread(NULL, 0, delayed_action, &signal, 0, NULL);
    result = MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT);
    CHECK(result == WAIT_OBJECT_0);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    CloseHandle(event);
}

static void check_key_state(void)
{
    BYTE keys[256];
    int i, all_up = 1;

    CHECK(GetKeyState('A') == 0);
    CHECK(GetAsyncKeyState(VK_SHIFT) == 0);
    CHECK(GetKeyState(0x1000) == 0);
    for (i = 0; i < 256; ++i)
        keys[i] = 0x55;
    CHECK(GetKeyboardState(keys));
    for (i = 0; i < 256; ++i)
        all_up = all_up && keys[i] == 0;
    CHECK(all_up);
}

static void check_window_filters(void)
{
    MSG msg;
    CHECK(PostMessageA(main_window, WM_USER + 3, 1, 0));
    CHECK(PostMessageA(other_window, WM_USER + 3, 2, 0));
    CHECK(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 3, 0));
    CHECK(PeekMessageA(&msg, other_window, 0, 0, PM_REMOVE) && msg.hwnd == other_window && msg.wParam == 2);
    CHECK(!PeekMessageA(&msg, other_window, 0, 0, PM_REMOVE));
    CHECK(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.hwnd == main_window && msg.wParam == 1);
    CHECK(DispatchMessageA(&msg) == 0);
    CHECK(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.hwnd == NULL && msg.wParam == 3);
    /* A send to a window of the calling thread calls its procedure at once. */
    CHECK(SendMessageA(main_window, WM_ANSWER, 4, 0) == 9);
    CHECK(SendMessageW(main_window, WM_ANSWER, 5, 0) == 11);
}

static void check_focus_and_activation(void)
{
    HWND before_focus = GetFocus(), before_active = GetActiveWindow();
    const struct logged focus_one[] = {{main_window, WM_SETFOCUS, (WPARAM)before_focus, 0}};
    const struct logged focus_two[] = {{main_window, WM_KILLFOCUS, (WPARAM)other_window, 0},
                                       {other_window, WM_SETFOCUS, (WPARAM)main_window, 0}};
    const struct logged activate_two[] = {{main_window, WM_ACTIVATE, WA_INACTIVE, (LPARAM)other_window},
                                          {other_window, WM_ACTIVATE, WA_ACTIVE, (LPARAM)main_window}};
    const struct logged disable[] = {{main_window, WM_CANCELMODE, 0, 0}, {main_window, WM_ENABLE, FALSE, 0}};
    const struct logged disable_again[] = {{main_window, WM_CANCELMODE, 0, 0}};
    const struct logged enable[] = {{main_window, WM_CANCELMODE, 0, 0}, {main_window, WM_ENABLE, TRUE, 0}};

    seen_count = 0;
    if (before_focus != main_window) {
        CHECK(SetFocus(main_window) == before_focus);
        CHECK(logged_is(focus_one, 1));
    }
    CHECK(GetFocus() == main_window);
    CHECK(SetFocus(other_window) == main_window);
    CHECK(logged_is(focus_two, 2));
    CHECK(SetFocus(other_window) == other_window);
    CHECK(logged_is(NULL, 0));

    if (before_active != main_window)
        SetActiveWindow(main_window);
    seen_count = 0;
    CHECK(SetActiveWindow(other_window) == main_window);
    CHECK(logged_is(activate_two, 2));
    CHECK(SetActiveWindow(GetDesktopWindow()) == other_window);
    CHECK(GetActiveWindow() == other_window);
    CHECK(logged_is(NULL, 0));

    CHECK(EnableWindow(main_window, FALSE) == 0);
    CHECK(logged_is(disable, 2));
    CHECK(EnableWindow(main_window, FALSE) != 0);
    CHECK(logged_is(disable_again, 1));
    CHECK(EnableWindow(main_window, TRUE) != 0);
    CHECK(logged_is(enable, 2));
    SetLastError(0);
    CHECK(EnableWindow(NULL, TRUE) == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
}

static DWORD WINAPI worker_main(LPVOID parameter)
{
    MSG msg;
    worker_window = make_window();
    SetEvent(worker_ready);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_UNDISPATCHED)
            continue;
        DispatchMessageA(&msg);
    }
    DestroyWindow(worker_window);
    return (DWORD)msg.wParam;
}

static DWORD WINAPI timer_sender(LPVOID parameter)
{
    return (DWORD)SendMessageA(worker_window, WM_TIMER, 1, 0);
}

static void check_cross_thread_sends(void)
{
    DWORD worker_id, code = 0;
    HANDLE worker, second;
    WCHAR text[16];
    MSG msg;
    int i;

    worker_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    worker = CreateThread(NULL, 0, worker_main, NULL, 0, &worker_id);
    CHECK(WaitForSingleObject(worker_ready, 20000) == WAIT_OBJECT_0);
    CHECK(worker_window != NULL);

    CHECK(SendMessageA(worker_window, WM_ANSWER, 20, 0) == 41);
    CHECK(SendMessageW(worker_window, WM_ANSWER, 21, 0) == 43);
    /* Taken by the worker's GetMessage and never dispatched: its next retrieval answers 0. */
    CHECK(SendMessageA(worker_window, WM_UNDISPATCHED, 0, 0) == 0);
    /* The worker's procedure sends back to this thread while this thread waits for it. */
    CHECK(SendMessageA(worker_window, WM_SEND_BACK, 5, (LPARAM)main_window) == 1011);
    /* Both threads in SendMessage at once, each to the other's window. */
    worker_send_result = 0;
    ResetEvent(worker_ready);
    CHECK(PostMessageA(worker_window, WM_POSTED_SEND, 0, 0));
    CHECK(WaitForSingleObject(worker_ready, 20000) == WAIT_OBJECT_0);
    CHECK(SendMessageA(worker_window, WM_ANSWER, 3, 0) == 7);
    /* The worker's send may still wait in this thread's ring: a message loop answers it. */
    for (i = 0; i < 200 && worker_send_result == 0; ++i) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    CHECK(worker_send_result == 15);
    /* Two WM_TIMER sends waiting in the worker's ring together both get their reply. */
    CHECK(PostMessageA(worker_window, WM_BUSY, 0, 0));
    second = CreateThread(NULL, 0, timer_sender, NULL, 0, NULL);
    CHECK(SendMessageA(worker_window, WM_TIMER, 1, 0) == 99);
    CHECK(WaitForSingleObject(second, 20000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(second, &code) && code == 99);
    CloseHandle(second);

    /* A UTF-16 sender and the ANSI window of another thread: the text goes across and back
       converted. */
    CHECK(SendMessageW(worker_window, WM_SETTEXT, 0, (LPARAM)L"wide") == TRUE);
    CHECK(SendMessageW(worker_window, WM_GETTEXT, 16, (LPARAM)text) == 4);
    CHECK(same_wide(text, "wide"));

    CHECK(PostThreadMessageA(worker_id, WM_QUIT, 17, 0));
    CHECK(WaitForSingleObject(worker, 20000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(worker, &code) && code == 17);
    CloseHandle(worker);
    CloseHandle(worker_ready);
}

int main(void)
{
    check_start();
    check_thread_filters();
    check_full_ring();
    check_refused_targets();
    check_msg_wait();
    check_key_state();

    CHECK(register_class("pondle_messages", test_proc, NULL, NULL) != 0);
    main_window = make_window();
    other_window = make_window();
    CHECK(main_window != NULL && other_window != NULL);
    if (main_window != NULL && other_window != NULL) {
        check_window_filters();
        check_focus_and_activation();
        check_cross_thread_sends();
    }
    return check_finish("user32_messages");
}
