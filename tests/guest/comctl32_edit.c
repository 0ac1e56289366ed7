/*
 * comctl32's edit and combo box controls checked from inside the guest (the program does not import comctl32; the
 * classes exist because user32 loads it). Edit: the fixed answers of the EM_ messages, text and style left unchanged
 * by EM_REPLACESEL, EM_SETREADONLY and typed keys, the face or window background by ES_READONLY, the sunken frame
 * and the text centred in the paint rectangle, read back from the display. Combo box: CB_ADDSTRING's answer, the
 * count in slot 0, CB_RESETCONTENT, an unreadable string refused, slots overwritten by the app never followed, and
 * strings from ANSI and UTF-16 windows (the log shows each stored string; under a Japanese user language the ANSI
 * code page is 932). Every failed check is printed to standard output; the exit code is their number.
 */
#include "user32_check.h"

static HWND parent;

static LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    return DefWindowProcA(hwnd, msg, w, l);
}

static COLORREF screen_pixel(int x, int y)
{
    return GetPixel(GetDC(NULL), x, y) & 0xFFFFFF;
}

static HWND child(const char *klass, const char *text, DWORD style, int x, int y, int w, int h, int id)
{
    return CreateWindowExA(0, klass, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, (HMENU)(INT_PTR)id,
                           GetModuleHandleA(NULL), NULL);
}

/* Pixels of the screen rectangle that differ from the background colour. */
static int count_drawn(int left, int top, int right, int bottom, COLORREF background)
{
    HDC screen = GetDC(NULL);
    int x, y, n = 0;
    for (y = top; y < bottom; ++y)
        for (x = left; x < right; ++x)
            if ((GetPixel(screen, x, y) & 0xFFFFFF) != background)
                ++n;
    return n;
}

static const struct {
    UINT msg;
    WPARAM w;
    LPARAM l;
    LRESULT result;
} edit_answers[] = {
    {EM_SETSEL, 0, -1, 0},        {EM_GETMODIFY, 0, 0, 0},   {EM_SETMODIFY, TRUE, 0, 0},
    {EM_GETLINECOUNT, 0, 0, 1},   {EM_LINEINDEX, 2, 0, 0},   {EM_LINELENGTH, 0, 0, 0},
    {EM_REPLACESEL, 0, (LPARAM) "zz", 0}, {EM_LIMITTEXT, 5, 0, 1}, {EM_SETREADONLY, TRUE, 0, 1},
    {WM_KEYDOWN, 'Q', 0, 0},      {WM_CHAR, 'q', 0, 0},
};

