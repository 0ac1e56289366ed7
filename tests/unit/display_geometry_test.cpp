// The display's geometry: letterbox rectangles and zooms for a table of desktop sizes,
// safe areas and HiDPI scales; window-to-desktop mapping for each angle, edges included;
// soft-key placement around the safe area; the wait image's rectangle.
#include "devices/display/display_geometry.h"

#include <gtest/gtest.h>

using namespace ruk::vm;

namespace {

struct letterbox_case {
    const char* name;
    int32_t safe_width; // scaled safe area at origin (0, 0)
    int32_t safe_height;
    int32_t desktop_width;
    int32_t desktop_height;
    float zoom_0;
    SDL_Rect rect_0;
    float zoom_90;
    SDL_Rect rect_90;
};

// Expected values worked by hand from min(W / Dw, H / Dh), trunc(D x zoom) and the
// halved remainders.
const letterbox_case letterbox_cases[] = {
    {"1024x768 at scale 1", 960, 600, 1024, 768, 0.78125f, {80, 0, 800, 600}, 0.5859375f, {180, 75, 600, 450}},
    {"640x480 at scale 1", 960, 600, 640, 480, 1.25f, {80, 0, 800, 600}, 0.9375f, {180, 75, 600, 450}},
    {"800x600 at scale 1", 960, 600, 800, 600, 1.0f, {80, 0, 800, 600}, 0.75f, {180, 75, 600, 450}},
    {"1280x720 at scale 1 (wide)", 960, 600, 1280, 720, 0.75f, {0, 30, 960, 540}, 0.46875f, {180, 131, 600, 337}},
    {"1024x768 at scale 2", 1920, 1200, 1024, 768, 1.5625f, {160, 0, 1600, 1200}, 1.171875f,
     {360, 150, 1200, 900}},
    {"1024x768 at scale 1.5", 1440, 900, 1024, 768, 1.171875f, {120, 0, 1200, 900}, 0.87890625f,
     {270, 112, 900, 675}},
};

void expect_rect(const SDL_Rect& expected, const SDL_Rect& actual)
{
    EXPECT_EQ(expected.x, actual.x);
    EXPECT_EQ(expected.y, actual.y);
    EXPECT_EQ(expected.w, actual.w);
    EXPECT_EQ(expected.h, actual.h);
}

TEST(DisplayGeometry, LetterboxOfEachDesktopAndScale)
{
    for (const letterbox_case& c : letterbox_cases) {
        SCOPED_TRACE(c.name);
        display_letterbox upright{};
        display_letterbox sideways{};
        display_compute_letterbox(0, 0, c.safe_width, c.safe_height, c.desktop_width, c.desktop_height, &upright,
                                  &sideways);
        EXPECT_FLOAT_EQ(c.zoom_0, upright.zoom);
        expect_rect(c.rect_0, upright.rect);
        EXPECT_FLOAT_EQ(c.zoom_90, sideways.zoom);
        expect_rect(c.rect_90, sideways.rect);
    }
}

struct map_case {
    int32_t angle;
    int32_t x;
    int32_t y;
    bool inside;
    int32_t desktop_x;
    int32_t desktop_y;
};

// 1024 x 768 in the 960 x 600 safe area: 0/180 use (80, 0, 800, 600) at 0.78125; 90/270
// use (180, 75, 600, 450) at 0.5859375, drawn turned over 255..704 x 0..599.
const map_case map_cases[] = {
    {0, 80, 0, true, 0, 0},
    {0, 879, 599, true, 1022, 766},
    {0, 480, 300, true, 512, 384},
    {0, 880, 0, false, 0, 0},   // right edge is outside
    {0, 80, 600, false, 0, 0},  // bottom edge is outside
    {0, 79, 10, false, 0, 0},   // left bar
    {180, 879, 599, true, 1, 1},
    {180, 80, 0, true, 1024, 768},
    {180, 880, 10, false, 0, 0},
    {90, 255, 0, true, 0, 768},
    {90, 704, 599, true, 1022, 1},
    {90, 705, 0, false, 0, 0},
    {90, 254, 0, false, 0, 0},
    {90, 300, 600, false, 0, 0},
    {270, 255, 0, true, 1024, 0},
    {270, 704, 599, true, 1, 766},
    {270, 705, 10, false, 0, 0},
    {270, 80, 10, false, 0, 0}, // inside the upright rectangle, outside the turned one
};

TEST(DisplayGeometry, WindowPointToDesktopForEachAngle)
{
    const SDL_Rect upright{80, 0, 800, 600};
    const SDL_Rect sideways{180, 75, 600, 450};
    for (const map_case& c : map_cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " deg at (" << c.x << "," << c.y << ")");
        bool turned = c.angle == 90 || c.angle == 270;
        int32_t x = c.x;
        int32_t y = c.y;
        bool inside = display_map_point(turned ? sideways : upright, turned ? 0.5859375f : 0.78125f, c.angle, 960,
                                        600, &x, &y);
        ASSERT_EQ(c.inside, inside);
        if (inside) {
            EXPECT_EQ(c.desktop_x, x);
            EXPECT_EQ(c.desktop_y, y);
        } else {
            EXPECT_EQ(c.x, x); // untouched
            EXPECT_EQ(c.y, y);
        }
    }
}

TEST(DisplayGeometry, SoftkeyPositionsTurnTwoPlacesPerQuarter)
{
    const int32_t expected[4][8] = {
        {0, 1, 2, 3, 4, 5, 6, 7},
        {2, 3, 4, 5, 6, 7, 0, 1},
        {4, 5, 6, 7, 0, 1, 2, 3},
        {6, 7, 0, 1, 2, 3, 4, 5},
    };
    for (int32_t quarter = 0; quarter < 4; ++quarter) {
        for (int32_t key = 0; key < 8; ++key) {
            EXPECT_EQ(expected[quarter][key], display_softkey_position(quarter * 90, key))
                << quarter * 90 << " deg, key " << key;
        }
    }
}

TEST(DisplayGeometry, SoftkeyPlacesRunClockwiseAroundTheSafeArea)
{
    // An image of 100 x 50 around the 960 x 600 safe area.
    const int32_t expected[8][2] = {{0, 0},     {430, 0},   {860, 0}, {860, 275},
                                    {860, 550}, {430, 550}, {0, 550}, {0, 275}};
    for (int32_t position = 0; position < 8; ++position) {
        int32_t x = -1;
        int32_t y = -1;
        display_softkey_place(position, 0, 0, 960, 600, 100, 50, &x, &y);
        EXPECT_EQ(expected[position][0], x) << "position " << position;
        EXPECT_EQ(expected[position][1], y) << "position " << position;
    }
}

TEST(DisplayGeometry, WaitImageCoversTheSafeAreaAtEveryAngle)
{
    expect_rect({0, 0, 960, 600}, display_wait_rect(0, 960, 600, 960, 600));
    expect_rect({0, 0, 960, 600}, display_wait_rect(180, 960, 600, 960, 600));
    // Turned images are built as height x width and centred, so the turn covers the area.
    expect_rect({180, -180, 600, 960}, display_wait_rect(90, 960, 600, 600, 960));
    expect_rect({180, -180, 600, 960}, display_wait_rect(270, 960, 600, 600, 960));
}

} // namespace
