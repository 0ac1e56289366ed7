// Binding a decoded instruction to its opmill routines by generated export name.
//
// pondle knows nothing precompiled about which forms opmill has: the binder composes
// candidate names from the IR record, most specialised first, and takes the first the
// library exports; a form the library lacks falls back to a more general name and finally
// to x86inst_undefined, which leaves threaded code only when it runs.
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/code_watch.h"
#include "vm/codegen/ir/ir.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

const char* const CONDITION_SUFFIX[16] = {"o", "no", "b", "nb", "e", "ne", "be", "nbe",
                                          "s", "ns", "p", "np", "l", "nl", "le", "nle"};

const char* const CMOV_NAMES[16] = {"cmovo", "cmovno", "cmovb", "cmovnb", "cmove", "cmovne", "cmovbe", "cmovnbe",
                                    "cmovs", "cmovns", "cmovp", "cmovnp", "cmovl", "cmovnl", "cmovle", "cmovnle"};
const char* const JCC_NAMES[16] = {"jo", "jno", "jb", "jnb", "je", "jne", "jbe", "jnbe",
                                   "js", "jns", "jp", "jnp", "jl", "jnl", "jle", "jnle"};
const char* const SETCC_NAMES[16] = {"seto", "setno", "setb", "setnb", "sete", "setne", "setbe", "setnbe",
                                     "sets", "setns", "setp", "setnp", "setl", "setnl", "setle", "setnle"};

// A mnemonic chosen by the prefix variant: {variant, name} pairs ended by {0, NULL}.
struct variant_name {
    uint8_t variant;
    const char* name;
};

const char* pick(const variant_name* table, uint32_t prefix)
{
    for (; table->name != nullptr; ++table) {
        if (table->variant == prefix) {
            return table->name;
        }
    }
    return nullptr;
}

// The two names of the ops that take a "lock_" form with the LOCK prefix.
const char* plain_or_locked(uint32_t prefix, const char* plain, const char* locked)
{
    if (prefix == IR_PREFIX_NONE) {
        return plain;
    }
    return prefix == IR_PREFIX_LOCK ? locked : nullptr;
}