static void check_edit(void)
{
    HWND edit, read_only;
    HDC dc;
    SIZE extent;
    char text[32];
    unsigned i;
    int x0, y0;

    edit = child("Edit", "Hello", 0, 20, 20, 120, 30, 10);
    read_only = child("Edit", "", ES_READONLY, 20, 70, 120, 30, 11);
    CHECK(edit != NULL && read_only != NULL);

    /* Fixed answers; the text and the style stay as they were. */
    for (i = 0; i < sizeof edit_answers / sizeof edit_answers[0]; ++i)
        CHECK(SendMessageA(edit, edit_answers[i].msg, edit_answers[i].w, edit_answers[i].l) == edit_answers[i].result);
    CHECK(GetWindowTextA(edit, text, sizeof text) == 5 && lstrcmpA(text, "Hello") == 0);
    CHECK((GetWindowLongA(edit, GWL_STYLE) & ES_READONLY) == 0);

    InvalidateRect(parent, NULL, TRUE);
    pump();

    /* The window colour inside a sunken frame; the face colour when read-only. */
    CHECK(screen_pixel(20, 40) == sys(COLOR_BTNSHADOW) && screen_pixel(60, 20) == sys(COLOR_BTNSHADOW));
    CHECK(screen_pixel(139, 40) == sys(COLOR_BTNHIGHLIGHT) && screen_pixel(60, 49) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(screen_pixel(24, 24) == sys(COLOR_WINDOW));
    CHECK(screen_pixel(24, 74) == sys(COLOR_BTNFACE) && screen_pixel(80, 85) == sys(COLOR_BTNFACE));
    CHECK(screen_pixel(20, 70) == sys(COLOR_BTNSHADOW) && screen_pixel(139, 99) == sys(COLOR_BTNHIGHLIGHT));

    /* The text centred both ways: drawn inside its centred extent, nothing left or right of it. */
    dc = GetDC(edit);
    CHECK(GetTextExtentPoint32A(dc, "Hello", 5, &extent));
    ReleaseDC(edit, dc);
    x0 = 20 + (120 - extent.cx) / 2;
    y0 = 20 + (30 - extent.cy) / 2;
    CHECK(count_drawn(x0, y0, x0 + extent.cx, y0 + extent.cy, sys(COLOR_WINDOW)) > 10);
    CHECK(count_drawn(21, 21, x0 - 1, 49, sys(COLOR_WINDOW)) == 0);
    CHECK(count_drawn(x0 + extent.cx + 1, 21, 139, 49, sys(COLOR_WINDOW)) == 0);

    /* A partial repaint frames the invalid part: the frame follows the paint rectangle. */
    {
        RECT part = {40, 5, 100, 25};
        InvalidateRect(read_only, &part, TRUE);
        pump();
        CHECK(screen_pixel(20 + 40, 70 + 10) == sys(COLOR_BTNSHADOW));
        CHECK(screen_pixel(20 + 70, 70 + 5) == sys(COLOR_BTNSHADOW));
        CHECK(screen_pixel(20 + 99, 70 + 10) == sys(COLOR_BTNHIGHLIGHT));
        CHECK(screen_pixel(20 + 70, 70 + 24) == sys(COLOR_BTNHIGHLIGHT));
    }
}

static const char *const words[] = {"alpha", "beta", "gamma"};

static void check_combo(void)
{
    static const WCHAR wide_item[] = {'w', 'i', 'd', 'e', 0x65E5, 0};
    /* "Nihongo" in code page 932; quotation marks in code page 1252. */
    static const char sjis_item[] = "\x93\xfa\x96\x7b\x8c\xea";
    static const char latin_item[] = "\x93quoted\x94";
    HWND combo, wide;
    unsigned i;

    combo = child("ComboBox", "", CBS_DROPDOWNLIST, 200, 20, 120, 100, 20);
    CHECK(combo != NULL);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 0);

    /* Each add answers 1 (not the index); the count is slot 0, slot 1 holds no address. */
    for (i = 0; i < sizeof words / sizeof words[0]; ++i)
        CHECK(SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)words[i]) == 1);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 3);
    CHECK(GetWindowLongA(combo, 0) == 3 && GetWindowLongA(combo, 4) == 0);

    /* An unreadable string is refused and changes nothing. */
    CHECK(SendMessageA(combo, CB_ADDSTRING, 0, 0) == CB_ERR);
    CHECK(SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)0xFFFFFFF0) == CB_ERR);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 3);

    /* CB_RESETCONTENT empties the list, also an empty one; both slots 0. */
    CHECK(SendMessageA(combo, CB_RESETCONTENT, 0, 0) == 0);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 0 && GetWindowLongA(combo, 4) == 0);
    CHECK(SendMessageA(combo, CB_RESETCONTENT, 0, 0) == 0);
    CHECK(GetWindowLongA(combo, 0) == 0 && GetWindowLongA(combo, 4) == 0);

    /* Slots the app overwrites lead nowhere: the list is the control's own. */
    CHECK(SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM) "kept") == 1);
    SetWindowLongA(combo, 4, 0x7FFE0000);
    SetWindowLongA(combo, 0, 40);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 40);
    CHECK(SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM) "more") == 1);
    CHECK(SendMessageA(combo, CB_GETCOUNT, 0, 0) == 2);
    CHECK(SendMessageA(combo, CB_RESETCONTENT, 0, 0) == 0 && SendMessageA(combo, CB_GETCOUNT, 0, 0) == 0);

    /* Strings in the window's character set: code page text from an ANSI window, UTF-16 from a UTF-16 one. */
    CHECK(SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM)(GetACP() == 932 ? sjis_item : latin_item)) == 1);
    wide = CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | WS_VISIBLE, 200, 130, 120, 100, parent, (HMENU)21,
                           GetModuleHandleA(NULL), NULL);
    CHECK(wide != NULL && IsWindowUnicode(wide));
    CHECK(SendMessageW(wide, CB_ADDSTRING, 0, (LPARAM)wide_item) == 1);
    CHECK(SendMessageW(wide, CB_GETCOUNT, 0, 0) == 1);

    /* The combo box draws nothing of its own: the parent's background shows through. */
    InvalidateRect(parent, NULL, TRUE);
    pump();
    CHECK(count_drawn(200, 20, 320, 40, sys(COLOR_WINDOW)) == 0);
    DestroyWindow(wide);
}

int main(void)
{
    check_start();
    print(GetACP() == 932 ? "code page: 932\r\n" : "code page: other\r\n");

    CHECK(register_class("EditParent", parent_proc, (HBRUSH)(COLOR_WINDOW + 1), NULL) != 0);
    parent = CreateWindowExA(0, "EditParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    CHECK(parent != NULL);

    check_edit();
    check_combo();

    DestroyWindow(parent);
    pump();
    return check_finish("comctl32_edit");
}
