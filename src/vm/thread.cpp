// Guest threads: the thread table, creation, the host thread that runs a guest thread,
// suspend and resume, sleeping, waiting and waking, exit, termination and references.
//
// Host-side records. A `thread_context` lies in its process's default heap (guest memory),
// so everything the host must trust lives in `thread_host`, one per table slot, indexed
// by slot (id - 1):
//   reference count (0x24)           -> refs (the guest field is a copy)
//   host body, user data (0x30, 0x38) -> body, user_data
//   cpu_context (0x40)               -> cpu (host memory)
//   stack block (0x50)               -> stack
//   own host thread (0x58)           -> host_thread
//   TEB (0x60)                       -> teb
//   exited, exit code, running, termination acknowledged, suspend count (0x68..0x78)
//                                    -> atomics of the same names (the guest fields are copies)
//   mutex, condition variable (0x80, 0x88) -> mutex, cond
//   process (0x90)                   -> process
//   exit callback (0x98)             -> exit_callback
// The start thunk block at 0x00 is copied as the layout wants, but its host function is
// taken from the thunk registry, never from the copy.
//
// Waking. Each thread has a wake counter under its mutex: thread_wake raises it and
// broadcasts; sleeps and waits end when it has moved past the value they last consumed,
// so a wake that comes before the wait is not lost. Waits with a time-out use absolute
// deadlines.
//
// Termination: the thread's CPU is asked to stop, its running flag is cleared and its
// waits end; the run loop ends the run at its next check (before each entry into threaded
// code, and a suspended thread's pause ends too). A thread that spins in threaded code
// never reaches that check, so its host thread also gets the stop signal (fault.h): in
// threaded code it leaves at once, back to the run loop; in host code it goes on to the
// next check. Host threads are never killed: one may hold a lock that the rest of the
// program needs. The terminating thread waits a bounded time, sending the signal again
// while the thread runs; the thread's exit callback (which signals its thread object)
// runs when its run has really ended, with the termination's exit code.
#include "vm/thread.h"

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/fault.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/vm.h"
#include "vm/win32/object.h"

#include <SDL.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace ruk::vm {

void thread_table_reset();

namespace {

thread_context* const reserved_marker = reinterpret_cast<thread_context*>(~uintptr_t{0});

struct thread_host {
    std::atomic<thread_context*> slot;
    std::atomic<thread_context*> record;
    std::atomic<int32_t> refs;
    process_context* process;
    thread_exit_callback exit_callback;
    thread_host_body body;
    void* user_data;
    std::atomic<cpu_context*> cpu;
    void* stack;
    uint32_t stack_size;
    std::atomic<SDL_Thread*> host_thread;
    void* teb;
    std::atomic<uint8_t> exited;
    std::atomic<uint32_t> exit_code;
    std::atomic<uint8_t> running;
    std::atomic<uint8_t> acknowledged;
    // stop.requested: termination asked for; read by the stop signal's handler too.
    fault_stop_request stop;
    std::atomic<uint8_t> started; // a host thread was created for it, or thread_run entered
    std::atomic<uint8_t> in_run;  // thread_run is executing it
    std::atomic<uint8_t> finished; // thread_run has returned from the exit callback
    // The exit callback was claimed: by the end of the run, or by the termination of a
    // thread that never ran.
    std::atomic<uint8_t> ended;
    // 1: every handle of the thread is closed, so the creation's reference is nobody's;
    // 2: a creation has taken it to give that reference back.
    std::atomic<uint8_t> detached;
    std::atomic<int32_t> suspend_count;
    SDL_mutex* mutex;
    SDL_cond* cond;
    uint32_t wake_count; // under mutex
    uint32_t consumed;   // under mutex
    // The host thread in thread_run for it (the stop signal's target), under runner_mutex.
    std::mutex runner_mutex;
    pthread_t runner;
    bool has_runner;
};

std::mutex g_table_mutex;
thread_host g_hosts[THREAD_MAX];
// Set by the end of the program (thread_terminate_all over every process): no thread
// starts from then on.
std::atomic<bool> g_no_more_starts{false};

thread_local thread_binding t_binding{nullptr, nullptr};

void clear_host(thread_host& host)
{
    host.slot.store(nullptr);
    host.record.store(nullptr);
    host.refs.store(0);
    host.process = nullptr;
    host.exit_callback = nullptr;
    host.body = nullptr;
    host.user_data = nullptr;
    host.cpu.store(nullptr);
    host.stack = nullptr;
    host.stack_size = 0;
    host.host_thread.store(nullptr);
    host.teb = nullptr;
    host.exited.store(0);
    host.exit_code.store(0);
    host.running.store(0);
    host.acknowledged.store(0);
    host.stop.requested.store(0);
    host.stop.signal_pending.store(0);
    host.started.store(0);
    host.in_run.store(0);
    host.finished.store(0);
    host.ended.store(0);
    host.detached.store(0);
    host.suspend_count.store(0);
    host.mutex = nullptr;
    host.cond = nullptr;
    host.wake_count = 0;
    host.consumed = 0;
    std::lock_guard<std::mutex> lock(host.runner_mutex);
    host.has_runner = false;
}

thread_host* host_of(const thread_context* thread)
{
    if (thread == nullptr || thread == reserved_marker) {
        return nullptr;
    }
    // The id in the record is only a hint: guest code can write it.
    uint32_t id = thread->id;
    if (id >= 1 && id <= THREAD_MAX && g_hosts[id - 1].record.load() == thread) {
        return &g_hosts[id - 1];
    }
    for (thread_host& host : g_hosts) {
        if (host.record.load() == thread) {
            return &host;
        }
    }
    return nullptr;
}

// One field of the thread's host record (loaded when atomic), or the field type's zero for
// an unknown thread.
template <typename T>
T host_field(const thread_context* thread, T thread_host::*field)
{
    thread_host* host = host_of(thread);
    return host != nullptr ? host->*field : T{};
}

template <typename T>
T host_field(const thread_context* thread, std::atomic<T> thread_host::*field)
{
    thread_host* host = host_of(thread);
    return host != nullptr ? (host->*field).load() : T{};
}

uint32_t guest_address_of(const thread_host& host, const void* pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(pointer) - process_get_base(host.process));
}

