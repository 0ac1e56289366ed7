// The code-page converters, the string conversions built on them and the wide-string
// routines. None of these touch the i18n heap, so no memory manager is needed here.
#include "vm/i18n.h"

#include "platform/libc/errno.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;
using ruk::libc::get_errno;
using ruk::libc::set_errno;

namespace {

// Mixed ASCII, half-width katakana, kanji, hiragana, a full-width comma, '\' and '~'
// (both single bytes in code page 932), in code page 932 and in UTF-16.
const char japanese_cp932[] = "AB \xB1\xB2\xB3\xDF \x93\xFA\x96\x7B\x8C\xEA\x82\xD0\x82\xE7\x82\xAA\x82\xC8"
                              "\x81\x41\x8A\xBF\x8E\x9A\\~";
// Holds the same text as japanese_cp932, so the two must change together. With terminators it is
// 21 units against 31 bytes, since ten of the characters take two bytes each; both fit the
// 64-element buffers used below.
const char16_t japanese_utf16[] = u"AB \uFF71\uFF72\uFF73\uFF9F 日本語ひらがな、漢字\\~";

// Keeps a code page selected for one scope. The destructor goes back to 1252 rather than to the
// page selected before, so guards do not nest; tests without a guard rely on 1252 being in force.
struct code_page_guard {
    explicit code_page_guard(uint32_t code_page) { i18n_select_code_page(code_page); }
    ~code_page_guard() { i18n_select_code_page(1252); }
};

// One call of the bytes-to-UTF-16 converter and what it must give back.
struct mbtowc_case {
    const char* bytes;
    uint32_t length;
    // The expected return value: source bytes used up, which can be fewer than length when the
    // second byte is no trail byte.
    int consumed;
    char16_t unit;
};

TEST(I18nCp932, BytesToUtf16)
{
    // In the last three rows the first byte is a lead byte but the second cannot follow it. The
    // result is then the second byte's plain value: 0xFD gives U+00FD here, while 0xFD on its own
    // gives U+F8F1.
    const mbtowc_case cases[] = {
        {"\x82\xA0", 2, 2, u'\u3042'}, // double-byte hiragana a
        {"\x88\x9F", 2, 2, u'\u4E9C'}, // first level-1 kanji
        {"\x81\x40", 2, 2, u'\u3000'}, // ideographic space
        {"\xB1", 1, 1, u'\uFF71'},     // half-width katakana
        {"\xA1", 1, 1, u'\uFF61'},
        {"\xDF", 1, 1, u'\uFF9F'},
        {"\xA0", 1, 1, u'\uF8F0'},
        {"\xFD", 1, 1, u'\uF8F1'},
        {"\xFF", 1, 1, u'\uF8F3'},
        {"\x5C", 1, 1, u'\u005C'}, // stays a backslash
        {"\x01", 1, 1, u'\u0001'},
        {"\x80", 1, 1, u'\u0080'},
        {"\x82\x20", 2, 1, u' '},    // not a trail byte: it stands for itself
        {"\x81\x7F", 2, 1, u'\x7F'}, // 0x7F is outside both trail ranges
        {"\xE0\xFD", 2, 1, u'\xFD'},
    };
    for (const auto& c : cases) {
        // The mask undoes sign extension: where char is signed, 0x82 would otherwise print as
        // 0xffffff82.
        SCOPED_TRACE(testing::Message() << "first byte 0x" << std::hex << (static_cast<unsigned>(c.bytes[0]) & 0xFF));
        char16_t destination[2] = {0xFFFF, 0xFFFF};
        // 99 is no possible count for one character, so a converter that leaves the count
        // unwritten fails the check.
        uint32_t units = 99;
        EXPECT_EQ(i18n_cp932_mbtowc(&units, destination, 2, c.bytes, c.length), c.consumed);
        EXPECT_EQ(units, 1u);
        EXPECT_EQ(destination[0], c.unit);
        // Counting mode gives the same answer without a destination.
        units = 99;
        EXPECT_EQ(i18n_cp932_mbtowc(&units, nullptr, 0, c.bytes, c.length), c.consumed);
        EXPECT_EQ(units, 1u);
    }
}

// The return value is 1 although the unit came from the second byte. A caller that steps forward
// by the return value therefore meets that byte again, and 0x82 0x20 turns into two spaces.
TEST(I18nCp932, TrailThatIsNoTrailIsReadAgain)
{
    const char source[] = "\x82\x20";
    char16_t destination[2];
    uint32_t units = 0;
    ASSERT_EQ(i18n_cp932_mbtowc(&units, destination, 2, source, 2), 1);
    EXPECT_EQ(destination[0], u' ');
    ASSERT_EQ(i18n_cp932_mbtowc(&units, destination, 2, source + 1, 1), 1);
    EXPECT_EQ(destination[0], u' ');
}

TEST(I18nCp932, BytesToUtf16Failures)
{
    // The filler shows whether a failing call wrote anything; it is checked after three failures
    // in a row.
    char16_t destination[2] = {0xFFFF, 0xFFFF};
    uint32_t units = 0;

    // Errno is cleared before a call that must fail, so that a value left by an earlier failure
    // cannot satisfy the check.
    set_errno(0);
    EXPECT_EQ(i18n_cp932_mbtowc(&units, destination, 2, "\x82", 1), -1); // lead byte cut off
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EILSEQ);

