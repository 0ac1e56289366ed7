// Host input in the main loop: keys, mouse, touch gestures, the long press that opens the
// overlay menu, and the soft keys an app defines in its configuration.
#include "vm/vm_input.h"

#include "vm/config.h"
#include "vm/display.h"
#include "vm/input.h"
#include "platform/log.h"
#include "vm/vm.h"

#include <atomic>

namespace ruk::vm {

namespace {

constexpr uint32_t LONG_PRESS_MS = 500;
constexpr uint32_t TAP_RELEASE_MS = 100;
constexpr uint32_t REPEAT_DELAY_MS = 500;
constexpr uint32_t REPEAT_INTERVAL_MS = 100;
constexpr int FLASH_ALPHA = 128;
constexpr int ALL_SOFTKEYS = -1;
constexpr int32_t SOFTKEY_TOGGLE_VK = 255;
constexpr int32_t NO_SOFTKEY = -1;
constexpr SDL_TimerID NO_TIMER = -1;

uint32_t real_mouse_buttons()
{
    return SDL_GetMouseState(nullptr, nullptr);
}

int real_touch_fingers(SDL_TouchID device)
{
    return SDL_GetNumTouchFingers(device);
}

const vm_input_host real_host = {
    input_post_key,
    input_post_mouse_button,
    input_post_mouse_motion,
    display_menu_is_open,
    display_open_menu,
    display_close_menu,
    display_get_softkey_rect,
    display_softkey_shown,
    display_set_softkey_image,
    display_flash_softkey,
    real_mouse_buttons,
    real_touch_fingers,
    vm_get_ticks,
};

vm_input_host host = real_host;

// Soft-key state. The repeat callback reads the held code on SDL's timer thread.
struct softkey_state {
    bool panel_shown;
    std::atomic<int32_t> held_code{NO_SOFTKEY};
    int32_t held_vk;
    SDL_TimerID repeat_timer;
};

softkey_state softkeys;

void send_key(uint32_t code, bool down)
{
    if (host.post_key(code, down) != 0) {
        vm_raise_internal("Failed to send keyboard event");
    }
}

void send_mouse_button(uint32_t button, bool down)
{
    if (host.post_mouse_button(button, down) != 0) {
        vm_raise_internal("Failed to send mouse button event");
    }
}

// Mouse button index of a soft key's Windows virtual key (left, right, middle, X1, X2);
// -1 for the keys that send nothing.
int softkey_mouse_button(int32_t vk)
{
    switch (vk) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    default: return -1;
    }
}

bool gui_held(const SDL_Keysym& key)
{
    return (key.mod & KMOD_GUI) != 0;
}

// Pause, AC Back and GUI+F12 open the menu; GUI+F11 flashes the soft keys.
bool is_menu_key(const SDL_Keysym& key)
{
    return key.sym == SDLK_PAUSE || key.sym == SDLK_AC_BACK || (key.sym == SDLK_F12 && gui_held(key));
}

bool is_flash_key(const SDL_Keysym& key)
{
    return key.sym == SDLK_F11 && gui_held(key);
}

bool rect_holds(int index, int32_t x, int32_t y)
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    host.get_softkey_rect(index, &left, &top, &width, &height);
    return x >= left && y >= top && x - left < width && y - top < height;
}

// Flips the panel on a touch of its toggle key. A hidden panel comes back only while the
// key is drawn, so an invisible toggle key cannot be hit by chance.
void toggle_panel(int index)
{
    bool shown;
    if (softkeys.panel_shown) {
        shown = false;
    } else if (host.softkey_shown(index)) {
        shown = true;
    } else {
        return;
    }
    softkeys.panel_shown = shown;
    config_save_softkey_shown(shown); // a preference that cannot be written is skipped
    host.set_softkey_image(index, shown ? 1 : 0);
    host.flash_softkey(index, FLASH_ALPHA);
}

bool softkey_release()
{
    int32_t code = softkeys.held_code.load();
    if (code == NO_SOFTKEY) {
        return false;
    }
    softkeys.held_code.store(NO_SOFTKEY);
    if (softkeys.repeat_timer != NO_TIMER) {
        SDL_RemoveTimer(softkeys.repeat_timer);
        softkeys.repeat_timer = NO_TIMER;
        send_key(static_cast<uint32_t>(code), false);
    } else {
        int button = softkey_mouse_button(softkeys.held_vk);
        if (button >= 0) {
            send_mouse_button(static_cast<uint32_t>(button), false);
        }
    }
    return true;
}

