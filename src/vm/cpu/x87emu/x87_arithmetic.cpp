// x87 arithmetic and comparisons: the six operations in their memory and register forms
// (with and without pop), FCOM and its relatives with their condition bits, FTST, FXAM,
// FCHS, FABS, FXCH and FFREE. A register form has its registers built into its handler.
#include "vm/cpu/x87emu/x87emu.h"

#include <bit>
#include <utility>

namespace ruk::vm {

namespace {

enum class x87_op { add, mul, com, comp, sub, subr, div, divr };

// The eight operations of the reg field in the D8 row (and the memory forms).
constexpr x87_op d8_ops[8] = {x87_op::add, x87_op::mul, x87_op::com, x87_op::comp,
                              x87_op::sub, x87_op::subr, x87_op::div, x87_op::divr};
// The DC and DE register rows name the reversed operations at reg 4 to 7.
constexpr x87_op dc_ops[8] = {x87_op::add, x87_op::mul, x87_op::com, x87_op::comp,
                              x87_op::subr, x87_op::sub, x87_op::divr, x87_op::div};

template <x87_op Op>
inline double compute(double d, double x)
{
    if constexpr (Op == x87_op::add) {
        return d + x;
    } else if constexpr (Op == x87_op::mul) {
        return d * x;
    } else if constexpr (Op == x87_op::sub) {
        return d - x;
    } else if constexpr (Op == x87_op::subr) {
        return x - d;
    } else if constexpr (Op == x87_op::div) {
        return d / x;
    } else {
        return x / d;
    }
}

// C3, C2 and C0 of comparing `value` with `operand`; C1 and the rest stay.
inline void compare(cpu_context* cpu, double value, double operand)
{
    uint32_t bits;
    if (value > operand) {
        bits = 0;
    } else if (operand > value) {
        bits = X87_C0;
    } else if (value == operand) {
        bits = X87_C3;
    } else {
        bits = X87_C3 | X87_C2 | X87_C0;
    }
    cpu->fpu_sw = (cpu->fpu_sw & ~(X87_C3 | X87_C2 | X87_C0)) | bits;
}

// ST(0) op memory operand (the reg field of D8, DC and DA with a memory operand).
enum class memory_kind { m32real, m64real, m32int };

template <memory_kind Kind>
inline double read_operand(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const uint32_t address = x86_effective_address(cpu, insn);
    if constexpr (Kind == memory_kind::m32real) {
        const uint32_t bits = x86_load<uint32_t>(base, address);
        return static_cast<double>(std::bit_cast<float>(bits));
    } else if constexpr (Kind == memory_kind::m64real) {
        const uint64_t low = x86_load<uint32_t>(base, address);
        const uint64_t high = x86_load<uint32_t>(base, address + 4);
        return x87_double((high << 32) | low);
    } else {
        return static_cast<double>(static_cast<int32_t>(x86_load<uint32_t>(base, address)));
    }
}

template <memory_kind Kind, x87_op Op>
void memory_form(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const double operand = read_operand<Kind>(cpu, insn, base);
    cpu_fpu_slot& top = x87_st(cpu, 0);
    if constexpr (Op == x87_op::com || Op == x87_op::comp) {
        compare(cpu, top.value, operand);
        if constexpr (Op == x87_op::comp) {
            x87_pop(cpu);
        }
    } else {
        x87_set_tagged(top, compute<Op>(top.value, operand));
    }
}

// ST(D) = ST(D) op ST(S), then an optional pop; comparisons compare ST(0) with ST(S).
template <x87_op Op, unsigned D, unsigned S, bool Pop>
void register_form(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    if constexpr (Op == x87_op::com || Op == x87_op::comp) {
        compare(cpu, x87_st(cpu, 0).value, x87_st(cpu, S).value);
        if constexpr (Op == x87_op::comp) {
            x87_pop(cpu);
        }
    } else {
        cpu_fpu_slot& destination = x87_st(cpu, D);
        x87_set_tagged(destination, compute<Op>(destination.value, x87_st(cpu, S).value));
        if constexpr (Pop) {
            x87_pop(cpu);
        }
    }
}

// DE D9 (FCOMPP) and DA E9 (FUCOMPP): compare ST(0) with ST(1), then pop twice.
void fcompp(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    compare(cpu, x87_st(cpu, 0).value, x87_st(cpu, 1).value);
    x87_pop(cpu);
    x87_pop(cpu);
}

// D9 E4: the tag decides first (empty, zero), then the value.
void ftst(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    const cpu_fpu_slot& top = x87_st(cpu, 0);
    const uint32_t all = X87_C3 | X87_C2 | X87_C0;
    if (top.tag == X87_TAG_EMPTY) {
        cpu->fpu_sw |= all;
        return;
    }
    uint32_t bits;
    if (top.tag == X87_TAG_ZERO) {
        bits = X87_C3;
    } else if (top.value > 0.0) {
        bits = 0;
    } else if (top.value != top.value) {
        bits = all;
    } else {
        bits = X87_C0;
    }
    cpu->fpu_sw = (cpu->fpu_sw & ~all) | bits;
}

// D9 E5: C1 the sign; C3, C2, C0 the class (only "empty" comes from the tag).
void fxam(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    const cpu_fpu_slot& top = x87_st(cpu, 0);
    const uint64_t bits = x87_bits(top.value);
    uint32_t sw = cpu->fpu_sw & ~X87_CONDITION_BITS;
    if ((bits >> 63) != 0) {
        sw |= X87_C1;
    }
    const uint32_t exponent = static_cast<uint32_t>(bits >> 52) & 0x7FF;
    const uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    if (top.tag == X87_TAG_EMPTY) {
        sw |= X87_C3 | X87_C0;
    } else if (exponent == 0) {
        sw |= fraction == 0 ? X87_C3 : X87_C3 | X87_C2;
    } else if (exponent == 0x7FF) {
        sw |= fraction == 0 ? X87_C2 | X87_C0 : X87_C0;
    } else {
        sw |= X87_C2;
    }
    cpu->fpu_sw = sw;
}

// D9 E0
void fchs(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, x87_double(x87_bits(top.value) ^ (uint64_t{1} << 63)));
}

// D9 E1
void fabs_handler(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    cpu_fpu_slot& top = x87_st(cpu, 0);
    x87_set_tagged(top, x87_double(x87_bits(top.value) & ~(uint64_t{1} << 63)));
}

// D9 C8+i: whole slots, tags included.
template <unsigned I>
void fxch(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    if constexpr (I != 0) {
        cpu_fpu_slot& a = x87_st(cpu, 0);
        cpu_fpu_slot& b = x87_st(cpu, I);
        const cpu_fpu_slot saved = a;
        a = b;
        b = saved;
    }
}

// DD C0+i
template <unsigned I>
void ffree(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x87_st(cpu, I).tag = X87_TAG_EMPTY;
}

template <memory_kind Kind, size_t... R>
void add_memory_rows(x86_rows& rows, uint8_t escape, std::index_sequence<R...>)
{
    (x86_add_row(rows, X86_MAP_1B, escape, static_cast<int>(R), x86_form::memory, &memory_form<Kind, d8_ops[R]>),
     ...);
}

// D8 C0+8r+i: ST(0) op ST(i).
template <size_t N>
constexpr x86_handler d8_register_handler()
{
    return &register_form<d8_ops[N / 8], 0, N % 8, false>;
}

// DC C0+8r+i: ST(i) op ST(0) for i 1 to 7; i = 0 runs the D8 encoding of the same effect.
// The comparisons (reg 2 and 3) compare ST(0) with ST(i) exactly as the D8 row does.
template <size_t N>
constexpr x86_handler dc_register_handler()
{
    if constexpr (N / 8 == 2 || N / 8 == 3) {
        return d8_register_handler<N>();
    } else if constexpr (N % 8 == 0) {
        return d8_register_handler<8 * static_cast<size_t>(dc_ops[N / 8])>();
    } else {
        return &register_form<dc_ops[N / 8], N % 8, 0, false>;
    }
}

// DE C0+8r+i: ST(i) op ST(0), then pop (reg 2 and 3 are not in this row).
template <size_t N>
constexpr x86_handler de_register_handler()
{
    if constexpr (N / 8 == 2 || N / 8 == 3) {
        return nullptr;
    } else {
        return &register_form<dc_ops[N / 8], N % 8, 0, true>;
    }
}

template <size_t... N>
void add_register_rows(x86_rows& rows, std::index_sequence<N...>)
{
    (x86_add_row(rows, X86_MAP_1B, 0xD8, 0xC0 + N, x86_form::byte, d8_register_handler<N>()), ...);
    (x86_add_row(rows, X86_MAP_1B, 0xDC, 0xC0 + N, x86_form::byte, dc_register_handler<N>()), ...);
    (([&] {
         if (x86_handler handler = de_register_handler<N>()) {
             x86_add_row(rows, X86_MAP_1B, 0xDE, 0xC0 + N, x86_form::byte, handler);
         }
     }()),
     ...);
}

template <size_t... I>
void add_register_housekeeping_rows(x86_rows& rows, std::index_sequence<I...>)
{
    (x86_add_row(rows, X86_MAP_1B, 0xD9, 0xC8 + I, x86_form::byte, &fxch<I>), ...);
    (x86_add_row(rows, X86_MAP_1B, 0xDD, 0xC0 + I, x86_form::byte, &ffree<I>), ...);
}

} // namespace

