/*
 * OleLoadPicture and IPicture::Render of a 640 x 480 JPEG: the milliseconds one decode
 * takes from a stream on global memory (rewound before each load, the stream kept), and
 * the pixels per second Render copies 1:1 into a 640 x 480 32-bit DIB section. Prints
 * "OleLoadPicture jpeg_640x480 ms_per_load=<n>.<tenths>" and
 * "IPicture::Render 640x480 mpixel_per_s=<n>.<tenths>". tools/bench-picture.sh runs it.
 */
#include "guest_bench.h"
#include "oleaut32_bench_image.h"

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#define LOADS 20
#define RENDERS 200

static const GUID iid_picture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

/* The figure comes in tenths and is printed with one decimal, so 250 reads as 25.0. The integer
   math in main keeps floating point out of the result. */
static void print_figure(const char *name, const char *unit, LONGLONG tenths)
{
    char line[96];
    int n = 0;
    bench_append(line, &n, name);
    bench_append(line, &n, unit);
    bench_append_number(line, &n, tenths, 1);
    bench_write_line(line, n);
}

int main(void)
{
    static BITMAPINFO info;
    LARGE_INTEGER frequency, zero;
    LONGLONG load_ticks, render_ticks;
    IStream *stream = NULL;
    IPicture *picture = NULL;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    HDC dc;
    void *bits;
    ULONG written = 0;
    int i;

    if (CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, sizeof bench_jpeg), TRUE, &stream) != S_OK ||
        stream->lpVtbl->Write(stream, bench_jpeg, sizeof bench_jpeg, &written) != S_OK)
        return 1;
    QueryPerformanceFrequency(&frequency);
    zero.QuadPart = 0;

    /* The Write above and each decode move the stream position, so every round rewinds first. The
       previous picture is released inside the timed block, so its cost counts as part of a load.
       The last picture stays alive for the Render loop. */
    BENCH_TIME(load_ticks, i, LOADS, {
        stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, NULL);
        if (picture != NULL)
            picture->lpVtbl->Release(picture);
        picture = NULL;
        if (OleLoadPicture(stream, 0, FALSE, &iid_picture, (void **)&picture) != S_OK)
            return 2;
    });

    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 640;
    /* A negative height makes the DIB section top-down. */
    info.bmiHeader.biHeight = -480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(NULL);
    SelectObject(dc, CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, NULL, 0));
    picture->lpVtbl->get_Width(picture, &width);
    picture->lpVtbl->get_Height(picture, &height);
    /* A picture's HIMETRIC origin is at the bottom, so the source starts at y = height and runs by
       -height to come out upright. */
    BENCH_TIME(render_ticks, i, RENDERS,
               sink += (DWORD)picture->lpVtbl->Render(picture, dc, 0, 0, 640, 480, 0, height, width, -height, NULL));

    /* Ticks times 10000 over the frequency are tenths of a millisecond: 5000000 ticks at 10 MHz
       give 5000, and over 20 loads 250, printed as 25.0. */
    print_figure("OleLoadPicture jpeg_640x480", " ms_per_load=", load_ticks * 10000 / frequency.QuadPart / LOADS);
    /* One second for 200 renders is 61440000 pixels per second, which over 100000 gives 614,
       printed as 61.4. Zero ticks print 0 instead of dividing by zero. */
    print_figure("IPicture::Render 640x480", " mpixel_per_s=",
                 render_ticks > 0 ? 640LL * 480 * RENDERS * frequency.QuadPart / render_ticks / 100000 : 0);
    picture->lpVtbl->Release(picture);
    stream->lpVtbl->Release(stream);
    return 0;
}
