// TEBs and Win32 data blocks: the layout guest code reads through FS, TLS indexes and
// values, the last error, per-module data, and the process and thread objects with their
// exit callbacks.
#include "vm/win32/teb.h"

#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32/object.h"
#include "vm/win32/wait.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace ruk::vm;

namespace {

// Initialising this namespace-scope pointer makes the registration run before main, because
// googletest has to know its environments before the tests start. googletest takes ownership of
// the object, so nothing here may delete it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The word is copied with memcpy, so the offset needs no alignment and the block's real type
// doesn't matter. Nothing is bounds-checked: the caller must keep offset + 4 within the block.
uint32_t word_at(const void* block, uint32_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof value);
    return value;
}

// The tests in this file create threads without calling thread_run, so this body just gives
// thread_create_host something to hold.
uint32_t no_body(void*)
{
    return 0;
}

class Win32Teb : public testing::Test {
protected:
    void SetUp() override
    {
        // The resets come before process_create, so that the process and its handle are made in
        // the fresh state. A failed ASSERT here ends SetUp, and googletest then skips the test
        // body.
        vm_state_reset();
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        process = process_create(0, u"teb test", nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        process_handle = win32_create_process_object(process, nullptr);
        ASSERT_NE(0u, process_handle);
    }

    // Gives a bare thread with no kernel object and no TEB. win32_thread adds those, and
    // FullKernelTableFailsTheCreations needs a thread that lacks them.
    thread_context* new_thread() const
    {
        return thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
    }

    // A thread with its object and TEB.
    thread_context* win32_thread(win32_handle* handle = nullptr, tls_block* tls = nullptr) const
    {
        thread_context* thread = new_thread();
        // The checks are EXPECT because googletest's ASSERT macros return without a value, which
        // does not compile in a function that returns the thread.
        EXPECT_NE(nullptr, thread);
        win32_handle made = win32_create_thread_object(thread, process, tls);
        EXPECT_NE(0u, made);
        if (handle != nullptr) {
            *handle = made;
        }
        return thread;
    }

    process_context* process = nullptr;
    uint8_t* base = nullptr;
    win32_handle process_handle = 0;
};

} // namespace

TEST_F(Win32Teb, ProcessObjectAndDataBlock)
{
    // The mask keeps the upper half of the handle, so a value such as 0x7FFF0001 passes and the
    // check does not depend on which table entry was given out.
    EXPECT_EQ(0x7FFF0000u, process_handle & 0xFFFF0000u);
    EXPECT_EQ(4u, win32_get_object_type(process_handle));
    EXPECT_EQ(process, win32_get_process(process_handle));
    EXPECT_EQ(nullptr, win32_get_object(process_handle)->owner); // no parent
    EXPECT_EQ(0, win32_get_object(process_handle)->signaled);
    EXPECT_EQ(process_handle, win32_get_process_handle(process));
    auto* data = process_get_win32_data(process);
    ASSERT_NE(nullptr, data);
    // TLS index 0 is already taken when the data block is made, which is why the first
    // win32_tls_alloc in TlsIndexAllocation returns 1.
    EXPECT_EQ(1, data->tls_in_use[0]);
    EXPECT_EQ(0, data->tls_in_use[1]);
    EXPECT_EQ(process_handle, data->process_handle);

    process_context* child = process_create(0, u"teb child", nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, child);
    win32_handle child_handle = win32_create_process_object(child, process);
    // The second argument of win32_create_process_object becomes the owner. SetUp passes null,
    // which gives the "no parent" case checked above.
    EXPECT_EQ(process, win32_get_object(child_handle)->owner);
}

