// user32: the message rings and the posting calls (PostMessage, PostThreadMessage, PostQuitMessage),
// RegisterWindowMessage and SetMessageQueue.
//
// A ring is a fixed array of 256 entries in the owner thread's record. Entries are added at the tail; an entry taken
// from the middle of the span only becomes a hole, and the span shrinks from the head, so the 256 limit counts holes
// too. A full ring refuses the post (FALSE, ERROR_NOT_ENOUGH_QUOTA); nothing is dropped silently. Every ring operation
// runs under the user32 lock, and the receiving thread is woken after the lock is left.
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_proc.h"

#include "devices/input/input.h"
#include "dll/guest_args.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

#include <string>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// Appends under the user32 lock (held by the caller); the receiving thread is woken by the caller afterwards.
int32_t append_locked(user32_thread_context* record, uint32_t ring, const guest_msg& msg, vm::thread_context* sender,
                      bool marker)
{
    message_ring& r = record->rings[ring];
    // Since count is the span from head to tail, holes included, a ring with free slots in the
    // middle can still refuse a message here.
    if (r.count >= static_cast<int32_t>(RING_SIZE)) {
        LOG_E("too many messages\n");
        return QUEUE_FULL;
    }
    // The tail stays at (head + count) % RING_SIZE, because remove_locked changes head and count
    // together. With 256 entries, head 250 and count 10 put the new message in slot 4.
    ring_entry& entry = r.entries[r.tail];
    entry.used = 1;
    // Markers share RING_REPLY with the replies; this flag keeps them apart, as queue_peek skips
    // marked entries there and take_marker takes nothing else.
    entry.marker = marker ? 1 : 0;
    entry.message = msg;
    entry.sender = sender;
    // The stored point is where the pointer is now, whatever the caller passed.
    vm::input_get_mouse_position(&entry.message.pt_x, &entry.message.pt_y);
    r.tail = (r.tail + 1) % RING_SIZE;
    ++r.count;
    return QUEUE_POSTED;
}

// Takes entry `index` out of the ring: a hole, and the head moves over every hole it reaches.
void remove_locked(message_ring& r, uint32_t index)
{
    r.entries[index].used = 0;
    // With entries in slots 3, 4 and 5, taking 4 leaves head 3 and count 3; taking 3 afterwards
    // moves the head over both, to 5, with count 1.
    if (index != r.head) {
        return;
    }
    // The count test must come first: in an emptied ring every slot is unused, so the search for a
    // used one would never end.
    while (r.count > 0 && r.entries[r.head].used == 0) {
        r.head = (r.head + 1) % RING_SIZE;
        --r.count;
    }
}

vm::thread_context* current_thread()
{
    return vm::thread_get_current();
}

// The common end of every post: FALSE with the matching last error when the ring refused the message.
uint32_t post_result(int32_t queued, uint32_t no_gui_error)
{
    switch (queued) {
    case QUEUE_POSTED:
        return 1;
    case QUEUE_FULL:
        set_last_error(ERROR_NOT_ENOUGH_QUOTA);
        return 0;
    // This is QUEUE_NO_GUI, a thread without a user32 record. The caller picks the error: a bad
    // window handle for window posts, a bad thread id for thread posts.
    default:
        set_last_error(no_gui_error);
        return 0;
    }
}

uint32_t post_thread_message(uint32_t idThread, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    vm::thread_context* target = vm::thread_get_by_id(idThread);
    if (target == nullptr) {
        set_last_error(ERROR_INVALID_THREAD_ID);
        return 0;
    }
    // The outcome is kept in a variable instead of returned at once, so that the refused post also
    // reaches the thread_release below.
    uint32_t result;
    if (crosses_process(target, Msg)) {
        set_last_error(ERROR_ACCESS_DENIED);
        result = 0;
    } else {
        // A thread message has window 0, so a queue_peek that filters on a window passes over it.
        // The zero point is overwritten in append_locked.
        const guest_msg msg{0, Msg, wParam, lParam, new_message_stamp(), 0, 0};
        result = post_result(queue_post(target, RING_POSTED, msg, current_thread(), false), ERROR_INVALID_THREAD_ID);
    }
    if (vm::thread_release(target) < 0) {
        LOG_E("failed to release thread %p\n", static_cast<void*>(target));
    }
    return result;
}

