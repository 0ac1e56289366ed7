// The raster engine's clipped shapes against the step-by-step walks they replace: the ellipse's rows found without
// walking the rows before them, ellipses and lines drawn through origins near INT_MIN and INT_MAX onto a small
// surface, pixel for pixel the visible part of the whole walk.
#include "devices/draw/draw.h"
#include "devices/draw/ellipse_walk.h"
#include "devices/surface/surface.h"
#include "vm/config.h"
#include "vm/memory/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

using namespace ruk::vm;

namespace {

// Checks ellipse and line drawing against slow reference walks that plot point by point and keep
// what lands on a 48 x 40 surface. walked_rows steps through one quadrant; expect_rows compares
// its rows with draw::ellipse_walk, and reference_ellipse turns them into a picture to hold
// against surface_draw_ellipse. The line test builds its reference in its own body. The generators
// have fixed seeds, so a failing case comes back on the next run, but adding or removing a draw
// changes the cases after it.
class MemoryEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        config_reset();
        ASSERT_EQ(memory_init(), 0);
    }
};
// Runs during static initialisation, before main starts the tests; googletest takes ownership of
// the pointer, so nothing here deletes it.
const testing::Environment* const memory_environment = testing::AddGlobalTestEnvironment(new MemoryEnvironment);

constexpr surface_color PEN = 0xFF0000FF;
constexpr surface_color BRUSH = 0xFF00FF00;

struct row_run {
    int64_t enter;
    int64_t last;
};

// The midpoint walk of an ellipse's first quadrant step by step: per row, the column that enters it and the last one
// it plots.
std::vector<row_run> walked_rows(int64_t rx, int64_t ry)
{
    std::vector<row_run> rows;
    // With radii near 3000000, 4 * rx * ry2 is about 1.08e20, past the 9.2e18 an int64_t can hold,
    // so products and error terms are 128 bits wide.
    const __int128 rx2 = __int128{rx} * rx, ry2 = __int128{ry} * ry;
    // With F(x, y) = ry2 * x^2 + rx2 * y^2 - rx2 * ry2, negative inside the ellipse, e1 is F(x, y
    // + 1) + F(x - 1, y + 1) and e2 is F(x - 1, y) + F(x - 1, y + 1). Both steps below keep these
    // sums true. For radii 2 and 2 they start at -4 and -20, and the rows come out as {2, 2}, {2,
    // 2}, {1, 0}.
    __int128 e1 = 2 * rx2 + ry2 - 2 * __int128{rx} * ry2;
    __int128 e2 = 2 * ry2 + rx2 - 4 * __int128{rx} * ry2;
    int64_t x = rx, y = 0;
    bool fresh = true;
    while (x >= 0) {
        if (fresh) {
            rows.push_back({x, x});
            fresh = false;
        }
        rows.back().last = x;
        // The x step comes first and updates e2, so the test on e2 sees the new column, and one
        // pass may step both ways. With rx 0, e1 starts at ry2 and e2 stays non-negative, so the
        // walk ends after row 0 whatever ry is.
        if (e1 >= 0) {
            x -= 1;
            e1 -= 4 * __int128{x} * ry2;
            e2 += (2 - 4 * __int128{x}) * ry2;
        }
        if (e2 < 0) {
            y += 1;
            e1 += (4 * __int128{y} + 2) * rx2;
            e2 += 4 * __int128{y} * rx2;
            fresh = true;
        }
    }
    return rows;
}

// Asks the walk for rows from `first` on, `step` apart (a random step when 0), and compares each with the reference.
void expect_rows(int64_t rx, int64_t ry, int64_t first, int64_t step, std::mt19937_64& random)
{
    const std::vector<row_run> reference = walked_rows(rx, ry);
    draw::ellipse_walk walk(rx, ry);
    const auto count = static_cast<int64_t>(reference.size());
    // Thin ellipses can have fewer rows than ry + 1, so the bound is the reference's count. The
    // first row asked past the end must be refused and ends the loop; a start or step beyond count
    // + 1 ends it unasked.
    for (int64_t y = first; y <= count + 1;) {
        int64_t enter = -1, last = -1;
        const bool found = walk.row(y, &enter, &last);
        ASSERT_EQ(y < count, found) << rx << " x " << ry << ", row " << y << " of " << count;
        if (!found) {
            break;
        }
        ASSERT_EQ(reference[static_cast<size_t>(y)].enter, enter) << rx << " x " << ry << ", row " << y;
        ASSERT_EQ(reference[static_cast<size_t>(y)].last, last) << rx << " x " << ry << ", row " << y;
        // A random step is 1 to count / 8 + 1, so the rows asked of one walk object strictly
        // increase.
        y += step != 0 ? step : 1 + static_cast<int64_t>(random() % (count / 8 + 1));
    }
}

