// msvcrt.dll: the printf and scanf engines. The engines cut the guest's format into
// directives, take each directive's value from the guest argument list with the guest's
// sizes, and render or read that one directive. Rendering goes through the VM's checked
// formatter with a directive text built here from the parsed fields (never the guest's
// text), so no host reading of a length modifier, "%n" or a wide string ever applies.
// The guest runtime's own habits are kept where they differ from the host's: "%p" is
// eight upper-case hexadecimal digits and exponents have at least three digits.
#include "dll/msvcrt/msvcrt_format.h"

#include "dll/msvcrt/msvcrt_string.h"
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/win32.h"

#include <string>
#include <vector>

namespace ruk::dll::msvcrt {

namespace {

// A directive runs from '%' to its conversion character and must be shorter than this.
constexpr size_t directive_limit = 32;
// Widths and precisions beyond this are refused instead of allocating the text.
constexpr uint64_t field_limit = 1u << 20;

// The modifiers fall into a few groups: those in is_64bit take two argument words, h and hh narrow
// an integer, l and h choose between wide and narrow text, and the others read one plain 32-bit
// word.
enum class length_kind { none, hh, h, l, ll, L, j, q, t, z, I, I32, I64 };

// Filled by parse_print and read by the render functions. Presence is kept apart from the number
// because a precision of 0 differs from no precision, while both leave the number at 0.
struct print_directive {
    size_t size = 0;   // '%' to the conversion character inclusive
    std::string flags; // the flags the host formatter is given
    // Repeats what `flags` holds, for pad_piece, which does the padding itself when host_spec has
    // left '-' and '0' out.
    bool left = false;
    bool zero = false;
    bool has_width = false;
    uint64_t width = 0;
    bool has_precision = false;
    uint64_t precision = 0;
    length_kind length = length_kind::none;
    char conversion = '\0';
};

// Only a '*' width gives unsupported and only a badly combined length modifier gives
// invalid_format. An unknown conversion character still parses as ok and is refused by
// render_directive.
enum class parse_status { ok, unsupported, invalid_format, too_long };

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_space(char c)
{
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return, independent of the host's locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Digits from text[*i], saturating above the field limit.
uint64_t read_number(const char* text, size_t* i)
{
    uint64_t value = 0;
    while (is_digit(text[*i])) {
        // Once the value has passed the limit it stays as it is, at most 10,485,769, so it cannot
        // overflow. The remaining digits are still skipped, and the caller sees a number above the
        // limit and refuses it. Without digits the result is 0 and the index does not move.
        if (value <= field_limit) {
            value = value * 10 + static_cast<uint64_t>(text[*i] - '0');
        }
        ++*i;
    }
    return value;
}

// "I64" and "I32" are the guest's explicit integer sizes; a bare "I" is the pointer size.
bool read_size_prefix(const char* text, size_t* i, length_kind* length)
{
    if (text[*i] != 'I') {
        return false;
    }
    // The tests stop at the first difference, so a format ending right after 'I' is not read past
    // its terminator.
    if (text[*i + 1] == '6' && text[*i + 2] == '4') {
        *length = length_kind::I64;
        *i += 3;
    } else if (text[*i + 1] == '3' && text[*i + 2] == '2') {
        *length = length_kind::I32;
        *i += 3;
    } else {
        *length = length_kind::I;
        *i += 1;
    }
    return true;
}

// `text` points at the '%'. The order is flags, width, precision, length and conversion, except
// that an 'I' prefix is also accepted among the flags. Only the fields are filled in here; no
// argument is read.
parse_status parse_print(const char* text, print_directive* d)
{
    size_t i = 1;
    bool sized = false;
    for (;;) {
        const char c = text[i];
        if (c == 'I') {
            read_size_prefix(text, &i, &d->length);
            // "I64" or "I32" among the flags ends the parsing: in "%I64d" the next character is
            // the conversion. A bare 'I' goes on with the loop, so flags and a width may still
            // follow it.
            if (d->length != length_kind::I) {
                sized = true;
                break;
            }
            continue;
        }
        if (c == ' ' || c == '#' || c == '+' || c == '-' || c == '0' || c == '\'') {
            // The apostrophe (digit grouping) is accepted and has no effect in the guest.
            if (c != '\'' && d->flags.find(c) == std::string::npos) {
                d->flags.push_back(c);
            }
            d->left = d->left || c == '-';
            d->zero = d->zero || c == '0';
            ++i;
            continue;
        }
        break;
    }
    if (!sized) {
        // A width taken from the argument list is not supported. A '*' after the '.' is not caught
        // here; it becomes the conversion character, and render_directive refuses it.
        if (text[i] == '*') {
            return parse_status::unsupported;
        }
        if (is_digit(text[i])) {
            d->has_width = true;
            d->width = read_number(text, &i);
        }
        if (text[i] == '.') {
            ++i;
            // A '.' without digits means precision 0, as in C, because read_number returns 0 then.
            d->has_precision = true;
            d->precision = read_number(text, &i);
        }
        const char c = text[i];
        if (c == 'L' || c == 'h' || c == 'j' || c == 'l' || c == 'q' || c == 't' || c == 'z') {
            ++i;
            bool doubled = false;
            if (text[i] == 'h' || text[i] == 'l') {
                // Only "hh" and "ll" double; "lh", "hl", "Ll" ... are malformed.
                if (text[i] != c) {
                    return parse_status::invalid_format;
                }
                doubled = true;
                ++i;
            }
            switch (c) {
            case 'L': d->length = length_kind::L; break;
            case 'h': d->length = doubled ? length_kind::hh : length_kind::h; break;
            case 'j': d->length = length_kind::j; break;
            case 'l': d->length = doubled ? length_kind::ll : length_kind::l; break;
            case 'q': d->length = length_kind::q; break;
            case 't': d->length = length_kind::t; break;
            default: d->length = length_kind::z; break;
            }
        } else {
            // The usual place of the prefix, after a width: "%08I64d" gets flag '0', width 8, I64
            // and conversion 'd'.
            read_size_prefix(text, &i, &d->length);
        }
    }
    d->conversion = text[i];
    // When the format ends inside the directive, the terminator is not counted, so the copied
    // directive text stays within the format. The '\0' conversion is refused later.
    d->size = text[i] != '\0' ? i + 1 : i;
    // The size includes the '%', so 31 characters still pass and 32 do not.
    return d->size >= directive_limit ? parse_status::too_long : parse_status::ok;
}

bool is_64bit(length_kind length)
{
    // Types not listed here, among them l, t, z and I, take one word, since the guest's long and
    // pointers are 32 bits wide.
    return length == length_kind::ll || length == length_kind::I64 || length == length_kind::q ||
           length == length_kind::L || length == length_kind::j;
}

// The host directive: the parsed flags, width and precision (each optional) and the tail.
std::string host_spec(const print_directive& d, bool width, bool precision, const char* tail,
                      bool keep_left_and_zero = true)
{
    // Flag "-", width 8, precision 3 and tail "lld" give "%-8.3lld". The guest's own length
    // modifier is never copied; the caller puts the one the host needs into the tail.
    std::string spec = "%";
    for (char c : d.flags) {
        // A caller that pads the piece itself drops these two, which affect padding only; '+', ' '
        // and '#' change the text and stay.
        if (keep_left_and_zero || (c != '-' && c != '0')) {
            spec.push_back(c);
        }
    }
    if (width && d.has_width) {
        spec += std::to_string(d.width);
    }
    if (precision && d.has_precision) {
        spec += "." + std::to_string(d.precision);
    }
    spec += tail;
    return spec;
}

// The guest argument list being read.
struct argument_list {
    uint8_t* memory_base;
    // Guest address of the next unread argument. One list serves a whole format call, so each
    // directive continues where the last one stopped.
    uint32_t next;

    bool word(uint32_t* value)
    {
        const uint32_t* host = guest_ptr<const uint32_t>(memory_base, next).get();
        if (host == nullptr) {
            return false;
        }
        // Copied because a guest address need not be aligned for the host. The address moves on
        // only after a successful read.
        libc::memcpy(value, host, sizeof *value);
        next += 4;
        return true;
    }
    bool words(uint64_t* value)
    {
        uint32_t low = 0;
        uint32_t high = 0;
        // The low word comes first: the words 1 and 2 give 0x0000000200000001. If only the high
        // word is unreadable, the low one has already been taken.
        if (!word(&low) || !word(&high)) {
            return false;
        }
        *value = uint64_t{low} | (uint64_t{high} << 32);
        return true;
    }
};

// Runs the checked host formatter into a buffer large enough for the piece.
template <typename... A>
bool render(std::string* out, size_t size, const std::string& spec, A... values)
{
    // `size` must be an upper bound for the rendered length, because the append below takes
    // `written` bytes from this buffer. The extra byte is for the terminator.
    std::vector<char> buffer(size + 1);
    const int written = libc::snprintf(buffer.data(), buffer.size(), spec.c_str(), values...);
    if (written < 0) {
        return false;
    }
    // Appended by length and not as a C string, so a zero byte produced by "%c" is kept.
    out->append(buffer.data(), static_cast<size_t>(written));
    return true;
}

// Pads a rendered piece to the directive's width: spaces on the left (right with '-'), or
// zeros after the sign with '0' when `zero_ok`.
void pad_piece(std::string* piece, const print_directive& d, bool zero_ok)
{
    // A width never shortens a piece; text that is already long enough stays as it is.
    if (!d.has_width || piece->size() >= d.width) {
        return;
    }
    const size_t missing = static_cast<size_t>(d.width) - piece->size();
    // Tested before the zero flag, so '-' wins when both are given, as in C.
    if (d.left) {
        piece->append(missing, ' ');
    } else if (d.zero && zero_ok) {
        // Zeros go behind a sign: "-1.5e+003" with width 12 becomes "-0001.5e+003".
        const size_t sign = !piece->empty() && ((*piece)[0] == '-' || (*piece)[0] == '+' || (*piece)[0] == ' ') ? 1 : 0;
        piece->insert(sign, missing, '0');
    } else {
        piece->insert(0, missing, ' ');
    }
}

bool render_double(std::string* out, const print_directive& d, double value)
{
    const char tail[2] = {d.conversion, '\0'};
    // The largest double has 309 digits before the point, so 400 covers these with sign and point;
    // digits after the point are covered by the precision.
    const size_t size = static_cast<size_t>(d.precision) + 400;
    // The other conversions need no change to the exponent, so the host does their padding as
    // well.
    if (d.conversion != 'e' && d.conversion != 'E' && d.conversion != 'g' && d.conversion != 'G') {
        return render(out, size + static_cast<size_t>(d.width), host_spec(d, true, true, tail), value);
    }
    // Rendered without width, given a three-digit exponent, then padded.
    std::string piece;
    // Padding has to wait: a digit inserted into the exponent of an already padded piece would
    // make it one character too wide.
    if (!render(&piece, size, host_spec(d, false, true, tail, false), value)) {
        return false;
    }
    const size_t mark = piece.find_last_of("eE");
    // Only a two-digit exponent is extended: "1.5e+03" becomes "1.5e+003", while "1e+300" stays. A
    // "%g" result without an exponent has no mark and is left alone.
    if (mark != std::string::npos && mark + 1 < piece.size() && (piece[mark + 1] == '+' || piece[mark + 1] == '-') &&
        piece.size() - (mark + 2) == 2) {
        piece.insert(mark + 2, 1, '0');
    }
    // NaN is not equal to itself, and infinity minus infinity is NaN, so both fail here. They are
    // then padded with spaces even when '0' was given.
    const bool finite = value == value && value - value == 0.0;
    pad_piece(&piece, d, finite);
    out->append(piece);
    return true;
}

// UTF-16 text converted to the guest's ANSI code page; stops at the first unit it cannot map.
std::string utf16_to_ansi(const std::u16string& text)
{
    std::vector<char> bytes(text.size() * 2 + 2);
    uint32_t count = 0;
    // The length passed includes the terminator, which is cut off again below.
    const int result = vm::i18n_utf16_to_ansi(&count, bytes.data(), static_cast<uint32_t>(bytes.size()), text.c_str(),
                                              static_cast<int32_t>(text.size() + 1));
    // A failed conversion gives an empty text, not an error, so the directive still renders with
    // its padding.
    if (result < 0) {
        return {};
    }
    std::string converted(bytes.data(), count <= bytes.size() ? count : bytes.size());
    const size_t end = converted.find('\0');
    if (end != std::string::npos) {
        converted.resize(end);
    }
    return converted;
}

void log_failed(const char* function, const char* directive)
{
    LOG_E("%s(): sprintf(fmt=\"%s\") failed\n", function, directive);
}

// Renders one directive; false after its E line.
bool render_directive(std::string* out, const print_directive& d, const char* directive_text, argument_list* args,
                      const char* function)
{
    // Comes before any allocation and before an argument is read. read_number keeps oversized
    // values above the limit, so they all arrive here.
    if (d.width > field_limit || d.precision > field_limit) {
        log_failed(function, directive_text);
        return false;
    }
    // The 80 covers the digits of any 64-bit integer, at most 22 in octal, with sign and prefix;
    // width and precision are added because either can lengthen the text.
    const size_t number_size = static_cast<size_t>(d.width + d.precision) + 80;
    switch (d.conversion) {
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
        uint64_t bits = 0;
        // A floating-point argument is always two words. The length modifier is not consulted, so
        // "%Lf" reads the same eight bytes as "%f".
        if (!args->words(&bits)) {
            break;
        }
        double value;
        libc::memcpy(&value, &bits, sizeof value);
        if (render_double(out, d, value)) {
            return true;
        }
        break;
    }
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
        const bool is_signed = d.conversion == 'd' || d.conversion == 'i';
        if (is_64bit(d.length)) {
            uint64_t value = 0;
            if (!args->words(&value)) {
                break;
            }
            // However the guest spelled it, the host sees "ll": "%I64d" is rendered with "%lld".
            const char tail[4] = {'l', 'l', d.conversion, '\0'};
            const std::string spec = host_spec(d, true, true, tail);
            if (is_signed ? render(out, number_size, spec, static_cast<long long>(value))
                          : render(out, number_size, spec, static_cast<unsigned long long>(value))) {
                return true;
            }
            break;
        }
        uint32_t word = 0;
        if (!args->word(&word)) {
            break;
        }
        const char tail[2] = {d.conversion, '\0'};
        const std::string spec = host_spec(d, true, true, tail);
        bool done;
        // The value is narrowed here, so the host text needs no "h": the word 0x1FFFF gives -1 for
        // "%hd" and 65535 for "%hu".
        if (d.length == length_kind::h) {
            done = is_signed ? render(out, number_size, spec, static_cast<int>(static_cast<int16_t>(word)))
                             : render(out, number_size, spec, static_cast<unsigned>(static_cast<uint16_t>(word)));
        } else if (d.length == length_kind::hh) {
            done = is_signed ? render(out, number_size, spec, static_cast<int>(static_cast<int8_t>(word)))
                             : render(out, number_size, spec, static_cast<unsigned>(static_cast<uint8_t>(word)));
        } else {
            done = is_signed ? render(out, number_size, spec, static_cast<int>(word))
                             : render(out, number_size, spec, static_cast<unsigned>(word));
        }
        if (done) {
            return true;
        }
        break;
    }
    case 'p': {
        uint32_t word = 0;
        if (!args->word(&word)) {
            break;
        }
        // Eight upper-case hexadecimal digits, the guest's pointer form.
        print_directive pointer = d;
        // Replaces any precision the guest gave: the word 0x12AB prints as "000012AB". Flags and
        // width still apply.
        pointer.has_precision = true;
        pointer.precision = 8;
        if (render(out, number_size, host_spec(pointer, true, true, "X"), static_cast<unsigned>(word))) {
            return true;
        }
        break;
    }
    case 'c':
    case 'C': {
        uint32_t word = 0;
        if (!args->word(&word)) {
            break;
        }
        // 'C' is wide unless marked 'h', and 'c' is narrow unless marked 'l'. The string
        // conversions below follow the same rule.
        const bool wide = d.conversion == 'C' ? d.length != length_kind::h : d.length == length_kind::l;
        const std::string spec = host_spec(d, true, false, "c");
        // A wide zero also goes through "%c", which writes one zero byte; as a string it would
        // vanish.
        if (!wide || (word & 0xFFFF) == 0) {
            if (render(out, number_size, spec, static_cast<int>(static_cast<uint8_t>(word)))) {
                return true;
            }
            break;
        }
        const std::string bytes = utf16_to_ansi(std::u16string(1, static_cast<char16_t>(word & 0xFFFF)));
        // One unit can become more than one byte, so it is rendered as a string. The precision is
        // left out, since it could cut the character.
        if (render(out, number_size + bytes.size(), host_spec(d, true, false, "s"), bytes.c_str())) {
            return true;
        }
        break;
    }
    case 's':
    case 'S': {
        uint32_t address = 0;
        if (!args->word(&address)) {
            break;
        }
        const bool wide = d.conversion == 'S' ? d.length != length_kind::h : d.length == length_kind::l;
        std::string bytes;
        // With a precision the length scan is limited to that many characters, so the guest's
        // string is not measured beyond what can be printed.
        const uint32_t limit = d.has_precision ? static_cast<uint32_t>(d.precision) : 0xFFFFFFFFu;
        if (address == 0) {
            bytes = "(null)";
        } else if (wide) {
            uint32_t units = 0;
            if (!guest_wcslen_checked(args->memory_base, address, &units, limit)) {
                break;
            }
            std::u16string text(units, u'\0');
            if (units != 0) {
                libc::memcpy(text.data(), guest_ptr<const uint8_t>(args->memory_base, address).get(units * 2),
                             units * 2);
            }
            bytes = utf16_to_ansi(text);
        } else {
            uint32_t length = 0;
            if (!guest_strlen_checked(args->memory_base, address, &length, limit)) {
                break;
            }
            if (length != 0) {
                bytes.assign(reinterpret_cast<const char*>(guest_ptr<const uint8_t>(args->memory_base, address).get(length)),
                             length);
            }
        }
        // The precision applies again to the converted bytes. For wide text it has thus limited
        // first the units read and then the bytes printed.
        if (render(out, number_size + bytes.size(), host_spec(d, true, true, "s"), bytes.c_str())) {
            return true;
        }
        break;
    }
    default:
        // "%n" among them: the guest's formatter writes through no pointer here.
        LOG_E("%s(): invalid format \"%s\"\n", function, directive_text);
        return false;
    }
    // Reached by each `break` out of the switch, whether an argument could not be read or the
    // rendering failed.
    log_failed(function, directive_text);
    return false;
}

// The guest's zero-terminated format string, copied; false (logged) when unusable.
bool read_format(uint8_t* memory_base, uint32_t format, std::string* text)
{
    uint32_t length = 0;
    if (!guest_strlen_checked(memory_base, format, &length)) {
        return false;
    }
    // Asking for length + 1 includes the terminator, so an empty format still requests a byte;
    // only `length` bytes are copied.
    text->assign(reinterpret_cast<const char*>(guest_ptr<const uint8_t>(memory_base, format).get(length + 1)), length);
    return true;
}

} // namespace

