// x87 data movement: loads of real and integer memory operands onto the stack, stores of
// ST(0) back to memory, moves between stack registers, and the control and status words.
// A store "and pop" pops first, so an empty ST(0) faults before any memory is written.
#include "vm/cpu/x87emu/x87emu.h"

#include <bit>
#include <utility>

namespace ruk::vm {

namespace {

uint32_t operand_address(cpu_context* cpu, decoded_instruction* insn)
{
    return x86_effective_address(cpu, insn);
}

// Joins two 32-bit loads, the low half at the lower address. Each half has its own 32-bit guest
// address, so an operand at 0xFFFFFFFC takes its high half from address 0. The halves are held as
// uint64_t because shifting a 32-bit value by 32 is undefined.
uint64_t load_u64(uint8_t* base, uint32_t address)
{
    const uint64_t low = x86_load<uint32_t>(base, address);
    const uint64_t high = x86_load<uint32_t>(base, address + 4);
    return (high << 32) | low;
}

void store_u64(uint8_t* base, uint32_t address, uint64_t value)
{
    x86_store<uint32_t>(base, address, static_cast<uint32_t>(value));
    x86_store<uint32_t>(base, address + 4, static_cast<uint32_t>(value >> 32));
}

// The host conversions with the integer-indefinite value for what does not fit.
int16_t to_i16(double rounded)
{
    // Expects a value already rounded to an integer. The range is tested before the cast because
    // converting an out-of-range double is undefined in C++; a NaN fails both comparisons and also
    // yields INT16_MIN, as does 40000.0.
    return rounded >= -32768.0 && rounded <= 32767.0 ? static_cast<int16_t>(rounded) : INT16_MIN;
}

int32_t to_i32(double rounded)
{
    // The upper bound is exclusive: 2147483647.0 converts, 2147483648.0 gives INT32_MIN.
    return rounded >= -2147483648.0 && rounded < 2147483648.0 ? static_cast<int32_t>(rounded) : INT32_MIN;
}

int64_t to_i64(double rounded)
{
    // INT64_MAX has no exact double, so the bound is 2^63, exclusive; the largest double below it
    // is 2^63 - 1024, which fits.
    return rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0 ? static_cast<int64_t>(rounded)
                                                                                : INT64_MIN;
}

// D9 /0
void fld_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const uint32_t bits = x86_load<uint32_t>(base, operand_address(cpu, insn));
    // Widening a float to double is exact for every finite value, so the push loses no precision.
    x87_push_f64(cpu, static_cast<double>(std::bit_cast<float>(bits)));
}

// Takes a plain value so that the same code serves fst_m32, which leaves ST(0) in place, and
// fstp_m32, which passes the popped one.
void store_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base, double value)
{
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(value));
    x86_store<uint32_t>(base, operand_address(cpu, insn), bits);
}

// D9 /2
void fst_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    store_m32(cpu, insn, base, x87_st(cpu, 0).value);
}

// D9 /3
void fstp_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The pop is an argument, so it completes before store_m32 forms the address or writes.
    store_m32(cpu, insn, base, x87_pop(cpu).value);
}

// D9 /5: bit 6 of the control word always reads as set.
void fldcw_m16(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // A loaded 0x033F is kept as 0x037F, and fnstcw_m16 stores it back that way.
    cpu->fpu_cw = static_cast<uint32_t>(x86_load<uint16_t>(base, operand_address(cpu, insn))) | 0x0040u;
}

// D9 /7
void fnstcw_m16(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_store<uint16_t>(base, operand_address(cpu, insn), static_cast<uint16_t>(cpu->fpu_cw));
}

// DD /0
void fld_m64(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The operand is loaded before the push is entered, so TOP has not yet moved when guest memory
    // is read.
    x87_push_f64(cpu, x87_double(load_u64(base, operand_address(cpu, insn))));
}

// DD /2
void fst_m64(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    store_u64(base, operand_address(cpu, insn), x87_bits(x87_st(cpu, 0).value));
}

// DD /3
void fstp_m64(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The pop needs its own statement: C++ leaves the evaluation order of arguments unspecified,
    // so inside the call below it could run after the address computation.
    const double value = x87_pop(cpu).value;
    store_u64(base, operand_address(cpu, insn), x87_bits(value));
}

// The status word as stored: bits 11..13 replaced by TOP.
uint16_t stored_status(const cpu_context* cpu)
{
    // The mask 0xC7FF clears bits 11..13 before TOP is merged: fpu_sw 0x4100 with TOP 5 gives
    // 0x4100 | 0x2800 = 0x6900. fpu_sw itself is not updated.
    return static_cast<uint16_t>((cpu->fpu_sw & 0xC7FFu) | (cpu->fpu_top() << 11));
}

// DD /7
void fnstsw_m16(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_store<uint16_t>(base, operand_address(cpu, insn), stored_status(cpu));
}

// DF E0
void fnstsw_ax(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // Only AX is replaced: eax 0x12345678 with status 0x6900 becomes 0x12346900.
    cpu->eax = (cpu->eax & 0xFFFF0000u) | stored_status(cpu);
}

