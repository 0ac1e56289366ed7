// What the translator (src/vm/codegen) and the handler library opmill agree on: the byte
// offsets of an instruction record and of the cpu_context that opmill's routines address,
// the numbering of the addressing modes that orders opmill's address tables, and the copy
// index that opmill writes for the superblock builder. opmill_gen writes its assembly from
// these numbers; instruction_record.h and cpu_context.h check their layouts against them.
// Nothing here depends on either side, so the generator (a host tool built before the
// library) includes it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::opmill {

// ---------------------------------------------------------------------------------------
// The instruction record (R13 in threaded code): 64 bytes per guest instruction, records
// of one run consecutive, so that R13 + RECORD_BYTES is the record behind.

constexpr uint32_t RECORD_BYTES = 64;
constexpr uint32_t RECORD_EIP = 0x00;            // u32
constexpr uint32_t RECORD_IMMEDIATE = 0x04;      // u32, 8-bit immediates sign-extended
constexpr uint32_t RECORD_DISPLACEMENT = 0x08;   // u32
constexpr uint32_t RECORD_LENGTH = 0x0E;         // u8, the instruction's length in bytes
constexpr uint32_t RECORD_EA_ROUTINE = 0x10;     // the address routine of a memory operand
constexpr uint32_t RECORD_HANDLER = 0x18;        // the routine that runs the record
constexpr uint32_t RECORD_HOST_HELPER = 0x20;    // a host routine, or a jump table
constexpr uint32_t RECORD_NEXT = 0x28;           // the record behind
constexpr uint32_t RECORD_BRANCH_TARGET = 0x30;  // a direct branch's target record
constexpr uint32_t RECORD_PAGE_DIRECTORY = 0x38; // the context's page directory
// The record table's miss record lies this many bytes below its first slot (record_table.h).
constexpr uint32_t RECORD_TABLE_MISS = RECORD_BYTES;

// ---------------------------------------------------------------------------------------
// The cpu_context (R14 in threaded code).

constexpr uint32_t CPU_REGISTERS = 0x000;         // eight u32 in x86 register-number order
constexpr uint32_t CPU_REGISTER_BYTES = 4;
constexpr uint32_t CPU_EIP = 0x024;               // u32
constexpr uint32_t CPU_EFLAGS = 0x028;            // u32, the image written at exits
constexpr uint32_t CPU_FLAG_WORDS = 0x02C;        // eight u32: CF, PF, AF, ZF, SF, DF, OF, ID
constexpr uint32_t CPU_FLAG_WORD_BYTES = 4;
constexpr uint32_t CPU_FS_BASE = 0x050;           // u32
constexpr uint32_t CPU_FPU_CW = 0x054;            // u32, the x87 control word
constexpr uint32_t CPU_FPU_SW = 0x058;            // u32, the x87 status word
constexpr uint32_t CPU_FPU_TOP = 0x05C;           // u32, the x87 stack top TOP << 29
constexpr uint32_t CPU_FPU_REGS = 0x060;          // eight slots: a double, a reserved u32, the tag
constexpr uint32_t CPU_FPU_SLOT_BYTES = 16;
constexpr uint32_t CPU_FPU_SLOT_TAG = 12;         // the tag's offset in its slot
constexpr uint32_t CPU_XMM = 0x0E0;               // eight 16-byte registers
constexpr uint32_t CPU_XMM_BYTES = 16;
constexpr uint32_t CPU_MXCSR = 0x160;             // u32
constexpr uint32_t CPU_DISPATCH_MISS = 0x200;     // where indirect branches go without a record
constexpr uint32_t CPU_RETURN_TOP = 0x208;        // u8, the newest predicted return's offset
constexpr uint32_t CPU_PREDICTED_RETURNS = 0x210; // 16 entries: inverted address (u64), record
constexpr uint32_t CPU_PREDICTED_RETURN_RECORD = 8; // the record's offset in its entry
constexpr uint32_t CPU_RECORD_TABLE = 0x310;      // the record table's first slot (set on every entry)

