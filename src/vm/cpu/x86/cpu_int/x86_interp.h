// The x86 interpreter: a second execution engine over `cpu_context` that runs one guest
// instruction per call, reachable only through the exported `x86_interpret` and the
// `ruk_vmapi_` adapters (x86_adapters.cpp). This header is what every handler family
// shares: the decoded record, the handler signature, the fault record, guest memory and
// register access, the flag helpers and the declarative rows of the dispatch tables.
//
// Guest memory rule: every access goes to a memory base plus the guest address taken as a
// signed 32-bit offset. The memory manager keeps 2 GiB of guard pages below the usable space
// and 6 GiB above it, so base + [-2 GiB, 2 GiB) (and base + FS base + offset, the FS base
// being below 4 GiB) always lands inside the host reservation: a bad guest address ends in
// a guard-page fault, never in other host memory. Use only the helpers below for guest
// memory; never form a host pointer from a guest address by other means.
#pragma once

#include "platform/libc.h"
#include "vm/cpu/cpu_context.h"

#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace ruk::vm {

struct decoded_instruction;

// Every instruction handler. The memory base is the host address of guest address 0, or
// that plus the FS base for an FS-prefixed instruction.
using x86_handler = void (*)(cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);

// One decoded instruction, filled by x86_decode; zero before decoding starts.
struct decoded_instruction {
    uint32_t start_eip;       // first byte, prefixes included
    uint32_t fallthrough_eip; // after the last byte (after the immediates)
    uint32_t next_eip;        // where execution continues when no block ends here
    uint32_t branch_target;   // fall-through + relative operand (branch kinds 1, 2, 4), else 0
    uint32_t rep_stop_zf;     // ZF value that ends REPE/REPNE: 0x40 after F2, 0 after F3
    uint16_t imm16;           // 16-bit immediate / offset / frame size / selector
    uint32_t imm32;           // 32-bit immediate / offset / rel32
    int32_t disp;             // disp8 sign-extended, disp16 zero-extended, disp32 as read
    x86_handler handler;
    x86_handler inner_handler; // the table's handler when `handler` is x86_fs_override
    uint8_t imm8;
    uint8_t modrm;
    uint8_t mod_bits;    // modrm & 0xC0; 0xC0 is the register form
    uint8_t reg;         // modrm bits 5..3: register number or group member
    uint8_t reg8_offset; // byte offset of the 8-bit register named by `reg`
    uint8_t rm;          // modrm bits 2..0
    uint8_t rm8_offset;  // byte offset of the 8-bit register named by `rm`
    uint8_t base_reg;    // 8 = none
    uint8_t index_reg;   // 8 = none
    uint8_t scale;       // 0..3
    bool rep;            // F2 or F3 seen
    bool addr32;         // cleared by 67
    bool op32;           // cleared by 66
    bool block_end;      // the handler sets EIP itself
};

// The fault record, thrown as a pointer (`throw record_pointer`), never caught inside the
// system. Integer faults (x86_throw) throw a fresh record allocated with `new`: the catcher
// owns it and deletes it. x87 faults throw the address of the context's own
// `interp_exception` bytes: that record belongs to the context and is never deleted.
struct x86_exception_t {
    int32_t code;
    int32_t extra;
};
static_assert(sizeof(x86_exception_t) == 8);

constexpr int32_t X86_FAULT_INVALID = -1;
constexpr int32_t X86_FAULT_DIVIDE = 0;
constexpr int32_t X86_FAULT_HLT = static_cast<int32_t>(0x80000000u);
constexpr int32_t X87_FAULT_M80 = 1;
constexpr int32_t X87_FAULT_STACK = 2;
constexpr int32_t X87_FAULT_UNEMULATED = 3;

// Throws a fresh integer-unit fault record {code, extra}.
[[noreturn]] void x86_throw(int32_t code, int32_t extra);

// The only way a handler changes EIP: asks the context's branch check; on true EIP =
// target, on false EIP = the record's start_eip (left alone with a null record).
void x86_set_eip_checked(cpu_context* cpu, decoded_instruction* insn, uint32_t target);

// While it stands, a host fault on this thread (a guest address in the reservation's
// guard) is the guest's, reported at the context's EIP.
struct x86_fault_scope {
    explicit x86_fault_scope(cpu_context* cpu);
    ~x86_fault_scope();
    x86_fault_scope(const x86_fault_scope&) = delete;
    x86_fault_scope& operator=(const x86_fault_scope&) = delete;
};

