/*
 * Keeps an error number per thread and translates host values to the guest's numbering, apart from
 * the host's own errno.
 */
#include "platform/libc/errno.h"

#include <cerrno>

namespace ruk::libc {

namespace {
thread_local int thread_errno = 0;
} // namespace

int* errno_location()
{
    return &thread_errno;
}

int errno_from_host(int host_errno)
{
    switch (host_errno) {
    case ENOENT: return GUEST_ENOENT;
    case EBADF: return GUEST_EBADF;
    case ENOMEM: return GUEST_ENOMEM;
    // Three host causes share one guest number: a read-only file system (EROFS) also gives 13.
    case EACCES:
    case EPERM:
    case EROFS: return GUEST_EACCES;
    case EEXIST: return GUEST_EEXIST;
    case ENOTDIR: return GUEST_ENOTDIR;
    case EISDIR: return GUEST_EISDIR;
    case EMFILE:
    case ENFILE: return GUEST_EMFILE;
    case ENOSPC: return GUEST_ENOSPC;
    case ERANGE:
    case ENAMETOOLONG: return GUEST_ERANGE;
    case ENOTEMPTY: return GUEST_ENOTEMPTY;
    case EILSEQ: return GUEST_EILSEQ;
    case ECANCELED: return GUEST_ECANCELED;
    case EOPNOTSUPP: return GUEST_EOPNOTSUPP;
    // Zero lands here too and becomes 22, so convert only after a failure.
    default: return GUEST_EINVAL;
    }
}

int set_errno_from_host()
{
    int value = errno_from_host(errno);
    thread_errno = value;
    return value;
}

} // namespace ruk::libc
