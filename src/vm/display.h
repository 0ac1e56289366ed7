// The display: presentation, overlay menu, soft keys and the busy notice.
#pragma once

#include <cstdint>

struct SDL_Renderer;

namespace ruk::vm {

int display_init();
void display_shutdown();
int display_present();
void display_open_menu(const char* message);
void display_close_menu();
bool display_menu_is_open();
// Soft keys (index 0 to 7): window rectangle of the current image, whether the key is
// drawn (-1: any key), which of its two images is drawn, and a flash that fades out
// (-1: all keys).
void display_get_softkey_rect(int index, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
bool display_softkey_shown(int index);
void display_set_softkey_image(int index, int image);
void display_flash_softkey(int index, int alpha);
void display_busy_begin();
void display_busy_end();
intptr_t display_call_on_main_thread(intptr_t (*function)(SDL_Renderer*, intptr_t), intptr_t argument);

} // namespace ruk::vm
