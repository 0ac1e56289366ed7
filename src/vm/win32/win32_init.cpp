// Start-up of the Win32 layer: the "win32" heap, the VM-wide Win32 state, the built-in
// DLLs' registration, the system colours, the "user.reg" import, and the System process,
// whose boot thread loads kernel32, gdi32 and user32 before any application runs.
#include "dll/dll.h"
#include "vm/fs/registry.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ruk::vm {

namespace {

constexpr uint32_t boot_stack_size = 0x100000;
constexpr uint32_t boot_poll_ms = 10;

// Written only by the System boot thread (WIN32_BOOT_*), waited for by win32_init: each
// change is announced, and the wait still looks every boot_poll_ms whether the System
// process has ended.
std::atomic<uint8_t> g_boot_state{WIN32_BOOT_PENDING};
std::mutex g_boot_lock;
std::condition_variable g_boot_changed;

// The System process of the current start-up; set by win32_init.
std::atomic<const process_context*> g_system_process{nullptr};

const char16_t* const boot_modules[] = {u"kernel32.dll", u"gdi32.dll", u"user32.dll"};

uint32_t boot_thread_body(void* ready)
{
    return static_cast<uint32_t>(win32_system_boot_thread(ready));
}

void set_boot_state(void* ready, uint8_t state)
{
    {
        std::lock_guard lock(g_boot_lock);
        static_cast<std::atomic<uint8_t>*>(ready)->store(state);
    }
    g_boot_changed.notify_all();
}

} // namespace

int win32_system_boot_thread(void* ready)
{
    process_context* process = process_get_current();
    thread_context* thread = thread_get_current();
    for (const char16_t* name : boot_modules) {
        if (process_load_module(process, thread, name) == nullptr) {
            LOG_E("failed to load \"%S\"\n", name);
            set_boot_state(ready, WIN32_BOOT_FAILED);
            return -1;
        }
    }
    if (process_attach_thread(process, thread) != 0) {
        set_boot_state(ready, WIN32_BOOT_FAILED);
        return -1;
    }
    set_boot_state(ready, WIN32_BOOT_READY);
    // Asleep for the VM's lifetime; a stop request (the end of every process) ends the wait.
    while (process_is_running(process)) {
        uint32_t seen = thread_get_wake_count(thread);
        if (!process_is_running(process) || thread_wait_until(thread, seen, THREAD_NO_DEADLINE) < 0) {
            break;
        }
    }
    return 0;
}

bool win32_is_system_process(const process_context* process)
{
    return process != nullptr && process == g_system_process.load();
}

int win32_init()
{
    page_owner* owner = memory_create_owner(u"win32");
    heap_context* heap = owner != nullptr ? heap_create(owner, 0, nullptr) : nullptr;
    if (heap == nullptr) {
        LOG_E("failed to create a heap\n");
        return -1;
    }

    win32_objects_reset(heap);
    win32_atoms_reset();
    win32_reset_builtins();
    win32_system_reset();

    if (dll_register_builtins() != 0) {
        LOG_E("failed to register built-in modules\n");
        return -1;
    }

    // A missing file gives 0; only a file that cannot be read is reported.
    if (registry_import(u"@:\\user.reg") != 0) {
        LOG_E("failed to load \"user.reg\"\n");
    }
    int32_t key = 0;
    registry_create_key(&key, u"HKEY_LOCAL_MACHINE\\Software");

    process_context* system = process_create(0, u"System", nullptr, u"C:\\", win32_on_process_exit);
    g_system_process.store(system);
    if (system == nullptr) {
        LOG_E("failed to create the System process\n");
        return -1;
    }
    if (win32_create_process_object(system, nullptr) == 0) {
        process_release(system);
        return -1;
    }
    g_boot_state.store(WIN32_BOOT_PENDING);
    thread_context* boot =
        thread_create_host(system, boot_thread_body, &g_boot_state, boot_stack_size, process_get_icache(system));
    if (boot == nullptr) {
        LOG_E("failed to create new thread\n");
        return -1;
    }
    if (win32_create_thread_object(boot, system, nullptr) == 0) {
        return -1;
    }
    if (process_start(system) != 0) {
        return -1;
    }

    // Bounded: a boot thread that failed, ended or hangs ends start-up with -1.
    const uint32_t start = SDL_GetTicks();
    for (;;) {
        uint8_t state = g_boot_state.load();
        if (state == WIN32_BOOT_READY) {
            return 0;
        }
        if (state == WIN32_BOOT_FAILED) {
            LOG_E("the System process failed to start\n");
            return -1;
        }
        if (!process_is_running(system)) {
            LOG_E("the System process ended during start-up\n");
            return -1;
        }
        if (SDL_GetTicks() - start >= WIN32_BOOT_TIMEOUT_MS) {
            LOG_E("the System process did not start within %u ms\n", WIN32_BOOT_TIMEOUT_MS);
            return -1;
        }
        std::unique_lock lock(g_boot_lock);
        g_boot_changed.wait_for(lock, std::chrono::milliseconds(boot_poll_ms),
                                [] { return g_boot_state.load() != WIN32_BOOT_PENDING; });
    }
}

} // namespace ruk::vm
