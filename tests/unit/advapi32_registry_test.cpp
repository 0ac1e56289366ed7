// advapi32's registry functions driven through their thunks: keys opened, created,
// enumerated and deleted; values set, queried with small and large buffers, enumerated to
// the end and deleted; bad handles, pointers and sizes; the user name.
#include "advapi32_test_support.h"

#include "vm/vm.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

using namespace ruk::vm;
using namespace advapi32_test;
using testing::HasSubstr;

namespace {

namespace adv = ruk::dll::advapi32;

// Adds nothing to the app folder; the tests here work on the registry in memory.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("advapi32_registry_test") {}
};

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// The tests count on a store without keys from earlier tests.
// KeyWithoutASlotFailsWithNotEnoughMemory, for one, fills the slots to an exact number.
class Advapi32Registry : public Advapi32Fixture {};

} // namespace

// Follows one key through creating, opening and closing, by the A and the W functions, and expects
// the same handle for it each time.
TEST_F(Advapi32Registry, CreateOpenAndCloseShareOneHandlePerKey)
{
    set_word(slot(1), 0);
    // The last two words receive the results: the handle, and whether the key was created (1) or
    // already there (2).
    ASSERT_EQ(0u, quiet("RegCreateKeyExA", {HKCU, text("Software\\Maker\\Game"), 0, 0, 0, 0, 0, slot(0), slot(1)}));
    const uint32_t key = word(slot(0));
    // Handles of stored keys lie between 1 and 63, so 0 can stand for no key.
    EXPECT_GE(key, 1u);
    EXPECT_LE(key, 63u);
    EXPECT_EQ(1u, word(slot(1))); // created
    ASSERT_EQ(0u, quiet("RegCreateKeyExA", {HKCU, text("Software\\Maker\\Game"), 0, 0, 0, 0, 0, slot(0), slot(1)}));
    EXPECT_EQ(key, word(slot(0)));
    EXPECT_EQ(2u, word(slot(1))); // opened

    // Letter case and one trailing backslash do not matter; closing releases nothing.
    set_word(slot(0), 0);
    EXPECT_EQ(0u, quiet("RegOpenKeyExA", {HKCU, text("SOFTWARE\\maker\\GAME\\"), 0, 0, slot(0)}));
    EXPECT_EQ(key, word(slot(0)));
    // The key has been opened three times by now, twice by create and once by open. One close
    // therefore leaves it open, and the value below can still be set.
    EXPECT_EQ(0u, quiet("RegCloseKey", {key}));
    EXPECT_EQ(0u, set_dword(key, "still", 1));

    // NULL sub key: the handle itself. A missing key: 2 with an E line.
    EXPECT_EQ(0u, quiet("RegOpenKeyExW", {key, 0, 0, 0, slot(0)}));
    EXPECT_EQ(key, word(slot(0)));
    EXPECT_EQ(2u, quiet("RegOpenKeyA", {HKCU, text("Software\\Nobody"), slot(0)}));
    EXPECT_THAT(last_log, HasSubstr("failed to open registry key \"HKEY_CURRENT_USER\\Software\\Nobody\""));
    EXPECT_EQ(0u, quiet("RegCreateKeyW", {key, wtext(u"Sub"), slot(0)}));
    // The key was made as "Sub" and is opened as "sub" by its full path, and must give the handle
    // that the relative path gave.
    EXPECT_EQ(0u, quiet("RegOpenKeyW", {HKCU, wtext(u"Software\\Maker\\Game\\sub"), slot(1)}));
    EXPECT_EQ(word(slot(0)), word(slot(1)));
}

