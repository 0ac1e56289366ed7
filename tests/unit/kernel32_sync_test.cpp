// kernel32 synchronisation: events, mutexes and semaphores with and without names, the
// waits over them (single, any, all, time-outs), CloseHandle's effect on waiters, critical
// sections and SRW locks under contention, one-time initialisation and the interlocked
// operations. Waits run on host threads bound as guest threads of the test process.
#include "kernel32_test_support.h"

#include "ruk/win32/error.h"
#include "vm/win32/wait.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using ruk::dll::guest_ptr;
using kernel32_test::captured;

namespace {

// The initialiser runs the registration before main, so the environment is set up ahead of the
// first test. googletest takes ownership of the pointer, so nothing here may delete it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

using ruk::win32::WAIT_FAILED;
using ruk::win32::WAIT_TIMEOUT;
constexpr uint32_t INFINITE = 0xFFFFFFFF;

using clock_type = std::chrono::steady_clock;

// The result is cut down to whole milliseconds, so 29.9 ms reads as 29. The lower bounds in the
// tests therefore sit a few milliseconds under the time-out they ask for, such as 25 for 30.
int64_t elapsed_ms(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

// A guest thread (with TEB and thread object) whose body is a host function, run by
// thread_run on a host thread of its own: it is bound, running and woken like any other.
class guest_thread {
public:
    // The trampoline gets `this` as its data, so the object must stay at one address until the
    // thread has ended. Tests that keep several in a vector hold them through unique_ptr for that
    // reason.
    guest_thread(process_context* process, std::function<void()> body) : body_(std::move(body))
    {
        thread_ = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
        if (thread_ != nullptr) {
            handle_ = win32_create_thread_object(thread_, process, nullptr);
        }
    }
    void start()
    {
        host_ = std::thread([this] { thread_run(thread_); });
        // A short body can end before this loop has seen the thread running, and without the check
        // of finished_ the loop would then spin forever. Running does not mean that the body has
        // reached its wait, so tests that need a waiting thread sleep a little after start().
        while (!thread_is_running(thread_) && !finished_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void join()
    {
        // This is false before start() and after the first join, so the destructor can call join()
        // again after a test has done so.
        if (host_.joinable()) {
            host_.join();
        }
    }
    // The bodies capture locals of the test by reference, and destroying a std::thread that is
    // still joinable ends the program, so the thread is joined before any member goes away.
    ~guest_thread() { join(); }
    bool finished() const { return finished_; }
    thread_context* get() const { return thread_; }
    uint32_t handle() const { return handle_; }

private:
    static uint32_t trampoline(void* data)
    {
        auto* self = static_cast<guest_thread*>(data);
        self->body_();
        // Set after the body has returned, so that finished() tells a completed body from one that
        // is merely no longer running.
        self->finished_ = true;
        return 0;
    }
    std::function<void()> body_;
    thread_context* thread_ = nullptr;
    uint32_t handle_ = 0;
    std::thread host_;
    // Atomic because the guest's host thread writes it while start() polls it from the caller's
    // thread.
    std::atomic<bool> finished_{false};
};

class Kernel32Sync : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Sync() : Kernel32Fixture(0x2000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // The objects' contexts come from the "win32" heap: give the tables one, then make
        // the process and thread objects again.
        win32_objects_reset(process_get_heap(process));
        // A fatal failure in SetUp keeps googletest from running the test body, so no test starts
        // without these two objects.
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
    }

    // Runs `body` on a guest thread of the process and waits for it.
    void as_guest(const std::function<void()>& body)
    {
        // Each call makes a new thread, so two calls in one test act as two different owners. The
        // caller blocks until the body is done, which is what makes captures by reference valid.
        guest_thread runner(process, body);
        runner.start();
        runner.join();
        EXPECT_TRUE(runner.finished());
    }

    uint32_t event(bool manual, bool initial, const char* name = nullptr)
    {
        return k32::_CreateEventA({}, manual, initial, text(name));
    }
    guest_ptr<const char> text(const char* value)
    {
        // A null name becomes a null guest pointer, which asks for an object without a name.
        if (value == nullptr) {
            return {};
        }
        // Names rotate through eight slots of 0x40 bytes, from block + 0x100 to block + 0x2FF. The
        // ninth call reuses the first slot (8 % 8 = 0), and a name may have at most 63 characters
        // before its terminator. Other scratch data of the tests starts at 0x400.
        char* place = reinterpret_cast<char*>(block + 0x100 + 0x40 * (next_text++ % 8));
        std::strcpy(place, value);
        return {base, guest(place)};
    }
    uint32_t wait_many(std::vector<uint32_t> handles, bool all, uint32_t ms)
    {
        // The handles go in as a host array, which skips the read from guest memory that
        // _WaitForMultipleObjects makes.
        return k32::wait_for_objects(static_cast<uint32_t>(handles.size()), handles.data(), all, ms);
    }
    // Looks at the state without consuming it: an auto-reset event that reads as set here can
    // still be taken by a later wait.
    uint32_t signalled(uint32_t handle) { return win32_is_signaled(handle); }
    // The last error of the calling thread (a guest thread's own inside as_guest).
    static uint32_t error_here() { return thread_get_last_error(thread_get_current()); }

    uint32_t next_text = 0;
};

} // namespace

TEST_F(Kernel32Sync, AutoResetEventReleasesOneWaitManualResetStaysSet)
{
    as_guest([&] {
        const uint32_t automatic = event(false, true);
        // The first wait uses up the initial signal, so the same call right after it finds the
        // event clear.
        EXPECT_EQ(0u, k32::_WaitForSingleObject(automatic, 0));
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(automatic, 0));

        const uint32_t manual = event(true, false);
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(manual, 0));
        EXPECT_EQ(1u, k32::_SetEvent(manual));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0u, k32::_WaitForSingleObject(manual, 0));
        }
        EXPECT_EQ(1u, k32::_ResetEvent(manual));
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(manual, 0));
    });
}

