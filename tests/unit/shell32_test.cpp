// shell32 driven through its thunks: the documents folder on the app's own drive, the other
// special folders that stop the thread, unusable buffers answered with
// ERROR_INVALID_PARAMETER, and the stubs that change nothing.
#include "kernel32_test_support.h"

#include "dll/shell32/shell32.h"
#include "ruk/win32/error.h"
#include "vm/vm.h"

#include <string>
#include <vector>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

class environment : public thread_test::AppEnvironment {
public:
    // The string is the only thing this class adds; everything else the test program needs before
    // its tests run comes from the base class.
    environment() : AppEnvironment("shell32_test") {}
};

// The constant exists so that the call runs as an initializer, before main. googletest takes
// ownership of the environment and deletes it, so nothing here may free it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

using ruk::win32::ERROR_INVALID_PARAMETER;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

class ShellFixture : public kernel32_test::Kernel32Fixture {
protected:
    ShellFixture() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // A fatal assertion inside a helper only returns from that helper. The wrapper makes this
        // SetUp return too, so no test runs on a half-built process.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"shell test", 0x3000));
        // At this point table still holds kernel32's rows. They are kept because a test that
        // points table at shell32 has to put them back afterwards.
        kernel32_rows = table;
        captured([] { ASSERT_EQ(0, ruk::dll::register_shell32_module()); });
        shell32_rows = win32_get_builtin(ruk::dll::shell32::module_id)->table;
    }

    uint32_t shell32(const char* name, const std::vector<uint32_t>& words) { return api_in(shell32_rows, name, words); }

    const export_row* kernel32_rows = nullptr;
    const export_row* shell32_rows = nullptr;
};

} // namespace

TEST_F(ShellFixture, DocumentsFolderIsMadeOnTheAppDriveEachTime)
{
    const uint32_t folder = text("@:\\Documents");
    // The folder must be absent at first, or the attribute check after the call would not prove
    // that the call made it.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, api("GetFileAttributesA", {folder}));
    // The second round finds the folder already there, and the call must succeed just the same.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const uint32_t out = guest(block + 0x2000);
        // The filler makes the written length visible: the path has 12 characters, its terminator
        // lands at index 12, and index 13 must still hold the filler.
        std::memset(block + 0x2000, 'x', 300);
        std::string log = captured([&] { EXPECT_EQ(1u, shell32("SHGetSpecialFolderPathA", {0, out, 5, 0})); });
        EXPECT_STREQ("@:\\Documents", reinterpret_cast<const char*>(block + 0x2000)) << log;
        EXPECT_EQ('x', block[0x2000 + 13]); // nothing written past the terminator
        EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, api("GetFileAttributesA", {folder}) & FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST_F(ShellFixture, OtherSpecialFoldersStopAndBadBuffersFail)
{
    const uint32_t out = guest(block + 0x2000);
    // call is given no rows of its own, so table is switched for this one call and restored
    // straight after it.
    table = shell32_rows;
    std::string log =
        captured([&] { EXPECT_THROW(call("SHGetSpecialFolderPathA", {0, out, 0x1A, 1}), vm_fatal_exception); });
    table = kernel32_rows;
    EXPECT_NE(std::string::npos,
              log.find("_SHGetSpecialFolderPathA: [TODO] hwndOwner=0x00000000, csidl=0x001a, fCreate=1"))
        << log;
    // Folder 5 is the one that succeeds above, so the null or outside buffer is the only reason
    // left for the failure.
    for (uint32_t bad : {0u, outside()}) {
        captured([&] { EXPECT_EQ(0u, shell32("SHGetSpecialFolderPathA", {0, bad, 5, 0})); });
        EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    }
}

TEST_F(ShellFixture, IconTrayAndDropStubsChangeNothing)
{
    // Two different marker values, one for each output pointer, show which of them was written if
    // a stub ever touches them.
    uint32_t* icons = reinterpret_cast<uint32_t*>(block + 0x2000);
    icons[0] = 0x11111111;
    icons[1] = 0x22222222;
    const uint32_t file = text("C:\\GAME.EXE");
    std::string log = captured([&] {
        EXPECT_EQ(0u, shell32("ExtractIconExA", {file, 0, guest(icons), guest(icons + 1), 1}));
        EXPECT_EQ(0u, shell32("ExtractIconA", {0x400000, file, 0}));
        EXPECT_EQ(1u, shell32("Shell_NotifyIconA", {0, guest(icons)}));
        shell32("DragAcceptFiles", {0x1234, 1});
    });
    EXPECT_EQ(0x11111111u, icons[0]);
    EXPECT_EQ(0x22222222u, icons[1]);
    EXPECT_NE(std::string::npos,
              log.find("_ExtractIconExA: [STUB] return 0 (lpszFile=\"C:\\GAME.EXE\", nIconIndex=0, nIcons=1)"))
        << log;
    EXPECT_NE(std::string::npos, log.find("_DragAcceptFiles: [TODO] hWnd=0x00001234, fAccept=1")) << log;
}
