/*
 * Cost of one call of a built-in DLL export: 1,000,000 calls of TlsGetValue and of
 * GetTickCount from a guest loop, timed with QueryPerformanceCounter against the same
 * loop without the call. Prints one line per export: "<name> ns_per_call=<n>.<tenths>".
 * Guest only (the native build has no thunks to measure).
 */
#include "bench_output.h"

#define CALLS 1000000

static volatile DWORD sink;

static void print_cost(const char *name, LONGLONG ticks, LONGLONG empty_ticks, LONGLONG frequency)
{
    char line[80];
    int n = 0;
    LONGLONG tenths;
    char digits[24];
    int d = 0;
    if (ticks < empty_ticks)
        ticks = empty_ticks;
    /* tenths of a nanosecond per call */
    tenths = (ticks - empty_ticks) * 10000000000LL / frequency / CALLS;
    while (name[n] != '\0') {
        line[n] = name[n];
        ++n;
    }
    line[n++] = ' ';
    {
        const char *label = "ns_per_call=";
        int i;
        for (i = 0; label[i] != '\0'; ++i)
            line[n++] = label[i];
    }
    do {
        digits[d++] = (char)('0' + tenths % 10);
        tenths /= 10;
    } while (tenths != 0);
    if (d == 1)
        digits[d++] = '0';
    while (d > 1)
        line[n++] = digits[--d];
    line[n++] = '.';
    line[n++] = digits[0];
    line[n++] = '\n';
    out(line, n);
}

int main(int argc, char **argv)
{
    LARGE_INTEGER frequency, start, end;
    LONGLONG empty, tls, tick;
    DWORD index = TlsAlloc();
    int i;

    QueryPerformanceFrequency(&frequency);
    TlsSetValue(index, (LPVOID)42);

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += (DWORD)i;
    QueryPerformanceCounter(&end);
    empty = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += (DWORD)(DWORD_PTR)TlsGetValue(index);
    QueryPerformanceCounter(&end);
    tls = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += GetTickCount();
    QueryPerformanceCounter(&end);
    tick = end.QuadPart - start.QuadPart;

    print_cost("TlsGetValue", tls, empty, frequency.QuadPart);
    print_cost("GetTickCount", tick, empty, frequency.QuadPart);
    return 0;
}
