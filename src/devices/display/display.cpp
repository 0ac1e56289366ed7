// The display: start-up, presentation, rotation, soft keys, the busy notice and shut-down.
#include "devices/display/display.h"

#include "devices/display/display_lock.h"
#include "devices/draw/draw.h"
#include "devices/font/font.h"
#include "devices/image/image_library.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/vm.h"
#include "vm/win32.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

#include <atomic>
#include <string>

namespace ruk::vm {

display_state g_display;

namespace {

constexpr const char16_t wait_text[] = u"Please wait ...";
constexpr int32_t wait_text_length = static_cast<int32_t>(sizeof wait_text / sizeof wait_text[0]) - 1;
constexpr int32_t surface_format_argb8888 = 11;
constexpr uint32_t wait_background = 0xC0000000; // black, alpha 0xC0
constexpr int orientation_line_size = 1024;
constexpr const char orientation_file[] = "orientation";

int32_t read_orientation()
{
    std::string path = pref_file_path(orientation_file);
    if (path.empty()) {
        return 0;
    }
    FILE* file = libc::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 0;
    }
    char line[orientation_line_size] = {};
    int32_t angle = 0;
    if (libc::fgets(line, sizeof line, file) != nullptr) {
        angle = static_cast<int32_t>(libc::strtol(line, nullptr, 10));
    }
    libc::fclose(file);
    return angle;
}

void write_orientation(int32_t angle)
{
    std::string path = pref_file_path(orientation_file);
    if (path.empty()) {
        return;
    }
    FILE* file = libc::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return; // an unwritable preference is skipped
    }
    char text[16];
    libc::snprintf(text, sizeof text, "%d", angle);
    libc::fputs(text, file);
    libc::fclose(file);
}

// The safe area in window units, and its scaled size.
void read_safe_area(int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    platform::platform_get_safe_area(&g_display.safe_x, &g_display.safe_y, &g_display.safe_width,
                                     &g_display.safe_height);
    float scale = g_display.scale;
    *x = static_cast<int32_t>(static_cast<float>(g_display.safe_x) * scale);
    *y = static_cast<int32_t>(static_cast<float>(g_display.safe_y) * scale);
    *width = static_cast<int32_t>(static_cast<float>(g_display.safe_width) * scale);
    *height = static_cast<int32_t>(static_cast<float>(g_display.safe_height) * scale);
    g_display.scaled_safe_width = *width;
    g_display.scaled_safe_height = *height;
}

bool valid_softkey(int index)
{
    return index >= 0 && index < DISPLAY_SOFTKEY_COUNT;
}

