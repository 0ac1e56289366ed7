// Sequential reads of one 64 MiB file in 4 KiB guest reads, side by side: plain host
// reads of the file, the host-folder back end, and the app package with the file stored
// and deflated. The back ends are read through the file layer's 64 KiB buffered read, as
// guest reads are. Throughput is the "bytes_per_second" column.
#include "bench_main.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/zipfile/zipfile.h"
#include "vm/memory/memory.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ruk::vm;
namespace fsys = std::filesystem;

namespace {

constexpr uint64_t kFileSize = 64ull << 20;
constexpr uint64_t kGuestRead = 4096;

fsys::path g_root;
fsys::path g_base;

// Text-like data: deflate shrinks it to about a third, as it would game data.
std::vector<char> make_data()
{
    std::vector<char> data(kFileSize);
    std::mt19937 random(7);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 \n";
    for (auto& byte : data) {
        byte = alphabet[random() % (sizeof alphabet - 1)];
    }
    return data;
}

bool prepare()
{
    g_root = fsys::temp_directory_path() / ("pondle_fs_bench_" + std::to_string(::getpid()));
    fsys::remove_all(g_root);
    g_base = g_root / "app";
    fsys::create_directories(g_base / "c");
    fsys::create_directories(g_base / ".userdata");
    const std::vector<char> data = make_data();
    {
        std::ofstream out(g_base / "c" / "big.bin", std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    int error = 0;
    zip_t* archive = zip_open((g_root / "app.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    zip_dir_add(archive, "c/", 0);
    const struct {
        const char* name;
        int method;
    } entries[] = {{"c/stored.bin", ZIP_CM_STORE}, {"c/deflated.bin", ZIP_CM_DEFLATE}};
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name, source, 0);
        if (index < 0 || zip_set_file_compression(archive, index, entry.method, 0) != 0) {
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        return false;
    }
    ruk::platform::platform_set_paths_for_test(g_root.c_str(), g_base.c_str(), false, "");
    return memory_init() == 0 && zip_fs_mount(g_base.c_str()) == 0 &&
           host_fs_init(g_base.c_str()) == 0;
}

void plain_host_read(benchmark::State& state)
{
    std::vector<char> buffer(kGuestRead);
    const std::string path = (g_base / "c" / "big.bin").string();
    for (auto _ : state) {
        // The host's own read is the yardstick here, so it is called directly.
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        uint64_t total = 0;
        ssize_t got;
        while ((got = ::read(descriptor, buffer.data(), buffer.size())) > 0) {
            total += static_cast<uint64_t>(got);
        }
        ::close(descriptor);
        if (total != kFileSize) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// One whole pass through the file layer's buffered read over a back end's open.
void backend_read(benchmark::State& state, int (*open)(fs_file*), const char16_t* path)
{
    auto file = std::make_unique<fs_file>();
    std::vector<uint8_t> file_buffer(FS_BUFFER_SIZE);
    std::vector<char> buffer(kGuestRead);
    for (auto _ : state) {
        std::memset(file.get(), 0, sizeof(fs_file));
        std::memcpy(file->path, path, (std::char_traits<char16_t>::length(path) + 1) * sizeof(char16_t));
        file->flags = FS_O_RDONLY | FS_O_BINARY;
        file->buffer = file_buffer.data();
        if (open(file.get()) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        uint64_t total = 0;
        int64_t got;
        while ((got = fs_file_read(file.get(), buffer.data(), kGuestRead)) > 0) {
            total += static_cast<uint64_t>(got);
        }
        fs_file_close(file.get());
        if (got < 0 || total != kFileSize) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void host_folder_read(benchmark::State& state) { backend_read(state, host_open, u"c:/big.bin"); }
void zip_stored_read(benchmark::State& state) { backend_read(state, zip_fs_open, u"c:/stored.bin"); }
void zip_deflated_read(benchmark::State& state) { backend_read(state, zip_fs_open, u"c:/deflated.bin"); }

BENCHMARK(plain_host_read)->Unit(benchmark::kMillisecond);
BENCHMARK(host_folder_read)->Unit(benchmark::kMillisecond);
BENCHMARK(zip_stored_read)->Unit(benchmark::kMillisecond);
BENCHMARK(zip_deflated_read)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return run_file_benchmarks(argc, argv, prepare, g_root, [] { zip_fs_unmount(); });
}
