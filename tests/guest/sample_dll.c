/*
 * Sample DLL for the loader: two exports of one addition, cdecl and stdcall, and a data
 * export that counts process attaches. DllMain writes the counter through its absolute
 * address, so the counter only reaches 1 when the DLL was relocated correctly.
 * The export names come from sample.def (undecorated, as a .def file gives them).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int sample_attach_count;

int __cdecl add_numbers(int a, int b)
{
    return a + b;
}

int __stdcall add_numbers_stdcall(int a, int b)
{
    return a + b;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ++sample_attach_count;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
