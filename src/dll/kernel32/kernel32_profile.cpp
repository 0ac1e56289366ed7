// kernel32.dll: private profile (INI) files. Reading is a small line parser over the file
// layer, with nothing cached: every call opens, scans and closes the file. The per-user
// profile and all writing are stubs that log and return fixed results.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstring>
#include <string>

namespace ruk::dll::kernel32 {

namespace {

// Answers guest requests for INI values by scanning the file line by line until the section and
// key are found. The ANSI string, integer and struct calls share read_profile_string, which works
// as a small state machine over host strings; the wide call has a scanner of its own that converts
// each piece to UTF-16 before comparing. The default text is delivered when the file or the key is
// missing, so callers get a usable string in both cases. Whoever opens the file closes it before
// returning or stopping. No state survives a call.
constexpr int ansi_line_bytes = 256;
// Counted in bytes, not UTF-16 units: the wide call also reads the file as narrow text and
// converts afterwards.
constexpr int wide_line_bytes = 1024;

// Compares whole strings and folds only the letters A to Z, so "Sound" equals "sound" while bytes
// above 0x7F must match exactly. Unsigned values keep those high bytes from turning negative in
// the range tests.
bool same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(*a);
        auto y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
        if (x == 0) {
            return true;
        }
    }
}

// The wide counterpart, with the same ASCII-only folding. The loop stops at the shorter string, so
// the final test must require that both have ended; otherwise "Key" would match "Keys".
bool same_name(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] - u'A' + u'a') : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] - u'A' + u'a') : b[i];
        if (x != y) {
            return false;
        }
    }
    return i == a.size() && b[i] == 0;
}

vm::fs_file* open_profile(const char16_t* path)
{
    // The file is resolved through the calling process's file system context and opened read-only.
    // The caller owns the result, tests it for null and must close it.
    return vm::fs_open(vm::process_get_fs_context(vm::process_get_current()), path, vm::FS_O_TEXT | vm::FS_O_RDONLY);
}

// Copies `text` into the buffer, at most size - 1 bytes and a zero; returns the bytes copied.
uint32_t copy_bounded(char* out, uint32_t size, const char* text)
{
    // This must precede the subtraction below: with size 0, size - 1 would wrap, no cut would
    // happen and the copy would overrun the buffer.
    if (size == 0) {
        return 0;
    }
    uint32_t length = static_cast<uint32_t>(libc::strlen(text));
    if (length > size - 1) {
        length = size - 1;
    }
    libc::memcpy(out, text, length);
    out[length] = 0;
    return length;
}

// The starting state depends on whether a section was given. Only find_section ever changes state,
// moving to find_key or list_keys once its header matches; list_sections runs to the end of the
// file.
enum class scan_state { find_section, list_sections, find_key, list_keys };

