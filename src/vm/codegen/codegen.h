// The guest code translator and its run loop, as the VM core uses them.
//
// Guest code runs as threaded code: each translated guest instruction is one 64-byte
// `instruction_record` bound to a routine of the handler library opmill. The per-process
// `codegen_context` maps guest addresses to records through a flat table (record_table.h)
// that opmill's indirect-branch dispatcher reads without a lock. The context, the table and
// every record hold host code pointers, so all of them live in host memory outside the
// guest reservation, where guest code cannot write.
#pragma once

#include "ruk/opmill_contract.h"
#include "vm/codegen/instruction_record.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ruk::vm {

struct process_context;
struct cpu_context;
struct module_context;
struct ir_instruction;

// Guest address at which host-to-guest calls return (the sentinel record's EIP).
constexpr uint32_t CODEGEN_STOP_SENTINEL = 0xBADADD12;
// Guest addresses below this are never code (the process record's first page).
constexpr uint32_t CODEGEN_LOWEST_CODE_ADDRESS = 0x1000;

// The bound entry of opmill's threaded code: runs from `record` until threaded code
// leaves, with the guest state in `cpu`; returns NULL on every exit, `cpu->eip` holding
// the address where it left.
using codegen_run_function = instruction_record* (*)(instruction_record* record, cpu_context* cpu,
                                                     uint8_t* memory_base);

// Host storage of records: chunks that live as long as their context.
struct codegen_record_chunk {
    codegen_record_chunk* previous;
    void* raw;                    // what was allocated (the records are aligned inside)
    instruction_record* records;
    uint32_t capacity;
};
struct superblock_chunk;

// Which jumps a handler can be fused with (codegen_fuse).
enum fusion_head_kind : uint8_t {
    FUSION_HEAD_NONE = 0,
    FUSION_HEAD_JMP_ONLY = 1, // a register move: with a JMP
    FUSION_HEAD_ANY_JUMP = 2, // a flag-setting register form: with a JMP or a conditional jump
    FUSION_HEAD_X87_LOAD = 3, // FLD ST(i): with arithmetic on ST(0) and a register
};

struct fusion_head {
    std::string stem; // the fused handlers' names without "x86fuse_" and the jump ("cmp_eax_ecx")
    fusion_head_kind kind;
};

