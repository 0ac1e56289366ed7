// Host start-up on Linux: the window and renderer (made on first need), the apps root and
// the app's folders.
#include "platform/linux/platform.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ruk::platform {

namespace {

// Start-up state lives in one static record. platform_init enters the apps root, stores its
// absolute path and passes the app's name to platform_init_app, which builds the base, cache and
// user data paths from it and makes the folders. When no app was named, the caller makes that
// second call itself, so the root is set before any app folder. The path getters hand out the
// record's own strings, which platform_shutdown frees. The window and renderer follow a separate
// path through platform_open_window and do not depend on the chosen app.
constexpr size_t path_buffer_size = 260;
constexpr char separator = '/';
constexpr char demo_prefix[] = "!demo:";

// The four paths are heap strings owned by this record, null while unset. As a static object it
// starts zeroed, so the null tests below hold before the first call.
struct platform_state {
    SDL_Window* window;
    SDL_Renderer* renderer;
    char* root_path;
    char* base_path;
    char* cache_path;
    char* userdata_path;
    bool demo;
    bool no_app_named;
    char demo_name[256];
};

platform_state state;

// Returns a malloc'd string that the caller frees, or null when memory runs out. The size counts
// the separator and the NUL: "/apps" and "game" take 5 + 1 + 4 + 1 = 11 bytes.
char* join_path(const char* folder, const char* name)
{
    size_t size = std::strlen(folder) + 1 + std::strlen(name) + 1;
    char* path = static_cast<char*>(std::malloc(size));
    if (path != nullptr) {
        std::snprintf(path, size, "%s%c%s", folder, separator, name);
    }
    return path;
}

// Makes the folder the working folder; logs the failure with the path as given.
int enter_folder(const char* path)
{
    if (chdir(path) != 0) {
        LOG_E("failed to change directory to \"%s\" (%s)\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// With a null buffer getcwd allocates one of the needed length, so the caller frees the result.
char* current_folder()
{
    char* path = getcwd(nullptr, 0);
    if (path == nullptr) {
        LOG_E("failed to get current path (%s)\n", std::strerror(errno));
    }
    return path;
}

// Picks the apps root (the working folder afterwards) and the app's name.
const char* choose_app(int argc, char** argv)
{
    int arguments = argc - 1;
    if (arguments <= 0) {
        char* start = current_folder();
        if (start == nullptr) {
            return nullptr;
        }
        char applications[path_buffer_size];
        int length = std::snprintf(applications, sizeof applications, "%s/Applications", start);
        std::free(start);
        // snprintf returns the length it wanted to write, so 260 or more means the path was cut.
        // Stopping here keeps a shortened path from being made and entered.
        if (length < 0 || static_cast<size_t>(length) >= sizeof applications) {
            LOG_E("failed to get current path (%s)\n", "path too long");
            return nullptr;
        }
        // The result is not checked because the folder usually exists; if it could not be made,
        // enter_folder fails next and logs the cause.
        mkdir(applications, 0777);
        if (enter_folder(applications) != 0) {
            return nullptr;
        }
    } else if (enter_folder(argv[1]) != 0) {
        return nullptr;
    }
    // Read back after the chdir, so a relative argument such as "apps" is stored as an absolute
    // path that outlives later changes of the working folder.
    state.root_path = current_folder();
    if (state.root_path == nullptr) {
        return nullptr;
    }
    if (arguments <= 1) {
        // Null also means failure, so this flag is what lets platform_init tell the two apart.
        state.no_app_named = true; // no app named: the caller picks one
        return nullptr;
    }
    const char* app = argv[2];
    // sizeof counts the NUL, so the comparison covers 6 characters: "!demo:abc" leaves "abc" as
    // the demo name, cut to 255 characters if longer. Every demo then uses the one folder "!demo".
    if (std::strncmp(app, demo_prefix, sizeof demo_prefix - 1) == 0) {
        state.demo = true;
        std::snprintf(state.demo_name, sizeof state.demo_name, "%s", app + sizeof demo_prefix - 1);
        return "!demo";
    }
    return app;
}

} // namespace

int platform_open_window()
{
    // The renderer is made last, so a non-null renderer means the window exists too and repeated
    // calls end here.
    if (state.renderer != nullptr) {
        return 0;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LOG_E("failed to initialize SDL's video (%s)\n", SDL_GetError());
        return -1;
    }
    // A window left by an earlier call whose renderer failed is reused instead of a second one
    // being opened.
    if (state.window == nullptr) {
        state.window = SDL_CreateWindow("PONDLE", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 600,
                                        SDL_WINDOW_ALLOW_HIGHDPI);
        if (state.window == nullptr) {
            LOG_E("SDL_CreateWindow() failed. (%s)\n", SDL_GetError());
            return -1;
        }
    }
    state.renderer = SDL_CreateRenderer(state.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (state.renderer == nullptr) {
        LOG_E("SDL_CreateRenderer() failed. (%s)\n", SDL_GetError());
        return -1;
    }
    return 0;
}

int platform_init(int argc, char** argv)
{
    // The host runtime's narrow/wide conversions follow a Japanese locale: the formatter's
    // "%S" converts with platform_get_locale_encoding() through ICU, so no host locale is set.
    // The window is not made here: the launcher and the display open it when they show
    // something, so that an app that never shows anything (a console program) starts
    // without it, without SDL's video and without the graphics libraries behind its renderer.
    const char* app = choose_app(argc, argv);
    if (app == nullptr) {
        return state.no_app_named ? PLATFORM_INIT_CHOOSE_APP : -1;
    }
    return platform_init_app(app);
}

// Needs state.root_path to be set. For the root "/apps" and the app "game" the paths are
// "/apps/game", "/apps/game/.cache" and "/apps/game/.userdata". After a failed allocation the
// strings already made stay in the state until platform_shutdown frees them.
int platform_init_app(const char* app)
{
    state.base_path = join_path(state.root_path, app);
    state.cache_path = state.base_path != nullptr ? join_path(state.base_path, ".cache") : nullptr;
    state.userdata_path = state.base_path != nullptr ? join_path(state.base_path, ".userdata") : nullptr;
    if (state.base_path == nullptr || state.cache_path == nullptr || state.userdata_path == nullptr) {
        LOG_E("failed to get base path (%s)\n", std::strerror(ENOMEM));
        return -1;
    }
    // The folders may exist already.
    mkdir(state.base_path, 0777);
    // mkdir makes one level only, so the base folder has to come before these two.
    mkdir(state.cache_path, 0777);
    mkdir(state.userdata_path, 0777);
    return 0;
}

// Clears each pointer after freeing it, so a second call finds nothing to free. The working folder
// goes back to the apps root before that path is freed, since chdir and the warning both read it.
void platform_shutdown()
{
    std::free(state.base_path);
    std::free(state.cache_path);
    std::free(state.userdata_path);
    state.base_path = state.cache_path = state.userdata_path = nullptr;
    if (state.root_path != nullptr) {
        if (chdir(state.root_path) != 0) {
            LOG_W("failed to change directory to \"%s\" (%s)\n", state.root_path, std::strerror(errno));
        }
        std::free(state.root_path);
        state.root_path = nullptr;
    }
}

SDL_Window* platform_get_window() { return state.window; }
SDL_Renderer* platform_get_renderer() { return state.renderer; }
const char* platform_get_root_path() { return state.root_path; }
const char* platform_get_base_path() { return state.base_path; }
const char* platform_get_cache_path() { return state.cache_path; }
const char* platform_get_userdata_path() { return state.userdata_path; }
bool platform_is_demo() { return state.demo; }
const char* platform_get_demo_name() { return state.demo_name; }
char platform_path_separator() { return separator; }
const char* platform_get_ansi_encoding() { return "UTF-8"; }
const char* platform_get_locale_encoding() { return "windows-31j"; }

// Works for an app other than the current one, as it uses only the root. Kind 1 with "game" under
// "/apps" gives "/apps/game/.cache". The suffixes are indexed by kind and must keep the order of
// app_path_kind. An unknown kind returns null and leaves the buffer untouched; a long path is cut
// to size.
char* platform_get_app_path(int kind, const char* app_name, char* buffer, size_t size)
{
    static const char* const suffixes[] = {"", "/.cache", "/.userdata"};
    if (kind < APP_PATH_BASE || kind > APP_PATH_USERDATA) {
        return nullptr;
    }
    std::snprintf(buffer, size, "%s/%s%s", state.root_path != nullptr ? state.root_path : "", app_name,
                  suffixes[kind]);
    return buffer;
}

// The whole window counts as safe, so these numbers must match the size passed to
// SDL_CreateWindow.
void platform_get_safe_area(int* x, int* y, int* width, int* height)
{
    *x = 0;
    *y = 0;
    *width = 960;
    *height = 600;
}

void platform_debug_output(const char* line, size_t length)
{
    // write may take only part of the line, so the loop goes on from the first byte not yet
    // written.
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, line, length);
        if (written < 0) {
            // A signal that arrives before any byte is written is no failure, so the write is
            // repeated. Other errors drop the rest silently: logging them would lead back into
            // this function.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        line += written;
        length -= static_cast<size_t>(written);
    }
}

void platform_set_paths_for_test(const char* root_path, const char* base_path, bool demo, const char* demo_name)
{
    // The state gets its own copies, which platform_shutdown can free. The old strings go first,
    // so the arguments must not be pointers that the path getters returned.
    std::free(state.root_path);
    std::free(state.base_path);
    state.root_path = root_path != nullptr ? strdup(root_path) : nullptr;
    state.base_path = base_path != nullptr ? strdup(base_path) : nullptr;
    state.demo = demo;
    std::snprintf(state.demo_name, sizeof state.demo_name, "%s", demo_name != nullptr ? demo_name : "");
}

} // namespace ruk::platform
