// SDL_image, loaded by its soname when the first picture is read or written: start-up does
// not load it and the codec libraries it brings.
#pragma once

#include <SDL2/SDL.h>

namespace ruk::vm {

// The SDL_image functions pondle uses.
struct image_functions {
    int (*init)(int flags);
    void (*quit)();
    SDL_Surface* (*load_rw)(SDL_RWops* source, int free_source);
    SDL_Texture* (*load_texture)(SDL_Renderer* renderer, const char* file);
    SDL_Texture* (*load_texture_rw)(SDL_Renderer* renderer, SDL_RWops* source, int free_source);
    int (*save_png)(SDL_Surface* surface, const char* file);
};

constexpr const char IMAGE_LIBRARY_NAME[] = "libSDL2_image-2.0.so.0";

// Loads SDL_image once (it then stays loaded) and starts its JPEG and PNG support. Null,
// with an E line naming the cause, when the library, one of its functions or one of the
// two formats is missing; a later call tries again.
const image_functions* image_library();

// Ends SDL_image's format support, when image_library started it.
void image_library_release();

} // namespace ruk::vm
