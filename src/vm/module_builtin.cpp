// Synthesis of the guest images of built-in modules.
//
// Layout (offsets from the image start, which is also the RVA base):
//   0x000  DOS header (e_lfanew = 0x100)
//   0x100  "PE\0\0", an empty file header and the optional header
//   0x1000 export directory, address table (F), name pointers (N), name ordinals (N), names
//   E      the DllMain block (the image's entry point)
//   E + 32 one 32-byte block per export row
// with L the bytes of all names with their NULs, S = L + 4F + 6N + 81 the export size and
// E = 0x1000 + S rounded up to 32.
#include "vm/module_builtin.h"

#include "platform/libc.h"
#include "vm/cpu/cpu_context.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/heap.h"

#include <vector>

namespace ruk::vm {

namespace {

constexpr uint32_t builtin_export_overhead = 81;

template <typename T>
void put(uint8_t* image, uint32_t offset, T value)
{
    libc::memcpy(image + offset, &value, sizeof value);
}

template <typename T>
T get(const uint8_t* image, uint32_t offset)
{
    T value;
    libc::memcpy(&value, image + offset, sizeof value);
    return value;
}

bool is_data_row(const export_row& row)
{
    return row.kind == THUNK_BLOCK_DATA;
}

// What a failed build leaves to undo: the registered blocks, the data blocks, the image and
// the record. None of it has been published yet.
struct build_state {
    heap_context* heap = nullptr;
    uint8_t* memory_base = nullptr;
    uint8_t* image = nullptr;
    module_context* module = nullptr;
    std::vector<uint32_t> registered;
    std::vector<void*> data_blocks;

    int register_block(uint32_t guest_address, thunk_function function, const char* dll_name,
                       const char* export_name)
    {
        if (thunk_registry_add(memory_base, guest_address, thunk_entry{function, dll_name, export_name}) != 0) {
            return -1;
        }
        registered.push_back(guest_address);
        return 0;
    }

