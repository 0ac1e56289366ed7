// user32 window properties: the ANSI calls over the 32 property entries of every window. A name is an atom: a value
// below 0x10000 is one itself, a string is looked up (GetPropA, RemovePropA) or added (SetPropA) in the global atom
// table. A window holds at most one entry per atom; SetPropA on a name already set replaces its value.
#pragma once

#include "dll/guest_args.h"

#include <cstdint>

namespace ruk::dll::user32 {

uint32_t _GetPropA(uint32_t hWnd, const guest_name<char>& lpString);
uint32_t _SetPropA(uint32_t hWnd, const guest_name<char>& lpString, uint32_t hData);
uint32_t _RemovePropA(uint32_t hWnd, const guest_name<char>& lpString);

} // namespace ruk::dll::user32
