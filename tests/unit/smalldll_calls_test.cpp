// The bound exports of lz32, msdmo and msimg32 driven through their thunks: LZOpenFileA
// passes OpenFile's failure on and stops on a file that opens, DMOEnum finds nothing and
// leaves the enumerator pointer alone, AlphaBlend draws nothing and returns FALSE.
#include "kernel32_test_support.h"

#include "dll/lz32/lz32.h"
#include "dll/msdmo/msdmo.h"
#include "dll/msimg32/msimg32.h"
#include "ruk/win32/error.h"
#include "vm/vm.h"

#include <fstream>
#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("smalldll_calls_test") {}

protected:
    void fill(const std::string& base) override { std::ofstream(base + "/c/packed.lz") << "SZDD"; }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

using ruk::win32::ERROR_FILE_NOT_FOUND;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SmallDllCalls : public kernel32_test::Kernel32Fixture {
protected:
    SmallDllCalls() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"small dll test", 0x3000));
        captured([] {
            ASSERT_EQ(0, ruk::dll::register_lz32_module());
            ASSERT_EQ(0, ruk::dll::register_msdmo_module());
            ASSERT_EQ(0, ruk::dll::register_msimg32_module());
        });
    }

    uint32_t in(uint32_t module_id, const char* name, const std::vector<uint32_t>& words)
    {
        uint32_t result = 0;
        log = captured([&] { result = api_in(win32_get_builtin(module_id)->table, name, words); });
        return result;
    }

    std::string log;
};

} // namespace

TEST_F(SmallDllCalls, LZOpenFileReportsAMissingFileAndStopsOnOneThatOpens)
{
    uint8_t* ofs = block + 0x2000; // OFSTRUCT
    EXPECT_EQ(0xFFFFFFFFu, in(ruk::dll::lz32::module_id, "LZOpenFileA", {text("C:\\missing.lz"), guest(ofs), 0}));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, last_error());
    EXPECT_EQ(0xFF, ofs[2]); // OpenFile's own handling of the OFSTRUCT (its nErrCode)
    EXPECT_EQ(0xFF, ofs[3]);

    table = win32_get_builtin(ruk::dll::lz32::module_id)->table;
    std::string stopped = captured(
        [&] { EXPECT_THROW(call("LZOpenFileA", {text("C:\\packed.lz"), guest(ofs), 0x10000}), vm_fatal_exception); });
    // Only the low 16 bits of wStyle reach OpenFile and the line.
    EXPECT_TRUE(contains(stopped, "_LZOpenFileA: [TODO] lpFileName=\"C:\\packed.lz\", wStyle=0x0000")) << stopped;
}

TEST_F(SmallDllCalls, DMOEnumFindsNothing)
{
    const uint32_t category = guest(block + 0x2000);
    const uint32_t enumerator = guest(block + 0x2100);
    std::memcpy(block + 0x2100, "\x78\x56\x34\x12", 4);
    EXPECT_EQ(ruk::win32::E_FAIL,
              in(ruk::dll::msdmo::module_id, "DMOEnum", {category, 0, 2, 0, 3, 0, enumerator}));
    EXPECT_EQ(0, std::memcmp(block + 0x2100, "\x78\x56\x34\x12", 4));
    EXPECT_TRUE(contains(log, "_DMOEnum: [STUB] return E_FAIL (cInTypes=2, cOutTypes=3)")) << log;
    EXPECT_FALSE(contains(log, "invalid offset")) << log;
    // A category outside guest memory is only logged.
    EXPECT_EQ(ruk::win32::E_FAIL, in(ruk::dll::msdmo::module_id, "DMOEnum", {outside(), 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(contains(log, "invalid offset")) << log;
}

TEST_F(SmallDllCalls, AlphaBlendDrawsNothing)
{
    EXPECT_EQ(0u, in(ruk::dll::msimg32::module_id, "AlphaBlend",
                     {0x1111, 0, 0, 64, 64, 0x2222, 0, 0, 64, 64, 0x00FF0000}));
    EXPECT_TRUE(contains(log, "_AlphaBlend: [STUB] return FALSE (hdcDest=0x00001111, hdcSrc=0x00002222)")) << log;
}
