// Data movement: MOV in its integer forms, MOV to and from segment registers (fixed
// selectors), MOVSX, MOVZX, CMOVcc, LEA, XCHG, XLAT, CBW/CWDE and CWD/CDQ. No status flag
// changes here. The stack forms are in x86_stack.cpp.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <utility>

namespace ruk::vm {

namespace {

using F = x86_form;

// 88/89: r/m <- r.
template <typename T, bool register_form>
void mov_rm_r(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_write_rm<T, register_form>(cpu, insn, base, x86_read_r<T>(cpu, insn));
}

// 8A/8B: r <- r/m.
template <typename T, bool register_form>
void mov_r_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_write_r<T>(cpu, insn, x86_read_rm<T, register_form>(cpu, insn, base));
}

// C6/C7: r/m <- imm (reg not examined).
template <typename T, bool register_form>
void mov_rm_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_write_rm<T, register_form>(cpu, insn, base, x86_imm<T>(insn));
}

// A0..A3 carry the address in the instruction, without a ModRM byte, so x86_effective_address does
// not apply. Its width follows the address size, independently of the operand size T.
uint32_t moffs(const decoded_instruction* insn)
{
    return insn->addr32 ? insn->imm32 : insn->imm16;
}

// A0/A1: accumulator <- moffs.
template <typename T>
void mov_acc_moffs(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_put_reg<T>(cpu, 0, x86_load<T>(base, moffs(insn)));
}

// A2/A3: moffs <- accumulator.
template <typename T>
void mov_moffs_acc(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_store<T>(base, moffs(insn), x86_get_reg<T>(cpu, 0));
}

// B0..B7: register by opcode in the order AL, CL, DL, BL, AH, CH, DH, BH.
template <unsigned n>
void mov_r8_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    // The mapping matters from n = 4 on, where the operand is the second byte of registers 0 to 3
    // and not a register of its own.
    x86_set_reg8(cpu, x86_reg8_offset(n), insn->imm8);
}

// B8..BF.
template <typename T, unsigned n>
void mov_r_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    x86_put_reg<T>(cpu, n, x86_imm<T>(insn));
}

// 8C: r/m <- Sreg. A register receives the selector zero-extended to the operand size; a
// memory destination always receives 2 bytes.
template <typename T, bool register_form>
void mov_rm_sreg(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The reg field can hold 0 to 7 but there are six segment registers; 6 and 7 must fault before
    // they index the selector table.
    if (insn->reg > 5) {
        x86_throw(X86_FAULT_INVALID, 0);
    }
    uint16_t selector = x86_sreg_selectors[insn->reg];
    if constexpr (register_form) {
        // T is the operand size, so a 32-bit move clears the upper half of the register.
        x86_put_reg<T>(cpu, insn->rm, static_cast<T>(selector));
    } else {
        // The store is 16 bits wide whatever T is; a wider one would overwrite the two bytes after
        // the operand.
        x86_store<uint16_t>(base, x86_effective_address(cpu, insn), selector);
    }
}

// 8E: Sreg <- r/m: accepted only when the value is that register's fixed selector.
template <bool register_form>
void mov_sreg_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The operand is read before the register number is checked, so an access fault on it comes
    // ahead of the invalid-opcode fault.
    uint16_t value = x86_read_rm<uint16_t, register_form>(cpu, insn, base);
    // The range test has to stay first, as it keeps the table index within bounds. An accepted
    // load stores nothing: the register already has that selector.
    if (insn->reg > 5 || value != x86_sreg_selectors[insn->reg]) {
        x86_throw(X86_FAULT_INVALID, 0);
    }
}

