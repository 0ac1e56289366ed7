/*
 * Shared by the DLL lifecycle programs: appends one line to C:\lifecycle.txt, opening
 * and closing the file each time, so that the lines of every DllMain call and of the
 * program itself land in the order in which they ran.
 */
#ifndef DLL_LIFECYCLE_H
#define DLL_LIFECYCLE_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static __attribute__((unused)) void lifecycle_line(const char *text)
{
    HANDLE file = CreateFileA("C:\\lifecycle.txt", GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD length = 0;
    DWORD written;
    if (file == INVALID_HANDLE_VALUE)
        return;
    while (text[length] != '\0')
        ++length;
    SetFilePointer(file, 0, NULL, FILE_END);
    WriteFile(file, text, length, &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
}

/* The DllMain of a lifecycle DLL named `name`: one line per process attach, thread
   detach and process detach. */
#define LIFECYCLE_DLLMAIN(name)                                                                                        \
    BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)                                             \
    {                                                                                                                  \
        if (reason == DLL_PROCESS_ATTACH)                                                                              \
            lifecycle_line(name " process attach");                                                                    \
        else if (reason == DLL_THREAD_DETACH)                                                                          \
            lifecycle_line(name " thread detach");                                                                     \
        else if (reason == DLL_PROCESS_DETACH)                                                                         \
            lifecycle_line(name " process detach");                                                                    \
        return TRUE;                                                                                                   \
    }

#endif
