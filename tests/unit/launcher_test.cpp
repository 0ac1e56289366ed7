// The launcher screen, driven with real input through xdotool on the test's X display:
// clicks, a long press, typing in the filter.
#include "launcher/launcher_state.h"

#include "host_file_support.h"
#include "launcher_test_support.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace ruk::launcher;
using host_file_support::put;
using launcher_test_support::make_zip;
using launcher_test_support::temp_folder;

namespace {

// The screen, on the X display the test command provides, driven through xdotool.
class LauncherScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // ImGui's settings go to the preference folder: a private one, never the user's.
        static temp_folder preferences;
        setenv("XDG_DATA_HOME", preferences.path().c_str(), 1);
    }

    void SetUp() override
    {
        if (SDL_getenv("DISPLAY") == nullptr || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = SDL_CreateWindow("PONDLE", 0, 0, 960, 600, 0);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        put(apps_.path() + "/Alpha/config.txt", "x");
        put(apps_.path() + "/Beta/config.txt", "x");
        make_zip(apps_.path() + "/Gamma.zip", {{"config.txt", "x"}});
        launcher_begin(apps_.path().c_str(), window_, renderer_);
        g_launcher.disclaimer = false;
        for (int frame = 0; frame < 200 && (g_launcher.scanning.load() || g_launcher.icons.size() < 3); ++frame) {
            ASSERT_TRUE(step());
        }
        ASSERT_EQ(g_launcher.apps, (std::vector<std::string>{"Alpha", "Beta", "Gamma.zip"}));
    }

    void TearDown() override
    {
        if (window_ == nullptr) {
            return;
        }
        xdotool("mouseup 1");
        launcher_end();
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool step(int frames = 1)
    {
        bool running = true;
        for (int frame = 0; frame < frames && running; ++frame) {
            running = launcher_step();
            SDL_Delay(5);
        }
        return running;
    }

    static void xdotool(const std::string& arguments)
    {
        std::string command = "xdotool " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Holds the key for a few frames: a press and release within one frame is lost.
    void press_key(const std::string& key)
    {
        xdotool("keydown " + key);
        step(3);
        xdotool("keyup " + key);
        step(3);
    }

    // Moves the pointer over the centre of the app's cell (the grid window's own position
    // and margin as the launcher placed them).
    void point_at_cell(int position)
    {
        ImGuiWindow* grid = ImGui::FindWindowByName("Grid View");
        ASSERT_NE(grid, nullptr);
        int window_x = 0;
        int window_y = 0;
        SDL_GetWindowPosition(window_, &window_x, &window_y);
        float margin = (960.0f - 6 * 128.0f) * 0.5f;
        int x = window_x + static_cast<int>(grid->Pos.x + margin + 128.0f * position + 64.0f);
        int y = window_y + static_cast<int>(grid->Pos.y + 64.0f);
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
        step(3);
    }

    temp_folder apps_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

TEST_F(LauncherScreen, ClickOnAnAppChoosesItWithoutZip)
{
    point_at_cell(2);
    xdotool("click 1");
    EXPECT_FALSE(step(10)); // the frame after the click ends the launcher
    EXPECT_STREQ(launcher_end(), "Gamma");
    launcher_begin(apps_.path().c_str(), window_, renderer_); // for TearDown
}

TEST_F(LauncherScreen, LongPressOpensTheSubMenuAndALaterClickStillStarts)
{
    point_at_cell(1);
    xdotool("mousedown 1");
    step(3);
    EXPECT_FALSE(g_launcher.sub_menu_opened); // not yet
    Uint32 start = SDL_GetTicks();
    while (SDL_GetTicks() - start < LAUNCHER_LONG_PRESS_MS + 200) {
        ASSERT_TRUE(step());
    }
    EXPECT_TRUE(g_launcher.sub_menu_opened);
    EXPECT_EQ(g_launcher.held, 1);
    xdotool("mouseup 1");
    ASSERT_TRUE(step(5)); // the release that ends a long press starts nothing
    ImGuiContext& context = *ImGui::GetCurrentContext();
    ImGuiWindow* grid = ImGui::FindWindowByName("Grid View");
    ASSERT_EQ(context.OpenPopupStack.Size, 1);
    EXPECT_EQ(context.OpenPopupStack[0].PopupId, grid->GetID("App Sub Menu"));
    EXPECT_EQ(g_launcher.chosen, -1);

    press_key("Escape"); // closes the sub menu
    ASSERT_EQ(context.OpenPopupStack.Size, 0);
    point_at_cell(1);
    xdotool("click 1");
    EXPECT_FALSE(step(10));
    EXPECT_STREQ(launcher_end(), "Beta");
    launcher_begin(apps_.path().c_str(), window_, renderer_);
}

TEST_F(LauncherScreen, FilterKeepsAppsStartingWithTheTextInAnyCase)
{
    xdotool("type --delay 30 g");
    step(10);
    EXPECT_STREQ(g_launcher.filter, "g");
    EXPECT_EQ(launcher_shown_apps(), (std::vector<int>{2}));
    press_key("BackSpace");
    xdotool("type --delay 30 B");
    step(10);
    EXPECT_EQ(launcher_shown_apps(), (std::vector<int>{1}));
}

// A rescan (as after an install, uninstall or wipe) keeps the typed filter applied: the
// grid's first cell is still the matching app.
TEST_F(LauncherScreen, FilterStillAppliesAfterARescan)
{
    xdotool("type --delay 30 g");
    step(10);
    ASSERT_STREQ(g_launcher.filter, "g");
    g_launcher.rescan_requested = true;
    ASSERT_TRUE(step());
    for (int frame = 0; frame < 200 && (g_launcher.scanning.load() || g_launcher.icons.size() < 3); ++frame) {
        ASSERT_TRUE(step());
    }
    ASSERT_EQ(g_launcher.apps, (std::vector<std::string>{"Alpha", "Beta", "Gamma.zip"}));
    EXPECT_EQ(launcher_shown_apps(), (std::vector<int>{2}));
    point_at_cell(0);
    xdotool("click 1");
    EXPECT_FALSE(step(10));
    EXPECT_STREQ(launcher_end(), "Gamma");
    launcher_begin(apps_.path().c_str(), window_, renderer_);
}

TEST_F(LauncherScreen, QuitEndsWithoutAnApp)
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(step());
    EXPECT_EQ(launcher_end(), nullptr);
    launcher_begin(apps_.path().c_str(), window_, renderer_);
}

} // namespace
