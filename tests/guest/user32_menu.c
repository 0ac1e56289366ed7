/*
 * user32's menus checked from inside the guest: a MENU resource with nested pop-ups and MF_END, a missing and two
 * broken resources, the class menu of a new window; item texts cut to 63 units and copied out no further than the
 * caller's capacity; SetMenuItemInfo and ModifyMenu applying their change or refusing it; inserting, deleting and
 * removing items; DestroyMenu taking the submenus along; handles that are no menu. TrackPopupMenu is driven by
 * messages the owner window posts to the "#32768" list window from inside the pop-up loop: clicks on rows, scrolling,
 * a submenu, grayed items, a right click and WM_CLOSE. Last, a pop-up stays on the screen: its pixels are checked and
 * the process ends with it shown (the integration test compares the screenshot).
 * Every failed check is printed to standard output; the exit code is their number.
 */
#include "user32_check.h"

#define WM_RUN_SCRIPT (WM_APP + 1)
#define WM_FINISH (WM_APP + 2)

static HWND owner;
static int commands;     /* WM_COMMAND messages the owner received */
static WPARAM last_command;

/* A message for the list window: msg at the middle of `row` (40 pixels each). */
struct step {
    UINT msg;
    int row;
};

#define END_OF_SCRIPT {0, 0}
static const struct step *current_script;

static HWND list_window(void)
{
    return FindWindowA("#32768", NULL);
}

static void drain(void)
{
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&m);
}

/* Zero-fills a structure (no C runtime here). */
static void clear(void *p, DWORD n)
{
    volatile unsigned char *b = (volatile unsigned char *)p;
    while (n-- > 0)
        *b++ = 0;
}

static COLORREF screen_pixel(int x, int y)
{
    HDC screen = GetDC(NULL);
    COLORREF c = GetPixel(screen, x, y) & 0xFFFFFF;
    ReleaseDC(NULL, screen);
    return c;
}

/* The pop-up on the screen: row 0 (up, inactive), Open, Save (under the mouse), a separator, Print (grayed), the
   Recent pop-up, empty rows, row 11 (down, inactive). Text pixels are not looked at, only row backgrounds. */
static void check_shown_list(void)
{
    COLORREF menu = GetSysColor(COLOR_MENU) & 0xFFFFFF;
    COLORREF hot = GetSysColor(COLOR_MENUHILIGHT) & 0xFFFFFF;
    CHECK(list_window() != NULL);
    CHECK(screen_pixel(300, 2) == menu);
    CHECK(screen_pixel(300, 40 + 2) == menu);
    CHECK(screen_pixel(300, 80 + 2) == hot);
    CHECK(screen_pixel(620, 80 + 38) == hot);
    CHECK(screen_pixel(300, 120 + 19) == (GetSysColor(COLOR_BTNSHADOW) & 0xFFFFFF));
    CHECK(screen_pixel(300, 120 + 20) == (GetSysColor(COLOR_BTNHIGHLIGHT) & 0xFFFFFF));
    CHECK(screen_pixel(2, 120 + 19) == menu);
    CHECK(screen_pixel(300, 160 + 2) == menu);
    CHECK(screen_pixel(300, 280 + 20) == menu);
    CHECK(screen_pixel(639, 479) == menu);
}

static LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_RUN_SCRIPT) {
        HWND list = list_window();
        const struct step *s;
        CHECK(list != NULL);
        /* The list window is a UTF-16 window: posted to in its own form. */
        for (s = current_script; s->msg != 0; ++s) {
            if (s->msg == WM_FINISH)
                PostMessageA(owner, WM_FINISH, 0, 0);
            else
                PostMessageW(list, s->msg, 0, MAKELPARAM(10, s->row * 40 + 20));
        }
        /* Whatever the script did, the loop ends. */
        PostMessageW(list, WM_RBUTTONUP, 0, 0);
        return 0;
    }
    if (msg == WM_FINISH) {
        /* The list is painted with Save under the mouse: check it and end the process with it on the screen. */
        check_shown_list();
        ExitProcess((UINT)check_finish("user32_menu"));
    }
    if (msg == WM_COMMAND) {
        ++commands;
        last_command = w;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

/* Runs TrackPopupMenu on `menu` while the owner posts the script's messages to the list window. */
static UINT track(HMENU menu, UINT flags, const struct step *script)
{
    UINT result;
    current_script = script;
    commands = 0;
    last_command = 0;
    PostMessageA(owner, WM_RUN_SCRIPT, 0, 0);
    result = (UINT)TrackPopupMenu(menu, flags, 0, 0, 0, owner, NULL);
    drain();
    CHECK(list_window() == NULL);
    return result;
}

static const struct step click_row2[] = {{WM_LBUTTONUP, 2}, END_OF_SCRIPT};
static const struct step click_row1[] = {{WM_LBUTTONUP, 1}, END_OF_SCRIPT};
static const struct step right_click[] = {{WM_RBUTTONUP, 2}, {WM_LBUTTONUP, 2}, END_OF_SCRIPT};
static const struct step close_list[] = {{WM_CLOSE, 0}, {WM_LBUTTONUP, 2}, END_OF_SCRIPT};
/* Item 4 is grayed and the up row inactive: neither ends the loop; two steps down and one up show items 2 to 11,
   and row 10 is item 11. */
static const struct step scroll_and_pick[] = {{WM_LBUTTONUP, 4}, {WM_LBUTTONUP, 0}, {WM_LBUTTONUP, 11},
                                              {WM_MOUSEMOVE, 5}, {WM_LBUTTONUP, 11}, {WM_LBUTTONUP, 0},
                                              {WM_LBUTTONUP, 10}, END_OF_SCRIPT};
/* Four steps down stop at items 4 to 13 (a fourth step does not move); row 10 opens the submenu, row 2 picks its
   second item. */
static const struct step open_submenu[] = {{WM_LBUTTONUP, 11}, {WM_LBUTTONUP, 11}, {WM_LBUTTONUP, 11},
                                           {WM_LBUTTONUP, 11}, {WM_LBUTTONUP, 10}, {WM_LBUTTONUP, 2}, END_OF_SCRIPT};

static void check_track_popup(void)
{
    HMENU menu = CreatePopupMenu();
    HMENU more = CreatePopupMenu();
    char text[16] = "Item 00";
    int i;
    for (i = 1; i <= 12; ++i) {
        text[5] = (char)('0' + i / 10);
        text[6] = (char)('0' + i % 10);
        CHECK(AppendMenuA(menu, MF_STRING | (i == 4 ? MF_GRAYED : 0), 1000 + i, text));
    }
    CHECK(AppendMenuA(more, MF_STRING, 2001, "Sub A"));
    CHECK(AppendMenuA(more, MF_STRING, 2002, "Sub B"));
    CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)more, "More"));

    {
        static const struct {
            const struct step *script;
            UINT flags;
            UINT result;
            int commands; /* WM_COMMAND carries the chosen id when there is one */
            WPARAM id;
        } cases[] = {
            {click_row2, TPM_RETURNCMD, 1002, 1, 1002},
            {click_row2, TPM_RETURNCMD | TPM_NONOTIFY, 1002, 0, 0},
            {click_row1, 0, 1, 1, 1001},
            {right_click, TPM_RETURNCMD, 0, 0, 0},
            {close_list, TPM_RETURNCMD, 0, 0, 0},
            {scroll_and_pick, TPM_RETURNCMD, 1011, 1, 1011},
            {open_submenu, TPM_RETURNCMD, 2002, 1, 2002},
        };
        unsigned n;
        for (n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
            UINT result = track(menu, cases[n].flags, cases[n].script);
            if (result != cases[n].result || commands != cases[n].commands || last_command != cases[n].id) {
                print("track case ");
                print_number(n);
                print(": result ");
                print_number(result);
                print(", commands ");
                print_number((DWORD)commands);
                print("\r\n");
            }
            CHECK(result == cases[n].result && commands == cases[n].commands && last_command == cases[n].id);
        }
    }
    /* A handle that is no menu. */
    SetLastError(0);
    CHECK(TrackPopupMenu((HMENU)owner, TPM_RETURNCMD, 0, 0, 0, owner, NULL) == 0);
    CHECK(GetLastError() == ERROR_INVALID_MENU_HANDLE);
    CHECK(DestroyMenu(menu));
    CHECK(GetMenuItemCount(more) == -1);
}

