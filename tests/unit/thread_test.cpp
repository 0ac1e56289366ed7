// Guest threads: creation and the initial frame, the table, suspend and resume, sleeping,
// waking and deadlines, exit and termination in host code (thread_stop_test.cpp has it in
// threaded code).
#include "thread_test_support.h"

#include "vm/call.h"

#include <atomic>
#include <string>
#include <thread>

using namespace ruk::vm;
using namespace thread_test;

namespace {

// Guest threads write these while the test thread polls them, hence the atomics. SetUp clears the
// counters and the result; g_loop_block is left alone, so a test that uses loop_until_stopped must
// set it before it starts the thread.
std::atomic<int> g_calls{0};
std::atomic<uint32_t> g_loop_block{0};
std::atomic<int> g_callback_calls{0};
std::atomic<uint32_t> g_callback_result{0};

// Serves both as a start routine and as the block that loop_until_stopped calls over and over. The
// count is how the tests tell a moving thread from a stopped one.
uint32_t count_call(cpu_context* cpu, uint8_t*, uint32_t)
{
    ++g_calls;
    cpu->eax = 0;
    return 4;
}

// A start routine that keeps calling guest code until its thread is stopped.
uint32_t loop_until_stopped(cpu_context* cpu, uint8_t*, uint32_t)
{
    thread_context* self = thread_get_current();
    // Termination is noticed here, between two calls. The delay keeps the loop at about one pass a
    // millisecond, so the tests can reason about how far the count should move in a given time.
    while (thread_is_running(self)) {
        thread_call_cdecl(self, g_loop_block.load(), 0);
        SDL_Delay(1);
    }
    // Differs on purpose from the codes the tests terminate with: a callback that gets 0x21 shows
    // that the termination's code wins over the routine's own result.
    cpu->eax = 0x55;
    return 4;
}

// thread_exit returns to its caller, so the routine has to end the run itself. It leaves eax
// alone: the 7 that the callback sees comes from thread_exit.
uint32_t exit_with_seven(cpu_context* cpu, uint8_t*, uint32_t esp)
{
    thread_exit(7);
    // What ExitThread's caller does: the run ends at the return address 0.
    cpu_write_u32(cpu, esp, 0);
    return 4;
}

// The plain way to end: the value in eax becomes the thread's result.
uint32_t return_nine(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 9;
    return 4;
}

// The count goes up before the result is stored, so a reader must first know that the thread has
// ended, by a join or a returned thread_terminate, and not merely see the count move.
int record_exit(thread_context*, uint32_t result)
{
    ++g_callback_calls;
    g_callback_result = result;
    return 0;
}

class ThreadTest : public GuestFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first; it provides the process and the i-cache that the helpers
        // below use.
        GuestFixture::SetUp();
        g_calls = 0;
        g_callback_calls = 0;
        g_callback_result = 0;
    }

    // Creates the thread without starting it. Each call makes a new block for the host function in
    // the process's memory, and the thread runs that block; 0x401000 is only the recorded guest
    // start address, and nothing is placed there.
    thread_context* guest_thread(thunk_function start, uint32_t parameter = 0, thread_exit_callback callback = nullptr)
    {
        uint32_t block = make_block(process, start, "start");
        return thread_create(process, 0x401000, parameter, 0x10000, cache, nullptr, block_at(process, block),
                             callback);
    }

    // Polls once a millisecond. The condition is tested before the clock, so it is evaluated at
    // least once even with a limit of 0. On false the time ran out, and callers wrap the call in
    // ASSERT_TRUE so as not to go on with a thread in an unknown state.
    static bool wait_for(const std::function<bool()>& condition, uint32_t ms = 2000)
    {
        uint64_t end = SDL_GetTicks64() + ms;
        while (!condition()) {
            if (SDL_GetTicks64() > end) {
                return false;
            }
            SDL_Delay(1);
        }
        return true;
    }
};

} // namespace

