// Software surfaces: the record every picture lives in (GDI bitmaps and DIB sections,
// DirectDraw surfaces, font scratch surfaces, decoded images, the display), its thirteen
// pixel formats, the palette, creation, locking and the texture-backed variant.
//
// Colours cross this interface as surface_color values whatever the format. Each surface
// carries fifteen span operations resolved from its format when it is set up, so the
// rectangle operations never dispatch on the format per pixel.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

namespace ruk::vm {

// 0xAABBGGRR: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31; in memory the bytes
// R, G, B, A. Palette entries hold the same four bytes.
using surface_color = uint32_t;

// Pixel formats (surface_format codes).
enum surface_format : int32_t {
    SURFACE_FORMAT_DESKTOP = 0, // at creation only: replaced by the desktop format
    SURFACE_FORMAT_INDEX1 = 1,  // 1 bpp, 2 palette entries, most significant bit first
    SURFACE_FORMAT_INDEX4 = 2,  // 4 bpp, 16 palette entries, high nibble first
    SURFACE_FORMAT_INDEX8 = 3,  // 8 bpp, 256 palette entries
    SURFACE_FORMAT_RGB555 = 4,
    SURFACE_FORMAT_RGB565 = 5,
    SURFACE_FORMAT_ARGB1555 = 6,
    SURFACE_FORMAT_ARGB4444 = 7,
    SURFACE_FORMAT_BGR24 = 8,    // bytes B, G, R
    SURFACE_FORMAT_RGB24 = 9,    // bytes R, G, B
    SURFACE_FORMAT_XRGB8888 = 10, // bytes B, G, R, X
    SURFACE_FORMAT_ARGB8888 = 11, // bytes B, G, R, A
    SURFACE_FORMAT_RGBX8888 = 12, // bytes X, B, G, R
    SURFACE_FORMAT_ABGR8888 = 13, // bytes R, G, B, A
};
constexpr int32_t SURFACE_FORMAT_FIRST = 1;
constexpr int32_t SURFACE_FORMAT_LAST = 13;
constexpr int32_t SURFACE_FORMAT_COUNT = 13;

// Drawing origin: added to the coordinates an operation is given (gdi32 passes a device
// context's origin). Operations take it by pointer, or null.
struct surface_origin {
    int32_t x;
    int32_t y;
};

// Per-pixel veto: non-zero (low 8 bits) when pixel (x, y) may be drawn. x and y already
// include the origin; origin is the caller's pointer handed through.
using surface_clip_fn = uint8_t (*)(void* clip_context, int32_t x, int32_t y, const surface_origin* origin);

struct surface_context;

// The fifteen span operations. Every one starts with (surface, x, y, count, colours):
// count pixels of logical row y from column x, colours[i] belonging to pixel x + i.
// The caller guarantees 0 <= y < height, 0 <= x, x + count <= width, pixels addressable,
// and for the rop and blend slots that dst_span_buffer[x .. x + count - 1] holds the
// current destination colours. A count of 0 or less does nothing. code is a ROP3 code
// 0..255; key points to one colour value; step is source pixels per destination pixel.
using surface_read_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                      surface_color* colors);
using surface_write_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                       const surface_color* colors);
using surface_rop_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                     const surface_color* colors, int32_t code);
using surface_keyed_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                       const surface_color* colors, const surface_color* key);
using surface_clipped_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                         const surface_color* colors, const surface_origin* origin,
                                         surface_clip_fn clip, void* clip_context);
using surface_clipped_rop_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                             const surface_color* colors, const surface_origin* origin,
                                             surface_clip_fn clip, void* clip_context, int32_t code);
using surface_clipped_keyed_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                               const surface_color* colors, const surface_origin* origin,
                                               surface_clip_fn clip, void* clip_context, const surface_color* key);
