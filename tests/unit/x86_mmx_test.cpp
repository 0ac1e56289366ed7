// MMX through x86_interpret on the real guest reservation: the stated edge cases, the
// forms without a handler, the shared x87 slots, and every emulated register and memory
// form against the host processor's own MMX unit, which runs the same instruction bytes.
#include "x86_test_support.h"

#include "vm/cpu/x87emu/mmx.h"

#include <iterator>
#include <random>
#include <set>
#include <utility>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Runs MMX instructions through the interpreter and checks them in two ways: against written-out
// results for edge cases, and against the host processor for many operands. Operands go in through
// mmx_set, one instruction is loaded and run, and the result comes back through mmx_get or guest
// memory. The host side runs equivalent instruction bytes on a small frame whose field offsets are
// fixed in the assembly. The guest's MMX registers share storage with its x87 slots, so tags, top
// and status word are checked as well. The host tests need an x86-64 processor with MMX.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Each test gets its own Machine, and its body does not run if that Machine is not ready.
class MmxTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    // Runs the bytes (one instruction); returns the fault code or NO_FAULT.
    int64_t run(std::vector<uint8_t> bytes)
    {
        // Loading replaces the code only at the time of the call, so tests set registers and guest
        // memory first and rely on them still being there when the instruction runs.
        m.load_vector(bytes);
        return run_for_fault(m);
    }
    // n is the physical register number and does not move with the x87 top.
    uint64_t mm(unsigned n) { return mmx_get(m.cpu, n); }
    void set_mm(unsigned n, uint64_t v) { mmx_set(m.cpu, n, v); }

    Machine m;
};

