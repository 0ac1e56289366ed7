/*
 * quartz's objects checked from inside the guest (exit code = failed checks):
 *   - one QueryInterface table: every class (graph, factories, filters, pins, enumerators,
 *     allocator, sample) answers IUnknown and its own interfaces, and refuses an interface
 *     it does not serve with E_NOINTERFACE and *ppv = NULL; a forged or freed interface
 *     pointer given to a method gets E_POINTER;
 *   - the audio renderer's allocator: not committed, wrong state, bounded properties, the
 *     sample's lengths, GetBuffer blocking with every buffer out and released by a Release
 *     and by the filter's Stop, Decommit with a sample out;
 *   - broken WAVE files: RenderFile refuses those it cannot play with an error, and one whose
 *     data chunk claims more than the file holds plays what is there and ends once.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

/* Builds one static GUID from flat values: a, b and c fill the three leading fields, d0 to d7 the
   eight trailing bytes, so each identifier fits on one line. */
#define G(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                           \
    static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
G(clsid_filter_graph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(clsid_async_reader, 0xE436EBB5, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(clsid_audio_render, 0xE30629D1, 0x27E5, 0x11CE, 0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66);
G(clsid_video_renderer, 0x70E102B0, 0x5556, 0x11CE, 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
G(clsid_wave_parser, 0xD51BD5A1, 0x7548, 0x11CF, 0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A);
G(clsid_decoder, 0xB0EB2D5C, 0x7474, 0x4A05, 0x9D, 0xB4, 0x36, 0x59, 0xF7, 0x08, 0x1A, 0x27);
/* A made-up class: both quartz's own DllGetClassObject and CoGetClassObject are asked for it
   below, and both must fail. */
G(clsid_unknown, 0x12345678, 0x9ABC, 0xDEF0, 1, 2, 3, 4, 5, 6, 7, 8);
G(iid_unknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
G(iid_class_factory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
/* The interface that query_row expects to be refused. The filters are held to that as well, so
   serving IPersist from any object in the table breaks its row. */
G(iid_persist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
G(iid_graph_builder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_filter_graph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_control, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_event, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_seeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
G(iid_base_filter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_file_source, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_pin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_async_reader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_enum_pins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_enum_media_types, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
G(iid_mem_input_pin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_mem_allocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_basic_audio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_video_window, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

/* The VFW_E_ results the checks compare with. The cast matters: a bare 0x80040211 is an unsigned
   constant, while the methods return a signed HRESULT. */
#define NOT_COMMITTED ((HRESULT)0x80040211)
#define WRONG_STATE ((HRESULT)0x80040227)
#define BUFFER_OVERFLOW ((HRESULT)0x8004020D)
#define CANNOT_RENDER ((HRESULT)0x80040218)

/* Returns a filter whose one reference belongs to the caller. A failed creation is counted here
   and gives NULL, so callers test the pointer before they use it. */
static IBaseFilter *create(const GUID *clsid)
{
    IBaseFilter *filter = NULL;
    CHECK(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, &iid_base_filter, (void **)&filter) == S_OK);
    return filter;
}

/* Returns the pin at a zero-based index with a reference the caller must release. It steps a fresh
   enumerator from the start: index 1 takes two Next calls and gives back the first pin on the way. */
static IPin *first_pin(IBaseFilter *filter, int index)
{
    IEnumPins *pins = NULL;
    IPin *pin = NULL;
    int i;
    CHECK(filter->lpVtbl->EnumPins(filter, &pins) == S_OK);
    for (i = 0; i <= index; ++i) {
        if (pin != NULL)
            pin->lpVtbl->Release(pin);
        /* Cleared before each Next, so a call that fails without writing cannot hand back the pin
           just released. */
        pin = NULL;
        CHECK(pins->lpVtbl->Next(pins, 1, &pin, NULL) == S_OK);
    }
    pins->lpVtbl->Release(pins);
    return pin;
}

/* One row of the QueryInterface table: the object answers IUnknown, `own` and `second` (when
   given) and refuses IPersist with E_NOINTERFACE and NULL. */
static void query_row(int row, IUnknown *object, const GUID *own, const GUID *second)
{
    void *out = NULL;
    if (object == NULL) {
        /* Rows are numbered from 0, so this fails for each row whose object is missing: the gap is
           counted and the calls through a NULL pointer are skipped. */
        CHECK(row < 0);
        return;
    }
    CHECK(object->lpVtbl->QueryInterface(object, &iid_unknown, &out) == S_OK && out != NULL);
    /* A successful QueryInterface adds a reference. It goes back at once, because query_table
       later checks that exact counts are reached. */
    if (out != NULL)
        ((IUnknown *)out)->lpVtbl->Release((IUnknown *)out);
    out = NULL;
    CHECK(object->lpVtbl->QueryInterface(object, own, &out) == S_OK && out != NULL);
    if (out != NULL)
        ((IUnknown *)out)->lpVtbl->Release((IUnknown *)out);
    if (second != NULL) {
        out = NULL;
        CHECK(object->lpVtbl->QueryInterface(object, second, &out) == S_OK && out != NULL);
        if (out != NULL)
            ((IUnknown *)out)->lpVtbl->Release((IUnknown *)out);
    }
    /* A non-NULL start value: finding NULL afterwards proves that the refusing call wrote it. */
    out = (void *)0x1234;
    /* Each row runs this same line, so the row number is printed to tell which object failed;
       CHECK(0) then counts the failure. */
    if (object->lpVtbl->QueryInterface(object, &iid_persist, &out) != E_NOINTERFACE || out != NULL) {
        print("query row ");
        print_number(row);
        print(" took IPersist\n");
        CHECK(0);
    }
}

/* Collects one object of each kind, passes them through query_row, then tests the graph's shared
   count and two bad enumerator pointers. It ends by releasing everything and checking that
   filters, factories and graph reach 0, so a reference added anywhere in between needs its own
   Release. */
static void query_table(void)
{
    IGraphBuilder *graph = NULL;
    IClassFactory *factories[5] = {NULL, NULL, NULL, NULL, NULL};
    /* The order fixes the row numbers of the factories: classes[0], the graph, is row 1 and
       classes[4], the parser, is row 5. */
    const GUID *classes[5] = {&clsid_filter_graph, &clsid_async_reader, &clsid_audio_render, &clsid_video_renderer,
                              &clsid_wave_parser};
    IBaseFilter *reader = create(&clsid_async_reader);
    IBaseFilter *audio = create(&clsid_audio_render);
    IBaseFilter *video = create(&clsid_video_renderer);
    IBaseFilter *parser = create(&clsid_wave_parser);
    IPin *reader_pin, *audio_pin, *video_pin, *parser_in, *parser_out;
    IEnumPins *enum_pins = NULL;
    IEnumMediaTypes *types = NULL, *parser_types = NULL;
    IMemInputPin *input = NULL;
    IMemAllocator *allocator = NULL;
    IUnknown *fake[2];
    void *out = NULL;
    int i;

    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    for (i = 0; i < 5; ++i)
        CHECK(CoGetClassObject(classes[i], CLSCTX_INPROC_SERVER, NULL, &iid_class_factory, (void **)&factories[i]) ==
              S_OK);
    /* quartz's own DllGetClassObject: a factory for IUnknown too, an unknown class not
       available, the decoder's class refused while its DLL is absent. */
    {
        typedef HRESULT(WINAPI * get_class_object)(const GUID *, const GUID *, void **);
        /* GetModuleHandleA finds a module only when it is already loaded and does not load it. The
           filters created above have brought quartz.dll in by now. */
        get_class_object get = (get_class_object)GetProcAddress(GetModuleHandleA("quartz.dll"), "DllGetClassObject");
        IUnknown *factory = NULL;
        CHECK(get != NULL);
        if (get != NULL) {
            /* The factory comes back with a single reference, so the one Release must return 0. */
            CHECK(get(&clsid_audio_render, &iid_unknown, (void **)&factory) == S_OK && factory != NULL);
            if (factory != NULL)
                CHECK(factory->lpVtbl->Release(factory) == 0);
            out = (void *)0x1234;
            /* The result is CLASS_E_CLASSNOTAVAILABLE. Here too 0x1234 shows that the call itself
               sets the output to NULL. */
            CHECK(get(&clsid_unknown, &iid_class_factory, &out) == (HRESULT)0x80040111 && out == NULL);
            out = (void *)0x1234;
            /* The decoder's class is known but cannot be served, which gives a different error
               from the unknown class above. */
            CHECK(get(&clsid_decoder, &iid_class_factory, &out) == E_NOINTERFACE && out == NULL);
        }
    }
    /* Through COM's own lookup the exact error is left open; just S_OK would be wrong. */
    CHECK(CoGetClassObject(&clsid_unknown, CLSCTX_INPROC_SERVER, NULL, &iid_class_factory, &out) != S_OK);
    /* The code below calls through these five pointers without further tests. The failed creation
       has been counted already. */
    if (reader == NULL || audio == NULL || video == NULL || parser == NULL || graph == NULL)
        return;
    reader_pin = first_pin(reader, 0);
    audio_pin = first_pin(audio, 0);
    video_pin = first_pin(video, 0);
    parser_in = first_pin(parser, 0);
    parser_out = first_pin(parser, 1);
    CHECK(audio->lpVtbl->EnumPins(audio, &enum_pins) == S_OK);
    CHECK(audio_pin->lpVtbl->EnumMediaTypes(audio_pin, &types) == S_OK);
    CHECK(parser_out->lpVtbl->EnumMediaTypes(parser_out, &parser_types) == S_OK);
    CHECK(audio_pin->lpVtbl->QueryInterface(audio_pin, &iid_mem_input_pin, (void **)&input) == S_OK);
    /* GetAllocator hands out a reference of its own, so the allocator outlives the local use of
       the input interface and is released separately at the end. */
    CHECK(input->lpVtbl->GetAllocator(input, &allocator) == S_OK);

    query_row(0, (IUnknown *)graph, &iid_filter_graph, &iid_media_seeking);
    /* Rows 1 to 5. A factory that could not be fetched is still NULL here and fails its row inside
       query_row. */
    for (i = 0; i < 5; ++i)
        query_row(1 + i, (IUnknown *)factories[i], &iid_class_factory, NULL);
    query_row(6, (IUnknown *)reader, &iid_base_filter, &iid_file_source);
    query_row(7, (IUnknown *)reader_pin, &iid_pin, &iid_async_reader);
    query_row(8, (IUnknown *)audio, &iid_base_filter, &iid_basic_audio);
    query_row(9, (IUnknown *)audio_pin, &iid_pin, &iid_mem_input_pin);
    query_row(10, (IUnknown *)video, &iid_base_filter, &iid_video_window);
    query_row(11, (IUnknown *)video_pin, &iid_pin, &iid_mem_input_pin);
    query_row(12, (IUnknown *)parser, &iid_base_filter, NULL);
    query_row(13, (IUnknown *)parser_in, &iid_pin, NULL);
    query_row(14, (IUnknown *)parser_out, &iid_pin, NULL);
    query_row(15, (IUnknown *)enum_pins, &iid_enum_pins, NULL);
    query_row(16, (IUnknown *)types, &iid_enum_media_types, NULL);
    query_row(17, (IUnknown *)parser_types, &iid_enum_media_types, NULL);
    query_row(18, (IUnknown *)allocator, &iid_mem_allocator, NULL);
    /* The graph's interfaces share one count; IMediaControl leads back to the builder. */
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, &out) == S_OK);
    /* out is both the object asked and the place for the answer. The IMediaControl pointer is
       overwritten, so its reference can be given back just through the graph, which works because
       the count is shared. */
    CHECK(((IUnknown *)out)->lpVtbl->QueryInterface((IUnknown *)out, &iid_unknown, &out) == S_OK &&
          out == (void *)graph);
    /* The count stands at 3: one from the creation, one from IMediaControl and one from IUnknown.
       Two releases bring it to 2 and then 1, and the last reference is kept for the end of the
       function. */
    CHECK(graph->lpVtbl->Release(graph) == 2);
    CHECK(graph->lpVtbl->Release(graph) == 1);

    /* A forged interface pointer (a copy of a real one's vtable word) and a freed one get
       E_POINTER. */
    fake[0] = (IUnknown *)enum_pins->lpVtbl;
    /* The address of this array passes for an interface pointer, since its first word is a real
       vtable pointer. Reset is reached through the genuine enumerator's table, so the method has
       to tell by itself that the object is not one of its own. */
    fake[1] = NULL;
    CHECK(enum_pins->lpVtbl->Reset((IEnumPins *)fake) == E_POINTER);
    {
        /* The table pointer is saved first, because enum_pins must not be read once its count has
           reached 0. The second call then passes the stale pointer to a method that can still be
           reached. */
        IEnumPinsVtbl *vtbl = enum_pins->lpVtbl;
        CHECK(enum_pins->lpVtbl->Release(enum_pins) == 0);
        CHECK(vtbl->Reset(enum_pins) == E_POINTER);
    }

    /* The allocator, input interface, enumerators and pins go before the filters: a reference
       still held on one of them could keep its filter alive, and the checks below want each
       filter's count to end at 0. */
    allocator->lpVtbl->Release(allocator);
    input->lpVtbl->Release(input);
    types->lpVtbl->Release(types);
    parser_types->lpVtbl->Release(parser_types);
    reader_pin->lpVtbl->Release(reader_pin);
    audio_pin->lpVtbl->Release(audio_pin);
    video_pin->lpVtbl->Release(video_pin);
    parser_in->lpVtbl->Release(parser_in);
    parser_out->lpVtbl->Release(parser_out);
    CHECK(reader->lpVtbl->Release(reader) == 0);
    CHECK(audio->lpVtbl->Release(audio) == 0);
    CHECK(video->lpVtbl->Release(video) == 0);
    CHECK(parser->lpVtbl->Release(parser) == 0);
    for (i = 0; i < 5; ++i)
        if (factories[i] != NULL)
            CHECK(factories[i]->lpVtbl->Release(factories[i]) == 0);
    /* The third and last of the references counted above. */
    CHECK(graph->lpVtbl->Release(graph) == 0);
}

/* These three carry the call to the waiting thread and its outcome back. No lock is needed while
   one waiter runs at a time, the allocator is set before the thread starts, and the results are
   read after the wait on its handle succeeds. */
static IMemAllocator *waiting_allocator;
static HRESULT waited_result;
static IMediaSample *waited_sample;

static DWORD WINAPI wait_for_buffer(LPVOID unused)
{
    /* Cleared first, so a GetBuffer that fails does not appear to return the sample of an earlier
       waiter. The main thread must therefore have copied that sample before it starts another. */
    waited_sample = NULL;
    waited_result = waiting_allocator->lpVtbl->GetBuffer(waiting_allocator, &waited_sample, NULL, NULL, 0);
    return 0;
}

/* The thread runs at once. The caller waits on the returned handle and closes it. */
static HANDLE start_waiter(void)
{
    DWORD id;
    return CreateThread(NULL, 0, wait_for_buffer, NULL, 0, &id);
}

/* Takes the audio allocator through its states in order: not committed, committed with the filter
   stopped, running, all buffers out, stopped, decommitted with samples out, and committed again.
   Each step relies on the state the one before left, so the steps cannot be reordered freely. */
static void allocators(void)
{
    IBaseFilter *audio = create(&clsid_audio_render);
    IBaseFilter *video = create(&clsid_video_renderer);
    IPin *pin;
    IMemInputPin *input = NULL;
    IMemAllocator *allocator = NULL, *video_allocator = NULL;
    IMediaSample *first = NULL, *second = NULL, *third = NULL;
    ALLOCATOR_PROPERTIES request, actual;
    /* Both start at 5 so that the later check for 0 shows GetTime really wrote them. */
    REFERENCE_TIME start = 5, end = 5;
    BYTE *pointer = NULL;
    HANDLE waiter;

    if (audio == NULL || video == NULL)
        return;
    pin = first_pin(audio, 0);
    CHECK(pin->lpVtbl->QueryInterface(pin, &iid_mem_input_pin, (void **)&input) == S_OK);
    CHECK(input->lpVtbl->GetAllocator(input, &allocator) == S_OK);
    input->lpVtbl->Release(input);
    pin->lpVtbl->Release(pin);
    pin = first_pin(video, 0);
    CHECK(pin->lpVtbl->QueryInterface(pin, &iid_mem_input_pin, (void **)&input) == S_OK);
    CHECK(input->lpVtbl->GetAllocator(input, &video_allocator) == S_OK);
    input->lpVtbl->Release(input);
    pin->lpVtbl->Release(pin);
    if (allocator == NULL || video_allocator == NULL)
        return;

    /* Not committed. */
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &first, NULL, NULL, 0) == NOT_COMMITTED && first == NULL);
    /* Bounded properties: the audio buffer grows to 4,096 bytes, counts stay in 1..64, sizes
       above 0 and at most 4 MiB; the video allocator takes a small size as it is. */
    request.cBuffers = 2; request.cbBuffer = 1; request.cbAlign = 1; request.cbPrefix = 0;
    CHECK(allocator->lpVtbl->SetProperties(allocator, &request, &actual) == S_OK);
    /* Same request, two results: the audio allocator raises the 1-byte size to 4,096, the video
       allocator below keeps 1. */
    CHECK(actual.cBuffers == 2 && actual.cbBuffer == 4096);
    CHECK(video_allocator->lpVtbl->SetProperties(video_allocator, &request, &actual) == S_OK);
    CHECK(actual.cBuffers == 2 && actual.cbBuffer == 1);
    /* Below the lower bounds: 0 buffers become 1 and a size of -5 becomes 1. The alignment and
       prefix stay as set above. */
    request.cBuffers = 0; request.cbBuffer = -5;
    CHECK(video_allocator->lpVtbl->SetProperties(video_allocator, &request, &actual) == S_OK);
    CHECK(actual.cBuffers == 1 && actual.cbBuffer == 1);
    /* Above the upper bounds: 100,000 buffers become 64, and the size is cut to 4 << 20, which is
       4,194,304 bytes. */
    request.cBuffers = 100000; request.cbBuffer = 0x7FFFFFFF;
    CHECK(allocator->lpVtbl->SetProperties(allocator, &request, &actual) == S_OK);
    CHECK(actual.cBuffers == 64 && actual.cbBuffer == 4 << 20);
    /* Just two buffers, so the two GetBuffer calls below empty the pool and a third has to wait. */
    request.cBuffers = 2; request.cbBuffer = 4096;
    CHECK(allocator->lpVtbl->SetProperties(allocator, &request, &actual) == S_OK);
    CHECK(allocator->lpVtbl->Commit(allocator) == S_OK);

    /* The filter is stopped: wrong state. */
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &first, NULL, NULL, 0) == WRONG_STATE);
    /* The allocator is committed already, so running the filter is the single change that turns
       the refusal above into a sample. */
    CHECK(audio->lpVtbl->Run(audio, 0) == S_OK);
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &first, NULL, NULL, 0) == S_OK && first != NULL);
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &second, NULL, NULL, 0) == S_OK && second != NULL);
    if (first == NULL || second == NULL)
        return;
    CHECK(first->lpVtbl->GetSize(first) == 4096);
    CHECK(first->lpVtbl->GetTime(first, &start, &end) == S_OK && start == 0 && end == 0);
    /* Lengths on both sides of the range: 4,097 is one byte over the buffer and -1 is below 0.
       Both give the same error, while the full 4,096 is accepted. */
    CHECK(first->lpVtbl->SetActualDataLength(first, 4097) == BUFFER_OVERFLOW);
    CHECK(first->lpVtbl->SetActualDataLength(first, -1) == BUFFER_OVERFLOW);
    CHECK(first->lpVtbl->SetActualDataLength(first, 4096) == S_OK);
    CHECK(first->lpVtbl->GetActualDataLength(first) == 4096);
    CHECK(first->lpVtbl->GetPointer(first, &pointer) == S_OK && pointer != NULL);

    /* Every buffer out: GetBuffer waits until one comes back. */
    waiting_allocator = allocator;
    waiter = start_waiter();
    /* A timeout is the wanted result here: the thread is still blocked inside GetBuffer after 300
       ms. */
    CHECK(WaitForSingleObject(waiter, 300) == WAIT_TIMEOUT);
    /* A Release that is not the last must not free the buffer. The count goes from 1 to 2 and back
       to 1 with the waiter still blocked; just the step to 0 wakes it. */
    CHECK(first->lpVtbl->AddRef(first) == 2);
    CHECK(first->lpVtbl->Release(first) == 1);
    CHECK(WaitForSingleObject(waiter, 100) == WAIT_TIMEOUT);
    CHECK(first->lpVtbl->Release(first) == 0);
    CHECK(WaitForSingleObject(waiter, 5000) == WAIT_OBJECT_0);
    CloseHandle(waiter);
    CHECK(waited_result == S_OK && waited_sample != NULL);
    /* Saved before the next waiter clears waited_sample. With second and third out, both buffers
       are in use again, so that waiter blocks as well. */
    third = waited_sample;

    /* ... or until the filter stops. */
    waiter = start_waiter();
    CHECK(WaitForSingleObject(waiter, 300) == WAIT_TIMEOUT);
    /* No sample has come back, so the stop alone must wake the thread, with an error and no
       sample. */
    CHECK(audio->lpVtbl->Stop(audio) == S_OK);
    CHECK(WaitForSingleObject(waiter, 5000) == WAIT_OBJECT_0);
    CloseHandle(waiter);
    CHECK(waited_result == WRONG_STATE && waited_sample == NULL);

    /* Decommit with samples out: they keep their buffers until they come back. */
    CHECK(allocator->lpVtbl->Decommit(allocator) == S_OK);
    /* The filter runs again so that its stopped state cannot be what refuses the buffer: the
       answer must be NOT_COMMITTED, not WRONG_STATE. */
    CHECK(audio->lpVtbl->Run(audio, 0) == S_OK);
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &first, NULL, NULL, 0) == NOT_COMMITTED);
    pointer = NULL;
    CHECK(third->lpVtbl->GetPointer(third, &pointer) == S_OK && pointer != NULL);
    /* Writes the whole 4,096 bytes, which would go wrong if Decommit had already taken the memory
       away from a sample still out. */
    if (pointer != NULL)
        fill(pointer, 0x5A, 4096);
    CHECK(second->lpVtbl->Release(second) == 0);
    CHECK(third->lpVtbl->Release(third) == 0);
    /* Committed again: the buffers are new and lent in order. */
    CHECK(allocator->lpVtbl->Commit(allocator) == S_OK);
    CHECK(allocator->lpVtbl->GetBuffer(allocator, &first, NULL, NULL, 0) == S_OK && first != NULL);
    if (first != NULL)
        CHECK(first->lpVtbl->Release(first) == 0);
    /* All samples are back at this point, unlike at the first Decommit. */
    CHECK(allocator->lpVtbl->Decommit(allocator) == S_OK);
    CHECK(audio->lpVtbl->Stop(audio) == S_OK);

    allocator->lpVtbl->Release(allocator);
    video_allocator->lpVtbl->Release(video_allocator);
    CHECK(audio->lpVtbl->Release(audio) == 0);
    CHECK(video->lpVtbl->Release(video) == 0);
}

