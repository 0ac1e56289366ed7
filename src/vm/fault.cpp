// Host faults on guest threads (see fault.h).
//
// The handler touches only this host thread's thread-local records (static TLS of the
// program, so no allocation) and, for a divide error, the faulting instruction and the
// divisor it has just read; it leaves through siglongjmp. Frames between the recovery
// point and the fault are skipped without running their destructors; the fatal error
// that follows ends the guest thread. The memory lock is released here, before the error
// is raised; thread_run releases the process and Win32 locks that the thread holds.
#include "vm/fault.h"

#include "platform/libc.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "ruk/win32/exception.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <link.h>
#include <ucontext.h>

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
    uintptr_t host_ip;     // the faulting host instruction
    uint32_t eip;
    bool eip_known;
    bool divide_overflow; // SIGFPE of a DIV or IDIV whose divisor was not zero
    bool write;           // SIGSEGV of a write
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

std::atomic<const void*> g_handler_library{nullptr};
// The executable part of the handler library, [start, end): its routines are threaded code.
std::atomic<uintptr_t> g_library_code_start{0};
std::atomic<uintptr_t> g_library_code_end{0};
std::atomic<bool (*)(uintptr_t)> g_guest_code_test{nullptr};
// The stop signal's number (SIGRTMIN is a function call in glibc: read once).
std::atomic<int> g_stop_signal{0};

thread_local fault_stop_request* t_stop_request = nullptr;
thread_local fault_stop_point* t_stop_point = nullptr;
thread_local fault_stop_point* t_guest_point = nullptr;
std::atomic<fault_guest_dispatcher> g_guest_dispatcher{nullptr};
std::atomic<bool (*)(void*)> g_write_hook{nullptr};
std::atomic<void (*)(void*)> g_resume_hook{nullptr};

// Bit 1 of the page-fault error code the kernel passes on: the access was a write.
bool is_write_fault(const void* ucontext)
{
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    return context != nullptr && (context->uc_mcontext.gregs[REG_ERR] & 0x2) != 0;
}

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

// The general registers of ucontext_t in the order of the x86-64 register numbers.
const int register_slots[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// Linux reports both kinds of divide error as FPE_INTDIV; the divisor tells them apart.
// Decodes the host DIV or IDIV (F6 /6, F6 /7, F7 /6, F7 /7) at the faulting instruction
// and reads its divisor: true when it is not zero, so the quotient overflowed (INT_MIN / -1).
// Runs in the signal handler: it reads only the registers and memory the instruction
// itself has just read.
bool divisor_was_nonzero(const ucontext_t* context)
{
    const greg_t* registers = context->uc_mcontext.gregs;
    const auto* at = reinterpret_cast<const uint8_t*>(registers[REG_RIP]);
    auto reg = [registers](int number) { return static_cast<uint64_t>(registers[register_slots[number]]); };
    bool operand16 = false;
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = *at;
        if (byte == 0x66) {
            operand16 = true;
        } else if (byte != 0xF0 && byte != 0xF2 && byte != 0xF3 && byte != 0x2E && byte != 0x3E && byte != 0x26 &&
                   byte != 0x36) {
            break;
        }
        ++at;
    }
    uint8_t rex = 0;
    if ((*at & 0xF0) == 0x40) {
        rex = *at++;
    }
    uint8_t opcode = *at++;
    if (opcode != 0xF6 && opcode != 0xF7) {
        return false;
    }
    uint8_t modrm = *at++;
    uint8_t kind = (modrm >> 3) & 7;
    if (kind != 6 && kind != 7) {
        return false;
    }
    int width = opcode == 0xF6 ? 8 : (rex & 0x8) != 0 ? 64 : operand16 ? 16 : 32;
    uint8_t mod = modrm >> 6;
    uint8_t rm = modrm & 7;
    uint64_t divisor = 0;
    if (mod == 3) {
        if (width == 8 && rex == 0 && rm >= 4) {
            divisor = reg(rm - 4) >> 8; // AH, CH, DH, BH
        } else {
            divisor = reg(rm | ((rex & 0x1) << 3));
        }
    } else {
        uint64_t address = 0;
        bool rip_relative = false;
        if (rm == 4) {
            uint8_t sib = *at++;
            uint8_t scale = sib >> 6;
            uint8_t index = ((sib >> 3) & 7) | ((rex & 0x2) << 2);
            uint8_t base = (sib & 7) | ((rex & 0x1) << 3);
            if (index != 4) {
                address += reg(index) << scale;
            }
            if ((sib & 7) == 5 && mod == 0) {
                int32_t displacement;
                libc::memcpy(&displacement, at, 4);
                at += 4;
                address += static_cast<uint64_t>(static_cast<int64_t>(displacement));
            } else {
                address += reg(base);
            }
        } else if (rm == 5 && mod == 0) {
            rip_relative = true;
        } else {
            address = reg(rm | ((rex & 0x1) << 3));
        }
        if (mod == 1) {
            address += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(*at++)));
        } else if (mod == 2 || rip_relative) {
            int32_t displacement;
            libc::memcpy(&displacement, at, 4);
            at += 4;
            address += static_cast<uint64_t>(static_cast<int64_t>(displacement));
            if (rip_relative) {
                address += reinterpret_cast<uint64_t>(at);
            }
        }
        libc::memcpy(&divisor, reinterpret_cast<const void*>(address), static_cast<size_t>(width / 8));
    }
    if (width < 64) {
        divisor &= (uint64_t{1} << width) - 1;
    }
    return divisor != 0;
}

