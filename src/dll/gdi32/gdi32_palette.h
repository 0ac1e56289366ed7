// gdi32: logical palettes. A palette is data the program reads back; it never changes how anything is drawn (colours
// reach surfaces as RGB values). The object's payload is its LOGPALETTE (gdi_logpalette_header, then entry_count
// PALETTEENTRY words, 0x00BBGGRR with the flags in the top byte); its host object is 0 and it has no destroy action.
// SelectPalette selects like SelectObject, so a palette a DC holds stays alive until the DC lets it go.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h" // CLR_INVALID

#include <cstdint>

namespace ruk::dll::gdi32 {

constexpr uint8_t PC_RESERVED = 1;

// A new palette object with `count` entries (copied; NULL entries leaves them 0); 0 on failure
// (ERROR_NOT_ENOUGH_MEMORY set). The stock DEFAULT_PALETTE is made with it too.
uint32_t palette_create(uint16_t version, const uint32_t* entries, uint16_t count);

// ---- APIs ----

uint32_t _CreatePalette(guest_ptr<const gdi_logpalette_header> lplgpl);
uint32_t _CreateHalftonePalette(uint32_t hdc);
uint32_t _GetPaletteEntries(uint32_t hpal, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<uint32_t> lppe);
uint32_t _SetPaletteEntries(uint32_t hpal, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<const uint32_t> lppe);
uint32_t _AnimatePalette(uint32_t hpal, uint32_t iStartIndex, uint32_t cEntries, guest_ptr<const uint32_t> ppe);
uint32_t _GetNearestPaletteIndex(uint32_t hpal, uint32_t crColor);
uint32_t _SelectPalette(uint32_t hdc, uint32_t hpal, uint32_t bForceBackground);
uint32_t _RealizePalette(uint32_t hdc);
uint32_t _GetSystemPaletteEntries(uint32_t hdc, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<uint32_t> lppe);
uint32_t _ResizePalette(uint32_t hpal, uint32_t nEntries);
uint32_t _UnrealizeObject(uint32_t hgdiobj);

} // namespace ruk::dll::gdi32
