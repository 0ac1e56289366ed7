// The configuration reader: "config.txt" lines, the record's defaults and getters, and the
// "soft_key" preference file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/linux/platform.h"
#include "vm/config.h"

using namespace ruk::vm;
using testing::HasSubstr;
using testing::Not;

namespace {

// Configuration lines go to the parser one at a time through apply, and the getters then show what
// the shared record became. That record and its string buffer live for the whole process, so the
// fixture resets them before a test starts. Expected log text is captured from stderr, and return
// values tell whether reading may go on (0) or must stop (-1). The config_load tests first point
// the platform at a missing folder. The preference tests do without the fixture and share one
// temporary data folder, which has to be chosen before the preference path is first asked for.
class ConfigTest : public testing::Test {
protected:
    // The tests that fill the buffer count its bytes from an empty start, so this reset must give
    // back the space as well as the values.
    void SetUp() override { config_reset(); }

    // Feeds one line as fs_gets would hand it over (a writable copy).
    static int apply(const std::string& line)
    {
        // The range leaves out the string's own terminator, hence the push_back. The copy dies
        // when apply returns, so whatever the getters hand out later must live in the parser's own
        // storage.
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back('\0');
        return config_apply_line(copy.data());
    }

    // Runs lines and returns what they wrote to stderr (the log).
    static std::string apply_logged(const std::vector<std::string>& lines)
    {
        // GoogleTest allows one stderr capture at a time, so a test must not call this inside a
        // capture of its own. The return values of the lines are dropped here; tests that need
        // them call apply directly.
        testing::internal::CaptureStderr();
        for (const auto& line : lines) {
            apply(line);
        }
        return testing::internal::GetCapturedStderr();
    }

    // Fills the string buffer with ignored keys until exactly `left` bytes remain; `used`
    // is what earlier lines of the test already took.
    static void fill_buffer_leaving(uint32_t left, uint32_t used = 0)
    {
        // A line "k=" plus n bytes takes 2 + n + 1 bytes of the buffer.
        uint32_t to_fill = CONFIG_BUFFER_SIZE - left - used;
        // The smallest filler line, "k=v", takes 4 bytes, so a rest of 1 to 3 could not be filled.
        // The margin of 4 prevents that: 1030 splits into 1022 + 8, while 1024 goes out as one
        // line instead of 1022 and an impossible 2.
        while (to_fill > 0) {
            uint32_t take = to_fill > 1022 + 4 ? 1022 : to_fill;
            // A fatal assertion leaves just this helper, and the calling test runs on. The sum of
            // left and used must not exceed CONFIG_BUFFER_SIZE, or the unsigned subtraction above
            // wraps to a huge count.
            ASSERT_GE(take, 4u);
            ASSERT_EQ(apply("k=" + std::string(take - 3, 'v')), 0);
            to_fill -= take;
        }
    }
};

// Three lines first move the record off its defaults, so that the checks prove the reset and not
// merely the state SetUp left.
TEST_F(ConfigTest, ResetSetsTheDefaults)
{
    apply("os=win95");
    apply("cmd_line=a.exe");
    apply("softkey1=65,a.png");
    config_reset();
    EXPECT_EQ(config_get_app_name(), nullptr);
    EXPECT_EQ(config_get_cmd_line(), nullptr);
    EXPECT_EQ(config_get_cdvolume(), nullptr);
    EXPECT_EQ(config_get_cdsector(), 0u);
    // 2048 MiB, the same value that "mem=2048" gives.
    EXPECT_EQ(config_get_mem_size(), 2147483648ull);
    EXPECT_EQ(config_get_cpu_type(), 0u);
    EXPECT_EQ(config_get_os_type(), 4u);
    EXPECT_EQ(config_get_desktop_width(), 1024);
    EXPECT_EQ(config_get_desktop_height(), 768);
    EXPECT_EQ(config_get_bpp(), 32);
    EXPECT_EQ(config_get_fullscreen(), 1);
    EXPECT_EQ(config_get_stack_zerofill(), 0);
    EXPECT_EQ(config_get_blit_limit(), 0u);
    EXPECT_EQ(config_get_language(), nullptr);
    EXPECT_EQ(config_get_demo(), nullptr);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(config_get_softkey_vk(i), 0);
        EXPECT_EQ(config_get_softkey_image(i, 0), nullptr);
    }
}

