// The interpreter's entry, decoder, tables, faults and exported adapters, run through
// x86_interpret on the real guest reservation.
#include "x86_test_support.h"

#include "vm/fault.h"
#include "vm/vm.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using namespace ruk::vm;
using namespace x86_test;

namespace {

// Drives the x86 interpreter from its opcode tables up to its exported adapters. The table tests
// read the process-wide tables directly. The Machine tests place instruction bytes at the code
// address, set registers, then decode one record, step through x86_interpret or call an adapter,
// and compare the context afterwards. Because the tables are filled once per process, the
// first-use test has to run before anything decodes. The memory environment is registered during
// static initialisation, so gtest sets it up before the first test and deletes it at the end.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// gtest builds a new fixture for each test, so each one works on its own Machine. A failed
// assertion in SetUp keeps the test body from running on a Machine that is not ready.
class X86InterpTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()); }
    Machine m;
};

// ---- Tables -------------------------------------------------------------------------------

// Runs first in this program: nothing fills the tables before the first decode.
TEST(X86TablesFirstUse, FilledOnceOnFirstUseFromAnyThread)
{
    // Zero bytes here shows that no fill has happened yet. A test that decodes earlier in the same
    // process would break this line.
    EXPECT_EQ(x86_get_table_fill_stats().bytes, 0u);
    const x86_tables* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // The capture refers to the array element itself and not to a loop variable that ends with
        // the iteration, so each thread writes its own slot. The slots are read only after all the
        // joins.
        threads.emplace_back([&slot] { slot = &x86_get_tables(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const x86_tables* tables : seen) {
        EXPECT_EQ(tables, seen[0]);
    }
    x86_table_fill_stats stats = x86_get_table_fill_stats();
    // The four dispatch maps alone set this lower bound: with 8-byte handlers, 4 * 65536 * 8 is
    // 2,097,152 bytes. The side tables may add to it.
    EXPECT_GE(stats.bytes, 4u * 65536u * sizeof(x86_handler));
    EXPECT_GT(stats.nanoseconds, 0u);
    std::printf("table fill: %.3f ms, %llu bytes\n", static_cast<double>(stats.nanoseconds) / 1e6,
                static_cast<unsigned long long>(stats.bytes));
}

TEST(X86Tables, EveryEntryHoldsAHandlerAndTheSideTablesFollowTheOpcodeMap)
{
    const x86_tables& t = x86_get_tables();
    for (const auto* map : t.dispatch) {
        // An index is opcode * 256 + following byte, so 65536 entries cover each pair. A null
        // entry would otherwise go unnoticed until some guest code used that pair.
        for (unsigned i = 0; i < 65536; ++i) {
            ASSERT_NE(map[i], nullptr) << i;
        }
    }
    // Opcodes without ModRM have one handler for every following byte.
    for (unsigned map = 0; map < 4; ++map) {
        // The low bit of the map number is the operand size (0 for 16 bits, 1 for 32) and the next
        // bit selects the 0F opcodes. map / 2 therefore indexes the tables that do not depend on
        // the operand size.
        for (unsigned op = 0; op < 256; ++op) {
            if (!t.has_modrm[map / 2][op]) {
                for (unsigned b = 1; b < 256; ++b) {
                    // The following byte may be an immediate or belong to the next instruction, so
                    // it must not change the handler. For NOP, entries 0x9000 to 0x90FF are all
                    // the same.
                    ASSERT_EQ(t.dispatch[map][op * 256 + b], t.dispatch[map][op * 256]) << map << " " << op;
                }
            }
        }
    }
    struct side {
        unsigned map;
        uint8_t opcode;
        // imm and branch are kind numbers and not sizes in general. They are looked up by the full
        // map, since the operand size can change them: opcode 05 has kind 4 in map 1 and kind 2 in
        // map 0.
        int modrm, imm, branch, block;
    };
    // F6 and F7 have kinds of their own (7, 8 and 9) because their ModRM byte decides whether an
    // immediate follows. RDTSC (0F 31) has a branch kind and ends a block although it carries no
    // displacement.
    const side cases[] = {
        {1, 0x05, 0, 4, 0, 0}, {0, 0x05, 0, 2, 0, 0}, {1, 0xC8, 0, 3, 0, 0}, {0, 0xA1, 0, 5, 0, 0},
        {1, 0xEA, 0, 6, 0, 1}, {1, 0xF6, 1, 7, 0, 0}, {0, 0xF7, 1, 8, 0, 0}, {1, 0xF7, 1, 9, 0, 0},
        {1, 0x74, 0, 1, 1, 1}, {1, 0xE3, 0, 1, 1, 1}, {1, 0xFF, 1, 0, 0, 1}, {1, 0xC3, 0, 0, 0, 1},
        {3, 0x84, 0, 4, 4, 1}, {2, 0x84, 0, 2, 2, 1}, {3, 0x31, 0, 0, 1, 1}, {3, 0xBA, 1, 1, 0, 0},
        {3, 0xA2, 0, 0, 0, 0}, {3, 0xAF, 1, 0, 0, 0}, {3, 0xC8, 0, 0, 0, 0}, {3, 0x77, 0, 0, 0, 0},
    };
    for (const side& c : cases) {
        SCOPED_TRACE(testing::Message() << "map " << c.map << " opcode " << std::hex << int(c.opcode));
        EXPECT_EQ(t.has_modrm[c.map / 2][c.opcode], c.modrm);
        EXPECT_EQ(t.imm_kind[c.map][c.opcode], c.imm);
        EXPECT_EQ(t.branch_kind[c.map][c.opcode], c.branch);
        EXPECT_EQ(t.block_end[c.map / 2][c.opcode], c.block);
    }
    // Only following byte 0 is checked, which is enough: NOP and LOCK have no ModRM, so the loop
    // above has tied their other 255 entries to this one.
    EXPECT_EQ(t.dispatch[1][0x90 * 256], &cpu_nop);
    EXPECT_EQ(t.dispatch[1][0xF0 * 256], &cpu_nop);
    EXPECT_EQ(t.dispatch[3][0x18 * 256 + 0x00], &cpu_nop); // prefetch (memory form)
    EXPECT_EQ(t.dispatch[3][0x18 * 256 + 0xC0], &x86_invalid_opcode);
    EXPECT_EQ(t.dispatch[1][0x8D * 256 + 0xC0], &x86_invalid_opcode); // LEA register form
}

// ---- Decoder ------------------------------------------------------------------------------

struct decode_case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t length;     // fall-through offset
    // Differs from length only where decoding follows a direct JMP or CALL. EB FE is two bytes
    // long but continues at 2 - 2 = 0, its own start.
    int32_t next;        // next_eip offset
    bool op32, addr32;
    // Registers use the x86 numbering, and 8 means that there is none. [ESP] is base 4 with index
    // 8, and a register operand has 8 in both.
    uint8_t base_reg, index_reg, scale;
    int32_t disp;
    // The raw bits without sign extension: EB FE lists 0xFE and not -2.
    uint32_t imm;        // imm32, imm16 or imm8 by the case
    int32_t branch;      // branch_target offset, or INT32_MIN for 0
    bool block_end;
};

TEST_F(X86InterpTest, DecoderFillsTheRecord)
{
    constexpr int32_t NONE = INT32_MIN;
    // Direct JMP and CALL rows have no branch target and do not end a block, because the decoder
    // moves straight to the destination: E8 with 0x10 continues at 5 + 0x10 = 0x15. A conditional
    // jump keeps both ways: 74 80 falls through to 2 and branches to 2 - 128 = -126. With a 16-bit
    // operand the displacement is a signed word, so 66 0F 84 FE FF branches to 5 - 2 = 3.
    const decode_case cases[] = {
        {"66 05 (ADD AX, imm16)", {0x66, 0x05, 0x34, 0x12}, 4, 4, false, true, 0, 0, 0, 0, 0x1234, NONE, false},
        {"05 (ADD EAX, imm32)", {0x05, 0x00, 0x00, 0x01, 0x00}, 5, 5, true, true, 0, 0, 0, 0, 0x10000, NONE, false},
        {"8B 04 24 [ESP]", {0x8B, 0x04, 0x24}, 3, 3, true, true, 4, 8, 0, 0, 0, NONE, false},
        {"8B 04 25 [disp32]", {0x8B, 0x04, 0x25, 0, 0, 1, 0}, 7, 7, true, true, 8, 8, 0, 0x10000, 0, NONE, false},
        {"8B 44 8D 10", {0x8B, 0x44, 0x8D, 0x10}, 4, 4, true, true, 5, 1, 2, 0x10, 0, NONE, false},
        {"67 8B 46 FE [BP-2]", {0x67, 0x8B, 0x46, 0xFE}, 4, 4, true, false, 5, 8, 0, -2, 0, NONE, false},
        {"67 8B 06 [0x1234]", {0x67, 0x8B, 0x06, 0x34, 0x12}, 5, 5, true, false, 8, 8, 0, 0x1234, 0, NONE, false},
        {"67 8B 05 [DI]", {0x67, 0x8B, 0x05}, 3, 3, true, false, 7, 8, 0, 0, 0, NONE, false},
        {"67 8B 40 05 [BX+SI+5]", {0x67, 0x8B, 0x40, 0x05}, 4, 4, true, false, 3, 6, 0, 5, 0, NONE, false},
        {"EB FE", {0xEB, 0xFE}, 2, 0, true, true, 0, 0, 0, 0, 0xFE, NONE, false},
        {"74 80 JZ -128", {0x74, 0x80}, 2, 2, true, true, 0, 0, 0, 0, 0x80, 2 - 128, true},
        {"66 E9 00 80", {0x66, 0xE9, 0x00, 0x80}, 4, 4 - 0x8000, false, true, 0, 0, 0, 0, 0x8000, NONE, false},
        {"E8 rel32", {0xE8, 0x10, 0, 0, 0}, 5, 0x15, true, true, 0, 0, 0, 0, 0x10, NONE, false},
        {"0F 84 rel32", {0x0F, 0x84, 0x00, 0x01, 0, 0}, 6, 6, true, true, 0, 0, 0, 0, 0x100, 0x106, true},
        {"66 0F 84 rel16", {0x66, 0x0F, 0x84, 0xFE, 0xFF}, 5, 5, false, true, 0, 0, 0, 0, 0xFFFE, 3, true},
        {"0F 31 RDTSC", {0x0F, 0x31}, 2, 2, true, true, 0, 0, 0, 0, 0, 2, true},
        {"F6 /0 TEST imm8", {0xF6, 0xC0, 0x7F}, 3, 3, true, true, 8, 8, 0, 0, 0x7F, NONE, false},
        {"F6 /2 NOT", {0xF6, 0xD0}, 2, 2, true, true, 8, 8, 0, 0, 0, NONE, false},
        {"66 F7 /0 imm16", {0x66, 0xF7, 0xC0, 0x34, 0x12}, 5, 5, false, true, 8, 8, 0, 0, 0x1234, NONE, false},
        {"F7 /0 imm32", {0xF7, 0xC0, 1, 2, 3, 4}, 6, 6, true, true, 8, 8, 0, 0, 0x04030201, NONE, false},
        {"FF /2 CALL r/m", {0xFF, 0xD0}, 2, 2, true, true, 8, 8, 0, 0, 0, NONE, true},
        {"FF /0 INC r/m", {0xFF, 0xC0}, 2, 2, true, true, 8, 8, 0, 0, 0, NONE, false},
        {"C8 ENTER", {0xC8, 0x10, 0x00, 0x02}, 4, 4, true, true, 0, 0, 0, 0, 0x10, NONE, false},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.name);
        m.load_vector(c.bytes);
        uint32_t start = m.code();
        // x86_decode takes the position by pointer and moves it on, so the start is kept apart to
        // turn the row's offsets into addresses.
        uint32_t position = start;
        decoded_instruction insn;
        x86_decode(m.cpu, &position, m.base(), &insn);
        EXPECT_EQ(insn.start_eip, start);
        EXPECT_EQ(insn.fallthrough_eip, start + c.length);
        EXPECT_EQ(insn.next_eip, start + static_cast<uint32_t>(c.next));
        EXPECT_EQ(position, insn.next_eip);
        EXPECT_EQ(insn.op32, c.op32);
        EXPECT_EQ(insn.addr32, c.addr32);
        // Rows with both registers 0 have no ModRM byte and their address columns are only
        // fillers. Register 0 by itself would be EAX, so the record's ModRM byte is looked at as
        // well.
        if (insn.modrm != 0 || c.base_reg != 0 || c.index_reg != 0) {
            EXPECT_EQ(insn.base_reg, c.base_reg);
            EXPECT_EQ(insn.index_reg, c.index_reg);
            EXPECT_EQ(insn.scale, c.scale);
            EXPECT_EQ(insn.disp, c.disp);
        }
        // The rows do not name the width, so a match in one of the three immediate fields is
        // enough.
        EXPECT_TRUE(insn.imm32 == c.imm || insn.imm16 == c.imm || insn.imm8 == c.imm);
        // A negative offset becomes a large unsigned number, and the addition wraps modulo 2^32
        // back to an address before start.
        EXPECT_EQ(insn.branch_target, c.branch == NONE ? 0u : start + static_cast<uint32_t>(c.branch));
        EXPECT_EQ(insn.block_end, c.block_end);
        EXPECT_NE(insn.handler, nullptr);
    }
}

