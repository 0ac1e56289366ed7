// CombineRgn's rectangle work on two 800 x 600 regions of 20 rectangles each: the band sweep gdi32 uses beside the
// row-by-row point scan (every point of the bound tested against both rectangle lists, each closed run merged into
// the rectangle above it or appended), for each mode. Both produce the same list; the figure is calls per second.
//
// The regions: a 5 x 4 grid of 160 x 150 cells over 800 x 600, one rectangle of fixed random size in each cell; the
// second region's grid is shifted by a third of a cell so that the two overlap everywhere.
#include "dll/gdi32/gdi32_region.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace ruk::dll::gdi32;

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

bool in_list(const std::vector<gdi_rect>& rects, int32_t x, int32_t y)
{
    for (const gdi_rect& r : rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return true;
        }
    }
    return false;
}

bool point_in(int32_t mode, bool a, bool b)
{
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    default:
        return a && !b;
    }
}

std::vector<gdi_rect> point_scan(const std::vector<gdi_rect>& a, const std::vector<gdi_rect>& b, int32_t mode)
{
    std::vector<gdi_rect> all = a;
    all.insert(all.end(), b.begin(), b.end());
    const gdi_rect bound = region_bound_of(all);
    std::vector<gdi_rect> out;
    for (int32_t y = bound.top; y < bound.bottom; ++y) {
        int32_t n = 0;
        for (int32_t x = bound.left; x <= bound.right; ++x) {
            if (x < bound.right && point_in(mode, in_list(a, x, y), in_list(b, x, y))) {
                ++n;
                continue;
            }
            if (n > 0) {
                auto above = std::find_if(out.begin(), out.end(), [&](const gdi_rect& r) {
                    return r.left == x - n && r.right == x && r.bottom == y;
                });
                if (above != out.end()) {
                    above->bottom = y + 1;
                } else {
                    out.push_back({x - n, y, x, y + 1});
                }
            }
            n = 0;
        }
    }
    return out;
}

void combine_band(benchmark::State& state)
{
    const auto mode = static_cast<int32_t>(state.range(0));
    size_t count = 0;
    for (auto _ : state) {
        std::vector<gdi_rect> result = region_combine_rects(region_a(), region_b(), mode);
        count = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["rects"] = static_cast<double>(count);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void combine_naive(benchmark::State& state)
{
    const auto mode = static_cast<int32_t>(state.range(0));
    size_t count = 0;
    for (auto _ : state) {
        std::vector<gdi_rect> result = point_scan(region_a(), region_b(), mode);
        count = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["rects"] = static_cast<double>(count);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Argument: the CombineRgn mode (1 AND, 2 OR, 3 XOR, 4 DIFF).
BENCHMARK(combine_band)->DenseRange(RGN_AND, RGN_DIFF)->Unit(benchmark::kMicrosecond);
BENCHMARK(combine_naive)->DenseRange(RGN_AND, RGN_DIFF)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
