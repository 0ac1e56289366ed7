// Start-up of the text encodings (language tag and code page from the host locale or the
// configuration), the conversions through ICU and every routine that returns a new string
// from the i18n heap.
#include "vm/i18n.h"

#include "platform/libc/errno.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ruk::vm {
// The configuration's line parser ("key=value"), as config.txt feeds it.
int config_apply_line(char* line);
} // namespace ruk::vm

using namespace ruk::vm;
using ruk::libc::get_errno;
using ruk::libc::set_errno;

namespace {

class memory_environment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(memory_init(), 0);
        // Every test needs the i18n heap; the start-up tests run i18n_init again themselves.
        setenv("LANG", "en_US.UTF-8", 1);
        config_reset();
        ASSERT_EQ(i18n_init(), 0);
    }
    void TearDown() override { memory_shutdown(); }
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new memory_environment);

// cp932 bytes and their UTF-16: ASCII, half-width katakana, kanji, hiragana, '\'.
const char japanese_cp932[] = "AB \xB1\xB2\xB3\xDF \x93\xFA\x96\x7B\x8C\xEA\x82\xD0\x82\xE7\x82\xAA\x82\xC8\\";
const char16_t japanese_utf16[] = u"AB \uFF71\uFF72\uFF73\uFF9F 日本語ひらがな\\";

// "a", the euro sign (3 bytes), a character outside the BMP (4 bytes, a surrogate pair) and a kanji.
const char sample_utf8[] = "a\xE2\x82\xAC\xF0\x9F\x98\x80\xE6\x97\xA5";
const char16_t sample_utf16[] = u"a\u20AC\U0001F600\u65E5";

// Runs start-up with the host locale given by LANG (or none when locale is null) and
// returns what it logged.
std::string init_with_host_locale(const char* locale)
{
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("SDL_PREFERRED_LOCALES");
    if (locale != nullptr) {
        setenv("LANG", locale, 1);
    } else {
        unsetenv("LANG");
    }
    config_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(i18n_init(), 0);
    return testing::internal::GetCapturedStderr();
}

class I18nInit : public testing::Test {
protected:
    void TearDown() override
    {
        config_reset();
        i18n_select_code_page(1252);
    }
};

TEST_F(I18nInit, JapaneseHostChoosesCodePage932)
{
    EXPECT_EQ(init_with_host_locale("ja_JP.UTF-8"), "");
    EXPECT_STREQ(i18n_get_language(), "ja-JP");
    EXPECT_EQ(i18n_get_code_page(), 932u);
    EXPECT_EQ(i18n_get_max_char_size(), 2u);
    const uint8_t* ranges = i18n_get_lead_byte_ranges();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ranges)), "\x81\x9F\xE0\xFC");
}

TEST_F(I18nInit, EnglishHostChoosesCodePage1252Silently)
{
    EXPECT_EQ(init_with_host_locale("en_US.UTF-8"), "");
    EXPECT_STREQ(i18n_get_language(), "en-US");
    EXPECT_EQ(i18n_get_code_page(), 1252u);
    EXPECT_EQ(i18n_get_max_char_size(), 1u);
    EXPECT_EQ(i18n_get_lead_byte_ranges()[0], 0);
}

