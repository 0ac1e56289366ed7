// gdi32 bitmaps and blits: the format map, DIB section bits seen from both sides, Get/SetDIBits and
// Get/SetBitmapBits round trips, refused guest buffers, the default bitmap of memory DCs, the raster-operation map,
// blits and stretches through a two-rectangle clip, and PatBlt.
#include "gdi32_test_support.h"

#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "vm/vm.h"

#include <cstring>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using kernel32_test::captured;
using gdi32_test::UNMAPPED;
using ruk::dll::guest_ptr;

namespace {

// Registering from a namespace-scope initializer runs before main, so googletest knows the
// environment before any test starts. Googletest owns the pointer and deletes it, so nothing here
// may free it.
const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

// Guest addresses are 32-bit offsets from base: calls under test take them wrapped by ptr(), while
// the tests read and write the same bytes through host(). The helpers build on one another:
// bitmapinfo() feeds section(), whose handle goes to memory_dc(), whose DC goes to clip(), fill()
// and pixels(). Tests that release what they made delete the DC before the bitmap selected into
// it.
class Gdi32Bitmap : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Bitmap() : Gdi32Fixture(0x10000) {}

    // Passes zero bytes through put(), so an output buffer starts from a known value and a call
    // that writes nothing is noticed when the buffer is checked.
    uint32_t reserve(size_t size)
    {
        std::vector<uint8_t> zero(size, 0);
        return put(zero.data(), size);
    }
    template <typename T>
    guest_ptr<T> ptr(uint32_t address)
    {
        return guest_ptr<T>(base, address);
    }
    uint8_t* host(uint32_t address) { return base + address; }
    // The first guest address after the scratch block that is not readable memory (0 when none is near): buffers
    // placed just before it end where guest memory ends.
    uint32_t memory_end() const
    {
        // Rounds the end of the block up to a 4 KB page: an end of 0x21234 becomes 0x22000. The
        // loop then probes one byte per page and gives up after 4096 pages, which is 16 MB.
        uint32_t address = (guest(block) + block_size + 0xFFF) & ~0xFFFu;
        for (int page = 0; page < 4096; ++page, address += 0x1000) {
            if (!memory_is_accessible(base + address, 1, false)) {
                return address;
            }
        }
        return 0;
    }
    // Copies bytes so that they end exactly where guest memory ends; their guest address.
    uint32_t put_at_end(const void* data, size_t size)
    {
        const uint32_t end = memory_end();
        // The range below the end is tested as a whole, because the scan looked at only one byte
        // per page. The zero returned on failure is no usable address, so callers have to check
        // for it.
        if (end == 0 || !memory_is_accessible(base + end - size, static_cast<uint32_t>(size), true)) {
            return 0;
        }
        std::memcpy(base + end - size, data, size);
        return end - static_cast<uint32_t>(size);
    }

    // A BITMAPINFO: the header, then the colour table (RGBQUAD words) or the three masks.
    uint32_t bitmapinfo(int32_t width, int32_t height, uint16_t bpp, uint32_t compression = BI_RGB,
                        std::vector<uint32_t> tail = {})
    {
        // The field before last is the number of colours used. Zero there means a full table at 8
        // bits, so 8-bit callers must pass 256 entries in tail.
        gdi_bitmapinfoheader header{40, width, height, 1, bpp, compression, 0, 0, 0, 0, 0};
        std::vector<uint8_t> bytes(sizeof header + 4 * tail.size());
        std::memcpy(bytes.data(), &header, sizeof header);
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for zero bytes.
        if (!tail.empty()) {
            std::memcpy(bytes.data() + sizeof header, tail.data(), 4 * tail.size());
        }
        return put(bytes.data(), bytes.size());
    }
    // A DIB section and its bits (guest address).
    uint32_t section(int32_t width, int32_t height, uint16_t bpp, uint32_t* bits,
                     std::vector<uint32_t> colors = {})
    {
        // The call under test writes the guest address of the pixels into this cell. It starts as
        // zero, so a failed creation that leaves it alone gives bits == 0 beside the zero handle.
        uint32_t cell = reserve(4);
        uint32_t hbm = _CreateDIBSection(0, ptr<const void>(bitmapinfo(width, height, bpp, BI_RGB, colors)),
                                         DIB_RGB_COLORS, ptr<uint32_t>(cell), 0, 0);
        std::memcpy(bits, host(cell), 4);
        return hbm;
    }
    // The handle of the previously selected bitmap is dropped. The caller owns both the returned
    // DC and hbm.
    uint32_t memory_dc(uint32_t hbm)
    {
        uint32_t dc = _CreateCompatibleDC(0);
        _SelectObject(dc, hbm);
        return dc;
    }
    // Rectangles are left, top, right, bottom, with right and bottom exclusive. The region object
    // is deleted straight after it is set, so the DC's clip must not depend on that handle staying
    // alive. dc_set_region(dc, 0) removes the clip again.
    static uint32_t clip(uint32_t dc, std::initializer_list<gdi_rect> rects)
    {
        uint32_t region = region_create(rects.begin(), static_cast<uint32_t>(rects.size()));
        dc_set_region(dc, region);
        _DeleteObject(region);
        return dc;
    }
    // Draws through _SetPixel in DC coordinates, so the DC's origin applies. Tests fill before
    // they set a clip and after they put the origin back to (0, 0).
    static void fill(uint32_t dc, int32_t w, int32_t h, uint32_t color)
    {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                _SetPixel(dc, x, y, color);
            }
        }
    }
    // Collects colours row by row from the top, as 0x00BBGGRR values. Pixel (x, y) is at index y *
    // w + x.
    static std::vector<uint32_t> pixels(uint32_t dc, int32_t w, int32_t h)
    {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                out.push_back(_GetPixel(dc, x, y));
            }
        }
        return out;
    }
};

