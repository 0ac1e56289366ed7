// The coverage decoder of static code discovery: for one image offset, whether an x86
// instruction can start there, its length, its flow kind and its links.
//
// It is table-driven and deliberately separate from the translator's decoder: it only
// measures instructions, and it refuses everything that ordinary compiled application code
// does not contain (far transfers, port I/O, segment loads, privileged and reserved forms,
// undefined x87 forms, some rare forms, absolute addresses pointing outside the image), so
// that data bytes are unlikely to pass for code.
#include "platform/libc.h"
#include "vm/codegen/disasm/disasm_internal.h"
#include "platform/log.h"

#include <initializer_list>

#include <array>

namespace ruk::vm {

namespace {

// Attribute byte of a descriptor.
constexpr uint32_t A_ACCEPT = 0x01;
constexpr uint32_t A_MODRM = 0x02;
constexpr uint32_t A_LOCK = 0x04;   // prefix entry: LOCK
constexpr uint32_t A_REP = 0x08;    // opcode: REP/REPNE allowed; prefix entry: REP/REPNE
constexpr uint32_t A_OPSIZE = 0x10; // opcode: operand size allowed; prefix entry: operand size
constexpr uint32_t A_ADSIZE = 0x20; // prefix entry: address size
constexpr uint32_t A_SEG = 0x40;    // prefix entry: segment override
constexpr uint32_t A_PREFIX = 0x80;

// Operand kinds (high nibble of an operand descriptor).
constexpr uint8_t K_REG = 1, K_IMPLIED = 2, K_RM = 3, K_RM_REG = 4, K_RM_MEM = 5, K_IMM = 6, K_SEGREG = 7,
                  K_REL = 8;
// Size codes (low nibble). For immediates and relative offsets: 1 byte, 2 word, 3 four
// bytes (two under the operand-size prefix), 4 dword. The others only describe r/m and
// register operands. 0xD on an implied operand: a 32-bit absolute memory offset.
constexpr uint8_t S_B = 1, S_W = 2, S_Z = 3, S_D = 4, S_Q = 5, S_X = 6, S_OFFSET = 0xD;

// The kind goes in the high nibble and the size in the low one, so Ev is 0x33 and Jb is 0x81.
// Kinds start at 1, so an operand byte of 0 means no operand and falls through the branches of the
// decoder's operand loop.
constexpr uint8_t op(uint8_t kind, uint8_t size) { return static_cast<uint8_t>(kind << 4 | size); }

// These codes carry only what measuring needs. AL and eAX therefore equal Gb and Gv, Ob equals Ov,
// and Est treats every x87 operand as one r/m kind, whatever width the instruction really
// accesses.
constexpr uint8_t Eb = op(K_RM, S_B), Ew = op(K_RM, S_W), Ev = op(K_RM, S_Z), Ed = op(K_RM, S_D),
                  Gb = op(K_REG, S_B), Gv = op(K_REG, S_Z), Gd = op(K_REG, S_D), Ib = op(K_IMM, S_B),
                  Iw = op(K_IMM, S_W), Iz = op(K_IMM, S_Z), Jb = op(K_REL, S_B), Jz = op(K_REL, S_Z),
                  AL = op(K_REG, S_B), eAX = op(K_REG, S_Z), Ob = op(K_IMPLIED, S_OFFSET),
                  Ov = op(K_IMPLIED, S_OFFSET), Xs = op(K_IMPLIED, S_B), Sw = op(K_SEGREG, S_W),
                  M = op(K_RM_MEM, S_Z), Mq = op(K_RM_MEM, S_Q), Mx = op(K_RM_MEM, S_X), Rq = op(K_RM_REG, S_Q),
                  Rx = op(K_RM_REG, S_X), Pq = op(K_REG, S_Q), Qq = op(K_RM, S_Q), Vx = op(K_REG, S_X),
                  Wx = op(K_RM, S_X), Est = op(K_RM, S_Q);

using table32 = std::array<uint32_t, 1280>;
using table8 = std::array<uint8_t, 1280>;

// Packs the attributes into bits 0-7 and the operands, in encoding order, into bits 8-15, 16-23
// and 24-31. For example entry(R, Ev, Ib) is 0x03 | 0x33 << 8 | 0x61 << 16 = 0x00613303.
constexpr uint32_t entry(uint32_t attributes, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0)
{
    return attributes | uint32_t{a} << 8 | uint32_t{b} << 16 | uint32_t{c} << 24;
}

// Builds five maps of 256 entries at compile time: 0 for one-byte opcodes, then 1 for 0F, 2 for 66
// 0F, 3 for F3 0F and 4 for F2 0F. 66 0F 6E is thus entry 2 * 256 + 0x6E = 622. An opcode that is
// not set stays 0, and the decoder refuses it.
constexpr table32 build_descriptors()
{
    table32 t{};
    // A later set replaces the whole entry. Several ranges below rely on that, being written first
    // and then corrected for single opcodes, such as D6, D7 and E7 within D0-EF of the 66 0F map,
    // so their order matters.
    auto set = [&t](int map, int opcode, uint32_t value) { t[map * 256 + opcode] = value; };
    auto range = [&](int map, int first, int last, uint32_t value) {
        for (int i = first; i <= last; ++i) {
            set(map, i, value);
        }
    };
    const uint32_t R = A_ACCEPT | A_MODRM; // with a ModRM byte
    const uint32_t N = A_ACCEPT;           // without

    // One-byte map. The eight arithmetic groups 00-3F.
    for (int row = 0; row < 8; ++row) {
        // Each row covers its first six opcodes; row 7, for instance, gives 38-3D. The two left in
        // each row are segment pushes and pops, decimal adjustments, prefixes or the 0F escape,
        // and those that are accepted get their own entries.
        const int base = row * 8;
        set(0, base + 0, entry(R, Eb, Gb));
        set(0, base + 1, entry(R, Ev, Gv));
        set(0, base + 2, entry(R, Gb, Eb));
        set(0, base + 3, entry(R, Gv, Ev));
        set(0, base + 4, entry(N, AL, Ib));
        set(0, base + 5, entry(N, eAX, Iz));
    }
    set(0, 0x06, entry(N, Sw));
    set(0, 0x0E, entry(N, Sw));
    set(0, 0x16, entry(N, Sw));
    set(0, 0x1E, entry(N, Sw));
    set(0, 0x27, entry(N));
    set(0, 0x2F, entry(N));
    set(0, 0x37, entry(N));
    set(0, 0x3F, entry(N));
    range(0, 0x40, 0x5F, entry(N, Gv));
    set(0, 0x60, entry(N));
    set(0, 0x61, entry(N));
    set(0, 0x68, entry(N, Iz));
    set(0, 0x69, entry(R, Gv, Ev, Iz));
    set(0, 0x6A, entry(N, Ib));
    set(0, 0x6B, entry(R, Gv, Ev, Ib));
    range(0, 0x70, 0x7F, entry(N, Jb));
    set(0, 0x80, entry(R, Eb, Ib));
    set(0, 0x81, entry(R, Ev, Iz));
    set(0, 0x82, entry(R, Eb, Ib));
    set(0, 0x83, entry(R, Ev, Ib));
    set(0, 0x84, entry(R, Eb, Gb));
    set(0, 0x85, entry(R, Ev, Gv));
    set(0, 0x86, entry(R, Eb, Gb));
    set(0, 0x87, entry(R, Ev, Gv));
    set(0, 0x88, entry(R, Eb, Gb));
    set(0, 0x89, entry(R, Ev, Gv));
    set(0, 0x8A, entry(R, Gb, Eb));
    set(0, 0x8B, entry(R, Gv, Ev));
    set(0, 0x8C, entry(R, Ev, Sw));
    set(0, 0x8D, entry(R, Gv, M));
    set(0, 0x8F, entry(R, Ev));
    range(0, 0x90, 0x97, entry(N, Gv, eAX));
    // 9A, the far call, is left out between this range and the next, so it keeps a zero entry and
    // is refused.
    range(0, 0x98, 0x99, entry(N));
    range(0, 0x9B, 0x9F, entry(N));
    set(0, 0xA0, entry(N, AL, Ob));
    set(0, 0xA1, entry(N, eAX, Ov));
    set(0, 0xA2, entry(N, Ob, AL));
    set(0, 0xA3, entry(N, Ov, eAX));
    range(0, 0xA4, 0xA7, entry(N, Xs, Xs));
    set(0, 0xA8, entry(N, AL, Ib));
    set(0, 0xA9, entry(N, eAX, Iz));
    range(0, 0xAA, 0xAF, entry(N, Xs));
    range(0, 0xB0, 0xB7, entry(N, Gb, Ib));
    // Iz is four bytes, or two under the 66 prefix: B8 with its immediate is 5 bytes long, and 66
    // B8 with its immediate is 4.
    range(0, 0xB8, 0xBF, entry(N, Gv, Iz));
    set(0, 0xC0, entry(R, Eb, Ib));
    set(0, 0xC1, entry(R, Ev, Ib));
    set(0, 0xC2, entry(N, Iw));
    set(0, 0xC3, entry(N));
    set(0, 0xC6, entry(R, Eb, Ib));
    set(0, 0xC7, entry(R, Ev, Iz));
    set(0, 0xC8, entry(N, Iw, Ib));
    set(0, 0xC9, entry(N));
    set(0, 0xCC, entry(N));
    set(0, 0xCD, entry(N, Ib));
    // Shifts by 1 and by CL: no operand bytes beyond the ModRM.
    range(0, 0xD0, 0xD3, entry(R, Ev));
    set(0, 0xD4, entry(N, Ib));
    set(0, 0xD5, entry(N, Ib));
    set(0, 0xD7, entry(N));
    // The whole x87 range is accepted here because validity depends on the ModRM byte;
    // x87_rejected sorts out the undefined forms during decoding.
    range(0, 0xD8, 0xDF, entry(R, Est));
    // LOOP, LOOPE, LOOPNE and JECXZ. Jb gives them a recorded branch target, yet their flow kind
    // is not that of a conditional jump: the decoder takes it from the neutral table.
    range(0, 0xE0, 0xE3, entry(N, Jb));
    set(0, 0xE8, entry(N, Jz));
    set(0, 0xE9, entry(N, Jz));
    set(0, 0xEB, entry(N, Jb));
    set(0, 0xF5, entry(N));
    // F6 and F7 carry their /0 immediate only when the decoder sees reg 0.
    set(0, 0xF6, entry(R, Eb));
    set(0, 0xF7, entry(R, Ev));
    // FA and FB (CLI and STI) lie between this range and the next and stay refused as privileged
    // instructions.
    range(0, 0xF8, 0xF9, entry(N));
    range(0, 0xFC, 0xFD, entry(N));
    set(0, 0xFE, entry(R, Eb));
    set(0, 0xFF, entry(R, Ev));
    // Prefixes.
    for (int prefix : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65}) {
        set(0, prefix, entry(A_ACCEPT | A_PREFIX | A_SEG));
    }
    set(0, 0x66, entry(A_ACCEPT | A_PREFIX | A_OPSIZE));
    set(0, 0x67, entry(A_ACCEPT | A_PREFIX | A_ADSIZE));
    set(0, 0xF0, entry(A_ACCEPT | A_PREFIX | A_LOCK));
    set(0, 0xF2, entry(A_ACCEPT | A_PREFIX | A_REP));
    set(0, 0xF3, entry(A_ACCEPT | A_PREFIX | A_REP));
    // Operand-size and repeat permissions.
    for (int opcode : {0x01, 0x03, 0x05, 0x09, 0x0B, 0x0D, 0x11, 0x13, 0x15, 0x19, 0x1B, 0x1D, 0x21, 0x23, 0x25,
                       0x29, 0x2B, 0x2D, 0x31, 0x33, 0x35, 0x39, 0x3B, 0x3D, 0x68, 0x69, 0x6B, 0x81, 0x83, 0x85,
                       0x87, 0x89, 0x9C, 0x9D, 0xA1, 0xA3, 0xA5, 0xA7, 0xA9, 0xAB, 0xAD, 0xAF, 0xC1, 0xC7, 0xD1,
                       0xD3, 0xE8, 0xE9, 0xF7, 0xFF}) {
        // The permission is added with OR to an entry set above. Name only opcodes that already
        // have an entry: the decoder refuses an opcode only when its whole descriptor is 0, so a
        // permission bit alone would make it count as accepted.
        t[opcode] |= A_OPSIZE;
    }
    for (int opcode = 0x40; opcode <= 0x61; ++opcode) {
        t[opcode] |= A_OPSIZE;
    }
    for (int opcode = 0x8B; opcode <= 0x8D; ++opcode) {
        t[opcode] |= A_OPSIZE;
    }
    for (int opcode = 0x8F; opcode <= 0x99; ++opcode) {
        t[opcode] |= A_OPSIZE;
    }
    for (int opcode = 0xB8; opcode <= 0xBF; ++opcode) {
        t[opcode] |= A_OPSIZE;
    }
    for (int opcode : {0x90, 0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xC3}) {
        // Besides the string instructions this admits F3 90 (PAUSE) and F3 C3, the two-byte return
        // that compilers emit. REP in front of another one-byte opcode makes the decoder refuse
        // the instruction.
        t[opcode] |= A_REP;
    }