TEST_F(Win32Teb, TebLayoutAsGuestCodeReadsIt)
{
    win32_handle handle = 0;
    thread_context* thread = win32_thread(&handle);
    void* block = thread_get_teb(thread);
    ASSERT_NE(nullptr, block);
    cpu_context* cpu = thread_get_cpu(thread);
    ASSERT_NE(nullptr, cpu);
    // The TEB holds guest addresses, so the host pointer is converted once and the pointer fields
    // below are compared with this value.
    uint32_t self = host_to_guest(base, block);

    EXPECT_EQ(self, cpu_get_segment_base(cpu, CPU_SEGMENT_FS));
    EXPECT_EQ(0u, word_at(block, 0x00));                       // ExceptionList
    // This comparison holds because the thread has not run yet, so its ESP is still the initial
    // one.
    EXPECT_EQ(cpu->esp, word_at(block, 0x04));                 // StackBase: the initial ESP
    EXPECT_EQ(thread_get_stack_base(thread), word_at(block, 0x08)); // StackLimit
    EXPECT_EQ(self, word_at(block, 0x18));
    EXPECT_EQ(process_get_id(process), word_at(block, 0x20));
    EXPECT_EQ(thread_get_id(thread), word_at(block, 0x24));
    // 0xE10 is where TLS slot 0 lies inside the TEB, so without a given block the pointer leads
    // back into the TEB itself.
    EXPECT_EQ(self + 0xE10, word_at(block, 0x2C));             // no main module: own slots
    EXPECT_NE(0u, word_at(block, 0x30));                       // the process's PEB
    EXPECT_EQ(win32_get_peb(process), word_at(block, 0x30));
    EXPECT_EQ(handle, word_at(block, 0x2000));
    EXPECT_EQ(handle, thread_get_handle(thread));
    // Guest code sees the same words through FS.
    EXPECT_EQ(self, cpu_read_u32(cpu, self + 0x18));
    EXPECT_EQ(thread_get_id(thread), cpu_read_u32(cpu, self + 0x24));

    win32_object* object = win32_get_object(handle);
    EXPECT_EQ(5u, object->type);
    EXPECT_EQ(process, object->owner);
    EXPECT_EQ(thread, win32_get_thread(handle));
    EXPECT_EQ(0, object->signaled);
}

TEST_F(Win32Teb, TlsPointerNamesTheGivenBlock)
{
    // The block comes from process_alloc because host_to_guest can express an address relative to
    // the process base. Just the address is checked, not the contents.
    void* tls = process_alloc(process, 24);
    ASSERT_NE(nullptr, tls);
    thread_context* thread = win32_thread(nullptr, static_cast<tls_block*>(tls));
    EXPECT_EQ(host_to_guest(base, tls), word_at(thread_get_teb(thread), 0x2C));
}

TEST_F(Win32Teb, TlsIndexAllocation)
{
    // The value 99 is no expected result, so the check after the call proves that the index was
    // really written.
    uint32_t index = 99;
    ASSERT_EQ(0, win32_tls_alloc(process, &index));
    EXPECT_EQ(1u, index);
    // Index 0 is reserved and 1 was just given out, so this takes 2 up to TLS_SLOTS - 1 in rising
    // order and leaves the table full for the failing call below.
    for (uint32_t expected = 2; expected < TLS_SLOTS; ++expected) {
        ASSERT_EQ(0, win32_tls_alloc(process, &index));
        ASSERT_EQ(expected, index);
    }
    index = 99;
    EXPECT_EQ(-1, win32_tls_alloc(process, &index));
    // A failed allocation sets the index to 0, which is also a real slot number, so callers must
    // go by the return value and not by the index.
    EXPECT_EQ(0u, index);

    // Freeing 5 opens one gap in the full table. The second free of it is refused, and so is 1088,
    // the first index past the last slot, 1087. The next allocation must then find the gap and
    // return 5.
    EXPECT_EQ(0, win32_tls_free(process, 5));
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, win32_tls_free(process, 5));
    EXPECT_EQ(-1, win32_tls_free(process, 1088));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "TLS index 5 is not allocated.\n")) << log;
    EXPECT_TRUE(contains(log, "invalid TLS index 1088\n")) << log;
    ASSERT_EQ(0, win32_tls_alloc(process, &index));
    EXPECT_EQ(5u, index);
}