int32_t format_guest(uint8_t* memory_base, uint32_t format, uint32_t args, std::string* text, const char* function)
{
    std::string format_text;
    if (!read_format(memory_base, format, &format_text)) {
        LOG_E("%s(): invalid format string\n", function);
        return -1;
    }
    return format_host(memory_base, format_text, args, text, function);
}

// Copies plain text, turns "%%" into '%' and hands every other '%' to parse_print and
// render_directive. The first bad directive ends the call with -1, and the pieces rendered up to
// then stay in `text`.
int32_t format_host(uint8_t* memory_base, const std::string& format_text, uint32_t args, std::string* text,
                    const char* function)
{
    argument_list list{memory_base, args};
    const char* cursor = format_text.c_str();
    while (*cursor != '\0') {
        if (*cursor != '%') {
            text->push_back(*cursor++);
            continue;
        }
        // Only two adjacent percent signs are a literal. In "%5%" the second one is parsed as a
        // conversion character and refused.
        if (cursor[1] == '%') {
            text->push_back('%');
            cursor += 2;
            continue;
        }
        // Declared inside the loop so that no flag or width carries over from the directive
        // before.
        print_directive d;
        switch (parse_print(cursor, &d)) {
        case parse_status::ok: break;
        case parse_status::unsupported:
            LOG_E("%s(): unsupported format \"%s\"\n", function, format_text.c_str());
            return -1;
        case parse_status::invalid_format:
            LOG_E("%s(): invalid format \"%s\"\n", function, format_text.c_str());
            return -1;
        case parse_status::too_long:
            LOG_E("%s(): invalid format \"%s\"\n\n", function, format_text.c_str());
            return -1;
        }
        const std::string directive_text(cursor, d.size);
        if (!render_directive(text, d, directive_text.c_str(), &list, function)) {
            return -1;
        }
        cursor += d.size;
    }
    // The size of the whole string, so `text` has to be empty on entry for this to be the number
    // of characters written.
    return static_cast<int32_t>(text->size());
}