struct codegen_context {
    // The record table by 64 KiB of guest addresses, each entry naming its part of the one
    // flat table (record_table.h); its first entry, the table's first slot, is where
    // opmill's x86_run takes the table from (through a record's page directory). At offset 0.
    instruction_page* pages[65536];
    // Which of those parts were made writable, a bit each (codegen_publish).
    uint64_t table_writable[1024];
    uint8_t* memory_base;                // the guest reservation; the process record lies at its start
    char name_buffer[256];               // generated export names, used under the process lock
    void* library;                       // the loaded opmill (NULL when it could not be loaded)
    codegen_run_function run_entry;      // the bound x86_run
    instruction_record sentinel;         // EIP 0xBADADD12; its handler is the bound x86inst_undefined
    void* allocation;                    // the host block the context lies in
    // Record storage: host chunks that live as long as the context.
    codegen_record_chunk* chunks;
    uint32_t chunk_used;                 // records taken from the newest chunk
    // Records being built on this context (under the process lock): a branch back to an
    // address whose record is not published yet links to that record.
    uint32_t pending_count;
    uint32_t pending_eip[64];
    instruction_record* pending_record[64];
    // Placeholders and exit records wait here, by the address they stand for, until that
    // address has a published record; they are then bound to `jump_handler` with that
    // record as their branch target, so threaded code runs on instead of leaving (under
    // the process lock).
    const void* jump_handler;            // the bound x86inst_jmp_i32 (NULL without a library)
    // The bound x86inst_thunk_call (NULL without a library): the handler of a thunk block's
    // record once the run loop has called the block's function (codegen_run.cpp).
    const void* thunk_handler;
    std::unordered_map<uint32_t, std::vector<instruction_record*>> waiting;
    // The direct branches that lead to an exit record that still waits: linked to the
    // record it forwards to once it does, so that they go there without the detour.
    std::unordered_map<const instruction_record*, std::vector<instruction_record*>> exit_branches;
    // Pairs of a register instruction and the jump behind it (codegen_fuse, under the
    // process lock): each handler that can head a pair with the stem of its fused handlers'
    // names and the jumps it pairs with, and the plain handlers of the 16 conditional jumps
    // as far as looked up.
    std::unordered_map<const void*, fusion_head> fusion_heads;
    // The plain handlers of x87 arithmetic on ST(0) and a register, with their names
    // without "x86inst_" ("fmul_st0_st2"): what follows an FLD ST(i) head.
    std::unordered_map<const void*, std::string> x87_fusion_seconds;
    const void* plain_jumps[16];
    // Straight lines of records copied into one routine (codegen_superblock.cpp): opmill's
    // copy index by its blocks (none without the library), and the chunks of copied code.
    const opmill::copy_block* copy_blocks;
    size_t copy_block_count;
    superblock_chunk* superblocks;
    // The host tables of records that JMPs through jump tables were bound to.
    std::vector<std::unique_ptr<instruction_record*[]>> jump_tables;
    // Records that control reaches from outside the block or run they were built in (the
    // entries of jump tables, the targets of branches and forwarders from other blocks):
    // each starts a straight line of its own (codegen_note_line_start). Starts whose line
    // could not be built are listed too, so that they are not tried again.
    std::unordered_set<const instruction_record*> line_starts;
    // Those among them whose block was built already, to get their line when the next
    // lines are built.
    std::vector<instruction_record*> late_line_starts;
    // Guest addresses that start a line once they have a record (a jump table's entries
    // that had none when the table's JMP was bound).
    std::unordered_set<uint32_t> line_start_addresses;
    // Pre-translation not built yet (predecode.h, under the process lock): by unit of guest
    // addresses (address >> CODEGEN_DEFERRED_UNIT_SHIFT), the image the unit's list was
    // made for (its base and size) and the listed instruction starts of that unit,
    // ascending.
    struct deferred_unit {
        uint32_t image_base;
        uint32_t image_size;
        std::vector<uint32_t> addresses;
    };
    std::unordered_map<uint32_t, deferred_unit> deferred_units;
    // Discovery that runs beside the program (predecode.cpp): its threads, joined before
    // the context goes, and the lists they found (as deferred units, by unit), taken into
    // `deferred_units` under the process lock at the next translation: those of modules
    // without a list where no unit is deferred yet, those that replace a cached list that
    // did not fit in place of its units.
    std::mutex discovery_lock;
    std::vector<std::thread> discovery_threads;
    std::vector<std::pair<uint32_t, deferred_unit>> discovered;
    std::vector<std::pair<uint32_t, deferred_unit>> rediscovered;
    std::atomic<bool> discovery_ready{false};
};

static_assert(__builtin_offsetof(codegen_context, pages) == 0);

// The process of a context: its record lies at guest address 0, the memory base.
inline process_context* codegen_process(const codegen_context* context)
{
    return reinterpret_cast<process_context*>(context->memory_base);
}

// Creation and destruction (host memory). Creation loads opmill from the program's own
// folder (or from the path in PONDLE_OPMILL_PATH); a library that cannot be loaded is
// logged and leaves the context able to run thunk blocks only. NULL when the context
// cannot be allocated.
codegen_context* codegen_create(process_context* process);
// Starts loading opmill on a thread of its own, so that the loading (a large library with
// many relocations) overlaps the rest of start-up; codegen_create waits for it.
void codegen_preload_library();
void codegen_destroy(codegen_context* context);