// Reads a whole file of the app through the file layer; empty on any failure.
std::string read_app_file(const char* name)
{
    char path[1024];
    libc::snprintf(path, sizeof path, "@:/%s", name);
    char16_t* wide = i18n_ansi_to_utf16_dup(path, -1);
    if (wide == nullptr) {
        return {};
    }
    fs_file* file = fs_open(nullptr, wide, FS_O_RDONLY | FS_O_BINARY);
    i18n_free(wide);
    if (file == nullptr) {
        return {};
    }
    std::string bytes;
    fs_stat stat{};
    if (fs_fstat(file, &stat) == 0 && stat.size > 0) {
        bytes.resize(stat.size);
        int64_t got = fs_read(file, bytes.data(), stat.size);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    fs_close(file);
    return bytes;
}

void load_softkey_image(int key, int image)
{
    softkey_view& view = g_display.softkeys[key];
    const char* name = config_get_softkey_image(key, image);
    if (name == nullptr) {
        view.rects[image] = SDL_Rect{0, 0, 0, 0};
        return;
    }
    std::string bytes = read_app_file(name);
    if (bytes.empty()) {
        return; // left as it was
    }
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (stream == nullptr) {
        return;
    }
    SDL_Texture* texture = image_decode_texture(g_display.renderer, stream, image_pixel_limit());
    SDL_RWclose(stream);
    if (texture == nullptr) {
        return;
    }
    if (view.textures[image] != nullptr) {
        SDL_DestroyTexture(view.textures[image]);
    }
    view.textures[image] = texture;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    int w = 0;
    int h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    view.rects[image].w = static_cast<int32_t>(static_cast<float>(w) * g_display.scale);
    view.rects[image].h = static_cast<int32_t>(static_cast<float>(h) * g_display.scale);
}

void draw_softkeys()
{
    for (softkey_view& view : g_display.softkeys) {
        if (view.shown == 0) {
            continue;
        }
        if (view.alpha == 0) {
            // A flash with alpha 0 has nothing to show; it must not wrap to 255.
            view.shown = 0;
            continue;
        }
        SDL_Texture* texture = view.textures[view.image];
        if (texture != nullptr) {
            SDL_SetTextureAlphaMod(texture, view.alpha);
            SDL_RenderCopyEx(g_display.renderer, texture, nullptr, &view.rects[view.image],
                             static_cast<double>(g_display.current_angle), nullptr, SDL_FLIP_NONE);
        }
        view.alpha = static_cast<uint8_t>(view.alpha - 1);
        if (view.alpha == 0) {
            view.shown = 0;
        }
    }
}

constexpr int screenshot_busy_wait_ms = 5000;
// Set only while display_save_test_screenshot runs its present.
const char* screenshot_path = nullptr;
bool screenshot_saved = false;

// Reads the rendered frame back before it is presented (afterwards the back buffer's
// contents are undefined) and writes it as a PNG.
void save_screenshot(SDL_Renderer* renderer, const char* path)
{
    int width = 0;
    int height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) {
        LOG_E("screenshot: no output size (%s)\n", SDL_GetError());
        return;
    }
    SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    if (shot == nullptr) {
        LOG_E("screenshot: %s\n", SDL_GetError());
        return;
    }
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, shot->pixels, shot->pitch) != 0) {
        LOG_E("screenshot: failed to read the window's pixels (%s)\n", SDL_GetError());
    } else if (const image_functions* images = image_library();
               images == nullptr || images->save_png(shot, path) != 0) {
        LOG_E("screenshot: failed to write \"%s\" (%s)\n", path, SDL_GetError());
    } else {
        LOG_I("screenshot: %d x %d saved to \"%s\"\n", width, height, path);
        screenshot_saved = true;
    }
    SDL_FreeSurface(shot);
}

// The shortest time between two presents. A renderer whose vsync holds the present back to the display's refresh
// never waits here; without one (a display that does not sync, such as a virtual X server) the main thread would
// otherwise present as fast as it can and take a processor (and the software renderer's threads) for frames that no
// one sees.
constexpr uint64_t FRAME_INTERVAL_MS = 16;
uint64_t last_present_end = 0;

void pace_frame()
{
    const uint64_t now = SDL_GetTicks64();
    if (now - last_present_end < FRAME_INTERVAL_MS) {
        SDL_Delay(static_cast<uint32_t>(FRAME_INTERVAL_MS - (now - last_present_end)));
    }
    last_present_end = SDL_GetTicks64();
}

void count_frame(uint32_t now)
{
    g_display.frame_times[g_display.frame_index] = now - g_display.frame_start;
    g_display.frame_index = (g_display.frame_index + 1) % DISPLAY_FRAME_RING;
    g_display.frames_counted += 1;
    if (now - g_display.rate_start < 1000) {
        return;
    }
    uint64_t sum = 0;
    for (uint32_t time : g_display.frame_times) {
        sum += time;
    }
    // Presents quicker than a millisecond each would make the sum 0: count it as 1 ms.
    double seconds = static_cast<double>(sum == 0 ? 1 : sum) / 1000.0;
    g_display.frame_rate = static_cast<int32_t>(static_cast<double>(g_display.frames_counted) / seconds);
    g_display.frames_counted = 0;
    g_display.rate_start = now;
}

// Where the display's opening stands. Guest threads read it; only the main thread changes it.
constexpr int stage_closed = 0;
constexpr int stage_opening = 1;
constexpr int stage_open = 2;
constexpr int stage_failed = 3;
constexpr int stage_shut = 4;
std::atomic<int> open_stage{stage_closed};