// Keeps the guest record's copies of the flags current (plain data for readers of the
// record; the host never reads them back).
void copy_flags(thread_host& host)
{
    thread_context* thread = host.record.load();
    if (thread == nullptr) {
        return;
    }
    std::atomic_ref<uint8_t>(thread->exited).store(host.exited.load());
    std::atomic_ref<uint32_t>(thread->exit_code).store(host.exit_code.load());
    std::atomic_ref<uint8_t>(thread->running).store(host.running.load());
    std::atomic_ref<uint8_t>(thread->termination_acknowledged).store(host.acknowledged.load());
    std::atomic_ref<int32_t>(thread->suspend_count).store(host.suspend_count.load());
    std::atomic_ref<int32_t>(thread->reference_count).store(host.refs.load());
}

void wake_host(thread_host& host)
{
    if (host.mutex == nullptr) {
        return;
    }
    SDL_LockMutex(host.mutex);
    ++host.wake_count;
    SDL_CondBroadcast(host.cond);
    SDL_UnlockMutex(host.mutex);
}

bool stopping(thread_host& host)
{
    cpu_context* cpu = host.cpu.load();
    return host.stop.requested.load() != 0 || host.exited.load() != 0 || (cpu != nullptr && !cpu_is_running(cpu));
}

int run_entry(void* data)
{
    return static_cast<int>(thread_run(static_cast<thread_context*>(data)));
}

int create_host_thread(thread_host& host, thread_context* thread)
{
    if (g_no_more_starts.load()) {
        LOG_W("the program is ending: thread %p does not start\n", static_cast<void*>(thread));
        return -1;
    }
    host.running.store(1);
    host.started.store(1);
    SDL_Thread* created = SDL_CreateThread(run_entry, "ruk::vm::thread::run", thread);
    if (created == nullptr) {
        LOG_E("failed to create native thread\n");
        host.running.store(0);
        host.started.store(0);
        return -1;
    }
    host.host_thread.store(created);
    return 0;
}

// How long a termination waits for the thread to stop.
constexpr uint32_t STOP_WAIT_MS = 1000;

// The thread's run has not ended: its host thread was made or its run began, and the run
// (with its exit callback) is not over.
bool still_running(const thread_host& host)
{
    return host.started.load() != 0 && host.finished.load() == 0;
}

void send_stop_signal(thread_host& host)
{
    std::lock_guard<std::mutex> lock(host.runner_mutex);
    if (host.has_runner && pthread_equal(host.runner, pthread_self()) == 0) {
        fault_send_stop(&host.stop, host.runner);
    }
}

// Asks the thread to stop, without waiting: the exit code is the termination's unless the
// thread has exited already.
void request_stop(thread_host& host, uint32_t exit_code)
{
    if (host.stop.requested.load() == 0 && host.exited.load() == 0) {
        host.exit_code.store(exit_code);
    }
    host.stop.requested.store(1);
    if (cpu_context* cpu = host.cpu.load()) {
        cpu_request_stop(cpu);
    }
    host.running.store(0);
    wake_host(host);
    send_stop_signal(host);
    copy_flags(host);
}

