// Surface formats, palette access, the nearest-entry search and plain surface creation.
#include "devices/surface/surface.h"

#include "platform/libc.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

// Checks format codes, palette lookups, and the creation, drawing and release of plain surfaces. A
// global environment resets the configuration and initialises VM memory before the first test
// creates a surface. The format tests turn SDL formats, channel masks and the configured depth
// into one shared set of integer codes, and the creation tests build surfaces from those codes.
// The palette tests compare the integer-coded search with a floating-point reference.
// Configuration outlives a single test, so the tests that change it or depend on its defaults
// reset it.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        // A fatal failure in a global SetUp makes googletest skip the tests, so none of them runs
        // without VM memory.
        ASSERT_EQ(memory_init(), 0);
    }
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. googletest takes ownership of
// the object, so nothing here deletes it.
const auto* const environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

// Releases a surface through surface_destroy instead of delete, also when an ASSERT leaves the
// test early. unique_ptr skips the deleter for a null pointer, so a failed creation needs no
// special case.
struct surface_deleter {
    void operator()(surface_context* surface) const { surface_destroy(surface); }
};
using surface_ptr = std::unique_ptr<surface_context, surface_deleter>;

void set_config(const char* text)
{
    // The text is copied because config_apply_line receives a writable buffer, which a string
    // literal is not.
    std::string line = text;
    ASSERT_EQ(config_apply_line(line.data()), 0);
}

} // namespace

TEST(SurfaceFormat, FromSdlMapsTheTenDirectFormats)
{
    // The codes run from 4 to 13 without a gap; 1 to 3 belong to the indexed formats and have no
    // entry here.
    const std::pair<uint32_t, int32_t> table[] = {
        {SDL_PIXELFORMAT_RGB555, 4},    {SDL_PIXELFORMAT_RGB565, 5},    {SDL_PIXELFORMAT_ARGB1555, 6},
        {SDL_PIXELFORMAT_ARGB4444, 7},  {SDL_PIXELFORMAT_BGR24, 8},     {SDL_PIXELFORMAT_RGB24, 9},
        {SDL_PIXELFORMAT_RGB888, 10},   {SDL_PIXELFORMAT_ARGB8888, 11}, {SDL_PIXELFORMAT_RGBX8888, 12},
        {SDL_PIXELFORMAT_ABGR8888, 13},
    };
    for (const auto& [sdl_format, code] : table) {
        EXPECT_EQ(surface_format_from_sdl(sdl_format), code) << SDL_GetPixelFormatName(sdl_format);
    }
}

TEST(SurfaceFormat, FromSdlRejectsIndexedAndOtherFormats)
{
    // googletest allows one stderr capture at a time, so each capture must be closed with
    // GetCapturedStderr before another starts.
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_format_from_sdl(SDL_PIXELFORMAT_INDEX8), -1);
    // BGR565 has the same channel widths as RGB565 with red and blue exchanged, and is refused
    // rather than treated as code 5.
    EXPECT_EQ(surface_format_from_sdl(SDL_PIXELFORMAT_BGR565), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("failed to convert pixel format: SDL_PIXELFORMAT_INDEX8\n"));
    EXPECT_THAT(log, HasSubstr("failed to convert pixel format: SDL_PIXELFORMAT_BGR565\n"));
}

TEST(SurfaceFormat, FromMasks)
{
    EXPECT_EQ(surface_format_from_masks(16, 0, 0x7C00, 0x03E0, 0x001F), 4);
    EXPECT_EQ(surface_format_from_masks(16, 0, 0xF800, 0x07E0, 0x001F), 5);
    // Differs from the code 4 masks only in the alpha mask 0x8000, so alpha alone separates 4 from
    // 6.
    EXPECT_EQ(surface_format_from_masks(16, 0x8000, 0x7C00, 0x03E0, 0x001F), 6);
    EXPECT_EQ(surface_format_from_masks(16, 0xF000, 0x0F00, 0x00F0, 0x000F), 7);
    EXPECT_EQ(surface_format_from_masks(32, 0, 0xFF0000, 0xFF00, 0xFF), 10);
    EXPECT_EQ(surface_format_from_masks(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF), 11);
    // Same alpha and green masks as code 11; red in the low byte instead of blue is what makes
    // this 13.
    EXPECT_EQ(surface_format_from_masks(32, 0xFF000000, 0xFF, 0xFF00, 0xFF0000), 13);
    // For 1, 4 and 8 bits per pixel the masks are all zero and the depth alone selects the code.
    EXPECT_EQ(surface_format_from_masks(1, 0, 0, 0, 0), 1);
    EXPECT_EQ(surface_format_from_masks(4, 0, 0, 0, 0), 2);
    EXPECT_EQ(surface_format_from_masks(8, 0, 0, 0, 0), 3);
}

