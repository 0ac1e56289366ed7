// comctl32: the attach routine that registers the control classes, and the helpers every control procedure shares.
#include "dll/comctl32/comctl32.h"

#include "dll/user32/user32.h"
#include "dll/user32/user32_metrics.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/thread.h"

namespace ruk::dll::comctl32 {

namespace {

// Text handed to gdi32 and user32 is bounded; a window text is never longer than this.
constexpr uint32_t TEXT_UNITS_LIMIT = 0x8000;

// The first TEXT_UNITS_LIMIT units of a text.
std::u16string_view bounded(const std::u16string& text)
{
    // The result views the caller's string without copying it, so that string must outlive the
    // call it is passed to. Empty text gives an empty view, and 40000 units are cut to the first
    // 32768.
    return std::u16string_view(text).substr(0, TEXT_UNITS_LIMIT);
}

struct control_class {
    const char16_t* name;
    const char* procedure; // the module's export
    // Extra window bytes, used as 4-byte slots by get_slot and set_slot: the 12 of SysTabControl32
    // give slots 0 to 2. A control that starts using another slot needs this raised by 4.
    int32_t wnd_extra;
    // The added 1 is the window class convention that keeps colour index 0 distinct from a null
    // brush.
    uint32_t background;   // a system colour index + 1
};

// The classes in registration order.
const control_class control_classes[] = {
    {u"Button", "_WndProc_Button", 4, COLOR_BTNFACE + 1},
    {u"ComboBox", "_WndProc_ComboBox", 8, COLOR_WINDOW + 1},
    {u"Edit", "_WndProc_Edit", 0, COLOR_WINDOW + 1},
    {u"ListBox", "_WndProc_ListBox", 0, COLOR_WINDOW + 1},
    {u"SysListView32", "_WndProc_ListView", 0, COLOR_WINDOW + 1},
    {u"msctls_progress32", "_WndProc_Progress", 0, COLOR_WINDOW + 1},
    {u"Static", "_WndProc_Static", 0, COLOR_WINDOW + 1},
    {u"msctls_statusbar32", "_WndProc_StatusBar", 0, COLOR_WINDOW + 1},
    {u"SysTabControl32", "_WndProc_Tab", 12, COLOR_WINDOW + 1},
    {u"tooltips_class32", "_WndProc_Tooltips", 0, COLOR_WINDOW + 1},
    {u"msctls_trackbar32", "_WndProc_TrackBar", 0, COLOR_WINDOW + 1},
};

// Stops at the first class that fails and returns -1; the classes registered before it are not
// unregistered.
int register_control_classes(vm::module_context* module)
{
    for (const control_class& c : control_classes) {
        user32::guest_wndclassex wc{};
        wc.cbSize = sizeof(user32::guest_wndclassex);
        wc.cbWndExtra = c.wnd_extra;
        wc.hbrBackground = c.background;
        // The procedure is looked up by export name in the module being attached, so renaming an
        // export means changing the table too.
        wc.lpfnWndProc = vm::module_get_proc_address(module, c.procedure);
        const uint32_t atom = user32::register_class_w(wc, c.name);
        // Only the low 16 bits hold the atom; zero there means failure whatever the upper bits
        // contain.
        if ((atom & 0xFFFF) == 0) {
            LOG_E("failed to register class\n");
            return -1;
        }
    }
    return 0;
}

} // namespace

int comctl32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    // Other reasons return 0, the same value as a successful registration.
    if (reason != DLL_PROCESS_ATTACH) {
        return 0;
    }
    return register_control_classes(module);
}

// ---- Shared helpers ----

uint32_t unhandled_message(const char* procedure, uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    TODO_NOTE(todo_for{procedure}, "hWnd=0x%08x, Msg=0x%04x\n", hwnd, msg);
    return user32::_DefWindowProcW(hwnd, msg, wParam, lParam);
}

