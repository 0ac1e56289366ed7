/*
 * Cost of one call of a built-in DLL export: 1,000,000 calls of TlsGetValue and of
 * GetTickCount from a guest loop, timed with QueryPerformanceCounter against the same
 * loop without the call. Prints one line per export: "<name> ns_per_call=<n>.<tenths>".
 * Guest only (the native build has no thunks to measure).
 */
#include "../../tests/guest/guest_bench.h"

#define CALLS 1000000

int main(int argc, char **argv)
{
    LARGE_INTEGER frequency;
    LONGLONG empty, tls, tick;
    DWORD index = TlsAlloc();
    int i;

    QueryPerformanceFrequency(&frequency);
    TlsSetValue(index, (LPVOID)42);

    BENCH_TIME(empty, i, CALLS, sink += (DWORD)i);
    BENCH_TIME(tls, i, CALLS, sink += (DWORD)(DWORD_PTR)TlsGetValue(index));
    BENCH_TIME(tick, i, CALLS, sink += GetTickCount());

    print_cost("TlsGetValue", tls, empty, frequency.QuadPart, CALLS);
    print_cost("GetTickCount", tick, empty, frequency.QuadPart, CALLS);
    return 0;
}
