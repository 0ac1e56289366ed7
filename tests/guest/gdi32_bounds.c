/*
 * Every gdi32 and user32 drawing call at coordinates near INT_MIN and INT_MAX and with extents of 2^31 and more, on a
 * 256 x 12 DIB section whose pixels are a file-mapping view with uncommitted pages right before and after it: a host
 * write outside the surface ends the run with a host fault. A few pixels of each result are checked against the
 * part of the shape that lies on the surface. Every failed check is printed to standard output; the exit code is
 * their number.
 */
#include "gdi32_check.h"

#include <limits.h>

#define W 256
#define H 12
#define BYTES (W * H * 4) /* three pages */
#define FAR_RIGHT (INT_MAX - 15)
#define GROUND RGB(0x12, 0x34, 0x56)
#define SOURCE RGB(0xA0, 0xB0, 0xC0)
#define INVERTED RGB(0xED, 0xCB, 0xA9)
#define BLACK RGB(0, 0, 0)
#define WHITE RGB(255, 255, 255)

static HDC dc, source;

/* Neither the page before nor the one after the block is committed. */
static int guarded(const BYTE *block)
{
    MEMORY_BASIC_INFORMATION before, after;
    return VirtualQuery(block - 4096, &before, sizeof before) != 0 && before.State != MEM_COMMIT &&
           VirtualQuery(block + BYTES, &after, sizeof after) != 0 && after.State != MEM_COMMIT;
}

/* A memory DC over a top-down W x H 32-bit DIB section of `colour`, its pixels the view of a paging-file mapping that
   has inaccessible pages on both sides (of a few mappings made, the first such one; the others stay as they are). */
static HDC guarded_canvas(COLORREF colour)
{
    HANDLE mapping = NULL;
    BYTE *view = NULL;
    void *bits = NULL;
    HBITMAP bitmap;
    HDC canvas;
    DWORD *pixel;
    int i;
    for (i = 0; i < 16 && view == NULL; ++i) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, BYTES, NULL);
        view = mapping != NULL ? (BYTE *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, BYTES) : NULL;
        if (view != NULL && !guarded(view))
            view = NULL;
    }
    CHECK(view != NULL);
    if (view == NULL)
        return NULL;
    bitmap = CreateDIBSection(NULL, dib_header(W, -H, 32), DIB_RGB_COLORS, &bits, mapping, 0);
    CHECK(bitmap != NULL && bits == view);
    canvas = CreateCompatibleDC(NULL);
    SelectObject(canvas, bitmap);
    pixel = (DWORD *)view;
    for (i = 0; i < W * H; ++i)
        pixel[i] = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    return canvas;
}

/* The canvas back to the ground, its DC state to the one saved at the start (pen, brush, clip, alignment). */
static void reset(void)
{
    RECT all = {0, 0, W, H};
    HBRUSH ground = CreateSolidBrush(GROUND);
    RestoreDC(dc, -1);
    SaveDC(dc);
    FillRect(dc, &all, ground);
    DeleteObject(ground);
}

/* Every pixel of [l, r) x [t, b) is `inside`, every other one GROUND. */
static int only(int l, int t, int r, int b, COLORREF inside)
{
    int x, y;
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x)
            if (GetPixel(dc, x, y) != (x >= l && x < r && y >= t && y < b ? inside : GROUND))
                return 0;
    return 1;
}

#define UNTOUCHED() only(0, 0, 0, 0, 0)

/* Some pixel of [l, r) x [t, b) changed and none outside it. */
static int text_within(int l, int t, int r, int b)
{
    int x, y, changed = 0;
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x) {
            int in = x >= l && x < r && y >= t && y < b;
            if (GetPixel(dc, x, y) != GROUND) {
                if (!in)
                    return 0;
                ++changed;
            }
        }
    return changed > 0;
}

/* A 2 x 2 top-down 32-bit DIB of SOURCE pixels. */
static DWORD small_bits[4];
static BITMAPINFO *small_dib(void)
{
    int i;
    for (i = 0; i < 4; ++i)
        small_bits[i] = (GetRValue(SOURCE) << 16) | (GetGValue(SOURCE) << 8) | GetBValue(SOURCE);
    return dib_header(2, -2, 32);
}

