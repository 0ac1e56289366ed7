// The display lock (owner, nesting, try-lock), dirty reports with blit_limit and the
// main-thread calls.
#include "devices/display/display_lock.h"

#include "vm/config.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace ruk::vm;

namespace {

// Tests the display lock, the count of dirty reports and the calls handed to the main thread, with
// a counting function in place of the real present. Tests that need a second thread run their body
// on a worker while the test thread serves queued requests, because a forced present or a
// main-thread call completes only when that thread picks it up. The fixture resets the VM state,
// the configuration and the counters around each test, since all of them are process-wide.
std::atomic<int> presents{0};
std::atomic<int> presents_with_lock{0};

// Stands in for the display's present: try-lock, reset the count, unlock.
intptr_t fake_present(intptr_t, intptr_t)
{
    // Counted before the try-lock, so a present that finds the lock taken shows up as a gap
    // between the two counters.
    ++presents;
    if (display_try_lock()) {
        ++presents_with_lock;
        display_reset_dirty_count();
        display_unlock();
    }
    return 0;
}

// The probe needs its own thread because the lock is owned per thread and nests. The join makes
// the plain bool ready to read.
bool free_for_other_thread()
{
    bool got = false;
    std::thread([&] {
        got = display_try_lock();
        if (got) {
            display_unlock();
        }
    }).join();
    return got;
}

// A failed ASSERT leaves only this helper, not the calling test. The reset also drops every other
// setting made before.
void set_blit_limit(int limit)
{
    config_reset();
    std::string line = "blit_limit=" + std::to_string(limit);
    ASSERT_EQ(config_apply_line(line.data()), 0);
    ASSERT_EQ(config_get_blit_limit(), static_cast<uint32_t>(limit));
}

// Runs body on a worker thread while this (main) thread serves queued requests.
template <typename Body> void run_worker_serving(Body body)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    // Joining straight away would deadlock: the worker may be blocked on a request that only this
    // thread can serve.
    while (!done) {
        if (!vm_serve_main_thread_request()) {
            std::this_thread::yield();
        }
    }
    worker.join();
    // Drains whatever was queued but not waited for, so that no request leaks into the next test.
    while (vm_serve_main_thread_request()) {
    }
}

class DisplayLock : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        config_reset();
        presents = 0;
        presents_with_lock = 0;
        display_set_present_function(fake_present);
        display_reset_dirty_count();
    }
    void TearDown() override
    {
        // A test that stopped early may leave nested takes behind, so this unlocks until the depth
        // is zero.
        while (display_is_lock_owner()) {
            display_unlock();
        }
        display_set_present_function(nullptr);
        // Drops the made-up renderer pointers that some tests install.
        display_set_host(nullptr, nullptr);
    }
};

} // namespace

TEST_F(DisplayLock, LockAndUnlock)
{
    EXPECT_TRUE(free_for_other_thread());
    display_lock();
    EXPECT_TRUE(display_is_lock_owner());
    EXPECT_FALSE(free_for_other_thread());
    display_unlock();
    EXPECT_FALSE(display_is_lock_owner());
    EXPECT_TRUE(free_for_other_thread());
}

// Nested takes are counted: the inner unlock keeps the lock for the outer operation.
TEST_F(DisplayLock, NestedLockIsHeldUntilTheLastUnlock)
{
    display_lock();
    display_lock();
    display_unlock();
    EXPECT_TRUE(display_is_lock_owner());
    EXPECT_FALSE(free_for_other_thread());
    display_unlock();
    EXPECT_FALSE(display_is_lock_owner());
    EXPECT_TRUE(free_for_other_thread());
}

TEST_F(DisplayLock, UnlockByAnotherThreadChangesNothing)
{
    display_lock();
    std::thread([] {
        display_unlock();
        EXPECT_FALSE(display_is_lock_owner());
    }).join();
    EXPECT_TRUE(display_is_lock_owner());
    EXPECT_FALSE(free_for_other_thread());
    display_unlock();
    EXPECT_TRUE(free_for_other_thread());
}

TEST_F(DisplayLock, TryLockFailsWhileAnotherThreadHoldsIt)
{
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        display_lock();
        locked = true;
        while (!release) {
            std::this_thread::yield();
        }
        display_unlock();
    });
    while (!locked) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(display_try_lock());
    EXPECT_FALSE(display_is_lock_owner());
    release = true;
    holder.join();
    EXPECT_TRUE(display_try_lock());
    display_unlock();
}

