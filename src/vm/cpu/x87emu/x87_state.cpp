// The x87 state: faults, rounding by the control word, the 80-bit memory format, and
// FNINIT / FNCLEX.
#include "vm/cpu/x87emu/x87emu.h"

#include "platform/libc.h"
#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"

namespace ruk::vm {

void x87_fault(cpu_context* cpu, int32_t code)
{
    x86_exception_t* record = x86_context_exception(cpu);
    record->code = code;
    record->extra = 0;
    throw record;
}

void x87_exception_no_fpu_inst(cpu_context* cpu, int32_t code, const char* name)
{
    LOG_E("%s: %s\n", "x87_exception_no_fpu_inst", name);
    x87_fault(cpu, code);
}

double x87_trunc(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return -9223372036854775808.0;
    }
    return static_cast<double>(static_cast<int64_t>(value));
}

double x87_round_cw(cpu_context* cpu, double value)
{
    switch (cpu->fpu_cw & X87_RC_MASK) {
    case 0x0000: {
        // Nearest, ties to even, on the exact fraction: every double of magnitude 2^52 or
        // more (and every infinity and NaN) already is an integer value.
        if (!(libc::fabs(value) < 4503599627370496.0)) {
            return value;
        }
        const double low = libc::floor(value);
        const double fraction = value - low; // exact below 2^52
        double result = low;
        if (fraction > 0.5 || (fraction == 0.5 && libc::fmod(low, 2.0) != 0.0)) {
            result = low + 1.0;
        }
        // A result of zero keeps the sign of the value, as the x87 gives it.
        return result == 0.0 ? x87_double(x87_bits(value) & (uint64_t{1} << 63)) : result;
    }
    case 0x0400:
        return libc::floor(value);
    case 0x0800:
        return libc::ceil(value);
    default: {
        // A zero result keeps the value's sign here too (-0.5 gives -0.0).
        const double result = x87_trunc(value);
        return result == 0.0 ? x87_double(x87_bits(value) & (uint64_t{1} << 63)) : result;
    }
    }
}

double x87_load_m80_double(cpu_context* cpu, uint8_t* memory_base, uint32_t offset)
{
    const uint32_t low = x86_load<uint32_t>(memory_base, offset);
    const uint32_t high = x86_load<uint32_t>(memory_base, offset + 4);
    const uint16_t word = x86_load<uint16_t>(memory_base, offset + 8);
    const uint64_t m = (static_cast<uint64_t>(high) << 32) | low;
    const uint64_t sign = static_cast<uint64_t>(word & 0x8000) << 48;
    const uint32_t e = word & 0x7FFFu;
    if (e == 0 && m == 0) {
        return x87_double(sign);
    }
    uint64_t exponent;
    uint64_t fraction;
    if (e >= 0x3C01 && e <= 0x43FE) {
        exponent = e - 0x3C00;
        fraction = (m >> 11) & 0xFFFFFFFFFFFFFull;
    } else if (e >= 0x3BCD && e <= 0x3C00) {
        // Below the normal doubles but inside the range of the subnormal ones: the
        // significand moves right by the missing exponent, dropped bits are lost.
        exponent = 0;
        fraction = m >> (11 + 0x3C01 - e);
    } else if (e == 0x7FFF) {
        LOG_E("FPU: load special value 0x%04x%08x%08x\n", static_cast<uint32_t>(word), high, low);
        exponent = 0x7FF;
        fraction = (m >> 11) & 0xFFFFFFFFFFFFFull;
    } else {
        LOG_E("FPU: cannot load special value 0x%04x%08x%08x\n", static_cast<uint32_t>(word), high, low);
        x87_fault(cpu, X87_FAULT_M80);
    }
    if ((m >> 63) == 0) {
        x87_fault(cpu, X87_FAULT_M80);
    }
    return x87_double(sign | (exponent << 52) | fraction);
}

void x87_store_m80_double(uint8_t* memory_base, uint32_t offset, double value)
{
    x87_store_m80fp(x86_host(memory_base, offset), x87_bits(value));
}

namespace {

// DB E3
void x87_fninit_handler(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x87_fninit(cpu);
}

// DB E2: no handler ever sets an exception flag, so there is nothing to clear.
void x87_fnclex_handler(cpu_context*, decoded_instruction*, uint8_t*)
{
    LOG_W("FPU %02x\n", 0xE2u);
}

} // namespace

void x87_rows_state(x86_rows& rows)
{
    x86_add_row(rows, X86_MAP_1B, 0xDB, 0xE2, x86_form::byte, &x87_fnclex_handler);
    x86_add_row(rows, X86_MAP_1B, 0xDB, 0xE3, x86_form::byte, &x87_fninit_handler);
}

} // namespace ruk::vm
