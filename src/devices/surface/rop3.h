// Ternary raster operations: the 256 GDI ROP3 codes, each a function of the destination,
// source and pattern colours (D, S, P) working bit by bit over all 32 bits.
#pragma once

#include <array>
#include <cstdint>

namespace ruk::vm {

using rop3_function = uint32_t (*)(uint32_t d, uint32_t s, uint32_t p);

// Indexed by the code 0..255 (bits 16-23 of a Windows raster-operation value), no masking.
// Codes 0x00-0x1F, 0x22, 0x33, 0x44, 0x55, 0x5A, 0x66, 0x88, 0xBB, 0xC0, 0xCC, 0xEE, 0xF0,
// 0xFB, 0xFC and 0xFF are implemented; every other code yields 0.
extern const std::array<rop3_function, 256> rop3_table;

} // namespace ruk::vm
