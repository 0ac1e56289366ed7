/*
 * gdi32 logical palettes, checked from inside the guest: the default palette's entries and
 * the nearest-colour search, a created palette's entries round trip (flags included),
 * AnimatePalette changing only PC_RESERVED entries, refused ranges, handles and pointers,
 * and a palette selected with SelectPalette staying alive after DeleteObject until it is
 * deselected. Every failed check is printed to standard output; the exit code is their
 * number.
 */
#include "guest_check.h"

/* Exercises palette calls against known entry values, working from the stock palette to created
   ones. The helpers build and compare single entries, and each check that creates a palette first
   refills the shared source buffer. Within a check the steps build on each other: later
   expectations depend on entries set, or a selection made, a few lines earlier. The table holds
   COLORREFs, so red is the low byte: 0x000080 is a dark red. */
static const DWORD default_entries[20] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

/* LOGPALETTE declares a single palPalEntry; the byte array gives the storage behind it room for
   more entries, of which the checks use at most four. */
static union {
    LOGPALETTE log;
    BYTE bytes[sizeof(LOGPALETTE) + 8 * sizeof(PALETTEENTRY)];
} source;

static PALETTEENTRY entry(BYTE red, BYTE green, BYTE blue, BYTE flags)
{
    PALETTEENTRY e;
    e.peRed = red;
    e.peGreen = green;
    e.peBlue = blue;
    e.peFlags = flags;
    return e;
}

static int same_entry(const PALETTEENTRY *a, const PALETTEENTRY *b)
{
    return a->peRed == b->peRed && a->peGreen == b->peGreen && a->peBlue == b->peBlue && a->peFlags == b->peFlags;
}

static void check_default_palette(void)
{
    HPALETTE palette = (HPALETTE)GetStockObject(DEFAULT_PALETTE);
    PALETTEENTRY got[20];
    int i;
    CHECK(palette != NULL);
    CHECK(GetPaletteEntries(palette, 0, 20, got) == 20);
    for (i = 0; i < 20; ++i)
        CHECK(RGB(got[i].peRed, got[i].peGreen, got[i].peBlue) == default_entries[i] && got[i].peFlags == 0);
    /* A count of 0 with no buffer asks for the palette's size. */
    CHECK(GetPaletteEntries(palette, 0, 0, NULL) == 20);
    /* Entries 10 to 20 would run one past the last index, 19; the whole request is refused, not
       cut to the ten that exist. */
    CHECK(GetPaletteEntries(palette, 10, 11, got) == 0);
    CHECK(GetNearestPaletteIndex(palette, 0x000080) == 1);
    CHECK(GetNearestPaletteIndex(palette, 0x000081) == 1);
    /* Entry 12 is 0x808080, one step away in each channel. */
    CHECK(GetNearestPaletteIndex(palette, 0x7F7F7F) == 12);
    CHECK(GetNearestPaletteIndex(palette, 0xFFFFFF) == 19);
    CHECK(GetNearestPaletteIndex(NULL, 0) == CLR_INVALID);
}

/* Entry 1 keeps its PC_NOCOLLAPSE flag from creation to the animation step, so changing it here
   also changes what is expected there. */
