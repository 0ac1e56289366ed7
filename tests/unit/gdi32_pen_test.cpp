// gdi32 pens, brushes, lines and shapes: the current position, LineTo and Polyline end points, lines through a clip,
// Rectangle and Ellipse with null pens and null brushes (the other pixels stay untouched), DC_PEN and DC_BRUSH,
// FillRgn, and refused handles and guest pointers.
#include "gdi32_test_support.h"

#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_pen.h"
#include "vm/vm.h"
#include "vm/win32/teb.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using gdi32_test::UNMAPPED;
using ruk::dll::guest_ptr;

namespace {

// Draws with gdi32 pens and brushes on small memory canvases and checks the result pixel by pixel.
// canvas() gives each test a DC whose pixels all hold GROUND, the test selects objects, a clip or
// an origin and draws, and pixels(), drawn() or GetPixel show what changed. Setup has to come in
// that order, since canvas() paints the background through the DC itself. Structures and point
// arrays go into guest memory with put(), and the calls receive their guest addresses through
// ptr().
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

constexpr int32_t SIZE = 16;
// No test may draw with this colour: a pixel equal to it counts as untouched.
constexpr uint32_t GROUND = 0x00123456; // what the canvas holds before a call draws

class Gdi32Pen : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Pen() : Gdi32Fixture(0x10000) {}

    template <typename T>
    guest_ptr<T> ptr(uint32_t address)
    {
        // Takes a guest address as it is, so 0 makes a NULL guest pointer and UNMAPPED one that
        // the calls have to refuse.
        return guest_ptr<T>(base, address);
    }

    // A memory DC over a SIZE x SIZE DIB section at `bpp` (8 bpp: a 256-grey colour table plus the colours the
    // tests draw with at its start), filled with GROUND.
    uint32_t canvas(uint16_t bpp = 32)
    {
        std::vector<uint32_t> table;
        if (bpp == 8) {
            // COLORREFs, written to the colour table as RGBQUADs (red and blue swapped).
            table = {GROUND, 0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF, 0x00FF00, 0x808080};
            for (uint32_t& c : table) {
                // GROUND, 0x123456, becomes 0x563412: red 0x56 moves to the top, blue 0x12 to the
                // bottom, and green 0x34 stays.
                c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
            }
            // The other 249 entries share one near-black colour that no test draws with.
            table.resize(256, 0x010101);
        }
        // The negative height makes the DIB top-down, with row 0 at the top. At 32 bpp the table
        // is empty, so the colour count is 0.
        gdi_bitmapinfoheader header{40, SIZE, -SIZE, 1, bpp, BI_RGB, 0, 0, 0, static_cast<uint32_t>(table.size()), 0};
        std::vector<uint8_t> info(sizeof header + 4 * table.size());
        std::memcpy(info.data(), &header, sizeof header);
        if (!table.empty()) {
            std::memcpy(info.data() + sizeof header, table.data(), 4 * table.size());
        }
        // Guest cell in which CreateDIBSection can store the address of the pixel bits; the tests
        // go through the DC instead.
        uint32_t cell = put("\0\0\0\0", 4);
        uint32_t hbm = _CreateDIBSection(0, ptr<const void>(put(info.data(), info.size())), DIB_RGB_COLORS,
                                         ptr<uint32_t>(cell), 0, 0);
        EXPECT_NE(0u, hbm);
        uint32_t dc = _CreateCompatibleDC(0);
        _SelectObject(dc, hbm);
        for (int32_t y = 0; y < SIZE; ++y) {
            for (int32_t x = 0; x < SIZE; ++x) {
                _SetPixel(dc, x, y, GROUND);
            }
        }
        return dc;
    }
    // The pixels of a canvas, row by row.
    static std::vector<uint32_t> pixels(uint32_t dc)
    {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < SIZE; ++y) {
            for (int32_t x = 0; x < SIZE; ++x) {
                // Row by row, so pixel (x, y) is at index y * SIZE + x.
                out.push_back(_GetPixel(dc, x, y));
            }
        }
        return out;
    }
    // Pixels that differ from GROUND, as a string of '.' and 'x' rows (w x h from the top left).
    static std::string drawn(uint32_t dc, int32_t w, int32_t h)
    {
        std::string out;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Only tells drawn from untouched; where the colour matters, the tests ask
                // GetPixel. Pixels outside the clip can be read as well, which the clip tests rely
                // on.
                out += _GetPixel(dc, x, y) == GROUND ? '.' : 'x';
            }
            out += '\n';
        }
        return out;
    }
    static void clip(uint32_t dc, std::initializer_list<gdi_rect> rects)
    {
        // The region is deleted as soon as it is set, so the clip has to stay in force without
        // this handle.
        uint32_t region = region_create(rects.begin(), static_cast<uint32_t>(rects.size()));
        dc_set_region(dc, region);
        _DeleteObject(region);
    }
};

