/*
 * Plays a WAVE file through winmm's wave output for the captured-mix tests. The command
 * line names the file and the way to play it:
 *     stream <ms>  two headers of <ms> each, refilled from the file at every WOM_DONE
 *     loop <n>     the whole file as one header played <n> times (WHDR_BEGINLOOP | ENDLOOP)
 *     twice <ms>   the whole file, then <ms> of an idle device, then the file again
 *     ulaw <ms>    the 16-bit file encoded as mu-law here and streamed like "stream" (the
 *                  device converts it through the ACM); the mu-law data decoded again is
 *                  written to C:\ref.wav, the 16-bit sound the mix should hold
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

/* G.711 mu-law: the encoder, and the decoder of the test codec's table. */
static BYTE ulaw_encode(short pcm)
{
    int sign = (pcm >> 8) & 0x80, value = pcm, exponent = 7, mask;
    if (sign)
        value = -value;
    if (value > 32635)
        value = 32635;
    value += 0x84;
    for (mask = 0x4000; (value & mask) == 0 && exponent > 0; --exponent, mask >>= 1)
        ;
    return (BYTE)~(sign | (exponent << 4) | ((value >> (exponent + 3)) & 0x0F));
}

static short ulaw_decode(BYTE code)
{
    int u = ~code & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (short)((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

static void put32(BYTE *p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

/* Encodes the 16-bit data as mu-law (into the first half of the data, one byte per sample),
   writes the decoded reference as C:\ref.wav, and makes the format mu-law. */
static int to_ulaw(WAVEFORMATEX *format, BYTE *data, DWORD *data_size)
{
    DWORD samples = *data_size / 2, i, written;
    BYTE *ref = (BYTE *)VirtualAlloc(NULL, 44 + samples * 2, MEM_COMMIT, PAGE_READWRITE);
    HANDLE file;
    static const BYTE head[36] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0};
    if (format->wBitsPerSample != 16 || ref == NULL)
        return 0;
    for (i = 0; i < 36; ++i)
        ref[i] = head[i];
    put32(ref + 4, 36 + samples * 2);
    ref[22] = (BYTE)format->nChannels;
    put32(ref + 24, format->nSamplesPerSec);
    put32(ref + 28, format->nSamplesPerSec * format->nChannels * 2);
    ref[32] = (BYTE)(format->nChannels * 2);
    ref[36] = 'd';
    ref[37] = 'a';
    ref[38] = 't';
    ref[39] = 'a';
    put32(ref + 40, samples * 2);
    for (i = 0; i < samples; ++i) {
        short pcm = (short)(data[2 * i] | (data[2 * i + 1] << 8));
        BYTE code = ulaw_encode(pcm);
        short back = ulaw_decode(code);
        data[i] = code;
        ref[44 + 2 * i] = (BYTE)back;
        ref[45 + 2 * i] = (BYTE)(back >> 8);
    }
    file = CreateFileA("C:\\ref.wav", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, ref, 44 + samples * 2, &written, NULL))
        return 0;
    CloseHandle(file);
    format->wFormatTag = 7; /* WAVE_FORMAT_MULAW */
    format->wBitsPerSample = 8;
    format->nBlockAlign = format->nChannels;
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nChannels;
    *data_size = samples;
    return 1;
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

    if (same_text(mode, "ulaw"))
        CHECK(to_ulaw(&format, data, &data_size));
    done_event = CreateEventA(NULL, FALSE, FALSE, NULL);
    /* The format is playable (for mu-law: a converter takes it) before it is opened. */
    CHECK(waveOutOpen(NULL, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) == 0);
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &format, (DWORD_PTR)wave_proc, 0, CALLBACK_FUNCTION) == 0);
    fill(headers, 0, sizeof headers);
    if (same_text(mode, "stream") || same_text(mode, "ulaw")) {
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
    {
        /* The position counts the bytes of the app's format that played. */
        MMTIME t;
        DWORD expected = data_size;
        if (same_text(mode, "loop"))
            expected = data_size * amount;
        else if (same_text(mode, "twice"))
            expected = 2 * data_size;
        t.wType = TIME_BYTES;
        CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.wType == TIME_BYTES);
        CHECK(t.u.cb == expected);
    }
    print("done=");
    print_number((DWORD)done_count);
    print("\r\n");
    for (i = 0; i < 2; ++i)
        if (headers[i].dwFlags & WHDR_PREPARED)
            CHECK(waveOutUnprepareHeader(hwo, &headers[i], sizeof headers[i]) == 0);
    CHECK(waveOutClose(hwo) == 0);
    return check_finish("winmm_play");
}
