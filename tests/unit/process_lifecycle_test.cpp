// Process lifecycle: loading an executable and DLLs (built-in descriptors registered by the
// test, the MinGW-built guest program), start thunks, the run of the first thread to its
// result, ExitProcess, the stop of every process, and the fan-out of host input. Entry
// points are thunk blocks, which the run loop calls without translating guest code.
#include "vm/process_lifecycle.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// An app folder whose drive C: holds the guest program and a copy of it whose kernel32
// import names a DLL that exists nowhere.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("process_lifecycle_test") {}

protected:
    // gtest's ASSERT macros return from the enclosing function, so a failed check here leaves the
    // drive without the files written below it.
    void fill(const std::string& base) override
    {
        std::string program = std::string(PONDLE_BINARY_DIR) + "/tests/guest/hello_kernel32.exe";
        std::ifstream in(program, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An ifstream that failed to open throws nothing and reads as empty, so this check is what
        // catches a guest program that has not been built.
        ASSERT_FALSE(bytes.empty()) << program;
        std::ofstream(base + "/c/hello_kernel32.exe", std::ios::binary) << bytes;
        size_t at = bytes.find("KERNEL32.dll");
        ASSERT_NE(std::string::npos, at);
        // Both names are 12 characters long, so the replacement keeps the file size and every
        // offset in the executable. Only the first occurrence changes.
        bytes.replace(at, 12, "NOSUCHDL.dll");
        std::ofstream(base + "/c/missing.exe", std::ios::binary) << bytes;
    }
};

// Registration happens during static initialisation, before the tests run. gtest takes ownership
// of the environment and deletes it, so nothing here may free it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// These are atomics because the exit callback may run on a thread of the process while the test
// thread reads them.
std::atomic<int> g_exit_calls{0};
std::atomic<uint32_t> g_exit_code{0};
std::atomic<int> g_exit_answer{0};

// The code is stored before the counter goes up, so a reader who sees the new count also sees the
// code that belongs to it. The answer comes from g_exit_answer, which lets a test make the
// callback fail without a second callback.
int record_exit(process_context*, uint32_t code)
{
    g_exit_code.store(code);
    g_exit_calls.fetch_add(1);
    return g_exit_answer.load();
}

// The guest result travels in eax, as with a real entry point. The 5 set here is what the exit
// callback is expected to receive.
uint32_t entry_returns_5(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->eax = 5;
    return 0;
}

uint32_t entry_exits_3(cpu_context* cpu, uint8_t*, uint32_t)
{
    // The 99 is a decoy: if the entry point's result won over the ExitProcess code, the test would
    // see 99 instead of 3.
    cpu->eax = 99;
    process_exit(3);
    // A second ExitProcess changes nothing.
    process_exit(4);
    return 0;
}

// A host-callback body that sleeps until its thread is told to stop.
std::atomic<int> g_stopped_bodies{0};
// Counts bodies that have begun, so that a test can hold back a stop until the threads are really
// running.
std::atomic<int> g_waiting_bodies{0};
// The wake count is read before each wait and handed to it, so a wake that falls between the two
// calls is not lost. A wait that returns zero or more is treated as an ordinary wake and the loop
// waits again; a negative result is the order to stop. g_stopped_bodies goes up only after that,
// so it counts bodies that left through a stop.
uint32_t wait_for_stop(void*)
{
    thread_context* self = thread_get_current();
    g_waiting_bodies.fetch_add(1);
    for (;;) {
        uint32_t seen = thread_get_wake_count(self);
        if (thread_wait_until(self, seen, THREAD_NO_DEADLINE) < 0) {
            break;
        }
    }
    g_stopped_bodies.fetch_add(1);
    return 0;
}

// Polls up to 300 times at 10 ms, about 3 seconds, and then reads the value once more. The match
// is exact: a counter that has already gone past the expected value makes this wait out the full
// time and return false.
bool eventually(const std::atomic<int>& value, int expected)
{
    for (int i = 0; i < 300 && value.load() != expected; ++i) {
        SDL_Delay(10);
    }
    return value.load() == expected;
}