// Splits the EFLAGS image the interpreter works on into the flag words threaded code
// enters with.
void x86_split_flags(cpu_context* cpu);

// Decodes the instruction at *position; leaves *position at the record's next_eip.
void x86_decode(cpu_context* cpu, uint32_t* position, uint8_t* memory_base, decoded_instruction* insn);

// The shared no-op handler (NOP, WAIT, CLI, STI, LOCK, direct JMP, hint slots):
// x86_interpret goes on to the next instruction after it.
void cpu_nop(cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);
// Every slot without an instruction: fault -1 (x86_bit.cpp).
void x86_invalid_opcode(cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);
// Runs inner_handler with the memory base moved by the FS base (x86_control.cpp).
void x86_fs_override(cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);

// The CPU set-up for a context made outside cpu_create: zeroes the registers through the callbacks, resets the
// x87, stores the memory base (both copies) and the callback user, copies the callbacks
// when given and fills empty ones with the defaults. -1 when cpu, memory base or buffer
// block is null.
struct x86_callbacks {
    bool (*branch_check)(void* user, uint32_t zero, uint32_t target);
    void (*instruction_hook)(void* user, uint32_t opcode, decoded_instruction* insn);
    void (*thunk_hook)(void* user, cpu_context* cpu, decoded_instruction* insn, uint8_t* memory_base);
};
int x86_init_context(cpu_context* cpu, uint8_t* memory_base, void* buffer_block, void* user,
                     const x86_callbacks* callbacks);

} // namespace ruk::vm

extern "C" {
// Runs the instruction at EIP; when its handler does not end a block, EIP moves to the
// record's next_eip, so repeated calls step through code.
void x86_interpret(ruk::vm::cpu_context* cpu);

// The exported adapters (x86_adapters.cpp): guest memory base first, CPU state second.
[[noreturn]] void ruk_vmapi_shutdown(uint8_t* memory_base, ruk::vm::cpu_context* cpu);
uint64_t ruk_vmapi_x86_cpuid(uint8_t* memory_base, ruk::vm::cpu_context* cpu);
uint32_t ruk_vmapi_x86_interpret(uint8_t* memory_base, ruk::vm::cpu_context* cpu, uint32_t a, uint32_t b);
uint32_t ruk_vmapi_x86_rdtsc(uint8_t* memory_base, ruk::vm::cpu_context* cpu);
void ruk_vmapi_x86_trace(uint8_t* memory_base, ruk::vm::cpu_context* cpu, uint32_t a, uint32_t b);
#define RUK_X87_ADAPTER_DECLARATION(name) uint64_t ruk_vmapi_##name(uint8_t* memory_base, ruk::vm::cpu_context* cpu);
RUK_X87_ADAPTER_DECLARATION(x87_f2xm1)
RUK_X87_ADAPTER_DECLARATION(x87_fabs)
RUK_X87_ADAPTER_DECLARATION(x87_fchs)
RUK_X87_ADAPTER_DECLARATION(x87_fcos)
RUK_X87_ADAPTER_DECLARATION(x87_fld1)
RUK_X87_ADAPTER_DECLARATION(x87_fldl2e)
RUK_X87_ADAPTER_DECLARATION(x87_fldlg2)
RUK_X87_ADAPTER_DECLARATION(x87_fldln2)
RUK_X87_ADAPTER_DECLARATION(x87_fldpi)
RUK_X87_ADAPTER_DECLARATION(x87_fldz)
RUK_X87_ADAPTER_DECLARATION(x87_fpatan)
RUK_X87_ADAPTER_DECLARATION(x87_fprem)
RUK_X87_ADAPTER_DECLARATION(x87_fprem1)
RUK_X87_ADAPTER_DECLARATION(x87_fptan)
RUK_X87_ADAPTER_DECLARATION(x87_frndint)
RUK_X87_ADAPTER_DECLARATION(x87_fscale)
RUK_X87_ADAPTER_DECLARATION(x87_fsin)
RUK_X87_ADAPTER_DECLARATION(x87_fsincos)
RUK_X87_ADAPTER_DECLARATION(x87_ftst)
RUK_X87_ADAPTER_DECLARATION(x87_fxam)
RUK_X87_ADAPTER_DECLARATION(x87_fyl2x)
RUK_X87_ADAPTER_DECLARATION(x87_fyl2xp1)
#undef RUK_X87_ADAPTER_DECLARATION
uint32_t ruk_vmapi_x87_fld_m80(uint8_t* memory_base, ruk::vm::cpu_context* cpu, uint64_t address);
uint64_t ruk_vmapi_x87_fst_m80(uint8_t* memory_base, ruk::vm::cpu_context* cpu, uint64_t address);
uint64_t ruk_vmapi_x87_fstp_m80(uint8_t* memory_base, ruk::vm::cpu_context* cpu, uint64_t address);
}

