// user32 hooks: one table of 32 entries for the whole VM, each holding one thread-specific hook procedure. Only the
// WH_GETMESSAGE hooks (from PeekMessage and GetMessage) and the WH_CBT window-creation hooks (from CreateWindowEx)
// are ever called, on the thread the hook was set for. A hook handle is 0xFFFF0000 + entry index.
//
// An entry keeps a reference to its thread, so its thread pointer never dangles; the entries of a thread are dropped
// when the thread detaches, and those of a process's threads when the process detaches.
#pragma once

#include <cstdint>

namespace ruk::vm {
struct thread_context;
struct process_context;
} // namespace ruk::vm

namespace ruk::dll::user32 {

constexpr int32_t WH_MIN = -1;
constexpr int32_t WH_MAX = 14;
constexpr int32_t WH_GETMESSAGE = 3;
constexpr int32_t WH_CBT = 5;
constexpr uint32_t HCBT_CREATEWND = 3;
constexpr uint32_t HOOK_SLOTS = 32;
constexpr uint32_t HOOK_HANDLE_BASE = 0xFFFF0000;

// Runs the calling thread's hooks of one type in entry order with (code, wParam, lParam) as stdcall calls; a hook
// that returns non-zero ends the walk. Returns the last result (0 when no hook ran), -1 for an idHook outside -1..14.
// The procedures are copied under the user32 lock and called after it is released.
int32_t call_hooks(int32_t idHook, uint32_t code, uint32_t wParam, uint32_t lParam);

// Drop the entries of a thread, of the threads of a process, or all of them without releasing anything (a new VM's
// first process attach: the references belonged to the previous VM).
void drop_thread_hooks(vm::thread_context* thread);
void drop_process_hooks(vm::process_context* process);
void reset_hooks();

uint32_t _SetWindowsHookExA(int32_t idHook, uint32_t lpfn, uint32_t hMod, uint32_t dwThreadId);
uint32_t _SetWindowsHookExW(int32_t idHook, uint32_t lpfn, uint32_t hMod, uint32_t dwThreadId);
uint32_t _CallNextHookEx(uint32_t hhk, int32_t nCode, uint32_t wParam, uint32_t lParam);

} // namespace ruk::dll::user32
