// kernel32 threads: the current thread's pseudo-handle and id, exit codes, suspend and resume
// counts, Sleep against wakes, priorities and affinity, thread creation in the suspended
// state, and TLS/FLS (per-thread values, freeing, exhaustion, bad indexes).
#include "kernel32_test_support.h"

#include "vm/win32.h"
#include "vm/win32/wait.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using kernel32_test::captured;

namespace {

// Checks kernel32's thread and TLS functions, mostly by calling them directly as host functions
// and in a few places through the guest thunks. The test body acts as the fixture's guest thread,
// because the host thread is bound to it. Where a second running thread is needed, guest_thread
// runs a host lambda as a guest thread: construct it, start() it, then join() it before reading
// what it left. Results cross between the threads in atomics, and handles lead to the kernel
// objects whose state is compared.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

using clock_type = std::chrono::steady_clock;

// The result is cut to whole milliseconds, so 119.9 ms counts as 119.
int64_t elapsed_ms(clock_type::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A guest thread (TEB and thread object) whose body is a host function, run by thread_run
// on a host thread of its own.
class guest_thread {
public:
    // Creates the thread without running it, so its handle can be used before start(). The address
    // of this object goes to the trampoline, so the object has to stay in place until the thread
    // has ended. The handle is 0 if no thread could be created.
    guest_thread(process_context* process, std::function<void()> body) : body_(std::move(body))
    {
        thread_ = thread_create_host(process, trampoline, this, 0x10000, process_get_icache(process));
        handle_ = thread_ != nullptr ? win32_create_thread_object(thread_, process, nullptr) : 0;
    }
    void start()
    {
        host_ = std::thread([this] { thread_run(thread_); });
        // Returns once the thread counts as running, so a test can act on it at once. The second
        // condition covers a body that returns before this poll sees it running; without it the
        // loop would not end.
        while (!thread_is_running(thread_) && !finished_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void join()
    {
        if (host_.joinable()) {
            host_.join();
        }
    }
    // Destroying a std::thread that is still joinable ends the program. Joining here also keeps
    // the body from outliving the test's locals that it captured by reference, provided those are
    // declared before this object.
    ~guest_thread() { join(); }
    thread_context* get() const { return thread_; }
    uint32_t handle() const { return handle_; }

private:
    static uint32_t trampoline(void* data)
    {
        auto* self = static_cast<guest_thread*>(data);
        self->body_();
        // Set only after the body has returned, while start() may be polling from the other host
        // thread, hence the atomic.
        self->finished_ = true;
        return 0;
    }
    std::function<void()> body_;
    thread_context* thread_ = nullptr;
    uint32_t handle_ = 0;
    std::thread host_;
    std::atomic<bool> finished_{false};
};

class Kernel32Thread : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Thread() : Kernel32Fixture(0x1000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // Resets the object table again, this time with the process's heap. The process and thread
        // objects are therefore created anew afterwards, and their handles kept for the tests.
        win32_objects_reset(process_get_heap(process));
        ASSERT_NE(0u, process_handle = win32_create_process_object(process, nullptr));
        ASSERT_NE(0u, thread_handle = win32_create_thread_object(thread, process, nullptr));
    }

    uint32_t process_handle = 0;
    uint32_t thread_handle = 0;
};

} // namespace

TEST_F(Kernel32Thread, CurrentThreadPseudoHandleAndId)
{
    EXPECT_EQ(0xFFFFFFFEu, k32::_GetCurrentThread());
    EXPECT_EQ(thread_get_id(thread), k32::_GetCurrentThreadId());
    EXPECT_EQ(4u, call("GetCurrentThreadId", {}));
    EXPECT_EQ(thread_get_id(thread), cpu.eax);
    // Closing the pseudo-handle does nothing to the thread's object.
    EXPECT_EQ(1u, k32::_CloseHandle(k32::_GetCurrentThread()));
    EXPECT_TRUE(win32_is_valid_handle(thread_handle));
    // The pseudo-handle resolves to the real handle made in SetUp, which shows that closing it
    // left the object in place.
    EXPECT_EQ(thread_handle, k32::kernel_object_resolve(0xFFFFFFFE));
}

TEST_F(Kernel32Thread, PriorityIsStoredAndSetReportsFalse)
{
    EXPECT_EQ(0u, k32::_GetThreadPriority(0xFFFFFFFE));
    // The call returns 0 although it stores the priority, so its result cannot be used to tell
    // whether the change took effect; the reads below do that.
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_SetThreadPriority(0xFFFFFFFE, 2)); });
    EXPECT_TRUE(contains(log, "_SetThreadPriority: [TODO] priority: 0 -> 2")) << log;
    EXPECT_EQ(2u, k32::_GetThreadPriority(thread_handle));
    EXPECT_EQ(2, thread_get_priority(thread));
    // A handle of another kind fails without touching anything.
    captured([&] { EXPECT_EQ(0u, k32::_SetThreadPriority(process_handle, 1)); });
    EXPECT_EQ(6u, last_error());
    // 0x7FFFFFFF is the error result of GetThreadPriority, because 0 is a valid priority.
    captured([&] { EXPECT_EQ(0x7FFFFFFFu, k32::_GetThreadPriority(process_handle)); });
    captured([&] { EXPECT_EQ(0x0Fu, k32::_SetThreadAffinityMask(0xFFFFFFFE, 0x0F)); });
}

