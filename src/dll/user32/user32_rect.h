// user32: the rectangle functions and DrawText.
//
// Every rectangle is a guest RECT (gdi32's `gdi_rect`, four signed 32-bit fields) read and written through guest_ptr;
// a rectangle is empty unless left < right and top < bottom. A NULL rectangle makes the call return FALSE with
// ERROR_INVALID_PARAMETER, one outside guest memory FALSE with ERROR_NOACCESS, and nothing is written.
//
// DrawText lays UTF-16 text out itself: each character is measured alone through gdi32, '&' marks a prefix unless
// DT_NOPREFIX is given, CR and LF end lines, and lines are aligned and drawn with TextOutW in the DC's font, colours
// and clipping.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/thunk.h"

#include <cstdint>
#include <string_view>

namespace ruk::dll::user32 {

using gdi32::gdi_rect;

// DrawText formats that have an effect; every other flag is accepted and ignored.
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;

uint32_t _CopyRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc);
uint32_t _EqualRect(guest_ptr<const gdi_rect> lprc1, guest_ptr<const gdi_rect> lprc2);
uint32_t _InflateRect(guest_ptr<gdi_rect> lprc, int32_t dx, int32_t dy);
uint32_t _IntersectRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                        guest_ptr<const gdi_rect> lprcSrc2);
uint32_t _IsRectEmpty(guest_ptr<const gdi_rect> lprc);
uint32_t _OffsetRect(guest_ptr<gdi_rect> lprc, int32_t dx, int32_t dy);
uint32_t _PtInRect(guest_ptr<const gdi_rect> lprc, int32_t x, int32_t y);
uint32_t _SetRect(guest_ptr<gdi_rect> lprc, int32_t xLeft, int32_t yTop, int32_t xRight, int32_t yBottom);
uint32_t _SetRectEmpty(guest_ptr<gdi_rect> lprc);
uint32_t _SubtractRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                       guest_ptr<const gdi_rect> lprcSrc2);
uint32_t _UnionRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                    guest_ptr<const gdi_rect> lprcSrc2);

// The host forms behind the calls, for user32's own rectangles.
bool rect_is_empty(const gdi_rect& r);
// The intersection; false (and {0, 0, 0, 0}) when it is empty.
bool rect_intersect(const gdi_rect& a, const gdi_rect& b, gdi_rect* out);
// a minus b where what is left is a rectangle; false (and {0, 0, 0, 0} when b covers a) when the result is empty.
bool rect_subtract(const gdi_rect& a, const gdi_rect& b, gdi_rect* out);

// DrawText on host values, which the exports read their guest arguments into and other DLLs call: the text laid out
// in `rect` (changed in place with DT_CALCRECT).
int32_t draw_text(uint32_t hdc, std::u16string_view text, gdi_rect* rect, uint32_t format);
// DrawText: the height of the text drawn (or measured with DT_CALCRECT), 0 on failure. cchText -1 takes the whole
// zero-terminated text. lpDTParams is not used.
int32_t _DrawTextExW(uint32_t hdc, guest_ptr<const char16_t> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                     uint32_t format, guest_ptr<const void> lpDTParams);
int32_t _DrawTextW(uint32_t hdc, guest_ptr<const char16_t> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                   uint32_t format);
int32_t _DrawTextExA(uint32_t hdc, guest_ptr<const char> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                     uint32_t format, guest_ptr<const void> lpDTParams);
int32_t _DrawTextA(uint32_t hdc, guest_ptr<const char> lpchText, int32_t cchText, guest_ptr<gdi_rect> lprc,
                   uint32_t format);

} // namespace ruk::dll::user32
