// kernel32's national-language support driven through the thunks: language and locale ids
// per language tag, the English and Japanese locale tables, byte-order CompareStringA with
// its count-aware reading, character types and case mapping from ICU, LCMapString sizes and
// buffers, the enumeration calls, and the stops for locales and flags that are not served.
#include "kernel32_test_support.h"

#include "vm/call.h"
#include "vm/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace kernel32_test;

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

constexpr uint32_t LOCALE_USER_DEFAULT = 0x400;
constexpr uint32_t LOCALE_SDAYNAME7 = 0x30;
constexpr uint32_t LOCALE_SINTLSYMBOL = 0x15;
constexpr uint32_t LOCALE_SPOSITIVESIGN = 0x50;
constexpr uint32_t LOCALE_S1159 = 0x28;
constexpr uint32_t LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr uint32_t NORM_IGNORECASE = 0x1;
constexpr uint32_t SORT_STRINGSORT = 0x1000;
constexpr uint32_t LCMAP_LOWERCASE = 0x100;
constexpr uint32_t LCMAP_UPPERCASE = 0x200;
constexpr uint32_t LCMAP_SORTKEY = 0x400;
// The count -1 as a guest word. It asks a call to read up to the terminator.
constexpr uint32_t MINUS_ONE = 0xFFFFFFFF;

// The 75 info types both tables answer.
const std::vector<uint32_t>& table_types()
{
    // Built by the lambda on the first call and shared afterwards. The list holds 23 single
    // values, the 46 from 0x2A to 0x57 and 6 from 0x1001 up, 75 in all.
    static const std::vector<uint32_t> types = [] {
        std::vector<uint32_t> list = {0x1,  0x3,  0xC,  0xE,  0xF,  0x10, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,
                                      0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x23, 0x25, 0x28, 0x29};
        for (uint32_t type = 0x2A; type <= 0x57; ++type) {
            list.push_back(type);
        }
        for (uint32_t type : {0x1001u, 0x1002u, 0x1003u, 0x1004u, 0x1009u, 0x100Bu}) {
            list.push_back(type);
        }
        return list;
    }();
    return types;
}

class Kernel32Locale : public Kernel32Fixture {
protected:
    Kernel32Locale() : Kernel32Fixture(0x1000) {}
    void TearDown() override
    {
        // Back to the host's en-US and code page 1252.
        config_reset();
        // The language is global state that outlives a test. Resetting the configuration is not
        // enough, since i18n_init() is what puts the configured language into effect, so it runs
        // again before the base fixture goes down.
        ASSERT_EQ(0, i18n_init());
        Kernel32Fixture::TearDown();
    }

