/*
 * Smallest console program on kernel32 alone: writes one line to "hello.txt" in the
 * current folder and ends with exit code 3. Any failed call gives exit code 1 instead.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static const char message[] = "hello from the guest\r\n";

int main(int argc, char **argv)
{
    HANDLE file;
    DWORD written = 0;
    BOOL ok;

    file = CreateFileA("hello.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ok = WriteFile(file, message, sizeof(message) - 1, &written, NULL);
    if (!CloseHandle(file) || !ok || written != sizeof(message) - 1)
        return 1;
    return 3;
}
