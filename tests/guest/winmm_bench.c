/*
 * winmm figures. With the argument "mmio": mmioDescend walks per second, each a search from
 * the first chunk to the last of a RIFF file of 100 chunks in a memory block. With "cd": the
 * CD-audio device plays track 2 for ten seconds while the program sleeps; with "idle" the
 * program only sleeps as long (tools/bench-winmm.sh takes the process's CPU time of both).
 * Prints "<name> per_second=<n>" lines.
 */
#include "guest_bench.h"

#include <mmsystem.h>

#define CHUNKS 100
#define CHUNK_BYTES 40
#define WALKS 20000

static unsigned char riff[12 + CHUNKS * (8 + CHUNK_BYTES)];

static void put32(unsigned char *p, DWORD v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static void mmio_walks(void)
{
    MMIOINFO info;
    MMCKINFO parent, chunk;
    HMMIO h;
    LARGE_INTEGER frequency;
    LONGLONG ticks;
    char line[80];
    int n = 0, i, c;
    DWORD last = mmioFOURCC('c', '0', '9', '9');

    put32(riff, FOURCC_RIFF);
    put32(riff + 4, sizeof riff - 8);
    put32(riff + 8, mmioFOURCC('T', 'E', 'S', 'T'));
    for (c = 0; c < CHUNKS; ++c) {
        unsigned char *p = riff + 12 + c * (8 + CHUNK_BYTES);
        put32(p, mmioFOURCC('c', (char)('0' + c / 100), (char)('0' + c / 10 % 10), (char)('0' + c % 10)));
        put32(p + 4, CHUNK_BYTES);
    }
    ZeroMemory(&info, sizeof info);
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = (HPSTR)riff;
    info.cchBuffer = sizeof riff;
    h = mmioOpenA(NULL, &info, MMIO_READ);
    ZeroMemory(&parent, sizeof parent);
    parent.fccType = mmioFOURCC('T', 'E', 'S', 'T');
    if (h == NULL || mmioDescend(h, &parent, NULL, MMIO_FINDRIFF) != 0)
        return;
    QueryPerformanceFrequency(&frequency);
    BENCH_TIME(ticks, i, WALKS, mmioSeek(h, 12, SEEK_SET); chunk.ckid = last;
               sink += mmioDescend(h, &chunk, &parent, MMIO_FINDCHUNK));
    mmioClose(h, 0);
    if (ticks <= 0)
        ticks = 1;
    bench_append(line, &n, "mmio_descend_100_chunks per_second=");
    bench_append_number(line, &n, WALKS * frequency.QuadPart / ticks, 0);
    bench_write_line(line, n);
}

static void cd_play(void)
{
    MCI_OPEN_PARMSA open;
    MCI_PLAY_PARMS play;
    ZeroMemory(&open, sizeof open);
    open.lpstrDeviceType = "cdaudio";
    if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, (DWORD_PTR)&open) != 0)
        return;
    ZeroMemory(&play, sizeof play);
    mciSendCommandA(open.wDeviceID, MCI_PLAY, 0, (DWORD_PTR)&play);
    Sleep(10000);
    mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0);
}

int main(void)
{
    const char *command = GetCommandLineA();
    const char *arg = command;
    while (*command != '\0') {
        if (*command == ' ')
            arg = command + 1;
        ++command;
    }
    if (arg[0] == 'm')
        mmio_walks();
    else if (arg[0] == 'c')
        cd_play();
    else
        Sleep(10000);
    return 0;
}
