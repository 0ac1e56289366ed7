// Host libraries loaded on first need (shared_library.h).
#include "platform/linux/shared_library.h"

namespace ruk::platform {

void* shared_library_open(const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        LOG_E("failed to load %s (%s)\n", soname, reason != nullptr ? reason : "unknown error");
    }
    return handle;
}

} // namespace ruk::platform
