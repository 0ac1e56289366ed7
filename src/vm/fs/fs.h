// The file layer: files and folders addressed by guest paths with drive letters.
// Only what start-up needs is declared until the file layer itself is built.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct fs_context;
struct fs_file;

// Open flags, in the runtime library's encoding.
enum fs_open_flag : uint32_t {
    FS_O_RDONLY = 0x0,
    FS_O_WRONLY = 0x1,
    FS_O_RDWR = 0x2,
    FS_O_APPEND = 0x8,
    FS_O_CREAT = 0x100,
    FS_O_TRUNC = 0x200,
    FS_O_TEXT = 0x4000,
    FS_O_BINARY = 0x8000,
};

int fs_init(const char* base_path);
fs_file* fs_open(fs_context* context, const char16_t* path, uint32_t flags);
int fs_close(fs_file* file);
int fs_eof(fs_file* file);
char* fs_gets(fs_file* file, char* buffer, int size);

} // namespace ruk::vm