// Runs the usual sequence of asking for the size, then fetching the data, for a string, a number
// and binary data.
TEST_F(Advapi32Registry, QueryWithSmallAndLargeBuffers)
{
    const uint32_t key = create(HKCU, "Software\\Q");
    ASSERT_NE(0u, key);
    ASSERT_EQ(0u, set_string(key, "Name", "hello"));
    ASSERT_EQ(0u, set_dword(key, "Count", 42));
    const uint8_t blob[] = {1, 2, 3, 4, 5};
    std::memcpy(host(buffer(0)), blob, sizeof blob);
    ASSERT_EQ(0u, quiet("RegSetValueExA", {key, text("Blob"), 0, adv::REG_BINARY, buffer(0), 5}));

    // The size is what the A form reports: "hello" counts 6 because the terminator is included.
    struct query_case {
        const char* name;
        uint32_t type;
        uint32_t size;
    };
    for (const query_case& c : {query_case{"Name", adv::REG_SZ, 6}, query_case{"Count", adv::REG_DWORD, 4},
                                query_case{"Blob", adv::REG_BINARY, 5}}) {
        // No buffer: the size needed, and the type.
        set_word(slot(1), 0);
        set_word(slot(2), 0);
        // A null data pointer turns the call into a question about type and size, so it succeeds
        // even with a size of 0.
        EXPECT_EQ(0u, quiet("RegQueryValueExA", {key, text(c.name), 0, slot(1), 0, slot(2)})) << c.name;
        EXPECT_EQ(c.type, word(slot(1))) << c.name;
        EXPECT_EQ(c.size, word(slot(2))) << c.name;
        // One byte short: ERROR_MORE_DATA and the size needed; nothing is written.
        std::memset(host(buffer(1)), 0xCC, 16);
        set_word(slot(2), c.size - 1);
        EXPECT_EQ(234u, quiet("RegQueryValueExA", {key, text(c.name), 0, slot(1), buffer(1), slot(2)})) << c.name;
        // The size needed is written back on failure as well, so a caller can make room and ask
        // again.
        EXPECT_EQ(c.size, word(slot(2))) << c.name;
        // Large enough: the data and its size.
        set_word(slot(2), 0x100);
        EXPECT_EQ(0u, quiet("RegQueryValueExA", {key, text(c.name), 0, slot(1), buffer(1), slot(2)})) << c.name;
        EXPECT_EQ(c.size, word(slot(2))) << c.name;
        EXPECT_EQ(c.type, word(slot(1))) << c.name;
    }
    set_word(slot(2), 0x100);
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {key, text("Name"), 0, 0, buffer(1), slot(2)}));
    EXPECT_EQ("hello", string_at(buffer(1)));
    // The size is not set again: the 6 left by the query for "Name" is enough for the 4 bytes of a
    // number.
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {key, text("Count"), 0, 0, buffer(1), slot(2)}));
    EXPECT_EQ(42u, word(buffer(1)));
    set_word(slot(2), 0x100);
    // Asks for "blob" where "Blob" was set, as letter case does not count in value names either.
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {key, text("blob"), 0, 0, buffer(1), slot(2)}));
    EXPECT_EQ(0, std::memcmp(blob, host(buffer(1)), sizeof blob));

    // The W form sees the text in UTF-16 with its terminator; too small is 234 there too.
    set_word(slot(2), 0x100);
    ASSERT_EQ(0u, quiet("RegQueryValueExW", {key, wtext(u"Name"), 0, slot(1), buffer(1), slot(2)}));
    // Five characters and the terminator at two bytes each.
    EXPECT_EQ(12u, word(slot(2)));
    EXPECT_EQ(u"hello", wstring_at(buffer(1)));
    // One byte below the 12 needed.
    set_word(slot(2), 11);
    EXPECT_EQ(234u, quiet("RegQueryValueExW", {key, wtext(u"Name"), 0, slot(1), buffer(1), slot(2)}));
    EXPECT_EQ(12u, word(slot(2)));

    EXPECT_EQ(2u, quiet("RegQueryValueExA", {key, text("Missing"), 0, slot(1), 0, slot(2)}));
    EXPECT_THAT(last_log, HasSubstr("failed to query"));
}

// A value name holds one value: setting it with another type takes the place of the old data and
// type.
TEST_F(Advapi32Registry, SettingAnotherTypeReplacesTheValue)
{
    const uint32_t key = create(HKLM, "Software\\T");
    ASSERT_EQ(0u, set_string(key, "v", "text"));
    ASSERT_EQ(0u, set_dword(key, "v", 7));
    set_word(slot(2), 4);
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {key, text("v"), 0, slot(1), buffer(0), slot(2)}));
    EXPECT_EQ(adv::REG_DWORD, word(slot(1)));
    EXPECT_EQ(7u, word(buffer(0)));
}

// Values come in the order in which they were set, and 259 (ERROR_NO_MORE_ITEMS) tells the caller
// to stop.
TEST_F(Advapi32Registry, ValuesEnumerateInOrderToTheEnd)
{
    const uint32_t key = create(HKCU, "Software\\E");
    ASSERT_EQ(0u, set_dword(key, "first", 1));
    ASSERT_EQ(0u, set_string(key, "second", "two"));
    ASSERT_EQ(0u, set_dword(key, "third", 3));
    std::vector<std::string> names;
    uint32_t index = 0;
    // The bound of 10 keeps the test from running forever if the end is never reported; the check
    // for 3 below would then fail.
    for (; index < 10; ++index) {
        // Both sizes are set again for each call because the call overwrites them with the lengths
        // it found.
        set_word(slot(1), 0x40);
        set_word(slot(3), 0x100);
        const uint32_t result =
            quiet("RegEnumValueA", {key, index, buffer(0), slot(1), 0, slot(2), buffer(1), slot(3)});
        if (result == 259) {
            break;
        }
        ASSERT_EQ(0u, result);
        names.push_back(string_at(buffer(0)));
        // The length that comes back leaves out the terminator, while the room going in has to
        // cover it.
        EXPECT_EQ(names.back().size(), word(slot(1)));
    }
    EXPECT_EQ(3u, index);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), names);
    // The data of the entry comes with it.
    set_word(slot(1), 0x40);
    set_word(slot(3), 0x100);
    ASSERT_EQ(0u, quiet("RegEnumValueA", {key, 1, buffer(0), slot(1), 0, slot(2), buffer(1), slot(3)}));
    EXPECT_EQ(adv::REG_SZ, word(slot(2)));
    EXPECT_EQ("two", string_at(buffer(1)));
    // A name buffer too small for the name and its terminator.
    set_word(slot(1), 5);
    // "first" has 5 characters and needs room for 6.
    EXPECT_EQ(234u, quiet("RegEnumValueA", {key, 0, buffer(0), slot(1), 0, 0, 0, 0}));
}

// Only the next level counts, and each name appears once, whether the key was created itself or
// exists only because of a key below it.
TEST_F(Advapi32Registry, KeysEnumerateOneLevelToTheEnd)
{
    ASSERT_NE(0u, create(HKCU, "Software\\Maker\\Game"));
    ASSERT_NE(0u, create(HKCU, "Software\\Maker\\Tool\\Deep")); // no key "Tool" of its own
    // Differs from "Game" only in case, so it adds no second name to the list; the first spelling
    // is the one reported.
    ASSERT_NE(0u, create(HKCU, "Software\\Maker\\game\\Below"));
    // Begins with the same letters as "Maker" but is a sibling and must not show up below it.
    ASSERT_NE(0u, create(HKCU, "Software\\Makers"));
    const uint32_t maker = create(HKCU, "Software\\Maker");

    // The Ex function takes the name's room through a pointer and returns the length there; the
    // older one takes it by value and returns no length.
    for (const char* api : {"RegEnumKeyExA", "RegEnumKeyA"}) {
        std::vector<std::string> names;
        uint32_t result = 0;
        for (uint32_t index = 0; index < 10; ++index) {
            set_word(slot(1), 0x40);
            if (std::string(api) == "RegEnumKeyExA") {
                result = quiet(api, {maker, index, buffer(0), slot(1), 0, 0, 0, slot(4)});
            } else {
                result = quiet(api, {maker, index, buffer(0), 0x40});
            }
            if (result != 0) {
                break;
            }
            names.push_back(string_at(buffer(0)));
            if (std::string(api) == "RegEnumKeyExA") {
                EXPECT_EQ(names.back().size(), word(slot(1))) << index; // the length, without the zero
            }
        }
        EXPECT_EQ(259u, result) << api;
        EXPECT_EQ((std::vector<std::string>{"Game", "Tool"}), names) << api;
    }
    // The W forms, and a buffer too small.
    set_word(slot(1), 0x40);
    ASSERT_EQ(0u, quiet("RegEnumKeyExW", {maker, 1, buffer(0), slot(1), 0, 0, 0, 0}));
    EXPECT_EQ(u"Tool", wstring_at(buffer(0)));
    // The W form counts characters, not bytes: "Tool" is 4.
    EXPECT_EQ(4u, word(slot(1)));
    // Room for 4 characters holds "Game" but not its terminator.
    EXPECT_EQ(234u, quiet("RegEnumKeyW", {maker, 0, buffer(0), 4}));
    // Two keys lie below, so index 2 is the first one past the end.
    EXPECT_EQ(259u, quiet("RegEnumKeyW", {maker, 2, buffer(0), 0x40}));
}