TEST(DrawClipTest, EllipseRowsEqualTheWalkAskedFromAnyRow)
{
    std::mt19937_64 random(33);
    for (int64_t rx = 0; rx <= 40; ++rx) {
        for (int64_t ry = 1; ry <= 40; ++ry) {
            // A failed assertion in expect_rows returns from that function alone; this wrapper
            // stops the test as well.
            ASSERT_NO_FATAL_FAILURE(expect_rows(rx, ry, 0, 1, random));
            ASSERT_NO_FATAL_FAILURE(expect_rows(rx, ry, static_cast<int64_t>(random() % (ry + 2)), 0, random));
        }
    }
    // Radii up to millions: the closed forms of both regions and the walk between them.
    const int64_t radii[][2] = {{3000, 2000}, {2000, 3000}, {1, 200000}, {200000, 1}, {3, 90000},
                                {65536, 65535}, {3000000, 2999999}, {1000000, 3}, {7, 1000000}};
    for (const auto& r : radii) {
        ASSERT_NO_FATAL_FAILURE(expect_rows(r[0], r[1], 0, 0, random));
        ASSERT_NO_FATAL_FAILURE(expect_rows(r[0], r[1], r[1] / 2, 0, random));
    }
    for (int i = 0; i < 200; ++i) {
        const auto rx = static_cast<int64_t>(random() % 20000), ry = 1 + static_cast<int64_t>(random() % 20000);
        ASSERT_NO_FATAL_FAILURE(expect_rows(rx, ry, static_cast<int64_t>(random() % (ry + 1)), 0, random));
    }
}

constexpr int32_t W = 48;
constexpr int32_t H = 40;

struct surface_holder {
    surface_holder() : surface(surface_create(W, H, SURFACE_FORMAT_ABGR8888, 0, 0))
    {
        std::memset(surface->pixels, 0, static_cast<size_t>(surface->pitch) * H);
    }
    ~surface_holder() { surface_destroy(surface); }
    surface_color at(int32_t x, int32_t y) const
    {
        surface_color c = 0;
        // Copies four bytes without assuming alignment. It holds for a 32-bit format whose row 0
        // comes first in memory, with x below W and y below H.
        std::memcpy(&c, surface->pixels + static_cast<size_t>(y) * surface->pitch + 4 * x, 4);
        return c;
    }
    surface_context* surface;
};

// The reference picture: the whole walk plotted point by point, those on the surface kept.
std::vector<surface_color> reference_ellipse(int64_t cx, int64_t cy, int64_t rx, int64_t ry)
{
    std::vector<surface_color> map(W * H, 0);
    auto plot = [&](int64_t x, int64_t y, surface_color c) {
        if (x >= 0 && x < W && y >= 0 && y < H) {
            map[static_cast<size_t>(y * W + x)] = c;
        }
    };
    const std::vector<row_run> rows = ry > 0 ? walked_rows(rx, ry) : std::vector<row_run>{}; // a flat one draws nothing
    for (size_t y = 0; y < rows.size(); ++y) {
        const auto row = static_cast<int64_t>(y);
        // The brush covers everything between the two entering points, and the pen then overwrites
        // the columns from enter down to last. In a row {1, 0} the centre pixel is brushed first
        // and ends up PEN, so the order matters.
        for (int64_t i = cx - rows[y].enter + 1; i <= cx + rows[y].enter - 1; ++i) {
            plot(i, cy + row, BRUSH);
            plot(i, cy - row, BRUSH);
        }
        for (int64_t x = rows[y].enter; x >= rows[y].last; --x) {
            plot(cx + x, cy + row, PEN);
            plot(cx - x, cy + row, PEN);
            plot(cx + x, cy - row, PEN);
            plot(cx - x, cy - row, PEN);
        }
    }
    return map;
}

