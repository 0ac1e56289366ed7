// kernel32.dll: events, mutexes and semaphores as kernel objects, the waits on them,
// critical sections, exclusive SRW locks, one-time initialisation and the interlocked
// operations on guest words.
//
// Each object's state lives in two places: the object's signalled flag, which the waits
// test and whose setting wakes the waiters, and a small context block that says how a wait
// takes the object. The Win32 lock covers every test-and-take, so among waiters woken by
// one signal exactly one takes an auto-reset event, a mutex or a semaphore unit.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/wait.h"

#include <atomic>

namespace ruk::dll::kernel32 {

namespace {

// Sizes the fixed stack arrays of the waits, so both wait_for_objects and _WaitForMultipleObjects
// check their count against it before they fill one.
constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
constexpr uint32_t SYNCHRONIZE = 0x100000;
constexpr uint32_t DEFAULT_SPIN_COUNT = 4000;
// INIT_ONCE bits: 1 = done; 2 = a thread is initialising (our own, unused by Windows apps).
constexpr uint32_t INIT_ONCE_DONE = 1;
// The word goes from 0 to 2 when a thread claims the initialisation and from 2 to 1 when it
// completes.
constexpr uint32_t INIT_ONCE_BUSY = 2;

// The contexts lie in the "win32" heap (guest memory): plain data only.
struct event_context {
    // Fixed at creation and read by take: nonzero leaves the event signalled for every waiter,
    // zero lets one wait use the signal up.
    uint8_t manual_reset;
    uint8_t signalled;
};
// A mutex belongs to the thread that took it; that thread may take it again, and it is
// released when the owner has released it as often as it took it.
struct mutex_context {
    // Kept apart from `owner` because a caller without a VM thread has id 0: `owner` alone could
    // not tell its mutex from a free one.
    uint8_t owned;
    // Spells out the gap that puts `owner` on a 4-byte boundary.
    uint8_t pad[3];
    uint32_t owner;     // VM thread id, 0 for none
    uint32_t recursion; // times the owner holds it
};
struct semaphore_context {
    // Units left; a wait succeeds while this is above 0 and lowers it by one.
    int32_t count;
    // Upper bound for `count`: _ReleaseSemaphore refuses a release that would go past it.
    int32_t maximum;
};

// Gives 0 when the caller has no VM thread; can_take never treats that id as the owner of a held
// mutex.
uint32_t current_thread_id()
{
    vm::thread_context* thread = vm::thread_get_current();
    return thread != nullptr ? vm::thread_get_id(thread) : 0;
}

// Destroy callback handed to kernel_object_create; it gives back the context block that
// create_sync_object allocated.
int sync_object_destroy(uint32_t handle)
{
    return vm::win32_free(vm::win32_get_object_ptr(handle));
}

// Holds a reference on the object of a handle for the scope, so that a CloseHandle by
// another thread cannot free it while it is being used.
class object_ref {
public:
    // A handle that names no object leaves `object_` null; callers find that out through has_type
    // before they use the context.
    explicit object_ref(uint32_t handle) : handle_(handle), object_(vm::win32_reference(handle)) {}
    ~object_ref()
    {
        if (object_ != nullptr) {
            vm::win32_unreference(object_, handle_);
        }
    }
    // A copy would drop the same single reference a second time in its destructor.
    object_ref(const object_ref&) = delete;
    object_ref& operator=(const object_ref&) = delete;
    vm::win32_object* get() const { return object_; }
    uint32_t type() const { return object_ != nullptr ? object_->type : 0; }
    // The cast is unchecked: T must be the context of the object's type, so call has_type first.
    template <typename T>
    T* context() const
    {
        return object_ != nullptr ? static_cast<T*>(object_->data) : nullptr;
    }

private:
    uint32_t handle_;
    vm::win32_object* object_;
};

// The object's type, logging "invalid object type" when it is not `wanted`.
bool has_type(const object_ref& object, uint32_t handle, uint32_t wanted)
{
    // Neither failure here sets last error. That is left to the callers, because
    // kernel32_set_event reports only through its return value.
    if (object.get() == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return false;
    }
    if (object.type() != wanted) {
        LOG_E("invalid object type: %d\n", static_cast<int>(object.type()));
        return false;
    }
    return true;
}

bool flag_of(vm::win32_object* object)
{
    // Read atomically because other threads change the flag, and the setters here call
    // kernel_object_set_signal after they have dropped the Win32 lock.
    return std::atomic_ref<uint8_t>(object->signaled).load() != 0;
}

// What differs between the three object types in create_sync_object. `size` must be that of the
// context struct the matching `fill` casts to, since the block is allocated and cleared by it.
struct kind_text {
    const char* context_line;
    const char* object_line;
    uint32_t size;
};

const kind_text event_kind{"failed to allocate kernel32 event context\n", "failed to create kernel32 event object\n",
                           sizeof(event_context)};
const kind_text mutex_kind{"failed to allocate kernel32 mutex context\n", "failed to create kernel32 mutex object\n",
                           sizeof(mutex_context)};
const kind_text semaphore_kind{"failed to allocate kernel32 semaphore context\n",
                               "failed to create kernel32 semaphore object\n", sizeof(semaphore_context)};

// Creates a named or unnamed object, or opens the existing object of that name and type:
// an existing one is handed out as a new handle with its own reference (so that closing
// it leaves the other holders' object alone) and last error ERROR_ALREADY_EXISTS; its
// state is left as it is. `fill` initialises a new context.
template <typename Fill>
uint32_t create_sync_object(uint32_t type, const char* name, const kind_text& kind, bool signalled, Fill fill)
{
    // One hold of the lock covers the lookup, the creation and the copying of the name. Otherwise
    // two threads creating the same name could both find nothing and end up with two separate
    // objects.
    vm::win32_lock();
    if (name != nullptr) {
        const uint32_t existing = kernel_object_find_by_name(type, name);
        if (existing != 0) {
            const uint32_t handle = vm::win32_duplicate_handle(existing);
            vm::win32_unlock();
            if (handle == 0) {
                LOG_E("%s", kind.object_line);
                set_last_error(ERROR_NOT_ENOUGH_MEMORY);
                return 0;
            }
            set_last_error(ERROR_ALREADY_EXISTS);
            return handle;
        }
    }
    // Out of guest memory or handles: the caller gets NULL and ERROR_NOT_ENOUGH_MEMORY.
    void* context = vm::win32_alloc(kind.size);
    if (context == nullptr) {
        LOG_E("%s", kind.context_line);
        vm::win32_unlock();
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // `fill` sets only what differs from zero: a mutex without an initial owner relies on this for
    // owned, owner and recursion all being 0.
    libc::memset(context, 0, kind.size);
    fill(context);
    // Room in the object for the name and its terminating NUL: "abc" needs 4 bytes, an unnamed
    // object 0.
    const uint32_t payload = name != nullptr ? static_cast<uint32_t>(libc::strlen(name)) + 1 : 0;
    const uint32_t handle =
        kernel_object_create(type, payload, context, sync_object_destroy, vm::process_get_current());
    if (handle == 0) {
        // No object exists yet whose destroy callback would free the context, so it is freed by
        // hand.
        vm::win32_free(context);
        LOG_E("%s", kind.object_line);
        vm::win32_unlock();
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (name != nullptr) {
        // The object keeps its own copy, because the caller's string may not outlive the call:
        // _CreateMutexW frees its converted name straight afterwards.
        libc::memcpy(vm::win32_get_object_data(handle), name, payload);
    }
    vm::win32_unlock();
    // For a mutex, signalled means free; for a semaphore, that it starts with units left. Without
    // the signal, waiters would sleep on an object they could take, so a failure aborts.
    if (signalled && kernel_object_set_signal(handle) != 0) {
        LOG_E("failed to set signal\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Clearing last error lets the caller tell a new object from an opened one, which leaves
    // ERROR_ALREADY_EXISTS.
    set_last_error(0);
    return handle;
}

// An optional object name: NULL stays NULL; an unreadable name is `*bad`.
const char* object_name(guest_ptr<const char> lpName, bool* bad)
{
    *bad = false;
    // Null is returned both for no name and for an unreadable one. Callers must test `bad` first,
    // or a bad pointer would quietly create an unnamed object.
    if (lpName.is_null()) {
        return nullptr;
    }
    const char* name = guest_string(lpName);
    *bad = name == nullptr;
    return name;
}

// Shared by the A and W entry points. If the name already exists the lambda does not run, so the
// caller does not become owner even with bInitialOwner set; it has to wait on the handle.
uint32_t create_mutex(const char* name, uint32_t bInitialOwner)
{
    const uint32_t owner = current_thread_id();
    return create_sync_object(vm::WIN32_OBJECT_MUTEX, name, mutex_kind, bInitialOwner == 0, [&](void* raw) {
        auto* mutex = static_cast<mutex_context*>(raw);
        if (bInitialOwner != 0) {
            mutex->owned = 1;
            mutex->owner = owner;
            // Counts as one take, so a single _ReleaseMutex by the creator frees the mutex.
            mutex->recursion = 1;
        }
    });
}

// Returns 0 on success and -1 on failure. `report` decides whether a failure also sets last error:
// true for the guest's _SetEvent, false for kernel32_set_event.
int set_event(uint32_t handle, bool report)
{
    object_ref object(handle);
    if (!has_type(object, handle, vm::WIN32_OBJECT_EVENT)) {
        if (report) {
            set_last_error(ERROR_INVALID_HANDLE);
        }
        return -1;
    }
    vm::win32_lock();
    object.context<event_context>()->signalled = 1;
    vm::win32_unlock();
    if (kernel_object_set_signal(handle) != 0) {
        LOG_E("failed to set signal\n");
        if (report) {
            set_last_error(ERROR_INVALID_HANDLE);
        }
        return -1;
    }
    return 0;
}

// ---- Waits ----

// Whether the calling thread (id `self`) could take the object now; under the Win32 lock.
bool can_take(vm::win32_object* object, uint32_t self)
{
    // Mutexes and semaphores are judged by their context, since ownership and unit counts do not
    // fit in one flag; events, processes and threads go by the object's flag.
    switch (object->type) {
    case vm::WIN32_OBJECT_MUTEX: {
        auto* mutex = static_cast<mutex_context*>(object->data);
        // The owner passes again without blocking: with owner 5, thread 5 may take the mutex and
        // thread 6 may not. The test for 0 keeps callers without a VM thread, who share that id,
        // from passing as each other.
        return mutex->owned == 0 || (self != 0 && mutex->owner == self);
    }
    case vm::WIN32_OBJECT_SEMAPHORE:
        return static_cast<semaphore_context*>(object->data)->count > 0;
    default:
        return flag_of(object);
    }
}

// Takes an object that can_take allowed; under the Win32 lock.
void take(vm::win32_object* object, uint32_t handle, uint32_t self)
{
    switch (object->type) {
    case vm::WIN32_OBJECT_EVENT: {
        auto* event = static_cast<event_context*>(object->data);
        // Clearing the flag within the same hold of the lock as the test is what limits an
        // auto-reset event to one waiter; the next one finds it unset and sleeps again.
        if (event->manual_reset == 0) {
            event->signalled = 0;
            vm::win32_reset_object(handle);
        }
        break;
    }
    case vm::WIN32_OBJECT_MUTEX: {
        auto* mutex = static_cast<mutex_context*>(object->data);
        mutex->owned = 1;
        mutex->owner = self;
        // Goes from 0 to 1 on a fresh take and from 1 to 2 when the owner takes it again. This
        // relies on _ReleaseMutex having brought it back to 0 before the mutex became free.
        ++mutex->recursion;
        vm::win32_reset_object(handle);
        break;
    }
    case vm::WIN32_OBJECT_SEMAPHORE: {
        auto* semaphore = static_cast<semaphore_context*>(object->data);
        // The flag is cleared only with the last unit: from a count of 2, the first take leaves 1
        // and the signal stays, the second leaves 0 and resets it.
        if (--semaphore->count <= 0) {
            vm::win32_reset_object(handle);
        }
        break;
    }
    default: // processes and threads stay signalled
        break;
    }
}

// Indexed by type minus WIN32_OBJECT_EVENT, so the order must follow the type constants: event,
// mutex, semaphore.
const char* const context_lines[] = {"invalid event handle 0x%08x\n", "invalid mutex handle 0x%08x\n",
                                     "invalid semaphore handle 0x%08x\n"};

} // namespace

// ---- Events ----

uint32_t _CreateEventA(guest_ptr<void> lpEventAttributes, uint32_t bManualReset, uint32_t bInitialState,
                       guest_ptr<const char> lpName)
{
    (void)lpEventAttributes;
    bool bad = false;
    const char* name = object_name(lpName, &bad);
    if (bad) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // bInitialState feeds both the object's flag and the context byte, so the two start out equal.
    return create_sync_object(vm::WIN32_OBJECT_EVENT, name, event_kind, bInitialState != 0, [&](void* raw) {
        auto* event = static_cast<event_context*>(raw);
        event->manual_reset = bManualReset != 0 ? 1 : 0;
        event->signalled = bInitialState != 0 ? 1 : 0;
    });
}

uint32_t _SetEvent(uint32_t hEvent)
{
    if (hEvent == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    return set_event(hEvent, true) == 0 ? 1 : 0;
}

// The counterpart of _SetEvent for host code. The results run the other way: 0 is success and -1
// failure, and last error is left alone.
int kernel32_set_event(uint32_t handle)
{
    if (handle == 0) {
        return -1;
    }
    return set_event(handle, false);
}

uint32_t _ResetEvent(uint32_t hEvent)
{
    if (hEvent == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    object_ref object(hEvent);
    if (!has_type(object, hEvent, vm::WIN32_OBJECT_EVENT)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Context byte and flag change within one hold of the lock, so a wait's test-and-take falls
    // wholly before or wholly after the reset.
    vm::win32_lock();
    object.context<event_context>()->signalled = 0;
    kernel_object_reset_signal(hEvent);
    vm::win32_unlock();
    return 1;
}

// ---- Mutexes ----

uint32_t _CreateMutexA(guest_ptr<void> lpMutexAttributes, uint32_t bInitialOwner, guest_ptr<const char> lpName)
{
    (void)lpMutexAttributes;
    bool bad = false;
    const char* name = object_name(lpName, &bad);
    if (bad) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return create_mutex(name, bInitialOwner);
}

uint32_t _CreateMutexW(guest_ptr<void> lpMutexAttributes, uint32_t bInitialOwner, guest_ptr<const char16_t> lpName)
{
    (void)lpMutexAttributes;
    // Handled first, so that a null from guest_wstring below can only mean an unreadable name.
    if (lpName.is_null()) {
        return create_mutex(nullptr, bInitialOwner);
    }
    const char16_t* wide = guest_wstring(lpName);
    // Names are stored and compared in the ANSI form, so a mutex created through the W call is
    // found by the A calls and the other way round.
    char* name = wide != nullptr ? vm::i18n_utf16_to_ansi_dup(wide, -1) : nullptr;
    if (name == nullptr) {
        set_last_error(wide == nullptr ? ERROR_NOACCESS : ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t handle = create_mutex(name, bInitialOwner);
    // Safe to free at once, as a new object holds its own copy of the name.
    vm::i18n_free(name);
    return handle;
}

uint32_t _OpenMutexA(uint32_t dwDesiredAccess, uint32_t bInheritHandle, guest_ptr<const char> lpName)
{
    (void)bInheritHandle;
    if ((dwDesiredAccess & SYNCHRONIZE) == 0) {
        TODO_STOP("dwDesiredAccess=0x%08x\n", dwDesiredAccess);
    }
    const char* name = guest_string(lpName);
    if (name == nullptr) {
        set_pointer_error(lpName.address());
        return 0;
    }
    // The caller gets a handle of its own: its CloseHandle must not end the creator's object.
    vm::win32_lock();
    const uint32_t found = kernel_object_find_by_name(vm::WIN32_OBJECT_MUTEX, name);
    const uint32_t handle = found != 0 ? vm::win32_duplicate_handle(found) : 0;
    vm::win32_unlock();
    if (handle == 0) {
        LOG_E("failed to find object (name=\"%s\")\n", name);
        return 0;
    }
    return handle;
}

uint32_t _ReleaseMutex(uint32_t hMutex)
{
    object_ref object(hMutex);
    if (!has_type(object, hMutex, vm::WIN32_OBJECT_MUTEX)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t self = current_thread_id();
    vm::win32_lock();
    auto* mutex = object.context<mutex_context>();
    // `owned` is tested as well because a free mutex has owner 0, which would match a caller
    // without a VM thread.
    if (mutex->owned == 0 || mutex->owner != self) {
        vm::win32_unlock();
        set_last_error(ERROR_NOT_OWNER);
        return 0;
    }
    // Only the release that matches the first take frees the mutex: taken three times, recursion
    // goes 3, 2, 1, 0, and the first two releases signal nothing.
    const bool released = --mutex->recursion == 0;
    if (released) {
        mutex->owned = 0;
        mutex->owner = 0;
    }
    vm::win32_unlock();
    // Woken waiters compete again in can_take, where one wins. If the signal failed they would
    // sleep on beside a free mutex, so that aborts.
    if (released && kernel_object_set_signal(hMutex) != 0) {
        LOG_E("failed to set signal\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

// ---- Semaphores ----

uint32_t _CreateSemaphoreA(guest_ptr<void> lpSemaphoreAttributes, int32_t lInitialCount, int32_t lMaximumCount,
                           guest_ptr<const char> lpName)
{
    (void)lpSemaphoreAttributes;
    bool bad = false;
    const char* name = object_name(lpName, &bad);
    if (bad) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return create_sync_object(vm::WIN32_OBJECT_SEMAPHORE, name, semaphore_kind, lInitialCount > 0, [&](void* raw) {
        auto* semaphore = static_cast<semaphore_context*>(raw);
        semaphore->count = lInitialCount;
        semaphore->maximum = lMaximumCount;
    });
}

uint32_t _ReleaseSemaphore(uint32_t hSemaphore, int32_t lReleaseCount, guest_ptr<int32_t> lpPreviousCount)
{
    if (hSemaphore == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    object_ref object(hSemaphore);
    if (!has_type(object, hSemaphore, vm::WIN32_OBJECT_SEMAPHORE)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A release of nothing (or less) would lower the count: refused.
    if (lReleaseCount <= 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The pointer is checked before the count changes, so a call that fails with ERROR_NOACCESS
    // has released nothing.
    int32_t* previous = nullptr;
    if (!lpPreviousCount.is_null() && (previous = lpPreviousCount.get()) == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    vm::win32_lock();
    auto* semaphore = object.context<semaphore_context>();
    const int32_t before = semaphore->count;
    // Added in 64 bits, since a count near the 32-bit limit would overflow. The release is all or
    // nothing: with count 3 and maximum 5, releasing 3 would give 6, so it fails and the count
    // stays 3.
    if (static_cast<int64_t>(before) + lReleaseCount > semaphore->maximum) {
        vm::win32_unlock();
        set_last_error(ERROR_TOO_MANY_POSTS);
        return 0;
    }
    semaphore->count = before + lReleaseCount;
    vm::win32_unlock();
    if (previous != nullptr) {
        *previous = before;
    }
    if (kernel_object_set_signal(hSemaphore) != 0) {
        LOG_E("failed to set signal\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

// ---- Waits ----

uint32_t wait_for_objects(uint32_t count, const uint32_t* handles, bool wait_all, uint32_t milliseconds)
{
    if (count > MAXIMUM_WAIT_OBJECTS) {
        LOG_E("too many wait objects (%u)\n", count);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Every object is referenced for the whole wait: a CloseHandle meanwhile must not free it.
    uint32_t resolved[MAXIMUM_WAIT_OBJECTS];
    vm::win32_object* objects[MAXIMUM_WAIT_OBJECTS];
    // Number of references taken so far, so that an early exit drops just those: if the third
    // handle is bad, `held` is 2 and two are released.
    uint32_t held = 0;
    auto release_all = [&] {
        for (uint32_t i = 0; i < held; ++i) {
            vm::win32_unreference(objects[i], resolved[i]);
        }
        held = 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        // The resolved handle is kept beside its object, because the reset, the sleep and the
        // final unreference all use it rather than the caller's value.
        resolved[i] = kernel_object_resolve(handles[i]);
        objects[i] = vm::win32_reference(resolved[i]);
        if (objects[i] == nullptr) {
            LOG_E("failed to get object (handle=0x%08x)\n", resolved[i]);
            release_all();
            return WAIT_FAILED;
        }
        ++held;
        const uint32_t type = objects[i]->type;
        // This range test and the index into context_lines below need the type constants to run
        // from process up to semaphore, with event, mutex and semaphore adjacent at the end.
        if (type < vm::WIN32_OBJECT_PROCESS || type > vm::WIN32_OBJECT_SEMAPHORE) {
            release_all();
            TODO_STOP("unsupported object type %d\n", static_cast<int>(type));
        }
        // can_take and take read the context of a mutex or semaphore, and take that of an event,
        // without a null check, so an object lacking one is turned away here.
        if (type >= vm::WIN32_OBJECT_EVENT && objects[i]->data == nullptr) {
            LOG_E(context_lines[type - vm::WIN32_OBJECT_EVENT], resolved[i]);
            release_all();
            return WAIT_FAILED;
        }
        // Waiting for all of one object twice cannot be met by taking it once.
        for (uint32_t j = 0; wait_all && j < i; ++j) {
            // Objects are compared, not handles, because two different handles may name the same
            // object after a duplication.
            if (objects[j] == objects[i]) {
                release_all();
                set_last_error(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }

    vm::thread_context* thread = vm::thread_get_current();
    const uint32_t self = current_thread_id();
    const bool forever = milliseconds == vm::WIN32_INFINITE;
    // One deadline for the whole call: wakes for other objects do not restart the time.
    const uint64_t deadline = forever ? 0 : vm::thread_deadline_after(milliseconds);
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        // Checked before each attempt, so a thread that is being stopped leaves the wait and takes
        // nothing more.
        if (thread != nullptr && !vm::thread_is_running(thread)) {
            result = WAIT_TIMEOUT;
            break;
        }
        // Test and take under the Win32 lock. Waiting for all takes nothing until every
        // object can be taken, then takes them together.
        uint32_t pending[MAXIMUM_WAIT_OBJECTS];
        uint32_t pending_count = 0;
        bool done = false;
        vm::win32_lock();
        if (wait_all) {
            for (uint32_t i = 0; i < count; ++i) {
                if (!can_take(objects[i], self)) {
                    // Only the missing objects are slept on. Including one that is already
                    // signalled would end each sleep at once and turn the loop into a busy wait.
                    pending[pending_count++] = resolved[i];
                }
            }
            if (pending_count == 0) {
                for (uint32_t i = 0; i < count; ++i) {
                    take(objects[i], resolved[i], self);
                }
                result = WAIT_OBJECT_0;
                done = true;
            }
        } else {
            // The lowest index wins and the rest stay untouched: if objects 1 and 2 of three are
            // ready, only 1 is taken and the result is WAIT_OBJECT_0 + 1.
            for (uint32_t i = 0; i < count; ++i) {
                if (can_take(objects[i], self)) {
                    take(objects[i], resolved[i], self);
                    result = WAIT_OBJECT_0 + i;
                    done = true;
                    break;
                }
                pending[pending_count++] = resolved[i];
            }
        }
        vm::win32_unlock();
        if (done) {
            break;
        }
        uint32_t left = vm::WIN32_INFINITE;
        if (!forever) {
            // The clock is read only after a failed attempt, so an object that is ready is still
            // taken with a timeout of 0 or right at the deadline.
            const uint64_t now = vm::thread_now();
            if (now >= deadline) {
                result = WAIT_TIMEOUT;
                break;
            }
            // With a timeout of 100 and a wake after 30 that brought nothing, the next sleep lasts
            // at most 70.
            left = static_cast<uint32_t>(deadline - now);
        }
        // Sleep until one of the objects still missing is signalled (or the time is up),
        // then look again.
        if (vm::win32_wait_for_objects(thread, pending, pending_count, left) < 0) {
            result = WAIT_FAILED;
            break;
        }
    }
    release_all();
    return result;
}

uint32_t _WaitForMultipleObjects(uint32_t nCount, guest_ptr<const uint32_t> lpHandles, uint32_t bWaitAll,
                                 uint32_t dwMilliseconds)
{
    // A guest's oversized count is an ordinary error here; passed on, it would reach the abort in
    // wait_for_objects.
    if (nCount > MAXIMUM_WAIT_OBJECTS) {
        LOG_E("too many wait objects (%u)\n", nCount);
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Works on a copy, so the guest may change or free its array while the wait is running.
    uint32_t handles[MAXIMUM_WAIT_OBJECTS];
    if (nCount != 0) {
        const uint32_t* source = lpHandles.get(nCount);
        if (source == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return WAIT_FAILED;
        }
        libc::memcpy(handles, source, nCount * sizeof(uint32_t));
    }
    return wait_for_objects(nCount, handles, bWaitAll != 0, dwMilliseconds);
}

uint32_t _WaitForSingleObject(uint32_t hHandle, uint32_t dwMilliseconds)
{
    if (hHandle == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return wait_for_objects(1, &hHandle, false, dwMilliseconds);
}

// ---- Critical sections ----

namespace {

// Checks that the whole structure is accessible, not just its first byte. On failure it has
// already logged and set last error, so callers simply return.
vm::guest_critical_section* section_of(guest_ptr<void> lpCriticalSection)
{
    auto* section = static_cast<vm::guest_critical_section*>(lpCriticalSection.get(sizeof(vm::guest_critical_section)));
    if (section == nullptr) {
        LOG_E("invalid critical section 0x%08x\n", lpCriticalSection.address());
        set_last_error(ERROR_NOACCESS);
    }
    return section;
}

void initialize_section(guest_ptr<void> lpCriticalSection, uint32_t spin_count)
{
    vm::guest_critical_section* section = section_of(lpCriticalSection);
    if (section == nullptr) {
        return;
    }
    // Zero is the resting state for the owner, the recursion count and the semaphore;
    // _DeleteCriticalSection looks for these same values.
    libc::memset(section, 0, sizeof *section);
    section->debug_info = 0xFFFFFFFFu;
    // A free section has lock_count -1, not 0, so the memset above is not enough.
    section->lock_count = -1;
    section->spin_count = spin_count;
}

} // namespace

void _InitializeCriticalSection(guest_ptr<void> lpCriticalSection)
{
    initialize_section(lpCriticalSection, DEFAULT_SPIN_COUNT);
}

uint32_t _InitializeCriticalSectionAndSpinCount(guest_ptr<void> lpCriticalSection, uint32_t dwSpinCount)
{
    initialize_section(lpCriticalSection, dwSpinCount);
    return 1;
}

void _EnterCriticalSection(guest_ptr<void> lpCriticalSection)
{
    vm::enter_critical_section(lpCriticalSection.address());
}

void _LeaveCriticalSection(guest_ptr<void> lpCriticalSection)
{
    vm::leave_critical_section(lpCriticalSection.address());
}

void _DeleteCriticalSection(guest_ptr<void> lpCriticalSection)
{
    vm::guest_critical_section* section = section_of(lpCriticalSection);
    if (section == nullptr) {
        return;
    }
    if (section->lock_semaphore != 0) {
        TODO_STOP("lpCriticalSection->LockSemaphore=0x%08x\n", section->lock_semaphore);
    }
    if (section->owning_thread != 0) {
        TODO_STOP("lpCriticalSection->OwningThread=0x%08x\n", section->owning_thread);
    }
    if (section->lock_count != -1) {
        TODO_NOTE("lpCriticalSection->LockCount=%d\n", section->lock_count);
    }
    if (section->recursion_count != 0) {
        TODO_NOTE("lpCriticalSection->RecursionCount=%d\n", section->recursion_count);
    }
}

// ---- SRW locks (exclusive only) ----

void _InitializeSRWLock(guest_ptr<uint32_t> SRWLock)
{
    TODO_NOTE("SRWLock=0x%08x\n", SRWLock.address());
}

// The guest's lock word is 0 when free and otherwise holds the guest address of the holder's mutex
// cell. Each caller brings a cell of its own and spins until it can swap that address in for 0.
void _AcquireSRWLockExclusive(guest_ptr<uint32_t> SRWLock)
{
    uint32_t* word = SRWLock.get();
    if (word == nullptr) {
        LOG_E("invalid SRW lock 0x%08x\n", SRWLock.address());
        set_last_error(ERROR_NOACCESS);
        return;
    }
    void* cell = vm::thread_mutex_create();
    if (cell == nullptr) {
        LOG_E("failed to create SRW lock cell\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The word has 32 bits, so the cell is stored by guest address; the release turns it back into
    // a host pointer.
    const uint32_t address = vm::host_to_guest(SRWLock.memory_base(), cell);
    for (;;) {
        // Must be set again on every round: a failed exchange overwrites it with the holder's
        // address, and the next try would then match that address and take a lock that is still
        // held.
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n(word, &expected, address, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            break;
        }
        libc::sched_yield();
    }
    vm::thread_mutex_lock(cell);
}

void _ReleaseSRWLockExclusive(guest_ptr<uint32_t> SRWLock)
{
    uint32_t* word = SRWLock.get();
    if (word == nullptr) {
        LOG_E("invalid SRW lock 0x%08x\n", SRWLock.address());
        set_last_error(ERROR_NOACCESS);
        return;
    }
    // The word leads back to the cell that the acquire made, so the release needs no other record
    // of it.
    const uint32_t address = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    if (address == 0) {
        LOG_W("%s: SRW lock 0x%08x is not held\n", "_ReleaseSRWLockExclusive", SRWLock.address());
        return;
    }
    void* cell = guest_ptr<uint8_t>(SRWLock.memory_base(), address).get(8);
    if (cell == nullptr) {
        LOG_E("invalid SRW lock 0x%08x\n", SRWLock.address());
        return;
    }
    vm::thread_mutex_unlock(cell);
    // The word is cleared before the cell is destroyed, so it never holds the address of a dead
    // cell. From this store on another thread may take the lock, but with its own cell.
    __atomic_store_n(word, 0u, __ATOMIC_SEQ_CST);
    vm::thread_mutex_destroy(cell);
}

// ---- One-time initialisation ----
//
// The INIT_ONCE word itself carries the state, so no lock is held while the caller runs its
// initialisation (which may load libraries or create threads): a thread that begins while
// another initialises waits until that one completes.

uint32_t _InitOnceBeginInitialize(guest_ptr<uint32_t> lpInitOnce, uint32_t dwFlags, guest_ptr<uint32_t> fPending,
                                  guest_ptr<uint32_t> lpContext)
{
    if (dwFlags != 0) {
        TODO_STOP("dwFlags=0x%08x\n", dwFlags);
    }
    if (!lpContext.is_null()) {
        TODO_STOP("lpContext=0x%08x\n", lpContext.address());
    }
    uint32_t* word = lpInitOnce.get();
    uint32_t* pending = fPending.get();
    if (word == nullptr || pending == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Each round reads the word afresh: done returns with pending 0, untouched claims it and
    // returns with pending 1, and busy sleeps and looks again. A caller that gets pending 1 must
    // call _InitOnceComplete, or the others keep waiting.
    for (;;) {
        uint32_t value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        if ((value & INIT_ONCE_DONE) != 0) {
            *pending = 0;
            return 1;
        }
        // Two threads may both read 0, but the exchange lets only one set the busy bit; the other
        // goes on to the sleep below.
        if ((value & INIT_ONCE_BUSY) == 0 &&
            __atomic_compare_exchange_n(word, &value, value | INIT_ONCE_BUSY, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            *pending = 1;
            return 1;
        }
        vm::thread_context* thread = vm::thread_get_current();
        // A thread that is being stopped gives up here, since the initialising thread may never
        // complete.
        if (thread != nullptr && !vm::thread_is_running(thread)) {
            *pending = 0;
            return 0;
        }
        vm::win32_sleep(1);
    }
}

uint32_t _InitOnceComplete(guest_ptr<uint32_t> lpInitOnce, uint32_t dwFlags, guest_ptr<void> lpContext)
{
    if (dwFlags != 0) {
        TODO_STOP("dwFlags=0x%08x\n", dwFlags);
    }
    if (!lpContext.is_null()) {
        TODO_STOP("lpContext=0x%08x\n", lpContext.address());
    }
    uint32_t* word = lpInitOnce.get();
    if (word == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    uint32_t value = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    // A failed exchange reloads `value`, so the empty body is enough and each retry works from the
    // current word. From 2 the new value is (2 & ~2) | 1 = 1, which releases the threads polling
    // in _InitOnceBeginInitialize.
    while (!__atomic_compare_exchange_n(word, &value, (value & ~INIT_ONCE_BUSY) | INIT_ONCE_DONE, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return 1;
}

// ---- Interlocked operations ----

int32_t _InterlockedIncrement(guest_ptr<int32_t> Addend)
{
    int32_t* word = Addend.get();
    // Returns the new value: 5 becomes 6 and 6 is returned. An address that cannot be resolved
    // gives 0 and changes nothing, as in the other operations below.
    return word != nullptr ? __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST) : 0;
}

int32_t _InterlockedDecrement(guest_ptr<int32_t> Addend)
{
    int32_t* word = Addend.get();
    // Also returns the new value, so a caller counting references sees 0 when it drops the last
    // one.
    return word != nullptr ? __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST) : 0;
}

int32_t _InterlockedExchange(guest_ptr<int32_t> Target, int32_t Value)
{
    int32_t* word = Target.get();
    // Returns the value that was replaced, not the one stored.
    return word != nullptr ? __atomic_exchange_n(word, Value, __ATOMIC_SEQ_CST) : 0;
}

int32_t _InterlockedExchangeAdd(guest_ptr<int32_t> Addend, int32_t Value)
{
    int32_t* word = Addend.get();
    // Unlike the increment, this returns the old value: adding 3 to 5 stores 8 and returns 5.
    return word != nullptr ? __atomic_fetch_add(word, Value, __ATOMIC_SEQ_CST) : 0;
}

int32_t _InterlockedCompareExchange(guest_ptr<int32_t> Destination, int32_t Exchange, int32_t Comperand)
{
    int32_t* word = Destination.get();
    if (word == nullptr) {
        return 0;
    }
    int32_t expected = Comperand;
    // On a mismatch the builtin writes the current word into `expected`; on a match `expected`
    // already equals it. Either way it ends up as the old value: with comperand 5, a word of 7
    // stays and 7 is returned, while a word of 5 is replaced and 5 is returned.
    __atomic_compare_exchange_n(word, &expected, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}

} // namespace ruk::dll::kernel32
