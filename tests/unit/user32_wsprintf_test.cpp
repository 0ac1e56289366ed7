// user32's wsprintf: which directives it accepts and how each is respelled for the C runtime engine, then tables of
// whole calls of wvsprintfA and wvsprintfW on guest memory (32-bit "%ld", UTF-16 "%S" and wide "%c", "%p", a NULL
// "%s", the 1,023-character cap also for widths far beyond it), and the character functions over code pages 1252
// and 932.
#include "kernel32_test_support.h"

#include "dll/user32/user32_string.h"
#include "vm/i18n.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace kernel32_test;
namespace user32 = ruk::dll::user32;
using ruk::dll::guest_ptr;
using user32::wsprintf_parse;

namespace {

// The directive parser is tested on host strings alone, while the formatting and character
// functions run on addresses inside a guest block. The Wsprintf fixture copies the format, the
// argument words and their strings into fixed areas of that block, makes the call inside captured,
// and copies the output back to host strings. CharFunctions builds on the same areas with helpers
// for single strings. The areas are reused by the next call, so a result has to be taken out
// before it. The code page is selected through a guard that puts 1252 back when its scope ends.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

TEST(WsprintfDirective, AcceptsOnlyItsFormsAndRespellsThem)
{
    // The accepted rows pin the exact spelling handed on, the refused rows only the kind of
    // refusal: bad_conversion where the letter or its size prefix does not fit, bad_format where
    // the flags or numbers before it do not.
    const struct {
        const char* text;
        bool wide;
        wsprintf_parse result;
        // Integer rows lose their "l" because an argument slot holds 32 bits, while a C long may
        // be wider on the host.
        const char* engine_form; // for ok
        // Characters taken from text, percent sign included, not the size of engine_form:
        // "%-#08.3lX" takes 9 and yields 8, and "%05d|" takes 4 because the bar is not part of the
        // directive.
        size_t length;           // for ok
    } cases[] = {
        {"%05d|", false, wsprintf_parse::ok, "%05d", 4},
        {"%-#08.3lX", false, wsprintf_parse::ok, "%-#08.3X", 9},
        {"%li", false, wsprintf_parse::ok, "%i", 3},
        {"%hx", false, wsprintf_parse::ok, "%hx", 3},
        {"%hu", false, wsprintf_parse::ok, "%hu", 3},
        {"%Ix", false, wsprintf_parse::ok, "%Ix", 3},
        {"%p", false, wsprintf_parse::ok, "%p", 2},
        // Text kinds: lower-case letters follow the call, upper-case ones the other kind, "h" and "l" fix it.
        {"%s", false, wsprintf_parse::ok, "%s", 2},
        {"%S", false, wsprintf_parse::ok, "%ls", 2},
        {"%s", true, wsprintf_parse::ok, "%ls", 2},
        {"%S", true, wsprintf_parse::ok, "%s", 2},
        {"%c", true, wsprintf_parse::ok, "%lc", 2},
        {"%C", true, wsprintf_parse::ok, "%c", 2},
        {"%-10.3hs", true, wsprintf_parse::ok, "%-10.3s", 8},
        {"%ls", false, wsprintf_parse::ok, "%ls", 3},
        {"%hC", false, wsprintf_parse::ok, "%c", 3},
        {"%lc", false, wsprintf_parse::ok, "%lc", 3},
        // A field beyond the output limit prints the same first 1,023 characters as one at the limit.
        {"%99999999d", false, wsprintf_parse::ok, "%1024d", 10},
        {"%.99999999s", false, wsprintf_parse::ok, "%.1024s", 11},
        // Refused: forms wsprintf does not have.
        {"%hi", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%Id", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%lp", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%n", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%f", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%lld", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%", false, wsprintf_parse::bad_conversion, nullptr, 0},
        {"%*d", false, wsprintf_parse::bad_format, nullptr, 0},
        {"%+d", false, wsprintf_parse::bad_format, nullptr, 0},
        {"% d", false, wsprintf_parse::bad_format, nullptr, 0},
        {"%000000000000000000000000000001d", false, wsprintf_parse::bad_format, nullptr, 0},
    };
    for (const auto& c : cases) {
        size_t length = 0;
        std::string form;
        EXPECT_EQ(c.result, user32::wsprintf_directive(c.text, c.wide, &length, &form)) << c.text;
        // Refused rows carry a null engine_form, which must not reach the comparison with a
        // std::string.
        if (c.result == wsprintf_parse::ok) {
            EXPECT_EQ(c.engine_form, form) << c.text;
            EXPECT_EQ(c.length, length) << c.text;
        }
    }
}

// One argument slot: a number, or a string placed in guest memory.
struct arg {
    // A number goes into the slot as it is. For narrow and wide text the slot gets the guest
    // address of a copy, and value is not used.
    enum kind { number, narrow, wide } type;
    uint32_t value;
    std::string text;
    std::u16string wide_text;
};
// Also serves for raw pointers: n(0) hands a NULL to "%s", and n(outside()) an address that cannot
// be read.
arg n(uint32_t value) { return {arg::number, value, {}, {}}; }
arg s(const std::string& text) { return {arg::narrow, 0, text, {}}; }
arg ws(const std::u16string& text) { return {arg::wide, 0, {}, text}; }

// The areas have fixed room that a new case must fit: 0x1000 bytes for the format, 0x400 bytes or
// 256 slots for the arguments, and 0x1C00 bytes for the strings. The longest wide format here,
// 1,500 units and a terminator, takes 3,002 bytes.
class Wsprintf : public Kernel32Fixture {
protected:
    Wsprintf() : Kernel32Fixture(0x10000) {}

