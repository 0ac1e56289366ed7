// The eight classic two-operand operations (ADD, OR, ADC, SBB, AND, SUB, XOR, CMP) and
// TEST in all their forms, as templates over operation, width and form. Each width is
// instantiated in its own translation unit (x86_alu_classic8/16/32.cpp).
#pragma once

#include "vm/cpu/x86/cpu_int/x86_alu.h"

namespace ruk::vm::alu {

// Group member order of 80-83 (and opcode row / 8).
enum class op : uint8_t { add, or_, adc, sbb, and_, sub, xor_, cmp, test };

template <op OP, typename T>
struct outcome {
    T value;
    uint32_t flags;
};

// Result and flag image of `a OP b`; `carry` is CF of the image before (ADC, SBB).
template <op OP, typename T>
inline outcome<OP, T> compute(T a, T b, uint32_t carry)
{
    if constexpr (OP == op::add) {
        return {static_cast<T>(a + b), x86_flags_add<T>(a, b, 0)};
    } else if constexpr (OP == op::adc) {
        return {static_cast<T>(a + b + carry), x86_flags_add<T>(a, b, carry)};
    } else if constexpr (OP == op::sub || OP == op::cmp) {
        return {static_cast<T>(a - b), x86_flags_sub<T>(a, b, 0)};
    } else if constexpr (OP == op::sbb) {
        return {static_cast<T>(a - b - carry), x86_flags_sub<T>(a, b, carry)};
    } else {
        T r;
        if constexpr (OP == op::or_) {
            r = static_cast<T>(a | b);
        } else if constexpr (OP == op::xor_) {
            r = static_cast<T>(a ^ b);
        } else {
            r = static_cast<T>(a & b); // AND, TEST
        }
        return {r, x86_result_flags<T>(r)};
    }
}

template <op OP>
constexpr bool writes_result = OP != op::cmp && OP != op::test;

// r/m OP= source, for a source already read.
template <op OP, typename T, bool register_form>
inline void apply_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base, T source)
{
    uint32_t carry = cpu->eflags & X86_CF;
    if constexpr (register_form || !writes_result<OP>) {
        T a = x86_read_rm<T, register_form>(cpu, insn, base);
        auto r = compute<OP, T>(a, source, carry);
        if constexpr (writes_result<OP>) {
            x86_write_rm<T, register_form>(cpu, insn, base, r.value);
        }
        cpu->eflags = r.flags;
    } else {
        T old = x86_memory_update<T>(base, x86_effective_address(cpu, insn),
                                     [source, carry](T a) { return compute<OP, T>(a, source, carry).value; });
        cpu->eflags = compute<OP, T>(old, source, carry).flags;
    }
}

// op + 0, op + 1 (and TEST 84, 85): r/m OP= reg.
template <op OP, typename T, bool register_form>
void rm_r(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    apply_rm<OP, T, register_form>(cpu, insn, base, x86_read_r<T>(cpu, insn));
}

// op + 2, op + 3: reg OP= r/m.
template <op OP, typename T, bool register_form>
void r_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T b = x86_read_rm<T, register_form>(cpu, insn, base);
    auto r = compute<OP, T>(x86_read_r<T>(cpu, insn), b, cpu->eflags & X86_CF);
    if constexpr (writes_result<OP>) {
        x86_write_r<T>(cpu, insn, r.value);
    }
    cpu->eflags = r.flags;
}

// op + 4, op + 5 (and TEST A8, A9): AL, AX or EAX OP= immediate.
template <op OP, typename T>
void acc_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    auto r = compute<OP, T>(x86_get_reg<T>(cpu, 0), x86_imm<T>(insn), cpu->eflags & X86_CF);
    if constexpr (writes_result<OP>) {
        x86_put_reg<T>(cpu, 0, r.value);
    }
    cpu->eflags = r.flags;
}

// 80 (82), 81 and F6 /0, F7 /0: r/m OP= immediate of the operand width.
template <op OP, typename T, bool register_form>
void rm_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    apply_rm<OP, T, register_form>(cpu, insn, base, x86_imm<T>(insn));
}

// 83: r/m OP= sign-extended imm8.
template <op OP, typename T, bool register_form>
void rm_imm8(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    apply_rm<OP, T, register_form>(cpu, insn, base, x86_imm8_sx<T>(insn));
}

template <op OP, typename T>
void add_rows_of(x86_rows& rows)
{
    constexpr uint8_t maps = x86_maps_1b<T>();
    constexpr unsigned n = static_cast<unsigned>(OP);
    constexpr bool wide = sizeof(T) != 1;
    auto opcode = [](unsigned v) { return static_cast<uint8_t>(v); };
    if constexpr (OP == op::test) {
        x86_add_row(rows, maps, opcode(wide ? 0x85 : 0x84), -1, x86_form::reg, &rm_r<OP, T, true>);
        x86_add_row(rows, maps, opcode(wide ? 0x85 : 0x84), -1, x86_form::memory, &rm_r<OP, T, false>);
        x86_add_row(rows, maps, opcode(wide ? 0xA9 : 0xA8), -1, x86_form::all, &acc_imm<OP, T>);
        x86_add_row(rows, maps, opcode(wide ? 0xF7 : 0xF6), 0, x86_form::reg, &rm_imm<OP, T, true>);
        x86_add_row(rows, maps, opcode(wide ? 0xF7 : 0xF6), 0, x86_form::memory, &rm_imm<OP, T, false>);
    } else {
        unsigned row = n * 8 + (wide ? 1 : 0);
        x86_add_row(rows, maps, opcode(row), -1, x86_form::reg, &rm_r<OP, T, true>);
        x86_add_row(rows, maps, opcode(row), -1, x86_form::memory, &rm_r<OP, T, false>);
        x86_add_row(rows, maps, opcode(row + 2), -1, x86_form::reg, &r_rm<OP, T, true>);
        x86_add_row(rows, maps, opcode(row + 2), -1, x86_form::memory, &r_rm<OP, T, false>);
        x86_add_row(rows, maps, opcode(row + 4), -1, x86_form::all, &acc_imm<OP, T>);
        if constexpr (wide) {
            x86_add_row(rows, maps, 0x81, n, x86_form::reg, &rm_imm<OP, T, true>);
            x86_add_row(rows, maps, 0x81, n, x86_form::memory, &rm_imm<OP, T, false>);
            x86_add_row(rows, maps, 0x83, n, x86_form::reg, &rm_imm8<OP, T, true>);
            x86_add_row(rows, maps, 0x83, n, x86_form::memory, &rm_imm8<OP, T, false>);
        } else {
            for (uint8_t group : {0x80, 0x82}) {
                x86_add_row(rows, maps, group, n, x86_form::reg, &rm_imm<OP, T, true>);
                x86_add_row(rows, maps, group, n, x86_form::memory, &rm_imm<OP, T, false>);
            }
        }
    }
}

// Every classic operation and TEST at width T.
template <typename T>
void add_rows(x86_rows& rows)
{
    add_rows_of<op::add, T>(rows);
    add_rows_of<op::or_, T>(rows);
    add_rows_of<op::adc, T>(rows);
    add_rows_of<op::sbb, T>(rows);
    add_rows_of<op::and_, T>(rows);
    add_rows_of<op::sub, T>(rows);
    add_rows_of<op::xor_, T>(rows);
    add_rows_of<op::cmp, T>(rows);
    add_rows_of<op::test, T>(rows);
}

} // namespace ruk::vm::alu
