// Control flow and flag instructions through x86_interpret: calls, jumps, loops, returns,
// frames, CPUID, the thunk-block hook, the flag instructions and the FS prefix.
#include "x86_test_support.h"

#include <functional>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Runs short machine-code sequences on a Machine and compares registers and guest memory with
// values worked out by hand. Most checks are rows of a table that run() takes through reset, load,
// setup, one step and check, in that order. Tests that need callbacks, several steps or a bare
// decode drive the Machine directly. Expected addresses are relative to m.code(), m.stack() and
// m.data(), the places where the code, the initial ESP and the scratch data lie, so they hold
// wherever the guest memory is.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// One instruction with its preparation and its expectations. setup may be null when the state
// after a reset will do; check is called without a test, so each row must supply one.
struct control_case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(Machine&)> setup;
    std::function<void(Machine&)> check;
};

class X86ControlTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    void run(const std::vector<control_case>& cases)
    {
        for (const control_case& c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh state for each row keeps registers, flags and stack contents of one case out
            // of the next. setup comes after the load, so it can still change what reset and load
            // have set.
            m.reset();
            m.load_vector(c.bytes);
            if (c.setup) {
                c.setup(m);
            }
            m.step();
            c.check(m);
        }
    }

    Machine m;
};

TEST_F(X86ControlTest, CallsJumpsAndReturns)
{
    // A relative target counts from the end of the instruction: the 5-byte CALL with offset 0x10
    // lands at code() + 0x15. Forms with the 66 prefix move 2 bytes on the stack, and where they
    // load EIP the upper half becomes zero, so 0x12345678 in EAX jumps to 0x5678.
    run({
        {"CALL rel32 pushes the return address, EIP follows the target",
         {0xE8, 0x10, 0, 0, 0},
         nullptr,
         [](Machine& m) {
             EXPECT_EQ(m.cpu->esp, m.stack() - 4);
             EXPECT_EQ(m.read<uint32_t>(m.cpu->esp), m.code() + 5);
             EXPECT_EQ(m.cpu->eip, m.code() + 0x15);
         }},
        {"66 CALL rel16 pushes 2 bytes",
         {0x66, 0xE8, 0x10, 0},
         nullptr,
         [](Machine& m) {
             EXPECT_EQ(m.cpu->esp, m.stack() - 2);
             EXPECT_EQ(m.read<uint16_t>(m.cpu->esp), static_cast<uint16_t>(m.code() + 4));
         }},
        {"CALL [ESP] reads the target before the push",
         {0xFF, 0x14, 0x24},
         [](Machine& m) {
             // The target lies in the slot at ESP, just above the one the return address will
             // take. Pushing first would make [ESP] name the return address, and the call would go
             // to code() + 3 instead of 0x401000.
             m.cpu->esp -= 4;
             m.write<uint32_t>(m.cpu->esp, 0x401000);
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eip, 0x401000u);
             EXPECT_EQ(m.read<uint32_t>(m.cpu->esp), m.code() + 3);
             EXPECT_EQ(m.cpu->esp, m.stack() - 8);
         }},
        {"CALL ESP calls the old ESP",
         {0xFF, 0xD4},
         nullptr,
         [](Machine& m) {
             // ESP is both the target and the register the push changes, so its value has to be
             // taken before the push lowers it by 4.
             EXPECT_EQ(m.cpu->eip, m.stack());
             EXPECT_EQ(m.cpu->esp, m.stack() - 4);
         }},
        {"JMP EAX",
         {0xFF, 0xE0},
         [](Machine& m) { m.cpu->eax = 0x12345678; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eip, 0x12345678u); }},
        {"66 JMP AX zero-extends",
         {0x66, 0xFF, 0xE0},
         [](Machine& m) { m.cpu->eax = 0x12345678; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eip, 0x5678u); }},
        {"RET",
         {0xC3},
         [](Machine& m) {
             m.cpu->esp -= 4;
             m.write<uint32_t>(m.cpu->esp, 0x402000);
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eip, 0x402000u);
             EXPECT_EQ(m.cpu->esp, m.stack());
         }},
        {"RET 8",
         {0xC2, 0x08, 0x00},
         [](Machine& m) {
             // The 12 bytes are the return address and 8 bytes of arguments; RET 8 releases both,
             // which brings ESP back to stack().
             m.cpu->esp -= 12;
             m.write<uint32_t>(m.cpu->esp, 0x402000);
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eip, 0x402000u);
             EXPECT_EQ(m.cpu->esp, m.stack());
         }},
        {"66 RET pops 2 bytes and zero-extends",
         {0x66, 0xC3},
         [](Machine& m) {
             // Four bytes are laid out but only two are popped: 0xAAAA8000 yields EIP 0x8000, and
             // ESP ends 2 bytes below stack().
             m.cpu->esp -= 4;
             m.write<uint32_t>(m.cpu->esp, 0xAAAA8000);
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eip, 0x8000u);
             EXPECT_EQ(m.cpu->esp, m.stack() - 2);
         }},
    });
}