TEST_F(MmxTest, StatedEdgeCases)
{
    struct row {
        const char* name;
        std::vector<uint8_t> bytes; // register forms: mm0 (reg), mm1 (rm)
        // The immediate shifts have no second operand; their mm1 of 0 is still checked to be
        // unchanged.
        uint64_t mm0, mm1, expected;
    };
    // Some rows traced. PADDSB: 0x7F + 1 stays at 0x7F and 0x80 + 0xFF (-128 - 1) stays at 0x80.
    // PMADDWD: two products of -32768 squared add up to 2^31, which wraps to 0x80000000. PSRLW
    // huge: the count is the whole 64-bit operand, so 0x8000000000000001 is not taken as 1 and
    // clears the words. PSRAD 40: a count past the width fills each doubleword with its sign.
    const row rows[] = {
        {"PADDSB", {0x0F, 0xEC, 0xC1}, 0x0000000000807F, 0x0000000000FF01, 0x000000000000807F},
        {"PADDUSB", {0x0F, 0xDC, 0xC1}, 0x00000000000010F0, 0x0000000000000520, 0x00000000000015FF},
        {"PSUBUSW", {0x0F, 0xD9, 0xC1}, 0x0000000000050001, 0x0000000000020002, 0x0000000000030000},
        {"PSUBSW", {0x0F, 0xE9, 0xC1}, 0x00000000007F8000, 0x0000000000800001, 0x00000000FFFF8000},
        {"PACKUSWB", {0x0F, 0x67, 0xC1}, 0x000000500123FF80, 0x7FFF8000000100FF, 0xFF0001FF0050FF00},
        {"PACKSSDW", {0x0F, 0x6B, 0xC1}, 0xFFFF000000012345, 0x80000000FFFFFFFF, 0x8000FFFF80007FFF},
        {"PCMPGTB", {0x0F, 0x64, 0xC1}, 0x000000000000FF01, 0x00000000000001FF, 0x00000000000000FF},
        {"PCMPEQW", {0x0F, 0x75, 0xC1}, 0x1234000000011111, 0x1234000100011112, 0xFFFF0000FFFF0000},
        {"PMADDWD", {0x0F, 0xF5, 0xC1}, 0x8000800080008000, 0x8000800080008000, 0x8000000080000000},
        {"PMULHW", {0x0F, 0xE5, 0xC1}, 0x00000000FFFF7FFF, 0x00000000FFFF7FFF, 0x0000000000003FFF},
        {"PMULLW", {0x0F, 0xD5, 0xC1}, 0x00000000FFFF7FFF, 0x00000000FFFF7FFF, 0x0000000000010001},
        {"PSRLQ 64", {0x0F, 0xD3, 0xC1}, 0xFFFFFFFFFFFFFFFF, 64, 0},
        {"PSLLW 16", {0x0F, 0xF1, 0xC1}, 0xFFFFFFFFFFFFFFFF, 16, 0},
        {"PSRLW 0", {0x0F, 0xD1, 0xC1}, 0x123456789ABCDEF0, 0, 0x123456789ABCDEF0},
        {"PSRLW 4", {0x0F, 0xD1, 0xC1}, 0x123456789ABCDEF0, 4, 0x0123056709AB0DEF},
        {"PSRLW huge", {0x0F, 0xD1, 0xC1}, 0x123456789ABCDEF0, 0x8000000000000001, 0},
        {"PSRAD 40", {0x0F, 0x72, 0xE0, 40}, 0x800000007FFFFFFF, 0, 0xFFFFFFFF00000000},
        {"PSRAW 3", {0x0F, 0x71, 0xE0, 3}, 0x8000400000100008, 0, 0xF000080000020001},
        {"PSLLQ 4", {0x0F, 0x73, 0xF0, 4}, 0x8765432112345678, 0, 0x7654321123456780},
        {"PSRLD 255", {0x0F, 0x72, 0xD0, 255}, 0xFFFFFFFFFFFFFFFF, 0, 0},
        {"0F 73 /4", {0x0F, 0x73, 0xE0, 8}, 0x8000000000000100, 0, 0xFF80000000000001},
        {"0F 73 /4 99", {0x0F, 0x73, 0xE0, 99}, 0x7000000000000100, 0, 0},
        {"PUNPCKLBW", {0x0F, 0x60, 0xC1}, 0x0000000044332211, 0x00000000DDCCBBAA, 0xDD44CC33BB22AA11},
        {"PUNPCKHWD", {0x0F, 0x69, 0xC1}, 0x4444333300000000, 0xDDDDCCCC00000000, 0xDDDD4444CCCC3333},
        {"PUNPCKLDQ", {0x0F, 0x62, 0xC1}, 0xFFFFFFFF11111111, 0xEEEEEEEE22222222, 0x2222222211111111},
        {"PANDN", {0x0F, 0xDF, 0xC1}, 0xFF00FF00FF00FF00, 0x0F0F0F0F0F0F0F0F, 0x000F000F000F000F},
        {"MOVQ mm0, mm1", {0x0F, 0x6F, 0xC1}, 1, 0x0102030405060708, 0x0102030405060708},
        {"MOVQ mm1, mm0", {0x0F, 0x7F, 0xC1}, 0x0102030405060708, 5, 0x0102030405060708},
    };
    for (const row& r : rows) {
        set_mm(0, r.mm0);
        set_mm(1, r.mm1);
        // 0x8D5 sets all six arithmetic flags (OF, SF, ZF, AF, PF, CF), so a handler that cleared
        // or recomputed one of them would show.
        m.cpu->eflags = 0x8D5;
        ASSERT_EQ(run(r.bytes), NO_FAULT) << r.name;
        // 7F is the store direction of MOVQ: mm0 is the source and the result is in mm1.
        if (r.bytes[1] == 0x7F) {
            EXPECT_EQ(mm(1), r.expected) << r.name;
        } else {
            EXPECT_EQ(mm(0), r.expected) << std::hex << r.name << " " << mm(0);
            EXPECT_EQ(mm(1), r.mm1) << "the source stays: " << r.name;
        }
        EXPECT_EQ(m.cpu->eflags, 0x8D5u) << "no MMX instruction changes the flags";
    }
}

