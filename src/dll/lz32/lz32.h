// lz32.dll: the implementation behind its one bound export.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::dll::lz32 {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// Opens the file through kernel32's OpenFile: HFILE_ERROR (-1) as OpenFile gives it for a
// file that cannot be opened; a file that opens stops the thread (compressed files are not
// read).
int32_t _LZOpenFileA(guest_ptr<const char> lpFileName, guest_ptr<void> lpReOpenBuf, uint32_t wStyle);

} // namespace ruk::dll::lz32
