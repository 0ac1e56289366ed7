// The export table of msacm32 (44 rows, 17 bound) read back from its synthesised image: the rows in order, which are
// bound, the bytes each bound thunk pops through the run loop (4 x (arguments + 1)), the answers that need no driver
// (the built-in driver procedures, the version, handles that name nothing), and an unbound row ending the call with
// "Failed to call".
#include "export_table_support.h"

#include "dll/dll_module.h"
#include "dll/msacm32/msacm32.h"
#include "dll/msacm32/msacm32_internal.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using namespace export_table_test;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new GuestEnvironment);

const expected_row MSACM32_ROWS[] = {
    {"_RukDefAcmDrvProc", 5},
    {"_DriverProc_MP3", 5},
    {"acmDriverAddA", 5},
    {"acmDriverAddW", -1},
    {"acmDriverClose", 2},
    {"acmDriverDetailsA", 3},
    {"acmDriverDetailsW", -1},
    {"acmDriverEnum", 3},
    {"acmDriverID", -1},
    {"acmDriverMessage", -1},
    {"acmDriverOpen", 3},
    {"acmDriverPriority", -1},
    {"acmDriverRemove", -1},
    {"acmFilterChooseA", -1},
    {"acmFilterChooseW", -1},
    {"acmFilterDetailsA", -1},
    {"acmFilterDetailsW", -1},
    {"acmFilterEnumA", -1},
    {"acmFilterEnumW", -1},
    {"acmFilterTagDetailsA", -1},
    {"acmFilterTagDetailsW", -1},
    {"acmFilterTagEnumA", -1},
    {"acmFilterTagEnumW", -1},
    {"acmFormatChooseA", -1},
    {"acmFormatChooseW", -1},
    {"acmFormatDetailsA", -1},
    {"acmFormatDetailsW", -1},
    {"acmFormatEnumA", -1},
    {"acmFormatEnumW", -1},
    {"acmFormatSuggest", 5},
    {"acmFormatTagEnumA", -1},
    {"acmFormatTagEnumW", -1},
    {"acmFormatTagDetailsA", 3},
    {"acmFormatTagDetailsW", -1},
    {"acmGetVersion", 0},
    {"acmMetrics", 3},
    {"acmStreamClose", 2},
    {"acmStreamConvert", 3},
    {"acmStreamMessage", -1},
    {"acmStreamOpen", 8},
    {"acmStreamReset", -1},
    {"acmStreamSize", 4},
    {"acmStreamPrepareHeader", 3},
    {"acmStreamUnprepareHeader", 3},
};

// msacm32's image, not attached (no driver table).
class Msacm32Exports : public ModuleExportFixture {
protected:
    void SetUp() override
    {
        ModuleExportFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(load(ruk::dll::register_msacm32_module, u"msacm32.dll"));
    }
};

} // namespace

TEST_F(Msacm32Exports, TableHoldsTheRowsInOrder)
{
    expect_descriptor(descriptor, u"msacm32.dll", (std::size(MSACM32_ROWS) + 1) * 32);
    expect_rows_in_order(MSACM32_ROWS, std::size(MSACM32_ROWS), "msacm32", 17);
    EXPECT_EQ(ruk::dll::msacm32::msacm32_module_entry, descriptor->entry);
}

TEST_F(Msacm32Exports, BoundRowsPopTheirArguments)
{
    ASSERT_NE(nullptr, module) << last_log;
    // Every bound row called with zero arguments, outside any process that attached msacm32: the built-in
    // procedures and the version answer as always, handles that name nothing give MMSYSERR_INVALHANDLE (5) and
    // NULL pointers MMSYSERR_INVALPARAM (11); no driver is reached.
    struct call_case {
        const char* name;
        uint32_t eax;
    };
    const call_case cases[] = {
        {"_RukDefAcmDrvProc", 512},    {"_DriverProc_MP3", 512},     {"acmDriverAddA", 11},
        {"acmDriverClose", 5},         {"acmDriverDetailsA", 11},    {"acmDriverEnum", 11},
        {"acmDriverOpen", 11},         {"acmFormatSuggest", 11},     {"acmFormatTagDetailsA", 11},
        {"acmGetVersion", 0x05000000}, {"acmMetrics", 11},           {"acmStreamClose", 5},
        {"acmStreamConvert", 5},       {"acmStreamOpen", 11},        {"acmStreamSize", 5},
        {"acmStreamPrepareHeader", 5}, {"acmStreamUnprepareHeader", 5},
    };
    ASSERT_EQ(17u, std::size(cases));
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t arguments = -1;
        for (const expected_row& row : MSACM32_ROWS) {
            if (std::string(row.name) == c.name) {
                arguments = row.arguments;
            }
        }
        ASSERT_GE(arguments, 0);
        // A word after the arguments shows where the pop ends.
        std::vector<uint32_t> words(static_cast<size_t>(arguments), 0);
        words.push_back(0xC0FFEE);
        const uint32_t popped = run_export(c.name, export_address(module, std::string(c.name)), words);
        EXPECT_EQ(4u * (static_cast<uint32_t>(arguments) + 1), popped);
        EXPECT_EQ(c.eax, cpu.eax);
    }
}

TEST_F(Msacm32Exports, HostCallsRefuseStreamsThatDoNotExist)
{
    // The calls winmm makes give the API's answers: no stream and no driver named.
    EXPECT_EQ(5u, ruk::dll::acm_stream_close(0x12345678, 0));
    EXPECT_EQ(5u, ruk::dll::acm_stream_convert(0, 0x1000, 0));
    EXPECT_EQ(5u, ruk::dll::acm_stream_size(0x1000, 16, 0x1000, 0));
    EXPECT_EQ(5u, ruk::dll::acm_stream_prepare_header(0x1000, 0x1000, 0));
    EXPECT_EQ(5u, ruk::dll::acm_stream_unprepare_header(0x1000, 0x1000, 0));
}

// Only the first fatal message of a process is kept, so one row stands for all unbound ones.
TEST_F(Msacm32Exports, UnboundRowIsAFatalErrorNamingIt)
{
    ASSERT_NE(nullptr, module) << last_log;
    expect_failed_call(export_address(module, std::string("acmFormatEnumA")), "msacm32", "acmFormatEnumA");
}
