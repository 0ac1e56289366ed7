// String instructions (MOVS, CMPS, SCAS, LODS, STOS) with and without REP, and RDTSC,
// which reads the count of string elements processed. One handler call runs every
// repetition. The ESI operand goes through the handler's memory base (an FS prefix moves
// it); the EDI operand always goes through interp_membase.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

namespace ruk::vm {

namespace {

enum class string_op { movs, cmps, scas, lods, stos };

constexpr bool uses_source(string_op op)
{
    return op == string_op::movs || op == string_op::cmps || op == string_op::lods;
}

constexpr bool uses_destination(string_op op)
{
    return op != string_op::lods;
}

constexpr bool compares(string_op op)
{
    return op == string_op::cmps || op == string_op::scas;
}

// The loop over one address size: `Index` is uint32_t (ECX, ESI, EDI) or uint16_t (CX, SI,
// DI, wrapping at 16 bits and keeping the high halves).
template <string_op op, typename T, typename Index>
void run(cpu_context* cpu, decoded_instruction* insn, uint8_t* source_base)
{
    uint8_t* destination_base = x86_interp_base(cpu);
    Index count = static_cast<Index>(cpu->ecx);
    Index si = static_cast<Index>(cpu->esi);
    Index di = static_cast<Index>(cpu->edi);
    Index step = static_cast<Index>(cpu->flag_df != 0 ? -static_cast<int>(sizeof(T)) : static_cast<int>(sizeof(T)));
    uint64_t elements = 0;
    bool repeat = insn->rep;
    for (;;) {
        if (repeat && count == 0) {
            break;
        }
        ++elements;
        T source{};
        if constexpr (uses_source(op)) {
            source = x86_load<T>(source_base, si);
        }
        if constexpr (op == string_op::movs) {
            x86_store<T>(destination_base, di, source);
        } else if constexpr (op == string_op::stos) {
            x86_store<T>(destination_base, di, x86_get_reg<T>(cpu, 0));
        } else if constexpr (op == string_op::lods) {
            x86_put_reg<T>(cpu, 0, source);
        } else if constexpr (op == string_op::cmps) {
            cpu->eflags = x86_flags_sub<T>(source, x86_load<T>(destination_base, di), 0);
        } else {
            cpu->eflags = x86_flags_sub<T>(x86_get_reg<T>(cpu, 0), x86_load<T>(destination_base, di), 0);
        }
        if constexpr (uses_source(op)) {
            si = static_cast<Index>(si + step);
        }
        if constexpr (uses_destination(op)) {
            di = static_cast<Index>(di + step);
        }
        if (!repeat) {
            break;
        }
        count = static_cast<Index>(count - 1);
        if constexpr (compares(op)) {
            if ((cpu->eflags & X86_ZF) == insn->rep_stop_zf) {
                break;
            }
        }
    }
    x86_put_reg<Index>(cpu, 1, count);
    if constexpr (uses_source(op)) {
        x86_put_reg<Index>(cpu, 6, si);
    }
    if constexpr (uses_destination(op)) {
        x86_put_reg<Index>(cpu, 7, di);
    }
    x86_set_string_counter(cpu, x86_string_counter(cpu) + elements);
}

template <string_op op, typename T>
void string_handler(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    if (insn->addr32) {
        run<op, T, uint32_t>(cpu, insn, base);
    } else {
        run<op, T, uint16_t>(cpu, insn, base);
    }
}

// 0F 31: EDX:EAX = the string counter; EIP moves on through the branch check.
void rdtsc(cpu_context* cpu, decoded_instruction* insn, uint8_t*)
{
    uint64_t counter = x86_string_counter(cpu);
    cpu->eax = static_cast<uint32_t>(counter);
    cpu->edx = static_cast<uint32_t>(counter >> 32);
    x86_set_eip_checked(cpu, insn, insn->fallthrough_eip);
}

template <string_op op>
void rows_op(x86_rows& rows, uint8_t byte_opcode)
{
    using F = x86_form;
    x86_add_row(rows, X86_MAP_1B, byte_opcode, -1, F::all, &string_handler<op, uint8_t>);
    x86_add_row(rows, X86_MAP_1B_16, static_cast<uint8_t>(byte_opcode + 1), -1, F::all, &string_handler<op, uint16_t>);
    x86_add_row(rows, X86_MAP_1B_32, static_cast<uint8_t>(byte_opcode + 1), -1, F::all, &string_handler<op, uint32_t>);
}

} // namespace

void x86_rows_string(x86_rows& rows)
{
    rows_op<string_op::movs>(rows, 0xA4);
    rows_op<string_op::cmps>(rows, 0xA6);
    rows_op<string_op::stos>(rows, 0xAA);
    rows_op<string_op::lods>(rows, 0xAC);
    rows_op<string_op::scas>(rows, 0xAE);
    x86_add_row(rows, X86_MAP_0F, 0x31, -1, x86_form::all, &rdtsc);
}

} // namespace ruk::vm
