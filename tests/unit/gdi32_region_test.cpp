// gdi32 regions and clipping: CombineRgn's rectangle lists in every mode, the region queries and RGNDATA, the DC clip
// calls (with SaveDC / RestoreDC keeping the clip), the per-pixel clip test, and a seeded property test holding the
// band combination to the row-by-row point scan on random regions.
#include "gdi32_region_oracle.h"
#include "gdi32_test_support.h"

#include "dll/gdi32/gdi32_region.h"
#include "vm/vm.h"

#include <cstring>
#include <random>
#include <vector>

using namespace ruk::vm;
using namespace ruk::dll::gdi32;
using namespace ruk::dll;
using gdi32_test::expected_in;
using gdi32_test::in_list;
using gdi32_test::point_scan;
using kernel32_test::captured;
using ruk::dll::guest_ptr;

// Comparison and printing of rectangles for the expectations (found by argument lookup).
namespace ruk::win32 {
bool operator==(const gdi_rect& a, const gdi_rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& out, const gdi_rect& r)
{
    return out << '{' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
}
} // namespace ruk::win32

namespace {

const auto* const registered_environment = testing::AddGlobalTestEnvironment(new thread_test::MemoryEnvironment);

class Gdi32Region : public gdi32_test::Gdi32Fixture {
protected:
    Gdi32Region() : Gdi32Fixture(0x2000) {}

    // A region of several rectangles, made as the app would: CreateRectRgn and RGN_OR.
    static uint32_t region(const std::vector<gdi_rect>& rects)
    {
        uint32_t handle = _CreateRectRgn(0, 0, 0, 0);
        for (const gdi_rect& r : rects) {
            uint32_t part = _CreateRectRgn(r.left, r.top, r.right, r.bottom);
            EXPECT_NE(0, _CombineRgn(handle, handle, part, RGN_OR));
            _DeleteObject(part);
        }
        return handle;
    }
    static std::vector<gdi_rect> rects_of(uint32_t hrgn) { return region_get_data(hrgn)->rects; }

    // A memory DC drawing on a bitmap of the given size.
    static uint32_t memory_dc(int32_t width, int32_t height)
    {
        uint32_t bitmap = create_gdi_object(OBJ_BITMAP, sizeof(gdi_bitmap), 0, dc_set_bitmap, nullptr);
        gdi_bitmap description{0, width, height, width * 4, 1, 32, 0};
        std::memcpy(gdi_get_object_data(bitmap), &description, sizeof description);
        uint32_t dc = _CreateCompatibleDC(0);
        _SelectObject(dc, bitmap);
        _DeleteObject(bitmap); // lives on while selected
        return dc;
    }

