// The main-thread call queue, VM events and VM timers.
#include "vm/timer.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;

namespace {

// Fixture for the queue, event and timer tests. The test body runs on the thread the VM regards as
// its main thread, so it plays both the serving loop and the checker.
class VmQueue : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test waits for timers or
        // events that never came up.
        ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS));
        vm_state_reset();
    }
    void TearDown() override { SDL_Quit(); }
};

intptr_t add(intptr_t a, intptr_t b)
{
    return a + b;
}

std::vector<intptr_t> served_order;

// Scaling the argument gives each caller its own answer (1 gives 10, 2 gives 20), so swapped
// results would show. The plain vector needs no lock as long as requests run only on the serving
// thread.
intptr_t record(intptr_t a, intptr_t b)
{
    served_order.push_back(a);
    return a * 10;
}

} // namespace

TEST_F(VmQueue, MainThreadRequestRunsAtOnce)
{
    EXPECT_TRUE(vm_is_main_thread());
    EXPECT_EQ(5, vm_call_on_main_thread(add, 2, 3));
    EXPECT_TRUE(vm_main_thread_queue_empty());
    EXPECT_FALSE(vm_serve_main_thread_request());
}

TEST_F(VmQueue, RequestsFromOtherThreadsAreServedInOrderWithTheirOwnResults)
{
    served_order.clear();
    std::atomic<intptr_t> first_result{0};
    std::atomic<intptr_t> second_result{0};
    std::thread first([&] {
        EXPECT_FALSE(vm_is_main_thread());
        first_result = vm_call_on_main_thread(record, 1, 0);
    });
    // The second thread may start only once the first request is queued, or the expected order
    // would depend on scheduling.
    while (vm_main_thread_queue_empty()) {
        SDL_Delay(1);
    }
    std::thread second([&] { second_result = vm_call_on_main_thread(record, 2, 0); });
    // Let the second request be appended behind the first before serving.
    SDL_Delay(50);
    int served = 0;
    // Each caller blocks until its request has run, so both must be served before the joins below.
    // A false result means the next request has not arrived yet.
    while (served < 2) {
        if (vm_serve_main_thread_request()) {
            ++served;
        } else {
            SDL_Delay(1);
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(10, first_result.load());
    EXPECT_EQ(20, second_result.load());
    ASSERT_EQ(2u, served_order.size());
    EXPECT_EQ(1, served_order[0]);
    EXPECT_EQ(2, served_order[1]);
    EXPECT_TRUE(vm_main_thread_queue_empty());
}

TEST_F(VmQueue, ManyThreadsAllGetAnswers)
{
    constexpr int count = 16;
    std::vector<std::thread> threads;
    std::atomic<int> correct{0};
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Thread 7 must get 1007; an answer handed to the wrong caller is not counted.
            if (vm_call_on_main_thread(add, i, 1000) == i + 1000) {
                ++correct;
            }
        });
    }
    int served = 0;
    while (served < count) {
        served += vm_serve_main_thread_request() ? 1 : 0;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count, correct.load());
}

TEST_F(VmQueue, VmEventsCarryTheirCodeAndData)
{
    // Events left over from SDL's start-up are dropped first.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    vm_post_process_terminated();
    // The pointer only carries the number 3 and is compared as an integer, never followed.
    vm_tap_release_callback(100, reinterpret_cast<void*>(uintptr_t{3}));
    SDL_Event events[2];
    ASSERT_EQ(2, SDL_PeepEvents(events, 2, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT));
    EXPECT_EQ(VM_EVENT_PROCESS_TERMINATED, events[0].user.code);
    EXPECT_EQ(nullptr, events[0].user.data1);
    EXPECT_EQ(VM_EVENT_MOUSE_BUTTON_UP, events[1].user.code);
    EXPECT_EQ(3u, reinterpret_cast<uintptr_t>(events[1].user.data1));
}

namespace {

std::atomic<int> fired{0};

// SDL takes the return value as the next interval, and 0 ends the timer. Callbacks run on SDL's
// timer thread, hence the atomic counter.
uint32_t fire_once(uint32_t interval, void* data)
{
    ++fired;
    return 0;
}

uint32_t fire_every_10ms(uint32_t interval, void* data)
{
    ++fired;
    return 10;
}

} // namespace

TEST_F(VmQueue, OneShotTimerFiresOnceAndIsReportedStopped)
{
    fired = 0;
    timer_context timer{nullptr, 7, 0, fire_once, nullptr};
    ASSERT_EQ(0, timer_start(&timer, 5));
    // Twenty times the 5 ms interval, so an unwanted second firing would show.
    SDL_Delay(100);
    EXPECT_EQ(1, fired.load());
    testing::internal::CaptureStderr();
    timer_destroy(&timer); // no process heap here: only the stop is checked
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("timer 7 is already stopped.")) << log;
    EXPECT_EQ(0, timer.sdl_timer_id);
}

TEST_F(VmQueue, PeriodicTimerKeepsFiringUntilStopped)
{
    fired = 0;
    timer_context timer{nullptr, 8, 0, fire_every_10ms, nullptr};
    ASSERT_EQ(0, timer_start(&timer, 10));
    SDL_Delay(200);
    testing::internal::CaptureStderr();
    timer_destroy(&timer);
    std::string log = testing::internal::GetCapturedStderr();
    // Read after the stop, so the later comparison is against the final number.
    int count = fired.load();
    // About 20 firings fit into 200 ms; 5 leaves room for a slow machine.
    EXPECT_GE(count, 5);
    EXPECT_EQ(std::string::npos, log.find("already stopped")) << "a running timer is removed, not reported";
    SDL_Delay(50);
    EXPECT_EQ(count, fired.load()) << "no firing after the timer was destroyed";
}

TEST_F(VmQueue, RestartingATimerReplacesItsSdlTimer)
{
    fired = 0;
    timer_context timer{nullptr, 9, 0, fire_every_10ms, nullptr};
    // At 1000 ms this timer cannot fire within the test's 100 ms wait, so the firings counted
    // below come from the second start.
    ASSERT_EQ(0, timer_start(&timer, 1000));
    SDL_TimerID first = timer.sdl_timer_id;
    ASSERT_EQ(0, timer_start(&timer, 10));
    EXPECT_NE(first, timer.sdl_timer_id);
    SDL_Delay(100);
    EXPECT_GE(fired.load(), 3);
    timer_destroy(&timer);
}
