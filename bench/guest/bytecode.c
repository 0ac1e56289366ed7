/*
 * CPU benchmark: a small stack-machine interpreter (switch dispatch) running a
 * loop-heavy program: a nested loop that mixes a running value with multiply, shift,
 * xor and a table of variables. Prints one checksum line. Built both as a guest PE and
 * as a native 32-bit Linux program from this one source.
 */
#include "bench_output.h"

enum {
    OP_HALT, OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_MUL, OP_XOR,
    OP_SHR, OP_SHL, OP_DUP, OP_POP, OP_JNZ, OP_JMP, OP_LT
};

#define OUTER 3000
#define INNER 1000

/* vars: 0 outer counter, 1 accumulator, 2 inner counter, 3 sum */
static const int program[] = {
    OP_PUSH, OUTER, OP_STORE, 0,
    OP_PUSH, 1, OP_STORE, 1,
    OP_PUSH, 0, OP_STORE, 3,
    /* 12: outer loop */
    OP_PUSH, INNER, OP_STORE, 2,
    /* 16: inner loop: acc = (acc * 31 + inner) ^ (acc >> 7) */
    OP_LOAD, 1, OP_PUSH, 31, OP_MUL, OP_LOAD, 2, OP_ADD,
    OP_LOAD, 1, OP_SHR, 7, OP_XOR, OP_STORE, 1,
    /* sum += acc < inner << 20 */
    OP_LOAD, 3, OP_LOAD, 1, OP_LOAD, 2, OP_SHL, 20, OP_LT, OP_ADD, OP_STORE, 3,
    OP_LOAD, 2, OP_PUSH, 1, OP_SUB, OP_DUP, OP_STORE, 2, OP_JNZ, 16,
    OP_LOAD, 0, OP_PUSH, 1, OP_SUB, OP_DUP, OP_STORE, 0, OP_JNZ, 12,
    OP_LOAD, 1, OP_LOAD, 3, OP_XOR,
    OP_HALT,
};

static unsigned int run(const int *code)
{
    unsigned int stack[64];
    unsigned int vars[8];
    int sp = 0;
    int pc = 0;
    int i;
    for (i = 0; i < 8; ++i)
        vars[i] = 0;
    for (;;) {
        switch (code[pc++]) {
        case OP_HALT:
            return stack[sp - 1];
        case OP_PUSH:
            stack[sp++] = (unsigned int)code[pc++];
            break;
        case OP_LOAD:
            stack[sp++] = vars[code[pc++]];
            break;
        case OP_STORE:
            vars[code[pc++]] = stack[--sp];
            break;
        case OP_ADD:
            --sp;
            stack[sp - 1] += stack[sp];
            break;
        case OP_SUB:
            --sp;
            stack[sp - 1] -= stack[sp];
            break;
        case OP_MUL:
            --sp;
            stack[sp - 1] *= stack[sp];
            break;
        case OP_XOR:
            --sp;
            stack[sp - 1] ^= stack[sp];
            break;
        case OP_SHR:
            stack[sp - 1] >>= code[pc++];
            break;
        case OP_SHL:
            stack[sp - 1] <<= code[pc++];
            break;
        case OP_DUP:
            stack[sp] = stack[sp - 1];
            ++sp;
            break;
        case OP_POP:
            --sp;
            break;
        case OP_JNZ:
            if (stack[--sp] != 0)
                pc = code[pc];
            else
                ++pc;
            break;
        case OP_JMP:
            pc = code[pc];
            break;
        case OP_LT:
            --sp;
            stack[sp - 1] = stack[sp - 1] < stack[sp];
            break;
        default:
            out("bytecode: bad opcode\n", 21);
            return 0;
        }
    }
}

int main(int argc, char **argv)
{
    print_result("bytecode checksum=", run(program));
    return 0;
}
