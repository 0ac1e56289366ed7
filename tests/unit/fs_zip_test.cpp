// The app-package back end: archive entries read (stored, deflated, encrypted) with seeks in
// both directions, folders found with or without their trailing separator, listings that
// merge what the app wrote, copies to ".userdata" on write opens with the archive left
// untouched, access modes, and a damaged package refused with one log line.
#include "vm/fs/zipfile/zipfile.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ruk::vm;
namespace fsys = std::filesystem;

namespace {

// Tests the package back end directly, below the file layer: records are filled by hand, paths
// arrive already normalised, and failures come back as negative error numbers instead of through
// errno. Before each test the fixture writes a fresh app.zip with libzip, mounts it and remembers
// its bytes; afterwards it compares them, so a test must not alter that package. Tests of damage
// build or patch packages of their own beside it and mount those by their base path, to which the
// mount adds ".zip". The platform paths stay on the "app" folder throughout, so copies land in its
// ".userdata" whichever package is mounted.
constexpr char kPassword[] = "13572468";
// An even number of seconds, because zip headers store DOS times in steps of two seconds and the
// stat test compares the time exactly.
constexpr time_t kTime = 1500000000;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run, and
// different seeds give entries that cannot be mistaken for one another.
std::vector<char> pattern(size_t size, uint32_t seed)
{
    // Compressible but not constant, so that deflate blocks differ along the entry.
    std::vector<char> data(size);
    std::mt19937 random(seed);
    for (size_t i = 0; i < size; ++i) {
        // At i = 4097 the parts are 81 and 1, which combine to 80, and the random bits make it 80
        // to 83. The second part changes every 4 KiB, so data served from a wrong offset does not
        // match.
        data[i] = static_cast<char>((i % 251) ^ ((i / 4096) & 0xFF) ^ (random() % 4));
    }
    return data;
}

// Widens byte by byte, which is right for ASCII names only.
std::u16string u16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A file that cannot be opened gives an empty string, the same as an empty file; where that
// matters the tests check existence separately.
std::string read_host(const fsys::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. The cast to uint8_t keeps a byte
// above 0x7F from being sign-extended over the others. For 16-bit header fields the callers mask
// the result with 0xFFFF.
uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

// Overwrites in place without changing the length, so header offsets found earlier remain valid.
void put_le32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// The CRC-32 that zip headers use, computed bit by bit. It lets a test give a forged size a
// checksum that fits.
uint32_t crc32_of(const char* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction yields all ones when the lowest bit is set and zero otherwise, so
            // the polynomial is applied exactly when a one is shifted out.
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// The headers of one entry in a package's bytes: its local header, where its data starts,
// and its central directory record.
struct entry_headers {
    // Offsets into the bytes that were searched, not necessarily into the whole file. A header
    // that was not found leaves npos.
    size_t local;
    size_t data;
    size_t central;
};

// Searches for the header signatures and accepts one only if the name behind it matches in length
// and in case. That rules out chance signatures within entry data; if several headers match, the
// last one wins.
entry_headers find_headers(const std::string& bytes, const std::string& name)
{
    entry_headers found{std::string::npos, std::string::npos, std::string::npos};
    const std::string local_magic("PK\x03\x04", 4);
    const std::string central_magic("PK\x01\x02", 4);
    for (size_t at = bytes.find(local_magic); at != std::string::npos; at = bytes.find(local_magic, at + 1)) {
        // The local header has a fixed part of 30 bytes, with the name length at 26 and the extra
        // field length at 28.
        const size_t name_length = le32(bytes, at + 26) & 0xFFFF;
        if (bytes.compare(at + 30, name_length, name) == 0 && name_length == name.size()) {
            found.local = at;
            // The data follows the name and the extra field. For "c/one.bin" without an extra
            // field that is 30 + 9 = 39 bytes after the header's start.
            found.data = at + 30 + name_length + (le32(bytes, at + 28) & 0xFFFF);
        }
    }
    for (size_t at = bytes.find(central_magic); at != std::string::npos; at = bytes.find(central_magic, at + 1)) {
        // A central directory record has a fixed part of 46 bytes and keeps the name length at 28.
        const size_t name_length = le32(bytes, at + 28) & 0xFFFF;
        if (bytes.compare(at + 46, name_length, name) == 0 && name_length == name.size()) {
            found.central = at;
        }
    }
    return found;
}

// Rewrites an entry's sizes (and, when asked, its CRC) in both of its headers.
void set_sizes(std::string& bytes, const entry_headers& headers, uint32_t compressed, uint32_t size, uint32_t crc,
               bool set_crc)
{
    // Both headers get the same values, so a refusal cannot be put down to the two disagreeing.
    put_le32(bytes, headers.local + 18, compressed);
    put_le32(bytes, headers.local + 22, size);
    put_le32(bytes, headers.central + 20, compressed);
    put_le32(bytes, headers.central + 24, size);
    if (set_crc) {
        put_le32(bytes, headers.local + 14, crc);
        put_le32(bytes, headers.central + 16, crc);
    }
}

// Counts line ends, so a last line without one is not included.
int count_lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

struct archive_entry {
    std::string name;
    // Must stay alive until write_zip has closed the archive, because libzip is given a pointer to
    // these bytes and not a copy.
    std::vector<char> data;
    int compression; // ZIP_CM_STORE or ZIP_CM_DEFLATE
    int encryption;  // ZIP_EM_NONE, ZIP_EM_AES_256, ZIP_EM_TRAD_PKWARE
};

// Writes a package with libzip; folders are names ending with '/'.
void write_zip(const fsys::path& path, const std::vector<archive_entry>& entries)
{
    // Returns void because the ASSERT macros require it. A failed one leaves this function only,
    // and the calling test goes on.
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        // Folder entries have no data; their compression is ignored and their encryption field of
        // 0 just lets the time be set below.
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller; libzip reads it when the
            // archive is closed.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << entry.name;
            ASSERT_EQ(zip_set_file_compression(archive, index, entry.compression, 0), 0);
            if (entry.encryption != ZIP_EM_NONE) {
                ASSERT_EQ(zip_file_set_encryption(archive, index, entry.encryption, kPassword), 0);
            }
        }
        ASSERT_GE(index, 0) << entry.name;
        // libzip 1.7 checks traditional encryption against the original time: leave it.
        if (entry.encryption != ZIP_EM_TRAD_PKWARE) {
            ASSERT_EQ(zip_file_set_mtime(archive, index, kTime, 0), 0);
        }
    }
    // Compression, encryption and the writing itself happen in this call, so their errors surface
    // here and not where the entries were added.
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Stands in for the file layer: it holds one record and calls the back end through the table that
// the open stored in ops. After a failed open there is no such table, so read, seek and close may
// follow a successful open only.
struct file_record {
    std::unique_ptr<fs_file> file = std::make_unique<fs_file>();
    int open(const std::string& path, uint32_t flags)
    {
        // Clears what an earlier open left behind and also supplies the terminator, since the copy
        // below writes the path without one. The path must fit into the record with room for that
        // zero.
        std::memset(file.get(), 0, sizeof(fs_file));
        std::u16string wide = u16(path);
        std::copy(wide.begin(), wide.end(), file->path);
        file->flags = flags;
        return zip_fs_open(file.get());
    }
    // Whether this reaches the archive or the host back end depends on which of them served the
    // open.
    int64_t read(void* buffer, uint64_t count) { return file->ops->read(file.get(), buffer, count); }
    int64_t seek(int64_t offset, int origin) { return file->ops->seek(file.get(), offset, origin); }
    int close() { return file->ops->close(file.get()); }
    std::string read_all()
    {
        std::string out;
        char chunk[4096];
        int64_t got;
        while ((got = read(chunk, sizeof chunk)) > 0) {
            out.append(chunk, static_cast<size_t>(got));
        }
        // An error replaces the content with a marker, so data read before the failure cannot pass
        // for the whole file.
        return got < 0 ? "<error " + std::to_string(got) + ">" : out;
    }
};

constexpr uint32_t kRead = FS_O_RDONLY | FS_O_BINARY;
constexpr uint32_t kReadWrite = FS_O_RDWR | FS_O_BINARY;                         // "r+b"
constexpr uint32_t kWriteNew = FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY; // "wb"

class ZipFsTest : public testing::Test {
protected:
    // Runs once for the suite. The large data blocks are made here because they do not change,
    // while the package built from them is written anew before each test.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(memory_init(), 0);
        // The process id keeps test runs at the same time out of each other's folders; the removal
        // below clears what an earlier process with the same id may have left.
        root_ = fsys::temp_directory_path() / ("pondle_zip_" + std::to_string(::getpid()));
        fsys::remove_all(root_);
        fsys::create_directories(root_);
        base_ = root_ / "app";
        ruk::platform::platform_set_paths_for_test(root_.c_str(), base_.c_str(), false, "");
        data_a_ = pattern(300000, 1);
        data_s_ = pattern(200000, 2);
        data_e_ = pattern(150000, 3);
        data_p_ = pattern(100000, 4);
    }
    static void TearDownTestSuite()
    {
        // The package is let go before its file is deleted.
        zip_fs_unmount();
        fsys::remove_all(root_);
    }

    void SetUp() override
    {
        // Removes the copies of the previous test as well. They take precedence over archive
        // entries and would otherwise change what this test reads.
        fsys::remove_all(base_);
        fsys::create_directories(base_ / ".userdata");
        zip_ = root_ / "app.zip";
        // Folder spellings "C/Data" and "c/data" are mixed on purpose for the lookups, which
        // arrive in lower case. Stored, deflated and both encrypted forms are present, as is one
        // file whose folder has no entry of its own.
        write_zip(zip_, {
                            {"config.txt", {'o', 'k', '=', '1'}, ZIP_CM_STORE, ZIP_EM_NONE},
                            {"sub/", {}, 0, 0},
                            {"sub/top.txt", {'t', 'o', 'p'}, ZIP_CM_DEFLATE, ZIP_EM_NONE},
                            {"C/", {}, 0, 0},
                            {"C/Data/", {}, 0, 0},
                            {"C/Data/A.BIN", data_a_, ZIP_CM_DEFLATE, ZIP_EM_NONE},
                            {"c/data/stored.bin", data_s_, ZIP_CM_STORE, ZIP_EM_NONE},
                            {"c/data/aes.bin", data_e_, ZIP_CM_DEFLATE, ZIP_EM_AES_256},
                            {"c/data/pk.bin", data_p_, ZIP_CM_STORE, ZIP_EM_TRAD_PKWARE},
                            {"c/data/deep/", {}, 0, 0},
                            {"c/data/deep/x.txt", {'x'}, ZIP_CM_DEFLATE, ZIP_EM_NONE},
                            {"c/loose/y.txt", {'y'}, ZIP_CM_DEFLATE, ZIP_EM_NONE}, // no folder entry
                        });
        ::setenv(ZIP_FS_PASSWORD_VARIABLE, kPassword, 1);
        // The password variable is set before this call; a test that changes it mounts again for
        // the change to count. Mounting needs no unmount first.
        ASSERT_EQ(zip_fs_mount(base_.c_str()), 0);
        // The reference for the check in TearDown.
        package_bytes_ = read_host(zip_);
    }
    void TearDown() override
    {
        ::unsetenv(ZIP_FS_PASSWORD_VARIABLE);
        EXPECT_EQ(read_host(zip_), package_bytes_) << "the package changed";
    }

    // Returns the names with their type bits and hands the open's result back through the pointer.
    // The folder path is expected to end with a separator, and a failed open gives an empty list.
    static std::vector<std::pair<std::string, uint32_t>> list(const std::string& folder, int* result)
    {
        auto dir = std::make_unique<fs_dir>();
        std::memset(dir.get(), 0, sizeof(fs_dir));
        std::u16string wide = u16(folder);
        std::copy(wide.begin(), wide.end(), dir->path);
        std::vector<std::pair<std::string, uint32_t>> names;
        *result = zip_fs_opendir(dir.get());
        if (*result != 0) {
            return names;
        }
        fs_dirent entry;
        int read;
        while ((read = dir->ops->read(dir.get(), &entry)) == 0) {
            std::string name;
            for (const char16_t* c = entry.name; *c != 0; ++c) {
                name += static_cast<char>(*c);
            }
            names.emplace_back(name, entry.stat.mode & FS_MODE_TYPE_MASK);
        }
        // -2 is the regular end of a listing; another value means that a read failed.
        EXPECT_EQ(read, -2);
        EXPECT_EQ(dir->ops->close(dir.get()), 0);
        // Sorted by byte value, so the order inside the archive does not matter and "A.BIN" comes
        // before "aes.bin".
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline fsys::path root_, base_;
    static inline std::vector<char> data_a_, data_s_, data_e_, data_p_;
    fsys::path zip_;
    std::string package_bytes_;
};

std::string as_string(const std::vector<char>& data) { return std::string(data.begin(), data.end()); }

TEST_F(ZipFsTest, ReadsEveryKindOfEntryWhole)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"@:/config.txt", "ok=1"},
        {"c:/data/a.bin", as_string(data_a_)}, // the archive spells it C/Data/A.BIN
        {"c:/data/stored.bin", as_string(data_s_)},
        {"c:/data/aes.bin", as_string(data_e_)},
        {"c:/data/pk.bin", as_string(data_p_)},
        {"@:/sub/top.txt", "top"},
    };
    for (const auto& [path, expected] : cases) {
        file_record file;
        ASSERT_EQ(file.open(path, kRead), 0) << path;
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
        EXPECT_TRUE(file.read_all() == expected) << path;
        // At the end of the file a read of zero bytes must succeed even without a buffer.
        EXPECT_EQ(file.read(nullptr, 0), 0);
        EXPECT_EQ(file.close(), 0);
    }
}

