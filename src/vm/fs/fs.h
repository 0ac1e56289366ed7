// The file layer: files and folders addressed by guest paths with drive letters ("c:",
// and "@:" for the app's own folder or package). Every operation goes through the back
// end chosen at start-up. Results follow the guest runtime library: 0, a count or a
// pointer on success; -1 or NULL with errno (guest numbering) on failure.
//
// A context argument may be NULL for the global context (the VM's own reads), except
// where said otherwise.
#pragma once

#include "vm/fs/fs_types.h"

#include <cstdint>

namespace ruk::vm {

struct fs_context;
struct fs_file;
struct fs_dir;
struct heap_context;

// Open flags, in the runtime library's encoding. One of FS_O_TEXT and FS_O_BINARY must be set.
enum fs_open_flag : uint32_t {
    FS_O_RDONLY = 0x0,
    FS_O_WRONLY = 0x1,
    FS_O_RDWR = 0x2,
    FS_O_ACCESS_MASK = 0x3,
    FS_O_APPEND = 0x8,
    FS_O_CREAT = 0x100,
    FS_O_TRUNC = 0x200,
    FS_O_TEXT = 0x4000,
    FS_O_BINARY = 0x8000,
};

// Access modes of fs_access.
enum fs_access_mode : int {
    FS_ACCESS_EXISTS = 0,
    FS_ACCESS_WRITE = 2,
    FS_ACCESS_READ = 4,
    FS_ACCESS_READ_WRITE = 6,
};

// Seek origins.
enum fs_seek_origin : int {
    FS_SEEK_SET = 0,
    FS_SEEK_CUR = 1,
    FS_SEEK_END = 2,
};

// Start-up: the "fs" heap, the back end for the app's base folder (a narrow host path),
// the global context (current folder "c:\") and an empty registry store.
int fs_init(const char* base_path);
heap_context* fs_get_heap();

// A process's context (host memory), its current folder set from an absolute guest path.
fs_context* fs_create_context(const char16_t* current_folder);
int fs_chdir(fs_context* context, const char16_t* path);

// Normalises a guest path into output (FS_PATH_UNITS code units): drive character in lower
// case, ':', the separator, components joined by the separator, ASCII letters in lower
// case, no "." or ".." (".." stops at the drive's root), no trailing blanks or dots.
// Relative paths start from the context's current folder. -1 with errno EINVAL for a bad
// path, ERANGE when the result does not fit, EILSEQ for a broken UTF-16 sequence.
int fs_real_path(fs_context* context, const char16_t* path, char16_t* output, char16_t separator);
// 0 when the name matches the wildcard pattern ('*', '?', ASCII letters in either case).
int fs_match_pattern(const char16_t* name, const char16_t* pattern);

fs_file* fs_open(fs_context* context, const char16_t* path, uint32_t flags);
int fs_close(fs_file* file);
int64_t fs_read(fs_file* file, void* buffer, uint64_t count);
int64_t fs_write(fs_file* file, const void* data, uint64_t count);
int fs_seek(fs_file* file, int64_t offset, int origin);
int64_t fs_tell(fs_file* file);
int fs_eof(fs_file* file);
int fs_flush(fs_file* file);
char* fs_gets(fs_file* file, char* buffer, int size);
const char* fs_puts(fs_file* file, const char* string);
int fs_fstat(fs_file* file, fs_stat* stat);

// No lock. fs_get_file hands out free slots and slot 0 as well (callers test the slot);
// NULL for an index outside 0 to 255.
fs_file* fs_get_file(fs_context* context, int32_t index);
int32_t fs_get_index(const fs_file* file);
uint32_t fs_get_flags(const fs_file* file);

// Folder listings. A NULL pattern or "*.*" lists every entry, a pattern with '*' or '?'
// the entries that match it, and any other pattern names one entry of the folder. At most
// three listings per context are open at once.
fs_dir* fs_opendir(fs_context* context, const char16_t* path, const char16_t* pattern);
int fs_readdir(fs_dir* dir, fs_dirent* entry);
int fs_closedir(fs_dir* dir);

int fs_access(fs_context* context, const char16_t* path, int mode);
int fs_stat_path(fs_context* context, const char16_t* path, fs_stat* stat);
int fs_statfs_path(fs_context* context, const char16_t* path, fs_statfs* statfs);
int fs_mkdir(fs_context* context, const char16_t* path);
int fs_remove(fs_context* context, const char16_t* path);
int fs_rmdir(fs_context* context, const char16_t* path);
int fs_rename(fs_context* context, const char16_t* old_path, const char16_t* new_path);

// The Windows error code for a failure of the layer (its errno, guest numbering):
// ENOENT ERROR_FILE_NOT_FOUND, EACCES ERROR_ACCESS_DENIED, ENOSPC ERROR_DISK_FULL, and so
// on; ERROR_GEN_FAILURE for a value without its own code.
uint32_t fs_win32_error(int guest_errno);

} // namespace ruk::vm
