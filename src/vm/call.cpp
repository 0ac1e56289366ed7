// Host-to-guest calls on the current guest thread (see call.h).
#include "vm/call.h"

#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"

namespace ruk::vm {

namespace {

// The public functions differ only in how arguments arrive and in the calling convention; all end
// in call(). It builds a guest stack frame, runs the code until it returns to
// THREAD_RETURN_SENTINEL, restores ESP and returns EAX. Variadic forms go through vcall, array
// forms reach call() directly. The convention decides who removes the arguments from the stack.
enum call_convention { convention_cdecl, convention_stdcall };

// Arguments come either from a variable list or from an array.
struct argument_source {
    va_list* list;
    const uint64_t* array;
    // Values are read as 64 bits and cut to the low 32, so variadic callers must pass each
    // argument as a 64-bit value. A list ignores the index and simply moves on, so it must be read
    // once per argument, in order.
    uint32_t next(uint32_t index) const
    {
        return static_cast<uint32_t>(array != nullptr ? array[index] : va_arg(*list, uint64_t));
    }
};

uint32_t call(thread_context* thread, uint32_t address, uint32_t count, const argument_source& source,
              call_convention convention)
{
    cpu_context* cpu = thread_get_cpu(thread);
    if (cpu == nullptr) {
        LOG_E("call 0x%08x: thread %p has no CPU\n", address, static_cast<void*>(thread));
        return 0;
    }
    uint32_t entry_esp = cpu->esp;
    // With ESP 0x1000 and two arguments the frame starts at 0xFF4: the return address there, the
    // arguments at 0xFF8 and 0xFFC.
    uint32_t frame = entry_esp - 4 * count - 4;
    cpu_write_u32(cpu, frame, THREAD_RETURN_SENTINEL);
    for (uint32_t i = 0; i < count; ++i) {
        cpu_write_u32(cpu, entry_esp - 4 * count + 4 * i, source.next(i));
    }
    cpu->esp = frame;
    codegen_run(process_get_codegen(process_get_current()), cpu, address, THREAD_RETURN_SENTINEL);
    // The guest's return removes only the return address under cdecl, which leaves ESP at 0xFF8 in
    // that example; adding 8 brings it to 0x1000. Under stdcall the callee has already removed the
    // arguments.
    if (convention == convention_cdecl) {
        cpu->esp += 4 * count;
    }
    // A call that ExitProcess, ExitThread or a termination cut short leaves its frame
    // behind: only a call that ran to its end is checked for a balanced stack.
    if (cpu->esp != entry_esp && cpu_is_running(cpu)) {
        if (convention == convention_cdecl) {
            LOG_W("call 0x%08x (cdecl): esp=0x%08x -> 0x%08x\n", address, entry_esp, cpu->esp);
        } else {
            LOG_W("call 0x%08x (stdcall): esp=0x%08x -> 0x%08x\n", address, entry_esp, cpu->esp);
        }
    }
    // Restored whatever the callee did, so an unbalanced or cut-short call cannot shift the
    // caller's stack. Stack space taken during the call is given up too.
    cpu->esp = entry_esp;
    return cpu->eax;
}

// Calls with the arguments of a va_list, read from a copy so the caller's list stays unused.
uint32_t vcall(thread_context* thread, uint32_t address, uint32_t count, va_list args, call_convention convention)
{
    // The local copy also gives a true va_list to point at: where va_list is an array type, a
    // parameter of that type is only a pointer.
    va_list copy;
    va_copy(copy, args);
    uint32_t result = call(thread, address, count, argument_source{&copy, nullptr}, convention);
    va_end(copy);
    return result;
}

} // namespace

uint32_t thread_vcall_cdecl(thread_context* thread, uint32_t address, uint32_t count, va_list args)
{
    return vcall(thread, address, count, args, convention_cdecl);
}

uint32_t thread_vcall_stdcall(thread_context* thread, uint32_t address, uint32_t count, va_list args)
{
    return vcall(thread, address, count, args, convention_stdcall);
}

uint32_t thread_acall_cdecl(thread_context* thread, uint32_t address, uint32_t count, const uint64_t* args)
{
    return call(thread, address, count, argument_source{nullptr, args}, convention_cdecl);
}

uint32_t thread_acall_stdcall(thread_context* thread, uint32_t address, uint32_t count, const uint64_t* args)
{
    return call(thread, address, count, argument_source{nullptr, args}, convention_stdcall);
}

uint32_t thread_call_cdecl(thread_context* thread, uint32_t address, uint32_t count, ...)
{
    va_list args;
    va_start(args, count);
    uint32_t result = thread_vcall_cdecl(thread, address, count, args);
    va_end(args);
    return result;
}

uint32_t thread_call_stdcall(thread_context* thread, uint32_t address, uint32_t count, ...)
{
    va_list args;
    va_start(args, count);
    uint32_t result = thread_vcall_stdcall(thread, address, count, args);
    va_end(args);
    return result;
}

uint32_t call_guest_cdecl(thread_context* thread, uint32_t address, uint32_t count, ...)
{
    va_list args;
    va_start(args, count);
    uint32_t result = thread_vcall_cdecl(thread, address, count, args);
    va_end(args);
    return result;
}

uint32_t call_guest_stdcall(thread_context* thread, uint32_t address, uint32_t count, ...)
{
    va_list args;
    va_start(args, count);
    uint32_t result = thread_vcall_stdcall(thread, address, count, args);
    va_end(args);
    return result;
}

// Takes space by lowering ESP, so it lasts until ESP is raised again, for example when an
// enclosing call() ends. The result is a host pointer to guest memory.
void* thread_stack_alloc(thread_context* thread, uint32_t size)
{
    cpu_context* cpu = thread_get_cpu(thread);
    if (cpu == nullptr) {
        return nullptr;
    }
    // Keeps ESP a multiple of 4 if it was one before: 5 bytes take 8, and 0 takes none.
    uint32_t rounded = (size + 3) & ~3u;
    cpu->esp -= rounded;
    return guest_to_host(cpu->membase, cpu->esp);
}

} // namespace ruk::vm
