// The registry store (keys, typed values, limits, enumeration) and the import of registry
// editor files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/fs/registry.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"

using namespace ruk::vm;
using testing::HasSubstr;
using testing::Not;

namespace {

std::filesystem::path g_base;

// Brings up the parts under the registry once for the whole run, while RegistryTest resets only
// the store for each test. Each ASSERT leaves SetUp at the first part that fails, so nothing is
// started on top of it, and googletest then runs no tests.
class registry_environment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(memory_init(), 0);
        // Set before config_reset and i18n_init run, so that neither can see the language of the
        // machine the test happens to run on.
        setenv("LANG", "en_US.UTF-8", 1);
        config_reset();
        ASSERT_EQ(i18n_init(), 0);
        // The process id keeps test processes that run side by side from writing the same user.reg
        // or removing each other's folder.
        g_base = std::filesystem::temp_directory_path() / ("registry_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(g_base);
        ASSERT_EQ(fs_init(g_base.c_str()), 0);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(g_base);
        memory_shutdown();
    }
};

// The variable exists only so that the call runs during static initialization, before main starts
// the tests. Googletest takes ownership of the environment, so it must not be deleted here.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new registry_environment);

// Lines of the log at level E.
int error_lines(const std::string& log)
{
    // Counts occurrences of the level tag rather than real lines. The two agree as long as no test
    // puts " E/" into text that the log repeats, such as a malformed line.
    int count = 0;
    for (size_t at = log.find(" E/"); at != std::string::npos; at = log.find(" E/", at + 1)) {
        ++count;
    }
    return count;
}

// Turns a null pointer into visible text, so that a comparison with an unexpected null result
// fails with a message instead of crashing the test process.
std::u16string u16(const char16_t* text)
{
    return text != nullptr ? std::u16string(text) : std::u16string(u"<null>");
}

int32_t open_key(const char16_t* path)
{
    // Both a failed call and a handle left unwritten give -1, a value that a created key never
    // has, since the handles of created keys run from 1 to 63.
    int32_t handle = -1;
    return registry_open_key(&handle, path) == 0 ? handle : -1;
}

int32_t create_key(const char16_t* path)
{
    int32_t handle = -1;
    return registry_create_key(&handle, path) == 0 ? handle : -1;
}

std::u16string string_value(int32_t key, const char16_t* name)
{
    const registry_value* value = registry_find_value(key, name);
    if (value == nullptr) {
        return u"<none>";
    }
    uint64_t size = 0;
    return static_cast<const char16_t*>(registry_value_get_data(value, &size));
}

uint32_t dword_value(int32_t key, const char16_t* name)
{
    const registry_value* value = registry_find_value(key, name);
    // A missing value is reported here without ending the test, because a function that returns a
    // number cannot use ASSERT. The early return below then keeps the null pointer away from the
    // data call, and 0xDEADBEEF makes the caller's own comparison fail too.
    EXPECT_NE(value, nullptr) << "no value " << testing::PrintToString(u16(name));
    if (value == nullptr) {
        return 0xDEADBEEF;
    }
    uint64_t size = 0;
    uint32_t number = 0;
    // Copied byte by byte, so the data pointer needs no particular alignment.
    std::memcpy(&number, registry_value_get_data(value, &size), 4);
    EXPECT_EQ(size, 4u);
    return number;
}

// A missing value and a stored value of no bytes both give an empty vector. A test that cares
// about the difference has to check registry_find_value first, as expect_full_file_imported does
// for "Empty".
std::vector<uint8_t> bytes_value(int32_t key, const char16_t* name)
{
    const registry_value* value = registry_find_value(key, name);
    if (value == nullptr) {
        return {};
    }
    uint64_t size = 0;
    const auto* data = static_cast<const uint8_t*>(registry_value_get_data(value, &size));
    return std::vector<uint8_t>(data, data + size);
}

// Name of the key's value number index, "<none>" past the last.
std::u16string name_at(int32_t key, uint32_t index)
{
    const registry_value* value = registry_enum_value(key, index);
    return value != nullptr ? std::u16string(registry_value_get_name(value)) : std::u16string(u"<none>");
}

std::vector<uint8_t> utf16_bytes(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    // Low byte first, the order the store and UTF-16 registry files use: 'a' becomes 61 00 and
    // U+4E63 becomes 63 4E.
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// Imports text (lines joined with the given line end) and returns the result and the log.
std::pair<int, std::string> import_lines(const std::vector<std::string>& lines, const std::string& end = "\r\n")
{
    std::string text;
    for (const auto& line : lines) {
        // The last line gets a line end too, so a final line that ends in a backslash is followed
        // by a line break and then by the end of the text.
        text += line + end;
    }
    testing::internal::CaptureStderr();
    // The result is stored in its own variable so that the import has certainly finished before
    // the captured log is read. Only one capture of stderr may be open at a time, so callers must
    // not start one around this function.
    const int result = registry_import_buffer(text.data(), text.size());
    return {result, testing::internal::GetCapturedStderr()};
}

// Gives each test an empty store, so the first key created gets handle 1 and tests can name
// handles by number. The code page is set back on both sides because one test switches to 932,
// which would change how later imports read their bytes.
class RegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        registry_reset();
        i18n_select_code_page(1252);
    }
    void TearDown() override { i18n_select_code_page(1252); }
};

// ---------------------------------------------------------------- keys