TEST_F(MmxTest, MovdAndMemoryForms)
{
    // All ones beforehand, so the check shows that MOVD clears the upper half and does not merely
    // write the lower one.
    set_mm(0, 0xFFFFFFFFFFFFFFFF);
    m.cpu->eax = 0x12345678;
    ASSERT_EQ(run({0x0F, 0x6E, 0xC0}), NO_FAULT); // MOVD mm0, eax
    EXPECT_EQ(mm(0), 0x12345678u);
    set_mm(2, 0xAAAAAAAA87654321);
    ASSERT_EQ(run({0x0F, 0x7E, 0xD1}), NO_FAULT); // MOVD ecx, mm2
    EXPECT_EQ(m.cpu->ecx, 0x87654321u);
    // PUNPCKHDQ mm0, [edi]: the doubleword at +4 in the upper half, the old upper half of
    // mm0 in the lower half.
    m.cpu->edi = m.data();
    m.write<uint64_t>(m.data(), 0x2222222211111111);
    set_mm(0, 0x4444444433333333);
    ASSERT_EQ(run({0x0F, 0x6A, 0x07}), NO_FAULT);
    EXPECT_EQ(mm(0), 0x2222222244444444u);
    // The low unpacks read 32 bits: the doubleword after them is not part of the operand.
    set_mm(0, 0x0000000044332211);
    // A marker next to the operand. If the unpack used it, its bytes would turn up in the result,
    // and it also serves the MOVD store below.
    m.write<uint32_t>(m.data() + 4, 0xDEADBEEF);
    m.write<uint32_t>(m.data(), 0xDDCCBBAA);
    ASSERT_EQ(run({0x0F, 0x60, 0x07}), NO_FAULT);
    EXPECT_EQ(mm(0), 0xDD44CC33BB22AA11u);
    // MOVD [edi], mm / MOVQ [edi], mm / MOVNTQ [edi], mm / MOVQ mm, [edi]
    set_mm(3, 0x0102030405060708);
    ASSERT_EQ(run({0x0F, 0x7E, 0x1F}), NO_FAULT);
    // MOVD writes four bytes only: the low half of mm3 arrives and the marker at + 4 survives.
    EXPECT_EQ(m.read<uint64_t>(m.data()), 0xDEADBEEF05060708u);
    ASSERT_EQ(run({0x0F, 0x7F, 0x5F, 0x08}), NO_FAULT);
    EXPECT_EQ(m.read<uint64_t>(m.data() + 8), 0x0102030405060708u);
    ASSERT_EQ(run({0x0F, 0xE7, 0x5F, 0x10}), NO_FAULT);
    EXPECT_EQ(m.read<uint64_t>(m.data() + 16), 0x0102030405060708u);
    ASSERT_EQ(run({0x0F, 0x6F, 0x67, 0x08}), NO_FAULT); // MOVQ mm4, [edi + 8]
    EXPECT_EQ(mm(4), 0x0102030405060708u);
    // 0F 71 /6 with a memory operand shifts the four words stored there.
    m.write<uint64_t>(m.data() + 24, 0x8001400020001000);
    ASSERT_EQ(run({0x0F, 0x71, 0x77, 0x18, 0x01}), NO_FAULT); // PSLLW [edi + 24], 1
    // Each word shifts by itself. 0x8000 loses its top bit and becomes 0, and 0x4000 becomes
    // 0x8000 without carrying into the word above.
    EXPECT_EQ(m.read<uint64_t>(m.data() + 24), 0x0002800040002000u);
}

TEST_F(MmxTest, RegistersAreTheX87SlotsAndOnlyEmmsTouchesTags)
{
    // With the top at 5, ST(3) would be slot (5 + 3) mod 8 = 0, so mixing up the two numberings
    // would miss slot 3 and fail the check below.
    m.cpu->set_fpu_top(5);
    // Tags 0 and 1 differ from each other and from 3 (empty), so a MOVQ that changed or copied a
    // tag would be noticed.
    m.cpu->fpu_regs[3].tag = 0;
    m.cpu->fpu_regs[4].tag = 1;
    set_mm(4, 0x4000000000000000); // 2.0 as a double
    ASSERT_EQ(run({0x0F, 0x6F, 0xDC}), NO_FAULT); // MOVQ mm3, mm4
    EXPECT_EQ(m.cpu->fpu_regs[3].value, 2.0) << "MM3 is physical slot 3, not ST(3)";
    EXPECT_EQ(m.cpu->fpu_regs[3].tag, 0u);
    EXPECT_EQ(m.cpu->fpu_regs[4].tag, 1u);
    EXPECT_EQ(m.cpu->fpu_top(), 5u);
    // The bits where the x87 status word keeps its top are 0 in this value, while fpu_top() still
    // has to give 5 afterwards. The context keeps the top apart from fpu_sw.
    m.cpu->fpu_sw = 0x4700;
    ASSERT_EQ(run({0x0F, 0x77}), NO_FAULT); // EMMS
    for (const cpu_fpu_slot& slot : m.cpu->fpu_regs) {
        EXPECT_EQ(slot.tag, 3u);
    }
    EXPECT_EQ(m.cpu->fpu_top(), 5u);
    EXPECT_EQ(m.cpu->fpu_sw, 0x4700u);
    // EMMS marks the slots empty through their tags only, and the stored value stays.
    EXPECT_EQ(m.cpu->fpu_regs[3].value, 2.0);
}