// Deletes from the inside out, since a key can go only when nothing lies below it.
TEST_F(Advapi32Registry, DeleteValuesAndKeys)
{
    const uint32_t parent = create(HKCU, "Software\\D");
    const uint32_t child = create(HKCU, "Software\\D\\Child");
    ASSERT_EQ(0u, set_dword(child, "a", 1));
    ASSERT_EQ(0u, set_dword(child, "b", 2));
    ASSERT_EQ(0u, set_dword(parent, "p", 3));

    // Removes the value set as "a". The second delete finds nothing and gives 2,
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(0u, quiet("RegDeleteValueA", {child, text("A")}));
    EXPECT_EQ(2u, quiet("RegDeleteValueA", {child, text("a")}));
    EXPECT_EQ(2u, quiet("RegQueryValueExA", {child, text("a"), 0, 0, 0, 0}));
    set_word(slot(1), 0x40);
    ASSERT_EQ(0u, quiet("RegEnumValueA", {child, 0, buffer(0), slot(1), 0, 0, 0, 0}));
    // The remaining value has moved up to index 0. Code that deletes while enumerating must not
    // advance its index after a delete.
    EXPECT_EQ("b", string_at(buffer(0)));
    EXPECT_EQ(0u, quiet("RegDeleteValueW", {parent, wtext(u"p")}));

    // A key with keys below it stays; a leaf goes with its values.
    EXPECT_EQ(5u, quiet("RegDeleteKeyA", {HKCU, text("Software\\D")}));
    // The key still has the value "b", which does not stop the delete; only sub keys do.
    EXPECT_EQ(0u, quiet("RegDeleteKeyA", {parent, text("child")}));
    EXPECT_EQ(2u, quiet("RegOpenKeyExA", {HKCU, text("Software\\D\\Child"), 0, 0, slot(0)}));
    // The handle from before the delete is refused as invalid, not answered with a missing value.
    EXPECT_EQ(6u, quiet("RegQueryValueExA", {child, text("b"), 0, 0, 0, 0}));
    // The same key was refused above and can go now that its only sub key is gone.
    EXPECT_EQ(0u, quiet("RegDeleteKeyW", {HKCU, wtext(u"Software\\D")}));
    EXPECT_EQ(2u, quiet("RegDeleteKeyW", {HKCU, wtext(u"Software\\D")}));
    EXPECT_EQ(87u, quiet("RegDeleteKeyA", {HKCU, 0}));
    // A new key may take the freed slot; it starts without values.
    const uint32_t again = create(HKCU, "Software\\New");
    // 259 at index 0 means no value at all, so nothing of the deleted key shows through.
    EXPECT_EQ(259u, quiet("RegEnumValueA", {again, 0, buffer(0), slot(1), 0, 0, 0, 0}));
}

// Each function has to check the handle before it does anything else with its arguments, and
// answer 6, ERROR_INVALID_HANDLE.
TEST_F(Advapi32Registry, BadHandlesGiveInvalidHandle)
{
    ASSERT_NE(0u, create(HKCU, "Software\\H"));
    // 40 is within the range of handles but belongs to no key here, and 64 is the first number
    // past the range. 0x80000004 and 0x80000005 are predefined roots on Windows that this registry
    // does not offer.
    for (uint32_t bad : {0u, 40u, 64u, 0x7FFFFFFFu, 0x80000004u, 0x80000005u, 0xFFFFFFFFu}) {
        set_word(slot(1), 0x40);
        EXPECT_EQ(6u, quiet("RegOpenKeyExA", {bad, text("x"), 0, 0, slot(0)})) << bad;
        // A null sub key normally returns the handle itself, so the handle must be checked on this
        // path too.
        EXPECT_EQ(6u, quiet("RegOpenKeyExA", {bad, 0, 0, 0, slot(0)})) << bad;
        EXPECT_EQ(6u, quiet("RegCreateKeyExA", {bad, text("x"), 0, 0, 0, 0, 0, slot(0), 0})) << bad;
        EXPECT_EQ(6u, quiet("RegCloseKey", {bad})) << bad;
        EXPECT_EQ(6u, quiet("RegFlushKey", {bad})) << bad;
        EXPECT_EQ(6u, quiet("RegQueryValueExA", {bad, text("x"), 0, 0, 0, slot(1)})) << bad;
        EXPECT_EQ(6u, quiet("RegSetValueExA", {bad, text("x"), 0, adv::REG_DWORD, slot(1), 4})) << bad;
        EXPECT_EQ(6u, quiet("RegEnumValueA", {bad, 0, buffer(0), slot(1), 0, 0, 0, 0})) << bad;
        EXPECT_EQ(6u, quiet("RegEnumKeyExA", {bad, 0, buffer(0), slot(1), 0, 0, 0, 0})) << bad;
        EXPECT_EQ(6u, quiet("RegDeleteKeyA", {bad, text("x")})) << bad;
        EXPECT_EQ(6u, quiet("RegDeleteValueA", {bad, text("x")})) << bad;
        // A valid handle gets 120 from this function, so 6 shows that the handle is checked first.
        EXPECT_EQ(6u, quiet("RegNotifyChangeKeyValue", {bad, 0, 0, 0, 0})) << bad;
    }
}

