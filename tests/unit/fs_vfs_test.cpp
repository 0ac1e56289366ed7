// The file layer end to end over the host-folder back end: an app that comes as a plain
// folder, opened, read, written, listed and changed through guest paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/memory/memory.h"
#include "host_file_support.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

using host_file_support::put;
using host_file_support::get;

namespace {

// Drives the file layer through its guest-facing calls and checks the outcome twice, through the
// same calls and directly on the host disk. A global environment builds a temporary app folder and
// runs fs_init once before the first test, keeping its result and its log for later. The fixture
// then gives a test its own context, so open slots and the current folder do not carry over, while
// the files on disk do. What one test writes under ".userdata" is therefore visible to the tests
// after it, and a new test needs file names that leave the expected listings intact.
constexpr uint32_t READ_BINARY = FS_O_RDONLY | FS_O_BINARY;
constexpr uint32_t WRITE_NEW = FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY;
constexpr uint32_t APPEND = FS_O_WRONLY | FS_O_CREAT | FS_O_APPEND | FS_O_BINARY;
constexpr uint32_t UPDATE = FS_O_RDWR | FS_O_BINARY;

std::string g_root;
std::string g_base;
// Starts as a failure: an ASSERT that leaves AppFolder::SetUp early never reaches fs_init, and the
// fixture then stops the tests on this value.
int g_init_result = -1;
std::string g_init_log;

// Keeps the low byte of each unit, so it suits ASCII text alone.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

// The loop ends on 0 and on a negative count alike. A read error thus shows up as content that is
// too short, which the caller's comparison catches.
std::string read_all(fs_file* file)
{
    std::string content;
    char chunk[100];
    int64_t count;
    while ((count = fs_read(file, chunk, sizeof chunk)) > 0) {
        content.append(chunk, static_cast<size_t>(count));
    }
    return content;
}

// One app folder for the whole program: the back end is chosen once.
class AppFolder : public testing::Environment {
public:
    // The platform paths are set before fs_init runs, and the files are in place before that. A
    // failed ASSERT returns from this function only; the tests learn of it through g_init_result.
    void SetUp() override
    {
        ASSERT_EQ(memory_init(), 0);
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/fs_vfs_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        // The app sits one level below the temporary root, which leaves room for a sibling folder
        // that guest paths must not reach.
        g_base = g_root + "/app";
        std::filesystem::create_directories(g_base + "/.userdata");
        // Files directly in the base are the guest's "@:" drive, and the folder "c" is its "c:"
        // drive. The CR LF line ends are there for the text-mode test.
        put(g_base + "/config.txt", "a=1\r\nb=2\r\n");
        put(g_base + "/c/data/hello.txt", "hello, world");
        put(g_base + "/c/data/readme.txt", "read me");
        put(g_base + "/c/data/Data.BIN", std::string(300, 'd'));
        put(g_base + "/c/data/noext", "n");
        put(g_base + "/c/data/update.dat", "0123456789abcdef");
        put(g_base + "/c/data/log.txt", "first;");
        std::filesystem::create_directories(g_base + "/c/save");
        // PathsCannotLeaveTheAppsFolders compares what it reads with this content, so the text
        // must differ from that of the other files.
        put(g_root + "/outside/victim.txt", "secret");
        ruk::platform::platform_set_paths_for_test(g_root.c_str(), g_base.c_str(), false, "");
        testing::internal::CaptureStderr();
        g_init_result = fs_init(g_base.c_str());
        g_init_log = testing::internal::GetCapturedStderr();
    }

    void TearDown() override
    {
        // The error_code overload reports a failed removal instead of throwing, and a leftover
        // temporary folder does not fail the run.
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    }
};

// The initialiser registers the environment during static initialisation, before the tests are
// started. Googletest takes ownership of the object, so it must not be deleted here.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new AppFolder);

class FsVfsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, and the captured log tells
        // why the start failed.
        ASSERT_EQ(g_init_result, 0) << g_init_log;
        context = fs_create_context(u"c:\\");
        ASSERT_NE(context, nullptr);
    }

    void TearDown() override
    {
        // Slot 0 is skipped because opens hand out indices from 1. A non-null ops marks a slot in
        // use, and several tests leave files open and count on this loop to close them before the
        // context is freed.
        for (int32_t i = 1; i < static_cast<int32_t>(FS_FILE_SLOTS); ++i) {
            fs_file* file = fs_get_file(context, i);
            if (file->ops != nullptr) {
                fs_close(file);
            }
        }
        for (auto& dir : context->dirs) {
            if (dir.ops != nullptr) {
                fs_closedir(&dir);
            }
        }
        libc::free(context); // contexts are plain host allocations
    }

    fs_context* context = nullptr;
};