// Makes the window and renderer and everything the display draws with: the desktop surface
// and its texture, the fonts, ImGui, the busy notice and the soft keys (main thread).
int open_display()
{
    if (platform::platform_open_window() != 0) {
        return -1;
    }
    g_display.window = platform::platform_get_window();
    g_display.renderer = platform::platform_get_renderer();
    display_set_host(g_display.window, g_display.renderer);
    int window_width = 0;
    int window_height = 0;
    SDL_GetWindowSize(g_display.window, &window_width, &window_height);

    if (SDL_GetRendererInfo(g_display.renderer, &g_display.renderer_info) != 0) {
        LOG_E("failed to get the renderer information (%s)\n", SDL_GetError());
        return -1;
    }
    LOG_I("Renderer: %s\n", g_display.renderer_info.name);

    int output_width = 0;
    int output_height = 0;
    SDL_GetRendererOutputSize(g_display.renderer, &output_width, &output_height);
    LOG_I("Screen size: %d x %d\n", window_width, window_height);
    if (output_width == window_width && output_height == window_height) {
        g_display.scale = 1.0f;
    } else {
        LOG_I("Output size: %d x %d\n", output_width, output_height);
        g_display.hidpi = 1;
        g_display.scale = static_cast<float>(output_width) / static_cast<float>(window_width);
    }

    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    read_safe_area(&x, &y, &w, &h);
    LOG_I("Safe area: (%d,%d)-(%d,%d)\n", x, y, w, h);

    display_letterbox upright;
    display_letterbox sideways;
    display_compute_letterbox(x, y, w, h, config_get_desktop_width(), config_get_desktop_height(), &upright,
                              &sideways);
    g_display.zoom_0 = upright.zoom;
    g_display.rect_0 = upright.rect;
    g_display.zoom_90 = sideways.zoom;
    g_display.rect_90 = sideways.rect;

    int attached = 0;
    if (g_display.surface == nullptr) {
        // Opened while display_init asked for the desktop format (the window's): the surface
        // is made here, with its texture.
        g_display.surface = surface_create(-1, -1, 0, 0, 1);
    } else {
        // The desktop surface exists from start-up: what was drawn into it so far (the System
        // process's desktop) moves into the texture. The main thread takes the display lock
        // here alone: a guest thread that holds it waits on the main thread only through a
        // forced present, which gives the lock up first.
        display_lock();
        attached = surface_attach_texture(g_display.surface, g_display.renderer);
        display_unlock();
    }
    if (g_display.surface == nullptr || attached != 0) {
        LOG_E("failed to create the display surface\n");
        return -1;
    }
    g_display.texture = surface_get_texture(g_display.surface);

    g_display.licence_line_count = display_count_licence_lines();

    display_imgui_init(g_display.window, g_display.renderer);

    if ((SDL_GetWindowFlags(g_display.window) & SDL_WINDOW_FULLSCREEN) != 0) {
        g_display.fullscreen_at_start = 1;
    }

    display_build_wait_image(w, h);

    display_set_rotation(read_orientation());

    g_display.rate_start = SDL_GetTicks();
    return 0;
}

intptr_t open_callback(intptr_t, intptr_t)
{
    return display_open();
}

} // namespace

void display_imgui_init(SDL_Window* window, SDL_Renderer* renderer)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's own settings file lives with the user's preferences, not in the apps folder.
    static const std::string settings = pref_file_path("imgui.ini");
    io.IniFilename = settings.empty() ? nullptr : settings.c_str();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.8f);
    style.WindowBorderSize = 0.0f;
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(renderer);
}

int display_init()
{
    libc::memset(&g_display, 0, sizeof g_display);
    display_set_host(nullptr, nullptr);
    open_stage.store(stage_closed);
    display_set_present_function(display_present_callback);
    SDL_AtomicSet(&g_display.busy, 0);
    // The faces load now, window or not: gdi32's stock fonts take their names at every
    // process start, and opening them is quick.
    if (font_init() != 0) {
        LOG_E("failed to initialize the font manager\n");
        return -1;
    }
    // The desktop surface exists from the start, its pixels in memory until the display opens.
    // A depth that the configuration does not name takes the window's format: asking for it
    // opens the display, which then makes the surface itself.
    const int32_t format = surface_desktop_format();
    if (g_display.surface == nullptr) {
        g_display.surface = surface_create_deferred(config_get_desktop_width(), config_get_desktop_height(), format);
        if (g_display.surface == nullptr) {
            LOG_E("failed to create the display surface\n");
            return -1;
        }
    }
    // A window that is there already (the launcher's) costs nothing more to use: the display
    // opens at once, and the app's first frame replaces the launcher's.
    if (platform::platform_get_renderer() != nullptr) {
        return display_open();
    }
    return 0;
}

