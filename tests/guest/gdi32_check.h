/*
 * The BITMAPINFO the gdi32 guest checks build their DIB sections from, with room for a full
 * 256-entry colour table.
 */
#ifndef GDI32_CHECK_H
#define GDI32_CHECK_H

#include "guest_check.h"

static union {
    BITMAPINFO info;
    BYTE bytes[sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)];
} header;

/* header for an uncompressed w x h DIB (negative h: top-down) at bpp bits; the colour table is the caller's. */
static GUEST_CHECK_UNUSED BITMAPINFO *dib_header(LONG w, LONG h, WORD bpp)
{
    BITMAPINFOHEADER *b = &header.info.bmiHeader;
    b->biSize = sizeof *b;
    b->biWidth = w;
    b->biHeight = h;
    b->biPlanes = 1;
    b->biBitCount = bpp;
    b->biCompression = BI_RGB;
    b->biSizeImage = 0;
    b->biXPelsPerMeter = 0;
    b->biYPelsPerMeter = 0;
    b->biClrUsed = 0;
    b->biClrImportant = 0;
    return &header.info;
}

#endif
