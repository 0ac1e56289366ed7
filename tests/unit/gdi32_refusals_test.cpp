// gdi32 calls with arguments Windows refuses, and counts beyond what an object holds: each returns the failure value
// (or the count it used) with Windows' error, and the app goes on; none ends the run.
#include "gdi32_test_support.h"

#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/gdi32/gdi32_palette.h"

#include <climits>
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

// Initialising this at namespace scope registers the environment before main runs the tests.
// GoogleTest owns the object and deletes it. The cases that make fonts or draw text rely on the
// faces it loads.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new gdi32_test::FontsEnvironment);

// A nonzero mark also tells a call that leaves the error alone from one that resets it to 0.
constexpr uint32_t UNTOUCHED = 0xFEEDFACE; // the last error before each call
constexpr int32_t SIZE = 8;                 // the 8 x 8 32-bit DIB section each case gets

// One row of the table. Results are compared as 32-bit patterns, so a call returning a signed
// value casts it: INT_MIN is held as 0x80000000.
struct refusal {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Gets the case's fixture: its DIB section and a memory DC holding it, and the scratch block.
    std::function<uint32_t(class Gdi32Refusals&)> call;
    uint32_t result;
    uint32_t error; // UNTOUCHED: the call sets none
};

// The helpers are public because the case lambdas belong to a free function and could not reach
// the protected put.
class Gdi32Refusals : public gdi32_test::Gdi32Fixture, public testing::WithParamInterface<refusal> {
public:
    // The scratch block must hold all that one case puts there. The largest,
    // GetDIBitsOfAnotherWidth, takes 512 bytes of pixels and a 1064-byte header, which put rounds
    // up to 1072.
    Gdi32Refusals() : Gdi32Fixture(0x4000) {}

    template <typename T>
    guest_ptr<T> ptr(uint32_t address)
    {
        return guest_ptr<T>(base, address);
    }
    // A BITMAPINFOHEADER (and an empty colour table) in guest memory.
    uint32_t header(int32_t width, int32_t height, uint16_t bpp)
    {
        // Room for 256 four-byte colours follows the 40-byte header, the largest table a DIB of 8
        // bits or fewer can need.
        uint8_t info[40 + 1024] = {};
        // Sizes and bit count go in unchecked, so a bad value reaches gdi32 as the case gave it. A
        // negative height means the top row comes first.
        const gdi_bitmapinfoheader h{40, width, height, 1, bpp, BI_RGB, 0, 0, 0, 0, 0};
        std::memcpy(info, &h, sizeof h);
        return put(info, sizeof info);
    }
    // Guest bytes for pixels (zero).
    uint32_t bytes(size_t count)
    {
        std::vector<uint8_t> zero(count, 0);
        return put(zero.data(), zero.size());
    }
    uint32_t copy(const void* data, size_t size) { return put(data, size); }
    uint8_t* memory() const { return base; }
    uint32_t font_a(int32_t height, int32_t width)
    {
        // Only height and width vary between cases, so a refusal here comes from one of those two.
        return _CreateFontA(height, width, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, guest_ptr<const char>());
    }

