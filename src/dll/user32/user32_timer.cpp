// user32 timers: SetTimer, KillTimer and the countdown that message retrieval runs.
//
// A slot's `remaining` is lowered by the time since its `last tick` at every countdown and stops at 0; a slot at 0
// has expired and stays so until retrieval takes its WM_TIMER with PM_REMOVE, which starts its period again from
// that moment. One timer is reported per retrieval, the lowest slot first.
#include "dll/user32/user32_timer.h"

#include "devices/input/input.h"
#include "dll/guest_args.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include <climits>

namespace ruk::dll::user32 {

namespace {

bool slot_used(const timer_slot& slot)
{
    return slot.elapse != 0;
}

// Brings every used slot to `now`. The tick may wrap: the distance is taken as a signed 32-bit difference.
void count_down(user32_thread_context* record, uint32_t now)
{
    for (timer_slot& slot : record->timers) {
        if (!slot_used(slot)) {
            continue;
        }
        const int64_t difference = static_cast<int32_t>(now - slot.last_tick);
        const uint64_t elapsed = static_cast<uint64_t>(difference < 0 ? -difference : difference);
        slot.remaining = elapsed >= slot.remaining ? 0 : slot.remaining - static_cast<uint32_t>(elapsed);
        slot.last_tick = now;
    }
}

} // namespace

int32_t timer_find(const user32_thread_context* record, uint32_t hwnd, uint32_t id)
{
    if (record->timer_count == 0 || (hwnd == 0 && id == 0)) {
        return -1;
    }
    for (uint32_t i = 0; i < TIMER_SLOTS; ++i) {
        const timer_slot& slot = record->timers[i];
        if (slot_used(slot) && slot.id == id && (hwnd == 0 || slot.hwnd == hwnd)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

uint32_t timer_set(user32_thread_context* record, uint32_t hwnd, uint32_t id, uint32_t elapse, uint32_t procedure,
                   uint32_t now)
{
    int32_t index = timer_find(record, hwnd, id);
    bool created = false;
    if (index < 0) {
        for (uint32_t i = 0; i < TIMER_SLOTS && index < 0; ++i) {
            if (!slot_used(record->timers[i])) {
                index = static_cast<int32_t>(i);
            }
        }
        if (index < 0) {
            LOG_E("too many timers\n");
            return 0;
        }
        timer_slot& slot = record->timers[index];
        slot.hwnd = hwnd;
        slot.id = hwnd != 0 ? id : THREAD_TIMER_ID_BASE + static_cast<uint32_t>(index);
        record->timer_count += 1;
        created = true;
    }
    timer_slot& slot = record->timers[index];
    slot.elapse = elapse;
    slot.remaining = elapse;
    slot.procedure = procedure;
    slot.last_tick = now;
    if (hwnd != 0) {
        return id;
    }
    return created ? slot.id : id;
}

bool timer_kill(user32_thread_context* record, uint32_t hwnd, uint32_t id)
{
    const int32_t index = timer_find(record, hwnd, id);
    if (index < 0) {
        return false;
    }
    record->timer_count -= 1;
    record->timers[index] = timer_slot{};
    return true;
}

int32_t timer_next_due(user32_thread_context* record, uint32_t now)
{
    if (record->timer_count == 0) {
        return INT_MAX;
    }
    count_down(record, now);
    uint32_t smallest = INT_MAX;
    for (const timer_slot& slot : record->timers) {
        if (slot_used(slot) && slot.remaining < smallest) {
            smallest = slot.remaining;
        }
    }
    return static_cast<int32_t>(smallest);
}

int32_t timer_take_expired(user32_thread_context* record, uint32_t now, bool remove)
{
    if (record->timer_count == 0) {
        return -1;
    }
    count_down(record, now);
    for (uint32_t i = 0; i < TIMER_SLOTS; ++i) {
        timer_slot& slot = record->timers[i];
        if (slot_used(slot) && slot.remaining == 0) {
            if (remove) {
                slot.remaining = slot.elapse;
            }
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t next_timer_due(vm::thread_context* thread)
{
    user32_thread_context* record = user32_thread(thread);
    return record != nullptr ? timer_next_due(record, vm::vm_get_ticks()) : INT_MAX;
}

bool make_timer_message(guest_msg* msg, bool remove)
{
    user32_thread_context* record = current_thread_context();
    if (record == nullptr) {
        return false;
    }
    const uint32_t now = vm::vm_get_ticks();
    const int32_t index = timer_take_expired(record, now, remove);
    if (index < 0) {
        return false;
    }
    const timer_slot& slot = record->timers[index];
    *msg = guest_msg{slot.hwnd, WM_TIMER, slot.id, static_cast<uint32_t>(slot.procedure), now, 0, 0};
    vm::input_get_mouse_position(&msg->pt_x, &msg->pt_y);
    return true;
}

uint32_t _SetTimer(uint32_t hWnd, uint32_t nIDEvent, uint32_t uElapse, uint32_t lpTimerFunc)
{
    vm::thread_context* self = vm::thread_get_current();
    if (hWnd != 0) {
        // Countdowns are run by the owner thread's retrieval only: another thread's window gets no timer from here.
        vm::thread_context* owner = get_window_thread(hWnd);
        if (owner == nullptr) {
            set_last_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (owner != self) {
            set_last_error(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    if (uElapse < TIMER_MIN_ELAPSE) {
        TODO_NOTE("uElapse=%u -> %u\n", uElapse, TIMER_MIN_ELAPSE);
        uElapse = TIMER_MIN_ELAPSE;
    } else if (uElapse > TIMER_MAX_ELAPSE) {
        TODO_NOTE("uElapse=%u -> %u\n", uElapse, TIMER_MAX_ELAPSE);
        uElapse = TIMER_MAX_ELAPSE;
    }
    user32_thread_context* record = user32_thread(self);
    if (record == nullptr) {
        return 0;
    }
    return timer_set(record, hWnd, nIDEvent, uElapse, lpTimerFunc, vm::vm_get_ticks());
}

uint32_t _KillTimer(uint32_t hWnd, uint32_t uIDEvent)
{
    user32_thread_context* record = current_thread_context();
    if (record != nullptr && timer_kill(record, hWnd, uIDEvent)) {
        return 1;
    }
    // The timers of a destroyed window live on (and can be killed); a handle that never named one is reported.
    if (hWnd != 0 && !is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    }
    return 0;
}

} // namespace ruk::dll::user32
