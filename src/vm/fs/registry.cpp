// The registry store: fixed tables of key paths and typed values, scanned linearly.
#include "vm/fs/registry.h"

#include <cstring>
#include <vector>

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/heap.h"

namespace ruk::vm {

namespace {

// Sizes above this are refused before any allocation (the heaps' own limit).
constexpr uint64_t MAX_DATA_SIZE = 0x7FFFFFFF;

struct registry_store {
    char16_t* keys[REGISTRY_KEY_SLOTS];
    uint32_t opens[REGISTRY_KEY_SLOTS]; // the registry API's opens of each key
    registry_value values[REGISTRY_VALUE_SLOTS];
};

registry_store g_store{};
uint64_t g_changes = 0; // guarded by the store's lock

// The file-system mutex guards the store as well. Values, key paths and names are only
// ever added, so readers of a record they already hold need no lock.
class store_lock {
public:
    store_lock() { fs_lock(); }
    ~store_lock() { fs_unlock(); }
    store_lock(const store_lock&) = delete;
    store_lock& operator=(const store_lock&) = delete;
};

// Byte data (binary and multi-string values) lives on the file layer's heap. The heap its
// blocks came from is remembered: should start-up make a new heap, the old blocks went
// with the old one and must not be handed to the new one.
heap_context* g_data_heap = nullptr;

bool is_string_type(int32_t type)
{
    return type == REGISTRY_TYPE_STRING || type == REGISTRY_TYPE_EXPAND_STRING;
}

bool is_byte_type(int32_t type)
{
    return type == REGISTRY_TYPE_BINARY || type == REGISTRY_TYPE_MULTI_STRING || type == REGISTRY_TYPE_OTHER;
}

bool valid_key(int32_t handle)
{
    return handle > 0 && static_cast<uint32_t>(handle) < REGISTRY_KEY_SLOTS;
}

void release_data(registry_value& value)
{
    if (is_string_type(value.type)) {
        i18n_free(value.data.pointer);
    } else if (is_byte_type(value.type) && value.data.pointer != nullptr && g_data_heap != nullptr &&
               g_data_heap == fs_get_heap()) {
        heap_free(g_data_heap, value.data.pointer, 0, 0);
    }
    value.data.pointer = nullptr;
}

// A string value's copy: the units up to the terminator, but no further than the given
// size reaches, in a block that holds at least size bytes (zeros after the string), so that
// a reader may take size bytes from it.
char16_t* copy_string_data(const void* data, uint64_t size)
{
    const uint64_t limit = size / 2;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<char16_t> units;
    for (uint64_t i = 0; i < limit; ++i) {
        char16_t unit;
        libc::memcpy(&unit, bytes + i * 2, sizeof(unit));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    const uint64_t padded = (size + 1) / 2;
    if (units.size() < padded) {
        units.resize(padded, 0);
    }
    units.push_back(0);
    return i18n_wcsdup(units.data(), static_cast<int32_t>(units.size() - 1));
}

// Byte data's copy; an empty value still gets a block, so that its pointer is never NULL.
void* copy_byte_data(const void* data, uint64_t size)
{
    heap_context* heap = fs_get_heap();
    g_data_heap = heap;
    void* copy = heap != nullptr ? heap_alloc(heap, size > 0 ? size : 1) : nullptr;
    if (copy == nullptr) {
        LOG_E("failed to alloc value buffer\n");
        return nullptr;
    }
    if (size > 0) {
        libc::memcpy(copy, data, size);
    } else {
        *static_cast<uint8_t*>(copy) = 0;
    }
    return copy;
}

uint32_t path_length(const char16_t* path)
{
    uint32_t length = i18n_wcslen(path);
    if (length > 0 && path[length - 1] == u'\\') {
        --length;
    }
    return length;
}

// Copies of a value record, taken with the lock held.
void copy_value(const registry_value& value, registry_value_copy* out)
{
    out->name = value.name;
    out->type = value.type;
    out->kind = value.kind;
    uint64_t size = 0;
    const void* data = registry_value_get_data(&value, &size);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (bytes != nullptr) {
        out->data.assign(bytes, bytes + size);
    } else {
        out->data.clear();
    }
}

// Frees value slot `slot` and moves the later ones down, so that used slots stay 1 to k.
void remove_value_slot(uint32_t slot)
{
    registry_value& value = g_store.values[slot];
    release_data(value);
    i18n_free(value.name);
    uint32_t last = slot;
    while (last + 1 < REGISTRY_VALUE_SLOTS && g_store.values[last + 1].name != nullptr) {
        g_store.values[last] = g_store.values[last + 1];
        ++last;
    }
    g_store.values[last] = registry_value{};
}

// Where the part of path below parent starts (just after "parent\"), or 0 when path does
// not lie below parent (parent_length: parent's length without a trailing '\').
uint32_t below(const char16_t* path, const char16_t* parent, uint32_t parent_length)
{
    if (i18n_wcslen(path) <= parent_length + 1 || i18n_wcsnicmp(path, parent, parent_length) != 0 ||
        path[parent_length] != u'\\') {
        return 0;
    }
    return parent_length + 1;
}

// The slot of the value `name` (NULL: the default value) of key `handle`, or 0 when it has
// none; with the store locked. Used slots are always 1 to k, so the first free slot ends
// the search.
uint32_t find_value_slot(int32_t handle, const char16_t* name)
{
    if (name == nullptr) {
        name = u"";
    }
    for (uint32_t slot = 1; slot < REGISTRY_VALUE_SLOTS && g_store.values[slot].name != nullptr; ++slot) {
        const registry_value& value = g_store.values[slot];
        if (value.key == handle && i18n_wcsicmp(value.name, name) == 0) {
            return slot;
        }
    }
    return 0;
}

// Copies the value in `slot` (0: none, false) into *out; with the store locked.
bool copy_value_slot(uint32_t slot, registry_value_copy* out)
{
    if (slot == 0) {
        return false;
    }
    copy_value(g_store.values[slot], out);
    return true;
}

// The slot of the index-th value of key `handle`, or 0 past its last; with the store locked.
uint32_t enum_value_slot(int32_t handle, uint32_t index)
{
    uint32_t seen = 0;
    for (uint32_t slot = 1; slot < REGISTRY_VALUE_SLOTS && g_store.values[slot].name != nullptr; ++slot) {
        if (g_store.values[slot].key == handle && seen++ == index) {
            return slot;
        }
    }
    return 0;
}

} // namespace

void registry_reset()
{
    registry_persist_reset();
    store_lock lock;
    g_changes = 0;
    for (uint32_t slot = 1; slot < REGISTRY_VALUE_SLOTS; ++slot) {
        registry_value& value = g_store.values[slot];
        if (value.name != nullptr) {
            release_data(value);
            i18n_free(value.name);
        }
        value = registry_value{};
    }
    for (uint32_t slot = 1; slot < REGISTRY_KEY_SLOTS; ++slot) {
        i18n_free(g_store.keys[slot]);
        g_store.keys[slot] = nullptr;
        g_store.opens[slot] = 0;
    }
}

int registry_create_key(int32_t* handle, const char16_t* path)
{
    store_lock lock;
    uint32_t slot = 1;
    while (slot < REGISTRY_KEY_SLOTS && g_store.keys[slot] != nullptr) {
        ++slot;
    }
    if (slot == REGISTRY_KEY_SLOTS) {
        return -1;
    }
    char16_t* copy = path != nullptr ? i18n_wcsdup(path, static_cast<int32_t>(path_length(path))) : nullptr;
    if (copy == nullptr) {
        LOG_E("failed to alloc key buffer\n");
        return -1;
    }
    g_store.keys[slot] = copy;
    g_store.opens[slot] = 0;
    *handle = static_cast<int32_t>(slot);
    ++g_changes;
    return 0;
}

int registry_open_key(int32_t* handle, const char16_t* path)
{
    if (path == nullptr) {
        return -1;
    }
    const uint32_t length = path_length(path);
    store_lock lock;
    for (uint32_t slot = 1; slot < REGISTRY_KEY_SLOTS; ++slot) {
        const char16_t* key = g_store.keys[slot];
        if (key != nullptr && i18n_wcslen(key) == length && i18n_wcsnicmp(key, path, length) == 0) {
            *handle = static_cast<int32_t>(slot);
            return 0;
        }
    }
    return -1;
}

const char16_t* registry_get_key_path(int32_t handle)
{
    if (handle <= 0 || static_cast<uint32_t>(handle) >= REGISTRY_KEY_SLOTS) {
        return nullptr;
    }
    return g_store.keys[handle];
}

int registry_set_value(int32_t handle, const char16_t* name, int32_t type, const void* data, uint64_t size,
                       uint32_t kind)
{
    if (type != REGISTRY_TYPE_OTHER) {
        kind = 0;
    }
    if (name == nullptr) {
        name = u""; // the default value
    }
    store_lock lock;

    // Used slots are always 1 to k, so the first free slot ends the search.
    registry_value* match = nullptr;
    registry_value* free_slot = nullptr;
    for (uint32_t slot = 1; slot < REGISTRY_VALUE_SLOTS; ++slot) {
        registry_value& value = g_store.values[slot];
        if (value.name == nullptr) {
            free_slot = &value;
            break;
        }
        if (value.key == handle && i18n_wcsicmp(value.name, name) == 0) {
            match = &value;
            break;
        }
    }
    if (match != nullptr && (match->type != type || match->kind != kind)) {
        LOG_E("type mismatch: %d -> %d\n", match->type, type);
        return -1;
    }
    if (match == nullptr && free_slot == nullptr) {
        LOG_E("failed to get slot\n");
        return -1;
    }
    if (type < REGISTRY_TYPE_STRING || type > REGISTRY_TYPE_OTHER) {
        LOG_E("[TODO] unsupported type %d\n", type);
        return -1;
    }
    if ((data == nullptr && size > 0) || size > MAX_DATA_SIZE) {
        LOG_E("invalid value data (size=%llu)\n", static_cast<unsigned long long>(size));
        return -1;
    }

    // The new data is made before anything is released, so a failure leaves the old value.
    registry_value_data new_data{};
    uint64_t new_size = size;
    if (type == REGISTRY_TYPE_DWORD) {
        uint32_t dword = 0;
        if (data != nullptr) {
            libc::memcpy(&dword, data, size < 4 ? size : 4);
        }
        new_data.dword = dword;
        new_size = 4;
    } else if (is_string_type(type)) {
        new_data.pointer = copy_string_data(data, size);
        if (new_data.pointer == nullptr) {
            return -1; // the i18n heap logged
        }
    } else {
        new_data.pointer = copy_byte_data(data, size);
        if (new_data.pointer == nullptr) {
            return -1;
        }
    }

    registry_value* target = match;
    if (target == nullptr) {
        char16_t* name_copy = i18n_wcsdup(name, -1);
        if (name_copy == nullptr) {
            registry_value discard{};
            discard.type = type;
            discard.data = new_data;
            release_data(discard);
            return -1; // the i18n heap logged
        }
        target = free_slot;
        target->key = handle;
        target->name = name_copy;
        target->type = type;
        target->kind = kind;
    } else {
        release_data(*target);
    }
    target->data = new_data;
    target->size = new_size;
    ++g_changes;
    return 0;
}

registry_value* registry_find_value(int32_t handle, const char16_t* name)
{
    store_lock lock;
    const uint32_t slot = find_value_slot(handle, name);
    return slot != 0 ? &g_store.values[slot] : nullptr;
}

registry_value* registry_enum_value(int32_t handle, uint32_t index)
{
    store_lock lock;
    const uint32_t slot = enum_value_slot(handle, index);
    return slot != 0 ? &g_store.values[slot] : nullptr;
}

const char16_t* registry_value_get_name(const registry_value* value)
{
    return value->name;
}

int32_t registry_value_get_type(const registry_value* value)
{
    return value->type;
}

const void* registry_value_get_data(const registry_value* value, uint64_t* size)
{
    if (size != nullptr) {
        *size = value->size;
    }
    if (value->type == REGISTRY_TYPE_DWORD) {
        return &value->data.dword;
    }
    return value->data.pointer;
}

int registry_delete_value(int32_t handle, const char16_t* name)
{
    store_lock lock;
    const uint32_t slot = find_value_slot(handle, name);
    if (slot == 0) {
        return -1;
    }
    remove_value_slot(slot);
    ++g_changes;
    return 0;
}

int registry_delete_key(int32_t handle)
{
    if (handle <= 0 || static_cast<uint32_t>(handle) >= REGISTRY_KEY_SLOTS) {
        return -1;
    }
    store_lock lock;
    if (g_store.keys[handle] == nullptr) {
        return -1;
    }
    uint32_t slot = 1;
    while (slot < REGISTRY_VALUE_SLOTS && g_store.values[slot].name != nullptr) {
        if (g_store.values[slot].key == handle) {
            remove_value_slot(slot); // the next value is now in this slot
        } else {
            ++slot;
        }
    }
    i18n_free(g_store.keys[handle]);
    g_store.keys[handle] = nullptr;
    g_store.opens[handle] = 0;
    ++g_changes;
    return 0;
}

int registry_key_open(int32_t handle)
{
    if (!valid_key(handle)) {
        return -1;
    }
    store_lock lock;
    if (g_store.keys[handle] == nullptr || g_store.opens[handle] == UINT32_MAX) {
        return -1;
    }
    ++g_store.opens[handle];
    return 0;
}

int registry_key_close(int32_t handle)
{
    if (!valid_key(handle)) {
        return -1;
    }
    store_lock lock;
    if (g_store.keys[handle] == nullptr || g_store.opens[handle] == 0) {
        return -1;
    }
    --g_store.opens[handle];
    return 0;
}

bool registry_key_is_open(int32_t handle)
{
    if (!valid_key(handle)) {
        return false;
    }
    store_lock lock;
    return g_store.keys[handle] != nullptr && g_store.opens[handle] > 0;
}

bool registry_copy_key_path(int32_t handle, std::u16string* path)
{
    if (handle <= 0 || static_cast<uint32_t>(handle) >= REGISTRY_KEY_SLOTS) {
        return false;
    }
    store_lock lock;
    if (g_store.keys[handle] == nullptr) {
        return false;
    }
    path->assign(g_store.keys[handle]);
    return true;
}

bool registry_copy_value(int32_t handle, const char16_t* name, registry_value_copy* out)
{
    store_lock lock;
    return copy_value_slot(find_value_slot(handle, name), out);
}

bool registry_copy_enum_value(int32_t handle, uint32_t index, registry_value_copy* out)
{
    store_lock lock;
    return copy_value_slot(enum_value_slot(handle, index), out);
}

bool registry_enum_subkey(const char16_t* path, uint32_t index, std::u16string* name)
{
    if (path == nullptr) {
        return false;
    }
    const uint32_t parent_length = path_length(path);
    std::vector<std::u16string> names;
    store_lock lock;
    for (uint32_t slot = 1; slot < REGISTRY_KEY_SLOTS; ++slot) {
        const char16_t* key = g_store.keys[slot];
        if (key == nullptr) {
            continue;
        }
        const uint32_t start = below(key, path, parent_length);
        if (start == 0) {
            continue;
        }
        const char16_t* end = i18n_wcschr(key + start, u'\\');
        std::u16string component(key + start, end != nullptr ? static_cast<size_t>(end - (key + start))
                                                             : i18n_wcslen(key + start));
        if (component.empty()) {
            continue; // a doubled '\' gives no name at this level
        }
        bool seen = false;
        for (const std::u16string& other : names) {
            seen = seen || i18n_wcsicmp(other.c_str(), component.c_str()) == 0;
        }
        if (seen) {
            continue;
        }
        if (names.size() == index) {
            *name = component;
            return true;
        }
        names.push_back(std::move(component));
    }
    return false;
}

std::vector<registry_key_copy> registry_snapshot()
{
    std::vector<registry_key_copy> keys;
    store_lock lock;
    std::vector<int32_t> slot_of(REGISTRY_KEY_SLOTS, -1);
    for (uint32_t slot = 1; slot < REGISTRY_KEY_SLOTS; ++slot) {
        if (g_store.keys[slot] != nullptr) {
            slot_of[slot] = static_cast<int32_t>(keys.size());
            keys.push_back(registry_key_copy{g_store.keys[slot], {}});
        }
    }
    for (uint32_t slot = 1; slot < REGISTRY_VALUE_SLOTS && g_store.values[slot].name != nullptr; ++slot) {
        const registry_value& value = g_store.values[slot];
        // Values of a handle that names no key (those before a file's first key line) have
        // no path to be kept under.
        if (value.key <= 0 || static_cast<uint32_t>(value.key) >= REGISTRY_KEY_SLOTS || slot_of[value.key] < 0) {
            continue;
        }
        registry_value_copy copy;
        copy_value(value, &copy);
        keys[slot_of[value.key]].values.push_back(std::move(copy));
    }
    return keys;
}

uint64_t registry_change_count()
{
    store_lock lock;
    return g_changes;
}

int flush(int32_t handle)
{
    LOG_W("%s(%d)\n", "flush", handle);
    return registry_persist_save(); // 0 when saving has not started
}

} // namespace ruk::vm
