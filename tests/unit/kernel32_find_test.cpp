// kernel32's directory searches and path-name calls driven through their thunks over the
// host-folder back end: listing records (names, types, sizes, times), patterns, the
// listing slots and bad handles, full/long/short path names, the temporary folder and
// temporary file names, and SearchPath. The host folder is the oracle for sizes, times and
// created files.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"
#include "vm/vm.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

namespace {

// Host folder that holds the guest's drives. fill() sets it, and the tests prefix it to reach the
// host file behind a guest path: c:\find\a.txt is g_base + "/c/find/a.txt".
std::string g_base;

void put(const std::string& path, const std::string& content)
{
    // ofstream does not create folders, so the parents come first. Binary mode keeps the byte
    // count exact, which the size checks rely on, and the temporary stream closes at the end of
    // its statement, so the file is complete on return.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_find_test") {}

protected:
    void fill(const std::string& base) override
    {
        // The tests count what lies in c:\find: four entries, two of them matching *.txt without
        // regard to case. Another file here changes those counts. The 70000 bytes of b.TXT do not
        // fit in 16 bits, so a size cut to 16 bits would show up as 4464.
        g_base = base;
        put(base + "/c/find/a.txt", "abc");
        put(base + "/c/find/b.TXT", std::string(70000, 'b'));
        put(base + "/c/find/noext", "n");
        std::filesystem::create_directories(base + "/c/find/sub");
        std::filesystem::create_directories(base + "/c/a/b");
    }
};

// The pointer exists so that the registration runs during static initialisation, before main
// starts the tests. GoogleTest owns the environment and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

constexpr uint32_t INVALID = 0xFFFFFFFF;

// What a WIN32_FIND_DATA record holds, read back from guest memory.
struct entry {
    uint32_t attributes = 0;
    uint64_t size = 0;
    uint64_t write_time = 0;
    uint64_t access_time = 0;
    uint64_t creation_time = 0;
};

// Turns Unix seconds into FILETIME units: 11644473600 seconds lie between 1601 and 1970, and a
// second has 10000000 units of 100 ns. Second 0 becomes 116444736000000000. There is no part below
// a second, so comparing for equality also demands that the record's times are whole seconds.
uint64_t file_time_of(int64_t seconds)
{
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
}

class Kernel32Find : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Find() : Kernel32Fixture(0x8000) {}

    void SetUp() override
    {
        // A fatal assertion inside a called function only leaves that function, so the wrapper is
        // needed to stop SetUp as well. The base fixture goes first, then the process with drives,
        // and last its current directory, which relative names and SearchPath start from.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"kernel32 find test", 0x8000));
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));
    }

    // The tests share one layout of the block: the find record at 0x4000, text output at 0x6000,
    // and at 0x6200, which is buffer(0x200), the file-part pointer that some calls store.
    uint32_t record() { return guest(block + 0x4000); }
    uint32_t buffer(uint32_t offset = 0) { return guest(block + 0x6000 + offset); }
    std::string out(uint32_t offset = 0) const { return reinterpret_cast<const char*>(block + 0x6000 + offset); }
    uint32_t word(uint32_t at) const
    {
        uint32_t value;
        std::memcpy(&value, block + at, 4);
        return value;
    }
    // Joins two 32-bit words, low word first, as a FILETIME stores them.
    uint64_t dword64(uint32_t at) const { return word(at) | (uint64_t{word(at + 4)} << 32); }

    entry read_entry() const
    {
        entry e;
        e.attributes = word(0x4000);
        e.creation_time = dword64(0x4004);
        e.access_time = dword64(0x400C);
        e.write_time = dword64(0x4014);
        // The record stores the size with its high word first, the reverse of the times. For b.TXT
        // the word at 0x401C is 0 and the one at 0x4020 is 70000.
        e.size = (uint64_t{word(0x401C)} << 32) | word(0x4020);
        return e;
    }
    // The name begins at byte 44, after 4 bytes of attributes, 24 of times, 8 of size and 8
    // reserved.
    std::string ansi_name() const { return reinterpret_cast<const char*>(block + 0x4000 + 44); }
    std::u16string wide_name() const
    {
        std::u16string name;
        // Stops at the terminator or after 260 units, the size of the name field, so an
        // unterminated name cannot pull in the short name behind it.
        for (uint32_t i = 0; i < 260; ++i) {
            char16_t unit;
            std::memcpy(&unit, block + 0x4000 + 44 + 2 * i, 2);
            if (unit == 0) {
                break;
            }
            name.push_back(unit);
        }
        return name;
    }

    // Every entry of an A search, by name; the handle is closed.
    std::map<std::string, entry> list_a(const std::string& name)
    {
        std::map<std::string, entry> found;
        uint32_t h = api("FindFirstFileA", {text(name), record()});
        // A search that fails gives an empty map and has no handle to close, so callers can test
        // for "no match" with size() == 0.
        if (h == INVALID) {
            return found;
        }
        // FindFirstFileA has already filled the record with the first entry, so it is read before
        // FindNextFileA overwrites it. A name reported twice would count once, since the map is
        // keyed by name.
        do {
            found[ansi_name()] = read_entry();
        } while (api("FindNextFileA", {h, record()}) == 1);
        EXPECT_EQ(1u, api("FindClose", {h}));
        return found;
    }
};

