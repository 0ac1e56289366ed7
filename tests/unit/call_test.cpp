// Host-to-guest calls: frames, stdcall and cdecl, the stack check and repair, nesting and
// scratch blocks on the guest stack.
#include "thread_test_support.h"

#include "vm/call.h"

#include <functional>
#include <string>

using namespace ruk::vm;
using namespace thread_test;

namespace {

uint32_t g_seen_esp;
uint32_t g_seen_return;
uint32_t g_seen_args[3];
uint32_t g_inner_block;
thread_context* g_thread;

void record_frame(cpu_context* cpu, uint32_t esp, uint32_t count)
{
    g_seen_esp = esp;
    g_seen_return = cpu_read_u32(cpu, esp);
    for (uint32_t i = 0; i < count; ++i) {
        g_seen_args[i] = cpu_read_u32(cpu, esp + 4 + 4 * i);
    }
}

// stdcall, three arguments: pops them with its return.
uint32_t sum3_stdcall(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    record_frame(cpu, esp, 3);
    cpu->eax = g_seen_args[0] * 100 + g_seen_args[1] * 10 + g_seen_args[2];
    return 16;
}

// cdecl, two arguments: a plain return.
uint32_t diff2_cdecl(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    record_frame(cpu, esp, 2);
    cpu->eax = g_seen_args[0] - g_seen_args[1];
    return 4;
}

// Removes its two arguments although called as cdecl.
uint32_t pops_two(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    record_frame(cpu, esp, 2);
    cpu->eax = 77;
    return 12;
}

uint32_t no_args(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    record_frame(cpu, esp, 0);
    cpu->eax = 5;
    return 4;
}

// Calls the inner block through the bridge from inside a thunk call.
uint32_t outer(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    uint32_t inner = thread_call_stdcall(g_thread, g_inner_block, 3, 1, 2, 3);
    // The outer frame is intact after the nested run.
    EXPECT_EQ(cpu_read_u32(cpu, esp), THREAD_RETURN_SENTINEL);
    cpu->eax = inner + 1000;
    return 8;
}

// Each test body runs as a host-callback thread on the test's own host thread, the way
// host code calls guest code.
class CallTest : public GuestFixture {
protected:
    void SetUp() override
    {
        GuestFixture::SetUp();
        thread = thread_create_host(process, trampoline, this, 0x10000, cache);
        ASSERT_NE(thread, nullptr);
        g_thread = thread;
        cpu = thread_get_cpu(thread);
        entry = cpu->esp;
    }

    void run(std::function<void()> body)
    {
        work = std::move(body);
        thread_run(thread);
    }

    static uint32_t trampoline(void* data)
    {
        static_cast<CallTest*>(data)->work();
        return 0;
    }

    thread_context* thread = nullptr;
    cpu_context* cpu = nullptr;
    uint32_t entry = 0;
    std::function<void()> work;
};

} // namespace