TEST_F(RegistryTest, OpenIgnoresCaseAndOneTrailingBackslash)
{
    const int32_t key = create_key(u"HKEY_LOCAL_MACHINE\\Software");
    // Handles start at 1. Handle 0 belongs to no key and holds the values that an import finds
    // before its first section.
    ASSERT_EQ(key, 1);
    EXPECT_EQ(open_key(u"HKEY_LOCAL_MACHINE\\Software"), key);
    EXPECT_EQ(open_key(u"HKEY_LOCAL_MACHINE\\Software\\"), key);
    EXPECT_EQ(open_key(u"hkey_local_machine\\SOFTWARE\\"), key);
    EXPECT_EQ(open_key(u"HKEY_LOCAL_MACHINE\\Softwar"), -1);
    EXPECT_EQ(open_key(u"HKEY_LOCAL_MACHINE\\Software\\X"), -1);
    EXPECT_EQ(open_key(u"HKEY_LOCAL_MACHINE"), -1); // no hierarchy
    EXPECT_EQ(u16(registry_get_key_path(key)), u"HKEY_LOCAL_MACHINE\\Software");
}

TEST_F(RegistryTest, KeyCreatedWithTrailingBackslashIsFoundAgain)
{
    // The backslash is dropped when the key is stored, not just ignored when it is looked up,
    // which is why the path read back has none.
    const int32_t key = create_key(u"HKEY_CURRENT_USER\\Software\\Maker\\");
    ASSERT_GT(key, 0);
    EXPECT_EQ(u16(registry_get_key_path(key)), u"HKEY_CURRENT_USER\\Software\\Maker");
    EXPECT_EQ(open_key(u"HKEY_CURRENT_USER\\Software\\Maker\\"), key);
    EXPECT_EQ(open_key(u"HKEY_CURRENT_USER\\Software\\Maker"), key);
}

TEST_F(RegistryTest, SixtyThreeKeysWithHandlesOneToSixtyThree)
{
    for (int i = 1; i <= 63; ++i) {
        // Each path differs from the others only in its number of x's, so handle 3 belongs to
        // "Kxxx". That lets the last check prove that a full store still finds the right key.
        const std::u16string path = u"HKEY_USERS\\K" + std::u16string(static_cast<size_t>(i), u'x');
        ASSERT_EQ(create_key(path.c_str()), i);
    }
    testing::internal::CaptureStderr();
    // A marker value: a refused creation must leave the caller's variable as it was. The refusal
    // is also silent, since the import writes its own message when a key finds no slot.
    int32_t handle = 77;
    EXPECT_EQ(registry_create_key(&handle, u"HKEY_USERS\\Extra"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(handle, 77);
    EXPECT_EQ(open_key(u"HKEY_USERS\\Kxxx"), 3);
}

TEST_F(RegistryTest, KeyPathOfFreeOrOutOfRangeHandleIsNull)
{
    create_key(u"HKEY_USERS\\A");
    // Only handle 1 is taken here. The four calls cover the handle that has no path, a free one,
    // the first one past the 63 usable handles and a negative one.
    EXPECT_EQ(registry_get_key_path(0), nullptr);
    EXPECT_EQ(registry_get_key_path(2), nullptr);
    EXPECT_EQ(registry_get_key_path(64), nullptr);
    EXPECT_EQ(registry_get_key_path(-1), nullptr);
}

TEST_F(RegistryTest, ResetEmptiesTheStore)
{
    const int32_t key = create_key(u"HKEY_USERS\\A");
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_EQ(registry_set_value(key, u"b", REGISTRY_TYPE_BINARY, blob, sizeof(blob)), 0);
    ASSERT_EQ(registry_set_value(key, u"s", REGISTRY_TYPE_STRING, u"x", 4), 0);
    registry_reset();
    EXPECT_EQ(open_key(u"HKEY_USERS\\A"), -1);
    // The old handle must not lead to values from before the reset, because the next key created
    // gets the same number again.
    EXPECT_EQ(registry_enum_value(key, 0), nullptr);
    EXPECT_EQ(create_key(u"HKEY_USERS\\B"), 1);
}

// ---------------------------------------------------------------- values

struct typed_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    int32_t type;
    std::vector<uint8_t> data;
    std::vector<uint8_t> stored; // what get_data shows, size bytes
};

class RegistryTypedTest : public RegistryTest, public testing::WithParamInterface<typed_case> {};

TEST_P(RegistryTypedTest, StoresACopyOfTheData)
{
    const typed_case& c = GetParam();
    const int32_t key = create_key(u"HKEY_CURRENT_USER\\Software\\T");
    // A copy that can be changed, because the parameter itself is const and the test overwrites
    // the buffer after the call.
    std::vector<uint8_t> data = c.data;
    ASSERT_EQ(registry_set_value(key, u"Value", c.type, data.data(), data.size()), 0);
    std::fill(data.begin(), data.end(), 0xEE); // the store must hold its own copy
    // Looked up in lower case although it was set as "Value". The name read back below must still
    // have the spelling it was set with.
    const registry_value* value = registry_find_value(key, u"value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(registry_value_get_type(value), c.type);
    EXPECT_EQ(u16(registry_value_get_name(value)), u"Value");
    uint64_t size = 0;
    const auto* stored = static_cast<const uint8_t*>(registry_value_get_data(value, &size));
    ASSERT_EQ(size, c.stored.size());
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + size), c.stored);
}

