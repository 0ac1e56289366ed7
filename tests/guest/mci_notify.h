/*
 * The MM_MCINOTIFY side of the MCI test programs: a window that counts the notifications it
 * receives and keeps the last code and device, and a message pump that runs until enough
 * have come or the time is up. Include after guest_check.h and mmsystem.h.
 */
#ifndef MCI_NOTIFY_H
#define MCI_NOTIFY_H

static int notifications;
static WPARAM last_code;
static LPARAM last_device;

static LRESULT CALLBACK notify_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == MM_MCINOTIFY) {
        ++notifications;
        last_code = wParam;
        last_device = lParam;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

/* A top-level window of that procedure, of the class `name`. */
static GUEST_CHECK_UNUSED HWND notify_window(const char *name, DWORD style, int width, int height)
{
    WNDCLASSA wc;
    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = notify_window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = name;
    RegisterClassA(&wc);
    return CreateWindowA(name, name, style, 0, 0, width, height, NULL, NULL, wc.hInstance, NULL);
}

/* Runs the messages for `ms` milliseconds, or until `until` notifications have come. */
static GUEST_CHECK_UNUSED void pump(DWORD ms, int until)
{
    DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < ms && notifications < until) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(10);
    }
}

#endif
