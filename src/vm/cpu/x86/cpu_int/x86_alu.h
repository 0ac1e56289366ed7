// Shared pieces of the integer handler families (arithmetic, shifts, bit instructions):
// the read-modify-write of a guest memory operand and the row
// functions of the translation units that x86_rows_alu gathers. The row masks by operand
// width and the immediates are in x86_interp.h.
#pragma once

#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <cstdint>
#include <type_traits>

namespace ruk::vm {

// Read-modify-write of a guest memory operand: `update`(old) gives the new value and must
// have no side effects, since it runs again when another thread changed the operand in
// between. A naturally aligned operand is updated with a host compare-and-swap, so that
// LOCK-prefixed instructions (whose prefix the decoder runs as a separate no-op) are atomic
// towards other guest threads; an unaligned one is read and written plainly, as an atomic
// across a cache-line boundary would stall the whole host. Returns the value replaced.
template <typename T, typename F>
inline T x86_memory_update(uint8_t* base, uint32_t address, F update)
{
    uint8_t* host = x86_host(base, address);
    if ((reinterpret_cast<uintptr_t>(host) & (sizeof(T) - 1)) == 0) {
        T* operand = reinterpret_cast<T*>(host);
        T old = __atomic_load_n(operand, __ATOMIC_RELAXED);
        while (!__atomic_compare_exchange_n(operand, &old, update(old), false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_RELAXED)) {
        }
        return old;
    }
    T old = x86_load<T>(base, address);
    x86_store<T>(base, address, update(old));
    return old;
}

// Row functions of the arithmetic translation units, gathered by x86_rows_alu.
void x86_rows_alu_classic8(x86_rows& rows);  // x86_alu_classic8.cpp
void x86_rows_alu_classic16(x86_rows& rows); // x86_alu_classic16.cpp
void x86_rows_alu_classic32(x86_rows& rows); // x86_alu_classic32.cpp
void x86_rows_alu_unary(x86_rows& rows);     // x86_alu_unary.cpp
void x86_rows_alu_muldiv(x86_rows& rows);    // x86_alu_muldiv.cpp
void x86_rows_alu_misc(x86_rows& rows);      // x86_alu_misc.cpp

// Row functions of the shift translation units, gathered by x86_rows_shift.
void x86_rows_shift8(x86_rows& rows);        // x86_shift8.cpp
void x86_rows_shift16(x86_rows& rows);       // x86_shift16.cpp
void x86_rows_shift32(x86_rows& rows);       // x86_shift32.cpp
void x86_rows_shift_double(x86_rows& rows);  // x86_shift_double.cpp

} // namespace ruk::vm