// The file layer seeks before every buffer refill; deflated and encrypted entries must
// serve any position, backwards too.
TEST_F(ZipFsTest, SeeksBothWaysInEveryKindOfEntry)
{
    const std::vector<std::pair<std::string, const std::vector<char>*>> cases = {
        {"c:/data/a.bin", &data_a_},
        {"c:/data/stored.bin", &data_s_},
        {"c:/data/aes.bin", &data_e_},
        {"c:/data/pk.bin", &data_p_},
    };
    for (const auto& [path, data] : cases) {
        file_record file;
        ASSERT_EQ(file.open(path, kRead), 0) << path;
        const int64_t size = static_cast<int64_t>(data->size());
        // One seek and the position it must return. After the read at 70000 the position is 74096,
        // so moving by -5096 gives 69000; after the read at 65536 it is 69632, so moving by -69632
        // returns to the start.
        struct step {
            int64_t offset;
            int origin;
            int64_t position;
        };
        // Positions before each read; origin 1 counts from after the previous 4 KiB read.
        const step steps[] = {
            {70000, 0, 70000},  {-5096, 1, 69000},     {10, 0, 10},         {-5000, 2, size - 5000},
            {0, 0, 0},          {61440, 1, 65536},     {-69632, 1, 0},      {size - 3, 0, size - 3},
            {1, 0, 1},          {size, 0, size},       {size + 100, 0, size + 100},
        };
        std::vector<char> buffer(4096);
        for (const auto& s : steps) {
            ASSERT_EQ(file.seek(s.offset, s.origin), s.position) << path << " " << s.offset << "/" << s.origin;
            // The bytes left, limited to the buffer and not below zero: 3 at size - 3, and 0 at
            // size + 100, since seeking past the end is allowed and just reads nothing.
            const int64_t want = std::max<int64_t>(0, std::min<int64_t>(4096, size - s.position));
            ASSERT_EQ(file.read(buffer.data(), 4096), want) << path << " at " << s.position;
            if (want > 0) {
                EXPECT_EQ(std::memcmp(buffer.data(), data->data() + s.position, static_cast<size_t>(want)), 0)
                    << path << " at " << s.position;
            }
        }
        // Positions before the start are refused for both origins; size + 1 back from the end
        // would be position -1.
        EXPECT_EQ(file.seek(-1, 0), -22);
        EXPECT_EQ(file.seek(-(size + 1), 2), -22);
        EXPECT_EQ(file.close(), 0);
    }
}

