// TEBs, Win32 data blocks, TLS, the last error and the built-in modules' per-process and
// per-thread data.
//
// What the host must trust (the handles of a thread's and a process's own objects and the
// modules' host pointers) lives in the host-side records below, one per process slot and
// per thread slot, found by the record pointer. The guest-visible copies in the TEB and the
// data block are written for guest code's sake only.
#include "vm/win32/teb.h"

#include "platform/libc.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

namespace ruk::vm {

namespace {

// One slot per process, all zero until claimed. The fields are atomic because lookups read them
// without taking the records mutex; claiming and forgetting do take it.
struct process_record {
    std::atomic<process_context*> process;
    std::atomic<win32_handle> handle;
    std::atomic<uint32_t> peb;
    std::atomic<uint32_t> ldr; // the PEB's loader data, kept here: guest code may change the PEB
    std::atomic<void*> module_data[WIN32_MODULE_IDS];
};

struct thread_record {
    std::atomic<thread_context*> thread;
    std::atomic<win32_handle> handle;
    std::atomic<void*> module_data[WIN32_MODULE_IDS];
};

// Ids count from 1, so the record of id 1 is element 0 and that of id PROCESS_MAX is the last.
process_record g_processes[PROCESS_MAX];
thread_record g_threads[THREAD_MAX];
SDL_mutex* g_records_mutex = nullptr;
std::once_flag g_records_mutex_made;

// Scoped hold of the mutex that serialises changes of a record's ownership. The first lock creates
// the mutex through the once flag, so no start-up call is needed. Copying is deleted because a
// second destructor would unlock twice.
struct records_lock {
    records_lock()
    {
        std::call_once(g_records_mutex_made, [] { g_records_mutex = SDL_CreateMutex(); });
        SDL_LockMutex(g_records_mutex);
    }
    ~records_lock() { SDL_UnlockMutex(g_records_mutex); }
    records_lock(const records_lock&) = delete;
    records_lock& operator=(const records_lock&) = delete;
};

// Resets what belongs to the former owner but leaves the owner pointer to the caller. The requires
// test compiles the PEB part for process records only, as thread records have no such fields.
template <typename Record>
void clear_record(Record& record)
{
    if constexpr (requires { record.peb; }) {
        record.peb.store(0);
        record.ldr.store(0);
    }
    record.handle.store(0);
    for (auto& data : record.module_data) {
        data.store(nullptr);
    }
}

// Records sit at the slot of the process or thread id (a new process or thread in a slot
// takes the record over); the record pointer decides, the id only names where to look.
template <typename Record, typename Owner, size_t N>
Record* find_record(Record (&records)[N], Owner* owner, uint32_t id, std::atomic<Owner*> Record::*field)
{
    if (owner == nullptr) {
        return nullptr;
    }
    // The id is only a hint: id 3 looks at records[2] and counts when the owner there matches. Id
    // 0, which the callers pass for a null owner, fails the range test.
    if (id >= 1 && id <= N && (records[id - 1].*field).load() == owner) {
        return &records[id - 1];
    }
    // The hinted slot belongs to someone else or the id is out of range, so every record is
    // searched for the owner.
    for (auto& record : records) {
        if ((record.*field).load() == owner) {
            return &record;
        }
    }
    return nullptr;
}

process_record* find_process(process_context* process)
{
    return find_record(g_processes, process, process != nullptr ? process_get_id(process) : 0,
                       &process_record::process);
}

thread_record* find_thread(thread_context* thread)
{
    return find_record(g_threads, thread, thread != nullptr ? thread_get_id(thread) : 0, &thread_record::thread);
}

template <typename Record, typename Owner, size_t N>
Record* claim_record(Record (&records)[N], Owner* owner, uint32_t id, std::atomic<Owner*> Record::*field)
{
    if (id < 1 || id > N) {
        LOG_E("invalid id 0x%08x\n", id);
        return nullptr;
    }
    // Clearing and taking over must be one step for win32_forget_handle and win32_forget_thread,
    // which hold the same lock.
    records_lock lock;
    Record& record = records[id - 1];
    // Cleared before the owner is stored, so a lookup that matches a new owner does not find the
    // previous owner's handle or module data.
    clear_record(record);
    (record.*field).store(owner);
    return &record;
}

process_record* claim_process(process_context* process)
{
    return claim_record(g_processes, process, process_get_id(process), &process_record::process);
}

thread_record* claim_thread(thread_context* thread)
{
    return claim_record(g_threads, thread, thread_get_id(thread), &thread_record::thread);
}

// Host pointer to the thread's TEB; null for a null thread and for one whose TEB has not been set
// yet.
teb* teb_of(thread_context* thread)
{
    return thread != nullptr ? static_cast<teb*>(thread_get_teb(thread)) : nullptr;
}

// The TLS slot of an index in the thread's TEB, or none (logged) for a bad index.
uint32_t* tls_slot(thread_context* thread, uint32_t index)
{
    // Only the range is checked here, not whether win32_tls_alloc has handed the index out.
    if (index >= TLS_SLOTS) {
        LOG_E("invalid TLS index %u\n", index);
        return nullptr;
    }
    teb* block = teb_of(thread);
    if (block == nullptr) {
        LOG_E("thread %p has no TEB\n", static_cast<void*>(thread));
        return nullptr;
    }
    // Index 63 is the last direct slot; 64 becomes tls_expansion_slots[0] and 1087 becomes
    // tls_expansion_slots[1023].
    return index < TLS_DIRECT_SLOTS ? &block->tls_slots[index] : &block->tls_expansion_slots[index - TLS_DIRECT_SLOTS];
}

bool valid_module_id(uint32_t id)
{
    if (id >= WIN32_MODULE_IDS) {
        LOG_E("invalid module id 0x%08x\n", id);
        return false;
    }
    return true;
}

// T sets how many bytes are written, so callers name it explicitly: a literal 1 put as uint8_t
// changes one byte, as uint32_t four. The memcpy makes any alignment of the offset acceptable.
template <typename T>
void put(uint8_t* block, uint32_t offset, T value)
{
    libc::memcpy(block + offset, &value, sizeof value);
}

// Links `entry` (guest address) at the tail of the list whose head lies at `head` (guest)
// in `base`: Flink and Blink as Windows keeps them. The list lies in guest memory, which
// guest code may have changed: a tail that is no writable memory leaves the entry out.
bool list_append(uint8_t* base, uint32_t head, uint32_t entry)
{
    // Guest addresses are added as signed numbers, so one from 0x80000000 up lands below the base.
    // Eight bytes are checked because both links of the head are used.
    if (!memory_is_accessible(base + static_cast<int32_t>(head), 8, true)) {
        return false;
    }
    uint32_t last;
    libc::memcpy(&last, base + static_cast<int32_t>(head + 4), 4);
    // Only the tail's Flink is written, hence four bytes. In an empty list the tail is the head
    // itself.
    if (last < 0x1000 || !memory_is_accessible(base + static_cast<int32_t>(last), 4, true)) {
        return false;
    }
    // The entry gets its own links before others point to it. With an empty head at 0x5000, adding
    // 0x6000 sets both links of the entry to 0x5000 and both links of the head to 0x6000. Adding
    // 0x7000 then finds 0x6000 as the tail, links back to it, and moves the head's Blink to
    // 0x7000.
    put<uint32_t>(base + static_cast<int32_t>(entry), 0, head);
    put<uint32_t>(base + static_cast<int32_t>(entry), 4, last);
    put<uint32_t>(base + static_cast<int32_t>(last), 0, entry);
    put<uint32_t>(base + static_cast<int32_t>(head), 4, entry);
    return true;
}

// A UNICODE_STRING at `offset` of `block` naming a copy of `text` made in the process's memory.
bool put_name(process_context* process, uint8_t* block, uint32_t offset, const char16_t* text)
{
    uint32_t units = 0;
    while (text[units] != 0) {
        ++units;
    }
    auto* copy = static_cast<char16_t*>(process_alloc(process, 2 * (units + 1)));
    if (copy == nullptr) {
        return false;
    }
    libc::memcpy(copy, text, 2 * (units + 1));
    // The first length leaves out the terminator and the second includes it, both in bytes: "abc"
    // gives 6 and 8.
    put<uint16_t>(block, offset, static_cast<uint16_t>(2 * units));
    put<uint16_t>(block, offset + 2, static_cast<uint16_t>(2 * (units + 1)));
    put<uint32_t>(block, offset + 4, host_to_guest(process_get_base(process), copy));
    return true;
}

// One loader entry for `module`, linked into the three lists of the loader data at
// `ldr_address` (the executable into the first two only); false when out of memory.
bool add_loader_entry(process_context* process, uint32_t ldr_address, module_context* module, bool executable)
{
    using namespace peb_layout;
    uint8_t* base = process_get_base(process);
    auto* entry = static_cast<uint8_t*>(process_alloc(process, LDR_ENTRY_SIZE));
    if (entry == nullptr) {
        return false;
    }
    libc::memset(entry, 0, LDR_ENTRY_SIZE);
    const uint32_t address = host_to_guest(base, entry);
    put<uint32_t>(entry, ENTRY_DLL_BASE, module_get_image_base(module));
    put<uint32_t>(entry, ENTRY_ENTRY_POINT, module_get_entry_point(module));
    put<uint32_t>(entry, ENTRY_SIZE_OF_IMAGE, module_get_image_size(module));
    put<uint16_t>(entry, ENTRY_LOAD_COUNT, 0xFFFF);
    // The names are made before any linking, so an entry that runs out of memory here is not in
    // any list.
    if (!put_name(process, entry, ENTRY_FULL_NAME, module_get_path(module)) ||
        !put_name(process, entry, ENTRY_BASE_NAME, module_get_name(module))) {
        return false;
    }
    // The initialisation links start as a ring of one. The executable keeps it, since it does not
    // join that list; for a DLL, list_append overwrites it.
    put<uint32_t>(entry, ENTRY_INIT_LINKS, address + ENTRY_INIT_LINKS);
    put<uint32_t>(entry, ENTRY_INIT_LINKS + 4, address + ENTRY_INIT_LINKS);
    // Each list runs through its own link pair, and its pointers name that pair, not the start of
    // the entry. An entry at 0x9000 is known as 0x9000, 0x9008 and 0x9010 in the three lists.
    bool linked = list_append(base, ldr_address + LDR_LOAD_ORDER, address + ENTRY_LOAD_LINKS) &&
                  list_append(base, ldr_address + LDR_MEMORY_ORDER, address + ENTRY_MEMORY_LINKS) &&
                  (executable || list_append(base, ldr_address + LDR_INIT_ORDER, address + ENTRY_INIT_LINKS));
    // Damaged lists are only logged and still count as success, because the callers treat false as
    // a lack of memory.
    if (!linked) {
        LOG_W("the loader lists of process %p are damaged: \"%S\" is not in them\n", static_cast<void*>(process),
              module_get_name(module));
    }
    return true;
}

// Builds the PEB with its loader data (see teb.h); 0 after an E line.
uint32_t make_peb(process_context* process, uint32_t* ldr_out)
{
    using namespace peb_layout;
    uint8_t* base = process_get_base(process);
    auto* peb = static_cast<uint8_t*>(process_alloc(process, PEB_SIZE));
    auto* ldr = static_cast<uint8_t*>(process_alloc(process, PEB_LDR_DATA_SIZE));
    if (peb == nullptr || ldr == nullptr) {
        LOG_E("failed to allocate the PEB\n");
        return 0;
    }
    libc::memset(peb, 0, PEB_SIZE);
    libc::memset(ldr, 0, PEB_LDR_DATA_SIZE);
    const uint32_t ldr_address = host_to_guest(base, ldr);
    module_context* main_module = process_get_main_module(process);
    put<uint32_t>(peb, MUTANT, 0xFFFFFFFFu);
    put<uint32_t>(peb, IMAGE_BASE, main_module != nullptr ? module_get_image_base(main_module) : 0);
    put<uint32_t>(peb, LDR, ldr_address);
    put<uint32_t>(peb, PROCESS_HEAP, host_to_guest(base, process_get_heap(process)));
    put<uint32_t>(peb, NUMBER_OF_PROCESSORS, 1);
    uint8_t major = 0;
    uint8_t minor = 0;
    uint32_t build = 0;
    // When the version can't be had, the three fields keep the zeros of the memset.
    if (win32_get_os_version(&major, &minor, &build) == 0) {
        put<uint32_t>(peb, OS_MAJOR, major);
        put<uint32_t>(peb, OS_MINOR, minor);
        put<uint16_t>(peb, OS_BUILD, static_cast<uint16_t>(build));
    }
    // The Windows platform ids: 2 for the NT family, 1 for Windows 95, 98 and Me.
    put<uint32_t>(peb, OS_PLATFORM, win32_is_nt() ? 2 : 1);
    put<uint32_t>(ldr, LDR_LENGTH, PEB_LDR_DATA_SIZE);
    put<uint8_t>(ldr, LDR_INITIALIZED, 1);
    // An empty list head points to itself in both directions. list_append depends on this: it
    // reads the tail from Blink and would refuse the zero left by the memset.
    for (uint32_t list : {LDR_LOAD_ORDER, LDR_MEMORY_ORDER, LDR_INIT_ORDER}) {
        put<uint32_t>(ldr, list, ldr_address + list);
        put<uint32_t>(ldr, list + 4, ldr_address + list);
    }
    // Held over the count and the whole walk, so that the indexes stay valid for the count that
    // was read.
    process_lock(process);
    const uint32_t count = process_get_module_count(process);
    // The executable first, then the DLLs in the order they were loaded.
    bool ok = main_module == nullptr || add_loader_entry(process, ldr_address, main_module, true);
    for (uint32_t i = 0; ok && i < count; ++i) {
        module_context* module = process_get_module(process, i);
        // The main module already has its entry from above; a second one would also put it into
        // the initialisation list.
        if (module != nullptr && module != main_module) {
            ok = add_loader_entry(process, ldr_address, module, false);
        }
    }
    process_unlock(process);
    if (!ok) {
        LOG_E("failed to allocate the PEB\n");
        return 0;
    }
    *ldr_out = ldr_address;
    return host_to_guest(base, peb);
}

} // namespace

uint32_t win32_get_peb(process_context* process)
{
    // Answers from the host-side record, not from a TEB. The result is also 0 when the process
    // object exists but make_peb failed.
    process_record* record = find_process(process);
    return record != nullptr ? record->peb.load() : 0;
}

void win32_peb_add_module(process_context* process, module_context* module)
{
    process_record* record = find_process(process);
    const uint32_t ldr = record != nullptr ? record->ldr.load() : 0;
    // Without loader data there is nothing to join yet; make_peb enters the modules already
    // present when it runs. The main module is left out because make_peb adds it as the
    // executable.
    if (ldr == 0 || module == nullptr || module == process_get_main_module(process)) {
        return;
    }
    if (!add_loader_entry(process, ldr, module, false)) {
        LOG_E("failed to allocate a loader entry\n");
    }
}

win32_handle win32_create_process_object(process_context* process, process_context* parent)
{
    win32_handle handle =
        win32_create_object(WIN32_OBJECT_PROCESS, sizeof(uint32_t), process, win32_process_object_destroy, parent);
    if (handle == 0) {
        LOG_E("failed to create a process object\n");
        return 0;
    }
    auto* data = static_cast<win32_process_data*>(process_alloc(process, sizeof(win32_process_data)));
    // The record is claimed only once the data block exists, so a failed allocation leaves the
    // slot as it was. Claiming clears the record, which is why the handle is stored afterwards.
    process_record* record = data != nullptr ? claim_process(process) : nullptr;
    if (record == nullptr) {
        LOG_E("failed to create a process object\n");
        if (data != nullptr) {
            process_free(process, data);
        }
        win32_release_object(handle);
        return 0;
    }
    libc::memset(data, 0, sizeof(win32_process_data));
    // Marks index 0 as taken, in keeping with the search in win32_tls_alloc, which starts at 1.
    data->tls_in_use[0] = 1;
    data->process_handle = handle;
    record->handle.store(handle);
    process_set_win32_data(process, data);
    // The threads made before the process object (its main thread) get the PEB too.
    uint32_t ldr = 0;
    // A failed PEB does not fail the process object: both addresses are then stored as 0 and the
    // handle is still returned.
    const uint32_t peb = make_peb(process, &ldr);
    // Stored before the PEB address, so whoever sees a PEB in the record finds its loader data
    // there too.
    record->ldr.store(ldr);
    record->peb.store(peb);
    thread_context* threads[PROCESS_MAX_THREADS];
    // These threads read 0 from win32_get_peb when their TEBs were made. Threads created later
    // pick up the address themselves.
    const uint32_t count = process_get_threads(process, threads, PROCESS_MAX_THREADS);
    for (uint32_t i = 0; i < count; ++i) {
        if (teb* block = teb_of(threads[i])) {
            block->peb = peb;
        }
    }
    return handle;
}

win32_handle win32_create_thread_object(thread_context* thread, process_context* process, tls_block* tls)
{
    win32_handle handle =
        win32_create_object(WIN32_OBJECT_THREAD, sizeof(uint32_t), thread, win32_thread_object_destroy, process);
    if (handle == 0) {
        LOG_E("failed to create a thread object\n");
        return 0;
    }
    auto* block = static_cast<teb*>(process_alloc(process, sizeof(teb)));
    // Taking the slot over also drops the handle and module data of an earlier thread with the
    // same slot.
    thread_record* record = block != nullptr ? claim_thread(thread) : nullptr;
    if (record == nullptr) {
        LOG_E("failed to create a thread object\n");
        if (block != nullptr) {
            process_free(process, block);
        }
        win32_release_object(handle);
        return 0;
    }
    libc::memset(block, 0, sizeof(teb));
    cpu_context* cpu = thread_get_cpu(thread);
    block->thread_handle = handle;
    // The stack pointer is taken as it stands now, so the CPU must already hold its initial ESP
    // when this is called.
    block->stack_base = cpu != nullptr ? cpu->esp : 0;
    block->stack_limit = thread_get_stack_base(thread);
    uint8_t* base = process_get_base(process);
    uint32_t self = host_to_guest(base, block);
    block->self = self;
    // From here on FS:0 is the start of the TEB, and guest code reads the TEB's own address at
    // FS:0x18.
    if (cpu != nullptr) {
        cpu_set_segment_base(cpu, CPU_SEGMENT_FS, self);
    }
    block->process_id = process_get_id(process);
    block->thread_id = thread_get_id(thread);
    // 0 while the process object is not made; win32_create_process_object fills it in later.
    block->peb = win32_get_peb(process);
    // Without a TLS block the pointer leads to the TEB's own direct slots: a TEB at 0x10000 gives
    // 0x10E10.
    block->thread_local_storage_pointer =
        tls != nullptr ? host_to_guest(base, tls) : self + static_cast<uint32_t>(offsetof(teb, tls_slots));
    record->handle.store(handle);
    // Set last, because teb_of returns null until then and the TLS and last-error functions so get
    // a block that is filled in.
    thread_set_teb(thread, block);
    return handle;
}

int win32_tls_alloc(process_context* process, uint32_t* index)
{
    *index = 0;
    auto* data = process_get_win32_data(process);
    if (data == nullptr) {
        LOG_E("process %p has no Win32 data\n", static_cast<void*>(process));
        return -1;
    }
    process_lock(process);
    // Hands out the lowest free index, under the process lock so that two threads can't take the
    // same one. When all 1087 are in use, the result is -1 and the caller's index stays 0.
    for (uint32_t i = 1; i < TLS_SLOTS; ++i) {
        if (data->tls_in_use[i] == 0) {
            data->tls_in_use[i] = 1;
            process_unlock(process);
            *index = i;
            return 0;
        }
    }
    process_unlock(process);
    return -1;
}

int win32_tls_free(process_context* process, uint32_t index)
{
    if (index >= TLS_SLOTS) {
        LOG_E("invalid TLS index %u\n", index);
        return -1;
    }
    auto* data = process_get_win32_data(process);
    if (data == nullptr) {
        LOG_E("process %p has no Win32 data\n", static_cast<void*>(process));
        return -1;
    }
    process_lock(process);
    // Freeing an index that is not in use, such as a second time, is an error and changes nothing.
    if (data->tls_in_use[index] == 0) {
        process_unlock(process);
        LOG_E("TLS index %u is not allocated.\n", index);
        return -1;
    }
    data->tls_in_use[index] = 0;
    process_unlock(process);
    return 0;
}

int thread_tls_get_value(thread_context* thread, uint32_t index, uint32_t* value)
{
    // On failure tls_slot has already logged the reason, and the caller's value is left untouched.
    uint32_t* slot = tls_slot(thread, index);
    if (slot == nullptr) {
        return -1;
    }
    *value = *slot;
    return 0;
}

int thread_tls_set_value(thread_context* thread, uint32_t index, uint32_t value)
{
    uint32_t* slot = tls_slot(thread, index);
    if (slot == nullptr) {
        return -1;
    }
    *slot = value;
    return 0;
}

void* win32_get_process_data(process_context* process, uint32_t id)
{
    if (!valid_module_id(id)) {
        return nullptr;
    }
    process_record* record = find_process(process);
    // Null means either that the process has no record or that the module has stored nothing;
    // neither is logged.
    return record != nullptr ? record->module_data[id].load() : nullptr;
}

void win32_set_process_data(process_context* process, uint32_t id, void* data)
{
    if (!valid_module_id(id)) {
        return;
    }
    // The record must exist first, and win32_create_process_object makes it. Data set before that
    // is not kept.
    if (process_record* record = find_process(process)) {
        record->module_data[id].store(data);
    } else {
        LOG_E("process %p has no Win32 data\n", static_cast<void*>(process));
    }
}

void* win32_get_thread_data(thread_context* thread, uint32_t id)
{
    if (!valid_module_id(id)) {
        return nullptr;
    }
    thread_record* record = find_thread(thread);
    // Also null after win32_forget_thread, which detaches the record from the thread.
    return record != nullptr ? record->module_data[id].load() : nullptr;
}

void win32_set_thread_data(thread_context* thread, uint32_t id, void* data)
{
    if (!valid_module_id(id)) {
        return;
    }
    if (thread_record* record = find_thread(thread)) {
        record->module_data[id].store(data);
    } else {
        LOG_E("thread %p has no TEB\n", static_cast<void*>(thread));
    }
}

// Reads the TEB in guest memory, so a value that guest code wrote at FS:0x34 itself is returned as
// well.
uint32_t thread_get_last_error(thread_context* thread)
{
    teb* block = teb_of(thread);
    return block != nullptr ? block->last_error_value : 0;
}

teb* thread_set_last_error(thread_context* thread, uint32_t value)
{
    teb* block = teb_of(thread);
    if (block != nullptr) {
        block->last_error_value = value;
    }
    // The TEB tells the caller that the value was stored; null means there was nowhere to put it.
    return block;
}

win32_handle thread_get_handle(thread_context* thread)
{
    thread_record* record = find_thread(thread);
    return record != nullptr ? record->handle.load() : 0;
}

win32_handle win32_get_process_handle(process_context* process)
{
    process_record* record = find_process(process);
    return record != nullptr ? record->handle.load() : 0;
}

void win32_forget_handle(win32_handle handle)
{
    if (handle == 0) {
        return;
    }
    records_lock lock;
    for (auto& record : g_processes) {
        // A failed exchange overwrites expected with the value it found, so each record needs a
        // fresh copy. Forgetting handle 8 after meeting a record with 4 would otherwise go on to
        // clear the next record that holds 4.
        win32_handle expected = handle;
        // Compared and cleared in one step, since the create functions store a new handle without
        // holding the records lock; such a handle must survive.
        record.handle.compare_exchange_strong(expected, 0);
    }
    for (auto& record : g_threads) {
        win32_handle expected = handle;
        record.handle.compare_exchange_strong(expected, 0);
    }
}

void win32_forget_thread(thread_context* thread)
{
    // Keeps the slot from being claimed by a new thread between the search and the clearing, which
    // would wipe the newcomer's record.
    records_lock lock;
    if (thread_record* record = find_thread(thread)) {
        clear_record(*record);
        record->thread.store(nullptr);
    }
}

} // namespace ruk::vm
