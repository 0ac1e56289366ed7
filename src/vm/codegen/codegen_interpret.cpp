// Instructions that threaded code has no handler for (their records are bound to
// x86inst_undefined) but that are valid user-mode instructions (CMC, PUSH and POP of a
// 16-bit register, ENTER, DAA and the like): the run loop has the x86 interpreter execute
// each such instruction once, on the thread's own cpu_context, and goes on in threaded code
// at the EIP it leaves. Leaving threaded code stored every register, the flags (as the
// image and as the flag words) and the x87 state, so both engines see one state.
//
// CLI, STI, HLT, INT, IN/OUT and the privileged instructions keep their fault, and bytes
// the interpreter does not know keep "Undefined instruction".
#include "vm/codegen/codegen.h"
#include "vm/codegen/instruction_record.h"
#include "vm/cpu/cpu_context.h"
#include "vm/cpu/x86/cpu_int/x86_interp.h"
#include "platform/log.h"

#include <mutex>
#include <unordered_set>

namespace ruk::vm {

namespace {

constexpr uint32_t GUEST_FLAG_BITS = 0x200CD5; // CF PF AF ZF SF DF OF ID

bool is_prefix(uint8_t byte)
{
    switch (byte) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: // segments
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
        return true;
    default:
        return false;
    }
}

// Whether the instruction whose bytes these are may run in the interpreter: everything but
// what a user-mode program of this system may not do or what stops the processor.
bool user_mode_instruction(const uint8_t* code, uint32_t length)
{
    uint32_t i = 0;
    while (i < length && is_prefix(code[i])) {
        ++i;
    }
    if (i >= length) {
        return false;
    }
    const uint8_t opcode = code[i];
    switch (opcode) {
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: // INS, OUTS
    case 0x8E:                                  // MOV Sreg (the segments are flat)
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: // INT3, INT n, INTO, IRET
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: // IN, OUT imm8
    case 0xEC: case 0xED: case 0xEE: case 0xEF: // IN, OUT DX
    case 0xF1:                                  // INT1
    case 0xF4:                                  // HLT
    case 0xFA: case 0xFB:                       // CLI, STI
    case 0x07: case 0x17: case 0x1F:            // POP ES/SS/DS
    case 0x9A: case 0xEA:                       // far CALL, far JMP
    case 0xCA: case 0xCB:                       // far RET
        return false;
    case 0x0F:
        break;
    default:
        return true;
    }
    if (i + 1 >= length) {
        return false;
    }
    switch (code[i + 1]) {
    case 0x00: case 0x01:                       // descriptor tables, LMSW
    case 0x05: case 0x06: case 0x07:            // SYSCALL, CLTS, SYSRET
    case 0x08: case 0x09:                       // INVD, WBINVD
    case 0x0B:                                  // UD2
    case 0x20: case 0x21: case 0x22: case 0x23: // MOV to and from CR and DR
    case 0x30: case 0x32: case 0x34: case 0x35: // WRMSR, RDMSR, SYSENTER, SYSEXIT
    case 0xA1: case 0xA9:                       // POP FS/GS
        return false;
    default:
        return true;
    }
}

// The image the interpreter works on, from the flag words threaded code left (back with
// x86_split_flags).
void image_from_words(cpu_context* cpu)
{
    const uint32_t words = cpu->flag_cf | cpu->flag_pf | cpu->flag_af | cpu->flag_zf | cpu->flag_sf |
                           cpu->flag_df | cpu->flag_of | cpu->flag_id;
    cpu->eflags = (cpu->eflags & ~GUEST_FLAG_BITS) | (words & GUEST_FLAG_BITS);
}

// Each address is logged once, however often it runs. The last address a thread logged
// is looked at first, so a loop around one such instruction takes no lock.
void log_once(const instruction_record* record)
{
    static std::mutex mutex;
    static std::unordered_set<uint32_t> logged;
    static thread_local uint32_t last_logged = 0;
    if (record->eip == last_logged && last_logged != 0) {
        return;
    }
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = logged.insert(record->eip).second;
    }
    last_logged = record->eip;
    if (first) {
        LOG_D("interpreting @ 0x%08x (%s)\n", record->eip,
              codegen_mnemonic(record->operation, record->prefix_kind, record->operand_kind));
    }
}

