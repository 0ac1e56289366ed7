// Rectangle fill, lines, framed rectangles, ellipses and single-pixel access, compared with
// expected pixel maps on small surfaces.
#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

// Draws shapes and single pixels on small zeroed surfaces and compares what is stored. pixel_map
// reads a surface back as one string per row, so an expected picture can be seen in the source.
// The maps pin the edge rules: lines leave out their end point, rectangles leave out their right
// and bottom coordinates, and shapes crossing the surface's edge are cut, not refused. The last
// tests look at packed bytes, at colours expanded from them, and at the -1 returned for points off
// the surface or an unsupported format.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        // A fatal failure in an environment's SetUp keeps googletest from running the tests.
        ASSERT_EQ(memory_init(), 0);
    }
};
const testing::Environment* const memory_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

struct SurfaceHolder {
    SurfaceHolder(int32_t width, int32_t height, int32_t format) : surface(surface_create(width, height, format, 0, 0))
    {
        // The zero fill is what lets pixel_map show an unpainted pixel as '.'; the checks keep a
        // failed creation from being dereferenced here.
        if (surface != nullptr && surface->pixels != nullptr) {
            std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
        }
    }
    ~SurfaceHolder() { surface_destroy(surface); }
    surface_context* operator->() const { return surface; }
    surface_context* surface;
};

const surface_color pen = 0xFF0000FF;
const surface_color brush = 0xFF00FF00;