    // 0F map.
    set(1, 0x0B, entry(N));
    set(1, 0x0D, entry(R, Ev));
    set(1, 0x0E, entry(N));
    set(1, 0x0F, entry(R, Pq, Qq, Ib));
    set(1, 0x10, entry(R, Vx, Wx));
    set(1, 0x11, entry(R, Wx, Vx));
    set(1, 0x12, entry(R, Vx, Mq));
    set(1, 0x13, entry(R, Mq, Vx));
    set(1, 0x14, entry(R, Vx, Wx));
    set(1, 0x15, entry(R, Vx, Wx));
    set(1, 0x16, entry(R, Vx, Wx));
    set(1, 0x17, entry(R, Mq, Vx));
    set(1, 0x18, entry(R, Ev));
    set(1, 0x1F, entry(R, Ev));
    set(1, 0x28, entry(R, Vx, Wx));
    set(1, 0x29, entry(R, Wx, Vx));
    set(1, 0x2A, entry(R, Vx, Qq));
    set(1, 0x2B, entry(R, Mx, Vx));
    range(1, 0x2C, 0x2F, entry(R, Vx, Wx));
    set(1, 0x31, entry(N));
    range(1, 0x40, 0x4F, entry(R, Gv, Ev));
    set(1, 0x50, entry(R, Gd, Rx));
    range(1, 0x51, 0x5F, entry(R, Vx, Wx));
    range(1, 0x60, 0x6B, entry(R, Pq, Qq));
    set(1, 0x6E, entry(R, Pq, Ed));
    set(1, 0x6F, entry(R, Pq, Qq));
    set(1, 0x70, entry(R, Pq, Qq, Ib));
    // The shifts by an immediate exist only on registers here: Rq makes the decoder refuse a ModRM
    // byte that names memory.
    range(1, 0x71, 0x73, entry(R, Rq, Ib));
    range(1, 0x74, 0x76, entry(R, Pq, Qq));
    set(1, 0x77, entry(N));
    set(1, 0x7E, entry(R, Ed, Pq));
    set(1, 0x7F, entry(R, Qq, Pq));
    range(1, 0x80, 0x8F, entry(N, Jz));
    range(1, 0x90, 0x9F, entry(R, Eb));
    set(1, 0xA0, entry(N, Sw));
    set(1, 0xA2, entry(N));
    set(1, 0xA3, entry(R, Ev, Gv));
    set(1, 0xA4, entry(R, Ev, Gv, Ib));
    set(1, 0xA5, entry(R, Ev, Gv));
    set(1, 0xA8, entry(N, Sw));
    set(1, 0xAB, entry(R, Ev, Gv));
    set(1, 0xAC, entry(R, Ev, Gv, Ib));
    set(1, 0xAD, entry(R, Ev, Gv));
    set(1, 0xAE, entry(R, Ev));
    set(1, 0xAF, entry(R, Gv, Ev));
    set(1, 0xB0, entry(R, Eb, Gb));
    set(1, 0xB1, entry(R, Ev, Gv));
    set(1, 0xB3, entry(R, Ev, Gv));
    set(1, 0xB6, entry(R, Gv, Eb));
    set(1, 0xB7, entry(R, Gv, Ew));
    set(1, 0xBA, entry(R, Ev, Ib));
    range(1, 0xBB, 0xBD, entry(R, Gv, Ev));
    set(1, 0xBE, entry(R, Gv, Eb));
    set(1, 0xBF, entry(R, Gv, Ew));
    set(1, 0xC0, entry(R, Eb, Gb));
    set(1, 0xC1, entry(R, Ev, Gv));
    set(1, 0xC2, entry(R, Vx, Wx, Ib));
    set(1, 0xC3, entry(R, M, Gd));
    set(1, 0xC4, entry(R, Pq, Ed, Ib));
    set(1, 0xC5, entry(R, Gd, Rq, Ib));
    set(1, 0xC6, entry(R, Vx, Wx, Ib));
    set(1, 0xC7, entry(R, Qq));
    // BSWAP holds its register in the opcode's low three bits, so it has no ModRM byte and is two
    // bytes long.
    range(1, 0xC8, 0xCF, entry(N, Gd));
    range(1, 0xD1, 0xD5, entry(R, Pq, Qq));
    set(1, 0xD7, entry(R, Gd, Rq));
    range(1, 0xD8, 0xE5, entry(R, Pq, Qq));
    set(1, 0xE7, entry(R, Mq, Pq));
    range(1, 0xE8, 0xEF, entry(R, Pq, Qq));
    range(1, 0xF1, 0xFE, entry(R, Pq, Qq));
    set(1, 0xF7, entry(R, Pq, Rq));

