// The cost of the path work behind CreateFile and FindFirstFile on the host-folder back
// end: a file three folders deep opened for reading and closed again, a new file made in
// ".userdata" and removed, and a listing of a folder opened, its first entry read and the
// listing closed. All go through the file layer, as the guest's calls do.
#include "bench_main.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "vm/memory/memory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace ruk::vm;
namespace fsys = std::filesystem;

namespace {

fsys::path g_root;

bool prepare()
{
    g_root = fsys::temp_directory_path() / ("pondle_fs_open_bench_" + std::to_string(::getpid()));
    fsys::remove_all(g_root);
    const fsys::path base = g_root / "app";
    fsys::create_directories(base / ".userdata");
    fsys::create_directories(base / "c" / "data" / "level" / "deep");
    for (int i = 0; i < 32; ++i) {
        std::ofstream(base / "c" / "data" / "level" / "deep" / ("file" + std::to_string(i) + ".txt")) << "content";
    }
    ruk::platform::platform_set_paths_for_test(g_root.c_str(), base.c_str(), false, "");
    return memory_init() == 0 && fs_init(base.c_str()) == 0;
}

void open_existing(benchmark::State& state)
{
    for (auto _ : state) {
        fs_file* file = fs_open(nullptr, u"c:\\data\\level\\deep\\file7.txt", FS_O_RDONLY | FS_O_BINARY);
        if (file == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        fs_close(file);
    }
}

void create_new(benchmark::State& state)
{
    for (auto _ : state) {
        fs_file* file =
            fs_open(nullptr, u"c:\\data\\level\\deep\\made.txt", FS_O_WRONLY | FS_O_CREAT | FS_O_TRUNC | FS_O_BINARY);
        if (file == nullptr) {
            state.SkipWithError("create failed");
            return;
        }
        fs_close(file);
        fs_remove(nullptr, u"c:\\data\\level\\deep\\made.txt");
    }
}

void list_first(benchmark::State& state)
{
    fs_dirent entry;
    for (auto _ : state) {
        fs_dir* dir = fs_opendir(nullptr, u"c:\\data\\level\\deep", u"*.txt");
        if (dir == nullptr || fs_readdir(dir, &entry) != 0) {
            state.SkipWithError("listing failed");
            return;
        }
        fs_closedir(dir);
    }
}

void stat_existing(benchmark::State& state)
{
    fs_stat status;
    for (auto _ : state) {
        if (fs_stat_path(nullptr, u"c:\\data\\level\\deep\\file7.txt", &status) != 0) {
            state.SkipWithError("stat failed");
            return;
        }
    }
}

BENCHMARK(open_existing)->Unit(benchmark::kMicrosecond);
BENCHMARK(create_new)->Unit(benchmark::kMicrosecond);
BENCHMARK(list_first)->Unit(benchmark::kMicrosecond);
BENCHMARK(stat_existing)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return run_file_benchmarks(argc, argv, prepare, g_root);
}
