/*
 * A dialog with every control kind (group box, check box, radio group, label, edit, combo box, filled and etched
 * statics, push buttons) from a windres DIALOGEX, left on the screen for the whole-program test's screenshot. The
 * program checks the items' states and the dialog's background pixel itself, then ends the process while the
 * dialog is up: from the dialog's own thread, which is not the main one, so that the process ends without the
 * windows being destroyed first. The exit code is the number of failed checks.
 */
#include "guest_check.h"

static INT_PTR CALLBACK look_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_INITDIALOG) {
        CHECK(CheckDlgButton(dlg, 201, BST_CHECKED));
        /* A click moves the group's check from its first button. */
        SendMessageA(GetDlgItem(dlg, 203), WM_LBUTTONUP, 0, 0);
        CHECK(SetDlgItemTextA(dlg, 206, "Edit text"));
        SendDlgItemMessageA(dlg, 207, CB_ADDSTRING, 0, (LPARAM) "First");
        SendDlgItemMessageA(dlg, 207, CB_ADDSTRING, 0, (LPARAM) "Second");
        CHECK(SendDlgItemMessageA(dlg, 207, CB_GETCOUNT, 0, 0) == 2);
        CHECK(SetTimer(dlg, 1, 300, NULL) != 0);
        return TRUE;
    }
    if (msg == WM_TIMER) {
        HDC screen = GetDC(NULL);
        RECT r;
        KillTimer(dlg, 1);
        GetWindowRect(dlg, &r);
        CHECK(r.left == 20 && r.top == 20 && r.right == 460 && r.bottom == 320);
        /* Between the group box and the buttons: the dialog's own COLOR_BTNFACE background. */
        CHECK((GetPixel(screen, r.left + 20, r.top + 220) & 0xFFFFFF) == GetSysColor(COLOR_BTNFACE));
        CHECK(SendDlgItemMessageA(dlg, 201, BM_GETCHECK, 0, 0) == BST_CHECKED);
        CHECK(SendDlgItemMessageA(dlg, 202, BM_GETCHECK, 0, 0) == BST_UNCHECKED);
        CHECK(SendDlgItemMessageA(dlg, 203, BM_GETCHECK, 0, 0) == BST_CHECKED);
        ReleaseDC(NULL, screen);
        ExitProcess((UINT)check_finish("user32_dialog_screenshot"));
    }
    return FALSE;
}

static DWORD WINAPI dialog_thread(void *unused)
{
    DialogBoxParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(102), NULL, look_proc, 0);
    CHECK(0); /* the dialog never ends by itself */
    return 0;
}

int main(void)
{
    HANDLE thread;
    check_start();
    thread = CreateThread(NULL, 0, dialog_thread, NULL, 0, NULL);
    CHECK(thread != NULL);
    if (thread != NULL)
        WaitForSingleObject(thread, INFINITE);
    return check_finish("user32_dialog_screenshot");
}
