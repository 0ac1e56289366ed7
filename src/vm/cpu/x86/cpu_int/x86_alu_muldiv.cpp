// MUL, IMUL, DIV and IDIV: F6 /4-/7 and F7 /4-/7 on the accumulator pair, and the IMUL
// forms with a destination register (0F AF, 69, 6B).
#include "vm/cpu/x86/cpu_int/x86_alu.h"

#include <limits>

namespace ruk::vm {

namespace {

// The double-width type of the accumulator pair (AX, DX:AX, EDX:EAX).
template <typename T>
using pair_t = std::conditional_t<sizeof(T) == 1, uint16_t, std::conditional_t<sizeof(T) == 2, uint32_t, uint64_t>>;

// Assembles the dividend for div and idiv. The byte form takes all of AX, so AH is the high half;
// the wider forms put register 2 (DX or EDX) above register 0. With DX = 1 and AX = 0 the 16-bit
// form gives 0x10000.
template <typename T>
inline pair_t<T> read_pair(cpu_context* cpu)
{
    if constexpr (sizeof(T) == 1) {
        return x86_reg16(cpu, 0);
    } else if constexpr (sizeof(T) == 2) {
        return (static_cast<uint32_t>(x86_reg16(cpu, 2)) << 16) | x86_reg16(cpu, 0);
    } else {
        return (static_cast<uint64_t>(cpu->edx) << 32) | cpu->eax;
    }
}

// Low half to AL, AX or EAX; high half to AH, DX or EDX.
template <typename T>
inline void write_pair(cpu_context* cpu, T low, T high)
{
    if constexpr (sizeof(T) == 1) {
        // Both halves promote to int before the shift, so no bit of `high` is lost: low 0x34 and
        // high 0x12 give 0x1234.
        x86_set_reg16(cpu, 0, static_cast<uint16_t>(low | (high << 8)));
    } else {
        x86_put_reg<T>(cpu, 0, low);
        x86_put_reg<T>(cpu, 2, high);
    }
}

// CF and OF together; the other bits of the image stay.
inline void set_overflow(cpu_context* cpu, bool overflow)
{
    cpu->eflags = (cpu->eflags & ~(X86_CF | X86_OF)) | (overflow ? X86_CF | X86_OF : 0);
}

constexpr unsigned bits_of(unsigned bytes)
{
    return bytes * 8;
}

// Unsigned product in the double-width type, where it cannot overflow: 0xFF x 0xFF = 0xFE01 still
// fits 16 bits. CF and OF report a nonzero high half; the other flags keep their values.
template <typename T, bool register_form>
void mul(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T source = x86_read_rm<T, register_form>(cpu, insn, base);
    // The accumulator is widened before the multiplication; a 32-bit product taken in uint32_t
    // would lose the half that goes to EDX.
    pair_t<T> product = static_cast<pair_t<T>>(static_cast<pair_t<T>>(x86_get_reg<T>(cpu, 0)) * source);
    T high = static_cast<T>(product >> bits_of(sizeof(T)));
    write_pair<T>(cpu, static_cast<T>(product), high);
    set_overflow(cpu, high != 0);
}

// Signed counterpart of mul. Both factors are sign-extended to 64 bits, enough for the largest
// 32-bit product (2^62). AL = 0x80 (-128) times 2 is -256: AL becomes 0x00, AH 0xFF, and CF and OF
// are set.
template <typename T, bool register_form>
void imul1(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    using S = std::make_signed_t<T>;
    auto source = static_cast<int64_t>(static_cast<S>(x86_read_rm<T, register_form>(cpu, insn, base)));
    auto product = static_cast<int64_t>(static_cast<S>(x86_get_reg<T>(cpu, 0))) * source;
    T low = static_cast<T>(product);
    write_pair<T>(cpu, low, static_cast<T>(static_cast<uint64_t>(product) >> bits_of(sizeof(T))));
    // Overflow means that the high half is more than the sign extension of the low one. A product
    // of -1 has a high half of all ones and still leaves CF and OF clear.
    set_overflow(cpu, product != static_cast<int64_t>(static_cast<S>(low)));
}

// Both checks come before write_pair, so a fault leaves the accumulator pair as it was. The code
// relies on x86_throw not returning. No flag is written.
template <typename T, bool register_form>
void div(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T divisor = x86_read_rm<T, register_form>(cpu, insn, base);
    if (divisor == 0) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    pair_t<T> dividend = read_pair<T>(cpu);
    pair_t<T> quotient = dividend / divisor;
    // The quotient has to fit the low half. AX = 0x0200 by 1 gives 512 and faults; by 3 it gives
    // AL = 170 and AH = 2.
    if (quotient > std::numeric_limits<T>::max()) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    write_pair<T>(cpu, static_cast<T>(quotient), static_cast<T>(dividend % divisor));
}

// Division truncates toward zero and the remainder takes the sign of the dividend, in C++ as on
// the processor. AX = 0xFFF9 (-7) by 2 gives AL = 0xFD (-3) and AH = 0xFF (-1).
template <typename T, bool register_form>
void idiv(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    using S = std::make_signed_t<T>;
    using SP = std::make_signed_t<pair_t<T>>;
    auto divisor = static_cast<int64_t>(static_cast<S>(x86_read_rm<T, register_form>(cpu, insn, base)));
    if (divisor == 0) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    // The cast to SP comes first so that the sign is taken at the width of the pair: AX = 0xFFFF
    // is -1, not 65535.
    auto dividend = static_cast<int64_t>(static_cast<SP>(read_pair<T>(cpu)));
    // The one division the host cannot do: the smallest 64-bit dividend by -1.
    if (dividend == std::numeric_limits<int64_t>::min() && divisor == -1) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    int64_t quotient = dividend / divisor;
    if (quotient < std::numeric_limits<S>::min() || quotient > std::numeric_limits<S>::max()) {
        x86_throw(X86_FAULT_DIVIDE, 0);
    }
    write_pair<T>(cpu, static_cast<T>(quotient), static_cast<T>(dividend % divisor));
}

// reg = low half of r/m x second operand; CF = OF = the product does not fit.
template <typename T>
inline void imul_to_reg(cpu_context* cpu, decoded_instruction* insn, T a, T b)
{
    using S = std::make_signed_t<T>;
    // Exact in 64 bits for each width. As 16-bit operands, 300 x 200 = 60000 leaves 0xEA60, which
    // reads back as -5536, so CF and OF are set.
    int64_t product = static_cast<int64_t>(static_cast<S>(a)) * static_cast<S>(b);
    T low = static_cast<T>(product);
    x86_write_r<T>(cpu, insn, low);
    set_overflow(cpu, product != static_cast<int64_t>(static_cast<S>(low)));
}

// 0F AF: reg = reg x r/m.
template <typename T, bool register_form>
void imul_r_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    imul_to_reg<T>(cpu, insn, x86_read_rm<T, register_form>(cpu, insn, base), x86_read_r<T>(cpu, insn));
}

// 69: reg = r/m x imm16/imm32; 6B: reg = r/m x sign-extended imm8.
template <typename T, bool register_form, bool short_immediate>
void imul_r_rm_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T immediate = short_immediate ? x86_imm8_sx<T>(insn) : x86_imm<T>(insn);
    imul_to_reg<T>(cpu, insn, x86_read_rm<T, register_form>(cpu, insn, base), immediate);
}

