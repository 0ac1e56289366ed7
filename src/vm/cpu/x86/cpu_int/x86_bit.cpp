// The bit tests (BT, BTS, BTR, BTC), the bit scans (BSF, BSR), SETcc and the handler of
// every dispatch slot without an instruction.
#include "vm/cpu/x86/cpu_int/x86_alu.h"

#include <utility>

namespace ruk::vm {

void x86_invalid_opcode(cpu_context*, decoded_instruction*, uint8_t*)
{
    x86_throw(X86_FAULT_INVALID, 0);
}

namespace {

enum class bit_op : uint8_t { test, set, reset, complement };

template <bit_op OP, typename T>
inline T changed(T element, unsigned bit)
{
    T mask = static_cast<T>(T{1} << bit);
    if constexpr (OP == bit_op::set) {
        return static_cast<T>(element | mask);
    } else if constexpr (OP == bit_op::reset) {
        return static_cast<T>(element & ~mask);
    } else if constexpr (OP == bit_op::complement) {
        return static_cast<T>(element ^ mask);
    } else {
        return element;
    }
}

inline void set_carry(cpu_context* cpu, uint32_t bit)
{
    cpu->eflags = (cpu->eflags & ~X86_CF) | (bit & 1);
}

// The element at `address` (BTS, BTR and BTC update it atomically for LOCK).
template <bit_op OP, typename T>
inline void on_memory(cpu_context* cpu, uint8_t* base, uint32_t address, unsigned bit)
{
    T old;
    if constexpr (OP == bit_op::test) {
        old = x86_load<T>(base, address);
    } else {
        old = x86_memory_update<T>(base, address, [bit](T v) { return changed<OP, T>(v, bit); });
    }
    set_carry(cpu, static_cast<uint32_t>(old >> bit));
}

// The bit offset in `reg` (0F A3, AB, B3, BB) or in imm8 (0F BA /4-/7).
template <bit_op OP, typename T, bool register_form, bool immediate>
void bit_test(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    constexpr unsigned n = sizeof(T) * 8;
    if constexpr (register_form) {
        unsigned bit = (immediate ? insn->imm8 : x86_read_r<T>(cpu, insn)) & (n - 1);
        T element = x86_read_rm<T, true>(cpu, insn, base);
        set_carry(cpu, static_cast<uint32_t>(element >> bit));
        if constexpr (OP != bit_op::test) {
            x86_write_rm<T, true>(cpu, insn, base, changed<OP, T>(element, bit));
        }
    } else if constexpr (immediate) {
        on_memory<OP, T>(cpu, base, x86_effective_address(cpu, insn), insn->imm8 & (n - 1));
    } else {
        // A signed bit index from bit 0 of the byte at the effective address: the element
        // is the one that holds it, floor(offset / n) elements away.
        using S = std::make_signed_t<T>;
        int32_t offset = static_cast<S>(x86_read_r<T>(cpu, insn));
        int32_t element = offset >> (n == 32 ? 5 : 4);
        uint32_t address = x86_effective_address(cpu, insn) + static_cast<uint32_t>(element) * sizeof(T);
        on_memory<OP, T>(cpu, base, address, static_cast<unsigned>(offset) & (n - 1));
    }
}

// BSF, BSR: a zero source sets ZF alone and keeps the destination; otherwise the image is 0.
template <bool reverse, typename T, bool register_form>
void bit_scan(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T source = x86_read_rm<T, register_form>(cpu, insn, base);
    if (source == 0) {
        cpu->eflags = X86_ZF;
        return;
    }
    uint32_t v = source;
    unsigned index = reverse ? 31u - static_cast<unsigned>(__builtin_clz(v)) : static_cast<unsigned>(__builtin_ctz(v));
    x86_write_r<T>(cpu, insn, static_cast<T>(index));
    cpu->eflags = 0;
}

template <unsigned cc, bool register_form>
void setcc(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_write_rm<uint8_t, register_form>(cpu, insn, base, x86_condition(cpu->eflags, cc) ? 1 : 0);
}

template <bit_op OP, typename T>
void add_test_rows(x86_rows& rows, uint8_t opcode, int member)
{
    constexpr uint8_t maps = x86_maps_0f<T>();
    x86_add_row(rows, maps, opcode, -1, x86_form::reg, &bit_test<OP, T, true, false>);
    x86_add_row(rows, maps, opcode, -1, x86_form::memory, &bit_test<OP, T, false, false>);
    x86_add_row(rows, maps, 0xBA, member, x86_form::reg, &bit_test<OP, T, true, true>);
    x86_add_row(rows, maps, 0xBA, member, x86_form::memory, &bit_test<OP, T, false, true>);
}

template <typename T>
void add_width_rows(x86_rows& rows)
{
    add_test_rows<bit_op::test, T>(rows, 0xA3, 4);
    add_test_rows<bit_op::set, T>(rows, 0xAB, 5);
    add_test_rows<bit_op::reset, T>(rows, 0xB3, 6);
    add_test_rows<bit_op::complement, T>(rows, 0xBB, 7);
    constexpr uint8_t maps = x86_maps_0f<T>();
    x86_add_row(rows, maps, 0xBC, -1, x86_form::reg, &bit_scan<false, T, true>);
    x86_add_row(rows, maps, 0xBC, -1, x86_form::memory, &bit_scan<false, T, false>);
    x86_add_row(rows, maps, 0xBD, -1, x86_form::reg, &bit_scan<true, T, true>);
    x86_add_row(rows, maps, 0xBD, -1, x86_form::memory, &bit_scan<true, T, false>);
}

template <unsigned... cc>
void add_setcc_rows(x86_rows& rows, std::integer_sequence<unsigned, cc...>)
{
    (x86_add_row(rows, X86_MAP_0F, static_cast<uint8_t>(0x90 + cc), -1, x86_form::reg, &setcc<cc, true>), ...);
    (x86_add_row(rows, X86_MAP_0F, static_cast<uint8_t>(0x90 + cc), -1, x86_form::memory, &setcc<cc, false>), ...);
}

} // namespace

void x86_rows_bit(x86_rows& rows)
{
    add_width_rows<uint16_t>(rows);
    add_width_rows<uint32_t>(rows);
    add_setcc_rows(rows, std::make_integer_sequence<unsigned, 16>{});
}

} // namespace ruk::vm
