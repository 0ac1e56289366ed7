// Builders of the general-purpose instructions: the two one-byte tables and the integer
// slots of the 0F tables.
#include <initializer_list>

#include "vm/codegen/ir/ir_internal.h"

namespace ruk::vm::ir_detail {

namespace {

// Fills the decoder's opcode tables with the shape of each integer instruction: its operation,
// operand kinds and operand sizes. Registration runs through the one-byte opcodes and then the 0F
// ones. A plain opcode gets a form built by make, which put copies into static storage before
// handing its address to the tables; an opcode whose ModRM reg field selects the operation gets a
// group of eight rows, passed by address. Operands are listed destination first, so swapping R and
// RM reverses the direction of an instruction.
constexpr uint8_t R = IR_FORM_REG;
constexpr uint8_t RM = IR_FORM_RM;

// reg_class says how the reg field is read and rm_size is the width of the r/m operand in bytes;
// both are narrowed to int8_t and must fit it. Operands not given stay 0.
constexpr ir_form make(uint8_t op, int reg_class, int rm_size, uint8_t first = 0, uint8_t second = 0,
                       uint8_t third = 0, uint8_t flags = 0)
{
    ir_form form;
    form.op = op;
    form.reg_class = static_cast<int8_t>(reg_class);
    form.rm_size = static_cast<int8_t>(rm_size);
    form.flags = flags;
    form.operands[0] = first;
    form.operands[1] = second;
    form.operands[2] = third;
    return form;
}

// A group row on the r/m operand alone (no register in the reg field).
constexpr ir_form row(uint8_t op, int rm_size, uint8_t second = 0)
{
    // The reg field already serves to pick the row, so it cannot name a register as well.
    return make(op, IR_REG_NONE, rm_size, RM, second);
}

// Fills the places in a group that have no instruction, keeping the later rows at their own index.
constexpr ir_form no_row{};
// This and refused_form carry no operation and differ in the flag alone; they are put on whole
// opcodes that are known but not run.
constexpr ir_form undefined_form = make(0, 0, 0, 0, 0, 0, IR_FORM_UNDEFINED);
constexpr ir_form refused_form = make(0, 0, 0, 0, 0, 0, IR_FORM_FAIL);

// The order is the x86 encoding and must not change: the index is both the reg field in group1 and
// bits 3 to 5 of the opcode in register_one_byte. Index 5, SUB, is row /5 of opcode 0x81 and also
// opcodes 0x28 to 0x2D.
constexpr uint8_t alu_ops[8] = {IR_OP_ADD, IR_OP_OR, IR_OP_ADC, IR_OP_SBB,
                                IR_OP_AND, IR_OP_SUB, IR_OP_XOR, IR_OP_CMP};

constexpr ir_group group1(const char* name, int rm_size, uint8_t immediate)
{
    ir_group group{name, {}};
    for (int i = 0; i < 8; ++i) {
        // All eight operations share the operand size and immediate kind, so one loop builds the
        // whole group.
        group.rows[i] = row(alu_ops[i], rm_size, immediate);
    }
    return group;
}

// The shift groups have no row /6: the SAL alias is refused.
constexpr ir_group group2(const char* name, int rm_size, uint8_t count)
{
    // Rows are placed by reg field value, so the empty /6 is needed to keep SAR at /7. The count
    // is an 8-bit immediate, the constant 1 or CL, depending on the caller.
    return ir_group{name,
                    {row(IR_OP_ROL, rm_size, count), row(IR_OP_ROR, rm_size, count), row(IR_OP_RCL, rm_size, count),
                     row(IR_OP_RCR, rm_size, count), row(IR_OP_SHL, rm_size, count), row(IR_OP_SHR, rm_size, count),
                     no_row, row(IR_OP_SAR, rm_size, count)}};
}

constexpr ir_group group3(const char* name, int rm_size, uint8_t immediate)
{
    // TEST alone takes the immediate; the other rows work on the r/m operand by itself. F7 /0 thus
    // has four more bytes than F7 /3, NEG, in the 32-bit group.
    return ir_group{name,
                    {row(IR_OP_TEST, rm_size, immediate), no_row, row(IR_OP_NOT, rm_size), row(IR_OP_NEG, rm_size),
                     row(IR_OP_MUL, rm_size), row(IR_OP_IMUL1, rm_size), row(IR_OP_DIV, rm_size),
                     row(IR_OP_IDIV, rm_size)}};
}

// In these names b, w and l stand for operands of 1, 2 and 4 bytes, and the suffix gives the
// second operand. group1l_i8 is therefore a 4-byte operand with an 8-bit immediate.
constexpr ir_group group1b_i8 = group1("group1b_i8", 1, IR_KIND_I8);
constexpr ir_group group1l_i32 = group1("group1l_i32", 4, IR_KIND_I32);
constexpr ir_group group1l_i8 = group1("group1l_i8", 4, IR_KIND_I8);
constexpr ir_group group1w_i16 = group1("group1w_i16", 2, IR_KIND_I16);
constexpr ir_group group1w_i8 = group1("group1w_i8", 2, IR_KIND_I8);
constexpr ir_group group2b_i8 = group2("group2b_i8", 1, IR_KIND_I8);
constexpr ir_group group2l_i8 = group2("group2l_i8", 4, IR_KIND_I8);
constexpr ir_group group2w_i8 = group2("group2w_i8", 2, IR_KIND_I8);
constexpr ir_group group2b_1 = group2("group2b_1", 1, IR_KIND_CONST_1);
constexpr ir_group group2l_1 = group2("group2l_1", 4, IR_KIND_CONST_1);
constexpr ir_group group2w_1 = group2("group2w_1", 2, IR_KIND_CONST_1);
constexpr ir_group group2b_cl = group2("group2b_cl", 1, IR_KIND_CL);
constexpr ir_group group2l_cl = group2("group2l_cl", 4, IR_KIND_CL);
constexpr ir_group group2w_cl = group2("group2w_cl", 2, IR_KIND_CL);
constexpr ir_group group3b = group3("group3b", 1, IR_KIND_I8);
constexpr ir_group group3l = group3("group3l", 4, IR_KIND_I32);
constexpr ir_group group3w = group3("group3w", 2, IR_KIND_I16);
// Rows left out of an initialiser are value-initialised, which makes them equal to no_row; here
// that is /2 to /7.
constexpr ir_group group4{"group4", {row(IR_OP_INC, 1), row(IR_OP_DEC, 1)}};
// The far call /3 and far jump /5 have no row, and /7 is not an instruction.
constexpr ir_group group5l{"group5l",
                           {row(IR_OP_INC, 4), row(IR_OP_DEC, 4), row(IR_OP_CALL, 4), no_row, row(IR_OP_JMP, 4),
                            no_row, row(IR_OP_PUSH, 4), no_row}};
// The 16-bit form keeps INC and DEC alone; calls, jumps and pushes through an operand are in
// group5l.
constexpr ir_group group5w{"group5w", {row(IR_OP_INC, 2), row(IR_OP_DEC, 2)}};
constexpr ir_group group1al{"group1al", {row(IR_OP_POP, 4)}};
constexpr ir_group group11b{"group11b", {row(IR_OP_MOV, 1, IR_KIND_I8)}};
constexpr ir_group group11l{"group11l", {row(IR_OP_MOV, 4, IR_KIND_I32)}};
constexpr ir_group group11w{"group11w", {row(IR_OP_MOV, 2, IR_KIND_I16)}};
// The bit tests start at /4. The bit number is an 8-bit immediate here, while opcodes 0xA3, 0xAB,
// 0xB3 and 0xBB take it from a register.
constexpr ir_group group8l{"group8l",
                           {no_row, no_row, no_row, no_row, row(IR_OP_BT, 4, IR_KIND_I8), row(IR_OP_BTS, 4, IR_KIND_I8),
                            row(IR_OP_BTR, 4, IR_KIND_I8), row(IR_OP_BTC, 4, IR_KIND_I8)}};
constexpr ir_group group9l{"group9l",
                           {no_row, no_row, no_row, no_row, no_row, no_row, row(IR_OP_RDRAND, 4),
                            row(IR_OP_RDSEED, 4)}};
// Prefetch hints: the operand is consumed and dropped.
constexpr ir_group group16{"group16",
                           {make(IR_OP_NOP, 0, 1, 0, 0, 0, IR_FORM_MODRM),
                            make(IR_OP_NOP, 0, 1, 0, 0, 0, IR_FORM_MODRM)}};
// Multi-byte NOP: the operand is named `m` whatever its encoding.
constexpr ir_group group0l{"group0l", {make(IR_OP_NOP, 0, 4, IR_KIND_M, 0, 0, IR_FORM_MODRM)}};
// The same as group0l for a 2-byte operand, used for 66 0F 1F.
constexpr ir_group group0w{"group0w", {make(IR_OP_NOP, 0, 2, IR_KIND_M, 0, 0, IR_FORM_MODRM)}};

// Holds the forms the tables are pointed at, so it has to last as long as they do. It is shared:
// registering a second ir_tables writes the same values to the same slots.
ir_form forms[IR_TABLE_COUNT][256];

// The copy is needed because callers pass temporaries, which are gone after the call. A second put
// on the same slot changes the form in place. The indices are not checked: table must be below
// IR_TABLE_COUNT and opcode within 0 to 255.
void put(ir_tables& tables, int table, int opcode, const ir_form& form)
{
    forms[table][opcode] = form;
    ir_set_form(tables, table, static_cast<uint8_t>(opcode), &forms[table][opcode]);
}

// Unlike put this makes no copy but passes on the address of the caller's object, so group must
// have static storage, as the constants above do. A temporary would compile and leave a dangling
// address if kept.
void put_group(ir_tables& tables, int table, int opcode, const ir_group& group)
{
    ir_set_group(tables, table, static_cast<uint8_t>(opcode), &group);
}

void register_one_byte(ir_tables& t)
{
    // Opcodes with byte operands are entered in L alone; W receives the forms whose operand
    // shrinks to 16 bits.
    constexpr int W = IR_TABLE_ONE_BYTE_16;
    constexpr int L = IR_TABLE_ONE_BYTE_32;

    // Each operation owns a block of eight opcodes and fills the first six. For SUB, i = 5, base
    // is 0x28: 0x29 is r/m32, r32, 0x2B is the reverse and 0x2D is EAX with a 32-bit immediate.
    // The last two of a block belong to other instructions, some of which are set below.
    for (int i = 0; i < 8; ++i) {
        int base = i * 8;
        uint8_t op = alu_ops[i];
        put(t, L, base + 0, make(op, IR_REG_BYTE, 1, RM, R));
        put(t, L, base + 1, make(op, IR_REG_DWORD, 4, RM, R));
        put(t, W, base + 1, make(op, IR_REG_WORD, 2, RM, R));
        put(t, L, base + 2, make(op, IR_REG_BYTE, 1, R, RM));
        put(t, L, base + 3, make(op, IR_REG_DWORD, 4, R, RM));
        put(t, W, base + 3, make(op, IR_REG_WORD, 2, R, RM));
        // The accumulator is implied and there is no ModRM byte, hence no register class or r/m
        // size.
        put(t, L, base + 4, make(op, 0, 0, IR_KIND_AL, IR_KIND_I8));
        put(t, L, base + 5, make(op, 0, 0, IR_KIND_EAX, IR_KIND_I32));
        put(t, W, base + 5, make(op, 0, 0, IR_KIND_AX, IR_KIND_I16));
    }
    // The opcodes step by 8 through ES, CS, SS and DS, and the kinds after IR_KIND_SEG32_ES must
    // be consecutive in that same order.
    put(t, L, 0x06, make(IR_OP_PUSH, 0, 0, IR_KIND_SEG32_ES + 0));
    put(t, L, 0x0E, make(IR_OP_PUSH, 0, 0, IR_KIND_SEG32_ES + 1));
    put(t, L, 0x16, make(IR_OP_PUSH, 0, 0, IR_KIND_SEG32_ES + 2));
    put(t, L, 0x1E, make(IR_OP_PUSH, 0, 0, IR_KIND_SEG32_ES + 3));

    // These are segment register loads, far returns and jumps, interrupts, port I/O and changes of
    // the interrupt flag.
    for (int opcode : {0x07, 0x17, 0x1F, 0xC4, 0xC5, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xE4, 0xE5, 0xE6, 0xE7,
                       0xEA, 0xEC, 0xED, 0xEE, 0xEF, 0xF1, 0xFA, 0xFB}) {
        put(t, L, opcode, undefined_form);
    }
    // DAA, DAS, AAA, AAS and ENTER are refused without a message of their own.
    for (int opcode : {0x27, 0x2F, 0x37, 0x3F, 0xC8}) {
        put(t, L, opcode, refused_form);
    }

    // The register sits in the low three bits of the opcode, so all eight slots of a family get an
    // equal form. 0x53 is 0x50 + 3, a push of EBX.
    for (int r = 0; r < 8; ++r) {
        put(t, L, 0x40 + r, make(IR_OP_INC, 0, 0, IR_FORM_OP_R32));
        put(t, W, 0x40 + r, make(IR_OP_INC, 0, 0, IR_FORM_OP_R16));
        put(t, L, 0x48 + r, make(IR_OP_DEC, 0, 0, IR_FORM_OP_R32));
        put(t, W, 0x48 + r, make(IR_OP_DEC, 0, 0, IR_FORM_OP_R16));
        put(t, L, 0x50 + r, make(IR_OP_PUSH, 0, 0, IR_FORM_OP_R32));
        put(t, W, 0x50 + r, make(IR_OP_PUSH, 0, 0, IR_FORM_OP_R16));
        put(t, L, 0x58 + r, make(IR_OP_POP, 0, 0, IR_FORM_OP_R32));
        put(t, W, 0x58 + r, make(IR_OP_POP, 0, 0, IR_FORM_OP_R16));
        put(t, L, 0xB0 + r, make(IR_OP_MOV, 0, 0, IR_FORM_OP_R8, IR_KIND_I8));
        put(t, L, 0xB8 + r, make(IR_OP_MOV, 0, 0, IR_FORM_OP_R32, IR_KIND_I32));
        put(t, W, 0xB8 + r, make(IR_OP_MOV, 0, 0, IR_FORM_OP_R16, IR_KIND_I16));
        // 0x90 would exchange EAX with itself; it is entered as a NOP further down.
        if (r != 0) {
            put(t, L, 0x90 + r, make(IR_OP_XCHG, 0, 0, IR_KIND_EAX, IR_FORM_OP_R32));
            put(t, W, 0x90 + r, make(IR_OP_XCHG, 0, 0, IR_KIND_AX, IR_FORM_OP_R16));
        }
    }
    put(t, L, 0x60, make(IR_OP_PUSHAD, 0, 0));
    put(t, L, 0x61, make(IR_OP_POPAD, 0, 0));
    put(t, L, 0x68, make(IR_OP_PUSH, 0, 0, IR_KIND_I32));
    // The three-operand multiply writes the register and only reads r/m. 0x6B differs from 0x69
    // just in its 8-bit immediate.
    put(t, L, 0x69, make(IR_OP_IMUL3, IR_REG_DWORD, 4, R, RM, IR_KIND_I32));
    put(t, W, 0x69, make(IR_OP_IMUL3, IR_REG_WORD, 2, R, RM, IR_KIND_I16));
    put(t, L, 0x6A, make(IR_OP_PUSH, 0, 0, IR_KIND_I8));
    put(t, L, 0x6B, make(IR_OP_IMUL3, IR_REG_DWORD, 4, R, RM, IR_KIND_I8));
    put(t, W, 0x6B, make(IR_OP_IMUL3, IR_REG_WORD, 2, R, RM, IR_KIND_I8));
    // The low four bits of the opcode are the condition: 0x74 is condition 4, equal.
    for (int cc = 0; cc < 16; ++cc) {
        put(t, L, 0x70 + cc, make(IR_OP_JCC, 0, 0, IR_KIND_REL8, 0, 0, IR_FORM_CC));
    }
    put_group(t, L, 0x80, group1b_i8);
    put_group(t, L, 0x81, group1l_i32);
    // 0x82 is an alias of 0x80 in 32-bit code and shares its group.
    put_group(t, L, 0x82, group1b_i8);
    // 0x83 is the short encoding of 0x81: adding 5 to a 32-bit operand takes one immediate byte
    // instead of four.
    put_group(t, L, 0x83, group1l_i8);
    put_group(t, W, 0x81, group1w_i16);
    put_group(t, W, 0x83, group1w_i8);
    put(t, L, 0x84, make(IR_OP_TEST, IR_REG_BYTE, 1, RM, R));
    put(t, L, 0x85, make(IR_OP_TEST, IR_REG_DWORD, 4, RM, R));
    put(t, W, 0x85, make(IR_OP_TEST, IR_REG_WORD, 2, RM, R));
    put(t, L, 0x86, make(IR_OP_XCHG, IR_REG_BYTE, 1, RM, R));
    put(t, L, 0x87, make(IR_OP_XCHG, IR_REG_DWORD, 4, RM, R));
    put(t, L, 0x88, make(IR_OP_MOV, IR_REG_BYTE, 1, RM, R));
    put(t, L, 0x89, make(IR_OP_MOV, IR_REG_DWORD, 4, RM, R));
    put(t, W, 0x89, make(IR_OP_MOV, IR_REG_WORD, 2, RM, R));
    // Here the register is the destination, the reverse of 0x88 and 0x89.
    put(t, L, 0x8A, make(IR_OP_MOV, IR_REG_BYTE, 1, R, RM));
    put(t, L, 0x8B, make(IR_OP_MOV, IR_REG_DWORD, 4, R, RM));
    put(t, W, 0x8B, make(IR_OP_MOV, IR_REG_WORD, 2, R, RM));
    // The reg field names a segment register here, hence the separate register class.
    put(t, W, 0x8C, make(IR_OP_MOV, IR_REG_SEG16, 2, RM, R));
    // LEA with a register operand gets no second kind: it has no address to compute.
    put(t, L, 0x8D, make(IR_OP_LEA, IR_REG_DWORD, 0, R, RM));
    put_group(t, L, 0x8F, group1al);
    put(t, L, 0x90, make(IR_OP_NOP, 0, 0));
    put(t, W, 0x90, make(IR_OP_NOP, 0, 0));
    // Conversions have implied registers and so no operand to show the width; the 16-bit table
    // needs an operation of its own. The flag pushes and pops below are split for the same reason.
    put(t, L, 0x98, make(IR_OP_CWDE, 0, 0));
    put(t, W, 0x98, make(IR_OP_CBW, 0, 0));
    put(t, L, 0x99, make(IR_OP_CDQ, 0, 0));
    put(t, W, 0x99, make(IR_OP_CWD, 0, 0));
    put(t, L, 0x9B, make(IR_OP_WAIT, 0, 0));
    put(t, L, 0x9C, make(IR_OP_PUSHFD, 0, 0));
    put(t, W, 0x9C, make(IR_OP_PUSHF, 0, 0));
    put(t, L, 0x9D, make(IR_OP_POPFD, 0, 0));
    put(t, W, 0x9D, make(IR_OP_POPF, 0, 0));
    put(t, L, 0x9E, make(IR_OP_SAHF, 0, 0));
    put(t, L, 0x9F, make(IR_OP_LAHF, 0, 0));
    // The address follows the opcode directly, with no ModRM byte. 0xA0 and 0xA1 load the
    // accumulator, 0xA2 and 0xA3 store it.
    put(t, L, 0xA0, make(IR_OP_MOV, 0, 0, IR_KIND_AL, IR_KIND_MOFFS));
    put(t, L, 0xA1, make(IR_OP_MOV, 0, 0, IR_KIND_EAX, IR_KIND_MOFFS));
    put(t, W, 0xA1, make(IR_OP_MOV, 0, 0, IR_KIND_AX, IR_KIND_MOFFS));
    put(t, L, 0xA2, make(IR_OP_MOV, 0, 0, IR_KIND_MOFFS, IR_KIND_AL));
    put(t, L, 0xA3, make(IR_OP_MOV, 0, 0, IR_KIND_MOFFS, IR_KIND_EAX));
    put(t, W, 0xA3, make(IR_OP_MOV, 0, 0, IR_KIND_MOFFS, IR_KIND_AX));
    put(t, L, 0xA8, make(IR_OP_TEST, 0, 0, IR_KIND_AL, IR_KIND_I8));
    put(t, L, 0xA9, make(IR_OP_TEST, 0, 0, IR_KIND_EAX, IR_KIND_I32));
    put(t, W, 0xA9, make(IR_OP_TEST, 0, 0, IR_KIND_AX, IR_KIND_I16));
    // The shifts come in three pairs that differ in where the count is from: 0xC0 and 0xC1 an
    // immediate, 0xD0 and 0xD1 the constant 1, 0xD2 and 0xD3 CL.
    put_group(t, L, 0xC0, group2b_i8);
    put_group(t, L, 0xC1, group2l_i8);
    put_group(t, W, 0xC1, group2w_i8);
    // The immediate is the number of argument bytes dropped from the stack after the return
    // address; 0xC3 drops none.
    put(t, L, 0xC2, make(IR_OP_RET, 0, 0, IR_KIND_I16));
    put(t, L, 0xC3, make(IR_OP_RET, 0, 0));
    put_group(t, L, 0xC6, group11b);
    put_group(t, L, 0xC7, group11l);
    put_group(t, W, 0xC7, group11w);
    put(t, L, 0xC9, make(IR_OP_LEAVE, 0, 0));
    put_group(t, L, 0xD0, group2b_1);
    put_group(t, L, 0xD1, group2l_1);
    put_group(t, W, 0xD1, group2w_1);
    put_group(t, L, 0xD2, group2b_cl);
    put_group(t, L, 0xD3, group2l_cl);
    put_group(t, W, 0xD3, group2w_cl);
    put(t, L, 0xD7, make(IR_OP_XLAT, 0, 0));
    // The loop instructions and JCXZ exist with an 8-bit displacement only, so they have no
    // counterpart among the 0F opcodes, unlike the conditional jumps.
    put(t, L, 0xE0, make(IR_OP_LOOPNE, 0, 0, IR_KIND_REL8));
    put(t, L, 0xE1, make(IR_OP_LOOPE, 0, 0, IR_KIND_REL8));
    put(t, L, 0xE2, make(IR_OP_LOOP, 0, 0, IR_KIND_REL8));
    put(t, L, 0xE3, make(IR_OP_JCXZ, 0, 0, IR_KIND_REL8));
    put(t, L, 0xE8, make(IR_OP_CALL, 0, 0, IR_KIND_REL32));
    put(t, L, 0xE9, make(IR_OP_JMP, 0, 0, IR_KIND_REL32));
    put(t, L, 0xEB, make(IR_OP_JMP, 0, 0, IR_KIND_REL8));
    put(t, L, 0xF5, make(IR_OP_CMC, 0, 0));
    put_group(t, L, 0xF6, group3b);
    put_group(t, L, 0xF7, group3l);
    put_group(t, W, 0xF7, group3w);
    put(t, L, 0xF8, make(IR_OP_CLC, 0, 0));
    put(t, L, 0xF9, make(IR_OP_STC, 0, 0));
    put(t, L, 0xFC, make(IR_OP_CLD, 0, 0));
    put(t, L, 0xFD, make(IR_OP_STD, 0, 0));
    put_group(t, L, 0xFE, group4);
    put_group(t, L, 0xFF, group5l);
    put_group(t, W, 0xFF, group5w);
}

void register_two_byte(ir_tables& t)
{
    // L and W name other tables than in register_one_byte: 0F without a prefix, and 0F behind the
    // 66 prefix.
    constexpr int L = IR_TABLE_0F;
    constexpr int W = IR_TABLE_66_0F;

    // UD2 is a real instruction meant to fault, so it gets an operation of its own rather than
    // undefined_form.
    put(t, L, 0x0B, make(IR_OP_UNDEFINED, 0, 0));
    put(t, L, 0x0D, make(IR_OP_NOP, 0, 1, RM));
    put_group(t, L, 0x18, group16);
    put_group(t, L, 0x1F, group0l);
    put_group(t, W, 0x1F, group0w);
    put(t, L, 0x31, make(IR_OP_RDTSC, 0, 0));
    // Four families share the condition numbering, so 0x45, 0x85 and 0x95 all test condition 5,
    // not equal. SETcc writes one byte whatever the operand size and has no 16-bit entry.
    for (int cc = 0; cc < 16; ++cc) {
        put(t, L, 0x40 + cc, make(IR_OP_CMOV, IR_REG_DWORD, 4, R, RM, 0, IR_FORM_CC));
        put(t, W, 0x40 + cc, make(IR_OP_CMOV, IR_REG_WORD, 2, R, RM, 0, IR_FORM_CC));
        put(t, L, 0x80 + cc, make(IR_OP_JCC, 0, 0, IR_KIND_REL32, 0, 0, IR_FORM_CC));
        put(t, L, 0x90 + cc, make(IR_OP_SETCC, 0, 1, RM, 0, 0, IR_FORM_CC));
    }
    put(t, L, 0xA2, make(IR_OP_CPUID, 0, 0));
    put(t, L, 0xA3, make(IR_OP_BT, IR_REG_DWORD, 4, RM, R));
    // The operands are the destination, the register that supplies the bits shifted in, and the
    // count.
    put(t, L, 0xA4, make(IR_OP_SHLD, IR_REG_DWORD, 4, RM, R, IR_KIND_I8));
    put(t, L, 0xA5, make(IR_OP_SHLD, IR_REG_DWORD, 4, RM, R, IR_KIND_CL));
    put(t, L, 0xAB, make(IR_OP_BTS, IR_REG_DWORD, 4, RM, R));
    put(t, L, 0xAC, make(IR_OP_SHRD, IR_REG_DWORD, 4, RM, R, IR_KIND_I8));
    put(t, L, 0xAD, make(IR_OP_SHRD, IR_REG_DWORD, 4, RM, R, IR_KIND_CL));
    put(t, L, 0xAF, make(IR_OP_IMUL2, IR_REG_DWORD, 4, R, RM));
    put(t, W, 0xAF, make(IR_OP_IMUL2, IR_REG_WORD, 2, R, RM));
    put(t, L, 0xB0, make(IR_OP_CMPXCHG, IR_REG_BYTE, 1, RM, R));
    // The accumulator that is compared is implied by the operation and does not appear among the
    // operands.
    put(t, L, 0xB1, make(IR_OP_CMPXCHG, IR_REG_DWORD, 4, RM, R));
    put(t, W, 0xB1, make(IR_OP_CMPXCHG, IR_REG_WORD, 2, RM, R));
    put(t, L, 0xB3, make(IR_OP_BTR, IR_REG_DWORD, 4, RM, R));
    // In the extending moves the register class gives the destination width and rm_size the source
    // width: 0xB6 widens 1 byte to 4, 0xB7 widens 2 bytes to 4.
    put(t, L, 0xB6, make(IR_OP_MOVZX, IR_REG_DWORD, 1, R, RM));
    put(t, W, 0xB6, make(IR_OP_MOVZX, IR_REG_WORD, 1, R, RM));
    put(t, L, 0xB7, make(IR_OP_MOVZX, IR_REG_DWORD, 2, R, RM));
    put_group(t, L, 0xBA, group8l);
    put(t, L, 0xBB, make(IR_OP_BTC, IR_REG_DWORD, 4, RM, R));
    put(t, L, 0xBC, make(IR_OP_BSF, IR_REG_DWORD, 4, R, RM));
    put(t, L, 0xBD, make(IR_OP_BSR, IR_REG_DWORD, 4, R, RM));
    put(t, L, 0xBE, make(IR_OP_MOVSX, IR_REG_DWORD, 1, R, RM));
    put(t, W, 0xBE, make(IR_OP_MOVSX, IR_REG_WORD, 1, R, RM));
    put(t, L, 0xBF, make(IR_OP_MOVSX, IR_REG_DWORD, 2, R, RM));
    put(t, L, 0xC0, make(IR_OP_XADD, IR_REG_BYTE, 1, RM, R));
    put(t, L, 0xC1, make(IR_OP_XADD, IR_REG_DWORD, 4, RM, R));
    put(t, W, 0xC1, make(IR_OP_XADD, IR_REG_WORD, 2, RM, R));
    put_group(t, L, 0xC7, group9l);
    for (int r = 0; r < 8; ++r) {
        put(t, L, 0xC8 + r, make(IR_OP_BSWAP, 0, 0, IR_FORM_OP_R32));
    }
    // The F3 prefix turns the encoding of BSF into TZCNT, which differs for a zero source, so it
    // needs a slot apart from 0xBC above.
    put(t, IR_TABLE_F3_0F, 0xBC, make(IR_OP_TZCNT, IR_REG_DWORD, 4, R, RM));
}

} // namespace

// The two calls fill different tables, so their order does not matter.
void ir_register_integer(ir_tables& tables)
{
    register_one_byte(tables);
    register_two_byte(tables);
}

} // namespace ruk::vm::ir_detail