// ---------------------------------------------------------------------------------------
// Addressing modes: mode = base slot * MODE_INDEX_SLOTS + index slot. The base slot is 0
// for none, else 1 + the x86 register number; the index slot is 0 for none, else
// 1 + the register number + 8 * log2(scale). opmill's address tables hold MODE_COUNT
// entries in this order, each the routine's address minus the table's (mode_routine).

constexpr int MODE_INDEX_SLOTS = 33;
constexpr int MODE_BASE_SLOTS = 9;
constexpr int MODE_COUNT = MODE_BASE_SLOTS * MODE_INDEX_SLOTS;
static_assert(MODE_COUNT == 297);

constexpr int mode_number(int base_slot, int index_slot) { return base_slot * MODE_INDEX_SLOTS + index_slot; }
constexpr int mode_index_slot(int index_register, int scale_shift) { return 1 + index_register + 8 * scale_shift; }

// The routine of `mode` in an address table.
inline const void* mode_routine(const void* table, int mode)
{
    return static_cast<const uint8_t*>(table) + static_cast<const int32_t*>(table)[mode];
}

// ---------------------------------------------------------------------------------------
// The copy index: one 16-byte entry per routine that may be copied, in the order of the
// routines in the library, in blocks that lie among the routines they list, so that a
// search reads the small summary of the blocks and the pages of code it copies from. The
// exported symbol x86_copy_index (a copy_bounds) holds the first copy_block's and the end's
// addresses. opmill_gen (index_copyable) says what each entry's field means.

struct copy_entry {
    int32_t offset;         // the routine's address minus the entry's
    uint16_t length;        // bytes up to the epilogue, or the whole routine when it leaves
    uint16_t flags;         // COPY_*; bits 8-15 (COPY_TARGET_SHIFT): 1 + a branch's target load's offset
    uint8_t constants[2];   // with COPY_RECORD_CONSTANT: 1 + the offsets of its constant reads
    uint16_t fpu_top_load;  // with COPY_LOADS_FPU_TOP: 1 + the offset of its load of the x87 stack top
    uint8_t fpu_top_store;  // 1 + the offset of its store of the top that a copy may leave out, or 0
    uint8_t st0_offset;     // 1 + the offset of the RORX only the store of ST(0)'s slot reads, or 0
    uint16_t fpu_flags;     // COPY_FPU_*; bits 8-15 (COPY_FPU_ST0_STORE_SHIFT): 1 + that store's offset
};
static_assert(sizeof(copy_entry) == 16);
static_assert(offsetof(copy_entry, length) == 4);
static_assert(offsetof(copy_entry, flags) == 6);
static_assert(offsetof(copy_entry, constants) == 8);
static_assert(offsetof(copy_entry, fpu_top_load) == 10);
static_assert(offsetof(copy_entry, fpu_top_store) == 12);
static_assert(offsetof(copy_entry, st0_offset) == 13);
static_assert(offsetof(copy_entry, fpu_flags) == 14);

// A block of entries; the routines it lists come before the next block's first one.
struct copy_block {
    int32_t routine; // its first entry's routine's address minus this field's
    int32_t entries; // its first entry's address minus this field's
    uint32_t count;  // its entries
};
static_assert(sizeof(copy_block) == 12);
static_assert(offsetof(copy_block, entries) == 4 && offsetof(copy_block, count) == 8);

struct copy_bounds {
    const copy_block* first;
    const copy_block* end;
};
static_assert(sizeof(copy_bounds) == 16);

inline const uint8_t* copy_routine(const copy_entry* entry)
{
    return reinterpret_cast<const uint8_t*>(entry) + entry->offset;
}
inline const uint8_t* copy_block_routine(const copy_block* block)
{
    return reinterpret_cast<const uint8_t*>(&block->routine) + block->routine;
}
inline const copy_entry* copy_block_entries(const copy_block* block)
{
    return reinterpret_cast<const copy_entry*>(reinterpret_cast<const uint8_t*>(&block->entries) + block->entries);
}

