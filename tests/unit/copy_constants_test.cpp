// A copy puts in a routine's reads of its record as immediates (folded into the address,
// operand or product that uses them, replacing those instructions too), and tells whether
// what it wrote still goes through R11: behind a read folded into the instruction that used
// it, R11 keeps what it held (a line keeps the x87 stack top there). A displacement goes
// into the memory operand that uses its address where the routine allows it and the sum
// is the same host address, with the instruction that may fault named.
#include "vm/codegen/copy_constants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using ruk::vm::copy_put_constant;

struct put_in_case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<uint8_t> expected;
    bool writes_r11;
    uint32_t consumed = 0; // bytes replaced when not all of `code`
    // The routine's operand may take its displacement (COPY_DIRECT_OPERAND); the
    // displacement in the record; the offset of the instruction written that may fault;
    // R9 holding ESP sign-extended in front, and behind.
    bool direct = false;
    int32_t displacement = -0x88;
    uint32_t last = 0;
    bool esp_in_front = false;
    bool esp_behind = false;
};

TEST(CopyConstants, PutInConstantsSayWhetherTheyStillWriteR11)
{
    // The record: immediate 0x7F at +4, the case's displacement at +8.
    uint8_t record[64] = {};
    record[4] = 0x7F;
    // mov r11d, [r13 + 8]; lea r9d, [rbp + r11]; movsxd r9, r9d
    const std::vector<uint8_t> from_rbp = {0x45, 0x8B, 0x5D, 0x08, 0x46, 0x8D, 0x4C, 0x1D, 0x00, 0x4D, 0x63, 0xC9};
    auto with = [](std::vector<uint8_t> front, std::initializer_list<uint8_t> back) {
        front.insert(front.end(), back);
        return front;
    };
    const put_in_case cases[] = {
        // movsx r11d, byte [r13 + 4]; add eax, r11d -> add eax, 0x7F
        {"immediate into the operand", {0x45, 0x0F, 0xBE, 0x5D, 0x04, 0x44, 0x01, 0xD8},
         {0x40, 0x81, 0xC0, 0x7F, 0x00, 0x00, 0x00}, false},
        // mov r11d, [r13 + 4]; imul eax, r11d -> mov r11d, 0x7F (IMUL takes no such immediate)
        {"immediate left in R11", {0x45, 0x8B, 0x5D, 0x04, 0x41, 0x0F, 0xAF, 0xC3},
         {0x41, 0xBB, 0x7F, 0x00, 0x00, 0x00}, true, 4},
        // mov r11d, [r13 + 8]; lea r9d, [rbp + r11] -> lea r9d, [rbp - 0x88]
        {"displacement into the address", {0x45, 0x8B, 0x5D, 0x08, 0x46, 0x8D, 0x4C, 0x1D, 0x00},
         {0x44, 0x8D, 0x8D, 0x78, 0xFF, 0xFF, 0xFF}, false},
        // mov r9d, [r13 + 8]; movsxd r9, r9d -> mov r9, -0x88
        {"displacement as the address", {0x45, 0x8B, 0x4D, 0x08, 0x4D, 0x63, 0xC9},
         {0x49, 0xC7, 0xC1, 0x78, 0xFF, 0xFF, 0xFF}, false},
        // mov r10d, [r13 + 4]; imul r10d, edx; mov ebp, r10d -> imul ebp, edx, 0x7F
        {"multiplier of a register", {0x45, 0x8B, 0x55, 0x04, 0x44, 0x0F, 0xAF, 0xD2, 0x44, 0x89, 0xD5},
         {0x69, 0xEA, 0x7F, 0x00, 0x00, 0x00}, false},
        // movsx r10d, byte [r13 + 4]; imul r10d, [r15 + r9]; mov r12d, r10d
        //   -> imul r12d, [r15 + r9], 0x7F
        {"multiplier of memory", {0x45, 0x0F, 0xBE, 0x55, 0x04, 0x47, 0x0F, 0xAF, 0x14, 0x0F, 0x45, 0x89, 0xD4},
         {0x47, 0x69, 0x24, 0x0F, 0x7F, 0x00, 0x00, 0x00}, false},
        // movsx r10w, byte [r13 + 4]; imul r10w, cx; mov ax, r10w -> imul ax, cx, 0x7F
        {"multiplier of 16 bits", {0x66, 0x45, 0x0F, 0xBE, 0x55, 0x04, 0x66, 0x44, 0x0F, 0xAF, 0xD1, 0x66, 0x44, 0x89, 0xD0},
         {0x66, 0x69, 0xC1, 0x7F, 0x00}, false},
        // mov r9d, [r13 + 8]; movsxd r9, r9d; mov eax, [r15 + r9] -> mov eax, [r15 - 0x88]
        {"displacement into the operand", {0x45, 0x8B, 0x4D, 0x08, 0x4D, 0x63, 0xC9, 0x43, 0x8B, 0x04, 0x0F},
         {0x41, 0x8B, 0x84, 0x27, 0x78, 0xFF, 0xFF, 0xFF}, false, 0, true},
        // ...; add [r15 + r9], edx -> movsxd r9, ebp; add [r15 + r9 + 0x10], edx
        {"base and small displacement into the operand", with(from_rbp, {0x43, 0x01, 0x14, 0x0F}),
         {0x4C, 0x63, 0xCD, 0x43, 0x01, 0x54, 0x0F, 0x10}, false, 0, true, 0x10, 3},
        // mov r11d, [r13 + 8]; lea r9d, [r12 + r11]; movsxd r9, r9d; movzx eax, word [r15 + r9]
        //   -> movsxd r9, r12d; movzx eax, word [r15 + r9 - 0x88]
        {"stack base and displacement into a two-byte opcode's operand",
         {0x45, 0x8B, 0x5D, 0x08, 0x47, 0x8D, 0x0C, 0x1C, 0x4D, 0x63, 0xC9, 0x43, 0x0F, 0xB7, 0x04, 0x0F},
         {0x4D, 0x63, 0xCC, 0x43, 0x0F, 0xB7, 0x84, 0x0F, 0x78, 0xFF, 0xFF, 0xFF}, false, 0, true, -0x88, 3, false, true},
        // The same behind an operand based on ESP: movzx eax, word [r15 + r9 - 0x88] alone
        {"stack base held in R9",
         {0x45, 0x8B, 0x5D, 0x08, 0x47, 0x8D, 0x0C, 0x1C, 0x4D, 0x63, 0xC9, 0x43, 0x0F, 0xB7, 0x04, 0x0F},
         {0x43, 0x0F, 0xB7, 0x84, 0x0F, 0x78, 0xFF, 0xFF, 0xFF}, false, 0, true, -0x88, 0, true, true},
        // ...; mov r12d, [r15 + r9] -> movsxd r9, r12d; mov r12d, [r15 + r9 - 0x88]: ESP written
        {"operand that writes ESP",
         {0x45, 0x8B, 0x5D, 0x08, 0x47, 0x8D, 0x0C, 0x1C, 0x4D, 0x63, 0xC9, 0x47, 0x8B, 0x24, 0x0F},
         {0x4D, 0x63, 0xCC, 0x47, 0x8B, 0xA4, 0x0F, 0x78, 0xFF, 0xFF, 0xFF}, false, 0, true, -0x88, 3},
        // An operand based on EBP needs its own MOVSXD even when R9 holds ESP
        {"other base behind an operand based on ESP", with(from_rbp, {0x43, 0x01, 0x14, 0x0F}),
         {0x4C, 0x63, 0xCD, 0x43, 0x01, 0x54, 0x0F, 0x10}, false, 0, true, 0x10, 3, true},
        // ...; mov r11d, [r15 + r9] -> movsxd r9, ebp; mov r11d, [r15 + r9 + 0x10]
        {"operand into R11", with(from_rbp, {0x47, 0x8B, 0x1C, 0x0F}), {0x4C, 0x63, 0xCD, 0x47, 0x8B, 0x5C, 0x0F, 0x10},
         true, 0, true, 0x10, 3},
        // ...; mov r11d, [r13 + 4]; mov [r15 + r9], r11d -> movsxd r9, ebp; mov dword [r15 + r9 + 0x10], 0x7F
        {"base, displacement and immediate into the operand", with(from_rbp, {0x45, 0x8B, 0x5D, 0x04, 0x47, 0x89, 0x1C, 0x0F}),
         {0x4C, 0x63, 0xCD, 0x43, 0xC7, 0x44, 0x0F, 0x10, 0x7F, 0, 0, 0}, false, 0, true, 0x10, 3},
        // mov r9d, [r13 + 8]; movsxd r9, r9d; movsx r11d, byte [r13 + 4]; cmp [r15 + r9], r11b
        //   -> cmp byte [r15 - 0x88], 0x7F
        {"displacement and immediate into the operand",
         {0x45, 0x8B, 0x4D, 0x08, 0x4D, 0x63, 0xC9, 0x45, 0x0F, 0xBE, 0x5D, 0x04, 0x47, 0x38, 0x1C, 0x0F},
         {0x41, 0x80, 0xBC, 0x27, 0x78, 0xFF, 0xFF, 0xFF, 0x7F}, false, 0, true},
        // A displacement of 64 KiB stays in the address: lea r9d, [rbp + 0x10000]
        {"large displacement kept in the address", with(from_rbp, {0x43, 0x01, 0x14, 0x0F}),
         {0x44, 0x8D, 0x8D, 0x00, 0x00, 0x01, 0x00}, false, 9, true, 0x10000},
        // Without COPY_DIRECT_OPERAND: lea r9d, [rbp + 0x10]
        {"operand that may not take it", with(from_rbp, {0x43, 0x01, 0x14, 0x0F}),
         {0x44, 0x8D, 0x8D, 0x10, 0x00, 0x00, 0x00}, false, 9, false, 0x10},
    };
    for (const put_in_case& c : cases) {
        std::memcpy(record + 8, &c.displacement, 4);
        uint8_t out[16] = {};
        uint32_t consumed = 0;
        bool writes_r11 = !c.writes_r11;
        ruk::vm::copy_direct direct{};
        direct.r9_holds_esp = c.esp_in_front;
        direct.last = 99;
        uint32_t written = copy_put_constant(c.code.data(), static_cast<uint32_t>(c.code.size()), record, out,
                                             &consumed, &writes_r11, c.direct ? &direct : nullptr);
        if (c.direct) {
            EXPECT_EQ(direct.last, c.last) << c.name;
            EXPECT_EQ(direct.leaves_r9_esp, c.esp_behind) << c.name;
        }
        ASSERT_EQ(written, c.expected.size()) << c.name;
        EXPECT_EQ(consumed, c.consumed != 0 ? c.consumed : c.code.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + written), c.expected) << c.name;
        EXPECT_EQ(writes_r11, c.writes_r11) << c.name;
    }
}

} // namespace
