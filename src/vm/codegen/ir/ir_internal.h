// Private to the decoder's files: how builders are held in the six opcode tables.
#pragma once

#include "vm/codegen/ir/ir.h"

namespace ruk::vm::ir_detail {

// A builder gets the decoder state, the opcode byte that chose it and its row data.
using ir_builder = ir_instruction* (*)(ir_decoder_state* state, uint8_t opcode, const void* data);

struct ir_slot {
    ir_builder build = nullptr;
    const void* data = nullptr;
};

enum ir_table_id : int {
    IR_TABLE_ONE_BYTE_16 = 0,
    IR_TABLE_ONE_BYTE_32 = 1,
    IR_TABLE_0F = 2,
    IR_TABLE_66_0F = 3,
    IR_TABLE_F3_0F = 4,
    IR_TABLE_F2_0F = 5,
    IR_TABLE_COUNT = 6,
};

using ir_tables = ir_slot[IR_TABLE_COUNT][256];

// Placeholders in a form's operand list, replaced when the form is built.
enum ir_form_operand : uint8_t {
    IR_FORM_REG = 0xF0,   // the register named by the ModRM reg field
    IR_FORM_RM = 0xF1,    // the ModRM r/m operand
    IR_FORM_OP_R8 = 0xF2, // byte register in the opcode's low three bits
    IR_FORM_OP_R16 = 0xF3,
    IR_FORM_OP_R32 = 0xF4,
};

enum ir_form_flag : uint8_t {
    IR_FORM_MODRM = 0x1,      // consume a ModRM operand even if no placeholder names it
    IR_FORM_CC = 0x2,         // variant = 6 + low four bits of the opcode
    IR_FORM_FAIL = 0x4,       // refuse without a message
    IR_FORM_UNDEFINED = 0x8,  // accepted only to be marked undefined
    IR_FORM_SPLIT_REG = 0x10, // register r/m: use `alt_op` instead of `op`
};

// One instruction form as table data; the generic builder decodes it.
struct ir_form {
    uint8_t op = 0;
    uint8_t variant = 0;
    int8_t reg_class = 0;    // ir_reg_class of the reg field
    int8_t rm_size = 0;      // size handed to ir_decode_modrm
    int8_t rm_reg_class = 0; // ir_rm_reg_class
    uint8_t flags = 0;
    uint8_t operands[3] = {0, 0, 0};
    uint8_t alt_op = 0;
};

// A group: the builder of a row is picked by the reg field of the ModRM byte.
struct ir_group {
    const char* name;
    ir_form rows[8]; // op 0: no builder
};

ir_instruction* ir_build_form(ir_decoder_state* state, uint8_t opcode, const void* data);
ir_instruction* ir_build_group(ir_decoder_state* state, uint8_t opcode, const void* data);

// Byte access within the readable range; beyond it the decode is marked failed.
uint8_t ir_read_u8(ir_decoder_state* state);
uint8_t ir_peek_u8(ir_decoder_state* state);

// Logs one error line of the decoder, unless the instruction already ran out of bytes
// (then only the truncation is reported).
void ir_log_error(ir_decoder_state* state, unsigned long line, const char* format, ...);

void ir_register_integer(ir_tables& tables);
void ir_register_x87(ir_tables& tables);
void ir_register_sse(ir_tables& tables);

inline void ir_set_form(ir_tables& tables, int table, uint8_t opcode, const ir_form* form)
{
    tables[table][opcode] = ir_slot{ir_build_form, form};
}

inline void ir_set_group(ir_tables& tables, int table, uint8_t opcode, const ir_group* group)
{
    tables[table][opcode] = ir_slot{ir_build_group, group};
}

} // namespace ruk::vm::ir_detail

#define IR_LOG_ERROR(state, ...) ::ruk::vm::ir_detail::ir_log_error((state), __LINE__, __VA_ARGS__)
