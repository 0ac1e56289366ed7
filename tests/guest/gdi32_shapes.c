/*
 * gdi32 pens, brushes, lines and shapes, checked from inside the guest by reading the pixels of
 * its own DIB sections at 32 and 8 bits: MoveToEx / LineTo / Polyline end points and the
 * current position, lines through a two-rectangle clip, Rectangle and Ellipse with NULL_PEN and
 * NULL_BRUSH (the pixels they stand for stay as they were), a wide pen, FillRgn, and pens and
 * brushes made by every Create call. Every failed check is printed to standard output; the exit
 * code is their number.
 */
#include "gdi32_check.h"

#define SIZE 16
#define GROUND RGB(0x12, 0x34, 0x56)

static const COLORREF colours[] = {GROUND, RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 0, 255),
                                   RGB(0, 255, 0)};

/* A top-down SIZE x SIZE section at bpp in a memory DC, filled with GROUND; 8-bit ones carry the test colours. */
static HDC canvas(WORD bpp)
{
    void *bits = NULL;
    HDC dc;
    HBITMAP bitmap;
    int i, x, y;
    dib_header(SIZE, -SIZE, bpp);
    for (i = 0; i < 256; ++i) {
        COLORREF c = i < (int)(sizeof colours / sizeof colours[0]) ? colours[i] : RGB(1, 1, 1);
        header.info.bmiColors[i].rgbRed = GetRValue(c);
        header.info.bmiColors[i].rgbGreen = GetGValue(c);
        header.info.bmiColors[i].rgbBlue = GetBValue(c);
        header.info.bmiColors[i].rgbReserved = 0;
    }
    bitmap = CreateDIBSection(NULL, &header.info, DIB_RGB_COLORS, &bits, NULL, 0);
    CHECK(bitmap != NULL && bits != NULL);
    dc = CreateCompatibleDC(NULL);
    SelectObject(dc, bitmap);
    for (y = 0; y < SIZE; ++y)
        for (x = 0; x < SIZE; ++x)
            SetPixel(dc, x, y, GROUND);
    return dc;
}

/* The DC's pixels in the w x h top left corner as rows of '.' (GROUND) and 'x' (anything else). */
static int drawn_is(HDC dc, int w, int h, const char *expected)
{
    int x, y;
    for (y = 0; y < h; ++y) {
        for (x = 0; x < w; ++x)
            if ((GetPixel(dc, x, y) == GROUND ? '.' : 'x') != *expected++)
                return 0;
        if (*expected++ != '\n')
            return 0;
    }
    return *expected == '\0';
}

