/*
 * The MCI movie device ("mpegvideo") over C:\tone.mpg, which the test makes as a PCM WAVE
 * file: the filter graph renders it through the WAVE parser and the audio renderer. The open
 * by the element's extension; a play with MCI_NOTIFY that posts one MCI_NOTIFY_SUCCESSFUL at
 * the graph's completion (the whole tone first in the mix), the mode while it plays (0x20E)
 * and after (0x20D, also on later calls); on a new device, a play that MCI_PAUSE holds
 * (0x211) and MCI_STOP ends with one MCI_NOTIFY_ABORTED, and a play that the close ends,
 * aborted; a play whose end the mode probe finds (one MCI_NOTIFY_SUCCESSFUL), one without
 * MCI_NOTIFY (none); a status with MCI_NOTIFY answered to its own dwCallback; MCI_WINDOW
 * without video (346); MCI_PUT of a rectangle alone; a missing element (275, no device
 * left). The test checks the mix.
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

static MCIERROR play(HWND window)
{
    MCI_PLAY_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwCallback = (DWORD_PTR)window;
    return mciSendCommandA(MPEGVIDEO, MCI_PLAY, MCI_NOTIFY, (DWORD_PTR)&parms);
}

static MCIERROR open_tone(void)
{
    MCI_OPEN_PARMSA open;
    MCIERROR result;
    fill(&open, 0, sizeof open);
    open.lpstrElementName = "C:\\tone.mpg";
    result = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open);
    CHECK(result != 0 || open.wDeviceID == MPEGVIDEO);
    return result;
}

int main(void)
{
    HWND window;
    MCI_OPEN_PARMSA open;
    MCI_STATUS_PARMS status;
    MCI_DGV_WINDOW_PARMSA window_parms;
    MCI_DGV_PUT_PARMS put_parms;
    DWORD start, took;

    check_start();
    window = notify_window("mciqtz32_test", WS_OVERLAPPEDWINDOW, 100, 100);

    /* A missing element: 275 and no device left. */
    fill(&open, 0, sizeof open);
    open.lpstrElementName = "C:\\missing.mpg";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open) == MCIERR_FILE_NOT_FOUND);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PLAY, 0, 0) == MCIERR_INVALID_DEVICE_ID);

    CHECK(open_tone() == 0);
    CHECK(mode() == MCI_MODE_STOP);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_SET, MCI_WAIT, 0) == 0);
    /* A sound without video has no window to own. */
    fill(&window_parms, 0, sizeof window_parms);
    window_parms.hWnd = window;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_WINDOW, MCI_DGV_WINDOW_HWND, (DWORD_PTR)&window_parms) == 346);
    /* A rectangle without a destination places nothing. */
    fill(&put_parms, 0, sizeof put_parms);
    put_parms.rc.right = 320;
    put_parms.rc.bottom = 240;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PUT, MCI_DGV_RECT, (DWORD_PTR)&put_parms) == 0);

    /* A status with MCI_NOTIFY answers to its own callback window, at once. */
    fill(&status, 0, sizeof status);
    status.dwCallback = (DWORD_PTR)window;
    status.dwItem = MCI_STATUS_MODE;
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_STATUS, MCI_STATUS_ITEM | MCI_NOTIFY, (DWORD_PTR)&status) == 0);
    CHECK(status.dwReturn == MCI_MODE_STOP);
    CHECK(notifications == 1 && last_code == MCI_NOTIFY_SUCCESSFUL && last_device == MPEGVIDEO);
    notifications = 0;

    /* The tone to its end: one notification when the graph completes, then stopped. */
    start = GetTickCount();
    CHECK(play(window) == 0);
    CHECK(mode() == MCI_MODE_PLAY);
    pump(6000, 1);
    took = GetTickCount() - start;
    CHECK(notifications == 1 && last_code == MCI_NOTIFY_SUCCESSFUL && last_device == MPEGVIDEO);
    CHECK(took >= 900);
    pump(400, 2);
    CHECK(notifications == 1);
    CHECK(mode() == MCI_MODE_STOP);
    CHECK(mode() == MCI_MODE_STOP);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_CLOSE, 0, 0) == 0);

    /* Paused during a play, then stopped: one notification, aborted. */
    CHECK(open_tone() == 0);
    CHECK(play(window) == 0);
    pump(200, 2);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PAUSE, 0, 0) == 0);
    CHECK(mode() == MCI_MODE_PAUSE);
    CHECK(notifications == 1);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_STOP, 0, 0) == 0);
    pump(1000, 2);
    CHECK(notifications == 2 && last_code == MCI_NOTIFY_ABORTED && last_device == MPEGVIDEO);
    pump(300, 3);
    CHECK(notifications == 2);
    CHECK(mode() == MCI_MODE_STOP);

    /* Played on and closed during the play: aborted too, and the device is gone. */
    CHECK(play(window) == 0);
    CHECK(mode() == MCI_MODE_PLAY);
    pump(200, 3);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_CLOSE, 0, 0) == 0);
    pump(1000, 3);
    CHECK(notifications == 3 && last_code == MCI_NOTIFY_ABORTED);
    pump(300, 4);
    CHECK(notifications == 3);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PLAY, 0, 0) == MCIERR_INVALID_DEVICE_ID);

    /* Watched through the mode to its end: still one notification, successful. */
    CHECK(open_tone() == 0);
    CHECK(play(window) == 0);
    start = GetTickCount();
    while (mode() == MCI_MODE_PLAY && GetTickCount() - start < 6000)
        Sleep(5);
    CHECK(mode() == MCI_MODE_STOP);
    pump(1000, 4);
    CHECK(notifications == 4 && last_code == MCI_NOTIFY_SUCCESSFUL);
    pump(300, 5);
    CHECK(notifications == 4);

    /* A play without MCI_NOTIFY posts nothing. */
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_CLOSE, 0, 0) == 0);
    CHECK(open_tone() == 0);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_PLAY, 0, 0) == 0);
    CHECK(mode() == MCI_MODE_PLAY);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_STOP, 0, 0) == 0);
    CHECK(mode() == MCI_MODE_STOP);
    pump(300, 5);
    CHECK(notifications == 4);
    CHECK(mciSendCommandA(MPEGVIDEO, MCI_CLOSE, 0, 0) == 0);
    DestroyWindow(window);
    return check_finish("mciqtz32_play");
}
