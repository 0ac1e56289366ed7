// Signalling and waits (immediate checks, wakes through the owner process, the absolute
// deadline, the Win32 lock during a wait), Sleep, guest critical sections (state, fatal
// misuse, contention from several host threads) and the atom table.
#include "vm/win32/atom.h"
#include "vm/win32/object.h"
#include "vm/win32/wait.h"

#include "vm/config.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;

namespace {

using clock_type = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
// 19.9 ms counts as 19, and lower bounds in the tests need a little slack.
int64_t elapsed_ms(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A guest thread of the test process whose body is a host function, run by thread_run on
// its own host thread (so it is bound, running and woken like any guest thread).
class guest_thread {
public:
    // The constructor creates the guest thread but does not run it. The thread keeps a pointer to
    // this object, so the object must stay at its address. That is why helpers and vectors hold it
    // through unique_ptr.
    guest_thread(process_context* process, std::function<uint32_t()> body) : body_(std::move(body))
    {
        thread_ = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
    }
    void start()
    {
        // thread_run executes the body on the new host thread and returns its result. result_
        // needs no atomic, because it is read after the join, which orders the write before the
        // read.
        host_ = std::thread([this] { result_ = thread_run(thread_); });
    }
    uint32_t join()
    {
        // The check lets join be called repeatedly, and on a thread that was not started, where it
        // returns 0. The destructor relies on this after an explicit join.
        if (host_.joinable()) {
            host_.join();
        }
        return result_;
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor joins
    // first. It blocks until the body returns, so a test must make sure that its waits end.
    ~guest_thread() { join(); }
    thread_context* get() const { return thread_; }
    // Waits until the thread is inside its body.
    void wait_running() const
    {
        // There is no time limit here, so start must have been called before. Being inside the
        // body does not yet mean being asleep in a wait, hence the extra delays in the tests.
        while (!thread_is_running(thread_)) {
            SDL_Delay(1);
        }
    }

private:
    // thread_create_host takes a plain function pointer, which cannot carry a capturing function.
    // The object therefore travels as the data argument and is recovered here.
    static uint32_t trampoline(void* data) { return static_cast<guest_thread*>(data)->body_(); }
    std::function<uint32_t()> body_;
    thread_context* thread_ = nullptr;
    std::thread host_;
    uint32_t result_ = 0;
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Win32Wait : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        win32_atoms_reset();
        process = process_create(0, u"wait test", nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, process);
    }
    // The atom table is not tied to the process of one test, so it is emptied here as well and
    // leaves no names behind for what runs next.
    void TearDown() override { win32_atoms_reset(); }

    // The event is owned by the test's process. The owner matters, because signalling wakes
    // threads of the owning process.
    win32_handle event() { return win32_create_object(WIN32_OBJECT_EVENT, 0, nullptr, nullptr, process); }

    // A started guest thread, given `settle` ms to fall asleep, that waits on `handle` for
    // `timeout` ms and leaves the wait's result in `result`.
    std::unique_ptr<guest_thread> start_waiter(win32_handle& handle, uint32_t timeout, std::atomic<int32_t>& result,
                                               uint32_t settle)
    {
        // handle and result are captured by reference, so they must outlive the waiter. timeout is
        // copied, because the parameter is gone once this function returns while the thread may
        // still need it.
        auto waiter = std::make_unique<guest_thread>(process, [&handle, &result, timeout] {
            result = win32_wait_for_objects(thread_get_current(), &handle, 1, timeout);
            return 0u;
        });
        waiter->start();
        waiter->wait_running();
        SDL_Delay(settle);
        return waiter;
    }

    process_context* process = nullptr;
};

} // namespace

TEST_F(Win32Wait, ZeroTimeoutOnlyChecks)
{
    win32_handle unsignalled = event();
    win32_handle file = win32_create_object(WIN32_OBJECT_FILE, 0, nullptr, nullptr, nullptr);
    win32_handle pen = win32_create_object(WIN32_OBJECT_PEN, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, win32_wait_for_objects(nullptr, &unsignalled, 1, 0));
    // Files and pens count as signalled straight away, although nobody signalled them, while a new
    // event does not. The null thread is accepted because a zero timeout does not sleep.
    EXPECT_EQ(1, win32_wait_for_objects(nullptr, &file, 1, 0));
    EXPECT_EQ(1, win32_wait_for_objects(nullptr, &pen, 1, 0));
    // An empty set has nothing signalled, so it gives 0 and not an error.
    EXPECT_EQ(0, win32_wait_for_objects(nullptr, nullptr, 0, 0));
}

TEST_F(Win32Wait, CountsSignalledHandlesForAnyAndAll)
{
    win32_handle a = event();
    win32_handle b = event();
    win32_handle c = event();
    win32_handle set[] = {a, b, c};
    // The result is the number of signalled handles, not the index of one: 0 for none, 1 after b,
    // and 3 once a and c follow.
    EXPECT_EQ(0, win32_wait_for_objects(nullptr, set, 3, 0));
    EXPECT_EQ(0, win32_signal_object(b));
    EXPECT_EQ(1, win32_wait_for_objects(nullptr, set, 3, 0)); // any: one is enough
    win32_signal_object(a);
    win32_signal_object(c);
    EXPECT_EQ(3, win32_wait_for_objects(nullptr, set, 3, 0)); // all: every one counts
    win32_handle twice[] = {a, a};
    // Duplicates are not merged, so one signalled event listed twice counts as 2.
    EXPECT_EQ(2, win32_wait_for_objects(nullptr, twice, 2, 0));
    win32_reset_object(a);
    EXPECT_EQ(0, win32_is_signaled(a));
    // Events stay signalled until they are reset. With a reset, b and c still count, which gives
    // 2.
    EXPECT_EQ(2, win32_wait_for_objects(nullptr, set, 3, 0));
}

TEST_F(Win32Wait, InvalidHandleEndsTheWait)
{
    win32_handle good = event();
    win32_signal_object(good);
    win32_handle with_zero[] = {good, 0};
    // A zero handle fails the whole call even though the first handle is signalled, so a partial
    // count is not returned.
    EXPECT_EQ(-1, win32_wait_for_objects(nullptr, with_zero, 2, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, win32_signal_object(0x7FFF0999));
    // An invalid handle reads as 0, the same as an unsignalled one, so this return value alone
    // cannot tell the two cases apart.
    EXPECT_EQ(0, win32_is_signaled(0x7FFF0999));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to get object (handle=0x7fff0999)\n")) << log;
}

TEST_F(Win32Wait, SignalBeforeAnInfiniteWaitIsSeen)
{
    win32_handle handle = event();
    win32_signal_object(handle);
    // Waits return -1, 0 or a count, so -2 marks a wait that has not returned yet. A plain int is
    // enough here because it is read after the join.
    int32_t result = -2;
    guest_thread waiter(process, [&] {
        // The wait has to check the state before it sleeps. With no timeout, a missed earlier
        // signal would show as a test that hangs in join, not as a failed check.
        result = win32_wait_for_objects(thread_get_current(), &handle, 1, WIN32_INFINITE);
        return 0u;
    });
    waiter.start();
    waiter.join();
    EXPECT_EQ(1, result);
}

TEST_F(Win32Wait, SignalFromAnotherThreadWakesTheOwnersThreads)
{
    win32_handle handle = event();
    std::atomic<int32_t> result{-2};
    auto waiter = start_waiter(handle, WIN32_INFINITE, result, 30);
    // After the 30 ms of settling the result is untouched, so the waiter is still blocked and the
    // signal below is what ends its wait.
    EXPECT_EQ(-2, result.load());
    EXPECT_EQ(0, win32_signal_object(handle));
    waiter->join();
    EXPECT_EQ(1, result.load());
}

TEST_F(Win32Wait, PingPongLosesNoWake)
{
    // Two guest threads hand a token back and forth through two events; a signal that
    // falls between a waiter's check and its sleep must still end that sleep.
    win32_handle ping = event();
    win32_handle pong = event();
    constexpr int rounds = 2000;
    std::atomic<int> timeouts{0};
    auto player = [&](win32_handle mine, win32_handle theirs, bool serve) {
        // The handles and the flag are copied, because they are parameters of player and end with
        // its call. The counter and the process stay references to the test's own objects.
        return [&, mine, theirs, serve] {
            for (int i = 0; i < rounds; ++i) {
                // One side signals before it waits and the other waits before it signals. In a
                // round, a signals pong, b wakes and resets it, then b signals ping and a
                // continues. If both waited first, neither would move.
                if (serve) {
                    win32_signal_object(theirs);
                }
                // The 5 s limit turns a lost wake into a counted timeout, where an infinite wait
                // would hang the test.
                if (win32_wait_for_objects(thread_get_current(), &mine, 1, 5000) != 1) {
                    ++timeouts;
                    break;
                }
                // The reset must come before the other side is signalled. In the opposite order
                // the answer could arrive in between, and the late reset would wipe it out,
                // leaving the next wait without its signal.
                win32_reset_object(mine);
                if (!serve) {
                    win32_signal_object(theirs);
                }
            }
            return 0u;
        };
    };
    guest_thread a(process, player(ping, pong, true));
    guest_thread b(process, player(pong, ping, false));
    b.start();
    b.wait_running();
    a.start();
    a.join();
    b.join();
    EXPECT_EQ(0, timeouts.load());
}

TEST_F(Win32Wait, ShortTimeoutsLastTwentyMilliseconds)
{
    win32_handle handle = event();
    int32_t result = -2;
    int64_t took = 0;
    guest_thread waiter(process, [&] {
        // The clock starts inside the guest thread, so the time needed to start the host thread is
        // not counted.
        auto start = clock_type::now();
        result = win32_wait_for_objects(thread_get_current(), &handle, 1, 5);
        took = elapsed_ms(start);
        return 0u;
    });
    waiter.start();
    waiter.join();
    EXPECT_EQ(0, result);
    // The wait asks for 5 ms but is expected to last about 20. The bound of 18 leaves room for
    // rounding, and the upper bound is wide so that a busy machine does not fail the test.
    EXPECT_GE(took, 18);
    EXPECT_LT(took, 500);
}

TEST_F(Win32Wait, UnrelatedWakesDoNotStretchTheTimeout)
{
    win32_handle handle = event();
    win32_handle other = event();
    std::atomic<bool> done{false};
    int32_t result = -2;
    int64_t took = 0;
    guest_thread waiter(process, [&] {
        auto start = clock_type::now();
        result = win32_wait_for_objects(thread_get_current(), &handle, 1, 150);
        took = elapsed_ms(start);
        done = true;
        return 0u;
    });
    waiter.start();
    waiter.wait_running();
    // Signals of another object of the process wake the waiter again and again.
    auto start = clock_type::now();
    // This wakes the waiter about every 5 ms, some 30 times within its 150 ms. If each wake
    // restarted the timeout, the wait would go on until this loop gives up at 2000 ms and break
    // the 1000 ms bound.
    while (!done.load() && elapsed_ms(start) < 2000) {
        // The signal reaches the waiter through the owner process, while thread_wake goes straight
        // to the thread, so both ways of waking are exercised.
        win32_signal_object(other);
        thread_wake(waiter.get());
        SDL_Delay(5);
    }
    waiter.join();
    EXPECT_EQ(0, result);
    EXPECT_GE(took, 145); // the tick clock may round a millisecond
    EXPECT_LT(took, 1000);
}

TEST_F(Win32Wait, SignalOfAnotherProcessWakesNobodyButIsSeenAtTheTimeout)
{
    process_context* other = process_create(0, u"wait test other", nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    // The event belongs to the other process, while the waiter is a thread of the test's process.
    win32_handle foreign = win32_create_object(WIN32_OBJECT_EVENT, 0, nullptr, nullptr, other);
    std::atomic<int32_t> result{-2};
    int64_t took = 0;
    guest_thread waiter(process, [&] {
        auto start = clock_type::now();
        result = win32_wait_for_objects(thread_get_current(), &foreign, 1, 200);
        took = elapsed_ms(start);
        return 0u;
    });
    waiter.start();
    waiter.wait_running();
    SDL_Delay(20);
    EXPECT_EQ(0, win32_signal_object(foreign));
    SDL_Delay(60);
    // About 80 ms of the 200 have passed, so a result here could not come from the timeout.
    EXPECT_EQ(-2, result.load()) << "a thread of another process was woken";
    waiter.join();
    // When the time is up the handles are checked once more, so the signal is reported as 1 and
    // not as a timeout. The time taken shows that the signal did not shorten the sleep.
    EXPECT_EQ(1, result.load());
    EXPECT_GE(took, 195);
}

TEST_F(Win32Wait, WaitDropsTheWin32LockAndTakesItBackToItsDepth)
{
    win32_handle handle = event();
    std::atomic<int32_t> depth_after{-1};
    std::atomic<int32_t> result{-2};
    guest_thread waiter(process, [&] {
        // Taking the lock three times shows that the wait gives up the whole depth. Dropping one
        // level would still keep other threads out.
        win32_lock();
        win32_lock();
        win32_lock();
        result = win32_wait_for_objects(thread_get_current(), &handle, 1, WIN32_INFINITE);
        // The depth is read before the unlock, to see what the wait itself restored.
        depth_after = win32_lock_depth();
        win32_unlock(true);
        return 0u;
    });
    waiter.start();
    waiter.wait_running();
    SDL_Delay(30);
    // Another thread can take the lock while the waiter sleeps.
    win32_lock();
    // The depth is 1 and not 4, so nothing of the waiter's three levels is left while it sleeps.
    // If the wait kept the lock, the main thread would block above and the signal below would not
    // come.
    EXPECT_EQ(1, win32_lock_depth());
    win32_unlock(false);
    win32_signal_object(handle);
    waiter.join();
    EXPECT_EQ(1, result.load());
    EXPECT_EQ(3, depth_after.load());
}

TEST_F(Win32Wait, HandleClosedDuringTheWaitEndsItWithFailure)
{
    win32_handle handle = event();
    std::atomic<int32_t> result{-2};
    auto waiter = start_waiter(handle, 5000, result, 20);
    EXPECT_EQ(0, win32_release_object(handle));
    // The explicit wake makes the waiter look at its handle again. It finds the object gone and
    // returns -1 well before the 5 s are over.
    thread_wake(waiter->get());
    waiter->join();
    EXPECT_EQ(-1, result.load());
}

TEST_F(Win32Wait, StoppedThreadsWaitFailsInsteadOfReportingASignal)
{
    win32_handle handle = event();
    std::atomic<int32_t> result{-2};
    auto waiter = start_waiter(handle, WIN32_INFINITE, result, 20);
    // Capturing begins once the waiter has settled and ends after the join, so a message written
    // from the waiter's own thread is included.
    testing::internal::CaptureStderr();
    thread_terminate(waiter->get());
    waiter->join();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(-1, result.load());
    EXPECT_TRUE(contains(log, "cpu is stopped\n")) << log;
}

TEST_F(Win32Wait, SleepYieldsSleepsAndEndsEarlyOnAWake)
{
    int64_t zero = -1;
    int64_t full = -1;
    int64_t woken = -1;
    std::atomic<int> phase{0};
    guest_thread sleeper(process, [&] {
        auto start = clock_type::now();
        win32_sleep(0);
        zero = elapsed_ms(start);
        start = clock_type::now();
        win32_sleep(40);
        full = elapsed_ms(start);
        // The phase is set after the 40 ms sleep has been measured, so the wake from the main
        // thread cannot cut that one short and hits the long sleep instead.
        phase = 1;
        start = clock_type::now();
        win32_sleep(5000);
        woken = elapsed_ms(start);
        return 0u;
    });
    sleeper.start();
    while (phase.load() == 0) {
        SDL_Delay(1);
    }
    // Gives the sleeper time to enter its 5 s sleep, because the phase changes slightly before
    // that call.
    SDL_Delay(30);
    thread_wake(sleeper.get());
    sleeper.join();
    EXPECT_LT(zero, 20);
    EXPECT_GE(full, 38);
    EXPECT_LT(woken, 2000);
}

// Critical sections --------------------------------------------------------------------

namespace {

// A free section has lock_count -1, recursion_count 0 and owner 0, which are the second, third and
// fourth values here.
guest_critical_section fresh_section(uint32_t spin_count)
{
    return guest_critical_section{0, -1, 0, 0, 0, spin_count};
}

// Raises on the main thread, which shows the error and throws; the state is cleared first
// so that every error is the first one.
std::string fatal_of(const std::function<void()>& body)
{
    vm_state_reset();
    testing::internal::CaptureStderr();
    EXPECT_THROW(body(), vm_fatal_exception);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(Win32Wait, CriticalSectionStateOfEnterAndLeave)
{
    // The same states must come out with spinning and without it, so both spin counts run through
    // the full sequence.
    for (uint32_t spin : {4000u, 0u}) {
        guest_critical_section section = fresh_section(spin);
        critical_section_enter(&section, 7);
        // The first entry moves lock_count from -1 to 0 and recursion_count from 0 to 1. A nested
        // entry adds one to both and each leave takes one off, so without waiters lock_count stays
        // one below recursion_count.
        EXPECT_EQ(0, section.lock_count);
        EXPECT_EQ(1, section.recursion_count);
        EXPECT_EQ(7u, section.owning_thread);
        critical_section_enter(&section, 7);
        EXPECT_EQ(1, section.lock_count);
        EXPECT_EQ(2, section.recursion_count);
        critical_section_leave(&section, 7);
        EXPECT_EQ(0, section.lock_count);
        EXPECT_EQ(1, section.recursion_count);
        EXPECT_EQ(7u, section.owning_thread);
        critical_section_leave(&section, 7);
        EXPECT_EQ(-1, section.lock_count);
        EXPECT_EQ(0, section.recursion_count);
        EXPECT_EQ(0u, section.owning_thread);
    }
}

TEST_F(Win32Wait, CriticalSectionMisuseIsFatal)
{
    guest_critical_section section = fresh_section(4000);
    // The section is free, so its owner is 0 and thread 3 has nothing to leave.
    std::string log = fatal_of([&] { critical_section_leave(&section, 3); });
    EXPECT_TRUE(contains(log, "Failed to leave critical section (invalid owner)")) << log;

    critical_section_enter(&section, 3);
    log = fatal_of([&] { critical_section_leave(&section, 4); });
    EXPECT_TRUE(contains(log, "Failed to leave critical section (invalid owner)")) << log;

    guest_critical_section broken = fresh_section(4000);
    // -1 is the lowest valid count, the one for a free section, so entering with -5 must stop at
    // once.
    broken.lock_count = -5;
    log = fatal_of([&] { critical_section_enter(&broken, 3); });
    EXPECT_TRUE(contains(log, "Failed to enter critical section (invalid lock count)")) << log;

    // Thread 3 is the owner, but the recursion count is already 0. Leaving takes it to -1, which
    // is the value in the log.
    guest_critical_section no_recursion{0, 0, 0, 3, 0, 4000};
    log = fatal_of([&] { critical_section_leave(&no_recursion, 3); });
    EXPECT_TRUE(contains(log, "leave_critical_section: RecursionCount=-1\n")) << log;
    EXPECT_TRUE(contains(log, "Failed to leave critical section (invalid recursion count)")) << log;

    // Leaving takes recursion from 2 to 1, so thread 3 would still hold the section. The lock
    // count of 0 leaves no room for that remaining entry, since one less is the value of a free
    // section.
    guest_critical_section nested_free{0, 0, 2, 3, 0, 4000};
    log = fatal_of([&] { critical_section_leave(&nested_free, 3); });
    EXPECT_TRUE(contains(log, "Failed to leave critical section (invalid lock count)")) << log;

    // This is the last leave, with recursion going from 1 to 0, and it expects lock_count to be 0.
    // Here it is already -1, as if the section were free.
    guest_critical_section last_free{0, -1, 1, 3, 0, 4000};
    log = fatal_of([&] { critical_section_leave(&last_free, 3); });
    EXPECT_TRUE(contains(log, "Failed to leave critical section (lock count is not zero)")) << log;
}

TEST_F(Win32Wait, CriticalSectionExcludesUnderContention)
{
    for (uint32_t spin : {4000u, 0u}) {
        guest_critical_section section = fresh_section(spin);
        uint64_t counter = 0; // plain on purpose: only the section protects it
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
        std::vector<std::thread> threads;
        // The ids start at 1 because 0 is the owner value of a free section.
        for (uint32_t id = 1; id <= 8; ++id) {
            // id is copied because the loop changes it while threads run. The other captures are
            // references, which is valid because the threads are joined before the block ends.
            threads.emplace_back([&, id] {
                for (int i = 0; i < 20000; ++i) {
                    critical_section_enter(&section, id);
                    if (i % 7 == 0) {
                        critical_section_enter(&section, id); // nested entry by the owner
                    }
                    // fetch_add returns the earlier value, so anything but 0 means that another
                    // thread is inside too. It runs once per pass, after the nested entry, so
                    // nesting by the owner is not mistaken for an overlap.
                    if (inside.fetch_add(1) != 0) {
                        overlap = true;
                    }
                    ++counter;
                    inside.fetch_sub(1);
                    if (i % 7 == 0) {
                        critical_section_leave(&section, id);
                    }
                    critical_section_leave(&section, id);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_FALSE(overlap.load()) << spin;
        // An increment lost to a race would leave the counter below 160000, which catches overlaps
        // that the inside check happened to miss.
        EXPECT_EQ(8u * 20000u, counter) << spin;
        EXPECT_EQ(-1, section.lock_count);
        EXPECT_EQ(0, section.recursion_count);
        EXPECT_EQ(0u, section.owning_thread);
    }
}

TEST_F(Win32Wait, GuestCriticalSectionByAddressFromGuestThreads)
{
    // The section has to lie in the process's memory, because enter_critical_section is given a
    // guest address and not a host pointer.
    auto* section = static_cast<guest_critical_section*>(process_alloc(process, sizeof(guest_critical_section)));
    ASSERT_NE(nullptr, section);
    *section = fresh_section(4000);
    uint32_t address = host_to_guest(process_get_base(process), section);
    std::atomic<uint32_t> seen_owner{0};
    uint64_t counter = 0;
    std::vector<std::unique_ptr<guest_thread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(std::make_unique<guest_thread>(process, [&] {
            for (int i = 0; i < 5000; ++i) {
                enter_critical_section(address);
                // No thread id is passed in, so the owner comes from the calling guest thread.
                // That is why these loops run in guest threads and not in plain host threads.
                seen_owner = section->owning_thread;
                ++counter;
                leave_critical_section(address);
            }
            return 0u;
        }));
    }
    // The threads are started in a second loop, after their creation is done, so that their runs
    // overlap as much as possible.
    for (auto& thread : threads) {
        thread->start();
    }
    for (auto& thread : threads) {
        thread->join();
    }
    EXPECT_EQ(4u * 5000u, counter);
    EXPECT_NE(0u, seen_owner.load());
    EXPECT_EQ(-1, section->lock_count);

    // A section outside the guest address space is refused before it is touched (raised
    // here on the main thread, bound to a thread of the process, so the error is shown).
    thread_context* bound = thread_create_host(process, [](void*) { return 0u; }, nullptr, 0x1000,
                                               process_get_icache(process));
    ASSERT_NE(nullptr, bound);
    // The binding is saved before it is replaced and put back at the end, because later tests on
    // this host thread would otherwise find it bound to this test's process.
    thread_binding saved = thread_get_binding();
    thread_get_binding() = {process, bound};
    // The address is 16 bytes below 0x80000000, too few for a whole section, so checking just the
    // start address would not be enough.
    std::string log = fatal_of([] { enter_critical_section(0x7FFFFFF0); });
    EXPECT_TRUE(contains(log, "Failed to enter critical section (invalid pointer 0x7ffffff0)")) << log;
    log = fatal_of([] { enter_critical_section(0xFFFFFFF0); }); // would reach below the process
    EXPECT_TRUE(contains(log, "Failed to enter critical section (invalid pointer 0xfffffff0)")) << log;
    log = fatal_of([] { leave_critical_section(0); });
    EXPECT_TRUE(contains(log, "Failed to leave critical section (invalid pointer 0x00000000)")) << log;
    thread_get_binding() = saved;
}

// Atoms ----------------------------------------------------------------------------------

TEST_F(Win32Wait, IntegerAtoms)
{
    // A name made of # and a number stands for that number, so the atom is 32770 itself and the
    // 0xC000 argument does not affect it.
    EXPECT_EQ(32770, win32_add_atom("#32770", 0xC000));
    EXPECT_EQ(32770, win32_find_atom("#32770"));
    EXPECT_EQ(32770, win32_add_atom("#32770", 0xC000)); // again: the same atom
    EXPECT_STREQ("#32770", win32_get_atom_name(32770));
    EXPECT_EQ(std::u16string(u"#32770"), win32_get_atom_name_w(32770));
    EXPECT_EQ(0, win32_find_atom("#032770")); // another spelling of the number
    EXPECT_EQ(0, win32_add_atom("#032770", 0xC000));
    // These are refused in turn as zero, as 49152 = 0xC000 where the string atoms begin, as too
    // large and as no number. The checks below use the two valid ends, 49151 = 0xBFFF and 1.
    for (const char* bad : {"#0", "#49152", "#99999999999", "#x"}) {
        EXPECT_EQ(0, win32_add_atom(bad, 0xC000)) << bad;
        EXPECT_EQ(0, win32_find_atom(bad)) << bad;
    }
    EXPECT_EQ(0xBFFF, win32_add_atom("#49151", 0xC000));
    EXPECT_EQ(1, win32_add_atom_w(u"#1", 0xC000));
}

TEST_F(Win32Wait, StringAtoms)
{
    EXPECT_EQ(0xC000, win32_add_atom("MyClass", 0xC000));
    // String atoms are numbered upwards from the given 0xC000, and adding a known name returns its
    // existing atom without using up a number.
    EXPECT_EQ(0xC001, win32_add_atom("Other", 0xC000));
    EXPECT_EQ(0xC000, win32_add_atom("MyClass", 0xC000));
    EXPECT_EQ(0xC000, win32_find_atom("MyClass"));
    EXPECT_EQ(0, win32_find_atom("myclass"));
    // Narrow and wide calls share one table, so a name added through one form is found through the
    // other.
    EXPECT_EQ(0xC001, win32_find_atom_w(u"Other"));
    EXPECT_EQ(0xC002, win32_add_atom_w(u"Wide", 0xC000));
    EXPECT_STREQ("Wide", win32_get_atom_name(0xC002));
    EXPECT_EQ(std::u16string(u"MyClass"), win32_get_atom_name_w(0xC000));
    // MyClass was added twice, yet one delete removes it, so the additions are not counted.
    EXPECT_EQ(0, win32_delete_atom(0xC000));
    EXPECT_EQ(nullptr, win32_get_atom_name(0xC000));
    EXPECT_EQ(0, win32_find_atom("MyClass"));
    EXPECT_EQ(0xC000, win32_add_atom("Third", 0xC000)); // the lowest free entry again
}

TEST_F(Win32Wait, DeletingAtoms)
{
    uint16_t atom = win32_add_atom("Gone", 0xC000);
    ASSERT_EQ(0xC000, atom);
    EXPECT_EQ(0, win32_delete_atom(atom));
    testing::internal::CaptureStderr();
    // The entry was valid once but is now empty, so the second delete fails and leaves a message.
    EXPECT_EQ(-1, win32_delete_atom(atom));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to free string buffer\n")) << log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, win32_delete_atom(0xFFFF));
    EXPECT_EQ(-1, win32_delete_atom(0));
    // Atoms 0xFFFF and 0 were not given out in this test. Deleting them fails without writing to
    // the log, unlike the repeated delete above.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, win32_get_atom_name(0xFFFF));
    EXPECT_EQ(nullptr, win32_get_atom_name_w(0xFFFF));
}