TEST_F(Win32Teb, TlsValuesLiveInTheTebOfEachThread)
{
    thread_context* first = win32_thread();
    thread_context* second = win32_thread();
    void* block = thread_get_teb(first);
    struct row {
        uint32_t index;
        uint32_t offset;
    };
    // The slots lie in two separate runs of 4-byte words. Indexes 0 to 63 start at 0xE10, so 63 is
    // at 0xE10 + 0xFC = 0xF0C. Indexes from 64 start at 0x1000, so 1087 is at 0x1000 + 1023 * 4 =
    // 0x1FFC. The rows test both ends of each run.
    for (row r : {row{0, 0xE10}, row{63, 0xF0C}, row{64, 0x1000}, row{1087, 0x1FFC}}) {
        // Starting at 1 shows that reading a fresh slot stores 0 and does not just leave the
        // variable alone.
        uint32_t value = 1;
        EXPECT_EQ(0, thread_tls_get_value(first, r.index, &value));
        EXPECT_EQ(0u, value) << r.index;
        EXPECT_EQ(0, thread_tls_set_value(first, r.index, 0xA5000000 + r.index));
        EXPECT_EQ(0xA5000000 + r.index, word_at(block, r.offset)) << r.index;
        EXPECT_EQ(0, thread_tls_get_value(first, r.index, &value));
        EXPECT_EQ(0xA5000000 + r.index, value);
        EXPECT_EQ(0, thread_tls_get_value(second, r.index, &value));
        EXPECT_EQ(0u, value) << "another thread's slot " << r.index;
    }
    testing::internal::CaptureStderr();
    uint32_t value = 0;
    EXPECT_EQ(-1, thread_tls_set_value(first, 1088, 1));
    // The largest index is logged as 4294967295, so it is treated as unsigned and cannot slip past
    // the range check as -1.
    EXPECT_EQ(-1, thread_tls_get_value(first, 0xFFFFFFFF, &value));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "invalid TLS index 1088\n")) << log;
    EXPECT_TRUE(contains(log, "invalid TLS index 4294967295\n")) << log;
}

TEST_F(Win32Teb, LastErrorIsTheWordAtFs34)
{
    thread_context* thread = win32_thread();
    EXPECT_EQ(0u, thread_get_last_error(thread));
    teb* block = thread_set_last_error(thread, 183);
    EXPECT_EQ(thread_get_teb(thread), block);
    EXPECT_EQ(183u, thread_get_last_error(thread));
    cpu_context* cpu = thread_get_cpu(thread);
    // Reads the error the way guest code would, through the FS base plus 0x34, to show that the
    // setter and the guest share one word.
    EXPECT_EQ(183u, cpu_read_u32(cpu, cpu_get_segment_base(cpu, CPU_SEGMENT_FS) + 0x34));
}

TEST_F(Win32Teb, PerModuleDataIsKeptOutOfGuestMemory)
{
    int a = 0;
    int b = 0;
    // Ids 0 and 63 are the two ends of the valid range. Id 64 is refused further down and logged
    // in hexadecimal as 0x00000040.
    win32_set_process_data(process, 0, &a);
    win32_set_process_data(process, 63, &b);
    EXPECT_EQ(&a, win32_get_process_data(process, 0));
    EXPECT_EQ(&b, win32_get_process_data(process, 63));
    EXPECT_EQ(nullptr, win32_get_process_data(process, 1));

    thread_context* first = win32_thread();
    thread_context* second = win32_thread();
    win32_set_thread_data(first, 5, &a);
    EXPECT_EQ(&a, win32_get_thread_data(first, 5));
    EXPECT_EQ(nullptr, win32_get_thread_data(second, 5));
    // Guest code could rewrite the TEB and the data block: no host pointer is read from there.
    std::memset(static_cast<uint8_t*>(thread_get_teb(first)) + 0x2004, 0x41, 0x200);
    EXPECT_EQ(&a, win32_get_thread_data(first, 5));
    // The memset above starts at 0x2004, just past the handle word at 0x2000, so the handle has to
    // be overwritten separately. thread_get_handle must still not return the forged value.
    static_cast<teb*>(thread_get_teb(first))->thread_handle = 0x7FFF0001;
    EXPECT_NE(0x7FFF0001u, thread_get_handle(first));

    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, win32_get_process_data(process, 64));
    win32_set_process_data(process, 64, &a);
    EXPECT_EQ(nullptr, win32_get_thread_data(first, 64));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "invalid module id 0x00000040\n")) << log;
}

