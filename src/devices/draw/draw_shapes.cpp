// Rectangle fill, lines, framed rectangles and single pixels (ellipses: draw_ellipse.cpp).
// Every shape computes its guest coordinates plus the origin in 64 bits and cuts them to the
// surface before it walks a pixel, so a shape costs the pixels it draws, never its own size.
#include "devices/draw/draw.h"

#include "devices/draw/draw_pixel.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

bool inside(const surface_context* surface, int64_t x, int64_t y)
{
    return x >= 0 && y >= 0 && x < surface->width && y < surface->height;
}

using wide = unsigned __int128;

// The minor-axis steps a line has taken before its major-axis step n: the error term of the
// walk below starts at -major and gains 2 * minor per step, so it stays in [-2 * major, 0)
// after each correction.
int64_t minor_steps(int64_t n, int64_t major, int64_t minor)
{
    const wide numerator = 2 * static_cast<wide>(minor) * static_cast<uint64_t>(n) + static_cast<uint64_t>(major);
    return static_cast<int64_t>(numerator / (2 * static_cast<wide>(major)));
}

// The first step n in [low, high) whose minor_steps reach `count` (high when none does).
int64_t first_step_reaching(int64_t low, int64_t high, int64_t count, int64_t major, int64_t minor)
{
    while (low < high) {
        const int64_t mid = low + (high - low) / 2;
        if (minor_steps(mid, major, minor) >= count) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

// The steps n in [0, length) at which position start + sign * n lies in [0, limit).
void steps_inside(int64_t start, int64_t sign, int64_t limit, int64_t length, int64_t* first, int64_t* end)
{
    int64_t low = sign > 0 ? -start : start - limit + 1;
    int64_t high = sign > 0 ? limit - start : start + 1;
    *first = low > 0 ? low : 0;
    *end = high < length ? high : length;
}

} // namespace

namespace draw {

int put_surface_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    if (clip != nullptr && static_cast<uint8_t>(clip(clip_context, x, y, origin)) == 0) {
        return 0;
    }
    if (surface->pixels == nullptr || !inside(surface, x, y)) {
        return -1;
    }
    uint8_t* row = span::row_address(surface, y);
    uint32_t value = *color;
    bool known = dispatch_format(surface->format,
                                 [&]<int32_t Format>() { span::pixel<Format>::write(surface, row, x, value); });
    if (!known) {
        LOG_E("invalid pixel format: %d\n", surface->format);
        return -1;
    }
    return 0;
}

} // namespace draw

surface_color surface_read_argb4444(const uint8_t* pixel)
{
    uint32_t p = pixel[0] | (pixel[1] << 8);
    return span::make_color(((p >> 8) & 15) * 0x11, ((p >> 4) & 15) * 0x11, (p & 15) * 0x11, ((p >> 12) & 15) * 0x11);
}

int surface_put_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    const int64_t px = draw::origin_x(x, origin);
    const int64_t py = draw::origin_y(y, origin);
    if (px != static_cast<int32_t>(px) || py != static_cast<int32_t>(py)) {
        return -1; // on no surface
    }
    return draw::put_surface_pixel(surface, static_cast<int32_t>(px), static_cast<int32_t>(py), origin, clip,
                                   clip_context, color);
}

int surface_set_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int result = surface_put_pixel(surface, x, y, origin, clip, clip_context, color);
    const int64_t px = draw::origin_x(x, origin);
    const int64_t py = draw::origin_y(y, origin);
    if (result == 0 && inside(surface, px, py)) {
        surface_unlock(surface, static_cast<int32_t>(px), static_cast<int32_t>(py), 1, 1);
    } else {
        surface_unlock(surface, 0, 0, 0, 0);
    }
    return result;
}

int surface_get_pixel(surface_context* surface, int32_t x, int32_t y, surface_color* color)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the source surface\n");
        return -1;
    }
    if (surface->pixels == nullptr || !inside(surface, x, y)) {
        surface_unlock(surface, 0, 0, 0, 0);
        return -1;
    }
    const uint8_t* row = span::row_address(surface, y);
    uint32_t value = 0;
    bool known = draw::dispatch_format(surface->format, [&]<int32_t Format>() {
        if constexpr (Format == SURFACE_FORMAT_ARGB4444) {
            value = surface_read_argb4444(row + 2 * x);
        } else {
            value = span::pixel<Format>::read(surface, row, x);
        }
    });
    if (!known) {
        LOG_E("invalid pixel format: %d\n", surface->format);
        surface_unlock(surface, 0, 0, 0, 0);
        return -1;
    }
    *color = value;
    surface_unlock(surface, 0, 0, 0, 0);
    return 0;
}

