// The registry store: one in-memory registry for all guest processes, filled at start-up
// from the app's optional "@:\user.reg" and changed afterwards only through the registry
// API. Nothing is written back.
//
// Keys are a flat table of full paths ("HKEY_CURRENT_USER\Software\Maker\Game"); a key's
// handle is its slot number, 1 to 63, and stays valid for the VM's run. Values are never
// removed, so a key's values enumerate in the order in which they were first set.
#pragma once

#include <cstdint>

namespace ruk::vm {

constexpr uint32_t REGISTRY_KEY_SLOTS = 64;     // slot 0 is never used
constexpr uint32_t REGISTRY_VALUE_SLOTS = 1024; // slot 0 is never used

// Store types; the registry API maps the REG_* types onto them.
enum registry_value_type : int32_t {
    REGISTRY_TYPE_STRING = 1,        // UTF-16
    REGISTRY_TYPE_DWORD = 2,         // 32-bit value held in the record
    REGISTRY_TYPE_BINARY = 3,        // bytes
    REGISTRY_TYPE_MULTI_STRING = 4,  // bytes: UTF-16 strings, an empty one ends the list
    REGISTRY_TYPE_EXPAND_STRING = 5, // UTF-16, like a string
};

union registry_value_data {
    void* pointer;  // strings and bytes
    uint32_t dword; // type 2
};

struct registry_value {
    int32_t key;    // handle of the key the value belongs to
    char16_t* name; // empty: the key's default value; NULL: the slot is free
    int32_t type;   // registry_value_type
    registry_value_data data;
    uint64_t size; // bytes given at the last set (4 for a dword)
};

// Empties the store; the file layer's start-up calls it.
void registry_reset();

// Takes the lowest free key slot for a copy of path; does not look for an existing key
// (callers open first). A trailing '\' is not stored, so that opening finds the key again.
int registry_create_key(int32_t* handle, const char16_t* path);
// The key whose path equals path, ignoring ASCII case and one trailing '\'.
int registry_open_key(int32_t* handle, const char16_t* path);
// NULL for a free slot or a handle out of range.
const char16_t* registry_get_key_path(int32_t handle);

// Sets or replaces a value (name compared ignoring ASCII case). A value keeps the type of
// its first set: another type fails and leaves it unchanged.
int registry_set_value(int32_t handle, const char16_t* name, int32_t type, const void* data, uint64_t size);
registry_value* registry_find_value(int32_t handle, const char16_t* name);
// The key's value number index (0-based) in first-set order, NULL past the last.
registry_value* registry_enum_value(int32_t handle, uint32_t index);

// Accessors; they take no lock. Data of a dword points into the record itself. The block
// behind the pointer always holds at least size bytes.
const char16_t* registry_value_get_name(const registry_value* value);
int32_t registry_value_get_type(const registry_value* value);
const void* registry_value_get_data(const registry_value* value, uint64_t* size);

// Nothing is stored anywhere; logs and gives 0.
int flush(int32_t handle);

// Imports a registry editor file ("Windows Registry Editor Version 5.00"). A missing file
// gives 0. A malformed line logs one line and is skipped; -1 only when the file cannot be
// read or has no header line.
int registry_import(const char16_t* guest_path);
// The same on a file already in memory.
int registry_import_buffer(const void* data, uint64_t size);

} // namespace ruk::vm
