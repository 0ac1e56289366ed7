// msvfw32.dll: the video compression manager, DrawDib and the MCIWnd window class.
// Implementations take guest values and return the Windows results; avifil32 drives its
// codecs through the same functions on host values.
//
// A HIC is the guest address of a one-word block (the HDRVR) in the process heap; the module
// trusts only its host-side table of open codecs, so a HIC the app made up or overwrote is
// refused, never freed.
#pragma once

#include "dll/guest_args.h"
#include "dll/thunk.h"

#include <cstdint>

namespace ruk::vm {
struct thread_context;
struct module_context;
struct cpu_context;
}

namespace ruk::dll::msvfw32 {

extern uint32_t module_id;

// The calling process's memory base (NULL without one).
uint8_t* memory_base();

// The codec path of a pair of FOURCCs, "Z:\" + the eight bytes + ".dll"; false when a byte
// is not an ASCII letter, digit or space (a path from file bytes names no other file).
bool codec_path(uint32_t fccType, uint32_t fccHandler, char16_t (&path)[16]);

// Forgets the open codecs and MCIWnd windows of the process whose memory base is given (its
// detach), so that nothing of an ended process is taken for one of a later process.
void forget_codecs(const uint8_t* base);
void forget_windows(const uint8_t* base);

int msvfw32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

// ---- Video compression manager ----
uint32_t _VideoForWindowsVersion();
uint32_t _ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t wMode);
int32_t _ICClose(uint32_t hic);
int32_t _ICSendMessage(uint32_t hic, uint32_t msg, uint32_t dw1, uint32_t dw2);
int32_t _ICDecompress(uint32_t hic, uint32_t dwFlags, uint32_t lpbiFormat, uint32_t lpData, uint32_t lpbi,
                      uint32_t lpBits);
int32_t _ICGetInfo(uint32_t hic, uint32_t lpicinfo, uint32_t cb);
uint32_t _ICInfo(uint32_t fccType, uint32_t fccHandler, uint32_t lpicinfo);
uint32_t _ICGetDisplayFormat(uint32_t hic, uint32_t lpbiIn, uint32_t lpbiOut, int32_t BitDepth, int32_t dx,
                             int32_t dy);

// ---- DrawDib ----
uint32_t _DrawDibOpen();
uint32_t _DrawDibClose(uint32_t hdd);
uint32_t _DrawDibDraw(uint32_t hdd, uint32_t hdc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      uint32_t lpbi, uint32_t lpBits, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                      uint32_t wFlags);

// ---- MCIWnd ----
uint32_t _MCIWndCreateA(uint32_t hwndParent, uint32_t hInstance, uint32_t dwStyle, uint32_t szFile);
uint32_t __MCIWndProcW(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam);
// Registers "MCIWndClass" with the module's own window procedure: 0, or -1 (logged).
int register_mciwnd_class(vm::module_context* module);

} // namespace ruk::dll::msvfw32