TEST_F(FsVfsTest, PlainAppFolderUsesTheHostBackEnd)
{
    // Both probes fail and say so; the host back end then serves the app.
    EXPECT_NE(g_init_log.find("failed to mount VFS (base=\"" + g_base + "\")"), std::string::npos) << g_init_log;
    EXPECT_NE(g_init_log.find("failed to open \""), std::string::npos) << g_init_log;
    // The absence of these three messages shows that neither package back end took over and that
    // the host one started.
    EXPECT_EQ(g_init_log.find("failed to initialize host I/F"), std::string::npos) << g_init_log;
    EXPECT_EQ(g_init_log.find("use Ver.1 FS I/F"), std::string::npos);
    EXPECT_EQ(g_init_log.find("use ZIP file I/F"), std::string::npos);
    // The global context starts in c:\.
    char16_t out[FS_PATH_UNITS];
    // A null context selects the global one, which is separate from the fixture's. The result is
    // lower-cased and uses the separator passed as the last argument.
    ASSERT_EQ(fs_real_path(nullptr, u"Data\\Hello.txt", out, u'\\'), 0);
    EXPECT_EQ(narrow(out), "c:\\data\\hello.txt");
    fs_file* file = fs_open(nullptr, u"data/hello.txt", READ_BINARY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "hello, world");
    EXPECT_EQ(fs_close(file), 0);
}

TEST_F(FsVfsTest, ReadsTheAppsOwnDriveLineByLine)
{
    fs_file* file = fs_open(nullptr, u"@:\\config.txt", FS_O_RDONLY | FS_O_TEXT);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> lines;
    char line[64];
    // The end may be noticed only by the read that finds nothing more, so a null from fs_gets ends
    // the loop too. Text mode turns the ten bytes "a=1\r\nb=2\r\n" into two lines of four
    // characters.
    while (!fs_eof(file)) {
        if (fs_gets(file, line, sizeof line) == nullptr) {
            break;
        }
        lines.emplace_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a=1\n", "b=2\n"}));
    EXPECT_EQ(fs_close(file), 0);
}

TEST_F(FsVfsTest, WrittenFilesLandUnderUserdataAndReadBack)
{
    fs_file* file = fs_open(context, u"C:\\Save\\Slot1.DAT", WRITE_NEW);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fs_puts(file, "saved game"), std::string("saved game"));
    EXPECT_EQ(fs_write(file, "!", 1), 1);
    // Ten bytes from fs_puts and one from fs_write make position 11.
    EXPECT_EQ(fs_tell(file), 11);
    EXPECT_EQ(fs_close(file), 0);
    EXPECT_EQ(get(g_base + "/.userdata/c/save/slot1.dat"), "saved game!");
    // The app's own folder stays as it was; the new file exists under ".userdata" alone, with its
    // name lower-cased.
    EXPECT_FALSE(std::filesystem::exists(g_base + "/c/save/slot1.dat"));

    // Other case and other separators name the same file, since both spellings normalise to one
    // path. This file stays open for TearDown to close.
    file = fs_open(context, u"c:/save/slot1.dat", READ_BINARY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "saved game!");
    fs_stat status{};
    EXPECT_EQ(fs_fstat(file, &status), 0);
    EXPECT_EQ(status.size, 11u);
    EXPECT_EQ(status.mode & FS_MODE_TYPE_MASK, FS_MODE_REGULAR);
}