/* Room for the 44 header bytes (12 of RIFF, 24 of the format chunk, 8 of the data header) and
   4,096 bytes of samples. make_wave fills it and write_file saves it, so each file overwrites the
   last. */
static BYTE wave[4096 + 44];

/* A WAVE file of 44,100 Hz, `bits`-bit stereo PCM whose data chunk claims `claimed` bytes and
   holds `held`, with a LIST chunk of size `list` before it. */
static DWORD make_wave(WORD bits, DWORD claimed, DWORD held, DWORD list)
{
    DWORD at = 0, i;
    /* Bytes per stereo frame: 2 * 16 / 8 = 4 for 16 bits, 2 * 24 / 8 = 6 for 24 bits. */
    WORD align = (WORD)(2 * bits / 8);
/* The macros store little-endian values and move `at` on. They evaluate their argument several
   times, so it must have no side effects. */
#define PUT4(v) (wave[at] = (BYTE)(v), wave[at + 1] = (BYTE)((v) >> 8), wave[at + 2] = (BYTE)((v) >> 16), \
                 wave[at + 3] = (BYTE)((v) >> 24), at += 4)
#define PUT2(v) (wave[at] = (BYTE)(v), wave[at + 1] = (BYTE)((v) >> 8), at += 2)
#define PUTID(t) (wave[at] = t[0], wave[at + 1] = t[1], wave[at + 2] = t[2], wave[at + 3] = t[3], at += 4)
    /* The RIFF size stays 0 in each file, also in the one that must play, so playing cannot depend
       on it. */
    PUTID("RIFF"); PUT4(0); PUTID("WAVE");
    PUTID("fmt "); PUT4(16); PUT2(1); PUT2(2); PUT4(44100); PUT4(44100 * align); PUT2(align); PUT2(bits);
    /* Just the 8-byte header of the LIST chunk is written, without a body: the size is a claim,
       and the data chunk follows directly. */
    if (list != 0) {
        PUTID("LIST"); PUT4(list);
    }
    PUTID("data"); PUT4(claimed);
    /* Stops at the end of the array even when `held` asks for more. The return value is the number
       of bytes to write, whatever `claimed` says. */
    for (i = 0; i < held && at < sizeof wave; ++i)
        wave[at++] = (BYTE)(i * 7);
    return at;
}

