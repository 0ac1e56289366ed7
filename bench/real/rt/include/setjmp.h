#ifndef RT_SETJMP_H
#define RT_SETJMP_H
/* Callee-saved registers, stack pointer and return address. */
typedef unsigned long jmp_buf[8];
int setjmp(jmp_buf env) __attribute__((returns_twice));
void longjmp(jmp_buf env, int value) __attribute__((noreturn));
#endif