class ProcessLifecycle : public testing::Test {
protected:
    // The globals outlive a single test, so each test starts by clearing the VM state, setting up
    // the process manager and zeroing the counters. Tests that expect particular process ids, such
    // as 1 for the first process, depend on this fresh start.
    void SetUp() override
    {
        vm_state_reset();
        ASSERT_EQ(0, process_manager_init());
        g_exit_calls.store(0);
        g_exit_code.store(0);
        g_exit_answer.store(0);
        g_stopped_bodies.store(0);
        g_waiting_bodies.store(0);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
    // caller gets the null pointer. Tests that do not look at the exit code pass a null callback.
    process_context* make_process(process_exit_callback callback = record_exit)
    {
        process_context* process = process_create(0, u"lifecycle test", nullptr, nullptr, callback);
        EXPECT_NE(nullptr, process);
        return process;
    }

    // A code thunk block in the process heap (32-byte aligned) whose host function is `function`.
    uint32_t make_entry(process_context* process, thunk_function function)
    {
        // Rounding up to 32 moves the start by at most 31 bytes, so at least 65 of the 96 bytes
        // remain for the block. For example, an address ending in 0x08 becomes 0x27 after adding
        // 31, and the mask brings it down to 0x20.
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 96));
        uint8_t* base = process_get_base(process);
        auto* block = reinterpret_cast<thunk_block*>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t{31});
        *block = thunk_block{THUNK_BLOCK_MAGIC, 0xFFFF, 0, 0, 0, 0};
        uint32_t address = host_to_guest(base, block);
        // The registry is keyed by the process base and the guest address, so the host pointer has
        // to be converted first. The entry ties the block to the host function that is to run when
        // the guest address is called.
        thunk_registry_add(base, address, thunk_entry{function, "test", "entry"});
        return address;
    }

    // The first guest thread of the process, starting at `entry` through the start thunk.
    thread_context* make_main_thread(process_context* process, uint32_t entry)
    {
        // This must be the process's first start thunk and first thread: the first thunk names
        // process_main, later ones thread_main, as StartThunkNamesProcessMainThenThreadMain
        // checks. The entry address is given both to the process and to the thread. The thread is
        // created but not started; process_start does that.
        auto* block = static_cast<thunk_block*>(process_alloc(process, sizeof(thunk_block)));
        process_make_start_thunk(process, block);
        process_set_entry_point(process, entry);
        return thread_create(process, entry, 0, 0x10000, process_get_icache(process), nullptr, block, nullptr);
    }

    // Starts the process and serves the main-thread queue (fatal errors use it) until the
    // process has ended.
    uint32_t run_to_end(process_context* process)
    {
        EXPECT_EQ(0, process_start(process));
        // Up to 1000 turns with a 5 ms pause on each idle one, so about 5 seconds before the wait
        // gives up on a process that does not end.
        for (int i = 0; i < 1000 && process_is_running(process); ++i) {
            try {
                // The test thread plays the main thread here. Without this call a fatal error
                // raised on another thread would have nobody to show it.
                if (!vm_serve_main_thread_request()) {
                    SDL_Delay(5);
                }
            } catch (vm_fatal_exception) {
                // Showing a fatal error unwinds the main thread.
            }
        }
        // Joining comes before the exit code is read, so the callback has had its chance to run.
        // The result stays 0 if record_exit was not called.
        EXPECT_EQ(0, process_join(process));
        return g_exit_code.load();
    }
};

} // namespace

TEST_F(ProcessLifecycle, StartThunkNamesProcessMainThenThreadMain)
{
    process_context* process = make_process();
    uint8_t* base = process_get_base(process);
    // Nothing has been made in this process before, so this thunk takes the role of the first one.
    auto* first = static_cast<thunk_block*>(process_alloc(process, sizeof(thunk_block)));
    process_make_start_thunk(process, first);
    EXPECT_EQ(THUNK_BLOCK_MAGIC, first->kind);
    EXPECT_EQ(0xFFFF, first->ordinal);
    EXPECT_EQ(0, first->zero);
    thunk_entry entry{};
    ASSERT_TRUE(thunk_registry_find(base, host_to_guest(base, first), &entry));
    EXPECT_STREQ("ruk::vm::process", entry.dll_name);
    EXPECT_STREQ("process_main", entry.export_name);
    EXPECT_EQ(&process_main, entry.function);

    // The thread is created but not started, so the entry address 0x1000 is never called and need
    // not hold code.
    thread_context* main_thread =
        thread_create(process, 0x1000, 0, 0x10000, process_get_icache(process), nullptr, first, nullptr);
    ASSERT_NE(nullptr, main_thread);
    // The record starts with the copied block, registered at the record's own address.
    ASSERT_TRUE(thunk_registry_find(base, host_to_guest(base, main_thread), &entry));
    EXPECT_EQ(&process_main, entry.function);

    // By now the process has both a first thunk and a main thread, so this block stands for any
    // later thread.
    auto* second = static_cast<thunk_block*>(process_alloc(process, sizeof(thunk_block)));
    process_make_start_thunk(process, second);
    ASSERT_TRUE(thunk_registry_find(base, host_to_guest(base, second), &entry));
    EXPECT_STREQ("thread_main", entry.export_name);
    EXPECT_EQ(&thread_main, entry.function);
    process_release(process);
}

