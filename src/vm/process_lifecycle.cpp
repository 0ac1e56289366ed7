// Running and ending guest processes: the run thread, the start sequence of guest threads
// (the "process_main" and "thread_main" start thunks), ExitProcess, the stop of every
// process after a fatal error, and the fan-out of host input to the processes' sinks.
//
// Stops never kill a host thread (it may hold the memory, file or SDL locks): threads are
// asked to stop, a thread in threaded code leaves it at once (the stop signal, see
// thread.h), one in host code at its next check, and the run threads stay joinable.
#include "vm/process_lifecycle.h"

#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ruk::vm {

namespace {

enum detach_progress : uint8_t { DETACH_NONE, DETACH_RUNNING, DETACH_DONE };
// How long the end of a process waits for another thread's process detach calls before it
// goes on all the same (a DllMain that never returns).
constexpr int DETACH_WAIT_MS = 10000;

// Exit state per process slot, kept on the host side: the guest record's copies are for
// readers only.
struct exit_state {
    std::atomic<process_context*> record{nullptr};
    std::atomic<uint8_t> requested{0};
    std::atomic<uint32_t> code{0};
    // The process detach calls: not sent yet, being sent, or sent (they run once). The
    // change to sent is made under detach_mutex and signalled by detach_done.
    std::atomic<uint8_t> detached{DETACH_NONE};
    std::mutex detach_mutex;
    std::condition_variable detach_done;
};

exit_state g_exit[PROCESS_MAX];
// The System process (slot 0) that process_terminate_all has stopped; a second call for the
// same record does nothing.
std::atomic<process_context*> g_terminated_system{nullptr};

const char start_module_name[] = "ruk::vm::process";
const char process_main_name[] = "process_main";
const char thread_main_name[] = "thread_main";

exit_state* exit_state_of(process_context* process)
{
    uint32_t id = process_get_id(process);
    return id >= 1 && id <= PROCESS_MAX ? &g_exit[id - 1] : nullptr;
}

// Marks the process detach calls as sent and wakes the end of the process waiting for them.
void finish_detach(exit_state* state)
{
    {
        std::lock_guard<std::mutex> lock(state->detach_mutex);
        state->detached.store(DETACH_DONE);
    }
    state->detach_done.notify_all();
}

int run_thread_entry(void* data)
{
    return static_cast<int>(process_run(static_cast<process_context*>(data)));
}

// How long the end of a process waits for its other threads to stop, all together.
constexpr uint32_t STOP_WAIT_MS = 1000;

void terminate_other_threads(process_context* process, thread_context* keep, uint32_t exit_code)
{
    thread_context* listed[PROCESS_MAX_THREADS];
    thread_context* threads[PROCESS_MAX_THREADS];
    uint32_t total = process_get_threads(process, listed, PROCESS_MAX_THREADS);
    uint32_t count = 0;
    for (uint32_t i = 0; i < total; ++i) {
        if (listed[i] != keep) {
            threads[count++] = listed[i];
        }
    }
    thread_terminate_group(threads, count, exit_code, STOP_WAIT_MS);
}

// Calls one kind of sink of every process in slot order; -1 at the first failing one.
template <typename Call>
int fan_out(Call call)
{
    for (uint32_t id = 1; id <= PROCESS_MAX; ++id) {
        process_context* process = process_get_by_id(id);
        if (process == nullptr) {
            continue;
        }
        input_key_sink key = nullptr;
        input_motion_sink motion = nullptr;
        input_button_sink button = nullptr;
        process_get_input_sinks(process, &key, &motion, &button);
        int result = call(process, key, motion, button);
        process_release(process);
        if (result < 0) {
            return -1;
        }
    }
    return 0;
}

} // namespace

// Start thunk ------------------------------------------------------------------------

void process_make_start_thunk(process_context* process, thunk_block* out)
{
    bool first = process_get_main_thread(process) == nullptr;
    thunk_function function = first ? process_main : thread_main;
    const char* name = first ? process_main_name : thread_main_name;
    out->kind = THUNK_BLOCK_MAGIC;
    out->ordinal = 0xFFFF;
    out->zero = 0;
    out->dll_name = reinterpret_cast<uintptr_t>(start_module_name);
    out->export_name = reinterpret_cast<uintptr_t>(name);
    out->function = reinterpret_cast<uintptr_t>(function);
    uint8_t* base = process_get_base(process);
    thunk_registry_add(base, host_to_guest(base, out), thunk_entry{function, start_module_name, name});
}