int display_open()
{
    const int stage = open_stage.load();
    if (stage == stage_open) {
        return 0;
    }
    if (stage == stage_failed || stage == stage_shut) {
        return -1;
    }
    if (!vm_is_main_thread()) {
        // SDL's window and renderer belong to the main thread.
        if (vm_call_on_main_thread(open_callback, 0, 0) != 0) {
            vm_raise_internal("Failed to open the display");
        }
        return 0;
    }
    if (stage == stage_opening) {
        return 0; // asked again while opening (the desktop surface's texture): the host is set
    }
    open_stage.store(stage_opening);
    const int result = open_display();
    open_stage.store(result == 0 ? stage_open : stage_failed);
    if (result != 0) {
        LOG_E("failed to initialize display\n");
    }
    return result;
}

bool display_is_open()
{
    return open_stage.load() == stage_open;
}

void display_set_rotation(int32_t angle)
{
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
    read_safe_area(&x, &y, &w, &h);
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) {
        LOG_W("invalid angle %d\n", angle);
        angle = 0;
    }
    if (angle == 90 || angle == 270) {
        g_display.current_rect = g_display.rect_90;
        g_display.current_zoom = g_display.zoom_90;
    } else {
        g_display.current_rect = g_display.rect_0;
        g_display.current_zoom = g_display.zoom_0;
    }
    g_display.current_angle = angle;
    if (angle == 90 || angle == 270) {
        display_build_wait_image(h, w);
    } else {
        display_build_wait_image(w, h);
    }
    display_load_softkeys(x, y, w, h);
    write_orientation(angle);
}

