/*
 * user32's rectangle functions over a table of cases (a destination may be a source; NULL rectangles give FALSE and
 * ERROR_INVALID_PARAMETER), and DrawText into the program's own DIB section: '&' prefixes, line ends and the
 * DT_CALCRECT rectangle, the heights of the three wrapping modes (DT_SINGLELINE never wraps, DT_WORDBREAK wraps at
 * spaces, neither wraps at the character that crosses the right edge), DT_VCENTER placing one line in the middle, and
 * the horizontal alignments, read back pixel by pixel. Every failed check is printed to standard output; the exit
 * code is their number.
 */
#include "guest_check.h"

enum { COPY, EQUAL, INFLATE, INTERSECT, IS_EMPTY, OFFSET, PT_IN, SET, SET_EMPTY, SUBTRACT, UNION };

static const struct {
    int op;
    RECT a, b;   /* first and second operand (the destination starts as a) */
    int x, y;    /* dx and dy, or the point */
    BOOL result;
    RECT expected; /* the destination afterwards */
} cases[] = {
    {COPY, {1, 2, 3, 4}, {5, 6, 7, 8}, 0, 0, TRUE, {5, 6, 7, 8}},
    {EQUAL, {1, 2, 3, 4}, {1, 2, 3, 4}, 0, 0, TRUE, {1, 2, 3, 4}},
    {EQUAL, {1, 2, 3, 4}, {1, 2, 3, 5}, 0, 0, FALSE, {1, 2, 3, 4}},
    {INFLATE, {10, 10, 20, 20}, {0}, 2, -3, TRUE, {8, 13, 22, 17}},
    {INTERSECT, {0, 0, 10, 10}, {5, 5, 20, 20}, 0, 0, TRUE, {5, 5, 10, 10}},
    {INTERSECT, {0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0, FALSE, {0, 0, 0, 0}},
    {IS_EMPTY, {0, 0, 0, 5}, {0}, 0, 0, TRUE, {0, 0, 0, 5}},
    {IS_EMPTY, {5, 0, 1, 1}, {0}, 0, 0, TRUE, {5, 0, 1, 1}},
    {IS_EMPTY, {0, 0, 1, 1}, {0}, 0, 0, FALSE, {0, 0, 1, 1}},
    {OFFSET, {1, 2, 3, 4}, {0}, -1, 10, TRUE, {0, 12, 2, 14}},
    {PT_IN, {0, 0, 10, 10}, {0}, 0, 0, TRUE, {0, 0, 10, 10}},
    {PT_IN, {0, 0, 10, 10}, {0}, 9, 9, TRUE, {0, 0, 10, 10}},
    {PT_IN, {0, 0, 10, 10}, {0}, 10, 5, FALSE, {0, 0, 10, 10}},
    {PT_IN, {0, 0, 10, 10}, {0}, 5, 10, FALSE, {0, 0, 10, 10}},
    {SET, {9, 9, 9, 9}, {1, 2, 3, 4}, 0, 0, TRUE, {1, 2, 3, 4}},
    {SET_EMPTY, {9, 9, 9, 9}, {0}, 0, 0, TRUE, {0, 0, 0, 0}},
    {SUBTRACT, {0, 0, 10, 10}, {0, 0, 10, 4}, 0, 0, TRUE, {0, 4, 10, 10}},
    {SUBTRACT, {0, 0, 10, 10}, {0, 6, 10, 12}, 0, 0, TRUE, {0, 0, 10, 6}},
    {SUBTRACT, {0, 0, 10, 10}, {-5, 0, 3, 10}, 0, 0, TRUE, {3, 0, 10, 10}},
    {SUBTRACT, {0, 0, 10, 10}, {7, -1, 10, 10}, 0, 0, TRUE, {0, 0, 7, 10}},
    {SUBTRACT, {0, 0, 10, 10}, {2, 2, 4, 4}, 0, 0, TRUE, {0, 0, 10, 10}},
    {SUBTRACT, {0, 0, 10, 10}, {20, 20, 30, 30}, 0, 0, TRUE, {0, 0, 10, 10}},
    {SUBTRACT, {0, 0, 10, 10}, {0, 0, 10, 10}, 0, 0, FALSE, {0, 0, 0, 0}},
    {UNION, {0, 0, 0, 0}, {5, 5, 10, 10}, 0, 0, TRUE, {0, 0, 10, 10}},
    {UNION, {-5, 3, 1, 4}, {0, 0, 2, 2}, 0, 0, TRUE, {-5, 0, 2, 4}},
};

static int same_rect(const RECT *r, const RECT *e)
{
    return r->left == e->left && r->top == e->top && r->right == e->right && r->bottom == e->bottom;
}

/* Runs case i with the destination `d`; `alias` passes the destination as the first source too. */
static BOOL run(unsigned i, RECT *d, int alias)
{
    const RECT *a = alias ? d : &cases[i].a;
    POINT pt;
    switch (cases[i].op) {
    case COPY:
        return CopyRect(d, &cases[i].b);
    case EQUAL:
        return EqualRect(d, &cases[i].b);
    case INFLATE:
        return InflateRect(d, cases[i].x, cases[i].y);
    case INTERSECT:
        return IntersectRect(d, a, &cases[i].b);
    case IS_EMPTY:
        return IsRectEmpty(d);
    case OFFSET:
        return OffsetRect(d, cases[i].x, cases[i].y);
    case PT_IN:
        pt.x = cases[i].x;
        pt.y = cases[i].y;
        return PtInRect(d, pt);
    case SET:
        return SetRect(d, cases[i].b.left, cases[i].b.top, cases[i].b.right, cases[i].b.bottom);
    case SET_EMPTY:
        return SetRectEmpty(d);
    case SUBTRACT:
        return SubtractRect(d, a, &cases[i].b);
    default:
        return UnionRect(d, a, &cases[i].b);
    }
}

static void rect_table(void)
{
    unsigned i;
    int alias;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        for (alias = 0; alias < 2; ++alias) {
            RECT d = cases[i].a;
            BOOL result = run(i, &d, alias);
            if (result != cases[i].result || !same_rect(&d, &cases[i].expected)) {
                print("rect case ");
                print_number(i);
                print(alias ? " (aliased)\r\n" : "\r\n");
                ++failures;
            }
        }
    /* NULL rectangles. */
    {
        RECT r = {1, 2, 3, 4};
        POINT pt = {0, 0};
        SetLastError(0);
        CHECK(!CopyRect(&r, NULL) && GetLastError() == ERROR_INVALID_PARAMETER && r.left == 1);
        CHECK(!IntersectRect(NULL, &r, &r) && !UnionRect(&r, NULL, &r) && !SubtractRect(&r, &r, NULL));
        CHECK(!SetRect(NULL, 0, 0, 1, 1) && !IsRectEmpty(NULL) && !PtInRect(NULL, pt) && !EqualRect(NULL, &r));
        CHECK(r.left == 1 && r.top == 2 && r.right == 3 && r.bottom == 4);
    }
}

/* ---- DrawText ---- */

#define CW 240
#define CH 100
#define GROUND RGB(0x12, 0x34, 0x56)

static HDC dc;
static int line_height;

static SIZE extent(const char *text)
{
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, (int)length_of(text), &size);
    return size;
}

