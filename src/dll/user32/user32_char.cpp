// user32: the ANSI character functions and OemToCharA. Text is stepped through one character at a time in the VM's
// ANSI code page (932 or 1252): a lead byte followed by a trail byte is one double-byte character, anything else one
// byte. Case changes touch the ASCII letters only, which in both code pages are the single bytes "A" to "Z" and "a" to
// "z", so a double-byte character (whose trail byte may look like a letter) is never changed. Strings are changed in
// place, and only as far as guest memory holds them.
#include "dll/user32/user32_string.h"

#include "dll/guest_args.h"
#include "dll/msvcrt/msvcrt_string.h"
#include "dll/user32/user32.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"

#include <string>

namespace ruk::dll::user32 {

namespace {

enum class case_change { lower, upper };

bool is_lead(char byte)
{
    return vm::i18n_is_lead_byte(static_cast<uint8_t>(byte)) != 0;
}

char change_byte(char byte, case_change change)
{
    if (change == case_change::lower && byte >= 'A' && byte <= 'Z') {
        return static_cast<char>(byte - 'A' + 'a');
    }
    if (change == case_change::upper && byte >= 'a' && byte <= 'z') {
        return static_cast<char>(byte - 'a' + 'A');
    }
    return byte;
}

char16_t change_unit(char16_t unit, case_change change)
{
    if (unit < 0x80) {
        return static_cast<char16_t>(static_cast<unsigned char>(change_byte(static_cast<char>(unit), change)));
    }
    return unit;
}

// Changes the case of the first `length` bytes at `text`, character by character; the bytes processed. A lead byte
// whose trail byte lies outside the range counts as one byte.
uint32_t change_bytes(char* text, uint32_t length, case_change change)
{
    uint32_t i = 0;
    while (i < length) {
        if (is_lead(text[i]) && i + 1 < length && text[i + 1] != '\0') {
            i += 2;
            continue;
        }
        text[i] = change_byte(text[i], change);
        ++i;
    }
    return i;
}

// The host address of the zero-terminated string at the guest address, writable, and its length; NULL (last error
// set) when it does not lie in guest memory.
char* writable_string(guest_ptr<char> text, uint32_t* length, uint32_t limit = 0xFFFFFFFFu)
{
    if (text.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char* host = nullptr;
    if (guest_strlen(guest_ptr<const char>(text.memory_base(), text.address()), length, limit)) {
        host = text.get(*length < limit ? *length + 1 : *length);
    }
    if (host == nullptr) {
        set_last_error(ERROR_NOACCESS);
    }
    return host;
}

// CharLowerA and CharUpperA: one character in the low word (its bytes low byte first), or a string.
uint32_t change_character_or_string(uint32_t value, case_change change, const char* name)
{
    if ((value >> 16) == 0) {
        LOG_D("%s(0x%08x)\n", name, value);
        char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
        // A double-byte character has no case to change.
        if (!(is_lead(bytes[0]) && bytes[1] != '\0')) {
            bytes[0] = change_byte(bytes[0], change);
        }
        const uint32_t result = (value & 0xFF00) | static_cast<uint8_t>(bytes[0]);
        LOG_D("%s(): return 0x%08x\n", name, result);
        return result;
    }
    const guest_ptr<char> text(vm::process_get_base(vm::process_get_current()), value);
    uint32_t length = 0;
    char* host = writable_string(text, &length);
    if (host == nullptr) {
        return value;
    }
    LOG_D("%s(\"%s\")\n", name, host);
    change_bytes(host, length, change);
    LOG_D("%s(): return \"%s\"\n", name, host);
    return value;
}

// CharLowerBuffA and CharUpperBuffA: at most `length` bytes, up to the string's terminator.
uint32_t change_buffer(guest_ptr<char> text, uint32_t length, case_change change, const char* name)
{
    if (length == 0) {
        return 0;
    }
    uint32_t found = 0;
    char* host = writable_string(text, &found, length);
    if (host == nullptr) {
        return 0;
    }
    const std::string shown(host, found);
    LOG_D("%s(\"%s\", %u)\n", name, shown.c_str(), length);
    const uint32_t processed = change_bytes(host, found, change);
    LOG_D("%s(): return %u\n", name, processed);
    return processed;
}

} // namespace

uint32_t ansi_fitting_bytes(const std::string& text, uint32_t room)
{
    uint32_t used = 0;
    while (used < text.size()) {
        const uint32_t step = is_lead(text[used]) && used + 1 < text.size() ? 2 : 1;
        if (used + step > room) {
            break;
        }
        used += step;
    }
    return used;
}

uint32_t _CharLowerA(uint32_t text)
{
    return change_character_or_string(text, case_change::lower, "CharLowerA");
}

uint32_t _CharUpperA(uint32_t text)
{
    return change_character_or_string(text, case_change::upper, "CharUpperA");
}

uint32_t _CharUpperW(uint32_t text)
{
    if ((text >> 16) == 0) {
        LOG_D("%s(0x%08x)\n", "CharUpperW", text);
        const uint32_t result = change_unit(static_cast<char16_t>(text), case_change::upper);
        LOG_D("%s(): return 0x%08x\n", "CharUpperW", result);
        return result;
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    const guest_ptr<char16_t> string(base, text);
    uint32_t units = 0;
    char16_t* host = nullptr;
    if (msvcrt::guest_wcslen_checked(base, text, &units)) {
        host = string.get(units + 1);
    }
    if (host == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return text;
    }
    LOG_D("%s(\"%S\")\n", "CharUpperW", host);
    for (uint32_t i = 0; i < units; ++i) {
        host[i] = change_unit(host[i], case_change::upper);
    }
    LOG_D("%s(): return \"%S\"\n", "CharUpperW", host);
    return text;
}

uint32_t _CharLowerBuffA(guest_ptr<char> text, uint32_t length)
{
    return change_buffer(text, length, case_change::lower, "CharLowerBufferA");
}

uint32_t _CharUpperBuffA(guest_ptr<char> text, uint32_t length)
{
    return change_buffer(text, length, case_change::upper, "CharUpperBuffA");
}

guest_ptr<const char> _CharNextA(guest_ptr<const char> position)
{
    const char* here = position.get(1);
    if (here == nullptr || *here == '\0') {
        return position;
    }
    if (is_lead(*here)) {
        // A lead byte right before the terminator is a character of its own.
        const char* pair = position.get(2);
        if (pair != nullptr && pair[1] != '\0') {
            return position + 2;
        }
    }
    return position + 1;
}

guest_ptr<const char> _CharPrevA(guest_ptr<const char> start, guest_ptr<const char> position)
{
    if (position.address() <= start.address()) {
        return start;
    }
    const uint32_t span = position.address() - start.address();
    const char* text = start.get(span);
    if (text == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return start;
    }
    // Walk from the start: the previous character is the last one that begins before the position.
    uint32_t i = 0;
    for (;;) {
        const uint32_t next = i + (is_lead(text[i]) && i + 1 < span ? 2 : 1);
        if (next >= span) {
            return start + i;
        }
        i = next;
    }
}

uint32_t _IsCharLowerA(uint32_t character)
{
    // The single bytes "a" to "z" are the same characters in both code pages.
    const uint8_t byte = static_cast<uint8_t>(character);
    return byte >= 'a' && byte <= 'z' ? 1 : 0;
}

uint32_t _OemToCharA(guest_ptr<const char> source, guest_ptr<char> destination)
{
    if (source.is_null() || destination.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    uint32_t length = 0;
    const char* from = guest_strlen(source, &length) ? source.get(length + 1) : nullptr;
    char* to = from != nullptr ? destination.get(length + 1) : nullptr;
    if (to == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    char16_t* shown = vm::i18n_ansi_to_utf16_dup(from, -1);
    LOG_W("%s: [STUB] return TRUE (lpszSrc=\"%S\")\n", "_OemToCharA", shown != nullptr ? shown : u"");
    vm::i18n_free(shown);
    // The bytes are taken unchanged; source and destination may be the same string.
    libc::memmove(to, from, length + 1);
    return 1;
}

} // namespace ruk::dll::user32
