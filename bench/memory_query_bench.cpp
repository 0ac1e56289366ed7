// memory_query, as the translator asks it once per instruction it decodes (how many bytes
// are readable from there) and VirtualQuery asks it for the guest: an address 0x406000
// into a block of committed read-write pages the size of a process's region (16 and
// 64 MiB: an image's sections, its heap and its stacks all in one run of like pages), and
// an address in the middle of the largest free block (code decoded ahead from a branch
// target that lies in no allocation).
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

using namespace ruk::vm;

namespace {

page_owner* g_owner = nullptr;

void query_committed_region(benchmark::State& state)
{
    auto size = static_cast<uint32_t>(state.range(0)) << 20;
    auto* block = static_cast<uint8_t*>(page::allocate(g_owner, size, nullptr, false, PAGE_PROTECTION_READWRITE));
    if (block == nullptr) {
        state.SkipWithError("page::allocate failed");
        return;
    }
    memory_region_info info{};
    for (auto _ : state) {
        memory_query(block + 0x406000, &info);
        benchmark::DoNotOptimize(info);
    }
    page::free(g_owner, block);
    state.SetItemsProcessed(state.iterations());
}

void query_free_block(benchmark::State& state)
{
    // The lower half of the space is split for the blocks above; the upper half stays one
    // free block.
    uint8_t* address = memory_get_base() + 0x60000000;
    memory_region_info info{};
    for (auto _ : state) {
        memory_query(address, &info);
        benchmark::DoNotOptimize(info);
    }
    if (info.region_state != PAGE_STATE_FREE) {
        state.SkipWithError("the address is not free");
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(query_committed_region)->Arg(16)->Arg(64);
BENCHMARK(query_free_block);

} // namespace

int main(int argc, char** argv)
{
    config_reset();
    if (memory_init() != 0) {
        std::fprintf(stderr, "memory_init failed\n");
        return 1;
    }
    g_owner = memory_create_owner(u"memory query bench");
    if (g_owner == nullptr) {
        std::fprintf(stderr, "memory_create_owner failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    memory_shutdown();
    return 0;
}
