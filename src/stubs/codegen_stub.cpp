// Stand-in for the guest code translator: a run loop that runs thunk blocks only. Any
// other code at EIP is reported as an undefined instruction (a fatal error), so a run that
// needs the translator stops with a clear message.
#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu.h"
#include "vm/memory/memory.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

namespace ruk::vm {

// Runs guest code that consists of thunk blocks, the entry points through which guest code reaches
// host functions. codegen_run loops over EIP, is_thunk_block recognises a block and call_thunk
// runs its host function and performs the guest return. The context only holds the process and
// must be freed with codegen_destroy.
struct codegen_context {
    process_context* process;
};

codegen_context* codegen_create(process_context* process)
{
    auto* context = static_cast<codegen_context*>(libc::calloc(1, sizeof(codegen_context)));
    if (context == nullptr) {
        return nullptr;
    }
    context->process = process;
    return context;
}

void codegen_destroy(codegen_context* context)
{
    libc::free(context);
}

namespace {

// A block starts on a 16-byte boundary. The range check comes before the read, since EIP may point
// at unmapped memory.
bool is_thunk_block(cpu_context* cpu, uint32_t eip)
{
    if ((eip & 0xF) != 0) {
        return false;
    }
    uint8_t* address = cpu->membase + static_cast<int32_t>(eip);
    if (!memory_is_valid_range(address, 4)) {
        return false;
    }
    return cpu_read_u32(cpu, eip) == THUNK_BLOCK_MAGIC;
}

// ESP points at the return address on entry. The function's result is the byte count to pop,
// return address included: a stdcall with two arguments needs 12. EBP is restored afterwards.
void call_thunk(cpu_context* cpu, uint32_t eip)
{
    thunk_entry entry{};
    if (!thunk_registry_find(cpu->membase, eip, &entry) || entry.function == nullptr) {
        vm_raise_error(ERROR_CATEGORY_CPU, "Failed to call %s.%s", entry.dll_name != nullptr ? entry.dll_name : "?",
                       entry.export_name != nullptr ? entry.export_name : "?");
    }
    uint32_t esp = cpu->esp;
    uint32_t ebp = cpu->ebp;
    cpu->ebp = esp;
    uint32_t pop = entry.function(cpu, cpu->membase, esp);
    cpu->ebp = ebp;
    cpu->esp = esp + pop;
    cpu->eip = cpu_read_u32(cpu, esp);
}

} // namespace

// The stop address is tested first, so it need not hold code. A run that starts at a thunk ends
// after that one call; otherwise it goes on until the stop address, a zero EIP or a failed thread
// check.
instruction_record* codegen_run(codegen_context* context, cpu_context* cpu, uint32_t start_eip, uint32_t stop_eip)
{
    (void)context;
    cpu->eip = start_eip;
    bool began_at_thunk = is_thunk_block(cpu, start_eip);
    for (;;) {
        uint32_t eip = cpu->eip;
        if (eip == stop_eip || eip == 0) {
            break;
        }
        thread_context* thread = thread_get_current();
        if (thread != nullptr && !thread_run_check(thread)) {
            break;
        }
        if (!is_thunk_block(cpu, eip)) {
            vm_raise_error(ERROR_CATEGORY_CPU, "Undefined instruction @ 0x%08x (%s)", eip, "x86inst_undefined");
        }
        call_thunk(cpu, eip);
        if (began_at_thunk) {
            break;
        }
    }
    return nullptr;
}

} // namespace ruk::vm
