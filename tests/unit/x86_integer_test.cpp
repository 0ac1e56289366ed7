// The interpreter's integer handlers (arithmetic and logic, shifts and rotates, bit tests,
// bit scans and SETcc) run through x86_interpret on the real guest reservation: tables of
// instruction bytes with the registers, flag image and memory before and after.
#include "x86_test_support.h"

#include <array>
#include <atomic>
#include <string>
#include <thread>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// The initializer exists for its side effect: it registers the environment before main runs, so
// googletest sets it up ahead of the first test. Googletest takes ownership of the object, so
// nothing here may delete it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// The tables below fill this by position, so the field order matters. The last value is a flag
// image in EFLAGS layout: CF 0x1, PF 0x4, AF 0x10, ZF 0x40, SF 0x80, OF 0x800. The frequent input
// 0x8D5 is all six set, which shows up a flag that is wrongly kept or wrongly cleared.
struct regs {
    uint32_t eax, ecx, edx, ebx, flags;
};

// Eight doublewords of guest memory; a case that uses memory gets EBX = the address of
// word 4, so [ebx - 16] to [ebx + 15] lie in the window.
using window = std::array<uint32_t, 8>;
// Register-only cases use this for both window images, so check() also proves that they left the
// window at zero.
constexpr window NO_MEMORY{};

// Rows are positional aggregates. A case that needs window contents must therefore give the memory
// flag before them, and a row that stops after out is a register-only case.
struct integer_case {
    const char* name;
    // Holds exactly one instruction, prefixes and immediates included, because check() expects EIP
    // to have advanced by the size of this vector.
    std::vector<uint8_t> code;
    regs in;
    regs out; // out.ebx is not compared for memory cases (it holds the window address)
    // When true, prepare() points EBX at word 4 of the window and ignores in.ebx.
    bool memory = false;
    window memory_in = NO_MEMORY;
    window memory_out = NO_MEMORY;
};

// One Machine serves all cases of a test, so each case has to go through prepare(), which resets
// it and writes all the state that the case depends on. check() then runs the case and compares
// registers, flags, window and EIP.
class X86IntegerTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no case runs on a machine
    // that is not ready.
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    uint32_t window_address() const { return m.data() + 0x100; }

    // Reset comes first, as the code, registers and window written after it are the starting state
    // of the case. The window is written for register-only cases too, so leftovers of an earlier
    // memory case cannot reach the comparison in check().
    void prepare(const integer_case& c)
    {
        m.reset();
        m.load_vector(c.code);
        cpu_context* cpu = m.cpu;
        cpu->eax = c.in.eax;
        cpu->ecx = c.in.ecx;
        cpu->edx = c.in.edx;
        // Byte 16 is word 4, the middle of the window, which leaves room for operands with
        // negative displacements or negative bit offsets.
        cpu->ebx = c.memory ? window_address() + 16 : c.in.ebx;
        // The image is stored as given, without the reserved bit 1 that a real EFLAGS has set, and
        // the expected images leave that bit out as well.
        cpu->eflags = c.in.flags;
        for (unsigned i = 0; i < 8; ++i) {
            m.write<uint32_t>(window_address() + 4 * i, c.memory_in[i]);
        }
    }

    void check(const integer_case& c)
    {
        SCOPED_TRACE(c.name);
        prepare(c);
        // A fatal assertion returns from check() alone. After an unexpected fault the comparisons
        // for this case are skipped, but the caller's loop goes on with the next row.
        ASSERT_EQ(run_for_fault(m), NO_FAULT);
        EXPECT_EQ(m.cpu->eax, c.out.eax);
        EXPECT_EQ(m.cpu->ecx, c.out.ecx);
        EXPECT_EQ(m.cpu->edx, c.out.edx);
        EXPECT_EQ(m.cpu->ebx, c.memory ? window_address() + 16 : c.out.ebx);
        // The whole image is compared, so flags that the architecture leaves undefined are pinned
        // too. MUL CL, for example, starts with 0x44 and must end with 0x845: CF and OF are added
        // while ZF and PF stay as they were.
        EXPECT_EQ(m.cpu->eflags, c.out.flags) << std::hex << m.cpu->eflags;
        // All eight words are compared, not just the operand, so a store of the wrong width or at
        // the wrong address shows up in a neighbouring word.
        for (unsigned i = 0; i < 8; ++i) {
            EXPECT_EQ(m.read<uint32_t>(window_address() + 4 * i), c.memory_out[i]) << "word " << i;
        }
        // EIP has to stop right behind the instruction. This catches a wrong length for a prefix,
        // displacement or immediate even when the result is right.
        EXPECT_EQ(m.cpu->eip, m.code() + c.code.size());
    }

    Machine m;
};

// Builds a window that is zero except for the doubleword EBX points to. Guest memory is
// little-endian, so [ebx+1] is bits 8 to 15 of the value: NOT on that byte turns 0x1234 into
// 0xED34.
window at4(uint32_t value)
{
    window w{};
    w[4] = value;
    return w;
}

// ---- Arithmetic and logic -------------------------------------------------------------------

