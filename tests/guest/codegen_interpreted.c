/*
 * Instructions that threaded code has no handler for and the interpreter runs: CMC, PUSH
 * and POP of every 16-bit register, ENTER with nesting levels 0 and 1, DAA, DAS, AAA and
 * AAS, each in loops amid code that runs as threaded code, with the results the processor
 * defines (only the flags each instruction defines are compared), and RDTSC with a REP
 * prefix, whose two reads in a row differ (timing checks divide by the difference, or take
 * none for an emulator that stands still). One line per failed
 * check; exit code = failed checks.
 *
 *   codegen_interpreted            the checks
 *   codegen_interpreted fault      prints "Access violation @ 0x<PUSH DX> (address
 *                                  0x0000000e)", then pushes DX onto a stack at 0x10: the
 *                                  run must end with that line
 *   codegen_interpreted bench      prints the time of 1,000,000 loop iterations with a CMC
 *                                  and without it
 */
#include "guest_check.h"

#define CF 0x001
#define PF 0x004
#define AF 0x010
#define ZF 0x040
#define SF 0x080

__asm__(".text\n"
        /* unsigned cmc_carries(unsigned n): CF starts clear and is complemented n times;
           the count of iterations that end with CF set (LEA and DEC leave CF alone). */
        ".p2align 4\n"
        ".globl _cmc_carries\n"
        "_cmc_carries:\n"
        "    movl 4(%esp), %ecx\n"
        "    xorl %eax, %eax\n"
        "    clc\n"
        "1:  cmc\n"
        "    setc %dl\n"
        "    movzbl %dl, %edx\n"
        "    leal (%eax,%edx), %eax\n"
        "    decl %ecx\n"
        "    jnz 1b\n"
        "    ret\n"
        /* unsigned plain_loop(unsigned n): the same loop without the CMC. */
        ".p2align 4\n"
        ".globl _plain_loop\n"
        "_plain_loop:\n"
        "    movl 4(%esp), %ecx\n"
        "    xorl %eax, %eax\n"
        "    clc\n"
        "1:  setc %dl\n"
        "    movzbl %dl, %edx\n"
        "    leal (%eax,%edx), %eax\n"
        "    decl %ecx\n"
        "    jnz 1b\n"
        "    ret\n"
        /* void push_pop16(void): pushes AX CX DX BX SP BP SI DI (16 bits each) and pops
           them into other registers' low halves and memory: pp_words = the eight popped
           words (SP's as the fourth), pp_esp = ESP in front of the pushes, pp_left = the
           bytes the pops left on the stack (0). */
        ".p2align 4\n"
        ".globl _push_pop16\n"
        "_push_pop16:\n"
        "    pushl %ebx\n"
        "    pushl %ebp\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl $0xA1A10001, %eax\n"
        "    movl $0xC2C20002, %ecx\n"
        "    movl $0xD3D30003, %edx\n"
        "    movl $0xB4B40004, %ebx\n"
        "    movl $0xE5E50005, %ebp\n"
        "    movl $0xF6F60006, %esi\n"
        "    movl $0x07070007, %edi\n"
        "    movl %esp, _pp_esp\n"
        "    pushw %ax\n"
        "    pushw %cx\n"
        "    pushw %dx\n"
        "    pushw %bx\n"
        "    pushw %sp\n"
        "    pushw %bp\n"
        "    pushw %si\n"
        "    pushw %di\n"
        "    xorl %eax, %eax\n"
        "    xorl %ecx, %ecx\n"
        "    xorl %edx, %edx\n"
        "    xorl %ebx, %ebx\n"
        "    xorl %ebp, %ebp\n"
        "    xorl %esi, %esi\n"
        "    xorl %edi, %edi\n"
        "    popw %ax\n"            /* DI's */
        "    popw %cx\n"            /* SI's */
        "    popw %dx\n"            /* BP's */
        "    popw %bx\n"            /* SP's */
        "    popw %bp\n"            /* BX's */
        "    popw %si\n"            /* DX's */
        "    popw %di\n"            /* CX's */
        "    popw _pp_words+28\n"   /* AX's */
        "    movl %eax, _pp_words+0\n"
        "    movl %ecx, _pp_words+4\n"
        "    movl %edx, _pp_words+8\n"
        "    movl %ebx, _pp_words+12\n"
        "    movl %ebp, _pp_words+16\n"
        "    movl %esi, _pp_words+20\n"
        "    movl %edi, _pp_words+24\n"
        "    movl _pp_esp, %eax\n"
        "    subl %esp, %eax\n"
        "    movl %eax, _pp_left\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebp\n"
        "    popl %ebx\n"
        "    ret\n"
        /* void enter_frames(unsigned out[8]): ENTER 16,0 and ENTER 8,1, each with the ESP
           in front of it, the EBP and ESP behind it and the words it pushed; LEAVE after
           each. */
        ".p2align 4\n"
        ".globl _enter_frames\n"
        "_enter_frames:\n"
        "    pushl %ebp\n"
        "    pushl %ebx\n"
        "    movl 12(%esp), %ebx\n"
        "    movl $0x5A5A5A5A, %ebp\n"
        "    movl %esp, 0(%ebx)\n"
        "    enter $16, $0\n"
        "    movl %ebp, 4(%ebx)\n"
        "    movl %esp, 8(%ebx)\n"
        "    movl 0(%ebp), %eax\n"  /* the EBP it pushed */
        "    movl %eax, 12(%ebx)\n"
        "    leave\n"
        "    movl %esp, 16(%ebx)\n"
        "    enter $8, $1\n"
        "    movl %ebp, 20(%ebx)\n"
        "    movl %esp, 24(%ebx)\n"
        "    movl -4(%ebp), %eax\n" /* the frame pointer level 1 pushed */
        "    movl %eax, 28(%ebx)\n"
        "    leave\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n"
        /* unsigned bcd_add(unsigned a, unsigned b): AX = a, ADD AL, b, DAA; (flags << 16) |
           AX. bcd_sub likewise with SUB and DAS; ascii_add with ADD and AAA; ascii_sub
           with SUB and AAS. */
        ".p2align 4\n"
        ".globl _bcd_add\n"
        "_bcd_add:\n"
        "    movl 4(%esp), %eax\n"
        "    addb 8(%esp), %al\n"
        "    daa\n"
        "    jmp 9f\n"
        ".globl _bcd_sub\n"
        "_bcd_sub:\n"
        "    movl 4(%esp), %eax\n"
        "    subb 8(%esp), %al\n"
        "    das\n"
        "    jmp 9f\n"
        ".globl _ascii_add\n"
        "_ascii_add:\n"
        "    movl 4(%esp), %eax\n"
        "    addb 8(%esp), %al\n"
        "    aaa\n"
        "    jmp 9f\n"
        ".globl _ascii_sub\n"
        "_ascii_sub:\n"
        "    movl 4(%esp), %eax\n"
        "    subb 8(%esp), %al\n"
        "    aas\n"
        "9:  pushfl\n"
        "    popl %edx\n"
        "    shll $16, %edx\n"
        "    movzwl %ax, %eax\n"
        "    orl %edx, %eax\n"
        "    ret\n"
        /* void push_dx_on(unsigned stack): ESP = stack, then PUSH DX. */
        ".p2align 4\n"
        ".globl _push_dx_on\n"
        "_push_dx_on:\n"
        "    movl 4(%esp), %esp\n"
        ".globl _push_dx_at\n"
        "_push_dx_at:\n"
        "    pushw %dx\n"
        "    ret\n");

