// user32: window procedure calls, the A/W conversion of message parameters, and DefWindowProcA/W.
//
// Converted messages: WM_SETTEXT and CB_ADDSTRING (the string at lParam), WM_GETTEXT (a temporary buffer whose text
// is converted back into the caller's buffer), WM_GETTEXTLENGTH (the length counted in the caller's units) and
// WM_NCCREATE / WM_CREATE (a copy of the CREATESTRUCT whose window and class names are in the procedure's character
// set). The copies are made in the calling process's heap, read and written through guest_ptr, and freed after the
// call. Every other message that is not text-free passes unchanged with a D line.
#include "dll/user32/user32_proc.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_paint.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <cstring>
#include <string>

namespace ruk::dll::user32 {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
// Longest text the conversions copy (characters).
constexpr uint32_t TEXT_LIMIT = 1u << 20;

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// A block of the calling process's heap and its guest address (0 when none is left).
uint32_t heap_alloc(uint32_t size, void** host)
{
    *host = vm::process_alloc(vm::process_get_current(), size);
    return *host != nullptr ? vm::host_to_guest(current_base(), *host) : 0;
}

void heap_free(uint32_t address)
{
    if (address == 0) {
        return;
    }
    void* host = guest_ptr<uint8_t>(current_base(), address).get();
    if (host != nullptr) {
        vm::process_free(vm::process_get_current(), host, 1, FREED_FILL);
    }
}

// UTF-16 to ANSI in the current code page, an unconvertible unit as the default character.
std::string to_ansi(const char16_t* text, uint32_t length)
{
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        char bytes[8];
        uint32_t count = 0;
        int converted = vm::i18n_utf16_char_to_ansi(&count, bytes, sizeof bytes, text + i, 1);
        if (converted < 0 || count == 0 || count > sizeof bytes) {
            const char* fallback = vm::i18n_get_default_char();
            out += (fallback != nullptr && fallback[0] != '\0') ? fallback[0] : '?';
        } else {
            out.append(bytes, count);
        }
    }
    return out;
}

// ANSI text of `length` bytes to UTF-16 in the current code page; a byte that starts no character becomes U+FFFD.
std::u16string to_utf16(const char* text, uint32_t length)
{
    std::u16string out;
    uint32_t at = 0;
    while (at < length) {
        char16_t units[4];
        uint32_t count = 0;
        int consumed = vm::i18n_ansi_char_to_utf16(&count, units, 4, text + at, length - at);
        if (consumed <= 0 || count == 0 || count > 4) {
            out += u'\uFFFD';
            ++at;
            continue;
        }
        out.append(units, count);
        at += static_cast<uint32_t>(consumed);
    }
    return out;
}

// Writes text into a guest buffer of `capacity` characters, cut at a whole character and terminated; the characters
// written without the terminator. Nothing is written for capacity 0.
template <typename Char>
uint32_t store_text(Char* buffer, uint32_t capacity, const std::basic_string<Char>& text)
{
    if (capacity == 0) {
        return 0;
    }
    uint32_t count = static_cast<uint32_t>(text.size());
    if (count > capacity - 1) {
        count = capacity - 1;
        if constexpr (sizeof(Char) == 1) {
            // Never split a double-byte character: step back to the last character start.
            uint32_t whole = 0;
            for (uint32_t at = 0; at < count;) {
                uint32_t step = vm::i18n_is_lead_byte(static_cast<uint8_t>(text[at])) ? 2 : 1;
                if (at + step > count) {
                    break;
                }
                at += step;
                whole = at;
            }
            count = whole;
        }
    }
    libc::memcpy(buffer, text.data(), count * sizeof(Char));
    buffer[count] = 0;
    return count;
}

