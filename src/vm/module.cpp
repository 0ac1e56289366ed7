// The PE32 loader: header checks, placing and relocating an image, binding its imports and
// copying its TLS template for new threads.
//
// Every offset taken from the file or from the loaded image is checked against the image
// before it is used: a malformed file must end in a load error, never in a read or write
// outside the image.
#include "vm/module.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/module_image.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/vm.h"

namespace ruk::vm {

namespace {

constexpr uint16_t DOS_MAGIC = 0x5A4D;
constexpr uint32_t PE_SIGNATURE = 0x4550;
constexpr uint16_t PE32_MAGIC = 0x10B;
// Windows reads section data from PointerToRawData rounded down to this.
constexpr uint32_t RAW_DATA_ALIGNMENT = module_image::RAW_DATA_ALIGNMENT;
// An image placed at its own base keeps out of the lowest 64 KiB of the process, which
// hold the inaccessible first page and the process record (Windows maps no image there
// either), starts a page, and ends inside the 2 GiB of guest space.
constexpr uint32_t LOWEST_IMAGE_BASE = 0x10000;
constexpr uint32_t IMAGE_PAGE_SIZE = 0x1000;
constexpr uint64_t GUEST_SPACE_END = 0x80000000ull;

// Set at start-up, before any thread loads a module.
module_load_hook g_load_hook{};

using module_image::in_image;
using module_image::module_raw_data_size;
using module_image::read_u16;
using module_image::read_u32;
using module_image::string_in_image;

void write_u32(uint8_t* p, uint32_t value)
{
    libc::memcpy(p, &value, sizeof value);
}

fs_context* current_fs_context()
{
    process_context* process = thread_get_binding().process;
    return process != nullptr ? process_get_fs_context(process) : nullptr;
}

// Applies the base relocations of an image moved by `delta`.
int relocate_image(uint8_t* image, uint32_t size, const pe_data_directory& directory, uint32_t delta)
{
    if (!in_image(size, directory.rva, directory.size)) {
        LOG_E("relocation directory 0x%08x+0x%08x outside the image\n", directory.rva, directory.size);
        return -1;
    }
    uint32_t offset = 0;
    while (offset < directory.size) {
        const uint8_t* block = image + directory.rva + offset;
        if (directory.size - offset < 8) {
            LOG_E("invalid relocation block at 0x%08x\n", directory.rva + offset);
            return -1;
        }
        const uint32_t page = read_u32(block);
        const uint32_t block_size = read_u32(block + 4);
        if (block_size < 8 || block_size > directory.size - offset) {
            LOG_E("invalid relocation block size 0x%08x at 0x%08x\n", block_size, directory.rva + offset);
            return -1;
        }
        const uint32_t count = (block_size - 8) / 2;
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t entry = read_u16(block + 8 + 2 * i);
            const int type = entry >> 12;
            if (type == 0) {
                continue;
            }
            if (type != 3) {
                LOG_E("unknown relocation type %d\n", type);
                return -1;
            }
            const uint64_t target = static_cast<uint64_t>(page) + (entry & 0xFFF);
            if (!in_image(size, target, 4)) {
                LOG_E("relocation target 0x%08llx outside the image\n", static_cast<unsigned long long>(target));
                return -1;
            }
            uint8_t* slot = image + target;
            write_u32(slot, read_u32(slot) + delta);
        }
        offset += block_size;
    }
    return 0;
}

// Load-time checks of the export directory: every table and name it points at lies in
// the image. Lookups check again, since guest code may write its image.
int check_export_directory(const uint8_t* image, uint32_t size, const pe_data_directory& directory)
{
    if (directory.size == 0) {
        return 0;
    }
    if (!in_image(size, directory.rva, sizeof(pe_export_directory))) {
        LOG_E("export directory 0x%08x outside the image\n", directory.rva);
        return -1;
    }
    pe_export_directory exports;
    libc::memcpy(&exports, image + directory.rva, sizeof exports);
    if (!in_image(size, exports.address_of_functions, uint64_t{4} * exports.number_of_functions) ||
        !in_image(size, exports.address_of_names, uint64_t{4} * exports.number_of_names) ||
        !in_image(size, exports.address_of_name_ordinals, uint64_t{2} * exports.number_of_names)) {
        LOG_E("export tables outside the image\n");
        return -1;
    }
    for (uint32_t i = 0; i < exports.number_of_functions; ++i) {
        const uint32_t rva = read_u32(image + exports.address_of_functions + 4 * i);
        if (rva >= size) {
            LOG_E("export #%u at 0x%08x outside the image\n", i + exports.base, rva);
            return -1;
        }
    }
    for (uint32_t i = 0; i < exports.number_of_names; ++i) {
        const uint32_t name = read_u32(image + exports.address_of_names + 4 * i);
        const uint16_t index = read_u16(image + exports.address_of_name_ordinals + 2 * i);
        if (!string_in_image(image, size, name) || index >= exports.number_of_functions) {
            LOG_E("export name %u outside the image\n", i);
            return -1;
        }
    }
    return 0;
}

// Load-time checks of the TLS directory (its addresses are guest addresses, already
// relocated).
int check_tls_directory(const uint8_t* image, uint32_t size, uint32_t base, const pe_data_directory& directory)
{
    if (directory.size == 0) {
        return 0;
    }
    if (!in_image(size, directory.rva, sizeof(pe_tls_directory32))) {
        LOG_E("TLS directory 0x%08x outside the image\n", directory.rva);
        return -1;
    }
    pe_tls_directory32 tls;
    libc::memcpy(&tls, image + directory.rva, sizeof tls);
    const bool data_ok = tls.start_address_of_raw_data == 0 || tls.end_address_of_raw_data == 0 ||
                         (tls.start_address_of_raw_data >= base &&
                          tls.end_address_of_raw_data >= tls.start_address_of_raw_data &&
                          in_image(size, tls.start_address_of_raw_data - base,
                                   tls.end_address_of_raw_data - tls.start_address_of_raw_data));
    const bool callbacks_ok = tls.address_of_callbacks == 0 ||
                              (tls.address_of_callbacks >= base && in_image(size, tls.address_of_callbacks - base, 4));
    if (!data_ok || !callbacks_ok) {
        LOG_E("TLS directory points outside the image\n");
        return -1;
    }
    return 0;
}

// Where the first section may start: no section lies over the headers, so that the
// loader and code discovery read the headers the file gives. Windows refuses a section
// below SizeOfHeaders rounded up to the section alignment, except in an image whose file
// and section alignments are equal and below a page, which it maps as the file lies; such
// an image keeps at least its NT headers and section table (`table_end`) free.
uint64_t first_section_address(const pe_optional_header32& optional, uint64_t table_end)
{
    if (optional.file_alignment == optional.section_alignment && optional.section_alignment < IMAGE_PAGE_SIZE) {
        return table_end;
    }
    uint64_t headers = optional.size_of_headers > table_end ? optional.size_of_headers : table_end;
    if (optional.section_alignment > 1) {
        headers = (headers + optional.section_alignment - 1) / optional.section_alignment * optional.section_alignment;
    }
    return headers;
}

// Loads the sections into the image, none below `first_address`. The section table lies
// in the image, which is guest memory: each header is copied before it is checked and
// used. `index_out` names the failing section.
int load_sections(fs_file* file, uint8_t* image, uint32_t size, uint32_t section_alignment, uint64_t first_address,
                  const pe_section_header* sections, uint32_t count, uint32_t* index_out)
{
    for (uint32_t i = 0; i < count; ++i) {
        *index_out = i;
        pe_section_header section;
        libc::memcpy(&section, &sections[i], sizeof section);
        char name[9];
        libc::memcpy(name, section.name, 8);
        name[8] = 0;
        LOG_D("%-8s 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", name, section.characteristics, section.virtual_address,
              section.virtual_size, section.pointer_to_raw_data, section.size_of_raw_data);
        if (section.virtual_address >= size || section.virtual_size > size - section.virtual_address) {
            LOG_E("invalid virtual address(0x%08x) or size(0x%08x)\n", section.virtual_address, section.virtual_size);
            return -1;
        }
        if (section.virtual_address < first_address) {
            LOG_E("section \"%s\" at 0x%08x overlaps the headers (0x%08llx bytes)\n", name, section.virtual_address,
                  static_cast<unsigned long long>(first_address));
            return -1;
        }
        // Raw data is the file's copy of the section, padded to the file alignment: it may
        // run past VirtualSize up to the section's last page. What lies beyond that, or
        // beyond the image (a SizeOfImage that is not section-aligned cuts the last
        // section's page), is not mapped, as on Windows. A VirtualSize of 0 means the raw
        // size, as Windows reads it.
        uint64_t span = section.virtual_size != 0 ? section.virtual_size : section.size_of_raw_data;
        if (section_alignment > 1) {
            span = (span + section_alignment - 1) / section_alignment * section_alignment;
        }
        const uint64_t room = size - section.virtual_address;
        if (span > room) {
            span = room;
        }
        // Uninitialised data sections are zero (the image was cleared) apart from any raw
        // bytes the file gives them, which Windows maps as well.
        if (section.size_of_raw_data == 0 || section.pointer_to_raw_data == 0) {
            continue;
        }
        // The data is read from PointerToRawData rounded down to 0x200, and as many bytes
        // more than SizeOfRawData as the rounding moved its start (module_raw_data_size),
        // so that the section's last bytes are mapped too, within its pages and the image.
        // The file must hold SizeOfRawData bytes from the rounded offset; the bytes added
        // behind them are read as far as the file goes.
        const uint32_t file_offset = section.pointer_to_raw_data & ~(RAW_DATA_ALIGNMENT - 1);
        const uint64_t grown = module_raw_data_size(section.pointer_to_raw_data, section.size_of_raw_data);
        const uint32_t raw_size = static_cast<uint32_t>(grown > span ? span : grown);
        const uint32_t required = section.size_of_raw_data < raw_size ? section.size_of_raw_data : raw_size;
        if (fs_seek(file, file_offset, FS_SEEK_SET) != 0) {
            LOG_E("failed to seek to 0x%08x\n", file_offset);
            return -1;
        }
        if (fs_read(file, image + section.virtual_address, raw_size) < static_cast<int64_t>(required)) {
            LOG_E("failed to read \"%s\" section data\n", name);
            return -1;
        }
    }
    return 0;
}

} // namespace

