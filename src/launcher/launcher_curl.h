// libcurl, loaded by its soname when the launcher first installs a package: a run that
// downloads nothing does not load it and its many dependencies at start.
#pragma once

#include <curl/curl.h>

namespace ruk::launcher {

// The libcurl functions the install uses.
struct curl_functions {
    CURLcode (*global_init)(long flags);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* curl);
    CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* curl);
    const char* (*easy_strerror)(CURLcode code);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*url_cleanup)(CURLU* url);
    const char* (*url_strerror)(CURLUcode code);
    void (*free)(void* pointer);
};

// The soname libcurl is loaded by, and the text an install fails with when it cannot be.
constexpr const char CURL_LIBRARY_NAME[] = "libcurl.so.4";
constexpr const char CURL_MISSING_TEXT[] = "libcurl (libcurl.so.4) is not installed";

// Loads libcurl once (it then stays loaded) and initialises it globally unless that was
// done since the last curl_release. Null, with an E line naming the cause, when the library
// or one of its functions is missing; a later call tries again.
const curl_functions* curl_load();

// Undoes libcurl's global initialisation, when curl_load did it.
void curl_release();

} // namespace ruk::launcher
