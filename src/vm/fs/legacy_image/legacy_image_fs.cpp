// The legacy back end: the file layer's back-end interface over the disk-image layer
// (UTF-16 guest paths, open flags and records in; narrow paths and mode texts out).
#include "platform/libc.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/legacy_image/vfs.h"
#include "vm/i18n.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

namespace lc = ruk::libc;

// The value with all 32 bits set. legacy_image_dir_close compares a listing's handle with it, so a
// handle of -1 is refused before the image layer is asked.
constexpr uint32_t invalid_slot = 0xFFFFFFFF;

// The negated errno of the legacy layer's failure; negative even if it left none.
int failure()
{
    // The legacy layer leaves a positive guest errno, while the file layer hands negative values
    // up. An errno of 2 therefore comes back as -2, and an errno of 0 or below becomes -EINVAL, so
    // that a failed call cannot be taken for success.
    int value = lc::get_errno();
    return value > 0 ? -value : -lc::GUEST_EINVAL;
}

// Guest path to the host multibyte encoding; false when it does not fit 260 bytes.
bool to_mbcs(const char16_t* path, char* out)
{
    uint32_t bytes = 0;
    if (path == nullptr || i18n_utf16_to_mbcs(&bytes, out, VFS_PATH_SIZE, path, -1) != 0) {
        lc::set_errno(lc::GUEST_EINVAL);
        return false;
    }
    return true;
}

int32_t legacy_image_file_close(fs_file* file)
{
    return vfs_close(vfs_get_context(), static_cast<int>(file->handle)) == 0 ? 0 : failure();
}

int64_t legacy_image_file_read(fs_file* file, void* destination, uint64_t count)
{
    // vfs_read tells failure by a negative result and leaves the reason in the guest errno, so
    // failure() has to run before another call can replace that value.
    int64_t result = vfs_read(vfs_get_context(), static_cast<int>(file->handle), destination, count);
    return result < 0 ? failure() : result;
}

int64_t legacy_image_file_write(fs_file* file, const void* source, uint64_t count)
{
    int64_t result = vfs_write(vfs_get_context(), static_cast<int>(file->handle), source, count);
    return result < 0 ? failure() : result;
}

int32_t legacy_image_file_flush(fs_file* file)
{
    return vfs_flush(vfs_get_context(), static_cast<int>(file->handle)) == 0 ? 0 : failure();
}

int64_t legacy_image_file_seek(fs_file* file, int64_t offset, int32_t origin)
{
    // The origins are 0 for the start, 1 for the current position and 2 for the end, as in the
    // switch of vfs_seek. They are checked here because vfs_seek hands the origin of a host stream
    // straight to fseeko.
    if (origin < 0 || origin > 2) {
        LOG_E("invalid origin %d\n", origin);
        return -lc::GUEST_EINVAL;
    }
    vfs_context* context = vfs_get_context();
    int descriptor = static_cast<int>(file->handle);
    // vfs_seek answers with success or failure alone, but fs_file_seek stores the result as the
    // file's new position, so vfs_tell fetches it. An offset of -10 from the end of a 100-byte
    // file returns 90.
    if (vfs_seek(context, descriptor, offset, origin) != 0) {
        return failure();
    }
    int64_t position = vfs_tell(context, descriptor);
    return position < 0 ? failure() : position;
}

int32_t legacy_image_dir_close(fs_dir* dir)
{
    if (static_cast<uint32_t>(dir->handle) == invalid_slot) {
        return -lc::GUEST_EINVAL;
    }
    return vfs_closedir(vfs_get_context(), static_cast<int>(dir->handle)) == 0 ? 0 : -lc::GUEST_EINVAL;
}

int32_t legacy_image_dir_read(fs_dir* dir, fs_dirent* out)
{
    // The end of the listing and a bad slot both arrive as null, and both are reported as -ENOENT.
    const vdisk_entry* entry = vfs_readdir(vfs_get_context(), static_cast<int>(dir->handle));
    if (entry == nullptr) {
        return -lc::GUEST_ENOENT;
    }
    lc::memset(out, 0, sizeof *out);
    bool folder = (entry->kind & 2) != 0;
    out->stat.mode = 0x700 | (folder ? FS_MODE_DIRECTORY : FS_MODE_REGULAR);
    // The name is copied before it is cut, because entry points into the disk's own table, where a
    // folder must keep its full path and trailing '/'.
    char name[VDISK_NAME_SIZE];
    lc::memcpy(name, entry->name, sizeof name);
    name[VDISK_NAME_SIZE - 1] = '\0';
    const char* shown = name;
    if (folder) {
        // Folder names are full paths: the listing shows the last component.
        size_t length = lc::strlen(name);
        // "C:/data/save/" loses its last '/', then strrchr finds the one before "save". Without
        // the first step the last component would come out empty.
        if (length > 0 && name[length - 1] == '/') {
            name[--length] = '\0';
        }
        const char* slash = lc::strrchr(name, '/');
        shown = slash != nullptr ? slash + 1 : name;
    }
    uint32_t units = 0;
    if (i18n_mbcs_to_utf16(&units, out->name, FS_PATH_UNITS, shown, -1) < 0) {
        return failure();
    }
    out->name[FS_PATH_UNITS - 1] = u'\0';
    out->stat.size = entry->size;
    out->stat.access_time = entry->access_time;
    out->stat.modification_time = entry->modification_time;
    out->stat.creation_time = entry->creation_time;
    return 0;
}

const fs_file_ops legacy_image_file_ops = {legacy_image_file_close, legacy_image_file_read, legacy_image_file_write, legacy_image_file_flush, legacy_image_file_seek};
const fs_dir_ops legacy_image_dir_ops = {legacy_image_dir_close, legacy_image_dir_read};

// The legacy status of a path in fs_mode terms.
int stat_path(const char16_t* path, fs_stat* out)
{
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    vfs_host_stat status;
    if (vfs_stat(vfs_get_context(), narrow, &status) != 0) {
        return failure();
    }
    lc::memset(out, 0, sizeof *out);
    // The upper four bits hold the file type, in the values that to_host_stat and vfs_stat write.
    // A mode of 0x81C0 is a regular file with 0x100, 0x80 and 0x40 set, so readable, writable and
    // executable.
    switch (status.st_mode & 0xF000) {
    case 0x2000: out->mode = FS_MODE_CHARACTER_DEVICE; break;
    case 0x4000: out->mode = FS_MODE_DIRECTORY; break;
    case 0x8000: out->mode = FS_MODE_REGULAR; break;
    default: LOG_E("invalid mode 0x%08x\n", status.st_mode); return -lc::GUEST_EINVAL;
    }
    if ((status.st_mode & 0x100) != 0) {
        out->mode |= FS_MODE_READABLE;
    }
    if ((status.st_mode & 0x80) != 0) {
        out->mode |= FS_MODE_WRITABLE;
    }
    if ((status.st_mode & 0x40) != 0) {
        out->mode |= FS_MODE_EXECUTABLE;
    }
    out->size = status.st_size;
    out->access_time = status.st_atime;
    out->modification_time = status.st_mtime;
    out->creation_time = status.st_ctime;
    return 0;
}

// The mode text for open flags; none when the combination is not supported.
const char* open_mode(const char16_t* path, uint32_t flags, int* error)
{
    *error = 0;
    uint32_t access = flags & 3;
    if (access == FS_O_RDONLY) {
        // A read-only open accepts FS_O_BINARY or FS_O_TEXT as the whole flag word. One more flag
        // makes both comparisons fail, and the combination is refused.
        return flags == FS_O_BINARY ? "rb" : flags == FS_O_TEXT ? "r" : nullptr;
    }
    if (access == 3) {
        return nullptr;
    }
    bool append = (flags & FS_O_APPEND) != 0;
    bool truncate = (flags & FS_O_TRUNC) != 0;
    if ((flags & FS_O_CREAT) == 0) {
        fs_stat status;
        // Without FS_O_CREAT the path has to exist. A "w" mode would create it, so this is tested
        // before a mode text is chosen, and the stat failure goes out through error.
        int result = stat_path(path, &status);
        if (result != 0) {
            *error = result;
            return nullptr;
        }
        if (!append && !truncate) {
            // The content is to stay. "r+b" does that for reading and writing; fopen has no such
            // mode for writing alone, hence the refusal.
            return access == FS_O_RDWR ? "r+b" : nullptr;
        }
    }
    if (append && truncate) {
        return nullptr;
    }
    if (append) {
        return access == FS_O_RDWR ? "a+b" : "ab";
    }
    if (truncate) {
        return access == FS_O_RDWR ? "w+b" : "wb";
    }
    // Reached with FS_O_CREAT but neither of the other two flags: standard fopen has no mode that
    // creates a missing file and keeps an existing one's content without appending.
    return nullptr;
}

} // namespace

int legacy_image_mount(const char* base_path)
{
    // The last argument is negative because vfs_mount refuses an index switch of 0 and above.
    vdisk* disk = vfs_mount(base_path, "rom.vfs", -1);
    if (disk == nullptr) {
        // Without an image the app simply does not use this back end; an image that is
        // there but cannot be used is an error. vfs_mount leaves the reason in errno.
        if (lc::get_errno() == lc::GUEST_ENOENT) {
            LOG_D("failed to mount VFS (base=\"%s\")\n", base_path);
        } else {
            LOG_E("failed to mount VFS (base=\"%s\")\n", base_path);
        }
        return -1;
    }
    // The shared context takes the disk over here and frees it when a later mount replaces it.
    if (vfs_init(vfs_get_context(), disk, disk->base_path) != 0) {
        LOG_E("failed to initialize VFS\n");
        return -1;
    }
    return 0;
}

int legacy_image_open(fs_file* file)
{
    int error = 0;
    const char* mode = open_mode(file->path, file->flags, &error);
    // Two refusals are told apart: error carries the stat failure of the path, while a null mode
    // without an error means unsupported flags.
    if (error != 0) {
        return error;
    }
    if (mode == nullptr) {
        LOG_E("invalid flag combination 0x%08x\n", file->flags);
        return -lc::GUEST_EINVAL;
    }
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(file->path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    int descriptor = vfs_open(vfs_get_context(), narrow, mode);
    if (descriptor < 0) {
        return failure();
    }
    // Handle and operations are set after vfs_open has succeeded, so a failed open leaves both as
    // they were.
    file->handle = descriptor;
    file->ops = &legacy_image_file_ops;
    return 0;
}

int legacy_image_opendir(fs_dir* dir)
{
    char16_t path[FS_PATH_UNITS];
    uint32_t folder_length = i18n_wcslen(dir->path);
    // An empty pattern lists everything, since vfs_strmatch accepts "*.*" for names without a dot
    // as well.
    const char16_t* pattern = dir->pattern[0] != u'\0' ? dir->pattern : u"*.*";
    uint32_t pattern_length = i18n_wcslen(pattern);
    // Folder and pattern are joined with no '/' added, so the folder has to bring its own. An
    // exact fit is refused because the terminator needs a unit too.
    if (folder_length + pattern_length >= FS_PATH_UNITS) {
        return -lc::GUEST_EINVAL;
    }
    lc::memcpy(path, dir->path, folder_length * sizeof(char16_t));
    lc::memcpy(path + folder_length, pattern, (pattern_length + 1) * sizeof(char16_t));
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    int slot = vfs_opendir(vfs_get_context(), narrow);
    if (slot < 0) {
        // EACCES is kept for a folder that leads out of the app folder; other reasons, such as a
        // missing folder or no free slot, become -EINVAL.
        return lc::get_errno() == lc::GUEST_EACCES ? -lc::GUEST_EACCES : -lc::GUEST_EINVAL;
    }
    dir->handle = slot;
    dir->ops = &legacy_image_dir_ops;
    return 0;
}

int legacy_image_access(const char16_t* path, int mode)
{
    fs_stat status;
    int result = stat_path(path, &status);
    if (result != 0) {
        return result;
    }
    // Mode 0 asks just for existence, which stat_path has answered. Otherwise each wanted bit must
    // be there: mode 6 on a file that is readable but not writable gives -EACCES.
    if (mode == 0) {
        return 0;
    }
    uint32_t wanted;
    switch (mode) {
    case 2: wanted = FS_MODE_WRITABLE; break;
    case 4: wanted = FS_MODE_READABLE; break;
    case 6: wanted = FS_MODE_READABLE | FS_MODE_WRITABLE; break;
    default: return -lc::GUEST_EINVAL;
    }
    return (status.mode & wanted) == wanted ? 0 : -lc::GUEST_EACCES;
}

int legacy_image_stat(const char16_t* path, fs_stat* stat)
{
    return stat_path(path, stat);
}

int legacy_image_statfs(const char16_t* path, fs_statfs* statfs)
{
    // A guest drive stands for the host volume of its folder; where that folder does not
    // exist (yet), the volume of the base folder.
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    vfs_context* context = vfs_get_context();
    if (context->disk == nullptr) {
        return -lc::GUEST_EINVAL;
    }
    char fullpath[VFS_PATH_SIZE];
    char host_path[VFS_HOST_PATH_SIZE];
    uint64_t total = 0;
    uint64_t free_bytes = 0;
    bool found = vfs_get_fullpath(context, fullpath, narrow) >= 0 &&
                 vfs_get_realpath(context->disk, host_path, sizeof host_path, fullpath) == 0 &&
                 lc::get_disk_free_space(host_path, &total, &free_bytes) == 0;
    if (!found && lc::get_disk_free_space(context->disk->base_path, &total, &free_bytes) != 0) {
        return -lc::GUEST_EINVAL;
    }
    lc::memset(statfs, 0, sizeof *statfs);
    statfs->block_size = 512;
    statfs->fragment_size = 512;
    // Whole blocks, rounded down: 1000000 bytes count as 1953 blocks.
    statfs->total_blocks = total / 512;
    statfs->free_blocks = free_bytes / 512;
    return 0;
}

int legacy_image_mkdir(const char16_t* path)
{
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    // vfs_mkdir can also fail with a positive errno value, so the result is compared with 0 and
    // not tested for being negative.
    return vfs_mkdir(vfs_get_context(), narrow) == 0 ? 0 : failure();
}

int legacy_image_remove(const char16_t* path)
{
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    return vfs_remove(vfs_get_context(), narrow) == 0 ? 0 : failure();
}

int legacy_image_rename(const char16_t* old_path, const char16_t* new_path)
{
    char old_narrow[VFS_PATH_SIZE];
    char new_narrow[VFS_PATH_SIZE];
    if (!to_mbcs(old_path, old_narrow) || !to_mbcs(new_path, new_narrow)) {
        return -lc::GUEST_EINVAL;
    }
    return vfs_rename(vfs_get_context(), old_narrow, new_narrow) == 0 ? 0 : failure();
}

int legacy_image_rmdir(const char16_t* path)
{
    char narrow[VFS_PATH_SIZE];
    if (!to_mbcs(path, narrow)) {
        return -lc::GUEST_EINVAL;
    }
    return vfs_rmdir(vfs_get_context(), narrow) == 0 ? 0 : failure();
}

} // namespace ruk::vm