bool softkey_press(int32_t x, int32_t y)
{
    for (int index = 0; index < VM_SOFTKEY_COUNT; ++index) {
        if (!rect_holds(index, x, y)) {
            continue;
        }
        int32_t vk = config_get_softkey_vk(index);
        if (vk == SOFTKEY_TOGGLE_VK) {
            toggle_panel(index);
        }
        if (!softkeys.panel_shown) {
            continue; // a hidden panel takes nothing but its toggle
        }
        // A key still held (pressed by another device) is let go first, so its repeat
        // timer cannot outlive the hold.
        softkey_release();
        uint32_t code = VM_SOFTKEY_CODE_BASE + static_cast<uint32_t>(index);
        int button = softkey_mouse_button(vk);
        softkeys.held_vk = vk;
        if (button >= 0) {
            send_mouse_button(static_cast<uint32_t>(button), true);
        } else if (vk >= 8) {
            send_key(code, true);
            softkeys.held_code.store(static_cast<int32_t>(code));
            softkeys.repeat_timer = SDL_AddTimer(REPEAT_DELAY_MS, vm_softkey_repeat_callback, nullptr);
            if (softkeys.repeat_timer == 0) {
                // Without the timer the release must still send the key up.
                LOG_E("failed to add timer (%s)\n", SDL_GetError());
                softkeys.repeat_timer = NO_TIMER;
                send_key(code, false);
                softkeys.held_code.store(NO_SOFTKEY);
                host.flash_softkey(index, FLASH_ALPHA);
                return true;
            }
        }
        host.flash_softkey(index, FLASH_ALPHA);
        softkeys.held_code.store(static_cast<int32_t>(code));
        return true;
    }
    return false;
}

void arm_long_press(vm_input_loop_state* state)
{
    state->long_press_armed = true;
    state->long_press_start = host.ticks();
}

void reset_touch(vm_input_loop_state* state)
{
    state->touch_device = 0;
    state->finger_count = 0;
}

// A tap: the button goes down now and up when the one-shot timer's VM event arrives.
void tap(uint32_t button)
{
    send_mouse_button(button, true);
    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(button));
    if (SDL_AddTimer(TAP_RELEASE_MS, vm_tap_release_callback, data) == 0) {
        LOG_E("failed to add timer (%s)\n", SDL_GetError());
        send_mouse_button(button, false); // never leave the button held
    }
}

void touch_position(const vm_input_loop_state* state, const SDL_TouchFingerEvent& finger, int32_t* x, int32_t* y)
{
    *x = static_cast<int32_t>(static_cast<float>(state->display_width) * finger.x);
    *y = static_cast<int32_t>(static_cast<float>(state->display_height) * finger.y);
}

void finger_down(vm_input_loop_state* state, const SDL_TouchFingerEvent& finger)
{
    if (state->touch_device == 0) {
        state->touch_device = finger.touchId;
    }
    if (finger.touchId != state->touch_device) {
        return;
    }
    state->finger_count = host.touch_fingers(state->touch_device);
    if (state->finger_count <= 1) {
        int32_t x;
        int32_t y;
        touch_position(state, finger, &x, &y);
        LOG_D("->(%d,%d)\n", x, y);
        if (!vm_softkey_event(x, y, true) && state->finger_count == 1) {
            host.post_mouse_motion(x, y);
        }
    } else if (state->finger_count == 3 && !host.menu_is_open() && !state->long_press_armed) {
        arm_long_press(state);
    }
}

void finger_up(vm_input_loop_state* state, const SDL_TouchFingerEvent& finger)
{
    if (state->touch_device == 0 || finger.touchId != state->touch_device ||
        host.touch_fingers(state->touch_device) != 0) {
        return;
    }
    int count = state->finger_count;
    if (host.menu_is_open()) {
        // The release of the three fingers that opened the menu leaves it open.
        if (count == 3 && state->long_press_armed) {
            state->long_press_armed = false;
        } else {
            host.close_menu();
        }
        reset_touch(state);
        return;
    }
    if (count <= 1) {
        int32_t x;
        int32_t y;
        touch_position(state, finger, &x, &y);
        if (vm_softkey_event(x, y, false)) {
            return;
        }
    }
    switch (count) {
    case 1: tap(0); break;
    case 2: tap(1); break;
    case 3:
        state->long_press_armed = false;
        host.flash_softkey(ALL_SOFTKEYS, FLASH_ALPHA);
        break;
    default: break;
    }
    reset_touch(state);
}

void key_down(const SDL_Keysym& key)
{
    LOG_D("SDL_KEYDOWN(%s)\n", SDL_GetKeyName(key.sym));
    if (is_menu_key(key) || is_flash_key(key)) {
        return; // acted on at the release
    }
    send_key(vm_key_code(&key), true);
}

void key_up(const SDL_Keysym& key)
{
    LOG_D("SDL_KEYUP(%s)\n", SDL_GetKeyName(key.sym));
    if (is_flash_key(key)) {
        host.flash_softkey(ALL_SOFTKEYS, FLASH_ALPHA);
    } else if (is_menu_key(key)) {
        host.open_menu(nullptr);
    } else {
        send_key(vm_key_code(&key), false);
    }
}

