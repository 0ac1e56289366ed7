// Stack instructions: PUSH and POP of registers, memory, immediates and segment registers,
// and PUSHA/POPA. The stack is always reached through interp_membase (never FS-relative);
// the 16-bit forms move 2 bytes and still use all 32 bits of ESP.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <utility>

namespace ruk::vm {

namespace {

using F = x86_form;

// 50..57: PUSH ESP pushes the value from before the push.
template <typename T, unsigned n>
void push_r(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x86_push<T>(cpu, x86_get_reg<T>(cpu, n));
}

// 58..5F: read, raise ESP, then write (POP ESP ends with the value read; POP SP raises ESP
// by 2 and then replaces its low half).
template <typename T, unsigned n>
void pop_r(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    T value = x86_pop<T>(cpu);
    x86_put_reg<T>(cpu, n, value);
}

// 68 (imm16/imm32) and 6A (imm8 sign-extended).
template <typename T>
void push_imm(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    x86_push<T>(cpu, x86_imm<T>(insn));
}

template <typename T>
void push_imm8(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    x86_push<T>(cpu, x86_imm8_sx<T>(insn));
}

// FF /6: the operand is read with the ESP from before the push.
template <typename T, bool register_form>
void push_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T value = x86_read_rm<T, register_form>(cpu, insn, base);
    x86_push<T>(cpu, value);
}

// 8F: pop first, then the effective address (which sees the raised ESP), then the write.
template <typename T, bool register_form>
void pop_rm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    T value = x86_pop<T>(cpu);
    x86_write_rm<T, register_form>(cpu, insn, base, value);
}

// PUSH Sreg: the fixed selector, zero-extended to the operand size.
template <typename T, unsigned sreg>
void push_sreg(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    x86_push<T>(cpu, static_cast<T>(x86_sreg_selectors[sreg]));
}

// POP Sreg: the whole popped value must be the selector; ESP is already raised on a fault.
template <typename T, unsigned sreg>
void pop_sreg(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    T value = x86_pop<T>(cpu);
    if (value != x86_sreg_selectors[sreg]) {
        x86_throw(X86_FAULT_INVALID, 0);
    }
}

// 60: EAX, ECX, EDX, EBX, the original ESP, EBP, ESI, EDI.
template <typename T>
void pusha(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    uint32_t original_esp = cpu->esp;
    for (unsigned n = 0; n < 8; ++n) {
        x86_push<T>(cpu, static_cast<T>(n == 4 ? original_esp : x86_reg32(cpu, n)));
    }
}

// 61: EDI, ESI, EBP, one slot skipped, EBX, EDX, ECX, EAX.
template <typename T>
void popa(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    for (int n = 7; n >= 0; --n) {
        T value = x86_pop<T>(cpu);
        if (n != 4) {
            x86_put_reg<T>(cpu, static_cast<unsigned>(n), value);
        }
    }
}

template <typename T, unsigned... n>
void rows_registers(x86_rows& rows, std::integer_sequence<unsigned, n...>)
{
    constexpr uint8_t map = x86_maps_1b<T>();
    (x86_add_row(rows, map, static_cast<uint8_t>(0x50 + n), -1, F::all, &push_r<T, n>), ...);
    (x86_add_row(rows, map, static_cast<uint8_t>(0x58 + n), -1, F::all, &pop_r<T, n>), ...);
}

template <typename T>
void rows_width(x86_rows& rows)
{
    constexpr uint8_t map = x86_maps_1b<T>();
    rows_registers<T>(rows, std::make_integer_sequence<unsigned, 8>{});
    x86_add_row(rows, map, 0x68, -1, F::all, &push_imm<T>);
    x86_add_row(rows, map, 0x6A, -1, F::all, &push_imm8<T>);
    x86_add_row(rows, map, 0xFF, 6, F::reg, &push_rm<T, true>);
    x86_add_row(rows, map, 0xFF, 6, F::memory, &push_rm<T, false>);
    x86_add_row(rows, map, 0x8F, -1, F::reg, &pop_rm<T, true>);
    x86_add_row(rows, map, 0x8F, -1, F::memory, &pop_rm<T, false>);
    x86_add_row(rows, map, 0x06, -1, F::all, &push_sreg<T, 0>);
    x86_add_row(rows, map, 0x0E, -1, F::all, &push_sreg<T, 1>);
    x86_add_row(rows, map, 0x16, -1, F::all, &push_sreg<T, 2>);
    x86_add_row(rows, map, 0x1E, -1, F::all, &push_sreg<T, 3>);
    x86_add_row(rows, map, 0x07, -1, F::all, &pop_sreg<T, 0>);
    x86_add_row(rows, map, 0x17, -1, F::all, &pop_sreg<T, 2>);
    x86_add_row(rows, map, 0x1F, -1, F::all, &pop_sreg<T, 3>);
    x86_add_row(rows, map, 0x60, -1, F::all, &pusha<T>);
    x86_add_row(rows, map, 0x61, -1, F::all, &popa<T>);
    constexpr uint8_t escape = x86_maps_0f<T>();
    x86_add_row(rows, escape, 0xA0, -1, F::all, &push_sreg<T, 4>);
    x86_add_row(rows, escape, 0xA8, -1, F::all, &push_sreg<T, 5>);
    x86_add_row(rows, escape, 0xA1, -1, F::all, &pop_sreg<T, 4>);
    x86_add_row(rows, escape, 0xA9, -1, F::all, &pop_sreg<T, 5>);
}

} // namespace

void x86_rows_stack(x86_rows& rows)
{
    rows_width<uint16_t>(rows);
    rows_width<uint32_t>(rows);
}

} // namespace ruk::vm
