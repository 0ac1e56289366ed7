// Records that the file layer shares with its back ends and with the host layer: entry
// status, folder entries, volume status, and the mode bits they carry.
#pragma once

#include <cstdint>

namespace ruk::vm {

// Mode bits of an entry. The type lives in FS_MODE_TYPE_MASK; permissions are the owner's.
enum fs_mode : uint32_t {
    FS_MODE_EXECUTABLE = 0x100,
    FS_MODE_WRITABLE = 0x200,
    FS_MODE_READABLE = 0x400,
    FS_MODE_CHARACTER_DEVICE = 0x20000,
    FS_MODE_DIRECTORY = 0x40000,
    FS_MODE_REGULAR = 0x100000,
    FS_MODE_TYPE_MASK = 0x1F0000,
    // Presence marks of the host-folder back end: a copy exists under ".userdata", and the
    // mount-time listing met the entry both in the base folder and under ".userdata".
    FS_MODE_USERDATA_COPY = 0x40000000,
    FS_MODE_IN_BOTH_TREES = 0x80000000,
};

// Capacity of a name or path in UTF-16 code units, terminator included.
constexpr uint32_t FS_PATH_UNITS = 260;

// Status of an entry; times are seconds since 1970-01-01 UTC.
struct fs_stat {
    uint32_t mode; // fs_mode bits
    uint64_t size; // bytes
    int64_t access_time;
    int64_t modification_time;
    int64_t creation_time;
};

// One entry of a folder listing: its own name (without the folder), then its status.
struct fs_dirent {
    char16_t name[FS_PATH_UNITS];
    fs_stat stat;
};

// Status of a volume.
struct fs_statfs {
    uint64_t block_size;    // bytes
    uint64_t fragment_size; // bytes; the block size where the host reports one size
    uint64_t total_blocks;
    uint64_t free_blocks;
};

} // namespace ruk::vm
