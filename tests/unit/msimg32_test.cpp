// msimg32's AlphaBlend driven through its thunk: it draws nothing and returns FALSE.
#include "kernel32_test_support.h"

#include "dll/msimg32/msimg32.h"
#include "vm/vm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

// Calls AlphaBlend through the guest calling path with eleven arguments and checks the zero result
// and the logged stub line.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("msimg32_test") {}
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

class Msimg32Calls : public kernel32_test::DllCallFixture<ruk::dll::register_msimg32_module> {
protected:
    Msimg32Calls() : DllCallFixture(u"msimg32 test") {}
};

} // namespace

TEST_F(Msimg32Calls, AlphaBlendDrawsNothing)
{
    // The two handles differ, so the log line proves that the first argument is read as hdcDest
    // and the sixth as hdcSrc; swapped or shifted arguments would fail the match.
    EXPECT_EQ(0u, in(ruk::dll::msimg32::module_id, "AlphaBlend",
                     {0x1111, 0, 0, 64, 64, 0x2222, 0, 0, 64, 64, 0x00FF0000}));
    EXPECT_TRUE(contains(log, "_AlphaBlend: [STUB] return FALSE (hdcDest=0x00001111, hdcSrc=0x00002222)")) << log;
}