// The explicit length of 4 keeps the terminator in the data. Built from the pointer alone, the
// string would stop before it and give 6 bytes instead of 8. The list below needs its length of 6
// for the same reason, as it has zeros in the middle.
const std::vector<uint8_t> abc_utf16 = utf16_bytes(std::u16string(u"abc\0", 4));
const std::vector<uint8_t> multi_utf16 = utf16_bytes(std::u16string(u"a\0bc\0\0", 6));

INSTANTIATE_TEST_SUITE_P(
    Types, RegistryTypedTest,
    testing::Values(typed_case{"string", REGISTRY_TYPE_STRING, abc_utf16, abc_utf16},
                    typed_case{"dword", REGISTRY_TYPE_DWORD, {0x78, 0x56, 0x34, 0x12}, {0x78, 0x56, 0x34, 0x12}},
                    typed_case{"binary", REGISTRY_TYPE_BINARY, {0, 1, 0xFF, 0x80, 0}, {0, 1, 0xFF, 0x80, 0}},
                    typed_case{"empty_binary", REGISTRY_TYPE_BINARY, {}, {}},
                    typed_case{"multi_string", REGISTRY_TYPE_MULTI_STRING, multi_utf16, multi_utf16},
                    typed_case{"expand_string", REGISTRY_TYPE_EXPAND_STRING, abc_utf16, abc_utf16},
                    // The string stops at its terminator; the rest of the given size reads as zeros.
                    typed_case{"string_padded", REGISTRY_TYPE_STRING, {'a', 0, 0, 0, 'z', 0, 'z', 0},
                               {'a', 0, 0, 0, 0, 0, 0, 0}},
                    // Without a terminator within the size the string ends there.
                    typed_case{"string_cut", REGISTRY_TYPE_STRING, {'a', 0, 'b', 0}, {'a', 0, 'b', 0}}),
    [](const testing::TestParamInfo<typed_case>& info) { return std::string(info.param.label); });

TEST_F(RegistryTest, StringCutAtGivenSizeIsTerminated)
{
    const int32_t key = create_key(u"HKEY_USERS\\S");
    // Sizes are in bytes, not characters: 4 bytes hold "ab" and leave no room for a terminator.
    // Reading the value back as a terminated string works only because the store adds one of its
    // own.
    ASSERT_EQ(registry_set_value(key, u"s", REGISTRY_TYPE_STRING, u"abcdef", 4), 0);
    EXPECT_EQ(string_value(key, u"s"), u"ab");
}

TEST_F(RegistryTest, DwordDataPointsIntoTheRecord)
{
    const int32_t key = create_key(u"HKEY_USERS\\D");
    const uint32_t number = 0xCAFEF00D;
    ASSERT_EQ(registry_set_value(key, u"n", REGISTRY_TYPE_DWORD, &number, 4), 0);
    const registry_value* value = registry_find_value(key, u"n");
    ASSERT_NE(value, nullptr);
    uint64_t size = 0;
    const auto* data = static_cast<const uint8_t*>(registry_value_get_data(value, &size));
    // A number lives inside its record instead of in a separate block, so the returned pointer
    // must fall within the record's own bytes. It is therefore good only as long as the record is.
    const auto* record = reinterpret_cast<const uint8_t*>(value);
    EXPECT_GE(data, record);
    EXPECT_LT(data, record + sizeof(registry_value));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(dword_value(key, u"n"), 0xCAFEF00Du);
}

TEST_F(RegistryTest, ReplaceKeepsSlotAndNameMatchIgnoresCase)
{
    const int32_t key = create_key(u"HKEY_USERS\\R");
    ASSERT_EQ(registry_set_value(key, u"Path", REGISTRY_TYPE_STRING, u"old", 8), 0);
    ASSERT_EQ(registry_set_value(key, u"Other", REGISTRY_TYPE_STRING, u"o", 4), 0);
    // The new text is longer than the old one, 20 bytes for nine characters and the terminator
    // against 8, so a replacement cannot simply reuse the space of the first.
    ASSERT_EQ(registry_set_value(key, u"PATH", REGISTRY_TYPE_STRING, u"a new one", 20), 0);
    EXPECT_EQ(string_value(key, u"path"), u"a new one");
    EXPECT_EQ(name_at(key, 0), u"Path"); // the first name stays
    EXPECT_EQ(name_at(key, 1), u"Other");
    EXPECT_EQ(registry_enum_value(key, 2), nullptr);
}

