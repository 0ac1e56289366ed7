// Dialog boxes: templates to "#32770" windows with their controls, the modal loop, the default dialog procedure and
// the dialog-item calls.
#include "dll/user32/user32_dialog.h"

#include "devices/font/font.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_menu.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_resource.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// Set in a template's style when font fields follow the title; read_template relies on it to know
// where the items begin.
constexpr uint32_t DS_SETFONT = 0x40;
constexpr uint32_t RT_DIALOG = 5;
constexpr uint32_t GW_HWNDNEXT = 2;
constexpr uint32_t GW_CHILD = 5;
constexpr uint32_t COLOR_BTNFACE = 15;
// IDOK and IDCONTINUE bound the command ids 1 to 11 with which the default procedure ends a modal
// dialog.
constexpr uint32_t IDOK = 1;
constexpr uint32_t IDCANCEL = 2;
constexpr uint32_t IDCONTINUE = 11;
// The longest text a template field may hold (UTF-16 units); a longer one is taken for a broken template.
constexpr uint32_t MAX_TEMPLATE_TEXT = 0x10000;

// ---- End state of each dialog ----

struct end_state {
    // Entries are made by EndDialog alone and with this set, so a dialog without an entry has not
    // ended.
    bool ended;
    int32_t result;
};
// Guards the map alone. It is held for one map operation at a time and not while guest code runs,
// so a dialog procedure may call EndDialog freely.
std::mutex g_end_lock;
std::unordered_map<uint32_t, end_state> g_end_states;

void reset_end_state(uint32_t hwnd)
{
    std::lock_guard<std::mutex> guard(g_end_lock);
    // Window handles can come round again, and a modeless dialog's result is not collected by a
    // loop. An entry left behind would end the next dialog with that handle after its first
    // message.
    g_end_states.erase(hwnd);
}

void mark_ended(uint32_t hwnd, int32_t result)
{
    std::lock_guard<std::mutex> guard(g_end_lock);
    // A later EndDialog replaces the result of an earlier one as long as the loop has not taken
    // it.
    g_end_states[hwnd] = end_state{true, result};
}

bool has_ended(uint32_t hwnd)
{
    std::lock_guard<std::mutex> guard(g_end_lock);
    auto it = g_end_states.find(hwnd);
    return it != g_end_states.end() && it->second.ended;
}

// The dialog's result (0 when EndDialog never ran for it); the entry is dropped.
int32_t take_end_result(uint32_t hwnd)
{
    std::lock_guard<std::mutex> guard(g_end_lock);
    auto it = g_end_states.find(hwnd);
    if (it == g_end_states.end()) {
        return 0;
    }
    const int32_t result = it->second.result;
    g_end_states.erase(it);
    return result;
}

// ---- Template reading ----

// Reads a template in guest memory field by field, never past `end` nor outside readable guest memory; the first
// failed read marks the reader failed and every later read gives 0.
class template_reader {
public:
    // Limit 0 means that the size is unknown, as for a template the guest built in memory. The end
    // is then the top of the 32-bit address space, and the check for readable guest memory is what
    // stops the reader.
    template_reader(uint8_t* base, uint32_t address, uint32_t limit)
        : base_(base), position_(address), end_(limit == 0 ? uint64_t{0x100000000} : limit)
    {
    }

    bool ok() const { return !failed_; }
    uint32_t position() const { return static_cast<uint32_t>(position_); }

    uint16_t word()
    {
        uint16_t value = 0;
        read(&value, sizeof value);
        return value;
    }

    uint32_t dword()
    {
        uint32_t value = 0;
        read(&value, sizeof value);
        return value;
    }

    // A NUL-terminated UTF-16 string (the terminator is consumed, not stored).
    std::u16string text()
    {
        // A failed read also gives 0, so the loop ends on its own; the text gathered so far is
        // returned, and ok() tells whether it is complete.
        std::u16string out;
        for (;;) {
            const uint16_t unit = word();
            if (failed_ || unit == 0) {
                break;
            }
            if (out.size() >= MAX_TEMPLATE_TEXT) {
                failed_ = true;
                break;
            }
            out.push_back(static_cast<char16_t>(unit));
        }
        return out;
    }

