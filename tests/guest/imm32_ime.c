/*
 * imm32 checked from inside the guest: every thread has one hidden, disabled default IME window of class "IME" titled
 * "Default IME", which ImmGetDefaultIMEWnd returns whatever window it is asked about; another thread has its own, gone
 * when that thread ends; WM_IME_CONTROL sent to it answers 0; the input-method calls give their fixed answers, and a
 * NULL LOGFONTA is refused with ERROR_INVALID_PARAMETER. Every failed check is printed to standard output; the exit
 * code is their number.
 */
#include "guest_check.h"

#include <imm.h>

static HWND worker_window;
static HWND worker_window_again;

/* Checks a default IME window: class, title, style, owner thread. */
static void check_ime_window(HWND ime, DWORD thread)
{
    char text[32];
    CHECK(ime != NULL);
    CHECK(IsWindow(ime));
    CHECK(GetClassNameA(ime, text, sizeof text) == 3 && same_text(text, "IME"));
    CHECK(GetWindowTextA(ime, text, sizeof text) == 11 && same_text(text, "Default IME"));
    CHECK((DWORD)GetWindowLongA(ime, GWL_STYLE) == (WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS));
    CHECK(!IsWindowVisible(ime));
    CHECK(!IsWindowEnabled(ime));
    CHECK(GetParent(ime) == NULL);
    CHECK(GetWindowThreadProcessId(ime, NULL) == thread);
}

static DWORD WINAPI worker(LPVOID unused)
{
    (void)unused;
    worker_window = ImmGetDefaultIMEWnd(NULL);
    worker_window_again = ImmGetDefaultIMEWnd((HWND)0x5678);
    check_ime_window(worker_window, GetCurrentThreadId());
    return 0;
}

int main(void)
{
    HWND ime;
    HANDLE thread;
    LOGFONTA font;
    check_start();

    /* One window per thread, whatever window is named. */
    ime = ImmGetDefaultIMEWnd(NULL);
    check_ime_window(ime, GetCurrentThreadId());
    CHECK(ImmGetDefaultIMEWnd((HWND)0x1234) == ime);
    CHECK(ImmGetDefaultIMEWnd(ime) == ime);
    CHECK(FindWindowA("IME", "Default IME") != NULL);

    thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    CHECK(thread != NULL);
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(worker_window != NULL && worker_window != ime);
    CHECK(worker_window_again == worker_window);
    /* The worker's window went with its thread; this thread's stays. */
    CHECK(!IsWindow(worker_window));
    CHECK(IsWindow(ime));

    /* The window procedure answers WM_IME_CONTROL with 0 and hands other messages on. */
    CHECK(SendMessageA(ime, WM_IME_CONTROL, IMC_OPENSTATUSWINDOW, 0) == 0);
    CHECK(SendMessageW(ime, WM_IME_CONTROL, IMC_CLOSESTATUSWINDOW, 0) == 0);
    CHECK(SendMessageA(ime, WM_IME_CONTROL, 0x10, 0) == 0);
    CHECK(SendMessageA(ime, WM_SETTEXT, 0, (LPARAM) "Other") == TRUE);
    {
        char text[32];
        CHECK(GetWindowTextA(ime, text, sizeof text) == 5 && same_text(text, "Other"));
    }

    /* The fixed answers. */
    CHECK(ImmGetContext(ime) == NULL);
    CHECK(ImmReleaseContext(ime, NULL) == TRUE);
    CHECK(ImmAssociateContext((HWND)0x1234, NULL) == NULL);
    CHECK(ImmIsIME(GetKeyboardLayout(0)) == TRUE);
    CHECK(ImmGetOpenStatus((HIMC)0x10) == FALSE);
    CHECK(ImmSetOpenStatus((HIMC)0x10, TRUE) == TRUE);
    {
        char buffer[8];
        CHECK(ImmGetCompositionStringA((HIMC)0x10, GCS_COMPSTR, buffer, sizeof buffer) == 0);
    }
    fill(&font, 0, sizeof font);
    lstrcpyA(font.lfFaceName, "MS Gothic");
    CHECK(ImmSetCompositionFontA((HIMC)0x10, &font) == TRUE);
    SetLastError(0);
    CHECK(ImmSetCompositionFontA((HIMC)0x10, NULL) == FALSE);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);

    return check_finish("imm32_ime");
}