TEST_F(ZipFsTest, WriteFlushAndBadOriginOfAnArchiveEntry)
{
    file_record file;
    ASSERT_EQ(file.open("c:/data/a.bin", kRead), 0);
    // Archive entries are read-only: write and flush refuse with the same code instead of
    // pretending success.
    EXPECT_EQ(file.file->ops->write(file.file.get(), "x", 1), -130);
    EXPECT_EQ(file.file->ops->flush(file.file.get()), -130);
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.seek(0, 5), -22);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("invalid seek origin 5"), std::string::npos) << log;
    EXPECT_EQ(count_lines(log), 1);
    char byte;
    // Getting the first byte shows that neither the refused write nor the refused seek moved the
    // position.
    EXPECT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, data_a_[0]);
    EXPECT_EQ(file.close(), 0);
}

TEST_F(ZipFsTest, EncryptedEntriesNeedThePassword)
{
    ::unsetenv(ZIP_FS_PASSWORD_VARIABLE);
    // The mount itself succeeds without a password. Just the opens of encrypted entries fail, with
    // one log line apiece.
    ASSERT_EQ(zip_fs_mount(base_.c_str()), 0);
    for (const char* path : {"c:/data/aes.bin", "c:/data/pk.bin"}) {
        file_record file;
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.open(path, kRead), -13) << path;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_lines(log), 1) << log;
        // The log must not reveal the password, and the check after the second mount asks the same
        // of a wrong one.
        EXPECT_EQ(log.find(kPassword), std::string::npos);
    }
    ::setenv(ZIP_FS_PASSWORD_VARIABLE, "87654321", 1);
    ASSERT_EQ(zip_fs_mount(base_.c_str()), 0);
    file_record file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.open("c:/data/aes.bin", kRead), -13);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("87654321"), std::string::npos) << "the password reached the log";
    // Plain entries still read without a password.
    file_record plain;
    ASSERT_EQ(plain.open("@:/config.txt", kRead), 0);
    EXPECT_EQ(plain.read_all(), "ok=1");
    EXPECT_EQ(plain.close(), 0);
}

