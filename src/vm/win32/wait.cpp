// Signalling, waits, Sleep and guest critical sections.
//
// A signal stores the signalled byte and then wakes the owner process's threads, which
// raises each one's wake counter. A waiter reads its wake counter before it looks at the
// objects and sleeps only until the counter moves past that value, so a signal that falls
// between its check and its sleep is never lost. The time-out is an absolute deadline:
// wakes for other objects end single sleeps but never stretch the wait.
#include "vm/win32/wait.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include <SDL.h>

#include <atomic>

namespace ruk::vm {

namespace {

uint8_t load_signaled(win32_object* object)
{
    return std::atomic_ref<uint8_t>(object->signaled).load();
}

// The critical section's fields lie in guest memory, shared by all threads of the process
// and possibly misaligned; the builtins give locked instructions in every case.
int32_t cs_get(int32_t* field)
{
    return __atomic_load_n(field, __ATOMIC_SEQ_CST);
}

// Returns the value before the addition.
int32_t cs_add(int32_t* field, int32_t delta)
{
    return __atomic_fetch_add(field, delta, __ATOMIC_SEQ_CST);
}

bool cs_cas(int32_t* field, int32_t expected, int32_t desired)
{
    return __atomic_compare_exchange_n(field, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

uint32_t owner_of(guest_critical_section* section)
{
    return __atomic_load_n(&section->owning_thread, __ATOMIC_RELAXED);
}

void set_owner(guest_critical_section* section, uint32_t thread_id)
{
    __atomic_store_n(&section->owning_thread, thread_id, __ATOMIC_RELAXED);
}

// Converts the guest address of a critical section of the current process, checking the
// whole record against the guest address space. A bad address is fatal: the guest would
// have faulted on it.
guest_critical_section* section_of(uint32_t guest_address, const char* operation, uint32_t* thread_id)
{
    thread_binding& binding = thread_get_binding();
    if (binding.thread == nullptr || binding.process == nullptr) {
        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to %s critical section (no guest thread)", operation);
    }
    // Guest addresses lie below 0x80000000; the whole record must be guest memory.
    uint8_t* base = process_get_base(binding.process);
    void* pointer = base + guest_address;
    if (guest_address == 0 || guest_address >= 0x80000000u || base == nullptr ||
        !memory_is_valid_range(pointer, sizeof(guest_critical_section))) {
        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to %s critical section (invalid pointer 0x%08x)", operation,
                       guest_address);
    }
    *thread_id = thread_get_id(binding.thread);
    return static_cast<guest_critical_section*>(pointer);
}

} // namespace

int win32_signal_object(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return -1;
    }
    return object->signal(object, 1);
}

void win32_reset_object(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return;
    }
    object->signal(object, 0);
}

uint8_t win32_is_signaled(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return 0;
    }
    return load_signaled(object);
}

int win32_signal_waitable(win32_object* object, uint8_t state)
{
    // The byte is stored before the wake, so a waiter whose wake counter moves sees it.
    std::atomic_ref<uint8_t>(object->signaled).store(state);
    if (state != 0 && object->owner != nullptr) {
        return process_wake_all(object->owner);
    }
    return 0;
}

int32_t win32_wait_for_objects(thread_context* thread, const win32_handle* handles, uint32_t count,
                               uint32_t timeout)
{
    if (handles == nullptr && count != 0) {
        LOG_E("invalid handle array\n");
        return -1;
    }
    uint32_t pass = timeout;
    if (timeout != 0 && timeout < WIN32_MIN_WAIT_MS) {
        pass = WIN32_MIN_WAIT_MS;
    }
    if (pass != 0 && thread == nullptr) {
        LOG_E("no thread to wait on\n");
        return -1;
    }
    int32_t depth = win32_unlock_all();
    uint64_t deadline = 0;
    if (pass == WIN32_INFINITE) {
        deadline = THREAD_NO_DEADLINE;
    } else if (pass != 0) {
        deadline = thread_deadline_after(pass);
    }

    int32_t result = 0;
    bool last_check = false;
    for (;;) {
        // Read before the check: a signal after the check moves the counter.
        uint32_t seen = pass != 0 ? thread_get_wake_count(thread) : 0;
        int32_t signaled = 0;
        bool invalid = false;
        for (uint32_t i = 0; i < count; ++i) {
            // The reference keeps the object alive while it is read: another thread may
            // close the handle at any moment.
            win32_object* object = win32_reference(handles[i]);
            if (object == nullptr) {
                invalid = true;
                break;
            }
            signaled += load_signaled(object) != 0 ? 1 : 0;
            win32_unreference(object, handles[i]);
        }
        if (invalid) {
            result = -1;
            break;
        }
        if (signaled > 0 || pass == 0 || last_check) {
            result = signaled;
            break;
        }
        int woken = thread_wait_until(thread, seen, deadline);
        if (woken == 0) {
            // Time is up; one more look catches a signal that woke nobody here (an object
            // owned by another process).
            last_check = true;
            continue;
        }
        if (woken < 0) {
            // The thread is being stopped: nothing was signalled, so this is no success.
            LOG_E("cpu is stopped\n");
            result = -1;
            break;
        }
    }
    win32_relock(depth);
    return result;
}

void win32_sleep(uint32_t milliseconds)
{
    if (milliseconds == 0) {
        libc::sched_yield();
        return;
    }
    thread_context* thread = thread_get_current();
    if (thread == nullptr) {
        SDL_Delay(milliseconds);
        return;
    }
    thread_sleep(thread, milliseconds);
}

void critical_section_enter(guest_critical_section* section, uint32_t thread_id)
{
    // Spin on the compare-and-swap while the section is free, up to the spin count.
    for (uint32_t spins = section->spin_count; spins > 0; --spins) {
        int32_t value = cs_get(&section->lock_count);
        if (value >= 0) {
            break;
        }
        if (value < -1) {
            vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to enter critical section (invalid lock count)");
        }
        if (cs_cas(&section->lock_count, -1, 0)) {
            set_owner(section, thread_id);
            section->recursion_count = 1;
            return;
        }
    }
    // Counting path: take it when free, re-enter when it is ours, else wait for -1.
    if (cs_add(&section->lock_count, 1) == -1) {
        set_owner(section, thread_id);
        section->recursion_count = 1;
        return;
    }
    if (owner_of(section) == thread_id) {
        ++section->recursion_count;
        return;
    }
    cs_add(&section->lock_count, -1);
    thread_context* self = thread_get_current();
    while (!cs_cas(&section->lock_count, -1, 0)) {
        // A thread being stopped leaves without the section (its owner may have been
        // terminated holding it): the run loop ends it before it runs guest code again.
        if (self != nullptr && !thread_is_running(self)) {
            return;
        }
        libc::sched_yield();
    }
    set_owner(section, thread_id);
    section->recursion_count = 1;
}

void critical_section_leave(guest_critical_section* section, uint32_t thread_id)
{
    if (owner_of(section) != thread_id) {
        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to leave critical section (invalid owner)");
    }
    int32_t recursion = --section->recursion_count;
    if (recursion > 0) {
        if (cs_add(&section->lock_count, -1) <= 0) {
            vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to leave critical section (invalid lock count)");
        }
        return;
    }
    if (recursion == 0) {
        set_owner(section, 0);
        if (cs_add(&section->lock_count, -1) < 0) {
            vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to leave critical section (lock count is not zero)");
        }
        return;
    }
    LOG_E("%s: RecursionCount=%d\n", "leave_critical_section", recursion);
    vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to leave critical section (invalid recursion count)");
}

void enter_critical_section(uint32_t guest_address)
{
    uint32_t thread_id = 0;
    guest_critical_section* section = section_of(guest_address, "enter", &thread_id);
    critical_section_enter(section, thread_id);
}

void leave_critical_section(uint32_t guest_address)
{
    uint32_t thread_id = 0;
    guest_critical_section* section = section_of(guest_address, "leave", &thread_id);
    critical_section_leave(section, thread_id);
}

} // namespace ruk::vm