namespace ruk::vm {

// ---- Context fields kept as raw bytes in cpu_context --------------------------------------

template <typename T>
inline T x86_field(const uint8_t (&bytes)[8])
{
    static_assert(sizeof(T) == 8);
    return std::bit_cast<T>(bytes);
}

template <typename T>
inline void x86_set_field(uint8_t (&bytes)[8], T value)
{
    static_assert(sizeof(T) == 8);
    libc::memcpy(bytes, &value, sizeof value);
}

// Host address of guest address 0 for stack accesses and the EDI operand of strings.
inline uint8_t* x86_interp_base(const cpu_context* cpu)
{
    return x86_field<uint8_t*>(cpu->interp_membase);
}

inline uint64_t x86_string_counter(const cpu_context* cpu)
{
    return x86_field<uint64_t>(cpu->interp_counter);
}

inline void x86_set_string_counter(cpu_context* cpu, uint64_t value)
{
    x86_set_field(cpu->interp_counter, value);
}

// The context's own fault record (x87 faults).
inline x86_exception_t* x86_context_exception(cpu_context* cpu)
{
    return reinterpret_cast<x86_exception_t*>(cpu->interp_exception);
}

// ---- Registers ----------------------------------------------------------------------------

// Register slot n (0..7 EAX..EDI, 8 the always-zero slot).
inline uint32_t& x86_reg32(cpu_context* cpu, unsigned n)
{
    return (&cpu->eax)[n];
}

inline uint16_t x86_reg16(cpu_context* cpu, unsigned n)
{
    return static_cast<uint16_t>((&cpu->eax)[n]);
}

// Writes the low half, keeping bits 16..31.
inline void x86_set_reg16(cpu_context* cpu, unsigned n, uint16_t value)
{
    uint32_t& slot = (&cpu->eax)[n];
    slot = (slot & 0xFFFF0000u) | value;
}

// 8-bit register by byte offset into the register file ((n & 3) * 4 + (n >> 2)).
inline uint8_t x86_reg8(cpu_context* cpu, unsigned offset)
{
    return reinterpret_cast<uint8_t*>(cpu)[offset];
}

inline void x86_set_reg8(cpu_context* cpu, unsigned offset, uint8_t value)
{
    reinterpret_cast<uint8_t*>(cpu)[offset] = value;
}

constexpr uint8_t x86_reg8_offset(unsigned n)
{
    return static_cast<uint8_t>((n & 3) * 4 + (n >> 2));
}

// Width-generic register access: T is uint8_t (n = byte offset), uint16_t or uint32_t
// (n = register number).
template <typename T>
inline T x86_get_reg(cpu_context* cpu, unsigned n)
{
    if constexpr (sizeof(T) == 1) {
        return x86_reg8(cpu, n);
    } else if constexpr (sizeof(T) == 2) {
        return x86_reg16(cpu, n);
    } else {
        return x86_reg32(cpu, n);
    }
}

template <typename T>
inline void x86_put_reg(cpu_context* cpu, unsigned n, T value)
{
    if constexpr (sizeof(T) == 1) {
        x86_set_reg8(cpu, n, value);
    } else if constexpr (sizeof(T) == 2) {
        x86_set_reg16(cpu, n, value);
    } else {
        x86_reg32(cpu, n) = value;
    }
}

// ---- Guest memory -------------------------------------------------------------------------

// Host address of guest `address` under `base` (the address as a signed 32-bit offset).
inline uint8_t* x86_host(uint8_t* base, uint32_t address)
{
    return base + static_cast<int32_t>(address);
}

// A guest operand in host memory at any alignment, read and written as one host access of
// its width, as the guest's processor does: an aligned store is never split, so that it
// cannot undo another thread's locked write in between (a copy through the C library may
// store twice).
template <typename T>
struct __attribute__((packed, may_alias)) x86_operand {
    T value;
};

template <typename T>
inline T x86_load(uint8_t* base, uint32_t address)
{
    return reinterpret_cast<const x86_operand<T>*>(x86_host(base, address))->value;
}

template <typename T>
inline void x86_store(uint8_t* base, uint32_t address, T value)
{
    reinterpret_cast<x86_operand<T>*>(x86_host(base, address))->value = value;
}

// 64-bit operands as two 32-bit halves, low half at the lower address.
uint64_t x86_read_u64(uint8_t* memory_base, int32_t offset);
void x86_write_u64(uint8_t* memory_base, int32_t offset, uint64_t value);

// Atomic exchange of a guest operand (XCHG with memory): a host atomic on the guest bytes,
// so guest locks that spin on them work across threads. The host xchg is atomic on
// unaligned operands too.
template <typename T>
inline T x86_atomic_exchange(uint8_t* base, uint32_t address, T value)
{
    return __atomic_exchange_n(reinterpret_cast<T*>(x86_host(base, address)), value, __ATOMIC_SEQ_CST);
}

// Effective address of the memory operand (32-bit or 16-bit addressing).
inline uint32_t x86_effective_address(cpu_context* cpu, const decoded_instruction* insn)
{
    if (insn->addr32) {
        return (x86_reg32(cpu, insn->index_reg) << insn->scale) + x86_reg32(cpu, insn->base_reg) +
               static_cast<uint32_t>(insn->disp);
    }
    return (x86_reg16(cpu, insn->base_reg) + x86_reg16(cpu, insn->index_reg) + static_cast<uint32_t>(insn->disp)) &
           0xFFFFu;
}

// Reads or writes the r/m operand: register `rm` (rm8_offset for bytes) when
// `register_form`, else memory at the effective address under `base`.
template <typename T, bool register_form>
inline T x86_read_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    if constexpr (register_form) {
        return x86_get_reg<T>(cpu, sizeof(T) == 1 ? insn->rm8_offset : insn->rm);
    } else {
        return x86_load<T>(base, x86_effective_address(cpu, insn));
    }
}

