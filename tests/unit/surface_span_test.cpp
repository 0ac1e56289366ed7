// The basic span slots: pixel storage of the thirteen formats, channel expansion, and the
// read, write, raster-operation, colour-key and clipped slots over every format.
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

using namespace ruk::vm;

namespace {

// Drives the span function pointers of a surface and checks both the stored bytes and the colours
// read back. Storage tests pin down the bit layout of single formats, while the parameterised
// tests run one set of rules over codes 1 to 13. make_surface supplies cleared pixels and a known
// palette, and representable turns an ideal colour into what a format can hold, so expectations
// stay exact despite lost precision. Raster operations also use the surface's dst_span_buffer,
// which the caller must fill from the destination before the call.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        // If this fails, googletest skips the tests, because the failure is fatal and happens in
        // global set-up.
        ASSERT_EQ(memory_init(), 0);
    }
};

// googletest owns the environment from here on and deletes it itself.
const auto* const environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Ties surface_destroy to unique_ptr, so a surface is released on each way out of a test,
// including a failed ASSERT.
struct surface_deleter {
    void operator()(surface_context* surface) const { surface_destroy(surface); }
};
using surface_ptr = std::unique_ptr<surface_context, surface_deleter>;

// A surface with distinct palette colours for the indexed formats: entry i of n.
surface_ptr make_surface(int32_t format, int32_t width, int32_t height)
{
    surface_ptr surface(surface_create(width, height, format, 0, 0));
    if (surface && surface->palette != nullptr) {
        int entries = 1 << surface->bpp;
        for (int i = 0; i < entries; ++i) {
            // Spreads i over 0 to 255: steps of 17 for 16 entries and of 1 for 256. Red is this
            // value, which is what keeps the entries distinct.
            uint32_t v = entries == 2 ? i * 255u : static_cast<uint32_t>(i * 255 / (entries - 1));
            // With two entries this gives 0xFF00FF00 for entry 0 and 0xFFF900FF for entry 1. White
            // is nearer to entry 1 and black nearer to entry 0, which the one-bit tests depend on.
            surface_color entry = v | ((255 - v) << 8) | (((v * 7) & 0xFF) << 16) | 0xFF000000u;
            surface_set_palette_entry(surface.get(), static_cast<uint8_t>(i), &entry);
        }
    }
    // Clears the pixels so tests can rely on one uniform starting colour; on an indexed surface
    // every pixel then refers to entry 0. A surface without pixels is passed over.
    if (surface && surface->pixels != nullptr) {
        std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * surface->height);
    }
    return surface;
}

surface_color read_one(surface_context* surface, int32_t x, int32_t y)
{
    surface_color color = 0;
    surface->read_span(surface, x, y, 1, &color);
    return color;
}

void write_one(surface_context* surface, int32_t x, int32_t y, surface_color color)
{
    surface->write_span(surface, x, y, 1, &color);
}

// What the format stores for a colour, as it reads back.
surface_color representable(surface_context* surface, surface_color color)
{
    // Works on a separate one-pixel surface, so asking for a colour does not disturb the surface
    // under test.
    surface_ptr scratch = make_surface(surface->format, 1, 1);
    if (surface->palette != nullptr) {
        // Copies the caller's palette, since the answer for an indexed format depends on its
        // current entries. The size is 4 bytes shifted by the depth, for example 4 << 8 = 1024
        // bytes for 256 entries.
        std::memcpy(scratch->palette, surface->palette, sizeof(surface_color) << surface->bpp);
    }
    write_one(scratch.get(), 0, 0, color);
    return read_one(scratch.get(), 0, 0);
}

std::vector<uint8_t> snapshot(const surface_context* surface)
{
    // Takes the rows in memory order including any padding up to the pitch, so stray writes into
    // the padding show up too.
    return std::vector<uint8_t>(surface->pixels, surface->pixels + static_cast<size_t>(surface->pitch) * surface->height);
}

// Records the clip function's calls; allows even x.
struct clip_log {
    // The origin is kept as an address, which lets a test check that the very same pointer was
    // handed through.
    std::vector<std::tuple<int32_t, int32_t, const surface_origin*>> calls;
};

// The context is the clip_log given to the slot. The call is recorded before the answer is formed,
// so refused pixels appear in the log as well.
uint8_t allow_even(void* context, int32_t x, int32_t y, const surface_origin* origin)
{
    static_cast<clip_log*>(context)->calls.emplace_back(x, y, origin);
    // Only the low 8 bits count: 0x100 is a refusal.
    return static_cast<uint8_t>((x % 2 == 0) ? 1 : 0x100);
}

} // namespace

