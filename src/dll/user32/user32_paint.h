// user32: update regions, painting and window DCs.
//
// Each window keeps an update region (a GDI region in window coordinates, 0 for none) and an erase-pending flag,
// read and written only under the window's lock. Invalidation adds to the region what is not covered by visible
// siblings above the window or by its visible children; message retrieval turns a window with a non-empty region into
// WM_PAINT (find_window_to_paint), and BeginPaint takes the region away. A window DC draws straight into the display
// surface with its origin at the window's screen position and is not clipped to the window; only the DC BeginPaint
// hands out is clipped, to the update region it took.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/thunk.h"
#include "ruk/win32/message.h"

#include <cstdint>

namespace ruk::vm {
struct thread_context;
}

namespace ruk::dll::user32 {

using gdi32::gdi_rect;

// PAINTSTRUCT.
struct guest_paintstruct {
    uint32_t hdc;
    uint32_t fErase;
    gdi_rect rcPaint;
    uint32_t fRestore;
    uint32_t fIncUpdate;
    uint8_t rgbReserved[32];
};
static_assert(sizeof(guest_paintstruct) == 64);

constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;
constexpr uint32_t RDW_FRAME = 0x0400;

// ORs hrgn (window coordinates; it stays the caller's) into the window's update region, raising erase pending when
// `erase` is set. False for a handle that names no window.
bool set_update_region(uint32_t hwnd, uint32_t hrgn, bool erase);
// Hands out the window's update region (0 for none; the caller deletes it) and erase flag, clearing both.
void take_update_region(uint32_t hwnd, uint32_t* region, bool* erase);
// The bounding box of the window's update region; true when the region has at least one rectangle.
bool get_update_box(uint32_t hwnd, gdi_rect* box);
// Deletes the window's update region (its destruction).
void discard_update_region(uint32_t hwnd);
// The window of `thread` to paint next among hwnd's descendants (hwnd 0: all top-level windows), bottom-most first and
// a parent before its children; hidden windows and windows of other threads are passed over with their descendants.
// 0 when none needs painting. Message retrieval calls it with hwnd 0 to make WM_PAINT.
uint32_t find_window_to_paint(vm::thread_context* thread, uint32_t hwnd);

// BeginPaint and EndPaint on a host PAINTSTRUCT (DefWindowProc's WM_PAINT).
uint32_t begin_paint(uint32_t hwnd, guest_paintstruct* paint);
void end_paint(uint32_t hwnd, const guest_paintstruct* paint);
// FillRect on a host rectangle; false when hdc names no DC.
bool fill_rect(uint32_t hdc, const gdi_rect& rect, uint32_t hbr);

uint32_t _InvalidateRect(uint32_t hWnd, guest_ptr<const gdi_rect> lpRect, uint32_t bErase);
uint32_t _InvalidateRgn(uint32_t hWnd, uint32_t hRgn, uint32_t bErase);
uint32_t _RedrawWindow(uint32_t hWnd, guest_ptr<const gdi_rect> lprcUpdate, uint32_t hrgnUpdate, uint32_t flags);
uint32_t _UpdateWindow(uint32_t hWnd);
uint32_t _GetUpdateRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect, uint32_t bErase);
uint32_t _BeginPaint(uint32_t hWnd, guest_ptr<guest_paintstruct> lpPaint);
uint32_t _EndPaint(uint32_t hWnd, guest_ptr<const guest_paintstruct> lpPaint);
uint32_t _SetWindowRgn(uint32_t hWnd, uint32_t hRgn, uint32_t bRedraw);
uint32_t _GetDC(uint32_t hWnd);
uint32_t _GetWindowDC(uint32_t hWnd);
uint32_t _ReleaseDC(uint32_t hWnd, uint32_t hDC);
uint32_t _FillRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc, uint32_t hbr);
uint32_t _FrameRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc, uint32_t hbr);
uint32_t _InvertRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc);

// The host forms of InvalidateRect and RedrawWindow: `rect` in window coordinates, null for the whole window.
uint32_t invalidate_rect(uint32_t hwnd, const gdi_rect* rect, bool erase);
uint32_t redraw_window(uint32_t hwnd, const gdi_rect* rect, uint32_t hrgn, uint32_t flags);

} // namespace ruk::dll::user32