// flags: the routine leaves by itself; a fused pair (two records); it ends with the x87
// stack top in R11; it loads the top into R11 with nothing in front writing R11 but
// constants a copy may put in; it neither reads its record nor can fault; it reads its
// record only for at most two constants; it leaves R11 and the top alone; so it does when
// its constants are put in without a load of R11.
constexpr uint16_t COPY_LEAVES = 1;
constexpr uint16_t COPY_PAIR = 2;
constexpr uint16_t COPY_KEEPS_FPU_TOP = 4;
constexpr uint16_t COPY_LOADS_FPU_TOP = 8;
constexpr uint16_t COPY_RECORD_FREE = 16;
constexpr uint16_t COPY_RECORD_CONSTANT = 32;
constexpr uint16_t COPY_LEAVES_FPU_TOP = 64;
constexpr uint16_t COPY_LEAVES_FPU_TOP_WITH_CONSTANTS = 128;
constexpr unsigned COPY_TARGET_SHIFT = 8;

// fpu_flags: the routine names the stack top's field only in its load and its store
// (fpu_top_store), holds the top in R11 from the load on and ends with it there.
constexpr uint16_t COPY_FPU_FIELD_CLEAN = 1;
// With it, what the routine does with ST(0)'s slot (bits 1-2, COPY_FPU_ST0_SHIFT): its
// store of the slot may be left out, the value staying in XMM15; it leaves the slot alone
// and reads ST(0) from XMM15; it writes the slot itself, reads ST(0) from XMM15 and cannot
// fault (FXCH).
constexpr unsigned COPY_FPU_ST0_SHIFT = 1;
constexpr uint16_t COPY_FPU_ST0_MASK = 6;
constexpr uint16_t COPY_FPU_ST0_DEFERS = 2;
constexpr uint16_t COPY_FPU_ST0_KEEPS = 4;
constexpr uint16_t COPY_FPU_ST0_CLEARS = 6;
// The routine ends with the reload of XMM13 (the copy of ST(2)) from its slot behind a pop;
// it writes XMM13 before it reads it; it names XMM13 at all.
constexpr uint16_t COPY_FPU_ENDS_WITH_ST2_RELOAD = 8;
constexpr uint16_t COPY_FPU_WRITES_ST2_COPY_FIRST = 16;
constexpr uint16_t COPY_FPU_NAMES_ST2_COPY = 32;
constexpr unsigned COPY_FPU_ST0_STORE_SHIFT = 8;
// fpu_flags bit 6, which no x87 property uses: the routine forms its operand's address from
// its displacement with a base register or none (MOV R11D, disp; LEA R9D, [<base> + R11] or
// MOV R9D, disp), then MOVSXD R9, R9D, and the instruction right behind (or behind a read of
// the record's immediate into R11 that it takes as its source) is the only one that reads R9
// before writing it, as its memory operand [R15 + R9], with no immediate; the routine has no
// labels of its own. A copy may then fold the displacement into that operand.
constexpr uint16_t COPY_DIRECT_OPERAND = 64;

// ---------------------------------------------------------------------------------------
// Guest address A lies at host address R15 + A taken as a signed 32-bit value. An operand
// [<base> + d] may be formed as [R15 + <base> sign-extended + d] without the sum modulo
// 2^32 when DIRECT_DISPLACEMENT_LOW <= d < DIRECT_DISPLACEMENT_END: the two differ only
// where base + d crosses 0x80000000, and there both lie in a guard of the reservation,
// where the fault reports the same guest address (see pondle's memory.cpp).
constexpr int32_t DIRECT_DISPLACEMENT_LOW = -0x1000;
constexpr int32_t DIRECT_DISPLACEMENT_END = 0x10000;

} // namespace ruk::opmill