using surface_scale_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                       const surface_color* colors, double step);
using surface_scale_rop_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                           const surface_color* colors, double step, int32_t code);
using surface_scale_keyed_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                             const surface_color* colors, double step, const surface_color* key);
using surface_scale_clipped_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                               const surface_color* colors, double step,
                                               const surface_origin* origin, surface_clip_fn clip,
                                               void* clip_context);
using surface_scale_clipped_rop_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                                   const surface_color* colors, double step,
                                                   const surface_origin* origin, surface_clip_fn clip,
                                                   void* clip_context, int32_t code);
using surface_scale_clipped_keyed_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y,
                                                     int32_t count, const surface_color* colors, double step,
                                                     const surface_origin* origin, surface_clip_fn clip,
                                                     void* clip_context, const surface_color* key);
using surface_blend_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                       const surface_color* colors);
using surface_clipped_blend_span_fn = void (*)(surface_context* surface, int32_t x, int32_t y, int32_t count,
                                               const surface_color* colors, const surface_origin* origin,
                                               surface_clip_fn clip, void* clip_context);

// The fifteen slots of one format, in the order of the surface record.
struct surface_span_table {
    surface_read_span_fn read_span;
    surface_write_span_fn write_span;
    surface_rop_span_fn rop_span;
    surface_keyed_span_fn keyed_span;
    surface_clipped_span_fn clipped_span;
    surface_clipped_rop_span_fn clipped_rop_span;
    surface_clipped_keyed_span_fn clipped_keyed_span;
    surface_scale_span_fn scale_span;
    surface_scale_rop_span_fn scale_rop_span;
    surface_scale_keyed_span_fn scale_keyed_span;
    surface_scale_clipped_span_fn scale_clipped_span;
    surface_scale_clipped_rop_span_fn scale_clipped_rop_span;
    surface_scale_clipped_keyed_span_fn scale_clipped_keyed_span;
    surface_blend_span_fn blend_span;
    surface_clipped_blend_span_fn clipped_blend_span;
};

// One surface. The record itself is host memory (it holds host pointers, so it never lies
// where guest code could rewrite it); the pixel block, the span buffers and the palette come
// from the guest-memory heap "surface", so a plain surface's pixels have a guest address.
// A texture-backed surface's pixels are SDL's locked texture memory: NOT guest memory.
struct surface_context {
    int32_t format;    // surface_format 1..13
    int32_t width;     // pixels per row
    int32_t height;    // rows, positive once set up
    int32_t bpp;       // bits per pixel of the format
    int32_t alignment; // row alignment in bytes
    int32_t pitch;     // bytes from one row to the next
    uint8_t* pixels;   // row 0 in memory; null for a zero-size surface and while a
                       // texture-backed surface is unlocked
    uint8_t bottom_up;      // 1: logical row y is memory row height - 1 - y
    uint8_t texture_backed; // 1: pixels are the locked memory of a streaming texture
    uint8_t owns_pixels;    // 1: pixels is the surface's own block of the surface heap (not
                            // memory handed in by surface_set_pixels, not a texture's)
    surface_color* src_span_buffer; // width colours, indexed by x: scratch row as blit source
    surface_color* dst_span_buffer; // width colours, indexed by x: scratch row as destination
    surface_color* palette;         // 2^bpp entries for bpp <= 8, else null
    SDL_Texture* texture;           // streaming texture of a texture-backed surface
    uint8_t* locked_pixels;         // memory SDL_LockTexture returned

    surface_read_span_fn read_span;
    surface_write_span_fn write_span;
    surface_rop_span_fn rop_span;
    surface_keyed_span_fn keyed_span;
    surface_clipped_span_fn clipped_span;
    surface_clipped_rop_span_fn clipped_rop_span;
    surface_clipped_keyed_span_fn clipped_keyed_span;
    surface_scale_span_fn scale_span;
    surface_scale_rop_span_fn scale_rop_span;
    surface_scale_keyed_span_fn scale_keyed_span;
    surface_scale_clipped_span_fn scale_clipped_span;
    surface_scale_clipped_rop_span_fn scale_clipped_rop_span;
    surface_scale_clipped_keyed_span_fn scale_clipped_keyed_span;
    surface_blend_span_fn blend_span;
    surface_clipped_blend_span_fn clipped_blend_span;
};
static_assert(sizeof(surface_context) == 200);

