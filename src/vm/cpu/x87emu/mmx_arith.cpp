// MMX moves, packed arithmetic (wrapping and saturating), comparisons, logic, packs,
// unpacks and EMMS. Each instruction has a register-form and a memory-form handler.
#include "vm/cpu/x87emu/mmx.h"

#include <algorithm>
#include <limits>

namespace ruk::vm {

namespace {

// Clamps in 64 bits, so the caller must pass the exact result before any narrowing:
// saturate<int8_t>(200) gives 127 and saturate<uint8_t>(-5) gives 0. T must be narrower than 64
// unsigned bits, because the limits are converted to int64_t.
template <typename T>
constexpr T saturate(int64_t value)
{
    return static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// ---- Element operations (d the destination element, s the source element) ----------------

template <typename E>
struct wrap_add {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // Elements of 8 and 16 bits are added as int, and the cast then drops the carry: 0xFF +
        // 0x01 = 0x100 becomes 0x00. The rows use unsigned E, because a signed 32-bit sum that
        // overflowed would be undefined in C++.
        return mmx_lanes<E>(d, s, [](E a, E b) { return static_cast<E>(a + b); });
    }
};

template <typename E>
struct wrap_sub {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // Each element is subtracted on its own, so a borrow cannot reach its neighbour: word
        // 0x0000 - 0x0001 gives 0xFFFF and the word above is unaffected.
        return mmx_lanes<E>(d, s, [](E a, E b) { return static_cast<E>(a - b); });
    }
};

// Saturating sums and differences: E is the element type (signed or unsigned).
template <typename E>
struct sat_add {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // The operands are widened before the sum, so it is exact when saturate sees it: 200 + 100
        // = 300 gives 255 for uint8_t, and 100 + 100 = 200 gives 127 for int8_t.
        return mmx_lanes<E>(d, s, [](E a, E b) { return saturate<E>(int64_t{a} + int64_t{b}); });
    }
};

template <typename E>
struct sat_sub {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // Widening to a signed type lets an unsigned difference go below zero and clamp there: 10
        // - 20 = -10 gives 0 for uint8_t. For int8_t, -100 - 100 = -200 gives -128.
        return mmx_lanes<E>(d, s, [](E a, E b) { return saturate<E>(int64_t{a} - int64_t{b}); });
    }
};

struct mul_low {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // The product of two signed words fits in 32 bits, and the cast keeps its low half: 300 *
        // 300 = 90000 = 0x15F90 gives 0x5F90. The low half is the same for signed and unsigned
        // operands, so one handler serves both.
        return mmx_lanes<int16_t>(d, s, [](int16_t a, int16_t b) { return static_cast<int16_t>(int32_t{a} * b); });
    }
};

struct mul_high {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // Here the sign matters: 300 * 300 gives 1, while -1 * 1 gives 0xFFFF, since the right
        // shift carries the sign of the 32-bit product down.
        return mmx_lanes<int16_t>(d, s,
                                  [](int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); });
    }
};

// Doubleword k = d.w[2k] * s.w[2k] + d.w[2k+1] * s.w[2k+1], wrapping at 32 bits.
struct madd {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        uint64_t result = 0;
        for (unsigned k = 0; k < 2; ++k) {
            // The int16_t cast both isolates word i and gives it its sign before it is widened for
            // the multiplication.
            const auto word = [](uint64_t v, unsigned i) { return int64_t{static_cast<int16_t>(v >> (16 * i))}; };
            // The sum is formed in 64 bits because one case exceeds a signed doubleword: with all
            // four words 0x8000 it is 2^30 + 2^30 = 2^31, which is stored as 0x80000000.
            const int64_t sum = word(d, 2 * k) * word(s, 2 * k) + word(d, 2 * k + 1) * word(s, 2 * k + 1);
            // Going through uint32_t stops a negative sum from extending its sign into the other
            // doubleword.
            result |= static_cast<uint64_t>(static_cast<uint32_t>(sum)) << (32 * k);
        }
        return result;
    }
};

template <typename E>
struct cmp_eq {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // -1 cast to E is all ones, so an equal byte pair yields 0xFF and an unequal one 0x00.
        // Signedness of E makes no difference to equality.
        return mmx_lanes<E>(d, s, [](E a, E b) { return static_cast<E>(a == b ? -1 : 0); });
    }
};

template <typename E>
struct cmp_gt {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        // E must be signed for these opcodes: byte 0x80 is -128 and so not greater than 0x01,
        // whereas uint8_t would report the opposite.
        return mmx_lanes<E>(d, s, [](E a, E b) { return static_cast<E>(a > b ? -1 : 0); });
    }
};

struct op_and {
    static uint64_t apply(uint64_t d, uint64_t s) { return d & s; }
};
struct op_andn {
    // The destination is the operand complemented, so swapping d and s changes the result: d =
    // 0xF0 and s = 0xFF give 0x0F.
    static uint64_t apply(uint64_t d, uint64_t s) { return ~d & s; }
};
struct op_or {
    static uint64_t apply(uint64_t d, uint64_t s) { return d | s; }
};
struct op_xor {
    static uint64_t apply(uint64_t d, uint64_t s) { return d ^ s; }
};

// Words 0, 1 from d's doublewords, 2, 3 from s's, each clamped to a signed word.
struct pack_ssdw {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        const auto word = [](uint64_t v, unsigned i) {
            // The int32_t cast restores the sign before clamping: 70000 becomes 0x7FFF and -70000
            // becomes 0x8000. The uint16_t cast then keeps a negative word from spreading ones
            // over the words above it when widened.
            return static_cast<uint64_t>(static_cast<uint16_t>(saturate<int16_t>(static_cast<int32_t>(v >> (32 * i)))));
        };
        return word(d, 0) | word(d, 1) << 16 | word(s, 0) << 32 | word(s, 1) << 48;
    }
};

// Bytes 0..3 from d's words, 4..7 from s's, each signed word clamped to 0..255.
struct pack_uswb {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        uint64_t result = 0;
        for (unsigned i = 0; i < 4; ++i) {
            // The words are read as signed although the result is unsigned: 0x0100 = 256 gives
            // 255, and 0xFFFF = -1 gives 0. A uint8_t widens with zeros, so no mask is needed
            // before the merge.
            const uint64_t low = saturate<uint8_t>(static_cast<int16_t>(d >> (16 * i)));
            const uint64_t high = saturate<uint8_t>(static_cast<int16_t>(s >> (16 * i)));
            result |= low << (8 * i) | high << (8 * (i + 4));
        }
        return result;
    }
};

// Interleaves elements of d and s, starting with d, from the low (First 0) or high halves.
template <typename E, unsigned First>
struct unpack {
    static uint64_t apply(uint64_t d, uint64_t s)
    {
        constexpr unsigned bits = sizeof(E) * 8;
        constexpr unsigned count = 32 / bits; // elements taken from each operand
        constexpr uint64_t mask = bits == 32 ? 0xFFFFFFFFull : (uint64_t{1} << bits) - 1;
        uint64_t result = 0;
        for (unsigned i = 0; i < count; ++i) {
            // First is an element index, not a bit offset. For unpack<uint16_t, 2>, i = 0 reads
            // from bit 32 and i = 1 from bit 48, so the result is d.w2, s.w2, d.w3, s.w3 from the
            // lowest word up. The high form needs First * bits = 32.
            const unsigned from = (First + i) * bits;
            result |= ((d >> from) & mask) << (2 * i * bits);
            result |= ((s >> from) & mask) << ((2 * i + 1) * bits);
        }
        return result;
    }
};

// mm(reg) = Op(mm(reg), source).
template <typename Op, bool RegisterForm>
void binary(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    const uint64_t source = mmx_source<RegisterForm>(cpu, insn, base);
    // Both operands are read before the destination is written, so an instruction naming the same
    // register twice sees its old value on both sides.
    mmx_set(cpu, insn->reg, Op::apply(mmx_get(cpu, insn->reg), source));
}

// The low unpacks read 32 bits of a memory source.
template <typename Op, bool RegisterForm>
void binary_low32(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    uint64_t source;
    if constexpr (RegisterForm) {
        source = mmx_get(cpu, insn->rm);
    } else {
        // The load widens with zeros. Op must be an unpack with First 0, which uses bits 0..31 of
        // each operand, so the missing upper half cannot affect the result, and no guest bytes
        // beyond the four are read.
        source = x86_load<uint32_t>(base, x86_effective_address(cpu, insn));
    }
    mmx_set(cpu, insn->reg, Op::apply(mmx_get(cpu, insn->reg), source));
}

// 0F 6E: MOVD mm, r/m32 (zero-extended).
template <bool RegisterForm>
void movd_to_mm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    mmx_set(cpu, insn->reg, x86_read_rm<uint32_t, RegisterForm>(cpu, insn, base));
}

// 0F 7E: MOVD r/m32, mm (the low half).
template <bool RegisterForm>
void movd_from_mm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    x86_write_rm<uint32_t, RegisterForm>(cpu, insn, base, static_cast<uint32_t>(mmx_get(cpu, insn->reg)));
}

// 0F 6F: MOVQ mm, mm/m64.
template <bool RegisterForm>
void movq_to_mm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    mmx_set(cpu, insn->reg, mmx_source<RegisterForm>(cpu, insn, base));
}

