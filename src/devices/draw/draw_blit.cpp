// Blits, stretch blits, alpha blits and clearing.
#include "devices/draw/draw.h"

#include "devices/draw/draw_pixel.h"
#include "platform/libc.h"
#include "platform/log.h"

#include <algorithm>

namespace ruk::vm {

namespace {

// Copies pixels between surfaces, or within one, row by row. The public operations shift the
// destination by the origin, cut both rectangles to their surfaces, and only then lock the source
// and the destination, so a copy with nothing visible returns 0 without a lock. Rows normally
// travel as surface_color values through the span buffers, and the destination's span functions
// write them; equal formats can take a shortcut that moves bytes. At the end the source is
// unlocked with an empty report and the destination with the rectangle that may have changed. The
// row workers do no clipping or locking themselves.
const SDL_Rect empty_rect = {0, 0, 0, 0};

// Clips a copy of w x h pixels from (sx, sy) to (x, y) against both surfaces. The two
// rectangles stay the same size and move together, so a destination that starts outside
// its surface shows the part of the source that belongs there. False when nothing is left.
bool clip_copy(const surface_context* dst, const surface_context* src, int64_t x, int64_t y, int64_t sx, int64_t sy,
               int32_t w, int32_t h, SDL_Rect* drect, SDL_Rect* srect)
{
    if (w <= 0 || h <= 0) {
        return false;
    }
    // In 64 bits neither the negations nor the sums can overflow, even for coordinates at the
    // limits of int32_t.
    int64_t dx = x, dy = y, srcx = sx, srcy = sy, width = w, height = h;
    // The larger overhang of the two sides is cut from both. Copying 20 columns from sx 0 to x -5
    // gives left 5, so the copy starts at destination 0 and source 5 with a width of 15.
    int64_t left = std::max<int64_t>({0, -dx, -srcx});
    int64_t top = std::max<int64_t>({0, -dy, -srcy});
    dx += left;
    srcx += left;
    width -= left;
    dy += top;
    srcy += top;
    height -= top;
    // Must follow the cut on the left and top, since it measures from the moved starts. With dx 90
    // on a surface 100 wide, a width of 15 shrinks to 10; a start beyond the edge gives a negative
    // width and is refused below.
    width = std::min<int64_t>({width, dst->width - dx, src->width - srcx});
    height = std::min<int64_t>({height, dst->height - dy, src->height - srcy});
    if (width <= 0 || height <= 0) {
        return false;
    }
    *drect = {static_cast<int>(dx), static_cast<int>(dy), static_cast<int>(width), static_cast<int>(height)};
    *srect = {static_cast<int>(srcx), static_cast<int>(srcy), static_cast<int>(width), static_cast<int>(height)};
    return true;
}

// Leaves the caller with both locks or with none: when the second one fails, the first is given
// back with an empty report. A copy within one surface locks it twice here and its callers unlock
// it twice, so the two calls must stay balanced.
int lock_pair(surface_context* dst, surface_context* src)
{
    if (surface_lock(src) != 0) {
        LOG_E("failed to lock the source surface\n");
        return -1;
    }
    if (surface_lock(dst) != 0) {
        LOG_E("failed to lock the destination surface\n");
        surface_unlock(src, 0, 0, 0, 0);
        return -1;
    }
    return 0;
}

// Moving rows down within one surface must start from the last row.
bool bottom_to_top(const surface_context* dst, const surface_context* src, const SDL_Rect* drect, const SDL_Rect* srect)
{
    // Moving three rows from y 0 to y 1 upwards from row 0 would overwrite row 1 before it is
    // read; from the end, row 2 goes to 3, 1 to 2 and 0 to 1. In all other cases the ascending
    // order reads each row before it is overwritten.
    return dst == src && srect->y < drect->y;
}

// Calls row(i) for every row of the copy in the safe order.
template <typename Row>
void for_each_row(const surface_context* dst, const surface_context* src, const SDL_Rect* drect, const SDL_Rect* srect,
                  Row&& row)
{
    if (bottom_to_top(dst, src, drect, srect)) {
        for (int32_t i = drect->h - 1; i >= 0; --i) {
            row(i);
        }
    } else {
        for (int32_t i = 0; i < drect->h; ++i) {
            row(i);
        }
    }
}

bool byte_path(const surface_context* dst, const surface_context* src)
{
    // Below 8 bits a pixel need not start on a byte boundary, and differing formats need a
    // conversion, so both cases go through the span functions.
    return src->bpp >= 8 && src->format == dst->format;
}

surface_color* read_source_row(surface_context* src, const SDL_Rect* srect, int32_t i)
{
    // The row lies in the buffer at its own x, not at 0, and stays valid only until the next row
    // is read. As the whole row is read before anything is written, a copy that overlaps itself
    // within a row is harmless.
    surface_color* colors = src->src_span_buffer + srect->x;
    src->read_span(src, srect->x, srect->y + i, srect->w, colors);
    return colors;
}

void read_destination_row(surface_context* dst, const SDL_Rect* drect, int32_t i)
{
    // Stored at the row's own x as well. Callers pass no pointer to it on, so it must be filled
    // before each raster-operation or blend span that combines with the old pixels.
    dst->read_span(dst, drect->x, drect->y + i, drect->w, dst->dst_span_buffer + drect->x);
}

// Source element of destination pixel j of a stretch: j times the step, truncated toward zero.
// j is below the destination width, so the product stays below the source width.
int64_t stretch_sample(int64_t j, double step)
{
    // With a step of 0.375, pixel 5 gives 1.875 and so takes source element 1.
    return static_cast<int64_t>(static_cast<double>(j) * step);
}

// First and end (exclusive) index j in [first, end) whose sample start + trunc(j * step)
// lies inside [low, high). The samples never decrease with j; the walk is as long as the
// visible part of the destination.
void visible_range(int64_t first, int64_t end, int64_t start, double step, int64_t low, int64_t high,
                   int64_t* out_first, int64_t* out_end)
{
    // The second walk goes on where the first stopped. With start 0, step 0.5, low 2 and high 4 it
    // yields indices 4 to 8, end exclusive; if no sample fits, both results are equal and the
    // caller draws nothing.
    int64_t j = first;
    while (j < end && start + stretch_sample(j, step) < low) {
        ++j;
    }
    int64_t k = j;
    while (k < end && start + stretch_sample(k, step) < high) {
        ++k;
    }
    *out_first = j;
    *out_end = k;
}

} // namespace

int surface_copy_rows(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect)
{
    if (byte_path(dst, src)) {
        // Ten pixels of 16 bits make 20 bytes. The offsets below multiply before dividing by 8,
        // too.
        int32_t bytes = drect->w * src->bpp / 8;
        for_each_row(dst, src, drect, srect, [&](int32_t i) {
            uint8_t* to = span::row_address(dst, drect->y + i) + drect->x * dst->bpp / 8;
            const uint8_t* from = span::row_address(src, srect->y + i) + srect->x * src->bpp / 8;
            // The two ranges may overlap when a row is shifted sideways within one surface, which
            // memmove allows and memcpy does not.
            libc::memmove(to, from, bytes);
        });
        return 0;
    }
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        dst->write_span(dst, drect->x, drect->y + i, drect->w, read_source_row(src, srect, i));
    });
    return 0;
}