TEST_F(ZipFsTest, StatFindsFoldersWithAndWithoutSeparator)
{
    struct stat_case {
        const char* path;
        int result;
        uint32_t type;
        uint64_t size;
    };
    // A folder is found with and without the trailing separator, but a regular file named with one
    // is not found.
    const stat_case cases[] = {
        {"c:/data/", 0, FS_MODE_DIRECTORY, 0},
        {"c:/data", 0, FS_MODE_DIRECTORY, 0},
        {"@:/sub", 0, FS_MODE_DIRECTORY, 0},
        {"c:/data/a.bin", 0, FS_MODE_REGULAR, data_a_.size()},
        {"@:/config.txt", 0, FS_MODE_REGULAR, 4},
        {"c:/data/missing.bin", -2, 0, 0},
        {"c:/data/a.bin/", -2, 0, 0},
    };
    for (const auto& c : cases) {
        fs_stat status{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(zip_fs_stat(u16(c.path).c_str(), &status), c.result) << c.path;
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.result != 0) {
            // A failed lookup must explain itself in exactly one line, and the zeroed status is
            // then of no interest.
            EXPECT_EQ(count_lines(log), 1) << log;
            continue;
        }
        EXPECT_EQ(status.mode, c.type) << c.path; // archive entries carry no permission bits
        EXPECT_EQ(status.size, c.size) << c.path;
        EXPECT_EQ(status.modification_time, kTime) << c.path;
        EXPECT_EQ(status.access_time, kTime);
        EXPECT_EQ(status.creation_time, kTime);
    }
}

TEST_F(ZipFsTest, AccessModes)
{
    // An entry carries no permission bits, so asking for read (4) or write (2) is denied although
    // the entry exists and can be opened for reading. Mode 1 is rejected as an invalid argument.
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 0), 0);
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 4), -13);
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 2), -13);
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 1), -22);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zip_fs_access(u"c:/data/none.bin", 0), -2);
    testing::internal::GetCapturedStderr();
    // A ".userdata" copy answers with the host's permissions.
    fsys::create_directories(base_ / ".userdata/c/data");
    std::ofstream(base_ / ".userdata/c/data/a.bin") << "copy";
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 4), 0);
    // 6 asks for read and write together, which the host file grants.
    EXPECT_EQ(zip_fs_access(u"c:/data/a.bin", 6), 0);
    fs_stat status{};
    ASSERT_EQ(zip_fs_stat(u"c:/data/a.bin", &status), 0);
    // The four bytes of "copy" and not the 300000 of the entry: stat prefers the copy too.
    EXPECT_EQ(status.size, 4u);
}

