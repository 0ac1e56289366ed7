/*
 * user32 icons, cursors and resource loaders checked from inside the guest (exit code = failed checks): windres ICON,
 * CURSOR, BITMAP and STRINGTABLE resources loaded and drawn into a 32-bit DIB section whose pixels are read back,
 * the system cursors and the cursor calls, LoadStringA's truncation and the accelerator stubs.
 */
#include "guest_check.h"

#define IDI_GROUP 101
#define IDC_ARROWS 102
#define IDB_GRAY 201
#define IDB_MONO 202
#define IDB_FEW_COLORS 203
#define IDB_SHORT 204

#define GREEN 0x0000FF00u
#define RED 0x00FF0000u
#define BLUE 0x000000FFu
#define YELLOW 0x00FFFF00u
#define WHITE 0x00FFFFFFu
#define BLACK 0x00000000u

static HDC canvas;
static DWORD *pixels; /* 64 x 64, top-down */

static void fill_green(void)
{
    int i;
    for (i = 0; i < 64 * 64; ++i)
        pixels[i] = GREEN;
}

static DWORD at(int x, int y)
{
    return pixels[y * 64 + x] & 0x00FFFFFFu;
}

static void make_canvas(void)
{
    BITMAPINFO info;
    BYTE *bytes = (BYTE *)&info;
    unsigned i;
    void *bits = NULL;
    for (i = 0; i < sizeof info; ++i)
        bytes[i] = 0;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 64;
    info.bmiHeader.biHeight = -64;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    canvas = CreateCompatibleDC(NULL);
    SelectObject(canvas, CreateDIBSection(canvas, &info, DIB_RGB_COLORS, &bits, NULL, 0));
    pixels = (DWORD *)bits;
    CHECK(canvas != NULL && pixels != NULL);
}

/* The bits of a DIB section returned by LoadBitmapA, and its size. */
static const BYTE *dib_bits(HBITMAP bitmap, DIBSECTION *ds)
{
    if (bitmap == NULL || GetObjectA(bitmap, sizeof *ds, ds) != sizeof *ds)
        return NULL;
    return (const BYTE *)ds->dsBm.bmBits;
}

