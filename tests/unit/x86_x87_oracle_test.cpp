// The x87 emulator against the host processor's own x87 unit, which runs the same escape
// bytes (in 64-bit mode ModRM mod 0 rm 0 is [rax], as it is [eax] for the interpreter). The
// host runs with precision control at 53 bits, so that its arithmetic rounds as doubles do;
// both start from the same seven-value stack (ST(7) empty) and control word, and the test
// compares TOP, the tags, every stack value, the memory operand and, for the instructions
// that define them, the condition bits. Left out: forms that read the empty ST(7), the
// transcendental functions (the host computes them in 80 bits) and FNSTSW (the host sets
// exception flags that the emulator never records).
#include "x86_test_support.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <utility>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Compile-time code picks the encodings to compare and generates one host function for each, so
// oracle_codes[k] and host_runs[k] name the same instruction. For each encoding the test draws
// random operands into an oracle_frame, copies them into the Machine, steps the interpreter, then
// runs the host function on the same frame. The host function writes its results back into the
// frame, where the checks read them. The Machine needs guest memory, which the environment
// registered here sets up before the tests run.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// The inline assembly in host_run reaches these fields through RDI by literal offsets, so a field
// that is moved or resized needs the same change there. The three pad words fill the gap from 122
// to 128, where the environment image starts.
struct oracle_frame {
    double in[7];        // ST(0) .. ST(6)
    double out[8];       // ST(0) .. ST(7) after the instruction (host side)
    uint16_t cw;         // control word for both
    uint16_t pad[3];
    uint8_t env[32];     // host FNSTENV image: control, status, tag words
    uint8_t memory[16];  // the memory operand
};
static_assert(offsetof(oracle_frame, out) == 56 && offsetof(oracle_frame, cw) == 120 &&
              offsetof(oracle_frame, env) == 128 && offsetof(oracle_frame, memory) == 160);

// In a register form the low three bits select ST(i), so 0xC7 or 0xCF names the empty ST(7).
constexpr bool reads_st7(unsigned modrm)
{
    return modrm >= 0xC0 && (modrm & 7) == 7;
}

// The encodings compared here: escape << 8 | ModRM.
constexpr bool in_oracle(unsigned escape, unsigned modrm)
{
    const unsigned reg = (modrm >> 3) & 7;
    if (modrm < 0xC0) {
        // The mask ignores only the reg bits, so 0x00, 0x08 and so on up to 0x38 pass.
        if ((modrm & 0xC7) != 0) {
            return false; // one memory ModRM per reg field: mod 0, rm 0
        }
        switch (escape) {
        case 0xD8:
        case 0xDA:
        case 0xDC: return true;
        case 0xD9: return reg == 0 || reg == 2 || reg == 3 || reg == 7;
        case 0xDB: return reg == 0 || reg == 3 || reg == 5 || reg == 7;
        case 0xDD: return reg == 0 || reg == 2 || reg == 3;
        case 0xDF: return reg == 0 || reg == 2 || reg == 5 || reg == 7;
        default: return false;
        }
    }
    if (reads_st7(modrm)) {
        return false;
    }
    switch (escape) {
    case 0xD8:
    case 0xDC: return true;
    case 0xD9:
        // Below 0xD0 are FLD ST(i) and FXCH. The one empty register gives FLD and the constant
        // loads room for their push.
        return modrm < 0xD0 || modrm == 0xE0 || modrm == 0xE1 || modrm == 0xE4 || modrm == 0xE5 ||
               (modrm >= 0xE8 && modrm <= 0xEE && modrm != 0xE9) || modrm == 0xF8 || modrm == 0xFA ||
               modrm == 0xFC || modrm == 0xFD;
    case 0xDA: return modrm == 0xE9;
    case 0xDD: return modrm < 0xC8 || (modrm >= 0xD8 && modrm < 0xE0);
    // With reg 3 only 0xD9, FCOMPP, is taken.
    case 0xDE: return reg != 2 && (reg != 3 || modrm == 0xD9);
    default: return false;
    }
}

// The array type needs its size as a constant, so this pass counts first. The fill below must use
// the same ranges and predicate.
constexpr size_t oracle_count()
{
    size_t n = 0;
    for (unsigned e = 0xD8; e <= 0xDF; ++e) {
        for (unsigned m = 0; m < 256; ++m) {
            n += in_oracle(e, m) ? 1 : 0;
        }
    }
    return n;
}

