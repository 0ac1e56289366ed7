/*
 * The MCI movie device over C:\movie.mpg, a test movie that the test decoder filter on drive
 * Z: decodes: MCI_WINDOW gives the video window to the program's window (its child), shows,
 * hides and titles that window; MCI_PUT places the video at (10, 20) with size 320 x 240; a
 * play with MCI_NOTIFY runs at 0x20E and posts one MCI_NOTIFY_SUCCESSFUL at its end, then
 * the mode is 0x20D.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <digitalv.h>

#include "mci_notify.h"

#define MPEGVIDEO 0x36E6

static DWORD mode(void)
{
    MCI_STATUS_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwItem = MCI_STATUS_MODE;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_STATUS, MCI_STATUS_ITEM, (DWORD_PTR)&parms) == 0);
    return (DWORD)parms.dwReturn;
}

int main(void)
{
    HWND window, video;
    MCI_OPEN_PARMSA open;
    MCI_PLAY_PARMS play;
    MCI_DGV_WINDOW_PARMSA window_parms;
    MCI_DGV_PUT_PARMS put_parms;
    RECT rect;
    POINT origin = {0, 0};
    char text[32];

    check_start();
    window = notify_window("mciqtz32_movie", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 320);

    fill(&open, 0, sizeof open);
    open.lpstrElementName = "C:\\movie.mpg";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open) == 0 && open.wDeviceID == MPEGVIDEO);
    CHECK(mode() == MCI_MODE_STOP);

    /* The video window becomes the program window's child; state and text act on the owner. */
    fill(&window_parms, 0, sizeof window_parms);
    window_parms.hWnd = window;
    window_parms.nCmdShow = SW_HIDE;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_WINDOW, MCI_DGV_WINDOW_HWND | MCI_DGV_WINDOW_STATE,
                          (DWORD_PTR)&window_parms) == 0);
    CHECK(!IsWindowVisible(window));
    video = GetWindow(window, GW_CHILD);
    CHECK(video != NULL);
    window_parms.nCmdShow = SW_SHOW;
    window_parms.lpstrText = "movie";
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_WINDOW, MCI_DGV_WINDOW_STATE | MCI_DGV_WINDOW_TEXT,
                          (DWORD_PTR)&window_parms) == 0);
    CHECK(IsWindowVisible(window));
    CHECK(GetWindowTextA(window, text, sizeof text) == 5 && same_text(text, "movie"));

    fill(&put_parms, 0, sizeof put_parms);
    put_parms.rc.left = 10;
    put_parms.rc.top = 20;
    put_parms.rc.right = 330;
    put_parms.rc.bottom = 260;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PUT, MCI_DGV_RECT | MCI_DGV_PUT_DESTINATION, (DWORD_PTR)&put_parms) == 0);
    if (video != NULL) {
        ClientToScreen(window, &origin);
        CHECK(GetWindowRect(video, &rect));
        CHECK(rect.left - origin.x == 10 && rect.top - origin.y == 20);
        CHECK(rect.right - rect.left == 320 && rect.bottom - rect.top == 240);
    }

    fill(&play, 0, sizeof play);
    play.dwCallback = (DWORD_PTR)window;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PLAY, MCI_NOTIFY, (DWORD_PTR)&play) == 0);
    CHECK(mode() == MCI_MODE_PLAY);
    pump(8000, 1);
    CHECK(notifications == 1 && last_code == MCI_NOTIFY_SUCCESSFUL);
    CHECK(mode() == MCI_MODE_STOP);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_CLOSE, 0, 0) == 0);
    DestroyWindow(window);
    return check_finish("mciqtz32_movie");
}