// Start and run ----------------------------------------------------------------------

int process_start(process_context* process)
{
    if (process == nullptr) {
        LOG_E("failed to create main thread\n");
        return -1;
    }
    process_set_running(process, true);
    SDL_Thread* thread = SDL_CreateThread(run_thread_entry, "ruk::vm::process::run", process);
    if (thread == nullptr) {
        LOG_E("failed to create main thread\n");
        process_set_running(process, false);
        return -1;
    }
    process_set_run_thread(process, thread);
    return 0;
}

uint32_t process_run(process_context* process)
{
    LOG_D("start process %p from 0x%08x\n", static_cast<void*>(process), process_get_entry_point(process));
    exit_state* state = exit_state_of(process);
    if (state != nullptr) {
        state->record.store(process);
        state->requested.store(0);
        state->code.store(0);
        state->detached.store(DETACH_NONE);
    }
    process_record_for_write(process)->exit_requested = 0;
    process_set_running(process, true);

    thread_context* main_thread = process_get_main_thread(process);
    uint32_t result = 0;
    if (main_thread != nullptr) {
        result = thread_run(main_thread);
    } else {
        LOG_E("process %p has no main thread\n", static_cast<void*>(process));
    }

    // Another thread's ExitProcess may still be sending the process detach calls: the
    // process ends once they are done.
    if (state != nullptr) {
        std::unique_lock<std::mutex> lock(state->detach_mutex);
        state->detach_done.wait_for(lock, std::chrono::milliseconds(DETACH_WAIT_MS),
                                    [state] { return state->detached.load() != DETACH_RUNNING; });
    }
    process_set_running(process, false);
    if (state != nullptr && state->record.load() == process && state->requested.load() != 0) {
        result = state->code.load();
    }
    terminate_other_threads(process, main_thread, result);
    process_exit_callback callback = process_get_exit_callback(process);
    if (callback != nullptr && callback(process, result) != 0) {
        LOG_W("failed to exit process\n");
    }
    LOG_D("end process %p (result=0x%08x)\n", static_cast<void*>(process), result);
    vm_post_process_terminated();
    return result;
}

int process_join(process_context* process)
{
    auto* thread = static_cast<SDL_Thread*>(process_get_run_thread(process));
    if (thread == nullptr) {
        return 0;
    }
    process_set_run_thread(process, nullptr);
    SDL_WaitThread(thread, nullptr);
    return 0;
}

// Start sequence ---------------------------------------------------------------------

uint32_t process_main(cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    process_context* process = process_get_current();
    if (process == nullptr) {
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to attach modules to process");
    }
    process_lock(process);
    if (process_notify_modules(process, process_get_main_thread(process), win32::DLL_PROCESS_ATTACH) != 0) {
        process_unlock(process);
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to attach modules to process");
    }
    process_unlock(process);

    thread_main(cpu, memory_base, esp);

    // Unless another thread's ExitProcess sends them (process_run waits for them).
    exit_state* state = exit_state_of(process);
    uint8_t expected = DETACH_NONE;
    if (state == nullptr || state->detached.compare_exchange_strong(expected, DETACH_RUNNING)) {
        process_lock(process);
        process_notify_modules(process, process_get_main_thread(process), win32::DLL_PROCESS_DETACH);
        process_unlock(process);
        if (state != nullptr) {
            finish_detach(state);
        }
    }
    return 0;
}

uint32_t thread_main(cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    (void)memory_base;
    process_context* process = process_get_current();
    thread_context* thread = thread_get_current();
    if (process == nullptr || thread == nullptr) {
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to attach modules to thread");
    }
    uint32_t start = thread->guest_start;
    // The start routine's return address is kernel32's thread-end code (which ends the
    // thread through ExitThread) or, without kernel32, the sentinel that ends the run.
    (void)esp;
    uint32_t stop = THREAD_RETURN_SENTINEL;

    process_lock(process);
    if (process_notify_modules(process, thread, win32::DLL_THREAD_ATTACH) != 0) {
        process_unlock(process);
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to attach modules to thread");
    }
    process_unlock(process);

    codegen_run(process_get_codegen(process), cpu, start, stop);

    // A thread that sent the process detach calls (its ExitProcess) sends no thread detach
    // after them.
    exit_state* state = exit_state_of(process);
    if (state == nullptr || state->detached.load() == DETACH_NONE || thread == process_get_main_thread(process)) {
        process_lock(process);
        process_notify_modules(process, thread, win32::DLL_THREAD_DETACH);
        process_unlock(process);
    }
    return 0;
}