// Colour R 0x98, G 0x54, B 0x3C, A 0x81 written to pixel 1 of each format: the bytes stored
// and the colour read back.
TEST(SurfaceSpanStorage, EachFormatStoresAndReadsAsDocumented)
{
    const surface_color color = 0x813C5498;
    struct row {
        int32_t format;
        std::vector<uint8_t> bytes;
        surface_color read;
    };
    // Narrow channels are cut off, not rounded: red 0x98 >> 3 = 19 in five bits. Reading shifts
    // back and fills the gap with the lowest bits, 19 << 3 | (19 & 7) = 0x9B. Four-bit channels
    // repeat the nibble, so 9 becomes 0x99. The formats with an unused byte store 0xFF in it,
    // whatever alpha was given.
    const row table[] = {
        {SURFACE_FORMAT_RGB555, {0x47, 0x4D}, 0xFF3F529B},
        {SURFACE_FORMAT_RGB565, {0xA7, 0x9A}, 0xFF3F559B},
        {SURFACE_FORMAT_ARGB1555, {0x47, 0xCD}, 0xFF3F529B},
        {SURFACE_FORMAT_ARGB4444, {0x53, 0x89}, 0x88335599},
        {SURFACE_FORMAT_BGR24, {0x3C, 0x54, 0x98}, 0xFF3C5498},
        {SURFACE_FORMAT_RGB24, {0x98, 0x54, 0x3C}, 0xFF3C5498},
        {SURFACE_FORMAT_XRGB8888, {0x3C, 0x54, 0x98, 0xFF}, 0xFF3C5498},
        {SURFACE_FORMAT_ARGB8888, {0x3C, 0x54, 0x98, 0x81}, 0x813C5498},
        {SURFACE_FORMAT_RGBX8888, {0xFF, 0x3C, 0x54, 0x98}, 0xFF3C5498},
        {SURFACE_FORMAT_ABGR8888, {0x98, 0x54, 0x3C, 0x81}, 0x813C5498},
    };
    for (const row& r : table) {
        surface_ptr surface = make_surface(r.format, 3, 1);
        ASSERT_NE(surface, nullptr);
        write_one(surface.get(), 1, 0, color);
        size_t size = r.bytes.size();
        // Pixel 1 occupies the bytes from size up to 2 * size, where size is the length of the
        // expected byte list.
        std::vector<uint8_t> stored(surface->pixels + size, surface->pixels + 2 * size);
        EXPECT_EQ(stored, r.bytes) << "format " << r.format;
        // Neighbours untouched.
        EXPECT_EQ(surface->pixels[0], 0) << "format " << r.format;
        // The first byte of pixel 2, still zero from make_surface; the width of 3 is there to
        // provide it.
        EXPECT_EQ(surface->pixels[2 * size], 0) << "format " << r.format;
        EXPECT_EQ(read_one(surface.get(), 1, 0), r.read) << "format " << r.format;
    }
}

TEST(SurfaceSpanStorage, FiveAndSixBitChannelsRepeatTheirLowBits)
{
    surface_ptr s555 = make_surface(SURFACE_FORMAT_RGB555, 1, 1);
    uint16_t raw = (16 << 10) | (1 << 5) | 31;
    std::memcpy(s555->pixels, &raw, 2);
    // The low three bits are repeated, not the high ones: 1 becomes 1 << 3 | 1 = 9, while 16 has
    // zero low bits and stays at 128.
    EXPECT_EQ(read_one(s555.get(), 0, 0), 0xFFFF0980u); // 16 -> 128, 1 -> 9, 31 -> 255

    surface_ptr s565 = make_surface(SURFACE_FORMAT_RGB565, 1, 1);
    raw = (0 << 11) | (33 << 5) | 0;
    std::memcpy(s565->pixels, &raw, 2);
    // Six bits shift by two and repeat the low two: 33 << 2 | (33 & 3) = 133.
    EXPECT_EQ(read_one(s565.get(), 0, 0), 0xFF008500u); // 6-bit 33 -> 133
    raw = 0xFFFF;
    std::memcpy(s565->pixels, &raw, 2);
    EXPECT_EQ(read_one(s565.get(), 0, 0), 0xFFFFFFFFu);

    // 135 is written as 16 and reads back as 128.
    write_one(s555.get(), 0, 0, 0x00000087);
    std::memcpy(&raw, s555->pixels, 2);
    EXPECT_EQ(raw >> 10, 16);
    EXPECT_EQ(read_one(s555.get(), 0, 0) & 0xFF, 128u);
}