// A key must match whole and untrimmed: "os " and "bpp " carry a space, "osx" merely starts with a
// known key, and "=5" has an empty one. Unknown keys are passed over without a log line, unlike
// bad values of known keys.
TEST_F(ConfigTest, LinesWithoutAValidKeyKeepEveryDefault)
{
    std::string log = apply_logged({"# os=win95\n", "#cmd_line=x.exe\r\n", "just text\n", "os = winxp\n",
                                    "bpp =16\n", "=5\n", "osx=win95\n", "unknown=1\n", "\n", ""});
    EXPECT_EQ(log, "");
    EXPECT_EQ(config_get_app_name(), nullptr);
    EXPECT_EQ(config_get_cmd_line(), nullptr);
    EXPECT_EQ(config_get_os_type(), 4u);
    EXPECT_EQ(config_get_bpp(), 32);
}

TEST_F(ConfigTest, OsNamesAnyCase)
{
    const struct {
        const char* line;
        uint32_t os_type;
    } cases[] = {{"os=WinXP\n", 4}, {"OS=winxp\r\n", 4}, {"os=DEFAULT", 4}, {"os=win95", 0},
                 {"Os=Win98", 1},    {"os=WINME", 2},     {"os=win2k", 3},   {"os=Vista", 5}};
    // Type 6 is the result of none of the cases, so a line that was ignored would leave 6 behind
    // and fail.
    for (const auto& c : cases) {
        apply("os=win7"); // every case must really change the value
        EXPECT_EQ(config_get_os_type(), 6u);
        apply(c.line);
        EXPECT_EQ(config_get_os_type(), c.os_type) << c.line;
    }
}

// Starting from win95 (0) makes an accepted "winxp" visible, since 4 is also the default.
TEST_F(ConfigTest, SpacesAroundTheEqualsSignMatchNoKey)
{
    apply("os=win95");
    apply("os = winxp\n");
    EXPECT_EQ(config_get_os_type(), 0u);
    apply("os= winxp\n"); // the value keeps its space: no such name
    EXPECT_EQ(config_get_os_type(), 0u);
}

TEST_F(ConfigTest, CpuAndDesktopNames)
{
    const struct {
        const char* line;
        uint32_t cpu;
    } cpus[] = {{"cpu=MMX", 1}, {"cpu=sse", 2}, {"CPU=Sse2", 3}, {"cpu=default", 0}};
    // Neighbouring cases differ in their result, so a skipped line shows up as the previous value;
    // "default" comes last to prove that it brings 3 back to 0.
    for (const auto& c : cpus) {
        apply(c.line);
        EXPECT_EQ(config_get_cpu_type(), c.cpu) << c.line;
    }
    const struct {
        const char* line;
        int32_t width, height;
    } desktops[] = {{"desktop=PC98", 640, 400}, {"desktop=qvga", 320, 240}, {"desktop=dcga", 640, 400},
                    {"desktop=VGA", 640, 480},  {"desktop=svga", 800, 600}, {"DeskTop=xga", 1024, 768}};
    // PC98 and DCGA give the same 640 x 400, so QVGA stands between them. XGA equals the default
    // size and is therefore reached from 800 x 600.
    for (const auto& d : desktops) {
        apply(d.line);
        EXPECT_EQ(config_get_desktop_width(), d.width) << d.line;
        EXPECT_EQ(config_get_desktop_height(), d.height) << d.line;
    }
}

