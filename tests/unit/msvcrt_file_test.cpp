// msvcrt's descriptor-level files and stdio streams driven through their thunks over the
// host-folder back end: open modes and flags, reading, writing, positioning, pushing a byte
// back, the _iob records without a file, and the errors and stops. The host folder is the
// oracle for what was written.
#include "msvcrt_test_support.h"

#include "vm/vm.h"
#include "host_file_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ruk::vm;
using namespace msvcrt_test;

using host_file_support::put;
using host_file_support::get;

namespace {

// Base directory of the host folder, empty until fill() runs. The tests use it to look at the
// host's own copy of what the guest wrote.
std::string g_base;

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("msvcrt_file_test") {}

protected:
    void fill(const std::string& base) override
    {
        g_base = base;
        // Exactly 12 bytes: DescriptorCalls expects that length from _filelength, and other tests
        // step through the first letters one at a time.
        put(base + "/c/data/hello.txt", "hello, world");
        put(base + "/c/data/lines.txt", "12 34\r\n56 78\r\n");
    }
};

// The variable exists so that the registration runs during static initialization, ahead of the
// tests. GoogleTest takes ownership of the environment and deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// The guest's -1 (also its EOF) as an unsigned 32-bit return value.
constexpr uint32_t FAIL = 0xFFFFFFFF;

class MsvcrtFile : public MsvcrtFixture {
protected:
    // Returns the guest address of the stream record, or 0 when the open fails. Inside the fixture
    // it hides the host C library's fopen.
    uint32_t fopen(const std::string& name, const std::string& mode)
    {
        return api("fopen", {text(name), text(mode)});
    }
    // Flags of the file behind a guest stream record. FAIL stands for "no file", so a stream that
    // did not open fails the comparison instead of passing a null pointer on.
    uint32_t flags_of(uint32_t stream)
    {
        fs_file* file = msvcrt::stream_file(ruk::dll::guest_ptr<msvcrt::msvcrt_file>(base, stream));
        return file == nullptr ? FAIL : fs_get_flags(file);
    }
    // Files written by the guest are looked up under .userdata/c, apart from the c directory that
    // fill() populates.
    std::string user_file(const std::string& path) const { return get(g_base + "/.userdata/c/" + path); }
    // Reads the scratch area at 0x4000, the one buffer() addresses: what the guest reads into
    // buffer(0x100) comes back from bytes(0x100, n).
    std::string bytes(uint32_t offset, uint32_t count) const
    {
        return std::string(reinterpret_cast<const char*>(block + 0x4000 + offset), count);
    }
    // Copies the bytes without a terminator or a bounds check.
    void put_bytes(uint32_t offset, const std::string& data)
    {
        std::memcpy(block + 0x4000 + offset, data.data(), data.size());
    }
};

