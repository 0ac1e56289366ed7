// shlwapi driven through its thunks: the path-string functions over a table of paths
// (addresses into the caller's string, the cut made in place), the paths that stop the
// thread, and unreadable strings answered with ERROR_INVALID_PARAMETER.
#include "kernel32_test_support.h"

#include "dll/shlwapi/shlwapi.h"
#include "ruk/win32/error.h"
#include "vm/vm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("shlwapi_test") {}
};

// Registered while statics are initialized, so it is in place before any test starts. googletest
// owns and deletes the object.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

using ruk::win32::ERROR_INVALID_PARAMETER;

class ShlwapiFixture : public kernel32_test::Kernel32Fixture {
protected:
    ShlwapiFixture() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // Both steps can fail fatally inside themselves; without the wrapper this SetUp would
        // carry on and register the module regardless.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"shlwapi test", 0x3000));
        // Saved before any test replaces table, so that the test which calls through shlwapi's
        // rows can return to kernel32's.
        kernel32_rows = table;
        captured([] { ASSERT_EQ(0, ruk::dll::register_shlwapi_module()); });
        shlwapi_rows = win32_get_builtin(ruk::dll::shlwapi::module_id)->table;
    }

    uint32_t shlwapi(const char* name, const std::vector<uint32_t>& words) { return api_in(shlwapi_rows, name, words); }

    // Reads up to the first zero unit, so a string cut in place comes back shorter. The address
    // must lie in guest memory and the string must be terminated.
    std::u16string wide_at(uint32_t address) const
    {
        return std::u16string(reinterpret_cast<const char16_t*>(guest_to_host(base, address)));
    }

    const export_row* kernel32_rows = nullptr;
    const export_row* shlwapi_rows = nullptr;
};

} // namespace

TEST_F(ShlwapiFixture, PathFunctionsPointIntoTheCallersString)
{
    struct path_case {
        const char* function;
        std::u16string path;
        size_t result; // units from the start of the string
    };
    // For file names, a backslash counts only when something other than a backslash follows it. In
    // "C:\dir\" the last one ends the string, so the one at index 2 decides and the result is 3;
    // in "C:\" none qualifies and the result is 0.
    const path_case cases[] = {
        {"PathFindExtensionW", u"C:\\dir\\file.txt", 11},
        {"PathFindExtensionW", u"C:\\dir.d\\file", 6}, // the last dot, a folder's too
        {"PathFindExtensionW", u"a.b.c", 3},
        {"PathFindExtensionW", u"C:\\dir\\file", 11},  // no dot: the terminator
        {"PathFindExtensionW", u"", 0},
        {"PathFindFileNameW", u"C:\\dir\\file.txt", 7},
        {"PathFindFileNameW", u"file.txt", 0},
        {"PathFindFileNameW", u"C:\\", 0},
        {"PathFindFileNameW", u"C:\\dir\\", 3},         // the last folder with its backslash
        {"PathFindFileNameW", u"a\\b\\c\\", 4},
        {"PathFindFileNameW", u"\\", 0},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.result));
        const uint32_t path = wtext(c.path);
        uint32_t result = 0;
        captured([&] { result = shlwapi(c.function, {path}); });
        // The result is a guest address in bytes while the table counts 2-byte units: index 11 in
        // "C:\dir\file.txt" must come back as path + 22.
        EXPECT_EQ(path + 2 * c.result, result);
        EXPECT_EQ(c.path, wide_at(path)); // unchanged
    }
}

TEST_F(ShlwapiFixture, PathRemoveFileSpecCutsAtTheLastBackslash)
{
    // The cut falls on the last backslash itself and does not spare a root: "C:\file.txt" is cut
    // at index 2 and leaves "C:", and a path ending in a backslash loses only that.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"C:\\dir\\file.txt", u"C:\\dir"},
        {u"C:\\file.txt", u"C:"},
        {u"C:\\dir\\", u"C:\\dir"},
        {u"\\\\server\\share", u"\\\\server"},
    };
    for (const auto& [before, after] : cases) {
        const uint32_t path = wtext(before);
        captured([&] { EXPECT_EQ(1u, shlwapi("PathRemoveFileSpecW", {path})); });
        EXPECT_EQ(after, wide_at(path));
    }
}

TEST_F(ShlwapiFixture, PathsThatStopOrCannotBeRead)
{
    // No backslash: nothing to remove, the thread stops after the [TODO] line.
    const uint32_t plain = wtext(u"file.txt");
    // table is replaced just for the call that throws. EXPECT_THROW catches the exception, so the
    // line that restores it is reached.
    table = shlwapi_rows;
    std::string log = captured([&] { EXPECT_THROW(call("PathRemoveFileSpecW", {plain}), vm_fatal_exception); });
    table = kernel32_rows;
    EXPECT_NE(std::string::npos, log.find("_PathRemoveFileSpecW: [TODO] pszPath=\"file.txt\"")) << log;
    EXPECT_EQ(u"file.txt", wide_at(plain));

    for (const char* function : {"PathFindExtensionW", "PathFindFileNameW", "PathRemoveFileSpecW"}) {
        // Address 0 and an address beyond guest memory must get the same answer: a zero result
        // with the last error set.
        for (uint32_t bad : {0u, outside()}) {
            SCOPED_TRACE(std::string(function) + " " + std::to_string(bad));
            captured([&] { EXPECT_EQ(0u, shlwapi(function, {bad})); });
            EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
        }
    }
}
