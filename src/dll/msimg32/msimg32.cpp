// msimg32.dll: AlphaBlend fails in the Windows way; no GDI or surface function is called.
#include "dll/msimg32/msimg32.h"

#include "platform/log.h"

namespace ruk::dll::msimg32 {

uint32_t _AlphaBlend(uint32_t hdcDest, int32_t xDest, int32_t yDest, int32_t wDest, int32_t hDest, uint32_t hdcSrc,
                     int32_t xSrc, int32_t ySrc, int32_t wSrc, int32_t hSrc, uint32_t blendFunction)
{
    LOG_W("%s: [STUB] return FALSE (hdcDest=0x%08x, hdcSrc=0x%08x)\n", "_AlphaBlend", hdcDest, hdcSrc);
    return 0;
}

} // namespace ruk::dll::msimg32