// ---------------------------------------------------------------------------------------
// The scanf engine.

namespace {

// The scanning counterpart of print_directive. Flags and precision are skipped while parsing and
// leave nothing here.
struct scan_directive {
    size_t size = 0;
    bool has_width = false;
    uint64_t width = 0;
    char modifier = '\0';
    char conversion = '\0';
};

const char* const scan_function = "_vsscanf";

bool scan_modifier_fits(char conversion, char modifier)
{
    // Without a modifier even an unknown conversion passes; the switch in scan_guest refuses it
    // afterwards.
    if (modifier == '\0') {
        return true;
    }
    switch (conversion) {
    case 'C':
    case 'S':
    case 'c':
    case 'd':
    case 's':
    case 'u': return modifier == 'h' || modifier == 'l';
    // "%hi" and "%hx" are refused, although "%hd" and "%hu" are accepted.
    case 'i': return modifier == 'l';
    case 'X':
    case 'x': return modifier == 'l' || modifier == 'I';
    default: return false;
    }
}

[[noreturn]] void scan_invalid(const char* text)
{
    LOG_E("%s(): invalid format \"%s\"\n", scan_function, text);
    vm::win32_abort(__FILE__, __LINE__);
}

// `count` bytes of guest memory for a variable; ends the thread when it cannot be written.
uint8_t* variable(uint8_t* memory_base, uint32_t address, uint32_t count)
{
    // A count of 0 still checks one byte, so a bad address stops the call even when nothing would
    // be stored.
    return guest_bytes_or_stop(memory_base, address, count == 0 ? 1 : count, true);
}

// The characters a "%s" takes from `input` (already past white space).
size_t token_length(const char* input, const scan_directive& d)
{
    size_t length = 0;
    // A width of 0 is treated as no width, so the token then runs to the next white space.
    while (input[length] != '\0' && !is_space(input[length]) && (!d.has_width || d.width == 0 || length < d.width)) {
        ++length;
    }
    return length;
}

// Bytes of up to `characters` characters of the guest's code page (a lead byte takes its
// trail byte along).
size_t character_bytes(const char* input, uint64_t characters, bool stop_at_space)
{
    size_t bytes = 0;
    for (uint64_t n = 0; n < characters && input[bytes] != '\0'; ++n) {
        if (stop_at_space && is_space(input[bytes])) {
            break;
        }
        // A lead byte at the very end of the input counts alone, so the terminator is not stepped
        // over. A lead byte, its trail byte and 'A' are two characters and three bytes.
        if (vm::i18n_is_lead_byte(static_cast<uint8_t>(input[bytes])) && input[bytes + 1] != '\0') {
            bytes += 2;
        } else {
            bytes += 1;
        }
    }
    return bytes;
}

std::u16string ansi_to_utf16(const char* bytes, size_t count)
{
    std::vector<char16_t> units(count + 1);
    uint32_t converted = 0;
    // The input continues after these bytes, so they are copied into a string that ends at
    // `count`.
    const std::string source(bytes, count);
    if (vm::i18n_ansi_to_utf16(&converted, units.data(), static_cast<uint32_t>(units.size()), source.c_str(),
                               static_cast<int32_t>(count)) < 0) {
        return {};
    }
    return std::u16string(units.data(), converted <= units.size() ? converted : units.size());
}

} // namespace

