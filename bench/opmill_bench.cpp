// Threaded-code speed: long straight chains of records and branch loops run through x86_run,
// reported as nanoseconds per guest instruction; and the time to load the handler library.
#include <dlfcn.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vm/codegen/instruction_record.h"
#include "vm/codegen/record_table.h"
#include "vm/cpu/cpu_context.h"

namespace {

using ruk::vm::cpu_context;
using ruk::vm::instruction_record;
using run_function = instruction_record* (*)(instruction_record*, cpu_context*, uint8_t*);

const char* const library_file = PONDLE_BINARY_DIR "/libopmill.so";

// The library is opened on the first call and the handle is never closed, so from then on another
// dlopen of the same file only adds a reference instead of loading it again. Failure ends the
// process, so callers need no null check.
void* library()
{
    static void* handle = [] {
        void* h = dlopen(library_file, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", library_file, dlerror());
            std::exit(1);
        }
        return h;
    }();
    return handle;
}

// Handlers, address routines and handler tables are all looked up here by exported name. A name
// that is not exported ends the process, so a misspelt form shows up while the records are built,
// not while they run.
const void* sym(const std::string& name)
{
    const void* p = dlsym(library(), name.c_str());
    if (!p) {
        std::fprintf(stderr, "missing export %s\n", name.c_str());
        std::exit(1);
    }
    return p;
}

// Returns the host address of guest address 0. The reservation reaches 0x80010000 bytes below it
// and 0x100010000 above, so base plus any signed or unsigned 32-bit offset stays inside, with 64
// KiB to spare at each end. Only guest addresses 0 to 0x1FFFFF can be read and written, so the
// registers set for a run must point there.
uint8_t* guest_memory()
{
    static uint8_t* base = [] {
        const uint64_t below = 0x80010000ull, above = 0x100010000ull;
        auto* p = static_cast<uint8_t*>(mmap(nullptr, below + above, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        if (p == MAP_FAILED || mprotect(p + below, 0x200000, PROT_READ | PROT_WRITE) != 0)
            std::exit(1);
        return p + below;
    }();
    return base;
}

// memory_tables and memory_generic use the same operands and differ only in how the handler is
// chosen; mixed makes every third record a memory form.
enum class chain_kind { registers, memory_tables, memory_generic, mixed, x87_conversions };

// The x87 chain, [EBP + disp] forms: a float-to-integer conversion as compilers write it
// (FLDCW of a control word that truncates, FLD, FISTP, FLDCW of the saved one).
struct x87_step {
    const char* name;
    // Relative to EBP, which run_chain sets to 0x100000; the operands it writes there must stay at
    // these offsets.
    int32_t displacement;
};
// FLD pushes and FISTP pops, so each group of four leaves the x87 stack as it found it. The chain
// length has to be a multiple of four (8192 is 2048 groups) for a run to end with the saved
// control word loaded.
const x87_step x87_conversion_steps[] = {{"fldcw_m16", -8}, {"fld_m64fp", -16}, {"fistp_m32si", -24}, {"fldcw_m16", -4}};

// A straight chain of `count` records (the successor of each is the next in memory) ending
// at an undefined record.
std::vector<instruction_record> build_chain(chain_kind kind, size_t count)
{
    // Register forms that leave the address registers (EBP, EBX, ESI) alone.
    const char* const register_forms[] = {"mov_eax_ecx", "xchg_edx_ecx", "bswap_edi", "cmovne_edi_eax",
                                          "movzx_ecx_dh", "add_edx_edi", "mov_al_ch", "movsx_edx_ax"};
    struct memory_form {
        const char* name;
        const char* routine;
        // Used only to pick a handler out of a table; the generic chain ignores it.
        int mode;
    };
    // [EBP + disp] loads and stores and an [EBX + ESI*4] load, the common shapes.
    const memory_form memory_forms[] = {{"mov_eax_m32", "ebp_none_disp", 198}, {"mov_m32_ecx", "ebp_none_disp", 198},
                                        {"mov_edx_m32", "ebx_esi_x4_0", 155}, {"movzx_edi_m8", "ebp_none_disp", 198}};
    // One extra record holds the terminator. The vector is sized once because the run depends on
    // the records being adjacent.
    std::vector<instruction_record> records(count + 1);
    for (size_t i = 0; i < count; ++i) {
        instruction_record& r = records[i];
        r = instruction_record{};
        r.eip = 0x401000 + static_cast<uint32_t>(i) * 3;
        if (kind == chain_kind::x87_conversions) {
            const x87_step& step = x87_conversion_steps[i % 4];
            // A negative displacement wraps to 32 bits: -8 becomes 0xFFFFFFF8, and adding it to
            // EBP = 0x100000 modulo 2^32 gives 0xFFFF8.
            r.displacement = static_cast<uint32_t>(step.displacement);
            r.ea_routine = sym("x86_lea_ebp_none_disp");
            r.handler = ruk::opmill::mode_routine(sym(std::string("x86inst_table_") + step.name + "_disp"), 198);
            continue;
        }
        const bool memory = kind == chain_kind::memory_tables || kind == chain_kind::memory_generic ||
                            (kind == chain_kind::mixed && i % 3 == 0);
        if (!memory) {
            r.handler = sym(std::string("x86inst_") + register_forms[i % 8]);
            continue;
        }
        // In the mixed chain i is a multiple of 3 here, so i % 4 runs 0, 3, 2, 1 and all four
        // forms still occur.
        const memory_form& m = memory_forms[i % 4];
        const bool disp = std::strstr(m.routine, "disp") != nullptr;
        // Slots run from -16 down to -44. The store has i % 4 == 1 and so uses only -20 and -36,
        // which none of the loads touch. The EBX + ESI*4 form has no displacement and reads
        // 0x80000 + 0x40 * 4 = 0x80100.
        r.displacement = disp ? static_cast<uint32_t>(-16 - 4 * (i % 8)) : 0;
        r.ea_routine = sym(std::string("x86_lea_") + m.routine);
        if (kind == chain_kind::memory_generic)
            r.handler = sym(std::string("x86inst_") + m.name);
        else
            r.handler = ruk::opmill::mode_routine(sym(std::string("x86inst_table_") + m.name + (disp ? "_disp" : "_0")), m.mode);
    }
    records[count] = instruction_record{};
    records[count].handler = sym("x86inst_undefined");
    return records;
}

// The chain is built once, outside the timed loop; an iteration times the register setup and one
// pass over 8192 records. The terminator is not counted.
void run_chain(benchmark::State& state, chain_kind kind)
{
    const size_t count = 8192;
    std::vector<instruction_record> records = build_chain(kind, count);
    auto run = reinterpret_cast<run_function>(const_cast<void*>(sym("x86_run")));
    alignas(64) cpu_context ctx{};
    uint8_t* base = guest_memory();
    // Both words select 53-bit precision and mask the exceptions; they differ in the rounding bits
    // (0x0C00), clear for round to nearest and set for truncation, so 2.75 is stored as 2.
    const uint16_t saved_cw = 0x027F, truncating_cw = 0x0E7F;
    const double value = 2.75;
    std::memcpy(base + 0x100000 - 4, &saved_cw, 2);
    std::memcpy(base + 0x100000 - 8, &truncating_cw, 2);
    std::memcpy(base + 0x100000 - 16, &value, 8);
    for (auto _ : state) {
        // The context is set again for each pass because handlers may change it. EBP, EBX and ESI
        // must give addresses within the accessible 2 MiB.
        ctx.fpu_cw = saved_cw;
        ctx.ebp = 0x100000;
        ctx.ebx = 0x80000;
        ctx.esi = 0x40;
        ctx.esp = 0x180000;
        ctx.mxcsr = 0x1f80;
        benchmark::DoNotOptimize(run(records.data(), &ctx, base));
    }
    // A rate divides the count by the time and the inversion turns that into seconds per
    // instruction: 8192 records in 8.192 microseconds give 1e-9, one nanosecond.
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadLibrary(benchmark::State& state)
{
    for (auto _ : state) {
        // Opened directly and not through library(), whose lasting handle would turn later
        // iterations into mere reference counting. RTLD_NOW puts the binding of all symbols inside
        // the measured time.
        void* h = dlopen(library_file, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            state.SkipWithError(dlerror());
        benchmark::DoNotOptimize(dlsym(h, "x86_run"));
        dlclose(h);
    }
}
// First, while nothing else holds the library, so that every iteration really loads it.
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RegisterChain(benchmark::State& state) { run_chain(state, chain_kind::registers); }
void BM_MemoryTableChain(benchmark::State& state) { run_chain(state, chain_kind::memory_tables); }
void BM_MemoryGenericChain(benchmark::State& state) { run_chain(state, chain_kind::memory_generic); }
void BM_MixedChain(benchmark::State& state) { run_chain(state, chain_kind::mixed); }
void BM_X87ConversionChain(benchmark::State& state) { run_chain(state, chain_kind::x87_conversions); }
BENCHMARK(BM_RegisterChain);
BENCHMARK(BM_MemoryTableChain);
BENCHMARK(BM_MemoryGenericChain);
BENCHMARK(BM_MixedChain);
BENCHMARK(BM_X87ConversionChain);

// ---- branches -------------------------------------------------------------------------------
//
// A hand-built loop (inc eax; cmp eax, ecx; jne back), an indirect-call loop (call ebx to a
// function that is a bare ret; loop back), and two jump loops that differ only in a direct or
// an indirect (dispatched) jump, whose difference is the cost of one dispatch.

using ruk::vm::instruction_page;

// Slots are indexed by the guest address itself. Declaration order matters, since directory is
// initialised from slots. Copying is deleted because two owners would both unmap the table.
struct record_table {
    uintptr_t* slots = ruk::vm::record_table_map(sym("x86_dispatch_miss"));
    instruction_page* directory[1] = {reinterpret_cast<instruction_page*>(slots)};
    record_table() = default;
    record_table(const record_table&) = delete;
    record_table& operator=(const record_table&) = delete;
    ~record_table() { ruk::vm::record_table_unmap(slots); }
    // The record's eip must be set before this call, and its slot must be made writable before the
    // store. The record must then stay at its address while the table is in use.
    void enter(instruction_record* r)
    {
        ruk::vm::record_table_make_writable(slots, r->eip);
        slots[r->eip] = ruk::vm::record_table_value(slots, r);
    }
};

// Must not be moved once built: records point to each other and to the directory inside this
// object. The vectors therefore keep their sizes of 4 and 2.
struct loop_program {
    record_table table;
    std::vector<instruction_record> caller = std::vector<instruction_record>(4);
    std::vector<instruction_record> callee = std::vector<instruction_record>(2);
    uint32_t per_round = 0; // guest instructions per round
};

enum class loop_kind { inc_cmp_jnz, call_ret, direct_jump, indirect_jump };

// The first pass makes every record an undefined instruction, linked to its successor and entered
// in the table; the switch then replaces the handlers the loop needs. Whatever is left undefined
// stops the run when the loop falls through.
void build_loop(loop_program& p, loop_kind kind)
{
    for (auto* v : {&p.caller, &p.callee})
        for (size_t i = 0; i < v->size(); ++i) {
            instruction_record& r = (*v)[i];
            r = instruction_record{};
            // Addresses advance by the length of 2, so the caller's records lie at 0x401000,
            // 0x401002, 0x401004 and 0x401006, and the callee's at 0x402000 and 0x402002.
            r.eip = (v == &p.caller ? 0x401000 : 0x402000) + static_cast<uint32_t>(i) * 2;
            r.length = 2;
            r.handler = sym("x86inst_undefined");
            r.next = i + 1 < v->size() ? &(*v)[i + 1] : nullptr;
            r.page_directory = p.table.directory;
            p.table.enter(&r);
        }
    instruction_record* c = p.caller.data();
    switch (kind) {
    case loop_kind::inc_cmp_jnz:
        c[0].handler = sym("x86inst_inc_eax");
        c[1].handler = sym("x86inst_cmp_eax_ecx");
        c[2].handler = sym("x86inst_jne_i32");
        c[2].branch_target = &c[0];
        p.per_round = 3;
        break;
    // The return address is 0x401002, the record of the loop instruction, so a round is call, ret
    // and loop.
    case loop_kind::call_ret:
        c[0].handler = sym("x86inst_call_ebx"); // ebx = 0x402000
        c[1].handler = sym("x86inst_loop_i32");
        c[1].branch_target = &c[0];
        p.callee[0].handler = sym("x86inst_ret");
        p.per_round = 3;
        break;
    case loop_kind::direct_jump:
        c[0].handler = sym("x86inst_jmp_i32");
        c[0].branch_target = &c[1];
        c[1].handler = sym("x86inst_loop_i32");
        c[1].branch_target = &c[0];
        p.per_round = 2;
        break;
    case loop_kind::indirect_jump:
        c[0].handler = sym("x86inst_jmp_edx"); // edx = 0x401002
        c[1].handler = sym("x86inst_loop_i32");
        c[1].branch_target = &c[0];
        p.per_round = 2;
        break;
    }
}

void run_loop(benchmark::State& state, loop_kind kind)
{
    const uint32_t rounds = 1 << 16;
    auto p = std::make_unique<loop_program>();
    build_loop(*p, kind);
    auto run = reinterpret_cast<run_function>(const_cast<void*>(sym("x86_run")));
    alignas(64) cpu_context ctx{};
    uint8_t* base = guest_memory();
    for (auto _ : state) {
        // The counters must be restored for every run. With ECX left at 0, the loop instruction
        // would wrap it to 0xFFFFFFFF and go on for 2^32 rounds; a stale EAX would likewise have
        // to wrap all the way round to meet ECX.
        ctx.eax = 0;
        ctx.ecx = rounds;
        ctx.ebx = 0x402000;
        ctx.edx = 0x401002;
        ctx.esp = 0x180000;
        ctx.mxcsr = 0x1f80;
        benchmark::DoNotOptimize(run(p->caller.data(), &ctx, base));
        // A finished loop stops at the first undefined record after it: caller[3] for the
        // inc/cmp/jne loop, caller[2] for the others. Any other address means the rounds were not
        // completed, so the timing is rejected.
        if (ctx.eip != p->caller[2].eip && ctx.eip != p->caller[3].eip)
            state.SkipWithError("the loop left threaded code early");
    }
    state.counters["ns_per_instruction"] =
        benchmark::Counter(static_cast<double>(rounds) * p->per_round * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Time per round is what to subtract when comparing the two jump loops, as both execute two
    // instructions per round.
    state.counters["ns_per_round"] = benchmark::Counter(static_cast<double>(rounds) * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoopIncCmpJnz(benchmark::State& state) { run_loop(state, loop_kind::inc_cmp_jnz); }
void BM_LoopCallRegisterRet(benchmark::State& state) { run_loop(state, loop_kind::call_ret); }
void BM_LoopDirectJump(benchmark::State& state) { run_loop(state, loop_kind::direct_jump); }
void BM_LoopIndirectJump(benchmark::State& state) { run_loop(state, loop_kind::indirect_jump); }
BENCHMARK(BM_LoopIncCmpJnz);
BENCHMARK(BM_LoopCallRegisterRet);
BENCHMARK(BM_LoopDirectJump);
BENCHMARK(BM_LoopIndirectJump);

} // namespace

BENCHMARK_MAIN();
