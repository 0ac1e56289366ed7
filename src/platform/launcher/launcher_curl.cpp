// Loading libcurl on first need (launcher_curl.h).
#include "platform/launcher/launcher_curl.h"

#include "vm/log.h"

#include <mutex>

#include <dlfcn.h>

namespace ruk::platform {

namespace {

// Binds libcurl's functions at run time into one shared table. curl_load opens the library, fills
// the table through bind_all and runs curl's global initialisation; curl_release undoes that
// initialisation alone. The handle and table stay, so a later curl_load initialises again without
// binding. The lock covers just these two calls, not use of the returned table, so callers must
// finish with curl before curl_release.
std::mutex g_curl_lock;
void* g_curl_handle = nullptr; // under g_curl_lock; kept for the program's life once loaded
curl_functions g_curl{};
bool g_curl_initialised = false; // under g_curl_lock

template <typename Function>
bool bind(void* handle, Function& function, const char* name)
{
    // Function is deduced from the table's field, so the field's declared signature must match the
    // library's.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        LOG_E("%s has no function %s\n", CURL_LIBRARY_NAME, name);
        return false;
    }
    return true;
}

bool bind_all(void* handle, curl_functions& functions)
{
    // Stops at the first missing name, leaving the later fields null.
    return bind(handle, functions.global_init, "curl_global_init") &&
           bind(handle, functions.global_cleanup, "curl_global_cleanup") &&
           bind(handle, functions.easy_init, "curl_easy_init") &&
           bind(handle, functions.easy_setopt, "curl_easy_setopt") &&
           bind(handle, functions.easy_perform, "curl_easy_perform") &&
           bind(handle, functions.easy_getinfo, "curl_easy_getinfo") &&
           bind(handle, functions.easy_cleanup, "curl_easy_cleanup") &&
           bind(handle, functions.easy_strerror, "curl_easy_strerror") && bind(handle, functions.url, "curl_url") &&
           bind(handle, functions.url_set, "curl_url_set") && bind(handle, functions.url_get, "curl_url_get") &&
           bind(handle, functions.url_cleanup, "curl_url_cleanup") &&
           bind(handle, functions.url_strerror, "curl_url_strerror") && bind(handle, functions.free, "curl_free");
}

} // namespace

const curl_functions* curl_load()
{
    std::lock_guard lock(g_curl_lock);
    if (g_curl_handle == nullptr) {
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
        void* handle = dlopen(CURL_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            LOG_E("failed to load %s (%s)\n", CURL_LIBRARY_NAME, reason != nullptr ? reason : "unknown error");
            return nullptr;
        }
        // Filled locally first, so a partial binding never reaches g_curl and the next call starts
        // again from dlopen.
        curl_functions functions{};
        if (!bind_all(handle, functions)) {
            dlclose(handle);
            return nullptr;
        }
        g_curl = functions;
        g_curl_handle = handle;
    }
    if (!g_curl_initialised) {
        g_curl.global_init(CURL_GLOBAL_DEFAULT);
        g_curl_initialised = true;
    }
    return &g_curl;
}

void curl_release()
{
    std::lock_guard lock(g_curl_lock);
    if (g_curl_initialised) {
        g_curl.global_cleanup();
        g_curl_initialised = false;
    }
}

} // namespace ruk::platform