TEST_F(ProcessLifecycle, EntryPointResultIsTheExitCode)
{
    // The 5 goes from eax through the process's end into record_exit and from there into
    // g_exit_code, which run_to_end returns.
    process_context* process = make_process();
    ASSERT_NE(nullptr, make_main_thread(process, make_entry(process, entry_returns_5)));
    EXPECT_EQ(5u, run_to_end(process));
    EXPECT_EQ(1, g_exit_calls.load());
    EXPECT_FALSE(process_is_running(process));
    // Returning from the entry point ends the process without counting as an exit request;
    // ExitProcess does set that state, as the next test checks.
    EXPECT_FALSE(process_exit_requested(process));
    process_release(process);
}

TEST_F(ProcessLifecycle, ExitProcessEndsOtherThreadsAndGivesItsCode)
{
    process_context* process = make_process();
    ASSERT_NE(nullptr, make_main_thread(process, make_entry(process, entry_exits_3)));
    thread_context* other = thread_create_host(process, wait_for_stop, nullptr, 0x4000, process_get_icache(process));
    ASSERT_NE(nullptr, other);
    ASSERT_EQ(0, thread_start(other));
    // Waits until the second thread is inside its body. Otherwise the process could end before
    // that thread had begun, and the test would not show that a waiting thread gets stopped.
    ASSERT_TRUE(eventually(g_waiting_bodies, 1));
    // Three codes compete here: 99 in eax, 3 from the first process_exit and 4 from the second.
    // The first call wins.
    EXPECT_EQ(3u, run_to_end(process));
    EXPECT_EQ(1, g_exit_calls.load());
    EXPECT_TRUE(process_exit_requested(process));
    EXPECT_TRUE(eventually(g_stopped_bodies, 1));
    // The thread is joined before the process is released, so its body has finished by the time
    // the process goes away.
    thread_join(other);
    process_release(process);
}

TEST_F(ProcessLifecycle, FailingExitCallbackIsLoggedAndTheProcessEndsAnyway)
{
    // record_exit stores the code before it returns this -1, so run_to_end still yields 5 although
    // the callback reports a failure.
    g_exit_answer.store(-1);
    process_context* process = make_process();
    ASSERT_NE(nullptr, make_main_thread(process, make_entry(process, entry_returns_5)));
    // gtest allows one stderr capture at a time, so each CaptureStderr has to be matched by a
    // GetCapturedStderr before the next one starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(5u, run_to_end(process));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to exit process")) << log;
    EXPECT_FALSE(process_is_running(process));
    process_release(process);
}

TEST_F(ProcessLifecycle, JoinWithoutRunThreadReturnsAtOnce)
{
    // The process has not been started, so there is nothing to wait for, and joining counts as
    // success.
    process_context* process = make_process();
    EXPECT_EQ(0, process_join(process));
    process_release(process);
}

