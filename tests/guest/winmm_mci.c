/*
 * winmm's MCI command layer, checked from inside the guest with the drivers that answer
 * through DefDriverProc (sequencer, avivideo): a driver that refuses its device leaves no
 * device behind, commands to a device that is not open answer MCIERR_INVALID_DEVICE_ID,
 * command strings are not recognised and leave the return buffer alone, and error texts are
 * given only whole.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <mmsystem.h>

#define SEQUENCER 0x31D1
#define AVIVIDEO 0xA515

static MCIERROR open_type(const char *type, MCIDEVICEID *id)
{
    MCI_OPEN_PARMSA parms;
    MCIERROR result;
    fill(&parms, 0, sizeof parms);
    parms.lpstrDeviceType = type;
    result = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, (DWORD_PTR)&parms);
    *id = parms.wDeviceID;
    return result;
}

static void refusing_drivers(void)
{
    MCI_OPEN_PARMSA parms;
    MCI_PLAY_PARMS play;
    MCIDEVICEID id = 0;

    /* The sequencer's driver answers MCI_OPEN_DRIVER with 1: no device stays open, so the
       same type opens (and is refused) again, and commands find no device. */
    CHECK(open_type("Sequencer", &id) == 1);
    CHECK(id == SEQUENCER);
    fill(&play, 0, sizeof play);
    CHECK(mciSendCommandA(SEQUENCER, MCI_PLAY, 0, (DWORD_PTR)&play) == MCIERR_INVALID_DEVICE_ID);
    CHECK(mciSendCommandA(SEQUENCER, MCI_CLOSE, 0, 0) == MCIERR_INVALID_DEVICE_ID);
    CHECK(open_type("sequencer", &id) == 1);

    /* By the element's extension, case-insensitively, the last dot counting. */
    fill(&parms, 0, sizeof parms);
    parms.lpstrElementName = "intro.b.AVI";
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_ELEMENT, (DWORD_PTR)&parms) == 1);
    CHECK(parms.wDeviceID == AVIVIDEO);
    CHECK(mciSendCommandA(AVIVIDEO, MCI_STOP, 0, 0) == MCIERR_INVALID_DEVICE_ID);

    /* Device id 0 answers 0. */
    CHECK(mciSendCommandA(0, MCI_PLAY, 0, (DWORD_PTR)&play) == 0);
    /* A NULL open block is refused. */
    CHECK(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, 0) == MMSYSERR_INVALPARAM);
}

static void strings_and_texts(void)
{
    char buffer[200];
    unsigned i;

    fill(buffer, 'x', sizeof buffer);
    CHECK(mciSendStringA("play cdaudio from 1 to 2", buffer, sizeof buffer, NULL) == MCIERR_UNRECOGNIZED_COMMAND);
    for (i = 0; i < sizeof buffer; ++i)
        if (buffer[i] != 'x')
            break;
    CHECK(i == sizeof buffer);

    CHECK(mciGetErrorStringA(MCIERR_FILE_NOT_FOUND, buffer, sizeof buffer));
    CHECK(same_text(buffer, "Cannot find the specified file.  Make sure the path and filename are correct."));
    CHECK(mciGetErrorStringA(0, buffer, sizeof buffer));
    CHECK(same_text(buffer, "The specified command was carried out."));

    /* An unknown code, or a buffer too small for the whole text: FALSE, the buffer untouched. */
    fill(buffer, 'x', sizeof buffer);
    CHECK(!mciGetErrorStringA(263, buffer, sizeof buffer));
    CHECK(!mciGetErrorStringA(MCIERR_FILE_NOT_FOUND, buffer, 10));
    CHECK(buffer[0] == 'x' && buffer[9] == 'x');
    CHECK(!mciGetErrorStringA(MCIERR_FILE_NOT_FOUND, NULL, 100));
}

int main(void)
{
    check_start();
    refusing_drivers();
    strings_and_texts();
    return check_finish("winmm_mci");
}
