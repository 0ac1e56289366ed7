/*
 * ole32 and the WMI locator, checked from inside the guest (exit code = failed checks):
 * CoInitialize, CoCreateInstance of a built-in class and of an unknown one, QueryInterface,
 * AddRef and Release counts, CLSIDs as text and back, the stream on global memory (write
 * and read, seeks from each origin, reads past the end) and the locator refusing to connect.
 */
#include "guest_check.h"

#include <objbase.h>

/* check_guid_text spells this value out again as text, so the two must change together. */
static const GUID clsid_wbem_locator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
static const GUID iid_wbem_locator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
static const GUID iid_unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID iid_class_factory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
/* Must stay an id that no class is registered under, because check_unknown_class expects both
   lookups of it to fail. */
static const GUID clsid_unknown = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

/* The locator's and the factory's vtables as the guest sees them. */
typedef struct locator locator;
/* Calls pick a function by its slot, so the order here is the contract: the three IUnknown methods
   first, then ConnectServer fourth. Moving a member would call a different function. */
struct locator_vtbl {
    HRESULT(WINAPI *QueryInterface)(locator *, const GUID *, void **);
    ULONG(WINAPI *AddRef)(locator *);
    ULONG(WINAPI *Release)(locator *);
    HRESULT(WINAPI *ConnectServer)(locator *, void *, void *, void *, void *, LONG, void *, void *, void **);
};
struct locator {
    const struct locator_vtbl *vtbl;
};

static void check_locator(void)
{
    locator *p = NULL;
    IClassFactory *factory = NULL;
    IUnknown *unknown = NULL;
    /* A non-null marker, so the check after ConnectServer can tell that the failing call left the
       output pointer untouched. */
    void *ns = (void *)0x1234;

    CHECK(CoCreateInstance(&clsid_wbem_locator, NULL, CLSCTX_INPROC_SERVER, &iid_wbem_locator, (void **)&p) == S_OK);
    CHECK(p != NULL);
    if (p == NULL)
        return;
    /* Creation hands over one reference, so this makes 2 and the two releases below count down to
       1 and 0. */
    CHECK(p->vtbl->AddRef(p) == 2);
    CHECK(p->vtbl->ConnectServer(p, NULL, NULL, NULL, NULL, 0, NULL, NULL, &ns) == (HRESULT)0x80004001);
    CHECK(ns == (void *)0x1234);
    CHECK(p->vtbl->Release(p) == 1);
    CHECK(p->vtbl->Release(p) == 0);

    /* The factory by hand: QueryInterface for IUnknown hands out the same pointer. */
    CHECK(CoGetClassObject(&clsid_wbem_locator, CLSCTX_ALL, NULL, &iid_class_factory, (void **)&factory) == S_OK);
    CHECK(factory != NULL);
    if (factory == NULL)
        return;
    /* A successful QueryInterface adds a reference: the count goes from 1 to 2, LockServer leaves
       it there, and AddRef then returns 3. The releases of 2, 1 and 0 that follow depend on this. */
    CHECK(factory->lpVtbl->QueryInterface(factory, &iid_unknown, (void **)&unknown) == S_OK);
    CHECK(unknown == (IUnknown *)factory);
    CHECK(factory->lpVtbl->LockServer(factory, TRUE) == S_OK);
    CHECK(factory->lpVtbl->AddRef(factory) == 3);
    CHECK(factory->lpVtbl->Release(factory) == 2);
    /* p still holds the address of the released locator; clearing it lets the next check see only
       what CreateInstance stores. */
    p = NULL;
    CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &iid_wbem_locator, (void **)&p) == S_OK);
    CHECK(p != NULL && p->vtbl->Release(p) == 0);
    CHECK(factory->lpVtbl->Release(factory) == 1);
    CHECK(factory->lpVtbl->Release(factory) == 0);
}

static void check_unknown_class(void)
{
    /* Starts non-null so that the NULL check proves the failed creation cleared it. */
    void *p = (void *)0x1234;
    CHECK(CoCreateInstance(&clsid_unknown, NULL, CLSCTX_INPROC_SERVER, &iid_unknown, &p) == (HRESULT)0x80040154);
    CHECK(p == NULL);
    p = (void *)0x1234;
    CHECK(CoGetClassObject(&clsid_unknown, CLSCTX_INPROC_SERVER, NULL, &iid_class_factory, &p) ==
          (HRESULT)0x80040154);
}

static void check_guid_text(void)
{
    LPOLESTR text = NULL;
    GUID back;
    static const WCHAR expected[] = L"{4590F811-1D3A-11D0-891F-00AA004B2E24}";
    CHECK(StringFromCLSID(&clsid_wbem_locator, &text) == S_OK);
    /* The size counts bytes and includes the terminator: 38 characters plus the null, 78 bytes. */
    CHECK(text != NULL && same(text, expected, sizeof expected));
    CHECK(CLSIDFromString(text, &back) == S_OK);
    CHECK(same(&back, &clsid_wbem_locator, sizeof back));
    /* The last group has 11 digits instead of 12, so the text must be refused. */
    CHECK(CLSIDFromString(L"{4590F811-1D3A-11D0-891F-00AA004B2E2}", &back) != S_OK);
    /* StringFromCLSID allocates the text with the COM task allocator, and the caller frees it. */
    CoTaskMemFree(text);
}

static void check_stream(void)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100);
    IStream *stream = NULL;
    unsigned char data[100];
    /* Reads into this buffer must ask for at most 64 bytes. */
    unsigned char buffer[64];
    ULONG count = 0;
    LARGE_INTEGER move;
    ULARGE_INTEGER at;
    int i;

    /* Each byte equals its own offset, so the first byte of a read shows where the stream stood. */
    for (i = 0; i < 100; ++i)
        data[i] = (unsigned char)i;
    CHECK(block != NULL);
    /* FALSE leaves the block owned by this function, which still measures and frees it after the
       last Release. */
    CHECK(CreateStreamOnHGlobal(block, FALSE, &stream) == S_OK);
    if (stream == NULL)
        return;
    CHECK(stream->lpVtbl->Write(stream, data, 100, &count) == S_OK && count == 100);
    move.QuadPart = 0;
    CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_SET, &at) == S_OK && at.QuadPart == 0);
    CHECK(stream->lpVtbl->Read(stream, buffer, 60, &count) == S_OK && count == 60 && buffer[59] == 59);
    /* Only offsets 60 to 99 remain, so a short read of 40 still succeeds, as does the empty one
       after it. */
    CHECK(stream->lpVtbl->Read(stream, buffer, 60, &count) == S_OK && count == 40 && buffer[0] == 60);
    CHECK(stream->lpVtbl->Read(stream, buffer, 60, &count) == S_OK && count == 0);
    move.QuadPart = -10;
    CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_END, &at) == S_OK && at.QuadPart == 90);
    CHECK(stream->lpVtbl->Read(stream, buffer, 20, &count) == S_OK && count == 10 && buffer[0] == 90);
    move.QuadPart = -30;
    /* The previous read stopped at the end, 100, so moving back 30 gives 70. */
    CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_CUR, &at) == S_OK && at.QuadPart == 70);
    CHECK(stream->lpVtbl->Read(stream, buffer, 1, NULL) == S_OK && buffer[0] == 70);
    /* Needs more than 32 bits: a seek that kept only the low half would land on 0 and the read
       would return 20 bytes instead of none. */
    move.QuadPart = 0x100000000LL;
    CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_SET, &at) == S_OK && at.QuadPart == 0x100000000ULL);
    CHECK(stream->lpVtbl->Read(stream, buffer, 20, &count) == S_OK && count == 0);
    CHECK(stream->lpVtbl->AddRef(stream) == 2);
    CHECK(stream->lpVtbl->Release(stream) == 1);
    CHECK(stream->lpVtbl->Release(stream) == 0);
    CHECK(GlobalSize(block) == 100); /* not deleted on release */
    GlobalFree(block);
}

int main(void)
{
    check_start();
    CHECK(CoInitialize(NULL) == S_OK);
    CHECK(CoInitialize(NULL) == S_OK);
    /* GetModuleHandleA loads nothing, so the module must already be present before the first
       locator is created. */
    CHECK(GetModuleHandleA("wbemprox.dll") != NULL);
    check_unknown_class();
    check_locator();
    check_guid_text();
    check_stream();
    CoUninitialize();
    return check_finish("ole32_com");
}
