/*
 * comctl32's image lists checked from inside the guest (exit code = failed checks):
 * ImageList_Read of streams this program writes, on global memory and through an IStream
 * of its own: the header's image size (16 x 16, and a width of 0xFFF0 that reads -16), a
 * 4-bit image whose colour table has 16 entries whatever biClrUsed says, a 24-bit one with
 * none and empty pixel blocks, nothing read past the mask; ImageList_GetIconSize refusing a
 * bad list and NULL pointers. Last, a stream with the wrong version stops the program.
 */
#include "guest_check.h"
#include "guest_stream.h"

#include <commctrl.h>

static unsigned char bytes[1024];
static ULONG used;

static void put16(unsigned v)
{
    bytes[used++] = (unsigned char)v;
    bytes[used++] = (unsigned char)(v >> 8);
}
static void put32(DWORD v)
{
    put16(v & 0xFFFF);
    put16(v >> 16);
}
static void put_fill(unsigned char v, ULONG n)
{
    while (n-- > 0)
        bytes[used++] = v;
}

static void put_header(const unsigned char magic[4], unsigned cx, unsigned cy)
{
    int i;
    for (i = 0; i < 4; ++i)
        bytes[used++] = magic[i];
    put16(1);      /* current count */
    put16(4);      /* maximum count */
    put16(4);      /* grow count */
    put16(cx);
    put16(cy);
    put32(0xFFFFFFFF); /* CLR_NONE */
    put16(0x00FE);
    for (i = 0; i < 4; ++i)
        put16(0xFFFF);
}

/* A BMP file header and info header, the colour table the reader takes (clr_table
 * entries, whatever clr_used says) and size_image pixel bytes. */
static void put_bitmap(int bit_count, DWORD size_image, DWORD clr_used, ULONG clr_table)
{
    put16(0x4D42);
    put32(0);
    put32(0);
    put32(0);
    put32(40);
    put32(16);
    put32(16);
    put16(1);
    put16((unsigned)bit_count);
    put32(0); /* BI_RGB */
    put32(size_image);
    put32(0);
    put32(0);
    put32(clr_used);
    put32(0);
    put_fill(0x80, clr_table * 4);
    put_fill(0x11, size_image);
}

static const unsigned char good_magic[4] = {0x49, 0x4C, 0x01, 0x01};

int main(void)
{
    static const unsigned char bad_magic[4] = {0x49, 0x4C, 0x01, 0x02};
    IStream *stream;
    memory_stream own;
    HIMAGELIST list, other;
    int cx = 0, cy = 0;
    ULARGE_INTEGER at;
    LARGE_INTEGER zero;

    check_start();
    zero.QuadPart = 0;

    /* 16 x 16, a 4-bit image with biClrUsed 2 (16 entries read all the same) and a 1-bit
     * mask; four bytes after the mask stay unread. */
    used = 0;
    put_header(good_magic, 16, 16);
    put_bitmap(4, 128, 2, 16);
    put_bitmap(1, 64, 0, 2);
    put32(0x4C494154);
    stream = global_stream(bytes, used);
    CHECK(stream != NULL);
    list = stream != NULL ? ImageList_Read(stream) : NULL;
    CHECK(list != NULL);
    if (stream != NULL) {
        CHECK(stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_CUR, &at) == S_OK && at.QuadPart == used - 4);
        stream->lpVtbl->Release(stream);
    }
    CHECK(ImageList_GetIconSize(list, &cx, &cy) && cx == 16 && cy == 16);

    /* A width of 0xFFF0 reads -16; a 24-bit image has no colour table; empty pixel blocks;
     * read through this program's own stream. */
    used = 0;
    put_header(good_magic, 0xFFF0, 0x0020);
    put_bitmap(24, 0, 0, 0);
    put_bitmap(1, 0, 0, 2);
    memory_stream_init(&own, bytes, used);
    other = ImageList_Read(&own.stream);
    CHECK(other != NULL && other != list);
    CHECK(own.position == used);
    CHECK(own.reads > 0);
    cx = cy = 0;
    CHECK(ImageList_GetIconSize(other, &cx, &cy) && cx == -16 && cy == 32);

    /* Refused: no list, a handle that names none, NULL pointers; nothing is written. */
    cx = cy = 7;
    CHECK(!ImageList_GetIconSize(NULL, &cx, &cy));
    CHECK(!ImageList_GetIconSize((HIMAGELIST)0x00401000, &cx, &cy));
    CHECK(!ImageList_GetIconSize(list, NULL, &cy));
    CHECK(!ImageList_GetIconSize(list, &cx, NULL));
    CHECK(cx == 7 && cy == 7);

    check_finish("comctl32_imagelist");

    /* Version 1.2: the read stops the program. */
    used = 0;
    put_header(bad_magic, 16, 16);
    memory_stream_init(&own, bytes, used);
    ImageList_Read(&own.stream);
    print("comctl32_imagelist: returned from ImageList_Read\r\n");
    return 0;
}
