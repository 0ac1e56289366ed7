// The virtual machine's spine: start-up, the main loop, shut-down, fatal errors and the
// main-thread call queue.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct thread_context;

// Categories of fatal errors, shown before the message.
enum error_category : int {
    ERROR_CATEGORY_INTERNAL = 0,    // "Internal"
    ERROR_CATEGORY_CPU = 1,         // "x86 CPU Emulation"
    ERROR_CATEGORY_WIN32 = 2,       // "Win32 API Emulation"
};

// Thrown (as a null pointer) to unwind out of a fatal error; the message is in vm_state.
struct vm_fatal_error {};
using vm_fatal_exception = vm_fatal_error*;

constexpr uint32_t fatal_message_size = 1024;

// Start-up, loop and shut-down.
int vm_init(const char* base_path);
int vm_run();
void vm_shutdown();
bool vm_is_main_thread();
uint32_t vm_get_ticks();
[[noreturn]] void vm_exit();
int vm_boot_process(void* out_boot_result);
// True when PONDLE_HEADLESS is "1": a fatal error ends the program instead of waiting on
// the error screen.
bool vm_is_headless();

// Fatal errors.
[[noreturn]] void vm_raise_error(int category, const char* format, ...);
[[noreturn]] void vm_raise_internal(const char* message);
void vm_show_error(const char* message, thread_context* thread);
using vm_main_thread_function = intptr_t (*)(intptr_t argument, intptr_t second_argument);
vm_main_thread_function vm_get_error_screen_callback();
// The first fatal message ("" while none was shown).
const char* vm_get_fatal_message();
const char* vm_error_category_text(int category);

// Main-thread call queue.
intptr_t vm_call_on_main_thread(vm_main_thread_function function, intptr_t argument, intptr_t second_argument);
bool vm_main_thread_queue_empty();
// Runs the oldest queued request on the main thread; false when the queue was empty.
bool vm_serve_main_thread_request();
// Main thread, while nothing is shown: waits until a request is queued or a VM event is
// posted, at most timeout_ms.
void vm_wait_main_thread_request(uint32_t timeout_ms);

// VM events: SDL user events with these codes.
enum vm_event_code : int32_t {
    VM_EVENT_PROCESS_TERMINATED = 0,
    VM_EVENT_MOUSE_BUTTON_UP = 1,
};
void vm_post_process_terminated();
uint32_t vm_tap_release_callback(uint32_t interval, void* data);
uint32_t vm_busy_timer_callback(uint32_t interval, void* data);

// Clears the state (start of vm_init) and records the calling thread as the main thread.
void vm_state_reset();

} // namespace ruk::vm
