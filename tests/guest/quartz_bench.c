/*
 * The quartz benchmark's guest program (tools/bench-quartz.sh): RenderFile of C:\tone.wav,
 * then, by the word on its command line,
 *   play:  Run and WaitForCompletion (the whole file plays);
 *   pause: Run, Pause for ten seconds, Stop;
 *   idle:  Sleep for ten seconds, the graph stopped (the sound device runs all the same);
 *   built: nothing more (the cost of start-up and graph building, subtracted by the script).
 * Prints "quartz_bench: <mode> done" and returns 0, or a non-zero code when a call failed.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

static const GUID clsid_filter_graph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_graph_builder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_control = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
static const GUID iid_media_event = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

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
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    LONG code = 0;
    const char *mode = has_word(line, "play") ? "play" : has_word(line, "pause") ? "pause"
                       : has_word(line, "idle")  ? "idle"
                                                 : "built";

    check_start();

    if (CoInitialize(NULL) != S_OK ||
        CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) != S_OK ||
        graph->lpVtbl->RenderFile(graph, L"C:\\tone.wav", NULL) != S_OK ||
        graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) != S_OK ||
        graph->lpVtbl->QueryInterface(graph, &iid_media_event, (void **)&events) != S_OK)
        return 2;
    if (mode[0] == 'p' && mode[1] == 'l') {
        if (control->lpVtbl->Run(control) != S_OK || events->lpVtbl->WaitForCompletion(events, 60000, &code) != S_OK)
            return 3;
        control->lpVtbl->Stop(control);
    } else if (mode[0] == 'p') {
        if (control->lpVtbl->Run(control) != S_OK || control->lpVtbl->Pause(control) != S_OK)
            return 4;
        Sleep(10000);
        control->lpVtbl->Stop(control);
    } else if (mode[0] == 'i') {
        Sleep(10000);
    }
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    graph->lpVtbl->Release(graph);
    print("quartz_bench: ");
    print(mode);
    print(" done\n");
    return 0;
}
