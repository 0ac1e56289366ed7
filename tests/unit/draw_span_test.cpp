// Scaled and blended span slots: sampling, keys, clipping, raster operations and the
// exact floating-point blend, across the surface formats.
#include "devices/draw/scaled_span.h"
#include "devices/surface/surface.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ruk::vm;

namespace {

// Exercises the span functions a surface carries as pointers, which stretch, key, clip, combine
// and blend one row of colours at a time. A test prepares a source row, calls the slot and reads
// the pixels back through read_span. Raster operations and blending take the destination from
// dst_span_buffer, not from the pixels, so it must be filled before the call, and they leave their
// result in both places. Clip callbacks are watched through a clip_log. Colours are 32-bit values
// with red in the lowest byte and alpha in the highest.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
    }
};
// Registered while statics are initialised, so SetUp runs ahead of the first test; googletest
// deletes the object.
const testing::Environment* const memory_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

struct SurfaceHolder {
    explicit SurfaceHolder(int32_t width, int32_t height, int32_t format)
        : surface(surface_create(width, height, format, 0, 0))
    {
        if (surface != nullptr && surface->pixels != nullptr) {
            // Many checks below count on an untouched pixel being 0 in memory.
            std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
        }
    }
    ~SurfaceHolder() { surface_destroy(surface); }
    surface_context* operator->() const { return surface; }
    surface_context* surface;
};

surface_color read_pixel(surface_context* s, int32_t x, int32_t y = 0)
{
    surface_color c = 0;
    // The slot is a plain function pointer, so the surface is passed to it again. No result is
    // checked here, so callers keep x and y inside the surface.
    s->read_span(s, x, y, 1, &c);
    return c;
}

// Source colours whose red byte names their index.
std::vector<surface_color> indexed_colors(int n)
{
    std::vector<surface_color> colors;
    for (int i = 0; i < n; ++i) {
        // i + 1 keeps the red byte of index 0 from being 0; n may go up to 255 before the value
        // spills into green.
        colors.push_back(0xFF000000u | static_cast<surface_color>(i + 1));
    }
    return colors;
}

struct clip_log {
    std::vector<int32_t> asked;
    // The default refuses nothing in these tests, whose columns start at 0.
    int32_t refuse_x = -1;
    const surface_origin* origin = nullptr;
};

uint8_t logging_clip(void* context, int32_t x, int32_t y, const surface_origin* origin)
{
    auto* log = static_cast<clip_log*>(context);
    // Records the column before deciding, so refused ones are in the list too. Returning 0 refuses
    // the pixel.
    log->asked.push_back(x);
    log->origin = origin;
    return x == log->refuse_x ? 0 : 1;
}

// Fill the palette of an indexed surface with distinct grey levels (plus alpha 0xFF).
void fill_palette(surface_context* s)
{
    // Above 8 bits per pixel a surface stores colours directly and needs no palette.
    if (s->bpp > 8) {
        return;
    }
    int entries = 1 << s->bpp;
    for (int i = 0; i < entries; ++i) {
        // Dividing by entries - 1 puts the last entry at 255: 16 entries step by 17, 256 entries
        // by 1.
        uint32_t level = static_cast<uint32_t>(i * 255 / (entries - 1));
        surface_color entry = level | (level << 8) | (level << 16) | 0xFF000000u;
        ASSERT_EQ(surface_set_palette_entry(s, static_cast<uint8_t>(i), &entry), 0);
    }
}

TEST(DrawSpanTest, SamplingFollowsTruncatedSteps)
{
    struct Case {
        double step;
        int count;
        std::vector<int> indexes;
    };
    // The source index is i * step cut to an integer: with 0.75, pixel 4 takes 3.0 and pixel 5
    // takes 3.75, both index 3. A step of 0 repeats the first colour.
    const Case cases[] = {
        {0.75, 9, {0, 0, 1, 2, 3, 3, 4, 5, 6}}, {1.5, 6, {0, 1, 3, 4, 6, 7}}, {1.0, 5, {0, 1, 2, 3, 4}},
        {0.5, 6, {0, 0, 1, 1, 2, 2}},           {0.0, 5, {0, 0, 0, 0, 0}},
    };
    std::vector<surface_color> source = indexed_colors(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SurfaceHolder s(16, 1, SURFACE_FORMAT_ABGR8888);
        s->scale_span(s.surface, 2, 0, c.count, source.data(), c.step);
        // The two columns before the span and the one after it must stay 0, which catches a write
        // that starts early or runs on.
        EXPECT_EQ(read_pixel(s.surface, 0), 0u);
        EXPECT_EQ(read_pixel(s.surface, 1), 0u);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(read_pixel(s.surface, 2 + i), source[c.indexes[i]]) << "pixel " << i;
        }
        EXPECT_EQ(read_pixel(s.surface, 2 + c.count), 0u);
    }
}

