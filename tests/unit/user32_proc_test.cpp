// user32's message conversion between the character sets, on the host: the text-free set, the copies made for
// WM_SETTEXT and the CREATESTRUCT of WM_CREATE, and WM_GETTEXT's text returned into the caller's buffer cut at a whole
// character in both directions, under code page 932 where one character can take two bytes.
#include "kernel32_test_support.h"

#include "dll/user32/user32_proc.h"
#include "ruk/win32/message.h"
#include "vm/i18n.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ruk::dll::user32;

using ruk::win32::WM_CREATE;
using ruk::win32::WM_GETTEXT;
using ruk::win32::WM_GETTEXTLENGTH;
using ruk::win32::WM_SETTEXT;

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class User32ProcTest : public kernel32_test::Kernel32Fixture {
protected:
    User32ProcTest() : Kernel32Fixture(0x4000) {}

    void TearDown() override
    {
        ruk::vm::i18n_select_code_page(1252);
        Kernel32Fixture::TearDown();
    }

    template <typename Char>
    const Char* at(uint32_t address)
    {
        return static_cast<const Char*>(ruk::vm::guest_to_host(base, address));
    }
};

TEST_F(User32ProcTest, TextFreeMessagesPassUnchanged)
{
    const struct {
        uint32_t msg;
        bool text_free;
    } table[] = {{0x00, true},   {0x02, true},  {0x0F, true},  {0x10, true},    {0x24, true},  {0x47, true},
                 {0x111, true},  {0x113, true}, {0x202, true}, {0x400, true},   {0x8001, true}, {0x01, false},
                 {0x100, true},  {0x205, true}, {0x20A, true},  {0x07, true},    {0x0C, false}, {0x0E, false},
                 {0x102, false}, {0x143, false}, {0x3FF, false}};
    for (const auto& row : table) {
        EXPECT_EQ(row.text_free, is_text_free_message(row.msg)) << std::hex << row.msg;
        uint32_t w = 1;
        uint32_t l = 0;
        EXPECT_EQ(!row.text_free, convert_message_a2w(row.msg, &w, &l)) << std::hex << row.msg;
        EXPECT_EQ(1u, w);
        EXPECT_EQ(0u, l);
    }
}

TEST_F(User32ProcTest, SetTextCopiesAreMadeAndLeaveTheCallerAlone)
{
    const uint32_t ansi = text("to wide");
    uint32_t w = 0;
    uint32_t l = ansi;
    ASSERT_TRUE(convert_message_a2w(WM_SETTEXT, &w, &l));
    ASSERT_NE(ansi, l);
    EXPECT_EQ(std::u16string(u"to wide"), std::u16string(at<char16_t>(l)));
    uint32_t result = 1;
    convert_message_back(WM_SETTEXT, w, l, 0, ansi, CALLER_ANSI, &result);
    EXPECT_EQ(1u, result);
    EXPECT_STREQ("to wide", at<char>(ansi));

    const uint32_t wide = wtext(u"to ansi");
    l = wide;
    ASSERT_TRUE(convert_message_w2a(WM_SETTEXT, &w, &l));
    EXPECT_STREQ("to ansi", at<char>(l));
    convert_message_back(WM_SETTEXT, w, l, 0, wide, CALLER_UTF16, &result);

    // A NULL string and an unreadable one stay as they are.
    l = 0;
    ASSERT_TRUE(convert_message_a2w(WM_SETTEXT, &w, &l));
    EXPECT_EQ(0u, l);
    l = outside();
    kernel32_test::captured([&] { ASSERT_TRUE(convert_message_w2a(WM_SETTEXT, &w, &l)); });
    EXPECT_EQ(outside(), l);
}

TEST_F(User32ProcTest, CreateStructNamesAreConvertedAndAtomsKept)
{
    uint32_t words[12] = {0x1234, 0x400000, 0, 0, 40, 30, 2, 1, 0x80000000u, text("caption"), 0xC0DE, 8};
    const uint32_t cs = guest(block + 0x200);
    std::memcpy(block + 0x200, words, sizeof words);
    uint32_t w = 0;
    uint32_t l = cs;
    ASSERT_TRUE(convert_message_a2w(WM_CREATE, &w, &l));
    ASSERT_NE(cs, l);
    const uint32_t* copy = at<uint32_t>(l);
    for (int i : {0, 1, 4, 5, 6, 7, 8, 10, 11}) {
        EXPECT_EQ(words[i], copy[i]) << i;
    }
    EXPECT_EQ(std::u16string(u"caption"), std::u16string(at<char16_t>(copy[9])));
    uint32_t result = 0;
    convert_message_back(WM_CREATE, w, l, 0, cs, CALLER_ANSI, &result);
    EXPECT_EQ(0, std::memcmp(block + 0x200, words, sizeof words)); // the caller's structure is untouched
}

