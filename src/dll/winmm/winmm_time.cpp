// winmm's time services: the system time, the timer capabilities, the period requests and
// the event timers of timeSetEvent.
//
// A timer id is the guest address of an mm_timer_event record (guest values only). What the
// host needs of a timer lives host-side in a table keyed by (process, id): a handle the
// table does not hold is refused with MMSYSERR_INVALPARAM. Each tick runs on SDL's timer
// thread, bound to the process's tick thread record for its length; SDL hands the tick the
// table key, never a pointer, so a tick that comes after its timer ended finds nothing.
//
// A timer ends once: by timeKillEvent, or by its own one-shot tick. The record and the host
// state are freed by whoever is last: timeKillEvent during a tick on another thread leaves
// the freeing to the tick (or, with TIME_KILL_SYNCHRONOUS, waits for the tick and frees
// itself); a kill from inside the timer's own callback returns at once and the tick frees.
// No callback starts after timeKillEvent has returned.
#include "dll/winmm/winmm.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/mmsystem.h"
#include "vm/call.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <SDL2/SDL.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ruk::dll::winmm {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr uint32_t TICK_STACK_SIZE = 0x40000;
constexpr uint32_t MAX_DELAY_MS = 1000000;

struct timer_state {
    vm::process_context* process;
    uint32_t id;       // guest address of the record
    uint64_t key;      // what SDL hands the tick
    uint32_t delay;
    uint32_t callback;
    uint32_t user_data;
    uint32_t flags;
    SDL_TimerID sdl_timer;
    bool in_tick;
    bool killed;
    bool killer_waits;     // a synchronous kill waits for the running tick and frees
    SDL_threadID tick_thread;
};

// The tick thread record of a process: one for all its timers, since SDL runs every tick on
// its one timer thread, one after the other.
struct tick_thread {
    vm::thread_context* thread;
    uint32_t handle;
    timer_state* current; // the tick being run
    bool ticking;         // a tick runs on it now
    SDL_threadID ticking_on;
};

std::mutex g_lock;
std::condition_variable g_tick_ended;
std::map<uint64_t, timer_state*> g_timers;
std::map<std::pair<vm::process_context*, uint32_t>, uint64_t> g_ids;
std::map<vm::process_context*, tick_thread> g_tick_threads;
uint64_t g_next_key = 1;

timer_state* find_locked(vm::process_context* process, uint32_t id)
{
    auto it = g_ids.find({process, id});
    if (it == g_ids.end()) {
        return nullptr;
    }
    auto timer = g_timers.find(it->second);
    return timer != g_timers.end() ? timer->second : nullptr;
}

void forget_locked(timer_state* state)
{
    g_ids.erase({state->process, state->id});
    g_timers.erase(state->key);
}

// Frees the record and the host state of a timer that is no longer in the tables.
void free_timer(timer_state* state)
{
    vm::process_free(state->process, vm::guest_to_host(vm::process_get_base(state->process), state->id), 1,
                     FREED_FILL);
    delete state;
}

uint32_t tick_body(void* data)
{
    auto* owner = static_cast<tick_thread*>(data);
    timer_state* state = owner->current;
    if (state == nullptr) {
        return 0;
    }
    if ((state->flags & win32::TIME_CALLBACK_EVENT_SET) != 0) {
        kernel32::kernel32_set_event(state->callback);
    } else if ((state->flags & win32::TIME_CALLBACK_EVENT_PULSE) != 0) {
        // A pulse: the event is set for the threads waiting on it and then reset.
        kernel32::kernel32_set_event(state->callback);
        SDL_Delay(1);
        kernel32::_ResetEvent(state->callback);
    } else {
        const uint64_t args[] = {state->id, 0, state->user_data, 0, 0};
        vm::thread_acall_stdcall(owner->thread, state->callback, 5, args);
    }
    return 0;
}

// The process's tick thread, made at its first timer; nullptr after the E line.
tick_thread* tick_thread_of(vm::process_context* process)
{
    auto it = g_tick_threads.find(process);
    if (it != g_tick_threads.end()) {
        return &it->second;
    }
    tick_thread& owner = g_tick_threads[process];
    owner = {};
    vm::thread_context* thread =
        vm::thread_create_host(process, tick_body, &owner, TICK_STACK_SIZE, vm::process_get_icache(process));
    const uint32_t handle = thread != nullptr ? vm::win32_create_thread_object(thread, process, nullptr) : 0;
    if (handle == 0) {
        LOG_E("failed to create a thread\n");
        if (thread != nullptr) {
            vm::thread_release(thread);
        }
        g_tick_threads.erase(process);
        return nullptr;
    }
    owner.thread = thread;
    owner.handle = handle;
    return &owner;
}

