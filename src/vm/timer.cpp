/*
 * Wraps SDL timers in context blocks allocated from a process's heap. Creating one fills the block
 * without starting anything; starting it arms SDL, which then hands the block to a trampoline that
 * calls the stored callback with its user data. Destroying it disarms SDL before the block is
 * freed.
 */
#include "vm/timer.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"

#include <cstring>

namespace ruk::vm {

namespace {

void stop_sdl_timer(timer_context* timer)
{
    if (timer->sdl_timer_id == 0) {
        return;
    }
    if (SDL_RemoveTimer(timer->sdl_timer_id) == SDL_FALSE) {
        // The timer ended itself by returning 0.
        LOG_D("timer %d is already stopped.\n", static_cast<int>(timer->timer_id));
    }
    timer->sdl_timer_id = 0;
}

} // namespace

timer_context* timer_create(process_context* process, uint64_t timer_id, timer_callback callback, void* user_data)
{
    auto* timer = static_cast<timer_context*>(process_alloc(process, sizeof(timer_context)));
    if (timer == nullptr) {
        LOG_E("failed to allocate timer context\n");
        return nullptr;
    }
    libc::memset(timer, 0, sizeof *timer);
    timer->process = process;
    timer->timer_id = timer_id;
    timer->callback = callback;
    timer->user_data = user_data;
    return timer;
}

int timer_start(timer_context* timer, uint32_t interval)
{
    // Starting again replaces the earlier SDL timer, since the context can record only one id.
    stop_sdl_timer(timer);
    timer->sdl_timer_id = SDL_AddTimer(interval, timer_sdl_callback, timer);
    if (timer->sdl_timer_id == 0) {
        LOG_E("failed to add timer (%s)\n", SDL_GetError());
        return -1;
    }
    return 0;
}

int timer_destroy(timer_context* timer)
{
    stop_sdl_timer(timer);
    return process_free(timer->process, timer);
}

uint32_t timer_sdl_callback(uint32_t interval, void* timer)
{
    auto* context = static_cast<timer_context*>(timer);
    // The result goes straight back to SDL as the next interval; 0 ends the timer but leaves
    // sdl_timer_id set until the next stop.
    return context->callback(interval, context->user_data);
}

} // namespace ruk::vm
