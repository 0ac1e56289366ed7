// The constants a line of copied routines puts in place of the routines' reads of their
// records (see codegen_superblock.cpp and opmill's copy index).
#pragma once

#include <cstdint>

namespace ruk::vm {

// Writes at `out` the instruction at `code` (`available` bytes) that reads a constant of
// its record (at `record`) with that constant as an immediate: a MOV, MOVSX or MOVZX from
// [R13 + disp8] into a register becomes MOV <reg>, imm; an arithmetic instruction <op>
// <reg>, [R13 + disp8] becomes <op> <reg>, imm (80 or 81 /op); TEST [R13 + disp8], <reg>
// becomes TEST <reg>, imm. The flags come out as before. A displacement whose only use is
// the address behind it is folded into that address, and an immediate whose only use is
// the source of the instruction behind it becomes that instruction's immediate; those
// instructions are replaced too. Returns the length written (at most 3 bytes more than
// what it replaces) and the length replaced in `*consumed`; 0 for any other instruction.
// `*writes_r11`, when given, tells whether what was written writes R11 (a constant put in
// as an operand's immediate no longer goes through it). With `direct` (the routine's
// COPY_DIRECT_OPERAND), a displacement goes into the memory operand of the instruction that
// uses its address (see copy_direct).
struct copy_direct {
    // In: R9 holds ESP sign-extended already (what comes right in front is such an operand
    // based on ESP that does not write ESP), so that one based on ESP needs no MOVSXD.
    bool r9_holds_esp = false;
    // Out: the offset in `out` of the one instruction written that may fault, when
    // something that cannot comes in front of it (0 otherwise); and whether R9 holds ESP
    // sign-extended behind what was written.
    uint32_t last = 0;
    bool leaves_r9_esp = false;
};
uint32_t copy_put_constant(const uint8_t* code, uint32_t available, const uint8_t* record, uint8_t* out,
                           uint32_t* consumed, bool* writes_r11 = nullptr, copy_direct* direct = nullptr);

} // namespace ruk::vm
