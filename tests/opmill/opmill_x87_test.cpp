// x87 handlers on the register stack of doubles: every form against the host's own x87
// (precision control set to double, so that both round alike) on random cases, and worked
// cases where the double model and the x87 part ways or the state matters (tags, TOP).
//
// The handlers that need host routines get test-side ones here, written to the x87's
// behaviour: 80-bit loads and stores through the host's long double, FPREM and FPREM1 with
// their quotient bits, FSCALE by the truncated scale, the transcendental functions in long
// double, FTST and FXAM from tag and class.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "opmill_forms.h"

namespace opmill_test {
namespace {

constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
constexpr uint32_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000, TOP_BITS = 0x3800;

using ruk::vm::cpu_fpu_slot;

cpu_fpu_slot& st(cpu_context* c, int i) { return c->fpu_regs[(c->fpu_top() + i) & 7]; }

uint64_t bits_of(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
double double_of(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

uint32_t tag_of(double d)
{
    if (d == 0.0)
        return 1;
    return std::isfinite(d) && std::fpclassify(d) == FP_NORMAL ? 0 : 2;
}

void set_codes(cpu_context* c, uint32_t codes, uint32_t mask = C0 | C2 | C3)
{
    c->fpu_sw = (c->fpu_sw & ~mask) | codes;
}

void set_st0(cpu_context* c, double v)
{
    st(c, 0).value = v;
    st(c, 0).tag = tag_of(v);
}

// ---- test-side host routines (host calling convention: first argument, second argument) ----

extern "C" uint64_t test_load_m80fp(void* p, uint64_t)
{
    long double v = 0;
    std::memcpy(&v, p, 10);
    return bits_of(static_cast<double>(v));
}

extern "C" uint64_t test_store_m80fp(void* p, uint64_t bits)
{
    long double v = double_of(bits);
    std::memcpy(p, &v, 10);
    return 0;
}

void quotient_codes(cpu_context* c, long long q)
{
    q = q < 0 ? -q : q;
    // The x87 reports Q2 in C0, Q1 in C3 and Q0 in C1.
    set_codes(c, (q & 4 ? C0 : 0) | (q & 2 ? C3 : 0) | (q & 1 ? C1 : 0), C0 | C1 | C2 | C3);
}

extern "C" uint64_t test_fprem(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    const double a = st(c, 0).value, b = st(c, 1).value;
    const double r = std::fmod(a, b);
    quotient_codes(c, std::isfinite(r) ? std::llround((a - r) / b) : 0);
    set_st0(c, r);
    return 0;
}

extern "C" uint64_t test_fprem1(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    int q = 0;
    const double r = std::remquo(st(c, 0).value, st(c, 1).value, &q); // quotient to nearest, ties to even
    quotient_codes(c, q);
    set_st0(c, r);
    return 0;
}

extern "C" uint64_t test_fscale(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    const double s = std::trunc(st(c, 1).value); // the x87 truncates the scale toward zero
    set_st0(c, std::ldexp(st(c, 0).value, static_cast<int>(std::fmax(-100000.0, std::fmin(100000.0, s)))));
    return 0;
}

extern "C" uint64_t test_f2xm1(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    set_st0(c, static_cast<double>(std::expm1l(st(c, 0).value * 0.693147180559945309417232121458176568L)));
    return 0;
}

extern "C" uint64_t test_fyl2x(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    const double v = static_cast<double>(st(c, 1).value * std::log2l(st(c, 0).value));
    st(c, 1).value = v;
    st(c, 1).tag = tag_of(v);
    st(c, 0).tag = 3;
    c->set_fpu_top(c->fpu_top() + 1);
    return 0;
}

extern "C" uint64_t test_fsin(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    set_st0(c, static_cast<double>(::sinl(st(c, 0).value)));
    set_codes(c, 0, C2);
    return 0;
}

extern "C" uint64_t test_fcos(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    set_st0(c, static_cast<double>(::cosl(st(c, 0).value)));
    set_codes(c, 0, C2);
    return 0;
}

extern "C" uint64_t test_ftst(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    const cpu_fpu_slot& s = st(c, 0);
    uint32_t codes;
    if (s.tag == 3 || std::isnan(s.value))
        codes = C3 | C2 | C0; // empty or unordered
    else if (s.value == 0.0)
        codes = C3;
    else
        codes = s.value > 0.0 ? 0 : C0;
    set_codes(c, codes);
    set_codes(c, 0, C1);
    return 0;
}

extern "C" uint64_t test_fxam(void* p, uint64_t)
{
    auto* c = static_cast<cpu_context*>(p);
    const cpu_fpu_slot& s = st(c, 0);
    uint32_t codes;
    if (s.tag == 3)
        codes = C3 | C0;
    else if (std::isnan(s.value))
        codes = C0;
    else if (std::isinf(s.value))
        codes = C2 | C0;
    else if (s.value == 0.0)
        codes = C3;
    else if (std::fpclassify(s.value) == FP_SUBNORMAL)
        codes = C3 | C2;
    else
        codes = C2;
    set_codes(c, codes);
    return 0;
}

const void* host_routine_of(const std::string& name)
{
    if (name == "fld_m80fp")
        return reinterpret_cast<const void*>(&test_load_m80fp);
    if (name == "fstp_m80fp")
        return reinterpret_cast<const void*>(&test_store_m80fp);
    struct row { const char* name; uint64_t (*f)(void*, uint64_t); };
    for (row r : {row{"fprem", test_fprem}, row{"fprem1", test_fprem1}, row{"fscale", test_fscale}, row{"f2xm1", test_f2xm1},
                  row{"fyl2x", test_fyl2x}, row{"fsin", test_fsin}, row{"fcos", test_fcos}, row{"ftst", test_ftst},
                  row{"fxam", test_fxam}})
        if (name == r.name)
            return reinterpret_cast<const void*>(r.f);
    return nullptr;
}

// ---- running a handler on an x87 state ---------------------------------------------------

struct x87_in {
    double st[8];
    bool full = false; // ST(7) holds st[7] too (not for forms that push)
    uint32_t top = 0, cw = 0x27f, sw = 0, flags = 0, eax = 0, ebx = 0;
    uint32_t mxcsr = 0x1f80;
    // Tags of ST(0)..ST(7) when set (else 0 for loaded registers, 3 for the others), and
    // what every slot's reserved word holds.
    const uint32_t* tags = nullptr;
    uint32_t reserved = 0;
};

// Runs the handlers one after the other as a record chain (memory forms address [EBX]).
cpu_context run_x87_chain(const std::vector<const void*>& handlers, const void* helper, const x87_in& in)
{
    std::vector<instruction_record> r(handlers.size() + 1);
    for (size_t k = 0; k < r.size(); ++k) {
        r[k] = {};
        r[k].eip = static_cast<uint32_t>(0x401000 + 0x10 * k);
        r[k].handler = k < handlers.size() ? handlers[k] : undefined_handler();
        r[k].ea_routine = symbol("x86_lea_ebx_none_0");
        r[k].host_helper = helper;
        r[k].next = k + 1 < r.size() ? &r[k + 1] : nullptr;
    }
    guest_state g{};
    g.mxcsr = in.mxcsr;
    g.r[0] = in.eax;
    g.r[3] = in.ebx;
    g.r[4] = 0x200000;
    g.flags = in.flags;
    alignas(64) cpu_context ctx;
    to_context(g, &ctx);
    ctx.fpu_cw = in.cw;
    ctx.fpu_sw = in.sw;
    ctx.set_fpu_top(in.top);
    for (int k = 0; k < 8; ++k) {
        cpu_fpu_slot& s = ctx.fpu_regs[(in.top + k) & 7];
        const bool loaded = k < 7 || in.full;
        s.value = loaded ? in.st[k] : 0.0;
        s.tag = in.tags ? in.tags[k] : loaded ? 0 : 3;
        s.reserved = in.reserved;
    }
    EXPECT_EQ(x86_run()(&r[0], &ctx, guest_base()), nullptr);
    EXPECT_EQ(ctx.eip, r.back().eip);
    return ctx;
}

cpu_context run_x87(const void* handler, const void* helper, const x87_in& in)
{
    return run_x87_chain({handler}, helper, in);
}

struct alignas(16) x87_reference_state {
    uint32_t r[8];
    uint64_t flags;
    uint64_t address;
    double st[8];
    uint32_t cw, sw;
    uint32_t full;
};
static_assert(offsetof(x87_reference_state, st) == 48);
static_assert(offsetof(x87_reference_state, cw) == 112);

double random_value(std::mt19937& rng, bool specials)
{
    switch (rng() % (specials ? 12 : 8)) {
    case 0: return 0.0;
    case 1: return static_cast<double>(static_cast<int>(rng() % 41) - 20);
    case 2: return (rng() % 2 ? -1 : 1) * (static_cast<int>(rng() % 9) + 0.5); // halfway cases
    case 8: return -0.0;
    case 9: return rng() % 2 ? INFINITY : -INFINITY;
    case 10: return std::nan("");
    case 11: return rng() % 2 ? 1.0 : -2.0;
    default: {
        const double m = 1.0 + static_cast<double>(rng() % 1000000) / 1000000.0;
        return (rng() % 2 ? -1 : 1) * std::ldexp(m, static_cast<int>(rng() % 41) - 20);
    }
    }
}

bool same_double(double a, double b, int ulps)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (ulps == 0)
        return bits_of(a) == bits_of(b);
    if (a == b)
        return true;
    const int64_t ia = static_cast<int64_t>(bits_of(a)), ib = static_cast<int64_t>(bits_of(b));
    return (ia < 0) == (ib < 0) && std::llabs(ia - ib) <= ulps;
}

bool name_has(const form_row& f, const char* part) { return std::string(f.name).find(part) != std::string::npos; }
bool name_is(const form_row& f, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (f.name == std::string(n))
            return true;
    return false;
}

TEST(OpmillX87, EveryFormAgainstTheHostX87)
{
    std::mt19937 rng(2024);
    int checked = 0;
    for (const form_row& f : all_forms()) {
        // FLD ST(7) needs a full stack, where the x87 would report an overflow: worked below.
        if (f.model != MODEL_X87 || name_is(f, {"fldcw_m16", "fclex", "fld_st7"}))
            continue;
        const void* handler = symbol(std::string("x86inst_") + f.name);
        const void* helper = host_routine_of(f.name);
        const bool compare = std::string(f.family) == "x87_compare" || name_is(f, {"fprem", "fprem1"});
        const bool rounding = name_has(f, "fist") || name_is(f, {"frndint"});
        const int ulps = name_is(f, {"f2xm1", "fyl2x", "fsin", "fcos"}) ? 2 : 0;
        for (int i = 0; i < 48; ++i) {
            x87_in in;
            for (double& v : in.st)
                v = random_value(rng, compare);
            if (name_is(f, {"f2xm1"}))
                in.st[0] = std::fmod(in.st[0], 1.0);
            // The x87 reduces large arguments with its own 66-bit pi: compare where it is exact.
            if (name_is(f, {"fsin", "fcos"}))
                in.st[0] = std::fmod(in.st[0], 4.0);
            if (name_is(f, {"fprem", "fprem1"}) && in.st[1] == 0.0)
                in.st[1] = 3.0;
            in.top = name_is(f, {"fstsw_ax"}) ? 0 : rng() % 8;
            // Forms that push get an empty ST(7), all others a full stack (the x87 would
            // report an empty register as a stack fault, which the model does not have).
            in.full = !(std::string(f.name).rfind("fld", 0) == 0 || std::string(f.name).rfind("fild", 0) == 0);
            in.cw = 0x27f | (rounding ? (rng() % 4) << 10 : 0);
            in.flags = rng() & (CF | PF | AF | ZF | SF | OF);
            in.eax = rng();
            in.ebx = 0x150000 + rng() % 64;
            // No handler reads a tag: any tags in, and only the pushed or popped slot's changes.
            uint32_t tags[8];
            for (uint32_t& t : tags)
                t = rng() % 4;
            if (!helper) {
                in.tags = tags;
                in.reserved = rng();
            }
            uint8_t* mem = guest_base() + in.ebx;
            for (int b = 0; b < 16; ++b)
                mem[b] = static_cast<uint8_t>(rng());
            if (name_has(f, "m32fp")) {
                const float v = static_cast<float>(random_value(rng, compare));
                std::memcpy(mem, &v, 4);
            } else if (name_has(f, "m64fp")) {
                const double v = random_value(rng, compare);
                std::memcpy(mem, &v, 8);
            } else if (name_has(f, "m32si") && rng() % 2) {
                const int32_t v = static_cast<int32_t>(rng() % 2001) - 1000;
                std::memcpy(mem, &v, 4);
            } else if (name_has(f, "m80fp") && rng() % 4) {
                const long double v = random_value(rng, false);
                std::memcpy(mem, &v, 10);
            }
            uint8_t saved[16];
            std::memcpy(saved, mem, 16);

            cpu_context got = run_x87(handler, helper, in);
            uint8_t got_memory[16];
            std::memcpy(got_memory, mem, 16);
            std::memcpy(mem, saved, 16);

            x87_reference_state ref{};
            ref.r[0] = in.eax;
            ref.r[3] = in.ebx;
            ref.flags = in.flags | 0x2;
            ref.address = reinterpret_cast<uint64_t>(mem);
            std::memcpy(ref.st, in.st, sizeof in.st);
            ref.cw = in.cw;
            ref.full = in.full;
            run_reference(f.first_reference, &ref);
            uint8_t want_memory[16];
            std::memcpy(want_memory, mem, 16);
            std::memcpy(mem, saved, 16);

            ASSERT_EQ(got.fpu_top_bits & 0x1fffffffu, 0u) << f.name; // TOP in bits 29-31, nothing below
            const int moved = static_cast<int>((in.top - got.fpu_top()) & 7); // 1 push, 7 pop
            const int valid = moved == 1 ? 8 : moved == 7 ? (in.full ? 7 : 6) : (in.full ? 8 : 7);
            std::string where = std::string(f.name) + " case " + std::to_string(i);
            for (int k = 0; k < valid; ++k)
                ASSERT_TRUE(same_double(st(&got, k).value, ref.st[k], ulps))
                    << where << " ST(" << k << ") got " << st(&got, k).value << " want " << ref.st[k] << " (in ST0 "
                    << in.st[0] << " ST1 " << in.st[1] << ")";
            ASSERT_EQ(got.eax, ref.r[0]) << where;
            uint32_t got_flags = 0;
            for (int b = 0; b < 8; ++b)
                got_flags |= (&got.flag_cf)[b];
            ASSERT_EQ(got_flags, static_cast<uint32_t>(ref.flags) & guest_flag_bits) << where;
            ASSERT_EQ(std::memcmp(got_memory, want_memory, 16), 0) << where;
            if (compare) {
                ASSERT_EQ(got.fpu_sw & (C0 | C1 | C2 | C3), ref.sw & (C0 | C1 | C2 | C3)) << where << " " << in.st[0] << " " << in.st[1];
            } else if (!helper) {
                ASSERT_EQ(got.fpu_sw, in.sw) << where;
            }
            if (rounding) {
                ASSERT_EQ(got.mxcsr & 0x6000u, in.mxcsr & 0x6000u) << where;
            }
            // Handlers tag 0 on a push and 3 on a pop, and write no other tag. A push
            // writes its slot whole (reserved word 0); no other reserved word changes.
            for (uint32_t k = 0; k < 8 && !helper; ++k) {
                const uint32_t slot = (in.top + k) & 7;
                const bool pushed = moved == 1 && slot == got.fpu_top();
                uint32_t want = tags[k];
                if (pushed)
                    want = 0;
                if (moved == 7 && slot == in.top)
                    want = 3;
                ASSERT_EQ(got.fpu_regs[slot].tag, want) << where << " slot " << slot;
                ASSERT_EQ(got.fpu_regs[slot].reserved, pushed ? 0u : in.reserved) << where << " slot " << slot;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, (318 - 3) * 48);
}

const void* h(const char* name) { return symbol(std::string("x86inst_") + name); }

x87_in stack_of(std::initializer_list<double> values, uint32_t top = 3)
{
    x87_in in;
    int k = 0;
    for (double v : values)
        in.st[k++] = v;
    for (; k < 7; ++k)
        in.st[k] = 100.0 + k;
    in.st[7] = 0.0;
    in.top = top;
    in.ebx = 0x150000;
    return in;
}

TEST(OpmillX87, StackTopAndTags)
{
    // FLD ST(0) with TOP 0 writes slot 7.
    cpu_context c = run_x87(h("fld_st0"), nullptr, stack_of({2.0}, 0));
    EXPECT_EQ(c.fpu_top(), 7u);
    EXPECT_EQ(c.fpu_regs[7].value, 2.0);
    EXPECT_EQ(c.fpu_regs[7].tag, 0u);
    x87_in full = stack_of({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}, 6);
    full.st[7] = 8.0;
    full.full = true;
    c = run_x87(h("fld_st7"), nullptr, full);
    EXPECT_EQ(c.fpu_top(), 5u);
    EXPECT_EQ(st(&c, 0).value, 8.0); // overwrites the old ST(7), unreported
    EXPECT_EQ(st(&c, 1).value, 1.0);
    // FLDZ tags 0, not 1.
    c = run_x87(h("fldz"), nullptr, stack_of({1.0}));
    EXPECT_EQ(st(&c, 0).value, 0.0);
    EXPECT_EQ(st(&c, 0).tag, 0u);
    // FSTP ST(3): ST(0) goes to the old ST(3), whose tag stays; the popped slot is tagged 3.
    x87_in in = stack_of({1.0, 2.0, 3.0, 4.0});
    c = run_x87(h("fstp_st3"), nullptr, in);
    EXPECT_EQ(c.fpu_top(), 4u);
    EXPECT_EQ(st(&c, 2).value, 1.0);
    EXPECT_EQ(st(&c, 2).tag, 0u);
    EXPECT_EQ(c.fpu_regs[3].tag, 3u);
    // FXCH ST(7) with an empty ST(7): values move, tags stay.
    c = run_x87(h("fxch_st7"), nullptr, stack_of({5.0}));
    EXPECT_EQ(st(&c, 7).value, 5.0);
    EXPECT_EQ(st(&c, 7).tag, 3u);
    EXPECT_EQ(st(&c, 0).tag, 0u);
    // FSTSW AX reports the stack top in bits 11 to 13 (the x87's status word).
    in = stack_of({1.0}, 5);
    in.sw = C3 | C0;
    in.eax = 0x12345678;
    c = run_x87(h("fstsw_ax"), nullptr, in);
    EXPECT_EQ(c.eax, 0x12340000u | C3 | C0 | (5u << 11));
    EXPECT_EQ(c.fpu_sw, C3 | C0); // the stored word is not changed
    in.sw = 0xffff;
    in.top = 2;
    c = run_x87(h("fstsw_ax"), nullptr, in);
    EXPECT_EQ(c.eax & 0xffff, (0xffffu & ~TOP_BITS) | (2u << 11));
    // FCLEX keeps bits 8 to 14.
    in.sw = 0xffff;
    c = run_x87(h("fclex"), nullptr, in);
    EXPECT_EQ(c.fpu_sw, 0x7f00u);
    // FLDCW takes the word zero-extended; FSTCW writes the low 16 bits.
    write32(0x150000, 0xabcd0c7f);
    c = run_x87(h("fldcw_m16"), nullptr, stack_of({1.0}));
    EXPECT_EQ(c.fpu_cw, 0x0c7fu);
    in = stack_of({1.0});
    in.cw = 0x12340b7f;
    write32(0x150000, 0xffffffff);
    run_x87(h("fstcw_m16"), nullptr, in);
    EXPECT_EQ(read32(0x150000), 0xffff0b7fu);
}

TEST(OpmillX87, RoundingByTheControlWord)
{
    struct row { double v; uint32_t rc; int32_t fist; double frndint; };
    const row rows[] = {
        {2.5, 0x000, 2, 2.0},    {2.5, 0x400, 2, 2.0},    {2.5, 0x800, 3, 3.0},    {2.5, 0xc00, 2, 2.0},
        {-2.5, 0x000, -2, -2.0}, {-2.5, 0x400, -3, -3.0}, {-2.5, 0x800, -2, -2.0}, {-2.5, 0xc00, -2, -2.0},
        {3.5, 0x000, 4, 4.0},    {4503599627370497.0, 0x000, 0, 4503599627370497.0},
        {2251799813685249.5, 0x000, 0, 2251799813685250.0}, {2251799813685248.5, 0x000, 0, 2251799813685248.0},
        {-0.5, 0x000, 0, -0.0},
    };
    for (const row& r : rows) {
        x87_in in = stack_of({r.v});
        in.cw = 0x37f | r.rc;
        in.mxcsr = 0x1f80 | 0x6000; // the guest MXCSR rounds otherwise; it must be left as it was
        cpu_context c = run_x87(h("fist_m32si"), nullptr, in);
        if (std::fabs(r.v) < 1e9) {
            int32_t stored;
            std::memcpy(&stored, guest_base() + 0x150000, 4);
            EXPECT_EQ(stored, r.fist) << r.v << " rc " << r.rc;
        }
        EXPECT_EQ(c.mxcsr & 0x6000u, 0x6000u);
        c = run_x87(h("frndint"), nullptr, in);
        EXPECT_EQ(st(&c, 0).value, r.frndint) << r.v << " rc " << r.rc;
    }
    // Ties to even at every magnitude, and out-of-range or NaN gives the integer indefinite.
    for (double v : {3.0e9, std::nan("")}) {
        x87_in in = stack_of({v});
        run_x87(h("fist_m32si"), nullptr, in);
        EXPECT_EQ(read32(0x150000), 0x80000000u);
    }
    x87_in in = stack_of({9007199254740993.0});
    write32(0x150000, 1), write32(0x150004, 0x00200000); // 2^53 + 1 as an integer
    cpu_context c = run_x87(h("fild_m64si"), nullptr, in);
    EXPECT_EQ(st(&c, 0).value, 9007199254740992.0);
}

TEST(OpmillX87, ArithmeticWorkedCases)
{
    cpu_context c = run_x87(h("fsubr_st2_st0"), nullptr, stack_of({1.0, 9.0, 5.0}));
    EXPECT_EQ(st(&c, 2).value, -4.0);
    c = run_x87(h("fsub_st2_st0"), nullptr, stack_of({1.0, 9.0, 5.0}));
    EXPECT_EQ(st(&c, 2).value, 4.0);
    x87_in in = stack_of({2.0, 8.0});
    c = run_x87(h("fdivrp_st1_st0"), nullptr, in);
    EXPECT_EQ(st(&c, 0).value, 0.25);
    EXPECT_EQ(c.fpu_regs[in.top].tag, 3u);
    c = run_x87(h("faddp_st0_st0"), nullptr, stack_of({3.0}));
    EXPECT_EQ(c.fpu_top(), 4u);
    EXPECT_EQ(c.fpu_regs[3].value, 6.0);
    write32(0x150000, 1);
    c = run_x87(h("fidivr_m32si"), nullptr, stack_of({4.0}));
    EXPECT_EQ(st(&c, 0).value, 0.25);
    c = run_x87(h("fdiv_st0_st1"), nullptr, stack_of({-3.0, 0.0}));
    EXPECT_EQ(st(&c, 0).value, -INFINITY);
    EXPECT_EQ(st(&c, 0).tag, 0u);
    c = run_x87(h("fchs"), nullptr, stack_of({0.0}));
    EXPECT_EQ(bits_of(st(&c, 0).value), 0x8000000000000000ull);
    c = run_x87(h("fabs"), nullptr, stack_of({double_of(0xfff0000000001234ull)}));
    EXPECT_EQ(bits_of(st(&c, 0).value), 0x7ff0000000001234ull);
    c = run_x87(h("fsqrt"), nullptr, stack_of({-1.0}));
    EXPECT_EQ(bits_of(st(&c, 0).value), 0xfff8000000000000ull);
    // The guest flags pass every handler of the family untouched.
    for (const char* name : {"fchs", "fabs", "frndint", "fadd_st0_st1", "fcmovb_st0_st1", "fcom_m64fp", "fxam", "fld1"}) {
        for (uint32_t flags : {0u, CF | PF | AF | ZF | SF | OF}) {
            in = stack_of({1.5, 2.5});
            in.flags = flags;
            c = run_x87(h(name), host_routine_of(name), in);
            uint32_t out = 0;
            for (int b = 0; b < 8; ++b)
                out |= (&c.flag_cf)[b];
            EXPECT_EQ(out, flags) << name;
        }
    }
}

TEST(OpmillX87, ComparesAndClassification)
{
    x87_in in = stack_of({1.0});
    in.sw = 0xffff & ~TOP_BITS;
    double two = 2.0;
    std::memcpy(guest_base() + 0x150000, &two, 8);
    cpu_context c = run_x87(h("fcom_m64fp"), nullptr, in);
    EXPECT_EQ(c.fpu_sw, (0xffffu & ~TOP_BITS & ~(C0 | C1 | C2 | C3)) | C0);
    const double nan = std::nan("");
    std::memcpy(guest_base() + 0x150000, &nan, 8);
    c = run_x87(h("fcom_m64fp"), nullptr, in);
    EXPECT_EQ(c.fpu_sw & (C0 | C1 | C2 | C3), C0 | C2 | C3);
    // FXAM reports the sign in C1 and the class in C3, C2, C0.
    struct row { double v; uint32_t codes; };
    for (row r : {row{-1.0, C2 | C1}, row{1.0, C2}, row{-0.0, C3 | C1}, row{5e-324, C3 | C2}, row{-INFINITY, C2 | C0 | C1},
                  row{nan, C0}}) {
        in = stack_of({r.v});
        in.sw = C1;
        c = run_x87(h("fxam"), host_routine_of("fxam"), in);
        EXPECT_EQ(c.fpu_sw & (C0 | C1 | C2 | C3), r.codes) << r.v;
    }
    // FCMOVcc on the guest flags.
    in = stack_of({1.0, 2.0, 3.0, 4.0});
    c = run_x87(h("fcmovnbe_st0_st3"), nullptr, in);
    EXPECT_EQ(st(&c, 0).value, 4.0);
    in.flags = ZF;
    c = run_x87(h("fcmovnbe_st0_st3"), nullptr, in);
    EXPECT_EQ(st(&c, 0).value, 1.0);
    in.flags = PF;
    c = run_x87(h("fcmovu_st0_st2"), nullptr, in);
    EXPECT_EQ(st(&c, 0).value, 3.0);
    // FCOMIP ST(0), ST(0) compares equal and pops.
    in = stack_of({7.0});
    in.flags = CF | SF | OF | AF;
    c = run_x87(h("fcomip_st0_st0"), nullptr, in);
    EXPECT_EQ(c.flag_zf | c.flag_cf | c.flag_pf | c.flag_sf | c.flag_of | c.flag_af, ZF);
    EXPECT_EQ(c.fpu_top(), in.top + 1);
}

// A guest compiler's Mandelbrot step for the x87 (squares, bound compare, new zr and zi:
// four pushes and four pops), run ten times over as one record chain from a random top,
// against the same instructions on the host's x87.
struct host_loop {
    double st[4];
    float bound;
    uint16_t cw, saved_cw;
    uint8_t cf, zf, pf;
};

void host_loop_body(host_loop* p, int passes)
{
    asm volatile(".intel_syntax noprefix\n\t"
                 "fnstcw word ptr [rdi + 38]\n\tfninit\n\tfldcw word ptr [rdi + 36]\n\t"
                 "fld qword ptr [rdi + 24]\n\tfld qword ptr [rdi + 16]\n\tfld qword ptr [rdi + 8]\n\tfld qword ptr [rdi]\n"
                 "1:\n\t"
                 "fld st(1)\n\tfmul st(0), st(2)\n\tfld st(1)\n\tfmul st(0), st(2)\n\tfld st(1)\n\tfadd st(0), st(1)\n\t"
                 "fld dword ptr [rdi + 32]\n\tfcomip st(0), st(1)\n\t"
                 "setb byte ptr [rdi + 40]\n\tsete byte ptr [rdi + 41]\n\tsetp byte ptr [rdi + 42]\n\t"
                 "fstp st(0)\n\tfsubrp st(1), st(0)\n\tfadd st(0), st(3)\n\tfxch st(2)\n\tfadd st(0), st(0)\n\t"
                 "fmulp st(1), st(0)\n\tfadd st(0), st(3)\n\t"
                 "dec esi\n\tjnz 1b\n\t"
                 "fstp qword ptr [rdi]\n\tfstp qword ptr [rdi + 8]\n\tfstp qword ptr [rdi + 16]\n\tfstp qword ptr [rdi + 24]\n\t"
                 "fldcw word ptr [rdi + 38]\n\t"
                 ".att_syntax prefix"
                 : "+D"(p), "+S"(passes)
                 :
                 : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

TEST(OpmillX87, ChainedLoopBodyAgainstTheHostX87)
{
    static_assert(offsetof(host_loop, bound) == 32 && offsetof(host_loop, cw) == 36 && offsetof(host_loop, cf) == 40);
    const char* const body[] = {"fld_st1", "fmul_st0_st2", "fld_st1", "fmul_st0_st2", "fld_st1", "fadd_st0_st1",
                                "fld_m32fp", "fcomip_st0_st1", "fstp_st0", "fsubrp_st1_st0", "fadd_st0_st3",
                                "fxch_st2", "fadd_st0_st0", "fmulp_st1_st0", "fadd_st0_st3"};
    constexpr int passes = 10;
    std::vector<const void*> handlers;
    for (int k = 0; k < passes; ++k)
        for (const char* name : body)
            handlers.push_back(h(name));
    std::mt19937 rng(87);
    for (int round = 0; round < 16; ++round) {
        // Points inside and outside the set; the bound decides the compare's outcome.
        // Ten passes keep even the fastest escaping point within the double range.
        host_loop want{};
        want.st[0] = 0.0;
        want.st[1] = 0.0;
        want.st[2] = -1.5 + static_cast<double>(rng() % 2000) / 1000.0;
        want.st[3] = -1.0 + static_cast<double>(rng() % 2000) / 1000.0;
        want.bound = round % 2 ? 4.0f : 1.0e30f;
        want.cw = 0x27f;
        // Four loaded registers; the other four start empty.
        x87_in in = stack_of({want.st[0], want.st[1], want.st[2], want.st[3]}, rng() % 8);
        for (int k = 4; k < 8; ++k)
            in.st[k] = 0.0;
        const uint32_t tags[8] = {0, 0, 0, 0, 3, 3, 3, 3};
        in.tags = tags;
        in.flags = rng() & (CF | PF | ZF);
        std::memcpy(guest_base() + in.ebx, &want.bound, 4);
        const double start[4] = {want.st[0], want.st[1], want.st[2], want.st[3]};
        host_loop_body(&want, passes);
        cpu_context got = run_x87_chain(handlers, nullptr, in);
        const std::string where = "round " + std::to_string(round) + " c " + std::to_string(start[2]) + " " +
                                  std::to_string(start[3]);
        EXPECT_EQ(got.fpu_top(), in.top) << where;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bits_of(st(&got, k).value), bits_of(want.st[k])) << where << " ST(" << k << ")";
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(st(&got, k).tag, k < 4 ? 0u : 3u) << where << " ST(" << k << ")";
        EXPECT_EQ(got.flag_cf != 0, want.cf != 0) << where;
        EXPECT_EQ(got.flag_zf != 0, want.zf != 0) << where;
        EXPECT_EQ(got.flag_pf != 0, want.pf != 0) << where;
    }
}

// Between handlers XMM15, XMM14 and XMM13 hold ST(0), ST(1) and ST(2) with zero upper
// halves. Behind every form (and every fused load and arithmetic), FLD ST(2) three times
// pushes the three registers, one after the other as the pushes shift them, each with one
// 16-byte store whose upper half lands in the slot's reserved word and tag; FST m64 then
// writes XMM15 out. The pushed ST(0..2) must be the ST(0..2) the form left in its slots
// (now ST(3..5)), with reserved word and tag 0, and the stored value the last one pushed.
TEST(OpmillX87, CopiesOfST0ToST2AreRightBehindEveryForm)
{
    std::mt19937 rng(15);
    auto check = [&](const std::string& where, std::vector<const void*> handlers, const void* helper) {
        for (int k = 0; k < 3; ++k)
            handlers.push_back(h("fld_st2"));
        handlers.push_back(h("fst_m64fp"));
        for (int round = 0; round < 8; ++round) {
            x87_in in;
            for (double& v : in.st)
                v = random_value(rng, true);
            in.top = rng() % 8;
            in.full = true;
            in.reserved = 0xa5a5a5a5;
            const uint32_t tags[8] = {1, 2, 0, 3, 2, 1, 0, 3};
            in.tags = tags;
            in.ebx = 0x150000;
            const double operand = 2.25;
            std::memcpy(guest_base() + in.ebx, &operand, 8);
            if (where.find("m32") != std::string::npos || where.find("m16") != std::string::npos)
                write32(in.ebx, where.find("m32fp") != std::string::npos ? 0x3fc00000u : 0x27f);
            cpu_context got = run_x87_chain(handlers, helper, in);
            const std::string what = where + " round " + std::to_string(round);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(bits_of(st(&got, k).value), bits_of(st(&got, k + 3).value)) << what << " ST(" << k << ")";
                ASSERT_EQ(st(&got, k).tag, 0u) << what << " ST(" << k << ")";
                ASSERT_EQ(st(&got, k).reserved, 0u) << what << " ST(" << k << ")";
            }
            uint64_t stored;
            std::memcpy(&stored, guest_base() + in.ebx, 8);
            ASSERT_EQ(stored, bits_of(st(&got, 0).value)) << what;
        }
    };
    for (const form_row& f : all_forms())
        if (f.model == MODEL_X87)
            check(f.name, {h(f.name)}, host_routine_of(f.name));
    for (int i = 0; i < 8; ++i)
        for (const char* op : {"fadd", "fmul", "fsub", "fsubr", "fdiv", "fdivr"})
            for (int j = 0; j < 8; ++j) {
                const std::string arith = std::string(op) + "_st0_st" + std::to_string(j);
                // The fused handler runs the two records; the second's own handler is not run.
                check("fld_st" + std::to_string(i) + "_" + arith,
                      {symbol("x86fuse_fld_st" + std::to_string(i) + "_" + arith), h(arith.c_str())}, nullptr);
            }
}

TEST(OpmillX87, HostRoutineForms)
{
    // FSCALE truncates the scale toward zero: 2.7 scales by 4, -2.7 by 1/4.
    cpu_context c = run_x87(h("fscale"), host_routine_of("fscale"), stack_of({1.0, 2.7}));
    EXPECT_EQ(st(&c, 0).value, 4.0);
    c = run_x87(h("fscale"), host_routine_of("fscale"), stack_of({1.0, -2.7}));
    EXPECT_EQ(st(&c, 0).value, 0.25);
    // FPREM1 rounds the quotient to nearest even: 5 rem 2 is 1 (q = 2).
    c = run_x87(h("fprem1"), host_routine_of("fprem1"), stack_of({5.0, 2.0}));
    EXPECT_EQ(st(&c, 0).value, 1.0);
    EXPECT_EQ(c.fpu_sw & (C0 | C1 | C3), C3);
    // 80-bit memory: a store and a load give the value back; the handler passes the
    // operand's host address and the popped value's bits.
    x87_in in = stack_of({-1234.5625});
    cpu_context s = run_x87(h("fstp_m80fp"), host_routine_of("fstp_m80fp"), in);
    EXPECT_EQ(s.fpu_top(), in.top + 1);
    long double stored = 0;
    std::memcpy(&stored, guest_base() + 0x150000, 10);
    EXPECT_EQ(stored, -1234.5625L);
    c = run_x87(h("fld_m80fp"), host_routine_of("fld_m80fp"), stack_of({0.0}));
    EXPECT_EQ(st(&c, 0).value, -1234.5625);
    EXPECT_EQ(c.fpu_top(), 2u);
    // FYL2X: ST(1) * log2 ST(0) into ST(1), then a pop.
    c = run_x87(h("fyl2x"), host_routine_of("fyl2x"), stack_of({8.0, 3.0}));
    EXPECT_EQ(st(&c, 0).value, 9.0);
}

} // namespace
} // namespace opmill_test
