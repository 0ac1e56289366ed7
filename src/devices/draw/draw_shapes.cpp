// Rectangle fill, lines, framed rectangles, ellipses and single pixels.
#include "devices/draw/draw.h"

#include "devices/draw/draw_pixel.h"
#include "vm/log.h"

namespace ruk::vm {

namespace {

bool inside(const surface_context* surface, int32_t x, int32_t y)
{
    return x >= 0 && y >= 0 && x < surface->width && y < surface->height;
}

// Result of a shape's pixel: 0 drawn or vetoed, 1 outside the surface (skipped), -1 a
// format that cannot be written.
int plot(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin, surface_clip_fn clip,
         void* clip_context, const surface_color* color)
{
    int32_t px = origin != nullptr ? x + origin->x : x;
    int32_t py = origin != nullptr ? y + origin->y : y;
    if (!inside(surface, px, py)) {
        return 1;
    }
    return surface_put_pixel(surface, x, y, origin, clip, clip_context, color);
}

} // namespace

surface_color surface_read_argb4444(const uint8_t* pixel)
{
    uint32_t p = pixel[0] | (pixel[1] << 8);
    return span::make_color(((p >> 8) & 15) * 0x11, ((p >> 4) & 15) * 0x11, (p & 15) * 0x11, ((p >> 12) & 15) * 0x11);
}

int surface_put_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    if (origin != nullptr) {
        x += origin->x;
        y += origin->y;
    }
    if (clip != nullptr && static_cast<uint8_t>(clip(clip_context, x, y, origin)) == 0) {
        return 0;
    }
    if (surface->pixels == nullptr || !inside(surface, x, y)) {
        return -1;
    }
    uint8_t* row = span::row_address(surface, y);
    uint32_t value = *color;
    bool known = draw::dispatch_format(surface->format,
                                       [&]<int32_t Format>() { span::pixel<Format>::write(surface, row, x, value); });
    if (!known) {
        LOG_E("invalid pixel format: %d\n", surface->format);
        return -1;
    }
    return 0;
}

int surface_set_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int result = surface_put_pixel(surface, x, y, origin, clip, clip_context, color);
    surface_unlock(surface, x, y, 1, 1);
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
    if (origin != nullptr) {
        x += origin->x;
        y += origin->y;
    }
    SDL_Rect rect = {x, y, w, h};
    SDL_Rect bounds = {0, 0, surface->width, surface->height};
    SDL_Rect area;
    if (!SDL_IntersectRect(&rect, &bounds, &area)) {
        return 0;
    }
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    surface_color* colors = surface->dst_span_buffer + area.x;
    for (int32_t i = 0; i < area.w; ++i) {
        colors[i] = *color;
    }
    for (int32_t row = area.y; row < area.y + area.h; ++row) {
        if (clip == nullptr) {
            surface->write_span(surface, area.x, row, area.w, colors);
        } else {
            surface->clipped_span(surface, area.x, row, area.w, colors, origin, clip, clip_context);
        }
    }
    surface_unlock(surface, area.x, area.y, area.w, area.h);
    return 0;
}

int surface_draw_line(surface_context* surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                      const surface_color* color)
{
    int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    int32_t dy = y2 > y1 ? y2 - y1 : y1 - y2;
    int32_t sx = x2 > x1 ? 1 : -1;
    int32_t sy = y2 > y1 ? 1 : -1;
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int result = 0;
    int32_t x = x1;
    int32_t y = y1;
    if (dx > dy) {
        int32_t err = -dx;
        for (int32_t n = 0; n < dx && result == 0; ++n) {
            result = plot(surface, x, y, origin, clip, clip_context, color) < 0 ? -1 : 0;
            x += sx;
            err += 2 * dy;
            if (err >= 0) {
                y += sy;
                err -= 2 * dx;
            }
        }
    } else {
        int32_t err = -dy;
        for (int32_t n = 0; n < dy && result == 0; ++n) {
            result = plot(surface, x, y, origin, clip, clip_context, color) < 0 ? -1 : 0;
            y += sy;
            err += 2 * dx;
            if (err >= 0) {
                x += sx;
                err -= 2 * dy;
            }
        }
    }
    surface_unlock(surface, x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, dx, dy);
    return result;
}

// Pixels outside the surface are skipped, so a rectangle that reaches over an edge keeps
// its visible part.
int surface_draw_rectangle(surface_context* surface, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                           const surface_color* pen, const surface_color* brush)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int result = 0;
    for (int32_t y = top; y < bottom && result == 0; ++y) {
        for (int32_t x = left; x < right; ++x) {
            bool edge = x == left || x + 1 == right || y == top || y + 1 == bottom;
            if (plot(surface, x, y, origin, clip, clip_context, edge ? pen : brush) < 0) {
                result = -1;
                break;
            }
        }
    }
    surface_unlock(surface, left, top, right - left, bottom - top);
    return result;
}

int surface_draw_ellipse(surface_context* surface, int32_t cx, int32_t cy, int32_t width, int32_t height,
                         const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                         const surface_color* pen, const surface_color* brush)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return -1;
    }
    int32_t rx = width / 2;
    int32_t ry = height / 2;
    // A flat ellipse draws nothing (and would divide by zero below).
    if (ry != 0) {
        int32_t x = static_cast<int32_t>(static_cast<double>(rx) * ry / ry);
        int32_t y = 0;
        bool fill = true;
        // The error terms grow with the square of the radii: 64 bits hold them for any
        // size a caller can pass.
        const int64_t rx2 = int64_t{rx} * rx;
        const int64_t ry2 = int64_t{ry} * ry;
        double rxry2 = static_cast<double>(rx) * ry * ry;
        int64_t e1 = 2 * rx2 + ry2 - static_cast<int64_t>(2 * rxry2);
        int64_t e2 = 2 * ry2 + rx2 - static_cast<int64_t>(4 * rxry2);
        while (x >= 0) {
            // A format that cannot be written stops the shape at its first pixel.
            bool failed = false;
            auto plot_point = [&](int32_t px, int32_t py, const surface_color* color) {
                failed = failed || plot(surface, px, py, origin, clip, clip_context, color) < 0;
            };
            if (fill) {
                for (int32_t i = cx - x + 1; i <= cx + x - 1 && !failed; ++i) {
                    plot_point(i, cy + y, brush);
                    plot_point(i, cy - y, brush);
                }
                fill = false;
            }
            plot_point(cx + x, cy + y, pen);
            plot_point(cx - x, cy + y, pen);
            plot_point(cx + x, cy - y, pen);
            plot_point(cx - x, cy - y, pen);
            if (failed) {
                surface_unlock(surface, 0, 0, 0, 0);
                return -1;
            }
            if (e1 >= 0) {
                x -= 1;
                e1 -= 4 * int64_t{x} * ry2;
                e2 += (2 - 4 * int64_t{x}) * ry2;
            }
            if (e2 < 0) {
                y += 1;
                e1 += (4 * int64_t{y} + 2) * rx2;
                e2 += 4 * int64_t{y} * rx2;
                fill = true;
            }
        }
    }
    surface_unlock(surface, cx - rx, cy - ry, width, height);
    return 0;
}

} // namespace ruk::vm
