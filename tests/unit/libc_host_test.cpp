// The host layer's files, folders, volumes, clock and threads, on temporary folders.
#include "platform/libc.h"

#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace libc = ruk::libc;
namespace vm = ruk::vm;

namespace {

// The low 32 bits of this value are 1 GiB, so a size or offset cut to 32 bits comes out as a
// plainly different number.
constexpr uint64_t five_gib = 5ull << 30;

// Gives each test an empty folder of its own and the helpers to fill it. Setup through make_file
// and make_folder goes straight to the host, so the functions under test are not used to prepare
// their own input. Guest memory is set up once for the suite.
class LibcHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(vm::memory_init(), 0);
    }

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // It creates the folder with mode 0700.
        char pattern[] = "/tmp/libc_host_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw for file system errors, so a folder that
        // cannot be removed does not fail the test.
        std::filesystem::remove_all(root, ignored);
    }

    std::string path(const std::string& relative) const { return root + "/" + relative; }

    // The mode is set after writing because a file with mode 0444 could not be opened for writing
    // by an ordinary user. Using chmod also keeps the umask out of it. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    void make_file(const std::string& relative, const std::string& content, mode_t mode = 0644) const
    {
        std::string full = path(relative);
        FILE* file = std::fopen(full.c_str(), "wb");
        ASSERT_NE(file, nullptr) << full;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        ASSERT_EQ(::chmod(full.c_str(), mode), 0);
    }

    // The parent must already exist, so nested folders are made from the outside in.
    void make_folder(const std::string& relative) const { ASSERT_EQ(::mkdir(path(relative).c_str(), 0755), 0); }

    // Every entry of the listing by UTF-8 name; fails the test on a read error.
    std::map<std::string, libc::file_status> list(const std::string& folder) const
    {
        std::map<std::string, libc::file_status> entries;
        libc::dir* handle = libc::opendir(folder.c_str());
        EXPECT_NE(handle, nullptr);
        if (handle == nullptr) {
            return entries;
        }
        libc::dir_entry buffer;
        for (;;) {
            // The pointer starts at an address that is neither null nor the buffer, so readdir has
            // to set it on every call for the checks below to hold.
            libc::dir_entry* entry = reinterpret_cast<libc::dir_entry*>(1);
            int result = libc::readdir(handle, &buffer, &entry);
            EXPECT_EQ(result, 0);
            // The end of a listing is a success: result 0, a null entry, and ENOENT as the error
            // number.
            if (result != 0 || entry == nullptr) {
                EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
                break;
            }
            EXPECT_EQ(entry, &buffer);
            // The same buffer serves every pass, so name and status are copied out before the next
            // read overwrites them.
            entries[entry->name] = entry->stat;
        }
        EXPECT_EQ(libc::closedir(handle), 0);
        return entries;
    }

    std::string root;
};

// ----- folder listings -----

TEST_F(LibcHostTest, OpendirOnRegularFileGivesEnotdir)
{
    make_file("plain.txt", "x");
    // The error number is cleared first, so the value checked afterwards must come from the call
    // in between. The other failure checks here do the same.
    libc::set_errno(0);
    EXPECT_EQ(libc::opendir(path("plain.txt").c_str()), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOTDIR);
}

