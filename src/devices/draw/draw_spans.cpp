// Scaled and blended span operations, one instantiation per surface format.
#include "devices/draw/scaled_span.h"

#include "devices/draw/draw_pixel.h"
#include "devices/surface/rop3.h"
#include "devices/surface/span.h"

namespace ruk::vm {

namespace {

using span::differs_from_key;
using span::pixel;
using span::row_address;

// Source element of destination pixel i: i times the step, truncated toward zero.
inline int32_t sample_index(int32_t i, double step) { return static_cast<int32_t>(static_cast<double>(i) * step); }

// One destination byte under one source byte, weighted by the source alpha.
inline uint8_t blend_byte(uint32_t destination, uint32_t source, double a, double b)
{
    return static_cast<uint8_t>(static_cast<int32_t>(destination * b + source * a));
}

inline uint32_t blend_color(uint32_t destination, uint32_t source)
{
    double a = static_cast<double>(source >> 24) / 255.0;
    double b = 1.0 - a;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        result |= static_cast<uint32_t>(blend_byte((destination >> shift) & 0xFF, (source >> shift) & 0xFF, a, b))
                  << shift;
    }
    return result;
}

// Formats whose plain rows are done four pixels per pass.
template <int32_t Format> constexpr bool wide_format = Format >= SURFACE_FORMAT_RGB555;

template <int32_t Format>
void scale_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors, double step)
{
    uint8_t* row = row_address(surface, y);
    int32_t i = 0;
    if constexpr (wide_format<Format>) {
        for (; i + 4 <= count; i += 4) {
            pixel<Format>::write(surface, row, x + i, colors[sample_index(i, step)]);
            pixel<Format>::write(surface, row, x + i + 1, colors[sample_index(i + 1, step)]);
            pixel<Format>::write(surface, row, x + i + 2, colors[sample_index(i + 2, step)]);
            pixel<Format>::write(surface, row, x + i + 3, colors[sample_index(i + 3, step)]);
        }
    }
    for (; i < count; ++i) {
        pixel<Format>::write(surface, row, x + i, colors[sample_index(i, step)]);
    }
}

template <int32_t Format>
void scale_rop_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                    double step, int32_t code)
{
    uint8_t* row = row_address(surface, y);
    rop3_function function = rop3_table[code];
    surface_color* destination = surface->dst_span_buffer;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t combined = function(destination[x + i], colors[sample_index(i, step)], 0) | 0xFF000000u;
        destination[x + i] = combined;
        pixel<Format>::write(surface, row, x + i, combined);
    }
}

template <int32_t Format>
void scale_keyed_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                      double step, const surface_color* key)
{
    uint8_t* row = row_address(surface, y);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t color = colors[sample_index(i, step)];
        if (differs_from_key(color, key)) {
            pixel<Format>::write(surface, row, x + i, color);
        }
    }
}

template <int32_t Format>
void scale_clipped_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                        double step, const surface_origin* origin, surface_clip_fn clip, void* clip_context)
{
    uint8_t* row = row_address(surface, y);
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<uint8_t>(clip(clip_context, x + i, y, origin)) != 0) {
            pixel<Format>::write(surface, row, x + i, colors[sample_index(i, step)]);
        }
    }
}

template <int32_t Format>
void scale_clipped_rop_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                            double step, const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                            int32_t code)
{
    uint8_t* row = row_address(surface, y);
    rop3_function function = rop3_table[code];
    surface_color* destination = surface->dst_span_buffer;
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<uint8_t>(clip(clip_context, x + i, y, origin)) == 0) {
            continue;
        }
        uint32_t combined = function(destination[x + i], colors[sample_index(i, step)], 0) | 0xFF000000u;
        destination[x + i] = combined;
        pixel<Format>::write(surface, row, x + i, combined);
    }
}

// Unlike the unscaled keyed slot, the clip function is asked about every pixel first.
template <int32_t Format>
void scale_clipped_keyed_span(surface_context* surface, int32_t x, int32_t y, int32_t count,
                              const surface_color* colors, double step, const surface_origin* origin,
                              surface_clip_fn clip, void* clip_context, const surface_color* key)
{
    uint8_t* row = row_address(surface, y);
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<uint8_t>(clip(clip_context, x + i, y, origin)) == 0) {
            continue;
        }
        uint32_t color = colors[sample_index(i, step)];
        if (differs_from_key(color, key)) {
            pixel<Format>::write(surface, row, x + i, color);
        }
    }
}

template <int32_t Format>
void blend_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors)
{
    uint8_t* row = row_address(surface, y);
    surface_color* destination = surface->dst_span_buffer + x;
    int32_t i = 0;
    if constexpr (wide_format<Format>) {
        for (; i + 4 <= count; i += 4) {
            uint32_t c0 = blend_color(destination[i], colors[i]);
            uint32_t c1 = blend_color(destination[i + 1], colors[i + 1]);
            uint32_t c2 = blend_color(destination[i + 2], colors[i + 2]);
            uint32_t c3 = blend_color(destination[i + 3], colors[i + 3]);
            destination[i] = c0;
            destination[i + 1] = c1;
            destination[i + 2] = c2;
            destination[i + 3] = c3;
            pixel<Format>::write(surface, row, x + i, c0);
            pixel<Format>::write(surface, row, x + i + 1, c1);
            pixel<Format>::write(surface, row, x + i + 2, c2);
            pixel<Format>::write(surface, row, x + i + 3, c3);
        }
    }
    for (; i < count; ++i) {
        uint32_t color = blend_color(destination[i], colors[i]);
        destination[i] = color;
        pixel<Format>::write(surface, row, x + i, color);
    }
}

template <int32_t Format>
void clipped_blend_span(surface_context* surface, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                        const surface_origin* origin, surface_clip_fn clip, void* clip_context)
{
    uint8_t* row = row_address(surface, y);
    surface_color* destination = surface->dst_span_buffer + x;
    for (int32_t i = 0; i < count; ++i) {
        if (static_cast<uint8_t>(clip(clip_context, x + i, y, origin)) == 0) {
            continue;
        }
        uint32_t source = colors[i];
        surface_blend_pixel(reinterpret_cast<uint8_t*>(&destination[i]), reinterpret_cast<const uint8_t*>(&source));
        pixel<Format>::write(surface, row, x + i, destination[i]);
    }
}

} // namespace

void surface_blend_pixel(uint8_t* destination, const uint8_t* source)
{
    double a = static_cast<double>(source[3]) / 255.0;
    double b = 1.0 - a;
    for (int k = 0; k < 4; ++k) {
        destination[k] = blend_byte(destination[k], source[k], a, b);
    }
}

void span::install_scaled_spans(int32_t format, surface_span_table* table)
{
    draw::dispatch_format(format, [table]<int32_t Format>() {
        table->scale_span = &scale_span<Format>;
        table->scale_rop_span = &scale_rop_span<Format>;
        table->scale_keyed_span = &scale_keyed_span<Format>;
        table->scale_clipped_span = &scale_clipped_span<Format>;
        table->scale_clipped_rop_span = &scale_clipped_rop_span<Format>;
        table->scale_clipped_keyed_span = &scale_clipped_keyed_span<Format>;
        table->blend_span = &blend_span<Format>;
        table->clipped_blend_span = &clipped_blend_span<Format>;
    });
}

} // namespace ruk::vm