TEST_F(DisplayLock, EmptyReportsChangeNothing)
{
    // With a limit of 1, a single counted report would already force a present.
    set_blit_limit(1);
    display_add_dirty_rect(0, 0, 0, 10);
    display_add_dirty_rect(0, 0, 10, -1);
    display_add_dirty_rect(5, 5, -3, 4);
    EXPECT_EQ(display_get_dirty_count(), 0);
    EXPECT_EQ(presents.load(), 0);
}

TEST_F(DisplayLock, BlitLimitZeroNeverForcesAPresent)
{
    for (int i = 0; i < 200; ++i) {
        display_add_dirty_rect(0, 0, 1, 1);
    }
    EXPECT_EQ(display_get_dirty_count(), 200);
    EXPECT_EQ(presents.load(), 0);
    // An empty queue shows that no present is waiting either, not just that none has run.
    EXPECT_TRUE(vm_main_thread_queue_empty());
}

// A guest thread that reaches the limit has the present run on the main thread, which can
// take the lock meanwhile; afterwards the guest thread holds it again at its old depth.
TEST_F(DisplayLock, BlitLimitOneForcesAPresentOnTheMainThreadPerReport)
{
    set_blit_limit(1);
    // The last flag starts at the opposite of its expected value, so the check fails if the worker
    // never sets it.
    bool owner_after_report = false, owner_after_inner_unlock = false, owner_after_outer_unlock = true;
    run_worker_serving([&] {
        display_lock();
        display_lock();
        // Reported at depth 2. The present can only get its try-lock if both levels are given up,
        // and the two unlocks below only behave as expected if both are restored.
        display_add_dirty_rect(0, 0, 8, 8);
        owner_after_report = display_is_lock_owner();
        display_unlock();
        owner_after_inner_unlock = display_is_lock_owner();
        display_unlock();
        owner_after_outer_unlock = display_is_lock_owner();
    });
    EXPECT_EQ(presents.load(), 1);
    EXPECT_EQ(presents_with_lock.load(), 1);
    EXPECT_EQ(display_get_dirty_count(), 0);
    EXPECT_TRUE(owner_after_report);
    EXPECT_TRUE(owner_after_inner_unlock);
    EXPECT_FALSE(owner_after_outer_unlock);
    EXPECT_TRUE(free_for_other_thread());
}

TEST_F(DisplayLock, BlitLimitCountsReportsBetweenPresents)
{
    set_blit_limit(3);
    run_worker_serving([] {
        for (int i = 0; i < 7; ++i) {
            display_lock();
            display_add_dirty_rect(0, 0, 2, 2);
            display_unlock();
        }
    });
    // Reports 3 and 6 reach the limit and each present resets the count, so report 7 leaves it at
    // 1.
    EXPECT_EQ(presents.load(), 2);
    EXPECT_EQ(display_get_dirty_count(), 1);
}

// A reporter that does not hold the lock does not end up holding it.
TEST_F(DisplayLock, ForcedPresentWithoutTheLockLeavesItFree)
{
    set_blit_limit(1);
    bool owner = true;
    run_worker_serving([&] {
        display_add_dirty_rect(0, 0, 1, 1);
        owner = display_is_lock_owner();
    });
    EXPECT_EQ(presents.load(), 1);
    EXPECT_FALSE(owner);
    EXPECT_TRUE(free_for_other_thread());
}

namespace {

SDL_Renderer* seen_renderer;
bool ran_on_main;

// Doubling the argument shows that both the argument and the return value make the trip: 21 gives
// 42.
intptr_t record_call(SDL_Renderer* renderer, intptr_t argument)
{
    seen_renderer = renderer;
    ran_on_main = vm_is_main_thread();
    return argument * 2;
}

} // namespace

TEST_F(DisplayLock, MainThreadCallRunsAtOnceOnTheMainThread)
{
    // Never dereferenced here, only stored and compared, so any distinct non-null value will do.
    auto* renderer = reinterpret_cast<SDL_Renderer*>(uintptr_t{0x1000});
    display_set_host(nullptr, renderer);
    seen_renderer = nullptr;
    EXPECT_EQ(display_call_on_main_thread(record_call, 21), 42);
    EXPECT_EQ(seen_renderer, renderer);
    EXPECT_TRUE(ran_on_main);
    EXPECT_EQ(display_get_renderer(), renderer);
}

TEST_F(DisplayLock, MainThreadCallFromAnotherThreadWaitsForTheMainThread)
{
    auto* renderer = reinterpret_cast<SDL_Renderer*>(uintptr_t{0x2000});
    display_set_host(nullptr, renderer);
    intptr_t result = 0;
    ran_on_main = false;
    run_worker_serving([&] { result = display_call_on_main_thread(record_call, 5); });
    EXPECT_EQ(result, 10);
    EXPECT_TRUE(ran_on_main);
    EXPECT_EQ(seen_renderer, renderer);
}
