// kernel32's file mappings driven through their thunks on a guest stack, over the
// host-folder back end: paging-file views share one buffer, file views are copies
// of the file, writable views reach the file only when unmapped, views outlive
// their mapping handle, and bad requests stop the thread. The host folder is the
// oracle for what reached the file.
#include "kernel32_test_support.h"

#include "vm/fs/fs.h"
#include "vm/memory/memory.h"
#include "vm/vm.h"
#include "host_file_support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace ruk::vm;
using kernel32_test::captured;

using host_file_support::put;
using host_file_support::get;

namespace {

// Host folder that stands behind the app's drives. fill() sets it when the environment seeds the
// files; the tests then read files below it directly, without going through kernel32.
std::string g_base;

// What the app sees of one of its files: the changed copy once one was made.
std::string current(const std::string& name)
{
    // A changed file lives under .userdata, while the seeded one under c/data keeps its content.
    // Without a changed copy the app still sees the seeded file, so this answers for both states.
    const std::string changed = g_base + "/.userdata/c/data/" + name;
    return std::filesystem::exists(changed) ? get(changed) : get(g_base + "/c/data/" + name);
}

// Text that cycles through the 23 letters 'A' to 'W', so any expected content can be rebuilt from
// its size. 23 divides none of the offsets used here, so data taken from the wrong offset shows
// up: byte 0 is 'A', byte 100 is 'I' (100 % 23 = 8) and byte 500 is 'R' (500 % 23 = 17).
std::string pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>('A' + i % 23);
    }
    return text;
}

class environment : public thread_test::AppEnvironment {
public:
    environment() : AppEnvironment("kernel32_mapping_test") {}

protected:
    void fill(const std::string& base) override
    {
        g_base = base;
        put(base + "/c/data/k1000.bin", pattern(1000));
        put(base + "/c/data/rw.bin", pattern(1000));
        put(base + "/c/data/closed.bin", pattern(300));
        put(base + "/c/data/copy.bin", pattern(200));
    }
};

// The initializer registers the environment before main runs. GoogleTest owns the object from then
// on, so it must not be deleted here.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new environment);

// Used in two roles: the result of a failed CreateFileA, and the file argument that asks
// CreateFileMappingA for paging-file memory.
constexpr uint32_t INVALID = 0xFFFFFFFF;
constexpr uint32_t GENERIC_READ = 0x80000000;
constexpr uint32_t GENERIC_WRITE = 0x40000000;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t PAGE_WRITECOPY = 0x08;
constexpr uint32_t FILE_MAP_COPY = 0x01;
constexpr uint32_t FILE_MAP_WRITE = 0x02;
constexpr uint32_t FILE_MAP_READ = 0x04;
// Contains the copy, write and read bits above, so a view asked for with it counts as writable if
// the mapping's protection allows that.
constexpr uint32_t FILE_MAP_ALL_ACCESS = 0xF001F;

// Runs the mapping calls in a process of its own that has win32 process and thread objects and a
// current directory. The helpers layer on each other: api() checks the stack, logged() adds the
// log, quiet() drops it, and open(), create(), map() and unmap() go through quiet().
class Kernel32Mapping : public kernel32_test::Kernel32Fixture {
protected:
    Kernel32Mapping() : Kernel32Fixture(0x100) {}

    void SetUp() override
    {
        // An ASSERT inside a called function only leaves that function, so this wrapper is what
        // stops the setup when the base fixture fails.
        ASSERT_NO_FATAL_FAILURE(Kernel32Fixture::SetUp());
        process = process_create(0, u"kernel32 mapping test", nullptr, u"c:\\", nullptr);
        ASSERT_NE(nullptr, process);
        // From here on the inherited members are pointed at the new process. base, thread, block
        // and cpu.membase have to change together: the helpers turn addresses into host pointers
        // with base while the calls run on cpu, so a stale one would mix two processes.
        base = process_get_base(process);
        ASSERT_NE(0u, win32_create_process_object(process, nullptr));
        thread = thread_create_host(process, kernel32_test::no_body, nullptr, 0x4000, process_get_icache(process));
        ASSERT_NE(nullptr, thread);
        ASSERT_NE(0u, win32_create_thread_object(thread, process, nullptr));
        thread_get_binding() = {process, thread};
        block = static_cast<uint8_t*>(process_alloc(process, 0x8000));
        ASSERT_NE(nullptr, block);
        cpu.membase = base;
        ASSERT_EQ(0, fs_chdir(process_get_fs_context(process), u"c:\\"));
    }

