/*
 * The waveOut benchmark's guest program (tools/bench-waveout.sh). Its command line picks:
 *     cpu <devices> <ms>   that many devices open at 44.1 kHz 16-bit stereo, each fed a quiet
 *                          tone through two headers of 100 ms refilled at WOM_DONE (events),
 *                          for <ms> milliseconds
 *     latency <writes>     one device; each of the writes puts 50 ms of tone onto the idle
 *                          device 400 ms after the last one ended, and prints when it was made
 *                          (milliseconds after the waveOutOpen call, on the performance counter)
 */
#include "guest_check.h"

#include <mmsystem.h>

#define RATE 44100
#define CHUNK_FRAMES (RATE / 10)
#define MAX_DEVICES 16

static short tone[CHUNK_FRAMES * 2];
static WAVEHDR headers[MAX_DEVICES][2];
static HWAVEOUT devices[MAX_DEVICES];
static HANDLE events[MAX_DEVICES];
static LARGE_INTEGER frequency, opened;

static DWORD number(const char *text)
{
    DWORD value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (DWORD)(*text++ - '0');
    return value;
}

static const char *next_word(const char *p, char *word, int size)
{
    int n = 0;
    while (*p == ' ')
        ++p;
    while (*p != '\0' && *p != ' ' && n < size - 1)
        word[n++] = *p++;
    word[n] = '\0';
    return p;
}

static DWORD elapsed_ms(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (DWORD)((now.QuadPart - opened.QuadPart) * 1000 / frequency.QuadPart);
}

static void format44(WAVEFORMATEX *f)
{
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = 2;
    f->nSamplesPerSec = RATE;
    f->nAvgBytesPerSec = RATE * 4;
    f->nBlockAlign = 4;
    f->wBitsPerSample = 16;
    f->cbSize = 0;
}

int main(void)
{
    char word[16];
    const char *p = GetCommandLineA();
    DWORD count, amount, i, k, start;
    WAVEFORMATEX f;
    check_start();
    p = next_word(p, word, sizeof word);
    p = next_word(p, word, sizeof word);
    {
        char value[16];
        p = next_word(p, value, sizeof value);
        count = number(value);
        next_word(p, value, sizeof value);
        amount = number(value);
    }
    /* A quiet 441 Hz square wave, so that sixteen devices do not clip. */
    for (i = 0; i < CHUNK_FRAMES; ++i)
        tone[2 * i] = tone[2 * i + 1] = (short)((i / 50) % 2 ? 1000 : -1000);
    format44(&f);
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&opened);

    if (same_text(word, "cpu")) {
        if (count > MAX_DEVICES)
            count = MAX_DEVICES;
        for (k = 0; k < count; ++k) {
            events[k] = CreateEventA(NULL, FALSE, FALSE, NULL);
            CHECK(waveOutOpen(&devices[k], WAVE_MAPPER, &f, (DWORD_PTR)events[k], 0, CALLBACK_EVENT) == 0);
            for (i = 0; i < 2; ++i) {
                headers[k][i].lpData = (LPSTR)tone;
                headers[k][i].dwBufferLength = sizeof tone;
                CHECK(waveOutPrepareHeader(devices[k], &headers[k][i], sizeof(WAVEHDR)) == 0);
                CHECK(waveOutWrite(devices[k], &headers[k][i], sizeof(WAVEHDR)) == 0);
            }
        }
        start = GetTickCount();
        while (GetTickCount() - start < amount) {
            WaitForMultipleObjects(count, events, FALSE, 200);
            for (k = 0; k < count; ++k)
                for (i = 0; i < 2; ++i)
                    if (!(headers[k][i].dwFlags & WHDR_INQUEUE))
                        waveOutWrite(devices[k], &headers[k][i], sizeof(WAVEHDR));
        }
        for (k = 0; k < count; ++k) {
            waveOutReset(devices[k]);
            for (i = 0; i < 2; ++i)
                waveOutUnprepareHeader(devices[k], &headers[k][i], sizeof(WAVEHDR));
            CHECK(waveOutClose(devices[k]) == 0);
        }
    } else {
        HWAVEOUT hwo;
        WAVEHDR *h = &headers[0][0];
        CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) == 0);
        h->lpData = (LPSTR)tone;
        h->dwBufferLength = sizeof tone / 2;
        CHECK(waveOutPrepareHeader(hwo, h, sizeof *h) == 0);
        for (k = 0; k < count; ++k) {
            Sleep(400);
            print("write_ms=");
            print_number(elapsed_ms());
            print("\r\n");
            CHECK(waveOutWrite(hwo, h, sizeof *h) == 0);
            while (!(h->dwFlags & WHDR_DONE))
                Sleep(1);
        }
        Sleep(200);
        waveOutUnprepareHeader(hwo, h, sizeof *h);
        CHECK(waveOutClose(hwo) == 0);
    }
    return check_finish("winmm_bench");
}