uint32_t get_slot(uint32_t hwnd, int32_t slot)
{
    // Slots become byte offsets, so slot 2 is offset 8. A slot must not be negative: -4 would give
    // -16, which is GWL_STYLE.
    return user32::_GetWindowLongW(hwnd, 4 * slot);
}

void set_slot(uint32_t hwnd, int32_t slot, uint32_t value)
{
    // The previous value is dropped here; a caller that needs it reads the slot first, as
    // TCM_SETCURSEL does.
    user32::_SetWindowLongW(hwnd, 4 * slot, value);
}

std::u16string window_text(uint32_t hwnd)
{
    // Held until return, so finding the text and copying it happen under one lock. The caller owns
    // the copy and can use it after the lock is released.
    user32::user32_guard lock;
    const char16_t* text = user32::get_window_text(hwnd);
    if (text == nullptr) {
        return {};
    }
    std::u16string copy;
    for (uint32_t i = 0; text[i] != 0 && i < TEXT_UNITS_LIMIT; ++i) {
        copy.push_back(text[i]);
    }
    return copy;
}

uint32_t window_style(uint32_t hwnd)
{
    return user32::get_window_style(hwnd);
}

uint32_t sys_brush(int32_t index)
{
    // Takes the plain colour index, unlike the class table's index + 1. System brushes are shared
    // and must not be deleted by the caller.
    return user32::_GetSysColorBrush(index);
}

uint32_t sys_color(int32_t index)
{
    return user32::_GetSysColor(index);
}

// ---- Guest memory for messages ----

void* message_block(uint32_t size)
{
    // The block has to be guest memory because its address travels in a message parameter, as
    // on_click of the tab control does with its NMHDR. Callers must check for null, which means no
    // current thread or a failed allocation.
    vm::thread_context* thread = vm::thread_get_current();
    void* block = thread != nullptr ? vm::thread_stack_alloc(thread, size) : nullptr;
    if (block != nullptr) {
        // Zeroed so that fields the sender leaves unset do not carry old stack contents to the
        // app.
        libc::memset(block, 0, size);
    }
    return block;
}

// ---- Painting ----

paint_scope::paint_scope(uint32_t hwnd) : hwnd_(hwnd)
{
    hdc_ = user32::begin_paint(hwnd, &paint_);
}

paint_scope::~paint_scope()
{
    // EndPaint is paired only with a BeginPaint that gave a device context. Drawing must finish
    // before the scope ends, because the context is released here.
    if (hdc_ != 0) {
        user32::end_paint(hwnd_, &paint_);
    }
}

gdi_rect paint_scope::paint_rect() const
{
    return paint_.rcPaint;
}

gdi_rect client_rect(uint32_t hwnd)
{
    // A failed lookup becomes an empty rectangle, so callers need no separate error path.
    return user32::client_rect(hwnd).value_or(gdi_rect{0, 0, 0, 0});
}

void fill(uint32_t hdc, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t brush)
{
    // Right and bottom are exclusive: left 0 and right 1 fill a single pixel column.
    user32::fill_rect(hdc, gdi_rect{left, top, right, bottom}, brush);
}

gdi32::gdi_size text_extent(uint32_t hdc, const std::u16string& text)
{
    // Measures the same bounded text that text_out draws, so both agree on overlong strings; a
    // failure counts as zero size.
    return gdi32::text_extent(hdc, bounded(text)).value_or(gdi32::gdi_size{0, 0});
}

void text_out(uint32_t hdc, int32_t x, int32_t y, const std::u16string& text)
{
    if (!text.empty()) {
        gdi32::text_out(hdc, x, y, bounded(text));
    }
}

void set_text_look(uint32_t hdc, int32_t color_index)
{
    gdi32::_SetTextColor(hdc, sys_color(color_index));
    // Transparent mode keeps the background already filled under the glyphs. Both settings stay in
    // the device context, so this must come before the text is drawn.
    gdi32::_SetBkMode(hdc, TRANSPARENT);
}

} // namespace ruk::dll::comctl32
