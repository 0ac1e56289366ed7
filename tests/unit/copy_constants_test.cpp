// A copy puts in a routine's reads of its record as immediates (folded into the address,
// operand or product that uses them, replacing those instructions too), and tells whether
// what it wrote still goes through R11: behind a read folded into the instruction that used
// it, R11 keeps what it held (a line keeps the x87 stack top there).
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
};

TEST(CopyConstants, PutInConstantsSayWhetherTheyStillWriteR11)
{
    // The record: immediate 0x7F at +4, displacement -0x88 at +8.
    uint8_t record[64] = {};
    record[4] = 0x7F;
    const int32_t displacement = -0x88;
    std::memcpy(record + 8, &displacement, 4);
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
    };
    for (const put_in_case& c : cases) {
        uint8_t out[16] = {};
        uint32_t consumed = 0;
        bool writes_r11 = !c.writes_r11;
        uint32_t written = copy_put_constant(c.code.data(), static_cast<uint32_t>(c.code.size()), record, out,
                                             &consumed, &writes_r11);
        ASSERT_EQ(written, c.expected.size()) << c.name;
        EXPECT_EQ(consumed, c.consumed != 0 ? c.consumed : c.code.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + written), c.expected) << c.name;
        EXPECT_EQ(writes_r11, c.writes_r11) << c.name;
    }
}

} // namespace