TEST_F(Kernel32Thread, ExitCodeIsStillActiveUntilTheThreadEnds)
{
    auto* code = reinterpret_cast<uint32_t*>(block);
    std::atomic<bool> release{false};
    guest_thread worker(process, [&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    worker.start();
    EXPECT_EQ(1u, k32::_GetExitCodeThread(worker.handle(), {base, guest(code)}));
    // 259 is STILL_ACTIVE, the code reported while the thread has not ended.
    EXPECT_EQ(259u, *code);
    release = true;
    worker.join();
    // The trampoline returns 0, so the exit is reported here with 7 to give the test a code that
    // can be told from that 0. It comes after join(), when the body no longer runs.
    ASSERT_EQ(0, win32_on_thread_exit(worker.get(), 7));
    EXPECT_EQ(1u, k32::_GetExitCodeThread(worker.handle(), {base, guest(code)}));
    EXPECT_EQ(7u, *code);
    EXPECT_EQ(0u, k32::_GetExitCodeThread(0, {base, guest(code)}));
    EXPECT_EQ(6u, last_error());
    // No handle of a thread (none, another object's): ERROR_INVALID_HANDLE; no place for the code: ERROR_NOACCESS.
    const uint32_t event = k32::_CreateEventA({}, 1, 0, {});
    // One value names no object and the other a live object of the wrong kind; both must give
    // error 6.
    for (uint32_t bad : {0x1234u, event}) {
        captured([&] { EXPECT_EQ(0u, k32::_GetExitCodeThread(bad, {base, guest(code)})); });
        EXPECT_EQ(6u, last_error());
    }
    EXPECT_EQ(0u, k32::_GetExitCodeThread(worker.handle(), {}));
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Thread, SuspendAndResumeReportThePreviousCount)
{
    thread_context* idle = thread_create_host(process, kernel32_test::no_body, nullptr, 0x4000,
                                              process_get_icache(process));
    const uint32_t handle = win32_create_thread_object(idle, process, nullptr);
    ASSERT_NE(0u, handle);
    // Each call returns the count from before its change: two suspends give 0 and 1, two resumes
    // give 2 and 1, which leaves 0. A further resume finds 0 and returns 0.
    EXPECT_EQ(0u, k32::_SuspendThread(handle));
    EXPECT_EQ(1u, k32::_SuspendThread(handle));
    EXPECT_EQ(2u, k32::_ResumeThread(handle));
    EXPECT_EQ(1u, k32::_ResumeThread(handle));
    EXPECT_EQ(0, thread_get_suspend_count(idle));
    EXPECT_EQ(0u, k32::_ResumeThread(handle));
    // The resume to 0 started the thread's host thread: let it end inside the test.
    thread_join(idle);
    captured([&] { EXPECT_EQ(0xFFFFFFFFu, k32::_SuspendThread(process_handle)); });
    EXPECT_EQ(6u, last_error());
    EXPECT_EQ(0u, k32::_TerminateThread(0, 1));
    EXPECT_EQ(6u, last_error());
}

TEST_F(Kernel32Thread, CreateThreadSuspendedWritesTheIdAndWaitsForResume)
{
    auto* id = reinterpret_cast<uint32_t*>(block);
    *id = 0;
    uint32_t handle = 0;
    // Flag 0x4 creates the thread suspended, with a count of 1. It is not resumed in this test, so
    // the start address needs no code behind it.
    captured([&] { handle = k32::_CreateThread({}, 0x10000, 0x00401000, 5, 0x4, {base, guest(id)}); });
    ASSERT_NE(0u, handle);
    thread_context* created = win32_get_thread(handle);
    ASSERT_NE(nullptr, created);
    EXPECT_EQ(thread_get_id(created), *id);
    EXPECT_NE(thread_get_id(thread), *id);
    EXPECT_EQ(1, thread_get_suspend_count(created));
    EXPECT_FALSE(thread_is_running(created));
    auto* code = reinterpret_cast<uint32_t*>(block + 4);
    EXPECT_EQ(1u, k32::_GetExitCodeThread(handle, {base, guest(code)}));
    EXPECT_EQ(259u, *code);
    EXPECT_EQ(1u, k32::_SuspendThread(handle));
    EXPECT_EQ(2, thread_get_suspend_count(created));
}

TEST_F(Kernel32Thread, SleepLastsItsTimeDespiteWakes)
{
    const uint32_t noisy = win32_create_object(WIN32_OBJECT_EVENT, 0, nullptr, nullptr, process);
    std::atomic<bool> stop{false};
    // Signals an unrelated event about every 5 ms, so a sleep of 120 ms sees some twenty wakes. A
    // Sleep that returned on the first of them would last far less than its time.
    std::thread signaller([&] {
        while (!stop) {
            win32_signal_object(noisy);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::atomic<int64_t> slept{0};
    std::atomic<int64_t> yielded{0};
    // Sleep is called on a guest thread started through thread_run, because waits on the fixture's
    // own thread end at once.
    guest_thread sleeper(process, [&] {
        auto start = clock_type::now();
        k32::_Sleep(120);
        slept = elapsed_ms(start);
        start = clock_type::now();
        k32::_Sleep(0);
        yielded = elapsed_ms(start);
    });
    sleeper.start();
    sleeper.join();
    // The signaller is stopped only after the sleeper has ended, so the wakes go on for the whole
    // sleep.
    stop = true;
    signaller.join();
    // The bound is 2 ms under the 120 asked for, to allow for cut milliseconds and clock
    // granularity; the upper bound is wide to allow for a busy host.
    EXPECT_GE(slept.load(), 118);
    EXPECT_LT(slept.load(), 1000);
    EXPECT_LT(yielded.load(), 20);
}

TEST_F(Kernel32Thread, TlsValuesArePerThread)
{
    const uint32_t index = k32::_TlsAlloc();
    EXPECT_NE(0u, index);
    EXPECT_EQ(0u, k32::_TlsGetValue(index));
    EXPECT_EQ(1u, k32::_TlsSetValue(index, 0x1234));
    EXPECT_EQ(0x1234u, k32::_TlsGetValue(index));
    // Starts at a value other than 0, so the 0 expected later proves that the other thread read
    // its own empty slot.
    std::atomic<uint32_t> seen{0xAA};
    guest_thread other(process, [&] {
        seen = k32::_TlsGetValue(index);
        k32::_TlsSetValue(index, 99);
    });
    other.start();
    other.join();
    EXPECT_EQ(0u, seen.load());
    EXPECT_EQ(0x1234u, k32::_TlsGetValue(index));
    // Through the thunks: FLS is the same storage.
    EXPECT_EQ(8u, call("FlsGetValue", {index}));
    EXPECT_EQ(0x1234u, cpu.eax);
    EXPECT_EQ(1u, k32::_TlsFree(index));
    // The 5 is a marker: freeing an index twice and reading past the limit both fail, yet must
    // leave the last error as it was. TlsSetValue differs and sets 87 for an index out of range.
    ruk::dll::set_last_error(5);
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_FlsFree(index)); });
    EXPECT_TRUE(contains(log, "failed to free index")) << log;
    EXPECT_EQ(5u, last_error());
    // A never-allocated index below the limit still reads its slot; above it, 0.
    EXPECT_EQ(1u, k32::_TlsSetValue(700, 77));
    EXPECT_EQ(77u, k32::_TlsGetValue(700));
    log = captured([&] { EXPECT_EQ(0u, k32::_TlsGetValue(1088)); });
    EXPECT_TRUE(contains(log, "failed to get TLS value (index=1088)")) << log;
    EXPECT_EQ(5u, last_error());
    for (uint32_t index : {1088u, 0xFFFFFFFFu}) {
        ruk::dll::set_last_error(0);
        EXPECT_EQ(0u, k32::_TlsSetValue(index, 1));
        EXPECT_EQ(87u, last_error());
    }
}

TEST_F(Kernel32Thread, TlsIndexesRunOutAfter1087)
{
    // FLS and TLS draw from one set of indexes: FlsAlloc takes 1, so TlsAlloc goes on from 2.
    // Index 0 is not handed out, which leaves 1 to 1087 of the 1088 slots.
    std::string log = captured([&] { EXPECT_EQ(1u, k32::_FlsAlloc(0x00401000)); });
    EXPECT_TRUE(contains(log, "_FlsAlloc: [TODO] lpCallback=0x00401000")) << log;
    for (uint32_t i = 2; i <= 1087; ++i) {
        ASSERT_EQ(i, k32::_TlsAlloc());
    }
    // Running out throws instead of returning an error value. After a free, allocation works again
    // and gives back 500, the one free index.
    captured([&] { EXPECT_THROW(k32::_TlsAlloc(), vm_fatal_exception); });
    EXPECT_EQ(1u, k32::_TlsFree(500));
    EXPECT_EQ(500u, k32::_TlsAlloc());
}

TEST_F(Kernel32Thread, ExitThreadAndTerminateThreadEndGuestThreads)
{
    guest_thread leaving(process, [] {
        captured([] { k32::_ExitThread(9); });
    });
    leaving.start();
    leaving.join();
    EXPECT_TRUE(thread_has_exited(leaving.get()));
    EXPECT_EQ(9u, thread_get_exit_code(leaving.get()));

    std::atomic<bool> looping{true};
    guest_thread victim(process, [&] {
        // The victim has to poll its running state, as the test counts on its body to leave the
        // loop by itself after TerminateThread. If that state stayed set, the join() below would
        // not return.
        while (thread_is_running(thread_get_current())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        looping = false;
    });
    victim.start();
    std::string log = captured([&] { EXPECT_EQ(1u, k32::_TerminateThread(victim.handle(), 3)); });
    EXPECT_TRUE(contains(log, "_TerminateThread: [TODO] dwExitCode=0x00000003")) << log;
    victim.join();
    // False only if the line after the loop was reached, so the body ran to its end and was not
    // cut off.
    EXPECT_FALSE(looping.load());
    EXPECT_EQ(1u, win32_is_signaled(victim.handle()));
}

TEST_F(Kernel32Thread, FlsSetValueIsTlsSetValue)
{
    const uint32_t index = k32::_FlsAlloc(0);
    // Two arguments and the return address make 12 bytes. Reading the value back with TlsGetValue
    // shows that both names reach the same slot.
    EXPECT_EQ(12u, call("FlsSetValue", {index, 0xBEEF}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(0xBEEFu, k32::_TlsGetValue(index));
}
