// Loading SDL_image on first need, and decoding within the pixel limit (image_library.h).
#include "devices/image/image_library.h"

#include "devices/image/image_header.h"
#include "platform/libc.h"
#include "platform/linux/shared_library.h"
#include "platform/log.h"

#include <SDL2/SDL_image.h>

#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

namespace ruk::vm {

namespace {

// Both flags must come back from IMG_Init before the library counts as started. BMP loading needs
// no flag.
constexpr int image_formats = IMG_INIT_JPG | IMG_INIT_PNG;
// A binary megapixel, 1,048,576 pixels, not a million.
constexpr uint64_t MEGAPIXEL = uint64_t{1} << 20;
constexpr unsigned long long PIXEL_LIMIT_MAX_MEGAPIXELS = 4096;

std::mutex g_image_lock;
void* g_image_handle = nullptr; // under g_image_lock; kept for the program's life once loaded
// Filled only once every function has been bound and not changed afterwards, so the pointer
// image_library returns stays valid after the lock is released.
image_functions g_image{};
bool g_image_started = false; // under g_image_lock

// Stops at the first function that fails to bind and may leave the table half filled, which is why
// image_library passes a local one.
bool bind_all(void* handle, image_functions& functions)
{
    auto bind = [handle](auto& function, const char* name) {
        return platform::shared_library_bind(handle, IMAGE_LIBRARY_NAME, function, name);
    };
    return bind(functions.init, "IMG_Init") && bind(functions.quit, "IMG_Quit") &&
           bind(functions.load_png, "IMG_LoadPNG_RW") && bind(functions.load_jpg, "IMG_LoadJPG_RW") &&
           bind(functions.load_bmp, "IMG_LoadBMP_RW") &&
           bind(functions.save_png, "IMG_SavePNG");
}

} // namespace

// Works in two stages under the lock: loading and binding happen once, while starting is repeated
// after image_library_release. A failure in either stage returns null and leaves that stage to be
// tried again by the next call.
const image_functions* image_library()
{
    std::lock_guard lock(g_image_lock);
    if (g_image_handle == nullptr) {
        void* handle = platform::shared_library_open(IMAGE_LIBRARY_NAME);
        if (handle == nullptr) {
            return nullptr;
        }
        image_functions functions{};
        if (!bind_all(handle, functions)) {
            dlclose(handle);
            return nullptr;
        }
        g_image = functions;
        g_image_handle = handle;
    }
    if (!g_image_started) {
        if (g_image.init(image_formats) != image_formats) {
            LOG_E("failed to initialize SDL_image (%s)\n", SDL_GetError());
            return nullptr;
        }
        g_image_started = true;
    }
    return &g_image;
}

// Ends only the started stage. The handle and function table stay, so a later image_library call
// just runs IMG_Init again; a second release does nothing.
void image_library_release()
{
    std::lock_guard lock(g_image_lock);
    if (g_image_started) {
        g_image.quit();
        g_image_started = false;
    }
}

uint64_t image_pixel_limit()
{
    unsigned long long megapixels = IMAGE_PIXEL_LIMIT_DEFAULT_MEGAPIXELS;
    const char* text = SDL_getenv(IMAGE_PIXEL_LIMIT_VARIABLE);
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        const unsigned long long value = libc::strtoull(text, &end, 10);
        // The first-digit test is needed because strtoull accepts leading spaces and signs, and
        // would turn "-1" into a huge value. The end test refuses "64MB", and an overflowing
        // number is refused by the upper bound.
        if (text[0] >= '0' && text[0] <= '9' && *end == '\0' && value > 0 && value <= PIXEL_LIMIT_MAX_MEGAPIXELS) {
            megapixels = value;
        } else {
            LOG_W("invalid %s \"%s\"\n", IMAGE_PIXEL_LIMIT_VARIABLE, text);
        }
    }
    // A setting of 64 gives 67,108,864 pixels; the largest, 4096, gives 2^32, which needs the
    // 64-bit result.
    return megapixels * MEGAPIXEL;
}

// Checks the header and the limit before touching the library, so a refused image never causes
// SDL_image to load. image_read_header seeks back to where it began, so the loader sees the whole
// file.
SDL_Surface* image_decode(SDL_RWops* source, uint64_t pixel_limit)
{
    image_header header{};
    if (image_read_header(source, &header) != 0) {
        SDL_SetError("not a PNG, JPEG or BMP image, or its header is damaged");
        return nullptr;
    }
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    const uint64_t pixels = uint64_t{header.width} * header.height;
    if (pixels > pixel_limit) {
        SDL_SetError("an image of %u x %u pixels is over the limit of %llu pixels (%s)", header.width, header.height,
                     static_cast<unsigned long long>(pixel_limit), IMAGE_PIXEL_LIMIT_VARIABLE);
        return nullptr;
    }
    const image_functions* images = image_library();
    if (images == nullptr) {
        SDL_SetError("%s is not available", IMAGE_LIBRARY_NAME);
        return nullptr;
    }
    // The format found from the file's leading bytes picks the loader, so no file name or
    // extension is needed.
    switch (header.format) {
    case image_format::png:
        return images->load_png(source);
    case image_format::jpeg:
        return images->load_jpg(source);
    case image_format::bmp:
        return images->load_bmp(source);
    }
    return nullptr;
}

SDL_Texture* image_decode_texture(SDL_Renderer* renderer, SDL_RWops* source, uint64_t pixel_limit)
{
    SDL_Surface* image = image_decode(source, pixel_limit);
    if (image == nullptr) {
        return nullptr;
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, image);
    // The texture has its own copy of the pixels, so the surface is freed whether or not creating
    // the texture succeeded.
    SDL_FreeSurface(image);
    return texture;
}

} // namespace ruk::vm