/* Saves the first `size` bytes of the shared array, so make_wave must have run before. An existing
   file of that name is replaced. */
static void write_file(const char *name, DWORD size)
{
    DWORD written = 0;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(file != INVALID_HANDLE_VALUE);
    CHECK(WriteFile(file, wave, size, &written, NULL) && written == size);
    /* The file was opened without sharing, so it must be closed before RenderFile can open it. */
    CloseHandle(file);
}

/* Returns RenderFile's result and plays the file just when asked and when that was S_OK. In either
   case the graph's last Release must give 0, so a refused file may not leave a reference behind. */
static HRESULT render(const WCHAR *name, int play)
{
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    HRESULT result;
    LONG code = 0;
    LONG_PTR p1, p2;
    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return E_FAIL;
    result = graph->lpVtbl->RenderFile(graph, name, NULL);
    if (play && result == S_OK) {
        CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) == S_OK);
        CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event, (void **)&events) == S_OK);
        CHECK(control->lpVtbl->Run(control) == S_OK);
        CHECK(events->lpVtbl->WaitForCompletion(events, 5000, &code) == S_OK && code == 1);
        /* WaitForCompletion leaves its event in the queue. The pause gives a second end time to
           arrive; then one GetEvent must find the completion and the next must find the queue
           empty (E_ABORT). */
        Sleep(200);
        CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == S_OK && code == 1);
        CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == (HRESULT)0x80004004);
        CHECK(control->lpVtbl->Stop(control) == S_OK);
        events->lpVtbl->Release(events);
        control->lpVtbl->Release(control);
    }
    CHECK(graph->lpVtbl->Release(graph) == 0);
    return result;
}