// The unrolled paths and the indexed formats agree with writing the sampled row plainly.
TEST(DrawSpanTest, ScaleSpanMatchesPlainWritesOnEveryFormat)
{
    const surface_color source[] = {0xFF102030, 0x80405060, 0x00FFFFFF, 0xFF000000, 0xFFFF8000,
                                    0x7F0000FF, 0xFFC0C0C0, 0x01020304, 0xFF808080, 0xFFFFFFFF};
    for (int32_t format = SURFACE_FORMAT_FIRST; format <= SURFACE_FORMAT_LAST; ++format) {
        SCOPED_TRACE(format);
        for (double step : {0.7, 1.3}) {
            SurfaceHolder scaled(13, 1, format);
            SurfaceHolder plain(13, 1, format);
            // Both surfaces need the same palette, or equal colours could be stored as different
            // indexes.
            fill_palette(scaled.surface);
            fill_palette(plain.surface);
            int count = 11;
            std::vector<surface_color> sampled;
            for (int i = 0; i < count; ++i) {
                sampled.push_back(source[static_cast<int>(i * step)]);
            }
            scaled->scale_span(scaled.surface, 1, 0, count, source, step);
            plain->write_span(plain.surface, 1, 0, count, sampled.data());
            // The surface has one row, so pitch bytes cover all of it, including columns 0 and 12
            // on either side of the span.
            EXPECT_EQ(std::memcmp(scaled->pixels, plain->pixels, scaled->pitch), 0);
        }
    }
}

TEST(DrawSpanTest, KeyedSpanSkipsOnlyExactKeyMatches)
{
    SurfaceHolder s(8, 1, SURFACE_FORMAT_ABGR8888);
    const surface_color key = 0xFF00FF00;
    // The second colour differs from the key in alpha alone and must still be written: the match
    // is on all 32 bits.
    const surface_color source[] = {0xFF00FF00, 0x0000FF00, 0xFF0000FF, 0xFF00FF00};
    surface_color background[8];
    for (auto& c : background) {
        c = 0xFF111111;
    }
    s->write_span(s.surface, 0, 0, 8, background);
    // Step 0.5: pixels take source 0, 0, 1, 1, 2, 2, 3, 3.
    s->scale_keyed_span(s.surface, 0, 0, 8, source, 0.5, &key);
    const surface_color expected[] = {0xFF111111, 0xFF111111, 0x0000FF00, 0x0000FF00,
                                      0xFF0000FF, 0xFF0000FF, 0xFF111111, 0xFF111111};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(read_pixel(s.surface, i), expected[i]) << i;
    }
}

TEST(DrawSpanTest, ClippedKeyedSpanAsksAboutEveryPixelFirst)
{
    SurfaceHolder s(6, 3, SURFACE_FORMAT_ABGR8888);
    const surface_color key = 0xFF0000FF;
    const surface_color source[] = {0xFF0000FF, 0xFF00FF00, 0xFF0000FF, 0xFFFF0000};
    clip_log log;
    log.refuse_x = 2;
    const surface_origin origin = {5, 7};
    // The clip is asked about columns 1 to 4 as they stand, without the origin (5, 7) added; the
    // origin's pointer is handed on instead. Columns 1 and 3 hold the key colour and are asked
    // about all the same.
    s->scale_clipped_keyed_span(s.surface, 1, 2, 4, source, 1.0, &origin, logging_clip, &log, &key);
    EXPECT_EQ(log.asked, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(log.origin, &origin);
    EXPECT_EQ(read_pixel(s.surface, 1, 2), 0u);          // key colour
    EXPECT_EQ(read_pixel(s.surface, 2, 2), 0u);          // refused by the clip
    EXPECT_EQ(read_pixel(s.surface, 3, 2), 0u);          // key colour
    EXPECT_EQ(read_pixel(s.surface, 4, 2), 0xFFFF0000u); // written
}

TEST(DrawSpanTest, ScaleClippedSpanWritesOnlyAllowedPixels)
{
    SurfaceHolder s(6, 1, SURFACE_FORMAT_XRGB8888);
    std::vector<surface_color> source = indexed_colors(4);
    clip_log log;
    log.refuse_x = 1;
    s->scale_clipped_span(s.surface, 0, 0, 4, source.data(), 0.5, nullptr, logging_clip, &log);
    EXPECT_EQ(log.asked.size(), 4u);
    EXPECT_EQ(read_pixel(s.surface, 0), source[0]);
    // Refused, so its memory is still 0; a format without alpha reads back with alpha 0xFF.
    EXPECT_EQ(read_pixel(s.surface, 1), 0xFF000000u);
    EXPECT_EQ(read_pixel(s.surface, 2), source[1]);
    EXPECT_EQ(read_pixel(s.surface, 3), source[1]);
}

TEST(DrawSpanTest, ScaleRopCombinesWithDestinationBufferAndForcesAlpha)
{
    SurfaceHolder s(4, 1, SURFACE_FORMAT_ABGR8888);
    const surface_color source[] = {0x00F0F0F0, 0x000F0F0F};
    for (int i = 0; i < 4; ++i) {
        // The pixels are 0 and the buffer is not, which shows where the destination comes from:
        // 0x00FF00FF ^ 0x00F0F0F0 = 0x000FF00F, and alpha set to 0xFF gives 0xFF0FF00F.
        s->dst_span_buffer[i] = 0x00FF00FF;
    }
    // SRCINVERT (D ^ S), step 0.5: pixels take source 0, 0, 1, 1.
    s->scale_rop_span(s.surface, 0, 0, 4, source, 0.5, 0x66);
    const surface_color expected[] = {0xFF0FF00F, 0xFF0FF00F, 0xFFF00FF0, 0xFFF00FF0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read_pixel(s.surface, i), expected[i]) << i;
        EXPECT_EQ(s->dst_span_buffer[i], expected[i]) << i;
    }
}

