// comctl32: the attach routine that registers the control classes, and the helpers every control procedure shares.
#include "dll/comctl32/comctl32.h"

#include "dll/user32/user32.h"
#include "dll/user32/user32_metrics.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "ruk/win32/dllmain.h"
#include "vm/i18n.h"
#include "vm/call.h"
#include "vm/cpu/cpu_context.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"

namespace ruk::dll::comctl32 {

namespace {

// Text handed to gdi32 and user32 is bounded; a window text is never longer than this.
constexpr uint32_t TEXT_UNITS_LIMIT = 0x8000;

struct control_class {
    const char16_t* name;
    const char* procedure; // the module's export
    int32_t wnd_extra;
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

int register_control_classes(vm::thread_context* thread, vm::module_context* module)
{
    // The structure and each name on the guest stack; the loader gives the caller its ESP back.
    auto* wc = static_cast<user32::guest_wndclassex*>(vm::thread_stack_alloc(thread, sizeof(user32::guest_wndclassex)));
    if (wc == nullptr) {
        LOG_E("failed to register class\n");
        return -1;
    }
    uint8_t* base = vm::process_get_base(vm::thread_get_process(thread));
    for (const control_class& c : control_classes) {
        const uint32_t bytes = (vm::i18n_wcslen(c.name) + 1) * 2;
        void* name = vm::thread_stack_alloc(thread, bytes);
        if (name == nullptr) {
            LOG_E("failed to register class\n");
            return -1;
        }
        libc::memcpy(name, c.name, bytes);
        libc::memset(wc, 0, sizeof *wc);
        wc->cbSize = sizeof(user32::guest_wndclassex);
        wc->lpszClassName = vm::host_to_guest(base, name);
        wc->cbWndExtra = c.wnd_extra;
        wc->hbrBackground = c.background;
        wc->lpfnWndProc = vm::module_get_proc_address(module, c.procedure);
        const uint32_t atom =
            user32::_RegisterClassExW(guest_ptr<const user32::guest_wndclassex>(base, vm::host_to_guest(base, wc)));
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
    if (reason != DLL_PROCESS_ATTACH) {
        return 0;
    }
    return register_control_classes(thread, module);
}

// ---- Shared helpers ----

uint32_t unhandled_message(const char* procedure, uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)
{
    LOG_W("%s: [TODO] hWnd=0x%08x, Msg=0x%04x\n", procedure, hwnd, msg);
    return user32::_DefWindowProcW(hwnd, msg, wParam, lParam);
}

uint32_t get_slot(uint32_t hwnd, int32_t slot)
{
    return user32::_GetWindowLongW(hwnd, 4 * slot);
}

void set_slot(uint32_t hwnd, int32_t slot, uint32_t value)
{
    user32::_SetWindowLongW(hwnd, 4 * slot, value);
}

std::u16string window_text(uint32_t hwnd)
{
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
    return user32::_GetSysColorBrush(index);
}

uint32_t sys_color(int32_t index)
{
    return user32::_GetSysColor(index);
}

// ---- Guest scratch memory ----

guest_scratch::guest_scratch()
{
    thread_ = vm::thread_get_current();
    vm::cpu_context* cpu = thread_ != nullptr ? vm::thread_get_cpu(thread_) : nullptr;
    if (cpu != nullptr) {
        base_ = cpu->membase;
        saved_esp_ = cpu->esp;
    } else {
        thread_ = nullptr;
    }
}

guest_scratch::~guest_scratch()
{
    if (thread_ != nullptr) {
        vm::thread_get_cpu(thread_)->esp = saved_esp_;
    }
}

void* guest_scratch::alloc(uint32_t size)
{
    if (thread_ == nullptr || saved_esp_ == 0) {
        return nullptr;
    }
    void* block = vm::thread_stack_alloc(thread_, size);
    if (block != nullptr) {
        libc::memset(block, 0, size);
    }
    return block;
}

guest_text::guest_text(const std::u16string& text)
{
    vm::process_context* process = vm::process_get_current();
    const size_t units = text.size() < TEXT_UNITS_LIMIT ? text.size() : TEXT_UNITS_LIMIT;
    block_ = process != nullptr ? vm::process_alloc(process, (units + 1) * 2) : nullptr;
    if (block_ == nullptr) {
        return;
    }
    libc::memcpy(block_, text.data(), units * 2);
    static_cast<char16_t*>(block_)[units] = 0;
    uint8_t* base = vm::process_get_base(process);
    pointer_ = guest_ptr<const char16_t>(base, vm::host_to_guest(base, block_));
    length_ = static_cast<int32_t>(units);
}

guest_text::~guest_text()
{
    if (block_ != nullptr) {
        vm::process_free(vm::process_get_current(), block_);
    }
}

// ---- Painting ----

paint_scope::paint_scope(uint32_t hwnd) : hwnd_(hwnd)
{
    paint_ = scratch_.alloc(sizeof(user32::guest_paintstruct));
    if (paint_ != nullptr) {
        hdc_ = user32::_BeginPaint(hwnd, scratch_.at<user32::guest_paintstruct>(paint_));
    }
}

paint_scope::~paint_scope()
{
    if (paint_ != nullptr && hdc_ != 0) {
        user32::_EndPaint(hwnd_, scratch_.at<const user32::guest_paintstruct>(paint_));
    }
}

gdi_rect paint_scope::paint_rect() const
{
    if (paint_ == nullptr) {
        return {0, 0, 0, 0};
    }
    return static_cast<const user32::guest_paintstruct*>(paint_)->rcPaint;
}

gdi_rect client_rect(uint32_t hwnd)
{
    guest_scratch scratch;
    auto* rect = scratch.alloc<gdi_rect>();
    if (rect == nullptr || user32::_GetClientRect(hwnd, scratch.at<gdi_rect>(rect)) == 0) {
        return {0, 0, 0, 0};
    }
    return *rect;
}

void fill(uint32_t hdc, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t brush)
{
    guest_scratch scratch;
    auto* rect = scratch.alloc<gdi_rect>();
    if (rect == nullptr) {
        return;
    }
    *rect = {left, top, right, bottom};
    user32::_FillRect(hdc, scratch.at<const gdi_rect>(rect), brush);
}

gdi32::gdi_size text_extent(uint32_t hdc, const std::u16string& text)
{
    guest_text copy(text);
    guest_scratch scratch;
    auto* size = scratch.alloc<gdi32::gdi_size>();
    if (size == nullptr || copy.pointer().is_null() ||
        gdi32::_GetTextExtentPoint32W(hdc, copy.pointer(), copy.length(), scratch.at<gdi32::gdi_size>(size)) == 0) {
        return {0, 0};
    }
    return *size;
}

void text_out(uint32_t hdc, int32_t x, int32_t y, const std::u16string& text)
{
    if (text.empty()) {
        return;
    }
    guest_text copy(text);
    if (!copy.pointer().is_null()) {
        gdi32::_TextOutW(hdc, x, y, copy.pointer(), copy.length());
    }
}

void set_text_look(uint32_t hdc, int32_t color_index)
{
    gdi32::_SetTextColor(hdc, sys_color(color_index));
    gdi32::_SetBkMode(hdc, TRANSPARENT);
}

} // namespace ruk::dll::comctl32
