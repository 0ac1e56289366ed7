// The instruction decoder: prefixes, map selection, ModRM/SIB/displacement, immediates,
// branch target and block end, handler lookup. Raises nothing: an encoding without an
// instruction gets x86_invalid_opcode, which faults only when it runs.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

namespace ruk::vm {

namespace {

// The three fetch helpers load at base plus position and advance the caller's position by the
// width read, so after the last fetch position is the address following the instruction.
inline uint8_t fetch8(uint8_t* base, uint32_t& position)
{
    return x86_load<uint8_t>(base, position++);
}

inline uint16_t fetch16(uint8_t* base, uint32_t& position)
{
    uint16_t value = x86_load<uint16_t>(base, position);
    position += 2;
    return value;
}

inline uint32_t fetch32(uint8_t* base, uint32_t& position)
{
    uint32_t value = x86_load<uint32_t>(base, position);
    position += 4;
    return value;
}

// Base and index registers of the 16-bit forms by rm: BX+SI, BX+DI, BP+SI, BP+DI, SI, DI,
// BP, BX (8 = none).
constexpr uint8_t kBase16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
constexpr uint8_t kIndex16[8] = {6, 7, 6, 7, 8, 8, 8, 8};

// Consumes ModRM, then SIB, then displacement, in encoding order, and leaves position at the first
// immediate byte. The prefixes must be decoded already, since addr32 selects the form, and disp
// must still be zero for forms without a displacement.
void decode_modrm(uint8_t* base, uint32_t& position, decoded_instruction* insn)
{
    uint8_t modrm = fetch8(base, position);
    insn->modrm = modrm;
    insn->mod_bits = modrm & 0xC0;
    insn->reg = (modrm >> 3) & 7;
    insn->rm = modrm & 7;
    // For number 4 the offset is 0 * 4 + 1 = 1, the second byte of the EAX slot, which is AH.
    insn->reg8_offset = x86_reg8_offset(insn->reg);
    insn->rm8_offset = x86_reg8_offset(insn->rm);
    // Slot 8 always reads as zero, so x86_effective_address adds base and index without testing
    // whether they exist.
    insn->base_reg = 8;
    insn->index_reg = 8;
    unsigned mod = modrm >> 6;
    if (mod == 3) {
        return;
    }
    if (insn->addr32) {
        if (insn->rm == 4) {
            uint8_t sib = fetch8(base, position);
            insn->scale = sib >> 6;
            insn->index_reg = (sib >> 3) & 7;
            insn->base_reg = sib & 7;
            // Base 5 with mod 0 means a disp32 and no base. The displacement is read here once,
            // because the mod tests below match only 1 and 2; with those, EBP stays the base.
            if (insn->base_reg == 5 && mod == 0) {
                insn->disp = static_cast<int32_t>(fetch32(base, position));
                insn->base_reg = 8;
            }
            // Index 4 means no index, so ESP can't be scaled. SIB 0x24 gives index 4 and base 4,
            // which is plain [ESP].
            if (insn->index_reg == 4) {
                insn->index_reg = 8;
            }
        } else if (insn->rm == 5 && mod == 0) {
            insn->disp = static_cast<int32_t>(fetch32(base, position));
            return;
        } else {
            insn->base_reg = insn->rm;
        }
        if (mod == 1) {
            insn->disp = static_cast<int8_t>(fetch8(base, position));
        } else if (mod == 2) {
            insn->disp = static_cast<int32_t>(fetch32(base, position));
        }
        return;
    }
    // In 16-bit addressing this slot is a bare disp16, so BP without a displacement has to be
    // encoded with mod 1 and a zero disp8.
    if (insn->rm == 6 && mod == 0) {
        insn->disp = fetch16(base, position);
        return;
    }
    insn->base_reg = kBase16[insn->rm];
    insn->index_reg = kIndex16[insn->rm];
    if (mod == 1) {
        insn->disp = static_cast<int8_t>(fetch8(base, position));
    } else if (mod == 2) {
        insn->disp = fetch16(base, position);
    }
}

// Kinds 7 to 9 carry an immediate only for group member 0, so reg must be decoded before this
// runs. Kind 0 reads nothing.
void read_immediates(uint8_t* base, uint32_t& position, unsigned kind, decoded_instruction* insn)
{
    switch (kind) {
    case 1: insn->imm8 = fetch8(base, position); break;
    case 2: insn->imm16 = fetch16(base, position); break;
    case 3:
        insn->imm16 = fetch16(base, position);
        insn->imm8 = fetch8(base, position);
        break;
    case 4: insn->imm32 = fetch32(base, position); break;
    case 5:
        // The width follows the address size, not the operand size: prefix 67 shortens this
        // operand to two bytes, 66 does not.
        if (insn->addr32) {
            insn->imm32 = fetch32(base, position);
        } else {
            insn->imm16 = fetch16(base, position);
        }
        break;
    case 6:
        insn->imm32 = fetch32(base, position);
        insn->imm16 = fetch16(base, position);
        break;
    case 7:
        if (insn->reg == 0) {
            insn->imm8 = fetch8(base, position);
        }
        break;
    case 8:
        if (insn->reg == 0) {
            insn->imm16 = fetch16(base, position);
        }
        break;
    case 9:
        if (insn->reg == 0) {
            insn->imm32 = fetch32(base, position);
        }
        break;
    default: break;
    }
}

using instruction_hook_fn = void (*)(void* user, uint32_t opcode, decoded_instruction* insn);

} // namespace

void x86_decode(cpu_context* cpu, uint32_t* position_io, uint8_t* base, decoded_instruction* insn)
{
    const x86_tables& tables = x86_get_tables();
    *insn = decoded_instruction{};
    uint32_t position = *position_io;
    insn->start_eip = position;
    // Nothing is fetched at the stop address. The handler stays null, so this record must not be
    // executed, and the hook is not called.
    if (position == cpu->interp_stop_eip) {
        insn->fallthrough_eip = position;
        insn->next_eip = position;
        insn->block_end = true;
        return;
    }
    insn->addr32 = true;
    insn->op32 = true;
    bool fs_prefix = false;
    bool escape = false;
    uint8_t opcode;
    // A continue takes the next prefix byte; a break leaves the switch and reaches the break that
    // ends the loop.
    for (;;) {
        uint8_t byte = fetch8(base, position);
        switch (byte) {
        case 0x26:
        case 0x2E:
        case 0x36:
        case 0x3E:
        case 0x65: continue;
        case 0x64: fs_prefix = true; continue;
        case 0x66: insn->op32 = false; continue;
        case 0x67: insn->addr32 = false; continue;
        // F2 and F3 write the same fields, so the last one seen decides.
        case 0xF2:
            insn->rep = true;
            insn->rep_stop_zf = X86_ZF;
            continue;
        case 0xF3:
            insn->rep = true;
            insn->rep_stop_zf = 0;
            continue;
        case 0xF0:
            // LOCK first is an instruction of its own (the no-op); after other prefixes (the operand-size prefix
            // of a 16-bit locked form, which assemblers write first) it belongs to this instruction, whose
            // prefixes it must not cut off.
            if (position - 1 != insn->start_eip) {
                // With 66 F0 at 0x1000, position is now 0x1002, and 0x1001 differs from the start,
                // so F0 counts as a prefix.
                continue;
            }
            opcode = byte;
            break;
        case 0x0F:
            escape = true;
            opcode = fetch8(base, position);
            break;
        default: opcode = byte; break;
        }
        break;
    }

    // Opcodes without ModRM have one handler in all 256 entries; entry 0 is read so that
    // no byte beyond the instruction is touched.
    unsigned selector = 0;
    if (tables.has_modrm[escape][opcode]) {
        // This only peeks: position stays put, and decode_modrm fetches the same byte again.
        selector = x86_load<uint8_t>(base, position);
        decode_modrm(base, position, insn);
    }
    unsigned map = 2 * static_cast<unsigned>(escape) + static_cast<unsigned>(insn->op32);
    insn->handler = tables.dispatch[map][static_cast<unsigned>(opcode) * 256 + selector];
    read_immediates(base, position, tables.imm_kind[map][opcode], insn);
    // Taken before a direct jump moves position below; relative targets also count from here. A
    // two-byte rel8 branch at 0x1000 with operand FE yields 0x1002 - 2 = 0x1000.
    insn->fallthrough_eip = position;

    switch (tables.branch_kind[map][opcode]) {
    case 1: insn->branch_target = position + static_cast<uint32_t>(static_cast<int8_t>(insn->imm8)); break;
    case 2: insn->branch_target = position + static_cast<uint32_t>(static_cast<int16_t>(insn->imm16)); break;
    case 4: insn->branch_target = position + insn->imm32; break;
    default: break;
    }

    bool block_end = tables.block_end[escape][opcode] != 0;
    if (!escape) {
        if (opcode == 0xFF) {
            // Members 2 to 5 are the indirect calls and jumps; the others continue with the next
            // instruction.
            block_end = insn->reg >= 2 && insn->reg <= 5;
        } else if (opcode == 0xE8 || opcode == 0xE9) {
            // Direct CALL and JMP: the decoder follows the target.
            position += insn->op32 ? insn->imm32 : static_cast<uint32_t>(static_cast<int16_t>(insn->imm16));
            block_end = false;
        } else if (opcode == 0xEB) {
            position += static_cast<uint32_t>(static_cast<int8_t>(insn->imm8));
            block_end = false;
        }
    }
    if (fs_prefix) {
        insn->inner_handler = insn->handler;
        insn->handler = &x86_fs_override;
    }

    auto hook = x86_field<instruction_hook_fn>(cpu->instruction_hook);
    // The hook gets the opcode without its 0F escape and may see the FS wrapper as handler. Its
    // writes to block_end and next_eip are lost, as both are set afterwards.
    if (hook != nullptr) {
        hook(x86_field<void*>(cpu->callback_user), opcode, insn);
    }
    insn->block_end = block_end;
    insn->next_eip = position;
    *position_io = position;
}

} // namespace ruk::vm
