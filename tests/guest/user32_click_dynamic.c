/*
 * Message boxes clicked from outside (user32_click.h), with user32 loaded at run time: the program imports kernel32
 * alone and finds every user32 call with LoadLibraryA and GetProcAddress, as packed programs do.
 */
#include "user32_click.h"

int main(void)
{
    static const char *const names[] = {"MessageBoxA", "SetTimer",   "KillTimer",
                                        "FindWindowA", "GetDlgItem", "GetWindowRect"};
    static struct click_api loaded;
    FARPROC *slots = (FARPROC *)&loaded;
    HMODULE user32 = LoadLibraryA("user32.dll");
    unsigned i;
    if (user32 == NULL)
        return 3;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        slots[i] = GetProcAddress(user32, names[i]);
        if (slots[i] == NULL)
            return 4;
    }
    return run_boxes(&loaded);
}