TEST(DrawSpanTest, ScaleClippedRopKeepsRefusedPixelAndBufferEntry)
{
    SurfaceHolder s(3, 1, SURFACE_FORMAT_ABGR8888);
    // One colour is enough, since step 0.0 samples index 0 for each pixel.
    const surface_color source[] = {0x00000000};
    for (int i = 0; i < 3; ++i) {
        s->dst_span_buffer[i] = 0x12345678;
    }
    clip_log log;
    log.refuse_x = 1;
    // DSTINVERT ignores the source.
    s->scale_clipped_rop_span(s.surface, 0, 0, 3, source, 0.0, nullptr, logging_clip, &log, 0x55);
    // ~0x12345678 is 0xEDCBA987; the alpha byte is then set to 0xFF.
    EXPECT_EQ(read_pixel(s.surface, 0), 0xFFCBA987u);
    EXPECT_EQ(read_pixel(s.surface, 1), 0u);
    EXPECT_EQ(s->dst_span_buffer[1], 0x12345678u);
    EXPECT_EQ(read_pixel(s.surface, 2), 0xFFCBA987u);
}

TEST(DrawSpanTest, BlendPixelUsesExactFloatingPointRule)
{
    struct Case {
        uint8_t destination;
        uint8_t source;
        uint8_t alpha;
        uint8_t expected;
    };
    // A channel works out as destination * (1 - a) + source * a with a = alpha / 255, the sum cut
    // to an integer: 100 and 200 under 128 give 150.2, so 150. Values 3 and 3 under alpha 5 give
    // 2, because the floating-point sum lands just under 3; integer arithmetic that yields 3 would
    // fail here.
    const Case cases[] = {
        {100, 200, 128, 150}, {255, 0, 128, 127}, {3, 3, 5, 2}, {77, 200, 0, 77}, {77, 200, 255, 200},
    };
    for (const Case& c : cases) {
        uint8_t destination[4] = {c.destination, c.destination, c.destination, 255};
        const uint8_t source[4] = {c.source, c.source, c.source, c.alpha};
        surface_blend_pixel(destination, source);
        EXPECT_EQ(destination[0], c.expected);
        EXPECT_EQ(destination[2], c.expected);
    }
    // The alpha byte blends too: 255 under alpha 128 gives 191, under alpha 5 gives 250.
    uint8_t destination[4] = {0, 0, 0, 255};
    // The source alpha serves as both value and weight: 255 * 127 / 255 + 128 * 128 / 255 =
    // 191.25.
    const uint8_t half[4] = {0, 0, 0, 128};
    surface_blend_pixel(destination, half);
    EXPECT_EQ(destination[3], 191);
    uint8_t second[4] = {0, 0, 0, 255};
    const uint8_t faint[4] = {0, 0, 0, 5};
    surface_blend_pixel(second, faint);
    EXPECT_EQ(second[3], 250);
}

