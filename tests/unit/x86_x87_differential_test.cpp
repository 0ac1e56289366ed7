// x87 sequences run twice from the same state: as threaded code (the translator and opmill)
// and through x86_interpret, step by step. Registers, the x87 stack with its tags,
// the condition bits and the data block must come out the same. The sequences keep to
// what both engines define alike: no FPREM (the interpreter follows the x87's quotient
// bits and partial steps), no 80-bit loads outside the double range, no encodings the
// interpreter reports as not emulated, and only forms the threaded code has (it has no
// FCOM ST(i), FCOMPP, FFREE, 16-bit integer loads or stores, and no MMX).
#include "codegen_support.h"
#include "x86_test_support.h"

#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <cmath>
#include <new>
#include <string>

namespace {

using namespace codegen_test;
using x86_test::cat;

constexpr uint32_t DATA_SIZE = 256;

struct sequence {
    const char* name;
    std::vector<uint8_t> code; // [data + n] operands use the placeholder address 0xDA7A0000 + n
};

// ModRM mod 0 rm 5 (absolute address) operand for reg field r at data offset n.
std::vector<uint8_t> m(uint8_t escape, unsigned reg, uint32_t offset)
{
    return x86_test::mem_operand(escape, reg, 0xDA7A0000u + offset);
}

// MOV dword [data + n], value.
std::vector<uint8_t> dword(uint32_t offset, uint32_t value)
{
    std::vector<uint8_t> code = m(0xC7, 0, offset);
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<uint8_t>(value >> 8 * i));
    return code;
}