void mouse_button(vm_input_loop_state* state, const SDL_MouseButtonEvent& event, bool down)
{
    if (down) {
        LOG_D("SDL_MOUSEBUTTONDOWN\n");
    } else {
        LOG_D("SDL_MOUSEBUTTONUP\n");
    }
    switch (event.button) {
    case SDL_BUTTON_MIDDLE:
        if (down) {
            if (!state->long_press_armed) {
                arm_long_press(state);
            }
        } else {
            state->long_press_armed = false;
            host.flash_softkey(ALL_SOFTKEYS, FLASH_ALPHA);
        }
        return;
    case SDL_BUTTON_LEFT:
        if (vm_softkey_event(event.x, event.y, down)) {
            return;
        }
        send_mouse_button(0, down);
        return;
    case SDL_BUTTON_RIGHT: send_mouse_button(1, down); return;
    default: return; // the extra buttons have no button of the input state
    }
}

} // namespace

bool vm_softkey_event(int32_t x, int32_t y, bool pressed)
{
    return pressed ? softkey_press(x, y) : softkey_release();
}

uint32_t vm_softkey_repeat_callback(uint32_t interval, void* data)
{
    // Runs on SDL's timer thread, where a fatal error cannot be raised: a failing sink
    // has logged its line and the next repeat tries again.
    int32_t code = softkeys.held_code.load();
    if (code != NO_SOFTKEY) {
        host.post_key(static_cast<uint32_t>(code), true);
    }
    return REPEAT_INTERVAL_MS;
}

void vm_softkey_setup()
{
    softkeys.panel_shown = config_load_softkey_shown();
    softkeys.held_code.store(NO_SOFTKEY);
    softkeys.held_vk = 0;
    softkeys.repeat_timer = NO_TIMER;
    for (int index = 0; index < VM_SOFTKEY_COUNT; ++index) {
        if (config_get_softkey_vk(index) == SOFTKEY_TOGGLE_VK) {
            host.set_softkey_image(index, softkeys.panel_shown ? 1 : 0);
        }
    }
}

void vm_long_press_check(vm_input_loop_state* state)
{
    if (host.menu_is_open() || !state->long_press_armed) {
        return;
    }
    bool held = (host.mouse_buttons() & SDL_BUTTON(SDL_BUTTON_MIDDLE)) != 0 || state->finger_count == 3;
    if (!held) {
        state->long_press_armed = false;
        return;
    }
    if (host.ticks() - state->long_press_start >= LONG_PRESS_MS) {
        host.open_menu(nullptr);
    }
}

void vm_input_menu_event(vm_input_loop_state* state, const SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYUP:
        if (event->key.keysym.sym == SDLK_PAUSE || (event->key.keysym.sym == SDLK_F12 && gui_held(event->key.keysym))) {
            host.close_menu();
        }
        break;
    case SDL_MOUSEBUTTONUP:
        if (event->button.button != SDL_BUTTON_MIDDLE) {
            break;
        }
        // The release of the long press that opened the menu does not close it again.
        if (state->long_press_armed) {
            state->long_press_armed = false;
        } else {
            host.close_menu();
        }
        break;
    default: break;
    }
}

void vm_input_dispatch(vm_input_loop_state* state, const SDL_Event* event)
{
    switch (event->type) {
    case SDL_KEYDOWN: key_down(event->key.keysym); break;
    case SDL_KEYUP: key_up(event->key.keysym); break;
    case SDL_MOUSEMOTION:
        if (host.post_mouse_motion(event->motion.x, event->motion.y) != 0) {
            vm_raise_internal("Failed to send mouse motion event");
        }
        break;
    case SDL_MOUSEBUTTONDOWN: mouse_button(state, event->button, true); break;
    case SDL_MOUSEBUTTONUP: mouse_button(state, event->button, false); break;
    case SDL_FINGERDOWN: {
        const SDL_TouchFingerEvent& finger = event->tfinger;
        LOG_D("SDL_FINGERDOWN(%d,%.2f,%.2f,%d)\n", static_cast<int32_t>(finger.touchId), static_cast<double>(finger.x),
              static_cast<double>(finger.y), host.touch_fingers(finger.touchId));
        finger_down(state, finger);
        break;
    }
    case SDL_FINGERUP: {
        const SDL_TouchFingerEvent& finger = event->tfinger;
        LOG_D("SDL_FINGERUP(%d,%.2f,%.2f,%d)\n", static_cast<int32_t>(finger.touchId), static_cast<double>(finger.x),
              static_cast<double>(finger.y), host.touch_fingers(finger.touchId));
        finger_up(state, finger);
        break;
    }
    case SDL_FINGERMOTION:
        if (state->finger_count == 1) {
            int32_t x;
            int32_t y;
            touch_position(state, event->tfinger, &x, &y);
            host.post_mouse_motion(x, y);
        }
        break;
    default: break;
    }
}

void vm_input_set_host_for_test(const vm_input_host* replacement)
{
    host = replacement != nullptr ? *replacement : real_host;
}

} // namespace ruk::vm