template <typename T, bool register_form>
inline void x86_write_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base, T value)
{
    if constexpr (register_form) {
        x86_put_reg<T>(cpu, sizeof(T) == 1 ? insn->rm8_offset : insn->rm, value);
    } else {
        x86_store<T>(base, x86_effective_address(cpu, insn), value);
    }
}

// The register operand named by `reg`.
template <typename T>
inline T x86_read_r(cpu_context* cpu, const decoded_instruction* insn)
{
    return x86_get_reg<T>(cpu, sizeof(T) == 1 ? insn->reg8_offset : insn->reg);
}

template <typename T>
inline void x86_write_r(cpu_context* cpu, const decoded_instruction* insn, T value)
{
    x86_put_reg<T>(cpu, sizeof(T) == 1 ? insn->reg8_offset : insn->reg, value);
}

// ---- Stack (always through interp_membase, never moved by FS) -----------------------------

template <typename T>
inline void x86_push(cpu_context* cpu, T value)
{
    cpu->esp -= sizeof(T);
    x86_store<T>(x86_interp_base(cpu), cpu->esp, value);
}

template <typename T>
inline T x86_pop(cpu_context* cpu)
{
    T value = x86_load<T>(x86_interp_base(cpu), cpu->esp);
    cpu->esp += sizeof(T);
    return value;
}

// ---- Flags --------------------------------------------------------------------------------

constexpr uint32_t X86_CF = 0x1;
constexpr uint32_t X86_PF = 0x4;
constexpr uint32_t X86_AF = 0x10;
constexpr uint32_t X86_ZF = 0x40;
constexpr uint32_t X86_SF = 0x80;
constexpr uint32_t X86_OF = 0x800;
constexpr uint32_t X86_DF = 0x400;
constexpr uint32_t X86_ID = 0x200000;
constexpr uint32_t X86_STATUS_FLAGS = X86_OF | X86_SF | X86_ZF | X86_AF | X86_PF | X86_CF; // 0x8D5

