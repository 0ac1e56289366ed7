// kernel32 processes: the current process's pseudo-handle and its object's references,
// OpenProcess, exit codes, priority class and affinity, the command line and environment
// copies, the startup information, and CreateProcessA's argument handling.
#include "kernel32_test_support.h"

#include "vm/win32/wait.h"

#include <cstring>
#include <string>

using namespace ruk::vm;
namespace k32 = ruk::dll::kernel32;
using kernel32_test::captured;

namespace {

// The variable exists for its initializer, which registers the environment before main runs. The
// test framework takes ownership of the object and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test a process that has a process object and a thread object behind it, so kernel32
// calls can be checked both through the real handle in process_handle and through the
// pseudo-handle 0xFFFFFFFF.
class Kernel32Process : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Process() : Kernel32Fixture(0x1000) {}

    void SetUp() override
    {
        Kernel32Fixture::SetUp();
        // The reset comes before the two creations, so the handles made below belong to the fresh
        // object state and are not lost with the old one.
        win32_objects_reset(process_get_heap(process));
        // The process object comes first, and its handle is kept so that tests can tell it from
        // the pseudo-handle and from handles that OpenProcess returns.
        ASSERT_NE(0u, process_handle = win32_create_process_object(process, nullptr));
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
    }

    template <typename T>
    T* host(uint32_t address) const
    {
        return static_cast<T*>(guest_to_host(base, address));
    }
    uint32_t word(const uint8_t* at) const
    {
        // Copying the bytes lets callers read a field at any offset of a byte buffer without an
        // alignment or aliasing problem.
        uint32_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    uint32_t process_handle = 0;
};

} // namespace

TEST_F(Kernel32Process, CurrentProcessHandleHoldsNoReferenceToLose)
{
    EXPECT_EQ(0xFFFFFFFFu, k32::_GetCurrentProcess());
    EXPECT_EQ(process_get_id(process), k32::_GetCurrentProcessId());
    // Closing more than once matters here: if a close of the pseudo-handle dropped a reference,
    // one of these rounds would free the object and the validity check below would fail.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1u, k32::_CloseHandle(k32::_GetCurrentProcess()));
    }
    EXPECT_TRUE(win32_is_valid_handle(process_handle));
    EXPECT_EQ(process, win32_get_process(k32::kernel_object_resolve(0xFFFFFFFF)));
}

