// kernel32's file and directory exports driven through their thunks on a guest
// stack, over the host-folder back end: creation dispositions, reading, writing
// and positioning, sizes, times and attributes, deleting, moving and copying,
// the 16-bit calls, directories and the current directory, and what bad handles
// and buffers give. The host folder is the oracle: every change must land under
// ".userdata" and leave the app's own files as they were.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"
#include "vm/vm.h"
#include "host_file_support.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

using host_file_support::put;
using host_file_support::get;

namespace {

// Host folder of the app, set by fill(). Tests build the host paths they check from it: originals
// under g_base + "/c", changed or new files under g_base + "/.userdata/c".
std::string g_base;

// Asks the host directly, so the answer does not depend on the file layer under test. A missing
// path gives false; any other host error throws and fails the test.
bool exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Builds the app folder the tests share. Tests that change an app file have their own (hello.txt,
// disp.txt), so that read.txt and big.bin keep the content other tests count on.
class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_file_test") {}

protected:
    void fill(const std::string& base) override
    {
        g_base = base;
        put(base + "/c/data/hello.txt", "hello, world");
        put(base + "/c/data/disp.txt", "hello, world");
        put(base + "/c/data/read.txt", "hello, world");
        // 1000 + 3 = 1003 bytes, the size the later tests expect. The different tail shows up a
        // copy that loses its last bytes.
        put(base + "/c/data/big.bin", std::string(1000, 'b') + "end");
        std::filesystem::create_directories(base + "/c/folder");
        // A folder beside the app's, reached through a link on drive C:.
        put(base + "/../outside/secret.txt", "not the app's");
        // A relative link target is resolved from the folder holding the link: from base/c,
        // "../../outside" is base/../outside, where secret.txt was just put.
        std::filesystem::create_directory_symlink("../../outside", base + "/c/link_out");
    }
};

// The variable exists only so that registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// The 32-bit form of -1. Win32 uses it both as the invalid handle and as the failure result of
// SetFilePointer, GetFileSize, GetFileAttributes and OpenFile, so one constant serves all those
// checks.
constexpr uint32_t INVALID = 0xFFFFFFFF;
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;

// The shared fixture with a second process that has a file-layer context
// ("c:\").
class Kernel32File : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32File() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // A fatal assertion inside a helper returns only from that helper. The wrapper makes SetUp
        // stop too, so the next steps never run on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(use_drive_process(u"kernel32 file test", 0x8000));
        // Gives each test the root of drive C: as its starting directory, so relative names such
        // as "link_out\\secret.txt" resolve from there.
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));
    }


    // Guest address of a byte in the result area at block + 0x4000. bytes() and word() take the
    // same offsets but read through the host pointer: what a call stores at buffer(0x100) is
    // word(0x100), or block + 0x4100.
    uint32_t buffer(uint32_t offset = 0) { return guest(block + 0x4000 + offset); }
    std::string bytes(uint32_t offset, uint32_t count) const
    {
        return std::string(reinterpret_cast<const char*>(block + 0x4000 + offset), count);
    }
    uint32_t word(uint32_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, block + 0x4000 + offset, 4);
        return value;
    }

    // Opens with no sharing, security attributes or template; the default flags value 0x80 is
    // FILE_ATTRIBUTE_NORMAL. Check last_error() straight after this, before another call can
    // change it.
    uint32_t open(const std::string& name, uint32_t access, uint32_t disposition, uint32_t flags = 0x80)
    {
        return api("CreateFileA", {text(name), access, 0, 0, disposition, flags, 0});
    }
    // Stages the data at block + 0x6000, clear of the result area's count word at 0x4000 + 0x1F00
    // = 0x5F00. It returns the count the call stored, not data.size(), so a caller can detect a
    // short write.
    uint32_t write(uint32_t handle, const std::string& data)
    {
        std::memcpy(block + 0x6000, data.data(), data.size());
        EXPECT_EQ(1u, api("WriteFile",
                          {handle, guest(block + 0x6000), static_cast<uint32_t>(data.size()), buffer(0x1F00), 0}));
        return word(0x1F00);
    }
    // Returns only as many bytes as the call reported, so a short read gives a shorter string.
    // Keep count at or below 0x1F00, or the data would run over the count word.
    std::string read(uint32_t handle, uint32_t count)
    {
        EXPECT_EQ(1u, api("ReadFile", {handle, buffer(), count, buffer(0x1F00), 0}));
        return bytes(0, word(0x1F00));
    }
    // Tests close a written file before comparing its host copy, so the comparison does not depend
    // on data the open handle may still hold.
    void close(uint32_t handle) { EXPECT_EQ(1u, api("CloseHandle", {handle})); }

};