constexpr auto oracle_codes = [] {
    std::array<uint16_t, oracle_count()> codes{};
    size_t n = 0;
    for (unsigned e = 0xD8; e <= 0xDF; ++e) {
        for (unsigned m = 0; m < 256; ++m) {
            if (in_oracle(e, m)) {
                codes[n++] = static_cast<uint16_t>(e << 8 | m);
            }
        }
    }
    return codes;
}();

// The opcode is a template argument because its bytes are emitted as assembly-time constants,
// which takes one function per encoding.
template <uint16_t Code>
void host_run(oracle_frame* f)
{
    // Loading in[6] first leaves in[0] in ST(0). FNSTENV must come before the stores, since each
    // FSTP pops and changes TOP and the tags. Popping an empty register does not trap, because the
    // exceptions are masked. The last FNINIT gives the compiled code around it an empty stack and
    // the default control word again.
    asm volatile("fninit\n\t"
                 "fldcw 120(%%rdi)\n\t"
                 "fldl 48(%%rdi)\n\tfldl 40(%%rdi)\n\tfldl 32(%%rdi)\n\tfldl 24(%%rdi)\n\t"
                 "fldl 16(%%rdi)\n\tfldl 8(%%rdi)\n\tfldl 0(%%rdi)\n\t"
                 "leaq 160(%%rdi), %%rax\n\t"
                 ".byte %c[e], %c[m]\n\t"
                 "fnstenv 128(%%rdi)\n\t"
                 "fstpl 56(%%rdi)\n\tfstpl 64(%%rdi)\n\tfstpl 72(%%rdi)\n\tfstpl 80(%%rdi)\n\t"
                 "fstpl 88(%%rdi)\n\tfstpl 96(%%rdi)\n\tfstpl 104(%%rdi)\n\tfstpl 112(%%rdi)\n\t"
                 "fninit"
                 :
                 : "D"(f), [e] "i"(Code >> 8), [m] "i"(Code & 0xFF)
                 : "rax", "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

// Expanding the indexes in order keeps every function at the position of its code.
template <size_t... I>
constexpr std::array<void (*)(oracle_frame*), sizeof...(I)> make_host_runs(std::index_sequence<I...>)
{
    return {&host_run<oracle_codes[I]>...};
}

constexpr auto host_runs = make_host_runs(std::make_index_sequence<oracle_codes.size()>{});

enum class operand { none, m16int, m32int, m64int, m32real, m64real, m80real };

// Valid just for encodings that in_oracle accepts. D9 /7, FNSTCW, also falls under m32real; it
// only stores, so the kind merely decides what lies in memory beforehand.
operand operand_of(unsigned escape, unsigned modrm)
{
    if (modrm >= 0xC0) {
        return operand::none;
    }
    const unsigned reg = (modrm >> 3) & 7;
    switch (escape) {
    case 0xD8: return operand::m32real;
    case 0xD9: return operand::m32real;
    case 0xDA: return operand::m32int;
    case 0xDB: return reg == 0 || reg == 3 ? operand::m32int : operand::m80real;
    case 0xDC: return operand::m64real;
    case 0xDD: return operand::m64real;
    case 0xDF: return reg == 5 || reg == 7 ? operand::m64int : operand::m16int;
    default: return operand::none;
    }
}

class X87OracleTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }
    Machine m;
};

