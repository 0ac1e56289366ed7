// gdi32: pens and brushes, lines and shapes. A pen's payload is its LOGPEN, a brush's its LOGBRUSH; created ones have
// the host object all bits set, stock ones their stock index. DC_PEN and DC_BRUSH stand for the pen and brush kept in
// the DC record (SetDCPenColor, SetDCBrushColor).
//
// Only solid pens and solid or null brushes are drawn. A null pen (PS_NULL) draws no outline and a null brush
// (BS_NULL) leaves the inside of a shape untouched; lines and shapes go through the DC's origin and clip region.
#pragma once

#include "dll/gdi32/gdi32.h"

#include <cstdint>

namespace ruk::dll::gdi32 {

constexpr uint32_t PS_SOLID = 0;
constexpr uint32_t PS_NULL = 5;
constexpr uint32_t BS_SOLID = 0;
constexpr uint32_t BS_NULL = 1;

// Select callbacks of created pens and brushes: store the handle in the DC's pen or brush field.
void pen_select(uint32_t hdc, uint32_t hpen);
void brush_select(uint32_t hdc, uint32_t hbr);
// The LOGPEN / LOGBRUSH a DC draws with for a handle: the DC's own for DC_PEN / DC_BRUSH, the object's otherwise.
// False when the handle names no pen / brush.
bool pen_get_logpen(uint32_t hdc, uint32_t hpen, gdi_logpen* out);
bool brush_get_logbrush(uint32_t hdc, uint32_t hbr, gdi_logbrush* out);

// Pens and brushes.
uint32_t _CreatePen(int32_t fnPenStyle, int32_t nWidth, uint32_t crColor);
uint32_t _CreatePenIndirect(guest_ptr<const gdi_logpen> lplgpn);
uint32_t _CreateSolidBrush(uint32_t crColor);
uint32_t _CreateBrushIndirect(guest_ptr<const gdi_logbrush> lplb);
uint32_t _CreateHatchBrush(int32_t fnStyle, uint32_t clrref);
uint32_t _CreatePatternBrush(uint32_t hbmp);

// Lines and shapes.
uint32_t _MoveToEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint);
uint32_t _LineTo(uint32_t hdc, int32_t nXEnd, int32_t nYEnd);
uint32_t _Polyline(uint32_t hdc, guest_ptr<const int32_t> lppt, int32_t cPoints);
uint32_t _GetCurrentPositionEx(uint32_t hdc, guest_ptr<int32_t> lpPoint);
uint32_t _Rectangle(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect);
uint32_t _Ellipse(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect);
uint32_t _FillRgn(uint32_t hdc, uint32_t hrgn, uint32_t hbr);

} // namespace ruk::dll::gdi32
