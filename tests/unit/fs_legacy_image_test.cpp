// The legacy back end on synthetic "rom.vfs" images in temporary folders: the image checks,
// reads through the entry table, copy-on-write, the merged host folders, the adaptor's
// flag and status mapping, and the explicit demo mode.
#include "fs_legacy_image.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/legacy_image/vfs.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace vm = ruk::vm;
namespace libc = ruk::libc;
using fs_legacy_image_test::image_builder;

namespace {

// Content whose every byte tells its offset apart from its neighbours'.
std::string pattern(size_t length, unsigned seed)
{
    // The i / 251 term keeps sectors distinct. 512 * 7 is a multiple of 256, so i * 7 alone would
    // repeat exactly from one sector to the next, and a read from the wrong sector would still
    // compare equal. With seed 1 the bytes at offsets 0, 512 and 1024 are 1, 3 and 5.
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
    }
    return text;
}

// Returns an empty string for a file that cannot be opened as well as for an empty one, so a
// comparison with non-empty text also proves that the file exists.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file and makes its parent folders first. The stream closes when the function
// returns, so the content can be read by whatever runs next.
void write_file(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Moves on by one character after a match, so overlapping matches count too. The tests compare
// with exact counts to catch a message that is logged twice as well as one that is missing.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Counts log lines that carry the " E/" marker. A line counts once however often the marker occurs
// in it.
size_t error_lines(const std::string& log)
{
    size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(" E/") != std::string::npos ? 1 : 0;
    }
    return count;
}

// 1,500 bytes are 512 + 512 + 476, which gives the read tests two sector boundaries and a short
// last sector.
const std::string file_a = pattern(1500, 1); // three sectors, the last one partial
const std::string file_b = pattern(40, 2);