// PF bit (4) of a result's low byte: 4 for an even number of set bits.
constexpr std::array<uint32_t, 256> x86_make_parity()
{
    std::array<uint32_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned bits = 0;
        for (unsigned b = i; b != 0; b >>= 1) {
            bits += b & 1;
        }
        table[i] = (bits & 1) == 0 ? X86_PF : 0;
    }
    return table;
}
inline constexpr std::array<uint32_t, 256> x86_parity = x86_make_parity();

template <typename T>
constexpr uint32_t x86_sign_bit(T value)
{
    return static_cast<uint32_t>(value >> (sizeof(T) * 8 - 1)) & 1;
}

// SF, ZF and PF of a result.
template <typename T>
inline uint32_t x86_result_flags(T r)
{
    return (x86_sign_bit(r) ? X86_SF : 0) | (r == 0 ? X86_ZF : 0) | x86_parity[static_cast<uint8_t>(r)];
}

// The add rule for r = a + b + carry_in: all six flags.
template <typename T>
inline uint32_t x86_flags_add(T a, T b, uint32_t carry_in)
{
    T r = static_cast<T>(a + b + carry_in);
    uint64_t full = static_cast<uint64_t>(a) + b + carry_in;
    uint32_t flags = x86_result_flags(r);
    flags |= (full >> (sizeof(T) * 8)) & 1 ? X86_CF : 0;
    flags |= x86_sign_bit(static_cast<T>((a ^ r) & (b ^ r))) ? X86_OF : 0;
    flags |= (a ^ b ^ r) & 0x10 ? X86_AF : 0;
    return flags;
}

// The subtract rule for r = a - b - borrow_in: all six flags.
template <typename T>
inline uint32_t x86_flags_sub(T a, T b, uint32_t borrow_in)
{
    T r = static_cast<T>(a - b - borrow_in);
    uint32_t flags = x86_result_flags(r);
    flags |= static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + borrow_in ? X86_CF : 0;
    flags |= x86_sign_bit(static_cast<T>((a ^ b) & (a ^ r))) ? X86_OF : 0;
    flags |= (a ^ b ^ r) & 0x10 ? X86_AF : 0;
    return flags;
}

// The sixteen conditions (low four bits of Jcc, SETcc, CMOVcc) on the flag image.
inline bool x86_condition(uint32_t eflags, unsigned cc)
{
    bool cf = eflags & X86_CF;
    bool zf = eflags & X86_ZF;
    bool sf = eflags & X86_SF;
    bool of = eflags & X86_OF;
    bool pf = eflags & X86_PF;
    bool result;
    switch ((cc >> 1) & 7) {
    case 0: result = of; break;
    case 1: result = cf; break;
    case 2: result = zf; break;
    case 3: result = cf || zf; break;
    case 4: result = sf; break;
    case 5: result = pf; break;
    case 6: result = sf != of; break;
    default: result = zf || sf != of; break;
    }
    return (cc & 1) != 0 ? !result : result;
}

// ---- Declarative dispatch rows ------------------------------------------------------------

// Which of the four maps a row fills: map = 2 * (0F escape) + op32.
enum x86_map_mask : uint8_t {
    X86_MAP_1B_16 = 1,                           // one-byte opcodes, 16-bit operands (66 prefix)
    X86_MAP_1B_32 = 2,                           // one-byte opcodes, 32-bit operands
    X86_MAP_1B = X86_MAP_1B_16 | X86_MAP_1B_32,  // width-less one-byte forms
    X86_MAP_0F_16 = 4,
    X86_MAP_0F_32 = 8,
    X86_MAP_0F = X86_MAP_0F_16 | X86_MAP_0F_32,
};

// The one-byte maps a handler of width T fills: the 8-bit forms serve both operand sizes.
template <typename T>
constexpr uint8_t x86_maps_1b()
{
    if constexpr (sizeof(T) == 1) {
        return X86_MAP_1B;
    } else if constexpr (sizeof(T) == 2) {
        return X86_MAP_1B_16;
    } else {
        return X86_MAP_1B_32;
    }
}

template <typename T>
constexpr uint8_t x86_maps_0f()
{
    if constexpr (sizeof(T) == 1) {
        return X86_MAP_0F;
    } else if constexpr (sizeof(T) == 2) {
        return X86_MAP_0F_16;
    } else {
        return X86_MAP_0F_32;
    }
}

