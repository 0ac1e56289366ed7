// Straight lines of records run as one superinstruction.
//
// A handler does its instruction's work, then loads the handler of the record behind it
// and jumps there. Along a straight line of records whose routines opmill lists in its
// copy index (x86_copy_index, see opmill_gen), the routines are copied back to back into
// host code, each without that load and jump but with a step of R13 to the record behind
// (a constant where the copy can name the record); the first record of the line is then
// bound to the copy. The copy does exactly
// what the records' own handlers would do one after the other; nothing it puts between them
// (steps of R13, stores of x87 state, jumps and exits) writes a flag, as the host's flags
// are the guest's. R13 is the current record
// wherever a routine reads it. A routine that needs none (a register operation, or a
// memory routine whose displacement the copy puts in as a constant) may run with R13 still
// on a record in front; a fault there takes its record from the copy (codegen_copy_record),
// so a fault reports the right EIP either way. A JMP to a settled record (alone
// or fused behind the instruction in front) is only a step to that record: the line goes
// on there. A conditional jump goes on in the line when not taken and leaves through a
// stub behind the line when taken. The line ends with the first other routine that leaves
// by itself (a branch, copied whole), or before a record whose routine cannot be copied:
// the copy then jumps to that record's handler.
//
// x87 code in a line keeps some of the x87 state in host registers between its routines:
// the stack top stays in R11 across routines that leave R11 alone (the later loads of it
// are left out of the copy), the x87 routines that name the top's field only in their load
// and store of it run without the store, and those that compute ST(0) in place run without
// their store of its slot while what follows reads ST(0) from XMM15. The line stores what it
// holds where anything else comes and in every exit, and the origins of the copy say where
// it holds what, so that a fault or a store into the line's own code there puts it into the
// cpu_context first (codegen_copy_store_fpu).
//
// The guest may write the bytes of any instruction of a line: the first record is listed
// by the code watch under the pages of every instruction of its line, so such a write
// retires it. A store of the line itself into its own code faults inside the copy; the
// fault hook then moves the thread into the original routine of the instruction it is in,
// at the same offset and with R13 on its record, which goes on through the record table
// and leaves at the retired record behind it.
//
// The copies live in host memory mapped twice, writable for the builder and executable
// for threaded code, out of the guest's reach; chunks are written only where no thread
// runs yet.
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/code_watch.h"
#include "vm/codegen/copy_constants.h"
#include "vm/codegen/ir/ir.h"
#include "vm/cpu/cpu_context.h"
#include "vm/fault.h"
#include "platform/log.h"

