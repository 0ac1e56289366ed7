/*
 * gdi32 bitmaps, DIB sections and blits, checked from inside the guest by reading the pixels of
 * its own DIB sections: bits written by the program seen by GetPixel and SetPixel seen in the
 * bits (both ways up), BitBlt and a 2x StretchBlt through a two-rectangle clip region, raster
 * operations, PatBlt, Get/SetDIBits round trips at 32 and 8 bits both ways up, and
 * GetBitmapBits / SetBitmapBits. Every failed check is printed to standard output; the exit
 * code is their number.
 */
#include "gdi32_check.h"

/* A BITMAPINFO for w x h (negative: top-down) at bpp bits; 8-bit ones carry a grey colour table. */
static BITMAPINFO *info(LONG w, LONG h, WORD bpp)
{
    int i;
    dib_header(w, h, bpp);
    for (i = 0; i < 256; ++i) {
        header.info.bmiColors[i].rgbBlue = (BYTE)i;
        header.info.bmiColors[i].rgbGreen = (BYTE)i;
        header.info.bmiColors[i].rgbRed = (BYTE)i;
        header.info.bmiColors[i].rgbReserved = 0;
    }
    return &header.info;
}

static HBITMAP section(LONG w, LONG h, WORD bpp, void **bits)
{
    return CreateDIBSection(NULL, info(w, h, bpp), DIB_RGB_COLORS, bits, NULL, 0);
}

