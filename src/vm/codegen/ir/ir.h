// The intermediate form of one guest x86 instruction, and the decoder that makes it.
//
// The decoder turns the bytes of one 32-bit instruction into an `ir_instruction`: which
// operation it performs, which register or memory operands it has, how its memory operand
// is addressed and its immediate or absolute branch target. The operation ids, operand
// kinds and prefix values are the vocabulary from which the binder composes opmill export
// names, so their numbers must never change.
#pragma once

#include <cstdint>

namespace ruk::vm {

// Kinds of operands (and of the base and index of a memory operand).
enum ir_operand_kind : uint8_t {
    IR_KIND_NONE = 0,
    IR_KIND_CONST_0 = 1, // becomes i8 with imm 0 when the record is completed
    IR_KIND_CONST_1 = 2, // becomes i8 with imm 1 (the count of the shift-by-one forms)
    IR_KIND_I8 = 3,
    IR_KIND_I16 = 4,
    IR_KIND_I32 = 5, // also every resolved branch target
    IR_KIND_REL8 = 6, // relative targets: replaced by i32 with the absolute target
    IR_KIND_REL16 = 7,
    IR_KIND_REL32 = 8,
    IR_KIND_AL = 9, // al cl dl bl ah ch dh bh
    IR_KIND_CL = 10,
    IR_KIND_AX = 17, // ax cx dx bx sp bp si di
    IR_KIND_BX = 20,
    IR_KIND_BP = 22,
    IR_KIND_SI = 23,
    IR_KIND_DI = 24,
    IR_KIND_EAX = 25, // eax ecx edx ebx esp ebp esi edi
    IR_KIND_ECX = 26,
    IR_KIND_EDX = 27,
    IR_KIND_EBX = 28,
    IR_KIND_ESP = 29,
    IR_KIND_EBP = 30,
    IR_KIND_ESI = 31,
    IR_KIND_EDI = 32,
    IR_KIND_ST0 = 34, // st0 .. st7
    IR_KIND_ST1 = 35,
    IR_KIND_MM0 = 42,  // mm0 .. mm7
    IR_KIND_XMM0 = 50, // xmm0 .. xmm7
    IR_KIND_SEG16_ES = 58, // es cs ss ds fs gs as 16-bit operands
    IR_KIND_SEG32_ES = 64, // es cs ss ds fs gs as 32-bit operands
    IR_KIND_M = 70,        // memory of no fixed size
    IR_KIND_MOFFS = 71,    // direct offset of MOV A0..A3; replaced when completed
    IR_KIND_M8 = 73,
    IR_KIND_M16 = 74,
    IR_KIND_M32 = 75,
    IR_KIND_M64 = 76,
    IR_KIND_M32FP = 77,
    IR_KIND_M64FP = 78,
    IR_KIND_M80FP = 79,
    IR_KIND_M16SI = 80,
    IR_KIND_M32SI = 81,
    IR_KIND_M64SI = 82,
    IR_KIND_M80BCD = 83,
    IR_KIND_EAX_X2 = 92,  // index registers times 2 (eax_x2 .. edi_x2)
    IR_KIND_EAX_X4 = 100, // times 4
    IR_KIND_EAX_X8 = 108, // times 8
    IR_KIND_STR8 = 116,   // implicit string operands, addressed by ESI/EDI
    IR_KIND_STR16 = 117,
    IR_KIND_STR32 = 118,
};

// Values of the `prefix` byte: 0 to 5 come from prefix bytes, 6 and above are variants
// chosen by the instruction's builder. A record never carries both.
enum ir_prefix_value : uint8_t {
    IR_PREFIX_NONE = 0,
    IR_PREFIX_FS = 1,
    IR_PREFIX_LOCK = 3,
    IR_PREFIX_REP = 4,
    IR_PREFIX_REPNE = 5,
    IR_VARIANT_CC_O = 6, // 6 + condition code (o no b nb e ne be nbe s ns p np l nl le nle)
    IR_VARIANT_CC_B = 8,
    IR_VARIANT_CC_NB = 9,
    IR_VARIANT_CC_E = 10,
    IR_VARIANT_CC_NE = 11,
    IR_VARIANT_CC_BE = 12,
    IR_VARIANT_CC_NBE = 13,
    IR_VARIANT_CC_P = 16, // fcmovu
    IR_VARIANT_CC_NP = 17, // fcmovnu
    IR_VARIANT_CC_NLE = 21,
    IR_VARIANT_B = 22,  // byte elements
    IR_VARIANT_W = 23,  // word elements
    IR_VARIANT_D = 24,  // doubleword elements, movd
    IR_VARIANT_Q = 25,  // quadword elements, movq
    IR_VARIANT_DQ = 26, // double quadword
    IR_VARIANT_SS = 27, // scalar single
    IR_VARIANT_SD = 28, // scalar double
    IR_VARIANT_PS = 29, // packed single
    IR_VARIANT_PD = 30, // packed double
    IR_VARIANT_BW = 31, // bytes to words
    IR_VARIANT_WD = 32, // words to doublewords
    IR_VARIANT_DQ_INTERLEAVE = 33, // doublewords to quadwords
    IR_VARIANT_QDQ = 34, // quadwords to double quadword; movq2dq
    IR_VARIANT_WB = 35, // pack words to bytes
    IR_VARIANT_DW = 36, // pack doublewords to words
    IR_VARIANT_MOVDQ2Q = 38,
    IR_VARIANT_CVTPS2PI = 39, // conversions 39 .. 52
    IR_VARIANT_CVTPD2PI = 40,
    IR_VARIANT_CVTTPD2PI = 41,
    IR_VARIANT_CVTPI2PD = 42,
    IR_VARIANT_CVTPD2DQ = 43,
    IR_VARIANT_CVTTPD2DQ = 44,
    IR_VARIANT_CVTDQ2PD = 45,
    IR_VARIANT_CVTPS2PD = 46,
    IR_VARIANT_CVTPD2PS = 47,
    IR_VARIANT_CVTSS2SD = 48,
    IR_VARIANT_CVTSD2SS = 49,
    IR_VARIANT_CVTSD2SI = 50,
    IR_VARIANT_CVTTSD2SI = 51,
    IR_VARIANT_CVTSI2SD = 52,
};

// IR operation ids. Where the export mnemonic depends on the prefix variant the enum
// names the family (IR_OP_CMOV, IR_OP_JCC, IR_OP_CVT ...).
enum ir_op : uint8_t {
    IR_OP_EMPTY = 0,
    IR_OP_NOP, IR_OP_LEA, IR_OP_MOV, IR_OP_CBW, IR_OP_CWDE, IR_OP_CWD, IR_OP_CDQ, IR_OP_MOVSX,
    IR_OP_MOVZX, IR_OP_XCHG, IR_OP_BSWAP, IR_OP_PUSH, IR_OP_POP, IR_OP_PUSHAD, IR_OP_POPAD,
    IR_OP_CMOV, IR_OP_XLAT, IR_OP_XADD, IR_OP_CMPXCHG, IR_OP_SAHF, IR_OP_LAHF, IR_OP_PUSHF,
    IR_OP_PUSHFD, IR_OP_POPF, IR_OP_POPFD, IR_OP_CMC, IR_OP_CLC, IR_OP_STC, IR_OP_CLD, IR_OP_STD,
    IR_OP_ADD,    // 31
    IR_OP_SUB, IR_OP_ADC, IR_OP_SBB, IR_OP_MUL, IR_OP_IMUL1, IR_OP_IMUL2, IR_OP_IMUL3, IR_OP_DIV,
    IR_OP_IDIV, IR_OP_INC, IR_OP_DEC, IR_OP_NEG, IR_OP_CMP, IR_OP_AND, IR_OP_OR, IR_OP_XOR,
    IR_OP_NOT, IR_OP_TEST, IR_OP_ROL, IR_OP_ROR, IR_OP_RCL, IR_OP_RCR, IR_OP_SHL, IR_OP_SHR,
    IR_OP_SAR, IR_OP_SHLD, IR_OP_SHRD,
    IR_OP_DAA,    // 59
    IR_OP_DAS, IR_OP_AAA, IR_OP_AAS, IR_OP_JMP, IR_OP_CALL, IR_OP_RET, IR_OP_JCC, IR_OP_JCXZ,
    IR_OP_LOOP, IR_OP_LOOPE, IR_OP_LOOPNE, IR_OP_BT, IR_OP_BTS, IR_OP_BTR, IR_OP_BTC, IR_OP_BSF,
    IR_OP_BSR, IR_OP_SETCC, IR_OP_TZCNT,
    IR_OP_MOVS,   // 79
    IR_OP_CMPS, IR_OP_STOS, IR_OP_LODS, IR_OP_SCAS, IR_OP_ENTER, IR_OP_LEAVE, IR_OP_CPUID,
    IR_OP_RDTSC, IR_OP_RDRAND, IR_OP_RDSEED, IR_OP_WAIT,
    IR_OP_FINIT,  // 91
    IR_OP_FCLEX, IR_OP_FLDCW, IR_OP_FSTCW, IR_OP_FSTSW, IR_OP_FLDENV, IR_OP_FSTENV, IR_OP_FRSTOR,
    IR_OP_FSAVE, IR_OP_FFREE, IR_OP_FLD, IR_OP_FST, IR_OP_FSTP, IR_OP_FXCH, IR_OP_FCMOV,
    IR_OP_FLD1, IR_OP_FLDL2T, IR_OP_FLDL2E, IR_OP_FLDPI, IR_OP_FLDLG2, IR_OP_FLDLN2, IR_OP_FLDZ,
    IR_OP_FADD,   // 113
    IR_OP_FADDP, IR_OP_FMUL, IR_OP_FMULP, IR_OP_FSUB, IR_OP_FSUBP, IR_OP_FSUBR, IR_OP_FSUBRP,
    IR_OP_FDIV, IR_OP_FDIVP, IR_OP_FDIVR, IR_OP_FDIVRP, IR_OP_FPREM, IR_OP_FPREM1, IR_OP_FCHS,
    IR_OP_FABS, IR_OP_FSQRT, IR_OP_FRNDINT, IR_OP_FSCALE, IR_OP_FCOM, IR_OP_FCOMP, IR_OP_FCOMPP,
    IR_OP_FUCOM, IR_OP_FUCOMP, IR_OP_FUCOMPP, IR_OP_FTST, IR_OP_FXAM, IR_OP_FCOMI, IR_OP_FCOMIP,
    IR_OP_FUCOMI, IR_OP_FUCOMIP, IR_OP_F2XM1, IR_OP_FYL2X, IR_OP_FYL2XP1, IR_OP_FPTAN,
    IR_OP_FPATAN, IR_OP_FSINCOS, IR_OP_FSIN, IR_OP_FCOS,
    IR_OP_EMMS,   // 152
    IR_OP_LDMXCSR, IR_OP_STMXCSR, IR_OP_MOVAPS, IR_OP_MOVUPS, IR_OP_MOVLPS, IR_OP_MOVHLPS,
    IR_OP_MOVHPS, IR_OP_MOVLHPS, IR_OP_MOVNT, IR_OP_MOVMSK, IR_OP_PACKSS, IR_OP_PACKUS,
    IR_OP_UNPCKL, IR_OP_UNPCKH, IR_OP_SHUF, IR_OP_PSHUFLW, IR_OP_PSHUFHW, IR_OP_CVT,
    IR_OP_PADDS,  // 171
    IR_OP_PADDUS, IR_OP_PSUBS, IR_OP_PSUBUS, IR_OP_PMULLW, IR_OP_PMULHW, IR_OP_PMULHUW,
    IR_OP_SSE_MUL, IR_OP_SSE_DIV, IR_OP_PMADDWD, IR_OP_PCMPEQ, IR_OP_PCMPGT, IR_OP_SSE_CMP,
    IR_OP_UCOMIS,
    IR_OP_ANDN,   // 185
    IR_OP_SQRT, IR_OP_PINSRW, IR_OP_PEXTRW, IR_OP_PMAXSW, IR_OP_PMINSW, IR_OP_PAVGB, IR_OP_PSADBW,
    IR_OP_AMD3DNOW,
    IR_OP_UNDEFINED, // 194
    IR_OP_COUNT
};
static_assert(IR_OP_ADD == 31 && IR_OP_DAA == 59 && IR_OP_MOVS == 79 && IR_OP_FINIT == 91);
static_assert(IR_OP_FADD == 113 && IR_OP_EMMS == 152 && IR_OP_PADDS == 171 && IR_OP_ANDN == 185);
static_assert(IR_OP_UNDEFINED == 194);

// One decoded guest instruction (16 bytes). A record whose op is 0 is empty.
struct ir_instruction {
    uint8_t op;               // ir_op
    uint8_t prefix;           // ir_prefix_value: prefix kind or builder variant
    uint8_t length;           // bytes consumed, prefixes included
    uint8_t operand_kinds[3]; // first (destination), second, third; 0 where absent
    uint8_t base;             // memory operand base: 0, 25..32, or 20/22 (16-bit addressing)
    uint8_t index;            // memory operand index: 0, 25..32, 92..115, or 23/24 (16-bit)
    int32_t disp;             // displacement, or absolute address of a direct operand
    int32_t imm;              // immediate (sign-extended), absolute branch target, or 0/1
};
static_assert(sizeof(ir_instruction) == 16);

// Operand-kind queries shared by the decoder and the binder.
int ir_operand_size(uint8_t kind);       // bytes: 1, 2, 4, 8, 10, 16, else 0
bool ir_is_memory_kind(uint8_t kind);    // 70 and 73..83
bool ir_is_immediate_kind(uint8_t kind); // 3..5
// Name of a kind as it appears in export names ("eax", "m32", "eax_x4" ...); NULL for
// kinds that have no name.
const char* ir_operand_kind_name(uint8_t kind);
// The operation's label for diagnostics: its mnemonic where it has only one, otherwise
// the family's label; NULL for ids outside the table. Export mnemonics that depend on the
// prefix variant are the binder's business.
const char* ir_op_label(uint8_t op);
// Position of a memory operand's addressing mode in a 297-entry handler table:
// base slot (0 none, 1..8 EAX..EDI) * 33 + index slot (0 none, 1..8 x1, 9..16 x2,
// 17..24 x4, 25..32 x8); -1 for anything else (the 16-bit address registers).
int ir_mode_index(uint8_t base, uint8_t index);

// Register classes of ir_decode_modrm's reg field.
enum ir_reg_class : int {
    IR_REG_NONE = 0,
    IR_REG_BYTE = 1,
    IR_REG_WORD = 2,
    IR_REG_DWORD = 4,
    IR_REG_MMX = 8,
    IR_REG_XMM = 16,
    IR_REG_SEG16 = -2,
    IR_REG_SEG32 = -4,
};

// Register class that a register r/m operand takes when the r/m size is not a register
// size (the negative sizes "memory of this size or a register").
enum ir_rm_reg_class : int {
    IR_RM_NONE = 0,
    IR_RM_DWORD = 1,
    IR_RM_MMX = 2,
    IR_RM_XMM = 3,
};

// Decoder state of one call; lives on the caller's stack.
struct ir_decoder_state {
    const uint8_t* code;   // host address of guest address 0
    uint32_t start;        // guest address of the instruction's first byte
    uint32_t position;     // guest address of the next byte to read
    ir_instruction* output;
    uint32_t prefix_bits;  // IR_PREFIX_BIT_*
    bool operand_size_32;  // false after a 66 prefix
    // The last ModRM operand.
    uint8_t reg_kind;
    uint8_t rm_kind;
    uint8_t base;
    uint8_t index;
    int32_t disp;
    // How many bytes from `start` may be read; a read beyond them marks the instruction
    // truncated, reads as 0 and fails the decode.
    uint32_t readable;
    bool truncated;
    // Set for a look-ahead decode: failures are not logged.
    bool quiet;
};

enum ir_prefix_bit : uint32_t {
    IR_PREFIX_BIT_ES = 0x1,
    IR_PREFIX_BIT_CS = 0x2,
    IR_PREFIX_BIT_DS = 0x4,
    IR_PREFIX_BIT_SS = 0x8,
    IR_PREFIX_BIT_FS = 0x10,
    IR_PREFIX_BIT_GS = 0x20,
    IR_PREFIX_BIT_OPSIZE = 0x40,
    IR_PREFIX_BIT_ADDRSIZE = 0x80,
    IR_PREFIX_BIT_LOCK = 0x100,
    IR_PREFIX_BIT_REPNE = 0x200,
    IR_PREFIX_BIT_REP = 0x400,
};

// Decodes the instruction at guest `address`; `code` is the host address of guest
// address 0 and `readable` the number of bytes from `address` on that may be read (the
// rest of the mapped region). Returns 0 with `output` filled, or -1 after logging why
// (some refused instructions are refused without a line; the caller logs its own).
// On failure `output` holds what the decoder had completed: op 194 with the prefix kinds
// and the length consumed for an opcode without a builder; op, kinds, length and the first
// prefix kind or variant after a prefix clash ("BUG !!!"); else zero. An instruction that
// runs past `readable`, or past 255 bytes, is refused with an empty record.
// The byte at guest address A is read at `code` + A sign-extended, as threaded code does.
int ir_build(const uint8_t* code, uint32_t address, uint32_t readable, ir_instruction* output);
// The same without a log line on failure: for bytes that are decoded ahead of execution
// and may not be code at all.
int ir_build_quietly(const uint8_t* code, uint32_t address, uint32_t readable, ir_instruction* output);

// The pieces the builders are made of (used by the decoder's own files and by tests).
ir_instruction* ir_decode(ir_decoder_state* state);
int ir_decode_modrm(ir_decoder_state* state, int reg_class, int rm_size, uint8_t* reg_kind_out,
                    uint8_t* rm_kind_out, int rm_reg_class);
ir_instruction* ir_emit(ir_decoder_state* state, uint8_t op, uint8_t first = 0, uint8_t second = 0,
                        uint8_t third = 0);
void ir_set_variant(ir_decoder_state* state, uint8_t value);
uint8_t ir_resolve_operand(ir_decoder_state* state, uint8_t kind);
ir_instruction* ir_undefined(ir_decoder_state* state);

} // namespace ruk::vm
