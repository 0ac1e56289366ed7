// gdi32: bitmaps and DIB sections over VM surfaces, pixels, and the blits and fills that move them.
//
// A bitmap handle's host object is its surface (host memory); its payload is the BITMAP of a device-dependent bitmap
// or the DIBSECTION of a DIB section. The display bitmap has no surface of its own: it stands for the display surface.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "ruk/win32/layout.h"

#include <cstdint>
#include <vector>

namespace ruk::vm {
struct surface_context;
}

namespace ruk::dll::gdi32 {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t DIB_PAL_COLORS = 1;
constexpr uint32_t CBM_INIT = 4;
constexpr uint32_t CLR_INVALID = 0xFFFFFFFF;

// Raster operations by their Windows codes.
constexpr uint32_t ROP_BLACKNESS = 0x00000042;
constexpr uint32_t ROP_DSTINVERT = 0x00550009;
constexpr uint32_t ROP_PATINVERT = 0x005A0049;
constexpr uint32_t ROP_SRCCOPY = 0x00CC0020;
constexpr uint32_t ROP_PATCOPY = 0x00F00021;
constexpr uint32_t ROP_PATPAINT = 0x00FB0A09;
constexpr uint32_t ROP_WHITENESS = 0x00FF0062;

using gdi_bitmapinfoheader = win32::bitmapinfoheader;

struct gdi_dibsection {
    gdi_bitmap bm;
    gdi_bitmapinfoheader bmih;
    uint32_t bitfields[3];
    uint32_t section;
    uint32_t offset;
};
static_assert(sizeof(gdi_dibsection) == DIBSECTION_SIZE);

// A BITMAPINFO as read from the guest: the header, the three masks (BI_BITFIELDS at 16 and 32 bits) and the colour
// table of an indexed DIB (2^bpp RGBQUAD words for DIB_RGB_COLORS, 2^bpp palette indexes for DIB_PAL_COLORS).
struct dib_info {
    gdi_bitmapinfoheader header{};
    uint32_t masks[3] = {0, 0, 0};
    std::vector<uint32_t> colors;
};

// The surface format of a depth (and masks for BI_BITFIELDS at 16 and 32 bits); `dib` picks the DIB section column
// of the format map. -1 when there is none.
int32_t bitmap_format(int32_t bpp, uint32_t compression, const uint32_t* masks, bool dib);
// Reads a whole BITMAPINFO (header, masks, colour table) through the guest pointer; false with ERROR_INVALID_PARAMETER
// when any of it is not readable guest memory.
bool read_dib_info(guest_ptr<const void> pbmi, uint32_t usage, dib_info* out);
// CreateDIBSection's body over a BITMAPINFO already in host memory; the handle or 0. `bits` receives the guest address
// of the pixels.
uint32_t create_dib_section(uint32_t hdc, const dib_info& info, uint32_t usage, uint32_t section, uint32_t offset,
                            uint32_t* bits);

// The surface of a bitmap handle: its own, the display surface for the display bitmap, NULL for 0 or a handle that
// names no bitmap.
vm::surface_context* get_bitmap_surface(uint32_t hbm);
// A bitmap object over a caller's surface; the BITMAP payload (filled from the surface) or NULL.
gdi_bitmap* create_bitmap_object(vm::surface_context* surface, uint32_t* handle);
void bitmap_select(uint32_t hdc, uint32_t hbm);
void bitmap_surface_destroy(uint32_t hbm);
// Gives the 1 x 1 monochrome default bitmap of memory DCs its surface; 0 or -1.
int bitmap_attach_default_surface(uint32_t hbm);

uint32_t _CreateBitmap(int32_t nWidth, int32_t nHeight, uint32_t cPlanes, uint32_t cBitsPerPel,
                       guest_ptr<const void> lpvBits);
uint32_t _CreateCompatibleBitmap(uint32_t hdc, int32_t nWidth, int32_t nHeight);
uint32_t _CreateDIBSection(uint32_t hdc, guest_ptr<const void> pbmi, uint32_t iUsage, guest_ptr<uint32_t> ppvBits,
                           uint32_t hSection, uint32_t dwOffset);
uint32_t _CreateDIBitmap(uint32_t hdc, guest_ptr<const void> lpbmih, uint32_t fdwInit, guest_ptr<const void> lpbInit,
                         guest_ptr<const void> lpbmi, uint32_t fuUsage);
int32_t _GetBitmapBits(uint32_t hbmp, int32_t cbBuffer, guest_ptr<void> lpvBits);
int32_t _SetBitmapBits(uint32_t hbmp, uint32_t cBytes, guest_ptr<const void> lpBits);
int32_t _GetDIBits(uint32_t hdc, uint32_t hbmp, uint32_t uStartScan, uint32_t cScanLines, guest_ptr<void> lpvBits,
                   guest_ptr<void> lpbi, uint32_t uUsage);
int32_t _SetDIBits(uint32_t hdc, uint32_t hbmp, uint32_t uStartScan, uint32_t cScanLines,
                   guest_ptr<const void> lpvBits, guest_ptr<const void> lpbmi, uint32_t fuColorUse);
uint32_t _GetDIBColorTable(uint32_t hdc, uint32_t uStartIndex, uint32_t cEntries, guest_ptr<uint32_t> pColors);
uint32_t _SetDIBColorTable(uint32_t hdc, uint32_t uStartIndex, uint32_t cEntries, guest_ptr<const uint32_t> pColors);
uint32_t _GetPixel(uint32_t hdc, int32_t nXPos, int32_t nYPos);
uint32_t _SetPixel(uint32_t hdc, int32_t X, int32_t Y, uint32_t crColor);

// ---- Blits and fills ----

// The raster engine's operation index (0..255) of a Windows raster code; SRCCOPY's for a code it does not accept.
int32_t rop_to_blit_mode(uint32_t rop);
// Copies w x h at (sx, sy) of `src` (plain surface coordinates) to (x, y) in DC coordinates of hdcDest, through its
// origin and clip region; 0 or -1. Positions and extents are taken in 64 bits (a rectangle's right minus its left
// needs 33), and cut to both surfaces before a pixel moves.
int blit_clipped(uint32_t hdcDest, uint32_t rop, vm::surface_context* dst, int64_t x, int64_t y,
                 vm::surface_context* src, int64_t sx, int64_t sy, int64_t w, int64_t h);
int stretch_blit_clipped(uint32_t hdcDest, uint32_t rop, vm::surface_context* dst, int32_t x, int32_t y, int32_t dw,
                         int32_t dh, vm::surface_context* src, int32_t sx, int32_t sy, int32_t sw, int32_t sh);
int fill_surface_rect(uint32_t hdc, uint32_t color, vm::surface_context* surface, int64_t x, int64_t y, int64_t w,
                      int64_t h);
// The DC's rectangle (x, y, w, h) run through a raster operation that reads only the destination (DSTINVERT): the
// surface is its own source at the same place.
int rop_in_place(uint32_t hdc, uint32_t rop, vm::surface_context* surface, int64_t x, int64_t y, int64_t w, int64_t h);

uint32_t _BitBlt(uint32_t hdcDest, int32_t nXDest, int32_t nYDest, int32_t nWidth, int32_t nHeight, uint32_t hdcSrc,
                 int32_t nXSrc, int32_t nYSrc, uint32_t dwRop);
uint32_t _StretchBlt(uint32_t hdcDest, int32_t nXOriginDest, int32_t nYOriginDest, int32_t nWidthDest,
                     int32_t nHeightDest, uint32_t hdcSrc, int32_t nXOriginSrc, int32_t nYOriginSrc, int32_t nWidthSrc,
                     int32_t nHeightSrc, uint32_t dwRop);
uint32_t _PatBlt(uint32_t hdc, int32_t nXLeft, int32_t nYLeft, int32_t nWidth, int32_t nHeight, uint32_t dwRop);
int32_t _StretchDIBits(uint32_t hdc, int32_t XDest, int32_t YDest, int32_t nDestWidth, int32_t nDestHeight,
                       int32_t XSrc, int32_t YSrc, int32_t nSrcWidth, int32_t nSrcHeight, guest_ptr<const void> lpBits,
                       guest_ptr<const void> lpBitsInfo, uint32_t iUsage, uint32_t dwRop);
int32_t _SetDIBitsToDevice(uint32_t hdc, int32_t XDest, int32_t YDest, uint32_t dwWidth, uint32_t dwHeight,
                           int32_t XSrc, int32_t YSrc, uint32_t uStartScan, uint32_t cScanLines,
                           guest_ptr<const void> lpvBits, guest_ptr<const void> lpbmi, uint32_t fuColorUse);

} // namespace ruk::dll::gdi32
