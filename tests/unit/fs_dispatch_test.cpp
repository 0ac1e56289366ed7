// The open file's operations over a back end: the 64 KiB read buffer, writes and seeks
// that keep the position, end of file, line reading and writing. A fake back end (an
// in-memory file that counts its calls) stands behind the file record.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/zipfile/zipfile.h"
#include "platform/linux/platform.h"
#include "vm/memory/memory.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

namespace {

// Drives the fs_* calls on a file record filled in by hand: its ops point at the fake_* functions
// and its handle at a fake_file owned by the fixture. A test opens the record, calls the file
// layer, then compares the record's position, buffer and state with the calls and bytes the fake
// noted. The fake keeps a position of its own, which runs ahead of the record's whenever a refill
// reads more than the caller asked for, so a missing seek shows up as misplaced bytes. The last
// test uses no fake: it mounts a real package and then a real folder through fs_init.
struct fake_file {
    std::vector<uint8_t> data;
    int64_t position = 0;
    bool append = false; // writes go to the end whatever the position, as with "ab"
    int reads = 0;
    int writes = 0;
    int seeks = 0;
    std::vector<uint64_t> read_sizes;
    std::vector<std::pair<int64_t, int32_t>> seek_calls;
    int64_t fail_read = 0; // a negative errno value to answer the next read with
    int closes = 0;
};

// The handle holds the address of the fixture's fake_file as an integer; the record does not own
// it, so closing must not free it.
fake_file* fake(fs_file* file)
{
    return reinterpret_cast<fake_file*>(file->handle);
}

int32_t fake_close(fs_file* file)
{
    ++fake(file)->closes;
    return 0;
}

// Serves what is left after the fake's own position: with 5 bytes of data at position 0, a request
// for 10 returns 5 and the next one returns 0.
int64_t fake_read(fs_file* file, void* destination, uint64_t count)
{
    fake_file* f = fake(file);
    ++f->reads;
    f->read_sizes.push_back(count);
    // The failure is used up by one read and does not move the position, so a test can go on
    // reading afterwards.
    if (f->fail_read < 0) {
        const int64_t result = f->fail_read;
        f->fail_read = 0;
        std::memset(destination, 0xEE, count > 16 ? 16 : count); // scribbles before failing
        return result;
    }
    const auto size = static_cast<int64_t>(f->data.size());
    // A seek may have gone past the end, so the remainder is held at 0; a negative one would turn
    // into a huge size in the copy.
    const int64_t available = f->position < size ? size - f->position : 0;
    const int64_t n = static_cast<int64_t>(count) < available ? static_cast<int64_t>(count) : available;
    if (n > 0) {
        std::memcpy(destination, f->data.data() + f->position, static_cast<size_t>(n));
    }
    f->position += n;
    return n;
}

int64_t fake_write(fs_file* file, const void* source, uint64_t count)
{
    fake_file* f = fake(file);
    ++f->writes;
    // The jump to the end comes before the write, so the position afterwards is the new size and
    // not the old position plus the count.
    if (f->append) {
        f->position = static_cast<int64_t>(f->data.size());
    }
    // A write past the end grows the data, and resize fills the gap with zeros.
    if (f->data.size() < f->position + count) {
        f->data.resize(f->position + count);
    }
    std::memcpy(f->data.data() + f->position, source, count);
    f->position += static_cast<int64_t>(count);
    return static_cast<int64_t>(count);
}

// Answers with an error on purpose, so that a test can see it travel up through fs_flush.
int32_t fake_flush(fs_file*)
{
    return -libc::GUEST_EACCES;
}

// Origins other than 0 and 1 count from the end, so a refused origin in a test shows that the file
// layer turned it down itself.
int64_t fake_seek(fs_file* file, int64_t offset, int32_t origin)
{
    fake_file* f = fake(file);
    ++f->seeks;
    f->seek_calls.emplace_back(offset, origin);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? f->position : static_cast<int64_t>(f->data.size());
    if (base + offset < 0) {
        return -libc::GUEST_EINVAL;
    }
    f->position = base + offset;
    return f->position;
}

// The entries are matched by place, so their order must follow the members of fs_file_ops.
const fs_file_ops fake_ops = {fake_close, fake_read, fake_write, fake_flush, fake_seek};

class FsFileOpsTest : public testing::Test {
protected:
    void SetUp() override { context = std::make_unique<fs_context>(); }