// The ANSI reader over host strings: `section` or `key` NULL asks for the list of section
// or key names. `out` holds `size` bytes.
uint32_t read_profile_string(const char* caller, const char* section, const char* key, const char* fallback,
                             char* out, uint32_t size, const char* file_name)
{
    if (fallback == nullptr) {
        fallback = "";
    }
    const uint32_t fallback_length = static_cast<uint32_t>(libc::strlen(fallback));
    char16_t* path = vm::i18n_ansi_to_utf16_dup(file_name, -1);
    vm::fs_file* file = path != nullptr ? open_profile(path) : nullptr;
    // The converted path is needed only for opening. A failed conversion and a failed open both
    // end up as a null file and share the branch below.
    vm::i18n_free(path);
    if (file == nullptr) {
        LOG_E("failed to open \"%s\"\n", file_name);
        // Without a file the default has to fit whole, terminator included, or the call stops.
        // This is stricter than the end of the function, where a long default is cut.
        if (size < fallback_length + 1) {
            TODO_STOP(todo_for{caller}, "nSize=%u\n", size);
        }
        libc::memcpy(out, fallback, fallback_length + 1);
        return fallback_length;
    }

    scan_state state = section != nullptr ? scan_state::find_section : scan_state::list_sections;
    uint32_t listed = 0;    // bytes of the list so far
    // Together with the bytes already listed this always adds up to size, which is what lets
    // append check each name against one number.
    uint32_t remaining = size;
    bool value_found = false;
    uint32_t result = 0;
    char line[ansi_line_bytes];
    // Adds a name and two zeros but advances past only one, so the next name overwrites the second
    // and the list is always closed by a double zero. With size 16, "abc" makes listed 4 and
    // remaining 12, and the next name starts at offset 4. The file is closed before stopping,
    // since nothing after that point would do it.
    auto append = [&](const char* name, uint32_t length) {
        if (!(length + 2 < remaining)) {
            vm::fs_close(file);
            TODO_STOP(todo_for{caller}, "buffer is too small\n");
        }
        libc::memcpy(out + listed, name, length);
        out[listed + length] = 0;
        out[listed + length + 1] = 0;
        listed += length + 1;
        remaining -= length + 1;
    };

    bool scanning = true;
    while (scanning && vm::fs_gets(file, line, sizeof line) != nullptr) {
        if (line[0] == ';') {
            continue;
        }
        // When the line has no line end, the index is that of the terminator, so the store changes
        // nothing.
        line[libc::strcspn(line, "\r\n")] = 0;
        char* text = line + libc::strspn(line, " \t");
        size_t length = libc::strlen(text);
        // Skipping empty lines also keeps text[length - 1] below from reading before the start of
        // the text.
        if (length == 0) {
            continue;
        }
        // Since a lone "[" fails the second test, a header has at least two characters and length
        // - 2 cannot wrap. For "[Sound]" the length is 7 and the name has 5 characters.
        bool header = text[0] == '[' && text[length - 1] == ']';
        char* equals = libc::strchr(text, '=');
        switch (state) {
        case scan_state::find_section:
            if (header) {
                // Overwriting the bracket ends the string there, so text + 1 is the bare section
                // name.
                text[length - 1] = 0;
                if (same_name(text + 1, section)) {
                    state = key != nullptr ? scan_state::find_key : scan_state::list_keys;
                }
            }
            break;
        case scan_state::list_sections:
            if (header) {
                append(text + 1, static_cast<uint32_t>(length - 2));
            }
            break;
        case scan_state::find_key:
            // Inside the section, a line without '=' ends the search; this is how the next
            // section's header stops it, so a key of a later section is not taken by mistake.
            if (equals == nullptr) {
                scanning = false;
                break;
            }
            *equals = 0;
            // The line has just been split at '=', so "Volume=80" is now the key "Volume" and the
            // value "80". Blanks around '=' are not trimmed and stay part of the key or the value.
            if (same_name(text, key)) {
                result = copy_bounded(out, size, equals + 1);
                value_found = true;
                scanning = false;
            }
            break;
        case scan_state::list_keys:
            if (equals == nullptr) {
                scanning = false;
                break;
            }
            // The name is passed by pointer and length, so the line does not have to be split
            // here. Only the part before '=' is listed, not the value.
            append(text, static_cast<uint32_t>(equals - text));
            break;
        }
    }
    vm::fs_close(file);
    // A separate flag is needed because a key with nothing after '=' gives result 0. Testing the
    // result instead would replace that empty value with the default.
    if (value_found) {
        return result;
    }
    // The length returned for a list counts the zero after each name but not the one closing the
    // list. An empty list falls through to the default.
    if (listed != 0) {
        return listed;
    }
    return copy_bounded(out, size, fallback);
}

// A guest ANSI string argument: NULL stays NULL; an unusable pointer is reported through
// `usable`.
const char* string_argument(guest_ptr<const char> text, bool* usable)
{
    if (text.is_null()) {
        return nullptr;
    }
    const char* host = guest_string(text);
    if (host == nullptr) {
        *usable = false;
    }
    return host;
}

} // namespace

