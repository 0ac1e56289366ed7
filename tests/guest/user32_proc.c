/*
 * Window procedures called across character sets, checked from inside the guest: a procedure set with SetWindowLongA
 * and called through CallWindowProcW on the handle GetWindowLongW gives (and the reverse) receives WM_SETTEXT,
 * WM_GETTEXT, WM_GETTEXTLENGTH and the CREATESTRUCT names of WM_CREATE in its own characters, returns its text into
 * the caller's buffer in the caller's, and gets every other message unchanged; a window of a UTF-16 class made by
 * CreateWindowExA sees UTF-16 creation names. Then DefWindowProcA/W's answers: window text, WM_GETTEXT cut to the
 * buffer (capacity 0 writes nothing), WM_GETTEXTLENGTH, WM_SHOWWINDOW, WM_NCCREATE and WM_CLOSE. Every failed check
 * is printed to standard output; the exit code is their number.
 */
#include "guest_check.h"

/* What the probes saw of their last call. */
static UINT seen_msg;
static WPARAM seen_w;
static LPARAM seen_l;
static char seen_text[64];
static WCHAR seen_wide[64];
static CREATESTRUCTW seen_create;
static int wide_creates;

static void keep_ansi(const char *text)
{
    int i = 0;
    while (text[i] != '\0' && i < 63) {
        seen_text[i] = text[i];
        ++i;
    }
    seen_text[i] = '\0';
}

static void keep_wide(const WCHAR *text)
{
    int i = 0;
    while (text[i] != 0 && i < 63) {
        seen_wide[i] = text[i];
        ++i;
    }
    seen_wide[i] = 0;
}

/* An ANSI procedure: keeps what it gets; WM_GETTEXT answers "ansi text" cut to the buffer. */
static LRESULT CALLBACK ansi_probe(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    static const char text[] = "ansi text";
    seen_msg = msg;
    seen_w = w;
    seen_l = l;
    if (msg == WM_SETTEXT && l != 0) {
        keep_ansi((const char *)l);
        return 77;
    }
    if (msg == WM_GETTEXT) {
        WPARAM n = 0;
        while (n + 1 < w && text[n] != '\0') {
            ((char *)l)[n] = text[n];
            ++n;
        }
        if (w > 0)
            ((char *)l)[n] = '\0';
        return (LRESULT)n;
    }
    if (msg == WM_GETTEXTLENGTH)
        return 9;
    return 55;
}

/* A UTF-16 procedure, the same for the other character set. */
static LRESULT CALLBACK wide_probe(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    static const WCHAR text[] = L"wide text";
    seen_msg = msg;
    seen_w = w;
    seen_l = l;
    if (msg == WM_SETTEXT && l != 0) {
        keep_wide((const WCHAR *)l);
        return 77;
    }
    if (msg == WM_CREATE || msg == WM_NCCREATE) {
        seen_create = *(const CREATESTRUCTW *)l;
        if (seen_create.lpszName != NULL)
            keep_wide(seen_create.lpszName);
        return msg == WM_NCCREATE ? TRUE : 0;
    }
    if (msg == WM_GETTEXT) {
        WPARAM n = 0;
        while (n + 1 < w && text[n] != 0) {
            ((WCHAR *)l)[n] = text[n];
            ++n;
        }
        if (w > 0)
            ((WCHAR *)l)[n] = 0;
        return (LRESULT)n;
    }
    if (msg == WM_GETTEXTLENGTH)
        return 9;
    return 55;
}

