// Win32 objects and their handles: the object record, the kernel, GDI and USER handle
// tables, references, handle duplication, the VM-wide recursive Win32 lock, and the
// process and thread objects.
//
// All tables are VM-wide: a handle value names the same object in every guest process.
// Objects live in host memory, never in guest memory: their records hold host pointers
// (callbacks, the creator's record, the owner process) that guest code must not be able
// to reach.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct process_context;
struct thread_context;
struct heap_context;

using win32_handle = uint32_t;

enum win32_object_type : uint32_t {
    WIN32_OBJECT_FILE = 2,
    WIN32_OBJECT_FILE_MAPPING = 3,
    WIN32_OBJECT_PROCESS = 4,
    WIN32_OBJECT_THREAD = 5,
    WIN32_OBJECT_EVENT = 6,
    WIN32_OBJECT_MUTEX = 7,
    WIN32_OBJECT_SEMAPHORE = 8,
    // GDI: the Windows OBJ_ code + 10; the whole range 11..24 is accepted.
    WIN32_OBJECT_PEN = 11,
    WIN32_OBJECT_BRUSH = 12,
    WIN32_OBJECT_DC = 13,
    WIN32_OBJECT_PALETTE = 15,
    WIN32_OBJECT_FONT = 16,
    WIN32_OBJECT_BITMAP = 17,
    WIN32_OBJECT_REGION = 18,
    WIN32_OBJECT_MEMORY_DC = 20,
    WIN32_OBJECT_GDI_LAST = 24,
    WIN32_OBJECT_WINDOW = 27,
    WIN32_OBJECT_MENU = 28,
    WIN32_OBJECT_ICON = 29,
    WIN32_OBJECT_CURSOR = 30,
};

constexpr win32_handle WIN32_KERNEL_HANDLE_BASE = 0x7FFF0000;
constexpr win32_handle WIN32_GDI_HANDLE_BASE = 0x6D100000;
constexpr uint32_t WIN32_KERNEL_SLOTS = 65536;
constexpr uint32_t WIN32_GDI_SLOTS = 65536;
constexpr uint32_t WIN32_USER_SLOTS = 16384;

struct win32_object;
// Signal callback: stores a signalled state (0 or 1); waitable types wake their owner's threads.
using win32_signal_callback = int (*)(win32_object* object, uint8_t state);
// Destroy callback: called with the handle when the last reference goes; 0 = success.
using win32_destroy_callback = int (*)(win32_handle handle);

// The 56-byte object header; the payload follows it directly.
struct win32_object {
    uint32_t type;
    uint32_t handle_count;         // kernel handles that name the object (1 + duplicates)
    uint64_t payload_size;
    void* data;                    // the creator's host-side record, or none
    win32_signal_callback signal;
    uint8_t signaled;
    uint8_t pad_21[3];
    int32_t reference_count;       // changed only atomically
    win32_destroy_callback destroy;
    process_context* owner;        // whose threads a signal wakes, or none
};
static_assert(sizeof(win32_object) == 56);
static_assert(offsetof(win32_object, payload_size) == 8);
static_assert(offsetof(win32_object, data) == 16);
static_assert(offsetof(win32_object, signal) == 24);
static_assert(offsetof(win32_object, signaled) == 32);
static_assert(offsetof(win32_object, reference_count) == 36);
static_assert(offsetof(win32_object, destroy) == 40);
static_assert(offsetof(win32_object, owner) == 48);

// Clears the whole object state (tables, counts, marks, the lock's owner and count) and
// takes the heap behind win32_alloc. Called once by the Win32 start-up.
void win32_objects_reset(heap_context* heap);

// Creation and lookup.
win32_handle win32_create_object(uint32_t type, uint64_t payload_size, void* data, win32_destroy_callback destroy,
                                 process_context* owner);
win32_object* win32_get_object(win32_handle handle);
bool win32_is_valid_handle(win32_handle handle);
uint32_t win32_get_object_type(win32_handle handle);
uint64_t win32_get_object_size(win32_handle handle);
void* win32_get_object_data(win32_handle handle);
void* get_object_data(win32_handle handle);
void* win32_get_object_ptr(win32_handle handle);

// References and handles.
int32_t win32_add_ref(win32_handle handle);
int32_t win32_release_object(win32_handle handle);
win32_handle win32_duplicate_handle(win32_handle handle);
// For readers that hold no reference of their own (waits): the object with one more
// reference, or NULL without a log line; win32_unreference gives that reference back.
win32_object* win32_reference(win32_handle handle);
void win32_unreference(win32_object* object, win32_handle handle);

// Counts (read without a lock) and the kernel table's marks.
int32_t win32_get_kernel_object_count();
int32_t win32_get_gdi_object_count();
int32_t win32_get_user_object_count();
win32_handle win32_first_kernel_handle();
win32_handle win32_last_kernel_handle();

// The Win32 lock: recursive per host thread; misuse is a fatal error.
void win32_lock();
void win32_unlock(bool release_all = false);
// Depth at which the calling host thread holds the lock (0 when it does not).
int32_t win32_lock_depth();
// Drops every level the caller holds and returns the depth; win32_relock takes that many back.
int32_t win32_unlock_all();
void win32_relock(int32_t depth);

// Process and thread objects.
process_context* win32_get_process(win32_handle handle);
thread_context* win32_get_thread(win32_handle handle);
int win32_get_process_exit_code(win32_handle handle, uint32_t* exit_code);
int win32_get_thread_exit_code(win32_handle handle, uint32_t* exit_code);
int win32_process_object_destroy(win32_handle handle);
int win32_thread_object_destroy(win32_handle handle);
int win32_on_process_exit(process_context* process, uint32_t exit_code);
int win32_on_thread_exit(thread_context* thread, uint32_t exit_code);

// The "win32" heap for the DLLs' records. It lies in guest memory: keep no host pointer there.
void* win32_alloc(uint64_t size);
int win32_free(void* pointer);

} // namespace ruk::vm