TEST_F(ConfigTest, BadNamesLogOneErrorAndKeepTheValue)
{
    // The three starting values differ from the defaults, so falling back to a default on a bad
    // name would be noticed.
    apply("os=win2k");
    apply("cpu=sse");
    apply("desktop=vga");
    // "vga2" shows that the whole name is compared, not a prefix, and "os=" that an empty value is
    // an error too.
    std::string log = apply_logged({"os=win10\n", "cpu=avx\r\n", "desktop=uxga", "os=", "desktop=vga2"});
    EXPECT_THAT(log, HasSubstr("invalid os type \"win10\""));
    EXPECT_THAT(log, HasSubstr("invalid cpu type \"avx\""));
    EXPECT_THAT(log, HasSubstr("invalid desktop size \"uxga\""));
    EXPECT_THAT(log, HasSubstr("invalid os type \"\""));
    EXPECT_THAT(log, HasSubstr("invalid desktop size \"vga2\""));
    // Five bad lines, five line feeds: one message per line, and the line ends of the input do not
    // reach the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
    EXPECT_EQ(config_get_os_type(), 3u);
    EXPECT_EQ(config_get_cpu_type(), 2u);
    EXPECT_EQ(config_get_desktop_width(), 640);
    EXPECT_EQ(config_get_desktop_height(), 480);
}

// Keys such as "CPU" match in any case, but "softkey" must be lower case. The digit counts from 1
// while the getters count from 0, so "softkey1" fills index 0.
TEST_F(ConfigTest, SoftKeyPrefixIsCaseSensitive)
{
    apply("Softkey1=65,a.png");
    apply("SOFTKEY2=66,b.png");
    EXPECT_EQ(config_get_softkey_vk(0), 0);
    EXPECT_EQ(config_get_softkey_vk(1), 0);

    apply("softkey1=65,a.png\n");
    EXPECT_EQ(config_get_softkey_vk(0), 65);
    EXPECT_STREQ(config_get_softkey_image(0, 0), "a.png");
    // Without a second comma there is no second image, which reads as null and not as an empty
    // string.
    EXPECT_EQ(config_get_softkey_image(0, 1), nullptr);
}

TEST_F(ConfigTest, SoftKeyWithTwoImagesAndTheLastSlot)
{
    apply("softkey8=255,up.png,down.png,x\r\n");
    EXPECT_EQ(config_get_softkey_vk(7), 255);
    EXPECT_STREQ(config_get_softkey_image(7, 0), "up.png");
    // The value is split at its first two commas; later ones belong to the second image's name.
    EXPECT_STREQ(config_get_softkey_image(7, 1), "down.png,x");
    apply("softkey8=1,b.png"); // a later line overrides
    EXPECT_EQ(config_get_softkey_vk(7), 1);
    EXPECT_STREQ(config_get_softkey_image(7, 0), "b.png");
    // The override replaces the whole slot: the old second image must not survive a line that
    // names just one.
    EXPECT_EQ(config_get_softkey_image(7, 1), nullptr);
}

TEST_F(ConfigTest, InvalidSoftKeysChangeNothing)
{
    apply("softkey1=65,a.png");
    // Slots run from 1 to 8 with a single digit, codes from 1 to 255, and a comma must follow the
    // code. "softkey10" must not be taken as slot 1.
    std::string log = apply_logged({"softkey9=66,b.png", "softkey0=66,b.png", "softkey1=0,b.png",
                                    "softkey1=256,b.png", "softkey1=-1,b.png", "softkey1=66", "softkey10=66,b.png"});
    // Unlike a bad OS name, a bad soft key line is dropped in silence.
    EXPECT_EQ(log, "");
    EXPECT_EQ(config_get_softkey_vk(0), 65);
    EXPECT_STREQ(config_get_softkey_image(0, 0), "a.png");
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(config_get_softkey_vk(i), 0) << i;
    }
}