TEST_F(Kernel32Sync, OneSetEventWakesExactlyOneOfTwoWaiters)
{
    const uint32_t automatic = event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<guest_thread>> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.push_back(std::make_unique<guest_thread>(process, [&] {
            // The waiter that loses has to run into its time-out for the join below to end. 600 ms
            // leaves ample room after the 50 ms pause before the signal.
            if (k32::_WaitForSingleObject(automatic, 600) == 0) {
                ++woken;
            }
        }));
        waiters.back()->start();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The host-side entry returns 0 on success, so the sum is 1; its failure value of -1 would
    // give 0.
    EXPECT_EQ(1, k32::kernel32_set_event(automatic) + 1); // 0 from the host-side entry
    for (auto& waiter : waiters) {
        waiter->join();
    }
    EXPECT_EQ(1, woken.load());
}

TEST_F(Kernel32Sync, CloseHandleDoesNotSatisfyWaiters)
{
    const uint32_t plain = event(true, false);
    // A second handle to the same object. The waiter uses this one while the first is closed, so
    // the object outlives that close.
    const uint32_t second = win32_duplicate_handle(plain);
    ASSERT_NE(0u, second);
    std::atomic<uint32_t> result{0};
    // The 150 ms must outlast the 30 ms pause so that the close falls inside the wait. If closing
    // woke the waiter as a signal does, the result would be 0 instead of WAIT_TIMEOUT.
    guest_thread waiter(process, [&] { result = k32::_WaitForSingleObject(second, 150); });
    waiter.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1u, k32::_CloseHandle(plain));
    waiter.join();
    EXPECT_EQ(WAIT_TIMEOUT, result.load());
    EXPECT_EQ(0u, signalled(second));
    // The duplicate still names the object; closing it ends it.
    EXPECT_EQ(1u, k32::_CloseHandle(second));
    captured([&] { EXPECT_EQ(0u, k32::_CloseHandle(second)); });
}

TEST_F(Kernel32Sync, CloseHandleEdgeValues)
{
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_CloseHandle(0)); });
    EXPECT_NE(std::string::npos, log.find("failed to get object"));
    // These two values are the pseudo handles of the current process and the current thread.
    // Closing them reports success although they have no table entry to release.
    EXPECT_EQ(1u, k32::_CloseHandle(0xFFFFFFFF));
    EXPECT_EQ(1u, k32::_CloseHandle(0xFFFFFFFE));
    // A value outside the kernel table (a window or GDI handle) is not released.
    const uint32_t pen = win32_create_object(WIN32_OBJECT_PEN, 0, nullptr, nullptr, nullptr);
    captured([&] { EXPECT_EQ(0u, k32::_CloseHandle(pen)); });
    EXPECT_TRUE(win32_is_valid_handle(pen));
}

