// The checked formatter (Windows argument sizes, UTF-16 "%S", refusals on standard error,
// cuts at the buffer's end, the sprintf cap) and the string and arithmetic functions.
#include "platform/libc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace libc = ruk::libc;

namespace {

// Buffers are filled with this byte before a call, so a byte that still holds it afterwards was
// not written. None of the expected outputs contains it, which keeps the check at index "size"
// unambiguous.
constexpr char fill = 'X';

// A cut is not an error here: the result is the number of characters stored, without the
// terminator, where the C standard's snprintf would give the full length. With size 4, "%d" and
// 123456 leave "123" and return 3, not 6.
TEST(LibcFormat, CutsAtTheBufferEnd)
{
    struct cut_case {
        size_t size;
        const char* format;
        int value;
        const char* expected;
    };
    // The cuts fall in literal text, in "%%", inside a number and right after one. Size 6 with
    // "ab%dcd" and 12 has room for five characters, so "ab12c" loses only the last literal; size 7
    // is the first that holds it all. Size 1 leaves just the terminator.
    const cut_case cases[] = {
        {5, "abcdefg", 0, "abcd"},
        {4, "abcd", 0, "abc"},
        {5, "abcd", 0, "abcd"},
        {1, "abc", 0, ""},
        {2, "%%%%", 0, "%"},
        {4, "%d", 123456, "123"},
        {6, "ab%dcd", 12345, "ab123"},
        {6, "ab%dcd", 12, "ab12c"},
        {7, "ab%dcd", 12, "ab12cd"},
        {3, "%d", 12, "12"},
    };
    for (const cut_case& test : cases) {
        char buffer[32];
        std::memset(buffer, fill, sizeof buffer);
        // The value is passed even for formats without a conversion; a surplus variadic argument
        // is ignored.
        int result = libc::snprintf(buffer, test.size, test.format, test.value);
        EXPECT_EQ(result, static_cast<int>(std::strlen(test.expected))) << test.format << " size " << test.size;
        EXPECT_STREQ(buffer, test.expected) << test.format << " size " << test.size;
        // The terminator may take index size - 1 at most, so the byte at index "size" must keep
        // the fill.
        EXPECT_EQ(buffer[test.size], fill) << "wrote past the size: " << test.format;
    }
}

// With size 0 there is no room even for a terminator, so the call gives -1 and must leave the
// first byte alone.
TEST(LibcFormat, RefusesAZeroSize)
{
    char buffer[4] = {fill, fill, fill, fill};
    EXPECT_EQ(libc::snprintf(buffer, 0, "abc"), -1);
    EXPECT_EQ(buffer[0], fill);
}

// Windows sizes: "l" and no length are 32 bits, "ll" and "L" 64. The 64-bit arguments below
// go into a 64-bit slot; a 32-bit conversion must see only the low half.
TEST(LibcFormat, IntegerSizesFollowWindows)
{
    struct size_case {
        const char* format;
        long long value;
        const char* expected;
    };
    // The low half is 5 and the whole is 4294967301, so the printed number shows at once whether
    // 32 or 64 bits were read.
    const long long two_32_plus_5 = (1LL << 32) + 5;
    // The lengths "z", "j", "t" and "q" count as 32 bits too, unlike on a 64-bit Linux host.
    // Signed cases turn on the top bit of the narrowed value: 0xFFFFFFFF prints as -1 under "%li",
    // and 0x80 as -128 under "%hhd". For "%hd", 65537 is 0x10001, whose low 16 bits give 1.
    const size_case cases[] = {
        {"%ld", two_32_plus_5, "5"},
        {"%li", 0xFFFFFFFFLL, "-1"},
        {"%lu", 0x1FFFFFFFFLL, "4294967295"},
        {"%lx", 0x123456789ALL, "3456789a"},
        {"%d", two_32_plus_5, "5"},
        {"%u", -1LL, "4294967295"},
        {"%zu", two_32_plus_5, "5"},
        {"%jd", two_32_plus_5, "5"},
        {"%td", 0xFFFFFFFFLL, "-1"},
        {"%qd", two_32_plus_5, "5"},
        {"%lld", two_32_plus_5, "4294967301"},
        {"%Ld", two_32_plus_5, "4294967301"},
        {"%Li", -two_32_plus_5, "-4294967301"},
        {"%llu", -1LL, "18446744073709551615"},
        {"%LX", 0xABCDEF0123LL, "ABCDEF0123"},
        {"%-12Ld|", 1LL << 40, "1099511627776|"},
        {"%hd", 65537, "1"},
        {"%hu", -1LL, "65535"},
        {"%hhx", 0x1FF, "ff"},
        {"%hhd", 0x80, "-128"},
    };
    for (const size_case& test : cases) {
        char buffer[64];
        int result = libc::snprintf(buffer, sizeof buffer, test.format, test.value);
        EXPECT_STREQ(buffer, test.expected) << test.format;
        EXPECT_EQ(result, static_cast<int>(std::strlen(test.expected))) << test.format;
    }
}

TEST(LibcFormat, FloatingConversionsAlwaysTakeADouble)
{
    // Entry i here is checked against entry i of host_formats, so both arrays must keep the same
    // length and order. The host's format carries no "L", because there it would read a long
    // double from an argument that is a double.
    const char* formats[] = {"%f", "%Lf", "%llf", "%lf", "%qf", "%Le", "%LG"};
    const char* host_formats[] = {"%f", "%f", "%f", "%f", "%f", "%e", "%G"};
    for (size_t i = 0; i < std::size(formats); ++i) {
        char buffer[64];
        char expected[64];
        std::snprintf(expected, sizeof expected, host_formats[i], 1234.5678);
        EXPECT_GT(libc::snprintf(buffer, sizeof buffer, formats[i], 1234.5678), 0) << formats[i];
        EXPECT_STREQ(buffer, expected) << formats[i];
    }
}

// Specifications the check lets through unchanged print as the host prints them.
TEST(LibcFormat, MatchesTheHostOnPlainSpecifications)
{
    // Flags, width and precision are left to the host's own output as the reference, so no
    // expected text has to be written down for them.
    const char* int_formats[] = {"%d", "%-8d|", "%+05i", "% d", "%#x", "%#o", "%X", "%08.3u", "%'d", "%c", "%-3c|",
                                 "[%5x]"};
    // The two limits test sign and digit count, and 65 is a printable character for "%c".
    const int int_values[] = {0, 7, -42, 1000000, INT_MIN, INT_MAX, 65};
    for (const char* format : int_formats) {
        for (int value : int_values) {
            char buffer[64];
            char expected[64];
            int expected_result = std::snprintf(expected, sizeof expected, format, value);
            // The count is compared as well because the string check stops at the first zero byte:
            // "%c" with 0 stores one character and returns 1, yet the buffer reads as empty.
            EXPECT_EQ(libc::snprintf(buffer, sizeof buffer, format, value), expected_result) << format;
            EXPECT_STREQ(buffer, expected) << format << " " << value;
        }
    }
    const char* double_formats[] = {"%5.2f", "%e", "%.3E", "%g", "%G", "%a", "%A", "%+010.1f", "%#.0f", "%F"};
    // Under "%5.2f", 1e300 needs 304 characters and overruns the 64-byte buffers, so both sides
    // keep the first 63.
    const double double_values[] = {0.0, -1.5, 3.14159265, 1e300, -2.5e-10, INFINITY, NAN};
    for (const char* format : double_formats) {
        for (double value : double_values) {
            char buffer[64];
            char expected[64];
            std::snprintf(expected, sizeof expected, format, value);
            // The result is not compared: for cut output the host returns the full length, while
            // this function returns what it stored.
            libc::snprintf(buffer, sizeof buffer, format, value);
            EXPECT_STREQ(buffer, expected) << format << " " << value;
        }
    }
    const char* string_formats[] = {"%s", "%10s|", "%-10s|", "%.3s", "%8.2s"};
    for (const char* format : string_formats) {
        char buffer[64];
        char expected[64];
        std::snprintf(expected, sizeof expected, format, "pondle");
        libc::snprintf(buffer, sizeof buffer, format, "pondle");
        EXPECT_STREQ(buffer, expected) << format;
    }
    char buffer[64];
    char expected[64];
    int local = 0;
    // A local's address changes from run to run, so the expected text has to come from the host in
    // the same run.
    std::snprintf(expected, sizeof expected, "%p", static_cast<void*>(&local));
    libc::snprintf(buffer, sizeof buffer, "%p", static_cast<void*>(&local));
    EXPECT_STREQ(buffer, expected);
}

TEST(LibcFormat, MixesLiteralsAndSeveralConversions)
{
    char buffer[128];
    int result = libc::snprintf(buffer, sizeof buffer, "[%s] %d%% of %lld, %5.2f%c", "x", -3, 1LL << 33, 2.125, '!');
    // 2.125 is exact in binary and lies halfway, so it rounds to the even digit, 2.12. Width 5
    // adds one space in front, which together with the literal space makes two.
    EXPECT_STREQ(buffer, "[x] -3% of 8589934592,  2.12!");
    EXPECT_EQ(result, static_cast<int>(std::strlen(buffer)));
}

// The message quotes either the specification up to the character that was refused, as "%n", or
// the whole format, as for "*" widths, clashing lengths and specifications that are too long.
// Changing which part is quoted breaks these cases.
TEST(LibcFormat, RefusesBadSpecificationsOnStandardError)
{
    struct error_case {
        std::string format;
        std::string message;
    };
    // With "%" and "d" the forty digits make a 42-character specification, far over the limit of
    // 31.
    const std::string digits40(40, '9');
    // "%", 28 zeros and "lld" make 32 characters, one more than is accepted.
    const std::string zeros28(28, '0');
    const std::vector<error_case> cases = {
        {"abc%", "vsnprintf(): invalid format \"%\"\n"},
        {"%*d", "vsnprintf(): unsupported format \"%*d\"\n"},
        {"x%-*d y", "vsnprintf(): unsupported format \"x%-*d y\"\n"},
        {"x %n y", "vsnprintf(): invalid format \"%n\"\n"},
        {"x %hld y", "vsnprintf(): invalid format \"x %hld y\"\n"},
        {"x %lhd y", "vsnprintf(): invalid format \"x %lhd y\"\n"},
        {"x %zld y", "vsnprintf(): invalid format \"x %zld y\"\n"},
        {"x %.*d y", "vsnprintf(): invalid format \"%.*\"\n"},
        {"x %5D y", "vsnprintf(): invalid format \"%5D\"\n"},
        {"%b", "vsnprintf(): invalid format \"%b\"\n"},
        {"%wd", "vsnprintf(): invalid format \"%w\"\n"},
        {"x %-3C y", "vsnprintf(): unsupported format \"%-3C\"\n"},
        {"x %" + digits40 + "d", "vsnprintf(): invalid format \"x %" + digits40 + "d\"\n"},
        {"x %" + zeros28 + "lld", "vsnprintf(): invalid format \"x %" + zeros28 + "lld\"\n"},
        // "L" becomes "ll": 31 characters grow to 32.
        {"x %" + zeros28 + "Ld", "vsnprintf(): invalid format \"x %" + zeros28 + "Ld\"\n"},
    };
    for (const error_case& test : cases) {
        char buffer[64];
        // Capturing starts and ends around the single call, so a message is matched to its own
        // case and a second line on standard error would fail the comparison.
        testing::internal::CaptureStderr();
        int result = libc::snprintf(buffer, sizeof buffer, test.format.c_str(), 1, 2);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << test.format;
        EXPECT_EQ(message, test.message) << test.format;
    }
}

TEST(LibcFormat, AcceptsThirtyOneCharacterSpecifications)
{
    // "%", 28 zero flags, width 1 and "d": 31 characters.
    const std::string format = "%" + std::string(28, '0') + "1d";
    char buffer[16];
    // All 28 zeros are read as flags, not as digits of the width. The width is therefore 1 and the
    // output is a single character with no padding.
    EXPECT_EQ(libc::snprintf(buffer, sizeof buffer, format.c_str(), 5), 1);
    EXPECT_STREQ(buffer, "5");
}

// Width, precision and result count bytes of the converted text, not UTF-16 units. In "%-6S|" the
// text "a" plus one kana is three bytes, so three spaces follow; precision 2 lets through exactly
// one kana of two bytes.
TEST(LibcFormat, ConvertsUtf16TextToTheLocaleEncoding)
{
    struct utf16_case {
        const char* format;
        const char16_t* text;
        const char* expected;
    };
    // The literal in the third case is split before "b>" because a hex escape takes in every hex
    // digit that follows, and "b" is one. The "h" in "%hS" makes the argument a plain byte string,
    // hence the cast.
    const utf16_case cases[] = {
        {"%S", u"\u3042", "\x82\xA0"},
        {"%ls", u"\u3042", "\x82\xA0"},
        {"<%S>", u"a\u3042\u30A2b", "<a\x82\xA0\x83\x41" "b>"},
        {"%-6S|", u"a\u3042", "a\x82\xA0   |"},
        {"%5S|", u"\u3042", "   \x82\xA0|"},
        {"%.2S", u"\u3042\u3044", "\x82\xA0"},
        {"%S", u"", ""},
        {"%hS", reinterpret_cast<const char16_t*>("narrow"), "narrow"},
    };
    for (const utf16_case& test : cases) {
        char buffer[64];
        int result = libc::snprintf(buffer, sizeof buffer, test.format, test.text);
        EXPECT_STREQ(buffer, test.expected) << test.format;
        EXPECT_EQ(result, static_cast<int>(std::strlen(test.expected))) << test.format;
    }
    char buffer[64];
    // The count is 2 bytes for the kana, 3 for the padded "A", 1 for the bar and 1 for "z". The
    // last argument is 0x1007A, of which only the low 16 bits are used.
    EXPECT_EQ(libc::snprintf(buffer, sizeof buffer, "%lc%3lc|%lc", 0x3042, 'A', 0x10000 + 'z'), 7);
    EXPECT_STREQ(buffer, "\x82\xA0  A|z");
    char expected[64];
    const char* volatile no_text = nullptr; // kept opaque so the compiler does not warn
    std::snprintf(expected, sizeof expected, "%s", no_text);
    // A null UTF-16 pointer must print whatever the host prints for a null "%s", so the expected
    // text is taken from the host and not spelled out.
    libc::snprintf(buffer, sizeof buffer, "%S", static_cast<const char16_t*>(nullptr));
    EXPECT_STREQ(buffer, expected);
}

// A thousand characters give 2,000 bytes, which checks that conversion is not held to a short
// piece of text.
TEST(LibcFormat, ConvertsLongUtf16Text)
{
    std::u16string text(1000, u'\u3042');
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        expected += "\x82\xA0";
    }
    std::vector<char> buffer(4096);
    EXPECT_EQ(libc::snprintf(buffer.data(), buffer.size(), "%S", text.c_str()), 2000);
    EXPECT_EQ(std::string(buffer.data()), expected);
    // 2,000 bytes do not fit into 2,000 with the terminator: the head of them is kept.
    testing::internal::CaptureStderr();
    // The 1,999 bytes kept are 999 whole characters and the first byte of the next one. The cut
    // goes by bytes and may split a character, and it reports nothing on standard error.
    EXPECT_EQ(libc::snprintf(buffer.data(), 2000, "%S", text.c_str()), 1999);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(buffer.data()), expected.substr(0, 1999));
}

