// The atom table: one entry per atom with an ANSI and a UTF-16 copy of its name (both in
// the i18n heap), under one recursive mutex (adding looks the name up while it holds it).
#include "vm/win32/atom.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

namespace ruk::vm {

namespace {

struct atom_entry {
    std::atomic<char*> name;
    std::atomic<char16_t*> name_w;
};

atom_entry g_atoms[WIN32_ATOM_ENTRIES];
// The lowest entry filled since the last reset and one past the highest (under the atom
// lock): the entries outside were never written, and no look-up reads them.
uint32_t g_atoms_begin = WIN32_ATOM_ENTRIES;
uint32_t g_atoms_end = 0;
SDL_mutex* g_atom_mutex = nullptr; // SDL mutexes are recursive
std::once_flag g_atom_mutex_made;

struct atom_lock {
    atom_lock()
    {
        std::call_once(g_atom_mutex_made, [] { g_atom_mutex = SDL_CreateMutex(); });
        SDL_LockMutex(g_atom_mutex);
    }
    ~atom_lock() { SDL_UnlockMutex(g_atom_mutex); }
    atom_lock(const atom_lock&) = delete;
    atom_lock& operator=(const atom_lock&) = delete;
};

// The number of a "#" name, or 0 when it is no integer atom in range.
uint32_t integer_atom(const char* name)
{
    unsigned long number = libc::strtoul(name + 1, nullptr, 10);
    return number >= 1 && number <= WIN32_ATOM_INTEGER_LAST ? static_cast<uint32_t>(number) : 0;
}

// Stores both copies of the name in a free entry; false when a copy cannot be made.
bool fill_entry(uint32_t index, const char* name)
{
    char* copy = i18n_strdup(name, -1);
    char16_t* copy_w = copy != nullptr ? i18n_ansi_to_utf16_dup(name, -1) : nullptr;
    if (copy_w == nullptr) {
        i18n_free(copy);
        return false;
    }
    g_atoms[index].name.store(copy);
    g_atoms[index].name_w.store(copy_w);
    if (index < g_atoms_begin) {
        g_atoms_begin = index;
    }
    if (index >= g_atoms_end) {
        g_atoms_end = index + 1;
    }
    return true;
}

} // namespace

void win32_atoms_reset()
{
    atom_lock lock;
    // Only entries that were filled are looked at: the table's untouched pages (all of
    // them at the program's start) are neither read nor written.
    for (uint32_t index = g_atoms_begin; index < g_atoms_end; ++index) {
        atom_entry& entry = g_atoms[index];
        if (entry.name.load() != nullptr) {
            i18n_free(entry.name.exchange(nullptr));
        }
        if (entry.name_w.load() != nullptr) {
            i18n_free(entry.name_w.exchange(nullptr));
        }
    }
    g_atoms_begin = WIN32_ATOM_ENTRIES;
    g_atoms_end = 0;
}

uint16_t win32_find_atom(const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    atom_lock lock;
    if (name[0] == '#') {
        uint32_t number = integer_atom(name);
        const char* stored = number != 0 ? g_atoms[number].name.load() : nullptr;
        return stored != nullptr && libc::strcmp(stored, name) == 0 ? static_cast<uint16_t>(number) : 0;
    }
    for (uint32_t index = g_atoms_begin > 1 ? g_atoms_begin : 1; index < g_atoms_end; ++index) {
        const char* stored = g_atoms[index].name.load(std::memory_order_relaxed);
        if (stored != nullptr && libc::strcmp(stored, name) == 0) {
            return static_cast<uint16_t>(index);
        }
    }
    return 0;
}

uint16_t win32_add_atom(const char* name, uint16_t first_index)
{
    if (name == nullptr) {
        return 0;
    }
    atom_lock lock;
    if (uint16_t found = win32_find_atom(name)) {
        return found;
    }
    if (name[0] == '#') {
        uint32_t number = integer_atom(name);
        if (number == 0 || g_atoms[number].name.load() != nullptr) {
            return 0; // out of range, or the entry holds another spelling of the number
        }
        return fill_entry(number, name) ? static_cast<uint16_t>(number) : 0;
    }
    for (uint32_t index = first_index != 0 ? first_index : 1; index < WIN32_ATOM_ENTRIES; ++index) {
        if (g_atoms[index].name.load(std::memory_order_relaxed) == nullptr) {
            return fill_entry(index, name) ? static_cast<uint16_t>(index) : 0;
        }
    }
    return 0;
}

uint16_t win32_add_atom_w(const char16_t* name, uint16_t first_index)
{
    char* ansi = name != nullptr ? i18n_utf16_to_ansi_dup(name, -1) : nullptr;
    if (ansi == nullptr) {
        return 0;
    }
    uint16_t atom = win32_add_atom(ansi, first_index);
    i18n_free(ansi);
    return atom;
}

uint16_t win32_find_atom_w(const char16_t* name)
{
    char* ansi = name != nullptr ? i18n_utf16_to_ansi_dup(name, -1) : nullptr;
    if (ansi == nullptr) {
        return 0;
    }
    uint16_t atom = win32_find_atom(ansi);
    i18n_free(ansi);
    return atom;
}

int win32_delete_atom(uint16_t atom)
{
    if (atom == 0 || atom >= WIN32_ATOM_ENTRIES) {
        return -1;
    }
    atom_lock lock;
    char* name = g_atoms[atom].name.exchange(nullptr);
    char16_t* name_w = g_atoms[atom].name_w.exchange(nullptr);
    i18n_free(name);
    i18n_free(name_w);
    if (name == nullptr || name_w == nullptr) {
        LOG_E("failed to free string buffer\n");
        return -1;
    }
    return 0;
}

const char* win32_get_atom_name(uint16_t atom)
{
    return atom < WIN32_ATOM_ENTRIES ? g_atoms[atom].name.load() : nullptr;
}

const char16_t* win32_get_atom_name_w(uint16_t atom)
{
    return atom < WIN32_ATOM_ENTRIES ? g_atoms[atom].name_w.load() : nullptr;
}

} // namespace ruk::vm
