// The app-package back end: the guest's drives served read-only out of the app's zip
// archive. Everything the app changes lives in its ".userdata" folder; a copy there always
// wins over the archive entry of the same name.
//
// The archive is outside input: an entry is served only when its data lies where its
// headers say (no entry reads on into the next one or the central directory), its CRC and
// size are checked, and the copy made on a first write is bounded by a setting.
//
// libzip keeps one source and one error record per archive, so every call on the archive
// or on one of its entries takes the package lock, whichever thread makes it (stat and
// access arrive without the file layer's mutex).
#include "vm/fs/zipfile/zipfile.h"

#include "platform/libc.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/host/host_fs_internal.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <SDL.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ruk::vm {

namespace {

constexpr zip_flags_t lookup_flags = ZIP_FL_NOCASE | ZIP_FL_ENC_UTF_8; // 0x801
constexpr zip_uint64_t needed_stat = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_MTIME;
constexpr uint64_t copy_chunk = 65536;
constexpr uint32_t skip_chunk = 16384;
constexpr uint32_t error_text_size = 256;

// Where each entry's data lies in the package, read from its central directory and local
// headers at mount: an entry may claim no more bytes than lie between its local header and
// the next header (or the central directory).
struct package_layout {
    bool known;
    std::vector<uint8_t> span_ok; // by entry index: its data lies before the next header
};

struct package_state {
    std::mutex lock;
    char path[ZIP_FS_PATH_SIZE];
    zip_t* archive;
    zip_uint64_t entry_count;
    package_layout layout;
    std::vector<uint8_t> verified; // by entry index: read through once, CRC and size right
};

package_state package;

// An entry open for reading. libzip 1.7 cannot seek inside compressed or encrypted
// entries, so the position the file layer asks for is kept here and the stream is moved
// there when the next read comes: forward by reading, backward by opening the entry again.
struct entry_file {
    zip_file_t* stream;
    zip_uint64_t index;
    uint64_t size;
    uint64_t position;        // where the next read starts
    uint64_t stream_position; // where the stream stands
    bool seekable;            // stored and not encrypted: libzip seeks itself
};

// A listing: the app's own files under ".userdata" first, then the archive entries
// directly inside the folder that have no copy there.
struct listing {
    libc::dir* userdata;          // NULL when the folder has no ".userdata" counterpart
    char prefix[ZIP_FS_PATH_SIZE]; // entry-name prefix of the folder, UTF-8, ends with '/' (or empty)
    uint64_t next_index;          // next archive entry to examine
    char userdata_folder[ZIP_FS_PATH_SIZE];
};

const fs_file_ops zip_file_ops = {zip_fs_file_close, zip_fs_file_read, zip_fs_file_write, zip_fs_file_flush,
                                  zip_fs_file_seek};
const fs_dir_ops zip_dir_ops = {zip_fs_dir_close, zip_fs_dir_read};

bool ascii_equal_nocase(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (libc::tolower(static_cast<unsigned char>(a[i])) != libc::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool is_drive_letter(char16_t unit) { return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z'); }

// The drive part of a normalised path: "x:" followed by '/', or "@:". Returns the rest
// after the separator, or NULL when the path has no drive part.
const char16_t* path_rest(const char16_t* path)
{
    if (path == nullptr || (path[0] != u'@' && !is_drive_letter(path[0])) || path[1] != u':') {
        return nullptr;
    }
    const char16_t* rest = path + 2;
    if (*rest == u'/' || *rest == u'\\') {
        ++rest;
    }
    return rest;
}

char lower_drive(char16_t unit) { return static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit); }

// Appends the UTF-16 string to the narrow output at *length, converted with the given
// routine. False when it does not fit or the conversion fails.
bool append_converted(char* output, uint32_t capacity, uint32_t* length, const char16_t* source,
                      int (*convert)(uint32_t*, char*, uint32_t, const char16_t*, int32_t))
{
    uint32_t bytes = 0;
    if (*length >= capacity || convert(&bytes, output + *length, capacity - *length, source, -1) != 0 || bytes == 0) {
        return false;
    }
    *length += bytes - 1; // without the terminator
    return output[*length] == '\0';
}

// The archive's entry name of a normalised guest path: the lower-case drive letter and
// '/' (nothing for '@'), then the rest of the path in UTF-8 with '/' separators.
int entry_name(const char16_t* path, char* output, uint32_t capacity)
{
    const char16_t* rest = path_rest(path);
    if (rest == nullptr || capacity < 3) {
        return -1;
    }
    uint32_t length = 0;
    if (path[0] != u'@') {
        output[length++] = lower_drive(path[0]);
        output[length++] = '/';
    }
    output[length] = '\0';
    if (!append_converted(output, capacity, &length, rest, i18n_utf16_to_utf8)) {
        return -1;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (output[i] == '\\') {
            output[i] = '/';
        }
    }
    return 0;
}

// Copies libzip's text for an error into the buffer (libzip's own strings are rewritten
// by later calls on the same archive).
const char* error_text(zip_error_t* error, char* buffer)
{
    libc::snprintf(buffer, error_text_size, "%s", zip_error_strerror(error));
    return buffer;
}

int errno_of_code(int zip_code, int system_type, int system_code)
{
    if (system_type == ZIP_ET_SYS) {
        return libc::errno_from_host(system_code);
    }
    switch (zip_code) {
    case ZIP_ER_OK:
        return 0;
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP:
        return libc::GUEST_EOPNOTSUPP;
    case ZIP_ER_NOENT:
        return libc::GUEST_ENOENT;
    case ZIP_ER_EXISTS:
        return libc::GUEST_EEXIST;
    case ZIP_ER_MEMORY:
        return libc::GUEST_ENOMEM;
    case ZIP_ER_INVAL:
        return libc::GUEST_EINVAL;
    case ZIP_ER_CANCELLED:
        return libc::GUEST_ECANCELED;
    default:
        return libc::GUEST_EACCES;
    }
}

uint16_t le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t le32(const uint8_t* bytes) { return le16(bytes) | static_cast<uint32_t>(le16(bytes + 2)) << 16; }
uint64_t le64(const uint8_t* bytes) { return le32(bytes) | static_cast<uint64_t>(le32(bytes + 4)) << 32; }

bool read_at(FILE* stream, uint64_t offset, void* buffer, size_t count)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) &&
           libc::fseeko(stream, static_cast<int64_t>(offset), SEEK_SET) == 0 &&
           libc::fread(buffer, 1, count, stream) == count;
}

constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint32_t END64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t END64_SIGNATURE = 0x06064b50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr size_t END_SIZE = 22;
constexpr size_t END_SEARCH = END_SIZE + 65535;
constexpr size_t CENTRAL_SIZE = 46;
constexpr size_t LOCAL_SIZE = 30;
// A central directory larger than this is not read into memory for the check.
constexpr uint64_t DIRECTORY_MAX = 256ull << 20;

// Reads the package's central directory (each entry's local header offset and compressed
// size) and each entry's local header, and notes for every entry whether its data lies
// before the next header. False when the package's layout cannot be read (or does not agree
// with libzip's entry count).
bool read_layout(const char* path, uint64_t entry_count, package_layout* layout)
{
    FILE* stream = libc::fopen(path, "rb");
    if (stream == nullptr) {
        return false;
    }
    bool ok = false;
    do {
        if (libc::fseeko(stream, 0, SEEK_END) != 0) {
            break;
        }
        const int64_t file_size = libc::ftello(stream);
        if (file_size < static_cast<int64_t>(END_SIZE)) {
            break;
        }
        const size_t tail = static_cast<size_t>(std::min<int64_t>(file_size, END_SEARCH));
        std::vector<uint8_t> bytes(tail);
        if (!read_at(stream, static_cast<uint64_t>(file_size) - tail, bytes.data(), tail)) {
            break;
        }
        size_t end = tail - END_SIZE + 1;
        bool found = false;
        while (end-- > 0) {
            if (le32(&bytes[end]) == END_SIGNATURE) {
                found = true;
                break;
            }
        }
        if (!found) {
            break;
        }
        const uint64_t end_offset = static_cast<uint64_t>(file_size) - tail + end;
        uint64_t count = le16(&bytes[end + 10]);
        uint64_t directory_size = le32(&bytes[end + 12]);
        uint64_t directory_offset = le32(&bytes[end + 16]);
        uint64_t directory_limit = end_offset;
        if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
            uint8_t locator[20];
            uint8_t record[56];
            if (end_offset < sizeof locator || !read_at(stream, end_offset - sizeof locator, locator, sizeof locator) ||
                le32(locator) != END64_LOCATOR_SIGNATURE || !read_at(stream, le64(locator + 8), record, sizeof record) ||
                le32(record) != END64_SIGNATURE) {
                break;
            }
            count = le64(record + 32);
            directory_size = le64(record + 40);
            directory_offset = le64(record + 48);
            directory_limit = le64(locator + 8);
        }
        if (count != entry_count || directory_size > DIRECTORY_MAX || directory_offset > directory_limit ||
            directory_size > directory_limit - directory_offset) {
            break;
        }
        std::vector<uint8_t> directory(static_cast<size_t>(directory_size));
        if (directory_size != 0 && !read_at(stream, directory_offset, directory.data(), directory.size())) {
            break;
        }
        std::vector<uint64_t> local_offset(count, 0);
        std::vector<uint64_t> compressed_size(count, 0);
        size_t at = 0;
        uint64_t index = 0;
        for (; index < count; ++index) {
            if (directory.size() - at < CENTRAL_SIZE || le32(&directory[at]) != CENTRAL_SIGNATURE) {
                break;
            }
            const uint8_t* record = &directory[at];
            uint64_t compressed = le32(record + 20);
            const uint32_t size32 = le32(record + 24);
            uint64_t offset = le32(record + 42);
            const size_t name_length = le16(record + 28);
            const size_t extra_length = le16(record + 30);
            const size_t comment_length = le16(record + 32);
            const size_t record_size = CENTRAL_SIZE + name_length + extra_length + comment_length;
            if (directory.size() - at < record_size) {
                break;
            }
            // The ZIP64 field holds, in this order, the sizes and offset that do not fit.
            const uint8_t* extra = record + CENTRAL_SIZE + name_length;
            for (size_t e = 0; e + 4 <= extra_length;) {
                const uint16_t id = le16(extra + e);
                const size_t length = le16(extra + e + 2);
                if (e + 4 + length > extra_length) {
                    break;
                }
                if (id == 0x0001) {
                    const uint8_t* field = extra + e + 4;
                    size_t used = 0;
                    if (size32 == 0xFFFFFFFF && used + 8 <= length) {
                        used += 8;
                    }
                    if (compressed == 0xFFFFFFFF && used + 8 <= length) {
                        compressed = le64(field + used);
                        used += 8;
                    }
                    if (offset == 0xFFFFFFFF && used + 8 <= length) {
                        offset = le64(field + used);
                    }
                }
                e += 4 + length;
            }
            local_offset[index] = offset;
            compressed_size[index] = compressed;
            at += record_size;
        }
        if (index != count) {
            break;
        }
        std::vector<uint64_t> sorted_starts = local_offset;
        std::sort(sorted_starts.begin(), sorted_starts.end());
        layout->span_ok.assign(count, 0);
        for (index = 0; index < count; ++index) {
            const uint64_t start = local_offset[index];
            auto next = std::upper_bound(sorted_starts.begin(), sorted_starts.end(), start);
            const uint64_t bound = next != sorted_starts.end() ? std::min(*next, directory_offset) : directory_offset;
            uint8_t header[LOCAL_SIZE];
            if (read_at(stream, start, header, sizeof header) && le32(header) == LOCAL_SIGNATURE) {
                const uint64_t data = start + LOCAL_SIZE + le16(header + 26) + le16(header + 28);
                layout->span_ok[index] = data <= bound && compressed_size[index] <= bound - data ? 1 : 0;
            }
        }
        ok = true;
    } while (false);
    libc::fclose(stream);
    layout->known = ok;
    return ok;
}

