// The guest's ANSI code page: its settings, the per-character converters of code pages 932
// and 1252, and the string conversions built on whichever of them start-up selected.
// Nothing here allocates, so these routines work on any thread at any time.
#include "vm/i18n.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <unicode/ucnv.h>

namespace ruk::vm {

namespace {

// Converts between the guest's ANSI code page and UTF-16, one character at a time or a string at a
// time. A settings record ties each code page to its lead-byte ranges and its pair of converters,
// and g_settings points at the record in force, so the getters and the string loops follow
// i18n_select_code_page without testing the code page themselves. The converters share one
// contract: they return the source consumed, 0 at a NUL, or -1 with errno. The string loops rely
// on it to advance, to finish and to stop early.
constexpr uint8_t cp932_lead_byte_ranges[] = {0x81, 0x9F, 0xE0, 0xFC, 0};
// The terminator alone, so the scan in i18n_is_lead_byte ends before its first comparison.
constexpr uint8_t no_lead_byte_ranges[] = {0};

struct code_page_settings {
    uint32_t code_page;
    uint32_t max_char_size;
    // Pairs of first and last lead byte, both inclusive, ended by a zero in the place of a first
    // byte.
    const uint8_t* lead_byte_ranges;
    i18n_mbtowc_fn mbtowc;
    i18n_wctomb_fn wctomb;
};

const code_page_settings cp932_settings = {932, 2, cp932_lead_byte_ranges, i18n_cp932_mbtowc, i18n_cp932_wctomb};
const code_page_settings cp1252_settings = {1252, 1, no_lead_byte_ranges, i18n_cp1252_mbtowc,
                                            i18n_cp1252_wctomb};

// Written once during start-up, read from every thread afterwards. Until then the
// converters of code page 1252 serve.
const code_page_settings* g_settings = &cp1252_settings;

// Double-byte characters of code page 932 (and UTF-16 units outside its arithmetic ranges)
// go through ICU's "windows-31j". Opening a converter costs far more than converting one
// character, so each thread keeps its own for its lifetime and resets it before each use.
struct cp932_converter_slot {
    UConverter* converter = nullptr;
    // Runs when the owning thread ends; a thread that did not need ICU has nothing to close.
    ~cp932_converter_slot()
    {
        if (converter != nullptr) {
            ucnv_close(converter);
        }
    }
};

thread_local cp932_converter_slot t_cp932;

UConverter* cp932_converter()
{
    if (t_cp932.converter != nullptr) {
        // An earlier character may have ended in an error or an overflow, and the reset clears
        // what the converter kept from it.
        ucnv_reset(t_cp932.converter);
        return t_cp932.converter;
    }
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-31j", &error);
    // U_FAILURE is false for ICU's warning codes, so a converter opened with a mere warning is
    // still used.
    if (converter == nullptr || U_FAILURE(error)) {
        return nullptr;
    }
    // A UTF-16 unit the code page lacks becomes the code page's default character "?", as
    // Windows converts it; ICU's own substitute (0xFC 0xFC) is no character of the code page.
    ucnv_setSubstChars(converter, "?", 1, &error);
    // The converter is stored in the slot only once fully set up. After a failure the slot stays
    // empty and the next call tries again.
    if (U_FAILURE(error)) {
        ucnv_close(converter);
        return nullptr;
    }
    t_cp932.converter = converter;
    return converter;
}

// The count is zeroed as well, so a caller that adds it up regardless of the result adds nothing.
int fail(uint32_t* out_count, int error)
{
    if (out_count != nullptr) {
        *out_count = 0;
    }
    libc::set_errno(error);
    return -1;
}

// Output written and source consumed are separate numbers: a double-byte character of code page
// 932 gives a count of 1 unit but returns 2.
int produced(uint32_t* out_count, uint32_t count, int consumed)
{
    if (out_count != nullptr) {
        *out_count = count;
    }
    return consumed;
}

// One double-byte character (two source bytes) to UTF-16 through ICU.
int cp932_double_byte_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source)
{
    UConverter* converter = cp932_converter();
    UErrorCode error = U_ZERO_ERROR;
    char16_t* target = destination;
    if (converter != nullptr) {
        const char* cursor = source;
        ucnv_toUnicode(converter, &target, destination + capacity, &cursor, source + 2, nullptr, true, &error);
    }
    // A missing converter and an ICU error end alike, in EILSEQ and a count of 0.
    if (converter == nullptr || U_FAILURE(error)) {
        LOG_E("failed to convert character\n");
        return fail(out_units, libc::GUEST_EILSEQ);
    }
    return produced(out_units, static_cast<uint32_t>(target - destination), 2);
}

// One UTF-16 unit to code page 932 through ICU.
int cp932_unit_through_icu(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source)
{
    UConverter* converter = cp932_converter();
    UErrorCode error = U_ZERO_ERROR;
    char* target = destination;
    if (converter != nullptr) {
        const char16_t* cursor = source;
        ucnv_fromUnicode(converter, &target, destination + capacity, &cursor, source + 1, nullptr, true, &error);
    }
    // This includes an overflow: with room for one byte, a two-byte character fails and its unit
    // stays unconsumed for the caller.
    if (converter == nullptr || U_FAILURE(error)) {
        LOG_E("failed to convert character\n");
        return fail(out_bytes, libc::GUEST_EILSEQ);
    }
    return produced(out_bytes, static_cast<uint32_t>(target - destination), 1);
}

} // namespace

