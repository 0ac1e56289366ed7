// quartz.dll: the RIFF WAVE header walk of the WAVE parser.
#include "dll/quartz/quartz_wave_header.h"

#include <cstring>

namespace ruk::dll::quartz {

namespace {

// Walks the chunks of a RIFF WAVE file through the caller's reader until it has a PCM format
// followed by a data chunk. A data chunk met before the format is skipped like an unknown one, and
// later format chunks are ignored. One stack buffer serves every read, so each value is taken out
// of it before the next read overwrites it.
constexpr uint32_t MOST_CHUNKS = 1024;
constexpr uint32_t LARGEST_FORMAT = 1024;

// Packs the first character into the lowest byte, so "RIFF" becomes 0x46464952, the value word_at
// gives for those bytes on a little-endian host.
uint32_t four(const char* id)
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

uint32_t word_at(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

} // namespace

wave_parse_result wave_header_parse(const wave_reader& read, uint64_t file_size, wave_header* out)
{
    // The reader takes 32-bit offsets, so nothing past 4 GiB - 1 is considered.
    const uint64_t limit = file_size > 0xFFFFFFFFull ? 0xFFFFFFFFull : file_size;
    uint8_t bytes[LARGEST_FORMAT];
    if (limit < 12 || !read(0, 12, bytes) || word_at(bytes) != four("RIFF") || word_at(bytes + 8) != four("WAVE")) {
        return wave_parse_result::not_wave;
    }
    bool have_format = false;
    uint64_t offset = 12;
    for (uint32_t chunk = 0; chunk < MOST_CHUNKS && offset + 8 <= limit; ++chunk) {
        if (!read(static_cast<uint32_t>(offset), 8, bytes)) {
            break;
        }
        const uint32_t id = word_at(bytes);
        const uint32_t size = word_at(bytes + 4);
        const uint64_t contents = offset + 8;
        // Cannot underflow: the loop condition has already placed the whole 8-byte chunk header
        // within the limit.
        const uint64_t available = limit - contents;
        if (id == four("fmt ") && !have_format) {
            uint64_t length = size < available ? size : available;
            length = length < LARGEST_FORMAT ? length : LARGEST_FORMAT;
            if (length < 16 || !read(static_cast<uint32_t>(contents), static_cast<uint32_t>(length), bytes)) {
                return wave_parse_result::not_wave;
            }
            out->format = {};
            // A 16-byte chunk has no extra_size field, which then keeps the zero from the reset
            // above.
            std::memcpy(&out->format, bytes, length < sizeof out->format ? length : sizeof out->format);
            // The extra bytes the format names, as far as the chunk holds them.
            const uint32_t extra_room = length > 18 ? static_cast<uint32_t>(length - 18) : 0;
            if (out->format.extra_size > extra_room) {
                out->format.extra_size = static_cast<uint16_t>(extra_room);
            }
            out->format_block.assign(18 + out->format.extra_size, 0);
            std::memcpy(out->format_block.data(), bytes, length < out->format_block.size() ? length : out->format_block.size());
            // Written over the raw bytes so that the block carries the reduced extra_size,
            // matching its own length.
            std::memcpy(out->format_block.data(), &out->format, sizeof out->format);
            have_format = true;
            if (out->format.format_tag != 1) {
                return wave_parse_result::not_pcm;
            }
        } else if (id == four("data") && have_format) {
            out->data_offset = static_cast<uint32_t>(contents);
            out->data_size = size < available ? size : static_cast<uint32_t>(available);
            if (out->format.block_align != 0) {
                // Keeps whole sample blocks only: 1003 bytes with a block_align of 4 become 1000.
                out->data_size -= out->data_size % out->format.block_align;
            }
            return wave_parse_result::ok;
        }
        // The next chunk lies past this one and its pad byte; a size that would bring the
        // offset back (or past the 32-bit range) ends the walk.
        const uint64_t next = contents + size + (size & 1u);
        // The sum is made in 64 bits, so a huge chunk size shows up here as out of range instead
        // of wrapping.
        if (next <= offset || next > 0xFFFFFFFFull) {
            break;
        }
        offset = next;
    }
    return wave_parse_result::not_wave;
}

} // namespace ruk::dll::quartz
