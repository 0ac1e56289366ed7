// The per-process translation context: loading opmill, the flat table from guest address
// to instruction record, building records on demand and the translator's fatal
// error.
//
// opmill's handlers and dispatcher read records and table pages without a lock while
// other host threads translate. A record therefore becomes reachable (through its table
// slot or another record's branch target) only once it is completely bound; its handler
// is stored last with release ordering and, once reachable, is never cleared. When the
// guest writes the bytes a record was translated from, the record is retired instead
// (code_watch.h): its handler leaves threaded code, and its address is translated again.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include <dlfcn.h>

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/predecode.h"
#include "vm/codegen/code_watch.h"
#include "vm/codegen/record_table.h"
#include "vm/codegen/ir/ir.h"
#include "vm/fault.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

namespace ruk::vm {

namespace {

constexpr uint32_t CHUNK_RECORDS = 4096;

// The process whose translation state the calling host thread is working on: a fatal
// error raised while translating releases its lock.
thread_local process_context* t_translating = nullptr;

struct translating_scope {
    process_context* saved;
    explicit translating_scope(process_context* process) : saved(t_translating) { t_translating = process; }
    ~translating_scope() { t_translating = saved; }
};

// opmill is loaded once per program and stays loaded: records of every process point
// into it.
struct opmill_library {
    std::once_flag once;
    void* handle = nullptr;
    codegen_run_function run = nullptr;
    const void* undefined = nullptr;
    const void* copy_index = nullptr;
    const void* miss = nullptr; // the handler of every record table's miss record
};
opmill_library g_library;

void load_library()
{
    std::string path;
    const char* override_path = SDL_getenv("PONDLE_OPMILL_PATH");
    if (override_path != nullptr && override_path[0] != '\0') {
        path = override_path;
    } else {
        char* base = SDL_GetBasePath();
        if (base != nullptr) {
            path = base;
            SDL_free(base);
        }
        path += "libopmill.so";
    }
    void* handle = SDL_LoadObject(path.c_str());
    if (handle == nullptr) {
        LOG_E("failed to load the handler library %s: %s\n", path.c_str(), SDL_GetError());
        return;
    }
    auto run = reinterpret_cast<codegen_run_function>(SDL_LoadFunction(handle, "x86_run"));
    const void* undefined = SDL_LoadFunction(handle, "x86inst_undefined");
    const void* retired = SDL_LoadFunction(handle, "x86inst_retired");
    const void* miss = SDL_LoadFunction(handle, "x86_dispatch_miss");
    if (run == nullptr || undefined == nullptr || retired == nullptr || miss == nullptr) {
        LOG_E("failed to bind the entry points of the handler library %s\n", path.c_str());
        SDL_UnloadObject(handle);
        return;
    }
    g_library.handle = handle;
    g_library.miss = miss;
    g_library.run = run;
    g_library.undefined = undefined;
    g_library.copy_index = SDL_LoadFunction(handle, "x86_copy_index");
    code_watch_set_retired_handler(retired);
    // Faults in its routines are the guest's: the fault handler knows it by its base.
    Dl_info info{};
    if (dladdr(undefined, &info) != 0) {
        fault_set_handler_library(info.dli_fbase);
    }
}

uintptr_t& slot_of(instruction_page* page, uint32_t address)
{
    return page->slots[address & 0xFFFF];
}

// The table's first slot: the page of guest address 0.
uintptr_t* table_of(codegen_context* context)
{
    return context->pages[0]->slots;
}

instruction_record* load_slot(codegen_context* context, instruction_page* page, uint32_t address)
{
    uintptr_t value = std::atomic_ref<uintptr_t>(slot_of(page, address)).load(std::memory_order_acquire);
    return record_table_record(table_of(context), value);
}

// The record in a slot unless it was retired: a retired record's address is translated
// again, and its slot takes the new record.
instruction_record* live_slot(codegen_context* context, instruction_page* page, uint32_t address)
{
    instruction_record* record = load_slot(context, page, address);
    return record != nullptr && !code_watch_is_retired(record) ? record : nullptr;
}

} // namespace

uint32_t codegen_readable_bytes(codegen_context* context, uint32_t address)
{
    const uint8_t* host = context->memory_base + static_cast<int32_t>(address);
    if (!memory_is_valid_range(host, 1)) {
        return 0;
    }
    memory_region_info info{};
    if (memory_query(host, &info) != 0 || info.region_state < PAGE_STATE_COMMITTED) {
        return 0;
    }
    auto* end = static_cast<const uint8_t*>(info.region_base) + info.region_size;
    return end > host ? static_cast<uint32_t>(end - host) : 0;
}

namespace {

bool is_thunk_block(codegen_context* context, uint32_t address, uint32_t readable)
{
    if ((address & 0xF) != 0 || readable < 4) {
        return false;
    }
    const uint8_t* base = context->memory_base;
    uint32_t kind;
    libc::memcpy(&kind, base + static_cast<int32_t>(address), 4);
    if (kind != THUNK_BLOCK_MAGIC) {
        return false;
    }
    // Blocks of export tables lie on 32-byte boundaries; a thread's start block may lie on
    // a 16-byte one, and is known to the registry.
    thunk_entry entry{};
    return (address & 0x1F) == 0 || thunk_registry_find(base, address, &entry);
}

} // namespace

void codegen_preload_library()
{
    // The handle stays for the program's life; a failure is reported by the load that
    // codegen_create waits for, and a thread that cannot be made leaves the load to it.
    SDL_Thread* thread = SDL_CreateThread(
        [](void*) {
            std::call_once(g_library.once, load_library);
            return 0;
        },
        "opmill_preload", nullptr);
    if (thread != nullptr) {
        SDL_DetachThread(thread);
    }
}

codegen_context* codegen_create(process_context* process)
{
    void* memory = libc::calloc(1, sizeof(codegen_context) + 64);
    if (memory == nullptr) {
        LOG_E("failed to allocate a codegen context\n");
        return nullptr;
    }
    // The sentinel record inside wants its 64-byte alignment.
    auto aligned = (reinterpret_cast<uintptr_t>(memory) + 63) & ~uintptr_t{63};
    auto* context = new (reinterpret_cast<void*>(aligned)) codegen_context();
    context->allocation = memory;
    context->chunks = nullptr;
    context->chunk_used = 0;
    context->pending_count = 0;
    context->memory_base = reinterpret_cast<uint8_t*>(process);
    std::call_once(g_library.once, load_library);
    // The slots of the record table: the directory names each 64 KiB of them.
    uintptr_t* table = record_table_map(g_library.miss);
    if (table == nullptr) {
        LOG_E("failed to reserve the record table\n");
        context->~codegen_context();
        libc::free(memory);
        return nullptr;
    }
    for (uint32_t i = 0; i < 65536; ++i) {
        context->pages[i] = reinterpret_cast<instruction_page*>(table + (static_cast<size_t>(i) << 16));
    }
    // Writes to pages with translated code fault; the hooks retire their records.
    fault_init();
    fault_set_write_hook(code_watch_write_fault);
    // A stop signal may end a thread inside a copied line as well as in opmill's routines.
    fault_set_guest_code_test([](uintptr_t address) { return codegen_copy_record(address) != nullptr; });
    memory_set_release_hook(code_watch_release);
    context->library = g_library.handle;
    context->run_entry = g_library.run;
    context->sentinel.eip = CODEGEN_STOP_SENTINEL;
    context->sentinel.handler = g_library.undefined;
    context->sentinel.page_directory = context->pages;
    context->jump_handler = g_library.handle != nullptr ? SDL_LoadFunction(g_library.handle, "x86inst_jmp_i32") : nullptr;
    context->thunk_handler =
        g_library.handle != nullptr ? SDL_LoadFunction(g_library.handle, "x86inst_thunk_call") : nullptr;
    codegen_superblocks_init(context, g_library.copy_index);
    codegen_load_throttle();
    return context;
}

void codegen_destroy(codegen_context* context)
{
    if (context == nullptr) {
        return;
    }
    codegen_wait_discovery(context);
    code_watch_forget(context);
    codegen_superblocks_release(context);
    record_table_unmap(table_of(context));
    std::fill(std::begin(context->pages), std::end(context->pages), nullptr);
    codegen_record_chunk* chunk = context->chunks;
    while (chunk != nullptr) {
        codegen_record_chunk* previous = chunk->previous;
        libc::free(chunk->raw);
        libc::free(chunk);
        chunk = previous;
    }
    void* memory = context->allocation;
    context->~codegen_context();
    libc::free(memory);
}

const void* codegen_undefined_handler(codegen_context* context)
{
    return context->sentinel.handler;
}

void* codegen_lookup(codegen_context* context, const char* name)
{
    if (context->library == nullptr) {
        return nullptr;
    }
    return SDL_LoadFunction(context->library, name);
}

// Takes `count` consecutive zeroed records from the context's chunks (under the process
// lock); NULL when no memory is left.
instruction_record* codegen_alloc_records(codegen_context* context, uint32_t count)
{
    codegen_record_chunk* chunk = context->chunks;
    if (chunk == nullptr || context->chunk_used + count > chunk->capacity) {
        uint32_t capacity = count > CHUNK_RECORDS ? count : CHUNK_RECORDS;
        auto* fresh = static_cast<codegen_record_chunk*>(libc::calloc(1, sizeof(codegen_record_chunk)));
        void* raw = fresh != nullptr ? libc::calloc(1, static_cast<size_t>(capacity) * 64 + 64) : nullptr;
        if (raw == nullptr) {
            libc::free(fresh);
            LOG_E("failed to allocate %u instruction records\n", count);
            return nullptr;
        }
        fresh->raw = raw;
        fresh->records = reinterpret_cast<instruction_record*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t{63});
        fresh->capacity = capacity;
        fresh->previous = chunk;
        // The fault hook walks the chunk list from a signal handler.
        std::atomic_ref<codegen_record_chunk*>(context->chunks).store(fresh, std::memory_order_release);
        context->chunk_used = 0;
        chunk = fresh;
    }
    instruction_record* records = chunk->records + context->chunk_used;
    context->chunk_used += count;
    return records;
}