// Gives each test a fresh temporary folder, with the app folder one level below it, and wraps the
// adaptor calls that work on fixed-size path arrays. The mounted context is not part of the
// fixture: it is reached through vfs_get_context(), so a test has to mount its own image before it
// uses paths.
class FsV1Test : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one initialised memory.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(vm::memory_init(), 0);
    }

    void SetUp() override
    {
        // mkdtemp() overwrites the X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char folder[] = "/tmp/fs_legacy_image_test.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        // The app folder lies below root and is not root itself, so tests can put files outside
        // the app, such as a probe image or the target of a link.
        base = root + "/app";
        std::filesystem::create_directories(base);
        // The third argument is the explicit demo switch. It is reset to false for each test; the
        // demo test sets it to true before it mounts.
        ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), false, "");
    }

    void TearDown() override
    {
        // The error_code overload reports a failed removal here instead of throwing, so a clean-up
        // problem cannot fail a test that passed.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // C:/ { A.TXT (1,500 bytes), DATA/ { B.BIN }, EMPTY/ }, and Q:/ when asked.
    std::string standard_image(bool with_q = false) const
    {
        // folder() returns the number that later calls take as the parent, and 0 stands for the
        // top level. Folders are named by their full path with a closing slash, files by their
        // bare name.
        image_builder image;
        uint32_t c = image.folder("C:/", 0);
        // The last argument is the time base of the entry. The listing test reads it back as
        // modification time 1000000, access time 1000001 and creation time 1000002.
        image.file("A.TXT", c, file_a, 1000000);
        uint32_t data = image.folder("C:/DATA/", c);
        image.file("B.BIN", data, file_b, 2000000);
        image.folder("C:/EMPTY/", c);
        if (with_q) {
            image.folder("Q:/", 0);
        }
        return image.build();
    }

    // Writes the image as rom.vfs in the app folder and mounts it. Tests that expect host files in
    // a listing create them before this call. A failed ASSERT leaves only this helper, so the test
    // itself would go on after a failed mount.
    void mount(const std::string& image)
    {
        write_file(base + "/rom.vfs", image);
        ASSERT_EQ(vm::legacy_image_mount(base.c_str()), 0);
    }

    // Fetches the context at each use, so a test that mounts again does not hold on to an earlier
    // pointer.
    vm::vfs_context* context() const { return vm::vfs_get_context(); }

    // Every name a listing of folder (with "*.*" when the pattern is empty) returns.
    std::set<std::u16string> list(const std::u16string& folder, const std::u16string& pattern = u"")
    {
        // The zeroed arrays supply the terminators, since std::copy writes only the characters and
        // checks no bounds. Paths and patterns given here must be shorter than the arrays.
        vm::fs_dir dir{};
        std::copy(folder.begin(), folder.end(), dir.path);
        std::copy(pattern.begin(), pattern.end(), dir.pattern);
        // A set makes the comparison independent of the listing order, but it also folds equal
        // names together, so a name returned twice would go unnoticed.
        std::set<std::u16string> names;
        EXPECT_EQ(vm::legacy_image_opendir(&dir), 0);
        // After a failed opendir there is no operations table to call; the EXPECT above has
        // already recorded the failure.
        if (dir.ops == nullptr) {
            return names;
        }
        vm::fs_dirent entry;
        // Ends at the first non-zero result. That is -2 at the normal end, but another error would
        // also end the loop and show up as missing names.
        while (dir.ops->read(&dir, &entry) == 0) {
            names.insert(entry.name);
        }
        EXPECT_EQ(dir.ops->close(&dir), 0);
        return names;
    }

    // Opens path through the adaptor; the result of legacy_image_open.
    int open(vm::fs_file& file, const std::u16string& path, uint32_t flags)
    {
        // Tests reuse one fs_file for several opens. The reset removes the tail of a longer
        // earlier path and clears ops, which lets a test check that a refused open leaves ops
        // null.
        file = vm::fs_file{};
        std::copy(path.begin(), path.end(), file.path);
        file.flags = flags;
        return vm::legacy_image_open(&file);
    }

    // Reads from the current position, not from the start, and leaves the position at the end of
    // the file. A negative result ends the loop in the same way as 0, so an error appears as text
    // that is too short.
    std::string read_all(vm::fs_file& file)
    {
        std::string text;
        // 333 does not divide 512, so on a longer file the chunks straddle sectors: the second one
        // covers bytes 333 to 665.
        char buffer[333];
        for (int64_t got; (got = file.ops->read(&file, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

    std::string root;
    std::string base;
};

// Reading has no flag of its own: it is what remains when neither FS_O_WRONLY nor FS_O_RDWR is
// given.
constexpr uint32_t read_binary = vm::FS_O_BINARY;
constexpr uint32_t write_new = vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC | vm::FS_O_BINARY;
// Without FS_O_CREAT and FS_O_TRUNC the file has to exist and keeps its content. On a file that is
// only in the image, this is the open that triggers the copy-on-write.
constexpr uint32_t update = vm::FS_O_RDWR | vm::FS_O_BINARY;

// ---------------------------------------------------------------------------------------
// The image checks.

TEST_F(FsV1Test, ImageChecksGiveTheirCodes)
{
    const std::string good = standard_image();
    std::string bad_trailer = good;
    // Changes one bit in the last sector only, so that the trailer no longer agrees with the start
    // of the image.
    bad_trailer[bad_trailer.size() - 512 + 20] ^= 1;
    std::string bad_magic = good;
    bad_magic[2] = 'X';
    // The same byte is changed at both ends. With only the first one changed, the image would
    // already fail as one whose trailer differs, and the magic check would not be reached.
    bad_magic[bad_magic.size() - 512 + 2] = 'X';
    // 1,536 + 512 = 2,048 is a multiple of 512 and both ends are intact, so this image can fail
    // only because it is too short.
    std::string small = good.substr(0, 1536) + good.substr(good.size() - 512); // 2,048 bytes
    struct {
        const char* what;
        std::string image;
        int code;
        const char* line;
    } cases[] = {
        {"good", good, 0, nullptr},
        {"length not a multiple of 512", good.substr(0, good.size() - 100), -9, "vfs: invalid file length."},
        {"2,048 bytes", small, -9, "vfs: invalid file length. (2048)"},
        {"trailer differs", bad_trailer, -7, "vfs: unknown format."},
        {"magic", bad_magic, -7, "vfs: unknown format."},
    };
    for (const auto& c : cases) {
        std::string path = root + "/probe.vfs";
        write_file(path, c.image);
        testing::internal::CaptureStderr();
        int code = vm::vfs_test_vdisk(path.c_str());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.what;
        if (c.line != nullptr) {
            // The expected text once, and one error line in total: a failed check ends the
            // examination, so no second complaint follows.
            EXPECT_EQ(count_of(log, c.line), 1u) << c.what << "\n" << log;
            EXPECT_EQ(error_lines(log), 1u) << c.what;
        } else {
            EXPECT_EQ(error_lines(log), 0u) << log;
        }
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm::vfs_test_vdisk((root + "/missing.vfs").c_str()), -3);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "vfs: stat() failed."), 1u);
}

TEST_F(FsV1Test, TruncatedImageFailsTheMountAndStaysUntouched)
{
    std::string image = standard_image();
    // 300 is not a multiple of 512, so the cut leaves a broken last sector.
    image.resize(image.size() - 300);
    write_file(base + "/rom.vfs", image);
    testing::internal::CaptureStderr();
    // The adaptor answers -1 whatever the check found. The cause, which vfs_test_vdisk() returns
    // as -9, is visible only in the log.
    EXPECT_EQ(vm::legacy_image_mount(base.c_str()), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "vfs: invalid file length."), 1u) << log;
    EXPECT_EQ(count_of(log, "failed to mount VFS (base=\"" + base + "\")"), 1u) << log;
    EXPECT_EQ(read_file(base + "/rom.vfs"), image);
    // A mount that fails must not have started to make host folders for the drives.
    EXPECT_FALSE(std::filesystem::exists(base + "/c"));
}

TEST_F(FsV1Test, MountFailuresWithoutImageOrDriveC)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm::legacy_image_mount(base.c_str()), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "vfs: fopen(\"" + base + "/rom.vfs\") failed."), 1u) << log;
    EXPECT_EQ(count_of(log, "failed to mount VFS"), 1u);

    image_builder only_q;
    only_q.folder("Q:/", 0);
    write_file(base + "/rom.vfs", only_q.build());
    testing::internal::CaptureStderr();
    // Calls vfs_mount() directly, below the adaptor, so the log shows what this layer writes by
    // itself when an image has no drive C.
    EXPECT_EQ(vm::vfs_mount(base.c_str(), "rom.vfs", -1), nullptr);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_lines(log), 0u) << log; // no line of its own
    EXPECT_EQ(vm::vfs_mount(base.c_str(), "rom.vfs", 0), nullptr); // index files are not supported
}

// ---------------------------------------------------------------------------------------
// Reading image files.

TEST_F(FsV1Test, ReadsAtOddOffsetsAcrossSectors)
{
    mount(standard_image());
    // The entry is stored as A.TXT, so this open also relies on names matching in any case.
    int fd = vm::vfs_open(context(), "C:/a.txt", "rb");
    ASSERT_GT(fd, 0);
    struct {
        int64_t offset;
        size_t count;
        size_t expected;
    } cases[] = {
        {700, 10, 10},     // byte 188 of the second sector
        {700, 600, 600},   // into the third sector
        {0, 1500, 1500},   // the whole file
        {511, 2, 2},       // across the first boundary
        {1024, 476, 476},  // the partial last sector
        {1400, 500, 100},  // cut at the end
        {1500, 10, 0},     // at the end
    };
    std::string buffer(2000, '\0');
    for (const auto& c : cases) {
        // An absolute seek makes each row independent of the one before. vfs_seek() answers 0 for
        // success, whereas the adaptor's seek returns the new position.
        ASSERT_EQ(vm::vfs_seek(context(), fd, c.offset, 0), 0);
        int64_t got = vm::vfs_read(context(), fd, buffer.data(), c.count);
        ASSERT_EQ(got, static_cast<int64_t>(c.expected)) << c.offset;
        // For the row at offset 1500 both sides are empty strings; substr() accepts a start equal
        // to the length, so the comparison does not throw.
        EXPECT_EQ(buffer.substr(0, c.expected), file_a.substr(c.offset, c.expected)) << c.offset;
        // The position moves by what was delivered, not by what was asked for: 1400 + 500 is cut
        // to 1400 + 100 = 1500.
        EXPECT_EQ(vm::vfs_tell(context(), fd), c.offset + static_cast<int64_t>(c.expected));
    }
    EXPECT_EQ(vm::vfs_close(context(), fd), 0);
}

