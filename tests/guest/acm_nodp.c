/* A file named like an ACM driver that loads but exports no DriverProc. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

__declspec(dllexport) LRESULT WINAPI NotADriverProc(DWORD id, HANDLE hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    return 1;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}
