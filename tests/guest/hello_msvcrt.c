/*
 * Console program on msvcrt: writes "argc=<n>" and one "argv[<i>]=<text>" line per
 * argument to "args.txt" (a text-mode stream, so each line ends in CR LF on disk) and
 * returns argc.
 *
 * The output file's name is set by an initializer in the program's own initializer
 * table, which the start-up code runs through _initterm before main: when that does
 * not happen, the program ends with exit code 100 and writes nothing.
 */
#include <stdio.h>

static const char *output_name;

static void __cdecl init_output_name(void)
{
    output_name = "args.txt";
}

__attribute__((section(".CRT$XCU"), used)) static void(__cdecl *const init_entry)(void) = init_output_name;

int main(int argc, char **argv)
{
    FILE *file;
    int i;

    if (!output_name)
        return 100;
    file = fopen(output_name, "w");
    if (!file)
        return 101;
    fprintf(file, "argc=%d\n", argc);
    for (i = 0; i < argc; ++i)
        fprintf(file, "argv[%d]=%s\n", i, argv[i]);
    if (fclose(file) != 0)
        return 102;
    return argc;
}
