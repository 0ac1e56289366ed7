// The shift and rotate group (C0, C1, D0-D3) as templates over operation, width, count
// source and operand kind. Each width is instantiated in its own translation unit
// (x86_shift8/16/32.cpp). Undefined flags take the fixed values of this system: SHL's OF
// compares the bits shifted out with the new sign, SHR's OF is the old sign, SAR's OF is 0,
// AF is 0 after every shift, and a count past the width shifts in zeros (sign bits for SAR).
#pragma once

#include "vm/cpu/x86/cpu_int/x86_alu.h"

namespace ruk::vm::shift {

// ModRM reg order of the group (6 runs SHL).
enum class op : uint8_t { rol, ror, rcl, rcr, shl, shr, sar };

enum class count_source : uint8_t { one, cl, imm8 };

template <typename T>
constexpr unsigned width = sizeof(T) * 8;

template <typename T>
inline uint32_t msb(T v)
{
    return x86_sign_bit(v);
}

// The operation on `v` by a masked count c (1 to 31); updates the flag image.
template <op OP, typename T>
inline T apply(T v, unsigned c, uint32_t& image)
{
    constexpr unsigned n = width<T>;
    const uint64_t x = v;
    if constexpr (OP == op::shl) {
        T r = c >= n ? T{0} : static_cast<T>(x << c);
        uint64_t out = c <= n ? x >> (n - c) : 0;
        uint32_t cf = static_cast<uint32_t>(out & 1);
        image = x86_result_flags<T>(r) | cf | (msb(r) != out ? X86_OF : 0);
        return r;
    } else if constexpr (OP == op::shr) {
        T r = c >= n ? T{0} : static_cast<T>(x >> c);
        uint32_t cf = c <= n ? static_cast<uint32_t>((x >> (c - 1)) & 1) : 0;
        image = x86_result_flags<T>(r) | cf | (msb(v) ? X86_OF : 0);
        return r;
    } else if constexpr (OP == op::sar) {
        using S = std::make_signed_t<T>;
        T r = static_cast<T>(static_cast<S>(v) >> (c < n ? c : n - 1));
        uint32_t cf = c <= n ? static_cast<uint32_t>((x >> (c - 1)) & 1) : msb(v);
        image = x86_result_flags<T>(r) | cf;
        return r;
    } else if constexpr (OP == op::rol || OP == op::ror) {
        unsigned k = c % n;
        T r = v;
        if (k != 0) {
            r = OP == op::rol ? static_cast<T>((x << k) | (x >> (n - k))) : static_cast<T>((x >> k) | (x << (n - k)));
        }
        uint32_t cf;
        uint32_t of;
        if constexpr (OP == op::rol) {
            cf = r & 1;
            of = msb(r) ^ cf;
        } else {
            cf = msb(r);
            of = msb(r) ^ ((r >> (n - 2)) & 1);
        }
        image = (image & ~(X86_CF | X86_OF)) | cf | (of ? X86_OF : 0);
        return r;
    } else {
        // RCL, RCR: a rotation of the n + 1 bits CF:operand.
        unsigned steps = n == 8 ? c % 9 : n == 16 ? c % 17 : c;
        uint32_t carry_in = image & X86_CF;
        constexpr uint64_t mask = (uint64_t{1} << (n + 1)) - 1;
        uint64_t bits = (static_cast<uint64_t>(carry_in) << n) | x;
        if (steps != 0) {
            bits = OP == op::rcl ? ((bits << steps) | (bits >> (n + 1 - steps))) & mask
                                 : ((bits >> steps) | (bits << (n + 1 - steps))) & mask;
        }
        T r = static_cast<T>(bits);
        uint32_t cf = static_cast<uint32_t>(bits >> n) & 1;
        uint32_t of = OP == op::rcl ? msb(r) ^ cf : msb(v) ^ carry_in;
        image = (image & ~(X86_CF | X86_OF)) | cf | (of ? X86_OF : 0);
        return r;
    }
}

template <count_source SOURCE>
inline unsigned count_of(cpu_context* cpu, const decoded_instruction* insn)
{
    if constexpr (SOURCE == count_source::one) {
        return 1;
    } else if constexpr (SOURCE == count_source::cl) {
        return cpu->ecx & 31;
    } else {
        return insn->imm8 & 31u;
    }
}

template <op OP, typename T, count_source SOURCE, bool register_form>
void handler(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    unsigned c = count_of<SOURCE>(cpu, insn);
    if (c == 0) {
        return;
    }
    T v = x86_read_rm<T, register_form>(cpu, insn, base);
    uint32_t image = cpu->eflags;
    T r = apply<OP, T>(v, c, image);
    x86_write_rm<T, register_form>(cpu, insn, base, r);
    cpu->eflags = image;
}

template <op OP, typename T, count_source SOURCE>
void add_rows_of(x86_rows& rows, int member)
{
    constexpr bool wide = sizeof(T) != 1;
    constexpr uint8_t opcode = SOURCE == count_source::one ? (wide ? 0xD1 : 0xD0)
                               : SOURCE == count_source::cl ? (wide ? 0xD3 : 0xD2)
                                                            : (wide ? 0xC1 : 0xC0);
    x86_add_row(rows, x86_maps_1b<T>(), opcode, member, x86_form::reg, &handler<OP, T, SOURCE, true>);
    x86_add_row(rows, x86_maps_1b<T>(), opcode, member, x86_form::memory, &handler<OP, T, SOURCE, false>);
}

template <op OP, typename T>
void add_op_rows(x86_rows& rows, int member)
{
    add_rows_of<OP, T, count_source::one>(rows, member);
    add_rows_of<OP, T, count_source::cl>(rows, member);
    add_rows_of<OP, T, count_source::imm8>(rows, member);
}

// The whole group at width T; member 6 gets the SHL handlers.
template <typename T>
void add_rows(x86_rows& rows)
{
    add_op_rows<op::rol, T>(rows, 0);
    add_op_rows<op::ror, T>(rows, 1);
    add_op_rows<op::rcl, T>(rows, 2);
    add_op_rows<op::rcr, T>(rows, 3);
    add_op_rows<op::shl, T>(rows, 4);
    add_op_rows<op::shr, T>(rows, 5);
    add_op_rows<op::shl, T>(rows, 6);
    add_op_rows<op::sar, T>(rows, 7);
}

} // namespace ruk::vm::shift
