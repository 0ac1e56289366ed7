/*
 * comctl32's module and its button, static and minimal controls checked from inside the guest. The program does not
 * import comctl32: the classes exist because user32 loads it, and its entry points are reached with GetProcAddress
 * (by name and by ordinal). Checked: the eleven classes' extra bytes and brushes; automatic radio groups and check
 * boxes on WM_LBUTTONUP with BM_GETCHECK and BN_CLICKED; a group search stopped by a static; a top-level button posts
 * nothing; BM_SETCHECK 2; WM_DRAWITEM of an owner-drawn button; the pixels of push buttons, radio buttons, group
 * boxes and the static types read back from the display; the minimal controls (a shown tooltip window is painted
 * once) and the stubs; CreateStatusWindowA.
 * Every failed check is printed to standard output; the exit code is their number.
 */
#include "user32_check.h"

#define RED RGB(255, 0, 0)
#define SB_SETTEXTA (WM_USER + 1)

typedef BOOL(WINAPI *init_ex_fn)(const void *);
typedef void(WINAPI *init_fn)(void);
typedef HWND(WINAPI *status_fn)(LONG, LPCSTR, HWND, UINT);

static HWND parent;
static int commands;          /* WM_COMMAND received by the parent */
static WPARAM last_command_w;
static LPARAM last_command_l;
static int draw_items;        /* WM_DRAWITEM received by the parent */
static DRAWITEMSTRUCT last_draw;
static HBRUSH red_brush;

static LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_COMMAND) {
        ++commands;
        last_command_w = w;
        last_command_l = l;
        return 0;
    }
    if (msg == WM_DRAWITEM) {
        const DRAWITEMSTRUCT *dis = (const DRAWITEMSTRUCT *)l;
        ++draw_items;
        last_draw = *dis;
        FillRect(dis->hDC, &dis->rcItem, red_brush);
        return TRUE;
    }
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

static LRESULT check_state(HWND button)
{
    return SendMessageA(button, BM_GETCHECK, 0, 0);
}

