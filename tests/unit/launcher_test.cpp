// The launcher: its scan rules, the uninstall and wipes (which never leave the app's own
// entry, links included), icon extraction from packages, and the screen itself driven
// with real input through xdotool on the test's X display (clicks, a long press, typing).
#include "platform/launcher/launcher_state.h"

#include "host_file_support.h"
#include "platform/linux/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ruk::platform;
using host_file_support::get;
using host_file_support::put;

namespace {

class temp_folder {
public:
    temp_folder()
    {
        char pattern[] = "/tmp/launcher_test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~temp_folder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void make_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::vector<std::string> scan(const std::string& root)
{
    g_launcher.apps_root = root;
    g_launcher.apps.clear();
    g_launcher.scanning.store(true);
    scan_thread(nullptr);
    EXPECT_FALSE(g_launcher.scanning.load());
    return g_launcher.apps;
}

// Picks the app by name as the held one (what a long press does).
void hold(const std::string& root, const std::string& name)
{
    scan(root);
    auto found = std::find(g_launcher.apps.begin(), g_launcher.apps.end(), name);
    ASSERT_NE(found, g_launcher.apps.end()) << name;
    g_launcher.held = static_cast<int>(found - g_launcher.apps.begin());
}

TEST(LauncherScan, ListsFoldersWithExactConfigAndPackagesOfAnyCase)
{
    temp_folder apps;
    temp_folder outside;
    const std::string root = apps.path();
    put(root + "/Alpha/config.txt", "cmd_line=\"C:\\A.EXE\"");
    put(root + "/Beta/Config.txt", "other case");
    put(root + "/Gamma/CONFIG.TXT", "other case");
    put(root + "/Delta/readme.txt", "no config");
    fs::create_directories(root + "/Epsilon/config.txt"); // a folder, not a file
    put(root + "/game.ZIP", "");
    put(root + "/other.zip", "");
    put(root + "/notes.zip.txt", "");
    put(root + "/zip", "");
    put(outside.path() + "/Kept/config.txt", "elsewhere");
    fs::create_directory_symlink(outside.path() + "/Kept", root + "/Linked");
    EXPECT_EQ(scan(root), (std::vector<std::string>{"Alpha", "Linked", "game.ZIP", "other.zip"}));
}

TEST(LauncherScan, StoppedScanPublishesNothing)
{
    temp_folder apps;
    put(apps.path() + "/Alpha/config.txt", "");
    g_launcher.apps_root = apps.path();
    g_launcher.apps = {"old"};
    g_launcher.scanning.store(false); // stopped before it started
    scan_thread(nullptr);
    EXPECT_EQ(g_launcher.apps, (std::vector<std::string>{"old"}));
}

TEST(LauncherApps, BaseNameDropsAFinalZipOfAnyCase)
{
    EXPECT_EQ(launcher_app_base_name("game.ZIP"), "game");
    EXPECT_EQ(launcher_app_base_name("a.zip.zip"), "a.zip");
    EXPECT_EQ(launcher_app_base_name("folder"), "folder");
    EXPECT_EQ(launcher_app_base_name("v1.2"), "v1.2");
}

TEST(LauncherApps, UninstallRemovesTheAppsOwnEntriesOnly)
{
    temp_folder apps;
    temp_folder outside;
    const std::string root = apps.path();
    put(outside.path() + "/precious/data.bin", "keep me");
    put(outside.path() + "/file.txt", "keep me too");
    // A package app with its folder (cache and user data), which holds links to outside.
    make_zip(root + "/game.zip", {{"config.txt", "x"}});
    put(root + "/game/.userdata/save.dat", "save");
    fs::create_directory_symlink(outside.path() + "/precious", root + "/game/.userdata/link_dir");
    fs::create_directories(root + "/game/.cache");
    fs::create_symlink(outside.path() + "/file.txt", root + "/game/.cache/link_file");
    put(root + "/gamex/config.txt", "a neighbour whose name starts alike");
    hold(root, "game.zip");
    uninstall_app();
    EXPECT_FALSE(fs::exists(root + "/game.zip"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/game")));
    EXPECT_TRUE(fs::exists(root + "/gamex/config.txt"));
    EXPECT_EQ(get(outside.path() + "/precious/data.bin"), "keep me");
    EXPECT_EQ(get(outside.path() + "/file.txt"), "keep me too");
}

TEST(LauncherApps, UninstallOfALinkedFolderLeavesItsTargetUntouched)
{
    temp_folder apps;
    temp_folder outside;
    const std::string root = apps.path();
    put(outside.path() + "/Kept/config.txt", "elsewhere");
    put(outside.path() + "/Kept/.userdata/save.dat", "save");
    fs::create_directory_symlink(outside.path() + "/Kept", root + "/Linked");
    hold(root, "Linked");
    wipe_app_userdata(); // the app folder is a link: nothing beyond it is wiped
    EXPECT_EQ(get(outside.path() + "/Kept/.userdata/save.dat"), "save");
    uninstall_app();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Linked")));
    EXPECT_EQ(get(outside.path() + "/Kept/config.txt"), "elsewhere");
    EXPECT_EQ(get(outside.path() + "/Kept/.userdata/save.dat"), "save");
}

TEST(LauncherApps, WipesRemoveOnlyTheirFolder)
{
    temp_folder apps;
    temp_folder outside;
    const std::string root = apps.path();
    put(outside.path() + "/secret.txt", "keep");
    put(root + "/Alpha/config.txt", "x");
    put(root + "/Alpha/c/GAME.EXE", "exe");
    put(root + "/Alpha/.cache/fonts/a.ttf", "font");
    put(root + "/Alpha/.userdata/c/save.dat", "save");
    fs::create_symlink(outside.path() + "/secret.txt", root + "/Alpha/.cache/fonts/link");
    hold(root, "Alpha");
    wipe_app_cache();
    EXPECT_FALSE(fs::exists(root + "/Alpha/.cache"));
    EXPECT_EQ(get(root + "/Alpha/.userdata/c/save.dat"), "save");
    EXPECT_EQ(get(outside.path() + "/secret.txt"), "keep");
    wipe_app_userdata();
    EXPECT_FALSE(fs::exists(root + "/Alpha/.userdata"));
    EXPECT_EQ(get(root + "/Alpha/c/GAME.EXE"), "exe");
    EXPECT_EQ(get(root + "/Alpha/config.txt"), "x");
}

TEST(LauncherApps, IconIsExtractedFromThePackageIntoItsCache)
{
    temp_folder apps;
    const std::string root = apps.path();
    platform_set_paths_for_test(root.c_str(), nullptr, false, nullptr);
    make_zip(root + "/pkg.zip", {{"config.txt", "x"}, {"AppIcon.PNG", "icon bytes"}});
    EXPECT_EQ(extract_app_icon("pkg", "appicon.png"), 0);
    EXPECT_EQ(get(root + "/pkg/.cache/appicon.png"), "icon bytes");
    make_zip(root + "/bare.zip", {{"config.txt", "x"}});
    EXPECT_EQ(extract_app_icon("bare", "appicon.png"), -1);
    EXPECT_FALSE(fs::exists(root + "/bare/.cache/appicon.png"));
    EXPECT_EQ(extract_app_icon("missing", "appicon.png"), -1);
    platform_set_paths_for_test(nullptr, nullptr, false, nullptr);
}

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
        platform_set_paths_for_test(apps_.path().c_str(), nullptr, false, nullptr);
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
        platform_set_paths_for_test(nullptr, nullptr, false, nullptr);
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
    EXPECT_EQ(g_launcher.filtered, (std::vector<int>{2}));
    press_key("BackSpace");
    xdotool("type --delay 30 B");
    step(10);
    EXPECT_EQ(g_launcher.filtered, (std::vector<int>{1}));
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
