// version.dll driven through its thunks on a process that has loaded versioned.dll (a
// version resource compiled by the MinGW resource compiler), sample.dll (no resources) and
// a built-in module of version 9: block sizes and copies, the block synthesised for a
// built-in module byte for byte, values found by path (case of the keys, later string
// tables, the translation pair), the answers of 0 or FALSE with the Windows error for
// modules that are not loaded, unknown keys and bad addresses, and the cases that stop.
#include "kernel32_test_support.h"

#include "dll/dll_module.h"
#include "dll/version/version.h"
#include "ruk/win32/error.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/vm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kernel32_test;

// Exports of version.dll are called by name with argument words, and the answers are read from
// EAX, from output words in the guest block and from the thread's last error. The fixture loads
// three modules into one process, so that a name can lead to a module with its own resource, one
// without, or a built-in. A value query needs a version block in guest memory first, either copied
// there by GetFileVersionInfo or written by write_version_block and then altered by hand. The log
// lines name the W functions even when the A form is called.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(
    new GuestFilesEnvironment("version_query_test", {"versioned.dll", "sample.dll"}));

using ruk::win32::ERROR_FILE_NOT_FOUND;
using ruk::win32::ERROR_INVALID_PARAMETER;
using ruk::win32::ERROR_RESOURCE_TYPE_NOT_FOUND;

// The end row alone: the tests use this module for its name and version and call nothing in it.
const export_row builtin_rows[] = {EXPORT_END(ddraw)};
// The version 9 given here comes back as 0x00090000 in the synthesised block. The size is that of
// the table in bytes, not a count of rows.
const builtin_module_descriptor builtin_ddraw = {u"ddraw.dll", ruk::dll::module_entry_default,
                                                 ruk::dll::module_version(9), nullptr, sizeof builtin_rows,
                                                 builtin_rows};

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Offsets in the block are shared by convention: 0x10 and 0x14 receive the address and length of a
// value, 0x2000 a version block, and 0x3000 onwards the blocks altered by hand.
class VersionQuery : public Kernel32Fixture {
protected:
    VersionQuery() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // A failed ASSERT leaves only the function it stands in, so without this wrapper the
        // set-up would go on after a failure in the base.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"version test", 0x4000));
        std::string log = captured([&] {
            // Inside the lambda a failed ASSERT ends the lambda alone. The three pointers then
            // stay null, and the checks after it stop the set-up and show the log.
            ASSERT_EQ(0, ruk::dll::register_version_module());
            versioned = module_load(process_get_heap(process), u"c:\\versioned.dll", base, nullptr, any_import,
                                    nullptr, nullptr);
            plain = module_load(process_get_heap(process), u"c:\\sample.dll", base, nullptr, any_import, nullptr,
                                nullptr);
            ddraw = module_create_builtin(process_get_heap(process), &builtin_ddraw, base, nullptr, nullptr, nullptr);
        });
        ASSERT_NE(nullptr, versioned) << log;
        ASSERT_NE(nullptr, plain) << log;
        ASSERT_NE(nullptr, ddraw) << log;
        for (module_context* module : {versioned, plain, ddraw}) {
            ASSERT_EQ(0, process_add_module(process, module));
        }
        // Comes after the registration above, which makes the module available to look up. The
        // names the tests pass are those of this table.
        table = win32_get_builtin(ruk::dll::version::module_id)->table;
    }

    // Calls an export with its W line captured; EAX.
    uint32_t quiet(const char* name, const std::vector<uint32_t>& words)
    {
        uint32_t result = 0;
        // log holds the text of the latest call only, so a check on it has to come before the next
        // quiet.
        log = captured([&] { result = api(name, words); });
        return result;
    }
    // out(0x10) as an argument and word(0x10) after the call refer to the same four bytes, one as
    // a guest address and the other as a host read.
    uint32_t out(uint32_t offset) const { return guest(block + offset); }
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + offset, 4);
        return value;
    }
    void set_word(uint32_t offset, uint32_t value) { std::memcpy(block + offset, &value, 4); }

    // The resource bytes of versioned.dll as the module service finds them.
    std::vector<uint8_t> resource() const
    {
        resource_entry entry{};
        // A failed look-up gives an empty vector, which the caller's check on the size turns into
        // a test failure.
        if (module_find_resource(versioned, 16, 1, &entry) != 0) {
            return {};
        }
        return std::vector<uint8_t>(entry.data, entry.data + entry.size);
    }

    // Copies versioned.dll's block to the buffer at 0x2000; its guest address.
    uint32_t versioned_block()
    {
        const uint32_t name = text("versioned.dll");
        // The 0x1000 has to cover the whole resource, as a shorter length stops the thread. It
        // also ends the buffer at 0x3000, where the altered blocks begin. EXPECT is used because
        // ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(1u, quiet("GetFileVersionInfoA", {name, 0, 0x1000, out(0x2000)})) << log;
        return out(0x2000);
    }

    module_context* versioned = nullptr;
    module_context* plain = nullptr;
    module_context* ddraw = nullptr;
    std::string log;
};

} // namespace

