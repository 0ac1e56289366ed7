/*
 * A DirectDraw frame at the configured desktop mode (run at 640 x 480 x 16 and 800 x 600 x 32), reached through
 * DirectDrawCreateEx(IID_IDirectDraw7): an exclusive full-screen cooperative level, a flip chain with one back buffer,
 * a system-memory sprite written through Lock, then into the back buffer a colour fill, a filled rectangle, BltFast
 * with the sprite's source colour key, a 2x stretched Blt, a keyed Blt, a rectangle Lock written by hand and TextOut
 * through GetDC. Flip shows it; the primary is read back through Lock and compared pixel by pixel with what was
 * drawn, and through GetDC and GetPixel. Writes through a rectangle Lock of the primary reach the screen; 60 flips
 * with DDFLIP_WAIT take about a second; the refusals that answer with an error code answer with it. The last frame
 * stays on the display for the screenshot test. Every failed check is printed; the exit code is their number.
 */
#include "guest_check.h"

#include <ddraw.h>

#define SPRITE 32
#define TEXT_X 20
#define TEXT_Y 140
#define TEXT_W 200
#define TEXT_H 24

typedef struct {
    BYTE r, g, b;
} colour;

static const colour GROUND = {0x00, 0x00, 0x80};
static const colour RED = {0xFF, 0x00, 0x00};
static const colour GREEN = {0x00, 0xFF, 0x00};
static const colour WHITE = {0xFF, 0xFF, 0xFF};
static const colour MAGENTA = {0xFF, 0x00, 0xFF};
static const colour YELLOW = {0xFF, 0xFF, 0x00};
static const colour CYAN = {0x00, 0xFF, 0xFF};

static DDPIXELFORMAT format;
static DWORD width, height, bytes;

