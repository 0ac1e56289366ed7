/*
 * Sample app "DirectDraw Demo": an exclusive full-screen DirectDraw program at 640 x 480 x 16. A flip chain with
 * one back buffer; every frame the background (a scrolling pattern of coloured bands) is written pixel by pixel
 * through Lock, eight balls bounce across it drawn by BltFast with their colour key, a line of text comes through
 * GetDC and TextOut, and Flip shows the frame at the display's 60 Hz. The arrow keys, read through DirectInput's
 * keyboard, move a white ball; a click plays a short sound through a DirectSound buffer; Escape ends it. Without
 * DirectSound or DirectInput the demo runs on without sound or the white ball.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <ddraw.h>
#define DIRECTINPUT_VERSION 0x0700
#include <dinput.h>
#include <mmsystem.h>
#include <dsound.h>

#define WIDTH 640
#define HEIGHT 480
#define BALL 32
#define BALLS 8
#define KEY 0xF81F /* magenta, the balls' colour key */

#define PLAYER_STEP 5
#define BLIP_RATE 22050
#define BLIP_SAMPLES 2646 /* 0.12 s */

static int running = 1;
/* Set by window_proc and cleared once a frame by the loop in WinMain, so several clicks between
   two frames make one sound. */
static int clicked;

/* Turns messages into the two flags running and clicked, which WinMain's loop polls. It posts no
   WM_QUIT of its own; Escape or the window's destruction just clears running, and the loop ends
   after finishing the frame it is in. */
static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    PAINTSTRUCT ps;
    switch (msg) {
    case WM_KEYDOWN:
        if (w == VK_ESCAPE)
            running = 0;
        return 0;
    case WM_LBUTTONDOWN:
        clicked = 1;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        /* The empty paint validates the window. Without it WM_PAINT would be generated again and
           again, and the PeekMessage loop in WinMain would never run dry. */
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    case WM_DESTROY:
        running = 0;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

/* Packs channels of 0 to 255 into 5, 6 and 5 bits by dropping their low bits: (255, 80, 80) gives
   31, 20 and 10, which is 0xFA8A. Larger or negative values would spill into the neighbouring
   channel. */
static WORD rgb565(int r, int g, int b)
{
    return (WORD)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

static void zero(void *p, DWORD n)
{
    /* With volatile each byte store has to happen as written, so the compiler can't turn the loop
       into a call to memset. */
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
            /* Rows lie lPitch bytes apart, which can be more than the width times two, so the step
               is taken in bytes before the cast to WORD. */
            WORD *row = (WORD *)((BYTE *)d.lpSurface + y * d.lPitch);
            for (x = 0; x < BALL; ++x) {
                /* Coordinates are doubled and run over the odd numbers from -31 to 31, which puts
                   the centre between pixels 15 and 16 and keeps the ball symmetric. The radius of
                   16 pixels is 32 in these units, hence the test against BALL * BALL. */
                int dx = 2 * x - BALL + 1, dy = 2 * y - BALL + 1;
                int r2 = dx * dx + dy * dy;
                if (r2 >= BALL * BALL) {
                    row[x] = KEY;
                } else {
                    /* Lit from the top left. */
                    int lx = dx + BALL / 2, ly = dy + BALL / 2;
                    /* Brightness falls with the squared distance from a point at (-16, -16) in
                       doubled units. Next to that point shade is 255; just past the ball's centre,
                       at dx = dy = 1, it is 255 - 578 * 160 / 4096 = 233. */
                    int shade = 255 - (lx * lx + ly * ly) * 160 / (4 * BALL * BALL);
                    if (shade < 60)
                        shade = 60;
                    /* The colours passed in have a green of 80 or more, and shade is at least 60,
                       so green stays at 18 or above. No pixel of the ball can therefore equal KEY,
                       which has no green, and turn into a hole. */
                    row[x] = rgb565(r * shade / 255, g * shade / 255, b * shade / 255);
                }
            }
        }
        IDirectDrawSurface7_Unlock(ball, NULL);
    }
    /* Low and high are the same, so exactly one colour is left out when BltFast is called with
       DDBLTFAST_SRCCOLORKEY. */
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
    /* The static table starts as zeros and is filled on the first call. Entry 1 serves as the mark
       because its computed colour is not zero. */
    if (palette[1] == 0)
        for (i = 0; i < 64; ++i) {
            /* t climbs from 0 to 31 and comes back down to 0, so entry 63 equals entry 0 and the
               pattern repeats without a seam. At t = 31 the channels are 113, 154 and 245, still
               within a byte. */
            int t = i < 32 ? i : 63 - i;
            palette[i] = rgb565(20 + t * 3, 30 + t * 4, 90 + t * 5);
        }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    if (IDirectDrawSurface7_Lock(back, NULL, &d, DDLOCK_WAIT, NULL) != DD_OK)
        return;
    for (y = 0; y < HEIGHT; ++y) {
        WORD *row = (WORD *)((BYTE *)d.lpSurface + y * d.lPitch);
        /* Adding y to the index slants the bands, and each frame moves them up by two lines: row 0
           of frame 4 starts with entry 1, as row 8 of frame 0 did. The mask with 63 wraps the
           index round the table. */
        int start = (y + frame * 2) >> 3;
        for (x = 0; x < WIDTH; ++x)
            row[x] = palette[(start + (x >> 3)) & 63];
    }
    IDirectDrawSurface7_Unlock(back, NULL);
}

