/*
 * user32 dialog boxes checked from inside the guest: a DIALOGEX resource with buttons, a check box, a radio group, a
 * group box, a label and an icon static whose title is an ordinal; WM_INITDIALOG before the dialog is shown, a radio
 * click that checks one button and posts BN_CLICKED, CheckDlgButton and BM_GETCHECK, EndDialog's result; a dialog
 * without procedure ended by its buttons and by WM_CLOSE; a modal dialog opened from another that ends only itself;
 * EndDialog inside WM_INITDIALOG; in-memory templates in both forms with their dialog units; templates that run past
 * their end; the item calls and IsDialogMessage. Every failed check is printed; the exit code is their number.
 */
#include "guest_check.h"

#define WM_STEP (WM_APP + 1)

static HINSTANCE instance;

/* ---- The full dialog with a procedure ---- */

static int init_seen, init_was_visible, init_param, step_was_visible, radio_clicks;
static HWND click_source;

static INT_PTR CALLBACK full_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    switch (msg) {
    case WM_INITDIALOG:
        init_seen = 1;
        init_was_visible = IsWindowVisible(dlg);
        init_param = (int)l;
        PostMessageA(dlg, WM_APP, 0, 0);
        return TRUE;
    case WM_APP:
        step_was_visible = IsWindowVisible(dlg);
        /* The release alone is a click. */
        SendMessageA(GetDlgItem(dlg, 203), WM_LBUTTONUP, 0, 0);
        PostMessageA(dlg, WM_STEP, 0, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(w) == 203 && HIWORD(w) == BN_CLICKED) {
            ++radio_clicks;
            click_source = (HWND)l;
        }
        return TRUE;
    case WM_STEP:
        CHECK(radio_clicks == 1);
        CHECK(click_source == GetDlgItem(dlg, 203));
        CHECK(SendDlgItemMessageA(dlg, 203, BM_GETCHECK, 0, 0) == BST_CHECKED);
        CHECK(SendDlgItemMessageA(dlg, 202, BM_GETCHECK, 0, 0) == BST_UNCHECKED);
        CHECK(SendDlgItemMessageA(dlg, 201, BM_GETCHECK, 0, 0) == BST_UNCHECKED);
        CHECK(CheckDlgButton(dlg, 201, BST_CHECKED));
        CHECK(SendDlgItemMessageA(dlg, 201, BM_GETCHECK, 0, 0) == BST_CHECKED);
        CHECK(EndDialog(dlg, 1234));
        return TRUE;
    }
    return FALSE;
}

static void check_full_dialog(void)
{
    CHECK(DialogBoxParamA(instance, MAKEINTRESOURCEA(100), NULL, full_proc, 77) == 1234);
    CHECK(init_seen && !init_was_visible && init_param == 77);
    CHECK(step_was_visible);
    CHECK(FindWindowA("#32770", "Dialog test") == NULL);
}

/* ---- Items, placement and IsDialogMessage on a modeless copy ---- */

static void check_items(void)
{
    HWND dlg = CreateDialogParamA(instance, MAKEINTRESOURCEA(100), NULL, NULL, 0);
    HWND label, icon, box;
    RECT dr, cr;
    char text[16];
    char klass[16];
    MSG m;
    CHECK(dlg != NULL);
    if (dlg == NULL)
        return;
    /* Modeless dialogs stay hidden until the app shows them. */
    CHECK(!IsWindowVisible(dlg));
    icon = GetDlgItem(dlg, 208);
    label = GetDlgItem(dlg, 205);
    box = GetDlgItem(dlg, 201);
    CHECK(icon != NULL && label != NULL && box != NULL);
    CHECK(GetDlgCtrlID(label) == 205);
    CHECK(GetClassNameA(icon, klass, sizeof klass) == 6 && lstrcmpiA(klass, "Static") == 0);
    CHECK(GetDlgItemTextA(dlg, 205, text, sizeof text) == 5 && lstrcmpA(text, "Label") == 0);
    CHECK(SetDlgItemTextA(dlg, 205, "Other"));
    CHECK(GetDlgItemTextA(dlg, 205, text, sizeof text) == 5 && lstrcmpA(text, "Other") == 0);
    SetLastError(0);
    CHECK(GetDlgItem(dlg, 999) == NULL && GetLastError() == 1421);
    CHECK(GetDlgItem(dlg, 0) == dlg);
    SetLastError(0);
    CHECK(GetDlgItem((HWND)0x3FFE, 1) == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    /* 12 points: 2 pixels a unit. The dialog lies at (20, 20), the check box at (20, 20) within it, 160 x 24. */
    GetWindowRect(dlg, &dr);
    GetWindowRect(box, &cr);
    CHECK(dr.left == 20 && dr.top == 20 && dr.right - dr.left == 400 && dr.bottom - dr.top == 240);
    CHECK(cr.left - dr.left == 20 && cr.top - dr.top == 20 && cr.right - cr.left == 160 && cr.bottom - cr.top == 24);
    /* Only messages for the dialog itself are taken. */
    m.hwnd = box;
    m.message = WM_NULL;
    m.wParam = m.lParam = 0;
    CHECK(!IsDialogMessageA(dlg, &m));
    m.hwnd = dlg;
    CHECK(IsDialogMessageA(dlg, &m));
    CHECK(IsDialogMessageW(dlg, &m));
    CHECK(DestroyWindow(dlg));
}

/* ---- No procedure: the buttons and WM_CLOSE end the loop ---- */

static int close_step;
static int close_with_wm_close;

static void CALLBACK close_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    HWND dlg = FindWindowA("#32770", "Dialog test");
    if (dlg == NULL)
        return;
    ++close_step;
    if (close_step == 1) {
        /* Id 12 is no end. */
        SendMessageA(GetDlgItem(dlg, 12), WM_LBUTTONUP, 0, 0);
    } else if (close_with_wm_close) {
        SendMessageA(dlg, WM_CLOSE, 0, 0);
    } else {
        SendMessageA(GetDlgItem(dlg, IDOK), WM_LBUTTONUP, 0, 0);
    }
}