TEST_F(ConfigTest, SoftKeyGettersRejectOtherIndexes)
{
    apply("softkey1=65,a.png,b.png");
    // An index outside 0 to 7 gives -1, which keeps it apart from the 0 of an unused slot.
    EXPECT_EQ(config_get_softkey_vk(-1), -1);
    EXPECT_EQ(config_get_softkey_vk(8), -1);
    // The lowest int, written as a difference because 2147483648 itself does not fit an int.
    EXPECT_EQ(config_get_softkey_vk(-2147483647 - 1), -1);
    EXPECT_EQ(config_get_softkey_image(-1, 0), nullptr);
    EXPECT_EQ(config_get_softkey_image(8, 0), nullptr);
    EXPECT_EQ(config_get_softkey_image(0, 2), nullptr);
    EXPECT_EQ(config_get_softkey_image(0, -1), nullptr);
    EXPECT_STREQ(config_get_softkey_image(0, 1), "b.png");
}

// The quotes stay in the command line but are taken off the application name, which ends at the
// closing quote or, unquoted, at a space.
TEST_F(ConfigTest, CommandLineFirstToken)
{
    std::string log = apply_logged({"cmd_line=\"C:\\GAME\\RUN.EXE\" -x\r\n"});
    EXPECT_STREQ(config_get_cmd_line(), "\"C:\\GAME\\RUN.EXE\" -x");
    EXPECT_STREQ(config_get_app_name(), "C:\\GAME\\RUN.EXE");
    EXPECT_THAT(log, HasSubstr("Command line: \"C:\\GAME\\RUN.EXE\" -x\n"));
    EXPECT_THAT(log, HasSubstr("Application name: C:\\GAME\\RUN.EXE\n"));

    // Both forms give the same application name, so without this reset the second half could pass
    // on the first half's strings.
    config_reset();
    apply("CMD_LINE=C:\\GAME\\RUN.EXE -x\n");
    EXPECT_STREQ(config_get_cmd_line(), "C:\\GAME\\RUN.EXE -x");
    EXPECT_STREQ(config_get_app_name(), "C:\\GAME\\RUN.EXE");
}

TEST_F(ConfigTest, CommandLineTokenEdges)
{
    const struct {
        const char* line;
        const char* app_name;
    } cases[] = {
        {"cmd_line=run.exe", "run.exe"},
        {"cmd_line= run.exe -x", " run.exe"}, // the search starts after the first character
        {"cmd_line=\"C:\\A B\\RUN.EXE\"", "C:\\A B\\RUN.EXE"},
        {"cmd_line=\"\" -x", ""},
        {"cmd_line=a=b c", "a=b"},
        {"cmd_line=", ""},
    };
    // In " run.exe -x" the leading space is skipped by the search, so the name ends at the second
    // space and keeps the first. An empty value or an empty pair of quotes gives an empty name,
    // not null.
    for (const auto& c : cases) {
        config_reset();
        apply(c.line);
        // The expected text starts behind the first '=', which is where the parser splits:
        // "cmd_line=a=b c" has the value "a=b c". The cases carry no line ends, so nothing has to
        // be cut.
        EXPECT_STREQ(config_get_cmd_line(), std::strchr(c.line, '=') + 1) << c.line;
        EXPECT_STREQ(config_get_app_name(), c.app_name) << c.line;
    }
}

// With no closing quote there is no name to take, so the new command line is stored beside the
// application name of the earlier line.
TEST_F(ConfigTest, UnterminatedQuoteSetsOnlyTheCommandLine)
{
    apply("cmd_line=old.exe");
    std::string log = apply_logged({"cmd_line=\"C:\\RUN.EXE -x\n"});
    EXPECT_THAT(log, HasSubstr("invalid command line: \"C:\\RUN.EXE -x\n"));
    EXPECT_THAT(log, Not(HasSubstr("Application name")));
    EXPECT_STREQ(config_get_cmd_line(), "\"C:\\RUN.EXE -x");
    EXPECT_STREQ(config_get_app_name(), "old.exe");
}

