// version.dll: version blocks of the modules loaded in the calling process. A module loaded
// from a file hands out its own RT_VERSION resource; a built-in module, which has no
// resources, a 92-byte block made from its descriptor's version.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/error.h"

#include <cstdint>

namespace ruk::dll::version {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// The block of a built-in module and the size of its VS_FIXEDFILEINFO.
constexpr uint32_t VERSION_BLOCK_SIZE = 92;
constexpr uint32_t FIXED_FILE_INFO_SIZE = 52;

// Writes the block of a built-in module of that version into `out` (92 bytes).
void write_version_block(uint64_t version, uint8_t* out);

// The block's size; 0 with ERROR_FILE_NOT_FOUND for a module that is not loaded and with
// ERROR_RESOURCE_TYPE_NOT_FOUND for one without a version resource. lpdwHandle is not written.
uint32_t _GetFileVersionInfoSizeA(guest_ptr<const char> lptstrFilename, uint32_t lpdwHandle);
uint32_t _GetFileVersionInfoSizeW(guest_ptr<const char16_t> lptstrFilename, uint32_t lpdwHandle);
// A copy of the block in lpData; FALSE with the errors of the size call, and with
// ERROR_INVALID_PARAMETER when lpData cannot take it.
uint32_t _GetFileVersionInfoA(guest_ptr<const char> lptstrFilename, uint32_t dwHandle, uint32_t dwLen,
                              guest_ptr<uint8_t> lpData);
uint32_t _GetFileVersionInfoW(guest_ptr<const char16_t> lptstrFilename, uint32_t dwHandle, uint32_t dwLen,
                              guest_ptr<uint8_t> lpData);
// A value of the block by its path ("\" is the VS_FIXEDFILEINFO): its guest address and
// length. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND for a path that names no entry.
uint32_t _VerQueryValueA(guest_ptr<const uint8_t> pBlock, guest_ptr<const char> lpSubBlock,
                         guest_ptr<uint32_t> lplpBuffer, guest_ptr<uint32_t> puLen);
uint32_t _VerQueryValueW(guest_ptr<const uint8_t> pBlock, guest_ptr<const char16_t> lpSubBlock,
                         guest_ptr<uint32_t> lplpBuffer, guest_ptr<uint32_t> puLen);

} // namespace ruk::dll::version