TEST_F(I18nInit, OtherLanguagesWarnAndChooseCodePage1252)
{
    const std::string log = init_with_host_locale("de_DE.UTF-8");
    EXPECT_STREQ(i18n_get_language(), "de-DE");
    EXPECT_EQ(i18n_get_code_page(), 1252u);
    EXPECT_NE(log.find(" W/"), std::string::npos) << log;
    EXPECT_NE(log.find("unsupported language de -> cp1252\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(I18nInit, LanguageWithoutCountryAndNoLocaleAtAll)
{
    const std::string log = init_with_host_locale("fr");
    EXPECT_STREQ(i18n_get_language(), "fr");
    EXPECT_NE(log.find("unsupported language fr -> cp1252\n"), std::string::npos) << log;

    // A host without a preferred locale (LANG unset or "C") counts as US English.
    EXPECT_EQ(init_with_host_locale(nullptr), "");
    EXPECT_STREQ(i18n_get_language(), "en-US");
    EXPECT_EQ(i18n_get_code_page(), 1252u);
    EXPECT_EQ(init_with_host_locale("C"), "");
    EXPECT_STREQ(i18n_get_language(), "en-US");
}

TEST_F(I18nInit, ConfiguredLanguageWinsOverTheHost)
{
    setenv("LANG", "en_US.UTF-8", 1);
    config_reset();
    char line[] = "language=ja";
    ASSERT_EQ(config_apply_line(line), 0);
    ASSERT_STREQ(config_get_language(), "ja");
    testing::internal::CaptureStderr();
    ASSERT_EQ(i18n_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(i18n_get_language(), "ja");
    EXPECT_EQ(i18n_get_code_page(), 932u);
}

TEST(I18nIcu, Utf8AndUtf16RoundTripOutsideTheBmp)
{
    char16_t wide[16];
    uint32_t units = 0;
    ASSERT_EQ(i18n_utf8_to_utf16(&units, wide, 16, sample_utf8, -1), 0);
    ASSERT_EQ(units, 6u); // a, euro, two surrogates, kanji, terminator
    EXPECT_EQ(std::u16string(wide, units), std::u16string(sample_utf16, 6));

    char narrow[16];
    uint32_t bytes = 0;
    ASSERT_EQ(i18n_utf16_to_utf8(&bytes, narrow, 16, wide, -1), 0);
    ASSERT_EQ(bytes, sizeof(sample_utf8));
    EXPECT_EQ(std::string(narrow, bytes), std::string(sample_utf8, sizeof(sample_utf8)));

    // Counting without a destination gives the same sizes.
    EXPECT_EQ(i18n_utf8_to_utf16(&units, nullptr, 0, sample_utf8, -1), 0);
    EXPECT_EQ(units, 6u);
    EXPECT_EQ(i18n_utf16_to_utf8(&bytes, nullptr, 0, sample_utf16, -1), 0);
    EXPECT_EQ(bytes, sizeof(sample_utf8));
    // An explicit length leaves out the terminator.
    EXPECT_EQ(i18n_utf8_to_utf16(&units, wide, 16, sample_utf8, 4), 0);
    EXPECT_EQ(units, 2u);
}

TEST(I18nIcu, ShortDestinationLeavesSource)
{
    char16_t wide[3];
    uint32_t units = 0;
    EXPECT_GT(i18n_utf8_to_utf16(&units, wide, 3, "abcdef", -1), 0);
    EXPECT_LE(units, 3u);
    char narrow[4];
    uint32_t bytes = 0;
    // The last character only partly fits: still not everything was converted.
    EXPECT_GT(i18n_utf16_to_utf8(&bytes, narrow, 4, u"\u65E5\u672C", 2), 0); // 6 bytes needed
    EXPECT_LE(bytes, 4u);
    EXPECT_GT(i18n_utf8_to_utf16(&units, wide, 2, "a\xF0\x9F\x98\x80", 5), 0); // a surrogate pair cut
    EXPECT_LE(units, 2u);
}

TEST(I18nIcu, BadArguments)
{
    char16_t wide[4];
    uint32_t count = 0;
    set_errno(0);
    EXPECT_EQ(i18n_utf8_to_utf16(&count, wide, 4, nullptr, -1), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);
    set_errno(0);
    EXPECT_EQ(i18n_utf16_to_utf8(&count, nullptr, 4, u"a", -1), -1);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);
    EXPECT_EQ(i18n_mbcs_to_utf16(&count, nullptr, 2, "a", -1), -1);
    EXPECT_EQ(i18n_utf16_to_mbcs(&count, nullptr, 0, nullptr, -1), -1);
}

TEST(I18nIcu, HostMultibyteIsUtf8OnLinux)
{
    char16_t* name = i18n_mbcs_to_utf16_dup("\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", -1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), u"ファイル.txt");
    char narrow[32];
    uint32_t bytes = 0;
    EXPECT_EQ(i18n_utf16_to_mbcs(&bytes, narrow, sizeof narrow, name, -1), 0);
    EXPECT_STREQ(narrow, "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt");
    i18n_free(name);
}

TEST(I18nDup, Utf8Strings)
{
    testing::internal::CaptureStderr();
    char16_t* whole = i18n_utf8_to_utf16_dup(sample_utf8, -1);
    char16_t* part = i18n_utf8_to_utf16_dup(sample_utf8, 4); // "a" and the euro sign
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(whole), sample_utf16);
    EXPECT_EQ(std::u16string(part), u"a\u20AC");
    i18n_free(whole);
    i18n_free(part);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // the frees found real blocks
}

TEST(I18nDup, CodePage932RoundTrip)
{
    i18n_select_code_page(932);
    char16_t* wide = i18n_ansi_to_utf16_dup(japanese_cp932, -1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), japanese_utf16);
    char* narrow = i18n_utf16_to_ansi_dup(wide, -1);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(std::string(narrow), japanese_cp932);
    i18n_free(narrow);

    // An explicit length ending between two double-byte characters.
    char16_t* first = i18n_ansi_to_utf16_dup("\x82\xA0\x82\xA2", 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"\u3042");
    char* back = i18n_utf16_to_ansi_dup(wide, 3);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "AB ");
    i18n_free(first);
    i18n_free(back);
    i18n_free(wide);
    i18n_select_code_page(1252);
}

TEST(I18nDup, FailuresLogOneLine)
{
    i18n_select_code_page(932);
    testing::internal::CaptureStderr();
    EXPECT_EQ(i18n_ansi_to_utf16_dup("a\x82", 2), nullptr); // lead byte cut off
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to get string length\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    i18n_select_code_page(1252);

    testing::internal::CaptureStderr();
    set_errno(0);
    EXPECT_EQ(i18n_utf8_to_utf16_dup(nullptr, -1), nullptr);
    EXPECT_EQ(get_errno(), ruk::libc::GUEST_EINVAL);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to get string length\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(I18nDup, Copies)
{
    char* all = i18n_strdup("hello", -1);
    char* some = i18n_strdup("hello", 3);
    char16_t* wide_all = i18n_wcsdup(u"hello", -1);
    char16_t* wide_some = i18n_wcsdup(u"hello", 2);
    char16_t* wide_empty = i18n_wcsdup(u"", -1);
    ASSERT_TRUE(all && some && wide_all && wide_some && wide_empty);
    EXPECT_STREQ(all, "hello");
    EXPECT_STREQ(some, "hel");
    EXPECT_EQ(std::u16string(wide_all), u"hello");
    EXPECT_EQ(std::u16string(wide_some), u"he");
    EXPECT_EQ(wide_empty[0], 0);
    // Each is a block of its own.
    EXPECT_NE(static_cast<void*>(all), static_cast<void*>(some));
    testing::internal::CaptureStderr();
    for (void* p : {static_cast<void*>(all), static_cast<void*>(some), static_cast<void*>(wide_all),
                    static_cast<void*>(wide_some), static_cast<void*>(wide_empty)}) {
        i18n_free(p);
    }
    i18n_free(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