TEST(DrawClipTest, EllipsesThroughFarOriginsShowTheirVisiblePart)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 300; ++i) {
        const auto width = static_cast<int64_t>(random() % (i < 150 ? 60 : 6000));
        const auto height = static_cast<int64_t>(random() % (i < 150 ? 60 : 6000));
        // A centre near INT_MIN or INT_MAX, moved back near the surface by the origin.
        const int64_t offset_x = i % 2 == 0 ? INT_MIN + 5000 : INT_MAX - 5000;
        const int64_t offset_y = i % 3 == 0 ? INT_MIN + 5000 : INT_MAX - 5000;
        // Centres reach from about -3023 to 3071, so adding the offset still fits an int32_t,
        // while the ellipse's edge can pass INT_MAX: 3071 - 5000 + 2999 lies 1070 beyond it. Some
        // ellipses miss the surface altogether.
        const int64_t cx = static_cast<int64_t>(random() % (width + 2 * W)) - width / 2 - W / 2;
        const int64_t cy = static_cast<int64_t>(random() % (height + 2 * H)) - height / 2 - H / 2;
        const surface_origin origin{static_cast<int32_t>(-offset_x), static_cast<int32_t>(-offset_y)};
        surface_holder s;
        ASSERT_EQ(0, surface_draw_ellipse(s.surface, static_cast<int32_t>(cx + offset_x),
                                          static_cast<int32_t>(cy + offset_y), width, height, &origin, nullptr,
                                          nullptr, &PEN, &BRUSH));
        const std::vector<surface_color> expected = reference_ellipse(cx, cy, width / 2, height / 2);
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                ASSERT_EQ(expected[static_cast<size_t>(y * W + x)], s.at(x, y))
                    << width << " x " << height << " at (" << cx << ", " << cy << "), pixel (" << x << ", " << y
                    << ")";
            }
        }
    }
}

TEST(DrawClipTest, LinesThroughFarOriginsShowTheirVisiblePart)
{
    std::mt19937_64 random(11);
    for (int i = 0; i < 2000; ++i) {
        const int32_t span = i < 1000 ? 120 : 20000;
        // Gives values from -span to span + limit - 1, at most 20047, which stays inside the
        // margin of 30000 used for the offsets.
        auto coordinate = [&](int32_t limit) {
            return static_cast<int64_t>(random() % static_cast<uint64_t>(2 * span + limit)) - span;
        };
        const int64_t x1 = coordinate(W), y1 = coordinate(H), x2 = coordinate(W), y2 = coordinate(H);
        const int64_t offset_x = i % 2 == 0 ? INT_MIN + 30000 : INT_MAX - 30000;
        const int64_t offset_y = i % 3 == 0 ? INT_MIN + 30000 : INT_MAX - 30000;
        const surface_origin origin{static_cast<int32_t>(-offset_x), static_cast<int32_t>(-offset_y)};
        surface_holder s;
        ASSERT_EQ(0, surface_draw_line(s.surface, static_cast<int32_t>(x1 + offset_x),
                                       static_cast<int32_t>(y1 + offset_y), static_cast<int32_t>(x2 + offset_x),
                                       static_cast<int32_t>(y2 + offset_y), &origin, nullptr, nullptr, &PEN));
        // Bresenham's walk point by point, the end point left out.
        std::vector<surface_color> expected(W * H, 0);
        const int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2, dy = y2 > y1 ? y2 - y1 : y1 - y2;
        // For equal coordinates the sign -1 has no effect: the short axis has length 0, err stays
        // negative and that axis does not move.
        const int64_t sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
        const bool x_major = dx > dy;
        const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
        // err is below 0 at the start of each pass, and minor is at most major, so one short step
        // per pass is enough. A tie at 0 takes the short step, which makes direction matter: (0,
        // 0) to (2, 1) plots (0, 0) and (1, 1), the reverse plots (2, 1) and (1, 0).
        int64_t x = x1, y = y1, err = -major;
        for (int64_t n = 0; n < major; ++n) {
            if (x >= 0 && x < W && y >= 0 && y < H) {
                expected[static_cast<size_t>(y * W + x)] = PEN;
            }
            (x_major ? x : y) += x_major ? sx : sy;
            err += 2 * minor;
            if (err >= 0) {
                (x_major ? y : x) += x_major ? sy : sx;
                err -= 2 * major;
            }
        }
        for (int32_t py = 0; py < H; ++py) {
            for (int32_t px = 0; px < W; ++px) {
                ASSERT_EQ(expected[static_cast<size_t>(py * W + px)], s.at(px, py))
                    << "(" << x1 << ", " << y1 << ") -> (" << x2 << ", " << y2 << "), pixel (" << px << ", " << py
                    << ")";
            }
        }
    }
}

} // namespace
