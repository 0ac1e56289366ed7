// The message box: a dialog template built in the process's heap (a caption, one text label and a row of push
// buttons), measured with the font manager and run through the modal dialog loop. The dialog has no procedure of its
// own: the default dialog procedure ends it with the id of the pressed button.
#include "devices/font/font.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_dialog.h"
#include "platform/libc.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/win32.h"

#include <string>
#include <vector>

namespace ruk::dll::user32 {

namespace {

constexpr int32_t BUTTON_PITCH = 112; // a 96-pixel button and 16 pixels of gap
constexpr uint32_t BOX_STYLE = 0x80C80040; // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT
constexpr uint32_t ITEM_STYLE = 0x50000000; // WS_CHILD | WS_VISIBLE
constexpr uint16_t CLASS_BUTTON = 0x0080;
constexpr uint16_t CLASS_STATIC = 0x0082;
constexpr uint16_t LANG_ENGLISH = 0x09;
constexpr uint16_t LANG_JAPANESE = 0x11;

struct button_set {
    uint32_t count;
    uint16_t ids[3];
};
// By the low four bits of the type.
const button_set button_sets[] = {
    {1, {1}},        // MB_OK
    {2, {1, 2}},     // MB_OKCANCEL
    {3, {3, 4, 5}},  // MB_ABORTRETRYIGNORE
    {3, {6, 7, 2}},  // MB_YESNOCANCEL
    {2, {6, 7}},     // MB_YESNO
    {2, {4, 2}},     // MB_RETRYCANCEL
    {3, {2, 10, 11}}, // MB_CANCELTRYCONTINUE
};

struct button_label {
    uint16_t id;
    const char16_t* label;
};
const button_label english_labels[] = {
    {1, u"OK"},     {2, u"Cancel"}, {3, u"Abort"},     {4, u"Retry"},    {5, u"Ignore"},
    {6, u"Yes"},    {7, u"No"},     {10, u"Try Again"}, {11, u"Continue"}, {0, nullptr},
};
const button_label japanese_labels[] = {
    {1, u"OK"},         {2, u"キャンセル"}, {3, u"中止"},   {4, u"再試行"}, {5, u"無視"},
    {6, u"はい"},       {7, u"いいえ"},     {10, u"再実行"}, {11, u"続行"},  {0, nullptr},
};

const char16_t* button_text(uint16_t id)
{
    const uint16_t language = kernel32::_GetUserDefaultLangID();
    const button_label* table = english_labels;
    if ((language & 0x3FF) == LANG_JAPANESE) {
        table = japanese_labels;
    } else if ((language & 0x3FF) != LANG_ENGLISH) {
        LOG_W("Unknown language 0x%04x\n", language);
    }
    for (const button_label* row = table; row->label != nullptr; ++row) {
        if (row->id == id) {
            return row->label;
        }
    }
    LOG_E("Unsupported control id 0x%04x\n", id);
    return u"";
}

// Pixels to dialog units of a 12-point template (2 pixels a unit), rounded up.
int16_t units(int32_t pixels)
{
    return static_cast<int16_t>(pixels >= 0 ? (pixels + 1) / 2 : -((-pixels) / 2));
}

// Halves rounded down (the centring of the box on the desktop).
int32_t floor_half(int32_t value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// Writes a template's little-endian words into a byte buffer.
class template_writer {
public:
    void word(uint16_t value)
    {
        bytes_.push_back(static_cast<uint8_t>(value));
        bytes_.push_back(static_cast<uint8_t>(value >> 8));
    }
    void dword(uint32_t value)
    {
        word(static_cast<uint16_t>(value));
        word(static_cast<uint16_t>(value >> 16));
    }
    void text(const std::u16string& value)
    {
        for (char16_t unit : value) {
            word(unit);
        }
        word(0);
    }
    void align()
    {
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    void item(int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id, uint16_t klass, const std::u16string& title)
    {
        align();
        dword(ITEM_STYLE);
        dword(0);
        word(static_cast<uint16_t>(x));
        word(static_cast<uint16_t>(y));
        word(static_cast<uint16_t>(cx));
        word(static_cast<uint16_t>(cy));
        word(id);
        word(0xFFFF);
        word(klass);
        text(title);
        word(0); // no creation data
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace

// A box that cannot be built (no user32 module, font or memory) gives 0, as for a box that cannot be shown.
int32_t message_box(uint32_t hWnd, const char16_t* text, const char16_t* caption, uint32_t type)
{
    const int32_t desktop_width = vm::config_get_desktop_width();
    const int32_t desktop_height = vm::config_get_desktop_height();
    vm::process_context* process = vm::process_get_current();
    vm::module_context* module = vm::process_find_module(process, u"user32.dll");
    if (module == nullptr) {
        LOG_E("failed to find module \"user32.dll\"\n");
        return 0;
    }
    const uint32_t hInstance = vm::module_get_image_base(module);
    if ((type & 0xF) >= sizeof button_sets / sizeof button_sets[0]) {
        LOG_E("invalid type: %u\n", type & 0xF);
        vm::win32_abort(__FILE__, __LINE__);
    }
    const button_set& set = button_sets[type & 0xF];
    const int32_t n = static_cast<int32_t>(set.count);
    std::u16string labels[3];
    for (int32_t i = 0; i < n; ++i) {
        labels[i] = button_text(set.ids[i]);
    }
    const std::u16string body = text;
    const std::u16string title = caption;

    vm::font_context* font = vm::font_create(vm::font_get_face_name(2), 16, 16);
    if (font == nullptr) {
        LOG_E("failed to create font\n");
        return 0;
    }
    int32_t tw = desktop_width - 32;
    int32_t th = 0;
    const int measured = vm::font_get_text_extent(font, body.c_str(), static_cast<int32_t>(body.size()), &tw, &th, 1);
    vm::font_destroy(font);
    if (measured != 0) {
        LOG_E("failed to get text extent\n");
        return 0;
    }
    const int32_t dw = tw + 32 > n * BUTTON_PITCH ? tw + 32 : n * BUTTON_PITCH;
    const int32_t dh = th + 80;

    template_writer writer;
    writer.dword(BOX_STYLE);
    writer.dword(0);
    writer.word(static_cast<uint16_t>(n + 1));
    writer.word(static_cast<uint16_t>(units(floor_half(desktop_width - dw))));
    writer.word(static_cast<uint16_t>(units(floor_half(desktop_height - dh))));
    writer.word(static_cast<uint16_t>(units(dw)));
    writer.word(static_cast<uint16_t>(units(dh)));
    writer.word(0); // no menu
    writer.word(0); // the dialog class
    writer.text(title);
    writer.word(12); // point size
    writer.word(0);  // no typeface
    writer.item(units((dw - tw) / 2), 12, units(tw), units(th), 0, CLASS_STATIC, body);
    for (int32_t i = 0; i < n; ++i) {
        writer.item(units((dw - n * BUTTON_PITCH) / 2 + 8 + BUTTON_PITCH * i), units(th + 40), units(96), units(32),
                    set.ids[i], CLASS_BUTTON, labels[i]);
    }
    const uint32_t size = static_cast<uint32_t>(writer.bytes().size());
    void* block = vm::process_alloc(process, size);
    if (block == nullptr) {
        LOG_E("failed to allocate dialog template buffer\n");
        return 0;
    }
    libc::memcpy(block, writer.bytes().data(), size);
    const uint32_t address = vm::process_host_to_guest(block);
    const int32_t result = dialog_box_indirect(hInstance, address, address + size, hWnd, 0, 0);
    vm::process_free(process, block);
    return result;
}

namespace {

// MessageBoxExA / MessageBoxExW with the texts in guest strings of `Char`.
template <typename Char>
int32_t message_box_of(uint32_t hWnd, guest_ptr<const Char> lpText, guest_ptr<const Char> lpCaption, uint32_t uType)
{
    std::u16string text;
    std::u16string caption;
    // A null text or caption counts as empty.
    if ((!lpText.is_null() && !guest_text_to_host(lpText, &text)) ||
        (!lpCaption.is_null() && !guest_text_to_host(lpCaption, &caption))) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return message_box(hWnd, text.c_str(), caption.c_str(), uType);
}

} // namespace

int32_t _MessageBoxExW(uint32_t hWnd, guest_ptr<const char16_t> lpText, guest_ptr<const char16_t> lpCaption,
                       uint32_t uType, uint32_t wLanguageId)
{
    return message_box_of(hWnd, lpText, lpCaption, uType);
}

int32_t _MessageBoxW(uint32_t hWnd, guest_ptr<const char16_t> lpText, guest_ptr<const char16_t> lpCaption,
                     uint32_t uType)
{
    return _MessageBoxExW(hWnd, lpText, lpCaption, uType, 0);
}

int32_t _MessageBoxExA(uint32_t hWnd, guest_ptr<const char> lpText, guest_ptr<const char> lpCaption, uint32_t uType,
                       uint32_t wLanguageId)
{
    return message_box_of(hWnd, lpText, lpCaption, uType);
}

int32_t _MessageBoxA(uint32_t hWnd, guest_ptr<const char> lpText, guest_ptr<const char> lpCaption, uint32_t uType)
{
    return _MessageBoxExA(hWnd, lpText, lpCaption, uType, 0x0400);
}

} // namespace ruk::dll::user32