TEST(LibcFormat, CutsUtf16TextAtTheBufferEnd)
{
    struct cut_case {
        size_t size;
        const char* format;
        const char16_t* text;
        const char* expected;
    };
    // Size 2 keeps only the first byte of a kana. In "%-6S|" with size 5, four bytes fit: "a", the
    // two bytes of the kana and one of the three padding spaces, so the bar is lost.
    const cut_case cases[] = {
        {3, "%S", u"\u3042\u3044", "\x82\xA0"},
        {2, "%S", u"\u3042", "\x82"},
        {4, "ab%-2S", u"\u3042", "ab\x82"},
        {5, "%-6S|", u"a\u3042", "a\x82\xA0 "},
        // Exactly fitting output (two bytes and the terminator).
        {3, "%S", u"\u3042", "\x82\xA0"},
    };
    for (const cut_case& test : cases) {
        char buffer[32];
        std::memset(buffer, fill, sizeof buffer);
        testing::internal::CaptureStderr();
        int result = libc::snprintf(buffer, test.size, test.format, test.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << test.format << " size " << test.size;
        EXPECT_EQ(result, static_cast<int>(std::strlen(test.expected))) << test.format << " size " << test.size;
        EXPECT_STREQ(buffer, test.expected) << test.format << " size " << test.size;
        EXPECT_EQ(buffer[test.size], fill) << "wrote past the size: " << test.format;
    }
}

// Text that cannot be converted fails the whole call with -1, unlike text that is merely too long.
// The message quotes the conversion as the caller wrote it, "%S" or "%ls".
TEST(LibcFormat, FailsUtf16TextThatDoesNotConvert)
{
    struct failure_case {
        const char* format;
        const char16_t* text;
        const char* message;
    };
    // The first text holds half of a surrogate pair followed by "x", which is not valid UTF-16.
    // The second is a valid pair, but its character has no form in the locale's encoding.
    const failure_case cases[] = {
        {"%S", u"\xD800x", "vsnprintf(): snprintf(fmt=\"%S\") failed\n"},
        {"%ls", u"\U0001F600", "vsnprintf(): snprintf(fmt=\"%ls\") failed\n"},
    };
    for (const failure_case& test : cases) {
        char buffer[32];
        testing::internal::CaptureStderr();
        int result = libc::snprintf(buffer, sizeof buffer, test.format, test.text);
        EXPECT_EQ(result, -1) << test.format;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), test.message);
    }
}

