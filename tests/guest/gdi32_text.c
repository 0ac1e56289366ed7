/*
 * gdi32 fonts and text, checked from inside the guest by reading the pixels of its own 32-bit DIB
 * sections: text placed by every alignment lands where the left-aligned text of the same box does;
 * a zero byte ends TextOutA's text; ETO_OPAQUE paints the text box or the given rectangle, ETO_CLIPPED
 * and the DC's clip region keep the ink inside; two DCs sharing one font draw in their own colours;
 * extents, metrics, glyph outlines, the font enumerations and refused arguments. Every failed check is
 * printed to standard output; the exit code is their number.
 */
#include "gdi32_check.h"

#define W 200
#define H 48
#define GROUND RGB(0x12, 0x34, 0x56)
#define INK RGB(0xFF, 0xFF, 0x00)
#define PAPER RGB(0x80, 0x00, 0x80)

static DWORD *pixels[2];

/* A byte copy the compiler cannot turn into a call of a C library this program does not have. */
static void copy_bytes(void *to, const void *from, DWORD n)
{
    volatile BYTE *b = (volatile BYTE *)to;
    const BYTE *f = (const BYTE *)from;
    while (n-- > 0)
        *b++ = *f++;
}
static HDC dcs[2];

/* A top-down W x H 32-bit section in a memory DC with the test font selected, filled with GROUND. */
static HDC canvas(int index, HFONT font)
{
    void *bits = NULL;
    HBITMAP bitmap;
    HDC dc;
    dib_header(W, -H, 32);
    bitmap = CreateDIBSection(NULL, &header.info, DIB_RGB_COLORS, &bits, NULL, 0);
    CHECK(bitmap != NULL && bits != NULL);
    dc = CreateCompatibleDC(NULL);
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    SetTextColor(dc, INK);
    SetBkColor(dc, PAPER);
    SetBkMode(dc, TRANSPARENT);
    pixels[index] = (DWORD *)bits;
    dcs[index] = dc;
    return dc;
}

static void clear(int index)
{
    int i;
    for (i = 0; i < W * H; ++i)
        pixels[index][i] = 0x123456; /* GROUND as a 32-bit pixel */
}

static int same_canvas(void) { return same(pixels[0], pixels[1], W * H * 4); }

/* The number of pixels that are not GROUND in the rectangle. */
static int ink_in(int index, int left, int top, int right, int bottom)
{
    int x, y, n = 0;
    for (y = top; y < bottom; ++y)
        for (x = left; x < right; ++x)
            n += pixels[index][y * W + x] != 0x123456;
    return n;
}

static int families;
static int CALLBACK count_family(const LOGFONTA *font, const TEXTMETRICA *metrics, DWORD type, LPARAM stop_at)
{
    ++families;
    CHECK(font->lfCharSet == 128 || font->lfCharSet == 0);
    CHECK(type == TRUETYPE_FONTTYPE);
    CHECK(font->lfHeight == 16 && font->lfWidth == 8);
    CHECK(metrics->tmDefaultChar == 0x80);
    CHECK((font->lfPitchAndFamily == FIXED_PITCH) == (metrics->tmPitchAndFamily == 5));
    return families != (int)stop_at;
}

static char ex_style[32];
static int CALLBACK note_family_ex(const LOGFONTA *font, const TEXTMETRICA *metrics, DWORD type, LPARAM lParam)
{
    const ENUMLOGFONTEXA *full = (const ENUMLOGFONTEXA *)font;
    (void)metrics;
    (void)type;
    (void)lParam;
    ++families;
    CHECK(font->lfCharSet == 0);
    CHECK(same(full->elfFullName, font->lfFaceName, length_of(font->lfFaceName) + 1));
    copy_bytes(ex_style, full->elfStyle, sizeof ex_style);
    return 1;
}

