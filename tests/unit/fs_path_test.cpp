// Guest path normalisation and wildcard patterns of the file layer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/libc.h"
#include "vm/fs/fs_backend.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

namespace {

std::u16string units(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

class FsPathTest : public testing::Test {
protected:
    void SetUp() override
    {
        context = std::make_unique<fs_context>();
        set_current(u"c:/games");
    }

    void set_current(const std::u16string& folder)
    {
        for (size_t i = 0; i <= folder.size(); ++i) {
            context->current_folder[i] = i < folder.size() ? folder[i] : 0;
        }
    }

    // The normalised path, or "<invalid>" with errno when the path is refused. The output
    // record is followed by guard units that must stay untouched.
    std::string real(const std::u16string& path, char16_t separator = u'/')
    {
        struct {
            char16_t path[FS_PATH_UNITS];
            char16_t guard[16];
        } out;
        for (auto& unit : out.guard) {
            unit = 0x5A5A;
        }
        libc::set_errno(0);
        const int result = fs_real_path(context.get(), path.c_str(), out.path, separator);
        for (auto unit : out.guard) {
            EXPECT_EQ(unit, 0x5A5A) << "output ran past its record";
        }
        if (result != 0) {
            EXPECT_EQ(result, -1);
            return "<invalid>";
        }
        return narrow(out.path);
    }

    std::unique_ptr<fs_context> context;
};

struct path_case {
    const char* path;
    const char* expected;
};

TEST_F(FsPathTest, NormalisesAgainstTheCurrentFolder)
{
    const path_case cases[] = {
        {"save\\Game.DAT", "c:/games/save/game.dat"},
        {"..\\x", "c:/x"},
        {"D:data", "d:/data"},
        {"\"C:\\A B\\\"", "c:/a b/"},
        {"c:\\..", "c:/"},
        {"..\\..\\..\\x", "c:/x"},
        {"C:", "c:/"},
        {"c:\\a\\", "c:/a/"},
        {"c:\\a.", "c:/a"},
        {"c:\\a  ", "c:/a"},
        {"\\foo", "c:/games/foo"},        // a leading separator stays relative
        {".\\a\\\\b/./c", "c:/games/a/b/c"}, // "." and repeated separators vanish
        {"a\\..", "c:/games/"},
        {"a\\b\\..\\c", "c:/games/a/c"},
        {"a./b", "c:/games/a/b"},
        {".hidden", "c:/games/.hidden"},
        {"foo..", "c:/games/foo"},
        {"x\"y\".txt", "c:/games/xy.txt"}, // inner quotes are skipped
        {"@:\\config.txt", "@:/config.txt"},
        {"@:\\..\\..\\x", "@:/x"},
        {"c:\\a\\b\\..\\..\\..\\..\\etc\\passwd", "c:/etc/passwd"},
        {"Z:/Mixed/CASE", "z:/mixed/case"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(real(units(c.path)), c.expected) << c.path;
    }
}

TEST_F(FsPathTest, RefusesBadSyntaxWithEinval)
{
    const char* cases[] = {
        "a..b",       // two dots before a name
        "a\\...\\b",  // three dots as a component
        "c:\\a\\...", // three dots at the end
        "\"c:\\a",    // no closing quote
        "\"",         // a lone quote
        "ab:c",       // ':' in a relative path
        "c:\\a:b",    // ':' past the second character
        "1:\\x",      // no drive letter
        "/:x",        // no drive at all
        ".:x",        // a dot before ':'
    };
    for (const char* path : cases) {
        EXPECT_EQ(real(units(path)), "<invalid>") << path;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL) << path;
    }
}

TEST_F(FsPathTest, LogsTheRefusedPathAsGiven)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(real(u"\"c:\\Open"), "<invalid>");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid path \"\"c:\\Open\""), std::string::npos) << log;
}

