// VM timers: periodic or one-shot callbacks on SDL's timer thread (winmm's timeSetEvent
// rests on them).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace ruk::vm {

struct process_context;

// Returns the next interval in milliseconds, 0 to stop.
using timer_callback = uint32_t (*)(uint32_t interval, void* user_data);

// A VM timer, kept in the owning process's default heap.
struct timer_context {
    process_context* process;
    uint64_t timer_id;  // the creator's id, for log lines only
    SDL_TimerID sdl_timer_id; // 0 when no SDL timer runs
    timer_callback callback;
    void* user_data;
};

timer_context* timer_create(process_context* process, uint64_t timer_id, timer_callback callback, void* user_data);
int timer_start(timer_context* timer, uint32_t interval);
int timer_destroy(timer_context* timer);
uint32_t timer_sdl_callback(uint32_t interval, void* timer);

} // namespace ruk::vm
