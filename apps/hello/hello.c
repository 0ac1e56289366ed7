/*
 * Sample app "Hello": a console program on kernel32 alone. It greets on its console
 * (which lands in the app's .userdata as stdout.txt), writes the same greeting with the
 * date and time into "hello.txt" on its drive C:, and ends with exit code 0.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static char line[128];
static int length;

static void put_text(const char *text)
{
    while (*text && length < (int)sizeof line - 1)
        line[length++] = *text++;
}

static void put_two_digits(unsigned int value)
{
    char digits[3] = {(char)('0' + value / 10u % 10u), (char)('0' + value % 10u), 0};
    put_text(digits);
}

static int write_all(HANDLE handle)
{
    DWORD written = 0;
    return WriteFile(handle, line, (DWORD)length, &written, NULL) && written == (DWORD)length;
}

int main(int argc, char **argv)
{
    SYSTEMTIME now;
    HANDLE file;
    int ok;

    GetLocalTime(&now);
    put_text("Hello from a Windows program, run by pondle on ");
    put_two_digits(now.wYear / 100u);
    put_two_digits(now.wYear);
    put_text("-");
    put_two_digits(now.wMonth);
    put_text("-");
    put_two_digits(now.wDay);
    put_text(" at ");
    put_two_digits(now.wHour);
    put_text(":");
    put_two_digits(now.wMinute);
    put_text(".\r\n");

    ok = write_all(GetStdHandle(STD_OUTPUT_HANDLE));
    file = CreateFileA("C:\\hello.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ok = write_all(file) && ok;
    return CloseHandle(file) && ok ? 0 : 1;
}
