// The x87 emulator run through x86_interpret on the real guest reservation: the register
// stack with its tags and faults, rounding by the control word, loads and stores (the
// 80-bit format included), arithmetic and comparisons with their condition bits, the
// constants and functions, FPREM with the x87's quotient bits and partial steps, and the
// map of all 2,048 escape encodings.
#include "x86_test_support.h"

#include "vm/cpu/x87emu/x87emu.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Initialising a namespace-scope constant makes the registration run before main, so the
// environment is in place when the first test starts. GoogleTest takes ownership of the object, so
// nothing here may delete the pointer.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// These are the condition bits at their status word positions: 8, 9, 10 and 14. C3 stands apart
// because bits 11 to 13 hold TOP when the word is stored.
constexpr uint32_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000;
constexpr uint32_t CCC = C3 | C2 | C0;
// The fault codes expected in these tests are 1, 2 and 3, so this value cannot be mistaken for one
// of them.
constexpr uint32_t NOFAULT = 0xFFFF;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The fixture gives each test its own Machine. Tests seed the x87 state directly through push,
// stack and set_rc, execute guest bytes with run, then read the slots and status word back from
// the context.
class X87Test : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches a machine
    // that is not ready.
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    // Pushes a value the way FLD does (no overflow test: the tests set up legal stacks).
    void push(double v)
    {
        // After a reset TOP is 0, so the argument wraps to 0xFFFFFFFF. The slot lookup below
        // depends on TOP reading back as 7, which is what the tests expect after one push.
        m.cpu->set_fpu_top(m.cpu->fpu_top() - 1);
        cpu_fpu_slot& s = m.cpu->fpu_regs[m.cpu->fpu_top()];
        s.value = v;
        // Value and tag are separate fields and nothing links them. Code that edits a slot by hand
        // must set both, or instructions that go by the tag see the wrong class.
        s.tag = class_tag(v);
    }
    // Stack from the bottom up: stack({a, b}) leaves ST(0) = b, ST(1) = a.
    void stack(std::initializer_list<double> values)
    {
        for (double v : values) {
            push(v);
        }
    }
    // The mask wraps the index in both directions. With TOP 0, st(-1) is slot 7, the register just
    // popped; with TOP 7, st(1) is slot 0.
    cpu_fpu_slot& st(int i) { return m.cpu->fpu_regs[(m.cpu->fpu_top() + i) & 7]; }

    // Runs the bytes to their end; returns the fault code, or NOFAULT. x87 faults must
    // be the context's own record, with extra 0.
    uint32_t run(std::vector<uint8_t> bytes)
    {
        // Registers, stack and memory carry over from one run to the next, so a test can execute
        // an instruction, look at the state and go on. Only m.reset() starts afresh.
        m.load_vector(bytes);
        const uint32_t end = m.code() + static_cast<uint32_t>(bytes.size());
        try {
            // The step limit ends the loop when a wrongly decoded length makes EIP jump past the
            // end, which would otherwise never match.
            for (int i = 0; i < 64 && m.cpu->eip != end; ++i) {
                m.step();
            }
        } catch (x86_exception_t* fault) {
            // The fault is thrown as a pointer, so this checks identity and not just equal
            // contents. Effects of earlier instructions in the same bytes remain, and the EIP
            // check below is skipped for a faulting run.
            EXPECT_EQ(fault, x86_context_exception(m.cpu)) << "x87 faults use the context's record";
            EXPECT_EQ(fault->extra, 0);
            return static_cast<uint32_t>(fault->code);
        }
        // Reaching the exact end also proves that the decoder consumed the right number of bytes
        // for each instruction, displacements and SIB bytes included.
        EXPECT_EQ(m.cpu->eip, end);
        return NOFAULT;
    }

    // The escape byte and the ModRM reg field together select the instruction; for example 0xDD
    // with reg 3 is FSTP m64 and 0xDD with reg 0 is FLD m64.
    static std::vector<uint8_t> mem(uint8_t escape, unsigned reg, uint32_t address)
    {
        return mem_operand(escape, reg, address);
    }
    // The argument is the RC field already in place at bits 10 and 11: 0x000 is nearest even,
    // 0x400 down, 0x800 up and 0xC00 toward zero. The other control bits are kept.
    void set_rc(uint32_t rc) { m.cpu->fpu_cw = (m.cpu->fpu_cw & ~0xC00u) | rc; }

    Machine m;
};

// ---- State, stack and faults ----------------------------------------------------------

TEST_F(X87Test, NinthPushOverflowsWithC1AndLeavesTopDecremented)
{
    // TOP goes from 0 to 7 on the first push and down to 0 on the eighth, so the loop fills every
    // slot without a fault.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(run({0xD9, 0xE8}), NOFAULT); // FLD1
        EXPECT_EQ(m.cpu->fpu_top(), static_cast<uint32_t>(7 - i));
        EXPECT_EQ(m.cpu->fpu_sw & C1, 0u);
    }
    // The ninth push moves TOP from 0 back to 7, where the slot is still in use. The fault has
    // code 2, and TOP stays at the new position.
    EXPECT_EQ(run({0xD9, 0xE8}), 2u);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    EXPECT_NE(m.cpu->fpu_sw & C1, 0u);
    EXPECT_EQ(m.cpu->fpu_regs[7].value, 1.0);
    EXPECT_EQ(m.cpu->fpu_regs[7].tag, 0u);
}

// A store that pops must test the tag before it writes. Otherwise a faulting instruction would
// already have changed guest memory.
TEST_F(X87Test, PopsOfAnEmptyRegisterFaultBeforeWritingMemory)
{
    // The pattern is a sentinel: if the store wrote the empty slot's zero before faulting, the
    // read below would show it.
    m.write<uint64_t>(m.data(), 0x1122334455667788ull);
    EXPECT_EQ(run(mem(0xDD, 3, m.data())), 2u); // FSTP m64
    EXPECT_EQ(m.read<uint64_t>(m.data()), 0x1122334455667788ull);
    EXPECT_EQ(m.cpu->fpu_top(), 0u);
    // FFREE ST(0), then FSTP m64.
    m.reset();
    stack({5.0});
    // FFREE changes the tag alone, so the slot still holds 5.0 when FSTP finds it empty.
    EXPECT_EQ(run(cat({{0xDD, 0xC0}, mem(0xDD, 3, m.data())})), 2u);
    // Zero here relies on reset clearing the data area, since the first half of the test left its
    // sentinel at this address. TOP staying at 7 shows that no pop happened either.
    EXPECT_EQ(m.read<uint64_t>(m.data()), 0u);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
}

// Arithmetic does not test its operands for emptiness. After a reset the stale values are 0.0, so
// the sum is 0.0, and writing it gives ST(0) the zero tag in place of the empty one.
TEST_F(X87Test, EmptyOperandsReadTheirStaleValue)
{
    EXPECT_EQ(run({0xD8, 0xC1}), NOFAULT); // FADD ST(0), ST(1) after FNINIT
    EXPECT_EQ(st(0).value, 0.0);
    EXPECT_EQ(st(0).tag, 1u);
}

