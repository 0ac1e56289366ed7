// Win32 objects, the three handle tables, references, duplication and the Win32 lock.
//
// Locking: each table has its own mutex over its slots, count and marks; the Win32 lock
// guards the reference lookups. The Win32 lock is never taken while a table mutex is held
// (a caller that holds the Win32 lock may still create or free objects), so the two can
// never wait on each other in opposite orders. Slots are read without a lock.
#include "vm/win32/object.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32/teb.h"
#include "vm/win32/wait.h"

#include <SDL.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace ruk::vm {

namespace {

struct handle_table {
    std::atomic<win32_object*>* slots;
    uint32_t size;
    win32_handle base;
    SDL_mutex* mutex;
    std::atomic<int32_t> count;
    // Kernel table only: lowest and highest index ever filled (0 = none yet).
    std::atomic<uint32_t> lowest;
    std::atomic<uint32_t> highest;
    // No slot below this index is free (under the table's mutex): the search for the
    // lowest free slot starts here, so filling the table stays linear.
    uint32_t first_free = 1;
    // One past the highest index filled since the last reset (under the table's mutex):
    // the slots above it were never written.
    uint32_t filled_end = 0;
};

std::atomic<win32_object*> g_kernel_slots[WIN32_KERNEL_SLOTS];
std::atomic<win32_object*> g_gdi_slots[WIN32_GDI_SLOTS];
std::atomic<win32_object*> g_user_slots[WIN32_USER_SLOTS];

handle_table g_kernel{g_kernel_slots, WIN32_KERNEL_SLOTS, WIN32_KERNEL_HANDLE_BASE, nullptr, {0}, {0}, {0}};
handle_table g_gdi{g_gdi_slots, WIN32_GDI_SLOTS, WIN32_GDI_HANDLE_BASE, nullptr, {0}, {0}, {0}};
handle_table g_user{g_user_slots, WIN32_USER_SLOTS, 0, nullptr, {0}, {0}, {0}};

struct win32_lock_state {
    SDL_mutex* mutex;
    std::atomic<SDL_threadID> owner; // 0 = none; read without the mutex by would-be owners
    int32_t count;
};
win32_lock_state g_lock{nullptr, {0}, 0};

heap_context* g_heap = nullptr;
std::once_flag g_mutexes_made;

void make_mutexes()
{
    std::call_once(g_mutexes_made, [] {
        g_kernel.mutex = SDL_CreateMutex();
        g_gdi.mutex = SDL_CreateMutex();
        g_user.mutex = SDL_CreateMutex();
        g_lock.mutex = SDL_CreateMutex();
    });
}

struct table_lock {
    explicit table_lock(handle_table& table) : mutex(table.mutex) { SDL_LockMutex(mutex); }
    ~table_lock() { SDL_UnlockMutex(mutex); }
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;
    SDL_mutex* mutex;
};

struct win32_lock_scope {
    win32_lock_scope() { win32_lock(); }
    ~win32_lock_scope() { win32_unlock(false); }
    win32_lock_scope(const win32_lock_scope&) = delete;
    win32_lock_scope& operator=(const win32_lock_scope&) = delete;
};

bool is_waitable(uint32_t type)
{
    return type >= WIN32_OBJECT_PROCESS && type <= WIN32_OBJECT_SEMAPHORE;
}

handle_table* table_for_type(uint32_t type)
{
    if (type >= WIN32_OBJECT_FILE && type <= WIN32_OBJECT_SEMAPHORE) {
        return &g_kernel;
    }
    if (type >= WIN32_OBJECT_PEN && type <= WIN32_OBJECT_GDI_LAST) {
        return &g_gdi;
    }
    if (type >= WIN32_OBJECT_WINDOW && type <= WIN32_OBJECT_CURSOR) {
        return &g_user;
    }
    return nullptr;
}

// Decodes a handle into its table and slot index. Undecodable values log; slot 0 of a
// table decodes but never holds an object.
handle_table* decode(win32_handle handle, uint32_t* index)
{
    uint32_t high = handle >> 16;
    if (high == (WIN32_KERNEL_HANDLE_BASE >> 16)) {
        *index = handle & 0xFFFF;
        return &g_kernel;
    }
    if (high == (WIN32_GDI_HANDLE_BASE >> 16)) {
        *index = handle & 0xFFFF;
        return &g_gdi;
    }
    if (handle < WIN32_USER_SLOTS) {
        *index = handle;
        return &g_user;
    }
    LOG_E("invalid user object handle: 0x%08x\n", handle);
    return nullptr;
}

// Raises the kernel table's marks to cover the index; under the kernel table's mutex.
void mark_kernel_index(uint32_t index)
{
    uint32_t lowest = g_kernel.lowest.load(std::memory_order_relaxed);
    if (lowest == 0 || index < lowest) {
        g_kernel.lowest.store(index, std::memory_order_relaxed);
    }
    if (index > g_kernel.highest.load(std::memory_order_relaxed)) {
        g_kernel.highest.store(index, std::memory_order_relaxed);
    }
}

int signal_nothing(win32_object* object, uint8_t state)
{
    return 0;
}

win32_object* lookup_logged(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
    }
    return object;
}

