/*
 * user32's window core checked from inside the guest: classes registered in both character sets (re-registration,
 * another instance refused with 1410, GetClassInfoExA, the predefined classes named in any letter case
 * (GetClassInfoExA, CreateWindowExA/W, FindWindowA), GetClassNameA cut to the buffer, class longs, UnregisterClassA
 * refused with 1412 while a window lives); a parent with two children, a grandchild and owned popups, whose procedure
 * logs what it receives (the creation order, the posted WM_PARENTNOTIFY, the destruction order); window longs, extra
 * bytes and shared procedure handles; the tree as GetWindow, GetParent, IsChild and SetParent see it; enumeration,
 * FindWindow and window text; refused creations (a child without parent, WM_NCCREATE FALSE, WM_CREATE -1) that leave
 * nothing behind; invalid handles answered with 1400; the process-level calls. Every failed check is printed to
 * standard output; the exit code is their number.
 */
#include "user32_check.h"

/* Upper bound of the message log. Once it is full, log_message drops further messages and
   log_count stays at 256, so a section that expects late messages has to reset log_count before it
   starts. */
#define LOG_SIZE 256

/* One message as a window procedure received it. The window is kept with it because several
   windows write to the same log, and find_logged picks out one window's messages by the pair of
   hwnd and msg. */
struct logged {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
};
/* Resetting log_count to 0 is what empties the log. The old entries stay in the array, so
   positions from log_count on hold stale data and must not be read. */
static struct logged log_entries[LOG_SIZE];
static int log_count;
/* Gate for log_message. The sections that examine messages set it to 1 and clear it afterwards,
   which keeps windows made in between out of the log. */
static int logging;

/* Appends one message. The procedures call it before they handle the message, so a message sent
   from inside that handling lands at a later position than the one that caused it. The ordering
   checks rest on this. The parameters are stored as raw values, and what a pointer in l refers to
   is not copied. */
static void log_message(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (logging && log_count < LOG_SIZE) {
        log_entries[log_count].hwnd = hwnd;
        log_entries[log_count].msg = msg;
        log_entries[log_count].w = w;
        log_entries[log_count].l = l;
        ++log_count;
    }
}

/* The position of the first entry of (hwnd, msg) from `from` on, -1 when there is none. */
static int find_logged(HWND hwnd, UINT msg, int from)
{
    /* Searches forward and stops at the first match, so a caller that passes an earlier result
       plus one gets the next occurrence of the same message. */
    int i;
    for (i = from; i < log_count; ++i)
        if (log_entries[i].hwnd == hwnd && log_entries[i].msg == msg)
            return i;
    return -1;
}

/* Procedure of the class CoreA. It logs and then leaves the behaviour to user32, so what the
   checks observe is the default handling. */
static LRESULT CALLBACK logging_proc_a(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    log_message(hwnd, msg, w, l);
    return DefWindowProcA(hwnd, msg, w, l);
}

/* Wide twin of logging_proc_a, for CoreW, which is registered through the W call. Its default
   handling must be the W one too, so that text is passed on in the form the class uses. */
static LRESULT CALLBACK logging_proc_w(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    log_message(hwnd, msg, w, l);
    return DefWindowProcW(hwnd, msg, w, l);
}

/* A procedure that differs from logging_proc_a by its address and by not logging. It serves as the
   rejected procedure in repeated registrations and as the replacement when a window's procedure is
   changed. A window that has it leaves no trace in the log. */
static LRESULT CALLBACK other_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

/* Refuses its creation at WM_NCCREATE or WM_CREATE, as its class's name says. */
static LRESULT CALLBACK refusing_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    /* Holds the longer of the two class names, "CreateRefuse", with its terminator: 13 characters.
       The first letter alone decides which message is refused, and the message is logged before
       that. */
    char name[16];
    log_message(hwnd, msg, w, l);
    GetClassNameA(hwnd, name, sizeof name);
    if (msg == WM_NCCREATE && name[0] == 'N')
        return FALSE;
    if (msg == WM_CREATE && name[0] == 'C')
        return -1;
    return DefWindowProcA(hwnd, msg, w, l);
}

/* Counts every callback, also those past the 64 that enum_seen can hold. Nothing resets it
   automatically, so each enumeration has to be preceded by setting it to 0. */
static int enum_count;
static HWND enum_seen[64];
/* What count_windows answers to each callback: TRUE asks for the next window, FALSE asks the
   enumeration to stop. */
static BOOL enum_result;

