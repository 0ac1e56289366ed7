// The constants a copy puts in place of its routines' reads of their records: the x86
// re-encoding of those reads (and of the address or operand they feed) as instructions
// with immediates.
#include "vm/codegen/copy_constants.h"

#include "platform/libc.h"
#include "ruk/opmill_contract.h"

namespace ruk::vm {

namespace {

constexpr uint8_t REX = 0x40, REX_W = 8, REX_R = 4, REX_X = 2, REX_B = 1;
constexpr uint32_t R9 = 9, R10 = 10, R11 = 11, R12 = 12, NO_INDEX = 4, NO_REGISTER = 16;

// An LEA <reg32>, [<base> + <index> * <scale>] without displacement (ModRM 00 reg 100 and
// a SIB; with RBP or R13 as the base, ModRM 01 and a displacement of 0), as the handlers
// sum an address.
struct sum_lea {
    uint32_t length;
    uint32_t target;
    uint32_t base;
    uint32_t index; // NO_INDEX for none
    uint32_t scale;
};

bool read_sum_lea(const uint8_t* code, uint32_t available, sum_lea* lea)
{
    if (available < 4 || (code[0] & 0xF8) != REX || code[1] != 0x8D) {
        return false;
    }
    lea->length = 4;
    if ((code[2] & 0xC7) == 0x44 && available >= 5 && code[4] == 0) {
        lea->length = 5;
    } else if ((code[2] & 0xC7) != 0x04 || (code[3] & 7) == 5) {
        return false;
    }
    uint8_t rex = code[0];
    uint8_t sib = code[3];
    lea->target = ((rex & REX_R) != 0 ? 8u : 0u) | ((code[2] >> 3) & 7u);
    lea->base = ((rex & REX_B) != 0 ? 8u : 0u) | (sib & 7u);
    lea->index = ((rex & REX_X) != 0 ? 8u : 0u) | ((sib >> 3) & 7u);
    lea->scale = sib >> 6;
    return true;
}

// Whether `lea` adds `a` and `b` (in either order, neither scaled); its other term in
// `*other`, when `b` is 0xFF (any).
bool sums(const sum_lea& lea, uint32_t a, uint32_t b, uint32_t* other)
{
    if (lea.base == a && lea.index != NO_INDEX && (b == 0xFF || (lea.index == b && lea.scale == 0))) {
        *other = lea.index;
        return true;
    }
    if (lea.index == a && lea.scale == 0 && (b == 0xFF || lea.base == b)) {
        *other = lea.base;
        return true;
    }
    return false;
}

// Writes LEA <target32>, [<base> + <index> * 2^scale + disp32] (base or index may be
// absent: NO_INDEX, or `base` 0xFF); its length.
uint32_t put_lea(uint8_t* out, uint32_t target, uint32_t base, uint32_t index, uint32_t scale, uint32_t value)
{
    uint32_t n = 0;
    bool has_index = index != NO_INDEX;
    bool has_base = base != 0xFF;
    out[n++] = static_cast<uint8_t>(REX | (target >= 8 ? REX_R : 0) | (has_index && index >= 8 ? REX_X : 0) |
                                    (has_base && base >= 8 ? REX_B : 0));
    out[n++] = 0x8D;
    if (has_base && !has_index && (base & 7) != 4) {
        // ModRM 10 target base: [<base> + disp32].
        out[n++] = static_cast<uint8_t>(0x80 | (target & 7) << 3 | (base & 7));
    } else if (has_base) {
        // ModRM 10 target 100 and a SIB (RSP or R12 as the base need one even alone).
        out[n++] = static_cast<uint8_t>(0x84 | (target & 7) << 3);
        out[n++] = static_cast<uint8_t>(scale << 6 | (index & 7) << 3 | (base & 7));
    } else {
        // ModRM 00 target 100, SIB with base 101: [<index> * <scale> + disp32].
        out[n++] = static_cast<uint8_t>(0x04 | (target & 7) << 3);
        out[n++] = static_cast<uint8_t>(scale << 6 | (index & 7) << 3 | 5);
    }
    libc::memcpy(out + n, &value, 4);
    return n + 4;
}

// The instruction at `code` (`available` bytes) whose memory operand is [R15 + R9] as a
// routine names it: legacy prefixes, a REX prefix (X and B set), a one-, two- or three-byte
// opcode, ModRM 00 <reg> 100 and SIB 00 001 111, and no immediate (opmill says so with
// COPY_DIRECT_OPERAND). Its length, with the offsets of its REX prefix and of its ModRM
// byte in `*rex` and `*modrm`; 0 for any other instruction.
uint32_t r9_operand(const uint8_t* code, uint32_t available, uint32_t* rex, uint32_t* modrm)
{
    constexpr uint8_t LOCK = 0xF0, OPERAND_16 = 0x66, REPNE = 0xF2, REP = 0xF3;
    uint32_t i = 0;
    while (i < available && i < 4 && (code[i] == LOCK || code[i] == OPERAND_16 || code[i] == REPNE || code[i] == REP)) {
        ++i;
    }
    if (i + 4 > available || (code[i] & 0xF0) != REX || (code[i] & (REX_X | REX_B)) != (REX_X | REX_B)) {
        return 0;
    }
    *rex = i++;
    if (code[i] == 0x0F) {
        ++i;
        if (i < available && (code[i] == 0x38 || code[i] == 0x3A)) {
            ++i;
        }
    }
    ++i;
    if (i + 2 > available || (code[i] & 0xC7) != 0x04 || code[i + 1] != 0x0F) {
        return 0;
    }
    *modrm = i;
    return i + 2;
}

// Writes the instruction at `code` that r9_operand read (`rex`, `modrm`) with
// [R15 + R9 + disp] as its operand, or [R15 + disp] when `indexed` is false; its length.
uint32_t put_operand(const uint8_t* code, uint32_t rex, uint32_t modrm, bool indexed, uint32_t disp, uint8_t* out)
{
    libc::memcpy(out, code, modrm);
    if (!indexed) {
        // SIB index 100 without REX.X: no index.
        out[rex] = static_cast<uint8_t>(out[rex] & ~REX_X);
    }
    const auto value = static_cast<int32_t>(disp);
    const bool small = value >= -128 && value < 128;
    uint32_t n = modrm;
    out[n++] = static_cast<uint8_t>((code[modrm] & 0x38) | (small ? 0x44 : 0x84));
    out[n++] = indexed ? 0x0F : 0x27;
    if (small) {
        out[n++] = static_cast<uint8_t>(value);
    } else {
        libc::memcpy(out + n, &disp, 4);
        n += 4;
    }
    return n;
}

// The operand [R15 + R9] of an instruction that fold_operand wrote (`length` bytes at `op`,
// its immediate behind the operand), written at `out` as [R15 + R9 + disp] or [R15 + disp]
// (not `indexed`) with the immediate behind it; its length, 0 when the instruction's
// operand is another one.
uint32_t put_immediate_operand(const uint8_t* op, uint32_t length, bool indexed, uint32_t disp, uint8_t* out)
{
    uint32_t rex = 0;
    uint32_t modrm = 0;
    const uint32_t operand_end = r9_operand(op, length, &rex, &modrm);
    if (operand_end == 0) {
        return 0;
    }
    uint32_t n = put_operand(op, rex, modrm, indexed, disp, out);
    libc::memcpy(out + n, op + operand_end, length - operand_end);
    return n + length - operand_end;
}

// The instruction that uses the address behind MOVSXD R9, R9D at `code` (`available`
// bytes), written at `out` with [R15 + R9 + disp] (or [R15 + disp]) as its operand: one
// that r9_operand reads, or a read of the record's immediate into R11 and the instruction
// that takes it as its immediate (see fold_operand). Its length, the originals' in
// `*consumed` and the register it names in `*written`; 0 for anything else.
uint32_t put_direct_operand(const uint8_t* code, uint32_t available, const uint8_t* record, bool indexed, uint32_t disp,
                            uint8_t* out, uint32_t* consumed, uint32_t* written)
{
    uint32_t rex = 0;
    uint32_t modrm = 0;
    if (uint32_t length = r9_operand(code, available, &rex, &modrm); length != 0) {
        *consumed = length;
        *written = ((code[rex] & REX_R) != 0 ? 8u : 0u) | ((code[modrm] >> 3) & 7u);
        return put_operand(code, rex, modrm, indexed, disp, out);
    }
    uint8_t op[16];
    uint32_t used = 0;
    bool writes_r11 = true;
    const uint32_t length = copy_put_constant(code, available, record, op, &used, &writes_r11);
    // A read put in alone still writes R11; one folded into the instruction does not.
    if (length == 0 || writes_r11) {
        return 0;
    }
    const uint32_t n = put_immediate_operand(op, length, indexed, disp, out);
    *consumed = used;
    *written = NO_REGISTER;
    return n;
}

// The address instructions at `code` (`available` bytes) behind a load of the displacement
// `value` into register `reg`, written at `out` with the displacement in them: the length
// written, and the originals' in `*consumed`; 0 when they are not one of the forms of an
// address the handlers compute from a displacement (see copy_put_constant):
//   MOV <reg32>, disp; MOVSXD <reg>, <reg32>            -> MOV <reg>, disp (sign-extended)
//   MOV R11D, disp; LEA <r32>, [<term> + R11]            -> LEA <r32>, [<term> + disp]
//   MOV R11D, disp; LEA R10D, [<b> + <i> * <s>]; LEA <r32>, [R10 + R11]
//                                                        -> LEA <r32>, [<b> + <i> * <s> + disp]
// With `direct` (the routine's COPY_DIRECT_OPERAND), the instruction that uses the address
// behind MOVSXD R9, R9D takes the displacement into its own operand:
//   MOV R9D, disp; MOVSXD R9, R9D; <op> [R15 + R9]      -> <op> [R15 + disp]
//   MOV R11D, disp; LEA R9D, [<base> + R11]; MOVSXD R9, R9D; <op> [R15 + R9]
//                                                        -> MOVSXD R9, <base32>; <op> [R15 + R9 + disp]
// (<op> also with the immediate read into R11 in front of it that it takes as its immediate),
// the second only for a displacement from DIRECT_DISPLACEMENT_LOW up to DIRECT_DISPLACEMENT_END
// (the contract says why that is the same address), and without the MOVSXD for an ESP base
// when R9 holds ESP sign-extended already (see copy_direct).
// The temporaries (R10, R11) are never read again by a routine behind its address.
uint32_t fold_address(const uint8_t* code, uint32_t available, const uint8_t* record, uint32_t reg, uint32_t value,
                      copy_direct* direct, uint8_t* out, uint32_t* consumed, uint32_t* written)
{
    if (available < 3 || (code[0] & 0xF0) != REX) {
        return 0;
    }
    // MOVSXD R9, R9D.
    constexpr uint8_t R9_WIDENED[3] = {REX | REX_W | REX_R | REX_B, 0x63, 0xC9};
    uint8_t rex = code[0];
    // MOVSXD <reg>, <reg32>: REX.W (R and B both for a high register) 63, ModRM 11 reg reg.
    uint8_t same = reg >= 8 ? REX_R | REX_B : 0;
    if (rex == (REX | REX_W | same) && code[1] == 0x63 && code[2] == (0xC0 | (reg & 7) << 3 | (reg & 7))) {
        uint32_t used = 0;
        if (uint32_t n = direct != nullptr && reg == R9 ? put_direct_operand(code + 3, available - 3, record, false, value, out,
                                                                  &used, written)
                                             : 0;
            n != 0) {
            // The displacement is the address: the host's sign extension of disp32 is the guest's.
            *consumed = 3 + used;
            return n;
        }
        out[0] = static_cast<uint8_t>(REX | REX_W | (reg >= 8 ? REX_B : 0));
        out[1] = 0xC7;
        out[2] = static_cast<uint8_t>(0xC0 | (reg & 7));
        libc::memcpy(out + 3, &value, 4);
        *consumed = 3;
        *written = reg;
        return 7;
    }
    sum_lea first{};
    if (reg != R11 || !read_sum_lea(code, available, &first)) {
        return 0;
    }
    uint32_t term = 0;
    if (sums(first, R11, 0xFF, &term)) {
        bool scaled = first.base == R11;
        const auto signed_value = static_cast<int32_t>(value);
        uint32_t used = 0;
        // R9 holding ESP sign-extended already: no MOVSXD in front.
        const uint32_t widen = direct != nullptr && term == R12 && direct->r9_holds_esp ? 0 : 3;
        if (uint32_t n = direct != nullptr && !scaled && first.target == R9 &&
                                 signed_value >= opmill::DIRECT_DISPLACEMENT_LOW &&
                                 signed_value < opmill::DIRECT_DISPLACEMENT_END && available >= first.length + 3 &&
                                 libc::memcmp(code + first.length, R9_WIDENED, 3) == 0
                             ? put_direct_operand(code + first.length + 3, available - first.length - 3, record, true,
                                                  value, out + widen, &used, written)
                             : 0;
            n != 0) {
            *consumed = first.length + 3 + used;
            direct->leaves_r9_esp = term == R12 && *written != R12;
            if (widen == 0) {
                return n;
            }
            // MOVSXD R9, <term32>: REX.W, R (R9) and B for a high term, 63, ModRM 11 001 term.
            out[0] = static_cast<uint8_t>(REX | REX_W | REX_R | (term >= 8 ? REX_B : 0));
            out[1] = 0x63;
            out[2] = static_cast<uint8_t>(0xC0 | (R9 & 7) << 3 | (term & 7));
            direct->last = 3;
            return 3 + n;
        }
        *consumed = first.length;
        *written = first.target;
        return scaled ? put_lea(out, first.target, 0xFF, term, first.scale, value)
                      : put_lea(out, first.target, term, NO_INDEX, 0, value);
    }
    sum_lea second{};
    if (first.target != R10 || first.base == R10 || first.index == R10 || first.base == R11 || first.index == R11 ||
        !read_sum_lea(code + first.length, available - first.length, &second) || !sums(second, R10, R11, &term)) {
        return 0;
    }
    *consumed = first.length + second.length;
    *written = second.target;
    return put_lea(out, second.target, first.base, first.index, first.scale, value);
}

// The bytes of an operand's address behind its ModRM byte `modrm` (a SIB and a
// displacement) in `*bytes`, where `after` is the offset in `code` of the byte behind ModRM;
// false for a RIP-relative address (never in a routine) or a SIB beyond `available`.
bool address_bytes(const uint8_t* code, uint32_t available, uint32_t after, uint8_t modrm, uint32_t* bytes)
{
    const uint32_t mode = modrm >> 6;
    const uint32_t rm = modrm & 7u;
    uint32_t count = 0;
    if (mode != 3 && rm == 4) {
        if (available < after + 1) {
            return false;
        }
        count = 1;
        if (mode == 0 && (code[after] & 7) == 5) {
            count += 4;
        }
    } else if (mode == 0 && rm == 5) {
        return false;
    }
    *bytes = count + (mode == 1 ? 1 : mode == 2 ? 4 : 0);
    return true;
}

// The instruction at `code` (`available` bytes) behind a load of the constant `value` into
// R11 (`width` bytes of it) when it is the constant's only use as the source operand of an
// arithmetic instruction, a MOV or a TEST to a register or memory: written at `out` with the
// constant as its immediate (LOCK and operand-size prefixes kept), its length and the
// original's in `*consumed`; 0 otherwise. R11 is a scratch register no routine reads again.
uint32_t fold_operand(const uint8_t* code, uint32_t available, uint32_t width, uint32_t value, uint8_t* out,
                      uint32_t* consumed, uint32_t* written)
{
    constexpr uint8_t LOCK = 0xF0, OPERAND_16 = 0x66;
    uint32_t i = 0;
    bool word = false;
    while (i < 2 && i < available && (code[i] == LOCK || code[i] == OPERAND_16)) {
        word = word || code[i] == OPERAND_16;
        ++i;
    }
    if (available < i + 3 || (code[i] & 0xF0) != REX || (code[i] & (REX_W | REX_R)) != REX_R) {
        return 0;
    }
    uint8_t rex = code[i];
    uint8_t opcode = code[i + 1];
    uint8_t modrm = code[i + 2];
    if (((modrm >> 3) & 7) != (R11 & 7)) {
        return 0;
    }
    uint8_t replaced = 0;
    uint8_t extension = 0;
    bool byte = (opcode & 1) == 0;
    if (opcode < 0x40 && (opcode & 6) == 0) {
        replaced = byte ? 0x80 : 0x81;
        extension = static_cast<uint8_t>(opcode >> 3);
    } else if (opcode == 0x88 || opcode == 0x89) {
        replaced = byte ? 0xC6 : 0xC7;
    } else if (opcode == 0x84 || opcode == 0x85) {
        replaced = byte ? 0xF6 : 0xF7;
    } else {
        return 0;
    }
    uint32_t operand = byte ? 1 : word ? 2 : 4;
    if (operand > width) {
        return 0;
    }
    uint32_t mode = modrm >> 6;
    uint32_t rm = modrm & 7u;
    uint32_t address = 0;
    if (!address_bytes(code, available, i + 3, modrm, &address)) {
        return 0;
    }
    uint32_t length = i + 3 + address;
    if (available < length) {
        return 0;
    }
    libc::memcpy(out, code, i);
    out[i] = static_cast<uint8_t>(rex & ~REX_R);
    out[i + 1] = replaced;
    out[i + 2] = static_cast<uint8_t>((modrm & 0xC7) | extension << 3);
    libc::memcpy(out + i + 3, code + i + 3, address);
    libc::memcpy(out + length, &value, operand);
    *consumed = length;
    // The register operand it writes (a compare or test writes none; counted all the same).
    *written = mode == 3 ? ((rex & REX_B) != 0 ? 8u : 0u) | rm : NO_REGISTER;
    return length + operand;
}

// The two instructions at `code` (`available` bytes) behind a load of the constant `value`
// into R10 (`width` bytes, 2 or 4) when they multiply by it as a three-operand IMUL does
// it in a routine (IMUL R10, <r/m>; MOV <reg>, R10, the operand-size prefix on both for 16
// bits): written at `out` as IMUL <reg>, <r/m>, imm with the constant as its immediate, its
// length and the originals' in `*consumed`; 0 otherwise. CF and OF come out as the
// product's, as before. R10 is, like R11, a scratch register that no routine reads again
// behind the product.
uint32_t fold_multiply(const uint8_t* code, uint32_t available, uint32_t width, uint32_t value, uint8_t* out,
                       uint32_t* consumed, uint32_t* written)
{
    constexpr uint8_t OPERAND_16 = 0x66;
    uint32_t i = width == 2 ? 1 : 0;
    if (available < i + 4 || (width == 2 && code[0] != OPERAND_16) || (code[i] & 0xFC) != (REX | REX_R) ||
        code[i + 1] != 0x0F || code[i + 2] != 0xAF || ((code[i + 3] >> 3) & 7) != (R10 & 7)) {
        return 0;
    }
    uint8_t rex = code[i];
    uint8_t modrm = code[i + 3];
    uint32_t address = 0;
    if (!address_bytes(code, available, i + 4, modrm, &address)) {
        return 0;
    }
    uint32_t length = i + 4 + address;
    // MOV <reg>, R10: REX with R (and B for a high destination), 89, ModRM 11 010 <reg>.
    uint32_t j = length + (width == 2 ? 1 : 0);
    if (available < j + 3 || (width == 2 && code[length] != OPERAND_16) || (code[j] & 0xFE) != (REX | REX_R) ||
        code[j + 1] != 0x89 || (code[j + 2] & 0xF8) != (0xC0 | (R10 & 7) << 3)) {
        return 0;
    }
    uint32_t target = ((code[j] & REX_B) != 0 ? 8u : 0u) | (code[j + 2] & 7u);
    uint32_t n = 0;
    if (width == 2) {
        out[n++] = OPERAND_16;
    }
    uint8_t prefix = static_cast<uint8_t>(REX | (target >= 8 ? REX_R : 0) | (rex & (REX_X | REX_B)));
    if (prefix != REX) {
        out[n++] = prefix;
    }
    out[n++] = 0x69;
    out[n++] = static_cast<uint8_t>((modrm & 0xC7) | (target & 7) << 3);
    libc::memcpy(out + n, code + i + 4, address);
    n += address;
    libc::memcpy(out + n, &value, width);
    *consumed = j + 3;
    *written = target;
    return n + width;
}

} // namespace

uint32_t copy_put_constant(const uint8_t* code, uint32_t available, const uint8_t* record, uint8_t* out,
                           uint32_t* consumed, bool* writes_r11, copy_direct* direct)
{
    if (direct != nullptr) {
        direct->last = 0;
        direct->leaves_r9_esp = false;
    }
    constexpr uint8_t OPERAND_16 = 0x66;
    uint32_t i = 0;
    bool word = available > 0 && code[0] == OPERAND_16;
    i += word ? 1 : 0;
    if (available < i + 4 || (code[i] & 0xF0) != REX || (code[i] & (REX_W | REX_B)) != REX_B) {
        return 0;
    }
    uint8_t rex = code[i++];
    bool two_byte = code[i] == 0x0F;
    i += two_byte ? 1 : 0;
    if (available < i + 3) {
        return 0;
    }
    uint8_t opcode = code[i++];
    uint8_t modrm = code[i++];
    // ModRM mod 01, r/m 101 with REX.B: [R13 + disp8].
    if ((modrm & 0xC7) != 0x45) {
        return 0;
    }
    auto displacement = static_cast<int8_t>(code[i++]);
    uint32_t reg = ((rex & REX_R) != 0 ? 8u : 0u) | ((modrm >> 3) & 7u);
    enum class kind { move, arithmetic, test } k;
    uint32_t read = 0;   // bytes read from the record
    uint32_t width = 0;  // bytes of the register written or compared
    bool sign = false;   // MOVSX
    if (!two_byte && (opcode == 0x8A || opcode == 0x8B)) {
        k = kind::move;
        read = width = opcode == 0x8A ? 1 : word ? 2 : 4;
    } else if (two_byte && (opcode == 0xB6 || opcode == 0xB7 || opcode == 0xBE || opcode == 0xBF)) {
        k = kind::move;
        read = (opcode & 1) != 0 ? 2 : 1;
        width = word ? 2 : 4;
        sign = opcode >= 0xBE;
    } else if (!two_byte && opcode < 0x40 && ((opcode & 7) == 2 || (opcode & 7) == 3)) {
        k = kind::arithmetic;
        read = width = (opcode & 1) == 0 ? 1 : word ? 2 : 4;
    } else if (!two_byte && (opcode == 0x84 || opcode == 0x85)) {
        k = kind::test;
        read = width = opcode == 0x84 ? 1 : word ? 2 : 4;
    } else {
        return 0;
    }
    if (read > width || (read == 1 && width == 1 && word)) {
        return 0;
    }
    uint32_t value = 0;
    libc::memcpy(&value, record + displacement, read);
    if (sign && read < 4) {
        uint32_t top = uint32_t{1} << (8 * read - 1);
        value = (value ^ top) - top;
    }
    uint32_t n = 0;
    if (width == 2) {
        out[n++] = OPERAND_16;
    }
    // A byte register 4-7 is SPL..DIL with a REX prefix, as in the original (which has one).
    if (reg >= 8 || (width == 1 && reg >= 4)) {
        out[n++] = static_cast<uint8_t>(REX | (reg >= 8 ? REX_B : 0));
    }
    switch (k) {
    case kind::move:
        out[n++] = static_cast<uint8_t>((width == 1 ? 0xB0 : 0xB8) + (reg & 7));
        break;
    case kind::arithmetic:
        out[n++] = width == 1 ? 0x80 : 0x81;
        out[n++] = static_cast<uint8_t>(0xC0 | (opcode & 0x38) | (reg & 7));
        break;
    case kind::test:
        out[n++] = width == 1 ? 0xF6 : 0xF7;
        out[n++] = static_cast<uint8_t>(0xC0 | (reg & 7));
        break;
    }
    libc::memcpy(out + n, &value, width);
    *consumed = i;
    n += width;
    // A displacement that only goes into the address behind it is folded into that, and an
    // immediate that only is the operand behind it becomes that instruction's immediate.
    uint32_t more = 0;
    uint32_t folded = 0;
    uint32_t written = reg;
    if (k == kind::move && width == 4 && displacement == opmill::RECORD_DISPLACEMENT) {
        folded = fold_address(code + i, available - i, record, reg, value, direct, out, &more, &written);
    } else if (k == kind::move && reg == R11) {
        folded = fold_operand(code + i, available - i, width, value, out, &more, &written);
    } else if (k == kind::move && reg == R10 && width >= 2) {
        folded = fold_multiply(code + i, available - i, width, value, out, &more, &written);
    }
    if (folded != 0) {
        *consumed = i + more;
        n = folded;
    } else {
        written = k == kind::test ? NO_REGISTER : reg;
    }
    if (writes_r11 != nullptr) {
        *writes_r11 = written == R11;
    }
    return n;
}

} // namespace ruk::vm