// 0F B6/B7/BE/BF: destination D from source S, sign- or zero-extended.
template <typename D, typename S, bool sign, bool register_form>
void movx(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    S source = x86_read_rm<S, register_form>(cpu, insn, base);
    D value;
    if constexpr (sign) {
        using signed_source = std::make_signed_t<S>;
        // The value is first given its sign at source width, then widened. A byte 0x80 becomes
        // -128 and ends as 0xFF80 in a 16-bit destination; the zero-extending branch gives 0x0080.
        value = static_cast<D>(static_cast<int32_t>(static_cast<signed_source>(source)));
    } else {
        value = static_cast<D>(source);
    }
    x86_write_r<D>(cpu, insn, value);
}

// 0F 40..4F: nothing is read when the condition is false.
template <unsigned cc, typename T, bool register_form>
void cmov(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // A false condition leaves the destination untouched too, so the whole instruction has no
    // effect.
    if (x86_condition(cpu->eflags, cc)) {
        x86_write_r<T>(cpu, insn, x86_read_rm<T, register_form>(cpu, insn, base));
    }
}

// 8D (memory forms).
template <typename T>
void lea(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    // Only the address arithmetic is used and no memory is touched, so the base, and with it an FS
    // prefix, has no influence. The 16-bit form keeps the low half: 0x12345678 is stored as
    // 0x5678.
    x86_write_r<T>(cpu, insn, static_cast<T>(x86_effective_address(cpu, insn)));
}

// 86/87: the memory form is one host atomic exchange, as the processor's XCHG is locked.
template <typename T, bool register_form>
void xchg_rm_r(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // Saved before anything is written, because the register form overwrites r/m first and both
    // operands may name the same register.
    T value = x86_read_r<T>(cpu, insn);
    T old;
    if constexpr (register_form) {
        old = x86_read_rm<T, true>(cpu, insn, base);
        x86_write_rm<T, true>(cpu, insn, base, value);
    } else {
        old = x86_atomic_exchange<T>(base, x86_effective_address(cpu, insn), value);
    }
    // Written last: the effective address may depend on this very register, as in XCHG [EAX], EAX,
    // and has to be computed from its old value.
    x86_write_r<T>(cpu, insn, old);
}

// 91..97: XCHG accumulator, register n.
template <typename T, unsigned n>
void xchg_acc(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // The accumulator is saved first, since the next line overwrites it.
    T acc = x86_get_reg<T>(cpu, 0);
    x86_put_reg<T>(cpu, 0, x86_get_reg<T>(cpu, n));
    x86_put_reg<T>(cpu, n, acc);
}

// D7.
void xlat(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // AL is an unsigned index into the table at EBX, so it reaches 0 to 255 bytes upward.
    uint32_t address = cpu->ebx + x86_reg8(cpu, 0);
    if (!insn->addr32) {
        // With 16-bit addressing the sum wraps at 64 KB, which also removes the upper half of EBX:
        // EBX = 0x1FFFF and AL = 2 give address 0x0001.
        address &= 0xFFFF;
    }
    x86_set_reg8(cpu, 0, x86_load<uint8_t>(base, address));
}

// 98: CBW / CWDE.
template <typename T>
void cbw(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    if constexpr (sizeof(T) == 2) {
        // The int8_t cast selects AL and its sign: AL = 0x80 makes AX 0xFF80, and the old AH is
        // lost.
        x86_set_reg16(cpu, 0, static_cast<uint16_t>(static_cast<int8_t>(cpu->eax)));
    } else {
        // The same one size up, from AX to EAX: 0x8000 becomes 0xFFFF8000.
        cpu->eax = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(cpu->eax)));
    }
}

// 99: CWD / CDQ.
template <typename T>
void cwd(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // Fills register 2 with copies of the accumulator's sign bit, which prepares the pair for a
    // signed division. AX = 0xFFF9 (-7) sets DX to 0xFFFF, so that DX:AX is -7 as well. The
    // accumulator itself does not change.
    T acc = x86_get_reg<T>(cpu, 0);
    x86_put_reg<T>(cpu, 2, x86_sign_bit(acc) ? static_cast<T>(~T{0}) : T{0});
}