static void check_resource_menus(HINSTANCE instance)
{
    HMENU bar = LoadMenuA(instance, MAKEINTRESOURCEA(1));
    HMENU file, recent, help, named;
    MENUITEMINFOA info;
    char text[32];
    CHECK(bar != NULL);
    if (bar == NULL)
        return;
    CHECK(GetMenuItemCount(bar) == 3);
    file = GetSubMenu(bar, 0);
    help = GetSubMenu(bar, 2);
    CHECK(file != NULL && help != NULL && GetSubMenu(bar, 1) == NULL);
    CHECK(GetMenuItemID(bar, 1) == 200);
    CHECK(GetMenuStringA(bar, 0, text, sizeof text, MF_BYPOSITION) == 5 && same_text(text, "&File"));
    /* File: Open, a separator, and Recent, whose MF_END ends File's level too. */
    CHECK(GetMenuItemCount(file) == 3);
    CHECK(GetMenuItemID(file, 0) == 101);
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_ID;
    info.dwTypeData = text;
    info.cch = sizeof text;
    CHECK(GetMenuItemInfoA(file, 1, TRUE, &info) && info.fType == MFT_SEPARATOR && info.wID == 0);
    recent = GetSubMenu(file, 2);
    CHECK(recent != NULL && GetMenuItemCount(recent) == 2);
    CHECK(GetMenuItemID(recent, 1) == 112);
    /* Help holds its own item only; by command the search reaches into every pop-up. */
    CHECK(GetMenuItemCount(help) == 1);
    CHECK(GetMenuState(bar, 301, MF_BYCOMMAND) == MF_GRAYED);
    CHECK(CheckMenuItem(bar, 301, MF_BYCOMMAND | MF_CHECKED) == MF_UNCHECKED);
    CHECK(GetMenuState(help, 0, MF_BYPOSITION) == (MF_GRAYED | MF_CHECKED));
    CHECK(CheckMenuItem(bar, 301, MF_BYCOMMAND | MF_UNCHECKED) == MF_CHECKED);
    CHECK(EnableMenuItem(bar, 301, MF_BYCOMMAND | MF_ENABLED));
    CHECK(GetMenuState(bar, 301, MF_BYCOMMAND) == 0);
    CHECK(GetMenuStringA(bar, 112, text, sizeof text, MF_BYCOMMAND) == 3 && same_text(text, "Two"));
    CHECK(DestroyMenu(bar));
    CHECK(GetMenuItemCount(recent) == -1);

    named = LoadMenuA(instance, "NAMED");
    CHECK(named != NULL && GetMenuItemID(named, 0) == 401);
    CHECK(named == NULL || DestroyMenu(named));

    /* A missing resource, and two that break off before their end. */
    {
        static const struct {
            UINT id;
            DWORD error;
        } misses[] = {{99, 1814}, {3, ERROR_INVALID_DATA}, {4, ERROR_INVALID_DATA}, {5, ERROR_INVALID_DATA}};
        unsigned n;
        for (n = 0; n < sizeof misses / sizeof misses[0]; ++n) {
            SetLastError(0);
            CHECK(LoadMenuA(instance, MAKEINTRESOURCEA(misses[n].id)) == NULL);
            CHECK(GetLastError() == misses[n].error);
        }
        /* An instance handle that names no module. */
        SetLastError(0);
        CHECK(LoadMenuA((HINSTANCE)0x1234, MAKEINTRESOURCEA(1)) == NULL && GetLastError() == 1812);
    }
}

static void check_window_menus(HINSTANCE instance)
{
    HWND window;
    HMENU menu, other;
    CHECK(register_class("WithMenu", DefWindowProcA, NULL, MAKEINTRESOURCEA(1)) != 0);
    window = CreateWindowExA(0, "WithMenu", "", WS_POPUP, 0, 0, 10, 10, NULL, NULL, instance, NULL);
    CHECK(window != NULL);
    menu = GetMenu(window);
    CHECK(menu != NULL && GetMenuItemCount(menu) == 3);
    other = CreateMenu();
    CHECK(SetMenu(window, other) && GetMenu(window) == other);
    SetLastError(0);
    CHECK(!SetMenu(window, (HMENU)window) && GetLastError() == ERROR_INVALID_MENU_HANDLE);
    CHECK(GetMenu(window) == other);
    CHECK(DrawMenuBar(window));
    CHECK(SetMenu(window, NULL) && GetMenu(window) == NULL);
    CHECK(DestroyWindow(window));
    CHECK(DestroyMenu(menu) && DestroyMenu(other));
}

