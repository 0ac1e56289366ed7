// The display lock, dirty reports and main-thread calls.
//
// The lock is a plain mutex plus an owner; the owner may take it again without blocking.
// Nested takes are counted, so that an operation that locks inside another one (a blit
// whose helper locks the same surface) does not drop the lock for its caller on the inner
// unlock while the main thread may upload the texture.
#include "devices/display/display_lock.h"

#include "vm/config.h"
#include "vm/display.h"
#include "vm/vm.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

namespace ruk::vm {

namespace {

intptr_t run_present(intptr_t, intptr_t)
{
    display_present();
    return 0;
}

struct display_lock_state {
    std::mutex mutex;
    std::atomic<SDL_threadID> owner{0}; // host thread that holds the lock, 0 when none
    uint32_t depth = 0;                 // nested takes of the owner
    std::atomic<int32_t> dirty_count{0};
    std::atomic<display_present_function> present{run_present};
    std::atomic<SDL_Window*> window{nullptr};
    std::atomic<SDL_Renderer*> renderer{nullptr};
};

display_lock_state state;

bool is_owner() { return state.owner.load() == SDL_ThreadID(); }

// Gives the lock up whatever its depth; returns the depth to restore.
uint32_t release_fully()
{
    uint32_t depth = state.depth;
    state.depth = 0;
    state.owner.store(0);
    state.mutex.unlock();
    return depth;
}

void take(uint32_t depth)
{
    state.mutex.lock();
    state.owner.store(SDL_ThreadID());
    state.depth = depth;
}

struct main_thread_call {
    intptr_t (*function)(SDL_Renderer*, intptr_t);
    intptr_t argument;
};

intptr_t run_main_thread_call(intptr_t call, intptr_t)
{
    auto* request = reinterpret_cast<main_thread_call*>(call);
    return request->function(display_get_renderer(), request->argument);
}

} // namespace

void display_lock()
{
    if (is_owner()) {
        ++state.depth;
        return;
    }
    take(1);
}

void display_unlock()
{
    if (!is_owner()) {
        return;
    }
    if (--state.depth == 0) {
        state.owner.store(0);
        state.mutex.unlock();
    }
}

bool display_try_lock()
{
    if (is_owner()) {
        ++state.depth;
        return true;
    }
    if (!state.mutex.try_lock()) {
        return false;
    }
    state.owner.store(SDL_ThreadID());
    state.depth = 1;
    return true;
}

bool display_is_lock_owner() { return is_owner(); }

uint64_t display_wait_vertical_blank()
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    constexpr auto tick = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / 60));
    const uint64_t next = static_cast<uint64_t>((clock::now() - start) / tick) + 1;
    std::this_thread::sleep_until(start + tick * static_cast<int64_t>(next));
    return next;
}

void display_add_dirty_rect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    (void)x;
    (void)y;
    if (width <= 0 || height <= 0) {
        return;
    }
    int32_t count = state.dirty_count.fetch_add(1) + 1;
    uint32_t limit = config_get_blit_limit();
    if (limit == 0 || static_cast<uint32_t>(count) != limit) {
        return;
    }
    // Forced present: the main thread must be able to take the lock during it.
    bool held = is_owner();
    uint32_t depth = held ? release_fully() : 0;
    vm_call_on_main_thread(state.present.load(), 0, 0);
    if (held) {
        take(depth);
    }
}

int32_t display_get_dirty_count() { return state.dirty_count.load(); }

void display_reset_dirty_count() { state.dirty_count.store(0); }

void display_set_present_function(display_present_function function)
{
    state.present.store(function != nullptr ? function : run_present);
}

intptr_t display_call_on_main_thread(intptr_t (*function)(SDL_Renderer*, intptr_t), intptr_t argument)
{
    main_thread_call call{function, argument};
    return vm_call_on_main_thread(run_main_thread_call, reinterpret_cast<intptr_t>(&call), 0);
}

void display_set_host(SDL_Window* window, SDL_Renderer* renderer)
{
    state.window.store(window);
    state.renderer.store(renderer);
}

SDL_Window* display_get_window()
{
    if (state.window.load() == nullptr) {
        display_open();
    }
    return state.window.load();
}

SDL_Renderer* display_get_renderer()
{
    if (state.renderer.load() == nullptr) {
        display_open();
    }
    return state.renderer.load();
}

} // namespace ruk::vm
