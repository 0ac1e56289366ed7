/*
 * Rate of RegQueryValueExA from guest code: 200,000 queries of a REG_DWORD value and
 * 200,000 of a short REG_SZ value, timed with QueryPerformanceCounter. Prints one line per
 * kind: "RegQueryValueExA <kind> calls_per_second=<n>". Run it under pondle by hand (see
 * the comment at its line in CMakeLists.txt).
 */
#include "guest_bench.h"

#define CALLS 200000

static void print_query_rate(const char *kind, LONGLONG ticks, LONGLONG frequency)
{
    char line[96];
    int n = 0;
    bench_append(line, &n, "RegQueryValueExA ");
    bench_append(line, &n, kind);
    bench_append(line, &n, " calls_per_second=");
    bench_append_number(line, &n, ticks > 0 ? (LONGLONG)CALLS * frequency / ticks : 0, 0);
    bench_write_line(line, n);
}

int main(void)
{
    LARGE_INTEGER frequency;
    LONGLONG ticks;
    HKEY key;
    DWORD number = 7, value, size, type;
    char text[32];
    int i;

    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Pondle\\Bench", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                        NULL) != ERROR_SUCCESS ||
        RegSetValueExA(key, "number", 0, REG_DWORD, (const BYTE *)&number, 4) != ERROR_SUCCESS ||
        RegSetValueExA(key, "text", 0, REG_SZ, (const BYTE *)"benchmark", 10) != ERROR_SUCCESS)
        return 1;
    QueryPerformanceFrequency(&frequency);

    BENCH_TIME(ticks, i, CALLS, {
        size = sizeof value;
        if (RegQueryValueExA(key, "number", NULL, &type, (BYTE *)&value, &size) != ERROR_SUCCESS)
            return 2;
    });
    print_query_rate("REG_DWORD", ticks, frequency.QuadPart);

    BENCH_TIME(ticks, i, CALLS, {
        size = sizeof text;
        if (RegQueryValueExA(key, "text", NULL, &type, (BYTE *)text, &size) != ERROR_SUCCESS)
            return 3;
    });
    print_query_rate("REG_SZ", ticks, frequency.QuadPart);
    return 0;
}