// Entry i has equal blue, green and red, so 0x12 becomes 0x121212. The table's 0x00RRGGBB words
// and the 0x00BBGGRR values of _GetPixel then agree without swapping bytes.
std::vector<uint32_t> grey_table()
{
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) {
        table[i] = i * 0x010101u;
    }
    return table;
}

// Masks count only for a 16-bit or 32-bit DIB with BI_BITFIELDS. The same 565 masks give RGB565
// for a DIB but RGB555 for a DDB, for compression 2 they are passed over, and at 8 bits the result
// stays INDEX8. Depths 15 and 2 have no format and give -1.
TEST(Gdi32BitmapFormat, DepthsAndMasksMapToSurfaceFormats)
{
    const uint32_t rgb565[3] = {0xF800, 0x07E0, 0x001F};
    const uint32_t rgb555[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t bgrx[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    // The first two masks have gaps (0xF0F0 is 1111000011110000 in binary) and the third overlaps
    // the second, so they describe neither 565 nor 555.
    const uint32_t broken[3] = {0xF0F0, 0x0F0F, 0x0001};
    struct row {
        int32_t bpp;
        uint32_t compression;
        const uint32_t* masks;
        bool dib;
        int32_t format;
    } rows[] = {
        {1, BI_RGB, nullptr, false, SURFACE_FORMAT_INDEX1},   {4, BI_RGB, nullptr, true, SURFACE_FORMAT_INDEX4},
        {8, BI_BITFIELDS, rgb565, true, SURFACE_FORMAT_INDEX8}, {16, BI_RGB, nullptr, false, SURFACE_FORMAT_RGB555},
        {16, BI_BITFIELDS, rgb565, true, SURFACE_FORMAT_RGB565},
        {16, BI_BITFIELDS, rgb555, true, SURFACE_FORMAT_RGB555},
        {16, BI_BITFIELDS, rgb565, false, SURFACE_FORMAT_RGB555}, {16, 2, rgb565, true, SURFACE_FORMAT_RGB555},
        {16, BI_BITFIELDS, broken, true, -1},                     {24, BI_RGB, nullptr, true, SURFACE_FORMAT_BGR24},
        {32, BI_RGB, nullptr, true, SURFACE_FORMAT_ARGB8888},
        {32, BI_BITFIELDS, bgrx, true, SURFACE_FORMAT_ARGB8888},
        {15, BI_RGB, nullptr, false, -1},                         {2, BI_RGB, nullptr, true, -1},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.format, bitmap_format(r.bpp, r.compression, r.masks, r.dib))
            << r.bpp << " bpp, compression " << r.compression << (r.dib ? " (DIB)" : " (DDB)");
    }
}

TEST_F(Gdi32Bitmap, DibSectionBitsAreTheSurfacePixelsBothWays)
{
    // The sign of the height picks the row order in memory: 3 is bottom-up, -3 is top-down. The
    // object keeps the sign, as the check on ds.bm.height shows.
    for (int32_t height : {3, -3}) {
        uint32_t bits = 0;
        uint32_t hbm = section(4, height, 32, &bits);
        ASSERT_NE(0u, hbm);
        ASSERT_NE(0u, bits);
        gdi_dibsection ds{};
        // Only the returned size is checked for the guest copy. The fields compared below come
        // from the object's own data.
        ASSERT_EQ(84, _GetObjectA(hbm, 84, ptr<void>(reserve(84))));
        std::memcpy(&ds, gdi_get_object_data(hbm), sizeof ds);
        EXPECT_EQ(bits, ds.bm.bits);
        EXPECT_EQ(height, ds.bm.height);
        // Four pixels of 4 bytes make 16 bytes a row, so pixel x of the first memory row lies at
        // bits + 4 * x. Offset 4 below is pixel 1 and offset 12 is pixel 3.
        EXPECT_EQ(16, ds.bm.width_bytes);

        uint32_t dc = memory_dc(hbm);
        // The first memory row is the bottom row of a bottom-up image and the top row of a top-down one.
        const int32_t first_row = height > 0 ? 2 : 0;
        const uint32_t blue_green_red = 0x00332211; // bytes B=0x11, G=0x22, R=0x33
        std::memcpy(host(bits) + 4, &blue_green_red, 4);
        EXPECT_EQ(0x00112233u, _GetPixel(dc, 1, first_row)) << height;
        // Red is 0x0000FF as a GDI colour but 0x00FF0000 as a stored 32-bit pixel. The top byte is
        // masked off in the check because it carries no colour.
        EXPECT_EQ(0x000000FFu, _SetPixel(dc, 3, first_row, 0x0000FF));
        uint32_t written = 0;
        std::memcpy(&written, host(bits) + 12, 4);
        EXPECT_EQ(0x00FF0000u, written & 0x00FFFFFFu) << height;
        _DeleteDC(dc);
        _DeleteObject(hbm);
    }
}

TEST_F(Gdi32Bitmap, SetAndGetDibitsRoundTripBothWaysUp)
{
    struct row {
        uint16_t bpp;
        int32_t height;
    } rows[] = {{32, 4}, {32, -4}, {8, 4}, {8, -4}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bpp << " bpp, height " << r.height);
        const int32_t width = 4, lines = 4;
        // The table stays empty at 32 bits. Besides giving the colours, its size later decides
        // whether a table is expected back from _GetDIBits.
        const std::vector<uint32_t> colors = r.bpp == 8 ? grey_table() : std::vector<uint32_t>{};
        // Target: a DDB at 32 bits, an 8-bit DIB section with the same grey table at 8.
        uint32_t bits = 0;
        uint32_t hbm = r.bpp == 32 ? _CreateBitmap(width, lines, 1, 32, ptr<const void>(0))
                                   : section(width, lines, 8, &bits, colors);
        ASSERT_NE(0u, hbm);
        // Rows are 4 * 4 = 16 bytes at 32 bits and 4 bytes at 8 bits. Both are multiples of four,
        // so the DIB rows need no padding.
        const size_t pitch = r.bpp == 32 ? 16 : 4;
        std::vector<uint8_t> image(pitch * lines);
        for (size_t i = 0; i < image.size(); ++i) {
            // The bytes run 1, 8, 15, 22 and so on, cut to 8 bits, with every fourth byte zero at
            // 32 bits. Different values in neighbouring pixels make a swapped row, column or
            // channel show up.
            image[i] = static_cast<uint8_t>(r.bpp == 32 && i % 4 == 3 ? 0 : 7 * i + 1);
        }
        uint32_t info = bitmapinfo(width, r.height, r.bpp, BI_RGB, colors);
        EXPECT_EQ(lines, _SetDIBits(0, hbm, 0, lines, ptr<const void>(put(image.data(), image.size())),
                                    ptr<const void>(info), DIB_RGB_COLORS));

        // The first DIB row is the image's bottom row for a positive height, its top row for a negative one.
        uint32_t dc = memory_dc(hbm);
        const uint8_t* first = image.data();
        // A 32-bit pixel is stored blue, green, red, so bytes 1, 8, 15 become 0x01080F. At 8 bits
        // the index 1 passes through the grey table to 0x010101.
        const uint32_t expected =
            r.bpp == 32 ? (first[2] | first[1] << 8 | first[0] << 16) : first[0] * 0x010101u;
        EXPECT_EQ(expected, _GetPixel(dc, 0, r.height > 0 ? lines - 1 : 0));
        _DeleteDC(dc);

        uint32_t out = reserve(image.size());
        // The header asks for the same row order as the input, which makes a byte-for-byte
        // comparison possible. The zeroed table gives _GetDIBits room for 256 colours and shows
        // afterwards that it really filled them in.
        uint32_t back = bitmapinfo(width, r.height, r.bpp, BI_RGB, std::vector<uint32_t>(colors.size(), 0));
        EXPECT_EQ(lines, _GetDIBits(0, hbm, 0, lines, ptr<void>(out), ptr<void>(back), DIB_RGB_COLORS));
        // Colour bytes come back as they went in (the fourth byte of a 32-bit pixel is not colour).
        for (size_t i = 0; i < image.size(); ++i) {
            if (r.bpp == 8 || i % 4 != 3) {
                ASSERT_EQ(image[i], host(out)[i]) << "byte " << i;
            }
        }
        if (!colors.empty()) {
            EXPECT_EQ(0, std::memcmp(host(back) + 40, colors.data(), 4 * colors.size()));
        }
        _DeleteObject(hbm);
    }
}