TEST_F(X86IntegerTest, ArithmeticAndLogic)
{
    // Each row gives name, bytes, registers before and registers after, in the order EAX, ECX,
    // EDX, EBX, flags. In the first row 0x7F + 1 = 0x80 overflows the signed byte, turns negative
    // and carries out of the low digit: OF 0x800 + SF 0x80 + AF 0x10 = 0x890. The ADC and SBB rows
    // with an all-ones operand and CF set matter because operand plus carry wraps to 0 in the
    // operand's width; a handler that adds them first in that width would lose the carry or
    // borrow.
    const integer_case cases[] = {
        {"ADD AL, 1 (0x7F)", {0x04, 0x01}, {0x7F, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0x890}},
        {"ADD EAX, 1 (-1)", {0x83, 0xC0, 0x01}, {0xFFFFFFFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0x55}},
        {"ADD EAX, imm32", {0x05, 0x01, 0x00, 0x00, 0x00}, {0xFFFFFFFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0x55}},
        {"ADD AX, 1 keeps the high half", {0x66, 0x83, 0xC0, 0x01}, {0xFFFFFFFF, 0, 0, 0, 0},
         {0xFFFF0000, 0, 0, 0, 0x55}},
        {"ADD AX, imm16", {0x66, 0x05, 0x34, 0x12}, {0xAAAA0001, 0, 0, 0, 0}, {0xAAAA1235, 0, 0, 0, 0x04}},
        {"ADD AL, AH", {0x00, 0xE0}, {0x0102, 0, 0, 0, 0}, {0x0103, 0, 0, 0, 0x04}},
        {"SUB AL, AL clears every other bit", {0x28, 0xC0}, {0x55, 0, 0, 0, 0x8D5}, {0, 0, 0, 0, 0x44}},
        {"CMP AX, 0xFFFF as 83 /7", {0x66, 0x83, 0xF8, 0xFF}, {0xFFFF, 0, 0, 0, 0x1}, {0xFFFF, 0, 0, 0, 0x44}},
        {"CMP EAX, ECX writes nothing", {0x39, 0xC8}, {1, 2, 0, 0, 0}, {1, 2, 0, 0, 0x95}},
        {"ADC AL, 0 without carry", {0x14, 0x00}, {5, 0, 0, 0, 0}, {5, 0, 0, 0, 0x04}},
        {"ADC AL, 0xFF with carry", {0x14, 0xFF}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0x55}},
        {"SBB AL, 0xFF without borrow", {0x1C, 0xFF}, {0xFF, 0, 0, 0, 0}, {0, 0, 0, 0, 0x44}},
        {"SBB AL, 0xFF with borrow", {0x1C, 0xFF}, {0xFF, 0, 0, 0, 0x1}, {0xFF, 0, 0, 0, 0x95}},
        {"SBB EAX, ECX with borrow", {0x19, 0xC8}, {0, 0xFFFFFFFF, 0, 0, 0x1}, {0, 0xFFFFFFFF, 0, 0, 0x55}},
        {"AND EAX, ECX", {0x21, 0xC8}, {0xF0F0F0F0, 0x8000FFFF, 0, 0, 0x8D5}, {0x8000F0F0, 0x8000FFFF, 0, 0, 0x84}},
        {"OR CL, imm8 (80 /1)", {0x80, 0xC9, 0x0F}, {0, 0x1230, 0, 0, 0x1}, {0, 0x123F, 0, 0, 0x04}},
        {"XOR CL, imm8 (82 /6)", {0x82, 0xF1, 0xFF}, {0, 0x12FF, 0, 0, 0}, {0, 0x1200, 0, 0, 0x44}},
        {"SUB DX, imm16 (81 /5)", {0x66, 0x81, 0xEA, 0x01, 0x00}, {0, 0, 0x10000, 0, 0}, {0, 0, 0x1FFFF, 0, 0x95}},
        {"TEST AL, imm8 writes nothing", {0xA8, 0x80}, {0x80, 0, 0, 0, 0x801}, {0x80, 0, 0, 0, 0x80}},
        {"TEST ECX, imm32 (F7 /0)", {0xF7, 0xC1, 0x00, 0x00, 0x00, 0x80}, {0, 0x80000000, 0, 0, 0},
         {0, 0x80000000, 0, 0, 0x84}},
        {"INC EAX keeps CF", {0x40}, {0x7FFFFFFF, 0, 0, 0, 0x1}, {0x80000000, 0, 0, 0, 0x895}},
        {"INC CX (16-bit) wraps", {0x66, 0x41}, {0, 0x1FFFF, 0, 0, 0}, {0, 0x10000, 0, 0, 0x54}},
        {"DEC BL (FE /1)", {0xFE, 0xCB}, {0, 0, 0, 0x180, 0x1}, {0, 0, 0, 0x17F, 0x811}},
        {"NEG AL of 0", {0xF6, 0xD8}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0x44}},
        {"NEG AL of 0x80", {0xF6, 0xD8}, {0x80, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0x881}},
        {"NOT EAX changes no flag", {0xF7, 0xD0}, {0x0F0F0F0F, 0, 0, 0, 0x8D5}, {0xF0F0F0F0, 0, 0, 0, 0x8D5}},
        {"MUL CL", {0xF6, 0xE1}, {0x10, 0x10, 0, 0, 0x44}, {0x100, 0x10, 0, 0, 0x845}},
        {"MUL ECX into EDX:EAX", {0xF7, 0xE1}, {0x80000000, 4, 7, 0, 0x840}, {0, 4, 2, 0, 0x841}},
        {"IMUL CL (one operand)", {0xF6, 0xE9}, {0xFF, 1, 0, 0, 0x8D5}, {0xFFFF, 1, 0, 0, 0xD4}},
        {"IMUL CX (one operand)", {0x66, 0xF7, 0xE9}, {0x4000, 2, 0xAAAA0000, 0, 0}, {0x8000, 2, 0xAAAA0000, 0, 0x801}},
        {"IMUL EAX, ECX", {0x0F, 0xAF, 0xC1}, {0x40000000, 2, 0, 0, 0}, {0x80000000, 2, 0, 0, 0x801}},
        {"IMUL EAX, ECX, imm8", {0x6B, 0xC1, 0xFD}, {0, 5, 0, 0, 0x801}, {0xFFFFFFF1, 5, 0, 0, 0}},
        {"IMUL AX, CX, imm16", {0x66, 0x69, 0xC1, 0x00, 0x01}, {0xFFFF0000, 0x0180, 0, 0, 0},
         {0xFFFF8000, 0x0180, 0, 0, 0x801}},
        {"DIV CL", {0xF6, 0xF1}, {1000, 7, 0, 0, 0x8D5}, {0x068E, 7, 0, 0, 0x8D5}},
        {"DIV ECX", {0xF7, 0xF1}, {0, 0x10, 1, 0, 0}, {0x10000000, 0x10, 0, 0, 0}},
        {"IDIV CL of -7 by 2", {0xF6, 0xF9}, {0xFFF9, 2, 0, 0, 0}, {0xFFFD, 2, 0, 0, 0}},
        {"IDIV CX", {0x66, 0xF7, 0xF9}, {0x1111FFF9, 0xFFFE, 0x2222FFFF, 0, 0}, {0x11110003, 0xFFFE, 0x2222FFFF, 0, 0}},
        {"IDIV ECX by -1", {0xF7, 0xF9}, {0x80000001, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}, {0x7FFFFFFF, 0xFFFFFFFF, 0, 0, 0}},
        {"AAM 10", {0xD4, 0x0A}, {63, 0, 0, 0, 0x8D5}, {0x0603, 0, 0, 0, 0x04}},
        {"AAD 10", {0xD5, 0x0A}, {0x0607, 0, 0, 0, 0x8D5}, {0x0043, 0, 0, 0, 0}},
        {"AAD 16", {0xD5, 0x10}, {0x0102, 0, 0, 0, 0}, {0x0012, 0, 0, 0, 0x04}},
        {"DAA of 0x9A", {0x27}, {0x9A, 0, 0, 0, 0}, {0x00, 0, 0, 0, 0x55}},
        {"DAA of 0x15 with AF", {0x27}, {0x15, 0, 0, 0, 0x10}, {0x1B, 0, 0, 0, 0x14}},
        {"DAS of 0x9A", {0x2F}, {0x9A, 0, 0, 0, 0}, {0x34, 0, 0, 0, 0x11}},
        {"DAS keeps the borrow of the low digit", {0x2F}, {0x03, 0, 0, 0, 0x10}, {0xFD, 0, 0, 0, 0x91}},
        {"AAA of 0x010B", {0x37}, {0x010B, 0, 0, 0, 0}, {0x0201, 0, 0, 0, 0x11}},
        {"AAA keeps the other flags", {0x37}, {0x0105, 0, 0, 0, 0x8C4}, {0x0105, 0, 0, 0, 0x8C4}},
        {"AAS of 0x0200 with AF", {0x3F}, {0x0200, 0, 0, 0, 0x10}, {0x010A, 0, 0, 0, 0x11}},
        {"XADD EAX, EAX", {0x0F, 0xC1, 0xC0}, {3, 0, 0, 0, 0}, {6, 0, 0, 0, 0x04}},
        {"XADD CL, DL", {0x0F, 0xC0, 0xD1}, {0, 0xF0, 0x20, 0, 0}, {0, 0x10, 0xF0, 0, 0x01}},
        {"CMPXCHG ECX, EDX equal", {0x0F, 0xB1, 0xD1}, {7, 7, 9, 0, 0}, {7, 9, 9, 0, 0x44}},
        {"CMPXCHG CX, DX not equal", {0x66, 0x0F, 0xB1, 0xD1}, {0xAAAA0005, 0x6, 9, 0, 0},
         {0xAAAA0006, 0x6, 9, 0, 0x95}},
        {"BSWAP EAX", {0x0F, 0xC8}, {0xFF, 0, 0, 0, 0x8D5}, {0xFF000000, 0, 0, 0, 0x8D5}},
        {"BSWAP EDX", {0x0F, 0xCA}, {0, 0, 0x12345678, 0, 0}, {0, 0, 0x78563412, 0, 0}},
        // Memory forms: [ebx] is word 4 of the window.
        {"ADD [ebx], EAX", {0x01, 0x03}, {5, 0, 0, 0, 0}, {5, 0, 0, 0, 0x04}, true, at4(10), at4(15)},
        {"LOCK ADD [ebx], EAX", {0xF0, 0x01, 0x03}, {5, 0, 0, 0, 0}, {5, 0, 0, 0, 0x04}, true, at4(10), at4(15)},
        {"SUB EAX, [ebx+4]", {0x2B, 0x43, 0x04}, {5, 0, 0, 0, 0}, {3, 0, 0, 0, 0x04}, true,
         {0, 0, 0, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 0, 2, 0, 0}},
        {"ADC word [ebx-2], imm8", {0x66, 0x83, 0x53, 0xFE, 0x01}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0x11}, true,
         {0, 0, 0, 0xFFFF1234, 0, 0, 0, 0}, {0, 0, 0, 0x00011234, 0, 0, 0, 0}},
        {"CMP byte [ebx], imm8 writes nothing", {0x80, 0x3B, 0x80}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x44}, true,
         at4(0x80), at4(0x80)},
        {"INC dword [ebx]", {0xFF, 0x03}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0x55}, true, at4(0xFFFFFFFF), at4(0)},
        {"NOT byte [ebx+1]", {0xF6, 0x53, 0x01}, {0, 0, 0, 0, 0x8D5}, {0, 0, 0, 0, 0x8D5}, true, at4(0x1234),
         at4(0xED34)},
        {"NEG dword [ebx]", {0xF7, 0x1B}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x95}, true, at4(1), at4(0xFFFFFFFF)},
        {"MUL dword [ebx]", {0xF7, 0x23}, {3, 0, 0, 0, 0}, {9, 0, 0, 0, 0}, true, at4(3), at4(3)},
        {"CMPXCHG [ebx], ECX equal", {0x0F, 0xB1, 0x0B}, {5, 9, 0, 0, 0}, {5, 9, 0, 0, 0x44}, true, at4(5), at4(9)},
        {"CMPXCHG [ebx], ECX not equal", {0x0F, 0xB1, 0x0B}, {5, 9, 0, 0, 0}, {6, 9, 0, 0, 0x95}, true, at4(6),
         at4(6)},
        {"XADD [ebx], ECX", {0x0F, 0xC1, 0x0B}, {0, 2, 0, 0, 0}, {0, 1, 0, 0, 0x04}, true, at4(1), at4(3)},
        {"XADD unaligned [ebx+1], CX", {0x66, 0x0F, 0xC1, 0x4B, 0x01}, {0, 0x0101, 0, 0, 0}, {0, 0x0302, 0, 0, 0x04},
         true, at4(0x00030200), at4(0x00040300)},
    };
    for (const integer_case& c : cases) {
        check(c);
    }
}

