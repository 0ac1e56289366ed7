// Installing an app package from a URL: the launcher's "install" thread and its download.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

namespace ruk::launcher {

constexpr size_t INSTALL_URL_SIZE = 4096;
constexpr size_t INSTALL_USER_NAME_SIZE = 256;
constexpr size_t INSTALL_PASSWORD_SIZE = 256;

// What the Install dialog shares with the "install" thread. The dialog writes the texts
// only while no install thread runs; the thread writes progress and error, the dialog reads
// them and joins the thread once progress reaches 1. Cancel clears `requested`, which makes
// the download callback abort the transfer.
struct install_job {
    std::string apps_root;
    char url[INSTALL_URL_SIZE];
    char user_name[INSTALL_USER_NAME_SIZE];
    char password[INSTALL_PASSWORD_SIZE];
    std::atomic<float> progress{0.0f};
    std::atomic<const char*> error{nullptr}; // a constant text or libcurl's, null while none
    std::atomic<bool> requested{false};      // the Install dialog is open

    // Download state, touched by the install thread only.
    CURL* curl = nullptr;
    curl_off_t expected_length = 0;
    curl_off_t received = 0;
    FILE* file = nullptr;
    curl_off_t size_limit = 0;         // bytes; a longer download is refused
    uint64_t stall_limit_ms = 0;       // the longest time without a byte received
    uint64_t last_progress_ms = 0;     // steady-clock time when the last bytes came
    curl_off_t last_received = 0;      // the byte count then
    const char* refused = nullptr;     // why a callback ended the transfer, null while none
};

// Settings of the download: its size limit in MiB (default 2,048) and the seconds it may go
// without receiving a byte (default 30).
constexpr const char INSTALL_SIZE_LIMIT_VARIABLE[] = "PONDLE_INSTALL_SIZE_LIMIT_MB";
constexpr uint64_t INSTALL_SIZE_LIMIT_DEFAULT_MB = 2048;
constexpr const char INSTALL_STALL_LIMIT_VARIABLE[] = "PONDLE_INSTALL_STALL_SECONDS";
constexpr uint64_t INSTALL_STALL_LIMIT_DEFAULT_SECONDS = 30;

// The texts of an install that the limits or the server's answer end.
constexpr const char INSTALL_TOO_LARGE_TEXT[] = "Download too large";
constexpr const char INSTALL_STALLED_TEXT[] = "Download stalled";
constexpr const char INSTALL_REDIRECTED_TEXT[] = "Download redirected";

// Body of the SDL thread "install" (argument: the install_job). Checks the URL, downloads
// over HTTPS (plain http only with PONDLE_INSTALL_ALLOW_HTTP=1, and then without
// credentials; PONDLE_INSTALL_CA_FILE names a CA file to trust) into a hidden temporary file
// in the apps folder, within the size and stall limits and only from a 2xx answer (a
// redirection is not followed), checks that it is a package holding "config.txt", and only
// then renames it over <apps root>/<file name>. Any failure or a cancel leaves the folder as it was. Ends
// with progress 1 and error null (success) or the failure's text (CURL_MISSING_TEXT when
// libcurl cannot be loaded). Returns libcurl's result, or -1 for a failure before the
// transfer or a complete answer that is not a 2xx one.
int install_thread(void* job);

// libcurl's write callback; `user` is the install_job.
size_t download_write_callback(char* data, size_t size, size_t count, void* user);

} // namespace ruk::launcher
