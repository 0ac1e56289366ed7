// Guest code can write every byte of guest memory, the file layer's own heap included. The
// layer's open files and listings must survive that: nothing it calls through or writes to
// may lie in guest memory. The test opens files and a listing, writes garbage over every
// committed page of the layer's heap, then keeps using them and checks that the results
// are right and that the garbage is still there byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "host_file_support.h"

using namespace ruk::vm;
namespace libc = ruk::libc;

using host_file_support::put;
using host_file_support::get;

namespace {

constexpr uint32_t READ_BINARY = FS_O_RDONLY | FS_O_BINARY;
constexpr uint32_t WRITE_NEW = FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY;
// Read back as a pointer it is not canonical, so a call or store through it faults.
constexpr uint8_t GARBAGE = 0x41;

std::string g_root;
std::string g_base;
int g_init_result = -1;

std::string narrow(const char16_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

std::string read_count(fs_file* file, uint64_t count)
{
    std::string content(count, '\0');
    const int64_t got = fs_read(file, content.data(), count);
    content.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return content;
}

class AppFolder : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(memory_init(), 0);
        char pattern[] = "/tmp/fs_isolation_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        g_root = pattern;
        g_base = g_root + "/app";
        std::filesystem::create_directories(g_base + "/.userdata");
        put(g_base + "/c/data/hello.txt", "hello, world");
        put(g_base + "/c/data/readme.txt", "read me");
        put(g_base + "/c/data/Data.BIN", std::string(300, 'd'));
        std::filesystem::create_directories(g_base + "/c/save");
        ruk::platform::platform_set_paths_for_test(g_root.c_str(), g_base.c_str(), false, "");
        testing::internal::CaptureStderr();
        g_init_result = fs_init(g_base.c_str());
        testing::internal::GetCapturedStderr();
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(g_root, ignored);
    }
};

const auto* const g_environment = testing::AddGlobalTestEnvironment(new AppFolder);

// Every committed, writable run of pages that belongs to the file layer's heap.
struct heap_run {
    uint8_t* base;
    uint32_t size;
};

std::vector<heap_run> fs_heap_runs()
{
    std::vector<heap_run> runs;
    const uint32_t owner_id = fs_get_heap()->owner_id;
    uint8_t* at = memory_get_base();
    memory_region_info info{};
    while (memory_query(at, &info) == 0 && info.region_size != 0) {
        if (info.owner != nullptr && info.owner->id == owner_id &&
            info.region_state == PAGE_STATE_COMMITTED_READWRITE) {
            runs.push_back({static_cast<uint8_t*>(info.region_base), info.region_size});
        }
        at = static_cast<uint8_t*>(info.region_base) + info.region_size;
    }
    return runs;
}

// Fills the heap with garbage for its lifetime and puts the old bytes back afterwards, so
// that later users of the heap (the registry store) find it whole again.
class garbage_scope {
public:
    garbage_scope() : runs_(fs_heap_runs())
    {
        for (const heap_run& run : runs_) {
            saved_.emplace_back(run.base, run.base + run.size);
            std::memset(run.base, GARBAGE, run.size);
        }
    }
    ~garbage_scope()
    {
        for (size_t i = 0; i < runs_.size(); ++i) {
            std::memcpy(runs_[i].base, saved_[i].data(), runs_[i].size);
        }
    }
    garbage_scope(const garbage_scope&) = delete;
    garbage_scope& operator=(const garbage_scope&) = delete;

    uint64_t bytes() const
    {
        uint64_t total = 0;
        for (const heap_run& run : runs_) {
            total += run.size;
        }
        return total;
    }
    // Bytes of the heap that no longer hold the garbage.
    uint64_t changed() const
    {
        uint64_t count = 0;
        for (const heap_run& run : runs_) {
            for (uint32_t i = 0; i < run.size; ++i) {
                count += run.base[i] != GARBAGE ? 1 : 0;
            }
        }
        return count;
    }

private:
    std::vector<heap_run> runs_;
    std::vector<std::vector<uint8_t>> saved_;
};

bool in_guest_memory(const void* record, uint32_t size)
{
    return memory_is_valid_range(record, size);
}

struct context_case {
    const char* name;
    bool own; // a process's context, else the global one
};

void PrintTo(const context_case& c, std::ostream* out)
{
    *out << c.name;
}

class FsIsolation : public testing::TestWithParam<context_case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_init_result, 0);
        if (GetParam().own) {
            context = fs_create_context(u"c:\\data");
            ASSERT_NE(context, nullptr);
        }
    }

    void TearDown() override { libc::free(context); } // contexts are plain host allocations

    fs_context* context = nullptr;
};

TEST_P(FsIsolation, OpenFilesAndListingsSurviveGarbageOverTheLayersHeap)
{
    fs_file* reader = fs_open(context, u"c:\\data\\hello.txt", READ_BINARY);
    fs_file* writer = fs_open(context, u"c:\\save\\out.bin", WRITE_NEW);
    fs_dir* dir = fs_opendir(context, u"c:\\data", u"*.txt");
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(read_count(reader, 5), "hello"); // the read buffer now holds the whole file

    for (const void* record : {static_cast<const void*>(reader), static_cast<const void*>(writer)}) {
        EXPECT_FALSE(in_guest_memory(record, sizeof(fs_file)));
    }
    EXPECT_FALSE(in_guest_memory(dir, sizeof(fs_dir)));
    if (context != nullptr) {
        EXPECT_FALSE(in_guest_memory(context, sizeof(fs_context)));
    }

    {
        garbage_scope garbage;
        ASSERT_GT(garbage.bytes(), 0u);

        EXPECT_EQ(read_count(reader, 100), ", world");
        EXPECT_EQ(fs_eof(reader), 1);
        EXPECT_EQ(fs_seek(reader, 7, FS_SEEK_SET), 0);
        EXPECT_EQ(read_count(reader, 5), "world");
        EXPECT_EQ(fs_write(writer, "payload", 7), 7);
        EXPECT_EQ(fs_tell(writer), 7);
        EXPECT_EQ(fs_flush(writer), 0);

        std::set<std::string> names;
        fs_dirent entry;
        while (fs_readdir(dir, &entry) == 0) {
            names.insert(narrow(entry.name));
        }
        EXPECT_EQ(names, (std::set<std::string>{"hello.txt", "readme.txt"}));

        // Opening and closing anew needs nothing from the heap either.
        fs_file* again = fs_open(context, u"c:\\data\\readme.txt", READ_BINARY);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(read_count(again, 100), "read me");
        EXPECT_EQ(fs_close(again), 0);

        EXPECT_EQ(fs_closedir(dir), 0);
        EXPECT_EQ(fs_close(reader), 0);
        EXPECT_EQ(fs_close(writer), 0);
        EXPECT_EQ(garbage.changed(), 0u);
    }
    EXPECT_EQ(get(g_base + "/.userdata/c/save/out.bin"), "payload");
}

INSTANTIATE_TEST_SUITE_P(Contexts, FsIsolation,
                         testing::Values(context_case{"global", false}, context_case{"process", true}),
                         [](const testing::TestParamInfo<context_case>& info) { return info.param.name; });

} // namespace
