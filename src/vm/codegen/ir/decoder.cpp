// The table-driven x86 decoder: prefix loop, table choice, ModRM/SIB, operand completion.
#include <cstdarg>
#include <cstring>

#include "platform/libc.h"
#include "vm/codegen/ir/ir_internal.h"
#include "platform/log.h"

namespace ruk::vm {

using namespace ir_detail;

namespace {

// The decoder's log lines name the decoder, not the file of the builder that failed.
constexpr const char* ir_log_source = "src/vm/codegen/ir";

// An instruction longer than this cannot be told in the record's 8-bit length.
constexpr uint32_t ir_max_length = 255;

// Tables are filled once, on the first decode; C++ runs a function-local static's initializer a
// single time even if several threads arrive together. The storage is itself static, so the
// pointer stays valid for the life of the process.
const ir_tables& builder_tables()
{
    static const ir_tables* tables = [] {
        static ir_tables storage;
        ir_register_integer(storage);
        ir_register_x87(storage);
        ir_register_sse(storage);
        return &storage;
    }();
    return *tables;
}

// Two limits apply to an offset from the instruction's start: the readable bytes and the 255 that
// fit the length field. With `readable` 3, offsets 0 to 2 pass and offset 3 fails. The flag is not
// cleared here, so one failed read condemns the whole decode.
bool read_allowed(ir_decoder_state* state, uint32_t offset)
{
    if (offset >= state->readable || offset >= ir_max_length) {
        state->truncated = true;
        return false;
    }
    return true;
}

// Only the start address is sign-extended; callers then index forward from it, so the bytes of one
// instruction are contiguous in host memory. Start 0x80001000 gives `code` - 0x7FFFF000.
const uint8_t* host_start(const ir_decoder_state* state)
{
    // Guest addresses reach host memory sign-extended, as in threaded code.
    return state->code + static_cast<int64_t>(static_cast<int32_t>(state->start));
}

// Takes 1, 2 or 4 bytes in little-endian order and advances the position past them. The narrowing
// cast extends the sign: the single byte FE gives -2. Bytes past the limit count as 0, and `build`
// then discards the record.
int32_t read_signed(ir_decoder_state* state, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint32_t>(ir_read_u8(state)) << (8 * i);
    }
    if (bytes == 1) {
        return static_cast<int8_t>(value);
    }
    if (bytes == 2) {
        return static_cast<int16_t>(value);
    }
    return static_cast<int32_t>(value);
}

// Stores the prefix kinds of the prefix bits; false on a clash with a variant or with
// another prefix kind.
bool apply_prefix_kinds(ir_decoder_state* state)
{
    // ES, CS, SS, DS, GS and the two size prefixes have no entry, so they never reach the record
    // and cannot clash.
    static const struct {
        uint32_t bit;
        uint8_t kind;
    } kinds[] = {
        {IR_PREFIX_BIT_FS, IR_PREFIX_FS},
        {IR_PREFIX_BIT_LOCK, IR_PREFIX_LOCK},
        {IR_PREFIX_BIT_REPNE, IR_PREFIX_REPNE},
        {IR_PREFIX_BIT_REP, IR_PREFIX_REP},
    };
    for (const auto& entry : kinds) {
        if ((state->prefix_bits & entry.bit) == 0) {
            continue;
        }
        // The field is already taken by a variant from `ir_set_variant` or by an earlier entry of
        // this table. With both FS and LOCK, FS is stored first and LOCK then fails, leaving 1 in
        // the record. The outcome follows the table order, not the order of the prefix bytes.
        if (state->output->prefix != 0) {
            IR_LOG_ERROR(state, "BUG !!!\n");
            return false;
        }
        state->output->prefix = entry.kind;
    }
    return true;
}

bool is_x87_register(uint8_t kind)
{
    return kind >= IR_KIND_ST0 && kind <= IR_KIND_ST0 + 7;
}

// Covers kinds 77 to 83, which include the integer and BCD memory forms as well as the
// floating-point ones.
bool is_x87_memory(uint8_t kind)
{
    return kind >= IR_KIND_M32FP && kind <= IR_KIND_M80BCD;
}

void copy_address(ir_decoder_state* state)
{
    state->output->base = state->base;
    state->output->index = state->index;
    state->output->disp = state->disp;
}

// Gives a direct-offset operand the width of the register it is paired with; any size other than
// 1, 2 or 4 becomes memory of no fixed size.
uint8_t memory_kind_of_size(int size)
{
    switch (size) {
    case 1:
        return IR_KIND_M8;
    case 2:
        return IR_KIND_M16;
    case 4:
        return IR_KIND_M32;
    default:
        return IR_KIND_M;
    }
}

} // namespace