void display_build_wait_image(int32_t width, int32_t height)
{
    auto size = static_cast<int32_t>(24.0f * g_display.scale);
    const char16_t* face = font_get_face_name(0);
    font_context* font = font_create(face != nullptr ? face : u"", size, size);
    surface_context* surface = surface_create(width, height, surface_format_argb8888, 0, 0);
    if (surface == nullptr) {
        LOG_E("failed to create the wait image\n");
        if (font != nullptr) {
            font_destroy(font);
        }
        return;
    }
    surface_color background = wait_background;
    surface_fill_rect(surface, 0, 0, width, height, nullptr, nullptr, nullptr, &background);
    if (font != nullptr) {
        int32_t text_width = 0;
        int32_t text_height = 0;
        if (font_get_text_extent(font, wait_text, wait_text_length, &text_width, &text_height, 0) == 0) {
            font_set_color(font, 255, 255, 255);
            font_set_background(font, 1, 0, 0, 0);
            int32_t text_x = width - static_cast<int32_t>(64.0f * g_display.scale) - text_width;
            int32_t text_y = height - static_cast<int32_t>(16.0f * g_display.scale) - text_height;
            font_draw_text(font, wait_text, wait_text_length, surface, text_x, text_y, text_width, text_height,
                           nullptr, nullptr, nullptr);
        }
    }
    if (g_display.wait_texture != nullptr) {
        SDL_DestroyTexture(g_display.wait_texture);
        g_display.wait_texture = nullptr;
    }
    SDL_Texture* texture =
        SDL_CreateTexture(g_display.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (texture != nullptr) {
        surface_lock(surface);
        SDL_UpdateTexture(texture, nullptr, surface_get_pixels(surface), surface_get_pitch(surface));
        surface_unlock(surface, 0, 0, 0, 0);
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    } else {
        LOG_E("SDL_CreateTexture() failed. (%s)\n", SDL_GetError());
    }
    g_display.wait_texture = texture;
    surface_destroy(surface);
    if (font != nullptr) {
        font_destroy(font);
    }
    g_display.wait_width = width;
    g_display.wait_height = height;
    g_display.wait_rect =
        display_wait_rect(g_display.current_angle, g_display.scaled_safe_width, g_display.scaled_safe_height, width,
                          height);
}

void display_load_softkeys(int32_t x, int32_t y, int32_t width, int32_t height)
{
    for (int key = 0; key < DISPLAY_SOFTKEY_COUNT; ++key) {
        softkey_view& view = g_display.softkeys[key];
        int32_t position = display_softkey_position(g_display.current_angle, key);
        for (int image = 0; image < 2; ++image) {
            load_softkey_image(key, image);
            SDL_Rect& rect = view.rects[image];
            if (config_get_softkey_image(key, image) == nullptr) {
                continue;
            }
            display_softkey_place(position, x, y, width, height, rect.w, rect.h, &rect.x, &rect.y);
        }
    }
}

int display_present()
{
    if (!display_is_open()) {
        return 0; // nothing is shown yet
    }
    SDL_Renderer* renderer = g_display.renderer;
    g_display.frame_start = SDL_GetTicks();
    int result = 0;
    bool owner = false;
    if (SDL_SetRenderTarget(renderer, nullptr) != 0) {
        LOG_E("failed to set the render target (%s)\n", SDL_GetError());
        result = -1;
    } else if (SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255) != 0) {
        LOG_E("failed to set the draw color (%s)\n", SDL_GetError());
        result = -1;
    } else if (SDL_RenderClear(renderer) != 0) {
        LOG_E("failed to clear the window (%s)\n", SDL_GetError());
        result = -1;
    }
    if (result == 0) {
        // A guest thread drawing right now keeps the lock: the previous upload is shown.
        owner = display_try_lock();
        if (owner) {
            surface_unlock(g_display.surface, 0, 0, 0, 0);
        }
        SDL_Point centre{g_display.current_rect.w / 2, g_display.current_rect.h / 2};
        if (SDL_RenderCopyEx(renderer, g_display.texture, nullptr, &g_display.current_rect,
                             static_cast<double>(g_display.current_angle), &centre, SDL_FLIP_NONE) != 0) {
            LOG_E("failed to render the desktop to the screen (%s)\n", SDL_GetError());
            result = -1;
        }
    }
    if (result == 0) {
        if (g_display.menu_open == 0) {
            draw_softkeys();
        }
        if (SDL_AtomicGet(&g_display.busy) != 0 && g_display.wait_texture != nullptr) {
            SDL_RenderCopyEx(renderer, g_display.wait_texture, nullptr, &g_display.wait_rect,
                             static_cast<double>(g_display.current_angle), nullptr, SDL_FLIP_NONE);
        }
        display_draw_overlay();
    }
    if (owner) {
        surface_lock(g_display.surface);
        display_reset_dirty_count();
        display_unlock();
    }
    if (screenshot_path != nullptr && result == 0) {
        save_screenshot(renderer, screenshot_path);
    }
    SDL_RenderPresent(renderer);
    count_frame(SDL_GetTicks());
    pace_frame();
    return result;
}

int display_save_test_screenshot()
{
    const char* path = SDL_getenv("PONDLE_TEST_SCREENSHOT");
    if (path == nullptr || path[0] == '\0') {
        return 0;
    }
    if (display_open() != 0) {
        return -1;
    }
    // The "Please wait ..." notice of the process start goes by timer: the screenshot waits
    // for it to go (bounded), so that it shows the desktop alone.
    for (int waited = 0; SDL_AtomicGet(&g_display.busy) != 0 && waited < screenshot_busy_wait_ms; waited += 10) {
        SDL_Delay(10);
    }
    screenshot_path = path;
    screenshot_saved = false;
    display_present();
    screenshot_path = nullptr;
    return screenshot_saved ? 0 : -1;
}

intptr_t display_present_callback(intptr_t first, intptr_t second)
{
    display_present();
    return 0;
}

surface_context* display_get_surface()
{
    // The System process paints the desktop as it starts, before any app runs: that goes into
    // the surface's memory, and is shown when an app's first use opens the display.
    if (!win32_is_system_process(process_get_current()) && display_open() != 0) {
        return nullptr;
    }
    return g_display.surface;
}

