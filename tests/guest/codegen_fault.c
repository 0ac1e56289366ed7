/*
 * A guest fault in code that has run hot, for the run's error line to name: the case given
 * as the first argument ("straight", "store", "compare" or "loop") runs its routine many
 * times over valid pointers, prints "Access violation @ 0x<faulting instruction> (address
 * 0x<address it reads or writes>)" to standard output, the line the run must end with, and
 * runs it once more with the pointer 0x10 (guest page 0 is never accessible).
 * Exit code 1 for an unknown case, 2 when the faulting run returned.
 */
#include "guest_check.h"

__asm__(".text\n"
        /* int fault_straight(int **p): a load through p[5] amid a straight run. */
        ".p2align 4\n"
        ".globl _fault_straight\n"
        "_fault_straight:\n"
        "    movl 4(%esp), %edx\n"
        "    movl 20(%edx), %edx\n"
        "    movl $1, %eax\n"
        "    addl $2, %eax\n"
        "    leal 3(%eax), %ecx\n"
        ".globl _fault_straight_at\n"
        "_fault_straight_at:\n"
        "    movl (%edx), %ecx\n"
        "    addl %ecx, %eax\n"
        "    shll $1, %eax\n"
        "    ret\n"
        /* int fault_store(int **p): a store through p[5] amid a straight run. */
        ".p2align 4\n"
        ".globl _fault_store\n"
        "_fault_store:\n"
        "    movl 4(%esp), %edx\n"
        "    movl 20(%edx), %edx\n"
        "    movl $1, %eax\n"
        "    incl %eax\n"
        ".globl _fault_store_at\n"
        "_fault_store_at:\n"
        "    movl %eax, 4(%edx)\n"
        "    incl %eax\n"
        "    ret\n"
        /* int fault_compare(int **p): CMP [p[5]], 5 with its conditional jump. */
        ".p2align 4\n"
        ".globl _fault_compare\n"
        "_fault_compare:\n"
        "    movl 4(%esp), %edx\n"
        "    movl 20(%edx), %edx\n"
        "    movl $1, %eax\n"
        ".globl _fault_compare_at\n"
        "_fault_compare_at:\n"
        "    cmpl $5, (%edx)\n"
        "    jne 1f\n"
        "    incl %eax\n"
        "1:  ret\n"
        /* int fault_loop(int **p): the sum of *p[63] down to *p[0]. */
        ".p2align 4\n"
        ".globl _fault_loop\n"
        "_fault_loop:\n"
        "    pushl %ebx\n"
        "    movl 8(%esp), %ebx\n"
        "    movl $64, %ecx\n"
        "    xorl %eax, %eax\n"
        "1:  movl -4(%ebx,%ecx,4), %edx\n"
        ".globl _fault_loop_at\n"
        "_fault_loop_at:\n"
        "    addl (%edx), %eax\n"
        "    decl %ecx\n"
        "    jnz 1b\n"
        "    popl %ebx\n"
        "    ret\n");

int fault_straight(int **p), fault_store(int **p), fault_compare(int **p), fault_loop(int **p);
extern unsigned char fault_straight_at[], fault_store_at[], fault_compare_at[], fault_loop_at[];

typedef int (*case_fn)(int **);

static const struct {
    const char *name;
    case_fn run;
    unsigned char *at;
    DWORD address;
} cases[] = {
    {"straight", fault_straight, fault_straight_at, 0x10},
    {"store", fault_store, fault_store_at, 0x14},
    {"compare", fault_compare, fault_compare_at, 0x10},
    {"loop", fault_loop, fault_loop_at, 0x10},
};

static int values[64][2];
static int *pointers[64];
static volatile int sink;

int main(int argc, char **argv)
{
    DWORD c, i;
    check_start();
    for (i = 0; i < 64; ++i) {
        values[i][0] = (int)i;
        pointers[i] = values[i];
    }
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        if (argc < 2 || !same_text(argv[1], cases[c].name))
            continue;
        for (i = 0; i < 1000; ++i)
            sink = cases[c].run(pointers);
        print("Access violation @ 0x");
        print_hex8((DWORD)cases[c].at);
        print(" (address 0x");
        print_hex8(cases[c].address);
        print(")\r\n");
        FlushFileBuffers(GetStdHandle(STD_OUTPUT_HANDLE));
        pointers[5] = (int *)0x10;
        sink = cases[c].run(pointers);
        return 2;
    }
    return 1;
}