TEST_F(Kernel32Sync, NamedObjectsAreSharedWithTheirOwnReferences)
{
    // 183 is ERROR_ALREADY_EXISTS. Setting it beforehand proves that creating a new object clears
    // the last error rather than leaving it alone.
    ruk::dll::set_last_error(183);
    const uint32_t first = event(true, false, "shared");
    EXPECT_EQ(0u, last_error());
    // The request differs in both type of reset and initial state, yet it yields a new handle to
    // the existing object, with 183 as the only sign that nothing was created.
    const uint32_t again = event(false, true, "shared");
    EXPECT_NE(0u, again);
    EXPECT_NE(first, again);
    EXPECT_EQ(183u, last_error());
    // The existing object keeps its state: the second call's initial state goes nowhere.
    EXPECT_EQ(0u, signalled(first));
    // Same name, other type: a different object.
    const uint32_t mutex = k32::_CreateMutexA({}, 0, text("shared"));
    EXPECT_EQ(0u, last_error());
    EXPECT_EQ(WIN32_OBJECT_MUTEX, win32_get_object_type(mutex));
    // Lookup goes by type and exact name and gives back the handle the object was created with.
    // "Shared" with a capital letter finds nothing.
    EXPECT_EQ(mutex, k32::kernel_object_find_by_name(WIN32_OBJECT_MUTEX, "shared"));
    EXPECT_EQ(first, k32::kernel_object_find_by_name(WIN32_OBJECT_EVENT, "shared"));
    EXPECT_EQ(0u, k32::kernel_object_find_by_name(WIN32_OBJECT_EVENT, "Shared"));
    // Closing the first handle leaves the object to the second one.
    EXPECT_EQ(1u, k32::_CloseHandle(first));
    EXPECT_EQ(1u, k32::_SetEvent(again));
    EXPECT_EQ(1u, signalled(again));
    // OpenMutexA hands out a handle of its own too.
    const uint32_t opened = k32::_OpenMutexA(0x100000, 0, text("shared"));
    EXPECT_NE(0u, opened);
    EXPECT_NE(mutex, opened);
    EXPECT_EQ(1u, k32::_CloseHandle(opened));
    EXPECT_TRUE(win32_is_valid_handle(mutex));
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_OpenMutexA(0x100000, 0, text("missing"))); });
    EXPECT_NE(std::string::npos, log.find("failed to find object (name=\"missing\")"));
}

TEST_F(Kernel32Sync, ObjectInTheHighestSlotIsFoundByName)
{
    std::vector<uint32_t> fillers;
    for (int i = 0; i < 5; ++i) {
        fillers.push_back(event(false, false));
    }
    const uint32_t last = event(false, false, "last");
    // Checks the premise of the test: the named event really sits at the end of the handle range.
    // A search that stopped one handle short would miss it.
    EXPECT_EQ(last, win32_last_kernel_handle());
    captured([&] { EXPECT_EQ(last, k32::kernel_object_find_by_name(WIN32_OBJECT_EVENT, "last")); });
}

TEST_F(Kernel32Sync, CreateMutexWConvertsItsName)
{
    auto* name = reinterpret_cast<char16_t*>(block + 0x400);
    // Four characters and the terminator at two bytes each make 10 bytes.
    std::memcpy(name, u"wide", 10);
    const uint32_t mutex = k32::_CreateMutexW({}, 0, {base, guest(name)});
    EXPECT_EQ(mutex, k32::kernel_object_find_by_name(WIN32_OBJECT_MUTEX, "wide"));
}

TEST_F(Kernel32Sync, SetEventAndResetEventErrors)
{
    EXPECT_EQ(0u, k32::_SetEvent(0));
    EXPECT_EQ(6u, last_error());
    EXPECT_EQ(0u, k32::_ResetEvent(0));
    EXPECT_EQ(6u, last_error());
    const uint32_t mutex = k32::_CreateMutexA({}, 0, {});
    // The calls above left 6 (ERROR_INVALID_HANDLE) behind. Without this reset the check below
    // would pass even if _SetEvent set no error.
    ruk::dll::set_last_error(0);
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_SetEvent(mutex)); });
    EXPECT_NE(std::string::npos, log.find("invalid object type: 7"));
    EXPECT_EQ(6u, last_error());
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(0u, k32::_ResetEvent(mutex)); });
    EXPECT_EQ(6u, last_error());
    // The host-side entry reports failure as -1, where the guest-facing _SetEvent returns 0.
    EXPECT_EQ(-1, k32::kernel32_set_event(0));
}

