/*
 * Console program on kernel32 alone for the pre-translation tests: runs the checks of
 * predecode_checks.c and writes their text to standard output with WriteFile. Exit code
 * 0, or 1 when a write fails. Built at -O0 and at -O2.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void predecode_checks(void (*emit)(const char *text, int length));

static int failed;

static void emit(const char *text, int length)
{
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length, &written, NULL) || written != (DWORD)length)
        failed = 1;
}

int main(int argc, char **argv)
{
    predecode_checks(emit);
    return failed;
}