// Accessors: the field as stored (pixels of a texture-backed surface are meaningful only
// between surface_lock and surface_unlock).
int32_t surface_get_width(const surface_context* surface);
int32_t surface_get_height(const surface_context* surface);
int32_t surface_get_pitch(const surface_context* surface);
int32_t surface_get_bpp(const surface_context* surface);
uint8_t* surface_get_pixels(const surface_context* surface);
uint8_t surface_is_bottom_up(const surface_context* surface);
SDL_Texture* surface_get_texture(const surface_context* surface);

// Palette entries (four bytes R, G, B, A) by 8-bit index: 0, or -1 on a surface without
// palette or with an index of 2^bpp or more.
int surface_get_palette_entry(const surface_context* surface, uint8_t index, surface_color* out);
int surface_set_palette_entry(surface_context* surface, uint8_t index, const surface_color* entry);
// Index of the entry nearest to the colour by R, G and B (ties to the lower index); 0 for a
// count below 1.
int32_t surface_nearest_palette_index(const surface_color* palette, int32_t count, const surface_color* color);

// Format codes: of the desktop (configured depth, else the window's), of a bpp and channel
// masks, of an SDL pixel format. -1 when there is none.
int32_t surface_desktop_format();
// Bits per pixel of a format code; 0 for an invalid one.
int32_t surface_format_bpp(int32_t format);
int32_t surface_format_from_masks(int32_t bpp, uint32_t alpha_mask, uint32_t red_mask, uint32_t green_mask,
                                  uint32_t blue_mask);
int32_t surface_format_from_sdl(uint32_t sdl_format);

// The span slots of a format 1..13 (null for any other code).
const surface_span_table* surface_get_span_table(int32_t format);

// Creation and destruction. Format 0 takes the desktop format (alignment must then be 0,
// and width and height -1 both mean the desktop size); alignment 0 means 4 for other
// formats. A negative height of a plain surface makes it bottom-up.
surface_context* surface_create(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                uint8_t texture_backed);
int surface_init(surface_context* surface, int32_t width, int32_t height, int32_t alignment, int32_t format,
                 uint8_t texture_backed);
void surface_destroy(surface_context* surface);

// Texture of a texture-backed surface; main thread only. The texture stays SDL-locked:
// its memory becomes the surface's pixels.
SDL_Texture* surface_create_texture(SDL_Renderer* renderer, surface_context* surface);
// surface_create_texture in the form display_call_on_main_thread runs (argument: the surface).
intptr_t surface_create_texture_callback(SDL_Renderer* renderer, intptr_t surface);
// A texture-backed surface whose texture comes later (surface_attach_texture): until then its
// pixels are a block of the surface heap, which guest threads draw under the display lock
// as they draw a texture's memory. Arguments as surface_create's.
surface_context* surface_create_deferred(int32_t width, int32_t height, int32_t format);
// Gives a surface of surface_create_deferred its texture and copies the pixels drawn so far
// into it; the heap block is freed. Main thread, with the display lock held, so that no guest
// thread draws meanwhile. 0, or -1 (the surface stays as it was).
int surface_attach_texture(surface_context* surface, SDL_Renderer* renderer);

// Every drawing operation brackets its pixel access with these; the unlock names the
// dirty rectangle ((0, 0, 0, 0) for a source surface).
int surface_lock(surface_context* surface);
int surface_unlock(surface_context* surface, int32_t x, int32_t y, int32_t width, int32_t height);

// Puts the surface's pixels into memory the caller owns (a file-mapping view, an app's
// buffer); the surface's own block is freed and never freed again. Pitch and format stay.
int surface_set_pixels(surface_context* surface, void* memory);

} // namespace ruk::vm
