// The host-folder back end on temporary app folders: drives as sub-folders, lookups that
// ignore case, every change landing in ".userdata", and no way out of the app's folders.
#include "vm/fs/fs_backend.h"
#include "vm/fs/host/host_fs_internal.h"

#include "platform/libc.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace libc = ruk::libc;
namespace vm = ruk::vm;

namespace {

// Calls the host_* functions directly, without the fs_* layer above them, and checks their answers
// against the real files on disk. A test first lays out a base tree and perhaps a ".userdata"
// tree, then calls mount(), which reads the names into a tree held by the back end, and then
// opens, lists or changes guest paths. Lettered drives are looked up in that tree, while "@:"
// paths go to the host, so several tests ask the same question on both routes. Results are 0 or a
// negative error number. Changes made behind the back end's back after mount() are not what these
// tests cover, so the layout must come first.
constexpr uint32_t RDONLY = vm::FS_O_RDONLY;
constexpr uint32_t RDWR = vm::FS_O_RDWR;
// Write-only access needs create and exactly one of truncate and append; the mode table below
// shows that neither, or both, is refused.
constexpr uint32_t WB = vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC;
constexpr uint32_t AB = vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_APPEND;

// Keeps the low byte of each unit, which is right for ASCII only. The test with a Japanese name
// therefore compares UTF-16 strings.
std::string narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

class HostFsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(vm::memory_init(), 0);
    }

    // The outside folder is a sibling of the app folder and holds a single file, so a test can
    // show that nothing got out by checking that file's text and the entry count.
    void SetUp() override
    {
        char pattern[] = "/tmp/fs_host_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        base = root + "/app";
        userdata = base + "/.userdata";
        outside = root + "/outside";
        std::filesystem::create_directories(userdata);
        std::filesystem::create_directories(outside);
        put(outside + "/victim.txt", "safe");
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Kept out of SetUp because the name tree is built here, so each test must put its files in
    // place first.
    void mount() { ASSERT_EQ(vm::host_fs_init(base.c_str()), 0); }

    static void put(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string get(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Uses lstat, so a link counts as present even when its target is missing.
    static bool exists(const std::string& path)
    {
        struct ::stat status;
        return ::lstat(path.c_str(), &status) == 0;
    }

    // The record is held by pointer, so its address stays the same when the result is moved. After
    // a result of 0 the caller must close it through its ops; destroying the record does not do
    // so.
    struct open_result {
        int result;
        std::unique_ptr<vm::fs_file> file;
    };

    // Fills in just the path and the flags, the rest being zero, then calls the back end. The path
    // must fit the record's array together with its terminator.
    static open_result open(const std::u16string& path, uint32_t flags)
    {
        auto file = std::make_unique<vm::fs_file>();
        std::copy(path.begin(), path.end(), file->path);
        file->path[path.size()] = u'\0';
        file->flags = flags;
        int result = vm::host_open(file.get());
        return {result, std::move(file)};
    }

    // Goes back to the start first, so it can follow other reads or writes. One read of 4096 bytes
    // is made, so test files must be no longer than that.
    static std::string read_all(vm::fs_file* file)
    {
        EXPECT_EQ(file->ops->seek(file, 0, 0), 0);
        std::string content(4096, '\0');
        int64_t count = file->ops->read(file, content.data(), content.size());
        EXPECT_GE(count, 0);
        content.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return content;
    }

    // The whole content of a guest file read through the back end; "<error N>" when it does not open.
    static std::string read_guest(const std::u16string& path)
    {
        open_result opened = open(path, RDONLY);
        if (opened.result != 0) {
            return "<error " + std::to_string(opened.result) + ">";
        }
        std::string content = read_all(opened.file.get());
        EXPECT_EQ(opened.file->ops->close(opened.file.get()), 0);
        return content;
    }

    // Returns the open error, or else the result of the close. The close matters: the size shown
    // by host_stat follows a write only once the file is closed.
    static int write_guest(const std::u16string& path, uint32_t flags, const std::string& data)
    {
        open_result opened = open(path, flags);
        if (opened.result != 0) {
            return opened.result;
        }
        vm::fs_file* file = opened.file.get();
        EXPECT_EQ(file->ops->write(file, data.data(), data.size()), static_cast<int64_t>(data.size()));
        return file->ops->close(file);
    }

    // Names of a listing, each with its count and the size of its last occurrence.
    static std::map<std::string, std::pair<int, uint64_t>> list(const std::u16string& folder)
    {
        // The count per name is what reveals an entry listed twice, which a plain set of names
        // would hide.
        std::map<std::string, std::pair<int, uint64_t>> names;
        vm::fs_dir dir{};
        std::copy(folder.begin(), folder.end(), dir.path);
        EXPECT_EQ(vm::host_opendir(&dir), 0);
        // A failed open leaves ops null; the empty map then lets the caller's own checks fail
        // instead of the loop crashing.
        if (dir.ops == nullptr) {
            return names;
        }
        vm::fs_dirent entry;
        int result;
        while ((result = dir.ops->read(&dir, &entry)) == 0) {
            auto& slot = names[narrow(entry.name)];
            ++slot.first;
            slot.second = entry.stat.size;
        }
        // After the last entry the reader answers -2, so this value is the normal end and another
        // one means the listing broke off.
        EXPECT_EQ(result, -2);
        EXPECT_EQ(dir.ops->close(&dir), 0);
        return names;
    }

    std::string root;
    std::string base;
    std::string userdata;
    std::string outside;
};

// Read-only access ignores create and truncate. Read-write works alone as "r+b", but once create,
// append or truncate is given it needs create with exactly one of the other two. An access value
// of 3 has no mode at all.
TEST_F(HostFsTest, OpenModeFollowsAccessCreateAppendAndTruncate)
{
    using namespace vm;
    struct row {
        uint32_t flags;
        const char* mode;
    } rows[] = {
        {FS_O_RDONLY, "rb"},
        {FS_O_RDONLY | FS_O_CREAT | FS_O_TRUNC, "rb"},
        {FS_O_WRONLY | FS_O_CREAT | FS_O_APPEND, "ab"},
        {FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY, "wb"},
        {FS_O_RDWR | FS_O_CREAT | FS_O_APPEND, "a+b"},
        {FS_O_RDWR | FS_O_CREAT | FS_O_TRUNC, "w+b"},
        {FS_O_RDWR, "r+b"},
        {FS_O_WRONLY, nullptr},
        {FS_O_WRONLY | FS_O_TRUNC, nullptr},
        {FS_O_WRONLY | FS_O_CREAT, nullptr},
        {FS_O_WRONLY | FS_O_CREAT | FS_O_APPEND | FS_O_TRUNC, nullptr},
        {FS_O_RDWR | FS_O_CREAT, nullptr},
        {FS_O_RDWR | FS_O_APPEND, nullptr},
        {FS_O_RDWR | FS_O_TRUNC, nullptr},
        {0x3 | FS_O_CREAT | FS_O_TRUNC, nullptr},
    };
    for (const row& r : rows) {
        fs_file file{};
        file.flags = r.flags;
        const char* mode = fs_open_mode(&file);
        if (r.mode == nullptr) {
            EXPECT_EQ(mode, nullptr) << std::hex << r.flags;
        } else {
            ASSERT_NE(mode, nullptr) << std::hex << r.flags;
            EXPECT_STREQ(mode, r.mode) << std::hex << r.flags;
        }
    }
    // Flags without a mode come back from host_open as -22, and nothing has to be mounted for
    // that.
    EXPECT_EQ(open(u"c:/x.txt", vm::FS_O_WRONLY).result, -22);
}

// A drive letter becomes a folder under ".userdata", while "@:" adds none: "c:/save/slot.dat"
// gives "/c/save/slot.dat" and "@:/cfg/a.ini" gives "/cfg/a.ini". Asking for creation makes the
// parent folders but not the file.
TEST_F(HostFsTest, UserdataPathCreatesFoldersOnlyWhenAsked)
{
    mount();
    char buffer[1024];
    ASSERT_EQ(vm::fs_userdata_path(u"c:/save/slot.dat", buffer, sizeof buffer, false), 0);
    EXPECT_EQ(std::string(buffer), userdata + "/c/save/slot.dat");
    EXPECT_FALSE(exists(userdata + "/c"));

    ASSERT_EQ(vm::fs_userdata_path(u"c:\\save\\slot.dat", buffer, sizeof buffer, true), 0);
    EXPECT_EQ(std::string(buffer), userdata + "/c/save/slot.dat");
    EXPECT_TRUE(std::filesystem::is_directory(userdata + "/c/save"));
    EXPECT_FALSE(exists(userdata + "/c/save/slot.dat"));
    EXPECT_EQ(vm::fs_userdata_path(u"c:/save/slot.dat", buffer, sizeof buffer, true), 0); // folders exist: fine

    ASSERT_EQ(vm::fs_userdata_path(u"@:/cfg/a.ini", buffer, sizeof buffer, true), 0);
    EXPECT_EQ(std::string(buffer), userdata + "/cfg/a.ini");
    EXPECT_TRUE(std::filesystem::is_directory(userdata + "/cfg"));

    // Refused are "..", a drive without a slash after it, a digit as drive and a capital drive
    // letter; this function does not fold the drive's case.
    for (const char16_t* bad : {u"c:/../x", u"@:/../../x", u"c:x", u"1:/x", u"C:/x", u"c:\\..\\x"}) {
        EXPECT_EQ(vm::fs_userdata_path(bad, buffer, sizeof buffer, true), -1) << narrow(bad);
    }
    // A path that does not fit in 16 bytes is an error, not a shortened path that could name
    // another file.
    EXPECT_EQ(vm::fs_userdata_path(u"c:/a/very/long/name", buffer, 16, false), -1);
}

TEST_F(HostFsTest, ReadsIgnoreCaseOnEveryRoute)
{
    put(base + "/c/Data/Save.DAT", "base save");
    put(base + "/CONFIG.TXT", "config");
    mount();
    EXPECT_EQ(read_guest(u"c:/data/save.dat"), "base save");   // through the tree
    EXPECT_EQ(read_guest(u"@:/c/data/save.dat"), "base save"); // straight to the host
    EXPECT_EQ(read_guest(u"@:/config.txt"), "config");
    vm::fs_stat status{};
    EXPECT_EQ(vm::host_stat(u"c:/data/save.dat", &status), 0);
    EXPECT_EQ(status.size, 9u);
    EXPECT_EQ(vm::host_stat(u"@:/config.txt", &status), 0);
    EXPECT_EQ(status.size, 6u);
    EXPECT_EQ(read_guest(u"c:/data/missing.dat"), "<error -2>");
}

TEST_F(HostFsTest, WriteOpensLandInUserdataAndNeverChangeTheBase)
{
    struct row {
        uint32_t flags;
        std::string expected;
    } rows[] = {
        {RDWR, "XYllo"},      // copied first, then overwritten in place
        {WB, "XY"},           // the copy is truncated by the mode
        {AB, "helloXY"},      // copied first, then appended
        {RDWR | vm::FS_O_CREAT | vm::FS_O_TRUNC, "XY"},
    };
    for (const row& r : rows) {
        // Each row needs a fresh overlay and a new mount; otherwise the copy left by the row
        // before would be opened instead of the base file.
        std::filesystem::remove_all(userdata);
        std::filesystem::create_directories(userdata);
        put(base + "/c/Save/Game.DAT", "hello");
        mount();
        ASSERT_EQ(write_guest(u"c:/save/game.dat", r.flags, "XY"), 0) << std::hex << r.flags;
        EXPECT_EQ(get(base + "/c/Save/Game.DAT"), "hello");
        // With "hello" in the base, read-write puts "XY" over the first two bytes, giving "XYllo",
        // truncating leaves "XY" and appending gives "helloXY".
        EXPECT_EQ(get(userdata + "/c/save/game.dat"), r.expected) << std::hex << r.flags;
        EXPECT_EQ(read_guest(u"c:/save/game.dat"), r.expected);
        vm::fs_stat status{};
        ASSERT_EQ(vm::host_stat(u"c:/save/game.dat", &status), 0);
        EXPECT_EQ(status.size, r.expected.size());
        // The mark tells that a copy now stands for the base file, and it appears without a new
        // mount.
        EXPECT_NE(status.mode & vm::FS_MODE_USERDATA_COPY, 0u);
    }
}

// Opening with truncation and closing without a write is already a change: the copy exists and is
// empty. New files and folders enter the tree at once, so host_stat finds them with no second
// mount.
TEST_F(HostFsTest, WbOfBaseFileLeavesEmptyCopyAndNewFilesGetNodes)
{
    put(base + "/c/a.bin", "content");
    mount();
    open_result opened = open(u"c:/a.bin", WB);
    ASSERT_EQ(opened.result, 0);
    ASSERT_EQ(opened.file->ops->close(opened.file.get()), 0);
    EXPECT_EQ(get(userdata + "/c/a.bin"), "");
    EXPECT_EQ(get(base + "/c/a.bin"), "content");

    ASSERT_EQ(vm::host_mkdir(u"c:/fresh"), 0);
    ASSERT_EQ(write_guest(u"c:/fresh/new.txt", WB, "12345"), 0);
    vm::fs_stat status{};
    ASSERT_EQ(vm::host_stat(u"c:/fresh/new.txt", &status), 0);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_REGULAR);
    EXPECT_FALSE(exists(base + "/c/fresh"));
}

// The mount records the size of the base file, 5, although reads already come from the 2-byte
// copy. Closing a write refreshes it: "x" over "ab" gives "xb", so the size becomes 2.
TEST_F(HostFsTest, FileInBothTreesReadsCopyAndReportsBaseSizeUntilAWriteCloses)
{
    put(base + "/c/f.txt", "12345");
    put(userdata + "/c/f.txt", "ab");
    mount();
    vm::fs_stat status{};
    ASSERT_EQ(vm::host_stat(u"c:/f.txt", &status), 0);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(status.mode & (vm::FS_MODE_USERDATA_COPY | vm::FS_MODE_IN_BOTH_TREES),
              vm::FS_MODE_USERDATA_COPY | vm::FS_MODE_IN_BOTH_TREES);
    EXPECT_EQ(read_guest(u"c:/f.txt"), "ab");
    ASSERT_EQ(write_guest(u"c:/f.txt", RDWR, "x"), 0);
    ASSERT_EQ(vm::host_stat(u"c:/f.txt", &status), 0);
    EXPECT_EQ(status.size, 2u);
    EXPECT_EQ(get(userdata + "/c/f.txt"), "xb");
    EXPECT_EQ(get(base + "/c/f.txt"), "12345");
}

// "Shared.txt" and "shared.txt" count as one name because case is ignored; the entry takes the
// spelling and the size from ".userdata". With the two names found in one tree only, plus "." and
// "..", that makes five.
TEST_F(HostFsTest, ListingGivesANamePresentInBothTreesOnce)
{
    put(base + "/c/dir/Shared.txt", "base");
    put(base + "/c/dir/base_only.txt", "b");
    put(userdata + "/c/dir/shared.txt", "userdata");
    put(userdata + "/c/dir/mine.txt", "m");
    mount();
    auto names = list(u"c:/dir/");
    ASSERT_EQ(names.size(), 5u);
    for (const char* name : {".", "..", "base_only.txt", "mine.txt"}) {
        EXPECT_EQ(names[name].first, 1) << name;
    }
    EXPECT_EQ(names["shared.txt"].first, 1);
    EXPECT_EQ(names["shared.txt"].second, 8u); // the copy stands for the base file
    EXPECT_EQ(names.count("Shared.txt"), 0u);

    // The folder "dir" exists in both trees as well and must also be merged into one entry.
    auto base_only = list(u"c:/");
    EXPECT_EQ(base_only["dir"].first, 1);
    vm::fs_dir dir{};
    std::u16string missing = u"c:/nowhere/";
    std::copy(missing.begin(), missing.end(), dir.path);
    EXPECT_EQ(vm::host_opendir(&dir), -2);
}

// The host layer lists names as the host spells them; the back end reads them in UTF-16.
TEST_F(HostFsTest, HostListingNamesReachTheFileLayerInUtf16)
{
    put(base + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", "12345"); // "日本.txt" in UTF-8
    libc::dir* listing = libc::opendir(base.c_str());
    ASSERT_NE(listing, nullptr);
    std::map<std::u16string, uint64_t> sizes;
    vm::fs_dirent buffer;
    // Here the end is a result of 0 with a null entry, unlike the guest listing, which ends with
    // -2.
    for (;;) {
        vm::fs_dirent* entry = nullptr;
        ASSERT_EQ(vm::host_read_dir(listing, &buffer, &entry), 0);
        if (entry == nullptr) {
            break;
        }
        EXPECT_EQ(entry, &buffer);
        // The entry points into the one shared buffer, so name and size are copied before the next
        // call overwrites them.
        sizes[entry->name] = entry->stat.size;
    }
    EXPECT_EQ(libc::closedir(listing), 0);
    ASSERT_EQ(sizes.count(u"\u65E5\u672C.txt"), 1u);
    EXPECT_EQ(sizes[u"\u65E5\u672C.txt"], 5u);
    // This lower-level listing shows what the host folder holds, ".userdata" included.
    EXPECT_EQ(sizes.count(u".userdata"), 1u);
}

// Covers two ways a copy comes about: "made.txt" gets one by a write after the mount, "both.txt"
// had one before it. Removing either must bring back the base size of 5 and drop the copy mark,
// while "only.txt", with no base file, vanishes.
TEST_F(HostFsTest, RemovingACopyLeavesTheBaseFileVisible)
{
    put(base + "/c/made.txt", "base1");
    put(base + "/c/both.txt", "base2");
    put(userdata + "/c/both.txt", "copy");
    put(userdata + "/c/only.txt", "only");
    mount();
    ASSERT_EQ(write_guest(u"c:/made.txt", RDWR, "COPY"), 0);
    for (const char16_t* path : {u"c:/made.txt", u"c:/both.txt"}) {
        ASSERT_EQ(vm::host_remove(path), 0) << narrow(path);
        vm::fs_stat status{};
        ASSERT_EQ(vm::host_stat(path, &status), 0) << narrow(path);
        EXPECT_EQ(status.size, 5u);
        EXPECT_EQ(status.mode & vm::FS_MODE_USERDATA_COPY, 0u);
        EXPECT_EQ(vm::host_access(path, 0), 0);
    }
    EXPECT_EQ(read_guest(u"c:/made.txt"), "base1");
    EXPECT_EQ(read_guest(u"c:/both.txt"), "base2");
    EXPECT_EQ(list(u"c:/")["made.txt"].first, 1);

    ASSERT_EQ(vm::host_remove(u"c:/only.txt"), 0);
    vm::fs_stat status{};
    EXPECT_EQ(vm::host_stat(u"c:/only.txt", &status), -2);
    EXPECT_EQ(vm::host_access(u"c:/only.txt", 0), -2);
}

// Removing and renaming act on ".userdata" alone, so a file found only in the base counts as
// missing there and gives -2, although host_stat still sees it.
TEST_F(HostFsTest, BaseOnlyEntriesCanBeNeitherRemovedNorRenamed)
{
    put(base + "/c/keep.txt", "keep");
    mount();
    EXPECT_EQ(vm::host_remove(u"c:/keep.txt"), -2);
    EXPECT_EQ(vm::host_rename(u"c:/keep.txt", u"c:/moved.txt"), -2);
    EXPECT_EQ(get(base + "/c/keep.txt"), "keep");
    vm::fs_stat status{};
    EXPECT_EQ(vm::host_stat(u"c:/keep.txt", &status), 0);
    EXPECT_EQ(vm::host_stat(u"c:/moved.txt", &status), -2);
}

TEST_F(HostFsTest, FolderChangesStayInUserdata)
{
    std::filesystem::create_directories(base + "/c/BaseDir");
    mount();
    ASSERT_EQ(vm::host_mkdir(u"c:/new"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(userdata + "/c/new"));
    // The three outcomes differ: -17 for a name already in ".userdata", -2 for a missing parent,
    // and 0 for a folder that so far exists only in the base.
    EXPECT_EQ(vm::host_mkdir(u"c:/new"), -17);
    EXPECT_EQ(vm::host_mkdir(u"c:/missing/sub"), -2);
    EXPECT_EQ(vm::host_mkdir(u"c:/basedir"), 0); // made under .userdata, marked
    vm::fs_stat status{};
    ASSERT_EQ(vm::host_stat(u"c:/basedir", &status), 0);
    EXPECT_NE(status.mode & vm::FS_MODE_USERDATA_COPY, 0u);
    ASSERT_EQ(vm::host_stat(u"c:/new", &status), 0);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_DIRECTORY);

    ASSERT_EQ(write_guest(u"c:/new/x.txt", WB, "x"), 0);
    ASSERT_EQ(write_guest(u"c:/new/other.txt", WB, "o"), 0);
    ASSERT_EQ(vm::host_rename(u"c:/new/x.txt", u"c:/new/y.txt"), 0);
    EXPECT_EQ(vm::host_stat(u"c:/new/x.txt", &status), -2);
    EXPECT_EQ(vm::host_stat(u"c:/new/y.txt", &status), 0);
    EXPECT_EQ(get(userdata + "/c/new/y.txt"), "x");
    EXPECT_EQ(vm::host_rename(u"c:/new/y.txt", u"c:/new/other.txt"), -13); // never replaces
    EXPECT_EQ(get(userdata + "/c/new/other.txt"), "o");
    // Renaming onto itself must be let through before the check for an existing target, which
    // would otherwise answer -13.
    EXPECT_EQ(vm::host_rename(u"c:/new/y.txt", u"c:/new/y.txt"), 0);
    EXPECT_EQ(vm::host_stat(u"c:/new/y.txt", &status), 0);

    EXPECT_LT(vm::host_rmdir(u"c:/new"), 0); // not empty
    EXPECT_EQ(vm::host_remove(u"c:/new"), -13); // folders go through rmdir
    ASSERT_EQ(vm::host_remove(u"c:/new/y.txt"), 0);
    ASSERT_EQ(vm::host_remove(u"c:/new/other.txt"), 0);
    ASSERT_EQ(vm::host_rmdir(u"c:/new"), 0);
    EXPECT_EQ(vm::host_stat(u"c:/new", &status), -2);
    EXPECT_FALSE(exists(userdata + "/c/new"));
    EXPECT_EQ(vm::host_rmdir(u"c:/basedir"), 0);
    // Only the copy under ".userdata" was removed, so the lookup falls back to the base folder.
    EXPECT_EQ(vm::host_stat(u"c:/basedir", &status), 0); // the base folder is still there
    EXPECT_TRUE(std::filesystem::is_directory(base + "/c/BaseDir"));
    // The top of a drive is no folder a guest may remove; for "@:" it would be ".userdata" itself.
    EXPECT_LT(vm::host_rmdir(u"c:/"), 0);
    EXPECT_LT(vm::host_rmdir(u"@:/"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(userdata));
}

// The modes are bits: 0 asks for existence, 4 for reading, 2 for writing and 6 for both. A mode of
// 1 is refused with -22, and a drive that cannot exist, such as "#:", gives -2 like a missing
// file.
TEST_F(HostFsTest, StatusAccessAndVolume)
{
    put(base + "/c/rw.txt", "rw");
    put(base + "/c/ro.txt", "ro");
    ASSERT_EQ(::chmod((base + "/c/ro.txt").c_str(), 0444), 0);
    std::filesystem::create_directories(base + "/c/folder");
    mount();
    struct row {
        const char16_t* path;
        int mode;
        int expected;
    } rows[] = {
        {u"c:/rw.txt", 0, 0},  {u"c:/rw.txt", 4, 0},    {u"c:/rw.txt", 6, 0},    {u"c:/ro.txt", 4, 0},
        {u"c:/ro.txt", 2, -13}, {u"c:/ro.txt", 6, -13}, {u"c:/none.txt", 0, -2}, {u"#:/rw.txt", 0, -2},
        {u"c:/rw.txt", 1, -22}, {u"@:/c/rw.txt", 2, 0}, {u"@:/c/none", 0, -2},
    };
    for (const row& r : rows) {
        EXPECT_EQ(vm::host_access(r.path, r.mode), r.expected) << narrow(r.path) << " " << r.mode;
    }
    // Asking after a file that is not there (as a program does before creating it) is no error.
    testing::internal::CaptureStderr();
    vm::fs_stat missing{};
    EXPECT_EQ(vm::host_access(u"c:/none.txt", 0), -2);
    EXPECT_EQ(vm::host_stat(u"c:/none.txt", &missing), -2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(" E/"), std::string::npos) << log;
    vm::fs_stat status{};
    ASSERT_EQ(vm::host_stat(u"c:/folder/", &status), 0);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_DIRECTORY);
    ASSERT_EQ(vm::host_stat(u"c:/rw.txt", &status), 0);
    EXPECT_EQ(status.size, 2u);
    EXPECT_EQ(vm::host_stat(u"#:/rw.txt", &status), -2);
    EXPECT_EQ(vm::host_stat(u"@:/c/none", &status), -2);

    vm::fs_statfs volume{};
    ASSERT_EQ(vm::host_statfs(u"@:/", &volume), 0);
    EXPECT_GT(volume.block_size, 0u);
    EXPECT_GT(volume.total_blocks, 0u);
    EXPECT_EQ(vm::host_statfs(u"c:/", &volume), 0);
    EXPECT_LT(vm::host_statfs(u"q:/nothing/", &volume), 0);
}

// Capture starts before the mount because the dump is printed during it. An entry with others
// after it gets the branch sign, the last one gets the corner, and children of a folder that is
// not last are drawn behind a vertical bar. The leading "] " and the newline pin down whole lines.
TEST_F(HostFsTest, TreeDumpWritesUtf8)
{
    put(base + "/c/folder/inner.txt", "");
    put(base + "/c/last.txt", "");
    testing::internal::CaptureStderr();
    mount();
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"] C:\\\n", "] \u251c\u2500folder\\\n", "] \u2502 \u2514\u2500inner.txt\n", "] \u2514\u2500last.txt\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(HostFsTest, DrivesAreSubFoldersAndTheAppDriveIsTheTop)
{
    put(base + "/c/x.txt", "on C");
    put(base + "/d/x.txt", "on D");
    put(base + "/top.txt", "on @");
    mount();
    EXPECT_EQ(read_guest(u"c:/x.txt"), "on C");
    EXPECT_EQ(read_guest(u"d:/x.txt"), "on D");
    EXPECT_EQ(read_guest(u"@:/top.txt"), "on @");
    // Drive C is the sub-folder "c" of the top, so this path and "c:/x.txt" reach the same file.
    EXPECT_EQ(read_guest(u"@:/c/x.txt"), "on C");
    EXPECT_EQ(read_guest(u"e:/x.txt"), "<error -2>");
    ASSERT_EQ(write_guest(u"@:/new.txt", WB, "top"), 0);
    // There is no "sub" folder yet: opening for writing creates the missing parents, whereas
    // host_mkdir refuses with -2.
    ASSERT_EQ(write_guest(u"d:/sub/new.txt", WB, "d"), 0);
    EXPECT_EQ(get(userdata + "/new.txt"), "top");
    EXPECT_EQ(get(userdata + "/d/sub/new.txt"), "d");
    EXPECT_FALSE(exists(base + "/new.txt"));
    EXPECT_EQ(read_guest(u"@:/new.txt"), "top");
    ASSERT_EQ(write_guest(u"@:/top.txt", AB, "!"), 0);
    EXPECT_EQ(get(userdata + "/top.txt"), "on @!");
    EXPECT_EQ(get(base + "/top.txt"), "on @");
}

// Three links lead outside: a file link and a folder link in ".userdata", and a file link in the
// base. Writing through the first two must fail whether the link is the last part of the path or a
// folder on the way, and on both the drive route and the "@:" route.
TEST_F(HostFsTest, SymbolicLinksNeverLeadAWriteOutsideUserdata)
{
    std::filesystem::create_directories(userdata + "/c");
    ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (userdata + "/c/evil.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (userdata + "/c/out").c_str()), 0);
    std::filesystem::create_directories(base + "/c");
    ASSERT_EQ(::symlink((outside + "/victim.txt").c_str(), (base + "/c/link.txt").c_str()), 0);
    mount();

    for (uint32_t flags : {RDWR, WB, AB}) {
        EXPECT_EQ(open(u"c:/evil.txt", flags).result, -13) << flags;
        EXPECT_EQ(open(u"@:/c/evil.txt", flags).result, -13) << flags;
        EXPECT_EQ(open(u"c:/out/victim.txt", flags).result, -13) << flags;
        EXPECT_EQ(open(u"c:/out/new.txt", flags).result, -13) << flags;
    }
    // Only failure is asked for here, not a certain number, since the path also needs a folder
    // that does not exist.
    EXPECT_LT(open(u"c:/out/sub/new.txt", WB).result, 0);
    EXPECT_EQ(vm::host_mkdir(u"c:/out/made"), -13);
    EXPECT_EQ(vm::host_remove(u"c:/out/victim.txt"), -13);
    // Both ends of a rename are checked: first the source lies behind the link, then the target.
    EXPECT_EQ(vm::host_rename(u"c:/out/victim.txt", u"c:/moved.txt"), -13);
    EXPECT_EQ(vm::host_rename(u"c:/evil.txt", u"c:/out/moved.txt"), -13);

    // A link in the base tree that leads outside is neither read nor copied.
    EXPECT_EQ(read_guest(u"c:/link.txt"), "<error -13>");
    EXPECT_EQ(write_guest(u"c:/link.txt", RDWR, "SA"), -13);
    // The refusal must come before the copy step, or the outside text would end up in ".userdata".
    EXPECT_FALSE(exists(userdata + "/c/link.txt"));

    EXPECT_EQ(get(outside + "/victim.txt"), "safe");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
}

// Paths with "." or ".." parts, or with a bad drive, are refused by their form, so the answer is
// -22 even where the target exists. A rename is tried with the bad path on either side.
TEST_F(HostFsTest, PathsThatClimbOutAreRefused)
{
    put(base + "/c/ok.txt", "ok");
    mount();
    for (const char16_t* bad : {u"c:/../../outside/victim.txt", u"c:/..", u"@:/../outside/victim.txt",
                                u"c:\\..\\..\\outside\\victim.txt", u"@:/./x", u"c:x", u"1:/x"}) {
        std::string name = narrow(bad);
        EXPECT_EQ(open(bad, RDONLY).result, -22) << name;
        EXPECT_EQ(open(bad, WB).result, -22) << name;
        EXPECT_EQ(vm::host_mkdir(bad), -22) << name;
        EXPECT_EQ(vm::host_remove(bad), -22) << name;
        EXPECT_EQ(vm::host_rmdir(bad), -22) << name;
        EXPECT_EQ(vm::host_rename(u"c:/ok.txt", bad), -22) << name;
        EXPECT_EQ(vm::host_rename(bad, u"c:/ok2.txt"), -22) << name;
        vm::fs_statfs volume{};
        EXPECT_EQ(vm::host_statfs(bad, &volume), -22) << name;
        vm::fs_dir dir{};
        std::u16string text = bad;
        std::copy(text.begin(), text.end(), dir.path);
        EXPECT_EQ(vm::host_opendir(&dir), -22) << name;
    }
    vm::fs_stat status{};
    EXPECT_EQ(vm::host_stat(u"@:/../outside/victim.txt", &status), -22);
    EXPECT_EQ(vm::host_access(u"@:/../outside/victim.txt", 0), -22);
    // A lettered drive is answered from the tree, which has no node called "..", so the result is
    // -2 where the "@:" route above gives -22.
    EXPECT_EQ(vm::host_stat(u"c:/../../outside/victim.txt", &status), -2);
    EXPECT_EQ(get(outside + "/victim.txt"), "safe");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
    EXPECT_EQ(get(base + "/c/ok.txt"), "ok");
}

TEST_F(HostFsTest, StreamsSeekReadAndRejectFoldersAndBadOrigins)
{
    put(base + "/c/data.bin", "0123456789");
    std::filesystem::create_directories(base + "/c/folder");
    mount();
    EXPECT_EQ(open(u"c:/folder", RDONLY).result, -21);
    EXPECT_EQ(open(u"@:/c/folder", RDONLY).result, -21);
    EXPECT_EQ(open(u"c:/folder", WB).result, -21);

    open_result opened = open(u"c:/data.bin", RDONLY);
    ASSERT_EQ(opened.result, 0);
    vm::fs_file* file = opened.file.get();
    // The origins are 0 for the start, 1 for the current position and 2 for the end, and the new
    // position is returned: 10, then 4, then 4 - 1 = 3.
    EXPECT_EQ(file->ops->seek(file, 0, 2), 10);
    EXPECT_EQ(file->ops->seek(file, 4, 0), 4);
    EXPECT_EQ(file->ops->seek(file, -1, 1), 3);
    char bytes[8] = {};
    EXPECT_EQ(file->ops->read(file, bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "3456");
    // The read before ended at position 7, so 3 of the 10 bytes are left; a short count is not an
    // error.
    EXPECT_EQ(file->ops->read(file, bytes, 8), 3); // short at the end
    EXPECT_EQ(file->ops->seek(file, 0, 3), -22);
    EXPECT_EQ(file->ops->flush(file), 0);
    EXPECT_EQ(file->ops->close(file), 0);
}

// A drive's top is refused with or without its slash, and as the target of a rename too, so the
// overlay folder cannot be replaced by a file.
TEST_F(HostFsTest, DrivesAndTheOverlayItselfAreNeverRemovedOrMoved)
{
    std::filesystem::create_directories(userdata + "/c");
    put(userdata + "/c/a.txt", "a");
    mount();
    for (const char16_t* root_path : {u"c:/", u"@:/", u"c:"}) {
        EXPECT_EQ(vm::host_remove(root_path), -13) << narrow(root_path);
        EXPECT_EQ(vm::host_rmdir(root_path), -13) << narrow(root_path);
        EXPECT_EQ(vm::host_rename(root_path, u"c:/moved"), -13) << narrow(root_path);
        EXPECT_EQ(vm::host_rename(u"c:/a.txt", root_path), -13) << narrow(root_path);
    }
    EXPECT_EQ(get(userdata + "/c/a.txt"), "a");
}

// Changes are worked out from the path under ".userdata" and need no tree node, so each one still
// succeeds when the tree is empty.
TEST_F(HostFsTest, WithoutTheTreeChangesActOnUserdataPathsOnly)
{
    put(base + "/c/f.txt", "b");
    mount();
    vm::host_tree_clear(); // as with the package back end: the tree is never built
    ASSERT_EQ(vm::host_mkdir(u"c:/z"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(userdata + "/c/z"));
    ASSERT_EQ(write_guest(u"c:/z/n.txt", WB, "n"), 0);
    ASSERT_EQ(vm::host_rename(u"c:/z/n.txt", u"c:/z/m.txt"), 0);
    EXPECT_EQ(get(userdata + "/c/z/m.txt"), "n");
    ASSERT_EQ(vm::host_remove(u"c:/z/m.txt"), 0);
    ASSERT_EQ(vm::host_rmdir(u"c:/z"), 0);
    EXPECT_FALSE(exists(userdata + "/c/z"));
    vm::fs_stat status{};
    // host_stat for a drive relies on the tree and finds nothing, while the open below falls back
    // to the host folder and still reads the file.
    EXPECT_EQ(vm::host_stat(u"c:/f.txt", &status), -2);
    EXPECT_EQ(read_guest(u"c:/f.txt"), "b");
}

// "up" points from "sub" back to "c", and "self" points to "c" itself. Following either would list
// the same folders over and over, so each link is entered as a folder without children:
// "c:/sub/up" exists, but "c:/sub/up/sub" does not.
TEST_F(HostFsTest, MountStopsAtLinksBackToAFolderBeingListed)
{
    std::filesystem::create_directories(base + "/c/sub");
    ASSERT_EQ(::symlink("..", (base + "/c/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink(".", (base + "/c/self").c_str()), 0);
    put(base + "/c/sub/f.txt", "f");
    mount();
    vm::fs_stat status{};
    ASSERT_EQ(vm::host_stat(u"c:/sub/up", &status), 0);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_DIRECTORY);
    EXPECT_EQ(vm::host_stat(u"c:/sub/up/sub", &status), -2);
    EXPECT_EQ(vm::host_stat(u"c:/self/sub", &status), -2);
    EXPECT_EQ(read_guest(u"c:/sub/f.txt"), "f");
}

} // namespace