// A required pointer that is null gives 87, ERROR_INVALID_PARAMETER; one that leads outside guest
// memory gives 998, ERROR_NOACCESS.
TEST_F(Advapi32Registry, BadPointersAndSizesAreRefused)
{
    const uint32_t key = create(HKCU, "Software\\P");
    ASSERT_EQ(0u, set_dword(key, "v", 5));
    const uint32_t bad = outside();
    struct call_case {
        const char* api;
        std::vector<uint32_t> words;
        uint32_t expected;
    };
    set_word(slot(2), 4);
    // Null data with a length of 16 counts as a bad address, not as a missing argument. The length
    // 0x100001 is one byte above 1 MiB. GetUserNameA expects 0 because it returns FALSE and not an
    // error code.
    const call_case cases[] = {
        {"RegOpenKeyExA", {HKCU, bad, 0, 0, slot(0)}, 998},
        {"RegOpenKeyExA", {HKCU, text("Software\\P"), 0, 0, 0}, 87},
        {"RegOpenKeyExA", {HKCU, text("Software\\P"), 0, 0, bad}, 998},
        {"RegCreateKeyExA", {HKCU, text("Software\\P"), 0, 0, 0, 0, 0, bad, 0}, 998},
        {"RegCreateKeyExA", {HKCU, text("Software\\P"), 0, 0, 0, 0, 0, slot(0), bad}, 998},
        {"RegQueryValueExA", {key, bad, 0, 0, 0, slot(2)}, 998},
        {"RegQueryValueExA", {key, text("v"), 0, bad, 0, slot(2)}, 998},
        {"RegQueryValueExA", {key, text("v"), 0, 0, buffer(0), 0}, 87},
        {"RegQueryValueExA", {key, text("v"), 0, 0, buffer(0), bad}, 998},
        {"RegQueryValueExA", {key, text("v"), 0, 0, bad, slot(2)}, 998},
        {"RegSetValueExA", {key, text("w"), 0, adv::REG_BINARY, bad, 16}, 998},
        {"RegSetValueExA", {key, text("w"), 0, adv::REG_BINARY, 0, 16}, 998},
        {"RegSetValueExW", {key, wtext(u"w"), 0, adv::REG_BINARY, buffer(0), 0x100001}, 87},
        {"RegEnumValueA", {key, 0, buffer(0), 0, 0, 0, 0, 0}, 87},
        {"RegEnumValueA", {key, 0, bad, slot(1), 0, 0, 0, 0}, 998},
        {"RegEnumKeyExA", {HKCU, 0, buffer(0), bad, 0, 0, 0, 0}, 998},
        {"GetUserNameA", {buffer(0), 0}, 0},
    };
    set_word(slot(1), 0x40);
    for (const call_case& c : cases) {
        // A call may overwrite the size, so each case starts from 4 again.
        set_word(slot(2), 4);
        // Prints the case's position in the list, since several cases share a function name.
        EXPECT_EQ(c.expected, quiet(c.api, c.words)) << c.api << " " << (&c - cases);
    }
    // Nothing was made by the refused sets.
    EXPECT_EQ(2u, quiet("RegQueryValueExA", {key, text("w"), 0, 0, 0, 0}));
}

TEST_F(Advapi32Registry, KeyPathsOf256CharactersAreRefused)
{
    // "HKEY_CURRENT_USER\" is 18 characters.
    const std::string longest(255 - 18, 'k');
    // 18 characters of root and 237 of name make 255, the longest path accepted. The extra letter
    // below makes it 256.
    EXPECT_NE(0u, create(HKCU, longest));
    EXPECT_EQ(87u, quiet("RegCreateKeyExA", {HKCU, text(longest + "x"), 0, 0, 0, 0, 0, slot(0), 0}));
    // Opening such a path is refused as a bad argument and not reported as a missing key.
    EXPECT_EQ(87u, quiet("RegOpenKeyExA", {HKCU, text(longest + "x"), 0, 0, slot(0)}));
}

// Running out of value slots must come back to the app as error 8, ERROR_NOT_ENOUGH_MEMORY, with
// the thread still running.
TEST_F(Advapi32Registry, FullValueTableGivesAnErrorNotAStop)
{
    const uint32_t key = create(HKCU, "Software\\Full");
    // Names are written straight into one guest buffer, so the loop needs no new guest string for
    // each value.
    char* name = reinterpret_cast<char*>(host(buffer(2)));
    set_word(slot(9), 1);
    uint32_t result = 0;
    uint32_t count = 0;
    // The failing call is counted too. A count equal to the number of slots therefore means that
    // one fewer succeeded and the very last attempt failed.
    for (; count < REGISTRY_VALUE_SLOTS && result == 0; ++count) {
        std::snprintf(name, 16, "v%u", count);
        result = quiet("RegSetValueExA", {key, buffer(2), 0, adv::REG_DWORD, slot(9), 4});
    }
    EXPECT_EQ(8u, result);
    EXPECT_EQ(REGISTRY_VALUE_SLOTS, count); // 1,023 values fit
    EXPECT_THAT(last_log, HasSubstr("failed to set registry value"));
    // Replacing one still works.
    std::snprintf(name, 16, "v%u", 0);
    // The name exists already, so its slot is used again and none has to be free.
    EXPECT_EQ(0u, quiet("RegSetValueExA", {key, buffer(2), 0, adv::REG_DWORD, slot(9), 4}));
}

