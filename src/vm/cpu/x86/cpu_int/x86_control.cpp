// Control flow and flag instructions: near CALL/JMP/RET, Jcc, JCXZ, LOOP, ENTER, LEAVE,
// HLT, INT3, the thunk-block byte F1, CPUID, the flag instructions, PUSHF/POPF and the FS
// prefix wrapper. Every transfer except CALL rel goes through x86_set_eip_checked.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include "platform/log.h"

namespace ruk::vm {

namespace {

using thunk_hook_fn = void (*)(void* user, cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);

// ---- Calls and jumps ----------------------------------------------------------------------

// E8: pushes the return address only; the decoder made the target the record's next_eip.
template <typename T>
void call_rel(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    // Cut to the operand size: the 16-bit form pushes only the low half of the return address.
    x86_push<T>(cpu, static_cast<T>(insn->fallthrough_eip));
}

// FF /2: the target is read before the push (CALL ESP calls the old ESP).
template <typename T, bool register_form>
void call_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    uint32_t target = x86_read_rm<T, register_form>(cpu, insn, base);
    x86_push<T>(cpu, static_cast<T>(insn->fallthrough_eip));
    // The return address is already on the stack when the target is checked.
    x86_set_eip_checked(cpu, insn, target);
}

// FF /4.
template <typename T, bool register_form>
void jmp_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // A 16-bit target is zero-extended, so a register holding 0x12345678 jumps to 0x5678 in the
    // 16-bit form.
    x86_set_eip_checked(cpu, insn, x86_read_rm<T, register_form>(cpu, insn, base));
}

// The condition number `cc` is the low four bits of the opcode. The fall-through address passes
// through the same check as the branch target.
template <unsigned cc>
void jcc(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    x86_set_eip_checked(cpu, insn, x86_condition(cpu->eflags, cc) ? insn->branch_target : insn->fallthrough_eip);
}

// The address size, not the operand size, chooses between ECX and CX. With ECX = 0x10000 the CX
// form branches and the ECX form does not. The counter and the flags are only read.
void jcxz(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint32_t counter = insn->addr32 ? cpu->ecx : (cpu->ecx & 0xFFFF);
    x86_set_eip_checked(cpu, insn, counter == 0 ? insn->branch_target : insn->fallthrough_eip);
}

// E2 LOOP (kind 0), E1 LOOPE (1), E0 LOOPNE (2).
template <int kind>
void loop(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint32_t count;
    if (insn->addr32) {
        // A counter of 0 wraps to 0xFFFFFFFF and the loop goes on. The decrement is done directly
        // on the register, so no flag changes, as LOOP requires.
        count = --cpu->ecx;
    } else {
        // Only CX counts here: the cast drops any borrow from the upper half, so CX = 0 becomes
        // 0xFFFF.
        count = static_cast<uint16_t>(cpu->ecx - 1);
        x86_set_reg16(cpu, 1, static_cast<uint16_t>(count));
    }
    bool zf = (cpu->eflags & X86_ZF) != 0;
    // The counter is tested after the decrement, so a counter of 1 falls through. LOOPE and LOOPNE
    // also need the ZF left by an earlier instruction.
    bool taken = count != 0 && (kind == 0 || (kind == 1 && zf) || (kind == 2 && !zf));
    x86_set_eip_checked(cpu, insn, taken ? insn->branch_target : insn->fallthrough_eip);
}

// C3 and C2: the bytes of RET imm16 are released after the check, whatever its answer.
template <typename T, bool release>
void ret(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint32_t target = x86_pop<T>(cpu);
    x86_set_eip_checked(cpu, insn, target);
    if constexpr (release) {
        // These bytes lie above the return address, which the pop has already removed: a 32-bit
        // RET 8 moves ESP by 12 in all.
        cpu->esp += insn->imm16;
    }
}

// ---- Frames -------------------------------------------------------------------------------

template <typename T>
void enter(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint32_t size = insn->imm16;
    // The nesting level is taken modulo 32, which bounds the copy loop below to 30 rounds.
    uint32_t level = insn->imm8 & 31;
    x86_push<T>(cpu, static_cast<T>(cpu->ebp));
    // Taken right after the old EBP is pushed, because the pushes below move ESP again. This value
    // becomes the new EBP.
    uint32_t frame = cpu->esp;
    if (level > 0) {
        // Copies the frame pointers of the enclosing levels, with EBP as a cursor that moves down
        // through the old frame. A 32-bit ENTER of level 3 copies the words at EBP-4 and EBP-8,
        // then pushes the new frame pointer as the third.
        for (uint32_t i = 1; i < level; ++i) {
            cpu->ebp -= sizeof(T);
            // Reads through x86_interp_base and not through the base argument, which an FS prefix
            // would have shifted; the stack is not addressed relative to FS.
            x86_push<T>(cpu, x86_load<T>(x86_interp_base(cpu), cpu->ebp));
        }
        x86_push<T>(cpu, static_cast<T>(frame));
    }
    // Also undoes the cursor movement of the loop above.
    cpu->ebp = frame;
    cpu->esp -= size;
}