TEST_F(X87Test, FrndintRoundsByTheControlWord)
{
    struct row {
        double value;
        uint32_t rc;
        double expected;
    };
    // Despite its name this is minus 2^63, the value of INT64_MIN as a double. It is the expected
    // result for inputs beyond the 64-bit integer range, whatever their sign.
    const double two63 = -9223372036854775808.0;
    // Several values defeat shortcuts. 0.49999999999999994 is the largest double below 0.5, and
    // adding 0.5 before taking the floor would give 1. 4503599627370497 is 2^52 + 1, already an
    // integer, which the same shortcut would move to an even neighbour.
    const row rows[] = {
        {2.5, 0x000, 2.0},      {3.5, 0x000, 4.0},     {-2.5, 0x000, -2.0},   {2.4999, 0x000, 2.0},
        {-0.4, 0x000, -0.0},    {4503599627370497.0, 0x000, 4503599627370497.0},
        {0.49999999999999994, 0x000, 0.0},                {1.5, 0x400, 1.0},     {-1.5, 0x400, -2.0},
        {1.5, 0x800, 2.0},      {2.5, 0x800, 3.0},     {-1.5, 0xC00, -1.0},   {-0.5, 0xC00, -0.0},   {1e300, 0xC00, two63},
        {INF, 0xC00, two63},
    };
    for (const row& r : rows) {
        m.reset();
        set_rc(r.rc);
        stack({r.value});
        ASSERT_EQ(run({0xD9, 0xFC}), NOFAULT);
        // Comparing bit patterns separates -0.0 from 0.0, which == treats as equal. Rounding -0.4
        // must keep the sign.
        EXPECT_EQ(bits(st(0).value), bits(r.expected)) << r.value << " rc " << r.rc;
        EXPECT_EQ(st(0).tag, class_tag(r.expected));
    }
}

TEST_F(X87Test, StatusWordCarriesTopWhenStored)
{
    // A nonzero upper half of EAX shows that FNSTSW AX replaces only the low 16 bits.
    m.cpu->eax = 0xABCD0000;
    ASSERT_EQ(run(cat({{0xD9, 0xE8}, mem(0xDD, 7, m.data()), {0xDF, 0xE0}})), NOFAULT);
    // FLD1 leaves TOP at 7, and 7 shifted left by 11 is 0x3800. The field is merged in when the
    // word is stored, which is why fpu_sw itself is still 0 below.
    EXPECT_EQ(m.read<uint16_t>(m.data()), 0x3800);
    EXPECT_EQ(m.cpu->eax, 0xABCD3800u);
    EXPECT_EQ(m.cpu->fpu_sw, 0u) << "TOP lives in its own field";
}

TEST_F(X87Test, SubnormalsAreSpecialAndEveryClassHasItsTag)
{
    // Both zeros, both infinities, a NaN and subnormals of each sign are covered; 4.9e-324 is the
    // smallest positive double. The values go into memory as bit patterns, so no conversion can
    // alter them before the load.
    const double values[] = {1.0, -2.5, 0.0, -0.0, 4.9e-324, -2.2e-310, INF, -INF, NaN};
    for (double v : values) {
        m.reset();
        m.write<uint64_t>(m.data(), bits(v));
        ASSERT_EQ(run(mem(0xDD, 0, m.data())), NOFAULT); // FLD m64
        EXPECT_EQ(st(0).tag, class_tag(v)) << v;
    }
}

// Integer values into a slot: exact for 16 and 32 bits, 64-bit values past 2^53 rounded to
// the nearest double with ties to even; zero takes the zero tag.
TEST(X87SetTagged, IntegersConvertExactlyOrToNearestEven)
{
    cpu_fpu_slot slot{};
    x87_set_tagged_i16(slot, -32768);
    EXPECT_EQ(slot.value, -32768.0);
    EXPECT_EQ(slot.tag, X87_TAG_VALID);
    x87_set_tagged_i32(slot, 0);
    EXPECT_EQ(slot.tag, X87_TAG_ZERO);
    // The value is written as a subtraction because 2147483648 does not fit an int, so a plain
    // negated literal would have a wider type.
    x87_set_tagged_i32(slot, -2147483647 - 1);
    EXPECT_EQ(slot.value, -2147483648.0);
    // From 2^53 on, neighbouring doubles are 2 apart, so every odd integer just above it lies
    // exactly halfway between two doubles and must go to the one with the even significand.
    const int64_t two53 = int64_t{1} << 53;
    const struct {
        int64_t value;
        double expected;
    } wide[] = {
        {two53 + 1, 9007199254740992.0}, // tie: to the even 2^53
        {two53 + 3, 9007199254740996.0}, // tie: to the even 2^53 + 4
        {two53 + 2, 9007199254740994.0}, // exact
        {-two53 - 1, -9007199254740992.0},
        {INT64_MIN, -9223372036854775808.0},
    };
    for (const auto& c : wide) {
        x87_set_tagged_i64(slot, c.value);
        EXPECT_EQ(slot.value, c.expected) << c.value;
        EXPECT_EQ(slot.tag, X87_TAG_VALID);
    }
}

TEST_F(X87Test, FninitAndFnclex)
{
    stack({1.0, 2.0});
    m.cpu->fpu_sw = C3 | C1;
    // This differs from the initial 0x37F in the rounding field, so the FNINIT check below can
    // tell that the control word was really reloaded.
    m.cpu->fpu_cw = 0xC7F;
    testing::internal::CaptureStderr();
    ASSERT_EQ(run({0x9B, 0xDB, 0xE2}), NOFAULT); // FWAIT FNCLEX
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("FPU e2"), std::string::npos) << log;
    // Here FNCLEX is accepted and logged but leaves the condition bits and TOP as they were. Only
    // FNINIT, run next, resets them.
    EXPECT_EQ(m.cpu->fpu_sw, C3 | C1);
    EXPECT_EQ(m.cpu->fpu_top(), 6u);
    ASSERT_EQ(run({0xDB, 0xE3}), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_cw, 0x37Fu);
    EXPECT_EQ(m.cpu->fpu_sw, 0u);
    EXPECT_EQ(m.cpu->fpu_top(), 0u);
    // FNINIT also zeroes the values and not just the tags. Instructions that read empty registers
    // depend on this for a predictable result.
    for (const cpu_fpu_slot& s : m.cpu->fpu_regs) {
        EXPECT_EQ(s.tag, 3u);
        EXPECT_EQ(bits(s.value), 0u);
    }
}

// ---- Loads, stores and conversions ------------------------------------------------------