/* A short falling blip: a square wave from 1,320 Hz down to 660 Hz that fades out, in a DirectSound buffer of
   22,050 Hz 16-bit mono; NULL without one. */
static LPDIRECTSOUNDBUFFER make_blip(LPDIRECTSOUND ds)
{
    WAVEFORMATEX format;
    DSBUFFERDESC desc;
    LPDIRECTSOUNDBUFFER buffer = NULL;
    void *p1, *p2;
    DWORD n1, n2, i, phase = 0;
    zero(&format, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = BLIP_RATE;
    format.wBitsPerSample = 16;
    /* For PCM the block is channels times bytes per sample, here 2, and the byte rate below is
       that times the sample rate, 44,100. */
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = BLIP_RATE * 2;
    zero(&desc, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwBufferBytes = BLIP_SAMPLES * 2;
    desc.lpwfxFormat = &format;
    if (IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL) != DS_OK)
        return NULL;
    /* The lock covers the whole buffer from offset 0, so it doesn't wrap, and the first pointer
       reaches every sample. */
    if (IDirectSoundBuffer_Lock(buffer, 0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0) == DS_OK) {
        short *samples = (short *)p1;
        for (i = 0; i < n1 / 2; ++i) {
            /* The phase steps by the frequency in 1/65536 cycles per sample. */
            DWORD freq = 1320 - 660 * i / BLIP_SAMPLES;
            /* The level sinks from 12,000 to 5 at the last sample, so the sound ends close to
               silence. */
            int level = 12000 - (int)(12000 * i / BLIP_SAMPLES);
            /* The first step is 1320 * 65536 / 22050 = 3923, so a cycle of 65,536 lasts about 16.7
               samples. Adding up the phase, instead of computing it from i, keeps the wave
               continuous while the frequency falls. Bit 15 tells which half of the cycle it is in. */
            phase += freq * 65536 / BLIP_RATE;
            samples[i] = (short)((phase & 0x8000) ? level : -level);
        }
        IDirectSoundBuffer_Unlock(buffer, p1, n1, p2, n2);
    }
    return buffer;
}

/* DirectInput's keyboard in the format of 256 key bytes (the objects built here); NULL without one. */
static LPDIRECTINPUTDEVICEA make_keyboard(HINSTANCE instance, HWND hwnd, LPDIRECTINPUTA *di)
{
    static DIOBJECTDATAFORMAT objects[256];
    static DIDATAFORMAT format;
    LPDIRECTINPUTDEVICEA keyboard = NULL;
    int i;
    /* The DirectInput object goes straight into the caller's variable and stays there when a later
       step fails. WinMain therefore releases it separately from the keyboard. */
    if (DirectInputCreateA(instance, DIRECTINPUT_VERSION, di, NULL) != DI_OK)
        return NULL;
    for (i = 0; i < 256; ++i) {
        objects[i].pguid = &GUID_Key;
        /* Key i reports into byte i, so the state can be indexed directly with the DIK_ codes. */
        objects[i].dwOfs = (DWORD)i;
        objects[i].dwType = DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i);
        objects[i].dwFlags = 0;
    }
    format.dwSize = sizeof format;
    format.dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    format.dwFlags = DIDF_RELAXIS;
    /* Must equal the size WinMain hands to GetDeviceState, which is its array of 256 key bytes. */
    format.dwDataSize = 256;
    format.dwNumObjs = 256;
    format.rgodf = objects;
    if (IDirectInput_CreateDevice(*di, &GUID_SysKeyboard, &keyboard, NULL) != DI_OK)
        return NULL;
    /* The data format has to be set before the device can be acquired. DISCL_FOREGROUND delivers
       keys only while the window is in the foreground. */
    if (IDirectInputDevice_SetDataFormat(keyboard, &format) != DI_OK ||
        IDirectInputDevice_SetCooperativeLevel(keyboard, hwnd, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND) != DI_OK) {
        IDirectInputDevice_Release(keyboard);
        return NULL;
    }
    IDirectInputDevice_Acquire(keyboard);
    return keyboard;
}

