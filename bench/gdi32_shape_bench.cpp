// gdi32's Rectangle and Ellipse of (-v, -v, v, v) on a 64 x 64 DIB section selected into a memory DC, for v = 2,000,
// 16,000 and 100,000: the shapes cover the whole DC, so every size draws the same 4,096 pixels. The figure is the time
// of one call, in milliseconds.
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_pen.h"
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

using namespace ruk::vm;
using namespace ruk::dll::gdi32;

namespace {

constexpr int32_t SIZE = 64;

uint32_t no_body(void*)
{
    return 0;
}

struct session {
    process_context* process = nullptr;
    thread_context* thread = nullptr;
    uint32_t dc = 0;
};

session g;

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
    g.process = process_create(0, u"gdi32 shape bench", nullptr, nullptr, nullptr);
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
    dib_info info;
    info.header = gdi_bitmapinfoheader{40, SIZE, -SIZE, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t bitmap = create_dib_section(0, info, DIB_RGB_COLORS, 0, 0, nullptr);
    g.dc = _CreateCompatibleDC(0);
    return bitmap != 0 && g.dc != 0 && _SelectObject(g.dc, bitmap) != 0;
}

void BM_Rectangle(benchmark::State& state)
{
    const auto v = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(_Rectangle(g.dc, -v, -v, v, v));
    }
}
BENCHMARK(BM_Rectangle)->Arg(2000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Ellipse(benchmark::State& state)
{
    const auto v = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(_Ellipse(g.dc, -v, -v, v, v));
    }
}
BENCHMARK(BM_Ellipse)->Arg(2000)->Arg(16000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
