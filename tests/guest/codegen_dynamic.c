/*
 * Control flow and code that the translator must follow exactly as guest memory says,
 * checked from inside the guest after the code has run often enough to be hot:
 *   - loops whose instructions are patched between runs (in .text made writable and in a
 *     copy in VirtualAlloc memory), and loops that patch their own body while they run;
 *   - stores into the instruction directly behind them and a few instructions ahead, and a
 *     called routine that patches the instruction at its return address;
 *   - code written into memory, entered by CALL and by JMP, rewritten and entered again;
 *   - JMP [EAX*4 + table] with tables in .text that code discovery finds (bounded to four
 *     entries by CMP EAX, 3 / JA), reached with in-range indexes, with an index beyond
 *     the discovered count over a path without the guard, and after the program rewrote
 *     table entries; one table lies next to its code, one on a page of its own;
 *   - RET to a return address rewritten on the stack, RET imm16, deep recursion, a return
 *     straight out of many nested calls to a saved stack pointer, and two coroutines that
 *     switch stacks and so always return into the other one's frame.
 * Only the imports that the unit tests' in-process loader binds are used. Every failed
 * check prints a line; the exit code is the number of failed checks.
 */
#include "guest_check.h"

__asm__(".text\n"
        ".p2align 12\n"
        ".globl _dyn_text_begin\n"
        "_dyn_text_begin:\n"

        /* int hot_sum(int n): n passes of ADD EAX, imm32 (imm32 = 1 as built). */
        ".globl _hot_sum\n"
        "_hot_sum:\n"
        "    movl 4(%esp), %ecx\n"
        "    xorl %eax, %eax\n"
        ".globl _hot_sum_add\n"
        "_hot_sum_add:\n"
        "    .byte 0x05\n"
        "    .long 1\n"
        "    decl %ecx\n"
        "    jnz _hot_sum_add\n"
        "    ret\n"
        ".globl _hot_sum_end\n"
        "_hot_sum_end:\n"

        /* int loop_patch_ahead(int n): every pass stores its counter into the operand of
           the MOV EDX, imm32 further on in the same body and adds what it loads:
           n + (n - 1) + ... + 1. */
        ".p2align 4\n"
        ".globl _loop_patch_ahead\n"
        "_loop_patch_ahead:\n"
        "    movl 4(%esp), %ecx\n"
        "    xorl %eax, %eax\n"
        "1:  movl %ecx, 2f+1\n"
        "    leal 1(%ecx), %edx\n"
        "2:  .byte 0xBA\n"
        "    .long 0\n"
        "    addl %edx, %eax\n"
        "    decl %ecx\n"
        "    jnz 1b\n"
        "    ret\n"

        /* int loop_patch_behind(int n): ADD EAX, 1 at the head of the body; in the pass
           whose counter is n / 2 the loop turns it into ADD EAX, 2 for the passes after. */
        ".p2align 4\n"
        ".globl _loop_patch_behind\n"
        "_loop_patch_behind:\n"
        "    movl 4(%esp), %ecx\n"
        "    movl %ecx, %edx\n"
        "    shrl $1, %edx\n"
        "    xorl %eax, %eax\n"
        "    movb $1, 3f+2\n"
        "3:  .byte 0x83, 0xC0, 0x01\n"
        "    cmpl %edx, %ecx\n"
        "    jne 4f\n"
        "    movb $2, 3b+2\n"
        "4:  decl %ecx\n"
        "    jnz 3b\n"
        "    ret\n"

        /* int patch_next(int value): stores the low byte of value into the imm8 of the
           ADD EAX, imm8 directly behind the store; 0x100 + that byte (below 0x80). */
        ".p2align 4\n"
        ".globl _patch_next\n"
        "_patch_next:\n"
        "    movl 4(%esp), %ecx\n"
        "    movl $0x100, %eax\n"
        "    movb %cl, 5f+2\n"
        "5:  .byte 0x83, 0xC0, 0x00\n"
        "    ret\n"

        /* int patch_opcode(int a, int b, int opcode): writes opcode (0x01 ADD, 0x29 SUB)
           over the opcode of "op EAX, EDX" two instructions ahead: a + b or a - b. */
        ".p2align 4\n"
        ".globl _patch_opcode\n"
        "_patch_opcode:\n"
        "    movl 4(%esp), %eax\n"
        "    movl 8(%esp), %edx\n"
        "    movl 12(%esp), %ecx\n"
        "    movb %cl, 6f\n"
        "    nop\n"
        "6:  .byte 0x01, 0xD0\n"
        "    ret\n"

        /* int patch_return_site(int value): calls a routine that writes value into the
           operand of the MOV EAX, imm32 at its return address; what that MOV loads. */
        ".p2align 4\n"
        ".globl _patch_return_site\n"
        "_patch_return_site:\n"
        "    movl 4(%esp), %ecx\n"
        "    call 7f\n"
        "    .byte 0xB8\n"
        "    .long 0\n"
        "    ret\n"
        "7:  movl (%esp), %edx\n"
        "    movl %ecx, 1(%edx)\n"
        "    ret\n"

        /* int jump_to(void *code): enters code with a JMP; its RET returns to our caller. */
        ".p2align 4\n"
        ".globl _jump_to\n"
        "_jump_to:\n"
        "    movl 4(%esp), %eax\n"
        "    jmp *%eax\n"

        /* Jump tables. jt_near(i) / jt_far(i): CMP EAX, 3 / JA default / JMP [EAX*4 +
           table]; jt_near_any(i) / jt_far_any(i) enter the same JMP without the guard.
           The cases return 100 + their number; each table holds cases 0 to 4. */
        ".p2align 4\n"
        ".globl _jt_near\n"
        "_jt_near:\n"
        "    movl 4(%esp), %eax\n"
        "    cmpl $3, %eax\n"
        "    ja 8f\n"
        "_jt_near_jump:\n"
        "    jmp *_jt_near_table(,%eax,4)\n"
        "8:  movl $-1, %eax\n"
        "    ret\n"
        ".globl _jt_near_any\n"
        "_jt_near_any:\n"
        "    movl 4(%esp), %eax\n"
        "    jmp _jt_near_jump\n"
        ".p2align 4\n"
        ".globl _jt_far\n"
        "_jt_far:\n"
        "    movl 4(%esp), %eax\n"
        "    cmpl $3, %eax\n"
        "    ja 8f\n"
        "_jt_far_jump:\n"
        "    jmp *_jt_far_table(,%eax,4)\n"
        "8:  movl $-1, %eax\n"
        "    ret\n"
        ".globl _jt_far_any\n"
        "_jt_far_any:\n"
        "    movl 4(%esp), %eax\n"
        "    jmp _jt_far_jump\n"
        ".globl _jt_case0, _jt_case1, _jt_case2, _jt_case3, _jt_case4, _jt_case5, _jt_case6\n"
        "_jt_case0: movl $100, %eax\n ret\n"
        "_jt_case1: movl $101, %eax\n ret\n"
        "_jt_case2: movl $102, %eax\n ret\n"
        "_jt_case3: movl $103, %eax\n ret\n"
        "_jt_case4: movl $104, %eax\n ret\n"
        "_jt_case5: movl $105, %eax\n ret\n"
        "_jt_case6: movl $106, %eax\n ret\n"
        ".p2align 2, 0xcc\n"
        ".globl _jt_near_table\n"
        "_jt_near_table:\n"
        "    .long _jt_case0, _jt_case1, _jt_case2, _jt_case3, _jt_case4\n"

        /* int return_rewritten(void): the callee overwrites its return address with that
           of a MOV EAX, 2: 2. */
        ".p2align 4, 0xcc\n"
        ".globl _return_rewritten\n"
        "_return_rewritten:\n"
        "    call 1f\n"
        "    movl $1, %eax\n"
        "    ret\n"
        "2:  movl $2, %eax\n"
        "    ret\n"
        "1:  movl $2b, (%esp)\n"
        "    ret\n"

        /* int return_skipped(void): the callee adds 5 to its return address, which skips
           the MOV EAX, 1 there: 3. */
        ".p2align 4\n"
        ".globl _return_skipped\n"
        "_return_skipped:\n"
        "    movl $3, %eax\n"
        "    call 1f\n"
        "    movl $1, %eax\n"
        "    ret\n"
        "1:  addl $5, (%esp)\n"
        "    ret\n"

        /* int ret_imm_balanced(int a, int b, int c): a - b + c through a routine that
           returns with RET 12; -1 when the stack pointer is not where it was. */
        ".p2align 4\n"
        ".globl _ret_imm_balanced\n"
        "_ret_imm_balanced:\n"
        "    movl %esp, %edx\n"
        "    pushl 12(%esp)\n"
        "    pushl 12(%esp)\n"
        "    pushl 12(%esp)\n"
        "    call 1f\n"
        "    cmpl %esp, %edx\n"
        "    je 2f\n"
        "    movl $-1, %eax\n"
        "2:  ret\n"
        "1:  movl 4(%esp), %eax\n"
        "    subl 8(%esp), %eax\n"
        "    addl 12(%esp), %eax\n"
        "    ret $12\n"

        /* int recurse(int n): n + (n - 1) + ... + 1 through n nested calls. */
        ".p2align 4\n"
        ".globl _recurse\n"
        "_recurse:\n"
        "    movl 4(%esp), %ecx\n"
        "1:  testl %ecx, %ecx\n"
        "    jz 2f\n"
        "    pushl %ecx\n"
        "    decl %ecx\n"
        "    call 1b\n"
        "    popl %ecx\n"
        "    addl %ecx, %eax\n"
        "    ret\n"
        "2:  xorl %eax, %eax\n"
        "    ret\n"

        /* int escape(int depth): depth nested calls; the innermost reloads the stack
           pointer saved on entry and returns from there to escape's caller: 1000 + depth. */
        ".p2align 4\n"
        ".globl _escape\n"
        "_escape:\n"
        "    movl 4(%esp), %ecx\n"
        "    movl %esp, _escape_sp\n"
        "    call 1f\n"
        "    movl $-1, %eax\n"
        "    ret\n"
        "1:  decl %ecx\n"
        "    jz 2f\n"
        "    pushl %ecx\n"
        "    call 1b\n"
        "    movl $-2, %eax\n"
        "    ret\n"
        "2:  movl _escape_sp, %esp\n"
        "    movl $1000, %eax\n"
        "    addl 4(%esp), %eax\n"
        "    ret\n"

        /* void switch_stack(void **save, void *next): saves the callee-saved registers and
           the stack pointer into *save, then resumes the stack next (its registers on top,
           then the address to return to). */
        ".p2align 4\n"
        ".globl _switch_stack\n"
        "_switch_stack:\n"
        "    movl 4(%esp), %eax\n"
        "    movl 8(%esp), %edx\n"
        "    pushl %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    movl %esp, (%eax)\n"
        "    movl %edx, %esp\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    popl %ebp\n"
        "    ret\n"

        /* Room for code the program writes into its own section. */
        ".p2align 4, 0xcc\n"
        ".globl _text_scratch\n"
        "_text_scratch:\n"
        "    xorl %eax, %eax\n"
        "    ret\n"
        "    .fill 126, 1, 0xcc\n"

        /* The second table, on a page that holds no code. */
        ".p2align 12, 0xcc\n"
        ".globl _jt_far_table\n"
        "_jt_far_table:\n"
        "    .long _jt_case0, _jt_case1, _jt_case2, _jt_case3, _jt_case4\n"
        ".p2align 12, 0xcc\n"
        ".globl _dyn_text_end\n"
        "_dyn_text_end:\n");