TEST_F(MmxTest, FormsWithoutAHandlerFault)
{
    // For 71, 72 and 73 the reg field of the ModRM byte picks the operation: C0 is /0, C8 is /1,
    // D8 is /3, E8 is /5 and F8 is /7. E7 is refused only as a register form, since its memory
    // form is MOVNTQ. The last row repeats 0F 63 with the operand-size prefix.
    const std::vector<uint8_t> rows[] = {
        {0x0F, 0x63, 0xC1},       {0x0F, 0xF8, 0xC1},       {0x0F, 0xE1, 0xC1},       {0x0F, 0xE2, 0x07},
        {0x0F, 0x71, 0xC0, 1},    {0x0F, 0x72, 0xC8, 1},    {0x0F, 0x73, 0xD8, 1},    {0x0F, 0x73, 0xE8, 1},
        {0x0F, 0x73, 0xF8, 1},    {0x0F, 0xE7, 0xC1},       {0x66, 0x0F, 0x63, 0xC1},
    };
    for (const auto& bytes : rows) {
        set_mm(0, 0x1234);
        EXPECT_EQ(run(bytes), X86_FAULT_INVALID) << std::hex << int(bytes[1]) << " " << int(bytes[2]);
        // The fault has to come before a register is written.
        EXPECT_EQ(mm(0), 0x1234u);
    }
}

TEST_F(MmxTest, BothOperandSizesShareTheHandlersAnd107Exist)
{
    const x86_tables& t = x86_get_tables();
    const uint8_t opcodes[] = {0x60, 0x61, 0x62, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6E, 0x6F,
                               0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x7E, 0x7F, 0xD1, 0xD2, 0xD3, 0xD5,
                               0xD8, 0xD9, 0xDB, 0xDC, 0xDD, 0xDF, 0xE5, 0xE7, 0xE8, 0xE9, 0xEB, 0xEC, 0xED,
                               0xEF, 0xF1, 0xF2, 0xF3, 0xF5, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE};
    std::set<x86_handler> handlers;
    for (uint8_t opcode : opcodes) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
            const x86_handler h = t.dispatch[3][opcode * 256 + modrm];
            // Map 3 holds the 0F opcodes and map 2 the same opcodes after a 66 prefix. Equal
            // entries mean that the prefix does not select another operation here.
            ASSERT_EQ(h, t.dispatch[2][opcode * 256 + modrm]) << std::hex << int(opcode) << " " << modrm;
            if (h != &x86_invalid_opcode) {
                // The set keeps one entry for each function address, so a handler that serves many
                // ModRM values counts once. Adding or merging handlers changes the total expected
                // below.
                handlers.insert(h);
            }
        }
    }
    EXPECT_EQ(handlers.size(), 107u);
    // 66 0F FC runs PADDB on the MMX registers.
    set_mm(0, 0x0101);
    // Byte by byte: 0x01 + 0xFF wraps to 0 and 0x01 + 0x02 is 3. A carry between the bytes would
    // give 0x0400.
    set_mm(1, 0x02FF);
    ASSERT_EQ(run({0x66, 0x0F, 0xFC, 0xC1}), NO_FAULT);
    EXPECT_EQ(mm(0), 0x0300u);
}

// ---- Against the host's MMX unit ---------------------------------------------------------

// The host runs the same bytes: in 64-bit mode ModRM C1 names mm0, mm1 and 07 names [rdi].
struct host_frame {
    // The assembly addresses these fields as offsets 0, 8, 16 and 24, so their order and size must
    // not change.
    uint64_t mm0, mm1, memory, result;
};