namespace ir_detail {

uint8_t ir_read_u8(ir_decoder_state* state)
{
    uint32_t offset = state->position - state->start;
    // The position moves even when the read is refused, so later reads stay beyond the limit too.
    // The offset is taken before this step because it belongs to the byte being read.
    state->position += 1;
    if (!read_allowed(state, offset)) {
        return 0;
    }
    return host_start(state)[offset];
}

// Leaves the byte unconsumed, so a builder can look at ModRM before `ir_decode_modrm` reads it. A
// peek past the limit still marks the instruction truncated.
uint8_t ir_peek_u8(ir_decoder_state* state)
{
    uint32_t offset = state->position - state->start;
    if (!read_allowed(state, offset)) {
        return 0;
    }
    return host_start(state)[offset];
}

void ir_log_error(ir_decoder_state* state, unsigned long line, const char* format, ...)
{
    // A truncated instruction makes builders work on zero bytes, so their complaints would
    // mislead; `build` reports the truncation itself.
    if (state->truncated || state->quiet) {
        return;
    }
    va_list args;
    va_start(args, format);
    platform::log_vprintf(platform::LOG_LEVEL_ERROR, ir_log_source, line, format, args);
    va_end(args);
}

} // namespace ir_detail

namespace {

int build(const uint8_t* code, uint32_t address, uint32_t readable, ir_instruction* output, bool quiet)
{
    ir_decoder_state state;
    libc::memset(&state, 0, sizeof state);
    // The record must start zeroed: `apply_prefix_kinds` takes a nonzero prefix for a clash, and
    // fields that a form does not use are left as they are here.
    libc::memset(output, 0, sizeof *output);
    state.code = code;
    state.position = address;
    state.output = output;
    state.readable = readable;
    state.quiet = quiet;
    ir_instruction* result = ir_decode(&state);
    // Tested before the result, because a builder that read zeros past the limit may still have
    // returned a complete-looking record. Clearing the output keeps such a record from the caller.
    if (state.truncated) {
        libc::memset(output, 0, sizeof *output);
        if (quiet) {
            return -1;
        }
        // Below 255 the end of readable memory was the tighter limit; otherwise the length limit
        // was reached first.
        if (readable < ir_max_length) {
            platform::log_printf(platform::LOG_LEVEL_ERROR, ir_log_source, __LINE__,
                       "instruction @ 0x%08x runs past readable memory\n", address);
        } else {
            platform::log_printf(platform::LOG_LEVEL_ERROR, ir_log_source, __LINE__,
                       "instruction @ 0x%08x is longer than %u bytes\n", address, ir_max_length);
        }
        return -1;
    }
    return result != nullptr ? 0 : -1;
}

} // namespace

int ir_build(const uint8_t* code, uint32_t address, uint32_t readable, ir_instruction* output)
{
    return build(code, address, readable, output, false);
}

int ir_build_quietly(const uint8_t* code, uint32_t address, uint32_t readable, ir_instruction* output)
{
    return build(code, address, readable, output, true);
}

