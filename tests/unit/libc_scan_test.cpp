// The checked scanner: one white-space-delimited token per conversion, literals that must
// match without being consumed, Windows store sizes, and refusals on standard error.
#include "platform/libc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace libc = ruk::libc;

namespace {

// None of the inputs scanned here spells this value, so an int that still equals it afterwards was
// not stored to.
constexpr int32_t sentinel = 0x5A5A5A5A;

// The return value counts conversions. A conversion reads what it can from the front of its token
// and the rest is skipped: "%d%d" on "12abc 34" stores 12, drops "abc" and goes on at 34, with no
// blank needed in the format.
TEST(LibcScan, EachConversionTakesOneToken)
{
    int first = sentinel;
    int second = sentinel;
    EXPECT_EQ(libc::sscanf("12abc 34", "%d%d", &first, &second), 2);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 34);

    // The ".75" the host left behind belongs to the first token.
    first = second = sentinel;
    // Both the blank and the tab are skipped between the tokens. The final 7 stays unread because
    // the format has no third conversion.
    EXPECT_EQ(libc::sscanf("3.75 \t 9 7", "%d %d", &first, &second), 2);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 9);

    char word1[16] = {};
    char word2[16] = {};
    EXPECT_EQ(libc::sscanf("hello world", "%s%s", word1, word2), 2);
    EXPECT_STREQ(word1, "hello");
    EXPECT_STREQ(word2, "world");

    // Only three characters are read, the rest of the token is skipped all the same.
    std::memset(word1, 0, sizeof word1);
    first = sentinel;
    EXPECT_EQ(libc::sscanf("abcdef 5", "%3s%d", word1, &first), 2);
    EXPECT_STREQ(word1, "abc");
    EXPECT_EQ(first, 5);
}

// If the two leading blanks counted as an empty token, the first "%d" would find nothing and 12
// would land in the second slot.
TEST(LibcScan, LeadingWhiteSpaceIsNoToken)
{
    int first = sentinel;
    int second = sentinel;
    EXPECT_EQ(libc::sscanf("  12   34", "%d%d", &first, &second), 2);
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, 34);
}

// The count cannot tell a caller whether a value was stored: "x" is a token, so "%d" uses it up
// and counts 1 although it finds no digits and leaves the variable alone.
TEST(LibcScan, CountsConversionsThatStoredNothing)
{
    int value = sentinel;
    EXPECT_EQ(libc::sscanf("x", "%d", &value), 1);
    EXPECT_EQ(value, sentinel);
}

