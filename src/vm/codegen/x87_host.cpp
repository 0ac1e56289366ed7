// x87 routines that opmill handlers call back: transcendental and remainder operations,
// FSCALE, FTST, FXAM and the 80-bit memory format. The guest's x87 registers are host
// doubles; ST(i) is slot (top + i) & 7.
#include <bit>
#include <cmath> // FP_* of libc::fpclassify

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu_context.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

constexpr uint32_t SW_C0 = 0x100;
constexpr uint32_t SW_C1 = 0x200;
constexpr uint32_t SW_C2 = 0x400;
constexpr uint32_t SW_C3 = 0x4000;
constexpr uint32_t TAG_EMPTY = 3;
constexpr int64_t INDEFINITE_INTEGER = INT64_MIN;

uint64_t bits_of(double value) { return std::bit_cast<uint64_t>(value); }

double double_of(uint64_t bits) { return std::bit_cast<double>(bits); }

cpu_fpu_slot& slot(cpu_context* cpu, uint32_t i)
{
    return cpu->fpu_regs[(cpu->fpu_top() + i) & 7];
}

double st(cpu_context* cpu, uint32_t i)
{
    return slot(cpu, i).value;
}

void set_st(cpu_context* cpu, uint32_t i, double value)
{
    cpu_fpu_slot& s = slot(cpu, i);
    s.value = value;
    s.tag = x87_tag_of(value);
}

void pop(cpu_context* cpu)
{
    slot(cpu, 0).tag = TAG_EMPTY;
    cpu->set_fpu_top(cpu->fpu_top() + 1);
}

void push(cpu_context* cpu, double value)
{
    cpu->set_fpu_top(cpu->fpu_top() - 1);
    set_st(cpu, 0, value);
}

// The host's double-to-int64 conversion: out of range and NaN give the indefinite value.
int64_t truncate_to_i64(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return INDEFINITE_INTEGER;
    }
    return static_cast<int64_t>(value);
}

uint32_t biased_exponent(double value)
{
    return static_cast<uint32_t>((bits_of(value) >> 52) & 0x7FF);
}

// Condition bits of a remainder's quotient: C1 = bit 0, C3 = bit 1, C0 = bit 2.
void set_quotient_bits(cpu_context* cpu, uint64_t q)
{
    uint32_t sw = cpu->fpu_sw & ~(SW_C0 | SW_C1 | SW_C2 | SW_C3);
    if ((q & 1) != 0) {
        sw |= SW_C1;
    }
    if ((q & 2) != 0) {
        sw |= SW_C3;
    }
    if ((q & 4) != 0) {
        sw |= SW_C0;
    }
    cpu->fpu_sw = sw;
}

// The partial step of both remainders when the exponents lie 64 or more apart: reduces by
// a truncated partial quotient and leaves C2 set so the guest repeats the instruction.
void partial_remainder(cpu_context* cpu, double x, double y, double r, int d)
{
    double s = libc::pow(2.0, static_cast<double>(d - 63));
    int64_t q = truncate_to_i64(libc::trunc(r / s));
    set_st(cpu, 0, x - static_cast<double>(q) * y * s);
    cpu->fpu_sw |= SW_C2;
}

} // namespace

uint32_t x87_tag_of(double value)
{
    switch (libc::fpclassify(value)) {
    case FP_NORMAL:
        return 0;
    case FP_ZERO:
        return 1;
    default:
        return 2;
    }
}

uint64_t x87_fabs(cpu_context* cpu)
{
    set_st(cpu, 0, double_of(bits_of(st(cpu, 0)) & ~(uint64_t{1} << 63)));
    return 0;
}

uint64_t x87_fchs(cpu_context* cpu)
{
    set_st(cpu, 0, double_of(bits_of(st(cpu, 0)) ^ (uint64_t{1} << 63)));
    return 0;
}

uint64_t x87_fsqrt(cpu_context* cpu)
{
    set_st(cpu, 0, libc::sqrt(st(cpu, 0)));
    return 0;
}

uint64_t x87_f2xm1(cpu_context* cpu)
{
    set_st(cpu, 0, libc::pow(2.0, st(cpu, 0)) - 1.0);
    return 0;
}

uint64_t x87_fsin(cpu_context* cpu)
{
    set_st(cpu, 0, libc::sin(st(cpu, 0)));
    cpu->fpu_sw &= ~SW_C2;
    return 0;
}

uint64_t x87_fcos(cpu_context* cpu)
{
    set_st(cpu, 0, libc::cos(st(cpu, 0)));
    cpu->fpu_sw &= ~SW_C2;
    return 0;
}

uint64_t x87_frndint(cpu_context* cpu)
{
    set_st(cpu, 0, x87_round_f64(st(cpu, 0), cpu->fpu_cw));
    return 0;
}