bool codegen_owns_record(codegen_context* context, const void* pointer)
{
    auto address = reinterpret_cast<uintptr_t>(pointer);
    if (address == reinterpret_cast<uintptr_t>(&context->sentinel)) {
        return true;
    }
    for (codegen_record_chunk* chunk =
             std::atomic_ref<codegen_record_chunk*>(context->chunks).load(std::memory_order_acquire);
         chunk != nullptr; chunk = chunk->previous) {
        auto first = reinterpret_cast<uintptr_t>(chunk->records);
        if (address >= first && address < first + static_cast<uintptr_t>(chunk->capacity) * 64) {
            return ((address - first) & 63) == 0;
        }
    }
    return false;
}

instruction_page* codegen_get_page(codegen_context* context, uint32_t address)
{
    return context->pages[address >> 16];
}

void codegen_publish(codegen_context* context, instruction_page* page, uint32_t address, instruction_record* record)
{
    std::atomic_ref<uint64_t> writable(context->table_writable[address >> 22]);
    const uint64_t bit = uint64_t{1} << ((address >> 16) & 63);
    if ((writable.load(std::memory_order_relaxed) & bit) == 0) {
        if (!record_table_make_writable(table_of(context), address)) {
            // The address goes on being looked up in vain and translated in the run loop.
            LOG_E("failed to commit the record table for 0x%08x\n", address);
            return;
        }
        writable.fetch_or(bit, std::memory_order_relaxed);
    }
    std::atomic_ref<uintptr_t>(slot_of(page, address))
        .store(record_table_value(table_of(context), record), std::memory_order_release);
}