// Registers the opcodes whose width follows the operand size, for T of 16 or 32 bits. The byte
// opcodes are entered separately in x86_rows_data.
template <typename T>
void rows_width(x86_rows& rows)
{
    constexpr uint8_t map = x86_maps_1b<T>();
    x86_add_row(rows, map, 0x89, -1, F::reg, &mov_rm_r<T, true>);
    x86_add_row(rows, map, 0x89, -1, F::memory, &mov_rm_r<T, false>);
    x86_add_row(rows, map, 0x8B, -1, F::reg, &mov_r_rm<T, true>);
    x86_add_row(rows, map, 0x8B, -1, F::memory, &mov_r_rm<T, false>);
    x86_add_row(rows, map, 0xC7, -1, F::reg, &mov_rm_imm<T, true>);
    x86_add_row(rows, map, 0xC7, -1, F::memory, &mov_rm_imm<T, false>);
    x86_add_row(rows, map, 0xA1, -1, F::all, &mov_acc_moffs<T>);
    x86_add_row(rows, map, 0xA3, -1, F::all, &mov_moffs_acc<T>);
    constexpr x86_handler mov_imm[8] = {&mov_r_imm<T, 0>, &mov_r_imm<T, 1>, &mov_r_imm<T, 2>, &mov_r_imm<T, 3>,
                                        &mov_r_imm<T, 4>, &mov_r_imm<T, 5>, &mov_r_imm<T, 6>, &mov_r_imm<T, 7>};
    // Slot 0 stays empty because 90 would exchange the accumulator with itself, which is NOP. The
    // loop below skips n = 0, so the null pointer never reaches the row table.
    constexpr x86_handler xchg[8] = {nullptr,           &xchg_acc<T, 1>, &xchg_acc<T, 2>, &xchg_acc<T, 3>,
                                     &xchg_acc<T, 4>, &xchg_acc<T, 5>, &xchg_acc<T, 6>, &xchg_acc<T, 7>};
    for (unsigned n = 0; n < 8; ++n) {
        x86_add_row(rows, map, static_cast<uint8_t>(0xB8 + n), -1, F::all, mov_imm[n]);
        if (n != 0) {
            x86_add_row(rows, map, static_cast<uint8_t>(0x90 + n), -1, F::all, xchg[n]);
        }
    }
    x86_add_row(rows, map, 0x8C, -1, F::reg, &mov_rm_sreg<T, true>);
    x86_add_row(rows, map, 0x8C, -1, F::memory, &mov_rm_sreg<T, false>);
    // A register operand has no address to compute, so LEA gets a memory row alone.
    x86_add_row(rows, map, 0x8D, -1, F::memory, &lea<T>);
    x86_add_row(rows, map, 0x87, -1, F::reg, &xchg_rm_r<T, true>);
    x86_add_row(rows, map, 0x87, -1, F::memory, &xchg_rm_r<T, false>);
    x86_add_row(rows, map, 0x98, -1, F::all, &cbw<T>);
    x86_add_row(rows, map, 0x99, -1, F::all, &cwd<T>);

    constexpr uint8_t escape = x86_maps_0f<T>();
    // The opcode fixes the source width (B6 and BE a byte, B7 and BF a word) while T gives the
    // destination. With T = uint16_t the word sources are therefore plain copies.
    x86_add_row(rows, escape, 0xB6, -1, F::reg, &movx<T, uint8_t, false, true>);
    x86_add_row(rows, escape, 0xB6, -1, F::memory, &movx<T, uint8_t, false, false>);
    x86_add_row(rows, escape, 0xB7, -1, F::reg, &movx<T, uint16_t, false, true>);
    x86_add_row(rows, escape, 0xB7, -1, F::memory, &movx<T, uint16_t, false, false>);
    x86_add_row(rows, escape, 0xBE, -1, F::reg, &movx<T, uint8_t, true, true>);
    x86_add_row(rows, escape, 0xBE, -1, F::memory, &movx<T, uint8_t, true, false>);
    x86_add_row(rows, escape, 0xBF, -1, F::reg, &movx<T, uint16_t, true, true>);
    x86_add_row(rows, escape, 0xBF, -1, F::memory, &movx<T, uint16_t, true, false>);
}

