/*
 * The test decoder filter "ffmpegds.ax": a DirectShow filter of the app's own, found by the
 * graph under its class id. Its input pin takes a byte stream and reads a small container of
 * timed chunks (quartz_decoder.h) through IAsyncReader::SyncRead; its audio pin offers PCM,
 * its video pin RGB frames, and on Run its own thread streams every chunk in file order on
 * the renderers' allocators, then sends EndOfStream on both pins. Stop ends the thread; the
 * next Run starts again from the first chunk. It calls only the methods the built-in
 * objects serve.
 */
#include "quartz_decoder.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <mmreg.h>

#define G(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                           \
    static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
G(clsid_decoder, 0xB0EB2D5C, 0x7474, 0x4A05, 0x9D, 0xB4, 0x36, 0x59, 0xF7, 0x08, 0x1A, 0x27);
G(iid_unknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
G(iid_class_factory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
G(iid_base_filter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_pin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_enum_pins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_mem_input_pin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_async_reader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(mediatype_stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(mediatype_audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(mediatype_video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(subtype_pcm, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(subtype_rgb24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(subtype_rgb32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(format_wave, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
G(format_video, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

#define WRONG_STATE ((HRESULT)0x80040227)
#define NOT_CONNECTED ((HRESULT)0x80040209)
#define ALREADY_CONNECTED ((HRESULT)0x80040204)
#define TYPE_NOT_ACCEPTED ((HRESULT)0x8004022A)

/* VIDEOINFOHEADER, laid out by hand. */
typedef struct {
    RECT rcSource, rcTarget;
    DWORD dwBitRate, dwBitErrorRate;
    LONGLONG AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} video_info;

static int same_guid(const GUID *a, const GUID *b)
{
    const BYTE *x = (const BYTE *)a, *y = (const BYTE *)b;
    int i;
    for (i = 0; i < 16; ++i)
        if (x[i] != y[i])
            return 0;
    return 1;
}
static void zero(void *p, DWORD n)
{
    BYTE *b = (BYTE *)p;
    while (n-- > 0)
        *b++ = 0;
}

/* ---- The objects: one filter per process, built once ------------------------------------ */

enum { PIN_INPUT, PIN_AUDIO, PIN_VIDEO, PIN_COUNT };

/* The peer and input fields are set together at the end of out_connect, so either one being NULL
   means the pin is not connected. The allocator stays NULL until f_run first calls
   prepare_allocator, and it is kept across Stop for the next Run. */
struct out_pin {
    IPin pin;
    IPin *peer;             /* the renderer's input pin (one reference) */
    IMemInputPin *input;    /* its IMemInputPin (one reference) */
    IMemAllocator *allocator;
};

static IClassFactory factory;
static IBaseFilter filter;
static IPin input_pin;
static struct out_pin outputs[PIN_COUNT]; /* PIN_AUDIO and PIN_VIDEO */
static IEnumPins enum_pins;
/* One cursor serves every enumeration: f_enum hands out the same static object and rewinds it, so
   asking for a new enumerator also restarts one that is still in use. */
static int enum_position;
/* This only supplies the return values of AddRef and Release. The filter is static, so reaching
   zero frees nothing. */
static LONG filter_count;
static IPin *source_pin;         /* the reader's output pin */
static IAsyncReader *reader;     /* its IAsyncReader */
/* Filled from offset 0 of the file by in_receive. The output pins derive their formats from it,
   and the streaming thread takes the chunk count and the offset of the first chunk from it, so the
   struct must match the file's bytes exactly. */
static struct movie_header header;
static FILTER_STATE state = State_Stopped;
static HANDLE thread;
/* Written by f_stop and f_run and polled by the streaming thread, hence volatile. The thread has
   no other signal to end early. */
static volatile LONG stopping;
/* These are static because the media type passed to ReceiveConnection points into them. The image
   size in video_format is needed again in f_run, where it sets the size of the video buffers. */
static WAVEFORMATEX wave_format;
static video_info video_format;

static HRESULT WINAPI notimpl(void) { return E_NOTIMPL; }

/* ---- Class factory ------------------------------------------------------------------------ */

static HRESULT WINAPI cf_query(IClassFactory *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_unknown) || same_guid(riid, &iid_class_factory) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
/* Serves as both AddRef and Release. The factory is static and is never freed, so a constant count
   is enough, and cf_query has nothing to increment. */
static ULONG WINAPI cf_count(IClassFactory *self) { return 1; }
static HRESULT WINAPI f_query(IBaseFilter *self, REFIID riid, void **ppv);
/* No object is created here: each call returns the one static filter with another reference, so
   two instances in a process would share pins, state and thread. f_query is declared ahead because
   its body comes later. */
static HRESULT WINAPI cf_create(IClassFactory *self, IUnknown *outer, REFIID riid, void **ppv)
{
    if (outer != NULL)
        return CLASS_E_NOAGGREGATION;
    return f_query(&filter, riid, ppv);
}
static HRESULT WINAPI cf_lock(IClassFactory *self, BOOL lock) { return S_OK; }

/* ---- Streaming ---------------------------------------------------------------------------- */

/* One sample of `bytes` from the file at `at`, stamped [start, end), to the pin's renderer. */
static HRESULT deliver(struct out_pin *out, LONGLONG at, DWORD bytes, LONGLONG start, LONGLONG end)
{
    IMediaSample *sample = NULL;
    BYTE *data = NULL;
    HRESULT result;
    /* The allocator may answer WRONG_STATE until the renderer is ready, so the request is repeated
       every 2 ms. The stop flag is tested on each pass, because f_stop waits for this thread and
       would hang if the loop spun on after a stop. S_FALSE tells the caller that the sample was
       dropped without an error. */
    for (;;) {
        if (stopping)
            return S_FALSE;
        result = out->allocator->lpVtbl->GetBuffer(out->allocator, &sample, NULL, NULL, 0);
        if (result != WRONG_STATE)
            break;
        Sleep(2); /* the renderer is not running yet */
    }
    if (result != S_OK)
        return result;
    result = sample->lpVtbl->GetPointer(sample, &data);
    /* The chunk's size comes from the file and the buffer's from the allocator, so they are
       compared before SyncRead writes. A chunk of 20000 bytes for a 16384-byte buffer ends in
       E_FAIL and is not delivered. */
    if (result == S_OK && (LONG)bytes > sample->lpVtbl->GetSize(sample))
        result = E_FAIL;
    if (result == S_OK)
        result = reader->lpVtbl->SyncRead(reader, at, (LONG)bytes, data);
    /* The times and the length must be on the sample before Receive hands it to the renderer. The
       length matters because a chunk may be shorter than the buffer, and the rest would otherwise
       count as data. */
    if (result == S_OK) {
        sample->lpVtbl->SetTime(sample, &start, &end);
        sample->lpVtbl->SetActualDataLength(sample, (LONG)bytes);
        result = out->input->lpVtbl->Receive(out->input, sample);
    }
    /* Reached on success and on failure once GetBuffer has given a sample. Without it the buffer
       would not go back to the allocator, and with only two video buffers requested GetBuffer
       would soon run out. */
    sample->lpVtbl->Release(sample);
    return result;
}

/* The thread body started by f_run. The file position is a local that begins just after the
   header, which is why every new thread plays from the first chunk. A chunk is a small header
   followed by its payload, and the position moves past both even when the payload is not
   delivered. */
static DWORD WINAPI stream(LPVOID unused)
{
    LONGLONG at = sizeof header;
    DWORD i;
    for (i = 0; i < header.chunks && !stopping; ++i) {
        struct movie_chunk chunk;
        struct out_pin *out;
        /* A failed or short read ends the loop as the end of the file would, so the renderers
           still get their EndOfStream below. */
        if (reader->lpVtbl->SyncRead(reader, at, sizeof chunk, (BYTE *)&chunk) != S_OK)
            break;
        at += sizeof chunk;
        /* A chunk of another kind, or one for a pin that is not connected, is skipped. A movie can
           therefore play with only its sound or only its picture rendered. */
        out = chunk.kind == CHUNK_AUDIO ? &outputs[PIN_AUDIO] : chunk.kind == CHUNK_VIDEO ? &outputs[PIN_VIDEO] : NULL;
        if (out != NULL && out->input != NULL) {
            HRESULT result = deliver(out, at, chunk.bytes, chunk.start, chunk.end);
            /* S_FALSE and WRONG_STATE are expected around a stop and stay quiet. Other failures
               are only logged, and the next chunk is tried. */
            if (result != S_OK && result != S_FALSE && result != WRONG_STATE)
                OutputDebugStringA("ffmpegds: Receive failed\n");
        }
        at += chunk.bytes;
    }
    /* After a stop no end is announced, since the stream was cut off and not finished. Otherwise
       each connected renderer must hear it, because the graph reports completion only when its
       renderers have seen the end. */
    if (!stopping) {
        int p;
        for (p = PIN_AUDIO; p <= PIN_VIDEO; ++p)
            if (outputs[p].peer != NULL)
                outputs[p].peer->lpVtbl->EndOfStream(outputs[p].peer);
    }
    return 0;
}

/* The order matters: the renderer's own allocator is fetched, sized, and then announced back to
   the renderer before samples from it arrive. The properties ask for an alignment of 1 and no
   prefix, and FALSE says that the samples are not read-only. With an allocator already present the
   call does nothing. */
static HRESULT prepare_allocator(struct out_pin *out, LONG buffers, LONG size)
{
    ALLOCATOR_PROPERTIES wanted = {buffers, size, 1, 0}, actual;
    HRESULT result;
    if (out->allocator != NULL)
        return S_OK;
    result = out->input->lpVtbl->GetAllocator(out->input, &out->allocator);
    if (result == S_OK)
        result = out->allocator->lpVtbl->SetProperties(out->allocator, &wanted, &actual);
    if (result == S_OK)
        result = out->input->lpVtbl->NotifyAllocator(out->input, out->allocator, FALSE);
    return result;
}

/* ---- The filter --------------------------------------------------------------------------- */

static HRESULT WINAPI f_query(IBaseFilter *self, REFIID riid, void **ppv)
{
    if (same_guid(riid, &iid_unknown) || same_guid(riid, &iid_base_filter)) {
        *ppv = &filter;
        InterlockedIncrement(&filter_count);
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}
static ULONG WINAPI f_addref(IBaseFilter *self) { return (ULONG)InterlockedIncrement(&filter_count); }
static ULONG WINAPI f_release(IBaseFilter *self) { return (ULONG)InterlockedDecrement(&filter_count); }
static HRESULT WINAPI f_class(IBaseFilter *self, CLSID *clsid)
{
    *clsid = clsid_decoder;
    return S_OK;
}
/* The flag is raised before the wait, or the wait would last until the whole file had been
   streamed. The allocators are decommitted only after the thread has ended, so no sample is being
   filled at that point. Calling it without a thread is harmless. */
static HRESULT WINAPI f_stop(IBaseFilter *self)
{
    int p;
    state = State_Stopped;
    stopping = 1;
    if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
    }
    for (p = PIN_AUDIO; p <= PIN_VIDEO; ++p)
        if (outputs[p].allocator != NULL)
            outputs[p].allocator->lpVtbl->Decommit(outputs[p].allocator);
    return S_OK;
}
/* Only records the state. No data flows to the renderers before f_run starts the thread. */
static HRESULT WINAPI f_pause(IBaseFilter *self)
{
    state = State_Paused;
    return S_OK;
}
static HRESULT WINAPI f_run(IBaseFilter *self, REFERENCE_TIME start)
{
    DWORD id;
    int p;
    if (state == State_Running && thread != NULL)
        return S_OK;
    state = State_Running;
    /* Without a source there is nothing to stream, and Run still succeeds so that the rest of the
       graph can start. */
    if (reader == NULL)
        return S_OK;
    for (p = PIN_AUDIO; p <= PIN_VIDEO; ++p) {
        struct out_pin *out = &outputs[p];
        if (out->input == NULL)
            continue;
        /* Sound gets eight buffers of 16384 bytes, 131072 in all, which is about 0.74 seconds at
           176400 bytes per second. Video gets two buffers of one whole frame each; the size is
           known here because a connected video pin has been through out_connect. */
        if (prepare_allocator(out, p == PIN_AUDIO ? 8 : 2,
                              p == PIN_AUDIO ? 16384 : (LONG)video_format.bmiHeader.biSizeImage) != S_OK ||
            out->allocator->lpVtbl->Commit(out->allocator) != S_OK)
            return E_FAIL;
    }
    /* f_stop leaves the flag at 1, so it must be cleared before the thread exists. A thread that
       started first could see the old value and end without sending anything. */
    stopping = 0;
    thread = CreateThread(NULL, 0, stream, NULL, 0, &id);
    return thread != NULL ? S_OK : E_FAIL;
}
static HRESULT WINAPI f_state(IBaseFilter *self, DWORD ms, FILTER_STATE *out)
{
    *out = state;
    return S_OK;
}
static HRESULT WINAPI f_enum(IBaseFilter *self, IEnumPins **out)
{
    enum_position = 0;
    *out = &enum_pins;
    return S_OK;
}
static HRESULT WINAPI f_join(IBaseFilter *self, IFilterGraph *graph, LPCWSTR name) { return S_OK; }

static HRESULT WINAPI e_query(IEnumPins *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_enum_pins) || same_guid(riid, &iid_unknown) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
static ULONG WINAPI e_count(IEnumPins *self) { return 1; }
/* Hands out one pin per call in the order of the PIN_ constants: input, audio, video. The fourth
   call gets S_FALSE until e_reset or f_enum rewinds. The pins are static with a constant count, so
   no reference is added, and fetched may be NULL. */
static HRESULT WINAPI e_next(IEnumPins *self, ULONG count, IPin **out, ULONG *fetched)
{
    IPin *pins[PIN_COUNT];
    pins[PIN_INPUT] = &input_pin;
    pins[PIN_AUDIO] = &outputs[PIN_AUDIO].pin;
    pins[PIN_VIDEO] = &outputs[PIN_VIDEO].pin;
    if (count < 1 || enum_position >= PIN_COUNT) {
        if (fetched != NULL)
            *fetched = 0;
        return S_FALSE;
    }
    *out = pins[enum_position++];
    if (fetched != NULL)
        *fetched = 1;
    return S_OK;
}
static HRESULT WINAPI e_reset(IEnumPins *self)
{
    enum_position = 0;
    return S_OK;
}

/* ---- The pins ----------------------------------------------------------------------------- */

static HRESULT WINAPI p_query(IPin *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_pin) || same_guid(riid, &iid_unknown) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
static ULONG WINAPI p_count(IPin *self) { return 1; }

/* The input pin: takes the reader's byte stream and reads the container's header. */
static HRESULT WINAPI in_receive(IPin *self, IPin *connector, const AM_MEDIA_TYPE *type)
{
    void *found = NULL;
    if (source_pin != NULL)
        return ALREADY_CONNECTED;
    if (!same_guid(&type->majortype, &mediatype_stream))
        return TYPE_NOT_ACCEPTED;
    /* The reference that QueryInterface returns is kept in reader for as long as the connection
       lasts. */
    if (connector->lpVtbl->QueryInterface(connector, &iid_async_reader, &found) != S_OK || found == NULL)
        return TYPE_NOT_ACCEPTED;
    reader = (IAsyncReader *)found;
    /* The header is read and checked while connecting, since the output pins need it to describe
       their formats. On failure the reader is released and set back to NULL, because out_connect
       and f_run take a non-NULL reader as proof of a usable source. */
    if (reader->lpVtbl->SyncRead(reader, 0, sizeof header, (BYTE *)&header) != S_OK || header.magic != MOVIE_MAGIC ||
        header.width == 0 || header.height == 0) {
        reader->lpVtbl->Release(reader);
        reader = NULL;
        return TYPE_NOT_ACCEPTED;
    }
    connector->lpVtbl->AddRef(connector);
    source_pin = connector;
    return S_OK;
}
static HRESULT WINAPI in_connected(IPin *self, IPin **out)
{
    *out = source_pin;
    /* The out pointer has already been set to NULL here. On success the caller receives a
       reference of its own and must release it. */
    if (source_pin == NULL)
        return NOT_CONNECTED;
    source_pin->lpVtbl->AddRef(source_pin);
    return S_OK;
}
static HRESULT WINAPI in_info(IPin *self, PIN_INFO *info)
{
    zero(info, sizeof *info);
    info->pFilter = &filter;
    info->dir = PINDIR_INPUT;
    return S_OK;
}
static HRESULT WINAPI in_direction(IPin *self, PIN_DIRECTION *dir)
{
    *dir = PINDIR_INPUT;
    return S_OK;
}

/* Both output pins share one method table, so the pin's address is what tells them apart. A pin
   that is not the audio pin is taken as video, which holds because only these two use that table. */
static struct out_pin *out_of(IPin *self)
{
    return self == &outputs[PIN_AUDIO].pin ? &outputs[PIN_AUDIO] : &outputs[PIN_VIDEO];
}

/* The output pins: offer their type to the receiving pin. */
static HRESULT WINAPI out_connect(IPin *self, IPin *receiver, const AM_MEDIA_TYPE *wanted)
{
    struct out_pin *out = out_of(self);
    AM_MEDIA_TYPE type;
    void *found = NULL;
    HRESULT result;
    if (out->peer != NULL)
        return ALREADY_CONNECTED;
    /* The input pin must be connected first, since the formats below come from the container's
       header. */
    if (reader == NULL)
        return NOT_CONNECTED;
    zero(&type, sizeof type);
    if (out == &outputs[PIN_AUDIO]) {
        if (header.rate == 0)
            return TYPE_NOT_ACCEPTED; /* a movie without sound: nothing to render */
        zero(&wave_format, sizeof wave_format);
        wave_format.wFormatTag = WAVE_FORMAT_PCM;
        wave_format.nChannels = header.channels;
        wave_format.nSamplesPerSec = header.rate;
        wave_format.wBitsPerSample = header.bits;
        /* For 16-bit stereo a block is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the line below gives
           176400 bytes per second. */
        wave_format.nBlockAlign = (WORD)(header.channels * header.bits / 8);
        wave_format.nAvgBytesPerSec = header.rate * wave_format.nBlockAlign;
        type.majortype = mediatype_audio;
        type.subtype = subtype_pcm;
        type.formattype = format_wave;
        type.cbFormat = sizeof wave_format;
        type.pbFormat = (BYTE *)&wave_format;
    } else {
        /* Rows of a DIB are padded to four bytes: five pixels of 24 bits take 15 bytes, and (15 +
           3) & ~3 gives 16. */
        DWORD stride = ((DWORD)header.width * (header.pixel_bits / 8) + 3) & ~3u;
        zero(&video_format, sizeof video_format);
        video_format.AvgTimePerFrame = header.frame_time;
        video_format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        video_format.bmiHeader.biWidth = (LONG)header.width;
        /* The sign is passed on, as a negative height marks a top-down image. The image size uses
           the absolute value: 320 x -240 at 24 bits is 960 * 240 = 230400 bytes. */
        video_format.bmiHeader.biHeight = header.height;
        video_format.bmiHeader.biPlanes = 1;
        video_format.bmiHeader.biBitCount = (WORD)header.pixel_bits;
        video_format.bmiHeader.biSizeImage = stride * (DWORD)(header.height < 0 ? -header.height : header.height);
        type.majortype = mediatype_video;
        type.subtype = header.pixel_bits == 32 ? subtype_rgb32 : subtype_rgb24;
        type.formattype = format_video;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = video_format.bmiHeader.biSizeImage;
        type.cbFormat = sizeof video_format;
        type.pbFormat = (BYTE *)&video_format;
    }
    /* The renderer may refuse the type, and its answer is returned unchanged. The peer and input
       are stored only after both calls have succeeded, so a failed attempt leaves this pin free to
       try another receiver. */
    result = receiver->lpVtbl->ReceiveConnection(receiver, self, &type);
    if (result != S_OK)
        return result;
    if (receiver->lpVtbl->QueryInterface(receiver, &iid_mem_input_pin, &found) != S_OK || found == NULL)
        return E_NOINTERFACE;
    /* The peer needs its own reference, while the one on the input interface came with
       QueryInterface. */
    receiver->lpVtbl->AddRef(receiver);
    out->peer = receiver;
    out->input = (IMemInputPin *)found;
    return S_OK;
}
static HRESULT WINAPI out_connected(IPin *self, IPin **out)
{
    IPin *peer = out_of(self)->peer;
    *out = peer;
    if (peer == NULL)
        return NOT_CONNECTED;
    peer->lpVtbl->AddRef(peer);
    return S_OK;
}
static HRESULT WINAPI out_info(IPin *self, PIN_INFO *info)
{
    zero(info, sizeof *info);
    info->pFilter = &filter;
    info->dir = PINDIR_OUTPUT;
    return S_OK;
}
static HRESULT WINAPI out_direction(IPin *self, PIN_DIRECTION *dir)
{
    *dir = PINDIR_OUTPUT;
    return S_OK;
}

/* The method tables are filled by hand, with one slot for each method of IClassFactory,
   IBaseFilter, IEnumPins and IPin. A slot number is the method's position in the interface,
   starting with the three of IUnknown, so a function in the wrong slot would be called with
   another method's arguments. */
static void *factory_vtbl[5], *filter_vtbl[15], *enum_vtbl[7], *input_vtbl[18], *output_vtbl[18];

static void build_objects(void)
{
    int i;
    factory_vtbl[0] = (void *)cf_query, factory_vtbl[1] = (void *)cf_count, factory_vtbl[2] = (void *)cf_count;
    factory_vtbl[3] = (void *)cf_create, factory_vtbl[4] = (void *)cf_lock;
    /* Each table is filled with notimpl first and the served slots are set afterwards; the other
       order would wipe them out. */
    for (i = 0; i < 15; ++i)
        filter_vtbl[i] = (void *)notimpl;
    /* For example, slot 4 is Stop, 6 is Run, 10 is EnumPins and 13 is JoinFilterGraph. */
    filter_vtbl[0] = (void *)f_query, filter_vtbl[1] = (void *)f_addref, filter_vtbl[2] = (void *)f_release;
    filter_vtbl[3] = (void *)f_class, filter_vtbl[4] = (void *)f_stop, filter_vtbl[5] = (void *)f_pause;
    filter_vtbl[6] = (void *)f_run, filter_vtbl[7] = (void *)f_state, filter_vtbl[10] = (void *)f_enum;
    filter_vtbl[13] = (void *)f_join;
    for (i = 0; i < 7; ++i)
        enum_vtbl[i] = (void *)notimpl;
    enum_vtbl[0] = (void *)e_query, enum_vtbl[1] = (void *)e_count, enum_vtbl[2] = (void *)e_count;
    enum_vtbl[3] = (void *)e_next, enum_vtbl[5] = (void *)e_reset;
    for (i = 0; i < 18; ++i)
        input_vtbl[i] = output_vtbl[i] = (void *)notimpl;
    input_vtbl[0] = output_vtbl[0] = (void *)p_query;
    input_vtbl[1] = output_vtbl[1] = input_vtbl[2] = output_vtbl[2] = (void *)p_count;
    /* The two pin tables differ here: the input pin answers ReceiveConnection in slot 4, and the
       output pins answer Connect in slot 3. */
    input_vtbl[4] = (void *)in_receive, input_vtbl[6] = (void *)in_connected, input_vtbl[8] = (void *)in_info;
    input_vtbl[9] = (void *)in_direction;
    output_vtbl[3] = (void *)out_connect, output_vtbl[6] = (void *)out_connected, output_vtbl[8] = (void *)out_info;
    output_vtbl[9] = (void *)out_direction;
    factory.lpVtbl = (IClassFactoryVtbl *)factory_vtbl;
    filter.lpVtbl = (IBaseFilterVtbl *)filter_vtbl;
    enum_pins.lpVtbl = (IEnumPinsVtbl *)enum_vtbl;
    input_pin.lpVtbl = (IPinVtbl *)input_vtbl;
    outputs[PIN_AUDIO].pin.lpVtbl = (IPinVtbl *)output_vtbl;
    outputs[PIN_VIDEO].pin.lpVtbl = (IPinVtbl *)output_vtbl;
}

/* The objects are built at process attach, before a caller can reach DllGetClassObject, so no
   later call meets an empty method table. Thread notifications need no work. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        build_objects();
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **ppv)
{
    if (!same_guid(clsid, &clsid_decoder)) {
        *ppv = NULL;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    /* Only the factory is handed out here. The filter itself is reached through cf_create. */
    return cf_query(&factory, riid, ppv);
}