// The text of a zero-terminated guest buffer of at most `capacity` characters (the whole buffer without terminator).
template <typename Char>
std::basic_string<Char> buffer_text(uint32_t address, uint32_t capacity)
{
    const Char* units = guest_ptr<const Char>(current_base(), address).get(capacity);
    if (units == nullptr) {
        return {};
    }
    uint32_t length = 0;
    while (length < capacity && units[length] != 0) {
        ++length;
    }
    return std::basic_string<Char>(units, length);
}

// A copy of `text` with its terminator in the calling process's heap; its guest address, 0 when none is left.
template <typename Char>
uint32_t heap_copy(const std::basic_string<Char>& text)
{
    void* host = nullptr;
    uint32_t address = heap_alloc(static_cast<uint32_t>((text.size() + 1) * sizeof(Char)), &host);
    if (address != 0) {
        libc::memcpy(host, text.c_str(), (text.size() + 1) * sizeof(Char));
    }
    return address;
}

// The guest string at `address` in the caller's character set, converted to the other one; false when it cannot be
// read.
bool convert_string(uint32_t address, bool to_wide, std::u16string* wide, std::string* ansi)
{
    if (to_wide) {
        return guest_text_to_host(guest_ptr<const char>(current_base(), address), wide, TEXT_LIMIT);
    }
    std::u16string text;
    if (!guest_text_to_host(guest_ptr<const char16_t>(current_base(), address), &text, TEXT_LIMIT)) {
        return false;
    }
    *ansi = to_ansi(text.data(), static_cast<uint32_t>(text.size()));
    return true;
}

// A heap copy of the string at `address` in the other character set; `address` itself when it cannot be made.
uint32_t converted_string_copy(uint32_t address, bool to_wide)
{
    if (address == 0) {
        return 0;
    }
    std::u16string wide;
    std::string ansi;
    if (!convert_string(address, to_wide, &wide, &ansi)) {
        return address;
    }
    uint32_t copy = to_wide ? heap_copy(wide) : heap_copy(ansi);
    return copy != 0 ? copy : address;
}

// A heap copy of the CREATESTRUCT at `address` with its names in the other character set, the names stored behind
// the structure in the same block; `address` itself when it cannot be read or made.
uint32_t converted_createstruct(uint32_t address, bool to_wide)
{
    const guest_createstruct* source = guest_ptr<const guest_createstruct>(current_base(), address).get();
    if (source == nullptr) {
        return address;
    }
    guest_createstruct copy = *source;
    uint32_t* fields[2] = {&copy.lpszName, &copy.lpszClass};
    // Each converted name as the bytes of its copy, terminator included; empty when the name stays as it is (a class
    // given as an atom below 0x10000, a missing or unreadable name).
    std::string bytes[2];
    uint32_t size = sizeof copy;
    for (int i = 0; i < 2; ++i) {
        std::u16string wide;
        std::string ansi;
        if (*fields[i] < 0x10000 || !convert_string(*fields[i], to_wide, &wide, &ansi)) {
            continue;
        }
        bytes[i] = to_wide ? std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2)
                           : std::string(ansi.c_str(), ansi.size() + 1);
        size += static_cast<uint32_t>(bytes[i].size());
    }
    void* host = nullptr;
    const uint32_t block = heap_alloc(size, &host);
    if (block == 0) {
        return address;
    }
    auto* out = static_cast<uint8_t*>(host);
    uint32_t at = sizeof copy;
    for (int i = 0; i < 2; ++i) {
        if (!bytes[i].empty()) {
            libc::memcpy(out + at, bytes[i].data(), bytes[i].size());
            *fields[i] = block + at;
            at += static_cast<uint32_t>(bytes[i].size());
        }
    }
    libc::memcpy(out, &copy, sizeof copy);
    return block;
}