// Faults raise their code before anything is written.
TEST_F(X86IntegerTest, DivideErrorsChangeNothing)
{
    // The empty out is never read here, since the loop compares against in. Besides zero divisors,
    // the rows hold quotients that do not fit: 0x1000 / 0x10 = 0x100 is too large for AL. In the
    // rows that divide the most negative dividend by -1, such as EDX:EAX = -2^63, the same signed
    // division would overflow on the host, so it has to be caught before it is carried out.
    const integer_case cases[] = {
        {"DIV ECX by 0", {0xF7, 0xF1}, {1, 0, 2, 0, 0x8D5}, {}},
        {"DIV ECX quotient too large", {0xF7, 0xF1}, {0, 1, 1, 0, 0x8D5}, {}},
        {"DIV CL quotient too large", {0xF6, 0xF1}, {0x1000, 0x10, 0, 0, 0}, {}},
        {"IDIV ECX: -2^31 by -1", {0xF7, 0xF9}, {0x80000000, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}, {}},
        {"IDIV ECX: EDX 0x80000000, EAX 0 by -1", {0xF7, 0xF9}, {0, 0xFFFFFFFF, 0x80000000, 0, 0}, {}},
        {"IDIV CX: 0x80000000 by -1", {0x66, 0xF7, 0xF9}, {0, 0xFFFF, 0x8000, 0, 0}, {}},
        {"IDIV CL: 0x8000 by -1", {0xF6, 0xF9}, {0x8000, 0xFF, 0, 0, 0}, {}},
        {"IDIV dword [ebx] by 0", {0xF7, 0x3B}, {7, 0, 0, 0, 0x44}, {}, true},
        {"AAM 0", {0xD4, 0x00}, {0x1234, 0, 0, 0, 0x8D5}, {}},
    };
    // These cases cannot use check(), which insists on a run without a fault. The memory row gets
    // its zero divisor from word 4 of the default all-zero window.
    for (const integer_case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c);
        EXPECT_EQ(run_for_fault(m), X86_FAULT_DIVIDE);
        EXPECT_EQ(m.cpu->eax, c.in.eax);
        EXPECT_EQ(m.cpu->ecx, c.in.ecx);
        EXPECT_EQ(m.cpu->edx, c.in.edx);
        EXPECT_EQ(m.cpu->eflags, c.in.flags);
        // EIP must still point at the start of the faulting instruction, not behind it.
        EXPECT_EQ(m.cpu->eip, m.code());
    }
}

