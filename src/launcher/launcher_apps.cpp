// What the launcher does to an installed app's files: copy its icon out of the package and
// load it, uninstall it, wipe its ".cache" or ".userdata". Deletions work on open folder handles
// and never follow a link, so they stay inside the app's own entry of the apps root.
#include "launcher/launcher_state.h"

#include "devices/image/image_library.h"
#include "platform/libc.h"
#include "vm/fs/zipfile/zip_extract.h"
#include "platform/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace ruk::launcher {

namespace {

// Empties the folder open as `folder_fd` (which this closes).
int empty_folder(int folder_fd)
{
    DIR* listing = fdopendir(folder_fd);
    if (listing == nullptr) {
        close(folder_fd);
        return -1;
    }
    int result = 0;
    while (const dirent* entry = readdir(listing)) {
        if (libc::strcmp(entry->d_name, ".") == 0 || libc::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        if (remove_entry_beneath(dirfd(listing), entry->d_name) != 0) {
            result = -1;
        }
    }
    closedir(listing);
    return result;
}

// The held app's package name (with ".zip") and folder name (without), and the apps root
// opened; -1 when no app is held or the root cannot be opened.
int open_held_app(std::string* package, std::string* folder)
{
    if (g_launcher.held < 0 || static_cast<size_t>(g_launcher.held) >= g_launcher.apps.size()) {
        return -1;
    }
    const std::string& name = g_launcher.apps[static_cast<size_t>(g_launcher.held)];
    *folder = launcher_app_base_name(name);
    *package = *folder == name ? name + ".zip" : name;
    int root = open(g_launcher.apps_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        LOG_W("failed to open \"%s\" (%s)\n", g_launcher.apps_root.c_str(), libc::strerror(errno));
    }
    return root;
}

// Removes the entry `inner` (".cache" or ".userdata") of the held app's folder.
void wipe_app_folder(const char* inner)
{
    std::string package;
    std::string folder;
    int root = open_held_app(&package, &folder);
    if (root < 0) {
        return;
    }
    // An app folder that is a link leads out of the apps root: nothing is wiped there.
    int app = openat(root, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (app < 0 && errno == ELOOP) {
        LOG_W("not wiping \"%s/%s\": the app folder is a link\n", g_launcher.apps_root.c_str(), folder.c_str());
    }
    if (app >= 0) {
        if (remove_entry_beneath(app, inner) != 0 && errno != ENOENT) {
            LOG_W("failed to remove \"%s/%s/%s\" (%s)\n", g_launcher.apps_root.c_str(), folder.c_str(), inner,
                  libc::strerror(errno));
        }
        close(app);
    }
    close(root);
}

} // namespace

int remove_entry_beneath(int parent_fd, const char* name)
{
    struct stat status;
    if (fstatat(parent_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (!S_ISDIR(status.st_mode)) {
        return unlinkat(parent_fd, name, 0);
    }
    int folder = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    int emptied = empty_folder(folder);
    if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) {
        return -1;
    }
    return emptied;
}

int extract_app_icon(const char* app_name, const char* entry_name)
{
    const std::string base = g_launcher.apps_root + "/" + app_name;
    const std::string cache = base + "/.cache";
    // A package that never ran has no folder of its own yet.
    mkdir(base.c_str(), 0755);
    mkdir(cache.c_str(), 0755);
    // The entry is written under its own name; a name with a folder part would leave the
    // cache, so only the last component is used.
    const char* slash = libc::strrchr(entry_name, '/');
    const std::string destination = cache + "/" + (slash != nullptr ? slash + 1 : entry_name);
    return vm::zip_extract_entry(base.c_str(), entry_name, destination.c_str(), LAUNCHER_ICON_FILE_LIMIT);
}

SDL_Texture* app_icon_from_bytes(SDL_Renderer* renderer, const uint8_t* bytes, size_t size)
{
    if (size > LAUNCHER_ICON_FILE_LIMIT) {
        SDL_SetError("the file is longer than %llu bytes", static_cast<unsigned long long>(LAUNCHER_ICON_FILE_LIMIT));
        return nullptr;
    }
    SDL_RWops* stream = SDL_RWFromConstMem(bytes, static_cast<int>(size));
    if (stream == nullptr) {
        return nullptr;
    }
    SDL_Texture* icon =
        vm::image_decode_texture(renderer, stream, std::min(vm::image_pixel_limit(), LAUNCHER_ICON_PIXEL_LIMIT));
    SDL_RWclose(stream);
    return icon;
}

SDL_Texture* load_app_icon(SDL_Renderer* renderer, const std::string& path)
{
    // Opened without waiting, so that a pipe or device in place of the file holds nothing up.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    std::vector<uint8_t> bytes;
    const char* refused = nullptr;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        refused = "not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > LAUNCHER_ICON_FILE_LIMIT) {
        refused = "the file is too long";
    } else {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t part = read(fd, bytes.data() + got, bytes.size() - got);
            if (part <= 0) {
                break;
            }
            got += static_cast<size_t>(part);
        }
        bytes.resize(got);
    }
    close(fd);
    SDL_Texture* icon = refused == nullptr ? app_icon_from_bytes(renderer, bytes.data(), bytes.size()) : nullptr;
    if (icon == nullptr) {
        LOG_W("icon \"%s\" not loaded (%s)\n", path.c_str(), refused != nullptr ? refused : SDL_GetError());
    }
    return icon;
}

void uninstall_app()
{
    std::string package;
    std::string folder;
    int root = open_held_app(&package, &folder);
    if (root < 0) {
        return;
    }
    // Only entries of the root named exactly so; a link among them is removed itself.
    DIR* listing = fdopendir(root);
    if (listing == nullptr) {
        close(root);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        bool is_package = package == entry->d_name;
        bool is_folder = folder == entry->d_name;
        if (!is_package && !is_folder) {
            continue;
        }
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // The package is one file; the folder goes with all its content.
        if (is_package && S_ISDIR(status.st_mode)) {
            continue;
        }
        if (remove_entry_beneath(dirfd(listing), entry->d_name) != 0) {
            LOG_W("failed to remove \"%s/%s\" (%s)\n", g_launcher.apps_root.c_str(), entry->d_name,
                  libc::strerror(errno));
        }
    }
    closedir(listing);
}

void wipe_app_cache() { wipe_app_folder(".cache"); }

void wipe_app_userdata() { wipe_app_folder(".userdata"); }

} // namespace ruk::launcher