TEST_F(FsVfsTest, ReadAfterWriteAndAppendPositionThroughTheHost)
{
    fs_file* file = fs_open(context, u"c:\\data\\update.dat", UPDATE);
    ASSERT_NE(file, nullptr);
    char out[16];
    // Reading all 16 bytes first moves the position to the end, so the seek to 4 has to be
    // honoured by the write that follows. "XYZ" replaces bytes 4 to 6, giving "0123", "XYZ" and
    // "789abcdef".
    ASSERT_EQ(fs_read(file, out, 16), 16);
    ASSERT_EQ(fs_seek(file, 4, FS_SEEK_SET), 0);
    ASSERT_EQ(fs_write(file, "XYZ", 3), 3);
    ASSERT_EQ(fs_seek(file, 0, FS_SEEK_SET), 0);
    ASSERT_EQ(fs_read(file, out, 16), 16);
    EXPECT_EQ(std::string(out, 16), "0123XYZ789abcdef");
    EXPECT_EQ(fs_close(file), 0);
    EXPECT_EQ(get(g_base + "/c/data/update.dat"), "0123456789abcdef"); // the original stays

    file = fs_open(context, u"c:\\data\\log.txt", APPEND);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fs_write(file, "second;", 7), 7);
    // The position counts the six bytes of "first;" that were there before, plus the seven just
    // written: 13. The original content must therefore have been carried into the copy that is
    // appended to.
    EXPECT_EQ(fs_tell(file), 13);
    EXPECT_EQ(fs_close(file), 0);
    EXPECT_EQ(get(g_base + "/.userdata/c/data/log.txt"), "first;second;");
}

