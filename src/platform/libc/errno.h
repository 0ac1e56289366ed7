// errno of the portable layer, in the numbering of the guest's runtime library
// (whatever the host's own numbers are). Per thread.
#pragma once

namespace ruk::libc {

enum guest_errno : int {
    GUEST_ENOENT = 2,
    GUEST_EBADF = 9,
    GUEST_ENOMEM = 12,
    GUEST_EACCES = 13,
    GUEST_EEXIST = 17,
    GUEST_ENOTDIR = 20,
    GUEST_EISDIR = 21,
    GUEST_EINVAL = 22,
    GUEST_EMFILE = 24,
    GUEST_ENOSPC = 28,
    GUEST_ERANGE = 34,
    GUEST_ENOTEMPTY = 41,
    GUEST_EILSEQ = 42,
    GUEST_ECANCELED = 105,
    GUEST_EOPNOTSUPP = 130,
};

// The address of the calling thread's errno (guest numbering).
int* errno_location();
inline void set_errno(int value) { *errno_location() = value; }
inline int get_errno() { return *errno_location(); }

// Maps a host errno value to the guest numbering (EINVAL for anything without a match).
int errno_from_host(int host_errno);
// Stores the mapped value of the host's current errno and returns it.
int set_errno_from_host();

} // namespace ruk::libc