TEST_F(VersionQuery, BuiltinModuleGetsTheSynthesisedBlock)
{
    // 92 is made up of 6 bytes of header, 32 of key with its terminator, 2 of padding and 52 of
    // value.
    EXPECT_EQ(92u, quiet("GetFileVersionInfoSizeA", {text("ddraw.dll"), out(0x100)}));
    // The name is matched without regard to case and may lack its extension; the second argument
    // may be 0.
    EXPECT_EQ(92u, quiet("GetFileVersionInfoSizeW", {wtext(u"DDRAW"), 0}));
    // Eight bytes more than the block are filled, so both a byte left unwritten inside it and a
    // write past its end show up.
    std::memset(block + 0x2000, 0xAA, 100);
    ASSERT_EQ(1u, quiet("GetFileVersionInfoW", {wtext(u"ddraw.dll"), 0, 92, out(0x2000)}));

    // Starts from zeros, so the padding and the fields not set below are compared too.
    std::vector<uint8_t> want(92, 0);
    auto put16 = [&](uint32_t at, uint16_t v) { std::memcpy(want.data() + at, &v, 2); };
    auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(want.data() + at, &v, 4); };
    // The first word is the length of the whole block, the second that of its value.
    put16(0, 92);
    put16(2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    // The size includes the terminator, so the key fills bytes 6 to 37, and the value starts at
    // the next multiple of four, 40.
    std::memcpy(want.data() + 6, key, sizeof key);
    // Offsets count from the start of the block, so 40 is the first word of the value. The 9 of
    // the module's version stands in the high half of the words at 48 and 56.
    const std::pair<uint32_t, uint32_t> words[] = {{40, 0xFEEF04BD}, {44, 0x00010000}, {48, 0x00090000},
                                                   {56, 0x00090000}, {64, 0x3F},       {72, 0x00040004},
                                                   {76, 2}};
    for (const auto& [at, value] : words) {
        put32(at, value);
    }
    EXPECT_EQ(want, std::vector<uint8_t>(block + 0x2000, block + 0x2000 + 92));
    EXPECT_EQ(0xAA, block[0x2000 + 92]); // nothing past the block

    set_word(0x10, 0);
    set_word(0x14, 0);
    EXPECT_EQ(1u, quiet("VerQueryValueA", {out(0x2000), text("\\"), out(0x10), out(0x14)}));
    // The answer is an address inside the caller's block, not a copy, so it is valid only as long
    // as that block is.
    EXPECT_EQ(out(0x2000) + 40, word(0x10));
    EXPECT_EQ(52u, word(0x14));
    // No children: a string path names nothing.
    EXPECT_EQ(0u, quiet("VerQueryValueA", {out(0x2000), text("\\StringFileInfo\\040904b0\\FileVersion"), out(0x10),
                                           out(0x14)}));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, last_error());
    EXPECT_TRUE(contains(log, "_VerQueryValueW: [TODO] block \"\\StringFileInfo\\040904b0\\FileVersion\" is not "
                              "found (key=\"StringFileInfo\")"))
        << log;
}