int surface_copy_keyed(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                       const surface_color* key)
{
    // There is no byte shortcut here, even for equal formats: the key is a surface_color, so the
    // source has to be read as colours to be compared with it.
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        dst->keyed_span(dst, drect->x, drect->y + i, drect->w, read_source_row(src, srect, i), key);
    });
    return 0;
}

int surface_copy_rop(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                     int32_t code)
{
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        surface_color* colors = read_source_row(src, srect, i);
        // Has to come before the write, as the operation combines the source with what the
        // destination held until now.
        read_destination_row(dst, drect, i);
        dst->rop_span(dst, drect->x, drect->y + i, drect->w, colors, code);
    });
    return 0;
}

int surface_copy_clipped(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                         const surface_origin* origin, surface_clip_fn clip, void* clip_context)
{
    if (byte_path(dst, src)) {
        int32_t size = src->bpp / 8;
        // Pixel by pixel within one row: walk backwards when the row moves right over itself.
        bool backwards = dst == src && srect->x < drect->x;
        for_each_row(dst, src, drect, srect, [&](int32_t i) {
            uint8_t* to = span::row_address(dst, drect->y + i) + drect->x * size;
            const uint8_t* from = span::row_address(src, srect->y + i) + srect->x * size;
            for (int32_t n = 0; n < drect->w; ++n) {
                // Moving three pixels from x 0 to x 1 visits 2, 1, 0, so no pixel is overwritten
                // before it has been copied. for_each_row only settles the order of the rows.
                int32_t j = backwards ? drect->w - 1 - n : n;
                // Only the low byte of the clip function's result counts, so 0x100 would mean
                // refused. It is asked with positions on the surface, already shifted, and gets
                // the origin besides.
                if (static_cast<uint8_t>(clip(clip_context, drect->x + j, drect->y + i, origin)) != 0) {
                    libc::memmove(to + j * size, from + j * size, size);
                }
            }
        });
        return 0;
    }
    // The source row is buffered in full first, so this path needs no backward walk.
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        dst->clipped_span(dst, drect->x, drect->y + i, drect->w, read_source_row(src, srect, i), origin, clip,
                          clip_context);
    });
    return 0;
}