TEST_F(FsV1Test, SeekStopsAtTheEntrySize)
{
    mount(standard_image());
    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/A.TXT", read_binary), 0);
    // The end itself is a valid position, so 1500 is accepted and 1501, tried below, is the first
    // one refused. The next two seeks build on this one: 1500 - 500 = 1000 from the end, then 1000
    // + 20 = 1020 from the current position.
    EXPECT_EQ(file.ops->seek(&file, 1500, 0), 1500);
    EXPECT_EQ(file.ops->seek(&file, -500, 2), 1000);
    EXPECT_EQ(file.ops->seek(&file, 20, 1), 1020);
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.ops->seek(&file, 1501, 0), -22);
    EXPECT_EQ(file.ops->seek(&file, -1, 0), -22);
    EXPECT_EQ(file.ops->seek(&file, 0, 3), -22);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "vfs: invalid offset 1501"), 1u) << log;
    EXPECT_EQ(count_of(log, "vfs: invalid offset -1"), 1u) << log;
    EXPECT_EQ(count_of(log, "invalid origin 3"), 1u) << log;
    EXPECT_EQ(file.ops->seek(&file, 0, 1), 1020); // failed seeks leave the position
    char byte = 0;
    EXPECT_EQ(file.ops->write(&file, &byte, 1), -9); // no host stream: refused, not "0 written"
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_LT(file.ops->close(&file), 0); // a stale descriptor
}

TEST_F(FsV1Test, UnsupportedModesAndFlags)
{
    mount(standard_image());
    for (const char* mode : {"ab", "a+b", "xb"}) {
        testing::internal::CaptureStderr();
        // Cleared first, so that the value checked below must come from this open and not from an
        // earlier failure.
        libc::set_errno(0);
        // The file exists in the image, so the refusal can be due only to the mode.
        EXPECT_EQ(vm::vfs_open(context(), "C:/A.TXT", mode), -1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_of(log, std::string("vfs: unsupported mode \"") + mode + "\""), 1u) << log;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    }
    struct {
        uint32_t flags;
        int result;
    } cases[] = {
        {vm::FS_O_BINARY | vm::FS_O_CREAT, -22},
        {vm::FS_O_BINARY | vm::FS_O_TEXT, -22},
        {3 | vm::FS_O_BINARY | vm::FS_O_CREAT | vm::FS_O_TRUNC, -22},
        {vm::FS_O_WRONLY | vm::FS_O_BINARY, -22},                                      // exists, neither
        {vm::FS_O_RDWR | vm::FS_O_CREAT | vm::FS_O_APPEND | vm::FS_O_TRUNC, -22},
        {vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_APPEND | vm::FS_O_BINARY, -22},   // "ab" refused
        {vm::FS_O_RDWR | vm::FS_O_CREAT | vm::FS_O_BINARY, -22},
    };
    for (const auto& c : cases) {
        vm::fs_file file;
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(file, u"C:/A.TXT", c.flags), c.result) << std::hex << c.flags;
        testing::internal::GetCapturedStderr();
        // The adaptor must not attach its operations to a file it did not open; a caller could
        // otherwise read or close through a descriptor that does not exist.
        EXPECT_EQ(file.ops, nullptr);
    }
    vm::fs_file file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(file, u"C:/A.TXT", vm::FS_O_BINARY | vm::FS_O_CREAT), -22);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "invalid flag combination 0x00008100"), 1u);
    // Truncating without FS_O_CREAT is a valid combination, so the answer is -2 for the missing
    // file and not -22 for the flags.
    EXPECT_EQ(open(file, u"C:/NOPE.TXT", vm::FS_O_WRONLY | vm::FS_O_TRUNC | vm::FS_O_BINARY), -2);
    EXPECT_FALSE(std::filesystem::exists(base + "/c/NOPE.TXT"));
}

TEST_F(FsV1Test, UpdateMakesAHostCopyAndLeavesTheImage)
{
    const std::string image = standard_image();
    mount(image);
    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/DATA/B.BIN", update), 0);
    std::string host_copy = base + "/c/DATA/B.BIN";
    // Nothing has been written yet: the copy is made by the open itself, complete and with the
    // image's content.
    ASSERT_TRUE(std::filesystem::exists(host_copy));
    EXPECT_EQ(read_file(host_copy), file_b);
    EXPECT_EQ(read_all(file), file_b);
    // read_all() has left the position at the end, so the write needs this seek to land on bytes 4
    // to 7.
    EXPECT_EQ(file.ops->seek(&file, 4, 0), 4);
    EXPECT_EQ(file.ops->write(&file, "WXYZ", 4), 4);
    EXPECT_EQ(file.ops->close(&file), 0);

    std::string changed = file_b;
    changed.replace(4, 4, "WXYZ");
    EXPECT_EQ(read_file(host_copy), changed);
    ASSERT_EQ(open(file, u"c:/data/b.bin", read_binary), 0); // the copy wins, any case
    EXPECT_EQ(read_all(file), changed);
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_EQ(read_file(base + "/rom.vfs"), image);
    EXPECT_EQ(list(u"C:/DATA/"), (std::set<std::u16string>{u"B.BIN"}));
}