// One string per row: 'P' pen, 'B' brush, '.' untouched (0), '?' anything else.
std::vector<std::string> pixel_map(surface_context* s)
{
    std::vector<std::string> rows;
    for (int32_t y = 0; y < s->height; ++y) {
        std::string row;
        for (int32_t x = 0; x < s->width; ++x) {
            surface_color c = 0;
            // EXPECT, not ASSERT: a fatal assertion needs a function returning void.
            EXPECT_EQ(surface_get_pixel(s, x, y, &c), 0);
            row += c == pen ? 'P' : c == brush ? 'B' : c == 0 ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A clip callback answers per pixel: non-zero lets it be written, zero refuses it. Here columns 0,
// 2, 4 and so on pass.
uint8_t refuse_odd_columns(void*, int32_t x, int32_t, const surface_origin*) { return (x & 1) == 0; }
uint8_t refuse_all(void*, int32_t, int32_t, const surface_origin*) { return 0; }

TEST(DrawShapesTest, LinesExcludeTheirEndPoint)
{
    struct Case {
        int32_t x1, y1, x2, y2;
        std::vector<std::string> map;
    };
    // (0, 0) to (3, 1) plots (0, 0), (1, 0) and (2, 1). The line down column 1 ends at y 3, one
    // below the surface, but that point is not part of it. A line of zero length paints nothing
    // and still returns 0.
    const Case cases[] = {
        {0, 0, 3, 1, {"PP....", "..P...", "......"}}, {0, 0, 0, 0, {"......", "......", "......"}},
        {5, 1, 2, 1, {"......", "...PPP", "......"}}, {1, 0, 1, 3, {".P....", ".P....", ".P...."}},
        {4, 2, 2, 0, {"......", "...P..", "....P."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "->" << c.x2 << "," << c.y2);
        SurfaceHolder s(6, 3, SURFACE_FORMAT_ABGR8888);
        EXPECT_EQ(surface_draw_line(s.surface, c.x1, c.y1, c.x2, c.y2, nullptr, nullptr, nullptr, &pen), 0);
        EXPECT_EQ(pixel_map(s.surface), c.map);
    }
}

TEST(DrawShapesTest, LineWithOriginSkipsPointsOutsideTheSurface)
{
    SurfaceHolder s(640, 20, SURFACE_FORMAT_ABGR8888);
    // The origin is added to the coordinates: the line covers columns 600 to 699, of which 600 to
    // 639 exist, hence 40 pixels.
    const surface_origin origin = {600, 0};
    ASSERT_EQ(surface_draw_line(s.surface, 0, 10, 100, 10, &origin, nullptr, nullptr, &pen), 0);
    int drawn = 0;
    for (int32_t x = 0; x < 640; ++x) {
        surface_color c = 0;
        surface_get_pixel(s.surface, x, 10, &c);
        if (c == pen) {
            ++drawn;
            EXPECT_GE(x, 600);
        }
    }
    EXPECT_EQ(drawn, 40);
}

TEST(DrawShapesTest, RectanglePaintsBorderWithPenAndInsideWithBrush)
{
    SurfaceHolder s(5, 4, SURFACE_FORMAT_ABGR8888);
    // 0, 0, 3, 3 covers columns and rows 0 to 2, and the border lies within them.
    ASSERT_EQ(surface_draw_rectangle(s.surface, 0, 0, 3, 3, nullptr, nullptr, nullptr, &pen, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"PPP..", "PBP..", "PPP..", "....."}));
    SurfaceHolder t(5, 4, SURFACE_FORMAT_ABGR8888);
    ASSERT_EQ(surface_draw_rectangle(t.surface, 1, 0, 5, 4, nullptr, nullptr, nullptr, &pen, &brush), 0);
    EXPECT_EQ(pixel_map(t.surface), (std::vector<std::string>{".PPPP", ".PBBP", ".PBBP", ".PPPP"}));
}

// A rectangle reaching over the surface's edge keeps its visible part.
TEST(DrawShapesTest, RectanglePartlyOutsideDrawsItsVisiblePart)
{
    SurfaceHolder s(4, 3, SURFACE_FORMAT_ABGR8888);
    // The rectangle covers -1 to 2 both ways. Its left and top borders fall off the surface, and
    // the cut sides show brush, not a new border.
    EXPECT_EQ(surface_draw_rectangle(s.surface, -1, -1, 3, 3, nullptr, nullptr, nullptr, &pen, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"BBP.", "BBP.", "PPP."}));
}

TEST(DrawShapesTest, EllipsesMatchExpectedMaps)
{
    struct Case {
        int32_t cx, cy, w, h;
        int32_t surface_w;
        std::vector<std::string> map;
    };
    // Sizes are halved with truncation: width 7 gives radius 3, columns 0 to 6 around centre 3.
    // Height 1 gives radius 0 and paints nothing, though the call succeeds. Size 2 x 2 gives one
    // row of three pen pixels, since the walk uses up both columns, 1 and 0, in row 0.
    const Case cases[] = {
        {2, 2, 4, 4, 5, {".PPP.", "PBBBP", "PBBBP", "PBBBP", ".PPP."}},
        {3, 2, 7, 4, 7, {".PPPPP.", "PBBBBBP", "PBBBBBP", "PBBBBBP", ".PPPPP."}},
        {1, 1, 2, 2, 5, {".....", "PPP..", ".....", ".....", "....."}},
        {1, 1, 1, 1, 5, {".....", ".....", ".....", ".....", "....."}},
        {2, 2, 6, 1, 5, {".....", ".....", ".....", ".....", "....."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        SurfaceHolder s(c.surface_w, 5, SURFACE_FORMAT_ABGR8888);
        EXPECT_EQ(surface_draw_ellipse(s.surface, c.cx, c.cy, c.w, c.h, nullptr, nullptr, nullptr, &pen, &brush), 0);
        EXPECT_EQ(pixel_map(s.surface), c.map);
    }
}

TEST(DrawShapesTest, EllipsePartlyOutsideDrawsItsVisiblePart)
{
    SurfaceHolder s(3, 5, SURFACE_FORMAT_ABGR8888);
    // With the centre in column 0, columns 0 to 2 here are columns 2 to 4 of the 4 x 4 map above.
    EXPECT_EQ(surface_draw_ellipse(s.surface, 0, 2, 4, 4, nullptr, nullptr, nullptr, &pen, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"PP.", "BBP", "BBP", "BBP", "PP."}));
}

// Radii of a few thousand pixels: the error terms no longer fit 32 bits. The right end of a
// 3000 x 2000 ellipse lands on a small surface: its outline there, the inside to its left.
TEST(DrawShapesTest, LargeEllipseKeepsItsShape)
{
    SurfaceHolder s(8, 5, SURFACE_FORMAT_ABGR8888);
    // Radii 1500 and 1000 give 4 * 1500 * 1000 * 1000 = 6e9, more than 32 bits hold. Within two
    // rows of the centre the outline bends by far less than a pixel, so the pen stays in column 4.
    EXPECT_EQ(surface_draw_ellipse(s.surface, 4 - 1500, 2, 3000, 2000, nullptr, nullptr, nullptr, &pen, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface),
              (std::vector<std::string>{"BBBBP...", "BBBBP...", "BBBBP...", "BBBBP...", "BBBBP..."}));
}

TEST(DrawShapesTest, FillRectClipsToTheSurface)
{
    SurfaceHolder s(4, 3, SURFACE_FORMAT_ABGR8888);
    // Right 0 lies left of 1: an empty rectangle succeeds and paints nothing.
    EXPECT_EQ(surface_fill_rect(s.surface, 1, 1, 0, 5, nullptr, nullptr, nullptr, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"....", "....", "...."}));
    const surface_origin origin = {-1, 1};
    // Moved by (-1, 1), it covers columns 2 and 3 and rows 1 to 5, of which rows 1 and 2 exist.
    EXPECT_EQ(surface_fill_rect(s.surface, 3, 0, 5, 5, &origin, nullptr, nullptr, &brush), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"....", "..BB", "..BB"}));
    EXPECT_EQ(surface_fill_rect(s.surface, 0, 0, 4, 1, nullptr, refuse_odd_columns, nullptr, &pen), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"P.P.", "..BB", "..BB"}));
}

