// advapi32.dll: the registry functions over the VM's registry store.
//
// The A forms read their strings into host UTF-16 copies through the current code page and
// share one host core with the W forms. Every guest pointer is checked before use: a bad
// one gives ERROR_NOACCESS, a missing required one ERROR_INVALID_PARAMETER, a handle that
// names no open key ERROR_INVALID_HANDLE. Only the options the store cannot honour (a
// reserved argument that is not 0, open or create options) stop the calling thread with a
// [TODO] line. A value of a type without a store type of its own is kept by its bytes
// with its type, as Windows keeps any type. A key below which other keys lie exists, as
// on Windows, though only the keys below it were stored: opening it gives it a slot.
#include "dll/advapi32/advapi32.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/fs/registry.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/win32.h"

#include <cstring>
#include <string>
#include <vector>

namespace ruk::dll::advapi32 {

namespace {

constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000;
constexpr uint32_t HKEY_USERS = 0x80000003;
constexpr uint32_t REG_OPTION_VOLATILE = 1;
constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// The Windows value types and the store types they are kept as.
struct value_type_pair {
    uint32_t windows;
    int32_t store;
};
constexpr value_type_pair value_types[] = {
    {REG_SZ, vm::REGISTRY_TYPE_STRING},
    {REG_EXPAND_SZ, vm::REGISTRY_TYPE_EXPAND_STRING},
    {REG_BINARY, vm::REGISTRY_TYPE_BINARY},
    {REG_DWORD, vm::REGISTRY_TYPE_DWORD},
    {REG_MULTI_SZ, vm::REGISTRY_TYPE_MULTI_STRING},
};

// Text longer than this is refused before any limit of the registry is looked at.
constexpr uint32_t MAX_TEXT_UNITS = 0x8000;

const char16_t* root_path(uint32_t hKey)
{
    static const char16_t* const roots[] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                            u"HKEY_USERS"};
    return hKey >= HKEY_CLASSES_ROOT && hKey <= HKEY_USERS ? roots[hKey - HKEY_CLASSES_ROOT] : nullptr;
}

// A guest string argument as host UTF-16. present is false for NULL.
template <typename Unit>
int32_t read_text(guest_ptr<const Unit> text, std::u16string* out, bool* present)
{
    out->clear();
    *present = !text.is_null();
    if (!*present) {
        return ERROR_SUCCESS;
    }
    if (guest_text_to_host(text, out, MAX_TEXT_UNITS)) {
        return ERROR_SUCCESS;
    }
    // Readable where it starts: it only ran too long.
    return guest_range_committed(text.memory_base(), text.address(), 1) ? ERROR_INVALID_PARAMETER
                                                                                   : ERROR_NOACCESS;
}

int32_t write_word(guest_ptr<uint32_t> target, uint32_t value)
{
    uint32_t* host = target.get();
    if (host == nullptr) {
        return ERROR_NOACCESS;
    }
    libc::memcpy(host, &value, sizeof value);
    return ERROR_SUCCESS;
}

int32_t read_word(guest_ptr<uint32_t> source, uint32_t* value)
{
    const uint32_t* host = source.get();
    if (host == nullptr) {
        return ERROR_NOACCESS;
    }
    libc::memcpy(value, host, sizeof *value);
    return ERROR_SUCCESS;
}

// A result pointer the call must write: NULL is ERROR_INVALID_PARAMETER, an unusable one
// ERROR_NOACCESS.
int32_t check_out(guest_ptr<uint32_t> target)
{
    if (target.is_null()) {
        return ERROR_INVALID_PARAMETER;
    }
    return target.get() != nullptr ? ERROR_SUCCESS : ERROR_NOACCESS;
}

// The capacity held by an in/out count argument the call must have.
int32_t read_capacity(guest_ptr<uint32_t> count, uint32_t* capacity)
{
    const int32_t status = check_out(count);
    return status != ERROR_SUCCESS ? status : read_word(count, capacity);
}

std::u16string ansi_to_utf16(const char* bytes, size_t length)
{
    const std::string text(bytes, length);
    std::u16string wide(length + 1, u'\0');
    uint32_t units = 0;
    if (vm::i18n_ansi_to_utf16(&units, wide.data(), static_cast<uint32_t>(length + 1), text.c_str(),
                               static_cast<int32_t>(length + 1)) != 0) {
        LOG_E("failed to convert string\n");
        return std::u16string();
    }
    wide.resize(units > 0 ? units - 1 : 0);
    return wide;
}

std::string utf16_to_ansi(const std::u16string& text)
{
    char* ansi = vm::i18n_utf16_to_ansi_dup(text.c_str(), -1);
    if (ansi == nullptr) {
        return std::string();
    }
    std::string result(ansi);
    vm::i18n_free(ansi);
    return result;
}

// Text of a string value: its units up to the first zero.
std::u16string stored_text(const std::vector<uint8_t>& data)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit;
        libc::memcpy(&unit, data.data() + i, sizeof unit);
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

// A list of strings each ended by a zero, as bytes of `Unit`s: every run between zeros
// converted on its own, the zeros kept.
std::vector<uint8_t> multi_to_ansi(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    std::u16string run;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit;
        libc::memcpy(&unit, data.data() + i, sizeof unit);
        if (unit != 0) {
            run.push_back(unit);
            continue;
        }
        const std::string ansi = utf16_to_ansi(run);
        out.insert(out.end(), ansi.begin(), ansi.end());
        out.push_back(0);
        run.clear();
    }
    return out;
}

