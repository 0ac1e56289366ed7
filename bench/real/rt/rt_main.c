/*
 * The C entry of the real-code benchmarks (the project's start routine or rt_sys.c's
 * _start calls it). Built twice: as the program's main, and with RT_START_ONLY as the
 * main of its start-up twin, a program of the same code that ends at once, whose time
 * tools/bench-guest.sh --real takes off the program's so that start-up is not counted.
 */
#include "rt_sys.h"

int main(int argc, char **argv)
{
#if defined(__i386__)
    /* x87 precision of 53 bits (control word 0x27F), as a Windows C runtime starts. */
    unsigned short control = 0x27F;
    __asm__ volatile("fldcw %0" : : "m"(control));
#endif
#if defined(RT_START_ONLY)
    return 0;
#else
    return bench_main(argc, argv);
#endif
}
