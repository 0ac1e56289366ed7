// Resolution of host paths beneath their root: openat2 with RESOLVE_BENEATH where the
// kernel has it, else a walk from the root that opens one component at a time and follows
// no link. Neither the root's own last component nor the entry right below the root is
// ever followed when it is a link.
#include "vm/fs/host/host_beneath.h"

#include "platform/libc.h"
#include "platform/log.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ruk::vm {

namespace {

// Levels of a walk; a host path of 1,024 bytes has fewer.
constexpr int WALK_DEPTH_MAX = 512;

const char ROOT_ITSELF[] = ".";

std::atomic<bool> g_force_walk{false};
std::atomic<bool> g_no_openat2{false};

// Sets both errno values for a failure and returns -1. A way out (EXDEV from openat2,
// ELOOP from a link met by the walk or a loop of links) reads as EACCES.
int fail(int host_error)
{
    if (host_error == EXDEV || host_error == ELOOP) {
        host_error = EACCES;
    }
    errno = host_error;
    libc::set_errno(libc::errno_from_host(host_error));
    return -1;
}

// The part of host_path below root, without leading separators; "." for the root itself.
// NULL when host_path does not begin with root.
const char* below_root(const char* root, const char* host_path)
{
    if (root == nullptr || host_path == nullptr) {
        return nullptr;
    }
    size_t length = libc::strlen(root);
    while (length > 1 && root[length - 1] == '/') {
        --length;
    }
    if (libc::strncmp(host_path, root, length) != 0) {
        return nullptr;
    }
    const char* rest = host_path + length;
    if (*rest != '\0' && *rest != '/' && !(length == 1 && root[0] == '/')) {
        return nullptr; // "<root>x" is a sibling, not a child
    }
    while (*rest == '/') {
        ++rest;
    }
    return *rest == '\0' ? ROOT_ITSELF : rest;
}

// Opens the folder `name` of folder_fd without following it; ELOOP for a link, ENOTDIR for
// an entry of another type.
int open_folder_no_follow(int folder_fd, const char* name)
{
    const int fd = ::openat(folder_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR) {
        // O_PATH with O_NOFOLLOW stops at a link; tell a link from a file.
        struct ::stat status;
        if (::fstatat(folder_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            errno = ELOOP;
        } else {
            errno = ENOTDIR;
        }
    }
    return fd;
}

// Opens the entry `name` of folder_fd with the flags, never following it: ELOOP for a link.
int open_entry_no_follow(int folder_fd, const char* name, int flags, unsigned mode)
{
    int fd = ::openat(folder_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 && (flags & O_PATH) != 0) {
        // An O_PATH open of a link gives the link itself.
        struct ::stat status;
        if (::fstat(fd, &status) == 0 && S_ISLNK(status.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = ELOOP;
        }
    }
    return fd;
}

// Opens the root folder. The folders above it are followed as the host resolves them, its
// own last component is not: a root that is a link fails with ELOOP.
int open_root(const char* root)
{
    size_t length = libc::strlen(root);
    while (length > 1 && root[length - 1] == '/') {
        --length;
    }
    size_t start = length;
    while (start > 0 && root[start - 1] != '/') {
        --start;
    }
    const size_t name_length = length - start;
    if (name_length == 0 || name_length > NAME_MAX || (name_length == 1 && root[start] == '.') ||
        (name_length == 2 && root[start] == '.' && root[start + 1] == '.')) {
        return ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC); // "/", ".", ".." or a name too long
    }
    char name[NAME_MAX + 1];
    libc::memcpy(name, root + start, name_length);
    name[name_length] = '\0';
    int parent;
    if (start == 0) {
        parent = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } else {
        char folder[PATH_MAX];
        if (start >= sizeof folder) {
            errno = ENAMETOOLONG;
            return -1;
        }
        libc::memcpy(folder, root, start);
        folder[start] = '\0';
        parent = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (parent < 0) {
        return -1;
    }
    const int fd = open_folder_no_follow(parent, name);
    const int saved = errno;
    ::close(parent);
    errno = saved;
    return fd;
}

// One component after the other from root_fd; no component may be a link or climb.
int walk(int root_fd, const char* rest, int flags, unsigned mode)
{
    int folder = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        return -1;
    }
    const char* cursor = rest;
    char name[NAME_MAX + 1];
    for (int depth = 0; depth < WALK_DEPTH_MAX; ++depth) {
        while (*cursor == '/') {
            ++cursor;
        }
        const char* end = cursor;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        const size_t length = static_cast<size_t>(end - cursor);
        if (length > NAME_MAX) {
            ::close(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        libc::memcpy(name, cursor, length);
        name[length] = '\0';
        const char* after = end;
        while (*after == '/') {
            ++after;
        }
        const bool last = *after == '\0';
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            ::close(folder);
            errno = EXDEV;
            return -1;
        }
        const int next = last ? open_entry_no_follow(folder, name, flags, mode) : open_folder_no_follow(folder, name);
        const int saved = errno;
        ::close(folder);
        errno = saved;
        if (next < 0 || last) {
            return next;
        }
        folder = next;
        cursor = after;
    }
    errno = ENAMETOOLONG;
    return -1;
}

// Resolves rest beneath folder_fd: openat2, or the walk.
int resolve_below(int folder_fd, const char* rest, int flags, unsigned mode)
{
    int fd = -1;
    if (!g_force_walk.load(std::memory_order_relaxed) && !g_no_openat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        do {
            fd = static_cast<int>(::syscall(SYS_openat2, folder_fd, rest, &how, sizeof how));
        } while (fd < 0 && errno == EAGAIN);
        if (fd < 0 && errno == ENOSYS) {
            g_no_openat2.store(true, std::memory_order_relaxed);
        }
    }
    if (fd < 0 && (g_force_walk.load(std::memory_order_relaxed) || g_no_openat2.load(std::memory_order_relaxed))) {
        fd = walk(folder_fd, rest, flags, mode);
    }
    return fd;
}

// The entry right below the root (a drive's folder, ".userdata", "config.txt") is one of
// the app's own roots: it is never followed when it is a link, and what lies below it is
// resolved beneath it.
int resolve(const char* root, const char* host_path, int flags, unsigned mode)
{
    const char* rest = below_root(root, host_path);
    if (rest == nullptr) {
        return fail(EACCES);
    }
    const int root_fd = open_root(root);
    if (root_fd < 0) {
        return fail(errno);
    }
    int fd = -1;
    const char* end = rest;
    while (*end != '\0' && *end != '/') {
        ++end;
    }
    const char* after = end;
    while (*after == '/') {
        ++after;
    }
    const size_t length = static_cast<size_t>(end - rest);
    char first[NAME_MAX + 1];
    if (rest == ROOT_ITSELF) {
        fd = resolve_below(root_fd, rest, flags, mode);
    } else if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
    } else if (length == 2 && rest[0] == '.' && rest[1] == '.') {
        errno = EXDEV;
    } else {
        libc::memcpy(first, rest, length);
        first[length] = '\0';
        if (*after == '\0') {
            fd = open_entry_no_follow(root_fd, first, flags, mode);
        } else {
            const int folder = open_folder_no_follow(root_fd, first);
            if (folder >= 0) {
                fd = resolve_below(folder, after, flags, mode);
                const int saved = errno;
                ::close(folder);
                errno = saved;
            }
        }
    }
    const int saved = errno;
    ::close(root_fd);
    if (fd < 0) {
        return fail(saved);
    }
    return fd;
}

// The open flags of an fopen mode; -1 for a mode it does not know.
int flags_of_mode(const char* mode)
{
    const bool plus = libc::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

} // namespace

int host_beneath_open(const char* root, const char* host_path, int flags, unsigned mode)
{
    return resolve(root, host_path, flags, mode);
}

int host_beneath_open_root(const char* root)
{
    if (root == nullptr) {
        return fail(EINVAL);
    }
    const int fd = open_root(root);
    return fd >= 0 ? fd : fail(errno);
}

int host_beneath_mkdir(const char* root, const char* host_path, unsigned mode)
{
    const char* rest = below_root(root, host_path);
    if (rest == nullptr) {
        return fail(EACCES);
    }
    if (rest == ROOT_ITSELF) {
        errno = EEXIST; // the root is there, or nothing below it can be
        libc::set_errno(libc::errno_from_host(EEXIST));
        return -1;
    }
    char path[PATH_MAX];
    size_t length = libc::strlen(host_path);
    if (length >= sizeof path) {
        return fail(ENAMETOOLONG);
    }
    libc::memcpy(path, host_path, length + 1);
    while (length > 1 && path[length - 1] == '/') {
        path[--length] = '\0';
    }
    char* slash = libc::strrchr(path, '/');
    const size_t root_length = static_cast<size_t>(rest - host_path);
    int folder;
    const char* name;
    if (slash == nullptr || static_cast<size_t>(slash - path) < root_length) {
        folder = open_root(root); // made right in the root
        name = path + root_length;
        if (folder < 0) {
            return fail(errno);
        }
    } else {
        *slash = '\0';
        folder = resolve(root, path, O_PATH | O_DIRECTORY, 0);
        name = slash + 1;
        if (folder < 0) {
            return -1;
        }
    }
    const int made = ::mkdirat(folder, name, mode);
    const int saved = errno;
    ::close(folder);
    return made == 0 ? 0 : fail(saved);
}

int host_beneath_check(const char* root, const char* host_path)
{
    const int fd = resolve(root, host_path, O_PATH, 0);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);
    return 0;
}

int host_beneath_stat(const char* root, const char* host_path, fs_stat* out)
{
    const int fd = resolve(root, host_path, O_PATH, 0);
    if (fd < 0) {
        return -1;
    }
    // The status of what was resolved, read through the descriptor: an entry changed
    // since cannot lead the query out.
    errno = 0;
    const int result = libc::fstat(fd, out);
    const int saved = result != 0 && errno == 0 ? EPERM : errno; // no host errno: a type not served
    ::close(fd);
    errno = saved;
    return result;
}

int host_beneath_check_parent(const char* root, const char* host_path)
{
    const char* rest = below_root(root, host_path);
    if (rest == nullptr) {
        return fail(EACCES);
    }
    if (rest == ROOT_ITSELF) {
        return host_beneath_check(root, root); // the root itself
    }
    char parent[PATH_MAX];
    size_t length = libc::strlen(host_path);
    if (length >= sizeof parent) {
        return fail(ENAMETOOLONG);
    }
    libc::memcpy(parent, host_path, length + 1);
    while (length > 1 && parent[length - 1] == '/') {
        parent[--length] = '\0';
    }
    char* slash = libc::strrchr(parent, '/');
    const size_t root_length = static_cast<size_t>(rest - host_path);
    if (slash == nullptr || static_cast<size_t>(slash - parent) < root_length) {
        // The entry sits directly in the root (or is the root): its folder is the root.
        return host_beneath_check(root, root);
    }
    *slash = '\0';
    return host_beneath_check(root, parent);
}

int host_beneath_folder_identity(const char* root, const char* host_path, uint64_t* device, uint64_t* inode)
{
    const int fd = resolve(root, host_path, O_PATH | O_DIRECTORY, 0);
    if (fd < 0) {
        return -1;
    }
    struct ::stat status;
    const int result = ::fstat(fd, &status);
    const int saved = errno;
    ::close(fd);
    if (result != 0) {
        return fail(saved);
    }
    *device = status.st_dev;
    *inode = status.st_ino;
    return 0;
}

bool host_beneath_link_leads_out(const char* root, const char* host_path)
{
    struct ::stat status;
    if (::lstat(host_path, &status) != 0 || !S_ISLNK(status.st_mode)) {
        return false;
    }
    return host_beneath_check(root, host_path) != 0;
}

bool host_scan_enter(const char* root, const char* host_path, host_visited_folders* visited, uint32_t depth)
{
    uint64_t device = 0;
    uint64_t inode = 0;
    if (host_beneath_folder_identity(root, host_path, &device, &inode) != 0) {
        return false; // missing, or it leads out of the root
    }
    if (!visited->insert({device, inode}).second) {
        return false; // a link to a folder listed already
    }
    if (depth > HOST_SCAN_DEPTH_MAX) {
        LOG_W("\"%s\" lies more than %u folders deep: its content is left out\n", host_path, HOST_SCAN_DEPTH_MAX);
        return false;
    }
    return true;
}

FILE* host_beneath_fopen(const char* root, const char* host_path, const char* mode)
{
    const int flags = mode != nullptr ? flags_of_mode(mode) : -1;
    if (flags < 0) {
        fail(EINVAL);
        return nullptr;
    }
    const int fd = resolve(root, host_path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        fail(saved);
    }
    return stream;
}

void host_beneath_report_linked_roots(const char* base_path)
{
    static const char* const roots[] = {".userdata", ".cache", "c", "q", "user.reg", "config.txt", "_fonts"};
    if (base_path == nullptr) {
        return;
    }
    const int folder = ::open(base_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    for (const char* name : roots) {
        struct ::stat status;
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            LOG_E("\"%s/%s\" is a symbolic link: refused\n", base_path, name);
        }
    }
    ::close(folder);
}

void host_beneath_force_walk(bool force)
{
    g_force_walk.store(force, std::memory_order_relaxed);
}

} // namespace ruk::vm