static void lines(WORD bpp)
{
    HDC dc = canvas(bpp), other = canvas(bpp);
    POINT pt = {-1, -1};
    static const POINT corner[] = {{0, 0}, {5, 0}, {5, 3}};
    HRGN a, b;

    CHECK(MoveToEx(dc, 1, 2, NULL));
    CHECK(MoveToEx(dc, 0, 0, &pt));
    CHECK(pt.x == 1 && pt.y == 2);
    CHECK(LineTo(dc, 10, 0));
    CHECK(LineTo(dc, 10, 3));
    CHECK(GetCurrentPositionEx(dc, &pt) && pt.x == 10 && pt.y == 3);
    CHECK(drawn_is(dc, 12, 4, "xxxxxxxxxxx.\n..........x.\n..........x.\n............\n"));
    CHECK(GetPixel(dc, 0, 0) == RGB(0, 0, 0));

    CHECK(Polyline(other, corner, 3));
    CHECK(drawn_is(other, 6, 4, "xxxxxx\n.....x\n.....x\n......\n"));
    CHECK(GetCurrentPositionEx(other, &pt) && pt.x == 0 && pt.y == 0);
    DeleteDC(other);

    /* Through two rectangles of a clip region, in a red pen. */
    other = canvas(bpp);
    a = CreateRectRgn(0, 0, 3, 2);
    b = CreateRectRgn(6, 0, 9, 2);
    CombineRgn(a, a, b, RGN_OR);
    SelectObject(other, a);
    SelectObject(other, CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
    MoveToEx(other, 0, 1, NULL);
    CHECK(LineTo(other, 12, 1));
    CHECK(drawn_is(other, 12, 3, "............\nxxx...xxx...\n............\n"));
    CHECK(GetPixel(other, 7, 1) == RGB(255, 0, 0));
    DeleteObject(SelectObject(other, GetStockObject(BLACK_PEN)));
    DeleteObject(a);
    DeleteObject(b);

    /* NULL_PEN draws nothing and still moves. */
    SelectObject(dc, GetStockObject(NULL_PEN));
    CHECK(LineTo(dc, 0, 10));
    CHECK(GetPixel(dc, 10, 5) == GROUND);
    CHECK(GetCurrentPositionEx(dc, &pt) && pt.x == 0 && pt.y == 10);
    DeleteDC(dc);
    DeleteDC(other);
}

/* Rectangle(1, 1, 6, 5) leaves `ring` on its outermost pixels and `inside` within (GROUND: untouched). */
static int rectangle_is(HDC dc, COLORREF ring, COLORREF inside)
{
    int x, y;
    CHECK(Rectangle(dc, 1, 1, 6, 5));
    for (y = 0; y < 7; ++y)
        for (x = 0; x < 8; ++x) {
            int in = x >= 1 && x < 6 && y >= 1 && y < 5;
            int edge = in && (x == 1 || x == 5 || y == 1 || y == 4);
            COLORREF want = !in ? GROUND : edge ? ring : inside;
            if (GetPixel(dc, x, y) != want)
                return 0;
        }
    return 1;
}

static void shapes(WORD bpp)
{
    LOGBRUSH hollow = {BS_NULL, 0, 0};
    LOGPEN blue = {PS_SOLID, {1, 1}, RGB(0, 0, 255)};
    HDC dc;
    HDC full, open, filled;
    int x, y, outline = 0, inner = 0, bad = 0;

    dc = canvas(bpp);
    CHECK(rectangle_is(dc, RGB(0, 0, 0), RGB(255, 255, 255)));
    DeleteDC(dc);

    dc = canvas(bpp);
    SelectObject(dc, GetStockObject(NULL_PEN));
    CHECK(rectangle_is(dc, GROUND, RGB(255, 255, 255)));
    DeleteDC(dc);

    dc = canvas(bpp);
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    CHECK(rectangle_is(dc, RGB(0, 0, 0), GROUND));
    DeleteDC(dc);

    dc = canvas(bpp);
    SelectObject(dc, CreateBrushIndirect(&hollow));
    SelectObject(dc, CreatePenIndirect(&blue));
    CHECK(rectangle_is(dc, RGB(0, 0, 255), GROUND));
    DeleteObject(SelectObject(dc, GetStockObject(WHITE_BRUSH)));
    DeleteObject(SelectObject(dc, GetStockObject(BLACK_PEN)));
    DeleteDC(dc);

    dc = canvas(bpp);
    SelectObject(dc, CreatePen(PS_SOLID, 3, RGB(255, 0, 0))); /* drawn one pixel wide */
    SelectObject(dc, CreateHatchBrush(HS_CROSS, RGB(0, 255, 0)));
    CHECK(rectangle_is(dc, RGB(255, 0, 0), RGB(0, 255, 0)));
    DeleteObject(SelectObject(dc, GetStockObject(WHITE_BRUSH)));
    DeleteObject(SelectObject(dc, GetStockObject(BLACK_PEN)));
    DeleteDC(dc);

    /* Ellipse: a null brush keeps exactly the outline, a null pen exactly the inside. */
    full = canvas(bpp);
    open = canvas(bpp);
    filled = canvas(bpp);
    SelectObject(full, CreatePen(PS_SOLID, 1, RGB(0, 0, 255)));
    SelectObject(full, CreateSolidBrush(RGB(0, 255, 0)));
    SelectObject(open, CreatePen(PS_SOLID, 1, RGB(0, 0, 255)));
    SelectObject(open, GetStockObject(NULL_BRUSH));
    SelectObject(filled, GetStockObject(NULL_PEN));
    SelectObject(filled, CreateSolidBrush(RGB(0, 255, 0)));
    CHECK(Ellipse(full, 1, 1, 14, 12));
    CHECK(Ellipse(open, 1, 1, 14, 12));
    CHECK(Ellipse(filled, 1, 1, 14, 12));
    for (y = 0; y < SIZE; ++y)
        for (x = 0; x < SIZE; ++x) {
            COLORREF f = GetPixel(full, x, y);
            outline += f == RGB(0, 0, 255);
            inner += f == RGB(0, 255, 0);
            bad += GetPixel(open, x, y) != (f == RGB(0, 0, 255) ? f : GROUND);
            bad += GetPixel(filled, x, y) != (f == RGB(0, 255, 0) ? f : GROUND);
        }
    CHECK(outline > 16 && inner > 16 && bad == 0);
    CHECK(GetPixel(full, 7, 1) == RGB(0, 0, 255) && GetPixel(full, 7, 6) == RGB(0, 255, 0));
    DeleteDC(full);
    DeleteDC(open);
    DeleteDC(filled);
}

static void fill_region(WORD bpp)
{
    HDC dc = canvas(bpp);
    HRGN a = CreateRectRgn(0, 0, 2, 4), b = CreateRectRgn(4, 1, 5, 2);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    CombineRgn(a, a, b, RGN_OR);
    CHECK(FillRgn(dc, a, red));
    CHECK(drawn_is(dc, 6, 5, "xx....\nxx..x.\nxx....\nxx....\n......\n"));
    CHECK(GetPixel(dc, 4, 1) == RGB(255, 0, 0));
    SetLastError(0);
    CHECK(!FillRgn(dc, (HRGN)red, red) && GetLastError() == ERROR_INVALID_HANDLE);
    DeleteObject(red);
    DeleteObject(a);
    DeleteObject(b);
    DeleteDC(dc);
}

static void refused(void)
{
    HDC dc = canvas(32);
    SetLastError(0);
    CHECK(CreatePenIndirect(NULL) == NULL && GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(CreateBrushIndirect(NULL) == NULL && GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(!Polyline(dc, NULL, 2) && GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(GetCurrentPositionEx(dc, NULL));
    DeleteDC(dc);
    SetLastError(0);
    CHECK(!LineTo(dc, 1, 1) && GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(!Rectangle(dc, 0, 0, 2, 2) && GetLastError() == ERROR_INVALID_HANDLE);
}

int main(void)
{
    check_start();
    lines(32);
    lines(8);
    shapes(32);
    shapes(8);
    fill_region(32);
    refused();
    return check_finish("gdi32_shapes");
}
