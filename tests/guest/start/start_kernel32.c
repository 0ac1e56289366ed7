/*
 * Start routines of guest test programs that use kernel32 alone.
 *
 * They do what the start-up code of a statically linked Visual C++ 6 program does
 * before and after the program's own code, without any C runtime: mainCRTStartup
 * splits the command line into argc/argv and calls main, WinMainCRTStartup hands
 * the command line after the program name to WinMain; both end the process with
 * the result. The program picks one of them as its entry point at link time.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "cmdline.h"

/* Exit code of a start-up failure (as the runtime's fatal "not enough space" exit). */
#define START_FAILURE_EXIT 255

/*
 * The program defines main or WinMain, not both: the other name falls back to one of
 * these stand-ins, so that the unused entry still calls real code and the image holds
 * no call to address 0. The build requires the function of the chosen entry.
 */
int missing_main(int argc, char **argv)
{
    return START_FAILURE_EXIT;
}

int WINAPI missing_winmain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show)
{
    return START_FAILURE_EXIT;
}

int main(int argc, char **argv) __attribute__((weak, alias("missing_main")));
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show)
    __attribute__((weak, alias("missing_winmain@16")));

/* GCC calls this at the top of main to run its own constructor lists. These
   programs have none: nothing to do. */
void __main(void)
{
}

void mainCRTStartup(void)
{
    const char *cmdline = GetCommandLineA();
    int numargs;
    int numchars;
    char **argv;

    pondle_parse_cmdline(cmdline, NULL, NULL, &numargs, &numchars);
    argv = (char **)HeapAlloc(GetProcessHeap(), 0, numargs * sizeof(char *) + numchars);
    if (!argv)
        ExitProcess(START_FAILURE_EXIT);
    pondle_parse_cmdline(cmdline, argv, (char *)(argv + numargs), &numargs, &numchars);

    ExitProcess((UINT)main(numargs - 1, argv));
}

void WinMainCRTStartup(void)
{
    STARTUPINFOA startup;
    int show;

    startup.dwFlags = 0;
    GetStartupInfoA(&startup);
    show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;

    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL,
                              (LPSTR)pondle_skip_program_name(GetCommandLineA()), show));
}