// Data block: +0 double 2.75, +8 double -1.5e3, +16 float 0.1, +20 int32 -77,
// +28 control word 0x0C7F, +30 control word 0x047F, +32 int64 2^40 + 3, +40 m80 of 10.0,
// +52 control word 0x087F, +56 double 2.5, +64.. results.
const sequence sequences[] = {
    {"arithmetic forms",
     cat({m(0xDD, 0, 0), m(0xDD, 0, 8), {0xD8, 0xC1}, {0xDC, 0xC9}, {0xDE, 0xE9}, m(0xD8, 1, 16), m(0xDC, 4, 0),
          m(0xDA, 6, 20), {0xD9, 0xE8}, {0xDE, 0xF9}, m(0xDD, 3, 64)})},
    {"register ops and exchange",
     cat({{0xD9, 0xEB}, {0xD9, 0xEA}, {0xD9, 0xEC}, {0xD9, 0xED}, {0xD9, 0xC9}, {0xD8, 0xE2}, {0xDC, 0xF1},
          {0xD9, 0xC0}, {0xDE, 0xC1}, {0xD9, 0xE0}, {0xD9, 0xE1}, {0xD9, 0xFA}, {0xDD, 0xDA}, m(0xDD, 2, 72)})},
    {"comparisons into AX",
     cat({m(0xDD, 0, 0), m(0xDD, 0, 8), m(0xDC, 2, 8), {0xDF, 0xE0}, {0x89, 0x05}, {0x50, 0x00, 0x7A, 0xDA},
          m(0xDC, 3, 0), {0xDF, 0xE0}, {0x66, 0x89, 0x05}, {0x54, 0x00, 0x7A, 0xDA}, {0xD9, 0xE4}, {0xDF, 0xE0},
          {0x66, 0x89, 0x05}, {0x56, 0x00, 0x7A, 0xDA}, {0xD9, 0xE5}, {0xDF, 0xE0}, {0x66, 0x89, 0x05},
          {0x58, 0x00, 0x7A, 0xDA}, {0xD9, 0xEE}, m(0xD8, 3, 16)})},
    {"integer loads and stores under each rounding",
     cat({m(0xDB, 0, 20), m(0xDF, 5, 32), {0xDE, 0xC1}, m(0xDD, 0, 0), {0xDE, 0xF9}, m(0xD9, 5, 28), {0xD9, 0xC0},
          m(0xDB, 3, 96), {0xD9, 0xC0}, {0xD9, 0xFC}, m(0xDD, 2, 104), m(0xD9, 5, 30), {0xD9, 0xC0},
          m(0xDF, 7, 112), m(0xD9, 7, 122)})},
    {"reals in every width",
     cat({m(0xD9, 0, 16), m(0xDB, 5, 40), m(0xDD, 0, 8), m(0xD9, 2, 128), m(0xD9, 3, 132), m(0xDB, 7, 136),
          {0xD9, 0xE8}, {0xD9, 0xFD}, m(0xDD, 3, 152)})},
    // Lines keep the stack top in a host register across the integer instructions between
    // x87 ones; these must still see it right behind instructions that use that register
    // as scratch (a shift by an immediate, a store of AH) and behind immediates put in.
    {"x87 between integer instructions",
     cat({m(0xDD, 0, 0), {0x83, 0xC0, 0x01}, m(0xDD, 0, 8), {0xC1, 0xE0, 0x03}, {0xDE, 0xC1},
          {0xA3, 0x40, 0x00, 0x7A, 0xDA}, {0xD9, 0xE8}, {0xB9, 0x45, 0x23, 0x01, 0x00}, {0xDE, 0xC9},
          {0x88, 0x25, 0x44, 0x00, 0x7A, 0xDA}, {0xD9, 0xC0}, {0xDE, 0xC1}, {0xC1, 0xE1, 0x02}, {0xD9, 0xE8},
          {0xDE, 0xE9}, m(0xDD, 3, 72)})},
    // A loop whose line goes back to its own head with the top still held: fldz; then four
    // rounds of fld1; faddp; fld qword [+0]; fmulp; add eax, 2; dec ecx; jnz; and fstp.
    {"loop back to the head of its line",
     cat({{0xB9, 0x04, 0x00, 0x00, 0x00}, {0xD9, 0xEE}, {0xD9, 0xE8}, {0xDE, 0xC1}, m(0xDD, 0, 0), {0xDE, 0xC9},
          {0x83, 0xC0, 0x02}, {0x49}, {0x75, 0xEE}, m(0xDD, 3, 80)})},
    // ST(0) computed in place stays in a host register in a line; a host routine behind it
    // (at the line's end, and behind a jump taken out of the line) reads it from its slot:
    // fld qword [+0]; fld1; fadd st0, st1; fsin; fadd st0, st0; test eax, eax; jnz L; fchs;
    // L: fcos; fstp qword [+64]; fstp qword [+72]
    {"results in registers up to host routines",
     cat({m(0xDD, 0, 0), {0xD9, 0xE8}, {0xD8, 0xC1}, {0xD9, 0xFE}, {0xD8, 0xC0}, {0x85, 0xC0}, {0x75, 0x02},
          {0xD9, 0xE0}, {0xD9, 0xFF}, m(0xDD, 3, 64), m(0xDD, 3, 72)})},
    // A pop behind ST(0) computed in place leaves the popped value in its slot:
    // fld1; fldpi; fadd st0, st1; faddp st1, st0; fstp qword [+80]
    {"pop behind a result in a register", cat({{0xD9, 0xE8}, {0xD9, 0xEB}, {0xD8, 0xC1}, {0xDE, 0xC1}, m(0xDD, 3, 80)})},
    // A pop's reload of the copy of ST(2) is left out where a push writes it first:
    // fld qword [+8]; fld qword [+0]; fld1; fldpi; fstp st0; add eax, 1; fld1; faddp st1, st0;
    // fld st(2); fstp qword [+88]
    {"pop in front of a push",
     cat({m(0xDD, 0, 8), m(0xDD, 0, 0), {0xD9, 0xE8}, {0xD9, 0xEB}, {0xDD, 0xD8}, {0x83, 0xC0, 0x01}, {0xD9, 0xE8},
          {0xDE, 0xC1}, {0xD9, 0xC2}, m(0xDD, 3, 88)})},
    // Under each rounding (to nearest as FNINIT leaves it, up, down, toward zero), in blocks
    // of 32 result bytes: fld qword [+56] (2.5); fld st0; frndint; fstp qword; fchs; fld st0; frndint; fstp qword; fistp qword; fld qword [+0] (2.75); fistp dword;
    // then the next control word.
    {"conversions and rounding under each control word",
     [] {
         std::vector<uint8_t> code;
         const uint32_t control_words[] = {0, 52, 30, 28};
         for (uint32_t k = 0; k < 4; ++k) {
             const uint32_t r = 64 + 32 * k;
             const std::vector<uint8_t> block =
                 cat({k != 0 ? m(0xD9, 5, control_words[k]) : std::vector<uint8_t>{}, m(0xDD, 0, 56), {0xD9, 0xC0},
                      {0xD9, 0xFC}, m(0xDD, 3, r), {0xD9, 0xE0}, {0xD9, 0xC0}, {0xD9, 0xFC},
                      m(0xDD, 3, r + 12), m(0xDF, 7, r + 20), m(0xDD, 0, 0), m(0xDB, 3, r + 28)});
             code.insert(code.end(), block.begin(), block.end());
         }
         return code;
     }()},
    // 64-bit integers written as two dword halves right in front of the loads that read them
    // (a low half with its top bit set; a negative value written high half first):
    // mov dword [+64], 0x80000000; mov dword [+68], 1; fild qword [+64];
    // mov dword [+76], 0xFFFFFEFF; mov dword [+72], 0xFFFFFFFD; fild qword [+72]; fstp qword [+80]
    {"integer loads of values written in halves",
     cat({dword(64, 0x80000000), dword(68, 1), m(0xDF, 5, 64), dword(76, 0xFFFFFEFF), dword(72, 0xFFFFFFFD),
          m(0xDF, 5, 72), m(0xDD, 3, 80)})},
    {"scale, functions and free",
     cat({m(0xDD, 0, 0), {0xD9, 0xFE}, m(0xDD, 0, 0), {0xD9, 0xFF}, {0xDE, 0xC9}, {0xD9, 0xE8}, {0xD9, 0xE8},
          {0xDE, 0xC1}, {0xD9, 0xC9}, {0xD9, 0xFD}, {0xDD, 0xD9}, m(0xDD, 2, 160), {0xD9, 0xF0}, {0xD9, 0xE8},
          {0xD9, 0xC9}, {0xD9, 0xF1}})},
};

