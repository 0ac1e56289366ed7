// msvcrt's printf and scanf engines: every supported conversion against the host's printf
// where the two runtimes agree, the guest runtime's own forms where they differ (32-bit
// long, UTF-16 "%S", "%p", three-digit exponents), the refused directives, the bounded
// _vsnprintf, and scanf's one-token-per-conversion reading that never stores more than the
// guest variable holds.
#include "kernel32_test_support.h"

#include "dll/msvcrt/msvcrt.h"
#include "dll/msvcrt/msvcrt_format.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace kernel32_test;
namespace msvcrt = ruk::dll::msvcrt;
using ruk::dll::guest_ptr;
using ruk::dll::guest_varargs;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Plain substring search, so an expected line may have other log output before or after it.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One argument of a guest argument list.
struct arg {
    // The kind decides which field below is used and how much room the argument takes: word is 4
    // bytes, dword and real are 8, and string and wide are a 4-byte guest address. Note that dword
    // here means a 64-bit value.
    enum kind { word, dword, real, string, wide } type;
    uint64_t value = 0;
    double number = 0;
    std::string text;
    std::u16string wide_text;
};
// Also used for characters, and w(0) passes a null pointer to a string conversion.
arg w(uint32_t value) { return {arg::word, value, 0, {}, {}}; }
arg q(uint64_t value) { return {arg::dword, value, 0, {}, {}}; }
arg d(double value) { return {arg::real, 0, value, {}, {}}; }
arg s(const std::string& text) { return {arg::string, 0, 0, text, {}}; }
arg ws(const std::u16string& text) { return {arg::wide, 0, 0, {}, text}; }

// Most tests here call the engine functions directly with guest addresses;
// TheExportsTakeTheirVariableArgumentsFromTheStack goes through the export table instead.
class MsvcrtFormat : public Kernel32Fixture {
protected:
    MsvcrtFormat() : Kernel32Fixture(0x8000) {}

    // Regions of the scratch block.
    uint8_t* format_area() { return block + 0x1000; }
    // The regions follow one another without bounds checks: 0x400 bytes each for the format and
    // the arguments, 0x1800 for strings, then 0x1000 for output up to the scanf variables at
    // 0x4000. A longer test case would run into its neighbour.
    uint8_t* args_area() { return block + 0x1400; }
    uint8_t* strings_area() { return block + 0x1800; }
    uint8_t* output() { return block + 0x3000; }

    // Each call overwrites the previous format at the same address, so an address returned earlier
    // then refers to the new text.
    uint32_t put_format(const std::string& format)
    {
        std::memcpy(format_area(), format.c_str(), format.size() + 1);
        return guest(format_area());
    }

    // Lays the arguments out as the guest's cdecl words; strings go to the strings area.
    uint32_t put_args(const std::vector<arg>& args)
    {
        uint8_t* words = args_area();
        uint8_t* strings = strings_area();
        // Arguments are packed with no padding, as a 32-bit cdecl caller pushes them. For
        // {d(3.14159), w(77)} the double fills offsets 0 to 7 and 77 sits at offset 8, so a
        // conversion that takes the wrong width makes the next one print garbage.
        for (const arg& a : args) {
            switch (a.type) {
            case arg::word: {
                uint32_t v = static_cast<uint32_t>(a.value);
                std::memcpy(words, &v, 4);
                words += 4;
                break;
            }
            case arg::dword: std::memcpy(words, &a.value, 8); words += 8; break;
            case arg::real: std::memcpy(words, &a.number, 8); words += 8; break;
            case arg::string: {
                std::memcpy(strings, a.text.c_str(), a.text.size() + 1);
                // The address must be taken before strings moves on to the next free byte.
                uint32_t v = guest(strings);
                std::memcpy(words, &v, 4);
                words += 4;
                strings += a.text.size() + 1;
                break;
            }
            case arg::wide: {
                // Each UTF-16 unit takes 2 bytes and the terminator is copied too, so u"ab"
                // occupies 6 bytes.
                std::memcpy(strings, a.wide_text.c_str(), (a.wide_text.size() + 1) * 2);
                uint32_t v = guest(strings);
                std::memcpy(words, &v, 4);
                words += 4;
                strings += (a.wide_text.size() + 1) * 2;
                break;
            }
            }
        }
        return guest(args_area());
    }

