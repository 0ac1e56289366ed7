// kernel32's system information and version exports driven through their thunks on a
// guest stack: the version of each configured os, GetVersionEx sizes, SYSTEM_INFO, processor
// features per configured cpu, the performance counter against the host clock, the
// computer name and system folders, and the last error for unusable pointers.
#include "kernel32_test_support.h"

#include <time.h>

#include <cstring>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

// Calls kernel32's system queries through their export thunks and checks three results: the bytes
// popped that call() returns, the guest's EAX in cpu, and what was written to the scratch memory
// at block. Both cpu.eax and block are shared by successive calls, so a test checks them before it
// calls again. The configured os and cpu lines act on the calls that follow them, and the fixture
// resets the configuration around each test. Unusable pointers are expected to set last error 998,
// while some unsupported requests throw vm_fatal_exception, after which vm_state_reset() comes
// before further calls.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Both terms are cut to whole microseconds: 2 s and 1999 ns give 2000001. Rounding up here could
// put the lower bound of a bracket above a counter value that was read later.
uint64_t host_microseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

class Kernel32Sysinfo : public kernel32_test::Kernel32Fixture {
protected:
    // call() places the guest stack at block + 0xE00, so of these 0x1000 bytes test data has to
    // stay below that offset.
    Kernel32Sysinfo() : Kernel32Fixture(0x1000) {}

    // The line is copied because config_apply_line takes a writable buffer. A failed ASSERT here
    // leaves only this helper, so the calling test goes on with the earlier setting.
    static void configure(const char* line)
    {
        std::string copy = line;
        ASSERT_EQ(0, config_apply_line(copy.data()));
    }

    // The offset counts bytes, not words: word(12) is the fourth 32-bit field. The memcpy avoids
    // reading the byte buffer through a uint32_t pointer.
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + offset, sizeof value);
        return value;
    }
};

} // namespace

TEST_F(Kernel32Sysinfo, VersionOfTheConfiguredOs)
{
    // The version word holds the major number in its low byte, the minor number in the next, and
    // the build in bits 16 to 30. 0x0A280105 is therefore 5.1 build 0x0A28 = 2600. Platform 2 is
    // the NT line, 1 the 9x line.
    struct version_case {
        const char* line;
        uint32_t version;
        uint32_t platform;
    } cases[] = {
        {"os=winxp", 0x0A280105, 2},
        {"os=default", 0x0A280105, 2},
        {"os=win98", 0x88AE0A04, 1}, // 4.10 build 2222, top bit set for the 9x line
    };
    for (const version_case& c : cases) {
        configure(c.line);
        EXPECT_EQ(4u, call("GetVersion", {}));
        EXPECT_EQ(c.version, cpu.eax) << c.line;
        // The fill makes stale or skipped fields visible, and it has to come before the size is
        // stored because it covers the first word too.
        std::memset(block, 0xAB, 0x200);
        std::memcpy(block, "\x94\x00\x00\x00", 4); // 148
        EXPECT_EQ(8u, call("GetVersionExA", {guest(block)}));
        EXPECT_EQ(1u, cpu.eax) << c.line;
        EXPECT_EQ(148u, word(0));
        EXPECT_EQ(c.version & 0xFF, word(4));
        EXPECT_EQ((c.version >> 8) & 0xFF, word(8));
        // The mask drops bit 31, which is not part of the build: for win98 0x88AE becomes 0x08AE =
        // 2222.
        EXPECT_EQ((c.version >> 16) & 0x7FFF, word(12));
        EXPECT_EQ(c.platform, word(16)) << c.line;
    }
}

TEST_F(Kernel32Sysinfo, OsWithoutAVersionStopsTheVersionQueries)
{
    // configure() succeeds for these names, so the setting itself is accepted and the stop comes
    // only when a version is asked for.
    for (const char* line : {"os=win95", "os=winme", "os=win2k", "os=vista", "os=win7"}) {
        configure(line);
        // EXPECT_THROW sits inside the captured body so that the exception ends there. If it left
        // the body, captured() would not reach the call that ends the stderr capture.
        std::string log = captured([&] { EXPECT_THROW(call("GetVersion", {}), vm_fatal_exception); });
        EXPECT_TRUE(contains(log, "invaid OS type: ")) << log;
        EXPECT_TRUE(contains(log, "failed to get OS version\n")) << log;
        EXPECT_TRUE(contains(vm_get_fatal_message(), "Abort @ src/dll/kernel32/kernel32_sysinfo.cpp:"))
            << vm_get_fatal_message();
        vm_state_reset();
        std::memcpy(block, "\x94\x00\x00\x00", 4);
        captured([&] { EXPECT_THROW(call("GetVersionExA", {guest(block)}), vm_fatal_exception); });
        vm_state_reset();
    }
}