// A terminated thread that never ran ends here: nothing else would run its exit callback.
void end_unstarted(thread_host& host, thread_context* thread)
{
    if (host.started.load() != 0 || host.ended.exchange(1) != 0) {
        return;
    }
    host.acknowledged.store(1);
    copy_flags(host);
    if (host.exit_callback != nullptr && host.exit_callback(thread, host.exit_code.load()) != 0) {
        LOG_W("failed to exit thread\n");
    }
}

// Waits until none of the threads runs or `wait_ms` has passed, sending the stop signal
// again to those that still run. On the main thread its queue is served meanwhile: a
// thread on its way out may wait for it. A NULL entry is skipped. Returns how many still
// run.
uint32_t wait_stopped(thread_host* const* hosts, thread_context* const* threads, uint32_t count, uint32_t wait_ms)
{
    const uint64_t deadline = thread_now() + wait_ms;
    const bool main_thread = vm_is_main_thread();
    for (;;) {
        uint32_t left = 0;
        for (uint32_t i = 0; i < count; ++i) {
            thread_host* host = hosts[i];
            if (host == nullptr || host->record.load() != threads[i] || !still_running(*host)) {
                continue;
            }
            ++left;
            send_stop_signal(*host);
        }
        if (left == 0 || thread_now() >= deadline) {
            return left;
        }
        if (!main_thread || !vm_serve_main_thread_request()) {
            SDL_Delay(1);
        }
    }
}

// Terminates the threads (the caller's own is only asked to stop: it ends when it
// unwinds) and waits for the others; the number that still run, each with its W line.
uint32_t terminate_threads(thread_context* const* threads, uint32_t count, uint32_t exit_code, uint32_t wait_ms)
{
    thread_context* self = thread_get_current();
    std::vector<thread_host*> hosts(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        thread_host* host = host_of(threads[i]);
        if (host == nullptr) {
            continue;
        }
        request_stop(*host, exit_code);
        if (threads[i] != self) {
            end_unstarted(*host, threads[i]);
            hosts[i] = host;
        }
    }
    uint32_t left = wait_stopped(hosts.data(), threads, count, wait_ms);
    for (uint32_t i = 0; left != 0 && i < count; ++i) {
        if (hosts[i] != nullptr && hosts[i]->record.load() == threads[i] && still_running(*hosts[i])) {
            LOG_W("thread %p has not stopped yet; it ends at its next check\n", static_cast<void*>(threads[i]));
        }
    }
    return left;
}

void free_resources(thread_host& host)
{
    if (host.teb != nullptr) {
        process_free(host.process, host.teb, 0, 0);
        host.teb = nullptr;
    }
    if (cpu_context* cpu = host.cpu.exchange(nullptr)) {
        cpu_destroy(cpu);
    }
    if (host.stack != nullptr) {
        process_free(host.process, host.stack, 0, 0);
        host.stack = nullptr;
    }
}

void destroy_sync(thread_host& host)
{
    if (host.cond != nullptr) {
        SDL_DestroyCond(host.cond);
        host.cond = nullptr;
    }
    if (host.mutex != nullptr) {
        SDL_DestroyMutex(host.mutex);
        host.mutex = nullptr;
    }
}

uint32_t run_guest(void* data)
{
    auto* thread = static_cast<thread_context*>(data);
    thread_host* host = host_of(thread);
    codegen_run(process_get_codegen(host->process), host->cpu.load(), guest_address_of(*host, thread),
                THREAD_RETURN_SENTINEL);
    return 0;
}

uint32_t run_body(void* data)
{
    auto* thread = static_cast<thread_context*>(data);
    thread_host* host = host_of(thread);
    return host->body(host->user_data);
}