// LOCK-prefixed read-modify-write forms, XADD and CMPXCHG on shared guest memory from two
// host threads, each with its own CPU state: no update is lost.
TEST_F(X86IntegerTest, LockedUpdatesAreAtomicAcrossThreads)
{
    // ecx is the operand loaded before each execution, and per_step is how much one execution adds
    // to the counter. They differ when the instruction subtracts.
    struct locked_case {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t ecx;
        uint32_t per_step;
    };
    // The 16-bit SUB of 0xFFFF is a subtraction of -1, so it adds 1 modulo 2^16. In all rows the
    // LOCK prefix is byte 0, which puts an operand-size prefix at byte 1, where the calculation of
    // the expected total looks for it.
    const locked_case cases[] = {
        {"LOCK INC dword [ebx]", {0xF0, 0xFF, 0x03}, 0, 1},
        {"LOCK ADD dword [ebx], ECX", {0xF0, 0x01, 0x0B}, 3, 3},
        {"LOCK SUB word [ebx], CX", {0xF0, 0x66, 0x29, 0x0B}, 0xFFFF, 1},
        {"LOCK XADD dword [ebx], ECX", {0xF0, 0x0F, 0xC1, 0x0B}, 2, 2},
    };
    constexpr int steps = 100000;
    for (const locked_case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine other;
        // This assertion returns from the test, which is harmless here because no thread has been
        // started. Returning with a joinable std::thread alive would terminate the process.
        ASSERT_TRUE(other.ready());
        // The expected total has no starting value in it, so the counter has to read zero after
        // this reset.
        m.reset();
        // Both threads use this one address, in the data area of m. Each machine has its own
        // registers and loads its own copy of the code.
        uint32_t counter = m.data();
        Machine* machines[2] = {&m, &other};
        std::vector<std::thread> threads;
        for (Machine* machine : machines) {
            machine->load_vector(c.code);
            // The machine pointer is captured by value because the loop variable changes while the
            // thread runs. The case is captured by reference, which holds because the threads are
            // joined before the iteration ends.
            threads.emplace_back([machine, counter, &c] {
                for (int i = 0; i < steps; ++i) {
                    // Each execution moves EIP past the instruction, and XADD also replaces ECX
                    // with the old counter value, so the registers are loaded again for each step.
                    machine->cpu->eip = machine->code();
                    machine->cpu->ebx = counter;
                    machine->cpu->ecx = c.ecx;
                    x86_interpret(machine->cpu);
                }
            });
        }
        // Joining first makes all updates of both threads visible to the plain read of the counter
        // below.
        for (std::thread& thread : threads) {
            thread.join();
        }
        uint32_t expected = 2u * steps * c.per_step;
        // The 16-bit row wraps within its word: 2 * 100000 = 200000 leaves 200000 - 3 * 65536 =
        // 3392. No carry may reach the upper half, which the 32-bit read of the counter checks as
        // well.
        if (c.code[1] == 0x66) {
            expected &= 0xFFFF;
        }
        EXPECT_EQ(m.read<uint32_t>(counter), expected);
    }
}

