// kernel32's private profile (INI) readers over files on drive C:, and the stubs of the
// per-user profile and of writing.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

// Host directory of the test files. The environment sets it before any test runs, and the last
// test uses it to read the file without going through the VM.
std::string g_base;

// One line for each parsing rule under test: a commented duplicate, quotes and blanks in a value,
// a blank before "=", an indented key, number formats, hex data, and a line without "=". Changing
// a line changes the expected values, counts and section lists below.
const char game_ini[] =
    "[Game]\r\n"
    "Level=3\r\n"
    ";Level=5\r\n"
    "Name=  Hero \"One\"  \r\n"
    "Spaced = 7\r\n"
    "  Indented=yes\r\n"
    "\r\n"
    "Hex=0x10\r\n"
    "Oct=010\r\n"
    "Negative=-2\r\n"
    "Blob=0A0BFF00\r\n"
    "[Other]\r\n"
    "Level=9\r\n"
    "stray word line\r\n"
    "After=1\r\n"
    "[ Spaced Section ]\r\n"
    "Key=x\r\n";

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_profile_test") {}

protected:
    void fill(const std::string& base) override
    {
        g_base = base;
        std::filesystem::create_directories(base + "/c");
        // Binary mode keeps the CRLF pairs as written, which the byte comparison in the last test
        // relies on. The temporary stream closes at the end of the statement, so the file is
        // complete before a test opens it.
        std::ofstream(base + "/c/game.ini", std::ios::binary) << game_ini;
    }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// Runs the exports against game.ini on drive C:. Input strings are laid out from next_text upwards
// in the guest block, and results are written at offset 0x4000 of the same block.
class Kernel32Profile : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Profile() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // A fatal assertion returns only from the function it stands in. The wrapper makes this
        // SetUp end too, so later steps do not run on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"kernel32 profile test", 0x8000));
        // The tests pass bare names such as "game.ini", which are found through this current
        // directory.
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));
    }

    // Stores a UTF-16 string with its terminator in the guest block and returns its guest address.
    // Strings have to end below 0x4000, where the output starts.
    uint32_t wide(const std::u16string& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, value.c_str(), (value.size() + 1) * 2);
        // Rounds the size up to a multiple of 4 so that the next string is aligned: "game.ini"
        // takes 9 units or 18 bytes and advances the offset by 20.
        next_text += static_cast<uint32_t>((value.size() + 1) * 2 + 3) & ~3u;
        return guest(block + at);
    }
    uint32_t out() { return guest(block + 0x4000); }
    // Stops at the first zero, so it suits single strings. Lists with embedded zeros need
    // out_bytes, which takes an explicit length.
    std::string out_text() const { return reinterpret_cast<const char*>(block + 0x4000); }
    std::string out_bytes(uint32_t count) const { return std::string(reinterpret_cast<const char*>(block + 0x4000), count); }
    std::u16string out_wide() const { return reinterpret_cast<const char16_t*>(block + 0x4000); }

    // A null section, key or fallback is passed as guest address 0, which is different from an
    // empty string: a null section asks for the list of sections, a null key for the list of keys.
    uint32_t read_string(const char* section, const char* key, const char* fallback, uint32_t size,
                         const char* file = "game.ini")
    {
        return api("GetPrivateProfileStringA", {section != nullptr ? text(section) : 0, key != nullptr ? text(key) : 0,
                                                fallback != nullptr ? text(fallback) : 0, out(), size, text(file)});
    }
    uint32_t read_int(const char* section, const char* key, int32_t fallback, const char* file = "game.ini")
    {
        // The cast keeps the bit pattern of a negative default, so -7 travels as 0xFFFFFFF9.
        return api("GetPrivateProfileIntA", {text(section), text(key), static_cast<uint32_t>(fallback), text(file)});
    }

};

