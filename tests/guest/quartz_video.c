/*
 * quartz playing a movie through the app's decoder filter "Z:\ffmpegds.ax" (exit code =
 * failed checks). RenderFile of "C:\movie.pqm" (80 x 60 frames at 5 per second, 1.6 s, made
 * by `pondle-wavtool movie --late-after 3`) fills the graph with the reader, the decoder and
 * both renderers; the video window is a hidden popup of the frame's size. The program owns
 * it, shows it, makes it 320 x 120 and plays the movie twice: read back from the window's
 * DC, each frame shows at its time, scaled by 2 with its aspect kept and centred; the frame
 * stamped in the past is never shown, the one whose time has begun but not ended is.
 * Started with the word "nodecoder" (no decoder filter on drive Z:), RenderFile returns
 * VFW_E_CANNOT_RENDER and nothing stops.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#define G(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                           \
    static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
G(clsid_filter_graph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_graph_builder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_control, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_media_event, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_video_window, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

/* The colours of frame `index` as pondle-wavtool movie paints it: left and right half. */
static COLORREF colour(int index, int right)
{
    return RGB((index * 37 + 50) & 0xFF, (index * 91 + 20) & 0xFF, right ? 0x40 : 0xC0);
}
static int near_colour(COLORREF a, COLORREF b)
{
    int d = 0, i;
    for (i = 0; i < 3; ++i) {
        int x = (int)((a >> (8 * i)) & 0xFF) - (int)((b >> (8 * i)) & 0xFF);
        d = x < 0 ? -x : x;
        if (d > 8)
            return 0;
    }
    return 1;
}

static HWND video;
static DWORD run_tick;

static void pump_until(DWORD ms)
{
    MSG msg;
    while (GetTickCount() - run_tick < ms) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(5);
    }
}

static int shows(int index);

/* Pumps messages from `from` ms after the run's start until the window shows frame `index`
   or `to` ms have passed: a frame counts as shown at its time when it appears within its
   slot (on a loaded machine the first frame's decode may start late). */
static int shows_within(int index, DWORD from, DWORD to)
{
    pump_until(from);
    while (!shows(index)) {
        if (GetTickCount() - run_tick >= to)
            return 0;
        pump_until(GetTickCount() - run_tick + 5);
    }
    return 1;
}

/* The window shows frame `index`: inside the centred 160 x 120 picture the two halves, beside
   it neither (a picture stretched to the whole window would reach there). */
static int shows(int index)
{
    HDC dc = GetDC(video);
    int ok = near_colour(GetPixel(dc, 100, 60), colour(index, 0)) && near_colour(GetPixel(dc, 220, 60), colour(index, 1)) &&
             near_colour(GetPixel(dc, 100, 2), colour(index, 0)) && near_colour(GetPixel(dc, 238, 117), colour(index, 1)) &&
             !near_colour(GetPixel(dc, 40, 60), colour(index, 0)) && !near_colour(GetPixel(dc, 280, 60), colour(index, 1));
    ReleaseDC(video, dc);
    return ok;
}

