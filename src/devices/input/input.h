// The input state: the one way host keyboard, mouse and touch input reaches the guest.
// The main loop posts key codes, button indexes and window points here; the module maps
// points to the desktop, keeps the last pointer position and button states for readers
// that poll them (user32, DirectInput), and fans every change out to the input sinks of
// all processes. The input lock is held only to copy into or out of the record, never
// while a sink runs, so a sink may read the state.
#pragma once

#include <cstdint>

namespace ruk::vm {

constexpr uint32_t INPUT_BUTTON_COUNT = 5; // left, right, middle, first and second extra
constexpr uint32_t INPUT_KEY_CODE_COUNT = 256;

struct input_state {
    int32_t x; // last accepted pointer position, desktop coordinates
    int32_t y;
    uint8_t buttons[INPUT_BUTTON_COUNT]; // 1 down, 0 up
};

// Clears the record; 0.
int input_init();
// A key code 0..255 to every key sink: the fan-out's result (0, or -1 at the first failing
// sink); a code out of range is logged and dropped with 0.
int input_post_key(uint32_t key_code, bool down);
// A window point: mapped to the desktop, stored and fanned out; a point outside the shown
// desktop is dropped with 0.
int input_post_mouse_motion(int32_t x, int32_t y);
// A button index 0..4: stored and fanned out; another index is logged and refused with -1.
int input_post_mouse_button(uint32_t button, bool down);
// The stored state of a button (0 with a logged line for an index out of range).
uint8_t input_get_mouse_button(uint32_t button);
void input_get_mouse_position(int32_t* x, int32_t* y);

} // namespace ruk::vm