TEST_F(FsV1Test, ThePackageIsNeverWritten)
{
    const std::string image = standard_image();
    mount(image);
    vm::fs_file file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(file, u"@:/rom.vfs", write_new), -13);
    // A different spelling of the name must meet the same refusal, since lookups ignore case.
    EXPECT_EQ(open(file, u"@:/ROM.VFS", update), -13);
    EXPECT_EQ(vm::legacy_image_remove(u"@:/rom.vfs"), -13);
    EXPECT_EQ(vm::legacy_image_rename(u"@:/rom.vfs", u"@:/x.vfs"), -13);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(base + "/rom.vfs"), image);
}

TEST_F(FsV1Test, ChangesThroughTheAppsOwnDriveLandInUserdata)
{
    write_file(base + "/config.txt", "cmd_line=\"C:\\GAME.EXE\"\r\n");
    write_file(base + "/sub/notes.txt", "notes");
    mount(standard_image());
    const std::string userdata = base + "/.userdata";
    // Takes a snapshot of the app folder without .userdata, as "path=content" strings. Folders get
    // an empty content, so an added or removed folder changes the set as well.
    auto own_files = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
            const std::string path = entry.path().string();
            // rfind() with position 0 can match only at the very start, which makes this a test
            // for the prefix.
            if (path.rfind(userdata, 0) != 0) {
                names.insert(path + "=" + (entry.is_regular_file() ? read_file(path) : ""));
            }
        }
        return names;
    };
    // Taken after the mount, so whatever the mount itself creates does not count as a change.
    const std::set<std::string> before = own_files();
    testing::internal::CaptureStderr();

    // An update starts from the app's file; the copy is read from then on.
    vm::fs_file file;
    ASSERT_EQ(open(file, u"@:/config.txt", update), 0);
    EXPECT_EQ(file.ops->write(&file, "XX", 2), 2);
    EXPECT_EQ(file.ops->close(&file), 0);
    // The two bytes replace "cm" of "cmd_line" and the rest stays, which shows that the copy was
    // filled from the app's file before the write.
    EXPECT_EQ(read_file(userdata + "/config.txt"), "XXd_line=\"C:\\GAME.EXE\"\r\n");
    ASSERT_EQ(open(file, u"@:/CONFIG.TXT", read_binary), 0);
    EXPECT_EQ(read_all(file), "XXd_line=\"C:\\GAME.EXE\"\r\n");
    file.ops->close(&file);
    // A file planted beside the app's own ones, in a folder of its own as well.
    ASSERT_EQ(open(file, u"@:/user.reg", write_new), 0);
    EXPECT_EQ(file.ops->write(&file, "planted", 7), 7);
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_EQ(read_file(userdata + "/user.reg"), "planted");
    vm::fs_stat status{};
    ASSERT_EQ(vm::legacy_image_stat(u"@:/user.reg", &status), 0);
    EXPECT_EQ(status.size, 7u);
    // The folder sub exists only beside the app's files. Opening for writing has to create its
    // counterpart below .userdata.
    ASSERT_EQ(open(file, u"@:/sub/notes.txt", write_new), 0);
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_TRUE(std::filesystem::exists(userdata + "/sub/notes.txt"));
    EXPECT_EQ(vm::legacy_image_mkdir(u"@:/saves"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(userdata + "/saves"));
    EXPECT_EQ(vm::legacy_image_rename(u"@:/user.reg", u"@:/saves/moved.reg"), 0);
    EXPECT_EQ(read_file(userdata + "/saves/moved.reg"), "planted");
    // Removing removes the copy; the app's own file stays, and is what a read gives again.
    EXPECT_EQ(vm::legacy_image_remove(u"@:/config.txt"), 0);
    EXPECT_FALSE(std::filesystem::exists(userdata + "/config.txt"));
    // The app's own config.txt is still readable at this point, yet the answer is -2: removal
    // looks only at the copies.
    EXPECT_EQ(vm::legacy_image_remove(u"@:/config.txt"), -2);
    ASSERT_EQ(open(file, u"@:/config.txt", read_binary), 0);
    EXPECT_EQ(read_all(file), "cmd_line=\"C:\\GAME.EXE\"\r\n");
    file.ops->close(&file);
    // The copy has to go first, so that its folder is empty when the next line removes it.
    EXPECT_EQ(vm::legacy_image_remove(u"@:/sub/notes.txt"), 0);
    EXPECT_EQ(vm::legacy_image_rmdir(u"@:/sub"), 0); // the copy's folder
    EXPECT_TRUE(std::filesystem::exists(base + "/sub/notes.txt"));
    EXPECT_EQ(vm::legacy_image_rmdir(u"@:/"), -13); // the drive itself stays
    testing::internal::GetCapturedStderr();
    // Compares names and contents after the whole sequence of writes, renames and removals, so a
    // change that reached the app's own files at any step and was not undone shows here.
    EXPECT_EQ(own_files(), before);
}

// ---------------------------------------------------------------------------------------
// The merged host folders.

