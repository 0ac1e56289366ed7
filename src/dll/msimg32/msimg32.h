// msimg32.dll: the implementation behind its one export.
#pragma once

#include <cstdint>

namespace ruk::dll::msimg32 {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

// Draws nothing and returns FALSE. The BLENDFUNCTION arrives by value in one stack word.
uint32_t _AlphaBlend(uint32_t hdcDest, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, uint32_t hdcSrc,
                     int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, uint32_t blendFunction);

} // namespace ruk::dll::msimg32