uint32_t _GetPrivateProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                                   guest_ptr<const char> lpDefault, guest_ptr<char> lpReturnedString, uint32_t nSize,
                                   guest_ptr<const char> lpFileName)
{
    // One flag collects the outcome of all four strings, so a single test covers them. It
    // separates an unreadable pointer, which fails the call, from a NULL section or key, which
    // asks for a list.
    bool usable = true;
    const char* section = string_argument(lpAppName, &usable);
    const char* key = string_argument(lpKeyName, &usable);
    const char* fallback = string_argument(lpDefault, &usable);
    const char* file_name = string_argument(lpFileName, &usable);
    char* out = lpReturnedString.get(nSize);
    if (!usable || file_name == nullptr || out == nullptr) {
        return 0;
    }
    return read_profile_string("_GetPrivateProfileStringA", section, key, fallback, out, nSize, file_name);
}

uint32_t _GetPrivateProfileStringW(guest_ptr<const char16_t> lpAppName, guest_ptr<const char16_t> lpKeyName,
                                   guest_ptr<const char16_t> lpDefault, guest_ptr<char16_t> lpReturnedString,
                                   uint32_t nSize, guest_ptr<const char16_t> lpFileName)
{
    const char16_t* section = lpAppName.is_null() ? nullptr : guest_wstring(lpAppName);
    const char16_t* key = lpKeyName.is_null() ? nullptr : guest_wstring(lpKeyName);
    // A NULL default becomes an empty string at once, so a null pointer in the test below can only
    // mean that it was unreadable.
    const char16_t* fallback = lpDefault.is_null() ? u"" : guest_wstring(lpDefault);
    const char16_t* file_name = guest_wstring(lpFileName);
    char16_t* out = lpReturnedString.get(nSize);
    // The nSize test belongs here, before fill is used: fill subtracts 1 from nSize and relies on
    // it being at least 1.
    if ((!lpAppName.is_null() && section == nullptr) || (!lpKeyName.is_null() && key == nullptr) ||
        fallback == nullptr || file_name == nullptr || out == nullptr || nSize == 0) {
        return 0;
    }
    // Copies at most nSize - 1 characters and zero-fills the rest of the buffer.
    auto fill = [&](const char16_t* text, size_t length) {
        // With nSize 8 and a text of 3 characters, 6 bytes are copied and the other 5 units are
        // cleared. With 10 characters the count is 7 and the last unit is still zero, so the
        // result always ends inside the buffer.
        size_t count = length < nSize - 1 ? length : nSize - 1;
        libc::memcpy(out, text, count * 2);
        libc::memset(out + count, 0, (nSize - count) * 2);
        return static_cast<uint32_t>(count);
    };
    size_t fallback_length = std::char_traits<char16_t>::length(fallback);

    vm::fs_file* file = open_profile(file_name);
    if (file == nullptr) {
        LOG_E("failed to open \"%S\"\n", file_name);
        if (!lpDefault.is_null() && nSize < fallback_length + 1) {
            TODO_STOP("nSize=%u\n", nSize);
        }
        return fill(fallback, fallback_length);
    }
    if (section == nullptr) {
        vm::fs_close(file);
        TODO_STOP("need to copy all sections\n");
    }
    if (key == nullptr) {
        vm::fs_close(file);
        TODO_STOP("need to copy all keys and values of section \"%S\"\n", section);
    }
    // The default goes in first and is overwritten on a match. Reaching the end of the file
    // therefore needs no extra handling, and fill's clearing removes what is left of a longer
    // default.
    uint32_t result = fill(fallback, fallback_length);

    auto to_utf16 = [](const char* text, size_t length) {
        std::u16string converted;
        // The pieces point into the middle of a line and have no terminator of their own, so each
        // is copied before conversion. If the conversion fails, the result is an empty string.
        std::string bytes(text, length);
        if (char16_t* wide = vm::i18n_ansi_to_utf16_dup(bytes.c_str(), -1)) {
            converted = wide;
            vm::i18n_free(wide);
        }
        return converted;
    };
    char line[wide_line_bytes];
    bool inside = false;
    while (vm::fs_gets(file, line, sizeof line) != nullptr) {
        // Here the bracket must be the first character of the line, and text after the closing one
        // is ignored. In "[Sound] x" the closing bracket is at index 6, so the name has 6 - 1 = 5
        // characters.
        const char* close = line[0] == '[' ? libc::strchr(line, ']') : nullptr;
        if (close != nullptr) {
            // Recomputed at each header, so another section ends the search area, and a later
            // section with the same name opens it again.
            inside = same_name(to_utf16(line + 1, static_cast<size_t>(close - line - 1)), section);
            continue;
        }
        if (!inside) {
            continue;
        }
        line[libc::strcspn(line, "\n")] = 0;
        const char* equals = libc::strchr(line, '=');
        // Unlike the ANSI scanner, a line without '=' is skipped and the section goes on. The null
        // test must come first, because the key length is computed from this pointer.
        if (equals == nullptr || !same_name(to_utf16(line, static_cast<size_t>(equals - line)), key)) {
            continue;
        }
        std::u16string value = to_utf16(equals + 1, libc::strlen(equals + 1));
        result = fill(value.c_str(), value.size());
        // The first matching key wins; later duplicates are not read.
        break;
    }
    vm::fs_close(file);
    return result;
}

