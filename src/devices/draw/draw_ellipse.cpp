// Ellipses: the midpoint walk of the outline's first quadrant, mirrored into the other three,
// with a fill span per row.
//
// The walk starts at (rx, 0) and ends when x drops below 0. Each step first moves left when
// e1(x, y) >= 0 and then up when e2(x, y) < 0, where (x, y being the position at the test)
//     e1 = 2 ry^2 x (x - 1) + 2 rx^2 (y + 1)^2 + ry^2 - 2 rx^2 ry^2
//     e2 = 2 ry^2 (x - 1)^2 + 2 rx^2 y (y + 1) + rx^2 - 2 rx^2 ry^2.
// Each row y of the walk is entered at a column `enter` (its fill reaches enter - 1 on each
// side of the centre) and plots the columns last .. enter. Only the rows that lie on the
// surface are asked for, and each is found without walking the rows before it:
// - While the outline is steep (near y = 0) the walk climbs each column x up to the first
//   row y1(x) where e1 >= 0, then steps to x - 1. Where y1 grows by at least one row per
//   column the column that enters a row is the largest x with y1(x) >= y.
// - Where the outline is flat (near x = 0) each row walks left until e2 < 0 one column
//   further: it is entered at rb(y - 1), the largest x with e2(x, y - 1) < 0, as long as rb
//   falls by at least one column per row.
// Both conditions are certified from the exact curves x^2 - x and (x - 1)^2 against the radii,
// whose square roots are concave, so the growth per step only rises towards the ends. Between
// the two regions the walk goes on row by row (or column by column where a column climbs),
// a few thousand steps at the largest radii. Every test runs on 128-bit error terms, exact for
// any radius a 32-bit rectangle gives.
#include "devices/draw/draw.h"

#include "devices/draw/draw_pixel.h"
#include "devices/draw/ellipse_walk.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

// Plots the surface columns [first, end) of one surface row (both already on the surface).
int plot_run(surface_context* surface, int64_t first, int64_t end, int64_t row, const surface_origin* origin,
             surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    for (int64_t x = first; x < end; ++x) {
        if (draw::put_surface_pixel(surface, static_cast<int32_t>(x), static_cast<int32_t>(row), origin, clip,
                                    clip_context, color) < 0) {
            return -1;
        }
    }
    return 0;
}

} // namespace

int surface_draw_ellipse(surface_context* surface, int32_t cx, int32_t cy, int64_t width, int64_t height,
                         const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                         const surface_color* pen, const surface_color* brush)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    const int64_t rx = width / 2;
    const int64_t ry = height / 2;
    const int64_t x0 = draw::origin_x(cx, origin);
    const int64_t y0 = draw::origin_y(cy, origin);
    const int64_t w = surface->width;
    const int64_t h = surface->height;
    draw::dirty_box dirty;
    // A flat ellipse draws nothing, nor one whose box misses the surface.
    if (rx < 0 || ry <= 0 || x0 + rx < 0 || x0 - rx >= w || y0 + ry + 1 < 0 || y0 - ry - 1 >= h) {
        surface_unlock(surface, 0, 0, 0, 0);
        return 0;
    }
    draw::ellipse_walk walk(rx, ry);
    // The walk's rows y that reach the surface: row y0 + y below the centre, y0 - y above it.
    const int64_t below_first = y0 < 0 ? -y0 : 0;
    const int64_t below_end = h - y0;
    const int64_t above_first = y0 - h + 1 > 0 ? y0 - h + 1 : 0;
    const int64_t above_end = y0 + 1;
    int64_t y = below_first < above_first ? below_first : above_first;
    const int64_t y_end = below_end > above_end ? below_end : above_end;
    int result = 0;
    while (y < y_end && result == 0) {
        const bool below = y >= below_first && y < below_end;
        const bool above = y > 0 && y >= above_first && y < above_end;
        if (!below && !above) {
            // The gap between the two ranges.
            y = y < below_first ? below_first : above_first;
            continue;
        }
        int64_t enter = 0;
        int64_t last = 0;
        if (!walk.row(y, &enter, &last)) {
            break;
        }
        for (int side = 0; side < 2 && result == 0; ++side) {
            if (!(side == 0 ? below : above)) {
                continue;
            }
            const int64_t row = side == 0 ? y0 + y : y0 - y;
            // The fill first, then the outline over it, as the walk draws them.
            int64_t first = x0 - enter + 1;
            int64_t end = x0 + enter;
            if (draw::clip_interval(&first, &end, w)) {
                dirty.add(first, row, end, row + 1);
                result = plot_run(surface, first, end, row, origin, clip, clip_context, brush);
            }
            int64_t right_first = x0 + last;
            int64_t right_end = x0 + enter + 1;
            if (result == 0 && draw::clip_interval(&right_first, &right_end, w)) {
                dirty.add(right_first, row, right_end, row + 1);
                result = plot_run(surface, right_first, right_end, row, origin, clip, clip_context, pen);
            }
            int64_t left_first = x0 - enter;
            int64_t left_end = x0 - last + 1;
            if (result == 0 && draw::clip_interval(&left_first, &left_end, w)) {
                dirty.add(left_first, row, left_end, row + 1);
                result = plot_run(surface, left_first, left_end, row, origin, clip, clip_context, pen);
            }
        }
        ++y;
    }
    if (result != 0) {
        // A format that cannot be written stops the shape at its first pixel.
        surface_unlock(surface, 0, 0, 0, 0);
        return -1;
    }
    surface_unlock(surface, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top);
    return 0;
}

} // namespace ruk::vm