    set_errno(0);
    // A source length of zero is a bad argument (EINVAL), unlike an empty string whose terminator
    // is within the length, which succeeds below.
    EXPECT_EQ(i18n_cp932_mbtowc(&units, destination, 2, "A", 0), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);

    set_errno(0);
    EXPECT_EQ(i18n_cp932_mbtowc(&units, destination, 0, "A", 1), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_ERANGE);
    EXPECT_EQ(destination[0], 0xFFFF); // nothing written past a zero capacity

    // The length of 1 covers the NUL itself. The return value 0 means the end of the string, with
    // no units counted, yet the zero is still stored in the destination.
    EXPECT_EQ(i18n_cp932_mbtowc(&units, destination, 2, "", 1), 0); // terminator
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(destination[0], 0);
}

// A unit and the bytes it must become. The bytes are read as a C string, so their count is the
// string's length and a NUL cannot be an expected byte.
struct wctomb_case {
    char16_t unit;
    const char* bytes;
};

TEST(I18nCp932, Utf16ToBytes)
{
    // Not every row can be reversed: U+00A5 becomes 0x5C, but 0x5C reads back as U+005C. The units
    // U+F8F0, U+F8F1 and U+F8F3 do return to the single bytes they came from.
    const wctomb_case cases[] = {
        {u'\u00A5', "\x5C"},     // yen sign
        {u'\uFF9F', "\xDF"},     // half-width katakana
        {u'\uFF61', "\xA1"},
        {u'\u3042', "\x82\xA0"}, // through ICU
        {u'\u4E9C', "\x88\x9F"},
        {u'\uF8F0', "\xA0"},
        {u'\uF8F1', "\xFD"},
        {u'\uF8F3', "\xFF"},
        {u'A', "A"},
        {u'\u0080', "\x80"},
        // Units the code page lacks become its default character, as on Windows.
        {u'\u00E9', "?"},
        {static_cast<char16_t>(0xD83D), "?"}, // a lone surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit U+" << std::hex << static_cast<unsigned>(c.unit));
        const char16_t source[2] = {c.unit, 0};
        char destination[3] = {'#', '#', '#'};
        uint32_t bytes = 99;
        // The return value counts source units and the first argument receives the bytes, so
        // hiragana gives 1 and 2. Length -1 stands for a terminated source, yet only one character
        // is converted.
        EXPECT_EQ(i18n_cp932_wctomb(&bytes, destination, 3, source, -1), 1);
        EXPECT_EQ(std::string(destination, bytes), std::string(c.bytes));
        bytes = 99;
        EXPECT_EQ(i18n_cp932_wctomb(&bytes, nullptr, 0, source, 1), 1);
        EXPECT_EQ(bytes, std::string(c.bytes).size());
    }
}