TEST_F(Kernel32Profile, StringsAsWritten)
{
    struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Game", "Level", "3"},
        {"game", "LEVEL", "3"},               // names compare case-insensitively
        {"Other", "Level", "9"},
        {"Game", "Name", "  Hero \"One\"  "}, // the value exactly as written
        {"Game", "Spaced ", " 7"},            // the key is "Spaced " with its blank
        {"Game", "Spaced", "default"},
        {"Game", "Indented", "yes"},          // leading blanks of a line are skipped
        {"Game", "Missing", "default"},
        {"Other", "After", "default"},        // a line without "=" ends the section
        {" Spaced Section ", "Key", "x"},     // blanks inside the brackets belong to the name
        {"Nowhere", "Level", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // Without the filler, text left by the case before could satisfy this one, and a missing
        // terminator could go unnoticed.
        std::memset(block + 0x4000, 0x55, 64);
        // The return value counts characters without the terminator.
        EXPECT_EQ(std::strlen(c.expected), read_string(c.section, c.key, "default", 64));
        EXPECT_EQ(c.expected, out_text());
    }
}

TEST_F(Kernel32Profile, Integers)
{
    EXPECT_EQ(3u, read_int("Game", "Level", 1));
    EXPECT_EQ(9u, read_int("Other", "Level", 1));
    EXPECT_EQ(42u, read_int("Game", "Missing", 42));
    // The prefix chooses the base: "0x10" is read as hexadecimal 16, and "010" in the next check
    // as octal 8.
    EXPECT_EQ(16u, read_int("Game", "Hex", 0));
    EXPECT_EQ(8u, read_int("Game", "Oct", 0));
    EXPECT_EQ(0xFFFFFFFEu, read_int("Game", "Negative", 0));
    EXPECT_EQ(0xFFFFFFF9u, read_int("Game", "Missing", -7)); // a negative default comes back
    // The key exists, so the default 5 is not used; text that does not start with a number reads
    // as 0.
    EXPECT_EQ(0u, read_int("Game", "Name", 5));              // not a number
    // With no file to read, the default 12 comes back and not the 3 that game.ini holds.
    captured([&] { EXPECT_EQ(12u, read_int("Game", "Level", 12, "absent.ini")); });
}