// Walks the format beside `input`, with `position` as the place reached there. Returns the number
// of conversions, or -1 once the input runs out; a literal that does not match or an unusable
// format aborts.
int32_t scan_guest(uint8_t* memory_base, const char* input, uint32_t format, uint32_t args)
{
    std::string format_text;
    if (!read_format(memory_base, format, &format_text)) {
        LOG_E("%s(): invalid format string\n", scan_function);
        vm::win32_abort(__FILE__, __LINE__);
    }
    const char* f = format_text.c_str();
    argument_list list{memory_base, args};
    size_t position = 0;
    int32_t count = 0;
    while (*f != '\0') {
        // White space in the format consumes no input here; the input's white space is skipped by
        // the conversions themselves.
        if (is_space(*f)) {
            ++f;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            // At the end of the input this compares with '\0', which no format character inside
            // the loop equals, so `position` never moves past the terminator.
            if (input[position] != *f) {
                LOG_E("%s(): failed to match a character '%c' with \"%s\"\n", scan_function, *f, format_text.c_str());
                vm::win32_abort(__FILE__, __LINE__);
            }
            // A matched literal is consumed, so that "x=%d" reads "x=5".
            ++position;
            f += *f == '%' ? 2 : 1;
            continue;
        }
        scan_directive d;
        size_t i = 1;
        // Accepted and ignored. Zeros in front of a width are skipped here too.
        while (f[i] == '#' || f[i] == '-' || f[i] == '0') {
            ++i;
        }
        if (is_digit(f[i])) {
            d.has_width = true;
            d.width = read_number(f, &i);
        }
        if (f[i] == '.') {
            ++i;
            // The precision is read only to get past it; its value is dropped.
            read_number(f, &i);
        }
        // Takes a single letter. In "%lld" the second 'l' and in "%I64d" the '6' become the
        // conversion character, and both are refused below.
        if (f[i] == 'I' || f[i] == 'h' || f[i] == 'l') {
            d.modifier = f[i++];
        }
        d.conversion = f[i];
        d.size = f[i] != '\0' ? i + 1 : i;
        if (d.size >= directive_limit || !scan_modifier_fits(d.conversion, d.modifier)) {
            scan_invalid(format_text.c_str());
        }
        const std::string directive_text(f, d.size);
        const bool wide_char = d.conversion == 'C' ? d.modifier != 'h' : (d.conversion == 'c' && d.modifier == 'l');
        const bool wide_string = d.conversion == 'S' ? d.modifier != 'h' : (d.conversion == 's' && d.modifier == 'l');
        const bool character = d.conversion == 'c' || d.conversion == 'C';
        switch (d.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
        case 'C':
        case 's':
        case 'S': break;
        default: scan_invalid(directive_text.c_str());
        }

        uint32_t address = 0;
        // The address is taken before the input is examined, so every conversion uses up one word
        // of the list.
        if (!list.word(&address)) {
            LOG_E("%s(): sscanf(buf=\"%s\", fmt=\"%s\") failed\n", scan_function, input, directive_text.c_str());
            vm::win32_abort(__FILE__, __LINE__);
        }
        // The input ends before the conversion: the whole call fails.
        size_t start = position;
        // Character conversions read white space as data, so they start exactly at `position`; the
        // others skip it first.
        if (!character) {
            while (is_space(input[start])) {
                ++start;
            }
        }
        if (input[start] == '\0') {
            LOG_E("%s(): sscanf(buf=\"%s\", fmt=\"%s\") failed\n", scan_function, input, directive_text.c_str());
            return -1;
        }

        const char* rest = input + start;
        if (character) {
            const uint64_t wanted = d.has_width && d.width != 0 ? d.width : 1;
            // The width counts characters, not bytes, and white space does not end the run.
            // Nothing in this branch writes a terminator, unlike "%s".
            const size_t bytes = character_bytes(rest, wanted, false);
            if (wide_char) {
                const std::u16string units = ansi_to_utf16(rest, bytes);
                libc::memcpy(variable(memory_base, address, static_cast<uint32_t>(units.size() * 2)), units.data(),
                             units.size() * 2);
            } else {
                // Narrow storage is limited to `wanted` bytes even when the characters take more:
                // for "%2c" over a two-byte character and 'A', `bytes` is 3 and 2 are stored.
                const size_t stored = wanted < bytes ? static_cast<size_t>(wanted) : bytes;
                libc::memcpy(variable(memory_base, address, static_cast<uint32_t>(stored)), rest, stored);
            }
        } else if (d.conversion == 's' || d.conversion == 'S') {
            if (wide_string) {
                const uint64_t wanted = d.has_width && d.width != 0 ? d.width : UINT64_MAX;
                const std::u16string units = ansi_to_utf16(rest, character_bytes(rest, wanted, true));
                // The two extra bytes hold the UTF-16 terminator, so the guest's buffer is checked
                // for text and terminator together.
                uint8_t* to = variable(memory_base, address, static_cast<uint32_t>(units.size() * 2 + 2));
                libc::memcpy(to, units.data(), units.size() * 2);
                libc::memset(to + units.size() * 2, 0, 2);
            } else {
                const size_t length = token_length(rest, d);
                // "%3s" on "hello" needs four bytes: "hel" and the terminator.
                uint8_t* to = variable(memory_base, address, static_cast<uint32_t>(length + 1));
                libc::memcpy(to, rest, length);
                to[length] = 0;
            }
        } else {
            // Integers: the guest's int and long are 32 bits, "h" is 16 and "I" the 32-bit
            // pointer size. The variable keeps its value when the text holds no number.
            const uint32_t size = d.modifier == 'h' ? 2 : 4;
            uint8_t* to = variable(memory_base, address, size);
            // Built from the parsed fields; 'l' and 'I' are left out because the host's plain
            // conversion already fills 32 bits.
            std::string spec = "%";
            if (d.has_width && d.width != 0) {
                spec += std::to_string(d.width);
            }
            if (size == 2) {
                spec += "h";
            }
            spec.push_back(d.conversion);
            int result;
            if (size == 2) {
                uint16_t value;
                // Loaded first so that writing it back changes nothing when the host stores no
                // number. The local copy also gives the host an aligned variable.
                libc::memcpy(&value, to, 2);
                result = libc::sscanf(rest, spec.c_str(), &value);
                libc::memcpy(to, &value, 2);
            } else {
                uint32_t value;
                libc::memcpy(&value, to, 4);
                result = libc::sscanf(rest, spec.c_str(), &value);
                libc::memcpy(to, &value, 4);
            }
            if (result < 0) {
                LOG_E("%s(): sscanf(buf=\"%s\", fmt=\"%s\") failed\n", scan_function, input, directive_text.c_str());
                return -1;
            }
        }
        ++count;
        // Every conversion takes one white-space-delimited token, however much of it was read.
        position = start;
        // "%d%d" on "12abc 7" stores 12, skips the rest of "12abc" and the space, and then reads
        // 7.
        while (input[position] != '\0' && !is_space(input[position])) {
            ++position;
        }
        while (is_space(input[position])) {
            ++position;
        }
        f += d.size;
    }
    return count;
}