TEST_F(Kernel32Find, ListsEveryEntryWithTypeSizeAndTimes)
{
    std::map<std::string, entry> found = list_a("c:\\find\\*.*");
    for (const char* name : {"a.txt", "b.TXT", "noext", "sub"}) {
        EXPECT_EQ(1u, found.count(name)) << name;
    }
    // 0x80 is FILE_ATTRIBUTE_NORMAL, and the 0x10 expected for the folder is
    // FILE_ATTRIBUTE_DIRECTORY. Both must stand alone, without other bits.
    EXPECT_EQ(0x80u, found["a.txt"].attributes);
    EXPECT_EQ(3u, found["a.txt"].size);
    EXPECT_EQ(70000u, found["b.TXT"].size);
    EXPECT_EQ(0x10u, found["sub"].attributes);

    struct stat st{};
    ASSERT_EQ(0, ::stat((g_base + "/c/find/a.txt").c_str(), &st));
    EXPECT_EQ(file_time_of(st.st_mtime), found["a.txt"].write_time);
    EXPECT_EQ(file_time_of(st.st_atime), found["a.txt"].access_time);
    // The creation time is taken from st_ctime, which on POSIX hosts is the last status change of
    // the file.
    EXPECT_EQ(file_time_of(st.st_ctime), found["a.txt"].creation_time);

    // The W form: the same names in UTF-16, reserved words and the short name zero.
    std::memset(block + 0x4000, 0xCC, 592);
    uint32_t h = api("FindFirstFileW", {wtext(u"c:\\find\\a.*"), record()});
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(u"a.txt", wide_name());
    EXPECT_EQ(0x80u, word(0x4000));
    EXPECT_EQ(0u, word(0x4024) | word(0x4028));
    // "a.txt" takes 10 bytes, so this range runs from its terminator through the rest of the name
    // and the short name to the end of the record.
    EXPECT_TRUE(std::all_of(block + 0x4000 + 44 + 10, block + 0x4000 + 592, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(0u, api("FindNextFileW", {h, record()}));
    EXPECT_EQ(1u, api("FindClose", {h}));
}

TEST_F(Kernel32Find, PatternsAndExactNames)
{
    std::map<std::string, entry> found = list_a("c:\\find\\*.TXT");
    EXPECT_EQ(2u, found.size());
    EXPECT_EQ(1u, found.count("a.txt"));
    EXPECT_EQ(1u, found.count("b.TXT"));
    EXPECT_EQ(2u, list_a("c:\\find\\?.txt").size());
    EXPECT_EQ(0u, list_a("c:\\find\\??.txt").size());
    EXPECT_EQ(1u, list_a("c:\\find\\n*").size());

    // An exact name is reported as written, once.
    api("SetLastError", {1234});
    uint32_t h = api("FindFirstFileA", {text("c:\\find\\A.TXT"), record()});
    ASSERT_NE(INVALID, h);
    // The host file is a.txt, but an exact name comes back in the caller's spelling, unlike a
    // pattern match, which gives the host's spelling.
    EXPECT_EQ("A.TXT", ansi_name());
    EXPECT_EQ(0x80u, word(0x4000));
    EXPECT_EQ(0u, api("FindNextFileA", {h, record()}));
    // Running out of entries leaves the last error alone, so the 1234 planted before the search is
    // still there.
    EXPECT_EQ(1234u, last_error());
    EXPECT_EQ(1u, api("FindClose", {h}));

    // A name without backslash searches the current directory.
    ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\find"));
    std::map<std::string, entry> here = list_a("*.*");
    // count() is 0 or 1, so the total is 4 (a.txt, b.TXT, noext and sub) whether or not the
    // listing includes the dot entries.
    EXPECT_EQ(4u, here.size() - here.count(".") - here.count(".."));
    EXPECT_EQ(1u, here.count("noext"));
}

TEST_F(Kernel32Find, SearchesThatFindNothing)
{
    api("SetLastError", {1234});
    EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:\\find\\*.zzz"), record()}));
    EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:\\find\\missing.txt"), record()}));
    // Forward slashes do not split: the whole name is a pattern in the current directory.
    EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:/find/*.txt"), record()}));
    std::string log = captured(
        [&] { EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:\\no such\\*.*"), record()})); });
    EXPECT_NE(std::string::npos, log.find("failed to open directory \"c:\\no such\\*.*\"")) << log;
    EXPECT_EQ(INVALID, api("FindFirstFileA", {0, record()}));
    EXPECT_EQ(INVALID, api("FindFirstFileW", {wtext(u"*.*"), 0}));
    // Six failed searches, including the null name and the null record, have left the planted 1234
    // in place.
    EXPECT_EQ(1234u, last_error());

    // None of these kept a listing slot: three searches can still be open at once.
    uint32_t handles[3];
    for (uint32_t& h : handles) {
        h = api("FindFirstFileA", {text("c:\\find\\*.*"), record()});
        ASSERT_NE(INVALID, h);
    }
    // With three listings open the fourth is refused, so the loop above really used up the slots,
    // and one kept by a failed search would have made it fail.
    log = captured([&] { EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:\\find\\*.*"), record()})); });
    EXPECT_NE(std::string::npos, log.find("too many open directories")) << log;
    for (uint32_t h : handles) {
        EXPECT_EQ(1u, api("FindClose", {h}));
    }
}

TEST_F(Kernel32Find, BadHandlesAndRecords)
{
    for (uint32_t h : {0u, INVALID}) {
        std::string log = captured([&] { EXPECT_EQ(0u, api("FindClose", {h})); });
        char line[64];
        std::snprintf(line, sizeof line, "invalid handle value: 0x%08x\n", h);
        EXPECT_NE(std::string::npos, log.find(line)) << log;
    }
    uint32_t h = api("FindFirstFileA", {text("c:\\find\\*.txt"), record()});
    ASSERT_NE(INVALID, h);
    // The order of the two matches depends on the host folder, so the test remembers the first
    // name and later asks only for a different one.
    const std::string first = ansi_name();
    // A record that cannot be written: FALSE, and the entry is not consumed.
    EXPECT_EQ(0u, api("FindNextFileA", {h, outside()}));
    EXPECT_EQ(998u, last_error());
    // Only two files match. Had the failed call moved on, the listing would be at its end here and
    // this would return 0.
    EXPECT_EQ(1u, api("FindNextFileA", {h, record()}));
    EXPECT_NE(first, ansi_name());
    EXPECT_EQ(INVALID, api("FindFirstFileA", {text("c:\\find\\*.txt"), outside()}));
    EXPECT_EQ(998u, last_error());
    // Anything but an open listing: a neighbour of the handle, or a closed one.
    captured([&] { EXPECT_EQ(0u, api("FindNextFileA", {h + 4, record()})); });
    EXPECT_EQ(6u, last_error());
    EXPECT_EQ(1u, api("FindClose", {h}));
    // captured() is used here for calls that are expected to complain, and its log is dropped.
    captured([&] {
        EXPECT_EQ(0u, api("FindNextFileW", {h, record()}));
        EXPECT_EQ(0u, api("FindClose", {h}));
    });
    EXPECT_EQ(6u, last_error());
}

TEST_F(Kernel32Find, HandlesNameOneSearchOfOneProcess)
{
    // Open searches get distinct handles, none of them 0 or INVALID_HANDLE_VALUE.
    uint32_t open[3];
    for (uint32_t& h : open) {
        h = api("FindFirstFileA", {text("c:\\find\\*.*"), record()});
        ASSERT_NE(INVALID, h);
        EXPECT_NE(0u, h);
    }
    EXPECT_NE(open[0], open[1]);
    EXPECT_NE(open[0], open[2]);
    EXPECT_NE(open[1], open[2]);

    // A closed search's handle does not reach the search that takes its slot next.
    EXPECT_EQ(1u, api("FindClose", {open[1]}));
    // The other two searches are still open, so with three slots in all this one has to take the
    // slot just given up. That is what makes comparing the old and the new handle meaningful.
    const uint32_t reused = api("FindFirstFileA", {text("c:\\find\\*.txt"), record()});
    ASSERT_NE(INVALID, reused);
    EXPECT_NE(open[1], reused);
    captured([&] { EXPECT_EQ(0u, api("FindNextFileA", {open[1], record()})); });
    EXPECT_EQ(6u, last_error());
    // The search has two matches and has given one. The second is still there, so the refused call
    // with the old handle did not advance it.
    EXPECT_EQ(1u, api("FindNextFileA", {reused, record()}));

    // Another process with the same slots open accepts none of this process's handles.
    process_context* first = process;
    // This replaces the fixture's process, and the calls below act for the new one. The first
    // process keeps its three searches open, so its handles are live, just not here.
    ASSERT_NO_FATAL_FAILURE(use_drive_process(u"kernel32 find other", 0x8000));
    ASSERT_NE(first, process);
    const uint32_t theirs = api("FindFirstFileA", {text("c:\\find\\*.*"), record()});
    ASSERT_NE(INVALID, theirs);
    for (uint32_t h : {open[0], reused, open[2]}) {
        EXPECT_NE(theirs, h);
        captured([&] {
            EXPECT_EQ(0u, api("FindNextFileA", {h, record()}));
            EXPECT_EQ(0u, api("FindClose", {h}));
        });
        EXPECT_EQ(6u, last_error());
    }
    // The refused calls with foreign handles have not closed this process's own search.
    EXPECT_EQ(1u, api("FindClose", {theirs}));
}

TEST_F(Kernel32Find, FullPathNames)
{
    ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\a\\b"));
    EXPECT_EQ(10u, api("GetFullPathNameA", {text("..\\X.TXT"), 260, buffer(), buffer(0x200)}));
    EXPECT_EQ("c:\\a\\x.txt", out());
    // The file part points at the byte after the last backslash, and "c:\a\" is 5 bytes long.
    EXPECT_EQ(buffer(5), word(0x6200));
    // Quotes go, trailing dots go, letters are lower-cased.
    EXPECT_EQ(4u, api("GetFullPathNameA", {text("\"c:\\Q.\""), 260, buffer(), 0}));
    EXPECT_EQ("c:\\q", out());

    // Too small, or no buffer: the size needed, terminator included, and nothing written.
    std::memset(block + 0x6000, 'z', 16);
    // The answer has 10 characters and needs 11 bytes, so a buffer of 10 is one short. Success
    // returns the length without the terminator, failure the size with it.
    EXPECT_EQ(11u, api("GetFullPathNameA", {text("..\\X.TXT"), 10, buffer(), buffer(0x200)}));
    EXPECT_EQ('z', block[0x6000]);
    EXPECT_EQ(11u, api("GetFullPathNameA", {text("..\\X.TXT"), 0, 0, 0}));
    EXPECT_EQ(0u, api("GetFullPathNameA", {0, 260, buffer(), 0}));
    EXPECT_EQ(87u, last_error());
}

TEST_F(Kernel32Find, LongAndShortNamesAreKept)
{
    for (const char* name : {"GetLongPathNameA", "GetShortPathNameA"}) {
        const uint32_t source = text("C:\\Program Files\\x.txt");
        std::string log = captured([&] { EXPECT_EQ(23u, api(name, {source, 0, 0})); });
        EXPECT_NE(std::string::npos, log.find("[TODO] ")) << log;
        // The path has 22 characters, so 23 bytes are just enough, and the 22 tried below are one
        // too few. Letter case is kept, unlike in GetFullPathNameA.
        EXPECT_EQ(22u, api(name, {source, buffer(), 23}));
        EXPECT_EQ("C:\\Program Files\\x.txt", out());
        std::memset(block + 0x6000, 'z', 32);
        EXPECT_EQ(23u, api(name, {source, buffer(), 22}));
        EXPECT_EQ('z', block[0x6000]);
        // Source and destination may be the same buffer.
        EXPECT_EQ(22u, api(name, {source, source, 23}));
    }
}

TEST_F(Kernel32Find, TemporaryFolder)
{
    std::memset(block + 0x6000, 'z', 16);
    // "C:\TEMP\" has 8 characters and needs 9 bytes. A buffer of 8 gets the needed size back and
    // no text, while one of 9 gets the text and the length 8.
    std::string log = captured([&] { EXPECT_EQ(9u, api("GetTempPathA", {8, buffer()})); });
    EXPECT_EQ('z', block[0x6000]);
    EXPECT_NE(std::string::npos, log.find("_GetTempPathA: [STUB] return 9 (nBufferLength=8)")) << log;
    EXPECT_EQ(8u, api("GetTempPathA", {9, buffer()}));
    EXPECT_EQ("C:\\TEMP\\", out());
    // The guest's C:\TEMP lives in the user-data tree under a lower-case name, not beside the
    // files that fill() made.
    EXPECT_TRUE(std::filesystem::is_directory(g_base + "/.userdata/c/temp"));
}

TEST_F(Kernel32Find, TemporaryFileNames)
{
    api("GetTempPathA", {0, 0}); // makes the folder
    // The prefix is cut to three characters and the number follows in upper-case hexadecimal
    // without padding: "abcdef" and 0x1A2B give abc1A2B.tmp.
    EXPECT_EQ(0x1A2Bu, api("GetTempFileNameA", {text("C:\\TEMP"), text("abcdef"), 0x1A2B, buffer()}));
    EXPECT_EQ("C:\\TEMP\\abc1A2B.tmp", out());
    // A number given by the caller only builds the name. No file is created.
    EXPECT_FALSE(std::filesystem::exists(g_base + "/.userdata/c/temp/abc1a2b.tmp"));
    // A folder that already ends in a backslash gets no second one, and a null prefix counts as
    // empty. The next case shows a closing slash accepted and kept in the same way.
    EXPECT_EQ(0xFu, api("GetTempFileNameA", {text("C:\\TEMP\\"), 0, 0xF, buffer()}));
    EXPECT_EQ("C:\\TEMP\\F.tmp", out());
    EXPECT_EQ(0x10u, api("GetTempFileNameA", {text("C:\\TEMP/"), text("x"), 0x10, buffer()}));
    EXPECT_EQ("C:\\TEMP/x10.tmp", out());

    // Number 0: a fresh empty file each time, under a number nobody uses.
    const uint32_t first = api("GetTempFileNameA", {text("C:\\TEMP"), text("pq"), 0, buffer()});
    ASSERT_NE(0u, first);
    char expected[64];
    std::snprintf(expected, sizeof expected, "C:\\TEMP\\pq%X.tmp", first);
    EXPECT_EQ(expected, out());
    std::snprintf(expected, sizeof expected, "/.userdata/c/temp/pq%x.tmp", first);
    // The guest name has upper-case digits and the host file lower-case ones, hence the two
    // formats. The assertion comes first because file_size throws on a missing file.
    ASSERT_TRUE(std::filesystem::exists(g_base + expected));
    EXPECT_EQ(0u, std::filesystem::file_size(g_base + expected));
    // The first file still exists, so its number is taken and another must be chosen.
    const uint32_t second = api("GetTempFileNameA", {text("C:\\TEMP"), text("pq"), 0, buffer()});
    EXPECT_NE(first, second);
    EXPECT_NE(0u, second);

    EXPECT_EQ(0u, api("GetTempFileNameA", {0, text("x"), 1, buffer()}));
    EXPECT_EQ(5u, last_error());
    // A folder name of 3 + 244 = 247 characters ends in a fatal stop, not in an error code.
    const std::string long_path = "C:\\" + std::string(244, 'd');
    std::string log = captured(
        [&] { EXPECT_THROW(api("GetTempFileNameA", {text(long_path), 0, 1, buffer()}), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, log.find("_GetTempFileNameA: [TODO] lpPathName=")) << log;
    vm_state_reset();
}

TEST_F(Kernel32Find, SearchPathDoesNotSearch)
{
    std::string log =
        captured([&] { EXPECT_EQ(10u, api("SearchPathA", {0, text("foo.dll"), 0, 260, buffer(), buffer(0x200)})); });
    // The answer is simply the current directory joined with the name. No foo.dll was created, so
    // success does not mean that the file exists.
    EXPECT_EQ("C:\\foo.dll", out());
    EXPECT_EQ(buffer(3), word(0x6200));
    // The A call logs under the W name, which shows that it goes through the wide form.
    EXPECT_NE(std::string::npos, log.find("_SearchPathW: [TODO] need to search path")) << log;
    // The name already has an extension, so the ".dll" argument is not appended.
    EXPECT_EQ(10u, api("SearchPathW", {0, wtext(u"foo.dll"), wtext(u".dll"), 260, buffer(), buffer(0x200)}));
    EXPECT_EQ(0, std::memcmp(block + 0x6000, u"C:\\foo.dll", 22));
    // The file part is a byte address: three units, "C:\", make 6 bytes here against 3 in the ANSI
    // form.
    EXPECT_EQ(buffer(6), word(0x6200));
    // Too small: the size needed and nothing written.
    std::memset(block + 0x6000, 'z', 32);
    EXPECT_EQ(11u, api("SearchPathA", {0, text("foo.dll"), 0, 10, buffer(), 0}));
    EXPECT_EQ(11u, api("SearchPathW", {0, wtext(u"foo.dll"), 0, 10, buffer(), 0}));
    EXPECT_EQ('z', block[0x6000]);
    // The file part follows the last backslash of the answer.
    EXPECT_EQ(14u, api("SearchPathA", {0, text("sub\\foo.dll"), 0, 260, buffer(), buffer(0x200)}));
    EXPECT_EQ(buffer(7), word(0x6200));
}

} // namespace