TEST(I18nCp932, Utf16ToBytesFailures)
{
    char destination[2] = {'#', '#'};
    uint32_t bytes = 0;
    const char16_t hiragana[] = u"\u3042";

    // The failure below writes a message to stderr; capturing it lets the test check the text.
    testing::internal::CaptureStderr();
    set_errno(0);
    // A capacity that is too small for the character but not zero reports EILSEQ. ERANGE is what a
    // capacity of zero reports, as checked further down.
    EXPECT_EQ(i18n_cp932_wctomb(&bytes, destination, 1, hiragana, 1), -1); // two bytes do not fit
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EILSEQ);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to convert character\n"), std::string::npos) << log;
    EXPECT_EQ(destination[1], '#'); // nothing past the capacity

    // The failed call above is only held to leaving destination[1] alone, so the first byte is set
    // afresh before it is checked.
    destination[0] = '#';
    set_errno(0);
    EXPECT_EQ(i18n_cp932_wctomb(&bytes, destination, 0, u"A", 1), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_ERANGE);
    EXPECT_EQ(destination[0], '#');

    EXPECT_EQ(i18n_cp932_wctomb(&bytes, destination, 2, u"", -1), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(destination[0], '\0');
}

// Compares the converter with ICU's own windows-1252 table, then converts each result back, which
// shows that bytes 1 to 255 survive the round trip.
TEST(I18nCp1252, EveryByteMatchesIcu)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* oracle = ucnv_open("windows-1252", &error);
    ASSERT_NE(oracle, nullptr);
    // Byte 0 is left out because it is the terminator, for which the converter returns 0 instead
    // of 1.
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar expected = 0;
        // ICU functions do nothing when handed an error code that already holds a failure, so it
        // is reset for each byte. The one-unit buffer has no room for a terminator; ICU reports
        // that as a warning, not a failure.
        error = U_ZERO_ERROR;
        ASSERT_EQ(ucnv_toUChars(oracle, &expected, 1, &byte, 1, &error), 1);
        char16_t unit = 0;
        uint32_t units = 0;
        ASSERT_EQ(i18n_cp1252_mbtowc(&units, &unit, 1, &byte, 1), 1) << b;
        EXPECT_EQ(units, 1u);
        EXPECT_EQ(unit, expected) << "byte " << b;
        // And back to the same byte.
        char back = 0;
        uint32_t bytes = 0;
        ASSERT_EQ(i18n_cp1252_wctomb(&bytes, &back, 1, &unit, 1), 1);
        EXPECT_EQ(bytes, 1u);
        // The cast is needed where char is signed: byte 0xE9 would compare as -23 instead of 233.
        EXPECT_EQ(static_cast<uint8_t>(back), b);
    }
    ucnv_close(oracle);
}

TEST(I18nCp1252, KnownBytesAndMissingUnits)
{
    char16_t unit = 0;
    uint32_t count = 0;
    EXPECT_EQ(i18n_cp1252_mbtowc(&count, &unit, 1, "\xE9", 1), 1);
    EXPECT_EQ(unit, u'\u00E9');
    EXPECT_EQ(i18n_cp1252_mbtowc(&count, &unit, 1, "\x80", 1), 1);
    EXPECT_EQ(unit, u'\u20AC');
    // Windows-1252 assigns no character to 0x81, so it passes through as the control unit of the
    // same value.
    EXPECT_EQ(i18n_cp1252_mbtowc(&count, &unit, 1, "\x81", 1), 1);
    EXPECT_EQ(unit, u'\u0081');
    EXPECT_EQ(i18n_cp1252_mbtowc(&count, &unit, 1, "", 1), 0);
    EXPECT_EQ(count, 0u);

    // Units outside the code page become '?', and the conversion still succeeds.
    for (char16_t missing : {u'\u0080', u'\u0100', u'\u3042', u'\uFFFD'}) {
        // U+0080 is missing although U+0081 is not: byte 0x80 belongs to the euro sign, so no byte
        // is left for U+0080.
        char byte = 0;
        EXPECT_EQ(i18n_cp1252_wctomb(&count, &byte, 1, &missing, 1), 1);
        EXPECT_EQ(byte, '?') << static_cast<unsigned>(missing);
    }

    set_errno(0);
    EXPECT_EQ(i18n_cp1252_mbtowc(&count, &unit, 0, "A", 1), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_ERANGE);
    set_errno(0);
    // Counting mode allows a null destination with capacity 0, so the zero source length is what
    // makes this call fail.
    EXPECT_EQ(i18n_cp1252_wctomb(&count, nullptr, 0, u"A", 0), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);
}