extern unsigned char dyn_text_begin[], dyn_text_end[];
extern unsigned char hot_sum_add[], hot_sum_end[], text_scratch[];
extern DWORD jt_near_table[], jt_far_table[];
int hot_sum(int n);
int loop_patch_ahead(int n);
int loop_patch_behind(int n);
int patch_next(int value);
int patch_opcode(int a, int b, int opcode);
int patch_return_site(int value);
int jump_to(void *code);
int jt_near(int i);
int jt_near_any(int i);
int jt_far(int i);
int jt_far_any(int i);
void jt_case0(void), jt_case1(void), jt_case2(void), jt_case3(void), jt_case4(void), jt_case5(void),
    jt_case6(void);
int return_rewritten(void);
int return_skipped(void);
int ret_imm_balanced(int a, int b, int c);
int recurse(int n);
int escape(int depth);
void switch_stack(void **save, void *next);

void *escape_sp;

typedef int (*int_fn)(int);
typedef int (*void_fn)(void);

/* Enough runs of a routine for it to count as hot. */
#define HOT 200

/* A failed check with what the value was and what it should have been; the checks run
   in loops, so only the first failures are printed. */
static void expect_value(const char *what, int got, int expected, int line)
{
    if (got == expected)
        return;
    if (++failures > 20)
        return;
    print("FAIL line ");
    print_number((DWORD)line);
    print(": ");
    print(what);
    print(" gave ");
    print_number((DWORD)got);
    print(", not ");
    print_number((DWORD)expected);
    print("\r\n");
}

