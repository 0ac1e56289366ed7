// user32: wsprintfA/W and wvsprintfA/W. The format is walked here; each directive is first checked against the forms
// wsprintf knows, then handed, respelled for the C runtime engine, to that engine together with its one argument
// slot. The directive text the engine reads lies in a 32-byte block on the calling thread's guest stack, given back
// before the call returns. Output stops once 1,024 bytes are reached and is cut to 1,023 characters; what is stored
// never goes past the part of the guest buffer that can be written.
#include "dll/user32/user32_string.h"

#include "dll/guest_args.h"
#include "dll/msvcrt/msvcrt_format.h"
#include "dll/msvcrt/msvcrt_string.h"
#include "dll/user32/user32.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <vector>

namespace ruk::dll::user32 {

namespace {

// The longest directive, '%' to the conversion letter.
constexpr size_t DIRECTIVE_LIMIT = 31;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool one_of(char c, const char* set)
{
    for (; *set != '\0'; ++set) {
        if (*set == c) {
            return true;
        }
    }
    return false;
}

// The digits at text[*i], as a number no larger than the output limit: a wider field or a longer precision gives the
// same first 1,023 characters as this one does.
uint32_t read_field(const char* text, size_t* i)
{
    uint32_t value = 0;
    while (is_digit(text[*i])) {
        if (value <= WSPRINTF_LIMIT) {
            value = value * 10 + static_cast<uint32_t>(text[*i] - '0');
        }
        ++*i;
    }
    return value < WSPRINTF_LIMIT ? value : WSPRINTF_LIMIT;
}

[[noreturn]] void invalid_format(const std::string& shown)
{
    LOG_E("%s(): invalid format \"%s\"\n", "wvsprintf", shown.c_str());
    vm::win32_abort(__FILE__, __LINE__);
}

// The 32-byte block on the calling thread's guest stack that holds the directive for the engine; the stack pointer
// is put back when it goes.
class directive_block {
public:
    directive_block()
    {
        thread_ = vm::thread_get_current();
        vm::cpu_context* cpu = thread_ != nullptr ? vm::thread_get_cpu(thread_) : nullptr;
        if (cpu == nullptr || cpu->esp < 64) {
            return;
        }
        saved_esp_ = cpu->esp;
        vm::thread_stack_alloc(thread_, DIRECTIVE_LIMIT + 1);
        block_ = guest_ptr<char>(cpu->membase, cpu->esp);
        if (block_.get(DIRECTIVE_LIMIT + 1) == nullptr) {
            block_ = {};
        }
    }
    ~directive_block()
    {
        if (saved_esp_ != 0) {
            vm::thread_get_cpu(thread_)->esp = saved_esp_;
        }
    }
    directive_block(const directive_block&) = delete;
    directive_block& operator=(const directive_block&) = delete;