TEST_F(ZipFsTest, ListsDirectChildrenOnly)
{
    int result = 0;
    using listing = std::vector<std::pair<std::string, uint32_t>>;
    // Names as the archive spells them.
    const listing data = {{"A.BIN", FS_MODE_REGULAR},   {"aes.bin", FS_MODE_REGULAR},
                          {"deep", FS_MODE_DIRECTORY},  {"pk.bin", FS_MODE_REGULAR},
                          {"stored.bin", FS_MODE_REGULAR}};
    // "deep" appears once as a folder without its separator, and the file inside it does not
    // appear.
    EXPECT_EQ(list("c:/data/", &result), data);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(list("c:/data/deep/", &result), (listing{{"x.txt", FS_MODE_REGULAR}}));
    EXPECT_EQ(list("@:/sub/", &result), (listing{{"top.txt", FS_MODE_REGULAR}}));
    // The app's own drive is the archive's top level; drive folders appear there as well.
    const listing top = list("@:/", &result);
    EXPECT_EQ(result, 0);
    // Looks for single entries instead of comparing the whole list, because the drive folders are
    // at this level too.
    for (const auto& expected : listing{{"config.txt", FS_MODE_REGULAR}, {"sub", FS_MODE_DIRECTORY}}) {
        EXPECT_NE(std::find(top.begin(), top.end(), expected), top.end()) << expected.first;
    }
    for (const auto& [name, mode] : top) {
        // A file one level further down must not show up here, nor an entry for the folder itself.
        EXPECT_NE(name, "top.txt");
        EXPECT_NE(name, ".");
    }
    // A folder without an entry of its own cannot be listed.
    list("c:/loose/", &result);
    EXPECT_EQ(result, -2);
    list("c:/nothing/", &result);
    EXPECT_EQ(result, -2);
}

// A write-access open copies the entry out; the archive never changes (checked after
// every test).
TEST_F(ZipFsTest, ReadWriteOpenCopiesTheEntryToUserdata)
{
    file_record file;
    // The flags do not include FS_O_CREAT, yet the open succeeds, because the entry exists and is
    // copied out first.
    ASSERT_EQ(file.open("c:/data/a.bin", kReadWrite), 0);
    EXPECT_NE(file.file->ops, nullptr);
    EXPECT_NE(file.file->ops->write, &zip_fs_file_write) << "write opens are the host back end's";
    EXPECT_EQ(file.file->ops->write(file.file.get(), "ZZ", 2), 2);
    EXPECT_EQ(file.close(), 0);
    std::string expected = as_string(data_a_);
    // Two bytes are replaced and the rest must equal the entry, which shows that the copy was
    // complete before the write.
    expected[0] = 'Z';
    expected[1] = 'Z';
    EXPECT_TRUE(read_host(base_ / ".userdata/c/data/a.bin") == expected);
    // The copy now wins over the entry.
    file_record again;
    ASSERT_EQ(again.open("c:/data/a.bin", kRead), 0);
    EXPECT_TRUE(again.read_all() == expected);
    EXPECT_EQ(again.close(), 0);
}

TEST_F(ZipFsTest, WriteOpenTruncatesTheCopyAndCreatesNewFiles)
{
    file_record file;
    ASSERT_EQ(file.open("c:/data/stored.bin", kWriteNew), 0);
    EXPECT_EQ(file.close(), 0);
    // The truncating flag leaves nothing of the entry's 200000 bytes in the copy.
    EXPECT_EQ(fsys::file_size(base_ / ".userdata/c/data/stored.bin"), 0u);

    file_record fresh;
    // Neither the package nor ".userdata" has this folder, so the open has to create it.
    ASSERT_EQ(fresh.open("c:/save/game.dat", kWriteNew), 0);
    EXPECT_EQ(fresh.file->ops->write(fresh.file.get(), "saved", 5), 5);
    EXPECT_EQ(fresh.close(), 0);
    EXPECT_EQ(read_host(base_ / ".userdata/c/save/game.dat"), "saved");
    file_record back;
    ASSERT_EQ(back.open("c:/save/game.dat", kRead), 0);
    EXPECT_EQ(back.read_all(), "saved");
    EXPECT_EQ(back.close(), 0);
}

TEST_F(ZipFsTest, ListingsIncludeWhatTheAppWrote)
{
    // One new file in an archive folder, one that shadows an entry, and one in a folder the
    // archive does not have.
    for (const char* path : {"c:/data/new.txt", "c:/data/a.bin", "c:/made/one.txt"}) {
        file_record file;
        ASSERT_EQ(file.open(path, kReadWrite | FS_O_CREAT | FS_O_TRUNC), 0) << path;
        EXPECT_EQ(file.close(), 0);
    }
    int result = 0;
    const auto names = list("c:/data/", &result);
    ASSERT_EQ(result, 0);
    // Counts occurrences, so a name listed from both sources would show as 2.
    std::map<std::string, int> seen;
    for (const auto& [name, mode] : names) {
        ++seen[name];
    }
    EXPECT_EQ(seen["new.txt"], 1);
    EXPECT_EQ(seen["a.bin"], 1) << "a copied entry is listed once, as its copy";
    // Uses count because the index operator would insert the missing name. The archive's spelling
    // gives way to the lower-case name of the copy.
    EXPECT_EQ(seen.count("A.BIN"), 0u);
    EXPECT_EQ(seen["stored.bin"], 1);
    EXPECT_EQ(seen.count("."), 0u);
    EXPECT_EQ(seen.count(".."), 0u);
    // A folder that only the app made lists too.
    EXPECT_EQ(list("c:/made/", &result), (std::vector<std::pair<std::string, uint32_t>>{{"one.txt", FS_MODE_REGULAR}}));
    EXPECT_EQ(result, 0);
}

