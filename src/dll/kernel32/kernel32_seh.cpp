// kernel32.dll: structured exceptions. RaiseException walks the guest's own chain of
// registration records (head at FS:[0]) and calls each handler as guest code; RtlUnwind
// removes records from that chain, calling each removed handler once with the unwinding
// flag so that the frame's cleanup (destructors, finally blocks) runs. RaiseException builds
// no CONTEXT record, so its handlers cannot resume at the raising point.
//
// Processor faults of guest code (access violations, division errors) reach the same chain
// through dispatch_fault, which the run loop calls: the exception record and a CONTEXT
// record of the registers at the faulting instruction lie on the thread's stack below its
// ESP, as Windows puts them, and a handler that returns ExceptionContinueExecution goes on
// with the registers, flags and EIP it left in the CONTEXT; when no frame takes it, the
// process's top-level filter may (EXCEPTION_CONTINUE_EXECUTION). Debug registers read as zero
// (no debugger) and what a handler writes to them is dropped.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/fault.h"
#include "vm/cpu/cpu_context.h"
#include "vm/cpu/x86/cpu_int/x86_interp.h"
#include "ruk/win32/exception.h"

#include <cstring>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t CHAIN_END = 0xFFFFFFFFu;
constexpr uint32_t CHAIN_FILL = 0xCCCCCCCCu; // uninitialised stack of a debug build
constexpr uint32_t MAX_PARAMETERS = 15;
// A chain longer than this is taken to loop back on itself.
constexpr uint32_t MAX_CHAIN_RECORDS = 0x10000;

using namespace win32::exception_values;

struct exception_record {
    uint32_t code;
    uint32_t flags;
    uint32_t record;
    uint32_t address;
    uint32_t parameter_count;
    uint32_t information[MAX_PARAMETERS];
};
static_assert(sizeof(exception_record) == 80);

struct registration_record {
    uint32_t next;
    uint32_t handler;
};

uint8_t* memory_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// The chain-head word of the calling thread's TEB (found through its FS base), or NULL.
uint32_t* chain_head(vm::thread_context* thread)
{
    vm::cpu_context* cpu = thread != nullptr ? vm::thread_get_cpu(thread) : nullptr;
    if (cpu == nullptr) {
        return nullptr;
    }
    return guest_ptr<uint32_t>(memory_base(), vm::cpu_get_segment_base(cpu, 4)).get();
}

// The registration record at a chain address, or NULL when it is not readable guest memory.
const registration_record* record_at(uint32_t address)
{
    return guest_ptr<const registration_record>(memory_base(), address).get();
}

// True when the thread is on its way out (ExitProcess, ExitThread, termination): the run
// loop of a handler call then gives up early, and its result means nothing.
bool thread_ending(vm::thread_context* thread)
{
    return vm::thread_has_exited(thread) || !vm::thread_is_running(thread);
}

bool ends_chain(uint32_t address)
{
    return address == CHAIN_END || address == CHAIN_FILL;
}

// The flags a CONTEXT carries over: CF PF AF ZF SF TF IF DF OF ID, and bit 1, always set.
constexpr uint32_t GUEST_FLAG_BITS = 0x200CD5;
constexpr uint32_t FLAGS_ALWAYS_SET = 0x202;

void context_from_cpu(const vm::cpu_context* cpu, uint32_t eip, win32::context32* context)
{
    libc::memset(context, 0, sizeof *context);
    context->context_flags = win32::CONTEXT_FULL_I386;
    context->seg_gs = 0;
    context->seg_fs = win32::SELECTOR_TEB;
    context->seg_es = context->seg_ds = context->seg_ss = win32::SELECTOR_DATA;
    context->seg_cs = win32::SELECTOR_CODE;
    context->edi = cpu->edi;
    context->esi = cpu->esi;
    context->ebx = cpu->ebx;
    context->edx = cpu->edx;
    context->ecx = cpu->ecx;
    context->eax = cpu->eax;
    context->ebp = cpu->ebp;
    context->eip = eip;
    context->esp = cpu->esp;
    const uint32_t words = cpu->flag_cf | cpu->flag_pf | cpu->flag_af | cpu->flag_zf | cpu->flag_sf |
                           cpu->flag_df | cpu->flag_of | cpu->flag_id;
    context->eflags = (words & GUEST_FLAG_BITS) | FLAGS_ALWAYS_SET;
}