unsigned cmc_carries(unsigned n);
unsigned plain_loop(unsigned n);
void push_pop16(void);
unsigned pp_words[8], pp_esp, pp_left;
void enter_frames(unsigned out[8]);
unsigned bcd_add(unsigned a, unsigned b);
unsigned bcd_sub(unsigned a, unsigned b);
unsigned ascii_add(unsigned a, unsigned b);
unsigned ascii_sub(unsigned a, unsigned b);
void push_dx_on(unsigned stack);
extern char push_dx_at[];

struct adjust_case {
    unsigned (*run)(unsigned a, unsigned b);
    unsigned a, b;
    unsigned ax;    /* AX after the adjustment */
    unsigned flags; /* the defined flags after it */
    unsigned defined;
};

/* The defined flags: DAA and DAS set CF, AF, SF, ZF and PF; AAA and AAS only AF and CF. */
#define DECIMAL (CF | AF | SF | ZF | PF)
#define ASCII (CF | AF)

static const struct adjust_case adjust_cases[] = {
    /* 0x79 + 0x35 = 0xAE: both digits adjust; 114 decimal leaves 14 and a carry (even
       parity). */
    {bcd_add, 0x79, 0x35, 0x14, CF | AF | PF, DECIMAL},
    /* 0x38 + 0x45 = 0x7D: the low digit adjusts to 0x83 (odd parity: PF clear). */
    {bcd_add, 0x38, 0x45, 0x83, AF | SF, DECIMAL},
    /* 0x99 + 0x01 = 0x9A: 100 decimal, 00 and a carry. */
    {bcd_add, 0x99, 0x01, 0x00, CF | AF | ZF | PF, DECIMAL},
    /* 0x12 + 0x34 = 0x46: nothing to adjust (odd parity). */
    {bcd_add, 0x12, 0x34, 0x46, 0, DECIMAL},
    /* 0x35 - 0x47 = 0xEE with a borrow: 35 - 47 = -12, 88 and a borrow (even parity). */
    {bcd_sub, 0x35, 0x47, 0x88, CF | AF | SF | PF, DECIMAL},
    /* 0x46 - 0x12 = 0x34: nothing to adjust (odd parity). */
    {bcd_sub, 0x46, 0x12, 0x34, 0, DECIMAL},
    /* 0x40 - 0x01 = 0x3F: the low digit adjusts to 0x39 (even parity). */
    {bcd_sub, 0x40, 0x01, 0x39, AF | PF, DECIMAL},
    /* 8 + 7 = 0x0F: 15 is AH 1, AL 5. */
    {ascii_add, 0x0008, 0x07, 0x0105, CF | AF, ASCII},
    /* 4 + 3: 7, nothing to adjust. */
    {ascii_add, 0x0004, 0x03, 0x0007, 0, ASCII},
    /* 9 + 9 = 0x12 with a half carry: 18 is AH 1, AL 8. */
    {ascii_add, 0x0009, 0x09, 0x0108, CF | AF, ASCII},
    /* 12 - 5 in unpacked digits (AH 1, AL 2): AH 0, AL 7. */
    {ascii_sub, 0x0102, 0x05, 0x0007, CF | AF, ASCII},
    /* 8 - 3: 5, nothing to adjust. */
    {ascii_sub, 0x0008, 0x03, 0x0005, 0, ASCII},
};

