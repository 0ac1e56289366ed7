// SDL_image is loaded with the first picture read, not at start-up (this program does not
// link it).
#include "devices/image/image.h"
#include "devices/image/image_library.h"
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include "image_stream_support.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace ruk::vm;

TEST(ImageLibrary, LoadedByTheFirstPictureOnly)
{
    config_reset();
    ASSERT_EQ(memory_init(), 0);
    EXPECT_EQ(dlopen(IMAGE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A 3 x 2 BMP that SDL itself writes, read back through SDL_image.
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 0, SDL_PIXELFORMAT_BGR24);
    ASSERT_NE(picture, nullptr);
    memory_stream source;
    source.data.resize(4096);
    SDL_RWops* out = SDL_RWFromMem(source.data.data(), static_cast<int>(source.data.size()));
    ASSERT_EQ(SDL_SaveBMP_RW(picture, out, 0), 0);
    source.data.resize(static_cast<size_t>(SDL_RWtell(out)));
    SDL_RWclose(out);
    SDL_FreeSurface(picture);

    image_stream stream = make_stream(&source);
    surface_context* surface = surface_load_image(&stream);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->width, 3);
    EXPECT_EQ(surface->height, 2);
    surface_destroy(surface);
    void* loaded = dlopen(IMAGE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) {
        dlclose(loaded);
    }
    image_library_release();
    memory_shutdown();
}
