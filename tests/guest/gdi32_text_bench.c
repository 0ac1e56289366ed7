/*
 * Text drawing speed: TextOutA of a 40-character line into a 640 x 480 32-bit DIB section
 * (transparent and opaque background), timed with QueryPerformanceCounter against the same
 * loop without the call. Prints "<name> ns_per_call=<n>.<tenths>" and
 * "<name> glyphs_per_second=<n>". tools/bench-text.sh runs it under pondle.
 */
#include "guest_bench.h"

#define CALLS 2000
#define LINE "The quick brown fox jumps over the dog 0"
/* Must equal the length of LINE: it is both the count passed to TextOutA and the factor in the
   glyph rate. */
#define GLYPHS 40

static void print_glyph_rate(const char *name, LONGLONG ticks, LONGLONG empty, LONGLONG frequency)
{
    char line[80];
    int n = 0;
    /* A timed loop no slower than the empty one would make the divisor below zero or negative;
       this keeps it at least 1. */
    if (ticks <= empty)
        ticks = empty + 1;
    bench_append(line, &n, name);
    bench_append(line, &n, " glyphs_per_second=");
    /* Glyphs drawn over net seconds: 40 * 2000 = 80000 glyphs at 10000000 ticks per second and
       4000000 net ticks give 200000. */
    bench_append_number(line, &n, (LONGLONG)GLYPHS * CALLS * frequency / (ticks - empty), 0);
    bench_write_line(line, n);
}

int main(void)
{
    LARGE_INTEGER frequency;
    LONGLONG empty, transparent, opaque;
    BITMAPINFO info;
    void *bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HFONT font = CreateFontA(-16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "MS PGothic");
    HBITMAP bitmap;
    int i;
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 640;
    /* Negative height makes the section top-down, with row 0 first in memory. */
    info.bmiHeader.biHeight = -480;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = 0;
    info.bmiHeader.biXPelsPerMeter = 0;
    info.bmiHeader.biYPelsPerMeter = 0;
    info.bmiHeader.biClrUsed = 0;
    info.bmiHeader.biClrImportant = 0;
    bitmap = CreateDIBSection(NULL, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    if (dc == NULL || font == NULL || bitmap == NULL)
        return 1;
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkColor(dc, RGB(0, 0, 128));
    QueryPerformanceFrequency(&frequency);

    /* Baseline with the same index and sum but no drawing; its ticks are taken off both text
       timings. */
    BENCH_TIME(empty, i, CALLS, sink += (DWORD)i);
    SetBkMode(dc, TRANSPARENT);
    BENCH_TIME(transparent, i, CALLS, sink += TextOutA(dc, 8, (i % 24) * 20, LINE, GLYPHS));
    SetBkMode(dc, OPAQUE);
    BENCH_TIME(opaque, i, CALLS, sink += TextOutA(dc, 8, (i % 24) * 20, LINE, GLYPHS));
    print_cost("TextOutA_transparent", transparent, empty, frequency.QuadPart, CALLS);
    print_glyph_rate("TextOutA_transparent", transparent, empty, frequency.QuadPart);
    print_cost("TextOutA_opaque", opaque, empty, frequency.QuadPart, CALLS);
    print_glyph_rate("TextOutA_opaque", opaque, empty, frequency.QuadPart);
    /* Makes the exit code depend on sink, so the summed results of the loops are used. */
    return sink == 0;
}
