// Limits that answer with errors: a thread's table slot and its place in its process's
// list come back once it has ended and its handles are closed, so a process can create
// threads one after the other for as long as it runs; a full thread list makes
// CreateThread fail with ERROR_NOT_ENOUGH_MEMORY; a full handle table makes the
// creation of an event, a mutex or a semaphore fail with ERROR_NOT_ENOUGH_MEMORY instead of
// ending the run.
#include "kernel32_test_support.h"

#include "ruk/win32/error.h"
#include "vm/win32.h"
#include "vm/win32/wait.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using kernel32_test::captured;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

using ruk::win32::ERROR_NOT_ENOUGH_MEMORY;

class Kernel32ThreadLimits : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32ThreadLimits() : Kernel32Fixture(0x1000) {}

    static void SetUpTestSuite()
    {
        // Guest threads run real guest code: the translator loads opmill from the build.
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 1);
    }

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        win32_objects_reset(process_get_heap(process));
    }

    // The fixture's own thread is not run by the run loop, so its waits end at once: the
    // test polls the thread object's signal instead.
    static bool ends(uint32_t handle)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (win32_is_signaled(handle) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }
};

} // namespace

TEST_F(Kernel32ThreadLimits, TwoThousandThreadsInSequenceEachGetASlot)
{
    // The start routine returns its parameter: mov eax, [esp + 4]; ret 4
    const uint8_t routine[] = {0x8B, 0x44, 0x24, 0x04, 0xC2, 0x04, 0x00};
    std::memcpy(block + 0x200, routine, sizeof routine);
    const uint32_t start = guest(block + 0x200);
    auto* code = reinterpret_cast<uint32_t*>(block + 0x300);
    for (uint32_t i = 1; i <= 2000; ++i) {
        uint32_t handle = 0;
        captured([&] { handle = k32::_CreateThread({}, 0x4000, start, i, 0, {}); });
        ASSERT_NE(0u, handle) << "thread " << i;
        ASSERT_TRUE(ends(handle)) << "thread " << i;
        ASSERT_EQ(1u, k32::_GetExitCodeThread(handle, {base, guest(code)}));
        ASSERT_EQ(i, *code);
        ASSERT_EQ(1u, k32::_CloseHandle(handle));
    }
    // A thread whose handle stays open keeps its slot: its handle still names it.
    uint32_t kept = 0;
    captured([&] { kept = k32::_CreateThread({}, 0x4000, start, 7, 0, {}); });
    ASSERT_NE(0u, kept);
    ASSERT_TRUE(ends(kept));
    uint32_t other = 0;
    captured([&] { other = k32::_CreateThread({}, 0x4000, start, 8, 0, {}); });
    ASSERT_NE(0u, other);
    EXPECT_TRUE(ends(other));
    EXPECT_NE(nullptr, win32_get_thread(kept));
    EXPECT_EQ(1u, k32::_GetExitCodeThread(kept, {base, guest(code)}));
    EXPECT_EQ(7u, *code);
    k32::_CloseHandle(other);
    k32::_CloseHandle(kept);
}

TEST_F(Kernel32ThreadLimits, AFullThreadListFailsCreationWithAnError)
{
    // Suspended threads never end, so they keep their places in the process's list.
    uint32_t created = 0;
    captured([&] {
        while (created < PROCESS_MAX_THREADS + 8 && k32::_CreateThread({}, 0x1000, 0x00401000, 0, 0x4, {}) != 0) {
            ++created;
        }
    });
    EXPECT_EQ(PROCESS_MAX_THREADS - 1, created); // the fixture's thread holds one place
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, last_error());
}

TEST_F(Kernel32ThreadLimits, AFullHandleTableFailsEventCreationWithAnError)
{
    std::vector<uint32_t> events;
    const auto started = std::chrono::steady_clock::now();
    captured([&] {
        for (uint32_t handle; (handle = k32::_CreateEventA({}, 1, 0, {})) != 0;) {
            events.push_back(handle);
            ASSERT_LT(events.size(), size_t{WIN32_KERNEL_SLOTS});
        }
    });
    const auto took = std::chrono::steady_clock::now() - started;
    // Every slot but index 0 and the fixture's few objects.
    EXPECT_GT(events.size(), size_t{WIN32_KERNEL_SLOTS - 16});
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, last_error());
    captured([&] { EXPECT_EQ(0u, k32::_CreateMutexA({}, 0, {})); });
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, last_error());
    captured([&] { EXPECT_EQ(0u, k32::_CreateSemaphoreA({}, 0, 1, {})); });
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, last_error());
    // A closed handle is free again, and the lowest free handle is the one handed out.
    const uint32_t freed = events[events.size() / 2];
    EXPECT_EQ(1u, k32::_CloseHandle(freed));
    uint32_t again = 0;
    captured([&] { again = k32::_CreateEventA({}, 1, 0, {}); });
    EXPECT_EQ(freed, again);
    for (uint32_t handle : events) {
        k32::_CloseHandle(handle);
    }
    // Reported, not asserted: filling the table is linear, not a scan from the start each time.
    RecordProperty("fill_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}