TEST_F(FsV1Test, HostFoldersAreMergedBelowTheirDrives)
{
    // Drive C: is backed by the folder "c" in the app folder and Q: by "q", both in lower case.
    write_file(base + "/c/extra.txt", "host extra");
    write_file(base + "/c/A.TXT", "host copy of a");
    write_file(base + "/c/saves/slot1.dat", "slot");
    write_file(base + "/c/DATA/hidden.txt", "below an image folder");
    write_file(base + "/q/readme.txt", "drive q");
    mount(standard_image(true));

    // A.TXT exists in the image and on the host and is expected under one name, next to entries
    // from either source.
    EXPECT_EQ(list(u"C:/"), (std::set<std::u16string>{u"A.TXT", u"DATA", u"EMPTY", u"extra.txt", u"saves"}));
    EXPECT_EQ(list(u"C:/saves/"), (std::set<std::u16string>{u"slot1.dat"}));
    EXPECT_EQ(list(u"Q:/"), (std::set<std::u16string>{u"readme.txt"}));
    // The image folder hides the host folder's extra content from listings ...
    EXPECT_EQ(list(u"C:/DATA/"), (std::set<std::u16string>{u"B.BIN"}));
    // ... though status and reads reach it through the host path.
    vm::fs_stat status;
    ASSERT_EQ(vm::legacy_image_stat(u"C:/DATA/hidden.txt", &status), 0);
    // The length of the text written above, "below an image folder".
    EXPECT_EQ(status.size, 21u);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_REGULAR);

    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/A.TXT", read_binary), 0); // the host file wins
    EXPECT_EQ(read_all(file), "host copy of a");
    file.ops->close(&file);
    // Opens in text mode and with the name in another case; the host file readme.txt is found all
    // the same.
    ASSERT_EQ(open(file, u"Q:/README.TXT", vm::FS_O_TEXT), 0);
    EXPECT_EQ(read_all(file), "drive q");
    file.ops->close(&file);
}

TEST_F(FsV1Test, ListingPatternsAndEntries)
{
    write_file(base + "/c/notes.txt", "n");
    write_file(base + "/c/other.dat", "o");
    mount(standard_image());
    // The pattern is in upper case and still selects notes.txt, so patterns ignore case as well.
    EXPECT_EQ(list(u"C:/", u"*.TXT"), (std::set<std::u16string>{u"A.TXT", u"notes.txt"}));
    // Each question mark stands for one character and the dot counts as one: A.TXT and EMPTY have
    // five characters, DATA has four.
    EXPECT_EQ(list(u"C:/", u"?????"), (std::set<std::u16string>{u"A.TXT", u"EMPTY"}));
    EXPECT_TRUE(list(u"C:/EMPTY/").empty());

    vm::fs_dir dir{};
    std::u16string folder = u"C:/";
    std::copy(folder.begin(), folder.end(), dir.path);
    std::u16string only = u"DATA";
    std::copy(only.begin(), only.end(), dir.pattern);
    ASSERT_EQ(vm::legacy_image_opendir(&dir), 0);
    vm::fs_dirent entry;
    ASSERT_EQ(dir.ops->read(&dir, &entry), 0);
    EXPECT_EQ(std::u16string(entry.name), u"DATA");
    // Entries from a listing carry more mode bits than legacy_image_stat() reports for the same
    // kind of entry, where the mode is the bare type.
    EXPECT_EQ(entry.stat.mode, 0x40700u);
    // The pattern has no wildcard, so the listing holds a single entry and the second read reports
    // the end as -2.
    EXPECT_EQ(dir.ops->read(&dir, &entry), -2);
    EXPECT_EQ(dir.ops->close(&dir), 0);

    std::copy(only.begin(), only.end(), dir.pattern);
    std::u16string a = u"A.TXT";
    std::fill(std::begin(dir.pattern), std::end(dir.pattern), u'\0');
    std::copy(a.begin(), a.end(), dir.pattern);
    // A closed fs_dir can be opened again; its path is still the one set above and only the
    // pattern is new.
    ASSERT_EQ(vm::legacy_image_opendir(&dir), 0);
    ASSERT_EQ(dir.ops->read(&dir, &entry), 0);
    EXPECT_EQ(entry.stat.mode, 0x100700u);
    EXPECT_EQ(entry.stat.size, 1500u);
    EXPECT_EQ(entry.stat.modification_time, 1000000);
    EXPECT_EQ(entry.stat.access_time, 1000001);
    EXPECT_EQ(entry.stat.creation_time, 1000002);
    dir.ops->close(&dir);

    std::u16string missing = u"C:/NOWHERE/";
    vm::fs_dir bad{};
    std::copy(missing.begin(), missing.end(), bad.path);
    // Opening a missing folder for listing gives -22, while a missing file gives -2 on open and
    // status.
    EXPECT_EQ(vm::legacy_image_opendir(&bad), -22);
}

TEST_F(FsV1Test, PatternMatching)
{
    // 0 means a match and -1 none. "*.*" also takes names without a dot, "*" takes the empty name,
    // and a pattern has to cover the name to its end, which is why "*.txt" refuses "a.txt.bak".
    struct {
        const char* pattern;
        const char* name;
        int result;
    } cases[] = {
        {"*.*", "NODOT", 0}, {"*.TXT", "a.txt", 0}, {"a?c", "ab", -1},  {"a?c", "abc", 0},
        {"*", "", 0},        {"*.txt", "a.txt.bak", -1}, {"A*B*C", "axxbyyc", 0}, {"abc", "abcd", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vm::vfs_strmatch(c.pattern, c.name), c.result) << c.pattern << " " << c.name;
    }
}

TEST_F(FsV1Test, PathNormalisation)
{
    mount(standard_image());
    // The offset is where the last component starts in the result: "c:/a/d.txt" gives 5, the index
    // of the d. A path that ends in a folder gives its length, as "C:/a/" with 5. A ".." at the
    // top of the drive stays there, and a missing drive letter becomes C.
    struct {
        const char* path;
        const char* full;
        int offset;
    } cases[] = {
        {"c:/a/./b/../d.txt", "c:/a/d.txt", 5},
        {"C:\\dir\\\\file", "C:/dir/file", 7},
        {":/x.txt", "C:/x.txt", 3},
        {"\"C:/q.txt\"", "C:/q.txt", 3},
        {"C:/a/../../b", "C:/b", 3},
        {"C:/a/b/..", "C:/a/", 5},
        {"C:/a.", "C:/a", 3},
        {"C:/a..b/c", "C:/a..b/c", 8},
    };
    for (const auto& c : cases) {
        char out[vm::VFS_PATH_SIZE];
        EXPECT_EQ(vm::vfs_get_fullpath(context(), out, c.path), c.offset) << c.path;
        EXPECT_STREQ(out, c.full) << c.path;
    }
    // Refused are components made of three dots, a quote that is not closed, and a colon after the
    // drive's own.
    for (const char* bad : {"C:/a/.../b", "\"C:/a", "C:/a:b", "C:/..."}) {
        char out[vm::VFS_PATH_SIZE];
        testing::internal::CaptureStderr();
        EXPECT_EQ(vm::vfs_get_fullpath(context(), out, bad), -1) << bad;
        EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "vfs: invalid filename"), 1u) << bad;
    }
    // 303 characters do not fit the path limit. The call has to fail rather than cut the path,
    // since a shortened path could name another file.
    std::string long_path = "C:/" + std::string(300, 'x');
    char out[vm::VFS_PATH_SIZE];
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm::vfs_get_fullpath(context(), out, long_path.c_str()), -1);
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------------------
// Writing and changing through the adaptor.

