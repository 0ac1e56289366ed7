// kernel32's standard handles, console calls, debug output, error mode, handle
// duplication, MulDiv and UI languages, driven through their thunks. The
// standard handles are files of the app's own drive; the host folder shows what
// the app wrote.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"
#include "vm/vm.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

std::string g_base;

std::string get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_console_test") {}

protected:
    void fill(const std::string& base) override { g_base = base; }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// Text-mode files may carry CR LF line ends on the host.
std::string without_cr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

constexpr uint32_t STD_INPUT = static_cast<uint32_t>(-10);
constexpr uint32_t STD_OUTPUT = static_cast<uint32_t>(-11);
constexpr uint32_t STD_ERROR = static_cast<uint32_t>(-12);

class Kernel32Console : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Console() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"kernel32 console test", 0x2000));
    }

    uint32_t text(uint32_t offset, const std::string& value)
    {
        std::memcpy(block + 0x1000 + offset, value.c_str(), value.size() + 1);
        return guest(block + 0x1000 + offset);
    }
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + 0x1000 + offset, 4);
        return value;
    }
    bool write(uint32_t handle, const std::string& data)
    {
        const uint32_t at = text(0x100, data);
        return api("WriteFile", {handle, at, static_cast<uint32_t>(data.size()), guest(block + 0x1800), 0}) == 1 &&
               word(0x800) == data.size();
    }
};

// One test: the standard files are emptied once per run, so the order of events
// matters.
TEST_F(Kernel32Console, StandardHandlesKeepWhatWasWritten)
{
    const uint32_t out = api("GetStdHandle", {STD_OUTPUT});
    ASSERT_NE(0xFFFFFFFFu, out);
    EXPECT_EQ(1u, api("GetFileType", {out}));
    EXPECT_TRUE(write(out, "first line\n"));
    // Asking again gives the same file and loses nothing.
    const uint32_t again = api("GetStdHandle", {STD_OUTPUT});
    EXPECT_EQ(out, again);
    EXPECT_TRUE(write(again, "second line\n"));
    // An app that closes what it got can still write through the next handle.
    EXPECT_EQ(1u, api("CloseHandle", {again}));
    EXPECT_TRUE(write(api("GetStdHandle", {STD_OUTPUT}), "third line\n"));
    // Written through at once: no flush and no close needed to see it on the
    // host.
    const std::string expected = "first line\nsecond line\nthird line\n";
    EXPECT_EQ(expected, without_cr(get(g_base + "/.userdata/stdout.txt")));

    // Closing every reference the app holds and asking again appends.
    EXPECT_EQ(1u, api("CloseHandle", {out}));
    EXPECT_EQ(1u, api("CloseHandle", {out}));
    const uint32_t reopened = api("GetStdHandle", {STD_OUTPUT});
    EXPECT_TRUE(write(reopened, "fourth\n"));
    EXPECT_TRUE(contains(get(g_base + "/.userdata/stdout.txt"), "first line")) << get(g_base + "/.userdata/stdout.txt");
    EXPECT_TRUE(contains(get(g_base + "/.userdata/stdout.txt"), "fourth")) << get(g_base + "/.userdata/stdout.txt");

    const uint32_t err = api("GetStdHandle", {STD_ERROR});
    ASSERT_NE(0xFFFFFFFFu, err);
    EXPECT_NE(out, err);
    EXPECT_TRUE(write(err, "oops\n"));
    EXPECT_TRUE(contains(get(g_base + "/.userdata/stderr.txt"), "oops"));

    // Standard input starts as an empty file and reads nothing.
    const uint32_t in = api("GetStdHandle", {STD_INPUT});
    ASSERT_NE(0xFFFFFFFFu, in);
    EXPECT_EQ(1u, api("ReadFile", {in, guest(block + 0x1400), 16, guest(block + 0x1800), 0}));
    EXPECT_EQ(0u, word(0x800));
    EXPECT_TRUE(std::filesystem::exists(g_base + "/.userdata/stdin.txt"));

    std::string log = captured([&] { EXPECT_EQ(0xFFFFFFFFu, api("GetStdHandle", {static_cast<uint32_t>(-13)})); });
    EXPECT_TRUE(contains(log, "invalid handle 0xfffffff3\n")) << log;
}

TEST_F(Kernel32Console, ConsoleStubsAndDebugOutput)
{
    std::memset(block + 0x1000, 0x41, 16);
    std::string log = captured([&] { EXPECT_EQ(0u, api("GetConsoleTitleA", {guest(block + 0x1000), 8})); });
    EXPECT_EQ(0u, word(0));
    EXPECT_EQ(0u, word(4));
    EXPECT_EQ(0x41414141u, word(8));
    EXPECT_TRUE(contains(log, "_GetConsoleTitleA: [STUB] return 0 (nSize=8)\n")) << log;
    log = captured([&] { EXPECT_EQ(0u, api("GetConsoleMode", {0x7FFF0001, guest(block + 0x1000)})); });
    EXPECT_TRUE(contains(log, "_GetConsoleMode: [STUB] return FALSE (hConsoleHandle=0x7fff0001)\n")) << log;
    log = captured([&] { EXPECT_EQ(8u, call("OutputDebugStringA", {text(0, "checkpoint 42")})); });
    EXPECT_TRUE(contains(log, "checkpoint 42\n")) << log;
    // Bad text is dropped without touching anything outside guest memory.
    captured([&] { EXPECT_EQ(8u, call("OutputDebugStringA", {outside()})); });
}

