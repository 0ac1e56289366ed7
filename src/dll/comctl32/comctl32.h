// comctl32.dll: the standard control classes and what every control window procedure shares.
//
// The module registers eleven window classes in every process at attach ("Button", "ComboBox", "Edit", "ListBox",
// "SysListView32", "msctls_progress32", "Static", "msctls_statusbar32", "SysTabControl32", "tooltips_class32",
// "msctls_trackbar32"); each class's procedure is the guest address of the module's own `_WndProc_*` export, so
// user32's dispatch and the guest reach the procedures through their thunks.
//
// Conventions of every control procedure:
// - A message the procedure does not handle goes through `unhandled_message`: the W line
//   "%s: [TODO] hWnd=0x%08x, Msg=0x%04x" naming the procedure, then DefWindowProcW, whose result is returned.
// - Control state in the window's extra bytes is kept to 32-bit slots (`get_slot` / `set_slot`, slot k at byte
//   offset 4k) holding only plain values: counts, check states, the selection. Anything else a control keeps (item
//   lists, texts) lives in host memory in a `window_store` keyed by the window handle, so a slot the app overwrites
//   with SetWindowLongW never leads the host to an address. A store's record is dropped at WM_NCDESTROY and at
//   WM_NCCREATE (a reused handle starts empty).
// - user32 and gdi32 are called on their host forms (rectangles, PAINTSTRUCTs and texts in host memory); guest memory
//   holds only what a message hands to guest code (`message_block`).
// - Painting happens only in WM_PAINT, between BeginPaint and EndPaint (`paint_scope`), into the DC BeginPaint
//   returns. Colours are system colours (`sys_brush`, `sys_color`); 3-D edges are one-pixel FillRect stripes,
//   highlight on the top and left and shadow on the bottom and right of raised parts. Text is drawn transparent in
//   COLOR_BTNTEXT unless a control says otherwise.
// - No guest code is called while holding the user32 lock or a store's lock.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/thunk.h"
#include "dll/user32/user32_paint.h"
#include "ruk/win32/message.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ruk::vm {
struct thread_context;
struct module_context;
} // namespace ruk::vm

namespace ruk::dll::comctl32 {

using gdi32::gdi_rect;

// The id the registration assigned.
extern uint32_t module_id;

// ---- Constants shared by the controls ----
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t CW_USEDEFAULT = 0x80000000;

constexpr int32_t GWL_ID = -12;
constexpr int32_t GWL_STYLE = -16;
constexpr uint32_t GW_HWNDNEXT = 2;
constexpr uint32_t GW_HWNDPREV = 3;

// System colour indexes.
constexpr int32_t COLOR_WINDOW = 5;
constexpr int32_t COLOR_WINDOWTEXT = 8;
constexpr int32_t COLOR_BTNFACE = 15;
constexpr int32_t COLOR_BTNSHADOW = 16;
constexpr int32_t COLOR_BTNTEXT = 18;
constexpr int32_t COLOR_BTNHIGHLIGHT = 20;

// gdi32 values.
constexpr int32_t TRANSPARENT = 1;
constexpr int32_t DC_BRUSH = 18;
constexpr int32_t DC_PEN = 19;

// NMHDR and the common notification codes.
struct guest_nmhdr {
    uint32_t hwndFrom;
    uint32_t idFrom;
    uint32_t code;
};
static_assert(sizeof(guest_nmhdr) == 12);
constexpr uint32_t NM_CLICK = static_cast<uint32_t>(-2);

// ---- The module (comctl32_module.cpp) ----

int comctl32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

// ---- Shared helpers of the control procedures (comctl32_module.cpp) ----

// The unhandled-message path: the W line naming `procedure` ("__WndProc_Button" ...), then DefWindowProcW.
uint32_t unhandled_message(const char* procedure, uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam);

// Slot k of the window's extra bytes (GetWindowLongW / SetWindowLongW at byte offset 4k).
uint32_t get_slot(uint32_t hwnd, int32_t slot);
void set_slot(uint32_t hwnd, int32_t slot, uint32_t value);

// A copy of the window's own text (UTF-16), empty for no window.
std::u16string window_text(uint32_t hwnd);
// The window's style.
uint32_t window_style(uint32_t hwnd);

// System colours: the brush of GetSysColorBrush and the COLORREF of GetSysColor.
uint32_t sys_brush(int32_t index);
uint32_t sys_color(int32_t index);

// A zero-filled block of `size` bytes on the calling thread's guest stack for a structure a message hands to guest
// code (WM_DRAWITEM's DRAWITEMSTRUCT, WM_NOTIFY's NMHDR); it lasts until the control procedure returns. Null when the
// thread has no guest stack.
void* message_block(uint32_t size);

// BeginPaint on a host PAINTSTRUCT, EndPaint when the scope ends. `hdc()` is 0 when BeginPaint failed.
class paint_scope {
public:
    explicit paint_scope(uint32_t hwnd);
    ~paint_scope();
    paint_scope(const paint_scope&) = delete;
    paint_scope& operator=(const paint_scope&) = delete;

