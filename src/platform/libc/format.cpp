// The checked formatter and scanner. Each conversion specification is parsed and checked
// here, rewritten to the host's argument sizes and handed to the host's snprintf or
// sscanf alone with its one argument. The program (and the guest) speak Windows: "%ld"
// is 32 bits even on an LP64 host, "%S" is UTF-16 text and wide characters are 16 bits,
// so those are never left to the host's own reading of the conversion text.
#include "platform/libc.h"

#include "platform/linux/platform.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace ruk::libc {

namespace {

// The longest specification accepted, from "%" to the conversion letter.
constexpr size_t spec_limit = 31;
// Specifications are copied into buffers of this size (text and terminator).
constexpr size_t spec_buffer_size = spec_limit + 1;

enum parse_result {
    PARSE_OK,
    PARSE_INVALID,     // bad length or too long: reported with the whole format
    PARSE_UNSUPPORTED, // "*" right after the flags: reported with the whole format
};

// A parsed specification; offsets count from its "%".
struct conversion_spec {
    const char* text;
    size_t width_end;    // where "." or the length begins
    size_t length_start; // where the length begins (after the precision)
    size_t length_end;   // the conversion letter's offset
    size_t size;         // "%" to the letter inclusive (to the format's end without a letter)
    char letter;         // '\0' when the format ended first
};

enum length_kind {
    LENGTH_NONE,
    LENGTH_SHORT,     // "h", "hh"
    LENGTH_LONG,      // "l" (32 bits for integers, wide for characters and strings)
    LENGTH_LONG_LONG, // "ll", "L"
    LENGTH_OTHER,     // "j", "q", "t", "z" (32 bits)
};

bool is_flag(char c) { return c != '\0' && std::strchr(" #'+-0I", c) != nullptr; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_length(char c) { return c != '\0' && std::strchr("Lhjlqtz", c) != nullptr; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

parse_result parse_spec(const char* text, conversion_spec* spec)
{
    spec->text = text;
    size_t i = 1;
    while (is_flag(text[i])) {
        ++i;
    }
    if (text[i] == '*') {
        return PARSE_UNSUPPORTED;
    }
    while (is_digit(text[i])) {
        ++i;
    }
    spec->width_end = i;
    if (text[i] == '.') {
        ++i;
        while (is_digit(text[i])) {
            ++i;
        }
    }
    spec->length_start = i;
    if (is_length(text[i])) {
        char first = text[i++];
        if (text[i] == 'h' || text[i] == 'l') {
            // Only "hh" and "ll" may double; "hl", "lh", "Ll", "zh" ... are malformed.
            if (text[i] != first) {
                return PARSE_INVALID;
            }
            ++i;
        }
    }
    spec->length_end = i;
    spec->letter = text[i];
    spec->size = text[i] != '\0' ? i + 1 : i;
    return spec->size > spec_limit ? PARSE_INVALID : PARSE_OK;
}

length_kind classify_length(const conversion_spec& spec)
{
    size_t count = spec.length_end - spec.length_start;
    if (count == 0) {
        return LENGTH_NONE;
    }
    switch (spec.text[spec.length_start]) {
    case 'L': return LENGTH_LONG_LONG;
    case 'l': return count == 2 ? LENGTH_LONG_LONG : LENGTH_LONG;
    case 'h': return LENGTH_SHORT;
    default: return LENGTH_OTHER;
    }
}

// The conversion specification's own text up to `keep`, then `length` and `letter`. Fails when the
// result no longer fits the 31-character limit.
bool build_host_spec(char* out, const conversion_spec& spec, size_t keep, const char* length, char letter)
{
    size_t length_size = std::strlen(length);
    if (keep + length_size + 1 > spec_limit) {
        return false;
    }
    std::memcpy(out, spec.text, keep);
    std::memcpy(out + keep, length, length_size);
    out[keep + length_size] = letter;
    out[keep + length_size + 1] = '\0';
    return true;
}

// The conversion specification's original length text (for "h" and "hh", kept as written).
bool build_host_spec_keep_length(char* out, const conversion_spec& spec, char letter)
{
    char length[3] = {};
    std::memcpy(length, spec.text + spec.length_start, spec.length_end - spec.length_start);
    return build_host_spec(out, spec, spec.length_start, length, letter);
}

// Width digits (none: 0), saturating so that an absurd width stays large.
size_t spec_width(const conversion_spec& spec)
{
    size_t i = 1;
    while (is_flag(spec.text[i])) {
        ++i;
    }
    size_t value = 0;
    for (; i < spec.width_end; ++i) {
        value = value > 100000000 ? value : value * 10 + static_cast<size_t>(spec.text[i] - '0');
    }
    return value;
}

void copy_spec_text(char* out, const conversion_spec& spec)
{
    std::memcpy(out, spec.text, spec.size);
    out[spec.size] = '\0';
}

void report_invalid(const char* function, const char* text)
{
    std::fprintf(stderr, "%s(): invalid format \"%s\"\n", function, text);
}

void report_unsupported(const char* function, const char* text)
{
    std::fprintf(stderr, "%s(): unsupported format \"%s\"\n", function, text);
}

void report_failed(const char* function, const char* text)
{
    std::fprintf(stderr, "%s(): snprintf(fmt=\"%s\") failed\n", function, text);
}

// One converter per thread between UTF-16 and the program's locale encoding. Characters
// the encoding lacks and malformed input stop the conversion (they are not replaced).
// A thread-specific key closes it when the thread ends: a thread_local object with a
// destructor would take the dynamic loader's lock at the thread's first conversion, and a
// library load in progress holds that lock for its whole length.
thread_local UConverter* t_locale_converter = nullptr;
pthread_key_t g_locale_converter_key;
std::once_flag g_locale_converter_key_once;

void close_locale_converter(void* converter)
{
    // A conversion by a later destructor of the thread opens a fresh one.
    t_locale_converter = nullptr;
    ucnv_close(static_cast<UConverter*>(converter));
}

UConverter* get_locale_converter()
{
    if (t_locale_converter == nullptr) {
        std::call_once(g_locale_converter_key_once,
                       [] { pthread_key_create(&g_locale_converter_key, close_locale_converter); });
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(platform::platform_get_locale_encoding(), &status);
        if (U_FAILURE(status)) {
            return nullptr;
        }
        ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status)) {
            ucnv_close(converter);
            return nullptr;
        }
        pthread_setspecific(g_locale_converter_key, converter);
        t_locale_converter = converter;
    }
    return t_locale_converter;
}

// Converts UTF-16 text to the locale encoding and formats the bytes with host_spec (a
// "%s" specification), so width and precision act on the converted bytes. Output longer
// than `rest` is cut as snprintf cuts it; fails when the text does not convert.
int format_utf16(char* out, size_t rest, const char* host_spec, const char16_t* text)
{
    UConverter* converter = get_locale_converter();
    if (converter == nullptr) {
        return -1;
    }
    char local[256];
    char* bytes = local;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucnv_fromUChars(converter, local, sizeof local - 1, text, -1, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        bytes = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (bytes == nullptr) {
            return -1;
        }
        status = U_ZERO_ERROR;
        length = ucnv_fromUChars(converter, bytes, length + 1, text, -1, &status);
    }
    int result = -1;
    if (U_SUCCESS(status)) {
        bytes[length] = '\0';
        result = std::snprintf(out, rest, host_spec, bytes);
    }
    if (bytes != local) {
        std::free(bytes);
    }
    return result;
}

// What the formatter takes from the argument list for one conversion.
enum value_kind {
    VALUE_DOUBLE,
    VALUE_INT,
    VALUE_UINT,
    VALUE_INT64,
    VALUE_UINT64,
    VALUE_POINTER,
    VALUE_UTF16_STRING,
    VALUE_UTF16_CHAR,
};

enum check_result {
    CHECK_OK,
    CHECK_INVALID_FORMAT,
    CHECK_INVALID_SPEC,
    CHECK_UNSUPPORTED_SPEC,
};

// Picks the argument's kind and the conversion text the host sees.
check_result prepare_print(const conversion_spec& spec, char* host_spec, value_kind* kind)
{
    length_kind length = classify_length(spec);
    bool built = false;
    switch (spec.letter) {
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        // Always a double: the host would read "L", "ll" or "q" as its wider long double.
        *kind = VALUE_DOUBLE;
        built = build_host_spec(host_spec, spec, spec.length_start, "", spec.letter);
        break;
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        bool is_signed = spec.letter == 'd' || spec.letter == 'i';
        if (length == LENGTH_LONG_LONG) {
            *kind = is_signed ? VALUE_INT64 : VALUE_UINT64;
            built = build_host_spec(host_spec, spec, spec.length_start, "ll", spec.letter);
        } else if (length == LENGTH_SHORT) {
            *kind = is_signed ? VALUE_INT : VALUE_UINT;
            built = build_host_spec_keep_length(host_spec, spec, spec.letter);
        } else {
            // "l", "j", "q", "t" and "z" are 32 bits wide here; the host gets no length.
            *kind = is_signed ? VALUE_INT : VALUE_UINT;
            built = build_host_spec(host_spec, spec, spec.length_start, "", spec.letter);
        }
        break;
    }
    case 'c':
        *kind = length == LENGTH_LONG ? VALUE_UTF16_CHAR : VALUE_INT;
        built = build_host_spec(host_spec, spec, spec.length_start, "", 'c');
        break;
    case 's':
        *kind = length == LENGTH_LONG ? VALUE_UTF16_STRING : VALUE_POINTER;
        built = build_host_spec(host_spec, spec, spec.length_start, "", 's');
        break;
    case 'S':
        // "%hS" is a narrow string, any other "%S" UTF-16 text.
        *kind = length == LENGTH_SHORT ? VALUE_POINTER : VALUE_UTF16_STRING;
        built = build_host_spec(host_spec, spec, spec.length_start, "", 's');
        break;
    case 'p':
        *kind = VALUE_POINTER;
        built = build_host_spec(host_spec, spec, spec.length_start, "", 'p');
        break;
    case 'C':
        return CHECK_UNSUPPORTED_SPEC;
    default:
        return CHECK_INVALID_SPEC;
    }
    return built ? CHECK_OK : CHECK_INVALID_FORMAT;
}

