// imm32.dll: a hidden default IME window of class "IME" for every thread, and fixed answers to the input-method calls
// (no composition ever happens: there is no character input to compose).
#pragma once

#include "dll/gdi32/gdi32.h"
#include "dll/thunk.h"
#include "ruk/win32/message.h"

#include <cstdint>

namespace ruk::vm {
struct thread_context;
struct module_context;
} // namespace ruk::vm

namespace ruk::dll::imm32 {

// The id the registration assigned; also the thread-data slot of the default IME window.
extern uint32_t module_id;

constexpr uint32_t IMC_CLOSESTATUSWINDOW = 0x0021;
constexpr uint32_t IMC_OPENSTATUSWINDOW = 0x0022;
// WS_POPUP | WS_DISABLED | WS_CLIPSIBLINGS.
constexpr uint32_t IME_WINDOW_STYLE = 0x8C000000;

// Process attach registers the class "IME"; thread attach creates the thread's default IME window, thread detach
// destroys it.
int imm32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

uint32_t _ImmAssociateContext(uint32_t hWnd, uint32_t hIMC);
uint32_t _ImmGetCompositionStringA(uint32_t hIMC, uint32_t dwIndex, guest_ptr<void> lpBuf, uint32_t dwBufLen);
uint32_t _ImmGetContext(uint32_t hWnd);
uint32_t _ImmGetDefaultIMEWnd(uint32_t hWnd);
uint32_t _ImmGetOpenStatus(uint32_t hIMC);
uint32_t _ImmIsIME(uint32_t hKL);
uint32_t _ImmReleaseContext(uint32_t hWnd, uint32_t hIMC);
uint32_t _ImmSetCompositionFontA(uint32_t hIMC, guest_ptr<const gdi32::gdi_logfonta> lplf);
uint32_t _ImmSetOpenStatus(uint32_t hIMC, uint32_t fOpen);
// The window procedure of the class "IME" (export "_IMEWndProc").
uint32_t __IMEWndProc(uint32_t hWnd, uint32_t Msg, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::imm32
