// The launcher's app list and app folders: its scan rules, the uninstall and wipes (which
// never leave the app's own entry, links included), icon extraction from packages and the
// icon's file and pixel limits.
#include "launcher/launcher_state.h"

#include "host_file_support.h"
#include "launcher_test_support.h"
#include "oversized_images.h"

#include <SDL.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace ruk::launcher;
using host_file_support::get;
using host_file_support::put;
using launcher_test_support::make_zip;
using launcher_test_support::temp_folder;

namespace {

// Runs the launcher's scan, uninstall, wipe and icon functions on real temporary folders and
// checks what is left on disk. They share the global g_launcher: a scan reads apps_root and fills
// apps, hold() turns a name from that list into the index in held, and the uninstall and wipes
// then act on the held app. The scanning flag has to be set before scan_thread starts, because a
// cleared flag means the scan was stopped. Here scan_thread is called directly, so its result is
// ready when it returns.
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
    // The scan comes first because held is an index into the list it produces; a later scan could
    // make the index point to another app.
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
    // The vector comparison checks the order as well as the names. A linked folder counts as an
    // app and an empty package is listed, while "zip" without a dot and "notes.zip.txt" are not.
    EXPECT_EQ(scan(root), (std::vector<std::string>{"Alpha", "Linked", "game.ZIP", "other.zip"}));
}

TEST(LauncherScan, StoppedScanPublishesNothing)
{
    temp_folder apps;
    put(apps.path() + "/Alpha/config.txt", "");
    g_launcher.apps_root = apps.path();
    // The old entry is a marker: if the stopped scan published even an empty list, it would be
    // gone.
    g_launcher.apps = {"old"};
    g_launcher.scanning.store(false); // stopped before it started
    scan_thread(nullptr);
    EXPECT_EQ(g_launcher.apps, (std::vector<std::string>{"old"}));
}

TEST(LauncherApps, BaseNameDropsAFinalZipOfAnyCase)
{
    EXPECT_EQ(launcher_app_base_name("game.ZIP"), "game");
    // Only one ending is dropped, so "a.zip.zip" keeps its first.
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
    // A removal that followed links would delete the contents of precious through this one; the
    // link to a file below tests the same for single files.
    fs::create_directory_symlink(outside.path() + "/precious", root + "/game/.userdata/link_dir");
    fs::create_directories(root + "/game/.cache");
    fs::create_symlink(outside.path() + "/file.txt", root + "/game/.cache/link_file");
    // Matching by prefix instead of by whole name would take this folder along with "game".
    put(root + "/gamex/config.txt", "a neighbour whose name starts alike");
    hold(root, "game.zip");
    uninstall_app();
    EXPECT_FALSE(fs::exists(root + "/game.zip"));
    // symlink_status looks at the entry itself, so even a dangling link left under this name would
    // count as still there.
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
    // The wipe has to be tried before the uninstall, which removes the link it would go through.
    wipe_app_userdata(); // the app folder is a link: nothing beyond it is wiped
    EXPECT_EQ(get(outside.path() + "/Kept/.userdata/save.dat"), "save");
    uninstall_app();
    // Here the link itself has to go while its target stays, which the two checks below confirm.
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
    // The cache goes first, so the check on the save file shows that this wipe leaves user data
    // alone before the second wipe removes it.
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
    // The entry's name differs in case from the one asked for. It must still be found, and the
    // file is written under the requested name in a cache folder that doesn't exist yet.
    make_zip(root + "/pkg.zip", {{"config.txt", "x"}, {"AppIcon.PNG", "icon bytes"}});
    EXPECT_EQ(extract_app_icon("pkg", "appicon.png"), 0);
    EXPECT_EQ(get(root + "/pkg/.cache/appicon.png"), "icon bytes");
    make_zip(root + "/bare.zip", {{"config.txt", "x"}});
    // A package without an icon and a package that doesn't exist both return -1, and the former
    // leaves no empty icon file behind.
    EXPECT_EQ(extract_app_icon("bare", "appicon.png"), -1);
    EXPECT_FALSE(fs::exists(root + "/bare/.cache/appicon.png"));
    EXPECT_EQ(extract_app_icon("missing", "appicon.png"), -1);
}

