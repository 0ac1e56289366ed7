// Signalling and waiting on Win32 objects, Sleep, and the guest's critical sections.
//
// The wait only reports how many of the given objects are signalled; what a signalled
// object means (an auto-reset event, a mutex to take, a semaphore count) is kernel32's
// business, which calls the wait in a loop.
#pragma once

#include "vm/win32/object.h"

#include <cstdint>

namespace ruk::vm {

constexpr uint32_t WIN32_INFINITE = 0xFFFFFFFF;
// Time-outs shorter than this become one pass of this length.
constexpr uint32_t WIN32_MIN_WAIT_MS = 20;

// Signalling.
int win32_signal_object(win32_handle handle);
void win32_reset_object(win32_handle handle);
uint8_t win32_is_signaled(win32_handle handle);
// The signal callback of the waitable types.
int win32_signal_waitable(win32_object* object, uint8_t state);

// Waits until one of the objects is signalled or the time-out (ms, WIN32_INFINITE for
// none) has passed, without holding the Win32 lock meanwhile. Returns the number of the
// given handles whose object is signalled (a handle given twice counts twice), 0 when the
// time ran out, -1 for a handle that names no object or when the thread is being stopped.
int32_t win32_wait_for_objects(thread_context* thread, const win32_handle* handles, uint32_t count,
                               uint32_t timeout);
// Sleep of the calling guest thread: 0 ms yields; a wake ends the sleep early.
void win32_sleep(uint32_t milliseconds);

// The guest CRITICAL_SECTION (24 bytes of guest memory) as far as it is used here.
struct guest_critical_section {
    uint32_t debug_info;
    int32_t lock_count;      // -1 free, otherwise the owner's entries minus 1
    int32_t recursion_count; // written by the owner only
    uint32_t owning_thread;  // VM thread id of the owner, 0 = none
    uint32_t lock_semaphore;
    uint32_t spin_count;
};
static_assert(sizeof(guest_critical_section) == 24);

// EnterCriticalSection / LeaveCriticalSection of the calling guest thread; the argument is
// the section's guest address in the current process.
void enter_critical_section(uint32_t guest_address);
void leave_critical_section(uint32_t guest_address);
// The same on a section already converted to a host pointer, for the given VM thread id.
void critical_section_enter(guest_critical_section* section, uint32_t thread_id);
void critical_section_leave(guest_critical_section* section, uint32_t thread_id);

} // namespace ruk::vm
