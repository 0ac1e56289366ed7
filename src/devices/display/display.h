// The display: the app's one window with the desktop surface scaled into it (letterbox,
// rotation by 0, 90, 180 or 270 degrees), eight on-screen soft keys, the "Please wait ..."
// notice and the ImGui overlay (menu, status window, error screen). Presentation and
// everything that touches SDL run on the main thread; guest threads reach the display only
// through the display lock, dirty reports, the busy counter and main-thread calls.
#pragma once

#include "devices/display/display_geometry.h"

#include <SDL.h>

#include <cstdint>

namespace ruk::vm {

struct surface_context;

constexpr int DISPLAY_SOFTKEY_COUNT = 8;
constexpr int DISPLAY_FRAME_RING = 60;

// One on-screen soft key: which image is drawn, how strongly (the alpha fades by one per
// present while the key is shown), and per image its texture and rectangle (output pixels).
struct softkey_view {
    uint8_t shown;
    int32_t image; // 0 or 1
    uint8_t alpha;
    SDL_Texture* textures[2];
    SDL_Rect rects[2];
};

// The display module's record, cleared when the display starts.
struct display_state {
    uint8_t menu_open;
    uint8_t fullscreen_at_start;
    uint8_t about_requested;
    uint32_t elapsed; // ms shown in the status window
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_RendererInfo renderer_info;
    SDL_Texture* texture;     // the display surface's streaming texture
    surface_context* surface; // the desktop
    uint8_t hidpi;
    float scale; // output pixels per window unit
    float zoom_0;
    SDL_Rect rect_0;
    int32_t scaled_safe_width;
    int32_t scaled_safe_height;
    SDL_Rect current_rect;
    float current_zoom;
    int32_t current_angle;
    float zoom_90;
    SDL_Rect rect_90;
    int32_t safe_x; // safe area in window units
    int32_t safe_y;
    int32_t safe_width;
    int32_t safe_height;
    uint32_t frame_start;
    uint32_t rate_start;
    uint32_t frame_times[DISPLAY_FRAME_RING];
    int32_t frame_index;
    int32_t frames_counted;
    int32_t frame_rate;
    softkey_view softkeys[DISPLAY_SOFTKEY_COUNT];
    SDL_Texture* wait_texture;
    SDL_Rect wait_rect;
    int32_t wait_width;
    int32_t wait_height;
    SDL_atomic_t busy;
    int32_t notice_selection;
    int32_t licence_line_count;
    const char* fatal_message; // the error screen's text, never cleared once set
};

// The one display (main thread only, except the busy counter).
extern display_state g_display;

// Start-up: clears the record and the busy counter, loads the fonts. The window, renderer
// and the rest are
// made by display_open, at once only when the platform's window exists already (the
// launcher's); an app that never shows anything (a console program) never opens them.
int display_init();
// Opens the display unless it is open: the window and renderer, the desktop surface with its
// texture, the fonts, ImGui, the busy notice and the soft keys. Everything that hands out or
// shows the display's parts calls it first (display_get_surface, display_get_window,
// display_get_renderer and the main-thread calls that use the renderer, the error screen,
// the test screenshot). Another thread has it run on the main thread and waits; a failure
// there is a fatal error of that thread. On the main thread: 0, or -1 after a failure
// (logged; the display stays closed and is not tried again).
int display_open();
// True once display_open has succeeded (any thread).
bool display_is_open();
void display_shutdown();
// One frame: the desktop, the soft keys, the busy notice and the overlay. 0, or -1 when an
// SDL step failed (the frame is still presented). Does nothing while the display is closed.
int display_present();
// Test runs only: with PONDLE_TEST_SCREENSHOT=<file.png> in the environment, opens the
// display, waits (5 s at most) for the busy notice to go, then one more present saves the
// window's pixels (output size) to that file before it is shown; -1 when that failed. Does
// nothing and returns 0 when the variable is unset.
int display_save_test_screenshot();
// The function that a forced present queues for the main thread; runs display_present.
intptr_t display_present_callback(intptr_t first, intptr_t second);
// The desktop surface (the display opens first); null when the display cannot open.
surface_context* display_get_surface();
// The desktop surface's size, row pitch (bytes) and bits per pixel, without opening the
// display: before it opens, as it will be made (a depth that the configuration does not
// name takes the window's format, which opens it).
void display_get_desktop_shape(int32_t* width, int32_t* height, int32_t* pitch, int32_t* bpp);
void display_get_max_texture_size(int32_t* width, int32_t* height);
void display_set_rotation(int32_t angle);
// Window point (window units) to desktop point; false (x, y untouched) outside the desktop.
bool display_map_window_point(int32_t* x, int32_t* y);
// Raise and lower the busy counter (any thread); each returns the value before the change.
int display_busy_begin();
int display_busy_end();
void display_build_wait_image(int32_t width, int32_t height);
void display_load_softkeys(int32_t x, int32_t y, int32_t width, int32_t height);

// Soft keys, index 0..7; other indexes are ignored (flash: -1 means all keys; shown: -1
// means any key). The rectangle is the current image's, in window units.
bool display_softkey_shown(int index);
void display_set_softkey_image(int index, int image);
void display_flash_softkey(int index, int alpha);
void display_get_softkey_rect(int index, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// Dear ImGui as the display and the launcher use it: context, keyboard navigation, dark
// style with a translucent black window background and no borders, the SDL2 back ends.
void display_imgui_init(SDL_Window* window, SDL_Renderer* renderer);

// The overlay (menu bar, status window, About notice, error screen).
void display_open_menu(const char* message);
void display_close_menu();
bool display_menu_is_open();
void display_draw_overlay();
// The "About" modal: the licence lines in a list box over the safe area. Call it every
// frame while About is requested; false once the user closed it.
bool display_draw_about(float font_scale, int safe_x, int safe_y, int safe_width, int safe_height, int* selection,
                        int line_count);
// The ImGui font scale of the overlay screens for a window width (window units).
float display_overlay_font_scale(int window_width);

// The licence lines of the About notice (null-terminated table) and their count.
extern const char* const display_licence_lines[];
int32_t display_count_licence_lines();

} // namespace ruk::vm
