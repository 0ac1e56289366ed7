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