void display_get_desktop_shape(int32_t* width, int32_t* height, int32_t* pitch, int32_t* bpp)
{
    if (display_is_open() && g_display.surface != nullptr) {
        *width = surface_get_width(g_display.surface);
        *height = surface_get_height(g_display.surface);
        *pitch = surface_get_pitch(g_display.surface);
        *bpp = surface_get_bpp(g_display.surface);
        return;
    }
    // As display_open will make it: the configured size in the desktop format, in a streaming
    // texture, whose rows SDL's renderers pack without padding.
    *width = config_get_desktop_width();
    *height = config_get_desktop_height();
    *bpp = surface_format_bpp(surface_desktop_format());
    *pitch = *width * (*bpp / 8);
}

void display_get_max_texture_size(int32_t* width, int32_t* height)
{
    display_open();
    *width = g_display.renderer_info.max_texture_width;
    *height = g_display.renderer_info.max_texture_height;
}

bool display_map_window_point(int32_t* x, int32_t* y)
{
    int32_t px = *x;
    int32_t py = *y;
    if (g_display.hidpi != 0) {
        px = static_cast<int32_t>(static_cast<float>(px) * g_display.scale);
        py = static_cast<int32_t>(static_cast<float>(py) * g_display.scale);
    }
    if (!display_map_point(g_display.current_rect, g_display.current_zoom, g_display.current_angle,
                           g_display.scaled_safe_width, g_display.scaled_safe_height, &px, &py)) {
        return false;
    }
    *x = px;
    *y = py;
    return true;
}

int display_busy_begin()
{
    return SDL_AtomicAdd(&g_display.busy, 1);
}

int display_busy_end()
{
    return SDL_AtomicAdd(&g_display.busy, -1);
}

bool display_softkey_shown(int index)
{
    if (index == -1) {
        for (const softkey_view& view : g_display.softkeys) {
            if (view.shown != 0) {
                return true;
            }
        }
        return false;
    }
    return valid_softkey(index) && g_display.softkeys[index].shown != 0;
}

void display_set_softkey_image(int index, int image)
{
    if (valid_softkey(index)) {
        g_display.softkeys[index].image = image != 0 ? 1 : 0;
    }
}

void display_flash_softkey(int index, int alpha)
{
    if (index == -1) {
        for (softkey_view& view : g_display.softkeys) {
            view.shown = 1;
            view.alpha = static_cast<uint8_t>(alpha);
        }
    } else if (valid_softkey(index)) {
        g_display.softkeys[index].shown = 1;
        g_display.softkeys[index].alpha = static_cast<uint8_t>(alpha);
    }
}

void display_get_softkey_rect(int index, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    if (!valid_softkey(index)) {
        *x = *y = *width = *height = 0;
        return;
    }
    const softkey_view& view = g_display.softkeys[index];
    const SDL_Rect& rect = view.rects[view.image];
    float scale = g_display.scale > 0.0f ? g_display.scale : 1.0f;
    *x = static_cast<int32_t>(static_cast<float>(rect.x) / scale);
    *y = static_cast<int32_t>(static_cast<float>(rect.y) / scale);
    *width = static_cast<int32_t>(static_cast<float>(rect.w) / scale);
    *height = static_cast<int32_t>(static_cast<float>(rect.h) / scale);
}

void display_shutdown()
{
    // Whatever asks for the display from now on gets none; it is not opened again.
    open_stage.store(stage_shut);
    if (g_display.wait_texture != nullptr) {
        SDL_DestroyTexture(g_display.wait_texture);
        g_display.wait_texture = nullptr;
    }
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    if (g_display.renderer != nullptr) {
        SDL_DestroyRenderer(g_display.renderer);
        g_display.renderer = nullptr;
    }
    if (g_display.window != nullptr) {
        SDL_DestroyWindow(g_display.window);
        g_display.window = nullptr;
    }
    // The soft-key textures went with the renderer.
    for (softkey_view& view : g_display.softkeys) {
        view.textures[0] = view.textures[1] = nullptr;
    }
    display_set_host(nullptr, nullptr);
    if (display_is_lock_owner()) {
        display_reset_dirty_count();
        while (display_is_lock_owner()) {
            display_unlock();
        }
    }
}

} // namespace ruk::vm