TEST_F(ZipFsTest, MissingEntryFailsWithOneLineAndMakesNoFolders)
{
    file_record file;
    testing::internal::CaptureStderr();
    EXPECT_EQ(file.open("c:/nowhere/deeper/x.bin", kRead), -2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log), 1) << log;
    EXPECT_NE(log.find("failed to open file"), std::string::npos) << log;
    // A failed read must not leave empty folders behind, as they would turn up in later lookups
    // and listings.
    EXPECT_FALSE(fsys::exists(base_ / ".userdata/c/nowhere"));
    fs_stat status{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(zip_fs_stat(u"c:/nowhere", &status), -2);
    testing::internal::GetCapturedStderr();
}

TEST_F(ZipFsTest, DamagedPackageIsRefusedWithOneLine)
{
    zip_fs_unmount();
    const std::string whole = read_host(zip_);
    struct damage {
        const char* label;
        std::string bytes;
    };
    std::string garbage = whole;
    // The end-of-directory record is 22 bytes long without a comment, so 40 bytes cover it and the
    // last 18 bytes of the directory before it.
    std::fill(garbage.end() - 40, garbage.end(), '\x5A'); // the end-of-directory record
    const damage cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"garbage directory", garbage},
        {"not a zip", std::string(4096, 'x')},
        {"empty", std::string()},
    };
    // Names a base folder that is not created; the mount looks for "bad.zip" next to it.
    const fsys::path bad_base = root_ / "bad";
    for (const auto& c : cases) {
        {
            // The inner scope closes the stream, so the bytes are on disk before the mount reads
            // them.
            std::ofstream out(root_ / "bad.zip", std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(zip_fs_mount(bad_base.c_str()), -1) << c.label;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count_lines(log), 1) << c.label << ": " << log;
        EXPECT_NE(log.find("failed to open \""), std::string::npos) << log;
        // A refused package is left as it was found, without an attempt at repair.
        EXPECT_TRUE(read_host(root_ / "bad.zip") == c.bytes) << c.label;
        // Nothing is mounted: operations fail cleanly.
        fs_stat status{};
        EXPECT_LT(zip_fs_stat(u"c:/data/a.bin", &status), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(zip_fs_mount((root_ / "absent").c_str()), -1);
    EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr()), 1);
    ASSERT_EQ(zip_fs_mount(base_.c_str()), 0); // the good package still mounts
}