// Registers one width. The number after the opcode is the ModRM reg value that selects the group
// member, or -1 where that field names an operand. Register and memory forms are separate
// instantiations, so a handler never tests the form at run time.
template <typename T>
void add_width_rows(x86_rows& rows)
{
    constexpr uint8_t maps = x86_maps_1b<T>();
    constexpr uint8_t group = sizeof(T) == 1 ? 0xF6 : 0xF7;
    x86_add_row(rows, maps, group, 4, x86_form::reg, &mul<T, true>);
    x86_add_row(rows, maps, group, 4, x86_form::memory, &mul<T, false>);
    x86_add_row(rows, maps, group, 5, x86_form::reg, &imul1<T, true>);
    x86_add_row(rows, maps, group, 5, x86_form::memory, &imul1<T, false>);
    x86_add_row(rows, maps, group, 6, x86_form::reg, &div<T, true>);
    x86_add_row(rows, maps, group, 6, x86_form::memory, &div<T, false>);
    x86_add_row(rows, maps, group, 7, x86_form::reg, &idiv<T, true>);
    x86_add_row(rows, maps, group, 7, x86_form::memory, &idiv<T, false>);
    // The forms with a destination register exist for 16 and 32 bits only.
    if constexpr (sizeof(T) != 1) {
        x86_add_row(rows, x86_maps_0f<T>(), 0xAF, -1, x86_form::reg, &imul_r_rm<T, true>);
        x86_add_row(rows, x86_maps_0f<T>(), 0xAF, -1, x86_form::memory, &imul_r_rm<T, false>);
        x86_add_row(rows, maps, 0x69, -1, x86_form::reg, &imul_r_rm_imm<T, true, false>);
        x86_add_row(rows, maps, 0x69, -1, x86_form::memory, &imul_r_rm_imm<T, false, false>);
        x86_add_row(rows, maps, 0x6B, -1, x86_form::reg, &imul_r_rm_imm<T, true, true>);
        x86_add_row(rows, maps, 0x6B, -1, x86_form::memory, &imul_r_rm_imm<T, false, true>);
    }
}

} // namespace

void x86_rows_alu_muldiv(x86_rows& rows)
{
    add_width_rows<uint8_t>(rows);
    add_width_rows<uint16_t>(rows);
    add_width_rows<uint32_t>(rows);
}

} // namespace ruk::vm
