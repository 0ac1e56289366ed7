// comctl32: the "SysTabControl32" class. The control keeps an ordered list of tab items as the app gives them (ANSI
// TCITEMA structures) and a current selection, and draws itself not as a row of tabs but as a selector: one tab-shaped
// header with the current item's text and a small raised button at each top corner carrying a left and a right
// triangle. A release of the left button anywhere on it sends NM_CLICK to the parent; the app decides what to select.
//
// The items live in host memory keyed by the window, each with its own copy of its text; of the extra bytes slot 0
// holds the item count, slot 1 stays 0 and slot 2 is the selection (any value; one that names no item shows no text).
#include "dll/comctl32/comctl32.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"

#include <string>
#include <vector>

namespace ruk::dll::comctl32 {

namespace {

constexpr uint32_t TCIF_TEXT = 0x0001;
constexpr uint32_t TA_CENTER = 6;

// The longest item text read from the app, terminator included.
constexpr uint32_t ITEM_TEXT_LIMIT = 0x10000;

// Height of the header and of the corner buttons.
constexpr int32_t HEADER = 16;

// TCITEMA.
struct guest_tcitem {
    uint32_t mask;
    uint32_t dwState;
    uint32_t dwStateMask;
    uint32_t pszText;
    int32_t cchTextMax;
    int32_t iImage;
    uint32_t lParam;
};
static_assert(sizeof(guest_tcitem) == 28);

struct tab_item {
    guest_tcitem item;    // as the app gave it; pszText is the app's pointer and is never read again
    bool has_text;
    std::string text;     // the item's own copy of its ANSI text
};

struct tab_items {
    std::vector<tab_item> list;
};

window_store<tab_items> items;

uint8_t* memory_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// The app's TCITEMA at `address`; false when it cannot be read.
bool read_tcitem(uint32_t address, guest_tcitem* item)
{
    const guest_tcitem* source = guest_ptr<const guest_tcitem>(memory_base(), address).get();
    if (source == nullptr) {
        return false;
    }
    *item = *source;
    return true;
}

// Builds an item from the app's TCITEMA: its text is copied when the mask names it and the pointer is not null.
// False when the text cannot be read.
bool make_item(const guest_tcitem& source, tab_item* item)
{
    item->item = source;
    item->has_text = false;
    item->text.clear();
    if ((source.mask & TCIF_TEXT) == 0 || source.pszText == 0) {
        return true;
    }
    const char* text = guest_string(guest_ptr<const char>(memory_base(), source.pszText), ITEM_TEXT_LIMIT);
    if (text == nullptr) {
        return false;
    }
    item->has_text = true;
    item->text.assign(text);
    return true;
}

// Copies the item's text into the app's buffer of `capacity` bytes, cut to fit with its terminator (never in the
// middle of a double-byte character).
void copy_text_out(const std::string& text, uint32_t address, int32_t capacity)
{
    if (address == 0 || capacity <= 0) {
        return;
    }
    uint32_t length = 0;
    while (length < text.size()) {
        const uint32_t step =
            vm::i18n_is_lead_byte(static_cast<uint8_t>(text[length])) != 0 && length + 1 < text.size() ? 2 : 1;
        if (length + step > static_cast<uint32_t>(capacity) - 1) {
            break;
        }
        length += step;
    }
    char* buffer = guest_ptr<char>(memory_base(), address).get(length + 1);
    if (buffer == nullptr) {
        return;
    }
    libc::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
}

uint32_t on_insert_item(uint32_t hwnd, uint32_t index, uint32_t lParam)
{
    guest_tcitem source;
    tab_item item;
    if (!read_tcitem(lParam, &source) || !make_item(source, &item)) {
        LOG_E("TCM_INSERTITEMA(hWnd=0x%08x): unreadable item 0x%08x\n", hwnd, lParam);
        return static_cast<uint32_t>(-1);
    }
    uint32_t count = 0;
    // An index past the end appends; the item's real index is returned.
    const uint32_t position = items.with(hwnd, [&](tab_items& tabs) {
        const uint32_t at = index < tabs.list.size() ? index : static_cast<uint32_t>(tabs.list.size());
        tabs.list.insert(tabs.list.begin() + at, std::move(item));
        count = static_cast<uint32_t>(tabs.list.size());
        return at;
    });
    set_slot(hwnd, 0, count);
    return position;
}

uint32_t on_get_item(uint32_t hwnd, uint32_t index, uint32_t lParam)
{
    guest_tcitem* target = guest_ptr<guest_tcitem>(memory_base(), lParam).get();
    if (target == nullptr) {
        return 0;
    }
    tab_item copy;
    const bool found = items.with(hwnd, [&](tab_items& tabs) {
        if (index >= tabs.list.size()) {
            return false;
        }
        copy = tabs.list[index];
        return true;
    });
    if (!found) {
        LOG_E("invalid index 0x%08x\n", index);
        return 0;
    }
    // The caller's mask, buffer and capacity stay; the text goes into the buffer.
    target->dwState = copy.item.dwState;
    target->dwStateMask = copy.item.dwStateMask;
    target->iImage = copy.item.iImage;
    target->lParam = copy.item.lParam;
    if ((target->mask & TCIF_TEXT) != 0) {
        copy_text_out(copy.has_text ? copy.text : std::string(), target->pszText, target->cchTextMax);
    }
    return 1;
}

uint32_t on_set_item(uint32_t hwnd, uint32_t index, uint32_t lParam)
{
    guest_tcitem source;
    tab_item item;
    if (!read_tcitem(lParam, &source) || !make_item(source, &item)) {
        LOG_E("TCM_SETITEMA(hWnd=0x%08x): unreadable item 0x%08x\n", hwnd, lParam);
        return 0;
    }
    const bool found = items.with(hwnd, [&](tab_items& tabs) {
        if (index >= tabs.list.size()) {
            return false;
        }
        tab_item& old = tabs.list[index];
        if ((source.mask & TCIF_TEXT) == 0) {
            // Without TCIF_TEXT the item keeps its text.
            item.has_text = old.has_text;
            item.text = std::move(old.text);
        }
        old = std::move(item);
        return true;
    });
    if (!found) {
        LOG_E("invalid index 0x%08x\n", index);
        return 0;
    }
    return 1;
}

uint32_t on_click(uint32_t hwnd)
{
    const uint32_t parent = user32::_GetParent(hwnd);
    if (parent == 0) {
        return 0;
    }
    auto* header = static_cast<guest_nmhdr*>(message_block(sizeof(guest_nmhdr)));
    if (header == nullptr) {
        return 0;
    }
    header->hwndFrom = hwnd;
    header->idFrom = user32::_GetWindowLongW(hwnd, GWL_ID);
    header->code = NM_CLICK;
    user32::_SendMessageW(parent, WM_NOTIFY, header->idFrom, vm::process_host_to_guest(header));
    return 0;
}

uint32_t on_paint(uint32_t hwnd)
{
    const uint32_t selection = get_slot(hwnd, 2);
    bool has_text = false;
    std::string text;
    items.with(hwnd, [&](tab_items& tabs) {
        if (selection < tabs.list.size() && tabs.list[selection].has_text) {
            has_text = true;
            text = tabs.list[selection].text;
        }
        return 0;
    });

    paint_scope paint(hwnd);
    const uint32_t hdc = paint.hdc();
    if (hdc == 0) {
        return 0;
    }
    const gdi_rect p = paint.paint_rect();
    const int32_t W = p.right;
    const int32_t H = p.bottom;
    const uint32_t light = sys_brush(COLOR_BTNHIGHLIGHT);
    const uint32_t shadow = sys_brush(COLOR_BTNSHADOW);
    fill(hdc, p.left, p.top, p.right, p.bottom, sys_brush(COLOR_BTNFACE));

    // The two corner buttons, raised.
    fill(hdc, 0, 0, HEADER, 1, light);
    fill(hdc, 0, 0, 1, HEADER, light);
    fill(hdc, W - HEADER, 0, W, 1, light);
    fill(hdc, W - HEADER, 0, W - HEADER + 1, HEADER, light);
    fill(hdc, HEADER - 1, 0, HEADER, HEADER, shadow);
    fill(hdc, 0, HEADER - 1, HEADER, HEADER, shadow);
    fill(hdc, W - 1, 0, W, HEADER, shadow);
    fill(hdc, W - HEADER, HEADER - 1, W, HEADER, shadow);
    // The header between them, open towards the body, with cut upper corners.
    fill(hdc, 18, 0, W - 18, 1, light);
    fill(hdc, 17, 1, 18, 2, light);
    fill(hdc, 16, 2, 17, HEADER, light);
    // The body's top under the buttons and its left edge.
    fill(hdc, 0, HEADER, HEADER, HEADER + 1, light);
    fill(hdc, 0, HEADER, 1, H, light);
    fill(hdc, W - HEADER, HEADER, W, HEADER + 1, light);
    // The header's right side, then the body's bottom and right edges.
    fill(hdc, W - 19, 0, W - 18, 1, shadow);
    fill(hdc, W - 18, 1, W - 17, 2, shadow);
    fill(hdc, W - 17, 2, W - HEADER, HEADER, shadow);
    fill(hdc, 0, H - 1, W, H, shadow);
    fill(hdc, W - 1, HEADER, W, H, shadow);

    set_text_look(hdc, COLOR_BTNTEXT);
    const uint32_t old_align = gdi32::_SetTextAlign(hdc, TA_CENTER);
    if (has_text && !text.empty()) {
        gdi32::text_out(hdc, (p.right - p.left) / 2, 2, std::string_view(text));
    }
    text_out(hdc, 8, 2, std::u16string(1, u'\u25C2'));
    text_out(hdc, W - 8, 2, std::u16string(1, u'\u25B8'));
    gdi32::_SetTextAlign(hdc, old_align);
    return 0;
}

} // namespace

uint32_t __WndProc_Tab(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_CREATE:
        set_slot(hWnd, 0, 0);
        set_slot(hWnd, 1, 0);
        return user32::_DefWindowProcW(hWnd, Msg, wParam, lParam);
    case WM_PAINT:
        return on_paint(hWnd);
    case WM_LBUTTONUP:
        return on_click(hWnd);
    case TCM_GETITEMA:
        return on_get_item(hWnd, wParam, lParam);
    case TCM_SETITEMA:
        return on_set_item(hWnd, wParam, lParam);
    case TCM_INSERTITEMA:
        return on_insert_item(hWnd, wParam, lParam);
    case TCM_GETCURSEL:
        return get_slot(hWnd, 2);
    case TCM_SETCURSEL: {
        const uint32_t previous = get_slot(hWnd, 2);
        set_slot(hWnd, 2, wParam);
        return previous;
    }
    case WM_NCCREATE:
    case WM_NCDESTROY:
        // A window handle can be reused: its items start and end with the window.
        items.forget(hWnd);
        return unhandled_message("__WndProc_Tab", hWnd, Msg, wParam, lParam);
    default:
        return unhandled_message("__WndProc_Tab", hWnd, Msg, wParam, lParam);
    }
}

} // namespace ruk::dll::comctl32