    uint8_t* format_area() { return block + 0x1000; }
    uint8_t* args_area() { return block + 0x2000; }
    uint8_t* strings_area() { return block + 0x2400; }
    uint8_t* output() { return block + 0x4000; }

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // The engine's directive block lies on the thread's guest stack.
        ASSERT_NE(0u, thread_get_cpu(thread)->esp);
    }

    // Lays the arguments out as a 32-bit argument list, one 4-byte word each in order, and returns
    // the address of the first. For n(5), s("ab") the words are 5 and the address of the strings
    // area, which holds 'a', 'b' and a zero. With no arguments nothing is written, so the returned
    // address leads to whatever the area held before.
    uint32_t put_args(const std::vector<arg>& args)
    {
        uint8_t* words = args_area();
        uint8_t* strings = strings_area();
        for (const arg& a : args) {
            uint32_t v = a.value;
            if (a.type == arg::narrow) {
                std::memcpy(strings, a.text.c_str(), a.text.size() + 1);
                v = guest(strings);
                strings += a.text.size() + 1;
            } else if (a.type == arg::wide) {
                // Strings are packed without padding, so wide text can start at an odd offset. In
                // the wide table "ansi" and "h" take 5 and 2 bytes, which puts the UTF-16 "l" at
                // offset 7.
                std::memcpy(strings, a.wide_text.c_str(), (a.wide_text.size() + 1) * 2);
                v = guest(strings);
                strings += (a.wide_text.size() + 1) * 2;
            }
            std::memcpy(words, &v, 4);
            words += 4;
        }
        return guest(args_area());
    }

    // Returns the function's own count and gives the output up to its first zero in text, so a
    // caller can check one against the other.
    int32_t print(const std::string& format, const std::vector<arg>& args, std::string* text)
    {
        // The fill wipes the zeros of an earlier call. If the function wrote no terminator, the
        // text would run on into the Zs and fail the comparison instead of ending at an old zero.
        std::memset(output(), 'Z', 0x2000);
        std::memcpy(format_area(), format.c_str(), format.size() + 1);
        const uint32_t list = put_args(args);
        // Taken before the call, because the directive block is cut from this stack. If it were
        // not given back, esp would end up lower after the call.
        const uint32_t esp = thread_get_cpu(thread)->esp;
        int32_t result = 0;
        captured([&] {
            result = user32::_wvsprintfA(guest_ptr<char>(base, guest(output())),
                                         guest_ptr<const char>(base, guest(format_area())), list);
        });
        EXPECT_EQ(esp, thread_get_cpu(thread)->esp) << "the directive block is given back";
        text->assign(reinterpret_cast<const char*>(output()));
        return result;
    }

