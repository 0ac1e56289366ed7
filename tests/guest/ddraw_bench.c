/*
 * DirectDraw's costs at the configured desktop mode (tools/bench-ddraw.sh runs it at 640 x 480 x 16 and at
 * 800 x 600 x 32): Flips per second without DDFLIP_WAIT (each one a copy of the back buffer onto the display)
 * beside a copy of one frame by guest code (a DWORD loop), 32 x 32 BltFast sprites with a source colour key per
 * second, primary Lock/Unlock pairs per second (each fills the guest-memory shadow from the display and copies
 * it back) and for a 64 x 64 rectangle, and one COM method call (IDirectDrawSurface7::IsLost) in ns beside the
 * flat export TlsGetValue. Prints "<name> per_second=<n> ns_each=<n>.<tenths>" and "<name> ns_per_call=...".
 */
#include "guest_bench.h"

#include <ddraw.h>

#define FLIPS 300
#define SPRITES 20000
#define LOCKS 300
#define CALLS 1000000

static void zero(void *p, DWORD n)
{
    volatile BYTE *b = (volatile BYTE *)p;
    DWORD i;
    for (i = 0; i < n; ++i)
        b[i] = 0;
}

static void line(const char *text)
{
    char buffer[120];
    int n = 0;
    bench_append(buffer, &n, text);
    bench_write_line(buffer, n);
}

int main(void)
{
    LPDIRECTDRAW7 dd = NULL;
    LPDIRECTDRAWSURFACE7 primary = NULL, back = NULL, sprite = NULL;
    DDSURFACEDESC2 d;
    DDSCAPS2 caps;
    DDCOLORKEY key;
    LARGE_INTEGER frequency;
    LONGLONG ticks, empty;
    DWORD width, height, bytes, tls;
    DWORD *from, *to;
    RECT r;
    HWND hwnd;
    int i;

    QueryPerformanceFrequency(&frequency);
    hwnd = CreateWindowExA(0, "STATIC", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, NULL, NULL, NULL, NULL);
    if (DirectDrawCreateEx(NULL, (void **)&dd, &IID_IDirectDraw7, NULL) != DD_OK ||
        IDirectDraw7_SetCooperativeLevel(dd, hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) != DD_OK) {
        line("ddraw_bench: no DirectDraw");
        return 1;
    }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    IDirectDraw7_GetDisplayMode(dd, &d);
    width = d.dwWidth;
    height = d.dwHeight;
    bytes = d.ddpfPixelFormat.dwRGBBitCount / 8;
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    zero(&caps, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (IDirectDraw7_CreateSurface(dd, &d, &primary, NULL) != DD_OK ||
        IDirectDrawSurface7_GetAttachedSurface(primary, &caps, &back) != DD_OK) {
        line("ddraw_bench: no flip chain");
        return 1;
    }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwWidth = 32;
    d.dwHeight = 32;
    if (IDirectDraw7_CreateSurface(dd, &d, &sprite, NULL) != DD_OK) {
        line("ddraw_bench: no sprite");
        return 1;
    }
    key.dwColorSpaceLowValue = 0;
    key.dwColorSpaceHighValue = 0;
    IDirectDrawSurface7_SetColorKey(sprite, DDCKEY_SRCBLT, &key);

    BENCH_TIME(ticks, i, FLIPS, IDirectDrawSurface7_Flip(primary, NULL, 0));
    print_rate(bytes == 2 ? "Flip 640x480x16" : "Flip 800x600x32", "ns_each", ticks, frequency.QuadPart, FLIPS);
    from = (DWORD *)VirtualAlloc(NULL, width * height * bytes, MEM_COMMIT, PAGE_READWRITE);
    to = (DWORD *)VirtualAlloc(NULL, width * height * bytes, MEM_COMMIT, PAGE_READWRITE);
    if (from != NULL && to != NULL) {
        DWORD words = width * height * bytes / 4, w;
        BENCH_TIME(ticks, i, FLIPS / 10, for (w = 0; w < words; ++w) to[w] = from[w]);
        print_rate("guest copy of one frame", "ns_each", ticks, frequency.QuadPart, FLIPS / 10);
    }
    BENCH_TIME(ticks, i, SPRITES,
               IDirectDrawSurface7_BltFast(back, (DWORD)(i * 7) % (width - 32), (DWORD)(i * 3) % (height - 32), sprite,
                                           NULL, DDBLTFAST_SRCCOLORKEY));
    print_rate("BltFast 32x32 keyed", "ns_each", ticks, frequency.QuadPart, SPRITES);
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    BENCH_TIME(ticks, i, LOCKS,
               (IDirectDrawSurface7_Lock(primary, NULL, &d, DDLOCK_WAIT, NULL),
                IDirectDrawSurface7_Unlock(primary, NULL)));
    print_rate("primary Lock/Unlock", "ns_each", ticks, frequency.QuadPart, LOCKS);
    SetRect(&r, 100, 100, 164, 164);
    BENCH_TIME(ticks, i, LOCKS * 10,
               (IDirectDrawSurface7_Lock(primary, &r, &d, DDLOCK_WAIT, NULL),
                IDirectDrawSurface7_Unlock(primary, &r)));
    print_rate("primary Lock/Unlock 64x64", "ns_each", ticks, frequency.QuadPart, LOCKS * 10);

    tls = TlsAlloc();
    BENCH_TIME(empty, i, CALLS, sink += (DWORD)i);
    BENCH_TIME(ticks, i, CALLS, sink += (DWORD)TlsGetValue(tls));
    print_cost("TlsGetValue", ticks, empty, frequency.QuadPart, CALLS);
    BENCH_TIME(ticks, i, CALLS, sink += (DWORD)IDirectDrawSurface7_IsLost(back));
    print_cost("IDirectDrawSurface7::IsLost", ticks, empty, frequency.QuadPart, CALLS);

    IDirectDrawSurface7_Release(sprite);
    IDirectDrawSurface7_Release(back);
    IDirectDrawSurface7_Release(primary);
    IDirectDraw7_Release(dd);
    return 0;
}