TEST_F(Advapi32Registry, SetValueASetsTheDefaultValueOfTheSubKey)
{
    const uint32_t key = create(HKCR, ".abc");
    // The length given is 0, yet the whole text is stored: it is read up to its terminator. The
    // sub key is made by the call if needed.
    ASSERT_EQ(0u, quiet("RegSetValueA", {key, text("shell"), adv::REG_SZ, text("open it"), 0}));
    ASSERT_NE(0u, create(HKCR, ".abc\\shell"));
    set_word(slot(2), 0x100);
    // create opens a key that already exists, and the empty name asks for its default value.
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {create(HKCR, ".abc\\shell"), text(""), 0, slot(1), buffer(0), slot(2)}));
    EXPECT_EQ("open it", string_at(buffer(0)));
    EXPECT_EQ(adv::REG_SZ, word(slot(1)));
}

// The function answers 120, ERROR_CALL_NOT_IMPLEMENTED, so an app does not wait for a notification
// that would never come.
TEST_F(Advapi32Registry, ChangeNotificationFailsHonestly)
{
    const uint32_t key = create(HKCU, "Software\\N");
    EXPECT_EQ(120u, quiet("RegNotifyChangeKeyValue", {key, 1, 4, 0x44, 1}));
    EXPECT_THAT(last_log, HasSubstr("not supported"));
}

TEST_F(Advapi32Registry, UserNameNeedsFourBytes)
{
    struct name_case {
        uint32_t size;
        uint32_t result;
        uint32_t error;
    };
    // The name "ruk" and its terminator need 4, so 4 is the smallest size that works and 3 the
    // largest that fails, with 122, ERROR_INSUFFICIENT_BUFFER.
    for (const name_case& c : {name_case{4, 1, 0}, name_case{64, 1, 0}, name_case{3, 0, 122}, name_case{0, 0, 122}}) {
        // Filled with a known letter so that a write on the failing path would be seen.
        std::memset(host(buffer(0)), 'x', 8);
        set_word(slot(0), c.size);
        // Cleared first, so that the 0 expected after a success cannot be hidden by an error from
        // the case before.
        thread_set_last_error(thread, 0);
        EXPECT_EQ(c.result, quiet("GetUserNameA", {buffer(0), slot(0)})) << c.size;
        // The size is the same after success and failure: the bytes written or the bytes needed.
        EXPECT_EQ(4u, word(slot(0))) << c.size;
        EXPECT_EQ(c.error, last_error()) << c.size;
        // The eight letters have no terminator, so the string read from the untouched buffer may
        // run on; only its first 8 characters are compared.
        EXPECT_EQ(c.result == 1 ? std::string("ruk") : std::string("xxxxxxxx"), string_at(buffer(0)).substr(0, 8))
            << c.size;
    }
}

// An option without an implementation stops the thread with a log line that names the argument and
// its value, instead of being ignored.
TEST_F(Advapi32Registry, UnsupportedOptionsStopTheThread)
{
    captured_stop("RegOpenKeyExA", {HKCU, text("Software"), 8, 0, slot(0)});
    for (const char* api : {"RegCreateKeyExA", "RegCreateKeyExW"}) {
        // The W form gets a null sub key, which still has to reach the check of the options.
        const uint32_t sub_key = std::string(api) == "RegCreateKeyExA" ? text("Software") : 0;
        captured_stop(api, {HKCU, sub_key, 1, 0, 0, 0, 0, slot(0), 0}); // Reserved
        EXPECT_NE(std::string::npos, last_log.find(std::string("_") + api + ": [TODO] Reserved=0x00000001"))
            << last_log;
        // Reserved is 0 here, so the stop can only come from dwOptions.
        captured_stop(api, {HKCU, sub_key, 0, 0, 2, 0, 0, slot(0), 0}); // an option besides volatile
        EXPECT_NE(std::string::npos, last_log.find(std::string("_") + api + ": [TODO] dwOptions=0x00000002"))
            << last_log;
    }
}