TEST_F(Win32Teb, ExitCallbacksStoreTheCodeAndSignal)
{
    // The exit callback is called directly, so no thread has to run. The code and the signal land
    // in the kernel object and are read back through its handle.
    EXPECT_EQ(0, win32_on_process_exit(process, 42));
    uint32_t code = 0;
    EXPECT_EQ(0, win32_get_process_exit_code(process_handle, &code));
    EXPECT_EQ(42u, code);
    EXPECT_EQ(1, win32_is_signaled(process_handle));

    win32_handle handle = 0;
    thread_context* thread = win32_thread(&handle);
    int data = 0;
    win32_set_thread_data(thread, 2, &data);
    EXPECT_EQ(0, win32_on_thread_exit(thread, 7));
    EXPECT_EQ(nullptr, thread_get_teb(thread)); // the shrink freed it
    EXPECT_EQ(0u, thread_get_handle(thread));
    EXPECT_EQ(nullptr, win32_get_thread_data(thread, 2));
    // The exit code is still readable through the handle after the TEB and the thread's own data
    // are gone, because it is kept in the object.
    EXPECT_EQ(0, win32_get_thread_exit_code(handle, &code));
    EXPECT_EQ(7u, code);
    EXPECT_EQ(1, win32_is_signaled(handle));
}

TEST_F(Win32Teb, ClosedThreadHandleReusedByAnotherThreadIsNotSignalledAtExit)
{
    win32_handle first_handle = 0;
    thread_context* first = win32_thread(&first_handle);
    // CloseHandle right after CreateThread: the object goes, its handle value is free.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, win32_release_object(first_handle));
    testing::internal::GetCapturedStderr();
    // Releasing the object also clears the handle the thread remembers. Without that, the exit
    // below would act on whatever object holds the value by then.
    EXPECT_EQ(0u, thread_get_handle(first));
    win32_handle second_handle = 0;
    win32_thread(&second_handle);
    // This is the precondition of the test: unless the value was really reused, the checks below
    // would pass without proving anything.
    ASSERT_EQ(first_handle, second_handle);

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, win32_on_thread_exit(first, 3));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, win32_is_signaled(second_handle));
    uint32_t code = 0;
    EXPECT_EQ(0, win32_get_thread_exit_code(second_handle, &code));
    // If the first thread's exit had gone to the reused handle, its code 3 would show up here.
    EXPECT_NE(3u, code);
}

TEST_F(Win32Teb, ProcessObjectOfARunningProcessWarnsWhenDestroyed)
{
    process_set_running(process, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, win32_release_object(process_handle));
    std::string log = testing::internal::GetCapturedStderr();
    char expected[96];
    // The expected text is built at run time because the address and the handle vary, and because
    // the C library decides how %p is written.
    std::snprintf(expected, sizeof expected, "process %p(0x%08x) does not terminate\n", static_cast<void*>(process),
                  process_handle);
    EXPECT_TRUE(contains(log, expected)) << log;
    process_set_running(process, false);
    EXPECT_EQ(0u, win32_get_process_handle(process));
    // With its handle already cleared to 0, the process still exits with success, so closing the
    // object early is not an error.
    EXPECT_EQ(0, win32_on_process_exit(process, 1)); // nothing left to signal
}

TEST_F(Win32Teb, FullKernelTableFailsTheCreations)
{
    // The thread comes from new_thread and not win32_thread, because the last check needs a thread
    // that had no TEB before the failed creation.
    thread_context* thread = new_thread();
    ASSERT_NE(nullptr, thread);
    // Creates objects until the table refuses one, so the test does not depend on the table's
    // size. Capturing starts afterwards, which keeps messages from the filling out of the log.
    while (win32_create_object(WIN32_OBJECT_FILE, 0, nullptr, nullptr, nullptr) != 0) {
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, win32_create_thread_object(thread, process, nullptr));
    EXPECT_EQ(0u, win32_create_process_object(process, nullptr));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to create a thread object\n")) << log;
    EXPECT_TRUE(contains(log, "failed to create a process object\n")) << log;
    EXPECT_EQ(nullptr, thread_get_teb(thread));
}
