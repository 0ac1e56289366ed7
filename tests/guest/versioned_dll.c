/*
 * A DLL whose only content is its version resource (versioned_dll.rc), for the version
 * queries of version.dll.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* An absolute address, so that the DLL carries a relocation and can be moved. */
const char *versioned_dll_name = "versioned.dll";

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}