TEST(LibcFormat, SprintfStopsAt65535Characters)
{
    const std::string long_text(70000, 'a');
    // The buffer is larger than the uncapped text with its terminator, 70,001 bytes, so a missing
    // cap shows as a failed check and not as a write out of bounds.
    std::vector<char> buffer(70010, fill);
    EXPECT_EQ(libc::sprintf(buffer.data(), "%s", long_text.c_str()), 65535);
    EXPECT_EQ(std::strlen(buffer.data()), 65535u);
    // The terminator sits at index 65535, which makes 65536 the first byte that must stay
    // untouched.
    EXPECT_EQ(buffer[65536], fill);

    // Without a refill, the text and terminator of the call before would let a call that writes
    // nothing pass the length check.
    std::fill(buffer.begin(), buffer.end(), fill);
    // The long text is now the format itself, so the cap is tested on literal characters and not
    // on a converted argument.
    EXPECT_EQ(libc::sprintf(buffer.data(), long_text.c_str()), 65535);
    EXPECT_EQ(std::strlen(buffer.data()), 65535u);
    EXPECT_EQ(buffer[65536], fill);

    std::fill(buffer.begin(), buffer.end(), fill);
    EXPECT_EQ(libc::sprintf(buffer.data(), "%s-%ld", "short", (1LL << 32) + 9), 7);
    EXPECT_STREQ(buffer.data(), "short-9");
}

