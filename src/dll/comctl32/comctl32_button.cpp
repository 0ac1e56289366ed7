// comctl32: the "Button" class. Push buttons, check boxes, radio buttons with automatic grouping, group boxes and
// owner-drawn buttons, drawn in a fixed 3-D look from system colours. Slot 0 of the window's extra bytes is the check
// state (0 unchecked, 1 checked; any other value draws unchecked); a release of the left button is a click, which
// updates automatic check boxes and radio groups and posts WM_COMMAND (BN_CLICKED) to the parent.
#include "dll/comctl32/comctl32.h"

#include "dll/gdi32/gdi32_pen.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_proc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"

#include <vector>

namespace ruk::dll::comctl32 {

namespace {

constexpr uint32_t BN_CLICKED = 0;

constexpr uint32_t BS_PUSHBUTTON = 0;
constexpr uint32_t BS_DEFPUSHBUTTON = 1;
constexpr uint32_t BS_CHECKBOX = 2;
constexpr uint32_t BS_AUTOCHECKBOX = 3;
constexpr uint32_t BS_RADIOBUTTON = 4;
constexpr uint32_t BS_GROUPBOX = 7;
constexpr uint32_t BS_AUTORADIOBUTTON = 9;
constexpr uint32_t BS_OWNERDRAW = 11;
constexpr uint32_t BS_TYPEMASK = 0xF;

constexpr uint32_t ODT_BUTTON = 4;
constexpr uint32_t ODA_DRAWENTIRE = 1;

// The side of the check box and the radio circle.
constexpr int32_t MARK_BOX = 12;
// Where the label of a check box or radio button starts.
constexpr int32_t MARK_LABEL_X = 14;

// DRAWITEMSTRUCT.
struct guest_drawitemstruct {
    uint32_t CtlType;
    uint32_t CtlID;
    uint32_t itemID;
    uint32_t itemAction;
    uint32_t itemState;
    uint32_t hwndItem;
    uint32_t hDC;
    gdi_rect rcItem;
    uint32_t itemData;
};
static_assert(sizeof(guest_drawitemstruct) == 48);

uint32_t button_type(uint32_t hwnd)
{
    return window_style(hwnd) & BS_TYPEMASK;
}

bool is_button_class(uint32_t hwnd)
{
    const char16_t* name = user32::get_window_class_name(hwnd);
    return name != nullptr && vm::i18n_wcsicmp(name, u"Button") == 0;
}

// A group runs in creation order, and the window tree keeps the newest child first: the sibling created before a
// window is its next sibling in the tree, the one created after it its previous sibling.
constexpr uint32_t GW_CREATED_BEFORE = GW_HWNDNEXT;
constexpr uint32_t GW_CREATED_AFTER = GW_HWNDPREV;

// Checks the clicked automatic radio button and clears the others of its group: the run of automatic radio buttons
// from the nearest one at or before it (in creation order) that has WS_GROUP, or the oldest sibling, up to the next
// WS_GROUP. A sibling before it that is no automatic radio button ends the search with nothing changed.
void check_radio_group(uint32_t clicked)
{
    uint32_t first = clicked;
    for (uint32_t steps = 0; (window_style(first) & WS_GROUP) == 0; ++steps) {
        const uint32_t previous = user32::_GetWindow(first, GW_CREATED_BEFORE);
        if (previous == 0) {
            break; // the first sibling opens the group
        }
        if (!is_button_class(previous)) {
            const char16_t* name = user32::get_window_class_name(previous);
            LOG_E("invalid class name \"%S\"\n", name != nullptr ? name : u"");
            LOG_E("failed to find the first item of this group\n");
            return;
        }
        if (button_type(previous) != BS_AUTORADIOBUTTON || steps > 0xFFFF) {
            LOG_E("failed to find the first item of this group\n");
            return;
        }
        first = previous;
    }
    // The group's buttons, copied first: invalidation takes locks of its own.
    std::vector<uint32_t> group{first};
    for (uint32_t next = user32::_GetWindow(first, GW_CREATED_AFTER); next != 0 && group.size() <= 0xFFFF;
         next = user32::_GetWindow(next, GW_CREATED_AFTER)) {
        if (!is_button_class(next) || button_type(next) != BS_AUTORADIOBUTTON || (window_style(next) & WS_GROUP) != 0) {
            break;
        }
        group.push_back(next);
    }
    for (uint32_t button : group) {
        set_slot(button, 0, button == clicked ? 1 : 0);
        user32::invalidate_rect(button, nullptr, true);
    }
}

void on_click(uint32_t hwnd)
{
    switch (button_type(hwnd)) {
    case BS_AUTOCHECKBOX:
        set_slot(hwnd, 0, get_slot(hwnd, 0) == 0 ? 1 : 0);
        user32::invalidate_rect(hwnd, nullptr, true);
        break;
    case BS_AUTORADIOBUTTON:
        check_radio_group(hwnd);
        break;
    default:
        break;
    }
    const uint32_t parent = user32::_GetParent(hwnd);
    if (parent != 0 && user32::_IsChild(parent, hwnd) != 0) {
        const uint32_t id = user32::_GetWindowLongW(hwnd, GWL_ID) & 0xFFFF;
        user32::_PostMessageW(parent, WM_COMMAND, id | (BN_CLICKED << 16), hwnd);
    }
}

void draw_push_button(uint32_t hwnd, uint32_t hdc)
{
    const gdi_rect c = client_rect(hwnd);
    const int32_t L = c.left;
    const int32_t T = c.top;
    const int32_t R = c.right;
    const int32_t B = c.bottom;
    const uint32_t light = sys_brush(COLOR_BTNHIGHLIGHT);
    const uint32_t shadow = sys_brush(COLOR_BTNSHADOW);
    fill(hdc, L, T, R, B, sys_brush(COLOR_BTNFACE));
    // A raised double border.
    fill(hdc, L, T, L + 1, B, light);
    fill(hdc, L, T, R, T + 1, light);
    fill(hdc, R - 1, T, R, B, shadow);
    fill(hdc, L, B - 1, R, B, shadow);
    fill(hdc, L + 1, T + 1, L + 2, B - 1, light);
    fill(hdc, L + 1, T + 1, R - 1, T + 2, light);
    fill(hdc, R - 2, T + 1, R - 1, B - 1, shadow);
    fill(hdc, L + 1, B - 2, R - 1, B - 1, shadow);

    const std::u16string text = window_text(hwnd);
    const gdi32::gdi_size extent = text_extent(hdc, text);
    set_text_look(hdc, COLOR_BTNTEXT);
    text_out(hdc, (R - extent.cx - L) / 2, (B - extent.cy - T) / 2, text);
}

void draw_check_or_radio(uint32_t hwnd, uint32_t hdc, bool radio)
{
    const gdi_rect c = client_rect(hwnd);
    const int32_t H = c.bottom - c.top;
    const std::u16string text = window_text(hwnd);
    const gdi32::gdi_size extent = text_extent(hdc, text);
    set_text_look(hdc, COLOR_BTNTEXT);
    text_out(hdc, MARK_LABEL_X, (H - extent.cy) / 2, text);

    // The DC pen and brush for the mark; the DC's own objects are put back afterwards.
    const uint32_t old_pen = gdi32::_SelectObject(hdc, gdi32::_GetStockObject(DC_PEN));
    const uint32_t old_brush = gdi32::_SelectObject(hdc, gdi32::_GetStockObject(DC_BRUSH));
    gdi32::_SetDCPenColor(hdc, sys_color(COLOR_WINDOWTEXT));
    gdi32::_SetDCBrushColor(hdc, sys_color(COLOR_WINDOW));
    const int32_t y0 = (H - MARK_BOX) / 2;
    if (radio) {
        gdi32::_Ellipse(hdc, 0, y0, MARK_BOX, y0 + MARK_BOX);
    } else {
        gdi32::_Rectangle(hdc, 0, y0, MARK_BOX, y0 + MARK_BOX);
    }
    if (get_slot(hwnd, 0) == 1) {
        if (radio) {
            gdi32::_SetDCBrushColor(hdc, sys_color(COLOR_WINDOWTEXT));
            gdi32::_Ellipse(hdc, 3, y0 + 3, 9, y0 + 9);
        } else {
            const std::u16string mark(1, u'\u2713');
            const gdi32::gdi_size mark_extent = text_extent(hdc, mark);
            set_text_look(hdc, COLOR_WINDOWTEXT);
            text_out(hdc, (MARK_BOX - mark_extent.cx) / 2, (H - mark_extent.cy) / 2, mark);
        }
    }
    if (old_pen != 0) {
        gdi32::_SelectObject(hdc, old_pen);
    }
    if (old_brush != 0) {
        gdi32::_SelectObject(hdc, old_brush);
    }
}

void draw_group_box(uint32_t hwnd, uint32_t hdc)
{
    const gdi_rect c = client_rect(hwnd);
    const int32_t W = c.right - c.left;
    const int32_t H = c.bottom - c.top;
    const std::u16string text = window_text(hwnd);
    const gdi32::gdi_size extent = text_extent(hdc, text);
    const int32_t h = extent.cy / 2;
    const int32_t cx = extent.cx;

    const uint32_t old_brush = gdi32::_SelectObject(hdc, gdi32::_GetStockObject(DC_BRUSH));
    const uint32_t brush = gdi32::_GetStockObject(DC_BRUSH);
    // An etched frame with a gap for the label.
    gdi32::_SetDCBrushColor(hdc, sys_color(COLOR_BTNSHADOW));
    fill(hdc, 0, h - 1, 7, h, brush);
    fill(hdc, cx + 9, h - 1, W - 1, h, brush);
    fill(hdc, 0, h - 1, 1, H - 1, brush);
    fill(hdc, 0, H - 2, W - 2, H - 1, brush);
    fill(hdc, W - 2, h - 1, W - 1, H - 1, brush);
    gdi32::_SetDCBrushColor(hdc, sys_color(COLOR_BTNHIGHLIGHT));
    fill(hdc, 1, h, 7, h + 1, brush);
    fill(hdc, cx + 9, h, W - 2, h + 1, brush);
    fill(hdc, 1, h + 1, 2, H - 2, brush);
    fill(hdc, 0, H - 1, W - 1, H, brush);
    fill(hdc, W - 1, h - 1, W, H, brush);
    if (old_brush != 0) {
        gdi32::_SelectObject(hdc, old_brush);
    }

    set_text_look(hdc, COLOR_BTNTEXT);
    text_out(hdc, 8, 0, text);
}

void draw_owner_drawn(uint32_t hwnd, uint32_t hdc)
{
    auto* item = static_cast<guest_drawitemstruct*>(message_block(sizeof(guest_drawitemstruct)));
    if (item == nullptr) {
        return;
    }
    const uint32_t id = user32::_GetWindowLongW(hwnd, GWL_ID);
    item->CtlType = ODT_BUTTON;
    item->CtlID = id;
    item->itemAction = ODA_DRAWENTIRE;
    item->itemState = 0;
    item->hwndItem = hwnd;
    item->hDC = hdc;
    item->rcItem = client_rect(hwnd);
    const uint32_t parent = user32::_GetParent(hwnd);
    const uint32_t address = vm::process_host_to_guest(item);
    if (user32::_IsWindowUnicode(hwnd) != 0) {
        user32::_SendMessageW(parent, WM_DRAWITEM, id, address);
    } else {
        user32::_SendMessageA(parent, WM_DRAWITEM, id, address);
    }
}

uint32_t on_paint(uint32_t hwnd)
{
    paint_scope paint(hwnd);
    const uint32_t hdc = paint.hdc();
    if (hdc == 0) {
        return 0;
    }
    const uint32_t type = button_type(hwnd);
    switch (type) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        draw_push_button(hwnd, hdc);
        break;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
        draw_check_or_radio(hwnd, hdc, false);
        break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        draw_check_or_radio(hwnd, hdc, true);
        break;
    case BS_GROUPBOX:
        draw_group_box(hwnd, hdc);
        break;
    case BS_OWNERDRAW:
        draw_owner_drawn(hwnd, hdc);
        break;
    default:
        TODO_NOTE("style=%d\n", static_cast<int32_t>(type));
        draw_push_button(hwnd, hdc);
        break;
    }
    return 0;
}

} // namespace

uint32_t __WndProc_Button(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_CREATE:
        if (button_type(hWnd) == BS_AUTORADIOBUTTON) {
            set_slot(hWnd, 0, (window_style(hWnd) & WS_GROUP) != 0 ? 1 : 0);
        }
        return user32::_DefWindowProcW(hWnd, Msg, wParam, lParam);
    case WM_PAINT:
        return on_paint(hWnd);
    case WM_ERASEBKGND: {
        const gdi_rect c = client_rect(hWnd);
        fill(wParam, c.left, c.top, c.right, c.bottom, sys_brush(COLOR_BTNFACE));
        return 0;
    }
    case BM_GETCHECK:
        return get_slot(hWnd, 0);
    case BM_SETCHECK:
        set_slot(hWnd, 0, wParam);
        return 0;
    case WM_LBUTTONUP:
        on_click(hWnd);
        return 0;
    default:
        return unhandled_message("__WndProc_Button", hWnd, Msg, wParam, lParam);
    }
}

} // namespace ruk::dll::comctl32
