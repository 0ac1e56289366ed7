/*
 * An IStream written in C over a caller's bytes: Read and Seek only (the rest answer
 * E_NOTIMPL), so that a built-in DLL that reads it has to call back into guest code.
 * reads counts the Read calls; over_report is added to the count each Read gives back.
 */
#ifndef GUEST_STREAM_H
#define GUEST_STREAM_H

#include <objbase.h>

typedef struct memory_stream {
    IStream stream;
    const unsigned char *data;
    ULONG size;
    ULONG position;
    LONG count;
    ULONG reads;
    ULONG over_report;
} memory_stream;

static HRESULT WINAPI ms_query_interface(IStream *s, REFIID riid, void **out)
{
    *out = NULL;
    return E_NOINTERFACE;
}
static ULONG WINAPI ms_addref(IStream *s)
{
    return (ULONG)++((memory_stream *)s)->count;
}
static ULONG WINAPI ms_release(IStream *s)
{
    return (ULONG)--((memory_stream *)s)->count;
}
static HRESULT WINAPI ms_read(IStream *s, void *pv, ULONG cb, ULONG *read)
{
    memory_stream *m = (memory_stream *)s;
    ULONG n = m->position < m->size ? m->size - m->position : 0;
    ULONG i;
    if (n > cb)
        n = cb;
    for (i = 0; i < n; ++i)
        ((unsigned char *)pv)[i] = m->data[m->position + i];
    m->position += n;
    ++m->reads;
    if (read != NULL)
        *read = n + m->over_report;
    return S_OK;
}
static HRESULT WINAPI ms_seek(IStream *s, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *at)
{
    memory_stream *m = (memory_stream *)s;
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? (LONGLONG)m->position
                                                : (LONGLONG)m->size;
    LONGLONG next = base + move.QuadPart;
    if (origin > STREAM_SEEK_END || next < 0)
        return STG_E_INVALIDFUNCTION;
    m->position = (ULONG)next;
    if (at != NULL)
        at->QuadPart = (ULONGLONG)next;
    return S_OK;
}
static HRESULT WINAPI ms_not_implemented(void)
{
    return E_NOTIMPL;
}

static IStreamVtbl memory_stream_vtbl = {
    ms_query_interface, ms_addref, ms_release, ms_read, (void *)ms_not_implemented, ms_seek,
    (void *)ms_not_implemented, (void *)ms_not_implemented, (void *)ms_not_implemented, (void *)ms_not_implemented,
    (void *)ms_not_implemented, (void *)ms_not_implemented, (void *)ms_not_implemented, (void *)ms_not_implemented,
};

static GUEST_CHECK_UNUSED void memory_stream_init(memory_stream *m, const void *data, ULONG size)
{
    m->stream.lpVtbl = &memory_stream_vtbl;
    m->data = (const unsigned char *)data;
    m->size = size;
    m->position = 0;
    m->count = 1;
    m->reads = 0;
    m->over_report = 0;
}

/* A stream on global memory holding a copy of the bytes, positioned at its start. */
static GUEST_CHECK_UNUSED IStream *global_stream(const void *data, ULONG size)
{
    IStream *stream = NULL;
    ULONG written = 0;
    LARGE_INTEGER zero;
    if (CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, size), TRUE, &stream) != S_OK || stream == NULL)
        return NULL;
    stream->lpVtbl->Write(stream, data, size, &written);
    zero.QuadPart = 0;
    stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, NULL);
    return written == size ? stream : NULL;
}

#endif
