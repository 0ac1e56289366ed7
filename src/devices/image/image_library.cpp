// Loading SDL_image on first need (image_library.h).
#include "devices/image/image_library.h"

#include "platform/linux/shared_library.h"
#include "vm/log.h"

#include <SDL2/SDL_image.h>

#include <mutex>

#include <dlfcn.h>

namespace ruk::vm {

namespace {

constexpr int image_formats = IMG_INIT_JPG | IMG_INIT_PNG;

std::mutex g_image_lock;
void* g_image_handle = nullptr; // under g_image_lock; kept for the program's life once loaded
image_functions g_image{};
bool g_image_started = false; // under g_image_lock

bool bind_all(void* handle, image_functions& functions)
{
    auto bind = [handle](auto& function, const char* name) {
        return platform::shared_library_bind(handle, IMAGE_LIBRARY_NAME, function, name);
    };
    return bind(functions.init, "IMG_Init") && bind(functions.quit, "IMG_Quit") &&
           bind(functions.load_rw, "IMG_Load_RW") && bind(functions.load_texture, "IMG_LoadTexture") &&
           bind(functions.load_texture_rw, "IMG_LoadTexture_RW") && bind(functions.save_png, "IMG_SavePNG");
}

} // namespace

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

void image_library_release()
{
    std::lock_guard lock(g_image_lock);
    if (g_image_started) {
        g_image.quit();
        g_image_started = false;
    }
}

} // namespace ruk::vm
