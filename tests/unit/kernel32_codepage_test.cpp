// kernel32's code-page exports under code pages 932 and 1252: CPINFO, lead bytes, and the
// two string conversions with their measuring, counted and terminated forms, buffer
// checks and last errors.
#include "kernel32_test_support.h"

#include "vm/i18n.h"

#include <gtest/gtest.h>

namespace {

using namespace kernel32_test;

// Calls the code-page exports through their thunks and checks eax, the last error and the bytes
// left in guest memory. Tests place source text in the fixture's block with put or put_units and
// pass the guest addresses on. The selected code page is global state: a test picks 932 or 1252
// before its calls, and TearDown goes back to 1252. Output areas are often filled with a marker
// byte first, so that a missing or an extra write shows.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Kernel32CodePageTest : public Kernel32Fixture {
protected:
    Kernel32CodePageTest() : Kernel32Fixture(0x1000) {}
    void TearDown() override
    {
        i18n_select_code_page(1252);
        Kernel32Fixture::TearDown();
    }

    // Copies to a fixed offset in the block and returns the guest address. Offsets are chosen by
    // the caller, so source and destination areas must be kept apart by hand.
    uint32_t put(uint32_t offset, const void* bytes, uint32_t size)
    {
        std::memcpy(block + offset, bytes, size);
        return guest(block + offset);
    }
    uint32_t put_units(uint32_t offset, const std::u16string& text)
    {
        // Two bytes a unit, with the terminating zero unit included, so the text can be passed
        // with a count of 0xFFFFFFFF.
        return put(offset, text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2));
    }
    const char16_t* units_at(uint32_t offset) const { return reinterpret_cast<const char16_t*>(block + offset); }
};

// CP_THREAD_ACP is not treated alike by the exports: MultiByteToWideChar accepts it, while
// WideCharToMultiByte and GetCPInfo stop on it.
constexpr uint32_t CP_ACP = 0, CP_OEMCP = 1, CP_THREAD_ACP = 3, CP_UTF8 = 65001;

TEST_F(Kernel32CodePageTest, CpInfoDescribesTheCurrentCodePage)
{
    struct {
        uint32_t code_page;
        uint32_t max_char_size;
        uint8_t lead_bytes[12];
    } cases[] = {
        {932, 2, {0x81, 0x9F, 0xE0, 0xFC}},
        {1252, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_page);
        i18n_select_code_page(c.code_page);
        // The structure is 18 bytes: 4 for the maximum character size, 2 for the default character
        // and 12 for the lead-byte ranges. Filling it with 0xCC proves that the unused range bytes
        // are really written as zero.
        std::memset(block, 0xCC, 18);
        cpu.eax = 0;
        // The answer follows the selected code page even though CP_UTF8 is asked for. The 12 bytes
        // popped are 4 x (2 arguments + 1).
        EXPECT_EQ(12u, call("GetCPInfo", {CP_UTF8, guest(block)}));
        EXPECT_EQ(1u, cpu.eax);
        uint32_t max_char_size;
        std::memcpy(&max_char_size, block, 4);
        EXPECT_EQ(c.max_char_size, max_char_size);
        EXPECT_EQ('?', block[4]);
        EXPECT_EQ(0, block[5]);
        EXPECT_EQ(0, std::memcmp(block + 6, c.lead_bytes, 12));
    }
}

TEST_F(Kernel32CodePageTest, LeadBytes)
{
    i18n_select_code_page(932);
    call("IsDBCSLeadByte", {0x81});
    EXPECT_EQ(1u, cpu.eax);
    call("IsDBCSLeadByte", {0x41});
    EXPECT_EQ(0u, cpu.eax);
    call("IsDBCSLeadByteEx", {932, 0xE0});
    EXPECT_EQ(1u, cpu.eax);
    // CP_OEMCP is answered from the selected code page, here 932, where 0xE0 opens the second
    // lead-byte range.
    call("IsDBCSLeadByteEx", {CP_OEMCP, 0xE0});
    EXPECT_EQ(1u, cpu.eax);
    i18n_select_code_page(1252);
    call("IsDBCSLeadByte", {0x81});
    EXPECT_EQ(0u, cpu.eax);
}

TEST_F(Kernel32CodePageTest, MultiByteToWideCharUnder932)
{
    i18n_select_code_page(932);
    const char hiragana_a[] = "\x82\xA0"; // U+3042, with its zero byte
    uint32_t source = put(0x100, hiragana_a, 3);
    uint32_t destination = guest(block + 0x200);

    // Plants an error so that the 0 read after the call must have been set by it.
    thread_set_last_error(thread, 5);
    // A destination and capacity of 0 ask for the size. The count 0xFFFFFFFF means terminated
    // text, so the result is 2: one character and the zero unit.
    call("MultiByteToWideChar", {CP_ACP, 0, source, 0xFFFFFFFF, 0, 0});
    EXPECT_EQ(2u, cpu.eax);
    EXPECT_EQ(0u, last_error()); // success clears an earlier error

    std::memset(block + 0x200, 0xEE, 8);
    call("MultiByteToWideChar", {CP_THREAD_ACP, 0, source, 0xFFFFFFFF, destination, 4});
    EXPECT_EQ(2u, cpu.eax);
    EXPECT_EQ(u'\x3042', units_at(0x200)[0]);
    EXPECT_EQ(0, units_at(0x200)[1]);

    // Two units are needed and one is offered, which gives 122 (ERROR_INSUFFICIENT_BUFFER).
    call("MultiByteToWideChar", {CP_ACP, 0, source, 0xFFFFFFFF, destination, 1});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
}

