/*
 * quartz: a WAVE file (C:\tone.wav) played twice through the filter graph, checked from
 * inside the guest (exit code = failed checks); the test compares the captured mix with
 * the file.
 *   1. An app-built graph: the file reader and the WAVE parser added by the app, Render of
 *      the reader's pin; Pause, Run, GetState; WaitForCompletion, exactly one EC_COMPLETE
 *      through GetEvent, the event handle and the SetNotifyWindow message; Stop.
 *   2. After half a second of silence, RenderFile of the same file with IBasicAudio's
 *      volume at -2,000 (-20 dB).
 * Before both, RenderFile of a missing file fails with VFW_E_NOT_FOUND and the graph goes on.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

static const GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID clsid_async_reader = {0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID clsid_wave_parser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
static const GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_control = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
/* The extended event interface is needed for SetNotifyWindow, which plain IMediaEvent does not
   have. */
static const GUID iid_media_event_ex = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_basic_audio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_base_filter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_file_source = {0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

#define VFW_NOT_FOUND ((HRESULT)0x80040216)
/* A number from the WM_APP range, which the system does not use, so the count of notifications
   cannot pick up other messages. */
#define NOTIFY_MESSAGE (WM_APP + 7)
#define NOTIFY_DATA 0x5EED

/* Makes a window that is never shown and just receives the graph's notification. Messages posted
   to it go to the queue of the creating thread, so that same thread must fetch them. */
static HWND make_window(void)
{
    WNDCLASSA wc;
    /* The fields not set below must be zero, or RegisterClassA would read garbage as icon, cursor
       or menu. */
    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "quartz_play";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "quartz_play", "quartz", WS_OVERLAPPED, 0, 0, 64, 64, NULL, NULL, wc.hInstance, NULL);
}

/* Builds the graph by hand, checks the events while nothing has played, then plays once and counts
   the ends. The order matters: the file is loaded and the filters added before Render, and the
   notify window is set before Run so the end can reach it. */
