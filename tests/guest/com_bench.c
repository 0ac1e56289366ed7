/*
 * Cost of one COM method call from guest code through a vtable slot into a bound host
 * method, beside a flat export: 1,000,000 calls each of TlsGetValue, IStream::AddRef
 * (interface model), IStream::Seek (five words) and IWbemLocator::AddRef (class model),
 * timed with QueryPerformanceCounter against the same loop without the call. Prints one
 * line per call: "<name> ns_per_call=<n>.<tenths>". tools/bench-com.sh runs it under pondle.
 */
#include "guest_bench.h"

#include <objbase.h>

#define CALLS 1000000

static const GUID clsid_wbem_locator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
static const GUID iid_wbem_locator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

int main(void)
{
    LARGE_INTEGER frequency, zero;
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

    BENCH_TIME(empty, i, CALLS, sink += (DWORD)i);
    BENCH_TIME(tls, i, CALLS, sink += (DWORD)(DWORD_PTR)TlsGetValue(index));
    BENCH_TIME(addref, i, CALLS, sink += stream->lpVtbl->AddRef(stream));
    BENCH_TIME(seek, i, CALLS, sink += (DWORD)stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_CUR, NULL));
    BENCH_TIME(class_addref, i, CALLS, sink += locator->lpVtbl->AddRef(locator));

    print_cost("TlsGetValue", tls, empty, frequency.QuadPart, CALLS);
    print_cost("IRukStream::AddRef", addref, empty, frequency.QuadPart, CALLS);
    print_cost("IRukStream::Seek", seek, empty, frequency.QuadPart, CALLS);
    print_cost("CWbemLocator::IWbemLocator::AddRef", class_addref, empty, frequency.QuadPart, CALLS);
    return 0;
}