    // 66 0F map.
    set(2, 0x10, entry(R, Vx, Wx));
    set(2, 0x11, entry(R, Wx, Vx));
    set(2, 0x12, entry(R, Vx, Mq));
    set(2, 0x13, entry(R, Mq, Vx));
    set(2, 0x14, entry(R, Vx, Wx));
    set(2, 0x15, entry(R, Vx, Wx));
    set(2, 0x16, entry(R, Vx, Mq));
    set(2, 0x17, entry(R, Mq, Vx));
    set(2, 0x1F, entry(R, Ev));
    set(2, 0x28, entry(R, Vx, Wx));
    set(2, 0x29, entry(R, Wx, Vx));
    set(2, 0x2A, entry(R, Vx, Qq));
    set(2, 0x2B, entry(R, Mx, Vx));
    range(2, 0x2C, 0x2D, entry(R, Pq, Wx));
    range(2, 0x2E, 0x2F, entry(R, Vx, Wx));
    range(2, 0x40, 0x4F, entry(R, Gv, Ev));
    set(2, 0x50, entry(R, Gd, Rx));
    set(2, 0x51, entry(R, Vx, Wx));
    range(2, 0x54, 0x6D, entry(R, Vx, Wx));
    set(2, 0x6E, entry(R, Vx, Ed));
    set(2, 0x6F, entry(R, Vx, Wx));
    set(2, 0x70, entry(R, Vx, Wx, Ib));
    range(2, 0x71, 0x73, entry(R, Rx, Ib));
    range(2, 0x74, 0x76, entry(R, Vx, Wx));
    range(2, 0x7C, 0x7D, entry(R, Vx, Wx));
    set(2, 0x7E, entry(R, Ed, Vx));
    set(2, 0x7F, entry(R, Wx, Vx));
    // The 66 prefix that selects this map also shortens Jz to two bytes, so these jumps take 5
    // bytes with their prefix, against 6 for the plain 0F form.
    range(2, 0x80, 0x8F, entry(N, Jz));
    set(2, 0xA3, entry(R, Ev, Gv));
    set(2, 0xA4, entry(R, Ev, Gv, Ib));
    set(2, 0xA5, entry(R, Ev, Gv));
    set(2, 0xAB, entry(R, Ev, Gv));
    set(2, 0xAC, entry(R, Ev, Gv, Ib));
    set(2, 0xAD, entry(R, Ev, Gv));
    set(2, 0xAE, entry(R, Ev));
    set(2, 0xAF, entry(R, Gv, Ev));
    set(2, 0xB1, entry(R, Ev, Gv));
    set(2, 0xB3, entry(R, Ev, Gv));
    set(2, 0xB6, entry(R, Gv, Eb));
    set(2, 0xB7, entry(R, Gv, Ew));
    set(2, 0xBA, entry(R, Ev, Ib));
    range(2, 0xBB, 0xBD, entry(R, Gv, Ev));
    set(2, 0xBE, entry(R, Gv, Eb));
    set(2, 0xBF, entry(R, Gv, Ew));
    set(2, 0xC1, entry(R, Ev, Gv));
    set(2, 0xC2, entry(R, Vx, Wx, Ib));
    set(2, 0xC4, entry(R, Vx, Ed, Ib));
    set(2, 0xC5, entry(R, Gd, Rx, Ib));
    set(2, 0xC6, entry(R, Vx, Wx, Ib));
    range(2, 0xD0, 0xEF, entry(R, Vx, Wx));
    set(2, 0xD6, entry(R, Wx, Vx));
    set(2, 0xD7, entry(R, Gd, Rx));
    set(2, 0xE7, entry(R, Mx, Vx));
    range(2, 0xF1, 0xFE, entry(R, Vx, Wx));
    set(2, 0xF7, entry(R, Vx, Rx));