TEST_F(User32ProcTest, GetTextIsCutAtAWholeDoubleByteCharacter)
{
    ruk::vm::i18n_select_code_page(932);
    // An ANSI caller, a UTF-16 procedure: "a", HIRAGANA A (2 bytes in code page 932), "b".
    const struct {
        uint32_t capacity;
        const char* expected;
        uint32_t result;
    } to_ansi[] = {{8, "a\x82\xa0" "b", 4}, {4, "a\x82\xa0", 3}, {3, "a", 1}, {2, "a", 1}, {1, "", 0}};
    for (const auto& row : to_ansi) {
        char* caller = reinterpret_cast<char*>(block + 0x300);
        std::memset(caller, 'x', 16);
        uint32_t w = row.capacity;
        uint32_t l = guest(caller);
        ASSERT_TRUE(convert_message_a2w(WM_GETTEXT, &w, &l));
        ASSERT_NE(guest(caller), l);
        // What a procedure writes into w characters: the text cut to w - 1 and its terminator.
        const std::u16string procedure_text = std::u16string(u"a\u3042b").substr(0, w - 1);
        std::memcpy(ruk::vm::guest_to_host(base, l), procedure_text.c_str(), 2 * (procedure_text.size() + 1));
        uint32_t result = 3;
        convert_message_back(WM_GETTEXT, w, l, row.capacity, guest(caller), CALLER_ANSI, &result);
        EXPECT_EQ(row.result, result) << row.capacity;
        EXPECT_STREQ(row.expected, caller) << row.capacity;
        EXPECT_EQ('x', caller[row.capacity]) << row.capacity;
    }
    // A UTF-16 caller, an ANSI procedure.
    const struct {
        uint32_t capacity;
        std::u16string expected;
    } to_wide[] = {{8, u"a\u3042b"}, {3, u"a\u3042"}, {1, u""}};
    for (const auto& row : to_wide) {
        auto* caller = reinterpret_cast<char16_t*>(block + 0x300);
        std::memset(caller, 0x77, 32);
        uint32_t w = row.capacity;
        uint32_t l = guest(caller);
        ASSERT_TRUE(convert_message_w2a(WM_GETTEXT, &w, &l));
        // The procedure's bytes, as many as the buffer of 2 x w + 2 bytes holds.
        std::memcpy(ruk::vm::guest_to_host(base, l), "a\x82\xa0" "b", w * 2 + 2 < 5 ? w * 2 + 2 : 5);
        uint32_t result = 4;
        convert_message_back(WM_GETTEXT, w, l, row.capacity, guest(caller), CALLER_UTF16, &result);
        EXPECT_EQ(row.expected.size(), result) << row.capacity;
        EXPECT_EQ(row.expected, std::u16string(caller)) << row.capacity;
        EXPECT_EQ(0x7777, caller[row.capacity]) << row.capacity;
    }
}

TEST_F(User32ProcTest, GetTextLengthCountsAtLeastTheCallersUnits)
{
    for (uint32_t code_page : {1252u, 932u}) {
        ruk::vm::i18n_select_code_page(code_page);
        uint32_t w = 0;
        uint32_t l = 0;
        ASSERT_TRUE(convert_message_a2w(WM_GETTEXTLENGTH, &w, &l));
        uint32_t result = 5; // UTF-16 units from the procedure
        convert_message_back(WM_GETTEXTLENGTH, w, l, 0, 0, CALLER_ANSI, &result);
        EXPECT_EQ(code_page == 932 ? 10u : 5u, result);
        result = 5; // ANSI bytes from the procedure: never fewer than the units
        convert_message_back(WM_GETTEXTLENGTH, w, l, 0, 0, CALLER_UTF16, &result);
        EXPECT_EQ(5u, result);
    }
}

} // namespace
