// Stand-in for the file layer.
#include "stubs/stub.h"
#include "platform/libc.h"
#include "vm/fs/fs.h"

namespace ruk::vm {

// No file can be opened here: fs_open fails with GUEST_ENOENT, and calls on a file fail as on a
// bad handle.
int fs_init(const char* base_path)
{
    STUB_MISSING("fs_init");
    return -1;
}

fs_file* fs_open(fs_context* context, const char16_t* path, uint32_t flags)
{
    STUB_MISSING("fs_open");
    libc::set_errno(libc::GUEST_ENOENT);
    return nullptr;
}

int fs_close(fs_file* file)
{
    libc::set_errno(libc::GUEST_EBADF);
    return -1;
}

// Reports the end at once, so a loop that reads until the end stops.
int fs_eof(fs_file* file)
{
    return 1;
}

char* fs_gets(fs_file* file, char* buffer, int size)
{
    libc::set_errno(libc::GUEST_EBADF);
    return nullptr;
}

} // namespace ruk::vm