TEST_F(Kernel32CodePageTest, CountedSourceKeepsItsZeroBytes)
{
    // An explicit count of 3 takes the place of the search for a terminator, so the zero in the
    // middle is converted like the other bytes.
    uint32_t source = put(0x100, "A\0B", 3);
    uint32_t destination = guest(block + 0x200);
    std::memset(block + 0x200, 0xEE, 8);
    call("MultiByteToWideChar", {CP_ACP, 0, source, 3, destination, 8});
    EXPECT_EQ(3u, cpu.eax);
    EXPECT_EQ(u'A', units_at(0x200)[0]);
    EXPECT_EQ(0, units_at(0x200)[1]);
    EXPECT_EQ(u'B', units_at(0x200)[2]);
    EXPECT_EQ(0xEEEE, units_at(0x200)[3]); // no terminator added
    call("MultiByteToWideChar", {CP_ACP, 0, source, 3, 0, 0});
    EXPECT_EQ(3u, cpu.eax);
}

TEST_F(Kernel32CodePageTest, BadArguments)
{
    uint32_t source = put(0x100, "abc", 4);
    uint32_t destination = guest(block + 0x200);
    // Error 87 is ERROR_INVALID_PARAMETER and 998 is ERROR_NOACCESS. A capacity without a
    // destination counts as a buffer that is too small, not as a bad parameter.
    struct {
        const char* what;
        std::vector<uint32_t> arguments;
        uint32_t error;
    } cases[] = {
        {"no source", {CP_ACP, 0, 0, 0xFFFFFFFF, destination, 8}, 87},
        {"source is destination", {CP_ACP, 0, source, 0xFFFFFFFF, source, 8}, 87},
        {"zero count", {CP_ACP, 0, source, 0, destination, 8}, 87},
        {"capacity without destination", {CP_ACP, 0, source, 0xFFFFFFFF, 0, 8}, 122},
        {"source outside guest memory", {CP_ACP, 0, outside(), 0xFFFFFFFF, destination, 8}, 998},
        {"destination outside guest memory", {CP_ACP, 0, source, 0xFFFFFFFF, outside(), 8}, 998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no case expects, so the 0 checked below must come from the call.
        cpu.eax = 0xDEAD;
        captured([&] { call("MultiByteToWideChar", c.arguments); });
        EXPECT_EQ(0u, cpu.eax);
        EXPECT_EQ(c.error, last_error());
    }
}

TEST_F(Kernel32CodePageTest, WideCharToMultiByteUnder932)
{
    i18n_select_code_page(932);
    // One single-byte and two double-byte characters under 932, which makes byte counts and unit
    // counts differ.
    uint32_t source = put_units(0x100, u"A\x3042\x65E5");
    uint32_t destination = guest(block + 0x200);

    call("WideCharToMultiByte", {CP_ACP, 0, source, 0xFFFFFFFF, 0, 0, 0, 0});
    EXPECT_EQ(6u, cpu.eax); // 1 + 2 + 2 bytes and the terminator
    std::memset(block + 0x200, 0xEE, 8);
    call("WideCharToMultiByte", {932, 0, source, 0xFFFFFFFF, destination, 8, 0, 0});
    EXPECT_EQ(6u, cpu.eax);
    // Six bytes are compared, so the literal's own zero byte checks the terminator.
    EXPECT_EQ(0, std::memcmp(block + 0x200, "A\x82\xA0\x93\xFA", 6));
    EXPECT_EQ(0u, last_error());

    // A double-byte character that does not fit is not split.
    std::memset(block + 0x200, 0xEE, 8);
    // With room for 2 bytes the A fits, but the next character would need bytes 2 and 3. The call
    // fails, yet the A stays in the buffer and the byte after it is untouched.
    call("WideCharToMultiByte", {CP_ACP, 0, source, 0xFFFFFFFF, destination, 2, 0, 0});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
    EXPECT_EQ('A', static_cast<char>(block[0x200]));
    EXPECT_EQ(0xEE, block[0x201]);

    // Counted: exactly that many units, no terminator.
    std::memset(block + 0x200, 0xEE, 8);
    // Two units, A and U+3042, give 1 + 2 = 3 bytes, so the marker at 0x203 must survive.
    call("WideCharToMultiByte", {CP_ACP, 0, source, 2, destination, 8, 0, 0});
    EXPECT_EQ(3u, cpu.eax);
    EXPECT_EQ(0xEE, block[0x203]);
}

TEST_F(Kernel32CodePageTest, WideCharToMultiByteTooSmall)
{
    uint32_t source = put_units(0x100, u"hello");
    // "hello" needs 6 bytes with its terminator and 3 are offered.
    call("WideCharToMultiByte", {CP_ACP, 0, source, 0xFFFFFFFF, guest(block + 0x200), 3, 0, 0});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(122u, last_error());
}

TEST_F(Kernel32CodePageTest, RoundTripOfJapaneseText)
{
    i18n_select_code_page(932);
    // Mixes double-byte characters, ASCII and the single-byte half-width katakana 0xB1 and 0xB2.
    // That is 12 + 5 + 2 bytes and the terminator, 20 in all, which become 14 units.
    const char text[] = "\x93\xFA\x96\x7B\x8C\xEA\x82\xF0\x8F\x91\x82\xAD ABC \xB1\xB2";
    uint32_t source = put(0x100, text, sizeof text);
    uint32_t wide = guest(block + 0x200);
    uint32_t back = guest(block + 0x400);
    call("MultiByteToWideChar", {CP_ACP, 0, source, 0xFFFFFFFF, wide, 64});
    ASSERT_GT(cpu.eax, 0u);
    call("WideCharToMultiByte", {CP_ACP, 0, wide, 0xFFFFFFFF, back, 64, 0, 0});
    // Must hold before the comparison below, which reads sizeof text bytes.
    ASSERT_EQ(sizeof text, cpu.eax);
    EXPECT_EQ(0, std::memcmp(block + 0x400, text, sizeof text));
}

// Code pages and flags the calls do not serve end the calling thread with the
// not-implemented stop, after their own line.
TEST_F(Kernel32CodePageTest, UnservedCodePagesAndFlagsStop)
{
    uint32_t source = put(0x100, "abc", 4);
    uint32_t wide = put_units(0x200, u"abc");
    uint32_t destination = guest(block + 0x300);
    struct {
        const char* name;
        std::vector<uint32_t> arguments;
        const char* line;
    } cases[] = {
        {"MultiByteToWideChar", {CP_UTF8, 0, source, 0xFFFFFFFF, destination, 8}, "_MultiByteToWideChar: [TODO] CodePage=65001\n"},
        {"MultiByteToWideChar", {CP_ACP, 0x2, source, 0xFFFFFFFF, destination, 8}, "unsupported flag: MB_COMPOSITE\n"},
        {"MultiByteToWideChar", {CP_ACP, 0x4, source, 0xFFFFFFFF, destination, 8}, "unsupported flag: MB_USEGLYPHCHARS\n"},
        {"WideCharToMultiByte", {CP_THREAD_ACP, 0, wide, 0xFFFFFFFF, destination, 8, 0, 0}, "_WideCharToMultiByte: [TODO] CodePage=3\n"},
        {"WideCharToMultiByte", {CP_ACP, 0x200, wide, 0xFFFFFFFF, destination, 8, 0, 0}, "[TODO] dwFlags=0x00000200\n"},
        {"WideCharToMultiByte", {CP_ACP, 0, wide, 0xFFFFFFFF, destination, 8, source, 0}, "lpDefaultChar != NULL\n"},
        {"GetCPInfo", {3, destination}, "CP_MACCP/CP_THREAD_ACP is not supported.\n"},
        {"IsDBCSLeadByteEx", {950, 0x81}, "_IsDBCSLeadByteEx: [TODO] CodePage=950\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string log = captured([&] { EXPECT_THROW(call(c.name, c.arguments), vm_fatal_exception); });
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        // The message names the source file of the stop, so moving these functions to another file
        // means changing this text.
        EXPECT_NE(nullptr, std::strstr(vm_get_fatal_message(), "Abort @ src/dll/kernel32/kernel32_codepage.cpp:"));
        // Clears the fatal state, so the next case is checked against its own message and the
        // served call after the loop starts fresh.
        vm_state_reset();
    }
    // WC_COMPOSITECHECK with exactly WC_SEPCHARS is served; lpUsedDefaultChar only warns.
    std::string log = captured([&] {
        // 0x220 is WC_COMPOSITECHECK (0x200) with WC_SEPCHARS (0x20); the table above shows 0x200
        // alone being refused. The last argument is a valid guest address, so the log line checked
        // below comes from its being non-null.
        call("WideCharToMultiByte", {CP_ACP, 0x220, wide, 0xFFFFFFFF, destination, 8, 0, guest(block + 0x380)});
    });
    // Three letters and the terminator.
    EXPECT_EQ(4u, cpu.eax);
    EXPECT_NE(std::string::npos, log.find("lpUsedDefaultChar != NULL\n"));
}

} // namespace