TEST_F(X86InterpTest, RepeatPrefixesLockAndFs)
{
    struct prefix_case {
        std::vector<uint8_t> bytes;
        bool rep;
        // The ZF state that ends a repeated compare: 0 after F3, which goes on while ZF is set,
        // and 0x40 (the ZF bit) after F2, which goes on while it is clear. Where both prefixes are
        // present, the later one decides.
        uint32_t stop_zf;
    } cases[] = {{{0xF3, 0xA4}, true, 0}, {{0xF2, 0xF3, 0xA6}, true, 0}, {{0xF3, 0xF2, 0xA6}, true, 0x40},
                 {{0x26, 0x2E, 0x3E, 0xA4}, false, 0}};
    for (const auto& c : cases) {
        m.load_vector(c.bytes);
        uint32_t position = m.code();
        decoded_instruction insn;
        x86_decode(m.cpu, &position, m.base(), &insn);
        EXPECT_EQ(insn.rep, c.rep);
        EXPECT_EQ(insn.rep_stop_zf, c.stop_zf);
        // Prefixes are consumed together with their instruction. The three segment overrides
        // before A4 leave no trace in the repeat fields but still count in the length.
        EXPECT_EQ(position, m.code() + c.bytes.size());
    }
    // LOCK is an instruction of its own (the no-op); the next one follows.
    m.load({0xF0, 0x01, 0x03});
    uint32_t position = m.code();
    decoded_instruction insn;
    x86_decode(m.cpu, &position, m.base(), &insn);
    EXPECT_EQ(insn.handler, &cpu_nop);
    EXPECT_EQ(position, m.code() + 1);
    // After the operand-size prefix it is part of the instruction: 66 F0 29 0B is a 16-bit SUB [EBX], CX.
    m.load({0x66, 0xF0, 0x29, 0x0B});
    position = m.code();
    x86_decode(m.cpu, &position, m.base(), &insn);
    EXPECT_FALSE(insn.op32);
    EXPECT_NE(insn.handler, &cpu_nop);
    EXPECT_EQ(position, m.code() + 4);
    // An FS prefix wraps the table's handler.
    m.load({0x64, 0xA1, 0, 0, 0, 0});
    position = m.code();
    x86_decode(m.cpu, &position, m.base(), &insn);
    // 64 A1 is MOV EAX, FS:[disp32]. The record's handler becomes the wrapper, and the handler for
    // A1 has to be kept beside it in inner_handler.
    EXPECT_EQ(insn.handler, &x86_fs_override);
    EXPECT_NE(insn.inner_handler, nullptr);
}

