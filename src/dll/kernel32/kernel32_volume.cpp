// kernel32.dll: drives and volumes. The app's drives are the drive letters of the virtual
// file system whose root can be reached. Drive types and volume data follow one fixed
// convention by letter: A and B are floppy drives, C the fixed disk, every other letter a
// CD-ROM drive labelled with the configured cdvolume.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>

namespace ruk::dll::kernel32 {

namespace {

// GetDriveType result codes; these four are the only values _GetDriveTypeA returns.
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_CDROM = 5;

// Reported for every drive letter alike, so the serial number cannot tell two volumes apart.
constexpr uint32_t volume_serial_number = 305419896;
constexpr uint32_t maximum_component_length = 256;

// Expects an upper-case letter: 'c' would miss the comparison with 'C' and come out as a CD-ROM.
// Callers fold the case first. Whether the drive exists is not asked here.
uint32_t drive_type_of(uint32_t letter)
{
    if (letter == 'A' || letter == 'B') {
        return DRIVE_REMOVABLE;
    }
    return letter == 'C' ? DRIVE_FIXED : DRIVE_CDROM;
}

// The volume and file-system names of a drive letter, in the host's encoding.
const char* volume_name_of(uint32_t letter)
{
    if (letter == 'A' || letter == 'B' || letter == 'C') {
        return "0000-0000";
    }
    // The pointer is not the caller's to free: it is either a literal or the configuration's own
    // string. A missing label becomes an empty name, so volume_of always has a string to convert.
    const char* label = vm::config_get_cdvolume();
    return label != nullptr ? label : "";
}

const char* file_system_name_of(uint32_t letter)
{
    if (letter == 'A' || letter == 'B') {
        return "FAT12";
    }
    return letter == 'C' ? "FAT32" : "CDFS";
}

// Bit n set when the root of drive 'A' + n can be reached.
uint32_t existing_drives()
{
    // Every call probes the file system again; nothing is cached, so two calls can give different
    // masks.
    vm::fs_context* context = vm::process_get_fs_context(vm::process_get_current());
    uint32_t mask = 0;
    // A writable array, because only the letter changes from round to round: n = 2 makes it "C:\"
    // and, if that root is reachable, sets bit 2 (value 4).
    char16_t root[] = u"A:\\";
    for (uint32_t n = 0; n < 26; ++n) {
        root[0] = static_cast<char16_t>(u'A' + n);
        if (vm::fs_access(context, root, vm::FS_ACCESS_EXISTS) == 0) {
            mask |= 1u << n;
        }
    }
    return mask;
}

uint32_t drive_count(uint32_t mask)
{
    uint32_t count = 0;
    // Each round clears the lowest set bit, so the loop runs once per drive: 1100 becomes 1000,
    // then 0, which counts 2.
    for (; mask != 0; mask &= mask - 1) {
        ++count;
    }
    return count;
}

// Checks one output buffer of `units` characters for a name of `length` characters plus its
// terminator; NULL buffers are not asked for. False with the last error set otherwise.
template <typename C>
bool check_name_buffer(guest_ptr<C> buffer, uint32_t units, uint32_t length)
{
    if (buffer.is_null()) {
        return true;
    }
    // The length leaves out the terminator: "FAT32" has length 5 and needs 6 units. Size is tested
    // before the address, so a short buffer at a bad address reports ERROR_MORE_DATA.
    if (units < length + 1) {
        set_last_error(ERROR_MORE_DATA);
        return false;
    }
    // The whole stated size is resolved, not just the part the name needs, because
    // _GetVolumeInformationW later hands that full size to the copy.
    if (buffer.get(units) == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

// Tests all three optional outputs before store_numbers writes the first, so a bad flags pointer
// does not leave a serial number behind. NULL pointers pass, as they are skipped later.
bool check_numbers(guest_ptr<uint32_t> serial, guest_ptr<uint32_t> component, guest_ptr<uint32_t> flags)
{
    for (const guest_ptr<uint32_t>& number : {serial, component, flags}) {
        if (!number.is_null() && number.get() == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return false;
        }
    }
    return true;
}

// Call only after check_numbers has passed: the resolved pointers are used here without another
// test.
void store_numbers(guest_ptr<uint32_t> serial, guest_ptr<uint32_t> component, guest_ptr<uint32_t> flags)
{
    // Paired by index with the array below, so both must keep the same order. The file system
    // flags are always 0.
    const uint32_t values[] = {volume_serial_number, maximum_component_length, 0};
    const guest_ptr<uint32_t> numbers[] = {serial, component, flags};
    for (int i = 0; i < 3; ++i) {
        if (!numbers[i].is_null()) {
            // Copied bytewise, so the guest's address need not be aligned.
            libc::memcpy(numbers[i].get(), &values[i], sizeof values[i]);
        }
    }
}

// Holds its own UTF-16 copies, which lets the A and W entry points share volume_of and convert
// afterwards if they need to.
struct volume_names {
    std::u16string volume;
    std::u16string file_system;
};

// The volume of a root path ("x:" then the end, '\\' or '/'; NULL means drive C); false
// with the last error set for an empty path. Other forms stop.
bool volume_of(const char* name, const char16_t* path, volume_names* names)
{
    if (path == nullptr) {
        TODO_NOTE(todo_for{name}, "lpRootPathName=NULL\n");
        path = u"C:\\";
    }
    // Must come before the form test: in an empty path, path[1] would lie beyond the terminator.
    if (path[0] == 0) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The order of the tests matters: path[2] is read only once path[1] is known to be a colon and
    // not the end.
    if (path[1] != u':' || (path[2] != 0 && path[2] != u'\\' && path[2] != u'/')) {
        TODO_STOP(todo_for{name}, "lpRootPathName=\"%S\"\n", path);
    }
    uint32_t letter = path[0];
    // Folds lower case to upper: 'd' (0x64) becomes 'D' (0x44). A character such as '1' (0x31)
    // stays below 'A' and stops.
    if (letter > 'Z') {
        letter -= 0x20;
    }
    if (letter < 'A') {
        TODO_STOP(todo_for{name}, "lpRootPathName=\"%S\"\n", path);
    }
    // Both names follow from the letter alone; whether the drive can be reached is not checked.
    // The converted strings are owned here and freed once the structure has its copies.
    char16_t* volume = vm::i18n_mbcs_to_utf16_dup(volume_name_of(letter), -1);
    char16_t* file_system = vm::i18n_mbcs_to_utf16_dup(file_system_name_of(letter), -1);
    if (volume == nullptr || file_system == nullptr) {
        vm::i18n_free(volume);
        vm::i18n_free(file_system);
        vm::win32_abort(__FILE__, __LINE__);
    }
    names->volume = volume;
    names->file_system = file_system;
    vm::i18n_free(volume);
    vm::i18n_free(file_system);
    return true;
}

// Copies the converted text into the string so that the temporary can be freed here. On failure
// the output is left as it was.
bool to_ansi(const std::u16string& text, std::string* out)
{
    char* ansi = vm::i18n_utf16_to_ansi_dup(text.c_str(), -1);
    if (ansi == nullptr) {
        return false;
    }
    *out = ansi;
    vm::i18n_free(ansi);
    return true;
}

} // namespace

uint32_t _GetDriveTypeA(guest_ptr<const char> lpRootPathName)
{
    int32_t letter = 0;
    if (lpRootPathName.is_null()) {
        TODO_NOTE("lpRootPathName=NULL\n");
        // The drive of the app's executable.
        vm::module_context* main = vm::process_get_main_module(vm::process_get_current());
        const char16_t* path = main != nullptr ? vm::module_get_path(main) : nullptr;
        if (path == nullptr || path[0] == 0) {
            return DRIVE_NO_ROOT_DIR;
        }
        letter = vm::i18n_towupper(path[0]);
    } else {
        const char* path = guest_string(lpRootPathName);
        if (path == nullptr) {
            return DRIVE_NO_ROOT_DIR;
        }
        // An empty string is caught before path[1] is read, which would lie past its terminator.
        if (path[0] == '\0') {
            LOG_E("lpRootPathName[0] == '\\0'\n");
            return DRIVE_NO_ROOT_DIR;
        }
        // A letter without a colon, such as "C", ends here too, since path[1] is then the
        // terminator.
        if (path[1] != ':') {
            TODO_NOTE("lpRootPathName=\"%s\"\n", path);
            return DRIVE_NO_ROOT_DIR;
        }
        // Sign extension turns bytes from 0x80 up into negative values: 0xC3 becomes -61, falls
        // below 'A' and stops, instead of being taken for a letter above 'Z'.
        letter = static_cast<signed char>(path[0]);
        if (letter > 'Z') {
            letter -= 0x20;
        }
        if (letter < 'A') {
            TODO_STOP("lpRootPathName=\"%s\"\n", path);
        }
    }
    return drive_type_of(static_cast<uint32_t>(letter));
}

uint32_t _GetLogicalDrives()
{
    return existing_drives();
}

uint32_t _GetLogicalDriveStringsA(uint32_t nBufferLength, guest_ptr<char> lpBuffer)
{
    // One mask serves both the size and the filling, so the strings written always match the space
    // counted.
    const uint32_t mask = existing_drives();
    // Each drive takes four characters ("C:\" and its terminator), and one more terminator ends
    // the list: drives C and D need 9.
    const uint32_t needed = 4 * drive_count(mask) + 1;
    if (lpBuffer.is_null()) {
        return needed;
    }
    if (nBufferLength < needed) {
        TODO_STOP("nBufferLength(%u) < %u\n", nBufferLength, needed);
    }
    // Only the bytes that will be written are resolved, not the whole nBufferLength.
    char* out = lpBuffer.get(needed);
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    uint32_t at = 0;
    for (uint32_t n = 0; n < 26; ++n) {
        if (mask & (1u << n)) {
            out[at++] = static_cast<char>('A' + n);
            out[at++] = ':';
            out[at++] = '\\';
            out[at++] = '\0';
        }
    }
    // The closing terminator is written but not counted: C and D return 8, while the size query
    // returned 9. With no drives the buffer gets a lone terminator and the result is 0.
    out[at] = '\0';
    return at;
}

uint32_t _GetVolumeInformationW(guest_ptr<const char16_t> lpRootPathName, guest_ptr<char16_t> lpVolumeNameBuffer,
                                uint32_t nVolumeNameSize, guest_ptr<uint32_t> lpVolumeSerialNumber,
                                guest_ptr<uint32_t> lpMaximumComponentLength, guest_ptr<uint32_t> lpFileSystemFlags,
                                guest_ptr<char16_t> lpFileSystemNameBuffer, uint32_t nFileSystemNameSize)
{
    // Stays null for a NULL argument, which volume_of takes as drive C; an unreadable string is a
    // separate failure.
    const char16_t* path = nullptr;
    if (!lpRootPathName.is_null()) {
        path = guest_wstring(lpRootPathName);
        if (path == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    volume_names names;
    if (!volume_of(__func__, path, &names) || !check_numbers(lpVolumeSerialNumber, lpMaximumComponentLength,
                                                             lpFileSystemFlags)) {
        return 0;
    }
    // Everything is checked before anything is written: a name that does not fit with its
    // terminator fails the call instead of being cut.
    const uint32_t volume_length = static_cast<uint32_t>(names.volume.size());
    const uint32_t file_system_length = static_cast<uint32_t>(names.file_system.size());
    if (!check_name_buffer(lpVolumeNameBuffer, nVolumeNameSize, volume_length) ||
        !check_name_buffer(lpFileSystemNameBuffer, nFileSystemNameSize, file_system_length)) {
        return 0;
    }
    if (!lpVolumeNameBuffer.is_null()) {
        vm::i18n_wcsncpy(lpVolumeNameBuffer.get(nVolumeNameSize), names.volume.c_str(), nVolumeNameSize);
    }
    if (!lpFileSystemNameBuffer.is_null()) {
        vm::i18n_wcsncpy(lpFileSystemNameBuffer.get(nFileSystemNameSize), names.file_system.c_str(),
                         nFileSystemNameSize);
    }
    store_numbers(lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags);
    return 1;
}

uint32_t _GetVolumeInformationA(guest_ptr<const char> lpRootPathName, guest_ptr<char> lpVolumeNameBuffer,
                                uint32_t nVolumeNameSize, guest_ptr<uint32_t> lpVolumeSerialNumber,
                                guest_ptr<uint32_t> lpMaximumComponentLength, guest_ptr<uint32_t> lpFileSystemFlags,
                                guest_ptr<char> lpFileSystemNameBuffer, uint32_t nFileSystemNameSize)
{
    std::u16string root;
    if (!lpRootPathName.is_null() && !guest_text_to_host(lpRootPathName, &root)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    volume_names names;
    // A NULL argument must be passed on as null, not as the empty root string: null selects drive
    // C, while an empty path fails with ERROR_PATH_NOT_FOUND.
    if (!volume_of("_GetVolumeInformationW", lpRootPathName.is_null() ? nullptr : root.c_str(), &names) ||
        !check_numbers(lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags)) {
        return 0;
    }
    // The names in the ANSI code page, measured before anything is written.
    std::string volume;
    std::string file_system;
    if (!to_ansi(names.volume, &volume) || !to_ansi(names.file_system, &file_system)) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Sizes are bytes here, not characters: in a double-byte code page a label of four two-byte
    // characters needs 9.
    if (!check_name_buffer(lpVolumeNameBuffer, nVolumeNameSize, static_cast<uint32_t>(volume.size())) ||
        !check_name_buffer(lpFileSystemNameBuffer, nFileSystemNameSize, static_cast<uint32_t>(file_system.size()))) {
        return 0;
    }
    if (!lpVolumeNameBuffer.is_null()) {
        // The extra byte copies the terminator; the check above made sure it fits. The rest of the
        // buffer stays untouched.
        libc::memcpy(lpVolumeNameBuffer.get(nVolumeNameSize), volume.c_str(), volume.size() + 1);
    }
    if (!lpFileSystemNameBuffer.is_null()) {
        libc::memcpy(lpFileSystemNameBuffer.get(nFileSystemNameSize), file_system.c_str(), file_system.size() + 1);
    }
    store_numbers(lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags);
    return 1;
}

} // namespace ruk::dll::kernel32
