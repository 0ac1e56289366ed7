/*
 * One frame drawn on the display DC (CreateDCA("DISPLAY")) and read back with GetPixel: a
 * ground filled by PatBlt, a Rectangle and an Ellipse with their pens and brushes, lines and a
 * Polyline, a BitBlt and a 2x StretchBlt from a memory DC's DIB section, TextOutA aligned left,
 * centred and right in OPAQUE mode, and ExtTextOutA with ETO_OPAQUE (its rectangle filled) in
 * TRANSPARENT mode. The frame stays on the display when the program ends; the whole-program
 * test compares a screenshot of the window with its golden image. Every failed check is
 * printed to standard output; the exit code is their number.
 */
#include "gdi32_check.h"

#define WIDTH 800
#define HEIGHT 600
#define GROUND RGB(0x20, 0x30, 0x40)
#define RED RGB(0xFF, 0x00, 0x00)
#define YELLOW RGB(0xFF, 0xDC, 0x00)
#define WHITE RGB(0xFF, 0xFF, 0xFF)
#define GREEN RGB(0x00, 0xA0, 0x40)
#define CYAN RGB(0x00, 0xE0, 0xE0)
#define BLUE RGB(0x20, 0x40, 0xFF)
#define BLACK RGB(0x00, 0x00, 0x00)
#define TEXT_BACK RGB(0x60, 0x30, 0x80)
#define OPAQUE_BACK RGB(0xC8, 0xC8, 0xC8)

/* The blit source: SOURCE x SOURCE pixels in four quadrants, the bottom right one a 1-pixel checkerboard. */
#define SOURCE 64
static const COLORREF quadrants[4] = {RED, GREEN, BLUE, WHITE};

static DWORD xrgb(COLORREF c)
{
    return ((DWORD)GetRValue(c) << 16) | ((DWORD)GetGValue(c) << 8) | GetBValue(c);
}

static COLORREF source_colour(int x, int y)
{
    int q = (y >= SOURCE / 2 ? 2 : 0) + (x >= SOURCE / 2 ? 1 : 0);
    if (q == 3 && ((x + y) & 1) != 0)
        return BLACK;
    return quadrants[q];
}

static HDC source_dc(HBITMAP *bitmap)
{
    DWORD *bits = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    int x, y;
    *bitmap = CreateDIBSection(NULL, dib_header(SOURCE, -SOURCE, 32), DIB_RGB_COLORS, (void **)&bits, NULL, 0);
    CHECK(*bitmap != NULL && bits != NULL && dc != NULL);
    if (bits != NULL)
        for (y = 0; y < SOURCE; ++y)
            for (x = 0; x < SOURCE; ++x)
                bits[y * SOURCE + x] = xrgb(source_colour(x, y));
    SelectObject(dc, *bitmap);
    return dc;
}

/* Every destination pixel of a blit at (x, y) scaled by zoom shows its source pixel. */
static int blit_is(HDC dc, int x, int y, int zoom)
{
    int i, j;
    for (j = 0; j < SOURCE * zoom; ++j)
        for (i = 0; i < SOURCE * zoom; ++i)
            if (GetPixel(dc, x + i, y + j) != source_colour(i / zoom, j / zoom))
                return 0;
    return GetPixel(dc, x - 1, y) == GROUND && GetPixel(dc, x + SOURCE * zoom, y) == GROUND &&
           GetPixel(dc, x, y + SOURCE * zoom) == GROUND;
}

static void shapes(HDC dc)
{
    static const POINT zigzag[] = {{40, 240}, {140, 300}, {240, 240}, {340, 300}, {440, 240}};
    HPEN red = CreatePen(PS_SOLID, 1, RED), white = CreatePen(PS_SOLID, 1, WHITE), cyan = CreatePen(PS_SOLID, 1, CYAN);
    HBRUSH yellow = CreateSolidBrush(YELLOW), green = CreateSolidBrush(GREEN), ground = CreateSolidBrush(GROUND);
    HGDIOBJ old_pen, old_brush;
    int x, ok;

    old_brush = SelectObject(dc, ground);
    CHECK(PatBlt(dc, 0, 0, WIDTH, HEIGHT, PATCOPY));
    CHECK(GetPixel(dc, 0, 0) == GROUND && GetPixel(dc, WIDTH - 1, HEIGHT - 1) == GROUND);

    /* A red outline round a yellow inside; right and bottom are exclusive. */
    old_pen = SelectObject(dc, red);
    SelectObject(dc, yellow);
    CHECK(Rectangle(dc, 40, 40, 240, 160));
    CHECK(GetPixel(dc, 140, 100) == YELLOW);
    CHECK(GetPixel(dc, 40, 100) == RED && GetPixel(dc, 239, 100) == RED);
    CHECK(GetPixel(dc, 140, 40) == RED && GetPixel(dc, 140, 159) == RED);
    CHECK(GetPixel(dc, 39, 100) == GROUND && GetPixel(dc, 240, 100) == GROUND && GetPixel(dc, 140, 160) == GROUND);

    /* A white-rimmed green ellipse: its bounding box's corners stay untouched. */
    SelectObject(dc, white);
    SelectObject(dc, green);
    CHECK(Ellipse(dc, 280, 40, 480, 160));
    CHECK(GetPixel(dc, 380, 100) == GREEN);
    CHECK(GetPixel(dc, 282, 42) == GROUND && GetPixel(dc, 477, 157) == GROUND);
    for (ok = 0, x = 280; x < 290; ++x)
        ok |= GetPixel(dc, x, 100) == WHITE;
    CHECK(ok);

    /* A horizontal line without its end point, and a zigzag through its corners. */
    CHECK(MoveToEx(dc, 40, 200, NULL));
    CHECK(LineTo(dc, 480, 200));
    CHECK(GetPixel(dc, 40, 200) == WHITE && GetPixel(dc, 479, 200) == WHITE && GetPixel(dc, 480, 200) == GROUND);
    SelectObject(dc, cyan);
    CHECK(Polyline(dc, zigzag, 5));
    CHECK(GetPixel(dc, 40, 240) == CYAN && GetPixel(dc, 140, 300) == CYAN && GetPixel(dc, 340, 300) == CYAN);
    CHECK(GetPixel(dc, 140, 240) == GROUND);

    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(red);
    DeleteObject(white);
    DeleteObject(cyan);
    DeleteObject(yellow);
    DeleteObject(green);
    DeleteObject(ground);
}

