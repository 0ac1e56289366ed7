/*
 * kernel32 threads and synchronisation, checked from inside the guest: threads that count
 * under a critical section, a mutex and interlocked operations, events passed back and forth,
 * semaphores, waits for all objects, suspended threads, exit codes, TLS per thread, named
 * objects, Sleep, and the last error after failing calls.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

/* Each worker adds ROUNDS to each counter, so 4 workers with 2000 rounds must leave 8000 in every
   one of the three. */
#define WORKERS 4
#define ROUNDS 2000

static CRITICAL_SECTION section;
static HANDLE counter_mutex;
/* The three counters start at zero and are never reset, so contention() can pass only once per
   run; a second call would find 16000 instead of 8000. */
static volatile LONG section_counter;
static volatile LONG mutex_counter;
static volatile LONG interlocked_counter;

/* Both events are created before pong_worker starts and closed after the wait for its end. */
static HANDLE ping;
static HANDLE pong;
static volatile LONG pongs;

static DWORD tls_index;
static volatile LONG tls_ok;

/* Raises each shared counter once per round, each under its own kind of protection. The read and
   the write are separate steps for the first two, so a lock that let two threads in would lose
   increments and leave a total below 8000. */
static DWORD WINAPI counting_worker(LPVOID parameter)
{
    int i;
    for (i = 0; i < ROUNDS; ++i) {
        LONG value;
        EnterCriticalSection(&section);
        value = section_counter;
        /* True for i = 0, 64, ... 1984, so 32 times per worker. The thread gives up its time slice
           between the read and the write while it holds the section, which invites the others to
           collide. */
        if ((i & 63) == 0)
            Sleep(0);
        section_counter = value + 1;
        LeaveCriticalSection(&section);

        /* A failed wait skips the increment, so it shows up later as a short mutex_counter. */
        if (WaitForSingleObject(counter_mutex, INFINITE) == WAIT_OBJECT_0) {
            value = mutex_counter;
            mutex_counter = value + 1;
            ReleaseMutex(counter_mutex);
        }
        InterlockedIncrement(&interlocked_counter);
    }
    /* The exit code carries the worker's index, so worker 3 ends with 103 and mixed-up handles
       would be noticed. */
    return 100 + (DWORD)(DWORD_PTR)parameter;
}

static void contention(void)
{
    HANDLE threads[WORKERS];
    DWORD ids[WORKERS];
    DWORD code;
    int i;

    /* The section and the mutex must exist before the first worker runs, since workers use them at
       once. */
    InitializeCriticalSection(&section);
    counter_mutex = CreateMutexA(NULL, FALSE, NULL);
    CHECK(counter_mutex != NULL);
    for (i = 0; i < WORKERS; ++i) {
        ids[i] = 0;
        /* The index travels in the pointer value itself, so no worker reads the changing loop
           variable. */
        threads[i] = CreateThread(NULL, 0, counting_worker, (LPVOID)(DWORD_PTR)i, 0, &ids[i]);
        CHECK(threads[i] != NULL);
        CHECK(ids[i] != 0 && ids[i] != GetCurrentThreadId());
    }
    /* The totals are final only once all the workers have ended, hence the wait for all. */
    CHECK(WaitForMultipleObjects(WORKERS, threads, TRUE, 30000) == WAIT_OBJECT_0);
    CHECK(section_counter == WORKERS * ROUNDS);
    CHECK(mutex_counter == WORKERS * ROUNDS);
    CHECK(interlocked_counter == WORKERS * ROUNDS);
    for (i = 0; i < WORKERS; ++i) {
        CHECK(GetExitCodeThread(threads[i], &code) && code == 100u + (DWORD)i);
        /* An ended thread stays signalled, so a second wait succeeds without blocking. */
        CHECK(WaitForSingleObject(threads[i], 0) == WAIT_OBJECT_0);
        CHECK(CloseHandle(threads[i]));
    }
    DeleteCriticalSection(&section);
    CHECK(CloseHandle(counter_mutex));
}

static DWORD WINAPI pong_worker(LPVOID parameter)
{
    int i;
    for (i = 0; i < 50; ++i) {
        if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0)
            return 1;
        /* Counted before the answer is signalled, so the main thread sees 50 once it has the last
           pong. */
        InterlockedIncrement(&pongs);
        SetEvent(pong);
    }
    return 0;
}

