// The run loop: enters threaded code and regains control whenever it leaves, to build the
// record of the address it stopped at, call the host function of a thunk block, pass over
// CLI/STI on the Windows 9x personalities, or end the guest thread with a fatal error.
#include <SDL.h>

#include <atomic>
#include <exception>

#include <csignal>
#include <ucontext.h>
#include <x86intrin.h>

#include "platform/libc.h"
#include "vm/codegen/code_watch.h"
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

// What the fault hook needs while threaded code runs on this host thread. `in_host_call`
// is set while a thunk call made inside threaded code runs its host function: a fault
// there takes no guest registers from host code.
struct fault_scope_state {
    codegen_context* context;
    cpu_context* cpu;
    bool in_host_call;
};

// Thread-local, so that a fault that leaves threaded code without returning here
// (it ends the guest thread) never leaves the hook pointing into a dead frame.
thread_local fault_scope_state t_fault_state;

// The run loop of this host thread that threaded code runs under (innermost first): what a
// thunk call made inside threaded code (thunk_call_in_line) checks as the run loop would,
// and the exception of a host function, which is thrown on once threaded code has left.
struct run_frame {
    uint32_t start_eip;
    uint32_t stop_eip;
    thread_context* thread;
    uint64_t last;         // the throttle's clock and counter readings
    uint64_t last_counter;
    uint32_t calls;        // thunk calls made from threaded code
    bool left_after_call;  // threaded code left right behind such a call
    std::exception_ptr exception;
    run_frame* outer;
};
thread_local run_frame* t_run = nullptr;

struct run_frame_scope {
    run_frame frame;
    explicit run_frame_scope(uint32_t start, uint32_t stop, thread_context* thread)
        : frame{start, stop, thread, 0, 0, 0, false, nullptr, t_run}
    {
        t_run = &frame;
    }
    ~run_frame_scope() { t_run = frame.outer; }
};

// Threaded code keeps the current record in R13 and the guest registers in fixed host
// registers. A fault inside a host routine that a handler called leaves R13 to the
// compiler; there the record was already spilled (the CPU's EIP), so a value in R13 that
// is not one of this context's records is not trusted.
bool threaded_code_eip(void* user, const void* ucontext, uint32_t* eip)
{
    auto* state = static_cast<fault_scope_state*>(user);
    if (state->in_host_call) {
        return false;
    }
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
    fault_scope_state& state = t_fault_state;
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
    state = fault_scope_state{context, cpu, false};
    fault_set_eip_provider(threaded_code_eip, &state);
    outer = fault_arm_stop(&point);
    instruction_record* result = context->run_entry(record, cpu, memory_base);
    fault_arm_stop(outer);
    state = saved;
    fault_set_eip_provider(nullptr, nullptr);
    if (t_run != nullptr && t_run->exception != nullptr) {
        std::exception_ptr exception = nullptr;
        std::swap(exception, t_run->exception);
        std::rethrow_exception(exception);
    }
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

void throttle(run_frame* run);

// The guest word at `address` (guest addresses are signed offsets from the memory base).
uint32_t guest_word(const uint8_t* memory_base, uint32_t address)
{
    uint32_t word;
    libc::memcpy(&word, memory_base + static_cast<int32_t>(address), sizeof word);
    return word;
}

// A host function returns to its caller as the callee's RET would: the newest entry of the
// ring of predicted returns (the one the guest's CALL noted) is taken off, so that the RETs
// behind the call find their own entries.
void take_predicted_return(cpu_context* cpu)
{
    cpu->return_top = static_cast<uint8_t>(cpu->return_top - sizeof cpu->predicted_returns[0]);
}

// The routine of x86inst_thunk_call (in the record's ea_routine): calls the block's host
// function as call_thunk does, from inside threaded code, and returns `record` when threaded
// code goes on at the return address (the cpu_context's EIP), which x86inst_thunk_call
// reaches as a RET would, through the ring of predicted returns or the lookup (whose misses,
// retired and undefined records leave threaded code there); or NULL with the cpu_context's
// EIP where the run loop is to go on: the block itself when the call is the run loop's to make (the cached function is
// out of date, the block is the run's start, its return address the run's stop), else the
// return address (the thread is to stop, or the function threw: the run loop throws it
// on). The throttle sleeps here as it would in the run loop (looked at every 16th call). The host function runs as it would from the run loop: the fault
// hook takes no guest registers from host code, and a stop signal only marks the request.
instruction_record* thunk_call_in_line(cpu_context* cpu, instruction_record* record) noexcept
{
    auto* context = reinterpret_cast<codegen_context*>(record->page_directory);
    run_frame* run = t_run;
    const uint32_t address = record->eip;
    const uint8_t* memory_base = cpu->membase;
    auto function = reinterpret_cast<thunk_function>(
        std::atomic_ref<const void*>(record->thunk_function).load(std::memory_order_acquire));
    const uint32_t esp = cpu->esp;
    if (run == nullptr || function == nullptr ||
        std::atomic_ref<uint32_t>(record->thunk_generation).load(std::memory_order_relaxed) !=
            thunk_registry_generation() ||
        address == run->start_eip || guest_word(memory_base, address) != THUNK_BLOCK_MAGIC ||
        guest_word(memory_base, esp) == run->stop_eip) {
        cpu->eip = address;
        return nullptr;
    }
    fault_scope_state& fault_state = t_fault_state;
    fault_state.in_host_call = true;
    const uint32_t ebp = cpu->ebp;
    cpu->ebp = esp;
    try {
        uint32_t pop = function(cpu, context->memory_base, esp);
        cpu->ebp = ebp;
        cpu->esp = esp + pop;
    } catch (...) {
        run->exception = std::current_exception();
        cpu->eip = address;
        return nullptr;
    }
    // Guest code the function ran (a callback) leaves the hook unset when its run ends.
    fault_state.in_host_call = false;
    fault_set_eip_provider(threaded_code_eip, &fault_state);
    const uint32_t return_address = guest_word(memory_base, esp);
    cpu->eip = return_address;
    if (return_address == run->stop_eip || !cpu_is_running(cpu) ||
        (run->thread != nullptr && !thread_run_check(run->thread))) {
        run->left_after_call = true;
        take_predicted_return(cpu);
        return nullptr;
    }
    // The throttle's counter is read at every 16th call: a call costs less than reading it.
    if ((++run->calls & 15) == 0) {
        throttle(run);
    }
    return record;
}

// After the run loop's first call of a block's function: the block's record calls it
// from threaded code from now on, unless it was retired meanwhile.
void bind_thunk_call(codegen_context* context, instruction_record* record)
{
    if (context->thunk_handler == nullptr) {
        return;
    }
    std::atomic_ref<const void*>(record->ea_routine)
        .store(reinterpret_cast<const void*>(&thunk_call_in_line), std::memory_order_relaxed);
    const void* expected = context->sentinel.handler;
    std::atomic_ref<const void*>(record->handler)
        .compare_exchange_strong(expected, context->thunk_handler, std::memory_order_release);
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
        bind_thunk_call(context, record);
    }
    uint32_t esp = cpu->esp;
    uint32_t ebp = cpu->ebp;
    cpu->ebp = esp;
    uint32_t pop = function(cpu, memory_base, esp);
    cpu->ebp = ebp;
    cpu->esp = esp + pop;
    take_predicted_return(cpu);
    uint32_t return_address = cpu_read_u32(cpu, esp);
    cpu->eip = return_address;
    return return_address;
}