// Gives back the creation's reference of every guest thread whose run has ended and whose
// handles are all closed, so that its table slot and its place in its process's list are
// free again. A process's main thread stays: the process lifecycle releases it.
void reap_detached_threads()
{
    thread_context* ended[THREAD_MAX];
    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        for (thread_host& host : g_hosts) {
            thread_context* thread = host.slot.load();
            if (thread == nullptr || thread == reserved_marker || host.body != nullptr ||
                host.finished.load() == 0 || host.in_run.load() != 0) {
                continue;
            }
            uint8_t expected = 1;
            if (host.detached.compare_exchange_strong(expected, 2)) {
                ended[count++] = thread;
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        thread_host* host = host_of(ended[i]);
        if (host == nullptr) {
            continue;
        }
        if (process_get_main_thread(host->process) == ended[i]) {
            host->detached.store(1);
            continue;
        }
        thread_release(ended[i]);
    }
}

// Creation shared by guest and host-callback threads.
thread_context* create_common(process_context* process, uint32_t stack_size, icache* cache, bool guest,
                              uint32_t guest_start, uint32_t parameter, const thunk_block* start_block,
                              thread_exit_callback exit_callback, thread_host_body body, void* user_data)
{
    if (process == nullptr) {
        LOG_E("failed to allocate thread context\n");
        return nullptr;
    }
    reap_detached_threads();
    uint32_t slot = THREAD_MAX;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        for (uint32_t i = 0; i < THREAD_MAX; ++i) {
            if (g_hosts[i].slot.load() == nullptr && g_hosts[i].record.load() == nullptr) {
                g_hosts[i].slot.store(reserved_marker);
                slot = i;
                break;
            }
        }
    }
    if (slot == THREAD_MAX) {
        LOG_E("too many threads\n");
        return nullptr;
    }
    thread_host& host = g_hosts[slot];
    auto fail = [&host](thread_context* partial) -> thread_context* {
        if (partial != nullptr) {
            host.refs.store(0);
            thread_destroy(partial);
        }
        std::lock_guard<std::mutex> lock(g_table_mutex);
        clear_host(host);
        return nullptr;
    };

    auto* thread = static_cast<thread_context*>(process_alloc(process, sizeof(thread_context)));
    if (thread == nullptr) {
        LOG_E("failed to allocate thread context\n");
        return fail(nullptr);
    }
    libc::memset(thread, 0, sizeof(thread_context));
    host.process = process;
    host.record.store(thread);
    host.refs.store(1);
    thread->id = slot + 1;
    thread->reference_count = 1;
    uint8_t* base = process_get_base(process);
    uint32_t address = guest_address_of(host, thread);
    if (guest) {
        host.exit_callback = exit_callback;
        thread->guest_start = guest_start;
        if (start_block != nullptr) {
            libc::memcpy(&thread->start_block, start_block, sizeof(thunk_block));
            thunk_entry entry{};
            if (thunk_registry_find(base, host_to_guest(base, start_block), &entry)) {
                thunk_registry_add(base, address, entry);
            }
        }
    } else {
        host.body = body;
        host.user_data = user_data;
    }

    // Room for the initial frame at the least.
    void* stack = stack_size >= 16 ? process_alloc(process, stack_size) : nullptr;
    if (stack == nullptr) {
        LOG_E("failed to allocate stack memory\n");
        return fail(thread);
    }
    if (config_get_stack_zerofill() != 0) {
        libc::memset(stack, 0, stack_size);
    }
    host.stack = stack;
    host.stack_size = stack_size;
    thread->stack_size = stack_size;
    uint32_t top = guest_address_of(host, stack) + stack_size;

    cpu_context* cpu = cpu_create(cache, base, thread, guest ? address : 0, top, stack_size);
    if (cpu == nullptr) {
        LOG_E("failed to create CPU object\n");
        return fail(thread);
    }
    host.cpu.store(cpu);
    if (guest) {
        // The start routine returns into kernel32, which ends the thread with its result,
        // as on Windows; without kernel32 the return ends the run loop.
        const uint32_t thread_end = process_get_thread_end(process);
        cpu_write_u32(cpu, top - 4, parameter);
        cpu_write_u32(cpu, top - 8, thread_end != 0 ? thread_end : THREAD_RETURN_SENTINEL);
        cpu->esp = top - 8;
    } else {
        cpu_write_u32(cpu, top - 4, THREAD_RETURN_SENTINEL);
        cpu->esp = top - 4;
    }

    host.mutex = SDL_CreateMutex();
    if (host.mutex == nullptr) {
        LOG_E("failed to create a mutex\n");
        return fail(thread);
    }
    host.cond = SDL_CreateCond();
    if (host.cond == nullptr) {
        LOG_E("failed to create a condition variable\n");
        return fail(thread);
    }

    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        host.slot.store(thread);
    }
    // A thread outside its process's list could never be found, woken or terminated with
    // the process, so a full list fails the creation.
    if (process_add_thread(process, thread) != 0) {
        host.slot.store(reserved_marker);
        return fail(thread);
    }
    return thread;
}

} // namespace

void thread_table_reset()
{
    g_no_more_starts.store(false);
    std::lock_guard<std::mutex> lock(g_table_mutex);
    for (thread_host& host : g_hosts) {
        clear_host(host);
    }
}

thread_binding& thread_get_binding()
{
    return t_binding;
}

process_context* process_get_current()
{
    return t_binding.process;
}

thread_context* thread_get_current()
{
    return t_binding.thread;
}

thread_context* thread_create(process_context* process, uint32_t guest_start, uint32_t parameter,
                              uint32_t stack_size, icache* cache, void* ignored, const thunk_block* start_block,
                              thread_exit_callback exit_callback)
{
    (void)ignored;
    return create_common(process, stack_size, cache, true, guest_start, parameter, start_block, exit_callback,
                         nullptr, nullptr);
}

