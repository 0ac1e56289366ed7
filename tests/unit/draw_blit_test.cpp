// Blits, stretch blits, alpha blits and clearing: clipping, worker choice, row order and
// pixel-exact results on small surfaces.
#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ruk::vm;

namespace {

// Prepares configuration and VM memory once, before the first test runs, so the tests can create
// surfaces without doing it themselves.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
    }
};
// The variable exists for its initialiser, which registers the environment before the tests are
// started. GoogleTest takes ownership of the object, so it must not be deleted here.
const testing::Environment* const memory_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Owns one surface for the length of a scope and starts it zeroed. A pixel that a blit leaves
// alone therefore has a known value: 0 in the formats with alpha, 0xFF000000 in XRGB8888.
struct SurfaceHolder {
    SurfaceHolder(int32_t width, int32_t height, int32_t format) : surface(surface_create(width, height, format, 0, 0))
    {
        if (surface != nullptr && surface->pixels != nullptr) {
            // The size uses the pitch rather than the width, so padding at the end of the rows is
            // cleared too.
            std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
        }
    }
    ~SurfaceHolder() { surface_destroy(surface); }
    surface_context* operator->() const { return surface; }
    surface_context* surface;
};

// A failed read is reported as a test failure and gives 0, so the caller's comparison still runs.
surface_color pixel_at(surface_context* s, int32_t x, int32_t y)
{
    surface_color c = 0;
    EXPECT_EQ(surface_get_pixel(s, x, y, &c), 0);
    return c;
}

// ASSERT_EQ returns from this helper only, not from the test, so a failed write is reported and
// the test goes on.
void put(surface_context* s, int32_t x, int32_t y, surface_color c)
{
    ASSERT_EQ(surface_put_pixel(s, x, y, nullptr, nullptr, nullptr, &c), 0);
}

// Opaque colour whose red byte is the column and green byte the row.
surface_color coded(int32_t x, int32_t y)
{
    return 0xFF000000u | static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 8);
}

// Gives each pixel a colour naming its own position, so a misplaced pixel shows where it came
// from. This holds while both coordinates fit in a byte.
void fill_coded(surface_context* s)
{
    for (int32_t y = 0; y < s->height; ++y) {
        for (int32_t x = 0; x < s->width; ++x) {
            put(s, x, y, coded(x, y));
        }
    }
}

// The red byte (source column) of each pixel of a row.
std::vector<int> columns_of_row(surface_context* s, int32_t y, int32_t from, int32_t count)
{
    std::vector<int> result;
    for (int32_t x = from; x < from + count; ++x) {
        result.push_back(static_cast<int>(pixel_at(s, x, y) & 0xFF));
    }
    return result;
}

// Vetoes nothing: it takes a blit through the code that asks a callback without changing the
// expected picture.
uint8_t allow_all(void*, int32_t, int32_t, const surface_origin*) { return 1; }

// Context for refuse_column: the column to veto and, in call order, the positions it was asked
// about.
struct clip_record {
    int32_t refuse_x;
    std::vector<std::pair<int32_t, int32_t>> asked;
};

// A nonzero result lets the pixel be drawn and 0 keeps the old one. The x given is a surface
// column with the origin already added, as the test with an origin of 1 shows.
uint8_t refuse_column(void* context, int32_t x, int32_t y, const surface_origin*)
{
    auto* record = static_cast<clip_record*>(context);
    record->asked.emplace_back(x, y);
    return x != record->refuse_x;
}