TEST(SurfaceFormat, FromMasksFailures)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_format_from_masks(2, 0, 0, 0, 0), -1);
    // The depth of 24 is valid, but masks four bits wide fit no 24-bit SDL format. This reaches a
    // different message from the unsupported depth of 2 above.
    EXPECT_EQ(surface_format_from_masks(24, 0, 0x0F, 0xF0, 0xF00), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("invalid bpp: 2\n"));
    EXPECT_THAT(log, HasSubstr("failed to get SDL pixel format ("));
}

TEST(SurfaceFormat, DesktopFormatFollowsTheConfiguredDepth)
{
    const std::pair<const char*, int32_t> table[] = {
        {"bpp=8", 3}, {"bpp=16", 5}, {"bpp=24", 8}, {"bpp=32", 10},
    };
    for (const auto& [line, code] : table) {
        // Starts each row from the defaults, so a depth set by the previous row cannot carry over.
        config_reset();
        set_config(line);
        EXPECT_EQ(surface_desktop_format(), code) << line;
    }
    // Puts the defaults back, since the last row would otherwise leave its depth set for later
    // tests.
    config_reset();
}

// The search as the double-precision formula defines it; the implementation must agree.
int32_t nearest_by_double(const std::vector<surface_color>& palette, surface_color color)
{
    int32_t best = 0;
    // This is sqrt(3 * 255 * 255), the distance from black to white. With the strict comparison
    // below, an entry exactly this far away is not taken and the result stays 0, as it does for an
    // empty palette.
    double best_distance = 441.6729559300637;
    for (size_t i = 0; i < palette.size(); ++i) {
        // Red is the low byte, green the next and blue the third. The top byte, alpha, is left out
        // of the distance.
        double dr = double(palette[i] & 0xFF) - double(color & 0xFF);
        double dg = double((palette[i] >> 8) & 0xFF) - double((color >> 8) & 0xFF);
        double db = double((palette[i] >> 16) & 0xFF) - double((color >> 16) & 0xFF);
        double distance = std::sqrt(dr * dr + dg * dg + db * db);
        // Strictly less, so of several equally near entries the first one found, with the lowest
        // index, is kept.
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

TEST(SurfacePalette, NearestIndexAgreesWithTheEuclideanSearch)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // Small channel sets make ties and duplicates common.
        int levels = round % 2 ? 4 : 256;
        // The size cycles through 2, 16 and 256 while the level count alternates, so six
        // successive rounds cover each pairing of size and level count.
        std::vector<surface_color> palette(round % 3 == 0 ? 2 : (round % 3 == 1 ? 16 : 256));
        for (auto& entry : palette) {
            // With 4 levels the step is 255 / 3 = 85, giving channels of 0, 85, 170 or 255; with
            // 256 levels the step is 1. Alpha is random so that a search which counted it would
            // disagree with the reference.
            entry = (random() % levels) * (255 / (levels - 1)) | ((random() % levels) * (255 / (levels - 1))) << 8 |
                    ((random() % levels) * (255 / (levels - 1))) << 16 | (random() & 0xFF000000u);
        }
        for (int probe = 0; probe < 20; ++probe) {
            surface_color color = random();
            ASSERT_EQ(surface_nearest_palette_index(palette.data(), static_cast<int32_t>(palette.size()), &color),
                      nearest_by_double(palette, color));
        }
    }
}