TEST_F(X86ControlTest, RefusedReturnStillReleasesItsBytes)
{
    // The first callback answers false for the return. The Machine gets only the address of this
    // structure, so it has to stay alive until the step is done.
    x86_callbacks refuse{[](void*, uint32_t, uint32_t) { return false; }, nullptr, nullptr};
    m.reset(&refuse);
    m.load({0xC2, 0x08, 0x00});
    m.cpu->esp -= 12;
    m.write<uint32_t>(m.cpu->esp, 0x402000);
    m.step();
    // EIP stays on the RET instead of going to 0x402000, yet all 12 bytes, the return address and
    // the 8 of the operand, are gone from the stack.
    EXPECT_EQ(m.cpu->eip, m.code());
    EXPECT_EQ(m.cpu->esp, m.stack());
}

TEST_F(X86ControlTest, ConditionsLoopsAndCounters)
{
    // Every condition of Jcc in both encodings: bit cc of `taken` set when it holds.
    struct flag_case {
        uint32_t image;
        uint16_t taken;
    } cases[] = {{0, 0xAAAA},       {X86_ZF, 0x6A5A},          {X86_CF, 0xAA66},
                 {X86_SF, 0x59AA}, {X86_SF | X86_OF, 0xA9A9}, {X86_PF, 0xA6AA}};
    for (const flag_case& c : cases) {
        for (unsigned cc = 0; cc < 16; ++cc) {
            bool expected = (c.taken >> cc) & 1;
            m.reset();
            // The short form is 2 bytes long, so a taken jump of 0x10 ends at 0x12 and one not
            // taken at 2.
            m.load({static_cast<uint8_t>(0x70 + cc), 0x10});
            m.cpu->eflags = c.image;
            m.step();
            EXPECT_EQ(m.cpu->eip, m.code() + (expected ? 0x12 : 2)) << cc << " " << c.image;
            // The near form is 6 bytes long and jumps 0x100, hence 0x106 or 6. There is no reset
            // before it, so load itself must put EIP back at code().
            m.load({0x0F, static_cast<uint8_t>(0x80 + cc), 0x00, 0x01, 0, 0});
            m.cpu->eflags = c.image;
            m.step();
            EXPECT_EQ(m.cpu->eip, m.code() + (expected ? 0x106 : 6)) << cc << " " << c.image;
        }
    }
    // The counter is lowered first and tested afterwards, so 1 falls through and 0 wraps round and
    // branches. LOOPE and LOOPNE also look at ZF, which is 0 after a reset. JECXZ only tests the
    // counter. The 67 prefix narrows the counter to CX and adds a byte, which moves the branch
    // target from 0x12 to 0x13.
    run({
        {"LOOP with ECX 1 falls through with 0",
         {0xE2, 0x10},
         [](Machine& m) { m.cpu->ecx = 1; },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->ecx, 0u);
             EXPECT_EQ(m.cpu->eip, m.code() + 2);
         }},
        {"LOOP with ECX 0 wraps and branches",
         {0xE2, 0x10},
         nullptr,
         [](Machine& m) {
             EXPECT_EQ(m.cpu->ecx, 0xFFFFFFFFu);
             EXPECT_EQ(m.cpu->eip, m.code() + 0x12);
         }},
        {"67 LOOP counts CX only",
         {0x67, 0xE2, 0x10},
         [](Machine& m) { m.cpu->ecx = 0x12340000; },
         [](Machine& m) {
             // Only CX wraps, from 0 to 0xFFFF; the upper half 0x1234 must survive.
             EXPECT_EQ(m.cpu->ecx, 0x1234FFFFu);
             EXPECT_EQ(m.cpu->eip, m.code() + 0x13);
         }},
        {"LOOPE with ZF 0 falls through",
         {0xE1, 0x10},
         [](Machine& m) { m.cpu->ecx = 5; },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->ecx, 4u);
             EXPECT_EQ(m.cpu->eip, m.code() + 2);
         }},
        {"LOOPNE with ZF 0 branches",
         {0xE0, 0x10},
         [](Machine& m) { m.cpu->ecx = 5; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eip, m.code() + 0x12); }},
        {"JECXZ",
         {0xE3, 0x10},
         [](Machine& m) { m.cpu->ecx = 0; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eip, m.code() + 0x12); }},
        {"JCXZ ignores the high half",
         {0x67, 0xE3, 0x10},
         [](Machine& m) { m.cpu->ecx = 0x10000; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eip, m.code() + 0x13); }},
    });
}

