/*
 * Cost of one COM method call from guest code through a vtable slot into a bound host
 * method, beside a flat export: 1,000,000 calls each of TlsGetValue, IStream::AddRef
 * (interface model), IStream::Seek (five words) and IWbemLocator::AddRef (class model),
 * timed with QueryPerformanceCounter against the same loop without the call. Prints one
 * line per call: "<name> ns_per_call=<n>.<tenths>". Then the same four loops on 4 guest
 * threads at once, each thread on objects of its own and the threads meeting before each
 * loop: "<name> threads=4 ns_per_call=<n>.<tenths>", the mean cost of one call on one
 * thread. tools/bench-com.sh runs it under pondle.
 */
#include "guest_bench.h"

#include <objbase.h>

#define CALLS 1000000
#define THREADS 4
#define LOOPS 5

static const GUID clsid_wbem_locator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
static const GUID iid_wbem_locator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

static const char *const names[LOOPS] = {NULL, "TlsGetValue", "IRukStream::AddRef", "IRukStream::Seek",
                                         "CWbemLocator::IWbemLocator::AddRef"};

static DWORD tls_index;
static volatile LONG arrived;
static volatile LONG failed;
static LONGLONG thread_ticks[THREADS][LOOPS];

/* Every thread waits here until all have come, `round` times in all. */
static void meet(LONG round)
{
    InterlockedIncrement(&arrived);
    while (arrived < round * THREADS)
        Sleep(0);
}

/* The five loops on objects of the caller's own; `round` counts the meetings (0: none). */
static int run_loops(LONGLONG ticks[LOOPS], LONG round)
{
    IStream *stream = NULL;
    IUnknown *locator = NULL;
    LARGE_INTEGER zero;
    int i;

    if (CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, 64), TRUE, &stream) != S_OK ||
        CoCreateInstance(&clsid_wbem_locator, NULL, CLSCTX_INPROC_SERVER, &iid_wbem_locator, (void **)&locator) !=
            S_OK)
        return 1;
    TlsSetValue(tls_index, (LPVOID)42);
    zero.QuadPart = 0;
    if (round)
        meet(round++);
    BENCH_TIME(ticks[0], i, CALLS, sink += (DWORD)i);
    if (round)
        meet(round++);
    BENCH_TIME(ticks[1], i, CALLS, sink += (DWORD)(DWORD_PTR)TlsGetValue(tls_index));
    if (round)
        meet(round++);
    BENCH_TIME(ticks[2], i, CALLS, sink += stream->lpVtbl->AddRef(stream));
    if (round)
        meet(round++);
    BENCH_TIME(ticks[3], i, CALLS, sink += (DWORD)stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_CUR, NULL));
    if (round)
        meet(round++);
    BENCH_TIME(ticks[4], i, CALLS, sink += locator->lpVtbl->AddRef(locator));
    return 0;
}

static DWORD WINAPI bench_thread(LPVOID parameter)
{
    CoInitialize(NULL);
    if (run_loops(thread_ticks[(DWORD_PTR)parameter], 1) != 0)
        InterlockedIncrement(&failed);
    return 0;
}

int main(void)
{
    LARGE_INTEGER frequency;
    LONGLONG ticks[LOOPS];
    HANDLE threads[THREADS];
    char name[64];
    int loop, t, n;

    tls_index = TlsAlloc();
    CoInitialize(NULL);
    QueryPerformanceFrequency(&frequency);
    if (run_loops(ticks, 0) != 0)
        return 1;
    for (loop = 1; loop < LOOPS; ++loop)
        print_cost(names[loop], ticks[loop], ticks[0], frequency.QuadPart, CALLS);

    for (t = 0; t < THREADS; ++t) {
        threads[t] = CreateThread(NULL, 0, bench_thread, (LPVOID)(DWORD_PTR)t, 0, NULL);
        if (threads[t] == NULL)
            return 1;
    }
    WaitForMultipleObjects(THREADS, threads, TRUE, INFINITE);
    if (failed != 0)
        return 1;
    for (loop = 1; loop < LOOPS; ++loop) {
        LONGLONG total = 0, empty = 0;
        for (t = 0; t < THREADS; ++t) {
            total += thread_ticks[t][loop];
            empty += thread_ticks[t][0];
        }
        n = 0;
        bench_append(name, &n, names[loop]);
        bench_append(name, &n, " threads=4");
        name[n] = '\0';
        print_cost(name, total, empty, frequency.QuadPart, (LONGLONG)CALLS * THREADS);
    }
    return 0;
}