TEST(DrawSpanTest, BlendSpanLeavesBlendedColoursInBufferAndPixels)
{
    SurfaceHolder s(7, 1, SURFACE_FORMAT_ABGR8888);
    // Seven pixels so that the four-at-a-time pass and the remainder both run.
    const surface_color source[] = {0x80C8C8C8, 0x00FFFFFF, 0xFF010203, 0x05030303, 0x80000000, 0x80C8C8C8, 0xFF0A0B0C};
    const surface_color destination = 0xFF646464; // bytes 100, 100, 100, 255
    // Alpha 0 keeps the destination and 255 takes the source. Under alpha 5, 100 * 250 / 255 + 3 *
    // 5 / 255 = 98.1 gives 0x62; black under 128 leaves 49.8, cut to 0x31.
    const surface_color expected[] = {0xBF969696, 0xFF646464, 0xFF010203, 0xFA626262,
                                      0xBF313131, 0xBF969696, 0xFF0A0B0C};
    for (int i = 0; i < 7; ++i) {
        s->dst_span_buffer[i] = destination;
    }
    s->blend_span(s.surface, 0, 0, 7, source);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s->dst_span_buffer[i], expected[i]) << i;
        EXPECT_EQ(read_pixel(s.surface, i), expected[i]) << i;
    }
}

TEST(DrawSpanTest, ClippedBlendSpanSkipsRefusedPixels)
{
    SurfaceHolder s(3, 1, SURFACE_FORMAT_ABGR8888);
    const surface_color source[] = {0x80C8C8C8, 0x80C8C8C8, 0x80C8C8C8};
    for (int i = 0; i < 3; ++i) {
        s->dst_span_buffer[i] = 0xFF646464;
    }
    clip_log log;
    log.refuse_x = 1;
    s->clipped_blend_span(s.surface, 0, 0, 3, source, nullptr, logging_clip, &log);
    EXPECT_EQ(read_pixel(s.surface, 0), 0xBF969696u);
    EXPECT_EQ(read_pixel(s.surface, 1), 0u);
    // The refused entry keeps the old destination colour instead of the blend, just as its pixel
    // stays unwritten.
    EXPECT_EQ(s->dst_span_buffer[1], 0xFF646464u);
    EXPECT_EQ(read_pixel(s.surface, 2), 0xBF969696u);
}

TEST(DrawSpanTest, BlendedPixelsOfFormatsWithoutAlphaReadBackOpaque)
{
    for (int32_t format :
         {SURFACE_FORMAT_XRGB8888, SURFACE_FORMAT_RGB565, SURFACE_FORMAT_BGR24, SURFACE_FORMAT_RGB24}) {
        SCOPED_TRACE(format);
        SurfaceHolder s(5, 1, format);
        const surface_color source[] = {0x80F8F8F8, 0x80F8F8F8, 0x80F8F8F8, 0x80F8F8F8, 0x80F8F8F8};
        for (int i = 0; i < 5; ++i) {
            s->dst_span_buffer[i] = 0xFF000000;
        }
        s->blend_span(s.surface, 0, 0, 5, source);
        for (int i = 0; i < 5; ++i) {
            surface_color c = read_pixel(s.surface, i);
            // The stored pixel has no alpha and reads as opaque, while the buffer keeps the
            // blended alpha of 191. The colour is checked just for being non-zero, as RGB565
            // cannot hold all eight bits of a channel.
            EXPECT_EQ(c >> 24, 0xFFu);
            EXPECT_NE(c & 0xFF, 0u);
            EXPECT_EQ(s->dst_span_buffer[i] >> 24, 191u);
        }
    }
}

TEST(DrawSpanTest, IndexedSurfaceBlendsBetweenPaletteColours)
{
    SurfaceHolder s(2, 1, SURFACE_FORMAT_INDEX8);
    surface_color black = 0xFF000000, grey = 0xFF808080, white = 0xFFFFFFFF;
    surface_set_palette_entry(s.surface, 0, &black);
    surface_set_palette_entry(s.surface, 1, &grey);
    surface_set_palette_entry(s.surface, 2, &white);
    // Black in the remaining entries leaves grey as the one near match for the half blend.
    for (int i = 3; i < 256; ++i) {
        surface_set_palette_entry(s.surface, static_cast<uint8_t>(i), &black);
    }
    const surface_color source[] = {0x80FFFFFF, 0xFFFFFFFF};
    // The pixels are all index 0, so this loads black as the destination; it has to come before
    // blend_span, which reads the buffer. The second source colour has alpha 0xFF and gives plain
    // white, entry 2.
    s->read_span(s.surface, 0, 0, 2, s->dst_span_buffer);
    s->blend_span(s.surface, 0, 0, 2, source);
    EXPECT_EQ(s->pixels[0], 1); // (128, 128, 128) is nearest to grey
    EXPECT_EQ(s->pixels[1], 2);
}

} // namespace
