// Data movement and stack instructions through x86_interpret, and the atomic XCHG on
// guest memory.
#include "x86_test_support.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Runs instructions that move data and checks the registers, the guest memory, the fault result
// and that the flags stay untouched. A table row passes through run(), which resets the Machine,
// loads the bytes, sets known flags, lets the row prepare its state and then executes it under
// run_for_fault. The conditional moves are stepped by hand because they need flags of their own.
// The last test leaves the Machine's own cpu aside: two host threads, each with its own
// cpu_context, execute the same guest code on the same guest memory.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// fault is what run_for_fault must return. Rows that expect success leave it at NO_FAULT; those
// that must be refused give -1. As before a null setup is allowed, but check is always called,
// even after a fault.
struct data_case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::function<void(Machine&)> setup;
    std::function<void(Machine&)> check;
    int64_t fault = NO_FAULT;
};

class X86DataTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }

    void run(const std::vector<data_case>& cases)
    {
        for (const data_case& c : cases) {
            SCOPED_TRACE(c.name);
            m.reset();
            m.load_vector(c.bytes);
            // The value has OF, SF, ZF, AF, PF and CF all set, so an instruction that clears one
            // of them is noticed. It is written after reset and before setup, so a setup must
            // leave the flags alone.
            m.cpu->eflags = 0x8D5; // no instruction here changes a flag
            if (c.setup) {
                c.setup(m);
            }
            // The fault is taken first and the flags are compared next, so both are verified for
            // refused instructions too.
            EXPECT_EQ(run_for_fault(m), c.fault);
            EXPECT_EQ(m.cpu->eflags, 0x8D5u);
            c.check(m);
        }
    }

    Machine m;
};

// [EBX] with EBX = data().
void ebx_data(Machine& m)
{
    // The signature matches setup, so rows can name this function directly; rows with more to
    // prepare call it first.
    m.cpu->ebx = m.data();
}

