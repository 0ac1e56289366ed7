// Control flow and code that the threaded code must take from guest memory as it is when
// each instruction runs, after the code has run often enough to be hot: loops patched
// between runs and while they run, stores into the instructions ahead of them, returns
// that do not go behind their call, deep recursion, and guest faults that name the
// faulting instruction. Then codegen_dynamic.exe, which checks the same from inside the
// guest together with jump tables whose entries it reaches out of range and rewrites, run
// with its module pre-translated and translated on demand.
#include "guest_program_support.h"

#include "platform/libc.h"
#include "vm/codegen/disasm/disasm.h"
#include "vm/codegen/predecode.h"
#include "vm/fault.h"
#include "vm/module.h"

#include <array>
#include <cmath>
#include <functional>
#include <regex>

using namespace codegen_test;
using namespace guest_program;

namespace {

// Runs of a routine before it counts as hot.
constexpr int HOT = 200;

using builder = std::function<std::vector<uint8_t>(uint32_t at)>;

class CodegenDynamic : public CodegenFixture {
protected:
    // Places code that refers to its own addresses: built once to learn its place, then
    // again for that place.
    uint32_t place_at(const builder& build)
    {
        const std::vector<uint8_t> draft = build(0);
        return place_at(build, place(draft));
    }

    // Places such code at `at`.
    uint32_t place_at(const builder& build, uint32_t at)
    {
        const std::vector<uint8_t> draft = build(0);
        const std::vector<uint8_t> bytes = build(at);
        EXPECT_EQ(bytes.size(), draft.size());
        std::memcpy(host(at), bytes.data(), bytes.size());
        return at;
    }

    // The start of two fresh guest pages (filled with INT3).
    uint32_t two_pages()
    {
        auto* raw = static_cast<uint8_t*>(process_alloc(process, 3 * 4096));
        auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 4095) & ~uintptr_t{4095});
        std::memset(aligned, 0xCC, 2 * 4096);
        return host_to_guest(base, aligned);
    }

    uint32_t run(uint32_t start)
    {
        call(start);
        EXPECT_EQ(cpu->esp, stack_top);
        return cpu->eax;
    }

    static std::vector<uint8_t> bytes(std::initializer_list<uint8_t> head, uint32_t value,
                                      std::initializer_list<uint8_t> tail = {})
    {
        std::vector<uint8_t> code(head);
        put32(code, value);
        code.insert(code.end(), tail);
        return code;
    }

    static void append(std::vector<uint8_t>& code, const std::vector<uint8_t>& more)
    {
        code.insert(code.end(), more.begin(), more.end());
    }
};

// xor eax, eax; mov ecx, 1000; L: add eax, imm32; dec ecx; jnz L; ret
// and behind it a writer on the same page: mov [imm32 of the add], ecx; ret
std::vector<uint8_t> hot_loop(uint32_t at)
{
    std::vector<uint8_t> code = {0x31, 0xC0, 0xB9, 0xE8, 0x03, 0, 0, 0x05, 1, 0, 0, 0, 0x49, 0x75, 0xF8, 0xC3};
    code.insert(code.end(), {0x89, 0x0D});
    CodegenFixture::put32(code, at + 8);
    code.push_back(0xC3);
    return code;
}

} // namespace

// A loop patched after it has run hot, by the host, by guest code elsewhere and by guest
// code on the loop's own page: each run adds the immediate written last.
TEST_F(CodegenDynamic, HotLoopRunsItsPatchedImmediate)
{
    const uint32_t loop = place_at(hot_loop);
    const uint32_t same_page_writer = loop + 16;
    std::vector<uint8_t> writer = {0x89, 0x0D};
    put32(writer, loop + 8);
    writer.push_back(0xC3);
    const uint32_t other_writer = place(writer);
    const struct {
        const char* name;
        std::function<void(uint32_t)> write;
    } writers[] = {
        {"host", [&](uint32_t value) { std::memcpy(static_cast<uint8_t*>(host(loop)) + 8, &value, 4); }},
        {"guest code elsewhere",
         [&](uint32_t value) {
             cpu->ecx = value;
             call(other_writer);
         }},
        {"guest code on the loop's page",
         [&](uint32_t value) {
             cpu->ecx = value;
             call(same_page_writer);
         }},
    };
    uint32_t step = 1;
    for (const auto& writer_case : writers) {
        SCOPED_TRACE(writer_case.name);
        for (int i = 0; i < HOT; ++i) {
            ASSERT_EQ(run(loop), 1000 * step);
        }
        step += 2;
        writer_case.write(step);
        EXPECT_EQ(run(loop), 1000 * step);
    }
}

