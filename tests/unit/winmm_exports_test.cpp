// The export tables of winmm (96 rows, 76 bound) and of its five MCI driver modules, read
// back from their synthesised images: the rows in order, which are bound, the bytes each kind
// of row pops, and the answers that need no open device.
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "dll/winmm/winmm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

// Checks each module in two ways: its export table is compared with a list kept here, and exports
// found by name are run to see how many bytes they pop and what they leave in EAX. The fixture
// holds the shared state: load fills descriptor and module with winmm, and the last test points
// both at other modules. A run has to come before its answer is read, because run_export returns
// the popped bytes while the answer stays in cpu.eax. The environment is registered by a
// namespace-scope initialiser, so it is in place before the tests start, and googletest owns the
// object.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

// Each row gives a name and the number of 32-bit argument words it pops, with -1 for a row that is
// not bound; 20 rows carry -1, which leaves the 76 bound ones. The order is part of the
// expectation and is not alphabetical: timeGetTime stands before timeGetDevCaps. Sorting the list
// would break the comparison.
const expected_row WINMM_ROWS[] = {
    {"CloseDriver", 3},
    {"DefDriverProc", 5},
    {"GetDriverModuleHandle", -1},
    {"PlaySoundA", 3},
    {"PlaySoundW", -1},
    {"auxGetDevCapsA", 3},
    {"auxGetNumDevs", 0},
    {"auxGetVolume", 2},
    {"auxSetVolume", 2},
    {"joyConfigChanged", 1},
    {"joyGetDevCapsA", 3},
    {"joyGetNumDevs", 0},
    {"joyGetPos", 2},
    {"joyGetPosEx", 2},
    {"joyReleaseCapture", -1},
    {"joySetCapture", 4},
    {"joySetThreshold", -1},
    {"mciGetDeviceIDA", -1},
    {"mciGetDriverData", 1},
    {"mciGetErrorStringA", 3},
    {"mciSendCommandA", 4},
    {"mciSendStringA", 4},
    {"mciSetDriverData", 2},
    {"midiOutClose", 1},
    {"midiOutGetDevCapsA", 3},
    {"midiOutGetErrorTextA", -1},
    {"midiOutGetNumDevs", 0},
    {"midiOutGetVolume", 2},
    {"midiOutLongMsg", 3},
    {"midiOutOpen", 5},
    {"midiOutPrepareHeader", 3},
    {"midiOutReset", 1},
    {"midiOutSetVolume", 2},
    {"midiOutShortMsg", 2},
    {"midiOutUnprepareHeader", 3},
    {"midiStreamClose", 1},
    {"midiStreamOpen", 6},
    {"midiStreamOut", -1},
    {"midiStreamPause", -1},
    {"midiStreamPosition", -1},
    {"midiStreamProperty", -1},
    {"midiStreamRestart", -1},
    {"midiStreamStop", -1},
    {"mixerClose", 1},
    {"mixerGetControlDetailsA", 3},
    {"mixerGetDevCapsA", 3},
    {"mixerGetID", 3},
    {"mixerGetLineControlsA", 3},
    {"mixerGetLineInfoA", 3},
    {"mixerGetNumDevs", 0},
    {"mixerOpen", 5},
    {"mixerSetControlDetails", 3},
    {"mmioAdvance", 3},
    {"mmioAscend", 3},
    {"mmioClose", 2},
    {"mmioCreateChunk", -1},
    {"mmioDescend", 4},
    {"mmioGetInfo", 3},
    {"mmioOpenA", 3},
    {"mmioRead", 3},
    {"mmioSeek", 3},
    {"mmioSetInfo", 3},
    {"mmioStringToFOURCCA", 2},
    {"mmioWrite", -1},
    {"OpenDriver", 3},
    {"SendDriverMessage", 4},
    {"sndPlaySoundA", 2},
    {"timeBeginPeriod", 1},
    {"timeEndPeriod", 1},
    {"timeGetTime", 0},
    {"timeGetDevCaps", 2},
    {"timeGetSystemTime", 2},
    {"timeKillEvent", 1},
    {"timeSetEvent", 5},
    {"waveInClose", -1},
    {"waveInGetPosition", -1},
    {"waveInReset", -1},
    {"waveInStop", -1},
    {"waveInUnprepareHeader", -1},
    {"waveOutClose", 1},
    {"waveOutGetDevCapsA", 3},
    {"waveOutGetErrorTextA", 3},
    {"waveOutGetID", 2},
    {"waveOutGetNumDevs", 0},
    {"waveOutGetPitch", -1},
    {"waveOutGetPosition", 3},
    {"waveOutGetVolume", 2},
    {"waveOutOpen", 6},
    {"waveOutPause", 1},
    {"waveOutPrepareHeader", 3},
    {"waveOutReset", 1},
    {"waveOutRestart", 1},
    {"waveOutSetVolume", 2},
    {"waveOutUnprepareHeader", 3},
    {"waveOutWrite", 3},
    {"_mciAVIWndProc", 4},
};
// A row dropped or added by mistake stops the build here, before the size and count checks below
// can use a wrong length.
static_assert(std::size(WINMM_ROWS) == 96);

