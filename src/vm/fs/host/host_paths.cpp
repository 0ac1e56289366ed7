// Host paths of guest paths for the host-folder and package back ends: the two roots,
// the checks that keep every access inside the app's folders, the case-insensitive match
// that Windows programs expect on a case-sensitive host, the fopen mode of a set of open
// flags and the overlay path under ".userdata".
#include "vm/fs/host/host_fs_internal.h"

#include "vm/fs/host/host_beneath.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs_backend.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace ruk::vm {

namespace {

char g_base_root[HOST_PATH_SIZE];
char g_userdata_root[HOST_PATH_SIZE];
bool g_roots_set = false;

bool is_separator(char16_t unit)
{
    return unit == u'/' || unit == u'\\';
}

bool is_dot_component(const char16_t* start, uint32_t length)
{
    return (length == 1 && start[0] == u'.') || (length == 2 && start[0] == u'.' && start[1] == u'.');
}

// The root, the drive folder (for a drive path) and the rest converted to the host
// encoding with '/' separators; no case matching. Returns the length, or -1.
int build_raw(const char* root, const char16_t* path, char* out, size_t size)
{
    if (root == nullptr || out == nullptr || !host_path_is_valid(path)) {
        return -1;
    }
    size_t used = libc::strlen(root);
    if (used + 3 >= size) {
        return -1;
    }
    libc::memcpy(out, root, used);
    if (path[0] != u'@') {
        out[used++] = '/';
        out[used++] = static_cast<char>(path[0]);
    }
    out[used] = '\0';
    const size_t root_end = used;
    if (path[2] != u'\0') {
        uint32_t bytes = 0;
        if (i18n_utf16_to_mbcs(&bytes, out + used, static_cast<uint32_t>(size - used), path + 2, -1) != 0 ||
            bytes == 0) {
            return -1;
        }
        used += bytes - 1;
        out[used] = '\0';
    }
    for (size_t i = root_end; i < used; ++i) {
        if (out[i] == '\\') {
            out[i] = '/';
        }
    }
    return static_cast<int>(used);
}

bool exists_no_follow(const char* path)
{
    struct ::stat status;
    return ::lstat(path, &status) == 0; // no ruk::libc form: the entry itself, not its target
}

// Whether a change of host_path cannot leave ".userdata": the folder that holds it
// resolves beneath ".userdata" and, when follow_last is set, so does the entry itself when
// it exists.
bool inside_userdata(const char* host_path, bool follow_last)
{
    const char* root = host_userdata_root();
    if (host_beneath_check_parent(root, host_path) != 0) {
        // A missing folder on the way: the host call itself fails, nothing is written.
        return errno == ENOENT;
    }
    if (follow_last && exists_no_follow(host_path) && host_beneath_check(root, host_path) != 0) {
        return errno == ENOENT; // a link inside that leads nowhere: the open makes a file inside
    }
    return true;
}

} // namespace

void host_set_roots(const char* base_path)
{
    // The app folder is taken as the host resolves it now; its own entries (".userdata",
    // the drives' folders) are then never followed when they are links.
    char* real = ::realpath(base_path, nullptr);
    const char* base = real != nullptr ? real : base_path;
    int written = libc::snprintf(g_base_root, sizeof g_base_root, "%s", base);
    int written2 = libc::snprintf(g_userdata_root, sizeof g_userdata_root, "%s/.userdata", base);
    libc::free(real);
    g_roots_set = written >= 0 && written2 >= 0 &&
                  static_cast<size_t>(written2) < sizeof g_userdata_root;
}

const char* host_base_root()
{
    if (!g_roots_set) {
        const char* base = platform::platform_get_base_path();
        return base != nullptr ? base : ".";
    }
    return g_base_root;
}

const char* host_userdata_root()
{
    if (!g_roots_set) {
        const char* userdata = platform::platform_get_userdata_path();
        if (userdata != nullptr) {
            return userdata;
        }
        // Each thread builds its own copy: another thread may be reading the last one.
        thread_local char built[HOST_PATH_SIZE];
        libc::snprintf(built, sizeof built, "%s/.userdata", host_base_root());
        return built;
    }
    return g_userdata_root;
}

