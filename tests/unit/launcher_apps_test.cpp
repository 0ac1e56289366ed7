// The launcher's app list and app folders: its scan rules, the uninstall and wipes (which
// never leave the app's own entry, links included) and icon extraction from packages.
#include "platform/launcher/launcher_state.h"

#include "host_file_support.h"
#include "launcher_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ruk::platform;
using host_file_support::get;
using host_file_support::put;
using launcher_test_support::make_zip;
using launcher_test_support::temp_folder;

namespace {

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
    g_launcher.apps_root = root;
    make_zip(root + "/pkg.zip", {{"config.txt", "x"}, {"AppIcon.PNG", "icon bytes"}});
    EXPECT_EQ(extract_app_icon("pkg", "appicon.png"), 0);
    EXPECT_EQ(get(root + "/pkg/.cache/appicon.png"), "icon bytes");
    make_zip(root + "/bare.zip", {{"config.txt", "x"}});
    EXPECT_EQ(extract_app_icon("bare", "appicon.png"), -1);
    EXPECT_FALSE(fs::exists(root + "/bare/.cache/appicon.png"));
    EXPECT_EQ(extract_app_icon("missing", "appicon.png"), -1);
}

} // namespace
