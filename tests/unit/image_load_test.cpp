// Image loading: PNG and BMP images made by the test itself are decoded through the caller's
// stream into surfaces of the matching format, pitch and rows; the stream adapter and the
// failures.
#include "devices/image/image.h"
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include "image_stream_support.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ruk::vm;
using testing::HasSubstr;

namespace {

// A surface of SDL's with a recognisable byte in every position: 7 x + 13 y + channel.
SDL_Surface* make_picture(int width, int height, uint32_t format)
{
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, width, height, 0, format);
    if (picture == nullptr) {
        return nullptr;
    }
    int bytes = picture->format->BytesPerPixel;
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(picture->pixels) + y * picture->pitch;
        for (int x = 0; x < width * bytes; ++x) {
            row[x] = static_cast<uint8_t>(7 * x + 13 * y + 1);
        }
    }
    return picture;
}

// Encodes the picture as PNG (or BMP) into memory.
std::vector<uint8_t> encode(SDL_Surface* picture, bool png)
{
    std::vector<uint8_t> bytes(16 << 20);
    SDL_RWops* out = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    int result = png ? IMG_SavePNG_RW(picture, out, 0) : SDL_SaveBMP_RW(picture, out, 0);
    Sint64 size = SDL_RWtell(out);
    SDL_RWclose(out);
    if (result != 0 || size <= 0) {
        return {};
    }
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// The surface heap lives as long as the guest memory, so the memory is set up once for all
// tests of the program.
class ImageLoadTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
    }

    static void TearDownTestSuite() { memory_shutdown(); }

    // Loads the encoded picture and checks format, size, pitch and every row's bytes.
    void load_and_compare(SDL_Surface* picture, bool png, int32_t format, int32_t pitch)
    {
        memory_stream s;
        s.data = encode(picture, png);
        ASSERT_FALSE(s.data.empty()) << SDL_GetError();
        image_stream stream = make_stream(&s);
        surface_context* surface = surface_load_image(&stream);
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->format, format);
        EXPECT_EQ(surface->width, picture->w);
        EXPECT_EQ(surface->height, picture->h);
        EXPECT_EQ(surface->pitch, pitch);
        EXPECT_EQ(surface->bottom_up, 0);
        EXPECT_EQ(surface->texture_backed, 0);
        EXPECT_TRUE(memory_is_valid_range(surface->pixels, static_cast<uint32_t>(pitch * picture->h)));
        size_t row = static_cast<size_t>(picture->w * picture->format->BytesPerPixel);
        for (int y = 0; y < picture->h; ++y) {
            const auto* expected = static_cast<const uint8_t*>(picture->pixels) + y * picture->pitch;
            ASSERT_EQ(std::memcmp(surface->pixels + y * surface->pitch, expected, row), 0) << "row " << y;
        }
        surface_destroy(surface);
    }
};

TEST_F(ImageLoadTest, PngRgb24SizesAndRows)
{
    struct size_case {
        int width;
        int height;
        int32_t pitch;
    };
    // SDL's rows are 1,920, 24 and 16 bytes long; the surface's 1,920, 21 and 17.
    const size_case cases[] = {{640, 480, 1920}, {7, 5, 21}, {5, 3, 17}, {1, 1, 4}};
    for (const size_case& c : cases) {
        SDL_Surface* picture = make_picture(c.width, c.height, SDL_PIXELFORMAT_RGB24);
        ASSERT_NE(picture, nullptr);
        load_and_compare(picture, true, SURFACE_FORMAT_RGB24, c.pitch);
        SDL_FreeSurface(picture);
    }
}

TEST_F(ImageLoadTest, PngWithAlphaLoadsAsAbgr8888)
{
    SDL_Surface* picture = make_picture(9, 4, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(picture, nullptr);
    load_and_compare(picture, true, SURFACE_FORMAT_ABGR8888, 36);
    SDL_FreeSurface(picture);
}

TEST_F(ImageLoadTest, Bmp24LoadsAsBgr24)
{
    SDL_Surface* picture = make_picture(6, 3, SDL_PIXELFORMAT_BGR24);
    ASSERT_NE(picture, nullptr);
    load_and_compare(picture, false, SURFACE_FORMAT_BGR24, 20); // the same 20-byte rows as SDL
    SDL_FreeSurface(picture);
}

TEST_F(ImageLoadTest, IndexedImageFails)
{
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 8, SDL_PIXELFORMAT_INDEX8);
    ASSERT_NE(picture, nullptr);
    memory_stream s;
    s.data = encode(picture, false);
    SDL_FreeSurface(picture);
    ASSERT_FALSE(s.data.empty());
    image_stream stream = make_stream(&s);
    testing::internal::CaptureStderr();
    EXPECT_EQ(surface_load_image(&stream), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("invalid pixel format: -1\n"));
}

TEST_F(ImageLoadTest, UndecodableStreamsFail)
{
    memory_stream failing;
    failing.data = std::vector<uint8_t>(64, 0x89);
    failing.fail_reads = true;
    memory_stream garbage;
    garbage.data = std::vector<uint8_t>(64, 0x42);
    memory_stream empty;
    for (memory_stream* s : {&failing, &garbage, &empty}) {
        image_stream stream = make_stream(s);
        testing::internal::CaptureStderr();
        EXPECT_EQ(surface_load_image(&stream), nullptr);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to load an image ("));
    }
    EXPECT_FALSE(failing.read_counts.empty());
}

TEST_F(ImageLoadTest, AdapterReadsWholeObjects)
{
    memory_stream s;
    s.data = std::vector<uint8_t>(100, 0x11);
    image_stream stream = make_stream(&s);
    SDL_RWops ops;
    image_stream_bind(&ops, &stream);
    EXPECT_EQ(ops.write, nullptr);
    EXPECT_EQ(ops.close, nullptr);
    EXPECT_EQ(SDL_RWsize(&ops), 100);

    uint8_t buffer[64];
    EXPECT_EQ(SDL_RWread(&ops, buffer, 4, 3), 3u);
    EXPECT_EQ(s.read_counts, std::vector<int32_t>{12});
    s.short_read = 10;
    EXPECT_EQ(SDL_RWread(&ops, buffer, 4, 3), 2u); // 10 bytes are 2 whole objects
    s.fail_reads = true;
    EXPECT_EQ(SDL_RWread(&ops, buffer, 4, 3), 0u);
    EXPECT_EQ(SDL_RWread(&ops, buffer, 0, 3), 0u);
}

TEST_F(ImageLoadTest, AdapterSeeks)
{
    memory_stream s;
    s.data = std::vector<uint8_t>(100, 0);
    image_stream stream = make_stream(&s);
    SDL_RWops ops;
    image_stream_bind(&ops, &stream);
    EXPECT_EQ(SDL_RWseek(&ops, 10, RW_SEEK_SET), 10);
    EXPECT_EQ(SDL_RWseek(&ops, 5, RW_SEEK_CUR), 15);
    EXPECT_EQ(SDL_RWseek(&ops, -20, RW_SEEK_END), 80);
    EXPECT_EQ(s.seek_whences, (std::vector<int32_t>{0, 1, 2}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(SDL_RWseek(&ops, 0, 3), -1);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("whence=3\n"));
    EXPECT_EQ(s.seek_whences.size(), 3u);
    EXPECT_EQ(s.position, 80);
}

} // namespace