    // Buffers come from libc::malloc in open(), so they go back through libc::free; a file closed
    // by its test has a null buffer and is skipped.
    void TearDown() override
    {
        for (auto& file : context->files) {
            if (file.buffer != nullptr) {
                libc::free(file.buffer);
            }
        }
    }

    // Puts an open file with the given content into slot 1, as an open would.
    fs_file* open(const std::string& content, uint32_t flags = FS_O_RDWR | FS_O_BINARY)
    {
        backing.data.assign(content.begin(), content.end());
        fs_file* file = fs_get_file(context.get(), 1);
        // Clearing the record also forgets its buffer pointer, so a test that opens twice must
        // close the first file before. The fake's position and counters are not reset and carry
        // over.
        std::memset(file, 0, sizeof(fs_file));
        file->slot = 1;
        file->context = context.get();
        file->flags = flags;
        file->buffer = static_cast<uint8_t*>(libc::malloc(FS_BUFFER_SIZE));
        file->ops = &fake_ops;
        file->handle = reinterpret_cast<intptr_t>(&backing);
        return file;
    }

    std::string content() const { return std::string(backing.data.begin(), backing.data.end()); }

    std::unique_ptr<fs_context> context;
    fake_file backing;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0, while byte 65536
// is 261 & 0xFF = 5, so data taken from the wrong 64 KiB block does not match.
std::string pattern_bytes(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return data;
}

TEST_F(FsFileOpsTest, SmallReadsAreServedFromOneRefillPer64KiB)
{
    const std::string data = pattern_bytes(100000);
    fs_file* file = open(data);
    std::string got;
    for (int i = 0; i < 65536; ++i) {
        char byte;
        ASSERT_EQ(fs_file_read(file, &byte, 1), 1);
        got.push_back(byte);
    }
    EXPECT_EQ(backing.reads, 1);
    EXPECT_EQ(backing.read_sizes[0], FS_BUFFER_SIZE);
    EXPECT_EQ(file->buffer_length, FS_BUFFER_SIZE);

    char byte;
    ASSERT_EQ(fs_file_read(file, &byte, 1), 1);
    got.push_back(byte);
    // The 65537th byte lies just outside the buffer, so a second refill starts with an absolute
    // seek to 65536.
    EXPECT_EQ(backing.reads, 2);
    EXPECT_EQ(backing.seek_calls.back(), std::make_pair(int64_t{65536}, 0));
    EXPECT_EQ(file->buffer_offset, 65536);
    EXPECT_EQ(file->buffer_length, 100000u - 65536u);
    EXPECT_EQ(got, data.substr(0, 65537));
    EXPECT_EQ(file->position, 65537);
    // The second refill came back short with 34464 bytes, but the caller got the one byte it asked
    // for, so end of file is not reported yet.
    EXPECT_EQ(file->state & FS_STATE_EOF, 0u);
}

// A request for 70000 bytes is larger than the buffer and reaches the back end as one read of
// exactly that size, leaving the buffer empty.
TEST_F(FsFileOpsTest, LargeReadsBypassTheBuffer)
{
    const std::string data = pattern_bytes(100000);
    fs_file* file = open(data);
    std::vector<char> out(70000);
    ASSERT_EQ(fs_file_read(file, out.data(), out.size()), 70000);
    EXPECT_EQ(std::string(out.begin(), out.end()), data.substr(0, 70000));
    EXPECT_EQ(backing.read_sizes, std::vector<uint64_t>{70000});
    EXPECT_EQ(file->buffer_length, 0u);
    EXPECT_EQ(file->position, 70000);
}

TEST_F(FsFileOpsTest, ShortReadSetsAStickyEndOfFileBit)
{
    fs_file* file = open("12345");
    char out[10];
    EXPECT_EQ(fs_read(file, out, 10), 5);
    EXPECT_EQ(std::string(out, 5), "12345");
    EXPECT_EQ(fs_eof(file), 1);
    // fs_seek answers 0 for success, not the new position, and it does not clear the end-of-file
    // bit.
    EXPECT_EQ(fs_seek(file, 0, FS_SEEK_SET), 0);
    EXPECT_EQ(fs_eof(file), 1);
    EXPECT_EQ(fs_read(file, out, 10), 5); // the buffered bytes again
    EXPECT_EQ(fs_read(file, out, 1), 0);
}

// The refill took all 100 bytes, so the back end stands at 100 while the record stands at 10.
// Without a seek back before the write, the bytes would land at 100 and the size would become 105.
TEST_F(FsFileOpsTest, WriteAfterReadLandsAtThePosition)
{
    fs_file* file = open(pattern_bytes(100));
    char out[10];
    ASSERT_EQ(fs_read(file, out, 10), 10);
    ASSERT_EQ(fs_write(file, "ABCDE", 5), 5);
    EXPECT_EQ(fs_tell(file), 15);
    EXPECT_EQ(content().substr(10, 5), "ABCDE");
    EXPECT_EQ(content().size(), 100u);
}

// The write falls inside the buffered range, so a buffer kept as it was would hand back the old
// "456".
TEST_F(FsFileOpsTest, ReadAfterWriteSeesTheWrittenBytes)
{
    fs_file* file = open("0123456789abcdef");
    char out[16];
    ASSERT_EQ(fs_read(file, out, 16), 16); // the buffer now holds the whole file
    ASSERT_EQ(fs_seek(file, 4, FS_SEEK_SET), 0);
    ASSERT_EQ(fs_write(file, "XYZ", 3), 3);
    ASSERT_EQ(fs_seek(file, 0, FS_SEEK_SET), 0);
    ASSERT_EQ(fs_read(file, out, 16), 16);
    EXPECT_EQ(std::string(out, 16), "0123XYZ789abcdef");
}

// The record starts at position 0 but the back end writes at 100, so adding the count to the old
// position would give 5 and not 105.
TEST_F(FsFileOpsTest, AppendWritesLeaveThePositionAtTheEnd)
{
    fs_file* file = open(std::string(100, 'x'), FS_O_RDWR | FS_O_APPEND | FS_O_CREAT | FS_O_BINARY);
    backing.append = true;
    ASSERT_EQ(fs_write(file, "hello", 5), 5);
    EXPECT_EQ(fs_tell(file), 105);
    ASSERT_EQ(fs_write(file, "!", 1), 1);
    EXPECT_EQ(fs_tell(file), 106);
    EXPECT_EQ(content().substr(100), "hello!");
}

// After the refill the back end stands at 100, so passing on "-4 from here" would reach 96. The
// offset is added to the record's position, 10 - 4 = 6, and sent with origin 0.
TEST_F(FsFileOpsTest, SeekFromTheCurrentPositionAsksForAnAbsolutePosition)
{
    fs_file* file = open(pattern_bytes(100));
    char out[10];
    ASSERT_EQ(fs_read(file, out, 10), 10);
    backing.seek_calls.clear();
    EXPECT_EQ(fs_file_seek(file, -4, FS_SEEK_CUR), 6);
    ASSERT_EQ(backing.seek_calls.size(), 1u);
    EXPECT_EQ(backing.seek_calls[0], std::make_pair(int64_t{6}, 0));
    EXPECT_EQ(file->position, 6);
    EXPECT_EQ(fs_seek(file, -1, FS_SEEK_END), 0);
    EXPECT_EQ(fs_tell(file), 99);
}

TEST_F(FsFileOpsTest, FailedSeeksLeaveThePositionAndSetErrno)
{
    fs_file* file = open(pattern_bytes(100));
    ASSERT_EQ(fs_seek(file, 10, FS_SEEK_SET), 0);
    libc::set_errno(0);
    EXPECT_EQ(fs_seek(file, -20, FS_SEEK_CUR), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    EXPECT_EQ(file->position, 10);
    EXPECT_EQ(fs_seek(file, INT64_MAX, FS_SEEK_CUR), -1); // would overflow
    // The fake would accept origin 7 and answer 100, so this -1 has to be decided before the back
    // end is called.
    EXPECT_EQ(fs_seek(file, 0, 7), -1);                   // no such origin
    EXPECT_EQ(fs_tell(file), 10);
}

// The failing refill overwrites the first 16 bytes of the buffer with 0xEE. If the buffer still
// counted as bytes 0 to 65535, the last read would return those.
TEST_F(FsFileOpsTest, FailedReadKeepsThePositionAndDropsAScribbledBuffer)
{
    const std::string data = pattern_bytes(100000);
    fs_file* file = open(data);
    char out[4];
    ASSERT_EQ(fs_read(file, out, 2), 2); // the buffer holds bytes 0 to 65535
    ASSERT_EQ(fs_seek(file, 70000, FS_SEEK_SET), 0);
    backing.fail_read = -libc::GUEST_EACCES; // the refill fails after scribbling
    libc::set_errno(0);
    EXPECT_EQ(fs_read(file, out, 4), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EACCES);
    EXPECT_EQ(file->position, 70000);
    EXPECT_EQ(fs_eof(file), 0);
    ASSERT_EQ(fs_seek(file, 0, FS_SEEK_SET), 0);
    ASSERT_EQ(fs_read(file, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), data.substr(0, 4));
}

// fs_flush and fs_close answer -1 and put the code in errno, while fs_file_close returns the
// negative code itself. Closing clears ops, which is how a second close is told from the first and
// stays away from the back end.
TEST_F(FsFileOpsTest, FlushAndCloseReportTheBackEndsAnswer)
{
    fs_file* file = open("x");
    libc::set_errno(0);
    EXPECT_EQ(fs_flush(file), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EACCES);
    EXPECT_EQ(fs_close(file), 0);
    EXPECT_EQ(backing.closes, 1);
    EXPECT_EQ(file->ops, nullptr);
    EXPECT_EQ(file->buffer, nullptr);

    // A record without operations.
    EXPECT_EQ(fs_file_close(file), -libc::GUEST_EBADF);
    EXPECT_EQ(fs_close(file), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EBADF);
    char out[1];
    EXPECT_EQ(fs_read(file, out, 1), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EBADF);
    EXPECT_EQ(backing.closes, 1);
}

// The size counts the terminator: with 4, "abcdef" comes back as "abc" and "def".
struct gets_case {
    const char* content;
    uint32_t flags;
    int size;
    std::vector<std::string> lines; // then NULL
};

// In text mode only the CR directly before a LF is dropped, besides one at the very end:
// "a\r\r\nb" keeps its first CR, and a lone CR inside a line stays and does not end it.
TEST_F(FsFileOpsTest, GetsReadsLines)
{
    const gets_case cases[] = {
        {"a\r\nb\rc", FS_O_TEXT, 100, {"a\n", "b\rc"}},
        {"a\r\nb\rc", FS_O_BINARY, 100, {"a\r\n", "b\rc"}},
        {"abcdef", FS_O_BINARY, 4, {"abc", "def"}},
        {"ab\ncd\n\nx", FS_O_TEXT, 100, {"ab\n", "cd\n", "\n", "x"}},
        {"ab\r", FS_O_TEXT, 100, {"ab"}},       // a CR at the end is dropped
        {"a\r\r\nb", FS_O_TEXT, 100, {"a\r\n", "b"}},
        {"", FS_O_TEXT, 100, {}},
    };
    for (const auto& c : cases) {
        fs_file* file = open(c.content, FS_O_RDONLY | c.flags);
        char line[100];
        for (const auto& expected : c.lines) {
            ASSERT_EQ(fs_gets(file, line, c.size), line) << c.content;
            EXPECT_EQ(std::string(line), expected) << c.content;
        }
        EXPECT_EQ(fs_gets(file, line, c.size), nullptr) << c.content;
        EXPECT_EQ(fs_eof(file), 1) << c.content;
        // Needed before the next round, because open() clears the record together with its buffer
        // pointer.
        fs_close(file);
    }
}

// A size of 1 has room for the terminator alone, so the result is null but the line is emptied,
// with no read made. The final "a" shows that the refused calls moved nothing.
TEST_F(FsFileOpsTest, GetsWithTinyBuffers)
{
    fs_file* file = open("abc");
    char line[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(fs_gets(file, line, 1), nullptr);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(backing.reads, 0);
    EXPECT_EQ(fs_gets(file, line, 0), nullptr);
    EXPECT_EQ(fs_gets(file, line, -5), nullptr);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EINVAL);
    EXPECT_EQ(fs_gets(file, line, 2), line);
    EXPECT_EQ(std::string(line), "a");
}

TEST_F(FsFileOpsTest, PutsWritesTheBytesWithoutTheTerminator)
{
    fs_file* file = open("", FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(fs_puts(file, "hello"), "hello");
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("@@@ TODO @@@"), std::string::npos);
    EXPECT_EQ(content(), "hello");
    EXPECT_EQ(fs_tell(file), 5);

    // The flags change on the open record, so the position stays at 5 and the second text follows
    // the first.
    file->flags = FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_TEXT;
    testing::internal::CaptureStderr();
    EXPECT_STREQ(fs_puts(file, "a\nb"), "a\nb");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("@@@ TODO @@@"), std::string::npos);
    EXPECT_EQ(content(), "helloa\nb"); // no line-end translation
}

// Slots run from 0 to 255; an index on either side of that range gives null.
TEST_F(FsFileOpsTest, GettersNeedNoOpenFile)
{
    EXPECT_EQ(fs_get_file(context.get(), 0), &context->files[0]);
    EXPECT_EQ(fs_get_file(context.get(), 255), &context->files[255]);
    EXPECT_EQ(fs_get_file(context.get(), 256), nullptr);
    EXPECT_EQ(fs_get_file(context.get(), -1), nullptr);
    fs_file* file = open("", FS_O_RDONLY | FS_O_TEXT);
    EXPECT_EQ(fs_get_index(file), 1);
    EXPECT_EQ(fs_get_flags(file), FS_O_RDONLY | FS_O_TEXT);
}

// The back end is chosen at start-up: a package beside the app folder wins over the plain
// folder; without it the host folders serve. Changes go to the host back end either way.
TEST(FsBackendChoiceTest, PackageFirstThenHostFolders)
{
    ASSERT_EQ(memory_init(), 0);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/fs_dispatch_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string base = root + "/app";
    std::filesystem::create_directories(base + "/.userdata");
    std::filesystem::create_directories(base + "/c");
    std::ofstream(base + "/config.txt") << "from the folder";
    ruk::platform::platform_set_paths_for_test(root.c_str(), base.c_str(), false, "");

    int error = 0;
    zip_t* archive = zip_open((base + ".zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    static const char packed[] = "from the package";
    // With 0 as the last argument libzip does not take over the bytes, and it reads them only in
    // zip_close, so they must live until then. The size leaves out the terminator.
    zip_source_t* source = zip_source_buffer(archive, packed, sizeof packed - 1, 0);
    ASSERT_GE(zip_file_add(archive, "config.txt", source, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(archive), 0);

    // The capital C and the backslash differ from the stored name on purpose, so both back ends
    // have to fold case and separators.
    auto read_config = [] {
        fs_file* file = fs_open(nullptr, u"@:\\Config.txt", FS_O_RDONLY | FS_O_BINARY);
        if (file == nullptr) {
            return std::string("<none>");
        }
        char text[64];
        const int64_t count = fs_read(file, text, sizeof text);
        fs_close(file);
        return std::string(text, count > 0 ? static_cast<size_t>(count) : 0);
    };

    testing::internal::CaptureStderr();
    ASSERT_EQ(fs_init(base.c_str()), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("use ZIP file I/F"), std::string::npos) << log;
    EXPECT_EQ(read_config(), "from the package");
    fs_statfs volume{};
    // Volume status tells the two back ends apart: the package refuses it here, while the host
    // folders answer it after the second start.
    EXPECT_EQ(fs_statfs_path(nullptr, u"c:\\", &volume), -1);
    EXPECT_EQ(libc::get_errno(), libc::GUEST_EOPNOTSUPP);
    EXPECT_EQ(fs_mkdir(nullptr, u"c:\\Made"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(base + "/.userdata/c/made"));

    // The package is unmounted before its file is deleted; the second fs_init then finds no
    // archive and picks the folders.
    zip_fs_unmount();
    std::filesystem::remove(base + ".zip");
    testing::internal::CaptureStderr();
    ASSERT_EQ(fs_init(base.c_str()), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("use ZIP file I/F"), std::string::npos) << log;
    EXPECT_EQ(read_config(), "from the folder");
    EXPECT_EQ(fs_statfs_path(nullptr, u"c:\\", &volume), 0);
    EXPECT_GT(volume.block_size, 0u);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace
