// Fatal errors: the message is logged, the main thread stores the first one and shows it
// on the overlay menu with the faulting guest thread's registers, and the program stays
// on that error screen.
#include "platform/libc.h"
#include "vm/display.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm_state.h"

#include <cstdarg>

namespace ruk::vm {

namespace {

// Adapts vm_show_error to the call queue's signature; 0 is returned only for a later error, since
// the first one leaves by exception.
intptr_t vm_error_screen_callback(intptr_t message, intptr_t thread)
{
    vm_show_error(reinterpret_cast<const char*>(message), reinterpret_cast<thread_context*>(thread));
    return 0;
}

[[noreturn]] void vm_raise_error_v(int category, const char* format, va_list args)
{
    thread_context* thread = thread_get_current();
    char message[fatal_message_size];
    int length = libc::snprintf(message, sizeof message, "%s Error: ", vm_error_category_text(category));
    if (length < 0) {
        length = 0;
        message[0] = '\0';
    }
    // Appends the caller's text after the prefix: "Internal Error: " takes 16 characters, so 1008
    // of the 1024 bytes remain, terminator included. A null format leaves the prefix alone.
    if (format != nullptr && static_cast<uint32_t>(length) + 1 < sizeof message) {
        libc::vsnprintf(message + length, sizeof message - static_cast<uint32_t>(length), format, args);
    }
    LOG_E("%s\n", message);
    // The text is passed by address from this stack frame, so the frame has to last until the main
    // thread has used it.
    vm_call_on_main_thread(vm_error_screen_callback, reinterpret_cast<intptr_t>(message),
                           reinterpret_cast<intptr_t>(thread));
    // Answered only when a fatal message was already shown: this error ends its thread.
    process_terminate_all();
    throw static_cast<vm_fatal_exception>(nullptr);
}

} // namespace

const char* vm_error_category_text(int category)
{
    switch (category) {
    case ERROR_CATEGORY_INTERNAL: return "Internal";
    case ERROR_CATEGORY_CPU: return "x86 CPU Emulation";
    case ERROR_CATEGORY_WIN32: return "Win32 API Emulation";
    default: return "Unknown";
    }
}

void vm_raise_error(int category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vm_raise_error_v(category, format, args);
}

void vm_raise_internal(const char* message)
{
    // The fixed format keeps percent signs in the message from being read as conversions.
    vm_raise_error(ERROR_CATEGORY_INTERNAL, "%s", message);
}

vm_main_thread_function vm_get_error_screen_callback()
{
    return vm_error_screen_callback;
}

const char* vm_get_fatal_message()
{
    return vm_state.fatal_message;
}

void vm_show_error(const char* message, thread_context* thread)
{
    // Only the first error is kept; a later one returns normally, which lets its raising thread go
    // on to end itself.
    if (vm_state.fatal_message[0] != '\0') {
        return;
    }
    char* stored = vm_state.fatal_message;
    // The leading newline makes the first byte nonzero even for an empty message, and that byte is
    // the test for a fatal error here and in vm_run.
    int length = libc::snprintf(stored, fatal_message_size, "\n%s\n\n", message);
    if (length < 0) {
        length = 0;
    }
    uint32_t registers[9];
    // Without a thread, or when its registers cannot be read, the message stands without the dump.
    if (thread != nullptr && thread_get_registers(thread, registers) == 0 &&
        static_cast<uint32_t>(length) + 1 < fatal_message_size) {
        libc::snprintf(stored + length, fatal_message_size - static_cast<uint32_t>(length),
                       "[CPU Register]\nEIP=0x%08x\nEAX=0x%08x ECX=0x%08x EDX=0x%08x EBX=0x%08x\n"
                       "ESP=0x%08x EBP=0x%08x ESI=0x%08x EDI=0x%08x\n",
                       registers[0], registers[1], registers[2], registers[3], registers[4], registers[5],
                       registers[6], registers[7], registers[8]);
    }
    display_open_menu(stored);
    // Unwinds the main thread out of its event loop into vm_run, which then shows the error screen
    // or, when headless, returns -1.
    throw static_cast<vm_fatal_exception>(nullptr);
}

} // namespace ruk::vm
