/*
 * Cost of one COM method call from guest code through a vtable slot into a bound host
 * method, beside a flat export: 1,000,000 calls each of TlsGetValue, IStream::AddRef
 * (interface model), IStream::Seek (five words) and IWbemLocator::AddRef (class model),
 * timed with QueryPerformanceCounter against the same loop without the call. Prints one
 * line per call: "<name> ns_per_call=<n>.<tenths>". tools/bench-com.sh runs it under pondle.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#define CALLS 1000000

static volatile DWORD sink;

static const GUID clsid_wbem_locator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
static const GUID iid_wbem_locator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

static void print_cost(const char *name, LONGLONG ticks, LONGLONG empty_ticks, LONGLONG frequency)
{
    char line[80];
    char digits[24];
    int n = 0, d = 0;
    LONGLONG tenths;
    DWORD written;
    const char *label = " ns_per_call=";
    if (ticks < empty_ticks)
        ticks = empty_ticks;
    tenths = (ticks - empty_ticks) * 10000000000LL / frequency / CALLS;
    while (*name != '\0')
        line[n++] = *name++;
    while (*label != '\0')
        line[n++] = *label++;
    do {
        digits[d++] = (char)('0' + tenths % 10);
        tenths /= 10;
    } while (tenths != 0);
    if (d == 1)
        digits[d++] = '0';
    while (d > 1)
        line[n++] = digits[--d];
    line[n++] = '.';
    line[n++] = digits[0];
    line[n++] = '\n';
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

int main(void)
{
    LARGE_INTEGER frequency, start, end, zero;
    LONGLONG empty, tls, addref, seek, class_addref;
    DWORD index = TlsAlloc();
    IStream *stream = NULL;
    IUnknown *locator = NULL;
    int i;

    CoInitialize(NULL);
    if (CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, 64), TRUE, &stream) != S_OK ||
        CoCreateInstance(&clsid_wbem_locator, NULL, CLSCTX_INPROC_SERVER, &iid_wbem_locator, (void **)&locator) !=
            S_OK)
        return 1;
    QueryPerformanceFrequency(&frequency);
    TlsSetValue(index, (LPVOID)42);
    zero.QuadPart = 0;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += (DWORD)i;
    QueryPerformanceCounter(&end);
    empty = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += (DWORD)(DWORD_PTR)TlsGetValue(index);
    QueryPerformanceCounter(&end);
    tls = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += stream->lpVtbl->AddRef(stream);
    QueryPerformanceCounter(&end);
    addref = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += (DWORD)stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_CUR, NULL);
    QueryPerformanceCounter(&end);
    seek = end.QuadPart - start.QuadPart;

    QueryPerformanceCounter(&start);
    for (i = 0; i < CALLS; ++i)
        sink += locator->lpVtbl->AddRef(locator);
    QueryPerformanceCounter(&end);
    class_addref = end.QuadPart - start.QuadPart;

    print_cost("TlsGetValue", tls, empty, frequency.QuadPart);
    print_cost("IRukStream::AddRef", addref, empty, frequency.QuadPart);
    print_cost("IRukStream::Seek", seek, empty, frequency.QuadPart);
    print_cost("CWbemLocator::IWbemLocator::AddRef", class_addref, empty, frequency.QuadPart);
    return 0;
}
