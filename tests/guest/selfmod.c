/*
 * Code that changes at run time, checked from inside the guest under pondle: the checks
 * of selfmod_checks.h, two threads of which one rewrites a routine and the other calls it,
 * and FlushInstructionCache and VirtualProtect to executable protections accepted.
 * One line per check on standard output; the exit code is the number of failed checks.
 */
#include "selfmod_checks.h"

#define WRITES 3000
#define MAX_CALLS 2000000

static unsigned char *shared_routine;
static volatile LONG published;
static volatile LONG writer_done;
static volatile LONG flush_failures;

/* Rewrites the immediate of the shared routine with 1, 2, 3, ... and publishes each value
   after flushing the instruction cache, as a real program does. */
static DWORD WINAPI writer(LPVOID parameter)
{
    LONG n;
    for (n = 1; n <= WRITES; ++n) {
        *(volatile LONG *)(shared_routine + 1) = n;
        if (!FlushInstructionCache(GetCurrentProcess(), shared_routine, 6))
            InterlockedIncrement(&flush_failures);
        InterlockedExchange(&published, n);
        if (n % 64 == 0)
            Sleep(0);
    }
    InterlockedExchange(&writer_done, 1);
    return 0;
}

static DWORD stale_calls;
static DWORD impossible_calls;
static DWORD calls;

/* Calls the shared routine until the writer is done (or a bound is reached): a value
   older than the one published before the call is stale, one beyond the next write is
   impossible. */
static DWORD WINAPI runner(LPVOID parameter)
{
    while (calls < MAX_CALLS) {
        LONG before = published;
        LONG done = writer_done;
        LONG got = (LONG)call_routine(shared_routine);
        LONG after = published;
        ++calls;
        if (got < before)
            ++stale_calls;
        if (got > after + 1)
            ++impossible_calls;
        if (done)
            break;
    }
    return 0;
}

static void check_threads(unsigned char *page)
{
    HANDLE threads[2];
    DWORD id;
    /* The operand sits on a 4-byte boundary, so that each write of it is one store. */
    shared_routine = page + 0x803;
    write_routine(shared_routine, 0);
    call_routine(shared_routine);
    threads[0] = CreateThread(NULL, 0, runner, NULL, 0, &id);
    threads[1] = CreateThread(NULL, 0, writer, NULL, 0, &id);
    report("threads started", threads[0] != NULL && threads[1] != NULL, 1);
    if (threads[0] == NULL || threads[1] == NULL)
        return;
    report("writer thread joined", WaitForSingleObject(threads[1], 60000), WAIT_OBJECT_0);
    report("calling thread joined", WaitForSingleObject(threads[0], 60000), WAIT_OBJECT_0);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    report("FlushInstructionCache failures while writing", (DWORD)flush_failures, 0);
    report("stale results of the calling thread", stale_calls, 0);
    report("results beyond the writer's of the calling thread", impossible_calls, 0);
    report("calling thread made calls", calls > 0, 1);
    report("last value written, called after the join", call_routine(shared_routine), WRITES);
}

/* A loop that spins until another thread rewrites an instruction inside it:
       xor ecx, ecx
   top: mov eax, 0        (the operand at +3 becomes 1)
       add ecx, 1
       test eax, eax
       je top
       mov eax, ecx
       ret
   Once translated, the loop runs from its own line; the rewrite must still reach it. */
static unsigned char *spin_routine;
static volatile LONG spin_result;

static DWORD WINAPI spinner(LPVOID parameter)
{
    spin_result = (LONG)call_routine(spin_routine);
    return 0;
}

static void check_spin(unsigned char *page)
{
    static const unsigned char code[] = {0x31, 0xC9, 0xB8, 0, 0, 0, 0, 0x83, 0xC1, 0x01,
                                         0x85, 0xC0, 0x74, 0xF4, 0x89, 0xC8, 0xC3};
    HANDLE thread;
    DWORD id, waited, i;
    spin_routine = page + 0xA01;
    for (i = 0; i < sizeof code; ++i)
        spin_routine[i] = code[i];
    FlushInstructionCache(GetCurrentProcess(), spin_routine, sizeof code);
    thread = CreateThread(NULL, 0, spinner, NULL, 0, &id);
    report("spinning thread started", thread != NULL, 1);
    if (thread == NULL)
        return;
    /* Long enough for the loop to run many rounds from its translation. */
    Sleep(200);
    *(volatile LONG *)(spin_routine + 3) = 1;
    FlushInstructionCache(GetCurrentProcess(), spin_routine, sizeof code);
    waited = WaitForSingleObject(thread, 20000);
    report("loop rewritten by another thread ends", waited, WAIT_OBJECT_0);
    report("loop ran many rounds before the rewrite", waited == WAIT_OBJECT_0 && spin_result > 1000, 1);
    if (waited == WAIT_OBJECT_0)
        CloseHandle(thread);
}

int main(int argc, char **argv)
{
    unsigned char *page;
    DWORD old = 0;
    check_start();
    page = (unsigned char *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    report("VirtualAlloc(PAGE_EXECUTE_READWRITE)", page != NULL, 1);
    if (page == NULL)
        return check_finish("selfmod");
    run_selfmod_checks(page);
    check_threads(page);
    check_spin(page);

    write_routine(page + 0x900, 400);
    report("FlushInstructionCache accepted", FlushInstructionCache(GetCurrentProcess(), page + 0x900, 6) != 0, 1);
    report("VirtualProtect(PAGE_EXECUTE_READ) accepted", VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old) != 0, 1);
    report("routine called after VirtualProtect", call_routine(page + 0x900), 400);
    report("VirtualProtect back to PAGE_EXECUTE_READWRITE accepted",
           VirtualProtect(page, 4096, PAGE_EXECUTE_READWRITE, &old) != 0, 1);
    write_routine(page + 0x900, 401);
    report("routine rewritten after VirtualProtect", call_routine(page + 0x900), 401);
    return check_finish("selfmod");
}
