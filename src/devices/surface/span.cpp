// The basic span slots of the thirteen formats, generated per format from the pixel
// conversions of span.h: read, write, raster operation, colour key and the clipped forms.
#include "devices/surface/span.h"

#include "devices/surface/rop3.h"

namespace ruk::vm::span {

namespace {

// x, y and count must already lie inside the surface, as nothing here clips them. The format is a
// template argument, so the loop contains no switch over formats.
template <int32_t F>
void read_span(surface_context* s, int32_t x, int32_t y, int32_t count, surface_color* colors)
{
    if (count <= 0) {
        return;
    }
    // Computed once per span, since all its pixels share a row. On a bottom-up surface of height
    // 100, y = 0 addresses stored row 99.
    const uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        colors[i] = pixel<F>::read(s, row, x + i);
    }
}

// Writes the pixels only and leaves dst_span_buffer as it was. For the indexed formats each pixel
// costs a palette search.
template <int32_t F>
void write_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors)
{
    if (count <= 0) {
        return;
    }
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        pixel<F>::write(s, row, x + i, colors[i]);
    }
}

// One combined pixel: the result (alpha forced opaque) replaces both the scratch entry and
// the pixel.
template <int32_t F>
inline void rop_pixel(surface_context* s, uint8_t* row, int32_t x, surface_color source, rop3_function function)
{
    // The destination colour comes from the scratch, not from the row, so dst_span_buffer must
    // already hold it, indexed by surface x rather than by position in the span. The pattern is
    // always 0, so code 0xF0 gives opaque black. Code 0x66 on 0xFF0000FF and 0xFF00FF00 gives
    // 0x0000FFFF; the forced alpha makes it 0xFF00FFFF.
    surface_color combined = function(s->dst_span_buffer[x], source, 0) | 0xFF000000u;
    // The scratch keeps the full 32-bit result, while the write below may lose bits to the format.
    // A second operation on the same pixel starts from this value.
    s->dst_span_buffer[x] = combined;
    pixel<F>::write(s, row, x, combined);
}

// The code indexes the table unmasked and must be 0 to 255. One lookup serves the whole span.
template <int32_t F>
void rop_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors, int32_t code)
{
    if (count <= 0) {
        return;
    }
    rop3_function function = rop3_table[code];
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        rop_pixel<F>(s, row, x + i, colors[i], function);
    }
}

// Key-coloured pixels are skipped, so the surface keeps what it had there. With the key
// 0xFFFF00FF, a source colour of 0x00FF00FF is still written because its alpha differs.
template <int32_t F>
void keyed_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                const surface_color* key)
{
    if (count <= 0) {
        return;
    }
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        if (differs_from_key(colors[i], key)) {
            pixel<F>::write(s, row, x + i, colors[i]);
        }
    }
}

// Asks the clip function about each pixel in surface coordinates; a non-zero answer lets it
// through. A rejected pixel still uses up its colour, so colors[i] always belongs to x + i. The
// origin is only passed on.
template <int32_t F>
void clipped_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                  const surface_origin* origin, surface_clip_fn clip, void* clip_context)
{
    if (count <= 0) {
        return;
    }
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        if (clip(clip_context, x + i, y, origin) != 0) {
            pixel<F>::write(s, row, x + i, colors[i]);
        }
    }
}

// A rejected pixel changes neither the surface nor its scratch entry.
template <int32_t F>
void clipped_rop_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context, int32_t code)
{
    if (count <= 0) {
        return;
    }
    rop3_function function = rop3_table[code];
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        if (clip(clip_context, x + i, y, origin) != 0) {
            rop_pixel<F>(s, row, x + i, colors[i], function);
        }
    }
}

// The key test comes first: the clip function never sees a key-coloured pixel.
template <int32_t F>
void clipped_keyed_span(surface_context* s, int32_t x, int32_t y, int32_t count, const surface_color* colors,
                        const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                        const surface_color* key)
{
    if (count <= 0) {
        return;
    }
    uint8_t* row = row_address(s, y);
    for (int32_t i = 0; i < count; ++i) {
        if (differs_from_key(colors[i], key) && clip(clip_context, x + i, y, origin) != 0) {
            pixel<F>::write(s, row, x + i, colors[i]);
        }
    }
}

// Sets seven entries and leaves the rest of the table as it was.
template <int32_t F> void install(surface_span_table* table)
{
    table->read_span = read_span<F>;
    table->write_span = write_span<F>;
    table->rop_span = rop_span<F>;
    table->keyed_span = keyed_span<F>;
    table->clipped_span = clipped_span<F>;
    table->clipped_rop_span = clipped_rop_span<F>;
    table->clipped_keyed_span = clipped_keyed_span<F>;
}

} // namespace

// Turns the runtime format into the template argument the span functions are built on. An unknown
// format leaves the table untouched. A new format needs a case here and a pixel specialisation in
// span.h.
void install_basic_spans(int32_t format, surface_span_table* table)
{
    switch (format) {
    case SURFACE_FORMAT_INDEX1: install<SURFACE_FORMAT_INDEX1>(table); break;
    case SURFACE_FORMAT_INDEX4: install<SURFACE_FORMAT_INDEX4>(table); break;
    case SURFACE_FORMAT_INDEX8: install<SURFACE_FORMAT_INDEX8>(table); break;
    case SURFACE_FORMAT_RGB555: install<SURFACE_FORMAT_RGB555>(table); break;
    case SURFACE_FORMAT_RGB565: install<SURFACE_FORMAT_RGB565>(table); break;
    case SURFACE_FORMAT_ARGB1555: install<SURFACE_FORMAT_ARGB1555>(table); break;
    case SURFACE_FORMAT_ARGB4444: install<SURFACE_FORMAT_ARGB4444>(table); break;
    case SURFACE_FORMAT_BGR24: install<SURFACE_FORMAT_BGR24>(table); break;
    case SURFACE_FORMAT_RGB24: install<SURFACE_FORMAT_RGB24>(table); break;
    case SURFACE_FORMAT_XRGB8888: install<SURFACE_FORMAT_XRGB8888>(table); break;
    case SURFACE_FORMAT_ARGB8888: install<SURFACE_FORMAT_ARGB8888>(table); break;
    case SURFACE_FORMAT_RGBX8888: install<SURFACE_FORMAT_RGBX8888>(table); break;
    case SURFACE_FORMAT_ABGR8888: install<SURFACE_FORMAT_ABGR8888>(table); break;
    default: break;
    }
}

} // namespace ruk::vm::span
