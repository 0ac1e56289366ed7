// MMX shifts: by an MMX register or memory count (0F D1..D3, F1..F3; the arithmetic forms
// by a count, 0F E1 and E2, have no handler) and by an immediate (the groups 0F 71..73).
// A count above the element width minus 1 clears each element (logical) or fills it with
// its sign (arithmetic). The immediate forms act on MM(rm), or with a memory operand on
// the quadword stored there.
#include "vm/cpu/x87emu/mmx.h"

namespace ruk::vm {

namespace {

enum class shift_kind { left, right, arithmetic };

template <typename U, shift_kind Kind>
uint64_t shift(uint64_t value, uint64_t count)
{
    constexpr unsigned bits = sizeof(U) * 8;
    using S = std::make_signed_t<U>;
    uint64_t result = 0;
    for (unsigned i = 0; i < 64 / bits; ++i) {
        const U element = static_cast<U>(value >> (i * bits));
        U shifted;
        if constexpr (Kind == shift_kind::arithmetic) {
            const unsigned by = count > bits - 1 ? bits - 1 : static_cast<unsigned>(count);
            shifted = static_cast<U>(static_cast<S>(element) >> by);
        } else if (count > bits - 1) {
            shifted = 0;
        } else if constexpr (Kind == shift_kind::left) {
            shifted = static_cast<U>(element << count);
        } else {
            shifted = static_cast<U>(element >> count);
        }
        result |= static_cast<uint64_t>(shifted) << (i * bits);
    }
    return result;
}

// mm(reg) shifted by the 64-bit count of mm(rm) or memory.
template <typename U, shift_kind Kind, bool RegisterForm>
void shift_by_source(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const uint64_t count = mmx_source<RegisterForm>(cpu, insn, base);
    mmx_set(cpu, insn->reg, shift<U, Kind>(mmx_get(cpu, insn->reg), count));
}

// mm(rm), or the quadword in memory, shifted by imm8.
template <typename U, shift_kind Kind, bool RegisterForm>
void shift_by_immediate(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    if constexpr (RegisterForm) {
        mmx_set(cpu, insn->rm, shift<U, Kind>(mmx_get(cpu, insn->rm), insn->imm8));
    } else {
        const int32_t offset = static_cast<int32_t>(x86_effective_address(cpu, insn));
        x86_write_u64(base, offset, shift<U, Kind>(x86_read_u64(base, offset), insn->imm8));
    }
}

template <typename U, shift_kind Kind>
void add_by_source(x86_rows& rows, uint8_t opcode)
{
    x86_add_row(rows, X86_MAP_0F, opcode, -1, x86_form::reg, &shift_by_source<U, Kind, true>);
    x86_add_row(rows, X86_MAP_0F, opcode, -1, x86_form::memory, &shift_by_source<U, Kind, false>);
}

template <typename U, shift_kind Kind>
void add_by_immediate(x86_rows& rows, uint8_t opcode, int member)
{
    x86_add_row(rows, X86_MAP_0F, opcode, member, x86_form::reg, &shift_by_immediate<U, Kind, true>);
    x86_add_row(rows, X86_MAP_0F, opcode, member, x86_form::memory, &shift_by_immediate<U, Kind, false>);
}

} // namespace

void mmx_rows_shift(x86_rows& rows)
{
    add_by_source<uint16_t, shift_kind::left>(rows, 0xF1);
    add_by_source<uint32_t, shift_kind::left>(rows, 0xF2);
    add_by_source<uint64_t, shift_kind::left>(rows, 0xF3);
    add_by_source<uint16_t, shift_kind::right>(rows, 0xD1);
    add_by_source<uint32_t, shift_kind::right>(rows, 0xD2);
    add_by_source<uint64_t, shift_kind::right>(rows, 0xD3);

    add_by_immediate<uint16_t, shift_kind::right>(rows, 0x71, 2);
    add_by_immediate<uint16_t, shift_kind::arithmetic>(rows, 0x71, 4);
    add_by_immediate<uint16_t, shift_kind::left>(rows, 0x71, 6);
    add_by_immediate<uint32_t, shift_kind::right>(rows, 0x72, 2);
    add_by_immediate<uint32_t, shift_kind::arithmetic>(rows, 0x72, 4);
    add_by_immediate<uint32_t, shift_kind::left>(rows, 0x72, 6);
    add_by_immediate<uint64_t, shift_kind::right>(rows, 0x73, 2);
    // 0F 73 /4 has no instruction in Intel's map: this system gives it the arithmetic
    // shift of the whole quadword.
    add_by_immediate<uint64_t, shift_kind::arithmetic>(rows, 0x73, 4);
    add_by_immediate<uint64_t, shift_kind::left>(rows, 0x73, 6);
}

} // namespace ruk::vm
