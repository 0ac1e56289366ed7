// Builders of the accepted MMX, SSE and SSE2 subset (0F, 66 0F, F3 0F and F2 0F tables)
// and of the string instructions of the one-byte tables.
#include "vm/codegen/ir/ir_internal.h"

namespace ruk::vm::ir_detail {

namespace {

// Short names for the operand codes stored in ir_form::operands. Their order in a form is the
// operand order of the instruction, so a load is written R, RM and a store RM, R.
constexpr uint8_t R = IR_FORM_REG;
constexpr uint8_t RM = IR_FORM_RM;
constexpr uint8_t I8 = IR_KIND_I8;

// Sizes and classes arrive as int and are narrowed, so they must fit int8_t; the sizes used here
// run from -16 to 16. A positive rm_size is paired with IR_RM_NONE and gives one width for
// register and memory alike. A negative one splits the two: its magnitude is the memory width and
// rm_reg_class names the register class, as in -4 with IR_RM_XMM for xmm/m32. A negative size with
// IR_RM_NONE leaves memory as the sole form.
constexpr ir_form make(uint8_t op, uint8_t variant, int reg_class, int rm_size, int rm_reg_class, uint8_t first,
                       uint8_t second, uint8_t third = 0, uint8_t flags = 0, uint8_t alt_op = 0)
{
    ir_form form;
    form.op = op;
    form.variant = variant;
    form.reg_class = static_cast<int8_t>(reg_class);
    form.rm_size = static_cast<int8_t>(rm_size);
    form.rm_reg_class = static_cast<int8_t>(rm_reg_class);
    form.flags = flags;
    form.operands[0] = first;
    form.operands[1] = second;
    form.operands[2] = third;
    // Goes together with IR_FORM_SPLIT_REG: alt_op is the operation for a register r/m, while op
    // stays the one for memory. Forms without the flag leave it 0.
    form.alt_op = alt_op;
    return form;
}

// mm, mm/m64
constexpr ir_form mmx(uint8_t op, uint8_t variant, uint8_t third = 0)
{
    // The width is positive, so the r/m is either an MMX register or a full quadword in memory.
    // Rows that access less memory, such as the low unpacks, call make directly.
    return make(op, variant, IR_REG_MMX, 8, IR_RM_NONE, R, RM, third);
}

// xmm, xmm/m128
constexpr ir_form xmm(uint8_t op, uint8_t variant, uint8_t third = 0)
{
    return make(op, variant, IR_REG_XMM, 16, IR_RM_NONE, R, RM, third);
}

// xmm, xmm/m64 (or any negative size with an XMM register r/m)
constexpr ir_form xmm_sized(uint8_t op, uint8_t variant, int rm_size, uint8_t third = 0)
{
    // Scalar rows need the split width: ADDSD passes -8, so memory supplies 8 bytes while a
    // register operand is still an XMM register.
    return make(op, variant, IR_REG_XMM, rm_size, IR_RM_XMM, R, RM, third);
}

// Shift-by-immediate group row: r/m, i8.
constexpr ir_form shift(uint8_t op, uint8_t variant, int rm_size)
{
    // The reg field has already selected the row within the group and cannot name a register as
    // well, hence IR_REG_NONE. The r/m is both source and destination, and the immediate is the
    // shift count.
    return make(op, variant, IR_REG_NONE, rm_size, IR_RM_NONE, RM, I8);
}

// Fills the reg-field values that have no accepted instruction; every member keeps its default
// from ir_form.
constexpr ir_form no_row{};

// Rows are indexed by the reg field of ModRM, bits 5 to 3. For 0F 71 D1 05 the field is (0xD1 >>
// 3) & 7 = 2, so row 2 applies: a logical right shift of the words in mm1 by 5. Row 4 is the
// arithmetic right shift and row 6 the left shift.
constexpr ir_group group12_mm{"group12_mm",
                              {no_row, no_row, shift(IR_OP_SHR, IR_VARIANT_W, 8), no_row,
                               shift(IR_OP_SAR, IR_VARIANT_W, 8), no_row, shift(IR_OP_SHL, IR_VARIANT_W, 8), no_row}};
constexpr ir_group group13_mm{"group13_mm",
                              {no_row, no_row, shift(IR_OP_SHR, IR_VARIANT_D, 8), no_row,
                               shift(IR_OP_SAR, IR_VARIANT_D, 8), no_row, shift(IR_OP_SHL, IR_VARIANT_D, 8), no_row}};
// Row 4 stays empty because neither MMX nor SSE2 has an arithmetic right shift of quadwords.
constexpr ir_group group14_mm{"group14_mm",
                              {no_row, no_row, shift(IR_OP_SHR, IR_VARIANT_Q, 8), no_row, no_row, no_row,
                               shift(IR_OP_SHL, IR_VARIANT_Q, 8), no_row}};
constexpr ir_group group12_xmm{"group12_xmm",
                               {no_row, no_row, shift(IR_OP_SHR, IR_VARIANT_W, 16), no_row,
                                shift(IR_OP_SAR, IR_VARIANT_W, 16), no_row, shift(IR_OP_SHL, IR_VARIANT_W, 16),
                                no_row}};
// For XMM doublewords just the arithmetic shift in row 4 is accepted; the logical shifts of rows 2
// and 6 are present in the MMX group but not here.
constexpr ir_group group13_xmm{"group13_xmm",
                               {no_row, no_row, no_row, no_row, shift(IR_OP_SAR, IR_VARIANT_D, 16), no_row, no_row,
                                no_row}};
// Rows 3 and 7, where SSE2 places the whole-register byte shifts PSRLDQ and PSLLDQ, are not
// accepted.
constexpr ir_group group14_xmm{"group14_xmm",
                               {no_row, no_row, shift(IR_OP_SHR, IR_VARIANT_Q, 16), no_row, no_row, no_row,
                                shift(IR_OP_SHL, IR_VARIANT_Q, 16), no_row}};
// Both rows move the 32-bit MXCSR register from or to memory, hence the width of 4 and the single
// operand.
constexpr ir_group group15{"group15",
                           {no_row, no_row, make(IR_OP_LDMXCSR, 0, IR_REG_NONE, 4, IR_RM_NONE, RM, 0),
                            make(IR_OP_STMXCSR, 0, IR_REG_NONE, 4, IR_RM_NONE, RM, 0), no_row, no_row, no_row,
                            no_row}};

// Backing store for the slots that hold a single form, with one cell for each table and opcode
// byte. Static storage keeps the addresses given to ir_set_form valid for the whole run. The array
// is shared by all ir_tables objects, so registering a second one rewrites the cells with the same
// values.
ir_form forms[IR_TABLE_COUNT][256];

// Neither index is checked: table must be below IR_TABLE_COUNT and opcode within 0 to 255. A
// second put for the same pair replaces the earlier form.
void put(ir_tables& tables, int table, int opcode, const ir_form& form)
{
    forms[table][opcode] = form;
    // The address passed on is that of the stored copy, because form is a temporary in the callers
    // here and dies once put returns.
    ir_set_form(tables, table, static_cast<uint8_t>(opcode), &forms[table][opcode]);
}

void register_mmx(ir_tables& t)
{
    constexpr int T = IR_TABLE_0F;
    // 0F 0E is FEMMS, the faster variant of EMMS, so both bytes map to the same operation.
    put(t, T, 0x0E, make(IR_OP_EMMS, 0, 0, 0, 0, 0, 0));
    put(t, T, 0x77, make(IR_OP_EMMS, 0, 0, 0, 0, 0, 0));
    // 3DNow! instructions share the opcode 0F 0F and carry their real operation in a byte after
    // the ModRM operand. Decoding that byte as an immediate keeps it as the third operand.
    put(t, T, 0x0F, mmx(IR_OP_AMD3DNOW, 0, I8));
    // A low unpack uses just the low half of its source, so memory is read as 4 bytes while a
    // register source is a whole MMX register. The high unpacks below use the full 8-byte form.
    put(t, T, 0x60, make(IR_OP_UNPCKL, IR_VARIANT_BW, IR_REG_MMX, -4, IR_RM_MMX, R, RM));
    put(t, T, 0x61, make(IR_OP_UNPCKL, IR_VARIANT_WD, IR_REG_MMX, -4, IR_RM_MMX, R, RM));
    put(t, T, 0x62, make(IR_OP_UNPCKL, IR_VARIANT_DQ_INTERLEAVE, IR_REG_MMX, -4, IR_RM_MMX, R, RM));
    put(t, T, 0x63, mmx(IR_OP_PACKSS, IR_VARIANT_WB));
    put(t, T, 0x65, mmx(IR_OP_PCMPGT, IR_VARIANT_W));
    put(t, T, 0x67, mmx(IR_OP_PACKUS, IR_VARIANT_WB));
    put(t, T, 0x68, mmx(IR_OP_UNPCKH, IR_VARIANT_BW));
    put(t, T, 0x69, mmx(IR_OP_UNPCKH, IR_VARIANT_WD));
    put(t, T, 0x6A, mmx(IR_OP_UNPCKH, IR_VARIANT_DQ_INTERLEAVE));
    put(t, T, 0x6B, mmx(IR_OP_PACKSS, IR_VARIANT_DW));
    // MOVD joins two register files: reg names an MMX register, while the positive width of 4
    // makes the r/m a 32-bit general register or memory.
    put(t, T, 0x6E, make(IR_OP_MOV, IR_VARIANT_D, IR_REG_MMX, 4, IR_RM_NONE, R, RM));
    put(t, T, 0x6F, mmx(IR_OP_MOV, IR_VARIANT_Q));
    put(t, T, 0x70, mmx(IR_OP_SHUF, IR_VARIANT_W, I8));
    ir_set_group(t, T, 0x71, &group12_mm);
    ir_set_group(t, T, 0x72, &group13_mm);
    ir_set_group(t, T, 0x73, &group14_mm);
    put(t, T, 0x74, mmx(IR_OP_PCMPEQ, IR_VARIANT_B));
    put(t, T, 0x75, mmx(IR_OP_PCMPEQ, IR_VARIANT_W));
    put(t, T, 0x76, mmx(IR_OP_PCMPEQ, IR_VARIANT_D));
    // Store direction of 0F 6E: the operands are swapped, and the reg field still names the MMX
    // register.
    put(t, T, 0x7E, make(IR_OP_MOV, IR_VARIANT_D, IR_REG_MMX, 4, IR_RM_NONE, RM, R));
    put(t, T, 0x7F, make(IR_OP_MOV, IR_VARIANT_Q, IR_REG_MMX, 8, IR_RM_NONE, RM, R));
    put(t, T, 0xD3, mmx(IR_OP_SHR, IR_VARIANT_Q));
    put(t, T, 0xD5, mmx(IR_OP_PMULLW, IR_VARIANT_W));
    put(t, T, 0xD8, mmx(IR_OP_PSUBUS, IR_VARIANT_B));
    put(t, T, 0xD9, mmx(IR_OP_PSUBUS, IR_VARIANT_W));
    put(t, T, 0xDB, mmx(IR_OP_AND, IR_VARIANT_Q));
    put(t, T, 0xDC, mmx(IR_OP_PADDUS, IR_VARIANT_B));
    put(t, T, 0xDD, mmx(IR_OP_PADDUS, IR_VARIANT_W));
    put(t, T, 0xDF, mmx(IR_OP_ANDN, IR_VARIANT_Q));
    put(t, T, 0xE0, mmx(IR_OP_PAVGB, IR_VARIANT_B));
    put(t, T, 0xE4, mmx(IR_OP_PMULHUW, IR_VARIANT_W));
    put(t, T, 0xE5, mmx(IR_OP_PMULHW, IR_VARIANT_W));
    // A non-temporal store has a memory destination only, which the negative size with IR_RM_NONE
    // expresses.
    put(t, T, 0xE7, make(IR_OP_MOVNT, IR_VARIANT_Q, IR_REG_MMX, -8, IR_RM_NONE, RM, R));
    put(t, T, 0xE9, mmx(IR_OP_PSUBS, IR_VARIANT_W));
    put(t, T, 0xEA, mmx(IR_OP_PMINSW, IR_VARIANT_W));
    put(t, T, 0xEB, mmx(IR_OP_OR, IR_VARIANT_Q));
    put(t, T, 0xED, mmx(IR_OP_PADDS, IR_VARIANT_W));
    put(t, T, 0xEE, mmx(IR_OP_PMAXSW, IR_VARIANT_W));
    put(t, T, 0xEF, mmx(IR_OP_XOR, IR_VARIANT_Q));
    put(t, T, 0xF3, mmx(IR_OP_SHL, IR_VARIANT_Q));
    put(t, T, 0xF5, mmx(IR_OP_PMADDWD, IR_VARIANT_WD));
    put(t, T, 0xF6, mmx(IR_OP_PSADBW, IR_VARIANT_BW));
    put(t, T, 0xF8, mmx(IR_OP_SUB, IR_VARIANT_B));
    put(t, T, 0xF9, mmx(IR_OP_SUB, IR_VARIANT_W));
    put(t, T, 0xFA, mmx(IR_OP_SUB, IR_VARIANT_D));
    put(t, T, 0xFC, mmx(IR_OP_ADD, IR_VARIANT_B));
    put(t, T, 0xFD, mmx(IR_OP_ADD, IR_VARIANT_W));
    put(t, T, 0xFE, mmx(IR_OP_ADD, IR_VARIANT_D));
}

void register_sse(ir_tables& t)
{
    constexpr int T = IR_TABLE_0F;
    constexpr uint8_t PS = IR_VARIANT_PS;
    put(t, T, 0x10, xmm(IR_OP_MOVUPS, PS));
    put(t, T, 0x11, make(IR_OP_MOVUPS, PS, IR_REG_XMM, 16, IR_RM_NONE, RM, R));
    // 0F 12 and 0F 16 are MOVLPS/MOVHPS with memory, MOVHLPS/MOVLHPS with a register.
    put(t, T, 0x12, make(IR_OP_MOVLPS, PS, IR_REG_XMM, -8, IR_RM_XMM, R, RM, 0, IR_FORM_SPLIT_REG, IR_OP_MOVHLPS));
    put(t, T, 0x13, make(IR_OP_MOVLPS, PS, IR_REG_XMM, -8, IR_RM_XMM, RM, R));
    put(t, T, 0x14, xmm(IR_OP_UNPCKL, PS));
    // With 0F 16 C1 the r/m is a register, so alt_op applies and the result is MOVLHPS xmm0, xmm1.
    // With 0F 16 01 it is memory and the result is MOVHPS xmm0, [ecx].
    put(t, T, 0x16, make(IR_OP_MOVHPS, PS, IR_REG_XMM, -8, IR_RM_XMM, R, RM, 0, IR_FORM_SPLIT_REG, IR_OP_MOVLHPS));
    put(t, T, 0x17, make(IR_OP_MOVHPS, PS, IR_REG_XMM, -8, IR_RM_XMM, RM, R));
    put(t, T, 0x28, xmm(IR_OP_MOVAPS, PS));
    put(t, T, 0x29, make(IR_OP_MOVAPS, PS, IR_REG_XMM, 16, IR_RM_NONE, RM, R));
    put(t, T, 0x2B, make(IR_OP_MOVNT, PS, IR_REG_XMM, -16, IR_RM_NONE, RM, R));
    // The destination is an MMX register, but the source is two packed floats: 8 bytes of memory
    // or the low half of an XMM register.
    put(t, T, 0x2D, make(IR_OP_CVT, IR_VARIANT_CVTPS2PI, IR_REG_MMX, -8, IR_RM_XMM, R, RM));
    put(t, T, 0x54, xmm(IR_OP_AND, PS));
    put(t, T, 0x55, xmm(IR_OP_ANDN, PS));
    put(t, T, 0x57, xmm(IR_OP_XOR, PS));
    put(t, T, 0x58, xmm(IR_OP_ADD, PS));
    put(t, T, 0x59, xmm(IR_OP_SSE_MUL, PS));
    put(t, T, 0x5C, xmm(IR_OP_SUB, PS));
    ir_set_group(t, T, 0xAE, &group15);
    // The immediate selects the comparison predicate, so one form covers equal, less-than,
    // unordered and the rest.
    put(t, T, 0xC2, xmm(IR_OP_SSE_CMP, PS, I8));
    put(t, T, 0xC6, xmm(IR_OP_SHUF, PS, I8));
}

void register_sse2(ir_tables& t)
{
    // These are largely the same opcode bytes as in the 0F table; the 66 prefix selects this
    // table, which turns PS into PD and MMX operands into XMM ones.
    constexpr int T = IR_TABLE_66_0F;
    constexpr uint8_t PD = IR_VARIANT_PD;
    // MOVLPD and MOVHPD have no register form: a register r/m gets kind 0.
    put(t, T, 0x12, make(IR_OP_MOVLPS, PD, IR_REG_XMM, -8, IR_RM_NONE, R, RM));
    put(t, T, 0x13, make(IR_OP_MOVLPS, PD, IR_REG_XMM, -8, IR_RM_NONE, RM, R));
    put(t, T, 0x14, xmm(IR_OP_UNPCKL, PD));
    put(t, T, 0x16, make(IR_OP_MOVHPS, PD, IR_REG_XMM, -8, IR_RM_NONE, R, RM));
    put(t, T, 0x17, make(IR_OP_MOVHPS, PD, IR_REG_XMM, -8, IR_RM_NONE, RM, R));
    put(t, T, 0x28, xmm(IR_OP_MOVAPS, PD));
    put(t, T, 0x29, make(IR_OP_MOVAPS, PD, IR_REG_XMM, 16, IR_RM_NONE, RM, R));
    put(t, T, 0x2E, xmm_sized(IR_OP_UCOMIS, IR_VARIANT_SD, -8));
    put(t, T, 0x54, xmm(IR_OP_AND, PD));
    put(t, T, 0x55, xmm(IR_OP_ANDN, PD));
    put(t, T, 0x56, xmm(IR_OP_OR, PD));
    put(t, T, 0x57, xmm(IR_OP_XOR, PD));
    put(t, T, 0x58, xmm(IR_OP_ADD, PD));
    put(t, T, 0x59, xmm(IR_OP_SSE_MUL, PD));
    put(t, T, 0x5C, xmm(IR_OP_SUB, PD));
    put(t, T, 0x60, xmm(IR_OP_UNPCKL, IR_VARIANT_BW));
    put(t, T, 0x62, xmm(IR_OP_UNPCKL, IR_VARIANT_DQ_INTERLEAVE));
    put(t, T, 0x65, xmm(IR_OP_PCMPGT, IR_VARIANT_W));
    put(t, T, 0x67, xmm(IR_OP_PACKUS, IR_VARIANT_WB));
    put(t, T, 0x6A, xmm(IR_OP_UNPCKH, IR_VARIANT_DQ_INTERLEAVE));
    put(t, T, 0x6B, xmm(IR_OP_PACKSS, IR_VARIANT_DW));
    put(t, T, 0x6C, xmm(IR_OP_UNPCKL, IR_VARIANT_QDQ));
    put(t, T, 0x6E, make(IR_OP_MOV, IR_VARIANT_D, IR_REG_XMM, 4, IR_RM_NONE, R, RM));
    // MOVDQA is expressed as an aligned move with the DQ variant, which keeps it apart from MOVAPS
    // and MOVAPD. MOVDQU uses MOVUPS in the same way in the F3 table.
    put(t, T, 0x6F, xmm(IR_OP_MOVAPS, IR_VARIANT_DQ));
    put(t, T, 0x70, xmm(IR_OP_SHUF, IR_VARIANT_D, I8));
    ir_set_group(t, T, 0x71, &group12_xmm);
    ir_set_group(t, T, 0x72, &group13_xmm);
    ir_set_group(t, T, 0x73, &group14_xmm);
    put(t, T, 0x75, xmm(IR_OP_PCMPEQ, IR_VARIANT_W));
    put(t, T, 0x76, xmm(IR_OP_PCMPEQ, IR_VARIANT_D));
    put(t, T, 0x7E, make(IR_OP_MOV, IR_VARIANT_D, IR_REG_XMM, 4, IR_RM_NONE, RM, R));
    put(t, T, 0x7F, make(IR_OP_MOVAPS, IR_VARIANT_DQ, IR_REG_XMM, 16, IR_RM_NONE, RM, R));
    put(t, T, 0xC2, xmm(IR_OP_SSE_CMP, PD, I8));
    // The inserted word comes from 2 bytes of memory or from a 32-bit general register, so the
    // register class differs from both the memory width and the destination.
    put(t, T, 0xC4, make(IR_OP_PINSRW, IR_VARIANT_W, IR_REG_XMM, -2, IR_RM_DWORD, R, RM, I8));
    put(t, T, 0xC5, make(IR_OP_PEXTRW, IR_VARIANT_W, IR_REG_DWORD, 16, IR_RM_NONE, R, RM, I8));
    put(t, T, 0xD3, xmm(IR_OP_SHR, IR_VARIANT_Q));
    put(t, T, 0xD5, xmm(IR_OP_PMULLW, IR_VARIANT_W));
    put(t, T, 0xD6, make(IR_OP_MOV, IR_VARIANT_Q, IR_REG_XMM, -8, IR_RM_XMM, RM, R));
    // Collects the top bit of each of the 16 source bytes into a general register, hence a DWORD
    // destination with a 16-byte source.
    put(t, T, 0xD7, make(IR_OP_MOVMSK, IR_VARIANT_B, IR_REG_DWORD, 16, IR_RM_NONE, R, RM));
    put(t, T, 0xDD, xmm(IR_OP_PADDUS, IR_VARIANT_W));
    put(t, T, 0xDF, xmm(IR_OP_ANDN, IR_VARIANT_Q));
    put(t, T, 0xE5, xmm(IR_OP_PMULHW, IR_VARIANT_W));
    put(t, T, 0xE9, xmm(IR_OP_PSUBS, IR_VARIANT_W));
    put(t, T, 0xEA, xmm(IR_OP_PMINSW, IR_VARIANT_W));
    put(t, T, 0xEB, xmm(IR_OP_OR, IR_VARIANT_Q));
    put(t, T, 0xED, xmm(IR_OP_PADDS, IR_VARIANT_W));
    put(t, T, 0xEE, xmm(IR_OP_PMAXSW, IR_VARIANT_W));
    put(t, T, 0xEF, xmm(IR_OP_XOR, IR_VARIANT_DQ));
    put(t, T, 0xF3, xmm(IR_OP_SHL, IR_VARIANT_Q));
    put(t, T, 0xF5, xmm(IR_OP_PMADDWD, IR_VARIANT_WD));
    put(t, T, 0xF6, xmm(IR_OP_PSADBW, IR_VARIANT_BW));
    put(t, T, 0xF9, xmm(IR_OP_SUB, IR_VARIANT_W));
    put(t, T, 0xFA, xmm(IR_OP_SUB, IR_VARIANT_D));
    put(t, T, 0xFB, xmm(IR_OP_SUB, IR_VARIANT_Q));
    put(t, T, 0xFD, xmm(IR_OP_ADD, IR_VARIANT_W));
    put(t, T, 0xFE, xmm(IR_OP_ADD, IR_VARIANT_D));
}

void register_scalar(ir_tables& t)
{
    constexpr int S = IR_TABLE_F3_0F;
    put(t, S, 0x10, xmm_sized(IR_OP_MOV, IR_VARIANT_SS, -4));
    put(t, S, 0x11, make(IR_OP_MOV, IR_VARIANT_SS, IR_REG_XMM, -4, IR_RM_XMM, RM, R));
    put(t, S, 0x6F, xmm(IR_OP_MOVUPS, IR_VARIANT_DQ));
    put(t, S, 0x7F, make(IR_OP_MOVUPS, IR_VARIANT_DQ, IR_REG_XMM, 16, IR_RM_NONE, RM, R));
    put(t, S, 0x70, xmm(IR_OP_PSHUFHW, IR_VARIANT_W, I8));
    put(t, S, 0x7E, xmm_sized(IR_OP_MOV, IR_VARIANT_Q, -8));
    // MOVQ2DQ: the positive width of 8 makes the source an MMX register, while the destination is
    // XMM. F2 0F D6 below is the opposite move, with an XMM source of width 16.
    put(t, S, 0xD6, make(IR_OP_MOV, IR_VARIANT_QDQ, IR_REG_XMM, 8, IR_RM_NONE, R, RM));
    // Two 32-bit integers become two doubles, so just 8 bytes of the source are read.
    put(t, S, 0xE6, xmm_sized(IR_OP_CVT, IR_VARIANT_CVTDQ2PD, -8));

    constexpr int D = IR_TABLE_F2_0F;
    put(t, D, 0x10, xmm_sized(IR_OP_MOV, IR_VARIANT_SD, -8));
    put(t, D, 0x11, make(IR_OP_MOV, IR_VARIANT_SD, IR_REG_XMM, -8, IR_RM_XMM, RM, R));
    put(t, D, 0x2A, make(IR_OP_CVT, IR_VARIANT_CVTSI2SD, IR_REG_XMM, 4, IR_RM_NONE, R, RM));
    // CVTTSD2SI truncates, while 0x2D rounds by the mode in MXCSR; the variant is the only
    // difference between the two forms.
    put(t, D, 0x2C, make(IR_OP_CVT, IR_VARIANT_CVTTSD2SI, IR_REG_DWORD, -8, IR_RM_XMM, R, RM));
    put(t, D, 0x2D, make(IR_OP_CVT, IR_VARIANT_CVTSD2SI, IR_REG_DWORD, -8, IR_RM_XMM, R, RM));
    put(t, D, 0x51, xmm_sized(IR_OP_SQRT, IR_VARIANT_SD, -8));
    put(t, D, 0x58, xmm_sized(IR_OP_ADD, IR_VARIANT_SD, -8));
    put(t, D, 0x59, xmm_sized(IR_OP_SSE_MUL, IR_VARIANT_SD, -8));
    put(t, D, 0x5C, xmm_sized(IR_OP_SUB, IR_VARIANT_SD, -8));
    put(t, D, 0x5E, xmm_sized(IR_OP_SSE_DIV, IR_VARIANT_SD, -8));
    // The byte 0x70 means a different shuffle in each table: PSHUFW without a prefix, PSHUFD with
    // 66, PSHUFHW with F3 and PSHUFLW with F2.
    put(t, D, 0x70, xmm(IR_OP_PSHUFLW, IR_VARIANT_W, I8));
    put(t, D, 0xC2, xmm_sized(IR_OP_SSE_CMP, IR_VARIANT_SD, -8, I8));
    put(t, D, 0xD6, make(IR_OP_MOV, IR_VARIANT_MOVDQ2Q, IR_REG_MMX, 16, IR_RM_NONE, R, RM));
}

void register_strings(ir_tables& t)
{
    // Runs parallel to opcodes: entry i of one belongs to entry i of the other, so both must
    // change together. The jump from 0xA6 to 0xAA skips 0xA8 and 0xA9, which encode TEST.
    static const uint8_t ops[5] = {IR_OP_MOVS, IR_OP_CMPS, IR_OP_STOS, IR_OP_LODS, IR_OP_SCAS};
    static const uint8_t opcodes[5] = {0xA4, 0xA6, 0xAA, 0xAC, 0xAE};
    for (int i = 0; i < 5; ++i) {
        put(t, IR_TABLE_ONE_BYTE_32, opcodes[i], make(ops[i], 0, 0, 0, 0, IR_KIND_STR8, 0));
        // The even opcode is the byte form and the next one the wide form. 0xA5 thus becomes MOVS
        // with STR32 in the 32-bit table and with STR16 in the 16-bit table, while 0xA4 is entered
        // in the 32-bit table alone.
        put(t, IR_TABLE_ONE_BYTE_32, opcodes[i] + 1, make(ops[i], 0, 0, 0, 0, IR_KIND_STR32, 0));
        put(t, IR_TABLE_ONE_BYTE_16, opcodes[i] + 1, make(ops[i], 0, 0, 0, 0, IR_KIND_STR16, 0));
    }
}

} // namespace

// The five steps fill disjoint slots, so their order does not matter. register_mmx and
// register_sse share the 0F table but use different opcode bytes; an opcode added to both would
// end up with the later form.
void ir_register_sse(ir_tables& tables)
{
    register_mmx(tables);
    register_sse(tables);
    register_sse2(tables);
    register_scalar(tables);
    register_strings(tables);
}

} // namespace ruk::vm::ir_detail