static void blits(HDC dc)
{
    HBITMAP bitmap;
    HDC source = source_dc(&bitmap);
    CHECK(BitBlt(dc, 520, 40, SOURCE, SOURCE, source, 0, 0, SRCCOPY));
    CHECK(blit_is(dc, 520, 40, 1));
    CHECK(StretchBlt(dc, 620, 40, 2 * SOURCE, 2 * SOURCE, source, 0, 0, SOURCE, SOURCE, SRCCOPY));
    CHECK(blit_is(dc, 620, 40, 2));
    DeleteDC(source);
    DeleteObject(bitmap);
}

/*
 * The text box of w x h pixels at (left, top) is painted in back: its top corners (above the
 * glyphs) have that colour and some pixel inside has another, and the pixels just outside its
 * four sides are still GROUND.
 */
static int text_box_is(HDC dc, int left, int top, int w, int h, COLORREF back)
{
    int x, y, inked = 0;
    if (w <= 0 || h <= 0)
        return 0;
    if (GetPixel(dc, left, top) != back || GetPixel(dc, left + w - 1, top) != back)
        return 0;
    if (GetPixel(dc, left - 1, top + h / 2) != GROUND || GetPixel(dc, left + w, top + h / 2) != GROUND ||
        GetPixel(dc, left + w / 2, top - 1) != GROUND || GetPixel(dc, left + w / 2, top + h) != GROUND)
        return 0;
    for (y = top; y < top + h && !inked; ++y)
        for (x = left; x < left + w && !inked; ++x)
            inked = GetPixel(dc, x, y) != back;
    return inked;
}

static void text(HDC dc)
{
    static const struct {
        UINT align;
        int y;
        const char *text;
    } lines[] = {
        {TA_LEFT | TA_TOP, 340, "Left at 400"},
        {TA_CENTER | TA_TOP, 390, "Centred on 400"},
        {TA_RIGHT | TA_TOP, 440, "Right of it 400"},
    };
    static const char opaque[] = "ETO_OPAQUE on grey";
    HFONT font = CreateFontA(24, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "MS PGothic");
    HPEN white = CreatePen(PS_SOLID, 1, WHITE);
    HGDIOBJ old_font, old_pen;
    SIZE size;
    RECT box;
    unsigned i;

    CHECK(font != NULL);
    old_font = SelectObject(dc, font);
    old_pen = SelectObject(dc, white);
    SetTextColor(dc, WHITE);
    SetBkColor(dc, TEXT_BACK);
    CHECK(SetBkMode(dc, OPAQUE) != 0);
    for (i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        int n = (int)length_of(lines[i].text), left;
        CHECK(GetTextExtentPoint32A(dc, lines[i].text, n, &size) && size.cx > 0 && size.cy > 0);
        left = (lines[i].align & TA_CENTER) == TA_CENTER ? 400 - size.cx / 2
               : (lines[i].align & TA_RIGHT) != 0       ? 400 - size.cx
                                                        : 400;
        /* A mark above the line at x = 400, clear of the box. */
        MoveToEx(dc, 400, lines[i].y - 8, NULL);
        LineTo(dc, 400, lines[i].y - 2);
        SetTextAlign(dc, lines[i].align);
        CHECK(TextOutA(dc, 400, lines[i].y, lines[i].text, n));
        CHECK(text_box_is(dc, left, lines[i].y, size.cx, size.cy, TEXT_BACK));
    }

    /* ETO_OPAQUE fills its rectangle, 10 pixels round the text, in the background colour
       although the mode is TRANSPARENT. */
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    SetBkMode(dc, TRANSPARENT);
    SetBkColor(dc, OPAQUE_BACK);
    SetTextColor(dc, BLACK);
    CHECK(GetTextExtentPoint32A(dc, opaque, (int)length_of(opaque), &size));
    box.left = 30;
    box.top = 510;
    box.right = 50 + size.cx;
    box.bottom = 530 + size.cy;
    CHECK(ExtTextOutA(dc, 40, 520, ETO_OPAQUE, &box, opaque, (UINT)length_of(opaque), NULL));
    CHECK(text_box_is(dc, 30, 510, size.cx + 20, size.cy + 20, OPAQUE_BACK));
    CHECK(GetPixel(dc, 35, 515) == OPAQUE_BACK && GetPixel(dc, 45 + size.cx, 525 + size.cy) == OPAQUE_BACK);

    SelectObject(dc, old_pen);
    SelectObject(dc, old_font);
    DeleteObject(white);
    DeleteObject(font);
}

int main(void)
{
    HDC dc;
    check_start();
    dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
    CHECK(dc != NULL);
    CHECK(GetDeviceCaps(dc, HORZRES) == WIDTH && GetDeviceCaps(dc, VERTRES) == HEIGHT);
    shapes(dc);
    blits(dc);
    text(dc);
    CHECK(DeleteDC(dc));
    return check_finish("gdi32_display");
}