module_context* module_context_alloc()
{
    auto* module = static_cast<module_context*>(libc::calloc(1, sizeof(module_context)));
    if (module == nullptr) {
        LOG_E("failed to allocate module context\n");
        return nullptr;
    }
    module->magic = MODULE_MAGIC;
    return module;
}

void module_context_free(module_context* module)
{
    if (module != nullptr) {
        module->magic = 0;
        libc::free(module);
    }
}

int module_check_headers(fs_file* file, pe_nt_headers32* nt_headers, uint32_t* header_end)
{
    pe_dos_header dos;
    if (fs_read(file, &dos, sizeof dos) != static_cast<int64_t>(sizeof dos)) {
        LOG_E("failed to get DOS header\n");
        return -1;
    }
    if (dos.e_magic != DOS_MAGIC) {
        LOG_E("invalid DOS header magic 0x%04x\n", dos.e_magic);
        return -1;
    }
    if (fs_seek(file, dos.e_lfanew, FS_SEEK_SET) != 0) {
        LOG_E("failed to seek\n");
        return -1;
    }
    if (fs_read(file, nt_headers, sizeof *nt_headers) != static_cast<int64_t>(sizeof *nt_headers)) {
        LOG_E("failed to get NT headers\n");
        return -1;
    }
    if (nt_headers->signature != PE_SIGNATURE) {
        LOG_E("invalid PE header magic 0x%08x\n", nt_headers->signature);
        return -1;
    }
    // Only PE32 images run here; a PE32+ header has another layout from ImageBase on.
    if (nt_headers->optional_header.magic != PE32_MAGIC) {
        LOG_E("invalid optional header magic 0x%04x\n", nt_headers->optional_header.magic);
        return -1;
    }
    // The section table follows the optional header at its declared size, which may be
    // larger than the structure (packers use that room); a smaller one would not hold the
    // fields read here.
    const uint16_t optional_size = nt_headers->file_header.size_of_optional_header;
    if (optional_size < sizeof(pe_optional_header32)) {
        LOG_E("invalid optional header size %u\n", optional_size);
        return -1;
    }
    const uint64_t end = uint64_t{dos.e_lfanew} + offsetof(pe_nt_headers32, optional_header) + optional_size;
    if (end > UINT32_MAX || fs_seek(file, 0, FS_SEEK_SET) != 0) {
        LOG_E("failed to seek\n");
        return -1;
    }
    *header_end = static_cast<uint32_t>(end);
    return 0;
}

