// Creation of Win32 processes and threads: an application process from its executable (or
// a built-in program), further guest threads, host-callback threads, and the demo programs.
#include "dll/dll.h"
#include "platform/libc.h"
#include "vm/display.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"
#include "vm/win32/wait.h"

#include <SDL.h>

namespace ruk::vm {

namespace {

constexpr uint32_t default_stack_size = 0x100000;
constexpr uint32_t busy_notice_ms = 1000;

// Creates a guest thread that starts through a start thunk. The thunk block is written to
// a scratch block of the process heap; thread creation copies it into the thread record.
thread_context* create_guest_thread(process_context* process, uint32_t start, uint32_t parameter,
                                    uint32_t stack_size)
{
    auto* block = static_cast<thunk_block*>(process_alloc(process, sizeof(thunk_block)));
    if (block == nullptr) {
        return nullptr;
    }
    process_make_start_thunk(process, block);
    thread_context* thread = thread_create(process, start, parameter, stack_size, process_get_icache(process),
                                           nullptr, block, win32_on_thread_exit);
    uint8_t* base = process_get_base(process);
    thunk_registry_remove(base, host_to_guest(base, block));
    process_free(process, block);
    return thread;
}

// The thread's TLS block from the main module (none without a main module); -1 after the
// E line, with the thread released.
int make_tls_block(process_context* process, thread_context* thread, void** tls)
{
    *tls = nullptr;
    module_context* main_module = process_get_main_module(process);
    if (main_module == nullptr) {
        return 0;
    }
    if (load_tls_section(main_module, process, tls) != 0) {
        LOG_E("failed to load the \".tls\" section\n");
        thread_release(thread);
        return -1;
    }
    return 0;
}

// A host-callback thread's body, run through this wrapper so that its thread object is
// signalled (with the body's result as exit code) when the body ends: waits on the handle
// would never end otherwise.
struct host_thread_start {
    uint32_t (*function)(void* user_data);
    void* user_data;
};

uint32_t host_thread_body(void* data)
{
    host_thread_start start = *static_cast<host_thread_start*>(data);
    libc::free(data);
    uint32_t result = start.function(start.user_data);
    win32_handle handle = thread_get_handle(thread_get_current());
    if (win32_object* object = win32_reference(handle)) {
        if (object->type == WIN32_OBJECT_THREAD && object->payload_size >= sizeof(uint32_t)) {
            *reinterpret_cast<uint32_t*>(object + 1) = result;
        }
        win32_unreference(object, handle);
        win32_signal_object(handle);
    }
    return result;
}

} // namespace

uint32_t win32_create_process(process_context* parent, const char16_t* image_path, const char16_t* command_line,
                              const char16_t* environment, const char16_t* current_folder)
{
    display_busy_begin();
    uint32_t result = 0;
    process_context* process =
        process_create_from_image(image_path, command_line, environment, current_folder, win32_on_process_exit);
    if (process == nullptr) {
        LOG_E("failed to create new process\n");
    } else {
        uint32_t entry_point = 0;
        uint32_t stack_reserve = 0;
        process_get_main_module_info(process, &entry_point, &stack_reserve);
        if (stack_reserve == 0) {
            stack_reserve = default_stack_size;
        }
        thread_context* thread = create_guest_thread(process, entry_point, 0, stack_reserve);
        void* tls = nullptr;
        if (thread == nullptr) {
            LOG_E("failed to create new thread\n");
            process_release(process);
        } else if (make_tls_block(process, thread, &tls) != 0) {
            process_release(process);
        } else if (win32_create_thread_object(thread, process, static_cast<tls_block*>(tls)) == 0) {
            thread_release(thread);
            process_release(process);
        } else {
            result = win32_create_process_object(process, parent);
            if (result == 0) {
                process_release(process);
            }
        }
    }
    // The "Please wait ..." notice stays for a second, whether creation worked or not.
    if (SDL_AddTimer(busy_notice_ms, vm_busy_timer_callback, nullptr) == 0) {
        display_busy_end();
    }
    return result;
}

uint32_t win32_create_thread(process_context* process, uint32_t start_address, uint32_t parameter,
                             uint32_t stack_size)
{
    if (stack_size == 0) {
        uint32_t entry_point = 0;
        process_get_main_module_info(process, &entry_point, &stack_size);
        if (stack_size == 0) {
            stack_size = default_stack_size;
        }
    }
    thread_context* thread = create_guest_thread(process, start_address, parameter, stack_size);
    if (thread == nullptr) {
        LOG_E("failed to create new thread\n");
        return 0;
    }
    void* tls = nullptr;
    if (make_tls_block(process, thread, &tls) != 0) {
        return 0;
    }
    win32_handle handle = win32_create_thread_object(thread, process, static_cast<tls_block*>(tls));
    if (handle == 0) {
        // No handle left: the thread never runs, and its slot is free again.
        thread_release(thread);
    }
    return handle;
}

uint32_t win32_create_host_thread(process_context* process, uint32_t (*function)(void* user_data), void* user_data)
{
    auto* start = static_cast<host_thread_start*>(libc::malloc(sizeof(host_thread_start)));
    if (start == nullptr) {
        LOG_E("failed to create new thread\n");
        return 0;
    }
    start->function = function;
    start->user_data = user_data;
    thread_context* thread =
        thread_create_host(process, host_thread_body, start, default_stack_size, process_get_icache(process));
    if (thread == nullptr) {
        LOG_E("failed to create new thread\n");
        libc::free(start);
        return 0;
    }
    void* tls = nullptr;
    if (make_tls_block(process, thread, &tls) != 0) {
        libc::free(start);
        return 0;
    }
    win32_handle handle = win32_create_thread_object(thread, process, static_cast<tls_block*>(tls));
    if (handle == 0) {
        thread_release(thread);
        libc::free(start);
    }
    return handle;
}

uint32_t win32_start_demo(const char* demo_name)
{
    const char* name = demo_name != nullptr ? demo_name : "";
    int (*register_demo)() = nullptr;
    const char16_t* image = nullptr;
    if (libc::strcmp(name, "aviplay") == 0) {
        register_demo = dll::register_demo_aviplay_module;
        image = u"demo_aviplay.exe";
    } else if (libc::strcmp(name, "quartz") == 0) {
        register_demo = dll::register_demo_quartz_module;
        image = u"demo_quartz.exe";
    } else {
        LOG_E("unknown demo app \"%s\"\n", name);
        return 0;
    }
    if (register_demo() != 0) {
        return 0;
    }
    return win32_create_process(nullptr, image, image, nullptr, u"@:\\");
}

} // namespace ruk::vm
