/*
 * Code that the program changes while it runs, checked from inside the guest: routines
 * overwritten with "mov eax, N / ret" and called through a pointer (before and after they
 * have run), an instruction whose operand is patched a few bytes ahead in the same straight
 * run of code, and a loop that decrypts the bytes directly behind itself and falls into
 * them. Each check prints one line; failed ones count in check_finish.
 *
 * Shared by selfmod.c (the whole program, run by pondle) and selfmod_basic.c (the same
 * checks with the few imports the in-process loader of the unit tests binds).
 */
#ifndef SELFMOD_CHECKS_H
#define SELFMOD_CHECKS_H

#include "guest_check.h"

typedef int (*routine_fn)(void);

/*
 * The routines of .text that the checks rewrite, between two labels so that the program
 * can make that range writable as a real self-patching program does.
 */
__asm__(".text\n"
        ".p2align 12\n"
        ".globl _selfmod_text_begin\n"
        "_selfmod_text_begin:\n"
        /* Routines to be overwritten: one is called first, the other never before. */
        ".globl _text_ran\n"
        "_text_ran:\n"
        "    movl $1, %eax\n"
        "    ret\n"
        "    .fill 10, 1, 0xcc\n"
        ".globl _text_fresh\n"
        "_text_fresh:\n"
        "    movl $2, %eax\n"
        "    ret\n"
        "    .fill 10, 1, 0xcc\n"
        /* int patch_ahead_dword(int value): stores value into the operand of the
           "mov eax, imm32" 12 bytes further on, and returns what that instruction loads. */
        ".p2align 4\n"
        ".globl _patch_ahead_dword\n"
        "_patch_ahead_dword:\n"
        "    movl 4(%esp), %eax\n"
        "    movl %eax, 1f+1\n"
        "    movl %eax, %ecx\n"
        "    addl $1, %ecx\n"
        "    leal 2(%ecx), %edx\n"
        "    xorl %edx, %edx\n"
        "1:  movl $0, %eax\n"
        "    ret\n"
        /* int patch_ahead_push(int value): stores the low byte of value into the operand of
           the "push imm32" 18 bytes further on; returns 0x11223300 with that byte. */
        ".p2align 4\n"
        ".globl _patch_ahead_push\n"
        "_patch_ahead_push:\n"
        "    movl 4(%esp), %eax\n"
        "    movb %al, 2f+1\n"
        "    movl %eax, %ecx\n"
        "    shll $3, %ecx\n"
        "    leal 7(%ecx), %edx\n"
        "    xorl %ecx, %edx\n"
        "    addl $5, %edx\n"
        "    subl $5, %edx\n"
        "    movl %edx, %ecx\n"
        "2:  pushl $0x11223300\n"
        "    popl %eax\n"
        "    ret\n"
        /* A decryption loop, copied in front of an encrypted "mov eax, imm32" and a
           plain "ret": it XORs the five bytes directly behind itself with the key and
           falls into them. The key turns the encrypted instruction into "mov ecx, imm32",
           so that code run before its decryption returns 0 rather than running wild. */
        ".p2align 4\n"
        ".globl _decrypt_stub\n"
        "_decrypt_stub:\n"
        "    xorl %eax, %eax\n"
        "    call 3f\n"
        "3:  popl %edx\n"
        "    addl $(_decrypt_stub_end - 3b), %edx\n"
        "    movl $5, %ecx\n"
        "4:  xorb $0x01, (%edx)\n"
        "    incl %edx\n"
        "    decl %ecx\n"
        "    jnz 4b\n"
        ".globl _decrypt_stub_end\n"
        "_decrypt_stub_end:\n"
        "    .fill 16, 1, 0xcc\n"
        /* Room in .text for a copy of the decryption loop with its bytes; until then a
           routine that returns 0. */
        ".globl _text_scratch\n"
        "_text_scratch:\n"
        "    xorl %eax, %eax\n"
        "    ret\n"
        "    .fill 61, 1, 0xcc\n"
        /* The program's own code starts on the next page. */
        ".p2align 12\n"
        ".globl _selfmod_text_end\n"
        "_selfmod_text_end:\n");

extern unsigned char selfmod_text_begin[], selfmod_text_end[];
extern unsigned char text_ran[], text_fresh[], text_scratch[];
extern unsigned char decrypt_stub[], decrypt_stub_end[];
int patch_ahead_dword(int value);
int patch_ahead_push(int value);

/* Uninitialised, so it lands in .bss, which the build makes executable: code in bytes that
   have no raw data in the file, as in the first section of a packed program. */
__attribute__((aligned(4096))) unsigned char zero_code[8192];

