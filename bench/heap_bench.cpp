// Small guest heap blocks against the host's malloc: the same sizes and the same
// patterns, side by side in one run, so the two can be compared on this machine.
//
// Patterns: "pair" allocates one block and frees it at once; "batch" allocates 64 blocks
// and then frees them in allocation order. Sizes are the small-block classes, 8 to 1024.
// "mixed" replays one fixed random sequence of 4,096 allocations and frees of mixed sizes
// (1 to 1,024 bytes, small ones more often) over up to 256 live blocks, as a program's own
// use would look. "lock_floor" takes and drops the memory lock twice, as one guest
// allocation and free must: no heap pair can be cheaper than that.
#include "vm/config.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace ruk::vm;

namespace {

constexpr int kBatch = 64;
heap_context* g_heap = nullptr;

void heap_pair(benchmark::State& state)
{
    auto size = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        void* block = heap_alloc(g_heap, size);
        benchmark::DoNotOptimize(block);
        heap_free(g_heap, block, 0, 0);
    }
    state.SetItemsProcessed(state.iterations());
}

void malloc_pair(benchmark::State& state)
{
    auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // The host's own allocator is the yardstick here, so it is called directly.
        void* block = std::malloc(size);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

void heap_batch(benchmark::State& state)
{
    auto size = static_cast<uint64_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (auto& block : blocks) {
            block = heap_alloc(g_heap, size);
        }
        benchmark::DoNotOptimize(blocks);
        for (auto* block : blocks) {
            heap_free(g_heap, block, 0, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void malloc_batch(benchmark::State& state)
{
    auto size = static_cast<size_t>(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state) {
        for (auto& block : blocks) {
            block = std::malloc(size);
        }
        benchmark::DoNotOptimize(blocks);
        for (auto* block : blocks) {
            std::free(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

constexpr int kLive = 256;
constexpr int kMixedSteps = 4096;

// One step of the mixed pattern: the live slot it touches and, when that slot is empty,
// the size to allocate there.
struct mixed_step {
    uint16_t slot;
    uint16_t size;
};

const std::vector<mixed_step>& mixed_steps()
{
    static const std::vector<mixed_step> steps = [] {
        std::mt19937 random(12345);
        std::vector<mixed_step> result;
        for (int i = 0; i < kMixedSteps; ++i) {
            // A class picked uniformly, then a size within it: small blocks are the common case.
            uint32_t top = 8u << (random() % 8);
            uint32_t size = 1 + random() % top;
            result.push_back({static_cast<uint16_t>(random() % kLive), static_cast<uint16_t>(size)});
        }
        return result;
    }();
    return steps;
}

template <typename Alloc, typename Free>
void run_mixed(benchmark::State& state, Alloc alloc, Free release)
{
    const auto& steps = mixed_steps();
    void* live[kLive] = {};
    for (auto _ : state) {
        for (const auto& step : steps) {
            void*& block = live[step.slot];
            if (block != nullptr) {
                release(block);
                block = nullptr;
            } else {
                block = alloc(step.size);
                benchmark::DoNotOptimize(block);
            }
        }
    }
    for (void* block : live) {
        if (block != nullptr) {
            release(block);
        }
    }
    state.SetItemsProcessed(state.iterations() * kMixedSteps);
}

void heap_mixed(benchmark::State& state)
{
    run_mixed(state, [](uint64_t size) { return heap_alloc(g_heap, size); },
              [](void* block) { heap_free(g_heap, block, 0, 0); });
}

void malloc_mixed(benchmark::State& state)
{
    run_mixed(state, [](uint64_t size) { return std::malloc(size); }, [](void* block) { std::free(block); });
}

void heap_lock_floor(benchmark::State& state)
{
    for (auto _ : state) {
        memory_lock();
        memory_unlock();
        memory_lock();
        memory_unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

void sizes(benchmark::internal::Benchmark* bench)
{
    for (int size = 8; size <= 1024; size *= 2) {
        bench->Arg(size);
    }
}

BENCHMARK(heap_pair)->Apply(sizes);
BENCHMARK(malloc_pair)->Apply(sizes);
BENCHMARK(heap_batch)->Apply(sizes);
BENCHMARK(malloc_batch)->Apply(sizes);
BENCHMARK(heap_mixed);
BENCHMARK(malloc_mixed);
BENCHMARK(heap_lock_floor);

} // namespace

int main(int argc, char** argv)
{
    config_reset();
    if (memory_init() != 0) {
        std::fprintf(stderr, "memory_init failed\n");
        return 1;
    }
    page_owner* owner = memory_create_owner(u"heap bench");
    g_heap = owner != nullptr ? heap_create(owner, 0, nullptr) : nullptr;
    if (g_heap == nullptr) {
        std::fprintf(stderr, "heap_create failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    memory_shutdown();
    return 0;
}
