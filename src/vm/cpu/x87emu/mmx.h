// MMX on the x87 register file: MMn is the 64-bit value field of physical slot n (not of
// ST(n)). Only EMMS touches the rest of the x87 state (every tag empty); no MMX instruction
// changes EFLAGS. The destination is the register named by `reg`, the source the register
// named by `rm` or the memory operand.
#pragma once

#include "vm/cpu/x87emu/x87emu.h"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace ruk::vm {

inline uint64_t mmx_get(const cpu_context* cpu, unsigned n)
{
    return std::bit_cast<uint64_t>(cpu->fpu_regs[n & 7].value);
}

inline void mmx_set(cpu_context* cpu, unsigned n, uint64_t value)
{
    cpu->fpu_regs[n & 7].value = std::bit_cast<double>(value);
}

// The 64-bit source operand: MM(rm) in the register form, else guest memory.
template <bool RegisterForm>
inline uint64_t mmx_source(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    if constexpr (RegisterForm) {
        return mmx_get(cpu, insn->rm);
    } else {
        return x86_read_u64(base, static_cast<int32_t>(x86_effective_address(cpu, insn)));
    }
}

// Applies f to each element pair (element 0 in the lowest bits) and packs the results.
template <typename E, typename F>
inline uint64_t mmx_lanes(uint64_t d, uint64_t s, F f)
{
    using U = std::make_unsigned_t<E>;
    constexpr unsigned bits = sizeof(E) * 8;
    constexpr uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    uint64_t result = 0;
    for (unsigned i = 0; i < 64 / bits; ++i) {
        const E a = static_cast<E>(static_cast<U>(d >> (i * bits)));
        const E b = static_cast<E>(static_cast<U>(s >> (i * bits)));
        result |= (static_cast<uint64_t>(static_cast<U>(f(a, b))) & mask) << (i * bits);
    }
    return result;
}

// The shift rows (mmx_shift.cpp), appended by x86_rows_mmx.
void mmx_rows_shift(x86_rows& rows);

} // namespace ruk::vm
