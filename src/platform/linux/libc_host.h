// The host side of the standard-library layer on Linux: guest-memory reservation
// primitives, host files and folders, disk space, the clock, yielding and host threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ruk::libc {

// Guest-memory reservation primitives. Protection kinds: 0 no access, 1 read-only, 2 read-write.
void* page_reserve(void* address_hint, size_t size);
int page_commit(void* address, size_t size, int protection);
int page_decommit(void* address, size_t size);
int page_release(void* start);
size_t get_page_size();

// The status of a host entry: its type, the owner's permissions, size and times (seconds
// since 1970-01-01 UTC). The file layer keeps these records as they are.
enum file_mode : uint32_t {
    FILE_MODE_EXECUTABLE = 0x100,
    FILE_MODE_WRITABLE = 0x200,
    FILE_MODE_READABLE = 0x400,
    FILE_MODE_CHARACTER_DEVICE = 0x20000,
    FILE_MODE_DIRECTORY = 0x40000,
    FILE_MODE_REGULAR = 0x100000,
};
struct file_status {
    uint32_t mode; // file_mode bits
    uint64_t size; // bytes
    int64_t access_time;
    int64_t modification_time;
    int64_t creation_time;
};

// The status of a host volume.
struct volume_status {
    uint64_t block_size;    // bytes
    uint64_t fragment_size; // bytes; the block size where the host reports one size
    uint64_t total_blocks;
    uint64_t free_blocks;
};

// One entry of a host folder listing: its name as the host spells it (the host's multibyte
// encoding), then its status.
constexpr size_t DIR_NAME_SIZE = 256;
struct dir_entry {
    char name[DIR_NAME_SIZE];
    file_status stat;
};

// Host files and folders. Paths are host paths ('/' separators, UTF-8 names). Every
// operation returns 0 (or a handle) on success and -1 (or none) with errno on failure.
int access(const char* path, int mode);
int mkdir(const char* path, int mode = 0); // the mode is ignored
int rmdir(const char* path);
// Type (folder, regular file or character device) and the owner's permission bits; any
// other type fails with EACCES.
int stat(const char* path, file_status* out);
// The status of an open descriptor (one opened with O_PATH too).
int fstat(int fd, file_status* out);
// Status of the volume that holds the host path. A path that begins with a drive letter
// ("c:...") is no host path on Linux and fails with EINVAL.
int statfs(const char* path, volume_status* out);
int get_disk_free_space(const char* path, uint64_t* capacity, uint64_t* free_bytes);

// A host folder listing, in host memory. "." and ".." are listed like any other entry.
constexpr size_t DIR_PATTERN_SIZE = 256;
struct dir {
    char pattern[DIR_PATTERN_SIZE]; // the folder path, "/" and "*"
    int64_t search_handle;          // the host's open listing, -1 until the first read
};
// None with ENOTDIR when the path is no folder, ERANGE when it does not fit the pattern.
dir* opendir(const char* path);
// 0 with *entry pointing at the filled buffer; 0 with *entry none (errno ENOENT) at the
// end of the listing; -1 on another failure.
int readdir(dir* handle, dir_entry* buffer, dir_entry** entry);
// Ends the listing and frees the handle; the result of ending the listing (0 when none began).
int closedir(dir* handle);

int fseeko(FILE* stream, int64_t offset, int origin);
int64_t ftello(FILE* stream);
int ftruncate(int descriptor, int64_t length);
// Compares ignoring the case of ASCII letters.
int stricmp(const char* a, const char* b);

// Guest paths ignore case while Linux names do not. Resolves a host path against what
// exists, matching each component against its folder's entries without regard to ASCII
// case (an exact match wins). A missing last component is kept as given (a file about to
// be made). Returns out, or none: ENOENT when a folder on the way is missing, ERANGE when
// out is too small.
char* resolve_path_nocase(const char* path, char* out, size_t out_size);

// Time and threads.
// Named apart from the host's timespec so that code in this namespace still sees that one.
struct timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
};
// Clock 0 only: a monotonic time (not the calendar time); another id fails with EINVAL.
int clock_gettime(int clock_id, timespec64* out);
int sched_yield();

} // namespace ruk::libc

namespace ruk::platform {

// Host threads are never killed from outside: one may hold a lock the rest of the program
// needs. Guest threads are stopped cooperatively by the thread layer; this only logs.
void platform_terminate_thread(uint32_t host_thread_id);

} // namespace ruk::platform