// Whether the entry's data, as its directory record sizes it, lies before the next header.
// Under the package lock. 0, or -EACCES after one line.
int check_entry_span(zip_uint64_t index, const char* name)
{
    const package_layout& layout = package.layout;
    if (!layout.known || index >= layout.span_ok.size()) {
        return 0; // no layout: the CRC and size checks still hold
    }
    if (layout.span_ok[index] == 0) {
        LOG_E("the entry \"%s\" claims more data than it holds\n", name);
        return -libc::GUEST_EACCES;
    }
    return 0;
}

// Reads the entry through once: libzip checks its CRC at the end, the byte count is
// checked against its size. Under the package lock. 0, or a negative errno value after one line.
int verify_entry(zip_uint64_t index, uint64_t size, const char* name)
{
    if (index < package.verified.size() && package.verified[index] != 0) {
        return 0;
    }
    zip_file_t* stream = zip_fopen_index(package.archive, index, 0);
    if (stream == nullptr) {
        return -zip_errno();
    }
    char scratch[skip_chunk];
    uint64_t total = 0;
    int result = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(stream, scratch, sizeof scratch);
        if (got < 0) {
            char text[error_text_size];
            LOG_E("failed to read \"%s\": %s\n", name, error_text(zip_file_get_error(stream), text));
            result = -zip_errno_of(zip_file_get_error(stream));
            break;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<uint64_t>(got);
        if (total > size) {
            break;
        }
    }
    zip_fclose(stream);
    if (result == 0 && total != size) {
        LOG_E("failed to read \"%s\": %llu bytes where its size is %llu\n", name,
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(size));
        result = -libc::GUEST_EACCES;
    }
    if (result == 0 && index < package.verified.size()) {
        package.verified[index] = 1;
    }
    return result;
}

