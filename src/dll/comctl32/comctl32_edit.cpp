// comctl32: the "Edit" class, a display-level control. It shows the window's text centred on one line in a sunken
// frame (the face colour when ES_READONLY is set, the window colour otherwise) and answers the EM_ messages apps ask
// most with fixed values; it keeps no state of its own and does not edit: keyboard and mouse input take the
// unhandled-message path.
#include "dll/comctl32/comctl32.h"

#include "platform/log.h"

namespace ruk::dll::comctl32 {

namespace {

constexpr uint32_t ES_READONLY = 0x0800;

// The frame and the centring follow the paint rectangle, so a partial repaint frames the invalid part.
uint32_t on_paint(uint32_t hwnd)
{
    paint_scope paint(hwnd);
    const uint32_t hdc = paint.hdc();
    if (hdc == 0) {
        return 0;
    }
    const gdi_rect p = paint.paint_rect();
    const int32_t L = p.left;
    const int32_t T = p.top;
    const int32_t R = p.right;
    const int32_t B = p.bottom;
    const bool read_only = (window_style(hwnd) & ES_READONLY) != 0;
    fill(hdc, L, T, R, B, sys_brush(read_only ? COLOR_BTNFACE : COLOR_WINDOW));

    // A sunken one-pixel frame: shadow on the top and left, highlight on the bottom and right.
    const uint32_t shadow = sys_brush(COLOR_BTNSHADOW);
    const uint32_t light = sys_brush(COLOR_BTNHIGHLIGHT);
    fill(hdc, L, T, L + 1, B, shadow);
    fill(hdc, L, T, R, T + 1, shadow);
    fill(hdc, R - 1, T, R, B, light);
    fill(hdc, L, B - 1, R, B, light);

    const std::u16string text = window_text(hwnd);
    const gdi32::gdi_size extent = text_extent(hdc, text);
    set_text_look(hdc, COLOR_BTNTEXT);
    text_out(hdc, (R - extent.cx - L) / 2, (B - extent.cy - T) / 2, text);
    return 0;
}

} // namespace

uint32_t __WndProc_Edit(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_PAINT:
        return on_paint(hWnd);
    case EM_SETSEL:
        TODO_NOTE(todo_for{"on_set_sel"}, "EM_SETSEL(hWnd=0x%08x, wParam=0x%08x, lParam=0x%08x)\n", hWnd, wParam,
                  lParam);
        return 0;
    case EM_GETMODIFY:
        TODO_NOTE(todo_for{"on_get_modify"}, "EM_GETMODIFY(hWnd=0x%08x)\n", hWnd);
        return 0;
    case EM_SETMODIFY:
        TODO_NOTE(todo_for{"on_set_modify"}, "EM_SETMODIFY(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 0;
    case EM_GETLINECOUNT:
        TODO_NOTE(todo_for{"on_get_line_count"}, "EM_GETLINECOUNT(hWnd=0x%08x)\n", hWnd);
        return 1;
    case EM_LINEINDEX:
        TODO_NOTE(todo_for{"on_line_index"}, "EM_LINEINDEX(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 0;
    case EM_LINELENGTH:
        TODO_NOTE(todo_for{"on_line_length"}, "EM_LINELENGTH(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 0;
    case EM_REPLACESEL:
        // The text stays as it is.
        TODO_NOTE(todo_for{"on_replace_sel"}, "EM_REPLACESEL(hWnd=0x%08x, wParam=0x%08x, lParam=0x%08x)\n", hWnd,
                  wParam, lParam);
        return 0;
    case EM_LIMITTEXT:
        TODO_NOTE(todo_for{"on_limit_text"}, "EM_LIMITTEXT(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 1;
    case EM_SETREADONLY:
        // The style stays as it is.
        TODO_NOTE(todo_for{"on_set_readonly"}, "EM_SETREADONLY(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 1;
    default:
        return unhandled_message("__WndProc_Edit", hWnd, Msg, wParam, lParam);
    }
}

} // namespace ruk::dll::comctl32
