// Modules: the record of a PE image loaded into a process (the app's executable, a DLL it
// ships, or a built-in DLL whose image the VM synthesises), the PE32 loader, and the
// queries the rest of the system makes of a loaded module (exports, resources, DllMain).
//
// The image itself is guest memory. The `module_context` record holds host pointers (the
// image, the memory base, the attach routine), so it lives in host memory where guest code
// cannot reach it: allocate it with module_context_alloc and release it with
// module_context_free. Guest code only ever sees the image base (its module handle).
#pragma once

#include "ruk/win32/dllmain.h"

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

struct module_context;
struct thread_context;
struct process_context;
struct heap_context;
struct fs_file;
struct cpu_context;

constexpr uint32_t MODULE_MAGIC = 0x0B0F0B0F;
constexpr uint32_t MODULE_NAME_UNITS = 256;
constexpr uint32_t MODULE_PATH_UNITS = 260;

// ---------------------------------------------------------------------------------------
// PE32 file structures (little-endian, packed as in the file).

#pragma pack(push, 1)

struct pe_dos_header {
    uint16_t e_magic; // 0x5A4D "MZ"
    uint8_t unused[0x3A];
    uint32_t e_lfanew; // 0x3C file offset of the NT headers
};
static_assert(sizeof(pe_dos_header) == 64);

struct pe_file_header {
    uint16_t machine;
    uint16_t number_of_sections;
    uint32_t time_date_stamp;
    uint32_t pointer_to_symbol_table;
    uint32_t number_of_symbols;
    uint16_t size_of_optional_header;
    uint16_t characteristics;
};
static_assert(sizeof(pe_file_header) == 20);

struct pe_data_directory {
    uint32_t rva;
    uint32_t size;
};

enum pe_directory_index : uint32_t {
    PE_DIRECTORY_EXPORT = 0,
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_RESOURCE = 2,
    PE_DIRECTORY_BASERELOC = 5,
    PE_DIRECTORY_TLS = 9,
    PE_DIRECTORY_COUNT = 16,
};

struct pe_optional_header32 {
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    uint32_t address_of_entry_point;
    uint32_t base_of_code;
    uint32_t base_of_data;
    uint32_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t major_operating_system_version;
    uint16_t minor_operating_system_version;
    uint16_t major_image_version;
    uint16_t minor_image_version;
    uint16_t major_subsystem_version;
    uint16_t minor_subsystem_version;
    uint32_t win32_version_value;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t check_sum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint32_t size_of_stack_reserve;
    uint32_t size_of_stack_commit;
    uint32_t size_of_heap_reserve;
    uint32_t size_of_heap_commit;
    uint32_t loader_flags;
    uint32_t number_of_rva_and_sizes;
    pe_data_directory data_directory[PE_DIRECTORY_COUNT];
};
static_assert(sizeof(pe_optional_header32) == 224);

struct pe_nt_headers32 {
    uint32_t signature; // 0x4550 "PE\0\0"
    pe_file_header file_header;
    pe_optional_header32 optional_header;
};
static_assert(sizeof(pe_nt_headers32) == 248);
static_assert(offsetof(pe_nt_headers32, optional_header) == 0x18);

struct pe_section_header {
    char name[8];
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
    uint32_t pointer_to_relocations;
    uint32_t pointer_to_linenumbers;
    uint16_t number_of_relocations;
    uint16_t number_of_linenumbers;
    uint32_t characteristics;
};
static_assert(sizeof(pe_section_header) == 40);

constexpr uint32_t PE_SCN_CNT_UNINITIALIZED_DATA = 0x80;

struct pe_export_directory {
    uint32_t characteristics;
    uint32_t time_date_stamp;
    uint16_t major_version;
    uint16_t minor_version;
    uint32_t name;
    uint32_t base;
    uint32_t number_of_functions;
    uint32_t number_of_names;
    uint32_t address_of_functions;
    uint32_t address_of_names;
    uint32_t address_of_name_ordinals;
};
static_assert(sizeof(pe_export_directory) == 40);

struct pe_import_descriptor {
    uint32_t original_first_thunk;
    uint32_t time_date_stamp;
    uint32_t forwarder_chain;
    uint32_t name;
    uint32_t first_thunk;
};
static_assert(sizeof(pe_import_descriptor) == 20);