TEST_F(X87Test, M80StoresAndLoadsBack)
{
    struct row {
        double value;
        uint64_t significand;
        uint16_t word;
    };
    // The exponent is rebiased from 1023 to 16383 and the leading 1 becomes an explicit top bit.
    // For -3.0 = -1.5 * 2^1 that gives significand 0xC000000000000000, exponent 0x4000 and, with
    // the sign bit, 0xC000. 4.9e-324 is 2^-1074, and 16383 - 1074 is 0x3BCD.
    const row rows[] = {
        {1.0, 0x8000000000000000ull, 0x3FFF},
        {0.0, 0, 0x0000},
        {-0.0, 0, 0x8000},
        {INF, 0x8000000000000000ull, 0x7FFF},
        {-INF, 0x8000000000000000ull, 0xFFFF},
        {-3.0, 0xC000000000000000ull, 0xC000},
        {0x1p-1022, 0x8000000000000000ull, 0x3C01},
        // Subnormal doubles are normal 80-bit numbers.
        {0x1p-1023, 0x8000000000000000ull, 0x3C00},
        {0x1.8p-1070, 0xC000000000000000ull, 0x3BD1},
        {4.9e-324, 0x8000000000000000ull, 0x3BCD},
    };
    for (const row& r : rows) {
        m.reset();
        stack({r.value});
        // The filler covers two bytes more than the ten the format occupies, so a store that
        // writes twelve bytes is caught by the 0xEEEE check.
        std::memset(m.host(m.data()), 0xEE, 12);
        ASSERT_EQ(run(mem(0xDB, 7, m.data())), NOFAULT); // FSTP m80
        EXPECT_EQ(m.read<uint64_t>(m.data()), r.significand) << r.value;
        EXPECT_EQ(m.read<uint16_t>(m.data() + 8), r.word) << r.value;
        EXPECT_EQ(m.read<uint16_t>(m.data() + 10), 0xEEEE);
        // After the pop, st(-1) is the register that was stored; it must now be tagged empty.
        EXPECT_EQ(st(-1).tag, 3u);
        testing::internal::CaptureStderr();
        ASSERT_EQ(run(mem(0xDB, 5, m.data())), NOFAULT); // FLD m80
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bits(st(0).value), bits(r.value)) << r.value;
        EXPECT_EQ(st(0).tag, class_tag(r.value));
        // Only the infinities are logged as special values on loading. All other rows, the
        // subnormals included, must load silently.
        EXPECT_EQ(!std::isinf(r.value), log.empty()) << log;
    }
    // The 80-bit bytes of 1.0, spelled out.
    m.reset();
    stack({1.0});
    ASSERT_EQ(run(mem(0xDB, 7, m.data())), NOFAULT);
    const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(std::memcmp(m.host(m.data()), one, 10), 0);
}

TEST_F(X87Test, M80LoadsOfValuesWithoutADoubleFault1)
{
    struct row {
        uint64_t significand;
        uint16_t word;
        uint32_t fault;
        const char* line; // logged line, or nullptr for none
        uint64_t result;  // bits when loaded
    };
    // Exponent 0x43FF means 2^1024, just past the largest double, and 0x3BCC means 2^-1075, just
    // below the smallest. 0x4000000000000000 with 0x3FFF lacks the explicit leading bit and faults
    // without a log line.
    const row rows[] = {
        {0x8000000000000001ull, 0x0001, 1, "FPU: cannot load special value 0x00018000000000000001", 0},
        {0x8000000000000000ull, 0x43FF, 1, "FPU: cannot load special value 0x43ff8000000000000000", 0},
        {0x8000000000000000ull, 0x3BCC, 1, "FPU: cannot load special value 0x3bcc8000000000000000", 0},
        {0x4000000000000000ull, 0x3FFF, 1, nullptr, 0},
        {0x8000000000000000ull, 0x7FFF, NOFAULT, "FPU: load special value 0x7fff8000000000000000",
         0x7FF0000000000000ull},
        {0xC000000000000000ull, 0xFFFF, NOFAULT, "FPU: load special value 0xffffc000000000000000",
         0xFFF8000000000000ull},
        // Bits below the double's fraction are dropped, not rounded.
        {0x80000000000007FFull, 0x3FFF, NOFAULT, nullptr, 0x3FF0000000000000ull},
        {0x8000000000000FFFull, 0x3FFF, NOFAULT, nullptr, 0x3FF0000000000001ull},
        {0xFFFFFFFFFFFFFFFFull, 0x43FE, NOFAULT, nullptr, 0x7FEFFFFFFFFFFFFFull},
    };
    for (const row& r : rows) {
        m.reset();
        // The 7.0 is a marker. A load that faults must leave it in ST(0), and one that succeeds
        // must move it to ST(1).
        stack({7.0});
        m.write<uint64_t>(m.data(), r.significand);
        m.write<uint16_t>(m.data() + 8, r.word);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(mem(0xDB, 5, m.data())), r.fault) << std::hex << r.word;
        const std::string log = testing::internal::GetCapturedStderr();
        if (r.line != nullptr) {
            EXPECT_NE(log.find(r.line), std::string::npos) << log;
        } else {
            EXPECT_TRUE(log.empty()) << log;
        }
        if (r.fault == 1) {
            EXPECT_EQ(m.cpu->fpu_top(), 7u) << "the stack is unchanged";
            EXPECT_EQ(st(0).value, 7.0);
        } else {
            // The NaN row needs a bit comparison, since a NaN never equals itself. The all-ones
            // significand shows the truncation best: rounding up would have given infinity instead
            // of the largest double.
            EXPECT_EQ(bits(st(0).value), r.result);
            EXPECT_EQ(st(1).value, 7.0);
        }
    }
}

TEST_F(X87Test, IntegerStoresRoundAndGiveTheIndefiniteValue)
{
    struct row {
        uint8_t escape;
        unsigned reg;
        double value;
        uint32_t rc;
        uint64_t expected;
        unsigned size;
        bool pops;
    };
    // The forms are FIST m16 (DF /2), FISTP m32 (DB /3) and FISTP m64 (DF /7). Out-of-range
    // values, infinities and NaN store the top bit alone, the same bytes as the legal minimum:
    // 40000.0 and -32768.0 both give 0x8000. -3.5 shows the modes: -4 for nearest even and down,
    // -3 toward zero.
    const row rows[] = {
        {0xDF, 2, 40000.0, 0, 0x8000, 2, false},       {0xDF, 2, 1e10, 0, 0x8000, 2, false},
        {0xDF, 2, -32768.0, 0, 0x8000, 2, false},      {0xDF, 2, 32767.0, 0, 0x7FFF, 2, false},
        {0xDF, 2, -1.5, 0, 0xFFFE, 2, false},          {0xDF, 2, NaN, 0, 0x8000, 2, false},
        {0xDB, 3, 3e9, 0, 0x80000000, 4, true},        {0xDB, 3, 2.5, 0, 2, 4, true},
        {0xDB, 3, -3.5, 0, 0xFFFFFFFC, 4, true},       {0xDB, 3, -3.5, 0xC00, 0xFFFFFFFD, 4, true},
        {0xDB, 3, -3.5, 0x400, 0xFFFFFFFC, 4, true},   {0xDB, 3, 3.2, 0x800, 4, 4, true},
        {0xDB, 3, -INF, 0, 0x80000000, 4, true},       {0xDF, 7, -1.0, 0, 0xFFFFFFFFFFFFFFFFull, 8, true},
        {0xDF, 7, 1e19, 0, 0x8000000000000000ull, 8, true},
        {0xDF, 7, 9007199254740993.0, 0, 9007199254740992ull, 8, true},
        {0xDF, 7, 1e300, 0xC00, 0x8000000000000000ull, 8, true},
    };
    for (const row& r : rows) {
        m.reset();
        set_rc(r.rc);
        stack({r.value});
        std::memset(m.host(m.data()), 0xEE, 9);
        ASSERT_EQ(run(mem(r.escape, r.reg, m.data())), NOFAULT);
        // Starting from zero lets one 64-bit comparison serve all three sizes: only the low r.size
        // bytes are filled, on a little-endian host.
        uint64_t stored = 0;
        std::memcpy(&stored, m.host(m.data()), r.size);
        EXPECT_EQ(stored, r.expected) << r.value;
        // The filler byte just past the operand must survive, which catches a store wider than its
        // format.
        EXPECT_EQ(m.host(m.data())[r.size], 0xEE);
        EXPECT_EQ(m.cpu->fpu_top(), r.pops ? 0u : 7u);
    }
}

