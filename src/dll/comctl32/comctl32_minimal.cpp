// comctl32: the initialisation and flat-scroll-bar entry points, CreateStatusWindowA, and the controls that keep no
// state of their own (list view, list box, progress bar, trackbar, tooltips, status bar).
#include "dll/comctl32/comctl32.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_proc.h"
#include "dll/gdi32/gdi32.h"
#include "platform/libc.h"
#include "platform/log.h"

namespace ruk::dll::comctl32 {

namespace {

// INITCOMMONCONTROLSEX and SCROLLINFO, whose ranges are checked but never read.
constexpr uint32_t INITCOMMONCONTROLSEX_SIZE = 8;
constexpr uint32_t SCROLLINFO_SIZE = 28;

// WM_PAINT of a control that shows only what BeginPaint's background erase draws.
uint32_t paint_nothing(uint32_t hwnd)
{
    paint_scope paint(hwnd);
    return 0;
}

} // namespace

uint32_t _InitCommonControls()
{
    TODO_NOTE("need to register window classes\n");
    return 0;
}

uint32_t _InitCommonControlsEx(guest_ptr<const void> picce)
{
    // Only the range is checked (an address outside guest memory is logged); the structure is not read.
    if (!picce.is_null()) {
        (void)picce.get(INITCOMMONCONTROLSEX_SIZE);
    }
    LOG_W("%s: [STUB] return TRUE\n", "_InitCommonControlsEx");
    return 1;
}

int32_t _FlatSB_GetScrollPos(uint32_t hwnd, int32_t code)
{
    LOG_W("%s: [STUB] return 0 (hwnd=0x%08x, code=%d)\n", "_FlatSB_GetScrollPos", hwnd, code);
    return 0;
}

uint32_t _FlatSB_SetScrollInfo(uint32_t hwnd, int32_t fnBar, guest_ptr<const void> lpsi, uint32_t fRedraw)
{
    if (!lpsi.is_null()) {
        (void)lpsi.get(SCROLLINFO_SIZE);
    }
    LOG_W("%s: [STUB] return FALSE (hwnd=0x%08x, fnBar=%d, fRedraw=%d)\n", "_FlatSB_SetScrollInfo", hwnd, fnBar,
          static_cast<int32_t>(fRedraw));
    return 0;
}

uint32_t _FlatSB_SetScrollProp(uint32_t hwnd, uint32_t index, uint32_t newValue, uint32_t fRedraw)
{
    LOG_W("%s: [STUB] return FALSE (hwnd=0x%08x, index=%u, newValue=0x%08x, fRedraw=%d)\n", "_FlatSB_SetScrollProp",
          hwnd, index, newValue, static_cast<int32_t>(fRedraw));
    return 0;
}

uint32_t _InitializeFlatSB(uint32_t hwnd)
{
    LOG_W("%s: [STUB] return FALSE (hwnd=0x%08x)\n", "_InitializeFlatSB", hwnd);
    return 0;
}

uint32_t _CreateStatusWindowA(int32_t style, guest_ptr<const char> lpszText, uint32_t hwndParent, uint32_t wID)
{
    const char* text = nullptr;
    if (!lpszText.is_null()) {
        text = guest_string(lpszText);
        if (text == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    const uint32_t instance = kernel32::_GetModuleHandleA(guest_ptr<const char>());
    return user32::create_window_a(0, "msctls_statusbar32", text, static_cast<uint32_t>(style),
                                   static_cast<int32_t>(CW_USEDEFAULT), static_cast<int32_t>(CW_USEDEFAULT),
                                   static_cast<int32_t>(CW_USEDEFAULT), static_cast<int32_t>(CW_USEDEFAULT), hwndParent,
                                   wID, instance, 0);
}

// ---- The controls without state ----

uint32_t __WndProc_ListView(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return user32::_DefWindowProcW(hWnd, Msg, wParam, lParam);
}

uint32_t __WndProc_ListBox(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (Msg == WM_PAINT) {
        return paint_nothing(hWnd);
    }
    return unhandled_message("__WndProc_ListBox", hWnd, Msg, wParam, lParam);
}

uint32_t __WndProc_Progress(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (Msg == WM_PAINT) {
        return paint_nothing(hWnd);
    }
    return unhandled_message("__WndProc_Progress", hWnd, Msg, wParam, lParam);
}

uint32_t __WndProc_TrackBar(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (Msg == WM_PAINT) {
        return paint_nothing(hWnd);
    }
    return unhandled_message("__WndProc_TrackBar", hWnd, Msg, wParam, lParam);
}

uint32_t __WndProc_Tooltips(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_CREATE:
        return user32::_DefWindowProcW(hWnd, Msg, wParam, lParam);
    case WM_PAINT: {
        // Nothing is drawn, but the update region is taken so the window does not ask to be painted again at once.
        uint32_t region = 0;
        bool erase = false;
        user32::take_update_region(hWnd, &region, &erase);
        if (region != 0) {
            gdi32::_DeleteObject(region);
        }
        return 0;
    }
    default:
        return unhandled_message("__WndProc_Tooltips", hWnd, Msg, wParam, lParam);
    }
}

uint32_t __WndProc_StatusBar(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    if (Msg == SB_SETTEXTA) {
        TODO_NOTE("SB_SETTEXTA\n");
        return 0;
    }
    return unhandled_message("__WndProc_StatusBar", hWnd, Msg, wParam, lParam);
}

} // namespace ruk::dll::comctl32