// 0F 7F (and 0F E7 with memory): MOVQ mm/m64, mm.
template <bool RegisterForm>
void movq_from_mm(cpu_context* cpu, decoded_instruction* insn, uint8_t* base)
{
    // The roles are reversed from the other handlers: `reg` names the source here, and `rm` or
    // memory is the destination.
    const uint64_t value = mmx_get(cpu, insn->reg);
    if constexpr (RegisterForm) {
        mmx_set(cpu, insn->rm, value);
    } else {
        x86_write_u64(base, static_cast<int32_t>(x86_effective_address(cpu, insn)), value);
    }
}

// 0F 77
void emms(cpu_context* cpu, decoded_instruction*, uint8_t*)
{
    // Only the tags change; the value fields stay, so an MMX register still reads back its old
    // contents afterwards.
    for (cpu_fpu_slot& slot : cpu->fpu_regs) {
        slot.tag = X87_TAG_EMPTY;
    }
}

struct binary_row {
    uint8_t opcode;
    x86_handler reg_form;
    x86_handler memory_form;
};

// The opcode argument is the sole link between Op and its encoding; a mismatched pair still
// compiles.
template <typename Op>
constexpr binary_row row(uint8_t opcode)
{
    return {opcode, &binary<Op, true>, &binary<Op, false>};
}

// For the low unpacks only; the high unpacks need bits 32..63 of a memory source and therefore use
// row.
template <typename Op>
constexpr binary_row row_low32(uint8_t opcode)
{
    return {opcode, &binary_low32<Op, true>, &binary_low32<Op, false>};
}

// The element type selects the behaviour as much as Op does: sat_add<int8_t> and sat_add<uint8_t>
// are different instructions.
constexpr binary_row binary_rows[] = {
    {0x6E, &movd_to_mm<true>, &movd_to_mm<false>},
    {0x7E, &movd_from_mm<true>, &movd_from_mm<false>},
    {0x6F, &movq_to_mm<true>, &movq_to_mm<false>},
    {0x7F, &movq_from_mm<true>, &movq_from_mm<false>},
    row<wrap_add<uint8_t>>(0xFC),
    row<wrap_add<uint16_t>>(0xFD),
    row<wrap_add<uint32_t>>(0xFE),
    row<wrap_sub<uint16_t>>(0xF9),
    row<wrap_sub<uint32_t>>(0xFA),
    row<sat_add<int8_t>>(0xEC),
    row<sat_add<int16_t>>(0xED),
    row<sat_sub<int8_t>>(0xE8),
    row<sat_sub<int16_t>>(0xE9),
    row<sat_add<uint8_t>>(0xDC),
    row<sat_add<uint16_t>>(0xDD),
    row<sat_sub<uint8_t>>(0xD8),
    row<sat_sub<uint16_t>>(0xD9),
    row<mul_low>(0xD5),
    row<mul_high>(0xE5),
    row<madd>(0xF5),
    row<cmp_eq<uint8_t>>(0x74),
    row<cmp_eq<uint16_t>>(0x75),
    row<cmp_eq<uint32_t>>(0x76),
    row<cmp_gt<int8_t>>(0x64),
    row<cmp_gt<int16_t>>(0x65),
    row<cmp_gt<int32_t>>(0x66),
    row<op_and>(0xDB),
    row<op_andn>(0xDF),
    row<op_or>(0xEB),
    row<op_xor>(0xEF),
    row<pack_ssdw>(0x6B),
    row<pack_uswb>(0x67),
    row_low32<unpack<uint8_t, 0>>(0x60),
    row_low32<unpack<uint16_t, 0>>(0x61),
    row_low32<unpack<uint32_t, 0>>(0x62),
    row<unpack<uint8_t, 4>>(0x68),
    row<unpack<uint16_t, 2>>(0x69),
    row<unpack<uint32_t, 1>>(0x6A),
};

} // namespace

void x86_rows_mmx(x86_rows& rows)
{
    for (const binary_row& r : binary_rows) {
        // The -1 stands where the immediate shift groups pass a reg value: here the reg field
        // names an operand and does not select the instruction.
        x86_add_row(rows, X86_MAP_0F, r.opcode, -1, x86_form::reg, r.reg_form);
        x86_add_row(rows, X86_MAP_0F, r.opcode, -1, x86_form::memory, r.memory_form);
    }
    // MOVNTQ m64, mm: the memory form of MOVQ m64, mm; its register form is no instruction.
    x86_add_row(rows, X86_MAP_0F, 0xE7, -1, x86_form::memory, &movq_from_mm<false>);
    // EMMS has no operand, so a single handler is added for all forms.
    x86_add_row(rows, X86_MAP_0F, 0x77, -1, x86_form::all, &emms);
    mmx_rows_shift(rows);
}

} // namespace ruk::vm
