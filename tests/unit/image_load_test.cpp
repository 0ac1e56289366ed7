// Image loading: PNG and BMP images made by the test itself are decoded through the caller's
// stream into surfaces of the matching format, pitch and rows; the stream adapter and the
// failures; the sizes read from the headers of the three formats, and pictures over the
// pixel limit refused before a decoder runs.
#include "devices/image/image.h"
#include "devices/image/image_header.h"
#include "devices/image/image_library.h"
#include "devices/surface/surface.h"

#include "vm/config.h"
#include "vm/memory/memory.h"

#include "image_stream_support.h"
#include "oversized_images.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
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

// The format and size image_read_header finds, or -1; the stream is back where it was.
struct header_result {
    int result;
    image_format format;
    uint32_t width;
    uint32_t height;
};

header_result read_header(const std::string& bytes)
{
    // Two bytes in front, so that the return to the starting position shows.
    const std::string held = "..";
    const std::string all = held + bytes;
    SDL_RWops* ops = SDL_RWFromConstMem(all.data(), static_cast<int>(all.size()));
    SDL_RWseek(ops, 2, RW_SEEK_SET);
    image_header header{};
    header_result out{image_read_header(ops, &header), header.format, header.width, header.height};
    EXPECT_EQ(SDL_RWtell(ops), 2);
    SDL_RWclose(ops);
    return out;
}

// The literal's bytes, zeros included.
template <size_t N>
std::string bin(const char (&text)[N])
{
    return std::string(text, N - 1);
}

std::string little(uint32_t value, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += static_cast<char>(value >> (8 * i));
    }
    return bytes;
}

std::string bmp(uint32_t info_size, uint32_t width, uint32_t height)
{
    std::string bytes = "BM" + little(0, 4) + little(0, 4) + little(54, 4) + little(info_size, 4);
    if (info_size == 12) {
        return bytes + little(width, 2) + little(height, 2) + little(1, 2) + little(24, 2);
    }
    return bytes + little(width, 4) + little(height, 4) + little(1, 2) + little(24, 2) + std::string(24, '\0');
}