// Expects `position` at the first byte, with `output` zeroed and `truncated` false, since it
// resets none of these. It returns the finished record, or null when a read was refused, the
// opcode has no builder or the builder failed.
ir_instruction* ir_decode(ir_decoder_state* state)
{
    state->start = state->position;
    state->prefix_bits = 0;
    state->operand_size_32 = true;
    uint8_t byte = 0;
    // Prefixes are gathered as bits, so a repeated prefix counts once and their order is lost. An
    // endless run of prefix bytes still stops, because `ir_read_u8` refuses the byte at offset
    // 255.
    for (;;) {
        byte = ir_read_u8(state);
        if (state->truncated) {
            return nullptr;
        }
        uint32_t bit = 0;
        switch (byte) {
        case 0x26: bit = IR_PREFIX_BIT_ES; break;
        case 0x2E: bit = IR_PREFIX_BIT_CS; break;
        case 0x36: bit = IR_PREFIX_BIT_SS; break;
        case 0x3E: bit = IR_PREFIX_BIT_DS; break;
        case 0x64: bit = IR_PREFIX_BIT_FS; break;
        case 0x65: bit = IR_PREFIX_BIT_GS; break;
        case 0x66: bit = IR_PREFIX_BIT_OPSIZE; break;
        case 0x67: bit = IR_PREFIX_BIT_ADDRSIZE; break;
        case 0xF0: bit = IR_PREFIX_BIT_LOCK; break;
        case 0xF2: bit = IR_PREFIX_BIT_REPNE; break;
        case 0xF3: bit = IR_PREFIX_BIT_REP; break;
        default: break;
        }
        if (bit == 0) {
            break;
        }
        state->prefix_bits |= bit;
        if (byte == 0x66) {
            state->operand_size_32 = false;
        }
    }

    const ir_tables& tables = builder_tables();
    const ir_slot* slot;
    uint8_t opcode = byte;
    if (byte == 0x0F) {
        opcode = ir_read_u8(state);
        if (state->truncated) {
            return nullptr;
        }
        const char* table_text;
        // One table is chosen by precedence: 66 first, then F3, then F2. When 66 wins, an F2 or F3
        // bit stays set and is later treated as an ordinary prefix.
        if (!state->operand_size_32) {
            slot = &tables[IR_TABLE_66_0F][opcode];
            table_text = "660f";
        } else if ((state->prefix_bits & IR_PREFIX_BIT_REP) != 0) {
            // Here F3 is part of the opcode and not a repeat prefix. Left set, it would be stored
            // by `apply_prefix_kinds` and clash with the variant that the form may have chosen.
            state->prefix_bits &= ~static_cast<uint32_t>(IR_PREFIX_BIT_REP);
            slot = &tables[IR_TABLE_F3_0F][opcode];
            table_text = "f30f";
        } else if ((state->prefix_bits & IR_PREFIX_BIT_REPNE) != 0) {
            state->prefix_bits &= ~static_cast<uint32_t>(IR_PREFIX_BIT_REPNE);
            slot = &tables[IR_TABLE_F2_0F][opcode];
            table_text = "f20f";
        } else {
            slot = &tables[IR_TABLE_0F][opcode];
            table_text = "0f";
        }
        if (slot->build == nullptr) {
            IR_LOG_ERROR(state, "failed to build an instruction @ 0x%08x (opcode=0x%s%02x)\n", state->start,
                         table_text, opcode);
            // Called only to fill the record with the undefined op, the prefix kind and the length
            // so far; its result is ignored and the decode still fails.
            ir_undefined(state);
            return nullptr;
        }
    } else {
        slot = &tables[state->operand_size_32 ? IR_TABLE_ONE_BYTE_32 : IR_TABLE_ONE_BYTE_16][opcode];
        if (slot->build == nullptr) {
            IR_LOG_ERROR(state, "failed to build an instruction @ 0x%08x (opcode=0x%s%02x)\n", state->start,
                         state->operand_size_32 ? "" : "66", opcode);
            ir_undefined(state);
            return nullptr;
        }
    }
    // Builders that read no ModRM byte must find an empty operand here, not one left from an
    // earlier use of the state.
    state->reg_kind = 0;
    state->rm_kind = 0;
    state->base = 0;
    state->index = 0;
    state->disp = 0;
    return slot->build(state, opcode, slot->data);
}