// Sets each type through both forms and reads each back through both, since a value may be written
// by one form and read by the other.
TEST_F(Advapi32Registry, ValuesOfAnyOtherTypeKeepTheirTypeAndBytes)
{
    const uint32_t key = create(HKCU, "Software\\Types");
    ASSERT_NE(0u, key);
    // REG_NONE, REG_DWORD_BIG_ENDIAN, REG_LINK, REG_RESOURCE_LIST, REG_QWORD and a type
    // Windows has no name for: each comes back with its type and its bytes, unconverted
    // by either form.
    const uint8_t bytes[] = {'a', 0, 'b', 0, 0xFF, 1, 2, 3};
    std::memcpy(host(buffer(1)), bytes, sizeof bytes);
    // The data begins with what would be "ab" in UTF-16, so a conversion between the forms would
    // change the bytes or the length.
    for (const uint32_t type : {0u, 5u, 6u, 8u, 11u, 0x12345678u}) {
        for (const char* api : {"RegSetValueExA", "RegSetValueExW"}) {
            const bool wide = std::string(api) == "RegSetValueExW";
            const uint32_t name = wide ? wtext(u"v") : text("v");
            ASSERT_EQ(0u, quiet(api, {key, name, 0, type, buffer(1), sizeof bytes})) << api << " " << type;
            for (const char* query : {"RegQueryValueExA", "RegQueryValueExW"}) {
                // A marker that none of the types equals. Without it, type 0 could not be told
                // from a type that was never written.
                set_word(slot(1), 0xEEEE);
                set_word(slot(2), 0x100);
                // Each round stores the same bytes, so those of the round before must not be left
                // to match.
                std::memset(host(buffer(0)), 0, 0x100);
                const uint32_t query_name = std::string(query) == "RegQueryValueExW" ? wtext(u"v") : text("v");
                ASSERT_EQ(0u, quiet(query, {key, query_name, 0, slot(1), buffer(0), slot(2)})) << query << type;
                EXPECT_EQ(type, word(slot(1))) << api << " " << query;
                EXPECT_EQ(sizeof bytes, word(slot(2))) << api << " " << query;
                EXPECT_EQ(0, std::memcmp(bytes, host(buffer(0)), sizeof bytes)) << api << " " << query;
            }
        }
    }
    // The last type wins, as for the known types; enumeration gives it too.
    set_word(slot(1), 0);
    set_word(slot(2), 0x100);
    set_word(slot(3), 0x40);
    ASSERT_EQ(0u, quiet("RegEnumValueA", {key, 0, buffer(2), slot(3), 0, slot(1), buffer(0), slot(2)}));
    EXPECT_EQ(0x12345678u, word(slot(1)));
    // After twelve sets under one name there is still a single value.
    EXPECT_EQ(259u, quiet("RegEnumValueA", {key, 1, buffer(2), slot(3), 0, slot(1), buffer(0), slot(2)}));
    ASSERT_EQ(0u, set_dword(key, "v", 3));
    set_word(slot(2), 0x100);
    ASSERT_EQ(0u, quiet("RegQueryValueExA", {key, text("v"), 0, slot(1), buffer(0), slot(2)}));
    EXPECT_EQ(adv::REG_DWORD, word(slot(1)));
}

// Creating a deep key makes the keys above it exist as well, although they were never created by
// name.
TEST_F(Advapi32Registry, KeysAboveAStoredKeyAreKeys)
{
    ASSERT_NE(0u, create(HKCU, "Software\\Maker\\Game"));
    // Each key on the way opens, enumerates what lies below it and is opened again by
    // RegCreateKeyEx, not made anew.
    set_word(slot(0), 0);
    ASSERT_EQ(0u, quiet("RegOpenKeyExA", {HKCU, text("software"), 0, 0, slot(0)})) << last_log;
    // Opening such a key gives it a handle from the same range as any other key, so it takes up a
    // slot from then on.
    const uint32_t software = word(slot(0));
    EXPECT_GE(software, 1u);
    EXPECT_LE(software, 63u);
    ASSERT_EQ(0u, quiet("RegEnumKeyA", {software, 0, buffer(0), 0x40}));
    EXPECT_EQ("Maker", string_at(buffer(0)));
    EXPECT_EQ(259u, quiet("RegEnumKeyA", {software, 1, buffer(0), 0x40}));
    set_word(slot(1), 0);
    ASSERT_EQ(0u, quiet("RegOpenKeyExA", {software, text("Maker"), 0, 0, slot(1)}));
    const uint32_t maker = word(slot(1));
    EXPECT_NE(0u, maker);
    set_word(slot(2), 0);
    ASSERT_EQ(0u, quiet("RegCreateKeyExA", {HKCU, text("Software\\Maker"), 0, 0, 0, 0, 0, slot(1), slot(2)}));
    // The key keeps the handle it got when it was opened through its parent.
    EXPECT_EQ(maker, word(slot(1)));
    EXPECT_EQ(2u, word(slot(2))); // REG_OPENED_EXISTING_KEY
    // Values go on such a key as on any other.
    ASSERT_EQ(0u, set_dword(software, "here", 7));
    // A key with keys below it is not deleted; a part of a name is no key.
    EXPECT_EQ(5u, quiet("RegDeleteKeyA", {HKCU, text("Software")}));
    // A path matches only at whole names: "Soft" is the start of "Software" but no key.
    EXPECT_EQ(2u, quiet("RegOpenKeyExA", {HKCU, text("Soft"), 0, 0, slot(0)}));
    EXPECT_EQ(2u, quiet("RegOpenKeyExA", {HKCU, text("Software\\Mak"), 0, 0, slot(0)}));
    // An empty sub key names the handle's own key, a root as well.
    set_word(slot(0), 0);
    ASSERT_EQ(0u, quiet("RegOpenKeyExA", {HKCU, text(""), 0, 0, slot(0)}));
    // For a root the handle handed back is the root's own predefined value, not a number from 1 to
    // 63.
    EXPECT_EQ(HKCU, word(slot(0)));
}

