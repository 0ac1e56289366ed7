// comctl32: the "ComboBox" class, a string list without a look of its own. CB_ADDSTRING appends a UTF-16 copy of the
// string (converted from the ANSI code page for an ANSI window), CB_GETCOUNT and CB_RESETCONTENT count and empty the
// list; the control draws nothing. The strings live in host memory keyed by the window; slot 0 of the extra bytes
// holds the item count and slot 1 stays 0 (no address is ever kept where the app can write).
#include "dll/comctl32/comctl32.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "platform/log.h"
#include "vm/process.h"

#include <vector>

namespace ruk::dll::comctl32 {

namespace {

constexpr uint32_t CB_ERR = static_cast<uint32_t>(-1);

// The longest string CB_ADDSTRING reads, in units before the terminator.
constexpr uint32_t ITEM_TEXT_LIMIT = 0xFFFF;

struct combo_items {
    std::vector<std::u16string> texts;
};

window_store<combo_items> items;

// The string at `address` as UTF-16: copied from a UTF-16 window, converted with the ANSI code page from an ANSI
// window. False when the string cannot be read (null, outside guest memory, unterminated within the limit).
bool read_item_text(uint32_t hwnd, uint32_t address, std::u16string* text)
{
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    if (user32::_IsWindowUnicode(hwnd) != 0) {
        return guest_text_to_host(guest_ptr<const char16_t>(base, address), text, ITEM_TEXT_LIMIT);
    }
    return guest_text_to_host(guest_ptr<const char>(base, address), text, ITEM_TEXT_LIMIT);
}

uint32_t on_add_string(uint32_t hwnd, uint32_t lParam)
{
    std::u16string text;
    if (!read_item_text(hwnd, lParam, &text)) {
        LOG_E("CB_ADDSTRING(hWnd=0x%08x): unreadable string 0x%08x\n", hwnd, lParam);
        return CB_ERR;
    }
    LOG_D("CB_ADDSTRING(hWnd=0x%08x, \"%S\")\n", hwnd, text.c_str());
    const uint32_t count = items.with(hwnd, [&](combo_items& list) {
        list.texts.push_back(std::move(text));
        return static_cast<uint32_t>(list.texts.size());
    });
    set_slot(hwnd, 0, count);
    return 1;
}

uint32_t on_reset_content(uint32_t hwnd)
{
    items.forget(hwnd);
    set_slot(hwnd, 0, 0);
    set_slot(hwnd, 1, 0);
    return 0;
}

} // namespace

uint32_t __WndProc_ComboBox(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_PAINT: {
        paint_scope paint(hWnd);
        return 0;
    }
    case CB_LIMITTEXT:
        TODO_NOTE(todo_for{"on_limit_text"}, "CB_LIMITTEXT(hWnd=0x%08x, wParam=0x%08x)\n", hWnd, wParam);
        return 1;
    case CB_ADDSTRING:
        return on_add_string(hWnd, lParam);
    case CB_GETCOUNT:
        return get_slot(hWnd, 0);
    case CB_RESETCONTENT:
        return on_reset_content(hWnd);
    case WM_NCCREATE:
    case WM_NCDESTROY:
        // A window handle can be reused: its list starts and ends with the window.
        items.forget(hWnd);
        return unhandled_message("__WndProc_ComboBox", hWnd, Msg, wParam, lParam);
    default:
        return unhandled_message("__WndProc_ComboBox", hWnd, Msg, wParam, lParam);
    }
}

} // namespace ruk::dll::comctl32