void fault_handler(int signal, siginfo_t* info, void* ucontext)
{
    if (signal == SIGSEGV && info != nullptr && is_write_fault(ucontext)) {
        bool (*hook)(void*) = g_write_hook.load(std::memory_order_acquire);
        if (hook != nullptr && hook(info->si_addr)) {
            void (*resume)(void*) = g_resume_hook.load(std::memory_order_acquire);
            if (resume != nullptr && ucontext != nullptr) {
                resume(ucontext);
            }
            return;
        }
    }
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
    t_fault.write = signal == SIGSEGV && is_write_fault(ucontext);
    t_fault.host_ip = 0;
    t_fault.divide_overflow = false;
    if (ucontext != nullptr) {
        const auto* context = static_cast<const ucontext_t*>(ucontext);
        t_fault.host_ip = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
        if (signal == SIGFPE && t_fault.code == FPE_INTDIV) {
            t_fault.divide_overflow = divisor_was_nonzero(context);
        }
    }
    if (t_provider != nullptr) {
        uint32_t eip = 0;
        if (t_provider(t_provider_user, ucontext, &eip)) {
            t_fault.eip = eip;
            t_fault.eip_known = true;
        }
    }
    if (t_fault.eip_known && t_guest_point != nullptr) {
        fault_stop_point* guest = t_guest_point;
        t_guest_point = nullptr;
        t_stop_point = nullptr;
        siglongjmp(guest->buffer, FAULT_GUEST_LANDED);
    }
    siglongjmp(point->buffer, 1);
}

bool is_threaded_code(uintptr_t address)
{
    if (address >= g_library_code_start.load(std::memory_order_relaxed) &&
        address < g_library_code_end.load(std::memory_order_relaxed)) {
        return true;
    }
    bool (*test)(uintptr_t) = g_guest_code_test.load(std::memory_order_acquire);
    return test != nullptr && test(address);
}

void stop_handler(int signal, siginfo_t* info, void* ucontext)
{
    (void)signal;
    (void)info;
    const int saved_errno = errno;
    fault_stop_request* request = t_stop_request;
    if (request != nullptr) {
        request->signal_pending.store(0);
    }
    fault_stop_point* point = t_stop_point;
    if (point != nullptr && request != nullptr && request->requested.load() != 0 && ucontext != nullptr) {
        const auto* context = static_cast<const ucontext_t*>(ucontext);
        if (is_threaded_code(static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]))) {
            t_stop_point = nullptr;
            siglongjmp(point->buffer, 1);
        }
    }
    errno = saved_errno;
}

// Finds the executable segments of the loaded object that holds `base`.
int find_library_code(struct dl_phdr_info* info, size_t, void* data)
{
    auto* range = static_cast<uintptr_t*>(data); // base, start, end
    bool holds = false;
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        uintptr_t first = info->dlpi_addr + segment.p_vaddr;
        uintptr_t last = first + segment.p_memsz;
        holds = holds || (range[0] >= first && range[0] < last);
        if ((segment.p_flags & PF_X) != 0) {
            start = first < start ? first : start;
            end = last > end ? last : end;
        }
    }
    if (!holds || end == 0) {
        return 0;
    }
    range[1] = start;
    range[2] = end;
    return 1;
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