// Reads ModRM, then any SIB byte and displacement, leaving the position at the first immediate
// byte; immediates must therefore be read afterwards. The operand stays in the state until
// `ir_emit` copies it. The raw reg field is returned whatever the class, and either out pointer
// may be null. For 44 24 08, mod is 1, reg 0 and rm 4; SIB 24 then gives base ESP, no index and
// displacement 8.
int ir_decode_modrm(ir_decoder_state* state, int reg_class, int rm_size, uint8_t* reg_kind_out,
                    uint8_t* rm_kind_out, int rm_reg_class)
{
    uint8_t modrm = ir_read_u8(state);
    int mod = modrm >> 6;
    int reg = (modrm >> 3) & 7;
    int rm = modrm & 7;

    uint8_t reg_kind = 0;
    switch (reg_class) {
    case IR_REG_BYTE: reg_kind = static_cast<uint8_t>(IR_KIND_AL + reg); break;
    case IR_REG_WORD: reg_kind = static_cast<uint8_t>(IR_KIND_AX + reg); break;
    case IR_REG_DWORD: reg_kind = static_cast<uint8_t>(IR_KIND_EAX + reg); break;
    case IR_REG_MMX: reg_kind = static_cast<uint8_t>(IR_KIND_MM0 + reg); break;
    case IR_REG_XMM: reg_kind = static_cast<uint8_t>(IR_KIND_XMM0 + reg); break;
    // There are six segment registers, so reg values 6 and 7 yield kind 0 instead of running into
    // the kinds that follow.
    case IR_REG_SEG16: reg_kind = reg < 6 ? static_cast<uint8_t>(IR_KIND_SEG16_ES + reg) : 0; break;
    case IR_REG_SEG32: reg_kind = reg < 6 ? static_cast<uint8_t>(IR_KIND_SEG32_ES + reg) : 0; break;
    default: break;
    }
    state->reg_kind = reg_kind;
    if (reg_kind_out != nullptr) {
        *reg_kind_out = reg_kind;
    }

    state->rm_kind = 0;
    state->base = 0;
    state->index = 0;
    state->disp = 0;

    if (mod == 3) {
        uint8_t kind = 0;
        switch (rm_size) {
        case 1: kind = static_cast<uint8_t>(IR_KIND_AL + rm); break;
        case 2: kind = static_cast<uint8_t>(IR_KIND_AX + rm); break;
        case 4: kind = static_cast<uint8_t>(IR_KIND_EAX + rm); break;
        case 8: kind = static_cast<uint8_t>(IR_KIND_MM0 + rm); break;
        case 16: kind = static_cast<uint8_t>(IR_KIND_XMM0 + rm); break;
        default:
            // Sizes that name no register leave the choice to `rm_reg_class`. With size -8 and
            // IR_RM_XMM, a register operand is an XMM register while a memory operand is 64 bits
            // wide.
            switch (rm_reg_class) {
            case IR_RM_DWORD: kind = static_cast<uint8_t>(IR_KIND_EAX + rm); break;
            case IR_RM_MMX: kind = static_cast<uint8_t>(IR_KIND_MM0 + rm); break;
            case IR_RM_XMM: kind = static_cast<uint8_t>(IR_KIND_XMM0 + rm); break;
            default: break;
            }
            break;
        }
        state->rm_kind = kind;
        if (rm_kind_out != nullptr) {
            *rm_kind_out = kind;
        }
        return reg;
    }

    uint8_t kind;
    switch (rm_size) {
    case 1: kind = IR_KIND_M8; break;
    case 2: kind = IR_KIND_M16; break;
    case 4: kind = IR_KIND_M32; break;
    case 8:
    case -8: kind = IR_KIND_M64; break;
    default: kind = IR_KIND_M; break;
    }
    state->rm_kind = kind;
    if (rm_kind_out != nullptr) {
        *rm_kind_out = kind;
    }

    if ((state->prefix_bits & IR_PREFIX_BIT_ADDRSIZE) == 0) {
        // In 32-bit addressing rm 4 does not mean ESP but announces a SIB byte, which comes before
        // the displacement.
        if (rm == 4) {
            uint8_t sib = ir_read_u8(state);
            int scale = sib >> 6;
            int idx = (sib >> 3) & 7;
            int b = sib & 7;
            // Base 5 with mod 0 means no base and a 32-bit displacement; EBP as a base needs mod 1
            // or 2.
            if (mod == 0 && b == 5) {
                state->base = 0;
                state->disp = read_signed(state, 4);
            } else {
                state->base = static_cast<uint8_t>(IR_KIND_EAX + b);
                if (mod == 1) {
                    state->disp = read_signed(state, 1);
                } else if (mod == 2) {
                    state->disp = read_signed(state, 4);
                }
            }
            // Index 4 means no index, since ESP cannot be one.
            if (idx != 4) {
                static const uint8_t scaled[4] = {IR_KIND_EAX, IR_KIND_EAX_X2, IR_KIND_EAX_X4, IR_KIND_EAX_X8};
                // Each scale has its own run of eight kinds in register order: scale 2 with index
                // 6 gives 100 + 6 = 106, ESI times 4.
                state->index = static_cast<uint8_t>(scaled[scale] + idx);
            }
        } else if (rm == 5 && mod == 0) {
            // With no base or index, the displacement is the absolute address.
            state->disp = read_signed(state, 4);
        } else {
            state->base = static_cast<uint8_t>(IR_KIND_EAX + rm);
            if (mod == 1) {
                state->disp = read_signed(state, 1);
            } else if (mod == 2) {
                state->disp = read_signed(state, 4);
            }
        }
    } else {
        // Both tables are indexed by rm: rm 0 is BX+SI, while rm 4 is SI alone, kept as an index
        // with no base.
        static const uint8_t bases[8] = {IR_KIND_BX, IR_KIND_BX, IR_KIND_BP, IR_KIND_BP, 0, 0, IR_KIND_BP, IR_KIND_BX};
        static const uint8_t indexes[8] = {IR_KIND_SI, IR_KIND_DI, IR_KIND_SI, IR_KIND_DI, IR_KIND_SI, IR_KIND_DI, 0, 0};
        // This encoding replaces plain BP with a bare 16-bit displacement.
        if (rm == 6 && mod == 0) {
            state->disp = read_signed(state, 2);
        } else {
            state->base = bases[rm];
            state->index = indexes[rm];
            if (mod == 1) {
                state->disp = read_signed(state, 1);
            } else if (mod == 2) {
                state->disp = read_signed(state, 2);
            }
        }
    }
    return reg;
}