// ---------------------------------------------------------------------------------------
// The exports.

namespace {

// Stores `count` bytes of the text (and a terminator when `terminate`) into the guest buffer.
void store_text(guest_ptr<char> buffer, const std::string& text, size_t count, bool terminate)
{
    const size_t total = count + (terminate ? 1 : 0);
    // With nothing to store the buffer address is not checked, so __vsnprintf with count 0 accepts
    // any address.
    if (total == 0) {
        return;
    }
    // The full size is checked before the first byte is written, so an unusable buffer is not left
    // half filled.
    uint8_t* to = guest_bytes_or_stop(buffer.memory_base(), buffer.address(), static_cast<uint32_t>(total), true);
    libc::memcpy(to, text.data(), count);
    if (terminate) {
        to[count] = 0;
    }
}

} // namespace

int32_t _vsprintf(guest_ptr<char> buffer, guest_ptr<const char> format, uint32_t args)
{
    std::string text;
    // The text is complete on the host before the guest buffer is touched, so an argument that
    // lies in that buffer is still read with its old content.
    const int32_t result = format_guest(format.memory_base(), format.address(), args, &text);
    // A failure leaves what was written so far, without a terminator.
    store_text(buffer, text, text.size(), result >= 0);
    return result;
}

int32_t _sprintf(guest_ptr<char> buffer, guest_ptr<const char> format, guest_varargs args)
{
    return _vsprintf(buffer, format, args.address);
}

