// The input state shared by the main loop and the guest's input sinks.
#pragma once

#include <cstdint>

namespace ruk::vm {

int input_init();
int input_post_key(uint32_t key_code, bool down);
int input_post_mouse_button(uint32_t button, bool down);
int input_post_mouse_motion(int32_t x, int32_t y);

} // namespace ruk::vm