template <uint8_t Op, uint8_t ModRM>
void host_binary(host_frame* f)
{
    // The LEA moves RDI to the memory field, so that ModRM 07 reads it as [rdi]. From there offset
    // 8 is frame offset 24, the result. RDI is changed, hence the read-write "+D" operand. %c
    // prints a constant without the $ that .byte would not accept. EMMS is needed because MMX
    // leaves the x87 registers marked in use, which would upset later x87 code.
    asm volatile("movq (%%rdi), %%mm0\n\t"
                 "movq 8(%%rdi), %%mm1\n\t"
                 "leaq 16(%%rdi), %%rdi\n\t"
                 ".byte 0x0F, %c[op], %c[modrm]\n\t"
                 "movq %%mm0, 8(%%rdi)\n\t"
                 "emms"
                 : "+D"(f)
                 : [op] "i"(Op), [modrm] "i"(ModRM)
                 : "memory", "mm0", "mm1");
}

struct oracle_row {
    const char* name;
    uint8_t op;
    void (*reg_form)(host_frame*);
    void (*memory_form)(host_frame*);
};

template <uint8_t Op>
constexpr oracle_row binary(const char* name)
{
    // The instruction bytes are assembled into the function, so each opcode and operand form needs
    // its own instantiation: C1 for mm0, mm1 and 07 for mm0, [rdi].
    return {name, Op, &host_binary<Op, 0xC1>, &host_binary<Op, 0x07>};
}

uint64_t random_operand(std::mt19937_64& rng)
{
    // Limits of the byte, word and doubleword lanes. Purely random operands would rarely meet the
    // extreme values where saturation and wrapping happen.
    const uint64_t patterns[] = {0, ~uint64_t{0}, 0x8000800080008000, 0x7FFF7FFF7FFF7FFF, 0x8080808080808080,
                                 0x7F7F7F7F7F7F7F7F, 0x0000000100000001, 0xFFFF0000FFFF0000, 0x00FF00FF00FF00FF};
    const uint64_t pick = rng();
    // The low two bits choose a pattern in about one case of four, and the bits from 8 up choose
    // which one, so the two choices do not share bits.
    if (pick % 4 == 0) {
        return patterns[(pick >> 8) % std::size(patterns)];
    }
    return rng();
}

TEST_F(MmxTest, BinaryFormsMatchTheHostProcessor)
{
    const oracle_row rows[] = {
        binary<0xFC>("PADDB"),   binary<0xFD>("PADDW"),    binary<0xFE>("PADDD"),    binary<0xF9>("PSUBW"),
        binary<0xFA>("PSUBD"),   binary<0xEC>("PADDSB"),   binary<0xED>("PADDSW"),   binary<0xE8>("PSUBSB"),
        binary<0xE9>("PSUBSW"),  binary<0xDC>("PADDUSB"),  binary<0xDD>("PADDUSW"),  binary<0xD8>("PSUBUSB"),
        binary<0xD9>("PSUBUSW"), binary<0xD5>("PMULLW"),   binary<0xE5>("PMULHW"),   binary<0xF5>("PMADDWD"),
        binary<0x74>("PCMPEQB"), binary<0x75>("PCMPEQW"),  binary<0x76>("PCMPEQD"),  binary<0x64>("PCMPGTB"),
        binary<0x65>("PCMPGTW"), binary<0x66>("PCMPGTD"),  binary<0xDB>("PAND"),     binary<0xDF>("PANDN"),
        binary<0xEB>("POR"),     binary<0xEF>("PXOR"),     binary<0x6B>("PACKSSDW"), binary<0x67>("PACKUSWB"),
        binary<0x60>("PUNPCKLBW"), binary<0x61>("PUNPCKLWD"), binary<0x62>("PUNPCKLDQ"), binary<0x68>("PUNPCKHBW"),
        binary<0x69>("PUNPCKHWD"), binary<0x6A>("PUNPCKHDQ"), binary<0x6F>("MOVQ"),
        binary<0xF1>("PSLLW"),   binary<0xF2>("PSLLD"),    binary<0xF3>("PSLLQ"),    binary<0xD1>("PSRLW"),
        binary<0xD2>("PSRLD"),   binary<0xD3>("PSRLQ"),
    };
    // A fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261218);
    // Guest ModRM 07 is [edi], the counterpart of the host's [rdi].
    m.cpu->edi = m.data();
    for (const oracle_row& r : rows) {
        // Picks D1 to D3 and F1 to F3 from the rows. The unpacks 61 and 62 have the same low
        // digits but lie below 0xD1.
        const bool shift = (r.op & 0x0F) >= 1 && (r.op & 0x0F) <= 3 && r.op >= 0xD1;
        for (int i = 0; i < 200; ++i) {
            host_frame f{random_operand(rng), random_operand(rng), random_operand(rng), 0};
            if (shift) {
                // A random 64-bit count is nearly sure to exceed the lane width and give 0. The
                // first 100 rounds therefore use 0 to 79, on both sides of 16, 32 and 64, and the
                // rest keep the full operands to test large counts.
                f.mm1 = i < 100 ? rng() % 80 : f.mm1;
                f.memory = i < 100 ? rng() % 80 : f.memory;
            }
            for (bool memory : {false, true}) {
                // The host function writes its result into the frame, so it gets a copy and f
                // stays the common input for both forms.
                host_frame h = f;
                (memory ? r.memory_form : r.reg_form)(&h);
                set_mm(0, f.mm0);
                set_mm(1, f.mm1);
                m.write<uint64_t>(m.data(), f.memory);
                ASSERT_EQ(run({0x0F, r.op, static_cast<uint8_t>(memory ? 0x07 : 0xC1)}), NO_FAULT);
                // ASSERT stops at the first difference, which keeps one broken handler from
                // printing hundreds of lines.
                ASSERT_EQ(mm(0), h.result) << r.name << (memory ? " memory" : " register") << std::hex << " d "
                                           << f.mm0 << " s " << (memory ? f.memory : f.mm1);
            }
        }
    }
}