static void check_without_procedure(void)
{
    static const struct {
        int with_close;
        INT_PTR result;
    } cases[] = {{0, IDOK}, {1, IDCANCEL}};
    int i;
    for (i = 0; i < 2; ++i) {
        UINT_PTR timer;
        close_step = 0;
        close_with_wm_close = cases[i].with_close;
        timer = SetTimer(NULL, 0, 20, close_timer);
        CHECK(timer != 0);
        CHECK(DialogBoxParamA(instance, MAKEINTRESOURCEA(100), NULL, NULL, 0) == cases[i].result);
        CHECK(close_step >= 2);
        KillTimer(NULL, timer);
    }
}

/* ---- A modal dialog opened from another ends only itself ---- */

static HWND outer_dialog;
static int inner_alive_after_outer_end, outer_alive_after_inner, inner_result;

static INT_PTR CALLBACK inner_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_INITDIALOG) {
        PostMessageA(dlg, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg == WM_APP) {
        /* Marks the outer dialog only: this loop goes on. */
        EndDialog(outer_dialog, 11);
        PostMessageA(dlg, WM_STEP, 0, 0);
        return TRUE;
    }
    if (msg == WM_STEP) {
        inner_alive_after_outer_end = IsWindow(dlg) && IsWindowVisible(dlg);
        EndDialog(dlg, 22);
        return TRUE;
    }
    return FALSE;
}

static INT_PTR CALLBACK outer_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_INITDIALOG) {
        outer_dialog = dlg;
        PostMessageA(dlg, WM_APP, 0, 0);
        return TRUE;
    }
    if (msg == WM_APP) {
        inner_result = (int)DialogBoxParamA(instance, MAKEINTRESOURCEA(101), dlg, inner_proc, 0);
        outer_alive_after_inner = IsWindow(dlg);
        return TRUE;
    }
    return FALSE;
}

static INT_PTR CALLBACK end_in_init_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_INITDIALOG) {
        EndDialog(dlg, 9);
        return TRUE;
    }
    return FALSE;
}

static void check_nested(void)
{
    CHECK(DialogBoxParamA(instance, MAKEINTRESOURCEA(100), NULL, outer_proc, 0) == 11);
    CHECK(inner_result == 22);
    CHECK(inner_alive_after_outer_end);
    CHECK(outer_alive_after_inner);
    CHECK(DialogBoxParamA(instance, MAKEINTRESOURCEA(101), NULL, end_in_init_proc, 0) == 9);
}

/* ---- In-memory templates ---- */

static WORD *put_text(WORD *p, const char *text)
{
    while (*text != '\0')
        *p++ = (WORD)*text++;
    *p++ = 0;
    return p;
}