TEST(DrawBlitTest, DestinationLeftOfSurfaceMovesSourceWithIt)
{
    SurfaceHolder src(100, 2, SURFACE_FORMAT_ABGR8888);
    SurfaceHolder dst(100, 2, SURFACE_FORMAT_ABGR8888);
    fill_coded(src.surface);
    // Ten of the 50 columns lie left of the destination. They are cut from the source as well,
    // which leaves 40 columns starting at source column 10.
    ASSERT_EQ(surface_blit(dst.surface, -10, 0, src.surface, 0, 0, 50, 2, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    // Destination column c shows source column c + 10; column 40 and beyond stay empty.
    for (int32_t x = 0; x < 40; ++x) {
        EXPECT_EQ(pixel_at(dst.surface, x, 1), coded(x + 10, 1)) << x;
    }
    EXPECT_EQ(pixel_at(dst.surface, 40, 0), 0u);
}

TEST(DrawBlitTest, SourceAboveItsSurfaceMovesDestinationWithIt)
{
    SurfaceHolder src(4, 4, SURFACE_FORMAT_XRGB8888);
    SurfaceHolder dst(4, 4, SURFACE_FORMAT_XRGB8888);
    fill_coded(src.surface);
    // Source row -1 does not exist, so the first of the three rows is dropped and the destination
    // start moves from row 0 to row 1. Source rows 0 and 1 then land on rows 1 and 2.
    ASSERT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, -1, 4, 3, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xFF000000u); // untouched (X byte reads opaque)
    EXPECT_EQ(pixel_at(dst.surface, 2, 1), coded(2, 0));
    EXPECT_EQ(pixel_at(dst.surface, 2, 2), coded(2, 1));
    EXPECT_EQ(pixel_at(dst.surface, 2, 3), 0xFF000000u);
}

TEST(DrawBlitTest, InvisibleRectanglesReturnZeroAndChangeNothing)
{
    SurfaceHolder src(4, 4, SURFACE_FORMAT_XRGB8888);
    SurfaceHolder dst(4, 4, SURFACE_FORMAT_XRGB8888);
    fill_coded(src.surface);
    // Pushes a destination that would fit at column 0 to column 10, past the four columns of the
    // surface.
    const surface_origin origin = {10, 0};
    EXPECT_EQ(surface_blit(dst.surface, 5, 0, src.surface, 0, 0, 4, 4, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, 0, 4, 4, &origin, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, 0, 0, 4, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(surface_stretch_blit(dst.surface, 0, 9, 4, 4, src.surface, 0, 0, 4, 4, nullptr, nullptr, nullptr, 0xCC,
                                   nullptr),
              0);
    // Four rows starting at -4 end just above row 0, so nothing is visible even though the
    // rectangle touches the edge.
    EXPECT_EQ(surface_alpha_blit(dst.surface, 0, -4, src.surface, 0, 0, 4, 4, nullptr, nullptr, nullptr), 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(pixel_at(dst.surface, x, y), 0xFF000000u);
        }
    }
}

TEST(DrawBlitTest, OriginMovesOnlyTheDestination)
{
    SurfaceHolder src(4, 4, SURFACE_FORMAT_ABGR8888);
    SurfaceHolder dst(4, 4, SURFACE_FORMAT_ABGR8888);
    fill_coded(src.surface);
    const surface_origin origin = {1, 2};
    // The origin moves destination (0, 0) to (1, 2), while the source rectangle still starts at
    // (1, 1). Its second diagonal pixel therefore goes from (2, 2) to (2, 3).
    ASSERT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 1, 1, 2, 2, &origin, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(pixel_at(dst.surface, 1, 2), coded(1, 1));
    EXPECT_EQ(pixel_at(dst.surface, 2, 3), coded(2, 2));
    EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0u);
}

// Same-surface copies in every direction keep every row and column intact, on the byte
// path and on the span path, with and without a clip callback.
TEST(DrawBlitTest, OverlappingCopiesWithinOneSurfaceAreIntact)
{
    // dx and dy are the distance from the source to the destination; clipped adds a callback that
    // allows all pixels.
    struct Case {
        int32_t format;
        int32_t dx, dy;
        bool clipped;
    };
    const Case cases[] = {
        {SURFACE_FORMAT_XRGB8888, 0, 1, false}, {SURFACE_FORMAT_XRGB8888, 0, -1, false},
        {SURFACE_FORMAT_XRGB8888, 1, 0, false}, {SURFACE_FORMAT_XRGB8888, 1, 0, true},
        {SURFACE_FORMAT_XRGB8888, -1, 1, true}, {SURFACE_FORMAT_INDEX4, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.dx << "," << c.dy << " " << c.clipped);
        SurfaceHolder s(5, 5, c.format);
        std::vector<surface_color> before;
        if (c.format == SURFACE_FORMAT_INDEX4) {
            for (int i = 0; i < 16; ++i) {
                // Palette entries differ in the red byte, in steps of 16, so a colour read back
                // identifies one index.
                surface_color entry = 0xFF000000u | static_cast<uint32_t>(i * 16);
                surface_set_palette_entry(s.surface, static_cast<uint8_t>(i), &entry);
            }
            for (int32_t y = 0; y < 5; ++y) {
                for (int32_t x = 0; x < 5; ++x) {
                    // Uses only colours that are in the palette. The pattern changes by 1 per
                    // column and by 3 per row, so a copy shifted by one place cannot look right.
                    put(s.surface, x, y, 0xFF000000u | static_cast<uint32_t>(((x + 3 * y) % 16) * 16));
                }
            }
        } else {
            fill_coded(s.surface);
        }
        // The picture is saved before the blit, because source and destination share pixels and
        // the source is partly overwritten.
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                before.push_back(pixel_at(s.surface, x, y));
            }
        }
        // Keeps the 4x4 block inside the 5x5 surface at both ends. For dx = -1 and dy = 1 the
        // source starts at (1, 0) and the destination at (0, 1).
        int32_t sx = c.dx < 0 ? 1 : 0, sy = c.dy < 0 ? 1 : 0;
        ASSERT_EQ(surface_blit(s.surface, sx + c.dx, sy + c.dy, s.surface, sx, sy, 4, 4, nullptr,
                               c.clipped ? allow_all : nullptr, nullptr, 0xCC, nullptr),
                  0);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                // Compares with the saved picture. For a move down by one row, copying from the
                // top would overwrite row 1 before it was read and repeat row 0 downwards, so the
                // row order has to follow the direction of the move.
                EXPECT_EQ(pixel_at(s.surface, sx + c.dx + x, sy + c.dy + y), before[(sy + y) * 5 + sx + x])
                    << x << "," << y;
            }
        }
    }
}

