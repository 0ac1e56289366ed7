/*
 * quartz's multimedia stream: its creation through CoCreateInstance and its interfaces (the
 * quartz answers: IUnknown and its two interfaces, E_NOINTERFACE for others), GetInformation
 * before and after Initialize, the end-of-stream event handle (E_UNEXPECTED before
 * Initialize, the graph's own event handle after), Initialize with the app's graph, which
 * takes its references, and a later Initialize that gives them back; AddMediaStream of the
 * primary video and audio, Seek, and the last Release freeing what the stream holds.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>
#include <amstream.h>

static const GUID clsid_mm_stream = {0x49C47CE5, 0x9BA4, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
static const GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_am_mm_stream = {0xBEBE595C, 0x9A6F, 0x11D0, {0x8F, 0xDE, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
static const GUID iid_mm_stream = {0xB502D1BC, 0x9A57, 0x11D0, {0x8F, 0xDE, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
static const GUID iid_unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_event_ex = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID mspid_video = {0xA35FF56A, 0x9FDA, 0x11D0, {0x8F, 0xDF, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};
static const GUID mspid_audio = {0xA35FF56B, 0x9FDA, 0x11D0, {0x8F, 0xDF, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0x9D}};

/* The object's count as AddRef and Release report it. */
static ULONG count_of(IUnknown *object)
{
    object->lpVtbl->AddRef(object);
    return object->lpVtbl->Release(object);
}

int main(void)
{
    IAMMultiMediaStream *stream = NULL;
    IMultiMediaStream *base = NULL;
    IUnknown *unknown = NULL, *other = (IUnknown *)1;
    IGraphBuilder *graph = NULL;
    IMediaEventEx *events = NULL;
    DWORD flags = 99;
    STREAM_TYPE type = (STREAM_TYPE)99;
    HANDLE handle = (HANDLE)1, graph_handle = 0;
    ULONG graph_count;

    check_start();
    CHECK(CoInitialize(NULL) == S_OK);
    CHECK(CoCreateInstance(&clsid_mm_stream, NULL, CLSCTX_INPROC_SERVER, &iid_am_mm_stream, (void **)&stream) ==
          S_OK);
    if (stream == NULL)
        return check_finish("quartz_mmstream");
    CHECK(count_of((IUnknown *)stream) == 1);

    /* Its interfaces: the base interface and IUnknown at one address, nothing else. */
    CHECK(stream->lpVtbl->QueryInterface(stream, &iid_mm_stream, (void **)&base) == S_OK && base != NULL &&
          (void *)base != (void *)stream);
    CHECK(stream->lpVtbl->QueryInterface(stream, &iid_unknown, (void **)&unknown) == S_OK &&
          (void *)unknown == (void *)base);
    CHECK(stream->lpVtbl->QueryInterface(stream, &iid_graph_builder, (void **)&other) == E_NOINTERFACE &&
          other == NULL);
    CHECK(count_of((IUnknown *)stream) == 3);
    CHECK(unknown->lpVtbl->Release(unknown) == 2);

    /* Before Initialize: nothing to report, no event. */
    CHECK(base->lpVtbl->GetInformation(base, &flags, &type) == S_OK && flags == 0 && type == 0);
    CHECK(stream->lpVtbl->GetEndOfStreamEventHandle(stream, &handle) == E_UNEXPECTED);
    CHECK(stream->lpVtbl->GetInformation(stream, NULL, NULL) == S_OK);

    /* Initialize with a graph of its own. */
    CHECK(stream->lpVtbl->Initialize(stream, STREAMTYPE_READ, 0, NULL) == S_OK);
    CHECK(stream->lpVtbl->GetInformation(stream, &flags, &type) == S_OK && flags == 7 && type == STREAMTYPE_READ);
    handle = 0;
    CHECK(base->lpVtbl->GetEndOfStreamEventHandle(base, &handle) == S_OK && handle != 0);
    CHECK(WaitForSingleObject(handle, 0) == WAIT_TIMEOUT);

    /* Initialize again with the app's graph: the stream takes two references of it (the
       graph and its event interface), and its event handle is the graph's. */
    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return check_finish("quartz_mmstream");
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event_ex, (void **)&events) == S_OK);
    CHECK(events->lpVtbl->GetEventHandle(events, (OAEVENT *)&graph_handle) == S_OK && graph_handle != 0);
    graph_count = count_of((IUnknown *)graph);
    CHECK(graph_count == 2);
    CHECK(stream->lpVtbl->Initialize(stream, STREAMTYPE_READ, 0, (IGraphBuilder *)graph) == S_OK);
    CHECK(count_of((IUnknown *)graph) == graph_count + 2);
    CHECK(stream->lpVtbl->GetEndOfStreamEventHandle(stream, &handle) == S_OK && handle == graph_handle);

    /* The primary purposes are accepted, no stream is made. */
    CHECK(stream->lpVtbl->AddMediaStream(stream, NULL, &mspid_video, AMMSF_ADDDEFAULTRENDERER, NULL) == S_OK);
    CHECK(stream->lpVtbl->AddMediaStream(stream, NULL, &mspid_audio, 0, NULL) == S_OK);
    CHECK(base->lpVtbl->Seek(base, 0) == S_OK);

    /* A later Initialize gives the app's graph back. */
    CHECK(stream->lpVtbl->Initialize(stream, STREAMTYPE_READ, 0, NULL) == S_OK);
    CHECK(count_of((IUnknown *)graph) == graph_count);
    CHECK(stream->lpVtbl->GetEndOfStreamEventHandle(stream, &handle) == S_OK && handle != graph_handle);
    CHECK(stream->lpVtbl->Initialize(stream, STREAMTYPE_READ, 0, (IGraphBuilder *)graph) == S_OK);
    CHECK(count_of((IUnknown *)graph) == graph_count + 2);

    /* The releases: the last one gives the graph's references back. */
    CHECK(base->lpVtbl->Release(base) == 1);
    CHECK(stream->lpVtbl->Release(stream) == 0);
    CHECK(count_of((IUnknown *)graph) == graph_count);
    events->lpVtbl->Release(events);
    CHECK(graph->lpVtbl->Release(graph) == 0);
    CoUninitialize();
    return check_finish("quartz_mmstream");
}