instruction_record* codegen_find_instruction(codegen_context* context, uint32_t address)
{
    return load_slot(context, context->pages[address >> 16], address);
}

// The record under construction on this context for an address (a branch back to it).
instruction_record* codegen_find_pending(codegen_context* context, uint32_t address)
{
    for (uint32_t i = context->pending_count; i-- > 0;) {
        if (context->pending_eip[i] == address) {
            return context->pending_record[i];
        }
    }
    return nullptr;
}

namespace {

// The record directly in front of `record` in its chunk; NULL for the first of a chunk
// (and for the sentinel).
instruction_record* record_before(codegen_context* context, instruction_record* record)
{
    for (codegen_record_chunk* chunk = context->chunks; chunk != nullptr; chunk = chunk->previous) {
        if (record >= chunk->records && record < chunk->records + chunk->capacity) {
            return record > chunk->records ? record - 1 : nullptr;
        }
    }
    return nullptr;
}

// Turns a placeholder or exit record into a jump to `target` (the published record of its
// address). The record may be reachable already: the handler is stored last with release
// ordering, so a reader either still leaves threaded code there or finds the target set.
void bind_forwarder(codegen_context* context, instruction_record* forwarder, instruction_record* target)
{
    forwarder->immediate = forwarder->eip;
    forwarder->branch_target = target;
    std::atomic_ref<const void*>(forwarder->handler).store(context->jump_handler, std::memory_order_release);
    codegen_note_line_start(context, target);
    // A branch that still leads here goes to the target itself from now on (a reader finds
    // either, and both lead there).
    auto branches = context->exit_branches.find(forwarder);
    if (branches != context->exit_branches.end()) {
        for (instruction_record* branch : branches->second) {
            if (std::atomic_ref<instruction_record*>(branch->branch_target).load(std::memory_order_relaxed) == forwarder) {
                std::atomic_ref<instruction_record*>(branch->branch_target).store(target, std::memory_order_release);
            }
        }
        context->exit_branches.erase(branches);
    }
}

} // namespace

