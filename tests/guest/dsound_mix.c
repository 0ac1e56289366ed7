/*
 * DirectSound heard in the mix (the test captures it): one half-second 44.1 kHz 16-bit
 * stereo buffer holding a 1,000 Hz tone at half of full scale, played looping in four
 * phases of 600 ms with 300 ms of silence between them:
 *   1. as written;
 *   2. at a volume of -2,000 hundredths of a decibel (20 dB lower);
 *   3. at 22,050 Hz, heard an octave lower (500 Hz);
 *   4. a duplicate made before the original's ring was rewritten with a 2,000 Hz tone: the
 *      two share their samples, so the duplicate plays 2,000 Hz.
 * Each phase's start is printed as "phase <n> <ms after the first Play>".
 */
#include "dsound_check.h"

#define BYTES 88200
#define RATE 44100

static DWORD first_play;

static void phase(int n, IDirectSoundBuffer *buffer)
{
    DWORD now;
    CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 0) == DS_OK);
    CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
    now = GetTickCount();
    if (n == 1)
        first_play = now;
    print("phase ");
    print_number((DWORD)n);
    print(" ");
    print_number(now - first_play);
    print("\r\n");
    Sleep(600);
    CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
    Sleep(300);
}

int main(void)
{
    IDirectSound *ds = NULL;
    IDirectSoundBuffer *buffer;
    IDirectSoundBuffer *copy = NULL;
    check_start();
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK);
    buffer = make_buffer(ds, BYTES, RATE, 16, 2, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    CHECK(buffer != NULL);
    if (buffer == NULL)
        return check_finish("dsound_mix");
    CHECK(write_tone(buffer, BYTES, RATE, 1000.0, 0.5) == DS_OK);
    Sleep(300);

    phase(1, buffer);
    CHECK(IDirectSoundBuffer_SetVolume(buffer, -2000) == DS_OK);
    phase(2, buffer);
    CHECK(IDirectSoundBuffer_SetVolume(buffer, 0) == DS_OK);
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, 22050) == DS_OK);
    phase(3, buffer);
    CHECK(IDirectSoundBuffer_SetFrequency(buffer, DSBFREQUENCY_ORIGINAL) == DS_OK);
    CHECK(IDirectSound_DuplicateSoundBuffer(ds, buffer, &copy) == DS_OK && copy != NULL);
    CHECK(write_tone(buffer, BYTES, RATE, 2000.0, 0.5) == DS_OK);
    if (copy != NULL) {
        phase(4, copy);
        CHECK(IDirectSoundBuffer_Release(copy) == 0);
    }
    CHECK(IDirectSoundBuffer_Release(buffer) == 0);
    CHECK(IDirectSound_Release(ds) == 0);
    return check_finish("dsound_mix");
}