namespace ruk::vm {

// An entry of opmill's copy index.
struct codegen_copy_entry {
    int32_t offset;       // the routine's address minus the entry's
    uint16_t length;      // bytes up to the epilogue, or the whole routine when it leaves
    uint16_t flags;       // COPY_*; bits 8-15: 1 + a branch's target load's offset
    uint8_t constants[2]; // with COPY_RECORD_CONSTANT: 1 + the offsets of its constant reads
    uint16_t fpu_top_load;  // with COPY_LOADS_FPU_TOP: 1 + the offset of its load of the x87 stack top
    uint8_t fpu_top_store;  // 1 + the offset of its store of the top that a copy may leave out, or 0
    uint8_t st0_offset;     // 1 + the offset of the RORX only the store of ST(0)'s slot reads, or 0
    uint16_t fpu_flags;     // COPY_FPU_*
};
static_assert(sizeof(codegen_copy_entry) == 16);
constexpr uint16_t COPY_LEAVES = 1;
constexpr uint16_t COPY_PAIR = 2;
constexpr uint16_t COPY_KEEPS_FPU_TOP = 4;
constexpr uint16_t COPY_LOADS_FPU_TOP = 8;
constexpr uint16_t COPY_RECORD_FREE = 16;
constexpr uint16_t COPY_RECORD_CONSTANT = 32;
constexpr uint16_t COPY_LEAVES_FPU_TOP = 64;
constexpr uint16_t COPY_LEAVES_FPU_TOP_WITH_CONSTANTS = 128;
// The routine names the stack top's field only in its load and its store (fpu_top_store),
// holds the top in R11 from the load on and ends with it there.
constexpr uint16_t COPY_FPU_FIELD_CLEAN = 1;
// With it, what the routine does with ST(0)'s slot (bits 1-2): its store of the slot may be
// left out, the value staying in XMM15 (1 + the store's offset in bits 8-15); it leaves the
// slot alone and reads ST(0) from XMM15; it writes the slot itself, reads ST(0) from XMM15
// and cannot fault (FXCH).
constexpr uint16_t COPY_FPU_ST0_MASK = 6;
constexpr uint16_t COPY_FPU_ST0_DEFERS = 2;
constexpr uint16_t COPY_FPU_ST0_KEEPS = 4;
constexpr uint16_t COPY_FPU_ST0_CLEARS = 6;
// The routine ends with the reload of XMM13 (the copy of ST(2)) from its slot behind a pop;
// it writes XMM13 before it reads it; it names XMM13 at all.
constexpr uint16_t COPY_FPU_ENDS_WITH_ST2_RELOAD = 8;
constexpr uint16_t COPY_FPU_WRITES_ST2_COPY_FIRST = 16;
constexpr uint16_t COPY_FPU_NAMES_ST2_COPY = 32;

// Where a piece of a chunk's code was copied from, and the record it runs.
struct superblock_origin {
    uint32_t offset; // in the chunk
    uint32_t length : 30;
    // R11 holds the x87 stack top throughout, which the copy may not have stored yet; and
    // XMM15 holds ST(0), whose slot the copy may not have written yet.
    uint32_t holds_fpu_top : 1;
    uint32_t st0_behind : 1;
    const uint8_t* source;
    const instruction_record* record;
};

struct superblock_chunk {
    superblock_chunk* previous;
    uint8_t* writable;
    const uint8_t* executable;
    size_t size;
    size_t used;
    // In code order, read by the fault hook without a lock: entries below `origin_count`
    // are complete.
    superblock_origin* origins;
    uint32_t origin_capacity;
    std::atomic<uint32_t> origin_count;
    uint32_t registry_slot;
};

namespace {

constexpr size_t CHUNK_BYTES = size_t{1} << 20;
// The smallest piece: an empty body (NOP's) and the step of R13.
constexpr size_t SMALLEST_PIECE = 7;
constexpr uint32_t MAX_LINE = 64;
constexpr uint32_t REGISTRY_SLOTS = 4096;

// LEA R13, [R13 + 64]; MOV R9, [R13 + 0x18]; JMP R9: the end of every routine that
// continues behind its record. A copy drops it and puts its own step to the next record.
constexpr uint8_t EPILOGUE[11] = {0x4D, 0x8D, 0x6D, 0x40, 0x4D, 0x8B, 0x4D, 0x18, 0x41, 0xFF, 0xE1};
// LEA R13, [R13 + 128]; MOV R9, [R13 + 0x18]; JMP R9: the end of a fused pair that is no
// branch.
constexpr uint8_t PAIR_EPILOGUE[14] = {0x4D, 0x8D, 0xAD, 0x80, 0x00, 0x00, 0x00, 0x4D, 0x8B, 0x4D, 0x18, 0x41, 0xFF, 0xE1};

// MOV R9, [R13 + 0x18]; JMP R9: on to the handler of the current record.
constexpr uint8_t EXIT[7] = {0x4D, 0x8B, 0x4D, 0x18, 0x41, 0xFF, 0xE1};
// LEA R13, [RIP + rel32] or LEA R13, [R13 + disp32]: the step to a record, or to a
// branch's target record, in place of the original step (4 bytes) or target load (7
// bytes: MOV R13, [R13 + disp32], prefix 4D 8B AD).
constexpr uint8_t LEA_R13_RIP[3] = {0x4C, 0x8D, 0x2D};
constexpr uint8_t LEA_R13_R13[3] = {0x4D, 0x8D, 0xAD};
constexpr uint8_t TARGET_LOAD[3] = {0x4D, 0x8B, 0xAD};
// MOV R11D, [R14 + 0x5C], the load of the x87 stack top, and MOV [R14 + 0x5C], R11D, its
// store.
constexpr uint8_t FPU_TOP_LOAD[4] = {0x45, 0x8B, 0x5E, 0x5C};
constexpr uint8_t FPU_TOP_STORE[4] = {0x45, 0x89, 0x5E, 0x5C};
// MOVSD [R14 + R10 + 0x60], XMMn (n 8, 9 or 15 in the ModRM byte), a store of ST(0)'s slot
// at the offset RORX R10D, R11D, 25 gives; a line writes the slot with those two, from XMM15.
constexpr uint8_t ST0_STORE_PREFIX[4] = {0xF2, 0x47, 0x0F, 0x11};
constexpr uint8_t ST0_STORE_SUFFIX[2] = {0x16, 0x60};
constexpr uint8_t ST0_STORE_XMM15[7] = {0xF2, 0x47, 0x0F, 0x11, 0x7C, 0x16, 0x60};
constexpr size_t ST0_STORE_BYTES = sizeof ST0_STORE_XMM15;
constexpr uint8_t ST0_OFFSET[6] = {0xC4, 0x43, 0x7B, 0xF0, 0xD3, 0x19};
// LEA R9D, [R11 + 0x40000000]; RORX R9D, R9D, 25; MOVSD XMM13, [R14 + R9 + 0x60]: the
// reload of the copy of ST(2) behind a pop.
constexpr uint8_t ST2_RELOAD[20] = {0x45, 0x8D, 0x8B, 0x00, 0x00, 0x00, 0x40, 0xC4, 0x43, 0x7B,
                                    0xF0, 0xC9, 0x19, 0xF2, 0x47, 0x0F, 0x10, 0x6C, 0x0E, 0x60};
constexpr size_t LEA_R13_BYTES = 7;
// The most a constant put in place of a read of the record makes an instruction longer.
constexpr uint32_t CONSTANT_GROWTH = 3;
// Jcc rel32 (the condition in the low four bits of the second byte).
constexpr uint8_t JCC_REL32[2] = {0x0F, 0x80};
// Jcc rel8 (the condition in the low four bits); the lowest bit of a condition inverts it.
constexpr uint8_t JCC_REL8 = 0x70;
constexpr uint8_t JCC_INVERT = 1;
// Every chunk of every context, for the fault hook.
std::atomic<superblock_chunk*> g_registry[REGISTRY_SLOTS];
std::atomic<uint32_t> g_registry_end{0};

const uint8_t* routine_of(const codegen_copy_entry* entry)
{
    return reinterpret_cast<const uint8_t*>(entry) + entry->offset;
}

const codegen_copy_entry* find_copyable(const codegen_context* context, const void* handler)
{
    const codegen_copy_entry* low = context->copy_index;
    size_t count = context->copy_index_count;
    const auto* wanted = static_cast<const uint8_t*>(handler);
    while (count > 0) {
        size_t half = count / 2;
        const codegen_copy_entry* middle = low + half;
        if (routine_of(middle) < wanted) {
            low = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low < context->copy_index + context->copy_index_count && routine_of(low) == wanted ? low : nullptr;
}

void release_chunk(superblock_chunk* chunk)
{
    if (chunk->registry_slot < REGISTRY_SLOTS) {
        g_registry[chunk->registry_slot].store(nullptr, std::memory_order_release);
    }
    munmap(chunk->writable, chunk->size);
    munmap(const_cast<uint8_t*>(chunk->executable), chunk->size);
    libc::free(chunk->origins);
    chunk->~superblock_chunk();
    libc::free(chunk);
}

// The executable view of a chunk, near the context's records when the host has room
// there, so that the copies can name records as constants (RIP-relative); anywhere else
// otherwise.
void* map_near_records(codegen_context* context, int descriptor)
{
    constexpr intptr_t REACH = intptr_t{3} << 29; // 1.5 GiB, well within a 32-bit displacement
    if (context->chunks != nullptr) {
        auto near = reinterpret_cast<intptr_t>(context->chunks->records) & ~static_cast<intptr_t>(CHUNK_BYTES - 1);
        for (intptr_t offset : {intptr_t{1} << 28, -(intptr_t{1} << 28), intptr_t{1} << 30, -(intptr_t{1} << 30)}) {
            void* view = mmap(reinterpret_cast<void*>(near + offset), CHUNK_BYTES, PROT_READ | PROT_EXEC, MAP_SHARED,
                              descriptor, 0);
            if (view == MAP_FAILED) {
                continue;
            }
            intptr_t distance = reinterpret_cast<intptr_t>(view) - near;
            if (distance > -REACH && distance < REACH) {
                return view;
            }
            munmap(view, CHUNK_BYTES);
        }
    }
    return mmap(nullptr, CHUNK_BYTES, PROT_READ | PROT_EXEC, MAP_SHARED, descriptor, 0);
}

// A fresh chunk: one memory file mapped writable and executable.
superblock_chunk* new_chunk(codegen_context* context)
{
    int descriptor = memfd_create("pondle-code", MFD_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    void* writable = MAP_FAILED;
    void* executable = MAP_FAILED;
    if (ftruncate(descriptor, static_cast<off_t>(CHUNK_BYTES)) == 0) {
        writable = mmap(nullptr, CHUNK_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        executable = map_near_records(context, descriptor);
    }
    close(descriptor);
    uint32_t capacity = static_cast<uint32_t>(CHUNK_BYTES / SMALLEST_PIECE);
    void* memory = writable != MAP_FAILED && executable != MAP_FAILED ? libc::calloc(1, sizeof(superblock_chunk)) : nullptr;
    auto* origins = memory != nullptr
                        ? static_cast<superblock_origin*>(libc::calloc(capacity, sizeof(superblock_origin)))
                        : nullptr;
    if (origins == nullptr) {
        libc::free(memory);
        if (writable != MAP_FAILED) {
            munmap(writable, CHUNK_BYTES);
        }
        if (executable != MAP_FAILED) {
            munmap(executable, CHUNK_BYTES);
        }
        return nullptr;
    }
    auto* chunk = new (memory) superblock_chunk();
    chunk->writable = static_cast<uint8_t*>(writable);
    chunk->executable = static_cast<const uint8_t*>(executable);
    chunk->size = CHUNK_BYTES;
    chunk->origins = origins;
    chunk->origin_capacity = capacity;
    chunk->registry_slot = REGISTRY_SLOTS;
    for (uint32_t slot = 0; slot < REGISTRY_SLOTS; ++slot) {
        superblock_chunk* none = nullptr;
        if (g_registry[slot].compare_exchange_strong(none, chunk, std::memory_order_acq_rel)) {
            chunk->registry_slot = slot;
            uint32_t end = g_registry_end.load(std::memory_order_relaxed);
            while (end < slot + 1 &&
                   !g_registry_end.compare_exchange_weak(end, slot + 1, std::memory_order_acq_rel)) {
            }
            break;
        }
    }
    if (chunk->registry_slot == REGISTRY_SLOTS) {
        // Without a slot a store into the line's own code could not be followed.
        release_chunk(chunk);
        return nullptr;
    }
    chunk->previous = context->superblocks;
    context->superblocks = chunk;
    return chunk;
}

// Room for `bytes` of code (16-byte aligned) and `pieces` origins; NULL when none is left.
superblock_chunk* room_for(codegen_context* context, size_t bytes, uint32_t pieces)
{
    superblock_chunk* chunk = context->superblocks;
    auto fits = [&](const superblock_chunk* c) {
        size_t start = (c->used + 15) & ~size_t{15};
        return start + bytes <= c->size &&
               c->origin_count.load(std::memory_order_relaxed) + pieces <= c->origin_capacity;
    };
    if (chunk != nullptr && fits(chunk)) {
        return chunk;
    }
    chunk = new_chunk(context);
    if (chunk == nullptr) {
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            LOG_W("no memory for copied code: straight-line code runs record by record\n");
        }
    }
    return chunk;
}

// Writes the 7-byte instruction at `at` that puts `target` in R13, where `from` is in R13
// before it: LEA R13, [RIP + rel32] where the target is in reach of the code (a constant,
// so that nothing waits on R13), else LEA R13, [R13 + disp32]. False when neither reaches.
bool put_record_load(superblock_chunk* chunk, size_t at, const instruction_record* from,
                     const instruction_record* target)
{
    auto next = reinterpret_cast<intptr_t>(chunk->executable + at + LEA_R13_BYTES);
    intptr_t distance = reinterpret_cast<intptr_t>(target) - next;
    const uint8_t* prefix = LEA_R13_RIP;
    if (distance < INT32_MIN || distance > INT32_MAX) {
        distance = reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(from);
        prefix = LEA_R13_R13;
        if (distance < INT32_MIN || distance > INT32_MAX) {
            return false;
        }
    }
    auto displacement = static_cast<int32_t>(distance);
    std::memcpy(chunk->writable + at, prefix, 3);
    std::memcpy(chunk->writable + at + 3, &displacement, 4);
    return true;
}

// The record field (0x30 or 0x70: the branch target of a jump's own record, or of the one
// behind it for a fused pair) that the target load MOV R13, [R13 + disp32] at `code`
// reads; 0 when `code` holds none.
int32_t target_load_field(const uint8_t* code)
{
    int32_t field = 0;
    std::memcpy(&field, code + sizeof TARGET_LOAD, 4);
    return std::memcmp(code, TARGET_LOAD, sizeof TARGET_LOAD) == 0 && (field == 0x30 || field == 0x70) ? field : 0;
}

// Whether the routine at `source` ends with its target load and the exit (as a direct
// branch's taken path does): then `offset` is the load's offset and `field` what it reads.
bool final_target_load(const uint8_t* source, const codegen_copy_entry* entry, uint32_t* offset, int32_t* field)
{
    uint32_t load = uint32_t{entry->flags} >> 8;
    if (load == 0 || load - 1 + LEA_R13_BYTES + sizeof EXIT != entry->length ||
        std::memcmp(source + entry->length - sizeof EXIT, EXIT, sizeof EXIT) != 0) {
        return false;
    }
    *offset = load - 1;
    *field = target_load_field(source + *offset);
    return *field != 0;
}

// A copied branch whose target record is settled loads it as a constant instead of from
// the record of the jump (`tail`'s own, or the one behind it for a fused pair); `holds` is
// the record in R13 there. A target that is still a placeholder or exit record may be
// relinked later, so its load stays: false then, and when nothing reaches the target.
bool fix_target_load(superblock_chunk* chunk, size_t at, const instruction_record* tail,
                     const instruction_record* holds)
{
    int32_t field = target_load_field(chunk->writable + at);
    const instruction_record* jump = tail + (field - 0x30) / 64;
    if (field == 0 || !codegen_is_direct_branch(jump)) {
        return false;
    }
    const instruction_record* target = jump->branch_target;
    return target != nullptr && target->operation != 0 && put_record_load(chunk, at, holds, target);
}

// The record a line goes on at behind the routine at `source` (of `record`, listed as
// `entry`) when that routine ends with an unconditional direct jump: the jump's target,
// when it is settled and not yet in the line (`line`, `covered` records). `body` is then
// the length of the routine's work in front of the jump (none for a JMP of its own). NULL
// when the line ends with the routine.
instruction_record* followed_jump_target(const uint8_t* source, const codegen_copy_entry* entry,
                                         instruction_record* record, instruction_record* const* line,
                                         uint32_t covered, uint32_t* body)
{
    uint32_t load = 0;
    int32_t field = 0;
    if (!final_target_load(source, entry, &load, &field)) {
        return nullptr;
    }
    const instruction_record* jump = record + (field - 0x30) / 64;
    if (jump->operation != IR_OP_JMP || !codegen_is_direct_branch(jump)) {
        return nullptr;
    }
    instruction_record* target =
        std::atomic_ref<instruction_record* const>(jump->branch_target).load(std::memory_order_acquire);
    if (target == nullptr || target->operation == 0) {
        return nullptr;
    }
    for (uint32_t i = 0; i < covered; ++i) {
        if (line[i] == target) {
            return nullptr;
        }
    }
    *body = load;
    return target;
}

// For a conditional jump (alone, or fused behind the instruction that sets its flags)
// laid out as its body, a Jcc rel8 over the fall-through (the step to the record behind and
// the exit) and the taken path (the target load and the exit): 1 + the offset of the
// target load, with `body` the length of the body. 0 for any other routine.
uint32_t kept_branch_body(const uint8_t* source, const codegen_copy_entry* entry, uint32_t records, uint32_t* body)
{
    const uint8_t* epilogue = records == 1 ? EPILOGUE : PAIR_EPILOGUE;
    size_t epilogue_bytes = records == 1 ? sizeof EPILOGUE : sizeof PAIR_EPILOGUE;
    uint32_t load = 0;
    int32_t field = 0;
    if (!final_target_load(source, entry, &load, &field) || load < epilogue_bytes + 2 ||
        field != (records == 1 ? 0x30 : 0x70)) {
        return 0;
    }
    const uint8_t* jump = source + load - epilogue_bytes - 2;
    if ((jump[0] & 0xF0) != 0x70 || jump[1] != epilogue_bytes || std::memcmp(jump + 2, epilogue, epilogue_bytes) != 0) {
        return 0;
    }
    *body = static_cast<uint32_t>(jump - source);
    return load + 1;
}

// The piece of a copy that the instruction at `code` lies in, and its offset in the
// chunk; NULL outside the copies. The first byte of a piece is found even when nothing of
// it maps to its routine (the piece then begins with a constant put in place of a load).
// Async-signal-safe: reads only.
const superblock_origin* origin_of(uintptr_t code, uint32_t* at)
{
    uint32_t end = g_registry_end.load(std::memory_order_acquire);
    for (uint32_t slot = 0; slot < end; ++slot) {
        superblock_chunk* chunk = g_registry[slot].load(std::memory_order_acquire);
        if (chunk == nullptr) {
            continue;
        }
        auto start = reinterpret_cast<uintptr_t>(chunk->executable);
        if (code < start || code >= start + chunk->size) {
            continue;
        }
        auto offset = static_cast<uint32_t>(code - start);
        uint32_t low = 0;
        uint32_t high = chunk->origin_count.load(std::memory_order_acquire);
        while (low < high) {
            uint32_t middle = (low + high) / 2;
            if (chunk->origins[middle].offset <= offset) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        if (low == 0) {
            return nullptr;
        }
        const superblock_origin& origin = chunk->origins[low - 1];
        *at = offset;
        return offset < origin.offset + origin.length || offset == origin.offset ? &origin : nullptr;
    }
    return nullptr;
}

// The original of the instruction at `code` when it lies in a copy (the routine it was
// copied from, at the same offset); NULL otherwise.
const uint8_t* original_of(uintptr_t code)
{
    uint32_t at = 0;
    const superblock_origin* origin = origin_of(code, &at);
    return origin != nullptr ? origin->source + (at - origin->offset) : nullptr;
}

// What the copy at `origin` holds of the x87 state in registers and has not stored, stored
// into `cpu` from the registers in `context`: the stack top from R11, and ST(0) from XMM15.
void store_held_fpu(const superblock_origin* origin, const ucontext_t* context, cpu_context* cpu)
{
    if (origin == nullptr || origin->holds_fpu_top == 0) {
        return;
    }
    const greg_t* registers = context->uc_mcontext.gregs;
    cpu->fpu_top_bits = static_cast<uint32_t>(registers[REG_R11]);
    if (origin->st0_behind != 0 && context->uc_mcontext.fpregs != nullptr) {
        const uint32_t* xmm15 = context->uc_mcontext.fpregs->_xmm[15].element;
        uint64_t bits = uint64_t{xmm15[0]} | uint64_t{xmm15[1]} << 32;
        std::memcpy(&cpu->fpu_regs[cpu->fpu_top()].value, &bits, sizeof bits);
    }
}

// The fault hook's part: a write fault inside a copy continues in the original.
void resume_in_original(void* ucontext)
{
    auto* registers = static_cast<ucontext_t*>(ucontext)->uc_mcontext.gregs;
    uint32_t at = 0;
    const superblock_origin* origin = origin_of(static_cast<uintptr_t>(registers[REG_RIP]), &at);
    if (origin != nullptr) {
        // The original goes on from its own record, which a copy may not have stepped to,
        // and with the x87 state in the cpu_context that the copy may have kept in registers.
        registers[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(origin->source + (at - origin->offset)));
        registers[REG_R13] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(origin->record));
        store_held_fpu(origin, static_cast<const ucontext_t*>(ucontext), reinterpret_cast<cpu_context*>(registers[REG_R14]));
    }
}

} // namespace

void codegen_superblocks_init(codegen_context* context, const void* index)
{
    if (index == nullptr) {
        return;
    }
    // x86_copy_index: the first entry and the end.
    const auto* bounds = static_cast<const codegen_copy_entry* const*>(index);
    context->copy_index = bounds[0];
    context->copy_index_count = static_cast<size_t>(bounds[1] - bounds[0]);
    fault_set_resume_hook(resume_in_original);
}

const void* codegen_copied_from(const void* code)
{
    return original_of(reinterpret_cast<uintptr_t>(code));
}

const instruction_record* codegen_copy_record(uintptr_t code)
{
    uint32_t at = 0;
    const superblock_origin* origin = origin_of(code, &at);
    return origin != nullptr ? origin->record : nullptr;
}

void codegen_copy_store_fpu(uintptr_t code, const void* ucontext, cpu_context* cpu)
{
    uint32_t at = 0;
    store_held_fpu(origin_of(code, &at), static_cast<const ucontext_t*>(ucontext), cpu);
}

void codegen_superblocks_release(codegen_context* context)
{
    superblock_chunk* chunk = context->superblocks;
    while (chunk != nullptr) {
        superblock_chunk* previous = chunk->previous;
        release_chunk(chunk);
        chunk = previous;
    }
    context->superblocks = nullptr;
}

bool codegen_build_superblock(codegen_context* context, instruction_record* head)
{
    struct piece {
        const uint8_t* source;
        uint32_t length; // what is copied as it is
        uint32_t target; // for a branch, 1 + the offset of its target load; else 0
        instruction_record* record;
        uint32_t records; // 2 for a fused pair
        const codegen_copy_entry* entry;
        instruction_record* next; // where the step behind the piece goes
        uint32_t taken;           // for a conditional jump kept in the line, 1 + its target load's offset
    };
    piece pieces[MAX_LINE];
    // Every record the line runs, for the code watch.
    instruction_record* line[2 * MAX_LINE];
    uint32_t count = 0;
    uint32_t covered = 0;
    uint32_t stepped = 0; // JMPs that are only the step of the piece in front
    bool leaves = false;
    size_t bytes = 0;
    // Adds a piece, its records and `code` bytes of copy (the step behind it included).
    auto take = [&](const piece& p, size_t code) {
        pieces[count++] = p;
        for (uint32_t i = 0; i < p.records; ++i) {
            line[covered++] = p.record + i;
        }
        bytes += code;
    };
    // Each step adds at most two records (a fused pair); JMPs that only step add records
    // but no piece, so the list bounds the line too.
    for (instruction_record* record = head; count < MAX_LINE && covered + 2 <= std::size(line) && !leaves;) {
        const void* handler = std::atomic_ref<const void*>(record->handler).load(std::memory_order_acquire);
        // A line may run on into another one: its first record's own routine is copied again.
        const void* own = record != head ? codegen_copied_from(handler) : nullptr;
        const codegen_copy_entry* entry = find_copyable(context, own != nullptr ? own : handler);
        if (entry == nullptr) {
            break;
        }
        const auto* source = static_cast<const uint8_t*>(own != nullptr ? own : handler);
        leaves = (entry->flags & COPY_LEAVES) != 0;
        uint32_t records = (entry->flags & COPY_PAIR) != 0 ? 2 : 1;
        if (!leaves && (records == 1 ? std::memcmp(source + entry->length, EPILOGUE, sizeof EPILOGUE)
                                     : std::memcmp(source + entry->length, PAIR_EPILOGUE, sizeof PAIR_EPILOGUE)) != 0) {
            break;
        }
        // A jump to a settled record (alone or fused behind an instruction) is only the step
        // to it: the line goes on there.
        uint32_t body = 0;
        instruction_record* target = leaves ? followed_jump_target(source, entry, record, line, covered, &body) : nullptr;
        if (target != nullptr && body == 0 && count > 0) {
            // A JMP of its own: the step of the piece in front goes to its target instead.
            pieces[count - 1].next = target;
            line[covered++] = record;
            ++stepped;
            leaves = false;
            record = target;
            continue;
        }
        if (target != nullptr) {
            take(piece{source, body, 0, record, records, entry, target, 0}, body + LEA_R13_BYTES);
            leaves = false;
            record = target;
            continue;
        }
        // A conditional jump goes on in the line when not taken; taken, it leaves through a
        // stub behind the line.
        uint32_t taken = leaves && count + 1 < MAX_LINE ? kept_branch_body(source, entry, records, &body) : 0;
        if (taken != 0) {
            // The body, the Jcc rel32, the step, and the stub (target load and exit).
            take(piece{source, body, 0, record, records, entry, record + records, taken},
                 body + sizeof JCC_REL32 + 4 + LEA_R13_BYTES + LEA_R13_BYTES + sizeof EXIT);
            leaves = false;
            record += records;
            continue;
        }
        take(piece{source, entry->length, leaves ? uint32_t{entry->flags} >> 8 : 0u, record, records, entry,
                   record + records, 0},
             entry->length + LEA_R13_BYTES);
        record += records;
    }
    if (count < 2 && stepped == 0) {
        return false;
    }
    // A line that does not leave by itself goes on at the handler of the record behind it.
    if (!leaves) {
        bytes += sizeof EXIT;
    }
    // Constants put in for reads of the record make instructions longer, and each adds two
    // origins to its piece.
    // Stores of what the line holds of the x87 state may come in front of every piece, in its
    // stub and at the end.
    superblock_chunk* chunk = room_for(
        context,
        bytes + 2 * CONSTANT_GROWTH * count +
            (sizeof FPU_TOP_STORE + sizeof ST0_OFFSET + sizeof ST0_STORE_XMM15) * (2 * count + 1),
        8 * count);
    if (chunk == nullptr) {
        return false;
    }
    // Which pieces get their constants put in (all of them read, or none), and which run
    // with R13 on any record: those that do not read it at all, and those that read it only
    // for constants (a kept conditional jump's target must then be settled, as its load
    // becomes a constant). A routine copied whole to leave the line reads it to leave.
    // The settled target of a kept conditional jump, NULL while it may still be relinked;
    // its jump's record in `*jump`.
    auto kept_target = [](const piece& p, const instruction_record** jump) -> const instruction_record* {
        int32_t field = target_load_field(p.source + p.taken - 1);
        *jump = p.record + (field - 0x30) / 64;
        if (field == 0 || !codegen_is_direct_branch(*jump)) {
            return nullptr;
        }
        const instruction_record* target =
            std::atomic_ref<instruction_record* const>((*jump)->branch_target).load(std::memory_order_acquire);
        return target != nullptr && target->operation != 0 ? target : nullptr;
    };
    bool constants[MAX_LINE];
    bool runs_free[MAX_LINE];
    // Whether the constants as put in (or not) write R11 anywhere, and in front of the
    // routine's load of the x87 stack top.
    bool constants_write_r11[MAX_LINE];
    bool r11_before_load[MAX_LINE];
    // Which pieces leave R11, the stack top's field and the x87 state alone (routines that
    // never name R11 or the field, or name R11 only for constants put in without it) and
    // go on in the line: what holds in front of them holds behind them.
    bool passes_at[MAX_LINE];
    for (uint32_t i = 0; i < count; ++i) {
        const piece& p = pieces[i];
        bool whole = p.target != 0 || (leaves && i + 1 == count);
        constants[i] = (p.entry->flags & COPY_RECORD_CONSTANT) != 0 && !whole;
        const uint32_t load = (p.entry->flags & COPY_LOADS_FPU_TOP) != 0 ? p.entry->fpu_top_load - 1U : UINT32_MAX;
        constants_write_r11[i] = false;
        r11_before_load[i] = false;
        for (uint32_t k = 0; k < 2 && constants[i]; ++k) {
            uint32_t read = p.entry->constants[k];
            uint8_t scratch[16];
            uint32_t consumed = 0;
            bool writes_r11 = false;
            constants[i] = read == 0 || (read - 1 < p.length &&
                                         copy_put_constant(p.source + read - 1, p.length - (read - 1),
                                                           reinterpret_cast<const uint8_t*>(p.record), scratch,
                                                           &consumed, &writes_r11) != 0);
            constants_write_r11[i] = constants_write_r11[i] || writes_r11;
            r11_before_load[i] = r11_before_load[i] || (read != 0 && writes_r11 && read - 1 < load);
        }
        // A piece whose constants are not put in reads them all, and may read them into R11;
        // opmill lists their offsets only when the routine reads nothing else of its record.
        if (!constants[i]) {
            constants_write_r11[i] = true;
            for (uint32_t k = 0; k < 2; ++k) {
                r11_before_load[i] = r11_before_load[i] || p.entry->constants[k] - 1U < load;
            }
        }
        passes_at[i] = !whole && ((p.entry->flags & COPY_LEAVES_FPU_TOP) != 0 ||
                                  ((p.entry->flags & COPY_LEAVES_FPU_TOP_WITH_CONSTANTS) != 0 && !constants_write_r11[i]));
        const instruction_record* jump = nullptr;
        bool settled = p.taken == 0 || kept_target(p, &jump) != nullptr;
        runs_free[i] = ((p.entry->flags & COPY_RECORD_FREE) != 0 && !whole) || (constants[i] && settled);
    }
    size_t start = (chunk->used + 15) & ~size_t{15};
    size_t at = start;
    uint32_t origin = chunk->origin_count.load(std::memory_order_relaxed);
    // The conditional jumps kept in the line: where their displacement is, and their piece.
    struct kept_jump {
        size_t displacement;
        uint32_t piece;
        const instruction_record* holds; // the record in R13 at the jump
        bool field_behind;               // the top's field is behind R11 there
        bool st0_behind;                 // ST(0)'s slot is behind XMM15 there
    };
    kept_jump kept[MAX_LINE];
    uint32_t kept_count = 0;
    // The settled target of a kept conditional jump when it lies at the jump's own address
    // or before it (a loop's); else NULL.
    auto target_behind = [&](const piece& p) -> const instruction_record* {
        const instruction_record* jump = nullptr;
        const instruction_record* target = kept_target(p, &jump);
        return target != nullptr && target->eip <= jump->eip ? target : nullptr;
    };
    // The record in R13.
    const instruction_record* holds = head;
    // Whether R11 holds the x87 stack top: behind a routine that ends with it there, and
    // behind routines that leave R11 and the top alone. A routine that loads the top then
    // need not read it back from the cpu_context, which would wait for the store just made.
    bool top_in_r11 = false;
    // Whether the top's field in the cpu_context is behind R11: the x87 routines that name
    // the field only in their load and their store of it run without the store, and the
    // line stores R11 once, where something other than them comes: in front of a routine
    // that touches R11 or the field, of one that leaves the line, of a loop's jump back, and
    // in the line's exits. A fault where the field is behind takes the top from R11 (the
    // origins say where R11 holds it).
    bool field_behind = false;
    // Whether ST(0)'s slot is behind XMM15 (and R11 holds the top): the x87 routines that
    // compute ST(0) in place run without their store of it, up to something other than them,
    // routines that read ST(0) from XMM15 only and leave the slot alone, and FXCH, which
    // writes it; in front of anything else (a pop among them: the popped value stays in its
    // slot), and in the exits, the line writes the slot.
    bool st0_behind = false;
    auto store_st0 = [&]() {
        if (st0_behind) {
            std::memcpy(chunk->writable + at, ST0_OFFSET, sizeof ST0_OFFSET);
            std::memcpy(chunk->writable + at + sizeof ST0_OFFSET, ST0_STORE_XMM15, sizeof ST0_STORE_XMM15);
            at += sizeof ST0_OFFSET + sizeof ST0_STORE_XMM15;
            st0_behind = false;
        }
    };
    // The stores a line makes of what it holds in registers.
    auto store_held = [&]() {
        store_st0();
        if (field_behind) {
            std::memcpy(chunk->writable + at, FPU_TOP_STORE, sizeof FPU_TOP_STORE);
            at += sizeof FPU_TOP_STORE;
            field_behind = false;
        }
    };
    // The offset of the instruction that opmill lists at 1 + `listed` in the piece's routine,
    // when the piece holds it and it begins with `bytes`; else UINT32_MAX.
    auto listed_at = [](const piece& p, uint32_t listed, const uint8_t* bytes, size_t size, size_t length) {
        return listed != 0 && listed - 1 + length <= p.length && std::memcmp(p.source + listed - 1, bytes, size) == 0
                   ? listed - 1
                   : UINT32_MAX;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const piece& p = pieces[i];
        const bool whole = p.target != 0 || (leaves && i + 1 == count);
        // The piece's load of the top, when R11 holds it already, is left out of the copy,
        // unless something in front of it in the piece writes R11: a constant read into R11
        // that is not put in, or is put in still through R11.
        const uint32_t load_at = (p.entry->flags & COPY_LOADS_FPU_TOP) != 0
                                     ? listed_at(p, p.entry->fpu_top_load, FPU_TOP_LOAD, sizeof FPU_TOP_LOAD,
                                                 sizeof FPU_TOP_LOAD)
                                     : UINT32_MAX;
        const bool load_left_out = top_in_r11 && load_at != UINT32_MAX && !r11_before_load[i];
        // Routines that leave R11 and the field alone keep what holds; the x87 routines that
        // name the field only in their load and store of it run without the store.
        const bool passes = passes_at[i];
        const bool field_clean = !whole && !passes && (p.entry->fpu_flags & COPY_FPU_FIELD_CLEAN) != 0 &&
                                 load_at != UINT32_MAX && !r11_before_load[i] && (load_left_out || !top_in_r11);
        const uint32_t store_at =
            field_clean ? listed_at(p, p.entry->fpu_top_store, FPU_TOP_STORE, sizeof FPU_TOP_STORE, sizeof FPU_TOP_STORE)
                        : UINT32_MAX;
        // What the piece does with ST(0)'s slot; the store of it that may be left out, and the
        // offset only that store reads, which goes with it.
        const uint16_t st0 = field_clean ? p.entry->fpu_flags & COPY_FPU_ST0_MASK : 0;
        uint32_t st0_store_at = st0 == COPY_FPU_ST0_DEFERS ? listed_at(p, p.entry->fpu_flags >> 8, ST0_STORE_PREFIX,
                                                                       sizeof ST0_STORE_PREFIX, ST0_STORE_BYTES)
                                                           : UINT32_MAX;
        if (st0_store_at != UINT32_MAX &&
            ((p.source[st0_store_at + 4] & 0xC7) != 0x44 ||
             std::memcmp(p.source + st0_store_at + 5, ST0_STORE_SUFFIX, sizeof ST0_STORE_SUFFIX) != 0)) {
            st0_store_at = UINT32_MAX;
        }
        const uint32_t st0_offset_at = st0_store_at != UINT32_MAX ? listed_at(p, p.entry->st0_offset, ST0_OFFSET,
                                                                              sizeof ST0_OFFSET, sizeof ST0_OFFSET)
                                                                  : UINT32_MAX;
        // A pop's reload of the copy of ST(2) is left out where the next x87 routine writes
        // that copy first, with only routines in front of it that leave R11, the top and the
        // copy alone and do not leave the line. Up to there XMM13 is not ST(2), and nothing
        // reads it: a fault leaves threaded code, which is entered again through x86_run,
        // which loads the copies from the slots; a store into the line's own code goes on in
        // the originals of those routines, which leave XMM13 alone too, up to the retired
        // record, which enters again through x86_run, or up to the one that writes it.
        bool st2_reload_left_out = false;
        if (!whole && (p.entry->fpu_flags & COPY_FPU_ENDS_WITH_ST2_RELOAD) != 0 && p.length >= sizeof ST2_RELOAD &&
            std::memcmp(p.source + p.length - sizeof ST2_RELOAD, ST2_RELOAD, sizeof ST2_RELOAD) == 0 &&
            (field_clean || (!passes && (p.entry->flags & COPY_KEEPS_FPU_TOP) != 0))) {
            for (uint32_t j = i + 1; j < count; ++j) {
                const piece& q = pieces[j];
                if ((q.entry->fpu_flags & COPY_FPU_WRITES_ST2_COPY_FIRST) != 0) {
                    st2_reload_left_out = true;
                    break;
                }
                if (!passes_at[j] || q.taken != 0 || (q.entry->fpu_flags & COPY_FPU_NAMES_ST2_COPY) != 0) {
                    break;
                }
            }
        }
        if (!passes && !field_clean) {
            store_held();
        } else if (!passes && (st0 == 0 || (st0 == COPY_FPU_ST0_DEFERS && st0_store_at == UINT32_MAX))) {
            store_st0();
        }
        const size_t piece_start = at;
        // Where R11 holds the top in the piece: in front of its load (or where the load would
        // be), and behind it; where XMM15 holds ST(0) ahead of its slot: in front of the
        // store left out, and behind it (a routine that clears it cannot fault).
        bool holds_top = passes ? top_in_r11 : field_clean && load_left_out;
        const bool holds_behind_load = passes ? top_in_r11 : field_clean;
        bool holds_st0 = st0_behind && st0 != COPY_FPU_ST0_CLEARS;
        bool load_done = load_at == UINT32_MAX;
        bool store_done = store_at == UINT32_MAX;
        bool st0_store_done = st0_store_at == UINT32_MAX;
        bool st0_offset_done = st0_offset_at == UINT32_MAX;
        const uint32_t st2_reload_at = st2_reload_left_out ? p.length - uint32_t{sizeof ST2_RELOAD} : UINT32_MAX;
        bool st2_reload_done = st2_reload_at == UINT32_MAX;
        uint32_t left_out_before_target = 0;
        auto add_origin = [&](uint32_t length, const uint8_t* source) {
            superblock_origin o{};
            o.offset = static_cast<uint32_t>(at);
            o.length = length;
            o.holds_fpu_top = holds_top ? 1 : 0;
            o.st0_behind = holds_top && holds_st0 ? 1 : 0;
            o.source = source;
            o.record = p.record;
            chunk->origins[origin++] = o;
        };
        // Copies the original's bytes [from, to) and maps them to the original up to `end`
        // (`always`: even when there are none). On the way, the load of the top (left out, or
        // kept with the bytes in front) and the store of the top (left out) start runs of
        // their own: the bytes behind them map to the original behind them.
        auto copy_original = [&](uint32_t from, uint32_t to, uint32_t end, bool always) {
            for (;;) {
                // The first in the run of the instructions that are cut out (or, the load when
                // kept, cut behind).
                enum { NONE, LOAD, TOP_STORE, ST0_STORE, ST0_OFFSET_LOAD, ST2_COPY_RELOAD } kind = NONE;
                uint32_t cut = UINT32_MAX;
                uint32_t bytes = 0;
                auto consider = [&](bool done, uint32_t offset, size_t size, decltype(kind) k) {
                    if (!done && offset >= from && offset + size <= to && offset < cut) {
                        cut = offset;
                        bytes = static_cast<uint32_t>(size);
                        kind = k;
                    }
                };
                consider(load_done, load_at, sizeof FPU_TOP_LOAD, LOAD);
                consider(store_done, store_at, sizeof FPU_TOP_STORE, TOP_STORE);
                consider(st0_store_done, st0_store_at, ST0_STORE_BYTES, ST0_STORE);
                consider(st0_offset_done, st0_offset_at, sizeof ST0_OFFSET, ST0_OFFSET_LOAD);
                consider(st2_reload_done, st2_reload_at, sizeof ST2_RELOAD, ST2_COPY_RELOAD);
                if (kind == NONE) {
                    break;
                }
                const bool left_out = kind != LOAD || load_left_out;
                const uint32_t upto = left_out ? cut : cut + bytes;
                std::memcpy(chunk->writable + at, p.source + from, upto - from);
                if (upto > from) {
                    add_origin(upto - from, p.source + from);
                }
                at += upto - from;
                from = cut + bytes;
                if (left_out && p.target != 0 && cut < p.target - 1) {
                    left_out_before_target += bytes;
                }
                if (kind == LOAD) {
                    load_done = true;
                    holds_top = holds_behind_load;
                } else if (kind == TOP_STORE) {
                    store_done = true;
                    field_behind = true;
                } else if (kind == ST0_OFFSET_LOAD) {
                    st0_offset_done = true;
                } else if (kind == ST2_COPY_RELOAD) {
                    st2_reload_done = true;
                } else {
                    st0_store_done = true;
                    holds_st0 = true;
                    st0_behind = true;
                }
            }
            std::memcpy(chunk->writable + at, p.source + from, to - from);
            if (always || to > from) {
                add_origin(end - from, p.source + from);
            }
            at += to - from;
        };
        // A routine that goes on behind its record maps up to the start of its step, where
        // the original has its own (an empty body, such as NOP's, is found that way too).
        uint32_t mapped = p.length + (leaves && i + 1 == count ? 0 : 1);
        // Each read of a constant of the record becomes an immediate; the bytes between map
        // to the original, each run with an origin of its own (the first at the piece's start,
        // as is the instruction put in when it begins the piece).
        uint32_t copied = 0;
        for (uint32_t k = 0; k < 2 && constants[i]; ++k) {
            if (p.entry->constants[k] == 0) {
                continue;
            }
            uint32_t read = p.entry->constants[k] - 1U;
            copy_original(copied, read, read, false);
            // The instruction put in maps to the read it replaces: one that stores a constant
            // may fault, and then goes on in the original from the read.
            add_origin(0, p.source + read);
            uint32_t consumed = 0;
            at += copy_put_constant(p.source + read, p.length - read, reinterpret_cast<const uint8_t*>(p.record),
                                    chunk->writable + at, &consumed);
            copied = read + consumed;
        }
        copy_original(copied, p.length, mapped, true);
        top_in_r11 = passes ? top_in_r11 : field_clean || (p.entry->flags & COPY_KEEPS_FPU_TOP) != 0;
        if (st0 == COPY_FPU_ST0_CLEARS) {
            st0_behind = false;
        }
        // A routine copied whole (a branch that leaves the line) is not split by constants.
        if (p.target != 0) {
            fix_target_load(chunk, piece_start + (p.target - 1 - left_out_before_target), p.record, holds);
        }
        const instruction_record* back = p.taken != 0 ? target_behind(p) : nullptr;
        if (back != nullptr) {
            // A jump back (a loop's) is mostly taken: its taken path (the target load and the
            // exit) stays in line, and the inverted condition jumps over it. The loop then
            // takes one branch per round, not two. Back to this line's own head too, the exit
            // goes through the head's handler (this line while the head is bound to it), so
            // that a head retired meanwhile is left: nothing on the way may write a flag, as
            // the head and what follows it read the guest's.
            uint8_t condition = p.source[p.length] & 0x0F;
            // (The stores leave the flags of the jump alone.)
            store_held();
            uint8_t* jump = chunk->writable + at;
            jump[0] = static_cast<uint8_t>(JCC_REL8 | (condition ^ JCC_INVERT));
            jump[1] = static_cast<uint8_t>(LEA_R13_BYTES + sizeof EXIT);
            at += 2;
            std::memcpy(chunk->writable + at, p.source + p.taken - 1, LEA_R13_BYTES);
            if (!fix_target_load(chunk, at, p.record, holds) && holds != p.record) {
                return false;
            }
            at += LEA_R13_BYTES;
            std::memcpy(chunk->writable + at, EXIT, sizeof EXIT);
            at += sizeof EXIT;
        } else if (p.taken != 0) {
            // Jcc rel8 over the fall-through becomes Jcc rel32 to the stub.
            chunk->writable[at] = JCC_REL32[0];
            chunk->writable[at + 1] = static_cast<uint8_t>(JCC_REL32[1] | (p.source[p.length] & 0x0F));
            kept[kept_count++] = kept_jump{at + 2, i, holds, field_behind, st0_behind};
            at += sizeof JCC_REL32 + 4;
        }
        // The step to the record behind: a constant, so that nothing waits on R13. A routine
        // behind that needs no current record (it reads none, or only constants put in; a
        // fault in it takes its record from the copy) runs with R13 still here; the step
        // behind it goes on from here.
        // (Behind an empty routine, such as a NOP or a JMP at the head, the step stays: every
        // piece keeps an address of its own, by which its origin is found.)
        bool next_free = i + 1 < count && runs_free[i + 1] && p.length > 0;
        if ((i + 1 < count && !next_free) || (i + 1 == count && !leaves)) {
            // A record out of reach of both the copy and R13 (another run's, far off): no
            // line. Nothing written so far is published.
            if (!put_record_load(chunk, at, holds, p.next)) {
                return false;
            }
            holds = p.next;
            at += LEA_R13_BYTES;
        }
    }
    if (!leaves) {
        store_held();
        std::memcpy(chunk->writable + at, EXIT, sizeof EXIT);
        at += sizeof EXIT;
    }
    // The taken paths: the jump's own target load (R13 is still its record there) and exit.
    for (uint32_t k = 0; k < kept_count; ++k) {
        const piece& p = pieces[kept[k].piece];
        auto displacement = static_cast<int32_t>(at - (kept[k].displacement + 4));
        std::memcpy(chunk->writable + kept[k].displacement, &displacement, 4);
        field_behind = kept[k].field_behind;
        st0_behind = kept[k].st0_behind;
        store_held();
        std::memcpy(chunk->writable + at, p.source + p.taken - 1, LEA_R13_BYTES + sizeof EXIT);
        if (!fix_target_load(chunk, at, p.record, kept[k].holds) && kept[k].holds != p.record) {
            return false;
        }
        at += LEA_R13_BYTES + sizeof EXIT;
    }
    chunk->used = at;
    chunk->origin_count.store(origin, std::memory_order_release);
    return code_watch_bind_line(context, head, pieces[0].source, chunk->executable + start, line, covered);
}

void codegen_build_superblocks(codegen_context* context, instruction_record* first, uint32_t count)
{
    if (context->copy_index_count == 0 || count < 2) {
        return;
    }
    // Lines start where control arrives other than from the record in front: at the first
    // record, behind a record that leaves or cannot be copied, and at the targets of direct
    // branches. A line runs on through the start of the next one, copying it again, so that
    // a loop entered in the middle of a line is still one copy.
    std::vector<bool> starts(count, false);
    starts[0] = true;
    for (uint32_t i = 0; i < count; ++i) {
        instruction_record* record = first + i;
        const void* handler = std::atomic_ref<const void*>(record->handler).load(std::memory_order_acquire);
        const codegen_copy_entry* entry = find_copyable(context, handler);
        if ((entry == nullptr || (entry->flags & COPY_LEAVES) != 0) && i + 1 < count) {
            starts[i + 1] = true;
        }
        // A fused compare and branch goes on behind its jump when not taken.
        if (entry != nullptr && (entry->flags & (COPY_LEAVES | COPY_PAIR)) == (COPY_LEAVES | COPY_PAIR) &&
            i + 2 < count) {
            starts[i + 2] = true;
        }
        if (record->operation != 0 && codegen_is_direct_branch(record)) {
            instruction_record* target = record->branch_target;
            if (target >= first && target < first + count) {
                starts[static_cast<size_t>(target - first)] = true;
            }
        }
    }
    for (uint32_t i = count; i-- > 0;) {
        if (starts[i]) {
            codegen_build_superblock(context, first + i);
        }
    }
}

} // namespace ruk::vm