    // The UTF-16 counterpart of print: the format takes two bytes per unit, and both the result
    // and text are counted in units. It does not compare esp.
    int32_t print_wide(const std::u16string& format, const std::vector<arg>& args, std::u16string* text)
    {
        // Filled byte by byte, each unit reads 0x5A5A, so none of them passes for a terminator.
        std::memset(output(), 'Z', 0x2000);
        std::memcpy(format_area(), format.c_str(), (format.size() + 1) * 2);
        const uint32_t list = put_args(args);
        int32_t result = 0;
        captured([&] {
            result = user32::_wvsprintfW(guest_ptr<char16_t>(base, guest(output())),
                                         guest_ptr<const char16_t>(base, guest(format_area())), list);
        });
        text->assign(reinterpret_cast<const char16_t*>(output()));
        return result;
    }
};

// Each argument fills a whole 32-bit slot, and the directive decides how much of it counts. "%hx"
// prints 0x12345678 as 5678, "%hd" reads 0xFFFF as -1, and "%c" takes the low byte of 0x4179,
// which is 'y'.
TEST_F(Wsprintf, NarrowTable)
{
    const struct {
        const char* format;
        std::vector<arg> args;
        const char* expected;
    } cases[] = {
        {"%05d|%-4x|%s", {n(static_cast<uint32_t>(-42)), n(255), s("ab")}, "-0042|ff  |ab"},
        {"%Ix", {n(0x12AB)}, "12ab"},
        {"%ld %li %lu", {n(0xFFFFFFD6u), n(7), n(0xFFFFFFFFu)}, "-42 7 4294967295"},
        {"%hx %hd %hu", {n(0x12345678), n(0xFFFF), n(0x1FFFF)}, "5678 -1 65535"},
        {"%#x %X %08X", {n(255), n(0xBEEF), n(0xAB)}, "0xff BEEF 000000AB"},
        {"100%%", {}, "100%"},
        {"[%p] [%p]", {n(0x1234), n(0xABCDEF01)}, "[00001234] [ABCDEF01]"},
        {"[%s] [%.2s] [%5s]", {n(0), s("abcdef"), s("ab")}, "[(null)] [ab] [   ab]"},
        {"%c%c|%hc", {n('x'), n(0x4179), n('q')}, "xy|q"},
        {"%S|%ls|%hs|%lc", {ws(u"wide"), ws(u"w2"), s("narrow"), n(u'W')}, "wide|w2|narrow|W"},
    };
    for (const auto& c : cases) {
        std::string text;
        // The count leaves out the terminator, so it equals the length of the expected text; the
        // first row gives 13.
        EXPECT_EQ(static_cast<int32_t>(std::strlen(c.expected)), print(c.format, c.args, &text)) << c.format;
        EXPECT_EQ(c.expected, text) << c.format;
    }
}

// In the row of text kinds the arguments swap sides compared with the narrow table: "%S" takes
// narrow text here, "%s" UTF-16, while "%hs" and "%ls" take the same kinds in both.
TEST_F(Wsprintf, WideTable)
{
    const struct {
        const char16_t* format;
        std::vector<arg> args;
        const char16_t* expected;
    } cases[] = {
        {u"%05d|%-4x|%s", {n(static_cast<uint32_t>(-42)), n(255), ws(u"ab")}, u"-0042|ff  |ab"},
        {u"%c%c", {n(u'A'), n(0x0062)}, u"Ab"},
        {u"%S|%hs|%ls|%C|%hc", {s("ansi"), s("h"), ws(u"l"), n('z'), n('y')}, u"ansi|h|l|z|y"},
        {u"%s", {n(0)}, u"(null)"},
        {u"%p", {n(0xDEADBEEF)}, u"DEADBEEF"},
    };
    for (const auto& c : cases) {
        std::u16string text;
        // strlen does not take char16_t, so char_traits counts the units up to the terminator.
        EXPECT_EQ(static_cast<int32_t>(std::char_traits<char16_t>::length(c.expected)),
                  print_wide(c.format, c.args, &text));
        EXPECT_EQ(std::u16string(c.expected), text);
    }
}

