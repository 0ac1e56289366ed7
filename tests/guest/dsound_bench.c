/*
 * The DirectSound benchmark's program (tools/bench-dsound.sh runs it).
 *   dsound_bench <n>       plays n looping half-second buffers (44.1 kHz, 16-bit stereo, a
 *                          quiet tone each) for 5 s; prints "playing <n>" when all play.
 *   dsound_bench latency   plays one buffer five times, 200 ms each with 300 ms between;
 *                          prints "play <ms>" for each Play, counted from the moment before
 *                          the first buffer (which opens the sound device) was made.
 */
#include "dsound_check.h"

#define BYTES 88200
#define RATE 44100
#define MOST 64

static int is_latency(const char *line)
{
    const char *p;
    for (p = line; *p != '\0'; ++p)
        if (p[0] == 'l' && p[1] == 'a' && p[2] == 't' && p[3] == 'e' && p[4] == 'n' && p[5] == 'c' && p[6] == 'y')
            return 1;
    return 0;
}

/* The last number on the command line. */
static int count_argument(const char *line)
{
    int value = 0;
    const char *p;
    for (p = line; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9')
            value = value * 10 + (*p - '0');
        else if (*p == ' ')
            value = 0;
    }
    return value;
}

int main(void)
{
    IDirectSound *ds = NULL;
    IDirectSoundBuffer *buffers[MOST];
    const char *line = GetCommandLineA();
    DWORD start;
    int n;
    int i;
    check_start();
    CHECK(DirectSoundCreate(NULL, &ds, NULL) == DS_OK);
    if (ds == NULL)
        return check_finish("dsound_bench");
    start = GetTickCount();
    if (is_latency(line)) {
        IDirectSoundBuffer *buffer = make_buffer(ds, BYTES, RATE, 16, 2, 0);
        CHECK(buffer != NULL && write_tone(buffer, BYTES, RATE, 1000.0, 0.5) == DS_OK);
        Sleep(500);
        for (i = 0; i < 5 && buffer != NULL; ++i) {
            DWORD at;
            CHECK(IDirectSoundBuffer_SetCurrentPosition(buffer, 0) == DS_OK);
            at = GetTickCount() - start;
            CHECK(IDirectSoundBuffer_Play(buffer, 0, 0, DSBPLAY_LOOPING) == DS_OK);
            print("play ");
            print_number(at);
            print("\r\n");
            Sleep(200);
            CHECK(IDirectSoundBuffer_Stop(buffer) == DS_OK);
            Sleep(300);
        }
        return check_finish("dsound_bench");
    }
    {
        /* The primary buffer opens the sound device, with no buffer playing too. */
        DSBUFFERDESC desc;
        IDirectSoundBuffer *primary = NULL;
        fill(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        CHECK(IDirectSound_CreateSoundBuffer(ds, &desc, &primary, NULL) == DS_OK);
    }
    n = count_argument(line);
    if (n > MOST)
        n = MOST;
    for (i = 0; i < n; ++i) {
        buffers[i] = make_buffer(ds, BYTES, RATE, 16, 2, DSBCAPS_CTRLVOLUME);
        CHECK(buffers[i] != NULL);
        if (buffers[i] == NULL)
            return check_finish("dsound_bench");
        /* Whole periods in the half second: 200, 210, ... Hz, each at 1/64 of full scale. */
        CHECK(write_tone(buffers[i], BYTES, RATE, 200.0 + 10.0 * i, 1.0 / 64) == DS_OK);
    }
    for (i = 0; i < n; ++i)
        CHECK(IDirectSoundBuffer_Play(buffers[i], 0, 0, DSBPLAY_LOOPING) == DS_OK);
    print("playing ");
    print_number((DWORD)n);
    print("\r\n");
    FlushFileBuffers(out);
    Sleep(5000);
    for (i = 0; i < n; ++i)
        IDirectSoundBuffer_Release(buffers[i]);
    IDirectSound_Release(ds);
    return check_finish("dsound_bench");
}
