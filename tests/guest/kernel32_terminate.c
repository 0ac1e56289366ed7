/*
 * Threads that spin in loops calling nothing are stopped. TerminateThread ends a spinning
 * thread: the wait on it succeeds, its exit code is the one given and its counter stands
 * still; a thread created suspended ends the same way. Then the program ends through
 * ExitProcess while ten threads spin (the exit code is the number of failed checks).
 * Every failed check is printed to standard output ("@:\stdout.txt").
 */
#include "guest_check.h"

#define SPINNERS 10

static volatile DWORD counters[SPINNERS + 1];

static DWORD WINAPI spin(LPVOID parameter)
{
    volatile DWORD *counter = &counters[(DWORD)(DWORD_PTR)parameter];
    for (;;)
        ++*counter;
    return 0;
}

/* The counter moves within ten seconds. */
static int moves(volatile DWORD *counter)
{
    DWORD seen = *counter;
    int i;
    for (i = 0; i < 10000; ++i) {
        if (*counter != seen)
            return 1;
        Sleep(1);
    }
    return 0;
}

static void terminate_spinning(void)
{
    DWORD code = 0;
    DWORD stopped_at;
    HANDLE thread = CreateThread(NULL, 0, spin, (LPVOID)SPINNERS, 0, NULL);

    CHECK(thread != NULL);
    CHECK(moves(&counters[SPINNERS]));
    CHECK(TerminateThread(thread, 0x1234));
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(thread, &code) && code == 0x1234);
    stopped_at = counters[SPINNERS];
    Sleep(50);
    CHECK(counters[SPINNERS] == stopped_at);
    CHECK(CloseHandle(thread));
}

static void terminate_suspended(void)
{
    DWORD code = 0;
    HANDLE thread = CreateThread(NULL, 0, spin, (LPVOID)SPINNERS, CREATE_SUSPENDED, NULL);

    CHECK(thread != NULL);
    CHECK(TerminateThread(thread, 5));
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(thread, &code) && code == 5);
    CHECK(CloseHandle(thread));
}

int main(void)
{
    int i;

    check_start();
    terminate_spinning();
    terminate_suspended();
    for (i = 0; i < SPINNERS; ++i)
        CHECK(CreateThread(NULL, 0, spin, (LPVOID)(DWORD_PTR)i, 0, NULL) != NULL);
    for (i = 0; i < SPINNERS; ++i)
        CHECK(moves(&counters[i]));
    ExitProcess((UINT)check_finish("kernel32_terminate"));
    return 1;
}