TEST(SurfacePalette, NearestIndexTiesAndEdges)
{
    const surface_color same[2] = {0x000000FF, 0x000000FF};
    // Both entries are equal, so whatever the probe colour the two distances tie and index 0 must
    // win.
    for (surface_color color : {0x00000000u, 0xFFFFFFFFu, 0x000000FFu}) {
        EXPECT_EQ(surface_nearest_palette_index(same, 2, &color), 0);
    }
    surface_color color = 0x00808080;
    // A count of zero or less answers 0, not an error code.
    EXPECT_EQ(surface_nearest_palette_index(same, 0, &color), 0);
    EXPECT_EQ(surface_nearest_palette_index(same, -5, &color), 0);
    // Equally near: the lower index; alpha takes no part.
    const surface_color pair[3] = {0xFF000000, 0x00101010, 0xFF0E0E0E};
    surface_color probe = 0x000F0F0F;
    // Entries 1 and 2 are each one step per channel from 0x0F, so both lie at sqrt(3). Entry 0 is
    // 15 steps away per channel.
    EXPECT_EQ(surface_nearest_palette_index(pair, 3, &probe), 1);
    // Black against white only: white is at the largest possible distance and never taken
    // over index 0.
    const surface_color white_only[2] = {0x00FFFFFF, 0x00FFFFFF};
    surface_color black = 0;
    EXPECT_EQ(surface_nearest_palette_index(white_only, 2, &black), 0);
}

TEST(SurfacePalette, EntriesRoundTripAndAreCheckedByIndex)
{
    surface_ptr indexed(surface_create(4, 4, SURFACE_FORMAT_INDEX4, 0, 0));
    ASSERT_NE(indexed, nullptr);
    surface_color entry = 0x80112233, out = 0;
    // A 4-bit surface has 16 entries, so 15 is the last valid index. The alpha of 0x80 must
    // survive the round trip as well.
    EXPECT_EQ(surface_set_palette_entry(indexed.get(), 15, &entry), 0);
    EXPECT_EQ(surface_get_palette_entry(indexed.get(), 15, &out), 0);
    EXPECT_EQ(out, entry);

    surface_ptr direct(surface_create(4, 4, SURFACE_FORMAT_RGB565, 0, 0));
    ASSERT_NE(direct, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_set_palette_entry(indexed.get(), 16, &entry), -1);
    EXPECT_EQ(surface_get_palette_entry(indexed.get(), 200, &out), -1);
    // Index 0 would be in range for an indexed surface; the call fails because RGB565 has no
    // palette.
    EXPECT_EQ(surface_set_palette_entry(direct.get(), 0, &entry), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("invalid palette color index: 16 (max:15)\n"));
    EXPECT_THAT(log, HasSubstr("invalid palette color index: 200 (max:15)\n"));
    EXPECT_THAT(log, HasSubstr("invalid surface format\n"));
}

TEST(SurfaceCreate, PitchFollowsBppAndAlignment)
{
    struct row {
        int32_t format, width, alignment, pitch, stored_alignment;
    };
    // With a as the stored alignment, the pitches fit (bytes + a - 1) & ~(a - 1). For a = 3 the
    // mask clears only bit 1: 3 bytes give 5, and 6 bytes give 8. An alignment of 0 is stored as
    // the pixel size in whole bytes, at least 1. Sub-byte rows round up first, so 9 one-bit pixels
    // take 2 bytes.
    const row table[] = {
        {SURFACE_FORMAT_BGR24, 1, 0, 5, 3},    {SURFACE_FORMAT_BGR24, 1, 4, 4, 4},
        {SURFACE_FORMAT_RGB24, 2, 0, 8, 3},    {SURFACE_FORMAT_RGB24, 640, 0, 1920, 3},
        {SURFACE_FORMAT_INDEX1, 9, 0, 2, 1},   {SURFACE_FORMAT_INDEX1, 9, 4, 4, 4},
        {SURFACE_FORMAT_INDEX4, 3, 0, 2, 1},   {SURFACE_FORMAT_INDEX8, 5, 4, 8, 4},
        {SURFACE_FORMAT_RGB565, 3, 0, 6, 2},   {SURFACE_FORMAT_RGB565, 3, 4, 8, 4},
        {SURFACE_FORMAT_ARGB8888, 3, 0, 12, 4}, {SURFACE_FORMAT_ABGR8888, 7, 16, 32, 16},
    };
    for (const row& r : table) {
        // surface_init on a record of the caller's (set up in place).
        auto* surface = static_cast<surface_context*>(ruk::libc::calloc(1, sizeof(surface_context)));
        // surface_init takes the alignment before the format, the reverse of surface_create. Both
        // are int32_t, so swapping them would still compile.
        ASSERT_EQ(surface_init(surface, r.width, 2, r.alignment, r.format, 0), 0);
        EXPECT_EQ(surface->pitch, r.pitch) << "format " << r.format << " width " << r.width;
        EXPECT_EQ(surface->alignment, r.stored_alignment);
        EXPECT_EQ(surface_get_pitch(surface), r.pitch);
        EXPECT_EQ(surface_get_width(surface), r.width);
        EXPECT_EQ(surface_get_height(surface), 2);
        EXPECT_NE(surface_get_pixels(surface), nullptr);
        surface_destroy(surface);
    }
}

