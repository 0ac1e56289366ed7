/*
 * Entry point of guest test DLLs that use kernel32 alone: the loader calls it for
 * process and thread attach and detach, and it passes every call on to the DLL's
 * DllMain, as the start-up code of a Visual C++ 6 DLL does once its runtime is set up
 * (these DLLs have no runtime to set up). Its result decides whether a process attach
 * succeeds.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return DllMain(instance, reason, reserved);
}