TEST(DrawBlitTest, IndexedToTrueColourGoesThroughThePalette)
{
    SurfaceHolder src(3, 1, SURFACE_FORMAT_INDEX8);
    SurfaceHolder dst(3, 1, SURFACE_FORMAT_XRGB8888);
    const surface_color entries[] = {0x00112233, 0x80445566, 0xFF778899};
    for (int i = 0; i < 3; ++i) {
        surface_set_palette_entry(src.surface, static_cast<uint8_t>(i), &entries[i]);
        // Stores the indices in reverse, 2, 1, 0, so the expected colours come out in reverse
        // order too. Copying raw indices or ignoring the palette would not produce them.
        src->pixels[i] = static_cast<uint8_t>(2 - i);
    }
    ASSERT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, 0, 3, 1, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xFF778899u);
    // The entry is 0x80445566, but the destination has no alpha, so the pixel reads back as
    // opaque.
    EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF445566u);
    EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xFF112233u);
}

TEST(DrawBlitTest, OneBitCopyLandsOnBitOffsets)
{
    SurfaceHolder src(8, 1, SURFACE_FORMAT_INDEX1);
    SurfaceHolder dst(16, 1, SURFACE_FORMAT_INDEX1);
    const surface_color black = 0xFF000000, white = 0xFFFFFFFF;
    for (surface_context* s : {src.surface, dst.surface}) {
        // Both surfaces get the same palette, so the expected bits are simply the source bits
        // moved.
        surface_set_palette_entry(s, 0, &black);
        surface_set_palette_entry(s, 1, &white);
    }
    src->pixels[0] = 0xB1; // 1011 0001
    // The leftmost pixel is the highest bit. Starting at column 3, five source bits fill the rest
    // of the first byte and the remaining three open the second.
    ASSERT_EQ(surface_blit(dst.surface, 3, 0, src.surface, 0, 0, 8, 1, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
    EXPECT_EQ(dst->pixels[0], 0x16); // 000 10110
    EXPECT_EQ(dst->pixels[1], 0x20); // 001 00000
}

TEST(DrawBlitTest, ColourKeyAppliesOnlyToPlainCopies)
{
    SurfaceHolder src(3, 1, SURFACE_FORMAT_ABGR8888);
    const surface_color key = 0xFF00FF00;
    put(src.surface, 0, 0, key);
    put(src.surface, 1, 0, 0xFF0000FF);
    put(src.surface, 2, 0, 0x0000FF00); // equal to the key but for alpha
    for (int32_t code : {0xCC, 0x66}) {
        SCOPED_TRACE(code);
        SurfaceHolder dst(3, 1, SURFACE_FORMAT_ABGR8888);
        // A background that is neither 0 nor a source colour tells a skipped pixel from one
        // written as black.
        for (int32_t x = 0; x < 3; ++x) {
            put(dst.surface, x, 0, 0xFF101010);
        }
        ASSERT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, 0, 3, 1, nullptr, nullptr, nullptr, code, &key), 0);
        if (code == 0xCC) {
            // The first pixel equals the key and is skipped. The third differs from it only in
            // alpha and is copied, so the comparison covers the full 32 bits.
            EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xFF101010u);
            EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF0000FFu);
            EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0x0000FF00u);
        } else {
            // SRCINVERT with the key ignored; the raster result is opaque.
            EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xFF10EF10u);
            EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF1010EFu);
            EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xFF10EF10u);
        }
    }
}