void fill_data(uint8_t* data)
{
    std::memset(data, 0, DATA_SIZE);
    const double a = 2.75, b = -1.5e3;
    const float c = 0.1f;
    const int32_t i32 = -77;
    const uint16_t cw_zero = 0x0C7F, cw_down = 0x047F, cw_up = 0x087F;
    const double tie = 2.5;
    const int64_t i64 = (int64_t{1} << 40) + 3;
    const long double ten = 10.0L;
    std::memcpy(data + 0, &a, 8);
    std::memcpy(data + 8, &b, 8);
    std::memcpy(data + 16, &c, 4);
    std::memcpy(data + 20, &i32, 4);
    std::memcpy(data + 28, &cw_zero, 2);
    std::memcpy(data + 30, &cw_down, 2);
    std::memcpy(data + 32, &i64, 8);
    std::memcpy(data + 40, &ten, 10);
    std::memcpy(data + 52, &cw_up, 2);
    std::memcpy(data + 56, &tie, 8);
}

class X87Differential : public CodegenFixture {};

TEST_F(X87Differential, ThreadedCodeAndTheInterpreterAgree)
{
    auto* interp = static_cast<cpu_context*>(::operator new(sizeof(cpu_context), std::align_val_t{64}));
    uint64_t buffers = 0;
    uint8_t* data = static_cast<uint8_t*>(process_alloc(process, DATA_SIZE));
    ASSERT_NE(data, nullptr);
    const uint32_t data_address = host_to_guest(base, data);
    for (const sequence& s : sequences) {
        std::vector<uint8_t> code = s.code;
        for (size_t i = 0; i + 4 <= code.size(); ++i) {
            uint32_t word;
            std::memcpy(&word, &code[i], 4);
            if ((word & 0xFFFF0000u) == 0xDA7A0000u) {
                word = data_address + (word & 0xFFFF);
                std::memcpy(&code[i], &word, 4);
            }
        }
        code.push_back(0xC3);
        const uint32_t start = place(code);
        const uint32_t ret = start + static_cast<uint32_t>(code.size()) - 1;

        // Threaded code.
        x87_fninit(cpu);
        cpu->eax = 0x11110000;
        fill_data(data);
        testing::internal::CaptureStderr();
        bool ran = false;
        try {
            call(start);
            ran = true;
        } catch (const vm_fatal_exception&) {
        }
        const std::string log = testing::internal::GetCapturedStderr();
        if (!ran) {
            ADD_FAILURE() << s.name << ": " << log;
            continue;
        }
        uint8_t threaded_data[DATA_SIZE];
        std::memcpy(threaded_data, data, DATA_SIZE);

        // The interpreter, from the same state, up to the RET.
        std::memset(interp, 0, sizeof *interp);
        ASSERT_EQ(0, x86_init_context(interp, base, &buffers, nullptr, nullptr));
        interp->eax = 0x11110000;
        interp->esp = stack_top;
        interp->eip = start;
        fill_data(data);
        for (int step = 0; step < 200 && interp->eip != ret; ++step) {
            ASSERT_NO_THROW(x86_interpret(interp)) << s.name << " at +" << interp->eip - start;
        }
        ASSERT_EQ(interp->eip, ret) << s.name;

        EXPECT_EQ(interp->eax, cpu->eax) << s.name;
        EXPECT_EQ(interp->ecx, cpu->ecx) << s.name;
        EXPECT_EQ(interp->fpu_top(), cpu->fpu_top()) << s.name;
        EXPECT_EQ(interp->fpu_cw & 0xFFFF, cpu->fpu_cw & 0xFFFF) << s.name;
        EXPECT_EQ(interp->fpu_sw & 0x4500, cpu->fpu_sw & 0x4500) << s.name;
        for (unsigned slot = 0; slot < 8; ++slot) {
            EXPECT_EQ(interp->fpu_regs[slot].tag, cpu->fpu_regs[slot].tag) << s.name << " slot " << slot;
            {
                // Empty registers too: a pop leaves the popped value in its slot.
                uint64_t a, b;
                std::memcpy(&a, &interp->fpu_regs[slot].value, 8);
                std::memcpy(&b, &cpu->fpu_regs[slot].value, 8);
                EXPECT_EQ(a, b) << s.name << " slot " << slot;
            }
        }
        for (uint32_t i = 0; i < DATA_SIZE; ++i) {
            EXPECT_EQ(data[i], threaded_data[i]) << s.name << " data +" << i;
        }
    }
    ::operator delete(static_cast<void*>(interp), std::align_val_t{64});
}

} // namespace
