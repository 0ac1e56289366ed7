/*
 * Sample app "DirectDraw Demo": an exclusive full-screen DirectDraw program at 640 x 480 x 16. A flip chain with
 * one back buffer; every frame the background (a scrolling pattern of coloured bands) is written pixel by pixel
 * through Lock, eight balls bounce across it drawn by BltFast with their colour key, a line of text comes through
 * GetDC and TextOut, and Flip shows the frame at the display's 60 Hz. Escape or a click ends it.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <ddraw.h>

#define WIDTH 640
#define HEIGHT 480
#define BALL 32
#define BALLS 8
#define KEY 0xF81F /* magenta, the balls' colour key */

static int running = 1;

static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    PAINTSTRUCT ps;
    switch (msg) {
    case WM_KEYDOWN:
        if (w == VK_ESCAPE)
            running = 0;
        return 0;
    case WM_LBUTTONDOWN:
        running = 0;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    case WM_DESTROY:
        running = 0;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

static WORD rgb565(int r, int g, int b)
{
    return (WORD)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

static void zero(void *p, DWORD n)
{
    volatile BYTE *b = (volatile BYTE *)p;
    DWORD i;
    for (i = 0; i < n; ++i)
        b[i] = 0;
}

/* A shaded ball on the key colour. */
static LPDIRECTDRAWSURFACE7 make_ball(LPDIRECTDRAW7 dd, int r, int g, int b)
{
    DDSURFACEDESC2 d;
    LPDIRECTDRAWSURFACE7 ball = NULL;
    DDCOLORKEY key;
    int x, y;
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwWidth = BALL;
    d.dwHeight = BALL;
    if (IDirectDraw7_CreateSurface(dd, &d, &ball, NULL) != DD_OK)
        return NULL;
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    if (IDirectDrawSurface7_Lock(ball, NULL, &d, DDLOCK_WAIT, NULL) == DD_OK) {
        for (y = 0; y < BALL; ++y) {
            WORD *row = (WORD *)((BYTE *)d.lpSurface + y * d.lPitch);
            for (x = 0; x < BALL; ++x) {
                int dx = 2 * x - BALL + 1, dy = 2 * y - BALL + 1;
                int r2 = dx * dx + dy * dy;
                if (r2 >= BALL * BALL) {
                    row[x] = KEY;
                } else {
                    /* Lit from the top left. */
                    int lx = dx + BALL / 2, ly = dy + BALL / 2;
                    int shade = 255 - (lx * lx + ly * ly) * 160 / (4 * BALL * BALL);
                    if (shade < 60)
                        shade = 60;
                    row[x] = rgb565(r * shade / 255, g * shade / 255, b * shade / 255);
                }
            }
        }
        IDirectDrawSurface7_Unlock(ball, NULL);
    }
    key.dwColorSpaceLowValue = KEY;
    key.dwColorSpaceHighValue = KEY;
    IDirectDrawSurface7_SetColorKey(ball, DDCKEY_SRCBLT, &key);
    return ball;
}

/* The background: diagonal bands of colour that scroll with the frame. */
static void draw_background(LPDIRECTDRAWSURFACE7 back, int frame)
{
    static WORD palette[64];
    DDSURFACEDESC2 d;
    int x, y, i;
    if (palette[1] == 0)
        for (i = 0; i < 64; ++i) {
            int t = i < 32 ? i : 63 - i;
            palette[i] = rgb565(20 + t * 3, 30 + t * 4, 90 + t * 5);
        }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    if (IDirectDrawSurface7_Lock(back, NULL, &d, DDLOCK_WAIT, NULL) != DD_OK)
        return;
    for (y = 0; y < HEIGHT; ++y) {
        WORD *row = (WORD *)((BYTE *)d.lpSurface + y * d.lPitch);
        int start = (y + frame * 2) >> 3;
        for (x = 0; x < WIDTH; ++x)
            row[x] = palette[(start + (x >> 3)) & 63];
    }
    IDirectDrawSurface7_Unlock(back, NULL);
}

static void print_number(char *out, int value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
    static const int colours[BALLS][3] = {{255, 80, 80},  {80, 255, 80},  {90, 140, 255}, {255, 230, 60},
                                          {255, 120, 255}, {60, 230, 230}, {255, 160, 40},  {240, 240, 240}};
    WNDCLASSA wc;
    HWND hwnd;
    LPDIRECTDRAW7 dd = NULL;
    LPDIRECTDRAWSURFACE7 primary = NULL, back = NULL, balls[BALLS];
    DDSURFACEDESC2 d;
    DDSCAPS2 caps;
    int x[BALLS], y[BALLS], vx[BALLS], vy[BALLS];
    int frame = 0, i;
    MSG m;
    (void)previous;
    (void)command_line;
    (void)show;

    zero(&wc, sizeof wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.lpszClassName = "PondleDirectDrawDemo";
    RegisterClassA(&wc);
    hwnd = CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "DirectDraw Demo", WS_POPUP | WS_VISIBLE, 0, 0, WIDTH,
                           HEIGHT, NULL, NULL, instance, NULL);
    if (hwnd == NULL)
        return 1;
    if (DirectDrawCreateEx(NULL, (void **)&dd, &IID_IDirectDraw7, NULL) != DD_OK)
        return 2;
    if (IDirectDraw7_SetCooperativeLevel(dd, hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) != DD_OK ||
        IDirectDraw7_SetDisplayMode(dd, WIDTH, HEIGHT, 16, 0, 0) != DD_OK) {
        MessageBoxA(hwnd, "This demo needs a 640 x 480 desktop at 16 bits per pixel.", "DirectDraw Demo", MB_OK);
        return 3;
    }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    if (IDirectDraw7_CreateSurface(dd, &d, &primary, NULL) != DD_OK)
        return 4;
    zero(&caps, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (IDirectDrawSurface7_GetAttachedSurface(primary, &caps, &back) != DD_OK)
        return 5;
    for (i = 0; i < BALLS; ++i) {
        balls[i] = make_ball(dd, colours[i][0], colours[i][1], colours[i][2]);
        if (balls[i] == NULL)
            return 6;
        x[i] = 40 + i * 70;
        y[i] = 60 + (i * 97) % 340;
        vx[i] = (i % 2 ? 3 : -2) + i % 3;
        vy[i] = (i % 3 ? 2 : -3) + i % 2;
    }

    while (running) {
        HDC dc;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                running = 0;
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        draw_background(back, frame);
        for (i = 0; i < BALLS; ++i) {
            x[i] += vx[i];
            y[i] += vy[i];
            if (x[i] < 0 || x[i] > WIDTH - BALL)
                vx[i] = -vx[i], x[i] += 2 * vx[i];
            if (y[i] < 0 || y[i] > HEIGHT - BALL)
                vy[i] = -vy[i], y[i] += 2 * vy[i];
            IDirectDrawSurface7_BltFast(back, (DWORD)x[i], (DWORD)y[i], balls[i], NULL,
                                        DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT);
        }
        if (IDirectDrawSurface7_GetDC(back, &dc) == DD_OK) {
            char text[40] = "Frame ";
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            TextOutA(dc, 16, 12, "DirectDraw Demo - Escape or a click ends it", 43);
            print_number(text + 6, frame);
            TextOutA(dc, 16, HEIGHT - 28, text, lstrlenA(text));
            IDirectDrawSurface7_ReleaseDC(back, dc);
        }
        IDirectDrawSurface7_Flip(primary, NULL, DDFLIP_WAIT);
        ++frame;
    }

    for (i = 0; i < BALLS; ++i)
        IDirectDrawSurface7_Release(balls[i]);
    IDirectDrawSurface7_Release(back);
    IDirectDrawSurface7_Release(primary);
    IDirectDraw7_RestoreDisplayMode(dd);
    IDirectDraw7_Release(dd);
    DestroyWindow(hwnd);
    return 0;
}