// A damaged entry body fails its reads; the rest of the package keeps working.
TEST_F(ZipFsTest, DamagedEntryFailsItsReadsOnly)
{
    zip_fs_unmount();
    std::string bytes = read_host(zip_);
    // Flip bytes inside the deflated body of A.BIN (its local header lies after the name).
    const size_t at = bytes.find("C/Data/A.BIN");
    ASSERT_NE(at, std::string::npos);
    // Starting 100 bytes on skips the name and an extra field. Two random bits per byte keep the
    // deflated body above some 75000 bytes, so the 1900 changed ones lie well inside it and the
    // headers stay intact.
    for (size_t i = at + 100; i < at + 2000; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
    }
    const fsys::path broken = root_ / "broken";
    {
        std::ofstream out(root_ / "broken.zip", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // The mount succeeds because the directory is undamaged.
    ASSERT_EQ(zip_fs_mount(broken.c_str()), 0);
    file_record file;
    testing::internal::CaptureStderr();
    // Read through at its first open: nothing of a damaged entry is served.
    EXPECT_EQ(file.open("c:/data/a.bin", kRead), -13);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(file.file->ops, nullptr);
    // A copy that fails half-way is removed: a truncated copy would hide the entry.
    file_record writer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(writer.open("c:/data/a.bin", kReadWrite), -13);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(log), 1) << log;
    // Looked for under the "app" folder, where copies go although the mounted package is
    // "broken.zip".
    EXPECT_FALSE(fsys::exists(base_ / ".userdata/c/data/a.bin"));
    EXPECT_EQ(writer.file->ops, nullptr);
    file_record other;
    ASSERT_EQ(other.open("c:/data/stored.bin", kRead), 0);
    EXPECT_TRUE(other.read_all() == as_string(data_s_));
    EXPECT_EQ(other.close(), 0);
    ASSERT_EQ(zip_fs_mount(base_.c_str()), 0);
}

// A stored entry whose size fields claim more than its data: with a CRC that matches the
// longer span, only the check of where the entry's data ends keeps the next local header
// and the central directory from being served.
TEST_F(ZipFsTest, SizeFieldsBeyondTheEntryDataAreRefused)
{
    // Distinct letters make it visible if bytes of one entry are served for the other.
    const std::vector<char> first(100, 'A');
    const std::vector<char> second(100, 'B');
    const fsys::path liar = root_ / "liar";
    for (const std::string& lying : std::vector<std::string>{"c/one.bin", "c/two.bin"}) {
        write_zip(root_ / "liar.zip", {{"c/one.bin", first, ZIP_CM_STORE, ZIP_EM_NONE},
                                      {"c/two.bin", second, ZIP_CM_STORE, ZIP_EM_NONE}});
        std::string bytes = read_host(root_ / "liar.zip");
        const entry_headers headers = find_headers(bytes, lying);
        ASSERT_NE(headers.central, std::string::npos);
        const uint32_t claimed = 140; // the first runs into the second's header, the last into the directory
        // The checksum covers the 100 real bytes and the 40 after them, so a CRC check alone would
        // accept the entry. The entries are stored, so the compressed and the full size take the
        // same value.
        set_sizes(bytes, headers, claimed, claimed, crc32_of(bytes.data() + headers.data, claimed), true);
        // The temporary stream closes at the end of the statement, before the mount opens the
        // file.
        std::ofstream(root_ / "liar.zip", std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(zip_fs_mount(liar.c_str()), 0) << lying;
        testing::internal::CaptureStderr();
        file_record reader;
        // Turns "c/one.bin" into the guest path "c:/one.bin".
        EXPECT_EQ(reader.open(lying.substr(0, 1) + ":" + lying.substr(1), kRead), -13) << lying;
        file_record writer;
        EXPECT_EQ(writer.open(lying.substr(0, 1) + ":" + lying.substr(1), kReadWrite), -13) << lying;
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fsys::exists(base_ / ".userdata" / lying)) << lying;
        const std::string honest = lying == "c/one.bin" ? "c:/two.bin" : "c:/one.bin";
        file_record other;
        // The entry with honest sizes stays readable from the same package.
        ASSERT_EQ(other.open(honest, kRead), 0) << honest;
        EXPECT_EQ(other.read_all(), std::string(100, honest == "c:/two.bin" ? 'B' : 'A'));
        EXPECT_EQ(other.close(), 0);
    }
}

// Where an entry's data starts in a package file, found through its central directory
// record (read from the file's tail) and its local header.
uint64_t data_offset(const fsys::path& path, const std::string& name)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const uint64_t size = static_cast<uint64_t>(in.tellg());
    // Reads at most the last 64 KiB, enough for the directory of these small test packages, so the
    // large entry need not be loaded.
    const uint64_t tail_size = std::min<uint64_t>(size, 65536);
    std::string tail(tail_size, '\0');
    in.seekg(static_cast<std::streamoff>(size - tail_size));
    in.read(tail.data(), static_cast<std::streamsize>(tail_size));
    const entry_headers headers = find_headers(tail, name);
    if (headers.central == std::string::npos) {
        // 0 can mean "not found" because entry data cannot start before byte 30.
        return 0;
    }
    std::string local(30, '\0');
    // The central record keeps the local header's offset at 42, counted from the start of the
    // file. The offsets in headers count from the start of the tail and would not do here.
    in.seekg(le32(tail, headers.central + 42));
    in.read(local.data(), 30);
    return le32(tail, headers.central + 42) + 30 + (le32(local, 26) & 0xFFFF) + (le32(local, 28) & 0xFFFF);
}

// A flipped byte in an entry: a small one is refused at open (read through there), a large
// one fails the read that reaches its end.
TEST_F(ZipFsTest, CrcMismatchGivesAnError)
{
    const std::vector<char> program = pattern(8192, 9);
    // Just above the limit up to which an open reads the entry through, so the damage has to be
    // found while reading.
    const std::vector<char> large(ZIP_FS_VERIFY_ON_OPEN_MAX + 4096, 'L');
    const fsys::path package_file = root_ / "crc.zip";
    write_zip(package_file, {{"c/app.exe", program, ZIP_CM_STORE, ZIP_EM_NONE},
                             {"c/large.bin", large, ZIP_CM_STORE, ZIP_EM_NONE}});
    // The large entry is changed ten bytes before its end, so many reads succeed before the one
    // that completes the checksum.
    for (const auto& [name, at] : {std::pair<std::string, uint64_t>{"c/app.exe", 4000},
                                   std::pair<std::string, uint64_t>{"c/large.bin", large.size() - 10}}) {
        const uint64_t start = data_offset(package_file, name);
        ASSERT_NE(start, 0u) << name;
        std::fstream file(package_file, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(start + at));
        const char byte = static_cast<char>(file.get() ^ 0x01);
        // Reading the byte moved the position on, so it is set back before the write. Flipping one
        // bit keeps the length and is certain to change the CRC.
        file.seekp(static_cast<std::streamoff>(start + at));
        file.put(byte);
    }
    const fsys::path package = root_ / "crc";
    ASSERT_EQ(zip_fs_mount(package.c_str()), 0);
    testing::internal::CaptureStderr();
    file_record program_file;
    EXPECT_EQ(program_file.open("c:/app.exe", kRead), -13);
    file_record large_file;
    ASSERT_EQ(large_file.open("c:/large.bin", kRead), 0);
    std::vector<char> chunk(8u << 20);
    int64_t got = 0;
    uint64_t total = 0;
    while ((got = large_file.read(chunk.data(), chunk.size())) > 0) {
        total += static_cast<uint64_t>(got);
    }
    // The loop also ends on 0, which here would mean that the whole entry was delivered without
    // the mismatch being noticed.
    EXPECT_LT(got, 0) << "read " << total << " bytes without an error";
    large_file.close();
    file_record copy;
    EXPECT_LT(copy.open("c:/app.exe", kReadWrite), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fsys::exists(base_ / ".userdata/c/app.exe"));
}