TEST(SurfaceSpanStorage, Rgb555IgnoresBit15AndWritesItAsZero)
{
    surface_ptr surface = make_surface(SURFACE_FORMAT_RGB555, 2, 1);
    // The two values differ only in bit 15, so equal colours show that reading ignores it.
    uint16_t raw[2] = {0x1234, 0x9234};
    std::memcpy(surface->pixels, raw, 4);
    EXPECT_EQ(read_one(surface.get(), 0, 0), read_one(surface.get(), 1, 0));
    write_one(surface.get(), 0, 0, 0xFFFFFFFF);
    std::memcpy(raw, surface->pixels, 4);
    EXPECT_EQ(raw[0], 0x7FFF);
}

TEST(SurfaceSpanStorage, Argb1555AlphaBitAndArgb4444AlphaNibble)
{
    surface_ptr s1555 = make_surface(SURFACE_FORMAT_ARGB1555, 1, 1);
    uint16_t raw = 0;
    write_one(s1555.get(), 0, 0, 0x01000000);
    std::memcpy(&raw, s1555->pixels, 2);
    EXPECT_EQ(raw, 0x8000); // any non-zero alpha sets the bit; green stays 0
    EXPECT_EQ(read_one(s1555.get(), 0, 0), 0xFF000000u);
    write_one(s1555.get(), 0, 0, 0x00FFFFFF);
    std::memcpy(&raw, s1555->pixels, 2);
    // Alpha 0 leaves bit 15 clear while all fifteen colour bits are set.
    EXPECT_EQ(raw, 0x7FFF);
    EXPECT_EQ(read_one(s1555.get(), 0, 0), 0x00FFFFFFu);

    surface_ptr s4444 = make_surface(SURFACE_FORMAT_ARGB4444, 1, 1);
    write_one(s4444.get(), 0, 0, 0x7F000000);
    std::memcpy(&raw, s4444->pixels, 2);
    // Alpha 0x7F keeps only its high nibble, 7, which reads back as 0x77.
    EXPECT_EQ(raw, 0x7000);
    EXPECT_EQ(read_one(s4444.get(), 0, 0), 0x77000000u);
    raw = 0xF0F0;
    std::memcpy(s4444->pixels, &raw, 2);
    // The nibbles from the top are alpha F, red 0, green F and blue 0.
    EXPECT_EQ(read_one(s4444.get(), 0, 0), 0xFF00FF00u);
}

TEST(SurfaceSpanStorage, SubBytePixelsTouchOnlyTheirOwnBits)
{
    surface_ptr s1 = make_surface(SURFACE_FORMAT_INDEX1, 16, 1); // palette: black, white
    // A mixed pattern of set and clear bits makes a change to a neighbouring pixel visible. 0xA5
    // with mask 0x40 set becomes 0xE5, and clearing 0x80 then leaves 0x65.
    std::memset(s1->pixels, 0xA5, 2);
    write_one(s1.get(), 9, 0, 0xFFFFFFFF); // x 9: bit 6 (mask 0x40) of byte 1
    EXPECT_EQ(s1->pixels[0], 0xA5);
    EXPECT_EQ(s1->pixels[1], 0xE5);
    write_one(s1.get(), 8, 0, 0xFF000000); // x 8: mask 0x80
    EXPECT_EQ(s1->pixels[1], 0x65);
    EXPECT_EQ(read_one(s1.get(), 9, 0), s1->palette[1]);
    EXPECT_EQ(read_one(s1.get(), 8, 0), s1->palette[0]);

    surface_ptr s4 = make_surface(SURFACE_FORMAT_INDEX4, 6, 1);
    std::memset(s4->pixels, 0x00, 3);
    // Writing an entry's exact colour gives distance 0, and the entries are distinct, so the
    // stored index must be 9.
    write_one(s4.get(), 3, 0, s4->palette[9]); // x 3: low nibble of byte 1
    EXPECT_EQ(s4->pixels[0], 0x00);
    EXPECT_EQ(s4->pixels[1], 0x09);
    write_one(s4.get(), 2, 0, s4->palette[12]); // x 2: high nibble of byte 1
    EXPECT_EQ(s4->pixels[1], 0xC9);
    EXPECT_EQ(read_one(s4.get(), 3, 0), s4->palette[9]);
}