TEST_F(Kernel32Profile, ListsOfSectionsAndKeys)
{
    // Each name ends with a zero and one more zero closes the list: 5 + 6 + 17 + 1 = 29 bytes. The
    // call returns 28, leaving out the closing zero.
    std::string sections = std::string("Game") + '\0' + "Other" + '\0' + " Spaced Section " + '\0' + '\0';
    EXPECT_EQ(sections.size() - 1, read_string(nullptr, nullptr, "x", 256));
    EXPECT_EQ(sections, out_bytes(static_cast<uint32_t>(sections.size())));

    // The Other section lists its keys up to the stray line.
    EXPECT_EQ(6u, read_string("Other", nullptr, "x", 256));
    // The 6 counted above are "Level" and its zero; the seventh byte closes the list. "After" is
    // missing because the stray line ends the section before it.
    EXPECT_EQ(std::string("Level") + '\0' + '\0', out_bytes(7));

    // A list that does not fit stops.
    std::string log = captured([&] { EXPECT_THROW(read_string(nullptr, nullptr, "", 8), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, log.find("_GetPrivateProfileStringA: [TODO] buffer is too small\n")) << log;
    // Puts the VM state back after the deliberate stop.
    vm_state_reset();
}

TEST_F(Kernel32Profile, MissingFileGivesTheDefault)
{
    // The default has 8 characters and fits into 16 bytes, so the missing file costs only a log
    // line.
    std::string log = captured([&] { EXPECT_EQ(8u, read_string("Game", "Level", "fallback", 16, "absent.ini")); });
    EXPECT_EQ("fallback", out_text());
    EXPECT_NE(std::string::npos, log.find("failed to open \"absent.ini\"\n")) << log;
    // A null default acts as an empty string: nothing is counted, but the buffer is still
    // terminated.
    EXPECT_EQ(0u, read_string("Game", "Missing", nullptr, 16));
    EXPECT_EQ("", out_text());

    // A default that does not fit is a stop when the file is missing. A value found in the file is
    // cut instead, as the next test shows.
    log = captured([&] { EXPECT_THROW(read_string("Game", "Level", "fallback", 4, "absent.ini"), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, log.find("[TODO] nSize=4\n")) << log;
    vm_state_reset();
}

TEST_F(Kernel32Profile, ValuesAreBoundedByTheBuffer)
{
    std::memset(block + 0x4000, 0x55, 16);
    // Five bytes hold four characters and the terminator. The value begins with its two blanks, so
    // only "He" of the name remains, and the byte after the buffer keeps its filler.
    EXPECT_EQ(4u, read_string("Game", "Name", "", 5));
    EXPECT_EQ("  He", out_text());
    EXPECT_EQ(0x55, block[0x4005]);
}

TEST_F(Kernel32Profile, WideReader)
{
    // The address is kept and used for all the calls, so the name is stored once.
    uint32_t file = wide(u"game.ini");
    EXPECT_EQ(1u, api("GetPrivateProfileStringW", {wide(u"Game"), wide(u"Level"), wide(u"d"), out(), 16, file}));
    EXPECT_EQ(u"3", out_wide());
    // No comment or blank rules: the commented line is a key ";Level".
    EXPECT_EQ(1u, api("GetPrivateProfileStringW", {wide(u"Game"), wide(u";Level"), wide(u"d"), out(), 16, file}));
    EXPECT_EQ(u"5", out_wide());
    EXPECT_EQ(7u, api("GetPrivateProfileStringW", {wide(u"Game"), wide(u"Missing"), wide(u"default"), out(), 16, file}));
    EXPECT_EQ(u"default", out_wide());
    // Values longer than the buffer are cut and terminated.
    EXPECT_EQ(3u, api("GetPrivateProfileStringW", {wide(u"Game"), wide(u"Name"), 0, out(), 4, file}));
    // The size counts UTF-16 units, not bytes: 4 units hold two blanks, the "H" and the
    // terminator.
    EXPECT_EQ(u"  H", out_wide());

    // The wide reader stops on a null section, where the ANSI reader returns the list of sections.
    std::string log = captured([&] {
        EXPECT_THROW(api("GetPrivateProfileStringW", {0, 0, 0, out(), 16, file}), vm_fatal_exception);
    });
    EXPECT_NE(std::string::npos, log.find("need to copy all sections")) << log;
    vm_state_reset();
}

TEST_F(Kernel32Profile, StructFromHexPairs)
{
    std::memset(block + 0x4000, 0x55, 8);
    captured([&] {
        EXPECT_EQ(1u, api("GetPrivateProfileStructA", {text("Game"), text("Blob"), out(), 4, text("game.ini")}));
    });
    // The length is given explicitly because the last byte is zero. The eight digits of "0A0BFF00"
    // are read in pairs into four bytes.
    EXPECT_EQ(std::string("\x0A\x0B\xFF\x00", 4), out_bytes(4));
    // The fifth byte lies outside the size passed and must keep its filler.
    EXPECT_EQ(0x55, block[0x4004]);
}

TEST_F(Kernel32Profile, StubsLeaveFilesAlone)
{
    std::string log = captured([&] {
        EXPECT_EQ(0u, api("WritePrivateProfileStringA", {text("Game"), text("Level"), text("8"), text("game.ini")}));
    });
    EXPECT_NE(std::string::npos, log.find("[STUB] return FALSE ([game.ini:Game] key=\"Level\", value=\"8\")")) << log;
    // Level still reads as 3 and not as the 8 that was passed to the write call.
    EXPECT_EQ(3u, read_int("Game", "Level", 1));
    captured([&] {
        EXPECT_EQ(0u, api("WritePrivateProfileStructA", {text("Game"), text("Blob"), out(), 4, text("game.ini")}));
    });
    // Reads the host file directly, so the result does not depend on the readers under test.
    // Binary mode keeps the CRLF pairs for the comparison.
    std::ifstream in(g_base + "/c/game.ini", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(game_ini, content.str());

    // No file is involved: the default 5 is returned for any per-user section used here.
    captured([&] { EXPECT_EQ(5u, api("GetProfileIntA", {text("win"), text("x"), 5})); });
    // A 10-character default in 5 bytes: the first 5, the last two of the buffer zero.
    captured([&] { EXPECT_EQ(3u, api("GetProfileStringA", {text("a"), text("b"), text("0123456789"), out(), 5})); });
    // The five bytes "01234" lose their last two to zeros, which leaves "012". The returned 3 is
    // the size minus 2.
    EXPECT_EQ("012", out_text());
}

} // namespace
