// Loading libcurl on first need (launcher_curl.h).
#include "launcher/launcher_curl.h"

#include "platform/linux/shared_library.h"
#include "platform/log.h"

#include <mutex>

#include <dlfcn.h>

namespace ruk::launcher {

namespace {

// Held for the whole of curl_load and curl_release, so two threads cannot both load or initialise
// the library. Calls made through the returned table do not take it.
std::mutex g_curl_lock;
void* g_curl_handle = nullptr; // under g_curl_lock; kept for the program's life once loaded
curl_functions g_curl{};
bool g_curl_initialised = false; // under g_curl_lock

// Stops at the first name that fails to bind, which can leave `functions` partly filled; the
// caller must discard it on false.
bool bind_all(void* handle, curl_functions& functions)
{
    // Generic because each function pointer has its own type.
    auto bind = [handle](auto& function, const char* name) {
        return platform::shared_library_bind(handle, CURL_LIBRARY_NAME, function, name);
    };
    return bind(functions.global_init, "curl_global_init") && bind(functions.global_cleanup, "curl_global_cleanup") &&
           bind(functions.easy_init, "curl_easy_init") && bind(functions.easy_setopt, "curl_easy_setopt") &&
           bind(functions.easy_perform, "curl_easy_perform") && bind(functions.easy_getinfo, "curl_easy_getinfo") &&
           bind(functions.easy_cleanup, "curl_easy_cleanup") && bind(functions.easy_strerror, "curl_easy_strerror") &&
           bind(functions.url, "curl_url") && bind(functions.url_set, "curl_url_set") &&
           bind(functions.url_get, "curl_url_get") && bind(functions.url_cleanup, "curl_url_cleanup") &&
           bind(functions.url_strerror, "curl_url_strerror") && bind(functions.free, "curl_free");
}

} // namespace

// A failed load leaves the handle null, so the next call tries again from the start.
const curl_functions* curl_load()
{
    std::lock_guard lock(g_curl_lock);
    if (g_curl_handle == nullptr) {
        void* handle = platform::shared_library_open(CURL_LIBRARY_NAME);
        if (handle == nullptr) {
            return nullptr;
        }
        // Bound into a local first, so g_curl never holds a partial table or pointers into a
        // closed library.
        curl_functions functions{};
        if (!bind_all(handle, functions)) {
            dlclose(handle);
            return nullptr;
        }
        g_curl = functions;
        g_curl_handle = handle;
    }
    // Tracked apart from the handle: after curl_release the library is still loaded, and the next
    // curl_load only repeats global_init.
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

} // namespace ruk::launcher