void cpu_from_context(const win32::context32& context, vm::cpu_context* cpu)
{
    cpu->edi = context.edi;
    cpu->esi = context.esi;
    cpu->ebx = context.ebx;
    cpu->edx = context.edx;
    cpu->ecx = context.ecx;
    cpu->eax = context.eax;
    cpu->ebp = context.ebp;
    cpu->eip = context.eip;
    cpu->esp = context.esp;
    cpu->eflags = (cpu->eflags & ~GUEST_FLAG_BITS) | (context.eflags & GUEST_FLAG_BITS);
    vm::x86_split_flags(cpu);
}

} // namespace

// The run loop's dispatch of a guest fault (see the top of the file).
bool dispatch_fault(vm::cpu_context* cpu, const vm::fault_guest_fault& fault)
{
    static const char* const name = "dispatch_fault";
    vm::thread_context* thread = vm::thread_get_current();
    uint32_t* head = chain_head(thread);
    if (thread == nullptr || head == nullptr || vm::thread_get_cpu(thread) != cpu) {
        return false;
    }
    uint8_t* base = memory_base();
    const uint32_t fault_esp = cpu->esp;
    const uint32_t context_address = (fault_esp - sizeof(win32::context32) - 16) & ~uint32_t{15};
    const uint32_t record_address = context_address - sizeof(exception_record);
    const uint32_t frame_bytes = fault_esp - record_address;
    if (record_address >= fault_esp || !guest_range_writable(base, record_address, frame_bytes)) {
        LOG_W("%s: no stack for the exception records below 0x%08x\n", name, fault_esp);
        return false;
    }
    auto* context = reinterpret_cast<win32::context32*>(base + context_address);
    auto* record = reinterpret_cast<exception_record*>(base + record_address);
    context_from_cpu(cpu, fault.eip, context);
    const win32::context32 at_fault = *context;
    libc::memset(record, 0, sizeof *record);
    record->code = fault.code;
    record->address = fault.eip;
    if (fault.code == win32::EXCEPTION_ACCESS_VIOLATION) {
        record->parameter_count = 2;
        record->information[0] = fault.write;
        record->information[1] = fault.address;
    }
    LOG_D("%s: exception 0x%08x @ 0x%08x\n", name, fault.code, fault.eip);

    // The handlers run below the records.
    cpu->esp = record_address - 16;
    uint32_t current = *head;
    for (uint32_t walked = 0; current != 0 && !ends_chain(current) && walked < MAX_CHAIN_RECORDS; ++walked) {
        const registration_record* registration = record_at(current);
        if (registration == nullptr || registration->handler == 0) {
            break;
        }
        const uint32_t handler = registration->handler;
        LOG_D("%s: call 0x%08x(0x%08x,0x%08x,0x%08x,0)\n", name, handler, record_address, current, context_address);
        const uint32_t result = vm::call_guest_cdecl(thread, handler, 4, record_address, current, context_address, 0);
        if (thread_ending(thread)) {
            return true;
        }
        if (result == ExceptionContinueExecution) {
            // Read again: the handler may have moved the stack, but not the records.
            cpu_from_context(*reinterpret_cast<win32::context32*>(base + context_address), cpu);
            return true;
        }
        if (result != ExceptionContinueSearch) {
            LOG_W("%s: unexpected result 0x%08x\n", name, result);
            break;
        }
        registration = record_at(current);
        if (registration == nullptr) {
            break;
        }
        current = registration->next;
    }
    // No frame took it: the process's top-level filter (SetUnhandledExceptionFilter) is
    // asked, as the system's outermost frame does; EXCEPTION_CONTINUE_EXECUTION goes on with
    // the CONTEXT it left.
    const uint32_t filter = vm::process_get_unhandled_exception_filter(vm::process_get_current());
    const uint32_t pointers = record_address - 8;
    const uint32_t pointer_pair[2] = {record_address, context_address};
    if (filter != 0 && !thread_ending(thread) && guest_store(pointers, pointer_pair)) {
        cpu->esp = pointers - 16;
        LOG_D("%s: filter 0x%08x(0x%08x)\n", name, filter, pointers);
        const uint32_t result = vm::call_guest_stdcall(thread, filter, 1, pointers);
        if (thread_ending(thread)) {
            return true;
        }
        if (result == win32::EXCEPTION_CONTINUE_EXECUTION) {
            cpu_from_context(*reinterpret_cast<win32::context32*>(base + context_address), cpu);
            return true;
        }
    }
    // Nothing took it: the thread ends with the fault's error, its registers as they were.
    cpu_from_context(at_fault, cpu);
    return false;
}