    // F3 0F map.
    range(3, 0x10, 0x12, entry(R, Vx, Wx));
    set(3, 0x11, entry(R, Wx, Vx));
    set(3, 0x16, entry(R, Vx, Wx));
    set(3, 0x2A, entry(R, Vx, Ed));
    set(3, 0x2C, entry(R, Gd, Wx));
    set(3, 0x2D, entry(R, Gd, Wx));
    range(3, 0x51, 0x53, entry(R, Vx, Wx));
    range(3, 0x58, 0x5F, entry(R, Vx, Wx));
    set(3, 0x6F, entry(R, Vx, Wx));
    set(3, 0x70, entry(R, Vx, Wx, Ib));
    set(3, 0x7E, entry(R, Vx, Wx));
    set(3, 0x7F, entry(R, Wx, Vx));
    set(3, 0xBC, entry(R, Gv, Ev));
    set(3, 0xBD, entry(R, Gv, Ev));
    set(3, 0xC2, entry(R, Vx, Wx, Ib));
    set(3, 0xD6, entry(R, Vx, Rq));
    set(3, 0xE6, entry(R, Vx, Wx));

    // F2 0F map.
    range(4, 0x10, 0x12, entry(R, Vx, Wx));
    set(4, 0x11, entry(R, Wx, Vx));
    set(4, 0x2A, entry(R, Vx, Ed));
    set(4, 0x2C, entry(R, Gd, Wx));
    set(4, 0x2D, entry(R, Gd, Wx));
    set(4, 0x51, entry(R, Vx, Wx));
    range(4, 0x58, 0x5A, entry(R, Vx, Wx));
    range(4, 0x5C, 0x5F, entry(R, Vx, Wx));
    set(4, 0x70, entry(R, Vx, Wx, Ib));
    range(4, 0x7C, 0x7D, entry(R, Vx, Wx));
    set(4, 0xC2, entry(R, Vx, Wx, Ib));
    set(4, 0xD0, entry(R, Vx, Wx));
    set(4, 0xD6, entry(R, Pq, Rx));
    set(4, 0xE6, entry(R, Vx, Wx));
    set(4, 0xF0, entry(R, Vx, Mx));
    return t;
}

// LOCK: 0 not allowed, 1 allowed, 2 allowed for some ModRM reg values.
constexpr table8 build_lock_permissions()
{
    table8 t{};
    // Rows 0 to 6 are ADD, OR, ADC, SBB, AND, SUB and XOR. Row 7 is left out because CMP writes no
    // memory, which LOCK requires.
    for (int row = 0; row < 7; ++row) {
        for (int i = 0; i < 4; ++i) {
            t[row * 8 + i] = 1;
        }
    }
    t[0x86] = t[0x87] = 1;
    // Both maps get the same list: BTS, CMPXCHG, BTR, BTC and XADD. The byte forms B0 and C0 have
    // no descriptor in the 66 0F map, so their permission there has no effect; the decoder refuses
    // them before it looks here.
    for (int map : {1, 2}) {
        for (int opcode : {0xAB, 0xB0, 0xB1, 0xB3, 0xBB, 0xC0, 0xC1}) {
            t[map * 256 + opcode] = 1;
        }
        t[map * 256 + 0xBA] = 2;
    }
    for (int opcode : {0x80, 0x81, 0x82, 0x83, 0xF6, 0xF7, 0xFE, 0xFF}) {
        t[opcode] = 2;
    }
    t[256 + 0xC7] = 2;
    return t;
}

// Neutral instructions: 1 always, 2 for some ModRM reg values.
constexpr table8 build_neutral(const table32& descriptors)
{
    // Starts with every accepted opcode that is not a prefix at 1 and then takes out the
    // exceptions, so a newly accepted opcode counts as neutral until it is cleared below. No entry
    // of the F3 0F and F2 0F maps is cleared.
    table8 t{};
    for (int i = 0; i < 1280; ++i) {
        t[i] = (descriptors[i] & A_ACCEPT) != 0 && (descriptors[i] & A_PREFIX) == 0 ? 1 : 0;
    }
    // Clearing works on inclusive ranges. A range may span opcodes that were not accepted, since
    // those are 0 already.
    auto clear = [&t](int map, int first, int last) {
        for (int i = first; i <= last; ++i) {
            t[map * 256 + i] = 0;
        }
    };
    clear(0, 0x00, 0x05);
    clear(0, 0x08, 0x0D);
    clear(0, 0x10, 0x15);
    clear(0, 0x18, 0x1D);
    clear(0, 0x20, 0x25);
    clear(0, 0x27, 0x2D);
    clear(0, 0x2F, 0x35);
    clear(0, 0x37, 0x3D);
    clear(0, 0x3F, 0x4F);
    clear(0, 0x69, 0x69);
    clear(0, 0x6B, 0x6B);
    clear(0, 0x80, 0x83);
    clear(0, 0x9E, 0x9E);
    clear(0, 0xA6, 0xA9);
    clear(0, 0xAE, 0xAF);
    clear(0, 0xC0, 0xC1);
    clear(0, 0xD0, 0xD5);
    clear(0, 0xD8, 0xDF);
    clear(0, 0xF5, 0xF5);
    clear(0, 0xF8, 0xF9);
    for (int opcode : {0x0B, 0x0E, 0x0F, 0x18, 0x2E, 0x2F, 0xA3, 0xA4, 0xA5, 0xB3, 0xC0, 0xC1, 0xC7}) {
        clear(1, opcode, opcode);
    }
    clear(1, 0x71, 0x73);
    clear(1, 0xAB, 0xB1);
    clear(1, 0xBA, 0xBD);
    for (int opcode : {0x2E, 0x2F, 0xA3, 0xA4, 0xA5, 0xB1, 0xB3, 0xC1}) {
        clear(2, opcode, opcode);
    }
    clear(2, 0x71, 0x73);
    clear(2, 0xAB, 0xAF);
    clear(2, 0xBA, 0xBD);
    // This must follow the clearing, as it overwrites what the entries hold. The value 2 is
    // resolved by neutral_for_reg, which the decoder consults for the one-byte map only.
    for (int opcode : {0x8F, 0xC6, 0xC7, 0xF6, 0xF7, 0xFE, 0xFF}) {
        t[opcode] = 2;
    }
    return t;
}

// The tables are compile-time constants, so the neutral table can be derived from this one without
// any start-up order to keep, and the assertions below can check the entries during the build.
constexpr table32 opcode_descriptor_table = build_descriptors();
constexpr table8 lock_permission_table = build_lock_permissions();
constexpr table8 neutral_table = build_neutral(opcode_descriptor_table);

static_assert(opcode_descriptor_table[0x07] == 0 && opcode_descriptor_table[0xF4] == 0);
static_assert(opcode_descriptor_table[0x0F] == 0); // the escape is handled before the lookup
static_assert(opcode_descriptor_table[256 + 0x12] != 0 && opcode_descriptor_table[256 + 0x30] == 0);

// Settles the opcodes whose lock permission is 2, where the ModRM reg field selects the operation.
// Only those that write their operand pass: the 80-83 group without CMP (/7), NOT and NEG, INC and
// DEC, and CMPXCHG8B (0F C7 /1).
bool lock_reg_allowed(int map, int opcode, int reg)
{
    if (map == 0) {
        switch (opcode) {
        case 0x80: case 0x81: case 0x82: case 0x83: return reg != 7;
        case 0xF6: case 0xF7: return reg == 2 || reg == 3;
        case 0xFE: case 0xFF: return reg == 0 || reg == 1;
        default: return false;
        }
    }
    // 0F BA /4 is BT, which only reads; /5 to /7 are BTS, BTR and BTC. The same rule serves the 66
    // 0F map.
    if (opcode == 0xBA) {
        return reg >= 5;
    }
    return map == 1 && opcode == 0xC7 && reg == 1;
}

bool neutral_for_reg(int opcode, int reg)
{
    // The decoder has narrowed these groups before asking: 8F, C6 and C7 arrive only with reg 0,
    // and FE only with reg 0 or 1. Of FF /2 to /6, the far forms are refused and the indirect call
    // and jump get their own flow kinds first, so in practice this range decides for PUSH (/6).
    switch (opcode) {
    case 0x8F: case 0xC6: case 0xC7: return reg == 0;
    case 0xF6: case 0xF7: return reg == 0 || reg == 2;
    case 0xFE: case 0xFF: return reg >= 2 && reg <= 6;
    default: return false;
    }
}

// x87 encodings the decoder refuses.
bool x87_rejected(int opcode, int modrm)
{
    const int reg = (modrm >> 3) & 7;
    // Below C0 the ModRM byte names memory and the reg field alone selects the operation. From C0
    // up the whole byte does, which is why the register cases below compare complete ModRM values.
    const bool memory = modrm < 0xC0;
    switch (opcode) {
    case 0xD9:
        // Among the register forms D0 (FNOP) passes and D1-DF do not. An opcode without a case in
        // this switch, D8, has no refused form.
        return memory ? reg == 1
                      : (modrm >= 0xD1 && modrm <= 0xDF) || modrm == 0xE2 || modrm == 0xE3 || modrm == 0xE6 ||
                            modrm == 0xE7 || modrm == 0xEF;
    case 0xDA: return !memory && ((modrm >= 0xE0 && modrm <= 0xE8) || modrm >= 0xEA);
    case 0xDB:
        return memory ? reg == 4 || reg == 6
                      : modrm == 0xE0 || modrm == 0xE1 || (modrm >= 0xE4 && modrm <= 0xE7) || modrm >= 0xF8;
    case 0xDC: return !memory && modrm >= 0xD0 && modrm <= 0xDF;
    case 0xDD: return memory ? reg == 5 : (modrm >= 0xC8 && modrm <= 0xCF) || modrm >= 0xF0;
    case 0xDE: return !memory && ((modrm >= 0xD0 && modrm <= 0xD8) || (modrm >= 0xDA && modrm <= 0xDF));
    case 0xDF:
        // This leaves E0 (FNSTSW AX) and E8-F7 (FUCOMIP and FCOMIP) as the accepted register forms
        // of DF.
        return !memory && (modrm <= 0xDF || (modrm >= 0xE1 && modrm <= 0xE7) || modrm >= 0xF8);
    default: return false;
    }
}

// Data kind an x87 memory operand gives the referenced bytes (0 for none).
uint32_t x87_data_kind(int opcode, int reg)
{
    // The same reg value means different widths under different opcodes: reg 5 is a control word
    // under D9, an 80-bit real under DB and a 64-bit integer under DF. D9, DB, DD and DF type the
    // data only for the load forms listed; their stores give 0.
    switch (opcode) {
    case 0xD8: return DISASM_KIND_FLOAT;
    case 0xD9: return reg == 0 ? DISASM_KIND_FLOAT : reg == 5 ? DISASM_KIND_WORD : 0;
    case 0xDA: return DISASM_KIND_DWORD;
    case 0xDB: return reg == 0 ? DISASM_KIND_DWORD : reg == 5 ? DISASM_KIND_REAL80 : 0;
    case 0xDC: return DISASM_KIND_DOUBLE;
    case 0xDD: return reg == 0 ? DISASM_KIND_DOUBLE : 0;
    case 0xDE: return DISASM_KIND_WORD;
    case 0xDF:
        return reg == 0 ? DISASM_KIND_WORD : reg == 4 ? DISASM_KIND_BCD80 : reg == 5 ? DISASM_KIND_QWORD : 0;
    default: return 0;
    }
}

// Codes a byte count for the disp and imm fields of a record's flags: 1, 2, 4 and 8 become 1, 2, 3
// and 4, and anything else becomes 0. This is not the S_ numbering, where 4 stands for four bytes.
uint32_t size_code(uint32_t size)
{
    switch (size) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return 0;
    }
}