static void app_built_graph(HWND window)
{
    IGraphBuilder *graph = NULL;
    IBaseFilter *reader = NULL, *second = NULL, *parser = NULL;
    IFileSourceFilter *source = NULL;
    IEnumPins *pins = NULL;
    IPin *pin = NULL, *peer = NULL;
    IMediaControl *control = NULL;
    IMediaEventEx *events = NULL;
    /* Not a valid state, so the first GetState check shows that the value was written. */
    OAFilterState state = -1;
    OAEVENT handle = 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ULONG fetched = 0;
    MSG msg;
    int notified = 0;

    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return;
    /* A missing file: an error, and the graph goes on. */
    CHECK(graph->lpVtbl->RenderFile(graph, L"C:\\missing.wav", NULL) == VFW_NOT_FOUND);

    CHECK(CoCreateInstance(&clsid_async_reader, NULL, CLSCTX_INPROC_SERVER, &iid_base_filter, (void **)&reader) ==
          S_OK);
    CHECK(CoCreateInstance(&clsid_wave_parser, NULL, CLSCTX_INPROC_SERVER, &iid_base_filter, (void **)&parser) ==
          S_OK);
    CHECK(CoCreateInstance(&clsid_async_reader, NULL, CLSCTX_INPROC_SERVER, &iid_base_filter, (void **)&second) ==
          S_OK);
    if (reader == NULL || parser == NULL || second == NULL)
        return;
    CHECK(reader->lpVtbl->QueryInterface(reader, &iid_file_source, (void **)&source) == S_OK);
    CHECK(source->lpVtbl->Load(source, L"C:\\tone.wav", NULL) == S_OK);
    source->lpVtbl->Release(source);
    CHECK(graph->lpVtbl->AddFilter(graph, reader, L"reader") == S_OK);
    /* A second source finds its slot taken. */
    CHECK(graph->lpVtbl->AddFilter(graph, second, L"second") == E_FAIL);
    /* A count of 0 proves that the refused AddFilter kept no reference to the filter. */
    CHECK(second->lpVtbl->Release(second) == 0);
    CHECK(graph->lpVtbl->AddFilter(graph, parser, L"parser") == S_OK);

    CHECK(reader->lpVtbl->EnumPins(reader, &pins) == S_OK);
    CHECK(pins->lpVtbl->Next(pins, 1, &pin, &fetched) == S_OK && fetched == 1);
    /* VFW_E_NOT_CONNECTED: the pin has no peer until Render below connects it. */
    CHECK(pin->lpVtbl->ConnectedTo(pin, &peer) == (HRESULT)0x80040209);
    CHECK(graph->lpVtbl->Render(graph, pin) == S_OK);
    CHECK(pin->lpVtbl->ConnectedTo(pin, &peer) == S_OK && peer != NULL);
    if (peer != NULL)
        peer->lpVtbl->Release(peer);
    /* Rendering a connected pin changes nothing. */
    CHECK(graph->lpVtbl->Render(graph, pin) == S_OK);

    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event_ex, (void **)&events) == S_OK);
    if (control == NULL || events == NULL)
        return;
    CHECK(control->lpVtbl->GetState(control, 0, &state) == S_OK && state == State_Stopped);
    /* E_ABORT with a timeout of 0 means the queue is empty; the handle must agree by not being
       signalled. */
    CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == (HRESULT)0x80004004);
    CHECK(events->lpVtbl->GetEventHandle(events, &handle) == S_OK && handle != 0);
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_TIMEOUT);
    /* Nothing has run, so no end can come and the wait gives up after 50 ms. */
    CHECK(events->lpVtbl->WaitForCompletion(events, 50, &code) == (HRESULT)0x80004004);
    CHECK(events->lpVtbl->SetNotifyWindow(events, (OAHWND)window, NOTIFY_MESSAGE, NOTIFY_DATA) == S_OK);

    CHECK(control->lpVtbl->Pause(control) == S_OK);
    CHECK(control->lpVtbl->GetState(control, 0, &state) == S_OK && state == State_Paused);
    CHECK(control->lpVtbl->Run(control) == S_OK);
    CHECK(control->lpVtbl->GetState(control, 0, &state) == S_OK && state == State_Running);
    /* Cleared so that the 1 checked next must come from this wait. */
    code = 0;
    CHECK(events->lpVtbl->WaitForCompletion(events, 20000, &code) == S_OK && code == 1);
    /* Exactly one EC_COMPLETE, and the handle is reset with the queue empty. */
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_OBJECT_0);
    /* WaitForCompletion did not take the event away, so it is still here to fetch. For EC_COMPLETE
       p1 is the status, and 0 means the stream ended without an error. */
    CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == S_OK && code == 1 && p1 == 0 && p2 != 0);
    /* Leaves time for a wrongly repeated completion to arrive before the queue is checked to be
       empty. */
    Sleep(100);
    CHECK(events->lpVtbl->GetEvent(events, &code, &p1, &p2, 0) == (HRESULT)0x80004004);
    CHECK(WaitForSingleObject((HANDLE)handle, 0) == WAIT_TIMEOUT);
    /* Fetches just the notification's number and counts those with the agreed lParam. One
       completion must have posted exactly one message. */
    while (PeekMessageA(&msg, window, NOTIFY_MESSAGE, NOTIFY_MESSAGE, PM_REMOVE))
        if (msg.wParam == 0 && msg.lParam == NOTIFY_DATA)
            ++notified;
    CHECK(notified == 1);

    CHECK(control->lpVtbl->Stop(control) == S_OK);
    CHECK(control->lpVtbl->GetState(control, 0, &state) == S_OK && state == State_Stopped);

    /* The graph holds references of its own to the added filters, so just its last Release is
       checked for 0. The interfaces queried from it have to go first. */
    pin->lpVtbl->Release(pin);
    pins->lpVtbl->Release(pins);
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    parser->lpVtbl->Release(parser);
    reader->lpVtbl->Release(reader);
    CHECK(graph->lpVtbl->Release(graph) == 0);
}

/* Plays the file again in a new graph that RenderFile fills by itself, with the volume lowered
   before Run so that the whole sound is quieter. */
static void render_file_quieter(void)
{
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEventEx *events = NULL;
    IBasicAudio *audio = NULL;
    LONG code = 0;

    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return;
    /* The same pointer is used before and after RenderFile: the volume is refused while the graph
       is empty and accepted once a renderer is there. */
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_basic_audio, (void **)&audio) == S_OK);
    /* No renderer yet: nobody to take the volume. */
    CHECK(audio->lpVtbl->put_Volume(audio, -2000) == E_NOINTERFACE);
    CHECK(graph->lpVtbl->RenderFile(graph, L"C:\\tone.wav", NULL) == S_OK);
    /* The volume counts in hundredths of a decibel: -2,000 is -20 dB, a tenth of the amplitude. */
    CHECK(audio->lpVtbl->put_Volume(audio, -2000) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event_ex, (void **)&events) == S_OK);
    if (control == NULL || events == NULL)
        return;
    /* Runs straight from the stopped state, without the Pause used in the first graph. */
    CHECK(control->lpVtbl->Run(control) == S_OK);
    CHECK(events->lpVtbl->WaitForCompletion(events, 20000, &code) == S_OK && code == 1);
    CHECK(control->lpVtbl->Stop(control) == S_OK);
    /* All three interfaces must be given back before the graph's own Release can reach 0. */
    audio->lpVtbl->Release(audio);
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    CHECK(graph->lpVtbl->Release(graph) == 0);
}

int main(void)
{
    HWND window;
    check_start();
    CHECK(CoInitialize(NULL) == S_OK);
    window = make_window();
    CHECK(window != NULL);
    app_built_graph(window);
    /* The silence that separates the two plays in the captured sound; the second must not start
       before it has passed. */
    Sleep(500);
    render_file_quieter();
    CoUninitialize();
    return check_finish("quartz_play");
}
