// Host routines of the handlers: CPUID by configured CPU type, the time-stamp counter, the
// rotate routines, the x87 routines and the 80-bit conversions, and the cpu_usage
// preference with its throttle.
#include <gtest/gtest.h>

#include <SDL.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu_context.h"

using namespace ruk::vm;

namespace {

// Tests compare the raw pattern where the sign of a zero matters, because -0.0 == 0.0 holds for
// doubles and would hide a lost sign.
uint64_t bits(double value)
{
    uint64_t out;
    std::memcpy(&out, &value, 8);
    return out;
}

// A CPU state with the given values on the x87 stack (ST(0) first), top at 5.
cpu_context x87_state(std::initializer_list<double> values)
{
    cpu_context cpu{};
    cpu.set_fpu_top(5);
    cpu.fpu_cw = 0x37F;
    // Tag 3 marks a register as empty. All eight start that way, so x87_state({}) gives a stack
    // whose ST(0) is empty, which the examine and test cases rely on.
    for (auto& slot : cpu.fpu_regs) {
        slot.tag = 3;
    }
    uint32_t i = 0;
    for (double value : values) {
        // The register file is a ring, so the index wraps: ST(0) to ST(2) land in slots 5 to 7 and
        // a fourth value would go to slot 0.
        cpu.fpu_regs[(5 + i) & 7].value = value;
        cpu.fpu_regs[(5 + i) & 7].tag = x87_tag_of(value);
        ++i;
    }
    return cpu;
}

double st(const cpu_context& cpu, uint32_t i)
{
    // The index is relative to the current top, so after a routine pushes, the former ST(0) is
    // found at st(cpu, 1).
    return cpu.fpu_regs[(cpu.fpu_top() + i) & 7].value;
}

uint32_t tag(const cpu_context& cpu, uint32_t i)
{
    return cpu.fpu_regs[(cpu.fpu_top() + i) & 7].tag;
}

// Condition code bits at their positions in the x87 status word: 8, 9, 10 and 14. C3 is not
// adjacent to the others.
constexpr uint32_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000;

} // namespace

TEST(CodegenCpuid, LeafZeroSpellsTheVendor)
{
    cpu_context cpu{};
    x86_cpuid(&cpu);
    EXPECT_EQ(cpu.eax, 1u);
    char vendor[13] = {};
    // The vendor string is spread over EBX, EDX, ECX in that order, and the zeroed 13th byte
    // terminates it. Leaf 0 is selected by the zero-initialised eax.
    std::memcpy(vendor, &cpu.ebx, 4);
    std::memcpy(vendor + 4, &cpu.edx, 4);
    std::memcpy(vendor + 8, &cpu.ecx, 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
}

TEST(CodegenCpuid, LeafOneReportsTheConfiguredFeatures)
{
    const struct {
        const char* line;
        // Each CPU type keeps the bits of the one before and adds its own: bit 23 for MMX
        // (0x800000), bit 25 for SSE (0x2000000), bit 26 for SSE2 (0x4000000).
        uint32_t edx;
    } cases[] = {{"cpu=default", 0x8131}, {"cpu=mmx", 0x808131}, {"cpu=sse", 0x2808131}, {"cpu=sse2", 0x6808131}};
    for (const auto& c : cases) {
        config_reset();
        // config_apply_line gets a writable buffer through data(), so the literal is copied into a
        // string first.
        std::string line = c.line;
        ASSERT_EQ(config_apply_line(line.data()), 0);
        cpu_context cpu{};
        cpu.eax = 1;
        // Non-zero seeds make the later zero checks prove that the leaf really writes EBX and ECX.
        cpu.ebx = 0x1234;
        cpu.ecx = 0x5678;
        x86_cpuid(&cpu);
        EXPECT_EQ(cpu.eax, 0x600u) << c.line;
        EXPECT_EQ(cpu.edx, c.edx) << c.line;
        EXPECT_EQ(cpu.ebx, 0u);
        EXPECT_EQ(cpu.ecx, 0u);
    }
    // The configuration is global, so it is put back to keep the last CPU type from leaking into
    // other tests.
    config_reset();
}

TEST(CodegenCpuid, UnknownLeafChangesNothing)
{
    cpu_context cpu{};
    cpu.eax = 0x80000000;
    cpu.ebx = 1;
    cpu.ecx = 2;
    cpu.edx = 3;
    testing::internal::CaptureStderr();
    x86_cpuid(&cpu);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cpu.eax, 0x80000000u);
    EXPECT_EQ(cpu.ebx + cpu.ecx + cpu.edx, 6u);
    EXPECT_NE(log.find("x86_cpuid: eax=0x80000000"), std::string::npos) << log;
}

