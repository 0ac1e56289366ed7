/*
 * Two overlapping top-level windows and a child, each painting itself in WM_PAINT with BeginPaint, FillRect and
 * DrawText (centred on one line), left on the display when the program ends: the whole-program test compares a
 * screenshot of the SDL window with its golden image. The back window holds the child, which reaches past its
 * parent's right and bottom edges and is cut there; the front window, created last, covers the back window's top right
 * corner. The windows' thread reads the pixels back with GetDC(NULL) and GetPixel: each window's colour where it shows,
 * the front window over the back one, the child cut at its parent's edge and each text's ink in its window's middle.
 * Every failed check is printed to standard output; the exit code is their number.
 */
#include "user32_check.h"

#define BACK_COLOUR RGB(0x20, 0x40, 0xA0)
#define FRONT_COLOUR RGB(0x30, 0xA0, 0x50)
#define CHILD_COLOUR RGB(0xF0, 0xA0, 0x30)
#define WHITE RGB(0xFF, 0xFF, 0xFF)
#define BLACK RGB(0x00, 0x00, 0x00)

/* What one window paints: its ground, its text and the text's colour. */
struct look {
    COLORREF ground;
    COLORREF ink;
    const char *text;
};

static const struct look back_look = {BACK_COLOUR, WHITE, "Back window"};
static const struct look front_look = {FRONT_COLOUR, BLACK, "Front window"};
static const struct look child_look = {CHILD_COLOUR, BLACK, "Child"};

static int paints;

static LRESULT CALLBACK look_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_NCCREATE)
        SetWindowLongA(hwnd, GWL_USERDATA, (LONG)((CREATESTRUCTA *)l)->lpCreateParams);
    if (msg == WM_PAINT) {
        const struct look *look = (const struct look *)GetWindowLongA(hwnd, GWL_USERDATA);
        PAINTSTRUCT ps;
        RECT client;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH ground = CreateSolidBrush(look->ground);
        ++paints;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, ground);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, look->ink);
        DrawTextA(dc, look->text, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(hwnd, &ps);
        DeleteObject(ground);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

static HDC screen;

static COLORREF screen_pixel(int x, int y)
{
    return GetPixel(screen, x, y) & 0xFFFFFF;
}

/* Every pixel of the screen box [left, right) x [top, bottom) has the ground's colour (no ink of a text there). */
static int plain(int left, int top, int right, int bottom, COLORREF ground)
{
    int x, y;
    for (y = top; y < bottom; ++y)
        for (x = left; x < right; ++x)
            if (screen_pixel(x, y) != ground)
                return 0;
    return 1;
}

/* Each window where it alone shows; the front window over the back one; the child cut at its parent's edge; the ink of
   each text in the middle of its window's client area. */
static void check_screen(COLORREF desktop)
{
    CHECK(screen_pixel(80, 80) == BACK_COLOUR && screen_pixel(319, 339) == BACK_COLOUR);
    CHECK(screen_pixel(699, 40) == FRONT_COLOUR && screen_pixel(600, 199) == FRONT_COLOUR);
    CHECK(screen_pixel(400, 80) == FRONT_COLOUR && screen_pixel(479, 199) == FRONT_COLOUR);
    CHECK(screen_pixel(399, 80) == BACK_COLOUR && screen_pixel(479, 200) == BACK_COLOUR);
    CHECK(screen_pixel(320, 230) == CHILD_COLOUR && screen_pixel(479, 339) == CHILD_COLOUR);
    CHECK(screen_pixel(319, 230) == BACK_COLOUR && screen_pixel(320, 229) == BACK_COLOUR);
    CHECK(screen_pixel(480, 300) == desktop && screen_pixel(400, 340) == desktop);
    CHECK(screen_pixel(79, 80) == desktop && screen_pixel(700, 100) == desktop);
    /* The texts' ink (smoothed glyphs, so not of one colour) round the middles of the client areas: the back window's (280, 210), the front
       window's (550, 120), the child's (430, 305); none beside them. */
    CHECK(!plain(260, 200, 300, 220, BACK_COLOUR) && plain(80, 80, 240, 340, BACK_COLOUR));
    CHECK(!plain(530, 110, 570, 130, FRONT_COLOUR) && plain(400, 140, 700, 200, FRONT_COLOUR));
    CHECK(!plain(410, 295, 450, 315, CHILD_COLOUR) && plain(320, 230, 480, 290, CHILD_COLOUR));
}

/*
 * The windows' thread: makes and paints the windows, checks the screen and ends the process itself. A thread that
 * ends destroys its windows (and the desktop paints over them), so the windows' own thread calls ExitProcess: the
 * process ends with it, and the windows stay on the display.
 */
static DWORD WINAPI window_thread(LPVOID unused)
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    HWND back, front, child;
    COLORREF desktop;
    screen = GetDC(NULL);
    desktop = screen_pixel(500, 300);

    CHECK(register_class("Look", look_proc, NULL, NULL) != 0);

    /* Back: screen (80, 80)-(480, 340), shown and painted first. The child, made visible in the painted back window,
       needs a paint of its own: screen (320, 230)-(540, 380), cut to (320, 230)-(480, 340). Front: screen
       (400, 40)-(700, 200), over the back window's (400, 80)-(480, 200). */
    back = CreateWindowExA(0, "Look", "Back", WS_POPUP | WS_VISIBLE, 80, 80, 400, 260, NULL, NULL, instance,
                           (void *)&back_look);
    UpdateWindow(back);
    pump();
    CHECK(paints == 1);
    child = CreateWindowExA(0, "Look", "Child", WS_CHILD | WS_VISIBLE, 240, 150, 220, 150, back, NULL, instance,
                            (void *)&child_look);
    pump();
    CHECK(paints == 2);
    front = CreateWindowExA(0, "Look", "Front", WS_POPUP | WS_VISIBLE, 400, 40, 300, 160, NULL, NULL, instance,
                            (void *)&front_look);
    CHECK(back != NULL && child != NULL && front != NULL);
    UpdateWindow(front);
    pump();
    CHECK(paints == 3);

    check_screen(desktop);
    ReleaseDC(NULL, screen);
    ExitProcess((UINT)check_finish("user32_screenshot"));
    return 0;
}

int main(void)
{
    HANDLE thread;
    check_start();
    thread = CreateThread(NULL, 0, window_thread, NULL, 0, NULL);
    CHECK(thread != NULL);
    if (thread != NULL)
        WaitForSingleObject(thread, INFINITE);
    return check_finish("user32_screenshot");
}