// Loops that patch their own body on every pass or once midway: the instruction ahead in
// the pass that stored, or the one at the head of the body on the next pass, runs with the
// new bytes. ECX holds the pass count.
TEST_F(CodegenDynamic, LoopPatchesItsOwnBodyWhileItRuns)
{
    const struct {
        const char* name;
        builder build;
        std::function<uint32_t(uint32_t)> expected;
    } cases[] = {
        // xor eax, eax; L: mov [M + 1], ecx; lea edx, [ecx + 1]; nop; M: mov edx, imm32;
        // add eax, edx; dec ecx; jnz L; ret
        {"operand ahead, every pass",
         [](uint32_t at) {
             std::vector<uint8_t> code = bytes({0x31, 0xC0, 0x89, 0x0D}, at + 13, {0x8D, 0x51, 0x01, 0x90});
             append(code, bytes({0xBA}, 0, {0x01, 0xD0, 0x49, 0x75, 0xEC, 0xC3}));
             return code;
         },
         [](uint32_t n) { return n * (n + 1) / 2; }},
        // xor eax, eax; mov edx, ecx; shr edx, 1; mov byte [A + 2], 1; A: add eax, 1;
        // cmp ecx, edx; jne N; mov byte [A + 2], 2; N: dec ecx; jnz A; ret
        {"head of the body, from the pass in the middle",
         [](uint32_t at) {
             std::vector<uint8_t> code = bytes({0x31, 0xC0, 0x89, 0xCA, 0xD1, 0xEA, 0xC6, 0x05}, at + 15,
                                               {0x01, 0x83, 0xC0, 0x01, 0x39, 0xD1, 0x75, 0x07, 0xC6, 0x05});
             append(code, bytes({}, at + 15, {0x02, 0x49, 0x75, 0xEF, 0xC3}));
             return code;
         },
         [](uint32_t n) { return (n - n / 2) + 1 + 2 * (n / 2 - 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t code = place_at(c.build);
        for (uint32_t n = 100; n < 100 + HOT; ++n) {
            cpu->ecx = n;
            ASSERT_EQ(run(code), c.expected(n)) << "n = " << n;
        }
    }
}

// A store into an instruction further on in the straight run that is executing (the very
// next one, a few ahead, or the first on the next page; its operand or its opcode), and a
// callee that rewrites the instruction at its return address: each run, with a new value,
// runs the new bytes.
TEST_F(CodegenDynamic, StoreIntoCodeAheadRunsTheNewInstruction)
{
    const struct {
        const char* name;
        builder build;
        std::function<uint32_t(uint32_t i)> prepare; // sets the registers; the result expected
        uint32_t page_offset = 0;                    // 0: anywhere; else placed this far into a page
    } cases[] = {
        // mov eax, 0x100; mov [A + 2], cl; A: add eax, imm8; ret
        {"imm8 of the next instruction",
         [](uint32_t at) { return bytes({0xB8, 0, 1, 0, 0, 0x88, 0x0D}, at + 13, {0x83, 0xC0, 0x00, 0xC3}); },
         [this](uint32_t i) {
             cpu->ecx = i % 128;
             return 0x100 + i % 128;
         }},
        // mov [M + 1], ecx; inc ecx; inc ecx; lea edx, [ecx + ecx]; xor edx, edx; M: mov eax, imm32; ret
        {"imm32 four instructions ahead",
         [](uint32_t at) {
             return bytes({0x89, 0x0D}, at + 14, {0x41, 0x41, 0x8D, 0x14, 0x09, 0x31, 0xD2, 0xB8, 0, 0, 0, 0, 0xC3});
         },
         [this](uint32_t i) {
             cpu->ecx = i * 0x01010101u;
             return i * 0x01010101u;
         }},
        // The same across a page boundary: the MOV EAX, imm32 starts the second page.
        {"imm32 at the start of the next page",
         [](uint32_t at) { return bytes({0x89, 0x0D}, at + 9, {0x90, 0x90, 0xB8, 0, 0, 0, 0, 0xC3}); },
         [this](uint32_t i) {
             cpu->ecx = i * 0x00030001u;
             return i * 0x00030001u;
         },
         4096 - 8},
        // mov [O], cl; nop; O: add eax, edx (01 D0; 29 D0 is sub); ret
        {"opcode two instructions ahead",
         [](uint32_t at) { return bytes({0x88, 0x0D}, at + 7, {0x90, 0x01, 0xD0, 0xC3}); },
         [this](uint32_t i) {
             cpu->eax = 1000;
             cpu->edx = i;
             cpu->ecx = i % 2 == 0 ? 0x01 : 0x29;
             return i % 2 == 0 ? 1000 + i : 1000 - i;
         }},
        // mov eax, ecx; add [D], cl; movzx eax, byte [D]; ret; D: db 0 (the store, behind a
        // register move, adds to a byte of the code's own page once per run)
        {"read-modify-write behind a register move",
         [](uint32_t at) {
             std::vector<uint8_t> code = bytes({0x89, 0xC8, 0x00, 0x0D}, at + 16, {0x0F, 0xB6, 0x05});
             append(code, bytes({}, at + 16, {0xC3, 0x00}));
             return code;
         },
         [this](uint32_t i) {
             cpu->ecx = 1;
             return (i + 1) & 0xFF;
         }},
        // mov eax, 0x100; fld1; fld1; fadd st0, st1; mov [A + 2], cl; A: add eax, imm8;
        // fldz; fldz; fldz; fadd st0, st3; sub esp, 4; fistp dword [esp]; pop edx;
        // add eax, edx; fstp st0 (four times); ret. The line holds the x87 stack top and the
        // sum in ST(0) in host registers when its store lands; the records behind take the
        // top from there and read the sum, as ST(3), from its slot.
        {"imm8 of the next instruction behind x87 code",
         [](uint32_t at) {
             return bytes({0xB8, 0, 1, 0, 0, 0xD9, 0xE8, 0xD9, 0xE8, 0xD8, 0xC1, 0x88, 0x0D}, at + 19,
                          {0x83, 0xC0, 0x00, 0xD9, 0xEE, 0xD9, 0xEE, 0xD9, 0xEE, 0xD8, 0xC3, 0x83, 0xEC, 0x04,
                           0xDB, 0x1C, 0x24, 0x5A, 0x01, 0xD0, 0xDD, 0xD8, 0xDD, 0xD8, 0xDD, 0xD8, 0xDD, 0xD8, 0xC3});
         },
         [this](uint32_t i) {
             cpu->ecx = i % 128;
             return 0x102 + i % 128;
         }},
        // mov eax, 0x100; fld1; fldpi; fldz; fldl2t; fstp st0; mov [P + 1], cl; P: fld st(0);
        // sub esp, 4; fistp dword [esp]; pop edx; add eax, edx; fstp st0 (three times); ret.
        // The line leaves out the pop's reload of ST(2)'s copy, as FLD ST(0) writes it first;
        // the store makes P FLD ST(0), ST(1) or ST(2), which reads that copy.
        {"x87 register of the next instruction behind a pop",
         [](uint32_t at) {
             return bytes({0xB8, 0, 1, 0, 0, 0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0xEE, 0xD9, 0xE9, 0xDD, 0xD8, 0x88, 0x0D},
                          at + 22,
                          {0xD9, 0xC0, 0x83, 0xEC, 0x04, 0xDB, 0x1C, 0x24, 0x5A, 0x01, 0xD0, 0xDD, 0xD8, 0xDD, 0xD8, 0xDD,
                           0xD8, 0xC3});
         },
         [this](uint32_t i) {
             const uint32_t k = (i + 2) % 3;
             cpu->ecx = 0xC0 + k;
             return 0x100 + (k == 0 ? 0 : k == 1 ? 3 : 1);
         }},
        // call F; M: mov eax, imm32; ret; F: mov edx, [esp]; mov [edx + 1], ecx; ret
        {"return site rewritten by the callee",
         [](uint32_t) {
             return std::vector<uint8_t>{0xE8, 6,    0,    0,    0,    0xB8, 0,    0,    0,
                                         0,    0xC3, 0x8B, 0x14, 0x24, 0x89, 0x4A, 0x01, 0xC3};
         },
         [this](uint32_t i) {
             cpu->ecx = 7 * i + 1;
             return 7 * i + 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t code = c.page_offset == 0 ? place_at(c.build) : place_at(c.build, two_pages() + c.page_offset);
        for (uint32_t i = 0; i < HOT; ++i) {
            const uint32_t expected = c.prepare(i);
            ASSERT_EQ(run(code), expected) << "run " << i;
        }
    }
}

// Returns that do not go behind their call: a rewritten or advanced return address, RET
// imm16, PUSH/RET as a jump, CALL/POP for the own address, and a return straight out of
// nested calls through a stack pointer saved before them. Each runs hot and must end with
// the stack as it began.
TEST_F(CodegenDynamic, ReturnsLandWhereTheStackSays)
{
    const uint32_t slot = place({0, 0, 0, 0});
    const struct {
        const char* name;
        builder build;
        std::function<uint32_t(uint32_t at)> expected;
    } cases[] = {
        // call F; mov eax, 1; ret; T: mov eax, 2; ret; F: mov dword [esp], T; ret
        {"return address rewritten",
         [](uint32_t at) {
             return bytes({0xE8, 12, 0, 0, 0, 0xB8, 1, 0, 0, 0, 0xC3, 0xB8, 2, 0, 0, 0, 0xC3, 0xC7, 0x04, 0x24},
                          at + 11, {0xC3});
         },
         [](uint32_t) { return 2u; }},
        // mov eax, 3; call F; mov eax, 1; ret; F: add dword [esp], 5; ret
        {"return address advanced past an instruction",
         [](uint32_t) {
             return std::vector<uint8_t>{0xB8, 3, 0, 0, 0, 0xE8, 6, 0, 0, 0, 0xB8, 1,
                                         0,    0, 0, 0xC3, 0x83, 0x04, 0x24, 0x05, 0xC3};
         },
         [](uint32_t) { return 3u; }},
        // push 9; push 8; push 50; call F; ret; F: mov eax, [esp + 4]; sub eax, [esp + 8];
        // add eax, [esp + 12]; ret 12
        {"RET imm16",
         [](uint32_t) {
             return std::vector<uint8_t>{0x6A, 9,    0x6A, 8,    0x6A, 50,   0xE8, 1,    0,    0,    0,
                                         0xC3, 0x8B, 0x44, 0x24, 0x04, 0x2B, 0x44, 0x24, 0x08, 0x03, 0x44,
                                         0x24, 0x0C, 0xC2, 0x0C, 0x00};
         },
         [](uint32_t) { return 51u; }},
        // push T; ret; int3; T: mov eax, 5; ret
        {"PUSH and RET as a jump",
         [](uint32_t at) { return bytes({0x68}, at + 7, {0xC3, 0xCC, 0xB8, 5, 0, 0, 0, 0xC3}); },
         [](uint32_t) { return 5u; }},
        // mov ecx, 100; L: call N; N: pop edx; loop L; mov eax, edx; ret
        {"CALL and POP a hundred times",
         [](uint32_t) {
             return std::vector<uint8_t>{0xB9, 100, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x5A, 0xE2, 0xF8, 0x89, 0xD0, 0xC3};
         },
         [](uint32_t at) { return at + 10; }},
        // mov [slot], esp; mov ecx, 100; call D; mov eax, -1; ret;
        // D: dec ecx; jz B; push ecx; call D; ud2; B: mov esp, [slot]; mov eax, 42; ret
        {"return out of a hundred nested calls",
         [slot](uint32_t) {
             std::vector<uint8_t> code = bytes({0x89, 0x25}, slot,
                                               {0xB9, 100, 0, 0, 0, 0xE8, 6, 0, 0, 0, 0xB8, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xC3, 0x49, 0x74, 0x08, 0x51, 0xE8, 0xF7, 0xFF, 0xFF, 0xFF,
                                                0x0F, 0x0B, 0x8B, 0x25});
             put32(code, slot);
             code.insert(code.end(), {0xB8, 42, 0, 0, 0, 0xC3});
             return code;
         },
         [](uint32_t) { return 42u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t code = place_at(c.build);
        for (int i = 0; i < HOT; ++i) {
            ASSERT_EQ(run(code), c.expected(code)) << "run " << i;
        }
    }
}

// Recursion deeper than any fixed number of remembered returns, and depths around 64:
// every level returns into the level that called it.
TEST_F(CodegenDynamic, DeepRecursionReturnsThroughEveryLevel)
{
    // R: test ecx, ecx; jz B; push ecx; dec ecx; call R; pop ecx; add eax, ecx; ret;
    // B: xor eax, eax; ret
    const uint32_t code = place({0x85, 0xC9, 0x74, 0x0B, 0x51, 0x49, 0xE8, 0xF5, 0xFF, 0xFF, 0xFF, 0x59, 0x01,
                                 0xC8, 0xC3, 0x31, 0xC0, 0xC3});
    for (int round = 0; round < 3; ++round) {
        for (uint32_t depth : {1u, 2u, 63u, 64u, 65u, 100u, 1000u, 5000u, 65u}) {
            cpu->ecx = depth;
            ASSERT_EQ(run(code), depth * (depth + 1) / 2) << "depth " << depth;
        }
    }
}

// A fault in hot code names the instruction that faulted and leaves the registers as that
// instruction found them: amid a straight run, on a store, on a compare fused with its
// jump, and on the 28th pass of a loop.
TEST_F(CodegenDynamic, GuestFaultsInHotCodeReportTheFaultingInstruction)
{
    ASSERT_EQ(fault_init(), 0);
    const uint32_t good = place({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const uint32_t pointers = place(std::vector<uint8_t>(4 * 64, 0));
    const struct {
        const char* name;
        std::vector<uint8_t> code;
        uint32_t at;  // offset of the faulting instruction
        uint32_t ecx; // ECX when it faults
        // ESI when it faults (EDX in the loop) and the guest address the fault names
        uint32_t faulting = 0x10;
        uint32_t address = 0x10;
    } cases[] = {
        // mov ecx, 0x55; add ecx, 2; lea edx, [ecx + 3]; mov eax, [esi]; inc ecx; add eax, edx; ret
        {"load amid a straight run",
         {0xB9, 0x55, 0, 0, 0, 0x83, 0xC1, 0x02, 0x8D, 0x51, 0x03, 0x8B, 0x06, 0x41, 0x01, 0xD0, 0xC3},
         11,
         0x57},
        // mov ecx, 0x55; inc ecx; mov [esi + 0x10], ecx; inc ecx; ret
        {"store amid a straight run", {0xB9, 0x55, 0, 0, 0, 0x41, 0x89, 0x4E, 0x10, 0x41, 0xC3}, 6, 0x56, 0x10, 0x20},
        // mov ecx, 0x55; inc ecx; mov dword [esi + 0x10], 7; inc ecx; ret
        {"store of an immediate amid a straight run", {0xB9, 0x55, 0, 0, 0, 0x41, 0xC7, 0x46, 0x10, 7, 0, 0, 0, 0x41, 0xC3},
         6, 0x56, 0x10, 0x20},
        // mov ecx, 0x55; mov eax, [esi + 0x10]; ret: the address crosses 0x80000000 upwards
        // (guard above for the sum, guard below for the address).
        {"load across the middle upwards", {0xB9, 0x55, 0, 0, 0, 0x8B, 0x46, 0x10, 0xC3}, 5, 0x55, 0x7FFFFFF8,
         0x80000008},
        // mov ecx, 0x55; mov eax, [esi - 0x10]; ret: and downwards
        {"load across the middle downwards", {0xB9, 0x55, 0, 0, 0, 0x8B, 0x46, 0xF0, 0xC3}, 5, 0x55, 0x80000008,
         0x7FFFFFF8},
        // mov ecx, 0x55; mov edx, esp; lea esp, [esi + 0x10]; push ecx; mov esp, edx; ret
        {"push across the middle", {0xB9, 0x55, 0, 0, 0, 0x89, 0xE2, 0x8D, 0x66, 0x10, 0x51, 0x89, 0xD4, 0xC3}, 10,
         0x55, 0x7FFFFFF2, 0x7FFFFFFE},
        // mov ecx, 0x55; cmp dword [esi], 5; jne +1; inc ecx; ret
        {"compare fused with its jump", {0xB9, 0x55, 0, 0, 0, 0x83, 0x3E, 0x05, 0x75, 0x01, 0x41, 0xC3}, 5, 0x55},
        // xor eax, eax; mov ecx, 64; L: mov edx, [ebx + ecx * 4 - 4]; add eax, [edx]; dec ecx; jnz L; ret
        {"load in a loop",
         {0x31, 0xC0, 0xB9, 64, 0, 0, 0, 0x8B, 0x54, 0x8B, 0xFC, 0x03, 0x02, 0x49, 0x75, 0xF7, 0xC3},
         11,
         37},
    };
    auto set_pointers = [&](uint32_t faulting) {
        for (uint32_t i = 0; i < 64; ++i) {
            cpu_write_u32(cpu, pointers + 4 * i, i == 36 ? faulting : good);
        }
        cpu->ebx = pointers;
        cpu->esi = faulting;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t code = place(c.code);
        for (int i = 0; i < HOT; ++i) {
            set_pointers(good);
            call(code);
        }
        vm_state_reset();
        set_pointers(c.faulting);
        const std::string message = guest_fault_message(code);
        // Outside a guest thread the fault names the host address's low half, which is the
        // base's plus the guest address's.
        char expected[80];
        std::snprintf(expected, sizeof expected, "Access violation @ 0x%08x (address 0x%08x)", code + c.at,
                      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) + c.address);
        EXPECT_NE(message.find(expected), std::string::npos) << message;
        EXPECT_EQ(cpu->ecx, c.ecx);
    }
    vm_state_reset();
}

// A fault inside a string instruction, which the host's own runs on host pointers: the
// guest sees its own ESI, EDI and ECX at the faulting instruction, not the host's pointers.
// mov ecx, 8; rep movsb; ret
TEST_F(CodegenDynamic, GuestFaultInAStringInstructionLeavesTheGuestPointers)
{
    ASSERT_EQ(fault_init(), 0);
    const uint32_t source = place(std::vector<uint8_t>(16, 0x5A));
    const uint32_t target = place(std::vector<uint8_t>(16, 0));
    const uint32_t code = place({0xB9, 8, 0, 0, 0, 0xF3, 0xA4, 0xC3});
    for (int i = 0; i < HOT; ++i) {
        cpu->esi = source;
        cpu->edi = target;
        call(code);
    }
    EXPECT_EQ(cpu_read_u32(cpu, target), 0x5A5A5A5Au);
    vm_state_reset();
    cpu->esi = source;
    cpu->edi = 0x10;
    const std::string message = guest_fault_message(code);
    EXPECT_NE(message.find("Access violation"), std::string::npos) << message;
    EXPECT_EQ(cpu->esi, source);
    EXPECT_EQ(cpu->edi, 0x10u);
    EXPECT_EQ(cpu->ecx, 8u);
    vm_state_reset();
}

// A fault behind x87 code in hot code: the line runs it without storing the stack top and
// ST(0) in the cpu_context each time, and the fault still leaves them there as the code
// made them.  fld1; fldpi; fadd st0, st1; mov eax, [esi]; faddp; fstp st(0); ret
TEST_F(CodegenDynamic, GuestFaultBehindX87CodeLeavesTheStack)
{
    ASSERT_EQ(fault_init(), 0);
    const uint32_t good = place({0, 0, 0, 0});
    const uint32_t code = place({0xD9, 0xE8, 0xD9, 0xEB, 0xD8, 0xC1, 0x8B, 0x06, 0xDE, 0xC1, 0xDD, 0xD8, 0xC3});
    cpu->set_fpu_top(3);
    for (int i = 0; i < HOT; ++i) {
        cpu->esi = good;
        call(code);
        ASSERT_EQ(cpu->fpu_top(), 3u) << "run " << i;
    }
    vm_state_reset();
    cpu->esi = 0x10;
    const std::string message = guest_fault_message(code);
    char expected[80];
    std::snprintf(expected, sizeof expected, "Access violation @ 0x%08x (address ", code + 6);
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    EXPECT_EQ(cpu->fpu_top(), 1u);
    EXPECT_EQ(cpu->fpu_regs[1].value, M_PI + 1.0);
    EXPECT_EQ(cpu->fpu_regs[2].value, 1.0);
    vm_state_reset();
}

namespace {

const char* const PROGRAM = PONDLE_BINARY_DIR "/tests/guest/codegen_dynamic.exe";

// codegen_dynamic.exe in a process of its own, with its module pre-translated (the
// parameter) or translated on demand.
class CodegenDynamicProgram : public ModuleCacheFixture, public testing::WithParamInterface<bool> {
protected:
    // Runs the program to its ExitProcess; the log of the pre-translation in *log.
    bool run(std::string* log)
    {
        return run_program(PROGRAM, u"codegen_dynamic", u"CODEGEN_DYNAMIC.EXE", GetParam(), log);
    }
};

// The program's jump tables are what its checks take them for: code discovery finds both,
// for JMP [EAX*4 + table], with the four entries that the guard allows, and the fifth
// slot, which the checks reach without the guard, holds a code address too.
TEST(CodegenDynamicTables, DiscoveryBoundsBothTablesToTheirGuard)
{
    std::vector<uint8_t> file = file_bytes(PROGRAM);
    ASSERT_GT(file.size(), 0x200u) << PROGRAM;
    const uint32_t nt = read_at<uint32_t>(file, 0x3C);
    const uint32_t image_base = read_at<uint32_t>(file, nt + 24 + 28);
    std::vector<uint8_t> image(read_at<uint32_t>(file, nt + 24 + 56), 0);
    std::memcpy(image.data(), file.data(), read_at<uint32_t>(file, nt + 24 + 60));
    const size_t table = nt + 24 + read_at<uint16_t>(file, nt + 20);
    uint32_t text_start = 0, text_end = 0;
    for (uint16_t i = 0; i < read_at<uint16_t>(file, nt + 6); ++i) {
        const size_t header = table + 40 * i;
        const uint32_t rva = read_at<uint32_t>(file, header + 12);
        const uint32_t raw = read_at<uint32_t>(file, header + 16);
        std::memcpy(image.data() + rva, file.data() + read_at<uint32_t>(file, header + 20), raw);
        if (std::memcmp(file.data() + header, ".text", 6) == 0) {
            text_start = rva;
            text_end = rva + read_at<uint32_t>(file, header + 8);
        }
    }
    ASSERT_LT(text_start, text_end);

    testing::internal::CaptureStderr();
    uint32_t* found = nullptr;
    const int32_t count = disasm_image(image.data(), static_cast<uint32_t>(image.size()), nullptr, &found, false);
    const std::string log = testing::internal::GetCapturedStderr();
    ruk::libc::free(found);
    ASSERT_GT(count, 0);

    const std::regex line("found address table @ 0x([0-9a-f]{8}) \\(for 0x([0-9a-f]{8}), ([0-9]+) entries\\)");
    std::vector<std::array<uint32_t, 3>> tables;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        tables.push_back({static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)),
                          static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16)),
                          static_cast<uint32_t>(std::stoul((*it)[3]))});
    }
    ASSERT_EQ(tables.size(), 2u) << log;
    auto u32 = [&](uint32_t offset) { return read_at<uint32_t>(image, offset); };
    auto in_text = [&](uint32_t address) {
        return address >= image_base + text_start && address < image_base + text_end;
    };
    bool own_page = false;
    for (const auto& [at, jump, entries] : tables) {
        EXPECT_EQ(entries, 4u);
        // cmp eax, 3; ja; jmp [eax*4 + table]
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + jump - 5, image.begin() + jump + 3),
                  (std::vector<uint8_t>{0x83, 0xF8, 0x03, 0x77, 0x07, 0xFF, 0x24, 0x85}));
        EXPECT_EQ(u32(jump + 3), image_base + at);
        EXPECT_TRUE(in_text(u32(at + 16))) << "fifth slot of the table @ " << at;
        own_page = own_page || at % 0x1000 == 0;
    }
    EXPECT_TRUE(own_page);
}

TEST_P(CodegenDynamicProgram, EveryCheckSeesGuestMemoryAsItIs)
{
    std::string log;
    ASSERT_TRUE(run(&log));
    EXPECT_EQ(g_exit_code, 0u) << g_stdout;
    EXPECT_EQ(g_stdout.find("FAIL"), std::string::npos) << g_stdout;
    EXPECT_NE(g_stdout.find("codegen_dynamic: all checks passed"), std::string::npos) << g_stdout;
    if (GetParam()) {
        // Pre-translation found the tables that the checks then reach.
        EXPECT_NE(log.find("4 entries)"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Translation, CodegenDynamicProgram, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Pretranslated" : "OnDemand");
                         });

} // namespace
