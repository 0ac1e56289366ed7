/*
 * CPU benchmark: a register-machine interpreter whose dispatch is one dense switch over
 * 32 opcodes, which the compiler turns into a jump table (an indirect jump through a
 * table of case addresses, indexed by the opcode). The interpreted program mixes a
 * linear congruential generator into a 256-word table and counts comparisons. Prints
 * one checksum line. Built both as a guest PE and as a native Linux program from this
 * one source.
 */
#include "bench_output.h"

enum {
    OP_HALT, OP_MOVI, OP_MOV, OP_ADD, OP_SUB, OP_MUL, OP_AND, OP_OR,
    OP_XOR, OP_SHL, OP_SHR, OP_ROL, OP_ADDI, OP_ANDI, OP_XORI, OP_SHRI,
    OP_LOAD, OP_STORE, OP_INC, OP_DEC, OP_NOT, OP_NEG, OP_SLT, OP_SEQ,
    OP_JMP, OP_JZ, OP_JNZ, OP_MULI, OP_SHLI, OP_MIN, OP_MAX, OP_NOP
};

/* One instruction: opcode, destination, two sources and an immediate. */
#define I(op, a, b, c, imm) { op, a, b, c, imm }

struct insn {
    unsigned char op, a, b, c;
    unsigned int imm;
};

#define ITERATIONS 6000000u

/* r0 counter, r1 generator state, r2 index, r7 sum; r3..r6 scratch. */
static const struct insn program[] = {
    I(OP_MOVI, 0, 0, 0, ITERATIONS),
    I(OP_MOVI, 1, 0, 0, 12345),
    I(OP_MOVI, 2, 0, 0, 0),
    I(OP_MOVI, 7, 0, 0, 0),
    /* 4: loop */
    I(OP_MULI, 3, 1, 0, 1103515245u),
    I(OP_ADDI, 3, 3, 0, 12345),
    I(OP_MOV, 1, 3, 0, 0),
    I(OP_ANDI, 5, 2, 0, 255),
    I(OP_LOAD, 6, 5, 0, 0),
    I(OP_XOR, 6, 6, 3, 0),
    I(OP_SHRI, 4, 6, 0, 5),
    I(OP_ADD, 6, 6, 4, 0),
    I(OP_ROL, 6, 6, 2, 0),
    I(OP_STORE, 0, 5, 6, 0),
    I(OP_SLT, 4, 6, 1, 0),
    I(OP_ADD, 7, 7, 4, 0),
    I(OP_SHLI, 4, 6, 0, 3),
    I(OP_OR, 4, 4, 5, 0),
    I(OP_SUB, 4, 4, 2, 0),
    I(OP_MIN, 5, 4, 6, 0),
    I(OP_MAX, 4, 4, 6, 0),
    I(OP_XORI, 4, 4, 0, 0x5a5a5a5au),
    I(OP_AND, 4, 4, 5, 0),
    I(OP_NOT, 5, 4, 0, 0),
    I(OP_SHL, 5, 5, 2, 0),
    I(OP_SHR, 4, 4, 2, 0),
    I(OP_NEG, 4, 4, 0, 0),
    I(OP_SEQ, 5, 4, 5, 0),
    I(OP_MUL, 5, 5, 3, 0),
    I(OP_ADD, 7, 7, 5, 0),
    I(OP_NOP, 0, 0, 0, 0),
    I(OP_INC, 2, 0, 0, 0),
    I(OP_DEC, 0, 0, 0, 0),
    I(OP_JZ, 0, 0, 0, 35),
    I(OP_JMP, 0, 0, 0, 4),
    /* 35: done */
    I(OP_LOAD, 3, 2, 0, 0),
    I(OP_XOR, 7, 7, 3, 0),
    I(OP_JNZ, 7, 0, 0, 39),
    I(OP_INC, 7, 0, 0, 0),
    /* 39 */
    I(OP_HALT, 7, 0, 0, 0),
};

static unsigned int memory[256];

static unsigned int run(const struct insn *code)
{
    unsigned int r[8];
    unsigned int pc = 0;
    int i;
    for (i = 0; i < 8; ++i)
        r[i] = 0;
    for (;;) {
        const struct insn *in = &code[pc++];
        unsigned int b = r[in->b];
        unsigned int c = r[in->c];
        switch (in->op) {
        case OP_HALT: return r[in->a];
        case OP_MOVI: r[in->a] = in->imm; break;
        case OP_MOV: r[in->a] = b; break;
        case OP_ADD: r[in->a] = b + c; break;
        case OP_SUB: r[in->a] = b - c; break;
        case OP_MUL: r[in->a] = b * c; break;
        case OP_AND: r[in->a] = b & c; break;
        case OP_OR: r[in->a] = b | c; break;
        case OP_XOR: r[in->a] = b ^ c; break;
        case OP_SHL: r[in->a] = b << (c & 31); break;
        case OP_SHR: r[in->a] = b >> (c & 31); break;
        case OP_ROL: r[in->a] = (b << (c & 31)) | (b >> ((32 - (c & 31)) & 31)); break;
        case OP_ADDI: r[in->a] = b + in->imm; break;
        case OP_ANDI: r[in->a] = b & in->imm; break;
        case OP_XORI: r[in->a] = b ^ in->imm; break;
        case OP_SHRI: r[in->a] = b >> (in->imm & 31); break;
        case OP_LOAD: r[in->a] = memory[(b + in->imm) & 255]; break;
        case OP_STORE: memory[(b + in->imm) & 255] = c; break;
        case OP_INC: r[in->a] += 1; break;
        case OP_DEC: r[in->a] -= 1; break;
        case OP_NOT: r[in->a] = ~b; break;
        case OP_NEG: r[in->a] = 0u - b; break;
        case OP_SLT: r[in->a] = b < c; break;
        case OP_SEQ: r[in->a] = b == c; break;
        case OP_JMP: pc = in->imm; break;
        case OP_JZ: if (r[in->a] == 0) pc = in->imm; break;
        case OP_JNZ: if (r[in->a] != 0) pc = in->imm; break;
        case OP_MULI: r[in->a] = b * in->imm; break;
        case OP_SHLI: r[in->a] = b << (in->imm & 31); break;
        case OP_MIN: r[in->a] = b < c ? b : c; break;
        case OP_MAX: r[in->a] = b > c ? b : c; break;
        case OP_NOP: break;
        default:
            out("interp: bad opcode\n", 19);
            return 0;
        }
    }
}

int main(int argc, char **argv)
{
    unsigned int result = run(program);
    unsigned int mix = 0;
    int i;
    for (i = 0; i < 256; ++i)
        mix = (mix << 5 | mix >> 27) ^ memory[i];
    print_result("interp checksum=", result ^ mix);
    return 0;
}