// With count 5, "abcd" is stored with its terminator and returns 4, "abcde" is stored without one
// and returns 5, and "abcdef" stores "abcde" and returns -1.
int32_t __vsnprintf(guest_ptr<char> buffer, uint32_t count, guest_ptr<const char> format, uint32_t args)
{
    std::string text;
    const int32_t result = format_guest(format.memory_base(), format.address(), args, &text);
    // At most count bytes: the text and its terminator when they fit, the text alone when
    // it is exactly count long, otherwise its first count bytes and -1.
    if (result >= 0 && text.size() < count) {
        store_text(buffer, text, text.size(), true);
        return result;
    }
    // Reached when the text is at least count long or when formatting failed; a failure stores the
    // pieces rendered so far and returns -1 below.
    store_text(buffer, text, text.size() < count ? text.size() : count, false);
    if (result >= 0 && text.size() == count) {
        return result;
    }
    return -1;
}

int32_t _vsscanf(guest_ptr<const char> text, guest_ptr<const char> format, uint32_t args)
{
    const uint32_t length = guest_strlen_or_stop(text.memory_base(), text.address());
    // Scanning works on a copy, so a variable that overlaps the input text does not change what is
    // still to be read.
    const std::string input(reinterpret_cast<const char*>(
                                guest_bytes_or_stop(text.memory_base(), text.address(), length + 1, false)),
                            length);
    return scan_guest(text.memory_base(), input.c_str(), format.address(), args);
}

