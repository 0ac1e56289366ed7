/*
 * winmm's wave output device, checked from inside the guest: its capabilities and answers,
 * formats it refuses, the header states (prepared, queued, done) and the answers while a
 * header is queued, the position in bytes and samples, a looping header reported once,
 * pause and restart, reset and the writes after it, calls made from the WOM_DONE callback
 * (write, reset, close), the four callback kinds, and a program that ends while a device
 * plays and a timer runs.
 */
#include "guest_check.h"

#include <mmsystem.h>

#define RATE 22050
#define MAX_EVENTS 64

struct event {
    HWAVEOUT hwo;
    UINT msg;
    DWORD_PTR instance, p1, p2;
};

static volatile LONG event_count;
static struct event events[MAX_EVENTS];
static volatile LONG done_count;
static HWAVEOUT callback_action_device;
static volatile LONG callback_action; /* 1 rewrite, 2 reset, 3 close */
static volatile LONG rewrites_left;
static volatile DWORD action_result = 0xFFFF;
static BYTE samples[RATE * 2];

static void CALLBACK wave_proc(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
{
    LONG n = InterlockedIncrement(&event_count) - 1;
    if (n < MAX_EVENTS) {
        events[n].hwo = hwo;
        events[n].msg = msg;
        events[n].instance = instance;
        events[n].p1 = p1;
        events[n].p2 = p2;
    }
    if (msg != WOM_DONE)
        return;
    InterlockedIncrement(&done_count);
    if (hwo != callback_action_device)
        return;
    switch (callback_action) {
    case 1:
        if (rewrites_left > 0) {
            --rewrites_left;
            action_result = waveOutWrite(hwo, (WAVEHDR *)p1, sizeof(WAVEHDR));
        }
        break;
    case 2:
        callback_action = 0;
        action_result = waveOutReset(hwo);
        break;
    case 3:
        callback_action = 0;
        action_result = waveOutClose(hwo);
        break;
    }
}

static void pcm8(WAVEFORMATEX *f, DWORD rate)
{
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = 1;
    f->nSamplesPerSec = rate;
    f->nAvgBytesPerSec = rate;
    f->nBlockAlign = 1;
    f->wBitsPerSample = 8;
    f->cbSize = 0;
}

static void header(WAVEHDR *h, DWORD ms)
{
    fill(h, 0, sizeof *h);
    h->lpData = (LPSTR)samples;
    h->dwBufferLength = RATE * ms / 1000;
}

/* Waits up to the time for done_count to reach the count. */
static int wait_done(LONG count, DWORD ms)
{
    DWORD start = GetTickCount();
    while (done_count < count) {
        if (GetTickCount() - start > ms)
            return 0;
        Sleep(5);
    }
    return 1;
}

static HWAVEOUT open_function(DWORD_PTR instance)
{
    WAVEFORMATEX f;
    HWAVEOUT hwo = NULL;
    pcm8(&f, RATE);
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, (DWORD_PTR)wave_proc, instance, CALLBACK_FUNCTION) == MMSYSERR_NOERROR);
    return hwo;
}

static void check_answers(void)
{
    WAVEOUTCAPSA caps;
    BYTE raw[64];
    char text[64];
    CHECK(waveOutGetNumDevs() == 1);
    CHECK(waveOutGetDevCapsA(0, &caps, sizeof caps) == 0);
    CHECK(caps.vDriverVersion == 0x100);
    CHECK(same_text(caps.szPname, "Ruk Wave Out Device"));
    CHECK(caps.dwFormats == 0xFFFFF && caps.wChannels == 2 && caps.dwSupport == 0x2C);
    /* A short structure: no byte written past it. */
    fill(raw, 0xCC, sizeof raw);
    CHECK(waveOutGetDevCapsA(0, (WAVEOUTCAPSA *)raw, 10) == 0);
    CHECK(raw[4] == 0 && raw[8] == 'R' && raw[10] == 0xCC && raw[52] == 0xCC);
    CHECK(waveOutGetDevCapsA(0, NULL, sizeof caps) == MMSYSERR_INVALPARAM);
    CHECK(waveOutGetErrorTextA(MMSYSERR_ERROR, text, sizeof text) == 0);
    CHECK(same_text(text, "Undefined external error."));
}

