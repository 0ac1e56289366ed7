// Building blocks of the span operations: row addressing and the per-format pixel
// conversions. Every span slot of every format (the basic ones here, the scaled and
// blended ones of the drawing module) reads and writes pixels through pixel<Format>, so
// all fifteen slots of a format agree on how a colour is stored.
#pragma once

#include "devices/surface/surface.h"

#include <cstdint>

namespace ruk::vm::span {

constexpr uint32_t red_of(surface_color c) { return c & 0xFF; }
constexpr uint32_t green_of(surface_color c) { return (c >> 8) & 0xFF; }
constexpr uint32_t blue_of(surface_color c) { return (c >> 16) & 0xFF; }
constexpr uint32_t alpha_of(surface_color c) { return c >> 24; }
constexpr surface_color make_color(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Channel expansion on reading: the low bits of the value repeat below it (5-bit 16 -> 128,
// 6-bit 33 -> 133), 4 bits are multiplied by 0x11.
constexpr uint32_t expand5(uint32_t c) { return (c << 3) | (c & 7); }
constexpr uint32_t expand6(uint32_t c) { return (c << 2) | (c & 3); }
constexpr uint32_t expand4(uint32_t c) { return c * 0x11; }

// First byte of logical row y (bottom-up surfaces store row y at height - 1 - y).
inline uint8_t* row_address(const surface_context* surface, int32_t y)
{
    int32_t row = surface->bottom_up ? surface->height - 1 - y : y;
    return surface->pixels + static_cast<intptr_t>(row) * surface->pitch;
}

// The colour key test: a colour is written unless all four bytes equal the key's (alpha
// included).
inline bool differs_from_key(surface_color color, const surface_color* key) { return color != *key; }

inline uint32_t load16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
inline void store16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t nearest_index(const surface_context* surface, surface_color color)
{
    return static_cast<uint32_t>(surface_nearest_palette_index(surface->palette, 1 << surface->bpp, &color));
}

// pixel<Format>::read(surface, row, x) -> colour of pixel x of that row;
// pixel<Format>::write(surface, row, x, colour) stores it (indexed formats: the nearest of
// all 2^bpp palette entries; sub-byte pixels leave their neighbours alone).
template <int32_t Format> struct pixel;

template <> struct pixel<SURFACE_FORMAT_INDEX1> {
    static surface_color read(const surface_context* s, const uint8_t* row, int32_t x)
    {
        return s->palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
    }
    static void write(const surface_context* s, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        uint8_t* byte = &row[x >> 3];
        *byte = nearest_index(s, c) ? (*byte | mask) : (*byte & ~mask);
    }
};

template <> struct pixel<SURFACE_FORMAT_INDEX4> {
    static surface_color read(const surface_context* s, const uint8_t* row, int32_t x)
    {
        uint8_t byte = row[x >> 1];
        return s->palette[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
    }
    static void write(const surface_context* s, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* byte = &row[x >> 1];
        uint32_t index = nearest_index(s, c);
        *byte = (x & 1) ? static_cast<uint8_t>((*byte & 0xF0) | index)
                        : static_cast<uint8_t>((*byte & 0x0F) | (index << 4));
    }
};

template <> struct pixel<SURFACE_FORMAT_INDEX8> {
    static surface_color read(const surface_context* s, const uint8_t* row, int32_t x) { return s->palette[row[x]]; }
    static void write(const surface_context* s, uint8_t* row, int32_t x, surface_color c)
    {
        row[x] = static_cast<uint8_t>(nearest_index(s, c));
    }
};

template <> struct pixel<SURFACE_FORMAT_RGB555> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        uint32_t p = load16(row + 2 * x);
        return make_color(expand5((p >> 10) & 31), expand5((p >> 5) & 31), expand5(p & 31), 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        store16(row + 2 * x, ((red_of(c) >> 3) << 10) | ((green_of(c) >> 3) << 5) | (blue_of(c) >> 3));
    }
};

template <> struct pixel<SURFACE_FORMAT_RGB565> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        uint32_t p = load16(row + 2 * x);
        return make_color(expand5((p >> 11) & 31), expand6((p >> 5) & 63), expand5(p & 31), 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        store16(row + 2 * x, ((red_of(c) >> 3) << 11) | ((green_of(c) >> 2) << 5) | (blue_of(c) >> 3));
    }
};

template <> struct pixel<SURFACE_FORMAT_ARGB1555> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        uint32_t p = load16(row + 2 * x);
        return make_color(expand5((p >> 10) & 31), expand5((p >> 5) & 31), expand5(p & 31),
                          (p & 0x8000) ? 0xFF : 0);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        store16(row + 2 * x, (alpha_of(c) ? 0x8000u : 0u) | ((red_of(c) >> 3) << 10) | ((green_of(c) >> 3) << 5) |
                                 (blue_of(c) >> 3));
    }
};