    gdi_rect clip_box(uint32_t dc, int32_t* result)
    {
        auto* out = reinterpret_cast<gdi_rect*>(block + 0x200);
        *result = _GetClipBox(dc, guest_ptr<gdi_rect>(base, guest(out)));
        return *out;
    }
};

TEST_F(Gdi32Region, CombineRgnGivesTheRowRunList)
{
    const struct {
        const char* what;
        std::vector<gdi_rect> a;
        std::vector<gdi_rect> b;
        int32_t mode;
        std::vector<gdi_rect> rects;
        int32_t result;
    } cases[] = {
        {"side by side OR", {{0, 0, 10, 10}}, {{10, 0, 20, 10}}, RGN_OR, {{0, 0, 20, 10}}, SIMPLEREGION},
        {"overlapping OR",
         {{0, 0, 10, 10}},
         {{5, 5, 15, 15}},
         RGN_OR,
         {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}},
         COMPLEXREGION},
        {"hole DIFF",
         {{0, 0, 30, 30}},
         {{10, 10, 20, 20}},
         RGN_DIFF,
         {{0, 0, 30, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {0, 20, 30, 30}},
         COMPLEXREGION},
        {"overlapping XOR",
         {{0, 0, 10, 10}},
         {{5, 5, 15, 15}},
         RGN_XOR,
         {{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}},
         COMPLEXREGION},
        {"overlapping AND", {{0, 0, 10, 10}}, {{5, 5, 15, 15}}, RGN_AND, {{5, 5, 10, 10}}, SIMPLEREGION},
        {"disjoint AND", {{0, 0, 10, 10}}, {{50, 50, 60, 60}}, RGN_AND, {}, NULLREGION},
        {"empty and far AND", {}, {{50, 50, 60, 60}}, RGN_AND, {}, NULLREGION},
        {"DIFF of nothing", {{3, 4, 5, 6}}, {}, RGN_DIFF, {{3, 4, 5, 6}}, SIMPLEREGION},
        {"OR onto nothing", {}, {{3, 4, 5, 6}}, RGN_OR, {{3, 4, 5, 6}}, SIMPLEREGION},
        {"COPY", {{0, 0, 10, 10}, {20, 0, 30, 10}}, {}, RGN_COPY, {{0, 0, 10, 10}, {20, 0, 30, 10}}, COMPLEXREGION},
        {"DIFF to nothing", {{0, 0, 10, 10}}, {{-5, -5, 15, 15}}, RGN_DIFF, {}, NULLREGION},
    };
    for (const auto& c : cases) {
        uint32_t a = region(c.a);
        uint32_t b = region(c.b);
        uint32_t dest = _CreateRectRgn(100, 100, 200, 200); // its old rectangles go
        EXPECT_EQ(c.result, _CombineRgn(dest, a, b, c.mode)) << c.what;
        EXPECT_EQ(c.rects, rects_of(dest)) << c.what;
        EXPECT_EQ(region_bound_of(c.rects), region_get_data(dest)->bound) << c.what;
        // In place on the first source gives the same.
        EXPECT_EQ(c.result, _CombineRgn(a, a, b, c.mode)) << c.what;
        EXPECT_EQ(c.rects, rects_of(a)) << c.what;
        for (uint32_t h : {a, b, dest}) {
            _DeleteObject(h);
        }
    }
}

TEST_F(Gdi32Region, CombineRgnRefusesBadHandlesAndModes)
{
    uint32_t a = _CreateRectRgn(0, 0, 10, 10);
    uint32_t dc = _CreateCompatibleDC(0);
    const struct {
        uint32_t dest, src1, src2;
        int32_t mode;
        uint32_t error;
    } cases[] = {
        {0, a, a, RGN_OR, ERROR_INVALID_HANDLE},      {a, dc, a, RGN_OR, ERROR_INVALID_HANDLE},
        {a, a, 0x6D10FFFF, RGN_AND, ERROR_INVALID_HANDLE}, {a, a, a, 0, ERROR_INVALID_PARAMETER},
        {a, a, a, 6, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        thread_set_last_error(thread, 0);
        EXPECT_EQ(REGION_ERROR, _CombineRgn(c.dest, c.src1, c.src2, c.mode)) << c.mode;
        EXPECT_EQ(c.error, last_error()) << c.mode;
    }
    // RGN_COPY does not read the second source.
    uint32_t d = _CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(SIMPLEREGION, _CombineRgn(d, a, 0, RGN_COPY));
    EXPECT_EQ((std::vector<gdi_rect>{{0, 0, 10, 10}}), rects_of(d));
}

TEST_F(Gdi32Region, CreateOffsetAndBox)
{
    auto* box = reinterpret_cast<gdi_rect*>(block + 0x100);
    const guest_ptr<gdi_rect> lprc(base, guest(box));

    uint32_t line = _CreateRectRgn(10, 10, 10, 50);
    EXPECT_EQ(NULLREGION, _GetRgnBox(line, lprc));
    EXPECT_EQ((gdi_rect{0, 0, 0, 0}), *box);
    EXPECT_EQ(NULLREGION, _OffsetRgn(line, 5, 5)); // nothing moves, not even the bound
    EXPECT_EQ(NULLREGION, _GetRgnBox(line, lprc));
    EXPECT_EQ((gdi_rect{0, 0, 0, 0}), *box);

    uint32_t flipped = _CreateRectRgn(30, 40, 10, 20);
    EXPECT_EQ(SIMPLEREGION, _GetRgnBox(flipped, lprc));
    EXPECT_EQ((gdi_rect{10, 20, 30, 40}), *box);

    uint32_t two = region({{0, 0, 10, 10}, {20, 0, 30, 10}});
    EXPECT_EQ(COMPLEXREGION, _OffsetRgn(two, -5, 7));
    EXPECT_EQ(COMPLEXREGION, _GetRgnBox(two, lprc));
    EXPECT_EQ((gdi_rect{-5, 7, 25, 17}), *box);
    EXPECT_EQ((std::vector<gdi_rect>{{-5, 7, 5, 17}, {15, 7, 25, 17}}), rects_of(two));

    // Refusals: a move past the 32-bit range, a bad box, a handle that is no region.
    thread_set_last_error(thread, 0);
    EXPECT_EQ(REGION_ERROR, _OffsetRgn(two, INT32_MAX, 0));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ((gdi_rect{-5, 7, 25, 17}), region_get_data(two)->bound);
    EXPECT_EQ(REGION_ERROR, _GetRgnBox(two, guest_ptr<gdi_rect>(base, outside())));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ(REGION_ERROR, _GetRgnBox(_CreateCompatibleDC(0), lprc));
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
    EXPECT_EQ(REGION_ERROR, _OffsetRgn(0, 1, 1));
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
}

TEST_F(Gdi32Region, GetRegionDataWritesRgndata)
{
    uint32_t empty = _CreateRectRgn(0, 0, 0, 0);
    uint32_t one = _CreateRectRgn(1, 2, 3, 4);
    uint32_t three = region({{0, 0, 10, 10}, {5, 5, 15, 15}});
    uint8_t* out = block + 0x100;
    const uint32_t at = guest(out);
    auto call = [&](uint32_t hrgn, uint32_t count, uint32_t address) {
        std::memset(out, 0xCC, 0x100);
        return _GetRegionData(hrgn, count, guest_ptr<void>(base, address));
    };

    const struct {
        uint32_t hrgn;
        uint32_t size;
    } sizes[] = {{empty, 32}, {one, 48}, {three, 80}};
    for (const auto& s : sizes) {
        EXPECT_EQ(s.size, call(s.hrgn, 0, 0));
        // A buffer one byte short is refused and left alone; the exact size is filled and nothing beyond it.
        thread_set_last_error(thread, 0);
        EXPECT_EQ(0u, call(s.hrgn, s.size - 1, at));
        EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
        EXPECT_EQ(0xCC, out[0]);
        EXPECT_EQ(s.size, call(s.hrgn, s.size, at));
        EXPECT_EQ(0xCC, out[s.size]);
        uint32_t header[4];
        gdi_rect bound;
        std::memcpy(header, out, sizeof header);
        std::memcpy(&bound, out + 16, sizeof bound);
        const gdi_region* region = region_get_data(s.hrgn);
        EXPECT_EQ(32u, header[0]);
        EXPECT_EQ(1u, header[1]);
        EXPECT_EQ(region->rects.size(), header[2]);
        EXPECT_EQ(16 * region->rects.size(), header[3]);
        EXPECT_EQ(region->bound, bound);
        EXPECT_EQ(0, std::memcmp(out + 32, region->rects.data(), 16 * region->rects.size()));
    }
    EXPECT_EQ(0u, call(three, 80, outside()));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    EXPECT_EQ(0u, call(0x6D10FFFF, 80, at));
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
}

TEST_F(Gdi32Region, ClipCallsOnADc)
{
    uint32_t dc = memory_dc(200, 100);
    int32_t result = 0;
    void* context = nullptr;

    // No clip: the box is the whole surface and the raster engine gets no clip test.
    EXPECT_EQ((gdi_rect{0, 0, 200, 100}), clip_box(dc, &result));
    EXPECT_EQ(SIMPLEREGION, result);
    EXPECT_EQ(nullptr, dc_get_clip_fn(dc, &context));
    EXPECT_EQ(nullptr, context);

    // Intersecting starts from the whole surface; excluding cuts a hole.
    EXPECT_EQ(SIMPLEREGION, _IntersectClipRect(dc, 10, 10, 300, 50));
    EXPECT_EQ((gdi_rect{10, 10, 200, 50}), clip_box(dc, &result));
    EXPECT_EQ(COMPLEXREGION, _ExcludeClipRect(dc, 50, 20, 60, 30));
    EXPECT_EQ((gdi_rect{10, 10, 200, 50}), clip_box(dc, &result));
    EXPECT_EQ(COMPLEXREGION, result);

    auto clip = dc_get_clip_fn(dc, &context);
    ASSERT_NE(nullptr, clip);
    const surface_origin origin{100, 1000};
    const struct {
        int32_t x, y;
        uint8_t visible;
    } points[] = {{10, 10, 1}, {9, 10, 0}, {199, 49, 1}, {199, 50, 0}, {50, 20, 0}, {59, 29, 0}, {60, 29, 1}};
    for (const auto& p : points) {
        EXPECT_EQ(p.visible, clip(context, p.x, p.y, nullptr)) << p.x << "," << p.y;
        EXPECT_EQ(p.visible, clip(context, p.x + origin.x, p.y + origin.y, &origin)) << p.x << "," << p.y;
    }

    // SaveDC keeps the clip; a rectangle outside it empties it; RestoreDC brings it back.
    EXPECT_EQ(1, _SaveDC(dc));
    EXPECT_EQ(NULLREGION, _IntersectClipRect(dc, 500, 500, 600, 600));
    EXPECT_EQ((gdi_rect{0, 0, 0, 0}), clip_box(dc, &result));
    EXPECT_EQ(NULLREGION, result);
    clip = dc_get_clip_fn(dc, &context);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(0, clip(context, 10, 10, nullptr));
    EXPECT_EQ(0, clip(context, 0, 0, nullptr)); // the empty bound admits not even the origin
    EXPECT_EQ(1u, _RestoreDC(dc, -1));
    EXPECT_EQ((gdi_rect{10, 10, 200, 50}), clip_box(dc, &result));
    EXPECT_EQ(COMPLEXREGION, result);

    // Refusals.
    thread_set_last_error(thread, 0);
    EXPECT_EQ(REGION_ERROR, _IntersectClipRect(0, 0, 0, 1, 1));
    EXPECT_EQ(ERROR_INVALID_HANDLE, last_error());
    EXPECT_EQ(REGION_ERROR, _GetClipBox(dc, guest_ptr<gdi_rect>(base, 0)));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, last_error());
    uint32_t fresh = _CreateCompatibleDC(0);
    captured([&] { EXPECT_THROW(_ExcludeClipRect(fresh, 0, 0, 1, 1), vm_fatal_exception); });
    _DeleteDC(fresh);
    _DeleteDC(dc);
}

// For random regions of a 24 x 24 field, in every mode: the band combination yields exactly the point scan's list,
// and every point of the field (and a border around it) is in the result exactly when the mode says so.
TEST(Gdi32RegionProperty, BandCombinationMatchesThePointScan)
{
    std::mt19937 random(20261218);
    auto random_list = [&](bool canonical) {
        std::uniform_int_distribution<int32_t> coordinate(0, 24);
        std::uniform_int_distribution<int32_t> count(0, 6);
        std::vector<gdi_rect> rects;
        for (int32_t n = count(random); n > 0; --n) {
            int32_t x1 = coordinate(random), x2 = coordinate(random), y1 = coordinate(random), y2 = coordinate(random);
            rects.push_back({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
        }
        // Regions the app holds are combined lists; raw lists may overlap.
        return canonical ? region_combine_rects(rects, {}, RGN_OR) : rects;
    };
    int32_t checked = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const std::vector<gdi_rect> a = random_list(round % 4 != 0);
        const std::vector<gdi_rect> b = random_list(round % 3 != 0);
        for (int32_t mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF}) {
            const std::vector<gdi_rect> band = region_combine_rects(a, b, mode);
            ASSERT_EQ(point_scan(a, b, mode), band) << "round " << round << " mode " << mode;
            gdi_region result{band, region_bound_of(band)};
            for (int32_t y = -1; y <= 25; ++y) {
                for (int32_t x = -1; x <= 25; ++x) {
                    const bool want = expected_in(mode, in_list(a, x, y), in_list(b, x, y));
                    ASSERT_EQ(want, region_contains(result, x, y))
                        << "round " << round << " mode " << mode << " at " << x << "," << y;
                }
            }
            ++checked;
        }
    }
    EXPECT_EQ(1600, checked);
}

} // namespace