TEST_F(X87Test, RealAndIntegerLoadsAndRealStores)
{
    m.write<float>(m.data(), 1.1f);
    m.write<double>(m.data() + 8, -2.75);
    m.write<int16_t>(m.data() + 16, -7);
    m.write<int32_t>(m.data() + 20, -100000);
    m.write<int64_t>(m.data() + 24, (int64_t{1} << 53) + 1);
    // Each load pushes, so the first value ends up deepest, in ST(4), and the last in ST(0).
    ASSERT_EQ(run(cat({mem(0xD9, 0, m.data()), mem(0xDD, 0, m.data() + 8), mem(0xDF, 0, m.data() + 16),
                       mem(0xDB, 0, m.data() + 20), mem(0xDF, 5, m.data() + 24)})),
              NOFAULT);
    EXPECT_EQ(st(4).value, static_cast<double>(1.1f));
    EXPECT_EQ(st(3).value, -2.75);
    EXPECT_EQ(st(2).value, -7.0);
    EXPECT_EQ(st(1).value, -100000.0);
    EXPECT_EQ(st(0).value, 9007199254740992.0) << "2^53 + 1 rounds to even";
    // FST m32 narrows (nearest even, overflow to infinity) and keeps the stack.
    m.reset();
    // 1.0000000596046448 is 1 + 2^-24, exactly halfway between 1.0f and the next float, so
    // narrowing must pick the even 1.0f. FXCH then brings 1e300 up to be stored and popped, and
    // the last store writes the remaining value in full.
    stack({1e300, 1.0000000596046448});
    ASSERT_EQ(run(cat({mem(0xD9, 2, m.data()), {0xD9, 0xC9}, mem(0xD9, 3, m.data() + 4),
                       mem(0xDD, 2, m.data() + 8)})),
              NOFAULT);
    EXPECT_EQ(m.read<float>(m.data()), 1.0f);
    EXPECT_TRUE(std::isinf(m.read<float>(m.data() + 4)));
    EXPECT_EQ(m.read<double>(m.data() + 8), 1.0000000596046448);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
}

