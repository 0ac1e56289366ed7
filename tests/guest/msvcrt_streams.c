/*
 * Console program on msvcrt that checks the runtime's streams, heap, arguments and exit
 * handlers itself:
 *   - argc/argv from the start-up code match the program's own split of GetCommandLineA
 *     (the same rules, cmdline.h) and argv[argc] is NULL;
 *   - malloc/calloc/realloc/free give distinct, usable, zeroed and copied blocks;
 *   - fopen/fwrite/fread/fseek/fclose write a binary file, read parts of it back at
 *     positions from the start, the current position and the end, update it in place,
 *     append to it, and remove it; a missing file does not open;
 *   - handlers registered with atexit run at exit, last registered first.
 * Each failed check prints one line to the standard output. main returns 90: only the
 * first-registered exit handler, which runs last, ends the process with the real result
 * (0 when every check passed, 1 otherwise, 91 when the handlers ran out of order), so a
 * runtime that drops its exit handlers leaves exit code 90.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "cmdline.h"

#define FILE_NAME "msvcrt_streams.bin"

static HANDLE out;
static int failures;
static char order[8];
static int order_length;
static int main_done;

static int length_of(const char *text)
{
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

static int same_text(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void say(const char *text)
{
    DWORD written;
    WriteFile(out, text, (DWORD)length_of(text), &written, NULL);
}

static void check(int ok, const char *what)
{
    if (!ok) {
        ++failures;
        say("FAILED: ");
        say(what);
        say("\r\n");
    }
}

/* The runtime's static start-up library gives programs atexit on top of the DLL's
   _onexit; the DLL itself does not export it. */
int __cdecl atexit(void(__cdecl *function)(void))
{
    return _onexit((_onexit_t)function) ? 0 : -1;
}

static void __cdecl handler_3(void)
{
    order[order_length++] = '3';
}

static void __cdecl handler_2(void)
{
    order[order_length++] = '2';
}

static void __cdecl handler_1(void)
{
    order[order_length++] = '1';
    order[order_length] = '\0';
    check(main_done, "exit handlers ran after main");
    if (!same_text(order, "321")) {
        say("FAILED: exit handler order ");
        say(order);
        say("\r\n");
        ExitProcess(91);
    }
    ExitProcess(failures ? 1 : 0);
}

static void check_arguments(int argc, char **argv)
{
    static char *expected[64];
    static char storage[4096];
    const char *line = GetCommandLineA();
    int slots = 0, chars = 0, i;

    check(argc >= 1, "argc counts the program name");
    check(argv != NULL && argv[argc] == NULL, "argv ends with NULL");
    pondle_parse_cmdline(line, NULL, NULL, &slots, &chars);
    if (slots > 64 || chars > (int)sizeof(storage)) {
        check(0, "command line fits the check's buffers");
        return;
    }
    pondle_parse_cmdline(line, expected, storage, &slots, &chars);
    check(argc == slots - 1, "argc matches the command line");
    for (i = 0; i < argc && i < slots - 1; ++i)
        check(same_text(argv[i], expected[i]), "argv entry matches the command line");
}

static void check_heap(void)
{
    unsigned char *a = malloc(64);
    unsigned char *b = malloc(64);
    unsigned char *z = calloc(16, 4);
    unsigned char *grown;
    int i, ok;

    check(a != NULL && b != NULL && z != NULL, "malloc and calloc give blocks");
    if (!a || !b || !z)
        return;
    check(a + 64 <= b || b + 64 <= a, "blocks do not overlap");
    for (i = 0; i < 64; ++i) {
        a[i] = (unsigned char)i;
        b[i] = 0xEE;
    }
    ok = 1;
    for (i = 0; i < 64; ++i)
        ok &= z[i] == 0 && a[i] == (unsigned char)i;
    check(ok, "calloc zeroes and blocks keep their bytes");
    grown = realloc(a, 4096);
    check(grown != NULL, "realloc gives a block");
    if (grown) {
        ok = 1;
        for (i = 0; i < 64; ++i)
            ok &= grown[i] == (unsigned char)i;
        check(ok, "realloc copies the old bytes");
        grown[4095] = 1;
        free(grown);
    }
    free(b);
    free(z);
    free(NULL);
}

