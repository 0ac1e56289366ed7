// gdi32's blits between 32-bit DIB sections selected into memory DCs: BitBlt SRCCOPY of 640 x 480, and StretchBlt
// of 320 x 240 onto 640 x 480 (2x), beside a host memcpy of the same 640 x 480 x 4 bytes. The figure is destination
// pixels per second.
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/dll.h"
#include "dll/kernel32/kernel32.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;

namespace {

constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;

uint32_t no_body(void*)
{
    return 0;
}

struct session {
    process_context* process = nullptr;
    thread_context* thread = nullptr;
    uint32_t source_dc = 0, small_dc = 0, target_dc = 0;
};

session g;

uint32_t dib_dc(int32_t width, int32_t height)
{
    dib_info info;
    info.header = gdi_bitmapinfoheader{40, width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t bitmap = create_dib_section(0, info, DIB_RGB_COLORS, 0, 0, nullptr);
    const uint32_t dc = _CreateCompatibleDC(0);
    if (bitmap == 0 || dc == 0 || _SelectObject(dc, bitmap) == 0) {
        return 0;
    }
    return dc;
}

bool prepare()
{
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        return false;
    }
    config_reset();
    if (memory_init() != 0 || i18n_init() != 0) {
        return false;
    }
    vm_state_reset();
    if (process_manager_init() != 0) {
        return false;
    }
    win32_objects_reset(nullptr);
    g.process = process_create(0, u"gdi32 blit bench", nullptr, nullptr, nullptr);
    if (g.process == nullptr || win32_create_process_object(g.process, nullptr) == 0) {
        return false;
    }
    g.thread = thread_create_host(g.process, no_body, nullptr, 0x4000, process_get_icache(g.process));
    if (g.thread == nullptr || win32_create_thread_object(g.thread, g.process, nullptr) == 0) {
        return false;
    }
    thread_get_binding() = {g.process, g.thread};
    win32_reset_builtins();
    if (ruk::dll::register_kernel32_module() != 0 || ruk::dll::register_gdi32_module() != 0 ||
        gdi32_module_entry(g.thread, nullptr, 1) != 0) {
        return false;
    }
    g.source_dc = dib_dc(WIDTH, HEIGHT);
    g.small_dc = dib_dc(WIDTH / 2, HEIGHT / 2);
    g.target_dc = dib_dc(WIDTH, HEIGHT);
    if (g.source_dc == 0 || g.small_dc == 0 || g.target_dc == 0) {
        return false;
    }
    for (int32_t i = 0; i < 64; ++i) {
        _SetPixel(g.source_dc, i * 7 % WIDTH, i * 5 % HEIGHT, 0x123456u * static_cast<uint32_t>(i));
    }
    return true;
}

void report(benchmark::State& state)
{
    state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * WIDTH * HEIGHT / 1e6,
                                                    benchmark::Counter::kIsRate);
}

void BM_BitBltSrcCopy(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(_BitBlt(g.target_dc, 0, 0, WIDTH, HEIGHT, g.source_dc, 0, 0, ROP_SRCCOPY));
    }
    report(state);
}
BENCHMARK(BM_BitBltSrcCopy);

void BM_StretchBlt2x(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(_StretchBlt(g.target_dc, 0, 0, WIDTH, HEIGHT, g.small_dc, 0, 0, WIDTH / 2,
                                             HEIGHT / 2, ROP_SRCCOPY));
    }
    report(state);
}
BENCHMARK(BM_StretchBlt2x);

void BM_HostMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(static_cast<size_t>(WIDTH) * HEIGHT * 4, 0x5A), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_HostMemcpy);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "failed to set up the gdi32 session\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gdi32_module_entry(g.thread, nullptr, 0);
    thread_get_binding() = {nullptr, nullptr};
    win32_reset_builtins();
    memory_shutdown();
    SDL_Quit();
    return 0;
}
