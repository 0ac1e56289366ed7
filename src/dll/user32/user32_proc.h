// user32: calls of window procedures, the conversion of message parameters between the ANSI and UTF-16 character sets,
// and the default window procedure.
//
// A window and a class keep one procedure value for ANSI callers and one for UTF-16 callers; the value of the other
// character set is a procedure handle (0xFFFF0000 + i). Calling through a handle means the procedure expects the other
// character set: the text-carrying parameters are converted into copies in the calling process's heap, the guest
// procedure is called, and text it returned is converted back into the caller's buffer. Messages are converted only
// there (and for sends across threads to a window of the other set), never when queued or retrieved.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::dll::user32 {

// Directions of `convert_message_back`: who called.
enum : int32_t {
    CALLER_ANSI = 0,
    CALLER_UTF16 = 1,
};

// True for the messages whose parameters never carry text or pointers to text (passed unchanged between character
// sets and between threads of other processes).
bool is_text_free_message(uint32_t msg);

// Converts the parameters of `msg` for a procedure of the other character set, in place: the ANSI caller's text
// becomes UTF-16 (a2w), or the UTF-16 caller's text ANSI (w2a). False for text-free messages (nothing changed); true
// otherwise, also when the message carries nothing this system converts (then the parameters are unchanged). The
// copies live in the calling process's heap until `convert_message_back`.
bool convert_message_a2w(uint32_t msg, uint32_t* wParam, uint32_t* lParam);
bool convert_message_w2a(uint32_t msg, uint32_t* wParam, uint32_t* lParam);
// After the call of a converted message: copies returned text into the caller's buffer (caller_wParam,
// caller_lParam), adjusts *result to the caller's character set and frees the copies. `direction` is CALLER_ANSI or
// CALLER_UTF16.
void convert_message_back(uint32_t msg, uint32_t wParam, uint32_t lParam, uint32_t caller_wParam,
                          uint32_t caller_lParam, int32_t direction, uint32_t* result);

// CallWindowProcA/W: calls the procedure value (a guest address or a procedure handle) on the calling thread with the
// caller's character set, converting the parameters when the procedure expects the other set.
uint32_t _CallWindowProcA(uint32_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _CallWindowProcW(uint32_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
// Calls the window's own procedure for a caller of the given character set: CallWindowProcW with the window's UTF-16
// procedure value when `unicode`, CallWindowProcA with its ANSI value otherwise. 0 for a handle that names no window.
uint32_t call_window_procedure(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam, bool unicode);

// The default window procedure (the procedures of the desktop class; every built-in class falls back to it).
uint32_t _DefWindowProcW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _DefWindowProcA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::user32
