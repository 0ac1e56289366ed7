// comctl32: the "Static" class. Text labels drawn left-aligned, centred or right-aligned over the button face;
// filled rectangles, frames and etched lines in system colours; bitmap and icon statics draw nothing of their own.
#include "dll/comctl32/comctl32.h"

#include "dll/user32/user32.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_rect.h"
#include "platform/log.h"
#include "vm/win32.h"

namespace ruk::dll::comctl32 {

namespace {

// The types are values of one field, not flags that combine: SS_CENTER | SS_RIGHT is 3, which is
// SS_ICON. Compare them only after masking with SS_TYPEMASK.
constexpr uint32_t SS_LEFT = 0x00;
constexpr uint32_t SS_CENTER = 0x01;
constexpr uint32_t SS_RIGHT = 0x02;
constexpr uint32_t SS_ICON = 0x03;
constexpr uint32_t SS_BLACKRECT = 0x04;
constexpr uint32_t SS_GRAYRECT = 0x05;
constexpr uint32_t SS_WHITERECT = 0x06;
constexpr uint32_t SS_BLACKFRAME = 0x07;
constexpr uint32_t SS_GRAYFRAME = 0x08;
constexpr uint32_t SS_WHITEFRAME = 0x09;
constexpr uint32_t SS_SIMPLE = 0x0B;
constexpr uint32_t SS_LEFTNOWORDWRAP = 0x0C;
constexpr uint32_t SS_BITMAP = 0x0E;
constexpr uint32_t SS_ETCHEDHORZ = 0x10;
constexpr uint32_t SS_ETCHEDVERT = 0x11;
constexpr uint32_t SS_ETCHEDFRAME = 0x12;
// Keeps the low five bits: a style ending in 0x101 gives 0x01, SS_CENTER, and the higher style
// bits are ignored.
constexpr uint32_t SS_TYPEMASK = 0x1F;

constexpr uint32_t DT_LEFT = 0;

// The colour of the rectangle and frame types: black, gray and white by the system's text, shadow and highlight.
int32_t shape_color(uint32_t type)
{
    switch (type) {
    case SS_BLACKRECT:
    case SS_BLACKFRAME:
        return COLOR_WINDOWTEXT;
    case SS_GRAYRECT:
    case SS_GRAYFRAME:
        return COLOR_BTNSHADOW;
    // on_paint calls this only for the six rectangle and frame types, so what remains here is the
    // white pair.
    default:
        return COLOR_BTNHIGHLIGHT;
    }
}

void draw_text(uint32_t hwnd, uint32_t hdc, const gdi_rect& client, uint32_t format)
{
    // Filled before the text is looked at, so a label whose text became empty still erases what it
    // showed before.
    fill(hdc, client.left, client.top, client.right, client.bottom, sys_brush(COLOR_BTNFACE));
    set_text_look(hdc, COLOR_WINDOWTEXT);
    const std::u16string text = window_text(hwnd);
    if (text.empty()) {
        return;
    }
    // DrawTextW takes guest pointers, so both the text and the rectangle are copied to guest
    // memory. The two holders must stay in scope until the call returns; if either allocation
    // fails, only the background is drawn.
    guest_text copy(text);
    guest_scratch scratch;
    auto* rect = scratch.alloc<gdi_rect>();
    if (rect == nullptr || copy.pointer().is_null()) {
        return;
    }
    *rect = client;
    user32::_DrawTextW(hdc, copy.pointer(), copy.length(), scratch.at<gdi_rect>(rect), format);
}

// A one-pixel frame of the brush along the rectangle.
void frame(uint32_t hdc, const gdi_rect& r, uint32_t brush)
{
    // The edges are exclusive, so the last row and column lie at bottom - 1 and right - 1: a
    // rectangle from 0 to 10 gets lines at 0 and 9. The strips overlap at the corners, which is
    // harmless with a single brush.
    fill(hdc, r.left, r.top, r.right, r.top + 1, brush);
    fill(hdc, r.left, r.bottom - 1, r.right, r.bottom, brush);
    fill(hdc, r.left, r.top, r.left + 1, r.bottom, brush);
    fill(hdc, r.right - 1, r.top, r.right, r.bottom, brush);
}

void draw_etched(uint32_t hdc, const gdi_rect& c, uint32_t type)
{
    const uint32_t shadow = sys_brush(COLOR_BTNSHADOW);
    const uint32_t light = sys_brush(COLOR_BTNHIGHLIGHT);
    switch (type) {
    case SS_ETCHEDHORZ:
        // A shadow line with a highlight line directly below it reads as a groove. It lies at the
        // top of the client area, and the rows beneath it are left as the background erase drew
        // them.
        fill(hdc, c.left, c.top, c.right, c.top + 1, shadow);
        fill(hdc, c.left, c.top + 1, c.right, c.top + 2, light);
        break;
    case SS_ETCHEDVERT:
        fill(hdc, c.left, c.top, c.left + 1, c.bottom, shadow);
        fill(hdc, c.left + 1, c.top, c.left + 2, c.bottom, light);
        break;
    default: // SS_ETCHEDFRAME: a sunken groove
        // The highlight frame goes first, shifted by one pixel, and the shadow frame goes over it.
        // In a 10 by 10 client the highlight lines are at 1 and 9 and the shadow lines at 0 and 8;
        // where they cross, as at (8, 1), the shadow must win, so the order matters.
        frame(hdc, {c.left + 1, c.top + 1, c.right, c.bottom}, light);
        frame(hdc, {c.left, c.top, c.right - 1, c.bottom - 1}, shadow);
        break;
    }
}

// The type is switched on twice: first to reject unknown types and pick the text format before
// painting begins, then to draw. A new type has to be added to both switches.
uint32_t on_paint(uint32_t hwnd)
{
    const uint32_t type = window_style(hwnd) & SS_TYPEMASK;
    uint32_t format = 0;
    switch (type) {
    case SS_LEFT:
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
        format = DT_LEFT;
        break;
    case SS_CENTER:
        format = user32::DT_CENTER;
        break;
    case SS_RIGHT:
        format = user32::DT_RIGHT;
        break;
    case SS_ICON:
    case SS_BITMAP:
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME:
        break;
    default:
        // Reached by values the switch does not list, such as 0x0D, which is logged as type=13.
        TODO_STOP("type=%u\n", type);
    }

    // Layout uses the whole client area rather than the paint rectangle, so centred or
    // right-aligned text keeps its place when only part of the window needs painting.
    const gdi_rect client = client_rect(hwnd);
    // Declared outside the drawing switch so that every return below ends the paint, including
    // types that draw nothing.
    paint_scope paint(hwnd);
    const uint32_t hdc = paint.hdc();
    if (hdc == 0) {
        return 0;
    }
    switch (type) {
    case SS_LEFT:
    case SS_CENTER:
    case SS_RIGHT:
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
        draw_text(hwnd, hdc, client, format);
        break;
    case SS_BLACKRECT:
    case SS_GRAYRECT:
    case SS_WHITERECT:
        fill(hdc, client.left, client.top, client.right, client.bottom, sys_brush(shape_color(type)));
        break;
    case SS_BLACKFRAME:
    case SS_GRAYFRAME:
    case SS_WHITEFRAME:
        frame(hdc, client, sys_brush(shape_color(type)));
        break;
    case SS_ETCHEDHORZ:
    case SS_ETCHEDVERT:
    case SS_ETCHEDFRAME:
        draw_etched(hdc, client, type);
        break;
    default: // SS_ICON and SS_BITMAP: no image is drawn yet
        break;
    }
    return 0;
}

} // namespace

uint32_t __WndProc_Static(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    // Only painting is special to this class. The text is fetched from the window at each paint
    // and no copy is kept here, so there is nothing to refresh when it changes.
    if (Msg == WM_PAINT) {
        return on_paint(hWnd);
    }
    return unhandled_message("__WndProc_Static", hWnd, Msg, wParam, lParam);
}

} // namespace ruk::dll::comctl32
