// String instructions and RDTSC (the string-element counter) through x86_interpret.
#include "x86_test_support.h"

#include <cstring>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Each test places raw opcode bytes with m.load, which also points EIP at them, then sets
// registers and runs one x86_interpret call per m.step. A whole REP sequence finishes within one
// such call, so the final registers, memory and element counter are checked right after it. The
// fixture builds a new Machine per test, which starts with zeroed memory and a zero count. The
// environment registered here has to set up guest memory first, because the Machine constructor
// allocates guest pages.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

class X86StringTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    uint64_t counter() const { return x86_string_counter(m.cpu); }

    Machine m;
};

TEST_F(X86StringTest, RepMovsbWithZeroCountDoesNothing)
{
    m.load({0xF3, 0xA4});
    m.cpu->esi = m.data();
    m.cpu->edi = m.data() + 0x100;
    // 0x8D5 sets CF, PF, AF, ZF, SF and OF, so a status flag cleared by the empty repeat would
    // show. ECX is still 0 from the reset.
    m.cpu->eflags = 0x8D5;
    m.step();
    EXPECT_EQ(m.cpu->esi, m.data());
    EXPECT_EQ(m.cpu->edi, m.data() + 0x100);
    EXPECT_EQ(m.cpu->eflags, 0x8D5u);
    EXPECT_EQ(counter(), 0u);
    EXPECT_EQ(m.cpu->eip, m.code() + 2);
}

TEST_F(X86StringTest, RepStosdBackwards)
{
    m.load({0xF3, 0xAB});
    // The direction flag lives in its own field, apart from eflags.
    m.cpu->flag_df = X86_DF;
    m.cpu->ecx = 3;
    m.cpu->eax = 0xA5A5A5A5;
    m.cpu->edi = m.data() + 0x10;
    m.step();
    for (uint32_t offset : {0x10u, 0xCu, 0x8u}) {
        EXPECT_EQ(m.read<uint32_t>(m.data() + offset), 0xA5A5A5A5u) << offset;
    }
    // The next dword down must keep the zero from the reset: three elements end at offset 8, and
    // EDI stops one element further, at 0x10 - 12 = 4.
    EXPECT_EQ(m.read<uint32_t>(m.data() + 4), 0u);
    EXPECT_EQ(m.cpu->edi, m.data() + 0x10 - 12);
    EXPECT_EQ(m.cpu->ecx, 0u);
    EXPECT_EQ(counter(), 3u);
}

TEST_F(X86StringTest, RepeCmpsbStopsAtTheFirstDifference)
{
    std::memcpy(m.host(m.data()), "abc", 3);
    std::memcpy(m.host(m.data() + 0x100), "abd", 3);
    m.load({0xF3, 0xA6});
    m.cpu->esi = m.data();
    m.cpu->edi = m.data() + 0x100;
    // The count exceeds the three bytes needed: a and b match, c against d ends the repeat, so 5 -
    // 3 = 2 remain. Both pointers have already moved past the differing byte, and c - d borrows,
    // which sets CF.
    m.cpu->ecx = 5;
    m.step();
    EXPECT_EQ(m.cpu->ecx, 2u);
    EXPECT_EQ(m.cpu->eflags & X86_ZF, 0u);
    EXPECT_EQ(m.cpu->eflags & X86_CF, X86_CF);
    EXPECT_EQ(m.cpu->esi, m.data() + 3);
    EXPECT_EQ(m.cpu->edi, m.data() + 0x103);
}

TEST_F(X86StringTest, ScasAndTheRepeatVariants)
{
    // Over "xyzQxyzQ" the Q sits at index 3, so finding it takes four elements and leaves 8 - 4 =
    // 4. REPE fails on the first x and leaves 7.
    struct scas_case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t count;
        uint32_t left;
        uint32_t zf;
    } cases[] = {
        {"REPNE SCASB for an absent byte runs out", {0xF2, 0xAE}, 3, 0, 0},
        {"REPNE SCASB finds the byte", {0xF2, 0xAE}, 8, 4, X86_ZF},
        {"REPE SCASB stops at the first other byte", {0xF3, 0xAE}, 8, 7, 0},
    };
    for (const scas_case& c : cases) {
        SCOPED_TRACE(c.name);
        m.reset();
        std::memcpy(m.host(m.data()), "xyzQxyzQ", 8);
        m.load_vector(c.bytes);
        m.cpu->eax = 'Q';
        m.cpu->edi = m.data();
        m.cpu->ecx = c.count;
        m.step();
        EXPECT_EQ(m.cpu->ecx, c.left);
        EXPECT_EQ(m.cpu->eflags & X86_ZF, c.zf);
        EXPECT_EQ(m.cpu->edi, m.data() + (c.count - c.left));
    }
    // REPNE MOVSB repeats exactly like REP MOVSB.
    std::memcpy(m.host(m.data()), "hello", 5);
    m.load({0xF2, 0xA4});
    m.cpu->esi = m.data();
    m.cpu->edi = m.data() + 0x40;
    m.cpu->ecx = 5;
    m.step();
    EXPECT_EQ(std::memcmp(m.host(m.data() + 0x40), "hello", 5), 0);
    EXPECT_EQ(m.cpu->ecx, 0u);
}

