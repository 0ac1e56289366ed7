// The run loop: enters threaded code and regains control whenever it leaves, to build the
// record of the address it stopped at, call the host function of a thunk block, pass over
// CLI/STI on the Windows 9x personalities, or end the guest thread with a fatal error.
#include <SDL.h>

#include <atomic>

#include <csignal>
#include <ucontext.h>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/ir/ir.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/fault.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

namespace ruk::vm {

bool codegen_owns_record(codegen_context* context, const void* pointer);

namespace {

constexpr uint32_t THROTTLE_SLEEP_MS = 10;

// What the fault hook needs while threaded code runs on this host thread.
struct fault_scope_state {
    codegen_context* context;
    cpu_context* cpu;
};

// Threaded code keeps the current record in R13 and the guest registers in fixed host
// registers. A fault inside a host routine that a handler called leaves R13 to the
// compiler; there the record was already spilled (the CPU's EIP), so a value in R13 that
// is not one of this context's records is not trusted.
bool threaded_code_eip(void* user, const void* ucontext, uint32_t* eip)
{
    auto* state = static_cast<fault_scope_state*>(user);
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    const greg_t* registers = context->uc_mcontext.gregs;
    // In copied code, the record of the routine the fault is in (R13 may still be on one in
    // front of it).
    const instruction_record* record = codegen_copy_record(static_cast<uintptr_t>(registers[REG_RIP]));
    if (record == nullptr) {
        record = reinterpret_cast<const instruction_record*>(registers[REG_R13]);
    }
    if (record == nullptr || !codegen_owns_record(state->context, record)) {
        return false;
    }
    cpu_context* cpu = state->cpu;
    codegen_copy_store_fpu(static_cast<uintptr_t>(registers[REG_RIP]), ucontext, cpu);
    cpu->eax = static_cast<uint32_t>(registers[REG_RAX]);
    cpu->ecx = static_cast<uint32_t>(registers[REG_RCX]);
    cpu->edx = static_cast<uint32_t>(registers[REG_RDX]);
    cpu->ebx = static_cast<uint32_t>(registers[REG_RBX]);
    cpu->esp = static_cast<uint32_t>(registers[REG_R12]);
    cpu->ebp = static_cast<uint32_t>(registers[REG_RBP]);
    cpu->esi = static_cast<uint32_t>(registers[REG_RSI]);
    cpu->edi = static_cast<uint32_t>(registers[REG_RDI]);
    *eip = record->eip;
    return true;
}

// Runs threaded code from `record` until it leaves. A stop signal that lands in threaded
// code comes back here instead (see fault.h): `*stopped` is then set and the result is
// NULL; the guest registers are left where they were.
instruction_record* run_threaded(codegen_context* context, cpu_context* cpu, instruction_record* record,
                                 uint8_t* memory_base, bool* stopped)
{
    // Thread-local, so that a fault that leaves threaded code without returning here
    // (it ends the guest thread) never leaves the hook pointing into a dead frame.
    static thread_local fault_scope_state state;
    fault_scope_state saved = state;
    fault_stop_point point;
    // Set after sigsetjmp and read after the jump, hence volatile.
    fault_stop_point* volatile outer = nullptr;
    // No signal mask is saved: the common path stays free of system calls.
    if (sigsetjmp(point.buffer, 0) != 0) {
        fault_arm_stop(outer);
        state = saved;
        fault_set_eip_provider(nullptr, nullptr);
        fault_stop_landed();
        *stopped = true;
        return nullptr;
    }
    state = fault_scope_state{context, cpu};
    fault_set_eip_provider(threaded_code_eip, &state);
    outer = fault_arm_stop(&point);
    instruction_record* result = context->run_entry(record, cpu, memory_base);
    fault_arm_stop(outer);
    state = saved;
    fault_set_eip_provider(nullptr, nullptr);
    return result;
}

instruction_record* require_instruction(codegen_context* context, cpu_context* cpu, uint32_t address)
{
    if (address < CODEGEN_LOWEST_CODE_ADDRESS) {
        // A jump or return to a null (or near-null) pointer: the guest's own fault, never a
        // normal end of the run.
        cpu->eip = address;
        codegen_raise_error("Access violation @ 0x%08x (address 0x%08x)", address, address);
    }
    instruction_record* record = codegen_get_instruction(context, address, nullptr);
    if (record == nullptr) {
        cpu->eip = address;
        codegen_raise_error("Failed to decode instruction @ 0x%08x", address);
    }
    return record;
}

// Calls the host function of the thunk block at `address`; returns the guest return
// address. Only functions known to the registry are called: the block itself lies in
// guest memory, which guest code can change.
//
// The block's record remembers the function it was found with (thunk_function), together
// with the registry's generation then (thunk_generation; records live in host memory, out
// of the guest's reach); any change of the registry makes the next call look it up again.
uint32_t call_thunk(cpu_context* cpu, uint8_t* memory_base, uint32_t address, instruction_record* record,
                    codegen_context* context)
{
    (void)context;
    uint32_t generation = thunk_registry_generation();
    auto function = reinterpret_cast<thunk_function>(
        std::atomic_ref<const void*>(record->thunk_function).load(std::memory_order_acquire));
    if (function == nullptr ||
        std::atomic_ref<uint32_t>(record->thunk_generation).load(std::memory_order_relaxed) != generation) {
        thunk_entry entry{};
        if (!thunk_registry_find(memory_base, address, &entry)) {
            codegen_raise_error("Undefined instruction @ 0x%08x (%s)", address,
                                codegen_mnemonic(record->operation, record->prefix_kind, record->operand_kind));
        }
        if (entry.function == nullptr) {
            codegen_raise_error("Failed to call %s.%s", entry.dll_name != nullptr ? entry.dll_name : "?",
                                entry.export_name != nullptr ? entry.export_name : "?");
        }
        function = entry.function;
        std::atomic_ref<uint32_t>(record->thunk_generation).store(generation, std::memory_order_relaxed);
        std::atomic_ref<const void*>(record->thunk_function)
            .store(reinterpret_cast<const void*>(function), std::memory_order_release);
    }
    uint32_t esp = cpu->esp;
    uint32_t ebp = cpu->ebp;
    cpu->ebp = esp;
    uint32_t pop = function(cpu, memory_base, esp);
    cpu->ebp = ebp;
    cpu->esp = esp + pop;
    uint32_t return_address = cpu_read_u32(cpu, esp);
    cpu->eip = return_address;
    return return_address;
}

// The clock is read only while a throttle is set: without one a pass costs no clock read.
void throttle(thread_context* thread, uint64_t* last)
{
    int64_t interval = codegen_get_throttle();
    if (interval == 0) {
        return;
    }
    uint64_t now = SDL_GetTicks64();
    if (static_cast<int64_t>(now - *last) <= interval) {
        return;
    }
    if (thread != nullptr) {
        thread_sleep(thread, THROTTLE_SLEEP_MS);
    } else {
        SDL_Delay(THROTTLE_SLEEP_MS);
    }
    *last = now;
}

} // namespace

instruction_record* codegen_run(codegen_context* context, cpu_context* cpu, uint32_t start_eip, uint32_t stop_eip)
{
    auto* memory_base = context->memory_base;
    const void* undefined = context->sentinel.handler;
    instruction_record* record = require_instruction(context, cpu, start_eip);
    // After a thunk call `record` is NULL and the run goes on at the return address in EIP;
    // `block` is the block called, the last record until then.
    instruction_record* block = nullptr;
    thread_context* thread = thread_get_current();
    uint64_t last = SDL_GetTicks64();
    for (;;) {
        // ExitProcess and ExitThread stop the thread inside a call: the run ends here, before
        // the return address is looked at (it may be 0, or lead to bytes that are no code).
        if (!cpu_is_running(cpu) || (thread != nullptr && !thread_run_check(thread))) {
            return record != nullptr ? record : block;
        }
        throttle(thread, &last);
        if (record == nullptr) {
            record = require_instruction(context, cpu, cpu->eip);
        }
        if (record->handler != undefined && context->run_entry != nullptr) {
            bool stopped = false;
            record = run_threaded(context, cpu, record, memory_base, &stopped);
            if (stopped) {
                // Stopped inside threaded code (a termination): nothing of where it was is
                // looked at.
                return block;
            }
        } else {
            // A record that leaves at once (thunk block, placeholder, undefined
            // instruction) needs no trip through threaded code.
            cpu->eip = record->eip;
            record = nullptr;
        }
        uint32_t eip = cpu->eip;
        if (eip == stop_eip) {
            return record;
        }
        if (record == nullptr) {
            record = require_instruction(context, cpu, eip);
        }
        if (record->handler == undefined) {
            const uint8_t* code = memory_base + static_cast<int32_t>(eip);
            uint8_t first = code[0];
            if (first == 0xF1 && (eip & 0xF) == 0 && cpu_read_u32(cpu, eip) == THUNK_BLOCK_MAGIC) {
                block = record;
                uint32_t return_address = call_thunk(cpu, memory_base, eip, record, context);
                if (eip == start_eip || return_address == stop_eip) {
                    return block;
                }
                record = nullptr;
                continue;
            }
            if ((first == 0xFA || first == 0xFB) && record->operation == IR_OP_UNDEFINED) {
                uint32_t os = config_get_os_type();
                if (os != OS_TYPE_WIN95 && os != OS_TYPE_WIN98 && os != OS_TYPE_WINME) {
                    codegen_raise_error("Undefined instruction @ 0x%08x (%s)", eip, first == 0xFA ? "cli" : "sti");
                }
                record = record->next;
            } else if (codegen_interpret_instruction(cpu, record, code)) {
                // Threaded code goes on where the interpreter left EIP.
                if (cpu->eip == stop_eip) {
                    return nullptr;
                }
                record = nullptr;
                continue;
            } else {
                codegen_raise_error("Undefined instruction @ 0x%08x (%s)", eip,
                                    codegen_mnemonic(record->operation, record->prefix_kind, record->operand_kind));
            }
        }
        if (record->eip == stop_eip) {
            return record;
        }
    }
}

} // namespace ruk::vm
