// The process table, the process record, references, the process lock, the module list,
// the thread list and the guest/host address conversions.
//
// Host-side records. The `process_context` lies in guest memory (guest address 0 of the
// process region), where guest code can write it. Everything the host must trust is kept
// in `process_host`, one per table slot, indexed by slot (id - 1):
//   guest field (offset)            -> host record
//   reference count (0x1004)        -> refs (the guest field is a copy)
//   i-cache (0x1018)                -> cache
//   Win32 data block (0x1020)       -> win32_data
//   fs_context (0x1030)             -> fs
//   codegen_context (0x1040)        -> codegen
//   main module (0x1048)            -> main_module
//   TLS-module chain (0x1050)       -> tls_head
//   command lines (0x1058, 0x1060)  -> command_line_a, command_line_w
//   run thread (0x1068)             -> run_thread
//   exit callback (0x1070)          -> exit_callback
//   lock mutex/owner/count (0x1078..0x1084) -> lock_mutex, lock_owner, lock_count
//   page owner (0x1088)             -> owner
//   default heap (0x1090)           -> heap
//   input sinks (0x1098..0x10A8)    -> key_sink, motion_sink, button_sink
//   modules (0x10B0, 0x10B8)        -> module_count (copied back), modules
//   threads (0x18B8)                -> threads
// A record pointer is mapped to its host record by comparing it with the record pointer
// that the host record keeps, never by trusting the guest-written id alone.
#include "vm/process.h"

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/codegen/predecode.h"
#include "vm/cpu/cpu.h"
#include "vm/fs/fs.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

#include <SDL.h>

#include <atomic>
#include <climits>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace ruk::vm {

// Clears the thread table (thread.cpp).
void thread_table_reset();

