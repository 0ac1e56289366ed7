/*
 * The test video codec, FOURCC 'tst1' (guest_load_test.sh copies it to drive Z: as
 * vidctst1.dll, and as vidctst2.dll, whose open it refuses): the driver messages, ICM_GETINFO,
 * the decompress query and begin, and ICM_DECOMPRESS of the format of avi_pattern.h into
 * 24-bit BI_RGB, top-down or bottom-up as the output header says. CodecLog counts the calls.
 * When the current folder holds a file "decode_ticks.txt", each ICM_DECOMPRESS appends the
 * tick count it ran at to it, one decimal line per frame (the built-in AVI player's test
 * reads them back, as that player draws through host calls a guest cannot watch).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <vfw.h>

#include "avi_pattern.h"

#define FCC_TST1 mmioFOURCC('t', 's', 't', '1')
#define FCC_TST2 mmioFOURCC('t', 's', 't', '2')

struct codec_log {
    LONG opens, closes, queries, begins, decompresses;
};
static struct codec_log log_block;

__declspec(dllexport) struct codec_log *CodecLog(void)
{
    return &log_block;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

static HANDLE tick_file = INVALID_HANDLE_VALUE;
static int tick_file_tried;

static void record_tick(void)
{
    char line[16];
    int n = 0, i;
    DWORD tick = GetTickCount(), written;
    char digits[12];
    int count = 0;
    if (!tick_file_tried) {
        tick_file_tried = 1;
        tick_file = CreateFileA("decode_ticks.txt", GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (tick_file == INVALID_HANDLE_VALUE)
        return;
    do {
        digits[count++] = (char)('0' + tick % 10);
        tick /= 10;
    } while (tick != 0);
    for (i = count - 1; i >= 0; --i)
        line[n++] = digits[i];
    line[n++] = '\n';
    SetFilePointer(tick_file, 0, NULL, FILE_END);
    WriteFile(tick_file, line, (DWORD)n, &written, NULL);
}

static LONG check_formats(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out)
{
    if (in == NULL || in->biCompression != FCC_TST1 || in->biBitCount != 24)
        return ICERR_BADFORMAT;
    if (out != NULL) {
        LONG h = out->biHeight < 0 ? -out->biHeight : out->biHeight;
        LONG ih = in->biHeight < 0 ? -in->biHeight : in->biHeight;
        if (out->biCompression != BI_RGB || out->biBitCount != 24 || out->biWidth != in->biWidth || h != ih)
            return ICERR_BADFORMAT;
    }
    return ICERR_OK;
}

static LONG decompress(const ICDECOMPRESS *d)
{
    const BITMAPINFOHEADER *in = d->lpbiInput;
    const BITMAPINFOHEADER *out = d->lpbiOutput;
    LONG w, h, stride, x, y;
    const unsigned char *src = (const unsigned char *)d->lpInput;
    unsigned char *dst = (unsigned char *)d->lpOutput;
    record_tick();
    if (check_formats(in, out) != ICERR_OK)
        return ICERR_BADFORMAT;
    w = in->biWidth;
    h = in->biHeight < 0 ? -in->biHeight : in->biHeight;
    if (in->biSizeImage < (DWORD)(w * h * 3))
        return ICERR_BADSIZE;
    stride = (w * 3 + 3) & ~3;
    for (y = 0; y < h; ++y) {
        /* Source rows are top-down; a positive output height is a bottom-up picture. */
        unsigned char *row = dst + stride * (out->biHeight < 0 ? y : h - 1 - y);
        for (x = 0; x < w * 3; ++x)
            row[x] = (unsigned char)(src[y * w * 3 + x] ^ AVI_PATTERN_KEY);
    }
    ++log_block.decompresses;
    return ICERR_OK;
}

LRESULT WINAPI DriverProc(DWORD_PTR id, HDRVR driver, UINT msg, LPARAM p1, LPARAM p2)
{
    (void)driver;
    switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
        return 1;
    case DRV_OPEN: {
        ICOPEN *open = (ICOPEN *)p2;
        if (open == NULL)
            return 1;
        if (open->fccType != ICTYPE_VIDEO)
            return 0;
        if (open->fccHandler == FCC_TST2) {
            open->dwError = (DWORD)ICERR_UNSUPPORTED;
            return 0;
        }
        ++log_block.opens;
        return 0x7E57;
    }
    case DRV_CLOSE:
        if (id == 0x7E57)
            ++log_block.closes;
        return 1;
    case ICM_GETINFO: {
        ICINFO info;
        DWORD size = (DWORD)p2, i;
        const char *name = "tst1";
        unsigned char *to = (unsigned char *)p1;
        const unsigned char *from = (const unsigned char *)&info;
        if (to == NULL)
            return sizeof(ICINFO);
        for (i = 0; i < sizeof info; ++i)
            ((unsigned char *)&info)[i] = 0;
        info.dwSize = sizeof info;
        info.fccType = ICTYPE_VIDEO;
        info.fccHandler = FCC_TST1;
        for (i = 0; name[i] != '\0'; ++i)
            info.szName[i] = (WCHAR)name[i];
        if (size > sizeof info)
            size = sizeof info;
        for (i = 0; i < size; ++i)
            to[i] = from[i];
        return (LRESULT)size;
    }
    case ICM_DECOMPRESS_QUERY:
        ++log_block.queries;
        return check_formats((const BITMAPINFOHEADER *)p1, (const BITMAPINFOHEADER *)p2);
    case ICM_DECOMPRESS_BEGIN:
        ++log_block.begins;
        return check_formats((const BITMAPINFOHEADER *)p1, (const BITMAPINFOHEADER *)p2);
    case ICM_DECOMPRESS:
        return decompress((const ICDECOMPRESS *)p1);
    default:
        return msg < DRV_USER ? 1 : ICERR_UNSUPPORTED;
    }
}
