// kernel32.dll: directory searches (FindFirstFile, FindNextFile, FindClose) over the file
// layer's listings, and the path-name calls: full, long and short path names, the
// temporary folder and temporary file names, and SearchPath.
//
// A find handle names one of the calling process's listing slots (which live in host
// memory) by a number, never by an address: see find_handle below.
#include "dll/kernel32/kernel32.h"
#include "ruk/win32/file.h"

#include "platform/libc.h"
#include "platform/libc/errno.h"
#include "vm/fs/fs.h"
#include "vm/fs/fs_backend.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <atomic>
#include <string>

namespace ruk::dll::kernel32 {

namespace {

// Longest folder GetTempFileNameA takes: room is left for "\", the prefix and the number.
constexpr uint32_t TEMP_PATH_LIMIT = 247;

constexpr char TEMP_FOLDER[] = "C:\\TEMP\\";
constexpr uint32_t TEMP_FOLDER_LENGTH = 8;

// The published records, 4-byte aligned in the guest (FILETIMEs as two words).
struct find_data_w {
    uint32_t attributes;
    uint32_t creation_time[2];
    uint32_t last_access_time[2];
    uint32_t last_write_time[2];
    uint32_t size_high;
    uint32_t size_low;
    uint32_t reserved0;
    uint32_t reserved1;
    char16_t file_name[MAX_PATH];
    char16_t alternate_file_name[14];
};
static_assert(sizeof(find_data_w) == 592);

struct find_data_a {
    uint32_t attributes;
    uint32_t creation_time[2];
    uint32_t last_access_time[2];
    uint32_t last_write_time[2];
    uint32_t size_high;
    uint32_t size_low;
    uint32_t reserved0;
    uint32_t reserved1;
    char file_name[MAX_PATH];
    char alternate_file_name[14];
    uint8_t padding[2];
};
static_assert(sizeof(find_data_a) == 320);

vm::fs_context* fs()
{
    return vm::process_get_fs_context(vm::process_get_current());
}

// A find handle: 0x40000000, an 18-bit serial number drawn when the search opened (bits
// 12-29), the process id (bits 4-11) and the listing slot (bits 0-3). The tag keeps it
// away from 0 and INVALID_HANDLE_VALUE; the id and the serial make it differ between
// processes and between the searches that use one slot in turn, so a stale handle does not
// reach a later search. Guest code hands the value back, so it is only matched against the
// numbers recorded for the calling process's own open slots.
constexpr uint32_t FIND_HANDLE_TAG = 0x40000000;
constexpr uint32_t FIND_HANDLE_TAG_MASK = 0xC0000000;
constexpr uint32_t FIND_SERIAL_SHIFT = 12;
constexpr uint32_t FIND_SERIAL_MASK = 0x3FFFF;
constexpr uint32_t FIND_PROCESS_SHIFT = 4;
constexpr uint32_t FIND_PROCESS_MASK = 0xFF;
constexpr uint32_t FIND_SLOT_MASK = 0xF;
constexpr uint32_t FIND_NO_SERIAL = 0xFFFFFFFF; // matches no handle
static_assert(vm::PROCESS_MAX <= FIND_PROCESS_MASK && vm::FS_DIR_SLOTS <= FIND_SLOT_MASK + 1);

std::atomic<uint32_t> g_next_serial{0};
struct slot_serial {
    std::atomic<uint32_t> value{FIND_NO_SERIAL};
};
// The serial of the search that holds each listing slot, by process id and slot.
slot_serial g_serials[vm::PROCESS_MAX + 1][vm::FS_DIR_SLOTS];

uint32_t find_handle(uint32_t process_id, uint32_t slot, uint32_t serial)
{
    return FIND_HANDLE_TAG | serial << FIND_SERIAL_SHIFT | process_id << FIND_PROCESS_SHIFT | slot;
}

// Slot index of a listing of the calling process's context.
uint32_t slot_of(const vm::fs_dir* dir)
{
    return static_cast<uint32_t>(dir->slot) & FIND_SLOT_MASK;
}

// The handle of a search just opened in `dir`.
uint32_t issue_handle(const vm::fs_dir* dir)
{
    const uint32_t id = vm::process_get_id(vm::process_get_current());
    const uint32_t slot = slot_of(dir);
    const uint32_t serial = g_next_serial.fetch_add(1) & FIND_SERIAL_MASK;
    g_serials[id][slot].value.store(serial);
    return find_handle(id, slot, serial);
}

// The open listing that `handle` names among the calling process's slots, or NULL.
vm::fs_dir* listing_of(uint32_t handle)
{
    vm::process_context* process = vm::process_get_current();
    vm::fs_context* context = vm::process_get_fs_context(process);
    const uint32_t id = vm::process_get_id(process);
    const uint32_t slot = handle & FIND_SLOT_MASK;
    if (context == nullptr || id == 0 || id > vm::PROCESS_MAX || (handle & FIND_HANDLE_TAG_MASK) != FIND_HANDLE_TAG ||
        (handle >> FIND_PROCESS_SHIFT & FIND_PROCESS_MASK) != id || slot == 0 || slot >= vm::FS_DIR_SLOTS) {
        return nullptr;
    }
    const uint32_t serial = g_serials[id][slot].value.load();
    if (serial == FIND_NO_SERIAL || handle != find_handle(id, slot, serial)) {
        return nullptr;
    }
    vm::fs_dir* dir = &context->dirs[slot];
    return dir->ops != nullptr ? dir : nullptr;
}

// The next entry of a listing as a W record in host memory; false when there is none.
bool next_entry(vm::fs_dir* dir, find_data_w* record)
{
    vm::fs_dirent entry{};
    if (vm::fs_readdir(dir, &entry) != 0) {
        return false;
    }
    *record = find_data_w{};
    const uint32_t type = entry.stat.mode & vm::FS_MODE_TYPE_MASK;
    if (type == vm::FS_MODE_DIRECTORY) {
        record->attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (type == vm::FS_MODE_REGULAR) {
        record->attributes = FILE_ATTRIBUTE_NORMAL;
    } else {
        TODO_STOP("entry.st.mode=0x%08x\n", entry.stat.mode);
    }
    // The entry name has at most 259 units and its terminator; the rest stays zero.
    vm::i18n_wcsncpy(record->file_name, entry.name, MAX_PATH);
    record->file_name[MAX_PATH - 1] = 0;
    record->size_high = static_cast<uint32_t>(entry.stat.size >> 32);
    record->size_low = static_cast<uint32_t>(entry.stat.size);
    host_file_time(entry.stat.access_time, record->last_access_time);
    host_file_time(entry.stat.modification_time, record->last_write_time);
    host_file_time(entry.stat.creation_time, record->creation_time);
    return true;
}

// UTF-16 text into an ANSI field of `capacity` bytes, always terminated inside it: a name
// that does not fit is cut before the character that would not fit.
void to_ansi_field(char* field, uint32_t capacity, const char16_t* text)
{
    libc::memset(field, 0, capacity);
    uint32_t bytes = 0;
    if (vm::i18n_utf16_to_ansi(&bytes, field, capacity, text, -1) != 0 || bytes == 0 || field[bytes - 1] != 0) {
        uint32_t end = bytes < capacity ? bytes : capacity - 1;
        // Never leave half a double-byte character in front of the terminator.
        uint32_t at = 0;
        uint32_t last_whole = 0;
        while (at < end) {
            const uint32_t step = vm::i18n_is_lead_byte(static_cast<uint8_t>(field[at])) ? 2 : 1;
            if (at + step > end) {
                break;
            }
            at += step;
            last_whole = at;
        }
        libc::memset(field + last_whole, 0, capacity - last_whole);
    }
}

void to_ansi_record(const find_data_w& wide, find_data_a* ansi)
{
    *ansi = find_data_a{};
    ansi->attributes = wide.attributes;
    libc::memcpy(ansi->creation_time, wide.creation_time, 8);
    libc::memcpy(ansi->last_access_time, wide.last_access_time, 8);
    libc::memcpy(ansi->last_write_time, wide.last_write_time, 8);
    ansi->size_high = wide.size_high;
    ansi->size_low = wide.size_low;
    ansi->reserved0 = wide.reserved0;
    ansi->reserved1 = wide.reserved1;
    to_ansi_field(ansi->file_name, sizeof ansi->file_name, wide.file_name);
    to_ansi_field(ansi->alternate_file_name, sizeof ansi->alternate_file_name, wide.alternate_file_name);
}

// Opens the listing for a search name and reads its first entry: the listing, or NULL
// after the lines the API logs (the last error is left as it was).
vm::fs_dir* first_entry(const std::u16string& name, find_data_w* record)
{
    // The directory is everything before the last backslash; a forward slash does not split.
    std::u16string directory = u".";
    std::u16string pattern = name;
    const size_t split = name.rfind(u'\\');
    if (split != std::u16string::npos) {
        directory = name.substr(0, split);
        pattern = name.substr(split + 1);
    }
    vm::fs_dir* dir = vm::fs_opendir(fs(), directory.c_str(), pattern.c_str());
    if (dir == nullptr) {
        LOG_E("failed to open directory \"%S\"\n", name.c_str());
        if (libc::get_errno() == libc::GUEST_EACCES) {
            set_last_error(ERROR_ACCESS_DENIED); // the folder lies outside the app's own
        }
        return nullptr;
    }
    if (!next_entry(dir, record)) {
        vm::fs_closedir(dir);
        return nullptr;
    }
    return dir;
}

template <typename Record>
Record* writable_record(guest_ptr<void> data)
{
    if (!guest_range_writable(data.memory_base(), data.address(), sizeof(Record))) {
        return nullptr;
    }
    return static_cast<Record*>(data.get(sizeof(Record)));
}

template <typename Record, typename Char>
uint32_t find_first(guest_ptr<const Char> lpFileName, guest_ptr<void> lpFindFileData)
{
    if (lpFileName.is_null() || lpFindFileData.is_null()) {
        return INVALID_HANDLE_VALUE;
    }
    std::u16string name;
    Record* out = writable_record<Record>(lpFindFileData);
    if (out == nullptr || !guest_text_to_host(lpFileName, &name)) {
        set_last_error(ERROR_NOACCESS);
        return INVALID_HANDLE_VALUE;
    }
    find_data_w record;
    vm::fs_dir* dir = first_entry(name, &record);
    if (dir == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    if constexpr (sizeof(Record) == sizeof(find_data_w)) {
        libc::memcpy(out, &record, sizeof record);
    } else {
        find_data_a ansi;
        to_ansi_record(record, &ansi);
        libc::memcpy(out, &ansi, sizeof ansi);
    }
    return issue_handle(dir);
}

template <typename Record>
uint32_t find_next(uint32_t hFindFile, guest_ptr<void> lpFindFileData)
{
    vm::fs_dir* dir = listing_of(hFindFile);
    if (dir == nullptr) {
        LOG_E("invalid handle value: 0x%08x\n", hFindFile);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    Record* out = writable_record<Record>(lpFindFileData);
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    find_data_w record;
    if (!next_entry(dir, &record)) {
        return 0;
    }
    if constexpr (sizeof(Record) == sizeof(find_data_w)) {
        libc::memcpy(out, &record, sizeof record);
    } else {
        find_data_a ansi;
        to_ansi_record(record, &ansi);
        libc::memcpy(out, &ansi, sizeof ansi);
    }
    return 1;
}

// The offset just after the last backslash of an ANSI string, skipping the trail bytes of
// double-byte characters (a trail byte may be 0x5C).
uint32_t after_last_backslash(const std::string& text)
{
    uint32_t after = 0;
    for (uint32_t at = 0; at < text.size();) {
        if (vm::i18n_is_lead_byte(static_cast<uint8_t>(text[at])) && at + 1 < text.size()) {
            at += 2;
            continue;
        }
        if (text[at] == '\\') {
            after = at + 1;
        }
        ++at;
    }
    return after;
}

// UTF-16 text in the ANSI code page; false when a character cannot be converted.
bool host_ansi(const std::u16string& text, std::string* out)
{
    uint32_t bytes = 0;
    if (vm::i18n_utf16_to_ansi(&bytes, nullptr, 0, text.c_str(), -1) != 0 || bytes == 0) {
        return false;
    }
    std::string buffer(bytes, '\0');
    if (vm::i18n_utf16_to_ansi(&bytes, buffer.data(), static_cast<uint32_t>(buffer.size()), text.c_str(), -1) != 0) {
        return false;
    }
    buffer.resize(bytes > 0 ? bytes - 1 : 0);
    *out = buffer;
    return true;
}

// Writes `text` and its terminator into a guest buffer of `capacity` bytes (units for
// char16_t): the length, or the size needed (terminator included) when it does not fit
// and nothing was written; 0 with ERROR_NOACCESS for an unusable buffer.
template <typename Char>
uint32_t put_text(const std::basic_string<Char>& text, guest_ptr<Char> buffer, uint32_t capacity)
{
    const uint32_t size = static_cast<uint32_t>(text.size()) + 1;
    if (buffer.is_null() || capacity < size) {
        return size;
    }
    if (!guest_range_writable(buffer.memory_base(), buffer.address(), size * sizeof(Char))) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memcpy(buffer.get(size), text.c_str(), size * sizeof(Char));
    return size - 1;
}

bool put_word(guest_ptr<uint32_t> word, uint32_t value)
{
    if (word.is_null()) {
        return true;
    }
    if (!guest_range_writable(word.memory_base(), word.address(), 4)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    libc::memcpy(word.get(), &value, sizeof value);
    return true;
}

// The body of GetLongPathNameA and GetShortPathNameA: names are kept as they are.
uint32_t same_path_name(const char* api, bool short_source, guest_ptr<const char> source, guest_ptr<char> target,
                        uint32_t cchBuffer)
{
    const char* text = source.is_null() ? nullptr : guest_string(source);
    if (text == nullptr) {
        set_pointer_error(source.address());
        return 0;
    }
    if (short_source) {
        TODO_NOTE(todo_for{api}, "lpszShortPath=\"%s\"\n", text);
    } else {
        TODO_NOTE(todo_for{api}, "lpszLongPath=\"%s\"\n", text);
    }
    const uint32_t length = static_cast<uint32_t>(libc::strlen(text));
    if (target.is_null()) {
        return length + 1;
    }
    if (cchBuffer < length + 1) {
        // Too small: report the size needed, as for any other path buffer.
        TODO_NOTE(todo_for{api}, "cchBuffer=%u\n", cchBuffer);
        return length + 1;
    }
    if (target.address() == source.address()) {
        return length;
    }
    if (!guest_range_writable(target.memory_base(), target.address(), length + 1)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memmove(target.get(length + 1), text, length + 1);
    return length;
}

// "C:\" and the file name: what SearchPath answers without searching.
std::u16string search_result(const std::u16string& file_name)
{
    return u"C:\\" + file_name;
}

// The ANSI prefix of a temporary name: its first three characters.
std::string temp_prefix(const char* prefix)
{
    std::string out;
    uint32_t characters = 0;
    for (uint32_t at = 0; prefix[at] != 0 && characters < 3; ++characters) {
        const uint32_t step = vm::i18n_is_lead_byte(static_cast<uint8_t>(prefix[at])) && prefix[at + 1] != 0 ? 2 : 1;
        out.append(prefix + at, step);
        at += step;
    }
    return out;
}

bool ends_with_separator(const std::string& path)
{
    // A slash is never the second byte of a double-byte character; a backslash may be.
    return !path.empty() && (path.back() == '/' || after_last_backslash(path) == path.size());
}

std::string temp_file_name(const std::string& folder, const std::string& prefix, uint32_t number)
{
    char digits[12];
    libc::snprintf(digits, sizeof digits, "%X", number);
    return folder + (ends_with_separator(folder) ? "" : "\\") + prefix + digits + ".tmp";
}

bool to_wide(const std::string& text, std::u16string* out)
{
    std::u16string wide(text.size() + 1, u'\0');
    uint32_t units = 0;
    if (vm::i18n_ansi_to_utf16(&units, wide.data(), static_cast<uint32_t>(wide.size()), text.c_str(), -1) != 0) {
        return false;
    }
    wide.resize(units > 0 ? units - 1 : 0);
    *out = wide;
    return true;
}

} // namespace

uint32_t _FindFirstFileW(guest_ptr<const char16_t> lpFileName, guest_ptr<void> lpFindFileData)
{
    return find_first<find_data_w>(lpFileName, lpFindFileData);
}

uint32_t _FindFirstFileA(guest_ptr<const char> lpFileName, guest_ptr<void> lpFindFileData)
{
    return find_first<find_data_a>(lpFileName, lpFindFileData);
}

uint32_t _FindNextFileW(uint32_t hFindFile, guest_ptr<void> lpFindFileData)
{
    return find_next<find_data_w>(hFindFile, lpFindFileData);
}

uint32_t _FindNextFileA(uint32_t hFindFile, guest_ptr<void> lpFindFileData)
{
    return find_next<find_data_a>(hFindFile, lpFindFileData);
}

uint32_t _FindClose(uint32_t hFindFile)
{
    if (hFindFile == 0 || hFindFile == INVALID_HANDLE_VALUE) {
        LOG_E("invalid handle value: 0x%08x\n", hFindFile);
        return 0;
    }
    vm::fs_dir* dir = listing_of(hFindFile);
    if (dir == nullptr) {
        LOG_E("invalid handle value: 0x%08x\n", hFindFile);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The handle is dead from here on, whatever the close answers.
    g_serials[vm::process_get_id(vm::process_get_current())][slot_of(dir)].value.store(FIND_NO_SERIAL);
    if (vm::fs_closedir(dir) != 0) {
        LOG_E("failed to close directory\n");
        return 0;
    }
    return 1;
}

uint32_t _GetFullPathNameA(guest_ptr<const char> lpFileName, uint32_t nBufferLength, guest_ptr<char> lpBuffer,
                           guest_ptr<uint32_t> lpFilePart)
{
    std::u16string name;
    if (!guest_text_to_host(lpFileName, &name)) {
        set_pointer_error(lpFileName.address());
        return 0;
    }
    char16_t real_path[vm::FS_PATH_UNITS] = {};
    if (vm::fs_real_path(fs(), name.c_str(), real_path, u'\\') != 0) {
        // A name the file layer cannot form: bad syntax (a colon past the drive), a
        // broken character, or a result longer than a path may be.
        LOG_E("failed to get full path name \"%S\"\n", name.c_str());
        set_last_error(libc::get_errno() == libc::GUEST_ERANGE ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
        return 0;
    }
    std::string path;
    if (!host_ansi(real_path, &path)) {
        TODO_STOP("rpath=\"%S\"\n", real_path);
    }
    // A buffer that is too small (or none) gets the size needed, terminator included.
    const uint32_t size = static_cast<uint32_t>(path.size()) + 1;
    if (lpBuffer.is_null() || nBufferLength < size) {
        return size;
    }
    if (!lpFilePart.is_null() && !guest_range_writable(lpFilePart.memory_base(), lpFilePart.address(), 4)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t length = put_text(path, lpBuffer, nBufferLength);
    if (length == 0) {
        return 0;
    }
    put_word(lpFilePart, lpBuffer.address() + after_last_backslash(path));
    return length;
}

uint32_t _GetLongPathNameA(guest_ptr<const char> lpszShortPath, guest_ptr<char> lpszLongPath, uint32_t cchBuffer)
{
    return same_path_name("_GetLongPathNameA", true, lpszShortPath, lpszLongPath,
                          cchBuffer);
}

uint32_t _GetShortPathNameA(guest_ptr<const char> lpszLongPath, guest_ptr<char> lpszShortPath, uint32_t cchBuffer)
{
    return same_path_name("_GetShortPathNameA", false, lpszLongPath, lpszShortPath,
                          cchBuffer);
}

uint32_t _GetTempPathA(uint32_t nBufferLength, guest_ptr<char> lpBuffer)
{
    uint32_t result = TEMP_FOLDER_LENGTH;
    if (TEMP_FOLDER_LENGTH < nBufferLength && !lpBuffer.is_null()) {
        if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), TEMP_FOLDER_LENGTH + 1)) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        libc::memcpy(lpBuffer.get(TEMP_FOLDER_LENGTH + 1), TEMP_FOLDER, TEMP_FOLDER_LENGTH + 1);
    } else {
        // Nothing written: the caller learns the size it needs, terminator included.
        result = TEMP_FOLDER_LENGTH + 1;
    }
    vm::fs_mkdir(fs(), u"C:\\TEMP");
    LOG_W("%s: [STUB] return %u (nBufferLength=%u)\n", "_GetTempPathA", result, nBufferLength);
    return result;
}

uint32_t _GetTempFileNameA(guest_ptr<const char> lpPathName, guest_ptr<const char> lpPrefixString, uint32_t uUnique,
                           guest_ptr<char> lpTempFileName)
{
    if (lpPathName.is_null()) {
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    const char* path = guest_string(lpPathName);
    const char* prefix_text = lpPrefixString.is_null() ? "" : guest_string(lpPrefixString);
    if (path == nullptr || prefix_text == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const std::string folder(path);
    if (folder.size() >= TEMP_PATH_LIMIT) {
        TODO_STOP("lpPathName=\"%s\"\n", path);
    }
    const std::string prefix = temp_prefix(prefix_text);

    uint32_t number = uUnique;
    std::string name;
    std::u16string wide;
    if (uUnique == 0) {
        // 0 would read as failure, so the search never hands it out.
        number = _GetTickCount() & 0xFFFF;
        if (number == 0) {
            number = 1;
        }
        for (;;) {
            name = temp_file_name(folder, prefix, number);
            vm::fs_stat st{};
            if (!to_wide(name, &wide) || vm::fs_stat_path(fs(), wide.c_str(), &st) != 0) {
                break;
            }
            ++number;
        }
    } else {
        name = temp_file_name(folder, prefix, number);
    }
    if (name.size() + 1 > MAX_PATH) {
        LOG_E("name too long \"%s\"\n", name.c_str());
        set_last_error(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    if (!guest_range_writable(lpTempFileName.memory_base(), lpTempFileName.address(),
                               static_cast<uint32_t>(name.size()) + 1)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    if (uUnique == 0) {
        vm::fs_file* file =
            to_wide(name, &wide)
                ? vm::fs_open(fs(), wide.c_str(), vm::FS_O_BINARY | vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC)
                : nullptr;
        if (file == nullptr) {
            LOG_E("failed to create \"%S\"\n", wide.c_str());
            vm::win32_abort(__FILE__, __LINE__);
        }
        vm::fs_close(file);
    }
    libc::memcpy(lpTempFileName.get(static_cast<uint32_t>(name.size()) + 1), name.c_str(), name.size() + 1);
    return number;
}

namespace {

// The file name a SearchPath call asks for, read after the "does not search" line; false
// (with the error set) when the name cannot be read.
template <typename Char>
bool search_name(guest_ptr<const Char> lpFileName, std::u16string* file_name)
{
    if (lpFileName.is_null()) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (!guest_text_to_host(lpFileName, file_name)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    TODO_NOTE(todo_for{"_SearchPathW"}, "need to search path\n");
    return true;
}

// Puts a SearchPath answer into lpBuffer and the guest address of its file part (`file_part`
// bytes into the buffer) through lpFilePart: the length, or the size needed when the
// buffer is too small.
template <typename Char>
uint32_t put_search_result(const std::basic_string<Char>& result, uint32_t file_part, uint32_t nBufferLength,
                           guest_ptr<Char> lpBuffer, guest_ptr<uint32_t> lpFilePart)
{
    const uint32_t size = static_cast<uint32_t>(result.size()) + 1;
    if (lpBuffer.is_null() || nBufferLength < size) {
        return size;
    }
    if (!lpFilePart.is_null() && !guest_range_writable(lpFilePart.memory_base(), lpFilePart.address(), 4)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t length = put_text(result, lpBuffer, nBufferLength);
    if (length == 0) {
        return 0;
    }
    put_word(lpFilePart, lpBuffer.address() + file_part);
    return length;
}

} // namespace

uint32_t _SearchPathW(guest_ptr<const char16_t> lpPath, guest_ptr<const char16_t> lpFileName,
                      guest_ptr<const char16_t> lpExtension, uint32_t nBufferLength, guest_ptr<char16_t> lpBuffer,
                      guest_ptr<uint32_t> lpFilePart)
{
    (void)lpPath;
    (void)lpExtension;
    std::u16string file_name;
    if (!search_name(lpFileName, &file_name)) {
        return 0;
    }
    // The file part follows "C:\".
    return put_search_result(search_result(file_name), 3 * sizeof(char16_t), nBufferLength, lpBuffer, lpFilePart);
}

uint32_t _SearchPathA(guest_ptr<const char> lpPath, guest_ptr<const char> lpFileName,
                      guest_ptr<const char> lpExtension, uint32_t nBufferLength, guest_ptr<char> lpBuffer,
                      guest_ptr<uint32_t> lpFilePart)
{
    (void)lpPath;
    (void)lpExtension;
    std::u16string file_name;
    if (!search_name(lpFileName, &file_name)) {
        return 0;
    }
    std::string result;
    if (!host_ansi(search_result(file_name), &result)) {
        LOG_E("failed to convert string\n");
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return put_search_result(result, after_last_backslash(result), nBufferLength, lpBuffer, lpFilePart);
}

} // namespace ruk::dll::kernel32