// The variant shares its field with the prefix kind, so it must be set before `ir_emit`, whose
// clash check would otherwise miss it.
void ir_set_variant(ir_decoder_state* state, uint8_t value)
{
    state->output->prefix = value;
}

// Reads an immediate's bytes at the current position and returns the kind to record; kinds that
// need no bytes, such as registers, pass through. The record has a single `imm`, so a second
// immediate would replace the first.
uint8_t ir_resolve_operand(ir_decoder_state* state, uint8_t kind)
{
    switch (kind) {
    case IR_KIND_CONST_0:
        state->output->imm = 0;
        return IR_KIND_I8;
    case IR_KIND_CONST_1:
        state->output->imm = 1;
        return IR_KIND_I8;
    case IR_KIND_I8:
        state->output->imm = read_signed(state, 1);
        return kind;
    case IR_KIND_I16:
        state->output->imm = read_signed(state, 2);
        return kind;
    case IR_KIND_I32:
        state->output->imm = read_signed(state, 4);
        return kind;
    case IR_KIND_REL8:
    case IR_KIND_REL16:
    case IR_KIND_REL32: {
        int bytes = kind == IR_KIND_REL8 ? 1 : kind == IR_KIND_REL16 ? 2 : 4;
        int32_t displacement = read_signed(state, bytes);
        // Targets count from the end of the instruction, so the displacement must be read first
        // and be its last bytes. EB FE at 0x401000 gives 0x401002 - 2 = 0x401000. The unsigned
        // addition wraps at 32 bits.
        state->output->imm = static_cast<int32_t>(state->position + static_cast<uint32_t>(displacement));
        return IR_KIND_I32;
    }
    default:
        return kind;
    }
}

