// msdmo.dll: the implementation behind its one export.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/hresult.h"

#include <cstdint>

namespace ruk::dll::msdmo {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// Finds no DirectX Media Object: E_FAIL, *ppEnum untouched.
uint32_t _DMOEnum(guest_ptr<const uint8_t> guidCategory, uint32_t dwFlags, uint32_t cInTypes, uint32_t pInTypes,
                  uint32_t cOutTypes, uint32_t pOutTypes, uint32_t ppEnum);

} // namespace ruk::dll::msdmo