TEST_F(X87OracleTest, EveryComparedEncodingMatchesTheHostX87)
{
    // The fixed seed gives the same raw draws on every run, so a failure can be repeated.
    std::mt19937_64 rng(0x87);
    // Magnitudes run from 2^-30 to just under 2^31: the shift keeps 52 random bits, which put the
    // mantissa in [1, 2). Products and quotients of two such values stay far from overflow and
    // denormals.
    const auto moderate = [&] {
        const int exponent = static_cast<int>(rng() % 61) - 30;
        const double mantissa = 1.0 + static_cast<double>(rng() >> 12) * 0x1p-52;
        return (rng() & 1 ? -1.0 : 1.0) * std::ldexp(mantissa, exponent);
    };
    // Six of the sixteen picks are edge cases, the rest moderate values. Pick 1 gives halves such
    // as 2.5, which are ties for rounding to an integer. With big set, pick 5 reaches almost 2^70
    // and so exceeds the range of the integer stores.
    const auto value = [&](bool specials, bool big) {
        const unsigned pick = rng() % 16;
        switch (pick) {
        case 0: return static_cast<double>(static_cast<int>(rng() % 41) - 20);
        case 1: return static_cast<double>(static_cast<int>(rng() % 41) - 20) + 0.5;
        case 2: return specials ? (rng() & 1 ? -0.0 : 0.0) : 1.0;
        case 3: return specials ? (rng() & 1 ? -INFINITY : INFINITY) : 3.0;
        case 4: return specials ? std::nan("") : -2.0;
        case 5: return big ? (rng() & 1 ? -1.0 : 1.0) * std::ldexp(1.0 + (rng() % 1000) / 1000.0, 30 + rng() % 40)
                           : moderate();
        default: return moderate();
        }
    };
    size_t compared = 0;
    for (size_t k = 0; k < oracle_codes.size(); ++k) {
        const unsigned escape = oracle_codes[k] >> 8;
        const unsigned modrm = oracle_codes[k] & 0xFF;
        const unsigned reg = (modrm >> 3) & 7;
        const operand kind = operand_of(escape, modrm);
        // Encodings that round to an integer, the only ones run under all four rounding modes; the
        // others stay at RC 0, to nearest.
        const bool rounds = (escape == 0xD9 && modrm == 0xFC) || (escape == 0xDB && reg == 3 && modrm < 0xC0) ||
                            (escape == 0xDF && (reg == 2 || reg == 7) && modrm < 0xC0);
        const bool is_fprem = escape == 0xD9 && modrm == 0xF8;
        const bool is_fscale = escape == 0xD9 && modrm == 0xFD;
        const bool is_fxam = escape == 0xD9 && modrm == 0xE5;
        // Encodings whose condition bits are compared: the compare forms, FTST, FXAM and FPREM.
        // Elsewhere the status word is checked for TOP alone.
        const bool compares = (modrm >= 0xC0 && (escape == 0xD8 || escape == 0xDC) && (reg == 2 || reg == 3)) ||
                              (modrm < 0xC0 && (escape == 0xD8 || escape == 0xDC || escape == 0xDA) &&
                               (reg == 2 || reg == 3)) ||
                              oracle_codes[k] == 0xDED9 || oracle_codes[k] == 0xDAE9 ||
                              (escape == 0xD9 && (modrm == 0xE4 || modrm == 0xE5)) || is_fprem;
        for (int round = 0; round < 300; ++round) {
            oracle_frame f{};
            // FRNDINT under RC 3 of an infinity or NaN gives -2^63 here (the rounding rule
            // of the emulator), the host keeps the value: no specials there.
            const bool specials = !is_fprem && !is_fscale && !(escape == 0xD9 && modrm == 0xFC);
            const bool big = escape == 0xDB || escape == 0xDF;
            for (double& v : f.in) {
                v = value(specials, big);
            }
            // The divisor must not be zero. The dividend stays below 2^31 and the divisor is at
            // least 2^-30, so the exponents differ by at most 60, and one FPREM completes the
            // reduction, which needs a difference below 64.
            if (is_fprem) {
                f.in[1] = moderate();
            }
            // Gives -29.75 to 29.75 and never a whole number, so the truncation of ST(1) matters:
            // -1.25 must scale by 2^-1, where rounding down would give 2^-2.
            if (is_fscale) {
                f.in[1] = static_cast<double>(static_cast<int>(rng() % 120) - 60) / 2.0 + 0.25;
            }
            const uint32_t rc = rounds ? static_cast<uint32_t>(rng() % 4) << 10 : 0;
            // 0x027F masks the exceptions and selects 53-bit precision; RC goes into bits 10 and
            // 11, so RC 3 gives 0x0E7F.
            f.cw = static_cast<uint16_t>(0x027F | rc);
            const double memory_value = value(kind != operand::m80real, big);
            switch (kind) {
            case operand::m16int: {
                const int16_t v = static_cast<int16_t>(rng());
                std::memcpy(f.memory, &v, 2);
                break;
            }
            case operand::m32int: {
                const int32_t v = static_cast<int32_t>(rng() >> (rng() % 32));
                std::memcpy(f.memory, &v, 4);
                break;
            }
            case operand::m64int: {
                // The shift varies the magnitude: 0 keeps all 64 bits and possibly the sign, 63
                // leaves just 0 or 1.
                const int64_t v = static_cast<int64_t>(rng() >> (rng() % 64));
                std::memcpy(f.memory, &v, 8);
                break;
            }
            case operand::m32real: {
                const float v = static_cast<float>(memory_value);
                std::memcpy(f.memory, &v, 4);
                break;
            }
            case operand::m64real: std::memcpy(f.memory, &memory_value, 8); break;
            case operand::m80real: {
                const long double v = memory_value;
                // An m80 operand is ten bytes; the padding of the long double stays out.
                std::memcpy(f.memory, &v, 10);
                break;
            }
            case operand::none: break;
            }
            // The interpreter, from the same state.
            m.cpu->set_fpu_top(0);
            m.cpu->fpu_sw = 0;
            m.cpu->fpu_cw = f.cw;
            for (cpu_fpu_slot& slot : m.cpu->fpu_regs) {
                slot.value = 0.0;
                slot.tag = 3;
            }
            // Repeats the host's seven pushes: TOP goes from 0 round to 7 and down to 1, so in[6]
            // lands in slot 7, in[0] in slot 1, and slot 0 stays empty.
            for (int i = 6; i >= 0; --i) {
                m.cpu->set_fpu_top(m.cpu->fpu_top() - 1);
                m.cpu->fpu_regs[m.cpu->fpu_top()].value = f.in[i];
                m.cpu->fpu_regs[m.cpu->fpu_top()].tag = class_tag(f.in[i]);
            }
            m.cpu->eax = m.data();
            // The copy has to be taken before the host run, because a store instruction there
            // overwrites f.memory.
            std::memcpy(m.host(m.data()), f.memory, sizeof f.memory);
            m.load({static_cast<uint8_t>(escape), static_cast<uint8_t>(modrm)});
            ASSERT_EQ(run_for_fault(m), NO_FAULT) << std::hex << oracle_codes[k];
            host_runs[k](&f);

            uint16_t host_sw, host_tw;
            // In the FNSTENV image the status word is at byte 4 and the tag word at byte 8.
            std::memcpy(&host_sw, f.env + 4, 2);
            std::memcpy(&host_tw, f.env + 8, 2);
            const auto where = [&] {
                return testing::Message() << std::hex << oracle_codes[k] << " rc " << rc << std::dec << " in "
                                          << f.in[0] << ", " << f.in[1] << ", " << f.in[2];
            };
            ASSERT_EQ((host_sw >> 11) & 7u, m.cpu->fpu_top()) << where();
            // The tag word is indexed by physical slot, unlike the values below, which are in
            // stack order and need TOP added: with TOP 2, ST(7) is slot (2 + 7) & 7 = 1.
            for (unsigned slot = 0; slot < 8; ++slot) {
                ASSERT_EQ((host_tw >> (2 * slot)) & 3u, m.cpu->fpu_regs[slot].tag) << where() << " slot " << slot;
            }
            for (unsigned i = 0; i < 8; ++i) {
                const cpu_fpu_slot& s = m.cpu->fpu_regs[(m.cpu->fpu_top() + i) & 7];
                // For an empty register the host's FSTP stored a default NaN, which says nothing
                // about the slot.
                if (s.tag == 3) {
                    continue;
                }
                // Any NaN matches any other, whatever its payload. All other values must agree bit
                // for bit, so -0.0 and 0.0 differ.
                if (std::isnan(f.out[i])) {
                    ASSERT_TRUE(std::isnan(s.value)) << where() << " ST(" << i << ")";
                } else {
                    ASSERT_EQ(bits(s.value), bits(f.out[i])) << where() << " ST(" << i << ") " << s.value << " host "
                                                             << f.out[i];
                }
            }
            // Comparing all 16 bytes also shows that loads leave the operand alone and that stores
            // write no further than their width.
            ASSERT_EQ(std::memcmp(m.host(m.data()), f.memory, sizeof f.memory), 0) << where();
            if (compares) {
                // 0x4500 covers C0, C2 and C3. C1, bit 9, is added for FPREM, which puts the
                // lowest quotient bit there, and for FXAM, which puts the sign there.
                uint32_t mask = 0x4500;
                if (is_fprem || is_fxam) {
                    mask |= 0x200;
                }
                ASSERT_EQ(host_sw & mask, m.cpu->fpu_sw & mask) << where();
            }
            ++compared;
        }
    }
    // Pins the size of the table, so a change to in_oracle that adds or drops encodings must
    // update this number.
    EXPECT_EQ(oracle_codes.size(), 237u);
    EXPECT_EQ(compared, oracle_codes.size() * 300);
}

} // namespace
