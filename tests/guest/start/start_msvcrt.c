/*
 * Start routines of guest test programs linked to msvcrt.dll.
 *
 * They do what the start-up code of a Visual C++ 6 program built against the DLL
 * runtime does: tell the runtime the kind of program, let it build argc/argv/envp,
 * run the program's initializer tables, call main or WinMain and leave through the
 * runtime's exit, so that atexit handlers and stream flushing happen there. The
 * program picks one of the two entries at link time and defines only the function
 * that entry calls.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "cmdline.h"

/* The runtime's start-up interface; no public header declares it. */
typedef struct {
    int newmode;
} startup_info;

typedef void(__cdecl *initializer)(void);

#define APP_TYPE_CONSOLE 1
#define APP_TYPE_GUI 2

__declspec(dllimport) void __cdecl __set_app_type(int type);
__declspec(dllimport) int __cdecl __getmainargs(int *argc, char ***argv, char ***envp, int expand_wildcards,
                                                startup_info *info);
__declspec(dllimport) void __cdecl _initterm(initializer *first, initializer *last);
__declspec(dllimport) void __cdecl exit(int status) __attribute__((noreturn));

/* Exit code of a program that lacks the function its entry calls. */
#define START_FAILURE_EXIT 255

/*
 * The program defines main or WinMain, not both: the other name falls back to one of
 * these stand-ins, so that the unused entry still calls real code and the image holds
 * no call to address 0. The build requires the function of the chosen entry.
 */
int missing_main(int argc, char **argv, char **envp)
{
    return START_FAILURE_EXIT;
}

int WINAPI missing_winmain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show)
{
    return START_FAILURE_EXIT;
}

int main(int argc, char **argv, char **envp) __attribute__((weak, alias("missing_main")));
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show)
    __attribute__((weak, alias("missing_winmain@16")));

/*
 * Initializer table: the linker sorts the .CRT$XC* sections by name, so every
 * pointer a program places in ".CRT$XCU" lands between these two markers.
 * _initterm skips the null entries.
 */
__attribute__((section(".CRT$XCA"), used)) static initializer initializers_first[] = {NULL};
__attribute__((section(".CRT$XCZ"), used)) static initializer initializers_last[] = {NULL};

/* GCC calls this at the top of main to run its own constructor lists; these
   programs use the table above instead. */
void __main(void)
{
}

/* What both entries do first: the runtime builds the arguments for either kind of
   program (GUI programs read them through __argc/__argv), then the initializers run. */
static void start_runtime(int app_type, int *argc, char ***argv, char ***envp)
{
    startup_info info = {0};

    __set_app_type(app_type);
    __getmainargs(argc, argv, envp, 0, &info);
    _initterm(initializers_first, initializers_last);
}

void mainCRTStartup(void)
{
    int argc;
    char **argv;
    char **envp;

    start_runtime(APP_TYPE_CONSOLE, &argc, &argv, &envp);
    exit(main(argc, argv, envp));
}

void WinMainCRTStartup(void)
{
    int argc;
    char **argv;
    char **envp;
    STARTUPINFOA startup;
    int show;

    start_runtime(APP_TYPE_GUI, &argc, &argv, &envp);

    startup.dwFlags = 0;
    GetStartupInfoA(&startup);
    show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;

    exit(WinMain(GetModuleHandleA(NULL), NULL, (LPSTR)pondle_skip_program_name(GetCommandLineA()), show));
}
