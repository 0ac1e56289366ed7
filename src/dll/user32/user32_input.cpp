// user32: the input side. While a GUI thread of the process has an active window, the input sinks append every host
// key and button transition and every new pointer position to the process's input queue and wake those threads (with
// no active window the input goes elsewhere, as Windows gives it to the foreground window). A thread's retrieval turns
// the oldest entry into a key or mouse message for its active window, so a key pressed and released while the app is
// busy still gives its WM_KEYDOWN and WM_KEYUP. GetKeyState follows the messages retrieved, GetAsyncKeyState the
// device. Also the key-state queries, the keyboard-layout stubs, focus and activation per thread, EnableWindow, and
// the capture, IME and AttachThreadInput stubs.
//
// The sinks run on the main thread and take only the process lock (never the user32 lock); the queue, the key state
// and the pointer position are read and written under the process lock everywhere, and the user32 lock (the search
// for the window under the pointer) is never taken while the process lock is held.
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include <cstring>

namespace ruk::dll::user32 {

namespace {

constexpr uint32_t VK_LBUTTON = 0x01;
constexpr uint32_t VK_RBUTTON = 0x02;
constexpr uint32_t VK_MBUTTON = 0x04;
constexpr uint32_t VK_XBUTTON1 = 0x05;
constexpr uint32_t VK_XBUTTON2 = 0x06;
constexpr uint32_t VK_SHIFT = 0x10;
constexpr uint32_t VK_CONTROL = 0x11;
constexpr uint32_t VK_MENU = 0x12;
constexpr uint32_t VK_LSHIFT = 0xA0;
constexpr uint32_t VK_LCONTROL = 0xA2;
constexpr uint32_t VK_LMENU = 0xA4;
constexpr uint32_t KEY_DOWN_BIT = 0x80000000u;
// Deeper window trees than this are not searched for the mouse target.
constexpr int MAX_HIT_DEPTH = 64;

// The mouse buttons in reporting order: virtual key, MK_ flag, down and up messages.
struct button_row {
    uint32_t vkey;
    uint32_t flag;
    uint32_t down;
    uint32_t up;
};
constexpr button_row buttons[] = {
    {VK_LBUTTON, 0x01, WM_LBUTTONDOWN, WM_LBUTTONUP},  {VK_RBUTTON, 0x02, WM_RBUTTONDOWN, WM_RBUTTONUP},
    {VK_MBUTTON, 0x10, WM_MBUTTONDOWN, WM_MBUTTONUP},  {VK_XBUTTON1, 0x20, WM_XBUTTONDOWN, WM_XBUTTONUP},
    {VK_XBUTTON2, 0x40, WM_XBUTTONDOWN, WM_XBUTTONUP},
};

bool is_down(uint32_t word)
{
    return (word & KEY_DOWN_BIT) == 0;
}

struct process_lock_scope {
    explicit process_lock_scope(vm::process_context* process) : process_(process) { vm::process_lock(process_); }
    ~process_lock_scope() { vm::process_unlock(process_); }
    process_lock_scope(const process_lock_scope&) = delete;
    process_lock_scope& operator=(const process_lock_scope&) = delete;

private:
    vm::process_context* process_;
};

// The GUI threads of the process whose record has an active window: those whose retrieval makes input messages. Read
// under the process lock (thread detach leaves the table under it before the record goes); the caller wakes them
// after it has left the lock. The count of threads written to `targets`.
uint32_t input_threads(const user32_process_context* context, vm::thread_context** targets)
{
    uint32_t count = 0;
    for (vm::thread_context* thread : context->gui_threads) {
        const user32_thread_context* record = thread != nullptr ? user32_thread(thread) : nullptr;
        if (record != nullptr && record->info.hwndActive != 0) {
            targets[count++] = thread;
        }
    }
    return count;
}

void wake_threads(vm::thread_context* const* targets, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (vm::thread_is_running(targets[i])) {
            vm::thread_wake(targets[i]);
        }
    }
}

input_event& queue_slot(input_queue& queue, uint32_t offset)
{
    return queue.events[(queue.head + offset) % INPUT_QUEUE_SIZE];
}

// Appends a transition at the pointer's current position; under the process lock. A position that follows a position
// replaces it (with a new serial, so that a retrieval working on the old one takes it again).
void queue_input(user32_process_context* context, uint32_t message, uint32_t vkey, uint32_t word)
{
    input_queue& queue = context->input;
    const uint32_t now = vm::vm_get_ticks();
    if (message == WM_MOUSEMOVE && queue.count != 0) {
        input_event& last = queue_slot(queue, queue.count - 1);
        if (last.message == WM_MOUSEMOVE) {
            last = input_event{++queue.next_serial, message, 0, 0, now, context->pointer_x, context->pointer_y};
            return;
        }
    }
    if (queue.count == INPUT_QUEUE_SIZE) {
        // One line per overflow: the app has not asked for input for a long time.
        if (!queue.full_logged) {
            LOG_E("input queue full: message 0x%04x (virtual key %d) dropped\n", message, vkey);
            queue.full_logged = true;
        }
        return;
    }
    queue.full_logged = false;
    queue_slot(queue, queue.count) =
        input_event{++queue.next_serial, message, vkey, word, now, context->pointer_x, context->pointer_y};
    ++queue.count;
}

// Takes the entry at `offset` out of the queue; the younger ones move up. Under the process lock.
void drop_input(input_queue& queue, uint32_t offset)
{
    if (offset == 0) {
        queue.head = (queue.head + 1) % INPUT_QUEUE_SIZE;
    } else {
        for (uint32_t i = offset; i + 1 < queue.count; ++i) {
            queue_slot(queue, i) = queue_slot(queue, i + 1);
        }
    }
    --queue.count;
}

bool is_key_message(uint32_t message)
{
    return message == WM_KEYDOWN || message == WM_KEYUP;
}

// The deepest visible window at (x, y), given relative to hwnd's parent, searching children in z-order; the point
// relative to that window goes to *out_x, *out_y. 0 when hwnd is hidden or the point lies outside it. Runs under the
// user32 lock.
uint32_t hit_test(uint32_t hwnd, int32_t x, int32_t y, int32_t* out_x, int32_t* out_y, int depth)
{
    const window_object* window = get_window_object(hwnd);
    if (window == nullptr || (window->style & WS_VISIBLE) == 0 || depth > MAX_HIT_DEPTH) {
        return 0;
    }
    if (x < window->rect[0] || x >= window->rect[2] || y < window->rect[1] || y >= window->rect[3]) {
        return 0;
    }
    const int32_t local_x = x - window->rect[0];
    const int32_t local_y = y - window->rect[1];
    for (uint32_t child = window->first_child; child != 0;) {
        const uint32_t found = hit_test(child, local_x, local_y, out_x, out_y, depth + 1);
        if (found != 0) {
            return found;
        }
        const window_object* child_window = get_window_object(child);
        child = child_window != nullptr ? child_window->next_sibling : 0;
    }
    *out_x = local_x;
    *out_y = local_y;
    return hwnd;
}

// The mouse target at the desktop point, starting at hwnd.
uint32_t mouse_target(uint32_t hwnd, int32_t x, int32_t y, int32_t* client_x, int32_t* client_y)
{
    user32_guard guard;
    const window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return 0;
    }
    if (window->parent != 0) {
        int32_t origin[4] = {};
        if (!get_window_rect_screen(window->parent, origin)) {
            return 0;
        }
        x -= origin[0];
        y -= origin[1];
    }
    return hit_test(hwnd, x, y, client_x, client_y, 0);
}

