// user32: window placement, show state and coordinates.
//
// A window's rectangle is relative to its parent's top-left corner (the desktop's for a window without parent). There
// is no border, caption or menu bar, so the client area is the whole rectangle: client coordinates are window
// coordinates and GetClientRect is {0, 0, width, height}. Show state lives only in the style word (WS_VISIBLE,
// WS_MINIMIZE, WS_MAXIMIZE): minimising hides nothing and maximising makes a desktop-sized window at 0, 0. Z-order is
// the order of the sibling lists, which nothing here changes. Every move keeps the window DCs' origins at the window's
// screen position.
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/thunk.h"
#include "dll/user32/user32_message.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/message.h"

#include <cstdint>
#include <optional>

namespace ruk::dll::user32 {

using gdi32::gdi_rect;

using guest_point = win32::point;

// WINDOWPOS, the lParam of WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED.
struct guest_windowpos {
    uint32_t hwnd;
    uint32_t hwndInsertAfter;
    int32_t x;
    int32_t y;
    int32_t cx;
    int32_t cy;
    uint32_t flags;
};
static_assert(sizeof(guest_windowpos) == 28);

// WINDOWPLACEMENT.
struct guest_windowplacement {
    uint32_t length;
    uint32_t flags;
    uint32_t showCmd;
    guest_point ptMinPosition;
    guest_point ptMaxPosition;
    gdi_rect rcNormalPosition;
};
static_assert(sizeof(guest_windowplacement) == 44);

constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

constexpr uint32_t HWND_TOP = 0;
constexpr uint32_t HWND_TOPMOST = 0xFFFFFFFF;
constexpr uint32_t HWND_NOTOPMOST = 0xFFFFFFFE;

constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOWNA = 8;
constexpr int32_t SW_RESTORE = 9;
constexpr int32_t SW_SHOWDEFAULT = 10;
constexpr int32_t SW_FORCEMINIMIZE = 11;

uint32_t _GetWindowRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect);
uint32_t _GetClientRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect);
// GetClientRect on host values: the client rectangle, or none (ERROR_INVALID_WINDOW_HANDLE) for no window.
std::optional<gdi_rect> client_rect(uint32_t hwnd);
uint32_t _ClientToScreen(uint32_t hWnd, guest_ptr<guest_point> lpPoint);
uint32_t _ScreenToClient(uint32_t hWnd, guest_ptr<guest_point> lpPoint);
uint32_t _SetWindowPos(uint32_t hWnd, uint32_t hWndInsertAfter, int32_t X, int32_t Y, int32_t cx, int32_t cy,
                       uint32_t uFlags);
uint32_t _MoveWindow(uint32_t hWnd, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t bRepaint);
uint32_t _BeginDeferWindowPos(int32_t nNumWindows);
uint32_t _DeferWindowPos(uint32_t hWinPosInfo, uint32_t hWnd, uint32_t hWndInsertAfter, int32_t x, int32_t y,
                         int32_t cx, int32_t cy, uint32_t uFlags);
uint32_t _EndDeferWindowPos(uint32_t hWinPosInfo);
uint32_t _ShowWindow(uint32_t hWnd, int32_t nCmdShow);
uint32_t _ShowOwnedPopups(uint32_t hWnd, uint32_t fShow);
uint32_t _GetWindowPlacement(uint32_t hWnd, guest_ptr<guest_windowplacement> lpwndpl);
uint32_t _AdjustWindowRect(guest_ptr<gdi_rect> lpRect, uint32_t dwStyle, uint32_t bMenu);
uint32_t _AdjustWindowRectEx(guest_ptr<gdi_rect> lpRect, uint32_t dwStyle, uint32_t bMenu, uint32_t dwExStyle);
uint32_t _WindowFromPoint(int32_t x, int32_t y);

// Sets the origin of the window's DCs to its screen position, and the same for every descendant.
void update_dc_origins(uint32_t hwnd);
// Repaints the visible windows under a screen rectangle (what a hidden or destroyed window uncovered), bottom-most
// first, each before this returns.
void repaint_uncovered_area(const int32_t screen[4]);
// Called once a message has been dispatched: a WM_WINDOWPOSCHANGED posted by SetWindowPos carries a WINDOWPOS copy
// of its own, freed here. Any other message is left alone.
void release_dispatched_message(const guest_msg& msg);

} // namespace ruk::dll::user32