thread_context* thread_create_host(process_context* process, thread_host_body body, void* user_data,
                                   uint32_t stack_size, icache* cache)
{
    return create_common(process, stack_size, cache, false, 0, 0, nullptr, nullptr, body, user_data);
}

int thread_start(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    if (host->host_thread.load() != nullptr || host->started.load() != 0) {
        LOG_E("failed to start a thread (already started ?)\n");
        return -1;
    }
    return create_host_thread(*host, thread);
}

int thread_suspend(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    int32_t count = host->suspend_count.load();
    if (count != INT_MAX) {
        host->suspend_count.store(count + 1);
    }
    // The run loop honours the pause at its next check, before it enters threaded code again.
    if (cpu_context* cpu = host->cpu.load()) {
        cpu_pause(cpu);
    }
    copy_flags(*host);
    return 0;
}

int thread_resume(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    int32_t count = host->suspend_count.load();
    if (count > 0) {
        host->suspend_count.store(--count);
        copy_flags(*host);
        if (count > 0) {
            return count;
        }
    }
    cpu_context* cpu = host->cpu.load();
    if (cpu == nullptr) {
        return 0;
    }
    cpu_resume(cpu);
    // A thread that already runs (on a host thread of its own, or a main thread on its
    // process's run thread) gets no second host thread.
    if (host->started.load() == 0 && host->host_thread.load() == nullptr) {
        return create_host_thread(*host, thread);
    }
    return 0;
}

uint32_t thread_run(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        LOG_E("invalid thread context %p\n", static_cast<void*>(thread));
        return 0;
    }
    thread_binding previous = t_binding;
    t_binding = {host->process, thread};
    host->in_run.store(1);
    host->started.store(1);
    host->exited.store(0);
    host->stop.signal_pending.store(0);
    {
        std::lock_guard<std::mutex> lock(host->runner_mutex);
        host->runner = pthread_self();
        host->has_runner = true;
    }
    fault_stop_request* outer_request = fault_bind_stop_request(&host->stop);
    if (g_no_more_starts.load()) {
        request_stop(*host, 0);
    }
    uint32_t result = 0;
    if (host->stop.requested.load() == 0) {
        host->running.store(1);
        copy_flags(*host);
        try {
            if (host->body != nullptr) {
                result = fault_run_guarded(run_body, thread);
            } else {
                LOG_D("start thread %p from 0x%08x\n", static_cast<void*>(thread), guest_address_of(*host, thread));
                fault_run_guarded(run_guest, thread);
            }
        } catch (vm_fatal_exception) {
            process_unlock(host->process, 1);
            win32_unlock(true);
        }
    }
    // No stop signal is sent here from now on (one already on its way finds no stop point).
    fault_bind_stop_request(outer_request);
    {
        std::lock_guard<std::mutex> lock(host->runner_mutex);
        host->has_runner = false;
    }
    const bool terminated = host->stop.requested.load() != 0;
    bool acknowledged = false;
    if (host->exited.load() != 0) {
        result = host->exit_code.load();
        LOG_D("thread %p exited (result=0x%08x)\n", static_cast<void*>(thread), result);
    } else {
        if (terminated) {
            result = host->exit_code.load();
        } else if (host->body == nullptr) {
            cpu_context* cpu = host->cpu.load();
            result = cpu != nullptr ? cpu->eax : 0;
        }
        acknowledged = terminated || host->running.load() == 0;
        // A host body's run ends at every call (a timer tick, a callback): only its
        // termination is worth a line.
        if (host->body == nullptr || terminated) {
            LOG_D("thread %p terminated (result=0x%08x)\n", static_cast<void*>(thread), result);
        }
    }
    host->running.store(0);
    if (acknowledged) {
        host->acknowledged.store(1);
    }
    copy_flags(*host);
    // Out of the run before the exit callback: it signals the thread object and gives the
    // thread's resources back, which a thread still counted as running refuses. A
    // terminated thread reaches it too, now that it has really stopped.
    host->in_run.store(0);
    if (host->ended.exchange(1) == 0 && host->exit_callback != nullptr && host->exit_callback(thread, result) != 0) {
        LOG_W("failed to exit thread\n");
    }
    host->finished.store(1);
    t_binding = previous;
    return result;
}

void thread_exit(uint32_t exit_code)
{
    thread_context* thread = thread_get_current();
    thread_host* host = host_of(thread);
    if (host == nullptr || host->exited.load() != 0) {
        return;
    }
    host->exit_code.store(exit_code);
    host->exited.store(1);
    if (cpu_context* cpu = host->cpu.load()) {
        cpu_request_stop(cpu);
        cpu_resume(cpu);
        cpu->eax = exit_code;
    }
    copy_flags(*host);
    LOG_D("exit thread %p (0x%08x)\n", static_cast<void*>(thread), exit_code);
}

