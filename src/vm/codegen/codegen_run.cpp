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
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"
#include "ruk/win32/exception.h"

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

// The guest value of ESI or EDI as a fault found it. A string instruction runs the host's
// own on host pointers (the memory base in R15 plus the guest register sign-extended), so a
// fault inside it leaves such a pointer there; elsewhere the register holds the guest value
// in its low half, with the high half zero or, just behind a sign extension, all ones.
uint32_t guest_pointer_of(greg_t value, greg_t base)
{
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32);
    if (high == 0 || high == 0xFFFFFFFFu) {
        return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(base));
}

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
    cpu->esi = guest_pointer_of(registers[REG_RSI], registers[REG_R15]);
    cpu->edi = guest_pointer_of(registers[REG_RDI], registers[REG_R15]);
    *eip = record->eip;
    return true;
}

// Runs threaded code from `record` until it leaves. A stop signal that lands in threaded
// code comes back here instead (see fault.h): `*stopped` is then set and the result is
// NULL; the guest registers are left where they were. A fault in guest code comes back
// here too: `*faulted` is then set, the CPU holds the guest registers at the faulting
// instruction and `*fault` what it was.
instruction_record* run_threaded(codegen_context* context, cpu_context* cpu, instruction_record* record,
                                 uint8_t* memory_base, bool* stopped, bool* faulted, fault_guest_fault* fault)
{
    fault_scope_state& state = t_fault_state;
    fault_scope_state saved = state;
    fault_stop_point point;
    // Set after sigsetjmp and read after the jump, hence volatile.
    fault_stop_point* volatile outer = nullptr;
    fault_stop_point* volatile outer_guest = nullptr;
    // No signal mask is saved: the common path stays free of system calls.
    if (int landed = sigsetjmp(point.buffer, 0); landed != 0) {
        fault_arm_stop(outer);
        fault_arm_guest(outer_guest);
        state = saved;
        fault_set_eip_provider(nullptr, nullptr);
        if (landed == FAULT_GUEST_LANDED) {
            fault_guest_landed(fault);
            cpu->eip = fault->eip;
            *faulted = true;
            return nullptr;
        }
        fault_stop_landed();
        *stopped = true;
        return nullptr;
    }
    state = fault_scope_state{context, cpu, false};
    fault_set_eip_provider(threaded_code_eip, &state);
    outer = fault_arm_stop(&point);
    outer_guest = fault_arm_guest(&point);
    instruction_record* result = context->run_entry(record, cpu, memory_base);
    fault_arm_guest(outer_guest);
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

bool exception_of_instruction(const uint8_t* code, uint32_t eip, fault_guest_fault* fault);

// The record at `address`. Where there is none, the guest's handlers get the exception
// Windows raises there (an access violation at an address without code, an illegal
// instruction where the bytes decode to none), and the record is looked up where a handler
// lets the guest go on; without a handler that takes it the thread ends.
instruction_record* require_instruction(codegen_context* context, cpu_context* cpu, uint32_t address)
{
    for (;;) {
        instruction_record* record =
            address < CODEGEN_LOWEST_CODE_ADDRESS ? nullptr : codegen_get_instruction(context, address, nullptr);
        if (record != nullptr) {
            return record;
        }
        cpu->eip = address;
        const uint8_t* code = cpu->membase + static_cast<int32_t>(address);
        const bool readable = address >= CODEGEN_LOWEST_CODE_ADDRESS && memory_is_accessible(code, 1, false);
        fault_guest_fault fault{win32::EXCEPTION_ACCESS_VIOLATION, address, address, 0};
        if (readable) {
            // The bytes up to the end of the readable memory, zeros behind them.
            uint8_t bytes[16] = {};
            for (uint32_t i = 0; i < sizeof bytes && memory_is_accessible(code + i, 1, false); ++i) {
                bytes[i] = code[i];
            }
            if (!exception_of_instruction(bytes, address, &fault)) {
                fault.code = win32::EXCEPTION_ILLEGAL_INSTRUCTION;
            }
        }
        if (!fault_dispatch_guest(cpu, fault)) {
            cpu->eip = address;
            if (address < CODEGEN_LOWEST_CODE_ADDRESS) {
                // A jump or return to a null (or near-null) pointer: the guest's own fault,
                // never a normal end of the run.
                codegen_raise_error("Access violation @ 0x%08x (address 0x%08x)", address, address);
            }
            codegen_raise_error("Failed to decode instruction @ 0x%08x", address);
        }
        address = cpu->eip;
    }
}

void throttle(run_frame* run);

// The exception Windows raises for an instruction that user code may not run or that is
// no instruction at all, as the guest's handlers see it: false for the few that end the
// thread here as before (far transfers, segment loads). `eip` is the instruction's
// address; the exception's EIP is where Windows reports it (INT3 at itself, INT 3 one
// byte further, INT1 behind itself).
bool exception_of_instruction(const uint8_t* code, uint32_t eip, fault_guest_fault* fault)
{
    *fault = fault_guest_fault{win32::EXCEPTION_ILLEGAL_INSTRUCTION, eip, 0, 0};
    uint32_t i = 0;
    while (i < 14 && (code[i] == 0x66 || code[i] == 0x67 || code[i] == 0xF2 || code[i] == 0xF3 ||
                      code[i] == 0x26 || code[i] == 0x2E || code[i] == 0x36 || code[i] == 0x3E ||
                      code[i] == 0x64 || code[i] == 0x65 || code[i] == 0xF0)) {
        ++i;
    }
    switch (code[i]) {
    case 0xCC:
        fault->code = win32::EXCEPTION_BREAKPOINT;
        return true;
    case 0xCD:
        if (code[i + 1] == 0x03) {
            fault->code = win32::EXCEPTION_BREAKPOINT;
            fault->eip = eip + i + 1;
        } else {
            // An interrupt gate user code may not use: a general protection fault.
            fault->code = win32::EXCEPTION_ACCESS_VIOLATION;
            fault->address = 0xFFFFFFFFu;
        }
        return true;
    case 0xF1:
        fault->code = win32::EXCEPTION_SINGLE_STEP;
        fault->eip = eip + i + 1;
        return true;
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: // INS, OUTS
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: // IN, OUT imm8
    case 0xEC: case 0xED: case 0xEE: case 0xEF: // IN, OUT DX
    case 0xF4:                                  // HLT
    case 0xFA: case 0xFB:                       // CLI, STI
        fault->code = win32::EXCEPTION_PRIV_INSTRUCTION;
        return true;
    case 0x8E:                                  // MOV Sreg
    case 0x07: case 0x17: case 0x1F:            // POP ES/SS/DS
    case 0x9A: case 0xEA:                       // far CALL, far JMP
    case 0xCA: case 0xCB: case 0xCF:            // far RET, IRET
        return false;
    case 0x0F:
        switch (code[i + 1]) {
        case 0x00: case 0x01:                       // descriptor tables, LMSW
        case 0x06: case 0x08: case 0x09:            // CLTS, INVD, WBINVD
        case 0x20: case 0x21: case 0x22: case 0x23: // MOV to and from CR and DR
        case 0x30: case 0x32:                       // WRMSR, RDMSR
            fault->code = win32::EXCEPTION_PRIV_INSTRUCTION;
            return true;
        case 0xA1: case 0xA9:                       // POP FS/GS
            return false;
        default:
            return true;
        }
    default:
        return true;
    }
}

// Runs one instruction through the interpreter (codegen_interpret_instruction); a fault of
// its guest access comes back here as a guest fault (`*faulted` set, `*fault` what it was)
// instead of ending the thread.
bool interpret_guarded(cpu_context* cpu, instruction_record* record, const uint8_t* code, bool* faulted,
                       fault_guest_fault* fault)
{
    fault_stop_point point;
    fault_stop_point* volatile outer = nullptr;
    if (sigsetjmp(point.buffer, 0) == FAULT_GUEST_LANDED) {
        fault_arm_guest(outer);
        // The interpreter's fault scope was skipped: its provider goes here.
        fault_set_eip_provider(nullptr, nullptr);
        fault_guest_landed(fault);
        cpu->eip = fault->eip;
        *faulted = true;
        return true;
    }
    outer = fault_arm_guest(&point);
    bool done = false;
    try {
        done = codegen_interpret_instruction(cpu, record, code);
    } catch (...) {
        fault_arm_guest(outer);
        throw;
    }
    fault_arm_guest(outer);
    return done;
}

// Hands an instruction that raises an exception to the guest's handlers; true when one
// took it (the CPU then holds where to go on).
bool dispatch_instruction_exception(cpu_context* cpu, const uint8_t* code, uint32_t eip)
{
    fault_guest_fault fault{};
    if (!exception_of_instruction(code, eip, &fault)) {
        return false;
    }
    cpu->eip = eip;
    return fault_dispatch_guest(cpu, fault);
}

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
    fault_guest_fault fault{};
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
            bool faulted = false;
            record = run_threaded(context, cpu, record, memory_base, &stopped, &faulted, &fault);
            if (stopped) {
                // Stopped inside threaded code (a termination): nothing of where it was is
                // looked at.
                return block;
            }
            if (faulted) {
                // The guest's handlers get the fault; without one that takes it, the thread
                // ends with its fatal error.
                if (!fault_dispatch_guest(cpu, fault)) {
                    fault_raise_guest_error(fault);
                }
                record = nullptr;
                continue;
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
                    if (dispatch_instruction_exception(cpu, code, eip)) {
                        record = nullptr;
                        continue;
                    }
                    codegen_raise_error("Undefined instruction @ 0x%08x (%s)", eip, first == 0xFA ? "cli" : "sti");
                }
                record = record->next;
            } else if (bool faulted = false; interpret_guarded(cpu, record, code, &faulted, &fault)) {
                if (faulted) {
                    if (!fault_dispatch_guest(cpu, fault)) {
                        fault_raise_guest_error(fault);
                    }
                    record = nullptr;
                    continue;
                }
                // Threaded code goes on where the interpreter left EIP.
                if (cpu->eip == stop_eip) {
                    return nullptr;
                }
                record = nullptr;
                continue;
            } else if (dispatch_instruction_exception(cpu, code, eip)) {
                record = nullptr;
                continue;
            } else {
                cpu->eip = eip;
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