static WORD *align4(WORD *p)
{
    return (WORD *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
}

/* Two buttons, ids 301 and 302 at x = 10 units, in the plain or the extended form, with or without DS_SETFONT; the
 * template's size in bytes to *size. */
static void *build_template(WORD *p, int extended, int with_font, DWORD *size)
{
    DWORD style = WS_POPUP | (with_font ? DS_SETFONT : 0);
    int i;
    void *start = p;
    if (extended) {
        *p++ = 1;
        *p++ = 0xFFFF;
        *p++ = 0; *p++ = 0; /* help id */
        *p++ = 0; *p++ = 0; /* extended style */
    }
    *p++ = LOWORD(style);
    *p++ = HIWORD(style);
    if (!extended) {
        *p++ = 0; *p++ = 0;
    }
    *p++ = 2;                                  /* items */
    *p++ = 0; *p++ = 0; *p++ = 100; *p++ = 60; /* x, y, cx, cy */
    *p++ = 0;                                  /* no menu */
    *p++ = 0;                                  /* dialog class */
    p = put_text(p, "Memory");
    if (with_font) {
        *p++ = 12;
        if (extended) {
            *p++ = 400;
            *p++ = 0;
        }
        p = put_text(p, "Any");
    }
    for (i = 0; i < 2; ++i) {
        DWORD item_style = WS_VISIBLE | BS_PUSHBUTTON;
        p = align4(p);
        if (extended) {
            *p++ = 0; *p++ = 0;
            *p++ = 0; *p++ = 0;
        }
        *p++ = LOWORD(item_style);
        *p++ = HIWORD(item_style);
        if (!extended) {
            *p++ = 0; *p++ = 0;
        }
        *p++ = 10; *p++ = (WORD)(10 + 20 * i); *p++ = 40; *p++ = 14;
        *p++ = (WORD)(301 + i);
        if (extended)
            *p++ = 0;
        *p++ = 0xFFFF;
        *p++ = 0x0080;
        p = put_text(p, "B");
        *p++ = 0;
    }
    *size = (DWORD)((BYTE *)p - (BYTE *)start);
    return start;
}

static void check_memory_templates(void)
{
    static const struct {
        int extended, with_font, x;
    } cases[] = {{0, 1, 20}, {1, 1, 20}, {0, 0, 15}, {1, 0, 15}};
    static DWORD buffer[128];
    int i;
    for (i = 0; i < 4; ++i) {
        DWORD size;
        HWND dlg = CreateDialogIndirectParamW(
            instance, (LPCDLGTEMPLATEW)build_template((WORD *)buffer, cases[i].extended, cases[i].with_font, &size),
            NULL, NULL, 0);
        RECT dr, br;
        CHECK(dlg != NULL);
        if (dlg == NULL)
            continue;
        CHECK(GetDlgItem(dlg, 301) != NULL && GetDlgItem(dlg, 302) != NULL);
        GetWindowRect(dlg, &dr);
        GetWindowRect(GetDlgItem(dlg, 301), &br);
        if (br.left - dr.left != cases[i].x) {
            print("case ");
            print_number((DWORD)i);
            print(": item at x = ");
            print_number((DWORD)(br.left - dr.left));
            print("\r\n");
        }
        CHECK(br.left - dr.left == cases[i].x);
        DestroyWindow(dlg);
    }
}

/* Templates cut short at the end of readable memory fail with ERROR_INVALID_DATA: once inside the last item's
 * creation-data word, once inside the font's typeface name. */
static void check_truncated_templates(void)
{
    static const DWORD cuts[] = {4, 60};
    static DWORD whole[128];
    SYSTEM_INFO info;
    BYTE *pages;
    DWORD size;
    int i;
    GetSystemInfo(&info);
    pages = (BYTE *)VirtualAlloc(NULL, 2 * info.dwPageSize, MEM_RESERVE, PAGE_READWRITE);
    CHECK(pages != NULL);
    if (pages == NULL || VirtualAlloc(pages, info.dwPageSize, MEM_COMMIT, PAGE_READWRITE) == NULL)
        return;
    build_template((WORD *)whole, 0, 1, &size);
    CHECK(size == 104);
    for (i = 0; i < 2; ++i) {
        /* The first size - cut bytes, ending at the last committed byte. */
        BYTE *copy = pages + info.dwPageSize - (size - cuts[i]);
        DWORD k;
        for (k = 0; k < size - cuts[i]; ++k)
            copy[k] = ((const BYTE *)whole)[k];
        SetLastError(0);
        CHECK(CreateDialogIndirectParamW(instance, (LPCDLGTEMPLATEW)copy, NULL, NULL, 0) == NULL);
        CHECK(GetLastError() == ERROR_INVALID_DATA);
        SetLastError(0);
        CHECK(DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)copy, NULL, NULL, 0) == -1);
        CHECK(GetLastError() == ERROR_INVALID_DATA);
    }
    CHECK(FindWindowA("#32770", "Memory") == NULL);
    VirtualFree(pages, 0, MEM_RELEASE);
}

int main(void)
{
    check_start();
    instance = GetModuleHandleA(NULL);
    check_full_dialog();
    check_items();
    check_without_procedure();
    check_nested();
    check_memory_templates();
    check_truncated_templates();
    SetLastError(0);
    CHECK(!EndDialog((HWND)0x3FFE, 1) && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
    return check_finish("user32_dialog");
}
