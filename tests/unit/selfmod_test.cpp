// Code that a program changes while it runs, in a test process: selfmod_basic.exe rewrites
// routines in .text, in VirtualAlloc memory and in its zero-filled executable section (each
// after it has run and before), patches operands a few bytes ahead in the same run of code
// and decrypts the bytes behind a loop. It runs once with its module pre-translated (the
// ".ipl" cache in a temporary folder) and once translated only on demand; every check
// must see the new code.
#include "guest_program_support.h"

#include "vm/codegen/predecode.h"
#include "vm/module.h"

using namespace codegen_test;
using namespace guest_program;

namespace {

const char* const PROGRAM = PONDLE_BINARY_DIR "/tests/guest/selfmod_basic.exe";

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class SelfmodTest : public ModuleCacheFixture, public testing::WithParamInterface<bool> {
protected:
    // Runs the program in a fresh process, its module pre-translated when the test's
    // parameter says so.
    bool run(const std::string& path, const char16_t* name)
    {
        return run_program(path, u"selfmod", name, GetParam());
    }
};

// The zero-filled section the program writes code into is what the test means it to be:
// executable, with virtual size but no raw data in the file.
TEST(SelfmodProgram, ProgramHasAnExecutableSectionWithoutRawData)
{
    std::vector<uint8_t> file = file_bytes(PROGRAM);
    ASSERT_GT(file.size(), 0x200u) << PROGRAM;
    uint32_t nt = read_at<uint32_t>(file, 0x3C);
    uint16_t sections = read_at<uint16_t>(file, nt + 6);
    size_t table = nt + 24 + read_at<uint16_t>(file, nt + 20);
    bool found = false;
    for (uint16_t i = 0; i < sections; ++i) {
        size_t header = table + 40 * i;
        uint32_t virtual_size = read_at<uint32_t>(file, header + 8);
        uint32_t raw_size = read_at<uint32_t>(file, header + 16);
        uint32_t flags = read_at<uint32_t>(file, header + 36);
        found = found || (raw_size == 0 && virtual_size >= 0x2000 && (flags & 0x20000000) != 0);
    }
    EXPECT_TRUE(found);
}

TEST_P(SelfmodTest, EveryRewrittenRoutineRunsItsNewCode)
{
    ASSERT_TRUE(run(PROGRAM, u"SELFMOD_BASIC.EXE"));
    EXPECT_EQ(g_exit_code, 0u) << g_stdout;
    EXPECT_EQ(count_of(g_stdout, "FAIL"), 0u) << g_stdout;
    // Every check ran: 1 VirtualAlloc, 1 VirtualProtect, 3 x 4 rewrites, 4 patches, 2 x 2 decryptions.
    EXPECT_EQ(count_of(g_stdout, " ok\r\n"), 22u) << g_stdout;
    EXPECT_NE(g_stdout.find("selfmod_basic: all checks passed"), std::string::npos) << g_stdout;
}

// A program packed by pack_exe unpacks its code into its zero-filled section at start and
// then runs as the original does.
TEST_P(SelfmodTest, PackedProgramRunsAsTheOriginal)
{
    ASSERT_TRUE(run(PONDLE_BINARY_DIR "/tests/guest/predecode_O2.exe", u"PREDECODE_O2.EXE"));
    std::string expected = g_stdout;
    uint32_t expected_code = g_exit_code;
    ASSERT_NE(expected.find("collatz=441"), std::string::npos) << expected;
    ASSERT_TRUE(run(PONDLE_BINARY_DIR "/tests/guest/packed/predecode_O2.exe", u"PACKED_O2.EXE"));
    EXPECT_EQ(g_stdout, expected);
    EXPECT_EQ(g_exit_code, expected_code);
}

INSTANTIATE_TEST_SUITE_P(Translation, SelfmodTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Pretranslated" : "OnDemand");
                         });

} // namespace