TEST(SurfaceSpanStorage, IndexedWritesStoreTheNearestEntryLowerIndexOnTies)
{
    surface_ptr surface = make_surface(SURFACE_FORMAT_INDEX8, 2, 1);
    for (int i = 0; i < 256; ++i) {
        // Replaces the palette directly. Entry i has red i and no green or blue, so the nearest
        // entry can be read off the red channel.
        surface->palette[i] = 0xFF000000u | static_cast<uint32_t>(i); // red ramp
    }
    surface->palette[200] = 0x00000064; // same RGB as entry 100, other alpha
    write_one(surface.get(), 0, 0, 0x12000064);
    // Entries 100 and 200 both match the RGB exactly, and the lower index wins although neither
    // has the alpha that was written.
    EXPECT_EQ(surface->pixels[0], 100);
    EXPECT_EQ(read_one(surface.get(), 0, 0), 0xFF000064u); // the entry's own four bytes
    write_one(surface.get(), 1, 0, surface->palette[200]); // its own colour: the lower twin
    EXPECT_EQ(surface->pixels[1], 100);
    write_one(surface.get(), 1, 0, surface->palette[150]);
    EXPECT_EQ(surface->pixels[1], 150);
    // Green is 0 here and blue is 255. Every entry has blue 0, so blue adds the same amount to
    // each distance and red alone decides, giving 255.
    write_one(surface.get(), 1, 0, 0x00FF00FF); // R 255 with green: still the last red entry
    EXPECT_EQ(surface->pixels[1], 255);
}

// ---------------------------------------------------------------------------------------
// Slot behaviour, the same for every format.

class SurfaceSpanSlots : public testing::TestWithParam<int32_t> {};

// The end of testing::Range is exclusive, so this covers codes 1 to 13. A new format code needs
// the bound raised.
INSTANTIATE_TEST_SUITE_P(AllFormats, SurfaceSpanSlots, testing::Range(1, 14),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             // Names each instance after its code, such as format5, so a failure
                             // shows the format at once.
                             return "format" + std::to_string(info.param);
                         });

TEST_P(SurfaceSpanSlots, CountZeroOrNegativeDoesNothing)
{
    surface_ptr surface = make_surface(GetParam(), 8, 2);
    // A non-zero fill, so that a write of zeros would be noticed as well.
    std::memset(surface->pixels, 0x5A, static_cast<size_t>(surface->pitch) * 2);
    std::vector<uint8_t> before = snapshot(surface.get());
    surface_color colors[8] = {0xFFFFFFFF, 0, 0x12345678, 0x87654321, 1, 2, 3, 4};
    surface_color out[8];
    // The output buffer starts with known values, which shows that read_span leaves it alone too.
    std::memcpy(out, colors, sizeof out);
    clip_log log;
    surface_color key = 0x12345678;
    for (int32_t count : {0, -1, -8}) {
        surface->read_span(surface.get(), 0, 0, count, out);
        surface->write_span(surface.get(), 0, 0, count, colors);
        surface->rop_span(surface.get(), 0, 0, count, colors, 0x55);
        surface->keyed_span(surface.get(), 0, 0, count, colors, &key);
        surface->clipped_span(surface.get(), 0, 0, count, colors, nullptr, allow_even, &log);
        surface->clipped_rop_span(surface.get(), 0, 0, count, colors, nullptr, allow_even, &log, 0x55);
        surface->clipped_keyed_span(surface.get(), 0, 0, count, colors, nullptr, allow_even, &log, &key);
    }
    EXPECT_EQ(snapshot(surface.get()), before);
    EXPECT_EQ(std::memcmp(out, colors, sizeof out), 0);
    // The clip function must not even be asked when there are no pixels.
    EXPECT_TRUE(log.calls.empty());
}

