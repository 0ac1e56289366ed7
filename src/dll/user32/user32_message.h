// user32 message queues: the three rings of every GUI thread, the posting, sending and retrieval calls built on them,
// and the input side (input sinks, the input message maker, key state, focus and activation).
//
// Each GUI thread's `user32_thread_context` holds `message_ring rings[3]`: the sent ring, the posted ring and the
// reply ring. The rings live in host memory with the thread record and are read and written only under the user32
// lock; the guest only ever sees copies of the MSG words.
//
// A message sent to a window of another thread is queued in that thread's sent ring and handed to its message loop
// like a posted one; the reply travels back through the sender's reply ring and meets the sender under the message's
// stamp. Host input goes into the process's input queue (`input_queue`), one entry per key or button transition and
// per pointer position, in the order the host reported them; retrieval turns the oldest entry into its key or mouse
// message when the rings have nothing to give. Close, paint and timer messages are never queued: retrieval makes them
// from state.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/message.h"

#include <cstdint>
#include <vector>

namespace ruk::vm {
struct thread_context;
struct process_context;
} // namespace ruk::vm

namespace ruk::dll::user32 {

// The Windows MSG as it sits in guest memory.
using guest_msg = win32::msg;

// One slot of a ring: used while it holds a message; a slot cleared in the middle of the span is a hole. In the reply
// ring, `marker` tells the receiver's own note of a sent message it has taken (answered when the message is
// dispatched, or with 0 at the next retrieval) from a reply that came back for one of its own sends.
struct ring_entry {
    uint8_t used;
    uint8_t marker;
    guest_msg message;
    vm::thread_context* sender; // sending thread (sent and reply rings), posting thread (posted ring), or null
};

constexpr uint32_t RING_SIZE = 256;

// A circular store: the span runs from head to tail and counts its holes.
struct message_ring {
    ring_entry entries[RING_SIZE];
    uint32_t head;
    uint32_t tail;
    int32_t count;
};

// Ring indexes in the thread record.
enum : uint32_t {
    RING_SENT = 0,
    RING_POSTED = 1,
    RING_REPLY = 2,
};

constexpr uint32_t HWND_BROADCAST = 0xFFFF;
constexpr uint32_t PM_REMOVE = 1;

// Key state words: up is always this; a down word holds the repeat count and 0x40000000 when the key was down before.
constexpr uint32_t KEY_UP = 0xC0000000u;
constexpr uint32_t KEY_WAS_DOWN = 0x40000000u;

// One host input transition: a key or a mouse button going down or up, or the pointer reaching a new position.
struct input_event {
    uint32_t serial;  // tells an entry apart from the one that later takes its slot
    uint32_t message; // WM_KEYDOWN, WM_KEYUP, WM_MOUSEMOVE or a button's down or up message
    uint32_t vkey;    // the key or button's virtual key (0 for motion)
    uint32_t word;    // the key state word after the transition (lParam of a key message)
    uint32_t time;    // tick of the event
    int32_t x;        // pointer position at the event, desktop coordinates
    int32_t y;
};

// The input queue of a process: a circular store of the transitions not yet retrieved, oldest first. Written by the
// input sinks and read by retrieval, both under the process lock. Successive pointer positions share one entry (the
// latest); an event that finds the queue full is dropped, with one E line until the queue has room again.
constexpr uint32_t INPUT_QUEUE_SIZE = 1024;
struct input_queue {
    input_event events[INPUT_QUEUE_SIZE];
    uint32_t head;
    uint32_t count;
    uint32_t next_serial;
    bool full_logged;
};

// ---- Rings (user32_post.cpp) ----

// Results of queue_post.
enum : int32_t {
    QUEUE_POSTED = 0,
    QUEUE_FULL = -1,   // the span holds 256 entries (holes included)
    QUEUE_NO_GUI = -2, // the thread has no user32 thread record
};

// A new stamp: the VM millisecond tick, or the previous stamp plus 1 when the tick has not passed it (several
// messages in one millisecond); never 0, the time of WM_QUIT. Taken under the user32 lock, so no two queued messages
// share one: a sent message and its reply meet under it.
uint32_t new_message_stamp();

// Appends a copy of `msg` (its pt replaced by the current pointer position) to ring `ring` of `thread` and wakes it.
// With `coalesce`, an equal waiting entry (same message; same hwnd unless msg.hwnd is 0) takes its place and only the
// wake happens.
int32_t queue_post(vm::thread_context* thread, uint32_t ring, const guest_msg& msg, vm::thread_context* sender,
                   bool coalesce);
// Looks for the oldest entry of ring `ring` of `thread` that matches hwnd (0 = any) and min..max (unsigned); in the
// reply ring only replies (never the thread's own markers) whose time equals `stamp` and, when *sender_inout is not
// null, whose sender is *sender_inout. Copies it to *out and its sender to *sender_inout (when given); with `remove`
// the entry is taken out. 1 found, 0 not.
int queue_peek(vm::thread_context* thread, uint32_t ring, uint32_t hwnd, uint32_t min, uint32_t max, bool remove,
               guest_msg* out, vm::thread_context** sender_inout, uint32_t stamp);
// Notes in the reply ring of `thread` that it has taken the sent message `msg` of `sender`. QUEUE_FULL when there is
// no room (the caller answers the sender at once).
int32_t queue_marker(vm::thread_context* thread, const guest_msg& msg, vm::thread_context* sender);
// Takes the calling thread's marker of the sent message with this hwnd and stamp, or with `any` the oldest marker.
// 1 found (the message to *out, its sender to *sender), 0 not.
int take_marker(vm::thread_context* thread, uint32_t hwnd, uint32_t stamp, bool any, guest_msg* out,
                vm::thread_context** sender);

// The top-level windows in z-order, copied under the user32 lock (what follows may run guest code).
std::vector<uint32_t> copy_top_level_windows();

// True when a message that may carry an address (not text-free) would cross into another process: the window's
// owner thread (or the target thread) belongs to a process other than the caller's. Such messages are refused with
// ERROR_ACCESS_DENIED.
bool crosses_process(vm::thread_context* target, uint32_t msg);

// ---- Posting and sending (user32_post.cpp, user32_send.cpp) ----

uint32_t _PostMessageA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _PostMessageW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _PostThreadMessageA(uint32_t idThread, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _PostThreadMessageW(uint32_t idThread, uint32_t Msg, uint32_t wParam, uint32_t lParam);
void _PostQuitMessage(int32_t nExitCode);
uint32_t _SendMessageA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _SendMessageW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _RegisterWindowMessageA(guest_ptr<const char> lpString);
uint32_t _RegisterWindowMessageW(guest_ptr<const char16_t> lpString);
uint32_t _SetMessageQueue(int32_t cMessagesMax);
// SendMessageW / PostMessageW for a UTF-16 caller (`unicode`), the A forms otherwise.
inline uint32_t send_in_form(bool unicode, uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    return unicode ? _SendMessageW(hwnd, msg, wParam, lParam) : _SendMessageA(hwnd, msg, wParam, lParam);
}
inline uint32_t post_in_form(bool unicode, uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    return unicode ? _PostMessageW(hwnd, msg, wParam, lParam) : _PostMessageA(hwnd, msg, wParam, lParam);
}

// Sends in the window's own form: SendMessageW to a UTF-16 window, SendMessageA otherwise.
uint32_t send_message_native(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam);

// Answers the sent message `msg` taken from the calling thread's sent ring: calls the window procedure in the
// window's own form and returns the result to `sender`.
void serve_sent_message(const guest_msg& msg, vm::thread_context* sender);
// Posts `result` as the reply to a sent message whose marker is `marker`.
void reply_to_sender(const guest_msg& marker, vm::thread_context* sender, uint32_t result);
// Answers with 0 every sent message the calling thread took but has not begun to dispatch.
void answer_stale_markers(vm::thread_context* thread);

// ---- Retrieval, waiting, dispatch (user32_get.cpp) ----

uint32_t _PeekMessageA(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax,
                       uint32_t wRemoveMsg);
uint32_t _PeekMessageW(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax,
                       uint32_t wRemoveMsg);
uint32_t _GetMessageA(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax);
uint32_t _GetMessageW(guest_ptr<guest_msg> lpMsg, uint32_t hWnd, uint32_t wMsgFilterMin, uint32_t wMsgFilterMax);
uint32_t _WaitMessage();
uint32_t _MsgWaitForMultipleObjects(uint32_t nCount, guest_ptr<const uint32_t> pHandles, uint32_t fWaitAll,
                                    uint32_t dwMilliseconds, uint32_t dwWakeMask);
int32_t _GetMessageTime();
uint32_t _GetMessagePos();
uint32_t _DispatchMessageA(guest_ptr<const guest_msg> lpMsg);
uint32_t _DispatchMessageW(guest_ptr<const guest_msg> lpMsg);
uint32_t _TranslateMessage(guest_ptr<const guest_msg> lpMsg);

// The synthesised messages: 1 made, 0 none, -1 the thread has no user32 thread record.
int peek_system_message(vm::thread_context* thread, guest_msg* msg, uint32_t hwnd, uint32_t min, uint32_t max,
                        bool remove);

// ---- Input (user32_input.cpp) ----

// The input sinks of a process, called on the main thread; they never take the user32 lock. Each returns 0.
int post_keyboard_event(vm::process_context* process, uint32_t key_code, uint8_t down);
int post_mouse_motion_event(vm::process_context* process, int32_t x, int32_t y);
int post_mouse_button_event(vm::process_context* process, uint32_t button, uint8_t down);

// The virtual key of an internal key code, 0 for a code that has none.
uint32_t virtual_key_of(uint32_t key_code);
// The next key state word after a key event.
uint32_t next_key_word(uint32_t word, bool down);

// The message maker of retrieval: the oldest entry of the process's input queue that the filter takes (key
// transitions when `keys`, pointer and button ones when `mouse`) as its message for window hwnd (a key message) or the
// window under the entry's position, searched from hwnd (a mouse message). With `remove` the entry leaves the queue
// and its key state word becomes the reported one (GetKeyState); a pointer or button entry with no window under it
// is then dropped. False when no entry gives a message.
bool make_input_message(vm::process_context* process, uint32_t hwnd, bool keys, bool mouse, guest_msg* msg,
                        bool remove);

int16_t _GetKeyState(int32_t vKey);
int16_t _GetAsyncKeyState(int32_t vKey);
uint32_t _GetKeyboardState(guest_ptr<uint8_t> lpKeyState);
// The device state of every virtual key of the calling process in one read, as GetAsyncKeyState sees it key by key:
// 0x80 down, 0 up (all up in a process without user32's record). DirectInput's keyboard reads it.
void get_async_key_states(uint8_t state[256]);
uint32_t _SetKeyboardState(guest_ptr<const uint8_t> lpKeyState);
uint32_t _GetKeyboardLayout(uint32_t idThread);
int32_t _GetKeyboardLayoutList(int32_t nBuff, guest_ptr<uint32_t> lpList);
int32_t _GetKeyboardType(int32_t nTypeFlag);
uint32_t _GetActiveWindow();
uint32_t _SetActiveWindow(uint32_t hWnd);
uint32_t _GetFocus();
uint32_t _SetFocus(uint32_t hWnd);
uint32_t _EnableWindow(uint32_t hWnd, uint32_t bEnable);
uint32_t _GetCapture();
uint32_t _SetCapture(uint32_t hWnd);
uint32_t _ReleaseCapture();
uint32_t _SendIMEMessageExA(uint32_t hWnd, uint32_t lParam);
uint32_t _WINNLSEnableIME(uint32_t hWnd, uint32_t bFlag);
uint32_t _AttachThreadInput(uint32_t idAttach, uint32_t idAttachTo, uint32_t fAttach);

} // namespace ruk::dll::user32
