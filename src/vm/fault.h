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
#pragma once

#include <cstdint>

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

} // namespace ruk::vm
