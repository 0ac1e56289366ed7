// Guest processes: the process table, the process record, references, the process lock,
// module lookups and the guest/host address conversions.
//
// A process's `process_context` lies at guest address 0 of its region, so its layout is
// fixed. It is guest-visible memory: guest code can read it, and where the host pages are
// 4 KiB it cannot write it (see process_record_for_write); with larger host pages it can. The host therefore
// keeps everything it must be able to trust (every host pointer: callbacks, mutex, heap,
// modules, threads, host thread handles; the reference count and the lock state) in a
// host-side record, one per table slot (see process.cpp). The guest-visible pointer fields
// stay in the layout but are left zero; the id, the flags, the exit code, the entry point,
// the priority class, the exception filter, the module count and the environment are kept
// in the guest record as well, since they are plain data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct process_context;
struct thread_context;
struct module_context;
struct fs_context;
struct codegen_context;
struct heap_context;
struct page_owner;
struct icache;
struct win32_process_data;

constexpr uint32_t PROCESS_MAX = 8;
constexpr uint32_t PROCESS_CONTEXT_SIZE = 10424;
constexpr uint32_t PROCESS_MAX_MODULES = 256;
constexpr uint32_t PROCESS_MAX_THREADS = 256;
constexpr uint32_t PROCESS_ENVIRONMENT_UNITS = 1024;
constexpr uint32_t PROCESS_MIN_REGION_SIZE = 0x400000;
constexpr uint32_t PROCESS_DEFAULT_HEAP_SIZE = 0x400000;

// Exit callback of a process: 0 = success.
using process_exit_callback = int (*)(process_context* process, uint32_t exit_code);
// The input sinks through which host input reaches a process; 0 = success.
using input_key_sink = int (*)(process_context* process, uint32_t key_code, uint8_t down);
using input_motion_sink = int (*)(process_context* process, int32_t x, int32_t y);
using input_button_sink = int (*)(process_context* process, uint32_t button, uint8_t down);

// The guest-visible process record at guest address 0 of the process region.
struct process_context {
    uint8_t page0[0x1000];             // 0x0000 guest page 0: not accessible (stray NULL accesses fault)
    uint32_t id;                       // 0x1000 slot + 1
    int32_t reference_count;           // 0x1004 copy of the host record's count (not trusted)
    uint8_t exit_requested;            // 0x1008
    uint8_t pad_1009[3];
    uint32_t exit_code;                // 0x100C
    uint8_t running;                   // 0x1010
    uint8_t pad_1011[3];
    uint32_t entry_point;              // 0x1014 guest address of the executable's entry point
    uint64_t icache;                   // 0x1018 host record only
    uint64_t win32_data;               // 0x1020 host record only
    uint32_t priority_class;           // 0x1028
    uint32_t unhandled_exception_filter; // 0x102C guest address, 0 = none
    uint64_t fs;                       // 0x1030 host record only
    uint64_t spare;                    // 0x1038 always 0
    uint64_t codegen;                  // 0x1040 host record only
    uint64_t main_module;              // 0x1048 host record only
    uint64_t tls_modules;              // 0x1050 host record only
    uint64_t command_line_a;           // 0x1058 host record only
    uint64_t command_line_w;           // 0x1060 host record only
    uint64_t run_thread;               // 0x1068 host record only
    uint64_t exit_callback;            // 0x1070 host record only
    uint64_t lock_mutex;               // 0x1078 host record only
    uint32_t lock_owner;               // 0x1080 host record only
    int32_t lock_count;                // 0x1084 host record only
    uint64_t owner;                    // 0x1088 host record only
    uint64_t heap;                     // 0x1090 host record only
    uint64_t key_sink;                 // 0x1098 host record only
    uint64_t motion_sink;              // 0x10A0 host record only
    uint64_t button_sink;              // 0x10A8 host record only
    uint64_t module_count;             // 0x10B0 copy of the host record's count
    uint64_t modules[PROCESS_MAX_MODULES]; // 0x10B8 host record only
    uint64_t threads[PROCESS_MAX_THREADS]; // 0x18B8 host record only
    char16_t environment[PROCESS_ENVIRONMENT_UNITS]; // 0x20B8 name=value strings, double-NUL ended
};