/* Sum of the characters' widths, each measured alone (the way DrawText measures). */
static int width_of(const char *text)
{
    int w = 0;
    while (*text != '\0') {
        char one[2] = {*text++, '\0'};
        w += extent(one).cx;
    }
    return w;
}

static void clear(void)
{
    RECT all = {0, 0, CW, CH};
    HBRUSH brush = CreateSolidBrush(GROUND);
    HGDIOBJ old = SelectObject(dc, brush);
    PatBlt(dc, all.left, all.top, all.right, all.bottom, PATCOPY);
    SelectObject(dc, old);
    DeleteObject(brush);
}

/* True when some pixel inside [x0, x1) x [y0, y1) differs from the ground. */
static int ink_in(int x0, int y0, int x1, int y1)
{
    int x, y;
    for (y = y0; y < y1; ++y)
        for (x = x0; x < x1; ++x)
            if (GetPixel(dc, x, y) != GROUND)
                return 1;
    return 0;
}

static int ink_outside(int x0, int y0, int x1, int y1)
{
    int x, y;
    for (y = 0; y < CH; ++y)
        for (x = 0; x < CW; ++x)
            if ((x < x0 || x >= x1 || y < y0 || y >= y1) && GetPixel(dc, x, y) != GROUND)
                return 1;
    return 0;
}

