// user32: SendMessageA/W and the reply protocol.
//
// A send to a window of the calling thread calls the window procedure at once. A send to a window of another thread
// queues the message in that thread's sent ring under a fresh stamp and waits for the reply with that stamp in the
// caller's reply ring. While it waits, the caller answers the messages sent to it, so two threads that send to each
// other both finish. The receiver answers when it dispatches the message, or with 0 when it retrieves the next
// message without having dispatched it, so no sender waits for a reply that never comes. A sender also stops waiting
// (result 0) when the receiving thread has gone.
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_proc.h"

#include "dll/guest_args.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::user32 {

namespace {

// How often a waiting sender looks whether the receiving thread still lives (a thread that ends wakes nobody).
constexpr uint32_t RECEIVER_CHECK_MS = 100;

bool receiver_alive(vm::thread_context* receiver)
{
    return user32_thread(receiver) != nullptr && vm::thread_is_running(receiver);
}

// The sender's side of a send across threads: waits for the reply of the message with this stamp, answering what is
// sent to the calling thread meanwhile.
uint32_t wait_for_reply(vm::thread_context* self, vm::thread_context* receiver, uint32_t hwnd, uint32_t msg,
                        uint32_t stamp)
{
    for (;;) {
        // Read before looking: a reply or send that comes after the look moves the counter and ends the wait.
        const uint32_t seen = vm::thread_get_wake_count(self);
        guest_msg reply{};
        vm::thread_context* from = receiver;
        if (queue_peek(self, RING_REPLY, hwnd, msg, msg, true, &reply, &from, stamp) != 0) {
            return reply.lParam;
        }
        guest_msg incoming{};
        vm::thread_context* sender = nullptr;
        if (queue_peek(self, RING_SENT, 0, 0, 0xFFFFFFFFu, true, &incoming, &sender, 0) != 0) {
            serve_sent_message(incoming, sender);
            continue;
        }
        if (!vm::thread_is_running(self)) {
            return 0;
        }
        if (!receiver_alive(receiver)) {
            LOG_W("receiver of message 0x%04x to window 0x%08x has gone\n", msg, hwnd);
            return 0;
        }
        if (vm::thread_wait_until(self, seen, vm::thread_deadline_after(RECEIVER_CHECK_MS)) < 0) {
            return 0;
        }
    }
}

uint32_t send_message(bool unicode, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (hWnd == 0) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (hWnd == HWND_BROADCAST) {
        if (unicode) {
            TODO_STOP("hWnd == HWND_BROADCAST\n");
        }
        for (uint32_t hwnd : copy_top_level_windows()) {
            _SendMessageA(hwnd, Msg, wParam, lParam);
        }
        return 1;
    }
    vm::thread_context* receiver = nullptr;
    bool window_unicode = false;
    {
        user32_guard guard;
        if (window_object* window = get_window_object(hWnd)) {
            receiver = window->owner_thread;
            window_unicode = window->unicode != 0;
        }
    }
    if (receiver == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    vm::thread_context* self = vm::thread_get_current();
    if (receiver == self) {
        return call_window_procedure(hWnd, Msg, wParam, lParam, unicode);
    }
    if (user32_thread(receiver) == nullptr) {
        LOG_E("failed to get owner thread of window 0x%08x\n", hWnd);
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (user32_thread(self) == nullptr) {
        // Without rings of its own the caller could never receive the reply.
        LOG_E("failed to get GUI thread information\n");
        return 0;
    }
    if (crosses_process(receiver, Msg)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }

    // The receiver's procedure gets the message in the window's own character set.
    uint32_t converted_wParam = wParam;
    uint32_t converted_lParam = lParam;
    bool converted = false;
    if (window_unicode != unicode) {
        converted = unicode ? convert_message_w2a(Msg, &converted_wParam, &converted_lParam)
                            : convert_message_a2w(Msg, &converted_wParam, &converted_lParam);
    }
    const uint32_t stamp = new_message_stamp();
    const guest_msg msg{hWnd, Msg, converted_wParam, converted_lParam, stamp, 0, 0};
    // A send is never merged with a waiting one: each sender waits for a reply under its own stamp.
    const int32_t queued = queue_post(receiver, RING_SENT, msg, self, false);
    uint32_t result = 0;
    if (queued == QUEUE_POSTED) {
        result = wait_for_reply(self, receiver, hWnd, Msg, stamp);
    } else {
        set_last_error(queued == QUEUE_FULL ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_WINDOW_HANDLE);
    }
    if (converted) {
        convert_message_back(Msg, converted_wParam, converted_lParam, wParam, lParam,
                             unicode ? CALLER_UTF16 : CALLER_ANSI, &result);
    }
    return result;
}

} // namespace

void reply_to_sender(const guest_msg& marker, vm::thread_context* sender, uint32_t result)
{
    guest_msg reply = marker;
    reply.lParam = result;
    const int32_t queued = queue_post(sender, RING_REPLY, reply, vm::thread_get_current(), false);
    if (queued == QUEUE_FULL) {
        LOG_E("failed to post message\n");
    }
}

void serve_sent_message(const guest_msg& msg, vm::thread_context* sender)
{
    const bool unicode = _IsWindowUnicode(msg.hwnd) != 0;
    const uint32_t result = call_window_procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam, unicode);
    reply_to_sender(msg, sender, result);
}

void answer_stale_markers(vm::thread_context* thread)
{
    guest_msg marker{};
    vm::thread_context* sender = nullptr;
    while (take_marker(thread, 0, 0, true, &marker, &sender) != 0) {
        reply_to_sender(marker, sender, 0);
    }
}

uint32_t send_message_native(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    return _IsWindowUnicode(hwnd) != 0 ? _SendMessageW(hwnd, msg, wParam, lParam)
                                       : _SendMessageA(hwnd, msg, wParam, lParam);
}

uint32_t _SendMessageA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return send_message(false, hWnd, Msg, wParam, lParam);
}

uint32_t _SendMessageW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return send_message(true, hWnd, Msg, wParam, lParam);
}

} // namespace ruk::dll::user32
