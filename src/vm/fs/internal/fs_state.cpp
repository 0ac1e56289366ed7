// The file layer's global state: its heap, the global context and the one mutex.
#include "vm/fs/internal/fs_internal.h"

#include <mutex>

namespace ruk::vm {

namespace fs_internal {
heap_context* heap = nullptr;
fs_context* global_context = nullptr;
} // namespace fs_internal

namespace {
// Plain, not recursive: an operation that holds it calls only the file-object
// operations, never another operation of the layer.
std::mutex g_mutex;
} // namespace

void fs_lock()
{
    g_mutex.lock();
}

void fs_unlock()
{
    g_mutex.unlock();
}

heap_context* fs_get_heap()
{
    return fs_internal::heap;
}

} // namespace ruk::vm