static void broken_files(void)
{
    /* A LIST size that wraps round: no data chunk in reach. */
    write_file("C:\\wrap.wav", make_wave(16, 16, 16, 0xFFFFFFF8u));
    /* The LIST header is at offset 36. In 32 bits 36 + 8 + 0xFFFFFFF8 is 36 again, so a parser
       that adds without care would come back to the same chunk for ever. */
    CHECK(render(L"C:\\wrap.wav", 0) == CANNOT_RENDER);
    /* 24-bit samples: the parser connects, the audio renderer refuses the type. */
    write_file("C:\\deep.wav", make_wave(24, 600, 600, 0));
    CHECK(render(L"C:\\deep.wav", 0) == CANNOT_RENDER);
    /* Not a WAVE file at all. */
    write_file("C:\\text.wav", 40);
    /* The array still holds the 24-bit file, so the header now begins with "XIFF". The 40 bytes
       written also end right after the "data" tag, before its size. */
    wave[0] = 'X';
    write_file("C:\\text.wav", 40);
    CHECK(render(L"C:\\text.wav", 0) == CANNOT_RENDER);
    /* The data chunk claims 1,000,000 bytes and holds 4,000: those play, the end comes once. */
    write_file("C:\\short.wav", make_wave(16, 1000000, 4000, 0));
    /* At 176,400 bytes per second the 4,000 bytes last about 23 ms, far below the 5 seconds that
       render waits. */
    CHECK(render(L"C:\\short.wav", 1) == S_OK);
}

int main(void)
{
    check_start();
    CHECK(CoInitialize(NULL) == S_OK);
    query_table();
    allocators();
    broken_files();
    /* Comes after the three parts have released their objects, since COM must stay initialized
       while they are in use. */
    CoUninitialize();
    return check_finish("quartz_objects");
}