static void fills_and_blits(void)
{
    HRGN clip;
    reset();
    CHECK(PatBlt(dc, FAR_RIGHT, 0, 0x20, 10, BLACKNESS) && UNTOUCHED());
    reset();
    CHECK(PatBlt(dc, -10, 2, INT_MAX, 3, BLACKNESS) && only(0, 2, W, 5, BLACK));
    reset();
    CHECK(PatBlt(dc, INT_MIN, 0, INT_MAX, H, WHITENESS) && UNTOUCHED());
    reset();
    CHECK(PatBlt(dc, INT_MAX, INT_MAX, INT_MAX, INT_MAX, PATCOPY) && UNTOUCHED());
    reset();
    CHECK(PatBlt(dc, 5, -5, 3, INT_MAX, DSTINVERT) && only(5, 0, 8, H, INVERTED));
    reset();
    clip = CreateRectRgn(INT_MIN, INT_MIN, INT_MAX, 8);
    SelectObject(dc, clip);
    IntersectClipRect(dc, INT_MIN, INT_MIN, INT_MAX, 6);
    CHECK(PatBlt(dc, -1, -1, INT_MAX, INT_MAX, BLACKNESS) && only(0, 0, W, 6, BLACK));
    DeleteObject(clip);

    reset();
    CHECK(BitBlt(dc, FAR_RIGHT, 0, 0x20, 10, source, 0, 0, SRCCOPY) && UNTOUCHED());
    reset();
    CHECK(BitBlt(dc, 0, 0, INT_MAX, INT_MAX, source, INT_MIN, INT_MIN, SRCCOPY) && UNTOUCHED());
    reset();
    CHECK(BitBlt(dc, 0, 0, 4, 4, source, INT_MAX, INT_MAX, SRCINVERT) && UNTOUCHED());
    reset();
    CHECK(BitBlt(dc, -2147483600, 0, INT_MAX, 4, source, -2147483600, 0, SRCCOPY) && only(0, 0, 47, 4, SOURCE));
    reset();
    CHECK(StretchBlt(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, source, 0, 0, 4, 4, SRCCOPY) && UNTOUCHED());
    reset();
    CHECK(StretchBlt(dc, -(INT_MAX - 100), 0, INT_MAX, 4, source, 0, 0, 2, 2, SRCCOPY) && only(0, 0, 100, 4, SOURCE));
    reset();
    CHECK(StretchDIBits(dc, FAR_RIGHT, 0, 2, 2, 0, 0, 2, 2, small_bits, small_dib(), DIB_RGB_COLORS, SRCCOPY) == 2 &&
          UNTOUCHED());
    reset();
    CHECK(StretchDIBits(dc, -(INT_MAX - 100), 0, INT_MAX, 4, 0, 0, 2, 2, small_bits, small_dib(), DIB_RGB_COLORS,
                        SRCCOPY) == 2 &&
          only(0, 0, 100, 4, SOURCE));
    reset();
    CHECK(SetDIBitsToDevice(dc, INT_MAX - 1, INT_MIN, 2, 2, 0, 0, 0, 2, small_bits, small_dib(), DIB_RGB_COLORS) == 2 &&
          UNTOUCHED());
}

