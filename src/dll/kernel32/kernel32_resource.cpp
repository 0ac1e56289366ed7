// kernel32.dll: resources. A resource is found in the PE resource tree of a module loaded in
// the calling process and handed to the app in place, inside the module's image: nothing is
// copied, allocated or freed. An HRSRC is the guest address of the resource's data entry,
// a loaded resource the guest address of its first byte.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>

namespace ruk::dll::kernel32 {

namespace {

// The module that holds an HMODULE (0: the executable); none when no module does, with
// the last error Windows gives for a module without resources.
vm::module_context* module_of(uint32_t hModule)
{
    vm::process_context* process = vm::process_get_current();
    if (hModule == 0) {
        vm::module_context* main = process != nullptr ? vm::process_get_main_module(process) : nullptr;
        hModule = main != nullptr ? vm::module_get_image_base(main) : 0;
    }
    vm::module_context* module = process != nullptr ? vm::process_find_module_by_address(process, hModule) : nullptr;
    if (module == nullptr) {
        LOG_E("failed to find module (hModule=0x%08x)\n", hModule);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    return module;
}

// The 16-byte data entry at a guest address (OffsetToData, Size, CodePage, Reserved); NULL
// with the last error set when it is not readable.
const uint32_t* data_entry_at(uint32_t hResInfo)
{
    if (hResInfo == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    guest_ptr<const uint32_t> entry(vm::process_get_base(vm::process_get_current()), hResInfo);
    const uint32_t* words = entry.get(4);
    if (words == nullptr) {
        set_last_error(ERROR_NOACCESS);
    }
    return words;
}

// The host form of a type or name for the tree walk.
uintptr_t walk_argument(uint32_t value, const char16_t* text)
{
    return text != nullptr ? reinterpret_cast<uintptr_t>(text) : value;
}

// The core of the Find calls on host text: type and name are integer ids or UTF-16 strings.
uint32_t find_resource(uint32_t hModule, uint32_t type, const char16_t* type_text, uint32_t name,
                       const char16_t* name_text, uint32_t wLanguage)
{
    if (wLanguage != 0) {
        // Every language is served by the first one stored.
        TODO_NOTE(todo_for{"_FindResourceExW"}, "wLanguage=0x%04x (0x%04x - 0x%02x)\n", wLanguage, wLanguage & 0x3FF,
                  wLanguage >> 10);
    }
    vm::module_context* module = module_of(hModule);
    if (module == nullptr) {
        return 0;
    }
    vm::resource_entry entry{};
    if (vm::module_find_resource(module, walk_argument(type, type_text), walk_argument(name, name_text), &entry) == 0) {
        return vm::process_host_to_guest(entry.data_entry);
    }
    if (type_text == nullptr && name_text == nullptr) {
        LOG_E("failed to find resource (type=0x%08x, name=0x%08x)\n", type, name);
    } else if (type_text == nullptr) {
        LOG_E("failed to find resource (type=0x%08x, name=\"%S\")\n", type, name_text);
    } else if (name_text == nullptr) {
        LOG_E("failed to find resource (type=\"%S\", name=0x%08x)\n", type_text, name);
    } else {
        LOG_E("failed to find resource (type=\"%S\", name=\"%S\")\n", type_text, name_text);
    }
    return 0;
}

} // namespace

uint32_t _FindResourceExW(uint32_t hModule, const guest_name<char16_t>& lpType, const guest_name<char16_t>& lpName,
                          uint32_t wLanguage)
{
    if (!lpType.ok() || !lpName.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return find_resource(hModule, lpType.value(), lpType.is_id() ? nullptr : lpType.c_str(), lpName.value(),
                         lpName.is_id() ? nullptr : lpName.c_str(), wLanguage & 0xFFFF);
}

uint32_t _FindResourceW(uint32_t hModule, const guest_name<char16_t>& lpName, const guest_name<char16_t>& lpType)
{
    return _FindResourceExW(hModule, lpType, lpName, 0);
}

uint32_t _FindResourceExA(uint32_t hModule, const guest_name<char>& lpType, const guest_name<char>& lpName,
                          uint32_t wLanguage)
{
    if (!lpType.ok() || !lpName.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const std::u16string type_text = lpType.utf16();
    const std::u16string name_text = lpName.utf16();
    return find_resource(hModule, lpType.value(), lpType.is_id() ? nullptr : type_text.c_str(), lpName.value(),
                         lpName.is_id() ? nullptr : name_text.c_str(), wLanguage & 0xFFFF);
}

uint32_t _FindResourceA(uint32_t hModule, const guest_name<char>& lpName, const guest_name<char>& lpType)
{
    return _FindResourceExA(hModule, lpType, lpName, 0);
}

uint32_t _LoadResource(uint32_t hModule, uint32_t hResInfo)
{
    if (hResInfo == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::module_context* module = module_of(hModule);
    if (module == nullptr) {
        return 0;
    }
    const uint32_t* entry = data_entry_at(hResInfo);
    if (entry == nullptr) {
        return 0;
    }
    uint32_t offset_to_data = 0;
    libc::memcpy(&offset_to_data, entry, sizeof offset_to_data);
    // The module named by hModule supplies the base.
    return vm::module_get_image_base(module) + offset_to_data;
}

uint32_t _LockResource(uint32_t hResData)
{
    return _LocalLock(hResData);
}

uint32_t _SizeofResource(uint32_t hModule, uint32_t hResInfo)
{
    (void)hModule;
    const uint32_t* entry = data_entry_at(hResInfo);
    if (entry == nullptr) {
        return 0;
    }
    uint32_t size = 0;
    libc::memcpy(&size, entry + 1, sizeof size);
    return size;
}

uint32_t _FreeResource(uint32_t hResData)
{
    LOG_W("%s: [STUB] return FALSE (hglbResource=0x%08x)\n", "_FreeResource", hResData);
    return 0;
}

} // namespace ruk::dll::kernel32