// Opens are counted for each key. The handle stays valid until it has been closed as often as it
// was opened.
TEST_F(Advapi32Registry, ClosedHandlesAreInvalid)
{
    const uint32_t key = create(HKCU, "Software\\Closed"); // one open
    ASSERT_NE(0u, key);
    set_word(slot(0), 0);
    ASSERT_EQ(0u, quiet("RegOpenKeyExA", {HKCU, text("Software\\Closed"), 0, 0, slot(0)})); // two
    // The second open returns the same handle, so the two opens can be told apart only by their
    // count.
    ASSERT_EQ(key, word(slot(0)));
    ASSERT_EQ(0u, quiet("RegCloseKey", {key}));
    EXPECT_EQ(0u, set_dword(key, "open", 1)); // one open is left
    ASSERT_EQ(0u, quiet("RegCloseKey", {key}));
    // Every call on the closed handle fails, and nothing is written.
    set_word(slot(2), 4);
    EXPECT_EQ(6u, set_dword(key, "closed", 2));
    EXPECT_EQ(6u, quiet("RegQueryValueExA", {key, text("open"), 0, 0, 0, slot(2)}));
    // Must not create the sub key either, though on an open handle this call would.
    EXPECT_EQ(6u, quiet("RegSetValueA", {key, text("sub"), adv::REG_SZ, text("x"), 0}));
    EXPECT_EQ(6u, quiet("RegCreateKeyExA", {key, text("sub"), 0, 0, 0, 0, 0, slot(0), 0}));
    EXPECT_EQ(6u, quiet("RegDeleteValueA", {key, text("open")}));
    EXPECT_EQ(6u, quiet("RegFlushKey", {key}));
    EXPECT_EQ(6u, quiet("RegCloseKey", {key}));
    // Opened again, it holds what was written while it was open.
    const uint32_t again = create(HKCU, "Software\\Closed");
    // Closing does not delete the key, so it is found again under its old handle, and the handle
    // is valid once more.
    ASSERT_EQ(key, again);
    EXPECT_EQ(0u, quiet("RegQueryValueExA", {again, text("open"), 0, 0, 0, slot(2)}));
    // The set made on the closed handle was refused and left no trace.
    EXPECT_EQ(2u, quiet("RegQueryValueExA", {again, text("closed"), 0, 0, 0, slot(2)}));
    // A deleted key's handle is closed with it; the roots never close.
    ASSERT_EQ(0u, quiet("RegDeleteKeyA", {HKCU, text("Software\\Closed")}));
    // Deleting ends the handle at once, without a close.
    EXPECT_EQ(6u, set_dword(again, "gone", 3));
    // Closing a root reports success but has no effect, so the next call can still use it.
    EXPECT_EQ(0u, quiet("RegCloseKey", {HKCU}));
    EXPECT_EQ(0u, set_dword(HKCU, "root", 4));
}

TEST_F(Advapi32Registry, KeyWithoutASlotFailsWithNotEnoughMemory)
{
    // Takes one slot, not three: "Software" and "Full" exist only through the deep key.
    ASSERT_NE(0u, create(HKCU, "Software\\Full\\Deep"));
    uint32_t made = 1;
    // made starts at 1 for the key above, and K1 to K62 bring the total to 63, the number of
    // handles there are.
    for (; made < 63; ++made) {
        ASSERT_NE(0u, create(HKCU, "Software\\K" + std::to_string(made))) << made;
    }
    // Every slot is taken: a new key, a default value in a new sub key, a root's own
    // values and a key that only its sub keys stood for find none.
    EXPECT_EQ(8u, quiet("RegCreateKeyExA", {HKCU, text("Software\\One more"), 0, 0, 0, 0, 0, slot(0), 0}));
    EXPECT_THAT(last_log, HasSubstr("failed to create registry key"));
    EXPECT_EQ(8u, quiet("RegCreateKeyA", {HKLM, text("Software"), slot(0)}));
    EXPECT_EQ(8u, quiet("RegSetValueA", {HKCU, text("Software\\Other"), adv::REG_SZ, text("x"), 0}));
    // A root needs a slot as soon as it holds values of its own.
    EXPECT_EQ(8u, set_dword(HKCU, "root", 1));
    // The key exists through "Deep" but has no slot yet, and opening it would have to take one.
    // The answer is therefore 8 and not 2 for a missing key.
    EXPECT_EQ(8u, quiet("RegOpenKeyExA", {HKCU, text("Software\\Full"), 0, 0, slot(0)}));
    // What exists still opens.
    EXPECT_EQ(0u, quiet("RegOpenKeyExA", {HKCU, text("Software\\K62"), 0, 0, slot(0)}));
}