TEST(CodegenRdtsc, CounterRisesBetweenReadsAtAPlausibleRate)
{
    ASSERT_EQ(0, SDL_Init(SDL_INIT_TIMER));
    cpu_context cpu{};
    x86_rdtsc(&cpu);
    // The counter comes back split as EDX:EAX. EDX must be widened before the shift, since
    // shifting a 32-bit value by 32 is undefined.
    uint64_t first = (uint64_t{cpu.edx} << 32) | cpu.eax;
    x86_rdtsc(&cpu);
    uint64_t second = (uint64_t{cpu.edx} << 32) | cpu.eax;
    EXPECT_GT(second, first); // even within the same millisecond
    uint64_t t0 = codegen_read_tsc();
    SDL_Delay(20);
    uint64_t t1 = codegen_read_tsc();
    // SDL_Delay may sleep longer than the nominal 20 ms, which inflates the computed rate, so the
    // bounds are wide: 100 MHz to 10 GHz.
    double hz = static_cast<double>(t1 - t0) / 0.020;
    EXPECT_GT(hz, 1.0e8);
    EXPECT_LT(hz, 1.0e10);
    SDL_Quit();
}

TEST(CodegenRotate, RoutinesMatchTheArchitecture)
{
    cpu_context cpu{};
    cpu.flag_cf = 1;
    // The old carry enters at bit 31 and bit 0 leaves into the carry, giving 0x80000000 with CF 0.
    // OF is set because the top two result bits differ. flag_of holds the flag at its EFLAGS
    // position, 0x800, while flag_cf holds 0 or 1.
    EXPECT_EQ(x86_rcr32(0, 1, &cpu), 0x80000000u);
    EXPECT_EQ(cpu.flag_cf, 0u);
    EXPECT_EQ(cpu.flag_of, 0x800u);
    cpu.flag_cf = 0;
    EXPECT_EQ(x86_rcl8(0x80, 1, &cpu), 0u);
    EXPECT_EQ(cpu.flag_cf, 1u);
    EXPECT_EQ(cpu.flag_of, 0x800u);
    EXPECT_EQ(x86_rol32(0x80000001, 1, &cpu), 3u);
    EXPECT_EQ(cpu.flag_cf, 1u);
    EXPECT_EQ(x86_ror16(0x0001, 1, &cpu), 0x8000u);
    EXPECT_EQ(cpu.flag_cf, 1u);
    EXPECT_EQ(cpu.flag_of, 0x800u);
    // CF is preset so that a rotate by a real 32 would show: through the 33-bit value it would
    // give 0x8000091A and clear CF. A masked count of 0 must leave both alone.
    cpu.flag_cf = 1;
    EXPECT_EQ(x86_rcl32(0x1234, 32, &cpu), 0x1234u); // count masked to 0
    EXPECT_EQ(cpu.flag_cf, 1u);
    EXPECT_EQ(x86_rol8(0x81, 8, &cpu), 0x81u);
    EXPECT_EQ(cpu.flag_cf, 0u);
}

TEST(CodegenX87, RoundFollowsTheRoundingControl)
{
    const struct {
        double in;
        // Bits 10 and 11 pick the mode: 0 nearest with ties to even, 0x400 down, 0x800 up, 0xC00
        // toward zero.
        uint32_t cw;
        // 2^52 + 1 must come back unchanged; adding 0.5 and flooring would turn it into 2^52 + 2.
        // 1.0e19 does not fit a signed 64-bit integer and yields -2^63.
        double out;
    } cases[] = {
        {2.5, 0, 2.0}, {3.5, 0, 4.0}, {-2.5, 0, -2.0}, {2.4, 0, 2.0}, {2.6, 0, 3.0},
        {4503599627370497.0, 0, 4503599627370497.0}, {9007199254740994.0, 0, 9007199254740994.0},
        {2.5, 0x400, 2.0}, {-2.5, 0x400, -3.0}, {2.5, 0x800, 3.0}, {-2.5, 0xC00, -2.0},
        {1.0e19, 0xC00, -9223372036854775808.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x87_round_f64(c.in, c.cw), c.out) << c.in << " rc " << c.cw;
    }
    // The result is a zero that keeps the sign of its input, which only the bit comparison can
    // tell.
    EXPECT_EQ(bits(x87_round_f64(-0.5, 0)), bits(-0.0));
}