// Bytes of an immediate or relative offset of size code `code`.
uint32_t operand_bytes(uint32_t code, bool opsize)
{
    // Only the codes that immediates and relative offsets use have a length. 66 81 C0 34 12 shows
    // S_Z at work: prefix, opcode, ModRM and a two-byte immediate make 5 bytes, where the form
    // without the prefix has 6.
    switch (code) {
    case S_B: return 1;
    case S_W: return 2;
    case S_Z: return opsize ? 2 : 4;
    case S_D: return 4;
    default: return 0;
    }
}

// The check on 32-bit displacements and absolute offsets: a value at or above ImageBase
// (as signed numbers) must point into the image; below it, only the filler pattern
// 0x90909090 is refused.
bool address_plausible(const disasm_context* context, uint32_t value)
{
    // With a base of 0x00400000 and a size of 0x10000, 0x00410000 passes (the end itself is
    // allowed), 0x00410001 fails, and 0xFFFFFFFC passes because as a signed number it is a small
    // negative displacement. The unsigned test matters when the base is 0x80000000 or higher,
    // where a small positive value compares above it. The sum is taken in 64 bits so that it
    // cannot wrap.
    if (static_cast<int32_t>(value) >= static_cast<int32_t>(context->image_base)) {
        return value >= context->image_base &&
               uint64_t{value} <= uint64_t{context->image_base} + context->image_size;
    }
    return value != 0x90909090;
}

// The longest instruction the processor executes.
constexpr uint32_t MAX_INSTRUCTION_LENGTH = 15;

} // namespace

// Measures the run of filler at `bytes`: zero pairs, INT3, NOP and the do-nothing forms of MOV and
// LEA that pad code to an alignment, in any mixture. 8B FF 90 CC 55 gives 4, since 55 matches no
// pattern. Returns 0 when the first byte is no filler or nothing is available.
uint32_t disasm_padding_length(const uint8_t* bytes, uint32_t available)
{
    uint32_t count = 0;
    // A position beyond `available` reads as -1, which equals no pattern byte, so a pattern cut
    // off by the end does not match and nothing behind the end is read.
    auto at = [&](uint32_t i) { return count + i < available ? int{bytes[count + i]} : -1; };
    auto match = [&](std::initializer_list<int> pattern) {
        uint32_t i = 0;
        for (int value : pattern) {
            if (at(i++) != value) {
                return false;
            }
        }
        return true;
    };
    for (;;) {
        if (match({0x00, 0x00})) {
            count += 2;
        } else if (at(0) == 0x00) {
            // A zero without a second one behind it is counted and ends the run: 00 00 00 CC gives
            // 3, not 4.
            return count + 1;
        } else if (match({0x8B, 0xFF})) {
            count += 2;
        } else if (match({0x8D, 0x49, 0x00})) {
            count += 3;
        } else if (match({0x8D, 0x64, 0x24, 0x00})) {
            count += 4;
        } else if (match({0x8D, 0xA4, 0x24, 0x00, 0x00, 0x00, 0x00})) {
            // The same LEA ESP, [ESP + 0] as above, with a four-byte displacement instead of a
            // one-byte one.
            count += 7;
        } else if (at(0) == 0x90 || at(0) == 0xCC) {
            count += 1;
        } else {
            return count;
        }
    }
}