void thread_terminate(thread_context* thread, uint32_t exit_code)
{
    terminate_threads(&thread, 1, exit_code, STOP_WAIT_MS);
}

uint32_t thread_terminate_group(thread_context* const* threads, uint32_t count, uint32_t exit_code,
                                uint32_t wait_ms)
{
    return terminate_threads(threads, count, exit_code, wait_ms);
}

uint32_t thread_terminate_all(process_context* process, uint32_t exit_code, uint32_t wait_ms)
{
    if (process == nullptr) {
        g_no_more_starts.store(true);
    }
    thread_context* self = thread_get_current();
    std::vector<thread_context*> threads;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        for (thread_host& host : g_hosts) {
            thread_context* thread = host.record.load();
            if (thread != nullptr && thread != self && still_running(host) &&
                (process == nullptr || host.process == process)) {
                threads.push_back(thread);
            }
        }
    }
    return terminate_threads(threads.data(), static_cast<uint32_t>(threads.size()), exit_code, wait_ms);
}

uint32_t thread_count_records(process_context* process)
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    uint32_t count = 0;
    for (thread_host& host : g_hosts) {
        count += host.record.load() != nullptr && host.process == process ? 1 : 0;
    }
    return count;
}

void thread_join(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return;
    }
    if (host->host_thread.load() == nullptr) {
        return;
    }
    if (host->running.load() != 0) {
        wake_host(*host);
    }
    if (SDL_Thread* own = host->host_thread.exchange(nullptr)) {
        SDL_WaitThread(own, nullptr);
    }
}

uint64_t thread_now()
{
    return SDL_GetTicks64();
}

uint64_t thread_deadline_after(uint32_t milliseconds)
{
    uint32_t capped = milliseconds < THREAD_MAX_WAIT_MS ? milliseconds : THREAD_MAX_WAIT_MS;
    return thread_now() + capped;
}

int thread_sleep(thread_context* thread, uint32_t milliseconds)
{
    if (milliseconds == 0) {
        libc::sched_yield();
        return 0;
    }
    thread_host* host = host_of(thread);
    if (host == nullptr || host->mutex == nullptr) {
        return 0;
    }
    uint64_t deadline = thread_deadline_after(milliseconds);
    SDL_LockMutex(host->mutex);
    for (;;) {
        if (host->wake_count != host->consumed) {
            break;
        }
        uint64_t now = thread_now();
        if (now >= deadline) {
            break;
        }
        uint64_t left = deadline - now;
        SDL_CondWaitTimeout(host->cond, host->mutex, left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(left));
    }
    bool woken = host->wake_count != host->consumed;
    host->consumed = host->wake_count;
    SDL_UnlockMutex(host->mutex);
    if (woken) {
        return 1;
    }
    return milliseconds > THREAD_MAX_WAIT_MS ? 1 : 0;
}

int thread_wait(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr || host->mutex == nullptr) {
        return 0;
    }
    SDL_LockMutex(host->mutex);
    while (host->wake_count == host->consumed) {
        SDL_CondWait(host->cond, host->mutex);
    }
    host->consumed = host->wake_count;
    if (host->exited.load() != 0) {
        host->running.store(0);
    }
    SDL_UnlockMutex(host->mutex);
    return 0;
}

int thread_wake(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host != nullptr) {
        wake_host(*host);
    }
    return 0;
}

uint32_t thread_get_wake_count(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr || host->mutex == nullptr) {
        return 0;
    }
    SDL_LockMutex(host->mutex);
    uint32_t count = host->wake_count;
    SDL_UnlockMutex(host->mutex);
    return count;
}

int thread_wait_until(thread_context* thread, uint32_t seen_wake_count, uint64_t deadline)
{
    thread_host* host = host_of(thread);
    if (host == nullptr || host->mutex == nullptr) {
        return -1;
    }
    int result;
    SDL_LockMutex(host->mutex);
    for (;;) {
        if (stopping(*host)) {
            result = -1;
            break;
        }
        if (host->wake_count != seen_wake_count) {
            host->consumed = host->wake_count;
            result = 1;
            break;
        }
        if (deadline == THREAD_NO_DEADLINE) {
            SDL_CondWait(host->cond, host->mutex);
            continue;
        }
        uint64_t now = thread_now();
        if (now >= deadline) {
            result = 0;
            break;
        }
        uint64_t left = deadline - now;
        SDL_CondWaitTimeout(host->cond, host->mutex, left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(left));
    }
    SDL_UnlockMutex(host->mutex);
    return result;
}

