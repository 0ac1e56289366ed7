// The Win32 layer: start-up, process and thread creation, the Windows version presented to
// the guest, system colours, the abort of unfinished API paths and the close request.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct process_context;

// Start-up (last step of vm_init): 0, or -1 after one E line. Returns only once the System
// process's boot thread has loaded and attached kernel32, gdi32 and user32, or has failed.
int win32_init();
// Host body of the System process's boot thread; `ready` points at the start-up's ready
// byte (WIN32_BOOT_* values).
int win32_system_boot_thread(void* ready);
// True for the System process of the current start-up (false for null).
bool win32_is_system_process(const process_context* process);
// Longest time win32_init waits for the System boot thread, in milliseconds.
constexpr uint32_t WIN32_BOOT_TIMEOUT_MS = 30000;
enum win32_boot_state : uint8_t {
    WIN32_BOOT_PENDING = 0,
    WIN32_BOOT_READY = 1,
    WIN32_BOOT_FAILED = 2,
};

// Process and thread creation. Each returns the handle of the new object, or 0; nothing is
// started (process_start, thread_resume/thread_start do that).
uint32_t win32_create_process(process_context* parent, const char16_t* image_path, const char16_t* command_line,
                              const char16_t* environment, const char16_t* current_folder);
uint32_t win32_create_thread(process_context* process, uint32_t start_address, uint32_t parameter,
                             uint32_t stack_size);
uint32_t win32_create_host_thread(process_context* process, uint32_t (*function)(void* user_data), void* user_data);
// Starts the built-in demo program of that name ("aviplay" or "quartz").
uint32_t win32_start_demo(const char* demo_name);

process_context* win32_get_process(uint32_t process_handle);
uint32_t win32_get_process_handle(process_context* process);
int win32_get_process_exit_code(uint32_t process_handle, uint32_t* exit_code);

// Version and colours.
int win32_get_os_version(uint8_t* major, uint8_t* minor, uint32_t* build);
bool win32_is_nt();
uint32_t win32_get_sys_color(int32_t index);
constexpr uint32_t WIN32_SYS_COLORS = 32;
// Clears the close request and sets the system colours (part of win32_init).
void win32_system_reset();

// Unfinished API paths: a fatal error "Abort @ <path below the source root>:<line>".
[[noreturn]] void win32_abort(const char* path, int32_t line);
// The close-request flag; `clear` nonzero clears it after the read.
uint8_t win32_take_close_request(uint8_t clear);

} // namespace ruk::vm
