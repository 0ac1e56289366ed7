// The app-package back end's own routines: the file and listing operations it stores in
// the file layer's records, the package's error mapping and its ".userdata" paths.
#pragma once

#include "vm/fs/fs_backend.h"

#include <cstdint>

struct zip_error;

namespace ruk::vm {

constexpr uint32_t ZIP_FS_PATH_SIZE = 1024;
// Name of the environment variable that holds the package password (none by default).
constexpr const char ZIP_FS_PASSWORD_VARIABLE[] = "PONDLE_PACKAGE_PASSWORD";
// Name of the environment variable that bounds, in MiB, the copy of one entry into
// ".userdata" when the app first opens it for writing.
constexpr const char ZIP_FS_COPY_LIMIT_VARIABLE[] = "PONDLE_PACKAGE_COPY_LIMIT_MB";
constexpr uint64_t ZIP_FS_COPY_LIMIT_DEFAULT_MB = 512;
// Entries up to this size are read through once (their CRC and size checked) when first
// opened for reading; larger ones are checked when a read reaches their end.
constexpr uint64_t ZIP_FS_VERIFY_ON_OPEN_MAX = 64ull << 20;

int32_t zip_fs_file_close(fs_file* file);
int64_t zip_fs_file_read(fs_file* file, void* destination, uint64_t count);
int64_t zip_fs_file_write(fs_file* file, const void* source, uint64_t count);
int32_t zip_fs_file_flush(fs_file* file);
int64_t zip_fs_file_seek(fs_file* file, int64_t offset, int32_t origin);

int32_t zip_fs_dir_close(fs_dir* dir);
int32_t zip_fs_dir_read(fs_dir* dir, fs_dirent* entry);

// With for_host: the host path under ".userdata" (creating the drive's folder there);
// without: the archive entry name. 0, or -1 when the path cannot be converted.
int zip_fs_userdata_path(const char16_t* path, char* output, uint32_t capacity, bool for_host);

// The open archive's current error as a positive errno value (guest numbering).
int zip_errno();
// The same mapping for any libzip error record (NULL: EINVAL).
int zip_errno_of(const zip_error* error);

// Closes the package, if one is open. The VM keeps it open until it ends; tests that
// mount several packages in turn call this in between.
void zip_fs_unmount();

} // namespace ruk::vm