    void undo()
    {
        for (uint32_t address : registered) {
            thunk_registry_remove(memory_base, address);
        }
        for (void* block : data_blocks) {
            heap_free(heap, block, 0, 0);
        }
        if (image != nullptr) {
            heap_free(heap, image, 0, 0);
        }
        module_context_free(module);
    }
};

void write_headers(uint8_t* image, uint32_t guest_image, uint32_t entry, uint32_t image_size, uint32_t export_size)
{
    put<uint16_t>(image, 0x00, 0x5A4D);
    put<uint32_t>(image, 0x3C, BUILTIN_NT_HEADERS);
    put<uint32_t>(image, 0x100, 0x4550);
    put<uint32_t>(image, 0x128, entry);
    put<uint32_t>(image, 0x134, guest_image);
    put<uint32_t>(image, 0x150, image_size);
    put<uint32_t>(image, 0x160, BUILTIN_STACK_RESERVE);
    put<uint32_t>(image, 0x178, BUILTIN_EXPORT_DIRECTORY);
    put<uint32_t>(image, 0x17C, export_size);
}

void write_block(uint8_t* image, uint32_t offset, uint32_t kind, uint16_t ordinal)
{
    // Only kind and ordinal reach guest memory; the host pointers of the row stay in the
    // thunk registry.
    thunk_block block{kind, ordinal, 0, 0, 0, 0};
    libc::memcpy(image + offset, &block, sizeof block);
}

module_context* build(heap_context* heap, const builtin_module_descriptor* descriptor, uint8_t* memory_base,
                      void* loader_argument, import_resolver resolver, void* resolver_context, const char* shown)
{
    if (descriptor->table == nullptr || descriptor->table_size < THUNK_BLOCK_SIZE ||
        descriptor->table_size % THUNK_BLOCK_SIZE != 0 || descriptor->table_size / THUNK_BLOCK_SIZE > 0x10000) {
        LOG_E("invalid export table of \"%s\"\n", shown);
        return nullptr;
    }
    const export_row* rows = descriptor->table;
    const uint32_t row_count = static_cast<uint32_t>(descriptor->table_size / THUNK_BLOCK_SIZE) - 1;

    // Counts: F covers every ordinal (and data size), L every name.
    uint64_t functions = row_count;
    uint64_t name_bytes = 0;
    for (uint32_t i = 0; i < row_count; ++i) {
        if (rows[i].ordinal != THUNK_NO_ORDINAL) {
            if (rows[i].ordinal == 0) {
                LOG_E("invalid ordinal: %u\n", 0u);
                return nullptr;
            }
            if (rows[i].ordinal > functions) {
                functions = rows[i].ordinal;
            }
        }
        if (rows[i].export_name == nullptr) {
            LOG_E("invalid export table of \"%s\"\n", shown);
            return nullptr;
        }
        name_bytes += libc::strlen(rows[i].export_name) + 1;
    }
    const uint64_t names = row_count;
    const uint64_t export_size = name_bytes + 4 * functions + 6 * names + builtin_export_overhead;
    const uint64_t entry = (BUILTIN_EXPORT_DIRECTORY + export_size + 31) & ~uint64_t{31};
    const uint64_t image_size = entry + 32 + 32 * uint64_t{row_count};
    if (image_size > 0x7FFFFFFF) {
        LOG_E("failed to allocate memory to load image\n");
        return nullptr;
    }

    build_state state;
    state.heap = heap;
    state.memory_base = memory_base;
    // Page blocks of the heap are aligned to their power-of-two size: a block of 64 KiB or
    // more starts on a 64 KiB boundary, as Windows maps images. Packed programs rely on
    // that when they look for kernel32's header below an address inside it.
    const uint64_t block_size = image_size < MODULE_IMAGE_ALIGNMENT ? MODULE_IMAGE_ALIGNMENT : image_size;
    state.image = static_cast<uint8_t*>(heap_alloc(heap, block_size));
    if (state.image == nullptr) {
        LOG_E("failed to allocate memory to load image\n");
        return nullptr;
    }
    if ((static_cast<uint64_t>(state.image - memory_base) & (MODULE_IMAGE_ALIGNMENT - 1)) != 0) {
        LOG_E("failed to allocate memory to load image\n");
        state.undo();
        return nullptr;
    }
    uint8_t* image = state.image;
    libc::memset(image, 0, image_size);
    const uint32_t guest_image = static_cast<uint32_t>(image - memory_base);
    write_headers(image, guest_image, static_cast<uint32_t>(entry), static_cast<uint32_t>(image_size),
                  static_cast<uint32_t>(export_size));

    // The record (the allocator logs its own line).
    state.module = module_context_alloc();
    if (state.module == nullptr) {
        state.undo();
        return nullptr;
    }
    module_context* module = state.module;
    module->memory_base = memory_base;
    module->image = image;
    module->image_size = static_cast<uint32_t>(image_size);
    module->image_base = guest_image;
    module->entry_point = static_cast<uint32_t>(entry);
    module->stack_reserve = BUILTIN_STACK_RESERVE;
    module->attach = descriptor->entry;
    module->thread_calls = 1;
    if (module_name_from_path(descriptor->name, module->name, MODULE_NAME_UNITS) != 0) {
        LOG_E("failed to extract module name of \"%s\"\n", shown);
        state.undo();
        return nullptr;
    }
    i18n_wcsncpy(module->path, descriptor->name, MODULE_PATH_UNITS - 1);
    module->path[MODULE_PATH_UNITS - 1] = u'\0';

    // The entry point: DllMain, or the demo program's main routine.
    const uint32_t entry_offset = static_cast<uint32_t>(entry);
    const bool demo = row_count > 0 && libc::strcmp(rows[0].export_name, "demo_main") == 0;
    if (demo) {
        write_block(image, entry_offset, rows[0].kind, rows[0].ordinal);
        if (state.register_block(guest_image + entry_offset, rows[0].function, rows[0].dll_name,
                                 rows[0].export_name) != 0) {
            state.undo();
            return nullptr;
        }
    } else {
        write_block(image, entry_offset, THUNK_BLOCK_MAGIC, 0);
        if (state.register_block(guest_image + entry_offset, thunk_builtin_dllmain, rows[0].dll_name, "DllMain") !=
            0) {
            state.undo();
            return nullptr;
        }
    }
    for (uint32_t i = 0; i < row_count; ++i) {
        const uint32_t offset = entry_offset + 32 + 32 * i;
        write_block(image, offset, rows[i].kind, rows[i].ordinal);
        if (!is_data_row(rows[i]) &&
            state.register_block(guest_image + offset, rows[i].function, rows[i].dll_name, rows[i].export_name) != 0) {
            state.undo();
            return nullptr;
        }
    }

    // The export tables.
    const uint32_t f = static_cast<uint32_t>(functions);
    const uint32_t n = static_cast<uint32_t>(names);
    const uint32_t address_table = BUILTIN_EXPORT_TABLES;
    const uint32_t name_table = address_table + 4 * f;
    const uint32_t ordinal_table = name_table + 4 * n;
    uint32_t name_cursor = ordinal_table + 2 * n;
    uint32_t name_slot = 0;
    auto add_name = [&](const char* name, uint32_t index) {
        put<uint32_t>(image, name_table + 4 * name_slot, name_cursor);
        put<uint16_t>(image, ordinal_table + 2 * name_slot, static_cast<uint16_t>(index));
        ++name_slot;
        size_t length = libc::strlen(name) + 1;
        libc::memcpy(image + name_cursor, name, length);
        name_cursor += static_cast<uint32_t>(length);
    };

    // First the code rows that carry their ordinal.
    for (uint32_t i = 0; i < row_count; ++i) {
        if (rows[i].ordinal == THUNK_NO_ORDINAL || is_data_row(rows[i])) {
            continue;
        }
        uint32_t index = rows[i].ordinal - 1u;
        put<uint32_t>(image, address_table + 4 * index, entry_offset + 32 + 32 * i);
        add_name(rows[i].export_name, index);
    }
    // Then the others take the free entries in row order.
    uint32_t free_index = 0;
    for (uint32_t i = 0; i < row_count; ++i) {
        if (rows[i].ordinal != THUNK_NO_ORDINAL && !is_data_row(rows[i])) {
            continue;
        }
        while (free_index < f && get<uint32_t>(image, address_table + 4 * free_index) != 0) {
            ++free_index;
        }
        uint32_t value;
        if (is_data_row(rows[i])) {
            void* block = heap_alloc(heap, rows[i].ordinal);
            if (block == nullptr) {
                LOG_E("failed to allocate \"%s\"\n", rows[i].export_name);
                state.undo();
                return nullptr;
            }
            state.data_blocks.push_back(block);
            libc::memset(block, 0, rows[i].ordinal);
            // Wraps when the block lies below the image: image base + entry is still the
            // block's guest address.
            value = static_cast<uint32_t>(static_cast<uint8_t*>(block) - image);
        } else {
            value = entry_offset + 32 + 32 * i;
        }
        put<uint32_t>(image, address_table + 4 * free_index, value);
        add_name(rows[i].export_name, free_index);
    }

    auto* name_rvas = reinterpret_cast<uint32_t*>(image + name_table);
    auto* name_ordinals = reinterpret_cast<uint16_t*>(image + ordinal_table);
    module_sort_exports(image, name_rvas, name_ordinals, 0, static_cast<int64_t>(n) - 1);

    put<uint32_t>(image, 0x1010, 1);
    put<uint32_t>(image, 0x1014, f);
    put<uint32_t>(image, 0x1018, n);
    put<uint32_t>(image, 0x101C, address_table);
    put<uint32_t>(image, 0x1020, name_table);
    put<uint32_t>(image, 0x1024, ordinal_table);

    module->export_directory = pe_data_directory{BUILTIN_EXPORT_DIRECTORY, static_cast<uint32_t>(export_size)};
    module->builtin = 1;
    module->version = descriptor->version;
    module->loader_argument = loader_argument;

    if (descriptor->dependencies != nullptr) {
        for (const char16_t* const* dependency = descriptor->dependencies; *dependency != nullptr; ++dependency) {
            if (resolver == nullptr || resolver(module, resolver_context, *dependency, 0) == -1) {
                LOG_E("failed to resolve dependencies\n");
                state.undo();
                return nullptr;
            }
        }
    }

    LOG_I("Loaded built-in module: %s -> 0x%08x-0x%08x\n", shown, guest_image,
          guest_image + static_cast<uint32_t>(image_size) - 1);
    return module;
}

} // namespace

module_context* module_create_builtin(heap_context* heap, const builtin_module_descriptor* descriptor,
                                      uint8_t* memory_base, void* loader_argument, import_resolver resolver,
                                      void* resolver_context)
{
    if (descriptor == nullptr || descriptor->name == nullptr) {
        LOG_E("invalid built-in module descriptor\n");
        return nullptr;
    }
    module_load_scope busy;
    char* ansi_name = i18n_utf16_to_ansi_dup(descriptor->name, -1);
    module_context* module = build(heap, descriptor, memory_base, loader_argument, resolver, resolver_context,
                                   ansi_name != nullptr ? ansi_name : "?");
    i18n_free(ansi_name);
    return module;
}

int module_builtin_add_thread_end(module_context* module, const char* exit_export)
{
    if (module == nullptr || module->builtin == 0) {
        LOG_E("invalid built-in module\n");
        return -1;
    }
    const uint32_t exit = module_get_proc_address(module, exit_export);
    if (exit == 0xFFFFFFFFu) {
        return -1;
    }
    const uint32_t at = module->image_base + BUILTIN_THREAD_END;
    uint8_t* code = module->image + BUILTIN_THREAD_END;
    code[0] = 0x50; // push eax
    code[1] = 0xE8; // call exit_export
    put<uint32_t>(code, 2, exit - (at + 6));
    code[6] = 0xCC; // int3: the exit does not return
    module->thread_end = at;
    return 0;
}

void module_sort_exports(const uint8_t* image, uint32_t* names, uint16_t* ordinals, int64_t first, int64_t last)
{
    // Recurse into the smaller part and loop over the larger one, so the depth stays small.
    while (first < last) {
        const char* pivot = reinterpret_cast<const char*>(image + names[first + (last - first) / 2]);
        int64_t i = first;
        int64_t j = last;
        while (i <= j) {
            while (libc::strcmp(reinterpret_cast<const char*>(image + names[i]), pivot) < 0) {
                ++i;
            }
            while (libc::strcmp(reinterpret_cast<const char*>(image + names[j]), pivot) > 0) {
                --j;
            }
            if (i <= j) {
                uint32_t name = names[i];
                names[i] = names[j];
                names[j] = name;
                uint16_t ordinal = ordinals[i];
                ordinals[i] = ordinals[j];
                ordinals[j] = ordinal;
                ++i;
                --j;
            }
        }
        if (j - first < last - i) {
            module_sort_exports(image, names, ordinals, first, j);
            first = i;
        } else {
            module_sort_exports(image, names, ordinals, i, last);
            last = j;
        }
    }
}

uint32_t thunk_builtin_dllmain(cpu_context* cpu, uint8_t* memory_base, uint32_t esp)
{
    LOG_D("%s\n", "thunk_builtin_dllmain");
    cpu->eax = 1;
    return 16;
}

} // namespace ruk::vm