TEST(I18nSettings, SelectedCodePage)
{
    {
        // The inner block ends the guard's life early, so the checks after it see code page 1252
        // again.
        code_page_guard cp(932);
        EXPECT_EQ(i18n_get_code_page(), 932u);
        EXPECT_EQ(i18n_get_max_char_size(), 2u);
        const uint8_t* ranges = i18n_get_lead_byte_ranges();
        // The list holds pairs of first and last lead byte, both inclusive, and ends with a zero:
        // 0x81 to 0x9F, then 0xE0 to 0xFC.
        EXPECT_EQ(std::vector<uint8_t>(ranges, ranges + 5), (std::vector<uint8_t>{0x81, 0x9F, 0xE0, 0xFC, 0}));
        for (int b : {0x81, 0x90, 0x9F, 0xE0, 0xFC}) {
            EXPECT_EQ(i18n_is_lead_byte(static_cast<uint8_t>(b)), 1) << b;
        }
        for (int b : {0x00, 0x40, 0x80, 0xA0, 0xDF, 0xFD, 0xFF}) {
            EXPECT_EQ(i18n_is_lead_byte(static_cast<uint8_t>(b)), 0) << b;
        }
        // The code-page entry points follow the selection.
        char16_t unit = 0;
        uint32_t count = 0;
        EXPECT_EQ(i18n_ansi_char_to_utf16(&count, &unit, 1, "\xB1", 1), 1);
        EXPECT_EQ(unit, u'\uFF71');
        char byte = 0;
        EXPECT_EQ(i18n_utf16_char_to_ansi(&count, &byte, 1, u"\u00A5", 1), 1);
        EXPECT_EQ(byte, '\x5C');
    }
    EXPECT_EQ(i18n_get_code_page(), 1252u);
    EXPECT_EQ(i18n_get_max_char_size(), 1u);
    // A single-byte code page has no pairs, so the list starts with its closing zero.
    EXPECT_EQ(i18n_get_lead_byte_ranges()[0], 0);
    EXPECT_EQ(i18n_is_lead_byte(0x82), 0);
    EXPECT_STREQ(i18n_get_default_char(), "?");
    char16_t unit = 0;
    uint32_t count = 0;
    // The same byte 0xB1 that gave katakana under 932 is now the plus-minus sign.
    EXPECT_EQ(i18n_ansi_char_to_utf16(&count, &unit, 1, "\xB1", 1), 1);
    EXPECT_EQ(unit, u'\u00B1');
}