uint32_t sdl_tick(uint32_t interval, void* param)
{
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(param));
    timer_state* state = nullptr;
    tick_thread* owner = nullptr;
    {
        std::lock_guard lock(g_lock);
        auto it = g_timers.find(key);
        if (it == g_timers.end() || it->second->killed) {
            return 0;
        }
        state = it->second;
        auto thread = g_tick_threads.find(state->process);
        if (thread == g_tick_threads.end()) {
            return 0;
        }
        owner = &thread->second;
        state->in_tick = true;
        state->tick_thread = SDL_ThreadID();
        owner->current = state;
        owner->ticking = true;
        owner->ticking_on = SDL_ThreadID();
    }
    vm::thread_run(owner->thread);
    bool free_now = false;
    uint32_t next = 0;
    {
        std::lock_guard lock(g_lock);
        owner->current = nullptr;
        owner->ticking = false;
        state->in_tick = false;
        if (state->killed) {
            // Ended by timeKillEvent during the tick: the last one out frees.
            free_now = !state->killer_waits;
        } else if ((state->flags & win32::TIME_PERIODIC) != 0) {
            next = state->delay;
        } else {
            // A one-shot timer ends with its tick.
            forget_locked(state);
            free_now = true;
        }
    }
    g_tick_ended.notify_all();
    if (free_now) {
        free_timer(state);
    }
    return next;
}

} // namespace

