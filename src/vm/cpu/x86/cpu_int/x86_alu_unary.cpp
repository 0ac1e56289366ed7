// INC, DEC, NEG and NOT: 40+r, 48+r, FE /0 /1, FF /0 /1, F6 /2 /3 and F7 /2 /3.
#include "vm/cpu/x86/cpu_int/x86_alu.h"

#include <utility>

namespace ruk::vm {

namespace {

// Implements the one-operand arithmetic instructions as templates over the operation and the
// operand width. The handler `rm` serves operands named by a ModRM byte and `reg` serves the
// opcodes that contain the register number. Both take the new value from value_of and the status
// flags from flags_of, which needs the operand as it was before the change. The add_ templates
// enter the instantiations in the row table, once for each width.
enum class unary : uint8_t { inc, dec, neg, not_ };

template <unary OP, typename T>
inline T value_of(T a)
{
    if constexpr (OP == unary::inc) {
        // The sum is an int; the cast wraps it to the operand width, so a byte 0xFF becomes 0x00.
        return static_cast<T>(a + 1);
    } else if constexpr (OP == unary::dec) {
        return static_cast<T>(a - 1);
    } else if constexpr (OP == unary::neg) {
        return static_cast<T>(0 - a);
    } else {
        return static_cast<T>(~a);
    }
}

// The image after the operation on `a`; INC and DEC keep CF, NOT changes nothing.
template <unary OP, typename T>
inline uint32_t flags_of(T a, uint32_t image)
{
    if constexpr (OP == unary::inc) {
        // The carry of the helper is masked out and the old CF merged in, so a multi-word ADC loop
        // can count with INC or DEC without losing its carry.
        return (x86_flags_add<T>(a, 1, 0) & ~X86_CF) | (image & X86_CF);
    } else if constexpr (OP == unary::dec) {
        return (x86_flags_sub<T>(a, 1, 0) & ~X86_CF) | (image & X86_CF);
    } else if constexpr (OP == unary::neg) {
        return x86_flags_sub<T>(0, a, 0);
    } else {
        return image;
    }
}

template <unary OP, typename T, bool register_form>
void rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T a;
    if constexpr (register_form) {
        a = x86_read_rm<T, true>(cpu, insn, base);
        x86_write_rm<T, true>(cpu, insn, base, value_of<OP, T>(a));
    } else {
        // The update hands back the value from before the change, which is the one flags_of needs.
        a = x86_memory_update<T>(base, x86_effective_address(cpu, insn), [](T v) { return value_of<OP, T>(v); });
    }
    cpu->eflags = flags_of<OP, T>(a, cpu->eflags);
}

// 40+r, 48+r: the register is the low three bits of the opcode.
template <unary OP, typename T, unsigned r>
void reg(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    T a = x86_get_reg<T>(cpu, r);
    x86_put_reg<T>(cpu, r, value_of<OP, T>(a));
    cpu->eflags = flags_of<OP, T>(a, cpu->eflags);
}

template <unary OP, typename T>
void add_group_rows(x86_rows& rows, uint8_t opcode, int member)
{
    x86_add_row(rows, x86_maps_1b<T>(), opcode, member, x86_form::reg, &rm<OP, T, true>);
    x86_add_row(rows, x86_maps_1b<T>(), opcode, member, x86_form::memory, &rm<OP, T, false>);
}

template <typename T, unsigned... r>
void add_register_rows(x86_rows& rows, std::integer_sequence<unsigned, r...>)
{
    (x86_add_row(rows, x86_maps_1b<T>(), static_cast<uint8_t>(0x40 + r), -1, x86_form::all, &reg<unary::inc, T, r>),
     ...);
    (x86_add_row(rows, x86_maps_1b<T>(), static_cast<uint8_t>(0x48 + r), -1, x86_form::all, &reg<unary::dec, T, r>),
     ...);
}

template <typename T>
void add_width_rows(x86_rows& rows)
{
    constexpr bool wide = sizeof(T) != 1;
    add_group_rows<unary::inc, T>(rows, wide ? 0xFF : 0xFE, 0);
    add_group_rows<unary::dec, T>(rows, wide ? 0xFF : 0xFE, 1);
    add_group_rows<unary::not_, T>(rows, wide ? 0xF7 : 0xF6, 2);
    add_group_rows<unary::neg, T>(rows, wide ? 0xF7 : 0xF6, 3);
    // 40..4F have no byte form, so the byte width gets the group rows alone.
    if constexpr (wide) {
        add_register_rows<T>(rows, std::make_integer_sequence<unsigned, 8>{});
    }
}

} // namespace

void x86_rows_alu_unary(x86_rows& rows)
{
    add_width_rows<uint8_t>(rows);
    add_width_rows<uint16_t>(rows);
    add_width_rows<uint32_t>(rows);
}

} // namespace ruk::vm