// The string converters return 0 when the source is done, a positive number for source elements
// left over, and -1 for bad arguments. The count of elements produced comes back through the first
// argument.
TEST(I18nStrings, AnsiToUtf16WholeStringAndShortCapacity)
{
    char16_t destination[8];
    uint32_t count = 0;
    // -1 converts the terminator too and counts it.
    EXPECT_EQ(i18n_ansi_to_utf16(&count, destination, 8, "ab\xE9", -1), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::u16string(destination, 4), std::u16string(u"ab\u00E9", 4));
    EXPECT_EQ(i18n_ansi_to_utf16(&count, nullptr, 0, "ab\xE9", -1), 0);
    EXPECT_EQ(count, 4u);
    // An explicit length converts just that much.
    EXPECT_EQ(i18n_ansi_to_utf16(&count, destination, 8, "ab\xE9", 2), 0);
    EXPECT_EQ(count, 2u);
    // One unit short: the terminator is left over.
    destination[3] = 0x7777;
    // Three units fit and the terminator does not, so one source byte is left and the output has
    // no terminator.
    EXPECT_EQ(i18n_ansi_to_utf16(&count, destination, 3, "ab\xE9", -1), 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(destination[3], 0x7777);
    // A NUL inside an explicit length ends the conversion.
    EXPECT_EQ(i18n_ansi_to_utf16(&count, destination, 8, "a\0bc", 4), 0);
    // The count is 'a' plus the NUL. The bytes after the NUL are not reported as left over: the
    // result is still 0.
    EXPECT_EQ(count, 2u);
}

TEST(I18nStrings, Cp932StringsBothWays)
{
    code_page_guard cp(932);
    char16_t wide[64];
    uint32_t units = 0;
    ASSERT_EQ(i18n_ansi_to_utf16(&units, wide, 64, japanese_cp932, -1), 0);
    // The array size includes the terminator, which length -1 also converts and counts.
    ASSERT_EQ(units, sizeof(japanese_utf16) / sizeof(char16_t));
    EXPECT_EQ(std::u16string(wide), std::u16string(japanese_utf16));

    char narrow[64];
    uint32_t bytes = 0;
    ASSERT_EQ(i18n_utf16_to_ansi(&bytes, narrow, 64, wide, -1), 0);
    ASSERT_EQ(bytes, sizeof(japanese_cp932));
    EXPECT_EQ(std::string(narrow, bytes), std::string(japanese_cp932, sizeof(japanese_cp932)));

    // Counting agrees with converting.
    EXPECT_EQ(i18n_utf16_to_ansi(&bytes, nullptr, 0, japanese_utf16, -1), 0);
    EXPECT_EQ(bytes, sizeof(japanese_cp932));

    // A lead byte cut off by the length is left over.
    EXPECT_EQ(i18n_ansi_to_utf16(&units, wide, 64, "a\x82\xA0", 2), 1);
    EXPECT_EQ(units, 1u);
    // A double-byte character that does not fit: its unit and everything after it are left.
    testing::internal::CaptureStderr();
    // 'A' takes one of the two bytes and the hiragana needs two, so it and 'B' are left: the
    // result is 2. 'B' would have fitted, but conversion stops at the first character that does
    // not.
    EXPECT_EQ(i18n_utf16_to_ansi(&bytes, narrow, 2, u"A\u3042B", 3), 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes, 1u);
}

TEST(I18nStrings, BadArguments)
{
    char16_t wide[4];
    char narrow[4];
    uint32_t count = 0;
    // Each call breaks one rule: a null source, a destination without capacity, a capacity without
    // destination, or a negative length other than -1.
    const int results[] = {
        i18n_ansi_to_utf16(&count, wide, 4, nullptr, -1),
        i18n_ansi_to_utf16(&count, wide, 0, "a", -1),    // a destination needs a capacity
        i18n_ansi_to_utf16(&count, nullptr, 4, "a", -1), // counting takes no capacity
        i18n_ansi_to_utf16(&count, wide, 4, "a", -2),
        i18n_utf16_to_ansi(&count, narrow, 4, nullptr, -1),
        i18n_utf16_to_ansi(&count, narrow, 0, u"a", -1),
        i18n_utf16_to_ansi(&count, nullptr, 4, u"a", -1),
    };
    for (int result : results) {
        EXPECT_EQ(result, -1);
    }
    set_errno(0);
    i18n_utf16_to_ansi(&count, nullptr, 4, u"a", -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);
}

// Code page 932 goes through ICU for some characters, and an ICU converter must not be used by two
// threads at once. Running both directions in parallel would show up shared converter state as
// wrong text.
TEST(I18nStrings, Cp932ConvertersOnManyThreads)
{
    // The selection made here also holds in the worker threads. It is set before they start and
    // undone after they are joined, so it does not change while they convert.
    code_page_guard cp(932);
    std::vector<std::thread> threads;
    // One slot for each thread, so the counters need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it; failures is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                char16_t wide[64];
                char narrow[64];
                uint32_t units = 0;
                uint32_t bytes = 0;
                // The order matters: each buffer is compared only after the conversion that fills
                // it has succeeded.
                if (i18n_ansi_to_utf16(&units, wide, 64, japanese_cp932, -1) != 0 ||
                    std::u16string(wide) != japanese_utf16 ||
                    i18n_utf16_to_ansi(&bytes, narrow, 64, wide, -1) != 0 ||
                    std::string(narrow) != japanese_cp932) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(I18nWide, LengthsAndSizes)
{
    EXPECT_EQ(i18n_wcslen(u"abc"), 3u);
    EXPECT_EQ(i18n_wcslen(u""), 0u);
    // Sizes are in bytes and include the terminator: (3 + 1) units of 2 bytes make 8.
    EXPECT_EQ(i18n_wcssize(u"abc"), 8u);
    EXPECT_EQ(i18n_wcssize(u""), 2u);
    EXPECT_EQ(i18n_strsize("abc"), 4u);
    EXPECT_EQ(i18n_strsize(""), 1u);
}

TEST(I18nWide, Compare)
{
    struct compare_case {
        const char16_t* a;
        const char16_t* b;
        int sign_exact;
        int sign_folded;
    };
    // The '_' row shows the direction of folding: 0x5F is above 'A' (0x41) but below 'a' (0x61).
    // In the "ABD" row case decides the exact comparison at the first letter, while folding lets
    // 'd' against 'c' decide.
    const compare_case cases[] = {
        {u"ABC", u"abc", -1, 0},
        {u"ABD", u"abc", -1, 1},
        {u"abc", u"abd", -1, -1},
        {u"abc", u"abc", 0, 0},
        {u"ab", u"abc", -1, -1},
        {u"abc", u"ab", 1, 1},
        {u"\u00E9", u"\u00C9", 1, 1}, // letters outside ASCII keep their case
        {u"_", u"A", 1, -1},          // folding goes to lower case
        {u"[", u"a", -1, -1},
    };
    // Reduces a result to -1, 0 or 1, since the table states only the sign.
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(i18n_wcscmp(c.a, c.b)), c.sign_exact);
        EXPECT_EQ(sign(i18n_wcsicmp(c.a, c.b)), c.sign_folded);
    }
    // The exact result is fixed too: the difference of the first units that differ, here -2.
    EXPECT_EQ(i18n_wcscmp(u"abc", u"abe"), 'c' - 'e');
    EXPECT_EQ(i18n_wcsnicmp(u"ABCx", u"abcy", 3), 0);
    EXPECT_LT(i18n_wcsnicmp(u"ABCx", u"abcy", 4), 0);
    EXPECT_EQ(i18n_wcsnicmp(u"a", u"b", 0), 0);
    EXPECT_EQ(i18n_wcsnicmp(u"ab", u"AB", 10), 0); // stops at the terminators
}