int32_t atomic_add_ref(win32_object* object, int32_t delta)
{
    return std::atomic_ref<int32_t>(object->reference_count).fetch_add(delta) + delta;
}

// The end of an object whose last reference went: the destroy callback (which may still
// look the handle up), then every slot that names it is cleared and the block freed.
void free_object(win32_object* object, win32_handle handle)
{
    if (object->destroy != nullptr && object->destroy(handle) != 0) {
        LOG_W("failed to call object->destroy()\n");
    }
    uint32_t index = 0;
    handle_table* table = decode(handle, &index);
    if (table != nullptr) {
        table_lock lock(*table);
        uint32_t cleared = 0;
        if (table->slots[index].load() == object) {
            table->slots[index].store(nullptr);
            table->first_free = index < table->first_free ? index : table->first_free;
            ++cleared;
        }
        // Duplicates share the object: their slots go too, or they would name freed memory.
        if (table == &g_kernel && cleared < object->handle_count) {
            uint32_t last = g_kernel.highest.load(std::memory_order_relaxed);
            for (uint32_t i = g_kernel.lowest.load(std::memory_order_relaxed); i != 0 && i <= last; ++i) {
                if (g_kernel.slots[i].load(std::memory_order_relaxed) == object) {
                    g_kernel.slots[i].store(nullptr);
                    g_kernel.first_free = i < g_kernel.first_free ? i : g_kernel.first_free;
                }
            }
        }
        table->count.fetch_sub(1);
    }
    libc::free(object);
}

// Lowers the count under the Win32 lock; the final release frees the object outside it.
int32_t release_reference(win32_object* object, win32_handle handle)
{
    int32_t left = 0;
    {
        win32_lock_scope lock;
        left = atomic_add_ref(object, -1);
    }
    if (left == 0) {
        free_object(object, handle);
    }
    return left;
}

// The object of a handle when it has the given type; logs otherwise.
win32_object* typed_object(win32_handle handle, uint32_t type)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return nullptr;
    }
    if (object->type != type) {
        LOG_E("invalid object type %d\n", static_cast<int>(object->type));
        return nullptr;
    }
    return object;
}

uint32_t* exit_code_word(win32_object* object)
{
    return object->payload_size >= sizeof(uint32_t) ? reinterpret_cast<uint32_t*>(object + 1) : nullptr;
}

} // namespace

void win32_objects_reset(heap_context* heap)
{
    make_mutexes();
    for (handle_table* table : {&g_kernel, &g_gdi, &g_user}) {
        table_lock lock(*table);
        // Only slots that were filled are looked at: the tables' untouched pages (all of
        // them at the program's start) are neither read nor written.
        for (uint32_t i = 0; i < table->filled_end && i < table->size; ++i) {
            if (table->slots[i].load(std::memory_order_relaxed) != nullptr) {
                table->slots[i].store(nullptr, std::memory_order_relaxed);
            }
        }
        table->filled_end = 0;
        table->count.store(0);
        table->lowest.store(0);
        table->highest.store(0);
        table->first_free = 1;
    }
    g_lock.owner.store(0);
    g_lock.count = 0;
    g_heap = heap;
}