// The third row puts the limit inside an argument: 1,020 plain characters leave room for 3 of the
// string's 2,000. In the fourth, the digit 7 would come after at least 1,023 spaces even with the
// width capped at 1,024, so only spaces are seen.
TEST_F(Wsprintf, OutputStopsAt1023Characters)
{
    const struct {
        std::string format;
        std::vector<arg> args;
        // The character the whole output consists of, or '\0' where it is mixed. Four "%1000d"
        // give 999 spaces, a 1 and then 23 more spaces, so that row checks the length alone.
        char fill;
    } cases[] = {
        {std::string(1100, 'a'), {}, 'a'},
        {std::string(1024, 'b'), {}, 'b'},
        {std::string(1020, 'c') + "%s", {s(std::string(2000, 'c'))}, 'c'},
        // A width far beyond the limit, and many of them: the walk stops at the limit.
        {"%99999999d", {n(7)}, ' '},
        {"%1000d%1000d%1000d%1000d", {n(1), n(2), n(3), n(4)}, '\0'},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(1023, print(c.format, c.args, &text)) << c.format.substr(0, 16);
        // The size is measured up to the first zero, so 1,023 shows both that the terminator
        // follows the last character and that no zero comes earlier.
        ASSERT_EQ(1023u, text.size());
        if (c.fill != '\0') {
            EXPECT_EQ(std::string(1023, c.fill), text);
        }
    }
    // 1,023 plain characters fit whole.
    std::string text;
    EXPECT_EQ(1023, print(std::string(1023, 'd'), {}, &text));
    EXPECT_EQ(std::string(1023, 'd'), text);
    // The wide forms stop at the same count of UTF-16 units.
    std::u16string wide;
    EXPECT_EQ(1023, print_wide(std::u16string(1500, u'e'), {}, &wide));
    EXPECT_EQ(std::u16string(1023, u'e'), wide);
}

TEST_F(Wsprintf, NullPointersAreInvalidParameters)
{
    std::memcpy(format_area(), "x", 2);
    const uint32_t format = guest(format_area());
    const uint32_t buffer = guest(output());
    const uint32_t pairs[][2] = {{0, format}, {buffer, 0}};
    // One pointer is null at a time, so each is checked without the other. The list can be 0
    // because the format "x" takes no argument.
    for (const auto& p : pairs) {
        // The error and the result start from other values, so 87 and 0 must come from the call.
        thread_set_last_error(thread, 0);
        int32_t result = -1;
        captured([&] {
            result = user32::_wvsprintfA(guest_ptr<char>(base, p[0]), guest_ptr<const char>(base, p[1]), 0);
        });
        EXPECT_EQ(0, result);
        EXPECT_EQ(87u, last_error());
    }
}

// An argument that cannot be read (a string pointer outside guest memory, an argument list there) ends the output
// before its directive: what came before is stored, its length returned, and the last error is ERROR_NOACCESS.
TEST_F(Wsprintf, UnreadableArgumentEndsTheOutput)
{
    const uint32_t outside_string = outside();
    thread_set_last_error(thread, 0);
    std::string text;
    // The 3 counts "ab[". The text after the directive needs no argument, yet it is not written
    // either.
    EXPECT_EQ(3, print("ab[%s]cd", {n(outside_string)}, &text));
    EXPECT_EQ("ab[", text);
    EXPECT_EQ(998u, last_error());

    // Reset first, or the 998 left by the narrow call would satisfy the check on the wide one.
    thread_set_last_error(thread, 0);
    std::u16string wide;
    EXPECT_EQ(1, print_wide(u"x%sy", {n(outside_string)}, &wide));
    EXPECT_EQ(u"x", wide);
    EXPECT_EQ(998u, last_error());

    // The list itself outside guest memory.
    std::memcpy(format_area(), "%d", 3);
    thread_set_last_error(thread, 0);
    int32_t result = -1;
    captured([&] {
        result = user32::_wvsprintfA(guest_ptr<char>(base, guest(output())),
                                     guest_ptr<const char>(base, guest(format_area())), outside());
    });
    EXPECT_EQ(0, result);
    // The area still begins with the "x" of the wide call, so a zero here shows that an empty
    // string was stored.
    EXPECT_EQ('\0', static_cast<char>(output()[0]));
    EXPECT_EQ(998u, last_error());
}