uint32_t _timeGetSystemTime(uint32_t pmmt, uint32_t cbmmt)
{
    if (cbmmt < sizeof(win32::mmtime)) {
        TODO_STOP("cbmmt=%u\n", cbmmt);
    }
    auto* time = guest_ptr<win32::mmtime>(vm::process_get_base(vm::process_get_current()), pmmt).get();
    if (time == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    time->type = win32::TIME_MS;
    time->value = vm::vm_get_ticks();
    return win32::MMSYSERR_NOERROR;
}

uint32_t _timeGetDevCaps(uint32_t ptc, uint32_t cbtc)
{
    if (cbtc < sizeof(win32::timecaps)) {
        TODO_STOP("cbtc=%u\n", cbtc);
    }
    auto* caps = guest_ptr<win32::timecaps>(vm::process_get_base(vm::process_get_current()), ptc).get();
    if (caps == nullptr) {
        return win32::MMSYSERR_INVALPARAM;
    }
    caps->period_min = 1;
    caps->period_max = 1;
    return win32::TIMERR_NOERROR;
}

uint32_t _timeBeginPeriod(uint32_t uPeriod)
{
    LOG_W("%s: [STUB] return TIMERR_NOERROR (uPeriod=%u)\n", "_timeBeginPeriod", uPeriod);
    return win32::TIMERR_NOERROR;
}

uint32_t _timeEndPeriod(uint32_t uPeriod)
{
    LOG_W("%s: [STUB] return TIMERR_NOERROR (uPeriod=%u)\n", "_timeEndPeriod", uPeriod);
    return win32::TIMERR_NOERROR;
}

uint32_t _timeSetEvent(uint32_t uDelay, uint32_t uResolution, uint32_t lpTimeProc, uint32_t dwUser, uint32_t fuEvent)
{
    vm::process_context* process = vm::process_get_current();
    if (process == nullptr) {
        return 0;
    }
    constexpr uint32_t known = win32::TIME_PERIODIC | win32::TIME_CALLBACK_EVENT_SET |
                               win32::TIME_CALLBACK_EVENT_PULSE | win32::TIME_KILL_SYNCHRONOUS;
    if ((fuEvent & ~known) != 0 || uDelay == 0 || uDelay > MAX_DELAY_MS || lpTimeProc == 0 ||
        (fuEvent & (win32::TIME_CALLBACK_EVENT_SET | win32::TIME_CALLBACK_EVENT_PULSE)) ==
            (win32::TIME_CALLBACK_EVENT_SET | win32::TIME_CALLBACK_EVENT_PULSE)) {
        LOG_E("invalid timer (uDelay=%u, lpTimeProc=0x%08x, fuEvent=0x%08x)\n", uDelay, lpTimeProc, fuEvent);
        return 0;
    }
    auto* record = static_cast<win32::mm_timer_event*>(vm::process_alloc(process, sizeof(win32::mm_timer_event)));
    if (record == nullptr) {
        LOG_E("failed to allocate timer\n");
        return 0;
    }
    const uint32_t id = vm::host_to_guest(vm::process_get_base(process), record);
    auto* state = new (std::nothrow) timer_state{};
    if (state == nullptr) {
        LOG_E("failed to allocate timer\n");
        vm::process_free(process, record, 1, FREED_FILL);
        return 0;
    }
    *state = {process, id, 0, uDelay, lpTimeProc, dwUser, fuEvent, 0, false, false, false, 0};
    {
        std::lock_guard lock(g_lock);
        tick_thread* owner = tick_thread_of(process);
        if (owner == nullptr) {
            delete state;
            vm::process_free(process, record, 1, FREED_FILL);
            return 0;
        }
        *record = {owner->handle, lpTimeProc, dwUser, fuEvent};
        state->key = g_next_key++;
        g_timers[state->key] = state;
        g_ids[{process, id}] = state->key;
        // Armed under the lock: the first tick finds the SDL id stored.
        state->sdl_timer = SDL_AddTimer(uDelay, sdl_tick, reinterpret_cast<void*>(static_cast<uintptr_t>(state->key)));
        if (state->sdl_timer == 0) {
            LOG_E("failed to start timer\n");
            forget_locked(state);
        }
    }
    if (state->sdl_timer == 0) {
        free_timer(state);
        return 0;
    }
    return id;
}

uint32_t _timeKillEvent(uint32_t uTimerID)
{
    vm::process_context* process = vm::process_get_current();
    timer_state* state = nullptr;
    bool free_now = false;
    SDL_TimerID sdl_timer = 0;
    {
        std::unique_lock lock(g_lock);
        state = uTimerID != 0 ? find_locked(process, uTimerID) : nullptr;
        if (state == nullptr || state->killed) {
            LOG_E("invalid timer id 0x%08x\n", uTimerID);
            return win32::MMSYSERR_INVALPARAM;
        }
        state->killed = true;
        forget_locked(state);
        sdl_timer = state->sdl_timer;
        if (!state->in_tick) {
            free_now = true;
        } else if ((state->flags & win32::TIME_KILL_SYNCHRONOUS) != 0 && state->tick_thread != SDL_ThreadID()) {
            // Synchronous: back only once the running callback has returned.
            state->killer_waits = true;
            g_tick_ended.wait(lock, [state] { return !state->in_tick; });
            free_now = true;
        }
        // Otherwise the tick in progress (on another thread, or the caller's own callback)
        // frees once it is over.
    }
    SDL_RemoveTimer(sdl_timer);
    if (free_now) {
        free_timer(state);
    }
    return win32::TIMERR_NOERROR;
}

void time_process_detach(vm::process_context* process)
{
    std::vector<timer_state*> ended;
    tick_thread owner{};
    bool had_thread = false;
    {
        std::unique_lock lock(g_lock);
        for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
            timer_state* state = it->second;
            if (state->process == process && !state->killed) {
                state->killed = true;
                // The tick this runs in (an end of the process from a timer's own
                // callback) frees its own timer once it is over.
                state->killer_waits = !(state->in_tick && state->tick_thread == SDL_ThreadID());
                ended.push_back(state);
            }
        }
        for (timer_state* state : ended) {
            forget_locked(state);
        }
        for (timer_state* state : ended) {
            if (state->killer_waits) {
                g_tick_ended.wait(lock, [state] { return !state->in_tick; });
            }
        }
        auto thread = g_tick_threads.find(process);
        if (thread != g_tick_threads.end()) {
            // Also a tick of a timer already killed may still run on the thread.
            if (!thread->second.ticking || thread->second.ticking_on != SDL_ThreadID()) {
                g_tick_ended.wait(lock, [&thread] { return !thread->second.ticking; });
                owner = thread->second;
                had_thread = true;
                g_tick_threads.erase(thread);
            }
            // Else the process ends from a tick's own callback: the tick still uses its
            // thread record, which stays.
        }
    }
    for (timer_state* state : ended) {
        SDL_RemoveTimer(state->sdl_timer);
        if (state->killer_waits) {
            free_timer(state);
        }
    }
    if (had_thread && owner.handle != 0) {
        vm::win32_release_object(owner.handle);
    }
}

} // namespace ruk::dll::winmm