bool convert_message(const char* name, uint32_t message, uint32_t* wParam, uint32_t* lParam, bool to_wide)
{
    if (is_text_free_message(message)) {
        return false;
    }
    switch (message) {
    case WM_SETTEXT:
    case CB_ADDSTRING:
        *lParam = converted_string_copy(*lParam, to_wide);
        return true;
    case WM_GETTEXT: {
        // The procedure writes up to wParam characters of its own set into a buffer of wParam x 2 bytes.
        uint32_t capacity = *wParam > TEXT_LIMIT ? TEXT_LIMIT : *wParam;
        void* host = nullptr;
        uint32_t buffer = heap_alloc(capacity * 2 + 2, &host);
        if (buffer == 0) {
            *wParam = 0;
            *lParam = 0;
            return true;
        }
        libc::memset(host, 0, capacity * 2 + 2);
        *wParam = capacity;
        *lParam = buffer;
        return true;
    }
    case WM_GETTEXTLENGTH:
        return true;
    case WM_NCCREATE:
    case WM_CREATE:
        if (*lParam != 0) {
            *lParam = converted_createstruct(*lParam, to_wide);
        }
        return true;
    default:
        LOG_D("%s: Msg=0x%04x, wParam=0x%08x, lParam=0x%08x\n", name, message, *wParam, *lParam);
        return true;
    }
}

uint32_t call_procedure(const char* name, uint32_t given, uint32_t hwnd, uint32_t message, uint32_t wParam,
                        uint32_t lParam, bool caller_unicode)
{
    uint32_t procedure = given;
    const bool other_set = resolve_wndproc(&procedure);
    if (procedure == 0) {
        LOG_W("%s: invalid window procedure 0x%08x\n", name, given);
        return 0;
    }
    uint32_t w = wParam;
    uint32_t l = lParam;
    bool converted = false;
    if (other_set) {
        converted = caller_unicode ? convert_message_w2a(message, &w, &l) : convert_message_a2w(message, &w, &l);
        if (converted) {
            LOG_D("%s: Func=0x%08x(0x%08x), hWnd=0x%08x, Msg=0x%04x, wParam=0x%08x(0x%08x), "
                  "lParam=0x%08x(0x%08x)\n",
                  name, given, procedure, hwnd, message, w, wParam, l, lParam);
        }
    }
    uint32_t result = vm::call_guest_stdcall(vm::thread_get_current(), procedure, 4, uint64_t{hwnd},
                                             uint64_t{message}, uint64_t{w}, uint64_t{l});
    if (converted) {
        convert_message_back(message, w, l, wParam, lParam, caller_unicode ? CALLER_UTF16 : CALLER_ANSI, &result);
    }
    return result;
}

// The window's text under the user32 lock; false for no window.
bool window_text(uint32_t hwnd, std::u16string* out)
{
    user32_guard guard;
    const char16_t* text = is_window(hwnd) ? get_window_text(hwnd) : nullptr;
    if (text == nullptr) {
        return false;
    }
    *out = text;
    return true;
}