TEST_F(Gdi32Bitmap, SetDibitsReadsOnlyTheGivenLines)
{
    uint32_t hbm = _CreateBitmap(2, 4, 1, 32, ptr<const void>(0));
    uint32_t dc = memory_dc(hbm);
    // Two scan lines from the bottom of a bottom-up DIB: lines 1 and 2 are image rows 2 and 1. The buffer holds just
    // those lines and ends where guest memory ends.
    const uint32_t both[4] = {0x000000FF, 0x000000FF, 0x0000FF00, 0x0000FF00};
    // These 16 bytes are half of the full 32-byte image. Code that checked or read all four lines
    // would run past the end of guest memory and fail.
    uint32_t lines = put_at_end(both, sizeof both);
    if (lines == 0) {
        GTEST_SKIP() << "no end of guest memory near the scratch block";
    }
    EXPECT_EQ(2, _SetDIBits(dc, hbm, 1, 2, ptr<const void>(lines), ptr<const void>(bitmapinfo(2, 4, 32)),
                            DIB_RGB_COLORS));
    // Rows 0 and 3 must stay black, which shows that the start line and the count limit the
    // writing as well as the reading.
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0x00FF00, 0x00FF00, 0xFF0000, 0xFF0000, 0, 0}), pixels(dc, 2, 4));
    _DeleteDC(dc);
    _DeleteObject(hbm);
}

