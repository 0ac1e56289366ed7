/*
 * version.dll, checked from inside the guest: the version block of versioned.dll (which
 * must lie next to this program and is loaded here) and of the built-in kernel32, values
 * found by path, and the failures that answer with 0 or FALSE and the Windows error. Every
 * failed check is printed to standard output; the exit code is the number of failed checks.
 */
#include "guest_check.h"

static void versioned(void)
{
    static BYTE block[1024];
    VS_FIXEDFILEINFO *fixed = NULL;
    WCHAR *text = NULL;
    WORD *pair = NULL;
    UINT length = 0;
    DWORD handle = 0x55;
    DWORD size;

    CHECK(LoadLibraryA("versioned.dll") != NULL);
    size = GetFileVersionInfoSizeA("versioned.dll", &handle);
    CHECK(size > 92 && size <= sizeof block);
    CHECK(GetFileVersionInfoSizeW(L"VERSIONED.DLL", NULL) == size);
    if (size == 0 || size > sizeof block)
        return;
    CHECK(GetFileVersionInfoA("versioned.dll", 0, sizeof block, block));

    CHECK(VerQueryValueA(block, "\\", (void **)&fixed, &length));
    CHECK(length == 52 && fixed != NULL && (BYTE *)fixed == block + 40);
    if (fixed != NULL) {
        CHECK(fixed->dwSignature == 0xFEEF04BD);
        CHECK(fixed->dwFileVersionMS == 0x00010002 && fixed->dwFileVersionLS == 0x00030004);
        CHECK(fixed->dwProductVersionMS == 0x00050006 && fixed->dwProductVersionLS == 0x00070008);
    }
    /* Text values stay UTF-16 and their length counts characters with the terminator. */
    CHECK(VerQueryValueA(block, "\\StringFileInfo\\040904B0\\FileVersion", (void **)&text, &length));
    CHECK(text != NULL && same_wide(text, "1.2.3.4") && length == 8);
    CHECK(VerQueryValueW(block, L"\\stringfileinfo\\040904b0\\ProductName", (void **)&text, &length));
    CHECK(text != NULL && same_wide(text, "Pondle Versioned"));
    CHECK(VerQueryValueA(block, "\\StringFileInfo\\040704b0\\Comments", (void **)&text, &length));
    CHECK(text != NULL && same_wide(text, "second table"));
    CHECK(VerQueryValueA(block, "\\VarFileInfo\\Translation", (void **)&pair, &length));
    CHECK(length == 4 && pair != NULL && pair[0] == 0x0409 && pair[1] == 1200);

    /* Unknown keys and an empty last segment: FALSE, not the end of the run. */
    SetLastError(0);
    CHECK(!VerQueryValueA(block, "\\StringFileInfo\\040904b0\\NoSuchKey", (void **)&text, &length));
    CHECK(GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND);
    CHECK(!VerQueryValueA(block, "\\StringFileInfo\\", (void **)&text, &length));
    /* A key of the second string table is no key of the first. */
    CHECK(!VerQueryValueA(block, "\\StringFileInfo\\040904b0\\Comments", (void **)&text, &length));
}

static void builtin(void)
{
    static BYTE block[92];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;

    CHECK(GetFileVersionInfoSizeA("kernel32.dll", NULL) == 92);
    CHECK(GetFileVersionInfoSizeA("kernel32", NULL) == 92);
    CHECK(GetFileVersionInfoA("kernel32.dll", 0, sizeof block, block));
    CHECK(VerQueryValueA(block, "\\", (void **)&fixed, &length));
    CHECK(length == 52 && fixed != NULL);
    if (fixed != NULL) {
        CHECK(fixed->dwSignature == 0xFEEF04BD && fixed->dwStrucVersion == 0x00010000);
        CHECK(fixed->dwFileType == VFT_DLL && fixed->dwFileOS == VOS_NT_WINDOWS32);
    }
    /* The block of a built-in module has no children. */
    CHECK(!VerQueryValueA(block, "\\StringFileInfo\\040904b0\\FileVersion", (void **)&fixed, &length));
}

static void refusals(void)
{
    static BYTE block[92];
    DWORD handle = 0;

    SetLastError(0);
    CHECK(GetFileVersionInfoSizeA("notloaded.dll", &handle) == 0);
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    CHECK(!GetFileVersionInfoA("notloaded.dll", 0, sizeof block, block));
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
    /* The program itself is loaded but has no version resource. */
    SetLastError(0);
    CHECK(GetFileVersionInfoSizeA("game.exe", &handle) == 0);
    CHECK(GetLastError() == ERROR_RESOURCE_TYPE_NOT_FOUND);
    /* Addresses that are no memory of the program. */
    SetLastError(0);
    CHECK(!GetFileVersionInfoA("kernel32.dll", 0, 92, (void *)16));
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(GetFileVersionInfoSizeA((const char *)16, &handle) == 0);
}

int main(void)
{
    check_start();
    versioned();
    builtin();
    refusals();
    return check_finish("version_info");
}