TEST(DrawBlitTest, ClipCallbackVetoesPixelsOnEveryWorker)
{
    // Matches none of the source pixels, so passing it selects the keyed copy without making any
    // pixel transparent.
    const surface_color key = 0xFF000001;
    struct Case {
        int32_t src_format;
        int32_t code;
        const surface_color* key;
    };
    const Case cases[] = {
        {SURFACE_FORMAT_ABGR8888, 0xCC, nullptr}, // byte path
        {SURFACE_FORMAT_XRGB8888, 0xCC, nullptr}, // span path
        {SURFACE_FORMAT_ABGR8888, 0xCC, &key},
        {SURFACE_FORMAT_ABGR8888, 0x33, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.src_format << " " << c.code);
        SurfaceHolder src(3, 1, c.src_format);
        SurfaceHolder dst(3, 1, SURFACE_FORMAT_ABGR8888);
        for (int32_t x = 0; x < 3; ++x) {
            put(src.surface, x, 0, 0xFF202020);
            put(dst.surface, x, 0, 0xFF505050);
        }
        // Column 1 is refused. The origin of 1 cancels the destination of -1, so nothing is cut at
        // the edge and the three pixels land on columns 0 to 2.
        clip_record record = {1, {}};
        const surface_origin origin = {1, 0};
        ASSERT_EQ(
            surface_blit(dst.surface, -1, 0, src.surface, 0, 0, 3, 1, &origin, refuse_column, &record, c.code, c.key),
            0);
        // Code 0x33 writes the inverted source, 0x20 becoming 0xDF in each colour byte, with alpha
        // opaque; 0xCC writes the source unchanged.
        surface_color written = c.code == 0x33 ? 0xFFDFDFDF : 0xFF202020;
        EXPECT_EQ(pixel_at(dst.surface, 0, 0), written);
        EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF505050u);
        EXPECT_EQ(pixel_at(dst.surface, 2, 0), written);
        // Three pixels must give exactly three questions: none is asked twice, and a refusal does
        // not end the row.
        EXPECT_EQ(record.asked.size(), 3u);
    }
}

TEST(DrawBlitTest, StretchSamplesNearestNeighbour)
{
    SurfaceHolder src(2, 3, SURFACE_FORMAT_ABGR8888);
    SurfaceHolder dst(4, 2, SURFACE_FORMAT_ABGR8888);
    fill_coded(src.surface);
    // Source positions are rounded down. Columns 0 to 3 times 2/4 give 0, 0, 1, 1, and rows 0 and
    // 1 times 3/2 give 0 and 1, so source row 2 is never sampled.
    ASSERT_EQ(surface_stretch_blit(dst.surface, 0, 0, 4, 2, src.surface, 0, 0, 2, 3, nullptr, nullptr, nullptr, 0xCC,
                                   nullptr),
              0);
    const surface_color expected[2][4] = {{coded(0, 0), coded(0, 0), coded(1, 0), coded(1, 0)},
                                          {coded(0, 1), coded(0, 1), coded(1, 1), coded(1, 1)}};
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(pixel_at(dst.surface, x, y), expected[y][x]) << x << "," << y;
        }
    }
}