static LRESULT click(HWND button)
{
    return SendMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

static const struct {
    const char *name;
    int extra;
    int brush;
} classes[] = {
    {"Button", 4, COLOR_BTNFACE + 1},  {"ComboBox", 8, COLOR_WINDOW + 1},
    {"Edit", 0, COLOR_WINDOW + 1},     {"ListBox", 0, COLOR_WINDOW + 1},
    {"SysListView32", 0, COLOR_WINDOW + 1},
    {"msctls_progress32", 0, COLOR_WINDOW + 1},
    {"Static", 0, COLOR_WINDOW + 1},   {"msctls_statusbar32", 0, COLOR_WINDOW + 1},
    {"SysTabControl32", 12, COLOR_WINDOW + 1},
    {"tooltips_class32", 0, COLOR_WINDOW + 1},
    {"msctls_trackbar32", 0, COLOR_WINDOW + 1},
};

/* Static types and the colour expected at the centre and at the top-left corner of their 40 x 20 client area. */
static const struct {
    DWORD style;
    int centre;  /* system colour index */
    int corner;
} statics[] = {
    {SS_BLACKRECT, COLOR_WINDOWTEXT, COLOR_WINDOWTEXT},
    {SS_GRAYRECT, COLOR_BTNSHADOW, COLOR_BTNSHADOW},
    {SS_WHITERECT, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT},
    {SS_BLACKFRAME, COLOR_WINDOW, COLOR_WINDOWTEXT},
    {SS_GRAYFRAME, COLOR_WINDOW, COLOR_BTNSHADOW},
    {SS_ETCHEDFRAME, COLOR_WINDOW, COLOR_BTNSHADOW},
    {SS_ETCHEDHORZ, COLOR_WINDOW, COLOR_BTNSHADOW},
    {SS_ICON, COLOR_WINDOW, COLOR_WINDOW},
    {SS_CENTER, COLOR_BTNFACE, COLOR_BTNFACE},
};

int main(void)
{
    WNDCLASSEXA info;
    HMODULE comctl32;
    HWND r1, r2, r3, check_box, lone_a, lone_b, top, owner_drawn, radio, list, status, made, tip;
    HWND shapes[sizeof statics / sizeof statics[0]];
    RECT r, expected;
    char text[64];
    unsigned i;
    int y0;
    MSG m;
    check_start();
    red_brush = CreateSolidBrush(RED);

    /* The classes exist though the program does not import comctl32. */
    for (i = 0; i < sizeof classes / sizeof classes[0]; ++i) {
        info.cbSize = sizeof info;
        CHECK(GetClassInfoExA(NULL, classes[i].name, &info));
        CHECK(info.cbWndExtra == classes[i].extra);
        CHECK(info.hbrBackground == (HBRUSH)(INT_PTR)classes[i].brush);
        CHECK(info.style == 0 && info.cbClsExtra == 0);
    }

    /* Entry points by name and by ordinal. */
    comctl32 = GetModuleHandleA("comctl32.dll");
    CHECK(comctl32 != NULL);
    CHECK(GetProcAddress(comctl32, MAKEINTRESOURCEA(17)) == GetProcAddress(comctl32, "InitCommonControls"));
    CHECK(GetProcAddress(comctl32, MAKEINTRESOURCEA(6)) == GetProcAddress(comctl32, "CreateStatusWindowA"));
    CHECK(GetProcAddress(comctl32, MAKEINTRESOURCEA(82)) == GetProcAddress(comctl32, "InitCommonControlsEx"));
    ((init_fn)(void *)GetProcAddress(comctl32, MAKEINTRESOURCEA(17)))();
    CHECK(((init_ex_fn)(void *)GetProcAddress(comctl32, "InitCommonControlsEx"))(NULL) == TRUE);

    CHECK(register_class("ControlsParent", parent_proc, (HBRUSH)(COLOR_WINDOW + 1), NULL) != 0);
    parent = CreateWindowExA(0, "ControlsParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL,
                             GetModuleHandleA(NULL), NULL);
    CHECK(parent != NULL);

    /* A radio group opened by WS_GROUP: the first starts checked; a click checks only the clicked one. */
    child("Static", "label", SS_LEFT, 200, 0, 60, 20, 100);
    r1 = child("Button", "one", BS_AUTORADIOBUTTON | WS_GROUP, 10, 40, 80, 20, 101);
    r2 = child("Button", "two", BS_AUTORADIOBUTTON, 10, 60, 80, 20, 102);
    r3 = child("Button", "three", BS_AUTORADIOBUTTON, 10, 80, 80, 20, 103);
    check_box = child("Button", "check", BS_AUTOCHECKBOX | WS_GROUP, 10, 100, 80, 20, 104);
    CHECK(check_state(r1) == BST_CHECKED && check_state(r2) == 0 && check_state(r3) == 0);
    commands = 0;
    CHECK(click(r3) == 0);
    CHECK(check_state(r1) == 0 && check_state(r2) == 0 && check_state(r3) == BST_CHECKED);
    CHECK(check_state(check_box) == 0);
    pump();
    CHECK(commands == 1 && last_command_w == MAKEWPARAM(103, BN_CLICKED) && last_command_l == (LPARAM)r3);

    /* Automatic check box: each click toggles and notifies. */
    commands = 0;
    click(check_box);
    CHECK(check_state(check_box) == BST_CHECKED);
    click(check_box);
    CHECK(check_state(check_box) == 0);
    pump();
    CHECK(commands == 2 && last_command_w == MAKEWPARAM(104, BN_CLICKED));

    /* BM_SETCHECK stores what it is given, without a repaint. */
    CHECK(SendMessageA(check_box, BM_SETCHECK, 2, 0) == 0 && check_state(check_box) == 2);
    SendMessageA(check_box, BM_SETCHECK, 0, 0);

    /* A group without WS_GROUP behind a static: the search stops there and nothing changes, BN_CLICKED still comes. */
    child("Static", "stop", SS_LEFT, 200, 40, 60, 20, 110);
    lone_a = child("Button", "a", BS_AUTORADIOBUTTON, 200, 60, 60, 20, 111);
    lone_b = child("Button", "b", BS_AUTORADIOBUTTON, 200, 80, 60, 20, 112);
    CHECK(check_state(lone_a) == 0 && check_state(lone_b) == 0);
    commands = 0;
    click(lone_b);
    CHECK(check_state(lone_a) == 0 && check_state(lone_b) == 0);
    pump();
    CHECK(commands == 1 && last_command_w == MAKEWPARAM(112, BN_CLICKED));

    /* A top-level button changes state on a click but posts nothing. */
    top = CreateWindowExA(0, "Button", "top", BS_AUTOCHECKBOX, 0, 0, 50, 20, NULL, NULL, GetModuleHandleA(NULL), NULL);
    CHECK(top != NULL);
    click(top);
    CHECK(check_state(top) == BST_CHECKED);
    CHECK(!PeekMessageA(&m, NULL, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
    DestroyWindow(top);

    /* Painted controls, read back from the display. */
    child("Button", "OK", BS_PUSHBUTTON, 100, 120, 70, 24, 120);
    child("Button", "3", BS_3STATE, 180, 120, 70, 24, 121);
    owner_drawn = child("Button", "", BS_OWNERDRAW, 260, 120, 40, 20, 122);
    radio = child("Button", "r", BS_RADIOBUTTON, 100, 150, 60, 20, 123);
    child("Button", "Group", BS_GROUPBOX, 100, 180, 120, 60, 124);
    for (i = 0; i < sizeof statics / sizeof statics[0]; ++i)
        shapes[i] = child("Static", "", statics[i].style, 10 + 44 * (int)i, 250, 40, 20, 130 + (int)i);
    SendMessageA(radio, BM_SETCHECK, BST_CHECKED, 0);
    draw_items = 0;
    InvalidateRect(parent, NULL, TRUE);
    pump();

    /* Push button (and BS_3STATE drawn as one): a raised double border around the face. */
    CHECK(screen_pixel(100, 120) == sys(COLOR_BTNHIGHLIGHT) && screen_pixel(101, 121) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(screen_pixel(169, 143) == sys(COLOR_BTNSHADOW) && screen_pixel(168, 142) == sys(COLOR_BTNSHADOW));
    CHECK(screen_pixel(103, 123) == sys(COLOR_BTNFACE));
    CHECK(screen_pixel(180, 120) == sys(COLOR_BTNHIGHLIGHT) && screen_pixel(249, 143) == sys(COLOR_BTNSHADOW));

    /* Owner-drawn: the parent draws the whole button from WM_DRAWITEM. */
    CHECK(draw_items >= 1);
    CHECK(last_draw.CtlType == ODT_BUTTON && last_draw.CtlID == 122 && last_draw.itemAction == ODA_DRAWENTIRE);
    CHECK(last_draw.hwndItem == owner_drawn && last_draw.hDC != NULL);
    CHECK(last_draw.rcItem.left == 0 && last_draw.rcItem.top == 0 && last_draw.rcItem.right == 40 &&
          last_draw.rcItem.bottom == 20);
    CHECK(screen_pixel(260, 120) == RED && screen_pixel(299, 139) == RED);

    /* Radio button: the dot in the circle only while checked (slot 1); 2 draws no dot. */
    y0 = (20 - 12) / 2;
    CHECK(screen_pixel(100 + 6, 150 + y0 + 6) == sys(COLOR_WINDOWTEXT));
    CHECK(screen_pixel(100 + 6, 150 + y0 + 2) == sys(COLOR_WINDOW));
    SendMessageA(radio, BM_SETCHECK, 2, 0);
    InvalidateRect(radio, NULL, TRUE);
    pump();
    CHECK(screen_pixel(100 + 6, 150 + y0 + 6) == sys(COLOR_WINDOW));

    /* Group box: the etched frame's left and bottom edges. */
    CHECK(screen_pixel(100, 180 + 57) == sys(COLOR_BTNSHADOW) && screen_pixel(101, 180 + 57) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(screen_pixel(110, 180 + 58) == sys(COLOR_BTNSHADOW) && screen_pixel(110, 180 + 59) == sys(COLOR_BTNHIGHLIGHT));
    CHECK(screen_pixel(160, 200) == sys(COLOR_BTNFACE));

    /* Statics: rectangles, frames, etched lines, an icon static (nothing yet) and centred text over the face. */
    for (i = 0; i < sizeof statics / sizeof statics[0]; ++i) {
        const int x = 10 + 44 * (int)i;
        CHECK(shapes[i] != NULL);
        CHECK(screen_pixel(x + 20, 250 + 10) == sys(statics[i].centre));
        CHECK(screen_pixel(x, 250) == sys(statics[i].corner));
    }

    /* List box: unhandled messages go to DefWindowProc; its paint draws only the background. */
    list = child("ListBox", "", 0, 300, 160, 60, 40, 140);
    CHECK(list != NULL);
    CHECK(SendMessageA(list, WM_LBUTTONDOWN, 0, 0) == 0);
    pump();
    CHECK(screen_pixel(330, 180) == sys(COLOR_WINDOW));

    /* A shown tooltip window draws nothing, and its WM_PAINT does not come back. */
    tip = CreateWindowExA(0, "tooltips_class32", "", WS_POPUP | WS_VISIBLE, 500, 0, 40, 20, NULL, NULL,
                          GetModuleHandleA(NULL), NULL);
    CHECK(tip != NULL);
    pump();
    CHECK(!GetUpdateRect(tip, &r, FALSE));
    DestroyWindow(tip);

    /* Status bar from CreateStatusWindowA: a child with the id, placed as CreateWindowExA places CW_USEDEFAULT;
     * SB_SETTEXTA answers 0 and stores nothing. */
    status = ((status_fn)(void *)GetProcAddress(comctl32, "CreateStatusWindowA"))(WS_CHILD, "ready", parent, 77);
    CHECK(status != NULL);
    CHECK(GetParent(status) == parent && GetWindowLongA(status, GWL_ID) == 77);
    CHECK(GetClassNameA(status, text, sizeof text) == 18 && lstrcmpA(text, "msctls_statusbar32") == 0);
    made = CreateWindowExA(0, "msctls_statusbar32", "", WS_CHILD, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, parent, (HMENU)78, GetModuleHandleA(NULL), NULL);
    GetWindowRect(status, &r);
    GetWindowRect(made, &expected);
    CHECK(EqualRect(&r, &expected));
    CHECK(SendMessageA(status, SB_SETTEXTA, 0, (LPARAM) "changed") == 0);
    CHECK(GetWindowTextA(status, text, sizeof text) == 5 && lstrcmpA(text, "ready") == 0);

    DestroyWindow(parent);
    pump();
    return check_finish("comctl32_controls");
}
