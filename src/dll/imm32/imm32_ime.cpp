// imm32: the attach routine with the class "IME" and each thread's default IME window, the input-method calls with
// their fixed answers, and the IME window procedure.
#include "dll/imm32/imm32.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_proc.h"
#include "ruk/win32/dllmain.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/teb.h"

#include <new>

namespace ruk::dll::imm32 {

namespace {

// COLOR_WINDOWFRAME + 1.
constexpr uint32_t IME_CLASS_BACKGROUND = 6;

// What imm32 keeps for a thread (host memory, in the thread's imm32 slot).
struct ime_thread {
    // Window handle, 0 from the zeroed allocation until create_window_w has returned.
    uint32_t default_window;
};

// NULL both for a NULL thread and for a thread whose slot holds no record, so callers need only
// one test.
ime_thread* thread_record(vm::thread_context* thread)
{
    return thread != nullptr ? static_cast<ime_thread*>(vm::win32_get_thread_data(thread, module_id)) : nullptr;
}

int register_ime_class(vm::module_context* module)
{
    user32::guest_wndclassex wc{};
    wc.cbSize = sizeof(user32::guest_wndclassex);
    // The class needs a guest address, so the procedure is taken from the module's own export and
    // not from the host function __IMEWndProc.
    wc.lpfnWndProc = vm::module_get_proc_address(module, "_IMEWndProc");
    wc.hInstance = kernel32::_GetModuleHandleW(guest_ptr<const char16_t>());
    wc.hbrBackground = IME_CLASS_BACKGROUND;
    const uint32_t atom = user32::register_class_w(wc, u"IME");
    // Only the low 16 bits carry the atom; 0 there means that the registration failed.
    if ((atom & 0xFFFF) == 0) {
        LOG_E("failed to register class\n");
        return -1;
    }
    return 0;
}

int attach_thread(vm::thread_context* thread)
{
    // A repeated attach of the same thread succeeds without creating a second window or replacing
    // the record.
    if (thread_record(thread) != nullptr) {
        return 0;
    }
    auto* record = new (std::nothrow) ime_thread{};
    if (record == nullptr) {
        LOG_E("failed to allocate the thread context\n");
        return -1;
    }
    // The record goes into the slot before the window exists, so a lookup made on this thread
    // during the creation finds it with a handle of 0.
    vm::win32_set_thread_data(thread, module_id, record);

    // The style has no WS_VISIBLE bit and the size is 0 by 0, so the window stays hidden. The
    // class "IME" must already be registered.
    record->default_window = user32::create_window_w(0, u"IME", u"Default IME", IME_WINDOW_STYLE, 0, 0, 0, 0, 0, 0,
                                                     kernel32::_GetModuleHandleW(guest_ptr<const char16_t>()), 0);
    // Unlike a failed allocation, which returns -1 to the caller, a missing window ends in
    // win32_abort.
    if (record->default_window == 0) {
        LOG_E("failed to create a Default IME window\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 0;
}

void detach_thread(vm::thread_context* thread)
{
    ime_thread* record = thread_record(thread);
    if (record == nullptr) {
        return;
    }
    // The window goes first, while its handle can still be read from the record. The slot is
    // cleared before the delete so that no later lookup returns freed memory.
    user32::_DestroyWindow(record->default_window);
    vm::win32_set_thread_data(thread, module_id, nullptr);
    delete record;
}

} // namespace

// Returns 0 on success and for reasons it does not handle, -1 when the attach fails.
int imm32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // The class comes before the thread's window, which is created from it. The attaching
        // thread gets its window here, without a separate thread attach.
        if (register_ime_class(module) != 0) {
            return -1;
        }
        return attach_thread(thread);
    case DLL_THREAD_ATTACH:
        return attach_thread(thread);
    case DLL_THREAD_DETACH:
        detach_thread(thread);
        return 0;
    default:
        return 0;
    }
}

// ---- APIs ----

uint32_t _ImmAssociateContext(uint32_t hWnd, uint32_t hIMC)
{
    LOG_W("%s: [STUB] return NULL (hWnd=0x%08x, hIMC=0x%08x\n", "_ImmAssociateContext", hWnd, hIMC);
    return 0;
}

// A length of 0 tells the caller that there is no composition text. The buffer is never written;
// only its address is logged.
uint32_t _ImmGetCompositionStringA(uint32_t hIMC, uint32_t dwIndex, guest_ptr<void> lpBuf, uint32_t dwBufLen)
{
    LOG_W("%s: [STUB] return 0 (hIMC=0x%08x, dwIndex=%u, lpBuf=0x%08x, dwBufLen=%u)\n", "_ImmGetCompositionStringA",
          hIMC, dwIndex, lpBuf.address(), dwBufLen);
    return 0;
}

uint32_t _ImmGetContext(uint32_t hWnd)
{
    LOG_W("%s: [STUB] return NULL (hWnd=0x%08x)\n", "_ImmGetContext", hWnd);
    return 0;
}

// The answer depends on the calling thread alone, as hWnd is just logged; it is 0 when that thread
// has no record.
uint32_t _ImmGetDefaultIMEWnd(uint32_t hWnd)
{
    TODO_NOTE("hWnd=0x%08x\n", hWnd);
    const ime_thread* record = thread_record(vm::thread_get_current());
    return record != nullptr ? record->default_window : 0;
}

uint32_t _ImmGetOpenStatus(uint32_t hIMC)
{
    LOG_W("%s: [STUB] return FALSE (hIMC=0x%08x)\n", "_ImmGetOpenStatus", hIMC);
    return 0;
}

uint32_t _ImmIsIME(uint32_t hKL)
{
    LOG_W("%s: [STUB] return TRUE (hKL=0x%08x)\n", "_ImmIsIME", hKL);
    return 1;
}

uint32_t _ImmReleaseContext(uint32_t hWnd, uint32_t hIMC)
{
    LOG_W("%s: [STUB] return TRUE (hWnd=0x%08x, hIMC=0x%08x)\n", "_ImmReleaseContext", hWnd, hIMC);
    return 1;
}

uint32_t _ImmSetCompositionFontA(uint32_t hIMC, guest_ptr<const gdi32::gdi_logfonta> lplf)
{
    const gdi32::gdi_logfonta* font = lplf.get();
    // The structure is read on the host below, so an argument without a usable host address fails
    // here with the last error set.
    if (font == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The face name may fill its array without a terminator.
    char face[sizeof font->face_name + 1] = {};
    // The bound is tested before the character is read. If a 32-byte array is full, the loop stops
    // at i = 32 and face[32] keeps its initial 0, which ends the string for the log.
    for (size_t i = 0; i < sizeof font->face_name && font->face_name[i] != '\0'; ++i) {
        face[i] = font->face_name[i];
    }
    LOG_W("%s: [STUB] return TRUE (hIMC=0x%08x,lplf->lfFaceName=\"%s\")\n", "_ImmSetCompositionFontA", hIMC, face);
    return 1;
}

// The requested state is not stored, so _ImmGetOpenStatus still answers 0 after a call with fOpen
// = 1.
uint32_t _ImmSetOpenStatus(uint32_t hIMC, uint32_t fOpen)
{
    LOG_W("%s: [STUB] return TRUE (hIMC=0x%08x, fOpen=%d)\n", "_ImmSetOpenStatus", hIMC, static_cast<int32_t>(fOpen));
    return 1;
}

uint32_t __IMEWndProc(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam)
{
    // Everything else, including the messages sent while the window is created and destroyed,
    // needs the default handling; a plain 0 for WM_NCCREATE would make the creation fail.
    if (Msg != WM_IME_CONTROL) {
        return user32::_DefWindowProcW(hWnd, Msg, wParam, lParam);
    }
    // For WM_IME_CONTROL, wParam holds the command. The branches differ only in what they log, and
    // each ends in the result 0.
    if (wParam == IMC_CLOSESTATUSWINDOW) {
        TODO_NOTE("WM_IME_CONTROL: IMC_CLOSESTATUSWINDOW\n");
    } else if (wParam == IMC_OPENSTATUSWINDOW) {
        TODO_NOTE("WM_IME_CONTROL: IMC_OPENSTATUSWINDOW\n");
    } else {
        TODO_NOTE("WM_IME_CONTROL: wParam=0x%04x\n", wParam);
    }
    return 0;
}

} // namespace ruk::dll::imm32
