/*
 * kernel32 file mappings, checked from inside the guest: views of the paging file share
 * one buffer, a view of a file is a copy of it, mapping again at another offset refills
 * the same buffer, a view mapped for writing reaches the file when it is unmapped, a
 * read-only view never does, a view outlives its mapping handle, and OpenFileMappingA
 * finds nothing. Every failed check is printed to standard output ("@:\stdout.txt");
 * the exit code is the number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#define FILE_BYTES 1000

static char pattern_at(DWORD i)
{
    return (char)('A' + i % 23);
}

static int make_file(const char *name)
{
    char data[FILE_BYTES];
    DWORD written = 0;
    DWORD i;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    for (i = 0; i < FILE_BYTES; ++i)
        data[i] = pattern_at(i);
    WriteFile(file, data, FILE_BYTES, &written, NULL);
    CloseHandle(file);
    return written == FILE_BYTES;
}

/* The file's bytes from `offset` on hold the pattern, except for `changed` at `at`. */
static int file_is(const char *name, DWORD at, const char *changed)
{
    char data[FILE_BYTES];
    DWORD got = 0;
    DWORD i;
    DWORD n = changed != NULL ? length_of(changed) : 0;
    HANDLE file = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    ReadFile(file, data, FILE_BYTES, &got, NULL);
    CloseHandle(file);
    if (got != FILE_BYTES)
        return 0;
    for (i = 0; i < FILE_BYTES; ++i) {
        char expected = (i >= at && i < at + n) ? changed[i - at] : pattern_at(i);
        if (data[i] != expected)
            return 0;
    }
    return 1;
}

static int view_is(const char *view, DWORD from, DWORD count)
{
    DWORD i;
    for (i = 0; i < count; ++i)
        if (view[i] != pattern_at(from + i))
            return 0;
    return 1;
}

static void paging_file(void)
{
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 4096, "kernel32_mapping.shared");
    char *first;
    char *second;
    CHECK(mapping != NULL);
    if (mapping == NULL)
        return;
    first = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    second = (char *)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 16, 32);
    CHECK(first != NULL);
    CHECK(second == first + 16);
    if (first == NULL || second != first + 16)
        return;
    first[20] = 'x';
    CHECK(second[4] == 'x');
    second[0] = 'y';
    CHECK(first[16] == 'y');
    CHECK(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "kernel32_mapping.shared") == NULL);
    CHECK(UnmapViewOfFile(second));
    CHECK(first[16] == 'y'); /* the other view still holds the buffer */
    CHECK(UnmapViewOfFile(first));
    CHECK(CloseHandle(mapping));
}

static void read_only_file(void)
{
    HANDLE file = CreateFileA("map.bin", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE mapping;
    char *view;
    CHECK(file != INVALID_HANDLE_VALUE);
    mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, 0, 0, NULL);
    CHECK(mapping != NULL);
    view = (char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CHECK(view != NULL);
    if (view == NULL)
        return;
    CHECK(view_is(view, 0, FILE_BYTES));
    view[0] = '#';
    CHECK(file_is("map.bin", 0, NULL));
    /* Mapping again at offset 100: the same buffer, now the file from byte 100 on. */
    CHECK((char *)MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0) == view);
    CHECK(view_is(view, 100, FILE_BYTES - 100));
    CHECK(CloseHandle(mapping));
    CHECK(view_is(view, 100, FILE_BYTES - 100)); /* the view outlives its handle */
    view[1] = '#';
    CHECK(UnmapViewOfFile(view));
    CHECK(UnmapViewOfFile(view));
    CHECK(CloseHandle(file));
    CHECK(file_is("map.bin", 0, NULL));
}

static void writable_file(void)
{
    HANDLE file = CreateFileA("map.bin", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    HANDLE mapping;
    char *view;
    CHECK(file != INVALID_HANDLE_VALUE);
    mapping = CreateFileMappingA(file, NULL, PAGE_READWRITE, 0, 0, NULL);
    CHECK(mapping != NULL);
    CHECK(CloseHandle(file)); /* the mapping keeps the file */
    view = (char *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    CHECK(view != NULL);
    if (view == NULL)
        return;
    view[10] = 'S';
    view[11] = 'A';
    view[12] = 'V';
    view[13] = 'E';
    CHECK(file_is("map.bin", 0, NULL)); /* a copy until it is unmapped */
    CHECK(UnmapViewOfFile(view));
    CHECK(file_is("map.bin", 10, "SAVE"));
    CHECK(CloseHandle(mapping));
}

int main(int argc, char **argv)
{
    check_start();
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_mapping: start\r\n");
    paging_file();
    CHECK(make_file("map.bin"));
    read_only_file();
    writable_file();
    return check_finish("kernel32_mapping");
}