TEST_F(Gdi32Pen, CurrentPositionAndLineEndPoints)
{
    for (uint16_t bpp : {uint16_t{32}, uint16_t{8}}) {
        uint32_t dc = canvas(bpp);
        // Filled with 0xFF bytes, so the 1 and 2 expected below must have been written by the
        // second MoveToEx, which reports the position set by the first.
        uint32_t point = put("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
        EXPECT_EQ(1u, _MoveToEx(dc, 1, 2, ptr<int32_t>(0)));
        EXPECT_EQ(1u, _MoveToEx(dc, 0, 0, ptr<int32_t>(point)));
        // Points straight into guest memory, so later calls that write to the same point show up
        // through p without another lookup.
        const int32_t* p = reinterpret_cast<const int32_t*>(base + point);
        EXPECT_EQ(1, p[0]);
        EXPECT_EQ(2, p[1]);

        // LineTo leaves its end point out and moves on from it (the next line starts there).
        EXPECT_EQ(1u, _LineTo(dc, 10, 0));
        EXPECT_EQ(1u, _LineTo(dc, 10, 3));
        EXPECT_EQ(1u, _GetCurrentPositionEx(dc, ptr<int32_t>(point)));
        EXPECT_EQ(10, p[0]);
        EXPECT_EQ(3, p[1]);
        EXPECT_EQ("xxxxxxxxxxx.\n"
                  "..........x.\n"
                  "..........x.\n"
                  "............\n",
                  drawn(dc, 12, 4))
            << bpp;
        EXPECT_EQ(0u, _GetPixel(dc, 0, 0)) << "the default pen is black";
        EXPECT_EQ(GROUND, _GetPixel(dc, 10, 3)) << "the last end point";

        // Polyline: a shared corner is drawn once, by the second segment; the current position stays.
        uint32_t dc2 = canvas(bpp);
        // The pairs are (0, 0), (5, 0) and (5, 3). The first segment draws x 0 to 4, the second
        // (5, 0) to (5, 2), and the last point stays undrawn as with LineTo.
        const int32_t points[] = {0, 0, 5, 0, 5, 3};
        EXPECT_EQ(1u, _Polyline(dc2, ptr<const int32_t>(put(points, sizeof points)), 3));
        EXPECT_EQ("xxxxxx\n"
                  ".....x\n"
                  ".....x\n"
                  "......\n",
                  drawn(dc2, 6, 4));
        // The point still holds 10 and 3 from the first canvas, so the zeros come from this call.
        EXPECT_EQ(1u, _GetCurrentPositionEx(dc2, ptr<int32_t>(point)));
        EXPECT_EQ(0, p[0]);
        EXPECT_EQ(0, p[1]);
        // The count is looked at before the pointer: with 1 point the unmapped address does no
        // harm, while with 2 the same address is refused in ObjectsAndRefusedArguments.
        EXPECT_EQ(1u, _Polyline(dc2, ptr<const int32_t>(UNMAPPED), 1)) << "fewer than 2 points draw nothing";
    }
}

TEST_F(Gdi32Pen, LinesThroughTwoRectangleClipAndNullPen)
{
    uint32_t dc = canvas();
    // Right and bottom edges are exclusive, so the rectangles let columns 0 to 2 and 6 to 8 of
    // rows 0 and 1 through.
    clip(dc, {{0, 0, 3, 2}, {6, 0, 9, 2}});
    _MoveToEx(dc, 0, 1, ptr<int32_t>(0));
    _LineTo(dc, 12, 1);
    EXPECT_EQ("............\n"
              "xxx...xxx...\n"
              "............\n",
              drawn(dc, 12, 3));

    // A null pen draws nothing but still moves the current position.
    uint32_t plain = canvas();
    _SelectObject(plain, _GetStockObject(NULL_PEN));
    _MoveToEx(plain, 0, 0, ptr<int32_t>(0));
    EXPECT_EQ(1u, _LineTo(plain, 8, 8));
    const int32_t points[] = {0, 2, 8, 2};
    EXPECT_EQ(1u, _Polyline(plain, ptr<const int32_t>(put(points, sizeof points)), 2));
    EXPECT_EQ(std::vector<uint32_t>(SIZE * SIZE, GROUND), pixels(plain));
    uint32_t point = put("\0\0\0\0\0\0\0\0", 8);
    _GetCurrentPositionEx(plain, ptr<int32_t>(point));
    // The 8 comes from LineTo; the Polyline after it ended at (8, 2) and did not move the
    // position.
    EXPECT_EQ(8, reinterpret_cast<const int32_t*>(base + point)[0]);
}

TEST_F(Gdi32Pen, RectangleWithPensAndBrushes)
{
    // One way of setting up a DC, and the colours Rectangle must then leave on its one-pixel
    // border and within it.
    struct shape_case {
        const char* name;
        std::function<void(uint32_t dc)> select;
        uint32_t ring;   // GROUND: left untouched
        uint32_t inside; // GROUND: left untouched
    };
    const shape_case cases[] = {
        {"default black pen, white brush", [](uint32_t) {}, 0x000000, 0xFFFFFF},
        {"null pen", [](uint32_t dc) { _SelectObject(dc, _GetStockObject(NULL_PEN)); }, GROUND, 0xFFFFFF},
        {"null brush", [](uint32_t dc) { _SelectObject(dc, _GetStockObject(NULL_BRUSH)); }, 0x000000, GROUND},
        {"both null",
         [](uint32_t dc) {
             _SelectObject(dc, _GetStockObject(NULL_PEN));
             _SelectObject(dc, _GetStockObject(NULL_BRUSH));
         },
         GROUND, GROUND},
        {"DC_PEN and DC_BRUSH",
         [](uint32_t dc) {
             // The stock DC_PEN and DC_BRUSH take their colour from the DC they are used with, so
             // the colours are set on dc and not on the objects.
             _SelectObject(dc, _GetStockObject(DC_PEN));
             _SelectObject(dc, _GetStockObject(DC_BRUSH));
             _SetDCPenColor(dc, 0x0000FF);
             _SetDCBrushColor(dc, 0x00FF00);
         },
         0x0000FF, 0x00FF00},
        {"a 3-wide pen draws one pixel wide",
         [](uint32_t dc) { _SelectObject(dc, _CreatePen(PS_SOLID, 3, 0xFF0000)); }, 0xFF0000, 0xFFFFFF},
        {"hatch brush is solid", [](uint32_t dc) { _SelectObject(dc, _CreateHatchBrush(5, 0x00FF00)); }, 0x000000,
         0x00FF00},
        {"CreateBrushIndirect BS_NULL",
         [this](uint32_t dc) {
             // The white colour must be ignored: a BS_NULL brush leaves the inside at GROUND.
             const gdi_logbrush hollow{BS_NULL, 0xFFFFFF, 0};
             _SelectObject(dc, _CreateBrushIndirect(ptr<const gdi_logbrush>(put(&hollow, sizeof hollow))));
         },
         0x000000, GROUND},
    };
    for (uint16_t bpp : {uint16_t{32}, uint16_t{8}}) {
        for (const shape_case& c : cases) {
            // A new canvas for each case, so no selected object or colour carries over from the
            // one before.
            uint32_t dc = canvas(bpp);
            c.select(dc);
            // Right and bottom are exclusive: the shape covers x 1 to 5 and y 1 to 4, which is 14
            // border pixels around 6 inner ones.
            EXPECT_EQ(1u, _Rectangle(dc, 1, 1, 6, 5)) << c.name;
            // The area checked is wider than the shape on each side, so that drawing beyond its
            // edges is noticed.
            for (int32_t y = 0; y < 7; ++y) {
                for (int32_t x = 0; x < 8; ++x) {
                    const bool in = x >= 1 && x < 6 && y >= 1 && y < 5;
                    const bool ring = in && (x == 1 || x == 5 || y == 1 || y == 4);
                    const uint32_t want = !in ? GROUND : ring ? c.ring : c.inside;
                    EXPECT_EQ(want, _GetPixel(dc, x, y)) << c.name << " at " << x << "," << y << " bpp " << bpp;
                }
            }
        }
    }
}

TEST_F(Gdi32Pen, EllipseNullPenOrBrushKeepsTheOtherPixels)
{
    // The full ellipse in distinct colours tells which pixels are outline and which inside; a null pen or brush
    // must draw exactly the other set and leave the rest, through the DC origin and a clip.
    for (int32_t right : {11, 15, 16}) {
        uint32_t full = canvas();
        uint32_t hollow = canvas();
        uint32_t filled = canvas();
        for (uint32_t dc : {full, hollow, filled}) {
            _SelectObject(dc, _CreatePen(PS_SOLID, 1, 0x0000FF));
            _SelectObject(dc, _CreateSolidBrush(0x00FF00));
            dc_set_origin(dc, 1, 2);
            // Clip rectangles are in DC coordinates. Moved by the origin (1, 2), the first ends
            // before surface row 7 and the second starts at row 9.
            clip(dc, {{-1, -2, 20, 5}, {-1, 7, 20, 20}});
        }
        // Replaced after the common setup, so the three canvases differ in nothing but the missing
        // brush or pen.
        _SelectObject(hollow, _GetStockObject(NULL_BRUSH));
        _SelectObject(filled, _GetStockObject(NULL_PEN));
        for (uint32_t dc : {full, hollow, filled}) {
            EXPECT_EQ(1u, _Ellipse(dc, 0, 0, right, 11));
            dc_set_origin(dc, 0, 0); // read back in surface coordinates
        }
        const auto f = pixels(full), h = pixels(hollow), i = pixels(filled);
        int outline = 0, inside = 0;
        for (size_t n = 0; n < f.size(); ++n) {
            outline += f[n] == 0x0000FF ? 1 : 0;
            inside += f[n] == 0x00FF00 ? 1 : 0;
            // The hollow canvas must match the full one where that has the outline colour and be
            // GROUND elsewhere; the next line checks the same for the inside.
            EXPECT_EQ(f[n] == 0x0000FF ? 0x0000FF : GROUND, h[n]) << n;
            EXPECT_EQ(f[n] == 0x00FF00 ? 0x00FF00 : GROUND, i[n]) << n;
        }
        // Without these counts, a full ellipse that drew nothing would pass all the comparisons
        // above.
        EXPECT_GT(outline, 8) << right;
        EXPECT_GT(inside, 8) << right;
        // The clip's gap (DC rows 5 and 6, surface rows 7 and 8) stays untouched; the origin moved the ellipse.
        for (int32_t x = 0; x < SIZE; ++x) {
            EXPECT_EQ(GROUND, _GetPixel(full, x, 7));
            EXPECT_EQ(GROUND, _GetPixel(full, x, 8));
        }
        // The middle column of the ellipse plus the origin's 1: 6 for a right edge of 11, and 8
        // for both 15 and 16. Its top row 0 lands on surface row 2, so row 1 must be untouched.
        const int32_t top_x = (right - 1) / 2 + 1;
        EXPECT_EQ(0x0000FFu, _GetPixel(full, top_x, 2)) << "the top of the outline, moved by the origin";
        EXPECT_EQ(GROUND, _GetPixel(full, top_x, 1));
    }
}

TEST_F(Gdi32Pen, FillRgnFillsEveryRectangleThroughTheClip)
{
    uint32_t dc = canvas();
    // Leaves out row 2, which cuts the first rectangle below into rows 0 and 1 and row 3. The
    // second rectangle is the single pixel (4, 1).
    clip(dc, {{0, 0, 16, 2}, {0, 3, 16, 16}});
    const gdi_rect rects[] = {{0, 0, 2, 4}, {4, 1, 5, 2}};
    uint32_t region = region_create(rects, 2);
    EXPECT_EQ(1u, _FillRgn(dc, region, _CreateSolidBrush(0xFF0000)));
    EXPECT_EQ("xx....\n"
              "xx..x.\n"
              "......\n"
              "xx....\n"
              "......\n",
              drawn(dc, 6, 5));
    _SelectObject(dc, _GetStockObject(DC_BRUSH));
    _SetDCBrushColor(dc, 0x0000FF);
    // Handing over the DC_BRUSH handle uses the colour set on the DC. The region is filled a
    // second time, so FillRgn must not use it up.
    EXPECT_EQ(1u, _FillRgn(dc, region, _GetStockObject(DC_BRUSH)));
    EXPECT_EQ(0x0000FFu, _GetPixel(dc, 4, 1));
}

TEST_F(Gdi32Pen, ObjectsAndRefusedArguments)
{
    // The two widths differ so that a round trip which dropped or copied one of them would show.
    // CreatePen takes a single width, and both fields report it below.
    const gdi_logpen pen_in{PS_SOLID, 2, 7, 0x00112233};
    uint32_t pen = _CreatePenIndirect(ptr<const gdi_logpen>(put(&pen_in, sizeof pen_in)));
    gdi_logpen pen_out{};
    ASSERT_TRUE(pen_get_logpen(0, pen, &pen_out));
    EXPECT_EQ(0, std::memcmp(&pen_in, &pen_out, sizeof pen_in));
    ASSERT_TRUE(pen_get_logpen(0, _CreatePen(PS_NULL, 4, 0x1), &pen_out));
    EXPECT_EQ(PS_NULL, pen_out.style);
    EXPECT_EQ(4, pen_out.width_x);
    EXPECT_EQ(4, pen_out.width_y);
    gdi_logbrush brush_out{};
    // The argument is no bitmap made here; the brush comes out as solid black.
    ASSERT_TRUE(brush_get_logbrush(0, _CreatePatternBrush(0x1234), &brush_out));
    EXPECT_EQ(BS_SOLID, brush_out.style);
    EXPECT_EQ(0u, brush_out.color);
    EXPECT_FALSE(pen_get_logpen(0, _CreateSolidBrush(0), &pen_out)) << "a brush is no pen";
    EXPECT_EQ(OBJ_BRUSH, gdi_object_type(_CreateSolidBrush(0x10)));

    uint32_t dc = canvas();
    // Deleted right away, which leaves a handle that was once a valid DC for the cases below.
    uint32_t gone = canvas();
    _DeleteDC(gone);
    struct refused {
        const char* name;
        // Kept as a function, so the call runs in the loop, after the last error has been cleared.
        std::function<uint32_t()> call;
        uint32_t error;
    };
    // The FillRgn cases fix the order of its checks. A deleted DC is reported even when the region
    // is a pen and the brush is 0; with a good DC the missing brush is reported before the wrong
    // region. The huge Polyline count starts at a mapped address, so it is the length that must be
    // refused.
    const refused cases[] = {
        {"CreatePenIndirect NULL", [&] { return _CreatePenIndirect(ptr<const gdi_logpen>(0)); },
         ERROR_INVALID_PARAMETER},
        {"CreateBrushIndirect unmapped", [&] { return _CreateBrushIndirect(ptr<const gdi_logbrush>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"MoveToEx into unmapped", [&] { return _MoveToEx(dc, 3, 3, ptr<int32_t>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"GetCurrentPositionEx into unmapped", [&] { return _GetCurrentPositionEx(dc, ptr<int32_t>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"Polyline from unmapped", [&] { return _Polyline(dc, ptr<const int32_t>(UNMAPPED), 2); },
         ERROR_INVALID_PARAMETER},
        {"Polyline with a huge count", [&] { return _Polyline(dc, ptr<const int32_t>(put("", 1)), 0x7FFFFFFF); },
         ERROR_INVALID_PARAMETER},
        {"LineTo on a deleted DC", [&] { return _LineTo(gone, 1, 1); }, ERROR_INVALID_HANDLE},
        {"Rectangle on a pen", [&] { return _Rectangle(pen, 0, 0, 2, 2); }, ERROR_INVALID_HANDLE},
        {"Ellipse on a deleted DC", [&] { return _Ellipse(gone, 0, 0, 4, 4); }, ERROR_INVALID_HANDLE},
        {"FillRgn without a brush", [&] { return _FillRgn(dc, pen, 0); }, ERROR_INVALID_PARAMETER},
        {"FillRgn on a deleted DC", [&] { return _FillRgn(gone, pen, 0); }, ERROR_INVALID_HANDLE},
        {"FillRgn with a pen as region", [&] { return _FillRgn(dc, pen, _CreateSolidBrush(0)); },
         ERROR_INVALID_HANDLE},
        {"FillRgn with a region as brush",
         [&] {
             const gdi_rect r{0, 0, 1, 1};
             // A real region, so the brush argument is the only thing wrong.
             uint32_t region = region_create(&r, 1);
             return _FillRgn(dc, region, region);
         },
         ERROR_INVALID_HANDLE},
    };
    for (const refused& c : cases) {
        thread_set_last_error(thread, 0);
        EXPECT_EQ(0u, c.call()) << c.name;
        EXPECT_EQ(c.error, last_error()) << c.name;
    }
    // A refused MoveToEx leaves the position; a NULL point is simply not written.
    uint32_t point = put("\0\0\0\0\0\0\0\0", 8);
    _GetCurrentPositionEx(dc, ptr<int32_t>(point));
    // The refused MoveToEx asked for (3, 3), so 0 shows that it failed before changing the
    // position.
    EXPECT_EQ(0, reinterpret_cast<const int32_t*>(base + point)[0]);
    EXPECT_EQ(1u, _GetCurrentPositionEx(dc, ptr<int32_t>(0)));
    // None of the refused calls drew on the canvas either.
    EXPECT_EQ(std::vector<uint32_t>(SIZE * SIZE, GROUND), pixels(dc));
}

} // namespace
