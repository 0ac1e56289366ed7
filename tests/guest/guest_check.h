/*
 * The check harness of the self-checking guest programs: every failed check is printed
 * to standard output ("@:\stdout.txt" under pondle) with its line and condition, and
 * main returns the number of failed checks (0 = all passed).
 *
 *     int main(void) { check_start(); ...CHECK(x == 1)...; return check_finish(); }
 */
#ifndef GUEST_CHECK_H
#define GUEST_CHECK_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define GUEST_CHECK_UNUSED __attribute__((unused))

static HANDLE out;
static int failures;

static GUEST_CHECK_UNUSED DWORD length_of(const char *text)
{
    DWORD n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

/* The first n bytes of a and b are equal. */
static GUEST_CHECK_UNUSED int same(const void *a, const void *b, DWORD n)
{
    const unsigned char *x = (const unsigned char *)a;
    const unsigned char *y = (const unsigned char *)b;
    DWORD i;
    for (i = 0; i < n; ++i)
        if (x[i] != y[i])
            return 0;
    return 1;
}

/* The two strings are equal. */
static GUEST_CHECK_UNUSED int same_text(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* Fills n bytes with the value, byte by byte (no C runtime is linked, and the volatile stores keep the compiler from
   turning the loop into a call of one). */
static GUEST_CHECK_UNUSED void fill(void *to, int value, DWORD n)
{
    volatile unsigned char *b = (volatile unsigned char *)to;
    DWORD i;
    for (i = 0; i < n; ++i)
        b[i] = (unsigned char)value;
}

/* The wide string equals the ASCII text. */
static GUEST_CHECK_UNUSED int same_wide(const WCHAR *a, const char *b)
{
    while (*b != '\0')
        if (*a++ != (WCHAR)*b++)
            return 0;
    return *a == 0;
}

static GUEST_CHECK_UNUSED void print(const char *text)
{
    DWORD written;
    WriteFile(out, text, length_of(text), &written, NULL);
}

static GUEST_CHECK_UNUSED void print_number(DWORD value)
{
    char digits[12];
    int i = 11;
    digits[i] = '\0';
    do {
        digits[--i] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    print(digits + i);
}

/* Eight lower-case hexadecimal digits. */
static GUEST_CHECK_UNUSED void print_hex8(DWORD value)
{
    char digits[9];
    int i;
    for (i = 7; i >= 0; --i) {
        digits[i] = "0123456789abcdef"[value & 15];
        value >>= 4;
    }
    digits[8] = '\0';
    print(digits);
}

static GUEST_CHECK_UNUSED void check(int ok, const char *what, int line)
{
    if (!ok) {
        ++failures;
        print("FAIL line ");
        print_number((DWORD)line);
        print(": ");
        print(what);
        print("\r\n");
    }
}

#define CHECK(condition) check((condition) ? 1 : 0, #condition, __LINE__)

static GUEST_CHECK_UNUSED void check_start(void)
{
    out = GetStdHandle(STD_OUTPUT_HANDLE);
}

/* Prints the summary line of the program and returns the number of failed checks. */
static GUEST_CHECK_UNUSED int check_finish(const char *program)
{
    print(program);
    if (failures == 0) {
        print(": all checks passed\r\n");
    } else {
        print(": ");
        print_number((DWORD)failures);
        print(" checks failed\r\n");
    }
    FlushFileBuffers(out);
    return failures;
}

#endif
