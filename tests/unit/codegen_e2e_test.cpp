// End to end: a MinGW-built console program (the project's kernel32 start routine, loops,
// calls, switch tables, recursion, 64-bit arithmetic, floating point and C string
// functions) runs under the translator and writes its results with WriteFile; the same C
// source compiled into this test gives the expected text.
//
// The program is mapped at its image base by the test-only mapper of
// guest_program_support.h, and its kernel32 imports are bound to a test-only set of thunk
// blocks.
#include "guest_program_support.h"

namespace native {
#include "../guest/codegen_checks.c"
}

using namespace codegen_test;
using namespace guest_program;

namespace {

class CodegenEndToEnd : public CodegenFixture {
protected:
    uint32_t load(const std::string& path)
    {
        std::string error;
        uint32_t entry = guest_program::load(*this, path, u"codegen_e2e", "codegen_e2e.exe", &error);
        EXPECT_NE(entry, 0u) << error;
        return entry;
    }
};

void native_emit(const char* text, int length)
{
    g_stdout.append(text, static_cast<size_t>(length));
}

} // namespace

TEST_F(CodegenEndToEnd, GuestProgramPrintsWhatTheNativeBuildPrints)
{
    g_stdout.clear();
    native::run_checks(native_emit);
    std::string expected = g_stdout;
    ASSERT_NE(expected.find("fib=6765"), std::string::npos) << expected;

    g_stdout.clear();
    g_exited = false;
    uint32_t entry = load(PONDLE_BINARY_DIR "/tests/guest/codegen_e2e.exe");
    ASSERT_NE(entry, 0u);
    call(entry);
    EXPECT_TRUE(g_exited);
    EXPECT_EQ(g_exit_code, 0u);
    EXPECT_EQ(g_stdout, expected);
}