TEST_F(Kernel32Console, ErrorModeAndLastError)
{
    std::string log = captured([&] {
        EXPECT_EQ(0u, api("SetErrorMode", {1}));
        EXPECT_EQ(1u, api("SetErrorMode", {0}));
    });
    EXPECT_TRUE(contains(log, "_SetErrorMode: [TODO] 0x0000 -> 0x0001\n")) << log;
    log = captured([&] { EXPECT_EQ(0u, api("SetErrorMode", {0})); });
    EXPECT_EQ("", log);
    EXPECT_EQ(8u, call("SetLastError", {1234}));
    EXPECT_EQ(1234u, api("GetLastError", {}));
    captured([&] { EXPECT_EQ(64u, api("SetHandleCount", {64})); });
}

TEST_F(Kernel32Console, DuplicateHandle)
{
    const uint32_t self = api("GetCurrentProcess", {});
    const uint32_t file = api("GetStdHandle", {STD_ERROR});
    ASSERT_NE(0xFFFFFFFFu, file);
    EXPECT_EQ(1u, api("DuplicateHandle", {self, file, self, guest(block + 0x1000), 0, 0, 2}));
    const uint32_t copy = word(0);
    EXPECT_NE(0u, copy);
    EXPECT_NE(file, copy);
    EXPECT_EQ(1u, api("GetFileType", {copy}));
    // Closing the source through the duplicate call leaves the copy usable.
    EXPECT_EQ(1u, api("DuplicateHandle", {self, copy, self, guest(block + 0x1004), 0, 0, 3}));
    const uint32_t second = word(4);
    EXPECT_TRUE(write(second, "via duplicate\n"));
    // The current thread's pseudo-handle duplicates into a real thread handle.
    EXPECT_EQ(1u, api("DuplicateHandle", {self, api("GetCurrentThread", {}), self, guest(block + 0x1008), 0, 0, 2}));
    EXPECT_EQ(thread, win32_get_thread(word(8)));

    // A process handle that names no process, a source handle that names nothing: ERROR_INVALID_HANDLE, nothing
    // stored.
    const std::vector<uint32_t> refused[] = {
        {self, file, win32_get_process_handle(process) + 1000, guest(block + 0x1000), 0, 0, 2},
        {file, file, self, guest(block + 0x1000), 0, 0, 2},
        {self, 0x7FFFFFF0, self, guest(block + 0x1000), 0, 0, 2},
    };
    std::memset(block + 0x1000, 0xCC, 4);
    for (const auto& words : refused) {
        captured([&] { EXPECT_EQ(0u, api("DuplicateHandle", words)); });
        EXPECT_EQ(6u, last_error());
        EXPECT_EQ(0xCCCCCCCCu, word(0));
    }
    // A handle of another process is not supported: a stop.
    process_context* other = nullptr;
    captured([&] { other = process_create(0, u"other", nullptr, nullptr, nullptr); });
    ASSERT_NE(nullptr, other);
    const uint32_t other_handle = win32_create_process_object(other, nullptr);
    ASSERT_NE(0u, other_handle);
    std::string log = captured([&] {
        EXPECT_THROW(call("DuplicateHandle", {self, file, other_handle, guest(block + 0x1000), 0, 0, 2}),
                     vm_fatal_exception);
    });
    EXPECT_TRUE(contains(log, "_DuplicateHandle: [TODO] hSourceProcessHandle=")) << log;
    vm_state_reset();
}

TEST_F(Kernel32Console, MulDivRoundsAndReportsOverflow)
{
    struct case_t {
        int32_t number, numerator, denominator, result;
    } cases[] = {
        {7, 3, 2, 11},
        {-7, 3, 2, -11},
        {7, -3, 2, -11},
        {-7, -3, -2, -11},
        {10, 3, 4, 8},
        {1, 1, 0, -1},
        {6, 1, 4, 2},
        {5, 1, 4, 1},
        {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
        {0x40000000, 4, 1, -1},
        {-0x40000000, 2, 1, static_cast<int32_t>(0x80000000)},
    };
    for (const case_t& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(c.result),
                  api("MulDiv", {static_cast<uint32_t>(c.number), static_cast<uint32_t>(c.numerator),
                                 static_cast<uint32_t>(c.denominator)}))
            << c.number << "*" << c.numerator << "/" << c.denominator;
    }
}

TEST_F(Kernel32Console, UiLanguagesFollowTheDefaultLanguage)
{
    uint32_t system = 0;
    uint32_t user = 0;
    std::string log = captured([&] {
        system = api("GetSystemDefaultUILanguage", {});
        user = api("GetUserDefaultUILanguage", {});
    });
    EXPECT_EQ(ruk::dll::kernel32::_GetSystemDefaultLangID(), system);
    EXPECT_EQ(ruk::dll::kernel32::_GetUserDefaultLangID(), user);
    EXPECT_TRUE(contains(log, "_GetUserDefaultUILanguage: [STUB] return 0x")) << log;
}

} // namespace
