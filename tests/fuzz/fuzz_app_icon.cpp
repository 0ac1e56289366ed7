// The launcher's icon: the input is an app's "appicon.png", decoded into a texture of a
// software renderer as the launcher's grid loads it, within the icon's file and pixel
// limits.
#include "fuzz_support.h"

#include "launcher/launcher_state.h"

#include <SDL.h>

namespace {

SDL_Renderer* renderer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("app_icon", [](const std::string&) {});
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer = target != nullptr ? SDL_CreateSoftwareRenderer(target) : nullptr;
    if (renderer == nullptr) {
        std::fprintf(stderr, "fuzz set-up failed\n");
        std::_Exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (SDL_Texture* icon = ruk::launcher::app_icon_from_bytes(renderer, data, size)) {
        SDL_DestroyTexture(icon);
    }
    return 0;
}
