// quartz.dll: the RIFF WAVE header as the WAVE parser reads it. The file is outside input:
// every read is bounded by the file, the chunk walk only moves forward and ends after a
// bounded number of chunks, and the data chunk is cut to what the file holds.
#pragma once

#include "ruk/win32/layout.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace ruk::dll::quartz {

struct wave_header {
    win32::waveformatex format{};
    std::vector<uint8_t> format_block; // the format as the file gives it, at least 18 bytes
    uint32_t data_offset = 0;
    uint32_t data_size = 0;
};

enum class wave_parse_result {
    ok,
    not_wave, // no RIFF WAVE header, or no "fmt " or "data" chunk in reach
    not_pcm,  // a format other than PCM (its tag in `format`)
};

// `read`(offset, length, out): the `length` bytes at `offset` of the file, false when they
// cannot be read.
using wave_reader = std::function<bool(uint32_t offset, uint32_t length, uint8_t* out)>;
wave_parse_result wave_header_parse(const wave_reader& read, uint64_t file_size, wave_header* out);

} // namespace ruk::dll::quartz