TEST_F(RegistryTest, TypeMismatchLeavesTheValue)
{
    const int32_t key = create_key(u"HKEY_USERS\\M");
    const uint32_t number = 7;
    ASSERT_EQ(registry_set_value(key, u"n", REGISTRY_TYPE_DWORD, &number, 4), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry_set_value(key, u"N", REGISTRY_TYPE_STRING, u"x", 4), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The numbers are the store's own type numbers, 2 for a dword and 1 for a string. They are not
    // the N of a hex(N) line: 7 is refused as a type in UnknownTypeIsRefusedAndNotCreated, while
    // hex(7) imports as a multi string.
    EXPECT_THAT(log, HasSubstr("type mismatch: 2 -> 1"));
    EXPECT_EQ(error_lines(log), 1);
    EXPECT_EQ(dword_value(key, u"n"), 7u);
}

TEST_F(RegistryTest, UnknownTypeIsRefusedAndNotCreated)
{
    const int32_t key = create_key(u"HKEY_USERS\\U");
    for (int32_t type : {0, 7, 11, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(registry_set_value(key, u"v", type, "abcd", 4), -1);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("[TODO] unsupported type " + std::to_string(type)));
        EXPECT_EQ(error_lines(log), 1);
    }
    // The type has to be checked before a slot is taken. Otherwise a refused call would leave an
    // empty value behind that shows up in the enumeration and blocks the name for another type.
    EXPECT_EQ(registry_enum_value(key, 0), nullptr);
    EXPECT_EQ(registry_set_value(key, u"v", REGISTRY_TYPE_STRING, u"s", 4), 0); // the name is still free
}

TEST_F(RegistryTest, NullDataWithSizeIsRefused)
{
    const int32_t key = create_key(u"HKEY_USERS\\N");
    testing::internal::CaptureStderr();
    // Null is refused only together with a size. An empty binary value, with size 0, is valid and
    // is covered by the empty_binary case.
    EXPECT_EQ(registry_set_value(key, u"b", REGISTRY_TYPE_BINARY, nullptr, 8), -1);
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(registry_enum_value(key, 0), nullptr);
}

TEST_F(RegistryTest, DefaultValueHasTheEmptyName)
{
    const int32_t key = create_key(u"HKEY_USERS\\Def");
    // A null name and an empty name mean the same value, the one a registry file writes as "@".
    ASSERT_EQ(registry_set_value(key, nullptr, REGISTRY_TYPE_STRING, u"d", 4), 0);
    EXPECT_EQ(string_value(key, u""), u"d");
    EXPECT_EQ(u16(registry_value_get_name(registry_find_value(key, nullptr))), u"");
}

TEST_F(RegistryTest, ValueLimitStillAllowsReplacing)
{
    const int32_t a = create_key(u"HKEY_USERS\\A");
    const int32_t b = create_key(u"HKEY_USERS\\B");
    // The limit of 1023 values is shared by all keys: odd numbers go to a (511 values) and even
    // ones to b (512), so neither key comes near it alone. The last character, 0x4E00 + i, makes
    // each name unique, while the digit before it repeats every ten values.
    for (uint32_t i = 0; i < 1023; ++i) {
        const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                    std::u16string(1, static_cast<char16_t>(0x4E00 + i));
        ASSERT_EQ(registry_set_value(i % 2 ? a : b, name.c_str(), REGISTRY_TYPE_DWORD, &i, 4), 0) << i;
    }
    testing::internal::CaptureStderr();
    const uint32_t number = 1;
    EXPECT_EQ(registry_set_value(a, u"new", REGISTRY_TYPE_DWORD, &number, 4), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to get slot"));
    const uint32_t replacement = 0xABCD;
    // Number 1021 is odd, so it was stored under a, and its last digit gives the "v1". Setting it
    // again needs no new slot and must work although the store is full.
    const std::u16string last = u"v1" + std::u16string(1, static_cast<char16_t>(0x4E00 + 1021)); // under a
    EXPECT_EQ(registry_set_value(a, last.c_str(), REGISTRY_TYPE_DWORD, &replacement, 4), 0);
    EXPECT_EQ(dword_value(a, last.c_str()), 0xABCDu);
    EXPECT_EQ(registry_find_value(a, u"new"), nullptr);
}

TEST_F(RegistryTest, EnumerationFollowsFirstSetOrderPerKey)
{
    const int32_t a = create_key(u"HKEY_USERS\\A");
    const int32_t b = create_key(u"HKEY_USERS\\B");
    const uint32_t n = 0;
    registry_set_value(a, u"z", REGISTRY_TYPE_DWORD, &n, 4);
    registry_set_value(b, u"y", REGISTRY_TYPE_DWORD, &n, 4);
    registry_set_value(a, u"a", REGISTRY_TYPE_DWORD, &n, 4);
    registry_set_value(a, u"z", REGISTRY_TYPE_DWORD, &n, 4); // a replacement does not move it
    registry_set_value(a, u"m", REGISTRY_TYPE_DWORD, &n, 4);
    std::vector<std::u16string> names;
    // The null pointer past the last value ends the loop, and indexes count only the values of the
    // given key, without gaps. The value of b set in between must not show up or use up an index.
    for (uint32_t i = 0; const registry_value* value = registry_enum_value(a, i); ++i) {
        names.push_back(registry_value_get_name(value));
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"z", u"a", u"m"}));
    EXPECT_EQ(name_at(b, 0), u"y");
    EXPECT_EQ(registry_enum_value(b, 1), nullptr);
}

TEST_F(RegistryTest, FlushOnlyLogs)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(flush(5), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    // The call reports success but has to leave a warning, so that a program that relies on it can
    // be noticed in the log.
    EXPECT_THAT(log, HasSubstr(" W/"));
    EXPECT_THAT(log, HasSubstr("flush(5)"));
}

