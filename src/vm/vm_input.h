// Host input in the main loop: keys, mouse, touch and the on-screen soft keys turned into
// guest input and into the gestures that open the overlay menu.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace ruk::vm {

// Input state of the main loop (display size for touch positions, the followed touch
// device, fingers, long press). Lives for the loop's life on the main thread.
struct vm_input_loop_state {
    int display_width;
    int display_height;
    SDL_TouchID touch_device; // 0: none followed
    int finger_count;         // fingers down on that device at the last finger-down
    uint32_t long_press_start;
    bool long_press_armed;
};

// Number of soft keys an app can define; they send the key codes 240 to 247.
constexpr int VM_SOFTKEY_COUNT = 8;
constexpr uint32_t VM_SOFTKEY_CODE_BASE = 240;

// Internal key code of an SDL key (0 for keys without one).
uint32_t vm_key_code(const SDL_Keysym* key);

// Offers a touch or left click at a window position to the soft keys; true when a soft
// key took it.
bool vm_softkey_event(int32_t x, int32_t y, bool pressed);
// SDL timer callback of a held keyboard soft key: sends the held code down again.
uint32_t vm_softkey_repeat_callback(uint32_t interval, void* data);

// When the loop starts: reads the panel preference and clears the held soft key.
void vm_softkey_setup();
// At the start of every loop turn: opens the overlay menu after a long press.
void vm_long_press_check(vm_input_loop_state* state);
// An event that the open overlay menu took: it is consumed, but the releases that close
// the menu (Pause, GUI+F12, middle button) are handled here.
void vm_input_menu_event(vm_input_loop_state* state, const SDL_Event* event);
// A key, mouse or finger event that the menu did not consume.
void vm_input_dispatch(vm_input_loop_state* state, const SDL_Event* event);

// The host services that input goes through. The real ones are used unless a test
// installs its own.
struct vm_input_host {
    int (*post_key)(uint32_t key_code, bool down);
    int (*post_mouse_button)(uint32_t button, bool down);
    int (*post_mouse_motion)(int32_t x, int32_t y);
    bool (*menu_is_open)();
    void (*open_menu)(const char* message);
    void (*close_menu)();
    void (*get_softkey_rect)(int index, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
    bool (*softkey_shown)(int index);
    void (*set_softkey_image)(int index, int image);
    void (*flash_softkey)(int index, int alpha);
    uint32_t (*mouse_buttons)();              // SDL button mask of the mouse
    int (*touch_fingers)(SDL_TouchID device); // fingers down on a touch device
    uint32_t (*ticks)();
};
// Installs host services for tests (copied); NULL restores the real ones.
void vm_input_set_host_for_test(const vm_input_host* host);

} // namespace ruk::vm