int main(void)
{
    HFONT font;
    HDC a, b;
    SIZE size, part;
    TEXTMETRICA tm;
    LOGFONTA logfont;
    int x;
    check_start();

    /* A font keeps what it was made with; a face named by the family bits. */
    font = CreateFontA(20, 10, 0, 0, FW_BOLD, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "MS Gothic");
    CHECK(font != NULL);
    CHECK(GetObjectA(font, sizeof logfont, &logfont) == sizeof logfont);
    CHECK(logfont.lfHeight == 20 && logfont.lfWidth == 10 && logfont.lfWeight == FW_BOLD);
    CHECK(logfont.lfCharSet == SHIFTJIS_CHARSET && same(logfont.lfFaceName, "MS Gothic", 10));
    {
        HFONT roman = CreateFontW(-12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FF_ROMAN, NULL);
        CHECK(GetObjectA(roman, sizeof logfont, &logfont) == sizeof logfont);
        CHECK(same(logfont.lfFaceName, "MS PMincho", 11) && logfont.lfHeight == -12);
        CHECK(DeleteObject(roman));
        roman = CreateFontIndirectA(&logfont);
        CHECK(GetObjectA(roman, sizeof logfont, &logfont) == sizeof logfont);
        CHECK(same(logfont.lfFaceName, "MS PMincho", 11));
        CHECK(DeleteObject(roman));
    }

    a = canvas(0, font);
    b = canvas(1, font);

    /* Extents: the sum of the advances; the A and W forms agree. */
    CHECK(GetTextExtentPoint32A(a, "Hello", 5, &size));
    CHECK(size.cx > 20 && size.cy >= 15);
    {
        SIZE wide;
        CHECK(GetTextExtentPoint32W(a, L"Hello", 5, &wide) && wide.cx == size.cx && wide.cy == size.cy);
        CHECK(GetTextExtentPointA(a, "He", 2, &part) && GetTextExtentPoint32A(a, "llo", 3, &wide));
        CHECK(part.cx + wide.cx == size.cx);
    }
    CHECK(GetTextMetricsA(a, &tm));
    CHECK(tm.tmHeight > 0 && tm.tmAscent + tm.tmDescent == tm.tmHeight && tm.tmDescent > 0);
    CHECK(tm.tmAveCharWidth > 0 && tm.tmMaxCharWidth == tm.tmAveCharWidth && tm.tmWeight == 400);
    CHECK(tm.tmDigitizedAspectX == 96 && tm.tmDefaultChar == 0xA5 && tm.tmBreakChar == 0x20);

    /* Alignment: each reference point puts the box where TA_LEFT | TA_TOP at (40, 8) puts it. */
    clear(0);
    CHECK(TextOutA(a, 40, 8, "Hello", 5));
    CHECK(ink_in(0, 40, 8, 40 + size.cx, 8 + size.cy) > 20);
    CHECK(ink_in(0, 0, 0, W, H) == ink_in(0, 40, 8, 40 + size.cx, 8 + size.cy));
    {
        static const struct {
            UINT align;
            int dx, dy;
        } cases[] = {
            {TA_CENTER | TA_TOP, 1, 0}, {TA_RIGHT | TA_TOP, 2, 0}, {TA_LEFT | TA_BOTTOM, 0, 2},
            {TA_RIGHT | TA_BOTTOM, 2, 2}, {TA_LEFT | TA_BASELINE, 0, 3},
        };
        int i;
        for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
            int px = 40 + (cases[i].dx == 1 ? size.cx / 2 : cases[i].dx == 2 ? size.cx : 0);
            int py = 8 + (cases[i].dy == 2 ? size.cy : cases[i].dy == 3 ? tm.tmAscent : 0);
            clear(1);
            SetTextAlign(b, cases[i].align);
            CHECK(TextOutA(b, px, py, "Hello", 5));
            if (!same_canvas()) {
                print("alignment case ");
                print_number(i);
                print(" differs\r\n");
                ++failures;
            }
        }
        SetTextAlign(b, TA_LEFT | TA_TOP);
    }

    /* A zero byte ends TextOutA's text. */
    clear(0);
    clear(1);
    CHECK(TextOutA(a, 4, 4, "abcd\0fghij", 10));
    CHECK(TextOutA(b, 4, 4, "abcd", 4));
    CHECK(same_canvas());
    clear(1);
    CHECK(TextOutA(b, 4, 4, "abcdefghij", 10));
    CHECK(!same_canvas());

    /* Two DCs sharing the font draw in their own colours: some pixel is exactly each DC's text colour. */
    clear(0);
    clear(1);
    SetTextColor(b, RGB(0, 0xFF, 0xFF));
    CHECK(TextOutA(a, 4, 4, "IIII", 4));
    CHECK(TextOutA(b, 4, 4, "IIII", 4));
    {
        int found_a = 0, found_b = 0, i;
        for (i = 0; i < W * H; ++i) {
            found_a |= (pixels[0][i] & 0xFFFFFF) == 0xFFFF00;
            found_b |= (pixels[1][i] & 0xFFFFFF) == 0x00FFFF;
        }
        CHECK(found_a && found_b);
    }
    SetTextColor(b, INK);

    /* ETO_OPAQUE: in TRANSPARENT mode without a rectangle the text box is painted; with one, the rectangle. */
    clear(0);
    CHECK(GetTextExtentPoint32A(a, " ", 1, &part) && part.cx > 0);
    CHECK(ExtTextOutA(a, 10, 10, ETO_OPAQUE, NULL, " ", 1, NULL));
    CHECK(GetPixel(a, 10, 10) == PAPER && GetPixel(a, 10 + part.cx - 1, 10 + part.cy - 1) == PAPER);
    CHECK(GetPixel(a, 10 + part.cx, 10) == GROUND && GetPixel(a, 9, 10) == GROUND);
    {
        RECT r = {100, 2, 180, 40};
        clear(0);
        CHECK(ExtTextOutA(a, 120, 10, ETO_OPAQUE, &r, "", 0, NULL));
        CHECK(GetPixel(a, 100, 2) == PAPER && GetPixel(a, 179, 39) == PAPER);
        CHECK(GetPixel(a, 99, 2) == GROUND && GetPixel(a, 180, 39) == GROUND && GetPixel(a, 100, 40) == GROUND);
        CHECK(ink_in(0, 100, 2, 180, 40) == 80 * 38);
    }

    /* ETO_CLIPPED keeps the ink inside its rectangle; so does the DC's clip region. */
    {
        RECT r = {4, 0, 4 + size.cx / 2, H};
        clear(0);
        CHECK(ExtTextOutA(a, 4, 4, ETO_CLIPPED, &r, "WWWWWW", 6, NULL));
        CHECK(ink_in(0, 4, 0, r.right, H) > 0);
        CHECK(ink_in(0, r.right, 0, W, H) == 0);
        clear(0);
        CHECK(SaveDC(a) != 0);
        CHECK(IntersectClipRect(a, 0, 0, 30, H) != ERROR);
        CHECK(TextOutA(a, 4, 4, "WWWWWW", 6));
        CHECK(ink_in(0, 4, 0, 30, H) > 0 && ink_in(0, 30, 0, W, H) == 0);
        CHECK(RestoreDC(a, -1));
    }

    /* Glyph outlines: metrics only, a buffer one byte too small is left alone, gray levels up to 64. */
    {
        GLYPHMETRICS gm;
        static BYTE buffer[4096];
        DWORD size8, sizebits, i;
        int top = 0;
        CHECK(GetGlyphOutlineW(a, 'l', GGO_METRICS, &gm, 0, NULL, NULL) == 0);
        CHECK(gm.gmBlackBoxX >= 3 && gm.gmBlackBoxY > 0 && gm.gmCellIncX > 0);
        CHECK(GetGlyphOutlineW(a, 'A', GGO_METRICS, NULL, 0, NULL, NULL) == 0);
        size8 = GetGlyphOutlineW(a, 'A', GGO_GRAY8_BITMAP, &gm, 0, NULL, NULL);
        CHECK(size8 == gm.gmBlackBoxY * ((gm.gmBlackBoxX + 3) & ~3u));
        fill(buffer, 0xCC, sizeof buffer);
        CHECK(GetGlyphOutlineW(a, 'A', GGO_GRAY8_BITMAP, &gm, size8 - 1, buffer, NULL) == size8);
        for (i = 0; i < sizeof buffer; ++i)
            top |= buffer[i] != 0xCC;
        CHECK(!top);
        CHECK(GetGlyphOutlineA(a, 'A', GGO_GRAY8_BITMAP, &gm, size8, buffer, NULL) == size8);
        for (i = 0; i < size8; ++i) {
            CHECK(buffer[i] <= 64);
            top = buffer[i] > top ? buffer[i] : top;
        }
        CHECK(top > 32);
        sizebits = GetGlyphOutlineW(a, 'A', GGO_BITMAP, &gm, 0, NULL, NULL);
        CHECK(sizebits == gm.gmBlackBoxY * (((gm.gmBlackBoxX + 31) >> 3) & ~3u));
        CHECK(GetGlyphOutlineW(a, 'A', GGO_METRICS, (GLYPHMETRICS *)0x7FFE0000, 0, NULL, NULL) == GDI_ERROR);
        CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    }

    /* Enumeration: one call per named face; a zero return ends it; a name filters, ignoring case. */
    families = 0;
    CHECK(EnumFontFamiliesA(a, NULL, (FONTENUMPROCA)count_family, 0) == 1);
    CHECK(families == 5);
    families = 0;
    CHECK(EnumFontFamiliesA(a, NULL, (FONTENUMPROCA)count_family, 1) == 0 && families == 1);
    families = 0;
    CHECK(EnumFontFamiliesA(a, "ms pmincho", (FONTENUMPROCA)count_family, 0) == 1 && families == 1);
    families = 0;
    CHECK(EnumFontsA(a, "No Such Face", (FONTENUMPROCA)count_family, 0) == 0 && families == 0);
    families = 0;
    CHECK(EnumFontsA(a, NULL, (FONTENUMPROCA)count_family, 0) == 1 && families == 5);
    {
        LOGFONTA want;
        fill(&want, 0, sizeof want);
        want.lfCharSet = ANSI_CHARSET;
        copy_bytes(want.lfFaceName, "MS Gothic", 10);
        families = 0;
        CHECK(EnumFontFamiliesExA(a, &want, (FONTENUMPROCA)note_family_ex, 0, 0) == 1 && families == 1);
        CHECK(same(ex_style, "Normal", 7));
    }

    /* Refused arguments. */
    SetLastError(0);
    CHECK(!TextOutA((HDC)0x12345678, 0, 0, "x", 1) && GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(!TextOutA(a, 0, 0, (const char *)0x7FFE0000, 3) && GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(!ExtTextOutW(a, 0, 0, 0, (const RECT *)0x7FFE0000, L"x", 1, NULL) &&
          GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(!GetTextExtentPoint32A(a, "abc", 3, NULL) && GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(!GetTextMetricsA(a, (TEXTMETRICA *)0x7FFE0000));
    CHECK(CreateFontIndirectA((const LOGFONTA *)0x7FFE0000) == NULL);

    /* Stubs answer as they always do. */
    CHECK(SetMapperFlags(a, 1) == 0 && SetTextCharacterExtra(a, 2) == 0);

    x = DeleteDC(a) && DeleteDC(b);
    CHECK(x);
    CHECK(DeleteObject(font));
    return check_finish("gdi32_text");
}
