// Scaled and blended span operations: the stretch-blit and alpha-blit rows of every
// surface format (slots scale_span .. clipped_blend_span of the span table).
#pragma once

#include "devices/surface/surface.h"

#include <cstdint>

namespace ruk::vm {

// Lays one source colour (bytes R, G, B, A) over one destination colour in place, by the
// source alpha; all four bytes are blended, in double precision with truncation.
void surface_blend_pixel(uint8_t* destination, const uint8_t* source);

namespace span {

// Fills the eight scaled and blended slots of a format 1..13 into the table; any other
// format leaves the table as it is.
void install_scaled_spans(int32_t format, surface_span_table* table);

} // namespace span

} // namespace ruk::vm