TEST_F(X86StringTest, SixteenBitAddressingWrapsAndKeepsHighHalves)
{
    // 16-bit pointers reach only the lowest 64 KiB: run on a context whose guest address 0
    // is the start of the test's own block.
    uint8_t* base = m.host(m.block());
    alignas(64) uint8_t storage[sizeof(cpu_context)];
    auto* cpu = reinterpret_cast<cpu_context*>(storage);
    uint64_t buffers = 0;
    ASSERT_EQ(x86_init_context(cpu, base, &buffers, nullptr, nullptr), 0);
    const uint8_t code[] = {0x67, 0xF3, 0xAA}; // REP STOSB with CX and DI
    std::memcpy(base + 0x1000, code, sizeof code);
    cpu->eip = 0x1000;
    // CX is 2 and DI is 0xFFFF: the first byte goes to 0xFFFF, DI wraps to 0 for the second and
    // ends at 1. The upper halves must neither take part in the count or address nor change.
    cpu->ecx = 0xABCD0002;
    cpu->edi = 0x1234FFFF;
    cpu->eax = 0x5A;
    x86_interpret(cpu);
    EXPECT_EQ(base[0xFFFF], 0x5A);
    EXPECT_EQ(base[0], 0x5A);
    EXPECT_EQ(cpu->edi, 0x12340001u);
    EXPECT_EQ(cpu->ecx, 0xABCD0000u);
    EXPECT_EQ(x86_string_counter(cpu), 2u);
}

TEST_F(X86StringTest, LodsWritesOnlyTheAccumulatorWidth)
{
    m.write<uint32_t>(m.data(), 0x11223344);
    m.load({0x66, 0xAD}); // LODSW
    m.cpu->eax = 0xAAAAAAAA;
    m.cpu->esi = m.data();
    m.step();
    EXPECT_EQ(m.cpu->eax, 0xAAAA3344u);
    EXPECT_EQ(m.cpu->esi, m.data() + 2);
    m.load({0xAC}); // LODSB
    m.cpu->esi = m.data();
    m.step();
    EXPECT_EQ(m.cpu->eax, 0xAAAA3344u);
    // The LODSB before this loaded 0x44, which AL already held; a new byte proves that AL is
    // really written.
    m.write<uint8_t>(m.data(), 0x99);
    m.cpu->esi = m.data();
    m.load({0xAC});
    m.step();
    EXPECT_EQ(m.cpu->eax, 0xAAAA3399u);
}

TEST_F(X86StringTest, FsMovesTheSourceButNotTheDestination)
{
    m.cpu->fs_base = m.data();
    m.write<uint8_t>(m.data() + 0x10, 0x42);
    m.load({0x64, 0xA4}); // FS: MOVSB
    m.cpu->esi = 0x10;
    m.cpu->edi = m.data() + 0x80;
    m.step();
    EXPECT_EQ(m.read<uint8_t>(m.data() + 0x80), 0x42);
    m.load({0x64, 0xAA}); // FS: STOSB writes at EDI itself
    m.cpu->eax = 0x24;
    m.cpu->edi = m.data() + 0x90;
    m.step();
    EXPECT_EQ(m.read<uint8_t>(m.data() + 0x90), 0x24);
}

TEST_F(X86StringTest, RdtscReadsTheElementCount)
{
    m.load({0x0F, 0x31});
    // All ones beforehand, so the zeros below prove that both halves are written.
    m.cpu->eax = m.cpu->edx = 0xFFFFFFFF;
    m.step();
    EXPECT_EQ(m.cpu->eax, 0u);
    EXPECT_EQ(m.cpu->edx, 0u);
    EXPECT_EQ(m.cpu->eip, m.code() + 2);
    m.load({0xF3, 0xA4, 0x0F, 0x31});
    m.cpu->ecx = 10;
    m.cpu->esi = m.data();
    m.cpu->edi = m.data() + 0x100;
    m.step(2);
    EXPECT_EQ(m.cpu->eax, 10u);
    // A refused check holds RDTSC but keeps the values.
    x86_callbacks refuse{[](void*, uint32_t, uint32_t) { return false; }, nullptr, nullptr};
    m.reset(&refuse);
    // Must follow the reset, which zeroes the whole context. The value splits into EDX = 1 and EAX
    // = 2.
    x86_set_string_counter(m.cpu, 0x100000002ull);
    m.load({0x0F, 0x31});
    m.step();
    EXPECT_EQ(m.cpu->eax, 2u);
    EXPECT_EQ(m.cpu->edx, 1u);
    EXPECT_EQ(m.cpu->eip, m.code());
}

} // namespace