TEST(CodegenX87, ScaleTruncatesTheExponentTowardZero)
{
    for (uint32_t rc : {0x000u, 0x400u, 0x800u, 0xC00u}) {
        // The scale is cut to 2, so 1.5 * 2^2 = 6, under each rounding mode. Below, -2.7 becomes
        // -2 and gives 0.25, where rounding down would give 0.125.
        cpu_context cpu = x87_state({1.5, 2.7});
        cpu.fpu_cw = 0x37F | rc;
        x87_fscale(&cpu);
        EXPECT_EQ(st(cpu, 0), 6.0) << rc;
        cpu = x87_state({1.0, -2.7});
        cpu.fpu_cw = 0x37F | rc;
        x87_fscale(&cpu);
        EXPECT_EQ(st(cpu, 0), 0.25) << rc;
    }
}

TEST(CodegenX87, RemaindersSetTheQuotientBits)
{
    cpu_context cpu = x87_state({7.0, 2.0});
    x87_fprem(&cpu);
    EXPECT_EQ(st(cpu, 0), 1.0);
    // Quotient bits 0, 1 and 2 go to C1, C3 and C0. 7 / 2 truncates to 3, binary 011, so C1 and C3
    // are set.
    EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C1 | C3); // q = 3
    cpu = x87_state({7.0, 2.0});
    // x87_fprem1 rounds the quotient to nearest: 3.5 becomes 4, the remainder is 7 - 8 = -1, and
    // binary 100 sets C0 alone.
    x87_fprem1(&cpu);
    EXPECT_EQ(st(cpu, 0), -1.0);
    EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C0); // q = 4
    cpu = x87_state({5.0, 2.0});
    x87_fprem1(&cpu);
    EXPECT_EQ(st(cpu, 0), 1.0); // 2.5 rounds to the even 2
    EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C3);
    cpu = x87_state({-7.0, 2.0});
    x87_fprem(&cpu);
    EXPECT_EQ(st(cpu, 0), -1.0);
}

TEST(CodegenX87, FpremOfFarApartExponentsIsPartial)
{
    cpu_context cpu = x87_state({std::ldexp(1.0, 100), 3.0});
    x87_fprem(&cpu);
    // C2 reports an incomplete reduction. Guest code repeats the instruction until C2 clears, so
    // the second call has to clear it.
    EXPECT_NE(cpu.fpu_sw & C2, 0u);
    EXPECT_EQ(st(cpu, 0), 0.0);
    x87_fprem(&cpu);
    EXPECT_EQ(cpu.fpu_sw & C2, 0u);
}

TEST(CodegenX87, TestAndExamineClassify)
{
    cpu_context cpu = x87_state({-3.0});
    cpu.fpu_sw = C1;
    x87_fxam(&cpu);
    EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C2 | C1); // negative normal: sign in C1
    cpu = x87_state({3.0});
    // A stale C1 is planted to show that x87_fxam clears it for a positive value instead of only
    // setting it for a negative one.
    cpu.fpu_sw = C1;
    x87_fxam(&cpu);
    EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C2);
    const struct {
        double value;
        uint32_t bits;
    } classes[] = {{0.0, C3}, {-0.0, C3 | C1}, {4.9e-324, C3 | C2}, {INFINITY, C2 | C0}, {NAN, C0}};
    for (const auto& c : classes) {
        cpu = x87_state({c.value});
        x87_fxam(&cpu);
        EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), c.bits) << c.value;
    }
    cpu = x87_state({});
    x87_fxam(&cpu);
    // C1 is left out of the mask, so the sign reported for an empty register is not pinned down.
    EXPECT_EQ(cpu.fpu_sw & (C0 | C2 | C3), C3 | C0);

    for (double zero : {0.0, -0.0}) {
        cpu = x87_state({zero});
        // The tag says valid although the value is zero, so x87_ftst must judge by the value and
        // not by the zero tag.
        cpu.fpu_regs[cpu.fpu_top()].tag = 0; // as a handler's push leaves it
        cpu.fpu_sw = C1;
        x87_ftst(&cpu);
        EXPECT_EQ(cpu.fpu_sw & (C0 | C1 | C2 | C3), C3 | C1);
    }
    cpu = x87_state({-1.0});
    x87_ftst(&cpu);
    EXPECT_EQ(cpu.fpu_sw & (C0 | C2 | C3), C0);
    // An empty ST(0) compares as unordered, which sets all three result bits.
    cpu = x87_state({});
    x87_ftst(&cpu);
    EXPECT_EQ(cpu.fpu_sw & (C0 | C2 | C3), C0 | C2 | C3);
}

