// The display with a real window (run under Xvfb): start-up without a window, the window and
// renderer made when the desktop surface is first asked for (what was drawn before kept),
// with an app folder that supplies a font, presents with and without the menu,
// the soft-key fade, the busy notice, rotation with its preference file, and shut-down.
#include "devices/display/display.h"
#include "devices/surface/surface.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/vm.h"

#include <SDL.h>
#include <SDL_image.h>
#include <imgui.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace ruk::vm;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void expect_rect(const SDL_Rect& expected, const SDL_Rect& actual)
{
    EXPECT_EQ(expected.x, actual.x);
    EXPECT_EQ(expected.y, actual.y);
    EXPECT_EQ(expected.w, actual.w);
    EXPECT_EQ(expected.h, actual.h);
}

// One test: the window can be started and shut down once per program.
TEST(DisplayWindow, StartPresentRotateAndShutDown)
{
    // A private preference folder and apps root.
    std::string pattern = "/tmp/display_window_test.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    const std::string root = pattern;
    setenv("XDG_DATA_HOME", (root + "/prefs").c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    const std::string app = root + "/apps/app";
    std::filesystem::create_directories(app + "/_fonts");
    std::filesystem::create_directories(app + "/c");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", app + "/_fonts/sans_m.ttf");
    std::ofstream(app + "/_fonts/alias.txt") << "sans_m=DejaVu Sans\r\n";
    // A 40 x 20 soft-key image for keys 1 and 3; key 1's second image does not exist.
    SDL_Surface* key_image = SDL_CreateRGBSurfaceWithFormat(0, 40, 20, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(nullptr, key_image);
    SDL_FillRect(key_image, nullptr, 0xFF00FF00);
    ASSERT_EQ(0, SDL_SaveBMP(key_image, (app + "/key.bmp").c_str())) << SDL_GetError();
    SDL_FreeSurface(key_image);

    ASSERT_EQ(0, SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS)) << SDL_GetError();
    IMG_Init(IMG_INIT_PNG);
    vm_state_reset();
    config_reset();
    ASSERT_EQ(0, memory_init());
    ASSERT_EQ(0, i18n_init());
    char program[] = "pondle";
    std::string apps = root + "/apps";
    char app_name[] = "app";
    char* argv[] = {program, apps.data(), app_name, nullptr};
    ASSERT_EQ(0, ruk::platform::platform_init(3, argv));
    ASSERT_EQ(0, fs_init(ruk::platform::platform_get_base_path()));
    ASSERT_EQ(0, process_manager_init());
    char first_key[] = "softkey1=13,key.bmp,missing.bmp";
    char third_key[] = "softkey3=32,key.bmp";
    ASSERT_EQ(0, config_apply_line(first_key));
    ASSERT_EQ(0, config_apply_line(third_key));

    // The app starts turned by 90 degrees, as its preference says.
    const char* prefs = config_get_pref_path();
    ASSERT_NE(nullptr, prefs);
    const std::string orientation = std::string(prefs) + "orientation";
    std::ofstream(orientation) << "90\n";

    // Start-up makes no window: the desktop surface waits in memory, and what is drawn into
    // it there is what the window shows once something asks for the display.
    testing::internal::CaptureStderr();
    int result = display_init();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, result) << log;
    EXPECT_FALSE(contains(log, "Renderer: ")) << log;
    EXPECT_FALSE(display_is_open());
    EXPECT_EQ(nullptr, ruk::platform::platform_get_window());
    EXPECT_EQ(nullptr, g_display.renderer);
    ASSERT_NE(nullptr, g_display.surface);
    int32_t shape[4] = {};
    display_get_desktop_shape(&shape[0], &shape[1], &shape[2], &shape[3]);
    EXPECT_EQ((std::vector<int32_t>{1024, 768, 4096, 32}), std::vector<int32_t>(shape, shape + 4));
    EXPECT_EQ(0, display_present()); // nothing to show yet
    EXPECT_FALSE(display_is_open());
    surface_lock(g_display.surface);
    g_display.surface->pixels[4 * 1023] = 0x5A; // the first row's last pixel
    surface_unlock(g_display.surface, 1023, 0, 1, 1);

    testing::internal::CaptureStderr();
    surface_context* opened = display_get_surface();
    log = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, opened);
    EXPECT_TRUE(display_is_open());
    EXPECT_NE(nullptr, ruk::platform::platform_get_window());
    EXPECT_TRUE(contains(log, "Renderer: ")) << log;
    EXPECT_TRUE(contains(log, "Screen size: 960 x 600")) << log;
    EXPECT_TRUE(contains(log, "Safe area: (0,0)-(960,600)")) << log;
    EXPECT_EQ(opened, g_display.surface);
    EXPECT_EQ(1024, opened->width);
    EXPECT_EQ(768, opened->height);
    ASSERT_NE(nullptr, opened->texture);
    ASSERT_NE(nullptr, opened->pixels);
    EXPECT_EQ(0x5A, opened->pixels[4 * 1023]); // moved into the texture's memory
    display_get_desktop_shape(&shape[0], &shape[1], &shape[2], &shape[3]);
    EXPECT_EQ((std::vector<int32_t>{1024, 768, opened->pitch, 32}), std::vector<int32_t>(shape, shape + 4));
    opened->pixels[4 * 1023] = 0;
    int32_t max_width = 0;
    int32_t max_height = 0;
    display_get_max_texture_size(&max_width, &max_height);
    EXPECT_GT(max_width, 0);
    EXPECT_GT(max_height, 0);
    EXPECT_GT(g_display.licence_line_count, 1);

    // Under Xvfb the output is the window: no HiDPI scale.
    ASSERT_EQ(0, g_display.hidpi);
    EXPECT_EQ(90, g_display.current_angle);
    expect_rect({180, 75, 600, 450}, g_display.current_rect);
    EXPECT_FLOAT_EQ(0.5859375f, g_display.current_zoom);
    ASSERT_NE(nullptr, g_display.wait_texture);
    expect_rect({180, -180, 600, 960}, g_display.wait_rect);
    EXPECT_EQ("90", read_file(orientation));

    // Soft keys sit around the safe area, two places further clockwise per quarter turn:
    // at 90 degrees key 0 is top right and key 2 bottom right.
    int32_t x = -1;
    int32_t y = -1;
    int32_t w = -1;
    int32_t h = -1;
    display_get_softkey_rect(2, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{920, 580, 40, 20}), (std::vector<int32_t>{x, y, w, h}));
    display_get_softkey_rect(0, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{920, 0, 40, 20}), (std::vector<int32_t>{x, y, w, h}));
    ASSERT_NE(nullptr, g_display.softkeys[0].textures[0]);
    EXPECT_EQ(nullptr, g_display.softkeys[0].textures[1]); // the missing file is left out
    EXPECT_EQ(nullptr, g_display.softkeys[1].textures[0]); // no image configured
    display_get_softkey_rect(1, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0}), (std::vector<int32_t>{x, y, w, h}));

    // Back to 0 degrees; an angle of 45 is refused and written back as 0.
    display_set_rotation(0);
    expect_rect({80, 0, 800, 600}, g_display.current_rect);
    display_get_softkey_rect(2, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{920, 0, 40, 20}), (std::vector<int32_t>{x, y, w, h}));
    expect_rect({0, 0, 960, 600}, g_display.wait_rect);
    display_set_rotation(180);
    EXPECT_EQ("180", read_file(orientation));
    testing::internal::CaptureStderr();
    display_set_rotation(45);
    log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(log, "invalid angle 45")) << log;
    EXPECT_EQ(0, g_display.current_angle);
    EXPECT_EQ("0", read_file(orientation));

    // A flash of alpha 3 shows the key for three presents, then hides it.
    display_flash_softkey(2, 3);
    for (int present = 0; present < 3; ++present) {
        EXPECT_TRUE(display_softkey_shown(2)) << present;
        ASSERT_EQ(0, display_present());
    }
    EXPECT_FALSE(display_softkey_shown(2));
    // A flash of alpha 0 hides at the next present instead of wrapping to 255.
    display_flash_softkey(-1, 0);
    ASSERT_EQ(0, display_present());
    EXPECT_FALSE(display_softkey_shown(-1));

    // The guest may draw into the display surface between presents.
    surface_context* desktop = display_get_surface();
    ASSERT_NE(nullptr, desktop->pixels);
    desktop->pixels[0] = 0xFF;

    // Busy notice, then the menu with the error screen's message.
    EXPECT_EQ(0, display_busy_begin());
    EXPECT_EQ(0, display_present());
    EXPECT_EQ(1, display_busy_end());
    EXPECT_FALSE(display_menu_is_open());
    display_open_menu(nullptr);
    EXPECT_TRUE(display_menu_is_open());
    EXPECT_EQ(0, display_present());
    display_close_menu();
    EXPECT_FALSE(display_menu_is_open());
    static const char message[] = "\nFailed 100% of the time\n\n";
    display_open_menu(message);
    for (int present = 0; present < 3; ++present) {
        EXPECT_EQ(0, display_present());
    }
    display_close_menu(); // refused while the fatal message is stored
    EXPECT_TRUE(display_menu_is_open());
    EXPECT_EQ(message, g_display.fatal_message);
    ASSERT_NE(nullptr, desktop->pixels); // locked again for the guest after each present

    display_shutdown();
    EXPECT_EQ(nullptr, g_display.renderer);
    EXPECT_EQ(nullptr, g_display.window);
    EXPECT_EQ(nullptr, ImGui::GetCurrentContext());

    memory_shutdown();
    ruk::platform::platform_shutdown();
    IMG_Quit();
    SDL_Quit();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace
