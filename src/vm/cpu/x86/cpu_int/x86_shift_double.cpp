// The double-precision shifts SHLD (0F A4, 0F A5) and SHRD (0F AC, 0F AD). The source
// register is never changed; a word count past 16 gives 0 with CF 0 (this system's value
// where the result is undefined).
#include "vm/cpu/x86/cpu_int/x86_shift.h"

namespace ruk::vm {

namespace {

template <bool left, typename T>
inline T apply(T d, T s, unsigned c, uint32_t& image)
{
    constexpr unsigned n = shift::width<T>;
    T r = 0;
    uint32_t cf = 0;
    if (c <= n) {
        const uint64_t x = d;
        const uint64_t y = s;
        if constexpr (left) {
            r = static_cast<T>((x << c) | (y >> (n - c)));
            cf = static_cast<uint32_t>(x >> (n - c)) & 1;
        } else {
            r = static_cast<T>((x >> c) | (y << (n - c)));
            cf = static_cast<uint32_t>(x >> (c - 1)) & 1;
        }
    }
    image = x86_result_flags<T>(r) | cf | (shift::msb(r) != shift::msb(d) ? X86_OF : 0);
    return r;
}

template <bool left, typename T, bool by_cl, bool register_form>
void handler(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    unsigned c = (by_cl ? cpu->ecx : insn->imm8) & 31;
    if (c == 0) {
        return;
    }
    T d = x86_read_rm<T, register_form>(cpu, insn, base);
    uint32_t image = 0;
    T r = apply<left, T>(d, x86_read_r<T>(cpu, insn), c, image);
    x86_write_rm<T, register_form>(cpu, insn, base, r);
    cpu->eflags = image;
}

template <bool left, typename T, bool by_cl>
void add_form_rows(x86_rows& rows)
{
    constexpr uint8_t opcode = (left ? 0xA4 : 0xAC) + (by_cl ? 1 : 0);
    x86_add_row(rows, x86_maps_0f<T>(), opcode, -1, x86_form::reg, &handler<left, T, by_cl, true>);
    x86_add_row(rows, x86_maps_0f<T>(), opcode, -1, x86_form::memory, &handler<left, T, by_cl, false>);
}

template <typename T>
void add_width_rows(x86_rows& rows)
{
    add_form_rows<true, T, false>(rows);
    add_form_rows<true, T, true>(rows);
    add_form_rows<false, T, false>(rows);
    add_form_rows<false, T, true>(rows);
}

} // namespace

void x86_rows_shift_double(x86_rows& rows)
{
    add_width_rows<uint16_t>(rows);
    add_width_rows<uint32_t>(rows);
}

} // namespace ruk::vm
