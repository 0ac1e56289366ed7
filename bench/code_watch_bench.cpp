// The cost of one guest write to a page of translated code: the write fault with the
// retirement of the page's records, and the translation again on the next call; beside
// the call of the same routine when nothing was written, and a write to a page without
// code. The routine is `mov eax, imm32; ret`, or a straight run of 30 instructions and a
// RET ("run" rows): the retranslation grows with the code on the page that is reached.
//
// Usage: code_watch_bench [google-benchmark flags]
#include "../tests/unit/codegen_support.h"

#include "vm/codegen/code_watch.h"

#include <benchmark/benchmark.h>

using namespace codegen_test;

namespace {

class Harness : public CodegenFixture {
public:
    void TestBody() override {}

    // A page-aligned routine on a page of its own; its guest address.
    uint32_t routine(size_t body_instructions)
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 3 * 4096));
        auto* page = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 4095) & ~uintptr_t{4095});
        std::vector<uint8_t> code = {0xB8, 0, 0, 0, 0}; // mov eax, imm32
        for (size_t i = 0; i < body_instructions; ++i) {
            code.insert(code.end(), {0x01, 0xC8}); // add eax, ecx
        }
        code.push_back(0xC3);
        std::memcpy(page, code.data(), code.size());
        return host_to_guest(base, page);
    }
};

Harness* g_harness = nullptr;
uint32_t g_small = 0;
uint32_t g_run = 0;
uint32_t g_data = 0;

void write_immediate(uint32_t code, uint32_t value)
{
    // The store the guest would make; from host code it takes the same fault.
    *reinterpret_cast<volatile uint32_t*>(static_cast<uint8_t*>(g_harness->host(code)) + 1) = value;
}

void call_unchanged(benchmark::State& state, uint32_t code)
{
    g_harness->call(code);
    for (auto _ : state) {
        g_harness->call(code);
    }
}

// The write alone: fault, retirement, protection lifted. The call that translates again
// runs outside the timing.
void write_fault(benchmark::State& state, uint32_t code)
{
    uint32_t value = 0;
    g_harness->call(code);
    uint64_t faults = code_watch_fault_count();
    for (auto _ : state) {
        write_immediate(code, ++value);
        state.PauseTiming();
        g_harness->call(code);
        state.ResumeTiming();
    }
    state.counters["faults"] = static_cast<double>(code_watch_fault_count() - faults);
}

// The whole cost of one write as a program sees it: the write and the next call.
void write_and_call(benchmark::State& state, uint32_t code)
{
    uint32_t value = 0;
    g_harness->call(code);
    for (auto _ : state) {
        write_immediate(code, ++value);
        g_harness->call(code);
    }
    if (g_harness->cpu->eax != value && code == g_small) {
        state.SkipWithError("the call did not see the write");
    }
}

void write_data_page(benchmark::State& state)
{
    uint32_t value = 0;
    uint64_t faults = code_watch_fault_count();
    for (auto _ : state) {
        write_immediate(g_data, ++value);
    }
    state.counters["faults"] = static_cast<double>(code_watch_fault_count() - faults);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Harness::SetUpTestSuite();
    Harness harness;
    harness.SetUp();
    if (harness.context == nullptr || harness.context->library == nullptr) {
        std::fprintf(stderr, "code_watch_bench: no translation context\n");
        return 1;
    }
    g_harness = &harness;
    g_small = harness.routine(0);
    g_run = harness.routine(30);
    g_data = harness.routine(0) + 64; // a page never run
    benchmark::RegisterBenchmark("call_unchanged", call_unchanged, g_small);
    benchmark::RegisterBenchmark("write_fault", write_fault, g_small);
    benchmark::RegisterBenchmark("write_and_call", write_and_call, g_small);
    benchmark::RegisterBenchmark("call_unchanged_run", call_unchanged, g_run);
    benchmark::RegisterBenchmark("write_and_call_run", write_and_call, g_run);
    benchmark::RegisterBenchmark("write_data_page", write_data_page);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    harness.TearDown();
    return 0;
}
