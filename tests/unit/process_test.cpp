// The process table, references, the process lock, the thread list and the guest/host
// address conversions.
#include "vm/config.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

using namespace ruk::vm;

namespace {

// Gives each test its own guest memory, so the process table starts empty and the tests can
// compare ids with fixed numbers: the first process created gets id 1, the second id 2. The
// processes a test leaves alive are not released one by one before TearDown shuts the memory down.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside a helper returns only from that helper. The wrapper makes SetUp
        // return as well, and gtest then skips the test body but still runs TearDown.
        ASSERT_NO_FATAL_FAILURE(thread_test::start_guest_memory());
    }
    void TearDown() override
    {
        memory_shutdown();
        SDL_Quit();
    }

    // The caller owns the one reference a new process starts with. The result is nullptr when the
    // table is full, so tests check it before they read through it.
    static process_context* create() { return process_create(0, u"test", nullptr, nullptr, nullptr); }
};

} // namespace

TEST_F(ProcessTest, IdsRunFromOneToEightAndANinthIsRefused)
{
    process_context* processes[PROCESS_MAX];
    for (uint32_t i = 0; i < PROCESS_MAX; ++i) {
        processes[i] = create();
        ASSERT_NE(processes[i], nullptr);
        // The id is read in two ways, through the host function and from the record.
        // HostRecordsIgnoreGuestWrites shows that the two can come to differ.
        EXPECT_EQ(process_get_id(processes[i]), i + 1);
        EXPECT_EQ(processes[i]->id, i + 1);
    }
    // gtest allows one stderr capture at a time, so each CaptureStderr needs its GetCapturedStderr
    // before the next capture starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(create(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too many processes"), std::string::npos);

    EXPECT_EQ(process_get_by_id(8), processes[7]);
    // process_release returns the count from before it drops the reference. Here that is 2, one
    // from create() and one taken by the lookup above.
    EXPECT_EQ(process_release(processes[7]), 2);
    // The two ids just outside the valid range of 1 to 8. For 9 the expected text ends in
    // 0x00000009.
    for (uint32_t id : {0u, 9u}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(process_get_by_id(id), nullptr);
        char expected[64];
        std::snprintf(expected, sizeof expected, "invalid process id: 0x%08x", id);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(expected), std::string::npos) << id;
    }
}

TEST_F(ProcessTest, TheLastReleaseDestroysAndFreesTheSlot)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process_get_by_id(1), process);
    // The count goes from 1 after create() to 2 after the lookup. The releases then return 2 and
    // 1, and the second one leaves no reference, so the lookup of id 1 must fail.
    EXPECT_EQ(process_release(process), 2);
    EXPECT_EQ(process_release(process), 1);
    EXPECT_EQ(process_get_by_id(1), nullptr);
    // The slot and the region are free again for the next process.
    process_context* next = create();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(process_get_id(next), 1u);
}