/* The window procedure of the UTF-16 class: notes the creation names, the rest to DefWindowProcW. */
static LRESULT CALLBACK wide_class_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_CREATE) {
        const CREATESTRUCTW *cs = (const CREATESTRUCTW *)l;
        if (cs->lpszName != NULL && same_wide(cs->lpszName, "made by A") && HIWORD((DWORD)(UINT_PTR)cs->lpszClass) != 0 &&
            same_wide(cs->lpszClass, "ProcWide"))
            ++wide_creates;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

static LRESULT CALLBACK ansi_class_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

static HWND make_windows(HWND *wide)
{
    WNDCLASSA a = {0};
    WNDCLASSW w = {0};
    HWND ansi;
    a.lpfnWndProc = ansi_class_proc;
    a.hInstance = GetModuleHandleA(NULL);
    a.lpszClassName = "ProcAnsi";
    w.lpfnWndProc = wide_class_proc;
    w.hInstance = a.hInstance;
    w.lpszClassName = L"ProcWide";
    CHECK(RegisterClassA(&a) != 0 && RegisterClassW(&w) != 0);
    ansi = CreateWindowExA(0, "ProcAnsi", "ansi window", WS_POPUP, 0, 0, 50, 50, NULL, NULL, a.hInstance, NULL);
    *wide = CreateWindowExA(0, "ProcWide", "made by A", WS_POPUP, 0, 0, 50, 50, NULL, NULL, a.hInstance, NULL);
    CHECK(ansi != NULL && *wide != NULL);
    CHECK(wide_creates == 1);
    return ansi;
}

/* An ANSI procedure called by UTF-16 callers. */
static void ansi_procedure_from_w(HWND hwnd)
{
    WNDPROC handle;
    WCHAR buffer[16];
    int i;

    SetWindowLongA(hwnd, GWL_WNDPROC, (LONG)(UINT_PTR)ansi_probe);
    handle = (WNDPROC)(UINT_PTR)GetWindowLongW(hwnd, GWL_WNDPROC);
    CHECK(((DWORD)(UINT_PTR)handle & 0xFFFF0000) == 0xFFFF0000);

    CHECK(CallWindowProcW(handle, hwnd, WM_SETTEXT, 0, (LPARAM)L"to ansi") == 77);
    CHECK(seen_msg == WM_SETTEXT && same(seen_text, "to ansi", 8) && seen_l != (LPARAM)L"to ansi");

    for (i = 0; i < 16; ++i)
        buffer[i] = 0x7777;
    CHECK(CallWindowProcW(handle, hwnd, WM_GETTEXT, 16, (LPARAM)buffer) == 9);
    CHECK(same_wide(buffer, "ansi text") && seen_w == 16 && seen_l != (LPARAM)buffer);
    for (i = 0; i < 16; ++i)
        buffer[i] = 0x7777;
    CHECK(CallWindowProcW(handle, hwnd, WM_GETTEXT, 4, (LPARAM)buffer) == 3);
    CHECK(same_wide(buffer, "ans") && buffer[4] == 0x7777);
    CHECK(CallWindowProcW(handle, hwnd, WM_GETTEXTLENGTH, 0, 0) >= 9);

    /* Everything else arrives unchanged. */
    CHECK(CallWindowProcW(handle, hwnd, WM_KEYDOWN, 0x41, 0x1E0001) == 55);
    CHECK(seen_msg == WM_KEYDOWN && seen_w == 0x41 && seen_l == 0x1E0001);
    CHECK(CallWindowProcW(handle, hwnd, WM_USER + 5, 1, (LPARAM)buffer) == 55 && seen_l == (LPARAM)buffer);

    /* Called with its own character set: nothing is converted. */
    CHECK(CallWindowProcA(ansi_probe, hwnd, WM_SETTEXT, 0, (LPARAM) "same") == 77 && seen_l == (LPARAM) "same");
    CHECK(CallWindowProcA((WNDPROC)(UINT_PTR)GetWindowLongA(hwnd, GWL_WNDPROC), hwnd, WM_SETTEXT, 0,
                          (LPARAM) "same") == 77 &&
          seen_l == (LPARAM) "same");
}

/* A UTF-16 procedure called by ANSI callers. */
static void wide_procedure_from_a(HWND hwnd)
{
    WNDPROC handle;
    char buffer[16];
    CREATESTRUCTA cs = {0};
    int i;

    SetWindowLongW(hwnd, GWL_WNDPROC, (LONG)(UINT_PTR)wide_probe);
    handle = (WNDPROC)(UINT_PTR)GetWindowLongA(hwnd, GWL_WNDPROC);
    CHECK(((DWORD)(UINT_PTR)handle & 0xFFFF0000) == 0xFFFF0000);

    CHECK(CallWindowProcA(handle, hwnd, WM_SETTEXT, 0, (LPARAM) "to wide") == 77);
    CHECK(same_wide(seen_wide, "to wide"));
    for (i = 0; i < 16; ++i)
        buffer[i] = 'x';
    CHECK(CallWindowProcA(handle, hwnd, WM_GETTEXT, 16, (LPARAM)buffer) == 9 && same(buffer, "wide text", 10));
    CHECK(CallWindowProcA(handle, hwnd, WM_GETTEXT, 0, (LPARAM)buffer) == 0 && buffer[0] == 'w');
    CHECK(CallWindowProcA(handle, hwnd, WM_GETTEXTLENGTH, 0, 0) >= 9);

    cs.lpCreateParams = (LPVOID)0x1234;
    cs.x = 3;
    cs.cy = 40;
    cs.style = WS_POPUP;
    cs.lpszName = "made by A";
    cs.lpszClass = (LPCSTR)(UINT_PTR)0xC0DE;
    CHECK(CallWindowProcA(handle, hwnd, WM_CREATE, 0, (LPARAM)&cs) == 0);
    CHECK(seen_l != (LPARAM)&cs && same_wide(seen_wide, "made by A"));
    CHECK(seen_create.lpCreateParams == (LPVOID)0x1234 && seen_create.x == 3 && seen_create.cy == 40 &&
          (DWORD)seen_create.style == WS_POPUP && seen_create.lpszClass == (LPCWSTR)(UINT_PTR)0xC0DE);
    cs.lpszName = NULL;
    CHECK(CallWindowProcA(handle, hwnd, WM_NCCREATE, 0, (LPARAM)&cs) == TRUE && seen_create.lpszName == NULL);
}

static void default_procedure(HWND hwnd)
{
    WCHAR wide[8];
    char ansi[8];
    int i;

    CHECK(DefWindowProcW(hwnd, WM_SETTEXT, 0, (LPARAM)L"abcde") == TRUE);
    for (i = 0; i < 8; ++i)
        wide[i] = 0x7777;
    CHECK(DefWindowProcW(hwnd, WM_GETTEXT, 4, (LPARAM)wide) == 3 && same_wide(wide, "abc") && wide[4] == 0x7777);
    CHECK(DefWindowProcA(hwnd, WM_SETTEXT, 0, (LPARAM) "abc") == TRUE);
    CHECK(DefWindowProcW(hwnd, WM_GETTEXTLENGTH, 0, 0) == 4);
    CHECK(DefWindowProcA(hwnd, WM_GETTEXT, 8, (LPARAM)ansi) == 3 && same(ansi, "abc", 4));
    for (i = 0; i < 8; ++i)
        ansi[i] = 'x';
    CHECK(DefWindowProcA(hwnd, WM_GETTEXT, 3, (LPARAM)ansi) == 2 && same(ansi, "ab", 3) && ansi[3] == 'x');
    CHECK(DefWindowProcA(hwnd, WM_GETTEXT, 0, (LPARAM)ansi) == 0 && ansi[0] == 'a');

    CHECK(DefWindowProcW(hwnd, WM_SHOWWINDOW, TRUE, 0) == 0 && (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE));
    CHECK(DefWindowProcW(hwnd, WM_SHOWWINDOW, FALSE, 0) == 0 && !(GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE));
    CHECK(DefWindowProcA(hwnd, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING) == 0 &&
          !(GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE));

    CHECK(DefWindowProcW(hwnd, WM_NCCREATE, 0, 0) == TRUE);
    CHECK(DefWindowProcW(hwnd, WM_ERASEBKGND, 0, 0) == 0); /* the class has no background brush */
    CHECK(DefWindowProcA(hwnd, WM_NULL, 0, 0) == 0 && DefWindowProcA(hwnd, 0x3FF, 0, 0) == 0);
    CHECK(DefWindowProcA((HWND)0x3FFE, WM_GETTEXT, 8, (LPARAM)ansi) == 0);

    CHECK(IsWindow(hwnd));
    CHECK(DefWindowProcA(hwnd, WM_CLOSE, 0, 0) == 0 && !IsWindow(hwnd));
}

int main(void)
{
    HWND wide, ansi;
    check_start();
    ansi = make_windows(&wide);
    ansi_procedure_from_w(ansi);
    wide_procedure_from_a(wide);
    default_procedure(ansi);
    return check_finish("user32_proc");
}