TEST_F(Kernel32Process, OpenProcessGivesAHandleOfItsOwn)
{
    uint32_t opened = 0;
    std::string log = captured([&] { opened = k32::_OpenProcess(0x1F0FFF, 0, process_get_id(process)); });
    EXPECT_TRUE(contains(log, "_OpenProcess: [TODO] dwDesiredAccess=0x001f0fff, bInheritHandle=0")) << log;
    ASSERT_NE(0u, opened);
    // A different value shows that the open made a second handle. Closing that one below must
    // leave the first handle valid.
    EXPECT_NE(process_handle, opened);
    EXPECT_EQ(process, win32_get_process(opened));
    EXPECT_EQ(1u, k32::_CloseHandle(opened));
    EXPECT_TRUE(win32_is_valid_handle(process_handle));
    // An id that no process has: ERROR_INVALID_PARAMETER. Another process of the VM is not supported: a stop.
    ruk::dll::set_last_error(0);
    // The unused ids are tried before the second process is created, so id + 1 cannot turn out to
    // be that process.
    captured([&] { EXPECT_EQ(0u, k32::_OpenProcess(0x1F0FFF, 0, process_get_id(process) + 1)); });
    EXPECT_EQ(87u, last_error());
    captured([&] { EXPECT_EQ(0u, k32::_OpenProcess(0x1F0FFF, 0, 0x12345)); });
    EXPECT_EQ(87u, last_error());
    process_context* other = nullptr;
    captured([&] { other = process_create(0, u"other", nullptr, nullptr, nullptr); });
    ASSERT_NE(nullptr, other);
    // EXPECT_THROW catches the stop inside the lambda, so captured returns normally and the log
    // can still be examined.
    log = captured([&] { EXPECT_THROW(k32::_OpenProcess(0x1F0FFF, 0, process_get_id(other)), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "_OpenProcess: [TODO] dwProcessId=")) << log;
}

TEST_F(Kernel32Process, ExitCodeIsStillActiveUntilTheObjectIsSignalled)
{
    auto* code = reinterpret_cast<uint32_t*>(block);
    EXPECT_EQ(1u, k32::_GetExitCodeProcess(0xFFFFFFFF, {base, guest(code)}));
    // 259 is STILL_ACTIVE, the code Windows reports for a process that has not ended.
    EXPECT_EQ(259u, *code);
    // Signals the object with exit code 5. The process context itself stays usable, so the same
    // handle can be queried again.
    ASSERT_EQ(0, win32_on_process_exit(process, 5));
    EXPECT_EQ(1u, k32::_GetExitCodeProcess(process_handle, {base, guest(code)}));
    EXPECT_EQ(5u, *code);
    // A null output pointer is a stop of the VM here, not a failure reported through the last
    // error.
    captured([&] { EXPECT_THROW(k32::_GetExitCodeProcess(process_handle, {}), vm_fatal_exception); });
}

TEST_F(Kernel32Process, PriorityClassAndAffinity)
{
    captured([&] { EXPECT_EQ(0u, k32::_GetPriorityClass(0xFFFFFFFF)); });
    // The setter returns 0 yet stores the class: the next read gives 0x80, which the log prints in
    // decimal as 128.
    std::string log = captured([&] { EXPECT_EQ(0u, k32::_SetPriorityClass(0xFFFFFFFF, 0x80)); });
    EXPECT_TRUE(contains(log, "_SetPriorityClass: [TODO] priority_class: 0 -> 128")) << log;
    log = captured([&] { EXPECT_EQ(0x80u, k32::_GetPriorityClass(process_handle)); });
    EXPECT_TRUE(contains(log, "_GetPriorityClass: [STUB] return 128")) << log;
    auto* masks = reinterpret_cast<uint32_t*>(block);
    // The filler differs from the expected mask 1, so both words must really have been written by
    // the call.
    masks[0] = masks[1] = 0xAA;
    captured([&] {
        EXPECT_EQ(1u, k32::_GetProcessAffinityMask(0xFFFFFFFF, {base, guest(masks)}, {base, guest(masks + 1)}));
    });
    EXPECT_EQ(1u, masks[0]);
    EXPECT_EQ(1u, masks[1]);
    // One null output pointer is enough to fail the call, with 998 (ERROR_NOACCESS) and no stop.
    EXPECT_EQ(0u, k32::_GetProcessAffinityMask(0xFFFFFFFF, {}, {base, guest(masks + 1)}));
    EXPECT_EQ(998u, last_error());
    // A handle that is no process fails without writing.
    captured([&] { EXPECT_EQ(0u, k32::_SetPriorityClass(0x7FFF0FFF, 0x20)); });
    EXPECT_EQ(6u, last_error());
}

TEST_F(Kernel32Process, CommandLineCopiesAreNewAndComplete)
{
    static const char ansi[] = "game.exe -window";
    static const char16_t wide[] = u"game.exe -window";
    process_set_command_lines(process, ansi, wide);
    const uint32_t first = k32::_GetCommandLineA();
    const uint32_t second = k32::_GetCommandLineA();
    // Each call allocates its own guest copy, so two calls must give two addresses with the same
    // text.
    EXPECT_NE(first, second);
    EXPECT_STREQ(ansi, host<char>(first));
    EXPECT_STREQ(ansi, host<char>(second));
    // The block is exactly as large as the text with its terminator: 16 characters plus 1 make 17
    // bytes.
    EXPECT_EQ(sizeof ansi, static_cast<size_t>(process_block_size(process, host<char>(first))));
    // The returned count is the stack bytes the export removes: 4 for the return address, as there
    // are no arguments.
    EXPECT_EQ(4u, call("GetCommandLineW", {}));
    EXPECT_EQ(0, std::memcmp(wide, host<char16_t>(cpu.eax), sizeof wide));
    // With no command line set, the guest gets an empty string and not a null pointer.
    process_set_command_lines(process, nullptr, nullptr);
    EXPECT_STREQ("", host<char>(k32::_GetCommandLineA()));
}

TEST_F(Kernel32Process, EnvironmentBlocks)
{
    const uint32_t wide = k32::_GetEnvironmentStringsW();
    ASSERT_NE(0u, wide);
    // Each of the two entries is 7 units and a zero, which makes 16. The literal's implicit zero
    // is the 17th and closes the block.
    static const char16_t expected[] = u"=::=::\\\0=C:=C:\\\0";
    EXPECT_EQ(0, std::memcmp(expected, host<char16_t>(wide), sizeof expected)); // 17 units with the final zero
    EXPECT_EQ(1u, k32::_FreeEnvironmentStringsW({base, wide}));
    // Freeing a null block reports failure and does not stop the VM.
    EXPECT_EQ(0u, k32::_FreeEnvironmentStringsW({}));
    std::string log;
    uint32_t ansi = 0;
    log = captured([&] { ansi = k32::_GetEnvironmentStrings(); });
    EXPECT_TRUE(contains(log, "_GetEnvironmentStrings: [TODO] get and copy environment strings")) << log;
    ASSERT_NE(0u, ansi);
    // Four zero bytes at the start mean that the ANSI block is empty, unlike the wide one above.
    EXPECT_EQ(0u, word(host<uint8_t>(ansi)));
    // A guest that removed the closing zeros still gets a bounded, terminated copy.
    for (uint32_t i = 0; i < PROCESS_ENVIRONMENT_UNITS; ++i) {
        // Writes straight into the process record and fills every unit, so no zero is left for the
        // copy routine to stop at.
        process_record_for_write(process)->environment[i] = u'x';
    }
    const uint32_t cut = k32::_GetEnvironmentStringsW();
    ASSERT_NE(0u, cut);
    // The copy is longer than the source by two zeros: one ends the last string, the other ends
    // the block.
    EXPECT_EQ(0, host<char16_t>(cut)[PROCESS_ENVIRONMENT_UNITS]);
    EXPECT_EQ(0, host<char16_t>(cut)[PROCESS_ENVIRONMENT_UNITS + 1]);
    char* name = reinterpret_cast<char*>(block + 0x100);
    std::strcpy(name, "PATH");
    // A null value is accepted: the call returns 1 and the log shows it as "(null)".
    log = captured([&] { EXPECT_EQ(1u, k32::_SetEnvironmentVariableA({base, guest(name)}, {})); });
    EXPECT_TRUE(contains(log, "lpName=\"PATH\", lpValue=\"(null)\"")) << log;
}

TEST_F(Kernel32Process, StartupInformation)
{
    // The filler makes visible which bytes the call writes. Fields expected to be 0 cannot pass by
    // chance, and byte 68 must stay 0xCC.
    std::memset(block, 0xCC, 0x100);
    k32::_GetStartupInfoA({base, guest(block)});
    // The first field is the structure's own size, 68 bytes. Offset 8 is the desktop string, 44
    // the flags, and 56, 60 and 64 the three standard handles, which come back as
    // INVALID_HANDLE_VALUE.
    EXPECT_EQ(68u, word(block));
    EXPECT_EQ(0u, word(block + 4));
    EXPECT_STREQ("Winsta0\\Default", host<char>(word(block + 8)));
    EXPECT_EQ(0u, word(block + 44));
    EXPECT_EQ(0xFFFFFFFFu, word(block + 56));
    EXPECT_EQ(0xFFFFFFFFu, word(block + 60));
    EXPECT_EQ(0xFFFFFFFFu, word(block + 64));
    EXPECT_EQ(0xCCu, block[68]);
    std::memset(block, 0xCC, 0x100);
    // The export removes its return address and one argument, 4 bytes each.
    EXPECT_EQ(4u + 4u, call("GetStartupInfoW", {guest(block)}));
    // The comparison covers 15 characters and the terminator, 16 units or 32 bytes.
    EXPECT_EQ(0, std::memcmp(u"Winsta0\\Default", host<char16_t>(word(block + 8)), 32));
    captured([&] { k32::_GetStartupInfoA({base, outside()}); });
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Process, CreateProcessArgumentChecks)
{
    auto* information = reinterpret_cast<uint32_t*>(block + 0x200);
    char* line = reinterpret_cast<char*>(block + 0x100);
    std::strcpy(line, "c:\\my games\\game.exe");
    // Without a process information pointer the call fails with error 87 even though the command
    // line is present.
    EXPECT_EQ(0u, k32::_CreateProcessA({}, {base, guest(line)}, {}, {}, 0, 0, {}, {}, {}, {}));
    EXPECT_EQ(87u, last_error());
    // Both calls pass the information pointer, so they get beyond the check above. The first has
    // neither an application name nor a command line, the second passes an environment block; each
    // one stops the VM.
    captured([&] {
        EXPECT_THROW(k32::_CreateProcessA({}, {}, {}, {}, 0, 0, {}, {}, {}, {base, guest(information)}),
                     vm_fatal_exception);
        EXPECT_THROW(k32::_CreateProcessA({}, {base, guest(line)}, {}, {}, 0, 0, {base, guest(block)}, {}, {},
                                          {base, guest(information)}),
                     vm_fatal_exception);
    });
}
