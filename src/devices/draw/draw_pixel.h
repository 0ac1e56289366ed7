// Format dispatch for the drawing code: the few operations that meet a surface's format per
// call (single pixels) pick the pixel conversion of span.h through this switch.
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

} // namespace ruk::vm::draw