TEST_F(ProcessLifecycle, TerminateAllStopsEveryProcessOnceOnly)
{
    // Order matters: the process created first gets id 1 and acts as the System process, which
    // process_terminate_all looks at to decide whether there is anything to stop.
    process_context* system = make_process(nullptr);
    process_context* app = make_process(nullptr);
    ASSERT_EQ(1u, process_get_id(system));
    for (process_context* process : {system, app}) {
        // The thread is not started by hand. It is the process's first thread, and process_start
        // sets it running, which the count of 2 waiting bodies below confirms.
        ASSERT_NE(nullptr,
                  thread_create_host(process, wait_for_stop, nullptr, 0x4000, process_get_icache(process)));
        ASSERT_EQ(0, process_start(process));
    }
    // Both bodies must be waiting before the stop; then the 2 stopped bodies show that each
    // process had its thread ended.
    ASSERT_TRUE(eventually(g_waiting_bodies, 2));
    process_terminate_all();
    EXPECT_TRUE(eventually(g_stopped_bodies, 2));
    EXPECT_FALSE(process_is_running(system));
    EXPECT_FALSE(process_is_running(app));
    EXPECT_EQ(0, process_join(system));
    EXPECT_EQ(0, process_join(app));

    // A second call finds the System process already stopped and leaves new threads alone.
    thread_context* late = thread_create_host(app, wait_for_stop, nullptr, 0x4000, process_get_icache(app));
    ASSERT_NE(nullptr, late);
    ASSERT_EQ(0, thread_start(late));
    ASSERT_TRUE(eventually(g_waiting_bodies, 3));
    process_terminate_all();
    // Nothing signals that a stop did not happen, so the test allows 100 ms in which a wrongly
    // stopped thread would raise the count above 2.
    SDL_Delay(100);
    EXPECT_EQ(2, g_stopped_bodies.load());
    // The late thread waits without a deadline, so it has to be stopped by hand; without this the
    // join below would not return.
    thread_terminate(late);
    EXPECT_TRUE(eventually(g_stopped_bodies, 3));
    thread_join(late);
    process_release(app);
    process_release(system);
}

TEST_F(ProcessLifecycle, TerminateAllWithoutSystemProcessDoesNothing)
{
    process_terminate_all();
    EXPECT_EQ(nullptr, process_get_by_id(1));
}

namespace {

std::vector<uint32_t> g_calls;
// Process ids start at 1, so 0 matches no process and makes all the sinks succeed.
uint32_t g_failing_id = 0;

// Packs the call into one number, id * 1000 + key * 10 + down, so a single vector shows who was
// called, with what and in which order. Key 7 pressed in process 1 gives 1071. The packing stays
// readable only while the values are small. The call is recorded before the failure is returned,
// so a failing sink still shows up in the list.
int key_sink(process_context* process, uint32_t key, uint8_t down)
{
    g_calls.push_back(process_get_id(process) * 1000 + key * 10 + down);
    return process_get_id(process) == g_failing_id ? -1 : 0;
}

// Same packing with x and y: the motion (3, 4) in process 3 gives 3034. The sum is made as a
// signed number and then cast, so the tests keep to small coordinates that are not negative.
int motion_sink(process_context* process, int32_t x, int32_t y)
{
    g_calls.push_back(process_get_id(process) * 1000 + static_cast<uint32_t>(x * 10 + y));
    return process_get_id(process) == g_failing_id ? -1 : 0;
}

int button_sink(process_context* process, uint32_t button, uint8_t down)
{
    g_calls.push_back(process_get_id(process) * 1000 + button * 10 + down);
    return process_get_id(process) == g_failing_id ? -1 : 0;
}

} // namespace

TEST_F(ProcessLifecycle, InputReachesTheSinksInSlotOrder)
{
    process_context* first = make_process(nullptr);
    process_context* silent = make_process(nullptr); // no sinks: skipped
    process_context* second = make_process(nullptr);
    // The ids follow the order of creation: first is 1, silent is 2 and second is 3. These are the
    // thousands in the expected values below.
    process_set_input_sinks(first, key_sink, motion_sink, button_sink);
    process_set_input_sinks(second, key_sink, motion_sink, button_sink);

    g_failing_id = 0;
    g_calls.clear();
    EXPECT_EQ(0, process_post_key(7, 1));
    EXPECT_EQ(0, process_post_mouse_motion(3, 4));
    EXPECT_EQ(0, process_post_mouse_button(2, 0));
    // Each input reaches both processes before the next input is posted: key 7 down gives 71, the
    // motion (3, 4) gives 34 and button 2 up gives 20, each under id 1 and then id 3. Id 2 has no
    // sinks and does not appear.
    EXPECT_EQ((std::vector<uint32_t>{1071, 3071, 1034, 3034, 1020, 3020}), g_calls);

    // A failing sink in the first slot keeps the input from the later ones.
    g_failing_id = 1;
    g_calls.clear();
    EXPECT_EQ(-1, process_post_key(7, 0));
    EXPECT_EQ(-1, process_post_mouse_motion(1, 1));
    EXPECT_EQ(-1, process_post_mouse_button(4, 1));
    // Each input stops at process 1, so no value in the 3000s follows: key 7 up is 1070, the
    // motion (1, 1) is 1011 and button 4 down is 1041.
    EXPECT_EQ((std::vector<uint32_t>{1070, 1011, 1041}), g_calls);

    // A failing sink in the last slot fails the fan-out after the earlier ones got it.
    g_failing_id = 3;
    g_calls.clear();
    EXPECT_EQ(-1, process_post_key(1, 1));
    EXPECT_EQ((std::vector<uint32_t>{1011, 3011}), g_calls);
    for (process_context* process : {first, silent, second}) {
        process_release(process);
    }
}