template <> struct pixel<SURFACE_FORMAT_ARGB4444> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        uint32_t p = load16(row + 2 * x);
        return make_color(expand4((p >> 8) & 15), expand4((p >> 4) & 15), expand4(p & 15), expand4(p >> 12));
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        store16(row + 2 * x, ((alpha_of(c) >> 4) << 12) | ((red_of(c) >> 4) << 8) | ((green_of(c) >> 4) << 4) |
                                 (blue_of(c) >> 4));
    }
};

template <> struct pixel<SURFACE_FORMAT_BGR24> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 3 * x;
        return make_color(p[2], p[1], p[0], 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 3 * x;
        p[0] = static_cast<uint8_t>(blue_of(c));
        p[1] = static_cast<uint8_t>(green_of(c));
        p[2] = static_cast<uint8_t>(red_of(c));
    }
};

template <> struct pixel<SURFACE_FORMAT_RGB24> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 3 * x;
        return make_color(p[0], p[1], p[2], 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 3 * x;
        p[0] = static_cast<uint8_t>(red_of(c));
        p[1] = static_cast<uint8_t>(green_of(c));
        p[2] = static_cast<uint8_t>(blue_of(c));
    }
};

template <> struct pixel<SURFACE_FORMAT_XRGB8888> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 4 * x;
        return make_color(p[2], p[1], p[0], 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 4 * x;
        p[0] = static_cast<uint8_t>(blue_of(c));
        p[1] = static_cast<uint8_t>(green_of(c));
        p[2] = static_cast<uint8_t>(red_of(c));
        p[3] = 0xFF;
    }
};

template <> struct pixel<SURFACE_FORMAT_ARGB8888> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 4 * x;
        return make_color(p[2], p[1], p[0], p[3]);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 4 * x;
        p[0] = static_cast<uint8_t>(blue_of(c));
        p[1] = static_cast<uint8_t>(green_of(c));
        p[2] = static_cast<uint8_t>(red_of(c));
        p[3] = static_cast<uint8_t>(alpha_of(c));
    }
};

template <> struct pixel<SURFACE_FORMAT_RGBX8888> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 4 * x;
        return make_color(p[3], p[2], p[1], 0xFF);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 4 * x;
        p[0] = 0xFF;
        p[1] = static_cast<uint8_t>(blue_of(c));
        p[2] = static_cast<uint8_t>(green_of(c));
        p[3] = static_cast<uint8_t>(red_of(c));
    }
};

template <> struct pixel<SURFACE_FORMAT_ABGR8888> {
    static surface_color read(const surface_context*, const uint8_t* row, int32_t x)
    {
        const uint8_t* p = row + 4 * x;
        return make_color(p[0], p[1], p[2], p[3]);
    }
    static void write(const surface_context*, uint8_t* row, int32_t x, surface_color c)
    {
        uint8_t* p = row + 4 * x;
        p[0] = static_cast<uint8_t>(red_of(c));
        p[1] = static_cast<uint8_t>(green_of(c));
        p[2] = static_cast<uint8_t>(blue_of(c));
        p[3] = static_cast<uint8_t>(alpha_of(c));
    }
};

// Fills slots 1 to 7 (read, write, raster operation, colour key and their clipped forms)
// of a format's table.
void install_basic_spans(int32_t format, surface_span_table* table);

// Slots 8 to 15 (scaled and blended) belong to the drawing module. It declares, in
// "devices/draw/scaled_span.h",
//     void install_scaled_spans(int32_t format, surface_span_table* table);
// (namespace ruk::vm::span) and fills those eight entries of the table for the format;
// surface_get_span_table calls it once per format when that header exists. Until then the
// eight slots are null.

} // namespace ruk::vm::span