// True when the faulting instruction belongs to host code: neither threaded code (the EIP
// provider placed it) nor one of the handler library's routines, which touch guest memory
// for the guest. Code that no loaded object holds is not taken for host code.
bool is_host_code(const fault_record& fault, Dl_info* info)
{
    if (fault.eip_known || fault.host_ip == 0) {
        return false;
    }
    if (dladdr(reinterpret_cast<void*>(fault.host_ip), info) == 0 || info->dli_fname == nullptr) {
        return false;
    }
    return info->dli_fbase != g_handler_library.load();
}

// The Windows exception of a fault of guest code at `eip`: a SIGFPE is an integer division
// by zero or an overflow, anything else an access violation, its address as a guest address
// of the current process when it lies in the reservation's reach of that process.
fault_guest_fault guest_fault_of(const fault_record& record, const cpu_context* cpu, uint32_t eip)
{
    fault_guest_fault fault{};
    fault.eip = eip;
    if (record.signal == SIGFPE) {
        const bool overflow = record.code == FPE_INTOVF || (record.code == FPE_INTDIV && record.divide_overflow);
        fault.code = overflow ? win32::EXCEPTION_INT_OVERFLOW : win32::EXCEPTION_INT_DIVIDE_BY_ZERO;
        return fault;
    }
    fault.code = win32::EXCEPTION_ACCESS_VIOLATION;
    fault.address = static_cast<uint32_t>(record.address);
    if (cpu != nullptr && cpu->membase != nullptr) {
        fault.address = static_cast<uint32_t>(record.address - reinterpret_cast<uintptr_t>(cpu->membase));
    }
    // A fetch of the instruction itself reads, whatever the host did there.
    fault.write = record.write && fault.address != fault.eip ? 1 : 0;
    return fault;
}

[[noreturn]] void raise_fault_error()
{
    fault_record fault = t_fault;
    // Frames between the recovery point and the fault were skipped: a lock they held would
    // stay held for good, and the thread's end (or another thread) would wait on it forever.
    memory_release_held_lock();
    Dl_info host{};
    if (is_host_code(fault, &host)) {
        const char* symbol = host.dli_sname != nullptr ? host.dli_sname : host.dli_fname;
        uintptr_t start = reinterpret_cast<uintptr_t>(host.dli_sname != nullptr ? host.dli_saddr : host.dli_fbase);
        LOG_E("host fault in %s+0x%lx at %p (signal %d, address %p)\n", symbol,
              static_cast<unsigned long>(fault.host_ip - start), reinterpret_cast<void*>(fault.host_ip), fault.signal,
              reinterpret_cast<void*>(fault.address));
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "host fault in %s at %p", symbol, reinterpret_cast<void*>(fault.host_ip));
    }
    thread_context* thread = thread_get_current();
    cpu_context* cpu = thread != nullptr ? thread_get_cpu(thread) : nullptr;
    uint32_t eip = fault.eip_known ? fault.eip : (cpu != nullptr ? cpu->eip : 0);
    if (cpu != nullptr) {
        cpu->eip = eip;
    }
    if (fault.signal == SIGFPE && fault.code != FPE_INTDIV && fault.code != FPE_INTOVF) {
        vm_raise_error(ERROR_CATEGORY_CPU, "Arithmetic exception @ 0x%08x", eip);
    }
    fault_raise_guest_error(guest_fault_of(fault, cpu, eip));
}

} // namespace

int fault_init()
{
    std::lock_guard<std::mutex> lock(g_install_mutex);
    if (g_installed) {
        return 0;
    }
    const int stop_signal = SIGRTMIN;
    for (int i = 0; i < 3; ++i) {
        struct sigaction action{};
        action.sa_sigaction = fault_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // A stop never lands inside the fault handler (the code watch's hook runs there).
        sigaddset(&action.sa_mask, stop_signal);
        if (sigaction(handled_signals[i], &action, &g_previous[i]) != 0) {
            LOG_E("failed to install the fault handler (signal %d)\n", handled_signals[i]);
            return -1;
        }
    }
    struct sigaction stop{};
    stop.sa_sigaction = stop_handler;
    // SA_RESTART: a host call that the signal interrupts goes on where it can.
    stop.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&stop.sa_mask);
    if (sigaction(stop_signal, &stop, nullptr) != 0) {
        LOG_E("failed to install the fault handler (signal %d)\n", stop_signal);
        return -1;
    }
    g_stop_signal.store(stop_signal);
    g_installed = true;
    return 0;
}