TEST(SurfaceCreate, FormatAndAlignmentDefaults)
{
    surface_ptr plain(surface_create(3, 2, SURFACE_FORMAT_BGR24, 0, 0));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->alignment, 4); // alignment 0 means 4 for an explicit format
    // Three pixels of 3 bytes make 9, rounded up to a multiple of 4.
    EXPECT_EQ(plain->pitch, 12);
    EXPECT_EQ(surface_get_bpp(plain.get()), 24);
    EXPECT_EQ(plain->format, SURFACE_FORMAT_BGR24);
    EXPECT_EQ(plain->palette, nullptr);
    EXPECT_NE(plain->src_span_buffer, nullptr);
    EXPECT_NE(plain->dst_span_buffer, nullptr);

    config_reset();
    // A size of -1 by -1 takes the desktop size and SURFACE_FORMAT_DESKTOP the configured depth.
    // After the reset these are 1024 by 768 at 32 bits, hence a pitch of 1024 * 4 = 4096.
    surface_ptr desktop(surface_create(-1, -1, SURFACE_FORMAT_DESKTOP, 0, 0));
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->format, SURFACE_FORMAT_XRGB8888);
    EXPECT_EQ(desktop->width, 1024);
    EXPECT_EQ(desktop->height, 768);
    EXPECT_EQ(desktop->pitch, 4096);
    EXPECT_EQ(desktop->alignment, 4);
    EXPECT_EQ(desktop->texture_backed, 0);
}

TEST(SurfaceCreate, EverySlotIsFilledForEveryFormat)
{
    for (int32_t format = 1; format <= 13; ++format) {
        surface_ptr surface(surface_create(4, 1, format, 0, 0));
        ASSERT_NE(surface, nullptr);
        const surface_span_table* table = surface_get_span_table(format);
        ASSERT_NE(table, nullptr);
        // Both the surface's slots and the table: 15 pointers each, none null, and the
        // surface's equal to its format's table.
        auto* slots = reinterpret_cast<void* const*>(&surface->read_span);
        // Reading both records as arrays of pointers relies on the 15 slots lying side by side, in
        // the same order, from read_span onwards in the surface and from the start of the table. A
        // slot added or moved in one must be matched in the other.
        auto* entries = reinterpret_cast<void* const*>(table);
        for (int slot = 0; slot < 15; ++slot) {
            EXPECT_NE(slots[slot], nullptr) << "format " << format << " slot " << slot;
            EXPECT_EQ(slots[slot], entries[slot]) << "format " << format << " slot " << slot;
        }
    }
    EXPECT_NE(surface_get_span_table(1)->read_span, surface_get_span_table(2)->read_span);
    // 0 and 14 are the codes just outside the valid range of 1 to 13.
    EXPECT_EQ(surface_get_span_table(0), nullptr);
    EXPECT_EQ(surface_get_span_table(14), nullptr);
}

TEST(SurfaceCreate, IndexedSurfacesHaveAZeroedPaletteOfTwoToTheBpp)
{
    const std::pair<int32_t, int> table[] = {{1, 2}, {2, 16}, {3, 256}};
    for (const auto& [format, entries] : table) {
        surface_ptr surface(surface_create(9, 1, format, 0, 0));
        ASSERT_NE(surface, nullptr);
        ASSERT_NE(surface->palette, nullptr);
        for (int i = 0; i < entries; ++i) {
            // Starts at 1, so the zero expected below can only come from the call.
            surface_color entry = 1;
            ASSERT_EQ(surface_get_palette_entry(surface.get(), static_cast<uint8_t>(i), &entry), 0);
            EXPECT_EQ(entry, 0u);
        }
    }
}