TEST_F(Kernel32Sync, MutexBelongsToItsOwnerAndCountsRecursion)
{
    uint32_t mutex = 0;
    as_guest([&] {
        mutex = k32::_CreateMutexA({}, 0, {});
        EXPECT_EQ(0u, k32::_WaitForSingleObject(mutex, 0));
        // This thread ends without releasing the mutex. The next thread must still find it held,
        // which relies on the end of a host-run body not freeing what it owns.
        EXPECT_EQ(0u, k32::_WaitForSingleObject(mutex, 0)); // the owner takes it again
    });
    // Another thread neither takes nor releases it.
    as_guest([&] {
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(mutex, 0));
        EXPECT_EQ(0u, k32::_ReleaseMutex(mutex));
        // 288 is ERROR_NOT_OWNER. It is also the answer further down when the mutex is free and so
        // has no owner at all.
        EXPECT_EQ(288u, error_here());
    });
    // Created as owned by the calling thread with a count of one, so the first release frees it
    // and the second fails.
    const uint32_t owned = k32::_CreateMutexA({}, 1, {});
    EXPECT_EQ(0u, signalled(owned));
    EXPECT_EQ(1u, k32::_ReleaseMutex(owned));
    EXPECT_EQ(1u, signalled(owned));
    EXPECT_EQ(0u, k32::_ReleaseMutex(owned));
    EXPECT_EQ(288u, error_here());
    // Another object's handle, or none: ERROR_INVALID_HANDLE.
    const uint32_t event_handle = event(false, false);
    for (uint32_t bad : {event_handle, 0x1234u}) {
        ruk::dll::set_last_error(0);
        captured([&] { EXPECT_EQ(0u, k32::_ReleaseMutex(bad)); });
        EXPECT_EQ(6u, last_error());
    }
}

TEST_F(Kernel32Sync, MutexReleasedTwiceByItsOwnerFreesAWaiter)
{
    const uint32_t mutex = k32::_CreateMutexA({}, 0, {});
    // Stage 1 says the owner holds the mutex twice, stage 2 that the waiter's thread is running.
    // The order matters: a waiter started earlier could take the mutex first.
    std::atomic<int> stage{0};
    // 0xAA marks a wait that has not returned yet; it matches neither 0 nor WAIT_TIMEOUT.
    std::atomic<uint32_t> other{0xAA};
    guest_thread owner(process, [&] {
        EXPECT_EQ(0u, k32::_WaitForSingleObject(mutex, INFINITE));
        EXPECT_EQ(0u, k32::_WaitForSingleObject(mutex, INFINITE));
        stage = 1;
        while (stage != 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(1u, k32::_ReleaseMutex(mutex));
        // The first release takes the count from 2 to 1. The pause gives the waiter time to slip
        // through if that had wrongly freed the mutex.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(0xAAu, other.load()); // still held once
        EXPECT_EQ(1u, k32::_ReleaseMutex(mutex));
    });
    owner.start();
    while (stage != 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    guest_thread waiter(process, [&] { other = k32::_WaitForSingleObject(mutex, 2000); });
    waiter.start();
    stage = 2;
    owner.join();
    waiter.join();
    EXPECT_EQ(0u, other.load());
}

TEST_F(Kernel32Sync, SemaphoreCountsAndItsMaximum)
{
    as_guest([&] {
        // Starts at 2 with a maximum of 3. Two waits bring the count to 0, so the third times out.
        const uint32_t semaphore = k32::_CreateSemaphoreA({}, 2, 3, {});
        EXPECT_EQ(0u, k32::_WaitForSingleObject(semaphore, 0));
        EXPECT_EQ(0u, k32::_WaitForSingleObject(semaphore, 0));
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(semaphore, 0));
        auto* previous = reinterpret_cast<int32_t*>(block + 0x500);
        *previous = -7;
        EXPECT_EQ(1u, k32::_ReleaseSemaphore(semaphore, 2, {base, guest(previous)}));
        EXPECT_EQ(0, *previous);
        *previous = -7;
        // The count is 2 here, and 2 + 2 would pass the maximum of 3. The call fails with 298
        // (ERROR_TOO_MANY_POSTS), adds nothing and leaves the previous-count word untouched.
        EXPECT_EQ(0u, k32::_ReleaseSemaphore(semaphore, 2, {base, guest(previous)}));
        EXPECT_EQ(298u, error_here());
        EXPECT_EQ(-7, *previous);
        EXPECT_EQ(0u, k32::_ReleaseSemaphore(semaphore, 0, {}));
        EXPECT_EQ(87u, error_here());
        // Reports 2, which confirms that the two refused releases changed nothing. The count is
        // now 3, so exactly three waits succeed below.
        EXPECT_EQ(1u, k32::_ReleaseSemaphore(semaphore, 1, {base, guest(previous)}));
        EXPECT_EQ(2, *previous);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0u, k32::_WaitForSingleObject(semaphore, 0)) << i;
        }
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(semaphore, 0));
        EXPECT_EQ(0u, k32::_ReleaseSemaphore(0, 1, {}));
        EXPECT_EQ(6u, error_here());
    });
}

