// Windows structures as they lie in guest memory (little-endian, Windows' packing), with their
// sizes checked here. The built-in DLLs read and write guest memory through these layouts;
// none of them holds a host pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// RECT.
struct rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(rect) == 16);

// POINT.
struct point {
    int32_t x;
    int32_t y;
};
static_assert(sizeof(point) == 8);

// MSG (its POINT as two words).
struct msg {
    uint32_t hwnd;
    uint32_t message;
    uint32_t wParam;
    uint32_t lParam;
    uint32_t time;
    int32_t pt_x;
    int32_t pt_y;
};
static_assert(sizeof(msg) == 28);
static_assert(offsetof(msg, pt_x) == 20);

// GUID (IIDs and CLSIDs).
struct guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(guid) == 16);

// BITMAPINFOHEADER.
struct bitmapinfoheader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bit_count;
    uint32_t compression;
    uint32_t size_image;
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
};
static_assert(sizeof(bitmapinfoheader) == 40);
static_assert(offsetof(bitmapinfoheader, compression) == 16);

// WAVEFORMATEX: 18 bytes, no padding at the end; `extra_size` (cbSize) bytes of the format's
// own data follow it.
#pragma pack(push, 1)
struct waveformatex {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
};
#pragma pack(pop)
static_assert(sizeof(waveformatex) == 18);
static_assert(offsetof(waveformatex, samples_per_sec) == 4);
static_assert(offsetof(waveformatex, extra_size) == 16);

} // namespace ruk::win32
