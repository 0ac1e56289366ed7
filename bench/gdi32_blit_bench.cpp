// gdi32's blits between 32-bit DIB sections selected into memory DCs: BitBlt SRCCOPY of 640 x 480, and StretchBlt
// of 320 x 240 onto 640 x 480 (2x), beside a host memcpy of the same 640 x 480 x 4 bytes. The figure is destination
// pixels per second.
#include "gdi32_bench_session.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;

namespace {

// main hands prepare and the shared session g to gdi32_bench::run. prepare fills g with the three
// DCs that the two blit loops read and draw on, so it has to succeed before they run. Each loop
// ends in report, which turns its iteration count into a rate.
constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;

struct session : gdi32_bench::session {
    uint32_t source_dc = 0, small_dc = 0, target_dc = 0;
};

session g;

using gdi32_bench::dib_dc;

// Gives false when the session does not start or any of the three DCs comes back as 0.
bool prepare()
{
    if (!gdi32_bench::start(&g, u"gdi32 blit bench")) {
        return false;
    }
    g.source_dc = dib_dc(WIDTH, HEIGHT);
    g.small_dc = dib_dc(WIDTH / 2, HEIGHT / 2);
    g.target_dc = dib_dc(WIDTH, HEIGHT);
    if (g.source_dc == 0 || g.small_dc == 0 || g.target_dc == 0) {
        return false;
    }
    // Pixel i lands at (7i, 5i); the last, i = 63, is at (441, 315), so neither remainder wraps at
    // this size.
    for (int32_t i = 0; i < 64; ++i) {
        _SetPixel(g.source_dc, i * 7 % WIDTH, i * 5 % HEIGHT, 0x123456u * static_cast<uint32_t>(i));
    }
    return true;
}

void report(benchmark::State& state)
{
    // The cast comes first, so the product is floating point: 1,000 iterations give 307.2, which
    // kIsRate then divides by the elapsed seconds.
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
    // Both buffers, 1,228,800 bytes each, are allocated before the timed loop.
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
    return gdi32_bench::run(argc, argv, prepare, &g);
}
