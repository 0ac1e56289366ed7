/*
 * GUI-style program: WinMain writes what its start-up code handed it to "winmain.txt"
 * as "cmdline=[<lpCmdLine>]", "show=<nShowCmd>" and "instance=<1 when hInstance is the
 * executable's own module handle, else 0>", lines ending in CR LF, and returns 5.
 * Any failed call gives exit code 1 instead. Built once per start routine.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static char buffer[1024];
static int length;

static void put_text(const char *text)
{
    while (*text && length < (int)sizeof(buffer))
        buffer[length++] = *text++;
}

static void put_number(int value)
{
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;

    if (value < 0)
        put_text("-");
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count && length < (int)sizeof(buffer))
        buffer[length++] = digits[--count];
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show)
{
    HANDLE file;
    DWORD written = 0;
    BOOL ok;

    put_text("cmdline=[");
    put_text(cmdline);
    put_text("]\r\nshow=");
    put_number(show);
    put_text("\r\ninstance=");
    put_number(instance == GetModuleHandleA(NULL) && previous == NULL);
    put_text("\r\n");

    file = CreateFileA("winmain.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ok = WriteFile(file, buffer, (DWORD)length, &written, NULL);
    if (!CloseHandle(file) || !ok || written != (DWORD)length)
        return 1;
    return 5;
}
