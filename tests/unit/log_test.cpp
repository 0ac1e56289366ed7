// The log line format and the source-path split.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>

using namespace ruk::platform;

namespace {

// Packs its arguments into the va_list that log_format_line wants and returns the finished line.
// The length check pins down that the result is the number of characters really in the buffer, not
// the uncut length that vsnprintf would report.
std::string format_line(int level, const char* path, unsigned long line, const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int length = log_format_line(buffer, sizeof buffer, level, path, line, format, args);
    va_end(args);
    EXPECT_GE(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
    return buffer;
}

} // namespace

// The module is the directory after "src/", or the one after "src/dll/", and the file is the
// remainder without its extension. A file directly in "src/" has an empty module, and a path
// outside it is kept whole, extension included.
TEST(LogSplit, ModuleAndFileFollowTheMarkers)
{
    struct {
        const char* path;
        const char* module;
        const char* file;
    } cases[] = {
        {"src/vm/fs/zipfile.cpp", "vm", "fs/zipfile"},
        {"src/dll/winmm/driver/mciwave.cpp", "winmm", "driver/mciwave"},
        {"src/vm/i18n.cpp", "vm", "i18n"},
        {"src/main.cpp", "", "main"},
        {"tests/unit/log_test.cpp", "", "tests/unit/log_test.cpp"},
        {"/usr/include/thing.h", "", "/usr/include/thing.h"},
    };
    for (const auto& c : cases) {
        char module[64];
        char file[128];
        log_split_source_path(c.path, module, sizeof module, file, sizeof file);
        EXPECT_STREQ(c.module, module) << c.path;
        EXPECT_STREQ(c.file, file) << c.path;
    }
}

// The sizes include the terminator: four bytes hold "pla" of "platform", six hold "launc" of
// "launcher/screen".
TEST(LogSplit, CutsToTheBuffers)
{
    char module[4];
    char file[6];
    log_split_source_path("src/platform/launcher/screen.cpp", module, sizeof module, file, sizeof file);
    EXPECT_STREQ("pla", module);
    EXPECT_STREQ("launc", file);
}

TEST(LogLine, PrefixHasTimeThreadLevelModuleFileAndLine)
{
    std::string line = format_line(LOG_LEVEL_DEBUG, "src/vm/fs/zipfile.cpp", 42, "value=%d\n", 7);
    // The pattern fixes the padding as well: "fs/zipfile" is filled to twelve columns and the line
    // number to four. It lets the tick count have any width up to ten, which is why the closing
    // bracket's position is checked separately.
    std::regex shape(R"(^\[ *[0-9]{1,10}\] <0x[0-9a-f]{8}> D/vm       \[fs/zipfile  :42  \] value=7\n$)");
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ('[', line[0]);
    EXPECT_EQ(']', line[11]); // the tick count is right-aligned in ten columns
}

TEST(LogLine, EveryLevelHasItsLetter)
{
    const char letters[] = {'E', 'W', 'I', 'D'};
    for (int level = 0; level < 4; ++level) {
        std::string line = format_line(level, "src/vm/vm.cpp", 1, "x\n");
        // The tick count and the thread id contain no slash, so the first one found is the
        // separator behind the level letter and not one from a path.
        size_t slash = line.find('/');
        ASSERT_NE(std::string::npos, slash);
        EXPECT_EQ(letters[level], line[slash - 1]) << line;
    }
}

TEST(LogLine, WindowsFormatSemantics)
{
    // "%ld" is the guest's 32-bit long; "%S" is a UTF-16 string.
    long long wide = (1LL << 32) + 5;
    // The argument is 2^32 + 5, so reading it as a 32-bit long prints 5, while the host's 64-bit
    // "%ld" would print 4294967301.
    std::string line = format_line(LOG_LEVEL_INFO, "src/vm/vm.cpp", 1, "%ld %S\n", wide, u"name");
    EXPECT_NE(std::string::npos, line.find("] 5 name\n")) << line;
}

TEST(LogLine, LongMessagesAreCutAtTheLineBufferAndEndTheirLine)
{
    // Narrow and UTF-16 text, the UTF-16 one as long as a 15 MB line of an imported file.
    std::string narrow(10000, 'x');
    std::u16string wide(15u << 20, u'y');
    struct {
        std::string line;
        char fill;
    } cases[] = {
        {format_line(LOG_LEVEL_ERROR, "src/vm/vm.cpp", 1, "%s\n", narrow.c_str()), 'x'},
        {format_line(LOG_LEVEL_ERROR, "src/vm/fs/registry_import.cpp", 1, "invalid registry format (text=\"%S\")\n",
                     wide.c_str()),
         'y'},
    };
    for (const auto& c : cases) {
        // The 4096-byte buffer leaves 4095 characters beside the terminator. The newline at the
        // end of the message lies beyond the cut, so the formatter has to put one into the last
        // place itself.
        ASSERT_EQ(4095u, c.line.size());
        EXPECT_EQ('\n', c.line.back());
        EXPECT_EQ(1, std::count(c.line.begin(), c.line.end(), '\n'));
        // The head of the text is kept up to the cut.
        EXPECT_EQ(std::string(100, c.fill), c.line.substr(c.line.size() - 101, 100));
    }
}

TEST(LogPrintf, AnOverlongUtf16ArgumentGivesOneCutLine)
{
    std::u16string wide(1u << 20, u'z');
    testing::internal::CaptureStderr();
    LOG_E("text=\"%S\"\n", wide.c_str());
    LOG_I("next\n");
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_EQ("[", lines.substr(0, 1)) << lines.substr(0, 200);
    // One newline for each call shows that the cut line was closed and the next message started on
    // its own line. Printing 200 characters at most keeps a failure readable.
    ASSERT_EQ(2, std::count(lines.begin(), lines.end(), '\n')) << lines.substr(0, 200);
    // Index 4094 is the last of 4095 characters, the same limit that log_format_line has with a
    // 4096-byte buffer.
    EXPECT_EQ(4094u, lines.find('\n'));
    EXPECT_NE(std::string::npos, lines.find("text=\"zzzz"));
    EXPECT_EQ("] next\n", lines.substr(lines.size() - 7));
}

TEST(LogPrintf, WritesOneWholeLineToStderr)
{
    testing::internal::CaptureStderr();
    LOG_W("hello %s\n", "world");
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, output.find(" W/"));
    // A path outside "src/" keeps its whole path as the file.
    EXPECT_NE(std::string::npos, output.find(" [tests/unit/log_test.cpp:")) << output;
    EXPECT_EQ(1, std::count(output.begin(), output.end(), '\n'));
    // "hello world\n" has twelve characters. The size is tested first because subtracting 12 from
    // a shorter size would wrap around and make substr throw.
    EXPECT_TRUE(output.size() > 11 && output.substr(output.size() - 12) == "hello world\n") << output;
}