// Bitmap bits are handed over top row first at the bitmap's own pitch, whichever way its rows are
// stored. A 24-bit row of 3 pixels takes 9 bytes and is padded to 12.
TEST_F(Gdi32Bitmap, SetBitmapBitsUndoesGetBitmapBits)
{
    uint32_t bits = 0;
    const uint32_t bitmaps[] = {
        _CreateBitmap(3, 3, 1, 8, ptr<const void>(0)), // pitch 4 (2-byte rows)
        section(3, 3, 32, &bits),                      // bottom-up
        section(3, -3, 24, &bits),                     // top-down, pitch 12
    };
    for (uint32_t hbm : bitmaps) {
        ASSERT_NE(0u, hbm);
        const auto* bm = static_cast<const gdi_bitmap*>(gdi_get_object_data(hbm));
        // The size includes the row padding, giving 12, 36 and 36 bytes. The comparison covers all
        // of it, so padding bytes must survive the round trip too.
        const uint32_t size = static_cast<uint32_t>(bm->width_bytes) * 3;
        std::vector<uint8_t> image(size);
        for (uint32_t i = 0; i < size; ++i) {
            image[i] = static_cast<uint8_t>(i * 13 + 5);
        }
        EXPECT_EQ(static_cast<int32_t>(size), _SetBitmapBits(hbm, size, ptr<const void>(put(image.data(), size))));
        // The new fill of 0xEE replaces the first result. Byte 5 of the image is 13 * 5 + 5 = 70,
        // so a sixth byte written by the 5-byte call could not pass for 0xEE.
        uint32_t out = reserve(size + 4);
        EXPECT_EQ(static_cast<int32_t>(size), _GetBitmapBits(hbm, static_cast<int32_t>(size), ptr<void>(out)));
        EXPECT_EQ(0, std::memcmp(host(out), image.data(), size)) << "bitmap 0x" << std::hex << hbm;
        // A shorter buffer receives exactly its length of the same top-down image.
        std::memset(host(out), 0xEE, size);
        EXPECT_EQ(5, _GetBitmapBits(hbm, 5, ptr<void>(out)));
        EXPECT_EQ(0, std::memcmp(host(out), image.data(), 5));
        EXPECT_EQ(0xEE, host(out)[5]);
        _DeleteObject(hbm);
    }
}

// Each row breaks one condition and expects a zero result with a particular last error. The
// oversized bitmap needs 0x10000 * 0x10000 * 4 bytes, or 2^34, which does not fit in 32 bits, so a
// size calculated in 32 bits would wrap to zero.
TEST_F(Gdi32Bitmap, BadPointersAndHandlesAreRefused)
{
    uint32_t bits = 0;
    uint32_t hbm = section(4, 4, 8, &bits, grey_table());
    ASSERT_NE(0u, hbm);
    struct row {
        const char* what;
        // The calls return both signed and unsigned 32-bit values, and int64_t holds either
        // without change. The lambdas run later, in the loop, so hbm has to live until the loop is
        // done.
        std::function<int64_t()> call;
        uint32_t error;
    } rows[] = {
        {"CreateDIBSection without BITMAPINFO",
         [&] { return _CreateDIBSection(0, ptr<const void>(0), 0, ptr<uint32_t>(0), 0, 0); }, ERROR_INVALID_PARAMETER},
        {"CreateDIBSection with its colour table off the end",
         [&] {
             // The header is readable, the 8-bit colour table is cut short.
             std::vector<uint8_t> cut(40 + 16, 0);
             // The header claims 16 colours, which take 64 bytes, but only 16 bytes follow it
             // before guest memory ends.
             const gdi_bitmapinfoheader header{40, 4, 4, 1, 8, BI_RGB, 0, 0, 0, 16, 0};
             std::memcpy(cut.data(), &header, sizeof header);
             uint32_t at = put_at_end(cut.data(), cut.size());
             return at == 0 ? 0 : _CreateDIBSection(0, ptr<const void>(at), 0, ptr<uint32_t>(0), 0, 0);
         },
         ERROR_INVALID_PARAMETER},
        {"CreateBitmap with unreadable bits", [&] { return _CreateBitmap(4, 4, 1, 8, ptr<const void>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"CreateBitmap too large", [&] { return _CreateBitmap(0x10000, 0x10000, 1, 32, ptr<const void>(0)); },
         ERROR_NOT_ENOUGH_MEMORY},
        {"GetBitmapBits into unmapped memory", [&] { return _GetBitmapBits(hbm, 16, ptr<void>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"GetBitmapBits of a pen",
         [&] { return _GetBitmapBits(_GetStockObject(BLACK_PEN), 16, ptr<void>(reserve(16))); },
         ERROR_INVALID_HANDLE},
        {"SetBitmapBits from unmapped memory", [&] { return _SetBitmapBits(hbm, 16, ptr<const void>(UNMAPPED)); },
         ERROR_INVALID_PARAMETER},
        {"SetDIBits from too few bytes",
         [&] {
             // Four lines of four 8-bit pixels need 16 bytes, and only 8 are there.
             const uint8_t short_bits[8] = {};
             return _SetDIBits(0, hbm, 0, 4, ptr<const void>(put_at_end(short_bits, 8)),
                               ptr<const void>(bitmapinfo(4, 4, 8, BI_RGB, grey_table())), DIB_RGB_COLORS);
         },
         ERROR_INVALID_PARAMETER},
        {"SetDIBits on a deleted bitmap",
         [&] {
             // The handle was valid once. No other GDI object is created between its deletion and
             // its use, so nothing new can have taken over its value.
             uint32_t gone = _CreateBitmap(1, 1, 1, 1, ptr<const void>(0));
             _DeleteObject(gone);
             return _SetDIBits(0, gone, 0, 1, ptr<const void>(reserve(4)), ptr<const void>(bitmapinfo(1, 1, 32)),
                               DIB_RGB_COLORS);
         },
         ERROR_INVALID_HANDLE},
        {"GetDIBits without header", [&] { return _GetDIBits(0, hbm, 0, 4, ptr<void>(0), ptr<void>(UNMAPPED), 0); },
         ERROR_INVALID_PARAMETER},
        {"StretchDIBits without bits",
         [&] {
             // The DC and the header are both valid, which leaves the null bits pointer as the one
             // reason to refuse the call.
             uint32_t dc = memory_dc(_CreateBitmap(4, 4, 1, 32, ptr<const void>(0)));
             return _StretchDIBits(dc, 0, 0, 1, 1, 0, 0, 1, 1, ptr<const void>(0),
                                   ptr<const void>(bitmapinfo(1, 1, 32)), 0, ROP_SRCCOPY);
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const row& r : rows) {
        // The error is cleared for each row so that one left by the row before cannot satisfy the
        // check. The result starts at 1 for the same reason.
        thread_set_last_error(thread, 0);
        int64_t result = 1;
        captured([&] { result = r.call(); });
        EXPECT_EQ(0, result) << r.what;
        EXPECT_EQ(r.error, last_error()) << r.what;
    }
    _DeleteObject(hbm);
}

TEST_F(Gdi32Bitmap, MemoryDcsDrawOnTheirOwnDefaultBitmap)
{
    uint32_t dc = _CreateCompatibleDC(0);
    EXPECT_EQ(0u, _GetPixel(dc, 0, 0));
    EXPECT_EQ(0xFFFFFFu, _SetPixel(dc, 0, 0, 0xFFFFFF));
    EXPECT_EQ(0xFFFFFFu, _GetPixel(dc, 0, 0));
    // The default bitmap is one pixel in size, so (1, 0) already lies outside it and reads as
    // CLR_INVALID.
    captured([&] { EXPECT_EQ(CLR_INVALID, _GetPixel(dc, 1, 0)); });
    _SetPixel(dc, 0, 0, 0);
    _DeleteDC(dc);
    // CreateCompatibleBitmap on such a DC is monochrome; on an 8-bit DIB section it is an all-black 8-bit section.
    uint32_t bits = 0;
    uint32_t dib_dc = memory_dc(section(8, 8, 8, &bits, grey_table()));
    uint32_t twin = _CreateCompatibleBitmap(dib_dc, 6, 2);
    // The object's size tells the two kinds apart: a DIB section carries more data than a plain
    // bitmap.
    ASSERT_EQ(DIBSECTION_SIZE, gdi_get_object_size(twin));
    uint32_t twin_dc = memory_dc(twin);
    uint32_t table = reserve(16);
    // Four entries from 254 would run to 257, but the table ends at 255, so two are set and only 8
    // source bytes are needed. Bytes 10 20 30 00 read as the word 0x302010. Entries 252 and 253
    // come back as zero, not as the grey 0xFCFCFC and 0xFDFDFD of the first section, so the twin
    // did not inherit its colours.
    EXPECT_EQ(2u, _SetDIBColorTable(twin_dc, 254, 4, ptr<const uint32_t>(put("\x10\x20\x30\x00\x40\x50\x60\x00", 8))));
    EXPECT_EQ(4u, _GetDIBColorTable(twin_dc, 252, 4, ptr<uint32_t>(table)));
    const uint32_t expected[4] = {0, 0, 0x302010, 0x605040};
    EXPECT_EQ(0, std::memcmp(host(table), expected, 16));
}

// ---- Blits ----

TEST_F(Gdi32Bitmap, RasterCodeMapAcceptsExactlyThePublishedCodes)
{
    // The blit mode is the upper half of the code: 0x00CC0020 gives 0xCC and 0x00FB0A09 gives
    // 0xFB.
    const uint32_t published[] = {0x00CC0020, 0x00000042, 0x001100A6, 0x00330008, 0x00440328, 0x00550009,
                                  0x005A0049, 0x00660046, 0x008800C6, 0x00BB0226, 0x00C000CA, 0x00EE0086,
                                  0x00F00021, 0x00FB0A09, 0x00FF0062, 0x00220326, 0x00010289, 0x001F0385};
    for (uint32_t code : published) {
        EXPECT_EQ(static_cast<int32_t>(code >> 16), rop_to_blit_mode(code)) << std::hex << code;
    }
    // The whole 32-bit code has to match. One changed low bit or one extra high bit is enough to
    // make it unsupported, and the map then logs the code and falls back to 0xCC, a plain copy.
    for (uint32_t code : {0x00CC0021u, 0x40CC0020u, 0x00AA0029u, 0x00FC008Au, 0xFFFFFFFFu}) {
        std::string log = captured([&] { EXPECT_EQ(0xCC, rop_to_blit_mode(code)) << std::hex << code; });
        EXPECT_NE(std::string::npos, log.find("unsupported rop")) << log;
    }
}

TEST_F(Gdi32Bitmap, BlitsAndRopsGoThroughATwoRectangleClipAndTheSourceOrigin)
{
    uint32_t bits = 0;
    uint32_t src_dc = memory_dc(section(8, 4, 32, &bits));
    uint32_t dst_dc = memory_dc(section(8, 4, 32, &bits));
    for (int32_t x = 0; x < 8; ++x) {
        for (int32_t y = 0; y < 4; ++y) {
            // The colour spells out the position: (3, 2) is 0x32. A wrong offset can therefore be
            // read directly from a failed comparison.
            _SetPixel(src_dc, x, y, x * 0x10 + y); // a distinct colour per pixel
        }
    }
    fill(dst_dc, 8, 4, 0x0000FF);
    clip(dst_dc, {{0, 0, 2, 4}, {5, 1, 8, 3}});
    // The source DC's origin moves the source rectangle: (0, 0) of src_dc is surface (1, 1).
    dc_set_origin(src_dc, 1, 1);
    // The 6 by 3 target covers rows 0 to 2 of the left rectangle but only column 5 of the right
    // one. With the source moved by (1, 1), target (0, 0) receives 0x11 and target (5, 1) receives
    // 0x62.
    EXPECT_EQ(1u, _BitBlt(dst_dc, 0, 0, 6, 3, src_dc, 0, 0, ROP_SRCCOPY));
    // The later blits touch pixels such as (2, 3) that the two rectangles leave out, so the clip
    // has to go first.
    dc_set_region(dst_dc, 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
            const bool inside = (x < 2 && y < 4) || (x >= 5 && x < 8 && y >= 1 && y < 3);
            const uint32_t want = inside && x < 6 && y < 3 ? static_cast<uint32_t>((x + 1) * 0x10 + (y + 1)) : 0x0000FF;
            EXPECT_EQ(want, _GetPixel(dst_dc, x, y)) << x << "," << y;
        }
    }
    // PATPAINT (D | P | ~S, no pattern): a black source gives white, a white source leaves the destination.
    dc_set_origin(src_dc, 0, 0);
    fill(src_dc, 8, 4, 0);
    _SetPixel(src_dc, 1, 0, 0xFFFFFF);
    EXPECT_EQ(1u, _BitBlt(dst_dc, 0, 0, 2, 1, src_dc, 0, 0, ROP_PATPAINT));
    EXPECT_EQ(0xFFFFFFu, _GetPixel(dst_dc, 0, 0));
    // This is the colour the copy above left here: (1 + 1) * 0x10 + (0 + 1) = 0x21.
    EXPECT_EQ(0x000021u, _GetPixel(dst_dc, 1, 0));
    // BLACKNESS, WHITENESS and DSTINVERT need no source DC; a copy does.
    EXPECT_EQ(1u, _BitBlt(dst_dc, 0, 3, 1, 1, 0, 0, 0, ROP_WHITENESS));
    EXPECT_EQ(1u, _BitBlt(dst_dc, 1, 3, 2, 1, 0, 0, 0, ROP_DSTINVERT));
    EXPECT_EQ(0xFFFFFFu, _GetPixel(dst_dc, 0, 3));
    // Row 3 was outside the copy and is still red, so inverting 0x0000FF gives 0xFFFF00.
    EXPECT_EQ(0xFFFF00u, _GetPixel(dst_dc, 2, 3));
    captured([&] { EXPECT_EQ(0u, _BitBlt(dst_dc, 0, 0, 1, 1, 0, 0, 0, ROP_SRCCOPY)); });
}

TEST_F(Gdi32Bitmap, ClippedStretchIsTheUnclippedStretchRestrictedToTheClip)
{
    uint32_t bits = 0;
    uint32_t src_dc = memory_dc(section(10, 10, 32, &bits));
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            // The added 1 keeps every source colour away from zero, so a black target pixel can
            // only be one that was not drawn.
            _SetPixel(src_dc, x, y, static_cast<uint32_t>(x * 0x1000 + y * 0x10 + 1));
        }
    }
    // Both targets lie at (3, 2) of their surfaces, as a window DC lies on the display.
    uint32_t whole_dc = memory_dc(section(23, 22, 32, &bits));
    // 23 by 22 is the 20 by 20 target plus its offset of (3, 2), so the stretch fits the surface
    // exactly.
    uint32_t half_dc = memory_dc(section(23, 22, 32, &bits));
    dc_set_origin(whole_dc, 3, 2);
    dc_set_origin(half_dc, 3, 2);
    EXPECT_EQ(1u, _StretchBlt(whole_dc, 0, 0, 20, 20, src_dc, 0, 0, 10, 10, ROP_SRCCOPY));
    // At a scale of two, column 13 and row 7 fall in the middle of a source pixel. Scaling each
    // clip rectangle separately with a rounded source start would shift the image there, and the
    // comparison with whole_dc would show it.
    clip(half_dc, {{10, 0, 20, 7}, {13, 7, 20, 20}});
    EXPECT_EQ(1u, _StretchBlt(half_dc, 0, 0, 20, 20, src_dc, 0, 0, 10, 10, ROP_SRCCOPY));
    dc_set_region(half_dc, 0);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            const bool inside = (x >= 10 && y < 7) || (x >= 13 && y >= 7);
            EXPECT_EQ(inside ? _GetPixel(whole_dc, x, y) : 0u, _GetPixel(half_dc, x, y)) << x << "," << y;
        }
    }
}

TEST_F(Gdi32Bitmap, PatBltFillsThroughTheClip)
{
    uint32_t bits = 0;
    uint32_t dc = memory_dc(section(4, 2, 32, &bits));
    fill(dc, 4, 2, 0x102030);
    clip(dc, {{0, 0, 1, 2}, {3, 0, 4, 2}});
    // The brush is built directly from its data block, with style 0 for solid and a green colour.
    // The data is filled in before the brush is selected into the DC.
    uint32_t brush = create_gdi_object(OBJ_BRUSH, sizeof(gdi_logbrush), ~uint64_t{0}, dc_set_brush, nullptr);
    const gdi_logbrush solid{0, 0x00AA00, 0};
    std::memcpy(gdi_get_object_data(brush), &solid, sizeof solid);
    _SelectObject(dc, brush);
    // The rows run in order on the same pixels. DSTINVERT turns the 0x00AA00 left by PATCOPY into
    // 0xFF55FF, and the refused PATINVERT must leave the black from BLACKNESS untouched.
    struct row {
        uint32_t rop;
        uint32_t result;
        uint32_t left, right; // pixel (0, 0) and (3, 1) after the call
    } rows[] = {
        {ROP_PATCOPY, 1, 0x00AA00, 0x00AA00}, {ROP_DSTINVERT, 1, 0xFF55FF, 0xFF55FF},
        {ROP_WHITENESS, 1, 0xFFFFFF, 0xFFFFFF}, {ROP_BLACKNESS, 1, 0x000000, 0x000000},
        {ROP_PATINVERT, 0, 0x000000, 0x000000},
    };
    for (const row& r : rows) {
        captured([&] { EXPECT_EQ(r.result, _PatBlt(dc, 0, 0, 4, 2, r.rop)) << std::hex << r.rop; });
        EXPECT_EQ(r.left, _GetPixel(dc, 0, 0)) << std::hex << r.rop;
        EXPECT_EQ(r.right, _GetPixel(dc, 3, 1)) << std::hex << r.rop;
        EXPECT_EQ(0x102030u, _GetPixel(dc, 1, 0)) << std::hex << r.rop; // outside the clip
    }
}

TEST_F(Gdi32Bitmap, StretchDibitsCountsSourceRowsFromTheBottom)
{
    uint32_t bits = 0;
    uint32_t dc = memory_dc(section(1, 2, 32, &bits));
    uint32_t rows[8];
    for (uint32_t i = 0; i < 8; ++i) {
        rows[i] = 0x000001u * (i + 1); // memory row i holds blue i + 1
    }
    // The return value is the number of lines, 2. Had YSrc counted from the top of the 8-row
    // image, the target would show memory rows 7 and 6, that is 0x080000 and 0x070000.
    EXPECT_EQ(2, _StretchDIBits(dc, 0, 0, 1, 2, 0, 0, 1, 2, ptr<const void>(put(rows, sizeof rows)),
                                ptr<const void>(bitmapinfo(1, 8, 32)), DIB_RGB_COLORS, ROP_SRCCOPY));
    // YSrc 0 and two lines: the image's two bottom rows (memory rows 1 and 0, top one first).
    EXPECT_EQ(0x020000u, _GetPixel(dc, 0, 0));
    EXPECT_EQ(0x010000u, _GetPixel(dc, 0, 1));
}

} // namespace