    // A name or ordinal field: 0xFFFF and an ordinal, or a string (empty for a single 0 word).
    void name(bool* is_ordinal, uint16_t* ordinal, std::u16string* out)
    {
        // The first word decides the form: 0 is an absent field of one word, 0xFFFF is followed by
        // one more word, and anything else is already the first letter of a string.
        const uint16_t first = word();
        *is_ordinal = false;
        *ordinal = 0;
        out->clear();
        if (failed_ || first == 0) {
            return;
        }
        if (first == 0xFFFF) {
            *is_ordinal = true;
            *ordinal = word();
            return;
        }
        // This unit has been consumed, so it is stored before text() reads on up to the
        // terminator.
        out->push_back(static_cast<char16_t>(first));
        *out += text();
    }

    void skip(uint32_t bytes)
    {
        // The sum is made in 64 bits, so a position near 0xFFFFFFFF cannot wrap round and slip
        // under the end.
        if (failed_ || position_ + bytes > end_) {
            failed_ = true;
            return;
        }
        position_ += bytes;
    }

    void align()
    {
        // Rounds the guest address itself up to a multiple of 4, not the offset within the
        // template: 0x1006 becomes 0x1008, and 0x1008 stays.
        const uint64_t aligned = (position_ + 3) & ~uint64_t{3};
        skip(static_cast<uint32_t>(aligned - position_));
    }

private:
    // On failure nothing is written to out, so the zero that the callers start from becomes the
    // result. The position does not move either.
    void read(void* out, uint32_t size)
    {
        if (failed_ || position_ + size > end_) {
            failed_ = true;
            return;
        }
        const uint8_t* bytes = guest_ptr<const uint8_t>(base_, static_cast<uint32_t>(position_)).get(size);
        if (bytes == nullptr) {
            failed_ = true;
            return;
        }
        libc::memcpy(out, bytes, size);
        position_ += size;
    }

    uint8_t* base_;
    // Positions are kept in 64 bits because the end may be 0x100000000, which does not fit in 32.
    uint64_t position_;
    uint64_t end_;
    bool failed_ = false;
};

// One control of a template, read before anything is created.
struct template_item {
    uint32_t style;
    uint32_t exstyle;
    // In dialog units, signed; to_pixels converts them when the window is created.
    int16_t x, y, cx, cy;
    uint32_t id;
    // 0 marks an unknown class, which lets the template be read to its end and makes the dialog
    // fail when the control is due.
    uint16_t class_atom;
    std::u16string title; // an ordinal title as 0xFFFF and the ordinal
};

// The same for both template formats once read_template has filled it, so the code that creates
// the windows need not know which one it was.
struct template_header {
    uint32_t style;
    uint32_t exstyle;
    uint16_t count;
    int16_t x, y, cx, cy;
    uint16_t menu_id; // 0 for none
    std::u16string title;
    int32_t point_size; // 9 without DS_SETFONT
    bool has_font;
};