// A small package that inflates to 16 MiB, copied on a write open with the limit set to
// 1 MiB: ENOSPC (ERROR_DISK_FULL) with one E line, and no copy left behind. The same with
// size fields that understate what the entry inflates to.
TEST_F(ZipFsTest, CopyIntoUserdataIsBoundedByTheSetting)
{
    const std::vector<char> zeros(16u << 20, '\0');
    write_zip(root_ / "bomb.zip", {{"c/bomb.bin", zeros, ZIP_CM_DEFLATE, ZIP_EM_NONE}});
    const std::string honest = read_host(root_ / "bomb.zip");
    // The package itself is below the limit, so the limit has to apply to what the entry inflates
    // to.
    ASSERT_LT(honest.size(), 1u << 20);
    std::string understated = honest;
    const entry_headers headers = find_headers(understated, "c/bomb.bin");
    ASSERT_NE(headers.central, std::string::npos);
    // Claims 1000 bytes and keeps the compressed size and the CRC. A check of the claimed size
    // alone would let this entry through, so the copying itself has to notice.
    set_sizes(understated, headers, le32(understated, headers.local + 18), 1000, 0, false);
    // Unset however the test ends, so that no later test runs with the limit.
    struct limit_guard {
        limit_guard() { ::setenv(ZIP_FS_COPY_LIMIT_VARIABLE, "1", 1); }
        ~limit_guard() { ::unsetenv(ZIP_FS_COPY_LIMIT_VARIABLE); }
    } limit;
    const fsys::path package = root_ / "bomb";
    for (const std::string* bytes : std::vector<const std::string*>{&honest, &understated}) {
        std::ofstream(root_ / "bomb.zip", std::ios::binary | std::ios::trunc) << *bytes;
        ASSERT_EQ(zip_fs_mount(package.c_str()), 0);
        file_record writer;
        testing::internal::CaptureStderr();
        const int result = writer.open("c:/bomb.bin", kReadWrite);
        const std::string log = testing::internal::GetCapturedStderr();
        if (bytes == &honest) {
            EXPECT_EQ(result, -28);
            EXPECT_EQ(fs_win32_error(-result), 112u); // ERROR_DISK_FULL
            EXPECT_EQ(count_lines(log), 1) << log;
            EXPECT_NE(log.find(" E/"), std::string::npos) << log;
            EXPECT_NE(log.find(ZIP_FS_COPY_LIMIT_VARIABLE), std::string::npos) << log;
        } else {
            // Any error will do here, since the false size may be noticed before the limit is
            // reached.
            EXPECT_LT(result, 0);
        }
        // Neither failure may leave a partial copy, which would take precedence over the entry
        // from then on.
        EXPECT_FALSE(fsys::exists(base_ / ".userdata/c/bomb.bin"));
    }
}

// The package's ".userdata" copies stay inside ".userdata": a linked folder there that
// leads out is neither written through nor listed.
TEST_F(ZipFsTest, UserdataLinksThatLeadOutAreRefused)
{
    const fsys::path outside = root_ / "outside";
    fsys::create_directories(outside);
    std::ofstream(outside / "a.bin") << "outside";
    fsys::create_directories(base_ / ".userdata/c");
    // The link takes the place of the folder in which copies of c:/data would be written.
    ASSERT_EQ(::symlink(outside.c_str(), (base_ / ".userdata/c/data").c_str()), 0);
    testing::internal::CaptureStderr();
    for (uint32_t flags : {kRead, kReadWrite, kWriteNew}) {
        file_record file;
        // Reading is refused too, although the package has an entry of this name: the open does
        // not fall back to it past the link.
        EXPECT_EQ(file.open("c:/data/a.bin", flags), -13) << flags;
    }
    fs_stat status{};
    EXPECT_EQ(zip_fs_stat(u"c:/data/a.bin", &status), -13);
    int listed = 0;
    list("c:/data/", &listed);
    EXPECT_EQ(listed, -13);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_host(outside / "a.bin"), "outside");
    // One file with its old content shows that nothing was created, and that the truncating open
    // did not reach it either.
    EXPECT_EQ(std::distance(fsys::directory_iterator(outside), {}), 1);
    // The folder lies outside the one that SetUp clears, so it is removed here.
    fsys::remove_all(outside);
}

// Stat arrives without the file layer's mutex while entries are read: the package's own
// lock keeps libzip's shared state whole.
TEST_F(ZipFsTest, ConcurrentStatsAndReads)
{
    // Shared by the threads, hence atomic; they count failures and the check follows after the
    // joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Threads 0 and 2 ask for the status of the stored entry while threads 1 and 3
                // read a deflated and an encrypted one.
                if (t % 2 == 0) {
                    fs_stat status{};
                    if (zip_fs_stat(u"c:/data/stored.bin", &status) != 0 || status.size != data_s_.size()) {
                        ++failures;
                    }
                    continue;
                }
                // Each thread its own entry: reads are serialised by the caller per file only.
                file_record file;
                if (file.open(t == 1 ? "c:/data/a.bin" : "c:/data/aes.bin", kRead) != 0) {
                    ++failures;
                    // Nothing was opened, so the round ends without a close.
                    continue;
                }
                const std::string content = file.read_all();
                if (content != as_string(t == 1 ? data_a_ : data_e_)) {
                    ++failures;
                }
                file.close();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
