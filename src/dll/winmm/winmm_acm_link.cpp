// Stand-ins for msacm32's stream calls while msacm32 does not provide them: every stream
// open fails as "not possible", so wave output refuses formats other than PCM. msacm32's own
// definitions take their place.
#include "dll/msacm32/msacm32.h"
#include "ruk/win32/mmsystem.h"

namespace ruk::dll {

[[gnu::weak]] uint32_t acm_stream_open(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return win32::ACMERR_NOTPOSSIBLE;
}
[[gnu::weak]] uint32_t acm_stream_size(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return win32::MMSYSERR_INVALHANDLE;
}
[[gnu::weak]] uint32_t acm_stream_prepare_header(uint32_t, uint32_t, uint32_t)
{
    return win32::MMSYSERR_INVALHANDLE;
}
[[gnu::weak]] uint32_t acm_stream_convert(uint32_t, uint32_t, uint32_t)
{
    return win32::MMSYSERR_INVALHANDLE;
}
[[gnu::weak]] uint32_t acm_stream_unprepare_header(uint32_t, uint32_t, uint32_t)
{
    return win32::MMSYSERR_INVALHANDLE;
}
[[gnu::weak]] uint32_t acm_stream_close(uint32_t, uint32_t)
{
    return win32::MMSYSERR_INVALHANDLE;
}

} // namespace ruk::dll
