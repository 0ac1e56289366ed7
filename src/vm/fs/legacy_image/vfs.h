// The legacy disk-image layer: an app's drive C: (and optionally Q:) as a read-only table of
// entries in "rom.vfs", with the host folders "c" and "q" beside the image merged in. Every
// write goes to the host folders; an image file opened for update is first copied out
// (copy-on-write). The app's own drive '@' is the app folder for reading; every change
// through it lands in the app's ".userdata" folder (a file opened for update or appending
// is copied there first), and reads prefer that copy, so that the app's own files
// (config.txt, user.reg, rom.vfs) are never written. Only the legacy back end (legacy_image_fs.cpp)
// and its tests call this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ruk::vm {

constexpr uint32_t VFS_PATH_SIZE = 260;        // legacy paths, terminator included
constexpr uint32_t VFS_HOST_PATH_SIZE = 1024;  // host paths built from them
constexpr uint32_t VFS_MAX_ENTRIES = 0x8000;
constexpr uint32_t VFS_INVALID_INODE_ID = 0xFFFFFFFF;
constexpr uint32_t VFS_NO_SECTOR = 0xFFFFFFFF;
constexpr uint32_t VFS_SECTOR_SIZE = 512;
constexpr int VFS_FILE_SLOTS = 0x4000; // descriptors 1..0x3FFF
constexpr int VFS_DIR_SLOTS = 4;       // listing slots 1..3
constexpr int VFS_MMAP_SLOTS = 10;
constexpr uint32_t VFS_MMAP_CHUNK = 65536;
constexpr uint32_t VDISK_KIND_FILE = 0x80000001;
constexpr uint32_t VDISK_KIND_FOLDER = 0x80000002;
constexpr uint32_t VDISK_NAME_SIZE = 40;

// The demo mode's own folder below the app's base folder: drive C: lives here instead of
// the folder "c" beside the image, and only this folder is ever emptied.
constexpr const char VFS_DEMO_FOLDER[] = ".cache/demo-mirror";

// One entry of the image's table, exactly as stored (little-endian, 80 bytes).
struct vdisk_entry {
    char name[VDISK_NAME_SIZE]; // folders: full path with drive and trailing '/'; files: bare name
    uint32_t size;              // files: bytes; folders: name length
    uint32_t kind;
    uint32_t first_sector; // relative to the base sector; VFS_NO_SECTOR: host only
    uint32_t parent;
    int64_t access_time; // seconds since 1970
    int64_t modification_time;
    int64_t creation_time;
};
static_assert(sizeof(vdisk_entry) == 80);

inline bool vdisk_is_folder(const vdisk_entry& entry) { return (entry.kind & 0xF) == 2; }

struct vdisk {
    char base_path[VFS_PATH_SIZE]; // absolute, '/' separators
    uint32_t base_path_length;
    char image_path[VFS_HOST_PATH_SIZE];
    char drive_c_root[VFS_HOST_PATH_SIZE]; // host folder of drive C:
    char userdata_root[VFS_HOST_PATH_SIZE]; // where changes through '@' land
    uint32_t count;
    uint32_t image_count; // entries below this index come from the image itself
    uint32_t base_sector;
    uint32_t header_word16;
    vdisk_entry entries[VFS_MAX_ENTRIES];
};

struct mmap_slot {
    char path[VFS_HOST_PATH_SIZE];
    uint8_t* data;
    uint32_t length;
};

struct vfs_file {
    uint32_t inode; // image entry served without a host stream, else VFS_INVALID_INODE_ID
    char mode[4];
    uint64_t position;
    FILE* fp;    // host stream; when open, every operation uses it
    FILE* image; // image stream for reads from the entry
    mmap_slot* mirror;
    uint32_t table_index; // the file's table entry, VFS_INVALID_INODE_ID when none
    bool demo_drive_c;    // demo mode: the data lives in the memory mirror
    int last_op;          // 0 none, 1 read, 2 write: the stream needs a seek in between
    char host_path[VFS_HOST_PATH_SIZE];
    uint8_t copy_buffer[VFS_SECTOR_SIZE];
    uint8_t sector[VFS_SECTOR_SIZE];
};

struct vfs_dir_slot {
    char pattern[VFS_PATH_SIZE];
    uint32_t parent;
    uint32_t next;
};

struct vfs_context {
    char current_folder[VFS_PATH_SIZE];
    vdisk* disk;
    vfs_file* files[VFS_FILE_SLOTS];
    vfs_dir_slot dirs[VFS_DIR_SLOTS];
};

// Status of a path in the host's terms: type 0x2000/0x4000/0x8000, owner permissions
// 0x100 read, 0x80 write, 0x40 execute.
struct vfs_host_stat {
    uint32_t st_mode;
    uint64_t st_size;
    int64_t st_atime;
    int64_t st_mtime;
    int64_t st_ctime;
};

// The one context of the program.
vfs_context* vfs_get_context();

int vfs_test_vdisk(const char* image_path);
vdisk* vfs_mount(const char* base_path, const char* image_name, int index_switch);
int vfs_init(vfs_context* context, vdisk* disk, const char* current_folder);
int vfs_get_fullpath(vfs_context* context, char* out, const char* path);
// The host path of a normalised path; an '@' path names the app folder's entry.
int vfs_get_realpath(const vdisk* disk, char* out, size_t out_size, const char* fullpath);

int vfs_open(vfs_context* context, const char* path, const char* mode);
int vfs_close(vfs_context* context, int descriptor);
int64_t vfs_read(vfs_context* context, int descriptor, void* buffer, size_t count);
int64_t vfs_write(vfs_context* context, int descriptor, const void* data, size_t count);
int vfs_flush(vfs_context* context, int descriptor);
int vfs_seek(vfs_context* context, int descriptor, int64_t offset, int origin);
int64_t vfs_tell(vfs_context* context, int descriptor);

int vfs_stat(vfs_context* context, const char* path, vfs_host_stat* out);
int vfs_mkdir(vfs_context* context, const char* path);
int vfs_rmdir(vfs_context* context, const char* path);
int vfs_remove(vfs_context* context, const char* path);
int vfs_rename(vfs_context* context, const char* old_path, const char* new_path);

int vfs_opendir(vfs_context* context, const char* path);
const vdisk_entry* vfs_readdir(vfs_context* context, int slot);
int vfs_closedir(vfs_context* context, int slot);
int vfs_strmatch(const char* pattern, const char* name);

mmap_slot* fopen_mmap(const char* host_path);
int fwrite_mmap(const void* data, size_t count, mmap_slot* slot, uint64_t position);

// Whether a mount ran in demo mode (stays set).
bool vfs_is_demo();

} // namespace ruk::vm
