// gdi32: the raster-operation map, the clipped blit, stretch and fill under every bulk pixel operation, and BitBlt,
// StretchBlt, PatBlt, StretchDIBits and SetDIBitsToDevice. Clipping walks the DC's clip region rectangle by rectangle
// (one raster-engine call per rectangle that meets the target), never pixel by pixel.
#include "dll/gdi32/gdi32_bitmap.h"

#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace ruk::dll::gdi32 {

namespace {

// Row i holds the published raster code of index i; the indexes without one hold a value no code can equal.
constexpr std::array<uint32_t, 256> build_rop_table()
{
    std::array<uint32_t, 256> table{};
    for (auto& row : table) {
        row = 0xFFFFFFFFu;
    }
    constexpr uint32_t low[32] = {
        0x00000042, 0x00010289, 0x00020C89, 0x000300AA, 0x00040C88, 0x000500A9, 0x00060865, 0x000702C5,
        0x00080F08, 0x00090245, 0x000A0329, 0x000B0B2A, 0x000C0324, 0x000D0B25, 0x000E08A5, 0x000F0001,
        0x00100C85, 0x001100A6, 0x00120868, 0x001302C8, 0x00140869, 0x001502C9, 0x00165CCA, 0x00171D54,
        0x00180D59, 0x00191CC8, 0x001A06C5, 0x001B0768, 0x001C06CA, 0x001D0766, 0x001E01A5, 0x001F0385,
    };
    for (uint32_t i = 0; i < 32; ++i) {
        table[i] = low[i];
    }
    constexpr uint32_t named[] = {0x00220326, 0x00330008, 0x00440328, 0x00550009, 0x005A0049, 0x00660046, 0x008800C6,
                                  0x00BB0226, 0x00C000CA, 0x00CC0020, 0x00EE0086, 0x00F00021, 0x00FB0A09, 0x00FF0062};
    for (uint32_t code : named) {
        table[code >> 16] = code;
    }
    return table;
}

constexpr std::array<uint32_t, 256> rop_table = build_rop_table();

// Calls `piece(x, y, width, height, dx, dy)` for each part of the area [x, x + w) x [y, y + h) (DC coordinates) that
// lies on the surface (through the DC origin) and, when the DC has a clip region, in one of its rectangles: (x, y) in
// surface coordinates, (dx, dy) the part's offset from the area's corner. Everything is computed in 64 bits and cut to
// the surface first, so the parts' values fit 32 bits whatever the guest passed. -1 as soon as a piece fails.
template <typename Piece>
int for_each_piece(uint32_t hdc, const vm::surface_context* surface, int64_t x, int64_t y, int64_t w, int64_t h,
                   Piece piece)
{
    int32_t ox = 0, oy = 0;
    dc_get_origin(hdc, &ox, &oy);
    const int64_t l = std::max<int64_t>(x, -int64_t{ox}), t = std::max<int64_t>(y, -int64_t{oy});
    const int64_t r = std::min<int64_t>(x + w, int64_t{surface->width} - ox);
    const int64_t b = std::min<int64_t>(y + h, int64_t{surface->height} - oy);
    if (w <= 0 || h <= 0 || l >= r || t >= b) {
        return 0;
    }
    auto emit = [&](int64_t pl, int64_t pt, int64_t pr, int64_t pb) {
        return piece(static_cast<int32_t>(pl + ox), static_cast<int32_t>(pt + oy), static_cast<int32_t>(pr - pl),
                     static_cast<int32_t>(pb - pt), pl - x, pt - y);
    };
    const gdi_region* region = region_get(get_region(hdc));
    if (region == nullptr) {
        return emit(l, t, r, b);
    }
    const gdi_rect& bound = region->bound;
    if (region->rects.empty() || std::max<int64_t>(l, bound.left) >= std::min<int64_t>(bound.right, r) ||
        std::max<int64_t>(t, bound.top) >= std::min<int64_t>(bound.bottom, b)) {
        return 0;
    }
    for (const gdi_rect& rect : region->rects) {
        const int64_t pl = std::max<int64_t>(l, rect.left), pr = std::min<int64_t>(rect.right, r);
        if (pl >= pr) {
            continue;
        }
        const int64_t pt = std::max<int64_t>(t, rect.top), pb = std::min<int64_t>(rect.bottom, b);
        if (pt >= pb) {
            continue;
        }
        if (emit(pl, pt, pr, pb) != 0) {
            return -1;
        }
    }
    return 0;
}

// A source position of 64 bits as the raster engine's 32-bit one; false when it does not fit, and then no part of a
// copy no wider than a surface that starts there lies on any source surface.
bool source_position(int64_t value, int32_t* out)
{
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

bool is_dc(uint32_t hdc)
{
    return dc_get_record(hdc) != nullptr;
}

// BLACKNESS, WHITENESS and DSTINVERT, which need no source; 1 when `rop` is one of them (result in *result).
bool sourceless_blit(uint32_t hdc, uint32_t rop, vm::surface_context* surface, int64_t x, int64_t y, int64_t w,
                     int64_t h, int* result)
{
    switch (rop) {
    case ROP_BLACKNESS:
        *result = fill_surface_rect(hdc, 0x000000, surface, x, y, w, h);
        return true;
    case ROP_WHITENESS:
        *result = fill_surface_rect(hdc, 0xFFFFFF, surface, x, y, w, h);
        return true;
    case ROP_DSTINVERT:
        *result = rop_in_place(hdc, rop, surface, x, y, w, h);
        return true;
    default:
        return false;
    }
}

// The source surface and position of a blit: the source DC's origin moves the source rectangle like the
// destination's moves the destination (a window DC reads the display at the window's place).
vm::surface_context* source_surface(uint32_t hdcSrc, int64_t* sx, int64_t* sy)
{
    vm::surface_context* surface = get_bitmap_surface(dc_get_bitmap(hdcSrc));
    int32_t ox = 0, oy = 0;
    dc_get_origin(hdcSrc, &ox, &oy);
    *sx += ox;
    *sy += oy;
    return surface;
}

} // namespace

int32_t rop_to_blit_mode(uint32_t rop)
{
    if (rop < 0x1000000u && rop_table[rop >> 16] == rop) {
        return static_cast<int32_t>(rop >> 16);
    }
    LOG_E("unsupported rop 0x%08x\n", rop);
    return vm::SURFACE_ROP_SRCCOPY;
}

int rop_in_place(uint32_t hdc, uint32_t rop, vm::surface_context* surface, int64_t x, int64_t y, int64_t w, int64_t h)
{
    int32_t ox = 0, oy = 0;
    dc_get_origin(hdc, &ox, &oy);
    return blit_clipped(hdc, rop, surface, x, y, surface, x + ox, y + oy, w, h);
}

int blit_clipped(uint32_t hdcDest, uint32_t rop, vm::surface_context* dst, int64_t x, int64_t y,
                 vm::surface_context* src, int64_t sx, int64_t sy, int64_t w, int64_t h)
{
    const int32_t code = rop_to_blit_mode(rop);
    return for_each_piece(hdcDest, dst, x, y, w, h,
                          [&](int32_t l, int32_t t, int32_t pw, int32_t ph, int64_t dx, int64_t dy) {
                              int32_t from_x = 0, from_y = 0;
                              if (!source_position(sx + dx, &from_x) || !source_position(sy + dy, &from_y)) {
                                  return 0;
                              }
                              return vm::surface_blit(dst, l, t, src, from_x, from_y, pw, ph, nullptr, nullptr,
                                                      nullptr, code, nullptr);
                          });
}

int stretch_blit_clipped(uint32_t hdcDest, uint32_t rop, vm::surface_context* dst, int32_t x, int32_t y, int32_t dw,
                         int32_t dh, vm::surface_context* src, int32_t sx, int32_t sy, int32_t sw, int32_t sh)
{
    const int32_t code = rop_to_blit_mode(rop);
    vm::surface_origin origin{};
    dc_get_origin(hdcDest, &origin.x, &origin.y);
    const gdi_region* region = region_get(get_region(hdcDest));
    if (region == nullptr) {
        // The raster engine adds the origin in 64 bits and cuts the rectangles to both surfaces.
        return vm::surface_stretch_blit(dst, x, y, dw, dh, src, sx, sy, sw, sh, &origin, nullptr, nullptr, code,
                                        nullptr) == 0
                   ? 0
                   : -1;
    }
    if (dw <= 0 || dh <= 0) {
        return 0; // the raster engine draws nothing for such a rectangle either
    }
    // Each clip rectangle takes its share of the one whole stretched image: stretch once into a scratch surface of
    // the source's format (and palette) covering the visible part of the target, then copy the pieces through the
    // raster operation. The raster engine takes its steps from the whole rectangles, so the part matches the whole.
    if (region->rects.empty()) {
        return 0;
    }
    const gdi_rect& bound = region->bound;
    const int64_t vl = std::max<int64_t>({x, bound.left, -static_cast<int64_t>(origin.x)});
    const int64_t vt = std::max<int64_t>({y, bound.top, -static_cast<int64_t>(origin.y)});
    const int64_t vr = std::min<int64_t>({static_cast<int64_t>(x) + dw, bound.right,
                                          static_cast<int64_t>(dst->width) - origin.x});
    const int64_t vb = std::min<int64_t>({static_cast<int64_t>(y) + dh, bound.bottom,
                                          static_cast<int64_t>(dst->height) - origin.y});
    if (vl >= vr || vt >= vb) {
        return 0;
    }
    vm::surface_context* scratch =
        vm::surface_create(static_cast<int32_t>(vr - vl), static_cast<int32_t>(vb - vt), src->format, 4, 0);
    if (scratch == nullptr) {
        return -1;
    }
    if (src->palette != nullptr) {
        for (int32_t i = 0; i < (1 << src->bpp); ++i) {
            vm::surface_color color = 0;
            vm::surface_get_palette_entry(src, static_cast<uint8_t>(i), &color);
            vm::surface_set_palette_entry(scratch, static_cast<uint8_t>(i), &color);
        }
    }
    vm::surface_clear(scratch);
    // The scratch surface's (0, 0) is DC position (vl, vt); both lie within the 32-bit range since the part is visible.
    const vm::surface_origin scratch_origin{static_cast<int32_t>(-vl), static_cast<int32_t>(-vt)};
    int result = vm::surface_stretch_blit(scratch, x, y, dw, dh, src, sx, sy, sw, sh, &scratch_origin, nullptr,
                                          nullptr, vm::SURFACE_ROP_SRCCOPY, nullptr) == 0
                     ? 0
                     : -1;
    if (result == 0) {
        result = for_each_piece(hdcDest, dst, x, y, dw, dh,
                                [&](int32_t l, int32_t t, int32_t pw, int32_t ph, int64_t dx, int64_t dy) {
                                    return vm::surface_blit(dst, l, t, scratch, static_cast<int32_t>(x + dx - vl),
                                                            static_cast<int32_t>(y + dy - vt), pw, ph, nullptr,
                                                            nullptr, nullptr, code, nullptr);
                                });
    }
    vm::surface_destroy(scratch);
    return result;
}

int fill_surface_rect(uint32_t hdc, uint32_t color, vm::surface_context* surface, int64_t x, int64_t y, int64_t w,
                      int64_t h)
{
    const vm::surface_color fill = (color & 0x00FFFFFFu) | 0xFF000000u;
    auto piece = [&](int32_t l, int32_t t, int32_t pw, int32_t ph, int64_t, int64_t) {
        if (vm::surface_fill_rect(surface, l, t, pw, ph, nullptr, nullptr, nullptr, &fill) != 0) {
            LOG_E("failed to fill surface\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        return 0;
    };
    return for_each_piece(hdc, surface, x, y, w, h, piece);
}

// ---- The APIs ----

uint32_t _BitBlt(uint32_t hdcDest, int32_t nXDest, int32_t nYDest, int32_t nWidth, int32_t nHeight, uint32_t hdcSrc,
                 int32_t nXSrc, int32_t nYSrc, uint32_t dwRop)
{
    if (hdcDest != 0 && !is_dc(hdcDest)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::surface_context* dst = get_bitmap_surface(dc_get_bitmap(hdcDest));
    int result = 0;
    if (dst != nullptr && sourceless_blit(hdcDest, dwRop, dst, nXDest, nYDest, nWidth, nHeight, &result)) {
        // BLACKNESS, WHITENESS and DSTINVERT read no source DC.
    } else {
        if (hdcSrc != 0 && !is_dc(hdcSrc)) {
            set_last_error(ERROR_INVALID_HANDLE);
            return 0;
        }
        int64_t sx = nXSrc, sy = nYSrc;
        vm::surface_context* src = hdcSrc != 0 ? source_surface(hdcSrc, &sx, &sy) : nullptr;
        if (src == nullptr || dst == nullptr) {
            TODO_NOTE("hdcSrc=0x%08x, hdcDest=0x%08x\n", hdcSrc, hdcDest);
            return 0;
        }
        result = blit_clipped(hdcDest, dwRop, dst, nXDest, nYDest, src, sx, sy, nWidth, nHeight);
    }
    if (result != 0) {
        LOG_E("failed to blit surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

uint32_t _StretchBlt(uint32_t hdcDest, int32_t nXOriginDest, int32_t nYOriginDest, int32_t nWidthDest,
                     int32_t nHeightDest, uint32_t hdcSrc, int32_t nXOriginSrc, int32_t nYOriginSrc, int32_t nWidthSrc,
                     int32_t nHeightSrc, uint32_t dwRop)
{
    if ((hdcDest != 0 && !is_dc(hdcDest)) || (hdcSrc != 0 && !is_dc(hdcSrc))) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::surface_context* dst = get_bitmap_surface(dc_get_bitmap(hdcDest));
    int64_t sx = nXOriginSrc, sy = nYOriginSrc;
    vm::surface_context* src = hdcSrc != 0 ? source_surface(hdcSrc, &sx, &sy) : nullptr;
    if (hdcSrc == 0 || hdcDest == 0 || src == nullptr || dst == nullptr) {
        TODO_NOTE("hdcSrc=0x%08x, hdcDest=0x%08x\n", hdcSrc, hdcDest);
        return 0;
    }
    int result = 0;
    int32_t from_x = 0, from_y = 0;
    if (nWidthDest == nWidthSrc && nHeightDest == nHeightSrc) {
        result = blit_clipped(hdcDest, dwRop, dst, nXOriginDest, nYOriginDest, src, sx, sy, nWidthSrc, nHeightSrc);
    } else if (source_position(sx, &from_x) && source_position(sy, &from_y)) {
        result = stretch_blit_clipped(hdcDest, dwRop, dst, nXOriginDest, nYOriginDest, nWidthDest, nHeightDest, src,
                                      from_x, from_y, nWidthSrc, nHeightSrc);
    }
    if (result != 0) {
        LOG_E("failed to blit surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

uint32_t _PatBlt(uint32_t hdc, int32_t nXLeft, int32_t nYLeft, int32_t nWidth, int32_t nHeight, uint32_t dwRop)
{
    if (!is_dc(hdc)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::surface_context* surface = get_bitmap_surface(dc_get_bitmap(hdc));
    if (surface == nullptr) {
        LOG_E("failed to get surface\n");
        return 0;
    }
    int result = 0;
    if (dwRop == ROP_PATCOPY) {
        const uint32_t brush = dc_get_brush(hdc);
        gdi_logbrush lb{};
        if (brush == gdi32_stock_object(vm::process_get_current(), DC_BRUSH)) {
            lb = dc_get_dc_brush(hdc);
        } else if (const void* data = gdi_get_object_data(brush);
                   data != nullptr && gdi_get_object_size(brush) >= sizeof lb) {
            libc::memcpy(&lb, data, sizeof lb);
        }
        if (lb.style != 0) {
            TODO_STOP("lb->lbStyle=%u\n", lb.style);
        }
        result = fill_surface_rect(hdc, lb.color, surface, nXLeft, nYLeft, nWidth, nHeight);
    } else if (!sourceless_blit(hdc, dwRop, surface, nXLeft, nYLeft, nWidth, nHeight, &result)) {
        TODO_NOTE("return FALSE (nXLeft=%d, nYLeft=%d, nWidth=%d, nHeight=%d, dwRop=0x%08x)\n", nXLeft, nYLeft, nWidth,
                  nHeight, dwRop);
        return 0;
    }
    if (result != 0) {
        LOG_E("failed to blit surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

int32_t _StretchDIBits(uint32_t hdc, int32_t XDest, int32_t YDest, int32_t nDestWidth, int32_t nDestHeight,
                       int32_t XSrc, int32_t YSrc, int32_t nSrcWidth, int32_t nSrcHeight, guest_ptr<const void> lpBits,
                       guest_ptr<const void> lpBitsInfo, uint32_t iUsage, uint32_t dwRop)
{
    if (hdc == 0) {
        LOG_E("hdc == NULL\n");
        return 0;
    }
    if (lpBitsInfo.is_null()) {
        LOG_E("lpBitsInfo == NULL\n");
        return 0;
    }
    if (lpBits.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!is_dc(hdc)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if ((nSrcWidth < 0 && nDestWidth > 0) || (nSrcWidth > 0 && nDestWidth < 0)) {
        TODO_STOP("nSrcWidth=%d, nDestWidth=%d\n", nSrcWidth, nDestWidth);
    }
    if ((nSrcHeight < 0 && nDestHeight > 0) || (nSrcHeight > 0 && nDestHeight < 0)) {
        TODO_STOP("nSrcHeight=%d, nDestHeight=%d\n", nSrcHeight, nDestHeight);
    }
    dib_info info;
    if (!read_dib_info(lpBitsInfo, iUsage, &info)) {
        return 0;
    }
    if (info.header.height == INT_MIN || info.header.width < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t lines = info.header.height < 0 ? -info.header.height : info.header.height;
    const uint64_t bpp = info.header.bit_count;
    const uint64_t pitch = (static_cast<uint64_t>(info.header.width) * bpp + 31) / 32 * 4;
    const uint64_t bytes = pitch * static_cast<uint64_t>(lines);
    if (bytes > 0x7FFFFFFFu) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const auto* in = guest_ptr<const uint8_t>(lpBits.memory_base(), lpBits.address())
                         .get(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t section = create_dib_section(hdc, info, iUsage, 0, 0, nullptr);
    if (section == 0) {
        LOG_E("failed to create DIB section\n");
        return 0;
    }
    vm::surface_context* image = get_bitmap_surface(section);
    if (image->pixels != nullptr && bytes > 0) {
        libc::memcpy(image->pixels, in, static_cast<size_t>(bytes));
    }
    // DIB rows count from the bottom of a bottom-up image.
    const int64_t ysrc = info.header.height > 0 ? int64_t{info.header.height} - YSrc - nSrcHeight : YSrc;
    vm::surface_context* dst = get_bitmap_surface(dc_get_bitmap(hdc));
    int32_t from_y = 0;
    if (dst != nullptr) {
        if (nSrcWidth == nDestWidth && nSrcHeight == nDestHeight) {
            blit_clipped(hdc, dwRop, dst, XDest, YDest, image, XSrc, ysrc, nSrcWidth, nSrcHeight);
        } else if (source_position(ysrc, &from_y)) {
            stretch_blit_clipped(hdc, dwRop, dst, XDest, YDest, nDestWidth, nDestHeight, image, XSrc, from_y,
                                 nSrcWidth, nSrcHeight);
        }
    }
    _DeleteObject(section);
    return nSrcHeight;
}

int32_t _SetDIBitsToDevice(uint32_t hdc, int32_t XDest, int32_t YDest, uint32_t dwWidth, uint32_t dwHeight,
                           int32_t XSrc, int32_t YSrc, uint32_t uStartScan, uint32_t cScanLines,
                           guest_ptr<const void> lpvBits, guest_ptr<const void> lpbmi, uint32_t fuColorUse)
{
    if (lpbmi.is_null()) {
        TODO_NOTE("lpbmi=NULL\n");
        return 0;
    }
    if (uStartScan != 0) {
        TODO_STOP("uStartScan=%u\n", uStartScan);
    }
    const auto* header =
        guest_ptr<const gdi_bitmapinfoheader>(lpbmi.memory_base(), lpbmi.address()).get();
    if (header == nullptr || header->height == INT_MIN) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t lines = static_cast<uint32_t>(header->height < 0 ? -header->height : header->height);
    if (cScanLines != lines) {
        TODO_NOTE("cScanLines=%u\n", cScanLines);
        if (cScanLines < lines) {
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    const auto width = static_cast<int32_t>(dwWidth), height = static_cast<int32_t>(dwHeight);
    return _StretchDIBits(hdc, XDest, YDest, width, height, XSrc, YSrc, width, height, lpvBits, lpbmi, fuColorUse,
                          ROP_SRCCOPY);
}

} // namespace ruk::dll::gdi32