TEST_F(VersionQuery, FileModuleHandsOutItsOwnResource)
{
    const std::vector<uint8_t> bytes = resource();
    // The resource must be larger than a bare block, since the search for strings and the case of
    // a too short length in the last test both depend on it.
    ASSERT_GT(bytes.size(), 92u);
    EXPECT_EQ(bytes.size(), quiet("GetFileVersionInfoSizeA", {text("versioned.dll"), 0}));
    // A full path in another case leads to the same module.
    EXPECT_EQ(bytes.size(), quiet("GetFileVersionInfoSizeW", {wtext(u"c:\\VERSIONED.DLL"), 0}));
    const uint32_t copy = versioned_block();
    EXPECT_EQ(bytes, std::vector<uint8_t>(base + copy, base + copy + bytes.size()));

    struct value_case {
        bool wide;
        std::u16string path;
        // The bytes expected at the returned address. Text is UTF-16 for both forms, because the
        // address leads into the copied block. A longer value may be given by its first bytes, as
        // in the last row.
        std::vector<uint8_t> value;
        uint32_t length;
    };
    auto utf16 = [](const std::u16string& s) {
        std::vector<uint8_t> v(2 * (s.size() + 1), 0);
        std::memcpy(v.data(), s.c_str(), v.size());
        return v;
    };
    const value_case cases[] = {
        {false, u"\\StringFileInfo\\040904B0\\FileVersion", utf16(u"1.2.3.4"), 8},
        {true, u"\\STRINGFILEINFO\\040904b0\\productname", utf16(u"Pondle Versioned"), 17},
        {false, u"\\StringFileInfo\\040704B0\\Comments", utf16(u"second table"), 13},
        {true, u"\\VarFileInfo\\Translation", {0x09, 0x04, 0xB0, 0x04}, 4},
        {false, u"\\", {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00},
         52},
    };
    for (const value_case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // Narrowing unit by unit is exact because the paths are plain ASCII.
        std::string narrow(c.path.begin(), c.path.end());
        const uint32_t path = c.wide ? wtext(c.path) : text(narrow);
        ASSERT_EQ(1u, quiet(c.wide ? "VerQueryValueW" : "VerQueryValueA", {copy, path, out(0x10), out(0x14)})) << log;
        EXPECT_EQ(c.length, word(0x14));
        const uint32_t at = word(0x10);
        // Both bounds are asserted before the address is used, since the next check reads host
        // memory through it.
        ASSERT_GE(at, copy);
        ASSERT_LE(at + c.value.size(), copy + bytes.size());
        EXPECT_EQ(c.value, std::vector<uint8_t>(base + at, base + at + c.value.size()));
    }

    // Either output may be NULL; it is then not written.
    set_word(0x14, 0x5555);
    EXPECT_EQ(1u, quiet("VerQueryValueA", {copy, text("\\VarFileInfo\\Translation"), 0, out(0x14)}));
    EXPECT_EQ(4u, word(0x14));
    set_word(0x10, 0x5555);
    EXPECT_EQ(1u, quiet("VerQueryValueA", {copy, text("\\"), out(0x10), 0}));
    EXPECT_EQ(copy + 40, word(0x10));
}