namespace {

// A section over a file mapping shows the view's bytes as they were, and its end leaves the view to its mapping.
TEST_F(Gdi32Bitmap, SectionOverAFileMappingKeepsTheViewBytes)
{
    uint32_t mapping = 0, view = 0;
    captured([&] {
        // The handle 0xFFFFFFFF stands for no file, so the mapping is 0x1000 bytes of plain
        // memory. It is mapped before the section is made, and the section is expected to use this
        // same view.
        mapping = ruk::dll::kernel32::_CreateFileMappingA(0xFFFFFFFF, 0, 4, 0, 0x1000, ptr<const char>(0));
        view = ruk::dll::kernel32::_MapViewOfFile(mapping, 2, 0, 0, 0);
    });
    ASSERT_NE(0u, mapping);
    ASSERT_NE(0u, view);
    const uint32_t pixel = 0x00445566;
    // The pixel is written before the section exists, so creating the section must not clear the
    // memory. Stored 0x00445566 has blue 0x66 in its lowest byte and reads back as 0x00665544.
    std::memcpy(host(view) + 16 + 4, &pixel, 4); // offset 16, top-down row 0, pixel 1
    uint32_t cell = reserve(4);
    uint32_t hbm = _CreateDIBSection(0, ptr<const void>(bitmapinfo(2, -2, 32)), DIB_RGB_COLORS, ptr<uint32_t>(cell),
                                     mapping, 16);
    ASSERT_NE(0u, hbm);
    uint32_t bits = 0;
    std::memcpy(&bits, host(cell), 4);
    EXPECT_EQ(view + 16, bits);
    uint32_t dc = memory_dc(hbm);
    EXPECT_EQ(0x00665544u, _GetPixel(dc, 1, 0));
    _DeleteDC(dc);
    EXPECT_EQ(1u, _DeleteObject(hbm));
    uint32_t kept = 0;
    // Offset 20 is the same pixel, 16 + 4. Reading it after the bitmap is deleted shows that the
    // view is still mapped and unchanged.
    std::memcpy(&kept, host(view) + 20, 4);
    EXPECT_EQ(pixel, kept);
    // A handle that names no mapping is refused.
    thread_set_last_error(thread, 0);
    captured([&] {
        EXPECT_EQ(0u, _CreateDIBSection(0, ptr<const void>(bitmapinfo(2, 2, 32)), DIB_RGB_COLORS, ptr<uint32_t>(0),
                                        _GetStockObject(BLACK_PEN), 0));
    });
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
}

} // namespace