template <typename T>
void leave(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // ESP has to move first: the pop then finds the EBP that `enter` saved at the bottom of the
    // frame.
    cpu->esp = cpu->ebp;
    x86_put_reg<T>(cpu, 5, x86_pop<T>(cpu));
}

// ---- Stops and hand-overs -----------------------------------------------------------------

void hlt(cpu_context*, decoded_instruction*, uint8_t*)
{
    x86_throw(X86_FAULT_HLT, 0);
}

// A breakpoint has no fault code of its own here: it is logged, then raised with the same code as
// an invalid opcode.
void int3(cpu_context*, decoded_instruction*, uint8_t*)
{
    LOG_E("INT 3\n");
    x86_throw(X86_FAULT_INVALID, 0);
}

// F1, the first byte of every thunk block: the thunk hook decides what follows.
void call_thunk_hook(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    auto hook = x86_field<thunk_hook_fn>(cpu->thunk_hook);
    hook(x86_field<void*>(cpu->callback_user), cpu, insn, base);
}

// The interpreter's fixed processor: an Intel family 6 with FPU and MMX.
void cpuid(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // EAX selects the leaf, and the answer overwrites it.
    switch (cpu->eax) {
    case 0:
        // The vendor text is read in the order EBX, EDX, ECX, lowest byte first, hence the order
        // of the assignments.
        cpu->eax = 1;
        cpu->ebx = 0x756E6547; // "Genu"
        cpu->edx = 0x49656E69; // "ineI"
        cpu->ecx = 0x6C65746E; // "ntel"
        break;
    case 1:
        // Family 6 in bits 8 to 11, with model and stepping 0.
        cpu->eax = 0x600;
        cpu->ebx = 0;
        cpu->ecx = 0;
        // Bit 0 announces the FPU and bit 23 MMX.
        cpu->edx = 0x800001;
        break;
    case 2:
        cpu->eax = 0;
        cpu->ebx = 0;
        cpu->ecx = 0;
        cpu->edx = 0;
        break;
    // Any other leaf leaves all four registers as they were, EAX included.
    default: break;
    }
}

// ---- Flags --------------------------------------------------------------------------------

void clc(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->eflags &= ~X86_CF;
}

void stc(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->eflags |= X86_CF;
}

void cmc(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->eflags ^= X86_CF;
}

void cld(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->flag_df = 0;
}

void std_(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // The direction flag lives outside eflags, stored as its bit mask and not as 1, because pushf
    // ORs the field straight into the image.
    cpu->flag_df = X86_DF;
}

// Spreads CF over AL and leaves the flags alone.
void salc(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x86_set_reg8(cpu, 0, (cpu->eflags & X86_CF) != 0 ? 0xFF : 0x00);
}

constexpr uint32_t kLowFlags = X86_SF | X86_ZF | X86_AF | X86_PF | X86_CF; // 0xD5

void lahf(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // Bit 1 of the flag image always reads as 1. With only ZF and CF set, AH becomes 0x43.
    x86_set_reg8(cpu, x86_reg8_offset(4), static_cast<uint8_t>((cpu->eflags & kLowFlags) | 0x2));
}

void sahf(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    uint32_t ah = x86_reg8(cpu, x86_reg8_offset(4));
    // OF is not in the mask, so it survives, and the undefined bits of AH are dropped.
    cpu->eflags = (cpu->eflags & ~kLowFlags) | (ah & kLowFlags);
}

template <typename T>
void pushf(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // Rebuilds the image from the three fields that hold it. The 16-bit form cuts off ID, which is
    // bit 21.
    uint32_t value = cpu->flag_id | cpu->flag_df | cpu->eflags | 0x2;
    x86_push<T>(cpu, static_cast<T>(value));
}

template <typename T>
void popf(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    uint32_t value = x86_pop<T>(cpu);
    // Status flags are replaced, not merged; image bits outside the fields kept here are
    // discarded.
    cpu->eflags = value & X86_STATUS_FLAGS;
    cpu->flag_df = value & X86_DF;
    // A 16-bit image has no ID bit, so storing it unconditionally would clear the flag on each
    // 16-bit POPF.
    if constexpr (sizeof(T) == 4) {
        cpu->flag_id = value & X86_ID;
    }
}

} // namespace

// Runs the instruction with every data access relative to the FS base. The FS base is a
// 32-bit guest address added unsigned, so base + FS base + a signed 32-bit offset stays
// inside the reservation's guard bands.
void x86_fs_override(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    // inner_handler has to be set before this runs. Only accesses through the base argument are
    // shifted; a handler that calls x86_interp_base itself, as `enter` does, still uses the plain
    // base.
    insn->inner_handler(cpu, insn, x86_interp_base(cpu) + static_cast<uint64_t>(cpu->fs_base));
}

