/*
 * user32's placement, show state and coordinates checked from inside the guest: a parent with two children logs what
 * its procedures receive, and each step (create, show, move, size, a WINDOWPOS changed by WM_WINDOWPOSCHANGING, the
 * desktop-sized rule, hide, refused show command, show without WM_SHOWWINDOW, owned popups, the deferred form, destroy)
 * is compared with its expected message sequence, the messages posted by the step included. The WINDOWPOS that
 * travels with the posted WM_WINDOWPOSCHANGED is read when it is dispatched, after SetWindowPos returned. Then a table
 * of coordinate conversions, WindowFromPoint and invalid handles. Every failed check is printed to standard output;
 * the exit code is their number.
 */
#include "user32_check.h"

#define LOG_SIZE 64

struct logged {
    int who; /* 1 parent, 2 first child, 3 second child, 4 popup, 0 another window */
    UINT msg;
    WPARAM w;
    LPARAM l;
};
static struct logged log_entries[LOG_SIZE];
static int log_count;
static HWND parent, child1, child2, popup;
static int widen; /* WM_WINDOWPOSCHANGING sets cx to this when non-zero */

static int who_is(HWND hwnd)
{
    return hwnd == parent ? 1 : hwnd == child1 ? 2 : hwnd == child2 ? 3 : hwnd == popup ? 4 : 0;
}

/* During WM_CREATE the handle is not known yet: the window's name tells who it is. */
static int who_is_created(const CREATESTRUCTA *cs)
{
    const char *name = cs->lpszName;
    return name[0] == 'p' ? (name[1] == 'a' ? 1 : 4) : name[0] == 'c' ? name[1] - '0' + 1 : 0;
}

/* The messages whose order this program checks. */
static int watched(UINT msg)
{
    switch (msg) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_NCDESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_PAINT:
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

static void log_message(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (watched(msg) && log_count < LOG_SIZE) {
        log_entries[log_count].who = msg == WM_CREATE ? who_is_created((const CREATESTRUCTA *)l) : who_is(hwnd);
        log_entries[log_count].msg = msg;
        log_entries[log_count].w = w;
        log_entries[log_count].l = msg == WM_CREATE ? 0 : l;
        ++log_count;
    }
}

static LRESULT CALLBACK logging_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_WINDOWPOSCHANGING && widen != 0)
        ((WINDOWPOS *)l)->cx = widen;
    if (msg == WM_WINDOWPOSCHANGED) {
        /* Logged as its contents: x, y in w, cx, cy in l. */
        const WINDOWPOS *pos = (const WINDOWPOS *)l;
        log_message(hwnd, msg, MAKELONG(pos->x, pos->y), MAKELONG(pos->cx, pos->cy));
        CHECK(pos->hwnd == hwnd);
        return 0;
    }
    if (msg == WM_ERASEBKGND || msg == WM_PAINT || msg == WM_WINDOWPOSCHANGING)
        log_message(hwnd, msg, 0, 0);
    else if (msg == WM_ACTIVATE)
        log_message(hwnd, msg, LOWORD(w), 0);
    else
        log_message(hwnd, msg, w, msg == WM_DESTROY || msg == WM_NCDESTROY ? 0 : l);
    return DefWindowProcA(hwnd, msg, w, l);
}

struct expected {
    int who;
    UINT msg;
    WPARAM w;
    LPARAM l;
};

static void print_log(void)
{
    int i;
    for (i = 0; i < log_count; ++i) {
        print("  got ");
        print_number((DWORD)log_entries[i].who);
        print(" ");
        print_number(log_entries[i].msg);
        print(" ");
        print_number(log_entries[i].w);
        print(" ");
        print_number((DWORD)log_entries[i].l);
        print("\r\n");
    }
}