bool thread_run_check(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return true;
    }
    if (host->running.load() == 0 || host->stop.requested.load() != 0) {
        return false;
    }
    cpu_context* cpu = host->cpu.load();
    if (cpu == nullptr) {
        return true;
    }
    // Asked after every API call: with neither a stop nor a pause asked of the CPU (the
    // common case) it reads the two flags and calls nothing.
    if (std::atomic_ref<uint8_t>(cpu->stop).load() == 0 &&
        std::atomic_ref<uint8_t>(cpu->pause).load(std::memory_order_acquire) == 0) {
        return true;
    }
    if (!cpu_wait_if_paused(cpu)) {
        return false;
    }
    return host->running.load() != 0 && host->stop.requested.load() == 0;
}

void thread_detach(thread_context* thread)
{
    if (thread_host* host = host_of(thread)) {
        uint8_t expected = 0;
        host->detached.compare_exchange_strong(expected, 1);
    }
}

int thread_shrink(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    if (host->running.load() != 0 || host->in_run.load() != 0) {
        LOG_E("thread %p is still running\n", static_cast<void*>(thread));
        return -1;
    }
    // The mutex and the condition variable stay until the record goes (thread_destroy):
    // other threads may still wake or query this one.
    free_resources(*host);
    return 0;
}

int thread_destroy(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    int32_t count = host->refs.load();
    if (host->host_thread.load() != nullptr) {
        if (host->exited.load() == 0) {
            LOG_W("thread %p is still running\n", static_cast<void*>(thread));
        }
        request_stop(*host, 0);
        if (thread != thread_get_current()) {
            thread_host* hosts[1] = {host};
            wait_stopped(hosts, &thread, 1, STOP_WAIT_MS);
        }
        if (host->in_run.load() == 0) {
            thread_join(thread);
        }
    }
    if (count != 0) {
        LOG_W("invalid reference count: %d\n", count);
    }
    if (host->running.load() != 0 || host->in_run.load() != 0) {
        LOG_E("thread %p is still running\n", static_cast<void*>(thread));
        LOG_E("failed to shrink\n");
        return -1;
    }
    free_resources(*host);
    process_context* process = host->process;
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        listed = host->slot.load() == thread;
        host->slot.store(nullptr);
    }
    if (listed) {
        process_remove_thread(process, thread);
    }
    destroy_sync(*host);
    uint8_t* base = process_get_base(process);
    thunk_registry_remove(base, host_to_guest(base, thread));
    int result = process_free(process, thread, 0, 0);
    std::lock_guard<std::mutex> lock(g_table_mutex);
    clear_host(*host);
    return result;
}

thread_context* thread_get_by_id(uint32_t id)
{
    if (id < 1 || id > THREAD_MAX) {
        LOG_E("invalid thread id: 0x%08x\n", id);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_table_mutex);
    thread_host& host = g_hosts[id - 1];
    thread_context* thread = host.slot.load();
    if (thread == nullptr || thread == reserved_marker) {
        return nullptr;
    }
    int32_t raised = host.refs.fetch_add(1) + 1;
    if (raised - 1 <= 0) {
        host.refs.fetch_sub(1);
        LOG_E("invalid reference count: %d\n", raised);
        return nullptr;
    }
    thread->reference_count = raised;
    return thread;
}

int thread_release(thread_context* thread)
{
    thread_host* host = host_of(thread);
    if (host == nullptr) {
        return -1;
    }
    int32_t found = host->refs.fetch_sub(1);
    if (found <= 0) {
        host->refs.fetch_add(1);
        LOG_E("invalid reference count: %d\n", found - 1);
        return -1;
    }
    if (found == 1) {
        if (thread_destroy(thread) != 0) {
            // The record stays; a later release can try again.
            host->refs.fetch_add(1);
        }
        return 1;
    }
    thread->reference_count = found - 1;
    return found;
}

uint32_t thread_get_id(thread_context* thread)
{
    thread_host* host = host_of(thread);
    return host != nullptr ? static_cast<uint32_t>(host - g_hosts) + 1 : 0;
}

process_context* thread_get_process(thread_context* thread)
{
    return host_field(thread, &thread_host::process);
}

void* thread_get_teb(thread_context* thread)
{
    return host_field(thread, &thread_host::teb);
}

void thread_set_teb(thread_context* thread, void* teb)
{
    if (thread_host* host = host_of(thread)) {
        host->teb = teb;
    }
}

int32_t thread_get_priority(thread_context* thread)
{
    return thread != nullptr ? thread->priority : 0;
}