static LRESULT CALLBACK app_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int main(void)
{
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    IVideoWindow *window = NULL;
    WNDCLASSA wc = {0};
    HWND app;
    RECT r;
    LONG code = 0;
    int run, seen_late, seen_jit, polls, first_missed = 0;

    check_start();
    wc.lpfnWndProc = app_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "quartz_video_app";
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    CHECK(RegisterClassA(&wc) != 0);
    app = CreateWindowA("quartz_video_app", "movie", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, NULL, NULL,
                        wc.hInstance, NULL);
    CHECK(app != NULL);
    CHECK(CoInitialize(NULL) == S_OK);
    CHECK(CoCreateInstance(&clsid_filter_graph, NULL, CLSCTX_INPROC_SERVER, &iid_graph_builder, (void **)&graph) ==
          S_OK);
    if (graph == NULL)
        return check_finish("quartz_video");
    {
        const char *line = GetCommandLineA();
        DWORD n;
        for (n = 0; line[n] != '\0'; ++n)
            if (same(line + n, "nodecoder", 9)) {
                CHECK(graph->lpVtbl->RenderFile(graph, L"C:\\movie.pqm", NULL) == (HRESULT)0x80040218);
                CHECK(FindWindowA("DirectShowVideoWindow", NULL) == NULL);
                graph->lpVtbl->Release(graph);
                return check_finish("quartz_video");
            }
    }
    CHECK(graph->lpVtbl->RenderFile(graph, L"C:\\movie.pqm", NULL) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_control, (void **)&control) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_media_event, (void **)&events) == S_OK);
    CHECK(graph->lpVtbl->QueryInterface(graph, &iid_video_window, (void **)&window) == S_OK);
    video = FindWindowA("DirectShowVideoWindow", NULL);
    CHECK(video != NULL);
    if (control == NULL || events == NULL || window == NULL || video == NULL)
        return check_finish("quartz_video");
    /* The connection made a hidden popup of the frame's size. */
    CHECK((GetWindowLongA(video, GWL_STYLE) & (WS_POPUP | WS_VISIBLE)) == WS_POPUP);
    CHECK(GetWindowRect(video, &r) && r.right - r.left == 80 && r.bottom - r.top == 60);
    /* put_Visible sets and clears WS_VISIBLE; put_Owner makes the app's window its parent. */
    CHECK(window->lpVtbl->put_Visible(window, -1) == S_OK);
    CHECK((GetWindowLongA(video, GWL_STYLE) & WS_VISIBLE) != 0);
    CHECK(window->lpVtbl->put_Visible(window, 0) == S_OK);
    CHECK((GetWindowLongA(video, GWL_STYLE) & WS_VISIBLE) == 0);
    CHECK(window->lpVtbl->put_Owner(window, (OAHWND)app) == S_OK);
    CHECK(IsChild(app, video));
    CHECK(window->lpVtbl->put_Visible(window, -1) == S_OK);
    CHECK(window->lpVtbl->SetWindowPosition(window, 0, 0, 320, 120) == S_OK);
    CHECK(GetClientRect(video, &r) && r.right == 320 && r.bottom == 120);

    for (run = 0; run < 2; ++run) {
        CHECK(control->lpVtbl->Run(control) == S_OK);
        run_tick = GetTickCount();
        /* Three frames at their times: 0 in 0..200 ms, 1 in 200..400, 2 in 400..600. Frame 0
           waits on the streaming thread's start, which a loaded machine may hold up past the
           frame's end, so one of the two runs may miss it. */
        if (!shows_within(0, 100, 190)) {
            print("frame 0 not seen in its slot\r\n");
            ++first_missed;
        }
        CHECK(shows_within(1, 300, 390));
        CHECK(shows_within(2, 500, 590));
        if (run == 0) {
            /* Frame 3 (600..800) comes with two of other times: 100, stamped 200..400, is late
               and never shows; 101, stamped 500..900, has begun when it comes but not ended: it
               shows at once, until frame 4 (800..1000). */
            seen_late = seen_jit = polls = 0;
            pump_until(620);
            while (GetTickCount() - run_tick < 780) {
                seen_late += shows(100);
                seen_jit += shows(101);
                ++polls;
                pump_until(GetTickCount() - run_tick + 10);
            }
            print("frame 101 seen in ");
            print_number((DWORD)seen_jit);
            print(" of ");
            print_number((DWORD)polls);
            print(" looks\r\n");
            CHECK(seen_late == 0);
            CHECK(seen_jit > 0 && seen_jit * 3 >= polls);
            pump_until(900);
            CHECK(shows(4));
        }
        code = 0;
        CHECK(events->lpVtbl->WaitForCompletion(events, 5000, &code) == S_OK && code == 1);
        CHECK(shows(7));
        CHECK(control->lpVtbl->Stop(control) == S_OK);
    }
    CHECK(first_missed < 2);
    window->lpVtbl->Release(window);
    events->lpVtbl->Release(events);
    control->lpVtbl->Release(control);
    graph->lpVtbl->Release(graph);
    CoUninitialize();
    DestroyWindow(app);
    return check_finish("quartz_video");
}