// Terminates a full buffer in its last byte.
int cut_output(char* buffer, size_t size)
{
    buffer[size - 1] = '\0';
    return static_cast<int>(size - 1);
}

// What the scanner stores for one conversion.
enum target_kind {
    TARGET_HOST,         // the host's sscanf stores
    TARGET_UTF16_STRING, // "%ls": UTF-16 text with its terminator
    TARGET_UTF16_CHARS,  // "%lc": UTF-16 units, no terminator
};

check_result prepare_scan(const conversion_spec& spec, char* host_spec, target_kind* kind)
{
    length_kind length = classify_length(spec);
    char length_letter = length == LENGTH_NONE ? '\0' : spec.text[spec.length_start];
    bool built = false;
    *kind = TARGET_HOST;
    switch (spec.letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        // The guest's long is 32 bits: "l" (and "j", "q", "t", "z") store an int.
        if (length == LENGTH_LONG_LONG) {
            built = build_host_spec(host_spec, spec, spec.length_start, "ll", spec.letter);
        } else if (length == LENGTH_SHORT) {
            built = build_host_spec_keep_length(host_spec, spec, spec.letter);
        } else {
            built = build_host_spec(host_spec, spec, spec.length_start, "", spec.letter);
        }
        break;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        // The guest's long double is a double; without a length a float is stored.
        if (length == LENGTH_LONG || length == LENGTH_LONG_LONG || length_letter == 'q') {
            built = build_host_spec(host_spec, spec, spec.length_start, "l", spec.letter);
        } else {
            built = build_host_spec(host_spec, spec, spec.length_start, "", spec.letter);
        }
        break;
    case 'c':
    case 's':
        // Wide text is 16 bits in the guest; the host's is 32, so it is converted here.
        if (length == LENGTH_LONG) {
            *kind = spec.letter == 's' ? TARGET_UTF16_STRING : TARGET_UTF16_CHARS;
        }
        built = build_host_spec(host_spec, spec, spec.length_start, "", spec.letter);
        break;
    default:
        return CHECK_INVALID_SPEC;
    }
    return built ? CHECK_OK : CHECK_INVALID_FORMAT;
}

