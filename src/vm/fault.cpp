// Host faults on guest threads (see fault.h).
//
// The handler touches only this host thread's thread-local records (static TLS of the
// program, so no allocation) and leaves through siglongjmp. Frames between the recovery
// point and the fault are skipped without running their destructors; the fatal error
// that follows ends the guest thread, and thread_run releases the process and Win32 locks
// that the thread holds.
#include "vm/fault.h"

#include "platform/libc.h"
#include "vm/cpu/cpu.h"
#include "vm/log.h"
#include "vm/memory/memory.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>

namespace ruk::vm {

namespace {

constexpr size_t alternate_stack_size = 64 * 1024;
const int handled_signals[] = {SIGSEGV, SIGBUS, SIGFPE};

struct recovery_point {
    sigjmp_buf buffer;
    recovery_point* previous;
};

struct fault_record {
    int signal;
    int code;
    uintptr_t address;
    uint32_t eip;
    bool eip_known;
};

// Frees this host thread's alternate signal stack when the thread ends.
struct alternate_stack {
    void* memory = nullptr;
    ~alternate_stack()
    {
        if (memory == nullptr) {
            return;
        }
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
        libc::free(memory);
    }
};

thread_local recovery_point* t_recovery = nullptr;
thread_local fault_eip_provider t_provider = nullptr;
thread_local void* t_provider_user = nullptr;
thread_local fault_record t_fault{};
thread_local alternate_stack t_alternate_stack;

std::mutex g_install_mutex;
bool g_installed = false;
struct sigaction g_previous[3];

int signal_index(int signal)
{
    for (int i = 0; i < 3; ++i) {
        if (handled_signals[i] == signal) {
            return i;
        }
    }
    return -1;
}

void fault_handler(int signal, siginfo_t* info, void* ucontext)
{
    recovery_point* point = t_recovery;
    if (point == nullptr) {
        // Not inside guest execution: what would have happened without us.
        int index = signal_index(signal);
        const struct sigaction& previous = g_previous[index];
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, ucontext);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
            previous.sa_handler(signal);
            return;
        }
        // Returning re-raises the fault with the default action, which ends the program.
        ::signal(signal, SIG_DFL);
        return;
    }
    t_fault.signal = signal;
    t_fault.code = info != nullptr ? info->si_code : 0;
    t_fault.address = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    t_fault.eip_known = false;
    if (t_provider != nullptr) {
        uint32_t eip = 0;
        if (t_provider(t_provider_user, ucontext, &eip)) {
            t_fault.eip = eip;
            t_fault.eip_known = true;
        }
    }
    siglongjmp(point->buffer, 1);
}

bool ensure_alternate_stack()
{
    if (t_alternate_stack.memory != nullptr) {
        return true;
    }
    void* memory = libc::malloc(alternate_stack_size);
    if (memory == nullptr) {
        return false;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = alternate_stack_size;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0) {
        libc::free(memory);
        return false;
    }
    t_alternate_stack.memory = memory;
    return true;
}

[[noreturn]] void raise_fault_error()
{
    fault_record fault = t_fault;
    thread_context* thread = thread_get_current();
    cpu_context* cpu = thread != nullptr ? thread_get_cpu(thread) : nullptr;
    uint32_t eip = fault.eip_known ? fault.eip : (cpu != nullptr ? cpu->eip : 0);
    if (cpu != nullptr) {
        cpu->eip = eip;
    }
    if (fault.signal == SIGFPE) {
        if (fault.code == FPE_INTDIV) {
            vm_raise_error(ERROR_CATEGORY_CPU, "Integer division by zero @ 0x%08x", eip);
        }
        if (fault.code == FPE_INTOVF) {
            vm_raise_error(ERROR_CATEGORY_CPU, "Integer overflow @ 0x%08x", eip);
        }
        vm_raise_error(ERROR_CATEGORY_CPU, "Arithmetic exception @ 0x%08x", eip);
    }
    // The faulting address as a guest address of the current process when it lies in the
    // reservation's reach of that process.
    uint32_t address = static_cast<uint32_t>(fault.address);
    if (cpu != nullptr && cpu->membase != nullptr) {
        address = static_cast<uint32_t>(fault.address - reinterpret_cast<uintptr_t>(cpu->membase));
    }
    vm_raise_error(ERROR_CATEGORY_CPU, "Access violation @ 0x%08x (address 0x%08x)", eip, address);
}

} // namespace

int fault_init()
{
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_installed) {
        return 0;
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction action{};
        action.sa_sigaction = fault_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(handled_signals[i], &action, &g_previous[i]) != 0) {
            LOG_E("failed to install the fault handler (signal %d)\n", handled_signals[i]);
            return -1;
        }
    }
    g_installed = true;
    return 0;
}

void fault_set_eip_provider(fault_eip_provider provider, void* user)
{
    t_provider = provider;
    t_provider_user = user;
}

uint32_t fault_run_guarded(uint32_t (*body)(void* argument), void* argument)
{
    if (fault_init() != 0 || !ensure_alternate_stack()) {
        // Without the handler a fault ends the program, as it would anyway.
        LOG_W("guest faults are not caught on this thread\n");
        return body(argument);
    }
    recovery_point point;
    point.previous = t_recovery;
    if (sigsetjmp(point.buffer, 1) == 0) {
        t_recovery = &point;
        uint32_t result;
        try {
            result = body(argument);
        } catch (...) {
            t_recovery = point.previous;
            throw;
        }
        t_recovery = point.previous;
        return result;
    }
    t_recovery = point.previous;
    raise_fault_error();
}

} // namespace ruk::vm