TEST_F(ConfigTest, MemoryIsMiBIn64Bits)
{
    apply("mem=256");
    // 256 x 1048576 = 268435456.
    EXPECT_EQ(config_get_mem_size(), 268435456ull);
    apply("MEM=0x10");
    EXPECT_EQ(config_get_mem_size(), 16ull * 1048576);
    apply("mem=2048"); // the whole reserved guest space
    // 2048 x 1048576 is 2^31, one more than a signed 32-bit integer holds.
    EXPECT_EQ(config_get_mem_size(), 2147483648ull);
    apply("mem=010\n"); // leading zero: octal
    EXPECT_EQ(config_get_mem_size(), 8ull * 1048576);
}

// The accepted range is 1 to 2048. 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32
// bits before the range check; the last value does not fit 64 bits either.
TEST_F(ConfigTest, MemoryBeyondTheGuestSpaceOrZeroIsRefused)
{
    // 256 is not the default, so the check after a refusal tells a kept value from a reset one.
    apply("mem=256");
    const char* bad[] = {"4096", "2049", "0", "abc", "", "-1", "4294967297", "99999999999999999999"};
    for (const char* value : bad) {
        std::string log = apply_logged({std::string("mem=") + value + "\n"});
        EXPECT_THAT(log, HasSubstr("invalid memory size \"" + std::string(value) + "\"")) << value;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << value;
        EXPECT_EQ(config_get_mem_size(), 268435456ull) << value;
    }
}

// The value is read as a number up to the first character that does not fit, so "01", "0x1" and
// "1abc" count as 1 and "yes" as 0. 4294967297 must not shrink to 1 by losing its upper bits.
TEST_F(ConfigTest, FlagsAreSetOnlyByExactlyOne)
{
    const struct {
        const char* value;
        uint8_t flag;
    } cases[] = {{"1", 1}, {"0", 0}, {"yes", 0}, {"01", 1}, {"0x1", 1}, {"1abc", 1},
                 {"2", 0}, {"-1", 0}, {"4294967297", 0}, {"", 0}};
    for (const auto& c : cases) {
        // The flag is first set to the opposite of the expected result, so a line without effect
        // fails.
        apply(std::string("fullscreen=") + (c.flag ? "0" : "1"));
        apply(std::string("fullscreen=") + c.value);
        EXPECT_EQ(config_get_fullscreen(), c.flag) << c.value;
        apply(std::string("stack_zerofill=") + (c.flag ? "0" : "1"));
        apply(std::string("Stack_ZeroFill=") + c.value + "\r\n");
        EXPECT_EQ(config_get_stack_zerofill(), c.flag) << c.value;
    }
}

TEST_F(ConfigTest, NumbersAndTexts)
{
    apply("bpp=16");
    EXPECT_EQ(config_get_bpp(), 16);
    // Moves the value off 16, so that the hexadecimal line has something to change.
    apply("bpp=8");
    apply("bpp=0x10");
    EXPECT_EQ(config_get_bpp(), 16);
    // 0x118 is 280; dropping bit 8 leaves 0x18, which is 24.
    apply("bpp=0x118"); // low 8 bits
    EXPECT_EQ(config_get_bpp(), 0x18);
    apply("cdsector=0x20000\n");
    EXPECT_EQ(config_get_cdsector(), 0x20000u);
    // Octal again: 1 x 8 + 7 = 15.
    apply("cdsector=017");
    EXPECT_EQ(config_get_cdsector(), 15u);
    apply("blit_limit=12 rects");
    EXPECT_EQ(config_get_blit_limit(), 12u);
    // The line end is cut but the space before it is part of the value.
    apply("cdvolume=MY DISC \r\n");
    EXPECT_STREQ(config_get_cdvolume(), "MY DISC ");
    apply("language=ja\n");
    EXPECT_STREQ(config_get_language(), "ja");
    apply("LANGUAGE=en=x");
    EXPECT_STREQ(config_get_language(), "en=x");
    apply("Demo=aviplay\r\n");
    EXPECT_STREQ(config_get_demo(), "aviplay");
}