// Expands to a register row and a memory row for each condition number. The opcode 0x40 + cc and
// the template argument come from the same pack element, so they cannot drift apart.
template <typename T, unsigned... cc>
void rows_cmov(x86_rows& rows, std::integer_sequence<unsigned, cc...>)
{
    constexpr uint8_t escape = x86_maps_0f<T>();
    (x86_add_row(rows, escape, static_cast<uint8_t>(0x40 + cc), -1, F::reg, &cmov<cc, T, true>), ...);
    (x86_add_row(rows, escape, static_cast<uint8_t>(0x40 + cc), -1, F::memory, &cmov<cc, T, false>), ...);
}

} // namespace

// The byte opcodes go into X86_MAP_1B once, because their width is in the opcode and not in the
// operand size. The 16-bit and 32-bit instantiations of the remaining opcodes follow through
// rows_width and rows_cmov.
void x86_rows_data(x86_rows& rows)
{
    x86_add_row(rows, X86_MAP_1B, 0x88, -1, F::reg, &mov_rm_r<uint8_t, true>);
    x86_add_row(rows, X86_MAP_1B, 0x88, -1, F::memory, &mov_rm_r<uint8_t, false>);
    x86_add_row(rows, X86_MAP_1B, 0x8A, -1, F::reg, &mov_r_rm<uint8_t, true>);
    x86_add_row(rows, X86_MAP_1B, 0x8A, -1, F::memory, &mov_r_rm<uint8_t, false>);
    x86_add_row(rows, X86_MAP_1B, 0xC6, -1, F::reg, &mov_rm_imm<uint8_t, true>);
    x86_add_row(rows, X86_MAP_1B, 0xC6, -1, F::memory, &mov_rm_imm<uint8_t, false>);
    x86_add_row(rows, X86_MAP_1B, 0xA0, -1, F::all, &mov_acc_moffs<uint8_t>);
    x86_add_row(rows, X86_MAP_1B, 0xA2, -1, F::all, &mov_moffs_acc<uint8_t>);
    constexpr x86_handler mov_imm8[8] = {&mov_r8_imm<0>, &mov_r8_imm<1>, &mov_r8_imm<2>, &mov_r8_imm<3>,
                                         &mov_r8_imm<4>, &mov_r8_imm<5>, &mov_r8_imm<6>, &mov_r8_imm<7>};
    for (unsigned n = 0; n < 8; ++n) {
        x86_add_row(rows, X86_MAP_1B, static_cast<uint8_t>(0xB0 + n), -1, F::all, mov_imm8[n]);
    }
    // Loading a segment register reads 16 bits at either operand size, so 8E needs no row per
    // width, unlike 8C.
    x86_add_row(rows, X86_MAP_1B, 0x8E, -1, F::reg, &mov_sreg_rm<true>);
    x86_add_row(rows, X86_MAP_1B, 0x8E, -1, F::memory, &mov_sreg_rm<false>);
    x86_add_row(rows, X86_MAP_1B, 0x86, -1, F::reg, &xchg_rm_r<uint8_t, true>);
    x86_add_row(rows, X86_MAP_1B, 0x86, -1, F::memory, &xchg_rm_r<uint8_t, false>);
    x86_add_row(rows, X86_MAP_1B, 0xD7, -1, F::all, &xlat);
    rows_width<uint16_t>(rows);
    rows_width<uint32_t>(rows);
    rows_cmov<uint16_t>(rows, std::make_integer_sequence<unsigned, 16>{});
    rows_cmov<uint32_t>(rows, std::make_integer_sequence<unsigned, 16>{});
}

} // namespace ruk::vm
