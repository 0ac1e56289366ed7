// Guest threads: what the fatal-error path needs of them.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct thread_context;

// The guest thread bound to the calling host thread, or none on threads that run no guest code.
thread_context* thread_get_current();
// Copies the thread's registers in the order EIP, EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI;
// -1 when the thread has no CPU state.
int thread_get_registers(thread_context* thread, uint32_t registers[9]);

} // namespace ruk::vm