TEST(CodegenX87, StackRoutinesPushPopAndTag)
{
    cpu_context cpu = x87_state({0.0});
    // The tangent replaces ST(0) and 1.0 is pushed above it, moving the top from 5 to 4. Tag 1
    // marks a zero, tag 0 another valid number.
    x87_fptan(&cpu);
    EXPECT_EQ(cpu.fpu_top(), 4u);
    EXPECT_EQ(st(cpu, 0), 1.0);
    EXPECT_EQ(tag(cpu, 0), 0u);
    EXPECT_EQ(st(cpu, 1), 0.0);
    EXPECT_EQ(tag(cpu, 1), 1u);

    cpu = x87_state({0.0});
    x87_fsincos(&cpu);
    EXPECT_EQ(st(cpu, 0), 1.0);
    EXPECT_EQ(st(cpu, 1), 0.0);

    // Computes ST(1) * log2(ST(0)) = 1 * 3 and pops: the result ends in slot 6 and slot 5 becomes
    // empty.
    cpu = x87_state({8.0, 1.0});
    x87_fyl2x(&cpu);
    EXPECT_EQ(cpu.fpu_top(), 6u);
    EXPECT_EQ(st(cpu, 0), 3.0);
    EXPECT_EQ(cpu.fpu_regs[5].tag, 3u);

    // A fresh context has its top at 0, so the push wraps to slot 7. The last argument asks for a
    // push when setting and a pop when getting.
    cpu = cpu_context{};
    EXPECT_EQ(x87_set_reg_f64(&cpu, 0, 2.0, true), 0u);
    EXPECT_EQ(cpu.fpu_top(), 7u);
    EXPECT_EQ(cpu.fpu_regs[7].value, 2.0);
    EXPECT_EQ(x87_get_reg_f64(&cpu, 0, true), 2.0);
    EXPECT_EQ(cpu.fpu_top(), 0u);
    EXPECT_EQ(cpu.fpu_regs[7].tag, 3u);
    // 2^53 + 1 has no exact double and rounds to the even 2^53. Without a push the value goes
    // straight into slot 0.
    EXPECT_EQ(x87_set_reg_i64(&cpu, 0, (int64_t{1} << 53) + 1, false), 0u);
    EXPECT_EQ(cpu.fpu_regs[0].value, 9007199254740992.0);

    cpu = x87_state({});
    x87_fldz(&cpu);
    EXPECT_EQ(tag(cpu, 0), 1u);
    x87_fldpi(&cpu);
    EXPECT_EQ(st(cpu, 0), M_PI);
    EXPECT_EQ(cpu.fpu_top(), 3u);
}

TEST(CodegenX87, Load80BitValues)
{
    // The 80-bit format is a 64-bit significand with an explicit integer bit, followed by a word
    // holding the sign and an exponent biased by 0x3FFF.
    auto load = [](uint16_t word, uint64_t significand) {
        uint8_t bytes[10];
        std::memcpy(bytes, &significand, 8);
        std::memcpy(bytes + 8, &word, 2);
        return x87_load_m80fp(bytes);
    };
    EXPECT_EQ(load(0x3FFF, 0x8000000000000000ull), 0x3FF0000000000000ull);
    EXPECT_EQ(load(0x3FFF, 0x8000000000000001ull), 0x3FF0000000000000ull); // low bits dropped
    EXPECT_EQ(load(0xBFFF, 0xC000000000000000ull), bits(-1.5));
    EXPECT_EQ(load(0x0000, 0), 0u);
    EXPECT_EQ(load(0x8000, 0), bits(-0.0));
    // 0x43FF - 0x3FFF = 1024, one above the largest exponent of a double, so the result is
    // infinity.
    EXPECT_EQ(load(0x43FF, 0x8000000000000000ull), bits(INFINITY)); // beyond the double range
    EXPECT_EQ(load(0xC3FF, 0x8000000000000000ull), bits(-INFINITY));
    EXPECT_EQ(load(0x3BFF, 0x8000000000000000ull), 0x0004000000000000ull); // 2^-1024, subnormal
    // The exponent is -4095, far below the smallest subnormal 2^-1074, so the value becomes zero.
    EXPECT_EQ(load(0x3000, 0x8000000000000000ull), 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(0xFFFF, 0xC000000000000000ull), 0xFFF8000000000000ull);
    // A non-zero exponent without the integer bit is an invalid encoding: it loads as zero and is
    // logged with the sign and exponent word first.
    EXPECT_EQ(load(0x3FFF, 0x4000000000000000ull), 0u); // no integer bit
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cannot load value 0x3fff4000000000000000"), std::string::npos) << log;
}