// A usual "\r\n" goes with one cut at the carriage return. The line feed is searched for when the
// line has no carriage return at all.
TEST_F(ConfigTest, LineIsCutAtTheFirstCarriageReturnElseLineFeed)
{
    apply("language=ja\rxx\nyy");
    EXPECT_STREQ(config_get_language(), "ja");
    apply("language=en\nzz");
    EXPECT_STREQ(config_get_language(), "en");
    apply("language=de\nzz\r"); // a carriage return anywhere wins over the line feed
    EXPECT_STREQ(config_get_language(), "de\nzz");
    apply("#\nos=win95"); // a comment, whatever follows
    EXPECT_EQ(config_get_os_type(), 4u);
}

TEST_F(ConfigTest, LineOfTheFullReadSize)
{
    // The 9 is the length of "cmd_line=". With a line size of 1024, one byte goes to the
    // terminator and 1014 remain for the value.
    std::string value(CONFIG_LINE_SIZE - 1 - 9, 'a');
    std::string line = "cmd_line=" + value;
    ASSERT_EQ(line.size(), 1023u);
    EXPECT_EQ(apply(line), 0);
    EXPECT_EQ(config_get_cmd_line(), value);
    EXPECT_EQ(config_get_app_name(), value);
}

// Getters return pointers into the buffer, and a repeated key adds a new string instead of
// overwriting the old one. Callers may thus keep a pointer while more lines are read.
TEST_F(ConfigTest, StringsStayValidAfterMoreLines)
{
    apply("language=ja");
    apply("cmd_line=\"a b.exe\" c");
    const char* language = config_get_language();
    const char* app_name = config_get_app_name();
    for (int i = 0; i < 100; ++i) {
        apply("language=en" + std::to_string(i));
    }
    EXPECT_STREQ(language, "ja");
    EXPECT_STREQ(app_name, "a b.exe");
    EXPECT_STREQ(config_get_language(), "en99");
}

TEST_F(ConfigTest, ValueThatExactlyFillsTheBufferIsTaken)
{
    fill_buffer_leaving(6);
    EXPECT_EQ(apply("bpp=8"), 0); // "bpp" + 0 + "8" + 0
    EXPECT_EQ(config_get_bpp(), 8);
    testing::internal::CaptureStderr();
    // No byte is left now, and even a line with an unknown key fails, because key and value are
    // stored before the key is looked up.
    EXPECT_EQ(apply("a=b"), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("config buffer too small !!!\n"));
}

TEST_F(ConfigTest, FullBufferStopsReading)
{
    fill_buffer_leaving(6);
    testing::internal::CaptureStderr();
    // "bpp" with its terminator takes 4 of the 6 bytes and "16" needs 3.
    EXPECT_EQ(apply("bpp=16"), -1); // the key fits, the value lacks one byte
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("config buffer too small !!!\n"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(config_get_bpp(), 32);
    EXPECT_EQ(apply("# comment"), 0); // lines that store nothing still pass
    EXPECT_EQ(apply("no equals sign"), 0);
}

// A token that finds no room is handled apart from a key or value that finds none: the line is
// given up, but the result is 0, so the lines after it are still read.
TEST_F(ConfigTest, CommandLineTokenThatDoesNotFitDropsTheLine)
{
    apply("cmd_line=old.exe"); // 9 + 8 bytes, and 8 for the token
    fill_buffer_leaving(12, 25); // "cmd_line" + 0 + "ab" + 0, no room for the token
    testing::internal::CaptureStderr();
    EXPECT_EQ(apply("cmd_line=ab"), 0); // reading goes on
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("config buffer too small !!!\n"));
    EXPECT_THAT(log, Not(HasSubstr("Command line")));
    // Both strings stay as they were, so the command line and the application name never come from
    // different lines here.
    EXPECT_STREQ(config_get_cmd_line(), "old.exe");
    EXPECT_STREQ(config_get_app_name(), "old.exe");
}