#define EXPECT_VALUE(what, got, expected) expect_value(what, (int)(got), (int)(expected), __LINE__)

static void put_u32(unsigned char *p, DWORD value)
{
    volatile unsigned char *q = p;
    q[0] = (unsigned char)value;
    q[1] = (unsigned char)(value >> 8);
    q[2] = (unsigned char)(value >> 16);
    q[3] = (unsigned char)(value >> 24);
}

static void copy_bytes(unsigned char *to, const unsigned char *from, DWORD n)
{
    volatile unsigned char *q = to;
    DWORD i;
    for (i = 0; i < n; ++i)
        q[i] = from[i];
}

/* Calls through pointers the compiler cannot see through. */
static int call_int(void *code, int argument)
{
    int_fn volatile f = (int_fn)code;
    return f(argument);
}

static int call_void(void *code)
{
    void_fn volatile f = (void_fn)code;
    return f();
}

/* A loop patched between runs: the ADD's immediate in .text, then in a copy of the
   routine in VirtualAlloc memory. */
static void check_hot_loops(unsigned char *page)
{
    unsigned char *copy = page + 0x200;
    int i;
    for (i = 0; i < HOT; ++i)
        EXPECT_VALUE("hot_sum before the patch", hot_sum(1000), 1000);
    put_u32(hot_sum_add + 1, 3);
    EXPECT_VALUE("hot_sum with ADD EAX, 3", hot_sum(1000), 3000);
    put_u32(hot_sum_add + 1, 1);
    EXPECT_VALUE("hot_sum restored", hot_sum(1000), 1000);

    copy_bytes(copy, (unsigned char *)hot_sum, (DWORD)(hot_sum_end - (unsigned char *)hot_sum));
    for (i = 0; i < HOT; ++i)
        EXPECT_VALUE("copied hot_sum", call_int(copy, 500), 500);
    put_u32(copy + (hot_sum_add - (unsigned char *)hot_sum) + 1, 7);
    EXPECT_VALUE("copied hot_sum with ADD EAX, 7", call_int(copy, 500), 3500);
    EXPECT_VALUE("hot_sum in .text untouched by the copy's patch", hot_sum(10), 10);
}

