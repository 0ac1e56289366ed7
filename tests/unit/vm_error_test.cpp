// Fatal errors: the first message is stored and shown, later ones are not.
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace ruk::vm;

namespace {

// SDL is started and the VM state reset for each test. The reset matters because the first fatal
// message is the one kept: without it, a test would read back the message of the test before it.
class VmError : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
    }
    void TearDown() override { SDL_Quit(); }
};

} // namespace

TEST_F(VmError, MainThreadErrorIsStoredFramedAndThrown)
{
    testing::internal::CaptureStderr();
    EXPECT_THROW(vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to call %s.%s", "kernel32", "Foo"),
                 vm_fatal_exception);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("\nWin32 API Emulation Error: Failed to call kernel32.Foo\n\n", vm_get_fatal_message());
    // An error raised here, with no guest code running, stores the plain message without a
    // register section.
    EXPECT_EQ(std::string::npos, std::string(vm_get_fatal_message()).find("[CPU Register]"));
    EXPECT_NE(std::string::npos, log.find(" E/vm       [vm_error    :")) << log;
    EXPECT_NE(std::string::npos, log.find("Win32 API Emulation Error: Failed to call kernel32.Foo\n")) << log;
}

TEST_F(VmError, OnlyTheFirstMessageIsKept)
{
    testing::internal::CaptureStderr();
    EXPECT_THROW(vm_raise_internal("Failed to update screen"), vm_fatal_exception);
    // The second error still throws; what it must not do is replace the stored text.
    EXPECT_THROW(vm_raise_error(ERROR_CATEGORY_CPU, "Shutdown"), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("\nInternal Error: Failed to update screen\n\n", vm_get_fatal_message());
}

TEST_F(VmError, CategoryTexts)
{
    EXPECT_STREQ("Internal", vm_error_category_text(0));
    EXPECT_STREQ("x86 CPU Emulation", vm_error_category_text(1));
    EXPECT_STREQ("Win32 API Emulation", vm_error_category_text(2));
    EXPECT_STREQ("Unknown", vm_error_category_text(3));
    // Values on both sides of the known range have to give the fallback text rather than index
    // outside the names.
    EXPECT_STREQ("Unknown", vm_error_category_text(-1));
}

TEST_F(VmError, LongMessagesStayWithinTheFatalBuffer)
{
    std::string text(2000, 'm');
    testing::internal::CaptureStderr();
    EXPECT_THROW(vm_raise_error(ERROR_CATEGORY_INTERNAL, "%s", text.c_str()), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    std::string stored = vm_get_fatal_message();
    // The text is cut to leave one byte for the terminator, and the framing at its start survives
    // the cut.
    EXPECT_EQ(fatal_message_size - 1, stored.size());
    EXPECT_EQ(0u, stored.find("\nInternal Error: mmm"));
}

TEST_F(VmError, ErrorOnAnotherThreadIsShownByTheMainThreadAndTheThreadStaysStopped)
{
    std::atomic<bool> returned{false};
    SDL_Thread* thread = SDL_CreateThread(
        [](void* data) -> int {
            try {
                // Off the main thread the raise queues a request and then blocks. The catch is
                // there so that a raise which threw here instead would reach the store below and
                // fail the test.
                vm_raise_error(ERROR_CATEGORY_CPU, "Undefined instruction @ 0x%08x (%s)", 0x401000u, "ud2");
            } catch (vm_fatal_exception) {
            }
            static_cast<std::atomic<bool>*>(data)->store(true);
            return 0;
        },
        "raiser", &returned);
    ASSERT_NE(nullptr, thread);
    // Detached because the thread stays blocked, so waiting for it to finish would hang the test.
    SDL_DetachThread(thread);
    testing::internal::CaptureStderr();
    while (vm_main_thread_queue_empty()) {
        SDL_Delay(1);
    }
    // Serving the queued request is what throws, and it does so on the main thread.
    EXPECT_THROW(vm_serve_main_thread_request(), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("\nx86 CPU Emulation Error: Undefined instruction @ 0x00401000 (ud2)\n\n", vm_get_fatal_message());
    // Gives a wrongly released thread time to set the flag before it is read.
    SDL_Delay(50);
    EXPECT_FALSE(returned.load()) << "the raising thread waits for an answer that never comes";
}
