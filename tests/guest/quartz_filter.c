/*
 * quartz with a source filter of the program's own (exit code = failed checks): the app adds
 * it to a graph, Render connects its output pin to the audio renderer through the filter's
 * guest vtables, and on Run its thread streams samples through the renderer's allocator:
 * the first sample, stamped 0.5 s, is played no earlier than 0.5 s after Run; a sample of
 * the filter's own that claims more data than its buffer holds is taken without reading
 * past the buffer; EndOfStream gives one EC_COMPLETE, which ends WaitForCompletion.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <mmreg.h>

/* Defines a file-local GUID constant, with d0 to d7 as the eight Data4 bytes, so no GUID library
   has to supply these ids. */
#define G(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                           \
    static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
G(clsid_filter_graph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(clsid_test_source, 0x7E57F117, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8);
G(iid_unknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
G(iid_graph_builder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_control, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_event, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_base_filter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_pin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_enum_pins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_mem_input_pin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_sample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(mediatype_audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(mediatype_video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(subtype_pcm, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(format_wave, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

#define WRONG_STATE ((HRESULT)0x80040227)
#define SAMPLES 10
#define SAMPLE_BYTES 1600 /* 0.1 s of 8 kHz mono 16-bit */

static int same_guid(const GUID *a, const GUID *b)
{
    return same(a, b, sizeof(GUID));
}

/* ---- The filter, its pin and enumerator: one static object each --------------------------- */

static IBaseFilter filter;
static IPin pin;
static IEnumPins enum_pins;
/* Borrowed pointer: f_join stores what the graph passes and takes no reference. */
static IFilterGraph *joined;
/* NULL until p_connect has an accepted offer. It then holds one counted reference, which main
   releases last. */
static IPin *peer;
/* Written by f_stop, f_pause and f_run, and polled by the loop in stream, which ends early only on
   State_Stopped. */
static FILTER_STATE state = State_Stopped;
static HANDLE thread;
static DWORD run_tick, first_receive_tick;
/* Starts as a failure so that a stream that quits before sending the forged sample fails the check
   in main. */
static HRESULT forged_result = E_FAIL;
/* The position belongs to the single static enumerator, so every caller shares it. f_enum and
   e_reset rewind it. */
static int enum_position;
/* Goes up by at most one per p_connect call, however many of the three wrong offers got an
   unexpected answer. */
static int refusals_wrong;

static HRESULT WINAPI f_query(IBaseFilter *self, REFIID riid, void **ppv)
{
    if (same_guid(riid, &iid_unknown) || same_guid(riid, &iid_base_filter)) {
        *ppv = self;
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}
/* The filter is a static object, so the counts are fixed numbers: nothing is freed, and f_query
   hands out self without counting. */
static ULONG WINAPI f_addref(IBaseFilter *self) { return 2; }
static ULONG WINAPI f_release(IBaseFilter *self) { return 1; }
static HRESULT WINAPI f_class(IBaseFilter *self, CLSID *clsid)
{
    *clsid = clsid_test_source;
    return S_OK;
}

/* A sample of the filter's own: 64 bytes of buffer, and a length that claims far more. */
static BYTE forged_buffer[64];
static IMediaSample forged;
static HRESULT WINAPI s_query(IMediaSample *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_media_sample) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
static ULONG WINAPI s_count(IMediaSample *self) { return 1; }
static HRESULT WINAPI s_pointer(IMediaSample *self, BYTE **out)
{
    *out = forged_buffer;
    return S_OK;
}
static LONG WINAPI s_size(IMediaSample *self) { return sizeof forged_buffer; }
/* The span begins at 2.0 s (20000000 x 100 ns), after the last streamed sample ends at 1.5 s, so
   the forged sample follows in time order. */
static HRESULT WINAPI s_time(IMediaSample *self, REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    *start = 20000000;
    *end = 20000001;
    return S_OK;
}
static LONG WINAPI s_length(IMediaSample *self) { return 0x7FFFFFF0; }

/* Thread body started by f_run. It needs peer to be set already. Any early return skips
   EndOfStream, so this filter then signals no completion to main. */
static DWORD WINAPI stream(LPVOID unused)
{
    IMemInputPin *input = NULL;
    IMemAllocator *allocator = NULL;
    ALLOCATOR_PROPERTIES props = {2, SAMPLE_BYTES, 1, 0}, actual;
    int i;
    /* The order matters: an allocator takes new properties only while it is decommitted, and
       GetBuffer hands out samples only after Commit. */
    if (peer->lpVtbl->QueryInterface(peer, &iid_mem_input_pin, (void **)&input) != S_OK ||
        input->lpVtbl->GetAllocator(input, &allocator) != S_OK ||
        allocator->lpVtbl->SetProperties(allocator, &props, &actual) != S_OK ||
        allocator->lpVtbl->Commit(allocator) != S_OK)
        return 1;
    /* i advances only after a delivered sample, so a retry keeps the same index and the same time
       stamps. */
    for (i = 0; i < SAMPLES && state != State_Stopped;) {
        IMediaSample *sample = NULL;
        BYTE *data = NULL;
        /* Sample 0 runs from 0.5 s to 0.6 s and sample 9 from 1.4 s to 1.5 s. The step of 1000000
           units is 0.1 s, the playing time of SAMPLE_BYTES at 16000 bytes per second. */
        REFERENCE_TIME start = 5000000 + (REFERENCE_TIME)i * 1000000, end = start + 1000000;
        HRESULT result = allocator->lpVtbl->GetBuffer(allocator, &sample, NULL, NULL, 0);
        DWORD n;
        /* The allocator may refuse buffers because of the graph's state. That is not fatal here:
           wait 5 ms and go round again, which also tests for a stop. */
        if (result == WRONG_STATE) {
            Sleep(5);
            continue;
        }
        if (result != S_OK)
            return 2;
        sample->lpVtbl->GetPointer(sample, &data);
        /* Writes a square wave in little-endian 16-bit samples: eight at 0x2000 (+8192), then
           eight at 0xE000 (-8192). A period of 16 samples at 8 kHz gives 500 Hz. */
        for (n = 0; n < SAMPLE_BYTES; n += 2) {
            data[n] = 0;
            data[n + 1] = (BYTE)((n / 2) % 16 < 8 ? 0x20 : 0xE0);
        }
        sample->lpVtbl->SetTime(sample, &start, &end);
        sample->lpVtbl->SetActualDataLength(sample, SAMPLE_BYTES);
        result = input->lpVtbl->Receive(input, sample);
        /* Taken after Receive returns, so time the renderer spends holding the first sample inside
           the call counts towards the delay that main measures. */
        if (i == 0)
            first_receive_tick = GetTickCount();
        /* Released before the result is tested, so the buffer goes back to the allocator on
           failure too. */
        sample->lpVtbl->Release(sample);
        if (result != S_OK)
            return 3;
        ++i;
    }
    /* Has to come before EndOfStream, after which no more samples may be delivered. The result is
       stored for main to check. */
    forged_result = input->lpVtbl->Receive(input, &forged);
    peer->lpVtbl->EndOfStream(peer);
    allocator->lpVtbl->Decommit(allocator);
    allocator->lpVtbl->Release(allocator);
    input->lpVtbl->Release(input);
    return 0;
}

/* The state changes before the wait because the loop in stream looks at it; the other way round,
   the wait would last until all samples had been sent. Clearing thread lets a later f_run start a
   new stream from sample 0. */
static HRESULT WINAPI f_stop(IBaseFilter *self)
{
    state = State_Stopped;
    if (thread != NULL) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        thread = NULL;
    }
    return S_OK;
}
/* Starts no thread, so nothing is streamed before Run. A stream already under way is not ended by
   a pause. */
static HRESULT WINAPI f_pause(IBaseFilter *self)
{
    state = State_Paused;
    return S_OK;
}
/* run_tick is set before the thread exists, so it precedes first_receive_tick. While thread is
   set, another Run starts no second stream. The start time goes unused because sample times are
   relative to it. */
static HRESULT WINAPI f_run(IBaseFilter *self, REFERENCE_TIME start)
{
    DWORD id;
    state = State_Running;
    run_tick = GetTickCount();
    if (thread == NULL && peer != NULL)
        thread = CreateThread(NULL, 0, stream, NULL, 0, &id);
    return S_OK;
}
static HRESULT WINAPI f_state(IBaseFilter *self, DWORD ms, FILTER_STATE *out)
{
    *out = state;
    return S_OK;
}
static HRESULT WINAPI f_notimpl(void) { return E_NOTIMPL; }
static HRESULT WINAPI f_enum(IBaseFilter *self, IEnumPins **out)
{
    enum_position = 0;
    *out = &enum_pins;
    return S_OK;
}
static HRESULT WINAPI f_join(IBaseFilter *self, IFilterGraph *graph, LPCWSTR name)
{
    joined = graph;
    return S_OK;
}

static HRESULT WINAPI e_query(IEnumPins *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_enum_pins) || same_guid(riid, &iid_unknown) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
static ULONG WINAPI e_count(IEnumPins *self) { return 1; }
/* The first call after a rewind gives the one pin, later calls S_FALSE with the outputs untouched. */
static HRESULT WINAPI e_next(IEnumPins *self, ULONG count, IPin **out, ULONG *fetched)
{
    if (enum_position++ != 0)
        return S_FALSE;
    *out = &pin;
    if (fetched != NULL)
        *fetched = 1;
    return S_OK;
}
static HRESULT WINAPI e_reset(IEnumPins *self)
{
    enum_position = 0;
    return S_OK;
}

static HRESULT WINAPI p_query(IPin *self, REFIID riid, void **ppv)
{
    *ppv = same_guid(riid, &iid_pin) || same_guid(riid, &iid_unknown) ? self : NULL;
    return *ppv != NULL ? S_OK : E_NOINTERFACE;
}
static ULONG WINAPI p_count(IPin *self) { return 1; }
/* Offers 8 kHz mono PCM of `bits` bits under `major` to the receiving pin. */
static HRESULT offer(IPin *receiver, const GUID *major, WORD bits)
{
    static WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    AM_MEDIA_TYPE type;
    format.wBitsPerSample = bits;
    fill(&type, 0, sizeof type);
    type.majortype = *major;
    type.subtype = subtype_pcm;
    type.formattype = format_wave;
    type.cbFormat = sizeof format;
    type.pbFormat = (BYTE *)&format;
    return receiver->lpVtbl->ReceiveConnection(receiver, &pin, &type);
}

/* Reached when the graph renders the pin. The wrong offers must come first, since a connected pin
   answers 0x80040204 instead of judging the type. A refused final offer leaves peer NULL and goes
   back to the caller. */
static HRESULT WINAPI p_connect(IPin *self, IPin *receiver, const AM_MEDIA_TYPE *wanted)
{
    HRESULT result;
    /* The audio renderer refuses other major types and sample widths, and stays free. */
    if (offer(receiver, &mediatype_video, 16) != (HRESULT)0x8004022A || offer(receiver, &mediatype_audio, 24) !=
        (HRESULT)0x8004022A || offer(receiver, &mediatype_audio, 32) != (HRESULT)0x8004022A)
        ++refusals_wrong;
    result = offer(receiver, &mediatype_audio, 16);
    if (result == S_OK) {
        receiver->lpVtbl->AddRef(receiver);
        peer = receiver;
    }
    return result;
}
static HRESULT WINAPI p_connected(IPin *self, IPin **out)
{
    *out = peer;
    if (peer == NULL)
        return (HRESULT)0x80040209;
    /* The caller gets a reference of its own to release. */
    peer->lpVtbl->AddRef(peer);
    return S_OK;
}
static HRESULT WINAPI p_info(IPin *self, PIN_INFO *info)
{
    fill(info, 0, sizeof *info);
    info->pFilter = &filter;
    info->dir = PINDIR_OUTPUT;
    return S_OK;
}
static HRESULT WINAPI p_direction(IPin *self, PIN_DIRECTION *dir)
{
    *dir = PINDIR_OUTPUT;
    return S_OK;
}

/* An index is the method's place in the COM interface, counting from IUnknown's three, so sizes
   and slots must match the interface declarations exactly. */
static void *filter_vtbl[15], *pin_vtbl[18], *enum_vtbl[7], *sample_vtbl[19];

/* Must run before any of the four objects is passed to the graph. Each table is filled with
   f_notimpl first, then the implemented slots are overwritten. */
static void build_objects(void)
{
    int i;
    for (i = 0; i < 15; ++i)
        filter_vtbl[i] = (void *)f_notimpl;
    filter_vtbl[0] = (void *)f_query, filter_vtbl[1] = (void *)f_addref, filter_vtbl[2] = (void *)f_release;
    filter_vtbl[3] = (void *)f_class, filter_vtbl[4] = (void *)f_stop, filter_vtbl[5] = (void *)f_pause;
    filter_vtbl[6] = (void *)f_run, filter_vtbl[7] = (void *)f_state, filter_vtbl[10] = (void *)f_enum;
    filter_vtbl[13] = (void *)f_join;
    for (i = 0; i < 18; ++i)
        pin_vtbl[i] = (void *)f_notimpl;
    pin_vtbl[0] = (void *)p_query, pin_vtbl[1] = (void *)p_count, pin_vtbl[2] = (void *)p_count;
    pin_vtbl[3] = (void *)p_connect, pin_vtbl[6] = (void *)p_connected, pin_vtbl[8] = (void *)p_info;
    pin_vtbl[9] = (void *)p_direction;
    for (i = 0; i < 7; ++i)
        enum_vtbl[i] = (void *)f_notimpl;
    enum_vtbl[0] = (void *)e_query, enum_vtbl[1] = (void *)e_count, enum_vtbl[2] = (void *)e_count;
    enum_vtbl[3] = (void *)e_next, enum_vtbl[5] = (void *)e_reset;
    for (i = 0; i < 19; ++i)
        sample_vtbl[i] = (void *)f_notimpl;
    sample_vtbl[0] = (void *)s_query, sample_vtbl[1] = (void *)s_count, sample_vtbl[2] = (void *)s_count;
    sample_vtbl[3] = (void *)s_pointer, sample_vtbl[4] = (void *)s_size, sample_vtbl[5] = (void *)s_time;
    sample_vtbl[11] = (void *)s_length;
    filter.lpVtbl = (IBaseFilterVtbl *)filter_vtbl;
    pin.lpVtbl = (IPinVtbl *)pin_vtbl;
    enum_pins.lpVtbl = (IEnumPinsVtbl *)enum_vtbl;
    forged.lpVtbl = (IMediaSampleVtbl *)sample_vtbl;
}

/* Builds the graph, connects, plays to the end, then checks what the stream thread recorded. Stop
   comes before RemoveFilter so that the thread has ended by then. */
int main(void)
{
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    LONG code = 0;
    LONG_PTR p1, p2;
    OAFilterState graph_state = -1;

    check_start();
    build_objects();
    CHECK(CoInitialize(NULL) == S_OK);
    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return check_finish("quartz_filter");
    CHECK(graph->lpVtbl->AddFilter(graph, &filter, L"test source") == S_OK);
    CHECK(joined != NULL);
    CHECK(graph->lpVtbl->Render(graph, &pin) == S_OK);
    CHECK(peer != NULL);
    /* Render offered the renderer's pin wrong types first (the video renderer's too), which
       both refused; once connected, a second connection is refused. */
    CHECK(refusals_wrong == 0);
    if (peer != NULL)
        CHECK(offer(peer, &mediatype_audio, 16) == (HRESULT)0x80040204);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event, (void **)&events) == S_OK);
    if (control == NULL || events == NULL || peer == NULL)
        return check_finish("quartz_filter");
    CHECK(control->lpVtbl->Run(control) == S_OK);
    CHECK(control->lpVtbl->GetState(control, 0, &graph_state) == S_OK && graph_state == State_Running);
    /* The stream lasts about 1.5 s, so the 10 s limit leaves ample room. Code 1 is EC_COMPLETE. */
    CHECK(events->lpVtbl->WaitForCompletion(events, 10000, &code) == S_OK && code == 1);
    /* The first sample's time came first: half a second after Run. */
    CHECK(first_receive_tick - run_tick >= 480);
    /* stream stores this result before it calls EndOfStream, so it is set once completion has been
       reported. */
    CHECK(forged_result == S_OK);
    CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == S_OK && code == 1 && p1 == 0);
    /* The queue must now be empty: after 100 ms the call gives E_ABORT, which shows there was just
       one completion event. */
    CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 100) == (HRESULT)0x80004004);
    CHECK(control->lpVtbl->Stop(control) == S_OK);
    CHECK(control->lpVtbl->GetState(control, 0, &graph_state) == S_OK && graph_state == State_Stopped);
    CHECK(graph->lpVtbl->RemoveFilter(graph, &filter) == S_OK);
    CHECK(joined == NULL);
    CHECK(graph->lpVtbl->RemoveFilter(graph, &filter) == E_FAIL);
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    /* Reaches 0 only because the event and control interfaces, which count on the same graph
       object, were released first. */
    CHECK(graph->lpVtbl->Release(graph) == 0);
    /* Gives back the reference taken in p_connect, which kept the renderer's pin valid past the
       graph's release. */
    if (peer != NULL)
        peer->lpVtbl->Release(peer);
    CoUninitialize();
    return check_finish("quartz_filter");
}