// The page of slots of a guest address (never NULL: the table is reserved whole), and the
// store of `record` into the address's slot, where the lookup finds it from then on (the
// part of the table made writable first; under the process lock).
instruction_page* codegen_get_page(codegen_context* context, uint32_t address);
void codegen_publish(codegen_context* context, instruction_page* page, uint32_t address, instruction_record* record);
// The published record of an address, or NULL (no lock taken).
instruction_record* codegen_find_instruction(codegen_context* context, uint32_t address);
// The bound record of an address, built if needed: decoded from guest memory, or from
// `ir` when given. NULL after one E line (address below 4,096, undecodable bytes).
instruction_record* codegen_get_instruction(codegen_context* context, uint32_t address, const ir_instruction* ir);
// Successor links of a record (under the process lock).
void codegen_link_next(codegen_context* context, instruction_record* record);
void codegen_link_branch(codegen_context* context, instruction_record* record);
// Record storage and placeholder links, under the process lock: `count` consecutive
// zeroed records (NULL when memory is out); a placeholder or exit record linked at once
// when its address has a published record, else kept until one is published; and the
// links of the records that waited for `address`, once `record` is published there.
instruction_record* codegen_alloc_records(codegen_context* context, uint32_t count);
void codegen_forward_or_wait(codegen_context* context, instruction_record* forwarder);
void codegen_release_waiting(codegen_context* context, uint32_t address, instruction_record* record);
// Binds a record that is not reachable yet to its handler, address routine and host
// routine, and links its successors (under the process lock).
void codegen_bind(codegen_context* context, instruction_record* record, const ir_instruction* ir);
// Binds `first` to the fused handler of its pair with the record behind it, when it can
// head one and that record is a bound conditional jump on its plain handler; else leaves
// it alone (under the process lock). See codegen_bind.cpp for why a pair stays valid.
void codegen_fuse(codegen_context* context, instruction_record* first);
// Bytes that may be read at guest `address`: the rest of its committed run of pages.
uint32_t codegen_readable_bytes(codegen_context* context, uint32_t address);
// Whether a record is a direct branch (JMP, CALL, Jcc, JCXZ and LOOPs with a target).
bool codegen_is_direct_branch(const instruction_record* record);
// Superinstructions of straight lines (under the process lock): reads opmill's copy
// index `x86_copy_index` (the bound symbol, or NULL), frees a context's copied code, binds
// the first record of a line (at least two routines, or one and the JMPs it goes on
// through) to a copy of their routines (false when it bound nothing), and does that for
// each line that starts in the consecutive records first[0 .. count).
void codegen_superblocks_init(codegen_context* context, const void* index);
void codegen_superblocks_release(codegen_context* context);
bool codegen_build_superblock(codegen_context* context, instruction_record* head);
// The routine copied code at `code` was copied from (at the same offset): for the first
// record of a line, the handler it had before; NULL when `code` is no copy.
const void* codegen_copied_from(const void* code);
// The record that the copied code at `code` runs, NULL outside the copies: a copy may run
// a routine that needs no current record with R13 still on a record in front, so a fault
// there takes its record from here. Async-signal-safe.
const instruction_record* codegen_copy_record(uintptr_t code);
// A copy may hold the x87 stack top in R11 and ST(0) in XMM15 without having stored them in
// the cpu_context: where the copied code at `code` does, stores them into `cpu` from the
// registers of `ucontext` (a ucontext_t), so that a fault there finds them in place.
// Async-signal-safe.
void codegen_copy_store_fpu(uintptr_t code, const void* ucontext, cpu_context* cpu);
void codegen_build_superblocks(codegen_context* context, instruction_record* first, uint32_t count);
// Under the process lock: `record` is reached from outside its block, so it starts a line.
// One of a block still being built gets it with the block's lines; one of a block built
// already gets it when the next lines are built.
void codegen_note_line_start(codegen_context* context, instruction_record* record);
// The same for the record that `address` is to get.
void codegen_note_line_start_address(codegen_context* context, uint32_t address);
// The position of a memory operand's addressing mode in opmill's tables (opmill::MODE_COUNT
// entries, numbered as ruk/opmill_contract.h says); -1 for
// a base or index kind that has none (16-bit address registers).
int codegen_mode_index(uint32_t base_kind, uint32_t index_kind);
// The mnemonic that export names use for an IR operation.
const char* codegen_mnemonic(uint32_t op, uint32_t prefix, uint32_t first_kind);
// The name that export names use for an operand kind.
const char* codegen_operand_name(uint32_t kind);
// Looks a name up in the loaded opmill; NULL when it has no such export.
void* codegen_lookup(codegen_context* context, const char* name);
// The bound x86inst_undefined (NULL while no library is loaded).
const void* codegen_undefined_handler(codegen_context* context);