uint32_t _GetPrivateProfileIntA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName, int32_t nDefault,
                                guest_ptr<const char> lpFileName)
{
    bool usable = true;
    const char* section = string_argument(lpAppName, &usable);
    const char* key = string_argument(lpKeyName, &usable);
    const char* file_name = string_argument(lpFileName, &usable);
    // Without readable arguments the default is returned as a number, with no file access.
    if (!usable || file_name == nullptr) {
        return static_cast<uint32_t>(nDefault);
    }
    char fallback[16];
    char value[16];
    // The longest default, "-2147483648", takes 11 characters and a zero, so 16 bytes hold it.
    libc::snprintf(fallback, sizeof fallback, "%d", nDefault);
    // The default travels as text, so a found value and a missing one are both parsed below.
    // "0x1F" gives 31, "80abc" gives 80, and a default of -1 comes back as 0xFFFFFFFF.
    read_profile_string("_GetPrivateProfileIntA", section, key, fallback, value, sizeof value, file_name);
    // Base 0, read as unsigned 32-bit: "0x" hexadecimal, a leading 0 octal; a sign wraps.
    return static_cast<uint32_t>(libc::strtoul(value, nullptr, 0));
}

uint32_t _GetPrivateProfileStructA(guest_ptr<const char> lpszSection, guest_ptr<const char> lpszKey,
                                   guest_ptr<uint8_t> lpStruct, uint32_t uSizeStruct, guest_ptr<const char> szFile)
{
    bool usable = true;
    const char* section = string_argument(lpszSection, &usable);
    const char* key = string_argument(lpszKey, &usable);
    const char* file_name = string_argument(szFile, &usable);
    TODO_NOTE("lpAppName=\"%s\", lpKeyName=\"%s\", uSizeStruct=%u\n", section != nullptr ? section : "(null)",
              key != nullptr ? key : "(null)", uSizeStruct);
    uint8_t* out = lpStruct.get(uSizeStruct);
    // The size limit is tested before the text buffer is allocated. At 0x10000 bytes the buffer
    // needs 131,075 bytes, so a huge guest value cannot force a huge allocation.
    if (!usable || file_name == nullptr || out == nullptr || uSizeStruct > 0x10000) {
        return 0;
    }
    // Two hex digits per byte plus a small margin for terminators: a struct of 2 bytes gets 7. The
    // zero fill matters, because the loop below reads every digit position even when the file held
    // fewer.
    std::string text(static_cast<size_t>(uSizeStruct) * 2 + 3, '\0');
    read_profile_string("_GetPrivateProfileStructA", section, key, "", text.data(), static_cast<uint32_t>(text.size()),
                        file_name);
    // Characters that are not hex digits count as 0, the terminator among them, so the decoding
    // loop needs no end test.
    auto digit = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') {
            return static_cast<uint8_t>(c - '0');
        }
        if (c >= 'a' && c <= 'f') {
            return static_cast<uint8_t>(c - 'a' + 10);
        }
        if (c >= 'A' && c <= 'F') {
            return static_cast<uint8_t>(c - 'A' + 10);
        }
        return 0;
    };
    // Pairs past the end of a short text read as zero bytes.
    for (uint32_t i = 0; i < uSizeStruct; ++i) {
        // The first digit of a pair is the high half: "1F" gives 1 * 16 + 15 = 31.
        out[i] = static_cast<uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return 1;
}