// A placeholder or exit record: linked at once when its address has a published record,
// else kept until that record is published.
void codegen_forward_or_wait(codegen_context* context, instruction_record* forwarder)
{
    if (context->jump_handler == nullptr) {
        return;
    }
    instruction_record* target = codegen_find_instruction(context, forwarder->eip);
    if (target != nullptr && !code_watch_is_retired(target)) {
        bind_forwarder(context, forwarder, target);
        return;
    }
    context->waiting[forwarder->eip].push_back(forwarder);
}

// Links the records that waited for `address`, now that `record` is published there.
void codegen_release_waiting(codegen_context* context, uint32_t address, instruction_record* record)
{
    auto found = context->waiting.find(address);
    if (found == context->waiting.end()) {
        return;
    }
    for (instruction_record* forwarder : found->second) {
        bind_forwarder(context, forwarder, record);
    }
    context->waiting.erase(found);
}

namespace {

// Bytes of one instruction that decoding may read.
constexpr uint32_t max_instruction_bytes = 15;

// One instruction of a straight-line run.
struct run_instruction {
    uint32_t address;
    ir_instruction ir;
};

// Longest run built at once; the pending list (64 entries) must keep room for the runs
// that branches out of this one start while it is bound.
constexpr uint32_t max_run_length = 32;

// Whether execution can go on at the instruction behind this one. Calls end a run too:
// what follows a call to a function that never returns need not be code.
bool falls_through(const ir_instruction& ir)
{
    switch (ir.op) {
    case IR_OP_JMP:
    case IR_OP_CALL:
    case IR_OP_RET:
    case IR_OP_UNDEFINED:
        return false;
    default:
        return true;
    }
}

// The run that starts with `first` at `address`: the instructions behind it while they
// fall through and decode, their pages watched in `watch`. Code that already has records is translated once more into the
// run rather than reached through a placeholder: the common loop whose body falls into
// its condition, translated first, then runs without a detour on every pass. Under the
// process lock.
uint32_t collect_run(codegen_context* context, uint32_t address, const ir_instruction& first,
                     run_instruction* run, code_watch_pages* watch)
{
    run[0] = run_instruction{address, first};
    uint32_t count = 1;
    uint32_t room = context->pending_count < 64 ? 64 - context->pending_count : 1;
    uint32_t limit = room / 2 < max_run_length ? (room / 2 > 0 ? room / 2 : 1) : max_run_length;
    const auto* code = context->memory_base;
    while (count < limit && falls_through(run[count - 1].ir) && run[count - 1].ir.length != 0) {
        uint32_t next = run[count - 1].address + run[count - 1].ir.length;
        if (next < run[count - 1].address || next < CODEGEN_LOWEST_CODE_ADDRESS ||
            codegen_get_page(context, next) == nullptr) {
            break;
        }
        uint32_t readable = codegen_readable_bytes(context, next);
        // The bytes are watched before they are read, so that a write to them is noticed.
        if (readable == 0 ||
            !code_watch_begin(context, watch, next, readable < max_instruction_bytes ? readable : max_instruction_bytes) ||
            is_thunk_block(context, next, readable)) {
            break;
        }
        // Only what decodes joins the run; the rest is translated, with its errors, if and
        // when it is reached.
        ir_instruction decoded{};
        if (ir_build_quietly(code, next, readable, &decoded) != 0 || decoded.length == 0 ||
            decoded.op == IR_OP_UNDEFINED) {
            break;
        }
        run[count++] = run_instruction{next, decoded};
    }
    return count;
}

} // namespace