    // Switches the language in the middle of a test by setting the configuration line and then
    // initialising again, in that order. A failed assertion leaves only this function, so the
    // calling test carries on.
    static void use_language(const char* tag)
    {
        std::string line = std::string("language=") + tag;
        ASSERT_EQ(0, config_apply_line(line.data()));
        // Whatever initialisation prints is swallowed. The result is checked after the capture has
        // ended, so a failure cannot leave stderr captured.
        testing::internal::CaptureStderr();
        int result = i18n_init();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, result);
    }

    // Copies bytes into the block and returns their guest address. The bounds are not checked, so
    // offset plus size has to stay within the fixture's block. Tests here mostly put input at
    // 0x100 and output at 0x200, which leaves 256 bytes for input.
    uint32_t put(uint32_t offset, const void* bytes, uint32_t size)
    {
        std::memcpy(block + offset, bytes, size);
        return guest(block + offset);
    }
    uint32_t put_text(uint32_t offset, const std::string& text)
    {
        // The extra byte takes the terminator along, so calls with count -1 find an end. An empty
        // string still writes one byte.
        return put(offset, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    uint32_t put_units(uint32_t offset, const std::u16string& text)
    {
        return put(offset, text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2));
    }
    // Takes a count instead of looking for a terminator, because several calls write none and
    // others must be checked including theirs.
    std::u16string units_at(uint32_t offset, size_t count) const
    {
        return std::u16string(reinterpret_cast<const char16_t*>(block + offset), count);
    }
    uint16_t type_at(uint32_t offset, uint32_t index) const
    {
        uint16_t value;
        std::memcpy(&value, block + offset + 2 * index, 2);
        return value;
    }

    // Calls an export that must stop; returns the log.
    std::string stopped(const char* name, const std::vector<uint32_t>& words)
    {
        // EXPECT_THROW catches the exception inside the lambda, so captured() returns normally
        // with the log written before the stop.
        std::string log = captured([&] { EXPECT_THROW(call(name, words), vm_fatal_exception) << name; });
        // The message must be read before vm_state_reset() clears the stop, and the reset is
        // needed before the next guest call.
        EXPECT_NE(nullptr, std::strstr(vm_get_fatal_message(), "Abort @ src/dll/kernel32/kernel32_locale.cpp:"));
        vm_state_reset();
        return log;
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(Kernel32Locale, LanguageIdsFollowTheLanguageTag)
{
    // Only en-US has an English id with a region: en-GB gets the same 0x0009 as plain en. Japanese
    // separates ja-JP from ja, and a language without a table, such as fr-FR, gives 0.
    struct {
        const char* tag;
        uint32_t id;
    } cases[] = {{"en-US", 0x0409}, {"en-GB", 0x0009}, {"en", 0x0009}, {"ja-JP", 0x0411}, {"ja", 0x0011}, {"fr-FR", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        use_language(c.tag);
        for (const char* api : {"GetUserDefaultLCID", "GetSystemDefaultLCID"}) {
            // call() returns the bytes the export takes off the stack: 4 for the return address
            // plus 4 for each argument. So it is 4 here, 8 for one argument and 20 for four. The
            // export's own result is in cpu.eax.
            std::string log = captured([&] { EXPECT_EQ(4u, call(api, {})); });
            EXPECT_EQ(c.id, cpu.eax) << api;
            // These two answer without logging, while GetThreadLocale below gives the same id and
            // logs itself as a stub.
            EXPECT_EQ("", log) << api;
        }
        char line[64];
        std::snprintf(line, sizeof line, "_GetThreadLocale: [STUB] return 0x%08x\n", c.id);
        std::string log = captured([&] { EXPECT_EQ(4u, call("GetThreadLocale", {})); });
        EXPECT_EQ(c.id, cpu.eax);
        EXPECT_TRUE(contains(log, line)) << log;
        captured([&] { call("GetUserDefaultLangID", {}); });
        EXPECT_EQ(c.id, cpu.eax);
    }
}

TEST_F(Kernel32Locale, ConvertDefaultLocale)
{
    use_language("ja-JP");
    // The two default ids turn into the current language's id. Any other id tried here comes back
    // unchanged: 0x409 stays 0x409 although the language is Japanese.
    struct {
        uint32_t locale;
        uint32_t result;
        const char* line;
    } cases[] = {
        {0x400, 0x411, "_ConvertDefaultLocale: [TODO] LOCALE_USER_DEFAULT\n"},
        {0x800, 0x411, "_ConvertDefaultLocale: [TODO] LOCALE_SYSTEM_DEFAULT\n"},
        {0x409, 0x409, "_ConvertDefaultLocale: [STUB] return 0x00000409\n"},
    };
    for (const auto& c : cases) {
        std::string log = captured([&] { EXPECT_EQ(8u, call("ConvertDefaultLocale", {c.locale})); });
        EXPECT_EQ(c.result, cpu.eax);
        EXPECT_TRUE(contains(log, c.line)) << log;
    }
}

TEST_F(Kernel32Locale, ValidityAnswersOnlyForTheCurrentLanguageAndCodePage)
{
    use_language("ja");
    // Plain "ja" has the id 0x0011. The id of ja-JP, 0x0411, stops the call even though it is the
    // same language, because the comparison is with the exact id.
    EXPECT_EQ(12u, call("IsValidLocale", {0x0011, 2}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_TRUE(contains(stopped("IsValidLocale", {0x0411, 2}),
                         "_IsValidLocale: [TODO] Locale=0x00000411, dwFlags=0x00000002\n"));
    EXPECT_EQ(8u, call("IsValidCodePage", {932}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_TRUE(contains(stopped("IsValidCodePage", {1252}), "_IsValidCodePage: [TODO] CodePage=1252\n"));
    // The accepted code page follows the language: 1252 stopped the call under "ja" and is valid
    // once the language is en-US.
    use_language("en-US");
    call("IsValidCodePage", {1252});
    EXPECT_EQ(1u, cpu.eax);
}

TEST_F(Kernel32Locale, WideInfoComesFromTheCurrentLanguagesTable)
{
    use_language("ja-JP");
    const uint32_t out = guest(block + 0x100);
    for (uint32_t locale : {0u, 0x411u}) {
        // Refilled in each round, so the second locale cannot pass on text left by the first.
        std::memset(block + 0x100, 0xCC, 32);
        EXPECT_EQ(20u, call("GetLocaleInfoW", {locale, LOCALE_SDAYNAME7, out, 16}));
        // Three characters and the terminator. The count is in units, not bytes, and the
        // comparison below takes 4 units to include the terminator.
        EXPECT_EQ(4u, cpu.eax);
        EXPECT_EQ(std::u16string(u"日曜日", 4), units_at(0x100, 4));
    }
    // The size alone; a buffer too small; the empty positive sign.
    call("GetLocaleInfoW", {0, LOCALE_SDAYNAME7, 0, 0});
    EXPECT_EQ(4u, cpu.eax);
    std::memset(block + 0x100, 0xCC, 32);
    // Three units would hold the characters but not the terminator. The call fails with 122,
    // ERROR_INSUFFICIENT_BUFFER, and must not write a shortened text.
    call("GetLocaleInfoW", {0, LOCALE_SDAYNAME7, out, 3});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
    EXPECT_EQ(0xCC, block[0x100]);
    call("GetLocaleInfoW", {0, LOCALE_SPOSITIVESIGN, out, 0});
    // An empty text still needs one unit for its terminator, so 1 is a valid answer and 0 remains
    // the sign of failure.
    EXPECT_EQ(1u, cpu.eax);
    // A flag bit makes the lookup miss: an empty answer after the E line.
    std::string log = captured([&] { call("GetLocaleInfoW", {0, LOCALE_SDAYNAME7 | LOCALE_NOUSEROVERRIDE, out, 16}); });
    EXPECT_EQ(1u, cpu.eax);
    // The answer for the unknown type is just a terminator, reported as success with length 1.
    EXPECT_EQ(0, units_at(0x100, 1)[0]);
    EXPECT_TRUE(contains(log, "Unsupported info type 0x80000030\n")) << log;
    // Only 0 and the current id are served.
    EXPECT_TRUE(contains(stopped("GetLocaleInfoW", {LOCALE_USER_DEFAULT, LOCALE_SDAYNAME7, out, 16}),
                         "_GetLocaleInfoW: [TODO] Locale=0x00000400, LCType=0x00000030\n"));
}

TEST_F(Kernel32Locale, BothTablesAnswerEveryType)
{
    const uint32_t out = guest(block + 0x100);
    // Each sample is checked under its own language only. They pin down texts that the loop over
    // all types, which looks only at lengths, cannot tell apart.
    struct {
        const char* tag;
        uint32_t type;
        std::u16string text;
    } samples[] = {
        {"en-US", 0x1, u"0409"},          {"en-US", 0x14, u"$"},
        {"en-US", 0x20, u"dddd, MMMM d, yyyy"}, {"en-US", 0x4F, u"Dec"},
        {"en-US", 0x1004, u"1252"},       {"en-US", 0x100B, u"2"},
        {"ja-JP", 0x1, u"0411"},          {"ja-JP", 0x14, u"\u00A5"},
        {"ja-JP", 0x20, u"yyyy'年'M'月'd'日'"}, {"ja-JP", 0x43, u"12月"},
        {"ja-JP", 0x4F, u"12"},           {"ja-JP", 0x53, u"3"},
        {"ja-JP", 0x1003, u"H:mm:ss"},    {"ja-JP", 0x100B, u"3"},
    };
    for (const char* tag : {"en-US", "ja-JP"}) {
        use_language(tag);
        for (uint32_t type : table_types()) {
            std::string log = captured([&] { call("GetLocaleInfoW", {0, type, out, 64}); });
            EXPECT_FALSE(contains(log, "Unsupported")) << tag << " type 0x" << std::hex << type;
            // min() folds the results into three cases: 0 is failure, 1 an empty text and 2 any
            // text with at least one character. Only the positive sign may be empty.
            EXPECT_EQ(type == LOCALE_SPOSITIVESIGN ? 1u : 2u, std::min<uint32_t>(cpu.eax, 2)) << std::hex << type;
        }
        for (const auto& s : samples) {
            if (std::strcmp(s.tag, tag) != 0) {
                continue;
            }
            call("GetLocaleInfoW", {0, s.type, out, 64});
            // The returned length counts the terminator, which the sample's size() leaves out.
            EXPECT_EQ(s.text.size() + 1, cpu.eax) << std::hex << s.type;
            EXPECT_EQ(s.text, units_at(0x100, s.text.size())) << std::hex << s.type;
        }
    }
}

TEST_F(Kernel32Locale, AnsiInfoPicksTheTableByTheLocaleArgument)
{
    use_language("ja-JP");
    const uint32_t out = guest(block + 0x100);
    char* text = reinterpret_cast<char*>(block + 0x100);
    // LOCALE_USER_DEFAULT is no known language: the English table after the W line.
    std::string log = captured(
        [&] { EXPECT_EQ(20u, call("GetLocaleInfoA", {LOCALE_USER_DEFAULT, LOCALE_SDAYNAME7, out, 16})); });
    // "Sunday" and its terminator. The locale argument chooses the table here, so English comes
    // back although the current language is Japanese; the wide form stops on the same id.
    EXPECT_EQ(7u, cpu.eax);
    EXPECT_STREQ("Sunday", text);
    EXPECT_TRUE(contains(log, "Unknown locale id 0x00000400\n")) << log;
    // The Japanese text in code page 932.
    call("GetLocaleInfoA", {0x411, LOCALE_S1159, out, 16});
    // Two characters of two bytes each plus the terminator: the ANSI form counts bytes, not
    // characters.
    EXPECT_EQ(5u, cpu.eax);
    EXPECT_STREQ("\x8C\xDF\x91\x4F", text);
    // Sizes: "JPY" needs 4 bytes.
    std::memset(text, 'x', 8);
    // Three bytes are one short, and the untouched 'x' shows that no part of the text was written.
    call("GetLocaleInfoA", {0x411, LOCALE_SINTLSYMBOL, out, 3});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
    EXPECT_EQ('x', text[0]);
    call("GetLocaleInfoA", {0x411, LOCALE_SINTLSYMBOL, out, 4});
    EXPECT_EQ(4u, cpu.eax);
    EXPECT_STREQ("JPY", text);
    call("GetLocaleInfoA", {0x411, LOCALE_SINTLSYMBOL, 0, 0});
    EXPECT_EQ(4u, cpu.eax);
    // An unreadable buffer fails without touching the host.
    call("GetLocaleInfoA", {0x411, LOCALE_SINTLSYMBOL, outside(), 4});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
    // An empty answer stops the ANSI form.
    EXPECT_TRUE(contains(stopped("GetLocaleInfoA", {0x411, LOCALE_SPOSITIVESIGN, out, 16}),
                         "_GetLocaleInfoA: [TODO] Locale=0x00000411, LCType=0x00000050\n"));
    // The flag bit makes the lookup miss, as in the wide form, but the empty result that the wide
    // form returns is a fatal stop here.
    log = stopped("GetLocaleInfoA", {0x411, LOCALE_SDAYNAME7 | LOCALE_NOUSEROVERRIDE, out, 16});
    EXPECT_TRUE(contains(log, "Unsupported info type 0x80000030\n")) << log;
}

TEST_F(Kernel32Locale, CompareStringIsByteOrder)
{
    // The results are 1 for less, 2 for equal and 3 for greater. Without a flag bytes decide: 'a'
    // is 0x61 and 'A' is 0x41, so "abc" is greater than "ABC". In the "abcde" row with counts 3
    // and 5, the first string reads as ended when the second still has 'd', which gives 1.
    struct {
        const char* a;
        int32_t count_a;
        const char* b;
        int32_t count_b;
        uint32_t flags;
        uint32_t result;
    } cases[] = {
        {"abc", -1, "ABD", -1, NORM_IGNORECASE, 1},
        {"ABC", -1, "abc", -1, NORM_IGNORECASE, 2},
        {"abc", -1, "abc", -1, SORT_STRINGSORT, 2},
        {"abc", -1, "abd", -1, 0, 1},
        {"abd", -1, "abc", -1, 0, 3},
        {"abc", -1, "ABC", -1, 0, 3},
        {"ab", -1, "abc", -1, 0, 1},  // the end of the shorter string against 'c'
        {"\xE0", -1, "a", -1, 0, 3},  // unsigned bytes
        {"abcX", 3, "abcY", 3, 0, 2}, // only the counted bytes
        {"abcde", 3, "abcde", 5, 0, 1}, // past its count a string reads as ended
        {"", 0, "", 0, 0, 2},
        {"a", 0, "", 0, SORT_STRINGSORT, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        uint32_t a = put_text(0x100, c.a);
        uint32_t b = put_text(0x200, c.b);
        EXPECT_EQ(28u, call("CompareStringA", {0x409, c.flags, a, static_cast<uint32_t>(c.count_a), b,
                                               static_cast<uint32_t>(c.count_b)}));
        EXPECT_EQ(c.result, cpu.eax);
    }
    // A difference with a flag other than NORM_IGNORECASE is not served.
    uint32_t a = put_text(0x100, "abc");
    uint32_t b = put_text(0x200, "abd");
    // The table shows SORT_STRINGSORT accepted for equal strings. The flag matters only once a
    // difference is found, here 'c' against 'd'.
    EXPECT_TRUE(contains(stopped("CompareStringA", {0x409, SORT_STRINGSORT, a, MINUS_ONE, b, MINUS_ONE}),
                         "_CompareStringA: [TODO] dwCmpFlags=0x00001000\n"));
    EXPECT_TRUE(contains(stopped("CompareStringA", {0x409, 0, a, 0xFFFFFFFE, b, 0xFFFFFFFE}),
                         "_CompareStringA: [TODO] cchCount1=-2, cchCount2=-2\n"));
    // NULL and unreadable strings fail.
    call("CompareStringA", {0x409, 0, 0, MINUS_ONE, b, MINUS_ONE});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(87u, last_error());
    // The bad address comes with an explicit count of 4 and must fail with 998, ERROR_NOACCESS,
    // instead of being read.
    call("CompareStringA", {0x409, 0, a, MINUS_ONE, outside(), 4});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Locale, IgnoringCaseLeavesSecondBytesOfDoubleByteCharactersAlone)
{
    use_language("ja-JP");
    // 0x83 0x41 and 0x83 0x61 are two different katakana.
    uint32_t a = put_text(0x100, "\x83\x41");
    // As single bytes 0x41 and 0x61 are 'A' and 'a', so folding byte by byte would call these
    // strings equal. Read as second bytes they stay different, and 0x41 below 0x61 gives 1.
    uint32_t b = put_text(0x200, "\x83\x61");
    call("CompareStringA", {0x411, NORM_IGNORECASE, a, MINUS_ONE, b, MINUS_ONE});
    EXPECT_EQ(1u, cpu.eax);
    // After the same two-byte character comes a real single-byte letter, and that one is folded:
    // 'x' equals 'X'. The escape \x41 ends before the 'x' because x is not a hexadecimal digit.
    a = put_text(0x100, "\x83\x41x");
    b = put_text(0x200, "\x83\x41X");
    call("CompareStringA", {0x411, NORM_IGNORECASE, a, MINUS_ONE, b, MINUS_ONE});
    EXPECT_EQ(2u, cpu.eax);
}

TEST_F(Kernel32Locale, StringTypesOfWideCharacters)
{
    // The expected values are sums of CT_CTYPE1 bits. 'A' is 0x200 defined, 0x100 alphabetic, 0x80
    // hexadecimal digit and 0x01 upper case, together 0x381. 'g' lacks the hexadecimal bit and has
    // 0x02 for lower case, giving 0x302. The hiragana letter has no case, so 0x300.
    struct {
        char16_t unit;
        uint16_t type;
    } cases[] = {
        {u'A', 0x381}, {u'1', 0x284}, {u' ', 0x248}, {u'a', 0x382}, {u'!', 0x210},
        {u'\t', 0x268}, {u'g', 0x302}, {u'\u3042', 0x300}, {u'\u00E9', 0x302}, {u'\u0001', 0x220},
    };
    std::u16string text;
    for (const auto& c : cases) {
        text.push_back(c.unit);
    }
    uint32_t source = put_units(0x100, text);
    std::memset(block + 0x200, 0xCC, 64);
    EXPECT_EQ(20u, call("GetStringTypeW", {1, source, static_cast<uint32_t>(text.size()), guest(block + 0x200)}));
    EXPECT_EQ(1u, cpu.eax);
    for (uint32_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(cases[i].type, type_at(0x200, i)) << "unit " << static_cast<int>(cases[i].unit);
    }
    // -1: the characters before the terminator, nothing more.
    source = put_units(0x100, u"A1");
    std::memset(block + 0x200, 0xCC, 64);
    call("GetStringTypeW", {1, source, MINUS_ONE, guest(block + 0x200)});
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(0x381, type_at(0x200, 0));
    EXPECT_EQ(0x284, type_at(0x200, 1));
    // The third entry still holds the fill, so the terminator gets no type.
    EXPECT_EQ(0xCCCC, type_at(0x200, 2));
    // Nothing for a zero count; a bad output fails.
    call("GetStringTypeW", {1, source, 0, guest(block + 0x200)});
    // A zero count counts as success here, whereas LCMapStringA stops on one.
    EXPECT_EQ(1u, cpu.eax);
    call("GetStringTypeW", {1, source, 2, outside()});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
    EXPECT_TRUE(contains(stopped("GetStringTypeW", {2, source, 2, guest(block + 0x200)}),
                         "_GetStringTypeW: [TODO] dwInfoType=2\n"));
}

TEST_F(Kernel32Locale, AnsiStringTypesGiveOneEntryPerCharacter)
{
    use_language("ja-JP");
    // Hiragana A (two bytes) then the letter A.
    uint32_t source = put_text(0x100, "\x82\xA0" "A");
    std::memset(block + 0x200, 0xCC, 64);
    // Three bytes of source give two entries, one per character, so a caller cannot use byte
    // positions as indexes into the result.
    EXPECT_EQ(24u, call("GetStringTypeA", {0x411, 1, source, MINUS_ONE, guest(block + 0x200)}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(0x300, type_at(0x200, 0));
    EXPECT_EQ(0x381, type_at(0x200, 1));
    EXPECT_EQ(0xCCCC, type_at(0x200, 2));
    std::memset(block + 0x200, 0xCC, 64);
    // The count is in bytes: 2 covers just the hiragana, and the entry after it keeps its fill.
    call("GetStringTypeA", {0x411, 1, source, 2, guest(block + 0x200)});
    EXPECT_EQ(0x300, type_at(0x200, 0));
    EXPECT_EQ(0xCCCC, type_at(0x200, 1));
    // The locale has to be the current one. 0x409 is a known id, but it stops the call while the
    // language is ja-JP.
    EXPECT_TRUE(contains(stopped("GetStringTypeA", {0x409, 1, source, MINUS_ONE, guest(block + 0x200)}),
                         "_GetStringTypeA: [TODO] Locale=0x00000409\n"));
}

TEST_F(Kernel32Locale, AnsiCaseMapping)
{
    char* out = reinterpret_cast<char*>(block + 0x200);
    uint32_t source = put_text(0x100, "abC1");
    // A count of 3 maps three bytes and adds no terminator. With -1 the terminator belongs to the
    // source, so "abC1" gives 5. With neither case flag the text is copied as it is.
    struct {
        uint32_t flags;
        int32_t count;
        const char* text;
        uint32_t result;
    } cases[] = {
        {LCMAP_UPPERCASE, 3, "ABC", 3},
        {LCMAP_LOWERCASE, 3, "abc", 3},
        {LCMAP_UPPERCASE | LCMAP_LOWERCASE, 3, "abc", 3}, // lower case wins
        {0, 3, "abC", 3},
        {LCMAP_UPPERCASE, -1, "ABC1", 5}, // the terminator counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::memset(out, 'x', 16);
        EXPECT_EQ(28u, call("LCMapStringA", {0x409, c.flags, source, static_cast<uint32_t>(c.count), guest(out), 10}));
        EXPECT_EQ(c.result, cpu.eax);
        // Compares the terminator too when it was part of the source, otherwise just the three
        // mapped bytes.
        EXPECT_EQ(0, std::memcmp(out, c.text, c.result == 5 ? 5 : 3));
        EXPECT_EQ('x', out[c.result]); // nothing written past the mapped characters
    }
    // The size alone, and a destination too small.
    call("LCMapStringA", {0x409, LCMAP_UPPERCASE, source, 3, 0, 0});
    EXPECT_EQ(3u, cpu.eax);
    call("LCMapStringA", {0x409, LCMAP_UPPERCASE, source, MINUS_ONE, 0, 0});
    EXPECT_EQ(5u, cpu.eax);
    std::memset(out, 'x', 16);
    // Four bytes do not fit in three: the result is 0 with error 122, and the destination keeps
    // its fill instead of getting the part that fits.
    call("LCMapStringA", {0x409, LCMAP_UPPERCASE, source, 4, guest(out), 3});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
    EXPECT_EQ('x', out[0]);
    // In place.
    call("LCMapStringA", {0x409, LCMAP_UPPERCASE, source, 4, source, 4});
    // Source and destination are the same address here, and the mapping still gives the full
    // result.
    EXPECT_EQ(0, std::memcmp(block + 0x100, "ABC1", 4));
    std::string log = stopped("LCMapStringA", {0x409, LCMAP_UPPERCASE, source, 0, guest(out), 10});
    EXPECT_TRUE(contains(log, "The application cannot set this parameter to 0\n")) << log;
}

TEST_F(Kernel32Locale, AnsiCaseMappingKeepsDoubleByteCharacters)
{
    use_language("ja-JP");
    char* out = reinterpret_cast<char*>(block + 0x200);
    // Six bytes make four characters: 83 41, 'A', 83 61 and 'b'. The second bytes 0x41 and 0x61
    // look like letters, but mapping them would turn one katakana into another, so only the two
    // single letters may change.
    uint32_t source = put_text(0x100, "\x83\x41" "A\x83\x61" "b");
    call("LCMapStringA", {0x411, LCMAP_LOWERCASE, source, 6, guest(out), 6});
    EXPECT_EQ(6u, cpu.eax);
    EXPECT_EQ(0, std::memcmp(out, "\x83\x41" "a\x83\x61" "b", 6));
    call("LCMapStringA", {0x411, LCMAP_UPPERCASE, source, 6, guest(out), 6});
    EXPECT_EQ(0, std::memcmp(out, "\x83\x41" "A\x83\x61" "B", 6));
}

TEST_F(Kernel32Locale, WideCaseMappingAndIgnoredFlags)
{
    // Nine units and a terminator, which is why the count -1 gives 10 below.
    uint32_t source = put_units(0x100, u"Stra\u00DFe \u00C0\u0416");
    const uint32_t out = guest(block + 0x200);
    EXPECT_EQ(28u, call("LCMapStringW", {0x409, LCMAP_UPPERCASE, source, MINUS_ONE, out, 32}));
    EXPECT_EQ(10u, cpu.eax);
    // The sharp s stays as it is, since its full upper case "SS" would make the text longer. One
    // unit in gives one unit out, and callers can size the buffer from the source.
    EXPECT_EQ(std::u16string(u"STRA\u00DFE \u00C0\u0416", 10), units_at(0x200, 10));
    // Nine units fit exactly into nine: with an explicit count no room is needed for a terminator.
    call("LCMapStringW", {0x409, LCMAP_LOWERCASE, source, 9, out, 9});
    EXPECT_EQ(9u, cpu.eax);
    EXPECT_EQ(std::u16string(u"stra\u00DFe \u00E0\u0436"), units_at(0x200, 9));

    // Whether a flag is logged depends on its company. NORM_IGNORECASE is reported beside
    // LCMAP_SORTKEY but not beside LCMAP_UPPERCASE, and LCMAP_LINGUISTIC_CASING is reported with a
    // case flag but not without one. The mapping goes ahead in each case.
    struct {
        uint32_t flags;
        std::vector<const char*> logged;
        std::vector<const char*> silent;
    } cases[] = {
        {LCMAP_SORTKEY | NORM_IGNORECASE | 0x2,
         {"ignore flag: LCMAP_SORTKEY\n", "ignore flag: NORM_IGNORECASE\n", "ignore flag: NORM_IGNORENONSPACE\n"},
         {}},
        {LCMAP_UPPERCASE | NORM_IGNORECASE | 0x1000000 | 0x200000,
         {"ignore flag: LCMAP_LINGUISTIC_CASING\n", "ignore flag: LCMAP_KATAKANA\n"},
         {"NORM_IGNORECASE"}},
        {0x1000000 | 0x2, {}, {"LCMAP_LINGUISTIC_CASING", "NORM_IGNORENONSPACE"}},
    };
    for (const auto& c : cases) {
        std::string log = captured([&] { call("LCMapStringW", {0x409, c.flags, source, 4, out, 4}); });
        EXPECT_EQ(4u, cpu.eax);
        for (const char* line : c.logged) {
            EXPECT_TRUE(contains(log, std::string("_LCMapStringW: ") + line)) << log;
        }
        for (const char* word : c.silent) {
            EXPECT_FALSE(contains(log, word)) << log;
        }
    }
    // With a sort key the source is copied like any other mapping.
    captured([&] { call("LCMapStringW", {0x409, LCMAP_SORTKEY, source, 4, out, 8}); });
    // The result is the 4 copied units although the destination has room for 8, so a caller gets
    // the text itself and no sort key.
    EXPECT_EQ(4u, cpu.eax);
    EXPECT_EQ(std::u16string(u"Stra"), units_at(0x200, 4));
}

TEST_F(Kernel32Locale, CalendarEnumerationIsAStub)
{
    // The log prints CalType in decimal, so the 0x2C passed here appears as 44.
    std::string log = captured([&] { EXPECT_EQ(20u, call("EnumCalendarInfoA", {0x401000, 0x409, 1, 0x2C})); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_TRUE(contains(log, "_EnumCalendarInfoA: [STUB] return FALSE (lpCalInfoEnumProc=0x00401000, "
                              "Locale=0x00000409, Calendar=1, CalType=44)\n"))
        << log;
}

// The guest callback of EnumSystemLocalesA: records its string and returns 7.
std::string g_enumerated;
// The callback receives nothing but its string, so what it sees has to go through globals. The
// test sets the counter to zero before the run.
uint32_t g_enumerated_calls;
uint32_t locale_callback(cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    // The argument lies just above the return address. It is a guest address, so memory_base is
    // added to read the string from the host.
    uint32_t text = cpu_read_u32(cpu, esp + 4);
    g_enumerated = reinterpret_cast<const char*>(memory_base + text);
    ++g_enumerated_calls;
    // 7 is neither TRUE nor FALSE, so finding it in the result proves that the callback's own
    // value is passed on.
    cpu->eax = 7;
    // The 4 bytes of return address plus 4 for the single argument, the same convention that
    // call() reports.
    return 8;
}

// Carries the callback address into the thread and the result and log back out, since the thread
// function gets only one pointer.
struct enumeration_run {
    uint32_t callback;
    uint32_t result;
    std::string log;
};

uint32_t enumerate_locales(void* data)
{
    auto* run = static_cast<enumeration_run*>(data);
    // Calls the implementation directly instead of through its thunk. The capture is inside the
    // thread function, around just this call.
    run->log = captured([&] { run->result = ruk::dll::kernel32::_EnumSystemLocalesA(run->callback, 2); });
    return 0;
}

TEST_F(Kernel32Locale, SystemLocaleEnumerationCallsBackOnceWithTheCurrentId)
{
    use_language("ja-JP");
    // make_block gives the host function an address that guest code can call. The result starts at
    // 0, so the expected 7 can only come from the run.
    enumeration_run run{thread_test::make_block(process, locale_callback), 0, ""};
    ASSERT_NE(0u, run.callback);
    // The enumeration calls back into guest code, so it runs on a thread created for it in this
    // process. The run structure is on this test's stack and stays alive because the result is
    // read after thread_run().
    thread_context* caller = thread_create_host(process, enumerate_locales, &run, 0x10000, process_get_icache(process));
    ASSERT_NE(nullptr, caller);
    g_enumerated_calls = 0;
    thread_run(caller);
    // Running the other thread changes the current binding. The fixture's process and thread are
    // put back before the checks and TearDown.
    thread_get_binding() = {process, thread};
    EXPECT_EQ(7u, run.result);
    EXPECT_EQ(1u, g_enumerated_calls);
    // The id reaches the callback as text, eight hexadecimal digits with leading zeros and no
    // prefix.
    EXPECT_EQ("00000411", g_enumerated);
    char line[96];
    std::snprintf(line, sizeof line, "_EnumSystemLocalesA: [TODO] lpLocaleEnumProc=0x%08x, dwFlags=0x00000002\n",
                  run.callback);
    EXPECT_TRUE(contains(run.log, line)) << run.log;
}

} // namespace