static void check_texts(void)
{
    HMENU menu = CreatePopupMenu();
    char long_text[101], buffer[200];
    WCHAR wide[71];
    MENUITEMINFOA info;
    int i;
    for (i = 0; i < 100; ++i)
        long_text[i] = (char)('a' + i % 26);
    long_text[100] = '\0';
    for (i = 0; i < 70; ++i)
        wide[i] = (WCHAR)('A' + i % 26);
    wide[70] = 0;
    CHECK(AppendMenuA(menu, MF_STRING, 500, long_text));
    CHECK(AppendMenuW(menu, MF_STRING, 501, wide));

    /* Kept as 63 units and a terminator. */
    CHECK(GetMenuStringA(menu, 500, buffer, sizeof buffer, MF_BYCOMMAND) == 63);
    CHECK(buffer[63] == '\0' && same(buffer, long_text, 63));
    CHECK(GetMenuStringA(menu, 501, buffer, sizeof buffer, MF_BYCOMMAND) == 63);
    CHECK(buffer[0] == 'A' && buffer[62] == (char)('A' + 62 % 26) && buffer[63] == '\0');
    CHECK(GetMenuStringA(menu, 500, NULL, 0, MF_BYCOMMAND) == 63);

    /* No more than the caller's capacity, terminator included. */
    fill(buffer, 'X', sizeof buffer);
    CHECK(GetMenuStringA(menu, 500, buffer, 10, MF_BYCOMMAND) == 9);
    CHECK(buffer[9] == '\0' && buffer[10] == 'X' && same(buffer, long_text, 9));
    fill(buffer, 'X', sizeof buffer);
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    info.dwTypeData = buffer;
    info.cch = 5;
    CHECK(GetMenuItemInfoA(menu, 0, TRUE, &info));
    CHECK(info.fType == MFT_STRING && info.cch == 4 && buffer[4] == '\0' && buffer[5] == 'X' &&
          same(buffer, long_text, 4));
    CHECK(DestroyMenu(menu));
}