// Writes to a 16-bit or 8-bit register must leave the other bits of the full register alone, so
// many rows fill the upper half with a pattern first. Stores are read back as a whole doubleword
// to show that no neighbouring byte was changed. That works only if reset also clears the data
// area: the 66 C7 row expects 0x1234 where the row before it stored 0x12345678.
TEST_F(X86DataTest, MovesAndExtensions)
{
    // The moffs rows copy data() over the four zero address bytes behind the opcode, as that
    // address is known only at run time. Worked values: LEA gives 0x1000 + 3 * 4 + 0x10 = 0x101C;
    // 66 LEA computes 0x1FFFF + 1 = 0x20000 and keeps the low half, 0; CBW widens 0x80 to 0xFF80
    // below an unchanged 0x1234; CWD fills DX with the sign of 0x7FFF, which is 0.
    run({
        {"MOV AH, CL", {0x88, 0xCC}, [](Machine& m) { m.cpu->ecx = 0x5A; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x5A00u); }},
        {"MOV [EBX], EAX", {0x89, 0x03}, [](Machine& m) { ebx_data(m); m.cpu->eax = 0x11223344; },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0x11223344u); }},
        {"66 MOV CX, [EBX] keeps the high half", {0x66, 0x8B, 0x0B},
         [](Machine& m) { ebx_data(m); m.cpu->ecx = 0xAAAA0000; m.write<uint16_t>(m.data(), 0x1234); },
         [](Machine& m) { EXPECT_EQ(m.cpu->ecx, 0xAAAA1234u); }},
        {"MOV BH, imm8", {0xB7, 0x42}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->ebx, 0x4200u); }},
        {"MOV EDI, imm32", {0xBF, 1, 2, 3, 4}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->edi, 0x04030201u); }},
        {"C7 /5 stores like /0", {0xC7, 0x2B, 0x78, 0x56, 0x34, 0x12}, ebx_data,
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0x12345678u); }},
        {"66 C7 [EBX], imm16", {0x66, 0xC7, 0x03, 0x34, 0x12}, ebx_data,
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0x1234u); }},
        {"A1 moffs32", {0xA1, 0, 0, 0, 0}, [](Machine& m) { uint32_t a = m.data(); std::memcpy(m.host(m.code() + 1), &a, 4); m.write<uint32_t>(a, 0x5151); },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x5151u); }},
        {"A2 moffs32, AL", {0xA2, 0, 0, 0, 0}, [](Machine& m) { uint32_t a = m.data(); std::memcpy(m.host(m.code() + 1), &a, 4); m.cpu->eax = 0x77; },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0x77u); }},
        {"MOVSX AX, BL keeps the high half", {0x66, 0x0F, 0xBE, 0xC3},
         [](Machine& m) { m.cpu->eax = 0x12345678; m.cpu->ebx = 0x80; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x1234FF80u); }},
        {"MOVSX EAX, word [EBX]", {0x0F, 0xBF, 0x03},
         [](Machine& m) { ebx_data(m); m.write<uint16_t>(m.data(), 0x8001); },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0xFFFF8001u); }},
        {"MOVZX AX, word [EBX] keeps the high half", {0x66, 0x0F, 0xB7, 0x03},
         [](Machine& m) { ebx_data(m); m.cpu->eax = 0xABCD0000; m.write<uint16_t>(m.data(), 0x8001); },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0xABCD8001u); }},
        {"MOVZX ECX, AH", {0x0F, 0xB6, 0xCC}, [](Machine& m) { m.cpu->eax = 0xFE00; },
         [](Machine& m) { EXPECT_EQ(m.cpu->ecx, 0xFEu); }},
        {"CWDE of 5", {0x98}, [](Machine& m) { m.cpu->eax = 0xFFFF0005; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 5u); }},
        {"CWDE of 0x8000", {0x98}, [](Machine& m) { m.cpu->eax = 0x8000; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0xFFFF8000u); }},
        {"CBW", {0x66, 0x98}, [](Machine& m) { m.cpu->eax = 0x12340080; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x1234FF80u); }},
        {"CDQ", {0x99}, [](Machine& m) { m.cpu->eax = 0x80000000; },
         [](Machine& m) { EXPECT_EQ(m.cpu->edx, 0xFFFFFFFFu); }},
        {"CWD", {0x66, 0x99}, [](Machine& m) { m.cpu->eax = 0x7FFF; m.cpu->edx = 0x12345678; },
         [](Machine& m) { EXPECT_EQ(m.cpu->edx, 0x12340000u); }},
        {"LEA EAX, [EBP+ECX*4+0x10]", {0x8D, 0x44, 0x8D, 0x10},
         [](Machine& m) { m.cpu->ebp = 0x1000; m.cpu->ecx = 3; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x101Cu); }},
        {"66 LEA AX writes the low half", {0x66, 0x8D, 0x43, 0x01},
         [](Machine& m) { m.cpu->ebx = 0x1FFFF; m.cpu->eax = 0xAAAA5555; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0xAAAA0000u); }},
        {"XLAT", {0xD7}, [](Machine& m) { ebx_data(m); m.cpu->eax = 2; m.write<uint8_t>(m.data() + 2, 0x99); },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x99u); }},
        {"XCHG EAX, ESI", {0x96}, [](Machine& m) { m.cpu->eax = 1; m.cpu->esi = 2; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 2u); EXPECT_EQ(m.cpu->esi, 1u); }},
        {"XCHG [EBX], CL", {0x86, 0x0B}, [](Machine& m) { ebx_data(m); m.cpu->ecx = 0x77; m.write<uint8_t>(m.data(), 0x11); },
         [](Machine& m) { EXPECT_EQ(m.cpu->ecx, 0x11u); EXPECT_EQ(m.read<uint8_t>(m.data()), 0x77); }},
    });
}

TEST_F(X86DataTest, ConditionalMoves)
{
    // A false condition reads nothing: the operand is far outside the guest space.
    m.load({0x0F, 0x44, 0x03}); // CMOVE EAX, [EBX]
    m.cpu->ebx = 0x90000000;
    m.cpu->eax = 5;
    m.cpu->eflags = 0;
    m.step();
    EXPECT_EQ(m.cpu->eax, 5u);
    // Loaded again to start from the first byte. The registers carry over from the step before, so
    // EBX, and the flags that now make the condition true, are set afresh.
    m.load({0x0F, 0x44, 0x03});
    m.cpu->ebx = m.data();
    m.write<uint32_t>(m.data(), 9);
    m.cpu->eflags = X86_ZF;
    m.step();
    EXPECT_EQ(m.cpu->eax, 9u);
    // CMOVG needs ZF clear and SF equal to OF, which holds with all flags 0. Only AX is replaced,
    // so 0x11112222 becomes 0x11114444.
    m.load({0x66, 0x0F, 0x4F, 0xC1}); // CMOVG AX, CX
    m.cpu->eax = 0x11112222;
    m.cpu->ecx = 0x33334444;
    m.cpu->eflags = 0;
    m.step();
    EXPECT_EQ(m.cpu->eax, 0x11114444u);
}

