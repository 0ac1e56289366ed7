// msvcrt.dll: the printf and scanf engines and their exports. Both engines walk the guest's
// format, take their arguments from a guest argument list (32-bit words on the guest stack)
// and render or read one directive at a time with the guest's sizes: int and long are 32
// bits, "ll" and "I64" values take two words, a double takes two words, and "%S", "%ls",
// "%C" and "%lc" are UTF-16 text. No directive is handed to the host that the engines have
// not checked, and the scanner never stores more than the guest variable holds.
#pragma once

#include "dll/msvcrt/msvcrt.h"
#include "dll/thunk.h"

#include <cstdint>
#include <string>

namespace ruk::dll::msvcrt {

// The printf engine: formats the guest format string at `format` with the argument list at
// guest address `args` into `text`. Returns the number of characters, or -1 after one E
// line (`text` then holds what was produced before the failure). `function` names the
// caller in the log lines.
int32_t format_guest(uint8_t* memory_base, uint32_t format, uint32_t args, std::string* text,
                     const char* function = "_vsprintf");
// The same engine over a host format string, for a format the caller has read already
// (wsprintf hands it each directive in turn).
int32_t format_host(uint8_t* memory_base, const std::string& format, uint32_t args, std::string* text,
                    const char* function = "_vsprintf");

// The scanf engine over host text (zero-terminated), with the guest format string at
// `format` and the argument list (guest addresses of the variables) at `args`. Returns the
// number of conversions, or -1 when the input ended before a conversion; format errors and
// literal mismatches end the calling guest thread after their E line.
int32_t scan_guest(uint8_t* memory_base, const char* input, uint32_t format, uint32_t args);

// The exports.
int32_t _sprintf(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args);
int32_t _vsprintf(guest_ptr<char> buffer, guest_ptr<const char> format, uint32_t args);
int32_t __vsnprintf(guest_ptr<char> buffer, uint32_t count, guest_ptr<const char> format, uint32_t args);
int32_t _sscanf(guest_ptr<const char> text, guest_ptr<const char> format, guest_varargs args);
int32_t _vsscanf(guest_ptr<const char> text, guest_ptr<const char> format, uint32_t args);
// Streams: the formatted text goes to the stream's file; fscanf scans one line of it.
int32_t _fprintf(guest_ptr<msvcrt_file> stream, guest_ptr<const char> format, guest_varargs args);
int32_t _fscanf(guest_ptr<msvcrt_file> stream, guest_ptr<const char> format, guest_varargs args);

} // namespace ruk::dll::msvcrt