int surface_copy_clipped_keyed(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                               const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                               const surface_color* key)
{
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        dst->clipped_keyed_span(dst, drect->x, drect->y + i, drect->w, read_source_row(src, srect, i), origin, clip,
                                clip_context, key);
    });
    return 0;
}

int surface_copy_clipped_rop(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                             const surface_origin* origin, surface_clip_fn clip, void* clip_context, int32_t code)
{
    // Both rows are read in full whatever the clip function will answer; it is consulted only
    // while the span is written.
    for_each_row(dst, src, drect, srect, [&](int32_t i) {
        surface_color* colors = read_source_row(src, srect, i);
        read_destination_row(dst, drect, i);
        dst->clipped_rop_span(dst, drect->x, drect->y + i, drect->w, colors, origin, clip, clip_context, code);
    });
    return 0;
}

int surface_blit(surface_context* dst, int32_t x, int32_t y, surface_context* src, int32_t sx, int32_t sy, int32_t w,
                 int32_t h, const surface_origin* origin, surface_clip_fn clip, void* clip_context, int32_t code,
                 const surface_color* key)
{
    SDL_Rect drect, srect;
    // Done before locking, so an invisible copy is a success that locks and reports nothing. Only
    // a failed lock returns -1.
    if (!clip_copy(dst, src, draw::origin_x(x, origin), draw::origin_y(y, origin), sx, sy, w, h, &drect, &srect)) {
        return 0;
    }
    if (lock_pair(dst, src) != 0) {
        return -1;
    }
    // The key has a meaning only for the plain copy; with any other code it is ignored.
    if (code == SURFACE_ROP_SRCCOPY) {
        if (clip == nullptr) {
            if (key == nullptr) {
                surface_copy_rows(dst, &drect, src, &srect);
            } else {
                surface_copy_keyed(dst, &drect, src, &srect, key);
            }
        } else if (key == nullptr) {
            surface_copy_clipped(dst, &drect, src, &srect, origin, clip, clip_context);
        } else {
            surface_copy_clipped_keyed(dst, &drect, src, &srect, origin, clip, clip_context, key);
        }
    } else if (clip == nullptr) {
        surface_copy_rop(dst, &drect, src, &srect, code);
    } else {
        surface_copy_clipped_rop(dst, &drect, src, &srect, origin, clip, clip_context, code);
    }
    // Nothing was changed through the source, hence the empty rectangle; the destination reports
    // the clipped rectangle, even if the key or the clip function left some of its pixels alone.
    surface_unlock(src, 0, 0, 0, 0);
    surface_unlock(dst, drect.x, drect.y, drect.w, drect.h);
    return 0;
}

