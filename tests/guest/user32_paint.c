/*
 * user32's update regions, painting and window DCs checked from inside the guest, with the pixels read back from the
 * display through GetDC(NULL) and GetPixel: two invalidations give one WM_PAINT whose rcPaint is their bounding box
 * and whose DC draws only inside the two rectangles; DefWindowProc erases with the class brush; a window covered by a
 * sibling above, a parent's visible children, a rectangle outside the window, BeginPaint without update region;
 * UpdateWindow, RedrawWindow and hiding a window paint before they return; InvalidateRect(NULL) reaches every window;
 * GetDC and ReleaseDC; FillRect, FrameRect and InvertRect; SetWindowRgn clipping after the app deleted its region.
 * Every failed check is printed to standard output; the exit code is their number.
 */
#include "user32_check.h"

#define BLUE RGB(0, 0, 255)
#define RED RGB(255, 0, 0)
#define GREEN RGB(0, 255, 0)

static HWND main_window;
static int paints;           /* WM_PAINT received by main_window */
static int paint_with_red;   /* the WM_PAINT handler fills its client area red through the BeginPaint DC */
static PAINTSTRUCT last_paint;
static HBRUSH red_brush;

static LRESULT CALLBACK paint_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (msg == WM_PAINT && hwnd == main_window) {
        RECT all;
        ++paints;
        BeginPaint(hwnd, &last_paint);
        if (paint_with_red) {
            GetClientRect(hwnd, &all);
            FillRect(last_paint.hdc, &all, red_brush);
        }
        EndPaint(hwnd, &last_paint);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, w, l);
}

/* The colour of the desktop pixel, without the alpha byte. */
static COLORREF screen_pixel(int x, int y)
{
    return GetPixel(GetDC(NULL), x, y) & 0xFFFFFF;
}

static int has_update(HWND hwnd, RECT *box)
{
    RECT scratch;
    return GetUpdateRect(hwnd, box != NULL ? box : &scratch, FALSE);
}

static int same_rect(const RECT *r, int left, int top, int right, int bottom)
{
    return r->left == left && r->top == top && r->right == right && r->bottom == bottom;
}

static HWND make_window(const char *klass, DWORD style, int x, int y, int w, int h, HWND parent)
{
    return CreateWindowExA(0, klass, "", style, x, y, w, h, parent, NULL, GetModuleHandleA(NULL), NULL);
}

