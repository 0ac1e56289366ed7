// The input state and its fan-out to the processes' input sinks.
#include "devices/input/input.h"

#include "devices/display/display.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process_lifecycle.h"

#include <mutex>

namespace ruk::vm {

namespace {

// Each access below is made under g_input_lock, so a reader gets x and y from the same motion, not
// one old and one new.
input_state g_input;
std::mutex g_input_lock;

} // namespace

int input_init()
{
    std::lock_guard<std::mutex> hold(g_input_lock);
    libc::memset(&g_input, 0, sizeof g_input);
    return 0;
}

int input_post_key(uint32_t key_code, bool down)
{
    // A negative code from a caller arrives as a huge unsigned value and fails this test too; the
    // cast lets the log print -1 instead of 4294967295.
    if (key_code >= INPUT_KEY_CODE_COUNT) {
        LOG_E("invalid key code %d\n", static_cast<int32_t>(key_code));
        return 0;
    }
    return process_post_key(key_code, down ? 1 : 0);
}

int input_post_mouse_motion(int32_t x, int32_t y)
{
    // The mapping rewrites x and y in place, so they are desktop coordinates from here on. A
    // rejected point leaves the stored position unchanged.
    if (!display_map_window_point(&x, &y)) {
        return 0; // on the bars around the desktop
    }
    {
        std::lock_guard<std::mutex> hold(g_input_lock);
        g_input.x = x;
        g_input.y = y;
    }
    return process_post_mouse_motion(x, y);
}

int input_post_mouse_button(uint32_t button, bool down)
{
    if (button >= INPUT_BUTTON_COUNT) {
        LOG_E("invalid button %d\n", static_cast<int32_t>(button));
        return -1;
    }
    {
        std::lock_guard<std::mutex> hold(g_input_lock);
        // Stored before the fan-out, so a sink that polls the button sees the new state. It stays
        // stored even when the fan-out returns -1.
        g_input.buttons[button] = down ? 1 : 0;
    }
    return process_post_mouse_button(button, down ? 1 : 0);
}

uint8_t input_get_mouse_button(uint32_t button)
{
    if (button >= INPUT_BUTTON_COUNT) {
        LOG_E("invalid button %d\n", static_cast<int32_t>(button));
        return 0;
    }
    std::lock_guard<std::mutex> hold(g_input_lock);
    return g_input.buttons[button];
}

void input_get_mouse_position(int32_t* x, int32_t* y)
{
    std::lock_guard<std::mutex> hold(g_input_lock);
    *x = g_input.x;
    *y = g_input.y;
}

} // namespace ruk::vm
