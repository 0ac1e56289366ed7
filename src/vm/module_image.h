// Byte reads and bounds checks on a PE image, shared by the loader and the module queries.
// Internal to src/vm: the image may be guest memory, so every table and offset is checked
// with these before it is read.
#pragma once

#include "platform/libc.h"

#include <cstdint>

namespace ruk::vm::module_image {

inline uint32_t read_u32(const uint8_t* p)
{
    uint32_t value;
    libc::memcpy(&value, p, sizeof value);
    return value;
}

inline uint16_t read_u16(const uint8_t* p)
{
    uint16_t value;
    libc::memcpy(&value, p, sizeof value);
    return value;
}

// Section data is read from PointerToRawData rounded down to this.
constexpr uint32_t RAW_DATA_ALIGNMENT = 0x200;

// The bytes of a section's raw data as they are mapped, from PointerToRawData rounded down
// to RAW_DATA_ALIGNMENT: SizeOfRawData grown by what the rounding moved the start (before
// the cut to the section's pages and the image). 0 when the section has no raw data.
inline uint64_t module_raw_data_size(uint32_t pointer_to_raw_data, uint32_t size_of_raw_data)
{
    if (pointer_to_raw_data == 0 || size_of_raw_data == 0) {
        return 0;
    }
    return uint64_t{size_of_raw_data} + (pointer_to_raw_data & (RAW_DATA_ALIGNMENT - 1));
}

// True when [offset, offset + length) lies inside an image of `size` bytes.
inline bool in_image(uint32_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

// True when a NUL-terminated string starts at `offset` and ends inside the image.
inline bool string_in_image(const uint8_t* image, uint32_t size, uint32_t offset)
{
    if (offset >= size) {
        return false;
    }
    return libc::memchr(image + offset, 0, size - offset) != nullptr;
}

} // namespace ruk::vm::module_image
