// The display lock that guards the display surface's pixels, the dirty reports that count
// drawing since the last present (and can force a synchronous one), work forwarded to the
// main thread (texture creation) and the host window.
//
// Guest threads take display_lock before they touch the display surface and release it
// with display_unlock after their dirty report. The main thread never blocks on it: a
// present only try-locks it (display_try_lock) and, when it got it, resets the dirty count
// and unlocks at the end of the present.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Window;

namespace ruk::vm {

// Takes the lock; a thread that already owns it only nests deeper.
void display_lock();
// Undoes one display_lock of the owner; the lock is free again when every nested lock was
// undone. A thread that does not own the lock changes nothing.
void display_unlock();
// Main thread, during a present: takes the lock only when it is free (or already its own).
bool display_try_lock();
// True when the calling thread holds the lock.
bool display_is_lock_owner();

// Reports drawing into the display surface. A report with width or height not positive is
// ignored; otherwise the dirty count rises, and when it reaches the configured blit_limit
// (0: never) the caller has a present run on the main thread and waits for it, giving the
// display lock up meanwhile and taking it back afterwards.
void display_add_dirty_rect(int32_t x, int32_t y, int32_t width, int32_t height);
int32_t display_get_dirty_count();
// Called by the present while it owns the lock.
void display_reset_dirty_count();

// The display's 60 Hz frame clock (the refresh rate the display modes report): waits
// until its next tick, at most 1/60 s; returns the tick count since the clock started.
uint64_t display_wait_vertical_blank();

// The function a forced present runs on the main thread (arguments ignored, result
// ignored). By default it runs display_present; the display installs its own callback here.
using display_present_function = intptr_t (*)(intptr_t, intptr_t);
void display_set_present_function(display_present_function function);

// Runs function(renderer, argument) on the main thread: at once when called there,
// otherwise queued while the caller waits. Returns the function's result.
intptr_t display_call_on_main_thread(intptr_t (*function)(SDL_Renderer*, intptr_t), intptr_t argument);

// The host window and renderer the display uses, recorded when the display opens. Asked for
// before that, they open the display (display_open); null when it cannot open.
void display_set_host(SDL_Window* window, SDL_Renderer* renderer);
SDL_Window* display_get_window();
SDL_Renderer* display_get_renderer();

} // namespace ruk::vm