void x87_rows_arithmetic(x86_rows& rows)
{
    add_memory_rows<memory_kind::m32real>(rows, 0xD8, std::make_index_sequence<8>{});
    add_memory_rows<memory_kind::m64real>(rows, 0xDC, std::make_index_sequence<8>{});
    add_memory_rows<memory_kind::m32int>(rows, 0xDA, std::make_index_sequence<8>{});
    add_register_rows(rows, std::make_index_sequence<64>{});
    x86_add_row(rows, X86_MAP_1B, 0xDE, 0xD9, x86_form::byte, &fcompp);
    x86_add_row(rows, X86_MAP_1B, 0xDA, 0xE9, x86_form::byte, &fcompp);
    add_register_housekeeping_rows(rows, std::make_index_sequence<8>{});
    x86_add_row(rows, X86_MAP_1B, 0xD9, 0xE0, x86_form::byte, &fchs);
    x86_add_row(rows, X86_MAP_1B, 0xD9, 0xE1, x86_form::byte, &fabs_handler);
    x86_add_row(rows, X86_MAP_1B, 0xD9, 0xE4, x86_form::byte, &ftst);
    x86_add_row(rows, X86_MAP_1B, 0xD9, 0xE5, x86_form::byte, &fxam);
}

} // namespace ruk::vm
