// The file layer's records shared with its back ends, and the back-end interface: the
// legacy disk image, the app package and the host folder tree each implement it.
// Back-end results: 0, a count or a position on success; a negative errno value (guest
// numbering: -2 ENOENT, -9 EBADF, -13 EACCES, -22 EINVAL, -130 EOPNOTSUPP ...) on failure.
#pragma once

#include "vm/fs/fs.h"
#include "vm/fs/fs_types.h"

#include <cstdint>

namespace ruk::vm {

struct heap_context;
struct fs_file;
struct fs_dir;

// An open file's operations, one table per back end.
struct fs_file_ops {
    int32_t (*close)(fs_file* file);
    int64_t (*read)(fs_file* file, void* destination, uint64_t count);
    int64_t (*write)(fs_file* file, const void* source, uint64_t count);
    int32_t (*flush)(fs_file* file);
    int64_t (*seek)(fs_file* file, int64_t offset, int32_t origin); // origin 0 start, 1 current, 2 end
};

// An open listing's operations: read gives 0 with the next entry, -2 after the last one.
struct fs_dir_ops {
    int32_t (*close)(fs_dir* dir);
    int32_t (*read)(fs_dir* dir, fs_dirent* entry);
};

constexpr uint32_t FS_FILE_SLOTS = 256; // slot 0 is never handed out
constexpr uint32_t FS_DIR_SLOTS = 4;    // slot 0 is never handed out
constexpr uint32_t FS_BUFFER_SIZE = 65536;
constexpr uint32_t FS_STATE_EOF = 0x1;

// A file slot of its context; free while ops is NULL.
struct fs_file {
    int32_t slot;
    fs_context* context;
    uint32_t flags; // open flags (fs_open_flag)
    uint32_t state; // FS_STATE_EOF
    const fs_file_ops* ops;
    int64_t position;
    uint8_t* buffer; // FS_BUFFER_SIZE bytes, allocated at open
    int64_t buffer_offset;
    uint64_t buffer_length;
    char16_t path[FS_PATH_UNITS]; // normalised, '/' separators
    intptr_t handle;              // belongs to the back end
};

// A listing slot; free while ops is NULL.
struct fs_dir {
    int32_t slot;
    const fs_dir_ops* ops;
    char16_t path[FS_PATH_UNITS];    // normalised folder path ending with '/'
    char16_t pattern[FS_PATH_UNITS]; // empty: every entry
    uint8_t listing;                 // 1: the back end lists the folder; 0: single-entry mode
    intptr_t handle;                 // the back end's listing record
};

// Contexts, with their slots, live in host memory: slots hold operation tables, buffers
// and back-end records that guest code must never be able to overwrite. Nothing of a
// context is handed to the guest by address.
struct fs_context {
    char16_t current_folder[FS_PATH_UNITS];
    fs_file files[FS_FILE_SLOTS];
    fs_dir dirs[FS_DIR_SLOTS];
};

// The file layer's heap in guest memory: only for data that holds no host pointer (the
// registry store's byte values).
heap_context* fs_get_heap();

// The file-system mutex: one plain (non-recursive) host mutex over open files, listings,
// current folders, the back ends' mutable state and the registry store. Taken before the
// memory lock, never inside it.
void fs_lock();
void fs_unlock();

// Dispatch to the active back end (chosen once at start-up).
int fs_backend_init(const char* base_path);
int fs_backend_open(fs_file* file);
int fs_backend_opendir(fs_dir* dir);
int fs_backend_access(const char16_t* path, int mode);
int fs_backend_stat(const char16_t* path, fs_stat* stat);
int fs_backend_statfs(const char16_t* path, fs_statfs* statfs);
int fs_backend_mkdir(const char16_t* path);
int fs_backend_remove(const char16_t* path);
int fs_backend_rename(const char16_t* old_path, const char16_t* new_path);
int fs_backend_rmdir(const char16_t* path);

// File object operations, called with the file-system mutex held.
int64_t fs_file_read(fs_file* file, void* destination, uint64_t count);
int64_t fs_file_write(fs_file* file, const void* source, uint64_t count);
int64_t fs_file_seek(fs_file* file, int64_t offset, int32_t origin);
int32_t fs_file_flush(fs_file* file);
int32_t fs_file_close(fs_file* file);
int32_t fs_dir_read(fs_dir* dir, fs_dirent* entry);
int32_t fs_dir_close(fs_dir* dir);

// Shared by the host and package back ends.
const char* fs_open_mode(const fs_file* file);
int fs_userdata_path(const char16_t* path, char* buffer, uint32_t capacity, bool create_folders);

// The host-folder back end.
int host_fs_init(const char* base_path);
int host_access(const char16_t* path, int mode);
int host_open(fs_file* file);
int host_opendir(fs_dir* dir);
int host_stat(const char16_t* path, fs_stat* stat);
int host_statfs(const char16_t* path, fs_statfs* statfs);
int host_mkdir(const char16_t* path);
int host_remove(const char16_t* path);
int host_rename(const char16_t* old_path, const char16_t* new_path);
int host_rmdir(const char16_t* path);

// The app-package back end.
int zip_fs_mount(const char* base_path);
int zip_fs_access(const char16_t* path, int mode);
int zip_fs_open(fs_file* file);
int zip_fs_opendir(fs_dir* dir);
int zip_fs_stat(const char16_t* path, fs_stat* stat);

// The legacy disk-image back end.
int legacy_image_mount(const char* base_path);
int legacy_image_access(const char16_t* path, int mode);
int legacy_image_open(fs_file* file);
int legacy_image_opendir(fs_dir* dir);
int legacy_image_stat(const char16_t* path, fs_stat* stat);
int legacy_image_statfs(const char16_t* path, fs_statfs* statfs);
int legacy_image_mkdir(const char16_t* path);
int legacy_image_remove(const char16_t* path);
int legacy_image_rename(const char16_t* old_path, const char16_t* new_path);
int legacy_image_rmdir(const char16_t* path);

} // namespace ruk::vm