enum class interpret_fault { none, divide, invalid };

} // namespace

bool codegen_interpretable(const uint8_t* memory_base, uint32_t address, uint32_t readable, uint32_t* length)
{
    // Decoded from a copy of the readable bytes, zeros behind them: an instruction that
    // would need more than that is not taken.
    uint8_t bytes[16] = {};
    const uint32_t available = readable < 15 ? readable : 15;
    for (uint32_t i = 0; i < available; ++i) {
        bytes[i] = memory_base[static_cast<int32_t>(address + i)];
    }
    // No hooks, so the decoder calls none, and a stop address that is not the copy's 0.
    static thread_local cpu_context scratch;
    scratch.interp_stop_eip = UINT32_MAX;
    decoded_instruction insn{};
    uint32_t position = 0;
    x86_decode(&scratch, &position, bytes, &insn);
    const uint32_t size = insn.fallthrough_eip - insn.start_eip;
    if (insn.handler == nullptr || insn.handler == &x86_invalid_opcode || size == 0 || size > available ||
        !user_mode_instruction(bytes, size)) {
        return false;
    }
    *length = size;
    return true;
}

bool codegen_interpret_instruction(cpu_context* cpu, const instruction_record* record, const uint8_t* code)
{
    // The interpreter's decoder must know the bytes.
    decoded_instruction insn{};
    uint32_t position = record->eip;
    cpu->eip = record->eip;
    x86_fault_scope scope(cpu); // a host fault while it reads or runs is the guest's, here
    x86_decode(cpu, &position, cpu->membase, &insn);
    const uint32_t length = insn.fallthrough_eip - insn.start_eip;
    if (insn.handler == nullptr || insn.handler == &x86_invalid_opcode || length == 0 || length > 15 ||
        !user_mode_instruction(code, length)) {
        return false;
    }
    uint32_t opcode_at = 0;
    while (opcode_at < length && is_prefix(code[opcode_at])) {
        ++opcode_at;
    }
    if (opcode_at + 1 < length && code[opcode_at] == 0x0F && code[opcode_at + 1] == 0x31) {
        // (Not logged: guest timing code measures the time between two reads.) RDTSC with a prefix threaded code has no form for: the counter threaded code
        // reads (the interpreter's own counts only its string steps, which stand still
        // between two reads with nothing in between).
        x86_rdtsc(cpu);
        cpu->eip = insn.fallthrough_eip;
        return true;
    }
    log_once(record);
    if (insn.handler == &cpu_nop) {
        // A no-op of the interpreter (x86_interpret would run the next instruction with it).
        cpu->eip = insn.next_eip;
        return true;
    }
    // What x86_interpret does after its decode, on the instruction decoded here: its
    // handler runs, and EIP moves behind it unless the handler set it.
    image_from_words(cpu);
    interpret_fault fault = interpret_fault::none;
    try {
        insn.handler(cpu, &insn, cpu->membase);
        if (!insn.block_end) {
            cpu->eip = insn.next_eip;
        }
    } catch (x86_exception_t* exception) {
        // Integer faults own a fresh record; x87 faults throw the context's own.
        const int32_t code_value = exception->code;
        if (static_cast<void*>(exception) != static_cast<void*>(cpu->interp_exception)) {
            delete exception;
        }
        fault = code_value == X86_FAULT_DIVIDE ? interpret_fault::divide : interpret_fault::invalid;
    }
    x86_split_flags(cpu);
    if (fault == interpret_fault::divide) {
        cpu->eip = record->eip;
        codegen_raise_error("Integer division by zero @ 0x%08x", record->eip);
    }
    if (fault == interpret_fault::invalid) {
        cpu->eip = record->eip;
        codegen_raise_error("Undefined instruction @ 0x%08x (%s)", record->eip,
                            codegen_mnemonic(record->operation, record->prefix_kind, record->operand_kind));
    }
    return true;
}

} // namespace ruk::vm