static void check_formats(void)
{
    WAVEFORMATEX f;
    HWAVEOUT hwo = (HWAVEOUT)0x5EE;
    pcm8(&f, RATE);
    /* A query opens nothing and leaves the handle alone. */
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) == 0);
    CHECK(hwo == (HWAVEOUT)0x5EE);
    CHECK(waveOutOpen(NULL, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) == 0);
    CHECK(waveOutOpen(NULL, WAVE_MAPPER, &f, 0, 0, 0) == MMSYSERR_INVALPARAM);
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, NULL, 0, 0, 0) == MMSYSERR_INVALPARAM);
    f.wBitsPerSample = 12;
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, 0) == WAVERR_BADFORMAT);
    pcm8(&f, RATE);
    f.nBlockAlign = 0;
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, 0) == WAVERR_BADFORMAT);
    pcm8(&f, RATE);
    f.nChannels = 3;
    f.nBlockAlign = 3;
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY) == WAVERR_BADFORMAT);
    /* A format no converter takes (MPEG layer 3 here). */
    pcm8(&f, RATE);
    f.wFormatTag = 0x55;
    CHECK(waveOutOpen(&hwo, WAVE_MAPPER, &f, 0, 0, 0) == WAVERR_BADFORMAT);
    CHECK(hwo == (HWAVEOUT)0x5EE);
    CHECK(waveOutClose((HWAVEOUT)0x5EE) == MMSYSERR_INVALHANDLE);
}

