/*
 * sprintf over a fixed list of formats (then sscanf and qsort cases), one line per case
 * on the standard output:
 *     <case number>: [<text>] <result>
 * The same source builds as a Windows program on msvcrt and natively for Linux (32-bit
 * where the host runs it, else 64-bit);
 * every case uses a conversion on which the two C runtimes agree (long is 32 bits on
 * both), so the two outputs are compared line by line. Ends with exit code 0 when every
 * result equals the length of its text, 1 otherwise.
 */
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

static int failures;

#ifdef _WIN32
static HANDLE output_handle;
#endif

static void put(const char *text)
{
#ifdef _WIN32
    DWORD written;
    if (!output_handle)
        output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(output_handle, text, (DWORD)strlen(text), &written, NULL);
#else
    ssize_t ignored = write(1, text, strlen(text));
    (void)ignored;
#endif
}

static void report(int number, const char *text, int result)
{
    char line[400];
    sprintf(line, "%d: [%s] %d\n", number, text, result);
    put(line);
    if (result != (int)strlen(text))
        ++failures;
}

static int compare_ints(const void *a, const void *b)
{
    int x = *(const int *)a;
    int y = *(const int *)b;
    return x < y ? -1 : x > y;
}

/* sscanf of fixed inputs whose fields are whole white-space-separated tokens (where the
 * two runtimes agree): the count of fields and every value stored, on one line each. */
static void scan_line(int number)
{
    char line[256];
    char word[8];
    int i = 0, j = 0, k = 0;
    unsigned int u = 0, h = 0;
    char c = 0;
    int count = sscanf("  -42 x=17 ff word Q 3000000000", "%d x=%d %x %7s %c %u", &i, &j, &h, word, &c, &u);
    sprintf(line, "%d: scan %d %d %d %x %s %c %u\n", number, count, i, j, h, word, c, u);
    put(line);
    count = sscanf("7\t-8\n  +9", "%d %d %i", &i, &j, &k);
    sprintf(line, "%d: scan %d %d %d %d\n", number, count, i, j, k);
    put(line);
}

/* qsort of a fixed array through the guest comparison, then the order on one line. */
static void sort_line(int number)
{
    int values[10] = {5, -3, 99, 0, 42, 7, -100, 7, 13, 1};
    char line[256];
    int length;
    int k;
    qsort(values, 10, sizeof values[0], compare_ints);
    length = sprintf(line, "%d: sorted", number);
    for (k = 0; k < 10; ++k)
        length += sprintf(line + length, " %d", values[k]);
    sprintf(line + length, "\n");
    put(line);
}

int main(void)
{
    char buffer[256];
    long long big = -1234567890123LL;
    int n = 0;

    report(++n, buffer, sprintf(buffer, "%d|%i|%u", -123, 456, 3000000000u));
    report(++n, buffer, sprintf(buffer, "[%5d|%-5d|%05d|%+d|% d]", 42, 42, -42, 7, 7));
    report(++n, buffer, sprintf(buffer, "%x|%X|%#x|%o|%#o|%.5x", 0xBEEF, 0xBEEF, 255, 8, 8, 0x1F));
    report(++n, buffer, sprintf(buffer, "%ld|%lu|%lx|%li", -1L, 4000000000UL, 0xCAFEL, 12L));
    report(++n, buffer, sprintf(buffer, "%lld|%llu|%llx|%d", big, 18000000000000000000ULL, 0xABCDEF0123ULL, 9));
    report(++n, buffer, sprintf(buffer, "%hd|%hu|%hhd|%hhu", 0x12348765, 0x12348765, 0x1FF, 0x1FF));
    report(++n, buffer, sprintf(buffer, "%c|%3c|%-3c|", 'a', 'b', 'c'));
    report(++n, buffer, sprintf(buffer, "%s|%8s|%-8s|%.2s|%8.3s", "abc", "right", "left", "xyz", "truncate"));
    report(++n, buffer, sprintf(buffer, "100%% %s%%", "sure"));
    report(++n, buffer, sprintf(buffer, "%5.2f|%d", 3.14159, 77));
    report(++n, buffer, sprintf(buffer, "%f|%.0f|%.10f|%10.3f", 1.5, 2.5, 1.0 / 3.0, -3.14159));
    report(++n, buffer, sprintf(buffer, "%-10.1f|%+.2f|%010.2f|%.3f", 2.25, 1.0, -6.5, 1e6));
    report(++n, buffer, sprintf(buffer, "%g|%G|%.3g|%#g|%g", 0.5, 123456.0, 3.14159, 2.0, 0.0001));
    report(++n, buffer, sprintf(buffer, "%d %s %x %c %.1f %u", 1, "two", 3, '4', 5.0, 6u));
    report(++n, buffer, sprintf(buffer, "%lld %d %f %lld", 1LL << 40, -1, 0.25, -(1LL << 33)));
    report(++n, buffer, sprintf(buffer, "no conversions"));
    report(++n, buffer, sprintf(buffer, "%s", ""));
    scan_line(++n);
    sort_line(++n);

    return failures == 0 ? 0 : 1;
}
