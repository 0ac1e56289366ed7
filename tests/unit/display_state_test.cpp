// The display's state without a window: soft-key index rules, the busy counter from
// several threads, and window points mapped through the rectangle in force, HiDPI included.
#include "devices/display/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace ruk::vm;

namespace {

// Drives the display functions through the global g_display, with no SDL start-up, window or
// renderer. SetUp clears that shared struct before each test, so a stored fatal message, a shown
// key or a busy count does not reach the next one. A test then writes the fields a function
// depends on, such as the rectangle, zoom and scale, calls the function and checks its outputs or
// the fields it changed.
class DisplayState : public testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&g_display, 0, sizeof g_display);
        // The clear leaves a scale of 0, so it is set to 1 here, where window units and output
        // pixels are the same.
        g_display.scale = 1.0f;
    }
};

TEST_F(DisplayState, FlashShowsOneKeyOrAllAndIgnoresOtherIndexes)
{
    EXPECT_FALSE(display_softkey_shown(-1));
    display_flash_softkey(3, 128);
    EXPECT_TRUE(display_softkey_shown(3));
    EXPECT_TRUE(display_softkey_shown(-1)); // any key
    EXPECT_FALSE(display_softkey_shown(2));
    EXPECT_EQ(128, g_display.softkeys[3].alpha);

    // None of these is a key, nor the -1 that stands for all keys. The next loop checks that the
    // refused calls hit no other key either.
    for (int index : {8, -2, 100}) {
        display_flash_softkey(index, 50);
        EXPECT_FALSE(display_softkey_shown(index)) << index;
    }
    for (int index = 0; index < DISPLAY_SOFTKEY_COUNT; ++index) {
        EXPECT_EQ(index == 3, display_softkey_shown(index)) << index;
    }

    display_flash_softkey(-1, 7);
    for (int index = 0; index < DISPLAY_SOFTKEY_COUNT; ++index) {
        EXPECT_TRUE(display_softkey_shown(index)) << index;
        EXPECT_EQ(7, g_display.softkeys[index].alpha) << index;
    }
}

TEST_F(DisplayState, SoftkeyRectIsTheCurrentImagesInWindowUnits)
{
    g_display.hidpi = 1;
    g_display.scale = 2.0f;
    // Each key has a rectangle per image, in output pixels, and the clear left image 0 current.
    // Dividing by the scale gives 5, 10, 15, 20 for the first; for the second, 101 / 2 = 50.5 is
    // cut to 50.
    g_display.softkeys[5].rects[0] = SDL_Rect{10, 20, 30, 40};
    g_display.softkeys[5].rects[1] = SDL_Rect{101, 51, 33, 17};
    int32_t x = -1;
    int32_t y = -1;
    int32_t w = -1;
    int32_t h = -1;
    display_get_softkey_rect(5, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{5, 10, 15, 20}), (std::vector<int32_t>{x, y, w, h}));

    display_set_softkey_image(5, 1);
    display_get_softkey_rect(5, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{50, 25, 16, 8}), (std::vector<int32_t>{x, y, w, h})); // truncated

    // Out-of-range indexes change no image and give four zeros.
    display_set_softkey_image(8, 1);
    display_set_softkey_image(-1, 1);
    EXPECT_EQ(0, g_display.softkeys[0].image);
    for (int index : {-1, 8, 42}) {
        x = y = w = h = 7;
        display_get_softkey_rect(index, &x, &y, &w, &h);
        EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), (std::vector<int32_t>{x, y, w, h})) << index;
    }
}

TEST_F(DisplayState, BusyCounterReturnsTheEarlierValue)
{
    EXPECT_EQ(0, display_busy_begin());
    EXPECT_EQ(1, display_busy_begin());
    EXPECT_EQ(2, display_busy_end());
    EXPECT_EQ(1, display_busy_end());
    EXPECT_EQ(0, SDL_AtomicGet(&g_display.busy));

    // Pairs from several threads at once leave it at 0.
    std::vector<std::thread> threads;
    // The four threads make 40000 increments and as many decrements; a counter without atomic
    // updates could lose some and end away from 0.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                display_busy_begin();
                display_busy_end();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, SDL_AtomicGet(&g_display.busy));
}

// One row of the mapping table. desktop_x and desktop_y count when inside is true; for a point
// outside, the test expects x and y back unchanged.
struct window_point_case {
    int32_t angle;
    int32_t x;
    int32_t y;
    bool inside;
    int32_t desktop_x;
    int32_t desktop_y;
};