uint64_t x87_fscale(cpu_context* cpu)
{
    // The scale is ST(1) truncated toward zero, whatever the rounding control says.
    double scale = libc::pow(2.0, libc::trunc(st(cpu, 1)));
    set_st(cpu, 0, scale * st(cpu, 0));
    return 0;
}

uint64_t x87_fpatan(cpu_context* cpu)
{
    set_st(cpu, 1, libc::atan2(st(cpu, 1), st(cpu, 0)));
    pop(cpu);
    return 0;
}

uint64_t x87_fyl2x(cpu_context* cpu)
{
    set_st(cpu, 1, (libc::log(st(cpu, 0)) * st(cpu, 1)) / libc::log(2.0));
    pop(cpu);
    return 0;
}

uint64_t x87_fyl2xp1(cpu_context* cpu)
{
    set_st(cpu, 1, (libc::log(st(cpu, 0) + 1.0) * st(cpu, 1)) / libc::log(2.0));
    pop(cpu);
    return 0;
}

uint64_t x87_fld1(cpu_context* cpu)
{
    push(cpu, 1.0);
    return 0;
}

uint64_t x87_fldl2e(cpu_context* cpu)
{
    push(cpu, 1.4426950408889634);
    return 0;
}

uint64_t x87_fldlg2(cpu_context* cpu)
{
    push(cpu, 0.30102999566398120);
    return 0;
}

uint64_t x87_fldln2(cpu_context* cpu)
{
    push(cpu, 0.69314718055994531);
    return 0;
}

uint64_t x87_fldpi(cpu_context* cpu)
{
    push(cpu, 3.14159265358979312);
    return 0;
}

uint64_t x87_fldz(cpu_context* cpu)
{
    push(cpu, 0.0);
    return 0;
}

uint64_t x87_fptan(cpu_context* cpu)
{
    set_st(cpu, 0, libc::tan(st(cpu, 0)));
    push(cpu, 1.0);
    cpu->fpu_sw &= ~SW_C2;
    return 0;
}

uint64_t x87_fsincos(cpu_context* cpu)
{
    double x = st(cpu, 0);
    double c = libc::cos(x);
    double s = libc::sin(x);
    set_st(cpu, 0, s);
    push(cpu, c);
    return 0;
}

uint64_t x87_fprem(cpu_context* cpu)
{
    double x = st(cpu, 0);
    double y = st(cpu, 1);
    double r = x / y;
    int d = static_cast<int>(biased_exponent(x)) - static_cast<int>(biased_exponent(y));
    if (d < 64) {
        int64_t q = truncate_to_i64(libc::trunc(r));
        set_st(cpu, 0, x - static_cast<double>(q) * y);
        set_quotient_bits(cpu, static_cast<uint64_t>(q));
    } else {
        partial_remainder(cpu, x, y, r, d);
    }
    return 0;
}

uint64_t x87_fprem1(cpu_context* cpu)
{
    double x = st(cpu, 0);
    double y = st(cpu, 1);
    double r = x / y;
    int d = static_cast<int>(biased_exponent(x)) - static_cast<int>(biased_exponent(y));
    if (d < 64) {
        // The IEEE remainder: the quotient rounded to nearest, ties to even, and the exact
        // remainder with it.
        int quotient = 0;
        double remainder = libc::remquo(x, y, &quotient);
        set_st(cpu, 0, remainder);
        set_quotient_bits(cpu, static_cast<uint64_t>(quotient < 0 ? -static_cast<int64_t>(quotient) : quotient));
    } else {
        partial_remainder(cpu, x, y, r, d);
    }
    return 0;
}

uint64_t x87_ftst(cpu_context* cpu)
{
    const cpu_fpu_slot& s = slot(cpu, 0);
    uint32_t sw = cpu->fpu_sw & ~(SW_C0 | SW_C2 | SW_C3);
    if (s.tag == TAG_EMPTY) {
        sw |= SW_C3 | SW_C2 | SW_C0;
    } else if (s.tag == 1 || s.value == 0.0) {
        sw |= SW_C3;
    } else if (s.value > 0.0) {
        // greater: no bit
    } else {
        sw |= SW_C0;
    }
    cpu->fpu_sw = sw;
    return 0;
}

uint64_t x87_fxam(cpu_context* cpu)
{
    const cpu_fpu_slot& s = slot(cpu, 0);
    // C1 reports the sign: runtime libraries test it to tell -0.0 and negative values.
    uint32_t sw = cpu->fpu_sw & ~(SW_C0 | SW_C1 | SW_C2 | SW_C3);
    if ((bits_of(s.value) >> 63) != 0) {
        sw |= SW_C1;
    }
    if (s.tag == TAG_EMPTY) {
        sw |= SW_C3 | SW_C0;
    } else {
        switch (libc::fpclassify(s.value)) {
        case FP_ZERO:
            sw |= SW_C3;
            break;
        case FP_SUBNORMAL:
            sw |= SW_C3 | SW_C2;
            break;
        case FP_NORMAL:
            sw |= SW_C2;
            break;
        case FP_INFINITE:
            sw |= SW_C2 | SW_C0;
            break;
        default: // NaN
            sw |= SW_C0;
            break;
        }
    }
    cpu->fpu_sw = sw;
    return 0;
}

