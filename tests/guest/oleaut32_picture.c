/*
 * oleaut32 checked from inside the guest (exit code = failed checks): BSTRs (counts,
 * copies stopping at a zero unit, NULL answers), and OleLoadPicture of a PNG and a JPEG
 * from a stream on global memory and from an IStream of this program (also one that claims
 * more bytes read than it was asked for): sizes in HIMETRIC, Render into a DIB section
 * upright through a negative source height and into a bottom-up destination rectangle,
 * reference counts and NULL out-pointers; the growing stream of CreateStreamOnHGlobal(NULL),
 * a refused seek origin, and CTL_E_INVALIDPICTURE for streams that are empty, hold junk or
 * a picture of more pixels than the limit.
 */
#include "guest_check.h"
#include "guest_stream.h"
#include "oleaut32_images.h"

#include <ocidl.h>
#include <olectl.h>

static const GUID iid_picture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

static void check_bstrs(void)
{
    static const WCHAR abc[] = L"abc";
    static const WCHAR holed[5] = {'x', 'y', 0, 'z', 'w'};
    static const struct {
        int kind; /* 0 SysAllocString, 1 SysAllocStringLen, 2 SysAllocStringByteLen */
        const void *source;
        UINT length;
        UINT count;        /* the byte count before the string */
        const char *text;  /* the units up to the first zero */
        UINT zero_units;   /* zero units that follow, terminator included */
    } cases[] = {
        {0, abc, 0, 6, "abc", 1},
        {0, L"", 0, 0, "", 1},
        {1, holed, 5, 10, "xy", 4},
        {1, abc, 2, 4, "ab", 1},
        {1, NULL, 3, 6, "", 4},
        {2, abc, 5, 5, "ab", 1},
        {2, abc, 6, 6, "abc", 1},
        {2, NULL, 4, 4, "", 3},
    };
    unsigned i, k;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        BSTR b = cases[i].kind == 0   ? SysAllocString((const OLECHAR *)cases[i].source)
                 : cases[i].kind == 1 ? SysAllocStringLen((const OLECHAR *)cases[i].source, cases[i].length)
                                      : SysAllocStringByteLen((LPCSTR)cases[i].source, cases[i].length);
        DWORD n = length_of(cases[i].text);
        CHECK(b != NULL);
        if (b == NULL)
            continue;
        CHECK(((const DWORD *)b)[-1] == cases[i].count);
        CHECK(SysStringByteLen(b) == cases[i].count);
        for (k = 0; k < n; ++k)
            CHECK(b[k] == (WCHAR)cases[i].text[k]);
        for (k = 0; k < cases[i].zero_units; ++k)
            CHECK(b[n + k] == 0);
        SysFreeString(b);
    }
    /* NULL in, NULL out; nothing to free; no length. */
    CHECK(SysAllocString(NULL) == NULL);
    CHECK(SysAllocStringLen(NULL, 0x7FFFFFF0) == NULL);
    CHECK(SysAllocStringByteLen(NULL, 0xFFFFFFF8) == NULL);
    CHECK(SysStringByteLen(NULL) == 0);
    SysFreeString(NULL);
}

/* A 100 x 100 32-bit top-down DIB section selected into a memory DC, filled white. */
static HDC make_target(HBITMAP *bitmap, DWORD **bits)
{
    static BITMAPINFO info; /* zero but for the fields set below */
    HDC dc = CreateCompatibleDC(NULL);
    int i;
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 100;
    info.bmiHeader.biHeight = -100;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, (void **)bits, NULL, 0);
    SelectObject(dc, *bitmap);
    for (i = 0; i < 100 * 100; ++i)
        (*bits)[i] = 0xFFFFFF;
    return dc;
}

/* The pixel is near the colour (0xRRGGBB): JPEG is lossy. */
static int close_to(DWORD pixel, DWORD color)
{
    int shift;
    for (shift = 0; shift < 24; shift += 8) {
        int a = (int)((pixel >> shift) & 0xFF), b = (int)((color >> shift) & 0xFF);
        if (a - b > 40 || b - a > 40)
            return 0;
    }
    return 1;
}

#define RED 0xFF0000
#define BLUE 0x0000FF
#define WHITE 0xFFFFFF