static void check_adjustments(void)
{
    unsigned round, i;
    for (round = 0; round < 200; ++round) {
        for (i = 0; i < sizeof adjust_cases / sizeof adjust_cases[0]; ++i) {
            const struct adjust_case *c = &adjust_cases[i];
            unsigned result = c->run(c->a, c->b);
            if ((result & 0xFFFF) != c->ax || ((result >> 16) & c->defined) != c->flags) {
                print("adjustment case ");
                print_hex8(i);
                print(" gives ");
                print_hex8(result);
                print("\r\n");
                CHECK(0);
                return;
            }
        }
    }
}

static void check_push_pop16(void)
{
    static const unsigned expected[8] = {0x0007, 0x0006, 0x0005, 0, 0x0004, 0x0003, 0x0002, 0x0001};
    unsigned round, i;
    for (round = 0; round < 200; ++round) {
        for (i = 0; i < 8; ++i)
            pp_words[i] = 0xFFFFFFFF;
        push_pop16();
        for (i = 0; i < 8; ++i) {
            /* 16-bit pops leave the upper halves (zero, or the word's own memory) alone. */
            unsigned upper = i == 7 ? 0xFFFF0000 : 0;
            if (i == 3) /* SP as it was when pushed: four words below the saved ESP */
                CHECK(pp_words[3] == ((pp_esp - 8) & 0xFFFF));
            else
                CHECK(pp_words[i] == (upper | expected[i]));
        }
        CHECK(pp_left == 0);
        if (failures)
            return;
    }
}

static void check_enter(void)
{
    unsigned round;
    for (round = 0; round < 200; ++round) {
        unsigned out[8];
        enter_frames(out);
        /* ENTER 16, 0: EBP pushed, EBP = its slot, 16 bytes below it. */
        CHECK(out[1] == out[0] - 4);
        CHECK(out[2] == out[0] - 4 - 16);
        CHECK(out[12 / 4] == 0x5A5A5A5A);
        CHECK(out[4] == out[0]); /* LEAVE undid it */
        /* ENTER 8, 1: EBP pushed, then the new frame pointer itself, 8 bytes below. */
        CHECK(out[5] == out[0] - 4);
        CHECK(out[6] == out[0] - 8 - 8);
        CHECK(out[7] == out[0] - 4);
        if (failures)
            return;
    }
}

static void bench(void)
{
    LARGE_INTEGER frequency, t0, t1, t2;
    unsigned a, b;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t0);
    a = cmc_carries(1000000);
    QueryPerformanceCounter(&t1);
    b = plain_loop(1000000);
    QueryPerformanceCounter(&t2);
    print("with CMC: ");
    print_number((unsigned)((t1.QuadPart - t0.QuadPart) * 1000000 / frequency.QuadPart));
    print(" us, without: ");
    print_number((unsigned)((t2.QuadPart - t1.QuadPart) * 1000000 / frequency.QuadPart));
    print(" us\r\n");
    CHECK(a == 500000 && b == 0);
}

/* unsigned prefixed_rdtsc_delta(void): the low halves of two REP RDTSC reads in a row, the
   second minus the first. */
__asm__(".text\n"
        ".globl _prefixed_rdtsc_delta\n"
        "_prefixed_rdtsc_delta:\n"
        "    .byte 0xf3, 0x0f, 0x31\n"
        "    movl %eax, %ecx\n"
        "    .byte 0xf3, 0x0f, 0x31\n"
        "    subl %ecx, %eax\n"
        "    ret\n");
unsigned prefixed_rdtsc_delta(void);

int main(int argc, char **argv)
{
    check_start();
    if (argc == 2 && same_text(argv[1], "fault")) {
        print("Access violation @ 0x");
        print_hex8((unsigned)push_dx_at);
        print(" (address 0x0000000e)\r\n");
        push_dx_on(0x10);
        return 2;
    }
    if (argc == 2 && same_text(argv[1], "bench")) {
        bench();
        return check_finish("codegen_interpreted");
    }
    CHECK(cmc_carries(1) == 1);
    CHECK(cmc_carries(2) == 1);
    CHECK(cmc_carries(1001) == 501);
    CHECK(cmc_carries(100000) == 50000);
    check_push_pop16();
    check_enter();
    check_adjustments();
    CHECK(prefixed_rdtsc_delta() != 0);
    return check_finish("codegen_interpreted");
}
