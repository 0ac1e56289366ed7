// What both built-in demo programs share: their 640 x 480 window of the class named after
// the program, whose procedure is the program's "window_proc" export, and the message loop
// that runs until that window is gone.
#pragma once

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"

namespace ruk::dll::demo {

// Registers the class `name` and creates and shows its window; sets `module_handle` to the
// program's instance. Returns the window, or 0 after an E line.
inline uint32_t open_window(const char* name, const char16_t* class_name, uint32_t& module_handle)
{
    constexpr uint32_t SW_SHOW = 5;
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    module_handle = kernel32::_GetModuleHandleA(guest_ptr<const char>(base, 0));
    vm::module_context* module = vm::process_get_main_module(vm::process_get_current());
    user32::guest_wndclassex wc{};
    wc.cbSize = sizeof wc;
    wc.style = 3; // CS_VREDRAW | CS_HREDRAW
    wc.lpfnWndProc = module != nullptr ? vm::module_get_proc_address(module, "window_proc") : 0;
    wc.hInstance = module_handle;
    if ((user32::register_class_w(wc, class_name) & 0xFFFF) == 0) {
        LOG_E("failed to register class \"%s\"\n", name);
        return 0;
    }
    const uint32_t window = user32::create_window_a(0, name, name, 0, 0, 0, 640, 480, 0, 0, module_handle, 0);
    if (window == 0) {
        LOG_E("failed to create a window\n");
        return 0;
    }
    user32::_ShowWindow(window, SW_SHOW);
    user32::_UpdateWindow(window);
    return window;
}

// Gets, translates and dispatches messages through the guest MSG at `msg_at` until
// WM_QUIT or an error.
inline void run_message_loop(uint32_t msg_at)
{
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    while (user32::_GetMessageA(guest_ptr<user32::guest_msg>(base, msg_at), 0, 0, 0) == 1) {
        user32::_TranslateMessage(guest_ptr<const user32::guest_msg>(base, msg_at));
        user32::_DispatchMessageA(guest_ptr<const user32::guest_msg>(base, msg_at));
    }
}

} // namespace ruk::dll::demo
