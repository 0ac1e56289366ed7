// The WAVE parser's header walk: the input is a RIFF WAVE file as the parser reads it
// through its file reader. Whatever the sizes say, the walk ends, no read leaves the file,
// and a header that is accepted names a data chunk inside the file and a format block of its
// own size.
#include "dll/quartz/quartz_wave_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::dll::quartz;
    const auto read = [data, size](uint32_t offset, uint32_t length, uint8_t* out) {
        if (uint64_t(offset) + length > size) {
            return false;
        }
        std::memcpy(out, data + offset, length);
        return true;
    };
    wave_header header;
    if (wave_header_parse(read, size, &header) == wave_parse_result::ok) {
        if (uint64_t(header.data_offset) + header.data_size > size || header.format_block.size() < 18 ||
            header.format_block.size() > size) {
            std::abort();
        }
    }
    return 0;
}