int module_read_image_info(const char16_t* path, module_image_info* info)
{
    fs_file* file = fs_open(current_fs_context(), path, FS_O_RDONLY | FS_O_BINARY);
    if (file == nullptr) {
        // The caller goes on to a built-in program of that name, or reports the failure.
        LOG_D("failed to open file \"%S\"\n", path);
        return -1;
    }
    pe_nt_headers32 headers;
    uint32_t header_end = 0;
    const int result = module_check_headers(file, &headers, &header_end);
    fs_close(file);
    if (result != 0) {
        LOG_E("failed to check module headers\n");
        return -1;
    }
    const pe_optional_header32& optional = headers.optional_header;
    info->image_base = optional.image_base;
    info->image_size = optional.size_of_image;
    info->base_of_code = optional.base_of_code;
    info->size_of_code = optional.size_of_code;
    info->relocation_size = optional.data_directory[PE_DIRECTORY_BASERELOC].size;
    return 0;
}

int module_name_from_path(const char16_t* path, char16_t* output, uint32_t capacity)
{
    const char16_t* start = path;
    for (const char16_t* p = path; *p != 0; ++p) {
        if (*p == u'\\') {
            start = p + 1;
        }
    }
    uint32_t length = 0;
    while (start[length] != 0) {
        ++length;
    }
    if (length >= capacity) {
        LOG_E("Too small buffer size\n");
        return -1;
    }
    for (uint32_t i = 0; i < length; ++i) {
        output[i] = i18n_towupper(start[i]);
    }
    output[length] = 0;
    return 0;
}

