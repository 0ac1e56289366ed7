// msvcr100.dll and msvcr100d.dll: the bound exports and the attach routine.
#include "dll/msvcr100/msvcr100.h"

#include "dll/msvcrt/msvcrt.h"
#include "dll/msvcrt/msvcrt_format.h"
#include "dll/msvcrt/msvcrt_string.h"
#include "platform/libc.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"

namespace ruk::dll::msvcr100 {

namespace {

// At process attach this code builds the guest's ANSI command line, and afterwards it answers the
// calls of the bound exports. Exit, sprintf, strlen and the plain initialiser walk pass their
// guest values unchanged to msvcrt's host functions, while the walk that stops on an error and the
// lead-byte test are done here. Guest code finds the command line through the pointer stored in
// `_acmdln`, so attach has to run before anything reads it.
constexpr uint32_t COMMAND_LINE_SIZE = 260;

int attach(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    if (reason != DLL_PROCESS_ATTACH) {
        return 0;
    }
    vm::process_context* process = vm::thread_get_process(thread);
    auto* buffer = static_cast<char*>(vm::process_alloc(process, COMMAND_LINE_SIZE));
    if (buffer == nullptr) {
        LOG_E("failed to allocate memory\n");
        return -1;
    }
    auto* acmdln = static_cast<uint8_t*>(vm::module_get_proc_host(module, "_acmdln"));
    if (acmdln == nullptr) {
        LOG_E("failed to get export variable \"_acmdln\"\n");
        return -1;
    }
    // `_acmdln` is a 4-byte guest pointer, so it gets the buffer's guest address; a host address
    // would mean nothing to the app.
    const uint32_t address = vm::host_to_guest(vm::process_get_base(process), buffer);
    libc::memcpy(acmdln, &address, sizeof address);
    // Cut to 260 bytes with the terminator; never freed (it lives as long as the process).
    buffer[0] = '\0';
    const char16_t* command_line = vm::process_get_command_line_w(process);
    // Without a command line `_acmdln` still points to a valid, empty string.
    if (command_line != nullptr) {
        uint32_t bytes = 0;
        vm::i18n_utf16_to_ansi(&bytes, buffer, COMMAND_LINE_SIZE - 1, command_line, -1);
        // The index is clamped to the buffer: a count of 12 ends the text at buffer[12], a count
        // of 300 at buffer[259].
        buffer[bytes < COMMAND_LINE_SIZE ? bytes : COMMAND_LINE_SIZE - 1] = '\0';
    }
    buffer[COMMAND_LINE_SIZE - 1] = '\0';
    return 0;
}

} // namespace

int msvcr100_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    return attach(thread, module, reason);
}

int msvcr100d_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    return attach(thread, module, reason);
}

int32_t __CrtSetCheckCount(int32_t count)
{
    LOG_W("%s: [STUB] return -1\n", "__CrtSetCheckCount");
    return -1;
}

int32_t __initterm(uint32_t begin, uint32_t end)
{
    // The app's initialisers (C++ constructors among them) run, as msvcrt's do.
    return msvcrt::__initterm(begin, end);
}

int32_t __initterm_e(uint32_t begin, uint32_t end)
{
    // Runs the non-zero entries in ascending order; the first non-zero result ends the
    // walk and is returned (an initialiser that failed).
    if (end == 0) {
        return 0;
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    vm::thread_context* thread = vm::thread_get_current();
    // `end` is exclusive: 0x1000 to 0x100C visits 0x1000, 0x1004 and 0x1008, and `begin` at or
    // above `end` runs nothing.
    for (uint32_t at = begin; at < end; at += 4) {
        const uint32_t* entry = guest_ptr<const uint32_t>(base, at).get();
        // An entry without a usable host address ends the walk, and the result is still 0.
        if (entry == nullptr) {
            break;
        }
        if (*entry != 0) {
            const int32_t result = static_cast<int32_t>(vm::thread_call_cdecl(thread, *entry, 0));
            if (result != 0) {
                return result;
            }
        }
    }
    return 0;
}

int32_t __ismbblead(int32_t c)
{
    // Only the low byte is tested, so 0x181 counts as 0x81 and -1 as 0xFF.
    return vm::i18n_is_lead_byte(static_cast<uint8_t>(c)) ? 1 : 0;
}

void _exit(int32_t status)
{
    msvcrt::_exit(status);
}

int32_t _sprintf(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args)
{
    return msvcrt::_sprintf(buffer, format, args);
}

uint32_t _strlen(guest_ptr<const char> text)
{
    return msvcrt::_strlen(text);
}

} // namespace ruk::dll::msvcr100
