/*
 * The MCI CD-audio device over the app's Ogg tracks (TRACK02.OGG to TRACK04.OGG beside
 * config.txt, two seconds each, made by the test): the table of contents in MSF, TMSF and
 * milliseconds, a play of track 3 from MCI_FROM in TMSF with MCI_NOTIFY, the mode while it
 * plays and after, exactly one MM_MCINOTIFY, the track types, an item the device does not
 * serve, and the close. The test checks the mix for track 3's tone.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>

#include "mci_notify.h"

#define CDAUDIO 0xCDDA

static DWORD status(DWORD flags, DWORD item, DWORD track, MCIERROR *error)
{
    MCI_STATUS_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwItem = item;
    parms.dwTrack = track;
    parms.dwReturn = 0xDEADBEEF;
    *error = mciSendCommandA(CDAUDIO, MCI_STATUS, MCI_STATUS_ITEM | flags, (DWORD_PTR)&parms);
    return (DWORD)parms.dwReturn;
}

static void set_format(DWORD format)
{
    MCI_SET_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwTimeFormat = format;
    CHECK(mciSendCommandA(CDAUDIO, MCI_SET, MCI_SET_TIME_FORMAT, (DWORD_PTR)&parms) == 0);
}

int main(void)
{
    HWND window;
    MCI_OPEN_PARMSA open;
    MCI_PLAY_PARMS play;
    MCIERROR error;
    DWORD value;

    check_start();
    window = notify_window("cdaudio_test", WS_OVERLAPPEDWINDOW, 100, 100);
    CHECK(window != NULL);

    fill(&open, 0, sizeof open);
    open.lpstrDeviceType = "CDAudio";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, (DWORD_PTR)&open) == 0);
    CHECK(open.wDeviceID == CDAUDIO);
    /* One open device of a type. */
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, (DWORD_PTR)&open) == MCIERR_DEVICE_OPEN);

    /* The table of contents: the data track, then three audio tracks of 150 frames. */
    CHECK(status(0, MCI_STATUS_NUMBER_OF_TRACKS, 0, &error) == 4 && error == 0);
    CHECK(status(0, MCI_STATUS_MEDIA_PRESENT, 0, &error) == 1);
    set_format(MCI_FORMAT_MSF);
    CHECK(status(MCI_TRACK, MCI_STATUS_LENGTH, 3, &error) == 0x00000200); /* 0:02:00 */
    CHECK(status(MCI_TRACK, MCI_STATUS_POSITION, 3, &error) == 0x00000202); /* 2:02:00 */
    set_format(MCI_FORMAT_MILLISECONDS);
    CHECK(status(0, MCI_STATUS_LENGTH, 0, &error) == 126000);
    set_format(MCI_FORMAT_TMSF);
    CHECK(status(MCI_TRACK, MCI_STATUS_POSITION, 3, &error) == 3);
    CHECK(status(MCI_TRACK, MCI_CDA_STATUS_TYPE_TRACK, 3, &error) == MCI_CDA_TRACK_AUDIO);
    CHECK(status(MCI_TRACK, MCI_CDA_STATUS_TYPE_TRACK, 1, &error) == MCI_CDA_TRACK_OTHER);
    /* An item the device does not serve says so and leaves dwReturn alone. */
    value = status(0, MCI_STATUS_TIME_FORMAT, 0, &error);
    CHECK(error == MCIERR_UNSUPPORTED_FUNCTION && value == 0xDEADBEEF);

    /* Track 3 from its start, with a notification at its end. */
    fill(&play, 0, sizeof play);
    play.dwCallback = (DWORD_PTR)window;
    play.dwFrom = MCI_MAKE_TMSF(3, 0, 0, 0);
    CHECK(mciSendCommandA(CDAUDIO, MCI_PLAY, MCI_FROM | MCI_NOTIFY, (DWORD_PTR)&play) == 0);
    pump(300, 1);
    CHECK(status(0, MCI_STATUS_MODE, 0, &error) == MCI_MODE_PLAY);
    CHECK(MCI_TMSF_TRACK(status(0, MCI_STATUS_POSITION, 0, &error)) == 3);
    pump(6000, 1);
    CHECK(notifications == 1);
    CHECK(last_code == MCI_NOTIFY_SUCCESSFUL && last_device == CDAUDIO);
    pump(500, 2);
    CHECK(notifications == 1);
    CHECK(status(0, MCI_STATUS_MODE, 0, &error) == MCI_MODE_STOP);

    CHECK(mciSendCommandA(CDAUDIO, MCI_CLOSE, 0, 0) == 0);
    CHECK(mciSendCommandA(CDAUDIO, MCI_STOP, 0, 0) == MCIERR_INVALID_DEVICE_ID);
    DestroyWindow(window);
    return check_finish("winmm_cdaudio");
}