class WinmmExports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        ModuleExportFixture::SetUp();
        // An ASSERT inside load only leaves load itself. The wrapper makes SetUp stop as well, so
        // that no test body runs on a module that failed to load.
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_winmm_module, u"winmm.dll"));
    }
};

} // namespace

TEST_F(WinmmExports, TableHoldsTheRowsInOrder)
{
    // The last argument grows with the table: 96 rows give 97 * 32 = 3104.
    expect_descriptor_with(u"winmm.dll", u"user32.dll", (std::size(WINMM_ROWS) + 1) * 32);
    expect_rows_in_order(WINMM_ROWS, std::size(WINMM_ROWS), "winmm", 76);
    EXPECT_EQ(ruk::dll::winmm::winmm_module_entry, descriptor->entry);
    for (size_t i = 0; i < std::size(WINMM_ROWS); ++i) {
        // Every row has to carry 0xFFFF in its ordinal field, bound or not.
        EXPECT_EQ(0xFFFF, descriptor->table[i].ordinal) << WINMM_ROWS[i].name;
    }
}

TEST_F(WinmmExports, BoundRowsPopTheirArgumentsAndAnswerWithoutADevice)
{
    // The words are the arguments in order, and popped counts them plus the 4 bytes of the return
    // address: five words give 5 * 4 + 4 = 24, none gives 4.
    struct call_case {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t popped;
        uint32_t eax;
    };
    // The third word of DefDriverProc is the message, so 0x3FFF and 0x4000 test both sides of the
    // DRV_USER limit. Handles are tried as 0 and as 0x5000, a value that nothing in this test has
    // opened.
    const call_case cases[] = {
        // The default driver procedure: DRV_OK below DRV_USER, 0 from it on.
        {"DefDriverProc", {7, 0x1000, 0x3FFF, 0, 0}, 24, 1},
        {"DefDriverProc", {7, 0x1000, 0x4000, 0, 0}, 24, 0},
        {"DefDriverProc", {7, 0x1000, 1, 0, 0}, 24, 1},
        // Handles of no open driver, device or timer.
        {"SendDriverMessage", {0x5000, 1, 0, 0}, 20, 0},
        {"CloseDriver", {0, 0, 0}, 16, 0},
        {"timeKillEvent", {0}, 8, 11},
        {"timeKillEvent", {0x5000}, 8, 11},
        {"waveOutClose", {0}, 8, 5},
        {"waveOutReset", {0x5000}, 8, 5},
        {"waveOutPause", {0x5000}, 8, 5},
        {"waveOutRestart", {0x5000}, 8, 5},
        {"waveOutGetVolume", {0, 0}, 12, 5},
        {"waveOutSetVolume", {0, 0xFFFF}, 12, 5},
        {"waveOutGetID", {0x5000, 0}, 12, 5},
        {"waveOutPrepareHeader", {0x5000, 0, 32}, 16, 5},
        {"waveOutUnprepareHeader", {0x5000, 0, 32}, 16, 5},
        {"waveOutWrite", {0x5000, 0, 32}, 16, 5},
        {"waveOutGetPosition", {0x5000, 0, 12}, 16, 5},
        // Fixed answers.
        {"waveOutGetNumDevs", {}, 4, 1},
        {"timeBeginPeriod", {1}, 8, 0},
        {"timeEndPeriod", {1}, 8, 0},
        {"PlaySoundA", {0, 0, 0}, 16, 0},
        {"sndPlaySoundA", {0, 0}, 12, 0},
        {"waveOutGetErrorTextA", {0x99, 0, 0}, 16, 9},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t address = export_address(module, c.name);
        // A name that is not found ends the whole test, since running address 0 would tell nothing
        // about the remaining cases.
        ASSERT_NE(0u, address);
        EXPECT_EQ(c.popped, run_export(c.name, address, c.words));
        EXPECT_EQ(c.eax, cpu.eax);
    }
}

