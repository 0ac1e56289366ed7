// msvfw32.dll: DrawDib, a DIB drawn through gdi32's StretchDIBits. DrawDib keeps no state:
// its one handle is a constant and every handle is accepted.
#include "dll/msvfw32/msvfw32.h"

#include "dll/gdi32/gdi32_bitmap.h"
#include "platform/log.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/vfw.h"

namespace ruk::dll::msvfw32 {

using namespace ruk::win32;

namespace {
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t DIB_PAL_COLORS = 1;
} // namespace

uint32_t _DrawDibOpen()
{
    LOG_W("%s: [STUB] return %p\n", "_DrawDibOpen", reinterpret_cast<void*>(uintptr_t{DRAWDIB_HANDLE}));
    return DRAWDIB_HANDLE;
}

uint32_t _DrawDibClose(uint32_t hdd)
{
    (void)hdd;
    return 1;
}

uint32_t _DrawDibDraw(uint32_t hdd, uint32_t hdc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                      uint32_t lpbi, uint32_t lpBits, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                      uint32_t wFlags)
{
    (void)hdd;
    (void)wFlags;
    uint8_t* base = memory_base();
    const auto* header = guest_ptr<const bitmapinfoheader>(base, lpbi).get();
    if (header == nullptr) {
        return 0;
    }
    const int32_t height = header->height;
    const uint16_t bit_count = header->bit_count;
    // ySrc counts from the top of the picture; a bottom-up DIB's rows count from its bottom.
    const int32_t source_y = height <= 0 ? ySrc : height - ySrc - dySrc;
    const uint32_t usage = bit_count <= 8 ? DIB_PAL_COLORS : DIB_RGB_COLORS;
    const int32_t lines =
        gdi32::_StretchDIBits(hdc, xDst, yDst, dxDst, dyDst, xSrc, source_y, dxSrc, dySrc,
                              guest_ptr<const void>(base, lpBits), guest_ptr<const void>(base, lpbi), usage, SRCCOPY);
    return lines > 0 ? 1 : 0;
}

} // namespace ruk::dll::msvfw32
