// kernel32.dll: the kernel-object helpers every object kind goes through, CloseHandle, the
// current process's and thread's pseudo-handles, and the bounded reading of guest strings.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"
#include "vm/win32.h"
#include "vm/win32/wait.h"

namespace ruk::dll::kernel32 {

namespace {

bool is_kernel_handle(uint32_t handle)
{
    return (handle >> 16) == (vm::WIN32_KERNEL_HANDLE_BASE >> 16);
}

} // namespace

uint32_t kernel_object_create(uint32_t type, uint32_t payload_size, void* context, int (*destroy)(uint32_t handle),
                              vm::process_context* owner)
{
    return vm::win32_create_object(type, payload_size, context, destroy, owner);
}

uint32_t kernel_object_find_by_name(uint32_t type, const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    const uint32_t first = vm::win32_first_kernel_handle();
    const uint32_t last = vm::win32_last_kernel_handle();
    if (first == vm::WIN32_KERNEL_HANDLE_BASE) {
        return 0; // nothing was ever made
    }
    const uint64_t wanted = libc::strlen(name) + 1;
    for (uint32_t handle = first; handle <= last && handle >= first; ++handle) {
        // The reference keeps the object (and its name) alive while it is compared: another
        // thread may close it at any moment.
        vm::win32_object* object = vm::win32_reference(handle);
        if (object == nullptr) {
            LOG_E("failed to get object (handle=0x%08x)\n", handle);
            continue;
        }
        const bool match = object->type == type && object->payload_size == wanted &&
                           libc::memcmp(object + 1, name, wanted) == 0;
        vm::win32_unreference(object, handle);
        if (match) {
            return handle;
        }
    }
    return 0;
}

void* kernel_object_context(uint32_t handle)
{
    return vm::win32_get_object_ptr(handle);
}

uint32_t kernel_object_type(uint32_t handle)
{
    return vm::win32_get_object_type(handle);
}

uint8_t kernel_object_is_signalled(uint32_t handle)
{
    return vm::win32_is_signaled(handle);
}

int kernel_object_set_signal(uint32_t handle)
{
    return vm::win32_signal_object(handle);
}

void kernel_object_reset_signal(uint32_t handle)
{
    vm::win32_reset_object(handle);
}

int32_t kernel_object_close(uint32_t handle)
{
    // Only the kernel table: a GDI or window handle given to CloseHandle must not release
    // that object. Closing never signals: waiters on the object keep waiting for its state.
    if (!is_kernel_handle(handle) || vm::win32_get_object(handle) == nullptr) {
        LOG_E("failed to get object (handle=0x%08x)\n", handle);
        return -1;
    }
    return vm::win32_release_object(handle);
}

uint32_t kernel_object_resolve(uint32_t handle)
{
    if (handle == CURRENT_PROCESS_HANDLE) {
        vm::process_context* process = vm::process_get_current();
        return process != nullptr ? vm::win32_get_process_handle(process) : 0;
    }
    if (handle == CURRENT_THREAD_HANDLE) {
        vm::thread_context* thread = vm::thread_get_current();
        return thread != nullptr ? vm::thread_get_handle(thread) : 0;
    }
    return handle;
}

uint32_t _CloseHandle(uint32_t hObject)
{
    if (hObject == CURRENT_PROCESS_HANDLE || hObject == CURRENT_THREAD_HANDLE) {
        return 1;
    }
    return kernel_object_close(hObject) >= 0 ? 1 : 0;
}

uint32_t store_exit_code(uint32_t handle, uint32_t shown_handle, int (*get_exit_code)(uint32_t, uint32_t*),
                         const char* kind, uint32_t* out)
{
    // Until its object is signalled the process or thread has not ended (a thread may not
    // have started yet).
    if (!vm::win32_is_signaled(handle)) {
        *out = STILL_ACTIVE;
        return 1;
    }
    uint32_t code = 0;
    if (get_exit_code(handle, &code) != 0) {
        LOG_E("failed to get exit code of %s 0x%08x\n", kind, shown_handle);
        vm::win32_abort(__FILE__, __LINE__);
    }
    *out = code;
    return 1;
}

} // namespace ruk::dll::kernel32