TEST_F(X86InterpTest, SixteenBitAddressingWrapsAt64KiB)
{
    m.load({0x67, 0x8B, 0x47, 0x02}); // MOV EAX, [BX + 2]
    // 0xFFFF + 2 is 0x10001, and 16-bit addressing keeps only the low 16 bits, which gives 1. Only
    // the address is computed here, so nothing is read from it.
    m.cpu->ebx = 0xFFFF;
    uint32_t position = m.code();
    decoded_instruction insn;
    x86_decode(m.cpu, &position, m.base(), &insn);
    EXPECT_EQ(x86_effective_address(m.cpu, &insn), 1u);
}

TEST_F(X86InterpTest, TheStopAddressRunsNothing)
{
    m.load({0xB8, 1, 0, 0, 0});
    // The stop address is the first instruction itself, so the check has to come before execution.
    // A late check would leave 1 in EAX.
    m.cpu->interp_stop_eip = m.code();
    m.step();
    EXPECT_EQ(m.cpu->eax, 0u);
    EXPECT_EQ(m.cpu->eip, m.code());
}

// ---- Entry --------------------------------------------------------------------------------

TEST_F(X86InterpTest, StepsThroughCodeAndSkipsOneNoOp)
{
    // NOP; MOV EAX, 7; MOV ECX, 9
    m.load({0x90, 0xB8, 7, 0, 0, 0, 0xB9, 9, 0, 0, 0});
    // One step covers the NOP and the instruction after it: 1 byte plus 5 gives EIP + 6.
    m.step();
    EXPECT_EQ(m.cpu->eax, 7u);
    EXPECT_EQ(m.cpu->eip, m.code() + 6);
    m.step();
    EXPECT_EQ(m.cpu->ecx, 9u);
    EXPECT_EQ(m.cpu->eip, m.code() + 11);
    // Two no-ops: nothing runs, EIP moves past both.
    m.load({0x90, 0xF0, 0xB8, 7, 0, 0, 0});
    // The first half left 7 in EAX, the same value this MOV would load, so it is cleared to make
    // an unwanted run visible.
    m.cpu->eax = 0;
    m.step();
    EXPECT_EQ(m.cpu->eax, 0u);
    EXPECT_EQ(m.cpu->eip, m.code() + 2);
}

