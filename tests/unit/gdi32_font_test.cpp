// gdi32's font objects: the pixel size each CreateFont form hands the font manager, the LOGFONTW a font keeps, stock
// fonts with a context of their own, and a font selected into a DC keeping its context past DeleteObject until the
// DC lets it go.
#include "gdi32_test_support.h"

#include "devices/font/font.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_font.h"

#include <cstring>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using ruk::dll::guest_ptr;

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Gdi32Font : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Font() : Gdi32Fixture(0x1000) {}

    uint32_t create_a(int32_t height, int32_t width, const char* face)
    {
        const uint32_t name = face != nullptr ? put(face, std::strlen(face) + 1) : 0;
        return _CreateFontA(height, width, 0, 0, 700, 1, 0, 0, 128, 0, 0, 0, 0, guest_ptr<const char>(base, name));
    }
};

TEST_F(Gdi32Font, EachFormHandsTheFontManagerDoubleWidthAndTheHeightItsSize)
{
    const struct {
        int32_t height, width;
        int32_t context_width, context_height;
    } cases[] = {
        {20, 10, 20, 20},  // a cell height and an average width
        {-12, 0, 0, 12},   // a character height: the same size as the cell height 12
        {16, 0, 0, 16},
    };
    for (const auto& c : cases) {
        const uint32_t font = create_a(c.height, c.width, "MS Gothic");
        ASSERT_NE(0u, font);
        const font_context* context = font_get_context(font);
        ASSERT_NE(nullptr, context);
        EXPECT_EQ(c.context_width, context->width) << c.height << "," << c.width;
        EXPECT_EQ(c.context_height, context->height) << c.height << "," << c.width;
        const auto* logfont = static_cast<const gdi_logfontw*>(gdi_get_object_data(font));
        EXPECT_EQ(c.height, logfont->height);
        EXPECT_EQ(c.width, logfont->width);
        EXPECT_EQ(700, logfont->weight);
        EXPECT_EQ(1, logfont->italic);
        EXPECT_EQ(128, logfont->char_set);
        EXPECT_EQ(std::u16string(u"MS Gothic"), std::u16string(logfont->face_name));
        EXPECT_EQ(1u, _DeleteObject(font));
    }

    // The indirect forms read the whole LOGFONT; a long face name keeps 32 units.
    gdi_logfonta narrow{};
    narrow.height = 24;
    narrow.width = 6;
    std::memset(narrow.face_name, 'x', sizeof narrow.face_name);
    const uint32_t font = _CreateFontIndirectA(guest_ptr<const gdi_logfonta>(base, put(&narrow, sizeof narrow)));
    ASSERT_NE(0u, font);
    EXPECT_EQ(12, font_get_context(font)->width);
    const auto* logfont = static_cast<const gdi_logfontw*>(gdi_get_object_data(font));
    EXPECT_EQ(u'x', logfont->face_name[31]);
    EXPECT_EQ(1u, _DeleteObject(font));
    EXPECT_EQ(0u, _CreateFontIndirectW(guest_ptr<const gdi_logfontw>(base, gdi32_test::UNMAPPED)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, ruk::dll::kernel32::_GetLastError());
}

TEST_F(Gdi32Font, StockFontsCarryAContextAndADeletedFontLivesWhileSelected)
{
    for (int32_t index : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, SYSTEM_FIXED_FONT,
                          DEFAULT_GUI_FONT}) {
        const uint32_t stock = _GetStockObject(index);
        ASSERT_NE(nullptr, font_get_context(stock)) << index;
        EXPECT_EQ(9, font_get_context(stock)->height) << index;
        EXPECT_EQ(1u, _DeleteObject(stock)); // stock objects are never released
        EXPECT_NE(nullptr, font_get_context(stock)) << index;
    }

    const uint32_t dc = _CreateCompatibleDC(0);
    const uint32_t font = create_a(14, 0, nullptr);
    const uint32_t system = _GetStockObject(SYSTEM_FONT);
    EXPECT_EQ(system, _SelectObject(dc, font));
    EXPECT_EQ(1u, _DeleteObject(font)); // delete pending: the DC still draws with it
    EXPECT_NE(nullptr, font_get_context(font));
    EXPECT_EQ(font, _SelectObject(dc, system));
    EXPECT_EQ(nullptr, font_get_context(font));
    EXPECT_EQ(1u, _DeleteDC(dc));
}

} // namespace