uint32_t _GetProfileIntA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName, int32_t nDefault)
{
    bool usable = true;
    const char* section = string_argument(lpAppName, &usable);
    const char* key = string_argument(lpKeyName, &usable);
    LOG_W("%s: [STUB] return %u (lpAppName=\"%s\", lpKeyName=\"%s\")\n", "_GetProfileIntA", nDefault,
          section != nullptr ? section : "(null)", key != nullptr ? key : "(null)");
    return static_cast<uint32_t>(nDefault);
}

uint32_t _GetProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                            guest_ptr<const char> lpDefault, guest_ptr<char> lpReturnedString, uint32_t nSize)
{
    bool usable = true;
    const char* section = string_argument(lpAppName, &usable);
    const char* key = string_argument(lpKeyName, &usable);
    const char* fallback = string_argument(lpDefault, &usable);
    // This replaces both a NULL and an unreadable default, but the latter has already cleared the
    // flag and leaves at the test below.
    if (fallback == nullptr) {
        fallback = "";
    }
    char* out = lpReturnedString.get(nSize);
    // The zero size must be turned away here, as the cut below writes at nSize - 1.
    if (!usable || out == nullptr || nSize == 0) {
        return 0;
    }
    uint32_t length = static_cast<uint32_t>(libc::strlen(fallback));
    // The default is the only possible answer, copied whole if its terminator fits. Otherwise,
    // with nSize 4 and "abcdef", four bytes are copied and the last two cleared, leaving "ab" and
    // a length of 2. With nSize 1 only the single byte is cleared.
    if (length + 1 <= nSize) {
        libc::memcpy(out, fallback, length + 1);
    } else {
        // The first nSize bytes, the last two of the buffer zero.
        libc::memcpy(out, fallback, nSize);
        out[nSize - 1] = 0;
        if (nSize >= 2) {
            out[nSize - 2] = 0;
        }
        // Measured again after the cut, so the returned length matches what the guest finds in its
        // buffer.
        length = static_cast<uint32_t>(libc::strlen(out));
    }
    LOG_W("%s: [STUB] return %u ([%s:%s] \"%s\")\n", "_GetProfileStringA", length,
          section != nullptr ? section : "(null)", key != nullptr ? key : "(null)", out);
    return length;
}

uint32_t _WritePrivateProfileStringA(guest_ptr<const char> lpAppName, guest_ptr<const char> lpKeyName,
                                     guest_ptr<const char> lpString, guest_ptr<const char> lpFileName)
{
    // The flag is passed because string_argument requires it, but its value is not used: the
    // strings serve the log line only, and unreadable ones print as "(null)".
    bool usable = true;
    const char* section = string_argument(lpAppName, &usable);
    const char* key = string_argument(lpKeyName, &usable);
    const char* value = string_argument(lpString, &usable);
    const char* file_name = string_argument(lpFileName, &usable);
    LOG_W("%s: [STUB] return FALSE ([%s:%s] key=\"%s\", value=\"%s\")\n", "_WritePrivateProfileStringA",
          file_name != nullptr ? file_name : "(null)", section != nullptr ? section : "(null)",
          key != nullptr ? key : "(null)", value != nullptr ? value : "(null)");
    return 0;
}

uint32_t _WritePrivateProfileStructA(guest_ptr<const char> lpszSection, guest_ptr<const char> lpszKey,
                                     guest_ptr<const void> lpStruct, uint32_t uSizeStruct, guest_ptr<const char> szFile)
{
    bool usable = true;
    const char* section = string_argument(lpszSection, &usable);
    const char* key = string_argument(lpszKey, &usable);
    const char* file_name = string_argument(szFile, &usable);
    LOG_W("%s: [STUB] return FALSE ([%s:%s] key=\"%s\")\n", "_WritePrivateProfileStructA",
          file_name != nullptr ? file_name : "(null)", section != nullptr ? section : "(null)",
          key != nullptr ? key : "(null)");
    return 0;
}

} // namespace ruk::dll::kernel32