void module_set_load_hook(module_load_hook hook)
{
    g_load_hook = hook;
}

module_load_scope::module_load_scope()
{
    if (g_load_hook.begin != nullptr) {
        g_load_hook.begin();
    }
}

module_load_scope::~module_load_scope()
{
    if (g_load_hook.end != nullptr) {
        g_load_hook.end();
    }
}

module_context* module_load(heap_context* heap, const char16_t* path, uint8_t* memory_base, void* loader_argument,
                            import_resolver resolver, void* resolver_context, void* image_memory)
{
    module_load_scope busy;
    module_context* module = module_context_alloc();
    if (module == nullptr) {
        return nullptr;
    }
    fs_file* file = nullptr;
    uint8_t* allocated = nullptr;
    auto fail = [&]() -> module_context* {
        module_context_free(module);
        if (allocated != nullptr) {
            heap_free(heap, allocated, 0, 0);
        }
        if (file != nullptr) {
            fs_close(file);
        }
        return nullptr;
    };

    // The normalised path: fs_real_path lower-cases the whole path and cuts trailing
    // blanks and dots.
    if (fs_real_path(current_fs_context(), path, module->path, u'\\') != 0) {
        LOG_E("failed to open file \"%S\"\n", path);
        return fail();
    }
    for (uint32_t i = 3; i < MODULE_PATH_UNITS && module->path[i] != 0; ++i) {
        if (module->path[i] >= u'A' && module->path[i] <= u'Z') {
            module->path[i] = static_cast<char16_t>(module->path[i] + 0x20);
        }
    }
    file = fs_open(current_fs_context(), module->path, FS_O_RDONLY | FS_O_BINARY);
    if (file == nullptr) {
        LOG_E("failed to open file \"%S\"\n", module->path);
        return fail();
    }

    pe_nt_headers32 headers;
    uint32_t header_end = 0;
    if (module_check_headers(file, &headers, &header_end) != 0) {
        LOG_E("failed to check module headers\n");
        return fail();
    }
    const pe_optional_header32& optional = headers.optional_header;
    const pe_data_directory& relocations = optional.data_directory[PE_DIRECTORY_BASERELOC];
    const uint32_t size = optional.size_of_image;
    const uint32_t section_count = headers.file_header.number_of_sections;
    const uint64_t headers_size = uint64_t{header_end} + uint64_t{section_count} * sizeof(pe_section_header);
    if (size == 0 || size >= 0x80000000u || headers_size > size) {
        LOG_E("invalid image size 0x%08x\n", size);
        return fail();
    }

    uint8_t* image;
    uint32_t base;
    if (image_memory != nullptr) {
        base = optional.image_base;
        if (base < LOWEST_IMAGE_BASE || base % IMAGE_PAGE_SIZE != 0 || uint64_t{base} + size > GUEST_SPACE_END) {
            LOG_E("invalid image base 0x%08x\n", base);
            return fail();
        }
        image = static_cast<uint8_t*>(image_memory);
        if (image != memory_base + base) {
            LOG_E("image memory does not lie at 0x%08x\n", base);
            return fail();
        }
        // The caller sized the memory from the same headers; a file changed in between, or
        // memory never committed, must not be written.
        if (!memory_is_accessible(image, size, true)) {
            LOG_E("image memory 0x%08x+0x%08x is not committed\n", base, size);
            return fail();
        }
    } else {
        if (relocations.size == 0) {
            LOG_E("failed to allocate memory @ 0x%08x\n", optional.image_base);
            return fail();
        }
        // At least 64 KiB, so that the heap's page block lies on a 64 KiB boundary as
        // Windows maps images.
        uint64_t block_size = uint64_t{size} + optional.section_alignment;
        if (block_size < MODULE_IMAGE_ALIGNMENT) {
            block_size = MODULE_IMAGE_ALIGNMENT;
        }
        allocated = static_cast<uint8_t*>(heap_alloc(heap, block_size));
        if (allocated == nullptr) {
            LOG_E("failed to allocate memory for image\n");
            return fail();
        }
        image = allocated;
        base = static_cast<uint32_t>(image - memory_base);
    }

    // The header area as Windows maps it: SizeOfHeaders bytes, at least the NT headers.
    libc::memset(image, 0, size);
    uint64_t header_bytes = optional.size_of_headers > header_end ? optional.size_of_headers : header_end;
    if (header_bytes > size) {
        header_bytes = size;
    }
    const int64_t header_read = fs_read(file, image, header_bytes);
    if (header_read < static_cast<int64_t>(header_end)) {
        LOG_E("failed to read headers\n");
        return fail();
    }
    write_u32(image + header_end - headers.file_header.size_of_optional_header +
                  offsetof(pe_optional_header32, image_base),
              base);

    auto* sections = reinterpret_cast<pe_section_header*>(image + header_end);
    const uint64_t table_size = uint64_t{section_count} * sizeof(pe_section_header);
    if (fs_seek(file, header_end, FS_SEEK_SET) != 0 ||
        fs_read(file, sections, table_size) != static_cast<int64_t>(table_size)) {
        LOG_E("failed to get section headers\n");
        return fail();
    }
    LOG_D("[%S]\n", module->path);
    uint32_t failed_section = 0;
    if (load_sections(file, image, size, optional.section_alignment, first_section_address(optional, headers_size),
                      sections, section_count, &failed_section) != 0) {
        LOG_E("failed to load section %u\n", failed_section);
        return fail();
    }

    if (base != optional.image_base) {
        LOG_I("relocate image base from 0x%08x to 0x%08x\n", optional.image_base, base);
        if (relocate_image(image, size, relocations, base - optional.image_base) != 0) {
            return fail();
        }
    }
    fs_close(file);
    file = nullptr;

    if (module_name_from_path(module->path, module->name, MODULE_NAME_UNITS) != 0) {
        LOG_E("failed to extract module name of \"%S\"\n", module->path);
        return fail();
    }

    module->memory_base = memory_base;
    module->image = image;
    module->image_size = size;
    module->image_base = base;
    module->entry_point = optional.address_of_entry_point;
    module->os_version = (uint32_t{optional.major_operating_system_version} << 16) |
                         optional.minor_operating_system_version;
    module->thread_calls = 1;
    module->stack_reserve = optional.size_of_stack_reserve;
    module->loader_argument = loader_argument;
    module->import_directory = optional.data_directory[PE_DIRECTORY_IMPORT];
    module->export_directory = optional.data_directory[PE_DIRECTORY_EXPORT];
    module->resource_directory = optional.data_directory[PE_DIRECTORY_RESOURCE];
    module->tls_directory = optional.data_directory[PE_DIRECTORY_TLS];
    module->attach = nullptr;

    if (check_export_directory(image, size, module->export_directory) != 0 ||
        check_tls_directory(image, size, base, module->tls_directory) != 0) {
        return fail();
    }
    try {
        if (module_resolve_imports(module, resolver, resolver_context) != 0) {
            return fail();
        }
    } catch (...) {
        // An unresolved import stops the guest; the record and image go with it.
        fail();
        throw;
    }
    LOG_I("\"%S\" is loaded to 0x%08x-0x%08x\n", module->name, base, base + size - 1);
    return module;
}

