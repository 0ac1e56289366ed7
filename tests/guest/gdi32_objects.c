/*
 * gdi32 objects and device contexts, checked from inside the guest: stock objects, a memory
 * DC and a display DC with their defaults, selection results, the SaveDC / RestoreDC stack,
 * GetObjectA sizes, refused handles with their last errors, and DeleteObject on a DC.
 * Every failed check is printed to standard output; the exit code is their number.
 */
#include "guest_check.h"

int main(void)
{
    HDC dc, screen, copy;
    HGDIOBJ white_brush, black_pen, null_pen, font, palette;
    LOGFONTA logfont;
    DWORD entries = 0;
    BITMAP bitmap;

    check_start();
    white_brush = GetStockObject(WHITE_BRUSH);
    black_pen = GetStockObject(BLACK_PEN);
    null_pen = GetStockObject(NULL_PEN);
    font = GetStockObject(SYSTEM_FONT);
    palette = GetStockObject(DEFAULT_PALETTE);
    CHECK(white_brush != NULL && black_pen != NULL && null_pen != NULL);
    CHECK(GetStockObject(DEFAULT_GUI_FONT) != font);

    screen = CreateDCA("DISPLAY", NULL, NULL, NULL);
    CHECK(screen != NULL);
    CHECK(GetDeviceCaps(screen, LOGPIXELSX) == 96);
    CHECK(GetDeviceCaps(screen, PLANES) == 1);
    CHECK(GetDeviceCaps(screen, HORZRES) > 0 && GetDeviceCaps(screen, VERTRES) > 0);
    if (GetDeviceCaps(screen, BITSPIXEL) == 8)
        CHECK(GetDeviceCaps(screen, NUMCOLORS) == 256 && GetDeviceCaps(screen, SIZEPALETTE) == 256);
    else
        CHECK(GetDeviceCaps(screen, NUMCOLORS) == -1 && GetDeviceCaps(screen, SIZEPALETTE) == 0);
    dc = CreateCompatibleDC(screen);
    CHECK(dc != NULL);
    /* Every DC answers for the display, a memory DC with its 1 x 1 bitmap too. */
    CHECK(GetDeviceCaps(dc, BITSPIXEL) == GetDeviceCaps(screen, BITSPIXEL));
    CHECK(GetBkColor(dc) == 0xFFFFFF);
    CHECK(SelectObject(dc, null_pen) == black_pen);
    CHECK(GetCurrentObject(dc, OBJ_PEN) == null_pen);

    /* The saved states form a stack. */
    SetBkColor(dc, 0x010203);
    CHECK(SaveDC(dc) == 1);
    SetBkColor(dc, 0x040506);
    SelectObject(dc, black_pen);
    CHECK(SaveDC(dc) == 2);
    CHECK(RestoreDC(dc, 5) == FALSE);
    CHECK(RestoreDC(dc, 1) == TRUE);
    CHECK(GetBkColor(dc) == 0x010203);
    CHECK(GetCurrentObject(dc, OBJ_PEN) == null_pen);
    CHECK(RestoreDC(dc, -1) == FALSE);

    /* Descriptions. */
    CHECK(GetObjectA(font, 0, NULL) == sizeof logfont);
    CHECK(GetObjectA(font, sizeof logfont, &logfont) == sizeof logfont);
    CHECK(logfont.lfHeight == 9 && logfont.lfWeight == 400);
    CHECK(GetObjectA(palette, 4, &entries) == 2 && entries == 20);
    CHECK(GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof bitmap, &bitmap) == sizeof bitmap);
    CHECK(bitmap.bmWidth == 1 && bitmap.bmHeight == 1 && bitmap.bmBitsPixel == 1);

    /* Refused handles. */
    SetLastError(0);
    CHECK(SelectObject((HDC)0x6D10FFF0, null_pen) == NULL);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(GetBkColor((HDC)white_brush) == 0);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    CHECK(GetObjectA(font, sizeof logfont, (void *)16) == 0);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);

    /* A stock object survives DeleteObject; DeleteObject on a DC deletes the DC. */
    CHECK(DeleteObject(white_brush) == TRUE);
    CHECK(SelectObject(dc, white_brush) != NULL);
    copy = CreateCompatibleDC(dc);
    CHECK(DeleteObject(copy) == TRUE);
    CHECK(GetBkColor(copy) == 0);
    CHECK(DeleteDC(dc) == TRUE);
    CHECK(DeleteDC(screen) == TRUE);
    return check_finish("gdi32_objects");
}
