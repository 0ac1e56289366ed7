// msdmo's DMOEnum driven through its thunk: it finds nothing and leaves the enumerator pointer
// alone.
#include "kernel32_test_support.h"

#include "dll/msdmo/msdmo.h"
#include "ruk/win32/hresult.h"
#include "vm/vm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

// Calls DMOEnum through the guest calling path and checks three things: the result, the log line
// and the memory behind the enumerator pointer. The fixture registers the module, and the
// arguments are guest addresses inside its scratch block. The log check depends on the call just
// made, so each call is followed by its own expectations.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("msdmo_test") {}
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

class MsdmoCalls : public kernel32_test::DllCallFixture<ruk::dll::register_msdmo_module> {
protected:
    MsdmoCalls() : DllCallFixture(u"msdmo test") {}
};

} // namespace

TEST_F(MsdmoCalls, DMOEnumFindsNothing)
{
    const uint32_t category = guest(block + 0x2000);
    const uint32_t enumerator = guest(block + 0x2100);
    // A non-zero pattern (0x12345678 in little-endian order) makes even a write of NULL to the
    // enumerator visible in the comparison after the call.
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
