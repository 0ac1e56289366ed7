// Guest threads: the thread table, the thread record, guest stacks, the host threads that
// run them, suspend and resume, sleeping, waiting and waking, termination, references and
// the thread-local binding of the current process and thread.
//
// A `thread_context` lies in the default heap of its process (guest memory; its guest
// address is the thread's first EIP), so its layout is fixed. Guest code can write it, so
// every host pointer, the reference count, the flags and the wait state live in a
// host-side record per table slot (see thread.cpp); the pointer fields of the guest record
// stay zero. Id, guest start, stack size, exit code and priority are also kept in the guest
// record as plain data.
#pragma once

#include "vm/thunk_registry.h"

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct process_context;
struct thread_context;
struct cpu_context;
struct icache;

constexpr uint32_t THREAD_MAX = 512;
constexpr uint32_t THREAD_CONTEXT_SIZE = 98496;
// The return address written below a guest call's arguments; the run loop stops there.
constexpr uint32_t THREAD_RETURN_SENTINEL = 0xBADADD12;
// Longest wait in milliseconds (ten days); longer waits are cut to it.
constexpr uint32_t THREAD_MAX_WAIT_MS = 864000000;
// No deadline for thread_wait_until.
constexpr uint64_t THREAD_NO_DEADLINE = ~uint64_t{0};

// Exit callback of a thread: 0 = success.
using thread_exit_callback = int (*)(thread_context* thread, uint32_t result);
// Body of a host-callback thread.
using thread_host_body = uint32_t (*)(void* user_data);

struct thread_context {
    thunk_block start_block;  // 0x00 "process_main"/"thread_main"; zero for a host-callback thread
    uint32_t id;              // 0x20 slot + 1
    int32_t reference_count;  // 0x24 copy of the host record's count (not trusted)
    uint32_t guest_start;     // 0x28 0 for a host-callback thread
    uint32_t pad_2c;
    uint64_t host_body;       // 0x30 host record only
    uint64_t user_data;       // 0x38 host record only
    uint64_t cpu;             // 0x40 host record only
    uint64_t stack_size;      // 0x48
    uint64_t stack;           // 0x50 host record only
    uint64_t host_thread;     // 0x58 host record only
    uint64_t teb;             // 0x60 host record only
    uint8_t exited;           // 0x68 copy
    uint8_t pad_69[3];
    uint32_t exit_code;       // 0x6C copy
    uint8_t running;          // 0x70 copy
    uint8_t termination_acknowledged; // 0x71 copy
    uint8_t pad_72[2];
    int32_t priority;         // 0x74
    int32_t suspend_count;    // 0x78 copy
    uint32_t pad_7c;
    uint64_t mutex;           // 0x80 host record only
    uint64_t cond;            // 0x88 host record only
    uint64_t process;         // 0x90 host record only
    uint64_t exit_callback;   // 0x98 host record only
    uint8_t unused[THREAD_CONTEXT_SIZE - 0xA0];
};

static_assert(sizeof(thread_context) == THREAD_CONTEXT_SIZE);
static_assert(offsetof(thread_context, id) == 0x20);
static_assert(offsetof(thread_context, reference_count) == 0x24);
static_assert(offsetof(thread_context, guest_start) == 0x28);
static_assert(offsetof(thread_context, host_body) == 0x30);
static_assert(offsetof(thread_context, user_data) == 0x38);
static_assert(offsetof(thread_context, cpu) == 0x40);
static_assert(offsetof(thread_context, stack_size) == 0x48);
static_assert(offsetof(thread_context, stack) == 0x50);
static_assert(offsetof(thread_context, host_thread) == 0x58);
static_assert(offsetof(thread_context, teb) == 0x60);
static_assert(offsetof(thread_context, exited) == 0x68);
static_assert(offsetof(thread_context, exit_code) == 0x6C);
static_assert(offsetof(thread_context, running) == 0x70);
static_assert(offsetof(thread_context, termination_acknowledged) == 0x71);
static_assert(offsetof(thread_context, priority) == 0x74);
static_assert(offsetof(thread_context, suspend_count) == 0x78);
static_assert(offsetof(thread_context, mutex) == 0x80);
static_assert(offsetof(thread_context, cond) == 0x88);
static_assert(offsetof(thread_context, process) == 0x90);
static_assert(offsetof(thread_context, exit_callback) == 0x98);

// The current process and thread of the calling host thread (empty on host threads that
// never ran thread_run).
struct thread_binding {
    process_context* process;
    thread_context* thread;
};
thread_binding& thread_get_binding();
process_context* process_get_current();
thread_context* thread_get_current();

// Creation. `start_block` (host pointer to a thunk block in the process's guest memory, or
// NULL) is copied to the head of the record; its host function is taken from the thunk
// registry entry of its guest address and registered again for the record's address.
thread_context* thread_create(process_context* process, uint32_t guest_start, uint32_t parameter,
                              uint32_t stack_size, icache* cache, void* ignored, const thunk_block* start_block,
                              thread_exit_callback exit_callback);