static int bit_shift(DWORD mask)
{
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

static int bit_count(DWORD mask)
{
    int n = 0;
    while (mask != 0) {
        n += (int)(mask & 1);
        mask >>= 1;
    }
    return n;
}

static DWORD channel(BYTE value, DWORD mask)
{
    return ((DWORD)value >> (8 - bit_count(mask))) << bit_shift(mask);
}

/* The colour as a pixel of the display's format. */
static DWORD pack(colour c)
{
    return channel(c.r, format.dwRBitMask) | channel(c.g, format.dwGBitMask) | channel(c.b, format.dwBBitMask);
}

static int same_colour(colour a, colour b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

static colour sprite_pixel(int x, int y)
{
    if ((x + y) % 3 == 0)
        return MAGENTA;
    return x < SPRITE / 2 ? GREEN : WHITE;
}

static int inside(int x, int y, int left, int top, int w, int h)
{
    return x >= left && y >= top && x < left + w && y < top + h;
}

/* What the frame shows at (x, y); the text box is left out of the exact comparison (-1). */
static int expected(int x, int y, colour *c)
{
    *c = GROUND;
    if (inside(x, y, TEXT_X, TEXT_Y, TEXT_W, TEXT_H))
        return 0;
    if (inside(x, y, 20, 20, 100, 50))
        *c = RED;
    if (inside(x, y, 200, 40, SPRITE, SPRITE) && !same_colour(sprite_pixel(x - 200, y - 40), MAGENTA))
        *c = sprite_pixel(x - 200, y - 40);
    if (inside(x, y, 300, 40, 2 * SPRITE, 2 * SPRITE))
        *c = sprite_pixel((x - 300) / 2, (y - 40) / 2);
    if (inside(x, y, 400, 40, SPRITE, SPRITE) && !same_colour(sprite_pixel(x - 400, y - 40), MAGENTA))
        *c = sprite_pixel(x - 400, y - 40);
    if (inside(x, y, 50, 100, 10, 10))
        *c = YELLOW;
    return 1;
}

static DWORD read_pixel(const BYTE *row, int x)
{
    const BYTE *p = row + x * bytes;
    DWORD v = bytes == 2 ? (DWORD)(p[0] | (p[1] << 8)) : (DWORD)(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
    return v & (format.dwRBitMask | format.dwGBitMask | format.dwBBitMask);
}

static void write_pixel(BYTE *row, int x, DWORD v)
{
    BYTE *p = row + x * bytes;
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    if (bytes == 4) {
        p[2] = (BYTE)(v >> 16);
        p[3] = (BYTE)(v >> 24);
    }
}

static void copy_bytes(void *to, const void *from, DWORD n)
{
    volatile BYTE *t = (volatile BYTE *)to;
    const BYTE *f = (const BYTE *)from;
    DWORD i;
    for (i = 0; i < n; ++i)
        t[i] = f[i];
}

static void zero_desc(DDSURFACEDESC2 *d)
{
    fill(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
}

static LPDIRECTDRAWSURFACE7 make_sprite(LPDIRECTDRAW7 dd)
{
    DDSURFACEDESC2 d, locked, described;
    LPDIRECTDRAWSURFACE7 sprite = NULL;
    DDCOLORKEY key;
    int x, y;
    zero_desc(&d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = SPRITE;
    d.dwHeight = SPRITE;
    CHECK(IDirectDraw7_CreateSurface(dd, &d, &sprite, NULL) == DD_OK);
    if (sprite == NULL)
        return NULL;
    zero_desc(&described);
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(sprite, &described) == DD_OK);
    CHECK((described.dwFlags & DDSD_LPSURFACE) != 0 && described.lpSurface != NULL);
    zero_desc(&locked);
    CHECK(IDirectDrawSurface7_Lock(sprite, NULL, &locked, DDLOCK_WAIT, NULL) == DD_OK);
    CHECK(locked.lpSurface == described.lpSurface);
    CHECK(locked.lPitch >= (LONG)(SPRITE * bytes));
    if (locked.lpSurface != NULL)
        for (y = 0; y < SPRITE; ++y)
            for (x = 0; x < SPRITE; ++x)
                write_pixel((BYTE *)locked.lpSurface + y * locked.lPitch, x, pack(sprite_pixel(x, y)));
    CHECK(IDirectDrawSurface7_Unlock(sprite, NULL) == DD_OK);
    key.dwColorSpaceLowValue = pack(MAGENTA);
    key.dwColorSpaceHighValue = pack(MAGENTA);
    CHECK(IDirectDrawSurface7_SetColorKey(sprite, DDCKEY_SRCBLT, &key) == DD_OK);
    return sprite;
}

static void draw(LPDIRECTDRAWSURFACE7 back, LPDIRECTDRAWSURFACE7 sprite)
{
    DDBLTFX fx;
    RECT r;
    DDSURFACEDESC2 d;
    HDC dc = NULL;
    int x, y;

    fill(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = pack(GROUND);
    CHECK(IDirectDrawSurface7_Blt(back, NULL, NULL, NULL, DDBLT_COLORFILL | DDBLT_WAIT, &fx) == DD_OK);
    fx.dwFillColor = pack(RED);
    SetRect(&r, 20, 20, 120, 70);
    CHECK(IDirectDrawSurface7_Blt(back, &r, NULL, NULL, DDBLT_COLORFILL | DDBLT_WAIT, &fx) == DD_OK);
    CHECK(IDirectDrawSurface7_BltFast(back, 200, 40, sprite, NULL, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT) == DD_OK);
    SetRect(&r, 300, 40, 300 + 2 * SPRITE, 40 + 2 * SPRITE);
    CHECK(IDirectDrawSurface7_Blt(back, &r, sprite, NULL, DDBLT_WAIT, NULL) == DD_OK);
    SetRect(&r, 400, 40, 400 + SPRITE, 40 + SPRITE);
    CHECK(IDirectDrawSurface7_Blt(back, &r, sprite, NULL, DDBLT_WAIT | DDBLT_KEYSRC, NULL) == DD_OK);

    /* A rectangle Lock hands out the rectangle's first pixel. */
    SetRect(&r, 50, 100, 60, 110);
    zero_desc(&d);
    CHECK(IDirectDrawSurface7_Lock(back, &r, &d, DDLOCK_WAIT, NULL) == DD_OK);
    CHECK(d.lpSurface != NULL);
    if (d.lpSurface != NULL)
        for (y = 0; y < 10; ++y)
            for (x = 0; x < 10; ++x)
                write_pixel((BYTE *)d.lpSurface + y * d.lPitch, x, pack(YELLOW));
    CHECK(IDirectDrawSurface7_Unlock(back, &r) == DD_OK);

    CHECK(IDirectDrawSurface7_GetDC(back, &dc) == DD_OK && dc != NULL);
    if (dc != NULL) {
        SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkMode(dc, OPAQUE);
        TextOutA(dc, TEXT_X, TEXT_Y, "DirectDraw", 10);
        CHECK(IDirectDrawSurface7_ReleaseDC(back, dc) == DD_OK);
    }
}

/* The primary read back through Lock, every pixel against the frame. */
static void check_locked_primary(LPDIRECTDRAWSURFACE7 primary)
{
    DDSURFACEDESC2 d;
    DWORD x, y, wrong = 0;
    colour c;
    zero_desc(&d);
    CHECK(IDirectDrawSurface7_Lock(primary, NULL, &d, DDLOCK_WAIT, NULL) == DD_OK);
    CHECK(d.lpSurface != NULL && d.dwWidth == width && d.dwHeight == height);
    if (d.lpSurface == NULL)
        return;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x)
            if (expected((int)x, (int)y, &c) && read_pixel((BYTE *)d.lpSurface + y * d.lPitch, (int)x) != pack(c))
                ++wrong;
    CHECK(wrong == 0);
    if (wrong != 0) {
        print("wrong pixels: ");
        print_number(wrong);
        print("\r\n");
    }
    CHECK(IDirectDrawSurface7_Unlock(primary, NULL) == DD_OK);
}

/* The primary read back through GetDC and GetPixel, every second pixel of the drawn band. */
static void check_dc_primary(LPDIRECTDRAWSURFACE7 primary)
{
    HDC dc = NULL;
    int x, y, wrong = 0, ink = 0, paper = 0;
    colour c;
    CHECK(IDirectDrawSurface7_GetDC(primary, &dc) == DD_OK && dc != NULL);
    if (dc == NULL)
        return;
    for (y = 0; y < 130; y += 2)
        for (x = 0; x < 480; x += 2)
            if (expected(x, y, &c) && GetPixel(dc, x, y) != RGB(c.r, c.g, c.b))
                ++wrong;
    CHECK(wrong == 0);
    /* The text box holds the ink (dark, smoothed at its edges) and the paper. */
    for (y = TEXT_Y; y < TEXT_Y + 16; ++y)
        for (x = TEXT_X; x < TEXT_X + 80; ++x) {
            COLORREF p = GetPixel(dc, x, y);
            ink += GetRValue(p) + GetGValue(p) + GetBValue(p) < 0x180;
            paper += p == RGB(0xFF, 0xFF, 0xFF);
        }
    CHECK(ink > 20 && paper > 200);
    CHECK(IDirectDrawSurface7_ReleaseDC(primary, dc) == DD_OK);
}

/* Writes through a rectangle Lock of the primary reach the screen. */
static void check_primary_write(LPDIRECTDRAWSURFACE7 primary)
{
    DDSURFACEDESC2 d;
    RECT r;
    HDC dc = NULL;
    int x, y;
    SetRect(&r, 500, 300, 520, 320);
    zero_desc(&d);
    CHECK(IDirectDrawSurface7_Lock(primary, &r, &d, DDLOCK_WAIT, NULL) == DD_OK);
    if (d.lpSurface != NULL)
        for (y = 0; y < 20; ++y)
            for (x = 0; x < 20; ++x)
                write_pixel((BYTE *)d.lpSurface + y * d.lPitch, x, pack(CYAN));
    CHECK(IDirectDrawSurface7_Unlock(primary, &r) == DD_OK);
    CHECK(IDirectDrawSurface7_GetDC(primary, &dc) == DD_OK && dc != NULL);
    if (dc != NULL) {
        CHECK(GetPixel(dc, 500, 300) == RGB(0, 0xFF, 0xFF));
        CHECK(GetPixel(dc, 519, 319) == RGB(0, 0xFF, 0xFF));
        CHECK(GetPixel(dc, 499, 300) == RGB(GROUND.r, GROUND.g, GROUND.b));
        CHECK(GetPixel(dc, 520, 319) == RGB(GROUND.r, GROUND.g, GROUND.b));
        CHECK(IDirectDrawSurface7_ReleaseDC(primary, dc) == DD_OK);
    }
    /* A rectangle past the surface's edge. */
    SetRect(&r, (int)width - 10, (int)height - 10, (int)width + 10, (int)height + 10);
    CHECK(IDirectDrawSurface7_Lock(primary, &r, &d, DDLOCK_WAIT, NULL) == DDERR_INVALIDRECT);
}

/* As a full-screen game's window: the frame is DirectDraw's, so painting only validates and nothing is erased. */
static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    PAINTSTRUCT ps;
    if (msg == WM_ERASEBKGND)
        return 1;
    if (msg == WM_PAINT) {
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

/* The window's messages (and the desktop's first paint, on its own thread) before the frame is drawn. */
static void pump(void)
{
    MSG m;
    int round;
    for (round = 0; round < 5; ++round) {
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
        Sleep(20);
    }
}

static HWND make_window(void)
{
    WNDCLASSA wc;
    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "ddraw_flip";
    RegisterClassA(&wc);
    return CreateWindowExA(WS_EX_TOPMOST, "ddraw_flip", "ddraw_flip", WS_POPUP | WS_VISIBLE, 0, 0,
                           GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), NULL, NULL,
                           GetModuleHandleA(NULL), NULL);
}

static DWORD WINAPI run(LPVOID unused)
{
    LPDIRECTDRAW7 dd = NULL;
    LPDIRECTDRAWSURFACE7 primary = NULL, back = NULL, sprite = NULL;
    DDSURFACEDESC2 d;
    DDSCAPS2 caps;
    DDBLTFX fx;
    RECT r;
    HWND hwnd;
    DWORD start, elapsed;
    int i;

    (void)unused;
    hwnd = make_window();
    CHECK(hwnd != NULL);
    pump();
    CHECK(DirectDrawCreateEx(NULL, (void **)&dd, &IID_IDirectDraw7, NULL) == DD_OK && dd != NULL);
    if (dd == NULL)
        ExitProcess((UINT)check_finish("ddraw_flip"));
    CHECK(IDirectDraw7_SetCooperativeLevel(dd, hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) == DD_OK);
    zero_desc(&d);
    CHECK(IDirectDraw7_GetDisplayMode(dd, &d) == DD_OK);
    width = d.dwWidth;
    height = d.dwHeight;
    copy_bytes(&format, &d.ddpfPixelFormat, sizeof format);
    bytes = format.dwRGBBitCount / 8;
    CHECK((width == 640 && height == 480 && bytes == 2) || (width == 800 && height == 600 && bytes == 4));
    CHECK(IDirectDraw7_SetDisplayMode(dd, width, height, format.dwRGBBitCount, 0, 0) == DD_OK);
    CHECK(IDirectDraw7_SetDisplayMode(dd, 320, 200, 8, 0, 0) == DDERR_INVALIDMODE);

    zero_desc(&d);
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    CHECK(IDirectDraw7_CreateSurface(dd, &d, &primary, NULL) == DD_OK && primary != NULL);
    if (primary == NULL)
        return check_finish("ddraw_flip");
    fill(&caps, 0, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    CHECK(IDirectDrawSurface7_GetAttachedSurface(primary, &caps, &back) == DD_OK && back != NULL);
    if (back == NULL)
        return check_finish("ddraw_flip");
    /* The primary and the modes report one pixel format. */
    fill(&d.ddpfPixelFormat, 0, sizeof d.ddpfPixelFormat);
    d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
    CHECK(IDirectDrawSurface7_GetPixelFormat(primary, &d.ddpfPixelFormat) == DD_OK);
    CHECK(same(&d.ddpfPixelFormat, &format, sizeof format));

    sprite = make_sprite(dd);
    if (sprite == NULL)
        return check_finish("ddraw_flip");
    /* A rectangle one pixel wider than the surface. */
    fill(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    SetRect(&r, 0, 0, (int)width + 1, 10);
    CHECK(IDirectDrawSurface7_Blt(back, &r, NULL, NULL, DDBLT_COLORFILL, &fx) == DDERR_INVALIDRECT);
    CHECK(IDirectDrawSurface7_Blt(back, NULL, NULL, NULL, DDBLT_WAIT, NULL) == DDERR_INVALIDPARAMS);

    draw(back, sprite);
    CHECK(IDirectDrawSurface7_Flip(primary, NULL, DDFLIP_WAIT) == DD_OK);
    check_locked_primary(primary);
    check_dc_primary(primary);
    check_primary_write(primary);

    /* Flips paced by the 60 Hz clock: 60 of them take about a second. */
    start = GetTickCount();
    for (i = 0; i < 60; ++i)
        CHECK(IDirectDrawSurface7_Flip(primary, NULL, DDFLIP_WAIT) == DD_OK);
    elapsed = GetTickCount() - start;
    CHECK(elapsed >= 900 && elapsed < 5000);
    pump();
    check_locked_primary(primary); /* the back buffer kept its frame, and painting the window kept it */

    CHECK(IDirectDrawSurface7_Release(sprite) == 0);
    CHECK(IDirectDrawSurface7_Release(back) == 0);
    CHECK(IDirectDrawSurface7_Release(primary) == 0);
    CHECK(IDirectDraw7_Release(dd) == 0);
    ExitProcess((UINT)check_finish("ddraw_flip"));
    return 0;
}

/* The frame is drawn on a thread that ends the process itself, so that its window (and the frame) is still on the
   display for the run's last present. */
int main(void)
{
    HANDLE thread;
    check_start();
    thread = CreateThread(NULL, 0, run, NULL, 0, NULL);
    CHECK(thread != NULL);
    if (thread != NULL)
        WaitForSingleObject(thread, INFINITE);
    return check_finish("ddraw_flip");
}
