// Loading into a guest process: creation from an executable, LoadLibrary, the import
// resolver, the module lookups and the DllMain notifications of the start sequence.
//
// Where a DLL comes from, in this order: a module already loaded in the process; a file of
// that name at the root of the importing module's drive; a built-in module descriptor, for
// which a guest image of thunk blocks is synthesised. Nothing else: an import that none of
// them gives makes the loader stop with "Failed to resolve ...".
#include "vm/process_lifecycle.h"

#include "vm/codegen/predecode.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/module_builtin.h"
#include "vm/thread.h"
#include "vm/win32/builtin_registry.h"
#include "vm/win32/teb.h"

namespace ruk::vm {

namespace {

constexpr uint32_t NORMALISED_UNITS = 1024;
// DLLs that import one another load depth-first, each registered only once its own
// imports are bound: a DLL whose imports lead back to itself would load for ever. The
// files in the chain being loaded on this thread (normalised paths) are kept here; an
// import of one of them, or a chain deeper than this, is refused.
constexpr int MAX_IMPORT_DEPTH = 32;
thread_local const char16_t* g_import_chain[MAX_IMPORT_DEPTH];
thread_local int g_import_depth = 0;

struct import_chain_scope {
    explicit import_chain_scope(const char16_t* path) { g_import_chain[g_import_depth++] = path; }
    ~import_chain_scope() { --g_import_depth; }
    import_chain_scope(const import_chain_scope&) = delete;
    import_chain_scope& operator=(const import_chain_scope&) = delete;
};

bool in_import_chain(const char16_t* path)
{
    for (int i = 0; i < g_import_depth; ++i) {
        if (i18n_wcscmp(g_import_chain[i], path) == 0) {
            return true;
        }
    }
    return false;
}

bool is_executable(process_context* process, module_context* module)
{
    return module_get_entry_point(module) == process_get_entry_point(process);
}

// A file-loaded module joins the TLS-module chain and is pre-translated as a whole.
void adopt_file_module(process_context* process, module_context* module)
{
    process_add_tls_module(process, module);
    codegen_predecode_module(process_get_codegen(process), module);
}

// Whether a DLL file exists at `path` (normalised). Most DLLs an app imports are built in,
// so looking for a file first and finding none is the usual case, not an error.
bool module_file_exists(process_context* process, const char16_t* path)
{
    fs_file* file = fs_open(process_get_fs_context(process), path, FS_O_RDONLY | FS_O_BINARY);
    if (file != nullptr) {
        fs_close(file);
        return true;
    }
    LOG_D("no file \"%S\"\n", path);
    return false;
}

// Synthesises the built-in module registered under `name`; NULL when none is registered
// or the image cannot be built.
module_context* create_builtin(process_context* process, const char16_t* name)
{
    const builtin_module_descriptor* descriptor = win32_find_builtin(name);
    if (descriptor == nullptr) {
        return nullptr;
    }
    module_context* module = module_create_builtin(process_get_heap(process), descriptor, process_get_base(process),
                                                   nullptr, process_resolve_import, process);
    // kernel32 holds the code that threads return to from their start routine.
    if (module != nullptr && descriptor == win32_find_builtin(u"kernel32.dll") &&
        module_builtin_add_thread_end(module, "ExitThread") != 0) {
        LOG_W("kernel32 has no thread-end code: threads return to the run loop\n");
    }
    return module;
}

} // namespace

// Lookups ----------------------------------------------------------------------------

module_context* process_find_module(process_context* process, const char16_t* name)
{
    if (process == nullptr) {
        return nullptr;
    }
    if (name == nullptr) {
        module_context* main_module = process_get_main_module(process);
        if (main_module == nullptr) {
            return nullptr;
        }
        name = module_get_name(main_module);
    }
    // A name that cannot be normalised (too long, bad) is still compared as a name.
    char16_t normalised[NORMALISED_UNITS];
    const char16_t* path = nullptr;
    if (i18n_wcslen(name) < FS_PATH_UNITS &&
        fs_real_path(process_get_fs_context(process), name, normalised, u'\\') == 0) {
        path = normalised;
    }
    module_context* found = nullptr;
    process_lock(process);
    uint32_t count = process_get_module_count(process);
    for (uint32_t i = 0; i < count && found == nullptr; ++i) {
        module_context* module = process_get_module(process, i);
        if (module != nullptr && process_module_matches(name, path, module_get_name(module), module_get_path(module))) {
            found = module;
        }
    }
    process_unlock(process);
    return found;
}

module_context* process_find_module_by_address(process_context* process, uint32_t address)
{
    if (process == nullptr) {
        return nullptr;
    }
    module_context* found = nullptr;
    process_lock(process);
    uint32_t count = process_get_module_count(process);
    for (uint32_t i = 0; i < count && found == nullptr; ++i) {
        module_context* module = process_get_module(process, i);
        if (module == nullptr) {
            continue;
        }
        uint32_t base = module_get_image_base(module);
        uint32_t size = module_get_image_size(module);
        if (size != 0 && address >= base && address - base <= size - 1) {
            found = module;
        }
    }
    process_unlock(process);
    return found;
}

uint32_t process_get_thread_end(process_context* process)
{
    if (process == nullptr) {
        return 0;
    }
    uint32_t found = 0;
    process_lock(process);
    uint32_t count = process_get_module_count(process);
    for (uint32_t i = 0; i < count && found == 0; ++i) {
        module_context* module = process_get_module(process, i);
        if (module != nullptr) {
            found = module->thread_end;
        }
    }
    process_unlock(process);
    return found;
}

int process_get_main_module_info(process_context* process, uint32_t* entry_point, uint32_t* stack_reserve)
{
    module_context* main_module = process_get_main_module(process);
    *entry_point = main_module != nullptr ? module_get_entry_point(main_module) : 0;
    *stack_reserve = main_module != nullptr ? module_get_stack_reserve(main_module) : 0;
    return main_module != nullptr ? 0 : -1;
}

// DllMain notifications --------------------------------------------------------------

int process_notify_modules(process_context* process, thread_context* thread, uint32_t reason)
{
    // Detach goes in reverse load order: a module is detached before the modules it depends
    // on, as Windows does.
    const bool detach = reason == win32::DLL_THREAD_DETACH || reason == win32::DLL_PROCESS_DETACH;
    const uint32_t count = process_get_module_count(process);
    for (uint32_t step = 0; step < count; ++step) {
        module_context* module = process_get_module(process, detach ? count - 1 - step : step);
        if (module == nullptr || is_executable(process, module)) {
            continue;
        }
        switch (reason) {
        case win32::DLL_PROCESS_ATTACH:
            if (module_process_attach(module, thread) != 0) {
                LOG_E("failed to attach \"%S\" to current process\n", module_get_name(module));
                return -1;
            }
            break;
        case win32::DLL_THREAD_ATTACH:
            if (module_thread_attach(module, thread) != 0) {
                LOG_E("failed to attach \"%S\" to current thread\n", module_get_name(module));
                return -1;
            }
            break;
        case win32::DLL_THREAD_DETACH:
            if (module_thread_detach(module, thread) != 0) {
                LOG_E("failed to detach \"%S\" from current thread\n", module_get_name(module));
                return -1;
            }
            break;
        default:
            if (module_process_detach(module, thread) != 0) {
                LOG_E("failed to detach \"%S\" from current process\n", module_get_name(module));
                return -1;
            }
            break;
        }
    }
    return 0;
}

// Creation from an executable --------------------------------------------------------

process_context* process_create_from_image(const char16_t* image_path, const char16_t* command_line,
                                           const char16_t* environment, const char16_t* current_folder,
                                           process_exit_callback exit_callback)
{
    module_image_info info{};
    if (module_read_image_info(image_path, &info) != 0) {
        // A built-in program has no file: it is synthesised below (a name that is neither
        // gives the E line "failed to load" there).
        LOG_D("failed to get the image info of \"%S\"\n", image_path);
        info = module_image_info{};
    }
    // The image must lie inside the process's 2 GiB of guest space.
    uint64_t image_end = static_cast<uint64_t>(info.image_base) + info.image_size;
    if (image_end > 0x80000000ull - PROCESS_CONTEXT_SIZE) {
        LOG_E("failed to allocate a process context\n");
        return nullptr;
    }
    process_context* process =
        process_create(static_cast<uint32_t>(image_end), image_path, environment, current_folder, exit_callback);
    if (process == nullptr) {
        LOG_E("failed to allocate a process context\n");
        return nullptr;
    }
    uint8_t* base = process_get_base(process);

    // kernel32 is in every process, whether the program imports it or not (a packed
    // program may import nothing from it and find it by hand), and loads first.
    // (A test's registry without kernel32 loads without it.)
    module_context* kernel32 = nullptr;
    if (win32_find_builtin(u"kernel32.dll") != nullptr &&
        ((kernel32 = create_builtin(process, u"kernel32.dll")) == nullptr ||
         process_add_module(process, kernel32) != 0)) {
        LOG_E("failed to load \"%S\"\n", u"kernel32.dll");
        process_release(process);
        return nullptr;
    }

    module_context* module = nullptr;
    if (info.image_size != 0) {
        module = module_load(process_get_heap(process), image_path, base, nullptr, process_resolve_import, process,
                             base + info.image_base);
        if (module != nullptr) {
            adopt_file_module(process, module);
        }
    }
    if (module == nullptr) {
        module = create_builtin(process, image_path);
    }
    if (module == nullptr) {
        LOG_E("failed to load \"%S\"\n", image_path);
        process_release(process);
        return nullptr;
    }
    if (process_add_module(process, module) != 0) {
        process_release(process);
        return nullptr;
    }
    process_set_main_module(process, module);
    process_set_entry_point(process, module_get_entry_point(module));
    uint32_t image_base = module_get_image_base(module);
    LOG_I("Loaded application to 0x%08x-0x%08x\n", image_base, image_base + module_get_image_size(module) - 1);
    LOG_I("Entry point: 0x%08x\n", module_get_entry_point(module));

    const char16_t* line = command_line != nullptr ? command_line : image_path;
    char* ansi = i18n_utf16_to_ansi_dup(line, -1);
    char16_t* wide = i18n_wcsdup(line, -1);
    if (ansi == nullptr || wide == nullptr) {
        LOG_E("failed to copy the command line\n");
        i18n_free(ansi);
        i18n_free(wide);
        process_release(process);
        return nullptr;
    }
    process_set_command_lines(process, ansi, wide);
    return process;
}

// LoadLibrary ------------------------------------------------------------------------

module_context* process_load_module(process_context* process, thread_context* caller, const char16_t* name)
{
    if (process == nullptr || name == nullptr) {
        LOG_E("failed to load module \"%S\"\n", name != nullptr ? name : u"");
        return nullptr;
    }
    process_lock(process);
    module_context* module = process_find_module(process, name);
    if (module != nullptr) {
        LOG_D("module \"%S\" is already loaded.\n", name);
        process_unlock(process);
        return module;
    }
    uint32_t first = process_get_module_count(process);
    if (first >= PROCESS_MAX_MODULES) {
        LOG_E("too many modules\n");
        process_unlock(process);
        return nullptr;
    }
    char16_t normalised[NORMALISED_UNITS];
    if (i18n_wcslen(name) < FS_PATH_UNITS &&
        fs_real_path(process_get_fs_context(process), name, normalised, u'\\') == 0 &&
        module_file_exists(process, normalised)) {
        module = module_load(process_get_heap(process), name, process_get_base(process), nullptr,
                             process_resolve_import, process, nullptr);
    }
    if (module != nullptr) {
        adopt_file_module(process, module);
    } else {
        module = create_builtin(process, name);
    }
    if (module == nullptr) {
        LOG_E("failed to load module \"%S\"\n", name);
        process_unlock(process);
        return nullptr;
    }
    if (process_add_module(process, module) != 0) {
        process_unlock(process);
        return nullptr;
    }
    // The new dependencies (appended while the module loaded) first, the module last.
    uint32_t count = process_get_module_count(process);
    for (uint32_t i = first; i < count; ++i) {
        win32_peb_add_module(process, process_get_module(process, i));
    }
    for (uint32_t i = first; i < count; ++i) {
        module_context* attached = process_get_module(process, i);
        if (module_process_attach(attached, caller) != 0) {
            LOG_E("failed to attach to process\n");
            process_unlock(process);
            return nullptr;
        }
    }
    process_unlock(process);
    return module;
}

// Import resolver --------------------------------------------------------------------

int process_resolve_import(module_context* importer, void* context, const char16_t* dll_name, uintptr_t symbol)
{
    auto* process = static_cast<process_context*>(context);
    if (process == nullptr || dll_name == nullptr) {
        return -1;
    }
    process_lock(process);
    module_context* module = process_find_module(process, dll_name);
    if (module == nullptr) {
        // A file of that name at the root of the importer's drive ("c:\name"), else the
        // name alone.
        const char16_t* importer_path = importer != nullptr ? module_get_path(importer) : nullptr;
        char16_t path[MODULE_PATH_UNITS];
        uint32_t name_length = i18n_wcslen(dll_name);
        if (importer_path != nullptr && importer_path[0] != 0 && importer_path[1] == u':' &&
            importer_path[2] == u'\\' && name_length + 3 < MODULE_PATH_UNITS) {
            path[0] = importer_path[0];
            path[1] = u':';
            path[2] = u'\\';
            i18n_wcscpy(path + 3, dll_name);
        } else if (name_length < MODULE_PATH_UNITS) {
            i18n_wcscpy(path, dll_name);
        } else {
            path[0] = 0;
        }
        char16_t normalised[NORMALISED_UNITS];
        if (path[0] != 0 && fs_real_path(process_get_fs_context(process), path, normalised, u'\\') != 0) {
            path[0] = 0;
        }
        bool file_found = false;
        if (path[0] != 0 && (g_import_depth >= MAX_IMPORT_DEPTH || in_import_chain(normalised))) {
            LOG_E("circular or too deep imports at \"%S\"\n", normalised);
            file_found = true;
        } else if (path[0] != 0 && module_file_exists(process, normalised)) {
            file_found = true;
            import_chain_scope chain(normalised);
            module = module_load(process_get_heap(process), path, process_get_base(process), nullptr,
                                 process_resolve_import, process, nullptr);
        }
        if (module != nullptr) {
            adopt_file_module(process, module);
        } else {
            module = create_builtin(process, dll_name);
        }
        // Neither a file nor a built-in: said once, when the importer asks for the DLL
        // itself (before any of its symbols), so that the fatal "Failed to resolve" that
        // follows has a cause. A file that failed to load has said why already.
        if (module == nullptr && !file_found && symbol == 0) {
            char* ansi = i18n_utf16_to_ansi_dup(dll_name, -1);
            if (ansi != nullptr) {
                LOG_E("cannot find %s\n", ansi);
                i18n_free(ansi);
            } else {
                LOG_E("cannot find %S\n", dll_name);
            }
        }
        if (module != nullptr && process_add_module(process, module) != 0) {
            module = nullptr;
        }
    }
    process_unlock(process);
    if (symbol == 0) {
        return 0;
    }
    if (module == nullptr) {
        return -1;
    }
    uint32_t address = symbol > 0xFFFF ? module_get_proc_address(module, reinterpret_cast<const char*>(symbol))
                                       : module_get_proc_by_ordinal(module, static_cast<uint32_t>(symbol));
    return static_cast<int>(address);
}

} // namespace ruk::vm
