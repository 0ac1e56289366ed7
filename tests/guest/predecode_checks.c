/*
 * Code shapes that a whole-module translation must get right, with printed results: a
 * bytecode loop over a dense switch (a jump table), tail calls between functions (jumps
 * at -O2), functions that are reached only through pointers, and calls whose return
 * address is followed by other code. Valid C and C++; calls no library, so the tests can
 * compile it natively as the reference. The output goes through the emit function given.
 */

typedef void (*predecode_emit)(const char *text, int length);

static int pd_format(char *out, long value)
{
    char digits[16];
    int count = 0;
    int length = 0;
    unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
        digits[count++] = (char)('0' + (int)(magnitude % 10u));
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    out[length] = '\0';
    return length;
}

static void pd_line(predecode_emit emit, const char *label, long value)
{
    char text[64];
    int length = 0;
    while (label[length] != '\0') {
        text[length] = label[length];
        ++length;
    }
    text[length++] = '=';
    length += pd_format(text + length, value);
    text[length++] = '\n';
    emit(text, length);
}

/* A small stack machine: one dense switch per instruction. */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_ROT, OP_JNZ, OP_DEC, OP_XOR, OP_SHL, OP_HALT };

static long pd_interpret(const int *code)
{
    long stack[16];
    int sp = 0;
    int pc = 0;
    for (;;) {
        int op = code[pc++];
        switch (op) {
        case OP_PUSH: stack[sp++] = code[pc++]; break;
        case OP_ADD: --sp; stack[sp - 1] += stack[sp]; break;
        case OP_SUB: --sp; stack[sp - 1] -= stack[sp]; break;
        case OP_MUL: --sp; stack[sp - 1] *= stack[sp]; break;
        case OP_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
        case OP_SWAP: { long t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; } break;
        case OP_ROT: {
            long t = stack[sp - 3];
            stack[sp - 3] = stack[sp - 2];
            stack[sp - 2] = stack[sp - 1];
            stack[sp - 1] = t;
        } break;
        case OP_JNZ: { int target = code[pc++]; if (stack[sp - 1] != 0) pc = target; } break;
        case OP_DEC: stack[sp - 1] -= 1; break;
        case OP_XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
        case OP_SHL: --sp; stack[sp - 1] <<= (stack[sp] & 7); break;
        case OP_HALT: return stack[sp - 1];
        default: return -1;
        }
    }
}

/* 2 * (sum of (3i xor 5) for i = 10 .. 1) - 4, on the stack as [total, i]. */
static const int pd_program[] = {
    OP_PUSH, 0, OP_PUSH, 10,
    OP_DUP, OP_PUSH, 3, OP_MUL, OP_PUSH, 5, OP_XOR, /* 4: total i (3i^5) */
    OP_ROT, OP_ADD, OP_SWAP, OP_DEC, OP_JNZ, 4,     /* total' i-1, again while i-1 != 0 */
    OP_SWAP, OP_PUSH, 1, OP_SHL, OP_PUSH, 4, OP_SUB, OP_HALT};

/* Tail calls: each step hands on to the next function with a jump at -O2. */
__attribute__((noinline)) static long pd_collatz(long n, long steps);

__attribute__((noinline)) static long pd_collatz_even(long n, long steps)
{
    return pd_collatz(n / 2, steps + 1);
}

__attribute__((noinline)) static long pd_collatz_odd(long n, long steps)
{
    return pd_collatz(3 * n + 1, steps + 1);
}

__attribute__((noinline)) static long pd_collatz(long n, long steps)
{
    if (n == 1)
        return steps;
    if (n & 1)
        return pd_collatz_odd(n, steps);
    return pd_collatz_even(n, steps);
}

/* Reached only through the table below (no direct call anywhere). */
static long pd_square(long x) { return x * x; }
static long pd_cube(long x) { return x * x * x; }
static long pd_negate(long x) { return -x; }
static long pd_halve(long x) { return x >> 1; }

typedef long (*pd_unary)(long);
static pd_unary pd_table[4] = {pd_square, pd_cube, pd_negate, pd_halve};
static volatile int pd_selector = 3;

/* A call through a pointer in tail position becomes an indirect jump at -O2. */
__attribute__((noinline)) static long pd_apply(int which, long x)
{
    return pd_table[which & 3](x);
}

/* Returns to code that directly follows the call, many times over. */
__attribute__((noinline)) static long pd_twice(long x)
{
    return x + x;
}

void predecode_checks(predecode_emit emit)
{
    long total = 0;
    int i;
    pd_line(emit, "bytecode", pd_interpret(pd_program));
    for (i = 1; i <= 30; ++i)
        total += pd_collatz(i, 0);
    pd_line(emit, "collatz", total);
    total = 0;
    for (i = 0; i < 40; ++i)
        total += pd_apply(i + pd_selector, i - 7);
    pd_line(emit, "pointers", total);
    total = 1;
    for (i = 0; i < 20; ++i)
        total = pd_twice(total) - i;
    pd_line(emit, "calls", total);
}
