// msvcr100.dll and msvcr100d.dll: the few bound exports and the attach routine that
// publishes the command line. The C runtime's real work is msvcrt's; exit, strlen and the
// printf engine are shared with it.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::vm {
struct module_context;
struct thread_context;
} // namespace ruk::vm

namespace ruk::dll::msvcr100 {

// The ids the registration assigned to the two module names.
extern uint32_t module_id;
extern uint32_t debug_module_id;

// The attach routines of msvcr100.dll and msvcr100d.dll (the same behaviour): on process
// attach, a 260-byte ANSI copy of the command line from the process heap, published
// through the module's `_acmdln`. 0, or -1 when `_acmdln` is missing.
int msvcr100_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);
int msvcr100d_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

int32_t __CrtSetCheckCount(int32_t count);
int32_t __initterm(uint32_t begin, uint32_t end);
int32_t __initterm_e(uint32_t begin, uint32_t end);
int32_t __ismbblead(int32_t c);
void _exit(int32_t status);
int32_t _sprintf(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args);
uint32_t _strlen(guest_ptr<const char> text);

} // namespace ruk::dll::msvcr100