TEST_F(X86InterpTest, ShortJumpRunsTheTarget)
{
    // JMP +5; (5 bytes skipped); MOV EAX, 3
    m.load({0xEB, 0x05, 0xB8, 1, 0, 0, 0, 0xB8, 3, 0, 0, 0});
    // The decoder follows the jump, so one step also runs the instruction at the target: 2 + 5 = 7
    // is where the second MOV starts, and it ends at 12.
    m.step();
    EXPECT_EQ(m.cpu->eax, 3u);
    EXPECT_EQ(m.cpu->eip, m.code() + 12);
}

TEST_F(X86InterpTest, ConditionalJumpSetsEip)
{
    m.load({0x74, 0x10});
    m.cpu->eflags = X86_ZF;
    m.step();
    // Taken, the target is the 2-byte length plus 0x10. Unlike the direct jump above, the step
    // ends with EIP at the target and does not run what is there.
    EXPECT_EQ(m.cpu->eip, m.code() + 0x12);
    m.load({0x74, 0x10});
    m.cpu->eflags = 0;
    m.step();
    EXPECT_EQ(m.cpu->eip, m.code() + 2);
}

TEST_F(X86InterpTest, ARefusedBranchReturnsToTheInstruction)
{
    // The first callback is asked about the branch, and false refuses it. A lambda without
    // captures converts to the plain function pointer the structure holds.
    x86_callbacks refuse{[](void*, uint32_t, uint32_t) { return false; }, nullptr, nullptr};
    m.reset(&refuse);
    m.load({0x74, 0x10});
    m.cpu->eflags = X86_ZF;
    m.step();
    // EIP stays on the jump and not on its fall-through at + 2, so the same jump can be tried
    // again later.
    EXPECT_EQ(m.cpu->eip, m.code());
}