#define DECRYPT_KEY 0x01

/* One line per check: "<what>: <got>", then "ok" or the expected value. */
static void report(const char *what, DWORD got, DWORD expected)
{
    print(what);
    print(": ");
    print_number(got);
    if (got == expected) {
        print(" ok\r\n");
    } else {
        ++failures;
        print(" FAIL (expected ");
        print_number(expected);
        print(")\r\n");
    }
}

/* Writes "mov eax, value / ret" at p. */
static void write_routine(unsigned char *p, DWORD value)
{
    volatile unsigned char *q = p;
    q[0] = 0xB8;
    q[1] = (unsigned char)value;
    q[2] = (unsigned char)(value >> 8);
    q[3] = (unsigned char)(value >> 16);
    q[4] = (unsigned char)(value >> 24);
    q[5] = 0xC3;
}

/* Calls p through a pointer the compiler cannot see through. */
static DWORD call_routine(unsigned char *p)
{
    routine_fn volatile f = (routine_fn)(void *)p;
    return (DWORD)f();
}

/* out = a followed by b, cut to size. */
static void join(char *out, DWORD size, const char *a, const char *b)
{
    DWORD n = 0;
    while (*a != '\0' && n + 1 < size)
        out[n++] = *a++;
    while (*b != '\0' && n + 1 < size)
        out[n++] = *b++;
    out[n] = '\0';
}

/*
 * Overwrites a routine that has run (and then again and again) and one that never ran,
 * and calls each. `where` names the memory in the lines printed.
 */
static void check_rewrite(const char *where, unsigned char *ran, unsigned char *fresh)
{
    char name[96];
    DWORD i;

    /* The routine runs once as it is (its translation is made), then is overwritten. */
    write_routine(ran, 99);
    call_routine(ran);
    for (i = 0; i < 3; ++i) {
        write_routine(ran, 100 + i);
        join(name, sizeof name, where, i == 0 ? ", rewritten after a run" : ", rewritten again");
        report(name, call_routine(ran), 100 + i);
    }
    write_routine(fresh, 200);
    join(name, sizeof name, where, ", written before any run");
    report(name, call_routine(fresh), 200);
}

/* Operands patched ahead in the same run of code, each routine twice with new values. */
static void check_patch_ahead(void)
{
    report("patched mov operand ahead, first", (DWORD)patch_ahead_dword(0x1234), 0x1234);
    report("patched mov operand ahead, second", (DWORD)patch_ahead_dword(0x5678), 0x5678);
    report("patched push operand ahead, first", (DWORD)patch_ahead_push(0x44), 0x11223344);
    report("patched push operand ahead, second", (DWORD)patch_ahead_push(0x55), 0x11223355);
}

/* Copies the decryption loop to p with "mov eax, value" encrypted behind it and "ret"
   behind that, and runs it. */
static DWORD run_decrypting(unsigned char *p, DWORD value)
{
    volatile unsigned char *q = p;
    DWORD size = (DWORD)(decrypt_stub_end - decrypt_stub);
    unsigned char plain[6];
    DWORD i;
    write_routine(plain, value);
    for (i = 0; i < size; ++i)
        q[i] = decrypt_stub[i];
    for (i = 0; i < 5; ++i)
        q[size + i] = (unsigned char)(plain[i] ^ DECRYPT_KEY);
    q[size + 5] = plain[5];
    return call_routine(p);
}

static void check_decrypt(const char *first, const char *second, unsigned char *p)
{
    report(first, run_decrypting(p, 300), 300);
    report(second, run_decrypting(p, 301), 301);
}

/* The checks that need no more than .text, a page of executable memory and the zero-filled
   section; `page` is at least 4096 bytes of executable memory. */
static void run_selfmod_checks(unsigned char *page)
{
    DWORD old = 0;
    report("VirtualProtect(.text, PAGE_EXECUTE_READWRITE) accepted",
           VirtualProtect(selfmod_text_begin, (SIZE_T)(selfmod_text_end - selfmod_text_begin),
                          PAGE_EXECUTE_READWRITE, &old) != 0,
           1);
    check_rewrite(".text", text_ran, text_fresh);
    check_rewrite("VirtualAlloc memory", page, page + 64);
    /* Separate pages of the zero-filled section. */
    check_rewrite("zero-filled section", zero_code, zero_code + 4096);
    check_patch_ahead();
    check_decrypt("decrypting loop in .text, first", "decrypting loop in .text, second", text_scratch);
    check_decrypt("decrypting loop in VirtualAlloc memory, first", "decrypting loop in VirtualAlloc memory, second",
                  page + 256);
}

#endif