TEST(SurfaceCreate, NegativeHeightMakesABottomUpSurface)
{
    surface_ptr surface(surface_create(2, -10, SURFACE_FORMAT_ABGR8888, 0, 0));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->height, 10);
    EXPECT_EQ(surface_is_bottom_up(surface.get()), 1);
    const surface_color colors[2] = {0x11223344, 0x55667788};
    surface->write_span(surface.get(), 0, 0, 2, colors);
    // Logical row 0 of a 10-row bottom-up surface is row 9 in memory. ABGR8888 keeps the bytes of
    // a surface_color in order, so the row can be compared directly with the source colours.
    const uint8_t* last_row = surface_get_pixels(surface.get()) + 9 * surface->pitch;
    EXPECT_EQ(std::memcmp(last_row, colors, 8), 0);
}

TEST(SurfaceCreate, Failures)
{
    testing::internal::CaptureStderr();
    // The desktop format accepts only alignment 0; even an explicit 4, the value it ends up with,
    // is refused.
    EXPECT_EQ(surface_create(10, 10, SURFACE_FORMAT_DESKTOP, 4, 0), nullptr);
    EXPECT_EQ(surface_create(10, 10, 14, 0, 0), nullptr);
    EXPECT_EQ(surface_create(-1, 100, SURFACE_FORMAT_DESKTOP, 0, 0), nullptr);
    EXPECT_EQ(surface_create(0x10000000, 1, SURFACE_FORMAT_ARGB8888, 0, 0), nullptr);
    // The pitch is 0x8000 * 4 = 0x20000, and times 0x10000 rows that is 2^33 bytes. In 32 bits
    // this product would wrap to 0, so the size must not be taken from such a result.
    EXPECT_EQ(surface_create(0x8000, 0x10000, SURFACE_FORMAT_ARGB8888, 0, 0), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("align must set to '0' (4)\n"));
    EXPECT_THAT(log, HasSubstr("invalid pixel format: 14\n"));
    // The desktop size replaces -1 only when both are -1.
    EXPECT_THAT(log, HasSubstr("invalid surface size: -1 x 100"));
    EXPECT_THAT(log, HasSubstr("failed to allocate a bitmap buffer\n"));
}

TEST(SurfaceCreate, ZeroSizeSurfaceHasNoPixelsAndRefusesSetPixels)
{
    surface_ptr surface(surface_create(0, 5, SURFACE_FORMAT_RGB24, 0, 0));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface_get_pixels(surface.get()), nullptr);
    EXPECT_EQ(surface->src_span_buffer, nullptr);
    uint8_t memory[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_set_pixels(surface.get(), memory), -1);
    // Ends the capture; the text is dropped because only the return value matters here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(surface_get_pixels(surface.get()), nullptr);
}

// Memory handed in belongs to the caller: the surface draws into it and never frees it.
TEST(SurfaceCreate, SetPixelsUsesForeignMemoryAndLeavesItAlone)
{
    std::vector<uint8_t> memory(2 * 8, 0);
    // Held as a plain pointer because the test destroys the surface itself, while stderr is
    // captured.
    surface_context* surface = surface_create(2, 2, SURFACE_FORMAT_ABGR8888, 0, 0);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface_set_pixels(surface, memory.data()), 0);
    EXPECT_EQ(surface_get_pixels(surface), memory.data());
    EXPECT_EQ(surface->pitch, 8);
    const surface_color color = 0x04030201;
    surface->write_span(surface, 1, 1, 1, &color);
    // Pixel (1, 1) starts at 1 * 8 + 1 * 4 = 12. Its lowest byte, red, is stored first and its
    // alpha lands at 15.
    EXPECT_EQ(memory[12], 1);
    EXPECT_EQ(memory[15], 4);
    testing::internal::CaptureStderr();
    surface_destroy(surface);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Destroying a null surface must be accepted.
    surface_destroy(nullptr);
}

// A surface on its own thread-free path needs no lock: lock and unlock answer 0.
TEST(SurfaceCreate, PlainSurfacesLockWithoutEffect)
{
    surface_ptr surface(surface_create(2, 2, SURFACE_FORMAT_RGB565, 0, 0));
    ASSERT_NE(surface, nullptr);
    uint8_t* pixels = surface_get_pixels(surface.get());
    EXPECT_EQ(surface_lock(surface.get()), 0);
    EXPECT_EQ(surface_unlock(surface.get(), 0, 0, 2, 2), 0);
    // Locking and unlocking must not move the pixel buffer, so a pointer fetched earlier still
    // matches.
    EXPECT_EQ(surface_get_pixels(surface.get()), pixels);
    EXPECT_EQ(surface_get_texture(surface.get()), nullptr);
}
