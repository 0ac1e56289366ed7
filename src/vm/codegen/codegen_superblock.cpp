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
// x87 code in a line keeps some of the x87 state in host registers between its routines
// (superblock_x87.cpp); the origins of the copy say where it holds what, so that a fault or
// a store into the line's own code there puts it into the cpu_context first
// (codegen_copy_store_fpu).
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
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/code_watch.h"
#include "vm/codegen/copy_constants.h"
#include "vm/codegen/superblock_x87.h"
#include "vm/codegen/ir/ir.h"
#include "vm/cpu/cpu_context.h"
#include "vm/fault.h"
#include "platform/log.h"

namespace ruk::vm {

// opmill's copy index and its flags, and the offsets of the record and the cpu_context that
// the byte sequences below name (ruk/opmill_contract.h).
using namespace opmill;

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
// The most routines of one line. Behind a full line its records run one by one up to the
// next line start, so a line holds a straight run of the length compilers make (a string
// routine's, an interpreter's opcode with its dispatch) whole.
constexpr uint32_t MAX_LINE = 128;
constexpr uint32_t REGISTRY_SLOTS = 4096;

// The byte sequences below name these fields with 8-bit displacements (the pair's step
// with the low byte of a 32-bit one).
static_assert(RECORD_HANDLER < 0x80 && RECORD_BYTES < 0x80 && 2 * RECORD_BYTES < 0x100);
// The record fields a branch's target load reads: the branch target of the jump's own
// record, or of the record behind it (a fused pair).
constexpr int32_t TARGET_FIELD = RECORD_BRANCH_TARGET;
constexpr int32_t PAIR_TARGET_FIELD = RECORD_BYTES + RECORD_BRANCH_TARGET;
constexpr int32_t RECORD_STRIDE = RECORD_BYTES;
// LEA R13, [R13 + 64]; MOV R9, [R13 + 0x18]; JMP R9: the end of every routine that
// continues behind its record. A copy drops it and puts its own step to the next record.
constexpr uint8_t EPILOGUE[11] = {0x4D, 0x8D, 0x6D, RECORD_BYTES, 0x4D, 0x8B, 0x4D, RECORD_HANDLER, 0x41, 0xFF, 0xE1};
// LEA R13, [R13 + 128]; MOV R9, [R13 + 0x18]; JMP R9: the end of a fused pair that is no
// branch.
constexpr uint8_t PAIR_EPILOGUE[14] = {0x4D, 0x8D, 0xAD, 2 * RECORD_BYTES, 0x00, 0x00, 0x00,
                                       0x4D, 0x8B, 0x4D, RECORD_HANDLER,     0x41, 0xFF, 0xE1};

// MOV R9, [R13 + 0x18]; JMP R9: on to the handler of the current record.
constexpr uint8_t EXIT[7] = {0x4D, 0x8B, 0x4D, RECORD_HANDLER, 0x41, 0xFF, 0xE1};
// LEA R13, [RIP + rel32] or LEA R13, [R13 + disp32]: the step to a record, or to a
// branch's target record, in place of the original step (4 bytes) or target load (7
// bytes: MOV R13, [R13 + disp32], prefix 4D 8B AD).
constexpr uint8_t LEA_R13_RIP[3] = {0x4C, 0x8D, 0x2D};
constexpr uint8_t LEA_R13_R13[3] = {0x4D, 0x8D, 0xAD};
constexpr uint8_t TARGET_LOAD[3] = {0x4D, 0x8B, 0xAD};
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

const copy_entry* find_copyable(const codegen_context* context, const void* handler)
{
    const auto* wanted = static_cast<const uint8_t*>(handler);
    // The last block whose first routine is not above the handler is the only one that
    // can list it.
    const copy_block* block = context->copy_blocks;
    size_t blocks = context->copy_block_count;
    while (blocks > 0) {
        size_t half = blocks / 2;
        if (copy_block_routine(block + half) <= wanted) {
            block += half + 1;
            blocks -= half + 1;
        } else {
            blocks = half;
        }
    }
    if (block == context->copy_blocks) {
        return nullptr;
    }
    --block;
    const copy_entry* first = copy_block_entries(block);
    const copy_entry* low = first;
    size_t count = block->count;
    while (count > 0) {
        size_t half = count / 2;
        const copy_entry* middle = low + half;
        if (copy_routine(middle) < wanted) {
            low = middle + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return low < first + block->count && copy_routine(low) == wanted ? low : nullptr;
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
    libc::memcpy(chunk->writable + at, prefix, 3);
    libc::memcpy(chunk->writable + at + 3, &displacement, 4);
    return true;
}

// The record field (TARGET_FIELD or PAIR_TARGET_FIELD) that the target load MOV R13, [R13 + disp32] at `code`
// reads; 0 when `code` holds none.
int32_t target_load_field(const uint8_t* code)
{
    int32_t field = 0;
    libc::memcpy(&field, code + sizeof TARGET_LOAD, 4);
    return libc::memcmp(code, TARGET_LOAD, sizeof TARGET_LOAD) == 0 && (field == TARGET_FIELD || field == PAIR_TARGET_FIELD) ? field : 0;
}

// Whether the routine at `source` ends with its target load and the exit (as a direct
// branch's taken path does): then `offset` is the load's offset and `field` what it reads.
bool final_target_load(const uint8_t* source, const copy_entry* entry, uint32_t* offset, int32_t* field)
{
    uint32_t load = uint32_t{entry->flags} >> 8;
    if (load == 0 || load - 1 + LEA_R13_BYTES + sizeof EXIT != entry->length ||
        libc::memcmp(source + entry->length - sizeof EXIT, EXIT, sizeof EXIT) != 0) {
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
    const instruction_record* jump = tail + (field - TARGET_FIELD) / RECORD_STRIDE;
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
instruction_record* followed_jump_target(const uint8_t* source, const copy_entry* entry,
                                         instruction_record* record, instruction_record* const* line,
                                         uint32_t covered, uint32_t* body)
{
    uint32_t load = 0;
    int32_t field = 0;
    if (!final_target_load(source, entry, &load, &field)) {
        return nullptr;
    }
    const instruction_record* jump = record + (field - TARGET_FIELD) / RECORD_STRIDE;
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
uint32_t kept_branch_body(const uint8_t* source, const copy_entry* entry, uint32_t records, uint32_t* body)
{
    const uint8_t* epilogue = records == 1 ? EPILOGUE : PAIR_EPILOGUE;
    size_t epilogue_bytes = records == 1 ? sizeof EPILOGUE : sizeof PAIR_EPILOGUE;
    uint32_t load = 0;
    int32_t field = 0;
    if (!final_target_load(source, entry, &load, &field) || load < epilogue_bytes + 2 ||
        field != (records == 1 ? TARGET_FIELD : PAIR_TARGET_FIELD)) {
        return 0;
    }
    const uint8_t* jump = source + load - epilogue_bytes - 2;
    if ((jump[0] & 0xF0) != 0x70 || jump[1] != epilogue_bytes || libc::memcmp(jump + 2, epilogue, epilogue_bytes) != 0) {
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
        libc::memcpy(&cpu->fpu_regs[cpu->fpu_top()].value, &bits, sizeof bits);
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

// The lines of the records noted as line starts after their block was built: each that
// heads none yet (a record bound since and not retired) gets its line.
// A line built here may note the next start (behind a line cut short by its length).
void build_late_line_starts(codegen_context* context)
{
    while (!context->late_line_starts.empty()) {
        std::vector<instruction_record*> late;
        late.swap(context->late_line_starts);
        for (instruction_record* record : late) {
            const void* handler = std::atomic_ref<const void*>(record->handler).load(std::memory_order_acquire);
            if (record->operation != 0 && codegen_copied_from(handler) == nullptr) {
                codegen_build_superblock(context, record);
            }
        }
    }
}

} // namespace

void codegen_superblocks_init(codegen_context* context, const void* index)
{
    if (index == nullptr) {
        return;
    }
    const auto* bounds = static_cast<const copy_bounds*>(index);
    context->copy_blocks = bounds->first;
    context->copy_block_count = static_cast<size_t>(bounds->end - bounds->first);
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
    using piece = superblock_piece;
    piece pieces[MAX_LINE];
    // Every record the line runs, for the code watch.
    instruction_record* line[2 * MAX_LINE];
    uint32_t count = 0;
    uint32_t covered = 0;
    uint32_t stepped = 0; // JMPs that are only the step of the piece in front
    bool leaves = false;
    size_t bytes = 0;
    // The head's handler as found: its own routine, or the copy of a line it heads.
    const void* bound = nullptr;
    // Adds a piece, its records and `code` bytes of copy (the step behind it included).
    auto take = [&](const piece& p, size_t code) {
        pieces[count++] = p;
        for (uint32_t i = 0; i < p.records; ++i) {
            line[covered++] = p.record + i;
        }
        bytes += code;
    };
    // The last record the line ran on into that heads a line of its own, as the line stood
    // there (its pieces, records and bytes); none while `passed` is 0.
    uint32_t passed = 0;
    uint32_t passed_covered = 0;
    size_t passed_bytes = 0;
    // Each step adds at most two records (a fused pair); JMPs that only step add records
    // but no piece, so the list bounds the line too.
    instruction_record* record = head;
    for (; count < MAX_LINE && covered + 2 <= std::size(line) && !leaves;) {
        const void* handler = std::atomic_ref<const void*>(record->handler).load(std::memory_order_acquire);
        if (record == head) {
            bound = handler;
        }
        // A line may run on into another one: its first record's own routine is copied again.
        // So is the head's when it heads a line already (one built before the records behind
        // it were bound): the new line takes its place.
        const void* own = codegen_copied_from(handler);
        if (own != nullptr && record != head && count > 0) {
            passed = count;
            passed_covered = covered;
            passed_bytes = bytes;
        }
        const copy_entry* entry = find_copyable(context, own != nullptr ? own : handler);
        if (entry == nullptr) {
            break;
        }
        const auto* source = static_cast<const uint8_t*>(own != nullptr ? own : handler);
        leaves = (entry->flags & COPY_LEAVES) != 0;
        uint32_t records = (entry->flags & COPY_PAIR) != 0 ? 2 : 1;
        if (!leaves && (records == 1 ? libc::memcmp(source + entry->length, EPILOGUE, sizeof EPILOGUE)
                                     : libc::memcmp(source + entry->length, PAIR_EPILOGUE, sizeof PAIR_EPILOGUE)) != 0) {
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
    // A line cut short by its length goes on in a line: it ends where it ran on into the last
    // line it passed, or, when it passed none, the record behind it starts a line of its own.
    // So the rest of a long straight run is copied too, not run record by record, and each
    // record behind a cut starts at most one line.
    if (!leaves && (count == MAX_LINE || covered + 2 > std::size(line))) {
        if (passed >= 2) {
            count = passed;
            covered = passed_covered;
            bytes = passed_bytes;
        } else if (passed == 0) {
            codegen_note_line_start(context, record);
        }
    }
    // A line that does not leave by itself goes on at the handler of the record behind it.
    if (!leaves) {
        bytes += sizeof EXIT;
    }
    // Constants put in for reads of the record make instructions longer, and each adds two
    // origins to its piece (three when a memory operand took the displacement).
    // Stores of what the line holds of the x87 state may come in front of every piece, in its
    // stub and at the end.
    superblock_chunk* chunk = room_for(
        context,
        bytes + 2 * CONSTANT_GROWTH * count +
            X87_STORES_BYTES * (2 * count + 1),
        10 * count);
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
        *jump = p.record + (field - TARGET_FIELD) / RECORD_STRIDE;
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
        const uint32_t load = x87_listed_top_load(p.entry);
        constants_write_r11[i] = false;
        r11_before_load[i] = false;
        copy_direct fold{};
        const bool direct = (p.entry->fpu_flags & COPY_DIRECT_OPERAND) != 0;
        for (uint32_t k = 0; k < 2 && constants[i]; ++k) {
            uint32_t read = p.entry->constants[k];
            uint8_t scratch[16];
            uint32_t consumed = 0;
            bool writes_r11 = false;
            constants[i] = read == 0 || (read - 1 < p.length &&
                                         copy_put_constant(p.source + read - 1, p.length - (read - 1),
                                                           reinterpret_cast<const uint8_t*>(p.record), scratch,
                                                           &consumed, &writes_r11, direct ? &fold : nullptr) != 0);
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
        passes_at[i] = x87_passes(p.entry, whole, constants_write_r11[i]);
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
        x87_line_state x87;              // what the line holds in registers there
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
    // What the line holds of the x87 state in registers (superblock_x87.cpp).
    x87_line_state x87;
    // Where R9 holds ESP sign-extended: right behind an operand based on ESP that took its
    // displacement and does not write ESP (none: SIZE_MAX).
    size_t esp_in_r9 = SIZE_MAX;
    auto store_held = [&]() { at += x87_store_held(&x87, chunk->writable + at); };
    for (uint32_t i = 0; i < count; ++i) {
        const piece& p = pieces[i];
        const bool whole = p.target != 0 || (leaves && i + 1 == count);
        // What the copy of the piece leaves out for the x87 caching, and the stores the line
        // makes in front of it.
        x87_piece fpu(pieces, i, count, passes_at, r11_before_load, whole, x87);
        at += fpu.begin(&x87, chunk->writable + at);
        const size_t piece_start = at;
        uint32_t left_out_before_target = 0;
        auto add_origin = [&](uint32_t length, const uint8_t* source) {
            superblock_origin o{};
            o.offset = static_cast<uint32_t>(at);
            o.length = length;
            o.holds_fpu_top = fpu.holds_top() ? 1 : 0;
            o.st0_behind = fpu.holds_st0() ? 1 : 0;
            o.source = source;
            o.record = p.record;
            chunk->origins[origin++] = o;
        };
        // Copies the original's bytes [from, to) and maps them to the original up to `end`
        // (`always`: even when there are none). On the way, the instructions the x87 caching
        // cuts out (the load of the top, left out or kept with the bytes in front, and the
        // stores it leaves out) start runs of their own: the bytes behind them map to the
        // original behind them.
        auto copy_original = [&](uint32_t from, uint32_t to, uint32_t end, bool always) {
            x87_cut cut{};
            while (fpu.next_cut(from, to, &cut)) {
                const uint32_t upto = cut.left_out ? cut.offset : cut.offset + cut.bytes;
                libc::memcpy(chunk->writable + at, p.source + from, upto - from);
                if (upto > from) {
                    add_origin(upto - from, p.source + from);
                }
                at += upto - from;
                from = cut.offset + cut.bytes;
                if (cut.left_out && p.target != 0 && cut.offset < p.target - 1) {
                    left_out_before_target += cut.bytes;
                }
                fpu.take_cut(cut, &x87);
            }
            libc::memcpy(chunk->writable + at, p.source + from, to - from);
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
            // (A read the one in front took into its put-in, an immediate behind a folded address.)
            if (p.entry->constants[k] == 0 || p.entry->constants[k] - 1U < copied) {
                continue;
            }
            uint32_t read = p.entry->constants[k] - 1U;
            copy_original(copied, read, read, false);
            // The instruction put in maps to the read it replaces: one that stores a constant
            // may fault, and then goes on in the original from the read. So does the one that
            // may fault behind what cannot (a memory operand that took the displacement).
            add_origin(0, p.source + read);
            uint32_t consumed = 0;
            copy_direct fold{};
            fold.r9_holds_esp = at == esp_in_r9;
            const size_t put = at;
            at += copy_put_constant(p.source + read, p.length - read, reinterpret_cast<const uint8_t*>(p.record),
                                    chunk->writable + at, &consumed, nullptr,
                                    (p.entry->fpu_flags & COPY_DIRECT_OPERAND) != 0 ? &fold : nullptr);
            if (fold.last != 0) {
                const size_t end = at;
                at = put + fold.last;
                add_origin(0, p.source + read);
                at = end;
            }
            esp_in_r9 = fold.leaves_r9_esp ? at : SIZE_MAX;
            copied = read + consumed;
        }
        copy_original(copied, p.length, mapped, true);
        fpu.end(&x87);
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
            libc::memcpy(chunk->writable + at, p.source + p.taken - 1, LEA_R13_BYTES);
            if (!fix_target_load(chunk, at, p.record, holds) && holds != p.record) {
                return false;
            }
            at += LEA_R13_BYTES;
            libc::memcpy(chunk->writable + at, EXIT, sizeof EXIT);
            at += sizeof EXIT;
        } else if (p.taken != 0) {
            // Jcc rel8 over the fall-through becomes Jcc rel32 to the stub.
            chunk->writable[at] = JCC_REL32[0];
            chunk->writable[at + 1] = static_cast<uint8_t>(JCC_REL32[1] | (p.source[p.length] & 0x0F));
            kept[kept_count++] = kept_jump{at + 2, i, holds, x87};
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
        libc::memcpy(chunk->writable + at, EXIT, sizeof EXIT);
        at += sizeof EXIT;
    }
    // The taken paths: the jump's own target load (R13 is still its record there) and exit.
    for (uint32_t k = 0; k < kept_count; ++k) {
        const piece& p = pieces[kept[k].piece];
        auto displacement = static_cast<int32_t>(at - (kept[k].displacement + 4));
        libc::memcpy(chunk->writable + kept[k].displacement, &displacement, 4);
        x87 = kept[k].x87;
        store_held();
        libc::memcpy(chunk->writable + at, p.source + p.taken - 1, LEA_R13_BYTES + sizeof EXIT);
        if (!fix_target_load(chunk, at, p.record, kept[k].holds) && kept[k].holds != p.record) {
            return false;
        }
        at += LEA_R13_BYTES + sizeof EXIT;
    }
    chunk->used = at;
    chunk->origin_count.store(origin, std::memory_order_release);
    return code_watch_bind_line(context, head, bound, chunk->executable + start, line, covered);
}

void codegen_build_superblocks(codegen_context* context, instruction_record* first, uint32_t count)
{
    if (context->copy_block_count == 0 || count < 2) {
        return;
    }
    // Lines start where control arrives other than from the record in front: at the first
    // record, behind a record that leaves or cannot be copied, at the targets of direct
    // branches, and at the records noted as reached from elsewhere (codegen_note_line_start).
    // A line runs on through the start of the next one, copying it again, so that a loop
    // entered in the middle of a line is still one copy.
    std::vector<bool> starts(count, false);
    starts[0] = true;
    for (uint32_t i = 0; i < count; ++i) {
        instruction_record* record = first + i;
        const void* handler = std::atomic_ref<const void*>(record->handler).load(std::memory_order_acquire);
        const copy_entry* entry = find_copyable(context, handler);
        if ((entry == nullptr || (entry->flags & COPY_LEAVES) != 0) && i + 1 < count) {
            starts[i + 1] = true;
        }
        // A fused compare and branch goes on behind its jump when not taken.
        if (entry != nullptr && (entry->flags & (COPY_LEAVES | COPY_PAIR)) == (COPY_LEAVES | COPY_PAIR) &&
            i + 2 < count) {
            starts[i + 2] = true;
        }
        if (context->line_starts.count(record) != 0 ||
            (!context->line_start_addresses.empty() && context->line_start_addresses.count(record->eip) != 0)) {
            starts[i] = true;
        }
        if (record->operation != 0 && codegen_is_direct_branch(record)) {
            instruction_record* target = record->branch_target;
            if (target >= first && target < first + count) {
                starts[static_cast<size_t>(target - first)] = true;
            }
        }
    }
    for (uint32_t i = count; i-- > 0;) {
        // A start that gets no line is noted too: it keeps its own handler when later code
        // reaches it from elsewhere.
        if (starts[i] && !codegen_build_superblock(context, first + i)) {
            context->line_starts.insert(first + i);
        }
    }
    build_late_line_starts(context);
}

void codegen_note_line_start_address(codegen_context* context, uint32_t address)
{
    context->line_start_addresses.insert(address);
}

void codegen_note_line_start(codegen_context* context, instruction_record* record)
{
    if (record == nullptr || record->eip < CODEGEN_LOWEST_CODE_ADDRESS || !context->line_starts.insert(record).second) {
        return;
    }
    if (record->operation != 0) {
        context->late_line_starts.push_back(record);
    }
}

} // namespace ruk::vm
