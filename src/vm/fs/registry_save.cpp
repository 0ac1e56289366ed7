// The app's registry changes on disk: one registry editor file in UTF-16 in the app's
// ".userdata" folder, holding only what differs from the store as user.reg left it (the
// ground), so that a new user.reg of the app still counts for everything the app never
// touched. The file is written whole to a temporary file, flushed, and renamed over the
// old one: a failed save leaves the last good file in place, and a temporary file left by
// a save that was cut short is removed at the next start. The folder is opened without
// following a link: a ".userdata" that is a link is neither read nor written.
//
// The saved file is outside input at the next start (anything may have written it); it is
// read with the same defensive parser as user.reg, within a size limit.
#include "vm/fs/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/libc.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/host/host_fs_internal.h"
#include "vm/i18n.h"
#include "platform/log.h"

namespace ruk::vm {

const char REGISTRY_SAVE_FILE[] = ".registry.reg";
const char REGISTRY_SAVE_TEMPORARY[] = ".registry.reg.tmp";

namespace {

// Bigger saved files are neither read nor written: the store's own limits (63 keys, 1,023
// values, values of at most 1 MiB through the registry API) stay far below it.
constexpr uint64_t MAX_SAVED_SIZE = 64u << 20;

struct persist_state {
    std::mutex mutex;
    bool started = false;
    bool writable = false; // false when a saved file exists that could not be read
    std::string folder;
    std::vector<registry_key_copy> ground;
    uint64_t saved_changes = 0; // registry_change_count() at the last save or at start
};

persist_state g_persist;

bool same_name(const std::u16string& a, const std::u16string& b)
{
    return a.size() == b.size() && i18n_wcsicmp(a.c_str(), b.c_str()) == 0;
}

const registry_key_copy* find_key(const std::vector<registry_key_copy>& keys, const std::u16string& path)
{
    for (const registry_key_copy& key : keys) {
        if (same_name(key.path, path)) {
            return &key;
        }
    }
    return nullptr;
}

const registry_value_copy* find_value(const registry_key_copy& key, const std::u16string& name)
{
    for (const registry_value_copy& value : key.values) {
        if (same_name(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

bool same_type(const registry_value_copy& a, const registry_value_copy& b)
{
    return a.type == b.type && a.kind == b.kind;
}

bool has_line_end(const std::u16string& text)
{
    return text.find(u'\r') != std::u16string::npos || text.find(u'\n') != std::u16string::npos;
}

void append_ascii(std::u16string& out, const char* text)
{
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }
}

void append_quoted(std::u16string& out, const std::u16string& text)
{
    out.push_back(u'"');
    for (char16_t unit : text) {
        if (unit == u'\\' || unit == u'"') {
            out.push_back(u'\\');
        }
        out.push_back(unit);
    }
    out.push_back(u'"');
}

void append_name(std::u16string& out, const std::u16string& name)
{
    if (name.empty()) {
        out.push_back(u'@');
    } else {
        append_quoted(out, name);
    }
}

void append_hex(std::u16string& out, const char* prefix, const std::vector<uint8_t>& bytes)
{
    append_ascii(out, prefix);
    char item[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        libc::snprintf(item, sizeof item, i == 0 ? "%02x" : ",%02x", bytes[i]);
        append_ascii(out, item);
    }
}

// A string value's text: its units up to the first zero.
std::u16string string_text(const std::vector<uint8_t>& data)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

// One "name"=data line; false (logged) for a value the format cannot hold.
bool append_value(std::u16string& out, const std::u16string& path, const registry_value_copy& value)
{
    if (has_line_end(value.name)) {
        LOG_E("registry value not saved: its name holds a line end (key \"%S\")\n", path.c_str());
        return false;
    }
    append_name(out, value.name);
    out.push_back(u'=');
    switch (value.type) {
    case REGISTRY_TYPE_STRING: {
        const std::u16string text = string_text(value.data);
        // The quoted form gives back the text with its terminator and nothing more; any
        // other size, or a line end inside, goes by its bytes.
        if (!has_line_end(text) && value.data.size() == 2 * (text.size() + 1)) {
            append_quoted(out, text);
        } else {
            append_hex(out, "hex(1):", value.data);
        }
        break;
    }
    case REGISTRY_TYPE_DWORD: {
        uint32_t number = 0;
        libc::memcpy(&number, value.data.data(), value.data.size() < 4 ? value.data.size() : 4);
        char text[20];
        libc::snprintf(text, sizeof text, "dword:%08x", number);
        append_ascii(out, text);
        break;
    }
    case REGISTRY_TYPE_BINARY:
        append_hex(out, "hex:", value.data);
        break;
    case REGISTRY_TYPE_MULTI_STRING:
        append_hex(out, "hex(7):", value.data);
        break;
    case REGISTRY_TYPE_EXPAND_STRING:
        append_hex(out, "hex(2):", value.data);
        break;
    case REGISTRY_TYPE_OTHER: {
        char prefix[16];
        libc::snprintf(prefix, sizeof prefix, "hex(%x):", value.kind);
        append_hex(out, prefix, value.data);
        break;
    }
    default:
        LOG_E("registry value not saved: type %d (key \"%S\")\n", value.type, path.c_str());
        return false;
    }
    append_ascii(out, "\r\n");
    return true;
}

void append_removed_value(std::u16string& out, const std::u16string& name)
{
    append_name(out, name);
    append_ascii(out, "=-\r\n");
}

// The saved file's text: first the keys of the ground that are gone, then per key what
// was added, changed or removed.
std::u16string changes_text(const std::vector<registry_key_copy>& ground, const std::vector<registry_key_copy>& now)
{
    std::u16string out;
    append_ascii(out, "Windows Registry Editor Version 5.00\r\n\r\n");
    for (const registry_key_copy& key : ground) {
        if (find_key(now, key.path) == nullptr && !has_line_end(key.path)) {
            append_ascii(out, "[-");
            out += key.path;
            append_ascii(out, "]\r\n");
        }
    }
    for (const registry_key_copy& key : now) {
        if (has_line_end(key.path) || key.path.empty() || key.path[0] == u'-') {
            LOG_E("registry key not saved: \"%S\"\n", key.path.c_str());
            continue;
        }
        const registry_key_copy* before = find_key(ground, key.path);
        std::u16string lines;
        if (before != nullptr) {
            for (const registry_value_copy& value : before->values) {
                if (find_value(key, value.name) == nullptr && !has_line_end(value.name)) {
                    append_removed_value(lines, value.name);
                }
            }
        }
        for (const registry_value_copy& value : key.values) {
            const registry_value_copy* old = before != nullptr ? find_value(*before, value.name) : nullptr;
            if (old != nullptr && same_type(*old, value) && old->data == value.data) {
                continue;
            }
            if (old != nullptr && !same_type(*old, value) && !has_line_end(value.name)) {
                append_removed_value(lines, value.name); // the store keeps a value's first type
            }
            append_value(lines, key.path, value);
        }
        if (before == nullptr || !lines.empty()) {
            out.push_back(u'[');
            out += key.path;
            append_ascii(out, "]\r\n");
            out += lines;
        }
    }
    return out;
}

std::string join(const std::string& folder, const char* name)
{
    return folder + "/" + name;
}

void log_save_failure(const char* what, const std::string& path, int error)
{
    LOG_E("failed to save the registry: %s \"%s\" (%s); the last saved changes are kept\n", what, path.c_str(),
          libc::strerror(error));
}

// The save folder, its last component not followed; -1 (logged as `what` failing, unless
// the folder is missing and missing_is_fine) when it cannot be opened.
int open_folder(const char* what, bool missing_is_fine = false)
{
    const int folder = host_beneath_open_root(g_persist.folder.c_str());
    if (folder < 0 && !(missing_is_fine && errno == ENOENT)) {
        LOG_E("failed to %s the registry: cannot open the folder \"%s\" (%s)\n", what, g_persist.folder.c_str(),
              libc::strerror(errno));
    }
    return folder;
}

bool write_all(int descriptor, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes bytes to the temporary file of the folder, flushed, and renames it over the saved
// file; 0, or -1 (logged).
int write_through_temporary(int folder, const std::vector<uint8_t>& bytes, const std::string& final_path,
                            const std::string& temporary)
{
    // A leftover of an interrupted save is replaced; whatever sits there (a folder, a
    // link) makes the exclusive create fail rather than be followed.
    if (::unlinkat(folder, REGISTRY_SAVE_TEMPORARY, 0) != 0 && errno != ENOENT) {
        log_save_failure("cannot replace", temporary, errno);
        return -1;
    }
    const int descriptor =
        ::openat(folder, REGISTRY_SAVE_TEMPORARY, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        log_save_failure("cannot create", temporary, errno);
        return -1;
    }
    if (!write_all(descriptor, bytes.data(), bytes.size()) || ::fsync(descriptor) != 0) {
        const int error = errno;
        ::close(descriptor);
        ::unlinkat(folder, REGISTRY_SAVE_TEMPORARY, 0);
        log_save_failure("cannot write", temporary, error);
        return -1;
    }
    if (::close(descriptor) != 0) {
        const int error = errno;
        ::unlinkat(folder, REGISTRY_SAVE_TEMPORARY, 0);
        log_save_failure("cannot write", temporary, error);
        return -1;
    }
    if (::renameat(folder, REGISTRY_SAVE_TEMPORARY, folder, REGISTRY_SAVE_FILE) != 0) {
        const int error = errno;
        ::unlinkat(folder, REGISTRY_SAVE_TEMPORARY, 0);
        log_save_failure("cannot rename over", final_path, error);
        return -1;
    }
    // The rename itself reaches the disk with the folder.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing >= 0) {
        ::fsync(listing);
        ::close(listing);
    }
    return 0;
}

// Writes the file through its temporary name; called with the state's mutex held. Refused
// when a saved file exists that could not be read at start: writing would lose it.
int save_locked()
{
    if (!g_persist.writable) {
        LOG_E("failed to save the registry: the saved file could not be read at start\n");
        return -1;
    }
    // Counted before the copy: a change made in between is in the copy and is saved once
    // more later, never missed.
    const uint64_t changes = registry_change_count();
    const std::vector<registry_key_copy> now = registry_snapshot();
    const std::u16string text = changes_text(g_persist.ground, now);

    std::vector<uint8_t> bytes;
    bytes.reserve(2 + 2 * text.size());
    bytes.push_back(0xFF);
    bytes.push_back(0xFE);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    const std::string final_path = join(g_persist.folder, REGISTRY_SAVE_FILE);
    const std::string temporary = join(g_persist.folder, REGISTRY_SAVE_TEMPORARY);
    if (bytes.size() > MAX_SAVED_SIZE) {
        log_save_failure("too large to be read back", final_path, EFBIG);
        return -1;
    }

    ::mkdir(g_persist.folder.c_str(), 0777); // normally there already
    const int folder = open_folder("save");
    if (folder < 0) {
        return -1;
    }
    const int result = write_through_temporary(folder, bytes, final_path, temporary);
    ::close(folder);
    if (result != 0) {
        return -1;
    }
    g_persist.saved_changes = changes;
    LOG_D("registry saved: \"%s\" (%zu bytes)\n", final_path.c_str(), bytes.size());
    return 0;
}

// Reads the saved file of the folder into memory; 1 when there is none, 0, or -1 (logged).
int read_saved(int folder, const std::string& path, std::vector<uint8_t>& content)
{
    const int descriptor = ::openat(folder, REGISTRY_SAVE_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return 1;
        }
        LOG_E("failed to read the saved registry \"%s\" (%s)\n", path.c_str(), libc::strerror(errno));
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<uint64_t>(status.st_size) > MAX_SAVED_SIZE) {
        LOG_E("failed to read the saved registry \"%s\" (not a file of at most %llu bytes)\n", path.c_str(),
              static_cast<unsigned long long>(MAX_SAVED_SIZE));
        ::close(descriptor);
        return -1;
    }
    content.resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t count = ::read(descriptor, content.data() + got, content.size() - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            LOG_E("failed to read the saved registry \"%s\" (%s)\n", path.c_str(),
                  count < 0 ? libc::strerror(errno) : "cut short");
            ::close(descriptor);
            return -1;
        }
        got += static_cast<size_t>(count);
    }
    ::close(descriptor);
    return 0;
}

} // namespace

int registry_persist_start(const char* folder)
{
    std::lock_guard<std::mutex> lock(g_persist.mutex);
    if (g_persist.started) {
        return 0;
    }
    if (folder == nullptr) {
        LOG_E("failed to start saving the registry: no folder\n");
        return -1;
    }
    g_persist.started = true;
    g_persist.folder = folder;
    g_persist.ground = registry_snapshot();

    const std::string path = join(g_persist.folder, REGISTRY_SAVE_FILE);
    std::vector<uint8_t> content;
    const int directory = open_folder("read", true);
    int read = -1;
    if (directory >= 0) {
        // A save cut short (the process was killed while it wrote) left its temporary
        // file; the saved file itself is whole.
        if (::unlinkat(directory, REGISTRY_SAVE_TEMPORARY, 0) == 0) {
            LOG_I("removed the unfinished registry save \"%s\"\n",
                  join(g_persist.folder, REGISTRY_SAVE_TEMPORARY).c_str());
        }
        read = read_saved(directory, path, content);
    } else if (errno == ENOENT) {
        read = 1; // no folder yet: nothing was saved
    }
    int result = 0;
    g_persist.writable = true;
    if (read < 0) {
        // Saving over a file that could not be read would lose it.
        LOG_E("the registry changes of this run will not be saved\n");
        g_persist.writable = false;
        result = -1;
    } else if (read == 0 && registry_import_changes(content.data(), content.size()) != 0) {
        // Not a registry file at all: it is kept aside, and this run saves afresh.
        const std::string aside = path + ".bad";
        LOG_E("failed to load the saved registry \"%s\"; kept as \"%s\"\n", path.c_str(), aside.c_str());
        const std::string aside_name = std::string(REGISTRY_SAVE_FILE) + ".bad";
        if (::renameat(directory, REGISTRY_SAVE_FILE, directory, aside_name.c_str()) != 0) {
            LOG_E("the registry changes of this run will not be saved (%s)\n", libc::strerror(errno));
            g_persist.writable = false;
        }
        result = -1;
    }
    if (directory >= 0) {
        ::close(directory);
    }
    g_persist.saved_changes = registry_change_count();
    return result;
}

int registry_persist_start_app()
{
    return registry_persist_start(host_userdata_root());
}

bool registry_persist_started()
{
    std::lock_guard<std::mutex> lock(g_persist.mutex);
    return g_persist.started;
}

int registry_persist_save()
{
    std::lock_guard<std::mutex> lock(g_persist.mutex);
    if (!g_persist.started) {
        return 0;
    }
    return save_locked();
}

int registry_persist_save_if_changed()
{
    std::lock_guard<std::mutex> lock(g_persist.mutex);
    if (!g_persist.started || registry_change_count() == g_persist.saved_changes) {
        return 0;
    }
    return save_locked();
}

void registry_persist_reset()
{
    std::lock_guard<std::mutex> lock(g_persist.mutex);
    g_persist.started = false;
    g_persist.writable = false;
    g_persist.folder.clear();
    g_persist.ground.clear();
    g_persist.saved_changes = 0;
}

} // namespace ruk::vm
