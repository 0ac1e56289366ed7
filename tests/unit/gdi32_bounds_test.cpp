// Every gdi32 and user32 drawing call at coordinates near INT_MIN and INT_MAX, with extents of 2^31 and more, through a
// DC origin far away and through a clip region, on a 1024 x 16 DIB section whose pixels and span buffers lie between
// inaccessible pages: a host write or read outside the surface faults the test. The pixels that change are the part
// of each shape that lies on the surface, no more and no less.
#include "gdi32_test_support.h"

#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/gdi32/gdi32_pen.h"
#include "dll/gdi32/gdi32_region.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_rect.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using ruk::dll::guest_ptr;

namespace {

// The initialiser runs during static initialisation, so the environment is registered before
// RUN_ALL_TESTS starts, as googletest requires. Googletest takes ownership of the object, which is
// why nothing here deletes it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new gdi32_test::FontsEnvironment);

// WIDTH * 4 bytes is 4096, so both kinds of guarded block end exactly at a page boundary where
// pages are 4096 bytes. A width that breaks this trips the size check in guarded_block.
constexpr int32_t WIDTH = 1024; // one row of 32-bit pixels, and one span buffer, is one page
constexpr int32_t HEIGHT = 16;
constexpr uint32_t GROUND = 0x00123456;
constexpr uint32_t SOURCE = 0x00A0B0C0;
constexpr uint32_t INVERTED = 0x00EDCBA9; // GROUND through DSTINVERT
// A width of 0x20 from here gives a right edge of 0x80000010, which no longer fits in int32_t.
// Wrapped to 32 bits it would be negative, so the cases starting at FAR show whether edges are
// computed in a wider type.
constexpr int32_t FAR = INT_MAX - 15;     // 0x7ffffff0

// A COLORREF as the 32-bit DIB pixel (bytes B, G, R, A) and back.
uint32_t pixel_of(uint32_t colorref)
{
    // Red and blue swap places and the top byte becomes 0xFF: SOURCE 0x00A0B0C0 is stored as
    // 0xFFC0B0A0.
    return 0xFF000000u | ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}
uint32_t colorref_of(uint32_t pixel)
{
    // The top byte is dropped, so a pixel whose fourth byte differs still compares equal; the
    // cases check only the three colour channels.
    return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

// `size` bytes (a multiple of the page size) between two inaccessible pages.
class guarded_block {
public:
    explicit guarded_block(size_t size) : size_(size)
    {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // With any other size, data_ + size would fall inside a page and mprotect would reject the
        // unaligned address, leaving no guard directly behind the last byte.
        EXPECT_EQ(0u, size % page);
        // The mapping is one page longer at each end than the data. Everything starts writable,
        // then the outer two pages lose all access, so touching data_[-1] or data_[size] faults at
        // once.
        mapping_ = static_cast<uint8_t*>(
            ::mmap(nullptr, size + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(MAP_FAILED, static_cast<void*>(mapping_));
        EXPECT_EQ(0, ::mprotect(mapping_, page, PROT_NONE));
        EXPECT_EQ(0, ::mprotect(mapping_ + page + size, page, PROT_NONE));
        data_ = mapping_ + page;
    }
    // The whole mapping goes, guards included, so the length must match the one given to mmap.
    // Copying is deleted because a second owner would unmap the same range again.
    ~guarded_block() { ::munmap(mapping_, size_ + 2 * static_cast<size_t>(::sysconf(_SC_PAGESIZE))); }
    guarded_block(const guarded_block&) = delete;
    guarded_block& operator=(const guarded_block&) = delete;
    uint8_t* data() const { return data_; }

private:
    size_t size_;
    uint8_t* mapping_ = nullptr;
    uint8_t* data_ = nullptr;
};

// A memory DC over a WIDTH x HEIGHT 32-bit DIB section whose pixels and span buffers are guarded blocks; the surface's
// own blocks come back before the bitmap goes.
class guarded_dc {
public:
    explicit guarded_dc(uint32_t colour)
        : pixels_(static_cast<size_t>(WIDTH) * HEIGHT * 4), source_row_(WIDTH * 4), target_row_(WIDTH * 4)
    {
        dib_info info;
        // The negative height makes the DIB top-down: row 0 comes first in memory, which the index
        // arithmetic in at() depends on.
        info.header = gdi_bitmapinfoheader{40, WIDTH, -HEIGHT, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap_ = create_dib_section(0, info, DIB_RGB_COLORS, 0, 0, nullptr);
        dc = _CreateCompatibleDC(0);
        EXPECT_NE(0u, _SelectObject(dc, bitmap_));
        surface = get_bitmap_surface(bitmap_);
        // The surface's own pointers are kept before being replaced, because the destructor has to
        // hand them back. From here until then, drawing through the surface lands in the guarded
        // blocks.
        saved_[0] = surface->pixels;
        saved_[1] = reinterpret_cast<uint8_t*>(surface->src_span_buffer);
        saved_[2] = reinterpret_cast<uint8_t*>(surface->dst_span_buffer);
        surface->pixels = pixels_.data();
        surface->src_span_buffer = reinterpret_cast<surface_color*>(source_row_.data());
        surface->dst_span_buffer = reinterpret_cast<surface_color*>(target_row_.data());
        const uint32_t stored = pixel_of(colour);
        // The fill writes straight to memory rather than through a drawing call, so the starting
        // colour does not depend on the code under test.
        for (int32_t i = 0; i < WIDTH * HEIGHT; ++i) {
            std::memcpy(pixels_.data() + 4 * i, &stored, 4);
        }
    }
    // The COLORREF of surface pixel (x, y), read past the DC origin.
    uint32_t at(int32_t x, int32_t y) const
    {
        uint32_t stored = 0;
        // There is no range check, so x must be in 0..WIDTH-1 and y in 0..HEIGHT-1. Pixel (3, 2)
        // is at byte 4 * (2 * 1024 + 3) = 8204.
        std::memcpy(&stored, pixels_.data() + 4 * (static_cast<size_t>(y) * WIDTH + x), 4);
        return colorref_of(stored);
    }
    ~guarded_dc()
    {
        // The original pointers must be back before the bitmap is deleted, or its cleanup would
        // work on guarded memory it does not own. The guarded blocks are members, so they are
        // unmapped only after this body has finished.
        surface->pixels = saved_[0];
        surface->src_span_buffer = reinterpret_cast<surface_color*>(saved_[1]);
        surface->dst_span_buffer = reinterpret_cast<surface_color*>(saved_[2]);
        // The DC goes first because GDI does not delete a bitmap that is still selected into a DC.
        _DeleteDC(dc);
        _DeleteObject(bitmap_);
    }
    guarded_dc(const guarded_dc&) = delete;
    guarded_dc& operator=(const guarded_dc&) = delete;

    uint32_t dc = 0;
    surface_context* surface = nullptr;

private:
    guarded_block pixels_;
    guarded_block source_row_;
    guarded_block target_row_;
    uint32_t bitmap_ = 0;
    uint8_t* saved_[3] = {};
};

// What a case's call leaves: each rectangle (surface coordinates, right and bottom exclusive) in its colour, a later
// one over an earlier one, and the ground everywhere else. A text case only needs some changed pixel inside its one
// rectangle and none outside.
struct area {
    // The edges may lie outside the surface, since the test only asks whether each surface pixel
    // falls within them.
    int32_t left, top, right, bottom;
    uint32_t colour;
};
struct painted {
    std::vector<area> areas;
    bool text = false;
};
// With no areas, every pixel is expected to keep the ground colour, so this stands for a call that
// must draw nothing.
const painted NOTHING{};
painted all(uint32_t colour)
{
    return {{{0, 0, WIDTH, HEIGHT, colour}}};
}
painted one(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour)
{
    return {{{left, top, right, bottom, colour}}};
}
painted text_in(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The colour 0 is a placeholder: with text set, the comparison accepts any colour inside the
    // rectangle.
    return {{{left, top, right, bottom, 0}}, true};
}

struct call_args {
    uint32_t dc;
    uint32_t source;
    // The result is an offset from base, not a host pointer; adding base gives the host address of
    // the same bytes.
    std::function<uint32_t(const void*, size_t)> put; // copies bytes into guest memory: their address
    uint8_t* base;
};

struct bounds_case {
    const char* name;
    // A case that makes several calls folds their results into this one value, by a sum or a
    // logical and, so that a single expected result covers them all.
    std::function<uint32_t(const call_args&)> call;
    uint32_t result; // what the call returns
    painted expected;
};

// A 2 x 2 top-down 32-bit DIB of SOURCE pixels: the BITMAPINFOHEADER, then its bits.
uint32_t put_small_dib(const call_args& a, uint32_t* bits)
{
    const gdi_bitmapinfoheader header{40, 2, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    const uint32_t pixel = pixel_of(SOURCE);
    const uint32_t pixels[4] = {pixel, pixel, pixel, pixel};
    *bits = a.put(pixels, sizeof pixels);
    return a.put(&header, sizeof header);
}

gdi_rect* put_rect(const call_args& a, const gdi_rect& r)
{
    // This returns a host pointer, for the caller that converts it back with host_to_guest;
    // rect_ptr below wraps the guest address directly.
    return reinterpret_cast<gdi_rect*>(a.base + a.put(&r, sizeof r));
}

guest_ptr<const gdi_rect> rect_ptr(const call_args& a, const gdi_rect& r)
{
    return guest_ptr<const gdi_rect>(a.base, a.put(&r, sizeof r));
}

guest_ptr<const char> text_ptr(const call_args& a, const char* text)
{
    // The terminating zero is copied too, which matters for draw_text, where a count of -1 makes
    // the callee find the end of the string itself.
    return guest_ptr<const char>(a.base, a.put(text, std::strlen(text) + 1));
}

// The diagonal pixels (i, i) of the surface.
painted diagonal()
{
    painted p;
    for (int32_t i = 0; i < HEIGHT; ++i) {
        // Each area is a single pixel, for example {3, 3, 4, 4}, in the black of the default pen.
        // The loop stops at HEIGHT because the diagonal leaves the surface at the bottom long
        // before the right edge.
        p.areas.push_back({i, i, i + 1, i + 1, 0});
    }
    return p;
}

uint32_t draw_text(const call_args& a, const gdi_rect& box, uint32_t format)
{
    const uint32_t rect = host_to_guest(a.base, put_rect(a, box));
    // DrawText returns a text height that depends on the font, so it is reduced to 1 for any
    // nonzero value and the table can expect a fixed result.
    return user32::_DrawTextA(a.dc, text_ptr(a, "Hello"), -1, guest_ptr<gdi_rect>(a.base, rect), format) != 0;
}

uint32_t stretch_dib(const call_args& a, int32_t x, int32_t y, int32_t w, int32_t h)
{
    uint32_t bits = 0;
    const uint32_t info = put_small_dib(a, &bits);
    // The return value is a count of scan lines, not a flag, so the cases expect 2 for the two-row
    // DIB even when no pixel is visible.
    return static_cast<uint32_t>(_StretchDIBits(a.dc, x, y, w, h, 0, 0, 2, 2, guest_ptr<const void>(a.base, bits),
                                                guest_ptr<const void>(a.base, info), DIB_RGB_COLORS, ROP_SRCCOPY));
}

// Centre of Ellipse(0, 0, INT_MAX, INT_MAX): (INT_MAX - 1) / 2 on both axes.
constexpr int32_t HALF = (INT_MAX - 1) / 2;

const std::vector<bounds_case>& cases()
{
    // Positions and extents are chosen so that the exact edge sums are known. INT_MIN + INT_MAX is
    // -1, for example, so a shape that starts at INT_MIN with that width ends just left of column
    // 0 and must leave the surface alone.
    static const std::vector<bounds_case> table = {
        // Fills and blits.
        {"PatBltFarRight", [](const call_args& a) { return _PatBlt(a.dc, FAR, 0, 0x20, 10, ROP_BLACKNESS); }, 1,
         NOTHING},
        {"PatBltHugeWidth", [](const call_args& a) { return _PatBlt(a.dc, -10, 2, INT_MAX, 3, ROP_BLACKNESS); }, 1,
         one(0, 2, WIDTH, 5, 0)},
        {"PatBltEndsLeftOfTheSurface",
         [](const call_args& a) { return _PatBlt(a.dc, INT_MIN, 0, INT_MAX, HEIGHT, ROP_WHITENESS); }, 1, NOTHING},
        {"PatBltCornerFarAway",
         [](const call_args& a) { return _PatBlt(a.dc, INT_MAX, INT_MAX, INT_MAX, INT_MAX, ROP_PATCOPY); }, 1,
         NOTHING},
        {"PatBltInvertsTallColumns", [](const call_args& a) { return _PatBlt(a.dc, 5, -5, 3, INT_MAX, ROP_DSTINVERT); },
         1, one(5, 0, 8, HEIGHT, INVERTED)},
        {"PatBltThroughFarOrigin",
         [](const call_args& a) {
             dc_set_origin(a.dc, INT_MAX, INT_MAX);
             // The origin moves the left and top edges to INT_MIN + INT_MAX = -1, and the right
             // and bottom ones to INT_MAX - 1. Adding the extent before the origin or after it
             // must give the same rectangle, which covers the whole surface.
             return _PatBlt(a.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, ROP_BLACKNESS);
         },
         1, all(0)},
        {"PatBltThroughClip",
         [](const call_args& a) {
             _IntersectClipRect(a.dc, INT_MIN, INT_MIN, INT_MAX, 8);
             // The blit alone would cover the whole surface; the clip's bottom edge at 8 leaves
             // rows 0 to 7.
             return _PatBlt(a.dc, -1, -1, INT_MAX, INT_MAX, ROP_BLACKNESS);
         },
         1, one(0, 0, WIDTH, 8, 0)},
        {"BitBltFarRight",
         [](const call_args& a) { return _BitBlt(a.dc, FAR, 0, 0x20, 10, a.source, 0, 0, ROP_SRCCOPY); }, 1, NOTHING},
        {"BitBltSourceFarAway",
         [](const call_args& a) {
             // The destination is visible here but the source is not: every visible column reads
             // from INT_MIN + x, far left of the source surface. The second call starts at
             // INT_MAX, where even one further column overflows. Each call returns 1, hence the
             // sum of 2.
             return _BitBlt(a.dc, 0, 0, INT_MAX, INT_MAX, a.source, INT_MIN, INT_MIN, ROP_SRCCOPY) +
                    _BitBlt(a.dc, 0, 0, 4, 4, a.source, INT_MAX, INT_MAX, 0x00660046 /* SRCINVERT */);
         },
         2, NOTHING},
        {"BitBltVisibleEndOfAHugeCopy",
         [](const call_args& a) {
             // The right edge is -2147483600 + 2147483647 = 47, so columns 0 to 46 are visible.
             // Source and destination start at the same x, so destination column 0 reads source
             // column 0 after 2147483600 columns have been skipped.
             return _BitBlt(a.dc, -2147483600, 0, INT_MAX, 4, a.source, -2147483600, 0, ROP_SRCCOPY);
         },
         1, one(0, 0, 47, 4, SOURCE)},
        {"BitBltInvertThroughClip",
         [](const call_args& a) {
             _IntersectClipRect(a.dc, 0, 0, 4, 4);
             // DSTINVERT uses only the destination, so the source DC may be 0. The clip reduces
             // the visible part to 4 x 4 pixels.
             return _BitBlt(a.dc, -2, -2, INT_MAX, INT_MAX, 0, 0, 0, ROP_DSTINVERT);
         },
         1, one(0, 0, 4, 4, INVERTED)},
        {"StretchBltEndsLeftOfTheSurface",
         [](const call_args& a) {
             return _StretchBlt(a.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, a.source, 0, 0, 4, 4, ROP_SRCCOPY);
         },
         1, NOTHING},
        {"StretchBltVisibleEndOfAHugeStretch",
         [](const call_args& a) {
             // The right edge is -(INT_MAX - 100) + INT_MAX = 100. Mapping a destination column
             // back to one of the two source columns multiplies an offset near 2^31 by 2, which
             // needs more than 32 bits.
             return _StretchBlt(a.dc, -(INT_MAX - 100), 0, INT_MAX, 4, a.source, 0, 0, 2, 2, ROP_SRCCOPY);
         },
         1, one(0, 0, 100, 4, SOURCE)},
        {"StretchBltThroughClip",
         [](const call_args& a) {
             _IntersectClipRect(a.dc, INT_MIN, 2, INT_MAX, 3);
             // This is the stretch of the previous case, of which the clip keeps only row 2;
             // columns 0 to 99 stay as before.
             return _StretchBlt(a.dc, -(INT_MAX - 100), 0, INT_MAX, 4, a.source, 0, 0, 2, 2, ROP_SRCCOPY);
         },
         1, one(0, 2, 100, 3, SOURCE)},
        {"StretchDIBitsFarRight", [](const call_args& a) { return stretch_dib(a, FAR, 0, 2, 2); }, 2, NOTHING},
        {"StretchDIBitsVisibleEndOfAHugeStretch",
         [](const call_args& a) { return stretch_dib(a, -(INT_MAX - 100), 0, INT_MAX, 4); }, 2,
         one(0, 0, 100, 4, SOURCE)},
        {"SetDIBitsToDeviceFarCorner",
         [](const call_args& a) {
             uint32_t bits = 0;
             const uint32_t info = put_small_dib(a, &bits);
             // INT_MAX - 1 plus a width of 2 is one more than int32_t can hold, while y sits at
             // the opposite extreme. The expected 2 again counts scan lines.
             return static_cast<uint32_t>(_SetDIBitsToDevice(a.dc, INT_MAX - 1, INT_MIN, 2, 2, 0, 0, 0, 2,
                                                             guest_ptr<const void>(a.base, bits),
                                                             guest_ptr<const void>(a.base, info), DIB_RGB_COLORS));
         },
         2, NOTHING},
        // Shapes and lines (the DC's pen is black, its brush white).
        {"RectangleOverEverything",
         [](const call_args& a) { return _Rectangle(a.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX); }, 1, all(0xFFFFFF)},
        {"RectangleReachingFarRight", [](const call_args& a) { return _Rectangle(a.dc, -5, 3, INT_MAX, 8); }, 1,
         painted{{{0, 3, WIDTH, 8, 0}, {0, 4, WIDTH, 7, 0xFFFFFF}}}},
        {"RectangleNullBrushThroughFarOrigin",
         [](const call_args& a) {
             // Surface edges: left -11, right 2 (its pen column 1), top -1, bottom 5 (its pen row 4).
             dc_set_origin(a.dc, INT_MAX - 10, 0);
             _SelectObject(a.dc, _GetStockObject(NULL_BRUSH));
             // INT_MIN + INT_MAX - 10 is -11, and -(INT_MAX - 12) + INT_MAX - 10 is 2. The left
             // and top pen lines are off the surface, and the null brush leaves column 0 at the
             // ground colour in rows 0 to 3.
             return _Rectangle(a.dc, INT_MIN, -1, -(INT_MAX - 12), 5);
         },
         1, painted{{{1, 0, 2, 5, 0}, {0, 4, 2, 5, 0}}}},
        {"EllipseOverEverything", [](const call_args& a) { return _Ellipse(a.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX); },
         1, all(0xFFFFFF)},
        {"EllipseOfTwoHundredThousand",
         [](const call_args& a) { return _Ellipse(a.dc, -100000, -100000, 100000, 100000); }, 1, all(0xFFFFFF)},
        {"EllipseNullBrushOutlineFarAway",
         [](const call_args& a) {
             _SelectObject(a.dc, _GetStockObject(NULL_BRUSH));
             // The surface lies near the centre, about 2^31 pixels from the outline, so without a
             // brush no pixel may change.
             return _Ellipse(a.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
         },
         1, NOTHING},
        {"EllipseNullPenThroughFarOrigin",
         [](const call_args& a) {
             dc_set_origin(a.dc, 512 - HALF, 8 - HALF); // the centre lands on surface pixel (512, 8)
             _SelectObject(a.dc, _GetStockObject(NULL_PEN));
             // The radius is about 2^30, so the whole surface lies well inside the ellipse and
             // takes the white brush.
             return _Ellipse(a.dc, 0, 0, INT_MAX, INT_MAX);
         },
         1, all(0xFFFFFF)},
        {"EllipseFarRight", [](const call_args& a) { return _Ellipse(a.dc, FAR, 0, INT_MAX, 10); }, 1, NOTHING},
        {"LineAcrossEverything",
         [](const call_args& a) {
             _MoveToEx(a.dc, INT_MIN, 3, guest_ptr<int32_t>());
             // The line starts at INT_MIN, so its length is 2^32 - 1 and does not fit in 32 signed
             // bits. Stepping pixel by pixel from the start would also take billions of steps to
             // reach column 0.
             return _LineTo(a.dc, INT_MAX, 3);
         },
         1, one(0, 3, WIDTH, 4, 0)},
        {"LineDiagonalAcrossEverything",
         [](const call_args& a) {
             _MoveToEx(a.dc, INT_MIN, INT_MIN, guest_ptr<int32_t>());
             // Both axes start at the same value and advance equally, so x equals y all along and
             // the line crosses the surface from (0, 0) to (15, 15).
             return _LineTo(a.dc, INT_MAX, INT_MAX);
         },
         1, diagonal()},
        {"PolylineFarAway",
         [](const call_args& a) {
             const int32_t points[6] = {INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MAX};
             // The first segment runs along y = INT_MIN and the second along x = INT_MAX, so
             // neither meets the surface although their extents span it.
             return _Polyline(a.dc, guest_ptr<const int32_t>(a.base, a.put(points, sizeof points)), 3);
         },
         1, NOTHING},
        {"PixelsFarAway",
         [](const call_args& a) {
             // Reads and writes outside the surface both report CLR_INVALID. The result is 1 only
             // if all three calls do.
             return static_cast<uint32_t>(_SetPixel(a.dc, INT_MAX, INT_MAX, 0) == CLR_INVALID &&
                                          _GetPixel(a.dc, INT_MIN, 0) == CLR_INVALID &&
                                          _SetPixel(a.dc, INT_MIN, INT_MIN, 0) == CLR_INVALID);
         },
         1, NOTHING},
        {"FillRgnOfEverything",
         [](const call_args& a) {
             const uint32_t region = _CreateRectRgn(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
             // The result is held in a variable so that the region can be deleted before
             // returning.
             const uint32_t result = _FillRgn(a.dc, region, _GetStockObject(BLACK_BRUSH));
             _DeleteObject(region);
             return result;
         },
         1, all(0)},
        // Text (an opaque background by default).
        {"TextOutFarRight", [](const call_args& a) { return _TextOutA(a.dc, FAR, 0, text_ptr(a, "Hello"), 5); }, 1,
         NOTHING},
        {"TextOutRightAlignedFarLeft",
         [](const call_args& a) {
             _SetTextAlign(a.dc, TA_RIGHT);
             // With TA_RIGHT the text extends to the left of the given x, so from INT_MIN + 1 its
             // left edge falls below INT_MIN.
             return _TextOutA(a.dc, INT_MIN + 1, 0, text_ptr(a, "Hello"), 5);
         },
         1, NOTHING},
        {"ExtTextOutOpaqueRectangleAcrossEverything",
         [](const call_args& a) {
             // The text at FAR is invisible, but the opaque rectangle is filled with the
             // background colour independently of it, so rows 2 to 4 must still turn white.
             return _ExtTextOutA(a.dc, FAR, 0, ETO_OPAQUE, rect_ptr(a, {INT_MIN, 2, INT_MAX, 5}), text_ptr(a, "Hi"),
                                 2, guest_ptr<const int32_t>());
         },
         1, one(0, 2, WIDTH, 5, 0xFFFFFF)},
        {"ExtTextOutClippedByAHugeRectangle",
         [](const call_args& a) {
             // The clip rectangle excludes nothing here; clipping against such extremes must not
             // lose the text.
             return _ExtTextOutA(a.dc, 0, 0, ETO_CLIPPED, rect_ptr(a, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}),
                                 text_ptr(a, "Hi"), 2, guest_ptr<const int32_t>());
         },
         1, text_in(0, 0, 64, HEIGHT)},
        // user32.
        {"FillRectAcrossEverything",
         [](const call_args& a) {
             return user32::_FillRect(a.dc, rect_ptr(a, {INT_MIN, 1, INT_MAX, 3}), _GetStockObject(BLACK_BRUSH));
         },
         1, one(0, 1, WIDTH, 3, 0)},
        {"FrameRectAcrossEverything",
         [](const call_args& a) {
             // The frame is one pixel thick, and its left, right and bottom sides lie off the
             // surface. Only the top side, row 1, remains.
             return user32::_FrameRect(a.dc, rect_ptr(a, {INT_MIN, 1, INT_MAX, INT_MAX}),
                                       _GetStockObject(BLACK_BRUSH));
         },
         1, one(0, 1, WIDTH, 2, 0)},
        {"InvertRectAcrossEverything",
         [](const call_args& a) { return user32::_InvertRect(a.dc, rect_ptr(a, {INT_MIN, 0, INT_MAX, 2})); }, 1,
         one(0, 0, WIDTH, 2, INVERTED)},
        {"DrawTextFarRight",
         [](const call_args& a) { return draw_text(a, {FAR, 0, INT_MAX, HEIGHT}, user32::DT_SINGLELINE); }, 1,
         NOTHING},
        {"DrawTextCentredInEverything",
         [](const call_args& a) {
             // The middle of the box is about (INT_MIN + INT_MAX) / 2, close to column 0, so
             // roughly the right half of the word is visible. The box width of 2^32 - 1 does not
             // fit in int32_t.
             return draw_text(a, {INT_MIN, 0, INT_MAX, HEIGHT}, user32::DT_SINGLELINE | user32::DT_CENTER);
         },
         1,
         text_in(0, 0, 64, HEIGHT)},
    };
    // The table is a function-local static, so it is built once and the returned reference stays
    // valid for the rest of the run.
    return table;
}

// The fixture base already provides the test class, so only WithParamInterface is added, which
// supplies GetParam.
class Gdi32Bounds : public gdi32_test::Gdi32Fixture, public testing::WithParamInterface<bounds_case> {
protected:
    Gdi32Bounds() : Gdi32Fixture(0x4000) {}
};

TEST_P(Gdi32Bounds, DrawsOnlyTheVisiblePart)
{
    const bounds_case& c = GetParam();
    // Each case gets new DCs, so an origin, clip region, alignment or selected object set by one
    // case cannot carry over to the next.
    guarded_dc canvas(GROUND);
    guarded_dc source(SOURCE);
    const call_args args{canvas.dc, source.dc, [this](const void* data, size_t size) { return put(data, size); },
                         base};
    // A wrong return value does not end the test, so the pixels are still compared and both kinds
    // of failure show up together.
    EXPECT_EQ(c.result, c.call(args));
    int changed_inside = 0;
    int wrong = 0;
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            uint32_t expected = GROUND;
            bool inside = false;
            // The loop does not stop at the first match, so the last area containing the pixel
            // decides its colour. In RectangleReachingFarRight, row 5 is first black and then
            // white.
            for (const area& r : c.expected.areas) {
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                    expected = r.colour;
                    inside = true;
                }
            }
            const uint32_t pixel = canvas.at(x, y);
            changed_inside += inside && pixel != GROUND;
            // Outside every area the pixel must still be the ground colour, for text cases as
            // well. Inside, a text case accepts anything and the others need the exact colour.
            const bool right = !inside ? pixel == GROUND : c.expected.text || pixel == expected;
            // Each wrong pixel is counted but only the first three are printed, since a badly
            // placed fill could produce up to 16384 messages. The total is checked after the
            // loops.
            if (!right && ++wrong <= 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << pixel << ", not 0x"
                              << (inside && !c.expected.text ? expected : GROUND);
            }
        }
    }
    EXPECT_EQ(0, wrong);
    // The comparison accepts an untouched text rectangle, so a call that draws nothing would pass
    // without this check.
    if (c.expected.text) {
        EXPECT_GT(changed_inside, 0) << "no text drawn";
    }
}

// The case name becomes part of the test name, so googletest needs it to be unique within the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, Gdi32Bounds, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<bounds_case>& info) { return std::string(info.param.name); });

} // namespace