TEST_F(X87Test, ControlWordAndRegisterMoves)
{
    m.write<uint16_t>(m.data(), 0x0C00);
    ASSERT_EQ(run(cat({mem(0xD9, 5, m.data()), mem(0xD9, 7, m.data() + 2)})), NOFAULT);
    // The word was loaded as 0x0C00. FLDCW turns on bit 6, so both the stored copy and the field
    // read 0x0C40.
    EXPECT_EQ(m.read<uint16_t>(m.data() + 2), 0x0C40);
    EXPECT_EQ(m.cpu->fpu_cw, 0x0C40u);
    // FSTP ST(1) with two values: the old ST(0), with its tag, is left alone.
    m.reset();
    stack({2.0, 0.0});
    // FSTP ST(1) copies ST(0) over ST(1) and pops, so the 2.0 is gone and the copied 0.0 brings
    // its zero tag with it.
    ASSERT_EQ(run({0xDD, 0xD9}), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    EXPECT_EQ(st(0).value, 0.0);
    EXPECT_EQ(st(0).tag, 1u);
    EXPECT_EQ(st(1).tag, 3u);
    // DD D8 only pops; FLD ST(2) pushes a copy.
    m.reset();
    stack({3.0, 4.0, 5.0});
    // The pop drops 5.0 and leaves 4.0 in ST(0) and 3.0 in ST(1). D9 C1 then pushes a copy of
    // ST(1), which gives 3, 4, 3 from the top.
    ASSERT_EQ(run({0xDD, 0xD8, 0xD9, 0xC1}), NOFAULT);
    EXPECT_EQ(st(0).value, 3.0);
    EXPECT_EQ(st(1).value, 4.0);
    EXPECT_EQ(st(2).value, 3.0);
}

// ---- Arithmetic and comparisons --------------------------------------------------------

TEST_F(X87Test, ComparisonsSetC3C2C0AndKeepC1)
{
    struct row {
        std::vector<uint8_t> bytes;
        double st0, st1;
        uint32_t codes;
        uint32_t top_after;
    };
    // Less than sets C0, equal sets C3, greater sets none, and a NaN on either side sets all
    // three. Two values leave TOP at 6, so 7 and 0 in the last column mean one and two pops.
    const row rows[] = {
        {{0xD8, 0xD1}, 1.0, 2.0, C0, 6},      {{0xDC, 0xD1}, 1.0, 2.0, C0, 6},
        {{0xD8, 0xD1}, 3.0, 2.0, 0, 6},       {{0xD8, 0xD1}, 2.0, 2.0, C3, 6},
        {{0xD8, 0xD1}, 2.0, NaN, CCC, 6},     {{0xD8, 0xD1}, NaN, NaN, CCC, 6},
        {{0xD8, 0xD9}, -1.0, -2.0, 0, 7},     {{0xDC, 0xD9}, -1.0, 0.0, C0, 7},
        {{0xDE, 0xD9}, INF, INF, C3, 0},      {{0xDA, 0xE9}, -0.0, 0.0, C3, 0},
    };
    for (const row& r : rows) {
        m.reset();
        stack({r.st1, r.st0});
        // Both bits are set in advance so that the exact comparison below proves two things: C1 is
        // kept and a stale C2 is cleared.
        m.cpu->fpu_sw = C1 | C2;
        ASSERT_EQ(run(r.bytes), NOFAULT);
        EXPECT_EQ(m.cpu->fpu_sw, C1 | r.codes) << int(r.bytes[0]) << " " << int(r.bytes[1]) << " " << r.st0;
        EXPECT_EQ(m.cpu->fpu_top(), r.top_after);
    }
    // Memory forms: m32real, m64real, m32int.
    m.reset();
    m.write<float>(m.data(), 2.5f);
    m.write<double>(m.data() + 4, 2.5);
    m.write<int32_t>(m.data() + 12, 3);
    stack({2.5});
    // The same 2.5 serves all three comparisons: the first two leave it on the stack, and only the
    // last, FCOMP m64, pops it.
    ASSERT_EQ(run(mem(0xD8, 2, m.data())), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_sw, C3);
    ASSERT_EQ(run(mem(0xDA, 2, m.data() + 12)), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_sw, C0);
    ASSERT_EQ(run(mem(0xDC, 3, m.data() + 4)), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_sw, C3);
    EXPECT_EQ(m.cpu->fpu_top(), 0u);
    // FCOMPP with one value: the bits are written, one pop happens, the second faults.
    m.reset();
    stack({1.0});
    // After the reset ST(1) is slot 0, empty but holding 0.0, so the comparison itself goes
    // through. The first pop brings TOP from 7 to 0, and the second finds slot 0 empty.
    EXPECT_EQ(run({0xDE, 0xD9}), 2u);
    EXPECT_EQ(m.cpu->fpu_sw, 0u) << "1.0 > stale 0.0";
    EXPECT_EQ(m.cpu->fpu_top(), 0u);
}

TEST_F(X87Test, ArithmeticFormsTable)
{
    struct row {
        std::vector<uint8_t> bytes; // memory forms use [data] (mod 0, rm 5)
        double expected0, expected1;
        uint32_t top_after;
    };
    // ST(0) = 5, ST(1) = 2.
    const row rows[] = {
        {{0xD8, 0xC1}, 7.0, 2.0, 6},  {{0xD8, 0xC9}, 10.0, 2.0, 6}, {{0xD8, 0xE1}, 3.0, 2.0, 6},
        {{0xD8, 0xE9}, -3.0, 2.0, 6}, {{0xD8, 0xF1}, 2.5, 2.0, 6},  {{0xD8, 0xF9}, 0.4, 2.0, 6},
        {{0xDC, 0xC1}, 5.0, 7.0, 6},  {{0xDC, 0xC9}, 5.0, 10.0, 6}, {{0xDC, 0xE1}, 5.0, 3.0, 6},
        {{0xDC, 0xE9}, 5.0, -3.0, 6}, {{0xDC, 0xF1}, 5.0, 2.5, 6},  {{0xDC, 0xF9}, 5.0, 0.4, 6},
        {{0xDC, 0xC0}, 10.0, 2.0, 6}, {{0xDC, 0xE0}, 0.0, 2.0, 6},  {{0xDE, 0xC1}, 7.0, 0.0, 7},
        {{0xDE, 0xC9}, 10.0, 0.0, 7}, {{0xDE, 0xE1}, 3.0, 0.0, 7},  {{0xDE, 0xE9}, -3.0, 0.0, 7},
        {{0xDE, 0xF1}, 2.5, 0.0, 7},  {{0xDE, 0xF9}, 0.4, 0.0, 7},  {{0xDE, 0xC0}, 2.0, 0.0, 7},
    };
    for (const row& r : rows) {
        m.reset();
        stack({2.0, 5.0});
        ASSERT_EQ(run(r.bytes), NOFAULT);
        EXPECT_EQ(st(0).value, r.expected0) << std::hex << int(r.bytes[0]) << " " << int(r.bytes[1]);
        // After a pop st(1) is slot 0, which was never filled, so its empty tag is checked instead
        // of a value.
        if (r.top_after == 6) {
            EXPECT_EQ(st(1).value, r.expected1) << std::hex << int(r.bytes[0]) << " " << int(r.bytes[1]);
        } else {
            EXPECT_EQ(st(1).tag, 3u);
        }
        EXPECT_EQ(m.cpu->fpu_top(), r.top_after);
    }
    // Memory operands: ST(0) = 6 op 4 for each reg field and operand type.
    struct memory_row {
        uint8_t escape;
        unsigned reg;
        double expected;
    };
    // Reg 4 and 6 compute 6 op 4, and reg 5 and 7 the reverse, 4 op 6. Writing 4.0 / 6.0 in the
    // table lets the compiler round the quotient just as one double division does.
    const memory_row memory_rows[] = {
        {0xD8, 0, 10.0}, {0xD8, 1, 24.0}, {0xD8, 4, 2.0}, {0xD8, 5, -2.0}, {0xD8, 6, 1.5}, {0xD8, 7, 4.0 / 6.0},
        {0xDC, 0, 10.0}, {0xDC, 1, 24.0}, {0xDC, 4, 2.0}, {0xDC, 5, -2.0}, {0xDC, 6, 1.5}, {0xDC, 7, 4.0 / 6.0},
        {0xDA, 0, 10.0}, {0xDA, 1, 24.0}, {0xDA, 4, 2.0}, {0xDA, 5, -2.0}, {0xDA, 6, 1.5}, {0xDA, 7, 4.0 / 6.0},
    };
    for (const memory_row& r : memory_rows) {
        // The reset has to come before the operand is written, because it clears the data area.
        m.reset();
        if (r.escape == 0xD8) {
            m.write<float>(m.data(), 4.0f);
        } else if (r.escape == 0xDC) {
            m.write<double>(m.data(), 4.0);
        } else {
            m.write<int32_t>(m.data(), 4);
        }
        stack({6.0});
        ASSERT_EQ(run(mem(r.escape, r.reg, m.data())), NOFAULT);
        EXPECT_EQ(st(0).value, r.expected) << std::hex << int(r.escape) << " /" << r.reg;
    }
    // Division by zero: an infinity, 0 / 0 a NaN, both tagged special, nothing raised.
    m.reset();
    stack({0.0, 1.0});
    ASSERT_EQ(run({0xD8, 0xF1}), NOFAULT);
    EXPECT_TRUE(std::isinf(st(0).value));
    EXPECT_EQ(st(0).tag, 2u);
    m.reset();
    stack({0.0, 0.0});
    ASSERT_EQ(run({0xD8, 0xF1}), NOFAULT);
    EXPECT_TRUE(std::isnan(st(0).value));
    EXPECT_EQ(st(0).tag, 2u);
}

TEST_F(X87Test, FtstAndFxamClassify)
{
    struct row {
        uint8_t modrm; // E4 FTST, E5 FXAM
        double value;
        bool empty;
        uint32_t sw_before, sw_after;
    };
    // FTST leaves C1 as it was, while FXAM overwrites it with the sign, as the row starting with
    // C1 | C2 shows. FXAM puts the class in C3, C2 and C0: normal C2, zero C3, empty C3 | C0,
    // infinity C2 | C0, NaN C0, subnormal C3 | C2.
    const row rows[] = {
        {0xE4, 0.0, true, C1, C1 | CCC},     {0xE4, -0.0, false, C2 | C0, C3},
        {0xE4, 3.0, false, CCC, 0},          {0xE4, NaN, false, 0, CCC},
        {0xE4, -3.0, false, C3, C0},         {0xE5, -1.0, false, 0, C2 | C1},
        {0xE5, 0.0, false, C1 | C2, C3},     {0xE5, 1.0, true, 0, C3 | C0},
        {0xE5, INF, false, 0, C2 | C0},      {0xE5, -INF, false, 0, C2 | C0 | C1},
        {0xE5, NaN, false, 0, C0},           {0xE5, -4.9e-324, false, 0, C3 | C2 | C1},
    };
    for (const row& r : rows) {
        m.reset();
        stack({r.value});
        if (r.empty) {
            // Only the tag changes, so the slot still holds its value. FXAM must report the 1.0 in
            // such a slot as empty and not as a normal number.
            st(0).tag = 3;
        }
        m.cpu->fpu_sw = r.sw_before;
        ASSERT_EQ(run({0xD9, r.modrm}), NOFAULT);
        EXPECT_EQ(m.cpu->fpu_sw, r.sw_after) << std::hex << int(r.modrm) << " " << r.value;
    }
}

TEST_F(X87Test, SignOperationsExchangeAndFree)
{
    stack({1.0, -0.0});
    ASSERT_EQ(run({0xD9, 0xE0}), NOFAULT); // FCHS
    EXPECT_EQ(bits(st(0).value), bits(0.0));
    EXPECT_EQ(st(0).tag, 1u);
    // The slot held a zero with tag 1, so the tag has to be changed along with the value to make
    // it an ordinary number.
    st(0).value = -2.0;
    st(0).tag = 0;
    ASSERT_EQ(run({0xD9, 0xE1}), NOFAULT); // FABS
    EXPECT_EQ(st(0).value, 2.0);
    // FXCH ST(7) swaps whole slots, tags included; FXCH ST(0) changes nothing.
    m.reset();
    stack({9.0});
    m.cpu->fpu_sw = C1;
    // With TOP at 7, ST(7) is slot 6, which is empty. The exchange neither faults nor touches C1;
    // it moves the empty tag into ST(0).
    ASSERT_EQ(run({0xD9, 0xCF, 0xD9, 0xC8}), NOFAULT);
    EXPECT_EQ(st(0).tag, 3u);
    EXPECT_EQ(st(7).value, 9.0);
    EXPECT_EQ(st(7).tag, 0u);
    EXPECT_EQ(m.cpu->fpu_sw, C1);
    // FFREE ST(7) empties that slot and leaves TOP and the value.
    ASSERT_EQ(run({0xDD, 0xC7}), NOFAULT);
    EXPECT_EQ(st(7).tag, 3u);
    EXPECT_EQ(st(7).value, 9.0);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
}

// ---- Constants and functions ----------------------------------------------------------

TEST_F(X87Test, ConstantsPushTheirDoubles)
{
    // The constants are given as bit patterns so that the last bit counts too. The test also
    // requires the zero tag for the 0.0 pushed by EE.
    const std::pair<uint8_t, uint64_t> rows[] = {
        {0xE8, 0x3FF0000000000000ull}, {0xEA, 0x3FF71547652B82FEull}, {0xEB, 0x400921FB54442D18ull},
        {0xEC, 0x3FD34413509F79FFull}, {0xED, 0x3FE62E42FEFA39EFull}, {0xEE, 0x0000000000000000ull},
    };
    for (const auto& [modrm, expected] : rows) {
        m.reset();
        m.cpu->fpu_sw = C1;
        ASSERT_EQ(run({0xD9, modrm}), NOFAULT);
        EXPECT_EQ(bits(st(0).value), expected) << std::hex << int(modrm);
        EXPECT_EQ(st(0).tag, expected == 0 ? 1u : 0u);
        EXPECT_EQ(m.cpu->fpu_sw, 0u) << "a push clears C1";
    }
}

TEST_F(X87Test, FunctionsTable)
{
    struct row {
        uint8_t modrm;
        double st1, st0;
        double expected;  // ST(0) after
        uint32_t top_after;
    };
    // TOP starts at 6, so 7 marks functions that consume both operands and 5 those that push a
    // second result. FSCALE truncates its scale toward zero: 2.7 multiplies by 2^2 and -2.7 by
    // 2^-2. F2XM1 is tried with 3.0, giving 2^3 - 1 = 7.
    const row rows[] = {
        {0xF0, 0.0, 3.0, 7.0, 6},           {0xF0, 0.0, -1.0, -0.5, 6},
        {0xF1, 1.0, 8.0, 3.0, 7},           {0xF3, 1.0, 1.0, std::atan2(1.0, 1.0), 7},
        {0xFA, 0.0, 2.25, 1.5, 6},          {0xFD, 2.7, 1.0, 4.0, 6},
        {0xFD, -2.7, 1.0, 0.25, 6},         {0xFE, 0.0, 0.5, std::sin(0.5), 6},
        {0xFF, 0.0, 0.5, std::cos(0.5), 6}, {0xF2, 0.0, 0.5, 1.0, 5},
        {0xFB, 0.0, 0.5, std::cos(0.5), 5},
    };
    for (const row& r : rows) {
        // Each function runs under nearest and toward-zero rounding and must return the identical
        // double, so the guest's control word may not leak into the computation.
        for (uint32_t rc : {0x000u, 0xC00u}) {
            m.reset();
            set_rc(rc);
            stack({r.st1, r.st0});
            m.cpu->fpu_sw = C2;
            ASSERT_EQ(run({0xD9, r.modrm}), NOFAULT);
            EXPECT_EQ(st(0).value, r.expected) << std::hex << int(r.modrm);
            EXPECT_EQ(m.cpu->fpu_top(), r.top_after) << std::hex << int(r.modrm);
        }
    }
    // The second results: FPTAN leaves tan(x) below 1.0, FSINCOS sin(x) below cos(x);
    // both clear C2.
    m.reset();
    stack({0.5});
    m.cpu->fpu_sw = C2;
    ASSERT_EQ(run({0xD9, 0xF2}), NOFAULT);
    EXPECT_EQ(st(1).value, std::tan(0.5));
    EXPECT_EQ(m.cpu->fpu_sw, 0u);
    m.reset();
    stack({0.5});
    ASSERT_EQ(run({0xD9, 0xFB}), NOFAULT);
    EXPECT_EQ(st(1).value, std::sin(0.5));
    // FSQRT of -1: a NaN with tag 2, no fault.
    m.reset();
    stack({-1.0});
    ASSERT_EQ(run({0xD9, 0xFA}), NOFAULT);
    EXPECT_TRUE(std::isnan(st(0).value));
    EXPECT_EQ(st(0).tag, 2u);
    // FRNDINT of 2.5 under RC 0 and RC 2.
    m.reset();
    stack({2.5});
    ASSERT_EQ(run({0xD9, 0xFC}), NOFAULT);
    EXPECT_EQ(st(0).value, 2.0);
    m.reset();
    set_rc(0x800);
    stack({2.5});
    ASSERT_EQ(run({0xD9, 0xFC}), NOFAULT);
    EXPECT_EQ(st(0).value, 3.0);
}

TEST_F(X87Test, FptanOnAFullStackOverflowsAfterWritingTan)
{
    // The pushes fill slots 7 down to 0, leaving 7.5 in ST(0) at slot 0 and TOP at 0.
    for (int i = 0; i < 8; ++i) {
        push(0.5 + i);
    }
    EXPECT_EQ(run({0xD9, 0xF2}), 2u);
    // The tangent replaces ST(0) before the push of 1.0 is checked, so the operand is already lost
    // when the fault is raised.
    EXPECT_EQ(m.cpu->fpu_regs[0].value, std::tan(7.5));
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    EXPECT_NE(m.cpu->fpu_sw & C1, 0u);
}

// FPREM: the remainder with the sign of ST(0); on completion C2 = 0 and C0, C3, C1 =
// bits 2, 1, 0 of the quotient's magnitude.
TEST_F(X87Test, FpremGivesTheQuotientBitsOfTheMagnitude)
{
    struct row {
        double a, b;
        double remainder;
        uint32_t codes;
    };
    // For 7 / 2 the quotient 3 is binary 011, giving C3 and C1; for 9 / 2 it is 100, giving C0.
    // The divisor 1024 divides 2^62 + 3 * 1024 exactly, with quotient 2^52 + 3, so the low bits
    // are 011 again. In the last row the quotient's low three bits are 010, which is C3 alone.
    const row rows[] = {
        {7.0, 2.0, 1.0, C1 | C3},           {-7.0, 2.0, -1.0, C1 | C3},
        {7.0, -2.0, 1.0, C1 | C3},          {-7.0, -2.0, -1.0, C1 | C3},
        {9.0, 2.0, 1.0, C0},                {-13.0, 3.0, -1.0, C0},
        {1.0, 2.0, 1.0, 0},                 {15.5, 2.0, 1.5, C0 | C3 | C1},
        {-0.0, 3.0, -0.0, 0},               {5.0, INF, 5.0, 0},
        {0x1.0000000000003p62, 1024.0, 0.0, C3 | C1},
        // A quotient of 2^64 - 2^11: beyond 64-bit integers, still exact.
        {0x1.fffffffffffffp63, 3.0, 2.0, C3},
    };
    for (const row& r : rows) {
        m.reset();
        stack({r.b, r.a});
        // All four bits are set in advance, so the exact comparison shows that a completed FPREM
        // rewrites every one of them.
        m.cpu->fpu_sw = CCC | C1;
        ASSERT_EQ(run({0xD9, 0xF8}), NOFAULT);
        EXPECT_EQ(bits(st(0).value), bits(r.remainder)) << r.a << " / " << r.b;
        EXPECT_EQ(m.cpu->fpu_sw, r.codes) << r.a << " / " << r.b;
        EXPECT_EQ(st(1).value, r.b);
        EXPECT_EQ(m.cpu->fpu_top(), 6u);
    }
}

TEST_F(X87Test, FpremReducesInStepsUntilComplete)
{
    // 2^70 by 3: D = 69, one step sets C2 and leaves C0, C1, C3; the next completes.
    m.reset();
    stack({3.0, 0x1p70});
    m.cpu->fpu_sw = C0 | C1;
    ASSERT_EQ(run({0xD9, 0xF8}), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_sw, C0 | C1 | C2);
    // The bound is 3 * 2^(69 - 63): a step that takes 63 off the exponent difference leaves a
    // remainder below 192.
    EXPECT_LT(std::fabs(st(0).value), 3.0 * 0x1p6);
    ASSERT_EQ(run({0xD9, 0xF8}), NOFAULT);
    // 2^70 = 3 * q + 1 with q = (2^70 - 1) / 3, whose low bits are ...0101.
    EXPECT_EQ(st(0).value, 1.0);
    // The first step removes a multiple of 3 * 2^6, so it cannot affect the quotient's low three
    // bits. The completing step therefore still reports 101, which is C0 and C1 with C3 clear.
    EXPECT_EQ(m.cpu->fpu_sw, C0 | C1);
    // A guest fmod loop: FPREM; FNSTSW AX; SAHF-free test of C2; repeat. Each step
    // shrinks the magnitude and keeps the sign, and the loop ends with fmod's value.
    const double cases[][2] = {{1e300, 3.0}, {-1e300, 7.25}, {0x1.234p900, -0x1.5p-100}, {3e200, 1e-200}};
    for (const auto& c : cases) {
        m.reset();
        stack({c[1], c[0]});
        double previous = std::fabs(c[0]);
        int steps = 0;
        do {
            ASSERT_EQ(run({0xD9, 0xF8}), NOFAULT);
            EXPECT_TRUE(std::fabs(st(0).value) < previous || st(0).value == 0.0) << st(0).value;
            EXPECT_EQ(std::signbit(st(0).value), std::signbit(c[0]));
            previous = std::fabs(st(0).value);
            // The widest case, 3e200 by 1e-200, has an exponent difference of about 1330, some 22
            // steps of 63. The limit turns a reduction that makes no progress into a failure
            // instead of an endless loop.
            ASSERT_LT(++steps, 100);
        } while ((m.cpu->fpu_sw & C2) != 0);
        // Every partial remainder is exact, so the result must match fmod to the last bit however
        // many steps were taken.
        EXPECT_EQ(bits(st(0).value), bits(std::fmod(c[0], c[1]))) << c[0] << " / " << c[1];
    }
}

TEST_F(X87Test, TrigonometryClearsC2LeftByFprem)
{
    // This pair needs two steps, so a single FPREM is sure to leave C2 set. Guest code that tests
    // C2 after FSIN would take the leftover bit for an operand out of range.
    stack({3.0, 0x1p70});
    ASSERT_EQ(run({0xD9, 0xF8}), NOFAULT);
    ASSERT_NE(m.cpu->fpu_sw & C2, 0u);
    ASSERT_EQ(run({0xD9, 0xFE}), NOFAULT);
    EXPECT_EQ(m.cpu->fpu_sw & C2, 0u);
}

// ---- The map of all 2,048 encodings ------------------------------------------------------

// An instruction whose memory operand, if any, lies at `address`: with mod 0 rm 5 a disp32
// of the address, with a SIB byte [ESP + disp], and otherwise base registers (all set to
// the address) with a zero displacement.
std::vector<uint8_t> encoding(uint8_t escape, uint8_t modrm, uint32_t address)
{
    std::vector<uint8_t> bytes = {escape, modrm};
    const unsigned mod = modrm >> 6;
    const unsigned rm = modrm & 7;
    if (mod == 3) {
        return bytes;
    }
    if (rm == 4) {
        // SIB byte 0x24 means base ESP with no index, since rm 4 does not name a register by
        // itself.
        bytes.push_back(0x24);
    }
    const auto disp32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    // With mod 0, rm 5 stands for a bare 32-bit displacement and not for EBP, so this is the one
    // form that must carry the address itself.
    if (mod == 0 && rm == 5) {
        disp32(address);
    } else if (mod == 1) {
        bytes.push_back(0);
    } else if (mod == 2) {
        disp32(0);
    }
    return bytes;
}

TEST_F(X87Test, EveryEncodingIsEmulatedOrReportsItself)
{
    std::map<uint8_t, int> emulated;
    std::set<std::string> reporters;
    int report_count = 0;
    testing::internal::CaptureStderr();
    for (unsigned escape = 0xD8; escape <= 0xDF; ++escape) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
            m.reset();
            for (unsigned r = 0; r < 8; ++r) {
                // All eight registers, ESP included, hold the data address, so each base-register
                // form with zero displacement reaches the same operand.
                x86_reg32(m.cpu, r) = m.data();
            }
            // Three values are enough for the instructions that pop twice, and the remaining slots
            // stay empty for pushes.
            stack({1.0, 2.0, 3.0});
            const cpu_context before = *m.cpu;
            const uint32_t fault = run(encoding(static_cast<uint8_t>(escape), static_cast<uint8_t>(modrm), m.data()));
            ASSERT_TRUE(fault == NOFAULT || fault == 1 || fault == 2 || fault == 3) << fault;
            // Code 3 is what a reporter raises. Faults 1 and 2 come from an emulated instruction
            // that rejected its operand or the stack state, so they count as emulated too.
            if (fault != 3) {
                ++emulated[static_cast<uint8_t>(escape)];
                continue;
            }
            ++report_count;
            reporters.insert(x87_report_name(static_cast<uint8_t>(escape), static_cast<uint8_t>(modrm)));
            // The x87 state is not touched.
            EXPECT_EQ(m.cpu->fpu_top(), before.fpu_top());
            EXPECT_EQ(m.cpu->fpu_sw, before.fpu_sw);
            EXPECT_EQ(std::memcmp(m.cpu->fpu_regs, before.fpu_regs, sizeof before.fpu_regs), 0);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The counts add up to 1,218, and with the 830 reporters they account for all 2,048 encodings.
    // Emulating a further instruction means changing its escape's count, the two totals of 830 and
    // the line count below.
    const std::map<uint8_t, int> expected = {{0xD8, 256}, {0xD9, 157}, {0xDA, 193}, {0xDB, 98},
                                             {0xDC, 256}, {0xDD, 112}, {0xDE, 49},  {0xDF, 97}};
    for (const auto& [escape, count] : expected) {
        EXPECT_EQ(emulated[escape], count) << std::hex << int(escape);
    }
    EXPECT_EQ(report_count, 830);
    EXPECT_EQ(reporters.size(), 830u) << "every reporter has a name of its own";
    // Each reporter logged exactly its own line.
    size_t lines = 0;
    for (size_t at = log.find("x87_exception_no_fpu_inst: EmESC"); at != std::string::npos;
         at = log.find("x87_exception_no_fpu_inst: EmESC", at + 1)) {
        ++lines;
        // The prefix up to and including the space is 27 characters, and the name that follows is
        // 9, such as EmESC1_D0: the escape byte minus 0xD8, an underscore and the ModRM byte in
        // hex.
        EXPECT_EQ(reporters.count(log.substr(at + 27, 9)), 1u) << log.substr(at, 40);
    }
    EXPECT_EQ(lines, 830u);
    EXPECT_EQ(reporters.count("EmESC1_D0"), 1u); // FNOP
    EXPECT_EQ(reporters.count("EmESC3_15"), 1u); // FIST m32int
    EXPECT_EQ(reporters.count("EmESC3_1D"), 0u); // FISTP m32int
    EXPECT_EQ(reporters.count("EmESC5_D1"), 1u); // FST ST(1)
    EXPECT_EQ(reporters.count("EmESC5_D9"), 0u); // FSTP ST(1)
    EXPECT_EQ(reporters.count("EmESC5_E1"), 1u); // FUCOM
    EXPECT_EQ(reporters.count("EmESC6_06"), 1u); // FIADD m16int
    EXPECT_EQ(reporters.count("EmESC5_30"), 1u); // FNSAVE
    EXPECT_EQ(reporters.count("EmESC2_E8"), 1u);
    EXPECT_EQ(reporters.count("EmESC0_00"), 0u);
}

TEST_F(X87Test, ReportLineNamesTheEncoding)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(run({0xD9, 0xD0}), 3u); // FNOP
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("x87_exception_no_fpu_inst: EmESC1_D0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("E/"), std::string::npos) << "error level: " << log;
    EXPECT_NE(log.find("x87emu"), std::string::npos) << log;
}

TEST_F(X87Test, MapRowsAreSharedWhereTheEncodingsAgree)
{
    const x86_tables& t = x86_get_tables();
    // Each map is a flat array with 256 entries per opcode, one for every ModRM byte. Comparing
    // entries compares the handlers they select.
    const auto entry = [&](unsigned map, unsigned opcode, unsigned modrm) { return t.dispatch[map][opcode * 256 + modrm]; };
    for (unsigned opcode = 0xD8; opcode <= 0xDF; ++opcode) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
            ASSERT_EQ(entry(0, opcode, modrm), entry(1, opcode, modrm)) << "the 0x66 prefix changes nothing";
        }
    }
    EXPECT_EQ(entry(1, 0xDA, 0xE9), entry(1, 0xDE, 0xD9)) << "FUCOMPP is FCOMPP";
    // With register 0 the source and destination are both ST(0), so the DC and D8 forms can share
    // a handler. The subtract and divide rows cross over because DC E0 and D8 E8 both compute
    // source minus destination, and likewise DC F0 and D8 F8 for division.
    const std::pair<unsigned, unsigned> dc_to_d8[] = {{0xC0, 0xC0}, {0xC8, 0xC8}, {0xD0, 0xD0}, {0xD8, 0xD8},
                                                      {0xE0, 0xE8}, {0xE8, 0xE0}, {0xF0, 0xF8}, {0xF8, 0xF0}};
    for (const auto& [dc, d8] : dc_to_d8) {
        EXPECT_EQ(entry(1, 0xDC, dc), entry(1, 0xD8, d8)) << std::hex << dc;
    }
    // Memory forms share one handler per reg field; reporters are one per ModRM byte.
    EXPECT_EQ(entry(1, 0xDD, 0x03), entry(1, 0xDD, 0x83));
    EXPECT_NE(entry(1, 0xDD, 0x30), entry(1, 0xDD, 0x31));
    EXPECT_EQ(entry(1, 0xDD, 0x30), x87_report_handler(0xDD, 0x30));
    // 66 DC C0 doubles ST(0) like D8 C0.
    stack({3.0});
    // Besides the value, run checks that EIP ends after all three bytes, so the prefix must be
    // consumed as part of the instruction.
    ASSERT_EQ(run({0x66, 0xDC, 0xC0}), NOFAULT);
    EXPECT_EQ(st(0).value, 6.0);
}

} // namespace
