// gdi32's Rectangle and Ellipse of (-v, -v, v, v) on a 64 x 64 DIB section selected into a memory DC, for v = 2,000,
// 16,000 and 100,000: the shapes cover the whole DC, so every size draws the same 4,096 pixels. The figure is the time
// of one call, in milliseconds.
#include "gdi32_bench_session.h"
#include "dll/gdi32/gdi32_pen.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;

namespace {

constexpr int32_t SIZE = 64;

struct session : gdi32_bench::session {
    uint32_t dc = 0;
};

session g;

bool prepare()
{
    if (!gdi32_bench::start(&g, u"gdi32 shape bench")) {
        return false;
    }
    g.dc = gdi32_bench::dib_dc(SIZE, -SIZE);
    return g.dc != 0;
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
    return gdi32_bench::run(argc, argv, prepare, &g);
}
