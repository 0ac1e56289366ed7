// Stand-ins for the display, the input state and the sound mixer.
#include "stubs/stub.h"
#include "vm/display.h"
#include "vm/input.h"
#include "vm/sound.h"

namespace ruk::vm {

// These functions drive no device: those that would have to do real work log their name, and the
// ones with an int result return -1. Shutdown, busy, menu-closing and volume calls do nothing and
// stay silent, so callers can make them freely.
int display_init()
{
    STUB_MISSING("display_init");
    return -1;
}

void display_shutdown() {}

int display_present()
{
    STUB_MISSING("display_present");
    return -1;
}

void display_open_menu(const char* message)
{
    STUB_MISSING("display_open_menu");
}

void display_close_menu() {}

// Agrees with display_open_menu, which opens nothing. It logs nothing when asked.
bool display_menu_is_open()
{
    return false;
}

// All four outputs are set, so a caller gets an empty rectangle and not uninitialised values.
void display_get_softkey_rect(int index, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    STUB_MISSING("display_get_softkey_rect");
    *x = 0;
    *y = 0;
    *width = 0;
    *height = 0;
}

bool display_softkey_shown(int index)
{
    STUB_MISSING("display_softkey_shown");
    return false;
}

void display_set_softkey_image(int index, int image)
{
    STUB_MISSING("display_set_softkey_image");
}

void display_flash_softkey(int index, int alpha)
{
    STUB_MISSING("display_flash_softkey");
}

void display_busy_begin() {}
void display_busy_end() {}

// The function is not called, so its side effects do not happen; -1 is returned in place of its
// result.
intptr_t display_call_on_main_thread(intptr_t (*function)(SDL_Renderer*, intptr_t), intptr_t argument)
{
    STUB_MISSING("display_call_on_main_thread");
    return -1;
}

int input_init()
{
    STUB_MISSING("input_init");
    return -1;
}

int input_post_key(uint32_t key_code, bool down)
{
    STUB_MISSING("input_post_key");
    return -1;
}

int input_post_mouse_button(uint32_t button, bool down)
{
    STUB_MISSING("input_post_mouse_button");
    return -1;
}

int input_post_mouse_motion(int32_t x, int32_t y)
{
    STUB_MISSING("input_post_mouse_motion");
    return -1;
}

int sound_init()
{
    STUB_MISSING("sound_init");
    return -1;
}

void sound_shutdown() {}
void sound_set_master_volume(int channel, float volume) {}

} // namespace ruk::vm
