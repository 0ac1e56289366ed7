// gdi32: regions and clipping. A region handle's host object is a gdi_region (gdi32.h) in host memory; the guest
// sees region data only through GetRegionData, which writes the RGNDATA layout:
//     RGNDATAHEADER { dwSize = 32, iType = RDH_RECTANGLES, nCount, nRgnSize = 16 x nCount, rcBound }, RECT[nCount].
// A DC's clip region is a region object of the DC's own (dc_set_region); every coordinate in it is a DC coordinate,
// and the DC origin is added when it reaches the surface.
#pragma once

#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"

#include <cstdint>
#include <vector>

namespace ruk::dll::gdi32 {

// CombineRgn modes.
enum : int32_t {
    RGN_AND = 1,
    RGN_OR = 2,
    RGN_XOR = 3,
    RGN_DIFF = 4,
    RGN_COPY = 5,
};

constexpr uint32_t RGNDATAHEADER_SIZE = 32;
constexpr uint32_t RDH_RECTANGLES = 1;

// The combination of two rectangle lists under RGN_AND, RGN_OR, RGN_XOR or RGN_DIFF, as a band sweep: the y axis is
// cut at every top and bottom, each band's x-spans of both sides are combined, and each result span either extends
// the rectangle of the same span in the band just above or starts a new one. The list is the one a row-by-row point
// scan of the bound gives (see gdi_region). Inputs may overlap; empty rectangles are ignored.
std::vector<gdi_rect> region_combine_rects(const std::vector<gdi_rect>& a, const std::vector<gdi_rect>& b,
                                           int32_t mode);
// The bounding rectangle of a list, {0, 0, 0, 0} for none.
gdi_rect region_bound_of(const std::vector<gdi_rect>& rects);
// Whether (x, y) lies in a rectangle of the region (rejects against the bound first).
bool region_contains(const gdi_region& region, int32_t x, int32_t y);

// The region of a region handle (user32 reads its bound and rectangles), or NULL.
const gdi_region* region_get_data(uint32_t hrgn);

// The clip callback to hand the raster engine for a DC: clip_test_point with the DC's record as context when the DC
// has a clip region; NULL (and a NULL context) otherwise.
vm::surface_clip_fn dc_get_clip_fn(uint32_t hdc, void** context);
// The per-pixel clip test: `context` is a dc_record; (x, y) are surface coordinates when `origin` is given (the
// origin is taken off to reach DC coordinates). Non-zero when visible.
uint8_t clip_test_point(void* context, int32_t x, int32_t y, const vm::surface_origin* origin);

// ---- APIs ----

uint32_t _CreateRectRgn(int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect);
uint32_t _CreateRoundRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t nWidthEllipse,
                             int32_t nHeightEllipse);
int32_t _CombineRgn(uint32_t hrgnDest, uint32_t hrgnSrc1, uint32_t hrgnSrc2, int32_t fnCombineMode);
int32_t _OffsetRgn(uint32_t hrgn, int32_t nXOffset, int32_t nYOffset);
int32_t _GetRgnBox(uint32_t hrgn, guest_ptr<gdi_rect> lprc);
uint32_t _GetRegionData(uint32_t hRgn, uint32_t dwCount, guest_ptr<void> lpRgnData);
int32_t _ExcludeClipRect(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect);
int32_t _IntersectClipRect(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect,
                           int32_t nBottomRect);
int32_t _GetClipBox(uint32_t hdc, guest_ptr<gdi_rect> lprc);
uint32_t _RectVisible(uint32_t hdc, guest_ptr<const gdi_rect> lprc);

} // namespace ruk::dll::gdi32
