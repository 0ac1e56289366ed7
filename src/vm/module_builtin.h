// Built-in modules: the descriptor a built-in DLL registers, the rows of its export table,
// and the synthesis of its guest image.
//
// The image that module_create_builtin builds is an ordinary-looking PE image in guest
// memory: headers, an export directory, and one 32-byte thunk block per export. The blocks
// in guest memory carry only their kind and ordinal; their host function and names stay on
// the host side, in the thunk registry keyed by the block's guest address, so nothing the
// guest writes can ever be called.
#pragma once

#include "vm/module.h"
#include "vm/thunk_registry.h"

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

constexpr uint16_t THUNK_NO_ORDINAL = 0xFFFF;

// One row of a built-in DLL's export table, in host memory. It has the 32-byte layout of a
// thunk block: kind (THUNK_BLOCK_MAGIC, or THUNK_BLOCK_DATA for a data export), ordinal
// (THUNK_NO_ORDINAL for none; the object's size in bytes in a data row), the DLL's short
// name without extension, the export name (none in the end row) and the host function
// (none for an export that is not implemented, and for data rows).
struct export_row {
    uint32_t kind;
    uint16_t ordinal;
    uint16_t zero;
    const char* dll_name;
    const char* export_name;
    thunk_function function;
};
static_assert(sizeof(export_row) == sizeof(thunk_block));
static_assert(offsetof(export_row, dll_name) == offsetof(thunk_block, dll_name));
static_assert(offsetof(export_row, export_name) == offsetof(thunk_block, export_name));
static_assert(offsetof(export_row, function) == offsetof(thunk_block, function));

// What a built-in DLL registers (static host data that outlives every process).
struct builtin_module_descriptor {
    const char16_t* name;                // as registered, "kernel32.dll"
    module_entry entry;                  // attach routine
    uint64_t version;                    // file version, major number in the top 16 bits
    const char16_t* const* dependencies; // NULL-terminated DLL names to load with it, or NULL
    uint64_t table_size;                 // bytes of `table`, end row included
    const export_row* table;             // the exports, then one end row
};

// Offsets of the synthesised image.
constexpr uint32_t BUILTIN_NT_HEADERS = 0x100;
constexpr uint32_t BUILTIN_EXPORT_DIRECTORY = 0x1000;
constexpr uint32_t BUILTIN_EXPORT_TABLES = 0x1028;
constexpr uint32_t BUILTIN_STACK_RESERVE = 0x100000;
// Where the header page of kernel32's image holds the code that a thread's start routine
// returns to (the room of a DOS stub): PUSH EAX, CALL the exit export, INT3.
constexpr uint32_t BUILTIN_THREAD_END = 0x40;

// Synthesises the guest image of a built-in module in `heap` and returns its record, or
// NULL after one E line. Every code block of the image is registered in the thunk registry
// under `memory_base`. The dependencies are loaded through `resolver` with symbol 0.
module_context* module_create_builtin(heap_context* heap, const builtin_module_descriptor* descriptor,
                                      uint8_t* memory_base, void* loader_argument, import_resolver resolver,
                                      void* resolver_context);

// Writes the thread-end code at BUILTIN_THREAD_END of a built-in image: it ends the thread
// through the image's export `exit_export` with the value in EAX (what the start routine
// returned), and becomes the module's thread_end. 0, or -1 after an E line.
int module_builtin_add_thread_end(module_context* module, const char* exit_export);

// Sorts names[first..last] (RVAs into `image` of NUL-terminated names) by the names in
// ascending order of unsigned bytes, moving each ordinal with its name.
void module_sort_exports(const uint8_t* image, uint32_t* names, uint16_t* ordinals, int64_t first, int64_t last);

// The host function of a built-in image's entry point (the DllMain block): returns TRUE and
// removes DllMain's three arguments. Built-in modules get their attach calls directly.
uint32_t thunk_builtin_dllmain(cpu_context* cpu, uint8_t* memory_base, uint32_t esp);

} // namespace ruk::vm