TEST_P(SurfaceSpanSlots, WriteThenReadKeepsRepresentableColours)
{
    surface_ptr surface = make_surface(GetParam(), 8, 3);
    surface_color colors[6];
    const surface_color raw[6] = {0xFF000000, 0xFFFFFFFF, 0x80FF0000, 0x4000FF00, 0xC00000FF, 0xFF808080};
    for (int i = 0; i < 6; ++i) {
        // Reduces each colour to what the format can hold first; without this the comparison would
        // fail on precision alone.
        colors[i] = representable(surface.get(), raw[i]);
    }
    surface_color initial = read_one(surface.get(), 0, 0);
    // Starts at x 2, inside a byte for the one-bit format, and runs to the right edge of the
    // middle row. That leaves pixels before it and rows on both sides to check.
    surface->write_span(surface.get(), 2, 1, 6, colors);
    surface_color back[6] = {};
    surface->read_span(surface.get(), 2, 1, 6, back);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back[i], colors[i]) << i;
    }
    // Other rows and columns are left alone.
    surface_color untouched[2];
    surface->read_span(surface.get(), 0, 1, 2, untouched);
    EXPECT_EQ(untouched[0], initial);
    EXPECT_EQ(untouched[1], initial);
    EXPECT_EQ(read_one(surface.get(), 2, 0), initial);
    EXPECT_EQ(read_one(surface.get(), 2, 2), initial);
}

TEST_P(SurfaceSpanSlots, FormatsWithoutAlphaReadOpaque)
{
    int32_t format = GetParam();
    surface_ptr surface = make_surface(format, 2, 1);
    // Alpha 0 is written on purpose: an alpha format must return it, while the others have to
    // supply 0xFF themselves.
    write_one(surface.get(), 0, 0, 0x00336699);
    surface_color color = read_one(surface.get(), 0, 0);
    bool has_alpha = format == SURFACE_FORMAT_ARGB1555 || format == SURFACE_FORMAT_ARGB4444 ||
                     format == SURFACE_FORMAT_ARGB8888 || format == SURFACE_FORMAT_ABGR8888;
    if (format <= SURFACE_FORMAT_INDEX8) {
        EXPECT_EQ(color >> 24, 0xFFu); // the palette entries of make_surface are opaque
    } else if (has_alpha) {
        EXPECT_EQ(color >> 24, 0u);
    } else {
        EXPECT_EQ(color >> 24, 0xFFu);
    }
}

TEST_P(SurfaceSpanSlots, KeyedSpanSkipsExactlyTheKeyColour)
{
    surface_ptr surface = make_surface(GetParam(), 4, 1);
    surface_color white = representable(surface.get(), 0xFFFFFFFF);
    surface_color black = representable(surface.get(), 0xFF000000);
    surface_color old_colors[4] = {white, white, white, white};
    surface->write_span(surface.get(), 0, 0, 4, old_colors);
    surface_color key = black;
    // Pixel 0: the key (kept); pixel 1: the key's RGB with another alpha (written);
    // pixel 2: the key again (kept); pixel 3: another colour (written).
    surface_color colors[4] = {key, (key & 0x00FFFFFF) | ((key >> 24) ^ 0x01) << 24, key, black};
    // Replaces the placeholder with the format's version of pure red, which must differ from the
    // key.
    colors[3] = representable(surface.get(), 0xFF0000FF);
    surface->keyed_span(surface.get(), 0, 0, 4, colors, &key);
    EXPECT_EQ(read_one(surface.get(), 0, 0), white);
    // The key is compared with all four bytes, so alpha 0xFE instead of 0xFF is enough to get this
    // pixel written. Only RGB is checked because formats keep that alpha differently.
    EXPECT_EQ(read_one(surface.get(), 1, 0) & 0x00FFFFFF, black & 0x00FFFFFF);
    EXPECT_EQ(read_one(surface.get(), 2, 0), white);
    EXPECT_EQ(read_one(surface.get(), 3, 0), colors[3]);
}

