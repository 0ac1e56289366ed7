// kernel32.dll: national-language support. The system knows one language at a time, the one
// the VM's text layer chose at start-up; every call that names a locale answers for that
// language (from one of two built-in tables, US English and Japanese) or stops. Comparison
// is byte order, not a linguistic sort; character classes and case mapping come from ICU,
// so they do not depend on the host's C locale.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <unicode/uchar.h>

#include <string>

namespace ruk::dll::kernel32 {

namespace {

// Both pseudo-locales have zero in the low ten bits that locale_info_lookup reads as the primary
// language, so they name no table by themselves; _ConvertDefaultLocale replaces them with the
// current language id.
constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t LOCALE_SYSTEM_DEFAULT = 0x800;

// The three results start at 1 because _CompareStringA returns 0 for failure. A caller gets the
// usual negative, zero or positive ordering by subtracting 2.
constexpr uint32_t CSTR_LESS_THAN = 1;
constexpr uint32_t CSTR_EQUAL = 2;
constexpr uint32_t CSTR_GREATER_THAN = 3;
constexpr uint32_t NORM_IGNORECASE = 0x1;

constexpr uint32_t CT_CTYPE1 = 1;
// These are single bits that ctype1_of combines into one 16-bit mask. Guest programs test the same
// values, so they are fixed by the Windows API and cannot be renumbered.
constexpr uint16_t C1_UPPER = 0x1;
constexpr uint16_t C1_LOWER = 0x2;
constexpr uint16_t C1_DIGIT = 0x4;
constexpr uint16_t C1_SPACE = 0x8;
constexpr uint16_t C1_PUNCT = 0x10;
constexpr uint16_t C1_CNTRL = 0x20;
constexpr uint16_t C1_BLANK = 0x40;
constexpr uint16_t C1_XDIGIT = 0x80;
constexpr uint16_t C1_ALPHA = 0x100;
constexpr uint16_t C1_DEFINED = 0x200;

// Only the two case flags change the mapped text. The other two are kept here because
// log_ignored_map_flags uses them to decide whether a modifier flag is worth a log line.
constexpr uint32_t LCMAP_LOWERCASE = 0x100;
constexpr uint32_t LCMAP_UPPERCASE = 0x200;
constexpr uint32_t LCMAP_SORTKEY = 0x400;
constexpr uint32_t LCMAP_BYTEREV = 0x800;

// One answer of the locale tables. The text is a string literal, so a pointer handed out by
// locale_info_lookup stays valid for the whole run and must not be freed.
struct locale_row {
    uint32_t type;
    const char16_t* text;
};

// Both tables hold the same types in the same order; a NULL text ends them.
constexpr locale_row locale_table_en_us[] = {
    {0x1, u"0409"},
    {0x3, u"ENU"},
    {0xC, u","},
    {0xE, u"."},
    {0xF, u","},
    {0x10, u"3;0"},
    {0x14, u"$"},
    {0x15, u"USD"},
    {0x16, u"."},
    {0x17, u","},
    {0x18, u"3;0"},
    {0x19, u"2"},
    {0x1A, u"2"},
    {0x1B, u"0"},
    {0x1C, u"0"},
    {0x1D, u"/"},
    {0x1E, u":"},
    {0x1F, u"M/d/yyyy"},
    {0x20, u"dddd, MMMM d, yyyy"},
    {0x23, u"0"},
    {0x25, u"0"},
    {0x28, u"AM"},
    {0x29, u"PM"},
    {0x2A, u"Monday"},
    {0x2B, u"Tuesday"},
    {0x2C, u"Wednesday"},
    {0x2D, u"Thursday"},
    {0x2E, u"Friday"},
    {0x2F, u"Saturday"},
    {0x30, u"Sunday"},
    {0x31, u"Mon"},
    {0x32, u"Tue"},
    {0x33, u"Wed"},
    {0x34, u"Thu"},
    {0x35, u"Fri"},
    {0x36, u"Sat"},
    {0x37, u"Sun"},
    {0x38, u"January"},
    {0x39, u"February"},
    {0x3A, u"March"},
    {0x3B, u"April"},
    {0x3C, u"May"},
    {0x3D, u"June"},
    {0x3E, u"July"},
    {0x3F, u"August"},
    {0x40, u"September"},
    {0x41, u"October"},
    {0x42, u"November"},
    {0x43, u"December"},
    {0x44, u"Jan"},
    {0x45, u"Feb"},
    {0x46, u"Mar"},
    {0x47, u"Apr"},
    {0x48, u"May"},
    {0x49, u"Jun"},
    {0x4A, u"Jul"},
    {0x4B, u"Aug"},
    {0x4C, u"Sep"},
    {0x4D, u"Oct"},
    {0x4E, u"Nov"},
    {0x4F, u"Dec"},
    {0x50, u""},
    {0x51, u"-"},
    {0x52, u"3"},
    {0x53, u"0"},
    {0x54, u"1"},
    {0x55, u"0"},
    {0x56, u"1"},
    {0x57, u"0"},
    {0x1001, u"English"},
    {0x1002, u"United States"},
    {0x1003, u"h:mm:ss tt"},
    {0x1004, u"1252"},
    {0x1009, u"1"},
    {0x100B, u"2"},
    {0, nullptr},
};

// A row added here needs its counterpart at the same place in the English table, and the expected
// row count below has to be raised with it.
constexpr locale_row locale_table_ja[] = {
    {0x1, u"0411"},
    {0x3, u"JPN"},
    {0xC, u","},
    {0xE, u"."},
    {0xF, u","},
    {0x10, u"3;0"},
    {0x14, u"\u00A5"},
    {0x15, u"JPY"},
    {0x16, u"."},
    {0x17, u","},
    {0x18, u"3;0"},
    {0x19, u"0"},
    {0x1A, u"0"},
    {0x1B, u"0"},
    {0x1C, u"1"},
    {0x1D, u"/"},
    {0x1E, u":"},
    {0x1F, u"yyyy/MM/dd"},
    {0x20, u"yyyy'年'M'月'd'日'"},
    {0x23, u"1"},
    {0x25, u"0"},
    {0x28, u"午前"},
    {0x29, u"午後"},
    {0x2A, u"月曜日"},
    {0x2B, u"火曜日"},
    {0x2C, u"水曜日"},
    {0x2D, u"木曜日"},
    {0x2E, u"金曜日"},
    {0x2F, u"土曜日"},
    {0x30, u"日曜日"},
    {0x31, u"月"},
    {0x32, u"火"},
    {0x33, u"水"},
    {0x34, u"木"},
    {0x35, u"金"},
    {0x36, u"土"},
    {0x37, u"日"},
    {0x38, u"1月"},
    {0x39, u"2月"},
    {0x3A, u"3月"},
    {0x3B, u"4月"},
    {0x3C, u"5月"},
    {0x3D, u"6月"},
    {0x3E, u"7月"},
    {0x3F, u"8月"},
    {0x40, u"9月"},
    {0x41, u"10月"},
    {0x42, u"11月"},
    {0x43, u"12月"},
    {0x44, u"1"},
    {0x45, u"2"},
    {0x46, u"3"},
    {0x47, u"4"},
    {0x48, u"5"},
    {0x49, u"6"},
    {0x4A, u"7"},
    {0x4B, u"8"},
    {0x4C, u"9"},
    {0x4D, u"10"},
    {0x4E, u"11"},
    {0x4F, u"12"},
    {0x50, u""},
    {0x51, u"-"},
    {0x52, u"3"},
    {0x53, u"3"},
    {0x54, u"1"},
    {0x55, u"0"},
    {0x56, u"1"},
    {0x57, u"0"},
    {0x1001, u"Japanese"},
    {0x1002, u"Japan"},
    {0x1003, u"H:mm:ss"},
    {0x1004, u"932"},
    {0x1009, u"1"},
    {0x100B, u"3"},
    {0, nullptr},
};

// The closing row with the NULL text is not counted, hence the minus one.
constexpr size_t table_rows = sizeof locale_table_en_us / sizeof locale_table_en_us[0] - 1;
static_assert(table_rows == 75);
// Equal sizes prove only that both tables have the same number of rows. The matching order of the
// types is not checked by the compiler and has to be kept by hand.
static_assert(sizeof locale_table_ja == sizeof locale_table_en_us);

// The table's text for an info type (the whole 32-bit value must match, so flag bits make
// the search miss); an empty text for a miss.
const char16_t* locale_info_lookup(uint32_t locale, uint32_t type)
{
    // English is the starting choice, so case 0x09 has nothing to do and an unknown language is
    // logged but still answered from the English table.
    const locale_row* table = locale_table_en_us;
    // The low ten bits of a locale id are its primary language, so the region does not matter:
    // 0x0409 and 0x0009 both give 0x09, while 0x0411 and 0x0011 both give 0x11.
    switch (locale & 0x3FF) {
    case 0x09:
        break;
    case 0x11:
        table = locale_table_ja;
        break;
    default:
        LOG_W("Unknown locale id 0x%08x\n", locale);
        break;
    }
    // The scan stops on the NULL text and not on the type, so the closing row is never compared.
    for (const locale_row* row = table; row->text != nullptr; ++row) {
        if (row->type == type) {
            return row->text;
        }
    }
    LOG_E("Unsupported info type 0x%08x\n", type);
    // A miss gives a terminated text and not NULL, so callers can read the first unit or measure
    // the length without a check of their own.
    return u"";
}

// Counts the UTF-16 units before the terminator. The text must be non-NULL and terminated; callers
// that need room for the terminator add one themselves.
uint32_t text_length(const char16_t* text)
{
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// ASCII case only: bytes above 0x7F (and so every byte of a double-byte character that
// lies there) keep their value.
uint8_t ascii_upper(uint8_t byte)
{
    // Upper and lower case ASCII letters lie 0x20 apart: 'a' is 0x61 and becomes 0x41, 'A'.
    return (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 0x20) : byte;
}

uint8_t ascii_lower(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// The C1 character type of one UTF-16 unit.
uint16_t ctype1_of(char16_t unit)
{
    // The unit is widened to a code point as it stands. Surrogate pairs are not joined, so each
    // half is classified alone, matches none of the classes below and yields 0.
    const UChar32 c = unit;
    uint16_t mask = 0;
    // The tests are independent and their bits add up. 'A' is upper case, a hex digit and a
    // letter, which with the defined bit gives 0x1 + 0x80 + 0x100 + 0x200 = 0x381; a tab is space,
    // control and blank, which gives 0x8 + 0x20 + 0x40 + 0x200 = 0x268.
    if (u_isupper(c)) {
        mask |= C1_UPPER;
    }
    if (u_islower(c)) {
        mask |= C1_LOWER;
    }
    if (u_isdigit(c)) {
        mask |= C1_DIGIT;
    }
    if (u_isspace(c)) {
        mask |= C1_SPACE;
    }
    // Punctuation in the C sense: every visible character that is neither letter nor digit.
    if (u_isgraph(c) && !u_isalnum(c)) {
        mask |= C1_PUNCT;
    }
    if (u_charType(c) == U_CONTROL_CHAR) {
        mask |= C1_CNTRL;
    }
    if (u_isblank(c)) {
        mask |= C1_BLANK;
    }
    if (u_isxdigit(c)) {
        mask |= C1_XDIGIT;
    }
    if (u_isalpha(c)) {
        mask |= C1_ALPHA;
    }
    // This test has to come last, since it marks a unit as defined when one of the classes above
    // matched.
    if (mask != 0) {
        mask |= C1_DEFINED;
    }
    return mask;
}

// Logs the LCMapString flags that are accepted but have no effect.
void log_ignored_map_flags(const char* name, uint32_t flags)
{
    // One log rule: a line is written when the flag is set and its condition in `needs` holds. The
    // line is a format string whose single %s takes the name of the calling API.
    struct ignored_flag {
        uint32_t flag;
        uint32_t needs; // 0: always logged; else logged only with one of these flags
        const char* line;
    };
    static constexpr ignored_flag ignored[] = {
        {0x400, 0, "%s: ignore flag: LCMAP_SORTKEY\n"},
        {0x100000, 0, "%s: ignore flag: LCMAP_HIRAGANA\n"},
        {0x200000, 0, "%s: ignore flag: LCMAP_KATAKANA\n"},
        {0x400000, 0, "%s: ignore flag: LCMAP_HALFWIDTH\n"},
        {0x800000, 0, "%s: ignore flag: LCMAP_FULLWIDTH\n"},
        {0x1000000, LCMAP_LOWERCASE | LCMAP_UPPERCASE, "%s: ignore flag: LCMAP_LINGUISTIC_CASING\n"},
        {0x2000000, 0, "%s: ignore flag: LCMAP_SIMPLIFIED_CHINESE\n"},
        {0x4000000, 0, "%s: ignore flag: LCMAP_TRADITIONAL_CHINESE\n"},
        {0x2, LCMAP_SORTKEY | LCMAP_BYTEREV, "%s: ignore flag: NORM_IGNORENONSPACE\n"},
        {0x4, LCMAP_SORTKEY | LCMAP_BYTEREV, "%s: ignore flag: NORM_IGNORESYMBOLS\n"},
        {0x1, LCMAP_SORTKEY, "%s: ignore flag: NORM_IGNORECASE\n"},
        {0x10, LCMAP_SORTKEY, "%s: ignore flag: LINGUISTIC_IGNORECASE\n"},
        {0x20, LCMAP_SORTKEY, "%s: ignore flag: LINGUISTIC_IGNOREDIACRITIC\n"},
        {0x1000, LCMAP_SORTKEY, "%s: ignore flag: SORT_STRINGSORT\n"},
        {0x10000, LCMAP_SORTKEY, "%s: ignore flag: NORM_IGNOREKANATYPE\n"},
        {0x20000, LCMAP_SORTKEY, "%s: ignore flag: NORM_IGNOREWIDTH\n"},
        {0x8000000, LCMAP_SORTKEY, "%s: ignore flag: NORM_LINGUISTIC_CASING\n"},
    };
    // With flags 0x201 (upper case plus NORM_IGNORECASE) nothing is logged, because that modifier
    // matters only next to LCMAP_SORTKEY. With 0x401 both the sort key line and the modifier's
    // line appear.
    for (const ignored_flag& entry : ignored) {
        if ((flags & entry.flag) != 0 && (entry.needs == 0 || (flags & entry.needs) != 0)) {
            LOG_W(entry.line, name);
        }
    }
}

// The length LCMapString works on: cchSrc itself, or with -1 the string up to and including
// its terminator. -1 (last error set) when the source is unusable.
template <typename C>
int32_t map_source_length(guest_ptr<const C> source, int32_t count)
{
    // The only negative count with a meaning is -1; anything below it is refused before the source
    // is read.
    if (source.is_null() || count < -1) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // An explicit count is taken literally: terminators inside it are ordinary units and none is
    // added at the end. Resolving the whole range here lets lc_map_string fetch the same range
    // again without a check.
    if (count >= 0) {
        if (source.get(static_cast<uint32_t>(count)) == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return -1;
        }
        return count;
    }
    const C* text = nullptr;
    // The unit size picks the matching guest string reader at compile time, so each instantiation
    // compiles only the call that fits its pointer type.
    if constexpr (sizeof(C) == 1) {
        text = guest_string(source);
    } else {
        text = guest_wstring(source);
    }
    if (text == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return -1;
    }
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    // The terminator is counted, so it is mapped and copied along with the text: "abc" with -1
    // gives 4.
    return static_cast<int32_t>(length + 1);
}

// The common path of LCMapStringA and W: `map` turns the source's units into the mapped
// copy. Returns the units written (with cchDest 0 the units needed), 0 on failure.
template <typename C, typename Map>
int32_t lc_map_string(const char* name, uint32_t flags, guest_ptr<const C> source, int32_t cchSrc,
                      guest_ptr<C> destination, int32_t cchDest, Map map)
{
    // Runs before the arguments are checked, so ignored flags are logged even for a call that then
    // fails.
    log_ignored_map_flags(name, flags);
    // A zero source count ends the run instead of returning an error to the guest. This also means
    // that a length of 0 never reaches the code below.
    if (cchSrc == 0) {
        LOG_E("The application cannot set this parameter to 0\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    const int32_t length = map_source_length(source, cchSrc);
    if (length < 0) {
        return 0;
    }
    // A size query returns before the destination is looked at, so the guest may pass any pointer
    // with it. The answer equals the source length because the mapping replaces units one for one.
    if (cchDest == 0) {
        return length;
    }
    if (cchDest < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchDest < length) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Only the units that will be written are resolved, not all of cchDest, so a guest that
    // overstates its buffer is still served.
    C* out = destination.get(static_cast<uint32_t>(length));
    if (out == nullptr) {
        set_pointer_error(destination.address());
        return 0;
    }
    // Mapped into a copy first: the source and destination may overlap.
    const C* in = source.get(static_cast<uint32_t>(length));
    std::basic_string<C> mapped(in, static_cast<size_t>(length));
    // Units go through `map` strictly in order and once each, which the ANSI mapper relies on to
    // keep track of double-byte characters. Lower case wins if both case flags are set; with
    // neither, the text is copied unchanged.
    for (C& unit : mapped) {
        if (flags & LCMAP_LOWERCASE) {
            unit = map(unit, false);
        } else if (flags & LCMAP_UPPERCASE) {
            unit = map(unit, true);
        }
    }
    libc::memcpy(out, mapped.data(), sizeof(C) * static_cast<size_t>(length));
    return length;
}

// Fills lpCharType for `count` units; FALSE with the last error set when a buffer is unusable.
uint32_t string_type_w(const char16_t* source, uint32_t count, guest_ptr<uint16_t> lpCharType)
{
    // Nothing has to be written for an empty string, so it succeeds without the output pointer
    // being resolved.
    if (count == 0) {
        return 1;
    }
    uint16_t* types = lpCharType.get(count);
    if (types == nullptr) {
        set_pointer_error(lpCharType.address());
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t mask = ctype1_of(source[i]);
        // The result is copied as bytes because memcpy puts no alignment demand on the guest's
        // array.
        libc::memcpy(types + i, &mask, sizeof mask);
    }
    return 1;
}

} // namespace

// Turns the text layer's language tag into a Windows language id, the value the locale calls here
// answer with or compare against. It gives 0 when no language is set or the tag is neither English
// nor Japanese.
uint16_t current_language_id()
{
    const char* tag = vm::i18n_get_language();
    if (tag == nullptr) {
        return 0;
    }
    // A bare language tag gives the primary language alone.
    if (libc::strncmp(tag, "en-US", 5) == 0) {
        return 0x0409;
    }
    if (libc::strncmp(tag, "en", 2) == 0) {
        return 0x0009;
    }
    if (libc::strncmp(tag, "ja-JP", 5) == 0) {
        return 0x0411;
    }
    if (libc::strncmp(tag, "ja", 2) == 0) {
        return 0x0011;
    }
    return 0;
}

uint16_t _GetUserDefaultLangID()
{
    uint16_t id = current_language_id();
    LOG_W("%s: [STUB] return 0x%04x\n", __func__, id);
    return id;
}

uint16_t _GetSystemDefaultLangID()
{
    uint16_t id = current_language_id();
    LOG_W("%s: [STUB] return 0x%04x\n", __func__, id);
    return id;
}

uint32_t _GetUserDefaultLCID()
{
    // A locale id is the language id in the low 16 bits with the sort order above it. Widening
    // leaves the upper bits zero, which is the default sort order: 0x0409 becomes 0x00000409.
    return current_language_id();
}

uint32_t _GetSystemDefaultLCID()
{
    return _GetUserDefaultLCID();
}

uint32_t _GetThreadLocale()
{
    uint32_t id = current_language_id();
    LOG_W("%s: [STUB] return 0x%08x\n", __func__, id);
    return id;
}

uint32_t _ConvertDefaultLocale(uint32_t Locale)
{
    if (Locale == LOCALE_USER_DEFAULT) {
        TODO_NOTE("LOCALE_USER_DEFAULT\n");
        return current_language_id();
    }
    if (Locale == LOCALE_SYSTEM_DEFAULT) {
        TODO_NOTE("LOCALE_SYSTEM_DEFAULT\n");
        return current_language_id();
    }
    // Any other value comes back unchanged and is not checked against the current language.
    LOG_W("%s: [STUB] return 0x%08x\n", __func__, Locale);
    return Locale;
}

uint32_t _IsValidLocale(uint32_t Locale, uint32_t dwFlags)
{
    // Only the exact id of the current language is accepted; any other locale stops the VM rather
    // than being reported as invalid.
    if (Locale == current_language_id()) {
        return 1;
    }
    TODO_STOP("Locale=0x%08x, dwFlags=0x%08x\n", Locale, dwFlags);
}

uint32_t _IsValidCodePage(uint32_t CodePage)
{
    // Answers yes for the code page the text layer works in and stops for every other one.
    if (CodePage == vm::i18n_get_code_page()) {
        return 1;
    }
    TODO_STOP("CodePage=%u\n", CodePage);
}

int32_t _GetLocaleInfoA(uint32_t Locale, uint32_t LCType, guest_ptr<char> lpLCData, int32_t cchData)
{
    const char16_t* text = locale_info_lookup(Locale, LCType);
    if (text[0] == 0) {
        TODO_STOP("Locale=0x%08x, LCType=0x%08x\n", Locale, LCType);
    }
    // The tables are UTF-16, so the text is first converted to the VM's ANSI code page. Its size
    // has to be taken from the converted copy, since one UTF-16 unit may need two bytes there.
    char* ansi = vm::i18n_utf16_to_ansi_dup(text, -1);
    if (ansi == nullptr) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t size = vm::i18n_strsize(ansi); // with the terminator
    // The size is the result both for a successful copy and for a query with cchData 0; each
    // failing branch below replaces it with 0. All of them run on to the single i18n_free at the
    // end, so an early return added here would leak the copy.
    int32_t result = static_cast<int32_t>(size);
    if (cchData < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        result = 0;
    } else if (cchData > 0) {
        // The guest buffer is resolved only once it is known to be large enough. "USD" needs 4
        // bytes: with cchData 3 the pointer is left alone and the call fails with
        // ERROR_INSUFFICIENT_BUFFER.
        char* out = static_cast<uint32_t>(cchData) < size ? nullptr : lpLCData.get(size);
        if (static_cast<uint32_t>(cchData) < size) {
            set_last_error(ERROR_INSUFFICIENT_BUFFER);
            result = 0;
        } else if (out == nullptr) {
            set_pointer_error(lpLCData.address());
            result = 0;
        } else {
            libc::memcpy(out, ansi, size);
        }
    }
    vm::i18n_free(ansi);
    return result;
}

int32_t _GetLocaleInfoW(uint32_t Locale, uint32_t LCType, guest_ptr<char16_t> lpLCData, int32_t cchData)
{
    const uint16_t current = current_language_id();
    // Locale 0 is accepted as another name for the current language, and the lookup below uses the
    // current id in both cases.
    if (Locale != 0 && Locale != current) {
        TODO_STOP("Locale=0x%08x, LCType=0x%08x\n", Locale, LCType);
    }
    const char16_t* text = locale_info_lookup(current, LCType);
    // Sizes here are in UTF-16 units including the terminator: "Monday" gives 7, both for a query
    // and after a copy.
    const uint32_t size = text_length(text) + 1;
    if (cchData == 0) {
        return static_cast<int32_t>(size);
    }
    if (cchData < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (static_cast<uint32_t>(cchData) < size) {
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char16_t* out = lpLCData.get(size);
    if (out == nullptr) {
        set_pointer_error(lpLCData.address());
        return 0;
    }
    libc::memcpy(out, text, sizeof(char16_t) * size);
    return static_cast<int32_t>(size);
}

uint32_t _CompareStringA(uint32_t Locale, uint32_t dwCmpFlags, guest_ptr<const char> lpString1, int32_t cchCount1,
                         guest_ptr<const char> lpString2, int32_t cchCount2)
{
    (void)Locale;
    if (cchCount1 < -1 || cchCount2 < -1) {
        TODO_STOP("cchCount1=%d, cchCount2=%d\n", cchCount1, cchCount2);
    }
    // Each string is read only within its own count (or up to its terminator): past its end
    // a string reads as zero bytes.
    const guest_ptr<const char> strings[2] = {lpString1, lpString2};
    // Holding both strings in arrays lets one loop apply the same checks to each. The first string
    // that fails decides the last error.
    const int32_t counts[2] = {cchCount1, cchCount2};
    const uint8_t* bytes[2] = {};
    uint32_t lengths[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (strings[i].is_null()) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (counts[i] == -1) {
            const char* text = guest_string(strings[i]);
            if (text != nullptr) {
                lengths[i] = static_cast<uint32_t>(libc::strlen(text));
            }
            bytes[i] = reinterpret_cast<const uint8_t*>(text);
        } else {
            lengths[i] = static_cast<uint32_t>(counts[i]);
            bytes[i] = reinterpret_cast<const uint8_t*>(strings[i].get(lengths[i]));
        }
        if (bytes[i] == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    // The loop runs over the longer string, and the shorter one supplies zeros. "ab" against "abc"
    // therefore meets 0 against 'c' and is less, while "ab" equals "ab" followed by a counted zero
    // byte.
    const uint32_t n = lengths[0] > lengths[1] ? lengths[0] : lengths[1];
    // Trail bytes of double-byte characters never change case.
    bool trail[2] = {false, false};
    // Each string keeps its own trail state, as their double-byte characters need not line up. The
    // state is updated before the equality test, because skipping it for equal bytes would lose
    // track of which half comes next.
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t a = i < lengths[0] ? bytes[0][i] : 0;
        const uint8_t b = i < lengths[1] ? bytes[1][i] : 0;
        const bool a_trail = trail[0];
        const bool b_trail = trail[1];
        trail[0] = !a_trail && vm::i18n_is_lead_byte(a);
        trail[1] = !b_trail && vm::i18n_is_lead_byte(b);
        if (a == b) {
            continue;
        }
        // Bytes are unsigned and promoted to int, so the difference can go negative and bytes from
        // 0x80 up sort after ASCII.
        int difference = a - b;
        if (dwCmpFlags & NORM_IGNORECASE) {
            // Case is ignored by comparing upper-case values, which also affects the order against
            // other characters: '_' (0x5F) is below 'a' (0x61) in a plain comparison but above it
            // here, where 'a' counts as 0x41.
            difference = (a_trail ? a : ascii_upper(a)) - (b_trail ? b : ascii_upper(b));
            if (difference == 0) {
                continue;
            }
        }
        // Reached only when a difference is about to decide the result. Strings that match up to
        // the end return CSTR_EQUAL whatever other flags are set.
        if (dwCmpFlags & ~NORM_IGNORECASE) {
            TODO_STOP("dwCmpFlags=0x%08x\n", dwCmpFlags);
        }
        return difference < 0 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return CSTR_EQUAL;
}

uint32_t _GetStringTypeW(uint32_t dwInfoType, guest_ptr<const char16_t> lpSrcStr, int32_t cchSrc,
                         guest_ptr<uint16_t> lpCharType)
{
    if (dwInfoType != CT_CTYPE1) {
        TODO_STOP("dwInfoType=%u\n", dwInfoType);
    }
    if (lpSrcStr.is_null() || cchSrc < -1) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1: the characters before the terminator.
    const char16_t* source = nullptr;
    uint32_t count = 0;
    if (cchSrc == -1) {
        source = guest_wstring(lpSrcStr);
        count = source != nullptr ? text_length(source) : 0;
    } else {
        count = static_cast<uint32_t>(cchSrc);
        // A zero count uses an empty literal in place of the guest pointer, so NULL from the
        // lookup can only mean an unusable source.
        source = count != 0 ? lpSrcStr.get(count) : u"";
    }
    if (source == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return string_type_w(source, count, lpCharType);
}

uint32_t _GetStringTypeA(uint32_t Locale, uint32_t dwInfoType, guest_ptr<const char> lpSrcStr, int32_t cchSrc,
                         guest_ptr<uint16_t> lpCharType)
{
    if (Locale != current_language_id()) {
        TODO_STOP("Locale=0x%08x\n", Locale);
    }
    if (dwInfoType != CT_CTYPE1) {
        TODO_STOP("dwInfoType=%u\n", dwInfoType);
    }
    if (lpSrcStr.is_null() || cchSrc < -1) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* source = nullptr;
    int32_t length = cchSrc;
    if (cchSrc == -1) {
        source = guest_string(lpSrcStr);
        // strlen leaves the terminator out, so with -1 no entry is written for it, as in the W
        // version.
        length = source != nullptr ? static_cast<int32_t>(libc::strlen(source)) : 0;
    } else {
        source = cchSrc != 0 ? lpSrcStr.get(static_cast<uint32_t>(cchSrc)) : "";
    }
    if (source == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    // One entry per character: a double-byte character is one UTF-16 unit.
    char16_t* copy = vm::i18n_ansi_to_utf16_dup(source, length);
    if (copy == nullptr) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t result = string_type_w(copy, vm::i18n_wcslen(copy), lpCharType);
    vm::i18n_free(copy);
    return result;
}

int32_t _LCMapStringA(uint32_t Locale, uint32_t dwMapFlags, guest_ptr<const char> lpSrcStr, int32_t cchSrc,
                      guest_ptr<char> lpDestStr, int32_t cchDest)
{
    (void)Locale;
    // Lives outside the lambda and is captured by reference, so the state carries over from byte
    // to byte even though lc_map_string takes the mapper by value. It starts afresh for each call.
    bool trail = false;
    // Bytes in order: a byte after a lead byte is the second half of a double-byte
    // character and keeps its value.
    auto map = [&trail](char unit, bool upper) {
        // Plain char may be signed; the cast keeps bytes from 0x80 up positive for the lead byte
        // test. In code page 932 the pair 0x83 0x61 stays intact, although 0x61 alone would be
        // upper-cased to 0x41 and give a different character.
        const uint8_t byte = static_cast<uint8_t>(unit);
        if (trail) {
            trail = false;
            return unit;
        }
        trail = vm::i18n_is_lead_byte(byte) != 0;
        return static_cast<char>(upper ? ascii_upper(byte) : ascii_lower(byte));
    };
    return lc_map_string<char>(__func__, dwMapFlags, guest_ptr<const char>(lpSrcStr), cchSrc, lpDestStr, cchDest,
                               map);
}

int32_t _LCMapStringW(uint32_t Locale, uint32_t dwMapFlags, guest_ptr<const char16_t> lpSrcStr, int32_t cchSrc,
                      guest_ptr<char16_t> lpDestStr, int32_t cchDest)
{
    (void)Locale;
    auto map = [](char16_t unit, bool upper) {
        // Surrogates map to themselves.
        const UChar32 mapped = upper ? u_toupper(unit) : u_tolower(unit);
        // A result beyond the 16-bit range would not fit one unit, so the original unit is kept.
        return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
    };
    return lc_map_string<char16_t>(__func__, dwMapFlags, lpSrcStr, cchSrc, lpDestStr, cchDest, map);
}

uint32_t _EnumSystemLocalesA(uint32_t lpLocaleEnumProc, uint32_t dwFlags)
{
    TODO_NOTE("lpLocaleEnumProc=0x%08x, dwFlags=0x%08x\n", lpLocaleEnumProc, dwFlags);
    vm::thread_context* thread = vm::thread_get_current();
    // The text has to lie in guest memory, since the guest's callback reads it through a guest
    // address. Sixteen bytes are enough for eight hex digits and the terminator.
    char* text = static_cast<char*>(vm::thread_stack_alloc(thread, 16));
    if (text == nullptr) {
        LOG_E("failed to allocate stack\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The callback receives the locale id as eight zero-padded hex digits, for example "00000409".
    libc::snprintf(text, 16, "%08x", static_cast<uint32_t>(current_language_id()));
    const uint32_t address = vm::process_host_to_guest(text);
    // There is one locale to report, so the callback runs once and its return value becomes the
    // result of the enumeration.
    return vm::call_guest_stdcall(thread, lpLocaleEnumProc, 1, address);
}

uint32_t _EnumCalendarInfoA(uint32_t lpCalInfoEnumProc, uint32_t Locale, uint32_t Calendar, uint32_t CalType)
{
    LOG_W("%s: [STUB] return FALSE (lpCalInfoEnumProc=0x%08x, Locale=0x%08x, Calendar=%d, CalType=%d)\n", __func__,
          lpCalInfoEnumProc, Locale, Calendar, CalType);
    // The callback is never called, so the guest sees a failed enumeration with no entries.
    return 0;
}

} // namespace ruk::dll::kernel32
