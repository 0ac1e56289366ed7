// Records that the file layer shares with its back ends and with the host layer: entry
// status, folder entries, volume status, and the mode bits they carry.
#pragma once

#include "platform/libc.h"

#include <cstdint>

namespace ruk::vm {

// Mode bits of an entry. The type lives in FS_MODE_TYPE_MASK; permissions are the owner's.
enum fs_mode : uint32_t {
    FS_MODE_EXECUTABLE = libc::FILE_MODE_EXECUTABLE,
    FS_MODE_WRITABLE = libc::FILE_MODE_WRITABLE,
    FS_MODE_READABLE = libc::FILE_MODE_READABLE,
    FS_MODE_CHARACTER_DEVICE = libc::FILE_MODE_CHARACTER_DEVICE,
    FS_MODE_DIRECTORY = libc::FILE_MODE_DIRECTORY,
    FS_MODE_REGULAR = libc::FILE_MODE_REGULAR,
    FS_MODE_TYPE_MASK = 0x1F0000,
    // Presence marks of the host-folder back end: a copy exists under ".userdata", and the
    // mount-time listing met the entry both in the base folder and under ".userdata".
    FS_MODE_USERDATA_COPY = 0x40000000,
    FS_MODE_IN_BOTH_TREES = 0x80000000,
};

// Capacity of a name or path in UTF-16 code units, terminator included.
constexpr uint32_t FS_PATH_UNITS = 260;

// Status of an entry (fs_mode bits, size, times in seconds since 1970-01-01 UTC): the host
// layer's record, which the back ends fill and pass on as it is.
using fs_stat = libc::file_status;

// One entry of a folder listing: its own name (without the folder), then its status.
struct fs_dirent {
    char16_t name[FS_PATH_UNITS];
    fs_stat stat;
};

// Status of a volume.
using fs_statfs = libc::volume_status;

} // namespace ruk::vm