win32_handle win32_create_object(uint32_t type, uint64_t payload_size, void* data, win32_destroy_callback destroy,
                                 process_context* owner)
{
    handle_table* table = table_for_type(type);
    if (table == nullptr) {
        LOG_E("invalid object type: %d\n", static_cast<int>(type));
        return 0;
    }
    if (payload_size > UINT32_MAX) {
        LOG_E("failed to allocate a win32 object\n");
        return 0;
    }
    make_mutexes();
    table_lock lock(*table);
    // Windows take even indexes only; every other type takes the lowest free index.
    uint32_t step = type == WIN32_OBJECT_WINDOW ? 2 : 1;
    uint32_t index = table->first_free > step ? table->first_free : step;
    index = (index + step - 1) / step * step;
    while (index < table->size && table->slots[index].load(std::memory_order_relaxed) != nullptr) {
        index += step;
    }
    if (index >= table->size) {
        return 0;
    }
    auto* object = static_cast<win32_object*>(libc::malloc(sizeof(win32_object) + payload_size));
    if (object == nullptr) {
        LOG_E("failed to allocate a win32 object\n");
        return 0;
    }
    libc::memset(object, 0, sizeof(win32_object));
    object->type = type;
    object->handle_count = 1;
    object->payload_size = payload_size;
    object->data = data;
    if (is_waitable(type)) {
        object->signal = win32_signal_waitable;
        object->signaled = 0;
    } else {
        object->signal = signal_nothing;
        object->signaled = 1;
    }
    object->reference_count = 1;
    object->destroy = destroy;
    object->owner = owner;
    table->slots[index].store(object);
    if (index >= table->filled_end) {
        table->filled_end = index + 1;
    }
    if (step == 1) {
        table->first_free = index + 1;
    }
    if (table == &g_kernel) {
        mark_kernel_index(index);
    }
    table->count.fetch_add(1);
    return table->base + index;
}

win32_object* win32_get_object(win32_handle handle)
{
    uint32_t index = 0;
    handle_table* table = decode(handle, &index);
    return table != nullptr ? table->slots[index].load(std::memory_order_acquire) : nullptr;
}

bool win32_is_valid_handle(win32_handle handle)
{
    return win32_get_object(handle) != nullptr;
}

uint32_t win32_get_object_type(win32_handle handle)
{
    win32_object* object = lookup_logged(handle);
    return object != nullptr ? object->type : 0;
}

uint64_t win32_get_object_size(win32_handle handle)
{
    win32_object* object = lookup_logged(handle);
    return object != nullptr ? object->payload_size : 0;
}

void* win32_get_object_data(win32_handle handle)
{
    win32_object* object = lookup_logged(handle);
    return object != nullptr && object->payload_size != 0 ? static_cast<void*>(object + 1) : nullptr;
}

void* get_object_data(win32_handle handle)
{
    return win32_get_object_data(handle);
}

void* win32_get_object_ptr(win32_handle handle)
{
    win32_object* object = lookup_logged(handle);
    return object != nullptr ? object->data : nullptr;
}

int32_t win32_add_ref(win32_handle handle)
{
    // The count is raised under the lock, and never from 0: an object whose final release
    // has begun is gone for every new holder.
    win32_lock_scope lock;
    win32_object* object = win32_get_object(handle);
    if (object == nullptr || std::atomic_ref<int32_t>(object->reference_count).load() <= 0) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return -1;
    }
    return atomic_add_ref(object, 1);
}

