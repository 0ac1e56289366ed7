/*
 * gdi32 regions and clipping, checked from inside the guest: CreateRectRgn's empty and
 * normalised rectangles, CombineRgn's rectangle lists read back with GetRegionData (the
 * three-rectangle OR, RGN_XOR, a hole cut with RGN_DIFF, RGN_COPY, an AND of regions that do
 * not meet), OffsetRgn and GetRgnBox, and the clip calls of a display DC kept across
 * SaveDC / RestoreDC. Every failed check is printed to standard output; the exit code is
 * their number.
 */
#include "guest_check.h"

static union {
    RGNDATA data;
    BYTE bytes[sizeof(RGNDATAHEADER) + 16 * sizeof(RECT)];
} buffer;

static RECT rect(LONG left, LONG top, LONG right, LONG bottom)
{
    RECT r;
    r.left = left;
    r.top = top;
    r.right = right;
    r.bottom = bottom;
    return r;
}

static int same_rect(const RECT *x, const RECT *y)
{
    return x->left == y->left && x->top == y->top && x->right == y->right && x->bottom == y->bottom;
}

/* The region's RGNDATA holds exactly the n rectangles, in order, and their bound. */
static int has_rects(HRGN region, const RECT *rects, DWORD n)
{
    DWORD size = GetRegionData(region, 0, NULL);
    const RECT *got = (const RECT *)buffer.data.Buffer;
    DWORD i;
    if (size != sizeof(RGNDATAHEADER) + n * sizeof(RECT) || size > sizeof buffer)
        return 0;
    if (GetRegionData(region, size, &buffer.data) != size)
        return 0;
    if (buffer.data.rdh.dwSize != 32 || buffer.data.rdh.iType != RDH_RECTANGLES ||
        buffer.data.rdh.nCount != n || buffer.data.rdh.nRgnSize != n * sizeof(RECT))
        return 0;
    for (i = 0; i < n; ++i)
        if (!same_rect(&got[i], &rects[i]))
            return 0;
    return 1;
}

static HRGN combined(const RECT *a, const RECT *b, int mode, int *result)
{
    HRGN first = CreateRectRgn(a->left, a->top, a->right, a->bottom);
    HRGN second = CreateRectRgn(b->left, b->top, b->right, b->bottom);
    HRGN dest = CreateRectRgn(0, 0, 1, 1);
    *result = CombineRgn(dest, first, second, mode);
    DeleteObject(first);
    DeleteObject(second);
    return dest;
}

int main(void)
{
    RECT box, a = rect(0, 0, 10, 10), b = rect(5, 5, 15, 15);
    HRGN region;
    HDC dc;
    int result;

    check_start();

    /* Creation. */
    region = CreateRectRgn(10, 10, 10, 50);
    CHECK(GetRgnBox(region, &box) == NULLREGION && same_rect(&box, &(RECT){0, 0, 0, 0}));
    CHECK(OffsetRgn(region, 3, 4) == NULLREGION);
    CHECK(GetRegionData(region, 0, NULL) == 32);
    DeleteObject(region);
    region = CreateRectRgn(30, 40, 10, 20);
    CHECK(GetRgnBox(region, &box) == SIMPLEREGION && same_rect(&box, &(RECT){10, 20, 30, 40}));
    CHECK(OffsetRgn(region, -10, 5) == SIMPLEREGION);
    CHECK(has_rects(region, &(RECT){0, 25, 20, 45}, 1));
    DeleteObject(region);

    /* The combinations, one rectangle per row run, equal runs of rows merged. */
    {
        static const RECT or3[] = {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}};
        static const RECT xor4[] = {{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}};
        static const RECT hole[] = {{0, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {0, 20, 30, 30}};
        static const RECT and1[] = {{5, 5, 10, 10}};
        RECT side = rect(10, 0, 20, 10), big = rect(0, 0, 30, 30), middle = rect(10, 10, 20, 20);
        RECT away = rect(50, 50, 60, 60);
        HRGN copy;

        region = combined(&a, &b, RGN_OR, &result);
        CHECK(result == COMPLEXREGION && has_rects(region, or3, 3));
        CHECK(GetRgnBox(region, &box) == COMPLEXREGION && same_rect(&box, &(RECT){0, 0, 15, 15}));
        copy = CreateRectRgn(0, 0, 0, 0);
        CHECK(CombineRgn(copy, region, NULL, RGN_COPY) == COMPLEXREGION && has_rects(copy, or3, 3));
        DeleteObject(copy);
        DeleteObject(region);

        region = combined(&a, &side, RGN_OR, &result);
        CHECK(result == SIMPLEREGION && has_rects(region, &(RECT){0, 0, 20, 10}, 1));
        DeleteObject(region);

        region = combined(&a, &b, RGN_XOR, &result);
        CHECK(result == COMPLEXREGION && has_rects(region, xor4, 4));
        DeleteObject(region);

        region = combined(&big, &middle, RGN_DIFF, &result);
        CHECK(result == COMPLEXREGION && has_rects(region, hole, 4));
        DeleteObject(region);

        region = combined(&a, &b, RGN_AND, &result);
        CHECK(result == SIMPLEREGION && has_rects(region, and1, 1));
        DeleteObject(region);

        region = combined(&a, &away, RGN_AND, &result);
        CHECK(result == NULLREGION && has_rects(region, NULL, 0));
        CHECK(GetRgnBox(region, &box) == NULLREGION && same_rect(&box, &(RECT){0, 0, 0, 0}));
        DeleteObject(region);
    }

    /* A short buffer and a handle that is no region are refused. */
    region = CreateRectRgn(0, 0, 5, 5);
    CHECK(GetRegionData(region, 47, &buffer.data) == 0 && GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(CombineRgn(region, region, (HRGN)GetStockObject(WHITE_BRUSH), RGN_OR) == ERROR);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);
    DeleteObject(region);

    /* Clipping a display DC: the whole surface at first, then a rectangle with a hole. */
    dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
    CHECK(dc != NULL);
    CHECK(GetClipBox(dc, &box) == SIMPLEREGION && box.left == 0 && box.top == 0);
    CHECK(box.right == GetDeviceCaps(dc, HORZRES) && box.bottom == GetDeviceCaps(dc, VERTRES));
    CHECK(IntersectClipRect(dc, 10, 10, 100, 50) == SIMPLEREGION);
    CHECK(ExcludeClipRect(dc, 20, 20, 30, 30) == COMPLEXREGION);
    CHECK(GetClipBox(dc, &box) == COMPLEXREGION && same_rect(&box, &(RECT){10, 10, 100, 50}));
    CHECK(RectVisible(dc, &box) == TRUE);
    CHECK(SaveDC(dc) == 1);
    CHECK(IntersectClipRect(dc, 500, 500, 600, 600) == NULLREGION);
    CHECK(GetClipBox(dc, &box) == NULLREGION && same_rect(&box, &(RECT){0, 0, 0, 0}));
    CHECK(RestoreDC(dc, -1) == TRUE);
    CHECK(GetClipBox(dc, &box) == COMPLEXREGION && same_rect(&box, &(RECT){10, 10, 100, 50}));
    CHECK(GetClipBox(dc, NULL) == ERROR && GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(DeleteDC(dc) == TRUE);
    return check_finish("gdi32_regions");
}