/* The colour of pixel (x, y) of a 32-bit bottom-up section w pixels wide and h high, as a COLORREF. */
static COLORREF at(const DWORD *bits, int w, int h, int x, int y)
{
    DWORD v = bits[(h - 1 - y) * w + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

static HDC dc_with(HBITMAP bitmap)
{
    HDC dc = CreateCompatibleDC(NULL);
    SelectObject(dc, bitmap);
    return dc;
}

static void clip_two(HDC dc, int left1, int right1, int left2, int right2, int h)
{
    HRGN a = CreateRectRgn(left1, 0, right1, h);
    HRGN b = CreateRectRgn(left2, 0, right2, h);
    CombineRgn(a, a, b, RGN_OR);
    SelectObject(dc, a);
    DeleteObject(a);
    DeleteObject(b);
}

static void bits_both_ways(void)
{
    DWORD *bits = NULL;
    HBITMAP up = section(4, 3, 32, (void **)&bits);
    HDC dc = dc_with(up);
    CHECK(up != NULL && bits != NULL);
    /* Memory row 0 of a bottom-up section is its bottom row. */
    bits[1] = 0x00332211;
    CHECK(GetPixel(dc, 1, 2) == RGB(0x33, 0x22, 0x11));
    CHECK(SetPixel(dc, 2, 0, RGB(0xFF, 0, 0)) == RGB(0xFF, 0, 0));
    CHECK((bits[2 * 4 + 2] & 0xFFFFFF) == 0xFF0000);
    DeleteDC(dc);
    DeleteObject(up);

    up = section(4, -3, 32, (void **)&bits);
    dc = dc_with(up);
    bits[1] = 0x00665544;
    CHECK(GetPixel(dc, 1, 0) == RGB(0x66, 0x55, 0x44));
    DeleteDC(dc);
    DeleteObject(up);
}

static void blits(void)
{
    DWORD *src_bits = NULL, *dst_bits = NULL, *big_bits = NULL;
    HBITMAP src = section(8, 4, 32, (void **)&src_bits);
    HBITMAP dst = section(8, 4, 32, (void **)&dst_bits);
    HBITMAP big = section(16, 8, 32, (void **)&big_bits);
    HDC s = dc_with(src), d = dc_with(dst), b = dc_with(big);
    int x, y, ok = 1;
    for (y = 0; y < 4; ++y)
        for (x = 0; x < 8; ++x) {
            SetPixel(s, x, y, RGB(x * 16, y * 16, 0x80));
            SetPixel(d, x, y, RGB(0, 0, 0xFF));
        }

    /* A copy through columns 0-1 and 5-7. */
    clip_two(d, 0, 2, 5, 8, 4);
    CHECK(BitBlt(d, 0, 0, 8, 4, s, 0, 0, SRCCOPY));
    for (y = 0; y < 4; ++y)
        for (x = 0; x < 8; ++x) {
            COLORREF want = (x < 2 || x >= 5) ? RGB(x * 16, y * 16, 0x80) : RGB(0, 0, 0xFF);
            ok &= at(dst_bits, 8, 4, x, y) == want;
        }
    CHECK(ok);

    /* Without a clip: SRCINVERT twice gives the destination back; DSTINVERT and PatBlt WHITENESS need no source. */
    DeleteDC(d);
    d = dc_with(dst);
    CHECK(BitBlt(d, 0, 0, 8, 4, s, 0, 0, SRCINVERT));
    CHECK(at(dst_bits, 8, 4, 3, 1) == (RGB(0, 0, 0xFF) ^ RGB(48, 16, 0x80)));
    CHECK(BitBlt(d, 0, 0, 8, 4, s, 0, 0, SRCINVERT));
    CHECK(at(dst_bits, 8, 4, 3, 1) == RGB(0, 0, 0xFF));
    CHECK(BitBlt(d, 3, 1, 1, 1, NULL, 0, 0, DSTINVERT));
    CHECK(at(dst_bits, 8, 4, 3, 1) == RGB(0xFF, 0xFF, 0));
    CHECK(PatBlt(d, 0, 3, 2, 1, WHITENESS));
    CHECK(at(dst_bits, 8, 4, 1, 3) == RGB(0xFF, 0xFF, 0xFF));
    CHECK(!PatBlt(d, 0, 0, 1, 1, PATINVERT));

    /* A 2x stretch through columns 0-5 and 10-15: each pixel is its source pixel or untouched. */
    clip_two(b, 0, 6, 10, 16, 8);
    CHECK(StretchBlt(b, 0, 0, 16, 8, s, 0, 0, 8, 4, SRCCOPY));
    ok = 1;
    for (y = 0; y < 8; ++y)
        for (x = 0; x < 16; ++x) {
            COLORREF want = (x < 6 || x >= 10) ? RGB((x / 2) * 16, (y / 2) * 16, 0x80) : RGB(0, 0, 0);
            ok &= at(big_bits, 16, 8, x, y) == want;
        }
    CHECK(ok);

    DeleteDC(s);
    DeleteDC(d);
    DeleteDC(b);
    DeleteObject(src);
    DeleteObject(dst);
    DeleteObject(big);
}

static void dib_round_trips(void)
{
    static BYTE image[4 * 4 * 4], back[4 * 4 * 4];
    static const LONG heights[2] = {4, -4};
    static const WORD depths[2] = {32, 8};
    int d, h, i;
    for (d = 0; d < 2; ++d)
        for (h = 0; h < 2; ++h) {
            WORD bpp = depths[d];
            DWORD size = bpp == 32 ? 64 : 16;
            void *bits = NULL;
            HBITMAP bitmap = bpp == 32 ? CreateBitmap(4, 4, 1, 32, NULL) : section(4, 4, 8, &bits);
            HDC dc = dc_with(bitmap);
            int ok = 1;
            for (i = 0; i < (int)size; ++i)
                image[i] = (BYTE)(bpp == 32 && i % 4 == 3 ? 0 : i * 7 + 1);
            CHECK(SetDIBits(NULL, bitmap, 0, 4, image, info(4, heights[h], bpp), DIB_RGB_COLORS) == 4);
            /* The first DIB row is the bottom row of a bottom-up image, the top row of a top-down one. */
            CHECK(GetPixel(dc, 0, heights[h] > 0 ? 3 : 0) ==
                  (bpp == 32 ? RGB(image[2], image[1], image[0]) : RGB(image[0], image[0], image[0])));
            for (i = 0; i < (int)sizeof back; ++i)
                back[i] = 0xEE;
            CHECK(GetDIBits(dc, bitmap, 0, 4, back, info(4, heights[h], bpp), DIB_RGB_COLORS) == 4);
            for (i = 0; i < (int)size; ++i)
                if (bpp == 8 || i % 4 != 3)
                    ok &= back[i] == image[i];
            CHECK(ok);
            DeleteDC(dc);
            DeleteObject(bitmap);
        }
}

static void bitmap_bits(void)
{
    static BYTE image[12 * 3], back[12 * 3];
    void *bits = NULL;
    HBITMAP bitmap = section(3, 3, 32, &bits);
    int i;
    for (i = 0; i < (int)sizeof image; ++i)
        image[i] = (BYTE)(i * 13 + 5);
    CHECK(SetBitmapBits(bitmap, sizeof image, image) == (LONG)sizeof image);
    CHECK(GetBitmapBits(bitmap, sizeof back, back) == (LONG)sizeof back);
    CHECK(same(image, back, sizeof image));
    /* GetBitmapBits gives the top row first: the section's last memory row. */
    CHECK(same((BYTE *)bits + 24, image, 12));
    DeleteObject(bitmap);
}

int main(void)
{
    check_start();
    bits_both_ways();
    blits();
    dib_round_trips();
    bitmap_bits();
    return check_finish("gdi32_bitmaps");
}