// A segment register accepts just the selector it already stands for: 0x2B for DS, 0x23 for CS,
// 0x53 for FS. DS with 0x23 is refused although CS takes that value.
TEST_F(X86DataTest, SegmentRegisters)
{
    // The memory rows start from all ones, so 0xFFFF002B proves a 2-byte store with and without
    // the 66 prefix. A register destination gets the zero-extended selector, 0x53 from all ones.
    // POP DS compares the whole doubleword, which is why 0x1002B faults although its low half is
    // right, and ESP has already moved by then. Register number 6 faults and leaves EAX as it was.
    run({
        {"MOV word [EBX], DS writes 2 bytes", {0x8C, 0x1B},
         [](Machine& m) { ebx_data(m); m.write<uint32_t>(m.data(), 0xFFFFFFFF); },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0xFFFF002Bu); }},
        {"66 MOV word [EBX], DS", {0x66, 0x8C, 0x1B},
         [](Machine& m) { ebx_data(m); m.write<uint32_t>(m.data(), 0xFFFFFFFF); },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.data()), 0xFFFF002Bu); }},
        {"MOV EAX, FS", {0x8C, 0xE0}, [](Machine& m) { m.cpu->eax = 0xFFFFFFFF; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x53u); }},
        {"MOV EAX, CS", {0x8C, 0xC8}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->eax, 0x23u); }},
        {"MOV DS, AX with 0x2B", {0x8E, 0xD8}, [](Machine& m) { m.cpu->eax = 0x2B; }, [](Machine&) {}},
        {"MOV CS, AX with 0x23", {0x8E, 0xC8}, [](Machine& m) { m.cpu->eax = 0x23; }, [](Machine&) {}},
        {"MOV DS, AX with 0x23", {0x8E, 0xD8}, [](Machine& m) { m.cpu->eax = 0x23; }, [](Machine&) {}, -1},
        {"MOV EAX, sreg 6", {0x8C, 0xF0}, [](Machine& m) { m.cpu->eax = 7; },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, 7u); }, -1},
        {"PUSH FS", {0x0F, 0xA0}, nullptr, [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), 0x53u); }},
        {"66 PUSH ES", {0x66, 0x06}, nullptr, [](Machine& m) { EXPECT_EQ(m.cpu->esp, m.stack() - 2); }},
        {"POP DS of 0x1002B faults with ESP raised", {0x1F},
         [](Machine& m) { m.cpu->esp -= 4; m.write<uint32_t>(m.cpu->esp, 0x1002B); },
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, m.stack()); }, -1},
        {"POP FS of 0x53", {0x0F, 0xA1},
         [](Machine& m) { m.cpu->esp -= 4; m.write<uint32_t>(m.cpu->esp, 0x53); },
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, m.stack()); }},
    });
}