TEST_F(VersionQuery, FailuresAnswerWithTheWindowsError)
{
    struct size_case {
        std::string name;
        uint32_t error;
    };
    // No such module, the name of a loaded one with another extension, and a loaded one without a
    // version resource. A given extension has to match, though it may be left out.
    const size_case names[] = {{"notloaded.dll", ERROR_FILE_NOT_FOUND},
                               {"versioned.exe", ERROR_FILE_NOT_FOUND},
                               {"sample.dll", ERROR_RESOURCE_TYPE_NOT_FOUND}};
    for (const size_case& c : names) {
        SCOPED_TRACE(c.name);
        const uint32_t name = text(c.name);
        EXPECT_EQ(0u, quiet("GetFileVersionInfoSizeA", {name, out(0x10)}));
        EXPECT_EQ(c.error, last_error());
        EXPECT_TRUE(contains(log, "_GetFileVersionInfoSizeW: [TODO] lpstrFilename=\"" + c.name + "\"")) << log;
        // The marker shows that a failed copy leaves the buffer alone.
        std::memset(block + 0x2000, 0xAA, 8);
        EXPECT_EQ(0u, quiet("GetFileVersionInfoA", {name, 0, 0x1000, out(0x2000)}));
        EXPECT_EQ(c.error, last_error());
        EXPECT_EQ(0xAAu, block[0x2000]);
    }

    // Addresses that are no guest memory.
    EXPECT_EQ(0u, quiet("GetFileVersionInfoSizeA", {outside(), 0}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ(0u, quiet("GetFileVersionInfoSizeW", {0, 0}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ(0u, quiet("GetFileVersionInfoA", {text("ddraw.dll"), 0, 92, outside()}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ(0u, quiet("VerQueryValueA", {outside(), text("\\"), out(0x10), out(0x14)}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());

    const uint32_t copy = versioned_block();
    // The block and the path are good here, so the output address is what fails. An address of 0
    // would have been accepted as an output not wanted.
    EXPECT_EQ(0u, quiet("VerQueryValueA", {copy, text("\\"), outside(), out(0x14)}));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());

    // Paths that name no entry; the outputs stay as they were.
    // A key of another table is not one of this table's: each segment is searched among the
    // children of the entry before it.
    for (const char* path : {"\\StringFileInfo\\040904b0\\NoSuchKey", "\\StringFileInfo\\", "\\Nothing",
                             "\\StringFileInfo\\040904b0\\FileVersion\\More", "\\StringFileInfo\\040904b0\\Comments",
                             "\\StringFileInfo\\040904b0\\040704b0", "\\StringFileInfo\\Translation"}) {
        // "Comments" exists, but under 040704b0. Other paths end in an empty segment, ask for a
        // child of a string, or name a table inside another table.
        SCOPED_TRACE(path);
        // Markers that differ from each other, so a write to either output shows.
        set_word(0x10, 0x1111);
        set_word(0x14, 0x2222);
        EXPECT_EQ(0u, quiet("VerQueryValueA", {copy, text(path), out(0x10), out(0x14)}));
        EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, last_error());
        EXPECT_EQ(0x1111u, word(0x10));
        EXPECT_EQ(0x2222u, word(0x14));
    }
}

TEST_F(VersionQuery, MalformedEntriesEndTheSearch)
{
    // A root that claims children, the first of which has length 0: the search must not
    // loop on it, nor read past the root's own length.
    uint8_t* raw = block + 0x3000;
    // Gives a valid 92-byte block, so each step below differs from a good one only in what it
    // changes.
    ruk::dll::version::write_version_block(0, raw);
    const uint16_t root_length = 100;
    std::memcpy(raw, &root_length, 2);
    // With the length raised from 92 to 100, these eight bytes count as children. They are cleared
    // because a length of 0 is what would keep the search at the same place.
    std::memset(raw + 92, 0, 8);
    EXPECT_EQ(0u, quiet("VerQueryValueA", {guest(raw), text("\\X"), out(0x10), out(0x14)}));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, last_error());

    // A child whose key runs to the end of the root without a terminator.
    const uint16_t child[3] = {0x40, 0, 1};
    // The child claims 64 bytes while the root has 8 left. Its three header words take bytes 92 to
    // 97.
    std::memcpy(raw + 92, child, 6);
    // Copies the letter without the literal's terminator, filling bytes 98 and 99. The key could
    // only end at byte 100, outside the root, so "\A" must not match.
    std::memcpy(raw + 98, u"A", 2);
    EXPECT_EQ(0u, quiet("VerQueryValueA", {guest(raw), text("\\A"), out(0x10), out(0x14)}));
    EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, last_error());
}

TEST_F(VersionQuery, UnsupportedRequestsStopTheThread)
{
    const uint32_t copy = versioned_block();
    uint8_t* bad_length = block + 0x3000;
    ruk::dll::version::write_version_block(0, bad_length);
    // The low byte of the value's length, changed from 52 to 50; the high byte is already 0.
    bad_length[2] = 50;
    uint8_t* bad_key = block + 0x3100;
    ruk::dll::version::write_version_block(0, bad_key);
    // Changes the first letter of the root's key from 'V' to 'v'. Unlike the keys in a path, this
    // one must match in case.
    bad_key[6] = 'v';

    struct stop_case {
        const char* name;
        std::vector<uint32_t> words;
        // Part of the logged line. The cases all throw the same type, so this text tells whether
        // the thread stopped for the intended reason.
        const char* line;
    };
    // The first path lacks its leading backslash. The length 91, or 0x5b, is one byte short of the
    // built-in block, and 92 would do for that one but is too short for the resource of
    // versioned.dll.
    const stop_case cases[] = {
        {"VerQueryValueA", {copy, text("StringFileInfo"), out(0x10), out(0x14)},
         "_VerQueryValueW: [TODO] lpSubBlock=\"StringFileInfo\""},
        {"VerQueryValueA", {guest(bad_length), text("\\"), out(0x10), out(0x14)}, "invalid length 50"},
        {"VerQueryValueA", {guest(bad_key), text("\\"), out(0x10), out(0x14)}, "invalid key \"vS_VERSION_INFO\""},
        {"GetFileVersionInfoA",
         {text("ddraw.dll"), 0, 91, out(0x2000)},
         "_GetFileVersionInfoW: [TODO] dwLen=0x0000005b"},
        {"GetFileVersionInfoA", {text("versioned.dll"), 0, 92, out(0x2000)}, "_GetFileVersionInfoW: [TODO] dwLen="},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The exception is caught inside the body, so captured still returns the log for the check
        // that follows.
        std::string stopped = captured([&] { EXPECT_THROW(call(c.name, c.words), vm_fatal_exception); });
        EXPECT_TRUE(contains(stopped, c.line)) << stopped;
    }
}
