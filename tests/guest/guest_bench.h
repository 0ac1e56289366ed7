/*
 * Timing of the guest benchmark programs: loops of calls timed with QueryPerformanceCounter
 * and their result lines, written to standard output.
 *
 *     BENCH_TIME(empty, i, CALLS, sink += (DWORD)i);
 *     BENCH_TIME(ticks, i, CALLS, sink += GetTickCount());
 *     print_cost("GetTickCount", ticks, empty, frequency.QuadPart, CALLS);
 */
#ifndef GUEST_BENCH_H
#define GUEST_BENCH_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define GUEST_BENCH_UNUSED __attribute__((unused))

/* Where the loops put their results, so that the compiler keeps the calls. */
static volatile DWORD sink GUEST_BENCH_UNUSED;

/* Sets `ticks` to the counter ticks that `rounds` runs of the statement take, the loop
 * counter `i` (an int of the caller) running from 0. */
#define BENCH_TIME(ticks, i, rounds, ...)                                                                          \
    do {                                                                                                           \
        LARGE_INTEGER bench_start, bench_end;                                                                      \
        QueryPerformanceCounter(&bench_start);                                                                     \
        for ((i) = 0; (i) < (rounds); ++(i)) {                                                                     \
            __VA_ARGS__;                                                                                           \
        }                                                                                                          \
        QueryPerformanceCounter(&bench_end);                                                                       \
        (ticks) = bench_end.QuadPart - bench_start.QuadPart;                                                       \
    } while (0)

/* Appends the text to the line at *n. */
static GUEST_BENCH_UNUSED void bench_append(char *line, int *n, const char *text)
{
    while (*text != '\0')
        line[(*n)++] = *text++;
}

/* Appends the value in decimal; with `tenths`, its last digit after a point ("0.5"). */
static GUEST_BENCH_UNUSED void bench_append_number(char *line, int *n, LONGLONG value, int tenths)
{
    char digits[24];
    int d = 0;
    do {
        digits[d++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (tenths && d == 1)
        digits[d++] = '0';
    while (d > (tenths ? 1 : 0))
        line[(*n)++] = digits[--d];
    if (tenths) {
        line[(*n)++] = '.';
        line[(*n)++] = digits[0];
    }
}

/* Ends the line and writes it to standard output. */
static GUEST_BENCH_UNUSED void bench_write_line(char *line, int n)
{
    DWORD written;
    line[n++] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

/* "<name> ns_per_call=<n>.<tenths>": the cost of one of `calls` calls that took `ticks`,
 * less the loop's own `empty_ticks`. */
static GUEST_BENCH_UNUSED void print_cost(const char *name, LONGLONG ticks, LONGLONG empty_ticks, LONGLONG frequency,
                                          LONGLONG calls)
{
    char line[80];
    int n = 0;
    if (ticks < empty_ticks)
        ticks = empty_ticks;
    bench_append(line, &n, name);
    bench_append(line, &n, " ns_per_call=");
    bench_append_number(line, &n, (ticks - empty_ticks) * 10000000000LL / frequency / calls, 1);
    bench_write_line(line, n);
}

/* "<name> per_second=<n> <cost_label>=<n>.<tenths>": the rate of `count` operations that took `ticks`, and the cost
 * of one in ns. */
static GUEST_BENCH_UNUSED void print_rate(const char *name, const char *cost_label, LONGLONG ticks, LONGLONG frequency,
                                          LONGLONG count)
{
    char line[120];
    int n = 0;
    if (ticks <= 0)
        ticks = 1;
    bench_append(line, &n, name);
    bench_append(line, &n, " per_second=");
    bench_append_number(line, &n, count * frequency / ticks, 0);
    bench_append(line, &n, " ");
    bench_append(line, &n, cost_label);
    bench_append(line, &n, "=");
    bench_append_number(line, &n, ticks * 10000000000LL / frequency / count, 1);
    bench_write_line(line, n);
}

#endif