TEST_F(LibcHostTest, OpendirOnMissingPathGivesEnoent)
{
    libc::set_errno(0);
    EXPECT_EQ(libc::opendir(path("missing").c_str()), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
}

TEST_F(LibcHostTest, EmptyFolderListsDotEntriesThenEnds)
{
    make_folder("empty");
    auto entries = list(path("empty"));
    ASSERT_EQ(entries.size(), 2u);
    // The names are looked up with count first, because operator[] on a missing name would insert
    // an empty entry.
    ASSERT_TRUE(entries.count(".") && entries.count(".."));
    // 0x40000 marks a folder, and 0x400, 0x200 and 0x100 are the owner's read, write and execute
    // rights, 0x700 together.
    EXPECT_EQ(entries["."].mode, 0x40000u | 0x700u);
}

TEST_F(LibcHostTest, ReaddirAfterTheEndKeepsGivingNone)
{
    make_folder("empty");
    libc::dir* handle = libc::opendir(path("empty").c_str());
    ASSERT_NE(handle, nullptr);
    libc::dir_entry buffer;
    libc::dir_entry* entry = nullptr;
    // An empty folder still has "." and "..", so exactly two reads give an entry before the end.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(libc::readdir(handle, &buffer, &entry), 0);
        ASSERT_NE(entry, nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        libc::set_errno(0);
        EXPECT_EQ(libc::readdir(handle, &buffer, &entry), 0);
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    }
    EXPECT_EQ(libc::closedir(handle), 0);
}

// A listing holds the host's open folder and the folder's path: neither may lie where guest
// code can write.
TEST_F(LibcHostTest, ListingHandleLivesOutsideGuestMemory)
{
    make_folder("empty");
    libc::dir* handle = libc::opendir(path("empty").c_str());
    ASSERT_NE(handle, nullptr);
    // The whole object is checked for guest memory, not just its address. The read that follows
    // shows that the handle works from there.
    EXPECT_FALSE(vm::memory_is_valid_range(handle, sizeof *handle));
    libc::dir_entry buffer;
    libc::dir_entry* entry = nullptr;
    ASSERT_EQ(libc::readdir(handle, &buffer, &entry), 0);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(libc::closedir(handle), 0);
}

TEST_F(LibcHostTest, ListingGivesModesSizesAndTimes)
{
    make_file("data.bin", "12345", 0644);
    make_file("locked.txt", "abc", 0444);
    make_folder("Sub");
    make_file("\xE6\x97\xA5\xE6\x9C\xAC.txt", "", 0644); // "日本.txt" in UTF-8
    // The first time is the access time and the second the modification time. They differ, so
    // swapped fields would be noticed.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("data.bin").c_str(), times, 0), 0);

    auto entries = list(root);
    // Four entries were made, and "." and ".." bring the count to six.
    ASSERT_EQ(entries.size(), 6u);
    // A listing gives this 0644 file all three rights, while stat gives 0x600 for the same mode.
    // Without the owner's write right, as for locked.txt, the listing drops 0x200 and gives 0x500.
    EXPECT_EQ(entries["data.bin"].mode, 0x100000u | 0x700u);
    EXPECT_EQ(entries["data.bin"].size, 5u);
    EXPECT_EQ(entries["data.bin"].access_time, 1000000000);
    EXPECT_EQ(entries["data.bin"].modification_time, 1200000000);
    EXPECT_EQ(entries["locked.txt"].mode, 0x100000u | 0x500u);
    EXPECT_EQ(entries["locked.txt"].size, 3u);
    EXPECT_EQ(entries["Sub"].mode, 0x40000u | 0x700u);
    ASSERT_EQ(entries.count("\xE6\x97\xA5\xE6\x9C\xAC.txt"), 1u);
    EXPECT_EQ(entries["\xE6\x97\xA5\xE6\x9C\xAC.txt"].mode, 0x100000u | 0x700u);
}

TEST_F(LibcHostTest, OpendirBuildsThePatternAndChecksItsSize)
{
    // A folder path of 253 bytes gives the longest pattern that fits: path, "/", "*".
    size_t room = 253 - root.size() - 1;
    std::string fits = std::string(room, 'f');
    std::string too_long = std::string(room + 1, 'g');
    make_folder(fits);
    make_folder(too_long);

    libc::dir* handle = libc::opendir(path(fits).c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(std::string(handle->pattern), path(fits) + "/*");
    // Opening does not start the search. The handle stays at -1 until the first read, and closedir
    // has to accept it in that state.
    EXPECT_EQ(handle->search_handle, -1);
    EXPECT_EQ(libc::closedir(handle), 0); // never read: nothing to end

    handle = libc::opendir((root + "/").c_str());
    ASSERT_NE(handle, nullptr);
    // A slash already at the end of the path is not doubled when the pattern is built.
    EXPECT_EQ(std::string(handle->pattern), root + "/*");
    EXPECT_EQ(libc::closedir(handle), 0);

    libc::set_errno(0);
    EXPECT_EQ(libc::opendir(path(too_long).c_str()), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);
}

// The folder vanishes between opendir and the first readdir. The caller sees a normal end of the
// listing, not even "." and "..", and the handle must still be closed.
TEST_F(LibcHostTest, ListingOfAFolderRemovedAfterOpeningEndsQuietly)
{
    make_folder("gone");
    libc::dir* handle = libc::opendir(path("gone").c_str());
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(::rmdir(path("gone").c_str()), 0);
    libc::dir_entry buffer;
    libc::dir_entry* entry = nullptr;
    EXPECT_EQ(libc::readdir(handle, &buffer, &entry), 0);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    EXPECT_EQ(libc::closedir(handle), 0);
}

// ----- status -----

TEST_F(LibcHostTest, StatGivesTypeAndOwnerPermissions)
{
    // Only the owner's bits count: 0077 gives group and others every right, yet the result is the
    // bare file type 0x100000.
    struct Case {
        const char* name;
        mode_t mode;
        uint32_t expected;
    } cases[] = {
        {"rw.txt", 0644, 0x100000 | 0x400 | 0x200},
        {"ro.txt", 0444, 0x100000 | 0x400},
        {"rx.sh", 0555, 0x100000 | 0x400 | 0x100},
        {"all.sh", 0700, 0x100000 | 0x700},
        {"none.txt", 0077, 0x100000},
    };
    for (const Case& c : cases) {
        make_file(c.name, "0123456789", c.mode);
        libc::file_status status;
        // Filling the status with 0xAB first makes a field that stat leaves unwritten stand out.
        std::memset(&status, 0xAB, sizeof status);
        ASSERT_EQ(libc::stat(path(c.name).c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.mode, c.expected) << c.name;
        EXPECT_EQ(status.size, 10u) << c.name;
    }
    libc::file_status status;
    ASSERT_EQ(libc::stat(root.c_str(), &status), 0);
    EXPECT_EQ(status.mode, 0x40000u | 0x700u);
}

TEST_F(LibcHostTest, StatOfCharacterDeviceAndTimes)
{
    struct ::stat host;
    ASSERT_EQ(::stat("/dev/null", &host), 0);
    libc::file_status status;
    ASSERT_EQ(libc::stat("/dev/null", &status), 0);
    // The mask keeps the type bits only; 0x20000 marks a character device. The rights on /dev/null
    // depend on the machine, so they are compared with the host's own answer.
    EXPECT_EQ(status.mode & 0x1F0000u, 0x20000u);
    EXPECT_EQ((status.mode & 0x400u) != 0, (host.st_mode & S_IRUSR) != 0);
    EXPECT_EQ((status.mode & 0x200u) != 0, (host.st_mode & S_IWUSR) != 0);

    make_file("timed.txt", "x");
    struct timespec times[2] = {{1100000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("timed.txt").c_str(), times, 0), 0);
    ASSERT_EQ(libc::stat(path("timed.txt").c_str(), &status), 0);
    EXPECT_EQ(status.access_time, 1100000000);
    EXPECT_EQ(status.modification_time, 1300000000);
    // Made just now: birth (or status-change) time is the present, not the set times.
    int64_t now = ::time(nullptr);
    // The time set just above for the file lies years back, so a creation time copied from either
    // of them falls outside this window.
    EXPECT_GE(status.creation_time, now - 60);
    EXPECT_LE(status.creation_time, now + 1);
}

TEST_F(LibcHostTest, StatRefusesOtherTypesAndReportsHostErrors)
{
    // A named pipe is neither a file, a folder nor a character device, so stat refuses it with
    // EACCES. The logged mode is the host's own: 0x1000 for the pipe plus 0x1A4, which is 0644 in
    // octal. This needs a umask that leaves 0644 whole.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    libc::file_status status;
    libc::set_errno(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(libc::stat(path("pipe").c_str(), &status), -1);
    std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EACCES);
    EXPECT_NE(output.find("unsupported mode 0x000011a4\n"), std::string::npos) << output; // FIFO, 0644

    libc::set_errno(0);
    EXPECT_EQ(libc::stat(path("missing").c_str(), &status), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
}

TEST_F(LibcHostTest, SizesAndOffsetsPast4GiBKeepAll64Bits)
{
    make_file("big.bin", "");
    int descriptor = ::open(path("big.bin").c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0);
    // Growing the empty file this way sets its size without writing 5 GiB of data.
    ASSERT_EQ(libc::ftruncate(descriptor, static_cast<int64_t>(five_gib + 3)), 0);
    ::close(descriptor);

    libc::file_status status;
    ASSERT_EQ(libc::stat(path("big.bin").c_str(), &status), 0);
    EXPECT_EQ(status.size, five_gib + 3);

    FILE* stream = std::fopen(path("big.bin").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(libc::fseeko(stream, static_cast<int64_t>(five_gib), SEEK_SET), 0);
    EXPECT_EQ(libc::ftello(stream), static_cast<int64_t>(five_gib));
    // The file is five_gib + 3 bytes long, so one byte before its end is offset five_gib + 2.
    ASSERT_EQ(libc::fseeko(stream, -1, SEEK_END), 0);
    EXPECT_EQ(libc::ftello(stream), static_cast<int64_t>(five_gib + 2));
    libc::set_errno(0);
    // An offset before the start of the file is refused with EINVAL.
    EXPECT_EQ(libc::fseeko(stream, -1, SEEK_SET), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    std::fclose(stream);

    libc::set_errno(0);
    EXPECT_EQ(libc::ftruncate(-1, 0), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EBADF);
}

// ----- volumes -----

TEST_F(LibcHostTest, StatfsAndFreeSpaceDescribeTheHostVolume)
{
    struct ::statvfs host;
    ASSERT_EQ(::statvfs(root.c_str(), &host), 0);
    libc::volume_status volume;
    ASSERT_EQ(libc::statfs(root.c_str(), &volume), 0);
    // f_blocks counts units of f_frsize, not of f_bsize. Both size fields must hold that unit, or
    // total_blocks times block_size would give the wrong capacity.
    EXPECT_EQ(volume.block_size, host.f_frsize);
    EXPECT_EQ(volume.fragment_size, host.f_frsize);
    EXPECT_EQ(volume.total_blocks, host.f_blocks);
    EXPECT_GT(volume.total_blocks, 0u);
    // Free space can change between two calls, so it is held only to an upper bound and not
    // compared with the host's figure.
    EXPECT_LE(volume.free_blocks, volume.total_blocks);

    uint64_t capacity = 0;
    uint64_t free_bytes = 0;
    ASSERT_EQ(libc::get_disk_free_space(root.c_str(), &capacity, &free_bytes), 0);
    EXPECT_EQ(capacity, volume.total_blocks * volume.block_size);
    EXPECT_LE(free_bytes, capacity);
}

TEST_F(LibcHostTest, StatfsRefusesDriveLettersAndMissingPaths)
{
    libc::volume_status volume;
    uint64_t capacity = 0;
    uint64_t free_bytes = 0;
    // A letter and a colon mark a drive, in either case and whatever follows. Both functions
    // answer EINVAL, which tells such a path from one that is merely missing and gives ENOENT.
    for (const char* drive_path : {"D:", "c:/", "Z:\\data"}) {
        libc::set_errno(0);
        EXPECT_EQ(libc::statfs(drive_path, &volume), -1) << drive_path;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL) << drive_path;
        libc::set_errno(0);
        EXPECT_EQ(libc::get_disk_free_space(drive_path, &capacity, &free_bytes), -1) << drive_path;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL) << drive_path;
    }
    libc::set_errno(0);
    EXPECT_EQ(libc::statfs(path("missing").c_str(), &volume), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
}

// ----- folders and access -----

TEST_F(LibcHostTest, MkdirAccessRmdirRoundTrip)
{
    std::string folder = path("made");
    // A second argument of 0 must still give a usable folder: access with 6, read and write,
    // succeeds and a file can be made inside.
    EXPECT_EQ(libc::mkdir(folder.c_str(), 0), 0);
    EXPECT_EQ(libc::access(folder.c_str(), 0), 0);
    EXPECT_EQ(libc::access(folder.c_str(), 6), 0);
    libc::set_errno(0);
    EXPECT_EQ(libc::mkdir(folder.c_str()), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EEXIST);

    make_file("made/inside.txt", "x");
    libc::set_errno(0);
    // Only an empty folder can be removed, so the file inside has to go before the second attempt.
    EXPECT_EQ(libc::rmdir(folder.c_str()), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOTEMPTY);
    ASSERT_EQ(::unlink(path("made/inside.txt").c_str()), 0);

    EXPECT_EQ(libc::rmdir(folder.c_str()), 0);
    libc::set_errno(0);
    EXPECT_EQ(libc::access(folder.c_str(), 0), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    libc::set_errno(0);
    EXPECT_EQ(libc::rmdir(folder.c_str()), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
    libc::set_errno(0);
    // Missing parents are not created on the way; the call fails with ENOENT.
    EXPECT_EQ(libc::mkdir(path("no/such/parent").c_str()), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ENOENT);
}

TEST_F(LibcHostTest, AccessForWritingAReadOnlyFile)
{
    make_file("ro.txt", "x", 0444);
    // The root folder starts with mode 0700, which would stop the child's ordinary user from
    // reaching the file at all.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    std::string file = path("ro.txt");
    // Root may write any file: check in a child that runs as an ordinary user.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code: 2 if it cannot give up root, 3 if reading is
    // refused, 4 if writing is not refused with EACCES. It leaves with _exit, so it neither runs
    // the parent's exit handlers nor flushes copied output buffers.
    if (child == 0) {
        // The group changes first, because after setuid the process no longer has the right to
        // change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        if (libc::access(file.c_str(), 4) != 0) {
            ::_exit(3);
        }
        libc::set_errno(0);
        if (libc::access(file.c_str(), 2) != -1 || libc::get_errno() != libc::GUEST_EACCES) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 2 says nothing about access itself, so the test is skipped and not failed.
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot drop root rights here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ----- case-insensitive resolution -----

TEST_F(LibcHostTest, ResolvePathIgnoresCase)
{
    make_folder("Root");
    make_folder("Root/Data");
    make_file("Root/Data/File.TXT", "x");
    make_file("Root/Data/Dup", "1");
    // The two names differ only in case, so this needs a temporary folder on a case-sensitive file
    // system; otherwise the second call would overwrite the first file.
    make_file("Root/Data/dUP", "2");
    make_file("Root/plain", "x");

    // Existing parts take the spelling found on disk, doubled slashes shrink to one and a slash at
    // the end stays. Only the last part may be missing. A missing part before it gives ENOENT, and
    // a plain file in its place ENOTDIR. For "dup" both candidates match and "Dup" is expected,
    // the first in byte order.
    struct Case {
        const char* given;
        const char* expected; // none: failure
        int error;
    } cases[] = {
        {"Root/Data/File.TXT", "Root/Data/File.TXT", 0},
        {"root/data/file.txt", "Root/Data/File.TXT", 0},
        {"ROOT/DATA/", "Root/Data/", 0},
        {"root//data/FILE.txt", "Root/Data/File.TXT", 0},
        {"root/data/New.txt", "Root/Data/New.txt", 0},   // to be made: kept as given
        {"root/data/newdir/", "Root/Data/newdir/", 0},
        {"root/data/dup", "Root/Data/Dup", 0},           // two candidates: the stable one
        {"root/data/dUP", "Root/Data/dUP", 0},           // an exact match wins
        {"root/missing/file.txt", nullptr, libc::GUEST_ENOENT},
        {"root/plain/file.txt", nullptr, libc::GUEST_ENOTDIR},
    };
    for (const Case& c : cases) {
        char out[512];
        libc::set_errno(0);
        char* result = libc::resolve_path_nocase(path(c.given).c_str(), out, sizeof out);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.given;
            EXPECT_EQ(libc::get_errno(), c.error) << c.given;
        } else {
            EXPECT_EQ(result, out) << c.given;
            if (result != nullptr) {
                EXPECT_EQ(std::string(out), path(c.expected)) << c.given;
            }
        }
    }
}

TEST_F(LibcHostTest, ResolvePathRelativeAndTooSmall)
{
    make_folder("Tree");
    make_file("Tree/Leaf.txt", "x");
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    char out[64];
    char* result = libc::resolve_path_nocase("tree/leaf.TXT", out, sizeof out);
    // The working folder belongs to the whole process, so it is restored before the result is
    // asserted. A failed ASSERT in between would leave later tests inside a folder that TearDown
    // removes.
    ASSERT_EQ(::chdir(saved), 0);
    ASSERT_EQ(result, out);
    EXPECT_STREQ(out, "Tree/Leaf.txt");

    std::string given = path("tree/leaf.txt");
    std::vector<char> small(given.size()); // one byte short of the terminator
    libc::set_errno(0);
    EXPECT_EQ(libc::resolve_path_nocase(given.c_str(), small.data(), small.size()), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_ERANGE);
    // Resolving changes only the case here, so the result is as long as the input and needs one
    // byte more for the terminator.
    std::vector<char> exact(given.size() + 1);
    EXPECT_NE(libc::resolve_path_nocase(given.c_str(), exact.data(), exact.size()), nullptr);
}

// ----- byte strings -----

TEST(LibcHostStrings, StricmpFoldsAsciiOnly)
{
    // Letters fold to lower case: '[' is 0x5B and 'a' is 0x61, so '[' comes first, while folding
    // to upper case, 0x41, would reverse them. The bytes 0xC4 and 0xE4 differ by 0x20 like an
    // ASCII pair but must stay different.
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Hello", "hELLO", 0}, {"", "", 0},        {"abc", "abd", -1},         {"ABD", "abc", 1},
        {"ab", "abc", -1},     {"abc", "AB", 1},   {"[", "a", -1}, // '[' sits between 'Z' and 'a'
        {"\xC4", "\xE4", -1},  {"\xFF", "a", 1},
    };
    for (const Case& c : cases) {
        int result = libc::stricmp(c.a, c.b);
        // Only the sign is compared, so any negative or positive number will do, unlike for
        // strcmp.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
    }
}

// ----- clock, threads, pages -----

TEST(LibcHostClock, OnlyClockZeroIsMonotonic)
{
    libc::timespec64 first;
    libc::timespec64 second;
    struct timespec host;
    ASSERT_EQ(libc::clock_gettime(0, &first), 0);
    // The host's monotonic clock is read between the two calls. The order first, host, second can
    // hold only if clock 0 follows that same clock.
    ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &host), 0);
    ASSERT_EQ(libc::clock_gettime(0, &second), 0);
    for (const libc::timespec64& t : {first, second}) {
        EXPECT_GE(t.tv_nsec, 0);
        EXPECT_LT(t.tv_nsec, 1000000000);
    }
    int64_t a = first.tv_sec * 1000000000 + first.tv_nsec;
    int64_t h = host.tv_sec * 1000000000 + host.tv_nsec;
    int64_t b = second.tv_sec * 1000000000 + second.tv_nsec;
    EXPECT_LE(a, h);
    EXPECT_LE(h, b);

    // These ids are the guest's, not the host's: 1 is CLOCK_MONOTONIC on Linux, yet it is refused
    // here and only 0 is accepted.
    for (int id : {1, -1, 2}) {
        libc::set_errno(0);
        EXPECT_EQ(libc::clock_gettime(id, &first), -1) << id;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL) << id;
    }
}

TEST(LibcHostThreads, TerminateOnlyLogsAndKillsNothing)
{
    testing::internal::CaptureStderr();
    ruk::platform::platform_terminate_thread(4242);
    std::string output = testing::internal::GetCapturedStderr();
    // The message is searched for within the output, because the log line holds more than this
    // text.
    EXPECT_NE(output.find("platform_terminate_thread: cooperative stop only (thread 4242)\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("W/"), std::string::npos) << output;
}

TEST(LibcHostPages, CommitWithUnknownKindLeavesPagesAlone)
{
    size_t page = libc::get_page_size();
    auto* start = static_cast<uint8_t*>(libc::page_reserve(nullptr, 2 * page));
    ASSERT_NE(start, nullptr);
    // The pages are only reserved up to here. Kind 2 makes them readable and writable, which the
    // memset below depends on.
    ASSERT_EQ(libc::page_commit(start, 2 * page, 2), 0);
    std::memset(start, 0x5A, 2 * page);
    for (int kind : {3, -1}) {
        libc::set_errno(0);
        EXPECT_EQ(libc::page_commit(start, 2 * page, kind), -1) << kind;
        EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL) << kind;
    }
    // Still read-write, contents kept.
    EXPECT_EQ(start[0], 0x5A);
    EXPECT_EQ(start[2 * page - 1], 0x5A);
    // A write to the second page would fault if a refused commit had changed its protection.
    start[page] = 0x11;
    EXPECT_EQ(start[page], 0x11);
    EXPECT_EQ(libc::page_release(start), 0);
}

} // namespace
