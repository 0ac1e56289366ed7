// The VM-wide atom table behind global atoms, window classes, registered window messages
// and clipboard formats. Atoms 1 to 0xBFFF are integer atoms ("#" and the decimal
// number); string atoms start at the index the caller gives (0xC000 in practice).
#pragma once

#include <cstdint>

namespace ruk::vm {

constexpr uint16_t WIN32_ATOM_INTEGER_LAST = 0xBFFF;
constexpr uint16_t WIN32_ATOM_STRING_FIRST = 0xC000;
constexpr uint32_t WIN32_ATOM_ENTRIES = 0xFFFF; // atoms 0 to 0xFFFE

// Frees every stored name and empties the table. Called once by the Win32 start-up.
void win32_atoms_reset();

uint16_t win32_add_atom(const char* name, uint16_t first_index);
uint16_t win32_add_atom_w(const char16_t* name, uint16_t first_index);
uint16_t win32_find_atom(const char* name);
uint16_t win32_find_atom_w(const char16_t* name);
int win32_delete_atom(uint16_t atom);
// The stored names, read without the lock; NULL for a free entry and for 0xFFFF.
const char* win32_get_atom_name(uint16_t atom);
const char16_t* win32_get_atom_name_w(uint16_t atom);

} // namespace ruk::vm
