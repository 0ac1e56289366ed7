// msacm32.dll: the stream calls other built-in DLLs make on host values (waveOut converts a
// format through them). Each takes the API's arguments as the guest passes them and returns
// the MMRESULT the API returns; the export thunks call the same functions. A driver runs on
// the calling guest thread.
#pragma once

#include <cstdint>

namespace ruk::dll {

uint32_t acm_stream_open(uint32_t phas, uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t pwfltr,
                         uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen);
uint32_t acm_stream_size(uint32_t has, uint32_t cbInput, uint32_t pdwOutputBytes, uint32_t fdwSize);
uint32_t acm_stream_prepare_header(uint32_t has, uint32_t pash, uint32_t fdwPrepare);
uint32_t acm_stream_convert(uint32_t has, uint32_t pash, uint32_t fdwConvert);
uint32_t acm_stream_unprepare_header(uint32_t has, uint32_t pash, uint32_t fdwUnprepare);
uint32_t acm_stream_close(uint32_t has, uint32_t fdwClose);

} // namespace ruk::dll
