/*
 * Turns the table of instruction forms into random test inputs and the results they should leave.
 * prepare chooses registers, immediate and address; windows_for lists guest memory to watch, and
 * memory_windows fills, captures and restores it. expected_result then runs a native reference
 * routine or models the instruction in C++. make_division_safe may write a divisor into guest
 * memory, so it belongs after the windows are randomised. expected_result changes guest memory as
 * well, so the windows must be restored before another run on the same input.
 */
#include "opmill_forms.h"

#include <immintrin.h>

#include <cstddef>

#include <gtest/gtest.h>

#include "opmill_forms.inc"

namespace opmill_test {

namespace {

// This block reaches the reference routines as a bare pointer, so its layout is a contract, held
// by the assertions below. The 16-byte alignment also aligns the vectors at offset 48.
struct alignas(16) reference_state {
    uint32_t r[8];
    uint64_t flags;
    uint64_t address;
    uint8_t xmm[8][16];
    uint32_t mxcsr;
};
static_assert(offsetof(reference_state, mxcsr) == 176);
static_assert(offsetof(reference_state, flags) == 32);
static_assert(offsetof(reference_state, address) == 40);
static_assert(offsetof(reference_state, xmm) == 48);

uint32_t random_in_window(std::mt19937& rng, uint32_t align)
{
    // The mask works for powers of two: align 4 clears the low two bits, align 1 changes nothing.
    // Rounding goes down, so window_low should itself be a multiple of align.
    return (window_low + rng() % (window_high - window_low)) & ~(align - 1);
}

} // namespace

const std::vector<form_row>& all_forms()
{
    // The table is included again with OPMILL_FORM defined, so each entry becomes a
    // brace-initialised row whose values must follow form_row's field order. The vector is built
    // on the first call and references to it stay valid.
    static const std::vector<form_row> rows = {
#define OPMILL_FORM(...) form_row{__VA_ARGS__},
#include "opmill_forms.inc"
#undef OPMILL_FORM
    };
    return rows;
}

// The index is not checked, and state must point to a block laid out like reference_state.
void run_reference(int index, void* state) { opmill_references[index](state); }

uint32_t reference_immediate(int i) { return opmill_reference_immediates[i]; }
int reference_immediate_count() { return OPMILL_REFERENCE_IMMEDIATES; }

bool is_stack_form(const form_row& f)
{
    // The range test relies on the order of the enumerators: a new stack model has to sit between
    // these two or be named separately like the flag models.
    return (f.model >= MODEL_PUSH_REG && f.model <= MODEL_POPAD) || f.model == MODEL_PUSH_FLAGS || f.model == MODEL_POP_FLAGS;
}

const void* address_routine(int mode, bool fs, bool disp)
{
    // Looked-up addresses are kept per FS use, displacement and mode, so each name is built once
    // it is needed. The mode indexes the array directly and must be below 297.
    static const void* cache[2][2][297] = {};
    const void*& p = cache[fs][disp][mode];
    if (!p)
        p = symbol(std::string("x86_lea_") + (fs ? "fs_" : "") + mode_name(mode) + (disp ? "_disp" : "_0"));
    return p;
}

const void* form_table(const form_row& f, bool disp)
{
    return symbol(std::string("x86inst_table_") + f.name + (disp ? "_disp" : "_0"));
}

prepared prepare(const form_row& f, const void* generic, int mode, path_kind path, std::mt19937& rng)
{
    prepared p{};
    p.state = random_state(rng);
    p.imm = rng();
    uint32_t* r = p.state.r;
    const bool stack = is_stack_form(f);
    if (stack)
        r[4] = random_in_window(rng, rng() % 8 ? 4 : 1);
    if (!f.memory) {
        p.handler = generic;
        return p;
    }
    const bool fs = path == PATH_GENERIC_FS_0 || path == PATH_GENERIC_FS_DISP;
    const bool disp = path == PATH_GENERIC_DISP || path == PATH_GENERIC_FS_DISP || path == PATH_TABLE_DISP;
    if (path == PATH_TABLE_0 || path == PATH_TABLE_DISP)
        p.handler = mode_routine(form_table(f, disp), mode), p.routine = address_routine(mode, false, disp);
    else
        p.handler = generic, p.routine = address_routine(mode, fs, disp);
    if (f.model == MODEL_LEA) {
        // An address load touches no memory: any registers, displacement and base do.
        p.disp = disp ? static_cast<uint32_t>(rng()) : 0;
        p.fs = fs ? static_cast<uint32_t>(rng()) : 0;
        p.ea = mode_sum(mode, r) + p.disp + p.fs;
        return p;
    }
    // POP m32 forms its address with ESP after the increment.
    const uint32_t esp_bias = f.model == MODEL_POP_MEM ? 4 : 0;
    r[4] += esp_bias;
    mode_info m = mode_of(mode);
    uint32_t target = random_in_window(rng, 1);
    if (disp || fs) {
        // The displacement (or the FS base) is free: it absorbs whatever the registers sum to.
        uint32_t extra = target - mode_sum(mode, r);
        if (disp && fs) {
            // Either part may be anything as long as both sum to extra; unsigned wrap-around makes
            // the difference work for any random base.
            p.fs = rng();
            p.disp = extra - p.fs;
        } else if (disp) {
            p.disp = extra;
        } else {
            p.fs = extra;
        }
    } else if (m.base >= 0 && m.base != m.index) {
        if (stack && m.base == 4 && m.index >= 0)
            r[m.index] = rng() % 0x1000;
        r[m.base] = target - (m.index >= 0 ? r[m.index] * m.scale : 0);
    } else if (m.base >= 0) {
        // One register serves as base and index, so the sum is v * (1 + scale). Division may
        // truncate, so the target is recomputed: 0x1005 with scale 4 gives v = 820 and a target of
        // 0x1004.
        uint32_t v = target / (1 + m.scale);
        r[m.base] = v;
        target = v * (1 + m.scale);
    } else if (m.index >= 0) {
        // Without a base, just multiples of the scale can be reached; scale 8 clears the low three
        // bits of the target.
        target &= ~static_cast<uint32_t>(m.scale - 1);
        r[m.index] = target / m.scale;
    } else {
        target = 0;
    }
    r[4] -= esp_bias;
    p.ea = target;
    return p;
}

void memory_windows::add(uint32_t address, uint32_t size)
{
    // The bytes are copied at this moment, so a window is a snapshot as well as an address range.
    parts.push_back({address, std::vector<uint8_t>(guest_base() + address, guest_base() + address + size)});
}

void memory_windows::randomise(std::mt19937& rng)
{
    for (auto& part : parts) {
        for (auto& b : part.second)
            b = static_cast<uint8_t>(rng());
        // Snapshot and guest memory receive the same bytes, so a later restore brings back this
        // input. Where windows overlap the later one wins, and restore writes in the same order.
        std::memcpy(guest_base() + part.first, part.second.data(), part.second.size());
    }
}

memory_windows memory_windows::capture() const
{
    memory_windows w;
    for (const auto& part : parts)
        w.add(part.first, static_cast<uint32_t>(part.second.size()));
    return w;
}

void memory_windows::restore() const
{
    for (const auto& part : parts)
        std::memcpy(guest_base() + part.first, part.second.data(), part.second.size());
}

memory_windows windows_for(const form_row& f, const prepared& p)
{
    memory_windows w;
    // LEA is left out because its random address may lie anywhere and is not accessed.
    if (f.memory && f.model != MODEL_LEA)
        w.add(p.ea, 16);
    if (is_stack_form(f))
        w.add(p.state.r[4] - 40, 48);
    return w;
}

// Adjusts the input so that the quotient fits and no divide error is raised. False means the
// caller has to drop this input; other families pass unchanged.
bool make_division_safe(const form_row& f, prepared& p, std::mt19937& rng)
{
    const std::string family = f.family;
    if (family != "div" && family != "idiv")
        return true;
    const int w = f.op_bits;
    const bool sign = family == "idiv";
    uint32_t* r = p.state.r;
    // A 32-bit shift of a 32-bit value is undefined in C++, so that width gets its mask spelled
    // out.
    const uint32_t mask = w == 32 ? 0xffffffffu : (1u << w) - 1;
    // The dividend's halves: AH:AL, DX:AX or EDX:EAX.
    auto low = [&]() -> uint32_t { return r[0] & mask; };
    auto high = [&]() -> uint32_t { return w == 8 ? (r[0] >> 8) & 0xff : r[2] & mask; };
    auto fits = [&](uint32_t d) {
        if (d == 0)
            return false;
        const uint64_t dividend = (uint64_t(high()) << w) | low();
        if (!sign)
            return dividend / d <= mask;
        // Moving the value to the top of 64 bits and back down copies its sign: 0xff80 at 16 bits
        // becomes -128.
        auto extend = [&](uint64_t v, int bits) { return int64_t(v << (64 - bits)) >> (64 - bits); };
        const int64_t q = extend(dividend, 2 * w) / extend(d, w);
        return q >= -(int64_t(1) << (w - 1)) && q < (int64_t(1) << (w - 1));
    };
    if (f.a < 0) {
        // A memory divisor: the registers may form the address, so only the divisor changes.
        for (int attempt = 0; attempt < 64; ++attempt) {
            // All ones comes first: unsigned it is the largest divisor and so gives the smallest
            // quotient, signed it is -1. The largest positive value follows, then random ones.
            uint32_t d = attempt == 0 ? mask : attempt == 1 ? (mask >> 1) : static_cast<uint32_t>(rng()) & mask;
            if (fits(d)) {
                std::memcpy(guest_base() + p.ea, &d, w / 8);
                return true;
            }
        }
        return false;
    }
    if ((w == 8 && f.a == 4) || (w != 8 && f.a == 2))
        return false; // divides by the dividend's own high half: nearly always a divide error
    // For bytes, numbers 4 to 7 mean the second byte of registers 0 to 3.
    auto divisor = [&]() -> uint32_t { return w == 8 ? (f.a < 4 ? r[f.a] : r[f.a - 4] >> 8) & 0xff : r[f.a] & mask; };
    auto set_high = [&](uint32_t v) {
        if (w == 8)
            r[0] = (r[0] & ~0xff00u) | ((v & 0xff) << 8);
        else
            r[2] = (r[2] & ~mask) | (v & mask);
    };
    if (divisor() == 0) {
        if (w == 8 && f.a >= 4)
            r[f.a - 4] |= 0x300;
        else
            r[f.a] |= 3;
    }
    const uint32_t d = divisor();
    if (!sign) {
        // An unsigned quotient fits exactly when the high half is below the divisor: 0x2505 by
        // 0x10 becomes 0x0505, with quotient 0x50.
        set_high(high() % d);
    } else {
        const uint32_t top = 1u << (w - 1);
        // The high half will be a sign extension of the low one, so the lowest value divided by -1
        // is the one overflow left. Raising it by one turns -128 into -127, whose quotient 127
        // fits.
        if (low() == top && d == mask)
            r[0] = (r[0] & ~mask) | (top + 1);
        set_high(low() & top ? mask : 0);
    }
    return fits(divisor());
}

guest_state expected_result(const form_row& f, const prepared& p, int reference)
{
    guest_state s = p.state;
    uint32_t* r = s.r;
    auto push = [&](uint32_t v) {
        // The argument was evaluated before this decrement, so pushing ESP stores its old value,
        // as the processor does.
        r[4] -= 4;
        write32(r[4], v);
    };
    auto pop = [&] {
        uint32_t v = read32(r[4]);
        r[4] += 4;
        return v;
    };
    switch (f.model) {
    case MODEL_NATIVE: {
        reference_state rs{};
        std::memcpy(rs.r, s.r, sizeof rs.r);
        rs.flags = s.flags | 0x2;
        // The guest address is sign-extended before it is added, so addresses from 0x80000000 up
        // resolve below guest_base().
        rs.address = reinterpret_cast<uint64_t>(guest_base() + static_cast<int64_t>(static_cast<int32_t>(p.ea)));
        std::memcpy(rs.xmm, s.xmm, sizeof rs.xmm);
        rs.mxcsr = s.mxcsr;
        opmill_references[reference](&rs);
        s.mxcsr = rs.mxcsr;
        std::memcpy(s.r, rs.r, sizeof rs.r);
        s.flags = static_cast<uint32_t>(rs.flags) & guest_flag_bits;
        std::memcpy(s.xmm, rs.xmm, sizeof s.xmm);
        break;
    }
    case MODEL_NOP:
    case MODEL_HOST_CALL: break;
    case MODEL_BRANCH:
    case MODEL_STRING:
    case MODEL_LEAVE:
    case MODEL_X87: ADD_FAILURE() << f.name << " has tests of its own"; break;
    case MODEL_LEA: r[f.a] = p.ea; break;
    case MODEL_PUSH_REG: push(r[f.a]); break;
    case MODEL_PUSH_IMM: push(f.imm_bits == 8 ? static_cast<uint32_t>(static_cast<int8_t>(p.imm)) : p.imm); break;
    case MODEL_PUSH_CONST: push(f.value); break;
    case MODEL_PUSH_MEM: push(read32(p.ea)); break;
    case MODEL_POP_REG: {
        uint32_t v = pop();
        // The value is assigned after pop has moved ESP, so for POP ESP the loaded value wins.
        r[f.a] = v;
        break;
    }
    // prepare already formed p.ea with the incremented ESP, so no correction is made here.
    case MODEL_POP_MEM: write32(p.ea, pop()); break;
    case MODEL_PUSHAD: {
        uint32_t sp = r[4];
        // ESP is updated after the loop, so its slot receives the original value. EAX goes to sp -
        // 4 and EDI to sp - 32.
        for (int i = 0; i < 8; ++i)
            write32(sp - 4 - 4 * i, r[i]);
        r[4] = sp - 32;
        break;
    }
    case MODEL_POPAD: {
        uint32_t sp = r[4];
        for (int i = 0; i < 8; ++i)
            if (i != 4)
                r[i] = read32(sp + 28 - 4 * i);
        r[4] = sp + 32;
        break;
    }
    case MODEL_PUSH_FLAGS: {
        // The image holds the guest flags and the host's bit 1 and IF.
        const uint32_t image = s.flags | 0x202;
        r[4] -= f.value;
        std::memcpy(guest_base() + r[4], &image, f.value);
        break;
    }
    case MODEL_POP_FLAGS: {
        uint32_t v = 0;
        std::memcpy(&v, guest_base() + r[4], f.value);
        r[4] += f.value;
        // The 16-bit form keeps the old ID bit, 0x200000, because it lies above the image. 0xcd5
        // selects CF, PF, AF, ZF, SF, DF and OF, so trap and interrupt bits are dropped.
        s.flags = f.value == 2 ? (s.flags & 0x200000) | (v & 0xcd5) : v & guest_flag_bits;
        break;
    }
    case MODEL_EXTEND: {
        // Destination width, source width and signedness are packed into one number: 0x10810 means
        // 16 bits from 8, with sign.
        const uint32_t dw = f.value & 0xff, sw = (f.value >> 8) & 0xff, sign = f.value >> 16;
        uint32_t x = sw == 8 ? (f.b < 4 ? r[f.b] & 0xff : (r[f.b - 4] >> 8) & 0xff) : r[f.b] & 0xffff;
        if (sign)
            x = sw == 8 ? static_cast<uint32_t>(static_cast<int8_t>(x)) : static_cast<uint32_t>(static_cast<int16_t>(x));
        // A 16-bit destination keeps the upper half of its register; a 32-bit one is replaced
        // whole.
        r[f.a] = dw == 16 ? (r[f.a] & 0xffff0000) | (x & 0xffff) : x;
        break;
    }
    }
    return s;
}

} // namespace opmill_test