TEST_P(SurfaceSpanSlots, ClippedSpanWritesWhereAllowedAndPassesTheOrigin)
{
    surface_ptr surface = make_surface(GetParam(), 6, -3); // bottom-up
    surface_color white = representable(surface.get(), 0xFFFFFFFF);
    surface_color initial = read_one(surface.get(), 0, 0);
    // If the two colours were equal, the checks below could not tell a written pixel from a
    // refused one.
    ASSERT_NE(initial, white);
    surface_color colors[4] = {white, white, white, white};
    surface_origin origin{7, 9};
    clip_log log;
    // The span starts at x 1, so the clip function sees 1 to 4 and allows 2 and 4. It gets surface
    // coordinates, not positions within the span.
    surface->clipped_span(surface.get(), 1, 0, 4, colors, &origin, allow_even, &log);
    ASSERT_EQ(log.calls.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<0>(log.calls[i]), 1 + i);
        EXPECT_EQ(std::get<1>(log.calls[i]), 0); // the logical row, before the flip
        EXPECT_EQ(std::get<2>(log.calls[i]), &origin);
    }
    EXPECT_EQ(read_one(surface.get(), 1, 0), initial);
    EXPECT_EQ(read_one(surface.get(), 2, 0), white);
    EXPECT_EQ(read_one(surface.get(), 3, 0), initial);
    EXPECT_EQ(read_one(surface.get(), 4, 0), white);
    // Logical row 0 of a bottom-up surface is the last row in memory.
    std::vector<uint8_t> memory = snapshot(surface.get());
    std::vector<uint8_t> last_row(memory.begin() + 2 * surface->pitch, memory.end());
    // Clearing memory row 2 makes logical row 0 read as the initial colour again, which proves
    // where the span was stored.
    std::memset(surface->pixels + 2 * surface->pitch, 0, surface->pitch);
    EXPECT_EQ(read_one(surface.get(), 2, 0), initial);
    // Turns the same memory into a top-down surface; once the bytes are restored, the pixel
    // appears in row 2 instead of row 0.
    surface->bottom_up = 0;
    std::memcpy(surface->pixels + 2 * surface->pitch, last_row.data(), last_row.size());
    EXPECT_EQ(read_one(surface.get(), 2, 2), white);
    EXPECT_EQ(read_one(surface.get(), 2, 0), initial);
}

TEST_P(SurfaceSpanSlots, ClippedKeyedSpanTestsTheKeyBeforeAskingTheClip)
{
    surface_ptr surface = make_surface(GetParam(), 6, 1);
    surface_color white = representable(surface.get(), 0xFFFFFFFF);
    surface_color black = representable(surface.get(), 0xFF000000);
    surface_color fill[6] = {white, white, white, white, white, white};
    surface->write_span(surface.get(), 0, 0, 6, fill);
    surface_color initial = read_one(surface.get(), 0, 0);
    // Pixels must start out different from black, or the refused ones could not be told from the
    // written one.
    ASSERT_NE(initial, black);
    surface_color key = white;
    surface_color colors[6] = {key, white, black, black, key, black};
    clip_log log;
    surface->clipped_keyed_span(surface.get(), 0, 0, 6, colors, nullptr, allow_even, &log, &key);
    std::vector<int32_t> asked;
    for (const auto& call : log.calls) {
        asked.push_back(std::get<0>(call));
    }
    // Positions 0, 1 and 4 hold the key and are dropped without a clip call. Of the three asked,
    // only 2 is even and gets written.
    EXPECT_EQ(asked, (std::vector<int32_t>{2, 3, 5}));
    EXPECT_EQ(read_one(surface.get(), 2, 0), black);
    EXPECT_EQ(read_one(surface.get(), 3, 0), initial);
    EXPECT_EQ(read_one(surface.get(), 5, 0), initial);
}

// Raster operations combine with dst_span_buffer, leave the combined colour there and force
// alpha 0xFF.
TEST_P(SurfaceSpanSlots, RopSpanCopyInvertAndUnimplementedCodes)
{
    surface_ptr surface = make_surface(GetParam(), 4, 1);
    surface_color white = representable(surface.get(), 0xFFFFFFFF);
    surface_color black = representable(surface.get(), 0xFF000000);
    surface_color dark = representable(surface.get(), 0xFF101010);

    // 0xCC: the source, alpha forced opaque.
    surface_color source[2] = {white & 0x00FFFFFF, dark & 0x10FFFFFF};
    // Reads the row from x 0, so an index into dst_span_buffer equals the x coordinate. rop_span
    // at x 1 therefore combines with element 1, not element 0.
    surface->read_span(surface.get(), 0, 0, 4, surface->dst_span_buffer);
    surface->rop_span(surface.get(), 1, 0, 2, source, 0xCC);
    EXPECT_EQ(surface->dst_span_buffer[1], white | 0xFF000000);
    EXPECT_EQ(surface->dst_span_buffer[2], dark | 0xFF000000);
    // The opaque result passes through the format's own storage once more, so the expectation does
    // as well.
    EXPECT_EQ(read_one(surface.get(), 1, 0), representable(surface.get(), white | 0xFF000000));
    EXPECT_EQ(read_one(surface.get(), 2, 0), representable(surface.get(), dark | 0xFF000000));

    // 0x55: inverts the destination's RGB whatever the source.
    surface->read_span(surface.get(), 0, 0, 4, surface->dst_span_buffer);
    // The buffer was refilled just before, because the copy changed the row; saving this value is
    // needed since rop_span overwrites it with the result.
    surface_color destination = surface->dst_span_buffer[1];
    surface_color ignored[1] = {0x12345678};
    surface->rop_span(surface.get(), 1, 0, 1, ignored, 0x55);
    EXPECT_EQ(surface->dst_span_buffer[1], (~destination & 0x00FFFFFF) | 0xFF000000);
    EXPECT_EQ(read_one(surface.get(), 1, 0), representable(surface.get(), surface->dst_span_buffer[1]));

    // Unimplemented code: black, opaque.
    surface->read_span(surface.get(), 0, 0, 4, surface->dst_span_buffer);
    surface_color any[1] = {0x77777777};
    surface->rop_span(surface.get(), 2, 0, 1, any, 0xAA);
    EXPECT_EQ(surface->dst_span_buffer[2], 0xFF000000u);
    EXPECT_EQ(read_one(surface.get(), 2, 0), black);
}

