// The x87 handlers keep copies of ST(0), ST(1) and ST(2) in host registers between
// handlers, next to the register stack in the cpu_context. Whatever changes the stack outside the handlers must
// leave the copy right: entering threaded code, a host routine a handler calls, a host
// function called through a thunk block.
#include "codegen_support.h"

#include <cmath>

namespace {

using namespace codegen_test;

constexpr double THUNK_VALUE = 42.5;

// A host function that changes ST(0) in place, as an API that resets or loads the x87
// state would.
uint32_t sets_st0(cpu_context* cpu, uint8_t*, uint32_t)
{
    cpu->fpu_regs[cpu->fpu_top()].value = THUNK_VALUE;
    return 4;
}

class CodegenX87Copy : public CodegenFixture {
protected:
    // Runs `code` followed by FSTP QWORD [result]; RET and gives the stored value.
    double run_storing_st0(std::vector<uint8_t> code)
    {
        uint32_t result = place({0, 0, 0, 0, 0, 0, 0, 0});
        code.insert(code.end(), {0xDD, 0x1D});
        put32(code, result);
        code.push_back(0xC3);
        call(place(code));
        double value;
        std::memcpy(&value, host(result), sizeof value);
        return value;
    }
};

TEST_F(CodegenX87Copy, EnteringThreadedCodeTakesStZeroFromTheContext)
{
    cpu->set_fpu_top(5);
    cpu->fpu_regs[5].value = 2.5;
    cpu->fpu_regs[5].tag = 0;
    EXPECT_EQ(run_storing_st0({}), 2.5);
    EXPECT_EQ(cpu->fpu_top(), 6u);

    // Loaded by guest code, changed by the host between two runs.
    call(place({0xD9, 0xE8, 0xC3})); // fld1; ret
    cpu->fpu_regs[cpu->fpu_top()].value = -7.25;
    EXPECT_EQ(run_storing_st0({}), -7.25);

    // ST(1) and ST(2), as FLD ST(1) and FLD ST(2) read them.
    cpu->set_fpu_top(5);
    cpu->fpu_regs[6].value = 3.5;
    cpu->fpu_regs[7].value = -0.75;
    EXPECT_EQ(run_storing_st0({0xD9, 0xC1}), 3.5);
    EXPECT_EQ(run_storing_st0({0xD9, 0xC2}), -0.75);
}

TEST_F(CodegenX87Copy, HostRoutinesAndThunksLeaveTheCopyRight)
{
    // fld1; fsin: the sine comes from a host routine.
    EXPECT_NEAR(run_storing_st0({0xD9, 0xE8, 0xD9, 0xFE}), std::sin(1.0), 1e-15);

    // fldl2e; fldpi; fld1; fld1; fyl2x: the host routine pops, so that ST(1) and ST(2)
    // become pi and log2(e); then fld st(1) or fld st(2).
    const std::vector<uint8_t> popped = {0xD9, 0xEA, 0xD9, 0xEB, 0xD9, 0xE8, 0xD9, 0xE8, 0xD9, 0xF1};
    std::vector<uint8_t> code = popped;
    code.insert(code.end(), {0xD9, 0xC1});
    EXPECT_EQ(run_storing_st0(code), M_PI);
    code = popped;
    code.insert(code.end(), {0xD9, 0xC2});
    EXPECT_NEAR(run_storing_st0(code), M_LOG2E, 1e-15);

    // fld1; call [slot]: a host function that changes ST(0).
    uint32_t slot = place({0, 0, 0, 0});
    cpu_write_u32(cpu, slot, block(sets_st0, "sets_st0"));
    code = {0xD9, 0xE8, 0xFF, 0x15};
    put32(code, slot);
    EXPECT_EQ(run_storing_st0(code), THUNK_VALUE);
}

} // namespace