TEST_F(MsvcrtFile, FopenModesSelectTheFlags)
{
    struct mode_case {
        const char* mode;
        uint32_t flags;
    };
    // A "+" adds 2, and "b" replaces the text flag 0x4000 with 0x8000. Plain "r" gives 0x4000
    // because _fmode still means text here.
    const mode_case cases[] = {
        {"r", 0x4000}, {"rb", 0x8000}, {"r+t", 0x4002}, {"rt", 0x4000}, {"r+b", 0x8002},
    };
    for (const mode_case& c : cases) {
        const uint32_t stream = fopen("c:\\data\\hello.txt", c.mode);
        ASSERT_NE(0u, stream) << c.mode;
        EXPECT_EQ(c.flags, flags_of(stream)) << c.mode;
        EXPECT_EQ(0u, api("fclose", {stream}));
    }
    const uint32_t written = fopen("c:\\data\\new.txt", "wb");
    // 0x8301 is binary 0x8000, truncate 0x200, create 0x100 and write-only 1.
    EXPECT_EQ(0x8301u, flags_of(written));
    EXPECT_EQ(0u, api("fclose", {written}));
    const uint32_t appended = fopen("c:\\data\\new.txt", "a+");
    // 0x410A is text 0x4000, create 0x100, append 8 and read-write 2; there is no truncate bit.
    EXPECT_EQ(0x410Au, flags_of(appended));
    EXPECT_EQ(0u, api("fclose", {appended}));

    // _fmode decides when the mode names neither text nor binary.
    std::memcpy(process_block() + msvcrt::BLOCK_FMODE, "\x00\x80\x00\x00", 4);
    // The four bytes stored are little-endian 0x8000, so the same "r" that gave 0x4000 in the
    // table now opens as binary.
    const uint32_t binary = fopen("c:\\data\\hello.txt", "r");
    EXPECT_EQ(0x8000u, flags_of(binary));
    api("fclose", {binary});

    msvcrt::set_thread_errno(0);
    // A missing file makes fopen return 0 and leave errno at the 0 just set, whereas _open is
    // expected to set 2 for the same name.
    EXPECT_EQ(0u, fopen("c:\\data\\missing.txt", "r"));
    EXPECT_EQ(0, thread_errno());
    const uint32_t name = text("c:\\data\\x.txt");
    const uint32_t mode = text("x");
    // An unknown mode is not an ordinary failed open: it throws instead of returning 0.
    std::string log = captured([&] { EXPECT_THROW(call("fopen", {name, mode}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "_fopen: [TODO] mode=\"x\"")) << log;
}

TEST_F(MsvcrtFile, WriteSeekAndReadBack)
{
    const uint32_t stream = fopen("c:\\data\\rw.bin", "w+b");
    ASSERT_NE(0u, stream);
    put_bytes(0, "0123456789");
    // The result counts elements, not bytes: 2 elements of 5 put all 10 digits in the file.
    EXPECT_EQ(2u, api("fwrite", {buffer(), 5, 2, stream}));
    EXPECT_EQ(0u, api("fwrite", {buffer(), 0, 2, stream}));
    EXPECT_EQ(0u, api("fseek", {stream, 2, 0}));
    // Reads from offset 2 and leaves the position at 5, which the next element-sized read depends
    // on.
    EXPECT_EQ(3u, api("fread", {buffer(0x100), 1, 3, stream}));
    EXPECT_EQ("234", bytes(0x100, 3));
    EXPECT_EQ(0u, api("fread", {buffer(0x100), 0, 3, stream}));
    // Whole elements only: 5 bytes are left, one element of 4.
    EXPECT_EQ(1u, api("fread", {buffer(0x100), 4, 2, stream}));
    // Origin 2 counts from the end: 10 - 3 = 7, where the digit '7' is.
    EXPECT_EQ(0u, api("fseek", {stream, static_cast<uint32_t>(-3), 2}));
    EXPECT_EQ(static_cast<uint32_t>('7'), api("fgetc", {stream}));
    // The fgetc left the position at 8. Without this seek, 'Z' would overwrite the digit '8'
    // instead of extending the file.
    EXPECT_EQ(0u, api("fseek", {stream, 0, 2}));
    EXPECT_EQ(static_cast<uint32_t>('Z'), api("fputc", {'Z', stream}));
    // fputs returns the length written and adds no newline, as the final file contents confirm.
    EXPECT_EQ(3u, api("fputs", {text("abc"), stream}));
    // The position is now the end, 10 + 1 + 3 = 14, so there is no byte to return.
    EXPECT_EQ(FAIL, api("fgetc", {stream}));
    EXPECT_EQ(22, thread_errno());
    EXPECT_EQ(0u, api("fclose", {stream}));
    EXPECT_EQ("0123456789Zabc", user_file("data/rw.bin"));

    // A closed stream: its record stays, its calls fail.
    EXPECT_EQ(FAIL, api("fclose", {stream}));
    EXPECT_EQ(FAIL, api("fseek", {stream, 0, 0}));
    // The stream is already closed, yet origin 3 stops the thread while origin 0 just returned
    // FAIL: a bad origin is refused whether or not there is a file.
    std::string log = captured([&] { EXPECT_THROW(call("fseek", {stream, 0, 3}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "invalid origin 3")) << log;
}

TEST_F(MsvcrtFile, UngetcPushesBackOnlyTheByteJustRead)
{
    const uint32_t stream = fopen("c:\\data\\hello.txt", "rb");
    ASSERT_NE(0u, stream);
    // Nothing has been read yet, so even the file's real first byte cannot be pushed back, and the
    // position stays at 0.
    std::string log = captured([&] { EXPECT_EQ(FAIL, api("ungetc", {'h', stream})); });
    EXPECT_EQ(static_cast<uint32_t>('h'), api("fgetc", {stream}));
    EXPECT_EQ(static_cast<uint32_t>('h'), api("ungetc", {'h', stream}));
    EXPECT_EQ(static_cast<uint32_t>('h'), api("fgetc", {stream}));
    // The byte just read was 'h', so 'x' is refused. The position does not move, which the
    // following 'e' proves.
    log = captured([&] { EXPECT_EQ(FAIL, api("ungetc", {'x', stream})); });
    EXPECT_TRUE(contains(log, "_ungetc: [TODO] c=0x78")) << log;
    EXPECT_EQ(static_cast<uint32_t>('e'), api("fgetc", {stream}));
    // Pushing back EOF fails and also leaves the position alone, so 'l' comes next.
    EXPECT_EQ(FAIL, api("ungetc", {FAIL, stream}));
    EXPECT_EQ(static_cast<uint32_t>('l'), api("fgetc", {stream}));
    api("fclose", {stream});
}

TEST_F(MsvcrtFile, IobRecordsHaveNoFile)
{
    const uint32_t iob = api("__p__iob", {});
    ASSERT_NE(0u, iob);
    // Records are 32 bytes apart, so iob + 32 is the second. With no file behind it, the text goes
    // to the log and fputs still returns its length, 6.
    std::string log = captured([&] { EXPECT_EQ(6u, api("fputs", {text("status"), iob + 32})); });
    EXPECT_TRUE(contains(log, "ruk::dll::msvcrt::_fputs: status")) << log;
    // The exported _iob array behaves the same.
    const uint32_t exported = module_get_proc_address(module, "_iob");
    log = captured([&] { EXPECT_EQ(2u, api("fputs", {text("ok"), exported + 64})); });
    EXPECT_TRUE(contains(log, "ruk::dll::msvcrt::_fputs: ok")) << log;

    put_bytes(0, "data");
    // Without a file each call fails in its own way: FAIL from the character, seek and close
    // calls, a count of 0 from fread and fwrite.
    EXPECT_EQ(FAIL, api("fgetc", {iob}));
    EXPECT_EQ(FAIL, api("fputc", {'a', iob + 32}));
    EXPECT_EQ(0u, api("fwrite", {buffer(), 1, 4, iob + 32}));
    EXPECT_EQ(0u, api("fread", {buffer(), 1, 4, iob}));
    EXPECT_EQ(FAIL, api("fseek", {iob, 0, 0}));
    EXPECT_EQ(FAIL, api("fclose", {iob + 64}));
    // A record the app scribbled over names no file either.
    std::memset(host(iob + 32), 0xF1, 32);
    // With the whole record set to 0xF1, whatever leads to its file is garbage; the lookup has to
    // reject it rather than follow it.
    EXPECT_EQ(0u, api("fwrite", {buffer(), 1, 4, iob + 32}));
}

TEST_F(MsvcrtFile, DescriptorCalls)
{
    const uint32_t fd = api("_open", {text("c:\\data\\hello.txt"), 0x8000, 0});
    // Compared as signed, so that FAIL, which is -1, does not pass as a large descriptor.
    ASSERT_GE(static_cast<int32_t>(fd), 1);
    EXPECT_EQ(0x8000u, fs_get_flags(msvcrt::descriptor_file(static_cast<int32_t>(fd))));
    EXPECT_EQ(5u, api("_read", {fd, buffer(), 5}));
    EXPECT_EQ("hello", bytes(0, 5));
    // The length of the whole file, even though 5 bytes have already been read.
    EXPECT_EQ(12u, api("_filelength", {fd}));
    EXPECT_EQ(0u, api("_close", {fd}));
    // The first close released the descriptor, so the second fails with errno 9, a bad descriptor.
    EXPECT_EQ(FAIL, api("_close", {fd}));
    EXPECT_EQ(9, thread_errno());
    EXPECT_EQ(FAIL, api("_read", {300, buffer(), 5}));

    // No mode named: the process's _fmode (text).
    const uint32_t text_fd = api("_open", {text("c:\\data\\hello.txt"), 0, 0});
    ASSERT_GE(static_cast<int32_t>(text_fd), 1);
    // Depends on _fmode being text, so the binary value stored by FopenModesSelectTheFlags must
    // not carry over into this test.
    EXPECT_EQ(0x4000u, fs_get_flags(msvcrt::descriptor_file(static_cast<int32_t>(text_fd))));
    api("_close", {text_fd});
    // The flags add up to 0x8301, the same value fopen derives from "wb".
    const uint32_t created = api("_open", {text("c:\\data\\made.bin"), 0x8000 | 0x300 | 1, 0});
    ASSERT_GE(static_cast<int32_t>(created), 1);
    api("_close", {created});
    EXPECT_TRUE(std::filesystem::exists(g_base + "/.userdata/c/data/made.bin"));

    std::string log = captured([&] { EXPECT_EQ(FAIL, api("_open", {text("c:\\data\\missing.txt"), 0, 0})); });
    EXPECT_EQ(2, thread_errno());
    EXPECT_TRUE(contains(log, "failed to open \"c:\\data\\missing.txt\"")) << log;
    // 8 | 1 asks for append and write-only, logged as oflag=9. _open stops on it, although fopen
    // accepts the append bit through "a+".
    log = captured([&] { EXPECT_THROW(call("_open", {text("c:\\data\\hello.txt"), 8 | 1, 0}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "__open: [TODO] filename=\"c:\\data\\hello.txt\", oflag=9, pmode=0")) << log;
}

TEST_F(MsvcrtFile, AccessRemoveAndChdir)
{
    EXPECT_EQ(0u, api("_access", {text("c:\\data\\hello.txt"), 0}));
    EXPECT_EQ(FAIL, api("_access", {text("c:\\data\\nothing.txt"), 0}));
    EXPECT_EQ(2, thread_errno());

    const uint32_t stream = fopen("c:\\data\\gone.txt", "w");
    // Closed before the removal, so remove works on a file this stream no longer holds open.
    api("fclose", {stream});
    EXPECT_EQ(0u, api("remove", {text("c:\\data\\gone.txt")}));
    EXPECT_EQ(FAIL, api("_access", {text("c:\\data\\gone.txt"), 0}));
    EXPECT_EQ(FAIL, api("remove", {text("c:\\data\\gone.txt")}));
    EXPECT_NE(0, thread_errno());

    // Moves the current directory, so the bare name "hello.txt" below resolves to the file in
    // c:\data.
    EXPECT_EQ(0u, api("_chdir", {text("c:\\data")}));
    const uint32_t relative = fopen("hello.txt", "rb");
    ASSERT_NE(0u, relative);
    EXPECT_EQ(static_cast<uint32_t>('h'), api("fgetc", {relative}));
    api("fclose", {relative});
    // A path the file layer cannot take (longer than its path limit) stops.
    const std::string long_path = "c:\\" + std::string(600, 'a');
    // The path has 3 + 600 = 603 characters. It throws rather than returning FAIL as a failed
    // _access or remove does.
    std::string log = captured([&] { EXPECT_THROW(call("_chdir", {text(long_path)}), vm_fatal_exception); });
    EXPECT_TRUE(contains(log, "failed to call chdir(\"c:\\aaaa")) << log;
}

} // namespace