// Decodes the instruction at `offset` and records its field sizes, flow kind and links. Returns
// its length, or -1 when no acceptable instruction can start there. Each refusal comes before the
// first write to a record, so a refused offset keeps its flags, and another call would decode it
// again. Only offsets still marked DISASM_START are tried.
int32_t disasm_decode_at(disasm_context* context, uint32_t offset)
{
    disasm_byte* record = disasm_record(context, offset);
    if (record == nullptr || (record->flags & DISASM_START) == 0) {
        return -1;
    }
    // A nonzero length means that an earlier call decoded this record. Returning it at once makes
    // repeated calls cheap and leaves the stored links as they are.
    const uint32_t known = disasm_length(record->flags);
    if (known != 0) {
        return static_cast<int32_t>(known);
    }
    // Reads stop at the image end and at the longest instruction.
    const uint8_t* p = context->image + offset;
    // The unsigned subtraction needs `offset` to lie within the image; beyond it the result would
    // wrap. Three bytes before the image end the limit is 3, so a five-byte CALL there is refused
    // rather than read past the end.
    uint32_t limit = context->image_size - offset;
    if (limit > MAX_INSTRUCTION_LENGTH) {
        limit = MAX_INSTRUCTION_LENGTH;
    }
    uint32_t i = 0;
    auto next_byte = [&](int* out) {
        if (i >= limit) {
            return false;
        }
        *out = p[i++];
        return true;
    };
    auto read_le = [&](uint32_t size, uint32_t* out) {
        // The comparison is written this way so that it cannot overflow, but it needs i <= limit,
        // which is why the code that advances i by a size checks it against the limit before the
        // next read. read_le itself does not advance i, so a caller can look at a value and leave
        // its bytes to be consumed later.
        if (size > limit - i) {
            return false;
        }
        uint32_t value = 0;
        for (uint32_t k = 0; k < size; ++k) {
            value |= uint32_t{p[i + k]} << (8 * k);
        }
        *out = value;
        return true;
    };

    // Prefixes.
    bool opsize = false, adsize = false, lock = false, fs = false;
    int rep = 0; // the last F2 or F3
    uint32_t prefix_count = 0;
    int byte = 0;
    // Collects prefixes in any order until a byte without A_PREFIX comes up. That byte, already
    // consumed, is the opcode. The 0F escape ends the loop too, as its table entry is 0.
    for (;;) {
        if (!next_byte(&byte)) {
            return -1;
        }
        const uint32_t attributes = opcode_descriptor_table[byte];
        if ((attributes & A_PREFIX) == 0) {
            break;
        }
        opsize |= (attributes & A_OPSIZE) != 0;
        adsize |= (attributes & A_ADSIZE) != 0;
        lock |= (attributes & A_LOCK) != 0;
        if ((attributes & A_REP) != 0) {
            rep = byte;
        }
        // An FS operand is an offset into the thread's own segment rather than an image address,
        // so this flag later lifts the address checks and admits 16-bit addressing.
        fs |= byte == 0x64;
        if (++prefix_count > 7) {
            return -1;
        }
    }

    // Opcode.
    int map = 0;
    int opcode = byte;
    uint32_t opcode_count = 1;
    if (opcode == 0x0F) {
        if (!next_byte(&opcode)) {
            return -1;
        }
        opcode_count = 2;
        // F2 or F3 together with 66 would select two maps at once, and there is no table for such
        // a combination.
        if (rep != 0 && opsize) {
            return -1;
        }
        // For example F3 0F 6F is looked up at 3 * 256 + 0x6F = 879. Opcodes 38 and 3A have no
        // entry in any of the 0F maps, so the three-byte opcodes behind them are refused.
        map = rep == 0xF3 ? 3 : rep == 0xF2 ? 4 : opsize ? 2 : 1;
    }
    const uint32_t descriptor = opcode_descriptor_table[map * 256 + opcode];
    if (descriptor == 0) {
        return -1;
    }
    // Only the one-byte map needs this test: behind 0F, the prefixes 66, F2 and F3 have already
    // chosen the map and are part of the opcode.
    if (map == 0 && ((opsize && (descriptor & A_OPSIZE) == 0) || (rep != 0 && (descriptor & A_REP) == 0))) {
        return -1;
    }
    // A working copy, because the ModRM byte changes it: r/m kinds are narrowed to register or
    // memory, and TEST in the F6 and F7 groups gains an immediate.
    uint8_t operands[3] = {static_cast<uint8_t>(descriptor >> 8), static_cast<uint8_t>(descriptor >> 16),
                           static_cast<uint8_t>(descriptor >> 24)};

    // ModRM, SIB and displacement.
    int modrm = -1, mod = 0, reg = 0;
    uint32_t modrm_count = 0;
    uint32_t disp_size = 0;
    uint32_t absolute = 0;       // disp32 of an absolute (mod 0, rm 5) operand
    bool absolute_operand = false;
    const bool is_lea = map == 0 && opcode == 0x8D;
    if ((descriptor & A_MODRM) != 0) {
        if (!next_byte(&modrm)) {
            return -1;
        }
        modrm_count = 1;
        mod = modrm >> 6;
        reg = (modrm >> 3) & 7;
        const int rm = modrm & 7;
        if (lock) {
            const uint8_t permission = lock_permission_table[map * 256 + opcode];
            // With mod 3 the operand is a register, and LOCK works only on memory, so that form is
            // refused whatever the table says.
            if (mod == 3 || permission == 0 || (permission == 2 && !lock_reg_allowed(map, opcode, reg))) {
                return -1;
            }
        }
        if (map == 0) {
            switch (opcode) {
            case 0x8F: case 0xC6: case 0xC7:
                if (reg != 0) {
                    return -1;
                }
                break;
            case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
                if (reg == 6) {
                    return -1;
                }
                break;
            case 0xF6: case 0xF7:
                if (reg == 1) {
                    return -1;
                }
                // F7 C0 is TEST EAX with a four-byte immediate, 6 bytes in all, while F7 D0 (reg
                // 2, NOT EAX) ends after 2. Without this step TEST would come out short and
                // decoding would go on inside its immediate.
                if (reg == 0) {
                    operands[1] = opcode == 0xF6 ? Ib : Iz;
                }
                break;
            case 0xFE:
                if (reg > 1) {
                    return -1;
                }
                break;
            case 0xFF:
                // /3 and /5 are the far call and far jump, and /7 is undefined.
                if (reg == 3 || reg == 5 || reg == 7) {
                    return -1;
                }
                break;
            default:
                if (opcode >= 0xD8 && opcode <= 0xDF && x87_rejected(opcode, modrm)) {
                    return -1;
                }
                break;
            }
        }
        if (mod != 3) {
            if (!adsize) {
                // Stays -1 without a SIB byte, so that the base test below cannot match an
                // instruction that has none.
                int base = -1;
                if (rm == 4) {
                    int sib = 0;
                    if (!next_byte(&sib)) {
                        return -1;
                    }
                    modrm_count = 2;
                    base = sib & 7;
                }
                // With mod 0, r/m 5 means an absolute address and SIB base 5 means no base
                // register, and both bring four displacement bytes. In 8B 44 24 08 the ModRM byte
                // 44 gives mod 1 and r/m 4, so one SIB byte and one displacement byte follow: 4
                // bytes in all.
                if ((mod == 0 && rm == 5) || (mod == 0 && base == 5) || mod == 2) {
                    disp_size = 4;
                } else if (mod == 1) {
                    disp_size = 1;
                }
                if (disp_size == 4) {
                    uint32_t value = 0;
                    if (!read_le(4, &value)) {
                        return -1;
                    }
                    // LEA only computes a value, often plain arithmetic, so its displacement need
                    // not be an address in the image.
                    if (!is_lea && !fs && !address_plausible(context, value)) {
                        return -1;
                    }
                    // Only this form names a fixed address. A displacement beside an index
                    // register, as in a table access, does not count as absolute and types no data
                    // later.
                    if (mod == 0 && rm == 5) {
                        absolute = value;
                        absolute_operand = true;
                    }
                }
            } else {
                if (!is_lea && !fs) {
                    return -1;
                }
                // The 16-bit forms have no SIB byte, and their case without a base register is r/m
                // 6 instead of 5, with a two-byte displacement.
                disp_size = (mod == 0 && rm == 6) || mod == 2 ? 2 : mod == 1 ? 1 : 0;
            }
            i += disp_size;
            if (i > limit) {
                return -1;
            }
        }
        for (uint8_t& operand : operands) {
            // mod decides whether a general r/m operand is a register or memory. An operand that
            // allows one of the two only refuses the other: 8D C0 would be LEA with a register
            // source and fails here.
            const int kind = operand >> 4;
            if (kind == K_RM) {
                operand = static_cast<uint8_t>((mod == 3 ? K_RM_REG : K_RM_MEM) << 4 | (operand & 0xF));
            } else if ((kind == K_RM_REG && mod != 3) || (kind == K_RM_MEM && mod == 3)) {
                return -1;
            }
        }
    }

    // Checks on the first byte of the instruction (so only without prefixes).
    if (prefix_count == 0 && map == 0) {
        if (opcode == 0xC2) {
            uint32_t count = 0;
            // The count is only looked at; the operand loop consumes it. C2 08 00 passes, while C2
            // 06 00 (no multiple of 4) and C2 00 00 are refused, as arguments are popped in whole
            // four-byte slots.
            if (!read_le(2, &count) || count % 4 != 0 || count < 4 || count > 256) {
                return -1;
            }
        } else if (opcode == 0xCD) {
            // -1 stands for a number byte that lies beyond the limit; it matches no accepted
            // number, so the instruction is refused.
            const int number = i < limit ? p[i] : -1;
            if (number != 0x06 && number != 0x21 && number != 0x29) {
                return -1;
            }
        } else if (opcode == 0xD4 || opcode == 0xD5) {
            const int base = i < limit ? p[i] : -1;
            if (base != 8 && base != 10 && base != 16) {
                return -1;
            }
        }
    }

    // Operands.
    uint32_t imm_size = 0;
    // Stays DISASM_NONE unless a relative operand sets it, so that offset 0 remains
    // distinguishable from no target.
    uint64_t target = DISASM_NONE;
    for (uint8_t operand : operands) {
        const int kind = operand >> 4;
        const uint32_t size = operand & 0xF;
        // The accumulator moves A0-A3 carry their address without a ModRM byte, so it is checked
        // here. 64 A1 with four zero bytes is read without the check and is 6 bytes long; with 67
        // as well, the offset shrinks to two bytes.
        if (kind == K_IMPLIED && size == S_OFFSET) {
            uint32_t bytes = 4;
            if (!fs) {
                uint32_t value = 0;
                if (adsize || !read_le(4, &value) || !address_plausible(context, value)) {
                    return -1;
                }
            } else if (adsize) {
                bytes = 2;
            }
            disp_size = bytes;
            i += bytes;
        } else if (kind == K_IMM) {
            const uint32_t bytes = operand_bytes(size, opsize);
            uint32_t value = 0;
            if (!read_le(bytes, &value)) {
                return -1;
            }
            // The processor uses only the low five bits of a shift count, so larger counts are
            // rare in compiled code and suggest data.
            if (map == 0 && (opcode == 0xC0 || opcode == 0xC1) && value > 32) {
                return -1;
            }
            // ENTER has two immediates: the first one's bytes are kept in the
            // displacement field (ENTER has none), so that the coded length covers both.
            if (imm_size != 0) {
                // For C8 the first pass sets imm_size to 2; the second moves that into disp_size
                // and sets imm_size to 1. The coded length is then 1 + 2 + 1 = 4.
                disp_size += imm_size;
            }
            imm_size = bytes;
            i += bytes;
        } else if (kind == K_REL) {
            const uint32_t bytes = operand_bytes(size, opsize);
            uint32_t raw = 0;
            if (!read_le(bytes, &raw)) {
                return -1;
            }
            i += bytes;
            const int64_t rel = bytes == 1   ? int64_t{static_cast<int8_t>(raw)}
                                : bytes == 2 ? int64_t{static_cast<int16_t>(raw)}
                                             : int64_t{static_cast<int32_t>(raw)};
            disp_size = bytes;
            // The distance counts from the start of the instruction. i already covers all of it,
            // because a relative offset is the last operand. A target within the instruction
            // itself is refused: EB FE gives -2 + 2 = 0 and fails, whereas EB 00 gives 2, the next
            // instruction, and passes.
            const int64_t distance = rel + i;
            if (distance >= 0 && distance < static_cast<int64_t>(i)) {
                return -1;
            }
            // Computed in 64 bits with a sign, so that a jump to before the image shows up as
            // negative instead of wrapping to a large offset.
            const int64_t destination = int64_t{offset} + distance;
            // A branch may lead into bytes of a section that the file does not give (a
            // packer's jump to the code it has unpacked): the instruction is code, its
            // target is not yet.
            if (destination < 0 || !disasm_in_exec_extent(context, static_cast<uint64_t>(destination))) {
                return -1;
            }
            target = static_cast<uint64_t>(destination);
        }
        if (i > limit) {
            return -1;
        }
    }

    // The instruction must end inside an executable section (where the file's bytes may
    // end before the section does), over bytes that can still be instruction bodies.
    const uint32_t length = i;
    if (!disasm_in_exec_extent(context, uint64_t{offset} + length)) {
        return -1;
    }
    // Starts at 1 because the first byte was checked through DISASM_START at the top.
    for (uint32_t k = 1; k < length; ++k) {
        if ((disasm_flags(context, offset + k) & DISASM_BODY) == 0) {
            return -1;
        }
    }

    // All checks have passed, and the writes begin. The size fields and the flow kind are cleared
    // before the new ones go in; other bits stay. For a CALL with a four-byte offset the fields
    // become opcode 1 and displacement code 3, with the prefix, ModRM and immediate fields 0.
    uint32_t flags = record->flags & ~(DISASM_PREFIX_MASK | 0xFFF0u | DISASM_FLOW_MASK);
    flags |= prefix_count | opcode_count << DISASM_OPCODE_SHIFT | modrm_count << DISASM_MODRM_SHIFT |
             size_code(disp_size) << DISASM_DISP_SHIFT | size_code(imm_size) << DISASM_IMM_SHIFT;
    // Links are stored one higher than the offset, so that 0 can mean no link even though offset 0
    // exists. disasm_link_predecessors takes the 1 off again.
    if (target != DISASM_NONE) {
        record->target = static_cast<uint32_t>(target) + 1;
    }

    // Flow kind.
    uint32_t flow = DISASM_FLOW_OTHER;
    // The map must be part of the test: 0F 70-7F are MMX instructions, and 80-8F in the one-byte
    // map are arithmetic and moves.
    if ((map == 0 && opcode >= 0x70 && opcode <= 0x7F) || (map != 0 && opcode >= 0x80 && opcode <= 0x8F)) {
        flow = DISASM_FLOW_JCC;
    } else if (map == 0 && (opcode == 0xC2 || opcode == 0xC3)) {
        flow = DISASM_FLOW_RET;
    } else if (map == 0 && (opcode == 0xE9 || opcode == 0xEB)) {
        flow = DISASM_FLOW_JMP;
    } else if (map == 0 && opcode == 0xFF && reg == 4) {
        flow = DISASM_FLOW_JMP_INDIRECT;
    }
    // `next` is not set for these kinds, which is how disasm_link_predecessors tells them from
    // instructions that run on. A direct jump still has its target recorded.
    if (flow == DISASM_FLOW_RET || flow == DISASM_FLOW_JMP || flow == DISASM_FLOW_JMP_INDIRECT) {
        // A path ends here: no fall-through successor.
        record->flags = flags | flow << DISASM_FLOW_SHIFT;
        return static_cast<int32_t>(length);
    }
    if (flow == DISASM_FLOW_OTHER) {
        if (map == 0 && opcode == 0xE8) {
            flow = DISASM_FLOW_CALL;
        } else if (map == 0 && opcode == 0xFF && reg == 2) {
            flow = DISASM_FLOW_CALL_INDIRECT;
        } else if (map == 0 && opcode >= 0xD8 && opcode <= 0xDF && prefix_count == 0 && absolute_operand &&
                   disasm_in_code_section(context, absolute)) {
            flow = DISASM_FLOW_X87_DATA;
            // The first access types the constant; a later access of another width
            // leaves it alone (the kinds are an enumeration, not a set of bits).
            const uint32_t kind = x87_data_kind(opcode, reg);
            // `absolute` is an address and records go by image offset, hence the subtraction. D9
            // 05 has reg 0, so the four bytes at its address are typed DISASM_KIND_FLOAT; DD 05
            // would type them DISASM_KIND_DOUBLE.
            disasm_byte* data = disasm_record(context, absolute - context->image_base);
            if (kind != 0 && data != nullptr && disasm_data_kind(data->flags) == 0) {
                data->flags |= kind << DISASM_KIND_SHIFT;
            }
        } else {
            // Reached only by instructions that no case above claimed. The x87 opcodes are cleared
            // in the table, so one without a constant in a code section stays DISASM_FLOW_OTHER.
            const uint8_t neutral = neutral_table[map * 256 + opcode];
            if (neutral == 1 || (neutral == 2 && map == 0 && neutral_for_reg(opcode, reg))) {
                flow = DISASM_FLOW_NEUTRAL;
            }
        }
    }
    record->flags = flags | flow << DISASM_FLOW_SHIFT;
    // Holds the offset behind the instruction plus the 1 that marks a link: at offset 0x1000 with
    // length 5 it is 0x1006, meaning 0x1005. Calls get it too, as execution normally returns
    // there.
    record->next = offset + length + 1;
    return static_cast<int32_t>(length);
}

