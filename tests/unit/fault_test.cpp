// Host faults on guest threads become fatal errors (the guest's CPU error for guest code,
// a host fault for host code); in headless mode the program then ends with a non-zero
// exit instead of crashing.
#include "thread_test_support.h"

#include "vm/fault.h"

#include <csignal>
#include <cstdlib>
#include <string>

using namespace ruk::vm;
using namespace thread_test;

namespace {

// Reads a guest address far outside the usable space (in the reservation's guard).
uint32_t bad_pointer(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = cpu_read_u32(cpu, 0x7FFFFFF0u);
    return 4;
}

volatile int g_zero = 0;

uint32_t divide_by_zero(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = static_cast<uint32_t>(100 / g_zero);
    return 4;
}

bool eip_from_test(void*, const void*, uint32_t* eip)
{
    *eip = 0x00401234;
    return true;
}

class FaultTest : public GuestFixture {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        GuestFixture::SetUp();
    }

    // What the main loop does: serve requests until a fatal message is stored, then leave
    // as a headless run does (vm_run returns -1).
    [[noreturn]] static void serve_until_fatal()
    {
        for (;;) {
            try {
                vm_serve_main_thread_request();
            } catch (vm_fatal_exception) {
            }
            if (vm_get_fatal_message()[0] != '\0') {
                std::fprintf(stderr, "fatal: %s\n", vm_get_fatal_message());
                std::_Exit(vm_is_headless() ? 1 : 0);
            }
            SDL_Delay(1);
        }
    }

    void run_guest_thread(thunk_function start)
    {
        uint32_t block = make_block(process, start, "start");
        thread_context* thread =
            thread_create(process, 0x401000, 0, 0x10000, cache, nullptr, block_at(process, block), nullptr);
        if (thread == nullptr || thread_start(thread) != 0) {
            std::_Exit(3);
        }
        serve_until_fatal();
    }
};

} // namespace

// The host functions above are host code: their faults are host faults, reported with the
// host location, never as the guest's access violation at a rebased address.
TEST_F(FaultTest, AFaultInAHostFunctionEndsAHeadlessRunAsAHostFault)
{
    EXPECT_EXIT(
        {
            setenv("PONDLE_HEADLESS", "1", 1);
            run_guest_thread(bad_pointer);
        },
        testing::ExitedWithCode(1),
        "host fault in [^\n]+ at 0x[0-9a-f]+ \\(signal 11, address 0x[0-9a-f]+\\)(.|\n)*"
        "Internal Error: host fault in [^\n]+ at 0x");
}

TEST_F(FaultTest, ADivisionByZeroInAHostFunctionEndsAHeadlessRunAsAHostFault)
{
    EXPECT_EXIT(
        {
            setenv("PONDLE_HEADLESS", "1", 1);
            run_guest_thread(divide_by_zero);
        },
        testing::ExitedWithCode(1), "host fault in [^\n]+ \\(signal 8,(.|\n)*Internal Error: host fault in ");
}

TEST_F(FaultTest, TheFaultIsRaisedOnTheFaultingThreadWithTheProvidedEip)
{
    thread_context* thread = thread_create_host(process, nullptr, nullptr, 0x1000, cache);
    ASSERT_NE(thread, nullptr);
    thread_get_binding() = {process, thread};
    fault_set_eip_provider(eip_from_test, nullptr);
    testing::internal::CaptureStderr();
    // On the main thread the fatal error unwinds as the exception; the runner lives on.
    EXPECT_THROW(fault_run_guarded([](void*) -> uint32_t { return 100 / g_zero; }, nullptr), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    fault_set_eip_provider(nullptr, nullptr);
    std::string message = vm_get_fatal_message();
    EXPECT_NE(message.find("x86 CPU Emulation Error: Integer division by zero @ 0x00401234"), std::string::npos)
        << message;
    EXPECT_NE(message.find("EIP=0x00401234"), std::string::npos) << message;
    // Recovery points nest and are given back: a guarded call without fault returns its value.
    EXPECT_EQ(fault_run_guarded([](void*) -> uint32_t { return 42; }, nullptr), 42u);
}

TEST_F(FaultTest, FaultsOutsideGuestCodeKeepTheDefaultAction)
{
    ASSERT_EQ(fault_init(), 0);
    EXPECT_EXIT(
        {
            volatile uint8_t* bad = memory_get_base() - 16;
            *bad = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
}