TEST_P(SurfaceSpanSlots, ClippedRopSpanAsksForEveryPixelAndKeepsRefusedOnes)
{
    surface_ptr surface = make_surface(GetParam(), 4, 1);
    surface_color white = representable(surface.get(), 0xFFFFFFFF);
    surface->read_span(surface.get(), 0, 0, 4, surface->dst_span_buffer);
    surface_color before[4];
    std::memcpy(before, surface->dst_span_buffer, sizeof before);
    surface_color source[4] = {white, white, white, white};
    clip_log log;
    surface->clipped_rop_span(surface.get(), 0, 0, 4, source, nullptr, allow_even, &log, 0xCC);
    // Unlike the keyed slot there is no colour to drop first, so each of the four pixels leads to
    // a clip call.
    EXPECT_EQ(log.calls.size(), 4u);
    EXPECT_EQ(surface->dst_span_buffer[0], white | 0xFF000000);
    // A refused pixel keeps its old value in the buffer as well as on the surface, so the buffer
    // still mirrors the row.
    EXPECT_EQ(surface->dst_span_buffer[1], before[1]);
    EXPECT_EQ(surface->dst_span_buffer[2], white | 0xFF000000);
    EXPECT_EQ(surface->dst_span_buffer[3], before[3]);
    EXPECT_EQ(read_one(surface.get(), 1, 0), before[1]);
    EXPECT_EQ(read_one(surface.get(), 2, 0), representable(surface.get(), white | 0xFF000000));
}

TEST(SurfaceSpanRop, CopyForcesAlphaOnAlphaFormats)
{
    for (int32_t format : {SURFACE_FORMAT_ARGB8888, SURFACE_FORMAT_ABGR8888}) {
        surface_ptr surface = make_surface(format, 1, 1);
        // Sets the destination colour by hand; with code 0xCC it does not affect the result.
        surface->dst_span_buffer[0] = 0;
        surface_color source = 0x10203040;
        surface->rop_span(surface.get(), 0, 0, 1, &source, 0xCC);
        // The source alpha 0x10 becomes 0xFF. Both formats hold eight bits of alpha, so the forced
        // value can be seen exactly.
        EXPECT_EQ(read_one(surface.get(), 0, 0), 0xFF203040u) << format;
    }
}

TEST(SurfaceSpanRop, InvertOnIndexedSurfaceStoresTheNearestEntry)
{
    surface_ptr surface = make_surface(SURFACE_FORMAT_INDEX1, 8, 1); // black, white
    // Pixels 0 to 3 get index 0 and pixels 4 to 7 index 1, as the leftmost pixel is the highest
    // bit.
    surface->pixels[0] = 0x0F;
    surface->read_span(surface.get(), 0, 0, 8, surface->dst_span_buffer);
    surface_color zeros[8] = {};
    surface->rop_span(surface.get(), 0, 0, 8, zeros, 0x55);
    // Colours are inverted, not index bits. Entry 0, 0xFF00FF00, turns into 0xFFFF00FF, 6 away in
    // blue from entry 1; entry 1 likewise lands 6 away from entry 0. Each pixel therefore changes
    // index and 0x0F becomes 0xF0.
    EXPECT_EQ(surface->pixels[0], 0xF0);
}