TEST(ImageHeader, SizesAsTheDecodersReadThem)
{
    using std::string;
    const string soi = bin("\xFF\xD8");
    const string png_ok = oversized::png(65535, 65535);
    string png_second_chunk = png_ok;
    png_second_chunk.replace(12, 4, "gAMA");
    // A GIF (a 10 x 10 screen with a global colour table of 4 entries, an extension, a stray
    // byte, then an image of 300 x 2) is not decoded at all.
    const string gif = string("GIF89a") + little(10, 2) + little(10, 2) + bin("\x81\x00\x00") + string(12, '\0') +
                       "!\xF9\x04" + string(4, '\0') + string(1, '\0') + "?" + "," + little(0, 4) +
                       little(300, 2) + little(2, 2) + string(1, '\0');
    struct row {
        const char* what;
        string bytes;
        header_result expected;
    } rows[] = {
        {"png", png_ok, {0, image_format::png, 65535, 65535}},
        {"jpeg", oversized::jpeg(65500, 65500), {0, image_format::jpeg, 65500, 65500}},
        // Junk before a marker, fill bytes, a stuffed zero and RST0 are passed over; SOF2 counts.
        {"jpeg walk",
         soi + bin("\xFF\xE0\x00\x04" "ab" "zz" "\xFF\xFF\x00" "\xFF\xD0" "\xFF\xC2\x00\x0B\x08\x01\x02\x03\x04"),
         {0, image_format::jpeg, 0x0304, 0x0102}},
        // A DHT segment holding the bytes of a frame header is skipped by its length.
        {"jpeg DHT", soi + bin("\xFF\xC4\x00\x08\xFF\xC0\x00\x11\x08\xFF" "\xFF\xC1\x00\x0B\x08\x00\x02\x00\x03"),
         {0, image_format::jpeg, 3, 2}},
        {"jpeg data before a frame", soi + bin("\xFF\xDA\x00\x02"), {-1}},
        {"jpeg cut short", soi + bin("\xFF\xE0\x00\x10" "abc"), {-1}},
        {"bmp core", bmp(12, 65535, 300), {0, image_format::bmp, 65535, 300}},
        {"bmp top-down", bmp(40, 7, static_cast<uint32_t>(-9)), {0, image_format::bmp, 7, 9}},
        {"bmp INT_MIN height", bmp(124, 1, 0x80000000u), {0, image_format::bmp, 1, 0x80000000u}},
        {"bmp negative width", bmp(40, static_cast<uint32_t>(-5), 5), {-1}},
        {"bmp header of 20", bmp(20, 5, 5), {-1}},
        {"gif", gif, {-1}},
        {"png second chunk", png_second_chunk, {-1}},
        {"png of width 0", oversized::png(0, 5), {-1}},
        {"png cut short", png_ok.substr(0, 20), {-1}},
        // Image data cut short (the decoder would read on through stale buffers), and a
        // stream that ends after the image data without IEND.
        {"png data cut short", png_ok.substr(0, 200), {-1}},
        {"png without IEND", png_ok.substr(0, png_ok.size() - 12), {0, image_format::png, 65535, 65535}},
        {"png without image data", png_ok.substr(0, 33) + png_ok.substr(png_ok.size() - 12), {-1}},
        {"empty", "", {-1}},
        {"text", "hello", {-1}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const header_result got = read_header(r.bytes);
        EXPECT_EQ(got.result, r.expected.result);
        if (r.expected.result == 0) {
            EXPECT_EQ(got.format, r.expected.format);
            EXPECT_EQ(got.width, r.expected.width);
            EXPECT_EQ(got.height, r.expected.height);
        }
    }
}

TEST_F(ImageLoadTest, PicturesOverThePixelLimitAreRefusedBeforeDecoding)
{
    for (const std::string& bytes : {oversized::png(65535, 65535), oversized::jpeg(65500, 65500)}) {
        memory_stream s;
        s.data.assign(bytes.begin(), bytes.end());
        image_stream stream = make_stream(&s);
        testing::internal::CaptureStderr();
        EXPECT_EQ(surface_load_image(&stream), nullptr);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("over the limit of 16777216 pixels (PONDLE_IMAGE_LIMIT_MEGAPIXELS)"));
        EXPECT_EQ(s.read_counts.size(), 1u) << "only the header is read";
    }
}

TEST_F(ImageLoadTest, PixelLimitSetting)
{
    setenv("PONDLE_IMAGE_LIMIT_MEGAPIXELS", "1", 1);
    EXPECT_EQ(image_pixel_limit(), 1u << 20);
    for (int width : {1024, 1025}) {
        SDL_Surface* picture = make_picture(width, 1024, SDL_PIXELFORMAT_RGB24);
        ASSERT_NE(picture, nullptr);
        memory_stream s;
        s.data = encode(picture, true);
        SDL_FreeSurface(picture);
        image_stream stream = make_stream(&s);
        testing::internal::CaptureStderr();
        surface_context* surface = surface_load_image(&stream);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(surface != nullptr, width == 1024) << log;
        if (surface != nullptr) {
            surface_destroy(surface);
        }
    }
    for (const char* invalid : {"0", "-1", "4097", "2x", " 3"}) {
        setenv("PONDLE_IMAGE_LIMIT_MEGAPIXELS", invalid, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(image_pixel_limit(), uint64_t{16} << 20) << invalid;
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("invalid PONDLE_IMAGE_LIMIT_MEGAPIXELS \"" + std::string(invalid) + "\""));
    }
    unsetenv("PONDLE_IMAGE_LIMIT_MEGAPIXELS");
    EXPECT_EQ(image_pixel_limit(), uint64_t{16} << 20);
}

} // namespace