// Handlers whose stack or operand width follows the operand size get one row in the 16-bit map and
// one in the 32-bit map. The others are entered once under X86_MAP_1B or X86_MAP_0F.
void x86_rows_control(x86_rows& rows)
{
    constexpr uint8_t M16 = X86_MAP_1B_16;
    constexpr uint8_t M32 = X86_MAP_1B_32;
    using F = x86_form;

    x86_add_row(rows, M16, 0xE8, -1, F::all, &call_rel<uint16_t>);
    x86_add_row(rows, M32, 0xE8, -1, F::all, &call_rel<uint32_t>);
    x86_add_row(rows, M16, 0xFF, 2, F::reg, &call_rm<uint16_t, true>);
    x86_add_row(rows, M16, 0xFF, 2, F::memory, &call_rm<uint16_t, false>);
    x86_add_row(rows, M32, 0xFF, 2, F::reg, &call_rm<uint32_t, true>);
    x86_add_row(rows, M32, 0xFF, 2, F::memory, &call_rm<uint32_t, false>);
    x86_add_row(rows, M16, 0xFF, 4, F::reg, &jmp_rm<uint16_t, true>);
    x86_add_row(rows, M16, 0xFF, 4, F::memory, &jmp_rm<uint16_t, false>);
    x86_add_row(rows, M32, 0xFF, 4, F::reg, &jmp_rm<uint32_t, true>);
    x86_add_row(rows, M32, 0xFF, 4, F::memory, &jmp_rm<uint32_t, false>);

    // The condition is a template argument, so the loop needs a table of instantiations to pick
    // from at run time.
    constexpr x86_handler conditions[16] = {&jcc<0>, &jcc<1>, &jcc<2>,  &jcc<3>,  &jcc<4>,  &jcc<5>,
                                            &jcc<6>, &jcc<7>, &jcc<8>,  &jcc<9>,  &jcc<10>, &jcc<11>,
                                            &jcc<12>, &jcc<13>, &jcc<14>, &jcc<15>};
    for (unsigned cc = 0; cc < 16; ++cc) {
        x86_add_row(rows, X86_MAP_1B, static_cast<uint8_t>(0x70 + cc), -1, F::all, conditions[cc]);
        // The short and the near form share a handler, since it uses only the branch_target in the
        // record and not the size of the displacement.
        x86_add_row(rows, X86_MAP_0F, static_cast<uint8_t>(0x80 + cc), -1, F::all, conditions[cc]);
    }
    // JCXZ and LOOP need no row per size: they test addr32 when they run.
    x86_add_row(rows, X86_MAP_1B, 0xE3, -1, F::all, &jcxz);
    x86_add_row(rows, X86_MAP_1B, 0xE2, -1, F::all, &loop<0>);
    x86_add_row(rows, X86_MAP_1B, 0xE1, -1, F::all, &loop<1>);
    x86_add_row(rows, X86_MAP_1B, 0xE0, -1, F::all, &loop<2>);
    x86_add_row(rows, M16, 0xC3, -1, F::all, &ret<uint16_t, false>);
    x86_add_row(rows, M32, 0xC3, -1, F::all, &ret<uint32_t, false>);
    x86_add_row(rows, M16, 0xC2, -1, F::all, &ret<uint16_t, true>);
    x86_add_row(rows, M32, 0xC2, -1, F::all, &ret<uint32_t, true>);
    x86_add_row(rows, M16, 0xC8, -1, F::all, &enter<uint16_t>);
    x86_add_row(rows, M32, 0xC8, -1, F::all, &enter<uint32_t>);
    x86_add_row(rows, M16, 0xC9, -1, F::all, &leave<uint16_t>);
    x86_add_row(rows, M32, 0xC9, -1, F::all, &leave<uint32_t>);

    x86_add_row(rows, X86_MAP_0F, 0xA2, -1, F::all, &cpuid);
    x86_add_row(rows, X86_MAP_1B, 0xF4, -1, F::all, &hlt);
    x86_add_row(rows, X86_MAP_1B, 0xCC, -1, F::all, &int3);
    x86_add_row(rows, X86_MAP_1B, 0xF1, -1, F::all, &call_thunk_hook);

    x86_add_row(rows, X86_MAP_1B, 0xD6, -1, F::all, &salc);
    x86_add_row(rows, X86_MAP_1B, 0xF8, -1, F::all, &clc);
    x86_add_row(rows, X86_MAP_1B, 0xF9, -1, F::all, &stc);
    x86_add_row(rows, X86_MAP_1B, 0xF5, -1, F::all, &cmc);
    x86_add_row(rows, X86_MAP_1B, 0xFC, -1, F::all, &cld);
    x86_add_row(rows, X86_MAP_1B, 0xFD, -1, F::all, &std_);
    x86_add_row(rows, X86_MAP_1B, 0x9F, -1, F::all, &lahf);
    x86_add_row(rows, X86_MAP_1B, 0x9E, -1, F::all, &sahf);
    x86_add_row(rows, M16, 0x9C, -1, F::all, &pushf<uint16_t>);
    x86_add_row(rows, M32, 0x9C, -1, F::all, &pushf<uint32_t>);
    x86_add_row(rows, M16, 0x9D, -1, F::all, &popf<uint16_t>);
    x86_add_row(rows, M32, 0x9D, -1, F::all, &popf<uint32_t>);
}

} // namespace ruk::vm
