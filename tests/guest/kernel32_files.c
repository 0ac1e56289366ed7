/*
 * kernel32 files, directories and the console, checked from inside the guest: creating,
 * reading, writing, positioning, copying, moving and deleting files in a folder of its
 * own on drive C:, the 16-bit calls, attributes, the current directory, disk space,
 * handle duplication and the standard output file. Every failed check is printed to
 * standard output ("@:\stdout.txt"); the exit code is the number of failed checks
 * (0 = all passed).
 */
#include "guest_check.h"

static HANDLE open_file(const char *name, DWORD access, DWORD disposition)
{
    return CreateFileA(name, access, 0, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
}

/* A short write counts as a failure too. The terminating null stays out of the file: "0123456789"
   leaves a size of 10. */
static int write_text(HANDLE file, const char *text)
{
    DWORD written = 0;
    return WriteFile(file, text, length_of(text), &written, NULL) && written == length_of(text);
}

/* Reads up to n bytes; returns how many. */
static DWORD read_bytes(HANDLE file, char *buffer, DWORD n)
{
    DWORD got = 0;
    /* A failed read gives 0xFFFFFFFF, which keeps it apart from the 0 of a successful read at the
       end of the file. */
    if (!ReadFile(file, buffer, n, &got, NULL))
        return 0xFFFFFFFF;
    return got;
}

static int file_holds(const char *name, const char *expected)
{
    char buffer[64];
    DWORD n = length_of(expected);
    HANDLE file = open_file(name, GENERIC_READ, OPEN_EXISTING);
    DWORD got;
    int ok;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    /* Asks for the whole buffer, not just n bytes, so that extra data shows up as a larger count.
       With 10 characters expected, an 11-byte file gives 11 and fails. The expected text must stay
       shorter than 64 characters for this to work. */
    got = read_bytes(file, buffer, sizeof buffer);
    ok = got == n && same(buffer, expected, n);
    CloseHandle(file);
    return ok;
}

/* Works with relative names in the current directory, which directories() sets first. Each step
   builds on the file left by the one before, and everything created is deleted again, because the
   folder must be empty when it is removed. */
static void files(void)
{
    char buffer[64];
    HANDLE file;
    HANDLE copy;
    /* Starts out nonzero so that the size check proves the call stores the high half. */
    DWORD high = 0xFFFFFFFF;

    file = open_file("a.txt", GENERIC_WRITE, CREATE_ALWAYS);
    CHECK(file != INVALID_HANDLE_VALUE);
    /* CREATE_ALWAYS reports 0 only for a new file, so an a.txt left behind by an earlier run fails
       here. */
    CHECK(GetLastError() == 0);
    CHECK(write_text(file, "0123456789"));
    CHECK(GetFileType(file) == FILE_TYPE_DISK);
    CHECK(GetFileSize(file, &high) == 10 && high == 0);
    CHECK(CloseHandle(file));
    CHECK(GetFileAttributesA("a.txt") == FILE_ATTRIBUTE_ARCHIVE);

    /* The other letter case must find the same file. */
    file = open_file("A.TXT", GENERIC_READ, OPEN_EXISTING);
    CHECK(file != INVALID_HANDLE_VALUE);
    CHECK(SetFilePointer(file, 4, NULL, FILE_BEGIN) == 4);
    CHECK(read_bytes(file, buffer, 3) == 3 && same(buffer, "456", 3));
    /* Two back from the end of 10 bytes is position 8, so a request for 10 bytes gets just "89",
       and the next read succeeds with 0. */
    CHECK(SetFilePointer(file, -2, NULL, FILE_END) == 8);
    CHECK(read_bytes(file, buffer, 10) == 2 && same(buffer, "89", 2));
    CHECK(read_bytes(file, buffer, 10) == 0);
    CHECK(CloseHandle(file));

    CHECK(open_file("a.txt", GENERIC_WRITE, CREATE_NEW) == INVALID_HANDLE_VALUE);
    CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(open_file("missing.txt", GENERIC_READ, OPEN_EXISTING) == INVALID_HANDLE_VALUE);
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    CHECK(GetFileAttributesA("missing.txt") == INVALID_FILE_ATTRIBUTES);
    CHECK(GetLastError() == ERROR_PATH_NOT_FOUND);

    /* OPEN_ALWAYS on an existing file: read-write, at its start, nothing cut. */
    file = open_file("a.txt", GENERIC_WRITE, OPEN_ALWAYS);
    CHECK(file != INVALID_HANDLE_VALUE);
    CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
    /* Overwrites "01" and leaves the position at 2, which is where the read through the duplicate
       goes on with "23". */
    CHECK(write_text(file, "AB"));
    CHECK(FlushFileBuffers(file));
    /* A duplicate shares the position. */
    copy = NULL;
    CHECK(DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CHECK(copy != NULL && copy != file);
    CHECK(read_bytes(copy, buffer, 2) == 2 && same(buffer, "23", 2));
    CHECK(CloseHandle(copy));
    CHECK(CloseHandle(file));
    CHECK(file_holds("a.txt", "AB23456789"));

    /* Copies, moves and deletes. */
    CHECK(CopyFileA("a.txt", "b.txt", FALSE));
    CHECK(file_holds("b.txt", "AB23456789"));
    /* TRUE forbids replacing an existing target. */
    CHECK(!CopyFileA("a.txt", "b.txt", TRUE));
    CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(!CopyFileA("none.txt", "d.txt", FALSE));
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    CHECK(MoveFileA("b.txt", "c.txt"));
    CHECK(GetFileAttributesA("b.txt") == INVALID_FILE_ATTRIBUTES);
    CHECK(file_holds("c.txt", "AB23456789"));
    CHECK(DeleteFileA("c.txt"));
    CHECK(!DeleteFileA("c.txt"));
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    CHECK(DeleteFileA("a.txt"));
}

static void sixteen_bit_calls(void)
{
    char buffer[16];
    OFSTRUCT reopen;
    HFILE file = _lcreat("old.txt", 0);
    CHECK(file != HFILE_ERROR);
    CHECK(_lwrite(file, "abcdef", 6) == 6);
    CHECK(_lclose(file) == 0);
    file = _lopen("old.txt", OF_READ);
    CHECK(file != HFILE_ERROR);
    /* Origin 0 counts from the start, so offset 2 of "abcdef" reads "cde". */
    CHECK(_llseek(file, 2, 0) == 2);
    CHECK(_lread(file, buffer, 3) == 3 && same(buffer, "cde", 3));
    CHECK(_lclose(file) == 0);
    CHECK(OpenFile("nothing.txt", &reopen, OF_READ) == HFILE_ERROR);
    CHECK(reopen.nErrCode == 0xFFFF);
    CHECK(DeleteFileA("old.txt"));
}

static void directories(void)
{
    char path[MAX_PATH];
    DWORD n;
    DWORD spc = 0, bps = 0, free_clusters = 0, clusters = 0;

    /* A folder left by an earlier run is accepted; the second create must fail in either case. */
    CHECK(CreateDirectoryA("c:\\k32files", NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(!CreateDirectoryA("c:\\k32files", NULL));
    CHECK(GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(GetFileAttributesA("c:\\k32files") == FILE_ATTRIBUTE_DIRECTORY);
    CHECK(SetCurrentDirectoryA("C:\\K32FILES"));
    n = GetCurrentDirectoryA(sizeof path, path);
    /* The returned length 11 leaves out the null, while the comparison of 12 bytes includes it.
       With no buffer the call returns the size needed, 12. */
    CHECK(n == 11 && same(path, "c:\\k32files", 12));
    CHECK(GetCurrentDirectoryA(0, NULL) == 12);
    /* A failed change must leave the current directory alone, since the file checks below rely on
       it. */
    CHECK(!SetCurrentDirectoryA("c:\\no such folder"));
    CHECK(GetLastError() == ERROR_PATH_NOT_FOUND);

    files();
    sixteen_bit_calls();

    /* Steps out to the root first, so the folder is no longer the current directory and its
       relative name resolves. */
    CHECK(SetCurrentDirectoryA(".."));
    CHECK(RemoveDirectoryA("k32files"));
    CHECK(GetFileAttributesA("c:\\k32files") == INVALID_FILE_ATTRIBUTES);

    CHECK(GetDiskFreeSpaceA(NULL, &spc, &bps, &free_clusters, &clusters));
    CHECK(spc >= 1 && bps >= 512 && clusters > 0 && free_clusters <= clusters);
}

static void console(void)
{
    static const char marker[] = "kernel32_files: standard output marker\r\n";
    char buffer[512];
    HANDLE again = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE file;
    DWORD got;
    DWORD i;
    int found = 0;

    CHECK(again == out);
    print(marker);
    CHECK(FlushFileBuffers(out));
    /* What was written before the second GetStdHandle is still in the file. */
    file = open_file("@:\\stdout.txt", GENERIC_READ, OPEN_EXISTING);
    CHECK(file != INVALID_HANDLE_VALUE);
    /* Only the first 512 bytes are searched, so the marker has to lie within them. */
    got = read_bytes(file, buffer, sizeof buffer);
    CloseHandle(file);
    /* The failure value must not be taken for a length, and the bound keeps each comparison inside
       the bytes read: the marker has 40 characters, so with 64 bytes read the last start is 24. */
    for (i = 0; got != 0xFFFFFFFF && i + length_of(marker) <= got; ++i)
        if (same(buffer + i, marker, length_of(marker) - 2))
            found = 1;
    CHECK(found);
    CHECK(GetStdHandle(STD_ERROR_HANDLE) != INVALID_HANDLE_VALUE);
    CHECK(GetStdHandle((DWORD)-13) == INVALID_HANDLE_VALUE);
    OutputDebugStringA("kernel32_files: debug output");
    /* Each call returns the previous mode, so the second one both confirms the first and restores
       0. */
    CHECK(SetErrorMode(SEM_FAILCRITICALERRORS) == 0);
    CHECK(SetErrorMode(0) == SEM_FAILCRITICALERRORS);
    /* 30 / 4 is 7.5, which rounds to 8; a zero divisor gives -1. */
    CHECK(MulDiv(10, 3, 4) == 8);
    CHECK(MulDiv(1, 1, 0) == -1);
    SetLastError(12345);
    CHECK(GetLastError() == 12345);
}

int main(int argc, char **argv)
{
    check_start();
    /* Failed checks are reported through this handle, so without it the run ends at once with a
       code of its own. */
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_files: start\r\n");
    directories();
    console();
    return check_finish("kernel32_files");
}
