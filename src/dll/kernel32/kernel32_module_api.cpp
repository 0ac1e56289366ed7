// kernel32.dll: the module API of guest programs (module handles and file names, exports,
// LoadLibrary, FreeLibrary, DisableThreadLibraryCalls) on the calling process's module table.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::kernel32 {

namespace {

// Turns guest module requests into lookups and loads on the current process's module table, and
// hands back image base addresses as module handles. The exported calls first turn guest pointers
// into host strings or buffers, and the ANSI name calls convert to UTF-16 so that both variants
// share one lookup and one loading routine. Handles go the other way through module_of, which
// accepts an address inside an image. Failures come back as 0, mostly with the thread's last error
// set on the way. Nothing is kept between calls except what the process and its modules hold.
constexpr uint32_t LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
// Counted in UTF-16 units with the terminating zero included, so a finished name has at most 259
// characters.
constexpr uint32_t LIBRARY_NAME_UNITS = 260;

// The module of an HMODULE (any address inside a loaded image); 0 means the executable
// where the call allows it.
vm::module_context* module_of(uint32_t hModule, bool zero_is_main)
{
    // The table searched belongs to the calling process, so the same handle value can name
    // different modules in two processes. Without a current process there is no table and the
    // answer is null.
    vm::process_context* process = vm::process_get_current();
    if (process == nullptr) {
        return nullptr;
    }
    if (hModule == 0 && zero_is_main) {
        return vm::process_get_main_module(process);
    }
    return vm::process_find_module_by_address(process, hModule);
}

// The module of an HMODULE that must be loaded; none with ERROR_MOD_NOT_FOUND otherwise.
vm::module_context* loaded_module(uint32_t hModule, bool zero_is_main = false)
{
    // Callers can return 0 directly on null, because the last error is already set here. Zero
    // stands for the executable only when the caller asks for it; otherwise it is looked up like
    // another address.
    vm::module_context* module = module_of(hModule, zero_is_main);
    if (module == nullptr) {
        LOG_E("failed to find module (hModule=0x%08x)\n", hModule);
        set_last_error(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

uint32_t module_handle_of(const char16_t* name)
{
    vm::process_context* process = vm::process_get_current();
    // The process is tested before the search, so having no current process takes the same path as
    // an unknown name. A null name is passed on as it is, and the log below substitutes a
    // printable text for it.
    vm::module_context* module = process != nullptr ? vm::process_find_module(process, name) : nullptr;
    if (module == nullptr) {
        LOG_E("failed to find module (lpModuleName=\"%S\")\n", name != nullptr ? name : u"(null)");
        return 0;
    }
    return vm::module_get_image_base(module);
}

// The common path of the four LoadLibrary exports, working on a host string. The checks run in
// order: reserved handle, unsupported flags, name length, then the load itself. The result is the
// image base, or 0.
uint32_t load_library(const char16_t* name, uint32_t hFile, uint32_t dwFlags)
{
    // hFile is reserved: it must be NULL.
    if (hFile != 0) {
        LOG_E("%s: hFile != NULL\n", "_LoadLibraryExW");
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::process_context* process = vm::process_get_current();
    vm::thread_context* thread = vm::thread_get_current();
    // The altered search path flag is accepted and dropped, so it loads like no flag at all. Other
    // bits survive the mask: 0x8 becomes 0, while 0xA leaves 0x2 and takes the branch below.
    const uint32_t flags = dwFlags & ~LOAD_WITH_ALTERED_SEARCH_PATH;
    if (flags != 0) {
        TODO_NOTE(todo_for{"_LoadLibraryExW"}, "lpFileName=\"%S\", dwFlags=0x%08x\n", name, flags);
        vm::fs_stat stat{};
        // With unsupported flags the file is only looked for. If the lookup returns 0 the VM
        // aborts, since the requested kind of load cannot be given; otherwise the guest gets an
        // ordinary "not found" and can carry on.
        if (vm::fs_stat_path(vm::process_get_fs_context(process), name, &stat) == 0) {
            vm::win32_abort(__FILE__, __LINE__);
        }
        set_last_error(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // The working name: ".dll" is added to a name without a dot; a name that does not fit
    // is refused rather than cut.
    char16_t working[LIBRARY_NAME_UNITS];
    const uint32_t length = vm::i18n_wcslen(name);
    const bool add_extension = vm::i18n_wcschr(name, u'.') == nullptr;
    // The sum counts the name, the optional four characters of ".dll" and the zero. A name of 255
    // units without a dot gives 255 + 4 + 1 = 260 and fits, while 256 units gives 261 and is
    // refused. With a dot, up to 259 units fit.
    if (length + (add_extension ? 4 : 0) + 1 > LIBRARY_NAME_UNITS) {
        LOG_E("failed to load module \"%S\"\n", name);
        return 0;
    }
    // This copy includes the terminator. When the extension is added, its first unit lands on that
    // zero, and the five units copied there bring a new one.
    libc::memcpy(working, name, (length + 1) * sizeof(char16_t));
    if (add_extension) {
        libc::memcpy(working + length, u".dll", 5 * sizeof(char16_t));
    }
    vm::module_context* module = vm::process_load_module(process, thread, working);
    if (module == nullptr) {
        LOG_E("failed to load module \"%S\"\n", working);
        return 0;
    }
    return vm::module_get_image_base(module);
}

uint32_t load_library_a(guest_ptr<const char> lpLibFileName, uint32_t hFile, uint32_t dwFlags)
{
    // The ANSI entry converts the name and then joins load_library, so flags and length are judged
    // in one place. A failed conversion aborts the VM, unlike an unreadable name, which is
    // reported to the guest.
    const char* name = guest_string(lpLibFileName);
    if (name == nullptr) {
        // No readable name: the same answer as LoadLibraryExW's.
        LOG_E("failed to load module (lpLibFileName=0x%08x)\n", lpLibFileName.address());
        set_pointer_error(lpLibFileName.address());
        return 0;
    }
    char16_t* wide = vm::i18n_ansi_to_utf16_dup(name, -1);
    if (wide == nullptr) {
        LOG_E("failed to convert library name (lpLibFileName=0x%08x)\n", lpLibFileName.address());
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t result = load_library(wide, hFile, dwFlags);
    // The wide copy is owned here and is freed whether or not the load worked. The result is a
    // plain number, so it does not depend on the copy.
    vm::i18n_free(wide);
    return result;
}

} // namespace

uint32_t _GetModuleHandleW(guest_ptr<const char16_t> lpModuleName)
{
    // NULL is a valid request with its own meaning, so it is tested before the string is read.
    // After that, a null host pointer can only mean an unreadable name.
    if (lpModuleName.is_null()) {
        return module_handle_of(nullptr);
    }
    const char16_t* name = guest_wstring(lpModuleName);
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return module_handle_of(name);
}

uint32_t _GetModuleHandleA(guest_ptr<const char> lpModuleName)
{
    if (lpModuleName.is_null()) {
        return module_handle_of(nullptr);
    }
    const char* name = guest_string(lpModuleName);
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // The converted name lives just for the lookup. If the conversion yields nothing, the search
    // is skipped and the answer is 0.
    char16_t* wide = vm::i18n_ansi_to_utf16_dup(name, -1);
    if (wide == nullptr) {
        return 0;
    }
    const uint32_t result = module_handle_of(wide);
    vm::i18n_free(wide);
    return result;
}

uint32_t _GetModuleFileNameW(uint32_t hModule, guest_ptr<char16_t> lpFilename, uint32_t nSize)
{
    if (lpFilename.is_null()) {
        TODO_STOP("lpFilename=NULL\n");
    }
    vm::module_context* module = loaded_module(hModule, true);
    if (module == nullptr) {
        return 0;
    }
    // This must come before the length handling: with nSize 0, nSize - 1 would wrap to 0xFFFFFFFF
    // and the cut length would be huge.
    if (nSize == 0) {
        return 0;
    }
    // The whole range of nSize units is requested, so the copy and the terminator below stay
    // inside memory that was checked.
    char16_t* buffer = lpFilename.get(nSize);
    if (buffer == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // The store stays inside the nSize characters; a longer path is cut and terminated.
    const char16_t* path = vm::module_get_path(module);
    uint32_t length = vm::i18n_wcslen(path);
    // Equality is already too long, because the zero needs a unit of its own. A path of 10
    // characters with nSize 10 stores 9 and the zero, and returns 9; nSize 11 takes it whole.
    if (length >= nSize) {
        length = nSize - 1;
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
    }
    libc::memcpy(buffer, path, length * sizeof(char16_t));
    buffer[length] = 0;
    return length;
}

uint32_t _GetModuleFileNameA(uint32_t hModule, guest_ptr<char> lpFilename, uint32_t nSize)
{
    if (lpFilename.is_null()) {
        TODO_STOP("lpFilename=NULL\n");
    }
    vm::module_context* module = loaded_module(hModule, true);
    if (module == nullptr) {
        return 0;
    }
    if (nSize == 0) {
        return 0;
    }
    char* buffer = lpFilename.get(nSize);
    if (buffer == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Converted in full first (a path has at most 259 characters of at most two bytes).
    char path[vm::MODULE_PATH_UNITS * 2 + 1];
    uint32_t bytes = 0;
    if (vm::i18n_utf16_to_ansi(&bytes, path, sizeof path, vm::module_get_path(module), -1) != 0) {
        path[bytes < sizeof path ? bytes : sizeof path - 1] = 0;
    }
    uint32_t length = static_cast<uint32_t>(libc::strlen(path));
    if (length >= nSize) {
        // Cut without splitting a double-byte character.
        uint32_t kept = 0;
        // The walk starts at the front because a trail byte can have the same value as a lead
        // byte, so the cut point alone does not tell. With nSize 4 and two single bytes followed
        // by a double-byte character, kept reaches 2; adding 2 would pass the limit of 3, so 2
        // bytes are stored.
        while (kept < nSize - 1) {
            const uint32_t step = vm::i18n_is_lead_byte(static_cast<uint8_t>(path[kept])) ? 2 : 1;
            if (kept + step > nSize - 1) {
                break;
            }
            kept += step;
        }
        length = kept;
        set_last_error(ERROR_INSUFFICIENT_BUFFER);
    }
    libc::memcpy(buffer, path, length);
    buffer[length] = 0;
    return length;
}

uint32_t _GetProcAddress(uint32_t hModule, uint32_t lpProcName)
{
    // Unlike the file name calls, a zero handle does not mean the executable here, and it is
    // answered without touching the last error.
    if (hModule == 0) {
        return 0;
    }
    vm::module_context* module = loaded_module(hModule);
    if (module == nullptr) {
        return 0;
    }
    // 0xFFFFFFFF is the "not found" value of both lookups below. It must be turned into 0 before
    // it reaches the guest, which would otherwise take it for an address.
    uint32_t address = 0xFFFFFFFFu;
    // The argument is either an ordinal or a guest address in one 32-bit number. Small values go
    // to the ordinal lookup; larger ones are paired with the process's memory base to read the
    // name.
    if (lpProcName >= 0xFFFF) {
        vm::process_context* process = vm::process_get_current();
        const char* name = guest_string(guest_ptr<const char>(vm::process_get_base(process), lpProcName));
        if (name == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        address = vm::module_get_proc_address(module, name);
        if (address == 0xFFFFFFFFu) {
            LOG_E("failed to get proc address of \"%s\"\n", name);
        }
    } else {
        address = vm::module_get_proc_by_ordinal(module, lpProcName);
        if (address == 0xFFFFFFFFu) {
            LOG_E("failed to get proc address of #%u\n", lpProcName);
        }
    }
    if (address == 0xFFFFFFFFu) {
        set_last_error(1);
        return 0;
    }
    return address;
}

uint32_t _LoadLibraryExW(guest_ptr<const char16_t> lpLibFileName, uint32_t hFile, uint32_t dwFlags)
{
    const char16_t* name = guest_wstring(lpLibFileName);
    if (name == nullptr) {
        LOG_E("failed to load module (lpLibFileName=0x%08x)\n", lpLibFileName.address());
        // The guest address, not the null host pointer, is passed on, as it is the only trace left
        // of what the guest supplied.
        set_pointer_error(lpLibFileName.address());
        return 0;
    }
    return load_library(name, hFile, dwFlags);
}

uint32_t _LoadLibraryW(guest_ptr<const char16_t> lpLibFileName)
{
    // Zero for both extra arguments passes the reserved handle and flag checks, so this is the
    // plain load.
    return _LoadLibraryExW(lpLibFileName, 0, 0);
}

uint32_t _LoadLibraryA(guest_ptr<const char> lpLibFileName)
{
    return load_library_a(lpLibFileName, 0, 0);
}

uint32_t _LoadLibraryExA(guest_ptr<const char> lpLibFileName, uint32_t hFile, uint32_t dwFlags)
{
    return load_library_a(lpLibFileName, hFile, dwFlags);
}

uint32_t _FreeLibrary(uint32_t hModule)
{
    if (hModule == 0) {
        set_last_error(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (loaded_module(hModule) == nullptr) {
        return 0;
    }
    LOG_W("%s: [STUB] return FALSE (hModule=0x%08x)\n", "_FreeLibrary", hModule);
    return 0;
}

uint32_t _DisableThreadLibraryCalls(uint32_t hModule)
{
    // The handle is resolved first, so a bad one returns 0 with the last error set and no module
    // is changed.
    vm::module_context* module = loaded_module(hModule);
    if (module == nullptr) {
        return 0;
    }
    vm::module_disable_thread_calls(module);
    return 1;
}

} // namespace ruk::dll::kernel32
