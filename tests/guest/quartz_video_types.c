/*
 * The video renderer's input pin offered media types and samples by a pin of the program's
 * own (exit code = failed checks). A table of types it must refuse with
 * VFW_E_TYPE_NOT_ACCEPTED and no window: another major type, 8 and 16 bits, a zero, huge or
 * negative width, a zero or huge height, a negative height with RLE compression, a
 * biSizeImage below the frame, a format block shorter than a VIDEOINFOHEADER. Then a 24-bit
 * 64 x 48 type connects with a hidden popup of that size, a second connection is refused,
 * and samples whose length disagrees with the frame are dropped (S_OK) without a read past
 * them: one claiming more than its buffer, one shorter than the frame, one whose buffer
 * ends at the end of committed memory; a sample of its allocator released twice leaves the
 * allocator lending its buffer. IVideoWindow before and after: the window is made
 * only by the connection, and the message drain gets the window's mouse messages.
 */
#include "guest_check.h"

#include <objbase.h>
#include <strmif.h>
#include <control.h>

#define G(name, a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                           \
    static const GUID name = {a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}}
G(clsid_video_renderer, 0x70E102B0, 0x5556, 0x11CE, 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
G(iid_base_filter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_video_window, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(iid_mem_input_pin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
G(mediatype_audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(mediatype_video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
G(format_video, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

#define NOT_ACCEPTED ((HRESULT)0x8004022A)
#define ALREADY_CONNECTED ((HRESULT)0x80040204)

typedef struct {
    RECT rcSource, rcTarget;
    DWORD dwBitRate, dwBitErrorRate;
    LONGLONG AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} video_info;

/* A pin of the program's own: only its identity matters to the renderer. */
static IPin source;
static ULONG WINAPI count(void *self) { return 1; }
static HRESULT WINAPI notimpl(void) { return E_NOTIMPL; }
static void *source_vtbl[18];

/* A sample of the program's own over `data`: `size` bytes, `length` claimed. */
static IMediaSample sample;
static BYTE *sample_data;
static LONG sample_size, sample_length;
static REFERENCE_TIME sample_start;
static HRESULT WINAPI s_pointer(IMediaSample *self, BYTE **out)
{
    *out = sample_data;
    return S_OK;
}
static LONG WINAPI s_size(IMediaSample *self) { return sample_size; }
static HRESULT WINAPI s_time(IMediaSample *self, REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    *start = sample_start;
    *end = sample_start + 10000000;
    return S_OK;
}
static LONG WINAPI s_length(IMediaSample *self) { return sample_length; }
static void *sample_vtbl[19];

static HWND drain;
static int drain_clicks;
static LRESULT CALLBACK drain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_LBUTTONDOWN && wp == MK_LBUTTON && lp == MAKELPARAM(5, 6))
        ++drain_clicks;
    return DefWindowProcA(hwnd, msg, wp, lp);
}

struct type_case {
    const char *what;
    int audio;
    LONG width, height;
    WORD bits;
    DWORD compression, size_image, format_bytes;
};
static const struct type_case refused[] = {
    {"audio major type", 1, 64, 48, 24, BI_RGB, 0, sizeof(video_info)},
    {"8 bits", 0, 64, 48, 8, BI_RGB, 0, sizeof(video_info)},
    {"16 bits", 0, 64, 48, 16, BI_RGB, 0, sizeof(video_info)},
    {"zero width", 0, 0, 48, 24, BI_RGB, 0, sizeof(video_info)},
    {"negative width", 0, -64, 48, 24, BI_RGB, 0, sizeof(video_info)},
    {"huge width", 0, 0x40000000, 48, 24, BI_RGB, 0, sizeof(video_info)},
    {"zero height", 0, 64, 0, 24, BI_RGB, 0, sizeof(video_info)},
    {"huge height", 0, 64, -0x40000000, 32, BI_RGB, 0, sizeof(video_info)},
    {"negative height, RLE", 0, 64, -48, 24, BI_RLE8, 0, sizeof(video_info)},
    {"biSizeImage too small", 0, 64, 48, 24, BI_RGB, 64 * 3 * 48 - 1, sizeof(video_info)},
    {"short format block", 0, 64, 48, 24, BI_RGB, 0, sizeof(video_info) - 4},
};

static HRESULT offer(IPin *pin, const struct type_case *c)
{
    video_info info;
    AM_MEDIA_TYPE type;
    fill(&info, 0, sizeof info);
    fill(&type, 0, sizeof type);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = c->width;
    info.bmiHeader.biHeight = c->height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = c->bits;
    info.bmiHeader.biCompression = c->compression;
    info.bmiHeader.biSizeImage = c->size_image;
    type.majortype = c->audio ? mediatype_audio : mediatype_video;
    type.formattype = format_video;
    type.cbFormat = c->format_bytes;
    type.pbFormat = (BYTE *)&info;
    return pin->lpVtbl->ReceiveConnection(pin, &source, &type);
}

int main(void)
{
    IBaseFilter *filter = NULL;
    IVideoWindow *window = NULL;
    IEnumPins *pins = NULL;
    IPin *pin = NULL;
    IMemInputPin *input = NULL;
    WNDCLASSA wc = {0};
    HWND video;
    RECT r;
    MSG msg;
    BYTE *page;
    DWORD i;
    static const struct type_case good = {"24 bits", 0, 64, 48, 24, BI_RGB, 0, sizeof(video_info)};
    const DWORD frame = 64 * 3 * 48;

    check_start();
    for (i = 0; i < 18; ++i)
        source_vtbl[i] = (void *)notimpl;
    source_vtbl[1] = source_vtbl[2] = (void *)count;
    source.lpVtbl = (IPinVtbl *)source_vtbl;
    for (i = 0; i < 19; ++i)
        sample_vtbl[i] = (void *)notimpl;
    sample_vtbl[1] = sample_vtbl[2] = (void *)count;
    sample_vtbl[3] = (void *)s_pointer, sample_vtbl[4] = (void *)s_size, sample_vtbl[5] = (void *)s_time;
    sample_vtbl[11] = (void *)s_length;
    sample.lpVtbl = (IMediaSampleVtbl *)sample_vtbl;
    wc.lpfnWndProc = drain_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "quartz_video_drain";
    CHECK(RegisterClassA(&wc) != 0);
    drain = CreateWindowA("quartz_video_drain", "drain", WS_POPUP, 0, 0, 10, 10, NULL, NULL, wc.hInstance, NULL);

    CHECK(CoInitialize(NULL) == S_OK);
    CHECK(CoCreateInstance(&clsid_video_renderer, NULL, CLSCTX_INPROC_SERVER, &iid_base_filter, (void **)&filter) ==
          S_OK);
    if (filter == NULL)
        return check_finish("quartz_video_types");
    CHECK(filter->lpVtbl->QueryInterface(filter, &iid_video_window, (void **)&window) == S_OK);
    CHECK(filter->lpVtbl->EnumPins(filter, &pins) == S_OK);
    CHECK(pins != NULL && pins->lpVtbl->Next(pins, 1, &pin, NULL) == S_OK && pin != NULL);
    if (window == NULL || pin == NULL)
        return check_finish("quartz_video_types");
    /* No window before the connection: the window's methods fail and change nothing. */
    CHECK(window->lpVtbl->put_Visible(window, -1) != S_OK);
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        HRESULT result = offer(pin, &refused[i]);
        if (result != NOT_ACCEPTED) {
            print(refused[i].what);
            print(": taken\r\n");
        }
        CHECK(result == NOT_ACCEPTED);
    }
    CHECK(FindWindowA("DirectShowVideoWindow", NULL) == NULL);

    CHECK(offer(pin, &good) == S_OK);
    CHECK(offer(pin, &good) == ALREADY_CONNECTED);
    video = FindWindowA("DirectShowVideoWindow", NULL);
    CHECK(video != NULL);
    CHECK((GetWindowLongA(video, GWL_STYLE) & (WS_POPUP | WS_VISIBLE)) == WS_POPUP);
    CHECK(GetWindowRect(video, &r) && r.right - r.left == 64 && r.bottom - r.top == 48);
    CHECK(window->lpVtbl->put_WindowStyle(window, WS_POPUP | WS_VISIBLE) == S_OK);
    CHECK(GetWindowLongA(video, GWL_STYLE) == (LONG)(WS_POPUP | WS_VISIBLE));
    CHECK(window->lpVtbl->SetWindowPosition(window, 10, 20, 128, 96) == S_OK);
    CHECK(GetWindowRect(video, &r) && r.left == 10 && r.top == 20 && r.right == 138 && r.bottom == 116);

    /* The message drain: a click in the video window goes to it as well. */
    CHECK(window->lpVtbl->put_MessageDrain(window, (OAHWND)drain) == S_OK);
    SendMessageA(video, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    CHECK(drain_clicks == 1);
    CHECK(window->lpVtbl->put_MessageDrain(window, 0) == S_OK);
    SendMessageA(video, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    CHECK(drain_clicks == 1);

    /* Samples that disagree with the frame: dropped, nothing read past them. */
    CHECK(pin->lpVtbl->QueryInterface(pin, &iid_mem_input_pin, (void **)&input) == S_OK);
    CHECK(filter->lpVtbl->Run(filter, 0) == S_OK);
    page = (BYTE *)VirtualAlloc(NULL, 0x10000, MEM_COMMIT, PAGE_READWRITE);
    CHECK(page != NULL && VirtualFree(page + 0x8000, 0x8000, MEM_DECOMMIT));
    if (input != NULL && page != NULL) {
        sample_start = 0;
        sample_data = page + 0x8000 - 64;
        sample_size = 64, sample_length = 0x7FFFFFF0; /* claims more than its buffer */
        CHECK(input->lpVtbl->Receive(input, &sample) == S_OK);
        sample_size = 0x7FFFFFF0, sample_length = 64; /* shorter than the frame */
        CHECK(input->lpVtbl->Receive(input, &sample) == S_OK);
        sample_size = sample_length = (LONG)frame; /* a buffer that ends in uncommitted memory */
        CHECK(input->lpVtbl->Receive(input, &sample) != S_OK);
        sample_data = page; /* a whole frame */
        CHECK(input->lpVtbl->Receive(input, &sample) == S_OK);
        {
            /* A sample released twice: the allocator still lends its one buffer once. */
            IMemAllocator *allocator = NULL;
            IMediaSample *lent = NULL, *again = NULL;
            ALLOCATOR_PROPERTIES want = {1, (LONG)frame, 1, 0}, got;
            CHECK(input->lpVtbl->GetAllocator(input, &allocator) == S_OK && allocator != NULL);
            if (allocator != NULL) {
                CHECK(allocator->lpVtbl->SetProperties(allocator, &want, &got) == S_OK);
                CHECK(allocator->lpVtbl->Commit(allocator) == S_OK);
                CHECK(allocator->lpVtbl->GetBuffer(allocator, &lent, NULL, NULL, 0) == S_OK && lent != NULL);
                if (lent != NULL) {
                    lent->lpVtbl->Release(lent);
                    lent->lpVtbl->Release(lent);
                }
                CHECK(allocator->lpVtbl->GetBuffer(allocator, &again, NULL, NULL, 0) == S_OK && again != NULL);
                if (again != NULL)
                    again->lpVtbl->Release(again);
                allocator->lpVtbl->Decommit(allocator);
                allocator->lpVtbl->Release(allocator);
            }
        }
        CHECK(filter->lpVtbl->Stop(filter) == S_OK);
        CHECK(input->lpVtbl->Receive(input, &sample) == (HRESULT)0x80040227);
    }
    if (input != NULL)
        input->lpVtbl->Release(input);
    pin->lpVtbl->Release(pin);
    pins->lpVtbl->Release(pins);
    window->lpVtbl->Release(window);
    CHECK(filter->lpVtbl->Release(filter) == 0);
    CHECK(FindWindowA("DirectShowVideoWindow", NULL) == NULL);
    CoUninitialize();
    return check_finish("quartz_video_types");
}