TEST_F(Kernel32Sysinfo, GetVersionExSizes)
{
    // Both forms start with five 32-bit words, 20 bytes, followed by 128 characters: 20 + 128 =
    // 148 for ANSI and 20 + 256 = 276 for wide. The larger size of each pair adds 8 bytes. No os
    // line is applied here, so the expected 5 and 2600 are those of the default.
    struct size_case {
        const char* api;
        uint32_t size;
    } cases[] = {{"GetVersionExA", 148}, {"GetVersionExA", 156}, {"GetVersionExW", 276}, {"GetVersionExW", 284}};
    for (const size_case& c : cases) {
        std::memset(block, 0xAB, 0x200);
        std::memcpy(block, &c.size, 4);
        // The same structure twice: both succeed.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(8u, call(c.api, {guest(block)}));
            EXPECT_EQ(1u, cpu.eax) << c.api << " " << c.size;
        }
        EXPECT_EQ(c.size, word(0));
        EXPECT_EQ(5u, word(4));
        EXPECT_EQ(2600u, word(12));
        // Everything after the five words is zero up to the size, and nothing beyond it is touched.
        for (uint32_t i = 20; i < c.size; ++i) {
            ASSERT_EQ(0, block[i]) << c.api << " byte " << i;
        }
        EXPECT_EQ(0xAB, block[c.size]) << c.api;
    }
}