// Swaps a single pointer, so the code page number, ranges and converters change together.
void i18n_select_code_page(uint32_t code_page)
{
    g_settings = code_page == 932 ? &cp932_settings : &cp1252_settings;
}

uint32_t i18n_get_code_page()
{
    return g_settings->code_page;
}

// The same for both code pages, and in step with what their converters write for a unit they
// cannot express.
const char* i18n_get_default_char()
{
    return "?";
}

const uint8_t* i18n_get_lead_byte_ranges()
{
    return g_settings->lead_byte_ranges;
}

uint32_t i18n_get_max_char_size()
{
    return g_settings->max_char_size;
}

// For code page 932, 0x83 falls in the first pair and gives 1; 0xB1 lies between the pairs,
// reaches the zero and gives 0. For 1252 the result is 0 for any byte.
int i18n_is_lead_byte(uint8_t byte)
{
    for (const uint8_t* range = g_settings->lead_byte_ranges; range[0] != 0; range += 2) {
        if (byte >= range[0] && byte <= range[1]) {
            return 1;
        }
    }
    return 0;
}

int i18n_cp932_mbtowc(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                      uint32_t source_length)
{
    char16_t scratch[2];
    if (source == nullptr || source_length == 0) {
        return fail(out_units, libc::GUEST_EINVAL);
    }
    // A null destination means the caller wants just the counts; the scratch buffer lets the code
    // below write without further checks.
    if (destination == nullptr) {
        destination = scratch;
        capacity = 2;
    } else if (capacity == 0) {
        return fail(out_units, libc::GUEST_ERANGE);
    }
    const uint8_t byte = static_cast<uint8_t>(source[0]);
    // The terminator is stored but counted as 0 units, and the return value 0 marks the end.
    // String loops add it to their total themselves.
    if (byte == 0) {
        destination[0] = 0;
        return produced(out_units, 0, 0);
    }
    char16_t unit;
    if (byte <= 0x80) {
        unit = byte;
    } else if (byte == 0xA0) {
        // 0xA0 and 0xFD to 0xFF map into the private use area, at U+F8F0 to U+F8F3;
        // i18n_cp932_wctomb maps them back.
        unit = 0xF8F0;
    } else if (byte >= 0xA1 && byte <= 0xDF) {
        // For example 0xB1 + 0xFEC0 = 0xFF71.
        unit = static_cast<char16_t>(byte + 0xFEC0); // half-width katakana
    } else if (byte >= 0xFD) {
        unit = static_cast<char16_t>(0xF8F1 + (byte - 0xFD));
    } else {
        // Lead byte (0x81-0x9F, 0xE0-0xFC).
        if (source_length < 2) {
            // The trail byte is missing, so nothing is consumed and a string loop reports this
            // lead byte as left over.
            return fail(out_units, libc::GUEST_EILSEQ);
        }
        const uint8_t trail = static_cast<uint8_t>(source[1]);
        // Trail bytes run from 0x40 to 0xFC with a gap at 0x7F.
        if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
            return cp932_double_byte_to_utf16(out_units, destination, capacity, source);
        }
        // Not a trail byte: it stands for itself, and it is read again as the next character.
        unit = trail;
    }
    // Reached for single bytes and for a lead byte without a valid trail; either way one byte is
    // consumed and one unit written.
    destination[0] = unit;
    return produced(out_units, 1, 1);
}

