/*
 * Rate of RegQueryValueExA from guest code: 200,000 queries of a REG_DWORD value and
 * 200,000 of a short REG_SZ value, timed with QueryPerformanceCounter. Prints one line per
 * kind: "RegQueryValueExA <kind> calls_per_second=<n>". Run it under pondle by hand (see
 * the comment at its line in CMakeLists.txt).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define CALLS 200000

static void print_rate(const char *kind, LONGLONG ticks, LONGLONG frequency)
{
    char line[96];
    char digits[24];
    const char *head = "RegQueryValueExA ";
    const char *label = " calls_per_second=";
    LONGLONG rate = ticks > 0 ? (LONGLONG)CALLS * frequency / ticks : 0;
    int n = 0, d = 0;
    DWORD written;
    while (*head != '\0')
        line[n++] = *head++;
    while (*kind != '\0')
        line[n++] = *kind++;
    while (*label != '\0')
        line[n++] = *label++;
    do {
        digits[d++] = (char)('0' + rate % 10);
        rate /= 10;
    } while (rate != 0);
    while (d > 0)
        line[n++] = digits[--d];
    line[n++] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

int main(void)
{
    LARGE_INTEGER frequency, start, end;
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

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i) {
        size = sizeof value;
        if (RegQueryValueExA(key, "number", NULL, &type, (BYTE *)&value, &size) != ERROR_SUCCESS)
            return 2;
    }
    QueryPerformanceCounter(&end);
    print_rate("REG_DWORD", end.QuadPart - start.QuadPart, frequency.QuadPart);

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i) {
        size = sizeof text;
        if (RegQueryValueExA(key, "text", NULL, &type, (BYTE *)text, &size) != ERROR_SUCCESS)
            return 3;
    }
    QueryPerformanceCounter(&end);
    print_rate("REG_SZ", end.QuadPart - start.QuadPart, frequency.QuadPart);
    return 0;
}
