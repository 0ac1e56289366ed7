// user32: the Windows-style formatter behind wsprintfA/W and wvsprintfA/W, and the ANSI character functions (case
// changes on the ASCII letters only, stepping through text of the VM's ANSI code page) with OemToCharA.
//
// wsprintf accepts a narrower set of directives than the C runtime's printf: the flags "-", "#" and "0", a width, a
// precision, an optional size prefix "h", "l" or "I" and one of the conversions c, d, i, p, s, u, x, X, C and S (see
// `wsprintf_directive`). Every directive takes the next 32-bit slot of the argument list. A directive that passed
// that check is rendered by the C runtime's own formatting engine, so "%ld" stays 32 bits and wide text is UTF-16.
// The output holds at most 1,023 characters and a terminator.
#pragma once

#include "dll/thunk.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ruk::dll::user32 {

// The most a wsprintf call stores, terminator included.
constexpr uint32_t WSPRINTF_LIMIT = 1024;

enum class wsprintf_parse { ok, bad_format, bad_conversion };

// Checks the directive at `text` (which starts with '%') against wsprintf's forms. `*length` is its length from
// '%' to the conversion letter (or to the end of the text); on success `*engine_form` is the same directive as the C
// runtime engine spells it for the text kind of the call (`wide`: the W forms, where "%s" and "%c" are UTF-16 and
// "%S" and "%C" are ANSI). bad_format: the directive is malformed (a "*", a flag wsprintf lacks, over-long);
// bad_conversion: the letter or its size prefix is not one wsprintf knows, or the format ends after the '%'.
wsprintf_parse wsprintf_directive(const char* text, bool wide, size_t* length, std::string* engine_form);

// The engine: formats the host format text with the guest argument list at `args` into `out`, cut at 1,023 bytes.
// With `wide` the W forms' meaning of the string and character conversions applies (the text itself is ANSI). An
// invalid format ends the app after its E line; an argument that cannot be read (a "%s" pointer outside guest
// memory, an argument list that ends there) ends the output before its directive: false after the E line.
bool wsprintf_format(uint8_t* memory_base, const std::string& format, uint32_t args, bool wide, std::string* out);

int32_t _wsprintfA(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args);
int32_t _wsprintfW(guest_ptr<char16_t> buffer, guest_ptr<const char16_t> format, guest_varargs args);
int32_t _wvsprintfA(guest_ptr<char> buffer, guest_ptr<const char> format, uint32_t args);
int32_t _wvsprintfW(guest_ptr<char16_t> buffer, guest_ptr<const char16_t> format, uint32_t args);

// How many bytes of `text` fit into `room` bytes without splitting a double-byte character of the ANSI code page.
uint32_t ansi_fitting_bytes(const std::string& text, uint32_t room);

// A value whose high 16 bits are zero is one character (for the A forms its bytes low byte first); anything else
// is the guest address of a zero-terminated string changed in place.
uint32_t _CharLowerA(uint32_t text);
uint32_t _CharUpperA(uint32_t text);
uint32_t _CharUpperW(uint32_t text);
uint32_t _CharLowerBuffA(guest_ptr<char> text, uint32_t length);
uint32_t _CharUpperBuffA(guest_ptr<char> text, uint32_t length);
guest_ptr<const char> _CharNextA(guest_ptr<const char> position);
guest_ptr<const char> _CharPrevA(guest_ptr<const char> start, guest_ptr<const char> position);
uint32_t _IsCharLowerA(uint32_t character);
uint32_t _OemToCharA(guest_ptr<const char> source, guest_ptr<char> destination);

} // namespace ruk::dll::user32