static BOOL CALLBACK count_windows(HWND hwnd, LPARAM l)
{
    if (enum_count < 64)
        enum_seen[enum_count] = hwnd;
    ++enum_count;
    return enum_result;
}

/* Needs both bounds: enum_count may be larger than the array, and entries past enum_count belong
   to an earlier enumeration. */
static int seen_in_enum(HWND hwnd)
{
    int i;
    for (i = 0; i < enum_count && i < 64; ++i)
        if (enum_seen[i] == hwnd)
            return 1;
    return 0;
}

/* Registers a class through the A call with fixed style, brush and menu name. main and
   check_classes read these values back, so changing one here means changing the checks too. Fields
   not set below stay zero, among them the cursor, which main later expects to be 0. */
static ATOM register_a(const char *name, WNDPROC proc, HINSTANCE instance, int class_extra, int window_extra)
{
    WNDCLASSA wc;
    fill(&wc, 0, sizeof wc);
    wc.style = CS_HREDRAW;
    wc.lpfnWndProc = proc;
    wc.cbClsExtra = class_extra;
    wc.cbWndExtra = window_extra;
    wc.hInstance = instance;
    /* A system colour index plus one is the Windows convention for a class brush, which keeps 0
       free to mean no brush. */
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszMenuName = "CoreMenu";
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

static void check_classes(HINSTANCE instance)
{
    WNDCLASSEXA info;
    WNDCLASSEXW wide;
    HWND made_wide;
    /* The 8 extra window bytes are used again in main, which writes a LONG at offset 4 and expects
       offset 6 to be refused. This registration has to last until main unregisters the class. */
    ATOM atom = register_a("CoreA", logging_proc_a, instance, 4, 8);
    /* Atoms of string names start at 0xC000, so the check rules out both failure (0) and an
       integer atom. */
    CHECK(atom >= 0xC000);
    /* The same name again, with the same instance: the first registration stands. */
    CHECK(register_a("CoreA", other_proc, instance, 0, 0) == atom);
    /* Another non-zero instance: refused, not a stop. */
    SetLastError(0);
    /* The last error is cleared before the call, here and in the checks below, so that a code left
       by an earlier call cannot satisfy the comparison. */
    CHECK(register_a("CoreA", other_proc, (HINSTANCE)0x12340000, 0, 0) == 0);
    CHECK(GetLastError() == ERROR_CLASS_ALREADY_EXISTS);

    /* The structure goes in zeroed, cbSize included, and the checks below expect cbSize to be
       filled in on return. */
    fill(&info, 0, sizeof info);
    CHECK(GetClassInfoExA(instance, "CoreA", &info));
    CHECK(info.cbSize == sizeof info);
    /* Still the first procedure: the second registration returned the same atom but did not put
       other_proc in its place. */
    CHECK(info.lpfnWndProc == logging_proc_a);
    CHECK(info.cbClsExtra == 4 && info.cbWndExtra == 8);
    CHECK(info.hInstance == instance);
    CHECK(info.hbrBackground == (HBRUSH)(COLOR_WINDOW + 1));
    CHECK(info.lpszClassName != NULL && lstrcmpA(info.lpszClassName, "CoreA") == 0);
    CHECK(info.lpszMenuName != NULL && lstrcmpA(info.lpszMenuName, "CoreMenu") == 0);
    /* A built-in class answers for any instance; an unknown class is 87. */
    CHECK(GetClassInfoExA((HINSTANCE)0x5550000, "#32770", &info));
    /* The structure still held 8 from CoreA, so 30 shows that this call really filled it in again. */
    CHECK(info.cbWndExtra == 30);
    SetLastError(0);
    CHECK(!GetClassInfoExA(instance, "NoSuchClass", &info));
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    /* The predefined classes are named in any letter case; other classes only as registered. */
    {
        /* Each pair is the spelling passed to the calls and the spelling the system must report,
           for example "BUTTON" in and "Button" out. */
        static const char *const names[][2] = {
            {"BUTTON", "Button"}, {"edit", "Edit"},         {"STATIC", "Static"},
            {"listbox", "ListBox"}, {"COMBOBOX", "ComboBox"},
        };
        char class_name[16];
        unsigned k;
        for (k = 0; k < sizeof names / sizeof names[0]; ++k) {
            HWND made;
            info.cbSize = sizeof info;
            CHECK(GetClassInfoExA(NULL, names[k][0], &info));
            CHECK(info.lpszClassName != NULL && lstrcmpA(info.lpszClassName, names[k][1]) == 0);
            /* The title is the same in each round, so the window must be destroyed before the next
               round, or FindWindowA could meet more than one with that title. */
            made = CreateWindowExA(0, names[k][0], "any case", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
            CHECK(made != NULL);
            CHECK(GetClassNameA(made, class_name, sizeof class_name) > 0 && lstrcmpA(class_name, names[k][1]) == 0);
            CHECK(FindWindowA(names[k][0], "any case") == made);
            CHECK(DestroyWindow(made));
        }
        made_wide = CreateWindowExW(0, L"bUtToN", L"", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
        CHECK(made_wide != NULL && DestroyWindow(made_wide));
        SetLastError(0);
        /* The class was registered as "CoreA", so another spelling counts as unknown. The two
           calls report this differently: the query with ERROR_INVALID_PARAMETER, the creation
           below with ERROR_CLASS_DOES_NOT_EXIST. */
        CHECK(!GetClassInfoExA(instance, "COREA", &info));
        CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
        SetLastError(0);
        CHECK(CreateWindowExA(0, "corea", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL) == NULL);
        CHECK(GetLastError() == ERROR_CLASS_DOES_NOT_EXIST);
    }

    /* CoreW stays registered to the end of the program. main uses it for the A/W check and for the
       last loop, after CoreA is gone. */
    fill(&wide, 0, sizeof wide);
    wide.cbSize = sizeof wide;
    wide.lpfnWndProc = logging_proc_w;
    wide.cbWndExtra = 4;
    wide.hInstance = instance;
    wide.lpszClassName = L"CoreW";
    CHECK(RegisterClassExW(&wide) >= 0xC000);
}

/* Needs CoreA from check_classes. After each refused creation with a title of its own, a search
   for that title shows that no window remained. */
static void check_refusals(HINSTANCE instance)
{
    HWND hwnd;
    int before;
    SetLastError(0);
    CHECK(CreateWindowExA(0, "CoreA", "orphan", WS_CHILD, 0, 0, 10, 10, NULL, NULL, instance, NULL) == NULL);
    CHECK(GetLastError() == ERROR_TLW_WITH_WSCHILD);
    CHECK(FindWindowA(NULL, "orphan") == NULL);
    CHECK(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 10, 10, NULL, NULL, instance, NULL) == NULL);

    CHECK(register_a("NcRefuse", refusing_proc, instance, 0, 0) != 0);
    CHECK(register_a("CreateRefuse", refusing_proc, instance, 0, 0) != 0);
    logging = 1;
    log_count = 0;
    hwnd = CreateWindowExA(0, "NcRefuse", "refused nc", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
    CHECK(hwnd == NULL);
    CHECK(FindWindowA(NULL, "refused nc") == NULL);
    /* WM_NCCREATE must be the last entry: after the FALSE answer the procedure receives nothing
       more, neither WM_DESTROY nor WM_NCDESTROY. */
    CHECK(log_count >= 2 && log_entries[log_count - 1].msg == WM_NCCREATE);
    /* Marks where the second window's messages begin, since the log is not emptied between the two
       creations. */
    before = log_count;
    hwnd = CreateWindowExA(0, "CreateRefuse", "refused create", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
    CHECK(hwnd == NULL);
    CHECK(FindWindowA(NULL, "refused create") == NULL);
    /* Refused at WM_CREATE: the window is then destroyed with the usual messages. */
    CHECK(log_count > before);
    if (log_count > before) {
        /* CreateWindowExA returned NULL, so the log is the one place where the handle of the
           refused window can be found. Its first message stands at position `before`. */
        HWND refused = log_entries[before].hwnd;
        int create = find_logged(refused, WM_CREATE, before);
        CHECK(create >= 0);
        CHECK(find_logged(refused, WM_DESTROY, create) > create);
        CHECK(find_logged(refused, WM_NCDESTROY, create) > find_logged(refused, WM_DESTROY, create));
        CHECK(!IsWindow(refused));
    }
    logging = 0;
    /* Unregistering is refused while a window of the class lives, so success here also shows that
       neither refused creation left a window behind. */
    CHECK(UnregisterClassA("NcRefuse", instance));
    CHECK(UnregisterClassA("CreateRefuse", instance));
}

static void check_invalid_handles(void)
{
    /* main expects real handles to be even and at most 0x3FFE. The first value therefore has the
       form of a handle but names no window, the second is odd, and the third is far out of range. */
    static const HWND bad[] = {(HWND)0x3FFE, (HWND)0x3FFF, (HWND)0x12345678};
    char text[8];
    int i;
    for (i = 0; i < 3; ++i) {
        /* Several of these calls can also return 0 or NULL on success, so the last error is what
           tells a refusal apart. It is cleared before each one. */
        SetLastError(0);
        CHECK(GetWindowLongA(bad[i], GWL_STYLE) == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(SetWindowLongA(bad[i], GWL_USERDATA, 1) == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(GetParent(bad[i]) == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(GetWindow(bad[i], GW_CHILD) == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(!DestroyWindow(bad[i]) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(GetClassNameA(bad[i], text, sizeof text) == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        CHECK(!IsWindow(bad[i]) && !IsWindowVisible(bad[i]) && !IsWindowUnicode(bad[i]));
        SetLastError(0);
        CHECK(!SetWindowTextA(bad[i], "x") && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    }
    /* NULL is answered with ERROR_INVALID_HANDLE here, not with the ERROR_INVALID_WINDOW_HANDLE
       that the other bad values give. */
    SetLastError(0);
    CHECK(GetWindowTextA(NULL, text, sizeof text) == 0 && GetLastError() == ERROR_INVALID_HANDLE);
}

static void check_process_calls(void)
{
    USEROBJECTFLAGS flags;
    CHECK(GetSysColorBrush(COLOR_WINDOW) != NULL);
    /* 31 is the last colour index accepted; 32 and -1 lie just outside the range on either side. */
    CHECK(GetSysColorBrush(31) != NULL);
    CHECK(GetSysColorBrush(32) == NULL && GetSysColorBrush(-1) == NULL);
    CHECK(GetProcessWindowStation() == (HWINSTA)1);
    /* Filled with a non-zero pattern first, so the zeros checked below must have been written by
       the call. */
    fill(&flags, 0xAB, sizeof flags);
    CHECK(GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, NULL));
    CHECK(flags.fInherit == 0 && flags.fReserved == 0 && flags.dwFlags == 0);
    CHECK(WaitForInputIdle(GetCurrentProcess(), 0) == WAIT_TIMEOUT);
    CHECK(WaitForInputIdle(GetCurrentProcess(), 500) == 0);
}

/* Written by window_thread and read by the creating thread after it has waited for that thread to
   end, so it needs no lock. */
static HWND thread_window;

/* A thread that makes a window and ends without destroying it. */
static DWORD WINAPI window_thread(LPVOID instance)
{
    thread_window = CreateWindowExA(0, "CoreA", "Thread window", WS_POPUP, 0, 0, 5, 5, NULL, NULL,
                                    (HINSTANCE)instance, NULL);
    return 0;
}

/* A visible top-level window is activated and focused after its creation messages; when it goes, it hands both
   on; the windows a thread leaves behind go with the thread. */
static void check_visible_and_thread_windows(HINSTANCE instance)
{
    HWND shown;
    HANDLE thread;
    int create;
    logging = 1;
    log_count = 0;
    shown = CreateWindowExA(0, "CoreA", "Shown", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 40, 40, NULL, NULL, instance,
                            NULL);
    CHECK(shown != NULL && IsWindowVisible(shown));
    /* Position 3, because WM_GETMINMAXINFO, WM_NCCREATE and WM_NCCALCSIZE come first, the same
       sequence main checks for its hidden parent. Being created visible adds the focus message
       after it but no WM_SHOWWINDOW. */
    create = find_logged(shown, WM_CREATE, 0);
    CHECK(create == 3);
    CHECK(find_logged(shown, WM_SETFOCUS, 0) > create);
    CHECK(find_logged(shown, WM_SHOWWINDOW, 0) < 0);
    CHECK(GetActiveWindow() == shown && GetFocus() == shown);
    CHECK(DestroyWindow(shown));
    CHECK(GetActiveWindow() != shown && GetFocus() != shown);
    /* Logging goes off before the second thread starts. That thread's window also uses
       logging_proc_a, and the log has no locking. */
    logging = 0;

    thread_window = NULL;
    thread = CreateThread(NULL, 0, window_thread, instance, 0, NULL);
    CHECK(thread != NULL);
    /* The limit turns a thread that hangs into a failed check instead of a test that never ends. */
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(thread_window != NULL && !IsWindow(thread_window));
}

int main(void)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    HWND desktop, parent, child1, child2, grandchild, popup, owned, wide;
    char text[16];
    WCHAR wtext[16];
    LONG_PTR handle;
    int create_at, i;
    DWORD pid = 0;

    check_start();
    desktop = GetDesktopWindow();
    CHECK(desktop != NULL && IsWindow(desktop));
    CHECK(GetWindow(desktop, GW_HWNDNEXT) == NULL);
    CHECK(GetClassNameA(desktop, text, sizeof text) == 6 && lstrcmpA(text, "#32769") == 0);
    CHECK(FindWindowA("#32769", NULL) == desktop);

    /* The order matters: check_classes registers CoreA and CoreW, which the later steps create
       windows of. The helpers destroy their windows again, so the parent made below can be the
       topmost one. */
    check_classes(instance);
    check_refusals(instance);
    check_invalid_handles();
    check_process_calls();
    check_visible_and_thread_windows(instance);

    /* A hidden parent: the creation messages in their order, GWL_USERDATA = lpParam. */
    logging = 1;
    log_count = 0;
    parent = CreateWindowExA(0, "CoreA", "Parent", WS_OVERLAPPED | WS_CLIPCHILDREN, 10, 20, 300, 200, NULL, NULL,
                             instance, (LPVOID)0x5150);
    CHECK(parent != NULL && ((UINT_PTR)parent & 1) == 0);
    CHECK(log_count >= 4);
    if (log_count >= 4) {
        CHECK(log_entries[0].msg == WM_GETMINMAXINFO);
        CHECK(log_entries[1].msg == WM_NCCREATE);
        CHECK(log_entries[2].msg == WM_NCCALCSIZE);
        CHECK(log_entries[3].msg == WM_CREATE);
        CHECK(((CREATESTRUCTA *)log_entries[3].l)->lpCreateParams == (LPVOID)0x5150);
        CHECK(((CREATESTRUCTA *)log_entries[3].l)->cx == 300 && ((CREATESTRUCTA *)log_entries[3].l)->cy == 200);
        CHECK(log_entries[3].hwnd == parent);
    }
    /* logging_proc_a does not store lpParam itself, so the value found here was put there by
       user32. */
    CHECK(GetWindowLongA(parent, GWL_USERDATA) == 0x5150);
    CHECK(GetWindowLongA(parent, GWL_HINSTANCE) == (LONG)(LONG_PTR)instance);
    /* An exact comparison: creation must not add style bits of its own. */
    CHECK(GetWindowLongA(parent, GWL_STYLE) == (WS_OVERLAPPED | WS_CLIPCHILDREN));
    CHECK(!IsWindowVisible(parent) && IsWindowEnabled(parent) && !IsIconic(parent) && !IsZoomed(parent));
    CHECK(!IsWindowUnicode(parent));
    CHECK(GetTopWindow(NULL) == parent);

    /* Two children (the newer on top), a grandchild; each child's creation posts WM_PARENTNOTIFY. */
    child1 = CreateWindowExA(0, "CoreA", "Child One", WS_CHILD | WS_VISIBLE, 1, 2, 50, 40, parent, (HMENU)101,
                             instance, NULL);
    /* For a child window the menu argument carries its identifier, here 102, which GWL_ID and
       WM_PARENTNOTIFY report back. */
    child2 = CreateWindowExA(0, "CoreA", "Child Two", WS_CHILD, 60, 2, 50, 40, parent, (HMENU)102, instance, NULL);
    grandchild = CreateWindowExA(WS_EX_NOPARENTNOTIFY, "CoreA", "Grandchild", WS_CHILD, 0, 0, 5, 5, child1,
                                 (HMENU)103, instance, NULL);
    CHECK(child1 != NULL && child2 != NULL && grandchild != NULL);
    CHECK(child1 != parent && child2 != child1 && ((UINT_PTR)child2 & 1) == 0);
    /* Emptied after the creations and before the queue is pumped, so the log then holds just what
       was posted. A WM_PARENTNOTIFY sent directly during creation would be discarded here and the
       check would fail. */
    log_count = 0;
    pump();
    create_at = find_logged(parent, WM_PARENTNOTIFY, 0);
    /* The low word is the event and the high word the child's identifier: WM_CREATE is 1 and 101
       is 0x65, so w is 0x00650001. */
    CHECK(create_at >= 0 && log_entries[create_at].w == MAKEWPARAM(WM_CREATE, 101) &&
          log_entries[create_at].l == (LPARAM)child1);
    /* The second notification, for child2. If there is none, the result is -1, which is not
       greater than create_at. */
    CHECK(find_logged(parent, WM_PARENTNOTIFY, create_at + 1) > create_at);
    CHECK(find_logged(child1, WM_PARENTNOTIFY, 0) < 0); /* WS_EX_NOPARENTNOTIFY */
    CHECK(GetWindowLongA(child1, GWL_ID) == 101 && GetWindowLongW(child2, GWL_ID) == 102);

    /* The tree. */
    CHECK(GetParent(child1) == parent && GetParent(grandchild) == child1 && GetParent(parent) == NULL);
    CHECK(GetWindowLongA(child1, GWL_HWNDPARENT) == (LONG)(LONG_PTR)parent);
    /* A new child goes on top of its siblings, so the list under parent reads child2, child1. The
       sibling checks below walk it in both directions. */
    CHECK(GetWindow(parent, GW_CHILD) == child2 && GetTopWindow(parent) == child2);
    CHECK(GetWindow(child2, GW_HWNDNEXT) == child1 && GetWindow(child1, GW_HWNDPREV) == child2);
    CHECK(GetWindow(child1, GW_HWNDFIRST) == child2 && GetWindow(child2, GW_HWNDFIRST) == child2);
    CHECK(GetWindow(child2, GW_HWNDLAST) == child1 && GetWindow(child1, GW_HWNDNEXT) == NULL);
    CHECK(GetWindow(parent, GW_HWNDLAST) == desktop);
    CHECK(IsChild(parent, grandchild) && IsChild(child1, grandchild) && !IsChild(child2, grandchild));
    CHECK(!IsChild(grandchild, parent));
    CHECK(GetWindowThreadProcessId(child1, &pid) == GetCurrentThreadId() && pid == GetCurrentProcessId());

    /* Owners: a popup is owned by the first window without WS_CHILD above the one given; an overlapped window by
       the one given; GetParent gives the owner for a popup only. */
    popup = CreateWindowExA(0, "CoreA", "Popup", WS_POPUP, 0, 0, 20, 20, grandchild, NULL, instance, NULL);
    owned = CreateWindowExA(0, "CoreA", "Owned", WS_OVERLAPPED, 0, 0, 20, 20, parent, NULL, instance, NULL);
    /* The popup was given the grandchild. The climb passes grandchild and child1, both WS_CHILD,
       and stops at parent. */
    CHECK(GetWindow(popup, GW_OWNER) == parent && GetParent(popup) == parent);
    CHECK(GetWindow(owned, GW_OWNER) == parent && GetParent(owned) == NULL);
    CHECK(GetWindow(child1, GW_OWNER) == NULL);
    CHECK(GetTopWindow(NULL) == owned && GetWindow(owned, GW_HWNDNEXT) == popup);

    /* Window longs: extra bytes, shared procedure handles. */
    CHECK(SetWindowLongA(child1, 4, 0x11223344) == 0);
    CHECK(GetWindowLongA(child1, 4) == 0x11223344 && GetWindowLongW(child1, 4) == 0x11223344);
    /* The class has 8 extra bytes, so a LONG at offset 6 would end at 10 and is refused with 0.
       The write below is refused too and must leave the value at offset 4 untouched. */
    CHECK(GetWindowLongA(child1, 6) == 0);
    CHECK(SetWindowLongA(child1, 6, 7) == 0 && GetWindowLongA(child1, 4) == 0x11223344);
    CHECK(SetWindowLongA(child1, GWL_USERDATA, 9) == 0 && GetWindowLongA(child1, GWL_USERDATA) == 9);
    CHECK(SetWindowLongA(child1, GWL_ID, 111) == 101 && GetWindowLongW(child1, GWL_ID) == 111);
    CHECK(GetWindowLongA(child1, GWL_WNDPROC) == (LONG)(LONG_PTR)logging_proc_a);
    /* Read through the W call, the procedure of an A window comes back as a handle with 0xFFFF in
       its high word, not as its address. The checks below show that two windows with the same
       procedure share one handle and that another procedure has another. */
    handle = GetWindowLongW(child1, GWL_WNDPROC);
    CHECK(((DWORD)handle & 0xFFFF0000) == 0xFFFF0000);
    CHECK(SetWindowLongA(child2, GWL_WNDPROC, (LONG)(LONG_PTR)other_proc) == (LONG)(LONG_PTR)logging_proc_a);
    CHECK(SetWindowLongA(popup, GWL_WNDPROC, (LONG)(LONG_PTR)other_proc) == (LONG)(LONG_PTR)logging_proc_a);
    CHECK(GetWindowLongW(child2, GWL_WNDPROC) == GetWindowLongW(popup, GWL_WNDPROC));
    CHECK(GetWindowLongW(child2, GWL_WNDPROC) != handle);
    /* Gives child2 its logging procedure back; the destruction check at the end needs its
       WM_NCDESTROY in the log. The popup keeps other_proc. */
    CHECK(SetWindowLongA(child2, GWL_WNDPROC, (LONG)(LONG_PTR)logging_proc_a) == (LONG)(LONG_PTR)other_proc);

    /* Class calls on a window. */
    fill(text, 'x', sizeof text);
    /* With a buffer size of 0 nothing may be written, not even a terminator, so the 'x' filled in
       above must survive. */
    CHECK(GetClassNameA(child1, text, 0) == 0 && text[0] == 'x');
    CHECK(GetClassNameA(child1, text, 5) == 4 && lstrcmpA(text, "Core") == 0);
    CHECK(GetClassNameA(child1, text, sizeof text) == 5 && lstrcmpA(text, "CoreA") == 0);
    CHECK(GetClassLongA(child1, GCL_STYLE) == CS_HREDRAW);
    CHECK(GetClassLongA(child1, GCL_WNDPROC) == (DWORD)(LONG_PTR)logging_proc_a);
    CHECK((GetClassLongW(child1, GCL_WNDPROC) & 0xFFFF0000) == 0xFFFF0000);
    CHECK(GetClassLongA(child1, GCL_HBRBACKGROUND) == COLOR_WINDOW + 1);
    /* The cursor belongs to the class, not the window: the value set through child1 is returned as
       the old one when child2 sets it back to 0. */
    CHECK(SetClassLongA(child1, GCL_HCURSOR, 0x777) == 0 && SetClassLongA(child2, GCL_HCURSOR, 0) == 0x777);
    SetLastError(0);
    CHECK(!UnregisterClassA("CoreA", instance) && GetLastError() == ERROR_CLASS_HAS_WINDOWS);

    /* A/W: the window's form follows its class. */
    wide = CreateWindowExA(0, "CoreW", "wide", WS_POPUP, 0, 0, 5, 5, NULL, NULL, instance, NULL);
    /* Created through the A call, yet a Unicode window, because CoreW was registered through the W
       call. */
    CHECK(wide != NULL && IsWindowUnicode(wide));
    CHECK(GetWindowTextW(wide, wtext, 16) == 4 && same_wide(wtext, "wide"));
    /* Must go before the enumerations: EnumThreadWindows below expects exactly three windows of
       this thread. */
    CHECK(DestroyWindow(wide));

    /* Search and text. */
    CHECK(FindWindowA("CoreA", "Child Two") == child2);
    CHECK(FindWindowA(NULL, "Grandchild") == grandchild);
    CHECK(FindWindowW(L"CoreA", L"Owned") == owned);
    /* FindWindowExA looks at direct children in their order, so the newer child2 is found first.
       child2 has no children, hence the NULL below. */
    CHECK(FindWindowExA(parent, NULL, "CoreA", NULL) == child2);
    CHECK(FindWindowExA(child2, NULL, "CoreA", NULL) == NULL);
    CHECK(FindWindowA("CoreA", NULL) == owned);
    CHECK(FindWindowA(NULL, "nothing like it") == NULL);
    CHECK(GetWindowTextA(parent, text, sizeof text) == 6 && lstrcmpA(text, "Parent") == 0);
    /* A size of 4 leaves room for three characters and the terminator: "Par". */
    CHECK(GetWindowTextA(parent, text, 4) == 3 && lstrcmpA(text, "Par") == 0);
    CHECK(GetWindowTextLengthA(child1) >= 9); /* never short of the text, as on Windows */
    CHECK(SetWindowTextA(child1, "Renamed"));
    CHECK(GetWindowTextW(child1, wtext, 16) == 7 && same_wide(wtext, "Renamed"));
    CHECK(SetWindowTextW(child1, L"Wide name"));
    CHECK(GetWindowTextA(child1, text, sizeof text) == 9 && lstrcmpA(text, "Wide name") == 0);
    CHECK(FindWindowA(NULL, "Wide name") == child1);

    /* Enumeration: direct children only; EnumWindows stops at FALSE; EnumThreadWindows does not. */
    enum_count = 0;
    enum_result = TRUE;
    CHECK(EnumChildWindows(parent, count_windows, 0));
    CHECK(enum_count == 2 && seen_in_enum(child1) && seen_in_enum(child2) && !seen_in_enum(grandchild));
    enum_count = 0;
    CHECK(EnumWindows(count_windows, 0));
    /* The four expected at least are parent, popup, owned and the desktop, which this enumeration
       includes. */
    CHECK(enum_count >= 4 && seen_in_enum(parent) && seen_in_enum(popup) && seen_in_enum(desktop));
    enum_count = 0;
    enum_result = FALSE;
    /* After the first callback answers FALSE the enumeration ends, yet the call still returns
       TRUE. */
    CHECK(EnumWindows(count_windows, 0) && enum_count == 1);
    enum_count = 0;
    CHECK(EnumThreadWindows(GetCurrentThreadId(), count_windows, 0) == FALSE);
    /* All three windows were visited although each callback answered FALSE; that answer shows up
       in the return value alone. */
    CHECK(enum_count == 3 && seen_in_enum(parent) && seen_in_enum(owned) && !seen_in_enum(desktop));
    enum_result = TRUE;
    enum_count = 0;
    CHECK(EnumThreadWindows(GetCurrentThreadId(), count_windows, 0) == TRUE && enum_count == 3);

    /* SetParent: to the top of the top-level list keeping WS_CHILD, back again, never under its own child. */
    CHECK(SetParent(child2, NULL) == parent);
    CHECK(GetTopWindow(NULL) == child2 && (GetWindowLongA(child2, GWL_STYLE) & WS_CHILD) != 0);
    CHECK(GetWindow(parent, GW_CHILD) == child1);
    /* The previous parent is NULL because child2 was top-level. It returns as the top child, which
       restores the order child2, child1. */
    CHECK(SetParent(child2, parent) == NULL && GetWindow(parent, GW_CHILD) == child2);
    /* Accepting this would make child1 and grandchild each other's ancestors, a loop without a way
       up to parent. */
    CHECK(SetParent(child1, grandchild) == NULL);
    CHECK(GetParent(child1) == parent);

    /* Destruction: the parent's WM_DESTROY before its children's, theirs (the grandchild's first of child1's
       line) before the parent's WM_NCDESTROY; each child's destruction sends WM_PARENTNOTIFY to the parent. */
    log_count = 0;
    CHECK(DestroyWindow(parent));
    {
        /* Positions in the log stand for the order of events, so each check below compares two of
           them. A message that never came has position -1. */
        int parent_destroy = find_logged(parent, WM_DESTROY, 0);
        int parent_nc = find_logged(parent, WM_NCDESTROY, 0);
        int child_destroy = find_logged(child1, WM_DESTROY, 0);
        int child_nc = find_logged(child1, WM_NCDESTROY, 0);
        int grand_nc = find_logged(grandchild, WM_NCDESTROY, 0);
        int notify = find_logged(parent, WM_PARENTNOTIFY, 0);
        CHECK(parent_destroy >= 0 && child_destroy > parent_destroy);
        /* The grandchild ends completely between child1's WM_DESTROY and its WM_NCDESTROY, and
           child1 ends before the parent does. */
        CHECK(grand_nc > child_destroy && child_nc > grand_nc && parent_nc > child_nc);
        /* Needs the second condition, because a missing entry (-1) would also be smaller than
           parent_nc. */
        CHECK(find_logged(child2, WM_NCDESTROY, 0) < parent_nc && find_logged(child2, WM_NCDESTROY, 0) >= 0);
        CHECK(notify >= 0 && LOWORD(log_entries[notify].w) == WM_DESTROY);
    }
    logging = 0;
    CHECK(!IsWindow(parent) && !IsWindow(child1) && !IsWindow(child2) && !IsWindow(grandchild));
    /* The owned windows outlive their owner here, so they are destroyed by hand below. CoreA could
       not be unregistered while they live. */
    CHECK(IsWindow(popup) && IsWindow(owned));
    SetLastError(0);
    CHECK(!DestroyWindow(parent) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    CHECK(DestroyWindow(popup) && DestroyWindow(owned));
    CHECK(UnregisterClassA("CoreA", instance));
    SetLastError(0);
    CHECK(!UnregisterClassA("CoreA", instance));
    {
        WNDCLASSEXA gone;
        CHECK(!GetClassInfoExA(instance, "CoreA", &gone));
    }
    /* A handle value is reused once its window is gone: handles stay even and small. */
    for (i = 0; i < 3; ++i) {
        /* Uses CoreW because CoreA is no longer registered. Each round destroys its window before
           the next, so its handle value is free again. */
        HWND again = CreateWindowExW(0, L"CoreW", L"again", WS_POPUP, 0, 0, 5, 5, NULL, NULL, instance, NULL);
        CHECK(again != NULL && (UINT_PTR)again <= 0x3FFE && ((UINT_PTR)again & 1) == 0);
        CHECK(DestroyWindow(again));
    }
    return check_finish("user32_windows");
}