static void events(void)
{
    HANDLE thread;
    DWORD code = 99;
    int i;

    /* Auto-reset and initially unsignalled. Such an event holds one signal at most, so the loop
       below sends the next ping only after the pong for the last one. */
    ping = CreateEventA(NULL, FALSE, FALSE, NULL);
    pong = CreateEventA(NULL, FALSE, FALSE, NULL);
    CHECK(ping != NULL && pong != NULL);
    thread = CreateThread(NULL, 0, pong_worker, NULL, 0, NULL);
    CHECK(thread != NULL);
    for (i = 0; i < 50; ++i) {
        CHECK(SetEvent(ping));
        if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) {
            /* A negated string literal is 0, so this check always fails; the break avoids waiting
               five seconds again for each remaining round. */
            CHECK(!"pong arrives");
            break;
        }
    }
    CHECK(pongs == 50);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(thread, &code) && code == 0);
    /* An auto-reset event was consumed by each wait. */
    CHECK(WaitForSingleObject(pong, 0) == WAIT_TIMEOUT);
    CloseHandle(thread);
    CloseHandle(ping);
    CloseHandle(pong);
}

static void waits(void)
{
    HANDLE set = CreateEventA(NULL, FALSE, TRUE, NULL);
    HANDLE unset = CreateEventA(NULL, FALSE, FALSE, NULL);
    HANDLE manual = CreateEventA(NULL, TRUE, TRUE, NULL);
    HANDLE both[2];
    DWORD start;

    both[0] = set;
    both[1] = unset;
    start = GetTickCount();
    CHECK(WaitForMultipleObjects(2, both, TRUE, 100) == WAIT_TIMEOUT);
    /* The margin below 100 ms allows for the coarse tick count; the unsigned difference stays
       right when the counter wraps. */
    CHECK(GetTickCount() - start >= 90);
    /* The wait for all took nothing. */
    CHECK(WaitForSingleObject(set, 0) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(set, 0) == WAIT_TIMEOUT);
    /* A manual-reset event among them does not end the wait early. */
    both[0] = manual;
    start = GetTickCount();
    CHECK(WaitForMultipleObjects(2, both, TRUE, 100) == WAIT_TIMEOUT);
    CHECK(GetTickCount() - start >= 90);
    CHECK(SetEvent(unset));
    /* Success consumes the auto-reset event but leaves the manual-reset one signalled, as the next
       two checks show. */
    CHECK(WaitForMultipleObjects(2, both, TRUE, 0) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(unset, 0) == WAIT_TIMEOUT);
    CHECK(WaitForSingleObject(manual, 0) == WAIT_OBJECT_0);
    /* Waiting for any: the lowest signalled index. */
    both[0] = unset;
    both[1] = manual;
    /* Index 0 is unsignalled by now, so the result names index 1. */
    CHECK(WaitForMultipleObjects(2, both, FALSE, 0) == WAIT_OBJECT_0 + 1);
    CHECK(ResetEvent(manual));
    CHECK(WaitForMultipleObjects(2, both, FALSE, 0) == WAIT_TIMEOUT);
    CloseHandle(set);
    CloseHandle(unset);
    CloseHandle(manual);
}

static DWORD WINAPI releasing_worker(LPVOID parameter)
{
    /* The delay lets the main thread block on the empty semaphore first; the three units then
       satisfy its three waits. */
    Sleep(20);
    return ReleaseSemaphore((HANDLE)parameter, 3, NULL) ? 0 : 1;
}

static void semaphores_and_mutexes(void)
{
    HANDLE semaphore = CreateSemaphoreA(NULL, 0, 10, NULL);
    HANDLE thread;
    HANDLE mutex;
    LONG previous = -1;
    int i;

    thread = CreateThread(NULL, 0, releasing_worker, semaphore, 0, NULL);
    for (i = 0; i < 3; ++i)
        CHECK(WaitForSingleObject(semaphore, 5000) == WAIT_OBJECT_0);
    CHECK(WaitForSingleObject(semaphore, 0) == WAIT_TIMEOUT);
    CHECK(ReleaseSemaphore(semaphore, 10, &previous) && previous == 0);
    SetLastError(0);
    /* The count is at its maximum of 10, so one more is refused. */
    CHECK(!ReleaseSemaphore(semaphore, 1, &previous));
    CHECK(GetLastError() == ERROR_TOO_MANY_POSTS);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    CloseHandle(semaphore);

    /* A mutex belongs to its owner, who may take it again. */
    mutex = CreateMutexA(NULL, TRUE, NULL);
    /* Created owned and taken once more, the mutex is held twice: two releases succeed and the
       third fails. */
    CHECK(WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0);
    CHECK(ReleaseMutex(mutex));
    CHECK(ReleaseMutex(mutex));
    SetLastError(0);
    CHECK(!ReleaseMutex(mutex));
    CHECK(GetLastError() == ERROR_NOT_OWNER);
    CloseHandle(mutex);
}

