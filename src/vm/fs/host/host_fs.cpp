// The host-folder back end: an app stored as a plain folder. Drive X: is the base folder's
// sub-folder "x", the app's own drive '@' the base folder itself. Every change lands in the
// same relative place under ".userdata" (a base file opened for writing is copied there
// first), and reads prefer that copy; the base folder is never changed.
#include "vm/fs/host/host_fs_internal.h"

#include "vm/fs/host/host_beneath.h"

#include "platform/libc.h"
#include "vm/fs/fs_backend.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

namespace ruk::vm {

namespace {

// Bytes moved per step when a base file is copied into ".userdata".
constexpr size_t COPY_CHUNK = 65536;

struct tree_guard {
    tree_guard() { host_tree_lock(); }
    ~tree_guard() { host_tree_unlock(); }
    tree_guard(const tree_guard&) = delete;
    tree_guard& operator=(const tree_guard&) = delete;
};

// An open listing: the two host listings and the names already given from ".userdata",
// so that a name present in both folders is listed once.
struct host_listing {
    libc::dir* base;
    libc::dir* userdata;
    bool userdata_done;
    std::unordered_set<std::u16string> given;
};

int host_failure()
{
    return -libc::errno_from_host(errno);
}

const char* host_error_text()
{
    return libc::strerror(errno);
}

std::u16string folded(const char16_t* name)
{
    std::u16string out;
    for (; *name != u'\0'; ++name) {
        out.push_back(i18n_towlower(*name));
    }
    return out;
}

bool is_write_access(uint32_t flags)
{
    return (flags & 0x3) != 0;
}

FILE* stream_of(const fs_file* file)
{
    return reinterpret_cast<FILE*>(file->handle);
}

int32_t host_file_close(fs_file* file);
int64_t host_file_read(fs_file* file, void* destination, uint64_t count);
int64_t host_file_write(fs_file* file, const void* source, uint64_t count);
int32_t host_file_flush(fs_file* file);
int64_t host_file_seek(fs_file* file, int64_t offset, int32_t origin);
int32_t host_dir_close(fs_dir* dir);
int32_t host_dir_read(fs_dir* dir, fs_dirent* entry);

const fs_file_ops g_file_ops = {host_file_close, host_file_read, host_file_write, host_file_flush, host_file_seek};
const fs_dir_ops g_dir_ops = {host_dir_close, host_dir_read};

int bad_path(const char16_t* path)
{
    LOG_E("failed to get the host path of \"%S\"\n", path != nullptr ? path : u"");
    return -libc::GUEST_EINVAL;
}

// Copies the base file into ".userdata" (the new file is made "wb"). On any failure the
// partial copy is removed so that it never hides the base file.
int copy_to_userdata(const char* userdata_path, const char* base_path)
{
    FILE* source = host_beneath_fopen(host_base_root(), base_path, "rb");
    if (source == nullptr) {
        int result = host_failure();
        LOG_E("failed to open \"%s\" (%s)\n", userdata_path, base_path);
        return result;
    }
    FILE* target = host_beneath_fopen(host_userdata_root(), userdata_path, "wb");
    if (target == nullptr) {
        int result = host_failure();
        libc::fclose(source);
        LOG_E("failed to open \"%s\" (%s)\n", userdata_path, base_path);
        return result;
    }
    auto* chunk = static_cast<char*>(libc::malloc(COPY_CHUNK));
    int result = chunk == nullptr ? -libc::GUEST_ENOMEM : 0;
    while (result == 0) {
        size_t read = libc::fread(chunk, 1, COPY_CHUNK, source);
        if (read > 0 && libc::fwrite(chunk, 1, read, target) != read) {
            result = host_failure();
        } else if (read < COPY_CHUNK) {
            if (libc::ferror(source) != 0) {
                result = host_failure();
            }
            break;
        }
    }
    libc::free(chunk);
    if (result == 0 && libc::fflush(target) != 0) {
        result = host_failure();
    }
    if (libc::fclose(target) != 0 && result == 0) {
        result = host_failure();
    }
    libc::fclose(source);
    if (result != 0) {
        libc::remove(userdata_path);
        LOG_E("failed to open \"%s\" (%s)\n", userdata_path, base_path);
    }
    return result;
}

// Opens an existing host entry beneath root that must be a file; -21 with the message for
// a folder, -13 for an entry that leads out of root.
int open_entry(fs_file* file, const char* root, const char* host_path, const char* mode, bool log_failure)
{
    FILE* stream = host_beneath_fopen(root, host_path, mode);
    struct ::stat status;
    if ((stream == nullptr && errno == EISDIR) ||
        (stream != nullptr && ::fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode))) {
        if (stream != nullptr) {
            libc::fclose(stream);
        }
        LOG_E("\"%S\" (%s) is a directory.\n", file->path, host_path);
        return -libc::GUEST_EISDIR;
    }
    if (stream == nullptr) {
        int result = host_failure();
        if (log_failure || result == -libc::GUEST_EACCES) {
            LOG_E("failed to open file \"%S\" (%s)\n", file->path, host_path);
        }
        return result;
    }
    file->handle = reinterpret_cast<intptr_t>(stream);
    file->ops = &g_file_ops;
    return 0;
}

// Opens through the node of a drive path: its copy when it has one, else the base entry.
// The open itself refuses an entry that leads out of its root.
int open_by_node(fs_file* file, const host_node* node, const char* mode)
{
    bool copy = (node->stat.mode & FS_MODE_USERDATA_COPY) != 0;
    const char* root = copy ? host_userdata_root() : host_base_root();
    char host_path[HOST_PATH_SIZE];
    if (host_node_path(root, node, host_path, sizeof host_path) != 0) {
        return bad_path(file->path);
    }
    return open_entry(file, root, host_path, mode, false);
}

// Opens through ".userdata": its copy when there is one, else the base entry for reading,
// else (for writing) a copy made from the base entry or a new file. Every host open is made
// beneath its root, so nothing is read or written through a way out.
int open_by_overlay(fs_file* file, const char* mode, bool write)
{
    const char16_t* path = file->path;
    char base_path[HOST_PATH_SIZE];
    if (host_build_path(host_base_root(), path, base_path, sizeof base_path) != 0) {
        return bad_path(path);
    }
    // A base entry that leads out of the app's folder is neither copied nor replaced.
    fs_stat base_status;
    const bool base_found = write && host_beneath_stat(host_base_root(), base_path, &base_status) == 0;
    if (write && !base_found && errno == EACCES) {
        LOG_E("failed to open file \"%S\" (%s)\n", path, base_path);
        return -libc::GUEST_EACCES;
    }
    char userdata_path[HOST_PATH_SIZE];
    if (fs_userdata_path(path, userdata_path, sizeof userdata_path, write) != 0) {
        LOG_E("failed to get the userdata path of \"%S\"\n", path);
        return -libc::GUEST_EINVAL;
    }
    bool drive = path[0] != u'@';
    fs_stat status;
    const bool has_copy = host_beneath_stat(host_userdata_root(), userdata_path, &status) == 0;
    if (!has_copy && errno == EACCES) {
        // The copy, or ".userdata" itself, leads out: neither read nor written.
        LOG_E("failed to open file \"%S\" (%s)\n", path, userdata_path);
        return -libc::GUEST_EACCES;
    }
    if (has_copy) {
        int result = open_entry(file, host_userdata_root(), userdata_path, mode, true);
        if (result == 0 && write && drive) {
            host_add_path(path);
        }
        return result;
    }
    if (!write) {
        return open_entry(file, host_base_root(), base_path, mode, false);
    }
    if (base_found) {
        if (host_is_folder(base_status.mode)) {
            LOG_E("\"%S\" (%s) is a directory.\n", path, base_path);
            return -libc::GUEST_EISDIR;
        }
        // A truncating mode empties the copy at once: only the other modes need the content.
        bool truncating = mode[0] == 'w';
        if (!truncating) {
            int copied = copy_to_userdata(userdata_path, base_path);
            if (copied != 0) {
                return copied;
            }
        }
    }
    FILE* stream = host_beneath_fopen(host_userdata_root(), userdata_path, mode);
    if (stream == nullptr) {
        int result = host_failure();
        LOG_E("failed to open file \"%S\" (%s)\n", path, userdata_path);
        return result;
    }
    file->handle = reinterpret_cast<intptr_t>(stream);
    file->ops = &g_file_ops;
    if (drive) {
        host_add_path(path);
    }
    return 0;
}

// Creates the drive's folder under ".userdata" before a change of a drive path.
void make_drive_folder(const char16_t* path)
{
    if (path[0] == u'@') {
        return;
    }
    char folder[HOST_PATH_SIZE];
    libc::mkdir(host_userdata_root()); // normally there already
    if (libc::snprintf(folder, sizeof folder, "%s/%c", host_userdata_root(), static_cast<char>(path[0])) > 0) {
        host_beneath_mkdir(host_userdata_root(), folder);
    }
}

// The ".userdata" path of a change, checked to stay inside ".userdata". 0, or a negative errno.
int change_target(const char16_t* path, char* out, size_t size)
{
    if (!host_path_is_valid(path)) {
        return bad_path(path);
    }
    // A change below a base folder that leads out of the app's folder is refused as well,
    // though it would land in ".userdata".
    char base_path[HOST_PATH_SIZE];
    if (host_build_path(host_base_root(), path, base_path, sizeof base_path) != 0) {
        return bad_path(path);
    }
    if (host_beneath_check_parent(host_base_root(), base_path) != 0 && errno == EACCES) {
        LOG_E("\"%S\" (%s) leads outside the app folder\n", path, base_path);
        return -libc::GUEST_EACCES;
    }
    make_drive_folder(path);
    if (fs_userdata_path(path, out, static_cast<uint32_t>(size), false) != 0) {
        return bad_path(path);
    }
    return host_check_write_target(path, out, false);
}

void prune_path(const char16_t* path)
{
    if (path[0] == u'@') {
        return;
    }
    host_node* node = host_find_node(path);
    if (node != nullptr) {
        host_prune_node(node);
    }
}

int32_t host_file_close(fs_file* file)
{
    FILE* stream = stream_of(file);
    if (stream == nullptr) {
        return -libc::GUEST_EBADF;
    }
    int closed = libc::fclose(stream);
    file->handle = 0;
    if (closed != 0) {
        return host_failure();
    }
    if (is_write_access(file->flags) && file->path[0] != u'@') {
        tree_guard guard;
        host_node* node = host_find_node(file->path);
        if (node != nullptr) {
            bool copy = (node->stat.mode & FS_MODE_USERDATA_COPY) != 0;
            char host_path[HOST_PATH_SIZE];
            fs_stat status;
            if (host_node_path(copy ? host_userdata_root() : host_base_root(), node, host_path, sizeof host_path) ==
                    0 &&
                libc::stat(host_path, &status) == 0) {
                status.mode |= node->stat.mode & HOST_PRESENCE_BITS;
                node->stat = status;
            }
        }
    }
    return 0;
}

int64_t host_file_read(fs_file* file, void* destination, uint64_t count)
{
    FILE* stream = stream_of(file);
    if (stream == nullptr) {
        return -libc::GUEST_EBADF;
    }
    return static_cast<int64_t>(libc::fread(destination, 1, count, stream));
}

int64_t host_file_write(fs_file* file, const void* source, uint64_t count)
{
    FILE* stream = stream_of(file);
    if (stream == nullptr) {
        return -libc::GUEST_EBADF;
    }
    return static_cast<int64_t>(libc::fwrite(source, 1, count, stream));
}

int32_t host_file_flush(fs_file* file)
{
    FILE* stream = stream_of(file);
    if (stream == nullptr) {
        return -libc::GUEST_EBADF;
    }
    return libc::fflush(stream) != 0 ? host_failure() : 0;
}

int64_t host_file_seek(fs_file* file, int64_t offset, int32_t origin)
{
    FILE* stream = stream_of(file);
    if (stream == nullptr) {
        return -libc::GUEST_EBADF;
    }
    int host_origin;
    switch (origin) {
    case 0: host_origin = SEEK_SET; break;
    case 1: host_origin = SEEK_CUR; break;
    case 2: host_origin = SEEK_END; break;
    default: LOG_E("invalid seek origin %d\n", origin); return -libc::GUEST_EINVAL;
    }
    if (libc::fseeko(stream, offset, host_origin) != 0) {
        return -libc::get_errno();
    }
    int64_t position = libc::ftello(stream);
    return position < 0 ? -libc::get_errno() : position;
}

int32_t host_dir_read(fs_dir* dir, fs_dirent* entry)
{
    auto* listing = reinterpret_cast<host_listing*>(dir->handle);
    if (listing == nullptr) {
        return -libc::GUEST_EBADF;
    }
    fs_dirent buffer;
    if (!listing->userdata_done && listing->userdata != nullptr) {
        fs_dirent* found = nullptr;
        if (host_read_dir(listing->userdata, &buffer, &found) != 0) {
            return -libc::get_errno();
        }
        if (found != nullptr) {
            listing->given.insert(folded(found->name));
            *entry = *found;
            return 0;
        }
    }
    listing->userdata_done = true;
    while (listing->base != nullptr) {
        fs_dirent* found = nullptr;
        if (host_read_dir(listing->base, &buffer, &found) != 0) {
            return -libc::get_errno();
        }
        if (found == nullptr) {
            break;
        }
        // The copy under ".userdata" stands for the base entry of the same name.
        if (listing->given.count(folded(found->name)) != 0) {
            continue;
        }
        *entry = *found;
        return 0;
    }
    return -libc::GUEST_ENOENT;
}

int32_t host_dir_close(fs_dir* dir)
{
    auto* listing = reinterpret_cast<host_listing*>(dir->handle);
    if (listing == nullptr) {
        return -libc::GUEST_EBADF;
    }
    int32_t result = 0;
    if (listing->base != nullptr && libc::closedir(listing->base) != 0) {
        result = -libc::get_errno();
    }
    if (listing->userdata != nullptr && libc::closedir(listing->userdata) != 0) {
        result = -libc::get_errno();
    }
    delete listing;
    dir->handle = 0;
    return result;
}

// Asks `query` about the overlay copy of an '@' path, then about the base copy; 0 when
// either answers 0, else the guest errno of the last failure (logged as "failed to `what`").
template <typename Query>
int query_both_copies(const char16_t* path, const char* what, Query query)
{
    char userdata_path[HOST_PATH_SIZE];
    char base_path[HOST_PATH_SIZE];
    if (fs_userdata_path(path, userdata_path, sizeof userdata_path, false) != 0 ||
        host_build_path(host_base_root(), path, base_path, sizeof base_path) != 0) {
        return bad_path(path);
    }
    // An entry that leads out of its root is not asked about.
    bool refused = false;
    for (const auto& [root, host_path] : {std::pair{host_userdata_root(), static_cast<const char*>(userdata_path)},
                                          std::pair{host_base_root(), static_cast<const char*>(base_path)}}) {
        if (host_beneath_check(root, host_path) != 0) {
            refused = refused || errno == EACCES;
            continue;
        }
        if (query(host_path) == 0) {
            return 0;
        }
    }
    int result = refused ? -libc::GUEST_EACCES : -libc::get_errno();
    // A missing file is the usual answer to a program asking whether it is there.
    if (result == -libc::GUEST_ENOENT || result == -libc::GUEST_ENOTDIR) {
        LOG_D("failed to %s \"%S\" (-> %s): %s\n", what, path, base_path, host_error_text());
    } else {
        LOG_E("failed to %s \"%S\" (-> %s): %s\n", what, path, base_path, host_error_text());
    }
    return result;
}

// The tree node of a drive path; logs and returns nullptr when there is none. The caller
// holds the tree lock. A missing file is the usual answer to a program asking whether it is
// there (before creating it, for one), so the line is a debug line, not an error.
host_node* find_node_logged(const char16_t* path)
{
    host_node* node = host_find_node(path);
    if (node == nullptr) {
        LOG_D("failed to find a node for the path \"%S\"\n", path != nullptr ? path : u"");
    }
    return node;
}

// The answer for a drive path the tree does not hold: -13 when the host entry is there but
// leads out of the app's folders (the tree leaves such entries out), else -2.
int missing_node_result(const char16_t* path)
{
    char host_path[HOST_PATH_SIZE];
    for (const char* root : {host_base_root(), host_userdata_root()}) {
        if (host_path_is_valid(path) && host_build_path(root, path, host_path, sizeof host_path) == 0 &&
            host_beneath_check(root, host_path) != 0 && errno == EACCES) {
            return -libc::GUEST_EACCES;
        }
    }
    return -libc::GUEST_ENOENT;
}

} // namespace

int host_fs_init(const char* base_path)
{
    if (base_path == nullptr) {
        LOG_E("no base folder\n");
        return -1;
    }
    tree_guard guard;
    host_set_roots(base_path);
    host_tree_build();
    return 0;
}

int host_open(fs_file* file)
{
    const char* mode = fs_open_mode(file);
    if (mode == nullptr) {
        LOG_E("invalid mode 0x%08x\n", file->flags);
        return -libc::GUEST_EINVAL;
    }
    if (!host_path_is_valid(file->path)) {
        return bad_path(file->path);
    }
    bool write = is_write_access(file->flags);
    tree_guard guard;
    host_node* node = file->path[0] != u'@' ? host_find_node(file->path) : nullptr;
    if (node != nullptr && (!write || (node->stat.mode & FS_MODE_USERDATA_COPY) != 0)) {
        return open_by_node(file, node, mode);
    }
    return open_by_overlay(file, mode, write);
}

int host_opendir(fs_dir* dir)
{
    const char16_t* path = dir->path;
    if (!host_path_is_valid(path)) {
        return bad_path(path);
    }
    char base_path[HOST_PATH_SIZE];
    if (host_build_path(host_base_root(), path, base_path, sizeof base_path) != 0) {
        return bad_path(path);
    }
    char userdata_path[HOST_PATH_SIZE];
    if (fs_userdata_path(path, userdata_path, sizeof userdata_path, false) != 0) {
        LOG_E("failed to get the userdata path of \"%S\"\n", path);
        return -libc::GUEST_EINVAL;
    }
    // Neither folder may lead out of its root; one that does refuses the whole listing.
    for (const auto& [root, host_path] : {std::pair{host_base_root(), base_path},
                                          std::pair{host_userdata_root(), userdata_path}}) {
        if (host_beneath_check(root, host_path) != 0 && errno == EACCES) {
            LOG_E("failed to open directory \"%S\" (-> %s): %s\n", path, host_path, host_error_text());
            return -libc::GUEST_EACCES;
        }
    }
    libc::dir* base = libc::opendir(base_path);
    int base_error = base == nullptr ? libc::get_errno() : 0;
    const char* base_text = base == nullptr ? host_error_text() : "";
    libc::dir* userdata = libc::opendir(userdata_path);
    if (base == nullptr && userdata == nullptr) {
        LOG_E("failed to open directory \"%S\" (-> %s): %s\n", path, base_path, base_text);
        return -base_error;
    }
    auto* listing = new (std::nothrow) host_listing{base, userdata, false, {}};
    if (listing == nullptr) {
        if (base != nullptr) {
            libc::closedir(base);
        }
        if (userdata != nullptr) {
            libc::closedir(userdata);
        }
        LOG_E("failed to allocate a listing\n");
        return -libc::GUEST_ENOMEM;
    }
    dir->handle = reinterpret_cast<intptr_t>(listing);
    dir->ops = &g_dir_ops;
    return 0;
}

int host_access(const char16_t* path, int mode)
{
    if (mode != 0 && mode != 2 && mode != 4 && mode != 6) {
        LOG_E("invalid access mode %d\n", mode);
        return -libc::GUEST_EINVAL;
    }
    if (path != nullptr && path[0] == u'@') {
        return query_both_copies(path, "access", [mode](const char* host_path) { return libc::access(host_path, mode); });
    }
    tree_guard guard;
    host_node* node = find_node_logged(path);
    if (node == nullptr) {
        return missing_node_result(path);
    }
    uint32_t wanted = ((mode & 4) != 0 ? FS_MODE_READABLE : 0u) | ((mode & 2) != 0 ? FS_MODE_WRITABLE : 0u);
    return (node->stat.mode & wanted) == wanted ? 0 : -libc::GUEST_EACCES;
}

int host_stat(const char16_t* path, fs_stat* stat)
{
    if (path != nullptr && path[0] == u'@') {
        return query_both_copies(path, "get file status",
                                 [stat](const char* host_path) { return libc::stat(host_path, stat); });
    }
    tree_guard guard;
    host_node* node = find_node_logged(path);
    if (node == nullptr) {
        return missing_node_result(path);
    }
    *stat = node->stat;
    return 0;
}

int host_statfs(const char16_t* path, fs_statfs* statfs)
{
    return query_both_copies(path, "get fs status",
                             [statfs](const char* host_path) { return libc::statfs(host_path, statfs); });
}

int host_mkdir(const char16_t* path)
{
    char host_path[HOST_PATH_SIZE];
    int checked = change_target(path, host_path, sizeof host_path);
    if (checked != 0) {
        return checked;
    }
    tree_guard guard;
    if (libc::mkdir(host_path) != 0) {
        int error = libc::get_errno();
        if (error == libc::GUEST_EEXIST) {
            return -libc::GUEST_EEXIST;
        }
        LOG_E("failed to create directory \"%S\" (-> %s): %s\n", path, host_path, host_error_text());
        return -error;
    }
    if (path[0] != u'@') {
        host_add_path(path);
    }
    return 0;
}

int host_remove(const char16_t* path)
{
    char host_path[HOST_PATH_SIZE];
    if (host_path_is_valid(path) && host_path_is_root(path)) {
        LOG_E("failed to remove file \"%S\" (-> %s): %s\n", path, host_userdata_root(), libc::strerror(EISDIR));
        return -libc::GUEST_EACCES;
    }
    int checked = change_target(path, host_path, sizeof host_path);
    if (checked != 0) {
        return checked;
    }
    tree_guard guard;
    fs_stat status;
    if (libc::stat(host_path, &status) == 0 && host_is_folder(status.mode)) {
        // The runtime library removes files only; folders go through rmdir.
        LOG_E("failed to remove file \"%S\" (-> %s): %s\n", path, host_path, libc::strerror(EISDIR));
        return -libc::GUEST_EACCES;
    }
    if (libc::remove(host_path) != 0) {
        int result = host_failure();
        LOG_E("failed to remove file \"%S\" (-> %s): %s\n", path, host_path, host_error_text());
        return result;
    }
    prune_path(path);
    return 0;
}

int host_rename(const char16_t* old_path, const char16_t* new_path)
{
    char old_host[HOST_PATH_SIZE];
    char new_host[HOST_PATH_SIZE];
    if ((host_path_is_valid(old_path) && host_path_is_root(old_path)) ||
        (host_path_is_valid(new_path) && host_path_is_root(new_path))) {
        // A drive (or the overlay itself) never moves, nor is replaced.
        LOG_E("failed to rename file \"%S\"(%s) -> \"%S\"(%s)\n", old_path, host_userdata_root(), new_path,
              host_userdata_root());
        return -libc::GUEST_EACCES;
    }
    int checked = change_target(old_path, old_host, sizeof old_host);
    if (checked == 0) {
        checked = change_target(new_path, new_host, sizeof new_host);
    }
    if (checked != 0) {
        return checked;
    }
    tree_guard guard;
    fs_stat status;
    if (libc::strcmp(old_host, new_host) == 0) {
        // The same entry: nothing moves, and the node must not be forgotten.
        if (libc::stat(old_host, &status) == 0) {
            return 0;
        }
        LOG_E("failed to rename file \"%S\"(%s) -> \"%S\"(%s)\n", old_path, old_host, new_path, new_host);
        return -libc::GUEST_ENOENT;
    }
    // The runtime library's rename never replaces an existing entry; the host's would.
    if (libc::stat(new_host, &status) == 0) {
        LOG_E("failed to rename file \"%S\"(%s) -> \"%S\"(%s)\n", old_path, old_host, new_path, new_host);
        return -libc::GUEST_EACCES;
    }
    if (libc::rename(old_host, new_host) != 0) {
        int result = host_failure();
        LOG_E("failed to rename file \"%S\"(%s) -> \"%S\"(%s)\n", old_path, old_host, new_path, new_host);
        return result;
    }
    if (new_path[0] != u'@') {
        host_add_path(new_path);
    }
    prune_path(old_path);
    return 0;
}

int host_rmdir(const char16_t* path)
{
    char host_path[HOST_PATH_SIZE];
    if (host_path_is_valid(path) && host_path_is_root(path)) {
        // A drive (or the overlay itself) is never removed.
        LOG_E("failed to remove directory \"%S\" (-> %s): %s\n", path, host_userdata_root(), libc::strerror(EACCES));
        return -libc::GUEST_EACCES;
    }
    int checked = change_target(path, host_path, sizeof host_path);
    if (checked != 0) {
        return checked;
    }
    tree_guard guard;
    if (libc::rmdir(host_path) != 0) {
        int result = -libc::get_errno();
        LOG_E("failed to remove directory \"%S\" (-> %s): %s\n", path, host_path, host_error_text());
        return result;
    }
    prune_path(path);
    return 0;
}

} // namespace ruk::vm