TEST_F(RegistryTest, ConcurrentSetsLoseNothing)
{
    std::vector<int32_t> keys;
    for (int t = 0; t < 4; ++t) {
        keys.push_back(create_key((u"HKEY_USERS\\T" + std::u16string(1, static_cast<char16_t>(u'0' + t))).c_str()));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes to its own key, but all of them take slots from the one shared table,
        // and that is where a race would lose or mix up values. The 400 values stay below the
        // limit of 1023, so no call may fail for lack of room.
        threads.emplace_back([key = keys[t]] {
            for (uint32_t i = 0; i < 100; ++i) {
                const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(0x4E00 + i));
                registry_set_value(key, name.c_str(), REGISTRY_TYPE_BINARY, &i, 4);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int32_t key : keys) {
        // Index 99 present and index 100 absent means exactly 100 values per key. The last name,
        // U+4E63, is 0x4E00 + 99, and its data is 99 as four bytes, low byte first.
        ASSERT_NE(registry_enum_value(key, 99), nullptr);
        EXPECT_EQ(registry_enum_value(key, 100), nullptr);
        EXPECT_EQ(bytes_value(key, u"v\u4E63"), (std::vector<uint8_t>{0x63, 0, 0, 0}));
    }
}

// ---------------------------------------------------------------- import

const std::vector<std::string> full_file = {
    "; written by hand",
    "Windows Registry Editor Version 5.00",
    "",
    "[HKEY_CURRENT_USER\\Software\\Maker\\Game]",
    "; a comment inside a section",
    "@=\"default text\"",
    "\"Name\"=\"Player One\"",
    "\"Path\"=\"C:\\\\Games\\\\Game\"",
    "\"Quote\"=\"say \\\"hi\\\"\"",
    "\"Odd \\\"name\\\"\"=\"x=y\"",
    "\"Count\"=dword:0000002a",
    "\"Big\"=dword:FFFFFFFF",
    "\"Blob\"=hex:00,01,fe,\\",
    "  ff,10",
    "\"Empty\"=hex:",
    "\"Three\"=hex(3):aa,bb",
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00",
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00",
    "",
    "[HKEY_LOCAL_MACHINE\\Software\\Other]",
    "\"Flag\"=dword:00000001",
};

// Shared by the tests that import full_file in different encodings and with different line ends,
// so all of them must give the same store. The ASSERTs leave only this function, not the calling
// test, which is why the callers run it last.
void expect_full_file_imported()
{
    const int32_t game = open_key(u"hkey_current_user\\software\\maker\\game\\");
    ASSERT_GT(game, 0);
    EXPECT_EQ(string_value(game, u""), u"default text");
    EXPECT_EQ(string_value(game, u"name"), u"Player One");
    EXPECT_EQ(string_value(game, u"Path"), u"C:\\Games\\Game");
    EXPECT_EQ(string_value(game, u"Quote"), u"say \"hi\"");
    EXPECT_EQ(string_value(game, u"Odd \"name\""), u"x=y");
    // 22 bytes: ten characters and the terminator, two bytes each. The import must count the
    // terminator in the size, as a program that sets the value itself would.
    EXPECT_EQ(bytes_value(game, u"Name").size(), sizeof(u"Player One"));
    EXPECT_EQ(dword_value(game, u"Count"), 42u);
    EXPECT_EQ(dword_value(game, u"Big"), 0xFFFFFFFFu);
    // The list goes on in the next line after a backslash, and the blanks that indent that line
    // are skipped. Digits may be in either case.
    EXPECT_EQ(bytes_value(game, u"Blob"), (std::vector<uint8_t>{0x00, 0x01, 0xFE, 0xFF, 0x10}));
    EXPECT_EQ(registry_value_get_type(registry_find_value(game, u"Blob")), REGISTRY_TYPE_BINARY);
    ASSERT_NE(registry_find_value(game, u"Empty"), nullptr);
    EXPECT_TRUE(bytes_value(game, u"Empty").empty());
    EXPECT_EQ(bytes_value(game, u"Three"), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(registry_value_get_type(registry_find_value(game, u"Expand")), REGISTRY_TYPE_EXPAND_STRING);
    // The bytes 25 00 41 00 25 00 00 00 are the UTF-16 text "%A%" with its terminator. It is
    // stored as it stands, with nothing expanded.
    EXPECT_EQ(string_value(game, u"Expand"), u"%A%");
    EXPECT_EQ(registry_value_get_type(registry_find_value(game, u"Multi")), REGISTRY_TYPE_MULTI_STRING);
    EXPECT_EQ(bytes_value(game, u"Multi"), utf16_bytes(std::u16string(u"a\0b\0\0", 5)));
    EXPECT_EQ(name_at(game, 0), u"");
    EXPECT_EQ(name_at(game, 1), u"Name");
    // Twelve values in the order of the file, "@" first at index 0 and "Multi" last at 11. The
    // comment lines and the continued hex list take no index of their own.
    EXPECT_EQ(name_at(game, 11), u"Multi");
    EXPECT_EQ(registry_enum_value(game, 12), nullptr);
    const int32_t other = open_key(u"HKEY_LOCAL_MACHINE\\Software\\Other");
    ASSERT_GT(other, 0);
    EXPECT_EQ(dword_value(other, u"flag"), 1u);
}

class RegistryImportEndTest : public RegistryTest, public testing::WithParamInterface<const char*> {};

TEST_P(RegistryImportEndTest, ImportsEveryValueForm)
{
    const auto [result, log] = import_lines(full_file, GetParam());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_lines(log), 0) << log;
    expect_full_file_imported();
}

INSTANTIATE_TEST_SUITE_P(LineEnds, RegistryImportEndTest, testing::Values("\r\n", "\n"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '\r' ? "CRLF" : "LF");
                         });

TEST_F(RegistryTest, ImportsUtf16FileWithByteOrderMark)
{
    std::u16string text;
    for (const auto& line : full_file) {
        // Widens each byte to one UTF-16 unit, which is right only while full_file holds plain
        // ASCII.
        text += std::u16string(line.begin(), line.end()) + u"\r\n";
    }
    // The bytes FF FE at the start mark the text as little-endian UTF-16. The other imports here
    // have no mark, and their bytes are read through the selected code page.
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    const std::vector<uint8_t> body = utf16_bytes(text);
    bytes.insert(bytes.end(), body.begin(), body.end());
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry_import_buffer(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStderr()), 0);
    expect_full_file_imported();
}

