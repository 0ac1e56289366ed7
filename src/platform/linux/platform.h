// The host layer's start-up state on Linux: the window and renderer (made on first need),
// the apps root, the app's base folder with its ".cache" and ".userdata" folders, and the
// demo selection.
// Host paths use '/'.
#pragma once

#include <cstddef>

struct SDL_Window;
struct SDL_Renderer;

namespace ruk::platform {

// Kinds of platform_get_app_path.
enum app_path_kind : int {
    APP_PATH_BASE = 0,
    APP_PATH_CACHE = 1,
    APP_PATH_USERDATA = 2,
};

// platform_init's result when the command line names no app: the apps root is entered and
// the caller picks the app (the launcher) and hands it to platform_init_app.
constexpr int PLATFORM_INIT_CHOOSE_APP = 1;

// Enters the apps root (the first argument, else "Applications" in the working folder, made
// when missing) and sets up the app that the second argument names, or the demo that
// "!demo:<name>" names. 0, PLATFORM_INIT_CHOOSE_APP, or -1 after a failure (logged).
int platform_init(int argc, char** argv);
// Sets up the app folder `app` of the apps root with its ".cache" and ".userdata" folders;
// 0, or -1 after a failure (logged).
int platform_init_app(const char* app);
void platform_shutdown();

// Starts SDL's video and makes the window and its renderer unless they exist (main thread
// only); 0, or -1 after a failure (logged). Start-up does none of it: the launcher and the
// display call this before they show anything.
int platform_open_window();
// The window and renderer; null until platform_open_window made them.
SDL_Window* platform_get_window();
SDL_Renderer* platform_get_renderer();
const char* platform_get_root_path();
const char* platform_get_base_path();
const char* platform_get_cache_path();
const char* platform_get_userdata_path();
char* platform_get_app_path(int kind, const char* app_name, char* buffer, size_t size);
bool platform_is_demo();
const char* platform_get_demo_name();
char platform_path_separator();
void platform_get_safe_area(int* x, int* y, int* width, int* height);

// ICU converter name of the host's multibyte encoding (host file names): UTF-8 on Linux.
const char* platform_get_ansi_encoding();
// ICU converter name of the encoding that the host runtime's narrow/wide conversions use
// (the "%S" conversion of the formatter): the program runs in a Japanese locale, code page 932.
const char* platform_get_locale_encoding();

// Writes one whole log line to the host's debug output (stderr, one write per line).
void platform_debug_output(const char* line, size_t length);

// Sets the start-up state directly; for tests that exercise code which reads it.
void platform_set_paths_for_test(const char* root_path, const char* base_path, bool demo, const char* demo_name);

} // namespace ruk::platform