TEST(DrawShapesTest, PutPixelHonoursClipAndBounds)
{
    SurfaceHolder s(4, 4, SURFACE_FORMAT_ABGR8888);
    // A pixel refused by the clip still returns 0; a point off the surface returns -1.
    EXPECT_EQ(surface_put_pixel(s.surface, 1, 1, nullptr, refuse_all, nullptr, &pen), 0);
    EXPECT_EQ(surface_put_pixel(s.surface, 4, 0, nullptr, nullptr, nullptr, &pen), -1);
    EXPECT_EQ(surface_put_pixel(s.surface, 0, -1, nullptr, nullptr, nullptr, &pen), -1);
    const surface_origin origin = {2, 3};
    // (1, 0) moved by (2, 3) is (3, 3). The single 'P' also shows that the refused write left no
    // trace.
    EXPECT_EQ(surface_set_pixel(s.surface, 1, 0, &origin, nullptr, nullptr, &pen), 0);
    EXPECT_EQ(pixel_map(s.surface), (std::vector<std::string>{"....", "....", "....", "...P"}));
}

TEST(DrawShapesTest, PutPixelPacksPerFormat)
{
    SurfaceHolder nibble(8, 1, SURFACE_FORMAT_INDEX4);
    for (int i = 0; i < 16; ++i) {
        // Entry i has red i * 17, so entry 15 reaches 255 and 0x77 is exactly entry 7.
        surface_color entry = 0xFF000000u | static_cast<uint32_t>(i * 17);
        surface_set_palette_entry(nibble.surface, static_cast<uint8_t>(i), &entry);
    }
    // Two pixels share a byte, the even column in the high half. Column 3 is the low half of byte
    // 1, so presetting column 2 to 0xA shows that the write keeps its neighbour.
    nibble->pixels[1] = 0xA0;
    surface_color seven = 0xFF000077;
    ASSERT_EQ(surface_put_pixel(nibble.surface, 3, 0, nullptr, nullptr, nullptr, &seven), 0);
    EXPECT_EQ(nibble->pixels[1], 0xA7);
    EXPECT_EQ(nibble->pixels[0], 0x00);

    SurfaceHolder argb1555(2, 1, SURFACE_FORMAT_ARGB1555);
    // Colours hold alpha, blue, green and red from the high byte down. Alpha 0x80 becomes bit 15
    // and blue 0xFF the low five bits: 0x8000 | 0x1F = 0x801F, stored low byte first.
    surface_color blue = 0x80FF0000;
    ASSERT_EQ(surface_put_pixel(argb1555.surface, 1, 0, nullptr, nullptr, nullptr, &blue), 0);
    EXPECT_EQ(argb1555->pixels[2] | (argb1555->pixels[3] << 8), 0x801F);

    // A negative height stores rows bottom up: row 0 of three is last in memory, at 2 * pitch.
    SurfaceHolder bottom_up(2, -3, SURFACE_FORMAT_ABGR8888);
    ASSERT_EQ(surface_put_pixel(bottom_up.surface, 0, 0, nullptr, nullptr, nullptr, &pen), 0);
    surface_color stored;
    std::memcpy(&stored, bottom_up->pixels + 2 * bottom_up->pitch, 4);
    EXPECT_EQ(stored, pen);
}

