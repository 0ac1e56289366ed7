// The x87 emulator of the interpreter: the register stack of doubles in the x87 fields of
// `cpu_context` (ST(i) is slot (TOP + i) & 7), its tags, the condition bits of the status
// word, rounding by the control word and the three faults. The handlers of the D8..DF
// escapes and of MMX (which uses the slots' 64-bit value fields as MM0..MM7) build on it.
//
// Values are IEEE doubles computed in the host's default rounding (nearest, ties to even),
// which nothing here changes. No x87 exception is ever recorded: the only reports are the
// faults, thrown as a pointer to the context's own fault record.
#pragma once

#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <bit>
#include <cstdint>

namespace ruk::vm {

constexpr uint32_t X87_C0 = 0x0100;
constexpr uint32_t X87_C1 = 0x0200;
constexpr uint32_t X87_C2 = 0x0400;
constexpr uint32_t X87_C3 = 0x4000;
constexpr uint32_t X87_CONDITION_BITS = X87_C0 | X87_C1 | X87_C2 | X87_C3;

constexpr uint32_t X87_TAG_VALID = 0;
constexpr uint32_t X87_TAG_ZERO = 1;
constexpr uint32_t X87_TAG_SPECIAL = 2;
constexpr uint32_t X87_TAG_EMPTY = 3;

constexpr uint32_t X87_RC_MASK = 0x0C00;

inline uint64_t x87_bits(double value)
{
    return std::bit_cast<uint64_t>(value);
}

inline double x87_double(uint64_t bits)
{
    return std::bit_cast<double>(bits);
}

// Tag of a double by its class: 0 normal, 1 zero, 2 infinity, NaN or subnormal.
inline uint32_t x87_tag_of_value(double value)
{
    const uint64_t bits = x87_bits(value);
    const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FF;
    if (exponent == 0) {
        return (bits << 1) == 0 ? X87_TAG_ZERO : X87_TAG_SPECIAL;
    }
    return exponent == 0x7FF ? X87_TAG_SPECIAL : X87_TAG_VALID;
}

inline cpu_fpu_slot& x87_st(cpu_context* cpu, unsigned i)
{
    return cpu->fpu_regs[(cpu->fpu_top() + i) & 7];
}

// Stores a value into a slot with the tag of its class.
inline void x87_set_tagged(cpu_fpu_slot& slot, double value)
{
    slot.value = value;
    slot.tag = x87_tag_of_value(value);
}

// The same for an integer: exact for 16 and 32 bits; a 64-bit value beyond 2^53 rounds to
// the nearest double, ties to even (the host's conversion in its default rounding mode).
inline void x87_set_tagged_i16(cpu_fpu_slot& slot, int16_t value)
{
    x87_set_tagged(slot, static_cast<double>(value));
}

inline void x87_set_tagged_i32(cpu_fpu_slot& slot, int32_t value)
{
    x87_set_tagged(slot, static_cast<double>(value));
}

inline void x87_set_tagged_i64(cpu_fpu_slot& slot, int64_t value)
{
    x87_set_tagged(slot, static_cast<double>(value));
}

// Writes {code, 0} into the context's own fault record and throws its address.
[[noreturn]] void x87_fault(cpu_context* cpu, int32_t code);

// The report of an encoding that is not emulated: logs "x87_exception_no_fpu_inst: <name>"
// at error level, then faults with the code.
[[noreturn]] void x87_exception_no_fpu_inst(cpu_context* cpu, int32_t code, const char* name);

// The push: TOP moves down first (and stays moved); an occupied new ST(0) sets C1 and
// faults 2 with the slot unchanged; otherwise `store` writes the slot and C1 is cleared.
template <typename Store>
inline void x87_push_with(cpu_context* cpu, Store store)
{
    cpu->set_fpu_top(cpu->fpu_top() - 1);
    cpu_fpu_slot& slot = cpu->fpu_regs[cpu->fpu_top()];
    if (slot.tag != X87_TAG_EMPTY) {
        cpu->fpu_sw |= X87_C1;
        x87_fault(cpu, X87_FAULT_STACK);
    }
    store(slot);
    cpu->fpu_sw &= ~X87_C1;
}

inline void x87_push_f64(cpu_context* cpu, double value)
{
    x87_push_with(cpu, [value](cpu_fpu_slot& slot) { x87_set_tagged(slot, value); });
}

inline void x87_push_i16(cpu_context* cpu, int16_t value)
{
    x87_push_with(cpu, [value](cpu_fpu_slot& slot) { x87_set_tagged_i16(slot, value); });
}

inline void x87_push_i32(cpu_context* cpu, int32_t value)
{
    x87_push_with(cpu, [value](cpu_fpu_slot& slot) { x87_set_tagged_i32(slot, value); });
}

inline void x87_push_i64(cpu_context* cpu, int64_t value)
{
    x87_push_with(cpu, [value](cpu_fpu_slot& slot) { x87_set_tagged_i64(slot, value); });
}

// The pop: an empty ST(0) faults 2 with nothing changed; otherwise that slot becomes empty
// (keeping its value) and TOP moves up. Returns the slot that was ST(0).
inline cpu_fpu_slot& x87_pop(cpu_context* cpu)
{
    cpu_fpu_slot& slot = cpu->fpu_regs[cpu->fpu_top()];
    if (slot.tag == X87_TAG_EMPTY) {
        x87_fault(cpu, X87_FAULT_STACK);
    }
    slot.tag = X87_TAG_EMPTY;
    cpu->set_fpu_top(cpu->fpu_top() + 1);
    return slot;
}

// Rounds toward zero through a signed 64-bit integer; values outside its range,
// infinities and NaNs give -2^63.
double x87_trunc(double value);

// Rounds to an integer value by the RC field of the control word.
double x87_round_cw(cpu_context* cpu, double value);

// Reads the 80-bit operand at guest `offset` under `memory_base`; faults 1 for values that
// have no double (logged) and for an integer bit of 0.
double x87_load_m80_double(cpu_context* cpu, uint8_t* memory_base, uint32_t offset);
// Writes a double as an 80-bit operand at guest `offset` under `memory_base`.
void x87_store_m80_double(uint8_t* memory_base, uint32_t offset, double value);

// Handler families of the D8..DF map: each appends rows of (escape byte, form, reg field or
// ModRM byte, handler) for the encodings it emulates; x87_map.cpp adds the reporters for
// every encoding left over.
void x87_rows_state(x86_rows& rows);         // FNINIT, FNCLEX
void x87_rows_load_store(x86_rows& rows);    // loads, stores, control and status words
void x87_rows_arithmetic(x86_rows& rows);    // arithmetic, comparisons, FCHS ... FFREE
void x87_rows_transcendental(x86_rows& rows); // constants, D9 F0..FF functions

// The report handler of the encoding (escape byte, ModRM byte) and its report name.
x86_handler x87_report_handler(uint8_t escape, uint8_t modrm);
const char* x87_report_name(uint8_t escape, uint8_t modrm);

} // namespace ruk::vm
