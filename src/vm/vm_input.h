// Host input in the main loop: keys, mouse, touch and soft keys turned into guest input.
#pragma once

#include <SDL.h>

namespace ruk::vm {

// Input state of the main loop (display size for touch positions, touch device, fingers,
// long press).
struct vm_input_loop_state {
    int display_width;
    int display_height;
    SDL_TouchID touch_device;
    int finger_count;
    uint32_t long_press_start;
    bool long_press_armed;
};

void vm_softkey_setup();
void vm_long_press_check(vm_input_loop_state* state);
// True when an event the overlay menu's handler took must still reach the dispatch
// (the releases that close the menu).
bool vm_input_passes_menu(const SDL_Event* event);
void vm_input_dispatch(vm_input_loop_state* state, const SDL_Event* event);

} // namespace ruk::vm