static void check_changes(void)
{
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    MENUITEMINFOW wide;
    MENUITEMINFOA info;
    char text[32];
    CHECK(AppendMenuA(menu, MF_STRING, 10, "Ten"));
    CHECK(AppendMenuA(menu, MF_STRING, 20, "Twenty"));

    /* SetMenuItemInfoW applies text, state and id together. */
    clear(&wide, sizeof wide);
    wide.cbSize = sizeof wide;
    wide.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID;
    wide.fState = MFS_CHECKED;
    wide.wID = 777;
    wide.dwTypeData = L"Renamed";
    CHECK(SetMenuItemInfoW(menu, 10, FALSE, &wide));
    CHECK(GetMenuItemID(menu, 0) == 777 && GetMenuState(menu, 777, MF_BYCOMMAND) == MF_CHECKED);
    CHECK(GetMenuStringA(menu, 0, text, sizeof text, MF_BYPOSITION) == 7 && same_text(text, "Renamed"));
    /* A change it cannot keep (item data) is refused whole. */
    wide.fMask = MIIM_ID | MIIM_DATA;
    wide.wID = 888;
    CHECK(!SetMenuItemInfoW(menu, 0, TRUE, &wide) && GetMenuItemID(menu, 0) == 777);
    /* SetMenuItemInfoA with a string type; a missing item. */
    clear(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_SUBMENU;
    info.fType = MFT_STRING;
    info.dwTypeData = "Ansi";
    info.hSubMenu = sub;
    CHECK(SetMenuItemInfoA(menu, 1, TRUE, &info));
    CHECK(GetSubMenu(menu, 1) == sub && GetMenuStringA(menu, 1, text, sizeof text, MF_BYPOSITION) == 4 &&
          same_text(text, "Ansi"));
    CHECK(!SetMenuItemInfoA(menu, 5, TRUE, &info));

    /* ModifyMenuA replaces the item: type, state, id and text; a new pop-up takes the old one's place. */
    CHECK(ModifyMenuA(menu, 0, MF_BYPOSITION | MF_STRING | MF_GRAYED, 900, "Modified"));
    CHECK(GetMenuItemID(menu, 0) == 900 && GetMenuState(menu, 0, MF_BYPOSITION) == MF_GRAYED);
    CHECK(GetMenuStringA(menu, 900, text, sizeof text, MF_BYCOMMAND) == 8 && same_text(text, "Modified"));
    CHECK(!ModifyMenuA(menu, 12345, MF_BYCOMMAND | MF_STRING, 1, "x"));
    CHECK(!ModifyMenuA(menu, 0, MF_BYPOSITION | MF_POPUP, (UINT_PTR)owner, "Not a menu"));
    CHECK(GetMenuItemID(menu, 0) == 900);

    /* Insertions: by position before the first item, by command before the item with that id. */
    clear(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID;
    info.wID = 5;
    info.dwTypeData = "Five";
    CHECK(InsertMenuItemA(menu, 0, TRUE, &info));
    CHECK(InsertMenuA(menu, 900, MF_BYCOMMAND | MF_STRING, 6, "Six"));
    CHECK(InsertMenuA(menu, 99, MF_BYPOSITION | MF_STRING, 7, "Seven")); /* past the end: appended */
    CHECK(GetMenuItemCount(menu) == 5);
    CHECK(GetMenuItemID(menu, 0) == 5 && GetMenuItemID(menu, 1) == 6 && GetMenuItemID(menu, 2) == 900 &&
          GetMenuItemID(menu, 4) == 7);

    /* RemoveMenu keeps the submenu, DeleteMenu destroys it. */
    {
        HMENU kept = CreatePopupMenu();
        HMENU gone = CreatePopupMenu();
        CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)kept, "Kept"));
        CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)gone, "Gone"));
        CHECK(RemoveMenu(menu, 5, MF_BYPOSITION) && GetMenuItemCount(kept) == 0);
        CHECK(DeleteMenu(menu, 5, MF_BYPOSITION));
        SetLastError(0);
        CHECK(GetMenuItemCount(gone) == -1 && GetLastError() == ERROR_INVALID_MENU_HANDLE);
        CHECK(!DeleteMenu(menu, 12345, MF_BYCOMMAND));
        CHECK(GetMenuItemCount(menu) == 5);
        CHECK(DestroyMenu(kept));
    }

    /* A menu that holds itself: searches and destruction end. */
    {
        HMENU self = CreatePopupMenu();
        CHECK(AppendMenuA(self, MF_POPUP, (UINT_PTR)self, "Self"));
        CHECK(GetMenuState(self, 999, MF_BYCOMMAND) == (UINT)-1);
        CHECK(DestroyMenu(self) && GetMenuItemCount(self) == -1);
    }

    /* DestroyMenu takes the submenus along, passing over one destroyed before. */
    {
        HMENU first = CreatePopupMenu();
        HMENU second = CreatePopupMenu();
        HMENU nested = CreatePopupMenu();
        CHECK(AppendMenuA(second, MF_POPUP, (UINT_PTR)nested, "Nested"));
        CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)first, "First"));
        CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)second, "Second"));
        CHECK(DestroyMenu(first));
        CHECK(DestroyMenu(menu));
        CHECK(GetMenuItemCount(sub) == -1 && GetMenuItemCount(second) == -1 && GetMenuItemCount(nested) == -1);
    }
}