TEST_F(Kernel32Sync, WaitAnyTakesTheLowestSignalledOnly)
{
    as_guest([&] {
        const uint32_t a = event(false, false);
        const uint32_t b = event(false, true);
        const uint32_t c = event(false, true);
        // The result is the index of the handle taken: b is at 1. The event at index 2 was ready
        // too and must keep its signal.
        EXPECT_EQ(1u, wait_many({a, b, c}, false, 0));
        EXPECT_EQ(0u, signalled(b));
        EXPECT_EQ(1u, signalled(c));
    });
}

TEST_F(Kernel32Sync, WaitAllTakesNothingUntilEverythingCanBeTaken)
{
    const uint32_t a = event(false, true);
    const uint32_t b = event(false, false);
    const uint32_t semaphore = k32::_CreateSemaphoreA({}, 1, 1, {});
    as_guest([&] {
        const auto start = clock_type::now();
        // Two of the three objects are ready. Taking them while b is still clear would lose their
        // signals when the wait times out.
        EXPECT_EQ(WAIT_TIMEOUT, wait_many({a, b, semaphore}, true, 30));
        EXPECT_GE(elapsed_ms(start), 25);
    });
    // Nothing was consumed by the wait that timed out.
    EXPECT_EQ(1u, signalled(a));
    EXPECT_EQ(1u, signalled(semaphore));

    std::atomic<uint32_t> result{0xAA};
    guest_thread waiter(process, [&] { result = wait_many({a, b, semaphore}, true, 2000); });
    waiter.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Still the marker after 40 ms, so the waiter is blocked. Setting b then lets it take all
    // three in one step, and a wait for all reports 0.
    EXPECT_EQ(0xAAu, result.load());
    EXPECT_EQ(1u, k32::_SetEvent(b));
    waiter.join();
    EXPECT_EQ(0u, result.load());
    EXPECT_EQ(0u, signalled(a));
    EXPECT_EQ(0u, signalled(b));
    EXPECT_EQ(0u, signalled(semaphore));
}

TEST_F(Kernel32Sync, WaitAllWithAManualResetEventDoesNotReturnEarly)
{
    const uint32_t manual = event(true, true);
    const uint32_t pending = event(false, false);
    as_guest([&] {
        const auto start = clock_type::now();
        // The manual-reset event is ready on every check, but that must not count for the pending
        // one, so the full 100 ms has to pass.
        EXPECT_EQ(WAIT_TIMEOUT, wait_many({manual, pending}, true, 100));
        EXPECT_GE(elapsed_ms(start), 95);
        EXPECT_LT(elapsed_ms(start), 1000);
    });
    EXPECT_EQ(1u, signalled(manual));
}

TEST_F(Kernel32Sync, WaitAllRefusesOneObjectTwice)
{
    const uint32_t a = event(false, true);
    const uint32_t copy = win32_duplicate_handle(a);
    as_guest([&] {
        // Two handle values that name one object are refused with 87 (ERROR_INVALID_PARAMETER), so
        // the comparison goes by object and not by value. The refused call takes nothing: the wait
        // for any below still finds the event set.
        EXPECT_EQ(WAIT_FAILED, wait_many({a, copy}, true, 0));
        EXPECT_EQ(87u, error_here());
        EXPECT_EQ(0u, wait_many({a, copy}, false, 0));
    });
}

