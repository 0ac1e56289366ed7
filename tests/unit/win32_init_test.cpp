// Win32 start-up pieces: the Windows version by configuration, system colours, the close
// request, the abort of unfinished API paths, demo selection and the bounded start-up.
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "dll/dll.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/fs/registry.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"

#include "thread_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// An empty app folder behind the file layer.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("win32_init_test") {}
};

// Registered during static initialization, so the app folder exists before the first test runs.
// gtest owns and deletes the object.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// Applies a setting such as "os=win98" as if it were a line of configuration. config_apply_line
// takes a writable, zero-terminated buffer, hence the copy into a vector with an added terminator.
void set_os(const char* name)
{
    std::string line = std::string("os=") + name;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    config_apply_line(buffer.data());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Clears the VM state, the configuration and the Win32 layer before each test. The configuration
// is reset afterwards too, because an os line set by one test would otherwise still hold in the
// next.
class Win32Init : public testing::Test {
protected:
    void SetUp() override
    {
        vm_state_reset();
        config_reset();
        win32_system_reset();
    }
    void TearDown() override { config_reset(); }
};

} // namespace

TEST_F(Win32Init, VersionFollowsTheConfiguredOs)
{
    struct row {
        const char* os;
        int result;
        uint8_t major;
        uint8_t minor;
        uint32_t build;
        bool nt;
    };
    // The version lookup and the NT check are independent: win2k, vista and win7 have no version
    // and still count as NT, while win98 has a version and does not. The default gives the same
    // answers as winxp.
    const row rows[] = {
        {"default", 0, 5, 1, 2600, true}, {"winxp", 0, 5, 1, 2600, true}, {"win98", 0, 4, 10, 2222, false},
        {"win95", -1, 0, 0, 0, false},    {"winme", -1, 0, 0, 0, false},  {"win2k", -1, 0, 0, 0, true},
        {"vista", -1, 0, 0, 0, true},     {"win7", -1, 0, 0, 0, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.os);
        set_os(r.os);
        // Filler values that no row expects, so both a missing write and an unwanted one can be
        // told from a correct result.
        uint8_t major = 0xEE;
        uint8_t minor = 0xEE;
        uint32_t build = 0xEEEEEEEE;
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.result, win32_get_os_version(&major, &minor, &build));
        std::string log = testing::internal::GetCapturedStderr();
        if (r.result == 0) {
            EXPECT_EQ(r.major, major);
            EXPECT_EQ(r.minor, minor);
            EXPECT_EQ(r.build, build);
            EXPECT_TRUE(log.empty()) << log;
        } else {
            // The outputs stay untouched.
            EXPECT_EQ(0xEE, major);
            EXPECT_EQ(0xEE, minor);
            EXPECT_EQ(0xEEEEEEEEu, build);
            EXPECT_TRUE(contains(log, "invaid OS type: " + std::to_string(config_get_os_type()))) << log;
        }
        // Checked for failing rows as well, since the NT answer does not depend on the version
        // being known.
        EXPECT_EQ(r.nt, win32_is_nt());
    }
}