static void shapes_and_lines(void)
{
    const POINT far_points[3] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}};
    HRGN everything;
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    int i, diagonal = 1;

    reset();
    CHECK(Rectangle(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX) && only(0, 0, W, H, WHITE));
    reset();
    CHECK(Rectangle(dc, -5, 3, INT_MAX, 8));
    CHECK(GetPixel(dc, 0, 3) == BLACK && GetPixel(dc, W - 1, 7) == BLACK && GetPixel(dc, 0, 4) == WHITE &&
          GetPixel(dc, W - 1, 6) == WHITE && GetPixel(dc, 0, 2) == GROUND && GetPixel(dc, W - 1, 8) == GROUND);
    reset();
    CHECK(Ellipse(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX) && only(0, 0, W, H, WHITE));
    reset();
    CHECK(Ellipse(dc, -100000, -100000, 100000, 100000) && only(0, 0, W, H, WHITE));
    reset();
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    CHECK(Ellipse(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX) && UNTOUCHED());
    reset();
    CHECK(Ellipse(dc, FAR_RIGHT, 0, INT_MAX, 10) && UNTOUCHED());

    reset();
    MoveToEx(dc, INT_MIN, 3, NULL);
    CHECK(LineTo(dc, INT_MAX, 3) && only(0, 3, W, 4, BLACK));
    reset();
    MoveToEx(dc, INT_MIN, INT_MIN, NULL);
    CHECK(LineTo(dc, INT_MAX, INT_MAX));
    for (i = 0; i < H; ++i)
        diagonal = diagonal && GetPixel(dc, i, i) == BLACK && GetPixel(dc, i + 1, i) == GROUND;
    CHECK(diagonal);
    reset();
    CHECK(Polyline(dc, far_points, 3) && UNTOUCHED());

    reset();
    CHECK(SetPixel(dc, INT_MAX, INT_MAX, BLACK) == CLR_INVALID && GetPixel(dc, INT_MIN, 0) == CLR_INVALID &&
          SetPixel(dc, INT_MIN, INT_MIN, BLACK) == CLR_INVALID && UNTOUCHED());
    reset();
    everything = CreateRectRgn(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    CHECK(FillRgn(dc, everything, black) && only(0, 0, W, H, BLACK));
    DeleteObject(everything);
}

static void text(void)
{
    RECT across = {INT_MIN, 2, INT_MAX, 5}, everything = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    RECT far_box = {FAR_RIGHT, 0, INT_MAX, H}, wide_box = {INT_MIN, 0, INT_MAX, H};

    reset();
    CHECK(TextOutA(dc, FAR_RIGHT, 0, "Hello", 5) && UNTOUCHED());
    reset();
    SetTextAlign(dc, TA_RIGHT);
    CHECK(TextOutA(dc, INT_MIN + 1, 0, "Hello", 5) && UNTOUCHED());
    reset();
    CHECK(ExtTextOutA(dc, FAR_RIGHT, 0, ETO_OPAQUE, &across, "Hi", 2, NULL) && only(0, 2, W, 5, WHITE));
    reset();
    CHECK(ExtTextOutA(dc, 0, 0, ETO_CLIPPED, &everything, "Hi", 2, NULL) && text_within(0, 0, 64, H));
    reset();
    CHECK(DrawTextA(dc, "Hello", -1, &far_box, DT_SINGLELINE) != 0 && UNTOUCHED());
    reset();
    CHECK(DrawTextA(dc, "Hello", -1, &wide_box, DT_SINGLELINE | DT_CENTER) != 0 && text_within(0, 0, 64, H));
}

static void user32_calls(void)
{
    RECT rows = {INT_MIN, 1, INT_MAX, 3}, frame = {INT_MIN, 1, INT_MAX, INT_MAX}, top = {INT_MIN, 0, INT_MAX, 2};
    HBRUSH black = (HBRUSH)GetStockObject(BLACK_BRUSH);
    HICON icon = LoadIconA(NULL, (LPCSTR)IDI_APPLICATION);

    reset();
    CHECK(FillRect(dc, &rows, black) && only(0, 1, W, 3, BLACK));
    reset();
    CHECK(FrameRect(dc, &frame, black) && only(0, 1, W, 2, BLACK));
    reset();
    CHECK(InvertRect(dc, &top) && only(0, 0, W, 2, INVERTED));
    reset();
    CHECK(icon != NULL && DrawIcon(dc, INT_MAX, INT_MAX, icon) &&
          DrawIconEx(dc, INT_MIN, INT_MIN, icon, INT_MAX, INT_MAX, 0, NULL, DI_NORMAL) && UNTOUCHED());
}

int main(void)
{
    check_start();
    dc = guarded_canvas(GROUND);
    source = guarded_canvas(SOURCE);
    if (dc != NULL && source != NULL) {
        SaveDC(dc);
        fills_and_blits();
        shapes_and_lines();
        text();
        user32_calls();
    }
    return check_finish("gdi32_bounds");
}
