// A copy puts in a routine's reads of its record as immediates, and tells whether what it
// wrote still goes through R11: behind a read folded into the instruction that used it,
// R11 keeps what it held (a line keeps the x87 stack top there).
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
         {0x41, 0xBB, 0x7F, 0x00, 0x00, 0x00}, true},
        // mov r11d, [r13 + 8]; lea r9d, [rbp + r11] -> lea r9d, [rbp - 0x88]
        {"displacement into the address", {0x45, 0x8B, 0x5D, 0x08, 0x46, 0x8D, 0x4C, 0x1D, 0x00},
         {0x44, 0x8D, 0x8D, 0x78, 0xFF, 0xFF, 0xFF}, false},
        // mov r9d, [r13 + 8]; movsxd r9, r9d -> mov r9, -0x88
        {"displacement as the address", {0x45, 0x8B, 0x4D, 0x08, 0x4D, 0x63, 0xC9},
         {0x49, 0xC7, 0xC1, 0x78, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const put_in_case& c : cases) {
        uint8_t out[16] = {};
        uint32_t consumed = 0;
        bool writes_r11 = !c.writes_r11;
        uint32_t written = copy_put_constant(c.code.data(), static_cast<uint32_t>(c.code.size()), record, out,
                                             &consumed, &writes_r11);
        ASSERT_EQ(written, c.expected.size()) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(out, out + written), c.expected) << c.name;
        EXPECT_EQ(writes_r11, c.writes_r11) << c.name;
    }
}

} // namespace