// DB /0
void fild_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The cast to int32_t gives the loaded bits their sign, so 0xFFFFFFFF is pushed as -1.
    x87_push_i32(cpu, static_cast<int32_t>(x86_load<uint32_t>(base, operand_address(cpu, insn))));
}

// DB /3
void fistp_m32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const double value = x87_pop(cpu).value;
    // Rounding comes before the range check, since it can move a value out of range: under
    // round-to-nearest 2147483647.6 becomes 2147483648.0 and is stored as 0x80000000.
    const int32_t result = to_i32(x87_round_cw(cpu, value));
    x86_store<uint32_t>(base, operand_address(cpu, insn), static_cast<uint32_t>(result));
}

// DB /5
void fld_m80(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The operand passes through a double, whose significand has 53 bits against the 64 of the m80
    // format, so the lowest bits of a full-precision operand are not kept.
    x87_push_f64(cpu, x87_load_m80_double(cpu, base, operand_address(cpu, insn)));
}

// DB /7
void fstp_m80(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const double value = x87_pop(cpu).value;
    x87_store_m80_double(base, operand_address(cpu, insn), value);
}

// DF /0
void fild_m16(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x87_push_i16(cpu, static_cast<int16_t>(x86_load<uint16_t>(base, operand_address(cpu, insn))));
}

// DF /2
void fist_m16(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // No pop here: ST(0) keeps its unrounded value, and only the stored copy is rounded.
    const int16_t result = to_i16(x87_round_cw(cpu, x87_st(cpu, 0).value));
    x86_store<uint16_t>(base, operand_address(cpu, insn), static_cast<uint16_t>(result));
}

// DF /5
void fild_m64(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x87_push_i64(cpu, static_cast<int64_t>(load_u64(base, operand_address(cpu, insn))));
}

// DF /7
void fistp_m64(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const double value = x87_pop(cpu).value;
    // A value of 2^63 or more, or a NaN, is stored as 0x8000000000000000.
    const int64_t result = to_i64(x87_round_cw(cpu, value));
    store_u64(base, operand_address(cpu, insn), static_cast<uint64_t>(result));
}

// D9 C0+i: the value of ST(i) is read before the push moves TOP.
template <unsigned I>
void fld_st(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x87_push_f64(cpu, x87_st(cpu, I).value);
}

// DD D8+i: the whole slot of ST(0) goes to ST(i), then the pop.
template <unsigned I>
void fstp_st(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // With I = 0 source and destination are the same slot, and only the pop remains. Otherwise the
    // copy must come first, because the pop moves TOP and ST(I) would then name another slot.
    // After FSTP ST(1) the copied value is the new ST(0).
    if constexpr (I != 0) {
        x87_st(cpu, I) = x87_st(cpu, 0);
    }
    x87_pop(cpu);
}

template <unsigned... I>
void add_register_rows(x86_rows& rows, std::integer_sequence<unsigned, I...>)
{
    (x86_add_row(rows, X86_MAP_1B, 0xD9, 0xC0 + I, x86_form::byte, &fld_st<I>), ...);
    (x86_add_row(rows, X86_MAP_1B, 0xDD, 0xD8 + I, x86_form::byte, &fstp_st<I>), ...);
}

} // namespace

void x87_rows_load_store(x86_rows& rows)
{
    struct memory_row {
        uint8_t escape;
        uint8_t reg;
        x86_handler handler;
    };
    // The reg number has meaning only together with the escape byte: reg 0 loads a 32-bit real
    // under D9 but a 32-bit integer under DB.
    static constexpr memory_row memory_rows[] = {
        {0xD9, 0, &fld_m32},  {0xD9, 2, &fst_m32},   {0xD9, 3, &fstp_m32},  {0xD9, 5, &fldcw_m16},
        {0xD9, 7, &fnstcw_m16}, {0xDD, 0, &fld_m64}, {0xDD, 2, &fst_m64},   {0xDD, 3, &fstp_m64},
        {0xDD, 7, &fnstsw_m16}, {0xDB, 0, &fild_m32}, {0xDB, 3, &fistp_m32}, {0xDB, 5, &fld_m80},
        {0xDB, 7, &fstp_m80}, {0xDF, 0, &fild_m16},  {0xDF, 2, &fist_m16},  {0xDF, 5, &fild_m64},
        {0xDF, 7, &fistp_m64},
    };
    for (const memory_row& row : memory_rows) {
        // Restricting these rows to memory operands keeps them apart from the byte rows below: DD
        // with reg 3 is fstp_m64 for memory, while DD D8..DF has the same reg bits and runs
        // fstp_st.
        x86_add_row(rows, X86_MAP_1B, row.escape, row.reg, x86_form::memory, row.handler);
    }
    add_register_rows(rows, std::make_integer_sequence<unsigned, 8>{});
    x86_add_row(rows, X86_MAP_1B, 0xDF, 0xE0, x86_form::byte, &fnstsw_ax);
}

} // namespace ruk::vm
