// The launcher's "scan" thread: the apps of the apps root are its folders that hold a
// regular file named exactly "config.txt" and its files ending in ".zip" (any case).
#include "launcher/launcher_state.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace ruk::launcher {

namespace {

bool has_zip_extension(const char* name)
{
    const char* dot = libc::strrchr(name, '.');
    return dot != nullptr && strcasecmp(dot, ".zip") == 0;
}

// Whether the folder `name` in `root_fd` holds a regular file named exactly "config.txt".
bool folder_holds_config(int root_fd, const char* name)
{
    int folder = openat(root_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return false;
    }
    bool found = false;
    while (!found && g_launcher.scanning.load()) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        struct stat status;
        if (libc::strcmp(entry->d_name, "config.txt") == 0 &&
            fstatat(dirfd(listing), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode)) {
            found = true;
        }
    }
    closedir(listing);
    return found;
}

} // namespace

std::string launcher_app_base_name(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".zip") == 0) {
        return name.substr(0, dot);
    }
    return name;
}

int scan_thread(void* unused)
{
    std::set<std::string> found;
    g_launcher.found.store(0);
    DIR* root = opendir(g_launcher.apps_root.c_str());
    if (root == nullptr) {
        LOG_W("failed to open \"%s\" (%s)\n", g_launcher.apps_root.c_str(), libc::strerror(errno));
    }
    while (root != nullptr && g_launcher.scanning.load()) {
        const dirent* entry = readdir(root);
        if (entry == nullptr) {
            break;
        }
        if (libc::strcmp(entry->d_name, ".") == 0 || libc::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        struct stat status;
        // An app may be a link to a folder or package kept elsewhere; uninstall then
        // removes only the link.
        if (fstatat(dirfd(root), entry->d_name, &status, 0) != 0) {
            continue; // an entry whose status cannot be read is skipped
        }
        bool app = false;
        if (S_ISDIR(status.st_mode)) {
            app = folder_holds_config(dirfd(root), entry->d_name);
        } else if (S_ISREG(status.st_mode)) {
            app = has_zip_extension(entry->d_name);
        }
        if (app && found.insert(entry->d_name).second) {
            g_launcher.found.store(found.size());
        }
    }
    if (root != nullptr) {
        closedir(root);
    }
    // Published only by a scan that was not stopped, and only while the UI stays off the list.
    std::lock_guard<std::mutex> guard(g_launcher.list_lock);
    if (!g_launcher.scanning.load()) {
        return 0;
    }
    g_launcher.apps.assign(found.begin(), found.end()); // std::set orders by bytes
    g_launcher.scanning.store(false);
    return 0;
}

void launcher_stop_scan()
{
    g_launcher.scanning.store(false);
    if (g_launcher.scan_thread != nullptr) {
        SDL_WaitThread(g_launcher.scan_thread, nullptr);
        g_launcher.scan_thread = nullptr;
    }
}

void launcher_start_scan()
{
    if (g_launcher.scan_thread != nullptr) {
        SDL_WaitThread(g_launcher.scan_thread, nullptr);
        g_launcher.scan_thread = nullptr;
    }
    g_launcher.scanning.store(true);
    g_launcher.scan_thread = SDL_CreateThread(scan_thread, "scan", nullptr);
    if (g_launcher.scan_thread == nullptr) {
        LOG_E("failed to create thread (%s)\n", SDL_GetError());
        g_launcher.scanning.store(false);
    }
}

} // namespace ruk::launcher