TEST_F(RegistryTest, FileWithoutHeaderImportsNothing)
{
    // The header has to match exactly: a missing last digit, the older REGEDIT4 form and a leading
    // blank are each refused. Comment lines may come before it, as full_file shows. A refusal
    // stops the import before any key is created.
    for (const auto& header : {std::string("Windows Registry Editor Version 5.0"), std::string("REGEDIT4"),
                               std::string(" Windows Registry Editor Version 5.00")}) {
        const auto [result, log] = import_lines({header, "[HKEY_USERS\\X]", "\"a\"=dword:1"});
        EXPECT_EQ(result, -1) << header;
        EXPECT_THAT(log, HasSubstr("unsupported registry format"));
        EXPECT_EQ(error_lines(log), 1);
        EXPECT_EQ(open_key(u"HKEY_USERS\\X"), -1);
    }
    EXPECT_EQ(registry_import_buffer("", 0), -1);
}

TEST_F(RegistryTest, EachMalformedLineLogsOnceAndTheRestIsKept)
{
    // Each entry breaks one rule of the line format, such as a blank before the name or before the
    // equals sign, a missing quote, nine digits in a dword, or a hex byte of three digits. The
    // form "=-", which deletes a value in registry files, is refused like the rest.
    const std::vector<std::string> bad_lines = {
        "garbage",
        "  \"indented\"=dword:1",
        "\"noequals\"",
        "\"unclosed=dword:1",
        "\"a\" =dword:1",
        "\"b\"=text",
        "\"c\"=dword:",
        "\"d\"=dword:123456789",
        "\"e\"=hex:1,zz",
        "\"f\"=hex:123",
        "\"g\"=hex(b):01,02,\\\r\n  03,04", // a continued list is one line for the log
        "\"h\"=\"unterminated",
        "\"i\"=-",
        "\"j\"=hex(2",
    };
    std::vector<std::string> lines = {"Windows Registry Editor Version 5.00", "[HKEY_USERS\\Good]"};
    // A good line after each bad one shows that the parser picks up again at the next line. This
    // matters most after the continued list "g", where it must also skip the second line of the
    // list.
    for (size_t i = 0; i < bad_lines.size(); ++i) {
        lines.push_back(bad_lines[i]);
        lines.push_back("\"ok" + std::to_string(i) + "\"=dword:" + std::to_string(i));
    }
    const auto [result, log] = import_lines(lines);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_lines(log), static_cast<int>(bad_lines.size())) << log;
    EXPECT_THAT(log, HasSubstr("invalid registry format (text=\"garbage\")"));
    const int32_t good = open_key(u"HKEY_USERS\\Good");
    ASSERT_GT(good, 0);
    uint32_t count = 0;
    while (registry_enum_value(good, count) != nullptr) {
        ++count;
    }
    EXPECT_EQ(count, bad_lines.size());
    // Dword text is hexadecimal, so the line "dword:12" written for index 12 reads back as 0x12,
    // which is 18.
    EXPECT_EQ(dword_value(good, u"ok12"), 0x12u);
    EXPECT_EQ(registry_find_value(good, u"g"), nullptr);
}

TEST_F(RegistryTest, CommentsAndEmptyLinesAreSkippedQuietly)
{
    const auto [result, log] = import_lines(
        {"Windows Registry Editor Version 5.00", ";", "; [HKEY_USERS\\Commented]", "", "[HKEY_USERS\\K]",
         ";\"x\"=dword:1", "\"y\"=dword:2"});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_lines(log), 0);
    EXPECT_EQ(open_key(u"HKEY_USERS\\Commented"), -1);
    const int32_t key = open_key(u"HKEY_USERS\\K");
    EXPECT_EQ(registry_find_value(key, u"x"), nullptr);
    EXPECT_EQ(registry_find_value(key, u"z"), nullptr);
    EXPECT_EQ(dword_value(key, u"y"), 2u);
    // Nothing may have landed under handle 0 either, where a value goes when no section has been
    // opened yet.
    EXPECT_EQ(registry_enum_value(0, 0), nullptr);
}

TEST_F(RegistryTest, RepeatedSectionAddsToTheSameKey)
{
    const auto [result, log] = import_lines({"Windows Registry Editor Version 5.00", "[HKEY_USERS\\K]",
                                             "\"a\"=dword:1", "[HKEY_USERS\\Other]", "[hkey_users\\k]",
                                             "\"b\"=dword:2"});
    EXPECT_EQ(result, 0);
    const int32_t key = open_key(u"HKEY_USERS\\K");
    EXPECT_EQ(dword_value(key, u"a"), 1u);
    EXPECT_EQ(dword_value(key, u"b"), 2u);
    // The first two sections took handles 1 and 2, so a third key would show that the different
    // case had made a new one.
    EXPECT_EQ(registry_get_key_path(3), nullptr); // no second copy of the key
}

TEST_F(RegistryTest, ValuesBeforeAnyKeyGoToHandleZero)
{
    const auto [result, log] =
        import_lines({"Windows Registry Editor Version 5.00", "\"early\"=dword:5", "[HKEY_USERS\\K]"});
    EXPECT_EQ(result, 0);
    // The value is kept under handle 0 and can be read there, but it does not move to the section
    // that follows.
    EXPECT_EQ(dword_value(0, u"early"), 5u);
    EXPECT_EQ(registry_find_value(open_key(u"HKEY_USERS\\K"), u"early"), nullptr);
}