// Builds a record that leaves threaded code at `address`: the branch target of code that
// cannot be translated now. Reaching it makes the run loop build or report the address.
instruction_record* codegen_make_exit_record(codegen_context* context, uint32_t address)
{
    instruction_record* record = codegen_alloc_records(context, 1);
    if (record == nullptr) {
        return nullptr;
    }
    record->eip = address;
    record->page_directory = context->pages;
    record->next = &context->sentinel;
    record->branch_target = &context->sentinel;
    record->handler = context->sentinel.handler;
    codegen_forward_or_wait(context, record);
    return record;
}

namespace {

// Translates `address` under the process lock: binds the record published there unbound,
// or builds a fresh run. The bytes are watched before they are read, and the records are
// committed to their pages only if no write reached those pages meanwhile; otherwise the
// translation starts again from the bytes as they are now.
instruction_record* translate_locked(codegen_context* context, instruction_page* page, uint32_t address,
                                     const ir_instruction* given)
{
    for (;;) {
        instruction_record* record = live_slot(context, page, address);
        if (record != nullptr && record->operation != 0) {
            return record;
        }
        if (record == nullptr) {
            instruction_record* pending = codegen_find_pending(context, address);
            if (pending != nullptr) {
                return pending;
            }
        }
        uint32_t readable = codegen_readable_bytes(context, address);
        code_watch_pages watch;
        code_watch_begin(context, &watch, address,
                         given != nullptr ? given->length
                                          : (readable < max_instruction_bytes ? readable : max_instruction_bytes));
        ir_instruction decoded{};
        const ir_instruction* ir = given;
        if (ir == nullptr) {
            uint32_t interpreted_length = 0;
            if (is_thunk_block(context, address, readable)) {
                decoded.op = IR_OP_UNDEFINED;
                decoded.length = THUNK_BLOCK_SIZE;
            } else if (ir_build_quietly(context->memory_base, address, readable,
                                        &decoded) == 0) {
                // Decoded.
            } else if (codegen_interpretable(context->memory_base, address, readable,
                                             &interpreted_length)) {
                // An instruction only the interpreter runs gets a record that leaves threaded
                // code, as a thunk block's does: the run loop has it interpreted.
                decoded = ir_instruction{};
                decoded.op = IR_OP_UNDEFINED;
                decoded.length = static_cast<uint8_t>(interpreted_length);
            } else {
                // Decoding ahead (a branch target) is no error: the run loop reports the
                // address if it is ever reached.
                LOG_D("failed to build an IR @ 0x%08x\n", address);
                return nullptr;
            }
            ir = &decoded;
        }
        if (record != nullptr) {
            // Published but not bound yet: bind it in place.
            bool tracked = context->pending_count < 64;
            if (tracked) {
                context->pending_eip[context->pending_count] = address;
                context->pending_record[context->pending_count] = record;
                ++context->pending_count;
            }
            codegen_bind(context, record, ir);
            if (tracked) {
                --context->pending_count;
            }
            // The record in front may be fused with this one: it follows this one's bytes too.
            instruction_record* before = record_before(context, record);
            instruction_record* committed[2] = {record, before != nullptr && before->next == record ? before : nullptr};
            if (!code_watch_commit(context, &watch, committed, 2)) {
                given = nullptr;
                continue;
            }
            // Its neighbours in the block may have been bound before it.
            codegen_fuse(context, record);
            codegen_fuse(context, committed[1]);
            return record;
        }

        // A fresh address starts a straight-line run: the instructions that follow it up to
        // the first one that does not fall through, each in the record directly behind the
        // one before, then a placeholder for the address after the run. Handlers fall
        // through to the record behind them, so a run executes without a detour through
        // placeholders.
        run_instruction run[max_run_length];
        uint32_t count = collect_run(context, address, *ir, run, &watch);
        record = codegen_alloc_records(context, count + 1);
        if (record == nullptr) {
            return nullptr;
        }
        for (uint32_t i = 0; i < count; ++i) {
            record[i].eip = run[i].address;
            record[i].page_directory = context->pages;
            record[i].next = &record[i + 1];
            record[i].handler = context->sentinel.handler;
        }
        instruction_record* placeholder = record + count;
        placeholder->eip = run[count - 1].address + run[count - 1].ir.length;
        placeholder->page_directory = context->pages;
        placeholder->handler = context->sentinel.handler;
        codegen_forward_or_wait(context, placeholder);

        // Branches inside the run find its records while they are bound.
        uint32_t tracked = 0;
        for (; tracked < count && context->pending_count < 64; ++tracked) {
            context->pending_eip[context->pending_count] = run[tracked].address;
            context->pending_record[context->pending_count] = &record[tracked];
            ++context->pending_count;
        }
        for (uint32_t i = 0; i < count; ++i) {
            codegen_bind(context, &record[i], &run[i].ir);
        }
        context->pending_count -= tracked;
        instruction_record* built[max_run_length];
        for (uint32_t i = 0; i < count; ++i) {
            built[i] = &record[i];
        }
        if (!code_watch_commit(context, &watch, built, count)) {
            given = nullptr;
            continue;
        }
        for (uint32_t i = 0; i + 1 < count; ++i) {
            codegen_fuse(context, &record[i]);
        }
        // An address keeps the record it was published with first, until that one is
        // retired.
        for (uint32_t i = 0; i < count; ++i) {
            instruction_page* run_page = i == 0 ? page : codegen_get_page(context, run[i].address);
            if (live_slot(context, run_page, run[i].address) == nullptr) {
                codegen_publish(context, run_page, run[i].address, &record[i]);
                codegen_release_waiting(context, run[i].address, &record[i]);
            }
        }
        codegen_build_superblocks(context, record, count);
        return record;
    }
}

} // namespace