void store_unit(char16_t* target, size_t index, char16_t unit)
{
    // Guest buffers need not be aligned.
    std::memcpy(reinterpret_cast<char*>(target) + index * sizeof unit, &unit, sizeof unit);
}

// Reads characters of the locale encoding into UTF-16 units the way the host's "%s" and
// "%c" read bytes. Returns -1 when the input ended before the conversion, 1 when
// something was stored, 0 otherwise.
int scan_utf16(const char* input, const conversion_spec& spec, char16_t* target, bool whole_token)
{
    size_t width = spec_width(spec);
    if (width == 0 && !whole_token) {
        width = 1;
    }
    const char* cursor = input;
    if (whole_token) {
        while (is_space(*cursor)) {
            ++cursor;
        }
    }
    if (*cursor == '\0') {
        return -1;
    }
    const char* limit = cursor;
    if (whole_token) {
        while (*limit != '\0' && !is_space(*limit)) {
            ++limit;
        }
    } else {
        limit += std::strlen(limit);
    }
    UConverter* converter = get_locale_converter();
    if (converter == nullptr) {
        return 0;
    }
    ucnv_resetToUnicode(converter);
    size_t units = 0;
    size_t characters = 0;
    while (cursor < limit && (width == 0 || characters < width)) {
        UErrorCode status = U_ZERO_ERROR;
        UChar32 code_point = ucnv_getNextUChar(converter, &cursor, limit, &status);
        if (U_FAILURE(status)) {
            break;
        }
        if (code_point > 0xFFFF) {
            store_unit(target, units++, U16_LEAD(code_point));
            store_unit(target, units++, U16_TRAIL(code_point));
        } else {
            store_unit(target, units++, static_cast<char16_t>(code_point));
        }
        ++characters;
    }
    if (characters == 0) {
        return 0;
    }
    if (whole_token) {
        store_unit(target, units, u'\0');
    }
    return 1;
}

} // namespace

int vsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    static const char function[] = "vsnprintf";
    if (buffer == nullptr || format == nullptr || size == 0) {
        return -1;
    }
    size_t position = 0;
    const char* cursor = format;
    while (*cursor != '\0') {
        if (position >= size) {
            return cut_output(buffer, size);
        }
        if (*cursor != '%') {
            buffer[position++] = *cursor++;
            continue;
        }
        if (cursor[1] == '%') {
            buffer[position++] = '%';
            cursor += 2;
            continue;
        }
        conversion_spec spec;
        parse_result parsed = parse_spec(cursor, &spec);
        if (parsed == PARSE_UNSUPPORTED) {
            report_unsupported(function, format);
            return -1;
        }
        if (parsed == PARSE_INVALID) {
            report_invalid(function, format);
            return -1;
        }
        char spec_text[spec_buffer_size];
        copy_spec_text(spec_text, spec);
        char host_spec[spec_buffer_size];
        value_kind kind = VALUE_INT;
        switch (prepare_print(spec, host_spec, &kind)) {
        case CHECK_OK: break;
        case CHECK_INVALID_FORMAT: report_invalid(function, format); return -1;
        case CHECK_INVALID_SPEC: report_invalid(function, spec_text); return -1;
        case CHECK_UNSUPPORTED_SPEC: report_unsupported(function, spec_text); return -1;
        }

        char* out = buffer + position;
        size_t rest = size - position;
        int result = -1;
        switch (kind) {
        case VALUE_DOUBLE: result = std::snprintf(out, rest, host_spec, va_arg(args, double)); break;
        // The 32-bit kinds read the low half of the argument's 64-bit slot.
        case VALUE_INT: result = std::snprintf(out, rest, host_spec, va_arg(args, int)); break;
        case VALUE_UINT: result = std::snprintf(out, rest, host_spec, va_arg(args, unsigned int)); break;
        case VALUE_INT64: result = std::snprintf(out, rest, host_spec, va_arg(args, long long)); break;
        case VALUE_UINT64:
            result = std::snprintf(out, rest, host_spec, va_arg(args, unsigned long long));
            break;
        case VALUE_POINTER: result = std::snprintf(out, rest, host_spec, va_arg(args, void*)); break;
        case VALUE_UTF16_STRING: {
            const char16_t* text = va_arg(args, const char16_t*);
            if (text == nullptr) {
                result = std::snprintf(out, rest, host_spec, static_cast<const char*>(nullptr));
            } else {
                result = format_utf16(out, rest, host_spec, text);
            }
            break;
        }
        case VALUE_UTF16_CHAR: {
            char16_t text[2] = {static_cast<char16_t>(va_arg(args, unsigned int) & 0xFFFF), u'\0'};
            if (text[0] == u'\0') {
                result = std::snprintf(out, rest, host_spec, 0);
            } else {
                // The converted character is shown as a string: the width applies, the
                // precision (meaningless for a character) does not.
                char string_spec[spec_buffer_size];
                build_host_spec(string_spec, spec, spec.width_end, "", 's');
                result = format_utf16(out, rest, string_spec, text);
            }
            break;
        }
        }
        if (result < 0) {
            report_failed(function, spec_text);
            return -1;
        }
        size_t stored = static_cast<size_t>(result) < rest - 1 ? static_cast<size_t>(result) : rest - 1;
        position += stored;
        cursor += spec.size;
    }
    if (position < size) {
        buffer[position] = '\0';
        return static_cast<int>(position);
    }
    return cut_output(buffer, size);
}

int snprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

int sprintf(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, SPRINTF_BUFFER_SIZE, format, args);
    va_end(args);
    return result;
}

int vsscanf(const char* input, const char* format, va_list args)
{
    static const char function[] = "vsscanf";
    if (input == nullptr || format == nullptr) {
        return -1;
    }
    size_t position = 0;
    int count = 0;
    const char* cursor = format;
    while (*cursor != '\0') {
        if (is_space(*cursor)) {
            ++cursor;
            continue;
        }
        if (*cursor != '%' || cursor[1] == '%') {
            // Literal characters must be present but are not consumed.
            if (input[position] != *cursor) {
                std::fprintf(stderr, "%s(): failed to match a character '%c' with \"%s\"\n", function,
                             input[position], format);
                return -1;
            }
            cursor += *cursor == '%' ? 2 : 1;
            continue;
        }
        conversion_spec spec;
        parse_result parsed = parse_spec(cursor, &spec);
        if (parsed == PARSE_UNSUPPORTED) {
            report_unsupported(function, format);
            return -1;
        }
        if (parsed == PARSE_INVALID) {
            report_invalid(function, format);
            return -1;
        }
        char spec_text[spec_buffer_size];
        copy_spec_text(spec_text, spec);
        char host_spec[spec_buffer_size];
        target_kind kind = TARGET_HOST;
        switch (prepare_scan(spec, host_spec, &kind)) {
        case CHECK_OK: break;
        case CHECK_INVALID_SPEC:
        case CHECK_UNSUPPORTED_SPEC: report_invalid(function, spec_text); return -1;
        case CHECK_INVALID_FORMAT: report_invalid(function, format); return -1;
        }

        void* target = va_arg(args, void*);
        const char* rest = input + position;
        int result;
        switch (kind) {
        case TARGET_UTF16_STRING: result = scan_utf16(rest, spec, static_cast<char16_t*>(target), true); break;
        case TARGET_UTF16_CHARS: result = scan_utf16(rest, spec, static_cast<char16_t*>(target), false); break;
        default: result = std::sscanf(rest, host_spec, target); break;
        }
        if (result < 0) {
            report_failed(function, spec_text);
            return -1;
        }
        ++count;
        // One conversion takes one white-space-delimited token, however much of it the
        // host used. Leading white space (which the host skips for all but "%c") is no
        // token of its own.
        if (spec.letter != 'c') {
            while (is_space(input[position])) {
                ++position;
            }
        }
        while (input[position] != '\0' && !is_space(input[position])) {
            ++position;
        }
        while (is_space(input[position])) {
            ++position;
        }
        cursor += spec.size;
    }
    return count;
}

int sscanf(const char* input, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsscanf(input, format, args);
    va_end(args);
    return result;
}

} // namespace ruk::libc