    // The guest address of the directive text, or 0 without a usable block.
    uint32_t put(const std::string& text)
    {
        char* host = block_.get(DIRECTIVE_LIMIT + 1);
        if (host == nullptr || text.size() > DIRECTIVE_LIMIT) {
            return 0;
        }
        libc::memcpy(host, text.c_str(), text.size() + 1);
        return block_.address();
    }

private:
    vm::thread_context* thread_ = nullptr;
    uint32_t saved_esp_ = 0;
    guest_ptr<char> block_;
};

// How many of `wanted` elements at the buffer can be written: all of them, those up to the end of the buffer's
// first page (a buffer of at most 2,048 bytes spans at most two pages), or none.
template <typename T>
uint32_t writable_count(guest_ptr<T> buffer, uint32_t wanted)
{
    if (buffer.get(wanted) != nullptr) {
        return wanted;
    }
    const uint32_t first_page = (0x1000 - (buffer.address() & 0xFFF)) / sizeof(T);
    if (first_page != 0 && first_page < wanted && buffer.get(first_page) != nullptr) {
        return first_page;
    }
    return 0;
}

// Stores `count` elements and a terminator, cut to the writable part of the buffer; the count stored.
template <typename T>
int32_t store(guest_ptr<T> buffer, const T* text, uint32_t count)
{
    const uint32_t room = writable_count(buffer, count + 1);
    if (room == 0) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t stored = count < room ? count : room - 1;
    T* host = buffer.get(stored + 1);
    libc::memcpy(host, text, stored * sizeof(T));
    host[stored] = 0;
    return static_cast<int32_t>(stored);
}

// The ANSI format of a narrow call; false when it cannot be read.
bool read_format(guest_ptr<const char> format, std::string* text)
{
    uint32_t length = 0;
    if (!guest_strlen(format, &length)) {
        return false;
    }
    const char* host = format.get(length + 1);
    if (host == nullptr) {
        return false;
    }
    text->assign(host, length);
    return true;
}

// The UTF-16 format of a wide call in the ANSI code page; false when it cannot be read.
bool read_format(guest_ptr<const char16_t> format, std::string* text)
{
    uint32_t units = 0;
    if (!msvcrt::guest_wcslen_checked(format.memory_base(), format.address(), &units)) {
        return false;
    }
    const char16_t* host = format.get(units + 1);
    if (host == nullptr) {
        return false;
    }
    std::vector<char> bytes(static_cast<size_t>(units) * vm::i18n_get_max_char_size() + 1);
    uint32_t count = 0;
    // A unit the code page cannot take ends the format there.
    if (vm::i18n_utf16_to_ansi(&count, bytes.data(), static_cast<uint32_t>(bytes.size()), host,
                               static_cast<int32_t>(units)) < 0) {
        return false;
    }
    text->assign(bytes.data(), count < bytes.size() ? count : bytes.size());
    return true;
}

// Checks the pointers and reads the format; false (last error set) when the call cannot go on.
template <typename T>
bool start_call(guest_ptr<T> buffer, guest_ptr<const T> format, std::string* text)
{
    if (buffer.is_null() || format.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!read_format(format, text)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

} // namespace

wsprintf_parse wsprintf_directive(const char* text, bool wide, size_t* length, std::string* engine_form)
{
    std::string form = "%";
    size_t i = 1;
    while (text[i] == '-' || text[i] == '#' || text[i] == '0') {
        if (form.find(text[i]) == std::string::npos) {
            form.push_back(text[i]);
        }
        ++i;
    }
    if (is_digit(text[i])) {
        form += std::to_string(read_field(text, &i));
    }
    if (text[i] == '.') {
        ++i;
        form += "." + std::to_string(read_field(text, &i));
    }
    char prefix = '\0';
    if (text[i] == 'h' || text[i] == 'l' || text[i] == 'I') {
        prefix = text[i++];
    }
    const char letter = text[i];
    *length = letter != '\0' ? i + 1 : i;
    if (letter == '\0') {
        // A format that ends inside a directive: its conversion letter is missing.
        return wsprintf_parse::bad_conversion;
    }
    if (!is_letter(letter) || i + 1 > DIRECTIVE_LIMIT) {
        return wsprintf_parse::bad_format;
    }
    bool known;
    switch (prefix) {
    case 'h': known = one_of(letter, "cdsuxXCS"); break;
    case 'l': known = one_of(letter, "cdisuxXCS"); break;
    case 'I': known = one_of(letter, "xX"); break;
    default: known = one_of(letter, "cdipsuxXCS"); break;
    }
    if (!known) {
        return wsprintf_parse::bad_conversion;
    }
    if (one_of(letter, "csCS")) {
        // "h" always means ANSI and "l" UTF-16; without a prefix the lower-case letters take the call's own kind and
        // the upper-case ones the other.
        const bool lower = letter == 'c' || letter == 's';
        const bool utf16 = prefix == 'l' || (prefix == '\0' && lower == wide);
        if (utf16) {
            form.push_back('l');
        }
        form.push_back(lower ? letter : static_cast<char>(letter - 'A' + 'a'));
    } else {
        // "l" changes nothing for 32-bit integers; "h" takes the low 16 bits and "I" is the pointer size.
        if (prefix == 'h' || prefix == 'I') {
            form.push_back(prefix);
        }
        form.push_back(letter);
    }
    *engine_form = std::move(form);
    return wsprintf_parse::ok;
}

bool wsprintf_format(uint8_t* memory_base, const std::string& format, uint32_t args, bool wide, std::string* out)
{
    directive_block block;
    uint32_t next = args;
    size_t position = 0;
    while (out->size() < WSPRINTF_LIMIT && position < format.size()) {
        const char c = format[position];
        if (c != '%') {
            out->push_back(c);
            ++position;
            continue;
        }
        if (format[position + 1] == '%') {
            out->push_back('%');
            position += 2;
            continue;
        }
        size_t length = 0;
        std::string form;
        switch (wsprintf_directive(format.c_str() + position, wide, &length, &form)) {
        case wsprintf_parse::ok: break;
        case wsprintf_parse::bad_format: invalid_format(format);
        case wsprintf_parse::bad_conversion: invalid_format(format.substr(position, length));
        }
        const uint32_t directive = block.put(form);
        if (directive == 0) {
            LOG_E("%s(): no guest stack for \"%s\"\n", "wvsprintf", form.c_str());
            vm::win32_abort(__FILE__, __LINE__);
        }
        std::string piece;
        if (msvcrt::format_guest(memory_base, directive, next, &piece, "wvsprintf") < 0) {
            // An argument that cannot be read, such as a "%s" pointer outside guest memory:
            // the output ends before it.
            LOG_E("%s(): snprintf(fmt=\"%s\") failed\n", "wvsprintf", format.substr(position, length).c_str());
            return false;
        }
        out->append(piece);
        next += 4;
        position += length;
    }
    if (out->size() >= WSPRINTF_LIMIT) {
        out->resize(WSPRINTF_LIMIT - 1);
    }
    return true;
}

int32_t _wvsprintfA(guest_ptr<char> buffer, guest_ptr<const char> format, uint32_t args)
{
    std::string text;
    if (!start_call(buffer, format, &text)) {
        return 0;
    }
    std::string out;
    const bool complete = wsprintf_format(format.memory_base(), text, args, false, &out);
    const int32_t stored = store(buffer, out.data(), static_cast<uint32_t>(out.size()));
    if (!complete) {
        set_last_error(ERROR_NOACCESS);
    }
    return stored;
}

int32_t _wvsprintfW(guest_ptr<char16_t> buffer, guest_ptr<const char16_t> format, uint32_t args)
{
    std::string text;
    if (!start_call(buffer, format, &text)) {
        return 0;
    }
    std::string out;
    const bool complete = wsprintf_format(format.memory_base(), text, args, true, &out);
    std::vector<char16_t> units(WSPRINTF_LIMIT);
    uint32_t count = 0;
    // A byte sequence the code page cannot take ends the text there.
    if (!out.empty() && vm::i18n_ansi_to_utf16(&count, units.data(), static_cast<uint32_t>(units.size()), out.data(),
                                               static_cast<int32_t>(out.size())) < 0) {
        count = 0;
    }
    if (count > out.size()) {
        count = static_cast<uint32_t>(out.size());
    }
    const int32_t stored = store(buffer, units.data(), count);
    if (!complete) {
        set_last_error(ERROR_NOACCESS);
    }
    return stored;
}

int32_t _wsprintfA(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args)
{
    return _wvsprintfA(buffer, format, args.address);
}

int32_t _wsprintfW(guest_ptr<char16_t> buffer, guest_ptr<const char16_t> format, guest_varargs args)
{
    return _wvsprintfW(buffer, format, args.address);
}

} // namespace ruk::dll::user32