int surface_fill_rect(surface_context* surface, int32_t x, int32_t y, int32_t w, int32_t h,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                      const surface_color* color)
{
    int64_t left = draw::origin_x(x, origin);
    int64_t top = draw::origin_y(y, origin);
    int64_t right = left + w;
    int64_t bottom = top + h;
    if (!draw::clip_interval(&left, &right, surface->width) || !draw::clip_interval(&top, &bottom, surface->height)) {
        return 0;
    }
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    const auto area_x = static_cast<int32_t>(left);
    const auto area_w = static_cast<int32_t>(right - left);
    surface_color* colors = surface->dst_span_buffer + area_x;
    for (int32_t i = 0; i < area_w; ++i) {
        colors[i] = *color;
    }
    for (auto row = static_cast<int32_t>(top); row < bottom; ++row) {
        if (clip == nullptr) {
            surface->write_span(surface, area_x, row, area_w, colors);
        } else {
            surface->clipped_span(surface, area_x, row, area_w, colors, origin, clip, clip_context);
        }
    }
    surface_unlock(surface, area_x, static_cast<int32_t>(top), area_w, static_cast<int32_t>(bottom - top));
    return 0;
}

// Bresenham's walk along the major axis, the end point left out. Only the steps whose pixel
// lies on the surface are walked: the first of them is found from the closed form of the
// minor-axis position, the error term set up as the whole walk would have it there.
int surface_draw_line(surface_context* surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                      const surface_color* color)
{
    const int64_t dx = x2 > x1 ? int64_t{x2} - x1 : int64_t{x1} - x2;
    const int64_t dy = y2 > y1 ? int64_t{y2} - y1 : int64_t{y1} - y2;
    const bool x_major = dx > dy;
    const int64_t major = x_major ? dx : dy;
    const int64_t minor = x_major ? dy : dx;
    const int64_t major_sign = (x_major ? x2 > x1 : y2 > y1) ? 1 : -1;
    const int64_t minor_sign = (x_major ? y2 > y1 : x2 > x1) ? 1 : -1;
    const int64_t major_start = x_major ? draw::origin_x(x1, origin) : draw::origin_y(y1, origin);
    const int64_t minor_start = x_major ? draw::origin_y(y1, origin) : draw::origin_x(x1, origin);
    const int64_t major_limit = x_major ? surface->width : surface->height;
    const int64_t minor_limit = x_major ? surface->height : surface->width;
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int64_t first = 0;
    int64_t end = 0;
    steps_inside(major_start, major_sign, major_limit, major, &first, &end);
    // The minor-axis step counts that keep the pixel on the surface, then the major steps
    // that have them.
    const int64_t count_first = minor_sign > 0 ? -minor_start : minor_start - minor_limit + 1;
    const int64_t count_end = minor_sign > 0 ? minor_limit - minor_start : minor_start + 1;
    if (first < end) {
        first = first_step_reaching(first, end, count_first, major, minor);
        end = first_step_reaching(first, end, count_end, major, minor);
    }
    int result = 0;
    draw::dirty_box dirty;
    if (first < end) {
        int64_t k = minor_steps(first, major, minor);
        int64_t err = static_cast<int64_t>(-static_cast<__int128>(major) + 2 * static_cast<__int128>(minor) * first -
                                           2 * static_cast<__int128>(major) * k);
        int64_t a = major_start + major_sign * first;
        int64_t b = minor_start + minor_sign * k;
        int32_t last_x = 0;
        int32_t last_y = 0;
        for (int64_t n = first; n < end && result == 0; ++n) {
            last_x = static_cast<int32_t>(x_major ? a : b);
            last_y = static_cast<int32_t>(x_major ? b : a);
            if (n == first) {
                dirty.add(last_x, last_y, last_x + 1, last_y + 1);
            }
            result = draw::put_surface_pixel(surface, last_x, last_y, origin, clip, clip_context, color);
            a += major_sign;
            err += 2 * minor;
            if (err >= 0) {
                b += minor_sign;
                err -= 2 * major;
            }
        }
        dirty.add(last_x, last_y, last_x + 1, last_y + 1);
    }
    surface_unlock(surface, dirty.left, dirty.top, dirty.right - dirty.left, dirty.bottom - dirty.top);
    return result;
}

// Pixels outside the surface are never walked, so a rectangle that reaches over an edge
// keeps its visible part at the cost of that part.
int surface_draw_rectangle(surface_context* surface, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                           const surface_color* pen, const surface_color* brush)
{
    const int64_t l = draw::origin_x(left, origin);
    const int64_t t = draw::origin_y(top, origin);
    const int64_t r = draw::origin_x(right, origin);
    const int64_t b = draw::origin_y(bottom, origin);
    int64_t x0 = l, x1 = r, y0 = t, y1 = b;
    const bool visible =
        draw::clip_interval(&x0, &x1, surface->width) && draw::clip_interval(&y0, &y1, surface->height);
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int result = 0;
    for (int64_t y = y0; visible && y < y1 && result == 0; ++y) {
        const bool edge_row = y == t || y + 1 == b;
        for (int64_t x = x0; x < x1; ++x) {
            const bool edge = edge_row || x == l || x + 1 == r;
            if (draw::put_surface_pixel(surface, static_cast<int32_t>(x), static_cast<int32_t>(y), origin, clip,
                                        clip_context, edge ? pen : brush) < 0) {
                result = -1;
                break;
            }
        }
    }
    if (visible) {
        surface_unlock(surface, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                       static_cast<int32_t>(y1 - y0));
    } else {
        surface_unlock(surface, 0, 0, 0, 0);
    }
    return result;
}

} // namespace ruk::vm