void _RaiseException(uint32_t dwExceptionCode, uint32_t dwExceptionFlags, uint32_t nNumberOfArguments,
                     guest_ptr<const uint32_t> lpArguments)
{
    static const char* const name = "_RaiseException";
    vm::thread_context* thread = vm::thread_get_current();
    auto* record = thread != nullptr ? static_cast<exception_record*>(vm::thread_stack_alloc(thread, 80)) : nullptr;
    uint32_t* head = chain_head(thread);
    if (record == nullptr) {
        LOG_E("%s: failed to allocate exception record\n", name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::cpu_context* cpu = vm::thread_get_cpu(thread);

    if (dwExceptionFlags != 0) {
        TODO_NOTE(todo_for{name}, "dwExceptionFlags=0x%08x\n", dwExceptionFlags);
    }
    // As on Windows, a NULL argument array carries no arguments whatever the count says, and
    // a count above the 15 a record holds is taken as 15.
    const uint32_t count =
        lpArguments.is_null() ? 0 : (nNumberOfArguments > MAX_PARAMETERS ? MAX_PARAMETERS : nNumberOfArguments);
    const uint32_t* arguments = nullptr;
    if (count != 0 && (arguments = lpArguments.get(count)) == nullptr) {
        LOG_E("%s: invalid lpArguments 0x%08x\n", name, lpArguments.address());
        vm::win32_abort(__FILE__, __LINE__);
    }
    for (uint32_t i = 0; i < count; ++i) {
        LOG_D("%s: arg[%u]=0x%08lx\n", name, i, arguments[i]);
    }
    if (head == nullptr || *head == 0) {
        LOG_E("%s: failed to get exception handler list\n", name);
        vm::win32_abort(__FILE__, __LINE__);
    }

    libc::memset(record, 0, sizeof *record);
    record->code = dwExceptionCode;
    record->flags = dwExceptionFlags;
    record->record = 0;
    // The run loop set EBP to the caller's ESP: [EBP] is the return address of the call.
    record->address = vm::cpu_read_u32(cpu, cpu->ebp);
    record->parameter_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        record->information[i] = arguments[i];
    }
    const uint32_t record_address = vm::process_host_to_guest(record);

    uint32_t current = *head;
    for (uint32_t walked = 0; current != 0; ++walked) {
        if (ends_chain(current) || walked == MAX_CHAIN_RECORDS) {
            LOG_W("%s: exception_handlers=0x%08x\n", name, current);
            break;
        }
        const registration_record* registration = record_at(current);
        if (registration == nullptr || registration->handler == 0) {
            break;
        }
        const uint32_t handler = registration->handler;
        LOG_D("%s: call 0x%08x(0x%08x,0x%08x,0,0)\n", name, handler, record_address, current);
        // A handler that takes the exception does not come back here: it unwinds and goes
        // on at its continuation inside this call, which then lasts until the thread ends.
        const uint32_t result = vm::call_guest_cdecl(thread, handler, 4, record_address, current, 0, 0);
        if (thread_ending(thread)) {
            return;
        }
        switch (result) {
        case ExceptionContinueSearch:
            LOG_D("ExceptionContinueSearch\n");
            break;
        case ExceptionContinueExecution:
            // Resuming would need the CONTEXT record that is never built.
            LOG_D("ExceptionContinueExecution\n");
            vm::win32_abort(__FILE__, __LINE__);
        case ExceptionNestedException:
            LOG_D("ExceptionNestedException\n");
            vm::win32_abort(__FILE__, __LINE__);
        case ExceptionCollidedUnwind:
            LOG_D("ExceptionCollidedUnwind\n");
            vm::win32_abort(__FILE__, __LINE__);
        default:
            LOG_E("%s: unexpected result 0x%08x\n", name, result);
            vm::win32_abort(__FILE__, __LINE__);
        }
        // The handler may have changed guest memory; read the record again.
        registration = record_at(current);
        if (registration == nullptr) {
            break;
        }
        current = registration->next;
    }
    // No handler took the exception.
    vm::win32_abort(__FILE__, __LINE__);
}

uint32_t _RtlUnwind(uint32_t TargetFrame, uint32_t TargetIp, guest_ptr<void> ExceptionRecord, uint32_t ReturnValue)
{
    static const char* const name = "_RtlUnwind";
    LOG_D("%s: TargetFrame=0x%08x, TargetIp=0x%08x, ReturnValue=0x%08x\n", name, TargetFrame, TargetIp,
          ReturnValue);
    vm::thread_context* thread = vm::thread_get_current();
    auto* given = static_cast<exception_record*>(ExceptionRecord.get(sizeof(exception_record)));
    uint32_t* head = chain_head(thread);
    if (head == nullptr || *head == 0) {
        LOG_E("%s: failed to get exception handler list\n", name);
        vm::win32_abort(__FILE__, __LINE__);
    }

    // First find the target: the chain changes only when a record's Next is TargetFrame.
    // The head itself is never the target, so unwinding to the head changes nothing.
    uint32_t removed = 0; // records in front of the target
    uint32_t current = *head;
    for (;;) {
        if (ends_chain(current) || removed == MAX_CHAIN_RECORDS) {
            LOG_W("%s: exception_handlers=0x%08x\n", name, current);
            return 0;
        }
        const registration_record* registration = record_at(current);
        if (registration == nullptr || registration->handler == 0) {
            return 0;
        }
        ++removed;
        if (registration->next == TargetFrame) {
            break;
        }
        if (registration->next == 0) {
            return 0;
        }
        current = registration->next;
    }

    // Each removed frame's handler is called once with the unwinding flag, then the frame
    // leaves the chain; a handler that unwinds again (a nested unwind) finds it gone.
    exception_record* record = given;
    if (record == nullptr) {
        record = static_cast<exception_record*>(vm::thread_stack_alloc(thread, sizeof(exception_record)));
        if (record == nullptr) {
            LOG_E("%s: failed to allocate exception record\n", name);
            vm::win32_abort(__FILE__, __LINE__);
        }
        libc::memset(record, 0, sizeof *record);
        record->code = win32::STATUS_UNWIND;
        vm::cpu_context* cpu = vm::thread_get_cpu(thread);
        record->address = vm::cpu_read_u32(cpu, cpu->ebp);
    }
    record->flags |= win32::EXCEPTION_UNWINDING | (TargetFrame == 0 ? win32::EXCEPTION_EXIT_UNWIND : 0);
    const uint32_t record_address = vm::process_host_to_guest(record);
    for (uint32_t i = 0; i < removed; ++i) {
        current = *head;
        const registration_record* registration = ends_chain(current) ? nullptr : record_at(current);
        if (current == TargetFrame || registration == nullptr || registration->handler == 0) {
            break;
        }
        const uint32_t handler = registration->handler;
        LOG_D("%s: call 0x%08x(0x%08x,0x%08x,0,0)\n", name, handler, record_address, current);
        const uint32_t result = vm::call_guest_cdecl(thread, handler, 4, record_address, current, 0, 0);
        if (thread_ending(thread)) {
            return 0;
        }
        if (result != ExceptionContinueSearch) {
            LOG_W("%s: unexpected result 0x%08x\n", name, result);
        }
        registration = record_at(current);
        if (registration == nullptr) {
            break;
        }
        *head = registration->next;
    }
    *head = TargetFrame;
    return 0;
}

uint32_t _SetUnhandledExceptionFilter(uint32_t lpTopLevelExceptionFilter)
{
    vm::process_context* process = vm::process_get_current();
    const uint32_t old = vm::process_get_unhandled_exception_filter(process);
    vm::process_set_unhandled_exception_filter(process, lpTopLevelExceptionFilter);
    LOG_D("%s: 0x%08x->0x%08x\n", "_SetUnhandledExceptionFilter", old, lpTopLevelExceptionFilter);
    return old;
}

uint32_t _UnhandledExceptionFilter(guest_ptr<const uint32_t> ExceptionInfo)
{
    static const char* const name = "_UnhandledExceptionFilter";
    const uint32_t filter = vm::process_get_unhandled_exception_filter(vm::process_get_current());
    if (filter != 0) {
        return vm::call_guest_stdcall(vm::thread_get_current(), filter, 1, ExceptionInfo.address());
    }
    const uint32_t* pointers = ExceptionInfo.get();
    const exception_record* record =
        pointers != nullptr ? guest_ptr<const exception_record>(memory_base(), pointers[0]).get() : nullptr;
    if (record == nullptr) {
        LOG_E("%s: invalid ExceptionInfo 0x%08x\n", name, ExceptionInfo.address());
        vm::win32_abort(__FILE__, __LINE__);
    }
    LOG_E("%s:    Code=0x%08x\n", name, record->code);
    LOG_E("%s:   Flags=0x%08x\n", name, record->flags);
    LOG_E("%s:  Record=0x%08x\n", name, record->record);
    LOG_E("%s: Address=0x%08x\n", name, record->address);
    const uint32_t count = record->parameter_count < MAX_PARAMETERS ? record->parameter_count : MAX_PARAMETERS;
    for (uint32_t i = 0; i < count; ++i) {
        LOG_E("%s: Info[%u]=0x%08x\n", name, i, record->information[i]);
    }
    vm::win32_abort(__FILE__, __LINE__);
}

} // namespace ruk::dll::kernel32