TEST_F(RegistryTest, EndOfFileInsideHexListKeepsWhatCameBefore)
{
    const auto [result, log] = import_lines(
        {"Windows Registry Editor Version 5.00", "[HKEY_USERS\\K]", "\"a\"=dword:1", "\"b\"=hex:01,02,\\"});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_lines(log), 1);
    // The line break right after the message matters: at the end of the file this error is logged
    // without the text of the line, unlike the one for a malformed line. The unfinished list is
    // dropped whole instead of being stored as 01 02.
    EXPECT_THAT(log, HasSubstr("invalid registry format\n"));
    const int32_t key = open_key(u"HKEY_USERS\\K");
    EXPECT_EQ(dword_value(key, u"a"), 1u);
    EXPECT_EQ(registry_find_value(key, u"b"), nullptr);
}

TEST_F(RegistryTest, ImportTypeMismatchFailsOnlyThatValue)
{
    const auto [result, log] = import_lines({"Windows Registry Editor Version 5.00", "[HKEY_USERS\\K]",
                                             "\"x\"=dword:1", "\"x\"=\"text\"", "\"y\"=\"fine\""});
    EXPECT_EQ(result, 0);
    // Two messages belong to one failure: the store reports the mismatch and the import reports
    // the value it could not add. The import still returns 0, because a single bad value does not
    // fail the file.
    EXPECT_THAT(log, HasSubstr("type mismatch: 2 -> 1"));
    EXPECT_THAT(log, HasSubstr("failed to add value"));
    const int32_t key = open_key(u"HKEY_USERS\\K");
    EXPECT_EQ(dword_value(key, u"x"), 1u);
    EXPECT_EQ(string_value(key, u"y"), u"fine");
}

TEST_F(RegistryTest, KeyThatFindsNoSlotDropsItsValues)
{
    std::vector<std::string> lines = {"Windows Registry Editor Version 5.00"};
    // One key more than the 63 handles. The value under K64 must be dropped without a message of
    // its own, so the log has a single error, and it must go neither to K63 nor to handle 0. The
    // later [K1] section shows that keys already in the store can still be filled.
    for (int i = 1; i <= 64; ++i) {
        lines.push_back("[HKEY_USERS\\K" + std::to_string(i) + "]");
        lines.push_back("\"v\"=dword:" + std::to_string(i));
    }
    lines.push_back("[HKEY_USERS\\K1]");
    lines.push_back("\"after\"=dword:1");
    const auto [result, log] = import_lines(lines);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error_lines(log), 1);
    EXPECT_THAT(log, HasSubstr("failed to add key: \"HKEY_USERS\\K64\""));
    // The file says "dword:63" in hexadecimal, hence 0x63 and not 63. Anything else would mean
    // that the value of K64 had overwritten it.
    EXPECT_EQ(dword_value(63, u"v"), 0x63u);
    EXPECT_EQ(dword_value(1, u"after"), 1u);
    EXPECT_EQ(registry_enum_value(0, 0), nullptr);
}

TEST_F(RegistryTest, RefusedKeyLinesDropTheirValues)
{
    const auto [result, log] = import_lines({"Windows Registry Editor Version 5.00", "[HKEY_USERS\\K]",
                                             "[-HKEY_USERS\\K]", "\"x\"=dword:1", "[HKEY_USERS\\K]",
                                             "[HKEY_USERS\\NoClose", "\"z\"=dword:3", "[]", "\"z\"=dword:3",
                                             "[HKEY_USERS\\K]", "\"y\"=dword:2"});
    EXPECT_EQ(result, 0);
    // One error each for the deletion form, the missing bracket and the empty name, and none for
    // the values below them. A refused section line must also end the section before it, or x and
    // z would be added to K.
    EXPECT_EQ(error_lines(log), 3);
    EXPECT_EQ(registry_get_key_path(2), nullptr);
    const int32_t key = open_key(u"HKEY_USERS\\K");
    EXPECT_EQ(registry_find_value(key, u"x"), nullptr);
    EXPECT_EQ(registry_find_value(key, u"z"), nullptr);
    EXPECT_EQ(dword_value(key, u"y"), 2u);
    EXPECT_EQ(registry_enum_value(0, 0), nullptr);
}

TEST_F(RegistryTest, CodePage932TextIsConvertedBeforeParsing)
{
    // Needed before the import, because the bytes of a file without a byte order mark are
    // converted with the code page selected at that moment. The fixture's TearDown sets it back to
    // 1252.
    i18n_select_code_page(932);
    // 0x95 0x5C is one character whose second byte is '\'; 0x83 0x5D ends in ']'.
    const auto [result, log] = import_lines({"Windows Registry Editor Version 5.00",
                                             "[HKEY_USERS\\\x95\x5C\x83\x5D]", "\"\x95\x5C\"=\"\x95\x5C\"",
                                             "\"bad\"=\"x\x81", "\"after\"=dword:3"});
    EXPECT_EQ(result, 0);
    // The error comes from the "bad" line, which ends in 0x81, the first byte of a two-byte
    // character with no valid second one. That byte must not swallow the line break, or the
    // "after" line would be lost as well.
    EXPECT_EQ(error_lines(log), 1) << log;
    const int32_t key = open_key(u"HKEY_USERS\\\u8868\u30BE");
    ASSERT_GT(key, 0);
    EXPECT_EQ(string_value(key, u"\u8868"), u"\u8868");
    EXPECT_EQ(dword_value(key, u"after"), 3u);
}