static void test_bitmaps(HINSTANCE self)
{
    DIBSECTION ds;
    const BYTE *bits;
    int x, y, bad = 0;

    /* 8 bits, 100 x 50, a full colour table: the bits are the resource's 50 rows of 100 bytes. */
    bits = dib_bits(LoadBitmapA(self, MAKEINTRESOURCEA(IDB_GRAY)), &ds);
    CHECK(bits != NULL);
    if (bits != NULL) {
        CHECK(ds.dsBm.bmWidth == 100 && ds.dsBm.bmHeight == 50 && ds.dsBm.bmBitsPixel == 8);
        for (y = 0; y < 50; ++y)
            for (x = 0; x < 100; ++x)
                bad += bits[y * 100 + x] != (BYTE)(x + 3 * y);
        CHECK(bad == 0);
    }
    /* 1 bit, 33 wide: rows of 8 bytes. */
    bits = dib_bits(LoadBitmapA(self, MAKEINTRESOURCEA(IDB_MONO)), &ds);
    CHECK(bits != NULL && ds.dsBm.bmWidthBytes == 8);
    if (bits != NULL)
        CHECK(bits[0] == 0xAA && bits[1] == 0x55 && bits[2] == 0x80 && bits[8] == 0x0F && bits[9] == 0xF0);
    /* biClrUsed 4: the pixels start after four colours, not 256. */
    bits = dib_bits(LoadBitmapA(self, MAKEINTRESOURCEA(IDB_FEW_COLORS)), &ds);
    CHECK(bits != NULL);
    if (bits != NULL) {
        CHECK(bits[0] == 0 && bits[1] == 1 && bits[2] == 2 && bits[3] == 3);
        CHECK(bits[4] == 3 && bits[5] == 2 && bits[6] == 1 && bits[7] == 0);
    }
    /* Pixels past the end of the resource: no bitmap. */
    SetLastError(0);
    CHECK(LoadBitmapA(self, MAKEINTRESOURCEA(IDB_SHORT)) == NULL);
    CHECK(GetLastError() == ERROR_RESOURCE_DATA_NOT_FOUND);
    SetLastError(0);
    CHECK(LoadBitmapA(self, MAKEINTRESOURCEA(999)) == NULL);
    CHECK(GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND);
    CHECK(LoadImageA(self, "x.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE) == NULL);
}

struct draw_case {
    int cx, cy;
    UINT flags;
    int use_draw_icon;
    int x, y;
    DWORD expected;
};

static void test_icons(HINSTANCE self)
{
    /* The group holds a 16 x 16 solid yellow image, then a 32 x 32 one: red left half, blue right half, its top-left
     * 8 x 8 transparent. */
    static const struct draw_case cases[] = {
        {32, 32, DI_NORMAL, 0, 0, 0, GREEN},     /* transparent: the canvas shows */
        {32, 32, DI_NORMAL, 0, 10, 10, RED},
        {32, 32, DI_NORMAL, 0, 20, 20, BLUE},
        {32, 32, DI_NORMAL, 0, 31, 31, BLUE},
        {32, 32, DI_NORMAL, 0, 32, 32, GREEN},   /* outside the 32 x 32 rectangle */
        {24, 24, DI_NORMAL, 0, 0, 0, YELLOW},    /* no 24 x 24 image: the first one */
        {24, 24, DI_NORMAL, 0, 15, 15, YELLOW},
        {0, 0, DI_NORMAL, 0, 15, 15, YELLOW},    /* 0 x 0 without DI_DEFAULTSIZE: the first image at its size */
        {0, 0, DI_NORMAL, 0, 16, 16, GREEN},
        {0, 0, 0, 1, 0, 0, GREEN},               /* DrawIcon: 32 x 32, the second image */
        {0, 0, 0, 1, 10, 10, RED},
        {0, 0, 0, 1, 31, 20, BLUE},
        {0, 0, 0, 1, 33, 33, GREEN},
    };
    HICON icon = LoadIconA(self, MAKEINTRESOURCEA(IDI_GROUP));
    HICON named = LoadIconA(self, "NAMED");
    unsigned i;
    CHECK(icon != NULL && named != NULL && icon != named);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct draw_case *c = &cases[i];
        BOOL drawn;
        fill_green();
        drawn = c->use_draw_icon ? DrawIcon(canvas, 0, 0, icon)
                                 : DrawIconEx(canvas, 0, 0, icon, c->cx, c->cy, 0, NULL, c->flags);
        GdiFlush();
        CHECK(drawn);
        if (at(c->x, c->y) != c->expected) {
            CHECK(!"draw case");
            print("  case ");
            print_number(i);
            print("\r\n");
        }
    }
    /* Drawn at an offset with the name form. */
    fill_green();
    CHECK(DrawIconEx(canvas, 20, 20, named, 32, 32, 0, NULL, DI_NORMAL));
    CHECK(at(20, 20) == GREEN && at(30, 30) == RED && at(45, 45) == BLUE && at(19, 30) == GREEN);
    CHECK(DestroyIcon(icon));
    CHECK(DestroyIcon(named));
    SetLastError(0);
    CHECK(!DestroyIcon(named) && GetLastError() == ERROR_INVALID_HANDLE);
    CHECK(!DrawIconEx(canvas, 0, 0, named, 32, 32, 0, NULL, DI_NORMAL));
    SetLastError(0);
    CHECK(LoadIconA(self, MAKEINTRESOURCEA(4242)) == NULL);
    CHECK(GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND);

    /* The system icons are icon objects that DrawIcon draws as a 32 x 32 black square. */
    icon = LoadIconA(NULL, IDI_APPLICATION);
    CHECK(icon != NULL);
    fill_green();
    CHECK(DrawIcon(canvas, 0, 0, icon));
    CHECK(at(0, 0) == BLACK && at(31, 31) == BLACK && at(32, 32) == GREEN);
}

static void test_cursors(HINSTANCE self)
{
    HCURSOR wait = LoadCursorA(NULL, IDC_WAIT);
    HCURSOR arrow = LoadCursorA(NULL, IDC_ARROW);
    HCURSOR own = LoadCursorA(self, MAKEINTRESOURCEA(IDC_ARROWS));
    POINT point;
    RECT clip;

    CHECK(wait != NULL && arrow != NULL && wait != arrow);
    CHECK(LoadCursorA(NULL, IDC_WAIT) == wait);
    CHECK(LoadCursorW(NULL, (LPCWSTR)IDC_WAIT) == wait);
    CHECK(LoadCursorA(NULL, MAKEINTRESOURCEA(12345)) == NULL);
    CHECK(SetCursor(wait) == NULL);
    CHECK(SetCursor(arrow) == wait);
    CHECK(GetCursor() == arrow);
    CHECK(ShowCursor(FALSE) == -1);
    CHECK(ShowCursor(FALSE) == -2);
    CHECK(ShowCursor(TRUE) == -1);
    /* A system cursor survives DestroyCursor and draws nothing. */
    CHECK(DestroyCursor(arrow));
    CHECK(LoadCursorA(NULL, IDC_ARROW) == arrow);
    fill_green();
    CHECK(DrawIcon(canvas, 0, 0, arrow));
    CHECK(at(0, 0) == GREEN);
    /* A resource cursor is drawn with the cursor layout: white left half, black right half. */
    CHECK(own != NULL);
    fill_green();
    CHECK(DrawIcon(canvas, 0, 0, own));
    CHECK(at(0, 0) == WHITE && at(15, 31) == WHITE && at(16, 0) == BLACK && at(31, 31) == BLACK && at(32, 0) == GREEN);
    CHECK(DestroyCursor(own));
    CHECK(SetCursorPos(5, 5));
    CHECK(GetCursorPos(&point));
    CHECK(ClipCursor(NULL));
    CHECK(GetClipCursor(&clip));
    CHECK(clip.left == 0 && clip.top == 0 && clip.right == GetSystemMetrics(SM_CXSCREEN) &&
          clip.bottom == GetSystemMetrics(SM_CYSCREEN));
    SetLastError(0);
    CHECK(!GetCursorPos(NULL) && GetLastError() == ERROR_INVALID_PARAMETER);
}

struct string_case {
    UINT id;
    int size;
    int expected;
    const char *text;
};

static void test_strings(HINSTANCE self)
{
    static const struct string_case cases[] = {
        {1, 100, 5, "Hello"},
        {1, 6, 5, "Hello"},
        {1, 5, 4, "Hell"}, /* cut, terminated */
        {1, 2, 1, "H"},
        {1, 1, 0, ""},
        {17, 100, 12, "Second block"}, /* block 2, index 1 */
        {2, 100, 0, ""},               /* no such string in a present block */
    };
    char buffer[101];
    unsigned i;
    int j;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int n;
        for (j = 0; j < 101; ++j)
            buffer[j] = 'x';
        n = LoadStringA(self, cases[i].id, buffer, cases[i].size);
        if (n != cases[i].expected || !same(buffer, cases[i].text, (DWORD)n + 1)) {
            CHECK(!"string case");
            print("  case ");
            print_number(i);
            print("\r\n");
        }
        CHECK(buffer[cases[i].size] == 'x'); /* nothing past the buffer */
    }
    /* Three Japanese characters: under code page 932 two bytes each, and a cut keeps whole characters only. */
    if (GetACP() == 932) {
        print("code page: 932\r\n");
        CHECK(LoadStringA(self, 4, buffer, 100) == 6);
        CHECK(LoadStringA(self, 4, buffer, 6) == 4 && buffer[4] == '\0' && (BYTE)buffer[0] == 0x93);
        CHECK(LoadStringA(self, 4, buffer, 2) == 0 && buffer[0] == '\0');
    } else {
        CHECK(LoadStringA(self, 4, buffer, 100) == 3);
        CHECK(LoadStringA(self, 4, buffer, 3) == 2 && buffer[2] == '\0');
    }
    SetLastError(0);
    CHECK(LoadStringA(self, 1000, buffer, 100) == 0 && buffer[0] == '\0');
    CHECK(GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND);
}

static void test_accelerators(HINSTANCE self)
{
    MSG msg;
    ACCEL accel;
    accel.fVirt = FVIRTKEY;
    accel.key = 'A';
    accel.cmd = 1;
    msg.hwnd = NULL;
    msg.message = WM_KEYDOWN;
    msg.wParam = 'A';
    msg.lParam = 0;
    CHECK(CreateAcceleratorTableA(&accel, 1) == NULL);
    CHECK(LoadAcceleratorsA(self, "KEYS") == NULL);
    CHECK(LoadAcceleratorsW(self, (LPCWSTR)MAKEINTRESOURCEA(7)) == NULL);
    CHECK(TranslateAcceleratorA(NULL, NULL, &msg) == 0);
    CHECK(TranslateAcceleratorW(NULL, NULL, &msg) == 0);
}

int main(void)
{
    HINSTANCE self = GetModuleHandleA(NULL);
    check_start();
    make_canvas();
    test_bitmaps(self);
    test_icons(self);
    test_cursors(self);
    test_strings(self);
    test_accelerators(self);
    return check_finish("user32_icon");
}