/* Loops that patch their own body while they run, and stores into code just ahead. */
static void check_patches_while_running(void)
{
    int i;
    for (i = 0; i < HOT; ++i) {
        int n = 100 + i;
        int half = n / 2;
        EXPECT_VALUE("loop patching the MOV ahead", loop_patch_ahead(n), n * (n + 1) / 2);
        EXPECT_VALUE("loop patching the ADD behind", loop_patch_behind(n), (n - half) + 1 + 2 * (half - 1));
        EXPECT_VALUE("store into the next instruction", patch_next(i % 128), 0x100 + i % 128);
        EXPECT_VALUE("ADD written two instructions ahead", patch_opcode(1000, i, 0x01), 1000 + i);
        EXPECT_VALUE("SUB written two instructions ahead", patch_opcode(1000, i, 0x29), 1000 - i);
        EXPECT_VALUE("callee patching its return site", patch_return_site(i * 7), i * 7);
    }
}

/* Writes "mov ecx, count / xor eax, eax / L: add eax, step / dec ecx / jnz L / ret". */
static void write_summer(unsigned char *p, DWORD count, DWORD step)
{
    volatile unsigned char *q = p;
    q[0] = 0xB9;
    put_u32(p + 1, count);
    q[5] = 0x31;
    q[6] = 0xC0;
    q[7] = 0x05;
    put_u32(p + 8, step);
    q[12] = 0x49;
    q[13] = 0x75;
    q[14] = 0xF8;
    q[15] = 0xC3;
}

/* Code written into memory as an unpacker does, entered by CALL and JMP, rewritten whole
   and in part, and entered again. */
static void check_written_code(unsigned char *page)
{
    unsigned char *const places[] = {page + 0x400, text_scratch};
    DWORD p;
    int i;
    for (p = 0; p < sizeof places / sizeof places[0]; ++p) {
        unsigned char *code = places[p];
        write_summer(code, 100, 3);
        for (i = 0; i < HOT; ++i)
            EXPECT_VALUE("written loop, called", call_void(code), 300);
        EXPECT_VALUE("written loop, jumped to", jump_to(code), 300);
        write_summer(code, 50, 7);
        EXPECT_VALUE("rewritten loop, jumped to", jump_to(code), 350);
        EXPECT_VALUE("rewritten loop, called", call_void(code), 350);
        put_u32(code + 8, 11);
        EXPECT_VALUE("loop with its step rewritten", call_void(code), 550);
        code[14] = 0xFD; /* JNZ back to the DEC alone: the ADD runs once */
        EXPECT_VALUE("loop with its branch rewritten", call_void(code), 11);
    }
}

struct table {
    const char *name;
    int_fn guarded;
    int_fn any;
    DWORD *entries;
};

/* Both tables: in-range indexes, indexes the guard turns away, the fifth slot (beyond what
   discovery counts) through the path without the guard, and rewritten slots. */
