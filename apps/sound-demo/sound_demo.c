/*
 * Sample app "Sound Demo": a window that plays a short tune through winmm's wave output and
 * shows its notes as they play. The tune is made here, note by note, into two headers of
 * 100 ms; the WOM_DONE callback fills the header that came back with the next part and
 * writes it again. The note that sounds is found from the device's position. A click plays
 * the tune again from its start; Escape leaves.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#define RATE 22050
#define NOTE_SAMPLES (RATE * 3 / 10)
#define CHUNK (RATE / 10)
#define TIMER_ID 1

static const char class_name[] = "PondleSoundDemo";

struct note {
    const char *name;
    DWORD hz;
    DWORD beats; /* note lengths of 300 ms */
};

static const struct note tune[] = {
    {"C", 262, 1}, {"C", 262, 1}, {"G", 392, 1}, {"G", 392, 1},
    {"A", 440, 1}, {"A", 440, 1}, {"G", 392, 2},
};
#define NOTE_COUNT (int)(sizeof tune / sizeof tune[0])

static HWAVEOUT device;
static WAVEHDR headers[2];
static short buffers[2][CHUNK];
static volatile LONG stopping;
static CRITICAL_SECTION tune_lock; /* the tune's state, shared with the callback's thread */
static DWORD produced;   /* samples of the tune made so far */
static DWORD tune_samples;
static int shown = -1;   /* the note highlighted, -1 for none */

/* The sample at `at` of the tune: a triangle wave at the note's pitch, with a short rise and
   a fall over the note, so that the notes stand apart. */
static short tune_sample(DWORD at)
{
    DWORD start = 0, length, into, phase, envelope;
    int i;
    long wave;
    for (i = 0; i < NOTE_COUNT; ++i) {
        length = tune[i].beats * NOTE_SAMPLES;
        if (at < start + length)
            break;
        start += length;
    }
    if (i == NOTE_COUNT)
        return 0;
    into = at - start;
    phase = (DWORD)(((unsigned long long)into * tune[i].hz * 65536 / RATE) & 0xFFFF);
    wave = (long)(phase < 32768 ? phase : 65535 - phase) - 16384; /* -16384 .. 16383 */
    envelope = into < 110 ? into * 256 / 110 : 256 - (into * 200 / length);
    return (short)(wave * (long)envelope / 256);
}

/* Fills the header with the next part of the tune; 0 once the tune is all made. */
static int fill_header(WAVEHDR *h)
{
    short *samples = (short *)h->lpData;
    DWORD n = 0;
    while (n < CHUNK && produced < tune_samples)
        samples[n++] = tune_sample(produced++);
    h->dwBufferLength = n * sizeof(short);
    return n > 0;
}

static void CALLBACK wave_done(HWAVEOUT hwo, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
{
    WAVEHDR *h = (WAVEHDR *)p1;
    if (msg != WOM_DONE)
        return;
    EnterCriticalSection(&tune_lock);
    /* A header that a replay queued again meanwhile is left as it is. */
    if (!stopping && !(h->dwFlags & WHDR_INQUEUE) && fill_header(h))
        waveOutWrite(hwo, h, sizeof *h);
    LeaveCriticalSection(&tune_lock);
}

static void play(void)
{
    int i;
    EnterCriticalSection(&tune_lock);
    stopping = 1;
    waveOutReset(device);
    stopping = 0;
    produced = 0;
    for (i = 0; i < 2; ++i)
        if (fill_header(&headers[i]))
            waveOutWrite(device, &headers[i], sizeof headers[i]);
    LeaveCriticalSection(&tune_lock);
}

static int open_device(void)
{
    WAVEFORMATEX format;
    int i;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = RATE;
    format.nAvgBytesPerSec = RATE * 2;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    if (waveOutOpen(&device, WAVE_MAPPER, &format, (DWORD_PTR)wave_done, 0, CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
        return 0;
    for (i = 0; i < 2; ++i) {
        headers[i].lpData = (LPSTR)buffers[i];
        headers[i].dwBufferLength = sizeof buffers[i];
        headers[i].dwFlags = 0;
        waveOutPrepareHeader(device, &headers[i], sizeof headers[i]);
    }
    return 1;
}

/* The note that sounds now, -1 before the first and after the last. */
static int note_playing(void)
{
    MMTIME t;
    DWORD start = 0;
    int i;
    t.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device, &t, sizeof t) != MMSYSERR_NOERROR || t.wType != TIME_SAMPLES)
        return -1;
    for (i = 0; i < NOTE_COUNT; ++i) {
        start += tune[i].beats * NOTE_SAMPLES;
        if (t.u.sample < start)
            return t.u.sample > 0 ? i : -1;
    }
    return -1;
}

static void paint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client, box;
    HBRUSH lit = CreateSolidBrush(RGB(240, 150, 40));
    HBRUSH dark = CreateSolidBrush(RGB(50, 60, 90));
    int i, width, x = 16;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, (HBRUSH)GetStockObject(BLACK_BRUSH));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    for (i = 0; i < NOTE_COUNT; ++i) {
        width = 48 * (int)tune[i].beats + 8 * ((int)tune[i].beats - 1);
        box.left = x;
        box.top = 40;
        box.right = x + width;
        box.bottom = 120;
        FillRect(dc, &box, i == shown ? lit : dark);
        DrawTextA(dc, tune[i].name, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        x += width + 8;
    }
    box.left = 0;
    box.top = 140;
    box.right = client.right;
    box.bottom = client.bottom;
    DrawTextA(dc, "Click to play the tune again, Escape to leave.", -1, &box, DT_CENTER | DT_TOP | DT_SINGLELINE);
    DeleteObject(lit);
    DeleteObject(dark);
    EndPaint(hwnd, &ps);
}

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_TIMER: {
        int now = note_playing();
        if (now != shown) {
            shown = now;
            InvalidateRect(hwnd, NULL, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
        play();
        return 0;
    case WM_KEYDOWN:
        if (wp == VK_ESCAPE)
            DestroyWindow(hwnd);
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd, TIMER_ID);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    WNDCLASSA wc = {0};
    RECT rect = {0, 0, 480, 180};
    HWND hwnd;
    MSG m;
    int i;
    InitializeCriticalSection(&tune_lock);
    for (i = 0; i < NOTE_COUNT; ++i)
        tune_samples += tune[i].beats * NOTE_SAMPLES;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.lpszClassName = class_name;
    if (!RegisterClassA(&wc))
        return 1;
    AdjustWindowRect(&rect, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE);
    hwnd = CreateWindowA(class_name, "Sound Demo", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100, 100,
                         rect.right - rect.left, rect.bottom - rect.top, NULL, NULL, instance, NULL);
    if (hwnd == NULL || !open_device())
        return 1;
    SetTimer(hwnd, TIMER_ID, 30, NULL);
    play();
    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    EnterCriticalSection(&tune_lock);
    stopping = 1;
    LeaveCriticalSection(&tune_lock);
    waveOutReset(device);
    for (i = 0; i < 2; ++i)
        waveOutUnprepareHeader(device, &headers[i], sizeof headers[i]);
    waveOutClose(device);
    return 0;
}
