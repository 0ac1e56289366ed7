/*
 * Resource DLL for the loader: no code to speak of, a set of resources compiled by the
 * MinGW resource compiler (resource_dll.rc) for the resource lookups to find.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* An absolute address, so that the DLL carries a relocation and can be moved. */
const char *resource_dll_name = "resource.dll";

int __stdcall resource_marker(void)
{
    return 0x5245;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}
