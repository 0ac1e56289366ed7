// The slow, obviously right region combination the region tests and the region benchmark hold CombineRgn's band
// sweep to: every point of the bound tested against both rectangle lists, row by row.
#pragma once

#include "dll/gdi32/gdi32_region.h"

#include <cstdint>
#include <vector>

namespace gdi32_test {

using ruk::dll::gdi32::gdi_rect;

inline bool in_list(const std::vector<gdi_rect>& rects, int32_t x, int32_t y)
{
    for (const gdi_rect& r : rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return true;
        }
    }
    return false;
}

// Whether a point in `a` (or not) and in `b` (or not) is in the combination by `mode`.
inline bool expected_in(int32_t mode, bool a, bool b)
{
    switch (mode) {
    case ruk::dll::gdi32::RGN_AND:
        return a && b;
    case ruk::dll::gdi32::RGN_OR:
        return a || b;
    case ruk::dll::gdi32::RGN_XOR:
        return a != b;
    default:
        return a && !b;
    }
}

// Scans every row of the bound, one step past the right edge, closing each run of passing points into a rectangle
// that extends the one just above with the same left and right, or is appended.
inline std::vector<gdi_rect> point_scan(const std::vector<gdi_rect>& a, const std::vector<gdi_rect>& b, int32_t mode)
{
    std::vector<gdi_rect> all = a;
    all.insert(all.end(), b.begin(), b.end());
    const gdi_rect bound = ruk::dll::gdi32::region_bound_of(all);
    std::vector<gdi_rect> out;
    for (int32_t y = bound.top; y < bound.bottom; ++y) {
        int32_t n = 0;
        for (int32_t x = bound.left; x <= bound.right; ++x) {
            if (x < bound.right && expected_in(mode, in_list(a, x, y), in_list(b, x, y))) {
                ++n;
                continue;
            }
            if (n > 0) {
                bool merged = false;
                for (gdi_rect& r : out) {
                    if (r.left == x - n && r.right == x && r.bottom == y) {
                        r.bottom = y + 1;
                        merged = true;
                        break;
                    }
                }
                if (!merged) {
                    out.push_back({x - n, y, x, y + 1});
                }
            }
            n = 0;
        }
    }
    return out;
}

} // namespace gdi32_test