static void check_entries(void)
{
    PALETTEENTRY set[2], got[4];
    HPALETTE palette;
    source.log.palVersion = 0x300;
    source.log.palNumEntries = 4;
    source.log.palPalEntry[0] = entry(1, 2, 3, 0);
    source.log.palPalEntry[1] = entry(4, 5, 6, PC_NOCOLLAPSE);
    source.log.palPalEntry[2] = entry(7, 8, 9, 0);
    source.log.palPalEntry[3] = entry(10, 11, 12, 0);
    palette = CreatePalette(&source.log);
    CHECK(palette != NULL);
    CHECK(GetPaletteEntries(palette, 0, 4, got) == 4);
    CHECK(same_entry(&got[1], &source.log.palPalEntry[1]) && same_entry(&got[3], &source.log.palPalEntry[3]));

    set[0] = entry(200, 201, 202, PC_EXPLICIT);
    set[1] = entry(100, 101, 102, 0);
    CHECK(SetPaletteEntries(palette, 2, 2, set) == 2);
    CHECK(GetPaletteEntries(palette, 2, 2, got) == 2);
    CHECK(same_entry(&got[0], &set[0]) && same_entry(&got[1], &set[1]));
    /* 3 + 2 exceeds the four entries, so nothing is written and entry 3 stays (100, 101, 102) for
       the search that follows. */
    CHECK(SetPaletteEntries(palette, 3, 2, set) == 0);
    CHECK(GetNearestPaletteIndex(palette, RGB(101, 101, 101)) == 3);

    /* Only PC_RESERVED entries are animated. */
    set[0] = entry(50, 50, 50, PC_RESERVED);
    set[1] = entry(60, 60, 60, 0);
    /* The flag that counts is the one in the passed entry: palette entry 0 was created with flags
       0 and still takes the new colour. Entry 1 is skipped, yet the result counts both. */
    CHECK(AnimatePalette(palette, 0, 2, set) == 2);
    CHECK(GetPaletteEntries(palette, 0, 2, got) == 2);
    CHECK(same_entry(&got[0], &set[0]));
    CHECK(got[1].peRed == 4 && got[1].peFlags == PC_NOCOLLAPSE);
    CHECK(AnimatePalette(palette, 3, 2, set) == 0);

    /* Refused: NULL handles and pointers, a brush for a palette, pointers outside memory. */
    SetLastError(0);
    CHECK(AnimatePalette(NULL, 0, 1, set) == 0);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    CHECK(AnimatePalette(palette, 0, 1, NULL) == 0);
    CHECK(SetPaletteEntries(palette, 0, 1, NULL) == 0);
    CHECK(GetPaletteEntries((HPALETTE)GetStockObject(WHITE_BRUSH), 0, 1, got) == 0);
    CHECK(GetPaletteEntries(palette, 0, 1, (PALETTEENTRY *)16) == 0);
    CHECK(CreatePalette(NULL) == NULL);
    CHECK(CreatePalette((const LOGPALETTE *)16) == NULL);

    CHECK(DeleteObject(palette));
}

static void check_selection(void)
{
    HDC dc = CreateCompatibleDC(NULL);
    HPALETTE stock = (HPALETTE)GetStockObject(DEFAULT_PALETTE);
    HPALETTE palette;
    PALETTEENTRY got[3];
    source.log.palVersion = 0x300;
    source.log.palNumEntries = 3;
    source.log.palPalEntry[0] = entry(1, 1, 1, 0);
    source.log.palPalEntry[1] = entry(2, 2, 2, 0);
    source.log.palPalEntry[2] = entry(3, 3, 3, 0);
    palette = CreatePalette(&source.log);
    CHECK(dc != NULL && palette != NULL);
    /* The expected result is the size of the selected palette: 20 for the default one, 3 once the
       created one is in. */
    CHECK(RealizePalette(dc) == 20);
    CHECK(SelectPalette(dc, palette, FALSE) == stock);
    CHECK(RealizePalette(dc) == 3);
    CHECK(GetCurrentObject(dc, OBJ_PAL) == palette);
    /* A pen is refused, and the selection must survive that: the RealizePalette below still gives
       3. */
    CHECK(SelectPalette(dc, (HPALETTE)GetStockObject(BLACK_PEN), FALSE) == NULL);

    /* Deleted while selected: still readable until the DC lets it go. */
    DeleteObject(palette);
    CHECK(RealizePalette(dc) == 3);
    CHECK(GetPaletteEntries(palette, 0, 3, got) == 3 && got[2].peRed == 3);
    /* The deleted palette's handle is still returned as the previous selection; this call ends its
       last use, so the next read through it gives 0. */
    CHECK(SelectPalette(dc, stock, TRUE) == palette);
    CHECK(GetPaletteEntries(palette, 0, 3, got) == 0);
    CHECK(RealizePalette(dc) == 20);
    CHECK(DeleteDC(dc));
}

int main(void)
{
    check_start();
    check_default_palette();
    check_entries();
    check_selection();
    return check_finish("gdi32_palettes");
}