TEST_F(ThreadTest, GuestThreadStartsWithItsFrame)
{
    thread_context* thread = thread_create(process, 0x401000, 0x1234, 0x100000, cache, nullptr, nullptr, nullptr);
    ASSERT_NE(thread, nullptr);
    cpu_context* cpu = thread_get_cpu(thread);
    ASSERT_NE(cpu, nullptr);
    uint32_t stack = thread_get_stack_base(thread);
    // The stack grows down from base + 0x100000. Two words are in place: the return sentinel at
    // esp (base + 0xFFFF8) and the parameter above it (base + 0xFFFFC), just as if the start
    // routine had been called with one argument.
    EXPECT_EQ(cpu->esp, stack + 0x100000 - 8);
    EXPECT_EQ(cpu_read_u32(cpu, cpu->esp), THREAD_RETURN_SENTINEL);
    EXPECT_EQ(cpu_read_u32(cpu, cpu->esp + 4), 0x1234u);
    // Execution begins at the guest address of the thread object itself; the requested start
    // address is kept apart in guest_start.
    EXPECT_EQ(cpu->eip, host_to_guest(process_get_base(process), thread));
    EXPECT_EQ(thread->guest_start, 0x401000u);
    // A fresh CPU.
    EXPECT_EQ(cpu->eax | cpu->ecx | cpu->edx | cpu->ebx | cpu->ebp | cpu->esi | cpu->edi, 0u);
    // The processor's own defaults: 0x1F80 masks all SSE exceptions, 0x37F is the x87 control word
    // after FNINIT, and tag 3 marks an x87 register as empty.
    EXPECT_EQ(cpu->mxcsr, 0x1F80u);
    EXPECT_EQ(cpu->fpu_cw, 0x37Fu);
    for (const auto& slot : cpu->fpu_regs) {
        EXPECT_EQ(slot.tag, 3u);
    }
    // The first thread created in a process becomes its main thread, started or not.
    EXPECT_EQ(process_get_main_thread(process), thread);

    thread_context* host = thread_create_host(process, nullptr, nullptr, 0x1000, cache);
    ASSERT_NE(host, nullptr);
    cpu = thread_get_cpu(host);
    EXPECT_EQ(cpu->eip, 0u);
    // A host-callback thread takes no guest parameter, so only the sentinel is on its stack: 4
    // bytes below the top instead of 8.
    EXPECT_EQ(cpu->esp, thread_get_stack_base(host) + 0x1000 - 4);
    EXPECT_EQ(cpu_read_u32(cpu, cpu->esp), THREAD_RETURN_SENTINEL);

    uint32_t registers[9];
    ASSERT_EQ(thread_get_registers(host, registers), 0);
    EXPECT_EQ(registers[5], cpu->esp);
    // thread_release returns the reference count from before the call, so 1 means that the last
    // reference went. Releasing the main thread in this way also clears the process's pointer to
    // it.
    EXPECT_EQ(thread_release(host), 1);
    EXPECT_EQ(thread_release(thread), 1);
    EXPECT_EQ(process_get_main_thread(process), nullptr);
}