static DWORD WINAPI suspended_worker(LPVOID parameter)
{
    *(volatile LONG *)parameter = 1;
    return 7;
}

static DWORD WINAPI leaving_worker(LPVOID parameter)
{
    ExitThread(9);
    return 1;
}

static void suspended_threads(void)
{
    /* Lives on this stack and is written by the thread, so the thread must end before this
       function returns. */
    volatile LONG ran = 0;
    DWORD code = 0;
    HANDLE thread = CreateThread(NULL, 0, suspended_worker, (LPVOID)&ran, CREATE_SUSPENDED, NULL);

    CHECK(thread != NULL);
    Sleep(30);
    CHECK(ran == 0);
    CHECK(GetExitCodeThread(thread, &code) && code == STILL_ACTIVE);
    /* The result is the suspend count before the call; 1 means the thread now runs. */
    CHECK(ResumeThread(thread) == 1);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    CHECK(ran == 1);
    CHECK(GetExitCodeThread(thread, &code) && code == 7);
    CHECK(CloseHandle(thread));

    /* ExitThread ends the thread with its code; the rest of the routine never runs. */
    thread = CreateThread(NULL, 0, leaving_worker, NULL, 0, NULL);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(thread, &code) && code == 9);
    CHECK(CloseHandle(thread));
}

static DWORD WINAPI tls_worker(LPVOID parameter)
{
    /* The slot must read NULL here although the creating thread has already stored 1 in it. */
    if (TlsGetValue(tls_index) == NULL && TlsSetValue(tls_index, (LPVOID)2) && TlsGetValue(tls_index) == (LPVOID)2)
        tls_ok = 1;
    return 0;
}

static void thread_local_storage(void)
{
    HANDLE thread;

    tls_index = TlsAlloc();
    CHECK(tls_index != 0 && tls_index != TLS_OUT_OF_INDEXES);
    CHECK(TlsSetValue(tls_index, (LPVOID)1));
    thread = CreateThread(NULL, 0, tls_worker, NULL, 0, NULL);
    CHECK(WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    CHECK(tls_ok == 1);
    /* The worker's 2 went into its own slot and left this thread's value alone. */
    CHECK(TlsGetValue(tls_index) == (LPVOID)1);
    CHECK(TlsFree(tls_index));
    CHECK(!TlsFree(tls_index));
}

static void names_and_errors(void)
{
    HANDLE first;
    HANDLE second;
    DWORD start;
    DWORD code = 0;

    /* A stale error is planted so that the next check proves a successful creation sets it to 0. */
    SetLastError(ERROR_ALREADY_EXISTS);
    first = CreateEventA(NULL, TRUE, FALSE, "kernel32_threads.event");
    CHECK(first != NULL && GetLastError() == 0);
    second = CreateEventA(NULL, TRUE, FALSE, "kernel32_threads.event");
    CHECK(second != NULL && second != first && GetLastError() == ERROR_ALREADY_EXISTS);
    /* The second handle keeps the object alive, so it can still be set and waited on. */
    CHECK(CloseHandle(first));
    CHECK(SetEvent(second));
    CHECK(WaitForSingleObject(second, 0) == WAIT_OBJECT_0);
    CHECK(CloseHandle(second));

    SetLastError(0);
    CHECK(!SetEvent(NULL));
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(WaitForSingleObject(NULL, 0) == WAIT_FAILED);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    SetLastError(0);
    CHECK(!FreeLibrary(NULL));
    CHECK(GetLastError() == ERROR_MOD_NOT_FOUND);

    /* The current process's handle survives being closed. */
    CHECK(CloseHandle(GetCurrentProcess()));
    CHECK(GetExitCodeProcess(GetCurrentProcess(), &code) && code == STILL_ACTIVE);
    CHECK(GetCurrentProcessId() != 0);

    start = GetTickCount();
    Sleep(50);
    CHECK(GetTickCount() - start >= 45);
}

int main(int argc, char **argv)
{
    check_start();
    /* Without an output handle no failure could be reported, so the program ends before any test. */
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_threads: start\r\n");
    contention();
    events();
    waits();
    semaphores_and_mutexes();
    suspended_threads();
    thread_local_storage();
    names_and_errors();
    return check_finish("kernel32_threads");
}