// The two forms treat a wrong size differently: the ANSI call returns 0 and lets the guest go on,
// the wide call throws.
TEST_F(Kernel32Sysinfo, GetVersionExWrongSizeAndBadPointer)
{
    uint32_t size = 100;
    std::memcpy(block, &size, 4);
    std::string log = captured([&] { call("GetVersionExA", {guest(block)}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_TRUE(contains(log, "invalid size: 100\n")) << log;
    EXPECT_EQ(0u, word(4)); // the rest untouched (the memory is zero-filled)

    // The wide form stops on a wrong size; a 148-byte ANSI size is wrong for it too.
    size = 148;
    std::memcpy(block, &size, 4);
    log = captured([&] { EXPECT_THROW(call("GetVersionExW", {guest(block)}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "invalid size: 148\n")) << log;
    vm_state_reset();

    // NULL and an address in front of the guest space fail with ERROR_NOACCESS instead of
    // touching the host.
    for (uint32_t address : {0u, outside()}) {
        // Clearing the last error in each round keeps the 998 of the first address from passing
        // for the second.
        thread_set_last_error(thread, 0);
        captured([&] { call("GetVersionExA", {address}); });
        EXPECT_EQ(0u, cpu.eax);
        EXPECT_EQ(998u, last_error()) << address;
    }
}

TEST_F(Kernel32Sysinfo, SystemInfoLayout)
{
    std::memset(block, 0xCD, 64);
    EXPECT_EQ(8u, call("GetSystemInfo", {guest(block)}));
    // Nine words make up the 36 bytes. The last packs two 16-bit fields, processor level 6 in the
    // low half and revision 0 in the high half; the 586 is decimal.
    const uint32_t expected[] = {0x00000000, 4096, 0x10000, 0x7FFEFFFF, 1, 1, 586, 0x10000, 0x00000006};
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(expected[i], word(4 * i)) << "word " << i;
    }
    EXPECT_EQ(0xCD, block[36]); // 36 bytes exactly

    thread_set_last_error(thread, 0);
    // GetSystemInfo has no result value, so the last error is the one sign of failure to check.
    call("GetSystemInfo", {0});
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Sysinfo, ProcessorFeaturesFollowTheCpuSettingForMmxOnly)
{
    // The field cpu is a configuration line, not the fixture's cpu context whose EAX is checked
    // below. Features 6 and 10, SSE and SSE2, are expected to be 0 even under cpu=sse2, so a guest
    // is told of MMX at most.
    struct feature_case {
        const char* cpu;
        uint32_t feature;
        uint32_t present;
        const char* log;
    } cases[] = {
        {"cpu=default", 3, 0, "PF_MMX_INSTRUCTIONS_AVAILABLE = FALSE\n"},
        {"cpu=mmx", 3, 1, "PF_MMX_INSTRUCTIONS_AVAILABLE = TRUE\n"},
        {"cpu=sse", 3, 1, "PF_MMX_INSTRUCTIONS_AVAILABLE = TRUE\n"},
        {"cpu=sse2", 3, 1, "PF_MMX_INSTRUCTIONS_AVAILABLE = TRUE\n"},
        {"cpu=sse2", 6, 0, "[TODO] unknown feature 0x00000006\n"},
        {"cpu=sse2", 10, 0, "[TODO] unknown feature 0x0000000a\n"},
        {"cpu=sse2", 0, 0, "PF_FLOATING_POINT_PRECISION_ERRATA = FALSE\n"},
        {"cpu=sse2", 1, 0, "PF_FLOATING_POINT_EMULATED = FALSE\n"},
        {"cpu=sse2", 2, 0, "PF_COMPARE_EXCHANGE_DOUBLE = FALSE\n"},
        {"cpu=sse2", 5, 0, "PF_ALPHA_BYTE_INSTRUCTIONS = FALSE\n"},
    };
    for (const feature_case& c : cases) {
        configure(c.cpu);
        std::string log = captured([&] { EXPECT_EQ(8u, call("IsProcessorFeaturePresent", {c.feature})); });
        EXPECT_EQ(c.present, cpu.eax) << c.cpu << " " << c.feature;
        EXPECT_TRUE(contains(log, c.log)) << log;
        if (c.feature == 6 || c.feature == 10) {
            EXPECT_TRUE(contains(log, "_IsProcessorFeaturePresent: [TODO]")) << log;
        }
    }
}

TEST_F(Kernel32Sysinfo, PerformanceCounterIsTheMonotonicClockInMicroseconds)
{
    // Deliberately unaligned targets.
    EXPECT_EQ(8u, call("QueryPerformanceFrequency", {guest(block + 1)}));
    EXPECT_EQ(1u, cpu.eax);
    uint64_t frequency;
    std::memcpy(&frequency, block + 1, 8);
    EXPECT_EQ(1000000u, frequency);

    // The host clock is read on both sides of the call, so the guest's value must lie between the
    // two readings. This holds only while both use the same clock and unit.
    uint64_t before = host_microseconds();
    EXPECT_EQ(8u, call("QueryPerformanceCounter", {guest(block + 17)}));
    uint64_t after = host_microseconds();
    EXPECT_EQ(1u, cpu.eax);
    uint64_t first;
    std::memcpy(&first, block + 17, 8);
    EXPECT_LE(before, first);
    EXPECT_GE(after, first);
    call("QueryPerformanceCounter", {guest(block + 33)});
    uint64_t second;
    std::memcpy(&second, block + 33, 8);
    // Equality is allowed because two calls can fall within the same microsecond.
    EXPECT_LE(first, second);

    thread_set_last_error(thread, 0);
    captured([&] { call("QueryPerformanceCounter", {0}); });
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
}

// Comparing with the clock before and after the call needs no tolerance for slow hosts.
TEST_F(Kernel32Sysinfo, TickCountIsTheVmClock)
{
    uint32_t before = vm_get_ticks();
    EXPECT_EQ(4u, call("GetTickCount", {}));
    uint32_t after = vm_get_ticks();
    EXPECT_LE(before, cpu.eax);
    EXPECT_GE(after, cpu.eax);
}

TEST_F(Kernel32Sysinfo, ComputerNameNeedsRoomForItsZero)
{
    char* name = reinterpret_cast<char*>(block + 0x100);
    // The size passed in counts the terminating zero: five letters need 6. On success the word
    // comes back as 5, without the zero; on failure it comes back as 6, the room needed.
    uint32_t size = 6;
    std::memcpy(block, &size, 4);
    EXPECT_EQ(12u, call("GetComputerNameA", {guest(name), guest(block)}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_STREQ("RukVM", name);
    EXPECT_EQ(5u, word(0));

    // The refill removes the name left by the successful call, so the 'x' checked below shows that
    // the failing call copied nothing.
    std::memset(name, 'x', 8);
    size = 5;
    std::memcpy(block, &size, 4);
    thread_set_last_error(thread, 0);
    call("GetComputerNameA", {guest(name), guest(block)});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(6u, word(0));
    EXPECT_EQ(111u, last_error());
    EXPECT_EQ('x', name[0]);

    thread_set_last_error(thread, 0);
    call("GetComputerNameA", {guest(name), 0});
    EXPECT_EQ(0u, cpu.eax);
    EXPECT_EQ(998u, last_error());
}

TEST_F(Kernel32Sysinfo, SystemFoldersAreTheRootOfDriveC)
{
    // The result is 3, the length without the zero, whether or not the path fits or a buffer was
    // given. Only the buffer shows whether a copy was made: capacity 3 is one short of the 4
    // needed.
    for (const char* api : {"GetWindowsDirectoryA", "GetSystemDirectoryA", "GetSystemWindowsDirectoryA"}) {
        std::memset(block, 'x', 16);
        std::string log = captured([&] { EXPECT_EQ(12u, call(api, {guest(block), 3})); });
        EXPECT_EQ(3u, cpu.eax) << api;
        EXPECT_EQ('x', block[0]) << api; // too small: nothing copied
        EXPECT_TRUE(contains(log, std::string("_") + api + ": [STUB] return 3 (C:\\)\n")) << log;
        captured([&] { call(api, {guest(block), 4}); });
        EXPECT_EQ(3u, cpu.eax);
        EXPECT_STREQ("C:\\", reinterpret_cast<char*>(block)) << api;
        captured([&] { call(api, {0, 260}); });
        EXPECT_EQ(3u, cpu.eax);
    }
    // The wide forms count capacity in characters, not bytes: 4 characters fill 8 bytes, so byte 8
    // must keep its fill.
    for (const char* api : {"GetSystemDirectoryW", "GetSystemWindowsDirectoryW"}) {
        std::memset(block, 'x', 16);
        captured([&] { call(api, {guest(block), 3}); });
        EXPECT_EQ(3u, cpu.eax);
        EXPECT_EQ('x', block[0]);
        captured([&] { call(api, {guest(block), 4}); });
        EXPECT_EQ(3u, cpu.eax);
        EXPECT_EQ(0, std::memcmp(block, u"C:\\", 8)) << api;
        EXPECT_EQ('x', block[8]);
    }
}

TEST_F(Kernel32Sysinfo, CodePagesAndLastError)
{
    EXPECT_EQ(4u, call("GetACP", {}));
    EXPECT_EQ(i18n_get_code_page(), cpu.eax);
    EXPECT_EQ(1252u, cpu.eax); // the tests run with an English host
    call("GetOEMCP", {});
    EXPECT_EQ(1252u, cpu.eax);

    EXPECT_EQ(8u, call("SetLastError", {183}));
    EXPECT_EQ(183u, last_error());
    EXPECT_EQ(4u, call("GetLastError", {}));
    EXPECT_EQ(183u, cpu.eax);
    // The same value must be readable at offset 0x34 of the guest's TEB, since guest code can read
    // the last error there without calling GetLastError.
    EXPECT_EQ(183u, cpu_read_u32(&cpu, guest(thread_get_teb(thread)) + 0x34));
}

TEST_F(Kernel32Sysinfo, LanguageIdsAreSixteenBitResults)
{
    for (const char* api : {"GetUserDefaultLangID", "GetSystemDefaultLangID"}) {
        std::string log = captured([&] { EXPECT_EQ(4u, call(api, {})); });
        // call() presets EAX to 0xDEADDEAD, so an export that set only the low 16 bits would fail
        // this comparison.
        EXPECT_EQ(0x0409u, cpu.eax) << api; // the tests run under en-US; the upper half stays zero
        EXPECT_TRUE(contains(log, std::string("_") + api + ": [STUB] return 0x0409\n")) << log;
    }
}

TEST_F(Kernel32Sysinfo, LanguageNamesUnderAnEnglishInterface)
{
    // The low ten bits of an id are the primary language and the rest the sublanguage: 0x0809 has
    // primary 0x009 and sublanguage 2. Of the English ids here only 0x0409 gets the name with its
    // region, the others the plain one; 0x0407 has no name in the table and gives "Unknown".
    struct name_case {
        uint32_t language;
        const char* name;
    } cases[] = {
        {0x0409, "English (United States)"}, {0x0809, "English"}, {0x0009, "English"},
        {0x0411, "Japanese (Japan)"},        {0x0011, "Japanese"}, {0x0407, "Unknown"},
    };
    char* text = reinterpret_cast<char*>(block + 0x100);
    for (const name_case& c : cases) {
        std::memset(text, 'x', 64);
        captured([&] { EXPECT_EQ(16u, call("VerLanguageNameA", {c.language, guest(text), 64})); });
        EXPECT_EQ(std::strlen(c.name), cpu.eax) << c.name;
        EXPECT_STREQ(c.name, text);
        // The length alone.
        captured([&] { call("VerLanguageNameA", {c.language, 0, 0}); });
        EXPECT_EQ(std::strlen(c.name), cpu.eax) << c.name;
    }
    // Too small: cut, still terminated, the result the characters kept.
    std::memset(text, 'x', 64);
    // Capacity 5 leaves four letters and the zero at text[4], so text[5] is the first byte that
    // must stay untouched.
    captured([&] { call("VerLanguageNameA", {0x0409, guest(text), 5}); });
    EXPECT_EQ(4u, cpu.eax);
    EXPECT_STREQ("Engl", text);
    EXPECT_EQ('x', text[5]);
    // A buffer without room is refused and stops.
    captured([&] { EXPECT_THROW(call("VerLanguageNameA", {0x0409, guest(text), 0}), vm_fatal_exception); });
    // A length query needs both a null buffer and size 0. Either one alone, as in the calls before
    // and after this reset, stops the run.
    vm_state_reset();
    captured([&] { EXPECT_THROW(call("VerLanguageNameA", {0x0409, 0, 16}), vm_fatal_exception); });
}