instruction_record* codegen_get_instruction(codegen_context* context, uint32_t address, const ir_instruction* ir)
{
    if (address < CODEGEN_LOWEST_CODE_ADDRESS) {
        LOG_E("failed to get instruction @ 0x%08x\n", address);
        return nullptr;
    }
    // The common case of the run loop: a record that is published is complete.
    instruction_record* known = codegen_find_instruction(context, address);
    if (known != nullptr && known->operation != 0 && !code_watch_is_retired(known)) {
        return known;
    }
    instruction_page* page = codegen_get_page(context, address);
    if (page == nullptr) {
        return nullptr;
    }
    translating_scope scope(codegen_process(context));
    process_lock(codegen_process(context));
    codegen_take_discovered(context);
    // Pre-translation deferred for the address's unit: built now, unless this is a branch
    // target looked up while other records are bound (then the branch leaves threaded code
    // there, and is forwarded to the unit's record once the unit is built).
    if (ir == nullptr && !context->deferred_units.empty() &&
        context->deferred_units.count(address >> CODEGEN_DEFERRED_UNIT_SHIFT) != 0) {
        if (context->pending_count != 0) {
            process_unlock(codegen_process(context));
            return nullptr;
        }
        codegen_build_deferred(context, address);
    }
    instruction_record* record = translate_locked(context, page, address, ir);
    process_unlock(codegen_process(context));
    return record;
}

