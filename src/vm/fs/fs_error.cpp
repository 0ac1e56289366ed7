// The Windows error codes of the file layer's failures.
#include "platform/libc.h"
#include "ruk/win32/error.h"
#include "vm/fs/fs.h"

namespace ruk::vm {

// A stateless switch turns a positive errno in guest numbering into a Windows code; a host errno
// has to go through libc::errno_from_host first.
uint32_t fs_win32_error(int guest_errno)
{
    switch (guest_errno) {
    case libc::GUEST_ENOENT: return win32::ERROR_FILE_NOT_FOUND;
    case libc::GUEST_ENOTDIR: return win32::ERROR_PATH_NOT_FOUND;
    case libc::GUEST_EMFILE: return win32::ERROR_TOO_MANY_OPEN_FILES;
    // Two errnos share this code, so the mapping cannot be reversed.
    case libc::GUEST_EACCES:
    case libc::GUEST_EISDIR: return win32::ERROR_ACCESS_DENIED;
    case libc::GUEST_EBADF: return win32::ERROR_INVALID_HANDLE;
    case libc::GUEST_ENOMEM: return win32::ERROR_NOT_ENOUGH_MEMORY;
    case libc::GUEST_EOPNOTSUPP: return win32::ERROR_NOT_SUPPORTED;
    case libc::GUEST_EINVAL: return win32::ERROR_INVALID_PARAMETER;
    case libc::GUEST_ENOSPC: return win32::ERROR_DISK_FULL;
    case libc::GUEST_EILSEQ: return win32::ERROR_INVALID_NAME;
    case libc::GUEST_ENOTEMPTY: return win32::ERROR_DIR_NOT_EMPTY;
    case libc::GUEST_EEXIST: return win32::ERROR_ALREADY_EXISTS;
    // fs_real_path sets ERANGE when the normalised path does not fit, hence a file name error.
    case libc::GUEST_ERANGE: return win32::ERROR_FILENAME_EXCED_RANGE;
    case libc::GUEST_ECANCELED: return win32::ERROR_OPERATION_ABORTED;
    // Zero and negated back-end results land here too: -2 does not match ENOENT's 2.
    default: return win32::ERROR_GEN_FAILURE;
    }
}

} // namespace ruk::vm