static void canvas(void)
{
    static union {
        BITMAPINFO info;
        BYTE bytes[sizeof(BITMAPINFOHEADER) + 16];
    } header;
    void *bits = NULL;
    HBITMAP bitmap;
    HFONT font;
    header.info.bmiHeader.biSize = sizeof header.info.bmiHeader;
    header.info.bmiHeader.biWidth = CW;
    header.info.bmiHeader.biHeight = -CH;
    header.info.bmiHeader.biPlanes = 1;
    header.info.bmiHeader.biBitCount = 32;
    header.info.bmiHeader.biCompression = BI_RGB;
    bitmap = CreateDIBSection(NULL, &header.info, DIB_RGB_COLORS, &bits, NULL, 0);
    dc = CreateCompatibleDC(NULL);
    CHECK(bitmap != NULL && dc != NULL);
    SelectObject(dc, bitmap);
    font = CreateFontA(16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS UI Gothic");
    CHECK(font != NULL);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    line_height = extent("a").cy;
    CHECK(line_height > 0 && extent("W").cy == line_height);
}

/* DrawTextA with DT_CALCRECT on {0, 0, right, 0}: the height, and the rectangle's new right edge. */
static int calc(const char *text, int right, UINT format, int *new_right)
{
    RECT r = {0, 0, right, 0};
    int height = DrawTextA(dc, text, -1, &r, format | DT_CALCRECT);
    *new_right = r.right;
    return r.bottom == height && r.left == 0 && r.top == 0 ? height : -1;
}

static void prefixes_and_lines(void)
{
    int right, wa = width_of("a"), wb = width_of("b"), wamp = width_of("&");
    int h = line_height;
    CHECK(calc("a&b", 1000, 0, &right) == h && right == wa + wb);
    CHECK(calc("a&&b", 1000, 0, &right) == h && right == wa + wamp + wb);
    CHECK(calc("a&b", 1000, DT_NOPREFIX, &right) == h && right == wa + wamp + wb);
    CHECK(calc("ab&", 1000, 0, &right) == h && right == wa + wb);
    /* CR LF ends one line; the empty line between them adds nothing. */
    CHECK(calc("ab\r\ncdd", 1000, 0, &right) == 2 * h && right == width_of("cdd"));
    CHECK(calc("ab\r\ncdd", 1000, DT_SINGLELINE, &right) == h && right == width_of("abcdd"));
    /* Never narrower than the widest word, and no wrapping without DT_WORDBREAK. */
    CHECK(calc("abc de", 1, 0, &right) == h && right == width_of("abc"));
    /* cchText counts characters: two of "abc". */
    {
        RECT r = {0, 0, 1000, 0};
        CHECK(DrawTextA(dc, "abc", 2, &r, DT_CALCRECT) == h && r.right == width_of("ab"));
        r.right = 1000;
        CHECK(DrawTextW(dc, L"a&bc", 3, &r, DT_CALCRECT) == h && r.right == wa + wb);
    }
}

static void wrapping(void)
{
    const char *text = "aa aa aa";
    int h = line_height, right;
    int fits_two = width_of("aa aa") + 1; /* "aa aa" fits, "aa aa " does not */
    int fits_one = width_of("aa ") + 1;

    /* DT_CALCRECT: only DT_WORDBREAK wraps, at the spaces. */
    CHECK(calc(text, fits_two, DT_WORDBREAK, &right) == 2 * h);
    CHECK(calc(text, fits_one, DT_WORDBREAK, &right) == 3 * h && right == width_of("aa"));
    CHECK(calc(text, fits_one, DT_SINGLELINE | DT_WORDBREAK, &right) == h);
    CHECK(calc(text, fits_one, 0, &right) == h && right == fits_one);

    /* Drawing: the returned height is that of the lines drawn. */
    {
        RECT r = {0, 0, fits_two, CH};
        clear();
        CHECK(DrawTextA(dc, text, -1, &r, DT_WORDBREAK) == 2 * h);
        CHECK(ink_in(0, 0, fits_two, h) && ink_in(0, h, width_of("aa"), 2 * h));
        CHECK(!ink_outside(0, 0, fits_two, 2 * h) && !ink_in(width_of("aa") + 1, h, CW, 2 * h));
        CHECK(r.right == fits_two && r.bottom == CH);

        clear();
        CHECK(DrawTextA(dc, text, -1, &r, DT_SINGLELINE) == h);
        CHECK(ink_in(fits_two, 0, CW, h) && !ink_outside(0, 0, CW, h)); /* one line past the right edge */

        /* Neither flag: the character that crosses the right edge starts the next line. */
        r.right = width_of("aa") + 1;
        clear();
        CHECK(DrawTextA(dc, "aaaa", -1, &r, 0) == 2 * h);
        CHECK(!ink_outside(0, 0, width_of("aa") + 1, 2 * h) && ink_in(0, h, CW, 2 * h));

        /* A word wider than the rectangle stays whole with DT_WORDBREAK. */
        clear();
        CHECK(DrawTextA(dc, "aaaa", -1, &r, DT_WORDBREAK) == h);
    }
}

static void placement(void)
{
    int h = line_height, wa = width_of("a");
    int top = (CH - h) / 2;
    RECT r = {0, 0, CW, CH};

    /* One line in a 100-pixel rectangle: drawn at (100 - height) / 2 (42 for a 16-pixel line). */
    clear();
    CHECK(DrawTextA(dc, "Hg", -1, &r, DT_SINGLELINE | DT_VCENTER) == h);
    CHECK(ink_in(0, top, CW, top + h) && !ink_outside(0, top, CW, top + h));
    CHECK(h != 16 || top == 42);

    clear();
    CHECK(DrawTextA(dc, "a", -1, &r, DT_BOTTOM | DT_RIGHT) == h);
    CHECK(ink_in(CW - wa, CH - h, CW, CH) && !ink_outside(CW - wa, CH - h, CW, CH));

    clear();
    CHECK(DrawTextA(dc, "a", -1, &r, DT_CENTER) == h);
    CHECK(ink_in((CW - wa) / 2, 0, (CW - wa) / 2 + wa, h) && !ink_outside((CW - wa) / 2, 0, (CW - wa) / 2 + wa, h));

    /* Two of three characters drawn; "a&b" draws a and b only. */
    clear();
    CHECK(DrawTextW(dc, L"aWW", 1, &r, 0) == h && !ink_outside(0, 0, wa, h));
    clear();
    CHECK(DrawTextA(dc, "a&b", -1, &r, 0) == h && !ink_outside(0, 0, wa + width_of("b"), h));

    SetLastError(0);
    CHECK(DrawTextA(dc, "a", -1, NULL, 0) == 0 && GetLastError() == ERROR_INVALID_PARAMETER);
}

int main(void)
{
    check_start();
    rect_table();
    canvas();
    prefixes_and_lines();
    wrapping();
    placement();
    return check_finish("user32_rect");
}