    uint32_t api(const char* name, const std::vector<uint32_t>& words)
    {
        // call() returns the bytes taken off the guest stack: one word per argument plus the
        // return address, as the callee cleans up. MapViewOfFile with its 5 arguments must give 4
        // * (5 + 1) = 24. The result itself is in eax.
        EXPECT_EQ(4 * (words.size() + 1), call(name, words)) << name;
        return cpu.eax;
    }
    // The call's log lines and its result.
    std::string logged(const char* name, const std::vector<uint32_t>& words, uint32_t* result)
    {
        return captured([&] { *result = api(name, words); });
    }
    uint32_t quiet(const char* name, const std::vector<uint32_t>& words)
    {
        // The log is dropped but the stack check in api() still applies.
        uint32_t result = 0;
        logged(name, words, &result);
        return result;
    }
    // For requests that must end in a fatal stop. It uses call() directly because no result comes
    // back to check. The exception is caught inside the captured lambda, so the log written before
    // the stop is still returned.
    std::string stopped(const char* name, const std::vector<uint32_t>& words)
    {
        std::string log = captured([&] { EXPECT_THROW(call(name, words), vm_fatal_exception) << name; });
        // The message has to name the mapping source file; a stop raised anywhere else would
        // otherwise pass as the expected one.
        EXPECT_NE(nullptr, std::strstr(vm_get_fatal_message(), "Abort @ src/dll/kernel32/kernel32_mapping.cpp:"))
            << vm_get_fatal_message();
        return log;
    }

    // Puts a zero-terminated string into the scratch block and returns its guest address. Strings
    // are laid one after another and not given back during a test, so earlier addresses stay
    // valid. The step is rounded up to 4 bytes: a path of 17 characters needs 18 with its zero and
    // moves next_text by 20. The block ends at 0x8000, which leaves 0x7000 bytes for strings.
    uint32_t text(const std::string& value)
    {
        uint32_t at = next_text;
        std::memcpy(block + at, value.c_str(), value.size() + 1);
        next_text += static_cast<uint32_t>(value.size() + 1 + 3) & ~3u;
        return guest(block + at);
    }
    uint32_t open(const std::string& name, uint32_t access)
    {
        return quiet("CreateFileA", {text(name), access, 0, 0, OPEN_EXISTING, 0x80, 0});
    }
    // The high word of the size is fixed at 0. A size of 0 takes the file's own size as the
    // maximum, and a name of 0 leaves the mapping unnamed.
    uint32_t create(uint32_t file, uint32_t protect, uint32_t size, uint32_t name = 0)
    {
        return quiet("CreateFileMappingA", {file, 0, protect, 0, size, name});
    }
    // The high word of the offset is fixed at 0. With bytes at 0 the view runs from the offset to
    // the end: offset 100 in a file of 1000 bytes gives 900.
    uint32_t map(uint32_t mapping, uint32_t access, uint32_t offset, uint32_t bytes)
    {
        return quiet("MapViewOfFile", {mapping, access, 0, offset, bytes});
    }
    uint32_t unmap(uint32_t address) { return quiet("UnmapViewOfFile", {address}); }
    uint8_t* host(uint32_t address) const { return static_cast<uint8_t*>(guest_to_host(base, address)); }
    std::string view(uint32_t address, uint32_t count) const
    {
        return std::string(reinterpret_cast<const char*>(host(address)), count);
    }
    // Looks at the first byte only, which is enough to tell a live view buffer from a released
    // one.
    bool committed(uint32_t address) const { return memory_is_accessible(host(address), 1, true); }

    uint32_t next_text = 0x1000;
};

