/*
 * kernel32 directory searches and path names, checked from inside the guest: listing a
 * folder of its own on drive C: with FindFirstFile/FindNextFile (patterns, exact names,
 * types and sizes), searches that find nothing, full/long path names, the temporary
 * folder and temporary file names, and SearchPath. Every failed check is printed to
 * standard output ("@:\stdout.txt"); the exit code is the number of failed checks
 * (0 = all passed).
 */
#include "guest_check.h"

static int make_file(const char *name, const char *text)
{
    DWORD written = 0;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    int ok;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    ok = WriteFile(file, text, length_of(text), &written, NULL) && written == length_of(text);
    CloseHandle(file);
    return ok;
}

static int is(const char *a, const char *b)
{
    return lstrcmpA(a, b) == 0;
}

static void searches(void)
{
    WIN32_FIND_DATAA data;
    WIN32_FIND_DATAW wide;
    HANDLE find;
    int seen_a = 0, seen_b = 0, seen_sub = 0, others = 0;

    CHECK(CreateDirectoryA("C:\\K32FIND", NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(CreateDirectoryA("C:\\K32FIND\\sub", NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
    CHECK(make_file("C:\\K32FIND\\a.txt", "abc"));
    CHECK(make_file("C:\\K32FIND\\b.dat", "0123456789"));

    find = FindFirstFileA("C:\\K32FIND\\*.*", &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (is(data.cFileName, "a.txt")) {
                ++seen_a;
                CHECK(data.dwFileAttributes == FILE_ATTRIBUTE_NORMAL);
                CHECK(data.nFileSizeLow == 3 && data.nFileSizeHigh == 0);
                CHECK(data.ftLastWriteTime.dwHighDateTime != 0);
            } else if (is(data.cFileName, "b.dat")) {
                ++seen_b;
                CHECK(data.nFileSizeLow == 10);
            } else if (is(data.cFileName, "sub")) {
                ++seen_sub;
                CHECK(data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY);
            } else if (!is(data.cFileName, ".") && !is(data.cFileName, "..")) {
                ++others;
            }
        } while (FindNextFileA(find, &data));
        CHECK(FindClose(find));
    }
    CHECK(seen_a == 1 && seen_b == 1 && seen_sub == 1 && others == 0);

    /* A pattern keeps the names that match it, letters in either case. */
    find = FindFirstFileA("C:\\K32FIND\\*.TXT", &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    CHECK(is(data.cFileName, "a.txt"));
    CHECK(!FindNextFileA(find, &data));
    CHECK(FindClose(find));

    /* An exact name comes back as written, and only once. */
    SetLastError(777);
    find = FindFirstFileA("C:\\K32FIND\\A.TXT", &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    CHECK(is(data.cFileName, "A.TXT"));
    CHECK(data.dwFileAttributes == FILE_ATTRIBUTE_NORMAL);
    CHECK(!FindNextFileA(find, &data));
    CHECK(FindClose(find));

    /* Nothing found: INVALID_HANDLE_VALUE, the last error as it was. */
    CHECK(FindFirstFileA("C:\\K32FIND\\*.zzz", &data) == INVALID_HANDLE_VALUE);
    CHECK(FindFirstFileA("c:/k32find/*.txt", &data) == INVALID_HANDLE_VALUE);
    CHECK(GetLastError() == 777);
    CHECK(!FindClose(NULL));

    /* The W form. */
    find = FindFirstFileW(L"C:\\K32FIND\\b.*", &wide);
    CHECK(find != INVALID_HANDLE_VALUE);
    CHECK(wide.cFileName[0] == L'b' && wide.cFileName[5] == 0 && wide.nFileSizeLow == 10);
    CHECK(!FindNextFileW(find, &wide));
    CHECK(FindClose(find));

    /* A name without a backslash searches the current directory. */
    CHECK(SetCurrentDirectoryA("C:\\K32FIND"));
    find = FindFirstFileA("b.dat", &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    CHECK(FindClose(find));
}

static void path_names(void)
{
    char buffer[MAX_PATH];
    char *part = NULL;
    char name[MAX_PATH];
    UINT number;

    /* The current directory is C:\K32FIND. */
    CHECK(GetFullPathNameA("..\\X.TXT", MAX_PATH, buffer, &part) == 8);
    CHECK(is(buffer, "c:\\x.txt"));
    CHECK(part == buffer + 3);
    CHECK(GetFullPathNameA("a.txt", 0, NULL, NULL) == 17);

    CHECK(GetLongPathNameA("C:\\K32FIND\\a.txt", NULL, 0) == 17);
    CHECK(GetShortPathNameA("C:\\K32FIND\\a.txt", buffer, MAX_PATH) == 16);
    CHECK(is(buffer, "C:\\K32FIND\\a.txt"));

    CHECK(GetTempPathA(MAX_PATH, buffer) == 8);
    CHECK(is(buffer, "C:\\TEMP\\"));
    CHECK(GetTempPathA(8, buffer) == 9);
    CHECK(GetFileAttributesA("C:\\TEMP") == FILE_ATTRIBUTE_DIRECTORY);

    CHECK(GetTempFileNameA("C:\\TEMP", "abcdef", 0x1A2B, name) == 0x1A2B);
    CHECK(is(name, "C:\\TEMP\\abc1A2B.tmp"));
    CHECK(GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES);
    number = GetTempFileNameA("C:\\TEMP", "k32", 0, name);
    CHECK(number != 0);
    CHECK(GetFileAttributesA(name) == FILE_ATTRIBUTE_ARCHIVE);
    CHECK(DeleteFileA(name));
    CHECK(GetTempFileNameA(NULL, "k32", 0, name) == 0);
    CHECK(GetLastError() == ERROR_ACCESS_DENIED);

    CHECK(SearchPathA(NULL, "foo.dll", NULL, MAX_PATH, buffer, &part) == 10);
    CHECK(is(buffer, "C:\\foo.dll"));
    CHECK(part == buffer + 3);
    CHECK(SearchPathA(NULL, "foo.dll", NULL, 4, buffer, &part) == 11);
}

static void cleanup(void)
{
    CHECK(SetCurrentDirectoryA("C:\\"));
    CHECK(DeleteFileA("C:\\K32FIND\\a.txt"));
    CHECK(DeleteFileA("C:\\K32FIND\\b.dat"));
    CHECK(RemoveDirectoryA("C:\\K32FIND\\sub"));
    CHECK(RemoveDirectoryA("C:\\K32FIND"));
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    check_start();
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_find: start\r\n");
    searches();
    path_names();
    cleanup();
    return check_finish("kernel32_find");
}