TEST(LibcScan, LiteralsMustMatchButAreNotConsumed)
{
    int first = sentinel;
    int second = sentinel;
    testing::internal::CaptureStderr();
    // The first "%d" takes the whole token "12abc", so the comma is compared with the '3' of "34".
    // The result is -1 rather than the count so far, and the message quotes the entire format.
    EXPECT_EQ(libc::sscanf("12abc 34", "%d,%d", &first, &second), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vsscanf(): failed to match a character '3' with \"%d,%d\"\n");
    // A store made before the failure stays, so after a -1 the earlier variables may already have
    // changed.
    EXPECT_EQ(first, 12);
    EXPECT_EQ(second, sentinel);

    // The "a" matches the input's first character, which "%s" then reads.
    char word[16] = {};
    EXPECT_EQ(libc::sscanf("abc", "a%s", word), 1);
    EXPECT_STREQ(word, "abc");

    first = sentinel;
    // "%%" matches the '%' but leaves it in the input. "%d" then meets "%5", reads no number and
    // still counts its token.
    EXPECT_EQ(libc::sscanf("%5", "%%%d", &first), 1);
    EXPECT_EQ(first, sentinel);

    testing::internal::CaptureStderr();
    EXPECT_EQ(libc::sscanf("a", "%%"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vsscanf(): failed to match a character 'a' with \"%%\"\n");
}

// Running out of input gives -1, unlike an unreadable token, which is counted. The message quotes
// just the conversion that found nothing: "%ld" for the format "%d%ld".
TEST(LibcScan, FailsWhenTheInputEndsBeforeAConversion)
{
    const char* inputs[] = {"", "   "};
    for (const char* input : inputs) {
        int value = sentinel;
        testing::internal::CaptureStderr();
        EXPECT_EQ(libc::sscanf(input, "%d", &value), -1) << '"' << input << '"';
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vsscanf(): snprintf(fmt=\"%d\") failed\n");
    }
    int first = sentinel;
    int second = sentinel;
    testing::internal::CaptureStderr();
    EXPECT_EQ(libc::sscanf("7", "%d%ld", &first, &second), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vsscanf(): snprintf(fmt=\"%ld\") failed\n");
    EXPECT_EQ(first, 7);
}

// Windows sizes: "l" stores the guest's 32-bit long, "ll" and "L" 64 bits, "h" 16, "hh" 8.
TEST(LibcScan, StoresWindowsSizes)
{
    // "bytes" is the width the format must store, and "expected" is the value after sign extension
    // to 64 bits.
    struct size_case {
        const char* input;
        const char* format;
        size_t bytes;
        int64_t expected;
    };
    // 4294967301 is 2^32 + 5, so a store cut to 32 bits would show up as 5. In the same way 300
    // does not fit the one byte of "%hhu" and leaves 44.
    const size_case cases[] = {
        {"-7", "%ld", 4, -7},
        {"-7", "%d", 4, -7},
        {"ff", "%lx", 4, 0xFF},
        {"42", "%lu", 4, 42},
        {"4294967301", "%lld", 8, 4294967301LL},
        {"-4294967301", "%Ld", 8, -4294967301LL},
        {"10000000000", "%llx", 8, 0x10000000000LL},
        {"-2", "%hd", 2, -2},
        {"300", "%hhu", 1, 300 & 0xFF},
        {"9", "%zd", 4, 9},
        {"9", "%jd", 4, 9},
    };
    for (const size_case& test : cases) {
        unsigned char slots[16];
        // The fill turns the byte right behind the expected store into a guard. The widest store
        // is 8 bytes, so slots[8] still lies inside the array.
        std::memset(slots, 0xA5, sizeof slots);
        EXPECT_EQ(libc::sscanf(test.input, test.format, slots), 1) << test.format;
        int64_t stored = 0;
        // Copying the low bytes into a zeroed 64-bit integer relies on a little-endian host and
        // gives the unsigned reading of the field.
        std::memcpy(&stored, slots, test.bytes);
        // A 4-byte -7 reads back as 4294967289, and taking away 2^32 restores -7. Eight-byte
        // fields already carry their sign, and a shift by 64 bits would be undefined.
        if (test.bytes < 8 && test.expected < 0) {
            stored -= int64_t{1} << (test.bytes * 8); // sign of the narrower field
        }
        EXPECT_EQ(stored, test.expected) << test.format;
        EXPECT_EQ(slots[test.bytes], 0xA5) << test.format << " stored more than " << test.bytes << " bytes";
    }
}

TEST(LibcScan, StoresFloatsAndDoubles)
{
    // The guard sits directly behind the 4-byte float, so storing a double there would overwrite
    // it.
    struct {
        float value;
        uint32_t guard;
    } narrow = {0.0f, 0xA5A5A5A5};
    EXPECT_EQ(libc::sscanf("1.5", "%f", &narrow.value), 1);
    EXPECT_EQ(narrow.value, 1.5f);
    EXPECT_EQ(narrow.guard, 0xA5A5A5A5u);

    // Each of these length prefixes must select the 8-byte double. The value -2250 is exact in
    // binary, which allows the comparison without a tolerance.
    const char* wide_formats[] = {"%lf", "%Lf", "%llg", "%le"};
    for (const char* format : wide_formats) {
        struct {
            double value;
            uint64_t guard;
        } wide = {0.0, 0xA5A5A5A5A5A5A5A5};
        EXPECT_EQ(libc::sscanf("-2.25e3", format, &wide.value), 1) << format;
        EXPECT_EQ(wide.value, -2250.0) << format;
        EXPECT_EQ(wide.guard, 0xA5A5A5A5A5A5A5A5u) << format << " stored a long double";
    }
}

TEST(LibcScan, ReadsWideTextAsUtf16)
{
    char16_t text[8];
    // The '#' fill shows how far a store reaches. Three characters and the terminator use text[0]
    // to text[3], so text[4] is the first unit that must keep its mark.
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(libc::sscanf("  \x82\xA0\x82\xA2z next", "%ls", text), 1);
    EXPECT_EQ(std::u16string(text), u"\u3042\u3044z");
    EXPECT_EQ(text[4], u'#');

    std::fill(std::begin(text), std::end(text), u'#');
    // "%lc" stores one UTF-16 unit from the two bytes 82 A0 and adds no terminator, hence the '#'
    // still standing in text[1].
    EXPECT_EQ(libc::sscanf("\x82\xA0\x82\xA2", "%lc", text), 1);
    EXPECT_EQ(text[0], u'\u3042');
    EXPECT_EQ(text[1], u'#');

    std::fill(std::begin(text), std::end(text), u'#');
    // The string comparison also proves the terminator: without it the '#' in text[2] would become
    // part of the result.
    EXPECT_EQ(libc::sscanf("ab\x82\xA0z", "%2ls", text), 1);
    EXPECT_EQ(std::u16string(text), u"ab");

    int value = sentinel;
    std::fill(std::begin(text), std::end(text), u'#');
    EXPECT_EQ(libc::sscanf("a\x82\xA0 5", "%ls%d", text, &value), 2);
    EXPECT_EQ(std::u16string(text), u"a\u3042");
    EXPECT_EQ(value, 5);

    testing::internal::CaptureStderr();
    EXPECT_EQ(libc::sscanf(" ", "%ls", text), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vsscanf(): snprintf(fmt=\"%ls\") failed\n");
}

TEST(LibcScan, RefusesBadSpecificationsOnStandardError)
{
    struct error_case {
        std::string format;
        std::string message;
    };
    // A field width of forty digits must be refused as a bad specification instead of being read
    // as a number.
    const std::string digits40(40, '9');
    // The "invalid" messages quote the format from its start up to the conversion character that
    // was refused, so "%[a]" is quoted as "%[" and "x%hld" keeps its literal.
    const std::vector<error_case> cases = {
        {"%*d", "vsscanf(): unsupported format \"%*d\"\n"},
        {"%d %*s", "vsscanf(): unsupported format \"%d %*s\"\n"},
        {"%n", "vsscanf(): invalid format \"%n\"\n"},
        {"%p", "vsscanf(): invalid format \"%p\"\n"},
        {"%S", "vsscanf(): invalid format \"%S\"\n"},
        {"%C", "vsscanf(): invalid format \"%C\"\n"},
        {"%[a]", "vsscanf(): invalid format \"%[\"\n"},
        {"%", "vsscanf(): invalid format \"%\"\n"},
        {"x%hld", "vsscanf(): invalid format \"x%hld\"\n"},
        {"%" + digits40 + "d", "vsscanf(): invalid format \"%" + digits40 + "d\"\n"},
    };
    for (const error_case& test : cases) {
        int value = sentinel;
        testing::internal::CaptureStderr();
        // The input starts with 'x' so that the literal in "x%hld" matches and the scan reaches
        // the bad part. In "%d %*s" the "%d" uses up "x1", yet the result is the refusal and not
        // an end-of-input failure.
        int result = libc::sscanf("x1", test.format.c_str(), &value, &value);
        std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1) << test.format;
        EXPECT_EQ(message, test.message) << test.format;
    }
}

} // namespace
