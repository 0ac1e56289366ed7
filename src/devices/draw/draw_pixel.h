// Format dispatch for the drawing code: the few operations that meet a surface's format per
// call (single pixels) pick the pixel conversion of span.h through this switch. Also the
// clipping steps every shape shares: guest coordinates plus an origin are computed in 64
// bits and cut to the surface before a pixel is addressed.
#pragma once

#include "devices/surface/span.h"

#include <cstdint>

namespace ruk::vm::draw {

// Runs fn.template operator()<Format>() for a format code 1..13; false for any other code.
template <typename Fn> inline bool dispatch_format(int32_t format, Fn&& fn)
{
    switch (format) {
    case SURFACE_FORMAT_INDEX1: fn.template operator()<SURFACE_FORMAT_INDEX1>(); return true;
    case SURFACE_FORMAT_INDEX4: fn.template operator()<SURFACE_FORMAT_INDEX4>(); return true;
    case SURFACE_FORMAT_INDEX8: fn.template operator()<SURFACE_FORMAT_INDEX8>(); return true;
    case SURFACE_FORMAT_RGB555: fn.template operator()<SURFACE_FORMAT_RGB555>(); return true;
    case SURFACE_FORMAT_RGB565: fn.template operator()<SURFACE_FORMAT_RGB565>(); return true;
    case SURFACE_FORMAT_ARGB1555: fn.template operator()<SURFACE_FORMAT_ARGB1555>(); return true;
    case SURFACE_FORMAT_ARGB4444: fn.template operator()<SURFACE_FORMAT_ARGB4444>(); return true;
    case SURFACE_FORMAT_BGR24: fn.template operator()<SURFACE_FORMAT_BGR24>(); return true;
    case SURFACE_FORMAT_RGB24: fn.template operator()<SURFACE_FORMAT_RGB24>(); return true;
    case SURFACE_FORMAT_XRGB8888: fn.template operator()<SURFACE_FORMAT_XRGB8888>(); return true;
    case SURFACE_FORMAT_ARGB8888: fn.template operator()<SURFACE_FORMAT_ARGB8888>(); return true;
    case SURFACE_FORMAT_RGBX8888: fn.template operator()<SURFACE_FORMAT_RGBX8888>(); return true;
    case SURFACE_FORMAT_ABGR8888: fn.template operator()<SURFACE_FORMAT_ABGR8888>(); return true;
    default: return false;
    }
}

// A coordinate moved by the origin's x (or y) part, in 64 bits: no 32-bit value of either
// can wrap it.
inline int64_t origin_x(int32_t x, const surface_origin* origin)
{
    return origin != nullptr ? int64_t{x} + origin->x : x;
}
inline int64_t origin_y(int32_t y, const surface_origin* origin)
{
    return origin != nullptr ? int64_t{y} + origin->y : y;
}

// Cuts the half-open interval [*first, *end) to [0, limit); false when nothing is left.
inline bool clip_interval(int64_t* first, int64_t* end, int64_t limit)
{
    if (*first < 0) {
        *first = 0;
    }
    if (*end > limit) {
        *end = limit;
    }
    return *first < *end;
}

// The rectangle a shape changed, in surface coordinates (empty while nothing was drawn),
// for surface_unlock.
struct dirty_box {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    void add(int64_t x0, int64_t y0, int64_t x1, int64_t y1) // [x0, x1) x [y0, y1), inside the surface
    {
        if (x0 >= x1 || y0 >= y1) {
            return;
        }
        if (left >= right) {
            *this = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
                     static_cast<int32_t>(y1)};
            return;
        }
        left = x0 < left ? static_cast<int32_t>(x0) : left;
        top = y0 < top ? static_cast<int32_t>(y0) : top;
        right = x1 > right ? static_cast<int32_t>(x1) : right;
        bottom = y1 > bottom ? static_cast<int32_t>(y1) : bottom;
    }
};

// Writes pixel (x, y) of the surface, which lies inside it (surface coordinates), when the
// clip function lets it through; 0 then and when it refuses, -1 for a surface that cannot be
// written. origin is handed to the clip function as it came.
int put_surface_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color);

} // namespace ruk::vm::draw
