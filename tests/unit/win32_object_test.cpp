// Win32 objects: handle encodings and slot choice of the three tables, lookups, references,
// duplication (no handle may outlive its object), destroy callbacks, counts and marks, the
// recursive Win32 lock, and the process and thread object accessors.
#include "vm/win32/object.h"

#include "vm/config.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/vm.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;

namespace {

// Starts each test with empty object tables and no Win32 heap behind them; the heap test at the
// end sets one. Handles are therefore predictable, and tests can compare them with fixed numbers.
class Win32Object : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        win32_objects_reset(nullptr);
    }

    // Shorthand for creating an object. The order differs from win32_create_object: here the
    // destroy callback comes before the data pointer, there after it.
    static win32_handle make(uint32_t type, uint64_t payload = 0, win32_destroy_callback destroy = nullptr,
                             void* data = nullptr)
    {
        return win32_create_object(type, payload, data, destroy, nullptr);
    }
};

// Returns what the body writes to stderr. gtest allows one stderr capture at a time, so the body
// must not start another.
std::string captured(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// A handle is its table's base plus the slot number: 0x7FFF0000 for kernel, 0x6D100000 for GDI and
// 0 for user objects. Slot 0 is not handed out, so the first handles end in 1 and no valid handle
// is 0.
TEST_F(Win32Object, FirstHandlesOfEachTable)
{
    EXPECT_EQ(0x7FFF0001u, make(WIN32_OBJECT_EVENT));
    EXPECT_EQ(0x7FFF0002u, make(WIN32_OBJECT_FILE));
    EXPECT_EQ(0x6D100001u, make(WIN32_OBJECT_PEN));
    EXPECT_EQ(1u, make(WIN32_OBJECT_MENU));
    EXPECT_EQ(2, win32_get_kernel_object_count());
    EXPECT_EQ(1, win32_get_gdi_object_count());
    EXPECT_EQ(1, win32_get_user_object_count());
}

// Windows take the lowest free even slot, other user objects the lowest free slot of either kind.
// After window 2 is released the icon takes slot 2, the next window has to skip the free slot 5
// and gets 6, and the menu then fills 5.
TEST_F(Win32Object, WindowsTakeEvenUserSlotsOnly)
{
    EXPECT_EQ(1u, make(WIN32_OBJECT_MENU));
    win32_handle window = make(WIN32_OBJECT_WINDOW);
    EXPECT_EQ(2u, window);
    EXPECT_EQ(3u, make(WIN32_OBJECT_CURSOR));
    EXPECT_EQ(4u, make(WIN32_OBJECT_WINDOW));
    EXPECT_EQ(0, win32_release_object(window));
    EXPECT_EQ(2u, make(WIN32_OBJECT_ICON));
    EXPECT_EQ(6u, make(WIN32_OBJECT_WINDOW));
    EXPECT_EQ(5u, make(WIN32_OBJECT_MENU));
}

TEST_F(Win32Object, FreedSlotIsReusedLowestFirst)
{
    win32_handle first = make(WIN32_OBJECT_MUTEX);
    win32_handle second = make(WIN32_OBJECT_MUTEX);
    // A third object stays alive above the two freed slots, so reuse has to go back below a slot
    // in use.
    make(WIN32_OBJECT_MUTEX);
    // Released in descending order: reuse in order of release would give the second slot first.
    ASSERT_EQ(0, win32_release_object(second));
    ASSERT_EQ(0, win32_release_object(first));
    EXPECT_EQ(first, make(WIN32_OBJECT_SEMAPHORE));
    EXPECT_EQ(second, make(WIN32_OBJECT_SEMAPHORE));
    win32_handle gdi = make(WIN32_OBJECT_BRUSH);
    ASSERT_EQ(0, win32_release_object(gdi));
    // A freed slot is not tied to the type it held: the brush's slot goes to a font.
    EXPECT_EQ(gdi, make(WIN32_OBJECT_FONT));
}

TEST_F(Win32Object, TypeCodesChooseTheTable)
{
    struct row {
        uint32_t type;
        win32_handle base;
    };
    // Type codes from all three ranges, with the upper half their handles must carry. User handles
    // have a zero upper half.
    const row rows[] = {{2, 0x7FFF0000}, {3, 0x7FFF0000}, {8, 0x7FFF0000}, {11, 0x6D100000}, {14, 0x6D100000},
                        {19, 0x6D100000}, {24, 0x6D100000}, {27, 0}, {28, 0}, {30, 0}};
    for (const row& r : rows) {
        win32_handle handle = make(r.type);
        ASSERT_NE(0u, handle) << r.type;
        EXPECT_EQ(r.base, handle & 0xFFFF0000u) << r.type;
        EXPECT_EQ(r.type, win32_get_object_type(handle));
    }
    // Codes below, between and above the valid ranges. The log prints the code as a signed number,
    // so 0x80000000 appears as -2147483648.
    for (uint32_t bad : {0u, 1u, 9u, 10u, 25u, 26u, 31u, 0x80000000u}) {
        std::string log = captured([&] { EXPECT_EQ(0u, make(bad)) << bad; });
        EXPECT_TRUE(contains(log, "invalid object type: " + std::to_string(static_cast<int>(bad)) + "\n")) << log;
    }
}

TEST_F(Win32Object, LookupOfEmptyAndUndecodableHandles)
{
    // Slot 0 and unused slots decode to a table but hold nothing, which is an ordinary miss: null,
    // and no log line.
    std::string quiet = captured([] {
        EXPECT_EQ(nullptr, win32_get_object(0));
        EXPECT_EQ(nullptr, win32_get_object(0x7FFF0000));
        EXPECT_EQ(nullptr, win32_get_object(0x6D100000));
        EXPECT_EQ(nullptr, win32_get_object(0x7FFF0009));
        EXPECT_FALSE(win32_is_valid_handle(0x3FFF));
    });
    EXPECT_EQ("", quiet);
    // These belong to no table. 0x4000 lies just past 0x3FFF, which is still accepted quietly
    // above, and 0x6D110001 misses the GDI base by one in its upper half. Such values are all
    // reported as user handles.
    for (win32_handle bad : {0x00004000u, 0x12345678u, 0x6D110001u, 0xFFFFFFFFu}) {
        std::string log = captured([&] { EXPECT_EQ(nullptr, win32_get_object(bad)); });
        char expected[64];
        std::snprintf(expected, sizeof expected, "invalid user object handle: 0x%08x\n", bad);
        EXPECT_TRUE(contains(log, expected)) << log;
    }
}

TEST_F(Win32Object, HeaderAndAccessors)
{
    int record = 0;
    // The 12 is the payload size in bytes. The data pointer is separate from the payload and is
    // handed back unchanged by win32_get_object_ptr.
    win32_handle event = make(WIN32_OBJECT_EVENT, 12, nullptr, &record);
    win32_object* object = win32_get_object(event);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(6u, object->type);
    EXPECT_EQ(0, object->signaled);
    EXPECT_EQ(1, object->reference_count);
    EXPECT_NE(nullptr, object->signal);
    EXPECT_EQ(12u, win32_get_object_size(event));
    // The payload follows the header directly, so its address is one header past the object.
    EXPECT_EQ(static_cast<void*>(object + 1), win32_get_object_data(event));
    EXPECT_EQ(&record, win32_get_object_ptr(event));
    EXPECT_EQ(win32_get_object_data(event), get_object_data(event));

    win32_handle pen = make(WIN32_OBJECT_PEN);
    // A pen starts out signaled, whereas the event above does not.
    EXPECT_EQ(1, win32_get_object(pen)->signaled);
    EXPECT_EQ(nullptr, win32_get_object_data(pen)); // no payload

    // Unlike win32_get_object, these accessors log when the slot is empty. Each call adds its own
    // line, which makes four.
    std::string log = captured([] {
        EXPECT_EQ(0u, win32_get_object_type(0x7FFF0077));
        EXPECT_EQ(0u, win32_get_object_size(0x7FFF0077));
        EXPECT_EQ(nullptr, win32_get_object_data(0x7FFF0077));
        EXPECT_EQ(nullptr, win32_get_object_ptr(0x7FFF0077));
    });
    size_t lines = 0;
    for (size_t at = log.find("failed to get object (handle=0x7fff0077)\n"); at != std::string::npos;
         at = log.find("failed to get object (handle=0x7fff0077)\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(4u, lines) << log;
}

// Both calls return the count after the change. A release result of 0 therefore means the object
// was just freed, and -1 means the handle named nothing.
TEST_F(Win32Object, ReferencesCountUpAndTheLastReleaseFrees)
{
    win32_handle event = make(WIN32_OBJECT_EVENT);
    EXPECT_EQ(2, win32_add_ref(event));
    EXPECT_EQ(3, win32_add_ref(event));
    EXPECT_EQ(2, win32_release_object(event));
    EXPECT_EQ(1, win32_release_object(event));
    EXPECT_EQ(1, win32_get_kernel_object_count());
    EXPECT_EQ(0, win32_release_object(event));
    EXPECT_EQ(nullptr, win32_get_object(event));
    EXPECT_EQ(0, win32_get_kernel_object_count());
    std::string log = captured([&] {
        EXPECT_EQ(-1, win32_release_object(event));
        EXPECT_EQ(-1, win32_add_ref(event));
    });
    EXPECT_TRUE(contains(log, "failed to get object (handle=0x7fff0001)\n")) << log;
}

// A duplicate is a second handle to the same object, with one more reference. The kernel count
// stays at 1 because it counts objects, not handles.
TEST_F(Win32Object, DuplicateSharesTheObjectAndHoldsItsOwnReference)
{
    win32_handle event = make(WIN32_OBJECT_EVENT);
    win32_handle copy = win32_duplicate_handle(event);
    ASSERT_EQ(0x7FFF0002u, copy);
    EXPECT_EQ(win32_get_object(event), win32_get_object(copy));
    EXPECT_EQ(2, win32_get_object(event)->reference_count);
    EXPECT_EQ(1, win32_get_kernel_object_count());
    // The last-handle mark follows duplicates too, not only newly created objects.
    EXPECT_EQ(copy, win32_last_kernel_handle());

    EXPECT_EQ(1, win32_release_object(event));
    ASSERT_NE(nullptr, win32_get_object(copy));
    EXPECT_EQ(6u, win32_get_object_type(copy));
    EXPECT_EQ(0, win32_release_object(copy));
    // No handle names the freed object: both slots are empty and free for reuse.
    EXPECT_EQ(nullptr, win32_get_object(copy));
    EXPECT_EQ(nullptr, win32_get_object(event));
    EXPECT_EQ(0, win32_get_kernel_object_count());
    // New objects get exactly the two old handles, so both the original slot and the duplicate's
    // slot were emptied.
    EXPECT_EQ(event, make(WIN32_OBJECT_FILE));
    EXPECT_EQ(copy, make(WIN32_OBJECT_FILE));
}

TEST_F(Win32Object, FinalReleaseThroughTheOriginalClearsEveryDuplicate)
{
    win32_handle mutex = make(WIN32_OBJECT_MUTEX);
    make(WIN32_OBJECT_FILE);
    win32_handle copy1 = win32_duplicate_handle(mutex);
    // Duplicating a duplicate raises the same shared count, here to 3.
    win32_handle copy2 = win32_duplicate_handle(copy1);
    EXPECT_EQ(3, win32_get_object(mutex)->reference_count);
    // All three releases go through the original handle, which stays usable until the count
    // reaches 0. The final one must empty the slots of both copies as well, or they would point to
    // freed memory.
    EXPECT_EQ(2, win32_release_object(mutex));
    EXPECT_EQ(1, win32_release_object(mutex));
    EXPECT_EQ(0, win32_release_object(mutex));
    for (win32_handle handle : {mutex, copy1, copy2}) {
        EXPECT_EQ(nullptr, win32_get_object(handle)) << std::hex << handle;
    }
    // The unrelated file object survives.
    EXPECT_EQ(1, win32_get_kernel_object_count());
}

TEST_F(Win32Object, OnlyKernelObjectsCanBeDuplicated)
{
    win32_handle window = make(WIN32_OBJECT_WINDOW);
    win32_handle pen = make(WIN32_OBJECT_PEN);
    std::string log = captured([&] {
        EXPECT_EQ(0u, win32_duplicate_handle(window));
        EXPECT_EQ(0u, win32_duplicate_handle(pen));
        // No object has this handle, so there is nothing to duplicate.
        EXPECT_EQ(0u, win32_duplicate_handle(0x7FFF0123));
    });
    EXPECT_TRUE(contains(log, "invalid object type 27\n")) << log;
    EXPECT_TRUE(contains(log, "invalid object type 11\n")) << log;
    // A refused duplication must not leave an extra reference behind, since no handle would ever
    // release it.
    EXPECT_EQ(1, win32_get_object(pen)->reference_count);
    EXPECT_EQ(1, win32_get_user_object_count());
}

namespace {
std::atomic<int> g_destroyed{0};
std::atomic<bool> g_destroy_saw_object{false};
// Reports failure by returning a nonzero value. It also looks its own handle up, so the slot may
// be emptied only after the callback has run.
int failing_destroy(win32_handle handle)
{
    g_destroy_saw_object = win32_get_object(handle) != nullptr;
    ++g_destroyed;
    return 1;
}
} // namespace

TEST_F(Win32Object, FailingDestroyCallbackStillFreesTheSlot)
{
    g_destroyed = 0;
    win32_handle file = make(WIN32_OBJECT_FILE, 0, failing_destroy);
    // The callback's failure is logged but not passed on: the release still returns 0 as for any
    // last reference.
    std::string log = captured([&] { EXPECT_EQ(0, win32_release_object(file)); });
    EXPECT_EQ(1, g_destroyed.load());
    EXPECT_TRUE(g_destroy_saw_object.load()); // the callback can still look its handle up
    EXPECT_TRUE(contains(log, "failed to call object->destroy()\n")) << log;
    EXPECT_EQ(nullptr, win32_get_object(file));
    EXPECT_EQ(0, win32_get_kernel_object_count());
}

// The marks keep the lowest and highest kernel handles handed out, even once the objects are gone.
// They bound the range in use so far; a handle between them may be empty.
TEST_F(Win32Object, KernelMarksAreNeverLowered)
{
    win32_handle a = make(WIN32_OBJECT_EVENT);
    win32_handle b = make(WIN32_OBJECT_EVENT);
    EXPECT_EQ(a, win32_first_kernel_handle());
    EXPECT_EQ(b, win32_last_kernel_handle());
    win32_release_object(a);
    win32_release_object(b);
    EXPECT_EQ(a, win32_first_kernel_handle());
    EXPECT_EQ(b, win32_last_kernel_handle());
}

TEST_F(Win32Object, FullUserTableGivesZeroWithoutALogLine)
{
    // Starts at 1 because slot 0 is reserved, so WIN32_USER_SLOTS - 1 menus fill the table.
    for (uint32_t i = 1; i < WIN32_USER_SLOTS; ++i) {
        ASSERT_EQ(i, make(WIN32_OBJECT_MENU));
    }
    std::string log = captured([] {
        EXPECT_EQ(0u, make(WIN32_OBJECT_MENU));
        EXPECT_EQ(0u, make(WIN32_OBJECT_WINDOW));
    });
    EXPECT_EQ("", log);
    // Slot 7 is now the only free one. It is odd, so the window is refused although the table has
    // room, and the icon gets it.
    win32_release_object(7);
    EXPECT_EQ(0u, make(WIN32_OBJECT_WINDOW)); // odd slots are no place for a window
    EXPECT_EQ(7u, make(WIN32_OBJECT_ICON));
}

TEST_F(Win32Object, ConcurrentCreateReferenceAndReleaseStayConsistent)
{
    win32_handle shared = make(WIN32_OBJECT_SEMAPHORE);
    std::atomic<bool> duplicate_failed{false};
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread appends only to its own list, so the lists need
    // no lock.
    std::vector<std::vector<win32_handle>> made(6);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each pass takes two references, this one and the duplicate's, and gives both
                // back. The shared semaphore must therefore end at its initial count of 1.
                win32_add_ref(shared);
                win32_handle copy = win32_duplicate_handle(shared);
                if (copy == 0) {
                    duplicate_failed = true;
                }
                win32_release_object(copy);
                win32_release_object(shared);
                win32_handle own = make(WIN32_OBJECT_EVENT);
                // Half of the events are released at once, so slots are freed and reused while
                // other threads create; the other half is kept for the check after the joins.
                if (i % 2 == 0) {
                    win32_release_object(own);
                } else {
                    made[t].push_back(own);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(duplicate_failed.load());
    EXPECT_EQ(1, win32_get_object(shared)->reference_count);
    std::set<win32_handle> unique;
    for (auto& list : made) {
        unique.insert(list.begin(), list.end());
    }
    // Six threads keep 1000 events each. If two threads had been given the same handle, the set
    // would be smaller than 6000.
    EXPECT_EQ(6u * 1000u, unique.size());
    // The one added is the shared semaphore.
    EXPECT_EQ(static_cast<int32_t>(unique.size()) + 1, win32_get_kernel_object_count());
}

TEST_F(Win32Object, LockIsRecursiveAndReleasedByTheLastUnlock)
{
    auto other_can_lock = [] {
        std::atomic<bool> got{false};
        std::thread other([&] {
            // A thread that does not own the lock changes nothing by unlocking.
            win32_unlock(false);
            win32_unlock(true);
            win32_lock();
            got = true;
            win32_unlock(false);
        });
        SDL_Delay(50);
        bool early = got.load();
        return std::make_pair(early, std::move(other));
    };

    win32_lock();
    win32_lock();
    EXPECT_EQ(2, win32_lock_depth());
    auto [early, other] = other_can_lock();
    EXPECT_FALSE(early); // still held here
    win32_unlock(false);
    EXPECT_EQ(1, win32_lock_depth());
    win32_unlock(false);
    EXPECT_EQ(0, win32_lock_depth());
    other.join();

    win32_lock();
    win32_lock();
    win32_lock();
    // With true, one call gives up every level the thread holds: the depth falls from 3 straight
    // to 0.
    win32_unlock(true);
    EXPECT_EQ(0, win32_lock_depth());
    auto [free_now, third] = other_can_lock();
    third.join();
    EXPECT_TRUE(free_now);
    win32_unlock(false); // not held: nothing happens
    EXPECT_EQ(0, win32_lock_depth());
}

// win32_unlock_all returns the depth it gave up, and win32_relock takes that number to restore it.
// A caller can thus let go of the lock completely for a while and continue at the same level of
// nesting.
TEST_F(Win32Object, UnlockAllAndRelockRestoreTheDepth)
{
    win32_lock();
    win32_lock();
    win32_lock();
    EXPECT_EQ(3, win32_unlock_all());
    EXPECT_EQ(0, win32_lock_depth());
    win32_relock(3);
    EXPECT_EQ(3, win32_lock_depth());
    win32_unlock(true);
    // Nothing is held any more, so the result is 0, which is not an error.
    EXPECT_EQ(0, win32_unlock_all());
}

TEST_F(Win32Object, ProcessAndThreadObjectAccessorsCheckTheType)
{
    int process_record = 0;
    int thread_record = 0;
    // The 4-byte payload holds the exit code, while the data pointer names the process or thread
    // record.
    win32_handle process = make(WIN32_OBJECT_PROCESS, 4, nullptr, &process_record);
    win32_handle thread = make(WIN32_OBJECT_THREAD, 4, nullptr, &thread_record);
    *static_cast<uint32_t*>(win32_get_object_data(process)) = 259;
    *static_cast<uint32_t*>(win32_get_object_data(thread)) = 7;
    // The records are plain ints posing as contexts: only addresses are compared, nothing is read
    // through them.
    EXPECT_EQ(reinterpret_cast<process_context*>(&process_record), win32_get_process(process));
    EXPECT_EQ(reinterpret_cast<thread_context*>(&thread_record), win32_get_thread(thread));
    uint32_t code = 0;
    EXPECT_EQ(0, win32_get_process_exit_code(process, &code));
    EXPECT_EQ(259u, code);
    EXPECT_EQ(0, win32_get_thread_exit_code(thread, &code));
    EXPECT_EQ(7u, code);

    std::string log = captured([&] {
        // Process and thread handles come from the same kernel table, so only the type check keeps
        // them apart. The log gives the type found, 5 for the thread and 4 for the process.
        EXPECT_EQ(-1, win32_get_process_exit_code(thread, &code));
        EXPECT_EQ(nullptr, win32_get_thread(process));
        EXPECT_EQ(-1, win32_get_thread_exit_code(0x7FFF0100, &code));
    });
    EXPECT_TRUE(contains(log, "invalid object type 5\n")) << log;
    EXPECT_TRUE(contains(log, "invalid object type 4\n")) << log;
    EXPECT_TRUE(contains(log, "failed to get object (handle=0x7fff0100)\n")) << log;
}

// Does without the fixture because it needs a real heap. The order is fixed: memory first, then an
// owner, then a heap for that owner, and only then the object layer that allocates from it.
TEST(Win32Heap, AllocatesFromTheWin32Heap)
{
    config_reset();
    ASSERT_EQ(0, memory_init());
    page_owner* owner = memory_create_owner(u"win32");
    heap_context* heap = heap_create(owner, 0, nullptr);
    ASSERT_NE(nullptr, heap);
    win32_objects_reset(heap);
    void* block = win32_alloc(100);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(heap_is_block(heap, block));
    // The size reported is the one asked for, not a rounded one.
    EXPECT_EQ(100, heap_get_block_size(heap, block));
    EXPECT_EQ(0, win32_free(block));
    // Detaches the heap before the memory under it goes away, so that the object layer does not
    // keep a pointer to it.
    win32_objects_reset(nullptr);
    memory_shutdown();
}
