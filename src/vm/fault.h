// Host faults raised while guest code runs. A SIGSEGV, SIGBUS or SIGFPE on a host thread
// that runs a guest thread becomes a fatal error instead of killing the program:
// - in guest code (threaded code and the handler library's routines: a bad guest pointer,
//   a division by zero, a quotient that overflows) the error of category 1 with the
//   faulting guest EIP: "Access violation", "Integer division by zero", "Integer overflow";
// - in host code (a thunk's host function, the heap, the file layer) E "host fault in %s
//   at %p" with the host symbol or object and address, then the error of category 0.
// Either way the memory lock is released first when the faulting thread held it.
//
// The signal handler runs on an alternate signal stack and does only what is safe there:
// it records the fault and jumps back to the recovery point that fault_run_guarded set on
// the same host thread. fault_run_guarded then raises the fatal error in normal context.
// Faults on host threads without a recovery point keep the default action.
//
// Stops. A guest thread in a tight loop never leaves threaded code, so a stop request
// also reaches it as a signal to its host thread (a real-time signal, fault_send_stop).
// The host thread that runs a guest thread binds the thread's stop request
// (fault_bind_stop_request); the run loop holds a stop point while threaded code runs
// (fault_arm_stop). When the request is set and the signal interrupts threaded code (a
// routine of the handler library or code a guest-code test names), the handler jumps
// back to the stop point; the frames it leaves are threaded code only, which holds no
// host lock. Anywhere else (a thunk's host function, a wait, a host routine that a
// handler called) the handler only returns: the thread then stops at the run loop's next
// check, and the sender sends again while the thread has not stopped.
#pragma once

#include <atomic>
#include <csetjmp>
#include <cstdint>

#include <pthread.h>

namespace ruk::vm {

// Maps the interrupted host state to the guest EIP; may also store the guest registers
// into the current CPU. Called in the signal handler, so it must be async-signal-safe.
// `ucontext` is the handler's ucontext_t. Returns false when it cannot tell.
using fault_eip_provider = bool (*)(void* user, const void* ucontext, uint32_t* eip);

// Installs the handlers (once for the whole program); 0, or -1 after one E line.
int fault_init();
// Sets the calling host thread's EIP provider (the run loop sets it around threaded code;
// NULL clears it). Without one, the EIP of the current thread's CPU is reported.
void fault_set_eip_provider(fault_eip_provider provider, void* user);
// Names the handler library by its load address (dladdr's dli_fbase; NULL for none): its
// routines touch guest memory for the guest, so their faults are the guest's.
void fault_set_handler_library(const void* base);

// A hook asked first about every write fault (SIGSEGV with the write bit) on any thread,
// with the faulting host address: true when it made the address writable, so that the
// instruction runs again. Called in the signal handler: it must be async-signal-safe.
void fault_set_write_hook(bool (*hook)(void* address));
// A hook called after the write hook let a write run again, with the handler's
// ucontext_t: it may move the interrupted instruction pointer to code that does the same
// (a copied routine continues in its original). Async-signal-safe like the write hook.
void fault_set_resume_hook(void (*hook)(void* ucontext));

// Runs body(argument) with a recovery point on the calling host thread. Recovery points
// nest; a fault returns to the innermost one, which raises the fatal error
// (vm_raise_error, category 1); that call does not return.
uint32_t fault_run_guarded(uint32_t (*body)(void* argument), void* argument);

// The stop request of one guest thread: `requested` once it is to stop; `signal_pending`
// while a stop signal is on its way (the handler clears it), so that a sender that
// repeats itself does not pile signals up.
struct fault_stop_request {
    std::atomic<uint8_t> requested{0};
    std::atomic<uint8_t> signal_pending{0};
};

// Where the stop signal's handler jumps to (siglongjmp, the signal mask not saved).
struct fault_stop_point {
    sigjmp_buf buffer;
};

// The request of the guest thread that the calling host thread runs (NULL: none); returns
// the previous one.
fault_stop_request* fault_bind_stop_request(fault_stop_request* request);
// The calling host thread's stop point while it runs threaded code (NULL: none); returns
// the previous one.
fault_stop_point* fault_arm_stop(fault_stop_point* point);
// Called at the stop point after the jump: the stop signal, blocked while its handler
// ran, is unblocked again.
void fault_stop_landed();
// Sends the stop signal to the host thread unless one is on its way there; 0, or -1 when
// the host refuses (the thread has ended).
int fault_send_stop(fault_stop_request* request, pthread_t host_thread);
// A test for host code addresses that are threaded code besides the handler library's
// routines (the copies of straight lines); called in the signal handler, so it must be
// async-signal-safe.
void fault_set_guest_code_test(bool (*test)(uintptr_t address));

// Guest faults that the guest may handle. While the run loop runs threaded code it arms
// its stop point here too: a fault in guest code (threaded code whose EIP the provider
// placed, not a host function called from it) jumps there with the value
// FAULT_GUEST_LANDED instead of ending the thread, so that the guest's own exception
// handlers get it. Any other fault goes to the recovery point as before.
constexpr int FAULT_GUEST_LANDED = 2;
fault_stop_point* fault_arm_guest(fault_stop_point* point);

// What a guest fault was, as the guest's exception record gives it.
struct fault_guest_fault {
    uint32_t code;    // the Windows exception code (access violation, division by zero, ...)
    uint32_t eip;     // the faulting instruction
    uint32_t address; // access violation: the guest address accessed
    uint32_t write;   // access violation: 1 for a write, 0 for a read
};
// Called at the armed point after the jump: unblocks the signals blocked while the handler
// ran, releases the memory lock if the fault left it held, and describes the fault.
void fault_guest_landed(fault_guest_fault* fault);
// Ends the guest thread with the fatal error of a guest fault that no handler took (the
// error line of a fault in host terms: "Access violation @ ...").
[[noreturn]] void fault_raise_guest_error(const fault_guest_fault& fault);

struct cpu_context;
// The guest's exception dispatch (kernel32's): called by the run loop after a guest fault
// with the CPU at the faulting instruction; true when a handler of the guest took the
// exception and the CPU holds where the guest goes on, false to end the thread.
using fault_guest_dispatcher = bool (*)(cpu_context* cpu, const fault_guest_fault& fault);
void fault_set_guest_dispatcher(fault_guest_dispatcher dispatcher);
// Calls the dispatcher; false when none is set.
bool fault_dispatch_guest(cpu_context* cpu, const fault_guest_fault& fault);

} // namespace ruk::vm
