// The raster engine's rectangle copies and shapes: blits (with a raster operation, a colour
// key and a clip callback), stretch blits, alpha blits, clearing, rectangle fill, lines,
// framed rectangles, ellipses and single pixels. Each operation locks the surfaces it
// touches for its whole run and reports what it changed when it unlocks.
#pragma once

#include "devices/surface/surface.h"

#include <SDL_rect.h>

#include <cstdint>

namespace ruk::vm {

// The plain copy; every other code goes through the raster-operation table.
constexpr int32_t SURFACE_ROP_SRCCOPY = 0xCC;

int surface_blit(surface_context* dst, int32_t x, int32_t y, surface_context* src, int32_t sx, int32_t sy, int32_t w,
                 int32_t h, const surface_origin* origin, surface_clip_fn clip, void* clip_context, int32_t code,
                 const surface_color* key);
int surface_stretch_blit(surface_context* dst, int32_t x, int32_t y, int32_t w, int32_t h, surface_context* src,
                         int32_t sx, int32_t sy, int32_t sw, int32_t sh, const surface_origin* origin,
                         surface_clip_fn clip, void* clip_context, int32_t code, const surface_color* key);
int surface_alpha_blit(surface_context* dst, int32_t x, int32_t y, surface_context* src, int32_t sx, int32_t sy,
                       int32_t w, int32_t h, const surface_origin* origin, surface_clip_fn clip, void* clip_context);
void surface_clear(surface_context* surface);

// Row workers of surface_blit; both surfaces are locked and both rectangles clipped and of
// one size.
int surface_copy_rows(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect);
int surface_copy_keyed(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                       const surface_color* key);
int surface_copy_rop(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                     int32_t code);
int surface_copy_clipped(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                         const surface_origin* origin, surface_clip_fn clip, void* clip_context);
int surface_copy_clipped_keyed(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                               const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                               const surface_color* key);
int surface_copy_clipped_rop(surface_context* dst, const SDL_Rect* drect, surface_context* src, const SDL_Rect* srect,
                             const surface_origin* origin, surface_clip_fn clip, void* clip_context, int32_t code);

int surface_fill_rect(surface_context* surface, int32_t x, int32_t y, int32_t w, int32_t h,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                      const surface_color* color);
int surface_draw_line(surface_context* surface, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                      const surface_color* color);
int surface_draw_rectangle(surface_context* surface, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                           const surface_color* pen, const surface_color* brush);
// The ellipse of radii width / 2 and height / 2 around (cx, cy); the extents in 64 bits, as a 32-bit rectangle's
// right minus its left needs 33.
int surface_draw_ellipse(surface_context* surface, int32_t cx, int32_t cy, int64_t width, int64_t height,
                         const surface_origin* origin, surface_clip_fn clip, void* clip_context,
                         const surface_color* pen, const surface_color* brush);
// Writes one pixel without locking; 0 also when the clip function refuses it.
int surface_put_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color);
int surface_set_pixel(surface_context* surface, int32_t x, int32_t y, const surface_origin* origin,
                      surface_clip_fn clip, void* clip_context, const surface_color* color);
int surface_get_pixel(surface_context* surface, int32_t x, int32_t y, surface_color* color);
// The colour of a little-endian ARGB4444 pixel; each nibble times 0x11.
surface_color surface_read_argb4444(const uint8_t* pixel);

} // namespace ruk::vm
