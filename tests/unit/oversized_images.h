// Pictures whose headers claim more pixels than their bytes hold: the 100 x 100 PNG and
// JPEG of the guest picture test with the size in IHDR (its CRC made to match, so that the
// decoder reads on) or in SOF0 changed.
#pragma once

#include "../guest/oleaut32_images.h"

#include <cstdint>
#include <string>

namespace oversized {

inline uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

inline void put_big(std::string& bytes, size_t at, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (count - 1 - i)));
    }
}

// The 294-byte PNG stating width x height.
inline std::string png(uint32_t width, uint32_t height)
{
    std::string bytes(reinterpret_cast<const char*>(picture_png), sizeof picture_png);
    put_big(bytes, 16, width, 4);
    put_big(bytes, 20, height, 4);
    put_big(bytes, 29, crc32(reinterpret_cast<const uint8_t*>(bytes.data()) + 12, 17), 4);
    return bytes;
}

// The JPEG stating width x height in its frame header.
inline std::string jpeg(uint32_t width, uint32_t height)
{
    std::string bytes(reinterpret_cast<const char*>(picture_jpeg), sizeof picture_jpeg);
    const size_t frame = bytes.find(std::string("\xFF\xC0\x00\x11", 4));
    if (frame != std::string::npos) {
        put_big(bytes, frame + 5, height, 2);
        put_big(bytes, frame + 7, width, 2);
    }
    return bytes;
}

} // namespace oversized
