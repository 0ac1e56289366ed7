/*
 * shell32, checked from inside the guest: the documents folder on the app's own drive and
 * the icon stub. Every failed check is printed to standard output; the exit code is the
 * number of failed checks.
 */
#include "guest_check.h"

#include <shellapi.h>
#include <shlobj.h>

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

int main(void)
{
    check_start();
    documents();
    icons();
    return check_finish("shell32_folders");
}
