// kernel32's drive and volume exports on an app whose file system has the drives C and Q
// (and whose executable lies on Q): drive types by letter, the drive mask and strings, the
// volume data of the fixed disk and of a CD-ROM drive in both character widths, small and
// unusable buffers, and the stops for root paths of other forms.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"
#include "vm/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace kernel32_test;

// Gives the kernel32 drive and volume exports a guest process of their own, with a module loaded
// from q:\game.exe, and compares return values, output buffers, last errors and log lines with
// tables of expected results. The environment first puts that file in place, since the fixture's
// SetUp loads it for each test. Tests write their arguments into the guest block with text() or
// units(), then use api() for calls that return and stopped() for calls that must end in a fatal
// stop. The process, thread and block set up here replace those of the base fixture.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_volume_test") {}

protected:
    void fill(const std::string& base) override
    {
        std::filesystem::create_directories(base + "/q");
        const std::string sample = std::string(PONDLE_BINARY_DIR) + "/tests/guest/sample.dll";
        ASSERT_TRUE(std::filesystem::exists(sample)) << sample;
        // A sample DLL under the name of an executable serves as the main module; SetUp loads it
        // through the guest path q:\game.exe.
        std::filesystem::copy_file(sample, base + "/q/game.exe");
    }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

constexpr uint32_t MINUS_ONE = 0xFFFFFFFF;