TEST_F(ThreadTest, TableHas512SlotsAndEachProcess256)
{
    process_context* second = process_create(0, u"second", nullptr, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<thread_context*> threads;
    // Two processes with 256 threads each fill the 512 slots exactly. None of the threads is
    // started; the table counts them from creation on.
    for (process_context* owner : {process, second}) {
        for (uint32_t i = 0; i < PROCESS_MAX_THREADS; ++i) {
            thread_context* thread = thread_create_host(owner, nullptr, nullptr, 0x100, process_get_icache(owner));
            ASSERT_NE(thread, nullptr) << i;
            threads.push_back(thread);
        }
    }
    process_context* third = process_create(0, u"third", nullptr, nullptr, nullptr);
    ASSERT_NE(third, nullptr);
    testing::internal::CaptureStderr();
    // The third process has no thread yet, so its own limit cannot be the cause: the refusal comes
    // from the full table.
    EXPECT_EQ(thread_create_host(third, nullptr, nullptr, 0x100, process_get_icache(third)), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too many threads"), std::string::npos);

    // Ids count from 1, so the last slot, index 511, has id 512. The lookup takes a reference of
    // its own.
    EXPECT_EQ(thread_get_by_id(512), threads[511]);
    // Gives back the lookup's reference: the count was 2, and the thread lives on with the one
    // from its creation. The second process therefore still has all of its 256 threads, which the
    // refusal further down depends on.
    EXPECT_EQ(thread_release(threads[511]), 2);
    // The two ids just outside the valid range of 1 to 512.
    for (uint32_t id : {0u, 513u}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(thread_get_by_id(id), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "invalid thread id: 0x%08x", id);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(expected), std::string::npos);
    }

    // A process's 257th thread is refused rather than left outside its list.
    EXPECT_EQ(thread_release(threads[0]), 1);
    EXPECT_EQ(thread_get_by_id(1), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(thread_create_host(second, nullptr, nullptr, 0x100, process_get_icache(second)), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to attach a thread in this process"),
              std::string::npos);
    // Its slot was given back: the first process can use it.
    thread_context* again = thread_create_host(process, nullptr, nullptr, 0x100, cache);
    ASSERT_NE(again, nullptr);
    // The id follows the slot, so the new thread gets the id of the one released above.
    EXPECT_EQ(thread_get_id(again), 1u);
}

TEST_F(ThreadTest, CreatedSuspendedStartsAtTheResumeThatReachesZero)
{
    thread_context* thread = guest_thread(count_call);
    ASSERT_NE(thread, nullptr);
    // Suspending before the start is how a thread is created suspended: it has no run yet, and the
    // resume that brings the count back to 0 starts it.
    EXPECT_EQ(thread_suspend(thread), 0);
    EXPECT_EQ(thread_get_suspend_count(thread), 1);
    // Time for a wrongly started thread to show itself in the count.
    SDL_Delay(20);
    EXPECT_EQ(g_calls.load(), 0);
    EXPECT_EQ(thread_resume(thread), 0);
    ASSERT_TRUE(wait_for([] { return g_calls.load() == 1; }));
    EXPECT_EQ(thread_resume(thread), 0); // creates nothing
    thread_join(thread);
    EXPECT_EQ(g_calls.load(), 1);
    testing::internal::CaptureStderr();
    // The run is over, but a thread object runs only once, so a second start is refused as well.
    EXPECT_EQ(thread_start(thread), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to start a thread (already started ?)"),
              std::string::npos);

    thread_context* other = guest_thread(count_call);
    // Suspends nest: after ten of them one resume returns the 9 that are left, and the thread does
    // not start.
    for (int i = 0; i < 10; ++i) {
        thread_suspend(other);
    }
    EXPECT_EQ(thread_resume(other), 9);
    EXPECT_EQ(thread_get_suspend_count(other), 9);
}

TEST_F(ThreadTest, SuspendStopsARunningThreadAtItsNextCheck)
{
    // Must be set before the start, since the routine reads it on its first pass.
    g_loop_block = make_block(process, count_call, "count");
    thread_context* thread = guest_thread(loop_until_stopped);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread_start(thread), 0);
    ASSERT_TRUE(wait_for([] { return g_calls.load() > 5; }));
    EXPECT_EQ(thread_suspend(thread), 0);
    // The suspend does not wait for the thread, so a pass may still be under way. The count is
    // sampled only after 100 ms, and must then hold still for 150 ms, in which a running loop
    // would make many passes.
    SDL_Delay(100);
    int stopped_at = g_calls.load();
    SDL_Delay(150);
    EXPECT_EQ(g_calls.load(), stopped_at);
    EXPECT_EQ(thread_resume(thread), 0);
    // More than five further passes, so the loop really goes on and did not merely finish a call
    // it was held up in.
    ASSERT_TRUE(wait_for([&] { return g_calls.load() > stopped_at + 5; }));
    // The routine loops until it is stopped, so a join without this would not return.
    thread_terminate(thread);
    thread_join(thread);
}

TEST_F(ThreadTest, AWakeBeforeTheWaitIsNotLost)
{
    // The thread is never started; the test thread does the sleeping on its behalf. That shows
    // that the wake is kept in the thread object.
    thread_context* thread = thread_create_host(process, nullptr, nullptr, 0x1000, cache);
    ASSERT_NE(thread, nullptr);
    // 0 means that the time ran out, 1 that a wake ended the sleep. Nothing has woken the thread
    // yet.
    EXPECT_EQ(thread_sleep(thread, 0), 0);
    EXPECT_EQ(thread_wake(thread), 0);
    uint64_t start = SDL_GetTicks64();
    EXPECT_EQ(thread_sleep(thread, 5000), 1);
    // Far below the 5000 ms asked for: the earlier wake was found at once.
    EXPECT_LT(SDL_GetTicks64() - start, 1000u);
    // The wake was consumed: the next sleep times out.
    EXPECT_EQ(thread_sleep(thread, 50), 0);
    // `start` is still that of the previous sleep, so the elapsed time covers both; the sleep that
    // timed out accounts for at least 50 ms of it.
    EXPECT_GE(SDL_GetTicks64() - start, 50u);

    thread_wake(thread);
    EXPECT_EQ(thread_wait(thread), 0); // returns at once

    // A wake during a sleep ends it early with 1.
    std::thread waker([thread]() {
        // Gives the test thread time to fall asleep. Should the wake come first all the same, the
        // sleep finds it and still returns 1.
        SDL_Delay(50);
        thread_wake(thread);
    });
    start = SDL_GetTicks64();
    EXPECT_EQ(thread_sleep(thread, 1000), 1);
    EXPECT_LT(SDL_GetTicks64() - start, 900u);
    waker.join();
}

TEST_F(ThreadTest, DeadlinesHoldUnderUnrelatedWakes)
{
    thread_context* thread = thread_create_host(process, nullptr, nullptr, 0x1000, cache);
    ASSERT_NE(thread, nullptr);
    std::atomic<bool> done{false};
    std::thread waker([&]() {
        while (!done) {
            thread_wake(thread);
            SDL_Delay(20);
        }
    });
    uint64_t start = SDL_GetTicks64();
    // An absolute time, computed once. If each wait were given a fresh 300 ms instead, a wake
    // every 20 ms would keep the loop going without end.
    uint64_t deadline = thread_deadline_after(300);
    // Read before the wait: a wake that arrives between the two changes the count, and the wait
    // then returns at once instead of missing it.
    uint32_t seen = thread_get_wake_count(thread);
    int result;
    int wakes = 0;
    // 1 is a wake, 0 the deadline and -1 a stopped thread. The count has to be read again after
    // each wake, or the next wait would return immediately for the one already seen.
    while ((result = thread_wait_until(thread, seen, deadline)) == 1) {
        seen = thread_get_wake_count(thread);
        ++wakes;
    }
    uint64_t elapsed = SDL_GetTicks64() - start;
    done = true;
    waker.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 1000u);
    // About 15 wakes fit into 300 ms. Asking for more than 3 leaves room for a slow machine and
    // still shows that the wait was interrupted and resumed.
    EXPECT_GT(wakes, 3);
    // Ten days at most.
    EXPECT_LE(thread_deadline_after(0xFFFFFFFFu) - thread_now(), uint64_t{THREAD_MAX_WAIT_MS});
}

