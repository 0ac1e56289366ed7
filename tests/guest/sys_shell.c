/*
 * shell32 and shlwapi, checked from inside the guest: the documents folder on the app's own
 * drive, the icon stub, and the path-string functions on the program's own strings. Every
 * failed check is printed to standard output; the exit code is the number of failed checks.
 */
#include "guest_check.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

static void documents(void)
{
    char path[MAX_PATH];
    DWORD attributes;
    int round;

    for (round = 0; round < 2; ++round) {
        path[0] = '\0';
        CHECK(SHGetSpecialFolderPathA(NULL, path, CSIDL_PERSONAL, FALSE));
        CHECK(lstrcmpA(path, "@:\\Documents") == 0);
        attributes = GetFileAttributesA(path);
        CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
}

static void icons(void)
{
    HICON large = (HICON)0x1111;
    HICON small = (HICON)0x2222;
    CHECK(ExtractIconExA("C:\\GAME.EXE", 0, &large, &small, 1) == 0);
    CHECK(large == (HICON)0x1111 && small == (HICON)0x2222);
}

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
    documents();
    icons();
    paths();
    return check_finish("sys_shell");
}
