// Installing an app package from a URL. The package is downloaded to a hidden temporary
// file in the apps folder, checked, and only then renamed over the package it replaces, so
// that a failed or cancelled install leaves the installed app as it was and nothing else.
#include "launcher/launcher_install.h"

#include "launcher/launcher_curl.h"

#include "platform/libc.h"
#include "vm/fs/zipfile/zipfile.h"
#include "platform/log.h"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ruk::launcher {

namespace {

// Settings (environment variables) of the download.
constexpr const char INSTALL_CA_FILE_VARIABLE[] = "PONDLE_INSTALL_CA_FILE";
constexpr const char INSTALL_ALLOW_HTTP_VARIABLE[] = "PONDLE_INSTALL_ALLOW_HTTP";

// The temporary download: the scan lists only folders holding "config.txt" and files
// ending in ".zip", so this name never shows up as an app.
constexpr const char TEMPORARY_NAME[] = ".install-XXXXXX.part";
constexpr int TEMPORARY_SUFFIX_LENGTH = 5; // ".part"

constexpr size_t MAX_FILE_NAME_LENGTH = 31;

bool is_file_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           libc::strchr("!#$-@_", c) != nullptr;
}

// Checks the URL's text; on success `name` receives the package's file name.
const char* check_url(const char* url, std::string& name)
{
    const char* dot = libc::strrchr(url, '.');
    if (dot == nullptr || strcasecmp(dot, ".zip") != 0) {
        return "Invalid extension";
    }
    const char* slash = libc::strrchr(url, '/');
    if (slash == nullptr) {
        return "Invalid URL";
    }
    name = slash + 1;
    if (name.size() > MAX_FILE_NAME_LENGTH) {
        return "Too long filename";
    }
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '.') {
            if (i == 0 || name[i - 1] == '.') {
                return "Invalid filename";
            }
        } else if (!is_file_name_character(c)) {
            return "Invalid filename";
        }
    }
    return nullptr;
}

bool setting_enabled(const char* variable)
{
    const char* value = libc::getenv(variable);
    return value != nullptr && libc::strcmp(value, "1") == 0;
}

// A whole number from 1 to `largest`; the default for anything else, with a W line when set.
uint64_t setting_number(const char* variable, uint64_t fallback, uint64_t largest)
{
    const char* text = libc::getenv(variable);
    if (text == nullptr || text[0] == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = libc::strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || value == 0 || value > largest) {
        LOG_W("invalid %s \"%s\"\n", variable, text);
        return fallback;
    }
    return value;
}

uint64_t now_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Whether the transfer's answer is a 2xx one (libcurl fails 4xx and 5xx itself).
bool answer_is_success(CURL* curl)
{
    long code = 0;
    return curl_load()->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code >= 200 && code < 300;
}

// Aborts the transfer as soon as the dialog is cancelled, not only when data arrives, and
// when no byte came for the stall limit.
int download_progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* job = static_cast<install_job*>(user);
    if (!job->requested.load()) {
        return 1;
    }
    const uint64_t now = now_ms();
    if (job->received != job->last_received) {
        job->last_received = job->received;
        job->last_progress_ms = now;
    } else if (now - job->last_progress_ms > job->stall_limit_ms) {
        job->refused = INSTALL_STALLED_TEXT;
        return 1;
    }
    return 0;
}

// Builds the URL to fetch: plain http only when the setting allows it, and then without the
// URL's user info (which would go out in clear). Sets `plain` for an http URL. Returns null,
// or the text that explains why the URL is refused.
const char* prepare_url(const curl_functions& api, const char* typed, std::string& url, bool& plain)
{
    CURLU* parsed = api.url();
    if (parsed == nullptr) {
        return api.easy_strerror(CURLE_OUT_OF_MEMORY);
    }
    const char* failure = nullptr;
    char* scheme = nullptr;
    char* text = nullptr;
    CURLUcode code = api.url_set(parsed, CURLUPART_URL, typed, CURLU_DEFAULT_SCHEME);
    if (code == CURLUE_OK) {
        code = api.url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    }
    if (code == CURLUE_OK) {
        plain = strcasecmp(scheme, "http") == 0;
        if (plain && !setting_enabled(INSTALL_ALLOW_HTTP_VARIABLE)) {
            failure = "Plain HTTP is not allowed";
        } else if (plain) {
            api.url_set(parsed, CURLUPART_USER, nullptr, 0);
            api.url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
            api.url_set(parsed, CURLUPART_OPTIONS, nullptr, 0);
        }
    }
    if (code == CURLUE_OK && failure == nullptr) {
        code = api.url_get(parsed, CURLUPART_URL, &text, 0);
    }
    if (code != CURLUE_OK) {
        failure = api.url_strerror(code);
    } else if (failure == nullptr) {
        url = text;
    }
    api.free(text);
    api.free(scheme);
    api.url_cleanup(parsed);
    return failure;
}