int32_t _sscanf(guest_ptr<const char> text, guest_ptr<const char> format, guest_varargs args)
{
    return _vsscanf(text, format, args.address);
}

int32_t _fprintf(guest_ptr<msvcrt_file> stream, guest_ptr<const char> format, guest_varargs args)
{
    std::string text;
    const int32_t result = format_guest(format.memory_base(), format.address(), args.address, &text);
    // Nothing has gone to the stream yet, so a bad format writes no partial text.
    if (result < 0) {
        return result;
    }
    const msvcrt_file* record = stream.get();
    // Tested before stream_file, which would return null for such a record and lead to the stop
    // below.
    if (record != nullptr && record->slot == 0) {
        // A stream without a file (the _iob records): the text goes to the log, as for fputs.
        LOG_W("%s: %s\n", "ruk::dll::msvcrt::_fprintf", text.c_str());
        return result;
    }
    vm::fs_file* file = stream_file(stream);
    // All of the text, also bytes after a zero that "%c" wrote.
    if (file == nullptr || (!text.empty() && vm::fs_write(file, text.data(), text.size()) !=
                                                  static_cast<int64_t>(text.size()))) {
        TODO_STOP("failed to call vm::fs::file::puts()\n");
    }
    return result;
}

int32_t _fscanf(guest_ptr<msvcrt_file> stream, guest_ptr<const char> format, guest_varargs args)
{
    // One line of at most 1,023 bytes per call.
    constexpr int line_size = 1024;
    char line[line_size];
    vm::fs_file* file = stream_file(stream);
    // The line is consumed from the file whatever the format uses of it, so the next call starts
    // after it, and one call cannot match input spread over several lines.
    if (file == nullptr || vm::fs_gets(file, line, line_size) == nullptr) {
        // The end of the file is the guest's EOF result, not a fault: read loops end on it.
        TODO_NOTE("failed to call vm::fs::file::gets()\n");
        return -1;
    }
    line[line_size - 1] = '\0';
    // The line is host memory, which scan_guest takes directly; the guest memory base for the
    // variables comes from the format pointer.
    return scan_guest(format.memory_base(), line, format.address(), args.address);
}

} // namespace ruk::dll::msvcrt
