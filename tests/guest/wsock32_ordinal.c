/*
 * A program that imports WSAStartup from wsock32 by ordinal 115. Without arguments it
 * never calls it and exits with 0: the import alone loads. With the argument "call" it
 * calls it, which ends the run with "Failed to call wsock32.WSAStartup" before the exit
 * code 3 below could be returned.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int __stdcall WSAStartup(WORD version, void *data);

static int has_call_argument(const char *line)
{
    const char *p;
    for (p = line; p[0] != '\0'; ++p)
        if (p[0] == 'c' && p[1] == 'a' && p[2] == 'l' && p[3] == 'l' && (p[4] == '\0' || p[4] == ' '))
            return 1;
    return 0;
}

int main(void)
{
    char data[400];
    if (!has_call_argument(GetCommandLineA()))
        return 0;
    WSAStartup(0x0101, data);
    return 3;
}