// The class atom of an item's class field; 0 with a log line when it names no class.
uint16_t item_class_atom(bool is_ordinal, uint16_t ordinal, const std::u16string& name)
{
    // An unknown ordinal stops the program, while an unknown name gives 0 and fails just this
    // dialog.
    if (is_ordinal) {
        for (const predefined_class& c : predefined_classes) {
            if (c.ordinal == ordinal) {
                return vm::win32_find_atom_w(c.name);
            }
        }
        LOG_E("invalid ordinal: 0x%04x\n", ordinal);
        LOG_E("failed to get class name\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Resource compilers write the predefined classes by name too, in any case ("STATIC").
    const uint16_t atom = vm::win32_find_atom_w(class_name_spelling(name.c_str()));
    if (atom == 0) {
        LOG_E("failed to find class \"%S\"\n", name.c_str());
    }
    return atom;
}

// Reads the whole template; false for a template that runs past its end (ERROR_INVALID_DATA set).
bool read_template(uint32_t address, uint32_t limit, template_header* header, std::vector<template_item>* items)
{
    template_reader reader(vm::process_get_base(vm::process_get_current()), address, limit);
    const uint16_t first = reader.word();
    const uint16_t second = reader.word();
    // The extended format opens with the words 1 and 0xFFFF. In the plain format the same four
    // bytes are the style, low word first: 0x00C0 and 0x80C8 make 0x80C800C0.
    const bool extended = first == 1 && second == 0xFFFF;
    if (extended) {
        reader.dword(); // help id
        // The extended format puts the extended style before the style, the plain one after it;
        // the items below follow the same rule.
        header->exstyle = reader.dword();
        header->style = reader.dword();
    } else {
        header->style = first | (uint32_t{second} << 16);
        header->exstyle = reader.dword();
    }
    header->count = reader.word();
    // Coordinates are signed 16-bit values: the word 0xFFF6 is -10 and must not turn into 65526.
    header->x = static_cast<int16_t>(reader.word());
    header->y = static_cast<int16_t>(reader.word());
    header->cx = static_cast<int16_t>(reader.word());
    header->cy = static_cast<int16_t>(reader.word());

    bool is_ordinal = false;
    uint16_t ordinal = 0;
    std::u16string name;
    reader.name(&is_ordinal, &ordinal, &name);
    // A failed read leaves the name empty or cut short, so the reader is asked first; otherwise a
    // broken template would stop the program here and not give an error.
    if (reader.ok() && !is_ordinal && !name.empty()) {
        TODO_STOP("Menu: 0x%04x\n", static_cast<uint32_t>(name[0]));
    }
    header->menu_id = is_ordinal ? ordinal : 0;
    reader.name(&is_ordinal, &ordinal, &name);
    if (reader.ok() && (is_ordinal || !name.empty())) {
        TODO_STOP("Window class: 0x%04x\n", is_ordinal ? 0xFFFFu : static_cast<uint32_t>(name[0]));
    }
    header->title = reader.text();
    header->has_font = (header->style & DS_SETFONT) != 0;
    header->point_size = 9;
    // The font fields exist only with the style bit set. Reading them without it would take the
    // first item's bytes for a font and shift all that follows.
    if (header->has_font) {
        header->point_size = reader.word();
        if (extended) {
            reader.word(); // weight
            reader.word(); // italic and character set
        }
        reader.text(); // the typeface: the dialog font is always the manager's own
    }

    items->clear();
    // The count comes from the template and may be as high as 65535, so the loop also ends at the
    // first failed read.
    for (uint32_t i = 0; i < header->count && reader.ok(); ++i) {
        template_item item{};
        // Items begin on a 4-byte boundary, but the strings before them may end on an odd word.
        // Without this step the style would be read two bytes too early.
        reader.align();
        if (extended) {
            reader.dword(); // help id
            item.exstyle = reader.dword();
            item.style = reader.dword();
        } else {
            item.style = reader.dword();
            item.exstyle = reader.dword();
        }
        item.x = static_cast<int16_t>(reader.word());
        item.y = static_cast<int16_t>(reader.word());
        item.cx = static_cast<int16_t>(reader.word());
        item.cy = static_cast<int16_t>(reader.word());
        // The id has 32 bits in the extended format and 16 in the plain one, so reading the wrong
        // width would misplace the class field after it.
        item.id = extended ? reader.dword() : reader.word();
        bool class_is_ordinal = false;
        uint16_t class_ordinal = 0;
        std::u16string class_name;
        reader.name(&class_is_ordinal, &class_ordinal, &class_name);
        bool title_is_ordinal = false;
        uint16_t title_ordinal = 0;
        reader.name(&title_is_ordinal, &title_ordinal, &item.title);
        if (title_is_ordinal) {
            // Carries the ordinal through the string argument of create_window: ordinal 0x65
            // becomes the units 0xFFFF and 0x0065.
            item.title = {u'\xFFFF', static_cast<char16_t>(title_ordinal)};
        }
        const uint16_t creation_data_size = reader.word();
        // Leaves before the class lookup, since after a failed read the class field may hold zeros
        // that would be reported as an unknown class or stop the program.
        if (!reader.ok()) {
            break;
        }
        if (creation_data_size != 0) {
            TODO_STOP("creation_data_size=%u\n", creation_data_size);
        }
        item.class_atom = item_class_atom(class_is_ordinal, class_ordinal, class_name);
        items->push_back(std::move(item));
    }
    // One test is enough for all the reads above, because the reader stays failed once a read has
    // failed.
    if (!reader.ok()) {
        LOG_E("the dialog template runs past its end (0x%08x)\n", address);
        set_last_error(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

// Dialog units to pixels for a template of the given point size.
int32_t to_pixels(int32_t units, int32_t point_size)
{
    // The same scale serves both directions, and each division drops its remainder. At 9 points t
    // is 12, so 100 units are 150 pixels; at 8 points t is 10 (768 / 72), which gives 125.
    const int32_t t = point_size * 96 / 72;
    return units * t / 8;
}

// Selects the dialog font into a window's DC; the font that was there before is deleted.
void select_dialog_font(uint32_t hwnd, uint32_t font)
{
    const uint32_t dc = get_window_dc(hwnd, true, false);
    // Font 0 is the normal case for a template without a font: the DC keeps what it has, so
    // callers need not test for it.
    if (font == 0 || dc == 0) {
        return;
    }
    const uint32_t old = gdi32::_SelectObject(dc, font);
    // Selecting the font that is already there returns the font itself, and deleting that would
    // take away the one in use.
    if (old != 0 && old != font) {
        gdi32::_DeleteObject(old);
    }
}

uint32_t create_dialog_font(int32_t point_size)
{
    gdi32::gdi_logfontw request{};
    // The font height uses the same formula as to_pixels, so text and layout grow together: 9
    // points give 12 pixels.
    request.height = point_size * 96 / 72;
    request.weight = 400;
    request.char_set = 1;
    const char16_t* face = vm::font_get_face_name(2);
    // Stops after 31 units and leaves the zeroed rest of the request as terminator. Without a face
    // name the field stays empty.
    for (uint32_t i = 0; face != nullptr && face[i] != 0 && i < 31; ++i) {
        request.face_name[i] = face[i];
    }
    return gdi32::create_font_object(request);
}

// The module whose image holds hInstance and the guest address and end of its RT_DIALOG resource; false (last error
// set) when there is none.
bool find_dialog_resource(uint32_t hInstance, const resource_name& name, uint32_t* address, uint32_t* limit)
{
    vm::module_context* module = vm::process_find_module_by_address(vm::process_get_current(), hInstance);
    if (module == nullptr) {
        LOG_E("failed to find module (hInstance=0x%08x)\n", hInstance);
        set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    uint32_t size = 0;
    // The resource's size becomes the reader's limit, so a damaged template cannot be read on into
    // the data behind it.
    if (!find_module_resource(module, RT_DIALOG, name, address, &size)) {
        LOG_E("failed to find resource\n");
        set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    *limit = *address + size;
    return true;
}

template <typename Char>
bool resource_template(uint32_t hInstance, const guest_name<Char>& lpTemplateName, uint32_t* address, uint32_t* limit)
{
    // An unreadable name is told apart from an unknown one: this gives ERROR_NOACCESS, the lookup
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    if (!lpTemplateName.ok()) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return find_dialog_resource(hInstance, resource_name(lpTemplateName), address, limit);
}

// CreateDialogParamA / W and DialogBoxParamA / W: the template is a resource named by id or guest string.
template <typename Char>
uint32_t create_dialog_param(uint32_t hInstance, const guest_name<Char>& lpTemplateName, uint32_t hWndParent,
                             uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    uint32_t address = 0;
    uint32_t limit = 0;
    if (!resource_template(hInstance, lpTemplateName, &address, &limit)) {
        return 0;
    }
    return create_dialog_indirect(hInstance, address, limit, hWndParent, lpDialogFunc, dwInitParam);
}

template <typename Char>
int32_t dialog_box_param(uint32_t hInstance, const guest_name<Char>& lpTemplateName, uint32_t hWndParent,
                         uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    uint32_t address = 0;
    uint32_t limit = 0;
    if (!resource_template(hInstance, lpTemplateName, &address, &limit)) {
        // Failure is -1 here and 0 in create_dialog_param, because 0 is a result that EndDialog
        // may deliver.
        return -1;
    }
    return dialog_box_indirect(hInstance, address, limit, hWndParent, lpDialogFunc, dwInitParam);
}

uint32_t default_dialog_proc(uint32_t hDlg, uint32_t msg, uint32_t wParam, uint32_t lParam, bool wide)
{
    // The application's procedure is asked first. It is still 0 while create_dialog_indirect
    // builds the dialog, so messages arriving then go straight to the defaults below.
    const uint32_t procedure = get_window_extra(hDlg, DWLP_DLGPROC);
    if (procedure != 0) {
        // Cleared first, so that a procedure which handles the message without setting a result
        // gives 0 and not the value of an earlier message.
        set_window_extra(hDlg, DWLP_MSGRESULT, 0);
        const uint32_t handled = wide ? _CallWindowProcW(procedure, hDlg, msg, wParam, lParam)
                                      : _CallWindowProcA(procedure, hDlg, msg, wParam, lParam);
        // The return value just says whether the message was handled; the result proper is read
        // from the window's extra bytes after the call.
        if (handled != 0) {
            return get_window_extra(hDlg, DWLP_MSGRESULT);
        }
    }
    auto fallback = [&]() {
        return wide ? _DefWindowProcW(hDlg, msg, wParam, lParam) : _DefWindowProcA(hDlg, msg, wParam, lParam);
    };
    switch (msg) {
    case WM_ACTIVATE:
        TODO_NOTE("WM_ACTIVATE\n");
        return fallback();
    case WM_SETFOCUS:
        TODO_NOTE("WM_SETFOCUS\n");
        return fallback();
    case WM_CLOSE:
        // Closing is turned into a Cancel command, which gives the dialog procedure the chance to
        // handle it. If it does not, the message comes back to the WM_COMMAND case below and ends
        // a modal dialog with 2.
        if (wide) {
            _PostMessageW(hDlg, WM_COMMAND, IDCANCEL, 0);
        } else {
            _PostMessageA(hDlg, WM_COMMAND, IDCANCEL, 0);
        }
        return 0;
    case WM_ERASEBKGND: {
        int32_t rect[4];
        if (get_window_rect_local(hDlg, rect)) {
            // Moves the rectangle to the origin, since the fill works in the window's own
            // coordinates: 10, 20, 210, 120 becomes 0, 0, 200, 100.
            const gdi_rect client{0, 0, rect[2] - rect[0], rect[3] - rect[1]};
            fill_rect(wParam, client, _GetSysColorBrush(COLOR_BTNFACE));
        }
        return 0;
    }
    case WM_SHOWWINDOW:
    case WM_MOUSEMOVE:
        return fallback();
    case WM_NEXTDLGCTL:
        TODO_NOTE("WM_NEXTDLGCTL\n");
        return fallback();
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_INITDIALOG:
        return 0;
    case WM_GETFONT:
        TODO_NOTE("WM_GETFONT\n");
        return fallback();
    case WM_NCDESTROY:
        TODO_NOTE("WM_NCDESTROY\n");
        return fallback();
    case WM_NCLBUTTONDOWN:
        TODO_NOTE("WM_NCLBUTTONDOWN\n");
        return fallback();
    case WM_COMMAND: {
        const uint32_t id = wParam & 0xFFFF;
        // The upper half of wParam must be 0, so 0x00000002 ends the dialog with 2 while
        // 0x00010002 does not. Modeless dialogs are left out, as no loop waits for their result.
        if ((wParam >> 16) == 0 && id >= IDOK && id <= IDCONTINUE && is_modal_dialog_window(hDlg)) {
            _EndDialog(hDlg, static_cast<int32_t>(id));
            return 0;
        }
        return fallback();
    }
    case WM_SYSCOMMAND:
        TODO_NOTE("WM_SYSCOMMAND\n");
        return fallback();
    case WM_LBUTTONDOWN:
        TODO_NOTE("WM_LBUTTONDOWN\n");
        return fallback();
    case DM_GETDEFID:
        TODO_NOTE("DM_GETDEFID\n");
        return 0;
    case DM_SETDEFID:
        TODO_NOTE("DM_SETDEFID\n");
        return 0;
    case DM_REPOSITION:
        TODO_NOTE("DM_REPOSITION\n");
        return 0;
    default:
        TODO_NOTE("hDlg=0x%08x, Msg=0x%04x\n", hDlg, msg);
        return fallback();
    }
}

uint32_t is_dialog_message(uint32_t hDlg, guest_ptr<const guest_msg> lpMsg, bool wide)
{
    const guest_msg* msg = lpMsg.get();
    if (msg == nullptr) {
        return 0;
    }
    const uint32_t target = msg->hwnd;
    uint32_t h = hDlg;
    for (uint32_t steps = 0; h != 0 && steps < 0x2000; ++steps) {
        if (h == target) {
            if (!is_dialog_window(h)) {
                return 0;
            }
            if (wide) {
                _DispatchMessageW(lpMsg);
            } else {
                _DispatchMessageA(lpMsg);
            }
            return 1;
        }
        h = _GetParent(h);
    }
    return 0;
}

} // namespace

// ---- Creation ----

uint32_t create_dialog_indirect(uint32_t hInstance, uint32_t address, uint32_t limit, uint32_t hWndParent,
                                uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    template_header header{};
    std::vector<template_item> items;
    // The whole template is read before the first window exists, so a broken one leaves nothing to
    // take down.
    if (!read_template(address, limit, &header, &items)) {
        return 0;
    }
    uint32_t menu = 0;
    if (header.menu_id != 0) {
        menu = _LoadMenuW(hInstance, guest_at<const char16_t>(header.menu_id));
        if (menu == 0) {
            LOG_E("failed to load menu (ID=0x%04x)\n", header.menu_id);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    const int32_t p = header.point_size;
    // The dialog is created hidden whatever the template says, so it is not seen while its
    // controls are still being added; dialog_box_indirect shows it afterwards.
    const uint32_t dialog = create_window(1, ATOM_DIALOG_CLASS, header.title.c_str(), header.style & ~WS_VISIBLE,
                                          header.exstyle, to_pixels(header.x, p), to_pixels(header.y, p),
                                          to_pixels(header.cx, p), to_pixels(header.cy, p), hWndParent, menu,
                                          hInstance, 0);
    if (dialog == 0) {
        LOG_E("failed to create dialog window\n");
        return 0;
    }
    set_dialog_window(dialog);
    // Has to come before WM_INITDIALOG, inside which the procedure may already call EndDialog;
    // clearing later would lose that result.
    reset_end_state(dialog);
    uint32_t font = 0;
    if (header.has_font) {
        font = create_dialog_font(p);
        select_dialog_font(dialog, font);
    }
    for (const template_item& item : items) {
        // Each control is made a child even if its template style lacks the bit, and its id
        // travels in the argument that carries the menu for the dialog itself. An unknown class
        // takes the same way out as a failed creation.
        const uint32_t control =
            item.class_atom == 0
                ? 0
                : create_window(1, item.class_atom, item.title.c_str(), item.style | WS_CHILD, item.exstyle,
                                to_pixels(item.x, p), to_pixels(item.y, p), to_pixels(item.cx, p),
                                to_pixels(item.cy, p), dialog, item.id, hInstance, 0);
        if (control == 0) {
            LOG_E("failed to create dialog item\n");
            if (font != 0) {
                gdi32::_DeleteObject(font);
            }
            _DestroyWindow(dialog);
            // Set after the clean-up, because the calls that delete the font and destroy the
            // window could change the last error.
            set_last_error(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        select_dialog_font(control, font);
    }
    if (font != 0) {
        // The windows' DCs hold the font now: it ends with the last of them.
        gdi32::_DeleteObject(font);
    }
    // Installed once all controls exist, so the procedure can reach each of them by id when
    // WM_INITDIALOG arrives.
    set_window_extra(dialog, DWLP_DLGPROC, lpDialogFunc);
    _SendMessageW(dialog, WM_INITDIALOG, dialog, dwInitParam);
    // The procedure may have destroyed the dialog during WM_INITDIALOG; the caller must not be
    // given a dead handle.
    return is_window(dialog) ? dialog : 0;
}

uint32_t _CreateDialogIndirectParamW(uint32_t hInstance, uint32_t lpTemplate, uint32_t hWndParent,
                                     uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    // A template passed by address comes without a size, hence limit 0.
    return create_dialog_indirect(hInstance, lpTemplate, 0, hWndParent, lpDialogFunc, dwInitParam);
}

uint32_t _CreateDialogIndirectParamA(uint32_t hInstance, uint32_t lpTemplate, uint32_t hWndParent,
                                     uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    return create_dialog_indirect(hInstance, lpTemplate, 0, hWndParent, lpDialogFunc, dwInitParam);
}

uint32_t _CreateDialogParamW(uint32_t hInstance, const guest_name<char16_t>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                             uint32_t dwInitParam)
{
    return create_dialog_param(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
}

uint32_t _CreateDialogParamA(uint32_t hInstance, const guest_name<char>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                             uint32_t dwInitParam)
{
    return create_dialog_param(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
}

// ---- The modal loop ----

int32_t dialog_box_indirect(uint32_t hInstance, uint32_t address, uint32_t limit, uint32_t hWndParent,
                            uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    vm::thread_context* thread = vm::thread_get_current();
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    // The message record has to lie in guest memory, because the message calls take guest
    // addresses. It is allocated before the dialog, so a failure leaves no window behind.
    void* scratch = vm::thread_stack_alloc(thread, sizeof(guest_msg));
    if (scratch == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return -1;
    }
    const uint32_t dialog = create_dialog_indirect(hInstance, address, limit, hWndParent, lpDialogFunc, dwInitParam);
    if (dialog == 0) {
        LOG_E("failed to create dialog\n");
        return -1;
    }
    // Set once creation is complete, so the closing commands of the default procedure have no
    // effect while WM_INITDIALOG runs.
    set_modal_dialog_window(dialog);
    _ShowWindow(dialog, SW_SHOW);
    const uint32_t msg = vm::host_to_guest(base, scratch);
    // EndDialog may already have run inside WM_INITDIALOG; it takes effect after the next dispatched message.
    while (_GetMessageW(guest_ptr<guest_msg>(base, msg), 0, 0, 0) == 1) {
        _DispatchMessageW(guest_ptr<const guest_msg>(base, msg));
        // Besides EndDialog, the procedure may have destroyed the window itself; without the
        // second test the loop would wait for a dialog that is gone.
        if (has_ended(dialog) || !is_window(dialog)) {
            break;
        }
    }
    // The loop also ends when no further message is delivered, with the dialog still open, so it
    // is closed here in that case as well.
    if (is_window(dialog) && _DestroyWindow(dialog) == 0) {
        LOG_E("failed to destroy window\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Gives 0 when the loop ended without EndDialog, and removes the entry so that nothing of this
    // dialog remains.
    return take_end_result(dialog);
}

int32_t _DialogBoxIndirectParamW(uint32_t hInstance, uint32_t hDialogTemplate, uint32_t hWndParent,
                                 uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    return dialog_box_indirect(hInstance, hDialogTemplate, 0, hWndParent, lpDialogFunc, dwInitParam);
}

int32_t _DialogBoxIndirectParamA(uint32_t hInstance, uint32_t hDialogTemplate, uint32_t hWndParent,
                                 uint32_t lpDialogFunc, uint32_t dwInitParam)
{
    return dialog_box_indirect(hInstance, hDialogTemplate, 0, hWndParent, lpDialogFunc, dwInitParam);
}

int32_t _DialogBoxParamW(uint32_t hInstance, const guest_name<char16_t>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                         uint32_t dwInitParam)
{
    return dialog_box_param(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
}

int32_t _DialogBoxParamA(uint32_t hInstance, const guest_name<char>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                         uint32_t dwInitParam)
{
    return dialog_box_param(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam);
}

uint32_t _EndDialog(uint32_t hDlg, int32_t nResult)
{
    if (!is_window(hDlg)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The result is just noted: the window stays until the modal loop sees the mark, so the
    // procedure can go on using its dialog after this call.
    mark_ended(hDlg, nResult);
    return 1;
}

// ---- The default dialog procedure ----

uint32_t _DefDlgProcW(uint32_t hDlg, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return default_dialog_proc(hDlg, Msg, wParam, lParam, true);
}

uint32_t _DefDlgProcA(uint32_t hDlg, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    return default_dialog_proc(hDlg, Msg, wParam, lParam, false);
}

// ---- Items ----

int32_t _GetDlgCtrlID(uint32_t hWnd)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int32_t>(get_window_id(hWnd) & 0xFFFF);
}

uint32_t _GetDlgItem(uint32_t hDlg, int32_t nIDDlgItem)
{
    if (hDlg == 0) {
        LOG_E("%s: hDlg=NULL\n", __func__);
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!is_window(hDlg)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const uint32_t id = static_cast<uint32_t>(nIDDlgItem);
    // The dialog itself is tried before its children, so a dialog whose own id matches hides a
    // control with the same one.
    if ((get_window_id(hDlg) & 0xFFFF) == id) {
        return hDlg;
    }
    uint32_t child = _GetWindow(hDlg, GW_CHILD);
    // Looks at direct children only, and the first in sibling order wins when ids repeat. The
    // limit of 8192 steps ends the search even if the sibling chain never does.
    for (uint32_t steps = 0; child != 0 && steps < 0x2000; ++steps) {
        if ((get_window_id(child) & 0xFFFF) == id) {
            return child;
        }
        child = _GetWindow(child, GW_HWNDNEXT);
    }
    LOG_E("failed to find dialog item (id=0x%04x)\n", id);
    set_last_error(ERROR_CONTROL_ID_NOT_FOUND);
    return 0;
}

uint32_t _GetDlgItemTextA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t lpString, int32_t nMaxCount)
{
    const uint32_t item = _GetDlgItem(hDlg, nIDDlgItem);
    if (item == 0) {
        return 0;
    }
    // The control fills the guest buffer itself while it handles the message, and its answer is
    // passed on unchanged.
    return _SendMessageA(item, WM_GETTEXT, static_cast<uint32_t>(nMaxCount), lpString);
}

uint32_t _SendDlgItemMessageA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    const uint32_t item = _GetDlgItem(hDlg, nIDDlgItem);
    if (item == 0) {
        LOG_W("%s: nIDDlgItem=%d(0x%08x)\n", __func__, nIDDlgItem, static_cast<uint32_t>(nIDDlgItem));
        return 0;
    }
    return _SendMessageA(item, Msg, wParam, lParam);
}

uint32_t _SetDlgItemTextA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t lpString)
{
    const uint32_t item = _GetDlgItem(hDlg, nIDDlgItem);
    if (item == 0) {
        return 0;
    }
    // Any answer other than 1 counts as failure, so a control that does not confirm the new text
    // makes the call return 0.
    if (_SendMessageA(item, WM_SETTEXT, 0, lpString) != 1) {
        LOG_W("%s: failed to send WM_SETTEXT\n", __func__);
        return 0;
    }
    return 1;
}

uint32_t _IsDialogMessageW(uint32_t hDlg, guest_ptr<const guest_msg> lpMsg)
{
    return is_dialog_message(hDlg, lpMsg, true);
}

uint32_t _IsDialogMessageA(uint32_t hDlg, guest_ptr<const guest_msg> lpMsg)
{
    return is_dialog_message(hDlg, lpMsg, false);
}

uint32_t _CheckDlgButton(uint32_t hDlg, int32_t nIDButton, uint32_t uCheck)
{
    const uint32_t item = _GetDlgItem(hDlg, nIDButton);
    if (item == 0) {
        LOG_W("%s: failed to get a dialog item (ID=%d)\n", __func__, nIDButton);
        return 0;
    }
    // The message goes out in the control's own character set, so its procedure is reached without
    // a conversion.
    const uint32_t result = _IsWindowUnicode(item) != 0 ? _SendMessageW(item, BM_SETCHECK, uCheck, 0)
                                                        : _SendMessageA(item, BM_SETCHECK, uCheck, 0);
    if (result != 0) {
        TODO_STOP("failed to send BM_SETCHECK(%u)\n", uCheck);
    }
    return 1;
}

} // namespace ruk::dll::user32
