/* Code discovery fixture: ordinary compiled code (calls, loops, a switch, function
   pointers, floating point) with a block of data placed inside the code section between
   two functions. The data is framed by two 8-byte markers made of opcodes that never
   start an instruction in application code (POP ES, POP SS, POP DS), so that a test can
   find it in the image; none of its bytes may be taken for an instruction start. */
static volatile int sink;

__attribute__((noinline)) static int classify(int value)
{
    switch (value) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 53;
    case 5: return 67;
    case 6: return 79;
    default: return -1;
    }
}

__attribute__((noinline)) static double scale(double value, int times)
{
    double result = value;
    for (int i = 0; i < times; ++i) {
        result = result * 1.0625 + 0.5;
    }
    return result;
}

__attribute__((noinline)) static int add(int a, int b) { return a + b; }
__attribute__((noinline)) static int multiply(int a, int b) { return a * b; }

/* Data in the code section: pointers to code, doubles, a Delphi-style string and a
   Pascal-style string, between 16-byte aligned markers and a run of filler. */
__asm__(".text\n"
        ".p2align 4, 0xcc\n"
        ".globl _disasm_data_block\n"
        "_disasm_data_block:\n"
        ".byte 0x07, 0x17, 0x1f, 0x07, 0x07, 0x1f, 0x17, 0x07\n"
        ".long _add, _multiply, _classify\n"
        ".long 0\n"
        ".quad 0x3FF0000000000000\n"
        ".quad 0x4024000000000000\n"
        ".long 0xFFFFFFFF, 5\n"
        ".ascii \"hello\\0\"\n"
        ".byte 0, 0\n"
        ".byte 4\n"
        ".ascii \"text\"\n"
        ".byte 0, 0, 0\n"
        ".byte 0x1f, 0x17, 0x07, 0x1f, 0x1f, 0x07, 0x17, 0x1f\n"
        ".fill 16, 1, 0xcc\n");

typedef int (*binary_op)(int, int);

int main(void)
{
    binary_op ops[2] = {add, multiply};
    int total = 0;
    for (int i = 0; i < 8; ++i) {
        total += classify(i);
        total = ops[i & 1](total, i + 1);
    }
    sink = total + (int)scale(2.0, total & 7);
    return sink == 0;
}
