// CombineRgn's rectangle work on two 800 x 600 regions of 20 rectangles each: the band sweep gdi32 uses beside the
// row-by-row point scan (every point of the bound tested against both rectangle lists, each closed run merged into
// the rectangle above it or appended), for each mode. Both produce the same list; the figure is calls per second.
//
// The regions: a 5 x 4 grid of 160 x 150 cells over 800 x 600, one rectangle of fixed random size in each cell; the
// second region's grid is shifted by a third of a cell so that the two overlap everywhere.
#include "../tests/unit/gdi32_region_oracle.h"

#include "dll/gdi32/gdi32_region.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ruk::dll::gdi32;
using gdi32_test::point_scan;

namespace {

std::vector<gdi_rect> grid_region(std::mt19937& random, int32_t shift_x, int32_t shift_y)
{
    std::vector<gdi_rect> rects;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 5; ++column) {
            const int32_t left = column * 160 + shift_x;
            const int32_t top = row * 150 + shift_y;
            std::uniform_int_distribution<int32_t> inset(0, 40);
            gdi_rect r{left + inset(random), top + inset(random), left + 160 - inset(random),
                       top + 150 - inset(random)};
            r.right = std::min(r.right, 800);
            r.bottom = std::min(r.bottom, 600);
            rects.push_back(r);
        }
    }
    return rects;
}

const std::vector<gdi_rect>& region_a()
{
    static const std::vector<gdi_rect> rects = [] {
        std::mt19937 random(800600);
        return grid_region(random, 0, 0);
    }();
    return rects;
}

const std::vector<gdi_rect>& region_b()
{
    static const std::vector<gdi_rect> rects = [] {
        std::mt19937 random(600800);
        return grid_region(random, 53, 50);
    }();
    return rects;
}

// Runs one combination per iteration and reports the rectangles it gives and the calls per second.
template <typename Combine>
void run_combine(benchmark::State& state, Combine combine)
{
    const auto mode = static_cast<int32_t>(state.range(0));
    size_t count = 0;
    for (auto _ : state) {
        std::vector<gdi_rect> result = combine(region_a(), region_b(), mode);
        count = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["rects"] = static_cast<double>(count);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void combine_band(benchmark::State& state)
{
    run_combine(state, region_combine_rects);
}

void combine_naive(benchmark::State& state)
{
    run_combine(state, point_scan);
}

// Argument: the CombineRgn mode (1 AND, 2 OR, 3 XOR, 4 DIFF).
BENCHMARK(combine_band)->DenseRange(RGN_AND, RGN_DIFF)->Unit(benchmark::kMicrosecond);
BENCHMARK(combine_naive)->DenseRange(RGN_AND, RGN_DIFF)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
