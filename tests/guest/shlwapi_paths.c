/*
 * shlwapi, checked from inside the guest: the path-string functions on the program's own
 * strings. Every failed check is printed to standard output; the exit code is the number of
 * failed checks.
 */
#include "guest_check.h"

#include <shlwapi.h>

static void paths(void)
{
    WCHAR file[] = L"C:\\dir\\file.txt";
    WCHAR dotted[] = L"C:\\dir.d\\file";
    WCHAR folder[] = L"C:\\dir\\";
    WCHAR root[] = L"C:\\";
    WCHAR plain[] = L"readme";
    WCHAR cut[] = L"C:\\dir\\file.txt";
    WCHAR top[] = L"C:\\file.txt";

    CHECK(PathFindExtensionW(file) == file + 11);
    CHECK(PathFindExtensionW(dotted) == dotted + 6);
    /* No dot: the empty extension at the terminator. */
    CHECK(PathFindExtensionW(plain) == plain + 6 && *PathFindExtensionW(plain) == 0);
    CHECK(PathFindFileNameW(file) == file + 7);
    CHECK(PathFindFileNameW(plain) == plain);
    CHECK(PathFindFileNameW(root) == root);
    CHECK(PathFindFileNameW(folder) == folder + 3);
    CHECK(PathRemoveFileSpecW(cut) && same_wide(cut, "C:\\dir"));
    CHECK(PathRemoveFileSpecW(top) && same_wide(top, "C:"));
}

int main(void)
{
    check_start();
    paths();
    return check_finish("shlwapi_paths");
}