// The exact value matters, not just its sign: "a" against "z" gives -1, not -25. Bytes compare as
// unsigned, so 0x80 ranks above 0x7F and 0xFF above "a".
TEST(LibcStrings, StrcmpGivesExactlyMinusOneZeroOrOne)
{
    struct compare_case {
        const char* a;
        const char* b;
        int expected;
    };
    const compare_case cases[] = {
        {"a", "b", -1}, {"b", "a", 1},     {"\xFF", "a", 1}, {"a", "\xFF", -1},
        {"", "", 0},    {"abc", "abc", 0}, {"ab", "abc", -1}, {"abd", "abc", 1},
        {"a", "z", -1}, {"\x80", "\x7F", 1},
    };
    for (const compare_case& test : cases) {
        EXPECT_EQ(libc::strcmp(test.a, test.b), test.expected) << test.a << " vs " << test.b;
    }
}

TEST(LibcStrings, CopiesAndAppendsReturningTheDestination)
{
    char buffer[16];
    std::memset(buffer, fill, sizeof buffer);
    EXPECT_EQ(libc::strcpy(buffer, "abc"), buffer);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(libc::strcat(buffer, "de"), buffer);
    EXPECT_STREQ(buffer, "abcde");
    // "abcde" and its terminator use indexes 0 to 5, so index 6 must still hold the fill.
    EXPECT_EQ(buffer[6], fill);
    EXPECT_EQ(libc::strlen(buffer), 5u);
    EXPECT_EQ(libc::strlen(""), 0u);
    // Three bytes are set and no terminator is added, so "de" stays behind them. The memcpy below
    // then replaces indexes 1 and 2 only.
    EXPECT_EQ(libc::memset(buffer, 'z', 3), buffer);
    EXPECT_EQ(std::string(buffer, 5), "zzzde");
    EXPECT_EQ(libc::memcpy(buffer + 1, "QR", 2), buffer + 1);
    EXPECT_EQ(std::string(buffer, 5), "zQRde");
}

TEST(LibcMath, OwnArithmetic)
{
    EXPECT_EQ(libc::abs(-5), 5);
    EXPECT_EQ(libc::abs(7), 7);
    // The lowest 32-bit value has no positive counterpart, so it comes back unchanged.
    EXPECT_EQ(libc::abs(INT32_MIN), INT32_MIN);
    EXPECT_EQ(libc::fabs(-2.5), 2.5);
    // -0.0 equals 0.0, so only the sign bit shows that fabs cleared it. The same holds for NaN,
    // which compares equal to nothing.
    EXPECT_FALSE(std::signbit(libc::fabs(-0.0)));
    EXPECT_FALSE(std::signbit(libc::fabs(-NAN)));
    EXPECT_TRUE(std::isnan(libc::fabs(-NAN)));
    EXPECT_EQ(libc::sqrt(2.0), std::sqrt(2.0));
    EXPECT_EQ(libc::sqrt(0.0), 0.0);
    EXPECT_TRUE(std::isnan(libc::sqrt(-1.0)));
    EXPECT_EQ(libc::log10f(1000.0f), 3.0f);
    // The expected value is the double result rounded once to float.
    EXPECT_EQ(libc::log10f(2.0f), static_cast<float>(std::log10(2.0)));
}

} // namespace
