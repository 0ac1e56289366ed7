/*
 * Imports the outer lifecycle DLL from the drive (which imports the inner one), loads a
 * third with LoadLibrary and runs a thread that ends through ExitThread; each DllMain
 * writes its lines next to the program's own. Ends through ExitProcess(0), as the start
 * routine does, so that the detach calls follow an exit whose code is 0.
 */
#include "dll_lifecycle.h"

__declspec(dllimport) int __stdcall lifecycle_outer_value(void);

static DWORD WINAPI worker(LPVOID parameter)
{
    ExitThread(0);
    lifecycle_line("worker: ExitThread returned");
    return 1;
}

int main(void)
{
    HMODULE late;
    HANDLE thread;
    lifecycle_line(lifecycle_outer_value() == 21 ? "main runs" : "main: wrong value");
    late = LoadLibraryA("lifecycle_late.dll");
    lifecycle_line(late != NULL ? "main loaded late" : "main: no late DLL");
    thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    if (thread == NULL || WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0)
        lifecycle_line("main: no worker");
    lifecycle_line("main joined");
    return 0;
}