// The character functions on guest strings, under code page 1252 and under code page 932, where a double-byte
// character's trail byte may be an ASCII letter that must stay unchanged.
class CharFunctions : public Wsprintf {
protected:
    // Uses the start of the strings area each time: a second put overwrites the first text and
    // returns the same address.
    uint32_t put(const char* text)
    {
        std::memcpy(strings_area(), text, std::strlen(text) + 1);
        return guest(strings_area());
    }
    std::string at(uint32_t address) { return reinterpret_cast<const char*>(base + address); }
    guest_ptr<char> ptr(uint32_t address) { return guest_ptr<char>(base, address); }
    guest_ptr<const char> cptr(uint32_t address) { return guest_ptr<const char>(base, address); }

    // captured returns the log, so the value of the body leaves through result. The decltype only
    // asks for the type and does not run the body, which is called once.
    template <typename F>
    auto quiet(F body)
    {
        decltype(body()) result{};
        captured([&] { result = body(); });
        return result;
    }
};

// Goes back to 1252 whatever was selected before, so guards must not be nested. The destructor
// also runs when a failed ASSERT leaves the test early, which keeps the page from reaching the
// next test.
struct code_page_guard {
    explicit code_page_guard(uint32_t code_page) { i18n_select_code_page(code_page); }
    ~code_page_guard() { i18n_select_code_page(1252); }
};

TEST_F(CharFunctions, CaseChangesTouchAsciiLettersOnly)
{
    const struct {
        uint32_t code_page;
        // A hex escape takes in all hex digits that follow it, so these texts put letters beyond
        // 'f' right after one.
        const char* text;
        bool upper;
        const char* expected;
    } cases[] = {
        {1252, "abc XYZ 1\xE9", true, "ABC XYZ 1\xE9"},
        {1252, "ABC xyz \xC9", false, "abc xyz \xC9"},
        // Full-width letters and katakana whose trail bytes are 'a' (0x61) and 'A' (0x41).
        {932, "a\x83\x61z\x82\x60", true, "A\x83\x61Z\x82\x60"},
        {932, "Q\x83\x41Z", false, "q\x83\x41z"},
    };
    for (const auto& c : cases) {
        code_page_guard guard(c.code_page);
        const uint32_t text = put(c.text);
        // The text is changed in place and the address passed in comes back.
        const uint32_t result = quiet([&] { return c.upper ? user32::_CharUpperA(text) : user32::_CharLowerA(text); });
        EXPECT_EQ(text, result);
        EXPECT_EQ(c.expected, at(text)) << c.text;
    }
    // One character in the low word.
    EXPECT_EQ(static_cast<uint32_t>('q'), quiet([] { return user32::_CharLowerA('Q'); }));
    EXPECT_EQ(static_cast<uint32_t>('Q'), quiet([] { return user32::_CharUpperA('q'); }));
    // A letter with an upper-case form in code page 1252, still returned as it is.
    EXPECT_EQ(0xE9u, quiet([] { return user32::_CharUpperA(0xE9); }));
    EXPECT_EQ(0x41u, quiet([] { return user32::_CharUpperW(0x61); }));
    EXPECT_EQ(0xE9u, quiet([] { return user32::_CharUpperW(0xE9); }));
    {
        code_page_guard guard(932);
        // The bytes 83 61 as one little-endian word, lead byte in the low half. Changing each byte
        // by itself would turn the trail byte into 0x41 and give 0x4183.
        EXPECT_EQ(0x6183u, quiet([] { return user32::_CharUpperA(0x6183); })) << "a double-byte character";
    }
    // CharUpperW on a UTF-16 string.
    const std::u16string wide = u"abc\u00e9z";
    std::memcpy(strings_area(), wide.c_str(), (wide.size() + 1) * 2);
    const uint32_t address = guest(strings_area());
    EXPECT_EQ(address, quiet([&] { return user32::_CharUpperW(address); }));
    EXPECT_EQ(u"ABC\u00e9Z", std::u16string(reinterpret_cast<const char16_t*>(strings_area())));
}

