// The back-end choice, made once at start-up, and the dispatch of every path operation to
// the chosen back end: the legacy disk image first, then the app package, else the host
// folder tree.
#include "platform/libc.h"
#include "vm/fs/fs_backend.h"
#include "vm/fs/host/host_beneath.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

// Written once by fs_backend_init before other threads exist; read-only afterwards.
bool g_mounted = false;
bool g_legacy = false;
bool g_package = false;

} // namespace

int fs_backend_init(const char* base_path)
{
    g_legacy = false;
    g_package = false;
    g_mounted = false;
    host_beneath_report_linked_roots(base_path);
    if (legacy_image_mount(base_path) == 0) {
        LOG_D("use Ver.1 FS I/F\n");
        g_legacy = true;
        g_mounted = true;
        return 0;
    }
    if (zip_fs_mount(base_path) == 0) {
        LOG_D("use ZIP file I/F\n");
        g_package = true;
        g_mounted = true;
        return 0;
    }
    if (host_fs_init(base_path) != 0) {
        LOG_E("failed to initialize host I/F\n");
        return -1;
    }
    g_mounted = true;
    return 0;
}

// Before a back end is mounted nothing exists.
#define FS_REQUIRE_MOUNTED()                                                                                  \
    do {                                                                                                      \
        if (!g_mounted) {                                                                                     \
            return -libc::GUEST_ENOENT;                                                                       \
        }                                                                                                     \
    } while (0)

int fs_backend_open(fs_file* file)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_open(file) : g_package ? zip_fs_open(file) : host_open(file);
}

int fs_backend_opendir(fs_dir* dir)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_opendir(dir) : g_package ? zip_fs_opendir(dir) : host_opendir(dir);
}

int fs_backend_access(const char16_t* path, int mode)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_access(path, mode) : g_package ? zip_fs_access(path, mode) : host_access(path, mode);
}

int fs_backend_stat(const char16_t* path, fs_stat* stat)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_stat(path, stat) : g_package ? zip_fs_stat(path, stat) : host_stat(path, stat);
}

int fs_backend_statfs(const char16_t* path, fs_statfs* statfs)
{
    FS_REQUIRE_MOUNTED();
    if (g_package) {
        return -libc::GUEST_EOPNOTSUPP;
    }
    return g_legacy ? legacy_image_statfs(path, statfs) : host_statfs(path, statfs);
}

// With the package active, changes go to the host back end, which then acts on
// ".userdata" paths only.
int fs_backend_mkdir(const char16_t* path)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_mkdir(path) : host_mkdir(path);
}

int fs_backend_remove(const char16_t* path)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_remove(path) : host_remove(path);
}

int fs_backend_rename(const char16_t* old_path, const char16_t* new_path)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_rename(old_path, new_path) : host_rename(old_path, new_path);
}

int fs_backend_rmdir(const char16_t* path)
{
    FS_REQUIRE_MOUNTED();
    return g_legacy ? legacy_image_rmdir(path) : host_rmdir(path);
}

} // namespace ruk::vm