TEST_F(ThreadTest, TerminateStopsAThreadInHostCodeAtItsNextCheck)
{
    g_loop_block = make_block(process, count_call, "count");
    thread_context* thread = guest_thread(loop_until_stopped, 0, record_exit);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread_start(thread), 0);
    ASSERT_TRUE(wait_for([] { return g_calls.load() > 3; }));
    // Taken while the thread still runs, for the wait on the stopped thread at the end.
    uint32_t seen = thread_get_wake_count(thread);
    uint64_t start = SDL_GetTicks64();
    // Returns only when the run has ended, which is why the checks below need no join first.
    thread_terminate(thread, 0x21);
    EXPECT_LT(SDL_GetTicks64() - start, 1000u);
    EXPECT_FALSE(thread_is_running(thread));
    EXPECT_EQ(thread->termination_acknowledged, 1);
    // Its run has ended: the exit callback ran, with the termination's code.
    EXPECT_TRUE(thread_has_stopped(thread));
    EXPECT_EQ(g_callback_calls.load(), 1);
    EXPECT_EQ(g_callback_result.load(), 0x21u);
    thread_join(thread);
    // The join adds no second call of the callback.
    EXPECT_EQ(g_callback_calls.load(), 1);
    // A stopped thread's wait never reports a wake.
    EXPECT_EQ(thread_wait_until(thread, seen + 100, THREAD_NO_DEADLINE), -1);
    // Shrinking gives up the CPU but keeps the thread object, so the exit code and the references
    // outlive the run.
    EXPECT_EQ(thread_shrink(thread), 0);
    EXPECT_EQ(thread_get_cpu(thread), nullptr);
    EXPECT_EQ(thread_release(thread), 1);
}

