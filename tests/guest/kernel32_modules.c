/*
 * kernel32's module API, checked from inside the guest: the executable's handle and file
 * name, kernel32 found by name and loaded again, exports by name and ordinal, and the sample
 * DLL (sample.dll, which must lie next to this program) loaded once, called and kept loaded
 * by FreeLibrary. Every failed check is printed to standard output ("@:\stdout.txt"); the
 * exit code is the number of failed checks (0 = all passed).
 */
#include "guest_check.h"

typedef int(__cdecl *add_cdecl)(int, int);
typedef int(__stdcall *add_stdcall)(int, int);
typedef DWORD(WINAPI *tick_function)(void);

static int ends_with(const char *text, DWORD length, const char *tail)
{
    DWORD n = length_of(tail);
    DWORD i;
    if (length < n)
        return 0;
    for (i = 0; i < n; ++i) {
        char a = text[length - n + i];
        char b = tail[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (a != b)
            return 0;
    }
    return 1;
}

static void executable(void)
{
    char name[MAX_PATH];
    char small[6];
    WCHAR wide[MAX_PATH];
    HMODULE self = GetModuleHandleA(NULL);
    DWORD length;

    CHECK(self == (HMODULE)0x400000);
    CHECK(GetModuleHandleW(NULL) == self);
    length = GetModuleFileNameA(NULL, name, sizeof name);
    CHECK(length > 0 && length < sizeof name && name[length] == '\0');
    CHECK(ends_with(name, length, ".exe"));
    CHECK(GetModuleFileNameA(self, name, sizeof name) == length);
    CHECK(GetModuleFileNameW(NULL, wide, MAX_PATH) == length);
    /* A small buffer is filled and terminated, never overrun. */
    small[5] = 'Z';
    CHECK(GetModuleFileNameA(NULL, small, 5) == 4);
    CHECK(small[4] == '\0' && small[5] == 'Z');
}

static void builtin_kernel32(void)
{
    HMODULE kernel = GetModuleHandleA("kernel32");
    tick_function ticks;
    DWORD before;
    DWORD through;

    CHECK(kernel != NULL);
    CHECK(GetModuleHandleA("KERNEL32.DLL") == kernel);
    CHECK(GetModuleHandleW(L"kernel32.dll") == kernel);
    CHECK(LoadLibraryA("kernel32") == kernel);
    CHECK(LoadLibraryExA("KERNEL32.dll", NULL, LOAD_WITH_ALTERED_SEARCH_PATH) == kernel);
    ticks = (tick_function)GetProcAddress(kernel, "GetTickCount");
    CHECK(ticks != NULL);
    if (ticks != NULL) {
        before = GetTickCount();
        through = ticks();
        CHECK(through >= before && through - before < 1000);
    }
    SetLastError(0);
    CHECK(GetProcAddress(kernel, "NoSuchExport") == NULL);
    CHECK(GetLastError() == ERROR_PROC_NOT_FOUND || GetLastError() == 1);
    CHECK(GetModuleHandleA("nosuchmodule") == NULL);
}

static void sample_dll(void)
{
    HMODULE sample = LoadLibraryA("sample");
    add_cdecl add;
    add_stdcall add_std;
    int *attaches;

    CHECK(sample != NULL);
    if (sample == NULL)
        return;
    CHECK(GetModuleHandleA("sample.dll") == sample);
    add = (add_cdecl)GetProcAddress(sample, "add_numbers");
    add_std = (add_stdcall)GetProcAddress(sample, "add_numbers_stdcall");
    attaches = (int *)GetProcAddress(sample, "sample_attach_count");
    CHECK(add != NULL && add_std != NULL && attaches != NULL);
    if (add != NULL)
        CHECK(add(2, 3) == 5);
    if (add_std != NULL)
        CHECK(add_std(40, 2) == 42);
    /* Ordinal 1 is one of the three exports. */
    CHECK(GetProcAddress(sample, (LPCSTR)1) != NULL);
    if (attaches != NULL)
        CHECK(*attaches == 1);
    /* Loading again gives the same module without a second attach. */
    CHECK(LoadLibraryA("SAMPLE.DLL") == sample);
    if (attaches != NULL)
        CHECK(*attaches == 1);
    /* FreeLibrary reports FALSE and the module stays usable. */
    CHECK(!FreeLibrary(sample));
    if (add != NULL)
        CHECK(add(1, 1) == 2);
    CHECK(DisableThreadLibraryCalls(sample));

    SetLastError(0);
    CHECK(LoadLibraryExA("nothere.dll", NULL, LOAD_LIBRARY_AS_DATAFILE) == NULL);
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND);
}

int main(int argc, char **argv)
{
    check_start();
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_modules: start\r\n");
    executable();
    builtin_kernel32();
    sample_dll();
    return check_finish("kernel32_modules");
}
