// The checks an icon or cursor image's bytes pass before anything is read from them: header, colour table, XOR
// pixels and AND mask must all lie inside the resource.
#include "dll/user32/user32_icon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using ruk::dll::user32::icon_layout;
using ruk::dll::user32::read_icon_layout;

// Writes icon headers into byte vectors of a chosen length and checks what read_icon_layout makes
// of them. The defaults describe a 32 x 32 image at 4 bits, and the height of 64 counts the XOR
// and AND rows together. Tests change fields or the total length, and image() turns them into
// bytes. Pixels and colours stay zero, because only sizes and offsets are checked.
struct header_fields {
    uint32_t size = 40;
    int32_t width = 32;
    int32_t height = 64;
    uint16_t bit_count = 4;
    uint32_t compression = 0;
    uint32_t clr_used = 0;
};

std::vector<uint8_t> image(const header_fields& f, size_t total)
{
    std::vector<uint8_t> bytes(total, 0);
    // A total below 40 leaves the bytes zero, as the copies would run past the end of the vector.
    if (total >= 40) {
        std::memcpy(&bytes[0], &f.size, 4);
        std::memcpy(&bytes[4], &f.width, 4);
        std::memcpy(&bytes[8], &f.height, 4);
        const uint16_t planes = 1;
        std::memcpy(&bytes[12], &planes, 2);
        std::memcpy(&bytes[14], &f.bit_count, 2);
        std::memcpy(&bytes[16], &f.compression, 4);
        std::memcpy(&bytes[32], &f.clr_used, 4);
    }
    return bytes;
}

// 32 x 32 at 4 bits: 40 + 16 x 4 + 32 x 16 + 32 x 4 bytes.
constexpr size_t FULL_4BIT = 40 + 64 + 512 + 128;

TEST(UserIconLayout, AcceptsAWholeImageAndPlacesItsParts)
{
    const std::vector<uint8_t> bytes = image({}, FULL_4BIT);
    icon_layout layout{};
    ASSERT_TRUE(read_icon_layout(bytes.data(), static_cast<uint32_t>(bytes.size()), &layout));
    EXPECT_EQ(layout.width, 32);
    EXPECT_EQ(layout.height, 32);
    EXPECT_EQ(layout.color_count, 16u);
    // 40 header bytes and 16 colours of 4 bytes give 104; a row of 32 pixels at 4 bits takes 16
    // bytes, and a mask row at 1 bit takes 4.
    EXPECT_EQ(layout.xor_offset, 104u);
    EXPECT_EQ(layout.xor_pitch, 16u);
    EXPECT_EQ(layout.and_offset, 104u + 512u);
    EXPECT_EQ(layout.and_pitch, 4u);
}

TEST(UserIconLayout, ColourTableHasClrUsedEntriesWhenSet)
{
    header_fields f;
    f.clr_used = 2;
    // Two colours take 8 bytes instead of 64, so an image 56 bytes shorter still fits exactly.
    const std::vector<uint8_t> bytes = image(f, FULL_4BIT - 56);
    icon_layout layout{};
    ASSERT_TRUE(read_icon_layout(bytes.data(), static_cast<uint32_t>(bytes.size()), &layout));
    EXPECT_EQ(layout.color_count, 2u);
    EXPECT_EQ(layout.xor_offset, 48u);
}

TEST(UserIconLayout, RefusesBrokenImages)
{
    struct refused {
        const char* what;
        header_fields fields;
        size_t total;
    };
    auto with = [](auto change) {
        header_fields f;
        change(f);
        return f;
    };
    // Huge values must not pass by wrapping: 0x40000000 pixels at 4 bits are 2^32 bits, zero in
    // 32-bit arithmetic. The case with 17 colours gets 4 bytes more, so that its length is no
    // reason to refuse it.
    const refused cases[] = {
        {"one byte short", {}, FULL_4BIT - 1},
        {"shorter than the header", {}, 39},
        {"header size 12", with([](header_fields& f) { f.size = 12; }), FULL_4BIT},
        {"header size 108", with([](header_fields& f) { f.size = 108; }), FULL_4BIT},
        {"odd height", with([](header_fields& f) { f.height = 63; }), FULL_4BIT},
        {"negative height", with([](header_fields& f) { f.height = -64; }), FULL_4BIT},
        {"zero width", with([](header_fields& f) { f.width = 0; }), FULL_4BIT},
        {"huge width", with([](header_fields& f) { f.width = 0x40000000; }), FULL_4BIT},
        {"bit count 3", with([](header_fields& f) { f.bit_count = 3; }), FULL_4BIT},
        {"compressed", with([](header_fields& f) { f.compression = 2; }), FULL_4BIT},
        {"more colours than 2^b", with([](header_fields& f) { f.clr_used = 17; }), FULL_4BIT + 4},
        {"colour table past the end", with([](header_fields& f) { f.clr_used = 0xFFFFFFFF; f.bit_count = 24; }),
         FULL_4BIT},
    };
    for (const refused& c : cases) {
        const std::vector<uint8_t> bytes = image(c.fields, c.total);
        icon_layout layout{};
        EXPECT_FALSE(read_icon_layout(bytes.data(), static_cast<uint32_t>(bytes.size()), &layout)) << c.what;
    }
    EXPECT_FALSE(read_icon_layout(nullptr, 100, nullptr));
}

} // namespace