static_assert(sizeof(process_context) == PROCESS_CONTEXT_SIZE);
static_assert(offsetof(process_context, id) == 0x1000);
static_assert(offsetof(process_context, reference_count) == 0x1004);
static_assert(offsetof(process_context, exit_requested) == 0x1008);
static_assert(offsetof(process_context, exit_code) == 0x100C);
static_assert(offsetof(process_context, running) == 0x1010);
static_assert(offsetof(process_context, entry_point) == 0x1014);
static_assert(offsetof(process_context, icache) == 0x1018);
static_assert(offsetof(process_context, win32_data) == 0x1020);
static_assert(offsetof(process_context, priority_class) == 0x1028);
static_assert(offsetof(process_context, unhandled_exception_filter) == 0x102C);
static_assert(offsetof(process_context, fs) == 0x1030);
static_assert(offsetof(process_context, spare) == 0x1038);
static_assert(offsetof(process_context, codegen) == 0x1040);
static_assert(offsetof(process_context, main_module) == 0x1048);
static_assert(offsetof(process_context, tls_modules) == 0x1050);
static_assert(offsetof(process_context, command_line_a) == 0x1058);
static_assert(offsetof(process_context, command_line_w) == 0x1060);
static_assert(offsetof(process_context, run_thread) == 0x1068);
static_assert(offsetof(process_context, exit_callback) == 0x1070);
static_assert(offsetof(process_context, lock_mutex) == 0x1078);
static_assert(offsetof(process_context, lock_owner) == 0x1080);
static_assert(offsetof(process_context, lock_count) == 0x1084);
static_assert(offsetof(process_context, owner) == 0x1088);
static_assert(offsetof(process_context, heap) == 0x1090);
static_assert(offsetof(process_context, key_sink) == 0x1098);
static_assert(offsetof(process_context, motion_sink) == 0x10A0);
static_assert(offsetof(process_context, button_sink) == 0x10A8);
static_assert(offsetof(process_context, module_count) == 0x10B0);
static_assert(offsetof(process_context, modules) == 0x10B8);
static_assert(offsetof(process_context, threads) == 0x18B8);
static_assert(offsetof(process_context, environment) == 0x20B8);

// The record as host code writes it. Past guest page 0 the record's pages are read-only
// for guest code (its stores there fault as its access violation); the host stores its
// fields through this pointer, which names the same bytes through a writable view. Reads
// may use either pointer. For an unknown record, the record itself.
process_context* process_record_for_write(process_context* process);

// Table start-up and shut-down: init clears the process table and the thread table; the
// shut-down stops every process and every thread of every process (the System process's
// included), so that nothing runs in what the end of the program frees, joins the
// processes' run threads and starts no thread afterwards: 0, or -1 (one W line) when a
// thread has not stopped within two seconds (guest memory and the display must then stay).
int process_manager_init();
int process_manager_shutdown();

// Creation: takes a table slot, allocates and commits the region (at least
// max(0x400000, minimum size + 10,424) bytes), zeroes the record, makes guest page 0
// inaccessible, creates the default heap, the lock, the file-system context (none when
// `current_folder` is NULL), the codegen context and the i-cache, and copies the
// environment (the default one for NULL). NULL after one E line.
process_context* process_create(uint32_t minimum_size, const char16_t* owner_name, const char16_t* environment,
                                const char16_t* current_folder, process_exit_callback exit_callback);

// References and lookup by id (1..8).
process_context* process_get_by_id(uint32_t id);
int process_release(process_context* process);
int process_destroy(process_context* process);

// The process lock: recursive, per host thread.
void process_lock(process_context* process);
void process_unlock(process_context* process, int release_all = 0);
// True when the calling host thread holds the process lock.
bool process_lock_held(process_context* process);

// Modules.
// Module lookups by name or path and by address (they need the loader's module records).
module_context* process_find_module(process_context* process, const char16_t* name);
// The matching rule of process_find_module for one module: `argument` as given, `normalised`
// its normalised path, the module's upper-case name and lower-case full path. With a '.' in
// the argument the whole name or the whole path must match; without one, the argument must
// equal the name's (or the path's) part before its first '.', whole: "user32" finds
// USER32.DLL, "user32x" and "user3" do not. ASCII case is ignored.
bool process_module_matches(const char16_t* argument, const char16_t* normalised, const char16_t* module_name,
                            const char16_t* module_path);