TEST_F(FsV1Test, NewFilesAreWrittenListedAndRemoved)
{
    mount(standard_image());
    vm::fs_file file;
    // The host has no folder c/DATA yet. The folder is known from the image, so the open creates
    // it on the host.
    ASSERT_EQ(open(file, u"C:/DATA/new.sav", write_new), 0);
    EXPECT_EQ(file.ops->write(&file, "saved!", 6), 6);
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_EQ(read_file(base + "/c/DATA/new.sav"), "saved!");

    vm::fs_dir dir{};
    std::u16string folder = u"C:/DATA/";
    std::copy(folder.begin(), folder.end(), dir.path);
    std::u16string name = u"new.sav";
    std::copy(name.begin(), name.end(), dir.pattern);
    // dir is opened twice in this test with the same path and pattern. A new opendir is made after
    // the second write to look at the size again.
    ASSERT_EQ(vm::legacy_image_opendir(&dir), 0);
    vm::fs_dirent entry;
    ASSERT_EQ(dir.ops->read(&dir, &entry), 0);
    EXPECT_EQ(entry.stat.size, 6u); // the listing follows what was written
    dir.ops->close(&dir);
    ASSERT_EQ(open(file, u"C:/DATA/new.sav", update), 0);
    // The end is at 6, the length of "saved!", so the two bytes written next give the size 8
    // checked below.
    EXPECT_EQ(file.ops->seek(&file, 0, 2), 6);
    EXPECT_EQ(file.ops->write(&file, "++", 2), 2);
    EXPECT_EQ(file.ops->close(&file), 0);
    ASSERT_EQ(vm::legacy_image_opendir(&dir), 0);
    ASSERT_EQ(dir.ops->read(&dir, &entry), 0);
    EXPECT_EQ(entry.stat.size, 8u);
    dir.ops->close(&dir);

    // The target is in another folder, so the entry has to leave the listing of DATA and appear in
    // that of C:/.
    EXPECT_EQ(vm::legacy_image_rename(u"C:/DATA/new.sav", u"C:/renamed.sav"), 0);
    EXPECT_EQ(list(u"C:/DATA/"), (std::set<std::u16string>{u"B.BIN"}));
    EXPECT_EQ(list(u"C:/", u"*.sav"), (std::set<std::u16string>{u"renamed.sav"}));
    EXPECT_EQ(vm::legacy_image_remove(u"C:/renamed.sav"), 0);
    EXPECT_TRUE(list(u"C:/", u"*.sav").empty());
    vm::fs_stat status;
    EXPECT_EQ(vm::legacy_image_stat(u"C:/renamed.sav", &status), -2);
    // The second removal finds neither a host file nor an entry, because the first one took both
    // away.
    EXPECT_EQ(vm::legacy_image_remove(u"C:/renamed.sav"), -2);
    EXPECT_EQ(vm::legacy_image_remove(u"C:/A.TXT"), -2); // image entries cannot be removed
    EXPECT_EQ(list(u"C:/", u"A.TXT").size(), 1u);
}

TEST_F(FsV1Test, RenamedFoldersKeepTheirContentListed)
{
    write_file(base + "/c/saves/one.sav", "1");
    mount(standard_image());
    EXPECT_EQ(vm::legacy_image_rename(u"C:/saves", u"C:/kept"), 0);
    EXPECT_EQ(list(u"C:/", u"saves").size(), 0u);
    EXPECT_EQ(list(u"C:/", u"kept"), (std::set<std::u16string>{u"kept"}));
    // The content has to be found under the new folder name without a new mount, so the rename
    // must reach the entries below the folder too.
    EXPECT_EQ(list(u"C:/kept/"), (std::set<std::u16string>{u"one.sav"}));
    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/kept/one.sav", read_binary), 0);
    EXPECT_EQ(read_all(file), "1");
    file.ops->close(&file);
    vm::fs_dir gone{};
    std::u16string old_folder = u"C:/saves/";
    std::copy(old_folder.begin(), old_folder.end(), gone.path);
    EXPECT_EQ(vm::legacy_image_opendir(&gone), -22);
}

TEST_F(FsV1Test, UpdateOfAFolderNameRemovesNothing)
{
    // The image holds a file whose name the host uses for a folder: the copy-on-write
    // fails and the host folder stays.
    std::filesystem::create_directories(base + "/c/A.TXT");
    mount(standard_image());
    vm::fs_file file;
    testing::internal::CaptureStderr();
    // Any negative status will do, since the value depends on how the host refuses to write a file
    // over a folder.
    EXPECT_LT(open(file, u"C:/A.TXT", update), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(base + "/c/A.TXT"));
}