TEST_F(X86InterpTest, AStoppedContextHoldsItsTakenJump)
{
    icache* cache = icache_create(nullptr);
    ASSERT_NE(cache, nullptr);
    // This context comes from cpu_create with a cache of its own and shares only the guest memory
    // and addresses of the Machine.
    cpu_context* cpu = cpu_create(cache, m.base(), nullptr, m.code(), m.stack(), 0x1000);
    ASSERT_NE(cpu, nullptr);
    cpu_request_stop(cpu);
    std::memcpy(m.host(m.code()), "\x74\x10", 2);
    cpu->eip = m.code();
    cpu->eflags = X86_ZF;
    x86_interpret(cpu);
    // The jump is neither taken nor skipped while the stop is pending. Once it is cleared, the
    // same call completes the jump, so the request loses no guest instruction.
    EXPECT_EQ(cpu->eip, m.code());
    cpu_clear_stop(cpu);
    x86_interpret(cpu);
    EXPECT_EQ(cpu->eip, m.code() + 0x12);
    // The context was created with the cache, so it is destroyed first.
    cpu_destroy(cpu);
    icache_destroy(cache);
}

TEST_F(X86InterpTest, InstructionHookSeesEveryDecode)
{
    // Static because a lambda without captures cannot reach a local variable. It is cleared for
    // the case that the test runs more than once in a process.
    static std::vector<uint32_t> opcodes;
    opcodes.clear();
    x86_callbacks hooks{nullptr, [](void*, uint32_t opcode, decoded_instruction* insn) {
                            opcodes.push_back(opcode);
                            EXPECT_FALSE(insn->block_end);
                            // The hook runs before the decoder has filled in the addresses, so a
                            // hook must not rely on next_eip.
                            EXPECT_EQ(insn->next_eip, 0u);
                        },
                        nullptr};
    m.reset(&hooks);
    m.load({0x90, 0x0F, 0xA2});
    m.step();
    // One step reports two opcodes, since the skipped NOP is decoded too. CPUID arrives as 0xA2,
    // without its 0F byte.
    EXPECT_EQ(opcodes, (std::vector<uint32_t>{0x90, 0xA2}));
}