module_context* process_find_module_by_address(process_context* process, uint32_t address);
// Where a guest thread's start routine returns to: kernel32's thread-end code, which ends
// the thread with the routine's result; 0 while no module holds one.
uint32_t process_get_thread_end(process_context* process);
module_context* process_get_main_module(process_context* process);
void process_set_main_module(process_context* process, module_context* module);
// Appends to the module list (load order); -1 with an E line when the list is full.
int process_add_module(process_context* process, module_context* module);
uint32_t process_get_module_count(process_context* process);
module_context* process_get_module(process_context* process, uint32_t index);
// Offers a module to the TLS-module chain (first link becomes the head).
void process_add_tls_module(process_context* process, module_context* module);

// Memory of the process (its default heap).
void* process_alloc(process_context* process, uint64_t size);
int process_free(process_context* process, void* block, uint8_t fill_flag = 0, uint32_t fill_value = 0);
int64_t process_block_size(process_context* process, const void* block);
char16_t* process_get_environment(process_context* process);

// Plain accessors.
uint32_t process_get_id(process_context* process);
codegen_context* process_get_codegen(process_context* process);
heap_context* process_get_heap(process_context* process);
page_owner* process_get_page_owner(process_context* process);
// The owner of the pages the guest reserves for itself (VirtualAlloc), made on first use;
// none for an unknown process or when no owner slot is left. Guest code may decommit,
// release and protect these pages; the process owner's pages (the record, heaps, stacks,
// images) stay the host's.
page_owner* process_get_virtual_owner(process_context* process);
fs_context* process_get_fs_context(process_context* process);
icache* process_get_icache(process_context* process);
win32_process_data* process_get_win32_data(process_context* process);
void process_set_win32_data(process_context* process, win32_process_data* data);
thread_context* process_get_main_thread(process_context* process);
uint32_t process_get_priority_class(process_context* process);
void process_set_priority_class(process_context* process, uint32_t priority_class);
uint32_t process_get_unhandled_exception_filter(process_context* process);
void process_set_unhandled_exception_filter(process_context* process, uint32_t filter);
const char* process_get_command_line_a(process_context* process);
const char16_t* process_get_command_line_w(process_context* process);
// Stores host pointers to the two command-line copies (the caller owns them).
void process_set_command_lines(process_context* process, const char* ansi, const char16_t* wide);
bool process_is_running(process_context* process);
void process_set_running(process_context* process, bool running);
void* process_get_spare(process_context* process);
uint32_t process_get_entry_point(process_context* process);
void process_set_entry_point(process_context* process, uint32_t entry_point);
process_exit_callback process_get_exit_callback(process_context* process);
// Host thread of the process's run thread (an SDL_Thread*), kept in the host record.
void* process_get_run_thread(process_context* process);
void process_set_run_thread(process_context* process, void* host_thread);
// Input sinks, stored under the process lock.
void process_set_input_sinks(process_context* process, input_key_sink key, input_motion_sink motion,
                             input_button_sink button);
void process_get_input_sinks(process_context* process, input_key_sink* key, input_motion_sink* motion,
                             input_button_sink* button);

// Table queries.
bool process_any_running();

// The thread list of a process (256 slots, slot 0 the main thread).
int process_add_thread(process_context* process, thread_context* thread);
int process_remove_thread(process_context* process, thread_context* thread);
// Copies up to `capacity` thread pointers of the process under its lock; returns how many.
uint32_t process_get_threads(process_context* process, thread_context** threads, uint32_t capacity);

// Lifecycle (start, wake, join, terminate-all).
int process_start(process_context* process);
int process_wake_all(process_context* process);
int process_join(process_context* process);
void process_terminate_all();

// Guest-address conversion against a process base (the memory base of the process).
bool process_check_offset(const uint8_t* process_base, uint32_t address);
void* guest_to_host(const uint8_t* process_base, uint32_t address);
uint32_t host_to_guest(const uint8_t* process_base, const void* pointer);
// The process base: host address of guest address 0 of the process.
uint8_t* process_get_base(process_context* process);
// The same conversions with the current process (thread binding) as base; NULL/0 without one.
void* process_guest_to_host(uint32_t address);
uint32_t process_host_to_guest(const void* pointer);

} // namespace ruk::vm