std::vector<uint8_t> multi_to_utf16(const uint8_t* data, uint32_t size)
{
    std::vector<uint8_t> out;
    uint32_t start = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            continue;
        }
        const std::u16string wide = ansi_to_utf16(reinterpret_cast<const char*>(data + start), i - start);
        const auto* bytes = reinterpret_cast<const uint8_t*>(wide.c_str());
        out.insert(out.end(), bytes, bytes + 2 * (wide.size() + 1)); // with its zero
        start = i + 1;
    }
    if (start < size) { // a last string without its zero
        const std::u16string wide = ansi_to_utf16(reinterpret_cast<const char*>(data + start), size - start);
        const auto* bytes = reinterpret_cast<const uint8_t*>(wide.c_str());
        out.insert(out.end(), bytes, bytes + 2 * (wide.size() + 1));
    }
    return out;
}

// Creates a key for path; ERROR_NOT_ENOUGH_MEMORY (logged) when the store has no slot left.
int32_t new_key(const std::u16string& path, int32_t* handle)
{
    if (vm::registry_create_key(handle, path.c_str()) != 0) {
        LOG_E("failed to create registry key: %S\n", path.c_str());
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// Whether stored keys lie below path.
bool has_keys_below(const std::u16string& path)
{
    std::u16string first;
    return vm::registry_enum_subkey(path.c_str(), 0, &first);
}

// The store key of an existing key: the stored one, else, for a key that only the keys
// below it stand for, a slot made for it now. ERROR_FILE_NOT_FOUND when there is no such
// key; ERROR_NOT_ENOUGH_MEMORY when no slot is left. existed tells whether a key of the
// path was there before.
int32_t existing_key(const std::u16string& path, int32_t* handle, bool* existed)
{
    *existed = true;
    if (vm::registry_open_key(handle, path.c_str()) == 0) {
        return ERROR_SUCCESS;
    }
    if (!has_keys_below(path)) {
        *existed = false;
        return ERROR_FILE_NOT_FOUND;
    }
    return new_key(path, handle);
}

// The store key behind a handle for value calls: the slot itself, or for a root the key
// of the root's own path (made when `create` is set). ERROR_FILE_NOT_FOUND for a root
// without one.
int32_t value_key(uint32_t hKey, bool create, int32_t* handle)
{
    std::u16string path;
    const int32_t status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (root_path(hKey) == nullptr) {
        *handle = static_cast<int32_t>(hKey);
        return ERROR_SUCCESS;
    }
    if (vm::registry_open_key(handle, path.c_str()) == 0) {
        return ERROR_SUCCESS;
    }
    return create ? new_key(path, handle) : ERROR_FILE_NOT_FOUND;
}

// A handle for the caller: a root stays itself, a slot counts one more open.
int32_t hand_out(uint32_t key, guest_ptr<uint32_t> phkResult)
{
    if (root_path(key) == nullptr && vm::registry_key_open(static_cast<int32_t>(key)) != 0) {
        return ERROR_INVALID_HANDLE; // deleted meanwhile
    }
    return write_word(phkResult, key);
}

// No sub key, or an empty one: the key of the handle itself.
bool names_itself(const std::u16string* sub_key)
{
    return sub_key == nullptr || sub_key->empty();
}

int32_t open_key(uint32_t hKey, const std::u16string* sub_key, uint32_t ulOptions, guest_ptr<uint32_t> phkResult)
{
    int32_t status = check_out(phkResult);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (ulOptions != 0) {
        TODO_STOP("ulOptions=0x%08x\n", ulOptions);
    }
    std::u16string path;
    status = get_key_path(hKey, sub_key != nullptr ? sub_key->c_str() : nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (names_itself(sub_key)) {
        return hand_out(hKey, phkResult);
    }
    int32_t handle = 0;
    bool existed = false;
    status = existing_key(path, &handle, &existed);
    if (status != ERROR_SUCCESS) {
        if (!existed) {
            LOG_E("failed to open registry key \"%S\"\n", path.c_str());
        }
        return status;
    }
    return hand_out(static_cast<uint32_t>(handle), phkResult);
}

int32_t create_key(const char* caller, uint32_t hKey, const std::u16string* sub_key, uint32_t Reserved,
                   uint32_t lpClass, uint32_t dwOptions, guest_ptr<uint32_t> phkResult,
                   guest_ptr<uint32_t> lpdwDisposition)
{
    if (Reserved != 0) {
        TODO_STOP(todo_for{caller}, "Reserved=0x%08x\n", Reserved);
    }
    if (lpClass != 0) {
        TODO_NOTE(todo_for{caller}, "lpClass=0x%08x\n", lpClass);
    }
    if ((dwOptions & REG_OPTION_VOLATILE) != 0) {
        LOG_W("%s: ignore flag: REG_OPTION_VOLATILE\n", caller);
    }
    if ((dwOptions & ~REG_OPTION_VOLATILE) != 0) {
        TODO_STOP(todo_for{caller}, "dwOptions=0x%08x\n", dwOptions & ~REG_OPTION_VOLATILE);
    }
    int32_t status = check_out(phkResult);
    if (status == ERROR_SUCCESS && !lpdwDisposition.is_null() && lpdwDisposition.get() == nullptr) {
        status = ERROR_NOACCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string path;
    status = get_key_path(hKey, sub_key != nullptr ? sub_key->c_str() : nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    uint32_t result = hKey;
    uint32_t disposition = REG_OPENED_EXISTING_KEY;
    if (!names_itself(sub_key)) {
        int32_t handle = 0;
        bool existed = false;
        status = existing_key(path, &handle, &existed);
        if (!existed) {
            status = new_key(path, &handle);
            disposition = REG_CREATED_NEW_KEY;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        result = static_cast<uint32_t>(handle);
    }
    status = hand_out(result, phkResult);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (!lpdwDisposition.is_null()) {
        write_word(lpdwDisposition, disposition);
    }
    return ERROR_SUCCESS;
}

int32_t delete_key(uint32_t hKey, const std::u16string* sub_key)
{
    if (sub_key == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string path;
    int32_t status = get_key_path(hKey, sub_key->c_str(), &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (has_keys_below(path)) {
        return ERROR_ACCESS_DENIED; // keys below it must go first
    }
    int32_t handle = 0;
    if (vm::registry_open_key(&handle, path.c_str()) != 0) {
        return root_path(hKey) != nullptr && sub_key->empty() ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    }
    return vm::registry_delete_key(handle) == 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Writes a name into a buffer of `capacity` units with its terminator.
template <typename Unit>
int32_t deliver_name(const std::basic_string<Unit>& name, guest_ptr<Unit> buffer, uint32_t capacity)
{
    if (name.size() + 1 > capacity) {
        return ERROR_MORE_DATA;
    }
    Unit* host = buffer.get(static_cast<uint32_t>(name.size() + 1));
    if (host == nullptr) {
        return pointer_error(buffer.address());
    }
    libc::memcpy(host, name.c_str(), sizeof(Unit) * (name.size() + 1));
    return ERROR_SUCCESS;
}

template <typename Unit>
int32_t enum_key(uint32_t hKey, uint32_t dwIndex, guest_ptr<Unit> lpName, uint32_t capacity,
                 guest_ptr<uint32_t> lpcchName)
{
    std::u16string path;
    int32_t status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string name;
    if (!vm::registry_enum_subkey(path.c_str(), dwIndex, &name)) {
        return ERROR_NO_MORE_ITEMS;
    }
    std::basic_string<Unit> delivered;
    if constexpr (sizeof(Unit) == 1) {
        delivered = utf16_to_ansi(name);
    } else {
        delivered = std::move(name);
    }
    status = deliver_name(delivered, lpName, capacity);
    if (status == ERROR_SUCCESS && !lpcchName.is_null()) {
        status = write_word(lpcchName, static_cast<uint32_t>(delivered.size()));
    }
    return status;
}

template <typename Unit>
int32_t enum_key_ex(uint32_t hKey, uint32_t dwIndex, guest_ptr<Unit> lpName, guest_ptr<uint32_t> lpcchName,
                    guest_ptr<Unit> lpClass, guest_ptr<uint32_t> lpcchClass, guest_ptr<uint64_t> lpftLastWriteTime)
{
    uint32_t capacity = 0;
    int32_t status = read_capacity(lpcchName, &capacity);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    status = enum_key(hKey, dwIndex, lpName, capacity, lpcchName);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Keys have no class and no write time here.
    if (!lpClass.is_null() && !lpcchClass.is_null()) {
        uint32_t class_capacity = 0;
        if (read_word(lpcchClass, &class_capacity) != ERROR_SUCCESS) {
            return ERROR_NOACCESS;
        }
        if (class_capacity > 0) {
            Unit* host = lpClass.get();
            if (host == nullptr) {
                return ERROR_NOACCESS;
            }
            *host = 0;
        }
        write_word(lpcchClass, 0);
    }
    if (!lpftLastWriteTime.is_null()) {
        uint64_t* host = lpftLastWriteTime.get();
        if (host == nullptr) {
            return ERROR_NOACCESS;
        }
        const uint64_t zero = 0;
        libc::memcpy(host, &zero, sizeof zero);
    }
    return ERROR_SUCCESS;
}

// Hands a value to the caller: the type, and the data when the buffer holds it.
int32_t deliver_value(const vm::registry_value_copy& value, bool ansi, const char* caller, guest_ptr<uint32_t> lpType,
                      guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData)
{
    const uint32_t type = value.type == vm::REGISTRY_TYPE_OTHER ? value.kind : get_value_type(value.type);
    if (type == 0 && value.type != vm::REGISTRY_TYPE_OTHER) {
        TODO_STOP(todo_for{caller}, "value type: %u\n", static_cast<uint32_t>(value.type));
    }
    std::vector<uint8_t> bytes;
    if (ansi && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        const std::string text = utf16_to_ansi(stored_text(value.data));
        bytes.assign(text.c_str(), text.c_str() + text.size() + 1);
    } else if (ansi && type == REG_MULTI_SZ) {
        bytes = multi_to_ansi(value.data);
    } else {
        bytes = value.data;
    }
    const auto size = static_cast<uint32_t>(bytes.size());

    if (!lpType.is_null() && write_word(lpType, type) != ERROR_SUCCESS) {
        return ERROR_NOACCESS;
    }
    if (lpcbData.is_null()) {
        return lpData.is_null() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    uint32_t capacity = 0;
    if (read_word(lpcbData, &capacity) != ERROR_SUCCESS || write_word(lpcbData, capacity) != ERROR_SUCCESS) {
        return ERROR_NOACCESS;
    }
    if (lpData.is_null()) {
        return write_word(lpcbData, size);
    }
    if (capacity < size) {
        write_word(lpcbData, size);
        return ERROR_MORE_DATA;
    }
    if (size > 0) {
        uint8_t* host = lpData.get(size);
        if (host == nullptr) {
            return ERROR_NOACCESS;
        }
        libc::memcpy(host, bytes.data(), size);
    }
    return write_word(lpcbData, size);
}

// Sets a value of the store key `handle`; kind is the Windows type of a
// REGISTRY_TYPE_OTHER value.
int32_t store_value(int32_t handle, const std::u16string& name, int32_t store_type, const void* data, uint64_t size,
                    uint32_t kind)
{
    // A value of the name with another type is replaced, as Windows does; the store keeps
    // a value's first type, so the old one goes first.
    vm::registry_value_copy old;
    if (vm::registry_copy_value(handle, name.c_str(), &old) &&
        (old.type != store_type || (store_type == vm::REGISTRY_TYPE_OTHER && old.kind != kind))) {
        vm::registry_delete_value(handle, name.c_str());
    }
    if (vm::registry_set_value(handle, name.c_str(), store_type, data, size, kind) != 0) {
        LOG_E("failed to set registry value \"%S\"\n", name.c_str());
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

int32_t set_value(uint32_t hKey, const std::u16string& name, int32_t store_type, const void* data, uint64_t size,
                  uint32_t kind = 0)
{
    int32_t handle = 0;
    const int32_t status = value_key(hKey, true, &handle);
    return status != ERROR_SUCCESS ? status : store_value(handle, name, store_type, data, size, kind);
}

// The value data argument: at most VALUE_DATA_BYTES, readable for cbData bytes.
int32_t read_data(guest_ptr<const uint8_t> lpData, uint32_t cbData, const uint8_t** data)
{
    *data = nullptr;
    if (cbData > VALUE_DATA_BYTES) {
        LOG_E("registry value too large: %u bytes\n", cbData);
        return ERROR_INVALID_PARAMETER;
    }
    if (cbData == 0) {
        return ERROR_SUCCESS;
    }
    *data = lpData.get(cbData);
    return *data != nullptr ? ERROR_SUCCESS : ERROR_NOACCESS;
}

int32_t check_value_name(const std::u16string& name)
{
    return name.size() > VALUE_NAME_UNITS ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Reads a guest string argument and hands `core` its host copy, or nullptr for NULL.
template <typename Unit, typename Core>
int32_t with_text(guest_ptr<const Unit> text, Core&& core)
{
    std::u16string host;
    bool present = false;
    const int32_t status = read_text(text, &host, &present);
    return status != ERROR_SUCCESS ? status : core(present ? &host : nullptr);
}

// A value name argument as host UTF-16; NULL stands for the empty name (the default value).
template <typename Unit>
int32_t read_value_name(guest_ptr<const Unit> text, std::u16string* name)
{
    bool present = false;
    const int32_t status = read_text(text, name, &present);
    return status != ERROR_SUCCESS ? status : check_value_name(*name);
}

// RegQueryValueEx: the A form hands strings back in the code page.
template <typename Unit>
int32_t query_value(uint32_t hKey, guest_ptr<const Unit> lpValueName, guest_ptr<uint32_t> lpType,
                    guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData)
{
    constexpr bool ansi = sizeof(Unit) == 1;
    std::u16string name;
    int32_t status = read_value_name(lpValueName, &name);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    int32_t handle = 0;
    status = value_key(hKey, false, &handle);
    vm::registry_value_copy value;
    if (status == ERROR_INVALID_HANDLE) {
        return status;
    }
    if (status != ERROR_SUCCESS || !vm::registry_copy_value(handle, name.c_str(), &value)) {
        LOG_E("failed to query (hKey=0x%08x, name=\"%S\")\n", hKey, name.c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    return deliver_value(value, ansi, ansi ? "_RegQueryValueExA" : "_RegQueryValueExW", lpType, lpData, lpcbData);
}

// The store type of a Windows value type; 0 for a type the store does not keep.
int32_t store_type_of(uint32_t type)
{
    for (const value_type_pair& pair : value_types) {
        if (pair.windows == type) {
            return pair.store;
        }
    }
    return 0;
}

// RegSetValueEx: the A form converts string data from the code page to UTF-16 first.
template <typename Unit>
int32_t set_value_ex(uint32_t hKey, guest_ptr<const Unit> lpValueName, uint32_t Reserved, uint32_t dwType,
                     guest_ptr<const uint8_t> lpData, uint32_t cbData)
{
    constexpr bool ansi = sizeof(Unit) == 1;
    const char* const caller = ansi ? "_RegSetValueExA" : "_RegSetValueExW";
    std::u16string name;
    int32_t status = read_value_name(lpValueName, &name);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string path;
    status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (Reserved != 0) {
        TODO_STOP(todo_for{caller}, "Reserved=0x%08x\n", Reserved);
    }
    // Any other type is kept as the caller's bytes.
    const int32_t known_type = store_type_of(dwType);
    const int32_t store_type = known_type != 0 ? known_type : vm::REGISTRY_TYPE_OTHER;
    const uint8_t* data = nullptr;
    status = read_data(lpData, cbData, &data);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if constexpr (ansi) {
        if (dwType == REG_SZ || dwType == REG_EXPAND_SZ) {
            // The text up to its zero (or the end of the data) in UTF-16 with its terminator.
            const uint8_t* end =
                data != nullptr ? static_cast<const uint8_t*>(libc::memchr(data, 0, cbData)) : nullptr;
            const size_t length = data == nullptr ? 0 : end != nullptr ? static_cast<size_t>(end - data) : cbData;
            const std::u16string text = ansi_to_utf16(reinterpret_cast<const char*>(data), length);
            return set_value(hKey, name, store_type, text.c_str(), 2 * (text.size() + 1));
        }
        if (dwType == REG_MULTI_SZ) {
            const std::vector<uint8_t> wide = multi_to_utf16(data, data != nullptr ? cbData : 0);
            return set_value(hKey, name, store_type, wide.data(), wide.size());
        }
    }
    return set_value(hKey, name, store_type, data, cbData, dwType);
}

template <typename Unit>
int32_t delete_value(uint32_t hKey, guest_ptr<const Unit> lpValueName)
{
    std::u16string name;
    bool present = false;
    int32_t status = read_text(lpValueName, &name, &present);
    int32_t handle = 0;
    if (status == ERROR_SUCCESS) {
        status = value_key(hKey, false, &handle);
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return vm::registry_delete_value(handle, name.c_str()) == 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

} // namespace

int32_t get_key_path(uint32_t hKey, const char16_t* sub_key, std::u16string* path)
{
    if (const char16_t* root = root_path(hKey)) {
        *path = root;
    } else if (hKey >= HKEY_CLASSES_ROOT) {
        LOG_E("%s: hKey=0x%08x\n", "get_key_path", hKey);
        return ERROR_INVALID_HANDLE;
    } else if (!vm::registry_key_is_open(static_cast<int32_t>(hKey)) ||
               !vm::registry_copy_key_path(static_cast<int32_t>(hKey), path)) {
        LOG_E("failed to get key name (hKey=0x%08x)\n", hKey);
        return ERROR_INVALID_HANDLE;
    }
    if (sub_key != nullptr) {
        path->push_back(u'\\');
        *path += sub_key;
    }
    if (path->size() >= KEY_PATH_UNITS) {
        LOG_E("registry key path too long: %u characters\n", static_cast<uint32_t>(path->size()));
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

uint32_t get_value_type(int32_t store_type)
{
    for (const value_type_pair& pair : value_types) {
        if (pair.store == store_type) {
            return pair.windows;
        }
    }
    LOG_E("%s: invalid type: %d\n", "get_value_type", store_type);
    return 0;
}

// ---- Keys ----

int32_t _RegOpenKeyExW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, uint32_t ulOptions,
                       uint32_t samDesired, guest_ptr<uint32_t> phkResult)
{
    (void)samDesired;
    return with_text(lpSubKey,
                     [&](const std::u16string* sub_key) { return open_key(hKey, sub_key, ulOptions, phkResult); });
}

int32_t _RegOpenKeyExA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t ulOptions, uint32_t samDesired,
                       guest_ptr<uint32_t> phkResult)
{
    (void)samDesired;
    return with_text(lpSubKey,
                     [&](const std::u16string* sub_key) { return open_key(hKey, sub_key, ulOptions, phkResult); });
}

int32_t _RegOpenKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, guest_ptr<uint32_t> phkResult)
{
    return _RegOpenKeyExW(hKey, lpSubKey, 0, 0, phkResult);
}

int32_t _RegOpenKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey, guest_ptr<uint32_t> phkResult)
{
    return _RegOpenKeyExA(hKey, lpSubKey, 0, 0, phkResult);
}

int32_t _RegCreateKeyExW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, uint32_t Reserved, uint32_t lpClass,
                         uint32_t dwOptions, uint32_t samDesired, uint32_t lpSecurityAttributes,
                         guest_ptr<uint32_t> phkResult, guest_ptr<uint32_t> lpdwDisposition)
{
    (void)samDesired;
    (void)lpSecurityAttributes;
    return with_text(lpSubKey, [&](const std::u16string* sub_key) {
        return create_key("_RegCreateKeyExW", hKey, sub_key, Reserved, lpClass, dwOptions, phkResult,
                          lpdwDisposition);
    });
}

int32_t _RegCreateKeyExA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t Reserved, uint32_t lpClass,
                         uint32_t dwOptions, uint32_t samDesired, uint32_t lpSecurityAttributes,
                         guest_ptr<uint32_t> phkResult, guest_ptr<uint32_t> lpdwDisposition)
{
    (void)samDesired;
    (void)lpSecurityAttributes;
    return with_text(lpSubKey, [&](const std::u16string* sub_key) {
        return create_key("_RegCreateKeyExA", hKey, sub_key, Reserved, lpClass, dwOptions, phkResult,
                          lpdwDisposition);
    });
}

int32_t _RegCreateKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey, guest_ptr<uint32_t> phkResult)
{
    return _RegCreateKeyExW(hKey, lpSubKey, 0, 0, 0, 0, 0, phkResult, guest_ptr<uint32_t>());
}

int32_t _RegCreateKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey, guest_ptr<uint32_t> phkResult)
{
    return _RegCreateKeyExA(hKey, lpSubKey, 0, 0, 0, 0, 0, phkResult, guest_ptr<uint32_t>());
}

int32_t _RegCloseKey(uint32_t hKey)
{
    std::u16string path;
    const int32_t status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS || root_path(hKey) != nullptr) {
        return status;
    }
    return vm::registry_key_close(static_cast<int32_t>(hKey)) == 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t _RegFlushKey(uint32_t hKey)
{
    std::u16string path;
    const int32_t status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return vm::flush(static_cast<int32_t>(hKey)) == 0 ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

int32_t _RegDeleteKeyW(uint32_t hKey, guest_ptr<const char16_t> lpSubKey)
{
    return with_text(lpSubKey, [&](const std::u16string* sub_key) { return delete_key(hKey, sub_key); });
}

int32_t _RegDeleteKeyA(uint32_t hKey, guest_ptr<const char> lpSubKey)
{
    return with_text(lpSubKey, [&](const std::u16string* sub_key) { return delete_key(hKey, sub_key); });
}

int32_t _RegEnumKeyA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpName, uint32_t cchName)
{
    return enum_key(hKey, dwIndex, lpName, cchName, guest_ptr<uint32_t>());
}

int32_t _RegEnumKeyW(uint32_t hKey, uint32_t dwIndex, guest_ptr<char16_t> lpName, uint32_t cchName)
{
    return enum_key(hKey, dwIndex, lpName, cchName, guest_ptr<uint32_t>());
}

int32_t _RegEnumKeyExA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpName, guest_ptr<uint32_t> lpcchName,
                       uint32_t lpReserved, guest_ptr<char> lpClass, guest_ptr<uint32_t> lpcchClass,
                       guest_ptr<uint64_t> lpftLastWriteTime)
{
    (void)lpReserved;
    return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

int32_t _RegEnumKeyExW(uint32_t hKey, uint32_t dwIndex, guest_ptr<char16_t> lpName, guest_ptr<uint32_t> lpcchName,
                       uint32_t lpReserved, guest_ptr<char16_t> lpClass, guest_ptr<uint32_t> lpcchClass,
                       guest_ptr<uint64_t> lpftLastWriteTime)
{
    (void)lpReserved;
    return enum_key_ex(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

int32_t _RegNotifyChangeKeyValue(uint32_t hKey, uint32_t bWatchSubtree, uint32_t dwNotifyFilter, uint32_t hEvent,
                                 uint32_t fAsynchronous)
{
    std::u16string path;
    const int32_t status = get_key_path(hKey, nullptr, &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // No change is ever reported, so the call says so rather than leave the caller
    // waiting for an event that never comes.
    LOG_W("%s: change notification is not supported (hKey=0x%08x, bWatchSubtree=%d, dwNotifyFilter=0x%08x, "
          "hEvent=0x%08x, fAsynchronous=%d)\n",
          "_RegNotifyChangeKeyValue", hKey, bWatchSubtree, dwNotifyFilter, hEvent, fAsynchronous);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// ---- Values ----

int32_t _RegQueryValueExW(uint32_t hKey, guest_ptr<const char16_t> lpValueName, uint32_t lpReserved,
                          guest_ptr<uint32_t> lpType, guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData)
{
    (void)lpReserved;
    return query_value(hKey, lpValueName, lpType, lpData, lpcbData);
}

int32_t _RegQueryValueExA(uint32_t hKey, guest_ptr<const char> lpValueName, uint32_t lpReserved,
                          guest_ptr<uint32_t> lpType, guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData)
{
    (void)lpReserved;
    return query_value(hKey, lpValueName, lpType, lpData, lpcbData);
}

int32_t _RegSetValueExW(uint32_t hKey, guest_ptr<const char16_t> lpValueName, uint32_t Reserved, uint32_t dwType,
                        guest_ptr<const uint8_t> lpData, uint32_t cbData)
{
    return set_value_ex(hKey, lpValueName, Reserved, dwType, lpData, cbData);
}

int32_t _RegSetValueExA(uint32_t hKey, guest_ptr<const char> lpValueName, uint32_t Reserved, uint32_t dwType,
                        guest_ptr<const uint8_t> lpData, uint32_t cbData)
{
    return set_value_ex(hKey, lpValueName, Reserved, dwType, lpData, cbData);
}

int32_t _RegSetValueA(uint32_t hKey, guest_ptr<const char> lpSubKey, uint32_t dwType,
                      guest_ptr<const uint8_t> lpData, uint32_t cbData)
{
    // The default value of the sub key (made when missing) takes the text at lpData;
    // cbData is not used, as on Windows.
    (void)cbData;
    if (dwType != REG_SZ) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string sub_key;
    bool present = false;
    int32_t status = read_text(lpSubKey, &sub_key, &present);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::u16string text;
    bool has_text = false;
    status = read_text(guest_ptr<const char>(lpData.memory_base(), lpData.address()), &text, &has_text);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (!has_text) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!present || sub_key.empty()) {
        return set_value(hKey, u"", vm::REGISTRY_TYPE_STRING, text.c_str(), 2 * (text.size() + 1));
    }
    std::u16string path;
    status = get_key_path(hKey, sub_key.c_str(), &path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    int32_t handle = 0;
    if (vm::registry_open_key(&handle, path.c_str()) != 0) {
        status = new_key(path, &handle);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return store_value(handle, u"", vm::REGISTRY_TYPE_STRING, text.c_str(), 2 * (text.size() + 1), 0);
}

int32_t _RegDeleteValueW(uint32_t hKey, guest_ptr<const char16_t> lpValueName)
{
    return delete_value(hKey, lpValueName);
}

int32_t _RegDeleteValueA(uint32_t hKey, guest_ptr<const char> lpValueName)
{
    return delete_value(hKey, lpValueName);
}

int32_t _RegEnumValueA(uint32_t hKey, uint32_t dwIndex, guest_ptr<char> lpValueName,
                       guest_ptr<uint32_t> lpcchValueName, uint32_t lpReserved, guest_ptr<uint32_t> lpType,
                       guest_ptr<uint8_t> lpData, guest_ptr<uint32_t> lpcbData)
{
    (void)lpReserved;
    uint32_t capacity = 0;
    int32_t status = read_capacity(lpcchValueName, &capacity);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    int32_t handle = 0;
    status = value_key(hKey, false, &handle);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_NO_MORE_ITEMS; // a root without values of its own
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    vm::registry_value_copy value;
    if (!vm::registry_copy_enum_value(handle, dwIndex, &value)) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string name = utf16_to_ansi(value.name);
    status = deliver_name(name, lpValueName, capacity);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    write_word(lpcchValueName, static_cast<uint32_t>(name.size()));
    return deliver_value(value, true, "_RegEnumValueA", lpType, lpData, lpcbData);
}

} // namespace ruk::dll::advapi32