// Sets up the easy handle. Returns null, or the failure's text with `code` set to the
// failing option's result (CURLE_OK when the URL itself was refused).
const char* set_options(const curl_functions& api, install_job* job, CURLcode& code)
{
    CURL* curl = job->curl;
    std::string url;
    bool plain = false;
    code = CURLE_OK;
    if (const char* refused = prepare_url(api, job->url, url, plain)) {
        return refused;
    }
    // Credentials go only over TLS.
    const bool send_user_name = !plain && job->user_name[0] != '\0';
    const bool send_password = !plain && job->password[0] != '\0';
    const char* protocols = plain ? "http,https" : "https";
    const char* ca_file = libc::getenv(INSTALL_CA_FILE_VARIABLE);

    if ((code = api.easy_setopt(curl, CURLOPT_URL, url.c_str())) != CURLE_OK ||
        (send_user_name && (code = api.easy_setopt(curl, CURLOPT_USERNAME, job->user_name)) != CURLE_OK) ||
        (send_password && (code = api.easy_setopt(curl, CURLOPT_PASSWORD, job->password)) != CURLE_OK) ||
        (code = api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, download_write_callback)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_WRITEDATA, job)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_FAILONERROR, 1L)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L)) != CURLE_OK ||
        (ca_file != nullptr && ca_file[0] != '\0' &&
         (code = api.easy_setopt(curl, CURLOPT_CAINFO, ca_file)) != CURLE_OK) ||
        (code = api.easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, job->size_limit)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(job->stall_limit_ms))) !=
            CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, download_progress_callback)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_XFERINFODATA, job)) != CURLE_OK ||
        (code = api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)) != CURLE_OK) {
        return api.easy_strerror(code);
    }
    return nullptr;
}

// Checks the downloaded file: a zip archive holding "config.txt" (any case) that opens with
// the package password setting.
const char* verify_package(const char* path)
{
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        return "Invalid archive file";
    }
    const char* failure = nullptr;
    const char* password = libc::getenv(vm::ZIP_FS_PASSWORD_VARIABLE);
    if (password != nullptr && password[0] != '\0' && zip_set_default_password(archive, password) != 0) {
        failure = "Failed to open \"config.txt\"";
    } else if (zip_file_t* config = zip_fopen(archive, "config.txt", ZIP_FL_NOCASE)) {
        // Read through: a wrong password passes the one-byte check of an encrypted entry once in 256 tries, and only
        // the CRC at the end of the entry tells.
        char buffer[4096];
        zip_int64_t got = 0;
        while ((got = zip_fread(config, buffer, sizeof buffer)) > 0) {
        }
        if (got < 0) {
            failure = "Failed to open \"config.txt\"";
        }
        zip_fclose(config);
    } else {
        failure = "Failed to open \"config.txt\"";
    }
    zip_discard(archive);
    return failure;
}

// Flushes the download to disk and closes it; false when any step failed.
bool close_download(install_job* job)
{
    bool written = libc::fflush(job->file) == 0 && fsync(fileno(job->file)) == 0;
    written = libc::fclose(job->file) == 0 && written;
    job->file = nullptr;
    return written;
}

int finish(install_job* job, const char* failure, int result)
{
    if (job->curl != nullptr) {
        // A handle was made, so libcurl is loaded.
        curl_load()->easy_cleanup(job->curl);
        job->curl = nullptr;
    }
    job->error.store(failure);
    job->progress.store(1.0f);
    return result;
}

} // namespace

