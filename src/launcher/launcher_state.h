// The launcher's module-wide state and the routines its files share: the UI (launcher.cpp),
// the "scan" thread (launcher_scan.cpp), the app folder operations (launcher_apps.cpp) and
// the "install" thread (launcher_install.cpp).
#pragma once

#include "launcher/launcher_install.h"

#include <SDL.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ruk::launcher {

constexpr size_t LAUNCHER_NAME_LIMIT = 4096;
constexpr size_t LAUNCHER_FILTER_SIZE = 256;
constexpr Uint32 LAUNCHER_LONG_PRESS_MS = 1000;

struct launcher_state {
    std::string apps_root;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    // The app list: written by the scan only while `scanning` is set and under
    // `list_lock`; the UI reads it only while `scanning` is clear, under the same lock.
    std::mutex list_lock;
    std::vector<std::string> apps;       // sorted by bytes, unique
    std::atomic<size_t> found{0};        // apps found so far by the running scan
    std::atomic<bool> scanning{false};
    SDL_Thread* scan_thread = nullptr;

    std::vector<SDL_Texture*> icons;     // one per app index, loaded one per frame
    SDL_Texture* blank = nullptr;        // 1 x 1 black: apps without an icon

    int chosen = -1;
    int pressed = -1;                    // the cell pressed in this frame
    int held = -1;                       // the app of the sub menu and the confirmations
    int hold_index = -1;                 // the cell whose press is being timed
    Uint32 hold_start = 0;
    bool sub_menu_opened = false;        // the running press opened the sub menu: no click

    bool disclaimer = true;
    bool about_requested = false;
    bool uninstall_requested = false;
    bool wipe_cache_requested = false;
    bool wipe_userdata_requested = false;
    bool rescan_requested = false;

    install_job install;                 // its `requested`: the Install dialog is open
    SDL_Thread* install_thread_handle = nullptr;

    char filter[LAUNCHER_FILTER_SIZE] = {};
    int about_selection = 0;
    int licence_lines = 0;
    int safe_x = 0, safe_y = 0, safe_width = 0, safe_height = 0;
    bool quit = false;
    bool presented = false;              // the first frame was shown (logged once)
    std::string result;
};

extern launcher_state g_launcher;

// The launcher split into its steps, so that tests can drive it frame by frame:
// launcher_begin sets it up (window and renderer made by the caller), launcher_step polls
// the events and draws one frame (false once an app was chosen or the window closed),
// launcher_end tears it down and returns the chosen name (".zip" removed) or null.
void launcher_begin(const char* apps_root, SDL_Window* window, SDL_Renderer* renderer);
bool launcher_step();
const char* launcher_end();

void launcher_frame(SDL_Window* window, SDL_Renderer* renderer);

// The indexes into `apps` of the apps the grid shows, in order: those whose name starts
// with the filter text in any case (all of them while the filter is empty). The caller
// holds `list_lock`, or no scan runs.
std::vector<int> launcher_shown_apps();

// Starts the "scan" thread (after any earlier one ended); stops a running one.
void launcher_start_scan();
void launcher_stop_scan();
int scan_thread(void* unused);

// The app name with a final ".zip" (any case) removed.
std::string launcher_app_base_name(const std::string& name);

// An app icon is a file of at most LAUNCHER_ICON_FILE_LIMIT bytes that decodes to at most
// LAUNCHER_ICON_PIXEL_LIMIT pixels (or the image pixel limit, when that is lower); it is
// drawn at 64 x 64.
constexpr uint64_t LAUNCHER_ICON_FILE_LIMIT = 4u << 20;
constexpr uint64_t LAUNCHER_ICON_PIXEL_LIMIT = 1024 * 1024;

// Copies the entry of "<apps root>/<app>.zip" into "<apps root>/<app>/.cache" under the last
// component of its name; an entry longer than LAUNCHER_ICON_FILE_LIMIT is not copied. 0, or
// -1 after a logged failure.
int extract_app_icon(const char* app_name, const char* entry_name);

// The icon file at `path` as a texture of the renderer: a regular file within the icon
// limits. Null when there is none; a file that is there but refused logs a W line.
SDL_Texture* load_app_icon(SDL_Renderer* renderer, const std::string& path);

// The icon of the file's bytes as a texture of the renderer, or null.
SDL_Texture* app_icon_from_bytes(SDL_Renderer* renderer, const uint8_t* bytes, size_t size);
void uninstall_app();
void wipe_app_cache();
void wipe_app_userdata();

// Removes `name` inside the open folder `parent_fd`: a file or link is unlinked, a folder
// is emptied and removed. Links are never followed, so nothing outside is touched.
// 0, or -1 with errno.
int remove_entry_beneath(int parent_fd, const char* name);

} // namespace ruk::launcher