void codegen_link_next(codegen_context* context, instruction_record* record)
{
    if (record->next != nullptr) {
        return;
    }
    uint32_t address = record->eip + record->length;
    instruction_record* next = codegen_find_instruction(context, address);
    if (next == nullptr) {
        next = codegen_get_instruction(context, address, nullptr);
    }
    if (next == nullptr) {
        codegen_raise_error("Failed to resolve next @ 0x%08x -> 0x%08x", record->eip, address);
    }
    record->next = next;
}

bool codegen_is_direct_branch(const instruction_record* record)
{
    switch (record->operation) {
    case IR_OP_JMP:
    case IR_OP_CALL:
    case IR_OP_JCC:
    case IR_OP_JCXZ:
    case IR_OP_LOOP:
    case IR_OP_LOOPE:
    case IR_OP_LOOPNE:
        return record->operand_kind == IR_KIND_I32;
    default:
        return false;
    }
}

void codegen_link_branch(codegen_context* context, instruction_record* record)
{
    record->branch_target = record->next;
    if (!codegen_is_direct_branch(record)) {
        return;
    }
    uint32_t target = record->immediate;
    instruction_record* found = codegen_find_instruction(context, target);
    if (found != nullptr && code_watch_is_retired(found)) {
        found = nullptr;
    }
    if (found == nullptr) {
        found = codegen_find_pending(context, target);
    }
    if (found == nullptr && context->pending_count < 64) {
        found = codegen_get_instruction(context, target, nullptr);
    }
    if (found == nullptr) {
        // A target that cannot be translated (undecodable, below 4,096, or too deep a
        // chain of branches to build now) must not stop code that may never take the
        // branch: it leaves threaded code at the target, and the run loop then builds it
        // or reports it when the branch is really taken.
        found = codegen_make_exit_record(context, target);
        if (found == nullptr) {
            codegen_raise_error("Failed to resolve branch @ 0x%08x -> 0x%08x", record->eip, target);
        }
        if (found->handler == context->jump_handler && context->jump_handler != nullptr) {
            found = found->branch_target;
        } else {
            context->exit_branches[found].push_back(record);
        }
    } else {
        codegen_note_line_start(context, found);
    }
    record->branch_target = found;
}

void codegen_raise_error(const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    libc::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The raising thread ends: a process lock it holds would hang every other thread.
    for (process_context* process : {t_translating, process_get_current()}) {
        if (process != nullptr && process_lock_held(process)) {
            process_unlock(process, 1);
        }
    }
    vm_raise_error(ERROR_CATEGORY_CPU, "%s", message);
}

} // namespace ruk::vm