double x87_round_f64(double value, uint32_t control_word)
{
    switch (control_word & 0xC00) {
    case 0x000: {
        // To nearest, ties to even, by integer arithmetic on the exact difference (no
        // dependence on the host's rounding mode). Values of 2^52 and above are integers.
        if (!(libc::fabs(value) < 4503599627370496.0)) {
            return value;
        }
        double low = libc::floor(value);
        double fraction = value - low; // exact for |value| < 2^52
        double result = low;
        if (fraction > 0.5 || (fraction == 0.5 && libc::fmod(low, 2.0) != 0.0)) {
            result = low + 1.0;
        }
        return result == 0.0 ? libc::copysign(0.0, value) : result;
    }
    case 0x400:
        return libc::floor(value);
    case 0x800:
        return libc::ceil(value);
    default:
        return static_cast<double>(truncate_to_i64(value));
    }
}

double x87_get_reg_f64(cpu_context* cpu, uint32_t index, bool pop_after)
{
    double value = st(cpu, index);
    if (pop_after) {
        pop(cpu);
    }
    return value;
}

uint32_t x87_set_reg_f64(cpu_context* cpu, uint32_t index, double value, bool push_first)
{
    if (push_first) {
        cpu->set_fpu_top(cpu->fpu_top() - 1);
    }
    set_st(cpu, index, value);
    return slot(cpu, index).tag;
}

uint32_t x87_set_reg_i64(cpu_context* cpu, uint32_t index, int64_t value, bool push_first)
{
    return x87_set_reg_f64(cpu, index, static_cast<double>(value), push_first);
}

uint64_t x87_load_m80fp(const uint8_t* source)
{
    uint64_t m;
    uint16_t s;
    libc::memcpy(&m, source, 8);
    libc::memcpy(&s, source + 8, 2);
    uint64_t sign = static_cast<uint64_t>(s & 0x8000) << 48;
    uint32_t exponent = s & 0x7FFF;
    if (exponent == 0) {
        // Zeros and the 80-bit denormals (far below the double range) keep their sign.
        return sign;
    }
    if (exponent == 0x7FFF) {
        LOG_D("load special value 0x%04x%08x%08x\n", static_cast<uint32_t>(s), static_cast<uint32_t>(m >> 32),
              static_cast<uint32_t>(m));
        if ((m >> 63) == 0) {
            LOG_E("cannot load value 0x%04x%08x%08x\n", static_cast<uint32_t>(s), static_cast<uint32_t>(m >> 32),
                  static_cast<uint32_t>(m));
            return 0;
        }
        return sign | (uint64_t{0x7FF} << 52) | ((m >> 11) & 0xFFFFFFFFFFFFFull);
    }
    if ((m >> 63) == 0) {
        LOG_E("cannot load value 0x%04x%08x%08x\n", static_cast<uint32_t>(s), static_cast<uint32_t>(m >> 32),
              static_cast<uint32_t>(m));
        return 0;
    }
    int e = static_cast<int>(exponent) - 0x3FFF;
    if (e > 1023) {
        return sign | (uint64_t{0x7FF} << 52); // beyond the double range: infinity
    }
    if (e >= -1022) {
        // The lowest 11 significand bits are dropped.
        return sign | (static_cast<uint64_t>(e + 1023) << 52) | ((m >> 11) & 0xFFFFFFFFFFFFFull);
    }
    // Below the normal range: a double subnormal (units of 2^-1074), or zero.
    int shift = -1011 - e;
    if (shift >= 64) {
        return sign;
    }
    return sign | (m >> shift);
}

uint64_t x87_store_m80fp(uint8_t* destination, uint64_t bits)
{
    uint16_t sign = static_cast<uint16_t>((bits >> 48) & 0x8000);
    uint32_t f = static_cast<uint32_t>((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    uint16_t word;
    uint64_t m;
    if (f == 0x7FF) {
        word = static_cast<uint16_t>(sign | 0x7FFF);
        m = (bits | 0xFFF0000000000000ull) << 11;
    } else if (f != 0) {
        word = static_cast<uint16_t>(sign | (f + 0x3C00));
        m = (bits | 0xFFF0000000000000ull) << 11;
    } else if (fraction == 0) {
        // A true zero, so that other readers of the 80-bit value see zero.
        word = sign;
        m = 0;
    } else {
        // A double subnormal is a normal number in the 80-bit format.
        int leading = __builtin_clzll(fraction); // 12 or more
        m = fraction << leading;
        word = static_cast<uint16_t>(sign | (0x3C01 - (leading - 11)));
    }
    libc::memcpy(destination, &m, 8);
    libc::memcpy(destination + 8, &word, 2);
    return 0;
}

} // namespace ruk::vm
