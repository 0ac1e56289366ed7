// The threaded-code frame: entry, exit, flags on entry and exit, host calls, nop, threads.
#include <immintrin.h>

#include <thread>

#include <gtest/gtest.h>

#include "opmill_harness.h"

namespace opmill_test {
namespace {

constexpr uint32_t TF = 0x100, IF = 0x200, DF = 0x400, AC = 0x40000;
constexpr uint32_t CF = 0x1, ZF = 0x40, SF = 0x80, OF = 0x800;

instruction_record* run_context(chain& c, cpu_context* ctx)
{
    return x86_run()(c.at(0), ctx, guest_base());
}

TEST(OpmillFrame, UndefinedFirstRecordReturnsAtOnce)
{
    std::mt19937 rng(1);
    for (int i = 0; i < 20; ++i) {
        guest_state in = random_state(rng);
        chain c(0);
        c.at(0)->eip = 0x00401234;
        alignas(64) cpu_context ctx;
        to_context(in, &ctx);
        EXPECT_EQ(run_context(c, &ctx), nullptr);
        EXPECT_EQ(ctx.eip, 0x00401234u);
        EXPECT_EQ(from_context(ctx), in) << describe(from_context(ctx)) << "\n" << describe(in);
        const uint32_t* words = &ctx.flag_cf;
        for (int f = 0; f < 8; ++f)
            EXPECT_TRUE(words[f] == 0 || words[f] == flag_bits[f]);
        // The image holds the guest's eight flags and the host's own bits (bit 1, IF).
        EXPECT_EQ(ctx.eflags & guest_flag_bits, in.flags);
        EXPECT_EQ(ctx.eflags & (0x2 | IF), 0x2u | IF);
        EXPECT_EQ(ctx.eflags & (TF | AC), 0u);
    }
}

TEST(OpmillFrame, EachFlagWordSetsExactlyItsFlag)
{
    for (int f = 0; f < 8; ++f)
        for (uint32_t others : {0u, guest_flag_bits}) {
            guest_state in{};
            in.mxcsr = 0x1f80;
            in.flags = others ^ flag_bits[f];
            chain c(1);
            c.bind(0, symbol("x86inst_nop"));
            guest_state out = run(c, in);
            EXPECT_EQ(out.flags, in.flags) << "flag " << f;
        }
}

TEST(OpmillFrame, EflagsImageIsNotReadOnEntry)
{
    guest_state in{};
    in.mxcsr = 0x1f80;
    chain c(0);
    alignas(64) cpu_context ctx;
    to_context(in, &ctx);
    ctx.eflags = CF | ZF | 0x2;
    run_context(c, &ctx);
    EXPECT_EQ(ctx.flag_cf, 0u);
    EXPECT_EQ(ctx.flag_zf, 0u);
}

// A word holding a bit other than its own sets that other guest flag, but never a host
// flag outside the eight (trap, alignment check).
TEST(OpmillFrame, FlagWordsCannotSetTrapOrAlignmentCheck)
{
    guest_state in{};
    in.mxcsr = 0x1f80;
    chain c(1);
    c.bind(0, symbol("x86inst_mov_eax_m32"), 0, 0x1001, symbol("x86_lea_none_none_disp"));
    write32(0x1001, 0x11223344); // unaligned: would raise SIGBUS under AC
    alignas(64) cpu_context ctx;
    to_context(in, &ctx);
    ctx.flag_cf = TF | AC;
    ctx.flag_zf = CF;
    EXPECT_EQ(run_context(c, &ctx), nullptr);
    EXPECT_EQ(ctx.eax, 0x11223344u);
    EXPECT_EQ(ctx.flag_cf, CF);
    EXPECT_EQ(ctx.flag_zf, 0u);
    EXPECT_EQ(ctx.eflags & (TF | AC), 0u);
}

TEST(OpmillFrame, NopRunsTheEpilogueOnly)
{
    std::mt19937 rng(2);
    guest_state in = random_state(rng);
    chain c(3);
    c.bind(0, symbol("x86inst_nop"));
    // No address is computed: an address routine that does not exist is never entered.
    c.bind(1, symbol("x86inst_nop_m"), 0, 0x7ffffff0, reinterpret_cast<const void*>(0x10));
    c.bind(2, symbol("x86inst_nop"));
    EXPECT_EQ(run(c, in), in);
}

// ---- host calls -------------------------------------------------------------------------

struct helper_view {
    uint64_t host_flags;
    uint32_t mxcsr;
    uint32_t eax, esi, edi, eip;
    uint64_t arg2;
};
thread_local helper_view seen;

extern "C" uint64_t fake_cpuid(cpu_context* ctx, uint64_t second)
{
    seen.host_flags = __builtin_ia32_readeflags_u64();
    seen.mxcsr = _mm_getcsr();
    seen.eax = ctx->eax, seen.esi = ctx->esi, seen.edi = ctx->edi, seen.eip = ctx->eip;
    seen.arg2 = second;
    if (ctx->eax == 0) {
        ctx->eax = 1;
        ctx->ebx = 0x756e6547; // "GenuineIntel"
        ctx->edx = 0x49656e69;
        ctx->ecx = 0x6c65746e;
    }
    // The image is what the guest flags become: flip CF and ZF.
    ctx->eflags ^= CF | ZF;
    // The host convention lets a routine change these; the guest must not notice.
    asm volatile("mov $0x1111, %%esi\n\tmov $0x2222, %%edi\n\tpcmpeqb %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
                 ::: "rsi", "rdi", "xmm6", "xmm7");
    return 0x123456789abcdefull;
}

extern "C" uint64_t fake_rdtsc(cpu_context* ctx, uint64_t)
{
    ctx->eax = 0x89abcdef;
    ctx->edx = 0x01234567;
    return 0;
}

TEST(OpmillFrame, HostCallRunsUnderHostStateAndReloadsTheGuest)
{
    std::mt19937 rng(3);
    guest_state in = random_state(rng);
    in.r[0] = 0; // leaf 0
    in.flags = DF | SF | CF | OF;
    in.mxcsr = 0x7f80; // round toward zero
    chain c(1);
    instruction_record* r = c.bind(0, symbol("x86inst_cpuid"));
    r->host_helper = reinterpret_cast<const void*>(&fake_cpuid);
    r->eip = 0x00402000;
    c.at(1)->eip = 0x00402002;
    const uint32_t host_mxcsr = _mm_getcsr();
    guest_state out = run(c, in);
    // The helper saw the guest registers and EIP, with DF clear and the host's MXCSR.
    EXPECT_EQ(seen.eax, 0u);
    EXPECT_EQ(seen.esi, in.r[6]);
    EXPECT_EQ(seen.edi, in.r[7]);
    EXPECT_EQ(seen.eip, 0x00402000u);
    EXPECT_EQ(seen.host_flags & DF, 0u);
    EXPECT_EQ(seen.mxcsr, host_mxcsr);
    // The vendor text came back through the context, flags through the image.
    EXPECT_EQ(out.r[0], 1u);
    EXPECT_EQ(out.r[3], 0x756e6547u);
    EXPECT_EQ(out.r[2], 0x49656e69u);
    EXPECT_EQ(out.r[1], 0x6c65746eu);
    EXPECT_EQ(out.flags, (in.flags ^ (CF | ZF)));
    EXPECT_EQ(out.flags & DF, DF);
    EXPECT_EQ(out.r[4], in.r[4]);
    EXPECT_EQ(out.r[5], in.r[5]);
    EXPECT_EQ(out.r[6], in.r[6]);
    EXPECT_EQ(out.r[7], in.r[7]);
    EXPECT_EQ(std::memcmp(out.xmm, in.xmm, sizeof in.xmm), 0);
    EXPECT_EQ(out.mxcsr, 0x7f80u);
}

TEST(OpmillFrame, RdtscTakesEaxEdxFromTheHelper)
{
    std::mt19937 rng(4);
    guest_state in = random_state(rng);
    chain c(2);
    c.bind(0, symbol("x86inst_rdtsc"))->host_helper = reinterpret_cast<const void*>(&fake_rdtsc);
    c.bind(1, symbol("x86inst_mov_ebx_eax"));
    guest_state out = run(c, in);
    guest_state want = in;
    want.r[0] = want.r[3] = 0x89abcdef;
    want.r[2] = 0x01234567;
    EXPECT_EQ(out, want) << describe(out);
}

// ---- threads ----------------------------------------------------------------------------

TEST(OpmillFrame, TwoThreadsShareRecordsWithOwnContexts)
{
    const char* const names[] = {"x86inst_bswap_eax", "x86inst_xchg_eax_ecx", "x86inst_mov_edx_ecx", "x86inst_movzx_ebx_dh",
                                 "x86inst_cmovs_esi_edx", "x86inst_xchg_ah_bl", "x86inst_movd_xmm3_esi", "x86inst_mov_edi_ebx"};
    chain c(4000);
    for (size_t i = 0; i < 4000; ++i)
        c.bind(i, symbol(names[i % 8]));
    std::mt19937 rng(5);
    guest_state a = random_state(rng), b = random_state(rng);
    const guest_state want_a = run(c, a), want_b = run(c, b);
    ASSERT_FALSE(want_a == want_b);
    auto worker = [&](const guest_state& in, const guest_state& want, bool* ok) {
        *ok = true;
        for (int i = 0; i < 300; ++i) {
            alignas(64) cpu_context ctx;
            to_context(in, &ctx);
            *ok &= x86_run()(c.at(0), &ctx, guest_base()) == nullptr && from_context(ctx) == want;
        }
    };
    bool ok_a = false, ok_b = false;
    std::thread ta(worker, std::cref(a), std::cref(want_a), &ok_a), tb(worker, std::cref(b), std::cref(want_b), &ok_b);
    ta.join();
    tb.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
}

} // namespace
} // namespace opmill_test