const char* variant_mnemonic(uint32_t op, uint32_t prefix, uint32_t first_kind, bool* handled)
{
    *handled = true;
    switch (op) {
    case IR_OP_MOV: {
        static const variant_name names[] = {{0, "mov"}, {1, "mov"}, {24, "movd"}, {25, "movq"},
                                             {27, "movss"}, {28, "movsd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_XCHG: return plain_or_locked(prefix, "xchg", "lock_xchg");
    case IR_OP_XADD: return plain_or_locked(prefix, "xadd", "lock_xadd");
    case IR_OP_CMPXCHG: return plain_or_locked(prefix, "cmpxchg", "lock_cmpxchg");
    case IR_OP_ADC: return plain_or_locked(prefix, "adc", "lock_adc");
    case IR_OP_SBB: return plain_or_locked(prefix, "sbb", "lock_sbb");
    case IR_OP_INC: return plain_or_locked(prefix, "inc", "lock_inc");
    case IR_OP_DEC: return plain_or_locked(prefix, "dec", "lock_dec");
    case IR_OP_NEG: return plain_or_locked(prefix, "neg", "lock_neg");
    case IR_OP_NOT: return plain_or_locked(prefix, "not", "lock_not");
    case IR_OP_BTS: return plain_or_locked(prefix, "bts", "lock_bts");
    case IR_OP_BTR: return plain_or_locked(prefix, "btr", "lock_btr");
    case IR_OP_BTC: return plain_or_locked(prefix, "btc", "lock_btc");
    case IR_OP_ADD: {
        static const variant_name names[] = {{0, "add"}, {3, "lock_add"}, {22, "paddb"}, {23, "paddw"},
                                             {24, "paddd"}, {25, "paddq"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_SUB: {
        static const variant_name names[] = {{0, "sub"}, {3, "lock_sub"}, {22, "psubb"}, {23, "psubw"},
                                             {24, "psubd"}, {25, "psubq"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_AND: {
        static const variant_name names[] = {{0, "and"}, {3, "lock_and"}, {25, "pand"}, {26, "pand"},
                                             {29, "andps"}, {30, "andpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_OR: {
        static const variant_name names[] = {{0, "or"}, {3, "lock_or"}, {25, "por"}, {26, "por"},
                                             {29, "orps"}, {30, "orpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_XOR: {
        static const variant_name names[] = {{0, "xor"}, {3, "lock_xor"}, {25, "pxor"}, {26, "pxor"},
                                             {29, "xorps"}, {30, "xorpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_CMOV:
        return prefix >= 6 && prefix <= 21 ? CMOV_NAMES[prefix - 6] : nullptr;
    case IR_OP_JCC:
        return prefix >= 6 && prefix <= 21 ? JCC_NAMES[prefix - 6] : nullptr;
    case IR_OP_SETCC:
        return prefix >= 6 && prefix <= 21 ? SETCC_NAMES[prefix - 6] : nullptr;
    case IR_OP_FCMOV: {
        static const variant_name names[] = {{8, "fcmovb"}, {9, "fcmovnb"}, {10, "fcmove"}, {11, "fcmovne"},
                                             {12, "fcmovbe"}, {13, "fcmovnbe"}, {16, "fcmovu"}, {17, "fcmovnu"},
                                             {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_MOVS: return prefix == 0 ? "movs" : prefix == 4 ? "rep_movs" : nullptr;
    case IR_OP_STOS: return prefix == 0 ? "stos" : prefix == 4 ? "rep_stos" : nullptr;
    case IR_OP_LODS: return prefix == 0 ? "lods" : prefix == 4 ? "rep_lods" : nullptr;
    case IR_OP_CMPS: return prefix == 0 ? "cmps" : prefix == 4 ? "repe_cmps" : prefix == 5 ? "repne_cmps" : nullptr;
    case IR_OP_SCAS: return prefix == 0 ? "scas" : prefix == 4 ? "repe_scas" : prefix == 5 ? "repne_scas" : nullptr;
    case IR_OP_FLD:
        return first_kind >= 80 && first_kind <= 82 ? "fild" : first_kind == 83 ? "fbld" : "fld";
    case IR_OP_FST:
        return first_kind == 80 || first_kind == 81 ? "fist" : "fst";
    case IR_OP_FSTP:
        return first_kind >= 80 && first_kind <= 82 ? "fistp" : first_kind == 83 ? "fbstp" : "fstp";
    case IR_OP_FADD: return first_kind == 80 || first_kind == 81 ? "fiadd" : "fadd";
    case IR_OP_FMUL: return first_kind == 80 || first_kind == 81 ? "fimul" : "fmul";
    case IR_OP_FSUB: return first_kind == 80 || first_kind == 81 ? "fisub" : "fsub";
    case IR_OP_FSUBR: return first_kind == 80 || first_kind == 81 ? "fisubr" : "fsubr";
    case IR_OP_FDIV: return first_kind == 80 || first_kind == 81 ? "fidiv" : "fdiv";
    case IR_OP_FDIVR: return first_kind == 80 || first_kind == 81 ? "fidivr" : "fdivr";
    case IR_OP_FCOM: return first_kind == 80 || first_kind == 81 ? "ficom" : "fcom";
    case IR_OP_FCOMP: return first_kind == 80 || first_kind == 81 ? "ficomp" : "fcomp";
    case IR_OP_MOVAPS: return prefix == 29 ? "movaps" : prefix == 30 ? "movapd" : nullptr;
    case IR_OP_MOVUPS:
        return prefix == 26 ? "movdqu" : prefix == 29 ? "movups" : prefix == 30 ? "movupd" : nullptr;
    case IR_OP_MOVLPS: return prefix == 29 ? "movlps" : prefix == 30 ? "movlpd" : nullptr;
    case IR_OP_MOVHPS: return prefix == 29 ? "movhps" : prefix == 30 ? "movhpd" : nullptr;
    case IR_OP_MOVHLPS: return prefix == 29 ? "movhlps" : nullptr;
    case IR_OP_MOVLHPS: return prefix == 29 ? "movlhps" : nullptr;
    case IR_OP_MOVNT:
        return prefix == 25 ? "movntq" : prefix == 29 ? "movntps" : prefix == 30 ? "movntpd" : nullptr;
    case IR_OP_MOVMSK: return prefix == 29 ? "movmskps" : prefix == 30 ? "movmskpd" : nullptr;
    case IR_OP_PACKSS: return prefix == 35 ? "packsswb" : prefix == 36 ? "packssdw" : nullptr;
    case IR_OP_PACKUS: return prefix == 35 ? "packuswb" : prefix == 36 ? "packusdw" : nullptr;
    case IR_OP_UNPCKL: {
        static const variant_name names[] = {{29, "unpcklps"}, {30, "unpcklpd"}, {31, "punpcklbw"},
                                             {32, "punpcklwd"}, {33, "punpckldq"}, {34, "punpcklqdq"},
                                             {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_UNPCKH: {
        static const variant_name names[] = {{29, "unpckhps"}, {30, "unpckhpd"}, {31, "punpckhbw"},
                                             {32, "punpckhwd"}, {33, "punpckhdq"}, {34, "punpckhqdq"},
                                             {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_SHUF: {
        static const variant_name names[] = {{22, "pshufb"}, {23, "pshufw"}, {24, "pshufd"},
                                             {29, "shufps"}, {30, "shufpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_PSHUFLW: return prefix == 23 ? "pshuflw" : nullptr;
    case IR_OP_PSHUFHW: return prefix == 23 ? "pshufhw" : nullptr;
    case IR_OP_PMULLW: return prefix == 23 ? "pmullw" : nullptr;
    case IR_OP_PMULHW: return prefix == 23 ? "pmulhw" : nullptr;
    case IR_OP_PMULHUW: return prefix == 23 ? "pmulhuw" : nullptr;
    case IR_OP_CVT: {
        static const char* const names[] = {"cvtps2pi", "cvtpd2pi", "cvttpd2pi", "cvtpi2pd", "cvtpd2dq",
                                            "cvttpd2dq", "cvtdq2pd", "cvtps2pd", "cvtpd2ps", "cvtss2sd",
                                            "cvtsd2ss", "cvtsd2si", "cvttsd2si", "cvtsi2sd"};
        return prefix >= 39 && prefix <= 52 ? names[prefix - 39] : nullptr;
    }
    case IR_OP_PADDS: return prefix == 22 ? "paddsb" : prefix == 23 ? "paddsw" : nullptr;
    case IR_OP_PADDUS: return prefix == 22 ? "paddusb" : prefix == 23 ? "paddusw" : nullptr;
    case IR_OP_PSUBS: return prefix == 22 ? "psubsb" : prefix == 23 ? "psubsw" : nullptr;
    case IR_OP_PSUBUS: return prefix == 22 ? "psubusb" : prefix == 23 ? "psubusw" : nullptr;
    case IR_OP_SSE_MUL: {
        static const variant_name names[] = {{27, "mulss"}, {28, "mulsd"}, {29, "mulps"}, {30, "mulpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_SSE_DIV: {
        static const variant_name names[] = {{27, "divss"}, {28, "divsd"}, {29, "divps"}, {30, "divpd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_SSE_CMP: {
        static const variant_name names[] = {{27, "cmpss"}, {28, "cmpsd"}, {29, "cmpps"}, {30, "cmppd"}, {0, nullptr}};
        return pick(names, prefix);
    }
    case IR_OP_PMADDWD: return prefix == 32 ? "pmaddwd" : nullptr;
    case IR_OP_PCMPEQ: return prefix == 22 ? "pcmpeqb" : prefix == 23 ? "pcmpeqw" : prefix == 24 ? "pcmpeqd" : nullptr;
    case IR_OP_PCMPGT: return prefix == 22 ? "pcmpgtb" : prefix == 23 ? "pcmpgtw" : prefix == 24 ? "pcmpgtd" : nullptr;
    case IR_OP_UCOMIS: return prefix == 27 ? "ucomiss" : prefix == 28 ? "ucomisd" : nullptr;
    default:
        *handled = false;
        return nullptr;
    }
}

bool is_memory_kind(uint32_t kind)
{
    return kind == 70 || (kind >= 73 && kind <= 83);
}

bool is_immediate_kind(uint32_t kind)
{
    return kind >= 3 && kind <= 5;
}

// What pairs an instruction can head: a flag-setting operation on a register with a
// register or immediate source heads pairs with a conditional jump and with a JMP; a
// register move heads pairs with a JMP only. None of them can fault.
fusion_head_kind head_kind_of(const ir_instruction* ir)
{
    auto is_register = [](uint32_t kind) { return kind >= IR_KIND_AL && kind <= IR_KIND_EDI; };
    if (ir->op == IR_OP_FLD && ir->prefix == IR_PREFIX_NONE && ir->operand_kinds[0] >= IR_KIND_ST0 &&
        ir->operand_kinds[0] <= IR_KIND_ST0 + 7 && ir->operand_kinds[1] == 0) {
        return FUSION_HEAD_X87_LOAD;
    }
    if (ir->prefix != IR_PREFIX_NONE || !is_register(ir->operand_kinds[0]) || ir->operand_kinds[2] != 0) {
        return FUSION_HEAD_NONE;
    }
    uint32_t source = ir->operand_kinds[1];
    switch (ir->op) {
    case IR_OP_CMP:
    case IR_OP_TEST:
    case IR_OP_ADD:
    case IR_OP_SUB:
    case IR_OP_AND:
    case IR_OP_OR:
    case IR_OP_XOR:
        return is_register(source) || is_immediate_kind(source) ? FUSION_HEAD_ANY_JUMP : FUSION_HEAD_NONE;
    case IR_OP_INC:
    case IR_OP_DEC:
        return source == 0 ? FUSION_HEAD_ANY_JUMP : FUSION_HEAD_NONE;
    case IR_OP_MOV:
        return is_register(source) || is_immediate_kind(source) ? FUSION_HEAD_JMP_ONLY : FUSION_HEAD_NONE;
    default:
        return FUSION_HEAD_NONE;
    }
}

bool is_x87_register(uint32_t kind)
{
    return kind >= IR_KIND_ST0 && kind <= IR_KIND_ST0 + 7;
}

// Whether an instruction can follow an FLD ST(i) head: arithmetic on ST(0) and a register.
bool is_x87_pair_second(const ir_instruction* ir)
{
    switch (ir->op) {
    case IR_OP_FADD:
    case IR_OP_FMUL:
    case IR_OP_FSUB:
    case IR_OP_FSUBR:
    case IR_OP_FDIV:
    case IR_OP_FDIVR:
        return ir->prefix == IR_PREFIX_NONE && ir->operand_kinds[0] == IR_KIND_ST0 &&
               is_x87_register(ir->operand_kinds[1]) && ir->operand_kinds[2] == 0;
    default:
        return false;
    }
}

constexpr uint32_t MAX_JUMP_TABLE = 1024;
// How far from its JMP a jump table's entries are taken for code.
constexpr uint32_t JUMP_TABLE_REACH = uint32_t{1} << 20;

// The entries of what may be a table of code addresses, read by a JMP through it or by a
// MOV whose register a JMP then takes (MOV reg, [index * 4 + table]): control arrives at
// them by the table alone, so each starts a line (codegen_note_line_start). The table's
// end is not known: its entries are taken as far as they look like code near the
// instruction at `eip` (a start where no instruction is costs nothing).
void note_table_entries(codegen_context* context, uint32_t eip, const ir_instruction* ir)
{
    if (ir->prefix != IR_PREFIX_NONE || ir->operand_kinds[ir->op == IR_OP_JMP ? 0 : 1] != IR_KIND_M32 ||
        ir->base != 0 || ir->index < IR_KIND_EAX_X4 || ir->index >= IR_KIND_EAX_X4 + 8) {
        return;
    }
    const auto table = static_cast<uint32_t>(ir->disp);
    uint32_t readable = codegen_readable_bytes(context, table) / 4;
    for (uint32_t i = 0; i < readable && i < MAX_JUMP_TABLE; ++i) {
        uint32_t entry = 0;
        libc::memcpy(&entry, context->memory_base + static_cast<int32_t>(table + 4 * i), 4);
        if (entry < CODEGEN_LOWEST_CODE_ADDRESS || entry - (eip - JUMP_TABLE_REACH) > 2 * JUMP_TABLE_REACH) {
            break;
        }
        instruction_record* target = codegen_find_instruction(context, entry);
        if (target != nullptr && !code_watch_is_retired(target)) {
            codegen_note_line_start(context, target);
        } else {
            codegen_note_line_start_address(context, entry);
        }
    }
}

// A JMP through a table of addresses (JMP [index * 4 + table]) whose entries are
// instructions with records already, as discovery's jump tables are when a module is
// pre-translated (its instructions are published before any is bound): the entries as
// they are now, up to the first that has no record, are bound to their records in a host
// table, which the handler indexes directly while the guest's entry is still the bound
// one. False, leaving the record alone, for any other JMP or a table without records.
bool bind_jump_table(codegen_context* context, instruction_record* record, const ir_instruction* ir,
                     const void** handler)
{
    if (ir->op != IR_OP_JMP || ir->prefix != IR_PREFIX_NONE || ir->operand_kinds[0] != IR_KIND_M32 ||
        ir->base != 0 || ir->index < IR_KIND_EAX_X4 || ir->index >= IR_KIND_EAX_X4 + 8) {
        return false;
    }
    const auto table = static_cast<uint32_t>(ir->disp);
    uint32_t readable = codegen_readable_bytes(context, table) / 4;
    const uint8_t* memory = context->memory_base;
    std::vector<instruction_record*> targets;
    for (uint32_t i = 0; i < readable && i < MAX_JUMP_TABLE; ++i) {
        uint32_t entry = 0;
        libc::memcpy(&entry, memory + static_cast<int32_t>(table + 4 * i), 4);
        instruction_record* target = codegen_find_instruction(context, entry);
        if (target == nullptr || code_watch_is_retired(target)) {
            break;
        }
        targets.push_back(target);
    }
    char name[64];
    libc::snprintf(name, sizeof name, "x86inst_jmp_table_%s",
                   codegen_operand_name(IR_KIND_EAX + (ir->index - IR_KIND_EAX_X4)));
    const void* table_handler = targets.empty() ? nullptr : codegen_lookup(context, name);
    if (table_handler == nullptr) {
        return false;
    }
    // 2^k slots (k >= 1), the entries repeated: the handler takes the index modulo 2^k and
    // checks the slot's record against the guest's entry.
    uint32_t bits = 1;
    while ((size_t{1} << bits) < targets.size()) {
        ++bits;
    }
    const size_t slots = size_t{1} << bits;
    auto bound = std::make_unique<instruction_record*[]>(slots);
    for (size_t i = 0; i < slots; ++i) {
        bound[i] = targets[i % targets.size()];
    }
    record->immediate = 64 - bits;
    record->host_helper = bound.get();
    context->jump_tables.push_back(std::move(bound));
    *handler = table_handler;
    return true;
}

const void* host_helper_of(uint32_t op, uint32_t first_kind)
{
    switch (op) {
    case IR_OP_CPUID: return reinterpret_cast<const void*>(&x86_cpuid);
    case IR_OP_RDTSC: return reinterpret_cast<const void*>(&x86_rdtsc);
    case IR_OP_FLD: return first_kind == IR_KIND_M80FP ? reinterpret_cast<const void*>(&x87_load_m80fp) : nullptr;
    case IR_OP_FST:
    case IR_OP_FSTP:
        return first_kind == IR_KIND_M80FP ? reinterpret_cast<const void*>(&x87_store_m80fp) : nullptr;
    case IR_OP_FPREM: return reinterpret_cast<const void*>(&x87_fprem);
    case IR_OP_FPREM1: return reinterpret_cast<const void*>(&x87_fprem1);
    case IR_OP_FCHS: return reinterpret_cast<const void*>(&x87_fchs);
    case IR_OP_FABS: return reinterpret_cast<const void*>(&x87_fabs);
    case IR_OP_FRNDINT: return reinterpret_cast<const void*>(&x87_frndint);
    case IR_OP_FSCALE: return reinterpret_cast<const void*>(&x87_fscale);
    case IR_OP_FTST: return reinterpret_cast<const void*>(&x87_ftst);
    case IR_OP_FXAM: return reinterpret_cast<const void*>(&x87_fxam);
    case IR_OP_F2XM1: return reinterpret_cast<const void*>(&x87_f2xm1);
    case IR_OP_FYL2X: return reinterpret_cast<const void*>(&x87_fyl2x);
    case IR_OP_FYL2XP1: return reinterpret_cast<const void*>(&x87_fyl2xp1);
    case IR_OP_FPTAN: return reinterpret_cast<const void*>(&x87_fptan);
    case IR_OP_FPATAN: return reinterpret_cast<const void*>(&x87_fpatan);
    case IR_OP_FSINCOS: return reinterpret_cast<const void*>(&x87_fsincos);
    case IR_OP_FSIN: return reinterpret_cast<const void*>(&x87_fsin);
    case IR_OP_FCOS: return reinterpret_cast<const void*>(&x87_fcos);
    default: return nullptr;
    }
}

} // namespace

const char* codegen_mnemonic(uint32_t op, uint32_t prefix, uint32_t first_kind)
{
    if (op == IR_OP_EMPTY || op == IR_OP_UNDEFINED) {
        return "undefined";
    }
    bool handled = false;
    const char* name = variant_mnemonic(op, prefix, first_kind, &handled);
    if (!handled && !(op >= IR_OP_ANDN && op < IR_OP_UNDEFINED)) {
        name = ir_op_label(static_cast<uint8_t>(op));
    }
    if (name == nullptr) {
        // Once per opcode: code that is translated again and again would repeat it.
        static std::atomic<uint64_t> reported[4];
        const uint64_t bit = uint64_t{1} << (op & 63);
        if (op < 256 && (reported[op >> 6].fetch_or(bit) & bit) == 0) {
            LOG_W("IR opcode %d -> undefined\n", static_cast<int>(op));
        }
        return "undefined";
    }
    return name;
}

const char* codegen_operand_name(uint32_t kind)
{
    const char* name = kind <= 0xFF ? ir_operand_kind_name(static_cast<uint8_t>(kind)) : nullptr;
    if (name == nullptr) {
        LOG_W("IR operand %d -> undefined\n", static_cast<int>(kind));
        return "undefined";
    }
    return name;
}

int codegen_mode_index(uint32_t base_kind, uint32_t index_kind)
{
    int base_slot;
    if (base_kind == 0) {
        base_slot = 0;
    } else if (base_kind >= IR_KIND_EAX && base_kind <= IR_KIND_EDI) {
        base_slot = static_cast<int>(base_kind - IR_KIND_EAX) + 1;
    } else {
        return -1;
    }
    int index_slot;
    if (index_kind == 0) {
        index_slot = 0;
    } else if (index_kind >= IR_KIND_EAX && index_kind <= IR_KIND_EDI) {
        index_slot = opmill::mode_index_slot(static_cast<int>(index_kind - IR_KIND_EAX), 0);
    } else if (index_kind >= IR_KIND_EAX_X2 && index_kind < IR_KIND_EAX_X2 + 8) {
        index_slot = opmill::mode_index_slot(static_cast<int>(index_kind - IR_KIND_EAX_X2), 1);
    } else if (index_kind >= IR_KIND_EAX_X4 && index_kind < IR_KIND_EAX_X4 + 8) {
        index_slot = opmill::mode_index_slot(static_cast<int>(index_kind - IR_KIND_EAX_X4), 2);
    } else if (index_kind >= IR_KIND_EAX_X8 && index_kind < IR_KIND_EAX_X8 + 8) {
        index_slot = opmill::mode_index_slot(static_cast<int>(index_kind - IR_KIND_EAX_X8), 3);
    } else {
        return -1;
    }
    return opmill::mode_number(base_slot, index_slot);
}

void codegen_bind(codegen_context* context, instruction_record* record, const ir_instruction* ir)
{
    const void* undefined = context->sentinel.handler;
    record->immediate = static_cast<uint32_t>(ir->imm);
    record->displacement = static_cast<uint32_t>(ir->disp);
    record->operation = ir->op;
    record->prefix_kind = ir->prefix;
    record->length = ir->length;
    record->operand_kind = ir->operand_kinds[0];
    record->ea_routine = nullptr;
    record->host_helper = nullptr;

    uint32_t k1 = ir->operand_kinds[0];
    uint32_t k2 = ir->operand_kinds[1];
    uint32_t k3 = ir->operand_kinds[2];
    const char* mnemonic = codegen_mnemonic(ir->op, ir->prefix, k1);
    const char* n1 = codegen_operand_name(k1);
    const char* n2 = codegen_operand_name(k2);
    const char* n3 = codegen_operand_name(k3);
    bool memory = is_memory_kind(k1) || is_memory_kind(k2) || is_memory_kind(k3);
    const char* base = memory ? codegen_operand_name(ir->base) : nullptr;
    const char* index = memory ? codegen_operand_name(ir->index) : nullptr;
    const char* disp = ir->disp != 0 ? "disp" : "0";
    bool fs = ir->prefix == IR_PREFIX_FS;
    char name[64];
    const void* handler = nullptr;
    bool unusable = false;

    if (memory) {
        if (fs && ir->op != IR_OP_LEA) {
            libc::snprintf(name, sizeof name, "x86_lea_fs_%s_%s_%s", base, index, disp);
        } else {
            libc::snprintf(name, sizeof name, "x86_lea_%s_%s_%s", base, index, disp);
        }
        record->ea_routine = codegen_lookup(context, name);
        if (record->ea_routine == nullptr) {
            // No address routine (16-bit addressing): the instruction cannot run, which is
            // an error only if it is ever reached.
            unusable = true;
        }
        if (!unusable && !fs) {
            if (k2 == 0) {
                libc::snprintf(name, sizeof name, "x86inst_table_%s_%s_%s", mnemonic, n1, disp);
            } else if (k3 == 0) {
                libc::snprintf(name, sizeof name, "x86inst_table_%s_%s_%s_%s", mnemonic, n1, n2, disp);
            } else if (n3 != nullptr) {
                libc::snprintf(name, sizeof name, "x86inst_table_%s_%s_%s_%s_%s", mnemonic, n1, n2, n3, disp);
            } else {
                name[0] = 0;
            }
            const void* table = codegen_lookup(context, name);
            int mode = codegen_mode_index(ir->base, ir->index);
            if (table != nullptr && mode >= 0) {
                handler = opmill::mode_routine(table, mode);
            }
        }
    }
    if (!unusable && handler == nullptr && ir->prefix == IR_PREFIX_NONE) {
        switch (ir->op) {
        case IR_OP_LEA:
        case IR_OP_MOV:
        case IR_OP_ADD:
        case IR_OP_CMP:
        case IR_OP_ROL:
        case IR_OP_ROR:
        case IR_OP_RCL:
        case IR_OP_RCR:
        case IR_OP_SHL:
        case IR_OP_SHR:
        case IR_OP_SAR:
            if (is_immediate_kind(k2)) {
                if (memory) {
                    libc::snprintf(name, sizeof name, "x86inst_%s_%s_%u__%s_%s_%s", mnemonic, n1, record->immediate,
                                   base, index, disp);
                } else {
                    libc::snprintf(name, sizeof name, "x86inst_%s_%s_%u", mnemonic, n1, record->immediate);
                }
                handler = codegen_lookup(context, name);
                if (handler == nullptr && memory) {
                    libc::snprintf(name, sizeof name, "x86inst_%s_%s_%s__%s_%s_%s", mnemonic, n1, n2, base, index,
                                   disp);
                    handler = codegen_lookup(context, name);
                }
            }
            break;
        case IR_OP_PUSH:
            if (is_immediate_kind(k1)) {
                if (memory) {
                    libc::snprintf(name, sizeof name, "x86inst_%s_%u__%s_%s_%s", mnemonic, record->immediate, base,
                                   index, disp);
                } else {
                    libc::snprintf(name, sizeof name, "x86inst_%s_%u", mnemonic, record->immediate);
                }
                handler = codegen_lookup(context, name);
            }
            break;
        default:
            break;
        }
    }
    if (!unusable && handler == nullptr) {
        char* generic = context->name_buffer;
        size_t size = sizeof context->name_buffer;
        if (k1 == 0) {
            libc::snprintf(generic, size, "x86inst_%s", mnemonic);
        } else if (k2 == 0) {
            libc::snprintf(generic, size, "x86inst_%s_%s", mnemonic, n1);
        } else if (k3 == 0) {
            libc::snprintf(generic, size, "x86inst_%s_%s_%s", mnemonic, n1, n2);
        } else {
            libc::snprintf(generic, size, "x86inst_%s_%s_%s_%s", mnemonic, n1, n2, n3);
        }
        handler = codegen_lookup(context, generic);
    }
    if (handler == nullptr) {
        handler = undefined;
    }
    const fusion_head_kind head_kind = handler != undefined ? head_kind_of(ir) : FUSION_HEAD_NONE;
    if (head_kind != FUSION_HEAD_NONE) {
        // A constant form ("cmp_eax_0") is reached from i8 and i32 sources alike; either
        // stem is right for it, as the record's immediate is stored sign-extended.
        if (k2 == 0) {
            libc::snprintf(name, sizeof name, "%s_%s", mnemonic, n1);
        } else {
            libc::snprintf(name, sizeof name, "%s_%s_%s", mnemonic, n1, n2);
        }
        context->fusion_heads.try_emplace(handler, fusion_head{name, head_kind});
    }
    if (handler != undefined && is_x87_pair_second(ir)) {
        libc::snprintf(name, sizeof name, "%s_%s_%s", mnemonic, n1, n2);
        context->x87_fusion_seconds.try_emplace(handler, name);
    }
    record->host_helper = host_helper_of(ir->op, k1);
    if (handler != undefined) {
        if (ir->op == IR_OP_JMP ||
            (ir->op == IR_OP_MOV && ir->operand_kinds[0] >= IR_KIND_EAX && ir->operand_kinds[0] <= IR_KIND_EDI)) {
            note_table_entries(context, record->eip, ir);
        }
        bind_jump_table(context, record, ir, &handler);
    }
    codegen_link_next(context, record);
    codegen_link_branch(context, record);
    // Last, so that a reader that finds the new handler finds every other field filled.
    std::atomic_ref<const void*>(record->handler).store(handler, std::memory_order_release);
}

// Fusion. A record that heads a pair runs its own instruction and then the jump in the
// record behind it: for a conditional jump, its test (not taken, it continues behind that
// record; taken, at that record's branch target); for a JMP, at the JMP record's branch
// target. The branch target is read when the pair runs. The jump's record stays complete,
// as jumps to its address enter it directly. An FLD ST(i) pairs the same way with the x87
// arithmetic on ST(0) and a register behind it.
//
// The rule that keeps a pair valid: the head is re-bound only while the record behind it
// is its fall-through successor and a bound jump instruction of the guest's (or x87
// arithmetic) on its plain handler. A bound record is never bound again (only records with no operation are bound
// in place, and the placeholders and exit records that forwarding re-binds carry no
// operation), so the jump the fused handler stands in for cannot change under it; only its
// branch target can, and that is read at run time. Whatever comes to re-bind or invalidate
// bound records must first put the head in front of such a jump back on its plain handler:
// a write to the jump's bytes retires the head with it (the head is listed under the
// jump's pages too, code_watch.h).
void codegen_fuse(codegen_context* context, instruction_record* first)
{
    if (first == nullptr || first->next != first + 1) {
        return;
    }
    instruction_record* jump = first + 1;
    if (jump->eip != first->eip + first->length) {
        return;
    }
    const void* jump_handler = std::atomic_ref<const void*>(jump->handler).load(std::memory_order_acquire);
    // A line starting at the jump runs a copy of the same routine.
    if (const void* original = codegen_copied_from(jump_handler)) {
        jump_handler = original;
    }
    // The head's handler is replaced only if nothing changed it since: a write to the pair's
    // bytes on another thread retires it, and a fused handler must not bring it back.
    const void* head_handler = std::atomic_ref<const void*>(first->handler).load(std::memory_order_acquire);
    auto head = context->fusion_heads.find(head_handler);
    if (head == context->fusion_heads.end()) {
        return;
    }
    if (head->second.kind == FUSION_HEAD_X87_LOAD) {
        // Only the plain handlers of the arithmetic are listed, so the record behind is
        // bound and not itself fused.
        auto second = context->x87_fusion_seconds.find(jump_handler);
        if (second == context->x87_fusion_seconds.end()) {
            return;
        }
        libc::snprintf(context->name_buffer, sizeof context->name_buffer, "x86fuse_%s_%s",
                       head->second.stem.c_str(), second->second.c_str());
        if (const void* fused = codegen_lookup(context, context->name_buffer)) {
            std::atomic_ref<const void*>(first->handler).compare_exchange_strong(head_handler, fused,
                                                                                 std::memory_order_acq_rel);
        }
        return;
    }
    const char* jump_name = nullptr;
    bool conditional = false;
    if (jump->operation == IR_OP_JMP) {
        if (context->jump_handler == nullptr || jump_handler != context->jump_handler) {
            return;
        }
        jump_name = "jmp";
    } else {
        uint32_t condition = jump->prefix_kind - 6u;
        if (jump->operation != IR_OP_JCC || jump->operand_kind != IR_KIND_I32 || condition >= 16) {
            return;
        }
        const void*& plain = context->plain_jumps[condition];
        if (plain == nullptr) {
            libc::snprintf(context->name_buffer, sizeof context->name_buffer, "x86inst_%s_i32", JCC_NAMES[condition]);
            plain = codegen_lookup(context, context->name_buffer);
        }
        if (plain == nullptr || jump_handler != plain) {
            return;
        }
        jump_name = JCC_NAMES[condition];
        conditional = true;
    }
    if (conditional && head->second.kind != FUSION_HEAD_ANY_JUMP) {
        return;
    }
    libc::snprintf(context->name_buffer, sizeof context->name_buffer, "x86fuse_%s_%s", head->second.stem.c_str(),
                   jump_name);
    const void* fused = codegen_lookup(context, context->name_buffer);
    if (fused != nullptr) {
        // The head may be running on other threads already: both handlers do the same.
        std::atomic_ref<const void*>(first->handler).compare_exchange_strong(head_handler, fused,
                                                                             std::memory_order_acq_rel);
    }
}

} // namespace ruk::vm
