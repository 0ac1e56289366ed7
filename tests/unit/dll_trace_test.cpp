// The API call trace (off unless switched on, the exclusion list, at most 14 argument
// words) and the atomic wrappers.
#include "dll/dll.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace ruk::vm;

namespace {

// Returns what body wrote to stderr. GoogleTest allows one stderr capture at a time, so body must
// not start another.
std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// A guest stack image: the return address, then the argument words 0x11, 0x22, ...
struct stack_image {
    // One return address plus 16 arguments, enough for the widest call traced below.
    uint32_t words[17];
    stack_image()
    {
        words[0] = 0x00402000;
        for (uint32_t i = 1; i < 17; ++i) {
            // Makes each argument recognisable by its position: word 1 is 0x11, word 14 is 0xEE
            // and word 15 is 0xFF.
            words[i] = 0x11 * i;
        }
    }
};

class DllTrace : public testing::Test {
protected:
    // The switches outlive a test, so both are turned off again; the test that expects silence by
    // default depends on it.
    void TearDown() override { dll_trace_set_switches(false, false); }
    stack_image stack;
};

} // namespace

// Sets no switch itself and relies on both being off at the start.
TEST_F(DllTrace, SwitchedOffWritesNothing)
{
    std::string log = captured([&] {
        dll_trace_call("kernel32", "ReadFile", 5, stack.words);
        dll_trace_return("kernel32", "ReadFile", 1, 5, stack.words);
    });
    EXPECT_EQ("", log);
}

TEST_F(DllTrace, EntryAndReturnLines)
{
    // The first switch turns on the entry lines and the second the return lines, so here only
    // dll_trace_call may write.
    dll_trace_set_switches(true, false);
    std::string entry = captured([&] {
        dll_trace_call("kernel32", "ReadFile", 5, stack.words);
        dll_trace_return("kernel32", "ReadFile", 1, 5, stack.words);
    });
    EXPECT_NE(std::string::npos, entry.find("(00402000) kernel32.ReadFile(00000011,00000022,00000033,00000044,"
                                            "00000055)\n"))
        << entry;
    // Only a return line has an equals sign after the closing parenthesis, so its absence shows
    // that no return was logged.
    EXPECT_EQ(std::string::npos, entry.find(")=")) << entry;

    dll_trace_set_switches(false, true);
    std::string ret = captured([&] {
        dll_trace_call("user32", "GetFocus", 0, stack.words);
        // The arguments after the names are the result, the argument count and the stack. The
        // result 0xABCD is expected as eight lowercase hex digits.
        dll_trace_return("kernel32", "CloseHandle", 0xABCD, 1, stack.words);
    });
    EXPECT_EQ(std::string::npos, ret.find("GetFocus")) << ret;
    EXPECT_NE(std::string::npos, ret.find("(00402000) kernel32.CloseHandle(00000011)=0000abcd\n")) << ret;
}

TEST_F(DllTrace, ShowsAtMostFourteenArguments)
{
    dll_trace_set_switches(true, true);
    // Claims 16 arguments, two more than the trace may show.
    std::string log = captured([&] { dll_trace_call("gdi32", "Wide", 16, stack.words); });
    EXPECT_NE(std::string::npos, log.find("gdi32.Wide(00000011,") ) << log;
    EXPECT_NE(std::string::npos, log.find(",000000ee)\n")) << log; // word 14 = 0xEE
    EXPECT_EQ(std::string::npos, log.find("000000ff")) << log;     // word 15 is not shown
    // With no arguments the parentheses stay, empty, and the return address is still read from
    // word 0.
    log = captured([&] { dll_trace_call("user32", "GetFocus", 0, stack.words); });
    EXPECT_NE(std::string::npos, log.find("(00402000) user32.GetFocus()\n")) << log;
}

TEST_F(DllTrace, CriticalSectionCallsAreNeverTraced)
{
    EXPECT_TRUE(dll_trace_is_excluded("kernel32", "EnterCriticalSection"));
    EXPECT_TRUE(dll_trace_is_excluded("kernel32", "LeaveCriticalSection"));
    EXPECT_FALSE(dll_trace_is_excluded("kernel32.dll", "EnterCriticalSection")); // names without extension
    EXPECT_FALSE(dll_trace_is_excluded("KERNEL32", "EnterCriticalSection"));     // exact bytes
    EXPECT_FALSE(dll_trace_is_excluded("kernel32", "InitializeCriticalSection"));
    // Both switches are on, so an empty log can only come from the exclusion list.
    dll_trace_set_switches(true, true);
    std::string log = captured([&] {
        dll_trace_call("kernel32", "EnterCriticalSection", 1, stack.words);
        dll_trace_return("kernel32", "LeaveCriticalSection", 0, 1, stack.words);
    });
    EXPECT_EQ("", log);
}

TEST(DllAtomic, ResultsOfTheWrappers)
{
    volatile int32_t cell = 5;
    // Add and set return the value from before the change: the add returns 5 and leaves 8, then
    // the set returns 8 and leaves -1.
    EXPECT_EQ(5, atomic_add(&cell, 3));
    EXPECT_EQ(8, atomic_get(&cell));
    EXPECT_EQ(8, atomic_set(&cell, -1));
    EXPECT_EQ(-1, cell);
    // A compare-and-set whose expected value does not match returns false and leaves the cell
    // alone: the cell holds -1, not 0.
    EXPECT_FALSE(atomic_cas(&cell, 0, 9));
    EXPECT_EQ(-1, cell);
    EXPECT_TRUE(atomic_cas(&cell, -1, 9));
    EXPECT_EQ(9, cell);

    int a = 0;
    int b = 0;
    // The pointer itself is volatile, not what it points to, because the pointer is the cell being
    // changed.
    void* volatile pointer = &a;
    EXPECT_EQ(&a, atomic_get_ptr(&pointer));
    EXPECT_EQ(&a, atomic_set_ptr(&pointer, &b));
    EXPECT_FALSE(atomic_cas_ptr(&pointer, &a, nullptr));
    EXPECT_EQ(&b, pointer);
    EXPECT_TRUE(atomic_cas_ptr(&pointer, &b, nullptr));
    EXPECT_EQ(nullptr, pointer);
}

TEST(DllAtomic, ConcurrentAddsAreNotLost)
{
    // Static, so that the thread function can reach it without a capture; only a lambda without
    // captures converts to the plain function pointer SDL takes.
    static volatile int32_t counter = 0;
    // Reset here because a static keeps its value if the test is repeated in one process.
    counter = 0;
    constexpr int threads = 4;
    constexpr int rounds = 100000;
    SDL_Thread* handles[threads];
    for (auto& handle : handles) {
        handle = SDL_CreateThread(
            [](void*) -> int {
                for (int i = 0; i < rounds; ++i) {
                    // A separate read and write would let two threads store the same sum and lose
                    // an addition.
                    atomic_add(&counter, 1);
                }
                return 0;
            },
            "adder", nullptr);
        ASSERT_NE(nullptr, handle);
    }
    // The threads must have ended before the total is read; 4 threads of 100000 rounds must give
    // exactly 400000.
    for (auto* handle : handles) {
        SDL_WaitThread(handle, nullptr);
    }
    EXPECT_EQ(threads * rounds, atomic_get(&counter));
}