TEST(CodegenX87, Store80BitValuesAndComeBack)
{
    auto store = [](double value, uint16_t* word) {
        uint8_t bytes[10];
        x87_store_m80fp(bytes, bits(value));
        uint64_t significand;
        std::memcpy(&significand, bytes, 8);
        std::memcpy(word, bytes + 8, 2);
        return significand;
    };
    uint16_t word = 0;
    EXPECT_EQ(store(1.0, &word), 0x8000000000000000ull);
    EXPECT_EQ(word, 0x3FFF);
    store(-2.0, &word);
    EXPECT_EQ(word, 0xC000);
    EXPECT_EQ(store(0.0, &word), 0u); // a true zero
    EXPECT_EQ(word, 0);
    store(-0.0, &word);
    EXPECT_EQ(word, 0x8000);
    EXPECT_EQ(store(-INFINITY, &word), 0x8000000000000000ull);
    EXPECT_EQ(word, 0xFFFF);
    EXPECT_EQ(store(4.9e-324, &word), 0x8000000000000000ull); // 2^-1074, normalised
    EXPECT_EQ(word, 0x3FFF - 1074);
    // Each double fits exactly in the wider format, so the trip back must be bit-exact, including
    // signed zeros and the smallest and largest subnormals.
    for (double value : {1.0, -0.0, 0.0, 4.9e-324, 2.2250738585072009e-308, 1.0e300, -123.456, (double)INFINITY}) {
        uint8_t bytes[10];
        x87_store_m80fp(bytes, bits(value));
        EXPECT_EQ(x87_load_m80fp(bytes), bits(value)) << value;
    }
}

// The preference file lives in SDL's preference folder, which XDG_DATA_HOME moves.
class CodegenCpuUsage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array.
        char pattern[] = "/tmp/codegen_prefs.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The variable must be set before the path is asked for, or the tests would work on the
        // user's real preference folder.
        setenv("XDG_DATA_HOME", pattern, 1);
        ASSERT_NE(config_get_pref_path(), nullptr);
        file = std::string(config_get_pref_path()) + "cpu_usage";
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    void SetUp() override { std::filesystem::remove(file); }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // code under test reads it. Binary mode keeps "\r\n" as given.
    void put(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    std::string read()
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::string root;
    static std::string file;
};
std::string CodegenCpuUsage::root;
std::string CodegenCpuUsage::file;

TEST_F(CodegenCpuUsage, FileWordsChooseTheLevel)
{
    const struct {
        const char* text;
        int index;
        // A trailing line ending is ignored, but matching is case-sensitive: "High" is unknown
        // and, like an empty file, falls back to middle.
        int64_t throttle;
    } cases[] = {{"unlimited", 0, 0}, {"very_high", 1, 100}, {"high\r\n", 2, 50}, {"middle", 3, 25},
                 {"low\n", 4, 12},    {"very_low", 5, 10},   {"High", 3, 25},     {"", 3, 25}};
    for (const auto& c : cases) {
        put(c.text);
        EXPECT_EQ(codegen_get_cpu_usage(), c.index) << c.text;
        codegen_load_throttle();
        EXPECT_EQ(codegen_get_throttle(), c.throttle) << c.text;
    }
    // A missing file gives the same fallback as an unknown word: index 3, throttle 25.
    std::filesystem::remove(file);
    EXPECT_EQ(codegen_get_cpu_usage(), 3);
    codegen_load_throttle();
    EXPECT_EQ(codegen_get_throttle(), 25);
}

TEST_F(CodegenCpuUsage, SettingWritesTheWord)
{
    // Setting a level updates the throttle at once, without codegen_load_throttle, and stores the
    // word with no line ending.
    codegen_set_cpu_usage(4);
    EXPECT_EQ(codegen_get_throttle(), 12);
    EXPECT_EQ(read(), "low");
    EXPECT_EQ(codegen_get_cpu_usage(), 4);
    // 7 lies outside the levels 0 to 5 and is stored as unlimited, unlike an unknown word in the
    // file, which reads as middle.
    codegen_set_cpu_usage(7);
    EXPECT_EQ(codegen_get_throttle(), 0);
    EXPECT_EQ(read(), "unlimited");
}
