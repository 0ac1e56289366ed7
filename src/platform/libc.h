// The program's only door to the host's standard library: the portable layer (formatting,
// scanning, time, pass-throughs) and the host layer's files, folders, memory reservation,
// clock and threads. Everything is in namespace ruk::libc.
#pragma once

#include "platform/libc/errno.h"
#include "platform/libc/libc_portable.h"
#include "platform/linux/libc_host.h"
