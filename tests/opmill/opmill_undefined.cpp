// What the instruction set leaves undefined, per form and per case, so that the comparison
// with the host processor skips exactly that and stays strict on everything defined.
// Intel and AMD processors differ in these bits (an Intel Xeon and an AMD EPYC give
// different OF for ROL AL, 0x7f), and a handler need not compute them as the host does.
#include "opmill_forms.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace opmill_test {

namespace {

constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
constexpr uint32_t ARITHMETIC = CF | PF | AF | ZF | SF | OF;

// How the count of a case (masked to 5 bits) widens what is undefined.
enum count_rule {
    BY_COUNT_NONE,
    // ROL, ROR, RCL, RCR: a zero count changes no flag; OF is defined for a count of 1 only.
    BY_COUNT_ROTATE,
    // SHL, SHR: a zero count changes no flag; otherwise AF is undefined, OF is defined for a
    // count of 1 only, and CF is undefined once the count reaches the operand size (8- and
    // 16-bit forms).
    BY_COUNT_SHIFT,
    // SAR: as SHL and SHR, but CF stays the last bit shifted out (the sign) at any count.
    BY_COUNT_SHIFT_ARITHMETIC,
    // SHLD, SHRD: as SHL and SHR below the operand size; beyond it (16-bit forms) all six
    // flags and the destination are undefined.
    BY_COUNT_DOUBLE_SHIFT,
};

struct undefined_rule {
    const char* family;
    uint32_t flags;            // undefined whenever the instruction runs
    count_rule by_count;       // undefined depending on the count of the case
    bool zero_source_dest;     // the destination is undefined when the source is 0
};

// Families not listed define every flag they write. String, branch and x87 forms are
// compared elsewhere and define theirs.
const undefined_rule rules[] = {
    {"and", AF, BY_COUNT_NONE, false},
    {"or", AF, BY_COUNT_NONE, false},
    {"xor", AF, BY_COUNT_NONE, false},
    {"test", AF, BY_COUNT_NONE, false},
    {"mul", SF | ZF | AF | PF, BY_COUNT_NONE, false},
    {"imul", SF | ZF | AF | PF, BY_COUNT_NONE, false},
    {"div", ARITHMETIC, BY_COUNT_NONE, false},
    {"idiv", ARITHMETIC, BY_COUNT_NONE, false},
    {"bt", OF | SF | AF | PF, BY_COUNT_NONE, false},
    {"bts", OF | SF | AF | PF, BY_COUNT_NONE, false},
    {"btr", OF | SF | AF | PF, BY_COUNT_NONE, false},
    {"btc", OF | SF | AF | PF, BY_COUNT_NONE, false},
    {"bsf", ARITHMETIC & ~ZF, BY_COUNT_NONE, true},
    {"bsr", ARITHMETIC & ~ZF, BY_COUNT_NONE, true},
    {"tzcnt", OF | SF | AF | PF, BY_COUNT_NONE, false},
    {"rol", 0, BY_COUNT_ROTATE, false},
    {"ror", 0, BY_COUNT_ROTATE, false},
    {"rcl", 0, BY_COUNT_ROTATE, false},
    {"rcr", 0, BY_COUNT_ROTATE, false},
    {"shl", 0, BY_COUNT_SHIFT, false},
    {"shr", 0, BY_COUNT_SHIFT, false},
    {"sar", 0, BY_COUNT_SHIFT_ARITHMETIC, false},
    {"shld", 0, BY_COUNT_DOUBLE_SHIFT, false},
    {"shrd", 0, BY_COUNT_DOUBLE_SHIFT, false},
};

// Splits a form name at '_': "shld_m16_ax_cl" -> {"shld", "m16", "ax", "cl"}.
std::vector<std::string> parts_of(const char* name)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char* c = name;; ++c) {
        if (*c == '_' || *c == '\0') {
            parts.push_back(part);
            part.clear();
            if (*c == '\0')
                return parts;
        } else {
            part += *c;
        }
    }
}