int32_t win32_release_object(win32_handle handle)
{
    win32_object* object = nullptr;
    int32_t left = 0;
    {
        win32_lock_scope lock;
        object = win32_get_object(handle);
        if (object == nullptr || std::atomic_ref<int32_t>(object->reference_count).load() <= 0) {
            LOG_E("failed to get object (handle=0x%08x)\n", handle);
            return -1;
        }
        left = atomic_add_ref(object, -1);
    }
    if (left == 0) {
        free_object(object, handle);
    }
    return left;
}

win32_object* win32_reference(win32_handle handle)
{
    win32_lock_scope lock;
    win32_object* object = win32_get_object(handle);
    if (object == nullptr || std::atomic_ref<int32_t>(object->reference_count).load() <= 0) {
        return nullptr;
    }
    atomic_add_ref(object, 1);
    return object;
}

void win32_unreference(win32_object* object, win32_handle handle)
{
    release_reference(object, handle);
}

win32_handle win32_duplicate_handle(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        return 0;
    }
    if (object->type < WIN32_OBJECT_FILE || object->type > WIN32_OBJECT_SEMAPHORE) {
        LOG_E("invalid object type %d\n", static_cast<int>(object->type));
        return 0;
    }
    // The new handle's reference is taken first, so the object cannot go while the slot
    // is being filled.
    if (win32_add_ref(handle) < 0) {
        return 0;
    }
    uint32_t index = 1;
    {
        table_lock lock(g_kernel);
        index = g_kernel.first_free > 1 ? g_kernel.first_free : 1;
        while (index < g_kernel.size && g_kernel.slots[index].load(std::memory_order_relaxed) != nullptr) {
            ++index;
        }
        if (index < g_kernel.size) {
            ++object->handle_count;
            g_kernel.slots[index].store(object);
            if (index >= g_kernel.filled_end) {
                g_kernel.filled_end = index + 1;
            }
            mark_kernel_index(index);
            g_kernel.first_free = index + 1;
        }
    }
    if (index >= g_kernel.size) {
        release_reference(object, handle);
        return 0;
    }
    return WIN32_KERNEL_HANDLE_BASE + index;
}

int32_t win32_get_kernel_object_count()
{
    return g_kernel.count.load(std::memory_order_relaxed);
}

int32_t win32_get_gdi_object_count()
{
    return g_gdi.count.load(std::memory_order_relaxed);
}

int32_t win32_get_user_object_count()
{
    return g_user.count.load(std::memory_order_relaxed);
}

win32_handle win32_first_kernel_handle()
{
    return WIN32_KERNEL_HANDLE_BASE + g_kernel.lowest.load(std::memory_order_relaxed);
}

win32_handle win32_last_kernel_handle()
{
    return WIN32_KERNEL_HANDLE_BASE + g_kernel.highest.load(std::memory_order_relaxed);
}

void win32_lock()
{
    make_mutexes();
    SDL_threadID self = SDL_ThreadID();
    if (g_lock.owner.load() == self) {
        if (g_lock.count == INT_MAX) {
            vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to lock (too many locks)");
        }
        ++g_lock.count;
        return;
    }
    SDL_LockMutex(g_lock.mutex);
    g_lock.owner.store(self);
    g_lock.count = 1;
}

void win32_unlock(bool release_all)
{
    if (g_lock.owner.load() != SDL_ThreadID()) {
        return;
    }
    if (release_all) {
        g_lock.count = 0;
        g_lock.owner.store(0);
        SDL_UnlockMutex(g_lock.mutex);
        return;
    }
    if (g_lock.count <= 0) {
        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to unlock (invalid lock count)");
    }
    if (--g_lock.count == 0) {
        g_lock.owner.store(0);
        SDL_UnlockMutex(g_lock.mutex);
    }
}

int32_t win32_lock_depth()
{
    return g_lock.owner.load() == SDL_ThreadID() ? g_lock.count : 0;
}

int32_t win32_unlock_all()
{
    int32_t depth = win32_lock_depth();
    for (int32_t i = 0; i < depth; ++i) {
        win32_unlock(false);
    }
    return depth;
}

