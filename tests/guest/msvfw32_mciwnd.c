/*
 * The MCIWnd window class without the movie device: the class registered at msvfw32's
 * attach, a window without a device, an open whose device fails (its MCI error, the window
 * stays without a device), a creation whose file does not open, the wave-audio device
 * "waveaudio!x.wav" (guest_load_test.sh writes x.wav) played to its end with one
 * MCIWNDM_NOTIFYMODE per change of mode, close and destroy.
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <vfw.h>

#include "mciwnd_notify.h"

int main(void)
{
    WNDCLASSA wc;
    HWND parent, mci, other;
    char name[32], mode[16];
    HINSTANCE instance = GetModuleHandleA(NULL);
    check_start();

    CHECK(GetClassInfoA(NULL, "MCIWndClass", &wc));
    CHECK(wc.cbWndExtra == 4);

    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = parent_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "mciwnd_parent";
    CHECK(RegisterClassA(&wc) != 0);
    parent = CreateWindowA("mciwnd_parent", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200, NULL, NULL, instance, NULL);
    CHECK(parent != NULL);

    /* A window without a device. */
    mci = MCIWndCreateA(parent, instance, WS_CHILD | MCIWNDF_NOTIFYMODE, NULL);
    CHECK(mci != NULL);
    if (mci == NULL)
        return check_finish("msvfw32_mciwnd");
    CHECK(GetClassNameA(mci, name, sizeof name) == 11 && same_text(name, "MCIWndClass"));
    CHECK((GetWindowLongA(mci, GWL_STYLE) & 0x50800000) == 0x50800000);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, sizeof mode, (LPARAM)mode) == MCI_MODE_NOT_READY);
    CHECK(same_text(mode, "not ready"));
    CHECK(SendMessageA(mci, MCIWNDM_CAN_PLAY, 0, 0) == 0);

    /* A device whose element is missing: its MCI error, and still no device. */
    CHECK(SendMessageA(mci, MCIWNDM_OPENA, 0, (LPARAM) "missing.wav") == MCIERR_FILE_NOT_FOUND);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_NOT_READY);
    other = MCIWndCreateA(parent, instance, WS_CHILD, "waveaudio!missing.wav");
    CHECK(other != NULL);
    CHECK(other != NULL && SendMessageA(other, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_NOT_READY);
    CHECK(other != NULL && DestroyWindow(other));

    /* The wave-audio device: played to its end, one notification per change of mode. */
    CHECK(SendMessageA(mci, MCIWNDM_OPENA, 0, (LPARAM) "waveaudio!x.wav") == 0);
    CHECK(SendMessageA(mci, MCIWNDM_CAN_PLAY, 0, 0) == 1);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, sizeof mode, (LPARAM)mode) == MCI_MODE_STOP);
    CHECK(same_text(mode, "stopped"));
    CHECK(SendMessageA(mci, MCI_PLAY, 0, 0) == 0);
    pump(5000, &notify_stopped);
    CHECK(notify_stopped == 1);
    CHECK(last_mode == MCI_MODE_STOP);
    /* Two more timer ticks with the same mode post nothing. */
    pump(2200, NULL);
    CHECK(notify_stopped == 1);
    CHECK(notify_count == notify_stopped + notify_playing);
    CHECK(notify_playing <= 1);
    /* A new open closes the earlier device first (one wave-audio device at a time). */
    CHECK(SendMessageA(mci, MCIWNDM_OPENA, 0, (LPARAM) "x.wav") == 0);
    CHECK(SendMessageA(mci, MCI_CLOSE, 0, 0) == 0);
    CHECK(SendMessageA(mci, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_NOT_READY);
    CHECK(SendMessageA(mci, MCIWNDM_OPENA, 0, (LPARAM) "x.wav") == 0);
    /* Destroying a window with a device closes it: the device opens again afterwards. */
    CHECK(DestroyWindow(mci));
    mci = MCIWndCreateA(parent, instance, WS_CHILD, "x.wav");
    CHECK(mci != NULL && SendMessageA(mci, MCIWNDM_GETMODEA, 0, 0) == MCI_MODE_STOP);
    CHECK(mci != NULL && DestroyWindow(mci));
    DestroyWindow(parent);
    return check_finish("msvfw32_mciwnd");
}