// The bound on one entry's copy into ".userdata", in bytes.
uint64_t copy_limit()
{
    uint64_t megabytes = ZIP_FS_COPY_LIMIT_DEFAULT_MB;
    const char* text = SDL_getenv(ZIP_FS_COPY_LIMIT_VARIABLE);
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        const unsigned long long value = libc::strtoull(text, &end, 10);
        if (end != nullptr && *end == '\0' && value > 0 && value < (1ull << 40)) {
            megabytes = value;
        } else {
            LOG_W("invalid %s \"%s\"\n", ZIP_FS_COPY_LIMIT_VARIABLE, text);
        }
    }
    return megabytes << 20;
}

// Status of the entry with the name, under the package lock. A folder is found with or
// without its trailing '/'. On failure the archive's error is left for the caller.
bool stat_entry(const char* name, zip_stat_t* status)
{
    zip_error_clear(package.archive);
    if (zip_stat(package.archive, name, lookup_flags, status) == 0) {
        return true;
    }
    const size_t length = libc::strlen(name);
    if (length == 0 || name[length - 1] == '/' || length + 2 > ZIP_FS_PATH_SIZE) {
        return false;
    }
    char folder[ZIP_FS_PATH_SIZE];
    libc::memcpy(folder, name, length);
    folder[length] = '/';
    folder[length + 1] = '\0';
    zip_stat_t folder_status;
    if (zip_stat(package.archive, folder, lookup_flags, &folder_status) != 0) {
        return false; // the archive's error still tells of the name as asked
    }
    *status = folder_status;
    zip_error_clear(package.archive);
    return true;
}

void fill_status(const zip_stat_t& status, bool folder, fs_stat* out)
{
    out->mode = folder ? FS_MODE_DIRECTORY : FS_MODE_REGULAR;
    out->size = status.size;
    out->access_time = status.mtime;
    out->modification_time = status.mtime;
    out->creation_time = status.mtime;
}

bool name_is_folder(const char* name)
{
    const size_t length = libc::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

// Moves the entry's stream to its wanted position; under the package lock. 0 or a
// negative errno value.
int64_t move_stream(entry_file* entry)
{
    if (entry->stream_position == entry->position) {
        return 0;
    }
    if (entry->seekable) {
        if (zip_fseek(entry->stream, static_cast<zip_int64_t>(entry->position), SEEK_SET) != 0) {
            return -zip_errno_of(zip_file_get_error(entry->stream));
        }
        entry->stream_position = entry->position;
        return 0;
    }
    if (entry->position < entry->stream_position) {
        zip_file_t* stream = zip_fopen_index(package.archive, entry->index, 0);
        if (stream == nullptr) {
            return -zip_errno();
        }
        zip_fclose(entry->stream);
        entry->stream = stream;
        entry->stream_position = 0;
    }
    char scratch[skip_chunk];
    while (entry->stream_position < entry->position) {
        const uint64_t want = entry->position - entry->stream_position;
        const zip_int64_t got = zip_fread(entry->stream, scratch, want < skip_chunk ? want : skip_chunk);
        if (got < 0) {
            return -zip_errno_of(zip_file_get_error(entry->stream));
        }
        if (got == 0) {
            return -libc::GUEST_EINVAL; // the entry is shorter than its directory says
        }
        entry->stream_position += static_cast<uint64_t>(got);
    }
    return 0;
}

// Writes the archive entry's content to the host path, 64 KiB at a time; under the package lock.
// A failed copy is removed again, so that no truncated copy hides the entry later. An entry
// larger than the copy limit (by its size or by what it inflates to) is refused with ENOSPC.
int copy_entry_out(const char16_t* path, zip_uint64_t index, uint64_t size, const char* name, const char* host_path)
{
    const uint64_t limit = copy_limit();
    if (size > limit) {
        LOG_E("failed to copy \"%S\" (-> %s) into the userdata folder: %llu bytes exceed the limit of %llu MiB (%s)\n",
              path, name, static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit >> 20),
              ZIP_FS_COPY_LIMIT_VARIABLE);
        return -libc::GUEST_ENOSPC;
    }
    const int span = check_entry_span(index, name);
    if (span != 0) {
        return span;
    }
    zip_file_t* stream = zip_fopen_index(package.archive, index, 0);
    if (stream == nullptr) {
        char text[error_text_size];
        const int error = zip_errno();
        LOG_E("failed to open file \"%S\" (-> %s): %s\n", path, name, error_text(zip_get_error(package.archive), text));
        return -error;
    }
    FILE* copy = host_beneath_fopen(host_userdata_root(), host_path, "wb");
    if (copy == nullptr) {
        const int error = libc::get_errno();
        LOG_E("failed to open \"%s\" (%s)\n", host_path, name);
        zip_fclose(stream);
        return -error;
    }
    auto* buffer = static_cast<char*>(libc::malloc(copy_chunk));
    int result = buffer == nullptr ? -libc::GUEST_ENOMEM : 0;
    uint64_t copied = 0;
    while (result == 0) {
        const zip_int64_t got = zip_fread(stream, buffer, copy_chunk);
        if (got < 0) {
            result = -zip_errno_of(zip_file_get_error(stream));
            char text[error_text_size];
            LOG_E("failed to read \"%s\": %s\n", name, error_text(zip_file_get_error(stream), text));
            break;
        }
        if (got == 0) {
            if (copied != size) {
                LOG_E("failed to read \"%s\": %llu bytes where its size is %llu\n", name,
                      static_cast<unsigned long long>(copied), static_cast<unsigned long long>(size));
                result = -libc::GUEST_EACCES;
            }
            break;
        }
        copied += static_cast<uint64_t>(got);
        if (copied > limit) {
            LOG_E("failed to copy \"%S\" (-> %s) into the userdata folder: it exceeds the limit of %llu MiB (%s)\n",
                  path, name, static_cast<unsigned long long>(limit >> 20), ZIP_FS_COPY_LIMIT_VARIABLE);
            result = -libc::GUEST_ENOSPC;
            break;
        }
        if (libc::fwrite(buffer, 1, static_cast<size_t>(got), copy) != static_cast<size_t>(got)) {
            result = -libc::set_errno_from_host();
            LOG_E("failed to write \"%s\"\n", host_path);
        }
    }
    if (libc::fflush(copy) != 0 && result == 0) {
        result = -libc::set_errno_from_host();
        LOG_E("failed to write \"%s\"\n", host_path);
    }
    if (libc::fclose(copy) != 0 && result == 0) {
        result = -libc::set_errno_from_host();
        LOG_E("failed to write \"%s\"\n", host_path);
    }
    zip_fclose(stream);
    libc::free(buffer);
    if (result != 0) {
        libc::remove(host_path);
    }
    return result;
}