struct pe_tls_directory32 {
    uint32_t start_address_of_raw_data;
    uint32_t end_address_of_raw_data;
    uint32_t address_of_index;
    uint32_t address_of_callbacks;
    uint32_t size_of_zero_fill;
    uint32_t characteristics;
};
static_assert(sizeof(pe_tls_directory32) == 24);

struct pe_resource_directory {
    uint32_t characteristics;
    uint32_t time_date_stamp;
    uint16_t major_version;
    uint16_t minor_version;
    uint16_t number_of_named_entries;
    uint16_t number_of_id_entries;
};
static_assert(sizeof(pe_resource_directory) == 16);

struct pe_resource_directory_entry {
    uint32_t name;           // bit 31: offset of a counted UTF-16 name; else an id
    uint32_t offset_to_data; // bit 31: offset of a subdirectory; else of a data entry
};
static_assert(sizeof(pe_resource_directory_entry) == 8);

struct pe_resource_data_entry {
    uint32_t offset_to_data; // RVA of the data
    uint32_t size;
    uint32_t code_page;
    uint32_t reserved;
};
static_assert(sizeof(pe_resource_data_entry) == 16);

#pragma pack(pop)

// ---------------------------------------------------------------------------------------
// The module record.

// Attach routine of a built-in module: 0 on success.
using module_entry = int (*)(thread_context* thread, module_context* module, uint32_t reason);

// Binds one import: the guest address of `symbol` in the DLL `dll_name`, or -1 when it
// cannot be resolved. `symbol` 0 only asks that the DLL be loaded (the result is ignored);
// a value up to 0xFFFF is an ordinal; a larger value is the host address of the
// NUL-terminated ANSI import name.
using import_resolver = int (*)(module_context* importer, void* context, const char16_t* dll_name,
                                uintptr_t symbol);

// Images that the loader places (built-in ones, relocated DLLs) start on the 64 KiB
// boundaries that Windows maps every image on.
constexpr uint32_t MODULE_IMAGE_ALIGNMENT = 0x10000;

struct module_context {
    uint32_t magic;                        // MODULE_MAGIC
    char16_t name[MODULE_NAME_UNITS];      // file name without folders, ASCII upper case
    char16_t path[MODULE_PATH_UNITS];      // normalised guest path, or the registered built-in name
    uint64_t version;                      // built-in modules only
    uint8_t builtin;                       // 1 for a synthesised image
    module_context* tls_link;              // never set (module_get_tls_link answers none)
    uint64_t tls_flag;                     // never set
    void* loader_argument;                 // stored for the caller; nothing reads it
    uint8_t* memory_base;                  // host address of guest address 0 of the process
    uint8_t* image;                        // host address of the image
    uint32_t image_size;                   // SizeOfImage
    uint32_t image_base;                   // guest address of the image = module handle
    uint32_t entry_point;                  // AddressOfEntryPoint (relative to the image base)
    uint32_t os_version;                   // (major << 16) | minor; 0 for built-in modules
    module_entry attach;                   // built-in modules only
    uint32_t thread_calls;                 // 1 until module_disable_thread_calls
    uint32_t stack_reserve;                // SizeOfStackReserve
    pe_data_directory import_directory;
    pe_data_directory export_directory;    // the only directory of a built-in module
    pe_data_directory resource_directory;
    pe_data_directory tls_directory;
    uint32_t thread_end;                   // guest address of the code a thread's start routine
                                           // returns to (kernel32's), 0 for none
};

// A zero-filled record in host memory with its magic set; NULL after an E line.
module_context* module_context_alloc();
// Releases a record (NULL is ignored). The image is not touched: it belongs to the heap
// it came from.
void module_context_free(module_context* module);

// Result of module_read_image_info.
struct module_image_info {
    uint32_t image_base;
    uint32_t image_size;
    uint32_t base_of_code;
    uint32_t size_of_code;
    uint32_t relocation_size; // size of the base-relocation directory
};

// ---------------------------------------------------------------------------------------
// Loading.

// Reads and checks the headers of an open file: DOS header, "PE\0\0", a PE32 optional
// header of at least 224 bytes (longer ones are accepted: the section table follows at the
// declared size). Fills `nt_headers` and `header_end` (e_lfanew + 24 + SizeOfOptionalHeader,
// the first section header) and leaves the file position at 0. 0, or -1 after an E line.
int module_check_headers(fs_file* file, pe_nt_headers32* nt_headers, uint32_t* header_end);
// Opens the file (through the current process's file context, or the global one), checks
// its headers and returns the values the process creation needs.
int module_read_image_info(const char16_t* path, module_image_info* info);

