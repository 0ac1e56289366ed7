// Stops of guest threads that spin in threaded code and never call the API: termination
// of one and of many, a spin inside a guest call made by host code (whose host frame goes
// on), and the shut-down of the process table, which stops the threads of every process
// (the System process's among them) before it returns and starts no thread afterwards.
#include "codegen_support.h"

#include "vm/call.h"

#include <atomic>
#include <functional>

using namespace codegen_test;

namespace {

std::atomic<int> g_exits{0};
std::atomic<uint32_t> g_exit_code{0};
std::atomic<int> g_host_frames_done{0};
std::atomic<int> g_bodies_waiting{0};
std::atomic<int> g_bodies_done{0};
// The spinning code of the fixture's process and of a second process.
std::atomic<uint32_t> g_spin{0};
std::atomic<uint32_t> g_spin_app{0};

// The thread's parameter (the guest address of its counter), as its start routine sees it.
uint32_t parameter_of(cpu_context* cpu, uint32_t esp)
{
    return cpu_read_u32(cpu, esp + 4);
}

int record_exit(thread_context*, uint32_t code)
{
    g_exit_code.store(code);
    g_exits.fetch_add(1);
    return 0;
}

// A start routine that calls the spinning guest code, as a thunk's host function calls
// guest code back; what follows the call runs once the call is cut short.
uint32_t call_spin(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    thread_call_cdecl(thread_get_current(), g_spin.load(), 1, uint64_t{parameter_of(cpu, esp)});
    g_host_frames_done.fetch_add(1);
    return 4;
}

uint32_t call_app_spin(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    thread_call_cdecl(thread_get_current(), g_spin_app.load(), 1, uint64_t{parameter_of(cpu, esp)});
    g_host_frames_done.fetch_add(1);
    return 4;
}

// A host-callback thread's body that waits until its thread is stopped.
uint32_t wait_for_stop(void*)
{
    thread_context* self = thread_get_current();
    g_bodies_waiting.fetch_add(1);
    for (;;) {
        uint32_t seen = thread_get_wake_count(self);
        if (thread_wait_until(self, seen, THREAD_NO_DEADLINE) < 0) {
            break;
        }
    }
    g_bodies_done.fetch_add(1);
    return 0;
}

bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 10000 && !condition(); ++i) {
        SDL_Delay(1);
    }
    return condition();
}

class ThreadStop : public CodegenFixture {
protected:
    void SetUp() override
    {
        CodegenFixture::SetUp();
        g_exits = 0;
        g_exit_code = 0;
        g_host_frames_done = 0;
        g_bodies_waiting = 0;
        g_bodies_done = 0;
        g_spin = spin_code(process);
        counter = new_counter(process);
        start = start_block(process, call_spin);
    }

    // mov eax, [esp + 4]; L: inc dword [eax]; jmp L: counts the counter its argument names.
    static uint32_t spin_code(process_context* owner)
    {
        auto* code = static_cast<uint8_t*>(process_alloc(owner, 16));
        EXPECT_NE(code, nullptr);
        const uint8_t bytes[] = {0x8B, 0x44, 0x24, 0x04, 0xFF, 0x00, 0xEB, 0xFC};
        std::memcpy(code, bytes, sizeof bytes);
        return host_to_guest(process_get_base(owner), code);
    }

    static uint32_t* new_counter(process_context* owner)
    {
        auto* counter = static_cast<uint32_t*>(process_alloc(owner, 4));
        EXPECT_NE(counter, nullptr);
        *counter = 0;
        return counter;
    }

    // A start block of the function in the process's memory.
    static uint32_t start_block(process_context* owner, thunk_function function)
    {
        uint32_t address = thread_test::make_block(owner, function, "start");
        EXPECT_NE(address, 0u);
        return address;
    }

    // A thread whose start routine calls the spinning code on `counter`.
    static thread_context* spinning_thread(process_context* owner, uint32_t start_block, uint32_t* counter)
    {
        const uint32_t parameter = host_to_guest(process_get_base(owner), counter);
        thread_context* thread =
            thread_create(owner, 0x401000, parameter, 0x10000, process_get_icache(owner), nullptr,
                          static_cast<const thunk_block*>(guest_to_host(process_get_base(owner), start_block)),
                          record_exit);
        EXPECT_NE(thread, nullptr);
        return thread;
    }

    // The counter moves: a thread spins in threaded code.
    static bool spins(uint32_t* counter)
    {
        uint32_t seen = std::atomic_ref<uint32_t>(*counter).load();
        return eventually([&] { return std::atomic_ref<uint32_t>(*counter).load() != seen; });
    }