int surface_stretch_blit(surface_context* dst, int32_t x, int32_t y, int32_t w, int32_t h, surface_context* src,
                         int32_t sx, int32_t sy, int32_t sw, int32_t sh, const surface_origin* origin,
                         surface_clip_fn clip, void* clip_context, int32_t code, const surface_color* key)
{
    // Rectangles without extent (also reversed ones) draw nothing.
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) {
        return 0;
    }
    // Kept in 64 bits so that adding the width or height cannot overflow near the limits of
    // int32_t.
    const int64_t left = draw::origin_x(x, origin);
    const int64_t top = draw::origin_y(y, origin);
    int64_t dst_left = left, dst_right = left + w, dst_top = top, dst_bottom = top + h;
    int64_t src_left = sx, src_right = int64_t{sx} + sw, src_top = sy, src_bottom = int64_t{sy} + sh;
    if (!draw::clip_interval(&dst_left, &dst_right, dst->width) ||
        !draw::clip_interval(&dst_top, &dst_bottom, dst->height) ||
        !draw::clip_interval(&src_left, &src_right, src->width) ||
        !draw::clip_interval(&src_top, &src_bottom, src->height)) {
        return 0;
    }
    // The steps come from the whole rectangles, so clipping at an edge cuts the picture
    // instead of squeezing it; destination pixels whose sample lies outside the source
    // are left alone.
    double xstep = static_cast<double>(sw) / w;
    double ystep = static_cast<double>(sh) / h;
    int64_t col_first, col_end, row_first, row_end;
    // The indices count from the uncut left edge, so that each pixel keeps its sample. With left
    // -4, width 16 and source width 8, the step is 0.5 and the first visible index is 4, which
    // samples element 2.
    visible_range(dst_left - left, dst_right - left, sx, xstep, src_left, src_right, &col_first, &col_end);
    visible_range(dst_top - top, dst_bottom - top, sy, ystep, src_top, src_bottom, &row_first, &row_end);
    if (col_first >= col_end || row_first >= row_end) {
        return 0;
    }
    if (lock_pair(dst, src) != 0) {
        return -1;
    }
    // From here on every position lies on its surface.
    const auto count = static_cast<int32_t>(col_end - col_first);
    // As samples never decrease, the first and last ones bound everything a row needs. Indices 0
    // to 7 with step 2.5 need elements 0 to 17, so 18 pixels are read.
    const auto src_first = static_cast<int32_t>(sx + stretch_sample(col_first, xstep));
    const auto src_last = static_cast<int32_t>(sx + stretch_sample(col_end - 1, xstep));
    const auto dst_first = static_cast<int32_t>(left + col_first);
    bool rop = code != SURFACE_ROP_SRCCOPY;
    for (int64_t i = row_first; i < row_end; ++i) {
        // Each destination row picks a single source row without blending neighbours; when
        // enlarging, the same source row is read again for several destination rows.
        const auto src_row = static_cast<int32_t>(sy + stretch_sample(i, ystep));
        const auto dst_row = static_cast<int32_t>(top + i);
        src->read_span(src, src_first, src_row, src_last - src_first + 1, src->src_span_buffer + src_first);
        if (rop) {
            dst->read_span(dst, dst_first, dst_row, count, dst->dst_span_buffer + dst_first);
        }
        // A span that starts at the rectangle's first column samples exactly as the whole
        // row would; a span cut on the left is written pixel by pixel so that every pixel
        // keeps its own sample.
        int32_t pieces = col_first == 0 ? 1 : count;
        int32_t piece_count = col_first == 0 ? count : 1;
        for (int32_t p = 0; p < pieces; ++p) {
            const int64_t j = col_first + p;
            const auto to_x = static_cast<int32_t>(left + j);
            // The buffer is indexed by source column, as the read above stored it. The visible
            // range keeps this index between src_first and src_last.
            const surface_color* colors = src->src_span_buffer + (sx + stretch_sample(j, xstep));
            if (!rop) {
                if (clip == nullptr) {
                    if (key == nullptr) {
                        dst->scale_span(dst, to_x, dst_row, piece_count, colors, xstep);
                    } else {
                        dst->scale_keyed_span(dst, to_x, dst_row, piece_count, colors, xstep, key);
                    }
                } else if (key == nullptr) {
                    dst->scale_clipped_span(dst, to_x, dst_row, piece_count, colors, xstep, origin, clip, clip_context);
                } else {
                    dst->scale_clipped_keyed_span(dst, to_x, dst_row, piece_count, colors, xstep, origin, clip,
                                                  clip_context, key);
                }
            } else if (clip == nullptr) {
                dst->scale_rop_span(dst, to_x, dst_row, piece_count, colors, xstep, code);
            } else {
                dst->scale_clipped_rop_span(dst, to_x, dst_row, piece_count, colors, xstep, origin, clip, clip_context,
                                            code);
            }
        }
    }
    surface_unlock(src, 0, 0, 0, 0);
    // Covers just the visible columns and rows, not the whole rectangle that was asked for.
    surface_unlock(dst, dst_first, static_cast<int32_t>(top + row_first), count,
                   static_cast<int32_t>(row_end - row_first));
    return 0;
}

int surface_alpha_blit(surface_context* dst, int32_t x, int32_t y, surface_context* src, int32_t sx, int32_t sy,
                       int32_t w, int32_t h, const surface_origin* origin, surface_clip_fn clip, void* clip_context)
{
    SDL_Rect drect, srect;
    if (!clip_copy(dst, src, draw::origin_x(x, origin), draw::origin_y(y, origin), sx, sy, w, h, &drect, &srect)) {
        return 0;
    }
    if (lock_pair(dst, src) != 0) {
        return -1;
    }
    for_each_row(dst, src, &drect, &srect, [&](int32_t i) {
        // Source and destination rows are both loaded first, because blending mixes the new
        // colours with the old ones. Row order still matters when both are the same surface.
        surface_color* colors = read_source_row(src, &srect, i);
        read_destination_row(dst, &drect, i);
        if (clip == nullptr) {
            dst->blend_span(dst, drect.x, drect.y + i, drect.w, colors);
        } else {
            dst->clipped_blend_span(dst, drect.x, drect.y + i, drect.w, colors, origin, clip, clip_context);
        }
    });
    surface_unlock(src, 0, 0, 0, 0);
    surface_unlock(dst, drect.x, drect.y, drect.w, drect.h);
    return 0;
}

void surface_clear(surface_context* surface)
{
    if (surface_lock(surface) != 0) {
        LOG_E("failed to lock the destination surface\n");
        return;
    }
    // Without pixel memory nothing is written, yet the whole surface is still reported as changed.
    // A failed lock is only logged, as there is no result to return.
    if (surface->pixels != nullptr) {
        // Widened before the multiplication so that the product is not computed in 32 bits. The
        // pitch covers any padding at the end of the rows, which is zeroed along with the pixels.
        libc::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
    }
    surface_unlock(surface, 0, 0, surface->width, surface->height);
}

} // namespace ruk::vm