    // vsprintf of the format and arguments; the text written is returned through `text`.
    int32_t print(const std::string& format, const std::vector<arg>& args, std::string* text, std::string* log = nullptr)
    {
        // The 'Z' fill makes untouched output visible: a missing terminator or a byte written too
        // far shows up against it.
        std::memset(output(), 'Z', 0x1000);
        const uint32_t f = put_format(format);
        const uint32_t a = put_args(args);
        int32_t result = 0;
        std::string captured_log = captured([&] {
            result = msvcrt::_vsprintf(guest_ptr<char>(base, guest(output())), guest_ptr<const char>(base, f), a);
        });
        // The length comes from the result, not from a terminator. On failure the text is empty,
        // so tests that care about partial output look at output() themselves.
        text->assign(reinterpret_cast<const char*>(output()), result >= 0 ? static_cast<size_t>(result) : 0);
        if (log != nullptr) {
            *log = captured_log;
        }
        return result;
    }

    // Runs sscanf on the input. Every argument of scanf is a pointer, so the list is simply the
    // 4-byte guest addresses in order. The input shares the strings area with put_args(), so the
    // two cannot be combined in one call.
    int32_t scan(const std::string& input, const std::string& format, const std::vector<uint32_t>& addresses)
    {
        std::memcpy(strings_area(), input.c_str(), input.size() + 1);
        const uint32_t f = put_format(format);
        std::memcpy(args_area(), addresses.data(), addresses.size() * 4);
        return msvcrt::_vsscanf(guest_ptr<const char>(base, guest(strings_area())), guest_ptr<const char>(base, f),
                                guest(args_area()));
    }

    // Guest variables for scanf, pre-filled with 0xAB so untouched bytes show.
    uint8_t* vars() { return block + 0x4000; }
    uint32_t var(uint32_t offset) { return guest(vars() + offset); }
    // Must run before each scan whose stored bytes are checked, or values from the previous scan
    // would pass for new ones.
    void clear_vars() { std::memset(vars(), 0xAB, 0x400); }
    // Copies the value out, so the offset need not be aligned.
    uint32_t u32(uint32_t offset)
    {
        uint32_t v;
        std::memcpy(&v, vars() + offset, 4);
        return v;
    }
};

struct host_case {
    const char* format;
    std::vector<arg> args;
    std::string expected;
};