TEST_F(Win32Init, SystemColours)
{
    EXPECT_EQ(0x00C8D0D4u, win32_get_sys_color(0));
    // Win32 colours are laid out as 0x00BBGGRR, so 0x00A56E3A means red 0x3A, green 0x6E and blue
    // 0xA5.
    EXPECT_EQ(0x00A56E3Au, win32_get_sys_color(1));
    EXPECT_EQ(0x006A240Au, win32_get_sys_color(2));
    EXPECT_EQ(0x00FFFFFFu, win32_get_sys_color(5));
    EXPECT_EQ(0x00C8D0D4u, win32_get_sys_color(15));
    EXPECT_EQ(0x00404040u, win32_get_sys_color(21));
    EXPECT_EQ(0x00E1FFFFu, win32_get_sys_color(24));
    EXPECT_EQ(0u, win32_get_sys_color(25));
    EXPECT_EQ(0x00800000u, win32_get_sys_color(26));
    EXPECT_EQ(0x00C8D0D4u, win32_get_sys_color(30));
    EXPECT_EQ(0u, win32_get_sys_color(31));
    // The indexes just outside the range at either end. Their result of 0 is also the regular
    // colour of index 25, so only the log line tells a bad index from black.
    for (int32_t bad : {32, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(0u, win32_get_sys_color(bad));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(contains(log, "invalid system color index: " + std::to_string(bad))) << log;
    }
}

TEST_F(Win32Init, CloseRequestStartsCleared)
{
    // Asked with both argument values and then once more, to show that asking does not itself
    // leave a request behind.
    EXPECT_EQ(0, win32_take_close_request(0));
    EXPECT_EQ(0, win32_take_close_request(1));
    EXPECT_EQ(0, win32_take_close_request(0));
}

TEST_F(Win32Init, AbortShowsThePathBelowTheSourceRoot)
{
    // This test's own path lies under the same root as the sources: <root>tests/unit/...
    std::string own = __FILE__;
    // The search runs from the end, so a parent folder that also contains "tests/unit/" does not
    // shorten the root. For "/a/tests/unit/win32_init_test.cpp" the root is "/a/".
    std::string root = own.substr(0, own.rfind("tests/unit/"));
    std::string source = root + "src/dll/kernel32/file.cpp";
    testing::internal::CaptureStderr();
    // win32_abort does not return: it throws, and the text is kept for vm_get_fatal_message, which
    // is why the message can be read after the catch.
    EXPECT_THROW(win32_abort(source.c_str(), 123), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("\nWin32 API Emulation Error: Abort @ src/dll/kernel32/file.cpp:123\n\n", vm_get_fatal_message());
}

TEST_F(Win32Init, AbortWithAForeignPathShowsItWhole)
{
    testing::internal::CaptureStderr();
    // The path does not start with the source root, so nothing is cut off.
    EXPECT_THROW(win32_abort("x.cpp", 7), vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ("\nWin32 API Emulation Error: Abort @ x.cpp:7\n\n", vm_get_fatal_message());
}

TEST_F(Win32Init, UnknownDemoCreatesNothing)
{
    ASSERT_EQ(0, process_manager_init());
    testing::internal::CaptureStderr();
    EXPECT_EQ(0u, win32_start_demo("pinball"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "unknown demo app \"pinball\"")) << log;
    // The first process created gets id 1, as the start-up test shows, so null here means that no
    // process was made before the name was rejected.
    EXPECT_EQ(nullptr, process_get_by_id(1));
}

TEST_F(Win32Init, StartUpBootsTheSystemProcessWithKernel32Gdi32AndUser32)
{
    ASSERT_EQ(0, process_manager_init());
    testing::internal::CaptureStderr();
    // The result is kept and asserted only after the capture has ended, so that a failure can
    // print the log.
    int result = win32_init();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, result) << log;

    size_t registered = 0;
    // Each search resumes one character after the last match, so the loop counts the registration
    // lines.
    for (size_t at = log.find("Registered built-in module: "); at != std::string::npos;
         at = log.find("Registered built-in module: ", at + 1)) {
        ++registered;
    }
    // One line for each registered module: adding or removing a built-in module changes this
    // number.
    EXPECT_EQ(47u, registered) << log;
    EXPECT_TRUE(contains(log, "Registered built-in module: kernel32.dll")) << log;
    EXPECT_FALSE(contains(log, "failed to load \"user.reg\"")) << log;
    EXPECT_EQ(0x00C8D0D4u, win32_get_sys_color(15));
    int32_t key = 0;
    // Opening a key below the machine root shows that start-up also brought up the registry.
    EXPECT_EQ(0, registry_open_key(&key, u"HKEY_LOCAL_MACHINE\\Software"));

    // The System process is slot 0 with the first two kernel handles, and keeps running.
    process_context* system = win32_get_process(0x7FFF0001);
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(1u, process_get_id(system));
    // The second kernel handle names the main thread of the process behind the first.
    EXPECT_EQ(process_get_main_thread(system), win32_get_thread(0x7FFF0002));
    EXPECT_TRUE(process_is_running(system));
    std::vector<std::u16string> names;
    // Modules are listed by index, and the checks below rely on that order: kernel32 first,
    // comctl32 last.
    for (uint32_t i = 0; i < process_get_module_count(system); ++i) {
        names.emplace_back(module_get_name(process_get_module(system, i)));
    }
    // Guards the accesses to the first and last name, which would be undefined on an empty list.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(u"KERNEL32.DLL", names[0]);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"GDI32.DLL"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"USER32.DLL"));
    // user32's attach loads comctl32 into every process that has it.
    EXPECT_EQ(u"COMCTL32.DLL", names.back());

    // The boot thread sleeps until every process is stopped, then the System process ends.
    testing::internal::CaptureStderr();
    // Must come before the join, which would otherwise wait for a process that has no reason to
    // end.
    process_terminate_all();
    EXPECT_EQ(0, process_join(system));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(process_is_running(system));
}

TEST_F(Win32Init, BootThreadThatCannotLoadKernel32ReportsFailure)
{
    ASSERT_EQ(0, process_manager_init());
    // Without registered built-ins the lookup of kernel32 has nothing to find.
    win32_reset_builtins();
    // Starts as pending, so the failed state read below must have been stored by the boot
    // function.
    std::atomic<uint8_t> ready{WIN32_BOOT_PENDING};
    testing::internal::CaptureStderr();
    // Called directly instead of on a new thread, so it has finished by the time its result and
    // the flag are checked.
    EXPECT_EQ(-1, win32_system_boot_thread(&ready));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(WIN32_BOOT_FAILED, ready.load());
    EXPECT_TRUE(contains(log, "failed to load \"kernel32.dll\"")) << log;
}

TEST_F(Win32Init, DemoNamesPickTheirBuiltinProgram)
{
    for (const char* demo : {"quartz", "aviplay"}) {
        SCOPED_TRACE(demo);
        // Each round begins with fresh processes, object tables and built-ins, so the second demo
        // does not meet leftovers of the first. The built-ins are cleared before they are
        // registered again.
        ASSERT_EQ(0, process_manager_init());
        win32_objects_reset(nullptr);
        win32_reset_builtins();
        testing::internal::CaptureStderr();
        ASSERT_EQ(0, dll_register_builtins());
        uint32_t handle = win32_start_demo(demo);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(0u, handle) << log;
        process_context* process = win32_get_process(handle);
        ASSERT_NE(nullptr, process);
        // For "quartz" the image is "demo_quartz.exe": it is the whole command line as it stands,
        // and upper-cased it is the name of the main module.
        std::string image = std::string("demo_") + demo + ".exe";
        EXPECT_STREQ(image.c_str(), process_get_command_line_a(process));
        std::u16string upper;
        for (char c : image) {
            // toupper is undefined for negative values, which a plain char may hold, so the
            // character goes through unsigned char.
            upper.push_back(static_cast<char16_t>(std::toupper(static_cast<unsigned char>(c))));
        }
        EXPECT_EQ(upper, std::u16string(module_get_name(process_get_main_module(process))));
        char16_t folder[FS_PATH_UNITS];
        // The demo's current folder, written with backslashes, must resolve to a path that begins
        // with "@".
        ASSERT_EQ(0, fs_real_path(process_get_fs_context(process), u".", folder, u'\\'));
        EXPECT_EQ(u'@', folder[0]) << log;
    }
}