TEST_F(ProcessLifecycle, InputWithoutProcessesSucceeds)
{
    // With no process there is no sink that could fail, so the fan-out reports success, not an
    // error.
    EXPECT_EQ(0, process_post_key(1, 1));
    EXPECT_EQ(0, process_post_mouse_motion(0, 0));
    EXPECT_EQ(0, process_post_mouse_button(0, 1));
}

// Loading ----------------------------------------------------------------------------

namespace {

// All rows share this function, so the function pointer alone cannot tell two exports apart; the
// tests compare the export name as well.
uint32_t dummy_export(cpu_context*, uint8_t*, uint32_t)
{
    return 4;
}

// A row without an ordinal, so the export can be found by name only.
#define ROW(dll, name) export_row{THUNK_BLOCK_MAGIC, THUNK_NO_ORDINAL, 0, dll, name, dummy_export}
// Closes an export table: the null name and function mark the end. The closing row is included in
// the sizeof that the descriptors pass on.
#define END(dll) export_row{THUNK_BLOCK_MAGIC, THUNK_NO_ORDINAL, 0, dll, nullptr, nullptr}

// These nine names cover what the guest program imports. An import added to that program needs a
// row here and a new count in BuiltinImportsOfTheExecutableBindToThunkBlocks.
const export_row kernel32_rows[] = {
    ROW("kernel32", "CloseHandle"),     ROW("kernel32", "CreateFileA"),     ROW("kernel32", "ExitProcess"),
    ROW("kernel32", "GetCommandLineA"), ROW("kernel32", "GetModuleHandleA"), ROW("kernel32", "GetProcessHeap"),
    ROW("kernel32", "GetStartupInfoA"), ROW("kernel32", "HeapAlloc"),       ROW("kernel32", "WriteFile"),
    END("kernel32"),
};

// The DllMain calls the built-in test modules get, as "<name>:<reason>".
std::vector<std::string> g_attach_calls;
// Makes recording_entry fail for BAD.DLL alone, so the other modules still attach while it is set.
bool g_fail_attach = false;

// The reasons are the Win32 DllMain values: 1 process attach, 2 thread attach, 3 thread detach, 0
// process detach. Casting each UTF-16 unit to char works because the test names are plain ASCII.
// The call is recorded before the answer is chosen, so a failed attach is in the list too. The
// comparison uses capitals because loaded modules carry upper-case names, although the descriptors
// spell them in lower case.
int recording_entry(thread_context*, module_context* module, uint32_t reason)
{
    std::string name;
    for (const char16_t* unit = module_get_name(module); *unit != 0; ++unit) {
        name.push_back(static_cast<char>(*unit));
    }
    g_attach_calls.push_back(name + ":" + std::to_string(reason));
    return g_fail_attach && name == "BAD.DLL" ? -1 : 0;
}

const export_row one_rows[] = {ROW("one", "One"), END("one")};
const export_row two_rows[] = {ROW("two", "Two"), END("two")};
const export_row three_rows[] = {ROW("three", "Three"), END("three")};
// A list closed by a null pointer. Because one.dll needs three.dll, loading the former brings in
// both, which the order checks below build on.
const char16_t* const one_dependencies[] = {u"three.dll", nullptr};

const builtin_module_descriptor kernel32_descriptor = {u"kernel32.dll", recording_entry, 0, nullptr,
                                                       sizeof kernel32_rows, kernel32_rows};
const builtin_module_descriptor one_descriptor = {u"one.dll", recording_entry, 0, one_dependencies,
                                                  sizeof one_rows, one_rows};
const builtin_module_descriptor two_descriptor = {u"two.dll", recording_entry, 0, nullptr, sizeof two_rows,
                                                  two_rows};
const builtin_module_descriptor three_descriptor = {u"three.dll", recording_entry, 0, nullptr,
                                                    sizeof three_rows, three_rows};
// Borrows the export table of two.dll, since the tests look at how this module attaches and not at
// its exports.
const builtin_module_descriptor bad_descriptor = {u"bad.dll", recording_entry, 0, nullptr, sizeof two_rows,
                                                  two_rows};

// A null pointer gives an empty string, so a module without a name shows up as an empty entry in a
// comparison instead of a crash. Valid for ASCII text only.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// Keeps the order of the process's module list, which is what the attach and detach checks depend
// on.
std::vector<std::string> module_names(process_context* process)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < process_get_module_count(process); ++i) {
        names.push_back(narrow(module_get_name(process_get_module(process, i))));
    }
    return names;
}

