// lz32's LZOpenFileA driven through its thunk: it passes OpenFile's failure on and stops on a
// file that opens.
#include "kernel32_test_support.h"

#include "dll/lz32/lz32.h"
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
    environment() : AppEnvironment("lz32_test") {}

protected:
    void fill(const std::string& base) override { std::ofstream(base + "/c/packed.lz") << "SZDD"; }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

using ruk::win32::ERROR_FILE_NOT_FOUND;

class Lz32Calls : public kernel32_test::DllCallFixture<ruk::dll::register_lz32_module> {
protected:
    Lz32Calls() : DllCallFixture(u"lz32 test") {}
};

} // namespace

TEST_F(Lz32Calls, LZOpenFileReportsAMissingFileAndStopsOnOneThatOpens)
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