TEST_F(RegistryTest, ImportReadsTheAppFileThroughTheFileLayer)
{
    // Binary mode keeps the line ends exactly as written.
    std::ofstream(g_base / "user.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\F]\r\n\"v\"=dword:00000010\r\n";
    EXPECT_EQ(registry_import(u"@:\\user.reg"), 0);
    EXPECT_EQ(dword_value(open_key(u"HKEY_CURRENT_USER\\Software\\F"), u"v"), 0x10u);
    std::filesystem::remove(g_base / "user.reg");
}

TEST_F(RegistryTest, OtherTypesKeepTheirKindAndBytes)
{
    const int32_t key = create_key(u"HKEY_USERS\\O");
    const uint8_t qword[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument is the kind, the type number as the registry itself counts it, for types
    // that the store has no constant of its own for. It is kept next to the data and comes back as
    // the N of hex(N): 11 is written as hex(b).
    ASSERT_EQ(registry_set_value(key, u"q", REGISTRY_TYPE_OTHER, qword, sizeof qword, 11), 0);
    registry_value_copy copy;
    ASSERT_TRUE(registry_copy_value(key, u"Q", &copy));
    EXPECT_EQ(copy.type, REGISTRY_TYPE_OTHER);
    EXPECT_EQ(copy.kind, 11u);
    EXPECT_EQ(copy.data, std::vector<uint8_t>(qword, qword + sizeof qword));
    // Another kind is another type: refused, the value unchanged.
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry_set_value(key, u"q", REGISTRY_TYPE_OTHER, qword, 2, 0), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("type mismatch"));
    // With the same kind the value can be replaced, and the size shrinks from 8 to 2 bytes.
    ASSERT_EQ(registry_set_value(key, u"q", REGISTRY_TYPE_OTHER, qword, 2, 11), 0);
    EXPECT_EQ(bytes_value(key, u"q"), (std::vector<uint8_t>{1, 2}));
    // Saved changes bring them back by their hex(N) line; in a user.reg such lines stay
    // refused.
    registry_reset();
    // The number in the brackets is hexadecimal and may have up to eight digits, as in 12345678.
    // Kind 0 with no bytes is a value of its own and must not be taken for a missing one.
    const std::string saved = "Windows Registry Editor Version 5.00\r\n[HKEY_USERS\\O]\r\n"
                              "\"q\"=hex(b):01,02\r\n\"n\"=hex(0):\r\n\"x\"=hex(12345678):ff\r\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry_import_changes(saved.data(), saved.size()), 0);
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStderr()), 0);
    const int32_t again = open_key(u"HKEY_USERS\\O");
    ASSERT_GT(again, 0);
    for (const auto& [name, kind, bytes] : {std::tuple{u"q", 11u, std::vector<uint8_t>{1, 2}},
                                           std::tuple{u"n", 0u, std::vector<uint8_t>{}},
                                           std::tuple{u"x", 0x12345678u, std::vector<uint8_t>{0xFF}}}) {
        ASSERT_TRUE(registry_copy_value(again, name, &copy)) << testing::PrintToString(std::u16string(name));
        EXPECT_EQ(copy.type, REGISTRY_TYPE_OTHER);
        EXPECT_EQ(copy.kind, kind);
        EXPECT_EQ(copy.data, bytes);
    }
    registry_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(registry_import_buffer(saved.data(), saved.size()), 0);
    // One error for each of the three lines. The key itself is still created, only without values,
    // because the section line is valid.
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStderr()), 3);
    EXPECT_EQ(registry_enum_value(open_key(u"HKEY_USERS\\O"), 0), nullptr);
}

TEST_F(RegistryTest, UserRegOfExactlyTheSizeLimitIsRead)
{
    // 16 MiB is read whole; one byte more is refused before the import.
    const size_t limit = size_t{16} << 20;
    const std::string head = "Windows Registry Editor Version 5.00\r\n[HKEY_USERS\\Big]\r\n\"v\"=dword:00000007\r\n";
    for (const size_t size : {limit - 1, limit, limit + 1}) {
        registry_reset();
        std::string content = head;
        // Fills the file up to the wanted size with one long comment line, leaving two bytes for
        // its line end. The parser skips that line, so the value in the head stays the only
        // content that counts.
        content.append(size - content.size() - 2, ';');
        content += "\r\n";
        ASSERT_EQ(content.size(), size);
        std::ofstream(g_base / "user.reg", std::ios::binary) << content;
        testing::internal::CaptureStderr();
        const int result = registry_import(u"@:\\user.reg");
        const std::string log = testing::internal::GetCapturedStderr();
        if (size <= limit) {
            EXPECT_EQ(result, 0) << size << log;
            EXPECT_EQ(dword_value(open_key(u"HKEY_USERS\\Big"), u"v"), 7u) << size;
        } else {
            EXPECT_EQ(result, -1) << size;
            EXPECT_THAT(log, HasSubstr("registry file too large"));
            EXPECT_EQ(open_key(u"HKEY_USERS\\Big"), -1);
        }
    }
    std::filesystem::remove(g_base / "user.reg");
}

TEST_F(RegistryTest, MissingFileIsNoError)
{
    // A program without a user.reg is the normal case, so the import reports success and leaves
    // the store empty. A file that is there but cannot be used, such as one that is too large,
    // gives -1.
    EXPECT_EQ(registry_import(u"@:\\none.reg"), 0);
    EXPECT_EQ(registry_get_key_path(1), nullptr);
}

} // namespace