TEST_F(ThreadTest, ExitAndReturnReachTheExitCallback)
{
    // The capture spans both threads, because the messages come from their own runs; it is read
    // only after both joins, when they are complete.
    testing::internal::CaptureStderr();
    thread_context* exiting = guest_thread(exit_with_seven, 0, record_exit);
    ASSERT_EQ(thread_start(exiting), 0);
    thread_join(exiting);
    EXPECT_EQ(g_callback_calls.load(), 1);
    EXPECT_EQ(g_callback_result.load(), 7u);
    EXPECT_EQ(thread_get_exit_code(exiting), 7u);

    thread_context* returning = guest_thread(return_nine, 0, record_exit);
    ASSERT_EQ(thread_start(returning), 0);
    thread_join(returning);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_callback_calls.load(), 2);
    EXPECT_EQ(g_callback_result.load(), 9u);
    char exited[64];
    char terminated[64];
    // The log tells the two endings apart: "exited" after thread_exit, "terminated" after a plain
    // return from the start routine. The pointers are formatted here with %p too, so that both
    // spellings agree.
    std::snprintf(exited, sizeof exited, "thread %p exited (result=0x00000007)", static_cast<void*>(exiting));
    std::snprintf(terminated, sizeof terminated, "thread %p terminated (result=0x00000009)",
                  static_cast<void*>(returning));
    EXPECT_NE(log.find(exited), std::string::npos) << log;
    EXPECT_NE(log.find(terminated), std::string::npos) << log;
}