// The shared fixture with a process that has a file-layer context and its executable on Q.
class Kernel32Volume : public Kernel32Fixture {
protected:
    Kernel32Volume() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // A failed ASSERT only leaves the function it stands in, so the wrapper is needed to end
        // this SetUp too when the base one fails.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        // The order matters from here on: the thread needs the process and its instruction cache,
        // the binding needs both, and the module is loaded into the process's heap at its base.
        process = process_create(0, u"kernel32 volume test", nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        thread_get_binding() = {process, thread};
        block = static_cast<uint8_t*>(process_alloc(process, 0x2000));
        ASSERT_NE(nullptr, block);
        // Guest addresses are relative to the base, so the CPU has to follow the new process along
        // with block and base.
        cpu.membase = base;
        module_context* main = nullptr;
        // The loader's output is kept out of the test log and printed only if the load fails.
        std::string log = captured([&] {
            main = module_load(process_get_heap(process), u"q:\\game.exe", base, nullptr, any_import, nullptr, nullptr);
        });
        ASSERT_NE(nullptr, main) << log;
        process_set_main_module(process, main);
        ASSERT_EQ(0, process_add_module(process, main));
    }

    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        // The expected count is 4 bytes for each argument plus 4 for the return address, which a
        // stdcall function takes off the stack: GetVolumeInformation with eight arguments gives
        // 36. A wrong argument count in an export therefore fails here even when its result is
        // right.
        EXPECT_EQ(4 * (words.size() + 1), call(name, words)) << name;
        return cpu.eax;
    }
    uint32_t text(uint32_t offset, const std::string& value)
    {
        std::memcpy(block + offset, value.c_str(), value.size() + 1);
        return guest(block + offset);
    }
    uint32_t units(uint32_t offset, const std::u16string& value)
    {
        // The size is in bytes, two for each unit, and includes the terminator.
        std::memcpy(block + offset, value.c_str(), 2 * (value.size() + 1));
        return guest(block + offset);
    }
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + offset, 4);
        return value;
    }
    const char16_t* wide_at(uint32_t offset) const { return reinterpret_cast<const char16_t*>(block + offset); }

    static void configure(const char* line)
    {
        // config_apply_line takes a writable buffer, so the literal is copied first.
        std::string copy = line;
        ASSERT_EQ(0, config_apply_line(copy.data()));
    }

    // Expects the call to throw vm_fatal_exception with a message that names the volume source
    // file, and returns the log. The throw is caught inside the capture, so the log written before
    // the stop is kept. The state is reset last, which lets a test make further calls after a
    // stop.
    std::string stopped(const char* name, const std::vector<uint32_t>& words)
    {
        std::string log = captured([&] { EXPECT_THROW(call(name, words), vm_fatal_exception) << name; });
        EXPECT_NE(nullptr, std::strstr(vm_get_fatal_message(), "Abort @ src/dll/kernel32/kernel32_volume.cpp:"));
        vm_state_reset();
        return log;
    }
};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(Kernel32Volume, DriveTypesFollowTheLetter)
{
    struct {
        const char* path;
        uint32_t type;
        // A null line means that the log is not checked, not that it must be empty.
        const char* line;
    } cases[] = {
        {"c:\\", 3, nullptr},     {"C:", 3, nullptr},  {"A:", 2, nullptr},   {"b:\\x", 2, nullptr},
        {"D:\\", 5, nullptr},     {"q:/", 5, nullptr}, {"z:", 5, nullptr},
        {"C", 1, "_GetDriveTypeA: [TODO] lpRootPathName=\"C\"\n"},
        {"", 1, "lpRootPathName[0] == '\\0'\n"},
        {"\\\\server\\share", 1, "_GetDriveTypeA: [TODO] lpRootPathName=\"\\\\server\\share\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string log = captured([&] { EXPECT_EQ(c.type, api("GetDriveTypeA", {text(0x100, c.path)})); });
        if (c.line != nullptr) {
            EXPECT_TRUE(contains(log, c.line)) << log;
        }
    }
    // NULL: the drive of the app's executable (Q).
    std::string log = captured([&] { EXPECT_EQ(5u, api("GetDriveTypeA", {0})); });
    EXPECT_TRUE(contains(log, "_GetDriveTypeA: [TODO] lpRootPathName=NULL\n")) << log;
    // A letter below 'A' after folding stops.
    log = stopped("GetDriveTypeA", {text(0x100, "1:\\")});
    EXPECT_TRUE(contains(log, "_GetDriveTypeA: [TODO] lpRootPathName=\"1:\\\"\n")) << log;
}

TEST_F(Kernel32Volume, DriveMaskAndStrings)
{
    // The file layer decides which roots can be reached (its host back end keeps a root for
    // every letter); C and Q hold files here.
    uint32_t expected = 0;
    for (uint32_t n = 0; n < 26; ++n) {
        const char16_t root[] = {static_cast<char16_t>(u'A' + n), u':', u'\\', 0};
        if (fs_access(process_get_fs_context(process), root, 0) == 0) {
            expected |= 1u << n;
        }
    }
    // Bit 2 is C and bit 16 is Q: 0x4 + 0x10000. Without both, the comparisons below would say
    // little, so the test ends here.
    ASSERT_EQ(0x10004u, expected & 0x10004u);
    EXPECT_EQ(expected, api("GetLogicalDrives", {}));
    std::string roots;
    for (uint32_t n = 0; n < 26; ++n) {
        if (expected & (1u << n)) {
            // The zero is added as a one-character string, because appending it as a literal would
            // add nothing.
            roots += std::string(1, static_cast<char>('A' + n)) + ":\\" + std::string(1, '\0');
        }
    }
    // Each root takes 4 bytes with its own zero, and one more zero ends the list: C and Q alone
    // would need 2 * 4 + 1 = 9.
    const uint32_t needed = static_cast<uint32_t>(roots.size()) + 1;
    EXPECT_EQ(needed, api("GetLogicalDriveStringsA", {0, 0}));
    std::memset(block + 0x100, 'x', 0x100);
    // The size query counts the final zero, but a successful call does not, hence needed - 1.
    EXPECT_EQ(needed - 1, api("GetLogicalDriveStringsA", {needed, guest(block + 0x100)}));
    // memcmp is used because the list has zeros inside, where a string comparison would stop after
    // the first root.
    EXPECT_EQ(0, std::memcmp(block + 0x100, roots.c_str(), roots.size()));
    EXPECT_EQ(0, block[0x100 + roots.size()]);
    // The byte after the list keeps its fill, so the call wrote exactly the needed bytes.
    EXPECT_EQ('x', block[0x100 + needed]);
    // An unusable buffer fails; a small one stops.
    EXPECT_EQ(0u, api("GetLogicalDriveStringsA", {needed, outside()}));
    EXPECT_EQ(998u, last_error());
    char line[64];
    std::snprintf(line, sizeof line, "_GetLogicalDriveStringsA: [TODO] nBufferLength(%u) < %u\n", needed - 1, needed);
    // One byte short leaves room for every root but not for the final zero.
    std::string log = stopped("GetLogicalDriveStringsA", {needed - 1, guest(block + 0x100)});
    EXPECT_TRUE(contains(log, line)) << log;
}

TEST_F(Kernel32Volume, AnsiVolumeInformation)
{
    configure("cdvolume=GAMEDISC");
    struct {
        const char* root;
        const char* volume;
        const char* file_system;
    } cases[] = {
        {"C:\\", "0000-0000", "FAT32"}, {"a:", "0000-0000", "FAT12"}, {"q:\\", "GAMEDISC", "CDFS"},
        {"D:/", "GAMEDISC", "CDFS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // The fill gives each row a fresh buffer, so it can't pass on values left by the row
        // before.
        std::memset(block + 0x200, 'x', 0x100);
        EXPECT_EQ(1u, api("GetVolumeInformationA", {text(0x100, c.root), guest(block + 0x200), 32, guest(block + 0x280),
                                                    guest(block + 0x284), guest(block + 0x288), guest(block + 0x2C0),
                                                    32}));
        EXPECT_STREQ(c.volume, reinterpret_cast<const char*>(block + 0x200));
        EXPECT_STREQ(c.file_system, reinterpret_cast<const char*>(block + 0x2C0));
        EXPECT_EQ(305419896u, word(0x280));
        EXPECT_EQ(256u, word(0x284));
        EXPECT_EQ(0u, word(0x288));
    }
    // Outputs not asked for stay untouched; NULL means drive C.
    std::memset(block + 0x200, 'x', 0x100);
    std::string log = captured([&] {
        // Six is the exact fit for "FAT32" with its terminator; the failing call below offers
        // five.
        EXPECT_EQ(1u, api("GetVolumeInformationA", {0, 0, 0, 0, 0, 0, guest(block + 0x2C0), 6}));
    });
    EXPECT_STREQ("FAT32", reinterpret_cast<const char*>(block + 0x2C0));
    EXPECT_EQ('x', block[0x200]);
    // The log names the wide function although the ANSI one was called, so the ANSI export passes
    // its work on to it.
    EXPECT_TRUE(contains(log, "_GetVolumeInformationW: [TODO] lpRootPathName=NULL\n")) << log;
    // A name that does not fit with its terminator fails and writes nothing.
    std::memset(block + 0x200, 'x', 0x100);
    EXPECT_EQ(0u, api("GetVolumeInformationA", {text(0x100, "C:\\"), 0, 0, guest(block + 0x280), 0, 0,
                                                guest(block + 0x2C0), 5}));
    EXPECT_EQ(234u, last_error());
    EXPECT_EQ('x', block[0x2C0]);
    // The serial number comes earlier in the argument list than the short buffer, yet it keeps its
    // fill of 'x' (0x78): the sizes are checked before anything is stored.
    EXPECT_EQ(0x78787878u, word(0x280));
    // Without a configured label the CD-ROM volume name is empty.
    config_reset();
    EXPECT_EQ(1u, api("GetVolumeInformationA", {text(0x100, "E:\\"), guest(block + 0x200), 32, 0, 0, 0, 0, 0}));
    EXPECT_STREQ("", reinterpret_cast<const char*>(block + 0x200));
}

TEST_F(Kernel32Volume, WideVolumeInformation)
{
    configure("cdvolume=GAMEDISC");
    std::memset(block + 0x200, 0xEE, 0x100);
    // The sizes are in characters, not bytes, so 12 covers 24 bytes and its last unit is index 11.
    EXPECT_EQ(1u, api("GetVolumeInformationW", {units(0x100, u"q:"), guest(block + 0x200), 12, guest(block + 0x280),
                                                guest(block + 0x284), guest(block + 0x288), guest(block + 0x2C0), 8}));
    EXPECT_EQ(std::u16string(u"GAMEDISC"), std::u16string(wide_at(0x200)));
    EXPECT_EQ(0, wide_at(0x200)[11]); // the rest of the buffer is zero-filled
    EXPECT_EQ(std::u16string(u"CDFS"), std::u16string(wide_at(0x2C0)));
    EXPECT_EQ(0, wide_at(0x2C0)[7]);
    EXPECT_EQ(305419896u, word(0x280));
    EXPECT_EQ(256u, word(0x284));
    EXPECT_EQ(0u, word(0x288));
    // The empty path: ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(0u, api("GetVolumeInformationW", {units(0x100, u""), guest(block + 0x200), 12, 0, 0, 0, 0, 0}));
    EXPECT_EQ(3u, last_error());
    // Too small, and unusable outputs.
    EXPECT_EQ(0u, api("GetVolumeInformationW", {units(0x100, u"C:\\"), guest(block + 0x200), 9, 0, 0, 0, 0, 0}));
    EXPECT_EQ(234u, last_error());
    // No names are requested, so the unusable serial number pointer alone must cause the failure.
    EXPECT_EQ(0u, api("GetVolumeInformationW", {units(0x100, u"C:\\"), 0, 0, outside(), 0, 0, 0, 0}));
    EXPECT_EQ(998u, last_error());
    EXPECT_EQ(0u, api("GetVolumeInformationW", {outside(), 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(998u, last_error());
    // Other forms of root path stop.
    for (const std::u16string& root : {std::u16string(u"C:foo"), std::u16string(u"C"), std::u16string(u"1:\\")}) {
        std::string log = stopped("GetVolumeInformationW", {units(0x100, root), 0, 0, 0, 0, 0, 0, 0});
        EXPECT_TRUE(contains(log, "_GetVolumeInformationW: [TODO] lpRootPathName=\"")) << log;
    }
}

} // namespace