static void check_picture(IStream *stream, const char *what)
{
    IPicture *picture = NULL;
    OLE_XSIZE_HIMETRIC width = 0;
    OLE_YSIZE_HIMETRIC height = 0;
    HBITMAP bitmap;
    DWORD *bits;
    HDC dc;

    CHECK(stream != NULL);
    if (stream == NULL)
        return;
    CHECK(OleLoadPicture(stream, 0, FALSE, &iid_picture, (void **)&picture) == S_OK);
    CHECK(picture != NULL);
    if (picture == NULL) {
        print(what);
        print(": no picture\r\n");
        return;
    }
    CHECK(picture->lpVtbl->get_Width(picture, &width) == S_OK && width == 2659);
    CHECK(picture->lpVtbl->get_Height(picture, &height) == S_OK && height == 2659);
    CHECK(picture->lpVtbl->get_Width(picture, NULL) == E_POINTER);
    CHECK(picture->lpVtbl->get_Height(picture, NULL) == E_POINTER);

    /* The whole picture upright through the negative source height: red on top. */
    dc = make_target(&bitmap, &bits);
    CHECK(picture->lpVtbl->Render(picture, dc, 0, 0, 100, 100, 0, 2659, 2659, -2659, NULL) == S_OK);
    CHECK(close_to(bits[10 * 100 + 50], RED));
    CHECK(close_to(bits[40 * 100 + 5], RED));
    CHECK(close_to(bits[60 * 100 + 95], BLUE));
    CHECK(close_to(bits[90 * 100 + 50], BLUE));

    /* cy = -50 at y = 60 fills rows 10 to 59 with the picture squeezed; the rest stays white. */
    {
        int i;
        for (i = 0; i < 100 * 100; ++i)
            bits[i] = WHITE;
    }
    CHECK(picture->lpVtbl->Render(picture, dc, 0, 60, 100, -50, 0, 2659, 2659, -2659, NULL) == S_OK);
    CHECK(bits[9 * 100 + 50] == WHITE);
    CHECK(close_to(bits[15 * 100 + 50], RED));
    CHECK(close_to(bits[55 * 100 + 50], BLUE));
    CHECK(bits[60 * 100 + 50] == WHITE);
    DeleteDC(dc);
    DeleteObject(bitmap);

    /* Two AddRefs, three Releases: the last one frees the object. */
    CHECK(picture->lpVtbl->AddRef(picture) == 2);
    CHECK(picture->lpVtbl->AddRef(picture) == 3);
    CHECK(picture->lpVtbl->Release(picture) == 2);
    CHECK(picture->lpVtbl->Release(picture) == 1);
    CHECK(picture->lpVtbl->Release(picture) == 0);
}

