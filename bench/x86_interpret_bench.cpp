// The interpreter's speed beside the threaded code: ns per guest instruction of
// x86_interpret on an integer loop and an x87 loop, and the same loops run as threaded
// code (translator and opmill) in the same process. Also prints the first-use fill of
// the dispatch tables (time and bytes), which happens on the first decode.
//
// Usage: x86_interpret_bench [google-benchmark flags]
#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "vm/cpu/x86/cpu_int/x86_interp.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/vm.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

constexpr uint32_t LOOP_COUNT = 1000;

// One process with its translation context (opmill from the build folder) and a CPU.
struct harness {
    process_context* process = nullptr;
    uint8_t* base = nullptr;
    codegen_context* context = nullptr;
    cpu_context* cpu = nullptr;
    uint32_t stack_top = 0;

    bool start()
    {
        setenv("PONDLE_OPMILL_PATH", PONDLE_BINARY_DIR "/libopmill.so", 0);
        if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
            return false;
        }
        vm_state_reset();
        config_reset();
        if (memory_init() != 0 || process_manager_init() != 0) {
            return false;
        }
        process = process_create(0, u"x86_interpret_bench", nullptr, nullptr, nullptr);
        if (process == nullptr) {
            return false;
        }
        base = process_get_base(process);
        context = process_get_codegen(process);
        auto* stack = static_cast<uint8_t*>(process_alloc(process, 0x10000));
        if (context == nullptr || context->library == nullptr || stack == nullptr) {
            return false;
        }
        stack_top = host_to_guest(base, stack) + 0x10000 - 64;
        cpu = cpu_create(process_get_icache(process), base, nullptr, 0, stack_top, 0x10000);
        return cpu != nullptr;
    }

    void stop()
    {
        cpu_destroy(cpu);
        memory_shutdown();
        SDL_Quit();
    }

    uint32_t place(const std::vector<uint8_t>& code)
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, code.size() + 64));
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15});
        std::memcpy(aligned, code.data(), code.size());
        return host_to_guest(base, aligned);
    }

    // Runs from `start` until its RET returns to the stop sentinel.
    void call(uint32_t start)
    {
        cpu->esp = stack_top - 4;
        cpu_write_u32(cpu, cpu->esp, CODEGEN_STOP_SENTINEL);
        codegen_run(context, cpu, start, CODEGEN_STOP_SENTINEL);
    }
};

struct guest_loop {
    const char* name;
    std::vector<uint8_t> prologue; // after mov ecx, LOOP_COUNT
    std::vector<uint8_t> body;     // followed by dec ecx; jnz body
    std::vector<uint8_t> epilogue; // followed by ret
    uint32_t start = 0;
    uint32_t ret = 0;
    uint64_t instructions = 0; // per run, RET excluded
};

guest_loop g_loops[] = {
    {"integer",
     {0x31, 0xC0, 0x31, 0xDB},                                        // xor eax, eax; xor ebx, ebx
     {0x01, 0xC8, 0x31, 0xC3, 0x83, 0xEB, 0x03, 0x8D, 0x44, 0x40, 0x01}, // add eax, ecx; xor ebx, eax;
                                                                      // sub ebx, 3; lea eax, [eax+eax*2+1]
     {}},
    {"x87",
     {0xD9, 0xE8, 0xD9, 0xEE},                                     // fld1; fldz
     {0xD8, 0xC1, 0xD9, 0xC0, 0xD8, 0xC8, 0xD9, 0xFA, 0xDD, 0xD8}, // fadd st0, st1; fld st0; fmul st0, st0;
                                                                   // fsqrt; fstp st0
     {0xDD, 0xD8, 0xDD, 0xD8}},                                    // fstp st0; fstp st0
};

constexpr uint64_t body_instructions(const char* name)
{
    return name[0] == 'i' ? 4 : 5;
}

harness* g_harness = nullptr;
cpu_context* g_interp = nullptr;
uint64_t g_buffers = 0;

void place_loop(guest_loop& loop)
{
    std::vector<uint8_t> code = {0xB9};
    for (int i = 0; i < 4; ++i) {
        code.push_back(static_cast<uint8_t>(LOOP_COUNT >> (8 * i)));
    }
    code.insert(code.end(), loop.prologue.begin(), loop.prologue.end());
    const size_t body_at = code.size();
    code.insert(code.end(), loop.body.begin(), loop.body.end());
    code.push_back(0x49); // dec ecx
    code.push_back(0x75); // jnz body
    code.push_back(static_cast<uint8_t>(static_cast<int>(body_at) - static_cast<int>(code.size() + 1)));
    code.insert(code.end(), loop.epilogue.begin(), loop.epilogue.end());
    code.push_back(0xC3);
    loop.start = g_harness->place(code);
    loop.ret = loop.start + static_cast<uint32_t>(code.size()) - 1;
    const uint64_t prologue = 1 + loop.prologue.size() / 2;
    const uint64_t epilogue = loop.epilogue.size() / 2;
    loop.instructions = prologue + LOOP_COUNT * (body_instructions(loop.name) + 2) + epilogue;
}

void threaded(benchmark::State& state, guest_loop* loop)
{
    x87_fninit(g_harness->cpu);
    g_harness->call(loop->start); // translation outside the timing
    for (auto _ : state) {
        g_harness->call(loop->start);
    }
    state.counters["ns_per_instruction"] = benchmark::Counter(
        static_cast<double>(state.iterations() * loop->instructions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void interpreted(benchmark::State& state, guest_loop* loop)
{
    uint64_t steps = 0;
    for (auto _ : state) {
        g_interp->eip = loop->start;
        g_interp->esp = g_harness->stack_top;
        while (g_interp->eip != loop->ret) {
            x86_interpret(g_interp);
            ++steps;
        }
    }
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    harness h;
    if (!h.start()) {
        std::fprintf(stderr, "x86_interpret_bench: no process with a translation context\n");
        return 1;
    }
    g_harness = &h;
    g_interp = static_cast<cpu_context*>(::operator new(sizeof(cpu_context), std::align_val_t{64}));
    std::memset(g_interp, 0, sizeof *g_interp);
    if (x86_init_context(g_interp, h.base, &g_buffers, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "x86_interpret_bench: x86_init_context failed\n");
        return 1;
    }

    const auto before = std::chrono::steady_clock::now();
    x86_get_tables();
    const auto after = std::chrono::steady_clock::now();
    const x86_table_fill_stats fill = x86_get_table_fill_stats();
    std::printf("table fill: %.3f ms (%.3f ms with the first call), %llu bytes\n",
                static_cast<double>(fill.nanoseconds) / 1e6,
                std::chrono::duration<double, std::milli>(after - before).count(),
                static_cast<unsigned long long>(fill.bytes));

    for (guest_loop& loop : g_loops) {
        place_loop(loop);
        benchmark::RegisterBenchmark((std::string(loop.name) + "_threaded").c_str(), threaded, &loop);
        benchmark::RegisterBenchmark((std::string(loop.name) + "_interpreted").c_str(), interpreted, &loop);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ::operator delete(static_cast<void*>(g_interp), std::align_val_t{64});
    h.stop();
    return 0;
}