int i18n_cp932_wctomb(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                      int32_t source_length)
{
    char scratch[2];
    // A length of -1 is accepted, but zero is not: one unit must be readable.
    if (source == nullptr || source_length == 0 || source_length < -1) {
        return fail(out_bytes, libc::GUEST_EINVAL);
    }
    if (destination == nullptr) {
        destination = scratch;
        capacity = 2;
    } else if (capacity == 0) {
        return fail(out_bytes, libc::GUEST_ERANGE);
    }
    const char16_t unit = source[0];
    if (unit == 0) {
        destination[0] = 0;
        return produced(out_bytes, 0, 0);
    }
    uint8_t byte;
    if (unit <= 0x80) {
        byte = static_cast<uint8_t>(unit);
    } else if (unit == 0x00A5) {
        // 0x5C reads back as U+005C, so the yen sign does not survive a round trip.
        byte = 0x5C; // yen sign
    } else if (unit >= 0xFF61 && unit <= 0xFF9F) {
        // Reverses the offset of i18n_cp932_mbtowc: 0xFF71 - 0xFEC0 = 0xB1.
        byte = static_cast<uint8_t>(unit - 0xFEC0);
    } else if (unit == 0xF8F0) {
        byte = 0xA0;
    } else if (unit >= 0xF8F1 && unit <= 0xF8F3) {
        // For example U+F8F2 gives 0xFD + 1 = 0xFE.
        byte = static_cast<uint8_t>(0xFD + (unit - 0xF8F1));
    } else {
        // Whatever the ranges above leave over, including characters the code page lacks, which
        // come back as "?".
        return cp932_unit_through_icu(out_bytes, destination, capacity, source);
    }
    destination[0] = static_cast<char>(byte);
    return produced(out_bytes, 1, 1);
}

int i18n_cp1252_mbtowc(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       uint32_t source_length)
{
    char16_t scratch[2];
    if (source == nullptr || source_length == 0) {
        return fail(out_units, libc::GUEST_EINVAL);
    }
    if (destination == nullptr) {
        destination = scratch;
    } else if (capacity == 0) {
        return fail(out_units, libc::GUEST_ERANGE);
    }
    const uint8_t byte = static_cast<uint8_t>(source[0]);
    // Stored before the NUL test, so the destination also receives the entry for byte 0 although
    // the reported count is then 0.
    destination[0] = i18n_cp1252_table[byte];
    if (byte == 0) {
        return produced(out_units, 0, 0);
    }
    return produced(out_units, 1, 1);
}

int i18n_cp1252_wctomb(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length)
{
    char scratch[2];
    if (source == nullptr || source_length == 0 || source_length < -1) {
        return fail(out_bytes, libc::GUEST_EINVAL);
    }
    if (destination == nullptr) {
        destination = scratch;
    } else if (capacity == 0) {
        return fail(out_bytes, libc::GUEST_ERANGE);
    }
    const char16_t unit = source[0];
    if (unit == 0) {
        destination[0] = 0;
        return produced(out_bytes, 0, 0);
    }
    // Units outside the code page become its default character '?' (the conversion still
    // succeeds, as it does on Windows).
    uint8_t byte = '?';
    // In these ranges unit and byte have the same value. Bytes 0x80 to 0x9F do not follow that
    // rule and need the reverse search: U+20AC is found at 0x80, while U+3042 is not found and
    // stays '?'.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
        byte = static_cast<uint8_t>(unit);
    } else {
        for (int b = 0x80; b < 0xA0; ++b) {
            if (i18n_cp1252_table[b] == unit) {
                byte = static_cast<uint8_t>(b);
                break;
            }
        }
    }
    destination[0] = static_cast<char>(byte);
    return produced(out_bytes, 1, 1);
}

