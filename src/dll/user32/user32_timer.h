// user32 timers: 512 slots in every thread record, counted down whenever the thread looks for messages and turned
// into WM_TIMER there; a timer is never queued. Periods that pass while the thread does not look are not caught up: a
// late timer fires once. A timer belongs to the thread that set it (a window timer to the window's thread) and only
// that thread touches its slots, so they take no lock.
//
// The table operations take the thread record and the tick explicitly; SetTimer, KillTimer and the retrieval seams
// run them on the calling thread at GetTickCount.
#pragma once

#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"

#include <cstdint>

namespace ruk::dll::user32 {

// The shortest and longest periods SetTimer keeps (others are raised or cut to them).
constexpr uint32_t TIMER_MIN_ELAPSE = 10;
constexpr uint32_t TIMER_MAX_ELAPSE = 0x7FFFFFFF;
// A thread timer's id: this plus its slot index.
constexpr uint32_t THREAD_TIMER_ID_BASE = 0x80000000;

// The slot of a timer: for hwnd not 0 the first used slot with that hwnd and id; for hwnd 0 the first used slot with
// that id whatever its window (none for id 0). -1 when there is none.
int32_t timer_find(const user32_thread_context* record, uint32_t hwnd, uint32_t id);
// Starts a timer or restarts the one found for hwnd and id with a new period and procedure. Returns the timer's id
// (id itself for a window timer, 0x80000000 + slot for a new thread timer) or 0 when every slot is in use.
uint32_t timer_set(user32_thread_context* record, uint32_t hwnd, uint32_t id, uint32_t elapse, uint32_t procedure,
                   uint32_t now);
// Frees the timer found for hwnd and id; false when there is none.
bool timer_kill(user32_thread_context* record, uint32_t hwnd, uint32_t id);
// Counts every timer down to `now`; returns the smallest time left, INT_MAX when the thread has no timer.
int32_t timer_next_due(user32_thread_context* record, uint32_t now);
// Counts down and returns the lowest expired slot (-1 for none); with `remove` its countdown starts again.
int32_t timer_take_expired(user32_thread_context* record, uint32_t now, bool remove);

// Retrieval's timer steps on the calling thread: the milliseconds until its next timer is due (INT_MAX without
// timers), and the WM_TIMER of an expired timer {hwnd, WM_TIMER, id, procedure, now, pointer position}.
int32_t next_timer_due(vm::thread_context* thread);
bool make_timer_message(guest_msg* msg, bool remove);

uint32_t _SetTimer(uint32_t hWnd, uint32_t nIDEvent, uint32_t uElapse, uint32_t lpTimerFunc);
uint32_t _KillTimer(uint32_t hWnd, uint32_t uIDEvent);

} // namespace ruk::dll::user32