static void check_jump_tables(void)
{
    const struct table tables[] = {
        {"table next to its code", jt_near, jt_near_any, jt_near_table},
        {"table on a page of its own", jt_far, jt_far_any, jt_far_table},
    };
    DWORD t;
    int i, round;
    for (t = 0; t < sizeof tables / sizeof tables[0]; ++t) {
        const struct table *table = &tables[t];
        volatile DWORD *slots = table->entries;
        for (round = 0; round < HOT; ++round) {
            for (i = 0; i < 4; ++i) {
                EXPECT_VALUE(table->name, table->guarded(i), 100 + i);
                EXPECT_VALUE(table->name, table->any(i), 100 + i);
            }
            EXPECT_VALUE(table->name, table->guarded(4), -1);
            EXPECT_VALUE(table->name, table->guarded(-1), -1);
            EXPECT_VALUE(table->name, table->any(4), 104);
        }
        slots[2] = (DWORD)jt_case5;
        EXPECT_VALUE(table->name, table->guarded(2), 105);
        EXPECT_VALUE(table->name, table->any(2), 105);
        EXPECT_VALUE(table->name, table->guarded(1), 101);
        slots[4] = (DWORD)jt_case6;
        EXPECT_VALUE(table->name, table->any(4), 106);
        EXPECT_VALUE(table->name, table->guarded(4), -1);
        slots[0] = (DWORD)jt_case4;
        EXPECT_VALUE(table->name, table->guarded(0), 104);
        slots[0] = (DWORD)jt_case0;
        slots[2] = (DWORD)jt_case2;
        slots[4] = (DWORD)jt_case4;
        for (i = 0; i < 5; ++i)
            EXPECT_VALUE(table->name, table->any(i), 100 + i);
    }
}

static void *main_sp;
static void *producer_sp;
static volatile DWORD yielded;

/* The second coroutine: yields 1, 2, 3, ... and never returns. */
static void producer(void)
{
    DWORD i;
    for (i = 1;; ++i) {
        yielded = i;
        switch_stack(&producer_sp, main_sp);
    }
}

/* Returns that go elsewhere than behind their call. */
static void check_returns(unsigned char *coroutine_stack)
{
    const int depths[] = {1, 63, 64, 65, 300, 5000};
    DWORD *sp;
    DWORD i, sum;
    int round;
    for (round = 0; round < HOT; ++round) {
        EXPECT_VALUE("RET to a rewritten return address", return_rewritten(), 2);
        EXPECT_VALUE("RET to a return address moved past an instruction", return_skipped(), 3);
        EXPECT_VALUE("RET 12", ret_imm_balanced(50, 8, round), 42 + round);
    }
    for (i = 0; i < sizeof depths / sizeof depths[0]; ++i) {
        for (round = 0; round < 3; ++round) {
            EXPECT_VALUE("recursion", recurse(depths[i]), depths[i] * (depths[i] + 1) / 2);
            EXPECT_VALUE("return out of nested calls", escape(depths[i]), 1000 + depths[i]);
        }
    }

    /* The producer's stack as switch_stack leaves one: EDI, ESI, EBX, EBP, the address to
       resume at, and the return address of the producer, never used. */
    sp = (DWORD *)(coroutine_stack + 0x10000) - 8;
    sp[0] = sp[1] = sp[2] = sp[3] = 0;
    sp[4] = (DWORD)producer;
    sp[5] = 0;
    producer_sp = sp;
    sum = 0;
    for (i = 1; i <= 1000; ++i) {
        switch_stack(&main_sp, producer_sp);
        if (yielded != i) {
            EXPECT_VALUE("value the producer yielded", yielded, i);
            break;
        }
        sum += yielded;
    }
    EXPECT_VALUE("sum of the yielded values", sum, 1000 * 1001 / 2);
}

int main(int argc, char **argv)
{
    unsigned char *page;
    unsigned char *stack;
    DWORD old = 0;
    check_start();
    CHECK(VirtualProtect(dyn_text_begin, (SIZE_T)(dyn_text_end - dyn_text_begin), PAGE_EXECUTE_READWRITE, &old));
    page = (unsigned char *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    stack = (unsigned char *)VirtualAlloc(NULL, 0x10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    CHECK(page != NULL);
    CHECK(stack != NULL);
    if (page == NULL || stack == NULL)
        return check_finish("codegen_dynamic");
    check_hot_loops(page);
    check_patches_while_running();
    check_written_code(page);
    check_jump_tables();
    check_returns(stack);
    return check_finish("codegen_dynamic");
}