int module_resolve_imports(module_context* module, import_resolver resolver, void* resolver_context)
{
    const pe_data_directory& directory = module->import_directory;
    if (directory.size == 0) {
        return 0;
    }
    uint8_t* image = module->image;
    const uint32_t size = module->image_size;

    // The descriptors up to the one with Name 0, each checked before use.
    uint32_t count = 0;
    for (;; ++count) {
        const uint64_t offset = uint64_t{directory.rva} + uint64_t{count} * sizeof(pe_import_descriptor);
        if (!in_image(size, offset, sizeof(pe_import_descriptor))) {
            LOG_E("import descriptor at 0x%08llx outside the image\n", static_cast<unsigned long long>(offset));
            return -1;
        }
        pe_import_descriptor descriptor;
        libc::memcpy(&descriptor, image + offset, sizeof descriptor);
        if (descriptor.name == 0) {
            break;
        }
        if (!string_in_image(image, size, descriptor.name)) {
            LOG_E("import name at 0x%08x outside the image\n", descriptor.name);
            return -1;
        }
    }

    auto descriptor_at = [&](uint32_t index) {
        pe_import_descriptor descriptor;
        libc::memcpy(&descriptor, image + directory.rva + index * sizeof(pe_import_descriptor), sizeof descriptor);
        return descriptor;
    };

    // Every DLL first, so that all are loaded before any symbol is bound.
    for (uint32_t i = 0; i < count; ++i) {
        const char* dll = reinterpret_cast<const char*>(image + descriptor_at(i).name);
        char16_t* name = i18n_ansi_to_utf16_dup(dll, -1);
        if (name == nullptr) {
            LOG_E("failed to convert import name \"%s\"\n", dll);
            return -1;
        }
        resolver(module, resolver_context, name, 0);
        i18n_free(name);
    }

    for (uint32_t i = 0; i < count; ++i) {
        const pe_import_descriptor descriptor = descriptor_at(i);
        const char* dll = reinterpret_cast<const char*>(image + descriptor.name);
        const uint32_t table = descriptor.original_first_thunk != 0 ? descriptor.original_first_thunk
                                                                      : descriptor.first_thunk;
        char16_t* name = i18n_ansi_to_utf16_dup(dll, -1);
        if (name == nullptr) {
            LOG_E("failed to convert import name \"%s\"\n", dll);
            return -1;
        }
        int result = 0;
        try {
            for (uint32_t slot = 0;; ++slot) {
                const uint64_t address_slot = uint64_t{descriptor.first_thunk} + 4ull * slot;
                const uint64_t lookup_slot = uint64_t{table} + 4ull * slot;
                if (!in_image(size, address_slot, 4) || !in_image(size, lookup_slot, 4)) {
                    LOG_E("import table of \"%s\" outside the image\n", dll);
                    result = -1;
                    break;
                }
                if (read_u32(image + address_slot) == 0) {
                    break;
                }
                const uint32_t lookup = read_u32(image + lookup_slot);
                int address;
                if ((lookup & 0x80000000u) != 0) {
                    const uint32_t ordinal = lookup & 0xFFFF;
                    address = resolver(module, resolver_context, name, ordinal);
                    if (address == -1) {
                        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to resolve \"#%u\" (@ %s)", ordinal, dll);
                    }
                } else {
                    if (lookup > size - 2 || !string_in_image(image, size, lookup + 2)) {
                        LOG_E("import name entry 0x%08x of \"%s\" outside the image\n", lookup, dll);
                        result = -1;
                        break;
                    }
                    const char* symbol = reinterpret_cast<const char*>(image + lookup + 2);
                    address = resolver(module, resolver_context, name, reinterpret_cast<uintptr_t>(symbol));
                    if (address == -1) {
                        vm_raise_error(ERROR_CATEGORY_WIN32, "Failed to resolve \"%s\" (@ %s)", symbol, dll);
                    }
                }
                write_u32(image + address_slot, static_cast<uint32_t>(address));
            }
        } catch (...) {
            i18n_free(name);
            throw;
        }
        i18n_free(name);
        if (result != 0) {
            return -1;
        }
    }
    return 0;
}