// Builds for each record the list of instructions that lead to it, all lists lying one after
// another in a single pool. Run it after decoding, since it reads only the links stored by then.
// Returns 0, or -1 when there are too many links or no memory; pred_begin then holds bare counts
// and must not be used as list positions, while the pool and the `linked` flag are as before.
int disasm_link_predecessors(disasm_context* context)
{
    const uint32_t count = context->record_end - context->record_start;
    // Count the links into each record, then place them in decode (ascending) order: a
    // record's fall-through link before its branch link.
    for (uint32_t i = 0; i < count; ++i) {
        context->records[i].pred_begin = 0;
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const disasm_byte& record = context->records[i];
        // Skips bytes where no instruction was decoded and also those that end a path, so a direct
        // jump does not appear among the predecessors of its target. The filling pass must skip
        // exactly the same records.
        if (record.next == 0) {
            continue;
        }
        for (uint32_t link : {record.next, record.target}) {
            disasm_byte* linked = link != 0 ? disasm_record(context, link - 1) : nullptr;
            if (linked != nullptr) {
                // For now pred_begin serves as a counter. A conditional jump to the instruction
                // right behind it counts twice there, once for each link.
                ++linked->pred_begin;
                ++total;
            }
        }
    }
    // Keeps the total within 32 bits, on which the positions in pred_begin and pred_count depend.
    if (total >= DISASM_NONE) {
        LOG_E("too many links (%llu)\n", static_cast<unsigned long long>(total));
        return -1;
    }
    // Asks for at least one slot, so that a null result means failure and not an empty pool.
    uint32_t* pool = static_cast<uint32_t*>(libc::malloc((total != 0 ? total : 1) * sizeof(uint32_t)));
    if (pool == nullptr) {
        LOG_E("failed to allocate %llu predecessor slots\n", static_cast<unsigned long long>(total));
        return -1;
    }
    // pred_begin becomes the end of each list while filling, then its beginning.
    uint32_t running = 0;
    // Counts of 2, 0 and 1 become the ends 2, 2 and 3. After filling they have moved down to the
    // beginnings 0, 2 and 2, so each list ends where the next record's begins, and the last one
    // ends at pred_count.
    for (uint32_t i = 0; i < count; ++i) {
        running += context->records[i].pred_begin;
        context->records[i].pred_begin = running;
    }
    // Each list is filled from its end downwards, so records are visited from last to first, and
    // the target before the fall-through link, to leave the entries in ascending order.
    for (uint32_t i = count; i-- > 0;) {
        const disasm_byte& record = context->records[i];
        if (record.next == 0) {
            continue;
        }
        for (uint32_t link : {record.target, record.next}) {
            disasm_byte* linked = link != 0 ? disasm_record(context, link - 1) : nullptr;
            if (linked != nullptr) {
                // Steps back before storing, since pred_begin still points one past the free slot.
                // The value stored is the predecessor's image offset, not its index in `records`.
                // As many links must be placed as were counted, or a list would run into its
                // neighbour.
                pool[--linked->pred_begin] = context->record_start + i;
            }
        }
    }
    // The former pool is released only now that the new one is complete, so linking can be
    // repeated after more decoding without leaking it.
    libc::free(context->pred_pool);
    context->pred_pool = pool;
    context->pred_count = static_cast<uint32_t>(total);
    context->linked = true;
    return 0;
}

} // namespace ruk::vm
