// Copying one entry of an app package out to a host file.
#include "vm/fs/zipfile/zip_extract.h"

#include "platform/libc.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/zipfile/zipfile.h"
#include "platform/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ruk::vm {

namespace {

constexpr zip_int64_t copy_piece = 1024;

} // namespace

int zip_extract_entry(const char* base_path, const char* entry_name, const char* destination, uint64_t size_limit)
{
    const std::string package = std::string(base_path) + ".zip";
    int error = 0;
    zip_t* archive = zip_open(package.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        LOG_E("zip_open(\"%s\") failed.\n", package.c_str());
        return -1;
    }
    const char* password = libc::getenv(ZIP_FS_PASSWORD_VARIABLE);
    if (password != nullptr && password[0] != '\0' && zip_set_default_password(archive, password) != 0) {
        LOG_E("failed to set the package password of \"%s\"\n", package.c_str());
        zip_discard(archive);
        return -1;
    }
    zip_file_t* entry = zip_fopen(archive, entry_name, ZIP_FL_NOCASE);
    if (entry == nullptr) {
        LOG_E("zip_fopen(\"%s\") failed.\n", entry_name);
        zip_discard(archive);
        return -1;
    }
    // The destination lies in the app's ".cache" folder, which is not followed when it is a
    // link, and so is nothing on the way below it.
    const std::string cache = std::string(base_path) + "/.cache";
    int fd = host_beneath_open(cache.c_str(), destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        LOG_E("fopen(\"%s\") failed.\n", destination);
        zip_fclose(entry);
        zip_discard(archive);
        return -1;
    }
    char piece[copy_piece];
    int result = 0;
    bool too_long = false;
    uint64_t copied = 0;
    for (;;) {
        zip_int64_t read = zip_fread(entry, piece, sizeof piece);
        if (read <= 0) {
            result = read < 0 ? -1 : 0; // a damaged entry fails here
            break;
        }
        copied += static_cast<uint64_t>(read);
        if (copied > size_limit) {
            too_long = true;
            result = -1;
            break;
        }
        if (libc::fwrite(piece, 1, static_cast<size_t>(read), file) != static_cast<size_t>(read)) {
            result = -1;
            break;
        }
    }
    if (libc::fclose(file) != 0) {
        result = -1;
    }
    zip_fclose(entry);
    zip_discard(archive);
    if (result != 0) {
        // A partial file would be taken for the whole entry the next time.
        unlink(destination);
        if (too_long) {
            LOG_E("\"%s\" is longer than %llu bytes\n", entry_name, static_cast<unsigned long long>(size_limit));
        } else {
            LOG_E("failed to write \"%s\"\n", destination);
        }
    }
    return result;
}

} // namespace ruk::vm
