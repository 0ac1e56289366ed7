// user32: message retrieval (PeekMessage, GetMessage), the synthesised messages, waiting (WaitMessage,
// MsgWaitForMultipleObjects) and DispatchMessage with the reply to a sent message and its follow-ups.
//
// PeekMessage looks in a fixed order: sent messages, posted messages, a WM_QUIT whatever the filters, the oldest
// host input of the process's input queue, and then the messages made from state (close, paint, timers). Every
// retrieval first answers with 0 the sent messages the thread took earlier but has not begun to dispatch, so no sender
// waits for good. Waits read the thread's wake counter before they look, so a post, a send or host input that comes
// between the look and the wait ends the wait.
#include "dll/user32/user32.h"
#include "dll/user32/user32_hook.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_timer.h"

#include "devices/input/input.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "vm/call.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"

#include <climits>

namespace ruk::dll::user32 {

namespace {

constexpr uint32_t MAX_WAIT_OBJECTS = 64;
constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
// MsgWaitForMultipleObjects looks again at least this often (objects of other processes wake nobody here).
constexpr uint32_t MSG_WAIT_SLICE_MS = 10;
// The upper end of a filter given as 0, 0.
constexpr uint32_t FILTER_ALL_MAX = 0xFFFF;

// Timers join retrieval through `next_timer_due` and `make_timer_message` (user32_timer.h).

// The calling thread's WH_GETMESSAGE hooks see every message PeekMessage or GetMessage returns, at the caller's MSG.
void run_getmessage_hooks(uint32_t wRemoveMsg, uint32_t msg_address)
{
    call_hooks(WH_GETMESSAGE, 0, wRemoveMsg, msg_address);
}

// Painting joins retrieval here: the window of the thread whose update region is to be painted next, or 0.
uint32_t window_to_paint(vm::thread_context* thread)
{
    return find_window_to_paint(thread, 0);
}

guest_msg made_message(uint32_t hwnd, uint32_t message, uint32_t wParam)
{
    guest_msg msg{hwnd, message, wParam, 0, vm::vm_get_ticks(), 0, 0};
    vm::input_get_mouse_position(&msg.pt_x, &msg.pt_y);
    return msg;
}

// The sent message `msg` was taken with PM_REMOVE: note it so that its dispatch (or the next retrieval) answers it.
void note_taken_send(vm::thread_context* self, const guest_msg& msg, vm::thread_context* sender)
{
    if (queue_marker(self, msg, sender) != QUEUE_POSTED) {
        LOG_E("failed to post message\n");
        reply_to_sender(msg, sender, 0);
    }
}

// PeekMessage on host memory. 1 with *out filled, 0 when nothing is there.
int peek_into(guest_msg* out, uint32_t hWnd, uint32_t min, uint32_t max, uint32_t wRemoveMsg)
{
    if (hWnd == 0xFFFFFFFFu) {
        TODO_STOP("hWnd=0x%08x\n", hWnd);
    }
    if (min != 0 && max < min) {
        TODO_STOP("wMsgFilterMin=0x%04x, wMsgFilterMax=0x%04x\n", min, max);
    }
    if (min == 0 && max == 0) {
        max = FILTER_ALL_MAX;
    }
    *out = guest_msg{};
    const bool remove = (wRemoveMsg & PM_REMOVE) != 0;
    vm::thread_context* self = vm::thread_get_current();
    answer_stale_markers(self);

    vm::thread_context* sender = nullptr;
    if (queue_peek(self, RING_SENT, hWnd, min, max, remove, out, &sender, 0) != 0) {
        if (remove) {
            note_taken_send(self, *out, sender);
        }
        return 1;
    }
    if (queue_peek(self, RING_POSTED, hWnd, min, max, remove, out, nullptr, 0) != 0) {
        return 1;
    }
    sender = nullptr;
    if (queue_peek(self, RING_SENT, 0, WM_QUIT, WM_QUIT, remove, out, &sender, 0) != 0) {
        if (remove) {
            note_taken_send(self, *out, sender);
        }
        return 1;
    }
    if (queue_peek(self, RING_POSTED, 0, WM_QUIT, WM_QUIT, remove, out, nullptr, 0) != 0) {
        return 1;
    }
    const int made = peek_system_message(self, out, hWnd, min, max, remove);
    if (made < 0) {
        LOG_E("failed to check system message\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return made;
}

uint32_t peek_message(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t min, uint32_t max, uint32_t wRemoveMsg)
{
    guest_msg* target = lpMsg.get();
    if (target == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    guest_msg msg{};
    const int found = peek_into(&msg, hWnd, min, max, wRemoveMsg);
    *target = msg;
    if (found == 0) {
        return 0;
    }
    run_getmessage_hooks(wRemoveMsg, lpMsg.address());
    return 1;
}

// True when the filter lets WM_TIMER through (only then does a due timer bound the wait).
bool filter_takes_timer(uint32_t min, uint32_t max)
{
    if (min == 0 && max == 0) {
        return true;
    }
    return min <= WM_TIMER && WM_TIMER <= max;
}

uint32_t get_message(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t min, uint32_t max)
{
    guest_msg* target = lpMsg.get();
    if (target == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0xFFFFFFFFu;
    }
    vm::thread_context* self = vm::thread_get_current();
    while (vm::thread_is_running(self)) {
        const uint32_t seen = vm::thread_get_wake_count(self);
        guest_msg msg{};
        if (peek_into(&msg, hWnd, min, max, PM_REMOVE) != 0) {
            *target = msg;
            run_getmessage_hooks(PM_REMOVE, lpMsg.address());
            if (user32_thread_context* record = user32_thread(self)) {
                record->last_message_time = msg.time;
                record->last_message_pos =
                    (static_cast<uint32_t>(msg.pt_y) << 16) | (static_cast<uint32_t>(msg.pt_x) & 0xFFFF);
            }
            return msg.message == WM_QUIT ? 0 : 1;
        }
        // A timer due soon bounds the wait; it is waited for, not polled.
        uint64_t deadline = vm::THREAD_NO_DEADLINE;
        if (filter_takes_timer(min, max)) {
            const int32_t due = next_timer_due(self);
            if (due < INT_MAX) {
                deadline = vm::thread_deadline_after(due > 0 ? static_cast<uint32_t>(due) : 0);
            }
        }
        if (vm::thread_wait_until(self, seen, deadline) < 0) {
            break;
        }
    }
    return 0;
}

uint32_t dispatch_message(bool unicode, guest_ptr<const guest_msg> lpMsg)
{
    const guest_msg* source = lpMsg.get();
    if (source == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const guest_msg msg = *source;
    if (msg.hwnd == 0) {
        const uint32_t result = unicode ? _DefWindowProcW(0, msg.message, msg.wParam, msg.lParam)
                                        : _DefWindowProcA(0, msg.message, msg.wParam, msg.lParam);
        // A thread timer's TIMERPROC runs as a window timer's does.
        if (msg.message == WM_TIMER && msg.lParam != 0) {
            vm::thread_call_stdcall(vm::thread_get_current(), msg.lParam, 4, 0, WM_TIMER, msg.wParam, msg.time);
        }
        return result;
    }
    if (!is_window(msg.hwnd)) {
        return 0;
    }
    // A message sent from another thread: its note is taken before the procedure runs, so a retrieval inside the
    // procedure does not answer it early.
    vm::thread_context* self = vm::thread_get_current();
    guest_msg marker{};
    vm::thread_context* sender = nullptr;
    const bool was_sent = take_marker(self, msg.hwnd, msg.time, false, &marker, &sender) != 0;

    uint32_t result;
    if (was_sent) {
        // The sender has already put the parameters in the window's own character set.
        result = call_window_procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam, _IsWindowUnicode(msg.hwnd) != 0);
        reply_to_sender(marker, sender, result);
    } else {
        const uint32_t procedure =
            unicode ? _GetWindowLongW(msg.hwnd, GWL_WNDPROC) : _GetWindowLongA(msg.hwnd, GWL_WNDPROC);
        result = unicode ? _CallWindowProcW(procedure, msg.hwnd, msg.message, msg.wParam, msg.lParam)
                         : _CallWindowProcA(procedure, msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    // What the queued message carried along (a WM_WINDOWPOSCHANGED's WINDOWPOS copy) ends with its dispatch.
    release_dispatched_message(msg);

    // Follow-ups: a child tells its parent about its end and its button presses; a timer with a TIMERPROC calls it.
    const uint32_t style = get_window_style(msg.hwnd);
    const bool notifies_parent =
        (style & WS_CHILD) != 0 && (get_window_exstyle(msg.hwnd) & WS_EX_NOPARENTNOTIFY) == 0;
    const bool button_down = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                             msg.message == WM_MBUTTONDOWN || msg.message == WM_XBUTTONDOWN;
    if (notifies_parent && (msg.message == WM_DESTROY || button_down)) {
        const uint32_t parent = _GetParent(msg.hwnd);
        const uint32_t id = get_window_id(msg.hwnd);
        uint32_t lParam = msg.hwnd;
        if (button_down) {
            int32_t screen[4] = {};
            get_window_rect_screen(msg.hwnd, screen);
            const int32_t x = msg.pt_x - screen[0];
            const int32_t y = msg.pt_y - screen[1];
            lParam = (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
        }
        send_message_native(parent, WM_PARENTNOTIFY, (id << 16) | (msg.message & 0xFFFF), lParam);
    }
    if (msg.message == WM_TIMER && msg.lParam != 0) {
        vm::thread_call_stdcall(self, msg.lParam, 4, msg.hwnd, WM_TIMER, msg.wParam, msg.time);
    }
    return result;
}

} // namespace

int peek_system_message(vm::thread_context* thread, guest_msg* msg, uint32_t hwnd, uint32_t min, uint32_t max,
                        bool remove)
{
    if (hwnd != 0 && hwnd == get_desktop_window()) {
        return 0;
    }
    user32_thread_context* record = user32_thread(thread);
    if (record == nullptr) {
        LOG_E("failed to get GUI thread information\n");
        return -1;
    }
    vm::process_context* process = vm::thread_get_process(thread);
    const uint32_t active = record->info.hwndActive;
    if (active != 0 && (hwnd == 0 || hwnd == active)) {
        // Input is made only when the filter covers the whole key or mouse range.
        const bool keys = min <= WM_KEYDOWN && max >= WM_KEYLAST;
        const bool mouse = min <= WM_MOUSEMOVE && max >= WM_MOUSELAST;
        if ((keys || mouse) && make_input_message(process, active, keys, mouse, msg, remove)) {
            return 1;
        }
        if (min <= WM_SYSCOMMAND && WM_SYSCOMMAND <= max && vm::win32_take_close_request(remove ? 1 : 0) != 0) {
            LOG_D("SC_CLOSE\n");
            *msg = made_message(active, WM_SYSCOMMAND, SC_CLOSE);
            return 1;
        }
    }
    if (min <= WM_PAINT && WM_PAINT <= max) {
        const uint32_t window = window_to_paint(thread);
        if (window != 0 && (hwnd == 0 || hwnd == window)) {
            *msg = made_message(window, WM_PAINT, 0);
            return 1;
        }
    }
    if (min <= WM_TIMER && WM_TIMER <= max && make_timer_message(msg, remove)) {
        return 1;
    }
    return 0;
}

uint32_t _PeekMessageW(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax,
                       uint32_t wRemoveMsg)
{
    return peek_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}

uint32_t _PeekMessageA(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax,
                       uint32_t wRemoveMsg)
{
    return peek_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
}

uint32_t _GetMessageA(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax)
{
    return get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

uint32_t _GetMessageW(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax)
{
    return get_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax);
}

uint32_t _WaitMessage()
{
    vm::thread_context* self = vm::thread_get_current();
    while (vm::thread_is_running(self)) {
        const uint32_t seen = vm::thread_get_wake_count(self);
        guest_msg msg{};
        if (peek_into(&msg, 0, 0, 0, 0) != 0) {
            return 1;
        }
        if (vm::thread_wait_until(self, seen, vm::THREAD_NO_DEADLINE) < 0) {
            break;
        }
    }
    return 0;
}

uint32_t _MsgWaitForMultipleObjects(uint32_t nCount, guest_ptr<const uint32_t> pHandles, uint32_t fWaitAll,
                                    uint32_t dwMilliseconds, uint32_t /*dwWakeMask*/)
{
    if (nCount > MAX_WAIT_OBJECTS) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    uint32_t handles[MAX_WAIT_OBJECTS];
    if (nCount != 0) {
        const uint32_t* source = pHandles.get(nCount);
        if (source == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return WAIT_FAILED;
        }
        for (uint32_t i = 0; i < nCount; ++i) {
            handles[i] = source[i];
        }
    }
    vm::thread_context* self = vm::thread_get_current();
    const bool forever = dwMilliseconds == INFINITE_WAIT;
    const uint64_t deadline = forever ? vm::THREAD_NO_DEADLINE : vm::thread_deadline_after(dwMilliseconds);
    uint32_t result = WAIT_FAILED;
    while (vm::thread_is_running(self)) {
        const uint32_t seen = vm::thread_get_wake_count(self);
        guest_msg msg{};
        // Any message PeekMessage would return ends the wait; the wake mask is not read.
        if (peek_into(&msg, 0, 0, 0, 0) != 0) {
            return nCount;
        }
        if (nCount != 0) {
            result = kernel32::wait_for_objects(nCount, handles, fWaitAll != 0, 0);
            if (result != WAIT_TIMEOUT) {
                return result;
            }
        }
        result = WAIT_TIMEOUT;
        const uint64_t now = vm::thread_now();
        if (!forever && now >= deadline) {
            return WAIT_TIMEOUT;
        }
        uint64_t until = now + MSG_WAIT_SLICE_MS;
        const int32_t due = next_timer_due(self);
        if (due < static_cast<int32_t>(MSG_WAIT_SLICE_MS)) {
            until = now + static_cast<uint64_t>(due > 0 ? due : 0);
        }
        if (!forever && deadline < until) {
            until = deadline;
        }
        if (vm::thread_wait_until(self, seen, until) < 0) {
            break;
        }
    }
    return result;
}

int32_t _GetMessageTime()
{
    user32_thread_context* record = current_thread_context();
    return record != nullptr ? static_cast<int32_t>(record->last_message_time) : 0;
}

uint32_t _GetMessagePos()
{
    user32_thread_context* record = current_thread_context();
    return record != nullptr ? record->last_message_pos : 0;
}

uint32_t _DispatchMessageA(guest_ptr<const guest_msg> lpMsg)
{
    return dispatch_message(false, lpMsg);
}

uint32_t _DispatchMessageW(guest_ptr<const guest_msg> lpMsg)
{
    return dispatch_message(true, lpMsg);
}

uint32_t _TranslateMessage(guest_ptr<const guest_msg> /*lpMsg*/)
{
    // No character messages are made from key messages.
    return 0;
}

} // namespace ruk::dll::user32
