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
void display_busy_begin();
void display_busy_end();
intptr_t display_call_on_main_thread(intptr_t (*function)(SDL_Renderer*, intptr_t), intptr_t argument);

} // namespace ruk::vm
