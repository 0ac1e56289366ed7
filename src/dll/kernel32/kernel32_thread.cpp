// kernel32.dll: guest threads (creation, ending, exit codes, suspend and resume, Sleep,
// priorities and affinity) and thread-local storage, whose FLS form is the same TLS.
#include "dll/kernel32/kernel32.h"

#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"
#include "vm/win32/wait.h"

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t CREATE_SUSPENDED = 0x4;

// The thread a handle names (pseudo-handle included), or NULL (logged by the lookup).
vm::thread_context* thread_of(uint32_t hThread)
{
    const uint32_t handle = kernel_object_resolve(hThread);
    return handle != 0 ? vm::win32_get_thread(handle) : nullptr;
}

void exit_thread(uint32_t code)
{
    // Every thread whose start routine returns ends here too (kernel32's thread-end code).
    LOG_D("ExitThread: dwExitCode=0x%08x\n", code);
    // thread_exit asks the CPU to stop: the run loop ends the thread before it runs another
    // guest instruction, so the call does not return to the guest.
    vm::thread_exit(code);
}

} // namespace

uint32_t _CreateThread(guest_ptr<void> lpThreadAttributes, uint32_t dwStackSize, uint32_t lpStartAddress,
                       uint32_t lpParameter, uint32_t dwCreationFlags, guest_ptr<uint32_t> lpThreadId)
{
    (void)lpThreadAttributes;
    uint32_t* id_out = nullptr;
    if (!lpThreadId.is_null() && (id_out = lpThreadId.get()) == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t handle =
        vm::win32_create_thread(vm::process_get_current(), lpStartAddress, lpParameter, dwStackSize);
    vm::thread_context* thread = handle != 0 ? vm::win32_get_thread(handle) : nullptr;
    if (thread == nullptr) {
        // Out of thread slots, handles or guest memory: the caller gets the error.
        LOG_E("failed to create thread\n");
        if (handle != 0) {
            kernel_object_close(handle);
        }
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (id_out != nullptr) {
        *id_out = vm::thread_get_id(thread);
    }
    if ((dwCreationFlags & CREATE_SUSPENDED) != 0) {
        vm::thread_suspend(thread);
    } else {
        vm::thread_start(thread);
    }
    return handle;
}

void _ExitThread(uint32_t dwExitCode)
{
    exit_thread(dwExitCode);
}

uint32_t _TerminateThread(uint32_t hThread, uint32_t dwExitCode)
{
    if (hThread == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::thread_context* thread = thread_of(hThread);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (thread == vm::thread_get_current()) {
        exit_thread(dwExitCode);
        return 1;
    }
    TODO_NOTE("dwExitCode=0x%08x\n", dwExitCode);
    // A thread that spins in guest code stops at once; its exit callback signals its object
    // with the code once its run has really ended. A host-callback thread has none: its
    // object is signalled here, once it has stopped.
    vm::thread_terminate(thread, dwExitCode);
    if (vm::thread_has_stopped(thread)) {
        vm::win32_signal_object(kernel_object_resolve(hThread));
    }
    return 1;
}

uint32_t _GetExitCodeThread(uint32_t hThread, guest_ptr<uint32_t> lpExitCode)
{
    if (hThread == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t handle = kernel_object_resolve(hThread);
    if (vm::win32_get_object_type(handle) != vm::WIN32_OBJECT_THREAD) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    uint32_t* out = lpExitCode.get();
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return store_exit_code(handle, hThread, vm::win32_get_thread_exit_code, "thread", out);
}

uint32_t _GetCurrentThread()
{
    return CURRENT_THREAD_HANDLE;
}

uint32_t _GetCurrentThreadId()
{
    vm::thread_context* thread = vm::thread_get_current();
    return thread != nullptr ? vm::thread_get_id(thread) : 0;
}

uint32_t _SuspendThread(uint32_t hThread)
{
    vm::thread_context* thread = thread_of(hThread);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    // The count before the call, as Windows reports it.
    const int32_t previous = vm::thread_get_suspend_count(thread);
    if (vm::thread_suspend(thread) != 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(previous);
}

uint32_t _ResumeThread(uint32_t hThread)
{
    vm::thread_context* thread = thread_of(hThread);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    const int32_t previous = vm::thread_get_suspend_count(thread);
    if (vm::thread_resume(thread) < 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return static_cast<uint32_t>(previous);
}

void _Sleep(uint32_t dwMilliseconds)
{
    vm::thread_context* thread = vm::thread_get_current();
    if (dwMilliseconds == 0 || thread == nullptr) {
        vm::win32_sleep(dwMilliseconds);
        return;
    }
    // Every signal in the process wakes all of its threads; the sleep goes on until its
    // time is up (or the thread is being stopped).
    const uint64_t deadline = vm::thread_deadline_after(dwMilliseconds);
    for (;;) {
        const uint64_t now = vm::thread_now();
        if (now >= deadline || !vm::thread_is_running(thread)) {
            return;
        }
        const uint64_t left = deadline - now;
        vm::win32_sleep(left > vm::THREAD_MAX_WAIT_MS ? vm::THREAD_MAX_WAIT_MS : static_cast<uint32_t>(left));
    }
}

uint32_t _GetThreadPriority(uint32_t hThread)
{
    vm::thread_context* thread = thread_of(hThread);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0x7FFFFFFFu; // THREAD_PRIORITY_ERROR_RETURN
    }
    return static_cast<uint32_t>(vm::thread_get_priority(thread));
}

uint32_t _SetThreadPriority(uint32_t hThread, int32_t nPriority)
{
    vm::thread_context* thread = thread_of(hThread);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    TODO_NOTE("priority: %d -> %d\n", vm::thread_get_priority(thread), nPriority);
    vm::thread_set_priority(thread, nPriority);
    return 0;
}

uint32_t _SetThreadAffinityMask(uint32_t hThread, uint32_t dwThreadAffinityMask)
{
    LOG_W("%s: [STUB] return 0x%08x (hThread=0x%08x)\n", "_SetThreadAffinityMask", dwThreadAffinityMask, hThread);
    return dwThreadAffinityMask;
}

// ---- TLS and FLS ----

uint32_t _TlsAlloc()
{
    uint32_t index = 0;
    if (vm::win32_tls_alloc(vm::process_get_current(), &index) != 0) {
        LOG_E("failed to allocate TLS slot\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return index;
}

uint32_t _TlsFree(uint32_t dwTlsIndex)
{
    if (vm::win32_tls_free(vm::process_get_current(), dwTlsIndex) != 0) {
        LOG_E("failed to free index %u\n", dwTlsIndex);
        return 0;
    }
    return 1;
}

uint32_t _TlsGetValue(uint32_t dwTlsIndex)
{
    uint32_t value = 0;
    if (vm::thread_tls_get_value(vm::thread_get_current(), dwTlsIndex, &value) != 0) {
        LOG_E("failed to get TLS value (index=%u)\n", dwTlsIndex);
        return 0;
    }
    return value;
}

uint32_t _TlsSetValue(uint32_t dwTlsIndex, uint32_t lpTlsValue)
{
    if (dwTlsIndex >= vm::TLS_SLOTS) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (vm::thread_tls_set_value(vm::thread_get_current(), dwTlsIndex, lpTlsValue) != 0) {
        LOG_E("failed to set TLS value (index=%u)\n", dwTlsIndex);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

uint32_t _FlsAlloc(uint32_t lpCallback)
{
    if (lpCallback != 0) {
        TODO_NOTE("lpCallback=0x%08x\n", lpCallback);
    }
    return _TlsAlloc();
}

uint32_t _FlsFree(uint32_t dwFlsIndex)
{
    return _TlsFree(dwFlsIndex);
}

uint32_t _FlsGetValue(uint32_t dwFlsIndex)
{
    return _TlsGetValue(dwFlsIndex);
}

uint32_t _FlsSetValue(uint32_t dwFlsIndex, uint32_t lpFlsData)
{
    return _TlsSetValue(dwFlsIndex, lpFlsData);
}

} // namespace ruk::dll::kernel32