template <uint8_t Op, uint8_t ModRM, uint8_t Imm>
void host_shift_immediate(host_frame* f)
{
    // RDI is not moved here, so the result is at its plain frame offset 24 and "D" can be an input
    // only. The shift count is part of the instruction bytes and has to be a compile-time
    // constant.
    asm volatile("movq (%%rdi), %%mm0\n\t"
                 ".byte 0x0F, %c[op], %c[modrm], %c[imm]\n\t"
                 "movq %%mm0, 24(%%rdi)\n\t"
                 "emms"
                 :
                 : "D"(f), [op] "i"(Op), [modrm] "i"(ModRM), [imm] "i"(Imm)
                 : "memory", "mm0");
}

// The index sequence turns the counts into template arguments, and the fold pushes one case for
// each. Index 4 gives 36 both as the guest's last byte and as the host function's Imm, so the two
// sides cannot drift apart.
template <uint8_t Op, uint8_t ModRM, size_t... Imm>
void add_immediate_cases(std::vector<std::pair<std::vector<uint8_t>, void (*)(host_frame*)>>& cases,
                         std::index_sequence<Imm...>)
{
    (cases.push_back({{0x0F, Op, ModRM, static_cast<uint8_t>(Imm * 9)}, &host_shift_immediate<Op, ModRM, Imm * 9>}),
     ...);
}

TEST_F(MmxTest, ImmediateShiftsMatchTheHostProcessor)
{
    // Each pair holds the guest bytes and the host function that runs the same shift. Counts in
    // steps of 9 fall on both sides of each lane width: 9 and 18 around 16, 27 and 36 around 32,
    // 63 and 72 around 64.
    std::vector<std::pair<std::vector<uint8_t>, void (*)(host_frame*)>> cases;
    // reg /2 (0xD0), /4 (0xE0), /6 (0xF0) on mm0; counts 0, 9, ..., 72. 0F 73 /4 has no
    // host instruction.
    add_immediate_cases<0x71, 0xD0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x71, 0xE0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x71, 0xF0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x72, 0xD0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x72, 0xE0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x72, 0xF0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x73, 0xD0>(cases, std::make_index_sequence<9>{});
    add_immediate_cases<0x73, 0xF0>(cases, std::make_index_sequence<9>{});
    std::mt19937_64 rng(7);
    // Eight groups of nine counts make 72 cases, each run with 20 operands.
    for (const auto& [bytes, host] : cases) {
        for (int i = 0; i < 20; ++i) {
            host_frame f{random_operand(rng), 0, 0, 0};
            // The host writes only the result field, so f.mm0 still holds the input when the guest
            // register is set from it.
            host(&f);
            set_mm(0, f.mm0);
            ASSERT_EQ(run(bytes), NO_FAULT);
            ASSERT_EQ(mm(0), f.result) << std::hex << int(bytes[1]) << " " << int(bytes[2]) << " " << int(bytes[3]);
        }
    }
}

} // namespace
