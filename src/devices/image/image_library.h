// SDL_image, loaded by its soname when the first picture is read or written: start-up does
// not load it and the codec libraries it brings. Every picture is decoded through
// image_decode or image_decode_texture, which read the size the file states before a
// decoder allocates anything for it.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace ruk::vm {

// The SDL_image functions pondle uses: one decoder per format whose header image_header.h
// reads (PNG, JPEG, BMP), so that the decoder that runs is the one whose header was checked.
struct image_functions {
    int (*init)(int flags);
    void (*quit)();
    SDL_Surface* (*load_png)(SDL_RWops* source);
    SDL_Surface* (*load_jpg)(SDL_RWops* source);
    SDL_Surface* (*load_bmp)(SDL_RWops* source);
    int (*save_png)(SDL_Surface* surface, const char* file);
};

constexpr const char IMAGE_LIBRARY_NAME[] = "libSDL2_image-2.0.so.0";

// The setting that bounds every decoded picture, in megapixels of 1,048,576 pixels.
constexpr const char IMAGE_PIXEL_LIMIT_VARIABLE[] = "PONDLE_IMAGE_LIMIT_MEGAPIXELS";
constexpr uint64_t IMAGE_PIXEL_LIMIT_DEFAULT_MEGAPIXELS = 16;

// Loads SDL_image once (it then stays loaded) and starts its JPEG and PNG support. Null,
// with an E line naming the cause, when the library, one of its functions or one of the
// two formats is missing; a later call tries again.
const image_functions* image_library();

// Ends SDL_image's format support, when image_library started it.
void image_library_release();

// The most pixels (width x height) a decoded picture may have, from the setting (default
// 16 megapixels; a value that is no whole number from 1 to 4,096 is logged and the default
// used).
uint64_t image_pixel_limit();

// Decodes the PNG, JPEG or BMP picture at the stream's position once its header states
// a size of at most `pixel_limit` pixels; the stream is left to the caller. Null, with the
// cause in SDL_GetError and nothing logged, for another format, a damaged header, a larger
// size, a missing SDL_image or a decoder failure.
SDL_Surface* image_decode(SDL_RWops* source, uint64_t pixel_limit);

// The same picture as a texture of the renderer.
SDL_Texture* image_decode_texture(SDL_Renderer* renderer, SDL_RWops* source, uint64_t pixel_limit);

} // namespace ruk::vm