// Completes the record in encoding order: ModRM and its displacement have already been consumed,
// then immediates are read from first operand to third. A prefix clash returns null before any
// immediate or address is stored.
ir_instruction* ir_emit(ir_decoder_state* state, uint8_t op, uint8_t first, uint8_t second, uint8_t third)
{
    ir_instruction* out = state->output;
    out->op = op;
    out->operand_kinds[0] = first;
    out->operand_kinds[1] = second;
    out->operand_kinds[2] = third;
    // This length serves the clash and x87 exits, which read nothing further; the others update it
    // below. The cast loses nothing, because a read beyond 255 bytes has already marked the decode
    // truncated.
    out->length = static_cast<uint8_t>(state->position - state->start);
    if (!apply_prefix_kinds(state)) {
        return nullptr;
    }
    if (is_x87_register(first)) {
        if (is_x87_memory(second)) {
            copy_address(state);
        }
        return out;
    }
    if (is_x87_memory(first)) {
        copy_address(state);
        return out;
    }
    for (int i = 0; i < 3; ++i) {
        out->operand_kinds[i] = ir_resolve_operand(state, out->operand_kinds[i]);
    }
    out->length = static_cast<uint8_t>(state->position - state->start);
    if (ir_is_memory_kind(out->operand_kinds[0]) || ir_is_memory_kind(out->operand_kinds[1])) {
        copy_address(state);
        return out;
    }
    // The direct offset follows the opcode without ModRM, so it is read here. For A1, the operands
    // are EAX and MOFFS: the size of EAX turns the latter into M32, four offset bytes go to
    // `disp`, and the length becomes 5. The address-size prefix shortens the offset to two bytes.
    for (int i = 0; i < 2; ++i) {
        if (out->operand_kinds[i] != IR_KIND_MOFFS) {
            continue;
        }
        out->operand_kinds[i] = memory_kind_of_size(ir_operand_size(out->operand_kinds[1 - i]));
        bool address_16 = (state->prefix_bits & IR_PREFIX_BIT_ADDRSIZE) != 0;
        out->disp = read_signed(state, address_16 ? 2 : 4);
        out->base = 0;
        out->index = 0;
        out->length = static_cast<uint8_t>(out->length + (address_16 ? 2 : 4));
        break;
    }
    return out;
}

// Returns a usable record, so a form flagged as undefined decodes successfully, unlike an opcode
// without a builder. The length covers just the bytes consumed so far; a ModRM byte that was only
// peeked at is not counted.
ir_instruction* ir_undefined(ir_decoder_state* state)
{
    ir_instruction* out = state->output;
    out->op = IR_OP_UNDEFINED;
    out->operand_kinds[0] = 0;
    out->operand_kinds[1] = 0;
    out->operand_kinds[2] = 0;
    out->length = static_cast<uint8_t>(state->position - state->start);
    if (!apply_prefix_kinds(state)) {
        return nullptr;
    }
    return out;
}