TEST_F(ThreadTest, ARunningThreadIsNeitherShrunkNorDestroyed)
{
    g_loop_block = make_block(process, count_call, "count");
    thread_context* thread = guest_thread(loop_until_stopped);
    ASSERT_EQ(thread_start(thread), 0);
    ASSERT_TRUE(wait_for([] { return g_calls.load() > 0; }));
    testing::internal::CaptureStderr();
    // The running thread is still using its CPU, so the shrink fails and leaves it in place, as
    // the check after it shows.
    EXPECT_EQ(thread_shrink(thread), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is still running"), std::string::npos);
    EXPECT_NE(thread_get_cpu(thread), nullptr);
    thread_terminate(thread);
    thread_join(thread);
    // The loop has ended and been joined, so the last reference can go now.
    EXPECT_EQ(thread_release(thread), 1);
}

TEST_F(ThreadTest, ThreadMutexCellsHoldNoHostPointer)
{
    thread_context* thread = thread_create_host(process, nullptr, nullptr, 0x1000, cache);
    // Binds the test's own thread to the process and the guest thread, so that the mutex calls run
    // as if that guest thread had made them.
    thread_get_binding() = {process, thread};
    void* cell = thread_mutex_create();
    ASSERT_NE(cell, nullptr);
    thread_mutex_lock(cell);
    thread_mutex_lock(cell); // recursive
    // Two locks need two unlocks; both succeed, as the same thread took both.
    EXPECT_EQ(thread_mutex_unlock(cell), 0);
    EXPECT_EQ(thread_mutex_unlock(cell), 0);
    uint64_t raw;
    std::memcpy(&raw, cell, sizeof raw);
    EXPECT_LT(raw >> 32, 0x10000u); // a small handle, not an address
    // A cell that guest code scribbled over is refused, not dereferenced.
    std::memset(cell, 0x41, 8);
    testing::internal::CaptureStderr();
    // The call has to come back: it logs the bad cell and neither blocks nor follows the 0x41
    // bytes as a handle.
    thread_mutex_lock(cell);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid thread mutex"), std::string::npos);
}

TEST_F(ThreadTest, CpuObjects)
{
    EXPECT_EQ(cache->magic, ICACHE_MAGIC);
    // A zeroed cache has magic 0, which cpu_create checks before it builds anything on it; the
    // message quotes the value found.
    icache bad{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(cpu_create(&bad, process_get_base(process), nullptr, 0, 0x1000, 0x1000), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid i-cache magic 0x00000000"), std::string::npos);

    cpu_context* cpu = cpu_create(cache, process_get_base(process), nullptr, 0x401000, 0x2000, 0x1000);
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->eip, 0x401000u);
    EXPECT_EQ(cpu->stack_limit, 0x1000u);
    cpu_set_segment_base(cpu, CPU_SEGMENT_FS, 0x7FFDE000);
    EXPECT_EQ(cpu->fs_base, 0x7FFDE000u);
    testing::internal::CaptureStderr();
    // Not a segment index the CPU accepts: it is logged, and the FS base set before must stay as
    // it was.
    cpu_set_segment_base(cpu, 3, 0x1234);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to set segment base (index=3)"),
              std::string::npos);
    EXPECT_EQ(cpu->fs_base, 0x7FFDE000u);

    // Guest addresses are taken as signed offsets from the memory base.
    uint32_t* word = static_cast<uint32_t*>(process_alloc(process, 8));
    uint32_t address = host_to_guest(process_get_base(process), word);
    // Written through the guest address, read back through the host pointer and then through the
    // guest address again, so both views must name the same memory.
    cpu_write_u32(cpu, address, 0xCAFEF00D);
    EXPECT_EQ(*word, 0xCAFEF00Du);
    EXPECT_EQ(cpu_read_u32(cpu, address), 0xCAFEF00Du);

    EXPECT_TRUE(cpu_is_running(cpu));
    // With no pause in force the call returns true at once.
    EXPECT_TRUE(cpu_wait_if_paused(cpu));
    // Paused before the resumer exists, so the resume cannot come too early and be undone by the
    // pause.
    cpu_pause(cpu);
    std::thread resumer([cpu]() {
        SDL_Delay(50);
        cpu_resume(cpu);
    });
    uint64_t start = SDL_GetTicks64();
    EXPECT_TRUE(cpu_wait_if_paused(cpu));
    // The clock starts after the resumer was created, so part of its 50 ms may already be over;
    // hence 40.
    EXPECT_GE(SDL_GetTicks64() - start, 40u);
    resumer.join();
    cpu_pause(cpu);
    // The stop has to override the pause. Otherwise a paused CPU would stay in its wait, and its
    // thread could not be ended.
    cpu_request_stop(cpu);
    EXPECT_FALSE(cpu_is_running(cpu));
    EXPECT_FALSE(cpu_wait_if_paused(cpu)); // at once, paused or not
    cpu_destroy(cpu);
    // Destroying null is accepted and does nothing.
    cpu_destroy(nullptr);
}

TEST_F(ThreadTest, TerminatingASuspendedThreadEndsItsPause)
{
    g_loop_block = make_block(process, count_call, "count");
    thread_context* thread = guest_thread(loop_until_stopped, 0, record_exit);
    ASSERT_EQ(thread_start(thread), 0);
    ASSERT_TRUE(wait_for([] { return g_calls.load() > 0; }));
    thread_suspend(thread);
    // Time for the loop to reach its check and settle in the pause; terminated sooner, it might
    // never have been paused at all.
    SDL_Delay(50);
    uint64_t start = SDL_GetTicks64();
    // No resume comes first: the suspend count is still 1, and the termination itself must get the
    // thread out of its wait, within a second.
    thread_terminate(thread);
    EXPECT_LT(SDL_GetTicks64() - start, 1000u);
    EXPECT_EQ(thread->termination_acknowledged, 1);
    thread_join(thread);
    // Ended from a pause, the run still reports its exit exactly once.
    EXPECT_EQ(g_callback_calls.load(), 1);
    EXPECT_EQ(thread_release(thread), 1);
}
