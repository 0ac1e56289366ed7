/*
 * ExitProcess while other threads spin: starts the number of threads given on the command
 * line (default 10), lets them all count at once, each in a tight loop that calls nothing,
 * waits until every counter has moved, then says so through OutputDebugStringA
 * ("exit_spin: ExitProcess", a log line that tools/bench-exit.sh times from) and calls
 * ExitProcess(0). Guest only.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define MOST_THREADS 400

static volatile DWORD counters[MOST_THREADS];
static DWORD seen[MOST_THREADS];
static char moved[MOST_THREADS];
/* Set once every thread is made: creating the rest would wait for the spinning ones. */
static HANDLE go;

static DWORD WINAPI spin(LPVOID parameter)
{
    volatile DWORD *counter = &counters[(DWORD)(DWORD_PTR)parameter];
    WaitForSingleObject(go, INFINITE);
    for (;;)
        ++*counter;
    return 0;
}

/* The first argument as a decimal number, 10 without one or out of range. */
static int thread_count(int argc, char **argv)
{
    const char *text = argc > 1 ? argv[1] : "";
    int count = 0;
    while (*text >= '0' && *text <= '9' && count <= MOST_THREADS)
        count = count * 10 + (*text++ - '0');
    return count > 0 && count <= MOST_THREADS ? count : 10;
}

int main(int argc, char **argv)
{
    int count = thread_count(argc, argv);
    int moving = 0;
    int i;
    go = CreateEventA(NULL, TRUE, FALSE, NULL);
    for (i = 0; i < count; ++i) {
        if (go == NULL || CreateThread(NULL, 0x10000, spin, (LPVOID)(DWORD_PTR)i, 0, NULL) == NULL)
            return 2;
    }
    SetEvent(go);
    /* Every counter has moved since the start: all the threads spin. */
    for (i = 0; i < count; ++i)
        seen[i] = counters[i];
    while (moving < count) {
        Sleep(10);
        for (i = 0; i < count; ++i) {
            if (!moved[i] && counters[i] != seen[i]) {
                moved[i] = 1;
                ++moving;
            }
        }
    }
    OutputDebugStringA("exit_spin: ExitProcess");
    ExitProcess(0);
    return 1;
}
