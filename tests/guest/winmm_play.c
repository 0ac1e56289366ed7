/*
 * Plays a WAVE file through winmm's wave output for the captured-mix tests. The command
 * line names the file and the way to play it:
 *     stream <ms>  two headers of <ms> each, refilled from the file at every WOM_DONE
 *     loop <n>     the whole file as one header played <n> times (WHDR_BEGINLOOP | ENDLOOP)
 *     twice <ms>   the whole file, then <ms> of an idle device, then the file again
 * and prints "done=<WOM_DONE count>" before it closes the device and ends.
 */
#include "guest_check.h"

#include <mmsystem.h>

static HANDLE done_event;
static volatile LONG done_count;

static void CALLBACK wave_proc(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
{
    if (msg == WOM_DONE) {
        InterlockedIncrement(&done_count);
        SetEvent(done_event);
    }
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

static DWORD number(const char *text)
{
    DWORD value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (DWORD)(*text++ - '0');
    return value;
}

static DWORD u32(const BYTE *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24);
}

/* Finds the fmt and data chunks of the RIFF file in memory. */
static int parse_wave(BYTE *file, DWORD size, WAVEFORMATEX *format, BYTE **data, DWORD *data_size)
{
    DWORD at = 12;
    int have_format = 0;
    if (size < 12 || !same(file, "RIFF", 4) || !same(file + 8, "WAVE", 4))
        return 0;
    while (at + 8 <= size) {
        DWORD length = u32(file + at + 4);
        if (length > size - at - 8)
            return 0;
        if (same(file + at, "fmt ", 4) && length >= 16) {
            volatile BYTE *to = (volatile BYTE *)format;
            DWORD k;
            fill(format, 0, sizeof *format);
            for (k = 0; k < 16; ++k)
                to[k] = file[at + 8 + k];
            have_format = 1;
        } else if (same(file + at, "data", 4)) {
            *data = file + at + 8;
            *data_size = length;
            return have_format;
        }
        at += 8 + length + (length & 1);
    }
    return 0;
}

int main(void)
{
    char path[MAX_PATH], mode[16], value[16];
    const char *p = GetCommandLineA();
    HANDLE file;
    DWORD size, read, data_size = 0, amount, offset = 0, i;
    BYTE *bytes, *data = NULL;
    WAVEFORMATEX format;
    HWAVEOUT hwo;
    WAVEHDR headers[2];
    check_start();
    p = next_word(p, path, sizeof path); /* the program */
    p = next_word(p, path, sizeof path);
    p = next_word(p, mode, sizeof mode);
    next_word(p, value, sizeof value);
    amount = number(value);

    file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    CHECK(file != INVALID_HANDLE_VALUE);
    size = GetFileSize(file, NULL);
    bytes = (BYTE *)VirtualAlloc(NULL, size + 1, MEM_COMMIT, PAGE_READWRITE);
    CHECK(bytes != NULL && ReadFile(file, bytes, size, &read, NULL) && read == size);
    CloseHandle(file);
    CHECK(parse_wave(bytes, size, &format, &data, &data_size));
    if (failures != 0)
        return check_finish("winmm_play");

    done_event = CreateEventA(NULL, FALSE, FALSE, NULL);
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &format, (DWORD_PTR)wave_proc, 0, CALLBACK_FUNCTION) == 0);
    fill(headers, 0, sizeof headers);
    if (same_text(mode, "stream")) {
        DWORD chunk = format.nAvgBytesPerSec * amount / 1000 / format.nBlockAlign * format.nBlockAlign;
        for (i = 0; i < 2; ++i) {
            headers[i].lpData = (LPSTR)data;
            headers[i].dwBufferLength = chunk;
            CHECK(waveOutPrepareHeader(hwo, &headers[i], sizeof headers[i]) == 0);
        }
        /* Both headers queued, then each refilled as soon as it is done. */
        for (i = 0; i < 2 && offset < data_size; ++i) {
            headers[i].lpData = (LPSTR)(data + offset);
            headers[i].dwBufferLength = data_size - offset < chunk ? data_size - offset : chunk;
            offset += headers[i].dwBufferLength;
            CHECK(waveOutWrite(hwo, &headers[i], sizeof headers[i]) == 0);
        }
        while ((headers[0].dwFlags & WHDR_INQUEUE) || (headers[1].dwFlags & WHDR_INQUEUE)) {
            WaitForSingleObject(done_event, 1000);
            for (i = 0; i < 2; ++i) {
                if ((headers[i].dwFlags & WHDR_DONE) && !(headers[i].dwFlags & WHDR_INQUEUE) && offset < data_size) {
                    headers[i].lpData = (LPSTR)(data + offset);
                    headers[i].dwBufferLength = data_size - offset < chunk ? data_size - offset : chunk;
                    offset += headers[i].dwBufferLength;
                    CHECK(waveOutWrite(hwo, &headers[i], sizeof headers[i]) == 0);
                }
            }
        }
    } else {
        headers[0].lpData = (LPSTR)data;
        headers[0].dwBufferLength = data_size;
        if (same_text(mode, "loop")) {
            headers[0].dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;
            headers[0].dwLoops = amount;
        }
        CHECK(waveOutPrepareHeader(hwo, &headers[0], sizeof headers[0]) == 0);
        CHECK(waveOutWrite(hwo, &headers[0], sizeof headers[0]) == 0);
        while (!(headers[0].dwFlags & WHDR_DONE))
            WaitForSingleObject(done_event, 1000);
        if (same_text(mode, "twice")) {
            Sleep(amount);
            CHECK(waveOutWrite(hwo, &headers[0], sizeof headers[0]) == 0);
            while (!(headers[0].dwFlags & WHDR_DONE))
                WaitForSingleObject(done_event, 1000);
        }
    }
    /* Let the mixer take the last frames before the device goes. */
    Sleep(200);
    print("done=");
    print_number((DWORD)done_count);
    print("\r\n");
    for (i = 0; i < 2; ++i)
        if (headers[i].dwFlags & WHDR_PREPARED)
            CHECK(waveOutUnprepareHeader(hwo, &headers[i], sizeof headers[i]) == 0);
    CHECK(waveOutClose(hwo) == 0);
    return check_finish("winmm_play");
}