void thread_set_priority(thread_context* thread, int32_t priority)
{
    if (thread != nullptr) {
        thread->priority = priority;
    }
}

bool thread_is_running(thread_context* thread)
{
    thread_host* host = host_of(thread);
    return host != nullptr && host->running.load() != 0;
}

bool thread_has_exited(thread_context* thread)
{
    thread_host* host = host_of(thread);
    return host != nullptr && host->exited.load() != 0;
}

bool thread_has_stopped(thread_context* thread)
{
    thread_host* host = host_of(thread);
    return host != nullptr && host->ended.load() != 0 && !still_running(*host);
}

uint32_t thread_get_exit_code(thread_context* thread)
{
    return host_field(thread, &thread_host::exit_code);
}

int32_t thread_get_suspend_count(thread_context* thread)
{
    return host_field(thread, &thread_host::suspend_count);
}

cpu_context* thread_get_cpu(thread_context* thread)
{
    return host_field(thread, &thread_host::cpu);
}

uint32_t thread_get_stack_base(thread_context* thread)
{
    thread_host* host = host_of(thread);
    return host != nullptr && host->stack != nullptr ? guest_address_of(*host, host->stack) : 0;
}

uint32_t thread_get_stack_size(thread_context* thread)
{
    return host_field(thread, &thread_host::stack_size);
}

int thread_get_registers(thread_context* thread, uint32_t registers[9])
{
    cpu_context* cpu = thread_get_cpu(thread);
    if (cpu == nullptr) {
        return -1;
    }
    registers[0] = cpu->eip;
    registers[1] = cpu->eax;
    registers[2] = cpu->ecx;
    registers[3] = cpu->edx;
    registers[4] = cpu->ebx;
    registers[5] = cpu->esp;
    registers[6] = cpu->ebp;
    registers[7] = cpu->esi;
    registers[8] = cpu->edi;
    return 0;
}

// Thread mutex cells ------------------------------------------------------------------

namespace {

constexpr uint32_t cell_magic = 0x4D544D58; // "XMTM"

struct mutex_cell {
    uint32_t magic;
    uint32_t handle; // index + 1 into the host table
};
static_assert(sizeof(mutex_cell) == 8);

std::mutex g_cell_mutex;
std::vector<SDL_mutex*>& cell_table()
{
    static auto* table = new std::vector<SDL_mutex*>();
    return *table;
}

SDL_mutex* cell_mutex(void* cell)
{
    if (cell == nullptr) {
        return nullptr;
    }
    auto* record = static_cast<mutex_cell*>(cell);
    std::lock_guard<std::mutex> lock(g_cell_mutex);
    auto& table = cell_table();
    if (record->magic != cell_magic || record->handle == 0 || record->handle > table.size()) {
        LOG_E("invalid thread mutex %p\n", cell);
        return nullptr;
    }
    return table[record->handle - 1];
}

} // namespace

void* thread_mutex_create()
{
    process_context* process = process_get_current();
    auto* cell = static_cast<mutex_cell*>(process_alloc(process, sizeof(mutex_cell)));
    if (cell == nullptr) {
        return nullptr;
    }
    SDL_mutex* mutex = SDL_CreateMutex(); // recursive
    if (mutex == nullptr) {
        LOG_E("failed to create a mutex\n");
        process_free(process, cell, 0, 0);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_cell_mutex);
    auto& table = cell_table();
    uint32_t index = 0;
    while (index < table.size() && table[index] != nullptr) {
        ++index;
    }
    if (index == table.size()) {
        table.push_back(nullptr);
    }
    table[index] = mutex;
    cell->magic = cell_magic;
    cell->handle = index + 1;
    return cell;
}

void thread_mutex_lock(void* cell)
{
    if (SDL_mutex* mutex = cell_mutex(cell)) {
        SDL_LockMutex(mutex);
    }
}

int thread_mutex_unlock(void* cell)
{
    // A mutex that the caller does not hold is refused by the host (no harm done).
    if (SDL_mutex* mutex = cell_mutex(cell)) {
        SDL_UnlockMutex(mutex);
    }
    return 0;
}

void thread_mutex_destroy(void* cell)
{
    if (cell == nullptr) {
        return;
    }
    auto* record = static_cast<mutex_cell*>(cell);
    {
        std::lock_guard<std::mutex> lock(g_cell_mutex);
        auto& table = cell_table();
        if (record->magic == cell_magic && record->handle != 0 && record->handle <= table.size() &&
            table[record->handle - 1] != nullptr) {
            SDL_DestroyMutex(table[record->handle - 1]);
            table[record->handle - 1] = nullptr;
        }
    }
    record->magic = 0;
    record->handle = 0;
    process_free(process_get_current(), cell, 0, 0);
}

} // namespace ruk::vm