static void check_headers(void)
{
    WAVEHDR a, b, bad;
    MMTIME t;
    UINT id = 7;
    DWORD volume = 0;
    BYTE *page;
    HWAVEOUT hwo;
    event_count = 0;
    done_count = 0;
    hwo = open_function(0x1357);
    CHECK(event_count == 1 && events[0].msg == WOM_OPEN && events[0].hwo == hwo && events[0].instance == 0x1357 &&
          events[0].p1 == 0 && events[0].p2 == 0);
    CHECK(waveOutGetID(hwo, &id) == 0 && id == 0);
    CHECK(waveOutGetID(hwo, NULL) == MMSYSERR_INVALPARAM);
    CHECK(waveOutSetVolume(hwo, 0x8000FFFF) == 0);
    CHECK(waveOutGetVolume(hwo, &volume) == 0 && volume == 0xFFFFFFFF);
    CHECK(waveOutGetVolume(hwo, NULL) == MMSYSERR_INVALPARAM);

    header(&a, 100);
    header(&b, 100);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == WAVERR_UNPREPARED);
    CHECK(waveOutUnprepareHeader(hwo, &a, sizeof a) == WAVERR_UNPREPARED);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(a.dwFlags == WHDR_PREPARED);
    CHECK(waveOutPrepareHeader(hwo, &b, sizeof b) == 0);
    CHECK(waveOutPrepareHeader(hwo, NULL, sizeof b) == MMSYSERR_INVALPARAM);
    /* A buffer length past committed memory. */
    page = (BYTE *)VirtualAlloc(NULL, 4096, MEM_COMMIT, PAGE_READWRITE);
    header(&bad, 0);
    bad.lpData = (LPSTR)page;
    bad.dwBufferLength = 65536;
    CHECK(waveOutPrepareHeader(hwo, &bad, sizeof bad) == MMSYSERR_INVALPARAM);

    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(waveOutWrite(hwo, &b, sizeof b) == 0);
    CHECK((a.dwFlags & WHDR_INQUEUE) != 0);
    /* Queued: no second write, no unprepare, no close. */
    CHECK(waveOutWrite(hwo, &a, sizeof a) == WAVERR_STILLPLAYING);
    CHECK(waveOutUnprepareHeader(hwo, &a, sizeof a) == WAVERR_STILLPLAYING);
    CHECK(waveOutClose(hwo) == WAVERR_STILLPLAYING);
    CHECK(waveOutGetPosition(hwo, NULL, sizeof t) == MMSYSERR_INVALPARAM);
    CHECK(wait_done(2, 3000));
    CHECK(a.dwFlags == (WHDR_PREPARED | WHDR_DONE) && b.dwFlags == (WHDR_PREPARED | WHDR_DONE));
    CHECK(event_count == 3 && events[1].msg == WOM_DONE && events[1].p1 == (DWORD_PTR)&a &&
          events[2].p1 == (DWORD_PTR)&b && events[2].instance == 0x1357);
    /* The position counts what played since the open, in bytes or samples; other kinds
       answer in bytes. */
    t.wType = TIME_BYTES;
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.wType == TIME_BYTES && t.u.cb == 2 * RATE / 10);
    t.wType = TIME_SAMPLES;
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.wType == TIME_SAMPLES && t.u.sample == 2 * RATE / 10);
    t.wType = TIME_MS;
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.wType == TIME_BYTES && t.u.cb == 2 * RATE / 10);

    /* A header written again after its WOM_DONE plays again. */
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(3, 3000));

    /* One header looped three times: one WOM_DONE, three times the bytes. */
    a.dwFlags |= WHDR_BEGINLOOP | WHDR_ENDLOOP;
    a.dwLoops = 3;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(4, 3000));
    Sleep(200);
    CHECK(done_count == 4);
    t.wType = TIME_BYTES;
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.u.cb == 6 * RATE / 10);
    a.dwFlags &= ~(WHDR_BEGINLOOP | WHDR_ENDLOOP);
    a.dwLoops = 0;

    /* Paused: the position stands still and nothing is done until the restart. */
    CHECK(waveOutPause(hwo) == 0);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    Sleep(300);
    CHECK(done_count == 4);
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.u.cb == 6 * RATE / 10);
    CHECK(waveOutRestart(hwo) == 0);
    CHECK(wait_done(5, 3000));

    /* Reset: queued headers are done at once, the position starts again, later writes play. */
    a.dwBufferLength = b.dwBufferLength = sizeof samples;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(waveOutWrite(hwo, &b, sizeof b) == 0);
    Sleep(100);
    CHECK(waveOutReset(hwo) == 0);
    CHECK(done_count == 7);
    CHECK(a.dwFlags == (WHDR_PREPARED | WHDR_DONE) && b.dwFlags == (WHDR_PREPARED | WHDR_DONE));
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.u.cb == 0);
    a.dwBufferLength = RATE / 10;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(8, 3000));
    CHECK(waveOutGetPosition(hwo, &t, sizeof t) == 0 && t.u.cb == RATE / 10);

    CHECK(waveOutUnprepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(a.dwFlags == WHDR_DONE);
    CHECK(waveOutUnprepareHeader(hwo, &b, sizeof b) == 0);
    event_count = 0;
    CHECK(waveOutClose(hwo) == 0);
    CHECK(event_count == 1 && events[0].msg == WOM_CLOSE && events[0].hwo == hwo);
    CHECK(waveOutClose(hwo) == MMSYSERR_INVALHANDLE);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == MMSYSERR_INVALHANDLE);
}

/* Write, reset and close from inside the WOM_DONE callback. */
static void check_calls_from_callback(void)
{
    WAVEHDR a;
    HWAVEOUT hwo = open_function(0);
    header(&a, 50);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    done_count = 0;
    callback_action_device = hwo;
    /* Double buffering from the callback: the header is written again four times. */
    rewrites_left = 4;
    callback_action = 1;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(5, 3000));
    CHECK(action_result == 0);
    /* Reset from the callback: it answers and the device still plays. */
    Sleep(50);
    callback_action = 2;
    action_result = 0xFFFF;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(6, 3000));
    Sleep(50);
    CHECK(action_result == 0);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(7, 3000));
    /* Close from the callback: the header is done, so the device closes. */
    Sleep(50);
    event_count = 0;
    action_result = 0xFFFF;
    callback_action = 3;
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_done(8, 3000));
    Sleep(100);
    CHECK(action_result == 0);
    CHECK(event_count == 2 && events[1].msg == WOM_CLOSE);
    CHECK(waveOutClose(hwo) == MMSYSERR_INVALHANDLE);
    callback_action_device = NULL;
}

static void CALLBACK ending_tick(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2)
{
    InterlockedIncrement(&event_count);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg >= MM_WOM_OPEN && msg <= MM_WOM_DONE)
        return 0;
    return DefWindowProcA(hwnd, msg, wp, lp);
}

