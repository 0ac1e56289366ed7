// The interpreter entry, the fault record, the guarded EIP update, the 64-bit guest
// operands and the CPU set-up for contexts made outside cpu_create.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include "vm/cpu/cpu.h"
#include "vm/fault.h"

#include <cstddef>

namespace ruk::vm {

namespace {

using branch_check_fn = bool (*)(void* user, uint32_t zero, uint32_t target);

void hook_nop(void*, uint32_t, decoded_instruction*) {}

bool branch_check_default(void*, uint32_t, uint32_t)
{
    return true;
}

void thunk_hook_nop(void*, cpu_context*, decoded_instruction*, uint8_t*) {}

bool interpreted_eip(void* user, const void*, uint32_t* eip)
{
    *eip = static_cast<const cpu_context*>(user)->eip;
    return true;
}

} // namespace

// A host fault inside a handler (a guest address in the reservation's guard) is the
// guest's: it is reported at the interpreted instruction, as the VM's CPU error.
x86_fault_scope::x86_fault_scope(cpu_context* cpu)
{
    fault_set_eip_provider(&interpreted_eip, cpu);
}

x86_fault_scope::~x86_fault_scope()
{
    fault_set_eip_provider(nullptr, nullptr);
}

void cpu_nop(cpu_context*, decoded_instruction*, uint8_t*) {}

void x86_throw(int32_t code, int32_t extra)
{
    throw new x86_exception_t{code, extra};
}

void x86_split_flags(cpu_context* cpu)
{
    uint32_t image = cpu->eflags;
    cpu->flag_cf = image & X86_CF;
    cpu->flag_pf = image & X86_PF;
    cpu->flag_af = image & X86_AF;
    cpu->flag_zf = image & X86_ZF;
    cpu->flag_sf = image & X86_SF;
    cpu->flag_of = image & X86_OF;
    cpu->flag_df = image & X86_DF;
    cpu->flag_id = image & X86_ID;
}

void x86_set_eip_checked(cpu_context* cpu, decoded_instruction* insn, uint32_t target)
{
    auto check = x86_field<branch_check_fn>(cpu->branch_check);
    if (check(x86_field<void*>(cpu->callback_user), 0, target)) {
        cpu->eip = target;
    } else if (insn != nullptr) {
        cpu->eip = insn->start_eip;
    }
}

uint64_t x86_read_u64(uint8_t* memory_base, int32_t offset)
{
    uint32_t address = static_cast<uint32_t>(offset);
    uint64_t low = x86_load<uint32_t>(memory_base, address);
    uint64_t high = x86_load<uint32_t>(memory_base, address + 4);
    return low | (high << 32);
}

void x86_write_u64(uint8_t* memory_base, int32_t offset, uint64_t value)
{
    uint32_t address = static_cast<uint32_t>(offset);
    x86_store<uint32_t>(memory_base, address, static_cast<uint32_t>(value));
    x86_store<uint32_t>(memory_base, address + 4, static_cast<uint32_t>(value >> 32));
}

int x86_init_context(cpu_context* cpu, uint8_t* memory_base, void* buffer_block, void* user,
                     const x86_callbacks* callbacks)
{
    if (cpu == nullptr || memory_base == nullptr || buffer_block == nullptr) {
        return -1;
    }
    // Registers through the three callbacks.
    libc::memset(cpu, 0, offsetof(cpu_context, thunk_hook) + sizeof cpu->thunk_hook);
    x87_fninit(cpu);
    x86_set_field(cpu->interp_membase, memory_base);
    x86_set_field(cpu->icache_buffers, buffer_block);
    x86_set_field(cpu->callback_user, user);
    cpu->membase = memory_base;
    if (callbacks != nullptr) {
        x86_set_field(cpu->branch_check, callbacks->branch_check);
        x86_set_field(cpu->instruction_hook, callbacks->instruction_hook);
        x86_set_field(cpu->thunk_hook, callbacks->thunk_hook);
    }
    if (x86_field<void*>(cpu->branch_check) == nullptr) {
        x86_set_field(cpu->branch_check, &branch_check_default);
    }
    if (x86_field<void*>(cpu->instruction_hook) == nullptr) {
        x86_set_field(cpu->instruction_hook, &hook_nop);
    }
    if (x86_field<void*>(cpu->thunk_hook) == nullptr) {
        x86_set_field(cpu->thunk_hook, &thunk_hook_nop);
    }
    return 0;
}

} // namespace ruk::vm

using namespace ruk::vm;

extern "C" void x86_interpret(cpu_context* cpu)
{
    x86_fault_scope scope(cpu);
    uint8_t* memory_base = cpu->membase;
    uint32_t position = cpu->eip;
    decoded_instruction insn;
    x86_decode(cpu, &position, memory_base, &insn);
    if (insn.handler == &cpu_nop) {
        // A no-op (NOP, LOCK, a followed JMP ...): run the instruction after it instead.
        // At most one extra decode; a second no-op runs nothing.
        x86_decode(cpu, &position, memory_base, &insn);
        if (insn.handler == &cpu_nop) {
            cpu->eip = insn.next_eip;
            return;
        }
    }
    if (insn.handler == nullptr) {
        // The stop address: nothing runs; EIP rests on it.
        cpu->eip = insn.start_eip;
        return;
    }
    insn.handler(cpu, &insn, memory_base);
    if (!insn.block_end) {
        cpu->eip = insn.next_eip;
    }
}