TEST_F(ProcessTest, GuestPageZeroIsNotAccessible)
{
    // In this style gtest starts the test program again for the death test instead of only
    // forking. The child therefore runs SetUp and create() itself before it reaches the faulting
    // store, and it does not inherit a copy of a process that may already have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    // Reading the id first shows that the record itself can be read, so the fault below comes from
    // page0 and not from a bad process pointer.
    EXPECT_EQ(process->id, 1u);
    // Without volatile the compiler could drop the store, as nothing reads the value back, and the
    // child would then not fault.
    volatile uint8_t* null_page = process->page0;
    EXPECT_EXIT(null_page[0x10] = 1, testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(ProcessTest, TheLockIsRecursivePerHostThread)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    auto locked_elsewhere = [process]() {
        std::atomic<bool> got{false};
        std::thread other([&]() {
            process_lock(process);
            got = true;
            process_unlock(process, 0);
        });
        SDL_Delay(100);
        bool early = got.load();
        return std::make_pair(early, std::move(other));
    };

    // Two lock calls give two levels. An unlock with 0 takes off one level, so the lock is still
    // held after the first unlock and free after the second.
    process_lock(process);
    process_lock(process);
    process_unlock(process, 0);
    EXPECT_TRUE(process_lock_held(process));
    process_unlock(process, 0);
    EXPECT_FALSE(process_lock_held(process));
    process_unlock(process, 0); // no longer the owner: nothing happens
    // Nobody holds the lock now, so the second thread has to get it within the 100 ms wait.
    auto [early, other] = locked_elsewhere();
    EXPECT_TRUE(early);
    other.join();

    for (int i = 0; i < 5; ++i) {
        process_lock(process);
    }
    // Another thread's unlock changes nothing.
    std::thread([process]() {
        // Both forms of unlock are tried from a thread that is not the owner. The thread is joined
        // at once, so its calls are over before the lock is looked at again.
        process_unlock(process, 0);
        process_unlock(process, 1);
    }).join();
    EXPECT_TRUE(process_lock_held(process));
    // All five levels are still held here, so the second thread must still be waiting when the 100
    // ms are over.
    auto [blocked_early, blocked] = locked_elsewhere();
    EXPECT_FALSE(blocked_early);
    // This has to come before the join: the second thread ends only after it has had the lock, so
    // joining it first would wait forever.
    process_unlock(process, 1); // all five levels at once
    blocked.join();
    EXPECT_FALSE(process_lock_held(process));
}

TEST_F(ProcessTest, GuestToHostConversion)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    uint8_t* base = process_get_base(process);
    testing::internal::CaptureStderr();
    // Zero and null stand for each other in both directions. Guest address 0 does not become base,
    // and a null host pointer does not become a distance from base.
    EXPECT_EQ(guest_to_host(base, 0), nullptr);
    EXPECT_EQ(guest_to_host(base, 0x1000), base + 0x1000);
    EXPECT_EQ(host_to_guest(base, nullptr), 0u);
    EXPECT_EQ(host_to_guest(base, base + 0x1234), 0x1234u);
    // Valid conversions must not log anything, null included.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The region lies above the start of the usable space, so base - 0x70000000 is outside;
    // the address is logged and used with bit 31 cleared.
    EXPECT_FALSE(process_check_offset(base, 0x90000000u));
    testing::internal::CaptureStderr();
    // As a signed 32-bit number 0x90000000 is -0x70000000, which is the distance the check goes
    // by. With bit 31 cleared it is 0x10000000, and the conversion still returns a pointer made
    // from that.
    EXPECT_EQ(guest_to_host(base, 0x90000000u), base + 0x10000000);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid offset"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    // The usable space is 0x80000000 bytes long, so once base lies 16 bytes or more above its
    // start, base + 0x7FFFFFF0 is past the end. The difference is returned all the same, and the
    // log line is the only sign.
    EXPECT_EQ(host_to_guest(base, base + 0x7FFFFFF0), 0x7FFFFFF0u);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid pointer"), std::string::npos) << log;

    // Only the first byte is tested: the last usable byte passes.
    uint8_t* end = memory_get_base() + 0x80000000ull - 1;
    EXPECT_TRUE(process_check_offset(base, static_cast<uint32_t>(end - base)));
    // One byte further is the start plus 0x80000000, the first address outside.
    EXPECT_FALSE(process_check_offset(base, static_cast<uint32_t>(end + 1 - base)));
}

TEST_F(ProcessTest, ThreadListHas256Slots)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    // These pointers are only stored and compared here and must not be dereferenced. fake(7) is
    // 0x1700, and fake(999) is 0x3F700, above the last slot's 0x10F00, so it equals none of the
    // 256 in the list.
    auto fake = [](uintptr_t i) { return reinterpret_cast<thread_context*>(0x1000 + i * 0x100); };
    for (uintptr_t i = 0; i < PROCESS_MAX_THREADS; ++i) {
        ASSERT_EQ(process_add_thread(process, fake(i)), 0);
    }
    EXPECT_EQ(process_get_main_thread(process), fake(0));
    testing::internal::CaptureStderr();
    // With every slot taken the add fails, and as fake(999) never got in, removing it fails too.
    // One capture collects both messages.
    EXPECT_EQ(process_add_thread(process, fake(999)), -1);
    EXPECT_EQ(process_remove_thread(process, fake(999)), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to attach a thread in this process"), std::string::npos);
    EXPECT_NE(log.find("failed to detach a thread in this process"), std::string::npos);
    // A removed slot is the first to be taken again.
    EXPECT_EQ(process_remove_thread(process, fake(7)), 0);
    EXPECT_EQ(process_add_thread(process, fake(999)), 0);
    thread_context* threads[PROCESS_MAX_THREADS];
    ASSERT_EQ(process_get_threads(process, threads, PROCESS_MAX_THREADS), PROCESS_MAX_THREADS);
    // Slot 7 was the only free one, so the newcomer sits there and not at the end.
    EXPECT_EQ(threads[7], fake(999));
    // Takes the made-up pointers off the list before TearDown. It goes by the array just read,
    // because slot 7 now holds fake(999) instead of fake(7).
    for (uintptr_t i = 0; i < PROCESS_MAX_THREADS; ++i) {
        process_remove_thread(process, threads[i]);
    }
}