static int bytes_are(const unsigned char *buffer, int first, int count)
{
    int i;
    for (i = 0; i < count; ++i)
        if (buffer[i] != (unsigned char)(first + i))
            return 0;
    return 1;
}

static void check_streams(void)
{
    unsigned char data[256], buffer[512];
    FILE *file;
    int i;

    for (i = 0; i < 256; ++i)
        data[i] = (unsigned char)i;

    file = fopen(FILE_NAME, "wb");
    check(file != NULL, "fopen wb");
    if (!file)
        return;
    check(fwrite(data, 16, 16, file) == 16, "fwrite counts elements");
    check(fclose(file) == 0, "fclose after writing");

    file = fopen(FILE_NAME, "rb");
    check(file != NULL, "fopen rb");
    if (!file)
        return;
    check(fseek(file, 100, SEEK_SET) == 0, "fseek SEEK_SET");
    check(fread(buffer, 1, 10, file) == 10 && bytes_are(buffer, 100, 10), "fread at 100");
    check(fseek(file, 5, SEEK_CUR) == 0, "fseek SEEK_CUR");
    check(fread(buffer, 1, 3, file) == 3 && bytes_are(buffer, 115, 3), "fread after SEEK_CUR");
    check(fseek(file, -6, SEEK_END) == 0, "fseek SEEK_END");
    check(fread(buffer, 1, 100, file) == 6 && bytes_are(buffer, 250, 6), "fread stops at the end");
    check(fseek(file, 0, SEEK_SET) == 0, "fseek back to the start");
    check(fread(buffer, 16, 20, file) == 16 && bytes_are(buffer, 0, 256), "fread counts whole elements");
    check(fclose(file) == 0, "fclose after reading");

    file = fopen(FILE_NAME, "r+b");
    check(file != NULL, "fopen r+b");
    if (!file)
        return;
    check(fseek(file, 10, SEEK_SET) == 0 && fwrite("AB", 1, 2, file) == 2, "fwrite in place");
    check(fseek(file, 9, SEEK_SET) == 0 && fread(buffer, 1, 4, file) == 4, "fread after update");
    check(buffer[0] == 9 && buffer[1] == 'A' && buffer[2] == 'B' && buffer[3] == 12, "update landed in place");
    check(fclose(file) == 0, "fclose after update");

    file = fopen(FILE_NAME, "ab");
    check(file != NULL, "fopen ab");
    if (!file)
        return;
    check(fwrite("tail", 1, 4, file) == 4, "fwrite appends");
    check(fclose(file) == 0, "fclose after append");

    file = fopen(FILE_NAME, "rb");
    check(file != NULL, "fopen rb again");
    if (!file)
        return;
    check(fread(buffer, 1, sizeof buffer, file) == 260, "file holds 260 bytes after append");
    check(buffer[256] == 't' && buffer[259] == 'l' && buffer[11] == 'B', "appended bytes at the end");
    check(fclose(file) == 0, "fclose after the last read");

    check(remove(FILE_NAME) == 0, "remove");
    check(fopen(FILE_NAME, "rb") == NULL, "a removed file does not open");
    check(fopen("no_such_file.bin", "rb") == NULL, "a missing file does not open");
}

int main(int argc, char **argv)
{
    out = GetStdHandle(STD_OUTPUT_HANDLE);

    check(atexit(handler_1) == 0, "atexit");
    check(atexit(handler_2) == 0, "atexit");
    check(atexit(handler_3) == 0, "atexit");

    check_arguments(argc, argv);
    check_heap();
    check_streams();

    main_done = 1;
    return 90;
}