// An edge cuts the stretched picture; it is not squeezed into the visible part.
TEST(DrawBlitTest, StretchClippedAtEdgesKeepsItsScale)
{
    SurfaceHolder src(4, 1, SURFACE_FORMAT_ABGR8888);
    fill_coded(src.surface);
    {
        SurfaceHolder dst(4, 1, SURFACE_FORMAT_ABGR8888);
        // Only the left half of the eight stretched columns fits. It shows source columns 0 and 1
        // doubled; squeezing the picture in would give 0, 1, 2, 3.
        ASSERT_EQ(surface_stretch_blit(dst.surface, 0, 0, 8, 1, src.surface, 0, 0, 4, 1, nullptr, nullptr, nullptr,
                                       0xCC, nullptr),
                  0);
        EXPECT_EQ(columns_of_row(dst.surface, 0, 0, 4), (std::vector<int>{0, 0, 1, 1}));
    }
    {
        SurfaceHolder dst(8, 1, SURFACE_FORMAT_ABGR8888);
        // The two columns cut off on the left are the doubled source column 0, so the visible part
        // starts with column 1 and ends after six pixels.
        ASSERT_EQ(surface_stretch_blit(dst.surface, -2, 0, 8, 1, src.surface, 0, 0, 4, 1, nullptr, nullptr, nullptr,
                                       0xCC, nullptr),
                  0);
        EXPECT_EQ(columns_of_row(dst.surface, 0, 0, 6), (std::vector<int>{1, 1, 2, 2, 3, 3}));
        EXPECT_EQ(pixel_at(dst.surface, 6, 0), 0u);
    }
    {
        // A source rectangle reaching past its surface leaves the unmatched pixels alone.
        SurfaceHolder dst(8, 1, SURFACE_FORMAT_ABGR8888);
        // Source columns 2 to 5 are asked for but only 2 and 3 exist. At double width they fill
        // destination columns 0 to 3.
        ASSERT_EQ(surface_stretch_blit(dst.surface, 0, 0, 8, 1, src.surface, 2, 0, 4, 1, nullptr, nullptr, nullptr,
                                       0xCC, nullptr),
                  0);
        EXPECT_EQ(columns_of_row(dst.surface, 0, 0, 4), (std::vector<int>{2, 2, 3, 3}));
        EXPECT_EQ(pixel_at(dst.surface, 4, 0), 0u);
    }
}

TEST(DrawBlitTest, StretchVariantsKeyRopAndClip)
{
    SurfaceHolder src(2, 1, SURFACE_FORMAT_ABGR8888);
    const surface_color key = 0xFF0000FF;
    put(src.surface, 0, 0, key);
    put(src.surface, 1, 0, 0xFF00FF00);
    {
        SurfaceHolder dst(4, 1, SURFACE_FORMAT_ABGR8888);
        // Source column 0 equals the key, so both destination columns made from it stay at 0,
        // while columns 2 and 3 take the green pixel.
        ASSERT_EQ(surface_stretch_blit(dst.surface, 0, 0, 4, 1, src.surface, 0, 0, 2, 1, nullptr, nullptr, nullptr,
                                       0xCC, &key),
                  0);
        EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0u);
        EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xFF00FF00u);
    }
    {
        SurfaceHolder dst(4, 1, SURFACE_FORMAT_ABGR8888);
        clip_record record = {2, {}};
        // The same key is passed with code 0x33 and has no effect: the key colour 0x0000FF is
        // inverted to 0xFFFF00 and written. The callback then protects column 2 but not column 3,
        // although both come from the same source pixel.
        ASSERT_EQ(surface_stretch_blit(dst.surface, 0, 0, 4, 1, src.surface, 0, 0, 2, 1, nullptr, refuse_column,
                                       &record, 0x33, &key),
                  0);
        EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xFFFFFF00u);
        EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0u);
        EXPECT_EQ(pixel_at(dst.surface, 3, 0), 0xFFFF00FFu);
    }
}