TEST_F(Kernel32File, CreateWriteSeekReadLandsUnderUserdata)
{
    uint32_t h = open("c:\\data\\new.txt", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(0u, last_error());
    EXPECT_EQ(11u, write(h, "hello again"));
    // Offset 6 is just past "hello ", so the read that follows asks for 100 bytes and gets the
    // remaining 11 - 6 = 5.
    EXPECT_EQ(6u, api("SetFilePointer", {h, 6, 0, 0}));
    EXPECT_EQ("again", read(h, 100));
    EXPECT_EQ("", read(h, 100)); // at the end: TRUE and 0 bytes
    EXPECT_EQ(11u, api("SetFilePointer", {h, 0, 0, 2}));
    // Method 2 above counts from the end, giving 11 + 0 = 11. Method 1 counts from the current
    // position, so -2 passed as an unsigned value must be taken as signed: 11 - 2 = 9.
    EXPECT_EQ(9u, api("SetFilePointer", {h, static_cast<uint32_t>(-2), 0, 1}));
    EXPECT_EQ(1u, api("GetFileType", {h}));
    EXPECT_EQ(1u, api("FlushFileBuffers", {h}));
    close(h);
    EXPECT_EQ("hello again", get(g_base + "/.userdata/c/data/new.txt"));
    // The other half of the rule: a new file must not appear in the app's own folder.
    EXPECT_FALSE(exists(g_base + "/c/data/new.txt"));
}

TEST_F(Kernel32File, ChangingAnAppFileKeepsTheOriginal)
{
    uint32_t h = open("c:\\data\\hello.txt", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(5u, write(h, "HELLO"));
    close(h);
    // Only five bytes were written, so the tail ", world" must come from the original: the whole
    // file is carried over to ".userdata", not just the changed part.
    EXPECT_EQ("HELLO, world", get(g_base + "/.userdata/c/data/hello.txt"));
    EXPECT_EQ("hello, world", get(g_base + "/c/data/hello.txt"));
    // Reads now see the changed copy.
    h = open("c:\\DATA\\Hello.TXT", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID, h);
    // The name was given in a different case from the host files, so this also shows that lookup
    // ignores case.
    EXPECT_EQ("HELLO, world", read(h, 100));
    close(h);
}

TEST_F(Kernel32File, Dispositions)
{
    // Read-only access ignores the disposition: a missing file stays missing.
    EXPECT_EQ(INVALID, open("c:\\data\\missing.txt", GENERIC_READ, CREATE_ALWAYS));
    EXPECT_EQ(2u, last_error());
    EXPECT_EQ(INVALID, open("c:\\data\\missing.txt", GENERIC_WRITE, OPEN_EXISTING));
    EXPECT_EQ(2u, last_error());
    EXPECT_EQ(INVALID, open("c:\\data\\missing.txt", GENERIC_WRITE, TRUNCATE_EXISTING));
    EXPECT_EQ(2u, last_error());
    // An existing file refuses CREATE_NEW with 183 (already exists). The log must stay empty,
    // because this is an ordinary outcome and not an unsupported request.
    std::string log = captured([&] { EXPECT_EQ(INVALID, open("c:\\data\\disp.txt", GENERIC_WRITE, CREATE_NEW)); });
    EXPECT_EQ(183u, last_error());
    EXPECT_EQ("", log);
    // A folder opened as a file gives 3 (path not found), the same code as the empty name below,
    // not the 2 of a missing file.
    EXPECT_EQ(INVALID, open("c:\\folder", GENERIC_WRITE, OPEN_EXISTING));
    EXPECT_EQ(3u, last_error());
    EXPECT_EQ(INVALID, open("", GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(3u, last_error());

    // OPEN_ALWAYS on an existing file: a read-write handle and 183.
    uint32_t h = open("c:\\data\\disp.txt", GENERIC_WRITE, OPEN_ALWAYS);
    ASSERT_NE(INVALID, h);
    // The open succeeded although the last error is not 0, so success has to be judged by the
    // handle.
    EXPECT_EQ(183u, last_error());
    EXPECT_EQ("hello", read(h, 5));
    close(h);
    // TRUNCATE_EXISTING empties it; CREATE_NEW makes a new one.
    h = open("c:\\data\\disp.txt", GENERIC_WRITE, TRUNCATE_EXISTING);
    ASSERT_NE(INVALID, h);
    // Closed without a write, so the empty host file checked next can only come from the open
    // itself.
    close(h);
    EXPECT_EQ("", get(g_base + "/.userdata/c/data/disp.txt"));
    h = open("c:\\data\\fresh.txt", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(0u, last_error());
    close(h);
    EXPECT_TRUE(exists(g_base + "/.userdata/c/data/fresh.txt"));
}

TEST_F(Kernel32File, UnsupportedRequestsStop)
{
    // Each row has one unsupported argument and the text it must log. The disposition row asks for
    // write access because read-only access ignores the disposition, and the 9 would go unnoticed.
    struct stop_case {
        uint32_t access;
        uint32_t disposition;
        uint32_t flags;
        const char* line;
    } cases[] = {
        {GENERIC_WRITE, CREATE_ALWAYS, 0x1, "_CreateFileW: [TODO] dwFlagsAndAttributes=0x00000001\n"},
        {GENERIC_WRITE, 9, 0x80, "unknown open/create mode 0x40000000/0x00000009\n"},
        {0x10000000, OPEN_EXISTING, 0x80, "unknown access mode 0x10000000\n"},
    };
    for (const stop_case& c : cases) {
        // EXPECT_THROW catches the exception inside the lambda, so captured() returns normally and
        // the log can still be checked.
        std::string log = captured(
            [&] { EXPECT_THROW(open("c:\\data\\x.txt", c.access, c.disposition, c.flags), vm_fatal_exception); });
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        // Each expected fatal error in these tests is followed by this reset, so that the next
        // guest call does not start from the stopped state.
        vm_state_reset();
    }
    // The older call must reject the read-only attribute with the same flags text as CreateFileA
    // above.
    std::string log = captured([&] { EXPECT_THROW(api("_lcreat", {text("c:\\data\\x.txt"), 1}), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, log.find("dwFlagsAndAttributes=0x00000001")) << log;
    vm_state_reset();
    // A handle of another kind where a file is expected, or of nothing: a bad handle.
    for (uint32_t handle : {win32_get_process_handle(process), 0x1234u}) {
        // The buffer and the count are usable here, so the refusal can only be due to the handle.
        log = captured([&] { EXPECT_EQ(0u, api("ReadFile", {handle, buffer(), 1, 0, 0})); });
        EXPECT_NE(std::string::npos, log.find("failed to get file context\n")) << log;
        EXPECT_EQ(6u, last_error());
    }
}

TEST_F(Kernel32File, BadHandlesAndBuffers)
{
    std::string log = captured([&] { EXPECT_EQ(0u, api("ReadFile", {INVALID, buffer(), 4, buffer(0x100), 0})); });
    EXPECT_EQ(6u, last_error());
    EXPECT_NE(std::string::npos, log.find("hFile == INVALID_HANDLE_VALUE\n"));
    captured([&] { EXPECT_EQ(0u, api("WriteFile", {INVALID, buffer(), 4, buffer(0x100), 0})); });
    EXPECT_EQ(6u, last_error());
    // The failure value depends on the call: 0 from ReadFile, WriteFile and GetFileType, but
    // INVALID from SetFilePointer and GetFileSize, where 0 is a valid answer.
    captured([&] { EXPECT_EQ(INVALID, api("SetFilePointer", {INVALID, 0, 0, 0})); });
    captured([&] { EXPECT_EQ(0u, api("GetFileType", {INVALID})); });
    captured([&] { EXPECT_EQ(INVALID, api("GetFileSize", {INVALID, 0})); });
    EXPECT_EQ(6u, last_error());

    uint32_t h = open("c:\\data\\read.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID, h);
    // A count of 0 is a success that reads nothing.
    std::memset(block + 0x4100, 0xAB, 4);
    // With nothing to read, even a null buffer is accepted. The count word was filled with 0xAB
    // first, so the 0 checked next must have been stored by this call.
    EXPECT_EQ(1u, api("ReadFile", {h, 0, 0, buffer(0x100), 0}));
    EXPECT_EQ(0u, word(0x100));
    log = captured([&] { EXPECT_EQ(0u, api("ReadFile", {h, 0, 4, buffer(0x100), 0})); });
    EXPECT_EQ(998u, last_error());
    EXPECT_NE(std::string::npos, log.find("lpBuffer=NULL\n"));
    // A buffer running past the end of guest memory, and one on a page that is
    // not committed.
    captured([&] { EXPECT_EQ(0u, api("ReadFile", {h, outside(), 4, buffer(0x100), 0})); });
    EXPECT_EQ(998u, last_error());
    // 0x2000 is MEM_RESERVE without MEM_COMMIT: the address range is taken, but no memory stands
    // behind it, so a read into it must give 998 (no access).
    uint32_t reserved = api("VirtualAlloc", {0, 0x10000, 0x2000, 4});
    ASSERT_NE(0u, reserved);
    captured([&] { EXPECT_EQ(0u, api("ReadFile", {h, reserved, 4, buffer(0x100), 0})); });
    EXPECT_EQ(998u, last_error());
    EXPECT_EQ("hello", read(h, 5)); // nothing was consumed by the refused reads
    // A high part of 0 is accepted, any other is refused without moving.
    std::memset(block + 0x4200, 0, 4);
    EXPECT_EQ(1u, api("SetFilePointer", {h, 1, buffer(0x200), 0}));
    std::memset(block + 0x4200, 0xFF, 4);
    // Together with the high part this would be a 64-bit move of -16. The file stands at 1 from
    // the call before, and reading "ello" below proves that it stayed there.
    log = captured([&] { EXPECT_EQ(INVALID, api("SetFilePointer", {h, 0xFFFFFFF0, buffer(0x200), 1})); });
    EXPECT_NE(std::string::npos, log.find("_SetFilePointer: [TODO] *lpDistanceToMoveHigh=0xffffffff"));
    EXPECT_EQ("ello", read(h, 4));
    close(h);
}

TEST_F(Kernel32File, SizesTimesAndInformation)
{
    uint32_t h = open("c:\\data\\big.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID, h);
    std::memset(block + 0x4100, 0xAB, 4);
    EXPECT_EQ(1003u, api("GetFileSize", {h, buffer(0x100)}));
    EXPECT_EQ(0u, word(0x100));
    // 52 bytes is the size of BY_HANDLE_FILE_INFORMATION. The checks use its layout: attributes at
    // 0, last-write time at 20 and 24, serial number at 28, size high at 32 and low at 36. The
    // 0xCC fill proves that the zeros were written.
    std::memset(block + 0x4000, 0xCC, 52);
    EXPECT_EQ(1u, api("GetFileInformationByHandle", {h, buffer()}));
    EXPECT_EQ(0x20u, word(0));
    EXPECT_EQ(1003u, word(36));
    EXPECT_EQ(0u, word(32));
    EXPECT_EQ(0u, word(28)); // volume serial number
    // The last-write time matches the host file's modification time.
    struct stat st {};
    ASSERT_EQ(0, ::stat((g_base + "/c/data/big.bin").c_str(), &st));
    // Windows counts 100 ns ticks from 1601, Unix seconds from 1970; the gap is 11,644,473,600 s.
    // A modification time of 0 would give 116444736000000000. Only whole seconds are used, so the
    // exports must drop the fraction as well.
    const uint64_t expected = (static_cast<uint64_t>(st.st_mtime) + 11644473600ull) * 10000000ull;
    EXPECT_EQ(1u, api("GetFileTime", {h, 0, 0, buffer(0x200)}));
    EXPECT_EQ(static_cast<uint32_t>(expected), word(0x200));
    EXPECT_EQ(static_cast<uint32_t>(expected >> 32), word(0x204));
    uint64_t from_record = uint64_t{word(20)} | (uint64_t{word(24)} << 32);
    EXPECT_EQ(expected, from_record);
    close(h);

    // A file open for writing reports what was written, before it is flushed.
    h = open("c:\\data\\grow.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    write(h, std::string(300, 'x'));
    EXPECT_EQ(300u, api("GetFileSize", {h, 0}));
    // SetEndOfFile grows the file with zeros up to the position.
    EXPECT_EQ(400u, api("SetFilePointer", {h, 400, 0, 0}));
    EXPECT_EQ(1u, api("SetEndOfFile", {h}));
    EXPECT_EQ(400u, api("GetFileSize", {h, 0}));
    close(h);
    // 300 written bytes plus 400 - 300 = 100 zeros. The count constructor is needed because a
    // plain literal would end at the first zero.
    EXPECT_EQ(std::string(300, 'x') + std::string(100, '\0'), get(g_base + "/.userdata/c/data/grow.bin"));

    // Cutting a file short needs a truncate operation of the file layer, which it
    // lacks.
    h = api("CreateFileW", {wtext(u"c:\\data\\grow.bin"), GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0});
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(400u, api("GetFileSize", {h, 0}));
    // Position 10 lies below the size of 400, so this SetEndOfFile would have to shorten the file,
    // unlike the growing one above.
    EXPECT_EQ(10u, api("SetFilePointer", {h, 10, 0, 0}));
    std::string log = captured([&] { EXPECT_THROW(call("SetEndOfFile", {h}), vm_fatal_exception); });
    EXPECT_NE(std::string::npos, log.find("failed to truncate (")) << log;
    vm_state_reset();
    // The handle outlives the fatal error and must still close normally.
    close(h);
}

TEST_F(Kernel32File, Attributes)
{
    // A missing file gives error 3 from the attribute calls, while CreateFileA gives 2 for the
    // same name.
    struct attribute_case {
        std::string name;
        uint32_t result;
        uint32_t error;
    } cases[] = {
        {"c:\\data\\read.txt", 0x20, 0},
        {"c:\\folder", 0x10, 0},
        {"c:\\data\\missing.txt", INVALID, 3},
    };
    for (const attribute_case& c : cases) {
        // Cleared first so that the 0 expected on success cannot be mistaken for an error left by
        // the previous row.
        thread_set_last_error(thread, 0);
        EXPECT_EQ(c.result, api("GetFileAttributesA", {text(c.name)})) << c.name;
        EXPECT_EQ(c.error, last_error()) << c.name;
        std::u16string wide(c.name.begin(), c.name.end());
        EXPECT_EQ(c.result, api("GetFileAttributesW", {wtext(wide)})) << c.name;
    }
    std::string log = captured([&] { EXPECT_EQ(1u, api("SetFileAttributesA", {text("c:\\data\\read.txt"), 1})); });
    EXPECT_NE(std::string::npos, log.find("_SetFileAttributesW: [TODO] lpFileName=\"c:\\data\\read.txt\""));
    EXPECT_EQ(0u, api("SetFileAttributesW", {wtext(u"c:\\nothing"), 1}));
    EXPECT_EQ(3u, last_error());
}

TEST_F(Kernel32File, DeleteMoveAndCopy)
{
    uint32_t h = open("c:\\data\\a.txt", GENERIC_WRITE, CREATE_ALWAYS);
    write(h, "content of a");
    close(h);
    EXPECT_EQ(1u, api("MoveFileA", {text("c:\\data\\a.txt"), text("c:\\data\\b.txt")}));
    EXPECT_EQ(INVALID, api("GetFileAttributesA", {text("c:\\data\\a.txt")}));
    EXPECT_EQ("content of a", get(g_base + "/.userdata/c/data/b.txt"));
    // The same source again: the first move took it away, so this fails with 2 (file not found).
    EXPECT_EQ(0u, api("MoveFileA", {text("c:\\data\\a.txt"), text("c:\\data\\c.txt")}));
    EXPECT_EQ(2u, last_error());

    // Copies of more than one block, onto a new and onto an existing file.
    EXPECT_EQ(1u, api("CopyFileA", {text("c:\\data\\big.bin"), text("c:\\data\\copy.bin"), 1}));
    EXPECT_EQ(get(g_base + "/c/data/big.bin"), get(g_base + "/.userdata/c/data/copy.bin"));
    std::string log = captured([&] {
        // The last argument asks the call to fail if the target exists. copy.bin was new in the
        // first copy and exists now, so only this one is refused.
        EXPECT_EQ(0u, api("CopyFileA", {text("c:\\data\\b.txt"), text("c:\\data\\copy.bin"), 1}));
    });
    EXPECT_EQ(183u, last_error());
    EXPECT_NE(std::string::npos, log.find("\"c:\\data\\copy.bin\" already exists\n")) << log;
    EXPECT_EQ(1u, api("CopyFileA", {text("c:\\data\\b.txt"), text("c:\\data\\copy.bin"), 0}));
    // The target held 1003 bytes and now holds exactly these 12, so overwriting must also drop the
    // old tail.
    EXPECT_EQ("content of a", get(g_base + "/.userdata/c/data/copy.bin"));
    EXPECT_EQ(0u, api("CopyFileA", {text("c:\\data\\none.txt"), text("c:\\data\\copy2.bin"), 0}));
    EXPECT_EQ(2u, last_error());

    EXPECT_EQ(1u, api("DeleteFileA", {text("c:\\data\\b.txt")}));
    EXPECT_FALSE(exists(g_base + "/.userdata/c/data/b.txt"));
    EXPECT_EQ(0u, api("DeleteFileW", {wtext(u"c:\\data\\b.txt")}));
    EXPECT_EQ(2u, last_error());
}

TEST_F(Kernel32File, OpenFileAndTheSixteenBitCalls)
{
    // 136 bytes is the size of OFSTRUCT. The fill shows what a failed open writes: zeros in the
    // first two bytes and at the end of the path field, and 0xFFFF in the error code at offset 2.
    std::memset(block + 0x4000, 0x5A, 136);
    EXPECT_EQ(INVALID, api("OpenFile", {text("c:\\data\\missing.txt"), buffer(), 0}));
    EXPECT_EQ(0u, word(0) & 0xFFFF);
    EXPECT_EQ(0xFFFFu, word(0) >> 16);
    EXPECT_EQ(0u, word(132));
    uint32_t h = api("OpenFile", {text("c:\\data\\read.txt"), buffer(), 0x20}); // share bits are dropped
    ASSERT_NE(INVALID, h);
    close(h);

    h = api("_lcreat", {text("c:\\data\\old.txt"), 0});
    ASSERT_NE(INVALID, h);
    std::memcpy(block + 0x6000, "0123456789", 10);
    EXPECT_EQ(10u, api("_lwrite", {h, guest(block + 0x6000), 10}));
    EXPECT_EQ(0u, api("_lclose", {h}));
    h = api("_lopen", {text("c:\\data\\old.txt"), 0});
    ASSERT_NE(INVALID, h);
    EXPECT_EQ(4u, api("_llseek", {h, 4, 0}));
    EXPECT_EQ(3u, api("_lread", {h, buffer(), 3}));
    EXPECT_EQ("456", bytes(0, 3));
    // _hread continues where _lread stopped: 4 + 3 = 7, so it returns "789" and leaves the
    // position at 10, the end, where the next read returns 0.
    EXPECT_EQ(3u, api("_hread", {h, buffer(), 3}));
    EXPECT_EQ("789", bytes(0, 3));
    EXPECT_EQ(0u, api("_lread", {h, buffer(), 3}));
    EXPECT_EQ(0u, api("_lclose", {h}));
    EXPECT_EQ(0u, api("_lclose", {INVALID}));
    // Modes 0, 1 and 2 are read, write and read-write; 3 is none of them and stops the program.
    captured([&] { EXPECT_THROW(api("_lopen", {text("c:\\data\\old.txt"), 3}), vm_fatal_exception); });
    vm_state_reset();
}

TEST_F(Kernel32File, Directories)
{
    EXPECT_EQ(1u, api("CreateDirectoryA", {text("c:\\saves"), 0}));
    EXPECT_TRUE(std::filesystem::is_directory(g_base + "/.userdata/c/saves"));
    EXPECT_EQ(0u, api("CreateDirectoryA", {text("c:\\saves"), 0}));
    EXPECT_EQ(183u, last_error());
    EXPECT_EQ(1u, api("CreateDirectoryW", {wtext(u"c:\\saves\\one"), 0}));
    EXPECT_EQ(0x10u, api("GetFileAttributesA", {text("c:\\saves\\one")}));

    EXPECT_EQ(1u, api("SetCurrentDirectoryA", {text("C:\\Saves")}));
    // The size with the terminator first, then the path in lower case.
    EXPECT_EQ(9u, api("GetCurrentDirectoryA", {0, 0}));
    // "c:\\saves" has 8 characters. A successful call returns 8 without the terminator, while a
    // size query or a buffer that is too small returns 9 with it.
    EXPECT_EQ(8u, api("GetCurrentDirectoryA", {260, buffer()}));
    // Compares nine bytes so that the terminator is checked too.
    EXPECT_EQ(std::string("c:\\saves", 9), bytes(0, 9));
    std::memset(block + 0x4000, 0x77, 40);
    EXPECT_EQ(9u, api("GetCurrentDirectoryW", {8, buffer()}));
    EXPECT_EQ(0x77777777u, word(0)); // nothing written
    EXPECT_EQ(8u, api("GetCurrentDirectoryW", {12, buffer()}));
    // 24 bytes are the 12 characters of the buffer: 8 of path and 4 zeros, the last being the
    // literal's own terminator. The 0x77 fill is gone, so the rest of the buffer is cleared as
    // well.
    EXPECT_EQ(0u, std::memcmp(block + 0x4000, u"c:\\saves\0\0\0", 24));
    // Relative names now start there.
    uint32_t h = open("inner.txt", GENERIC_WRITE, CREATE_ALWAYS);
    close(h);
    EXPECT_TRUE(exists(g_base + "/.userdata/c/saves/inner.txt"));

    std::string log = captured([&] { EXPECT_EQ(0u, api("SetCurrentDirectoryW", {wtext(u"c:\\nowhere")})); });
    EXPECT_EQ(3u, last_error());
    EXPECT_NE(std::string::npos, log.find("failed to change directory to \"c:\\nowhere\"\n")) << log;

    EXPECT_EQ(1u, api("RemoveDirectoryA", {text("c:\\saves\\one")}));
    EXPECT_FALSE(exists(g_base + "/.userdata/c/saves/one"));
    // A missing folder, a folder that holds something and a drive's root fail with the Windows error.
    const struct {
        const char* path;
        uint32_t error;
    } refused[] = {{"c:\\saves\\one", 2}, {"c:\\saves", 145}, {"c:\\", 5}};
    for (const auto& r : refused) {
        log = captured([&] { EXPECT_EQ(0u, api("RemoveDirectoryA", {text(r.path)})) << r.path; });
        EXPECT_EQ(r.error, last_error()) << r.path;
        EXPECT_NE(std::string::npos, log.find("failed to remove directory \"" + std::string(r.path) + "\"\n")) << log;
    }
    EXPECT_TRUE(exists(g_base + "/.userdata/c/saves/inner.txt"));
}

TEST_F(Kernel32File, DiskFreeSpace)
{
    // Must come before the query, which has to report this number as the disc's total clusters.
    ASSERT_EQ(0, config_apply_line(std::string("cdsector=12345").data()));
    // A CD-ROM drive: 2,048-byte sectors, nothing free, the configured size.
    captured([&] {
        EXPECT_EQ(1u, api("GetDiskFreeSpaceA", {text("D:\\"), buffer(0), buffer(4), buffer(8), buffer(12)}));
    });
    // One sector per cluster makes clusters equal sectors: 12345 * 2048 = 25,282,560 bytes in all.
    EXPECT_EQ(1u, word(0));
    EXPECT_EQ(2048u, word(4));
    EXPECT_EQ(0u, word(8));
    EXPECT_EQ(12345u, word(12));
    // The fixed disk answers from the host's volume.
    captured([&] { EXPECT_EQ(1u, api("GetDiskFreeSpaceA", {0, buffer(0), buffer(4), buffer(8), buffer(12)})); });
    // The host's volume differs between machines, so only bounds can be checked. The null root
    // stands for the drive of the current directory, which SetUp made C:.
    EXPECT_GE(word(0), 1u);
    EXPECT_GE(word(4), 512u);
    EXPECT_GT(word(12), 0u);
    EXPECT_LE(word(8), word(12));
    captured([&] { EXPECT_EQ(1u, api("GetDiskFreeSpaceExA", {text("c:\\"), buffer(0x100), buffer(0x108), 0})); });
    // The second result is the 64-bit total, stored low half first at 0x108 and high half at
    // 0x10C.
    const uint64_t total = uint64_t{word(0x108)} | (uint64_t{word(0x10C)} << 32);
    EXPECT_GT(total, 0u);
}

} // namespace

namespace {

TEST_F(Kernel32File, CopyThatCannotBeCompletedFails)
{
    // A host file-size limit below the source's size: only part of the data can
    // land.
    struct rlimit old_limit {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
    // Writing past the limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that the copy can report.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    // 600 of the source's 1003 bytes fit. Only the soft limit is lowered, so the old value can be
    // put back without privileges.
    limit.rlim_cur = 600;
    uint32_t result = 0xDEAD;
    const uint32_t from = text("c:\\data\\big.bin");
    const uint32_t to = text("c:\\data\\cut.bin");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    result = api("CopyFileA", {from, to, 0});
    // The limit covers the whole process, so it is lifted before the checks; otherwise it would
    // also restrict test output sent to a file, and later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, result);
    EXPECT_EQ(29u, last_error());
    EXPECT_NE(std::string::npos, log.find("failed to copy \"c:\\data\\big.bin\"\n")) << log;
    // A failed copy leaves its partial target behind: file_size() throws if cut.bin is missing, so
    // the file must exist and be shorter than the source.
    EXPECT_LT(std::filesystem::file_size(g_base + "/.userdata/c/data/cut.bin"), 1003u);
}

} // namespace

namespace {

TEST_F(Kernel32File, PathsThatLeadOutOfTheAppFoldersAreDenied)
{
    EXPECT_EQ(INVALID, open("link_out\\secret.txt", GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(5u, last_error());
    // Creating a file through the link must be refused as well, not only reading one that is
    // there.
    EXPECT_EQ(INVALID, open("link_out\\new.txt", GENERIC_WRITE, CREATE_ALWAYS));
    EXPECT_EQ(5u, last_error());
    EXPECT_EQ(INVALID, api("GetFileAttributesA", {text("link_out\\secret.txt")}));
    EXPECT_EQ(5u, last_error());
    captured([&] { EXPECT_EQ(INVALID, api("FindFirstFileA", {text("link_out\\*"), buffer()})); });
    EXPECT_EQ(5u, last_error());
    EXPECT_FALSE(exists(g_base + "/../outside/new.txt"));
    // The refused create must leave nothing on either side: no file in the linked folder, and no
    // copy under ".userdata" in its place.
    EXPECT_FALSE(exists(g_base + "/.userdata/c/link_out/new.txt"));
    EXPECT_EQ(get(g_base + "/../outside/secret.txt"), "not the app's");
}

} // namespace
