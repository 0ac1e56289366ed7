// The Windows version that the VM presents, the system colours, the abort of unfinished
// API paths and the close-request flag.
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/vm.h"
#include "vm/win32.h"

#include <atomic>

namespace ruk::vm {

namespace {

// COLORREF values (0x00BBGGRR); indexes 25 and 31 have no colour.
constexpr uint32_t default_colors[WIN32_SYS_COLORS] = {
    0x00C8D0D4, 0x00A56E3A, 0x006A240A, 0x00808080, 0x00C8D0D4, 0x00FFFFFF, 0,          0,
    0,          0x00FFFFFF, 0x00C8D0D4, 0x00C8D0D4, 0x00808080, 0x006A240A, 0x00FFFFFF, 0x00C8D0D4,
    0x00808080, 0x00808080, 0,          0x00C8D0D4, 0x00FFFFFF, 0x00404040, 0x00C8D0D4, 0,
    0x00E1FFFF, 0,          0x00800000, 0x00F0CAA6, 0x00C0C0C0, 0x006A240A, 0x00C8D0D4, 0,
};

uint32_t g_colors[WIN32_SYS_COLORS];
std::atomic<uint8_t> g_close_request{0};

} // namespace

void win32_system_reset()
{
    g_close_request.store(0);
    libc::memcpy(g_colors, default_colors, sizeof g_colors);
}

int win32_get_os_version(uint8_t* major, uint8_t* minor, uint32_t* build)
{
    uint32_t os = config_get_os_type();
    switch (os) {
    case OS_TYPE_WIN98:
        *major = 4;
        *minor = 10;
        *build = 2222;
        return 0;
    case OS_TYPE_WINXP:
        *major = 5;
        *minor = 1;
        *build = 2600;
        return 0;
    default:
        LOG_E("invaid OS type: %d\n", static_cast<int32_t>(os));
        return -1;
    }
}

bool win32_is_nt()
{
    uint32_t os = config_get_os_type();
    return os == OS_TYPE_WIN2K || os == OS_TYPE_WINXP || os == OS_TYPE_VISTA || os == OS_TYPE_WIN7;
}

uint32_t win32_get_sys_color(int32_t index)
{
    if (static_cast<uint32_t>(index) >= WIN32_SYS_COLORS) {
        LOG_W("invalid system color index: %d\n", index);
        return 0;
    }
    return g_colors[index];
}

uint8_t win32_take_close_request(uint8_t clear)
{
    return clear != 0 ? g_close_request.exchange(0) : g_close_request.load();
}

void win32_abort(const char* path, int32_t line)
{
    // The source root is the folder that holds "src": this file's own path cut before its
    // last "src<sep>" folder (empty when the build gives paths relative to the root). The
    // path shown starts below the root ("src/dll/...").
    char separator = platform::platform_path_separator();
    const char* own = __FILE__;
    size_t root_length = 0;
    for (size_t i = 0; own[i] != '\0'; ++i) {
        if ((i == 0 || own[i - 1] == separator) && own[i] == 's' && own[i + 1] == 'r' && own[i + 2] == 'c' &&
            own[i + 3] == separator) {
            root_length = i;
        }
    }
    const char* shown = path != nullptr ? path : "?";
    // Only a path under the same root is cut: a shorter or foreign path is shown whole.
    if (root_length != 0 && path != nullptr && libc::strncmp(path, own, root_length) == 0) {
        shown = path + root_length;
    }
    char message[1024];
    libc::snprintf(message, sizeof message, "Abort @ %s:%d", shown, line);
    vm_raise_error(ERROR_CATEGORY_WIN32, "%s", message);
}

} // namespace ruk::vm