// Loads a PE32 file into guest memory. With `image_memory` (reserved and committed by the
// caller, SizeOfImage bytes at the file's ImageBase) the image goes there unrelocated;
// without, it goes into `heap` and is relocated. Imports are bound through `resolver`.
// NULL after E lines; an unresolved import is a fatal error instead.
module_context* module_load(heap_context* heap, const char16_t* path, uint8_t* memory_base, void* loader_argument,
                            import_resolver resolver, void* resolver_context, void* image_memory);
// A load (of a file or of a built-in DLL) is a long operation: the loader calls `begin`
// before it and `end` after it, whichever way it ends, from the loading thread. The VM
// points the hook at the display's busy notice; without one nothing is reported.
struct module_load_hook {
    void (*begin)();
    void (*end)();
};
void module_set_load_hook(module_load_hook hook);
// Reports one load to the hook, from construction to destruction.
struct module_load_scope {
    module_load_scope();
    ~module_load_scope();
    module_load_scope(const module_load_scope&) = delete;
    module_load_scope& operator=(const module_load_scope&) = delete;
};
// Binds the imports of a loaded module; 0, or -1 when the import tables are malformed.
int module_resolve_imports(module_context* module, import_resolver resolver, void* resolver_context);
// The part of `path` after its last '\\', ASCII letters upper-cased; -1 after "Too small
// buffer size" when it does not fit in `capacity` units with its NUL.
int module_name_from_path(const char16_t* path, char16_t* output, uint32_t capacity);

// Copies the module's TLS directory and template for a new thread into a block of the
// process's default heap: the 24-byte directory (start and end pointing at the copy)
// followed by the template; 24 zero bytes for a module without TLS. 0, or -1 after an
// E line.
int load_tls_section(module_context* module, process_context* process, void** tls_block);
// Always NULL: no module joins a process's TLS chain.
module_context* module_get_tls_link(module_context* module);

// ---------------------------------------------------------------------------------------
// Queries (no checks, no locks).

uint8_t* module_get_image(module_context* module);
uint32_t module_get_image_base(module_context* module);
uint32_t module_get_image_size(module_context* module);
uint32_t module_get_entry_point(module_context* module); // guest address
const char16_t* module_get_name(module_context* module);
const char16_t* module_get_path(module_context* module);
uint32_t module_get_os_version(module_context* module);
uint32_t module_get_stack_reserve(module_context* module);
// The built-in flag; stores the built-in version in `version` when it is not NULL.
uint8_t module_get_version(module_context* module, uint64_t* version);

// Exports. A miss logs one E line and gives 0xFFFFFFFF (NULL for the host variant).
// Forwarded exports are resolved through the process's modules when the forward target
// is loaded, and refused otherwise.
uint32_t module_get_proc_address(module_context* module, const char* name);
void* module_get_proc_host(module_context* module, const char* name);
uint32_t module_get_proc_by_ordinal(module_context* module, uint32_t ordinal);

// Resources. `type` and `name` up to 0xFFFF are integer ids, larger values host pointers
// to NUL-terminated UTF-16 strings.
struct resource_entry {
    const pe_resource_data_entry* data_entry;
    const uint8_t* data;
    uint64_t size;
};
int module_find_resource(module_context* module, uintptr_t type, uintptr_t name, resource_entry* entry);

// DllMain notifications on the calling guest thread: 0 on success, -1 on failure.
int module_call_dllmain(module_context* module, thread_context* thread, uint32_t reason);
int module_process_attach(module_context* module, thread_context* thread);
int module_thread_attach(module_context* module, thread_context* thread);
int module_thread_detach(module_context* module, thread_context* thread);
int module_process_detach(module_context* module, thread_context* thread);
void module_disable_thread_calls(module_context* module);

// Diagnostic stop for a guest that reached an unusable address: names the thunk block
// the instruction at EIP went through, if any, then stops the CPU.
[[noreturn]] void ruk_w32api_shutdown(cpu_context* cpu, uint8_t* memory_base);

} // namespace ruk::vm
