// Names and sizes of operand kinds and the labels of IR operation ids.
#include "vm/codegen/ir/ir.h"

namespace ruk::vm {

namespace {

// Answers questions about operand kinds and operation ids from fixed tables and numeric range
// tests, with no state that changes. A kind is one byte in which related registers or memory forms
// take consecutive numbers, so the size and class tests compare against the ends of a group, and a
// name is found by subtracting the group's first kind. The tables must therefore keep the order
// and length of the kind numbering. Unknown input gives 0, false, nullptr or -1, depending on the
// function, and callers have to allow for that.
const char* const register_names[] = {
    "al", "cl", "dl", "bl", "ah", "ch", "dh", "bh",        // 9..16
    "ax", "cx", "dx", "bx", "sp", "bp", "si", "di",        // 17..24
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", // 25..32
};

const char* const x87_names[] = {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"};
const char* const mmx_names[] = {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"};
const char* const xmm_names[] = {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"};
// Both the 16-bit and the 32-bit segment kinds index this table, so a segment's name does not tell
// its operand size; ir_operand_size does.
const char* const segment_names[] = {"es", "cs", "ss", "ds", "fs", "gs"};
const char* const memory_names[] = {"m8",    "m16",   "m32",   "m64",   "m32fp", "m64fp",
                                    "m80fp", "m16si", "m32si", "m64si", "m80bcd"}; // 73..83
// Each scaled table has eight entries in register number order, esp included, so that subtracting
// the first kind of the group gives the right entry.
const char* const index_x2_names[] = {"eax_x2", "ecx_x2", "edx_x2", "ebx_x2",
                                      "esp_x2", "ebp_x2", "esi_x2", "edi_x2"};
const char* const index_x4_names[] = {"eax_x4", "ecx_x4", "edx_x4", "ebx_x4",
                                      "esp_x4", "ebp_x4", "esi_x4", "edi_x4"};
const char* const index_x8_names[] = {"eax_x8", "ecx_x8", "edx_x8", "ebx_x8",
                                      "esp_x8", "ebp_x8", "esi_x8", "edi_x8"};

// Indexed directly by operation id, so a new label must stand at the position of its id. Labels
// are not unique: "imul" covers ids 36 to 38, and "cmp" is both 44 and 183, so an id cannot be
// recovered from its label. Too many entries would not compile, but too few would leave null
// labels at the end.
const char* const op_labels[IR_OP_COUNT] = {
    nullptr, // 0: empty record
    "nop", "lea", "mov", "cbw", "cwde", "cwd", "cdq", "movsx", "movzx", "xchg",                   // 1..10
    "bswap", "push", "pop", "pushad", "popad", "cmov", "xlat", "xadd", "cmpxchg", "sahf",         // 11..20
    "lahf", "pushf", "pushfd", "popf", "popfd", "cmc", "clc", "stc", "cld", "std",                // 21..30
    "add", "sub", "adc", "sbb", "mul", "imul", "imul", "imul", "div", "idiv",                     // 31..40
    "inc", "dec", "neg", "cmp", "and", "or", "xor", "not", "test", "rol",                         // 41..50
    "ror", "rcl", "rcr", "shl", "shr", "sar", "shld", "shrd", "daa", "das",                       // 51..60
    "aaa", "aas", "jmp", "call", "ret", "jcc", "jcxz", "loop", "loope", "loopne",                 // 61..70
    "bt", "bts", "btr", "btc", "bsf", "bsr", "setcc", "tzcnt", "movs", "cmps",                    // 71..80
    "stos", "lods", "scas", "enter", "leave", "cpuid", "rdtsc", "rdrand", "rdseed", "wait",       // 81..90
    "finit", "fclex", "fldcw", "fstcw", "fstsw", "fldenv", "fstenv", "frstor", "fsave", "ffree",  // 91..100
    "fld", "fst", "fstp", "fxch", "fcmov", "fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2",         // 101..110
    "fldln2", "fldz", "fadd", "faddp", "fmul", "fmulp", "fsub", "fsubp", "fsubr", "fsubrp",       // 111..120
    "fdiv", "fdivp", "fdivr", "fdivrp", "fprem", "fprem1", "fchs", "fabs", "fsqrt", "frndint",    // 121..130
    "fscale", "fcom", "fcomp", "fcompp", "fucom", "fucomp", "fucompp", "ftst", "fxam", "fcomi",    // 131..140
    "fcomip", "fucomi", "fucomip", "f2xm1", "fyl2x", "fyl2xp1", "fptan", "fpatan", "fsincos",     // 141..149
    "fsin", "fcos", "emms", "ldmxcsr", "stmxcsr", "movaps", "movups", "movlps", "movhlps",        // 150..158
    "movhps", "movlhps", "movnt", "movmsk", "packss", "packus", "unpckl", "unpckh", "shuf",       // 159..167
    "pshuflw", "pshufhw", "cvt", "padds", "paddus", "psubs", "psubus", "pmullw", "pmulhw",        // 168..176
    "pmulhuw", "mul", "div", "pmaddwd", "pcmpeq", "pcmpgt", "cmp", "ucomis", "andn", "sqrt",      // 177..186
    "pinsrw", "pextrw", "pmaxsw", "pminsw", "pavgb", "psadbw", "amd3dnow", "undefined",           // 187..194
};

} // namespace

// Gives the width in bytes, or 0 where the kind itself fixes none: no operand, the constants 0 and
// 1, the plain memory kind M and the scaled index registers. A result of 0 is therefore not proof
// of an invalid kind.
int ir_operand_size(uint8_t kind)
{
    if (kind == IR_KIND_I8 || (kind >= IR_KIND_AL && kind < IR_KIND_AX) || kind == IR_KIND_M8 ||
        kind == IR_KIND_STR8) {
        return 1;
    }
    if (kind == IR_KIND_I16 || (kind >= IR_KIND_AX && kind < IR_KIND_EAX) ||
        (kind >= IR_KIND_SEG16_ES && kind < IR_KIND_SEG32_ES) || kind == IR_KIND_M16 || kind == IR_KIND_M16SI ||
        kind == IR_KIND_STR16) {
        return 2;
    }
    if (kind == IR_KIND_I32 || (kind >= IR_KIND_EAX && kind <= IR_KIND_EDI) ||
        (kind >= IR_KIND_SEG32_ES && kind < IR_KIND_SEG32_ES + 6) || kind == IR_KIND_M32 ||
        kind == IR_KIND_M32FP || kind == IR_KIND_M32SI || kind == IR_KIND_STR32) {
        return 4;
    }
    // This range spans the x87 and the MMX registers, so st0 to st7 count as 8 bytes here, while
    // only the 80-bit memory kinds below give 10.
    if ((kind >= IR_KIND_ST0 && kind < IR_KIND_XMM0) || kind == IR_KIND_M64 || kind == IR_KIND_M64FP ||
        kind == IR_KIND_M64SI) {
        return 8;
    }
    if (kind == IR_KIND_M80FP || kind == IR_KIND_M80BCD) {
        return 10;
    }
    if (kind >= IR_KIND_XMM0 && kind < IR_KIND_SEG16_ES) {
        return 16;
    }
    return 0;
}

// M counts as memory although ir_operand_size gives 0 for it, so a true result does not promise a
// usable size.
bool ir_is_memory_kind(uint8_t kind)
{
    return kind == IR_KIND_M || (kind >= IR_KIND_M8 && kind <= IR_KIND_M80BCD);
}

// Relies on I8, I16 and I32 being numbered in a row.
bool ir_is_immediate_kind(uint8_t kind)
{
    return kind >= IR_KIND_I8 && kind <= IR_KIND_I32;
}

const char* ir_operand_kind_name(uint8_t kind)
{
    switch (kind) {
    case IR_KIND_NONE: return "none";
    case IR_KIND_CONST_0: return "0";
    case IR_KIND_CONST_1: return "1";
    case IR_KIND_I8: return "i8";
    case IR_KIND_I16: return "i16";
    case IR_KIND_I32: return "i32";
    case IR_KIND_M: return "m";
    case IR_KIND_STR8: return "m8";
    case IR_KIND_STR16: return "m16";
    case IR_KIND_STR32: return "m32";
    default: break;
    }
    // One table serves three register widths because their kinds are contiguous from AL. For
    // example, kind 29 gives index 29 - 9 = 20, which is "esp".
    if (kind >= IR_KIND_AL && kind <= IR_KIND_EDI) {
        return register_names[kind - IR_KIND_AL];
    }
    if (kind >= IR_KIND_ST0 && kind < IR_KIND_MM0) {
        return x87_names[kind - IR_KIND_ST0];
    }
    if (kind >= IR_KIND_MM0 && kind < IR_KIND_XMM0) {
        return mmx_names[kind - IR_KIND_MM0];
    }
    // The upper bound is the start of the next group, not a count. A kind inserted between the two
    // groups would pass this test and read beyond the eight names.
    if (kind >= IR_KIND_XMM0 && kind < IR_KIND_SEG16_ES) {
        return xmm_names[kind - IR_KIND_XMM0];
    }
    if (kind >= IR_KIND_SEG16_ES && kind < IR_KIND_SEG32_ES) {
        return segment_names[kind - IR_KIND_SEG16_ES];
    }
    if (kind >= IR_KIND_SEG32_ES && kind < IR_KIND_SEG32_ES + 6) {
        return segment_names[kind - IR_KIND_SEG32_ES];
    }
    if (kind >= IR_KIND_M8 && kind <= IR_KIND_M80BCD) {
        return memory_names[kind - IR_KIND_M8];
    }
    if (kind >= IR_KIND_EAX_X2 && kind < IR_KIND_EAX_X4) {
        return index_x2_names[kind - IR_KIND_EAX_X2];
    }
    if (kind >= IR_KIND_EAX_X4 && kind < IR_KIND_EAX_X8) {
        return index_x4_names[kind - IR_KIND_EAX_X4];
    }
    if (kind >= IR_KIND_EAX_X8 && kind < IR_KIND_EAX_X8 + 8) {
        return index_x8_names[kind - IR_KIND_EAX_X8];
    }
    return nullptr;
}

// The bound check keeps ids past the table from being read; id 0 also gives nullptr, as the empty
// record has no label.
const char* ir_op_label(uint8_t op)
{
    return op < IR_OP_COUNT ? op_labels[op] : nullptr;
}

// Packs a base and an index register, either of which may be absent, into one number from 0 to
// 296. For example, base ecx with index edx_x4 gives base slot 2 and index slot 2 + 17 = 19, so 2
// * 33 + 19 = 85.
int ir_mode_index(uint8_t base, uint8_t index)
{
    int base_slot;
    if (base == IR_KIND_NONE) {
        base_slot = 0;
    } else if (base >= IR_KIND_EAX && base <= IR_KIND_EDI) {
        // The added 1 keeps slot 0 for "no base", so eax alone stays distinct from no base at all.
        base_slot = base - IR_KIND_EAX + 1;
    } else {
        // Only 32-bit registers can be a base here; a 16-bit one such as bx is refused.
        return -1;
    }
    int index_slot;
    if (index == IR_KIND_NONE) {
        index_slot = 0;
    } else if (index >= IR_KIND_EAX && index <= IR_KIND_EDI) {
        index_slot = index - IR_KIND_EAX + 1;
    } else if (index >= IR_KIND_EAX_X2 && index < IR_KIND_EAX_X2 + 8) {
        // Index slots follow on without gaps: 0 for none, 1 to 8 unscaled, 9 to 16 for x2, 17 to
        // 24 for x4 and 25 to 32 for x8.
        index_slot = index - IR_KIND_EAX_X2 + 9;
    } else if (index >= IR_KIND_EAX_X4 && index < IR_KIND_EAX_X4 + 8) {
        index_slot = index - IR_KIND_EAX_X4 + 17;
    } else if (index >= IR_KIND_EAX_X8 && index < IR_KIND_EAX_X8 + 8) {
        index_slot = index - IR_KIND_EAX_X8 + 25;
    } else {
        return -1;
    }
    // The factor is the number of index slots, so no two pairs share a result. Another scale group
    // would need a larger factor, which would renumber every mode that has a base.
    return base_slot * 33 + index_slot;
}

} // namespace ruk::vm