// Whether the ".userdata" entry exists (an entry that leads out of ".userdata" counts as
// there: opening it is refused rather than served from the archive).
bool host_exists(const char* host_path)
{
    return host_beneath_check(host_userdata_root(), host_path) == 0 || errno == EACCES;
}

} // namespace

int zip_errno_of(const zip_error* error)
{
    if (error == nullptr) {
        return libc::GUEST_EINVAL;
    }
    auto* record = const_cast<zip_error_t*>(error);
    return errno_of_code(zip_error_code_zip(record), zip_error_system_type(record), zip_error_code_system(record));
}

int zip_errno()
{
    if (package.archive == nullptr) {
        return libc::GUEST_EINVAL;
    }
    return zip_errno_of(zip_get_error(package.archive));
}

int zip_fs_userdata_path(const char16_t* path, char* output, uint32_t capacity, bool for_host)
{
    if (!for_host) {
        return entry_name(path, output, capacity);
    }
    if (path_rest(path) == nullptr || output == nullptr) {
        return -1;
    }
    if (path[0] != u'@') {
        // The drive's folder under ".userdata"; it may exist already.
        const char16_t drive[] = {static_cast<char16_t>(lower_drive(path[0])), u':', u'/', u'\0'};
        fs_userdata_path(drive, output, capacity, true);
    }
    return fs_userdata_path(path, output, capacity, false);
}