TEST_F(CharFunctions, BufferFormsStopAtLengthOrTerminator)
{
    const uint32_t text = put("abcdef");
    // The length is an upper bound: with 100 allowed, the walk ends at the terminator and reports
    // the 6 characters it handled. The calls below go on from the text this one leaves.
    EXPECT_EQ(6u, quiet([&] { return user32::_CharUpperBuffA(ptr(text), 100); }));
    EXPECT_EQ("ABCDEF", at(text));
    EXPECT_EQ(3u, quiet([&] { return user32::_CharLowerBuffA(ptr(text), 3); }));
    EXPECT_EQ("abcDEF", at(text));
    EXPECT_EQ(0u, quiet([&] { return user32::_CharLowerBuffA(ptr(text), 0); }));
}

TEST_F(CharFunctions, StepsThroughCodePage932Text)
{
    // Without this page 0x83 would not be a lead byte, and each step would be one byte.
    code_page_guard guard(932);
    // "x", katakana "A" (83 41), "y", then a lead byte right before the terminator.
    const uint32_t text = put("x\x83\x41y\x83");
    const struct {
        uint32_t from;
        uint32_t next;
    } next_cases[] = {{0, 1}, {1, 3}, {3, 4}, {4, 5}, {5, 5}};
    // Offset 1 moves to 3, over both bytes of the katakana. Offset 4 moves to 5 only, because a
    // lead byte before the terminator counts as a single character, and offset 5 stays where it
    // is.
    for (const auto& c : next_cases) {
        EXPECT_EQ(text + c.next, user32::_CharNextA(cptr(text + c.from)).address()) << c.from;
    }
    const struct {
        uint32_t from;
        uint32_t previous;
    } previous_cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 3}, {5, 4}};
    // The start of the text is passed as well, since 0x41 seen from its right may be a letter or a
    // trail byte. Offsets 2 and 3 both lead back to 1, where the double-byte character begins, and
    // offset 0 stays at the start.
    for (const auto& c : previous_cases) {
        EXPECT_EQ(text + c.previous, user32::_CharPrevA(cptr(text), cptr(text + c.from)).address()) << c.from;
    }
}

TEST_F(CharFunctions, IsCharLowerAndOemToChar)
{
    EXPECT_EQ(1u, user32::_IsCharLowerA('a'));
    EXPECT_EQ(1u, user32::_IsCharLowerA('z'));
    EXPECT_EQ(0u, user32::_IsCharLowerA('A'));
    // Lower case in code page 1252, but only the ASCII range counts.
    EXPECT_EQ(0u, user32::_IsCharLowerA(0xE9));
    // The bytes are copied unchanged; the log shows the source as UTF-16.
    const uint32_t destination = guest(output());
    uint32_t result = 0;
    // Keeps the log instead of using quiet, because the logged line is part of what is checked.
    const std::string log = captured([&] { result = user32::_OemToCharA(cptr(put("C:\\Game")), ptr(destination)); });
    EXPECT_EQ(1u, result);
    EXPECT_EQ("C:\\Game", at(destination));
    EXPECT_NE(std::string::npos, log.find("_OemToCharA: [STUB] return TRUE (lpszSrc=\"C:\\Game\")")) << log;
    const uint32_t source = put("\x81\xE9\xFF");
    // Source and destination may be the same buffer.
    EXPECT_EQ(1u, quiet([&] { return user32::_OemToCharA(cptr(source), ptr(source)); }));
    EXPECT_EQ("\x81\xE9\xFF", at(source));
    thread_set_last_error(thread, 0);
    captured([&] { result = user32::_OemToCharA(cptr(0), ptr(destination)); });
    EXPECT_EQ(0u, result);
    EXPECT_EQ(87u, last_error());
}

} // namespace
