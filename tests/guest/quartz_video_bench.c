/*
 * The video benchmark's guest program (tools/bench-quartz-video.sh): RenderFile of
 * C:\movie.pqm through the test decoder filter, then, by the word on its command line,
 *   play:  the video window shown at the frame's size, Run and WaitForCompletion (the whole
 *          movie plays), Stop;
 *   built: nothing more (the cost of start-up and graph building, subtracted by the script).
 * Prints "quartz_video_bench: <mode> done" and returns 0, or a non-zero code when a call
 * failed.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

static const GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_control = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_event = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_video_window = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

static int has_word(const char *line, const char *word)
{
    DWORD i, n = length_of(word);
    for (; *line != '\0'; ++line) {
        for (i = 0; i < n && line[i] == word[i]; ++i)
            ;
        if (i == n)
            return 1;
    }
    return 0;
}

int main(void)
{
    const char *line = GetCommandLineA();
    const int play = has_word(line, "play");
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    IVideoWindow *window = NULL;
    LONG code = 0;

    check_start();
    if (CoInitialize(NULL) != S_OK ||
        CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) != S_OK ||
        graph->lpVtbl->RenderFile(graph, L"C:\\movie.pqm", NULL) != S_OK ||
        graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) != S_OK ||
        graph->lpVtbl->QueryInterface(graph, &iid_media_event, (void **)&events) != S_OK ||
        graph->lpVtbl->QueryInterface(graph, &iid_video_window, (void **)&window) != S_OK)
        return 1;
    if (play) {
        if (window->lpVtbl->SetWindowPosition(window, 0, 0, 320, 240) != S_OK ||
            window->lpVtbl->put_Visible(window, -1) != S_OK || control->lpVtbl->Run(control) != S_OK ||
            events->lpVtbl->WaitForCompletion(events, 30000, &code) != S_OK || code != 1 ||
            control->lpVtbl->Stop(control) != S_OK)
            return 2;
    }
    window->lpVtbl->Release(window);
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    graph->lpVtbl->Release(graph);
    CoUninitialize();
    print(play ? "quartz_video_bench: play done\r\n" : "quartz_video_bench: built done\r\n");
    return 0;
}