// Forwards to the selected converter, so the bytes consumed can be 2 under code page 932 but not
// under 1252.
int i18n_ansi_char_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                            uint32_t source_length)
{
    return g_settings->mbtowc(out_units, destination, capacity, source, source_length);
}

int i18n_utf16_char_to_ansi(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                            int32_t source_length)
{
    return g_settings->wctomb(out_bytes, destination, capacity, source, source_length);
}

int i18n_ansi_to_utf16(uint32_t* out_units, char16_t* destination, uint32_t capacity, const char* source,
                       int32_t source_length)
{
    // Counting takes no destination and no capacity; converting needs both.
    if (source == nullptr || source_length < -1 || (destination == nullptr) != (capacity == 0)) {
        libc::set_errno(libc::GUEST_EINVAL);
        return -1;
    }
    const i18n_mbtowc_fn mbtowc = g_settings->mbtowc;
    // i18n_strsize includes the terminator, so with -1 the loop ends by converting it.
    uint32_t left = source_length == -1 ? i18n_strsize(source) : static_cast<uint32_t>(source_length);
    uint32_t count = 0;
    while (left > 0) {
        uint32_t units = 0;
        // The remaining capacity shrinks with the count. Once it reaches 0 the converter fails
        // with ERANGE and the loop stops: "Hi" with length -1 and capacity 2 writes both letters
        // and returns 1 for the terminator left over.
        const int consumed = destination != nullptr ? mbtowc(&units, destination + count, capacity - count, source, left)
                                                    : mbtowc(&units, nullptr, 0, source, left);
        // The converter has set errno. The character that failed is not consumed and stays in the
        // returned remainder.
        if (consumed < 0) {
            break;
        }
        if (consumed == 0) {
            // The converter reported 0 units for it, so it is added here; source after the NUL is
            // ignored and the call counts as complete.
            count += 1; // the terminator
            left = 0;
            break;
        }
        count += units;
        source += consumed;
        left -= static_cast<uint32_t>(consumed);
    }
    if (out_units != nullptr) {
        *out_units = count;
    }
    return static_cast<int>(left);
}

int i18n_utf16_to_ansi(uint32_t* out_bytes, char* destination, uint32_t capacity, const char16_t* source,
                       int32_t source_length)
{
    if (source == nullptr || source_length < -1 || (destination == nullptr) != (capacity == 0)) {
        libc::set_errno(libc::GUEST_EINVAL);
        return -1;
    }
    const i18n_wctomb_fn wctomb = g_settings->wctomb;
    // i18n_wcslen excludes the terminator, so it is added to have it converted too.
    uint32_t left = source_length == -1 ? i18n_wcslen(source) + 1 : static_cast<uint32_t>(source_length);
    uint32_t count = 0;
    while (left > 0) {
        uint32_t bytes = 0;
        const int32_t remaining = static_cast<int32_t>(left);
        // The count is in bytes while the source is in units. Under code page 932, 'A', U+3042 and
        // NUL need 1 + 2 + 1 = 4 bytes; with capacity 3 the NUL finds no room and the call returns
        // 1.
        const int consumed = destination != nullptr
                                 ? wctomb(&bytes, destination + count, capacity - count, source, remaining)
                                 : wctomb(&bytes, nullptr, 0, source, remaining);
        if (consumed < 0) {
            break;
        }
        if (consumed == 0) {
            // As in i18n_ansi_to_utf16, the NUL is written by the converter but counted here, and
            // it ends the conversion even within an explicit length.
            count += 1; // the terminator
            left = 0;
            break;
        }
        count += bytes;
        source += consumed;
        left -= static_cast<uint32_t>(consumed);
    }
    if (out_bytes != nullptr) {
        *out_bytes = count;
    }
    return static_cast<int>(left);
}

} // namespace ruk::vm