// A compare-and-swap increment loop on LOCK CMPXCHG: every successful exchange counts once.
TEST_F(X86IntegerTest, LockedCompareExchangeLoopsCountEveryIncrement)
{
    Machine other;
    ASSERT_TRUE(other.ready());
    // This test does not reset the machine. It relies on the counter being zero in the new fixture
    // that googletest builds for each test.
    uint32_t counter = m.data();
    constexpr int increments = 50000;
    Machine* machines[2] = {&m, &other};
    std::vector<std::thread> threads;
    for (Machine* machine : machines) {
        machine->load({0xF0, 0x0F, 0xB1, 0x0B}); // LOCK CMPXCHG [ebx], ECX
        threads.emplace_back([machine, counter] {
            // done advances only after a successful exchange, so each thread adds exactly 50000
            // however often it has to retry.
            for (int done = 0; done < increments;) {
                // This read is separate from the exchange and may be out of date by then. That
                // costs one more round at most, because CMPXCHG compares memory with EAX again as
                // part of the locked operation.
                uint32_t seen = machine->read<uint32_t>(counter);
                machine->cpu->eip = machine->code();
                machine->cpu->eax = seen;
                machine->cpu->ecx = seen + 1;
                machine->cpu->ebx = counter;
                x86_interpret(machine->cpu);
                if ((machine->cpu->eflags & X86_ZF) != 0) {
                    ++done;
                } else {
                    // A failed exchange loads EAX with the value found in memory. If that equalled
                    // the value seen, the exchange should have succeeded, so a failure without a
                    // real mismatch is reported here.
                    EXPECT_NE(machine->cpu->eax, seen);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(m.read<uint32_t>(counter), 2u * increments);
}

// ---- Shifts and rotates ---------------------------------------------------------------------

TEST_F(X86IntegerTest, ShiftsAndRotates)
{
    // Counts are first reduced to their low 5 bits, so 32, 64 and 96 become 0 and leave even the
    // flags alone, while 9 or 17 can still exceed an 8- or 16-bit operand. Rotates through carry
    // turn width + 1 bits: RCR EAX, 31 is the 33-bit value CF:EAX turned left by 2, so with EAX =
    // 1 and CF = 1 bit 0 lands in bit 2 and the carry in bit 1, giving 6. A full ROL turn, such as
    // AX by 16, keeps the value but still updates CF and OF.
    const integer_case cases[] = {
        {"SHL AL, 9", {0xC0, 0xE0, 0x09}, {0xFF, 0, 0, 0, 0x8D5}, {0, 0, 0, 0, 0x44}},
        {"SHL AL, 8 takes the old bit 0", {0xC0, 0xE0, 0x08}, {0x01, 0, 0, 0, 0}, {0, 0, 0, 0, 0x845}},
        {"SHL EAX, 1", {0xD1, 0xE0}, {0x40000000, 0, 0, 0, 0x1}, {0x80000000, 0, 0, 0, 0x884}},
        {"SAL (reg 6) is SHL", {0xD1, 0xF0}, {0x40000000, 0, 0, 0, 0x1}, {0x80000000, 0, 0, 0, 0x884}},
        {"SHL EAX, 4: the bits shifted out equal the new sign", {0xC1, 0xE0, 0x04}, {0x18000001, 0, 0, 0, 0x800},
         {0x80000010, 0, 0, 0, 0x81}},
        {"SHL EAX, 4: the bits shifted out differ from the new sign", {0xC1, 0xE0, 0x04}, {0xF8000001, 0, 0, 0, 0},
         {0x80000010, 0, 0, 0, 0x881}},
        {"SHR EAX, 5 sets OF from the old sign", {0xC1, 0xE8, 0x05}, {0x80000000, 0, 0, 0, 0},
         {0x04000000, 0, 0, 0, 0x804}},
        {"SHR AX, CL past the width", {0x66, 0xD3, 0xE8}, {0xFFFF8001, 17, 0, 0, 0}, {0xFFFF0000, 17, 0, 0, 0x844}},
        {"SAR AL, 12 of 0x80", {0xC0, 0xF8, 0x0C}, {0x80, 0, 0, 0, 0}, {0xFF, 0, 0, 0, 0x85}},
        {"SAR AL, 12 of 0x7F", {0xC0, 0xF8, 0x0C}, {0x7F, 0, 0, 0, 0x801}, {0, 0, 0, 0, 0x44}},
        {"SAR AL, 8 of 0x80", {0xC0, 0xF8, 0x08}, {0x80, 0, 0, 0, 0}, {0xFF, 0, 0, 0, 0x85}},
        {"SHL EAX, 32 changes nothing", {0xC1, 0xE0, 0x20}, {0x12345678, 0, 0, 0, 0x8D5}, {0x12345678, 0, 0, 0, 0x8D5}},
        {"ROL EAX, CL = 64 changes nothing", {0xD3, 0xC0}, {0x12345678, 64, 0, 0, 0x800}, {0x12345678, 64, 0, 0, 0x800}},
        {"RCR AL, 96 changes nothing", {0xC0, 0xD8, 0x60}, {0x81, 0, 0, 0, 0x1}, {0x81, 0, 0, 0, 0x1}},
        {"ROL AX, 16 keeps AX, sets CF and OF", {0x66, 0xC1, 0xC0, 0x10}, {0x8001, 0, 0, 0, 0x8D4}, {0x8001, 0, 0, 0, 0xD5}},
        {"ROL AX, 16 of 0x8000", {0x66, 0xC1, 0xC0, 0x10}, {0x8000, 0, 0, 0, 0x1}, {0x8000, 0, 0, 0, 0x800}},
        {"ROR AL, 8 sets CF to bit 7", {0xC0, 0xC8, 0x08}, {0x80, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0x801}},
        {"ROL BH, 1", {0xD0, 0xC7}, {0, 0, 0, 0x8100, 0}, {0, 0, 0, 0x0300, 0x801}},
        {"ROR EDX, 4", {0xC1, 0xCA, 0x04}, {0, 0, 0x12345678, 0, 0}, {0, 0, 0x81234567, 0, 0x801}},
        {"RCL AL, 9 keeps AL and CF, sets OF", {0xC0, 0xD0, 0x09}, {0x80, 0, 0, 0, 0x1}, {0x80, 0, 0, 0, 0x1}},
        {"RCL AL, 9 without carry", {0xC0, 0xD0, 0x09}, {0x80, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0x800}},
        {"RCR AL, CL = 0 changes nothing", {0xD2, 0xD8}, {0x80, 0, 0, 0, 0x8D5}, {0x80, 0, 0, 0, 0x8D5}},
        {"RCR AL, 1 of 0x80 with carry", {0xD0, 0xD8}, {0x80, 0, 0, 0, 0x1}, {0xC0, 0, 0, 0, 0}},
        {"RCL AL, 1 of 0x80 without carry", {0xD0, 0xD0}, {0x80, 0, 0, 0, 0}, {0, 0, 0, 0, 0x801}},
        {"RCL AX, 17 keeps AX and CF", {0x66, 0xC1, 0xD0, 0x11}, {0x4000, 0, 0, 0, 0x1}, {0x4000, 0, 0, 0, 0x801}},
        {"RCR EAX, 31", {0xC1, 0xD8, 0x1F}, {0x00000001, 0, 0, 0, 0x1}, {0x00000006, 0, 0, 0, 0x800}},
        {"SHLD EAX, EBX, 4", {0x0F, 0xA4, 0xD8, 0x04}, {0x87654321, 0, 0, 0xABCDEF01, 0},
         {0x7654321A, 0, 0, 0xABCDEF01, 0x800}},
        {"SHLD EAX, EBX, CL", {0x0F, 0xA5, 0xD8}, {0x00000001, 31, 0, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 31, 0, 0xFFFFFFFF, 0x884}},
        {"SHRD AX, BX, 20", {0x66, 0x0F, 0xAC, 0xD8, 0x14}, {0x1234, 0, 0, 0xABCD, 0x1}, {0, 0, 0, 0xABCD, 0x44}},
        {"SHRD AX, BX, 16", {0x66, 0x0F, 0xAC, 0xD8, 0x10}, {0x1234, 0, 0, 0xABCD, 0}, {0xABCD, 0, 0, 0xABCD, 0x880}},
        {"SHLD AX, BX, 16", {0x66, 0x0F, 0xA4, 0xD8, 0x10}, {0x1235, 0, 0, 0xABCD, 0}, {0xABCD, 0, 0, 0xABCD, 0x881}},
        {"SHRD EAX, EBX, 0 changes nothing", {0x0F, 0xAC, 0xD8, 0x00}, {1, 0, 0, 2, 0x8D5}, {1, 0, 0, 2, 0x8D5}},
        {"SHL AH, 1 with the operand-size prefix", {0x66, 0xD0, 0xE4}, {0x4000, 0, 0, 0, 0}, {0x8000, 0, 0, 0, 0x880}},
        {"SHL dword [ebx], 1", {0xD1, 0x23}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x801}, true, at4(0x80000001), at4(2)},
        {"SAR word [ebx+2], CL", {0x66, 0xD3, 0x7B, 0x02}, {0, 4, 0, 0, 0}, {0, 4, 0, 0, 0x84}, true,
         at4(0x80001234), at4(0xF8001234)},
        {"SHRD [ebx], ECX, 8", {0x0F, 0xAC, 0x0B, 0x08}, {0, 0xAB, 0, 0, 0}, {0, 0xAB, 0, 0, 0x884}, true,
         at4(0x11223344), at4(0xAB112233)},
    };
    for (const integer_case& c : cases) {
        check(c);
    }
}

// ---- Bit tests, bit scans, SETcc --------------------------------------------------------------

TEST_F(X86IntegerTest, BitTestsScansAndSetcc)
{
    // With a register index and a memory operand, the index is signed and may leave the operand:
    // BTS [ebx], 40 is 32 + 8, so it sets bit 8 of the next doubleword, word 5 = 0x100. An
    // immediate index, or any index into a register, is reduced to the operand's width: BTC AX
    // with 0x1F flips bit 15. The BSF and BSR rows pin the flags the architecture leaves open: a
    // nonzero source clears them all, a zero source leaves ZF alone set.
    const integer_case cases[] = {
        {"BT [ebx], EAX = -1 tests bit 7 of the byte before", {0x0F, 0xA3, 0x03}, {0xFFFFFFFF, 0, 0, 0, 0x8D4},
         {0xFFFFFFFF, 0, 0, 0, 0x8D5}, true, {0, 0, 0, 0x80000000, 0, 0, 0, 0}, {0, 0, 0, 0x80000000, 0, 0, 0, 0}},
        {"BT [ebx], EAX = -32 tests bit 0 of the doubleword before", {0x0F, 0xA3, 0x03}, {0xFFFFFFE0, 0, 0, 0, 0},
         {0xFFFFFFE0, 0, 0, 0, 0x1}, true, {0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0, 0}},
        {"BT [ebx], EAX = 100 tests bit 4 of [ebx+12]", {0x0F, 0xA3, 0x03}, {100, 0, 0, 0, 0}, {100, 0, 0, 0, 0x1},
         true, {0, 0, 0, 0, 0, 0, 0, 0x10}, {0, 0, 0, 0, 0, 0, 0, 0x10}},
        {"BT [ebx], AX = 0xFFFF tests bit 15 of [ebx-2]", {0x66, 0x0F, 0xA3, 0x03}, {0xFFFF, 0, 0, 0, 0},
         {0xFFFF, 0, 0, 0, 0x1}, true, {0, 0, 0, 0x80000000, 0, 0, 0, 0}, {0, 0, 0, 0x80000000, 0, 0, 0, 0}},
        {"BT EAX, 35 tests bit 3", {0x0F, 0xBA, 0xE0, 0x23}, {0x8, 0, 0, 0, 0}, {0x8, 0, 0, 0, 0x1}},
        {"BT [ebx], 35 tests bit 3 at the address", {0x0F, 0xBA, 0x23, 0x23}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0},
         true, at4(0xFFFFFFF7), at4(0xFFFFFFF7)},
        {"BTS EAX, ECX keeps the other flags", {0x0F, 0xAB, 0xC8}, {0, 33, 0, 0, 0x8D4}, {2, 33, 0, 0, 0x8D4}},
        {"BTR EAX, imm8", {0x0F, 0xBA, 0xF0, 0x1F}, {0x80000001, 0, 0, 0, 0}, {1, 0, 0, 0, 0x1}},
        {"BTC AX, CX", {0x66, 0x0F, 0xBB, 0xC8}, {0xFFFF0000, 0x1F, 0, 0, 0x1}, {0xFFFF8000, 0x1F, 0, 0, 0}},
        {"BTS [ebx], ECX = 40", {0x0F, 0xAB, 0x0B}, {0, 40, 0, 0, 0}, {0, 40, 0, 0, 0}, true,
         {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0x100, 0, 0}},
        {"LOCK BTR [ebx], imm8", {0xF0, 0x0F, 0xBA, 0x33, 0x01}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0x1}, true, at4(3),
         at4(1)},
        {"BTC word [ebx], CX = -1", {0x66, 0x0F, 0xBB, 0x0B}, {0, 0xFFFF, 0, 0, 0}, {0, 0xFFFF, 0, 0, 0}, true,
         {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0x80000000, 0, 0, 0, 0}},
        {"BSF of 0 sets ZF alone and keeps the destination", {0x0F, 0xBC, 0xC1}, {0x1234, 0, 0, 0, 0x8D5},
         {0x1234, 0, 0, 0, 0x40}},
        {"BSF of 0x80", {0x0F, 0xBC, 0xC1}, {0x1234, 0x80, 0, 0, 0x8D5}, {7, 0x80, 0, 0, 0}},
        {"BSR AX, CX keeps the high half", {0x66, 0x0F, 0xBD, 0xC1}, {0xABCD0000, 0x8001, 0, 0, 0x40},
         {0xABCD000F, 0x8001, 0, 0, 0}},
        {"BSR EAX, [ebx]", {0x0F, 0xBD, 0x03}, {0, 0, 0, 0, 0}, {30, 0, 0, 0, 0}, true, at4(0x40000001),
         at4(0x40000001)},
        {"SETNLE with ZF 0 and SF = OF = 1", {0x0F, 0x9F, 0xC0}, {0xFFFFFF00, 0, 0, 0, 0x880}, {0xFFFFFF01, 0, 0, 0, 0x880}},
        {"SETNLE with ZF 1", {0x0F, 0x9F, 0xC0}, {0xFFFFFFFF, 0, 0, 0, 0x8C0}, {0xFFFFFF00, 0, 0, 0, 0x8C0}},
        {"SETP with PF", {0x0F, 0x9A, 0xC1}, {0, 0, 0, 0, 0x4}, {0, 1, 0, 0, 0x4}},
        {"SETP without PF", {0x66, 0x0F, 0x9A, 0xC1}, {0, 0xFF, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"SETE AH", {0x0F, 0x94, 0xC4}, {0x12345678, 0, 0, 0, 0x40}, {0x12340178, 0, 0, 0, 0x40}},
        {"SETBE byte [ebx+1]", {0x0F, 0x96, 0x43, 0x01}, {0, 0, 0, 0, 0x1}, {0, 0, 0, 0, 0x1}, true,
         at4(0xFFFFFFFF), at4(0xFFFF01FF)},
    };
    for (const integer_case& c : cases) {
        check(c);
    }
}

// Every condition against every combination of the five flags it reads.
TEST_F(X86IntegerTest, SetccFollowsTheConditionTable)
{
    // Bits 0 to 4 of the counter stand for CF, PF, ZF, SF and OF, so 32 rounds cover all their
    // combinations.
    for (uint32_t combination = 0; combination < 32; ++combination) {
        uint32_t flags = ((combination & 1) ? X86_CF : 0) | ((combination & 2) ? X86_PF : 0) |
                         ((combination & 4) ? X86_ZF : 0) | ((combination & 8) ? X86_SF : 0) |
                         ((combination & 16) ? X86_OF : 0);
        bool cf = combination & 1, pf = combination & 2, zf = combination & 4, sf = combination & 8,
             of = combination & 16;
        // Indexed by the low four bits of the opcode, with each odd entry the negation of the even
        // one before it. For combination 24 (SF and OF set, ZF clear), entry 15 is true, so 0F 9F
        // must write 1.
        const bool expected[16] = {of, !of, cf, !cf, zf, !zf, cf || zf, !cf && !zf,
                                   sf, !sf, pf, !pf, sf != of, sf == of, zf || sf != of, !zf && sf == of};
        for (uint8_t cc = 0; cc < 16; ++cc) {
            m.reset();
            m.load({0x0F, static_cast<uint8_t>(0x90 + cc), 0xC2}); // SETcc DL
            // The filler differs from both possible results in the low byte, so a missing write is
            // noticed for false conditions too, and the upper 24 bits show that nothing but DL was
            // written.
            m.cpu->edx = 0xAAAAAAAA;
            m.cpu->eflags = flags;
            m.step();
            EXPECT_EQ(m.cpu->edx, expected[cc] ? 0xAAAAAA01u : 0xAAAAAA00u) << int(cc) << " " << std::hex << flags;
            EXPECT_EQ(m.cpu->eflags, flags);
        }
    }
}

// The integer families fill exactly their slots of the opcode map, in the maps of their
// widths: every ModRM byte of a listed opcode (or group member) has an instruction, the
// unlisted members keep x86_invalid_opcode, and the width-less forms share one handler in
// both operand-size maps.
TEST_F(X86IntegerTest, TheIntegerFamiliesFillTheirSlotsOfTheOpcodeMap)
{
    const x86_tables& t = x86_get_tables();
    struct slots {
        bool escape;
        std::vector<uint8_t> opcodes;
        // F6 and F7 use 0xFD, which leaves out member 1; FE has 0x03, members 0 and 1; 0F BA has
        // 0xF0, members 4 to 7.
        uint8_t members; // bit n: ModRM reg n has an instruction (0xFF: no group)
        bool wide;       // the 16- and 32-bit maps hold different handlers
    };
    std::vector<uint8_t> classic8;
    std::vector<uint8_t> classic_wide;
    // Each row of eight opcodes gives three operand forms, each as a byte opcode with its wide
    // partner one above. The last two opcodes of a row are left out: 0x27, 0x2F, 0x37 and 0x3F are
    // listed separately, and the others are not checked here.
    for (uint8_t row = 0; row < 0x40; row += 8) {
        for (uint8_t op = row; op < row + 6; op += 2) {
            classic8.push_back(op);
            classic_wide.push_back(op + 1);
        }
    }
    std::vector<uint8_t> inc_dec;
    for (uint8_t op = 0x40; op < 0x50; ++op) {
        inc_dec.push_back(op);
    }
    std::vector<uint8_t> setcc;
    for (uint8_t op = 0x90; op < 0xA0; ++op) {
        setcc.push_back(op);
    }
    const slots listed[] = {
        {false, classic8, 0xFF, false},
        {false, classic_wide, 0xFF, true},
        {false, inc_dec, 0xFF, true},
        {false, {0x27, 0x2F, 0x37, 0x3F, 0xD4, 0xD5}, 0xFF, false},
        {false, {0x80, 0x82}, 0xFF, false},
        {false, {0x81, 0x83, 0x69, 0x6B, 0x85, 0xA9}, 0xFF, true},
        {false, {0x84, 0xA8}, 0xFF, false},
        {false, {0xF6}, 0xFD, false},
        {false, {0xF7}, 0xFD, true},
        {false, {0xFE}, 0x03, false},
        {false, {0xC0, 0xD0, 0xD2}, 0xFF, false},
        {false, {0xC1, 0xD1, 0xD3}, 0xFF, true},
        {true, {0xAF, 0xB1, 0xC1, 0xA3, 0xAB, 0xB3, 0xBB, 0xBC, 0xBD, 0xA4, 0xA5, 0xAC, 0xAD}, 0xFF, true},
        {true, {0xB0, 0xC0}, 0xFF, false},
        {true, setcc, 0xFF, false},
        {true, {0xBA}, 0xF0, true},
    };
    for (const slots& s : listed) {
        for (uint8_t op : s.opcodes) {
            SCOPED_TRACE(testing::Message() << (s.escape ? "0F " : "") << std::hex << int(op));
            // Maps 0 and 1 hold the one-byte opcodes and maps 2 and 3 the 0F ones, the 16-bit map
            // first in each pair. Each opcode owns 256 consecutive entries, one for each value of
            // the byte that follows it.
            x86_handler* narrow = t.dispatch[s.escape ? 2 : 0] + op * 256;
            x86_handler* wide = t.dispatch[s.escape ? 3 : 1] + op * 256;
            for (unsigned selector = 0; selector < 256; ++selector) {
                // Bits 3 to 5 of the selector are the ModRM reg field. For F6 with selector 0xC8
                // the field is 1, and bit 1 of 0xFD is clear, so the entry must be the
                // invalid-opcode handler.
                bool present = (s.members >> ((selector >> 3) & 7)) & 1;
                ASSERT_EQ(narrow[selector] != &x86_invalid_opcode, present) << selector;
                ASSERT_EQ(wide[selector] != &x86_invalid_opcode, present) << selector;
                // Absent members hold the same invalid-opcode handler in both maps, so comparing
                // the widths there would fail for wide groups such as F7.
                if (present) {
                    ASSERT_EQ(narrow[selector] != wide[selector], s.wide) << selector;
                }
            }
        }
    }
    // BSWAP has no 16-bit form; FF /0 and /1 are INC and DEC of 16 or 32 bits.
    for (uint8_t op = 0xC8; op < 0xD0; ++op) {
        EXPECT_EQ(t.dispatch[2][op * 256], &x86_invalid_opcode);
        EXPECT_NE(t.dispatch[3][op * 256], &x86_invalid_opcode);
    }
    // FF is checked apart from the table because a mask of 0x03 there would also demand that its
    // members 2 to 7 be invalid, which this test does not claim. The four bytes are /0 and /1,
    // each in a memory and a register form.
    for (unsigned modrm : {0x00u, 0x08u, 0xC0u, 0xC8u}) {
        EXPECT_NE(t.dispatch[0][0xFF * 256 + modrm], t.dispatch[1][0xFF * 256 + modrm]);
        EXPECT_NE(t.dispatch[1][0xFF * 256 + modrm], &x86_invalid_opcode);
    }
    // SAL (member 6) runs the SHL handlers.
    EXPECT_EQ(t.dispatch[1][0xD3 * 256 + 0xF0], t.dispatch[1][0xD3 * 256 + 0xE0]);
    // 0x30 and 0x20 are members 6 and 4 with a memory operand, which adds the byte-wide memory
    // form to the register form compared above.
    EXPECT_EQ(t.dispatch[1][0xC0 * 256 + 0x30], t.dispatch[1][0xC0 * 256 + 0x20]);
}

TEST_F(X86IntegerTest, EncodingsWithoutAnInstructionRaiseInvalidOpcode)
{
    // Immediates are included where the encoding would carry one, so the bytes are complete and
    // the fault comes from the opcode itself. 0F BA appears with a register and with a memory
    // operand, as each ModRM value has its own entry.
    const std::vector<uint8_t> encodings[] = {
        {0x0F, 0xBA, 0xC0, 0x01}, // 0F BA has only /4 to /7
        {0x0F, 0xBA, 0x03, 0x01},
        {0x66, 0x0F, 0xC8},       // BSWAP has no 16-bit form
        {0xF6, 0xC8, 0x00},       // F6 /1
        {0xF7, 0xC8, 0x00, 0x00, 0x00, 0x00},
        {0xFE, 0xD0},             // FE /2
        {0x0F, 0x0B},             // UD2
    };
    for (const auto& code : encodings) {
        m.reset();
        m.load_vector(code);
        // Recognizable values in EAX and the flags let the checks below show that the fault left
        // both as they were.
        m.cpu->eax = 0x1234;
        m.cpu->eflags = 0x8D5;
        EXPECT_EQ(run_for_fault(m), X86_FAULT_INVALID) << std::hex << int(code[1]);
        EXPECT_EQ(m.cpu->eax, 0x1234u);
        EXPECT_EQ(m.cpu->eflags, 0x8D5u);
        // EIP stays at the first byte of the encoding, so for the BSWAP case it points at the 66
        // prefix and not at the opcode.
        EXPECT_EQ(m.cpu->eip, m.code());
    }
}

} // namespace