bool require_window(uint32_t hwnd)
{
    if (is_window(hwnd)) {
        return true;
    }
    set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

// WM_SETTEXT with the string at lParam in the characters of Char (NULL sets an empty text).
template <typename Char>
uint32_t set_text(uint32_t hwnd, uint32_t lParam)
{
    if (!require_window(hwnd)) {
        return 0;
    }
    if (lParam == 0) {
        set_window_text(hwnd, nullptr);
        return 1;
    }
    std::u16string text;
    if (!guest_text_to_host(guest_ptr<const Char>(current_base(), lParam), &text, TEXT_LIMIT)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    set_window_text(hwnd, text.c_str());
    return 1;
}

// WM_GETTEXT into a buffer of `capacity` characters at `address`; the characters copied.
template <typename Char>
uint32_t get_text(uint32_t hwnd, uint32_t capacity, uint32_t address)
{
    std::u16string text;
    if (capacity == 0 || !window_text(hwnd, &text)) {
        return 0;
    }
    Char* buffer = guest_ptr<Char>(current_base(), address).get(capacity);
    if (buffer == nullptr) {
        set_pointer_error(address);
        return 0;
    }
    if constexpr (sizeof(Char) == 1) {
        return store_text<char>(buffer, capacity, to_ansi(text.data(), static_cast<uint32_t>(text.size())));
    } else {
        return store_text<char16_t>(buffer, capacity, text);
    }
}

uint32_t show_window(uint32_t hwnd, uint32_t wParam, uint32_t lParam)
{
    if (wParam > 1 || lParam != 0) {
        // Shown or hidden because of the parent (lParam) or with an unusual flag: the style stays as it is.
        TODO_NOTE(todo_for{"_DefWindowProcW"}, "WM_SHOWWINDOW: wParam=0x%08x, lParam=0x%08x\n", wParam, lParam);
        return 0;
    }
    if (!is_window(hwnd)) {
        return 0;
    }
    const uint32_t style = get_window_style(hwnd);
    set_window_style(hwnd, wParam == 1 ? (style | WS_VISIBLE) : (style & ~WS_VISIBLE));
    return 0;
}

} // namespace

bool is_text_free_message(uint32_t message)
{
    switch (message) {
    case WM_NULL:
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_ERASEBKGND:
    case WM_SETCURSOR:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_SETICON:
    case WM_NCDESTROY:
    case WM_NCCALCSIZE:
    case WM_COMMAND:
    case WM_TIMER:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        return true;
    // Focus, activation, keys (but not characters, whose codes differ between the character sets), the other
    // mouse buttons and the scroll and system commands carry numbers and handles only: they pass unchanged between
    // character sets and processes like the ones above, and apps post them to windows of either set.
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SHOWWINDOW:
    case WM_ACTIVATEAPP:
    case WM_CANCELMODE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCOMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_PARENTNOTIFY:
        return true;
    default:
        return message >= WM_USER;
    }
}

bool convert_message_a2w(uint32_t message, uint32_t* wParam, uint32_t* lParam)
{
    return convert_message("convert_message_a2w", message, wParam, lParam, true);
}

bool convert_message_w2a(uint32_t message, uint32_t* wParam, uint32_t* lParam)
{
    return convert_message("convert_message_w2a", message, wParam, lParam, false);
}

void convert_message_back(uint32_t message, uint32_t wParam, uint32_t lParam, uint32_t caller_wParam,
                          uint32_t caller_lParam, int32_t direction, uint32_t* result)
{
    if (is_text_free_message(message)) {
        return;
    }
    // A copy exists only where the conversion replaced the caller's lParam.
    const bool copied = lParam != 0 && lParam != caller_lParam;
    switch (message) {
    case WM_SETTEXT:
    case CB_ADDSTRING:
    case WM_NCCREATE:
    case WM_CREATE:
        if (copied) {
            heap_free(lParam);
        }
        return;
    case WM_GETTEXT: {
        if (!copied) {
            *result = 0;
            return;
        }
        if (direction == CALLER_UTF16) {
            // The ANSI procedure's bytes into the caller's UTF-16 buffer.
            std::string text = buffer_text<char>(lParam, wParam * 2);
            std::u16string wide = to_utf16(text.data(), static_cast<uint32_t>(text.size()));
            char16_t* out = guest_ptr<char16_t>(current_base(), caller_lParam).get(caller_wParam);
            *result = out != nullptr ? store_text<char16_t>(out, caller_wParam, wide) : 0;
        } else {
            // The UTF-16 procedure's text into the caller's ANSI buffer.
            std::u16string text = buffer_text<char16_t>(lParam, wParam);
            std::string ansi = to_ansi(text.data(), static_cast<uint32_t>(text.size()));
            char* out = guest_ptr<char>(current_base(), caller_lParam).get(caller_wParam);
            *result = out != nullptr ? store_text<char>(out, caller_wParam, ansi) : 0;
        }
        heap_free(lParam);
        return;
    }
    case WM_GETTEXTLENGTH:
        // A UTF-16 length counts at most as many ANSI bytes as the widest character takes; an ANSI byte count is
        // never below the UTF-16 length. Both answers are at least the real length, as for Windows.
        if (direction == CALLER_ANSI) {
            *result *= vm::i18n_get_max_char_size();
        }
        return;
    default:
        return;
    }
}

uint32_t _CallWindowProcA(uint32_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return call_procedure("_CallWindowProcA", lpPrevWndFunc, hWnd, Msg, wParam, lParam, false);
}

uint32_t _CallWindowProcW(uint32_t lpPrevWndFunc, uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return call_procedure("_CallWindowProcW", lpPrevWndFunc, hWnd, Msg, wParam, lParam, true);
}

uint32_t call_window_procedure(uint32_t hwnd, uint32_t message, uint32_t wParam, uint32_t lParam, bool unicode)
{
    if (!is_window(hwnd)) {
        return 0;
    }
    const uint32_t procedure = get_window_proc(hwnd, !unicode);
    return unicode ? _CallWindowProcW(procedure, hwnd, message, wParam, lParam)
                   : _CallWindowProcA(procedure, hwnd, message, wParam, lParam);
}

uint32_t _DefWindowProcW(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_NULL:
    case WM_CREATE:
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATEAPP:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NCDESTROY:
    case WM_NCCALCSIZE:
    case WM_TIMER:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_PARENTNOTIFY:
        return 0;
    case WM_ACTIVATE:
        if (wParam == WA_ACTIVE) {
            _SetFocus(hWnd);
        }
        return 0;
    case WM_SETTEXT:
        return set_text<char16_t>(hWnd, lParam);
    case WM_GETTEXT:
        return get_text<char16_t>(hWnd, wParam, lParam);
    case WM_GETTEXTLENGTH: {
        std::u16string text;
        if (!window_text(hWnd, &text) || text.empty()) {
            return 0;
        }
        const uint32_t wide = static_cast<uint32_t>(text.size()) + 1;
        const uint32_t ansi = static_cast<uint32_t>(to_ansi(text.data(), wide - 1).size()) + 1;
        return wide > ansi ? wide : ansi;
    }
    case WM_PAINT: {
        // BeginPaint and EndPaint validate the window.
        guest_paintstruct paint{};
        if (begin_paint(hWnd, &paint) != 0) {
            end_paint(hWnd, &paint);
        }
        return 0;
    }
    case WM_CLOSE:
        _DestroyWindow(hWnd);
        return 0;
    case WM_QUIT:
        TODO_NOTE("WM_QUIT(%d)\n", static_cast<int32_t>(wParam));
        return 0;
    case WM_ERASEBKGND: {
        // The class brush fills the client area of the DC in wParam.
        const uint32_t brush = _GetClassLongW(hWnd, GCL_HBRBACKGROUND);
        int32_t r[4] = {};
        if (brush == 0 || !get_window_rect_local(hWnd, r)) {
            return 0;
        }
        return fill_rect(wParam, gdi_rect{0, 0, r[2] - r[0], r[3] - r[1]}, brush) ? 1 : 0;
    }
    case WM_SHOWWINDOW:
        return show_window(hWnd, wParam, lParam);
    case WM_NCCREATE:
        return 1;
    case WM_SYSCOMMAND:
        if (wParam == SC_CLOSE) {
            _PostMessageA(hWnd, WM_CLOSE, 0, 0);
        }
        return 0;
    default:
        if (Msg >= WM_AFXFIRST && Msg <= WM_AFXLAST) {
            return 0;
        }
        TODO_NOTE("hWnd=0x%08x, Msg=0x%04x\n", hWnd, Msg);
        return 0;
    }
}

uint32_t _DefWindowProcA(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    switch (Msg) {
    case WM_SETTEXT:
        return set_text<char>(hWnd, lParam);
    case WM_GETTEXT:
        return get_text<char>(hWnd, wParam, lParam);
    default:
        return _DefWindowProcW(hWnd, Msg, wParam, lParam);
    }
}

} // namespace ruk::dll::user32
