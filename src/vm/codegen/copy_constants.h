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
// uses its address; `*last`, when given, is then the offset in `out` of that instruction,
// the one written that may fault, when something that cannot fault comes in front of it
// (0 otherwise).
uint32_t copy_put_constant(const uint8_t* code, uint32_t available, const uint8_t* record, uint8_t* out,
                           uint32_t* consumed, bool* writes_r11 = nullptr, bool direct = false,
                           uint32_t* last = nullptr);

} // namespace ruk::vm