uint32_t key_word(const uint32_t* words, uint32_t vkey)
{
    switch (vkey) {
    case VK_SHIFT:
        return words[VK_LSHIFT] & words[VK_LSHIFT + 1];
    case VK_CONTROL:
        return words[VK_LCONTROL] & words[VK_LCONTROL + 1];
    case VK_MENU:
        return words[VK_LMENU] & words[VK_LMENU + 1];
    default:
        return words[vkey];
    }
}

// GetKeyState and GetAsyncKeyState: 0x8000 while the key (either key of a pair) is down in the given array.
int16_t key_state(bool reported, int32_t vKey)
{
    const uint32_t vkey = static_cast<uint32_t>(vKey);
    user32_process_context* context = current_process_context();
    if (vkey > 255 || context == nullptr) {
        return 0;
    }
    process_lock_scope lock(vm::process_get_current());
    // Bit 31 of both words of a pair is clear when either key is down, so the AND of the words tells it.
    const uint32_t word = key_word(reported ? context->vkey_reported : context->vkey_state, vkey);
    return is_down(word) ? static_cast<int16_t>(0x8000) : 0;
}

bool is_desktop_class(uint32_t hwnd)
{
    const char16_t* name = get_window_class_name(hwnd);
    static constexpr char16_t desktop[] = u"#32769";
    if (name == nullptr) {
        return false;
    }
    for (size_t i = 0; i < sizeof desktop / sizeof desktop[0]; ++i) {
        if (name[i] != desktop[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t virtual_key_of(uint32_t key_code)
{
    if (key_code == 8 || key_code == 9 || key_code == 13 || key_code == 27 || key_code == 32 ||
        (key_code >= 48 && key_code <= 57) || (key_code >= 65 && key_code <= 90)) {
        return key_code;
    }
    if (key_code >= 128 && key_code <= 133) {
        return 0xA0 + (key_code - 128);
    }
    switch (key_code) {
    case 160:
        return 0x26; // up
    case 161:
        return 0x28; // down
    case 162:
        return 0x25; // left
    case 163:
        return 0x27; // right
    default:
        break;
    }
    if (key_code >= 224 && key_code <= 235) {
        return key_code - 112; // F1..F12
    }
    if (key_code >= 240 && key_code <= 247) {
        const int32_t vkey = vm::config_get_softkey_vk(static_cast<int>(key_code - 240));
        return vkey >= 1 && vkey <= 255 ? static_cast<uint32_t>(vkey) : 0;
    }
    return 0;
}

uint32_t next_key_word(uint32_t word, bool down)
{
    if (!down) {
        return KEY_UP;
    }
    uint32_t repeat = word & 0xFFFF;
    if (repeat != 0xFFFF) {
        ++repeat;
    }
    return repeat | (is_down(word) ? KEY_WAS_DOWN : 0);
}

int post_keyboard_event(vm::process_context* process, uint32_t key_code, uint8_t down)
{
    user32_process_context* context = user32_process(process);
    const uint32_t vkey = virtual_key_of(key_code);
    if (context == nullptr || vkey == 0) {
        return 0;
    }
    vm::thread_context* targets[GUI_THREAD_SLOTS];
    uint32_t count;
    {
        process_lock_scope lock(process);
        const uint32_t word = next_key_word(context->vkey_state[vkey], down != 0);
        context->vkey_state[vkey] = word;
        count = input_threads(context, targets);
        if (count != 0) {
            queue_input(context, down != 0 ? WM_KEYDOWN : WM_KEYUP, vkey, word);
        }
        LOG_D("%s: vkey_state[%d]=0x%08x\n", "ruk::dll::user32::post_keyboard_event", vkey, word);
    }
    wake_threads(targets, count);
    return 0;
}

int post_mouse_motion_event(vm::process_context* process, int32_t x, int32_t y)
{
    user32_process_context* context = user32_process(process);
    if (context == nullptr) {
        return 0;
    }
    vm::thread_context* targets[GUI_THREAD_SLOTS];
    uint32_t count;
    {
        process_lock_scope lock(process);
        context->pointer_x = x;
        context->pointer_y = y;
        count = input_threads(context, targets);
        if (count != 0) {
            queue_input(context, WM_MOUSEMOVE, 0, 0);
        }
    }
    wake_threads(targets, count);
    return 0;
}

int post_mouse_button_event(vm::process_context* process, uint32_t button, uint8_t down)
{
    user32_process_context* context = user32_process(process);
    if (context == nullptr || button >= sizeof buttons / sizeof buttons[0]) {
        return 0;
    }
    vm::thread_context* targets[GUI_THREAD_SLOTS];
    uint32_t count;
    {
        process_lock_scope lock(process);
        const button_row& row = buttons[button];
        const uint32_t word = down != 0 ? 0 : KEY_UP;
        context->vkey_state[row.vkey] = word;
        count = input_threads(context, targets);
        if (count != 0) {
            queue_input(context, down != 0 ? row.down : row.up, row.vkey, word);
        }
        LOG_D("%s: vkey_state[%d]=0x%08x\n", "ruk::dll::user32::post_mouse_button_event", row.vkey, word);
    }
    wake_threads(targets, count);
    return 0;
}

bool make_input_message(vm::process_context* process, uint32_t hwnd, bool keys, bool mouse, guest_msg* msg,
                        bool remove)
{
    user32_process_context* context = user32_process(process);
    if (context == nullptr) {
        return false;
    }
    input_queue& queue = context->input;
    // Entries before `start` have been passed over without removal (pointer entries with no window under them).
    uint32_t start = 0;
    for (;;) {
        input_event event{};
        bool found = false;
        {
            process_lock_scope lock(process);
            for (uint32_t offset = start; offset < queue.count && !found; ++offset) {
                const input_event& entry = queue_slot(queue, offset);
                if (is_key_message(entry.message)) {
                    if (!keys) {
                        continue;
                    }
                    *msg = guest_msg{hwnd, entry.message, entry.vkey, entry.word, entry.time, entry.x, entry.y};
                    if (remove) {
                        context->vkey_reported[entry.vkey] = entry.word;
                        drop_input(queue, offset);
                    }
                    return true;
                }
                if (!mouse) {
                    continue;
                }
                if (entry.message == WM_MOUSEMOVE && entry.x == context->reported_pointer_x &&
                    entry.y == context->reported_pointer_y) {
                    // The pointer is back where the last mouse message left it: nothing to tell.
                    if (remove) {
                        drop_input(queue, offset--);
                    }
                    continue;
                }
                event = entry;
                start = offset;
                found = true;
            }
        }
        if (!found) {
            return false;
        }
        // The window under the entry's position, searched under the user32 lock with the process lock left.
        int32_t client_x = 0;
        int32_t client_y = 0;
        const uint32_t target = mouse_target(hwnd, event.x, event.y, &client_x, &client_y);

        process_lock_scope lock(process);
        uint32_t offset = start;
        while (offset < queue.count && queue_slot(queue, offset).serial != event.serial) {
            ++offset;
        }
        if (offset == queue.count) {
            start = 0; // taken by another thread or replaced by a newer position: look again
            continue;
        }
        if (target == 0) {
            // The pointer was over no window of this thread's: the event went elsewhere.
            if (remove) {
                LOG_D("input message 0x%04x at (%d, %d) over no window\n", event.message, event.x, event.y);
                drop_input(queue, offset);
                start = offset;
            } else {
                start = offset + 1;
            }
            continue;
        }
        // The flags show the reported state, before this message's own change.
        uint32_t flags = 0;
        for (const button_row& row : buttons) {
            if (is_down(context->vkey_reported[row.vkey])) {
                flags |= row.flag;
            }
        }
        const uint32_t lParam = (static_cast<uint32_t>(client_y) << 16) | (static_cast<uint32_t>(client_x) & 0xFFFF);
        *msg = guest_msg{target, event.message, flags, lParam, event.time, event.x, event.y};
        if (remove) {
            if (event.vkey != 0) {
                context->vkey_reported[event.vkey] = event.word;
            }
            context->reported_pointer_x = event.x;
            context->reported_pointer_y = event.y;
            drop_input(queue, offset);
        }
        return true;
    }
}

int16_t _GetKeyState(int32_t vKey)
{
    return key_state(true, vKey);
}

int16_t _GetAsyncKeyState(int32_t vKey)
{
    return key_state(false, vKey);
}

uint32_t _GetKeyboardState(guest_ptr<uint8_t> lpKeyState)
{
    uint8_t* bytes = lpKeyState.get(256);
    if (bytes == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    user32_process_context* context = current_process_context();
    uint8_t state[256] = {};
    if (context != nullptr) {
        process_lock_scope lock(vm::process_get_current());
        for (uint32_t vkey = 0; vkey < 256; ++vkey) {
            state[vkey] = is_down(key_word(context->vkey_reported, vkey)) ? 0x80 : 0;
        }
    }
    libc::memcpy(bytes, state, sizeof state);
    return 1;
}

void get_async_key_states(uint8_t state[256])
{
    libc::memset(state, 0, 256);
    user32_process_context* context = current_process_context();
    if (context == nullptr) {
        return;
    }
    process_lock_scope lock(vm::process_get_current());
    for (uint32_t vkey = 0; vkey < 256; ++vkey) {
        state[vkey] = is_down(key_word(context->vkey_state, vkey)) ? 0x80 : 0;
    }
}

uint32_t _SetKeyboardState(guest_ptr<const uint8_t> /*lpKeyState*/)
{
    LOG_W("%s: [STUB] return TRUE\n", "_SetKeyboardState");
    return 1;
}

uint32_t _GetKeyboardLayout(uint32_t idThread)
{
    const uint32_t layout = static_cast<uint32_t>(kernel32::_GetUserDefaultLangID()) * 0x10001u;
    LOG_W("%s: [STUB] return 0x%08x (idThread=0x%08x)\n", "_GetKeyboardLayout", layout, idThread);
    return layout;
}

int32_t _GetKeyboardLayoutList(int32_t nBuff, guest_ptr<uint32_t> lpList)
{
    if (nBuff > 0) {
        uint32_t* list = lpList.get();
        if (list == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        *list = static_cast<uint32_t>(kernel32::_GetUserDefaultLangID()) * 0x10001u;
    }
    LOG_W("%s: [STUB] return 1 (nBuffer=%d)\n", "_GetKeyboardLayoutList", nBuff);
    return 1;
}

int32_t _GetKeyboardType(int32_t nTypeFlag)
{
    LOG_W("%s: [STUB] return 0 (nTypeFlag=%d)\n", "_GetKeyboardType", nTypeFlag);
    return 0;
}

uint32_t _GetActiveWindow()
{
    user32_thread_context* record = current_thread_context();
    return record != nullptr ? record->info.hwndActive : 0;
}

uint32_t _GetFocus()
{
    user32_thread_context* record = current_thread_context();
    return record != nullptr ? record->info.hwndFocus : 0;
}

uint32_t _SetActiveWindow(uint32_t hWnd)
{
    user32_thread_context* record = current_thread_context();
    if (record == nullptr) {
        return 0;
    }
    const uint32_t old = record->info.hwndActive;
    if (hWnd == old) {
        return old;
    }
    if (hWnd != 0 && !is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (hWnd != 0 && is_desktop_class(hWnd)) {
        LOG_W("Do not activate the desktop window\n");
        return old;
    }
    record->info.hwndActive = hWnd;
    if (old != 0 && is_window(old)) {
        send_message_native(old, WM_ACTIVATE, WA_INACTIVE, hWnd);
    }
    if (hWnd != 0) {
        if (old == 0) {
            send_message_native(hWnd, WM_ACTIVATEAPP, 1, 0);
        }
        send_message_native(hWnd, WM_ACTIVATE, WA_ACTIVE, old);
    }
    return old;
}

uint32_t _SetFocus(uint32_t hWnd)
{
    user32_thread_context* record = current_thread_context();
    if (record == nullptr) {
        return 0;
    }
    const uint32_t old = record->info.hwndFocus;
    if (hWnd == old) {
        return old;
    }
    if (hWnd != 0 && !is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    record->info.hwndFocus = hWnd;
    if (old != 0 && is_window(old)) {
        send_message_native(old, WM_KILLFOCUS, hWnd, 0);
    }
    if (hWnd != 0) {
        send_message_native(hWnd, WM_SETFOCUS, old, 0);
    }
    return old;
}

uint32_t _EnableWindow(uint32_t hWnd, uint32_t bEnable)
{
    if (hWnd == 0 || !is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const uint32_t style = get_window_style(hWnd);
    const bool was_disabled = (style & WS_DISABLED) != 0;
    const uint32_t wanted = bEnable != 0 ? (style & ~WS_DISABLED) : (style | WS_DISABLED);
    const bool changed = wanted != style;
    if (changed) {
        set_window_style(hWnd, wanted);
    }
    send_message_native(hWnd, WM_CANCELMODE, 0, 0);
    if (changed) {
        send_message_native(hWnd, WM_ENABLE, bEnable, 0);
    }
    return was_disabled ? 1 : 0;
}

uint32_t _GetCapture()
{
    LOG_W("%s: [STUB] return NULL\n", "_GetCapture");
    return 0;
}

uint32_t _SetCapture(uint32_t hWnd)
{
    LOG_W("%s: [STUB] return 0x%08x\n", "_SetCapture", hWnd);
    return hWnd;
}

uint32_t _ReleaseCapture()
{
    LOG_W("%s: [STUB] return TRUE\n", "_ReleaseCapture");
    return 1;
}

uint32_t _SendIMEMessageExA(uint32_t hWnd, uint32_t lParam)
{
    LOG_W("%s: [STUB] return TRUE (hwnd=0x%08x, lParam=0x%08x)\n", "_SendIMEMessageExA", hWnd, lParam);
    return 1;
}

uint32_t _WINNLSEnableIME(uint32_t hWnd, uint32_t bFlag)
{
    LOG_W("%s: [STUB] return TRUE (hwnd=0x%08x, bFlag=%d)\n", "_WINNLSEnableIME", hWnd, bFlag);
    return 1;
}

uint32_t _AttachThreadInput(uint32_t idAttach, uint32_t idAttachTo, uint32_t fAttach)
{
    LOG_W("%s: [STUB] return TRUE (idAttach=0x%08x, idAttachTo=0x%08x, fAttach=%d)\n", "_AttachThreadInput", idAttach,
          idAttachTo, fAttach);
    return 1;
}

} // namespace ruk::dll::user32
