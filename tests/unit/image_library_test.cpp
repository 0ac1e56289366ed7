// SDL_image is loaded with the first picture read, not at start-up (this program does not
// link it).
#include "devices/image/image.h"
#include "devices/image/image_library.h"
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dlfcn.h>

using namespace ruk::vm;

namespace {

struct bytes_stream {
    std::vector<uint8_t> data;
    int64_t position = 0;
};

int32_t read_bytes(void* user_data, void* buffer, int32_t count)
{
    auto* s = static_cast<bytes_stream*>(user_data);
    int64_t left = static_cast<int64_t>(s->data.size()) - s->position;
    auto n = static_cast<int32_t>(std::clamp<int64_t>(left, 0, count));
    std::memcpy(buffer, s->data.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return n;
}

int64_t seek_bytes(void* user_data, int64_t offset, int32_t whence)
{
    auto* s = static_cast<bytes_stream*>(user_data);
    int64_t base = whence == 0 ? 0 : (whence == 1 ? s->position : static_cast<int64_t>(s->data.size()));
    if (base + offset < 0) {
        return -1;
    }
    s->position = base + offset;
    return s->position;
}

int64_t size_of_bytes(void* user_data)
{
    return static_cast<int64_t>(static_cast<bytes_stream*>(user_data)->data.size());
}

} // namespace

TEST(ImageLibrary, LoadedByTheFirstPictureOnly)
{
    config_reset();
    ASSERT_EQ(memory_init(), 0);
    EXPECT_EQ(dlopen(IMAGE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A 3 x 2 BMP that SDL itself writes, read back through SDL_image.
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 0, SDL_PIXELFORMAT_BGR24);
    ASSERT_NE(picture, nullptr);
    bytes_stream source;
    source.data.resize(4096);
    SDL_RWops* out = SDL_RWFromMem(source.data.data(), static_cast<int>(source.data.size()));
    ASSERT_EQ(SDL_SaveBMP_RW(picture, out, 0), 0);
    source.data.resize(static_cast<size_t>(SDL_RWtell(out)));
    SDL_RWclose(out);
    SDL_FreeSurface(picture);

    image_stream stream{&source, read_bytes, seek_bytes, size_of_bytes};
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