int install_thread(void* argument)
{
    auto* job = static_cast<install_job*>(argument);
    job->error.store(nullptr);

    std::string name;
    if (const char* failure = check_url(job->url, name)) {
        return finish(job, failure, -1);
    }
    const curl_functions* api = curl_load();
    if (api == nullptr) {
        return finish(job, CURL_MISSING_TEXT, -1);
    }
    std::string folder = job->apps_root;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) {
        folder += '/';
    }
    const std::string destination = folder + name;
    std::string temporary = folder + TEMPORARY_NAME;

    int descriptor = mkstemps(temporary.data(), TEMPORARY_SUFFIX_LENGTH);
    if (descriptor < 0) {
        return finish(job, "Failed to create a file", -1);
    }
    // The package gets the mode any new file of the user gets (mkstemps makes it 0600);
    // the launcher runs before any other thread creates files, so reading the mask is safe.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    job->file = fdopen(descriptor, "wb");
    if (job->file == nullptr) {
        close(descriptor);
        unlink(temporary.c_str());
        return finish(job, "Failed to create a file", -1);
    }
    // Every failure from here on removes the temporary file; the installed package is
    // touched only by the final rename.
    auto discard = [&]() {
        if (job->file != nullptr) {
            libc::fclose(job->file);
            job->file = nullptr;
        }
        unlink(temporary.c_str());
    };

    job->curl = api->easy_init();
    if (job->curl == nullptr) {
        discard();
        return finish(job, "Failed to initialize", -1);
    }
    job->size_limit = static_cast<curl_off_t>(
        setting_number(INSTALL_SIZE_LIMIT_VARIABLE, INSTALL_SIZE_LIMIT_DEFAULT_MB, uint64_t{1} << 30) << 20);
    job->stall_limit_ms =
        setting_number(INSTALL_STALL_LIMIT_VARIABLE, INSTALL_STALL_LIMIT_DEFAULT_SECONDS, 24 * 3600) * 1000;
    CURLcode code = CURLE_OK;
    if (const char* failure = set_options(*api, job, code)) {
        discard();
        return finish(job, failure, code != CURLE_OK ? static_cast<int>(code) : -1);
    }

    job->expected_length = 0;
    job->received = 0;
    job->last_received = 0;
    job->last_progress_ms = now_ms();
    job->refused = nullptr;
    job->progress.store(0.0f);
    code = api->easy_perform(job->curl);
    if (code == CURLE_FILESIZE_EXCEEDED) {
        job->refused = INSTALL_TOO_LARGE_TEXT; // the announced length was over the limit
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        job->refused = INSTALL_STALLED_TEXT; // the connection took longer than the stall limit
    } else if (code == CURLE_OK && !answer_is_success(job->curl)) {
        job->refused = INSTALL_REDIRECTED_TEXT;
    }
    if (job->refused != nullptr) {
        discard();
        return finish(job, job->refused, code != CURLE_OK ? static_cast<int>(code) : -1);
    }
    if (code != CURLE_OK) {
        discard();
        return finish(job, api->easy_strerror(code), static_cast<int>(code));
    }
    if (!close_download(job)) {
        discard();
        return finish(job, "Failed to create a file", static_cast<int>(code));
    }
    if (const char* failure = verify_package(temporary.c_str())) {
        discard();
        return finish(job, failure, static_cast<int>(code));
    }
    if (libc::rename(temporary.c_str(), destination.c_str()) != 0) {
        discard();
        return finish(job, "Failed to create a file", static_cast<int>(code));
    }
    return finish(job, nullptr, static_cast<int>(code));
}

size_t download_write_callback(char* data, size_t size, size_t count, void* user)
{
    auto* job = static_cast<install_job*>(user);
    if (!job->requested.load()) {
        job->received = 0;
        return static_cast<size_t>(-1);
    }
    if (job->received == 0 && job->curl != nullptr && !answer_is_success(job->curl)) {
        // The body of a redirection (or any answer but a 2xx one) is no package.
        job->refused = INSTALL_REDIRECTED_TEXT;
        return 0;
    }
    if (job->expected_length == 0 && job->curl != nullptr) {
        // A transfer runs, so libcurl is loaded.
        curl_off_t length = 0;
        if (curl_load()->easy_getinfo(job->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
            job->expected_length = length;
            // The log's "%ld" is 32 bits wide.
            LOG_D("Download size: %ld bytes\n", static_cast<int>(std::clamp<curl_off_t>(length, -1, INT32_MAX)));
        }
    }
    if (job->size_limit > 0 && static_cast<curl_off_t>(size * count) > job->size_limit - job->received) {
        job->refused = INSTALL_TOO_LARGE_TEXT;
        return 0;
    }
    job->received += static_cast<curl_off_t>(size * count);
    if (job->expected_length > 0) {
        float part = static_cast<float>(static_cast<double>(job->received) / static_cast<double>(job->expected_length));
        job->progress.store(std::min(0.99f, part));
    }
    return libc::fwrite(data, size, count, job->file);
}

} // namespace ruk::launcher
