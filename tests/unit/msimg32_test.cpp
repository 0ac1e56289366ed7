// msimg32's AlphaBlend driven through its thunk: it draws nothing and returns FALSE.
#include "kernel32_test_support.h"

#include "dll/msimg32/msimg32.h"
#include "vm/vm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("msimg32_test") {}
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class Msimg32Calls : public kernel32_test::Kernel32Fixture {
protected:
    Msimg32Calls() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"msimg32 test", 0x3000));
        captured([] { ASSERT_EQ(0, ruk::dll::register_msimg32_module()); });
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

TEST_F(Msimg32Calls, AlphaBlendDrawsNothing)
{
    EXPECT_EQ(0u, in(ruk::dll::msimg32::module_id, "AlphaBlend",
                     {0x1111, 0, 0, 64, 64, 0x2222, 0, 0, 64, 64, 0x00FF0000}));
    EXPECT_TRUE(contains(log, "_AlphaBlend: [STUB] return FALSE (hdcDest=0x00001111, hdcSrc=0x00002222)")) << log;
}
