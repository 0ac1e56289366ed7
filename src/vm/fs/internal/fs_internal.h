// State and helpers shared by the file layer's own sources (not by the back ends).
#pragma once

#include "vm/fs/fs_backend.h"

namespace ruk::vm::fs_internal {

// Set by fs_init; the global context serves callers that pass no context.
extern heap_context* heap;
extern fs_context* global_context;

// Holds the file-system mutex for one scope.
class lock_guard {
public:
    lock_guard() { fs_lock(); }
    ~lock_guard() { fs_unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;
};

} // namespace ruk::vm::fs_internal