    uint32_t* counter = nullptr;
    uint32_t start = 0;
};

} // namespace

TEST_F(ThreadStop, TerminateEndsAThreadSpinningInThreadedCode)
{
    thread_context* thread = spinning_thread(process, start, counter);
    ASSERT_EQ(thread_start(thread), 0);
    ASSERT_TRUE(spins(counter));
    thread_terminate(thread, 0x77);
    // Ended when the call returns: the exit callback has run with the termination's code.
    EXPECT_EQ(g_exits.load(), 1);
    EXPECT_EQ(g_exit_code.load(), 0x77u);
    EXPECT_EQ(thread->termination_acknowledged, 1);
    // The host frame around the guest call went on normally; the guest code runs no more.
    EXPECT_EQ(g_host_frames_done.load(), 1);
    uint32_t stopped_at = std::atomic_ref<uint32_t>(*counter).load();
    SDL_Delay(20);
    EXPECT_EQ(std::atomic_ref<uint32_t>(*counter).load(), stopped_at);
    thread_join(thread);
}

TEST_F(ThreadStop, ManyThreadsStopTogether)
{
    constexpr uint32_t count = 8;
    thread_context* threads[count];
    uint32_t* counters[count];
    for (uint32_t i = 0; i < count; ++i) {
        counters[i] = new_counter(process);
        threads[i] = spinning_thread(process, start, counters[i]);
        ASSERT_EQ(thread_start(threads[i]), 0);
    }
    for (uint32_t* each : counters) {
        ASSERT_TRUE(spins(each));
    }
    EXPECT_EQ(thread_terminate_group(threads, count, 3, 10000), 0u);
    EXPECT_EQ(g_exits.load(), static_cast<int>(count));
    EXPECT_EQ(g_host_frames_done.load(), static_cast<int>(count));
    for (thread_context* thread : threads) {
        thread_join(thread);
    }
}

TEST_F(ThreadStop, ATerminatedThreadThatNeverRanEndsAtOnce)
{
    thread_context* thread = spinning_thread(process, start, counter);
    thread_suspend(thread);
    thread_terminate(thread, 5);
    EXPECT_EQ(g_exits.load(), 1);
    EXPECT_EQ(g_exit_code.load(), 5u);
    // Resumed afterwards, it runs no guest code and ends no second time.
    thread_resume(thread);
    SDL_Delay(20);
    EXPECT_EQ(std::atomic_ref<uint32_t>(*counter).load(), 0u);
    EXPECT_EQ(g_exits.load(), 1);
    thread_join(thread);
}

TEST_F(ThreadStop, ShutdownStopsTheThreadsOfEveryProcessFirst)
{
    // The fixture's process is the first in the table (the System process's place): a
    // host-callback main thread that waits, as the System boot thread does, run by its
    // process's run thread, and a guest thread that spins, as its desktop thread paints.
    ASSERT_EQ(process_get_id(process), 1u);
    ASSERT_NE(thread_create_host(process, wait_for_stop, nullptr, 0x4000, process_get_icache(process)), nullptr);
    ASSERT_EQ(process_start(process), 0);
    ASSERT_EQ(thread_start(spinning_thread(process, start, counter)), 0);
    // Another process with a thread that spins.
    process_context* app = process_create(0, u"app", nullptr, nullptr, nullptr);
    ASSERT_NE(app, nullptr);
    g_spin_app = spin_code(app);
    uint32_t* app_counter = new_counter(app);
    const uint32_t app_start = start_block(app, call_app_spin);
    ASSERT_EQ(thread_start(spinning_thread(app, app_start, app_counter)), 0);
    ASSERT_TRUE(spins(counter));
    ASSERT_TRUE(spins(app_counter));
    ASSERT_TRUE(eventually([] { return g_bodies_waiting.load() == 1; }));

    EXPECT_EQ(process_manager_shutdown(), 0);
    // Every thread ended before the call returned.
    EXPECT_EQ(g_bodies_done.load(), 1);
    EXPECT_EQ(g_exits.load(), 2);
    EXPECT_EQ(g_host_frames_done.load(), 2);
    EXPECT_FALSE(process_is_running(process));
    EXPECT_FALSE(process_is_running(app));
    // No thread starts any more.
    testing::internal::CaptureStderr();
    thread_context* late = spinning_thread(app, app_start, app_counter);
    EXPECT_EQ(late != nullptr ? thread_start(late) : -1, -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_exits.load(), 2);
    thunk_registry_remove_all(process_get_base(app));
}