void fault_set_eip_provider(fault_eip_provider provider, void* user)
{
    t_provider = provider;
    t_provider_user = user;
}

void fault_set_write_hook(bool (*hook)(void* address))
{
    g_write_hook.store(hook, std::memory_order_release);
}

void fault_set_resume_hook(void (*hook)(void* ucontext))
{
    g_resume_hook.store(hook, std::memory_order_release);
}

void fault_set_handler_library(const void* base)
{
    uintptr_t range[3] = {reinterpret_cast<uintptr_t>(base), 0, 0};
    if (base != nullptr) {
        dl_iterate_phdr(find_library_code, range);
    }
    // Empty first, so that the handler never sees a start of one object with the end of
    // another.
    g_library_code_end.store(0);
    g_library_code_start.store(range[1]);
    g_library_code_end.store(range[2]);
    g_handler_library.store(base);
}

void fault_set_guest_code_test(bool (*test)(uintptr_t address))
{
    g_guest_code_test.store(test, std::memory_order_release);
}

fault_stop_request* fault_bind_stop_request(fault_stop_request* request)
{
    fault_stop_request* previous = t_stop_request;
    t_stop_request = request;
    return previous;
}

fault_stop_point* fault_arm_stop(fault_stop_point* point)
{
    fault_stop_point* previous = t_stop_point;
    t_stop_point = point;
    return previous;
}

fault_stop_point* fault_arm_guest(fault_stop_point* point)
{
    fault_stop_point* previous = t_guest_point;
    t_guest_point = point;
    return previous;
}

void fault_guest_landed(fault_guest_fault* fault)
{
    // The jump saved no signal mask: what the handler's mask blocked is blocked still.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : handled_signals) {
        sigaddset(&blocked, signal);
    }
    sigaddset(&blocked, g_stop_signal.load());
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    memory_release_held_lock();

    thread_context* thread = thread_get_current();
    *fault = guest_fault_of(t_fault, thread != nullptr ? thread_get_cpu(thread) : nullptr, t_fault.eip);
}

void fault_raise_guest_error(const fault_guest_fault& fault)
{
    thread_context* thread = thread_get_current();
    if (cpu_context* cpu = thread != nullptr ? thread_get_cpu(thread) : nullptr) {
        cpu->eip = fault.eip;
    }
    switch (fault.code) {
    case win32::EXCEPTION_INT_DIVIDE_BY_ZERO:
        vm_raise_error(ERROR_CATEGORY_CPU, "Integer division by zero @ 0x%08x", fault.eip);
    case win32::EXCEPTION_INT_OVERFLOW:
        vm_raise_error(ERROR_CATEGORY_CPU, "Integer overflow @ 0x%08x", fault.eip);
    default:
        vm_raise_error(ERROR_CATEGORY_CPU, "Access violation @ 0x%08x (address 0x%08x)", fault.eip, fault.address);
    }
}

void fault_set_guest_dispatcher(fault_guest_dispatcher dispatcher)
{
    g_guest_dispatcher.store(dispatcher, std::memory_order_release);
}

bool fault_dispatch_guest(cpu_context* cpu, const fault_guest_fault& fault)
{
    fault_guest_dispatcher dispatcher = g_guest_dispatcher.load(std::memory_order_acquire);
    return dispatcher != nullptr && dispatcher(cpu, fault);
}

void fault_stop_landed()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, g_stop_signal.load());
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

int fault_send_stop(fault_stop_request* request, pthread_t host_thread)
{
    // The handler is installed before any guest code runs (codegen_create, fault_run_guarded).
    const int signal = g_stop_signal.load();
    if (signal == 0) {
        return -1;
    }
    if (request->signal_pending.exchange(1) != 0) {
        return 0;
    }
    if (pthread_kill(host_thread, signal) != 0) {
        request->signal_pending.store(0);
        return -1;
    }
    return 0;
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
    // A fault in threaded code jumps past the run loop's stop point (and its point for guest
    // faults): they are not armed after.
    fault_stop_point* const armed = t_stop_point;
    fault_stop_point* const armed_guest = t_guest_point;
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
    t_stop_point = armed;
    t_guest_point = armed_guest;
    raise_fault_error();
}

} // namespace ruk::vm
