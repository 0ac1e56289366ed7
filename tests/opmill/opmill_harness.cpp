/*
 * Loads the opmill library once, reserves a guest address space and runs record chains through the
 * library's entry point. A guest_state is written into a cpu_context, x86_run walks the records
 * from the first one, and the context is read back into a guest_state that tests can compare. The
 * library handle, looked-up entry points and guest memory are process-wide and created on first
 * use, so guest memory contents carry over between runs unless a test restores them. The mode
 * functions decode an address-mode number independently of the library.
 */
#include "opmill_harness.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace opmill_test {

namespace {

void* library()
{
    static void* handle = [] {
        void* h = dlopen(OPMILL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", OPMILL_LIBRARY, dlerror());
            std::abort();
        }
        return h;
    }();
    return handle;
}

const char* const reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

} // namespace

const char* library_path() { return OPMILL_LIBRARY; }

// A missing export records a test failure but still returns null, so callers that go on to use the
// pointer need their own check.
const void* symbol(const std::string& name)
{
    const void* p = dlsym(library(), name.c_str());
    EXPECT_NE(p, nullptr) << "missing export " << name;
    return p;
}

run_function x86_run()
{
    static run_function f = reinterpret_cast<run_function>(const_cast<void*>(symbol("x86_run")));
    return f;
}

const void* undefined_handler()
{
    static const void* p = symbol("x86inst_undefined");
    return p;
}

uint8_t* guest_base()
{
    static uint8_t* base = [] {
        // Leaves room for a sign-extended 32-bit offset below the base and a zero-extended one
        // above it, each with 64 KiB to spare. Pages not committed below fault on access instead
        // of reaching other host memory.
        const uint64_t below = 0x80000000ull + 0x10000, above = 0x100000000ull + 0x10000;
        void* p = mmap(nullptr, below + above, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("guest reservation");
            std::abort();
        }
        uint8_t* b = static_cast<uint8_t*>(p) + below;
        if (mprotect(b, committed_size, PROT_READ | PROT_WRITE) != 0 || mprotect(b - 4096, 4096, PROT_READ | PROT_WRITE) != 0) {
            std::perror("guest commit");
            std::abort();
        }
        return b;
    }();
    return base;
}

// Shows only the low half of xmm0, so states that differ in other XMM data print alike.
std::string describe(const guest_state& s)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x flags=%06x mxcsr=%04x xmm0=%016llx",
                  s.r[0], s.r[1], s.r[2], s.r[3], s.r[4], s.r[5], s.r[6], s.r[7], s.flags, s.mxcsr,
                  static_cast<unsigned long long>(*reinterpret_cast<const uint64_t*>(s.xmm[0])));
    return buf;
}

void to_context(const guest_state& s, cpu_context* ctx)
{
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(&ctx->eax, s.r, sizeof s.r);
    uint32_t* words = &ctx->flag_cf;
    for (int i = 0; i < 8; ++i)
        words[i] = s.flags & flag_bits[i];
    // Holds the complement of the guest flags, so a read on entry would show up as wrong flags.
    ctx->eflags = ~s.flags & guest_flag_bits; // never read on entry
    std::memcpy(ctx->xmm, s.xmm, sizeof s.xmm);
    ctx->mxcsr = s.mxcsr;
    ctx->eip = 0xdeadbeef;
}

guest_state from_context(const cpu_context& ctx)
{
    guest_state s{};
    std::memcpy(s.r, &ctx.eax, sizeof s.r);
    const uint32_t* words = &ctx.flag_cf;
    for (int i = 0; i < 8; ++i)
        s.flags |= words[i];
    std::memcpy(s.xmm, ctx.xmm, sizeof s.xmm);
    s.mxcsr = ctx.mxcsr;
    return s;
}

guest_state random_state(std::mt19937& rng)
{
    guest_state s{};
    // A quarter of the values are 0 to 255 and a quarter lie within 256 of wrapping, which makes
    // carries and sign changes frequent.
    for (auto& r : s.r) {
        switch (rng() % 4) {
        case 0: r = rng() & 0xff; break;
        case 1: r = 0xffffff00 | (rng() & 0xff); break;
        default: r = rng(); break;
        }
    }
    s.flags = rng() & guest_flag_bits;
    s.mxcsr = 0x1f80;
    for (auto& x : s.xmm)
        for (auto& b : x)
            b = static_cast<uint8_t>(rng());
    return s;
}

// The extra last record keeps the undefined handler and ends the run. The next pointers refer into
// the vector, so it must not be resized afterwards.
chain::chain(size_t count) : records(count + 1)
{
    for (size_t i = 0; i < records.size(); ++i) {
        records[i] = instruction_record{};
        records[i].eip = 0x401000 + static_cast<uint32_t>(i) * 4;
        records[i].handler = undefined_handler();
        records[i].next = i + 1 < records.size() ? &records[i + 1] : nullptr;
    }
}

instruction_record* chain::bind(size_t i, const void* handler, uint32_t imm, uint32_t disp, const void* ea_routine)
{
    instruction_record* r = &records[i];
    r->handler = handler;
    r->immediate = imm;
    r->displacement = disp;
    r->ea_routine = ea_routine;
    return r;
}

guest_state run(chain& c, const guest_state& in, uint32_t fs_base, cpu_context* ctx_out)
{
    alignas(64) cpu_context ctx;
    to_context(in, &ctx);
    ctx.fs_base = fs_base;
    instruction_record* result = x86_run()(c.at(0), &ctx, guest_base());
    EXPECT_EQ(result, nullptr);
    // Proves the run reached the terminator: with two bound records that is 0x401008.
    EXPECT_EQ(ctx.eip, c.records.back().eip);
    if (ctx_out)
        *ctx_out = ctx;
    return from_context(ctx);
}

guest_state run_one(const void* handler, const guest_state& in, uint32_t imm, uint32_t disp, const void* ea_routine,
                    uint32_t fs_base)
{
    static thread_local chain c(1);
    c.bind(0, handler, imm, disp, ea_routine);
    return run(c, in, fs_base);
}

// Nine bases times 33 index choices give 297 modes. Mode 143 is 4 * 33 + 11: base 3 (ebx), index
// 10 % 8 = 2 (edx), scale 1 << 1 = 2.
mode_info mode_of(int mode)
{
    int b = mode / 33, r = mode % 33;
    mode_info m{b - 1, -1, 1};
    if (r > 0) {
        m.index = (r - 1) % 8;
        m.scale = 1 << ((r - 1) / 8);
    }
    return m;
}

std::string mode_name(int mode)
{
    mode_info m = mode_of(mode);
    std::string s = m.base < 0 ? "none" : reg32[m.base];
    s += "_";
    s += m.index < 0 ? "none" : reg32[m.index];
    if (m.index >= 0 && m.scale > 1)
        s += "_x" + std::to_string(m.scale);
    return s;
}

// Wraps modulo 2^32 and leaves out displacement and FS base.
uint32_t mode_sum(int mode, const uint32_t r[8])
{
    mode_info m = mode_of(mode);
    uint32_t a = 0;
    if (m.base >= 0)
        a += r[m.base];
    if (m.index >= 0)
        a += r[m.index] * static_cast<uint32_t>(m.scale);
    return a;
}

} // namespace opmill_test