int load_tls_section(module_context* module, process_context* process, void** tls_block)
{
    static const char* const function = "load_tls_section";
    if (module->tls_directory.size == 0) {
        void* block = process_alloc(process, sizeof(pe_tls_directory32));
        if (block == nullptr) {
            LOG_E("%s: failed to allocate memory\n", function);
            return -1;
        }
        libc::memset(block, 0, sizeof(pe_tls_directory32));
        *tls_block = block;
        return 0;
    }
    // The image is guest-writable: check again everything the copy depends on.
    const uint8_t* image = module->image;
    const uint32_t size = module->image_size;
    const uint32_t base = module->image_base;
    if (!in_image(size, module->tls_directory.rva, sizeof(pe_tls_directory32))) {
        LOG_E("%s: directory outside the image\n", function);
        return -1;
    }
    pe_tls_directory32 tls;
    libc::memcpy(&tls, image + module->tls_directory.rva, sizeof tls);
    if (tls.start_address_of_raw_data == 0) {
        LOG_E("%s: StartAddressOfRawData=0\n", function);
        return -1;
    }
    if (tls.end_address_of_raw_data == 0) {
        LOG_E("%s: EndAddressOfRawData=0\n", function);
        return -1;
    }
    if (tls.address_of_index == 0) {
        LOG_E("%s: AddressOfIndex=0\n", function);
        return -1;
    }
    if (tls.address_of_callbacks == 0) {
        LOG_E("%s: AddressOfCallBacks=0\n", function);
        return -1;
    }
    if (tls.size_of_zero_fill != 0) {
        LOG_E("%s: SizeOfZeroFill=%u\n", function, tls.size_of_zero_fill);
        return -1;
    }
    if (tls.address_of_callbacks < base || !in_image(size, tls.address_of_callbacks - base, 4)) {
        LOG_E("%s: AddressOfCallBacks outside the image\n", function);
        return -1;
    }
    if (read_u32(image + (tls.address_of_callbacks - base)) != 0) {
        LOG_E("%s: TLS Callbacks are not supported\n", function);
        return -1;
    }
    if (tls.start_address_of_raw_data < base || tls.end_address_of_raw_data < tls.start_address_of_raw_data ||
        !in_image(size, tls.start_address_of_raw_data - base,
                  tls.end_address_of_raw_data - tls.start_address_of_raw_data)) {
        LOG_E("%s: template outside the image\n", function);
        return -1;
    }
    const uint32_t length = tls.end_address_of_raw_data - tls.start_address_of_raw_data;
    auto* block = static_cast<uint8_t*>(process_alloc(process, uint64_t{sizeof tls} + length));
    if (block == nullptr) {
        LOG_E("%s: failed to allocate memory\n", function);
        return -1;
    }
    libc::memcpy(block + sizeof tls, image + (tls.start_address_of_raw_data - base), length);
    tls.start_address_of_raw_data = static_cast<uint32_t>(block - process_get_base(process)) + sizeof tls;
    tls.end_address_of_raw_data = tls.start_address_of_raw_data + length;
    libc::memcpy(block, &tls, sizeof tls);
    *tls_block = block;
    return 0;
}

module_context* module_get_tls_link(module_context* module)
{
    (void)module;
    return nullptr;
}

} // namespace ruk::vm