class ProcessLoading : public ProcessLifecycle {
protected:
    // The base class must run first, because it resets the VM on which the object table and the
    // built-in registry are then rebuilt. Registration starts from an empty registry in each test.
    void SetUp() override
    {
        ProcessLifecycle::SetUp();
        win32_objects_reset(nullptr);
        win32_reset_builtins();
        uint32_t id = 0;
        for (const builtin_module_descriptor* descriptor :
             {&kernel32_descriptor, &one_descriptor, &two_descriptor, &three_descriptor, &bad_descriptor}) {
            // The captured text is thrown away; this only keeps registration messages out of the
            // test output.
            testing::internal::CaptureStderr();
            ASSERT_EQ(0, win32_register_builtin(descriptor, &id));
            testing::internal::GetCapturedStderr();
        }
        g_attach_calls.clear();
        g_fail_attach = false;
    }

    // A process with no threads and no exit callback. It is not started, so the tests act on its
    // module list directly.
    process_context* plain_process()
    {
        process_context* process = process_create(0, u"loading test", nullptr, u"c:\\", nullptr);
        EXPECT_NE(nullptr, process);
        return process;
    }
};

} // namespace

TEST_F(ProcessLoading, BuiltinImportsOfTheExecutableBindToThunkBlocks)
{
    testing::internal::CaptureStderr();
    uint32_t handle = win32_create_process(nullptr, u"c:\\hello_kernel32.exe", u"hello one two", nullptr, u"c:\\");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(0u, handle) << log;
    process_context* process = win32_get_process(handle);
    ASSERT_NE(nullptr, process);
    EXPECT_TRUE(contains(log, "Loaded application to 0x00400000-0x00403fff")) << log;
    // The entry point is the load address 0x400000 plus an offset of 0x1280 in the image.
    EXPECT_TRUE(contains(log, "Entry point: 0x00401280")) << log;
    EXPECT_FALSE(contains(log, "Failed to resolve")) << log;

    // The DLL first, the executable last; nothing attached before the start.
    EXPECT_EQ((std::vector<std::string>{"KERNEL32.DLL", "HELLO_KERNEL32.EXE"}), module_names(process));
    EXPECT_EQ(process_get_module(process, 1), process_get_main_module(process));
    EXPECT_EQ(0x401280u, process_get_entry_point(process));
    EXPECT_TRUE(g_attach_calls.empty());
    EXPECT_EQ(std::u16string(u"hello one two"), std::u16string(process_get_command_line_w(process)));
    EXPECT_STREQ("hello one two", process_get_command_line_a(process));

    // Every import slot holds the guest address of the built-in image's block of that name.
    uint8_t* base = process_get_base(process);
    // The guest address 0x400000 is an offset from the process base, so the loaded image can be
    // read through host pointers.
    uint8_t* image = base + 0x400000;
    pe_nt_headers32 nt{};
    std::memcpy(&nt, image + reinterpret_cast<pe_dos_header*>(image)->e_lfanew, sizeof nt);
    uint32_t directory = nt.optional_header.data_directory[PE_DIRECTORY_IMPORT].rva;
    ASSERT_NE(0u, directory);
    int bound = 0;
    // Walks the import directory as the PE format lays it out: one descriptor for each DLL, ended
    // by one whose name is 0.
    for (auto* entry = reinterpret_cast<pe_import_descriptor*>(image + directory); entry->name != 0; ++entry) {
        // Both arrays run in parallel. The loader leaves the name table alone and overwrites the
        // slots with addresses, so the same index gives the name asked for and the address bound
        // to it.
        auto* names = reinterpret_cast<uint32_t*>(image + entry->original_first_thunk);
        auto* slots = reinterpret_cast<uint32_t*>(image + entry->first_thunk);
        for (uint32_t i = 0; names[i] != 0; ++i) {
            // Each name is preceded by a 16-bit hint, hence the 2. This holds for imports by name;
            // an import by ordinal would have no such record.
            const char* name = reinterpret_cast<const char*>(image + names[i] + 2);
            SCOPED_TRACE(name);
            uint32_t address = slots[i];
            uint32_t magic = 0;
            // The slot holds a guest address, so the base is added before reading. The magic at
            // its start shows that the slot leads to a thunk block and no longer to an import
            // name.
            std::memcpy(&magic, base + address, sizeof magic);
            EXPECT_EQ(THUNK_BLOCK_MAGIC, magic);
            thunk_entry found{};
            ASSERT_TRUE(thunk_registry_find(base, address, &found));
            EXPECT_STREQ(name, found.export_name);
            EXPECT_EQ(&dummy_export, found.function);
            ++bound;
        }
    }
    // One for each named row of kernel32_rows. The count also guards against a loop that passes
    // because it found nothing to check.
    EXPECT_EQ(9, bound);

    // The main thread and later threads with stack size 0 get the executable's reserve.
    thread_context* main_thread = process_get_main_thread(process);
    ASSERT_NE(nullptr, main_thread);
    // 0x200000 is 2 MB. A requested size of 0 falls back to it, while the 0x20000 asked for
    // further down is taken as given.
    EXPECT_EQ(0x200000u, thread_get_stack_size(main_thread));
    uint32_t thread_handle = win32_create_thread(process, 0x401280, 0, 0);
    ASSERT_NE(0u, thread_handle);
    EXPECT_EQ(0x200000u, thread_get_stack_size(win32_get_thread(thread_handle)));
    thread_handle = win32_create_thread(process, 0x401280, 0, 0x20000);
    ASSERT_NE(0u, thread_handle);
    EXPECT_EQ(0x20000u, thread_get_stack_size(win32_get_thread(thread_handle)));
}