TEST_F(WinmmExports, UnboundRowsStopTheRun)
{
    // Only the first fatal message of a process is kept, so one row stands for all.
    expect_failed_call(export_address(module, "waveInClose"), "winmm", "waveInClose");
}

TEST_F(WinmmExports, DriverModulesHaveTheirRows)
{
    // The file name includes its extension, and bound is the number of rows that are not -1: 2 for
    // mciwave.dll, 0 for mciqtz32.dll.
    struct driver_case {
        const char16_t* file;
        std::vector<expected_row> rows;
        size_t bound;
    };
    const driver_case drivers[] = {
        {u"mciavi32.dll", {{"DriverProc", 5}}, 1},
        {u"mcicda.dll", {{"DriverProc", 5}}, 1},
        {u"mciqtz32.dll", {{"DriverProc", -1}}, 0},
        {u"mciseq.dll", {{"DriverProc", 5}}, 1},
        {u"mciwave.dll", {{"DriverProc", 5}, {"waveOutProc", 5}}, 2},
    };
    for (const driver_case& driver : drivers) {
        // Nothing in this test registers the five drivers, so they must already be known once
        // SetUp is done. The result goes into the fixture's descriptor and replaces winmm's.
        descriptor = win32_find_builtin(driver.file);
        ASSERT_NE(nullptr, descriptor);
        EXPECT_EQ(0u, descriptor->version);
        EXPECT_EQ(ruk::dll::module_entry_default, descriptor->entry);
        // The module name is the file name without its last four characters, so mciwave.dll
        // becomes mciwave. Copying char16_t to char one by one works because these names are plain
        // ASCII, and the temporary string lives until the call returns.
        expect_rows_in_order(driver.rows.data(), driver.rows.size(),
                             std::string(driver.file, driver.file + std::char_traits<char16_t>::length(driver.file) - 4)
                                 .c_str(),
                             driver.bound);
    }
    // mciavi32's and mciseq's DriverProc are the default procedure: 1 for the driver messages.
    descriptor = win32_find_builtin(u"mciseq.dll");
    // The lambda does nothing but return 0. Assigning module here means the lookups below search
    // mciseq instead of winmm.
    module = build(descriptor, [](module_context*, void*, const char16_t*, uintptr_t) { return 0; });
    ASSERT_NE(nullptr, module) << last_log;
    const uint32_t address = export_address(module, "DriverProc");
    // Again the third word is the message: 1 is below 0x4000 and answers 1, while 0x4001 is above
    // it and answers 0. Both calls pop 24 bytes.
    EXPECT_EQ(24u, run_export("DriverProc", address, {1, 0x1000, 1, 0, 0}));
    EXPECT_EQ(1u, cpu.eax);
    EXPECT_EQ(24u, run_export("DriverProc", address, {1, 0x1000, 0x4001, 0, 0}));
    EXPECT_EQ(0u, cpu.eax);
}