TEST_F(X86ControlTest, Frames)
{
    run({
        {"ENTER 16, 0",
         {0xC8, 0x10, 0x00, 0x00},
         [](Machine& m) { m.cpu->ebp = 0x1234; },
         [](Machine& m) {
             // The old EBP is pushed first, EBP then points at that slot, and the 16 bytes of
             // locals come below it.
             EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), 0x1234u);
             EXPECT_EQ(m.cpu->ebp, m.stack() - 4);
             EXPECT_EQ(m.cpu->esp, m.stack() - 4 - 16);
         }},
        {"ENTER 8, 2",
         {0xC8, 0x08, 0x00, 0x02},
         [](Machine& m) {
             // At nesting level 2, ENTER copies one outer frame pointer from just below the old
             // EBP, here the 0xCAFE at data() + 0xFC, and then pushes the new frame's own address.
             // That makes three pushes, 12 bytes, before the 8 bytes of locals.
             m.cpu->ebp = m.data() + 0x100;
             m.write<uint32_t>(m.data() + 0xFC, 0xCAFE);
         },
         [](Machine& m) {
             uint32_t frame = m.stack() - 4;
             EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), m.data() + 0x100);
             EXPECT_EQ(m.read<uint32_t>(m.stack() - 8), 0xCAFEu);
             EXPECT_EQ(m.read<uint32_t>(m.stack() - 12), frame);
             EXPECT_EQ(m.cpu->ebp, frame);
             EXPECT_EQ(m.cpu->esp, m.stack() - 12 - 8);
         }},
        {"LEAVE",
         {0xC9},
         [](Machine& m) {
             m.cpu->ebp = m.stack() - 16;
             m.write<uint32_t>(m.stack() - 16, 0x777);
         },
         [](Machine& m) {
             // ESP is first set from EBP, stack() - 16, and the pop then raises it by 4.
             EXPECT_EQ(m.cpu->ebp, 0x777u);
             EXPECT_EQ(m.cpu->esp, m.stack() - 12);
         }},
        {"66 LEAVE pops BP only",
         {0x66, 0xC9},
         [](Machine& m) {
             m.cpu->ebp = m.stack() - 16;
             m.write<uint32_t>(m.stack() - 16, 0x777);
         },
         [](Machine& m) {
             // The pop takes 2 bytes, so only BP becomes 0x777 and ESP ends at stack() - 14. The
             // upper half of EBP keeps the value it had.
             EXPECT_EQ(m.cpu->ebp, ((m.stack() - 16) & 0xFFFF0000u) | 0x777u);
             EXPECT_EQ(m.cpu->esp, m.stack() - 14);
         }},
    });
}