struct operand {
    int bits = 0;
    int reg = -1; // 0..7 (EAX..EDI), -1 for memory
    int shift = 0; // 8 for AH..BH
};

operand operand_of(const std::string& token)
{
    static const char* const names[3][8] = {{"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"},
                                             {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"},
                                             {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"}};
    operand o;
    if (token.size() > 1 && token[0] == 'm' && token[1] >= '0' && token[1] <= '9') {
        o.bits = std::atoi(token.c_str() + 1);
        return o;
    }
    for (int w = 0; w < 3; ++w)
        for (int r = 0; r < 8; ++r)
            if (token == names[w][r]) {
                o.bits = 8 << w;
                o.reg = w == 0 ? r & 3 : r;
                o.shift = w == 0 && r >= 4 ? 8 : 0;
                return o;
            }
    ADD_FAILURE() << "no operand named " << token;
    return o;
}

uint32_t operand_mask(const operand& o) { return (o.bits == 32 ? 0xffffffffu : (1u << o.bits) - 1) << o.shift; }

// The count of a shift or rotate case: CL, the immediate, or the constant of the name.
uint32_t count_of(const std::string& last, const prepared& p)
{
    if (last == "cl")
        return p.state.r[1] & 0xff;
    if (last == "i8")
        return p.imm & 0xff;
    return static_cast<uint32_t>(std::atoi(last.c_str()));
}

void undefine_destination(undefined_part& u, const operand& dest, const prepared& p)
{
    if (dest.reg >= 0) {
        u.reg = dest.reg;
        u.reg_bits = operand_mask(dest);
    } else {
        u.address = p.ea;
        u.bytes = static_cast<uint32_t>(dest.bits / 8);
    }
}

} // namespace

undefined_part undefined_in_case(const form_row& f, const prepared& p)
{
    undefined_part u;
    const undefined_rule* rule = nullptr;
    for (const undefined_rule& r : rules)
        if (std::strcmp(r.family, f.family) == 0)
            rule = &r;
    if (!rule)
        return u;
    u.flags = rule->flags;
    const std::vector<std::string> parts = parts_of(f.name);
    if (rule->zero_source_dest) {
        // "<op>_<reg32>_<reg32>" or "<op>_<reg32>_m32".
        const operand dest = operand_of(parts.at(1)), source = operand_of(parts.at(2));
        const uint32_t value = source.reg >= 0 ? p.state.r[source.reg] : read32(p.ea);
        if (value == 0)
            undefine_destination(u, dest, p);
    }
    if (rule->by_count == BY_COUNT_NONE)
        return u;
    // "<op>_<dest>_<count>" or "<op>_<dest>_<source>_<count>".
    const operand dest = operand_of(parts.at(1));
    const uint32_t count = count_of(parts.back(), p) & 0x1f;
    if (count == 0)
        return u;
    if (count != 1)
        u.flags |= OF;
    if (rule->by_count == BY_COUNT_ROTATE)
        return u;
    u.flags |= AF;
    if (rule->by_count == BY_COUNT_SHIFT && count >= static_cast<uint32_t>(dest.bits))
        u.flags |= CF;
    if (rule->by_count == BY_COUNT_DOUBLE_SHIFT && count > static_cast<uint32_t>(dest.bits)) {
        u.flags |= ARITHMETIC;
        undefine_destination(u, dest, p);
    }
    return u;
}

void undefined_part::clear(guest_state& s) const
{
    s.flags &= ~flags;
    if (reg >= 0)
        s.r[reg] &= ~reg_bits;
}

void undefined_part::clear(memory_windows& w) const
{
    for (auto& part : w.parts)
        for (uint32_t i = 0; i < bytes; ++i)
            if (address + i >= part.first && address + i - part.first < part.second.size())
                part.second[address + i - part.first] = 0;
}

} // namespace opmill_test