TEST_F(ProcessLoading, MissingDllIsTheLoadersFatalError)
{
    testing::internal::CaptureStderr();
    // The executable itself is found, but its patched import names a DLL that is neither built in
    // nor on the drive. That is fatal and throws on the calling thread, unlike a missing
    // executable, which only makes the call return 0.
    EXPECT_THROW(win32_create_process(nullptr, u"c:\\missing.exe", u"missing", nullptr, u"c:\\"),
                 vm_fatal_exception);
    std::string log = testing::internal::GetCapturedStderr();
    std::string message = vm_get_fatal_message();
    EXPECT_TRUE(contains(message, "Failed to resolve \"")) << message;
    EXPECT_TRUE(contains(message, "NOSUCHDL.dll")) << message;
}

TEST_F(ProcessLoading, MissingExecutableCreatesNoProcess)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, win32_create_process(nullptr, u"c:\\nothing.exe", u"nothing", nullptr, u"c:\\"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to load \"c:\\nothing.exe\"")) << log;
    EXPECT_TRUE(contains(log, "failed to create new process")) << log;
    // Had the failed call left a process behind, it would have taken id 1, the first one given out
    // after the reset.
    EXPECT_EQ(nullptr, process_get_by_id(1));
}

TEST_F(ProcessLoading, LoadLibraryAttachesDependenciesFirstAndOnlyOnce)
{
    process_context* process = plain_process();
    testing::internal::CaptureStderr();
    // Loading through this call attaches at once, even though the process has not been started.
    // ResolverLoadsWithoutAttachingAndFindsExports shows the other way, where attaching is left
    // for later.
    module_context* one = process_load_module(process, nullptr, u"one.dll");
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, one);
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL", "ONE.DLL"}), module_names(process));
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL:1", "ONE.DLL:1"}), g_attach_calls);

    testing::internal::CaptureStderr();
    // The different case still finds the loaded module, so the same pointer comes back and neither
    // module gets a second attach call.
    EXPECT_EQ(one, process_load_module(process, nullptr, u"ONE.DLL"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "module \"ONE.DLL\" is already loaded.")) << log;
    EXPECT_EQ(2u, g_attach_calls.size());

    testing::internal::CaptureStderr();
    ASSERT_NE(nullptr, process_load_module(process, nullptr, u"two.dll"));
    // An unknown DLL is an ordinary failure here: the call returns null and the module list stays
    // as it was.
    EXPECT_EQ(nullptr, process_load_module(process, nullptr, u"nothing.dll"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to load module \"nothing.dll\"")) << log;
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL", "ONE.DLL", "TWO.DLL"}), module_names(process));
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL:1", "ONE.DLL:1", "TWO.DLL:1"}), g_attach_calls);

    // A failed attach leaves the module loaded.
    g_fail_attach = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, process_load_module(process, nullptr, u"bad.dll"));
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to attach to process")) << log;
    // The four are THREE, ONE, TWO and BAD. A null result therefore does not mean that the module
    // list is unchanged.
    EXPECT_EQ(4u, process_get_module_count(process));
}

