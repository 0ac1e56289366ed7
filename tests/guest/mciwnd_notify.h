/*
 * The MCIWNDM_NOTIFYMODE side of the MCIWnd test programs: a parent window procedure that
 * counts the mode notifications it receives (all, stopped, playing) and keeps the last mode,
 * and a message pump. Include after guest_check.h, mmsystem.h and vfw.h.
 */
#ifndef MCIWND_NOTIFY_H
#define MCIWND_NOTIFY_H

static int notify_count, notify_stopped, notify_playing;
static LPARAM last_mode;

static LRESULT CALLBACK parent_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == MCIWNDM_NOTIFYMODE) {
        ++notify_count;
        last_mode = lp;
        if (lp == MCI_MODE_STOP)
            ++notify_stopped;
        if (lp == MCI_MODE_PLAY)
            ++notify_playing;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

/* Runs the message loop for `ms` milliseconds, or until `done` becomes non-zero. */
static void pump(DWORD ms, const int *done)
{
    DWORD start = GetTickCount();
    MSG m;
    while (GetTickCount() - start < ms && (done == NULL || *done == 0)) {
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        Sleep(10);
    }
}

#endif
