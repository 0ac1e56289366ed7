// x87 constants and the D9 F0..FF functions, computed on doubles with the host's
// mathematical functions; every result is stored with the tag of its class.
#include "vm/cpu/x87emu/x87emu.h"

#include "platform/libc.h"

namespace ruk::vm {

namespace {

template <uint64_t Bits>
void load_constant(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x87_push_f64(cpu, x87_double(Bits));
}

// D9 F0: no range restriction on x.
void f2xm1(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, libc::pow(2.0, top.value) - 1.0);
}

// D9 F1: ST(1) = y * log2(x), then pop.
void fyl2x(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    const double x = x87_st(cpu, 0).value;
    cpu_fpu_slot& second = x87_st(cpu, 1);
    x87_set_tagged(second, (libc::log(x) * second.value) / libc::log(2.0));
    x87_pop(cpu);
}

// D9 F2: C2 cleared (every double counts as in range), then 1.0 is pushed.
void fptan(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->fpu_sw &= ~X87_C2;
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, libc::tan(top.value));
    x87_push_f64(cpu, 1.0);
}

// D9 F3: ST(1) = atan2(y, x), then pop.
void fpatan(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    const double x = x87_st(cpu, 0).value;
    cpu_fpu_slot& second = x87_st(cpu, 1);
    x87_set_tagged(second, libc::atan2(second.value, x));
    x87_pop(cpu);
}

uint32_t exponent_field(double value)
{
    return static_cast<uint32_t>(x87_bits(value) >> 52) & 0x7FF;
}

// value * 2^k, exact while the product stays in range; 2^k itself may lie beyond doubles.
double scale_by_power_of_two(double value, int k)
{
    const auto power = [](int n) { return x87_double(static_cast<uint64_t>(n + 1023) << 52); };
    while (k > 1000) {
        value *= power(1000);
        k -= 1000;
    }
    return value * power(k);
}

// D9 F8: the partial remainder with the x87's rules. With the exponents 64 or more apart
// one step reduces ST(0) by a multiple of ST(1) * 2^(D - 63) and sets C2 (incomplete), so
// the guest repeats it; otherwise the remainder is complete, C2 is cleared and C0, C3, C1
// receive bits 2, 1, 0 of the magnitude of the truncated quotient. Both remainders are
// exact, as the x87 forms them (fmod computes the exact remainder of a truncated
// division); the quotient bits come from exact remainders modulo 8, 4 and 2 times |ST(1)|.
void fprem(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    const double a = x87_st(cpu, 0).value;
    const double b = x87_st(cpu, 1).value;
    const int d = static_cast<int>(exponent_field(a)) - static_cast<int>(exponent_field(b));
    cpu_fpu_slot& top = x87_st(cpu, 0);
    if (d >= 64 && b != 0.0 && exponent_field(a) != 0x7FF && exponent_field(b) != 0x7FF) {
        // b * 2^(d - 63) stays below a's magnitude, so it is exact and finite.
        const double step = scale_by_power_of_two(b, d - 63);
        x87_set_tagged(top, libc::fmod(a, step));
        cpu->fpu_sw |= X87_C2;
        return;
    }
    const double remainder = libc::fmod(a, b);
    uint32_t bits = 0;
    if (remainder == remainder) {
        const double magnitude = libc::fabs(a);
        const double divisor = libc::fabs(b);
        if (libc::fmod(magnitude, 8.0 * divisor) >= 4.0 * divisor) {
            bits |= X87_C0; // quotient bit 2
        }
        if (libc::fmod(magnitude, 4.0 * divisor) >= 2.0 * divisor) {
            bits |= X87_C3; // quotient bit 1
        }
        if (libc::fmod(magnitude, 2.0 * divisor) >= divisor) {
            bits |= X87_C1; // quotient bit 0
        }
    }
    x87_set_tagged(top, remainder);
    cpu->fpu_sw = (cpu->fpu_sw & ~X87_CONDITION_BITS) | bits;
}

// D9 FA: negative values give a NaN.
void fsqrt(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, libc::sqrt(top.value));
}

// D9 FB: sin into the slot of ST(0), then cos pushed.
void fsincos(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->fpu_sw &= ~X87_C2;
    cpu_fpu_slot& top = x87_st(cpu, 0);
    const double x = top.value;
    x87_set_tagged(top, libc::sin(x));
    x87_push_f64(cpu, libc::cos(x));
}

// D9 FC
void frndint(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, x87_round_cw(cpu, top.value));
}

// D9 FD: the scale is ST(1) truncated toward zero, whatever RC says.
void fscale(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, top.value * libc::pow(2.0, x87_trunc(x87_st(cpu, 1).value)));
}

// D9 FE
void fsin(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->fpu_sw &= ~X87_C2;
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, libc::sin(top.value));
}

// D9 FF
void fcos(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu->fpu_sw &= ~X87_C2;
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, libc::cos(top.value));
}

} // namespace

void x87_rows_transcendental(x86_rows& rows)
{
    struct row {
        uint8_t modrm;
        x86_handler handler;
    };
    static constexpr row d9_rows[] = {
        {0xE8, &load_constant<0x3FF0000000000000ull>}, // FLD1
        {0xEA, &load_constant<0x3FF71547652B82FEull>}, // FLDL2E
        {0xEB, &load_constant<0x400921FB54442D18ull>}, // FLDPI
        {0xEC, &load_constant<0x3FD34413509F79FFull>}, // FLDLG2
        {0xED, &load_constant<0x3FE62E42FEFA39EFull>}, // FLDLN2
        {0xEE, &load_constant<0x0000000000000000ull>}, // FLDZ
        {0xF0, &f2xm1},
        {0xF1, &fyl2x},
        {0xF2, &fptan},
        {0xF3, &fpatan},
        {0xF8, &fprem},
        {0xFA, &fsqrt},
        {0xFB, &fsincos},
        {0xFC, &frndint},
        {0xFD, &fscale},
        {0xFE, &fsin},
        {0xFF, &fcos},
    };
    for (const row& r : d9_rows) {
        x86_add_row(rows, X86_MAP_1B, 0xD9, r.modrm, x86_form::byte, r.handler);
    }
}

} // namespace ruk::vm
