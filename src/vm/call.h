// Calls from host code into guest code on the current guest thread: the arguments and the
// return sentinel go onto the thread's guest stack and the thread's code runs in a nested
// run loop on the calling host thread until it returns to the sentinel.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace ruk::vm {

struct thread_context;

// Arguments are passed in 64-bit slots; only their low 32 bits are used.
uint32_t thread_call_cdecl(thread_context* thread, uint32_t address, uint32_t count, ...);
uint32_t thread_call_stdcall(thread_context* thread, uint32_t address, uint32_t count, ...);
uint32_t thread_vcall_cdecl(thread_context* thread, uint32_t address, uint32_t count, va_list args);
uint32_t thread_vcall_stdcall(thread_context* thread, uint32_t address, uint32_t count, va_list args);
uint32_t call_guest_cdecl(thread_context* thread, uint32_t address, uint32_t count, ...);
uint32_t call_guest_stdcall(thread_context* thread, uint32_t address, uint32_t count, ...);
// The same calls with the arguments in an array of 64-bit values.
uint32_t thread_acall_cdecl(thread_context* thread, uint32_t address, uint32_t count, const uint64_t* args);
uint32_t thread_acall_stdcall(thread_context* thread, uint32_t address, uint32_t count, const uint64_t* args);

// A scratch block of `size` bytes (rounded up to 4) on the thread's guest stack; host
// pointer, NULL when ESP is 0.
void* thread_stack_alloc(thread_context* thread, uint32_t size);

} // namespace ruk::vm