TEST_F(CallTest, StdcallCalleeRemovesItsArgumentsSilently)
{
    run([&]() {
        uint32_t block = make_block(process, sum3_stdcall);
        testing::internal::CaptureStderr();
        EXPECT_EQ(thread_call_stdcall(thread, block, 3, 1, 2, 3), 123u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(cpu->esp, entry);
        EXPECT_EQ(g_seen_esp, entry - 16);
        EXPECT_EQ(g_seen_return, THREAD_RETURN_SENTINEL);
        EXPECT_EQ(g_seen_args[0], 1u);
        EXPECT_EQ(g_seen_args[2], 3u);
        // The same through the array and front-end forms; only the low 32 bits count.
        const uint64_t args[] = {0x100000004ull, 5, 6};
        EXPECT_EQ(thread_acall_stdcall(thread, block, 3, args), 456u);
        EXPECT_EQ(call_guest_stdcall(thread, block, 3, 7, 8, 9), 789u);
        EXPECT_EQ(cpu->esp, entry);
    });
}

TEST_F(CallTest, CdeclCallerRemovesTheArguments)
{
    run([&]() {
        uint32_t block = make_block(process, diff2_cdecl);
        testing::internal::CaptureStderr();
        EXPECT_EQ(thread_call_cdecl(thread, block, 2, 50, 8), 42u);
        EXPECT_EQ(call_guest_cdecl(thread, block, 2, 9, 4), 5u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(g_seen_esp, entry - 12);
        EXPECT_EQ(cpu->esp, entry);
    });
}

TEST_F(CallTest, AWrongStackDepthIsLoggedAndRepaired)
{
    run([&]() {
        uint32_t block = make_block(process, pops_two);
        testing::internal::CaptureStderr();
        EXPECT_EQ(thread_call_cdecl(thread, block, 2, 1, 2), 77u);
        std::string log = testing::internal::GetCapturedStderr();
        char expected[96];
        std::snprintf(expected, sizeof expected, "call 0x%08x (cdecl): esp=0x%08x -> 0x%08x", block, entry, entry + 8);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_EQ(cpu->esp, entry);

        // A cdecl callee called as stdcall leaves its arguments.
        uint32_t plain = make_block(process, diff2_cdecl);
        testing::internal::CaptureStderr();
        EXPECT_EQ(thread_call_stdcall(thread, plain, 2, 3, 1), 2u);
        log = testing::internal::GetCapturedStderr();
        std::snprintf(expected, sizeof expected, "call 0x%08x (stdcall): esp=0x%08x -> 0x%08x", plain, entry,
                      entry - 8);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_EQ(cpu->esp, entry);
    });
}

TEST_F(CallTest, ACallWithoutArgumentsWritesOnlyTheSentinel)
{
    run([&]() {
        uint32_t block = make_block(process, no_args);
        cpu_write_u32(cpu, entry - 8, 0xAAAAAAAAu);
        EXPECT_EQ(thread_call_cdecl(thread, block, 0), 5u);
        EXPECT_EQ(g_seen_esp, entry - 4);
        EXPECT_EQ(g_seen_return, THREAD_RETURN_SENTINEL);
        EXPECT_EQ(cpu_read_u32(cpu, entry - 8), 0xAAAAAAAAu);
    });
}

TEST_F(CallTest, CallsNest)
{
    run([&]() {
        g_inner_block = make_block(process, sum3_stdcall, "inner");
        uint32_t block = make_block(process, outer, "outer");
        EXPECT_EQ(thread_call_stdcall(thread, block, 1, 0), 1123u);
        EXPECT_EQ(cpu->esp, entry);
        // The inner frame lay below the outer one.
        EXPECT_LT(g_seen_esp, entry - 8);
    });
}

TEST_F(CallTest, StackScratchBlocksAreRoundedToFourBytes)
{
    run([&]() {
        uint8_t* base = process_get_base(process);
        void* block = thread_stack_alloc(thread, 5);
        EXPECT_EQ(cpu->esp, entry - 8);
        EXPECT_EQ(block, base + cpu->esp);
        thread_stack_alloc(thread, 4);
        EXPECT_EQ(cpu->esp, entry - 12);
        // A guest call made meanwhile lies below the blocks and leaves them intact.
        std::memset(block, 0x5A, 8);
        uint32_t callee = make_block(process, no_args);
        thread_call_cdecl(thread, callee, 0);
        EXPECT_EQ(cpu->esp, entry - 12);
        EXPECT_EQ(static_cast<uint8_t*>(block)[7], 0x5A);
    });
}

TEST_F(CallTest, UnknownCodeIsAFatalCpuError)
{
    // The fatal error ends the thread's run: what follows the call in the body never runs,
    // so the log is taken around the whole run.
    uint32_t address = 0;
    bool returned = false;
    testing::internal::CaptureStderr();
    run([&]() {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 64));
        raw[0] = 0x0F; // UD2: no instruction any program may run
        raw[1] = 0x0B;
        address = host_to_guest(process_get_base(process), raw);
        try {
            thread_call_cdecl(thread, address, 0);
            returned = true;
        } catch (vm_fatal_exception) {
        }
    });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(returned);
    char expected[96];
    std::snprintf(expected, sizeof expected, "x86 CPU Emulation Error: Undefined instruction @ 0x%08x", address);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}