/* The CRC of a PNG chunk's type and data. */
static DWORD png_crc(const unsigned char *data, DWORD size)
{
    DWORD crc = 0xFFFFFFFF, i;
    int bit;
    for (i = 0; i < size; ++i) {
        crc ^= data[i];
        for (bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

static void put_big(unsigned char *at, DWORD value, int count)
{
    int i;
    for (i = 0; i < count; ++i)
        at[i] = (unsigned char)(value >> (8 * (count - 1 - i)));
}

/* OleLoadPicture of a stream without a picture it takes: CTL_E_INVALIDPICTURE, no picture. */
static void check_no_picture(IStream *stream, const char *what)
{
    IPicture *picture = (IPicture *)0x1234;
    HRESULT hr;
    CHECK(stream != NULL);
    if (stream == NULL)
        return;
    hr = OleLoadPicture(stream, 0, FALSE, &iid_picture, (void **)&picture);
    CHECK(hr == CTL_E_INVALIDPICTURE);
    CHECK(picture == NULL);
    if (hr != CTL_E_INVALIDPICTURE || picture != NULL) {
        print(what);
        print(": not refused\r\n");
    }
}

/* The growing stream of CreateStreamOnHGlobal(NULL), a refused seek origin, and streams
 * that hold no picture: empty, junk, a PNG of 65535 x 65535 and a JPEG of 65500 x 65500
 * (more pixels than the limit), on global memory and on the program's own stream. */
static void check_streams_without_picture(void)
{
    static unsigned char junk[64];
    static unsigned char big_png[sizeof picture_png];
    static unsigned char big_jpeg[sizeof picture_jpeg];
    IStream *stream = NULL;
    memory_stream own;
    ULONG written = 0;
    LARGE_INTEGER move;
    ULARGE_INTEGER at;
    DWORD i;

    CHECK(CreateStreamOnHGlobal(NULL, TRUE, &stream) == S_OK);
    CHECK(stream != NULL);
    if (stream != NULL) {
        check_no_picture(stream, "empty growing stream");
        CHECK(stream->lpVtbl->Write(stream, picture_png, sizeof picture_png, &written) == S_OK);
        CHECK(written == sizeof picture_png);
        move.QuadPart = 0;
        at.QuadPart = 77;
        CHECK(stream->lpVtbl->Seek(stream, move, 7, &at) == STG_E_INVALIDFUNCTION);
        CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_CUR, &at) == S_OK && at.QuadPart == sizeof picture_png);
        CHECK(stream->lpVtbl->Seek(stream, move, STREAM_SEEK_SET, &at) == S_OK && at.QuadPart == 0);
        check_picture(stream, "png on a growing stream");
        stream->lpVtbl->Release(stream);
    }

    for (i = 0; i < sizeof junk; ++i)
        junk[i] = 0x5A;
    for (i = 0; i < sizeof big_png; ++i)
        big_png[i] = picture_png[i];
    put_big(big_png + 16, 65535, 4);
    put_big(big_png + 20, 65535, 4);
    put_big(big_png + 29, png_crc(big_png + 12, 17), 4);
    for (i = 0; i < sizeof big_jpeg; ++i)
        big_jpeg[i] = picture_jpeg[i];
    for (i = 2; i + 9 < sizeof big_jpeg; ++i) {
        if (big_jpeg[i] == 0xFF && big_jpeg[i + 1] == 0xC0) {
            put_big(big_jpeg + i + 5, 65500, 2);
            put_big(big_jpeg + i + 7, 65500, 2);
            break;
        }
    }

    stream = global_stream(junk, sizeof junk);
    check_no_picture(stream, "junk on global memory");
    if (stream != NULL)
        stream->lpVtbl->Release(stream);
    stream = global_stream(big_png, sizeof big_png);
    check_no_picture(stream, "png of 65535 x 65535 on global memory");
    if (stream != NULL)
        stream->lpVtbl->Release(stream);
    stream = global_stream(big_jpeg, sizeof big_jpeg);
    check_no_picture(stream, "jpeg of 65500 x 65500 on global memory");
    if (stream != NULL)
        stream->lpVtbl->Release(stream);

    memory_stream_init(&own, picture_png, 0);
    check_no_picture(&own.stream, "the program's empty stream");
    memory_stream_init(&own, junk, sizeof junk);
    check_no_picture(&own.stream, "junk on the program's stream");
    memory_stream_init(&own, big_png, sizeof big_png);
    check_no_picture(&own.stream, "png of 65535 x 65535 on the program's stream");
    CHECK(own.count == 1);
}

int main(void)
{
    memory_stream own;
    IStream *stream;
    void *untouched = (void *)0x1234;

    check_start();
    check_bstrs();

    stream = global_stream(picture_png, sizeof picture_png);
    check_picture(stream, "png on global memory");
    if (stream != NULL)
        stream->lpVtbl->Release(stream);
    stream = global_stream(picture_jpeg, sizeof picture_jpeg);
    check_picture(stream, "jpeg on global memory");
    if (stream != NULL)
        stream->lpVtbl->Release(stream);

    memory_stream_init(&own, picture_png, sizeof picture_png);
    check_picture(&own.stream, "png on the program's stream");
    CHECK(own.reads > 0);
    memory_stream_init(&own, picture_jpeg, sizeof picture_jpeg);
    check_picture(&own.stream, "jpeg on the program's stream");
    CHECK(own.reads > 0);
    CHECK(own.count == 1); /* the picture keeps no reference to the stream */
    /* A stream that claims far more bytes than it was asked for: no more than the buffer is taken. */
    memory_stream_init(&own, picture_png, sizeof picture_png);
    own.over_report = 0x100000;
    check_picture(&own.stream, "png on a stream that over-reports its reads");

    /* A NULL out-pointer is refused before anything is read. */
    memory_stream_init(&own, picture_png, sizeof picture_png);
    CHECK(OleLoadPicture(&own.stream, 0, FALSE, &iid_picture, NULL) == E_POINTER);
    CHECK(own.reads == 0);
    CHECK(OleLoadPicture(&own.stream, 0, FALSE, NULL, &untouched) == E_POINTER);

    check_streams_without_picture();
    return check_finish("oleaut32_picture");
}