TEST_F(FsPathTest, UsesTheRequestedSeparator)
{
    EXPECT_EQ(real(u"save/Slot1.dat", u'\\'), "c:\\games\\save\\slot1.dat");
    set_current(u"c:\\");
    EXPECT_EQ(real(u"x", u'/'), "c:/x");
    EXPECT_EQ(real(u"..", u'\\'), "c:\\");
}

TEST_F(FsPathTest, RefusesPathsThatDoNotFitWithErange)
{
    // "c:/" and 256 units make 259, the most a record holds with its terminator.
    EXPECT_EQ(real(u"c:\\" + std::u16string(256, u'a')), "c:/" + std::string(256, 'a'));
    EXPECT_EQ(real(u"c:\\" + std::u16string(257, u'a')), "<invalid>");
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);
    EXPECT_EQ(real(u"c:\\" + std::u16string(5000, u'b')), "<invalid>");
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);

    // A long current folder with a relative path that takes it past the limit.
    set_current(u"c:/" + std::u16string(250, u'd'));
    EXPECT_EQ(real(u"0123456789"), "<invalid>");
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);
}

TEST_F(FsPathTest, RefusesUnpairedSurrogatesWithEilseq)
{
    const std::u16string pair = u"c:\\\xD83D\xDE00.txt";
    struct {
        std::u16string path;
        bool valid;
    } cases[] = {
        {pair, true},
        {u"c:\\a\xD800" u"b", false},
        {u"c:\\a\xDC00", false},
        {u"c:\\a\xD800", false},
    };
    for (const auto& c : cases) {
        char16_t out[FS_PATH_UNITS];
        libc::set_errno(0);
        const int result = fs_real_path(context.get(), c.path.c_str(), out, u'/');
        EXPECT_EQ(result, c.valid ? 0 : -1);
        if (c.valid) {
            EXPECT_EQ(std::u16string(out), u"c:/\xD83D\xDE00.txt");
        } else {
            EXPECT_EQ(libc::get_errno(), libc::GUEST_EILSEQ);
        }
    }
}

TEST_F(FsPathTest, RefusesMissingArguments)
{
    char16_t out[FS_PATH_UNITS];
    EXPECT_EQ(fs_real_path(context.get(), nullptr, out, u'/'), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    EXPECT_EQ(fs_real_path(context.get(), u"c:\\x", nullptr, u'/'), -1);
}

struct pattern_case {
    const char16_t* name;
    const char16_t* pattern;
    int expected;
};

TEST(FsPatternTest, MatchesWildcardsIgnoringAsciiCase)
{
    const pattern_case cases[] = {
        {u"readme.txt", u"*.TXT", 0},
        {u"a", u"a?", -1},
        {u"ab", u"a?", 0},
        {u"abc", u"*.*", -1}, // only the listing treats "*.*" as every entry
        {u"a.b", u"*.*", 0},
        {u"anything", u"", 0},
        {u"", u"*", 0},
        {u"", u"?", -1},
        {u"x", u"**", 0},
        {u"abcabd", u"*abd", 0},
        {u"abcabd", u"*abc", -1},
        {u"ABC", u"abc", 0},
        {u"abc", u"ab", -1}, // the whole name must match
        {u"ab", u"abc", -1},
        {u"save01.dat", u"save??.dat", 0},
        {u"save1.dat", u"save??.dat", -1},
        {u"\u00C9", u"\u00E9", -1}, // letters beyond ASCII keep their case
        {u"\u00E9t\u00E9", u"\u00E9*", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs_match_pattern(c.name, c.pattern), c.expected)
            << narrow(c.name) << " ~ " << narrow(c.pattern);
    }
}

TEST(FsPatternTest, ManyStarsStayFast)
{
    const std::u16string name(200, u'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fs_match_pattern(name.c_str(), u"*a*a*a*a*a*a*a*a*a*a*a*a*b"), -1);
    EXPECT_EQ(fs_match_pattern(name.c_str(), u"*a*a*a*a*a*a*a*a*a*a*a*a*"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