TEST_F(X86ControlTest, CpuidFlagsAndPushf)
{
    run({
        {"CPUID 0",
         {0x0F, 0xA2},
         nullptr,
         [](Machine& m) {
             // The vendor text is spread over EBX, EDX and ECX in that order. The array has one
             // zeroed byte more than the 12 characters, which ends the string.
             char vendor[13] = {};
             std::memcpy(vendor, &m.cpu->ebx, 4);
             std::memcpy(vendor + 4, &m.cpu->edx, 4);
             std::memcpy(vendor + 8, &m.cpu->ecx, 4);
             EXPECT_STREQ(vendor, "GenuineIntel");
             EXPECT_EQ(m.cpu->eax, 1u);
         }},
        {"CPUID 1",
         {0x0F, 0xA2},
         [](Machine& m) { m.cpu->eax = 1; },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eax, 0x600u);
             EXPECT_EQ(m.cpu->edx, 0x800001u);
         }},
        {"CPUID 5 changes nothing",
         {0x0F, 0xA2},
         [](Machine& m) {
             // Leaf 5 lies above the highest one that leaf 0 reports, which is 1, so the registers
             // are expected to stay as they were.
             m.cpu->eax = 5;
             m.cpu->ebx = 7;
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->eax, 5u);
             EXPECT_EQ(m.cpu->ebx, 7u);
         }},
        {"SAHF 0xFF keeps OF; LAHF",
         {0x9E},
         [](Machine& m) {
             // AH is 0xFF, but only the bits of SF, ZF, AF, PF and CF are taken, 0xD5. Together
             // with the OF already set, 0x800, this gives 0x8D5.
             m.cpu->eax = 0xFF00;
             m.cpu->eflags = X86_OF;
         },
         [](Machine& m) { EXPECT_EQ(m.cpu->eflags, 0x8D5u); }},
        {"LAHF",
         {0x9F},
         [](Machine& m) { m.cpu->eflags = 0x8D5; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0xD700u); }},
        {"SALC",
         {0xD6},
         [](Machine& m) { m.cpu->eflags = X86_CF; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax & 0xFF, 0xFFu); }},
        {"CMC", {0xF5}, [](Machine& m) { m.cpu->eflags = 0x41; }, [](Machine& m) { EXPECT_EQ(m.cpu->eflags, 0x40u); }},
        {"STC", {0xF9}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->eflags, 1u); }},
        {"CLC", {0xF8}, [](Machine& m) { m.cpu->eflags = 0x41; }, [](Machine& m) { EXPECT_EQ(m.cpu->eflags, 0x40u); }},
        {"STD", {0xFD}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->flag_df, 0x400u); }},
        {"PUSHFD after all flags",
         {0x9C},
         [](Machine& m) {
             // DF and ID are kept in fields of their own and have to be merged into the pushed
             // image: 0x8D5 + 0x400 + 0x200000, plus the fixed bit 1, is 0x200CD7.
             m.cpu->eflags = 0x8D5;
             m.cpu->flag_df = 0x400;
             m.cpu->flag_id = 0x200000;
         },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.cpu->esp), 0x200CD7u); }},
        {"66 PUSHF leaves out ID",
         {0x66, 0x9C},
         [](Machine& m) { m.cpu->flag_id = 0x200000; },
         [](Machine& m) {
             // ID is bit 21 and does not fit into a 16-bit image, so only the fixed bit 1 remains.
             EXPECT_EQ(m.cpu->esp, m.stack() - 2);
             EXPECT_EQ(m.read<uint16_t>(m.cpu->esp), 2u);
         }},
    });
    // POPFD -1 then PUSHFD gives 0x200CD7; POPFD 0 then PUSHFD gives 2.
    for (auto [popped, pushed] : {std::pair{0xFFFFFFFFu, 0x200CD7u}, std::pair{0u, 2u}}) {
        // The POPFD frees the slot and the PUSHFD fills it again, so ESP ends where it began and
        // the same address shows the result. Popping all ones shows which bits are kept.
        m.reset();
        m.load({0x9D, 0x9C});
        m.cpu->esp -= 4;
        m.write<uint32_t>(m.cpu->esp, popped);
        m.step(2);
        EXPECT_EQ(m.read<uint32_t>(m.cpu->esp), pushed);
        EXPECT_EQ(m.cpu->esp, m.stack() - 4);
    }
}

TEST_F(X86ControlTest, ThunkByteCallsTheHookOnly)
{
    // These are static because a lambda without captures, which is what a plain callback pointer
    // needs, can still reach static variables but not automatic ones.
    static decoded_instruction* seen;
    static cpu_context* seen_cpu;
    static uint8_t* seen_base;
    x86_callbacks hooks{nullptr, nullptr, [](void*, cpu_context* cpu, decoded_instruction* insn, uint8_t* base) {
                            seen = insn;
                            seen_cpu = cpu;
                            seen_base = base;
                            cpu->eip = 0x5000;
                        }};
    m.reset(&hooks);
    m.load({0xF1, 0xF1, 0xF1, 0xF1});
    // Cleared just before the step, so a pointer left by an earlier run of the test in the same
    // process cannot satisfy the check.
    seen = nullptr;
    m.step();
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(seen_cpu, m.cpu);
    EXPECT_EQ(seen_base, m.base());
    // A block end: the hook's EIP stands.
    EXPECT_EQ(m.cpu->eip, 0x5000u);
}

TEST_F(X86ControlTest, FsPrefixMovesDataButNotTheStack)
{
    // FS-relative address 0 now means data(), so a store through the prefix can be told from a
    // flat one.
    m.cpu->fs_base = m.data();
    // MOV FS:[0], EAX; PUSH EAX
    m.load({0x64, 0xA3, 0, 0, 0, 0, 0x64, 0x50});
    m.cpu->eax = 0xBEEF;
    // The first instruction must write through FS to data(). The second carries the same prefix,
    // but PUSH addresses the stack, so its value belongs at stack() - 4.
    m.step(2);
    EXPECT_EQ(m.read<uint32_t>(m.data()), 0xBEEFu);
    EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), 0xBEEFu);
    // The TEB's first doubleword through FS, GS reads guest address 0's page as flat.
    m.write<uint32_t>(m.data(), 0x1234);
    m.load({0x64, 0xA1, 0, 0, 0, 0});
    m.step();
    EXPECT_EQ(m.cpu->eax, 0x1234u);
    m.load({0x65, 0xA1, 0, 0, 0, 0});
    // x86_decode takes the position by pointer, so it gets a local copy. The instruction is
    // decoded and not run; it is enough that GS does not select the FS handler.
    uint32_t position = m.code();
    decoded_instruction insn;
    x86_decode(m.cpu, &position, m.base(), &insn);
    EXPECT_NE(insn.handler, &x86_fs_override);
}

} // namespace
