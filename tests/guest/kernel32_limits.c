/*
 * Limits and host-owned memory, checked from inside the guest: VirtualFree and
 * VirtualProtect of pages the program does not own fail with ERROR_INVALID_ADDRESS and
 * the run goes on; guest page 0 reads as reserved without access; 2,000 threads created,
 * ended and closed one after the other all start; events until the handle table is full,
 * then NULL with ERROR_NOT_ENOUGH_MEMORY, and a closed handle is free again.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#define THREADS 2000
#define MAX_EVENTS 70000

static HANDLE events[MAX_EVENTS];

static DWORD WINAPI returns_parameter(LPVOID parameter)
{
    return (DWORD)(DWORD_PTR)parameter;
}

static void foreign_pages(void)
{
    static const struct {
        DWORD address, size, type;
    } cases[] = {
        {0x1000, 0x1000, MEM_DECOMMIT},     /* the process record */
        {0x80001000, 0x1000, MEM_DECOMMIT}, /* far outside the program's space */
        {0x80001000, 0, MEM_RELEASE},
        {0, 0, MEM_RELEASE},                /* the whole process region */
    };
    MEMORY_BASIC_INFORMATION info;
    DWORD old;
    unsigned i;
    char *own;

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SetLastError(0);
        CHECK(!VirtualFree((void *)(DWORD_PTR)cases[i].address, cases[i].size, cases[i].type));
        CHECK(GetLastError() == ERROR_INVALID_ADDRESS);
    }
    SetLastError(0);
    CHECK(!VirtualProtect((void *)0x1000, 0x1000, PAGE_READWRITE, &old));
    CHECK(GetLastError() == ERROR_INVALID_ADDRESS);

    CHECK(VirtualQuery((void *)0x10, &info, sizeof info) == sizeof info);
    CHECK(info.State == MEM_RESERVE);
    CHECK(info.Protect == PAGE_NOACCESS);
    CHECK(info.BaseAddress == NULL);

    /* Its own pages it can still give back. */
    own = (char *)VirtualAlloc(NULL, 0x4000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    CHECK(own != NULL);
    if (own != NULL) {
        own[0x1000] = 1;
        CHECK(VirtualFree(own + 0x1000, 0x1000, MEM_DECOMMIT));
        CHECK(VirtualFree(own, 0, MEM_RELEASE));
    }
}

static void threads_in_sequence(void)
{
    DWORD i, code;
    int failed = 0;
    for (i = 1; i <= THREADS && !failed; ++i) {
        HANDLE thread = CreateThread(NULL, 0x10000, returns_parameter, (LPVOID)(DWORD_PTR)i, 0, NULL);
        if (thread == NULL) {
            print("thread ");
            print_number(i);
            print(" not created\r\n");
            failed = 1;
            break;
        }
        if (WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code) ||
            code != i) {
            failed = 1;
        }
        CloseHandle(thread);
    }
    CHECK(!failed);
}

static void events_until_full(void)
{
    DWORD count = 0;
    HANDLE again;
    while (count < MAX_EVENTS) {
        HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (event == NULL)
            break;
        events[count++] = event;
    }
    CHECK(count > 60000 && count < MAX_EVENTS);
    CHECK(GetLastError() == ERROR_NOT_ENOUGH_MEMORY);
    CHECK(CreateMutexA(NULL, FALSE, NULL) == NULL);
    CHECK(GetLastError() == ERROR_NOT_ENOUGH_MEMORY);
    if (count > 0) {
        CHECK(CloseHandle(events[count / 2]));
        again = CreateEventA(NULL, TRUE, FALSE, NULL);
        CHECK(again == events[count / 2]);
    }
    while (count > 0)
        CloseHandle(events[--count]);
}

int main(void)
{
    check_start();
    foreign_pages();
    threads_in_sequence();
    events_until_full();
    return check_finish("kernel32_limits");
}