int process_attach_thread(process_context* process, thread_context* thread)
{
    process_lock(process);
    int result = process_notify_modules(process, thread, win32::DLL_THREAD_ATTACH);
    process_unlock(process);
    return result;
}

int process_detach_thread(process_context* process, thread_context* thread)
{
    process_lock(process);
    int result = process_notify_modules(process, thread, win32::DLL_THREAD_DETACH);
    process_unlock(process);
    return result;
}

// Ending -----------------------------------------------------------------------------

bool process_exit_requested(process_context* process)
{
    exit_state* state = exit_state_of(process);
    return state != nullptr && state->record.load() == process && state->requested.load() != 0;
}

void process_exit(uint32_t exit_code)
{
    process_context* process = process_get_current();
    thread_context* self = thread_get_current();
    exit_state* state = exit_state_of(process);
    if (state == nullptr || process_exit_requested(process)) {
        return;
    }
    // The other threads leave the list under the lock, but are stopped after it is
    // released: a thread that waits for the lock could not reach its stop check otherwise.
    thread_context* threads[PROCESS_MAX_THREADS];
    uint32_t count = 0;
    process_lock(process);
    const bool main_thread = self == process_get_main_thread(process);
    thread_context* listed[PROCESS_MAX_THREADS];
    uint32_t total = process_get_threads(process, listed, PROCESS_MAX_THREADS);
    for (uint32_t i = 0; i < total; ++i) {
        if (listed[i] != self) {
            threads[count++] = listed[i];
            process_remove_thread(process, listed[i]);
        }
    }
    state->record.store(process);
    state->code.store(exit_code);
    state->requested.store(1);
    // The main thread sends the process detach calls at the end of its start sequence; any
    // other thread sends them here, before it ends, as the main thread is stopped.
    uint8_t expected = DETACH_NONE;
    const bool detach_here =
        self != nullptr && !main_thread && state->detached.compare_exchange_strong(expected, DETACH_RUNNING);
    process_context* record = process_record_for_write(process);
    record->exit_requested = 1;
    record->exit_code = exit_code;
    process_unlock(process);
    // All at once: each one that spins is stopped within milliseconds.
    thread_terminate_group(threads, count, exit_code, STOP_WAIT_MS);
    if (detach_here) {
        process_lock(process);
        process_notify_modules(process, self, win32::DLL_PROCESS_DETACH);
        process_unlock(process);
        finish_detach(state);
    }
    thread_exit(exit_code);
    LOG_D("exit process %p (0x%08x)\n", static_cast<void*>(process), exit_code);
}

void process_terminate_all()
{
    process_context* system = process_get_by_id(1);
    if (system == nullptr) {
        return;
    }
    if (g_terminated_system.exchange(system) == system) {
        process_release(system);
        return;
    }
    process_release(system);
    thread_context* self = thread_get_current();
    for (uint32_t id = 1; id <= PROCESS_MAX; ++id) {
        process_context* process = process_get_by_id(id);
        if (process == nullptr) {
            continue;
        }
        // The caller's own thread is only asked to stop; it ends when it unwinds.
        terminate_other_threads(process, self, 0);
        if (self != nullptr && thread_get_process(self) == process) {
            thread_terminate(self);
        }
        process_set_running(process, false);
        process_release(process);
    }
}

// Input ------------------------------------------------------------------------------

int process_post_key(uint32_t key_code, uint8_t down)
{
    return fan_out([&](process_context* process, input_key_sink key, input_motion_sink, input_button_sink) {
        return key != nullptr && key(process, key_code, down) != 0 ? -1 : 0;
    });
}

int process_post_mouse_motion(int32_t x, int32_t y)
{
    return fan_out([&](process_context* process, input_key_sink, input_motion_sink motion, input_button_sink) {
        return motion != nullptr && motion(process, x, y) != 0 ? -1 : 0;
    });
}

int process_post_mouse_button(uint32_t button_index, uint8_t down)
{
    return fan_out([&](process_context* process, input_key_sink, input_motion_sink, input_button_sink button) {
        return button != nullptr && button(process, button_index, down) != 0 ? -1 : 0;
    });
}

} // namespace ruk::vm
