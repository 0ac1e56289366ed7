// Host libraries loaded by their soname on first need, with their functions bound by name.
#pragma once

#include <dlfcn.h>

#include "platform/log.h"

namespace ruk::platform {

// Opens the library `soname` (all its symbols bound now, none shared with the program);
// NULL, with an E line naming the cause, when it cannot be loaded.
void* shared_library_open(const char* soname);

// Binds `function` to the function `name` of the library `handle` (loaded as `soname`);
// false, with an E line naming the missing function, when it has none.
template <typename Function>
bool shared_library_bind(void* handle, const char* soname, Function& function, const char* name)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        LOG_E("%s has no function %s\n", soname, name);
        return false;
    }
    return true;
}

} // namespace ruk::platform
