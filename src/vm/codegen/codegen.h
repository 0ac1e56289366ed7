// The guest code translator and its run loop, as the VM core uses them.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct process_context;
struct cpu_context;
struct instruction_record;
struct codegen_context;

// The translator's per-process context; NULL when it cannot be allocated.
codegen_context* codegen_create(process_context* process);
void codegen_destroy(codegen_context* context);

// Runs guest code of the CPU on the calling host thread from `start_eip` until EIP reaches
// `stop_eip` or 0, the current thread's run check fails, or, for a run that began at a
// thunk block, that block's host function has returned. Returns the last instruction
// record (none while only thunk blocks ran).
instruction_record* codegen_run(codegen_context* context, cpu_context* cpu, uint32_t start_eip, uint32_t stop_eip);

} // namespace ruk::vm
