/*
 * The MCI wave-audio device over C:\tone.wav (a PCM tone the test makes): the open by the
 * element's extension, MCI_GETDEVCAPS, a play with MCI_NOTIFY that posts one
 * MCI_NOTIFY_SUCCESSFUL at its end, the mode while it plays and after, a second play that
 * MCI_STOP ends with one MCI_NOTIFY_ABORTED, a missing element (275 and its text in the
 * user's language), a device opened without an element, and an item it does not serve.
 * Prints "code page: N" so the test knows the run's language. The test checks the mix.
 * With the argument "half" the program only plays the tone once with the mixer's wave
 * volume at 32768 of 65535, for the test to compare the two mixes' levels.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>

#include "mci_notify.h"

#define WAVEAUDIO 0x3A5E

static DWORD mode(void)
{
    MCI_STATUS_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwItem = MCI_STATUS_MODE;
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_STATUS, MCI_STATUS_ITEM, (DWORD_PTR)&parms) == 0);
    return (DWORD)parms.dwReturn;
}

static DWORD can_play(void)
{
    MCI_GETDEVCAPS_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwItem = MCI_GETDEVCAPS_CAN_PLAY;
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, (DWORD_PTR)&parms) == 0);
    return (DWORD)parms.dwReturn;
}

static MCIERROR play(HWND window)
{
    MCI_PLAY_PARMS parms;
    fill(&parms, 0, sizeof parms);
    parms.dwCallback = (DWORD_PTR)window;
    return mciSendCommandA(WAVEAUDIO, MCI_PLAY, MCI_NOTIFY, (DWORD_PTR)&parms);
}

/* The wave line's volume control (id 6) set to half of full scale. */
static void half_volume(void)
{
    MIXERCONTROLDETAILS details;
    MIXERCONTROLDETAILS_UNSIGNED value;
    HMIXER mixer;
    CHECK(mixerOpen(&mixer, 0, 0, 0, 0) == 0);
    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    details.dwControlID = 6;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    value.dwValue = 32768;
    CHECK(mixerSetControlDetails((HMIXEROBJ)mixer, &details, MIXER_OBJECTF_HMIXER) == 0);
    CHECK(mixerClose(mixer) == 0);
}

static int has_argument(const char *word)
{
    const char *line = GetCommandLineA();
    const char *last = line;
    for (; *line != '\0'; ++line)
        if (*line == ' ')
            last = line + 1;
    return same_text(last, word);
}

int main(void)
{
    HWND window;
    MCI_OPEN_PARMSA open;
    MCI_STATUS_PARMS status;
    char text[256];

    check_start();
    print("code page: ");
    print_number(GetACP());
    print("\n");
    window = notify_window("mciwave_test", WS_OVERLAPPEDWINDOW, 100, 100);

    if (has_argument("half")) {
        half_volume();
        fill(&open, 0, sizeof open);
        open.lpstrElementName = "C:\\tone.wav";
        CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open) == 0);
        CHECK(play(window) == 0);
        pump(5000, 1);
        CHECK(notifications == 1);
        CHECK(mciSendCommandA(WAVEAUDIO, MCI_CLOSE, 0, 0) == 0);
        return check_finish("winmm_mciwave");
    }

    /* A missing element: 275 and no device left; its text in the user's language. */
    fill(&open, 0, sizeof open);
    open.lpstrElementName = "C:\\missing.wav";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open) == MCIERR_FILE_NOT_FOUND);
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_PLAY, 0, 0) == MCIERR_INVALID_DEVICE_ID);
    CHECK(mciGetErrorStringA(MCIERR_FILE_NOT_FOUND, text, sizeof text));
    if (GetACP() == 932)
        CHECK(same_text(text, "\x8e\x77\x92\xe8\x82\xb3\x82\xea\x82\xbd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
                              "\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\x83\x70\x83\x58"
                              "\x82\xc6\x83\x74\x83\x40\x83\x43\x83\x8b\x96\xbc\x82\xaa\x90\xb3\x82\xb5\x82\xa2"
                              "\x82\xa9\x82\xc7\x82\xa4\x82\xa9\x8a\x6d\x94\x46\x82\xb5\x82\xc4\x82\xad\x82\xbe"
                              "\x82\xb3\x82\xa2\x81\x42"));
    else
        CHECK(same_text(text, "Cannot find the specified file.  Make sure the path and filename are correct."));

    /* Without an element: nothing to play. */
    fill(&open, 0, sizeof open);
    open.lpstrDeviceType = "waveaudio";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, (DWORD_PTR)&open) == 0 && open.wDeviceID == WAVEAUDIO);
    CHECK(can_play() == 0);
    CHECK(play(window) == MCIERR_NONAPPLICABLE_FUNCTION);
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_CLOSE, 0, 0) == 0);

    /* The tone: one notification at its end, and it plays again. */
    fill(&open, 0, sizeof open);
    open.lpstrElementName = "C:\\Tone.WAV";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&open) == 0 && open.wDeviceID == WAVEAUDIO);
    CHECK(can_play() == 1);
    CHECK(mode() == MCI_MODE_STOP);
    CHECK(play(window) == 0);
    CHECK(mode() == MCI_MODE_PLAY);
    pump(5000, 1);
    CHECK(notifications == 1 && last_code == MCI_NOTIFY_SUCCESSFUL && last_device == WAVEAUDIO);
    pump(400, 2);
    CHECK(notifications == 1);
    CHECK(mode() == MCI_MODE_STOP);

    /* Stopped during a play: one notification, aborted. */
    CHECK(play(window) == 0);
    pump(200, 2);
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_STOP, 0, 0) == 0);
    pump(1000, 2);
    CHECK(notifications == 2 && last_code == MCI_NOTIFY_ABORTED);
    pump(300, 3);
    CHECK(notifications == 2);
    CHECK(mode() == MCI_MODE_STOP);

    fill(&status, 0, sizeof status);
    status.dwItem = MCI_STATUS_LENGTH;
    status.dwReturn = 77;
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_STATUS, MCI_STATUS_ITEM, (DWORD_PTR)&status) == MCIERR_UNSUPPORTED_FUNCTION);
    CHECK(status.dwReturn == 77);
    CHECK(mciSendCommandA(WAVEAUDIO, MCI_CLOSE, 0, 0) == 0);
    DestroyWindow(window);
    return check_finish("winmm_mciwave");
}