TEST_F(ProcessTest, DefaultEnvironmentAndItsCopy)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    // Two entries of 7 units, each with its NUL, and the literal's own NUL that closes the block:
    // 17 units, or 34 bytes.
    const char16_t expected[] = u"=::=::\\\0=C:=C:\\\0";
    char16_t* copy = process_get_environment(process);
    ASSERT_NE(copy, nullptr);
    // The strings are built with an explicit length, because a comparison that stops at the first
    // NUL would see only the first entry.
    EXPECT_EQ(std::u16string(copy, sizeof expected / 2), std::u16string(expected, sizeof expected / 2));
    EXPECT_EQ(process_block_size(process, copy), static_cast<int64_t>(sizeof expected));
    // The copy is a block of the process's heap, so the caller gives it back with process_free.
    EXPECT_EQ(process_free(process, copy), 0);

    // A block whose closing NULs were removed is still copied bounded and closed (guest
    // code can do that where the record stays writable to it: host pages above 4 KiB).
    for (char16_t& unit : process_record_for_write(process)->environment) {
        unit = u'x';
    }
    copy = process_get_environment(process);
    ASSERT_NE(copy, nullptr);
    // With no NUL left in the record, the copy has to stop after PROCESS_ENVIRONMENT_UNITS units
    // and add the two closing NULs itself.
    EXPECT_EQ(copy[PROCESS_ENVIRONMENT_UNITS], 0);
    EXPECT_EQ(copy[PROCESS_ENVIRONMENT_UNITS + 1], 0);
}

TEST_F(ProcessTest, AnyRunningIgnoresTheSystemProcess)
{
    // The order of creation matters: the first process gets id 1 and is the one that must not
    // count as running.
    process_context* system = create();
    process_context* app = create();
    ASSERT_NE(app, nullptr);
    process_set_running(system, true);
    EXPECT_FALSE(process_any_running());
    process_set_running(app, true);
    EXPECT_TRUE(process_any_running());
    process_set_running(app, false);
    EXPECT_FALSE(process_any_running());
}

TEST_F(ProcessTest, HostRecordsIgnoreGuestWrites)
{
    process_context* process = create();
    ASSERT_NE(process, nullptr);
    heap_context* heap = process_get_heap(process);
    ASSERT_NE(heap, nullptr);
    // Guest code cannot store into the record (its pages are read-only to it); where it
    // could (host pages above 4 KiB), overwriting the id and pointer fields changes nothing
    // the host uses. The host's writable view stands in for such a guest.
    EXPECT_FALSE(memory_is_accessible(&process->id, 4, true));
    EXPECT_TRUE(memory_is_accessible(&process->id, 4, false));
    // A second, writable view of the same bytes. Writing through `process` itself would fault
    // where its pages are read-only.
    process_context* record = process_record_for_write(process);
    record->id = 5;
    record->heap = 0x4141414141414141ull;
    record->lock_mutex = 0x4141414141414141ull;
    EXPECT_EQ(process->id, 5u); // the view and the record are the same bytes
    EXPECT_EQ(process_get_id(process), 1u);
    EXPECT_EQ(process_get_heap(process), heap);
    // The record's mutex field now holds a junk pointer, so locking works only if the host takes
    // the mutex from its own data. The allocation below tests the same for the heap field.
    process_lock(process);
    EXPECT_TRUE(process_lock_held(process));
    process_unlock(process);
    void* block = process_alloc(process, 64);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(process_free(process, block), 0);
}

TEST(ProcessModuleMatch, WholeNamesOrStemsOnly)
{
    const char16_t* name = u"USER32.DLL";
    const char16_t* path = u"c:\\windows\\system32\\user32.dll";
    struct row {
        const char16_t* argument;
        const char16_t* normalised;
        bool expected;
    };
    // The argument is matched against the module's name and its normalised form against the full
    // path, each with or without the extension. The failing rows are near misses: a shorter stem,
    // a longer stem and a cut extension.
    const row rows[] = {
        {u"user32", u"c:\\app\\user32", true},
        {u"USER32", u"c:\\app\\user32", true},
        {u"user32.dll", u"c:\\app\\user32.dll", true},
        {u"C:\\Windows\\System32\\USER32.DLL", path, true},
        {u"c:\\windows\\system32\\user32", u"c:\\windows\\system32\\user32", true},
        {u"user3", u"c:\\app\\user3", false},
        {u"user32x", u"c:\\app\\user32x", false},
        {u"user32x.dll", u"c:\\app\\user32x.dll", false},
        {u"user32.dl", u"c:\\app\\user32.dl", false},
        {u"kernel32", u"c:\\app\\kernel32", false},
    };
    for (const row& r : rows) {
        // gtest messages take no char16_t text, so the argument is narrowed unit by unit. That
        // loses nothing, as the arguments are plain ASCII.
        EXPECT_EQ(process_module_matches(r.argument, r.normalised, name, path), r.expected)
            << std::string(r.argument, r.argument + std::char_traits<char16_t>::length(r.argument));
    }
    // Both paths may be null, and the name alone then decides.
    EXPECT_TRUE(process_module_matches(u"kernel32", nullptr, u"KERNEL32.DLL", nullptr));
}