namespace ir_detail {

// Interprets one table row: decode ModRM if needed, turn operand placeholders into kinds, set the
// variant, then emit. A row flagged to fail returns null without a log line.
ir_instruction* ir_build_form(ir_decoder_state* state, uint8_t opcode, const void* data)
{
    const ir_form& form = *static_cast<const ir_form*>(data);
    if ((form.flags & IR_FORM_FAIL) != 0) {
        return nullptr;
    }
    if ((form.flags & IR_FORM_UNDEFINED) != 0) {
        return ir_undefined(state);
    }
    // The flag is needed for rows that have a ModRM byte but name neither of its operands;
    // otherwise the byte would be left unread and the length come out short.
    bool modrm = (form.flags & IR_FORM_MODRM) != 0;
    for (uint8_t operand : form.operands) {
        if (operand == IR_FORM_REG || operand == IR_FORM_RM) {
            modrm = true;
        }
    }
    bool register_rm = false;
    if (modrm) {
        bool has_reg = false;
        for (uint8_t operand : form.operands) {
            has_reg = has_reg || operand == IR_FORM_REG;
        }
        // Peek the mod bits for the forms whose op depends on a register r/m.
        register_rm = (ir_peek_u8(state) >> 6) == 3;
        // Without a reg operand, as when those bits select a group row, the class is none and
        // `reg_kind` stays 0.
        ir_decode_modrm(state, has_reg ? static_cast<int>(form.reg_class) : static_cast<int>(IR_REG_NONE), form.rm_size, nullptr, nullptr,
                        form.rm_reg_class);
    }
    uint8_t kinds[3];
    for (int i = 0; i < 3; ++i) {
        uint8_t operand = form.operands[i];
        switch (operand) {
        case IR_FORM_REG: kinds[i] = state->reg_kind; break;
        case IR_FORM_RM: kinds[i] = state->rm_kind; break;
        // Short forms keep the register in the opcode's low three bits: 0x53 in the 32-bit case
        // gives 25 + 3 = 28, EBX.
        case IR_FORM_OP_R8: kinds[i] = static_cast<uint8_t>(IR_KIND_AL + (opcode & 7)); break;
        case IR_FORM_OP_R16: kinds[i] = static_cast<uint8_t>(IR_KIND_AX + (opcode & 7)); break;
        case IR_FORM_OP_R32: kinds[i] = static_cast<uint8_t>(IR_KIND_EAX + (opcode & 7)); break;
        default: kinds[i] = operand; break;
        }
    }
    if ((form.flags & IR_FORM_CC) != 0) {
        // The condition is the opcode's low four bits: 0x75 gives 6 + 5 = 11, the NE variant.
        ir_set_variant(state, static_cast<uint8_t>(IR_VARIANT_CC_O + (opcode & 15)));
    } else if (form.variant != 0) {
        ir_set_variant(state, form.variant);
    }
    uint8_t op = (form.flags & IR_FORM_SPLIT_REG) != 0 && register_rm ? form.alt_op : form.op;
    return ir_emit(state, op, kinds[0], kinds[1], kinds[2]);
}

ir_instruction* ir_build_group(ir_decoder_state* state, uint8_t opcode, const void* data)
{
    const ir_group& group = *static_cast<const ir_group*>(data);
    // Peeks because `ir_build_form` reads the same ModRM byte again. Byte E8 selects row 5.
    int reg = (ir_peek_u8(state) >> 3) & 7;
    const ir_form& row = group.rows[reg];
    // An empty row has neither op nor flags. A row with op 0 but a flag set is still passed on, so
    // that its flag can decide the result.
    if (row.op == 0 && row.flags == 0) {
        IR_LOG_ERROR(state, "%s @ 0x%08x: index=%d\n", group.name, state->start, reg);
        return nullptr;
    }
    return ir_build_form(state, opcode, &row);
}

} // namespace ir_detail

} // namespace ruk::vm