// Time-stamp counter ticks between two reads of the clock: well below a millisecond on
// any host that runs the handlers, so the throttle's intervals (10 ms and more) keep their
// length, while a pass costs one counter read instead of a clock read.
constexpr uint64_t THROTTLE_CLOCK_TICKS = uint64_t{1} << 18;

// Whether the throttle's interval is over: the clock is read only while a throttle is
// set (without one a pass costs no clock read), and then at most once per
// THROTTLE_CLOCK_TICKS of the time-stamp counter.
bool throttle_due(run_frame* run)
{
    int64_t interval = codegen_get_throttle();
    if (interval == 0) {
        return false;
    }
    uint64_t counter = __rdtsc();
    if (counter - run->last_counter < THROTTLE_CLOCK_TICKS) {
        return false;
    }
    run->last_counter = counter;
    return static_cast<int64_t>(SDL_GetTicks64() - run->last) > interval;
}

void throttle(run_frame* run)
{
    if (!throttle_due(run)) {
        return;
    }
    if (run->thread != nullptr) {
        thread_sleep(run->thread, THROTTLE_SLEEP_MS);
    } else {
        SDL_Delay(THROTTLE_SLEEP_MS);
    }
    run->last = SDL_GetTicks64();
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
    run_frame_scope scope(start_eip, stop_eip, thread);
    scope.frame.last = SDL_GetTicks64();
    scope.frame.last_counter = __rdtsc();
    const void* thunk_handler = context->thunk_handler;
    for (;;) {
        // ExitProcess and ExitThread stop the thread inside a call: the run ends here, before
        // the return address is looked at (it may be 0, or lead to bytes that are no code).
        if (!cpu_is_running(cpu) || (thread != nullptr && !thread_run_check(thread))) {
            return record != nullptr ? record : block;
        }
        throttle(&scope.frame);
        if (record == nullptr) {
            record = require_instruction(context, cpu, cpu->eip);
        }
        if (record->handler != undefined && record->handler != thunk_handler && context->run_entry != nullptr) {
            bool stopped = false;
            record = run_threaded(context, cpu, record, memory_base, &stopped);
            if (stopped) {
                // Stopped inside threaded code (a termination): nothing of where it was is
                // looked at.
                return block;
            }
            if (scope.frame.left_after_call) {
                // Behind a thunk call made in threaded code, as behind one of the loop's own:
                // a thread stopped inside it ends here, before its return address is looked
                // at, and a return to the stop address ends the run.
                scope.frame.left_after_call = false;
                if (!cpu_is_running(cpu) || (thread != nullptr && !thread_run_check(thread)) ||
                    cpu->eip == stop_eip) {
                    return block;
                }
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
        if (record->handler == undefined || record->handler == thunk_handler) {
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
