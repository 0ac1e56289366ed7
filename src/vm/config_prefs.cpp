// The per-user preference folder and the "soft_key" preference file in it.
#include <SDL.h>

#include <string>

#include "platform/libc.h"
#include "vm/config.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

constexpr const char* PREF_ORGANISATION = "pondle";
constexpr const char* PREF_APPLICATION = "PONDLE";

} // namespace

const char* config_get_pref_path()
{
    // Asked once: SDL creates the folder on the way and the result never changes.
    static const char* const path = [] {
        const char* result = SDL_GetPrefPath(PREF_ORGANISATION, PREF_APPLICATION);
        if (result == nullptr) {
            LOG_E("failed to get the preference folder: %s\n", SDL_GetError());
        }
        return result;
    }();
    return path;
}

std::string pref_file_path(const char* name)
{
    const char* folder = config_get_pref_path();
    return folder != nullptr ? std::string(folder) + name : std::string();
}

bool config_load_softkey_shown()
{
    std::string path = pref_file_path("soft_key");
    if (path.empty()) {
        return false;
    }
    FILE* file = libc::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false; // never toggled yet: hidden
    }
    char text[1024];
    size_t length = libc::fread(text, 1, sizeof(text) - 1, file);
    libc::fclose(file);
    text[length] = '\0';
    return libc::strtol(text, nullptr, 10) == 1;
}

int config_save_softkey_shown(bool shown)
{
    std::string path = pref_file_path("soft_key");
    if (path.empty()) {
        return -1; // already logged when the folder was asked for
    }
    FILE* file = libc::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        LOG_E("failed to open file \"%s\"\n", path.c_str());
        return -1;
    }
    size_t written = libc::fwrite(shown ? "1" : "0", 1, 1, file);
    if (libc::fclose(file) != 0 || written != 1) {
        LOG_E("failed to write file \"%s\"\n", path.c_str());
        return -1;
    }
    return 0;
}

} // namespace ruk::vm
