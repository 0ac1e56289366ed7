// The ROP3 table. Each implemented code is its own bitwise expression of (D, S, P); the
// remaining codes share one function that yields 0.
#include "devices/surface/rop3.h"

#include <array>

namespace ruk::vm {

namespace {

using u32 = uint32_t;

// Serves code 0x00 as well as every code without a function of its own.
u32 rop_zero(u32, u32, u32) { return 0; }
// A code is the truth table of its expression: bit n holds the result for P, S and D taken as the
// bits 4, 2 and 1 of n. To check a function, evaluate it with D = 0xAA, S = 0xCC and P = 0xF0; the
// low byte must equal the code. Here D | P | S is 0xFE, and its complement is 0x01.
u32 rop_01(u32 d, u32 s, u32 p) { return ~(d | p | s); }
u32 rop_02(u32 d, u32 s, u32 p) { return d & ~(p | s); }
u32 rop_03(u32, u32 s, u32 p) { return ~(p | s); }
u32 rop_04(u32 d, u32 s, u32 p) { return s & ~(d | p); }
u32 rop_05(u32 d, u32, u32 p) { return ~(d | p); }
u32 rop_06(u32 d, u32 s, u32 p) { return ~(p | ~(d ^ s)); }
u32 rop_07(u32 d, u32 s, u32 p) { return ~(p | (d & s)); }
u32 rop_08(u32 d, u32 s, u32 p) { return s & d & ~p; }
u32 rop_09(u32 d, u32 s, u32 p) { return ~(p | (d ^ s)); }
u32 rop_0a(u32 d, u32, u32 p) { return d & ~p; }
u32 rop_0b(u32 d, u32 s, u32 p) { return ~(p | (s & ~d)); }
u32 rop_0c(u32, u32 s, u32 p) { return s & ~p; }
u32 rop_0d(u32 d, u32 s, u32 p) { return ~(p | (d & ~s)); }
u32 rop_0e(u32 d, u32 s, u32 p) { return ~(p | ~(d | s)); }
u32 rop_0f(u32, u32, u32 p) { return ~p; }
u32 rop_10(u32 d, u32 s, u32 p) { return p & ~(d | s); }
u32 rop_11(u32 d, u32 s, u32) { return ~(d | s); }
u32 rop_12(u32 d, u32 s, u32 p) { return ~(s | ~(d ^ p)); }
u32 rop_13(u32 d, u32 s, u32 p) { return ~(s | (d & p)); }
u32 rop_14(u32 d, u32 s, u32 p) { return ~(d | ~(p ^ s)); }
u32 rop_15(u32 d, u32 s, u32 p) { return ~(d | (p & s)); }
// Sets a bit where exactly one of D, S and P is set. With the test bytes: P ^ S = 0x3C, D & ~(P &
// S) = 0x2A, and 0x3C ^ 0x2A = 0x16.
u32 rop_16(u32 d, u32 s, u32 p) { return p ^ s ^ (d & ~(p & s)); }
// Like 0x16, but a bit where all three inputs are clear is set too: at most one input may be set.
u32 rop_17(u32 d, u32 s, u32 p) { return ~(s ^ ((s ^ p) & (d ^ s))); }
// Sets a bit where P differs from both S and D, that is for n = 3 and n = 4, which gives 0x18.
u32 rop_18(u32 d, u32 s, u32 p) { return (s ^ p) & (p ^ d); }
u32 rop_19(u32 d, u32 s, u32 p) { return ~(s ^ (d & ~(p & s))); }
u32 rop_1a(u32 d, u32 s, u32 p) { return p ^ (d | (s & p)); }
u32 rop_1b(u32 d, u32 s, u32 p) { return ~(s ^ (d & (p ^ s))); }
u32 rop_1c(u32 d, u32 s, u32 p) { return p ^ (s | (d & p)); }
u32 rop_1d(u32 d, u32 s, u32 p) { return ~(d ^ (s & (p ^ d))); }
u32 rop_1e(u32 d, u32 s, u32 p) { return p ^ (d | s); }
u32 rop_1f(u32 d, u32 s, u32 p) { return ~(p & (d | s)); }
u32 rop_22(u32 d, u32 s, u32) { return d & ~s; }
u32 rop_33(u32, u32 s, u32) { return ~s; }
u32 rop_44(u32 d, u32 s, u32) { return s & ~d; }
u32 rop_55(u32 d, u32, u32) { return ~d; }
u32 rop_5a(u32 d, u32, u32 p) { return d ^ p; }
u32 rop_66(u32 d, u32 s, u32) { return d ^ s; }
u32 rop_88(u32 d, u32 s, u32) { return d & s; }
u32 rop_bb(u32 d, u32 s, u32) { return d | ~s; }
u32 rop_c0(u32, u32 s, u32 p) { return p & s; }
// SRCCOPY in GDI terms. An unnamed parameter marks an input that has no influence on the result.
u32 rop_cc(u32, u32 s, u32) { return s; }
u32 rop_ee(u32 d, u32 s, u32) { return d | s; }
u32 rop_f0(u32, u32, u32 p) { return p; }
u32 rop_fb(u32 d, u32 s, u32 p) { return d | p | ~s; }
u32 rop_fc(u32, u32 s, u32 p) { return p | s; }
u32 rop_ff(u32, u32, u32) { return 0xFFFFFFFFu; }

// Adding a code takes its function and an entry here; without the entry the code keeps yielding 0.
constexpr std::array<rop3_function, 256> build_table()
{
    std::array<rop3_function, 256> table{};
    // Filled first so that no entry stays null: the span functions call what they look up without
    // a test.
    for (auto& entry : table) {
        entry = rop_zero;
    }
    // The position is the code, so the order must not change.
    const rop3_function low[32] = {
        rop_zero, rop_01, rop_02, rop_03, rop_04, rop_05, rop_06, rop_07, rop_08, rop_09, rop_0a,
        rop_0b,   rop_0c, rop_0d, rop_0e, rop_0f, rop_10, rop_11, rop_12, rop_13, rop_14, rop_15,
        rop_16,   rop_17, rop_18, rop_19, rop_1a, rop_1b, rop_1c, rop_1d, rop_1e, rop_1f,
    };
    for (int code = 0; code < 32; ++code) {
        table[code] = low[code];
    }
    // Above 0x1F the codes are sparse, and each is placed by its index.
    table[0x22] = rop_22;
    table[0x33] = rop_33;
    table[0x44] = rop_44;
    table[0x55] = rop_55;
    table[0x5A] = rop_5a;
    table[0x66] = rop_66;
    table[0x88] = rop_88;
    table[0xBB] = rop_bb;
    table[0xC0] = rop_c0;
    table[0xCC] = rop_cc;
    table[0xEE] = rop_ee;
    table[0xF0] = rop_f0;
    table[0xFB] = rop_fb;
    table[0xFC] = rop_fc;
    table[0xFF] = rop_ff;
    return table;
}

} // namespace

// Built at compile time (constant initialisation, no start-up code); external linkage
// comes from the declaration in the header.
constexpr std::array<rop3_function, 256> rop3_table = build_table();

} // namespace ruk::vm