TEST_F(FsV1Test, RefusedWriteCreatesNothing)
{
    // DATA is an image folder, so "deeper" does not enter the table although it exists on the
    // host. Writing needs the folder in the table, and the open below is refused for that reason.
    write_file(base + "/c/DATA/deeper/keep.txt", "keep me");
    mount(standard_image());
    vm::fs_file file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(file, u"C:/DATA/deeper/keep.txt", write_new), -2);
    EXPECT_EQ(open(file, u"C:/nowhere/new.txt", write_new), -2);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "vfs: vfs_open(): \"C:/DATA/deeper/\" not found."), 1u) << log;
    // The refusal has to come before the host file is opened, because opening with truncation
    // would already have emptied it.
    EXPECT_EQ(read_file(base + "/c/DATA/deeper/keep.txt"), "keep me"); // not truncated
    EXPECT_FALSE(std::filesystem::exists(base + "/c/nowhere"));
}

TEST_F(FsV1Test, FoldersAreMadeAndRemoved)
{
    mount(standard_image());
    // The parent exists only in the table: the entry is added, the host refuses (ENOENT).
    testing::internal::CaptureStderr();
    // vfs_mkdir() returns a positive error number; the adaptor's call below turns it into a
    // negative status. That second call still gets -2 and not -17, so an entry in the table alone
    // does not count as an existing folder.
    EXPECT_EQ(vm::vfs_mkdir(context(), "C:/EMPTY/inner"), libc::GUEST_ENOENT);
    EXPECT_EQ(vm::legacy_image_mkdir(u"C:/EMPTY/inner"), -2);
    EXPECT_EQ(vm::legacy_image_mkdir(u"C:/nowhere/inner"), -2);
    EXPECT_EQ(vm::legacy_image_mkdir(u"C:"), -17);
    testing::internal::GetCapturedStderr();
    // The listing shows the folder although the host never made it, because listings follow the
    // table.
    EXPECT_EQ(list(u"C:/EMPTY/"), (std::set<std::u16string>{u"inner"}));

    EXPECT_EQ(vm::legacy_image_mkdir(u"C:/saves"), -2); // the host folder "c" does not exist yet
    // With the host parent in place the same mkdir succeeds, and only then does a repetition
    // report -17.
    std::filesystem::create_directories(base + "/c");
    testing::internal::CaptureStderr();
    EXPECT_EQ(vm::legacy_image_mkdir(u"C:/saves"), 0);
    EXPECT_EQ(vm::legacy_image_mkdir(u"C:/saves"), -17);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(base + "/c/saves"));
    EXPECT_EQ(list(u"C:/", u"saves"), (std::set<std::u16string>{u"saves"}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(vm::legacy_image_rmdir(u"C:/saves"), 0);
    EXPECT_EQ(vm::legacy_image_rmdir(u"C:/EMPTY"), -2); // an image folder stays
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(list(u"C:/", u"saves").empty());
    EXPECT_EQ(list(u"C:/", u"EMPTY").size(), 1u);
}

TEST_F(FsV1Test, StatusAndAccessOfImageEntries)
{
    write_file(base + "/c/host.txt", "12345");
    mount(standard_image());
    vm::fs_stat status;
    ASSERT_EQ(vm::legacy_image_stat(u"C:/A.TXT", &status), 0);
    EXPECT_EQ(status.mode, vm::FS_MODE_REGULAR); // no permission bits
    EXPECT_EQ(status.size, 1500u);
    EXPECT_EQ(status.modification_time, 1000000);
    EXPECT_EQ(status.creation_time, 1000002);
    ASSERT_EQ(vm::legacy_image_stat(u"C:/DATA", &status), 0);
    EXPECT_EQ(status.mode, vm::FS_MODE_DIRECTORY);
    ASSERT_EQ(vm::legacy_image_stat(u"C:", &status), 0);
    EXPECT_EQ(status.mode, vm::FS_MODE_DIRECTORY);
    ASSERT_EQ(vm::legacy_image_stat(u"C:/host.txt", &status), 0);
    EXPECT_EQ(status.mode & vm::FS_MODE_TYPE_MASK, vm::FS_MODE_REGULAR);
    // Unlike image entries, a host file brings its permission bits along, which is why the type is
    // compared through the mask above.
    EXPECT_NE(status.mode & vm::FS_MODE_READABLE, 0u);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(vm::legacy_image_stat(u"C:/none.txt", &status), -2);

    // Mode 0 asks only whether the path exists. For an image entry, 4 and 2 give -13 even though
    // the file can be opened for reading; the host file is granted both. Mode 1 is no valid
    // request and gives -22.
    struct {
        const char16_t* path;
        int mode;
        int result;
    } cases[] = {
        {u"C:/A.TXT", 0, 0},    {u"C:/A.TXT", 4, -13},   {u"C:/A.TXT", 2, -13}, {u"C:/A.TXT", 1, -22},
        {u"C:/host.txt", 6, 0}, {u"C:/host.txt", 4, 0}, {u"C:/none", 0, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vm::legacy_image_access(c.path, c.mode), c.result) << c.mode;
    }
    vm::fs_statfs volume;
    ASSERT_EQ(vm::legacy_image_statfs(u"C:/A.TXT", &volume), 0);
    // The block size is fixed, but the block counts belong to the host's file system and vary, so
    // only their relation is checked.
    EXPECT_EQ(volume.block_size, 512u);
    EXPECT_GT(volume.total_blocks, 0u);
    EXPECT_LE(volume.free_blocks, volume.total_blocks);
}

TEST_F(FsV1Test, FailuresWithoutAHostCallAreStillNegative)
{
    mount(standard_image());
    libc::set_errno(0);
    testing::internal::CaptureStderr();
    char buffer[4];
    EXPECT_EQ(vm::vfs_read(context(), 77, buffer, 4), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EBADF);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, "vfs: vfs_get_file_context(77) failed."), 1u);
    // With the error number at 0, an adaptor that merely negated it would report success for the
    // failures below. They have to yield -2 and -22 all the same.
    libc::set_errno(0);
    vm::fs_file opened;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open(opened, u"C:/DATA/missing.bin", read_binary), -2);
    EXPECT_EQ(open(opened, u"C:/a/.../b", read_binary), -22);
    testing::internal::GetCapturedStderr();
}