thread_context* thread_create_host(process_context* process, thread_host_body body, void* user_data,
                                   uint32_t stack_size, icache* cache);

int thread_start(thread_context* thread);
int thread_suspend(thread_context* thread);
int thread_resume(thread_context* thread);
uint32_t thread_run(thread_context* thread);
void thread_exit(uint32_t exit_code);
// Termination: the thread stops at once in threaded code (a thread that spins is sent the
// stop signal, see fault.h), at its next check in host code, and its waits end; its exit
// callback runs once its run has really ended, with `exit_code` (unless it had exited
// already), and a thread that never ran ends at once. The caller's own thread is only
// asked to stop. The other threads are waited for up to a second (thread_terminate) or
// `wait_ms`; one that has not stopped by then gets a W line and ends at its next check.
void thread_terminate(thread_context* thread, uint32_t exit_code = 0);
// The threads given; returns how many still run after the wait.
uint32_t thread_terminate_group(thread_context* const* threads, uint32_t count, uint32_t exit_code,
                                uint32_t wait_ms);
// Every thread of the process that runs (listed in its thread list or not) but the
// caller's own; with NULL, every such thread of every process, and no thread starts
// afterwards (the end of the program). Returns how many still run after the wait.
uint32_t thread_terminate_all(process_context* process, uint32_t exit_code, uint32_t wait_ms);
// Thread records of the process in the table (in its thread list or not).
uint32_t thread_count_records(process_context* process);
void thread_join(thread_context* thread);

// Sleeping and waking. Every wake raises the thread's wake counter; a wake that comes
// before the sleep or wait is not lost: thread_sleep and thread_wait return at once
// (woken) when a wake came since the last one they consumed.
int thread_sleep(thread_context* thread, uint32_t milliseconds); // 1 woken, 0 time-out
int thread_wait(thread_context* thread);                           // 0
int thread_wake(thread_context* thread);                           // 0
// For waits that loop on a condition of their own: read the wake counter, test the
// condition, then wait for the counter to move past the value read, up to an absolute
// deadline (vm ticks in ms; THREAD_NO_DEADLINE for none). A deadline does not move when
// unrelated wakes end single waits early. Returns 1 when woken, 0 when the deadline has
// passed, -1 when the thread is being stopped (terminated, exited or CPU stopped).
uint32_t thread_get_wake_count(thread_context* thread);
int thread_wait_until(thread_context* thread, uint32_t seen_wake_count, uint64_t deadline);
// now + min(milliseconds, ten days), in the ticks thread_wait_until takes.
uint64_t thread_deadline_after(uint32_t milliseconds);
uint64_t thread_now();

// The run loop's check before each entry into threaded code: waits while the thread is
// suspended; false when the run must end (termination or exit asked for).
bool thread_run_check(thread_context* thread);

// Marks a guest thread whose handles are all closed: once its run has ended, the next
// thread creation gives back the creation's reference, which frees its table slot and
// its place in the process's thread list.
void thread_detach(thread_context* thread);
int thread_shrink(thread_context* thread);
int thread_destroy(thread_context* thread);
thread_context* thread_get_by_id(uint32_t id);
int thread_release(thread_context* thread);

// Accessors without lock.
uint32_t thread_get_id(thread_context* thread);
process_context* thread_get_process(thread_context* thread);
void* thread_get_teb(thread_context* thread); // host pointer to the TEB (guest memory)
void thread_set_teb(thread_context* thread, void* teb);
int32_t thread_get_priority(thread_context* thread);
void thread_set_priority(thread_context* thread, int32_t priority);
bool thread_is_running(thread_context* thread);
bool thread_has_exited(thread_context* thread);
// Its run has ended (exit callback included), or it was terminated before it ever ran.
bool thread_has_stopped(thread_context* thread);
uint32_t thread_get_exit_code(thread_context* thread);
int32_t thread_get_suspend_count(thread_context* thread);
cpu_context* thread_get_cpu(thread_context* thread);
// Guest address of the lowest stack byte and the stack size.
uint32_t thread_get_stack_base(thread_context* thread);
uint32_t thread_get_stack_size(thread_context* thread);
// Copies the registers in the order EIP, EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI; -1 when
// the thread has no CPU state.
int thread_get_registers(thread_context* thread, uint32_t registers[9]);

// Thread mutex cells: 8 bytes of guest memory naming a recursive host mutex. The cell
// holds a handle (index into a host table), never a host pointer.
void* thread_mutex_create();
void thread_mutex_lock(void* cell);
int thread_mutex_unlock(void* cell);
void thread_mutex_destroy(void* cell);

} // namespace ruk::vm
