// The app's configuration: "@:/config.txt" is read once at start-up into one record; the
// getters are lock-free because the record is written only before any other thread runs.
#include "vm/config.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

constexpr int SOFTKEY_COUNT = 8;

struct softkey_config {
    int32_t vk;           // 0 when not configured
    const char* image[2]; // second image optional
};

struct app_config {
    const char* app_name;
    const char* cmd_line;
    const char* cdvolume;
    uint32_t cdsector;
    uint64_t mem_size;
    uint32_t cpu_type;
    uint32_t os_type;
    int32_t desktop_width;
    int32_t desktop_height;
    uint8_t bpp;
    uint8_t fullscreen;
    uint8_t stack_zerofill;
    uint32_t blit_limit;
    const char* language;
    const char* demo; // a built-in demo program to run instead of cmd_line
    softkey_config softkeys[SOFTKEY_COUNT];
};

app_config g_config;
char g_buffer[CONFIG_BUFFER_SIZE];
uint32_t g_buffer_used;

// Copies text with its terminator to the end of the string buffer; NULL when it does not fit.
char* buffer_append(const char* text, size_t length)
{
    if (length + 1 > CONFIG_BUFFER_SIZE - g_buffer_used) {
        return nullptr;
    }
    char* copy = g_buffer + g_buffer_used;
    libc::memcpy(copy, text, length);
    copy[length] = '\0';
    g_buffer_used += static_cast<uint32_t>(length + 1);
    return copy;
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whole-string comparison that ignores ASCII case only (the text may hold any bytes).
bool ascii_iequal(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// A number: unsigned, decimal / "0x" hexadecimal / leading-zero octal, as far as it reads.
unsigned long parse_number(const char* value, bool* parsed = nullptr)
{
    char* end = nullptr;
    unsigned long result = libc::strtoul(value, &end, 0);
    if (parsed != nullptr) {
        *parsed = end != value;
    }
    return result;
}

// A flag: signed conversion of the same kind, set only when it reads exactly 1.
uint8_t parse_flag(const char* value)
{
    return libc::strtol(value, nullptr, 0) == 1 ? 1 : 0;
}

void apply_os(const char* value)
{
    static const struct {
        const char* name;
        uint32_t type;
    } names[] = {
        {"default", OS_TYPE_WINXP}, {"win95", OS_TYPE_WIN95}, {"win98", OS_TYPE_WIN98},
        {"winme", OS_TYPE_WINME},   {"win2k", OS_TYPE_WIN2K}, {"winxp", OS_TYPE_WINXP},
        {"vista", OS_TYPE_VISTA},   {"win7", OS_TYPE_WIN7},
    };
    for (const auto& entry : names) {
        if (ascii_iequal(value, entry.name)) {
            g_config.os_type = entry.type;
            return;
        }
    }
    LOG_E("invalid os type \"%s\"\n", value);
}

void apply_cpu(const char* value)
{
    static const struct {
        const char* name;
        uint32_t type;
    } names[] = {
        {"default", CPU_TYPE_DEFAULT},
        {"mmx", CPU_TYPE_MMX},
        {"sse", CPU_TYPE_SSE},
        {"sse2", CPU_TYPE_SSE2},
    };
    for (const auto& entry : names) {
        if (ascii_iequal(value, entry.name)) {
            g_config.cpu_type = entry.type;
            return;
        }
    }
    LOG_E("invalid cpu type \"%s\"\n", value);
}

void apply_desktop(const char* value)
{
    static const struct {
        const char* name;
        int32_t width;
        int32_t height;
    } sizes[] = {
        {"pc98", 640, 400}, {"dcga", 640, 400}, {"vga", 640, 480},
        {"qvga", 320, 240}, {"svga", 800, 600}, {"xga", 1024, 768},
    };
    for (const auto& entry : sizes) {
        if (ascii_iequal(value, entry.name)) {
            g_config.desktop_width = entry.width;
            g_config.desktop_height = entry.height;
            return;
        }
    }
    LOG_E("invalid desktop size \"%s\"\n", value);
}

// "mem" is given in MiB. The product is taken in 64 bits: in 32 bits mem=4096 wraps to 0
// and every later limit check of the memory manager would fail. The guest address space is
// reserved with the default size before this file is read, so a size of 0, text that holds
// no number, or more than that reservation is refused and the current size stays.
void apply_mem(const char* value)
{
    bool parsed = false;
    unsigned long mebibytes = parse_number(value, &parsed);
    if (!parsed || mebibytes == 0 || mebibytes > CONFIG_DEFAULT_MEM_SIZE / 1048576) {
        LOG_E("invalid memory size \"%s\"\n", value);
        return;
    }
    g_config.mem_size = static_cast<uint64_t>(mebibytes) * 1048576;
}

// The whole value is the command line; its first token, copied once more, is the app name
// (the image path of the first process).
void apply_cmd_line(const char* value)
{
    const char* token_end;
    if (value[0] == '"') {
        token_end = libc::strchr(value + 1, '"');
        if (token_end == nullptr) {
            g_config.cmd_line = value;
            LOG_E("invalid command line: %s\n", value);
            return;
        }
        ++token_end; // the closing quote belongs to the token
    } else if (value[0] == '\0') {
        token_end = value;
    } else {
        token_end = libc::strchr(value + 1, ' ');
        if (token_end == nullptr) {
            token_end = value + libc::strlen(value);
        }
    }
    char* token = buffer_append(value, static_cast<size_t>(token_end - value));
    if (token == nullptr) {
        LOG_E("config buffer too small !!!\n");
        return;
    }
    if (token[0] == '"') {
        ++token;
        *libc::strrchr(token, '"') = '\0';
    }
    g_config.cmd_line = value;
    g_config.app_name = token;
    LOG_I("Command line: %s\n", g_config.cmd_line);
    LOG_I("Application name: %s\n", g_config.app_name);
}

// "vk,image[,image2]": the value is cut in place at its commas. A value without a comma
// or with a virtual key outside 1 to 255 changes nothing.
void apply_softkey(int index, char* value)
{
    char* comma = libc::strchr(value, ',');
    if (comma == nullptr) {
        return;
    }
    long vk = libc::strtol(value, nullptr, 10);
    if (vk < 1 || vk > 255) {
        return;
    }
    *comma = '\0';
    char* first = comma + 1;
    char* second = libc::strchr(first, ',');
    if (second != nullptr) {
        *second++ = '\0';
    }
    softkey_config& key = g_config.softkeys[index];
    key.vk = static_cast<int32_t>(vk);
    key.image[0] = first;
    key.image[1] = second;
}

void apply_setting(const char* key, char* value)
{
    switch (libc::strlen(key)) {
    case 2:
        if (ascii_iequal(key, "os")) {
            apply_os(value);
        }
        break;
    case 3:
        if (ascii_iequal(key, "bpp")) {
            g_config.bpp = static_cast<uint8_t>(parse_number(value));
        } else if (ascii_iequal(key, "mem")) {
            apply_mem(value);
        } else if (ascii_iequal(key, "cpu")) {
            apply_cpu(value);
        }
        break;
    case 4:
        if (ascii_iequal(key, "demo")) {
            g_config.demo = value;
        }
        break;
    case 7:
        if (ascii_iequal(key, "desktop")) {
            apply_desktop(value);
        }
        break;
    case 8:
        if (ascii_iequal(key, "cmd_line")) {
            apply_cmd_line(value);
        } else if (ascii_iequal(key, "cdvolume")) {
            g_config.cdvolume = value;
        } else if (ascii_iequal(key, "cdsector")) {
            g_config.cdsector = static_cast<uint32_t>(parse_number(value));
        } else if (ascii_iequal(key, "language")) {
            g_config.language = value;
        } else if (libc::strncmp(key, "softkey", 7) == 0 && key[7] >= '1' && key[7] <= '8') {
            // Soft keys alone are matched case-sensitively.
            apply_softkey(key[7] - '1', value);
        }
        break;
    case 10:
        if (ascii_iequal(key, "fullscreen")) {
            g_config.fullscreen = parse_flag(value);
        } else if (ascii_iequal(key, "blit_limit")) {
            g_config.blit_limit = static_cast<uint32_t>(parse_number(value));
        }
        break;
    case 14:
        if (ascii_iequal(key, "stack_zerofill")) {
            g_config.stack_zerofill = parse_flag(value);
        }
        break;
    default:
        break;
    }
}

} // namespace

void config_reset()
{
    g_config = app_config{};
    // Only the used part was ever written: the rest of the (1 MiB) buffer is still zero, and
    // stays untouched.
    libc::memset(g_buffer, 0, g_buffer_used);
    g_buffer_used = 0;
    g_config.mem_size = CONFIG_DEFAULT_MEM_SIZE;
    g_config.os_type = OS_TYPE_WINXP;
    g_config.desktop_width = 1024;
    g_config.desktop_height = 768;
    g_config.bpp = 32;
    g_config.fullscreen = 1;
}

int config_apply_line(char* line)
{
    if (line[0] == '#') {
        return 0;
    }
    char* cut = libc::strchr(line, '\r');
    if (cut == nullptr) {
        cut = libc::strchr(line, '\n');
    }
    if (cut != nullptr) {
        *cut = '\0';
    }
    // Neither side is trimmed: "os = winxp" has the key "os " and matches nothing.
    char* equals = libc::strchr(line, '=');
    if (equals == nullptr) {
        return 0;
    }
    char* key = buffer_append(line, static_cast<size_t>(equals - line));
    char* value = key != nullptr ? buffer_append(equals + 1, libc::strlen(equals + 1)) : nullptr;
    if (value == nullptr) {
        LOG_W("config buffer too small !!!\n");
        return -1;
    }
    apply_setting(key, value);
    return 0;
}

int config_load()
{
    if (ruk::platform::platform_is_demo()) {
        g_config.app_name = ruk::platform::platform_get_demo_name();
        g_config.cmd_line = "";
        return 0;
    }
    static const char16_t path[] = u"@:/config.txt";
    fs_file* file = fs_open(nullptr, path, FS_O_RDONLY | FS_O_TEXT);
    if (file == nullptr) {
        LOG_E("failed to open file \"%S\"\n", path);
        return -1;
    }
    char line[CONFIG_LINE_SIZE];
    while (!fs_eof(file)) {
        // A read error without the end-of-file flag would otherwise loop for ever.
        if (fs_gets(file, line, CONFIG_LINE_SIZE) == nullptr) {
            break;
        }
        if (config_apply_line(line) < 0) {
            break;
        }
    }
    fs_close(file);
    return 0;
}

const char* config_get_app_name()
{
    return g_config.app_name;
}

const char* config_get_cmd_line()
{
    return g_config.cmd_line;
}

const char* config_get_demo()
{
    return g_config.demo;
}

const char* config_get_cdvolume()
{
    return g_config.cdvolume;
}

uint32_t config_get_cdsector()
{
    return g_config.cdsector;
}

uint64_t config_get_mem_size()
{
    return g_config.mem_size;
}

uint32_t config_get_cpu_type()
{
    return g_config.cpu_type;
}

uint32_t config_get_os_type()
{
    return g_config.os_type;
}

int32_t config_get_desktop_width()
{
    return g_config.desktop_width;
}

int32_t config_get_desktop_height()
{
    return g_config.desktop_height;
}

uint8_t config_get_bpp()
{
    return g_config.bpp;
}

uint8_t config_get_fullscreen()
{
    return g_config.fullscreen;
}

uint8_t config_get_stack_zerofill()
{
    return g_config.stack_zerofill;
}

uint32_t config_get_blit_limit()
{
    return g_config.blit_limit;
}

const char* config_get_language()
{
    return g_config.language;
}

int32_t config_get_softkey_vk(int index)
{
    if (index < 0 || index >= SOFTKEY_COUNT) {
        return -1;
    }
    return g_config.softkeys[index].vk;
}

const char* config_get_softkey_image(int index, int n)
{
    if (index < 0 || index >= SOFTKEY_COUNT || n < 0 || n > 1) {
        return nullptr;
    }
    return g_config.softkeys[index].image[n];
}

} // namespace ruk::vm
