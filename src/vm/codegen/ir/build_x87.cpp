// Builders of the x87 escapes D8 to DF: memory forms by the reg field of the ModRM byte,
// register forms by the whole ModRM byte.
#include "vm/codegen/ir/ir_internal.h"

namespace ruk::vm::ir_detail {

namespace {

// A memory form with a fixed x87 operand kind; the address is decoded with `rm_size`.
constexpr ir_form mem(uint8_t op, uint8_t kind, int rm_size)
{
    // Members not assigned below keep the defaults of ir_form.
    ir_form form;
    form.op = op;
    form.rm_size = static_cast<int8_t>(rm_size);
    // The fixed kind in operands[0] does not refer to the r/m field, so this flag states that a
    // ModRM byte follows. mem_word needs no flag because its operand is IR_FORM_RM itself.
    form.flags = IR_FORM_MODRM;
    form.operands[0] = kind;
    return form;
}

// The control and status word forms take the decoded r/m kind (m16).
constexpr ir_form mem_word(uint8_t op)
{
    ir_form form;
    form.op = op;
    form.rm_size = 2;
    form.operands[0] = IR_FORM_RM;
    return form;
}

// Its op is 0, which build_escape tests to reject a reg-field value without an instruction.
constexpr ir_form none{};

// One escape byte's memory forms, indexed by the reg field of ModRM; name appears only in the
// error messages.
struct ir_escape {
    const char* name;
    ir_form memory[8];
};

// D8, DA, DC and DE share the same eight operations in the same order and differ just in the
// operand kind. DC 33 has reg field (0x33 >> 3) & 7 = 6, so it is FDIV with a 64-bit float at
// [ebx].
constexpr ir_escape arithmetic(const char* name, uint8_t kind, int rm_size)
{
    return ir_escape{name,
                     {mem(IR_OP_FADD, kind, rm_size), mem(IR_OP_FMUL, kind, rm_size), mem(IR_OP_FCOM, kind, rm_size),
                      mem(IR_OP_FCOMP, kind, rm_size), mem(IR_OP_FSUB, kind, rm_size),
                      mem(IR_OP_FSUBR, kind, rm_size), mem(IR_OP_FDIV, kind, rm_size),
                      mem(IR_OP_FDIVR, kind, rm_size)}};
}

// Indexed by opcode - 0xD8, so the order of the entries is fixed. Integer and BCD forms reuse the
// floating-point operations, and the operand kind alone tells them apart: FILD m32 is FLD with
// IR_KIND_M32SI. The environment and state forms use IR_KIND_M with size 0, as their length
// depends on the operand size.
constexpr ir_escape escapes[8] = {
    arithmetic("esc_d8", IR_KIND_M32FP, 4),
    {"esc_d9",
     {mem(IR_OP_FLD, IR_KIND_M32FP, 4), none, mem(IR_OP_FST, IR_KIND_M32FP, 4), mem(IR_OP_FSTP, IR_KIND_M32FP, 4),
      mem(IR_OP_FLDENV, IR_KIND_M, 0), mem_word(IR_OP_FLDCW), mem(IR_OP_FSTENV, IR_KIND_M, 0),
      mem_word(IR_OP_FSTCW)}},
    arithmetic("esc_da", IR_KIND_M32SI, 4),
    {"esc_db",
     {mem(IR_OP_FLD, IR_KIND_M32SI, 4), none, mem(IR_OP_FST, IR_KIND_M32SI, 4), mem(IR_OP_FSTP, IR_KIND_M32SI, 4),
      none, mem(IR_OP_FLD, IR_KIND_M80FP, 10), none, mem(IR_OP_FSTP, IR_KIND_M80FP, 10)}},
    arithmetic("esc_dc", IR_KIND_M64FP, 8),
    {"esc_dd",
     {mem(IR_OP_FLD, IR_KIND_M64FP, 8), none, mem(IR_OP_FST, IR_KIND_M64FP, 8), mem(IR_OP_FSTP, IR_KIND_M64FP, 8),
      mem(IR_OP_FRSTOR, IR_KIND_M, 0), none, mem(IR_OP_FSAVE, IR_KIND_M, 0), mem_word(IR_OP_FSTSW)}},
    arithmetic("esc_de", IR_KIND_M16SI, 2),
    {"esc_df",
     {mem(IR_OP_FLD, IR_KIND_M16SI, 2), none, mem(IR_OP_FST, IR_KIND_M16SI, 2), mem(IR_OP_FSTP, IR_KIND_M16SI, 2),
      none, mem(IR_OP_FLD, IR_KIND_M64SI, 8), mem(IR_OP_FSTP, IR_KIND_M80BCD, 10),
      mem(IR_OP_FSTP, IR_KIND_M64SI, 8)}},
};

// A register form: op, operands and an fcmov condition; op 0 when the byte has none.
struct x87_register_form {
    // Zero defaults let "return {}" mean that there is no such instruction, and let the shorter
    // returns leave out operands. A variant of 0 means there is no condition to set.
    uint8_t op = 0;
    uint8_t first = 0;
    uint8_t second = 0;
    uint8_t variant = 0;
};

// Expects modrm to be 0xC0 or above, as build_escape ensures. The reg field gives the row and the
// low three bits give the stack register.
x87_register_form register_form(int escape, uint8_t modrm)
{
    const int row = (modrm >> 3) & 7;
    // Relies on the eight ST kinds being consecutive: modrm 0xC3 gives IR_KIND_ST0 + 3, which is
    // ST(3).
    const uint8_t st = static_cast<uint8_t>(IR_KIND_ST0 + (modrm & 7));
    constexpr uint8_t st0 = IR_KIND_ST0;
    switch (escape) {
    case 0: { // D8
        static const uint8_t ops[8] = {IR_OP_FADD, IR_OP_FMUL, IR_OP_FCOM, IR_OP_FCOMP,
                                       IR_OP_FSUB, IR_OP_FSUBR, IR_OP_FDIV, IR_OP_FDIVR};
        // FCOM and FCOMP list just ST(i), since they compare with ST(0) implicitly and write no
        // destination operand.
        if (row == 2 || row == 3) {
            return {ops[row], st};
        }
        return {ops[row], st0, st};
    }
    case 1: // D9
        if (row == 0) {
            return {IR_OP_FLD, st};
        }
        if (row == 1) {
            return {IR_OP_FXCH, st};
        }
        // From row 2 on, the low three bits are part of the opcode and no longer name a stack
        // register, so the whole byte is matched. A byte without a case, such as 0xF4, yields op 0
        // and build_escape reports it.
        switch (modrm) {
        case 0xE0: return {IR_OP_FCHS};
        case 0xE1: return {IR_OP_FABS};
        case 0xE4: return {IR_OP_FTST};
        case 0xE5: return {IR_OP_FXAM};
        case 0xE8: return {IR_OP_FLD1};
        case 0xE9: return {IR_OP_FLDL2T};
        case 0xEA: return {IR_OP_FLDL2E};
        case 0xEB: return {IR_OP_FLDPI};
        case 0xEC: return {IR_OP_FLDLG2};
        case 0xED: return {IR_OP_FLDLN2};
        case 0xEE: return {IR_OP_FLDZ};
        case 0xF0: return {IR_OP_F2XM1};
        case 0xF1: return {IR_OP_FYL2X};
        case 0xF2: return {IR_OP_FPTAN};
        case 0xF3: return {IR_OP_FPATAN};
        case 0xF5: return {IR_OP_FPREM1};
        case 0xF8: return {IR_OP_FPREM};
        case 0xF9: return {IR_OP_FYL2XP1};
        case 0xFA: return {IR_OP_FSQRT};
        case 0xFB: return {IR_OP_FSINCOS};
        case 0xFC: return {IR_OP_FRNDINT};
        case 0xFD: return {IR_OP_FSCALE};
        case 0xFE: return {IR_OP_FSIN};
        case 0xFF: return {IR_OP_FCOS};
        default: return {};
        }
    case 2: { // DA
        // Ordered by row: DA C9 is row 1 and becomes FCMOVE ST(0), ST(1). Escape DB holds the
        // negated conditions in the same order.
        static const uint8_t conditions[4] = {IR_VARIANT_CC_B, IR_VARIANT_CC_E, IR_VARIANT_CC_BE, IR_VARIANT_CC_P};
        if (row < 4) {
            return {IR_OP_FCMOV, st0, st, conditions[row]};
        }
        // Of row 5 just this one byte is an instruction, and its operand is fixed at ST(1).
        if (modrm == 0xE9) {
            return {IR_OP_FUCOMPP, IR_KIND_ST1};
        }
        return {};
    }
    case 3: { // DB
        static const uint8_t conditions[4] = {IR_VARIANT_CC_NB, IR_VARIANT_CC_NE, IR_VARIANT_CC_NBE,
                                              IR_VARIANT_CC_NP};
        if (row < 4) {
            return {IR_OP_FCMOV, st0, st, conditions[row]};
        }
        if (modrm == 0xE2) {
            return {IR_OP_FCLEX};
        }
        if (modrm == 0xE3) {
            return {IR_OP_FINIT};
        }
        if (row == 5) {
            return {IR_OP_FUCOMI, st0, st};
        }
        if (row == 6) {
            return {IR_OP_FCOMI, st0, st};
        }
        return {};
    }
    case 4: { // DC: the destination is ST(i), and the reversed pairs swap places
        // D8 E1 is FSUB ST(0), ST(1), while DC E1, also row 4, is FSUBR ST(1), ST(0). The zeros in
        // rows 2 and 3 mark rows without an accepted form.
        static const uint8_t ops[8] = {IR_OP_FADD, IR_OP_FMUL, 0, 0, IR_OP_FSUBR, IR_OP_FSUB, IR_OP_FDIVR, IR_OP_FDIV};
        if (ops[row] == 0) {
            return {};
        }
        return {ops[row], st, st0};
    }
    case 5: // DD
        if (row == 0) {
            return {IR_OP_FFREE, st};
        }
        if (row == 3) {
            return {IR_OP_FSTP, st};
        }
        return {};
    case 6: { // DE
        static const uint8_t ops[8] = {IR_OP_FADDP, IR_OP_FMULP, 0, 0, IR_OP_FSUBRP, IR_OP_FSUBP, IR_OP_FDIVRP, IR_OP_FDIVP};
        // Must come before the zero test: 0xD9 lies in row 3, whose entry in ops is 0, so FCOMPP
        // would otherwise be rejected.
        if (modrm == 0xD9) {
            return {IR_OP_FCOMPP, IR_KIND_ST1};
        }
        if (ops[row] == 0) {
            return {};
        }
        return {ops[row], st, st0};
    }
    default: // DF
        // The register form of FSTSW writes to AX; the memory form is row 7 of escape DD.
        if (modrm == 0xE0) {
            return {IR_OP_FSTSW, IR_KIND_AX};
        }
        if (row == 5) {
            return {IR_OP_FUCOMIP, st0, st};
        }
        if (row == 6) {
            return {IR_OP_FCOMIP, st0, st};
        }
        return {};
    }
}

// Turns one x87 escape into an instruction, or logs an error and returns null when the table or
// register_form has no entry. opcode must be 0xD8 to 0xDF, because it indexes escapes unchecked;
// ir_register_x87 installs the handler for just that range.
ir_instruction* build_escape(ir_decoder_state* state, uint8_t opcode, const void* data)
{
    const int escape = opcode - 0xD8;
    const ir_escape& table = escapes[escape];
    uint8_t modrm = ir_peek_u8(state);
    // Values from 0xC0 up have both mod bits set and mean a register operand; anything lower is a
    // memory form. The byte has only been peeked at, so ir_build_form can still decode it together
    // with the address.
    if (modrm < 0xC0) {
        int row = (modrm >> 3) & 7;
        if (table.memory[row].op == 0) {
            IR_LOG_ERROR(state, "%s @ 0x%08x: index=%d\n", table.name, state->start, row);
            return nullptr;
        }
        return ir_build_form(state, opcode, &table.memory[row]);
    }
    // The register path does not go through ir_build_form, so it has to consume the ModRM byte
    // itself.
    ir_read_u8(state);
    x87_register_form form = register_form(escape, modrm);
    if (form.op == 0) {
        IR_LOG_ERROR(state, "%s @ 0x%08x: modrm=0x%02x\n", table.name, state->start, modrm);
        return nullptr;
    }
    // Only the FCMOV forms carry a condition. It is set on the state before ir_emit, whose
    // arguments do not include it.
    if (form.variant != 0) {
        ir_set_variant(state, form.variant);
    }
    return ir_emit(state, form.op, form.first, form.second);
}

} // namespace

void ir_register_x87(ir_tables& tables)
{
    for (int opcode = 0xD8; opcode <= 0xDF; ++opcode) {
        // No per-opcode data is needed, since build_escape finds its table from the opcode.
        tables[IR_TABLE_ONE_BYTE_32][opcode] = ir_slot{build_escape, nullptr};
    }
}

} // namespace ruk::vm::ir_detail