    uint32_t hdc() const { return hdc_; }
    // The paint rectangle of the PAINTSTRUCT.
    gdi_rect paint_rect() const;

private:
    uint32_t hwnd_;
    user32::guest_paintstruct paint_{};
    uint32_t hdc_ = 0;
};

// Drawing helpers over a DC, on the host forms of the user32 and gdi32 calls.
// The client rectangle (GetClientRect); {0, 0, 0, 0} for no window.
gdi_rect client_rect(uint32_t hwnd);
// FillRect of (left, top, right, bottom) with the brush.
void fill(uint32_t hdc, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t brush);
// GetTextExtentPoint32W of the text (cx, cy); {0, 0} on failure.
gdi32::gdi_size text_extent(uint32_t hdc, const std::u16string& text);
// TextOutW of the text at (x, y).
void text_out(uint32_t hdc, int32_t x, int32_t y, const std::u16string& text);
// SetTextColor of the system colour and SetBkMode TRANSPARENT.
void set_text_look(uint32_t hdc, int32_t color_index);

// Host records of a control kind keyed by window handle (item lists, texts). Every access runs under the store's
// lock; the functions given must not call guest code or user32 functions that send messages.
template <typename Record>
class window_store {
public:
    // fn(Record&) on the window's record, made empty when missing; fn's result.
    template <typename F>
    auto with(uint32_t hwnd, F&& fn)
    {
        std::lock_guard<std::mutex> guard(lock_);
        return fn(records_[hwnd]);
    }
    // Drops the window's record (WM_NCCREATE and WM_NCDESTROY).
    void forget(uint32_t hwnd)
    {
        std::lock_guard<std::mutex> guard(lock_);
        records_.erase(hwnd);
    }

private:
    std::mutex lock_;
    std::unordered_map<uint32_t, Record> records_;
};

// ---- Module entry points (comctl32_minimal.cpp) ----

uint32_t _InitCommonControls();
uint32_t _InitCommonControlsEx(guest_ptr<const void> picce);
int32_t _FlatSB_GetScrollPos(uint32_t hwnd, int32_t code);
uint32_t _FlatSB_SetScrollInfo(uint32_t hwnd, int32_t fnBar, guest_ptr<const void> lpsi, uint32_t fRedraw);
uint32_t _FlatSB_SetScrollProp(uint32_t hwnd, uint32_t index, uint32_t newValue, uint32_t fRedraw);
uint32_t _InitializeFlatSB(uint32_t hwnd);
uint32_t _CreateStatusWindowA(int32_t style, guest_ptr<const char> lpszText, uint32_t hwndParent, uint32_t wID);

// ---- Window procedures (one file per control) ----

uint32_t __WndProc_ListView(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_ListBox(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_Progress(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_TrackBar(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_Tooltips(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_StatusBar(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t __WndProc_Button(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);   // comctl32_button.cpp
uint32_t __WndProc_Static(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);   // comctl32_static.cpp
uint32_t __WndProc_Edit(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);     // comctl32_edit.cpp
uint32_t __WndProc_ComboBox(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam); // comctl32_combo.cpp
uint32_t __WndProc_Tab(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);      // comctl32_tab.cpp

} // namespace ruk::dll::comctl32