void win32_relock(int32_t depth)
{
    for (int32_t i = 0; i < depth; ++i) {
        win32_lock();
    }
}

process_context* win32_get_process(win32_handle handle)
{
    win32_object* object = typed_object(handle, WIN32_OBJECT_PROCESS);
    return object != nullptr ? static_cast<process_context*>(object->data) : nullptr;
}

thread_context* win32_get_thread(win32_handle handle)
{
    win32_object* object = typed_object(handle, WIN32_OBJECT_THREAD);
    return object != nullptr ? static_cast<thread_context*>(object->data) : nullptr;
}

int win32_get_process_exit_code(win32_handle handle, uint32_t* exit_code)
{
    win32_object* object = typed_object(handle, WIN32_OBJECT_PROCESS);
    uint32_t* word = object != nullptr ? exit_code_word(object) : nullptr;
    if (word == nullptr) {
        return -1;
    }
    *exit_code = *word;
    return 0;
}

int win32_get_thread_exit_code(win32_handle handle, uint32_t* exit_code)
{
    win32_object* object = typed_object(handle, WIN32_OBJECT_THREAD);
    uint32_t* word = object != nullptr ? exit_code_word(object) : nullptr;
    if (word == nullptr) {
        return -1;
    }
    *exit_code = *word;
    return 0;
}

int win32_process_object_destroy(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    auto* process = object != nullptr ? static_cast<process_context*>(object->data) : nullptr;
    if (process != nullptr && process_is_running(process)) {
        LOG_W("process %p(0x%08x) does not terminate\n", static_cast<void*>(process), handle);
    }
    win32_forget_handle(handle);
    return 0;
}

int win32_thread_object_destroy(win32_handle handle)
{
    win32_object* object = win32_get_object(handle);
    auto* thread = object != nullptr ? static_cast<thread_context*>(object->data) : nullptr;
    if (thread != nullptr && thread_is_running(thread)) {
        LOG_W("thread %p(0x%08x) does not terminate\n", static_cast<void*>(thread), handle);
    }
    // The handle may be reused by a new object: the thread must no longer name it.
    win32_forget_handle(handle);
    // No handle names the thread any more: once it has ended, its slot can be reused.
    if (thread != nullptr) {
        thread_detach(thread);
    }
    return 0;
}

int win32_on_process_exit(process_context* process, uint32_t exit_code)
{
    win32_handle handle = win32_get_process_handle(process);
    win32_object* object = win32_get_object(handle);
    if (object == nullptr || object->type != WIN32_OBJECT_PROCESS) {
        return 0;
    }
    if (uint32_t* word = exit_code_word(object)) {
        *word = exit_code;
    }
    return win32_signal_object(handle);
}

int win32_on_thread_exit(thread_context* thread, uint32_t exit_code)
{
    // The handle is read before the shrink frees the TEB.
    win32_handle handle = thread_get_handle(thread);
    if (thread_shrink(thread) != 0) {
        LOG_E("failed to shrink thread %p\n", static_cast<void*>(thread));
        return -1;
    }
    // A later thread record at the same address must not find this thread's handle or data.
    win32_forget_thread(thread);
    win32_object* object = win32_get_object(handle);
    if (object == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return 0;
    }
    if (object->type != WIN32_OBJECT_THREAD) {
        return 0;
    }
    if (uint32_t* word = exit_code_word(object)) {
        *word = exit_code;
    }
    return win32_signal_object(handle);
}

void* win32_alloc(uint64_t size)
{
    if (g_heap == nullptr) {
        LOG_E("failed to allocate %llu bytes: no win32 heap\n", static_cast<unsigned long long>(size));
        return nullptr;
    }
    return heap_alloc(g_heap, size);
}

int win32_free(void* pointer)
{
    if (g_heap == nullptr) {
        LOG_E("failed to free %p: no win32 heap\n", pointer);
        return -1;
    }
    return heap_free(g_heap, pointer, 0, 0);
}

} // namespace ruk::vm