// Posts to one window, to every top-level window for HWND_BROADCAST, or to the calling thread for
// window 0. `unicode` is the character set of the caller's parameters; `name` serves only the
// diagnostic.
uint32_t post_message(bool unicode, const char* name, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (hWnd == 0) {
        return post_thread_message(vm::thread_get_id(current_thread()), Msg, wParam, lParam);
    }
    if (hWnd == HWND_BROADCAST) {
        // The loop runs over a copy of the handles, so the list is not locked while posting. A
        // window destroyed meanwhile only fails its own post, and the broadcast returns TRUE
        // whatever the single posts returned.
        for (uint32_t hwnd : copy_top_level_windows()) {
            // Each window is posted to through the variant of its own character set, so the
            // character set check further down does not trip. The parameters themselves are passed
            // on unconverted.
            if (_IsWindowUnicode(hwnd) != 0) {
                _PostMessageW(hwnd, Msg, wParam, lParam);
            } else {
                _PostMessageA(hwnd, Msg, wParam, lParam);
            }
        }
        return 1;
    }
    vm::thread_context* owner = nullptr;
    bool window_unicode = false;
    {
        // The lock covers only the lookup: owner and character set are copied out, and the window
        // object is not touched after the block.
        user32_guard guard;
        window_object* window = get_window_object(hWnd);
        if (window != nullptr) {
            owner = window->owner_thread;
            window_unicode = window->unicode != 0;
        }
    }
    if (owner == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (crosses_process(owner, Msg)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!is_text_free_message(Msg) && window_unicode != unicode) {
        TODO_STOP(todo_for{name}, "need to convert message params (Msg=0x%04x)\n", Msg);
    }
    const guest_msg msg{hWnd, Msg, wParam, lParam, new_message_stamp(), 0, 0};
    // WM_TIMER coalesces: while one for this window waits unread, another is not added and the
    // post still succeeds.
    return post_result(queue_post(owner, RING_POSTED, msg, current_thread(), Msg == WM_TIMER),
                       ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace

uint32_t new_message_stamp()
{
    // Reading and updating the shared last stamp under one lock keeps two threads from drawing the
    // same value.
    user32_guard guard;
    uint32_t& last = message_stamp();
    uint32_t stamp = vm::vm_get_ticks();
    // Never the previous stamp or one before it (two messages in one millisecond), and never 0, the time of WM_QUIT.
    if (static_cast<int32_t>(stamp - last) <= 0) {
        stamp = last + 1;
    }
    if (stamp == 0) {
        stamp = 1;
    }
    last = stamp;
    return stamp;
}

// Adds a message to one of the thread's rings and wakes the thread. With `coalesce`, a matching
// entry already waiting stands for the new one: it keeps its own parameters, stamp and place, and
// the result is still QUEUE_POSTED.
int32_t queue_post(vm::thread_context* thread, uint32_t ring, const guest_msg& msg, vm::thread_context* sender,
                   bool coalesce)
{
    int32_t result = QUEUE_POSTED;
    {
        user32_guard guard;
        user32_thread_context* record = thread != nullptr ? user32_thread(thread) : nullptr;
        if (record == nullptr) {
            return QUEUE_NO_GUI;
        }
        bool merged = false;
        if (coalesce) {
            const message_ring& r = record->rings[ring];
            for (int32_t i = 0; i < r.count; ++i) {
                const ring_entry& entry = r.entries[(r.head + i) % RING_SIZE];
                // Holes and markers never count as a match. A message for window 0 matches the
                // same message for any window, and in RING_REPLY only an entry with time 0 can
                // absorb another, since a stamped reply belongs to one particular wait.
                if (entry.used != 0 && entry.marker == 0 && entry.message.message == msg.message &&
                    (msg.hwnd == 0 || entry.message.hwnd == msg.hwnd) &&
                    (ring != RING_REPLY || entry.message.time == 0)) {
                    merged = true;
                    break;
                }
            }
        }
        if (!merged) {
            result = append_locked(record, ring, msg, sender, false);
        }
    }
    // A merged message wakes the thread too, because `result` keeps its initial QUEUE_POSTED.
    if (result == QUEUE_POSTED) {
        vm::thread_wake(thread);
    }
    return result;
}

// Adds an entry that only take_marker hands out. Unlike queue_post, it neither coalesces nor wakes
// the thread.
int32_t queue_marker(vm::thread_context* thread, const guest_msg& msg, vm::thread_context* sender)
{
    user32_guard guard;
    user32_thread_context* record = user32_thread(thread);
    if (record == nullptr) {
        return QUEUE_NO_GUI;
    }
    return append_locked(record, RING_REPLY, msg, sender, true);
}

// Finds the oldest matching entry and returns 1, or 0 with the outputs untouched. Window 0 matches
// every entry. `min` and `max` are inclusive and 0, 0 has no special meaning: it matches message 0
// alone, so an unfiltered search needs 0 to 0xFFFFFFFF.
int queue_peek(vm::thread_context* thread, uint32_t ring, uint32_t hwnd, uint32_t min, uint32_t max, bool remove,
               guest_msg* out, vm::thread_context** sender_inout, uint32_t stamp)
{
    user32_guard guard;
    user32_thread_context* record = thread != nullptr ? user32_thread(thread) : nullptr;
    if (record == nullptr) {
        return 0;
    }
    message_ring& r = record->rings[ring];
    for (int32_t i = 0; i < r.count; ++i) {
        const uint32_t index = (r.head + i) % RING_SIZE;
        const ring_entry& entry = r.entries[index];
        if (entry.used == 0 || (hwnd != 0 && entry.message.hwnd != hwnd) || entry.message.message < min ||
            entry.message.message > max) {
            continue;
        }
        // A reply is recognised by its stamp, so a search for stamp 1001 leaves the reply to 1002
        // in the ring. A non-null sender passed in narrows the match further; in the other rings
        // it is only an output.
        if (ring == RING_REPLY &&
            (entry.marker != 0 || entry.message.time != stamp ||
             (sender_inout != nullptr && *sender_inout != nullptr && entry.sender != *sender_inout))) {
            continue;
        }
        *out = entry.message;
        if (sender_inout != nullptr) {
            *sender_inout = entry.sender;
        }
        // The function returns right after a removal: remove_locked may have moved the head and
        // lowered the count, which this loop's positions depend on.
        if (remove) {
            remove_locked(r, index);
        }
        return 1;
    }
    return 0;
}

// Takes out the oldest marker, whatever its window and stamp when `any` is set, otherwise the one
// where both agree. `out` and `sender` are written only when it returns 1.
int take_marker(vm::thread_context* thread, uint32_t hwnd, uint32_t stamp, bool any, guest_msg* out,
                vm::thread_context** sender)
{
    user32_guard guard;
    user32_thread_context* record = thread != nullptr ? user32_thread(thread) : nullptr;
    if (record == nullptr) {
        return 0;
    }
    message_ring& r = record->rings[RING_REPLY];
    for (int32_t i = 0; i < r.count; ++i) {
        const uint32_t index = (r.head + i) % RING_SIZE;
        const ring_entry& entry = r.entries[index];
        if (entry.used == 0 || entry.marker == 0 ||
            (!any && (entry.message.hwnd != hwnd || entry.message.time != stamp))) {
            continue;
        }
        *out = entry.message;
        *sender = entry.sender;
        remove_locked(r, index);
        return 1;
    }
    return 0;
}

// Follows the sibling links under the lock and returns handles, not objects, so callers must
// expect some to be gone by the time they use them. The limit of 8192 handles bounds the walk, and
// a handle without an object ends it with those found so far.
std::vector<uint32_t> copy_top_level_windows()
{
    std::vector<uint32_t> handles;
    user32_guard guard;
    for (uint32_t hwnd = get_first_top_level_window(); hwnd != 0 && handles.size() < 0x2000;) {
        window_object* window = get_window_object(hwnd);
        if (window == nullptr) {
            break;
        }
        handles.push_back(hwnd);
        hwnd = window->next_sibling;
    }
    return handles;
}

// True when the message may carry guest addresses or text and the target runs in another process,
// where the caller's addresses mean nothing. Text-free messages, which include everything from
// WM_USER up, pass between processes.
bool crosses_process(vm::thread_context* target, uint32_t msg)
{
    return target != nullptr && !is_text_free_message(msg) &&
           vm::thread_get_process(target) != vm::process_get_current();
}

uint32_t _PostMessageA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return post_message(false, "_PostMessageA", hWnd, Msg, wParam, lParam);
}

uint32_t _PostMessageW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return post_message(true, "_PostMessageW", hWnd, Msg, wParam, lParam);
}

// The A and W variants are identical: with no window there is no character set to compare.
uint32_t _PostThreadMessageA(uint32_t idThread, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return post_thread_message(idThread, Msg, wParam, lParam);
}

uint32_t _PostThreadMessageW(uint32_t idThread, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return post_thread_message(idThread, Msg, wParam, lParam);
}

void _PostQuitMessage(int32_t nExitCode)
{
    TODO_NOTE("nExitCode=%d\n", nExitCode);
    // WM_QUIT carries time 0 and coalesces: while one waits, the first exit code stands and the call only wakes.
    const guest_msg msg{0, WM_QUIT, static_cast<uint32_t>(nExitCode), 0, 0, 0, 0};
    // Window 0 lets the merge find any waiting WM_QUIT. The call returns nothing, so a failure
    // shows only in the log and the last error.
    const int32_t queued = queue_post(current_thread(), RING_POSTED, msg, nullptr, true);
    if (queued != QUEUE_POSTED) {
        LOG_E("failed to post WM_QUIT(%d)\n", nExitCode);
        set_last_error(queued == QUEUE_FULL ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_THREAD_ID);
    }
}

uint32_t _RegisterWindowMessageW(guest_ptr<const char16_t> lpString)
{
    std::u16string name;
    if (!guest_text_to_host(lpString, &name)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Both variants pass the name on as UTF-16 with the same arguments, so an ANSI and a UTF-16
    // caller using the same name ask for the same atom.
    return vm::win32_add_atom_w(name.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _RegisterWindowMessageA(guest_ptr<const char> lpString)
{
    std::u16string name;
    if (!guest_text_to_host(lpString, &name)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_add_atom_w(name.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _SetMessageQueue(int32_t cMessagesMax)
{
    LOG_W("%s: [STUB] return TRUE (cMessagesMax=%d)\n", "_SetMessageQueue", cMessagesMax);
    return 1;
}

} // namespace ruk::dll::user32