/* Collects the MM_WOM messages that reach the thread (or its window) for up to the time. */
static int wait_messages(HWAVEOUT hwo, WAVEHDR *h, DWORD ms, int *open, int *done, int *close)
{
    DWORD start = GetTickCount();
    MSG m;
    while (GetTickCount() - start < ms && *close == 0) {
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            if (m.message == MM_WOM_OPEN && (HWAVEOUT)m.wParam == hwo && m.lParam == 0)
                ++*open;
            if (m.message == MM_WOM_DONE && (HWAVEOUT)m.wParam == hwo && m.lParam == (LPARAM)h)
                ++*done;
            if (m.message == MM_WOM_CLOSE && (HWAVEOUT)m.wParam == hwo)
                ++*close;
            if (m.hwnd != NULL)
                DispatchMessageA(&m);
        }
        if (*done > 0 && *close == 0 && (h->dwFlags & WHDR_DONE) != 0) {
            waveOutUnprepareHeader(hwo, h, sizeof *h);
            if (waveOutClose(hwo) != 0)
                return 0;
        }
        Sleep(5);
    }
    return 1;
}

static void check_callback_kinds(void)
{
    WAVEFORMATEX f;
    WAVEHDR a;
    HWAVEOUT hwo = NULL;
    HANDLE event;
    WNDCLASSA wc;
    HWND window;
    int open, done, close;
    pcm8(&f, RATE);
    header(&a, 50);

    /* An event: set at the open, each done header and the close. */
    event = CreateEventA(NULL, FALSE, FALSE, NULL);
    CHECK(waveOutOpen(&hwo, 0, &f, (DWORD_PTR)event, 0, CALLBACK_EVENT) == 0);
    CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(WaitForSingleObject(event, 3000) == WAIT_OBJECT_0);
    CHECK((a.dwFlags & WHDR_DONE) != 0);
    CHECK(waveOutUnprepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(waveOutClose(hwo) == 0);
    CHECK(WaitForSingleObject(event, 0) == WAIT_OBJECT_0);
    CloseHandle(event);

    /* A thread: MM_WOM_OPEN, MM_WOM_DONE and MM_WOM_CLOSE posted to it. */
    header(&a, 50);
    open = done = close = 0;
    CHECK(waveOutOpen(&hwo, 0, &f, GetCurrentThreadId(), 0, CALLBACK_THREAD) == 0);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_messages(hwo, &a, 3000, &open, &done, &close));
    CHECK(open == 1 && done == 1 && close == 1);

    /* A window: the same messages posted to it. */
    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "winmm_waveout";
    CHECK(RegisterClassA(&wc) != 0);
    window = CreateWindowA("winmm_waveout", "", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, wc.hInstance, NULL);
    CHECK(window != NULL);
    header(&a, 50);
    open = done = close = 0;
    CHECK(waveOutOpen(&hwo, 0, &f, (DWORD_PTR)window, 0, CALLBACK_WINDOW) == 0);
    CHECK(waveOutPrepareHeader(hwo, &a, sizeof a) == 0);
    CHECK(waveOutWrite(hwo, &a, sizeof a) == 0);
    CHECK(wait_messages(hwo, &a, 3000, &open, &done, &close));
    CHECK(open == 1 && done == 1 && close == 1);
    DestroyWindow(window);
}

int main(void)
{
    DWORD i;
    check_start();
    for (i = 0; i < sizeof samples; ++i)
        samples[i] = (BYTE)(128 + ((i / 11) % 2 ? 40 : -40));
    check_answers();
    check_formats();
    check_headers();
    check_calls_from_callback();
    check_callback_kinds();
    {
        /* The program ends with a device playing (its callback still called) and a
           periodic timer running: the end of the process stops both. */
        static WAVEHDR left;
        HWAVEOUT hwo = open_function(0);
        header(&left, 900);
        CHECK(waveOutPrepareHeader(hwo, &left, sizeof left) == 0);
        CHECK(waveOutWrite(hwo, &left, sizeof left) == 0);
        CHECK(timeSetEvent(5, 1, (LPTIMECALLBACK)ending_tick, 0, TIME_PERIODIC) != 0);
        Sleep(100);
    }
    return check_finish("winmm_waveout");
}