TEST_F(Kernel32Mapping, PagingFileViewsShareOneBuffer)
{
    uint32_t mapping = 0;
    std::string log = logged("CreateFileMappingA", {INVALID, 0, PAGE_READWRITE, 0, 4096, 0}, &mapping);
    ASSERT_NE(0u, mapping);
    EXPECT_NE(std::string::npos,
              log.find("_CreateFileMappingA: [TODO] hFile=0xffffffff, flProtect=0x00000004, dwMaximumSize=0x00001000"))
        << log;
    // Creating the mapping makes no buffer yet; the first MapViewOfFile does.
    EXPECT_EQ(nullptr, ruk::dll::kernel32::get_file_mapping_view(mapping));
    uint32_t first = 0;
    log = logged("MapViewOfFile", {mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0}, &first);
    EXPECT_NE(std::string::npos, log.find("_MapViewOfFile: [TODO] dwDesiredAccess=0x000f001f")) << log;
    // The second view is an address inside the first one's buffer, 16 bytes in. Byte 20 of the
    // first is therefore byte 4 of the second, and byte 0 of the second is byte 16 of the first.
    const uint32_t second = map(mapping, FILE_MAP_WRITE, 16, 32);
    ASSERT_NE(0u, first);
    EXPECT_EQ(first + 16, second);
    EXPECT_EQ(host(first), ruk::dll::kernel32::get_file_mapping_view(mapping));
    host(first)[20] = 0x5A;
    EXPECT_EQ(0x5A, host(second)[4]);
    host(second)[0] = 0x33;
    EXPECT_EQ(0x33, host(first)[16]);
    EXPECT_EQ(0u, last_error());
    // The buffer is released only with its last view.
    EXPECT_EQ(1u, unmap(second));
    EXPECT_TRUE(committed(first));
    EXPECT_EQ(1u, unmap(first));
    EXPECT_FALSE(committed(first));
    // With the last view gone the mapping has no buffer again, although its handle is still open.
    EXPECT_EQ(nullptr, ruk::dll::kernel32::get_file_mapping_view(mapping));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
}

TEST_F(Kernel32Mapping, FileViewIsACopyThatNeverReachesTheFileWhenReadOnly)
{
    const uint32_t file = open("c:\\data\\k1000.bin", GENERIC_READ);
    ASSERT_NE(INVALID, file);
    const uint32_t mapping = create(file, PAGE_READONLY, 0);
    ASSERT_NE(0u, mapping);
    // Size 0: the file's size is the maximum, so one byte more is an over-long view.
    stopped("MapViewOfFile", {mapping, FILE_MAP_READ, 0, 0, 1001});
    // The stopped request above leaves the mapping usable.
    const uint32_t address = map(mapping, FILE_MAP_READ, 0, 0);
    ASSERT_NE(0u, address);
    EXPECT_EQ(pattern(1000), view(address, 1000));
    std::memset(host(address), 'z', 10);
    // Mapping again at offset 100 refills the same buffer from there.
    EXPECT_EQ(address, map(mapping, FILE_MAP_READ, 100, 0));
    EXPECT_EQ(pattern(1000).substr(100), view(address, 900));
    std::memset(host(address), 'y', 10);
    // Two maps returned this same address, so it takes two unmaps before the buffer is released.
    EXPECT_EQ(1u, unmap(address));
    EXPECT_EQ(1u, unmap(address));
    EXPECT_FALSE(committed(address));
    // Both places are checked: the seeded file must be intact, and current() would pick up a
    // changed copy had the 'z' or 'y' bytes been saved.
    EXPECT_EQ(pattern(1000), get(g_base + "/c/data/k1000.bin"));
    EXPECT_EQ(pattern(1000), current("k1000.bin"));
    // A later view gets fresh pages filled from the file.
    const uint32_t again = map(mapping, FILE_MAP_READ, 0, 0);
    ASSERT_NE(0u, again);
    EXPECT_EQ(pattern(1000), view(again, 1000));
    EXPECT_EQ(1u, unmap(again));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
    EXPECT_EQ(1u, api("CloseHandle", {file}));
    EXPECT_EQ(0u, last_error());
}

