// Shared set-up of the fuzz harnesses: guest memory, the i18n heap and a private app folder
// "pondle_fuzz_<name>.XXXXXX/app" in /tmp (or in $PONDLE_FUZZ_TMPDIR) that the file layer
// serves. Each harness writes its input into that folder as the file the VM would find there
// and then drives the real entry point over it. The folder is removed when the harness ends.
#pragma once

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "vm/memory/memory.h"

#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

inline std::string& root_folder()
{
    static std::string root;
    return root;
}

inline std::string& app_folder()
{
    static std::string base;
    return base;
}

inline void remove_root()
{
    std::error_code ignored;
    if (!root_folder().empty()) {
        std::filesystem::remove_all(root_folder(), ignored);
    }
}

// Writes the input as the host file `path`.
inline void write_file(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Guest memory, the i18n heap and the app folder; `fill` may put files into the folder
// before the file layer mounts it. Ends the program when something fails: a harness
// without its set-up would only report false findings.
template <typename Fill>
void start(const char* name, Fill fill)
{
    setenv("LANG", "en_US.UTF-8", 1);
#ifdef PONDLE_OPMILL_LIBRARY
    setenv("PONDLE_OPMILL_PATH", PONDLE_OPMILL_LIBRARY, 0);
#endif
    // run_fuzz.sh names a folder of its own, which it removes however the harness ends.
    const char* parent = getenv("PONDLE_FUZZ_TMPDIR");
    std::string pattern = std::string(parent != nullptr && parent[0] != 0 ? parent : "/tmp") + "/pondle_fuzz_" + name +
                          ".XXXXXX";
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0 || ::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "fuzz set-up failed\n");
        std::_Exit(1);
    }
    root_folder() = pattern;
    std::atexit(remove_root);
    app_folder() = root_folder() + "/app";
    std::filesystem::create_directories(app_folder() + "/.userdata");
    std::filesystem::create_directories(app_folder() + "/c");
    fill(app_folder());
    ruk::vm::config_reset();
    ruk::platform::platform_set_paths_for_test(root_folder().c_str(), app_folder().c_str(), false, "");
    if (ruk::vm::memory_init() != 0 || ruk::vm::i18n_init() != 0 ||
        ruk::vm::fs_init(app_folder().c_str()) != 0) {
        std::fprintf(stderr, "fuzz set-up failed\n");
        std::_Exit(1);
    }
}

// Lists every folder of drive C: down to a few levels and reads every file it finds (at
// most `read_limit` bytes of each), as a guest walking its drive would.
inline void walk_drive(const std::u16string& folder, int depth, uint64_t read_limit)
{
    using namespace ruk::vm;
    if (depth > 4) {
        return;
    }
    fs_dir* dir = fs_opendir(nullptr, folder.c_str(), u"*");
    if (dir == nullptr) {
        return;
    }
    fs_dirent entry{};
    int entries = 0;
    while (fs_readdir(dir, &entry) == 0 && ++entries < 256) {
        std::u16string name(entry.name);
        if (name == u"." || name == u"..") {
            continue;
        }
        std::u16string path = folder + name;
        fs_stat status{};
        if (fs_stat_path(nullptr, path.c_str(), &status) != 0) {
            continue;
        }
        if ((status.mode & FS_MODE_DIRECTORY) != 0) {
            walk_drive(path + u"\\", depth + 1, read_limit);
            continue;
        }
        fs_file* file = fs_open(nullptr, path.c_str(), FS_O_RDONLY | FS_O_BINARY);
        if (file == nullptr) {
            continue;
        }
        uint8_t buffer[4096];
        uint64_t total = 0;
        int64_t got;
        while (total < read_limit && (got = fs_read(file, buffer, sizeof buffer)) > 0) {
            total += static_cast<uint64_t>(got);
        }
        fs_seek(file, 0, FS_SEEK_END);
        fs_tell(file);
        fs_close(file);
    }
    fs_closedir(dir);
}

} // namespace fuzz