TEST_F(Kernel32Sync, TimeoutsCountFromTheStartOfTheCall)
{
    const uint32_t quiet = event(false, false);
    const uint32_t noisy = event(true, false);
    as_guest([&] {
        auto start = clock_type::now();
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(quiet, 0));
        EXPECT_LT(elapsed_ms(start), 15);
        start = clock_type::now();
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(quiet, 5));
        // A 5 ms time-out is expected to last at least 19 ms, so short waits are stretched instead
        // of ending on the exact millisecond.
        EXPECT_GE(elapsed_ms(start), 19);
    });
    // Signals of other objects of the process wake the waiter but do not extend its wait.
    std::atomic<bool> stop{false};
    // A plain host thread, not bound as a guest, so it signals through the host-side entry.
    std::thread signaller([&] {
        while (!stop) {
            k32::kernel32_set_event(noisy);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    as_guest([&] {
        const auto start = clock_type::now();
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(quiet, 150));
        EXPECT_GE(elapsed_ms(start), 145);
        // If every wake-up restarted the 150 ms, a signal each 10 ms would keep the wait from
        // ending.
        EXPECT_LT(elapsed_ms(start), 600);
    });
    stop = true;
    signaller.join();
}

TEST_F(Kernel32Sync, EmptyAndBadHandleLists)
{
    as_guest([&] {
        // With no handles, a wait for all is met at once, while a wait for any has nothing that
        // could meet it and times out.
        EXPECT_EQ(0u, wait_many({}, true, 0));
        EXPECT_EQ(WAIT_TIMEOUT, wait_many({}, false, 0));
        ruk::dll::set_last_error(0);
        EXPECT_EQ(WAIT_FAILED, k32::_WaitForSingleObject(0, 0));
        EXPECT_EQ(6u, error_here());
        captured([&] { EXPECT_EQ(WAIT_FAILED, k32::_WaitForSingleObject(0x7FFF1234, 0)); });
        const uint32_t a = event(false, true);
        // The handle array is read from guest memory.
        auto* array = reinterpret_cast<uint32_t*>(block + 0x600);
        // The bad handle comes before a signalled one. The whole call must fail without consuming
        // the event, as the check after it shows.
        array[0] = 0x7FFF1234;
        array[1] = a;
        captured([&] { EXPECT_EQ(WAIT_FAILED, k32::_WaitForMultipleObjects(2, {base, guest(array)}, 0, 0)); });
        EXPECT_EQ(1u, signalled(a));
        array[0] = a;
        EXPECT_EQ(0u, k32::_WaitForMultipleObjects(1, {base, guest(array)}, 0, 0));
        captured([&] { EXPECT_EQ(WAIT_FAILED, k32::_WaitForMultipleObjects(1, {base, outside()}, 0, 0)); });
        // 998 is ERROR_NOACCESS, for a handle array that lies outside guest memory.
        EXPECT_EQ(998u, error_here());
    });
    // More than 64 handles: ERROR_INVALID_PARAMETER.
    auto* array = reinterpret_cast<uint32_t*>(block + 0x600);
    ruk::dll::set_last_error(0);
    captured([&] { EXPECT_EQ(WAIT_FAILED, k32::_WaitForMultipleObjects(65, {base, guest(array)}, 0, 0)); });
    EXPECT_EQ(87u, last_error());
    // A stop (raised on the test's own thread, which serves the fatal-error screen).
    const uint32_t pen = win32_create_object(WIN32_OBJECT_PEN, 0, nullptr, nullptr, nullptr);
    // A handle of a type that cannot be waited on raises the fatal exception, unlike an unknown
    // handle, which just gives WAIT_FAILED.
    captured([&] { EXPECT_THROW(k32::_WaitForSingleObject(pen, 0), vm_fatal_exception); });
}

TEST_F(Kernel32Sync, WaitOnTheCurrentProcessPseudoHandleAndThreadObjects)
{
    as_guest([&] {
        EXPECT_EQ(WAIT_TIMEOUT, k32::_WaitForSingleObject(0xFFFFFFFF, 0));
    });
    guest_thread other(process, [] {});
    other.start();
    other.join();
    // The thread object is marked as ended by this explicit call, made after the host thread has
    // been joined; the waits below depend on it.
    ASSERT_EQ(0, win32_on_thread_exit(other.get(), 7));
    as_guest([&] {
        EXPECT_EQ(0u, k32::_WaitForSingleObject(other.handle(), 0));
        EXPECT_EQ(0u, k32::_WaitForSingleObject(other.handle(), 0)); // stays signalled
    });
}

TEST_F(Kernel32Sync, CriticalSectionInitialisationAndDelete)
{
    auto* section = reinterpret_cast<guest_critical_section*>(block + 0x700);
    // Filling the structure with a non-zero pattern proves that initialisation writes each field
    // checked below, including those expected to be 0.
    std::memset(section, 0x5A, sizeof *section);
    k32::_InitializeCriticalSection({base, guest(section)});
    EXPECT_EQ(0xFFFFFFFFu, section->debug_info);
    // -1 is the lock count of a free section; the contention test checks for the same value once
    // its workers are done.
    EXPECT_EQ(-1, section->lock_count);
    EXPECT_EQ(0, section->recursion_count);
    EXPECT_EQ(0u, section->owning_thread);
    EXPECT_EQ(0u, section->lock_semaphore);
    EXPECT_EQ(4000u, section->spin_count);
    EXPECT_EQ(1u, k32::_InitializeCriticalSectionAndSpinCount({base, guest(section)}, 17));
    EXPECT_EQ(17u, section->spin_count);
    k32::_EnterCriticalSection({base, guest(section)});
    k32::_EnterCriticalSection({base, guest(section)});
    EXPECT_EQ(2, section->recursion_count);
    // Two enters and one leave keep the section held with a recursion count of 1, so deleting it
    // must raise. After the second leave the delete succeeds and logs nothing.
    k32::_LeaveCriticalSection({base, guest(section)});
    std::string log = captured([&] {
        EXPECT_THROW(k32::_DeleteCriticalSection({base, guest(section)}), vm_fatal_exception);
    });
    EXPECT_NE(std::string::npos, log.find("lpCriticalSection->OwningThread="));
    k32::_LeaveCriticalSection({base, guest(section)});
    log = captured([&] { k32::_DeleteCriticalSection({base, guest(section)}); });
    EXPECT_EQ("", log);
    captured([&] { k32::_InitializeCriticalSection({base, outside()}); });
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Sync, CriticalSectionAndSrwLockKeepCountersExact)
{
    auto* section = reinterpret_cast<guest_critical_section*>(block + 0x700);
    auto* srw = reinterpret_cast<uint32_t*>(block + 0x740);
    auto* counters = reinterpret_cast<uint32_t*>(block + 0x780);
    *srw = 0;
    counters[0] = counters[1] = 0;
    k32::_InitializeCriticalSection({base, guest(section)});
    std::vector<std::unique_ptr<guest_thread>> workers;
    for (int t = 0; t < 4; ++t) {
        // Four threads make 2000 rounds each, so both counters must end at 8000. A single lost
        // update under either lock would leave its counter short.
        workers.push_back(std::make_unique<guest_thread>(process, [&] {
            for (int i = 0; i < 2000; ++i) {
                k32::_EnterCriticalSection({base, guest(section)});
                uint32_t value = counters[0];
                // Keeps the compiler from folding the read and the write into one step, so
                // overlapping threads could lose an update. It orders nothing between threads;
                // exclusion has to come from the lock alone.
                std::atomic_signal_fence(std::memory_order_seq_cst);
                counters[0] = value + 1;
                k32::_LeaveCriticalSection({base, guest(section)});
                k32::_AcquireSRWLockExclusive({base, guest(srw)});
                value = counters[1];
                std::atomic_signal_fence(std::memory_order_seq_cst);
                counters[1] = value + 1;
                k32::_ReleaseSRWLockExclusive({base, guest(srw)});
            }
        }));
        workers.back()->start();
    }
    for (auto& worker : workers) {
        worker->join();
    }
    EXPECT_EQ(8000u, counters[0]);
    EXPECT_EQ(8000u, counters[1]);
    // The lock word returns to 0 when nobody holds the lock, which is also the state the test
    // started it in.
    EXPECT_EQ(0u, *srw);
    EXPECT_EQ(-1, section->lock_count);
    // Releasing a free SRW lock only warns.
    std::string log = captured([&] { k32::_ReleaseSRWLockExclusive({base, guest(srw)}); });
    EXPECT_NE(std::string::npos, log.find("not held"));
    log = captured([&] { k32::_InitializeSRWLock({base, guest(srw)}); });
    EXPECT_NE(std::string::npos, log.find("_InitializeSRWLock: [TODO] SRWLock=0x"));
}

TEST_F(Kernel32Sync, InitOnceRunsTheInitialisationOnceWithoutHoldingALock)
{
    auto* once = reinterpret_cast<uint32_t*>(block + 0x800);
    auto* pending = reinterpret_cast<uint32_t*>(block + 0x804);
    *once = 0;
    EXPECT_EQ(1u, k32::_InitOnceBeginInitialize({base, guest(once)}, 0, {base, guest(pending)}, {}));
    // 1 tells this caller to run the initialisation itself. Between begin and complete the process
    // lock must be free, or other threads would stall while it runs.
    EXPECT_EQ(1u, *pending);
    EXPECT_FALSE(process_lock_held(process));
    // A second thread that begins meanwhile waits for the completion.
    std::atomic<uint32_t> other_pending{0xAA};
    guest_thread other(process, [&] {
        // The second thread has its own result word, so its 0 cannot be confused with the 1
        // written for the first.
        uint32_t* mine = reinterpret_cast<uint32_t*>(block + 0x808);
        EXPECT_EQ(1u, k32::_InitOnceBeginInitialize({base, guest(once)}, 0, {base, guest(mine)}, {}));
        other_pending = *mine;
    });
    other.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The marker shows that the second thread is still inside begin. Only after the completion
    // does it return, with 0 for nothing left to do.
    EXPECT_EQ(0xAAu, other_pending.load());
    EXPECT_EQ(1u, k32::_InitOnceComplete({base, guest(once)}, 0, {}));
    other.join();
    EXPECT_EQ(0u, other_pending.load());
    // The low bit of the control word marks the initialisation as done, so later calls return at
    // once with pending 0.
    EXPECT_EQ(1u, *once & 1);
    EXPECT_EQ(1u, k32::_InitOnceBeginInitialize({base, guest(once)}, 0, {base, guest(pending)}, {}));
    EXPECT_EQ(0u, *pending);
    captured([&] {
        EXPECT_THROW(k32::_InitOnceBeginInitialize({base, guest(once)}, 2, {base, guest(pending)}, {}),
                     vm_fatal_exception);
    });
}

TEST_F(Kernel32Sync, InterlockedOperations)
{
    auto* word = reinterpret_cast<int32_t*>(block + 0x900);
    const guest_ptr<int32_t> at{base, guest(word)};
    *word = 5;
    // Exchange operations return the old value (5, with 8 stored), while increment and decrement
    // return the new one.
    EXPECT_EQ(5, k32::_InterlockedExchangeAdd(at, 3));
    EXPECT_EQ(8, *word);
    EXPECT_EQ(9, k32::_InterlockedIncrement(at));
    EXPECT_EQ(8, k32::_InterlockedDecrement(at));
    EXPECT_EQ(8, k32::_InterlockedExchange(at, -1));
    // The word holds -1, not 0, so nothing is stored; the old value comes back either way, and
    // comparing it with the comparand tells whether the swap happened.
    EXPECT_EQ(-1, k32::_InterlockedCompareExchange(at, 4, 0));
    EXPECT_EQ(-1, *word);
    EXPECT_EQ(-1, k32::_InterlockedCompareExchange(at, 4, -1));
    EXPECT_EQ(4, *word);
    *word = INT32_MAX;
    // The increment wraps from the largest value to the smallest instead of stopping.
    EXPECT_EQ(INT32_MIN, k32::_InterlockedIncrement(at));
    // A null pointer gives 0 and changes nothing.
    EXPECT_EQ(0, k32::_InterlockedIncrement({}));
    EXPECT_EQ(0, k32::_InterlockedExchange({}, 3));
    // Through the thunks as well.
    *word = 10;
    // 12 and 16 match two and three four-byte arguments plus a four-byte return address; the
    // function's own result arrives in eax. Here that is the old 10, and the word becomes 15,
    // which the next call uses as its comparand to store 1.
    EXPECT_EQ(12u, call("InterlockedExchangeAdd", {guest(word), 5}));
    EXPECT_EQ(10u, cpu.eax);
    EXPECT_EQ(16u, call("InterlockedCompareExchange", {guest(word), 1, 15}));
    EXPECT_EQ(15u, cpu.eax);
    EXPECT_EQ(1, *word);
}