int zip_fs_mount(const char* base_path)
{
    std::lock_guard<std::mutex> guard(package.lock);
    if (package.archive != nullptr) {
        zip_discard(package.archive);
        package.archive = nullptr;
    }
    package.entry_count = 0;
    libc::snprintf(package.path, sizeof package.path, "%s.zip", base_path != nullptr ? base_path : "");
    int error = 0;
    zip_t* archive = zip_open(package.path, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        // An app without a package runs from its folder: a missing package is no error.
        if (error == ZIP_ER_NOENT) {
            LOG_D("failed to open \"%s\"\n", package.path);
        } else {
            LOG_E("failed to open \"%s\"\n", package.path);
        }
        return -1;
    }
    // The password is a per-user setting and is never written anywhere; without it,
    // encrypted entries fail to open.
    const char* password = SDL_getenv(ZIP_FS_PASSWORD_VARIABLE);
    if (password != nullptr && password[0] != '\0' && zip_set_default_password(archive, password) != 0) {
        LOG_E("failed to set the package password of \"%s\"\n", package.path);
        zip_discard(archive);
        return -1;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    package.archive = archive;
    package.entry_count = count > 0 ? static_cast<zip_uint64_t>(count) : 0;
    package.verified.assign(package.entry_count, 0);
    if (!read_layout(package.path, package.entry_count, &package.layout)) {
        LOG_W("failed to read the central directory of \"%s\": entry spans are not checked\n", package.path);
    }
    return 0;
}

void zip_fs_unmount()
{
    std::lock_guard<std::mutex> guard(package.lock);
    if (package.archive != nullptr) {
        zip_discard(package.archive);
        package.archive = nullptr;
    }
    package.entry_count = 0;
    package.layout = package_layout{};
    package.verified.clear();
}

int zip_fs_stat(const char16_t* path, fs_stat* stat)
{
    char host_path[ZIP_FS_PATH_SIZE];
    if (zip_fs_userdata_path(path, host_path, sizeof host_path, true) != 0) {
        LOG_E("failed to get the host path of \"%S\"\n", path);
        return -libc::GUEST_EINVAL;
    }
    if (host_beneath_stat(host_userdata_root(), host_path, stat) == 0) {
        return 0;
    }
    if (errno == EACCES) {
        LOG_E("failed to get file status \"%S\" (-> %s): %s\n", path, host_path, libc::strerror(EACCES));
        return -libc::GUEST_EACCES;
    }
    char name[ZIP_FS_PATH_SIZE];
    if (entry_name(path, name, sizeof name) != 0) {
        LOG_E("failed to get the host path of \"%S\"\n", path);
        return -libc::GUEST_EINVAL;
    }
    zip_stat_t status;
    {
        std::lock_guard<std::mutex> guard(package.lock);
        if (package.archive == nullptr) {
            return -libc::GUEST_EINVAL;
        }
        if (!stat_entry(name, &status)) {
            const int error = zip_errno();
            char text[error_text_size];
            LOG_E("failed to get file status \"%S\" (-> %s): %s\n", path, name,
                  error_text(zip_get_error(package.archive), text));
            return -error;
        }
    }
    if ((status.valid & needed_stat) != needed_stat) {
        return -libc::GUEST_EACCES;
    }
    fill_status(status, name_is_folder(status.name), stat);
    return 0;
}

int zip_fs_access(const char16_t* path, int mode)
{
    fs_stat status;
    const int result = zip_fs_stat(path, &status);
    if (result != 0) {
        return result;
    }
    uint32_t wanted = 0;
    switch (mode) {
    case 0:
        return 0;
    case 2:
        wanted = FS_MODE_WRITABLE;
        break;
    case 4:
        wanted = FS_MODE_READABLE;
        break;
    case 6:
        wanted = FS_MODE_READABLE | FS_MODE_WRITABLE;
        break;
    default:
        return -libc::GUEST_EINVAL;
    }
    return (status.mode & wanted) == wanted ? 0 : -libc::GUEST_EACCES;
}

int zip_fs_open(fs_file* file)
{
    if (fs_open_mode(file) == nullptr) {
        LOG_E("invalid mode 0x%08x\n", file->flags);
        return -libc::GUEST_EINVAL;
    }
    // Folders on the way are made for writes only: a read of a missing file must not
    // make its folders appear.
    const bool write_access = (file->flags & 3) != 0;
    char host_path[ZIP_FS_PATH_SIZE];
    if (fs_userdata_path(file->path, host_path, sizeof host_path, write_access) != 0) {
        LOG_E("failed to get the userdata path of \"%S\"\n", file->path);
        return -libc::GUEST_EINVAL;
    }
    if (host_exists(host_path)) {
        return host_open(file);
    }
    char name[ZIP_FS_PATH_SIZE];
    if (entry_name(file->path, name, sizeof name) != 0) {
        LOG_E("failed to get the host path of \"%S\"\n", file->path);
        return -libc::GUEST_EINVAL;
    }
    std::unique_lock<std::mutex> guard(package.lock);
    if (package.archive == nullptr) {
        return -libc::GUEST_EINVAL;
    }
    if (write_access) {
        zip_stat_t status;
        zip_error_clear(package.archive);
        if (zip_stat(package.archive, name, lookup_flags, &status) == 0 && (status.valid & ZIP_STAT_INDEX) != 0 &&
            !name_is_folder(status.name)) {
            const int result = copy_entry_out(file->path, status.index, status.size, name, host_path);
            if (result != 0) {
                return result;
            }
        }
        guard.unlock();
        return host_open(file);
    }
    char text[error_text_size];
    zip_error_clear(package.archive);
    zip_stat_t status;
    zip_file_t* stream = nullptr;
    if (zip_stat(package.archive, name, lookup_flags, &status) == 0 &&
        (status.valid & (ZIP_STAT_INDEX | ZIP_STAT_SIZE)) == (ZIP_STAT_INDEX | ZIP_STAT_SIZE)) {
        // Nothing is served from an entry whose data overruns its place or, when it is
        // small enough to read through now, whose CRC or size is wrong.
        int checked = check_entry_span(status.index, name);
        if (checked == 0 && status.size <= ZIP_FS_VERIFY_ON_OPEN_MAX) {
            checked = verify_entry(status.index, status.size, name);
        }
        if (checked != 0) {
            LOG_E("failed to open file \"%S\" (-> %s)\n", file->path, name);
            return checked;
        }
        stream = zip_fopen_index(package.archive, status.index, 0);
    }
    if (stream == nullptr) {
        const int error = zip_errno();
        LOG_E("failed to open file \"%S\" (-> %s): %s\n", file->path, name,
              error_text(zip_get_error(package.archive), text));
        return -error;
    }
    auto* entry = static_cast<entry_file*>(libc::malloc(sizeof(entry_file)));
    if (entry == nullptr) {
        zip_fclose(stream);
        LOG_E("failed to open file \"%S\" (-> %s): %s\n", file->path, name, "out of memory");
        return -libc::GUEST_ENOMEM;
    }
    entry->stream = stream;
    entry->index = status.index;
    entry->size = status.size;
    entry->position = 0;
    entry->stream_position = 0;
    const bool stored = (status.valid & ZIP_STAT_COMP_METHOD) != 0 && status.comp_method == ZIP_CM_STORE;
    const bool plain = (status.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && status.encryption_method == ZIP_EM_NONE;
    entry->seekable = stored && plain;
    file->handle = reinterpret_cast<intptr_t>(entry);
    file->ops = &zip_file_ops;
    return 0;
}

int32_t zip_fs_file_close(fs_file* file)
{
    auto* entry = reinterpret_cast<entry_file*>(file->handle);
    if (entry == nullptr) {
        return -libc::GUEST_EBADF;
    }
    int result;
    {
        std::lock_guard<std::mutex> guard(package.lock);
        result = zip_fclose(entry->stream);
    }
    libc::free(entry);
    file->handle = 0;
    if (result != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, result);
        const int value = zip_errno_of(&error);
        zip_error_fini(&error);
        return -value;
    }
    return 0;
}

int64_t zip_fs_file_read(fs_file* file, void* destination, uint64_t count)
{
    auto* entry = reinterpret_cast<entry_file*>(file->handle);
    if (entry == nullptr) {
        return -libc::GUEST_EBADF;
    }
    if (entry->position >= entry->size || count == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(package.lock);
    const int64_t moved = move_stream(entry);
    if (moved < 0) {
        return moved;
    }
    // Never more than the entry's size; the read that reaches its end also asks the stream
    // for one byte more, so that a longer entry or libzip's CRC check at the end shows as
    // a read error.
    if (count > entry->size - entry->position) {
        count = entry->size - entry->position;
    }
    const zip_int64_t got = zip_fread(entry->stream, destination, count);
    if (got < 0) {
        return -zip_errno_of(zip_file_get_error(entry->stream));
    }
    entry->position += static_cast<uint64_t>(got);
    entry->stream_position = entry->position;
    if (entry->position == entry->size) {
        char extra;
        const zip_int64_t more = zip_fread(entry->stream, &extra, 1);
        if (more != 0) {
            LOG_E("failed to read entry %llu: %s\n", static_cast<unsigned long long>(entry->index),
                  more < 0 ? zip_file_strerror(entry->stream) : "more data than its size");
            return more < 0 ? -zip_errno_of(zip_file_get_error(entry->stream)) : -libc::GUEST_EACCES;
        }
    }
    return got;
}

int64_t zip_fs_file_write(fs_file* file, const void* source, uint64_t count) { return -libc::GUEST_EOPNOTSUPP; }

int32_t zip_fs_file_flush(fs_file* file) { return -libc::GUEST_EOPNOTSUPP; }

int64_t zip_fs_file_seek(fs_file* file, int64_t offset, int32_t origin)
{
    auto* entry = reinterpret_cast<entry_file*>(file->handle);
    if (origin < 0 || origin > 2) {
        LOG_E("invalid seek origin %d\n", origin);
        return -libc::GUEST_EINVAL;
    }
    if (entry == nullptr) {
        return -libc::GUEST_EBADF;
    }
    const uint64_t base = origin == 0 ? 0 : origin == 1 ? entry->position : entry->size;
    // Positions before the start are refused; positions past the end read nothing.
    if ((offset < 0 && static_cast<uint64_t>(-(offset + 1)) + 1 > base) ||
        (offset > 0 && static_cast<uint64_t>(offset) > static_cast<uint64_t>(INT64_MAX) - base)) {
        return -libc::GUEST_EINVAL;
    }
    entry->position = base + static_cast<uint64_t>(offset);
    return static_cast<int64_t>(entry->position);
}

int zip_fs_opendir(fs_dir* dir)
{
    auto* record = static_cast<listing*>(libc::malloc(sizeof(listing)));
    if (record == nullptr) {
        LOG_E("failed to allocate buffer\n");
        return -libc::GUEST_ENOMEM;
    }
    record->userdata = nullptr;
    record->next_index = 0;
    if (zip_fs_userdata_path(dir->path, record->userdata_folder, sizeof record->userdata_folder, true) != 0) {
        LOG_E("failed to get the userdata path of \"%S\"\n", dir->path);
        libc::free(record);
        return -libc::GUEST_EINVAL;
    }
    if (host_beneath_check(host_userdata_root(), record->userdata_folder) != 0 && errno == EACCES) {
        LOG_E("failed to open directory \"%S\" (-> %s): %s\n", dir->path, record->userdata_folder,
              libc::strerror(EACCES));
        libc::free(record);
        return -libc::GUEST_EACCES;
    }
    record->userdata = libc::opendir(record->userdata_folder);
    // The '@' drive is the archive's top level: its prefix has no drive part.
    uint32_t length = 0;
    const char16_t* rest = path_rest(dir->path);
    if (rest != nullptr && dir->path[0] != u'@') {
        record->prefix[length++] = lower_drive(dir->path[0]);
        record->prefix[length++] = '/';
    }
    record->prefix[length] = '\0';
    if (rest == nullptr ||
        !append_converted(record->prefix, ZIP_FS_PATH_SIZE - 1, &length, rest, i18n_utf16_to_utf8) ||
        (length > 0 && record->prefix[length - 1] != '/')) {
        LOG_E("failed to get the userdata path of \"%S\"\n", dir->path);
        if (record->userdata != nullptr) {
            libc::closedir(record->userdata);
        }
        libc::free(record);
        return -libc::GUEST_EINVAL;
    }
    // The top level always exists; any other folder needs its own archive entry, or a
    // ".userdata" folder the app made.
    bool found = length == 0 || record->userdata != nullptr;
    {
        std::lock_guard<std::mutex> guard(package.lock);
        if (package.archive == nullptr) {
            found = false;
        }
        for (zip_uint64_t index = 0; !found && index < package.entry_count; ++index) {
            zip_stat_t status;
            if (zip_stat_index(package.archive, index, 0, &status) != 0) {
                LOG_E("zip_stat_index(%u) failed.\n", static_cast<unsigned>(index));
                if (record->userdata != nullptr) {
                    libc::closedir(record->userdata);
                }
                libc::free(record);
                return -libc::GUEST_EACCES;
            }
            found = (status.valid & ZIP_STAT_NAME) != 0 && libc::strlen(status.name) == length &&
                    ascii_equal_nocase(status.name, record->prefix, length);
        }
    }
    if (!found) {
        if (record->userdata != nullptr) {
            libc::closedir(record->userdata);
        }
        libc::free(record);
        return -libc::GUEST_ENOENT;
    }
    dir->handle = reinterpret_cast<intptr_t>(record);
    dir->ops = &zip_dir_ops;
    return 0;
}

int32_t zip_fs_dir_read(fs_dir* dir, fs_dirent* entry)
{
    auto* record = reinterpret_cast<listing*>(dir->handle);
    if (record == nullptr) {
        return -libc::GUEST_EBADF;
    }
    // What the app wrote comes first; "." and ".." are left out as the archive has none.
    while (record->userdata != nullptr) {
        fs_dirent* found = nullptr;
        if (host_read_dir(record->userdata, entry, &found) != 0 || found == nullptr) {
            libc::closedir(record->userdata);
            record->userdata = nullptr;
            break;
        }
        if (found != entry) {
            libc::memcpy(entry, found, sizeof *entry);
        }
        const char16_t* name = entry->name;
        if ((name[0] == u'.' && name[1] == u'\0') || (name[0] == u'.' && name[1] == u'.' && name[2] == u'\0')) {
            continue;
        }
        return 0;
    }
    const uint32_t prefix_length = static_cast<uint32_t>(libc::strlen(record->prefix));
    const uint32_t folder_length = static_cast<uint32_t>(libc::strlen(record->userdata_folder));
    std::lock_guard<std::mutex> guard(package.lock);
    if (package.archive == nullptr) {
        return -libc::GUEST_ENOENT;
    }
    for (; record->next_index < package.entry_count; ++record->next_index) {
        const zip_uint64_t index = record->next_index;
        zip_stat_t status;
        if (zip_stat_index(package.archive, index, 0, &status) != 0) {
            LOG_E("zip_stat_index(%u) failed.\n", static_cast<unsigned>(index));
            return -libc::GUEST_EACCES;
        }
        if ((status.valid & needed_stat) != needed_stat) {
            continue;
        }
        char name[ZIP_FS_PATH_SIZE];
        size_t length = libc::strnlen(status.name, sizeof name);
        if (length >= sizeof name) {
            continue;
        }
        libc::memcpy(name, status.name, length + 1);
        const bool folder = length > 0 && name[length - 1] == '/';
        if (folder) {
            name[--length] = '\0';
        }
        const char* last = libc::strrchr(name, '/');
        const size_t parent_length = last == nullptr ? 0 : static_cast<size_t>(last - name) + 1;
        if (parent_length != prefix_length || !ascii_equal_nocase(name, record->prefix, prefix_length) ||
            name[parent_length] == '\0') {
            continue;
        }
        const char* leaf = name + parent_length;
        // A copy under ".userdata" was listed already. The app's copies carry the
        // normalised (lower-case) name.
        char copy_path[ZIP_FS_PATH_SIZE];
        if (folder_length + libc::strlen(leaf) < sizeof copy_path) {
            libc::memcpy(copy_path, record->userdata_folder, folder_length);
            size_t at = folder_length;
            for (const char* c = leaf; *c != '\0'; ++c) {
                copy_path[at++] = static_cast<char>(libc::tolower(static_cast<unsigned char>(*c)));
            }
            copy_path[at] = '\0';
            if (host_exists(copy_path)) {
                continue;
            }
        }
        uint32_t units = 0;
        if (i18n_utf8_to_utf16(&units, entry->name, FS_PATH_UNITS, leaf, -1) != 0) {
            continue;
        }
        fill_status(status, folder, &entry->stat);
        record->next_index = index + 1;
        return 0;
    }
    return -libc::GUEST_ENOENT;
}

int32_t zip_fs_dir_close(fs_dir* dir)
{
    auto* record = reinterpret_cast<listing*>(dir->handle);
    if (record != nullptr) {
        if (record->userdata != nullptr) {
            libc::closedir(record->userdata);
        }
        libc::free(record);
    }
    dir->handle = 0;
    return 0;
}

} // namespace ruk::vm
