/*
 * The platform under the benchmark runtime: kernel32 for the guest build (the project's
 * start routine calls main), Linux system calls and an entry point of its own for the
 * native x86-64 and the static 32-bit builds. Also setjmp/longjmp for both processors.
 */
#include <setjmp.h>

#include "rt_sys.h"

#if defined(_WIN32)

#define RT_IMPORT __attribute__((dllimport, stdcall))
RT_IMPORT void *VirtualAlloc(void *address, unsigned long size, unsigned long type, unsigned long protect);
RT_IMPORT void *GetStdHandle(unsigned long which);
RT_IMPORT int WriteFile(void *file, const void *data, unsigned long size, unsigned long *written, void *overlapped);
RT_IMPORT void ExitProcess(unsigned int code) __attribute__((noreturn));

int rt_sys_write(int fd, const void *data, size_t size)
{
    /* STD_OUTPUT_HANDLE and STD_ERROR_HANDLE */
    void *handle = GetStdHandle(fd == 2 ? (unsigned long)-12 : (unsigned long)-11);
    const char *p = data;
    /* WriteFile may take fewer bytes than asked, so p and size advance by what was written; a call
       that writes nothing is an error, or the loop would not end. */
    while (size != 0) {
        unsigned long written = 0;
        if (!WriteFile(handle, p, (unsigned long)size, &written, NULL) || written == 0)
            return -1;
        p += written;
        size -= written;
    }
    return 0;
}

void *rt_sys_map(size_t size)
{
    /* MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE */
    return VirtualAlloc(NULL, (unsigned long)size, 0x3000, 0x04);
}

void rt_sys_exit(int code)
{
    ExitProcess((unsigned int)code);
}

#else

static long rt_syscall3(long number, long a, long b, long c)
{
    long result;
#if defined(__x86_64__)
    /* The syscall instruction overwrites rcx and r11, and the kernel accesses memory that the
       compiler sees here only as integers, hence the clobbers. */
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
#else
    /* The i386 kernel takes the first argument in ebx, which position-independent code may
       reserve. It travels in edi, is swapped in for the trap, and the second xchg restores both
       registers. */
    __asm__ volatile("xchg %%ebx, %%edi\n\tint $0x80\n\txchg %%ebx, %%edi"
                     : "=a"(result)
                     : "a"(number), "D"(a), "c"(b), "d"(c)
                     : "memory");
#endif
    return result;
}

#if defined(__x86_64__)
#define RT_SYS_WRITE 1
#define RT_SYS_EXIT_GROUP 231
#else
#define RT_SYS_WRITE 4
#define RT_SYS_EXIT_GROUP 252
#endif