TEST(I18nWide, Copy)
{
    char16_t buffer[6];
    // The filler 0xFFFF shows how far each copy writes.
    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    EXPECT_EQ(i18n_wcsncpy(buffer, u"ab", 4), buffer);
    // The rest of n is padded with zeros: units 2 and 3 are cleared, while 4 and 5 lie past n and
    // keep the filler.
    EXPECT_EQ(std::u16string(buffer, 6), (std::u16string{u'a', u'b', 0, 0, 0xFFFF, 0xFFFF}));

    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    i18n_wcsncpy(buffer, u"abcd", 2); // no terminator when the source is as long as n
    EXPECT_EQ(std::u16string(buffer, 3), (std::u16string{u'a', u'b', 0xFFFF}));

    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    EXPECT_EQ(i18n_wcscpy(buffer, u"xyz"), buffer);
    EXPECT_EQ(std::u16string(buffer, 5), (std::u16string{u'x', u'y', u'z', 0, 0xFFFF}));
}

TEST(I18nWide, Search)
{
    const char16_t text[] = u"abcb";
    EXPECT_EQ(i18n_wcschr(text, u'b'), text + 1);
    EXPECT_EQ(i18n_wcsrchr(text, u'b'), text + 3);
    EXPECT_EQ(i18n_wcschr(text, u'z'), nullptr);
    EXPECT_EQ(i18n_wcsrchr(text, u'z'), nullptr);
    // This differs from the standard wcschr, which returns a pointer to the terminator when asked
    // for 0.
    EXPECT_EQ(i18n_wcschr(text, 0), nullptr); // the terminator is not part of the string
    EXPECT_EQ(i18n_wcsrchr(text, 0), nullptr);
}

TEST(I18nWide, CaseOfAsciiLettersOnly)
{
    // '@' and '[' sit just outside 'A' to 'Z', and '`' and '{' just outside 'a' to 'z', so a range
    // that is off by one fails here. The last three rows are letters outside ASCII, which stay
    // unchanged and do not count as lower case.
    const struct {
        char16_t unit, lower, upper;
        int is_lower;
    } cases[] = {
        {u'A', u'a', u'A', 0},      {u'Z', u'z', u'Z', 0},           {u'a', u'a', u'A', 1},
        {u'z', u'z', u'Z', 1},      {u'@', u'@', u'@', 0},           {u'[', u'[', u'[', 0},
        {u'`', u'`', u'`', 0},      {u'{', u'{', u'{', 0},           {u'\u00E9', u'\u00E9', u'\u00E9', 0},
        {u'\u00C9', u'\u00C9', u'\u00C9', 0}, {u'\uFF41', u'\uFF41', u'\uFF41', 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n_towlower(c.unit), c.lower) << static_cast<unsigned>(c.unit);
        EXPECT_EQ(i18n_towupper(c.unit), c.upper) << static_cast<unsigned>(c.unit);
        // Compared with exactly 1, which is stricter than the nonzero result the standard iswlower
        // promises.
        EXPECT_EQ(i18n_iswlower(c.unit), c.is_lower) << static_cast<unsigned>(c.unit);
    }
}

} // namespace