// Declared separately because GCC does not accept the attribute on a definition. It lets the
// compiler check the host's arguments against the format.
std::string host(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string host(const char* format, ...)
{
    // An expected text of 512 characters or more would be cut off silently, so cases have to stay
    // shorter.
    char buffer[512];
    va_list list;
    va_start(list, format);
    std::vsnprintf(buffer, sizeof buffer, format, list);
    va_end(list);
    return buffer;
}

TEST_F(MsvcrtFormat, ConversionsMatchTheHostWhereTheRuntimesAgree)
{
    // Many cases pass more bits than the conversion may use: "%hd" of 0x12348765 keeps 0x8765,
    // which is -30875, "%hhd" of 0x1FF is -1, and "%c" of 0x163 keeps 0x63, the letter 'c'. The
    // "%d" after the 64-bit and floating-point conversions checks that exactly 8 bytes were
    // consumed.
    const host_case cases[] = {
        {"%d|%i|%u", {w(static_cast<uint32_t>(-5)), w(42), w(4000000000u)}, host("%d|%i|%u", -5, 42, 4000000000u)},
        {"[%5d|%-5d|%05d|%+d|% d]", {w(42), w(42), w(static_cast<uint32_t>(-42)), w(7), w(7)},
         host("[%5d|%-5d|%05d|%+d|% d]", 42, 42, -42, 7, 7)},
        {"%x|%X|%#x|%o|%#o|%.5x", {w(0xBEEF), w(0xBEEF), w(255), w(8), w(8), w(0x1F)},
         host("%x|%X|%#x|%o|%#o|%.5x", 0xBEEF, 0xBEEF, 255, 8, 8, 0x1F)},
        {"%hd|%hu|%hhd|%hhu", {w(0x12348765), w(0x12348765), w(0x1FF), w(0x1FF)},
         host("%hd|%hu|%hhd|%hhu", 0x12348765, 0x12348765, 0x1FF, 0x1FF)},
        {"%lld|%llu|%llx|%d", {q(static_cast<uint64_t>(-1234567890123ll)), q(18000000000000000000ull), q(0xABCDEF0123ull), w(9)},
         host("%lld|%llu|%llx|%d", -1234567890123ll, 18000000000000000000ull, 0xABCDEF0123ull, 9)},
        {"%5.2f|%d", {d(3.14159), w(77)}, host("%5.2f|%d", 3.14159, 77)},
        {"%f|%.0f|%10.3f|%-10.1f|%+.2f|%010.2f", {d(1.5), d(2.5), d(-3.14159), d(2.25), d(1.0), d(-6.5)},
         host("%f|%.0f|%10.3f|%-10.1f|%+.2f|%010.2f", 1.5, 2.5, -3.14159, 2.25, 1.0, -6.5)},
        {"%g|%G|%.3g|%#g", {d(0.5), d(123456.0), d(3.14159), d(2.0)}, host("%g|%G|%.3g|%#g", 0.5, 123456.0, 3.14159, 2.0)},
        {"%c|%3c|%-3c|", {w('a'), w('b'), w(0x163)}, host("%c|%3c|%-3c|", 'a', 'b', 'c')},
        {"%s|%8s|%-8s|%.2s|%8.3s", {s("abc"), s("right"), s("left"), s("xyz"), s("truncate")},
         host("%s|%8s|%-8s|%.2s|%8.3s", "abc", "right", "left", "xyz", "truncate")},
        {"100%% %s%%", {s("sure")}, "100% sure%"},
        {"plain text", {}, "plain text"},
    };
    for (const host_case& c : cases) {
        std::string text;
        const int32_t result = print(c.format, c.args, &text);
        // The result counts the characters without the terminator, which is checked separately
        // just behind the text.
        EXPECT_EQ(static_cast<int32_t>(c.expected.size()), result) << c.format;
        EXPECT_EQ(c.expected, text) << c.format;
        EXPECT_EQ(0, output()[c.expected.size()]) << c.format;
    }
}

TEST_F(MsvcrtFormat, TheGuestRuntimesOwnForms)
{
    // The expected texts are written out because the host's printf may differ. Padding is applied
    // to the guest's longer form: "-1.000e+000" has 11 characters, so "%13.3e" adds two spaces,
    // and "%013.3e" puts its two zeros after the sign. Precision also cuts the null text, so
    // "%.3s" gives "(nu".
    const host_case cases[] = {
        // long is 32 bits: one word each, and -1 stays -1.
        {"%ld|%lu|%lx|%d", {w(0xFFFFFFFF), w(0xFFFFFFFF), w(0xFFFFFFFF), w(5)}, "-1|4294967295|ffffffff|5"},
        // The guest's explicit 64-bit size takes two words; I32 and a bare I take one.
        {"%I64d|%I64x|%I32d|%Id|%d", {q(static_cast<uint64_t>(-3)), q(0x1122334455ull), w(7), w(8), w(9)},
         "-3|1122334455|7|8|9"},
        // Pointers are eight upper-case hexadecimal digits.
        {"%p|%10p", {w(0x1234AB), w(0xDEADBEEF)}, "001234AB|  DEADBEEF"},
        // Exponents have at least three digits; padding counts the longer text.
        {"%e|%E|%.3e|%13.3e|%-13.2e|%013.3e", {d(12345.678), d(0.00012), d(1e100), d(-1.0), d(5.0), d(-2.5)},
         "1.234568e+004|1.200000E-004|1.000e+100|  -1.000e+000|5.00e+000    |-002.500e+000"},
        {"%g|%G|%g", {d(1e10), d(1e-5), d(100.0)}, "1e+010|1E-005|100"},
        // "%S", "%ls", "%C" and "%lc" are UTF-16; "%hs", "%hS" and "%hc" narrow.
        {"[%S|%ls|%-6S|%.2S|%C|%lc|%hS|%hs|%hc]", {ws(u"wide"), ws(u"text"), ws(u"ab"), ws(u"cut"), w(u'W'), w(u'x'),
                                                s("n1"), s("n2"), w('c')},
         "[wide|text|ab    |cu|W|x|n1|n2|c]"},
        // A NULL string shows as "(null)", also for UTF-16.
        {"%s|%S|%.3s", {w(0), w(0), w(0)}, "(null)|(null)|(nu"},
        // A 31-character directive is accepted.
        {"%00000000000000000000000000005d|", {w(12)}, "00012|"},
    };
    for (const host_case& c : cases) {
        std::string text;
        std::string log;
        const int32_t result = print(c.format, c.args, &text, &log);
        // The log is added to the message because a refused directive returns -1 and gives its
        // reason there.
        EXPECT_EQ(static_cast<int32_t>(c.expected.size()), result) << c.format << log;
        EXPECT_EQ(c.expected, text) << c.format;
    }
}

TEST_F(MsvcrtFormat, RefusedDirectivesFailWithTheirLogLine)
{
    // The expected line shows what each refusal quotes: the whole format for "*", conflicting
    // sizes and an overlong directive, but just the directive for an unknown conversion or a width
    // too large to print.
    struct refused {
        const char* format;
        const char* line;
    } cases[] = {
        {"ab%*d", "_vsprintf(): unsupported format \"ab%*d\"\n"},
        {"ab%lhd", "_vsprintf(): invalid format \"ab%lhd\"\n"},
        {"ab%hld", "_vsprintf(): invalid format \"ab%hld\"\n"},
        {"ab%n", "_vsprintf(): invalid format \"%n\"\n"},
        {"ab%y", "_vsprintf(): invalid format \"%y\"\n"},
        {"ab%", "_vsprintf(): invalid format \"%\"\n"},
        {"ab%000000000000000000000000000005d", "_vsprintf(): invalid format \"ab%000000000000000000000000000005d\"\n\n"},
        {"ab%2000000d", "_vsprintf(): sprintf(fmt=\"%2000000d\") failed\n"},
    };
    for (const refused& c : cases) {
        std::string text;
        std::string log;
        // print() returns an empty text on failure, so the partial output is read from the buffer:
        // 'a' and 'b' came before the refused directive, and the 'Z' behind them shows that no
        // terminator followed.
        EXPECT_EQ(-1, print(c.format, {w(0x11223344), w(0)}, &text, &log)) << c.format;
        EXPECT_TRUE(contains(log, c.line)) << c.format << "\n" << log;
        // What was written stays, without a terminator.
        EXPECT_EQ(0, std::memcmp(output(), "abZ", 3)) << c.format;
    }
}

TEST_F(MsvcrtFormat, ArgumentsOutsideGuestMemoryFail)
{
    std::memset(output(), 'Z', 16);
    const uint32_t f = put_format("%d");
    std::string log = captured([&] {
        // Here the argument list itself lies outside guest memory, so "%d" cannot fetch its word.
        EXPECT_EQ(-1, msvcrt::_vsprintf(guest_ptr<char>(base, guest(output())), guest_ptr<const char>(base, f), outside()));
    });
    EXPECT_TRUE(contains(log, "_vsprintf(): sprintf(fmt=\"%d\") failed\n")) << log;
    // A string argument whose address is outside guest memory fails the same way.
    std::string text;
    // This time the list is readable and the pointer stored in it is the bad one.
    EXPECT_EQ(-1, print("%s", {w(outside())}, &text, &log));
    EXPECT_TRUE(contains(log, "_vsprintf(): sprintf(fmt=\"%s\") failed\n")) << log;
}

TEST_F(MsvcrtFormat, VsnprintfNeverWritesPastCount)
{
    // "12345" needs 5 bytes plus a terminator. Counts 16 and 6 have room for both; count 5 holds
    // the text without a terminator and still returns 5; count 3 stores "123" and returns -1;
    // count 0 stores nothing and returns -1. The length 6 given to std::string includes the
    // literal's terminator in the comparison.
    struct bounded {
        uint32_t count;
        int32_t result;
        std::string stored; // bytes expected at the buffer's start, the rest stays 'Z'
    } cases[] = {
        {16, 5, std::string("12345", 6)},
        {6, 5, std::string("12345", 6)},
        {5, 5, "12345"},
        {3, -1, "123"},
        {0, -1, ""},
    };
    const uint32_t f = put_format("%d");
    const uint32_t a = put_args({w(12345)});
    for (const bounded& c : cases) {
        std::memset(output(), 'Z', 32);
        EXPECT_EQ(c.result, msvcrt::__vsnprintf(guest_ptr<char>(base, guest(output())), c.count,
                                                guest_ptr<const char>(base, f), a))
            << c.count;
        EXPECT_EQ(0, std::memcmp(output(), c.stored.data(), c.stored.size())) << c.count;
        // The byte right after the expected ones must still be fill, which catches a terminator
        // written past the count.
        EXPECT_EQ('Z', output()[c.stored.size()]) << c.count;
    }
}

TEST_F(MsvcrtFormat, TheExportsTakeTheirVariableArgumentsFromTheStack)
{
    captured([] { ASSERT_EQ(0, ruk::dll::register_msvcrt_module()); });
    // The table ends with a row whose export_name is null, which is what stops the search below.
    const export_row* rows = win32_get_builtin(msvcrt::module_id)->table;
    // When no name matches, this returns the function field of the end row, so callers check the
    // result for null before calling it.
    auto row = [&](const char* name) {
        const export_row* r = rows;
        while (r->export_name != nullptr && std::strcmp(r->export_name, name) != 0) {
            ++r;
        }
        return r->function;
    };
    // sprintf(buffer, "%d-%s", 31, "x") through its thunk: the caller pops (4 bytes).
    const uint32_t f = put_format("%d-%s");
    std::memcpy(strings_area(), "x", 2);
    uint32_t esp = guest(block + 0xE00);
    // The stack as the export finds it at esp: return address, buffer, format, then the variable
    // arguments 31 and the address of "x".
    const uint32_t words[] = {0x00401234, guest(output()), f, 31, guest(strings_area())};
    std::memcpy(block + 0xE00, words, sizeof words);
    cpu.esp = esp;
    cpu.ebp = esp;
    ASSERT_NE(nullptr, row("sprintf"));
    // The thunk returns the number of bytes to pop. 4 covers the return address alone, since a
    // cdecl caller removes its own arguments.
    EXPECT_EQ(4u, row("sprintf")(&cpu, base, esp));
    EXPECT_EQ(4u, cpu.eax);
    EXPECT_STREQ("31-x", reinterpret_cast<const char*>(output()));

    // sscanf(text, "%d", &var) the same way.
    std::memcpy(strings_area(), "  -17 rest", 11);
    // The returned address is not needed: the new format replaces the old one in place, so f now
    // refers to "%d".
    put_format("%d");
    clear_vars();
    const uint32_t scan_words[] = {0x00401234, guest(strings_area()), f, var(0)};
    std::memcpy(block + 0xE00, scan_words, sizeof scan_words);
    ASSERT_NE(nullptr, row("sscanf"));
    EXPECT_EQ(4u, row("sscanf")(&cpu, base, esp));
    // One conversion was stored. The leading blanks are skipped and " rest" is left unread.
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(static_cast<uint32_t>(-17), u32(0));
}

TEST_F(MsvcrtFormat, StreamsWithoutAFile)
{
    // An _iob-style record (slot 0): fprintf logs the text and returns its length; fscanf
    // finds nothing to read and returns EOF.
    std::memset(block + 0x5000, 0, 32);
    // The record is all zeros, so it has no file behind it.
    const guest_ptr<msvcrt::msvcrt_file> stream(base, guest(block + 0x5000));
    const uint32_t f = put_format("n=%d");
    const uint32_t a = put_args({w(5)});
    std::string log = captured([&] {
        // "n=5" has 3 characters, and that length is returned although the text reaches just the
        // log.
        EXPECT_EQ(3, msvcrt::_fprintf(stream, guest_ptr<const char>(base, f), guest_varargs{a}));
    });
    EXPECT_TRUE(contains(log, "ruk::dll::msvcrt::_fprintf: n=5\n")) << log;
    // The argument list still holds the value 5 rather than a variable's address, so this works
    // because fscanf returns before it stores anything.
    captured([&] { EXPECT_EQ(-1, msvcrt::_fscanf(stream, guest_ptr<const char>(base, f), guest_varargs{a})); });
}

// ---------------------------------------------------------------------------------------
// scanf

TEST_F(MsvcrtFormat, EachConversionConsumesOneToken)
{
    // Both formats must behave alike: blanks between directives make no difference, since each
    // conversion takes its own token.
    for (const char* format : {"%d %d", "%d%d"}) {
        clear_vars();
        EXPECT_EQ(2, scan("12 34", format, {var(0), var(4)})) << format;
        EXPECT_EQ(12u, u32(0));
        EXPECT_EQ(34u, u32(4));
        clear_vars();
        // Running out of input returns -1 even though the first conversion has already stored 12;
        // the count so far is not reported. The log names the directive that failed, not the whole
        // format.
        std::string log = captured([&] { EXPECT_EQ(-1, scan("12", format, {var(0), var(4)})) << format; });
        EXPECT_TRUE(contains(log, "_vsscanf(): sscanf(buf=\"12\", fmt=\"%d\") failed\n")) << log;
        EXPECT_EQ(12u, u32(0));
    }
    // "3.5" is one token: "%d" reads 3 and the next conversion starts at "9".
    clear_vars();
    // "%d" stops at the point, but the rest of its token, ".5", is dropped too, so "%x" reads "9".
    EXPECT_EQ(2, scan("3.5 9", "%d %x", {var(0), var(4)}));
    EXPECT_EQ(3u, u32(0));
    EXPECT_EQ(9u, u32(4));
    // A word of letters: counted, the variable keeps its value.
    clear_vars();
    // The result counts conversions that had a token, not values stored, so it is 1 here with
    // nothing written.
    EXPECT_EQ(1, scan("hello", "%d", {var(0)}));
    EXPECT_EQ(0xABABABABu, u32(0));
    // Matched literals are consumed.
    clear_vars();
    // In "%%%u" the first pair matches the literal '%' and "%u" then reads 7.
    EXPECT_EQ(2, scan("x=5 %7", "x=%d %%%u", {var(0), var(4)}));
    EXPECT_EQ(5u, u32(0));
    EXPECT_EQ(7u, u32(4));
}

TEST_F(MsvcrtFormat, ScanfStoresNoMoreThanTheVariable)
{
    struct sized {
        const char* input;
        const char* format;
        // Bytes in guest order, lowest first. "%hd" of 65537 (0x10001) keeps 01 00, "%hu" of 258
        // (0x0102) gives 02 01, and "%3d" takes the first three digits, 123. Strings get a
        // terminator but "%c" and "%2c" do not, and "%ls" widens "ab" to 6 bytes.
        std::vector<uint8_t> stored; // then 0xAB
    } cases[] = {
        {"-1", "%d", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"ffffffffff", "%lx", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"1234", "%Ix", {0x34, 0x12, 0, 0}},
        {"4294967295", "%u", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"0x1F", "%i", {0x1F, 0, 0, 0}},
        {"65537", "%hd", {0x01, 0x00}},
        {"258", "%hu", {0x02, 0x01}},
        {"12345", "%3d", {123, 0, 0, 0}},
        {"hello world", "%s", {'h', 'e', 'l', 'l', 'o', 0}},
        {"hello", "%3s", {'h', 'e', 'l', 0}},
        {"hello", "%hs", {'h', 'e', 'l', 'l', 'o', 0}},
        {"xyz", "%c", {'x'}},
        {"xyz", "%2c", {'x', 'y'}},
        {"ab", "%ls", {'a', 0, 'b', 0, 0, 0}},
        {"ab", "%S", {'a', 0, 'b', 0, 0, 0}},
        {"ab", "%C", {'a', 0}},
    };
    for (const sized& c : cases) {
        clear_vars();
        EXPECT_EQ(1, scan(c.input, c.format, {var(0)})) << c.format;
        EXPECT_EQ(0, std::memcmp(vars(), c.stored.data(), c.stored.size())) << c.format;
        // The first byte beyond the variable must be untouched. This catches, for instance, an
        // "%lx" stored with the 8-byte long of a 64-bit host.
        EXPECT_EQ(0xAB, vars()[c.stored.size()]) << c.format;
    }
}

TEST_F(MsvcrtFormat, ScanfFormatErrorsStopTheThread)
{
    // Unlike the printf side, which logs and returns -1, a bad scanf format throws. A literal that
    // does not match the input, 'a' against "b1", counts as such an error too.
    struct stopping {
        const char* input;
        const char* format;
        const char* line;
    } cases[] = {
        {"1.5", "%f", "_vsscanf(): invalid format \"%f\"\n"},
        {"1", "%lld", "_vsscanf(): invalid format \"%lld\"\n"},
        {"1", "%hi", "_vsscanf(): invalid format \"%hi\"\n"},
        {"1", "%Id", "_vsscanf(): invalid format \"%Id\"\n"},
        {"1", "%n", "_vsscanf(): invalid format \"%n\"\n"},
        {"1", "%[a]", "_vsscanf(): invalid format \"%[\"\n"},
        {"b1", "a%d", "_vsscanf(): failed to match a character 'a' with \"a%d\"\n"},
        {"1", "%000000000000000000000000000001d", "_vsscanf(): invalid format \"%000000000000000000000000000001d\"\n"},
    };
    for (const stopping& c : cases) {
        clear_vars();
        std::string log = captured([&] { EXPECT_THROW(scan(c.input, c.format, {var(0)}), vm_fatal_exception); });
        EXPECT_TRUE(contains(log, c.line)) << c.format << "\n" << log;
        // The fatal message has to be read before vm_state_reset() below.
        EXPECT_TRUE(contains(vm_get_fatal_message(), "Abort @ src/dll/msvcrt/")) << vm_get_fatal_message();
        // The stop must come before anything is stored in the variable.
        EXPECT_EQ(0xABABABABu, u32(0)) << c.format;
        // Clears the stop so the next case starts from a running state.
        vm_state_reset();
    }
}

TEST_F(MsvcrtFormat, ScanfIntoMemoryOutsideTheGuestStops)
{
    // The input and format are valid; the address to store into is what stops the thread.
    captured([&] { EXPECT_THROW(scan("5", "%d", {outside()}), vm_fatal_exception); });
    vm_state_reset();
}

} // namespace