TEST(LauncherApps, IconLongerThanTheLimitIsNotExtracted)
{
    temp_folder apps;
    const std::string root = apps.path();
    g_launcher.apps_root = root;
    // The limit is inclusive: 4194304 bytes are extracted, and one more is refused with nothing
    // left in the cache.
    const std::string longest(LAUNCHER_ICON_FILE_LIMIT, 'i');
    make_zip(root + "/fits.zip", {{"config.txt", "x"}, {"appicon.png", longest}});
    EXPECT_EQ(extract_app_icon("fits", "appicon.png"), 0);
    EXPECT_EQ(fs::file_size(root + "/fits/.cache/appicon.png"), LAUNCHER_ICON_FILE_LIMIT);
    make_zip(root + "/big.zip", {{"config.txt", "x"}, {"appicon.png", longest + "i"}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract_app_icon("big", "appicon.png"), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"appicon.png\" is longer than 4194304 bytes"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root + "/big/.cache/appicon.png"));
}

// A software renderer on a surface of its own, for icon textures without a window.
class LauncherIcons : public testing::Test {
protected:
    void SetUp() override
    {
        target_ = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(target_, nullptr);
        renderer_ = SDL_CreateSoftwareRenderer(target_);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // The renderer draws into the surface, so it has to be destroyed before the surface is
        // freed.
        SDL_DestroyRenderer(renderer_);
        SDL_FreeSurface(target_);
    }

    // The icon file's texture width (0: none) and what the load logged.
    std::pair<int, std::string> load(const std::string& path)
    {
        // The capture surrounds only the load, so the returned text holds what the load itself
        // wrote. The texture belongs to the caller and is destroyed here, while its renderer still
        // exists.
        testing::internal::CaptureStderr();
        SDL_Texture* icon = load_app_icon(renderer_, path);
        std::pair<int, std::string> result{0, testing::internal::GetCapturedStderr()};
        if (icon != nullptr) {
            SDL_QueryTexture(icon, nullptr, nullptr, &result.first, nullptr);
            SDL_DestroyTexture(icon);
        }
        return result;
    }

    SDL_Surface* target_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
};

TEST_F(LauncherIcons, LoadedWithinTheFileAndPixelLimits)
{
    temp_folder folder;
    const std::string root = folder.path();
    // A 48 x 48 BMP (any format the decoders read will do).
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 48, 48, 24, SDL_PIXELFORMAT_BGR24);
    ASSERT_NE(picture, nullptr);
    // BMP data under a .png name must load, so the decoder has to go by the content and not by the
    // extension.
    ASSERT_EQ(SDL_SaveBMP(picture, (root + "/small.png").c_str()), 0);
    SDL_FreeSurface(picture);
    // 65535 * 65535 is 4294836225 pixels, which still fits in 32 unsigned bits but not in a signed
    // int, so a product computed in int would overflow.
    put(root + "/huge.png", oversized::png(65535, 65535));
    // 2048 * 2048 is 4194304 pixels, four times the icon limit of 1048576.
    put(root + "/wide.png", oversized::png(2048, 2048)); // within the image limit, over the icon's
    put(root + "/long.png", std::string(LAUNCHER_ICON_FILE_LIMIT + 1, 'x'));
    // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait forever,
    // so the load has to recognise the file type without getting stuck.
    ASSERT_EQ(mkfifo((root + "/pipe.png").c_str(), 0600), 0);
    const struct row {
        const char* name;
        int width;
        const char* logged; // null: nothing
    } rows[] = {
        {"small.png", 48, nullptr},
        {"huge.png", 0, "over the limit of 1048576 pixels"},
        {"wide.png", 0, "an image of 2048 x 2048 pixels is over the limit of 1048576 pixels"},
        {"long.png", 0, "the file is too long"},
        {"pipe.png", 0, "not a regular file"},
        {"missing.png", 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto [width, log] = load(root + "/" + r.name);
        EXPECT_EQ(width, r.width);
        if (r.logged == nullptr) {
            // A null entry demands silence here: a missing icon is an ordinary case that gives no
            // texture and logs nothing.
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        }
    }
}

} // namespace
