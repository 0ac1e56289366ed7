/*
 * Console program on kernel32 alone for the translator's end-to-end test: runs the
 * checks of codegen_checks.c and writes their text to its standard output with
 * WriteFile. Exit code 0, or 1 when a write fails.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void run_checks(void (*emit)(const char *text, int length));

static int failed;

static void emit(const char *text, int length)
{
    DWORD written = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)length, &written, NULL) || written != (DWORD)length)
        failed = 1;
}

int main(int argc, char **argv)
{
    run_checks(emit);
    return failed;
}