namespace {

process_context* const reserved_marker = reinterpret_cast<process_context*>(~uintptr_t{0});

struct process_host {
    // What readers of the table see: none, the reservation marker or the record.
    std::atomic<process_context*> slot;
    // The record this host record belongs to, from the start of its creation on.
    std::atomic<process_context*> record;
    // Host-writable view of the record's pages (guest 0x1000 to 0x2FFF), which guest code
    // sees read-only; none when the record is plain guest memory (host pages above 4 KiB).
    uint8_t* record_view;
    std::atomic<int32_t> refs;
    uint32_t region_size;
    SDL_mutex* lock_mutex;
    std::atomic<SDL_threadID> lock_owner;
    int32_t lock_count;
    process_exit_callback exit_callback;
    icache* cache;
    win32_process_data* win32_data;
    fs_context* fs;
    codegen_context* codegen;
    module_context* main_module;
    module_context* tls_head;
    const char* command_line_a;
    const char16_t* command_line_w;
    void* run_thread;
    page_owner* owner;
    // Owner of the pages that guest code reserves itself (VirtualAlloc): the only pages
    // it may decommit and release. Made on first use.
    std::atomic<page_owner*> virtual_owner;
    heap_context* heap;
    input_key_sink key_sink;
    input_motion_sink motion_sink;
    input_button_sink button_sink;
    uint32_t module_count;
    module_context* modules[PROCESS_MAX_MODULES];
    thread_context* threads[PROCESS_MAX_THREADS];
};

std::mutex g_table_mutex;
process_host g_hosts[PROCESS_MAX];

const char16_t default_environment[] = u"=::=::\\\0=C:=C:\\\0";

// How long the end of the program and the end of a process's record wait for threads
// to stop.
constexpr uint32_t SHUTDOWN_WAIT_MS = 2000;
constexpr uint32_t DESTROY_WAIT_MS = 1000;

process_host* host_of(const process_context* process)
{
    if (process == nullptr || process == reserved_marker) {
        return nullptr;
    }
    for (process_host& host : g_hosts) {
        if (host.record.load() == process) {
            return &host;
        }
    }
    return nullptr;
}

process_host* checked_host(const process_context* process, const char* what)
{
    process_host* host = host_of(process);
    if (host == nullptr && process != nullptr) {
        LOG_E("invalid process context %p (%s)\n", static_cast<const void*>(process), what);
    }
    return host;
}

// One field of the process's host record, or the field type's zero for an unknown process.
template <typename T>
T host_field(const process_context* process, T process_host::*field)
{
    process_host* host = host_of(process);
    return host != nullptr ? host->*field : T{};
}

void clear_host(process_host& host)
{
    host.slot.store(nullptr);
    host.record.store(nullptr);
    host.record_view = nullptr;
    host.refs.store(0);
    host.region_size = 0;
    host.lock_mutex = nullptr;
    host.lock_owner.store(0);
    host.lock_count = 0;
    host.exit_callback = nullptr;
    host.cache = nullptr;
    host.win32_data = nullptr;
    host.fs = nullptr;
    host.codegen = nullptr;
    host.main_module = nullptr;
    host.tls_head = nullptr;
    host.command_line_a = nullptr;
    host.command_line_w = nullptr;
    host.run_thread = nullptr;
    host.owner = nullptr;
    host.virtual_owner.store(nullptr);
    host.heap = nullptr;
    host.key_sink = nullptr;
    host.motion_sink = nullptr;
    host.button_sink = nullptr;
    host.module_count = 0;
    for (auto& module : host.modules) {
        module = nullptr;
    }
    for (auto& thread : host.threads) {
        thread = nullptr;
    }
}

// The record's pages past guest page 0. Guest code reads them but never writes them: its
// stores there fault as its own access violation. They are one shared memory object mapped
// twice, read-only at the record's place in the region and writable at a host address
// that only the host knows (the view), through which the host stores the record's fields.
constexpr uint32_t record_first = 0x1000;
constexpr uint32_t record_span = 0x2000;
static_assert(PROCESS_CONTEXT_SIZE <= record_first + record_span);

uint8_t* protect_record(page_owner* owner, uint8_t* region)
{
    int fd = memfd_create("pondle process record", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    uint8_t* view = nullptr;
    void* mapped = ftruncate(fd, record_span) == 0
                       ? mmap(nullptr, record_span, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    // The page table records the pages as read-only, so the host's own checks of guest
    // buffers refuse them for writing as well.
    if (mapped != MAP_FAILED && page::decommit(owner, region + record_first, record_span) == 0) {
        if (page::commit(owner, region + record_first, record_span, PAGE_PROTECTION_READ) == 0 &&
            mmap(region + record_first, record_span, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED) {
            view = static_cast<uint8_t*>(mapped);
        } else {
            page::decommit(owner, region + record_first, record_span);
            page::commit(owner, region + record_first, record_span, PAGE_PROTECTION_READWRITE);
        }
    }
    if (view == nullptr && mapped != MAP_FAILED) {
        munmap(mapped, record_span);
    }
    close(fd);
    return view;
}

// Puts plain reserved memory back under the record's pages before the region is freed.
void unprotect_record(uint8_t* region, uint8_t* view)
{
    munmap(view, record_span);
    mmap(region + record_first, record_span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1,
         0);
}

// The record as the host writes it: through the view when there is one.
process_context* writable(process_host& host, process_context* process)
{
    if (host.record_view == nullptr) {
        return process;
    }
    return reinterpret_cast<process_context*>(reinterpret_cast<uintptr_t>(host.record_view) - record_first);
}

uint32_t environment_length(const char16_t* block, uint32_t limit)
{
    // Units up to and including the closing double NUL; limit + 1 when it does not fit.
    for (uint32_t i = 0; i + 1 < limit; ++i) {
        if (block[i] == 0 && block[i + 1] == 0) {
            return i + 2;
        }
    }
    return limit + 1;
}

} // namespace

int process_manager_init()
{
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        for (process_host& host : g_hosts) {
            clear_host(host);
        }
    }
    thread_table_reset();
    return 0;
}

int process_manager_shutdown()
{
    // Every process stops: its own loops (the System boot thread's wait) end, and every
    // thread of every process is terminated, the System process's included; no thread
    // starts from here on.
    for (uint32_t id = 1; id <= PROCESS_MAX; ++id) {
        if (process_context* process = process_get_by_id(id)) {
            process_set_running(process, false);
            process_release(process);
        }
    }
    uint32_t left = thread_terminate_all(nullptr, 0, SHUTDOWN_WAIT_MS);
    if (left != 0) {
        LOG_W("%u threads still run: their memory stays\n", left);
        return -1;
    }
    // Then each run thread ends its process (its exit callback) and is joined.
    for (uint32_t id = 1; id <= PROCESS_MAX; ++id) {
        if (process_context* process = process_get_by_id(id)) {
            process_join(process);
            process_release(process);
        }
    }
    return 0;
}

process_context* process_create(uint32_t minimum_size, const char16_t* owner_name, const char16_t* environment,
                                const char16_t* current_folder, process_exit_callback exit_callback)
{
    uint32_t slot = PROCESS_MAX;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        for (uint32_t i = 0; i < PROCESS_MAX; ++i) {
            if (g_hosts[i].slot.load() == nullptr && g_hosts[i].record.load() == nullptr) {
                slot = i;
                g_hosts[i].slot.store(reserved_marker);
                break;
            }
        }
    }
    if (slot == PROCESS_MAX) {
        LOG_E("too many processes\n");
        return nullptr;
    }
    process_host& host = g_hosts[slot];
    auto free_slot = [&host]() {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        clear_host(host);
    };

    uint64_t wanted = static_cast<uint64_t>(minimum_size) + PROCESS_CONTEXT_SIZE;
    if (wanted < PROCESS_MIN_REGION_SIZE) {
        wanted = PROCESS_MIN_REGION_SIZE;
    }
    page_owner* owner = wanted <= 0x80000000ull ? memory_create_owner(owner_name) : nullptr;
    void* region = owner != nullptr
                       ? page::allocate(owner, static_cast<uint32_t>(wanted), nullptr, false, PAGE_PROTECTION_READWRITE)
                       : nullptr;
    if (region == nullptr) {
        LOG_E("failed to allocate a process context\n");
        free_slot();
        return nullptr;
    }
    auto* process = static_cast<process_context*>(region);
    // Guest page 0 is never accessible, so stray guest NULL accesses fault instead of
    // reading or writing the record. With host pages larger than 4 KiB the record shares
    // the first page, which then stays committed.
    uint32_t page_size = memory_get_page_size();
    if (page_size == 0x1000) {
        page::decommit(owner, region, page_size);
        host.record_view = protect_record(owner, static_cast<uint8_t*>(region));
        if (host.record_view == nullptr) {
            LOG_W("the process record stays writable for guest code\n");
        }
    }
    process_context* record = writable(host, process);
    libc::memset(reinterpret_cast<uint8_t*>(record) + 0x1000, 0, PROCESS_CONTEXT_SIZE - 0x1000);
    record->id = slot + 1;
    record->reference_count = 1;
    host.record.store(process);
    host.refs.store(1);
    host.region_size = static_cast<uint32_t>(wanted);
    host.exit_callback = exit_callback;
    host.owner = owner;

    const char* failure = nullptr;
    host.heap = heap_create(owner, PROCESS_DEFAULT_HEAP_SIZE, region);
    if (host.heap == nullptr) {
        failure = "failed to create a default heap\n";
    }
    if (failure == nullptr) {
        host.lock_mutex = SDL_CreateMutex();
        if (host.lock_mutex == nullptr) {
            failure = "failed to create a mutex\n";
        }
    }
    if (failure == nullptr && current_folder != nullptr) {
        host.fs = fs_create_context(current_folder);
        if (host.fs == nullptr) {
            failure = "failed to create a FS context\n";
        }
    }
    if (failure == nullptr) {
        host.codegen = codegen_create(process);
        if (host.codegen == nullptr) {
            failure = "failed to create a codegen context\n";
        }
    }
    if (failure == nullptr) {
        host.cache = icache_create(host.heap);
        if (host.cache == nullptr) {
            failure = "failed to create i-cache\n";
        }
    }
    if (failure != nullptr) {
        LOG_E("%s", failure);
        process_destroy(process);
        free_slot();
        return nullptr;
    }

    const char16_t* source = environment != nullptr ? environment : default_environment;
    uint32_t units = environment_length(source, PROCESS_ENVIRONMENT_UNITS);
    if (units > PROCESS_ENVIRONMENT_UNITS) {
        // An environment that does not fit is cut at the last whole string.
        LOG_W("environment too long, cut to %d units\n", static_cast<int>(PROCESS_ENVIRONMENT_UNITS));
        uint32_t end = 0;
        for (uint32_t i = 0; i + 1 < PROCESS_ENVIRONMENT_UNITS; ++i) {
            if (source[i] == 0) {
                end = i + 1;
            }
        }
        libc::memcpy(record->environment, source, end * sizeof(char16_t));
        record->environment[end] = 0;
        if (end + 1 < PROCESS_ENVIRONMENT_UNITS) {
            record->environment[end + 1] = 0;
        }
    } else {
        libc::memcpy(record->environment, source, units * sizeof(char16_t));
    }

    std::lock_guard<std::mutex> lock(g_table_mutex);
    host.slot.store(process);
    return process;
}

process_context* process_get_by_id(uint32_t id)
{
    if (id < 1 || id > PROCESS_MAX) {
        LOG_E("invalid process id: 0x%08x\n", id);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_table_mutex);
    process_host& host = g_hosts[id - 1];
    process_context* process = host.slot.load();
    if (process == nullptr || process == reserved_marker) {
        return nullptr;
    }
    int32_t raised = host.refs.fetch_add(1) + 1;
    if (raised - 1 <= 0) {
        host.refs.fetch_sub(1);
        LOG_E("invalid reference count: %d\n", raised);
        return nullptr;
    }
    writable(host, process)->reference_count = raised;
    return process;
}

int process_release(process_context* process)
{
    process_host* host = checked_host(process, "release");
    if (host == nullptr) {
        return -1;
    }
    int32_t found = host->refs.fetch_sub(1);
    if (found <= 0) {
        host->refs.fetch_add(1);
        LOG_E("invalid reference count: %d\n", found - 1);
        return -1;
    }
    if (found == 1) {
        process_destroy(process);
        return 1;
    }
    writable(*host, process)->reference_count = found - 1;
    return found;
}

int process_destroy(process_context* process)
{
    if (process == nullptr) {
        return -1;
    }
    process_host* host = checked_host(process, "destroy");
    if (host == nullptr) {
        return -1;
    }
    int32_t count = host->refs.load();
    if (count < 0) {
        LOG_E("invalid reference count: %d\n", count);
        return -1;
    }
    if (count > 0) {
        LOG_W("invalid reference count: %d\n", count);
    }
    thread_context* main_thread = host->threads[0];
    if (main_thread != nullptr) {
        thread_join(main_thread);
    }
    // Nothing of the process goes while one of its threads may still run in its translated
    // code or its memory: threads that still run are stopped first. The record leaves the
    // table first, so that no lookup finds it while it goes away; when a thread does not
    // stop, everything else of the process stays (its host record too, which the thread
    // still uses), and its slot is not taken again.
    const bool threads_running = thread_terminate_all(process, 0, DESTROY_WAIT_MS) != 0;
    {
        std::lock_guard<std::mutex> lock(g_table_mutex);
        host->slot.store(nullptr);
    }
    if (threads_running) {
        // The translator stays too, but its discoveries, which use none of the process, end.
        codegen_wait_discovery(host->codegen);
        LOG_W("a thread of process %p still runs: the process's memory stays\n", static_cast<void*>(process));
        return -1;
    }
    if (host->win32_data != nullptr && host->heap != nullptr) {
        heap_free(host->heap, host->win32_data, 0, 0);
    }
    host->win32_data = nullptr;
    if (host->cache != nullptr) {
        icache_destroy(host->cache);
        host->cache = nullptr;
    }
    if (host->lock_mutex != nullptr) {
        SDL_DestroyMutex(host->lock_mutex);
        host->lock_mutex = nullptr;
    }
    if (host->codegen != nullptr) {
        codegen_destroy(host->codegen);
        host->codegen = nullptr;
    }
    thunk_registry_remove_all(reinterpret_cast<uint8_t*>(process));
    // The region (record, heap pages and all guest data) is given back only when no
    // thread record of the process is left in it, whether in its thread list or not.
    bool threads_left = thread_count_records(process) != 0;
    for (thread_context* thread : host->threads) {
        threads_left = threads_left || thread != nullptr;
    }
    page_owner* owner = host->owner;
    if (!threads_left && owner != nullptr) {
        if (host->heap != nullptr) {
            heap_destroy(host->heap);
        }
        if (host->record_view != nullptr) {
            unprotect_record(reinterpret_cast<uint8_t*>(process), host->record_view);
            host->record_view = nullptr;
        }
        page::free(owner, process);
    } else if (host->record_view != nullptr) {
        // The region stays (a thread record is left in it); so does the read-only mapping.
        munmap(host->record_view, record_span);
        host->record_view = nullptr;
    }
    std::lock_guard<std::mutex> lock(g_table_mutex);
    clear_host(*host);
    return 0;
}

void process_lock(process_context* process)
{
    process_host* host = checked_host(process, "lock");
    if (host == nullptr) {
        return;
    }
    SDL_threadID self = SDL_ThreadID();
    // Only the owner can find its own id here, so the test needs no mutex.
    if (host->lock_owner.load() == self) {
        if (host->lock_count == INT_MAX) {
            vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to lock (too many locks)");
        }
        ++host->lock_count;
        return;
    }
    SDL_LockMutex(host->lock_mutex);
    host->lock_owner.store(self);
    host->lock_count = 1;
}

void process_unlock(process_context* process, int release_all)
{
    process_host* host = checked_host(process, "unlock");
    if (host == nullptr || host->lock_owner.load() != SDL_ThreadID()) {
        return;
    }
    if (release_all != 0) {
        host->lock_count = 0;
        host->lock_owner.store(0);
        SDL_UnlockMutex(host->lock_mutex);
        return;
    }
    if (host->lock_count <= 0) {
        vm_raise_error(ERROR_CATEGORY_INTERNAL, "Failed to unlock (invalid lock count)");
    }
    if (--host->lock_count == 0) {
        host->lock_owner.store(0);
        SDL_UnlockMutex(host->lock_mutex);
    }
}

bool process_lock_held(process_context* process)
{
    process_host* host = host_of(process);
    return host != nullptr && host->lock_owner.load() == SDL_ThreadID();
}

// Module list -----------------------------------------------------------------------

module_context* process_get_main_module(process_context* process)
{
    return host_field(process, &process_host::main_module);
}

void process_set_main_module(process_context* process, module_context* module)
{
    if (process_host* host = checked_host(process, "main module")) {
        host->main_module = module;
    }
}

int process_add_module(process_context* process, module_context* module)
{
    process_host* host = checked_host(process, "add module");
    if (host == nullptr) {
        return -1;
    }
    process_lock(process);
    int result = 0;
    if (host->module_count >= PROCESS_MAX_MODULES) {
        LOG_E("too many modules\n");
        result = -1;
    } else {
        host->modules[host->module_count++] = module;
        writable(*host, process)->module_count = host->module_count;
    }
    process_unlock(process);
    return result;
}

uint32_t process_get_module_count(process_context* process)
{
    return host_field(process, &process_host::module_count);
}

module_context* process_get_module(process_context* process, uint32_t index)
{
    process_host* host = host_of(process);
    if (host == nullptr || index >= host->module_count) {
        return nullptr;
    }
    return host->modules[index];
}

void process_add_tls_module(process_context* process, module_context* module)
{
    // The chain links live in the loader's module records; only the head is kept here.
    process_host* host = checked_host(process, "TLS module");
    if (host != nullptr && host->tls_head == nullptr) {
        host->tls_head = module;
    }
}

namespace {

char16_t fold(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

uint32_t units_before_dot(const char16_t* text)
{
    uint32_t length = 0;
    while (text[length] != 0 && text[length] != u'.') {
        ++length;
    }
    return length;
}

uint32_t length_of(const char16_t* text)
{
    uint32_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

bool same_prefix(const char16_t* a, const char16_t* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool same_text(const char16_t* a, const char16_t* b)
{
    uint32_t length = length_of(a);
    return length == length_of(b) && same_prefix(a, b, length);
}

} // namespace

bool process_module_matches(const char16_t* argument, const char16_t* normalised, const char16_t* module_name,
                            const char16_t* module_path)
{
    if (argument == nullptr) {
        return false;
    }
    bool has_dot = false;
    for (const char16_t* unit = argument; *unit != 0; ++unit) {
        has_dot = has_dot || *unit == u'.';
    }
    if (has_dot) {
        return (module_name != nullptr && same_text(argument, module_name)) ||
               (normalised != nullptr && module_path != nullptr && same_text(normalised, module_path));
    }
    // Whole stems only: comparing just the stem's length of the argument would let
    // "user32x" find USER32.DLL.
    if (module_name != nullptr) {
        uint32_t stem = units_before_dot(module_name);
        if (length_of(argument) == stem && same_prefix(argument, module_name, stem)) {
            return true;
        }
    }
    if (normalised != nullptr && module_path != nullptr) {
        uint32_t stem = units_before_dot(module_path);
        if (length_of(normalised) == stem && same_prefix(normalised, module_path, stem)) {
            return true;
        }
    }
    return false;
}

// Memory ----------------------------------------------------------------------------

void* process_alloc(process_context* process, uint64_t size)
{
    process_host* host = checked_host(process, "alloc");
    if (host == nullptr || host->heap == nullptr) {
        return nullptr;
    }
    return heap_alloc(host->heap, size);
}

int process_free(process_context* process, void* block, uint8_t fill_flag, uint32_t fill_value)
{
    process_host* host = checked_host(process, "free");
    if (host == nullptr || host->heap == nullptr) {
        return -1;
    }
    return heap_free(host->heap, block, fill_flag, fill_value);
}

int64_t process_block_size(process_context* process, const void* block)
{
    process_host* host = checked_host(process, "block size");
    if (host == nullptr || host->heap == nullptr) {
        return -1;
    }
    return heap_get_block_size(host->heap, block);
}

char16_t* process_get_environment(process_context* process)
{
    process_host* host = checked_host(process, "environment");
    if (host == nullptr || host->heap == nullptr) {
        return nullptr;
    }
    process_lock(process);
    // The block is guest memory: a guest may have removed its closing NULs, so the copy is
    // bounded by the area and always ends with two NULs.
    uint32_t units = environment_length(process->environment, PROCESS_ENVIRONMENT_UNITS);
    bool cut = units > PROCESS_ENVIRONMENT_UNITS;
    uint32_t copy = cut ? PROCESS_ENVIRONMENT_UNITS : units;
    auto* block = static_cast<char16_t*>(heap_alloc(host->heap, (copy + (cut ? 2 : 0)) * sizeof(char16_t)));
    if (block != nullptr) {
        libc::memcpy(block, process->environment, copy * sizeof(char16_t));
        if (cut) {
            block[copy] = 0;
            block[copy + 1] = 0;
        }
    }
    process_unlock(process);
    return block;
}

// Accessors -------------------------------------------------------------------------

uint32_t process_get_id(process_context* process)
{
    process_host* host = host_of(process);
    return host != nullptr ? static_cast<uint32_t>(host - g_hosts) + 1 : 0;
}

codegen_context* process_get_codegen(process_context* process)
{
    return host_field(process, &process_host::codegen);
}

heap_context* process_get_heap(process_context* process)
{
    return host_field(process, &process_host::heap);
}

page_owner* process_get_page_owner(process_context* process)
{
    return host_field(process, &process_host::owner);
}

process_context* process_record_for_write(process_context* process)
{
    process_host* host = host_of(process);
    return host != nullptr ? writable(*host, process) : process;
}

page_owner* process_get_virtual_owner(process_context* process)
{
    process_host* host = host_of(process);
    if (host == nullptr) {
        return nullptr;
    }
    page_owner* owner = host->virtual_owner.load();
    if (owner != nullptr) {
        return owner;
    }
    std::lock_guard<std::mutex> lock(g_table_mutex);
    owner = host->virtual_owner.load();
    if (owner == nullptr) {
        owner = memory_create_owner(u"virtual memory");
        host->virtual_owner.store(owner);
    }
    return owner;
}

fs_context* process_get_fs_context(process_context* process)
{
    return host_field(process, &process_host::fs);
}

icache* process_get_icache(process_context* process)
{
    return host_field(process, &process_host::cache);
}

win32_process_data* process_get_win32_data(process_context* process)
{
    return host_field(process, &process_host::win32_data);
}

void process_set_win32_data(process_context* process, win32_process_data* data)
{
    if (process_host* host = checked_host(process, "win32 data")) {
        host->win32_data = data;
    }
}

thread_context* process_get_main_thread(process_context* process)
{
    process_host* host = host_of(process);
    return host != nullptr ? host->threads[0] : nullptr;
}

uint32_t process_get_priority_class(process_context* process)
{
    return process != nullptr ? process->priority_class : 0;
}

void process_set_priority_class(process_context* process, uint32_t priority_class)
{
    if (process != nullptr) {
        process_record_for_write(process)->priority_class = priority_class;
    }
}

uint32_t process_get_unhandled_exception_filter(process_context* process)
{
    return process != nullptr ? process->unhandled_exception_filter : 0;
}

void process_set_unhandled_exception_filter(process_context* process, uint32_t filter)
{
    if (process != nullptr) {
        process_record_for_write(process)->unhandled_exception_filter = filter;
    }
}

const char* process_get_command_line_a(process_context* process)
{
    return host_field(process, &process_host::command_line_a);
}

const char16_t* process_get_command_line_w(process_context* process)
{
    return host_field(process, &process_host::command_line_w);
}

void process_set_command_lines(process_context* process, const char* ansi, const char16_t* wide)
{
    if (process_host* host = checked_host(process, "command line")) {
        host->command_line_a = ansi;
        host->command_line_w = wide;
    }
}

bool process_is_running(process_context* process)
{
    return process != nullptr && std::atomic_ref<uint8_t>(process->running).load() != 0;
}

void process_set_running(process_context* process, bool running)
{
    if (process != nullptr) {
        std::atomic_ref<uint8_t>(process_record_for_write(process)->running).store(running ? 1 : 0);
    }
}

void* process_get_spare(process_context* process)
{
    (void)process;
    return nullptr;
}

uint32_t process_get_entry_point(process_context* process)
{
    return process != nullptr ? process->entry_point : 0;
}

void process_set_entry_point(process_context* process, uint32_t entry_point)
{
    if (process != nullptr) {
        process_record_for_write(process)->entry_point = entry_point;
    }
}

process_exit_callback process_get_exit_callback(process_context* process)
{
    return host_field(process, &process_host::exit_callback);
}

void* process_get_run_thread(process_context* process)
{
    return host_field(process, &process_host::run_thread);
}

void process_set_run_thread(process_context* process, void* host_thread)
{
    if (process_host* host = checked_host(process, "run thread")) {
        host->run_thread = host_thread;
    }
}

void process_set_input_sinks(process_context* process, input_key_sink key, input_motion_sink motion,
                             input_button_sink button)
{
    process_host* host = checked_host(process, "input sinks");
    if (host == nullptr) {
        return;
    }
    process_lock(process);
    host->key_sink = key;
    host->motion_sink = motion;
    host->button_sink = button;
    process_unlock(process);
}

void process_get_input_sinks(process_context* process, input_key_sink* key, input_motion_sink* motion,
                             input_button_sink* button)
{
    process_host* host = host_of(process);
    *key = host != nullptr ? host->key_sink : nullptr;
    *motion = host != nullptr ? host->motion_sink : nullptr;
    *button = host != nullptr ? host->button_sink : nullptr;
}

// Table queries ---------------------------------------------------------------------

bool process_any_running()
{
    std::lock_guard<std::mutex> lock(g_table_mutex);
    for (uint32_t i = 1; i < PROCESS_MAX; ++i) {
        process_context* process = g_hosts[i].slot.load();
        if (process != nullptr && process != reserved_marker && process_is_running(process)) {
            return true;
        }
    }
    return false;
}

// Thread list -----------------------------------------------------------------------

namespace {

// Under the process lock, puts `to` into the first thread slot that holds `from`; logs
// `failure` when no slot does.
int replace_thread_slot(process_context* process, const char* what, thread_context* from, thread_context* to,
                        const char* failure)
{
    process_host* host = checked_host(process, what);
    if (host == nullptr) {
        return -1;
    }
    process_lock(process);
    int result = -1;
    for (thread_context*& slot : host->threads) {
        if (slot == from) {
            slot = to;
            result = 0;
            break;
        }
    }
    process_unlock(process);
    if (result != 0) {
        LOG_E("%s", failure);
    }
    return result;
}

} // namespace

int process_add_thread(process_context* process, thread_context* thread)
{
    return replace_thread_slot(process, "add thread", nullptr, thread, "failed to attach a thread in this process\n");
}

int process_remove_thread(process_context* process, thread_context* thread)
{
    return replace_thread_slot(process, "remove thread", thread, nullptr, "failed to detach a thread in this process\n");
}

uint32_t process_get_threads(process_context* process, thread_context** threads, uint32_t capacity)
{
    process_host* host = host_of(process);
    if (host == nullptr) {
        return 0;
    }
    process_lock(process);
    uint32_t count = 0;
    for (thread_context* thread : host->threads) {
        if (thread != nullptr && count < capacity) {
            threads[count++] = thread;
        }
    }
    process_unlock(process);
    return count;
}

int process_wake_all(process_context* process)
{
    process_host* host = host_of(process);
    if (host == nullptr) {
        return -1;
    }
    // Woken under the process lock, so that no thread record goes away meanwhile
    // (thread_destroy leaves the list under the same lock first).
    process_lock(process);
    for (thread_context* thread : host->threads) {
        if (thread != nullptr && thread_is_running(thread)) {
            thread_wake(thread);
        }
    }
    process_unlock(process);
    return 0;
}

// Address conversion ----------------------------------------------------------------

bool process_check_offset(const uint8_t* process_base, uint32_t address)
{
    return memory_is_valid_range(process_base + static_cast<int32_t>(address), 1);
}

void* guest_to_host(const uint8_t* process_base, uint32_t address)
{
    if (!process_check_offset(process_base, address)) {
        LOG_W("invalid offset %p\n", reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
        address &= 0x7FFFFFFFu;
    }
    if (address == 0) {
        return nullptr;
    }
    // The reservation keeps 2 GiB of guard below and 6 GiB above the usable space, so even a
    // masked address that is still outside points into the reservation and faults there.
    return const_cast<uint8_t*>(process_base) + static_cast<int32_t>(address);
}

uint32_t host_to_guest(const uint8_t* process_base, const void* pointer)
{
    if (pointer == nullptr) {
        return 0;
    }
    intptr_t difference = reinterpret_cast<intptr_t>(pointer) - reinterpret_cast<intptr_t>(process_base);
    uint32_t address = static_cast<uint32_t>(difference);
    if (!process_check_offset(process_base, address)) {
        LOG_W("invalid pointer %p (%p)\n", pointer, reinterpret_cast<void*>(difference));
    }
    return address;
}

uint8_t* process_get_base(process_context* process)
{
    return reinterpret_cast<uint8_t*>(process);
}

void* process_guest_to_host(uint32_t address)
{
    process_context* process = process_get_current();
    return process != nullptr ? guest_to_host(process_get_base(process), address) : nullptr;
}

uint32_t process_host_to_guest(const void* pointer)
{
    process_context* process = process_get_current();
    return process != nullptr ? host_to_guest(process_get_base(process), pointer) : 0;
}

} // namespace ruk::vm
