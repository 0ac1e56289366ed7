// Questions asked of a loaded module: accessors, exports by name and ordinal, resources,
// DllMain notifications and the diagnostic stop for a guest that went astray.
//
// The image is guest memory that guest code may have written since it was loaded, so the
// lookups check every table and offset against the image before they read it.
#include "vm/module.h"

#include "platform/libc.h"
#include "vm/call.h"
#include "vm/cpu/cpu.h"
#include "vm/cpu/cpu_context.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/module_image.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

namespace ruk::vm {

namespace {

// Failure is all ones rather than 0. module_get_proc_address and module_get_proc_by_ordinal pass
// this value straight on, so their callers must compare with it and not test for zero.
constexpr uint32_t LOOKUP_FAILED = 0xFFFFFFFFu;
// Forward chains longer than this are refused (they would be a loop).
constexpr int MAX_FORWARD_DEPTH = 8;
// The same top bit serves two fields. In offset_to_data it says that the entry leads to a further
// directory, in name it says that the entry is named by a string. The low 31 bits are then an
// offset from the resource root, not an RVA.
constexpr uint32_t RESOURCE_SUBDIRECTORY = 0x80000000u;
constexpr uint32_t RESOURCE_NAME_STRING = 0x80000000u;

using module_image::in_image;
using module_image::read_u16;
using module_image::read_u32;
using module_image::string_in_image;

// The export directory of a module with its tables checked against the image; false when
// the module has none or it is malformed.
bool read_exports(module_context* module, pe_export_directory* exports)
{
    // The rules for the tables: an empty directory counts as no exports, and the directory itself
    // must fit before it is copied out. Callers may index the three tables freely up to the counts
    // in `exports` once this returns true.
    const uint32_t size = module->image_size;
    if (module->export_directory.size == 0 ||
        !in_image(size, module->export_directory.rva, sizeof(pe_export_directory))) {
        return false;
    }
    // The copy fixes the counts and table addresses, so the values checked below are the ones the
    // lookups use, even if guest code writes to the directory meanwhile.
    libc::memcpy(exports, module->image + module->export_directory.rva, sizeof *exports);
    // The products are taken in 64 bits. In 32 bits a count of 0x40000000 times 4 would wrap to 0
    // and pass as an empty table.
    return in_image(size, exports->address_of_functions, uint64_t{4} * exports->number_of_functions) &&
           in_image(size, exports->address_of_names, uint64_t{4} * exports->number_of_names) &&
           in_image(size, exports->address_of_name_ordinals, uint64_t{2} * exports->number_of_names);
}

// Declared ahead because the lookups and resolve_forwarder call each other: a lookup that hits a
// forwarder starts a new lookup in another module.
uint32_t lookup_by_name(module_context* module, const char* name, int depth);
uint32_t lookup_by_ordinal(module_context* module, uint32_t ordinal, int depth);

// An export whose address lies inside the export directory is a forwarder: the string
// "DLL.Name" or "DLL.#ordinal". It is resolved in the DLL of that name when the current
// process has loaded it, and refused otherwise, so that no caller ever jumps into the
// string. Logs one line on failure.
uint32_t resolve_forwarder(module_context* module, uint32_t rva, int depth)
{
    const uint8_t* image = module->image;
    const uint32_t size = module->image_size;
    if (!string_in_image(image, size, rva)) {
        LOG_E("invalid forwarded export at 0x%08x (@ %S)\n", rva, module->name);
        return LOOKUP_FAILED;
    }
    const char* target = reinterpret_cast<const char*>(image + rva);
    const char* dot = libc::strchr(target, '.');
    // Both halves must be non-empty, and the DLL part must be shorter than MODULE_NAME_UNITS so
    // that its closing NUL still fits into `dll` below. The first dot splits the string: "A.B.C"
    // asks DLL "A" for the export "B.C".
    if (dot == nullptr || dot == target || dot[1] == 0 || dot - target >= static_cast<ptrdiff_t>(MODULE_NAME_UNITS)) {
        LOG_E("invalid forwarded export \"%s\" (@ %S)\n", target, module->name);
        return LOOKUP_FAILED;
    }
    // The public functions start at depth 0 and each hop adds 1, so hops are made at depths 0 to 7
    // and a ninth forwarder in a row is refused. Without this limit, two exports that forward to
    // each other would recurse until the host stack ran out.
    if (depth >= MAX_FORWARD_DEPTH) {
        LOG_E("forwarded export \"%s\" loops (@ %S)\n", target, module->name);
        return LOOKUP_FAILED;
    }
    // The search uses the process bound to the calling thread. Without one, `forward` stays NULL
    // and the export is refused like one whose DLL is not loaded.
    process_context* process = thread_get_binding().process;
    module_context* forward = nullptr;
    if (process != nullptr) {
        char16_t dll[MODULE_NAME_UNITS];
        const auto length = static_cast<size_t>(dot - target);
        for (size_t i = 0; i < length; ++i) {
            // Widened through unsigned char so that a byte such as 0xE9 becomes 0x00E9; a
            // sign-extended char would give 0xFFE9.
            dll[i] = static_cast<unsigned char>(target[i]);
        }
        dll[length] = 0;
        forward = process_find_module(process, dll);
    }
    if (forward == nullptr) {
        LOG_E("failed to resolve forwarded export \"%s\" (@ %S)\n", target, module->name);
        return LOOKUP_FAILED;
    }
    if (dot[1] == '#') {
        uint32_t ordinal = 0;
        const char* p = dot + 2;
        if (*p == 0) {
            LOG_E("invalid forwarded export \"%s\" (@ %S)\n", target, module->name);
            return LOOKUP_FAILED;
        }
        for (; *p != 0; ++p) {
            // The range test comes before the multiplication, so `ordinal` is at most 65535 * 10 +
            // 9 = 655359 and cannot overflow. "#700000" is refused at its sixth digit, when the
            // value is already 70000. A five-digit value above 0xFFFF leaves the loop and is left
            // to the table check in lookup_by_ordinal.
            if (*p < '0' || *p > '9' || ordinal > 0xFFFF) {
                LOG_E("invalid forwarded export \"%s\" (@ %S)\n", target, module->name);
                return LOOKUP_FAILED;
            }
            ordinal = ordinal * 10 + static_cast<uint32_t>(*p - '0');
        }
        return lookup_by_ordinal(forward, ordinal, depth + 1);
    }
    return lookup_by_name(forward, dot + 1, depth + 1);
}

uint32_t export_address(module_context* module, uint32_t rva, int depth)
{
    const pe_data_directory& directory = module->export_directory;
    // Testing the lower bound first keeps the subtraction from wrapping, and no end address has to
    // be computed that could overflow. With a directory at 0x2000 of size 0x100, RVA 0x20FF is a
    // forwarder and 0x2100 is an ordinary export.
    if (rva >= directory.rva && rva - directory.rva < directory.size) {
        return resolve_forwarder(module, rva, depth);
    }
    return module->image_base + rva;
}

uint32_t lookup_by_name(module_context* module, const char* name, int depth)
{
    pe_export_directory exports;
    if (read_exports(module, &exports)) {
        const uint8_t* image = module->image;
        // A linear scan, so a name is found even when the name table is not sorted. An entry that
        // is damaged or leads to an empty slot is skipped, and the search goes on with the next
        // one.
        for (uint32_t i = 0; i < exports.number_of_names; ++i) {
            const uint32_t name_rva = read_u32(image + exports.address_of_names + 4 * i);
            // The string must be known to end inside the image before strcmp may read it.
            if (!string_in_image(image, module->image_size, name_rva) ||
                libc::strcmp(reinterpret_cast<const char*>(image + name_rva), name) != 0) {
                continue;
            }
            // The name-ordinal table holds plain indexes into the function table. The directory's
            // base is not subtracted here, unlike in lookup_by_ordinal.
            const uint16_t index = read_u16(image + exports.address_of_name_ordinals + 2 * i);
            if (index >= exports.number_of_functions) {
                continue;
            }
            const uint32_t rva = read_u32(image + exports.address_of_functions + 4 * index);
            if (rva != 0) {
                // Returned even when it is LOOKUP_FAILED: the forwarder code has logged its own
                // line by then, so the message below is left to names that this module does not
                // export.
                return export_address(module, rva, depth);
            }
        }
    }
    LOG_E("failed to get proc address of \"%s\" (@ %S)\n", name, module->name);
    return LOOKUP_FAILED;
}

uint32_t lookup_by_ordinal(module_context* module, uint32_t ordinal, int depth)
{
    pe_export_directory exports;
    if (read_exports(module, &exports)) {
        // Ordinals count from the directory's base: with base 1, ordinal 5 is slot 4. An ordinal
        // below the base wraps to a huge index here, which the first test of the next line
        // rejects.
        const uint32_t index = ordinal - exports.base;
        if (ordinal >= exports.base && index < exports.number_of_functions) {
            const uint32_t rva = read_u32(module->image + exports.address_of_functions + 4 * index);
            // An RVA of 0 marks a gap in the ordinal range. It must fail here, or the caller would
            // get the image base as the export's address.
            if (rva != 0) {
                return export_address(module, rva, depth);
            }
        }
    }
    LOG_E("failed to get proc address of ordinal #%u (@ %S)\n", ordinal, module->name);
    return LOOKUP_FAILED;
}

// Compares a resource directory entry's name with the query: an id, or a string that
// matches when each query unit equals the stored unit or lies 0x20 above it.
bool resource_name_matches(const uint8_t* image, uint32_t size, uint32_t root, uint32_t entry_name, uintptr_t query)
{
    // Values up to 0xFFFF are ids, larger ones are pointers to a NUL-terminated string, as in the
    // Win32 resource calls. An id never matches an entry that is named by a string, nor the other
    // way round.
    if (query <= 0xFFFF) {
        return (entry_name & RESOURCE_NAME_STRING) == 0 && (entry_name & 0xFFFF) == query;
    }
    if ((entry_name & RESOURCE_NAME_STRING) == 0) {
        return false;
    }
    const uint64_t offset = uint64_t{root} + (entry_name & ~RESOURCE_NAME_STRING);
    if (!in_image(size, offset, 2)) {
        return false;
    }
    // A stored name is a 16-bit unit count followed by that many units without a closing NUL, so
    // the count has to be checked against the image before the units are read.
    const uint16_t length = read_u16(image + offset);
    if (!in_image(size, offset + 2, uint64_t{2} * length)) {
        return false;
    }
    const auto* text = reinterpret_cast<const char16_t*>(query);
    for (uint32_t i = 0; i < length; ++i) {
        const uint16_t stored = read_u16(image + offset + 2 + 2 * i);
        const char16_t unit = text[i];
        // The test for 0 stops at the end of a query shorter than the stored name, before anything
        // behind it is read. A stored "ICON" is found by "ICON", "Icon" and "icon".
        if (unit == 0 || (unit != stored && unit != stored + 0x20)) {
            return false;
        }
    }
    // All stored units matched, so the query must end here too; otherwise "ICONS" would find
    // "ICON".
    return text[length] == 0;
}

// Reads the header of the resource directory at `offset` from the root; false when it
// does not lie in the image.
bool read_resource_directory(const uint8_t* image, uint32_t size, uint32_t root, uint32_t offset, uint32_t* count)
{
    const uint64_t at = uint64_t{root} + offset;
    if (!in_image(size, at, sizeof(pe_resource_directory))) {
        return false;
    }
    pe_resource_directory directory;
    libc::memcpy(&directory, image + at, sizeof directory);
    *count = uint32_t{directory.number_of_named_entries} + directory.number_of_id_entries;
    // Covers the whole entry array, which is what allows resource_entry_at to read without checks
    // for each index below `*count`.
    return in_image(size, at + sizeof directory, uint64_t{*count} * sizeof(pe_resource_directory_entry));
}

// Does no checking: read_resource_directory must have accepted `directory`, and `index` must be
// below the count it gave. `directory` is an offset from the resource root.
pe_resource_directory_entry resource_entry_at(const uint8_t* image, uint32_t root, uint32_t directory, uint32_t index)
{
    pe_resource_directory_entry entry;
    libc::memcpy(&entry, image + root + directory + sizeof(pe_resource_directory) + index * sizeof entry, sizeof entry);
    return entry;
}

} // namespace

uint8_t* module_get_image(module_context* module)
{
    return module->image;
}

uint32_t module_get_image_base(module_context* module)
{
    return module->image_base;
}

uint32_t module_get_image_size(module_context* module)
{
    return module->image_size;
}

uint32_t module_get_entry_point(module_context* module)
{
    return module->image_base + module->entry_point;
}

const char16_t* module_get_name(module_context* module)
{
    return module->name;
}

const char16_t* module_get_path(module_context* module)
{
    return module->path;
}

uint32_t module_get_os_version(module_context* module)
{
    return module->os_version;
}

uint32_t module_get_stack_reserve(module_context* module)
{
    return module->stack_reserve;
}

// `version` may be NULL when the caller only wants the return value, which is the built-in flag
// and not a status.
uint8_t module_get_version(module_context* module, uint64_t* version)
{
    if (version != nullptr) {
        *version = module->version;
    }
    return module->builtin;
}

uint32_t module_get_proc_address(module_context* module, const char* name)
{
    return lookup_by_name(module, name, 0);
}

void* module_get_proc_host(module_context* module, const char* name)
{
    const uint32_t address = lookup_by_name(module, name, 0);
    // Tested before the address is used, because LOOKUP_FAILED added to memory_base would look
    // like an ordinary host pointer.
    if (address == LOOKUP_FAILED) {
        return nullptr;
    }
    uint8_t* host = module->memory_base + address;
    if (!memory_is_valid_range(host, 1)) {
        LOG_E("failed to get proc address of \"%s\" (@ %S)\n", name, module->name);
        return nullptr;
    }
    return host;
}

uint32_t module_get_proc_by_ordinal(module_context* module, uint32_t ordinal)
{
    return lookup_by_ordinal(module, ordinal, 0);
}

// Walks the three directory levels type, name and language. The language is not chosen by the
// caller: the first usable one wins. `entry` is written only on success, and its pointers refer to
// the image itself, so they are valid only as long as the image is.
int module_find_resource(module_context* module, uintptr_t type, uintptr_t name, resource_entry* entry)
{
    if (module->resource_directory.size == 0) {
        LOG_E("no resource found\n");
        return -1;
    }
    const uint8_t* image = module->image;
    const uint32_t size = module->image_size;
    const uint32_t root = module->resource_directory.rva;

    uint32_t count = 0;
    if (!read_resource_directory(image, size, root, 0, &count)) {
        return -1;
    }
    uint32_t names = 0;
    bool found_type = false;
    for (uint32_t i = 0; i < count; ++i) {
        const pe_resource_directory_entry type_entry = resource_entry_at(image, root, 0, i);
        if (!resource_name_matches(image, size, root, type_entry.name, type)) {
            continue;
        }
        if ((type_entry.offset_to_data & RESOURCE_SUBDIRECTORY) == 0) {
            return -1;
        }
        names = type_entry.offset_to_data & ~RESOURCE_SUBDIRECTORY;
        found_type = true;
        break;
    }
    uint32_t name_count = 0;
    // `found_type` has to be tested separately, since `names` is still 0 when no type matched and
    // offset 0 is the root directory, which would then be searched as a list of names.
    if (!found_type || !read_resource_directory(image, size, root, names, &name_count)) {
        return -1;
    }
    for (uint32_t i = 0; i < name_count; ++i) {
        const pe_resource_directory_entry name_entry = resource_entry_at(image, root, names, i);
        if (!resource_name_matches(image, size, root, name_entry.name, name)) {
            continue;
        }
        if ((name_entry.offset_to_data & RESOURCE_SUBDIRECTORY) == 0) {
            return -1;
        }
        const uint32_t languages = name_entry.offset_to_data & ~RESOURCE_SUBDIRECTORY;
        uint32_t language_count = 0;
        if (!read_resource_directory(image, size, root, languages, &language_count)) {
            return -1;
        }
        for (uint32_t j = 0; j < language_count; ++j) {
            const pe_resource_directory_entry language = resource_entry_at(image, root, languages, j);
            // Only an entry with a numeric language id that leads straight to data is taken;
            // others are passed over.
            if ((language.name & RESOURCE_NAME_STRING) != 0 ||
                (language.offset_to_data & RESOURCE_SUBDIRECTORY) != 0) {
                continue;
            }
            const uint64_t data_entry = uint64_t{root} + language.offset_to_data;
            if (!in_image(size, data_entry, sizeof(pe_resource_data_entry))) {
                return -1;
            }
            pe_resource_data_entry data;
            libc::memcpy(&data, image + data_entry, sizeof data);
            // Unlike the directory offsets, this one is an RVA counted from the start of the
            // image, so the root is not added.
            if (!in_image(size, data.offset_to_data, data.size)) {
                return -1;
            }
            entry->data_entry = reinterpret_cast<const pe_resource_data_entry*>(image + data_entry);
            entry->data = image + data.offset_to_data;
            entry->size = data.size;
            return 0;
        }
    }
    return -1;
}

namespace {

// A thread that ended through ExitProcess or ExitThread still owes its DllMain calls (the
// detach calls of its start sequence): the stop that ended its guest code is lifted for
// the call and put back after it. A terminated thread runs no guest code any more.
class exit_stop_lift {
public:
    exit_stop_lift(thread_context* thread, cpu_context* cpu)
    {
        // Nothing is lifted when the CPU is not stopped, when the stop did not come from the
        // thread's own exit, or when the thread has been terminated.
        if (cpu == nullptr || cpu_is_running(cpu) || !thread_has_exited(thread) || !thread_is_running(thread)) {
            return;
        }
        cpu_clear_stop(cpu);
        // A termination that arrived between the first test and cpu_clear_stop had its stop
        // request cleared with the old one, so the state is read again. `cpu_` stays NULL on this
        // path and the destructor does nothing.
        if (!thread_is_running(thread)) {
            // Terminated meanwhile: its stop stays.
            cpu_request_stop(cpu);
            return;
        }
        cpu_ = cpu;
    }
    // Runs on each way out of the call, also when an exception unwinds it, so the thread cannot go
    // on running guest code after its detach call.
    ~exit_stop_lift()
    {
        if (cpu_ != nullptr) {
            cpu_request_stop(cpu_);
        }
    }
    exit_stop_lift(const exit_stop_lift&) = delete;
    exit_stop_lift& operator=(const exit_stop_lift&) = delete;

private:
    cpu_context* cpu_ = nullptr;
};

} // namespace

// Returns 0 for success and -1 for failure of a guest DllMain, while a built-in module's attach
// result is passed on unchanged. `attach` decides which way is taken.
int module_call_dllmain(module_context* module, thread_context* thread, uint32_t reason)
{
    if (module->attach != nullptr) {
        // Built-in attach routines run as host code; whatever they do to the guest stack,
        // the caller gets its ESP back.
        cpu_context* cpu = thread_get_cpu(thread);
        const uint32_t esp = cpu != nullptr ? cpu->esp : 0;
        const int result = module->attach(thread, module, reason);
        if (cpu != nullptr) {
            cpu->esp = esp;
        }
        return result;
    }
    // A DLL without an entry point has no DllMain, which counts as success. Calling on would run
    // the image base, that is the header bytes, as code.
    if (module->entry_point == 0) {
        return 0;
    }
    try {
        cpu_context* cpu = thread_get_cpu(thread);
        // Must come before the running test below, which would otherwise skip the detach calls of
        // a thread that ended itself.
        exit_stop_lift lift(thread, cpu);
        if (cpu != nullptr && !cpu_is_running(cpu)) {
            // A terminated thread calls nothing; that is no failure of the DLL.
            return 0;
        }
        const uint32_t result =
            thread_call_stdcall(thread, module->image_base + module->entry_point, 3, uint64_t{module->image_base},
                                uint64_t{reason}, uint64_t{0});
        // DllMain's TRUE or FALSE becomes 0 or -1, for every reason code and not just for process
        // attach.
        return result != 0 ? 0 : -1;
    } catch (vm_fatal_exception) {
        return -1;
    }
}

int module_process_attach(module_context* module, thread_context* thread)
{
    return module_call_dllmain(module, thread, win32::DLL_PROCESS_ATTACH);
}

int module_thread_attach(module_context* module, thread_context* thread)
{
    // Cleared by module_disable_thread_calls. It gates only the two thread notifications; process
    // attach and detach are sent regardless.
    if (module->thread_calls == 0) {
        return 0;
    }
    return module_call_dllmain(module, thread, win32::DLL_THREAD_ATTACH);
}

int module_thread_detach(module_context* module, thread_context* thread)
{
    if (module->thread_calls == 0) {
        return 0;
    }
    return module_call_dllmain(module, thread, win32::DLL_THREAD_DETACH);
}

int module_process_detach(module_context* module, thread_context* thread)
{
    return module_call_dllmain(module, thread, win32::DLL_PROCESS_DETACH);
}

void module_disable_thread_calls(module_context* module)
{
    module->thread_calls = 0;
}

// Describes the instruction at EIP in the log where it can, then shuts the CPU down in every case.
// The mask 0xC7 drops the operation bits of the second byte, so FF 15 (call), FF 25 (jump) and FF
// 35 (push) all give 5.
void ruk_w32api_shutdown(cpu_context* cpu, uint8_t* memory_base)
{
    const uint32_t eip = cpu->eip;
    const uint8_t* code = memory_base + eip;
    // An indirect call, jump or push through an absolute address: FF /r with mod 00, r/m 101.
    if (memory_is_valid_range(code, 6) && code[0] == 0xFF && (code[1] & 0xC7) == 5) {
        // The operand follows the two opcode bytes and is the guest address of a pointer slot,
        // such as an import table entry. The slot's content is then the address of the thunk
        // block, so two reads are needed, each after its own range check.
        const uint32_t pointer = read_u32(code + 2);
        uint32_t block_address = 0;
        thunk_entry entry{};
        bool is_block = false;
        if (memory_is_valid_range(memory_base + pointer, 4)) {
            block_address = read_u32(memory_base + pointer);
            const uint8_t* block = memory_base + block_address;
            // The names and the function come from the registry, never from the block.
            is_block = memory_is_valid_range(block, THUNK_BLOCK_SIZE) && read_u32(block) == THUNK_BLOCK_MAGIC &&
                       thunk_registry_find(memory_base, block_address, &entry);
        }
        if (is_block) {
            // Only the low 32 bits of the host address go into the log line; an export without a
            // host function shows as 00000000.
            const auto function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry.function));
            const char* dll = entry.dll_name != nullptr ? entry.dll_name : "?";
            if (entry.export_name != nullptr) {
                LOG_E("failed to call thunk block (%08x->%08x: %s.%s)\n", eip, function, dll, entry.export_name);
            } else {
                // The ordinal follows the 4-byte kind in the block. It is read from guest memory
                // and used for the message only.
                const uint16_t ordinal = read_u16(memory_base + block_address + 4);
                LOG_E("failed to call thunk block (%08x->%08x: %s.#%u)\n", eip, function, dll, ordinal);
            }
        } else {
            LOG_E("invalid EIP 0x%08x\n", eip);
        }
    }
    cpu_shutdown(cpu);
}

} // namespace ruk::vm
