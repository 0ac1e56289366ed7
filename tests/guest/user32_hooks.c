/*
 * user32 hooks and window properties checked from inside the guest (exit code = failed
 * checks). Hooks: handles 0xFFFF0000 + entry, WH_GETMESSAGE hooks run by PeekMessage and
 * GetMessage on their own thread only, seeing and changing the caller's MSG, a hook that
 * returns non-zero ending the walk, a hook that sends to another thread (no lock held
 * while it runs), WH_CBT seeing and vetoing a creation, a thread's hooks dropped when it
 * ends (the 32 entries refilled), and refused thread ids (another process's thread, no
 * thread). Properties: replacement, removal, atom names and invalid handles.
 */
#include "user32_check.h"

#define HOOK_SLOTS 32
#define WM_ANSWER (WM_USER + 50) /* answered with 2 * wParam + 1 */

static LRESULT CALLBACK test_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_ANSWER)
        return (LRESULT)(wParam * 2 + 1);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

static HWND make_window(const char *title)
{
    return CreateWindowExA(0, "pondle_hooks", title, WS_OVERLAPPED, 0, 0, 100, 100, NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

/* ---- WH_GETMESSAGE ---- */

struct hook_call {
    int which;
    DWORD thread;
    int code;
    WPARAM wParam;
    MSG *msg;
    UINT message;
};

static struct hook_call hook_calls[16];
static volatile LONG hook_count;

static void note_hook(int which, int code, WPARAM wParam, LPARAM lParam)
{
    LONG i = InterlockedIncrement(&hook_count) - 1;
    if (i < 16) {
        hook_calls[i].which = which;
        hook_calls[i].thread = GetCurrentThreadId();
        hook_calls[i].code = code;
        hook_calls[i].wParam = wParam;
        hook_calls[i].msg = (MSG *)lParam;
        hook_calls[i].message = ((MSG *)lParam)->message;
    }
}

/* The first hook: doubles wParam of WM_USER + 1 and stops the walk at WM_USER + 2. */
static LRESULT CALLBACK first_hook(int code, WPARAM wParam, LPARAM lParam)
{
    MSG *msg = (MSG *)lParam;
    note_hook(1, code, wParam, lParam);
    if (msg->message == WM_USER + 1)
        msg->wParam *= 2;
    return msg->message == WM_USER + 2 ? 1 : 0;
}

static LRESULT CALLBACK second_hook(int code, WPARAM wParam, LPARAM lParam)
{
    note_hook(2, code, wParam, lParam);
    return 0;
}

static HANDLE go_event, done_event;

/* Sets the two hooks on itself, then retrieves what the table below expects. */
static DWORD WINAPI getmessage_thread(LPVOID parameter)
{
    static const struct {
        UINT message;
        UINT remove; /* 2: GetMessage */
        int hooks;   /* calls noted: 1 stopped after the first hook */
        WPARAM seen; /* wParam the caller gets */
    } rows[] = {
        {WM_USER + 1, PM_NOREMOVE, 2, 10},
        {WM_USER + 1, PM_REMOVE, 2, 10},
        {WM_USER + 2, PM_REMOVE, 1, 20},
        {WM_USER + 3, 2, 2, 30},
    };
    HHOOK first, second;
    MSG msg;
    int i;
    DWORD self = GetCurrentThreadId();

    first = SetWindowsHookExA(WH_GETMESSAGE, first_hook, NULL, self);
    second = SetWindowsHookExW(WH_GETMESSAGE, second_hook, NULL, self);
    CHECK(((DWORD)(ULONG_PTR)first & 0xFFFF0000u) == 0xFFFF0000u);
    CHECK((DWORD)(ULONG_PTR)second == (DWORD)(ULONG_PTR)first + 1);

    /* Nothing found: no hook runs. */
    hook_count = 0;
    CHECK(!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    CHECK(hook_count == 0);

    PostThreadMessageA(self, WM_USER + 1, 5, 0);
    PostThreadMessageA(self, WM_USER + 2, 20, 0);
    PostThreadMessageA(self, WM_USER + 3, 30, 0);
    for (i = 0; i < (int)(sizeof rows / sizeof rows[0]); ++i) {
        BOOL found;
        hook_count = 0;
        if (rows[i].message == WM_USER + 1)
            msg.wParam = 0;
        if (rows[i].remove == 2)
            found = GetMessageA(&msg, NULL, rows[i].message, rows[i].message) > 0;
        else
            found = PeekMessageA(&msg, NULL, rows[i].message, rows[i].message, rows[i].remove);
        check(found && msg.message == rows[i].message, "hook row: message", 1000 + i);
        /* The queued wParam 5 is doubled by the first hook on every retrieval. */
        check(msg.wParam == rows[i].seen, "hook row: wParam", 1000 + i);
        check(hook_count == rows[i].hooks, "hook row: hook calls", 1000 + i);
        check(hook_calls[0].which == 1 && hook_calls[0].code == 0 && hook_calls[0].msg == &msg &&
                  hook_calls[0].thread == self && hook_calls[0].message == rows[i].message &&
                  hook_calls[0].wParam == (rows[i].remove == 2 ? PM_REMOVE : rows[i].remove),
              "hook row: first hook", 1000 + i);
        if (rows[i].hooks == 2)
            check(hook_calls[1].which == 2 && hook_calls[1].msg == &msg, "hook row: second hook", 1000 + i);
    }

    /* Hooks of this thread do not run on the main thread. */
    hook_count = 0;
    SetEvent(go_event);
    WaitForSingleObject(done_event, 20000);
    CHECK(hook_count == 0);
    return 0;
}

static void check_getmessage_hooks(void)
{
    HANDLE thread;
    MSG msg;

    go_event = CreateEventA(NULL, FALSE, FALSE, NULL);
    done_event = CreateEventA(NULL, FALSE, FALSE, NULL);
    thread = CreateThread(NULL, 0, getmessage_thread, NULL, 0, NULL);
    CHECK(WaitForSingleObject(go_event, 20000) == WAIT_OBJECT_0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 1, 0);
    CHECK(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.wParam == 1);
    SetEvent(done_event);
    CHECK(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(go_event);
    CloseHandle(done_event);
}

/* ---- A hook that sends to another thread ---- */

static HWND server_window;
static HANDLE server_ready;
static LRESULT sent_result;

static DWORD WINAPI server_thread(LPVOID parameter)
{
    MSG msg;
    server_window = make_window("server");
    SetEvent(server_ready);
    while (GetMessageA(&msg, NULL, 0, 0) > 0)
        DispatchMessageA(&msg);
    DestroyWindow(server_window);
    return 0;
}

static LRESULT CALLBACK sending_hook(int code, WPARAM wParam, LPARAM lParam)
{
    sent_result = SendMessageA(server_window, WM_ANSWER, 20, 0);
    return 0;
}

static DWORD WINAPI sending_thread(LPVOID parameter)
{
    MSG msg;
    CHECK(SetWindowsHookExA(WH_GETMESSAGE, sending_hook, NULL, GetCurrentThreadId()) != NULL);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    CHECK(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE) && msg.message == WM_USER);
    return 0;
}

static void check_sending_hook(void)
{
    DWORD server_id;
    HANDLE server, sender;

    server_ready = CreateEventA(NULL, TRUE, FALSE, NULL);
    server = CreateThread(NULL, 0, server_thread, NULL, 0, &server_id);
    CHECK(WaitForSingleObject(server_ready, 20000) == WAIT_OBJECT_0);
    sender = CreateThread(NULL, 0, sending_thread, NULL, 0, NULL);
    CHECK(WaitForSingleObject(sender, 20000) == WAIT_OBJECT_0);
    CHECK(sent_result == 41);
    PostThreadMessageA(server_id, WM_QUIT, 0, 0);
    CHECK(WaitForSingleObject(server, 20000) == WAIT_OBJECT_0);
    CloseHandle(sender);
    CloseHandle(server);
    CloseHandle(server_ready);
}

/* ---- WH_CBT ---- */

static HWND cbt_window;
static char cbt_class[32];
static int cbt_calls;

static LRESULT CALLBACK cbt_hook(int code, WPARAM wParam, LPARAM lParam)
{
    CBT_CREATEWNDA *cbt = (CBT_CREATEWNDA *)lParam;
    int i;
    if (code != HCBT_CREATEWND)
        return 0;
    ++cbt_calls;
    cbt_window = (HWND)wParam;
    for (i = 0; i < 31 && cbt->lpcs->lpszClass[i] != '\0'; ++i)
        cbt_class[i] = cbt->lpcs->lpszClass[i];
    cbt_class[i] = '\0';
    return cbt->lpcs->lpszName[0] == 'v'; /* "veto" */
}

static DWORD WINAPI cbt_thread(LPVOID parameter)
{
    HWND made, vetoed;
    CHECK(SetWindowsHookExA(WH_CBT, cbt_hook, NULL, GetCurrentThreadId()) != NULL);
    made = make_window("made");
    CHECK(made != NULL && cbt_calls == 1 && cbt_window == made);
    CHECK(same(cbt_class, "pondle_hooks", 13));
    vetoed = make_window("veto");
    CHECK(vetoed == NULL && cbt_calls == 2 && !IsWindow(cbt_window));
    DestroyWindow(made);
    return 0;
}

static void check_cbt_hook(void)
{
    HANDLE thread = CreateThread(NULL, 0, cbt_thread, NULL, 0, NULL);
    HWND after;
    CHECK(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    /* The hook belonged to the ended thread. */
    after = make_window("veto");
    CHECK(after != NULL && cbt_calls == 2);
    DestroyWindow(after);
}

/* ---- The table: filled by one thread, free again when it ends; refused thread ids ---- */

static LRESULT CALLBACK idle_hook(int code, WPARAM wParam, LPARAM lParam)
{
    return 0;
}

static int filled;

static DWORD WINAPI filling_thread(LPVOID parameter)
{
    int i;
    for (i = 0; i < HOOK_SLOTS; ++i)
        filled += (DWORD)(ULONG_PTR)SetWindowsHookExA(WH_KEYBOARD, idle_hook, NULL, GetCurrentThreadId()) ==
                  0xFFFF0000u + (DWORD)i;
    return 0;
}

static void check_table(void)
{
    HANDLE thread;
    DWORD desktop_thread, desktop_process = 0;

    thread = CreateThread(NULL, 0, filling_thread, NULL, 0, NULL);
    CHECK(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(filled == HOOK_SLOTS);
    /* The same again: the first thread's entries went with it. */
    filled = 0;
    thread = CreateThread(NULL, 0, filling_thread, NULL, 0, NULL);
    CHECK(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(filled == HOOK_SLOTS);

    /* The desktop window's thread is the System process's: its memory is not ours. */
    desktop_thread = GetWindowThreadProcessId(GetDesktopWindow(), &desktop_process);
    CHECK(desktop_thread != 0 && desktop_process != GetCurrentProcessId());
    SetLastError(0);
    CHECK(SetWindowsHookExA(WH_GETMESSAGE, idle_hook, NULL, desktop_thread) == NULL);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(SetWindowsHookExW(WH_GETMESSAGE, idle_hook, NULL, 0x7777) == NULL);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(CallNextHookEx(NULL, 0, 0, 0) == 0);
}

/* ---- Properties ---- */

static void check_properties(void)
{
    static const struct {
        int call; /* 0 GetPropA, 1 SetPropA, 2 RemovePropA */
        const char *name;
        HANDLE data;
        HANDLE result;
    } rows[] = {
        {1, "pondle.a", (HANDLE)1, (HANDLE)TRUE},
        {1, "pondle.a", (HANDLE)2, (HANDLE)TRUE}, /* replaces */
        {0, "pondle.a", 0, (HANDLE)2},
        {1, "pondle.b", (HANDLE)3, (HANDLE)TRUE},
        {2, "pondle.a", 0, (HANDLE)2},
        {0, "pondle.a", 0, NULL},
        {2, "pondle.a", 0, NULL},      /* removed already */
        {2, "pondle.never", 0, NULL},  /* a name never added */
        {0, "pondle.b", 0, (HANDLE)3},
    };
    HWND one = make_window("one"), two = make_window("two");
    HWND bad = (HWND)(ULONG_PTR)0x3FF0;
    ATOM atom;
    int i;

    for (i = 0; i < (int)(sizeof rows / sizeof rows[0]); ++i) {
        HANDLE result = rows[i].call == 0   ? GetPropA(one, rows[i].name)
                        : rows[i].call == 1 ? (HANDLE)(ULONG_PTR)SetPropA(one, rows[i].name, rows[i].data)
                                            : RemovePropA(one, rows[i].name);
        check(result == rows[i].result, "property row", 1000 + i);
    }
    /* One entry per name: setting a name far more often than there are entries. */
    for (i = 0; i < 100; ++i)
        SetPropA(one, "pondle.c", (HANDLE)(ULONG_PTR)(i + 1));
    CHECK(GetPropA(one, "pondle.c") == (HANDLE)100);
    /* An atom stands for its name; the second window has its own properties. */
    atom = GlobalAddAtomA("pondle.d");
    CHECK(SetPropA(one, (LPCSTR)(ULONG_PTR)atom, (HANDLE)7));
    CHECK(GetPropA(one, "pondle.d") == (HANDLE)7);
    CHECK(GetPropA(two, "pondle.d") == NULL);
    CHECK(SetPropA(two, "pondle.d", (HANDLE)8) && GetPropA(one, "pondle.d") == (HANDLE)7);
    CHECK(RemovePropA(two, (LPCSTR)(ULONG_PTR)atom) == (HANDLE)8);

    SetLastError(0);
    CHECK(GetPropA(bad, "pondle.b") == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    CHECK(!SetPropA(bad, "pondle.b", (HANDLE)1) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    SetLastError(0);
    CHECK(RemovePropA(bad, "pondle.b") == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    DestroyWindow(one);
    DestroyWindow(two);
}

int main(void)
{
    check_start();
    CHECK(register_class("pondle_hooks", test_proc, NULL, NULL) != 0);
    check_table();
    check_getmessage_hooks();
    check_sending_hook();
    check_cbt_hook();
    check_properties();
    return check_finish("user32_hooks");
}