TEST_F(FsVfsTest, FileSlotsRunOutAtTheTwoHundredFiftySixthOpen)
{
    std::vector<fs_file*> files;
    for (int i = 1; i <= 255; ++i) {
        fs_file* file = fs_open(context, u"c:\\data\\noext", READ_BINARY);
        ASSERT_NE(file, nullptr) << i;
        // Index 0 is not handed out, so 255 opens use up the 256 slots.
        EXPECT_EQ(fs_get_index(file), i);
        files.push_back(file);
    }
    // Cleared first, so that EMFILE can come only from the open below.
    libc::set_errno(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_open(context, u"c:\\data\\noext", READ_BINARY), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too many open files"), std::string::npos);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EMFILE);

    // files[6] holds index 7, the one slot now free, so the next open must get 7. Reading another
    // file through it shows that nothing of the former file's buffer is left.
    EXPECT_EQ(fs_close(files[6]), 0);
    fs_file* reopened = fs_open(context, u"c:\\data\\hello.txt", READ_BINARY);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(fs_get_index(reopened), 7);
    EXPECT_EQ(read_all(reopened), "hello, world");
}

TEST_F(FsVfsTest, FailedOpensLeaveNoSlotBehind)
{
    // The marker value must survive: an open refused for its flags logs a line but leaves errno
    // alone.
    libc::set_errno(1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_open(context, u"c:\\data\\noext", FS_O_RDONLY), nullptr); // neither text nor binary
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid flags 0x00000000"), std::string::npos);
    EXPECT_EQ(libc::get_errno(), 1234);

    EXPECT_EQ(fs_open(context, u"c:\\data\\missing.txt", READ_BINARY), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(fs_open(context, u"c:\\data\\a..b", READ_BINARY), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    // With 300 units after the drive the path exceeds its record, which is reported as ERANGE even
    // though the open asks to create the file.
    EXPECT_EQ(fs_open(context, (u"c:\\" + std::u16string(300, u'x')).c_str(), WRITE_NEW), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);
    // Both fields must be null again after the four failures, so neither the slot nor a buffer is
    // held. The next open then gets index 1.
    for (const auto& file : context->files) {
        EXPECT_EQ(file.ops, nullptr);
        EXPECT_EQ(file.buffer, nullptr);
    }
    fs_file* file = fs_open(context, u"c:\\data\\noext", READ_BINARY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fs_get_index(file), 1);
}

TEST_F(FsVfsTest, PathsCannotLeaveTheAppsFolders)
{
    const char16_t* reads[] = {
        u"c:\\..\\..\\outside\\victim.txt",
        u"..\\..\\..\\outside\\victim.txt",
        u"@:\\..\\..\\outside\\victim.txt",
        u"@:\\..\\outside\\victim.txt",
        u"\"c:\\..\\..\\..\\outside\\victim.txt\"",
    };
    for (const char16_t* path : reads) {
        fs_file* file = fs_open(context, path, READ_BINARY);
        // Either outcome is accepted, a refused open or some file inside the app, as long as the
        // outside content is not returned. ".." stops at the drive root, so the first path becomes
        // c:/outside/victim.txt.
        if (file != nullptr) {
            EXPECT_NE(read_all(file), "secret") << narrow(path);
            fs_close(file);
        }
    }
    fs_file* file = fs_open(context, u"c:\\..\\..\\..\\escape.txt", WRITE_NEW);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fs_close(file), 0);
    // The surplus ".." parts are dropped and the file lands at the root of the guest's c: drive,
    // under ".userdata".
    EXPECT_TRUE(std::filesystem::exists(g_base + "/.userdata/c/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(g_root + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(g_base + "/escape.txt"));
}

TEST_F(FsVfsTest, CurrentFolderMakesRelativePaths)
{
    ASSERT_EQ(fs_chdir(context, u"C:\\Data"), 0);
    EXPECT_EQ(narrow(context->current_folder), "c:/data");
    fs_file* file = fs_open(context, u"hello.txt", READ_BINARY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "hello, world");
    EXPECT_EQ(fs_chdir(context, u"c:\\a..b"), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    // A refused chdir keeps the previous folder, because the path is judged before the context
    // changes.
    EXPECT_EQ(narrow(context->current_folder), "c:/data");

    testing::internal::CaptureStderr();
    // A new context has no folder to resolve a relative path against, so its start folder must
    // name a drive.
    EXPECT_EQ(fs_create_context(u"relative\\folder"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid current directory \"relative\\folder\""),
              std::string::npos);
}

std::set<std::string> list(fs_context* context, const char16_t* folder, const char16_t* pattern)
{
    std::set<std::string> names;
    fs_dir* dir = fs_opendir(context, folder, pattern);
    // ASSERT_NE needs a function that returns void, hence the non-fatal check followed by an
    // explicit return.
    EXPECT_NE(dir, nullptr);
    if (dir == nullptr) {
        return names;
    }
    fs_dirent entry;
    while (fs_readdir(dir, &entry) == 0) {
        names.insert(narrow(entry.name));
    }
    // The end of a listing is reported as a failed read with ENOENT; another errno here means that
    // the listing broke off.
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(fs_closedir(dir), 0);
    return names;
}

TEST_F(FsVfsTest, ListingsFilterByPattern)
{
    const auto all = list(context, u"c:\\data", u"*.*");
    // "noext" must appear although it has no dot: the listing takes "*.*" as everything, while
    // fs_match_pattern would refuse that name.
    for (const char* name : {"hello.txt", "readme.txt", "noext", "update.dat"}) {
        EXPECT_EQ(all.count(name), 1u) << name;
    }
    EXPECT_EQ(list(context, u"c:\\data\\", nullptr), all);
    EXPECT_EQ(list(context, u"c:\\data", u"*.TXT"), (std::set<std::string>{"hello.txt", "log.txt", "readme.txt"}));
    EXPECT_EQ(list(context, u"c:\\data", u"?oext"), (std::set<std::string>{"noext"}));
}

TEST_F(FsVfsTest, SingleEntryListingGivesOneEntry)
{
    fs_dir* dir = fs_opendir(context, u"c:\\data", u"Data.BIN");
    ASSERT_NE(dir, nullptr);
    // Kept open beside the first listing, so the two must have different slots and separate
    // positions.
    fs_dir* other = fs_opendir(context, u"c:\\data", u"*");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other->slot, dir->slot);

    fs_dirent entry;
    ASSERT_EQ(fs_readdir(dir, &entry), 0);
    EXPECT_EQ(narrow(entry.name), "Data.BIN");
    EXPECT_EQ(entry.stat.size, 300u);
    EXPECT_EQ(entry.stat.mode & FS_MODE_TYPE_MASK, FS_MODE_REGULAR);
    EXPECT_EQ(fs_readdir(dir, &entry), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);

    fs_dir* missing = fs_opendir(context, u"c:\\data", u"nothere.bin");
    // Opening succeeds even when the single name does not exist; the absence is reported by the
    // reads, and again on a repeated read.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(fs_readdir(missing, &entry), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(fs_readdir(missing, &entry), -1);

    libc::set_errno(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_opendir(context, u"c:\\data", nullptr), nullptr); // a fourth listing
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too many open directories"), std::string::npos);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EMFILE);

    EXPECT_EQ(fs_closedir(missing), 0);
    // Closing clears the slot, so a second close is refused with EBADF. The freed slot then serves
    // the listing below.
    EXPECT_EQ(fs_closedir(missing), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EBADF);
    fs_dir* empty = fs_opendir(context, u"c:\\data", u"");
    ASSERT_NE(empty, nullptr);
    // An empty pattern lists nothing, unlike a null one, which lists the whole folder.
    EXPECT_EQ(fs_readdir(empty, &entry), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
}

TEST_F(FsVfsTest, PathOperationsReportErrno)
{
    fs_stat status{};
    EXPECT_EQ(fs_stat_path(context, u"c:\\data\\hello.txt", &status), 0);
    EXPECT_EQ(status.size, 12u);
    EXPECT_EQ(fs_access(context, u"c:\\data\\hello.txt", FS_ACCESS_READ), 0);
    EXPECT_EQ(fs_access(context, u"c:\\data\\nothing", FS_ACCESS_EXISTS), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(fs_stat_path(context, u"c:\\nothing\\here", &status), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);

    // Created in mixed case and found in lower case. The steps below build on one another: the
    // folder is made, filled, emptied and removed in this order.
    EXPECT_EQ(fs_mkdir(context, u"c:\\NewDir"), 0);
    EXPECT_EQ(fs_stat_path(context, u"c:\\newdir", &status), 0);
    EXPECT_EQ(status.mode & FS_MODE_TYPE_MASK, FS_MODE_DIRECTORY);
    EXPECT_EQ(fs_mkdir(context, u"c:\\newdir"), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EEXIST);

    fs_file* file = fs_open(context, u"c:\\newdir\\a.txt", WRITE_NEW);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fs_close(file), 0);
    EXPECT_EQ(fs_rename(context, u"c:\\newdir\\a.txt", u"c:\\newdir\\b.txt"), 0);
    EXPECT_EQ(fs_access(context, u"c:\\newdir\\b.txt", FS_ACCESS_EXISTS), 0);
    EXPECT_EQ(fs_access(context, u"c:\\newdir\\a.txt", FS_ACCESS_EXISTS), -1);
    EXPECT_EQ(fs_remove(context, u"c:\\newdir\\b.txt"), 0);
    EXPECT_EQ(fs_remove(context, u"c:\\newdir\\b.txt"), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(fs_rmdir(context, u"c:\\newdir"), 0);
    EXPECT_EQ(fs_access(context, u"c:\\newdir", FS_ACCESS_EXISTS), -1);

    fs_statfs volume{};
    EXPECT_EQ(fs_statfs_path(context, u"c:\\", &volume), 0);
    // Just the block size is checked, since the other volume figures depend on the host's disk.
    EXPECT_GT(volume.block_size, 0u);

    const char16_t* bad = u"c:\\x\\...\\y";
    testing::internal::CaptureStderr();
    EXPECT_EQ(fs_access(context, bad, 0), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    EXPECT_EQ(fs_mkdir(context, bad), -1);
    EXPECT_EQ(fs_remove(context, bad), -1);
    EXPECT_EQ(fs_rmdir(context, bad), -1);
    EXPECT_EQ(fs_rename(context, bad, u"c:\\x"), -1);
    EXPECT_EQ(fs_stat_path(context, bad, &status), -1);
    EXPECT_EQ(fs_statfs_path(context, bad, &volume), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t at = log.find("failed to get real path"); at != std::string::npos;
         at = log.find("failed to get real path", at + 1)) {
        ++count;
    }
    // Seven calls get the bad path, and each must log the refusal once. fs_rename has one bad path
    // of two and so adds a single line.
    EXPECT_EQ(count, 7u);
}

TEST_F(FsVfsTest, ThreadsShareOneContextSafely)
{
    // Slot allocation and the buffered reads run under the one mutex: no slot is handed to
    // two threads and every read sees its own file.
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the vector is read after
    // the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures] {
            const char16_t* path = (t % 2 == 0) ? u"c:\\data\\hello.txt" : u"c:\\data\\readme.txt";
            const std::string expected = (t % 2 == 0) ? "hello, world" : "read me";
            for (int i = 0; i < 200; ++i) {
                fs_file* file = fs_open(context, path, READ_BINARY);
                if (file == nullptr || read_all(file) != expected || fs_close(file) != 0) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    // At most four files are open at a time, so the slots cannot run out, and after 800 rounds
    // they must all be free again.
    for (const auto& file : context->files) {
        EXPECT_EQ(file.ops, nullptr);
    }
}

} // namespace