// The message names the file by its "@:/" path, not by the host folder.
TEST_F(ConfigTest, LoadFailsWithoutTheFile)
{
    ruk::platform::platform_set_paths_for_test("/nonexistent", "/nonexistent/app", false, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_load(), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to open file \"@:/config.txt\"\n"));
    EXPECT_EQ(config_get_app_name(), nullptr);
}

TEST_F(ConfigTest, LoadInDemoModeSetsOnlyTheDemoValues)
{
    ruk::platform::platform_set_paths_for_test("/nonexistent", "/nonexistent/app", true, "demo_one");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_load(), 0);
    // The folder is missing here too, so an attempt to open the file would have left the error of
    // the previous test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no file was asked for
    EXPECT_STREQ(config_get_app_name(), "demo_one");
    EXPECT_STREQ(config_get_cmd_line(), "");
    EXPECT_EQ(config_get_os_type(), 4u);
    // The platform settings outlive the test and config_reset does not belong to them, so demo
    // mode is switched off by hand.
    ruk::platform::platform_set_paths_for_test("/nonexistent", "/nonexistent/app", false, "");
}

// The preference folder follows XDG_DATA_HOME, which must be set before its first use.
std::string g_data_home;

// One folder serves the whole process, because the preference path is cached after its first use
// and would not follow a second one.
std::string use_temporary_data_home()
{
    if (g_data_home.empty()) {
        // mkdtemp writes the final name over the X's, so this must be a writable array. setenv
        // copies the value, so the array may end with this block.
        char pattern[] = "/tmp/pondle_config_test_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        setenv("XDG_DATA_HOME", pattern, 1);
        g_data_home = pattern;
        // atexit takes a plain function, so the lambda captures nothing and reads the global. That
        // string was constructed before this registration and is therefore still alive when the
        // handler runs.
        std::atexit([] { std::filesystem::remove_all(g_data_home); });
    }
    return g_data_home;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ConfigPrefTest, SoftKeyPreferenceRoundTrip)
{
    std::string home = use_temporary_data_home();
    const char* pref = config_get_pref_path();
    ASSERT_NE(pref, nullptr);
    EXPECT_EQ(std::string(pref), home + "/pondle/PONDLE/");
    // Both sides are char pointers, so this compares addresses and not text.
    EXPECT_EQ(config_get_pref_path(), pref); // cached
    std::string file = std::string(pref) + "soft_key";

    // The other preference test writes the same file and may have run earlier in this process.
    std::remove(file.c_str());
    EXPECT_FALSE(config_load_softkey_shown()); // missing: hidden

    EXPECT_EQ(config_save_softkey_shown(true), 0);
    EXPECT_EQ(read_file(file), "1");
    EXPECT_TRUE(config_load_softkey_shown());

    EXPECT_EQ(config_save_softkey_shown(false), 0);
    EXPECT_EQ(read_file(file), "0");
    EXPECT_FALSE(config_load_softkey_shown());
}

// The text is read as a decimal number, so "0x1" gives 0 here although configuration lines accept
// hexadecimal. In the last case the digit is byte 1024, behind the part that is looked at.
TEST(ConfigPrefTest, SoftKeyFileIsShownOnlyForTheNumberOne)
{
    use_temporary_data_home();
    std::string file = std::string(config_get_pref_path()) + "soft_key";
    const struct {
        std::string text;
        bool shown;
    } cases[] = {{"1", true},  {"1\n", true},  {" 1", true},  {"01", true}, {"2", false},
                 {"", false},  {"0x1", false}, {"yes", false}, {std::string(1023, ' ') + "1", false}};
    for (const auto& c : cases) {
        // The stream is a temporary: it empties the old file, and its destruction at the end of
        // the statement writes the text out before the load below.
        std::ofstream(file, std::ios::binary) << c.text;
        EXPECT_EQ(config_load_softkey_shown(), c.shown) << "\"" << c.text << "\"";
    }
}

} // namespace