/* Each call with a handle that is no menu: its failure value and ERROR_INVALID_MENU_HANDLE. */
static void check_bad_handles(void)
{
    HMENU destroyed = CreatePopupMenu();
    HMENU handles[3];
    MENUITEMINFOA info;
    char text[8];
    unsigned n;
    CHECK(DestroyMenu(destroyed));
    handles[0] = NULL;
    handles[1] = (HMENU)owner;
    handles[2] = destroyed;
    clear(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    for (n = 0; n < 3; ++n) {
        HMENU h = handles[n];
        int call;
        for (call = 0; call < 14; ++call) {
            DWORD result = 0, expected = 0;
            SetLastError(0);
            switch (call) {
            case 0: result = (DWORD)GetMenuItemCount(h); expected = (DWORD)-1; break;
            case 1: result = GetMenuItemID(h, 0); expected = (DWORD)-1; break;
            case 2: result = GetMenuState(h, 0, MF_BYPOSITION); expected = (DWORD)-1; break;
            case 3: result = CheckMenuItem(h, 0, MF_BYPOSITION | MF_CHECKED); expected = (DWORD)-1; break;
            case 4: result = (DWORD)EnableMenuItem(h, 0, MF_BYPOSITION); break;
            case 5: result = (DWORD)(UINT_PTR)GetSubMenu(h, 0); break;
            case 6: result = (DWORD)GetMenuStringA(h, 0, text, sizeof text, MF_BYPOSITION); break;
            case 7: result = (DWORD)GetMenuItemInfoA(h, 0, TRUE, &info); break;
            case 8: result = (DWORD)SetMenuItemInfoA(h, 0, TRUE, &info); break;
            case 9: result = (DWORD)ModifyMenuA(h, 0, MF_BYPOSITION, 1, "x"); break;
            case 10: result = (DWORD)DeleteMenu(h, 0, MF_BYPOSITION); break;
            case 11: result = (DWORD)RemoveMenu(h, 0, MF_BYPOSITION); break;
            case 12: result = (DWORD)DestroyMenu(h); break;
            case 13: result = (DWORD)InsertMenuItemA(h, 0, TRUE, &info); break;
            }
            if (result != expected || GetLastError() != ERROR_INVALID_MENU_HANDLE) {
                print("bad handle ");
                print_number(n);
                print(", call ");
                print_number((DWORD)call);
                print("\r\n");
            }
            CHECK(result == expected && GetLastError() == ERROR_INVALID_MENU_HANDLE);
        }
    }
    /* AppendMenu: NULL is ERROR_INVALID_HANDLE, another handle ERROR_INVALID_MENU_HANDLE. */
    SetLastError(0);
    CHECK(!AppendMenuW(NULL, MF_STRING, 1, L"x") && GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(!AppendMenuA((HMENU)owner, MF_STRING, 1, "x") && GetLastError() == ERROR_INVALID_MENU_HANDLE);
}

/* The last pop-up: left on the screen when the process ends; WM_FINISH comes after the mouse move has repainted it. */
static const struct step hover_save[] = {{WM_MOUSEMOVE, 2}, {WM_FINISH, 0}, END_OF_SCRIPT};

static void show_final_list(void)
{
    HMENU menu = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    CHECK(AppendMenuA(recent, MF_STRING, 21, "One"));
    CHECK(AppendMenuA(menu, MF_STRING, 11, "Open"));
    CHECK(AppendMenuA(menu, MF_STRING, 12, "Save"));
    CHECK(AppendMenuA(menu, MF_SEPARATOR, 0, NULL));
    CHECK(AppendMenuA(menu, MF_STRING | MF_GRAYED, 13, "Print"));
    CHECK(AppendMenuA(menu, MF_POPUP, (UINT_PTR)recent, "Recent"));
    current_script = hover_save;
    PostMessageA(owner, WM_RUN_SCRIPT, 0, 0);
    TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, owner, NULL);
    print("the pop-up loop ended before WM_FINISH\r\n");
    CHECK(0);
}

/*
 * The windows' thread: runs every check and ends the process itself with the last list on the screen. A thread that
 * ends destroys its windows (and the desktop paints over them), so the windows' own thread calls ExitProcess.
 */
static DWORD WINAPI menu_thread(LPVOID unused)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    CHECK(register_class("Owner", owner_proc, NULL, NULL) != 0);
    owner = CreateWindowExA(0, "Owner", "Owner", WS_POPUP, 700, 500, 50, 50, NULL, NULL, instance, NULL);
    CHECK(owner != NULL);

    check_resource_menus(instance);
    check_window_menus(instance);
    check_texts();
    check_changes();
    check_bad_handles();
    check_track_popup();
    show_final_list();
    ExitProcess((UINT)check_finish("user32_menu"));
    return 0;
}

int main(void)
{
    HANDLE thread;
    check_start();
    thread = CreateThread(NULL, 0, menu_thread, NULL, 0, NULL);
    CHECK(thread != NULL);
    if (thread != NULL)
        WaitForSingleObject(thread, INFINITE);
    return check_finish("user32_menu");
}
