// The registry store: one in-memory registry for all guest processes, filled at start-up
// from the app's optional "@:\user.reg", then from the changes saved by earlier runs, and
// changed afterwards only through the registry API. The app's user.reg is never written;
// what the app changes is saved beside its other data (registry_persist_*).
//
// Keys are a flat table of full paths ("HKEY_CURRENT_USER\Software\Maker\Game"); a key's
// handle is its slot number, 1 to 63. A deleted key gives its slot back. The registry API
// counts its opens of a key: a handle is usable while its key was opened more often than
// closed. A key's values
// enumerate in the order in which they were first set; deleting one moves the later ones
// down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    REGISTRY_TYPE_OTHER = 6,         // bytes of any other Windows type, kept in the record's kind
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
    uint32_t kind; // the Windows type of a REGISTRY_TYPE_OTHER value, else 0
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
// its first set (for REGISTRY_TYPE_OTHER also its kind): another type fails and leaves it
// unchanged. kind is the Windows type of a REGISTRY_TYPE_OTHER value, ignored otherwise.
int registry_set_value(int32_t handle, const char16_t* name, int32_t type, const void* data, uint64_t size,
                       uint32_t kind = 0);
// The record found stays where it is only until a value is deleted (the later records
// move down); callers that may run beside a deletion take a copy instead.
registry_value* registry_find_value(int32_t handle, const char16_t* name);
// The key's value number index (0-based) in first-set order, NULL past the last.
registry_value* registry_enum_value(int32_t handle, uint32_t index);

// Accessors; they take no lock. Data of a dword points into the record itself. The block
// behind the pointer always holds at least size bytes.
const char16_t* registry_value_get_name(const registry_value* value);
int32_t registry_value_get_type(const registry_value* value);
const void* registry_value_get_data(const registry_value* value, uint64_t* size);

// Removes one value of a key (name compared ignoring ASCII case); -1 when there is none.
int registry_delete_value(int32_t handle, const char16_t* name);
// Removes a key and its values and frees its slot; -1 for a free or out-of-range handle.
// Its opens are forgotten.
int registry_delete_key(int32_t handle);

// The registry API's opens of a key. registry_key_open counts one more (0, or -1 for a free
// or out-of-range handle); registry_key_close one less (0, or -1 when the key is not open);
// registry_key_is_open tells whether it has opens left.
int registry_key_open(int32_t handle);
int registry_key_close(int32_t handle);
bool registry_key_is_open(int32_t handle);

// Copies taken under the store's lock, for callers that may run beside a deletion.
struct registry_value_copy {
    std::u16string name;
    int32_t type = 0;
    uint32_t kind = 0;         // as in registry_value
    std::vector<uint8_t> data; // the stored size in bytes (4 for a dword)
};
struct registry_key_copy {
    std::u16string path;
    std::vector<registry_value_copy> values; // in enumeration order
};
bool registry_copy_key_path(int32_t handle, std::u16string* path);
bool registry_copy_value(int32_t handle, const char16_t* name, registry_value_copy* out);
bool registry_copy_enum_value(int32_t handle, uint32_t index, registry_value_copy* out);
// The index-th (0-based) name one level below path: the distinct first components of the
// paths of the keys below it, in slot order, whether or not a key of that name itself
// exists. False past the last.
bool registry_enum_subkey(const char16_t* path, uint32_t index, std::u16string* name);
// Every key with its values, in slot order.
std::vector<registry_key_copy> registry_snapshot();
// Counts every change of the store (keys created or deleted, values set or deleted).
uint64_t registry_change_count();

// RegFlushKey's flush: logs, then saves the app's changes when saving has started
// (registry_persist_save); 0, or -1 when the save failed.
int flush(int32_t handle);

// ---- Saved changes ----
//
// The app's changes to the registry live in one file of its ".userdata" folder: a registry
// editor file in UTF-16 that removes the keys and values the app deleted and sets those it
// created or changed, relative to what the app's own user.reg gave. Start-up imports
// user.reg first and the saved changes after it, so the changes win.

// The file's name in the folder and the name of its temporary file.
extern const char REGISTRY_SAVE_FILE[];
extern const char REGISTRY_SAVE_TEMPORARY[];

// Remembers the folder and the store as it stands now (after the user.reg import) as the
// ground the changes are measured from, then imports the saved changes when the file
// exists. Once per start: a second call does nothing and gives 0. -1 when the saved file
// exists but cannot be read (logged); the store then holds what user.reg gave.
int registry_persist_start(const char* folder);
// The same on the running app's ".userdata" folder.
int registry_persist_start_app();
bool registry_persist_started();
// Writes the changes to a temporary file and renames it over the saved file. A failure
// leaves the old file as it was, logs at level E what failed and gives -1.
int registry_persist_save();
// Saves when the store changed since the last save (or start); 0 when nothing was due.
int registry_persist_save_if_changed();
// Forgets the folder and the ground (registry_reset calls it).
void registry_persist_reset();

// Imports a registry editor file ("Windows Registry Editor Version 5.00"). A missing file
// gives 0. A malformed line logs one line and is skipped; -1 only when the file cannot be
// read or has no header line.
int registry_import(const char16_t* guest_path);
// The same on a file already in memory.
int registry_import_buffer(const void* data, uint64_t size);
// A file of saved changes in memory: the registry editor format, where besides setting,
// "[-path]" removes exactly that key, "name"=- removes a value and hex(1): gives a string
// by its bytes.
int registry_import_changes(const void* data, uint64_t size);

} // namespace ruk::vm
