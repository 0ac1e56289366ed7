// The internal key codes of SDL keys: the code space of the input state.
#include "vm/vm_input.h"

namespace ruk::vm {

uint32_t vm_key_code(const SDL_Keysym* key)
{
    SDL_Keycode sym = key->sym;
    if (sym >= SDLK_a && sym <= SDLK_z) {
        return static_cast<uint32_t>(sym - SDLK_a) + 65;
    }
    if (sym >= SDLK_0 && sym <= SDLK_9) {
        return static_cast<uint32_t>(sym - SDLK_0) + 48;
    }
    // SDL numbers F1 to F12 consecutively.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        return static_cast<uint32_t>(sym - SDLK_F1) + 224;
    }
    switch (sym) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_UP: return 160;
    case SDLK_DOWN: return 161;
    case SDLK_LEFT: return 162;
    case SDLK_RIGHT: return 163;
    case SDLK_LSHIFT: return 128;
    case SDLK_RSHIFT: return 129;
    case SDLK_LCTRL: return 130;
    case SDLK_RCTRL: return 131;
    case SDLK_LALT: return 132;
    case SDLK_RALT: return 133;
    default: return 0;
    }
}

} // namespace ruk::vm
