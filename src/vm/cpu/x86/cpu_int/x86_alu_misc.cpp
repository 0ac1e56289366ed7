// The decimal adjustments (DAA, DAS, AAA, AAS, AAM, AAD), CMPXCHG, XADD and BSWAP.
#include "vm/cpu/x86/cpu_int/x86_alu.h"

#include <utility>

namespace ruk::vm {

namespace {

constexpr unsigned AL = 0; // byte offsets of AL and AH in the register file
constexpr unsigned AH = 1;

// DAA and DAS: SF, ZF, PF of the new AL, AF and CF as computed, OF 0.
template <bool subtract>
void decimal_adjust(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    uint8_t old_al = x86_reg8(cpu, AL);
    bool old_cf = cpu->eflags & X86_CF;
    uint8_t al = old_al;
    uint32_t af = 0;
    uint32_t cf = 0;
    if ((old_al & 0xF) > 9 || (cpu->eflags & X86_AF) != 0) {
        if constexpr (subtract) {
            // The borrow of this step is kept as CF (only the step below sets CF again).
            cf = old_al < 6 ? X86_CF : 0;
            al = static_cast<uint8_t>(al - 6);
        } else {
            al = static_cast<uint8_t>(al + 6);
        }
        af = X86_AF;
    }
    if (old_al > 0x99 || old_cf) {
        al = static_cast<uint8_t>(subtract ? al - 0x60 : al + 0x60);
        cf = X86_CF;
    }
    x86_set_reg8(cpu, AL, al);
    cpu->eflags = x86_result_flags<uint8_t>(al) | af | cf;
}

// AAA and AAS: AF and CF computed, the other flags kept.
template <bool subtract>
void ascii_adjust(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    uint8_t al = x86_reg8(cpu, AL);
    uint8_t ah = x86_reg8(cpu, AH);
    uint32_t image = cpu->eflags & ~(X86_AF | X86_CF);
    if ((al & 0xF) > 9 || (cpu->eflags & X86_AF) != 0) {
        al = static_cast<uint8_t>(subtract ? al - 6 : al + 6);
        ah = static_cast<uint8_t>(subtract ? ah - 1 : ah + 1);
        image |= X86_AF | X86_CF;
    }
    x86_set_reg8(cpu, AL, al & 0xF);
    x86_set_reg8(cpu, AH, ah);
    cpu->eflags = image;
}

// AAM imm8: AH = AL / base, AL = AL mod base; base 0 is a divide error.
void aam(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint8_t number_base = insn->imm8;
    if (number_base == 0) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    uint8_t al = x86_reg8(cpu, AL);
    x86_set_reg8(cpu, AH, static_cast<uint8_t>(al / number_base));
    x86_set_reg8(cpu, AL, static_cast<uint8_t>(al % number_base));
    cpu->eflags = x86_result_flags<uint8_t>(x86_reg8(cpu, AL));
}

// AAD imm8: AL = AL + AH x base, AH = 0.
void aad(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    auto al = static_cast<uint8_t>(x86_reg8(cpu, AL) + x86_reg8(cpu, AH) * insn->imm8);
    x86_set_reg16(cpu, 0, al);
    cpu->eflags = x86_result_flags<uint8_t>(al);
}

// CMPXCHG r/m, reg: compare the accumulator with r/m (flags of accumulator - r/m); equal:
// r/m = reg, else accumulator = r/m (and r/m keeps its value). A memory operand is updated
// atomically (x86_memory_update).
template <typename T, bool register_form>
void cmpxchg(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T accumulator = x86_get_reg<T>(cpu, 0);
    T source = x86_read_r<T>(cpu, insn);
    T old;
    if constexpr (register_form) {
        old = x86_read_rm<T, true>(cpu, insn, base);
        x86_write_rm<T, true>(cpu, insn, base, old == accumulator ? source : old);
    } else {
        old = x86_memory_update<T>(base, x86_effective_address(cpu, insn),
                                   [accumulator, source](T v) { return v == accumulator ? source : v; });
    }
    cpu->eflags = x86_flags_sub<T>(accumulator, old, 0);
    if (old != accumulator) {
        x86_put_reg<T>(cpu, 0, old);
    }
}

// XADD r/m, reg: reg = old r/m, then r/m = the sum. A memory operand is updated atomically.
template <typename T, bool register_form>
void xadd(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T source = x86_read_r<T>(cpu, insn);
    T old;
    if constexpr (register_form) {
        old = x86_read_rm<T, true>(cpu, insn, base);
        x86_write_r<T>(cpu, insn, old);
        x86_write_rm<T, true>(cpu, insn, base, static_cast<T>(old + source));
    } else {
        old = x86_memory_update<T>(base, x86_effective_address(cpu, insn),
                                   [source](T v) { return static_cast<T>(v + source); });
        x86_write_r<T>(cpu, insn, old);
    }
    cpu->eflags = x86_flags_add<T>(old, source, 0);
}

template <unsigned r>
void bswap(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x86_reg32(cpu, r) = __builtin_bswap32(x86_reg32(cpu, r));
}

template <unsigned... r>
void add_bswap_rows(x86_rows& rows, std::integer_sequence<unsigned, r...>)
{
    (x86_add_row(rows, X86_MAP_0F_32, static_cast<uint8_t>(0xC8 + r), -1, x86_form::all, &bswap<r>), ...);
}

template <typename T>
void add_exchange_rows(x86_rows& rows)
{
    constexpr uint8_t maps = x86_maps_0f<T>();
    constexpr uint8_t wide = sizeof(T) == 1 ? 0 : 1;
    x86_add_row(rows, maps, 0xB0 + wide, -1, x86_form::reg, &cmpxchg<T, true>);
    x86_add_row(rows, maps, 0xB0 + wide, -1, x86_form::memory, &cmpxchg<T, false>);
    x86_add_row(rows, maps, 0xC0 + wide, -1, x86_form::reg, &xadd<T, true>);
    x86_add_row(rows, maps, 0xC0 + wide, -1, x86_form::memory, &xadd<T, false>);
}

} // namespace

void x86_rows_alu_misc(x86_rows& rows)
{
    x86_add_row(rows, X86_MAP_1B, 0x27, -1, x86_form::all, &decimal_adjust<false>);
    x86_add_row(rows, X86_MAP_1B, 0x2F, -1, x86_form::all, &decimal_adjust<true>);
    x86_add_row(rows, X86_MAP_1B, 0x37, -1, x86_form::all, &ascii_adjust<false>);
    x86_add_row(rows, X86_MAP_1B, 0x3F, -1, x86_form::all, &ascii_adjust<true>);
    x86_add_row(rows, X86_MAP_1B, 0xD4, -1, x86_form::all, &aam);
    x86_add_row(rows, X86_MAP_1B, 0xD5, -1, x86_form::all, &aad);
    add_exchange_rows<uint8_t>(rows);
    add_exchange_rows<uint16_t>(rows);
    add_exchange_rows<uint32_t>(rows);
    add_bswap_rows(rows, std::make_integer_sequence<unsigned, 8>{});
}

} // namespace ruk::vm