/* Collects the digits from the last to the first and writes them out reversed: 407 is stored as 7,
   0, 4. The do loop gives "0" for zero. The value must not be negative, and out needs room for ten
   digits and the terminator. */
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
    LPDIRECTDRAWSURFACE7 primary = NULL, back = NULL, balls[BALLS], player = NULL;
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER blip = NULL;
    LPDIRECTINPUTA di = NULL;
    LPDIRECTINPUTDEVICEA keyboard = NULL;
    BYTE keys[256];
    int px = (WIDTH - BALL) / 2, py = (HEIGHT - BALL) / 2, moved = 0;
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
    /* Exclusive mode comes first because the mode change and the flipping depend on it. The
       drawing code writes 16-bit pixels, so another depth would not do. */
    if (IDirectDraw7_SetCooperativeLevel(dd, hwnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) != DD_OK ||
        IDirectDraw7_SetDisplayMode(dd, WIDTH, HEIGHT, 16, 0, 0) != DD_OK) {
        MessageBoxA(hwnd, "This demo needs a 640 x 480 desktop at 16 bits per pixel.", "DirectDraw Demo", MB_OK);
        return 3;
    }
    zero(&d, sizeof d);
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    /* These flags create the primary surface and its back buffer as one chain; the back buffer is
       then fetched as an attached surface. */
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
        /* The formulas give the balls different directions: ball 0 starts with (-2, -3), ball 1
           with (4, 3), and ball 2 with (0, 2), so it just moves up and down. */
        vx[i] = (i % 2 ? 3 : -2) + i % 3;
        vy[i] = (i % 3 ? 2 : -3) + i % 2;
    }
    /* Sound is optional: when a step fails, blip stays NULL and clicks are ignored. */
    if (DirectSoundCreate(NULL, &ds, NULL) == DS_OK && IDirectSound_SetCooperativeLevel(ds, hwnd, DSSCL_PRIORITY) == DS_OK)
        blip = make_blip(ds);
    keyboard = make_keyboard(instance, hwnd, &di);
    if (keyboard != NULL)
        player = make_ball(dd, 255, 255, 255);

    while (running) {
        HDC dc;
        while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT)
                running = 0;
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (clicked && blip != NULL) {
            /* Rewinding makes a click during the sound start it afresh; Play alone would let a
               playing buffer carry on. */
            IDirectSoundBuffer_SetCurrentPosition(blip, 0);
            IDirectSoundBuffer_Play(blip, 0, 0, 0);
        }
        clicked = 0;
        if (keyboard != NULL && IDirectInputDevice_GetDeviceState(keyboard, sizeof keys, keys) == DI_OK) {
            /* The top bit of a key's byte means it is held down. The limit is tested before the
               step, so the ball stays on the surface: from 304 in steps of 5, px ends at 4 on the
               left and 604 on the right. */
            if ((keys[DIK_LEFT] & 0x80) && px >= PLAYER_STEP)
                px -= PLAYER_STEP;
            if ((keys[DIK_RIGHT] & 0x80) && px <= WIDTH - BALL - PLAYER_STEP)
                px += PLAYER_STEP;
            if ((keys[DIK_UP] & 0x80) && py >= PLAYER_STEP)
                py -= PLAYER_STEP;
            if ((keys[DIK_DOWN] & 0x80) && py <= HEIGHT - BALL - PLAYER_STEP)
                py += PLAYER_STEP;
            if (!moved && (px != (WIDTH - BALL) / 2 || py != (HEIGHT - BALL) / 2)) {
                moved = 1;
                OutputDebugStringA("DirectDraw Demo: the white ball moves");
            }
        }
        draw_background(back, frame);
        for (i = 0; i < BALLS; ++i) {
            x[i] += vx[i];
            y[i] += vy[i];
            /* A ball that stepped outside is turned round and moved two steps back, one step
               inside its last position: from x = 1 with vx = -2 it reaches -1, then 3. This
               matters because BltFast doesn't clip and fails for a rectangle that leaves the
               surface. */
            if (x[i] < 0 || x[i] > WIDTH - BALL)
                vx[i] = -vx[i], x[i] += 2 * vx[i];
            if (y[i] < 0 || y[i] > HEIGHT - BALL)
                vy[i] = -vy[i], y[i] += 2 * vy[i];
            IDirectDrawSurface7_BltFast(back, (DWORD)x[i], (DWORD)y[i], balls[i], NULL,
                                        DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT);
        }
        if (player != NULL)
            IDirectDrawSurface7_BltFast(back, (DWORD)px, (DWORD)py, player, NULL, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT);
        /* The DC holds the surface until ReleaseDC, so the text comes after the blits and the DC
           is given back before Flip. */
        if (IDirectDrawSurface7_GetDC(back, &dc) == DD_OK) {
            char text[40] = "Frame ";
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            static const char help[] = "DirectDraw Demo - arrows move the white ball, a click plays a sound, Escape ends it";
            TextOutA(dc, 16, 12, help, sizeof help - 1);
            print_number(text + 6, frame);
            TextOutA(dc, 16, HEIGHT - 28, text, lstrlenA(text));
            IDirectDrawSurface7_ReleaseDC(back, dc);
        }
        /* After the flip, back refers to the buffer that is now hidden, so the same pointer serves
           every frame. DDFLIP_WAIT retries until the flip can be made, which also paces the loop. */
        IDirectDrawSurface7_Flip(primary, NULL, DDFLIP_WAIT);
        ++frame;
    }

    /* Objects go before what created them: the keyboard before DirectInput, the buffer before
       DirectSound, the surfaces before DirectDraw. GetAttachedSurface added a reference to back,
       so it has a release of its own. */
    if (keyboard != NULL) {
        IDirectInputDevice_Unacquire(keyboard);
        IDirectInputDevice_Release(keyboard);
    }
    if (di != NULL)
        IDirectInput_Release(di);
    if (blip != NULL)
        IDirectSoundBuffer_Release(blip);
    if (ds != NULL)
        IDirectSound_Release(ds);
    if (player != NULL)
        IDirectDrawSurface7_Release(player);
    for (i = 0; i < BALLS; ++i)
        IDirectDrawSurface7_Release(balls[i]);
    IDirectDrawSurface7_Release(back);
    IDirectDrawSurface7_Release(primary);
    IDirectDraw7_RestoreDisplayMode(dd);
    IDirectDraw7_Release(dd);
    DestroyWindow(hwnd);
    return 0;
}
