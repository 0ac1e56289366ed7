// The font manager: five shared FreeType faces named by the app's "_fonts/alias.txt",
// text measuring and drawing into surfaces, and single glyphs for GetGlyphOutline.
#pragma once

#include "devices/surface/surface.h"

#include <cstdint>

namespace ruk::vm {

struct font_face;

// A gdi32 font: 24 bytes of host memory (it holds a host pointer to its face).
struct font_context {
    font_face* face;
    int32_t width;
    int32_t height;              // absolute value
    uint8_t text_color[4];       // R, G, B, A
    uint8_t background_color[4]; // R, G, B, A (A 0: transparent)
};

// A rendered glyph (FreeType's FT_Glyph, a bitmap glyph after font_load_glyph).
using font_glyph = void*;

int font_init();
font_context* font_create(const char16_t* face_name, int32_t width, int32_t height);
void font_destroy(font_context* font);
void font_set_color(font_context* font, uint8_t r, uint8_t g, uint8_t b);
void font_set_background(font_context* font, uint8_t transparent, uint8_t r, uint8_t g, uint8_t b);
const char16_t* font_get_face_name(int32_t index);
int font_get_text_extent(font_context* font, const char16_t* text, int32_t length, int32_t* width, int32_t* height,
                         uint8_t wrap);
int font_draw_text(font_context* font, const char16_t* text, int32_t length, surface_context* destination, int32_t x,
                   int32_t y, int32_t width, int32_t height, const surface_origin* origin, surface_clip_fn clip,
                   void* clip_context);
int32_t font_get_height(font_context* font);
int32_t font_get_descent(font_context* font);
int32_t font_get_max_width(font_context* font);
font_glyph font_load_glyph(font_context* font, uint32_t character, int32_t pixel_width, int32_t pixel_height,
                           uint8_t mono);
void font_free_glyph(font_glyph glyph);
int32_t font_glyph_advance_x(font_glyph glyph);
int32_t font_glyph_advance_y(font_glyph glyph);
int32_t font_glyph_left(font_glyph glyph);
int32_t font_glyph_top(font_glyph glyph);
int32_t font_glyph_rows(font_glyph glyph);
int32_t font_glyph_width(font_glyph glyph);
int32_t font_glyph_pitch(font_glyph glyph);
const uint8_t* font_glyph_buffer(font_glyph glyph);

} // namespace ruk::vm