// The operand-sized immediate of the record: imm8, imm16 or imm32.
template <typename T>
inline T x86_imm(const decoded_instruction* insn)
{
    if constexpr (sizeof(T) == 1) {
        return insn->imm8;
    } else if constexpr (sizeof(T) == 2) {
        return insn->imm16;
    } else {
        return insn->imm32;
    }
}

// imm8 sign-extended to the operand width (83 /n, 6B, 6A).
template <typename T>
inline T x86_imm8_sx(const decoded_instruction* insn)
{
    return static_cast<T>(static_cast<int32_t>(static_cast<int8_t>(insn->imm8)));
}

// Which of the 256 entries after the opcode a row fills.
enum class x86_form : uint8_t {
    all,    // every entry: opcodes without ModRM, or one handler for every ModRM byte
    memory, // ModRM bytes with mod 0, 1, 2 (and `member` as reg, unless member is -1)
    reg,    // ModRM bytes with mod 3 (and `member` as reg, unless member is -1)
    both,   // memory and register forms of `member` (every reg when member is -1)
    byte,   // exactly the ModRM byte `member` (0..255), e.g. the x87 register forms
};

struct x86_table_row {
    uint8_t maps;       // x86_map_mask bits
    uint8_t opcode;     // one-byte opcode, or the byte after 0F
    int16_t member;     // ModRM reg 0..7 or -1 for every reg; the ModRM byte for form::byte
    x86_form form;
    x86_handler handler;
};

// Rows are applied in order; a later row overwrites what an earlier one filled.
using x86_rows = std::vector<x86_table_row>;

inline void x86_add_row(x86_rows& rows, uint8_t maps, uint8_t opcode, int member, x86_form form, x86_handler handler)
{
    rows.push_back(x86_table_row{maps, opcode, static_cast<int16_t>(member), form, handler});
}

// Whether a row fills the entry of the byte after the opcode (the ModRM byte where there is one).
inline bool x86_row_selects(const x86_table_row& row, unsigned modrm)
{
    const unsigned mod = modrm >> 6;
    const unsigned reg = (modrm >> 3) & 7;
    const bool member_ok = row.member < 0 || static_cast<unsigned>(row.member) == reg;
    switch (row.form) {
    case x86_form::all: return true;
    case x86_form::memory: return mod != 3 && member_ok;
    case x86_form::reg: return mod == 3 && member_ok;
    case x86_form::both: return member_ok;
    case x86_form::byte: return static_cast<unsigned>(row.member) == modrm;
    }
    return false;
}

// The row families, called once by the first-use table fill (x86_tables.cpp), in this
// order. Each appends the rows of the handlers it owns.
void x86_rows_alu(x86_rows& rows);     // x86_alu*.cpp
void x86_rows_shift(x86_rows& rows);   // x86_shift*.cpp
void x86_rows_bit(x86_rows& rows);     // x86_bit.cpp (bit tests, scans, SETcc)
void x86_rows_control(x86_rows& rows); // x86_control.cpp
void x86_rows_data(x86_rows& rows);    // x86_data.cpp
void x86_rows_stack(x86_rows& rows);   // x86_stack.cpp
void x86_rows_string(x86_rows& rows);  // x86_string.cpp
void x86_rows_mmx(x86_rows& rows);     // x87emu (MMX on the x87 slots)
void x86_rows_x87(x86_rows& rows);     // x87emu (D8..DF, all 2,048 encodings)

// The dispatch table and its side tables, filled once on first use (thread-safe).
struct x86_tables {
    x86_handler* dispatch[4];     // 65,536 entries each: opcode * 256 + following byte
    uint8_t has_modrm[2][256];    // one-byte map, 0F map
    uint8_t imm_kind[4][256];     // per map, kinds 0..9
    uint8_t branch_kind[4][256];  // per map, 0 none, 1 rel8, 2 rel16, 4 rel32
    uint8_t block_end[2][256];    // one-byte map, 0F map
};
const x86_tables& x86_get_tables();
// Time (ns) and bytes of the first-use fill, 0 before it ran (for the benchmark).
struct x86_table_fill_stats {
    uint64_t nanoseconds;
    uint64_t bytes;
};
x86_table_fill_stats x86_get_table_fill_stats();

// Segment selectors ES, CS, SS, DS, FS, GS.
inline constexpr uint16_t x86_sreg_selectors[6] = {0x2B, 0x23, 0x2B, 0x2B, 0x53, 0x2B};

} // namespace ruk::vm