TEST_F(X86DataTest, Stack)
{
    // The first row holds two instructions: its setup steps the PUSH, and run_for_fault then
    // executes the POP. PUSH [ESP+4] forms its address before ESP drops, POP [ESP] after ESP has
    // risen, from stack() - 8 to stack() - 4. POP ESP ends with the loaded value itself, 0x1000,
    // without 4 added. With the 66 prefix only SP is replaced.
    run({
        {"PUSH ESP; POP EAX", {0x54, 0x58}, [](Machine& m) { m.step(); },
         [](Machine& m) { EXPECT_EQ(m.cpu->eax, m.stack()); EXPECT_EQ(m.cpu->esp, m.stack()); }},
        {"PUSH imm8 sign-extended", {0x6A, 0xFE}, nullptr,
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), 0xFFFFFFFEu); }},
        {"66 PUSH imm16", {0x66, 0x68, 0x34, 0x12}, nullptr,
         [](Machine& m) { EXPECT_EQ(m.read<uint16_t>(m.stack() - 2), 0x1234u); EXPECT_EQ(m.cpu->esp, m.stack() - 2); }},
        {"PUSH [ESP+4] reads with the old ESP", {0xFF, 0x74, 0x24, 0x04},
         [](Machine& m) { m.cpu->esp -= 8; m.write<uint32_t>(m.cpu->esp + 4, 0xAB); },
         [](Machine& m) { EXPECT_EQ(m.read<uint32_t>(m.cpu->esp), 0xABu); }},
        {"POP dword [ESP] stores at the raised ESP", {0x8F, 0x04, 0x24},
         [](Machine& m) { m.cpu->esp -= 8; m.write<uint32_t>(m.cpu->esp, 0xCD); },
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, m.stack() - 4); EXPECT_EQ(m.read<uint32_t>(m.stack() - 4), 0xCDu); }},
        {"POP ESP", {0x5C}, [](Machine& m) { m.cpu->esp -= 4; m.write<uint32_t>(m.cpu->esp, 0x1000); },
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, 0x1000u); }},
        {"66 POP SP", {0x66, 0x5C}, [](Machine& m) { m.cpu->esp -= 2; m.write<uint16_t>(m.cpu->esp, 0x1000); },
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, (m.stack() & 0xFFFF0000u) | 0x1000u); }},
        {"PUSHAD", {0x60},
         [](Machine& m) {
             for (unsigned n = 0; n < 8; ++n) {
                 // Register 4 is ESP; overwriting it would take the stack away from the
                 // instruction under test.
                 if (n != 4) {
                     x86_reg32(m.cpu, n) = 0x100 + n;
                 }
             }
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->esp, m.stack() - 32);
             for (unsigned n = 0; n < 8; ++n) {
                 // Register n lands at stack() - 4 * (n + 1), so EAX is at stack() - 4 and EDI at
                 // stack() - 32. The slot of ESP holds its value from before the first push.
                 EXPECT_EQ(m.read<uint32_t>(m.stack() - 4 * (n + 1)), n == 4 ? m.stack() : 0x100 + n) << n;
             }
         }},
        {"POPAD skips ESP", {0x61},
         [](Machine& m) {
             m.cpu->esp -= 32;
             for (unsigned n = 0; n < 8; ++n) {
                 // Slot 4 gets a value as well, 0x204. POPAD must pass over it: ESP ends at
                 // stack() because 32 bytes were popped, and not at 0x204.
                 m.write<uint32_t>(m.stack() - 4 * (n + 1), 0x200 + n);
             }
         },
         [](Machine& m) {
             EXPECT_EQ(m.cpu->esp, m.stack());
             for (unsigned n = 0; n < 8; ++n) {
                 if (n != 4) {
                     EXPECT_EQ(x86_reg32(m.cpu, n), 0x200 + n) << n;
                 }
             }
         }},
        {"66 PUSHA pushes 16 bytes", {0x66, 0x60}, nullptr,
         [](Machine& m) { EXPECT_EQ(m.cpu->esp, m.stack() - 16); EXPECT_EQ(m.read<uint16_t>(m.stack() - 10), static_cast<uint16_t>(m.stack())); }},
    });
}

// Two threads swap a guest spin lock with XCHG [EBX], EAX and count under it: no count
// is lost, as the exchange is one host atomic operation.
TEST_F(X86DataTest, XchgOnGuestMemoryIsAtomic)
{
    // Each thread takes the lock this many times, so the counter should reach 2 * 20000 = 40000. A
    // lost update would leave it lower.
    constexpr int rounds = 20000;
    uint32_t lock = m.data();
    uint32_t counter = m.data() + 64;
    auto worker = [&] {
        // Each thread needs its own register state, and thread_local gives it one. The memory
        // behind m is shared on purpose.
        alignas(64) static thread_local uint8_t storage[sizeof(cpu_context) + 64];
        auto* cpu = reinterpret_cast<cpu_context*>(storage);
        uint64_t buffers = 0;
        // The context uses m's guest base but no callbacks; buffers is a local of the worker and
        // outlives every call that uses the context.
        x86_init_context(cpu, m.base(), &buffers, nullptr, nullptr);
        for (int i = 0; i < rounds; ++i) {
            // EAX goes in as 1 and comes back with the old lock value: 0 means the lock was free
            // and is now held, 1 means the other thread has it. All three registers are set again
            // for each try, because the exchange has overwritten EAX and EIP has moved on.
            do {
                cpu->eip = m.code();
                cpu->ebx = lock;
                cpu->eax = 1;
                x86_interpret(cpu); // XCHG [EBX], EAX
            } while (cpu->eax != 0);
            // A plain read, add and write, which is correct only while the lock is held.
            m.write<uint32_t>(counter, m.read<uint32_t>(counter) + 1);
            // Keeps the new count ahead of the store that frees the lock, so that the next holder
            // does not read an old one.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            // The MOV follows the 2-byte XCHG; storing EAX, now 0, releases the lock.
            cpu->eip = m.code() + 2;
            cpu->eax = 0;
            x86_interpret(cpu); // MOV [EBX], EAX
        }
    };
    // The code is written before the threads start, as both fetch from it. The lock word must be 0
    // at this point, or neither thread could ever leave its spin loop.
    m.load({0x87, 0x03, 0x89, 0x03});
    std::thread a(worker), b(worker);
    // Both threads refer to locals of this test and to m, so they have to end before the counter
    // is read and before those go away.
    a.join();
    b.join();
    EXPECT_EQ(m.read<uint32_t>(counter), 2u * rounds);
}

} // namespace