// The fatal error of the translator and the run loop (category 1). Releases the process
// lock of the current process first, so that the other threads do not hang on it.
[[noreturn]] void codegen_raise_error(const char* format, ...);
// Runs the instruction of an x86inst_undefined record (its bytes at `code`) once in the
// x86 interpreter when it is a valid user-mode instruction, leaving EIP behind it: true.
// False, with nothing changed, for what keeps its fault (bytes the interpreter does not
// know, CLI/STI, HLT, INT, IN/OUT, privileged instructions). A fault of the instruction
// is the same fatal error as in threaded code.
bool codegen_interpret_instruction(cpu_context* cpu, const instruction_record* record, const uint8_t* code);
// Whether the bytes at `address` (of which `readable` can be read) are an instruction the
// translator cannot decode but the interpreter runs: its length then.
bool codegen_interpretable(const uint8_t* memory_base, uint32_t address, uint32_t readable, uint32_t* length);

// Runs guest code of the CPU on the calling host thread from `start_eip` until EIP reaches
// `stop_eip`, the current thread's run check fails, or, for a run that began at a thunk
// block, that block's host function has returned. Returns the last instruction record.
instruction_record* codegen_run(codegen_context* context, cpu_context* cpu, uint32_t start_eip, uint32_t stop_eip);

// The execution throttle and the "cpu_usage" preference (menu index 0 unlimited ... 5
// very low).
int codegen_get_cpu_usage();
void codegen_set_cpu_usage(int index);
// The throttle interval in milliseconds (0 = none), and setting it from the preference
// file as process creation does.
int64_t codegen_get_throttle();
void codegen_load_throttle();

// Host routines that opmill handlers call back through a record's host helper (argument
// the guest's CPU state), also used by the interpreter's adapters.
void x86_cpuid(cpu_context* cpu);
void x86_rdtsc(cpu_context* cpu);
// The 64-bit time-stamp counter of x86_rdtsc (at CODEGEN_TSC_FREQUENCY, strictly rising).
uint64_t codegen_read_tsc();
constexpr uint64_t CODEGEN_TSC_FREQUENCY = 1000000000ull;
[[noreturn]] void x86_shutdown(cpu_context* cpu, uint32_t ignored, uint8_t* memory_base);
void x86_trace(cpu_context* cpu);
uint32_t x86_rcl32(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rcl8(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rcr32(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rcr8(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rol32(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rol16(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_rol8(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_ror32(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_ror16(uint32_t value, uint32_t count, cpu_context* cpu);
uint32_t x86_ror8(uint32_t value, uint32_t count, cpu_context* cpu);

// x87 routines on the x87 state of a CPU (doubles in the register slots).
uint64_t x87_fabs(cpu_context* cpu);
uint64_t x87_fchs(cpu_context* cpu);
uint64_t x87_fsqrt(cpu_context* cpu);
uint64_t x87_f2xm1(cpu_context* cpu);
uint64_t x87_fsin(cpu_context* cpu);
uint64_t x87_fcos(cpu_context* cpu);
uint64_t x87_frndint(cpu_context* cpu);
uint64_t x87_fscale(cpu_context* cpu);
uint64_t x87_fpatan(cpu_context* cpu);
uint64_t x87_fyl2x(cpu_context* cpu);
uint64_t x87_fyl2xp1(cpu_context* cpu);
uint64_t x87_fld1(cpu_context* cpu);
uint64_t x87_fldl2e(cpu_context* cpu);
uint64_t x87_fldlg2(cpu_context* cpu);
uint64_t x87_fldln2(cpu_context* cpu);
uint64_t x87_fldpi(cpu_context* cpu);
uint64_t x87_fldz(cpu_context* cpu);
uint64_t x87_fptan(cpu_context* cpu);
uint64_t x87_fsincos(cpu_context* cpu);
uint64_t x87_fprem(cpu_context* cpu);
uint64_t x87_fprem1(cpu_context* cpu);
uint64_t x87_ftst(cpu_context* cpu);
uint64_t x87_fxam(cpu_context* cpu);
uint64_t x87_load_m80fp(const uint8_t* source);
uint64_t x87_store_m80fp(uint8_t* destination, uint64_t bits);
double x87_round_f64(double value, uint32_t control_word);
double x87_get_reg_f64(cpu_context* cpu, uint32_t index, bool pop);
uint32_t x87_set_reg_f64(cpu_context* cpu, uint32_t index, double value, bool push);
uint32_t x87_set_reg_i64(cpu_context* cpu, uint32_t index, int64_t value, bool push);
// The tag of a double by its class: 0 normal, 1 zero, 2 infinity, NaN or subnormal.
uint32_t x87_tag_of(double value);

} // namespace ruk::vm