TEST(DrawShapesTest, GetPixelExpandsPerFormat)
{
    SurfaceHolder rgb565(1, 1, SURFACE_FORMAT_RGB565);
    rgb565->pixels[0] = 0xFF;
    rgb565->pixels[1] = 0xFF;
    surface_color c = 0;
    ASSERT_EQ(surface_get_pixel(rgb565.surface, 0, 0, &c), 0);
    EXPECT_EQ(c, 0xFFFFFFFFu);

    SurfaceHolder argb4444(1, 1, SURFACE_FORMAT_ARGB4444);
    // The bytes form 0xF0F0: alpha F, red 0, green F, blue 0. Each four-bit value is repeated to
    // fill a byte, so 0x7F4A below gives alpha 0x77, red 0xFF, green 0x44, blue 0xAA.
    argb4444->pixels[0] = 0xF0;
    argb4444->pixels[1] = 0xF0;
    ASSERT_EQ(surface_get_pixel(argb4444.surface, 0, 0, &c), 0);
    EXPECT_EQ(c, 0xFF00FF00u);
    const uint8_t raw[2] = {0x4A, 0x7F};
    EXPECT_EQ(surface_read_argb4444(raw), 0x77AA44FFu);

    SurfaceHolder indexed(2, 1, SURFACE_FORMAT_INDEX8);
    surface_color entry = 0x12345678;
    surface_set_palette_entry(indexed.surface, 5, &entry);
    indexed->pixels[1] = 5;
    ASSERT_EQ(surface_get_pixel(indexed.surface, 1, 0, &c), 0);
    EXPECT_EQ(c, 0x12345678u);

    EXPECT_EQ(surface_get_pixel(indexed.surface, 2, 0, &c), -1);
    EXPECT_EQ(surface_get_pixel(indexed.surface, 0, -1, &c), -1);
}

TEST(DrawShapesTest, BadFormatFailsPixelAccess)
{
    SurfaceHolder s(2, 2, SURFACE_FORMAT_ABGR8888);
    s->format = 14;
    surface_color c = 0;
    EXPECT_EQ(surface_put_pixel(s.surface, 0, 0, nullptr, nullptr, nullptr, &pen), -1);
    EXPECT_EQ(surface_get_pixel(s.surface, 0, 0, &c), -1);
    EXPECT_EQ(surface_draw_line(s.surface, 0, 0, 2, 0, nullptr, nullptr, nullptr, &pen), -1);
    EXPECT_EQ(surface_draw_rectangle(s.surface, 0, 0, 2, 2, nullptr, nullptr, nullptr, &pen, &brush), -1);
    EXPECT_EQ(surface_draw_ellipse(s.surface, 1, 1, 2, 2, nullptr, nullptr, nullptr, &pen, &brush), -1);
    // Puts the real format back before the holder's destructor hands the surface to
    // surface_destroy.
    s->format = SURFACE_FORMAT_ABGR8888;
}

} // namespace