TEST(DrawBlitTest, AlphaBlitBlendsBySourceAlpha)
{
    SurfaceHolder src(3, 1, SURFACE_FORMAT_ARGB8888);
    SurfaceHolder dst(3, 1, SURFACE_FORMAT_ARGB8888);
    // Alpha 0 must leave the destination as it is, alpha 0xFF must replace it, and the third pixel
    // checks a value in between.
    put(src.surface, 0, 0, 0x00FFFFFF);
    put(src.surface, 1, 0, 0xFF0A141E);
    put(src.surface, 2, 0, 0x80C8C8C8);
    for (int32_t x = 0; x < 3; ++x) {
        put(dst.surface, x, 0, 0xFF646464);
    }
    ASSERT_EQ(surface_alpha_blit(dst.surface, 0, 0, src.surface, 0, 0, 3, 1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xFF646464u);
    EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF0A141Eu);
    // With alpha 128, a colour byte is (200 * 128 + 100 * 127) / 255, about 150 or 0x96. The alpha
    // byte is mixed the same way, (128 * 128 + 255 * 127) / 255, about 191 or 0xBF.
    EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xBF969696u);
}

TEST(DrawBlitTest, BottomUpSurfacesCopyByLogicalRows)
{
    for (int32_t format : {SURFACE_FORMAT_XRGB8888, SURFACE_FORMAT_BGR24}) {
        SCOPED_TRACE(format);
        SurfaceHolder src(3, -3, format); // bottom-up
        SurfaceHolder dst(3, 3, format);
        SurfaceHolder other(3, 3, SURFACE_FORMAT_ABGR8888);
        fill_coded(src.surface);
        // Copies logical rows 1 and 2 between opposite row orders. Taking rows in memory order
        // would pick different ones or turn the picture over.
        ASSERT_EQ(surface_blit(dst.surface, 0, 0, src.surface, 0, 1, 3, 2, nullptr, nullptr, nullptr, 0xCC, nullptr),
                  0);
        // The same rectangle into another format, so that the conversion is held to logical rows
        // as well.
        ASSERT_EQ(
            surface_blit(other.surface, 0, 0, src.surface, 0, 1, 3, 2, nullptr, nullptr, nullptr, 0xCC, nullptr), 0);
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(pixel_at(dst.surface, x, 0), pixel_at(src.surface, x, 1));
            EXPECT_EQ(pixel_at(dst.surface, x, 1), pixel_at(src.surface, x, 2));
            EXPECT_EQ(pixel_at(other.surface, x, 1), pixel_at(src.surface, x, 2));
        }
        // Guards the comparisons above, which would also pass if the rows were identical or the
        // source had stayed empty.
        EXPECT_NE(pixel_at(dst.surface, 0, 0), pixel_at(dst.surface, 0, 1));
    }
}

TEST(DrawBlitTest, AlphaBlitHonoursClipCallback)
{
    SurfaceHolder src(3, 1, SURFACE_FORMAT_ARGB8888);
    SurfaceHolder dst(3, 1, SURFACE_FORMAT_ARGB8888);
    for (int32_t x = 0; x < 3; ++x) {
        put(src.surface, x, 0, 0x80C8C8C8);
        put(dst.surface, x, 0, 0xFF646464);
    }
    // Refuses the middle column, which must keep 0xFF646464 while its neighbours get the
    // half-transparent mix.
    clip_record record = {1, {}};
    ASSERT_EQ(surface_alpha_blit(dst.surface, 0, 0, src.surface, 0, 0, 3, 1, nullptr, refuse_column, &record), 0);
    EXPECT_EQ(pixel_at(dst.surface, 0, 0), 0xBF969696u);
    EXPECT_EQ(pixel_at(dst.surface, 1, 0), 0xFF646464u);
    EXPECT_EQ(pixel_at(dst.surface, 2, 0), 0xBF969696u);
}

TEST(DrawBlitTest, ClearZeroesEveryByte)
{
    SurfaceHolder s(5, 3, SURFACE_FORMAT_INDEX4);
    // The holder starts the surface at zero, so it is filled with another value first; otherwise a
    // clear that did nothing would pass.
    std::memset(s->pixels, 0xAB, static_cast<size_t>(s->pitch) * s->height);
    surface_clear(s.surface);
    // Goes over the raw bytes rather than the pixels. Five 4-bit pixels take two and a half bytes,
    // so this also covers the unused half byte and any padding in a row.
    for (int32_t i = 0; i < s->pitch * s->height; ++i) {
        EXPECT_EQ(s->pixels[i], 0) << i;
    }
}

} // namespace
