/*
 * MCIWnd over the movie device: "mpegvideo!intro.mpg" (guest_load_test.sh writes a test
 * movie of 2.5 s under that name, played through the test decoder filter on drive Z:)
 * opened in a child window, played to its end with one MCIWNDM_NOTIFYMODE per change of
 * mode (playing, then stopped), closed and destroyed.
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <vfw.h>

#include "mciwnd_notify.h"

int main(void)
{
    WNDCLASSA wc;
    HWND parent, mci;
    char mode[16];
    HINSTANCE instance = GetModuleHandleA(NULL);
    check_start();

    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = parent_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "mciwnd_parent";
    CHECK(RegisterClassA(&wc) != 0);
    parent = CreateWindowA("mciwnd_parent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, NULL, NULL, instance, NULL);
    CHECK(parent != NULL);
    mci = MCIWndCreateA(parent, instance, WS_CHILD | MCIWNDF_NOTIFYMODE, NULL);
    CHECK(mci != NULL);
    if (mci == NULL)
        return check_finish("msvfw32_mciwnd_movie");

    CHECK(SendMessageA(mci, MCIWNDM_OPENA, 0, (LPARAM) "mpegvideo!intro.mpg") == 0);
    CHECK(SendMessageA(mci, MCIWNDM_CAN_PLAY, 0, 0) == 1);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, sizeof mode, (LPARAM)mode) == MCI_MODE_STOP);
    CHECK(same_text(mode, "stopped"));
    CHECK(SendMessageA(mci, MCI_PLAY, 0, 0) == 0);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_PLAY);
    pump(8000, &notify_stopped);
    CHECK(notify_playing == 1);
    CHECK(notify_stopped == 1);
    CHECK(last_mode == MCI_MODE_STOP);
    /* Two more timer ticks with the same mode post nothing. */
    pump(2200, NULL);
    CHECK(notify_count == 2);

    CHECK(SendMessageA(mci, MCI_CLOSE, 0, 0) == 0);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_NOT_READY);
    CHECK(DestroyWindow(mci));
    CHECK(DestroyWindow(parent));
    return check_finish("msvfw32_mciwnd_movie");
}