TEST_F(Kernel32Mapping, WritableViewReachesTheFileOnUnmapOnly)
{
    const uint32_t file = open("c:\\data\\rw.bin", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(INVALID, file);
    const uint32_t mapping = create(file, PAGE_READWRITE, 0);
    ASSERT_NE(0u, mapping);
    const uint32_t address = map(mapping, FILE_MAP_WRITE, 0, 0);
    ASSERT_NE(0u, address);
    std::memcpy(host(address) + 10, "CHANGED", 7);
    // While mapped, the view is a copy: the file is as it was.
    std::string expected = pattern(1000);
    EXPECT_EQ(pattern(1000), current("rw.bin"));
    // Refilling the buffer from another offset saves the change first.
    EXPECT_EQ(address, map(mapping, FILE_MAP_WRITE, 500, 100));
    expected.replace(10, 7, "CHANGED");
    EXPECT_EQ(expected, current("rw.bin"));
    EXPECT_EQ(expected.substr(500, 100), view(address, 100));
    // The buffer now stands for offset 500, so these bytes belong at 500 to 504 of the file and
    // not at its start.
    std::memcpy(host(address), "LATER", 5);
    EXPECT_EQ(1u, unmap(address));
    EXPECT_EQ(expected, current("rw.bin")); // one view still mapped
    EXPECT_EQ(1u, unmap(address));
    expected.replace(500, 5, "LATER");
    EXPECT_EQ(expected, current("rw.bin"));
    // The saved changes went to the app's changed copy; the seeded file on the host is untouched.
    EXPECT_EQ(pattern(1000), get(g_base + "/c/data/rw.bin"));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
    EXPECT_EQ(1u, api("CloseHandle", {file}));
}

TEST_F(Kernel32Mapping, CopyAndReadViewsAreNeverWrittenBack)
{
    struct row {
        uint32_t protect;
        uint32_t access;
    };
    // Saving needs both a PAGE_READWRITE mapping and a view with write access, and each row lacks
    // one of the two. The file is opened for writing in every round, so the handle's access is not
    // what holds the change back. All rows share copy.bin, so a write-back in one would also show
    // in the next.
    const row rows[] = {
        {PAGE_READWRITE, FILE_MAP_READ},
        {PAGE_READWRITE, FILE_MAP_COPY},
        {PAGE_WRITECOPY, FILE_MAP_WRITE},
        {PAGE_READONLY, FILE_MAP_ALL_ACCESS},
    };
    for (const row& r : rows) {
        const uint32_t file = open("c:\\data\\copy.bin", GENERIC_READ | GENERIC_WRITE);
        ASSERT_NE(INVALID, file);
        const uint32_t mapping = create(file, r.protect, 0);
        const uint32_t address = map(mapping, r.access, 0, 0);
        ASSERT_NE(0u, address);
        std::memset(host(address), '#', 50);
        EXPECT_EQ(1u, unmap(address));
        EXPECT_EQ(pattern(200), current("copy.bin")) << r.protect << " " << r.access;
        EXPECT_EQ(1u, api("CloseHandle", {mapping}));
        EXPECT_EQ(1u, api("CloseHandle", {file}));
    }
}

TEST_F(Kernel32Mapping, ViewsOutliveTheirHandles)
{
    const uint32_t file = open("c:\\data\\closed.bin", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(INVALID, file);
    const uint32_t mapping = create(file, PAGE_READWRITE, 0);
    ASSERT_NE(0u, mapping);
    // The mapping keeps the file open after the app closes its handle.
    EXPECT_EQ(1u, api("CloseHandle", {file}));
    const uint32_t address = map(mapping, FILE_MAP_ALL_ACCESS, 0, 0);
    ASSERT_NE(0u, address);
    // The view is now the only thing left: file and mapping handles are both closed, yet its
    // content, its address and the later save must still work.
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
    EXPECT_EQ(pattern(300), view(address, 300));
    // The last byte of the file, so a save that stops short by one would be noticed.
    host(address)[299] = '!';
    EXPECT_EQ(1u, unmap(address));
    std::string expected = pattern(300);
    expected[299] = '!';
    EXPECT_EQ(expected, current("closed.bin"));
    EXPECT_FALSE(committed(address));
}

TEST_F(Kernel32Mapping, UnmapSavesThroughTheMappingsOwnFileReference)
{
    const uint32_t file = open("c:\\data\\closed.bin", GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(INVALID, file);
    const uint32_t mapping = create(file, PAGE_READWRITE, 0);
    EXPECT_EQ(1u, api("CloseHandle", {file}));
    const uint32_t address = map(mapping, FILE_MAP_WRITE, 0, 0);
    ASSERT_NE(0u, address);
    std::memcpy(host(address) + 4, "SAVE", 4);
    EXPECT_EQ(1u, unmap(address));
    // ViewsOutliveTheirHandles may already have changed closed.bin, so the present content is read
    // and only the 4 bytes written here are compared.
    std::string expected = current("closed.bin");
    EXPECT_EQ("SAVE", expected.substr(4, 4));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
}

TEST_F(Kernel32Mapping, LargerFileViewGetsANewBufferAndKeepsTheOld)
{
    const uint32_t file = open("c:\\data\\k1000.bin", GENERIC_READ);
    ASSERT_NE(INVALID, file);
    const uint32_t mapping = create(file, PAGE_READONLY, 10);
    const uint32_t small = map(mapping, FILE_MAP_READ, 0, 10);
    ASSERT_NE(0u, small);
    EXPECT_EQ(pattern(10), view(small, 10));
    // 0 bytes: the rest of the file, more than the maximum, so a new buffer.
    const uint32_t large = map(mapping, FILE_MAP_READ, 0, 0);
    ASSERT_NE(0u, large);
    EXPECT_NE(small, large);
    EXPECT_EQ(pattern(1000), view(large, 1000));
    EXPECT_EQ(pattern(10), view(small, 10));
    // With two buffers alive, the lookup by handle reports the newer one.
    EXPECT_EQ(host(large), ruk::dll::kernel32::get_file_mapping_view(mapping));
    // Each view releases its own buffer; the larger one must survive this.
    EXPECT_EQ(1u, unmap(small));
    EXPECT_FALSE(committed(small));
    EXPECT_TRUE(committed(large));
    EXPECT_EQ(1u, unmap(large));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
    EXPECT_EQ(1u, api("CloseHandle", {file}));
}

TEST_F(Kernel32Mapping, OpenFileMappingFindsNothing)
{
    const uint32_t name = text("shared-block");
    uint32_t mapping = 0;
    std::string log = logged("CreateFileMappingA", {INVALID, 0, PAGE_READWRITE, 0, 64, name}, &mapping);
    ASSERT_NE(0u, mapping);
    EXPECT_NE(std::string::npos, log.find("lpName=\"shared-block\"")) << log;
    // Starts at 1 so that the 0 expected below can come only from the call.
    uint32_t opened = 1;
    log = logged("OpenFileMappingA", {FILE_MAP_ALL_ACCESS, 0, name}, &opened);
    EXPECT_EQ(0u, opened);
    EXPECT_NE(std::string::npos,
              log.find("_OpenFileMappingA: [STUB] return NULL (dwDesiredAccess=0x000f001f, fInheritHandle=0, "
                       "lpName=\"shared-block\")"))
        << log;
    // A second mapping of the same name is a new object.
    const uint32_t other = create(INVALID, PAGE_READWRITE, 64, name);
    EXPECT_NE(0u, other);
    EXPECT_NE(mapping, other);
    EXPECT_EQ(1u, api("CloseHandle", {other}));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
}

// Sizes and offsets beyond what views support stop the app; a handle that is no mapping and an address that is no
// view fail with the Windows error.
TEST_F(Kernel32Mapping, BadRequestsStopOrFail)
{
    const uint32_t mapping = create(INVALID, PAGE_READWRITE, 4096);
    ASSERT_NE(0u, mapping);
    // A high word of 1 asks for 4 GiB, whatever the low word says.
    EXPECT_NE(std::string::npos, stopped("CreateFileMappingA", {INVALID, 0, PAGE_READWRITE, 1, 0, 0})
                                     .find("_CreateFileMappingA: [TODO] dwMaximumSizeHigh=0x00000001"));
    // One byte more than the 4096 the mapping was created with.
    EXPECT_NE(std::string::npos,
              stopped("MapViewOfFile", {mapping, FILE_MAP_WRITE, 0, 0, 4097})
                  .find("_MapViewOfFile: [TODO] dwNumberOfBytesToMap=4097"));
    EXPECT_NE(std::string::npos,
              stopped("MapViewOfFile", {mapping, FILE_MAP_WRITE, 2, 0, 16})
                  .find("_MapViewOfFile: [TODO] dwFileOffsetHigh=0x00000002"));
    // A file handle is no mapping: ERROR_INVALID_HANDLE.
    const uint32_t file = open("c:\\data\\k1000.bin", GENERIC_READ);
    ASSERT_NE(INVALID, file);
    EXPECT_EQ(0u, quiet("MapViewOfFile", {file, FILE_MAP_READ, 0, 0, 0}));
    EXPECT_EQ(6u, last_error());
    EXPECT_EQ(nullptr, ruk::dll::kernel32::get_file_mapping_view(file));
    // Memory that is no view is not released: ERROR_INVALID_ADDRESS.
    const uint32_t other = quiet("VirtualAlloc", {0, 4096, 0x3000, PAGE_READWRITE});
    ASSERT_NE(0u, other);
    // Covers both a real allocation that is not a view and the null address.
    for (uint32_t address : {other, 0u}) {
        uint32_t result = 1;
        EXPECT_NE(std::string::npos, logged("UnmapViewOfFile", {address}, &result).find("is no mapped view")) << address;
        EXPECT_EQ(0u, result);
        EXPECT_EQ(487u, last_error());
    }
    // The refused unmap must leave the VirtualAlloc pages in place.
    EXPECT_TRUE(committed(other));
    EXPECT_EQ(1u, api("CloseHandle", {file}));
    EXPECT_EQ(1u, api("CloseHandle", {mapping}));
}

} // namespace
