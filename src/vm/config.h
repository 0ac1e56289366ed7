// The app's configuration ("@:/config.txt"), read once at start-up, and the per-user
// preference folder with its "soft_key" file.
#pragma once

#include <cstdint>
#include <string>

namespace ruk::vm {

// OS types of config_get_os_type.
enum os_type : uint32_t {
    OS_TYPE_WIN95 = 0,
    OS_TYPE_WIN98 = 1,
    OS_TYPE_WINME = 2,
    OS_TYPE_WIN2K = 3,
    OS_TYPE_WINXP = 4,
    OS_TYPE_VISTA = 5,
    OS_TYPE_WIN7 = 6,
};

// CPU levels of config_get_cpu_type.
enum cpu_type : uint32_t {
    CPU_TYPE_DEFAULT = 0,
    CPU_TYPE_MMX = 1,
    CPU_TYPE_SSE = 2,
    CPU_TYPE_SSE2 = 3,
};

// Size of the configuration string buffer: keys, values and the command line's first
// token are copied into it and never removed, so the record's strings stay valid.
constexpr uint32_t CONFIG_BUFFER_SIZE = 1048576;
// Bytes that one read of "config.txt" takes at most (1,023 and the terminator).
constexpr int CONFIG_LINE_SIZE = 1024;
// Guest memory size when "mem" is not given, and the most that "mem" may ask for: the
// guest address space is reserved with this size before the file is read.
constexpr uint64_t CONFIG_DEFAULT_MEM_SIZE = 2147483648ull;

void config_reset();
int config_load();
// Handles one line of "config.txt" as fs_gets delivers it (the line feed may still be on
// it; the line is cut in place). Returns 0 to read on, -1 when the string buffer is full
// and the rest of the file must be skipped.
int config_apply_line(char* line);

const char* config_get_app_name();
const char* config_get_cmd_line();
// The built-in demo program that config.txt's "demo" names ("aviplay", "quartz"), run in the
// app's folder in place of cmd_line; NULL when it names none.
const char* config_get_demo();
const char* config_get_cdvolume();
uint32_t config_get_cdsector();
uint64_t config_get_mem_size();
uint32_t config_get_cpu_type();
uint32_t config_get_os_type();
int32_t config_get_desktop_width();
int32_t config_get_desktop_height();
uint8_t config_get_bpp();
uint8_t config_get_fullscreen();
uint8_t config_get_stack_zerofill();
uint32_t config_get_blit_limit();
const char* config_get_language();
int32_t config_get_softkey_vk(int index);
const char* config_get_softkey_image(int index, int n);

// The per-user preference folder (ends with a separator), or NULL when the host has none.
const char* config_get_pref_path();
// Full host path of a file in the preference folder; empty when there is no folder.
std::string pref_file_path(const char* name);
// The "soft_key" preference: whether the soft-key panel is shown. A missing file reads
// as hidden.
bool config_load_softkey_shown();
int config_save_softkey_shown(bool shown);

} // namespace ruk::vm
