/*
 * The cost of wsprintfA on a typical score line beside msvcrt's sprintf of the same format and arguments (both
 * render through the same C runtime engine; wsprintf checks each directive against its own forms first). Timed with
 * QueryPerformanceCounter; prints "<name> per_second=<n> ns_per_call=<n>.<tenths>" for each. tools/bench-wsprintf.sh
 * runs it under pondle.
 */
#include "guest_bench.h"

#define CALLS 50000

int __cdecl sprintf(char *buffer, const char *format, ...);

static const char *const score_format = "Stage %02d  Score %08lu  Lives %d  %s";

int main(void)
{
    char out[128];
    LARGE_INTEGER frequency;
    LONGLONG ticks;
    int i;
    QueryPerformanceFrequency(&frequency);
    /* A first round of each warms the translator's code. */
    BENCH_TIME(ticks, i, CALLS / 10, sink += (DWORD)wsprintfA(out, score_format, i & 7, 123450UL + i, 3, "HI"));
    BENCH_TIME(ticks, i, CALLS, sink += (DWORD)wsprintfA(out, score_format, i & 7, 123450UL + i, 3, "HI"));
    print_rate("wsprintfA_score_line", "ns_per_call", ticks, frequency.QuadPart, CALLS);
    BENCH_TIME(ticks, i, CALLS / 10, sink += (DWORD)sprintf(out, score_format, i & 7, 123450UL + i, 3, "HI"));
    BENCH_TIME(ticks, i, CALLS, sink += (DWORD)sprintf(out, score_format, i & 7, 123450UL + i, 3, "HI"));
    print_rate("msvcrt_sprintf_score_line", "ns_per_call", ticks, frequency.QuadPart, CALLS);
    return 0;
}