int rt_sys_write(int fd, const void *data, size_t size)
{
    const char *p = data;
    while (size != 0) {
        long n = rt_syscall3(RT_SYS_WRITE, fd, (long)p, (long)size);
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

void *rt_sys_map(size_t size)
{
    long result;
#if defined(__x86_64__)
    /* Arguments four to six go in r10, r8 and r9, which have no constraint letters of their own,
       so register variables pin them. */
    register long flags __asm__("r10") = 0x22; /* MAP_PRIVATE | MAP_ANONYMOUS */
    register long fd __asm__("r8") = -1;
    register long offset __asm__("r9") = 0;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(9L), "D"(0L), "S"((long)size), "d"(3L), "r"(flags), "r"(fd), "r"(offset)
                     : "rcx", "r11", "memory");
#else
    /* The old mmap call of i386 takes its six arguments in a block. */
    long block[6] = {0, (long)size, 3, 0x22, -1, 0};
    /* Only the address of the block matters here; the memory clobber in rt_syscall3 makes the
       compiler store the block before the trap. */
    result = rt_syscall3(90, (long)block, 0, 0);
#endif
    /* The kernel reports errors as -4095 to -1. A result of -12 is, unsigned, above -4096 and
       becomes NULL; a page-aligned address cannot fall in that range. */
    return (unsigned long)result > (unsigned long)-4096 ? NULL : (void *)result;
}

void rt_sys_exit(int code)
{
    for (;;)
        rt_syscall3(RT_SYS_EXIT_GROUP, code, 0, 0);
}

int main(int argc, char **argv);

/* Only the assembly below names this function, so the used attribute keeps the compiler from
   dropping it as an unreferenced static. */
__attribute__((used, noreturn)) static void rt_start(long argc, char **argv)
{
    rt_sys_exit(main((int)argc, argv));
}

#if defined(__x86_64__)
/* At entry rsp points at argc, with the argv pointers after it and no return address. Both are
   read before rsp is rounded down to the 16-byte alignment the ABI wants at a call. */
__asm__(".globl _start\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov (%rsp), %rdi\n"
        "  lea 8(%rsp), %rsi\n"
        "  and $-16, %rsp\n"
        "  call rt_start\n"
        "  hlt\n");
#else
/* Here rt_start takes its arguments on the stack. The 8 bytes of padding and two 4-byte pushes add
   up to 16, so esp is still 16-byte aligned at the call. */
__asm__(".globl _start\n"
        "_start:\n"
        "  xor %ebp, %ebp\n"
        "  mov (%esp), %eax\n"
        "  lea 4(%esp), %edx\n"
        "  and $-16, %esp\n"
        "  sub $8, %esp\n"
        "  push %edx\n"
        "  push %eax\n"
        "  call rt_start\n"
        "  hlt\n");
#endif

#endif

/* setjmp saves the callee-saved registers, the caller's stack pointer and the return
   address; longjmp restores them and returns its value (1 for 0) from setjmp. */
#if defined(__x86_64__)
__asm__(".globl setjmp\n"
        "setjmp:\n"
        "  mov %rbx, (%rdi)\n"
        "  mov %rbp, 8(%rdi)\n"
        "  mov %r12, 16(%rdi)\n"
        "  mov %r13, 24(%rdi)\n"
        "  mov %r14, 32(%rdi)\n"
        "  mov %r15, 40(%rdi)\n"
        "  lea 8(%rsp), %rdx\n"
        "  mov %rdx, 48(%rdi)\n"
        "  mov (%rsp), %rdx\n"
        "  mov %rdx, 56(%rdi)\n"
        "  xor %eax, %eax\n"
        "  ret\n"
        ".globl longjmp\n"
        "longjmp:\n"
        "  mov %esi, %eax\n"
        "  test %eax, %eax\n"
        "  jnz 1f\n"
        "  inc %eax\n"
        "1:\n"
        "  mov (%rdi), %rbx\n"
        "  mov 8(%rdi), %rbp\n"
        "  mov 16(%rdi), %r12\n"
        "  mov 24(%rdi), %r13\n"
        "  mov 32(%rdi), %r14\n"
        "  mov 40(%rdi), %r15\n"
        "  mov 48(%rdi), %rsp\n"
        "  jmp *56(%rdi)\n");
#else
#if defined(_WIN32)
#define RT_SYMBOL(name) "_" #name
#else
#define RT_SYMBOL(name) #name
#endif
/* Both routines must agree on the offsets, 0 to 20 in steps of 4. The saved esp is 4 above its
   entry value, as it stands after ret. longjmp loads its value into eax before replacing esp,
   since its arguments are addressed through the old stack. */
__asm__(".globl " RT_SYMBOL(setjmp) "\n"
        RT_SYMBOL(setjmp) ":\n"
        "  mov 4(%esp), %eax\n"
        "  mov %ebx, (%eax)\n"
        "  mov %esi, 4(%eax)\n"
        "  mov %edi, 8(%eax)\n"
        "  mov %ebp, 12(%eax)\n"
        "  lea 4(%esp), %ecx\n"
        "  mov %ecx, 16(%eax)\n"
        "  mov (%esp), %ecx\n"
        "  mov %ecx, 20(%eax)\n"
        "  xor %eax, %eax\n"
        "  ret\n"
        ".globl " RT_SYMBOL(longjmp) "\n"
        RT_SYMBOL(longjmp) ":\n"
        "  mov 4(%esp), %edx\n"
        "  mov 8(%esp), %eax\n"
        "  test %eax, %eax\n"
        "  jnz 1f\n"
        "  inc %eax\n"
        "1:\n"
        "  mov (%edx), %ebx\n"
        "  mov 4(%edx), %esi\n"
        "  mov 8(%edx), %edi\n"
        "  mov 12(%edx), %ebp\n"
        "  mov 16(%edx), %esp\n"
        "  jmp *20(%edx)\n");
#endif
