/*
 * Output of the CPU benchmark programs, shared by the guest build (kernel32 start
 * routine, WriteFile to standard output) and the native 32-bit Linux build.
 */
#ifndef BENCH_OUTPUT_H
#define BENCH_OUTPUT_H

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
static void out(const char *text, int length)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length, &written, NULL);
}
#else
#include <unistd.h>
static void out(const char *text, int length)
{
    if (write(1, text, (size_t)length) != length)
        _exit(1);
}
#endif

/* Writes the label and the value as eight hexadecimal digits on one line. */
static __attribute__((unused)) void print_result(const char *label, unsigned int value)
{
    char line[64];
    int n = 0;
    int shift;
    while (label[n] != '\0') {
        line[n] = label[n];
        ++n;
    }
    for (shift = 28; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[(value >> shift) & 15];
    line[n++] = '\n';
    out(line, n);
}

#endif