TEST_F(ProcessLoading, ResolverLoadsWithoutAttachingAndFindsExports)
{
    process_context* process = plain_process();
    testing::internal::CaptureStderr();
    // With 0 in place of a name the resolver only loads the module, and 0 is the result even when
    // the DLL does not exist, as the next call shows. A caller cannot detect a missing DLL this
    // way.
    EXPECT_EQ(0, process_resolve_import(nullptr, process, u"one.dll", 0));
    EXPECT_EQ(0, process_resolve_import(nullptr, process, u"nowhere.dll", 0));
    // With a name, the pointer is passed as an integer, and the result is the guest address of the
    // export's thunk block, or -1 if the DLL or the export is not found.
    int two = process_resolve_import(nullptr, process, u"two.dll", reinterpret_cast<uintptr_t>("Two"));
    EXPECT_EQ(-1, process_resolve_import(nullptr, process, u"two.dll", reinterpret_cast<uintptr_t>("Nope")));
    EXPECT_EQ(-1, process_resolve_import(nullptr, process, u"nowhere.dll", reinterpret_cast<uintptr_t>("Two")));
    EXPECT_EQ(-1, process_resolve_import(nullptr, process, u"nowhere.dll", 1));
    testing::internal::GetCapturedStderr();
    // Loading through the resolver calls no entry points; for these modules that waits until the
    // process starts.
    EXPECT_TRUE(g_attach_calls.empty());
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL", "ONE.DLL", "TWO.DLL"}), module_names(process));
    // Has to hold before the cast below, which would turn a -1 into a large address.
    ASSERT_GT(two, 0);
    thunk_entry found{};
    ASSERT_TRUE(thunk_registry_find(process_get_base(process), static_cast<uint32_t>(two), &found));
    EXPECT_STREQ("Two", found.export_name);
}

// Attach goes in list order (dependencies first), detach in reverse list order.
TEST_F(ProcessLoading, StartSequenceAttachesInListOrderAndDetachesInReverse)
{
    process_context* process = process_create(0, u"sequence test", nullptr, u"c:\\", record_exit);
    ASSERT_NE(nullptr, process);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_resolve_import(nullptr, process, u"one.dll", 0));
    EXPECT_EQ(0, process_resolve_import(nullptr, process, u"two.dll", 0));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, make_main_thread(process, make_entry(process, entry_returns_5)));
    EXPECT_EQ(5u, run_to_end(process));
    // The first six calls come before the entry point runs: process attach for all three modules,
    // then thread attach for all three. The last six follow its return: thread detach for all,
    // then process detach for all.
    EXPECT_EQ((std::vector<std::string>{"THREE.DLL:1", "ONE.DLL:1", "TWO.DLL:1", "THREE.DLL:2", "ONE.DLL:2",
                                        "TWO.DLL:2", "TWO.DLL:3", "ONE.DLL:3", "THREE.DLL:3", "TWO.DLL:0",
                                        "ONE.DLL:0", "THREE.DLL:0"}),
              g_attach_calls);
    process_release(process);
}

TEST_F(ProcessLoading, FailedProcessAttachIsFatal)
{
    process_context* process = process_create(0, u"fatal test", nullptr, u"c:\\", record_exit);
    ASSERT_NE(nullptr, process);
    // Setting the flag before the resolver call does no harm, because resolving does not attach.
    // The failure comes later, when the started process attaches its modules.
    g_fail_attach = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, process_resolve_import(nullptr, process, u"bad.dll", 0));
    ASSERT_NE(nullptr, make_main_thread(process, make_entry(process, entry_returns_5)));
    // The fatal error is raised while the process starts and is shown through the main-thread
    // queue that run_to_end serves; the exception this throws is caught there. The exit code is
    // not looked at, only the log and the fatal message.
    run_to_end(process);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "failed to attach \"BAD.DLL\" to current process")) << log;
    EXPECT_TRUE(contains(vm_get_fatal_message(), "Failed to attach modules to process")) << vm_get_fatal_message();
    process_release(process);
}
