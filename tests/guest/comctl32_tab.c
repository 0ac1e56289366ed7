/*
 * comctl32's tab control checked from inside the guest (the program does not import comctl32). Checked: the order of
 * inserted items and the index an insert returns (past the end it appends), the item's own copy of its text copied
 * into the caller's buffer up to cchTextMax, TCM_SETITEMA with and without TCIF_TEXT, bad indexes answered FALSE, the
 * selection stored without checks, NM_CLICK to the parent on a mouse release, slots overwritten by the app never
 * followed, and the selector look read back from the display: the corner buttons, the header, the body's edges and
 * the current item's text only when the selection names an item. Every failed check is printed to standard output;
 * the exit code is their number.
 */
#include "user32_check.h"

#include <commctrl.h>

#define TAB_X 20
#define TAB_Y 20
#define TAB_W 200
#define TAB_H 100

static HWND parent;
static int notifies;
static WPARAM notify_w;
static NMHDR notify_header;

static LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NOTIFY) {
        ++notifies;
        notify_w = w;
        notify_header = *(const NMHDR *)l;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

/* A pixel of the tab control, in its client coordinates. */
static COLORREF tab_pixel(int x, int y)
{
    return GetPixel(GetDC(NULL), TAB_X + x, TAB_Y + y) & 0xFFFFFF;
}

/* Pixels of the header between the corner buttons that differ from the face colour: the item text. */
static int header_text_pixels(void)
{
    int x, y, n = 0;
    for (y = 2; y < 15; ++y)
        for (x = 20; x < TAB_W - 20; ++x)
            if (tab_pixel(x, y) != sys(COLOR_BTNFACE))
                ++n;
    return n;
}

/* TCITEMA cleared field by field (the program has no C runtime). */
static void clear_item(TCITEMA *item)
{
    item->mask = 0;
    item->dwState = 0;
    item->dwStateMask = 0;
    item->pszText = NULL;
    item->cchTextMax = 0;
    item->iImage = 0;
    item->lParam = 0;
}

static LRESULT insert(HWND tab, WPARAM index, const char *text)
{
    TCITEMA item;
    char buffer[32];
    clear_item(&item);
    lstrcpyA(buffer, text);
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = buffer;
    item.lParam = (LPARAM)text[0];
    return SendMessageA(tab, TCM_INSERTITEMA, index, (LPARAM)&item);
}

/* The item's text as TCM_GETITEMA copies it into a buffer of `capacity` bytes; "?" when the call fails. */
static const char *text_of(HWND tab, WPARAM index, int capacity)
{
    static char buffer[40];
    TCITEMA item;
    int i;
    for (i = 0; i < (int)sizeof buffer; ++i)
        buffer[i] = 'x';
    clear_item(&item);
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = capacity;
    if (!SendMessageA(tab, TCM_GETITEMA, index, (LPARAM)&item))
        return "?";
    /* The caller's buffer and capacity stay; nothing is written past the capacity. */
    if (item.pszText != buffer || item.cchTextMax != capacity || buffer[capacity] != 'x')
        return "!";
    return buffer;
}

static const struct {
    WPARAM index;
    const char *text;
    LRESULT result;
} inserts[] = {
    {0, "first", 0}, {1, "second", 1}, {2, "third", 2}, {1, "fourth", 1}, {99, "fifth", 4}, {-1, "sixth", 5},
};
static const char *const order[] = {"first", "fourth", "second", "third", "fifth", "sixth"};

static const struct {
    int capacity;
    const char *text;
} capacities[] = {{1, ""}, {3, "fo"}, {6, "fourt"}, {7, "fourth"}, {32, "fourth"}};

int main(void)
{
    HWND tab;
    TCITEMA item;
    char changed[16];
    unsigned i;
    check_start();

    CHECK(register_class("TabParent", parent_proc, (HBRUSH)(COLOR_WINDOW + 1), NULL) != 0);
    parent = CreateWindowExA(0, "TabParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    tab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE, TAB_X, TAB_Y, TAB_W, TAB_H, parent,
                          (HMENU)7, GetModuleHandleA(NULL), NULL);
    CHECK(parent != NULL && tab != NULL);

    /* An empty control paints the full frame and both triangles, and no item text. */
    InvalidateRect(parent, NULL, TRUE);
    pump();
    CHECK(tab_pixel(0, 0) == sys(COLOR_BTNHIGHLIGHT) && tab_pixel(15, 8) == sys(COLOR_BTNSHADOW));
    CHECK(tab_pixel(TAB_W - 16, 8) == sys(COLOR_BTNHIGHLIGHT) && tab_pixel(TAB_W - 1, 8) == sys(COLOR_BTNSHADOW));
    CHECK(tab_pixel(8, 15) == sys(COLOR_BTNSHADOW) && tab_pixel(TAB_W - 8, 15) == sys(COLOR_BTNSHADOW));
    CHECK(tab_pixel(TAB_W / 2, 0) == sys(COLOR_BTNHIGHLIGHT) && tab_pixel(16, 8) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(tab_pixel(TAB_W - 17, 8) == sys(COLOR_BTNSHADOW) && tab_pixel(TAB_W - 19, 0) == sys(COLOR_BTNSHADOW));
    CHECK(tab_pixel(8, 16) == sys(COLOR_BTNHIGHLIGHT) && tab_pixel(0, 50) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(tab_pixel(50, TAB_H - 1) == sys(COLOR_BTNSHADOW) && tab_pixel(TAB_W - 1, 50) == sys(COLOR_BTNSHADOW));
    CHECK(tab_pixel(TAB_W / 2, 16) == sys(COLOR_BTNFACE) && tab_pixel(50, 50) == sys(COLOR_BTNFACE));
    CHECK(header_text_pixels() == 0);

    /* Inserts at 0, 1, 2, 1 give the order first, fourth, second, third; past the end appends at the real index. */
    for (i = 0; i < sizeof inserts / sizeof inserts[0]; ++i) {
        CHECK(insert(tab, inserts[i].index, inserts[i].text) == inserts[i].result);
        CHECK(SendMessageA(tab, TCM_GETCURSEL, 0, 0) == 0);
    }
    for (i = 0; i < sizeof order / sizeof order[0]; ++i)
        CHECK(lstrcmpA(text_of(tab, i, 32), order[i]) == 0);
    CHECK(GetWindowLongA(tab, 0) == 6 && GetWindowLongA(tab, 4) == 0);

    /* The text is copied into the caller's buffer up to cchTextMax, terminator included. */
    for (i = 0; i < sizeof capacities / sizeof capacities[0]; ++i)
        CHECK(lstrcmpA(text_of(tab, 1, capacities[i].capacity), capacities[i].text) == 0);

    /* Bad indexes and unreadable items: FALSE (or -1 for an insert), nothing changed. */
    CHECK(lstrcmpA(text_of(tab, 6, 32), "?") == 0);
    clear_item(&item);
    item.mask = TCIF_TEXT;
    item.pszText = (LPSTR) "none";
    CHECK(SendMessageA(tab, TCM_SETITEMA, 6, (LPARAM)&item) == FALSE);
    CHECK(SendMessageA(tab, TCM_SETITEMA, 0, 0) == FALSE);
    CHECK(SendMessageA(tab, TCM_GETITEMA, 0, 0) == FALSE);
    CHECK(SendMessageA(tab, TCM_INSERTITEMA, 0, (LPARAM)0xFFFFFFF0) == -1);
    CHECK(GetWindowLongA(tab, 0) == 6);

    /* TCM_SETITEMA: the new text is the item's own copy; without TCIF_TEXT the text stays and lParam changes. */
    lstrcpyA(changed, "renamed");
    item.mask = TCIF_TEXT;
    item.pszText = changed;
    CHECK(SendMessageA(tab, TCM_SETITEMA, 2, (LPARAM)&item) == TRUE);
    lstrcpyA(changed, "gone");
    CHECK(lstrcmpA(text_of(tab, 2, 32), "renamed") == 0);
    clear_item(&item);
    item.mask = TCIF_PARAM;
    item.pszText = (LPSTR)0xFFFFFFF0;
    item.lParam = 1234;
    CHECK(SendMessageA(tab, TCM_SETITEMA, 2, (LPARAM)&item) == TRUE);
    CHECK(lstrcmpA(text_of(tab, 2, 32), "renamed") == 0);
    clear_item(&item);
    item.mask = TCIF_PARAM;
    CHECK(SendMessageA(tab, TCM_GETITEMA, 2, (LPARAM)&item) == TRUE);
    CHECK(item.lParam == 1234 && item.pszText == NULL);

    /* The selection's text is painted in the header; a selection naming no item is stored and paints none. */
    InvalidateRect(tab, NULL, TRUE);
    pump();
    CHECK(header_text_pixels() > 10);
    CHECK(SendMessageA(tab, TCM_SETCURSEL, 9, 0) == 0);
    CHECK(SendMessageA(tab, TCM_GETCURSEL, 0, 0) == 9);
    InvalidateRect(tab, NULL, TRUE);
    pump();
    CHECK(header_text_pixels() == 0);
    CHECK(SendMessageA(tab, TCM_SETCURSEL, 1, 0) == 9);

    /* A slot the app overwrites leads nowhere: the items are the control's own. */
    SetWindowLongA(tab, 4, 0x7FFE0000);
    InvalidateRect(tab, NULL, TRUE);
    pump();
    CHECK(header_text_pixels() > 10);
    CHECK(lstrcmpA(text_of(tab, 1, 32), "fourth") == 0);

    /* A mouse release sends NM_CLICK to the parent and leaves the selection. */
    notifies = 0;
    CHECK(SendMessageA(tab, WM_LBUTTONUP, 0, MAKELPARAM(50, 50)) == 0);
    CHECK(notifies == 1 && notify_w == 7);
    CHECK(notify_header.hwndFrom == tab && notify_header.idFrom == 7 && notify_header.code == (UINT)NM_CLICK);
    CHECK(SendMessageA(tab, TCM_GETCURSEL, 0, 0) == 1);

    DestroyWindow(parent);
    pump();
    return check_finish("comctl32_tab");
}
