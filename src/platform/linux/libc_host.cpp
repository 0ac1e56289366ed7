// The host layer's files, folders, volumes, clock and threads over POSIX calls. Results
// follow the runtime library's conventions: 0 or a handle on success, -1 or none with
// errno (guest numbering) on failure.
#include "platform/libc.h"

#include "platform/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace ruk::libc {

namespace {

// What this layer needs of a host entry's status.
struct host_status {
    mode_t mode;
    uint64_t size;
    int64_t access_time;
    int64_t modification_time;
    int64_t creation_time;
};

// Status of path (relative to the folder descriptor); the creation time is the birth time
// where the file system keeps one, else the status-change time. Host errno on failure.
int query_status(int folder, const char* path, int flags, host_status* out)
{
    struct statx extended;
    if (::statx(folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
        out->mode = extended.stx_mode;
        out->size = extended.stx_size;
        out->access_time = extended.stx_atime.tv_sec;
        out->modification_time = extended.stx_mtime.tv_sec;
        out->creation_time =
            (extended.stx_mask & STATX_BTIME) != 0 ? extended.stx_btime.tv_sec : extended.stx_ctime.tv_sec;
        return 0;
    }
    if (errno != ENOSYS) {
        return -1;
    }
    struct ::stat plain;
    if (::fstatat(folder, path, &plain, flags) != 0) {
        return -1;
    }
    out->mode = plain.st_mode;
    out->size = static_cast<uint64_t>(plain.st_size);
    out->access_time = plain.st_atim.tv_sec;
    out->modification_time = plain.st_mtim.tv_sec;
    out->creation_time = plain.st_ctim.tv_sec;
    return 0;
}

// "c:..." names a guest drive, which has no meaning for a host path here.
bool begins_with_drive_letter(const char* path)
{
    char first = path[0];
    return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) && path[1] == ':';
}

int query_volume(const char* path, struct ::statvfs* out)
{
    if (path == nullptr || begins_with_drive_letter(path)) {
        set_errno(GUEST_EINVAL);
        return -1;
    }
    if (::statvfs(path, out) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

// Unit of the block counts statvfs reports.
uint64_t volume_block_size(const struct ::statvfs& volume)
{
    return volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(const char* a, const char* b, size_t b_length)
{
    for (size_t i = 0; i < b_length; ++i) {
        if (a[i] == '\0' || ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return a[b_length] == '\0';
}

bool exists(const char* path)
{
    struct ::stat status;
    return ::lstat(path, &status) == 0;
}

// Appends length bytes of text at *used; false when out (with its terminator) is too small.
bool append(char* out, size_t out_size, size_t* used, const char* text, size_t length)
{
    if (*used + length >= out_size) {
        return false;
    }
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

// Finds the entry of folder whose name equals name[0..length) ignoring ASCII case. Several
// candidates that differ only in case: the smallest in byte order, so the choice is stable.
// Returns 0 with the name in found, 1 when there is none, -1 with errno when the folder
// cannot be read.
int find_nocase(const char* folder, const char* name, size_t length, char* found, size_t found_size)
{
    DIR* listing = ::opendir(folder);
    if (listing == nullptr) {
        set_errno_from_host();
        return -1;
    }
    bool matched = false;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                set_errno_from_host();
                ::closedir(listing);
                return -1;
            }
            break;
        }
        if (!equal_ignoring_ascii_case(entry->d_name, name, length)) {
            continue;
        }
        if (!matched || std::strcmp(entry->d_name, found) < 0) {
            size_t entry_length = std::strlen(entry->d_name);
            if (entry_length >= found_size) {
                continue;
            }
            std::memcpy(found, entry->d_name, entry_length + 1);
            matched = true;
        }
    }
    ::closedir(listing);
    return matched ? 0 : 1;
}

} // namespace

int access(const char* path, int mode)
{
    if (::access(path, mode) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int mkdir(const char* path, int mode)
{
    // The runtime library's mkdir takes no permissions; the umask decides them.
    if (::mkdir(path, 0777) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int rmdir(const char* path)
{
    if (::rmdir(path) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

// The status of `path` below `folder` (with the fstatat flags) as the file layer records it.
static int status_at(int folder, const char* path, int flags, file_status* out)
{
    host_status status;
    if (query_status(folder, path, flags, &status) != 0) {
        set_errno_from_host();
        return -1;
    }
    std::memset(out, 0, sizeof *out);
    switch (status.mode & S_IFMT) {
    case S_IFCHR: out->mode = FILE_MODE_CHARACTER_DEVICE; break;
    case S_IFDIR: out->mode = FILE_MODE_DIRECTORY; break;
    case S_IFREG: out->mode = FILE_MODE_REGULAR; break;
    default:
        LOG_E("unsupported mode 0x%08x\n", static_cast<unsigned>(status.mode));
        set_errno(GUEST_EACCES);
        return -1;
    }
    if ((status.mode & S_IRUSR) != 0) {
        out->mode |= FILE_MODE_READABLE;
    }
    if ((status.mode & S_IWUSR) != 0) {
        out->mode |= FILE_MODE_WRITABLE;
    }
    if ((status.mode & S_IXUSR) != 0) {
        out->mode |= FILE_MODE_EXECUTABLE;
    }
    // The full 64-bit size: files past 2 GiB must not come out negative.
    out->size = status.size;
    out->access_time = status.access_time;
    out->modification_time = status.modification_time;
    out->creation_time = status.creation_time;
    return 0;
}

int stat(const char* path, file_status* out)
{
    return status_at(AT_FDCWD, path, 0, out);
}

int fstat(int fd, file_status* out)
{
    return status_at(fd, "", AT_EMPTY_PATH, out);
}

int statfs(const char* path, volume_status* out)
{
    struct ::statvfs volume;
    if (query_volume(path, &volume) != 0) {
        return -1;
    }
    uint64_t block_size = volume_block_size(volume);
    out->block_size = block_size;
    out->fragment_size = block_size;
    out->total_blocks = volume.f_blocks;
    out->free_blocks = volume.f_bavail;
    return 0;
}

int get_disk_free_space(const char* path, uint64_t* capacity, uint64_t* free_bytes)
{
    struct ::statvfs volume;
    if (query_volume(path, &volume) != 0) {
        return -1;
    }
    uint64_t block_size = volume_block_size(volume);
    *capacity = static_cast<uint64_t>(volume.f_blocks) * block_size;
    *free_bytes = static_cast<uint64_t>(volume.f_bavail) * block_size;
    return 0;
}

dir* opendir(const char* path)
{
    struct ::stat status;
    if (::stat(path, &status) != 0) {
        set_errno_from_host();
        return nullptr;
    }
    if (!S_ISDIR(status.st_mode)) {
        set_errno(GUEST_ENOTDIR);
        return nullptr;
    }
    size_t length = std::strlen(path);
    bool has_separator = length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\');
    size_t pattern_length = length + (has_separator ? 0 : 1) + 1;
    if (pattern_length >= DIR_PATTERN_SIZE) {
        set_errno(GUEST_ERANGE);
        return nullptr;
    }
    // Host memory: the record holds the host's listing and the folder it opens, neither of
    // which guest code may reach.
    dir* handle = new (std::nothrow) dir{};
    if (handle == nullptr) {
        set_errno(GUEST_ENOMEM);
        return nullptr;
    }
    std::memcpy(handle->pattern, path, length);
    if (!has_separator) {
        handle->pattern[length++] = '/';
    }
    handle->pattern[length] = '*';
    handle->search_handle = -1;
    return handle;
}

int readdir(dir* handle, dir_entry* buffer, dir_entry** entry)
{
    *entry = nullptr;
    if (handle == nullptr || buffer == nullptr) {
        set_errno(GUEST_EINVAL);
        return -1;
    }
    DIR* listing = reinterpret_cast<DIR*>(static_cast<intptr_t>(handle->search_handle));
    if (handle->search_handle == -1) {
        // The pattern is the folder followed by "*": the host lists the folder itself.
        char folder[DIR_PATTERN_SIZE];
        size_t length = std::strlen(handle->pattern);
        std::memcpy(folder, handle->pattern, length - 1);
        folder[length - 1] = '\0';
        listing = ::opendir(folder);
        if (listing == nullptr) {
            int value = set_errno_from_host();
            return value == GUEST_ENOENT ? 0 : -1;
        }
        handle->search_handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(listing));
    }
    for (;;) {
        errno = 0;
        struct dirent* found = ::readdir(listing);
        if (found == nullptr) {
            if (errno == 0) {
                set_errno(GUEST_ENOENT); // no more entries
                return 0;
            }
            int value = set_errno_from_host();
            return value == GUEST_ENOENT ? 0 : -1;
        }
        host_status status;
        if (query_status(::dirfd(listing), found->d_name, 0, &status) != 0 &&
            query_status(::dirfd(listing), found->d_name, AT_SYMLINK_NOFOLLOW, &status) != 0) {
            // Gone since the listing saw it (or a link to nothing that cannot be examined).
            continue;
        }
        std::memset(buffer, 0, sizeof *buffer);
        static_assert(sizeof found->d_name <= DIR_NAME_SIZE);
        std::memcpy(buffer->name, found->d_name, std::strlen(found->d_name) + 1);
        buffer->stat.mode = S_ISDIR(status.mode) ? FILE_MODE_DIRECTORY : FILE_MODE_REGULAR;
        // Read-only is the owner's missing write permission.
        buffer->stat.mode |= (status.mode & S_IWUSR) != 0 ? 0x700u : 0x500u;
        buffer->stat.size = status.size;
        buffer->stat.access_time = status.access_time;
        buffer->stat.modification_time = status.modification_time;
        buffer->stat.creation_time = status.creation_time;
        *entry = buffer;
        return 0;
    }
}

int closedir(dir* handle)
{
    if (handle == nullptr) {
        set_errno(GUEST_EINVAL);
        return -1;
    }
    int result = 0;
    if (handle->search_handle != -1) {
        DIR* listing = reinterpret_cast<DIR*>(static_cast<intptr_t>(handle->search_handle));
        if (::closedir(listing) != 0) {
            set_errno_from_host();
            result = -1;
        }
        handle->search_handle = -1;
    }
    delete handle;
    return result;
}

int fseeko(FILE* stream, int64_t offset, int origin)
{
    if (::fseeko(stream, static_cast<off_t>(offset), origin) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int64_t ftello(FILE* stream)
{
    off_t position = ::ftello(stream);
    if (position < 0) {
        set_errno_from_host();
        return -1;
    }
    return position;
}

int ftruncate(int descriptor, int64_t length)
{
    // The whole 64-bit length: cutting it to 32 bits would truncate large files wrongly.
    if (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
        set_errno_from_host();
        return -1;
    }
    return 0;
}

int stricmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        int x = static_cast<unsigned char>(ascii_lower(*a));
        int y = static_cast<unsigned char>(ascii_lower(*b));
        if (x != y || x == 0) {
            return x - y;
        }
    }
}

char* resolve_path_nocase(const char* path, char* out, size_t out_size)
{
    if (path == nullptr || out == nullptr || out_size == 0) {
        set_errno(GUEST_EINVAL);
        return nullptr;
    }
    size_t path_length = std::strlen(path);
    if (exists(path)) {
        if (path_length >= out_size) {
            set_errno(GUEST_ERANGE);
            return nullptr;
        }
        std::memcpy(out, path, path_length + 1);
        return out;
    }
    if (path_length == 0) {
        set_errno(GUEST_ENOENT);
        return nullptr;
    }
    size_t used = 0;
    out[0] = '\0';
    const char* cursor = path;
    if (*cursor == '/') {
        append(out, out_size, &used, "/", 1);
        while (*cursor == '/') {
            ++cursor;
        }
    }
    char name[256 + 1];
    while (*cursor != '\0') {
        const char* end = std::strchr(cursor, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : std::strlen(cursor);
        const char* next = cursor + length;
        while (*next == '/') {
            ++next;
        }
        bool last = *next == '\0';
        // The folder this component is looked up in, as resolved so far.
        const char* folder = used == 0 ? "." : out;
        size_t folder_used = used;
        if (!append(out, out_size, &used, cursor, length)) {
            set_errno(GUEST_ERANGE);
            return nullptr;
        }
        if (!exists(out)) {
            out[folder_used] = '\0';
            used = folder_used;
            int found = find_nocase(folder, cursor, length, name, sizeof name);
            if (found < 0) {
                return nullptr;
            }
            const char* chosen = name;
            size_t chosen_length = std::strlen(name);
            if (found > 0) {
                if (!last) {
                    set_errno(GUEST_ENOENT);
                    return nullptr;
                }
                chosen = cursor; // a name about to be made keeps the caller's spelling
                chosen_length = length;
            }
            if (!append(out, out_size, &used, chosen, chosen_length)) {
                set_errno(GUEST_ERANGE);
                return nullptr;
            }
        }
        if (next != cursor + length && !append(out, out_size, &used, "/", 1)) {
            set_errno(GUEST_ERANGE);
            return nullptr;
        }
        cursor = next;
    }
    return out;
}

int clock_gettime(int clock_id, timespec64* out)
{
    if (clock_id != 0) {
        set_errno(GUEST_EINVAL);
        return -1;
    }
    struct ::timespec now;
    if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        set_errno_from_host();
        return -1;
    }
    out->tv_sec = now.tv_sec;
    out->tv_nsec = static_cast<int32_t>(now.tv_nsec);
    return 0;
}

int sched_yield()
{
    ::sched_yield();
    return 0;
}

} // namespace ruk::libc

namespace ruk::platform {

void platform_terminate_thread(uint32_t host_thread_id)
{
    LOG_W("platform_terminate_thread: cooperative stop only (thread %u)\n", host_thread_id);
}

} // namespace ruk::platform
