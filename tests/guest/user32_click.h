/*
 * Clicks on a message box's OK button, driven from outside by xdotool (the user32_click cases of
 * tests/integration/guest_load_test.sh). The program shows CLICK_BOXES message boxes one after the other. While each
 * box waits in its modal loop, a thread timer's procedure finds the box's OK button and prints
 *     box <n> <x> <y>
 * with the button's centre in desktop coordinates; when the box returns, the program prints
 *     clicked <n> <result>
 * and shows the next one. It ends with exit code 0 after the last box, or 1 when a box gave another result than IDOK.
 * The user32 calls go through a table that the two programs fill: one from its imports (user32_click.c), one from
 * LoadLibraryA and GetProcAddress with no user32 import at all (user32_click_dynamic.c).
 */
#ifndef USER32_CLICK_H
#define USER32_CLICK_H

#include "guest_check.h"

#define CLICK_BOXES 20

struct click_api {
    int(WINAPI *message_box)(HWND, LPCSTR, LPCSTR, UINT);
    UINT_PTR(WINAPI *set_timer)(HWND, UINT_PTR, UINT, TIMERPROC);
    BOOL(WINAPI *kill_timer)(HWND, UINT_PTR);
    HWND(WINAPI *find_window)(LPCSTR, LPCSTR);
    HWND(WINAPI *get_dlg_item)(HWND, int);
    BOOL(WINAPI *get_window_rect)(HWND, LPRECT);
};

static const struct click_api *api;
static int box_number;

/* Runs inside the box's modal loop: once the box and its button are there, tells where to click. */
static void CALLBACK find_button(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    HWND box = api->find_window("#32770", NULL);
    HWND ok = box != NULL ? api->get_dlg_item(box, IDOK) : NULL;
    RECT r;
    if (ok == NULL || !api->get_window_rect(ok, &r))
        return;
    api->kill_timer(NULL, id);
    print("box ");
    print_number((DWORD)box_number);
    print(" ");
    print_number((DWORD)((r.left + r.right) / 2));
    print(" ");
    print_number((DWORD)((r.top + r.bottom) / 2));
    print("\r\n");
}

static int run_boxes(const struct click_api *table)
{
    check_start();
    api = table;
    for (box_number = 1; box_number <= CLICK_BOXES; ++box_number) {
        int result;
        if (api->set_timer(NULL, 0, 10, find_button) == 0)
            return 2;
        result = api->message_box(NULL, "Click OK", "click", MB_OK);
        print("clicked ");
        print_number((DWORD)box_number);
        print(" ");
        print_number((DWORD)result);
        print("\r\n");
        if (result != IDOK)
            return 1;
    }
    return 0;
}

#endif