bool host_path_is_valid(const char16_t* path)
{
    if (path == nullptr) {
        return false;
    }
    char16_t drive = path[0];
    if (!((drive >= u'a' && drive <= u'z') || drive == u'@') || path[1] != u':') {
        return false;
    }
    const char16_t* cursor = path + 2;
    if (*cursor != u'\0' && !is_separator(*cursor)) {
        return false;
    }
    if (i18n_wcslen(path) >= FS_PATH_UNITS) {
        return false;
    }
    // No component may climb: the paths stay inside the drive's folder.
    while (*cursor != u'\0') {
        while (is_separator(*cursor)) {
            ++cursor;
        }
        const char16_t* start = cursor;
        while (*cursor != u'\0' && !is_separator(*cursor)) {
            ++cursor;
        }
        if (is_dot_component(start, static_cast<uint32_t>(cursor - start))) {
            return false;
        }
    }
    return true;
}

bool host_path_is_root(const char16_t* path)
{
    for (const char16_t* cursor = path + 2; *cursor != u'\0'; ++cursor) {
        if (!is_separator(*cursor)) {
            return false;
        }
    }
    return true;
}

void host_resolve_case(char* path, size_t size)
{
    char resolved[HOST_PATH_SIZE];
    if (libc::resolve_path_nocase(path, resolved, sizeof resolved) == nullptr) {
        return; // a folder on the way is missing: nothing to match, the host call will say so
    }
    size_t length = libc::strlen(resolved);
    if (length < size) {
        libc::memcpy(path, resolved, length + 1);
    }
}

int host_build_path(const char* root, const char16_t* path, char* out, size_t size)
{
    if (build_raw(root, path, out, size) < 0) {
        return -1;
    }
    host_resolve_case(out, size);
    return 0;
}

int host_check_write_target(const char16_t* guest_path, const char* host_path, bool follow_last)
{
    if (inside_userdata(host_path, follow_last)) {
        return 0;
    }
    LOG_E("\"%S\" (%s) leads outside the userdata folder\n", guest_path, host_path);
    return -libc::GUEST_EACCES;
}

const char* fs_open_mode(const fs_file* file)
{
    uint32_t flags = file->flags;
    uint32_t access = flags & 0x3;
    bool create = (flags & FS_O_CREAT) != 0;
    bool append = (flags & FS_O_APPEND) != 0;
    bool truncate = (flags & FS_O_TRUNC) != 0;
    if (access == FS_O_RDONLY) {
        return "rb";
    }
    if (access == FS_O_WRONLY) {
        if (!create || append == truncate) {
            return nullptr;
        }
        return append ? "ab" : "wb";
    }
    if (access == FS_O_RDWR) {
        if (create) {
            if (append == truncate) {
                return nullptr;
            }
            return append ? "a+b" : "w+b";
        }
        return (!append && !truncate) ? "r+b" : nullptr;
    }
    return nullptr;
}

int fs_userdata_path(const char16_t* path, char* buffer, uint32_t capacity, bool create_folders)
{
    const char* root = host_userdata_root();
    int used = build_raw(root, path, buffer, capacity);
    if (used < 0) {
        return -1;
    }
    if (create_folders) {
        const size_t root_length = libc::strlen(root);
        libc::mkdir(root); // normally there already; an app without it gets it on its first write
        for (size_t i = root_length; i < static_cast<size_t>(used); ++i) {
            if (buffer[i] != '/') {
                continue;
            }
            buffer[i] = '\0';
            if (i > root_length) {
                host_resolve_case(buffer, i + 1);
                // A folder about to be made must not land outside through a linked folder.
                if (!exists_no_follow(buffer) &&
                    (!inside_userdata(buffer, false) ||
                     (libc::mkdir(buffer) != 0 && libc::get_errno() != libc::GUEST_EEXIST))) {
                    buffer[i] = '/';
                    return -1;
                }
            }
            buffer[i] = '/';
        }
    }
    host_resolve_case(buffer, capacity);
    return 0;
}

int host_read_dir(libc::dir* listing, fs_dirent* buffer, fs_dirent** entry)
{
    *entry = nullptr;
    libc::dir_entry host_entry;
    libc::dir_entry* found = nullptr;
    if (libc::readdir(listing, &host_entry, &found) != 0) {
        return -1;
    }
    if (found == nullptr) {
        return 0;
    }
    libc::memset(buffer, 0, sizeof *buffer);
    uint32_t units = 0;
    if (i18n_mbcs_to_utf16(&units, buffer->name, FS_PATH_UNITS, found->name, -1) < 0) {
        return -1;
    }
    buffer->name[FS_PATH_UNITS - 1] = u'\0';
    buffer->stat = found->stat;
    *entry = buffer;
    return 0;
}

} // namespace ruk::vm