TEST_F(FsV1Test, HostFilesUseSixtyFourBitOffsets)
{
    // 4,294,979,641. Cut to 32 bits it would be 12,345, so a lost upper half would lead to the
    // hole at the front of the file instead of the text.
    const int64_t far = (4ll << 30) + 12345; // beyond 32 bits
    std::filesystem::create_directories(base + "/c");
    int descriptor = ::open((base + "/c/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    // Writing at a far offset leaves a hole before it, so on file systems with sparse files the 4
    // GiB take up hardly any space.
    ASSERT_EQ(::pwrite(descriptor, "FAR", 3, far), 3);
    ::close(descriptor);
    mount(standard_image());

    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/big.bin", update), 0);
    EXPECT_EQ(file.ops->seek(&file, far, 0), far);
    char buffer[3] = {};
    EXPECT_EQ(file.ops->read(&file, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "FAR");
    // The three bytes of "FAR" end the file, so its size is far + 3. Appending "END" makes it far
    // + 6, and going back 6 from there returns to far.
    EXPECT_EQ(file.ops->seek(&file, 0, 2), far + 3);
    EXPECT_EQ(file.ops->write(&file, "END", 3), 3);
    EXPECT_EQ(file.ops->seek(&file, -6, 1), far);
    EXPECT_EQ(file.ops->read(&file, buffer, 3), 3);
    EXPECT_EQ(file.ops->close(&file), 0);
    EXPECT_EQ(std::filesystem::file_size(base + "/c/big.bin"), static_cast<uintmax_t>(far + 6));
}

// ---------------------------------------------------------------------------------------
// Demo mode. These run last: the demo flag stays set once a mount has seen it.

TEST_F(FsV1Test, PathNamesDoNotSelectDemoMode)
{
    // The folder has "demo" in its name while the switch is off. Mounting must neither turn the
    // mode on nor empty the folder.
    std::string demo_like = root + "/app_demo";
    write_file(demo_like + "/c/user.sav", "precious");
    write_file(demo_like + "/rom.vfs", standard_image());
    ASSERT_EQ(vm::legacy_image_mount(demo_like.c_str()), 0);
    EXPECT_FALSE(vm::vfs_is_demo());
    EXPECT_EQ(read_file(demo_like + "/c/user.sav"), "precious");
    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/user.sav", write_new), 0);
    EXPECT_EQ(file.ops->write(&file, "hello", 5), 5);
    EXPECT_EQ(file.ops->close(&file), 0);
    // The bytes reach the host as written. In demo mode the host file would hold zeros instead.
    EXPECT_EQ(read_file(demo_like + "/c/user.sav"), "hello");
}

TEST_F(FsV1Test, DemoModeIsExplicitAndConfinedToItsFolder)
{
    // In demo mode this folder takes the place of base + "/c" as the host side of drive C.
    std::string mirror_folder = base + "/" + vm::VFS_DEMO_FOLDER + "/c";
    write_file(base + "/c/user.sav", "precious");
    write_file(mirror_folder + "/old/stale.sav", "from an earlier run");
    write_file(mirror_folder + "/stale.txt", "from an earlier run");
    write_file(root + "/outside/keep.txt", "outside");
    // The link leads out of the demo folder. A clean-up that followed it would delete keep.txt.
    std::filesystem::create_directory_symlink(root + "/outside", mirror_folder + "/link");
    // Has to come before the mount, because the mount reads the switch and empties the demo
    // folder.
    ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), true, "aviplay");
    testing::internal::CaptureStderr();
    mount(standard_image());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(vm::vfs_is_demo());
    // Only the demo folder was emptied; links were removed, not followed.
    EXPECT_EQ(read_file(base + "/c/user.sav"), "precious");
    EXPECT_EQ(read_file(root + "/outside/keep.txt"), "outside");
    EXPECT_TRUE(std::filesystem::exists(mirror_folder));
    EXPECT_TRUE(std::filesystem::is_empty(mirror_folder));

    testing::internal::CaptureStderr();
    vm::fs_file file;
    ASSERT_EQ(open(file, u"C:/game.sav", write_new), 0);
    EXPECT_EQ(file.ops->write(&file, "hello", 5), 5);
    EXPECT_EQ(file.ops->close(&file), 0);
    // The host file gets the right length but only zero bytes. The content is held in a memory
    // mirror, from which the read below gets "hello" after the file was closed.
    EXPECT_EQ(read_file(mirror_folder + "/game.sav"), std::string(5, '\0'));
    ASSERT_EQ(open(file, u"C:/game.sav", read_binary), 0);
    EXPECT_EQ(read_all(file), "hello");
    file.ops->close(&file);

    // Copy-on-write in demo mode keeps the image content readable.
    ASSERT_EQ(open(file, u"C:/DATA/B.BIN", update), 0);
    EXPECT_EQ(read_all(file), file_b);
    file.ops->close(&file);

    // Every mirror taken: a write that would lose its data fails instead of succeeding.
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        std::u16string name = u"C:/f" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".sav";
        // The open succeeds even when no mirror is left; the shortage shows only at the write.
        ASSERT_EQ(open(file, name, write_new), 0);
        int64_t result = file.ops->write(&file, "data", 4);
        failures += result < 0 ? 1 : 0;
        // A write either takes all 4 bytes or fails; a smaller count would hide the loss.
        if (result >= 0) {
            EXPECT_EQ(result, 4);
        }
        // Closing does not give the mirror back, otherwise ten files opened one after another
        // would not run out.
        file.ops->close(&file);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failures, 2); // 10 mirrors: two went to game.sav and B.BIN
    EXPECT_EQ(count_of(log, "vfs: no memory mirror left"), 2u) << log;
    // Checked again after all the writes, because the regular host folder must stay out of use for
    // the whole demo session.
    EXPECT_EQ(read_file(base + "/c/user.sav"), "precious");
}

} // namespace