TEST_F(DisplayState, WindowPointsMapThroughTheRectangleInForce)
{
    // 1024 x 768 at scale 1 in the 960 x 600 safe area.
    const window_point_case cases[] = {
        {0, 80, 0, true, 0, 0},         {0, 879, 599, true, 1022, 766}, {0, 880, 599, false, 0, 0},
        {180, 879, 599, true, 1, 1},    {180, 79, 0, false, 0, 0},      {90, 255, 0, true, 0, 768},
        {90, 704, 599, true, 1022, 1},  {90, 705, 0, false, 0, 0},      {270, 255, 0, true, 1024, 0},
        {270, 704, 599, true, 1, 766},  {270, 254, 0, false, 0, 0},
    };
    g_display.scaled_safe_width = 960;
    g_display.scaled_safe_height = 600;
    for (const window_point_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " deg at (" << c.x << "," << c.y << ")");
        bool turned = c.angle == 90 || c.angle == 270;
        g_display.current_angle = c.angle;
        // The rectangle is stored as it lies before rotation about the centre (480, 300). A
        // quarter turn makes {180, 75, 600, 450} cover x 255 to 704 and y 0 to 599, so 254 and 705
        // fall outside. The zooms are 800 / 1024 and 600 / 1024. At 90 degrees, (704, 599) gives x
        // = 599 / 0.5859375 = 1022 and y = 768 - 449 / 0.5859375 = 1, both truncated.
        g_display.current_rect = turned ? SDL_Rect{180, 75, 600, 450} : SDL_Rect{80, 0, 800, 600};
        g_display.current_zoom = turned ? 0.5859375f : 0.78125f;
        int32_t x = c.x;
        int32_t y = c.y;
        ASSERT_EQ(c.inside, display_map_window_point(&x, &y));
        EXPECT_EQ(c.inside ? c.desktop_x : c.x, x);
        EXPECT_EQ(c.inside ? c.desktop_y : c.y, y);
    }
}

TEST_F(DisplayState, HiDpiPointsAreScaledBeforeTheyAreMapped)
{
    // Output twice the window: 1024 x 768 in 1920 x 1200 output pixels.
    g_display.hidpi = 1;
    g_display.scale = 2.0f;
    g_display.scaled_safe_width = 1920;
    g_display.scaled_safe_height = 1200;
    g_display.current_rect = SDL_Rect{160, 0, 1600, 1200};
    g_display.current_zoom = 1.5625f;
    int32_t x = 80;
    int32_t y = 0;
    ASSERT_TRUE(display_map_window_point(&x, &y));
    EXPECT_EQ(0, x);
    EXPECT_EQ(0, y);
    x = 879;
    y = 599;
    ASSERT_TRUE(display_map_window_point(&x, &y)); // output (1758, 1198)
    EXPECT_EQ(1022, x);
    EXPECT_EQ(766, y);
    x = 880;
    y = 10;
    EXPECT_FALSE(display_map_window_point(&x, &y)); // output 1760 = right edge
    // A refused point comes back in window units, 880 and not the doubled 1760.
    EXPECT_EQ(880, x);
}

TEST_F(DisplayState, OverlayTextIsLargerFromAWidthOf768)
{
    EXPECT_FLOAT_EQ(1.0f, display_overlay_font_scale(640));
    EXPECT_FLOAT_EQ(1.0f, display_overlay_font_scale(767));
    EXPECT_FLOAT_EQ(1.2f, display_overlay_font_scale(768));
    EXPECT_FLOAT_EQ(1.2f, display_overlay_font_scale(960));
}

TEST_F(DisplayState, MenuOpensAndClosesUntilAFatalMessageIsStored)
{
    display_open_menu(nullptr);
    EXPECT_TRUE(display_menu_is_open());
    display_close_menu();
    EXPECT_FALSE(display_menu_is_open());

    // Static, because g_display still holds the pointer after the test ends; the checks below
    // compare addresses, not text.
    static const char first[] = "first 100%s";
    display_open_menu(first);
    display_close_menu(); // refused: the error screen stays
    EXPECT_TRUE(display_menu_is_open());
    EXPECT_EQ(first, g_display.fatal_message);
    display_open_menu(nullptr); // null keeps the stored message
    EXPECT_EQ(first, g_display.fatal_message);
}

} // namespace