int main(void)
{
    RECT r, box;
    HDC dc;
    HRGN region;
    HWND cover, parent, child;
    COLORREF window_color = GetSysColor(COLOR_WINDOW) & 0xFFFFFF;
    int i;
    check_start();
    red_brush = CreateSolidBrush(RED);

    CHECK(register_class("PaintBlue", paint_proc, CreateSolidBrush(BLUE), NULL) != 0);
    CHECK(register_class("PaintSystem", paint_proc, (HBRUSH)(COLOR_WINDOW + 1), NULL) != 0);

    /* Shown: one WM_PAINT, whose BeginPaint erased the whole window blue through DefWindowProc. */
    main_window = make_window("PaintBlue", WS_OVERLAPPED, 50, 50, 200, 150, NULL);
    CHECK(main_window != NULL);
    ShowWindow(main_window, SW_SHOW);
    pump();
    CHECK(paints == 1);
    CHECK(last_paint.fErase == FALSE && same_rect(&last_paint.rcPaint, 0, 0, 200, 150));
    CHECK(screen_pixel(50, 50) == BLUE && screen_pixel(249, 199) == BLUE);
    CHECK(!has_update(main_window, NULL));

    /* Two invalidations, one WM_PAINT: rcPaint is the bounding box, the DC is clipped to the two rectangles. */
    paints = 0;
    paint_with_red = 1;
    SetRect(&r, 10, 10, 30, 30);
    CHECK(InvalidateRect(main_window, &r, FALSE));
    SetRect(&r, 50, 40, 70, 60);
    CHECK(InvalidateRect(main_window, &r, FALSE));
    CHECK(has_update(main_window, &box) && same_rect(&box, 10, 10, 70, 60));
    pump();
    CHECK(paints == 1);
    CHECK(same_rect(&last_paint.rcPaint, 10, 10, 70, 60) && last_paint.fErase == FALSE);
    CHECK(screen_pixel(60, 60) == RED && screen_pixel(79, 79) == RED && screen_pixel(100, 90) == RED);
    CHECK(screen_pixel(80, 60) == BLUE && screen_pixel(60, 80) == BLUE && screen_pixel(59, 59) == BLUE);
    CHECK(screen_pixel(120, 110) == BLUE);
    CHECK(!has_update(main_window, NULL) && pump() == 0);

    /* BeginPaint without update region: rcPaint empty, fErase 0, and its DC draws nothing. */
    paints = 0;
    CHECK(UpdateWindow(main_window) && paints == 0);
    SendMessageA(main_window, WM_PAINT, 0, 0);
    CHECK(paints == 1 && same_rect(&last_paint.rcPaint, 0, 0, 0, 0) && last_paint.fErase == FALSE);
    CHECK(screen_pixel(150, 150) == BLUE);

    /* UpdateWindow and RedrawWindow paint before they return; with erase, DefWindowProc erases and fErase is 0. */
    paints = 0;
    paint_with_red = 0;
    SetRect(&r, 0, 0, 10, 10);
    InvalidateRect(main_window, &r, TRUE);
    CHECK(UpdateWindow(main_window) && paints == 1 && last_paint.fErase == FALSE);
    CHECK(screen_pixel(50, 50) == BLUE && screen_pixel(60, 60) == RED);
    CHECK(RedrawWindow(main_window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW) && paints == 2);
    CHECK(screen_pixel(60, 60) == BLUE && !has_update(main_window, NULL));

    /* An lpRect outside the window gives no update region; InvalidateRect(NULL) reaches every window. */
    SetRect(&r, 300, 300, 400, 400);
    InvalidateRect(main_window, &r, FALSE);
    CHECK(!has_update(main_window, NULL));
    CHECK(InvalidateRect(NULL, NULL, FALSE));
    CHECK(has_update(main_window, &box) && same_rect(&box, 0, 0, 200, 150));
    pump();

    /* A sibling above covering the window: nothing of it is invalid. Hiding the sibling repaints the window. */
    cover = make_window("PaintSystem", WS_POPUP, 40, 40, 220, 170, NULL);
    ShowWindow(cover, SW_SHOWNA);
    pump();
    CHECK(screen_pixel(60, 60) == window_color);
    InvalidateRect(main_window, NULL, FALSE);
    CHECK(!has_update(main_window, NULL));
    paints = 0;
    ShowWindow(cover, SW_HIDE);
    CHECK(paints == 1 && screen_pixel(60, 60) == BLUE);
    DestroyWindow(cover);
    pump();

    /* A parent's visible children: without erase they keep no update region, with erase each gets its part. */
    parent = make_window("PaintSystem", WS_POPUP, 300, 300, 200, 200, NULL);
    child = make_window("PaintSystem", WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, parent);
    ShowWindow(parent, SW_SHOWNA);
    pump();
    InvalidateRect(parent, NULL, FALSE);
    CHECK(has_update(parent, &box) && same_rect(&box, 0, 0, 200, 200) && !has_update(child, NULL));
    SetRect(&r, 0, 0, 40, 40);
    InvalidateRect(parent, &r, TRUE);
    CHECK(has_update(child, &box) && same_rect(&box, 0, 0, 20, 20));
    pump();
    CHECK(!has_update(parent, NULL) && !has_update(child, NULL));
    DestroyWindow(parent);
    pump();

    /* Window DCs: GetDC gives the same DC twice, ReleaseDC answers 1 for what GetDC gave. */
    dc = GetDC(main_window);
    CHECK(dc != NULL && GetDC(main_window) == dc && GetWindowDC(main_window) == dc);
    CHECK(ReleaseDC(main_window, dc) == 1);
    CHECK(ReleaseDC(NULL, GetDC(NULL)) == 1);
    CHECK(ReleaseDC(main_window, GetDC(NULL)) == 0);
    SetLastError(0);
    CHECK(GetDC((HWND)0x3FF0) == NULL && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);

    /* FillRect, FrameRect and InvertRect through the window DC (window coordinates). */
    {
        static const struct {
            int x, y;
            COLORREF color;
        } frame_pixels[] = {
            {10, 10, GREEN}, {29, 10, GREEN}, {10, 24, GREEN}, {29, 24, GREEN}, {20, 10, GREEN},
            {10, 17, GREEN}, {11, 11, BLUE},  {28, 23, BLUE},  {30, 10, BLUE},  {20, 25, BLUE},
        };
        HBRUSH green = CreateSolidBrush(GREEN);
        SetRect(&r, 10, 10, 30, 25);
        CHECK(FrameRect(dc, &r, green));
        for (i = 0; i < (int)(sizeof frame_pixels / sizeof frame_pixels[0]); ++i)
            check(screen_pixel(50 + frame_pixels[i].x, 50 + frame_pixels[i].y) == frame_pixels[i].color,
                  "FrameRect pixel table", __LINE__);
        SetRect(&r, 40, 10, 50, 20);
        CHECK(FillRect(dc, &r, (HBRUSH)(COLOR_WINDOW + 1)) && screen_pixel(95, 65) == window_color);
        CHECK(FillRect(dc, &r, (HBRUSH)GetStockObject(NULL_BRUSH)) && screen_pixel(95, 65) == window_color);
        CHECK(FillRect(dc, &r, green) && InvertRect(dc, &r));
        CHECK(screen_pixel(95, 65) == RGB(255, 0, 255) && screen_pixel(100, 65) == BLUE);
        SetLastError(0);
        CHECK(!FillRect(dc, NULL, green) && GetLastError() == ERROR_INVALID_PARAMETER);
        CHECK(!FillRect((HDC)0x1234, &r, green));
        DeleteObject(green);
    }

    /* SetWindowRgn clips the window DC to its own copy of the region: the app deletes its handle at once. */
    region = CreateRectRgn(0, 0, 20, 20);
    CHECK(SetWindowRgn(main_window, region, FALSE));
    DeleteObject(region);
    SetRect(&r, 0, 0, 100, 100);
    FillRect(dc, &r, red_brush);
    CHECK(screen_pixel(55, 55) == RED && screen_pixel(75, 75) == BLUE);
    CHECK(SetWindowRgn(main_window, NULL, FALSE));
    FillRect(dc, &r, red_brush);
    CHECK(screen_pixel(75, 75) == RED);

    DestroyWindow(main_window);
    pump();
    return check_finish("user32_paint");
}