// ---- Faults -------------------------------------------------------------------------------

TEST_F(X86InterpTest, FaultCodesAndOwnership)
{
    struct fault_case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t code;
    } cases[] = {
        {"HLT", {0xF4}, X86_FAULT_HLT},
        {"INT3", {0xCC}, -1},
        {"0F 0B", {0x0F, 0x0B}, -1},
        {"far JMP", {0xEA, 0, 0, 0, 0, 0x23, 0}, -1},
        {"IRET", {0xCF}, -1},
        {"FF /3", {0xFF, 0x18}, -1},
        {"LEA register form", {0x8D, 0xC0}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.load_vector(c.bytes);
        // A marker value: a fault has to leave the registers as they were and EIP on the faulting
        // instruction.
        m.cpu->eax = 0x1234;
        // Keeps the fault's own output out of the test log. gtest allows one stderr capture at a
        // time, so each round has to end its capture before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_for_fault(m), c.code);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.cpu->eip, m.code());
        EXPECT_EQ(m.cpu->eax, 0x1234u);
    }
    // Each integer fault is a fresh record for the catcher, never the context's own.
    x86_exception_t* records[2] = {};
    for (auto& record : records) {
        m.load({0xF4});
        try {
            m.step();
        } catch (x86_exception_t* fault) {
            record = fault;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_NE(record, x86_context_exception(m.cpu));
        EXPECT_EQ(record->extra, 0);
    }
    // Both records are still alive here, so different addresses prove two allocations. Deleting
    // the first one earlier would let the allocator hand out its address again.
    EXPECT_NE(records[0], records[1]);
    delete records[0];
    delete records[1];
}

TEST_F(X86InterpTest, AnAddressOutsideTheGuestSpaceIsAGuardPageFault)
{
    // MOV EAX, [0x90000000]: below the usable space, in the reservation's lower guard.
    m.load({0xA1, 0x00, 0x00, 0x00, 0x90});
    // Static so that the captureless lambda below can reach the context.
    static cpu_context* cpu;
    cpu = m.cpu;
    testing::internal::CaptureStderr();
    EXPECT_THROW(fault_run_guarded(
                     [](void*) -> uint32_t {
                         x86_interpret(cpu);
                         return 0;
                     },
                     nullptr),
                 vm_fatal_exception);
    testing::internal::GetCapturedStderr();
    std::string message = vm_get_fatal_message();
    char expected[64];
    // The guest's CPU error at the interpreted instruction, not a host fault.
    std::snprintf(expected, sizeof expected, "x86 CPU Emulation Error: Access violation @ 0x%08x", m.code());
    // The text is searched for and not compared whole, so the message may hold more around it.
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    vm_state_reset();
}

// ---- Exported adapters --------------------------------------------------------------------

template <typename F>
F resolve(const char* name)
{
    // RTLD_DEFAULT searches the symbols visible in the running process, so a name is found only if
    // the program exports it dynamically. A name that is not found gives null.
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

TEST(X86Exports, TheProgramExportsTheEntryAndThirtyAdapters)
{
    std::ifstream list(PONDLE_SOURCE_DIR "/src/vm/cpu/x86/cpu_int/x86_exports.txt");
    std::set<std::string> names;
    for (std::string line; std::getline(list, line);) {
        names.insert(line);
    }
    // The set merges repeated lines, so this counts distinct names: x86_interpret and 30 adapters.
    // A list that cannot be opened gives 0 and stops the test here.
    ASSERT_EQ(names.size(), 31u);
    EXPECT_TRUE(names.count("x86_interpret"));
    size_t adapters = 0;
    for (const std::string& name : names) {
        // rfind with position 0 matches only at the start of the name, and the comparison adds 0
        // or 1.
        adapters += name.rfind("ruk_vmapi_", 0) == 0;
        EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(adapters, 30u);
    // The shipped program lists them in its dynamic symbol table.
    std::string program = PONDLE_BINARY_DIR "/pondle";
    if (!std::filesystem::exists(program)) {
        // The checks on the test program itself have already run by now. Only the look at the
        // pondle binary is skipped.
        GTEST_SKIP() << "pondle not built";
    }
    std::string command = "nm -D --defined-only " + program;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> dynamic;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        auto space = text.find_last_of(' ');
        // An nm line ends in the symbol name. In "0000000000001234 T x86_interpret" the last space
        // is at 18 and the last character at 31, so 31 - 18 = 13 characters are taken from 19 on,
        // without the line end.
        dynamic.insert(text.substr(space + 1, text.find_last_not_of("\r\n") - space));
    }
    // pclose returns the exit status of the command, so a failing nm is reported as such and not
    // only as missing names.
    EXPECT_EQ(pclose(pipe), 0);
    for (const std::string& name : names) {
        EXPECT_TRUE(dynamic.count(name)) << name;
    }
}

TEST_F(X86InterpTest, AGuestFunctionStepsThroughTheExportedAdapter)
{
    using interpret_fn = uint32_t (*)(uint8_t*, cpu_context*, uint32_t, uint32_t);
    auto interpret = resolve<interpret_fn>("ruk_vmapi_x86_interpret");
    ASSERT_NE(interpret, nullptr);
    // f(x) = 3x + 1:  MOV EAX, [ESP+4]; LEA EAX, [EAX+EAX*2+1]; RET
    m.load({0x8B, 0x44, 0x24, 0x04, 0x8D, 0x44, 0x40, 0x01, 0xC3});
    // Stands in for the caller's return address. No code is run there: the loop ends when RET puts
    // it into EIP.
    constexpr uint32_t sentinel = 0x00000F00;
    // Builds a call frame by hand, with the return address at ESP and the argument 14 above it,
    // where [ESP+4] finds it.
    m.cpu->esp -= 8;
    m.write<uint32_t>(m.cpu->esp, sentinel);
    m.write<uint32_t>(m.cpu->esp + 4, 14);
    m.cpu->eflags = 0x246;
    uint32_t eip = m.code();
    int steps = 0;
    // The limit of 10 ends the loop if EIP goes astray and the return address is not reached.
    while (eip != sentinel && steps < 10) {
        uint32_t image = interpret(m.base(), m.cpu, eip, 0);
        // The adapter returns the flags image. MOV, LEA and RET change no flags, so it stays 0x246
        // through all the steps.
        EXPECT_EQ(image, 0x246u);
        eip = m.cpu->eip;
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    // 14 + 14 * 2 + 1 = 43. RET takes only the return address off the 8 bytes pushed, which leaves
    // ESP 4 below the stack start.
    EXPECT_EQ(m.cpu->eax, 43u);
    EXPECT_EQ(m.cpu->esp, m.stack() - 4);
}

TEST_F(X86InterpTest, InterpretAdapterMergesDirectionAndId)
{
    m.load({0xFC}); // CLD
    // 0x646 is 0x246 with the direction flag (0x400) set, and CLD has to remove just that bit from
    // the returned image.
    m.cpu->eflags = 0x646;
    EXPECT_EQ(ruk_vmapi_x86_interpret(m.base(), m.cpu, m.code(), 0), 0x246u);
    m.load({0xFD}); // STD
    m.cpu->eflags = 0x200246;
    // The last two arguments add up to the instruction address: code - 16 + 16. STD sets 0x400
    // while the ID bit 0x200000 is kept, which gives 0x200646.
    EXPECT_EQ(ruk_vmapi_x86_interpret(m.base(), m.cpu, m.code() - 16, 16), 0x200646u);
    EXPECT_EQ(m.cpu->eip, m.code() + 1);
}

TEST_F(X86InterpTest, M80AdaptersStoreLoadAndRefuseAForeignBase)
{
    uint32_t slot = m.data();
    EXPECT_EQ(ruk_vmapi_x87_fld1(m.base(), m.cpu), 0u);
    // A push lowers the top by one modulo 8, so from 0 it goes to physical slot 7.
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    ruk_vmapi_x87_fst_m80(m.base(), m.cpu, slot);
    // 1.0 in the 80-bit format, low byte first: the significand 0x8000000000000000 with its
    // explicit integer bit, then the biased exponent 0x3FFF.
    const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    EXPECT_EQ(std::memcmp(m.host(slot), one, 10), 0);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    ruk_vmapi_x87_fstp_m80(m.base(), m.cpu, slot + 16);
    EXPECT_EQ(std::memcmp(m.host(slot + 16), one, 10), 0);
    // FSTP pops: the top wraps from 7 to 0 and the slot left behind gets tag 3, empty. The plain
    // FST before it left the top at 7.
    EXPECT_EQ(m.cpu->fpu_top(), 0u);
    EXPECT_EQ(m.cpu->fpu_regs[7].tag, 3u);
    ruk_vmapi_x87_fld_m80(m.base(), m.cpu, slot);
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    EXPECT_EQ(m.cpu->fpu_regs[7].value, 1.0);
    // Another memory base: an E line and no access at all.
    uint8_t foreign[16] = {};
    testing::internal::CaptureStderr();
    // Offset 0 with this base would land in the local buffer, so a store that went through would
    // show in its bytes and a load would move the top.
    ruk_vmapi_x87_fst_m80(foreign, m.cpu, 0);
    ruk_vmapi_x87_fld_m80(foreign, m.cpu, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("is not the context's"), std::string::npos) << log;
    EXPECT_EQ(m.cpu->fpu_top(), 7u);
    for (uint8_t byte : foreign) {
        EXPECT_EQ(byte, 0);
    }
}

} // namespace