    uint32_t bitmap = 0;
    uint32_t dc = 0;

protected:
    void SetUp() override
    {
        // Must come first: it attaches gdi32 to the process, which the bitmap and DC calls below
        // need.
        Gdi32Fixture::SetUp();
        dib_info info;
        info.header = gdi_bitmapinfoheader{40, SIZE, -SIZE, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = create_dib_section(0, info, DIB_RGB_COLORS, 0, 0, nullptr);
        dc = _CreateCompatibleDC(0);
        // SelectObject returns the object it replaces, or 0 on failure. A fatal failure here keeps
        // the test body from running without a bitmap to draw on.
        ASSERT_NE(0u, _SelectObject(dc, bitmap));
    }
};

const std::vector<refusal>& refusals()
{
    // Built on the first call and then kept. The lambdas run only inside a test body, so their
    // handles belong to that test's own process set-up.
    static const std::vector<refusal> table = {
        {"GetObjectOfADeletedBitmap",
         [](Gdi32Refusals& t) {
             const uint32_t gone = _CreateBitmap(4, 4, 1, 1, guest_ptr<const void>());
             _DeleteObject(gone);
             return static_cast<uint32_t>(_GetObjectA(gone, 24, t.ptr<void>(t.bytes(24))));
         },
         0, ERROR_INVALID_HANDLE},
        // A deleted bitmap's handle names the next object made, whatever its kind.
        {"GetObjectOfADeletedBitmapNowADC",
         [](Gdi32Refusals& t) {
             const uint32_t gone = _CreateBitmap(4, 4, 1, 1, guest_ptr<const void>());
             _DeleteObject(gone);
             // Holds the premise of the case: the freed handle value is given out again at once.
             // Otherwise the call below would only repeat the plain deleted-handle case.
             EXPECT_EQ(gone, _CreateCompatibleDC(0));
             return static_cast<uint32_t>(_GetObjectA(gone, 24, t.ptr<void>(t.bytes(24))));
         },
         0, ERROR_INVALID_HANDLE},
        {"GetObjectOfADeletedBitmapNowAPalette",
         [](Gdi32Refusals& t) {
             const uint32_t gone = _CreateBitmap(4, 4, 1, 1, guest_ptr<const void>());
             _DeleteObject(gone);
             const uint32_t entries[3] = {0x0000FF, 0x00FF00, 0xFF0000};
             EXPECT_EQ(gone, palette_create(0x300, entries, 3));
             // For a palette GetObject gives just its 16-bit entry count, hence 2 bytes although
             // 24 were offered.
             return static_cast<uint32_t>(_GetObjectA(gone, 24, t.ptr<void>(t.bytes(24))));
         },
         2, UNTOUCHED},
        {"GetObjectOfADeletedBitmapNowAFont",
         [](Gdi32Refusals& t) {
             const uint32_t gone = _CreateBitmap(4, 4, 1, 1, guest_ptr<const void>());
             _DeleteObject(gone);
             EXPECT_EQ(gone, t.font_a(12, 0));
             // A LOGFONTA is 60 bytes long, so the 24-byte buffer cuts it short and the count
             // returned is 24.
             return static_cast<uint32_t>(_GetObjectA(gone, 24, t.ptr<void>(t.bytes(24))));
         },
         24, UNTOUCHED},
        {"GetObjectOfAMemoryDC",
         [](Gdi32Refusals& t) { return static_cast<uint32_t>(_GetObjectA(t.dc, 24, t.ptr<void>(t.bytes(24)))); }, 0,
         ERROR_INVALID_HANDLE},
        {"GetObjectOfTheScreenDC",
         [](Gdi32Refusals& t) {
             return static_cast<uint32_t>(_GetObjectA(gdi32_screen_dc(), 24, t.ptr<void>(t.bytes(24))));
         },
         0, ERROR_INVALID_HANDLE},
        {"GetDIBitsOfAnotherWidth",
         [](Gdi32Refusals& t) {
             // The buffer is large enough for 16 x 8 pixels, so the width differing from the
             // bitmap's 8 is what gets refused, not a lack of room.
             return static_cast<uint32_t>(_GetDIBits(t.dc, t.bitmap, 0, SIZE, t.ptr<void>(t.bytes(4 * 16 * SIZE)),
                                                     t.ptr<void>(t.header(16, -SIZE, 32)), DIB_RGB_COLORS));
         },
         0, ERROR_INVALID_PARAMETER},
        {"GetDIBitsFromBeyondTheLastScanLine",
         [](Gdi32Refusals& t) {
             // In 32 bits 0xFFFFFFFF + 8 wraps round to 7, which is below the height of 8. A bound
             // check made on that sum would let the start line through.
             return static_cast<uint32_t>(_GetDIBits(t.dc, t.bitmap, 0xFFFFFFFF, SIZE,
                                                     t.ptr<void>(t.bytes(4 * SIZE * SIZE)),
                                                     t.ptr<void>(t.header(SIZE, -SIZE, 32)), DIB_RGB_COLORS));
         },
         0, ERROR_INVALID_PARAMETER},
        {"GetDIBitsOfMoreScanLinesThanTheBitmapHas",
         [](Gdi32Refusals& t) {
             // The buffer holds exactly the 8 lines of 32 bytes the bitmap has, so the count must
             // be cut to 8 before anything is copied.
             return static_cast<uint32_t>(_GetDIBits(t.dc, t.bitmap, 0, 0xFFFFFFFF,
                                                     t.ptr<void>(t.bytes(4 * SIZE * SIZE)),
                                                     t.ptr<void>(t.header(SIZE, -SIZE, 32)), DIB_RGB_COLORS));
         },
         SIZE, UNTOUCHED},
        {"CreateFontOfAHugeHeight", [](Gdi32Refusals& t) { return t.font_a(INT_MAX, 0); }, 0, ERROR_INVALID_PARAMETER},
        {"CreateFontOfTheLowestHeight", [](Gdi32Refusals& t) { return t.font_a(INT_MIN, 0); }, 0,
         ERROR_INVALID_PARAMETER},
        {"CreateFontOfAHugeWidth", [](Gdi32Refusals& t) { return t.font_a(12, 0x40000000); }, 0,
         ERROR_INVALID_PARAMETER},
        {"CreateFontIndirectOfAHugeHeight",
         [](Gdi32Refusals& t) {
             gdi_logfontw font{};
             // Unlike INT_MIN this value can be negated in 32 bits, so the size itself has to be
             // refused.
             font.height = -0x10000000;
             return _CreateFontIndirectW(t.ptr<const gdi_logfontw>(t.copy(&font, sizeof font)));
         },
         0, ERROR_INVALID_PARAMETER},
        {"TextOutOfABoxNoSurfaceHolds",
         [](Gdi32Refusals& t) {
             // The font is meant to be created and selected without trouble. The failure belongs
             // to the drawing, where the text's box becomes too large.
             _SelectObject(t.dc, t.font_a(16000, 0));
             return _TextOutA(t.dc, 0, 0, guest_ptr<const char>(t.memory(), t.copy("WWWW", 4)), 4);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"SetBitmapBitsOfAHugeCount",
         [](Gdi32Refusals& t) {
             // The count is cut to the 256 bytes the bitmap holds, which is also all the source
             // provides.
             return static_cast<uint32_t>(
                 _SetBitmapBits(t.bitmap, 0xFFFFFFFF, t.ptr<const void>(t.bytes(4 * SIZE * SIZE))));
         },
         4 * SIZE * SIZE, UNTOUCHED},
        {"SetBitmapBitsOfANegativeCountFromUnreadableMemory",
         [](Gdi32Refusals& t) {
             // SetUp asserts that UNMAPPED is not accessible, so this source cannot be read.
             return static_cast<uint32_t>(_SetBitmapBits(t.bitmap, 0x80000000, t.ptr<const void>(UNMAPPED)));
         },
         0, ERROR_INVALID_PARAMETER},
        {"SetBitmapBitsOfAFewBytes",
         [](Gdi32Refusals& t) {
             // Six bytes are one and a half 32-bit pixels: a count need not end on a pixel or a
             // row.
             return static_cast<uint32_t>(_SetBitmapBits(t.bitmap, 6, t.ptr<const void>(t.bytes(6))));
         },
         6, UNTOUCHED},
        {"StretchDIBitsOfAHugeBitCount",
         [](Gdi32Refusals& t) {
             // One pixel of 65535 bits would make a row of 8192 bytes, against the 64 supplied, so
             // the bit count must be refused before any row is read.
             return static_cast<uint32_t>(_StretchDIBits(t.dc, 0, 0, 2, 2, 0, 0, 2, 2, t.ptr<const void>(t.bytes(64)),
                                                         t.ptr<const void>(t.header(1, 1, 0xFFFF)), DIB_RGB_COLORS,
                                                         ROP_SRCCOPY));
         },
         0, ERROR_INVALID_PARAMETER},
        {"StretchDIBitsOfAnOddBitCount",
         [](Gdi32Refusals& t) {
             return static_cast<uint32_t>(_StretchDIBits(t.dc, 0, 0, 2, 2, 0, 0, 2, 2, t.ptr<const void>(t.bytes(64)),
                                                         t.ptr<const void>(t.header(2, 2, 7)), DIB_RGB_COLORS,
                                                         ROP_SRCCOPY));
         },
         0, ERROR_INVALID_PARAMETER},
        {"StretchDIBitsOfNegativeSizes",
         [](Gdi32Refusals& t) {
             // Negative sizes mirror the image and are allowed. INT_MIN has no positive 32-bit
             // counterpart, so plain negation would overflow. The expected result is the source
             // height exactly as passed.
             return static_cast<uint32_t>(_StretchDIBits(t.dc, 0, 0, -2, -2, 0, 0, -2, INT_MIN,
                                                         t.ptr<const void>(t.bytes(64)),
                                                         t.ptr<const void>(t.header(2, 2, 32)), DIB_RGB_COLORS,
                                                         ROP_SRCCOPY));
         },
         static_cast<uint32_t>(INT_MIN), UNTOUCHED},
        {"CreateDIBSectionOfAnOddBitCount",
         [](Gdi32Refusals& t) {
             return _CreateDIBSection(0, t.ptr<const void>(t.header(4, 4, 3)), DIB_RGB_COLORS, guest_ptr<uint32_t>(),
                                      0, 0);
         },
         0, ERROR_INVALID_PARAMETER},
    };
    return table;
}

TEST_P(Gdi32Refusals, ReturnsTheFailureValueAndGoesOn)
{
    const refusal& r = GetParam();
    // Set after SetUp, whose own calls may change the error. The preparatory calls inside a case
    // run after this, so in an UNTOUCHED case they must leave the error alone too.
    ruk::dll::set_last_error(UNTOUCHED);
    EXPECT_EQ(r.result, r.call(*this));
    // Read before the drawing below, which could set an error of its own. EXPECT rather than
    // ASSERT lets this check run even when the result was wrong.
    EXPECT_EQ(r.error, kernel32::_GetLastError());
    // The DC still draws afterwards.
    EXPECT_EQ(1u, _PatBlt(dc, 0, 0, SIZE, SIZE, ROP_WHITENESS));
    // The pixel at (7, 7) is the last one of the fill, so a fill that stops short shows up here.
    EXPECT_EQ(0xFFFFFFu, _GetPixel(dc, SIZE - 1, SIZE - 1));
}

INSTANTIATE_TEST_SUITE_P(Calls, Gdi32Refusals, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

} // namespace
