// shlwapi.dll: the implementations behind its bound exports. Each works on the caller's
// UTF-16 string in place and returns guest addresses into it; a backslash is the only
// separator known. A string that cannot be read gives NULL (FALSE) with
// ERROR_INVALID_PARAMETER.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::dll::shlwapi {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// The last '.' of the whole string (one in a folder name counts too); the terminator when
// there is none.
uint32_t _PathFindExtensionW(guest_ptr<const char16_t> pszPath);
// What follows the last backslash; the last folder name with its backslash when the path
// ends with one (the string itself when that is its only backslash).
uint32_t _PathFindFileNameW(guest_ptr<const char16_t> pszPath);
// Cuts the string at its last backslash (a root's too); a path without one stops the thread.
uint32_t _PathRemoveFileSpecW(guest_ptr<char16_t> pszPath);

} // namespace ruk::dll::shlwapi
