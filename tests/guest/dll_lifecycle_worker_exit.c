/*
 * A thread other than the main one ends the process with ExitProcess(5) while the main
 * thread waits: the DLLs still get their process detach calls, from the exiting thread,
 * and no thread detach after them.
 */
#include "dll_lifecycle.h"

__declspec(dllimport) int __stdcall lifecycle_outer_value(void);

static DWORD WINAPI worker(LPVOID parameter)
{
    lifecycle_line("worker exits the process");
    ExitProcess(5);
    lifecycle_line("worker: ExitProcess returned");
    return 1;
}

int main(void)
{
    HANDLE thread;
    lifecycle_line(lifecycle_outer_value() == 21 ? "main runs" : "main: wrong value");
    thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
    if (thread != NULL)
        WaitForSingleObject(thread, INFINITE);
    lifecycle_line("main: the process goes on");
    return 0;
}