/* The log equals the expected sequence; the log is cleared. */
static void expect_sequence(const char *step, const struct expected *list, int count)
{
    int i, ok = log_count == count;
    for (i = 0; ok && i < count; ++i)
        ok = log_entries[i].who == list[i].who && log_entries[i].msg == list[i].msg && log_entries[i].w == list[i].w &&
             log_entries[i].l == list[i].l;
    if (!ok) {
        print("sequence of step \"");
        print(step);
        print("\" differs (messages as decimal numbers):\r\n");
        print_log();
    }
    check(ok, step, __LINE__);
    log_count = 0;
}

#define EXPECT(step, ...)                                                                                              \
    do {                                                                                                               \
        static const struct expected list_[] = {__VA_ARGS__};                                                          \
        expect_sequence(step, list_, sizeof list_ / sizeof list_[0]);                                                  \
    } while (0)

static void check_rect(HWND hwnd, int left, int top, int right, int bottom, int line)
{
    RECT r;
    check(GetWindowRect(hwnd, &r) && r.left == left && r.top == top && r.right == right && r.bottom == bottom,
          "window rectangle", line);
}

int main(void)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    RECT r;
    POINT p;
    WINDOWPLACEMENT placement;
    HWND disabled;
    HDWP defer;
    int i;
    check_start();

    CHECK(register_class("PosWindow", logging_proc, NULL, NULL) != 0);

    /* Creation: a hidden parent at 100, 50 and two visible children. */
    parent = CreateWindowExA(0, "PosWindow", "parent", WS_OVERLAPPED, 100, 50, 300, 200, NULL, NULL, instance, NULL);
    child1 =
        CreateWindowExA(0, "PosWindow", "c1", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, parent, NULL, instance, NULL);
    child2 =
        CreateWindowExA(0, "PosWindow", "c2", WS_CHILD | WS_VISIBLE, 150, 20, 80, 60, parent, NULL, instance, NULL);
    CHECK(parent != NULL && child1 != NULL && child2 != NULL);
    pump();
    EXPECT("create", {1, WM_CREATE, 0, 0}, {2, WM_CREATE, 0, 0}, {3, WM_CREATE, 0, 0});

    /* Show: WM_SHOWWINDOW(1) and the activation are sent; WM_SIZE and WM_MOVE are posted; then the parent is painted
     * before its children, the bottom-most child first, each erasing first. ShowWindow gives the old visibility. */
    CHECK(ShowWindow(parent, SW_SHOW) == FALSE);
    EXPECT("show (sent)", {1, WM_SHOWWINDOW, 1, 0}, {1, WM_ACTIVATE, WA_ACTIVE, 0});
    pump();
    EXPECT("show (posted, painted)", {1, WM_SIZE, 0, MAKELONG(300, 200)}, {1, WM_MOVE, 0, MAKELONG(100, 50)},
           {1, WM_PAINT, 0, 0}, {1, WM_ERASEBKGND, 0, 0}, {2, WM_PAINT, 0, 0}, {2, WM_ERASEBKGND, 0, 0},
           {3, WM_PAINT, 0, 0}, {3, WM_ERASEBKGND, 0, 0});
    CHECK(ShowWindow(parent, SW_SHOW) == TRUE);
    pump();
    log_count = 0;

    /* Move: WM_WINDOWPOSCHANGING and WM_MOVE are sent, WM_WINDOWPOSCHANGED is posted; nothing is repainted. */
    CHECK(SetWindowPos(parent, NULL, 120, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT("move (sent)", {1, WM_WINDOWPOSCHANGING, 0, 0}, {1, WM_MOVE, 0, MAKELONG(120, 60)});
    pump();
    EXPECT("move (posted)", {1, WM_WINDOWPOSCHANGED, MAKELONG(120, 60), MAKELONG(300, 200)});
    check_rect(parent, 120, 60, 420, 260, __LINE__);
    check_rect(child1, 130, 70, 230, 120, __LINE__);

    /* Size, with the procedure changing the width in the WINDOWPOS. */
    widen = 250;
    CHECK(MoveWindow(parent, 120, 60, 400, 220, FALSE));
    widen = 0;
    pump();
    EXPECT("size", {1, WM_WINDOWPOSCHANGING, 0, 0}, {1, WM_SIZE, 0, MAKELONG(250, 220)},
           {1, WM_WINDOWPOSCHANGED, MAKELONG(120, 60), MAKELONG(250, 220)});
    check_rect(parent, 120, 60, 370, 280, __LINE__);

    /* A desktop-sized window goes to 0, 0; no move, no size: only the two WINDOWPOS messages. */
    CHECK(SetWindowPos(parent, NULL, 10, 20, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                       SWP_NOZORDER));
    check_rect(parent, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), __LINE__);
    CHECK(SetWindowPos(parent, NULL, 100, 50, 300, 200, SWP_NOZORDER));
    pump();
    log_count = 0;
    CHECK(SetWindowPos(parent, NULL, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER));
    pump();
    EXPECT("no move, no size", {1, WM_WINDOWPOSCHANGING, 0, 0},
           {1, WM_WINDOWPOSCHANGED, MAKELONG(100, 50), MAKELONG(300, 200)});

    /* Coordinates: the parent at 100, 50 and the first child at 10, 10 in it. */
    p.x = 0;
    p.y = 0;
    CHECK(ClientToScreen(child1, &p) && p.x == 110 && p.y == 60);
    CHECK(ScreenToClient(parent, &p) && p.x == 10 && p.y == 10);
    CHECK(GetClientRect(child2, &r) && r.left == 0 && r.top == 0 && r.right == 80 && r.bottom == 60);
    placement.length = sizeof placement;
    CHECK(GetWindowPlacement(child2, &placement) && placement.showCmd == SW_SHOWNORMAL &&
          placement.rcNormalPosition.left == 150 && placement.rcNormalPosition.top == 20 &&
          placement.rcNormalPosition.right == 230 && placement.rcNormalPosition.bottom == 80);
    placement.length = 12;
    SetLastError(0);
    CHECK(!GetWindowPlacement(child2, &placement) && GetLastError() == ERROR_INVALID_PARAMETER);
    disabled = CreateWindowExA(0, "PosWindow", "off", WS_CHILD | WS_VISIBLE | WS_DISABLED, 200, 150, 40, 30, parent,
                               NULL, instance, NULL);
    {
        static const struct {
            int x, y;
            int target; /* 1 parent, 2 child1, 3 child2, 5 desktop */
        } points[] = {
            {110, 60, 2},  /* the first child's top-left corner */
            {209, 109, 2}, /* its last pixel */
            {210, 60, 1},  /* right of it: the parent */
            {250, 70, 3},  /* the second child */
            {310, 190, 1}, /* over the disabled child: the parent */
            {100, 50, 1},  /* the parent's corner */
            {400, 250, 5}, /* right of the parent: the desktop */
            {99, 50, 5},
        };
        for (i = 0; i < (int)(sizeof points / sizeof points[0]); ++i) {
            POINT at;
            HWND found, want;
            at.x = points[i].x;
            at.y = points[i].y;
            found = WindowFromPoint(at);
            want = points[i].target == 1 ? parent
                 : points[i].target == 2 ? child1
                 : points[i].target == 3 ? child2
                                         : GetDesktopWindow();
            check(found == want, "WindowFromPoint table", __LINE__);
            if (found != want) {
                print("  row ");
                print_number((DWORD)i);
                print("\r\n");
            }
        }
    }
    DestroyWindow(disabled);
    pump();
    log_count = 0;
    {
        /* Invalid handles and pointers. */
        SetLastError(0);
        CHECK(!GetWindowRect((HWND)0x3FF0, &r) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(!GetClientRect(parent, NULL) && GetLastError() == ERROR_INVALID_PARAMETER);
        SetLastError(0);
        CHECK(!ClientToScreen(NULL, &p) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(!ShowWindow(NULL, SW_SHOW) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(0);
        CHECK(!SetWindowPos((HWND)0x3FF0, NULL, 0, 0, 1, 1, SWP_NOZORDER) &&
              GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    }

    /* An unknown show command changes nothing; SW_HIDE sends WM_SHOWWINDOW(0); SW_SHOWNORMAL sends none (and the
     * window is still the active one). */
    CHECK(ShowWindow(parent, 12) == 0);
    CHECK(IsWindowVisible(parent));
    CHECK(ShowWindow(parent, SW_HIDE) == TRUE);
    EXPECT("hide", {1, WM_SHOWWINDOW, 0, 0});
    CHECK(!IsWindowVisible(parent));
    CHECK(ShowWindow(parent, SW_SHOWNORMAL) == FALSE);
    pump();
    EXPECT("show normal", {1, WM_SIZE, 0, MAKELONG(300, 200)},
           {1, WM_MOVE, 0, MAKELONG(100, 50)}, {1, WM_PAINT, 0, 0}, {1, WM_ERASEBKGND, 0, 0}, {2, WM_PAINT, 0, 0},
           {2, WM_ERASEBKGND, 0, 0}, {3, WM_PAINT, 0, 0}, {3, WM_ERASEBKGND, 0, 0});

    /* Owned popups are hidden and shown; their owner stays as it is. */
    popup = CreateWindowExA(0, "PosWindow", "popup", WS_POPUP | WS_VISIBLE, 500, 400, 50, 50, parent, NULL, instance,
                            NULL);
    CHECK(popup != NULL && GetWindow(popup, GW_OWNER) == parent);
    pump();
    log_count = 0;
    CHECK(ShowOwnedPopups(parent, FALSE));
    CHECK(!IsWindowVisible(popup) && IsWindowVisible(parent));
    CHECK(ShowOwnedPopups(parent, TRUE));
    CHECK(IsWindowVisible(popup) && IsWindowVisible(parent));
    pump();
    EXPECT("owned popups", {4, WM_SHOWWINDOW, 0, 0}, {4, WM_SHOWWINDOW, 1, 0}, {4, WM_SIZE, 0, MAKELONG(50, 50)},
           {4, WM_MOVE, 0, MAKELONG(500, 400)}, {4, WM_PAINT, 0, 0}, {4, WM_ERASEBKGND, 0, 0});
    DestroyWindow(popup);
    popup = NULL;
    pump();
    log_count = 0;

    /* The deferred form: a block of one entry grows to take the second. */
    defer = BeginDeferWindowPos(1);
    CHECK(defer != NULL);
    defer = DeferWindowPos(defer, child1, NULL, 5, 5, 20, 20, SWP_NOZORDER);
    CHECK(defer != NULL);
    defer = DeferWindowPos(defer, child2, NULL, 50, 5, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
    CHECK(defer != NULL);
    CHECK(EndDeferWindowPos(defer));
    pump();
    EXPECT("deferred", {2, WM_WINDOWPOSCHANGING, 0, 0}, {2, WM_SIZE, 0, MAKELONG(20, 20)},
           {2, WM_MOVE, 0, MAKELONG(5, 5)}, {3, WM_WINDOWPOSCHANGING, 0, 0}, {3, WM_MOVE, 0, MAKELONG(50, 5)},
           {2, WM_WINDOWPOSCHANGED, MAKELONG(5, 5), MAKELONG(20, 20)},
           {3, WM_WINDOWPOSCHANGED, MAKELONG(50, 5), MAKELONG(80, 60)});
    check_rect(child2, 150, 55, 230, 115, __LINE__);

    /* Destroy: the parent's WM_DESTROY, then its children (top first), then its WM_NCDESTROY. */
    CHECK(DestroyWindow(parent));
    EXPECT("destroy", {1, WM_DESTROY, 0, 0}, {3, WM_DESTROY, 0, 0}, {3, WM_NCDESTROY, 0, 0}, {2, WM_DESTROY, 0, 0},
           {2, WM_NCDESTROY, 0, 0}, {1, WM_NCDESTROY, 0, 0});
    pump();
    return check_finish("user32_pos");
}
