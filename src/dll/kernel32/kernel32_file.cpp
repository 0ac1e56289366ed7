// kernel32.dll: the file API over the VM file layer: opening and creating,
// reading and writing, positioning, sizes, times and attributes, deleting,
// moving and copying, and the 16-bit compatibility calls.
//
// A file handle is a kernel object of type 2 whose data is the open fs_file.
// Every call that works on a handle holds a reference of its own while it uses
// the file, so a CloseHandle on another thread cannot free the file under it.
#include "dll/kernel32/kernel32.h"
#include "ruk/win32/file.h"

#include "platform/libc.h"
#include "platform/libc/errno.h"
#include "vm/fs/fs.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <string>

namespace ruk::dll::kernel32 {

namespace {



// A bit of dwFlagsAndAttributes that is also set here stops the app when create_file reaches its
// common open. 0x20 and 0x80 are clear in the mask, so FILE_ATTRIBUTE_ARCHIVE and
// FILE_ATTRIBUTE_NORMAL pass.
constexpr uint32_t FLAGS_NOT_SUPPORTED = 0x47FFFF5F;

constexpr uint32_t FILE_TYPE_UNKNOWN = 0;
constexpr uint32_t FILE_TYPE_DISK = 1;


constexpr uint32_t HFILE_ERROR = 0xFFFFFFFF;
// _OpenFile touches the caller's record only when this whole range is writable.
constexpr uint32_t OFSTRUCT_SIZE = 136;
constexpr uint32_t BY_HANDLE_FILE_INFORMATION_SIZE = 52;
// Chunk size in bytes for both the stack buffer of _CopyFileA and the zero block of _SetEndOfFile.
constexpr uint32_t COPY_BLOCK = 256;

// Part of each open made here, so the flush that write_file does for FS_O_TEXT files does not
// depend on anything the guest passes to CreateFile.
constexpr uint32_t OPEN_BINARY = vm::FS_O_BINARY;

// 4-byte aligned in the guest: every FILETIME is two words.
struct by_handle_file_information {
    uint32_t attributes;
    uint32_t creation_time[2];
    uint32_t last_access_time[2];
    uint32_t last_write_time[2];
    // Like the link count and the two index words, this stays zero: file_information fills only
    // the attributes, the times and the size.
    uint32_t volume_serial_number;
    uint32_t size_high;
    uint32_t size_low;
    uint32_t number_of_links;
    uint32_t index_high;
    uint32_t index_low;
};
// Thirteen 32-bit words make 52 bytes. The record goes to the guest as raw bytes, so a wider or
// 8-byte aligned field would shift everything after it.
static_assert(sizeof(by_handle_file_information) == BY_HANDLE_FILE_INFORMATION_SIZE);

// The current process is looked up on each call, so a path is resolved in the context of the
// process that made the API call.
vm::fs_context* fs()
{
    return vm::process_get_fs_context(vm::process_get_current());
}

// Needed to build guest pointers on the host side: __llseek pairs it with address 0 to pass a null
// pointer.
uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// The open file behind a file handle, held by a reference of its own until the
// end of the scope. A handle of no file holds nothing: it tests false and the last
// error is ERROR_INVALID_HANDLE, which the caller returns as its failure.
class file_ref {
public:
    // The reference is taken first and the object examined afterwards; checking the type before
    // holding it would leave a gap in which another thread could close the handle.
    explicit file_ref(uint32_t handle) : handle_(handle)
    {
        object_ = vm::win32_reference(handle);
        if (object_ == nullptr || object_->type != vm::WIN32_OBJECT_FILE || object_->data == nullptr) {
            if (object_ != nullptr) {
                // The handle exists but is not an open file. Its reference is given back here, and
                // object_ is cleared so that the test fails and the destructor does not release it
                // a second time.
                vm::win32_unreference(object_, handle_);
                object_ = nullptr;
            }
            LOG_E("failed to get file context\n");
            set_last_error(ERROR_INVALID_HANDLE);
        }
    }
    ~file_ref()
    {
        // Null after a failed constructor, in which case there is nothing to give back.
        if (object_ != nullptr) {
            vm::win32_unreference(object_, handle_);
        }
    }
    explicit operator bool() const { return object_ != nullptr; }
    // A copy would release the same reference twice, so the holder stays in the scope that made
    // it.
    file_ref(const file_ref&) = delete;
    file_ref& operator=(const file_ref&) = delete;

    // Call this only after the object tested true: object_ is null otherwise. The pointer must not
    // outlive the file_ref it came from.
    vm::fs_file* file() const { return static_cast<vm::fs_file*>(object_->data); }

private:
    // Kept because releasing the reference takes the handle as well as the object.
    uint32_t handle_;
    vm::win32_object* object_ = nullptr;
};

// Fills the record for an open file; false after the lines the caller's API
// asks for.
bool file_information(uint32_t hFile, by_handle_file_information* info)
{
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    file_ref ref(hFile);
    if (!ref) {
        return false;
    }
    vm::fs_stat st{};
    // The handle has already been proved to hold an open file, so a failure here is not reported
    // to the guest but stops the app.
    if (vm::fs_fstat(ref.file(), &st) != 0) {
        LOG_E("failed to get file status\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The size from the status stands when the access bits are zero, and also when measuring by
    // seek fails below.
    uint64_t size = st.size;
    if ((vm::fs_get_flags(ref.file()) & vm::FS_O_ACCESS_MASK) != 0) {
        // Written data may not have reached the status yet: measure the file
        // instead.
        const int64_t position = vm::fs_tell(ref.file());
        if (vm::fs_seek(ref.file(), 0, vm::FS_SEEK_END) == 0) {
            const int64_t end = vm::fs_tell(ref.file());
            if (end >= 0) {
                size = static_cast<uint64_t>(end);
            }
        }
        // Measuring moved the file position, which the guest's next read or write depends on, so
        // it is put back whether or not the measurement worked.
        vm::fs_seek(ref.file(), position, vm::FS_SEEK_SET);
    }
    *info = by_handle_file_information{};
    // A fixed answer for each open file; nothing from the status goes into it.
    info->attributes = FILE_ATTRIBUTE_ARCHIVE;
    host_file_time(st.creation_time, info->creation_time);
    host_file_time(st.access_time, info->last_access_time);
    host_file_time(st.modification_time, info->last_write_time);
    // The 64-bit size is split into two words: 0x100000005 bytes become size_high 1 and size_low
    // 5.
    info->size_high = static_cast<uint32_t>(size >> 32);
    info->size_low = static_cast<uint32_t>(size);
    return true;
}

// Reads into guest memory; false when the buffer or the count pointer is
// unusable.
bool check_out_word(guest_ptr<uint32_t> word)
{
    // A null pointer passes, since it means the caller does not want the value; any other needs
    // four writable bytes. Callers check before they store with store_word, which does not check
    // again.
    return word.is_null() || guest_range_writable(word.memory_base(), word.address(), 4);
}

// Skips a null pointer, so optional results need no test at the call. The pointer must have passed
// check_out_word first. Copying bytes avoids any demand on the alignment of the guest address.
void store_word(guest_ptr<uint32_t> word, uint32_t value)
{
    if (!word.is_null()) {
        libc::memcpy(word.get(), &value, sizeof value);
    }
}

// The body of ReadFile with a host count.
bool read_file(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    file_ref ref(hFile);
    if (!ref) {
        return false;
    }
    // Tested after the handle but before the buffer: reading nothing succeeds even with a null
    // buffer, yet still fails on a bad handle.
    if (count == 0) {
        return true;
    }
    if (lpBuffer.is_null()) {
        LOG_E("lpBuffer=NULL\n");
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    // The whole requested range must be writable, even if the file has less left: asking for 4096
    // bytes with 10 remaining still needs room for 4096.
    if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), count)) {
        LOG_E("invalid buffer 0x%08x (%u bytes)\n", lpBuffer.address(), count);
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    // The result may be smaller than count, and 0 at the end of the file. Both are successes, and
    // the caller learns the amount from *done.
    const int64_t result = vm::fs_read(ref.file(), lpBuffer.get(count), count);
    if (result < 0) {
        // errno belongs to the latest file layer call, so it is translated before anything else
        // can change it.
        set_last_error(vm::fs_win32_error(libc::get_errno())); // a damaged package entry among them
        return false;
    }
    *done = static_cast<uint32_t>(result);
    return true;
}

// Follows the order of read_file: handle, zero count, null buffer, range, then the transfer. *done
// is 0 on each failing path, so a caller can store it regardless of the result.
bool write_file(uint32_t hFile, guest_ptr<const void> lpBuffer, uint32_t count, uint32_t* done)
{
    *done = 0;
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    file_ref ref(hFile);
    if (!ref) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (lpBuffer.is_null()) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    // The buffer is only read from, so committed memory is enough; asking for writable memory
    // would refuse constant data.
    if (!guest_range_committed(lpBuffer.memory_base(), lpBuffer.address(), count)) {
        LOG_E("invalid buffer 0x%08x (%u bytes)\n", lpBuffer.address(), count);
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    // A result below count still returns true, with *done carrying the smaller number.
    const int64_t result = vm::fs_write(ref.file(), lpBuffer.get(count), count);
    if (result < 0) {
        set_last_error(vm::fs_win32_error(libc::get_errno())); // ERROR_DISK_FULL among them
        return false;
    }
    // Only the standard handles are text files here: what goes to them reaches
    // the file at once, so that an app's output survives a fatal stop.
    if ((vm::fs_get_flags(ref.file()) & vm::FS_O_TEXT) != 0) {
        vm::fs_flush(ref.file());
    }
    *done = static_cast<uint32_t>(result);
    return true;
}

// The core of CreateFileW on a host copy of the name.
uint32_t create_file(const std::u16string& name, uint32_t dwDesiredAccess, uint32_t dwCreationDisposition,
                     uint32_t dwFlagsAndAttributes)
{
    // name_of turns a null pointer into an empty name, so null and empty both end here with the
    // same error.
    if (name.empty()) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    vm::fs_context* context = fs();
    uint32_t flags;
    // Becomes true only when OPEN_ALWAYS finds the file, and then decides the last error of a
    // successful call.
    bool existed_before = false;
    // Still null after the switch unless OPEN_ALWAYS has opened an existing file itself; the
    // common open below depends on that to avoid opening it twice.
    vm::fs_file* file = nullptr;
    if ((dwDesiredAccess & GENERIC_WRITE) != 0) {
        flags = (dwDesiredAccess & GENERIC_READ) != 0 ? (OPEN_BINARY | vm::FS_O_RDWR) : (OPEN_BINARY | vm::FS_O_WRONLY);
        vm::fs_stat st{};
        // One status query serves all the dispositions. Knowing beforehand whether the name exists
        // lets each case give its own error instead of working it out from a failed open.
        const bool exists = vm::fs_stat_path(context, name.c_str(), &st) == 0;
        // False for a missing name, so the cases below test exists first and then this.
        const bool directory = exists && (st.mode & vm::FS_MODE_TYPE_MASK) == vm::FS_MODE_DIRECTORY;
        switch (dwCreationDisposition) {
        case CREATE_NEW:
            if (exists) {
                set_last_error(ERROR_ALREADY_EXISTS);
                return INVALID_HANDLE_VALUE;
            }
            // Nothing existed at the check, so truncating loses no data; this leads to the same
            // open as CREATE_ALWAYS.
            flags |= vm::FS_O_CREAT | vm::FS_O_TRUNC;
            break;
        // Does not consult exists: create and truncate together cover a missing file and one to be
        // emptied.
        case CREATE_ALWAYS: flags |= vm::FS_O_CREAT | vm::FS_O_TRUNC; break;
        case OPEN_EXISTING:
            if (!exists) {
                set_last_error(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            if (directory) {
                set_last_error(ERROR_PATH_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            break;
        case OPEN_ALWAYS:
            // A missing file is left to the common open below, with the same flags as
            // CREATE_ALWAYS. An existing one is opened right here and must not be truncated.
            if (!exists) {
                flags |= vm::FS_O_CREAT | vm::FS_O_TRUNC;
                break;
            }
            if (directory) {
                set_last_error(ERROR_PATH_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            // The access bits are replaced before this open because the write-only adjustment
            // after the switch comes too late for it. A GENERIC_WRITE request therefore opens the
            // file read-write.
            flags = (flags & ~vm::FS_O_ACCESS_MASK) | vm::FS_O_RDWR;
            file = vm::fs_open(context, name.c_str(), flags);
            if (file == nullptr) {
                LOG_E("failed to open \"%S\"\n", name.c_str());
                // This open passes on the translated errno as it is, whereas the common open below
                // turns most failures into ERROR_FILE_NOT_FOUND.
                set_last_error(vm::fs_win32_error(libc::get_errno())); // no free file slot among them
                return INVALID_HANDLE_VALUE;
            }
            existed_before = true;
            break;
        case TRUNCATE_EXISTING:
            if (!exists) {
                set_last_error(ERROR_FILE_NOT_FOUND);
                return INVALID_HANDLE_VALUE;
            }
            // Set without FS_O_CREAT for now; the step after the switch adds it.
            flags |= vm::FS_O_TRUNC;
            break;
        default:
            LOG_E("unknown open/create mode 0x%08lx/0x%08lx\n", dwDesiredAccess, dwCreationDisposition);
            vm::win32_abort(__FILE__, __LINE__);
        }
    } else {
        // An access of 0 is let through and opened read-only. Other bits without GENERIC_READ or
        // GENERIC_WRITE stop the app.
        if (dwDesiredAccess != 0 && (dwDesiredAccess & GENERIC_READ) == 0) {
            LOG_E("unknown access mode 0x%08lx\n", dwDesiredAccess);
            vm::win32_abort(__FILE__, __LINE__);
        }
        flags = OPEN_BINARY | vm::FS_O_RDONLY;
    }
    // Fits the flags to the file layer. TRUNCATE_EXISTING with GENERIC_WRITE goes from
    // WRONLY+TRUNC to WRONLY+TRUNC+CREAT, while OPEN_EXISTING with GENERIC_WRITE goes from WRONLY
    // to RDWR.
    if ((flags & vm::FS_O_TRUNC) != 0 && (flags & vm::FS_O_CREAT) == 0) {
        // The file layer truncates only together with create; the file is known to
        // exist.
        flags |= vm::FS_O_CREAT;
    } else if ((flags & vm::FS_O_ACCESS_MASK) == vm::FS_O_WRONLY && (flags & vm::FS_O_CREAT) == 0) {
        // Nor does it open an existing file write-only: read-write writes the same
        // bytes.
        flags = (flags & ~vm::FS_O_ACCESS_MASK) | vm::FS_O_RDWR;
    }
    if (file == nullptr) {
        if ((dwFlagsAndAttributes & FLAGS_NOT_SUPPORTED) != 0) {
            TODO_STOP(todo_for{"_CreateFileW"}, "dwFlagsAndAttributes=0x%08x\n",
                      dwFlagsAndAttributes & FLAGS_NOT_SUPPORTED);
        }
        file = vm::fs_open(context, name.c_str(), flags);
        if (file == nullptr) {
            // A path that leads out of the app's folders, a full copy limit and no free
            // file slot have their own errors; anything else reads as a missing file.
            const int error = libc::get_errno();
            const bool own_error =
                error == libc::GUEST_EACCES || error == libc::GUEST_ENOSPC || error == libc::GUEST_EMFILE;
            set_last_error(own_error ? vm::fs_win32_error(error) : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    // On success the kernel object owns the file and closes it through file_object_destroy. On 0
    // the file is still owned here and has to be closed, or its slot would be lost.
    const uint32_t handle = file_object_create(file);
    if (handle == 0) {
        vm::fs_close(file);
        set_last_error(ERROR_TOO_MANY_OPEN_FILES);
        return INVALID_HANDLE_VALUE;
    }
    // Success sets the last error too: an app that opens with OPEN_ALWAYS learns from it whether
    // the file was already there, and 0 keeps an older error from being mistaken for this call's.
    set_last_error(existed_before ? ERROR_ALREADY_EXISTS : 0);
    return handle;
}

// A guest name as host UTF-16; false with the last error a bad name pointer
// gives.
bool name_of(guest_ptr<const char16_t> name, std::u16string* out)
{
    if (name.is_null()) {
        out->clear();
        return true; // an empty name: each API answers that itself
    }
    // The name is copied to the host once, and the callers work only on that copy, so the guest
    // cannot change it between a status check and the open.
    if (!guest_text_to_host(name, out)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

// The ANSI form gives the same UTF-16 result and the same errors, which lets the A and W entry
// points share one core function.
bool name_of(guest_ptr<const char> name, std::u16string* out)
{
    if (name.is_null()) {
        out->clear();
        return true;
    }
    if (!guest_text_to_host(name, out)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

// The ANSI bytes of a guest name, for the log lines that print it as given.
std::string ansi_of(guest_ptr<const char> name)
{
    // Filled by guest_strlen, whose success must come before the range check in the same condition
    // because that check uses the length. An unusable or unterminated name yields an empty string,
    // and the search stops at 0x8000.
    uint32_t length = 0;
    if (name.is_null() || !guest_strlen(name, &length, 0x8000) ||
        !guest_range_committed(name.memory_base(), name.address(), length + 1)) {
        return std::string();
    }
    // The pointer is fetched for length + 1 bytes to match the range just checked, but the
    // terminator stays out of the string.
    return std::string(name.get(length + 1), length);
}

// Works from the file type alone, so a regular file reports FILE_ATTRIBUTE_ARCHIVE whatever an
// earlier set_file_attributes was given.
uint32_t get_file_attributes(const std::u16string& name)
{
    vm::fs_stat st{};
    if (vm::fs_stat_path(fs(), name.c_str(), &st) != 0) {
        const int error = libc::get_errno();
        // Two errors have a code special to this call: a missing name gives ERROR_PATH_NOT_FOUND
        // and a malformed one ERROR_BAD_PATHNAME. The rest use the common translation.
        const uint32_t code = error == libc::GUEST_ENOENT  ? ERROR_PATH_NOT_FOUND
                              : error == libc::GUEST_EINVAL ? ERROR_BAD_PATHNAME
                                                            : vm::fs_win32_error(error);
        // ERROR_GEN_FAILURE is what the translation gives for an errno it has no code for.
        // Stopping makes the gap visible instead of handing the app a vague error.
        if (code == ERROR_GEN_FAILURE) {
            TODO_STOP("errno=%d\n", error);
        }
        set_last_error(code);
        return INVALID_FILE_ATTRIBUTES;
    }
    switch (st.mode & vm::FS_MODE_TYPE_MASK) {
    case vm::FS_MODE_DIRECTORY: return FILE_ATTRIBUTE_DIRECTORY;
    case vm::FS_MODE_REGULAR: return FILE_ATTRIBUTE_ARCHIVE;
    default: TODO_STOP("st.mode=0x%08x\n", st.mode);
    }
}

// Only checks that the name exists. The attributes are logged and not stored, and the call then
// reports success so that the app carries on.
uint32_t set_file_attributes(const std::u16string& name, uint32_t dwFileAttributes)
{
    vm::fs_stat st{};
    if (vm::fs_stat_path(fs(), name.c_str(), &st) != 0) {
        const int error = libc::get_errno();
        const uint32_t code = error == libc::GUEST_ENOENT ? ERROR_PATH_NOT_FOUND : vm::fs_win32_error(error);
        if (code == ERROR_GEN_FAILURE) {
            TODO_STOP("errno=%d\n", error);
        }
        set_last_error(code);
        return 0;
    }
    TODO_NOTE(todo_for{"_SetFileAttributesW"}, "lpFileName=\"%S\", dwFileAttributes=0x%08x\n", name.c_str(),
              dwFileAttributes);
    return 1;
}

// Fails the call with the Windows error of the file layer's errno (a missing or refused
// file, a bad name ...); an errno without its own code stops the app.
uint32_t file_layer_failure(const char* api)
{
    // Must be called straight after the failed file layer call, before another one can overwrite
    // errno. It returns 0 so that a BOOL function can return its result directly.
    const int error = libc::get_errno();
    const uint32_t code = vm::fs_win32_error(error);
    if (code == ERROR_GEN_FAILURE) {
        TODO_STOP(todo_for{api}, "errno=%d\n", error);
    }
    set_last_error(code);
    return 0;
}

// Serves both the ANSI and the wide call, which is why a stop from either one is logged under the
// name _DeleteFileW.
uint32_t delete_file(const std::u16string& name)
{
    if (vm::fs_remove(fs(), name.c_str()) == 0) {
        return 1;
    }
    return file_layer_failure("_DeleteFileW");
}

} // namespace

// The destroy function that file_object_create registers with each file object. It gives -1 when
// the handle has no object data, otherwise the result of closing the file.
int file_object_destroy(uint32_t handle)
{
    auto* file = static_cast<vm::fs_file*>(vm::win32_get_object_ptr(handle));
    if (file == nullptr) {
        return -1;
    }
    return vm::fs_close(file);
}

// Wraps an open file in a handle of the current process. A nonzero result takes over the file;
// with 0 the caller still owns it and must close it, as create_file does.
uint32_t file_object_create(vm::fs_file* file)
{
    const uint32_t handle =
        kernel_object_create(vm::WIN32_OBJECT_FILE, 0, file, file_object_destroy, vm::process_get_current());
    if (handle == 0) {
        LOG_E("failed to create kernel object\n");
    }
    return handle;
}

// Share mode, security attributes and template are ignored, so a second open of the same file is
// not refused here on account of sharing.
uint32_t _CreateFileW(guest_ptr<const char16_t> lpFileName, uint32_t dwDesiredAccess, uint32_t dwShareMode,
                      uint32_t lpSecurityAttributes, uint32_t dwCreationDisposition, uint32_t dwFlagsAndAttributes,
                      uint32_t hTemplateFile)
{
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return INVALID_HANDLE_VALUE;
    }
    return create_file(name, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

// Differs from the wide call only in how the name is converted. There is no MAX_PATH limit here,
// unlike in _GetFileAttributesA.
uint32_t _CreateFileA(guest_ptr<const char> lpFileName, uint32_t dwDesiredAccess, uint32_t dwShareMode,
                      uint32_t lpSecurityAttributes, uint32_t dwCreationDisposition, uint32_t dwFlagsAndAttributes,
                      uint32_t hTemplateFile)
{
    (void)dwShareMode;
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return INVALID_HANDLE_VALUE;
    }
    return create_file(name, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
}

// Makes the internal read available outside this namespace, for callers that want the count in a
// host variable instead of guest memory.
bool read_file_to_guest(uint32_t hFile, guest_ptr<void> buffer, uint32_t count, uint32_t* done)
{
    return read_file(hFile, buffer, count, done);
}

uint32_t _ReadFile(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t nNumberOfBytesToRead,
                   guest_ptr<uint32_t> lpNumberOfBytesRead, uint32_t lpOverlapped)
{
    (void)lpOverlapped;
    // Checked before reading: otherwise the file position would move on for data whose amount
    // could not be delivered.
    if (!check_out_word(lpNumberOfBytesRead)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    uint32_t done = 0;
    const bool ok = read_file(hFile, lpBuffer, nNumberOfBytesToRead, &done);
    // A failed read stores 0 as the count, except for INVALID_HANDLE_VALUE, where the guest's word
    // is left untouched.
    if (ok || hFile != INVALID_HANDLE_VALUE) {
        store_word(lpNumberOfBytesRead, done);
    }
    return ok ? 1 : 0;
}

uint32_t _WriteFile(uint32_t hFile, guest_ptr<const void> lpBuffer, uint32_t nNumberOfBytesToWrite,
                    guest_ptr<uint32_t> lpNumberOfBytesWritten, uint32_t lpOverlapped)
{
    (void)lpOverlapped;
    // As in _ReadFile, a bad count pointer fails the call before a byte reaches the file.
    if (!check_out_word(lpNumberOfBytesWritten)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    uint32_t done = 0;
    const bool ok = write_file(hFile, lpBuffer, nNumberOfBytesToWrite, &done);
    // The count word follows the rule of _ReadFile: written after success or an ordinary failure,
    // left alone for INVALID_HANDLE_VALUE.
    if (ok || hFile != INVALID_HANDLE_VALUE) {
        store_word(lpNumberOfBytesWritten, done);
    }
    return ok ? 1 : 0;
}

uint32_t _SetFilePointer(uint32_t hFile, int32_t lDistanceToMove, guest_ptr<int32_t> lpDistanceToMoveHigh,
                         uint32_t dwMoveMethod)
{
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFF;
    }
    file_ref ref(hFile);
    if (!ref) {
        return 0xFFFFFFFF;
    }
    // A null pointer means a plain 32-bit move. Otherwise the high word is read from the guest,
    // and only 0 goes on to the seek.
    if (!lpDistanceToMoveHigh.is_null()) {
        if (!guest_range_committed(lpDistanceToMoveHigh.memory_base(), lpDistanceToMoveHigh.address(), 4)) {
            set_last_error(ERROR_NOACCESS);
            return 0xFFFFFFFF;
        }
        int32_t high;
        libc::memcpy(&high, lpDistanceToMoveHigh.get(), sizeof high);
        if (high != 0) {
            TODO_NOTE("*lpDistanceToMoveHigh=0x%08lx\n", static_cast<uint32_t>(high));
            return 0xFFFFFFFF;
        }
    }
    if (dwMoveMethod > 2) {
        TODO_STOP("unknown method: %lu\n", dwMoveMethod);
    }
    // The distance is sign-extended, so -16 with method 2 lands 16 bytes before the end. The
    // method number is passed on unchanged, which relies on the file layer numbering its seek
    // origins 0 to 2 in the same way.
    if (vm::fs_seek(ref.file(), static_cast<int64_t>(lDistanceToMove), static_cast<int>(dwMoveMethod)) != 0) {
        LOG_E("failed to seek\n");
        return 0xFFFFFFFF;
    }
    const int64_t position = vm::fs_tell(ref.file());
    if (position < 0) {
        TODO_STOP("failed to get file position\n");
    }
    // The result has only 32 bits; stopping avoids returning a truncated position that would look
    // valid.
    if (position > 0xFFFFFFFFLL) {
        TODO_STOP("file position > 0xFFFFFFFF\n");
    }
    return static_cast<uint32_t>(position);
}

uint32_t _GetFileInformationByHandle(uint32_t hFile, guest_ptr<void> lpFileInformation)
{
    // The record is built on the host first, so a bad handle is reported ahead of a bad buffer and
    // the guest never sees a half-filled structure.
    by_handle_file_information info;
    if (!file_information(hFile, &info)) {
        return 0;
    }
    if (!guest_range_writable(lpFileInformation.memory_base(), lpFileInformation.address(), sizeof info)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memcpy(lpFileInformation.get(sizeof info), &info, sizeof info);
    return 1;
}

uint32_t _GetFileSize(uint32_t hFile, guest_ptr<uint32_t> lpFileSizeHigh)
{
    // The full record is fetched for its size alone, which brings in the handle checks and the
    // measuring of files open for writing.
    by_handle_file_information info;
    if (!file_information(hFile, &info)) {
        LOG_E("failed to get file information\n");
        return 0xFFFFFFFF;
    }
    if (!check_out_word(lpFileSizeHigh)) {
        set_last_error(ERROR_NOACCESS);
        return 0xFFFFFFFF;
    }
    // A file of 0x140000000 bytes stores 1 here and returns 0x40000000. With a null pointer the
    // high part is dropped.
    store_word(lpFileSizeHigh, info.size_high);
    return info.size_low;
}

uint32_t _GetFileTime(uint32_t hFile, guest_ptr<void> lpCreationTime, guest_ptr<void> lpLastAccessTime,
                      guest_ptr<void> lpLastWriteTime)
{
    by_handle_file_information info;
    if (!file_information(hFile, &info)) {
        LOG_E("failed to get file information\n");
        return 0;
    }
    // All three pointers are checked before any time is stored, so a bad last pointer leaves the
    // first two buffers unchanged. A null one is skipped in both loops.
    const guest_ptr<void> targets[] = {lpCreationTime, lpLastAccessTime, lpLastWriteTime};
    for (const guest_ptr<void>& target : targets) {
        if (!target.is_null() && !guest_range_writable(target.memory_base(), target.address(), 8)) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    // The order has to match targets, because the copy loop pairs the two arrays by index.
    const uint32_t* sources[] = {info.creation_time, info.last_access_time, info.last_write_time};
    for (int i = 0; i < 3; ++i) {
        if (!targets[i].is_null()) {
            libc::memcpy(targets[i].get(8), sources[i], 8);
        }
    }
    return 1;
}

uint32_t _GetFileType(uint32_t hFile)
{
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    // Only the object's type is asked for, so no reference is held and the open file itself is not
    // touched.
    const uint32_t type = vm::win32_get_object_type(hFile);
    if (type != vm::WIN32_OBJECT_FILE) {
        LOG_E("invalid object type %d\n", static_cast<int>(type));
        set_last_error(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return FILE_TYPE_DISK;
}

uint32_t _FlushFileBuffers(uint32_t hFile)
{
    if (hFile == INVALID_HANDLE_VALUE) {
        LOG_E("hFile == INVALID_HANDLE_VALUE\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    file_ref ref(hFile);
    if (!ref) {
        return 0;
    }
    if (vm::fs_flush(ref.file()) != 0) {
        LOG_E("failed to flush file (hFile=0x%08x)\n", hFile);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

// The current position is the wanted length. The old end is measured by seeking, and the gap
// between the two decides what happens.
uint32_t _SetEndOfFile(uint32_t hFile)
{
    file_ref ref(hFile);
    if (!ref) {
        return 0;
    }
    vm::fs_file* file = ref.file();
    const int64_t position = vm::fs_tell(file);
    int64_t end = -1;
    // Besides measuring, this seek leaves the file at its old end, exactly where the zeros have to
    // start.
    if (position >= 0 && vm::fs_seek(file, 0, vm::FS_SEEK_END) == 0) {
        end = vm::fs_tell(file);
    }
    if (position < 0 || end < 0) {
        LOG_E("failed to truncate (%s)\n", libc::strerror(libc::get_errno()));
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Growing is writing zeros up to the position. Shrinking needs a truncate
    // operation that the file layer does not offer yet.
    if (end > position) {
        vm::fs_seek(file, position, vm::FS_SEEK_SET);
        LOG_E("failed to truncate (%s)\n", "shrinking a file is not supported");
        vm::win32_abort(__FILE__, __LINE__);
    }
    static const char zeros[COPY_BLOCK] = {};
    // With a size of 100 and a position of 700 this is 600, written as 256, 256 and 88 zeros. When
    // the position is already the end it is 0 and nothing is written.
    int64_t left = position - end;
    while (left > 0) {
        const uint32_t step = left < static_cast<int64_t>(COPY_BLOCK) ? static_cast<uint32_t>(left) : COPY_BLOCK;
        // A short write counts as failure as well, since the remaining count assumes each step was
        // written whole.
        if (vm::fs_write(file, zeros, step) != static_cast<int64_t>(step)) {
            LOG_E("failed to truncate (%s)\n", libc::strerror(libc::get_errno()));
            vm::win32_abort(__FILE__, __LINE__);
        }
        left -= step;
    }
    // The guest finds the position where it was before the call.
    vm::fs_seek(file, position, vm::FS_SEEK_SET);
    return 1;
}

uint32_t _GetFileAttributesW(guest_ptr<const char16_t> lpFileName)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return get_file_attributes(name);
}

// The limit applies to the converted name: with MAX_PATH at 260, 259 characters are accepted and
// 260 are refused before the file layer is asked.
uint32_t _GetFileAttributesA(guest_ptr<const char> lpFileName)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    // An ANSI name has room for MAX_PATH characters with its terminator.
    if (name.size() >= MAX_PATH) {
        set_last_error(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    return get_file_attributes(name);
}

uint32_t _SetFileAttributesW(guest_ptr<const char16_t> lpFileName, uint32_t dwFileAttributes)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return 0;
    }
    return set_file_attributes(name, dwFileAttributes);
}

uint32_t _SetFileAttributesA(guest_ptr<const char> lpFileName, uint32_t dwFileAttributes)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return 0;
    }
    return set_file_attributes(name, dwFileAttributes);
}

uint32_t _DeleteFileW(guest_ptr<const char16_t> lpFileName)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return 0;
    }
    return delete_file(name);
}

uint32_t _DeleteFileA(guest_ptr<const char> lpFileName)
{
    std::u16string name;
    if (!name_of(lpFileName, &name)) {
        return 0;
    }
    return delete_file(name);
}

uint32_t _MoveFileA(guest_ptr<const char> lpExistingFileName, guest_ptr<const char> lpNewFileName)
{
    std::u16string from;
    std::u16string to;
    // Both names are converted before anything is renamed, so a bad second pointer leaves the file
    // where it was.
    if (!name_of(lpExistingFileName, &from) || !name_of(lpNewFileName, &to)) {
        return 0;
    }
    if (vm::fs_rename(fs(), from.c_str(), to.c_str()) == 0) {
        return 1;
    }
    return file_layer_failure("_MoveFileA");
}

uint32_t _CopyFileA(guest_ptr<const char> lpExistingFileName, guest_ptr<const char> lpNewFileName,
                    uint32_t bFailIfExists)
{
    std::u16string from;
    std::u16string to;
    if (!name_of(lpExistingFileName, &from) || !name_of(lpNewFileName, &to)) {
        return 0;
    }
    vm::fs_context* context = fs();
    // The source is opened first: if that fails, the destination has been neither created nor
    // emptied.
    vm::fs_file* source = vm::fs_open(context, from.c_str(), OPEN_BINARY | vm::FS_O_RDONLY);
    if (source == nullptr) {
        return file_layer_failure("_CopyFileA");
    }
    vm::fs_stat st{};
    // Only the existence matters; the status itself is not used. The test has to come before the
    // destination is opened, because that open truncates an existing file.
    if (bFailIfExists != 0 && vm::fs_stat_path(context, to.c_str(), &st) == 0) {
        LOG_E("\"%s\" already exists\n", ansi_of(lpNewFileName).c_str());
        vm::fs_close(source);
        set_last_error(ERROR_ALREADY_EXISTS);
        return 0;
    }
    vm::fs_file* target =
        vm::fs_open(context, to.c_str(), OPEN_BINARY | vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC);
    if (target == nullptr) {
        LOG_E("failed to open \"%s\"\n", ansi_of(lpNewFileName).c_str());
        // Translated before the source is closed, since closing could replace the errno of the
        // failed open.
        const uint32_t result = file_layer_failure("_CopyFileA");
        vm::fs_close(source);
        return result;
    }
    // A copy that stops early is a failure: the destination holds only part of
    // the source.
    uint32_t failure = 0;
    char block[COPY_BLOCK];
    // A 600-byte source passes as 256, 256 and 88 bytes, and the next read returns 0 and ends the
    // loop.
    for (;;) {
        const int64_t got = vm::fs_read(source, block, sizeof block);
        if (got < 0) {
            failure = ERROR_READ_FAULT;
            break;
        }
        if (got == 0) {
            break;
        }
        // Comparing with got catches a short write as well as an error, since either leaves a hole
        // in the copy.
        if (vm::fs_write(target, block, static_cast<uint64_t>(got)) != got) {
            failure = ERROR_WRITE_FAULT;
            break;
        }
    }
    vm::fs_close(source);
    // Closing can still report a failed write, so it counts toward the result. The close stands
    // first in the condition so that it runs even after a failure, and the second test keeps the
    // earlier error.
    if (vm::fs_close(target) != 0 && failure == 0) {
        failure = ERROR_WRITE_FAULT;
    }
    if (failure != 0) {
        LOG_E("failed to copy \"%s\"\n", ansi_of(lpExistingFileName).c_str());
        set_last_error(failure);
        return 0;
    }
    return 1;
}

uint32_t _OpenFile(guest_ptr<const char> lpFileName, guest_ptr<void> lpReOpenBuff, uint32_t uStyle)
{
    // These bits are logged and then removed, because the switch below compares the whole style
    // and would otherwise stop on them.
    if ((uStyle & 0x70) != 0) {
        TODO_NOTE("uStyle=0x%08x\n", uStyle);
        uStyle &= ~0x70u;
    }
    uint32_t access;
    uint32_t disposition;
    switch (uStyle) {
    case 0x0:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
    case 0x1:
        access = GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        break;
    case 0x2:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
        break;
    // Both styles create or empty the file and open it for reading and writing, even though 0x1001
    // has the same low bit as the write-only 0x1.
    case 0x1000:
    case 0x1001:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    default: TODO_STOP("uStyle=0x%08x\n", uStyle);
    }
    const uint32_t handle = _CreateFileA(lpFileName, access, 0, 0, disposition, 0, 0);
    if (handle != INVALID_HANDLE_VALUE) {
        return handle;
    }
    // The record is optional: when it is null or not fully writable it is skipped, and the call
    // still returns its failure.
    if (!lpReOpenBuff.is_null() &&
        guest_range_writable(lpReOpenBuff.memory_base(), lpReOpenBuff.address(), OFSTRUCT_SIZE)) {
        auto* record = static_cast<uint8_t*>(lpReOpenBuff.get(OFSTRUCT_SIZE));
        libc::memset(record, 0, OFSTRUCT_SIZE);
        const uint16_t error = 0xFFFF;
        // Bytes 2 and 3 become 0xFF and the other bytes of the record stay zero.
        libc::memcpy(record + 2, &error, sizeof error);
    }
    return HFILE_ERROR;
}

uint32_t __lopen(guest_ptr<const char> lpPathName, int32_t iReadWrite)
{
    uint32_t access;
    switch (iReadWrite) {
    case 0: access = GENERIC_READ; break;
    // Write access to an existing file ends up as read-write in create_file, because the file
    // layer does not open such a file write-only.
    case 1: access = GENERIC_WRITE; break;
    case 2: access = GENERIC_READ | GENERIC_WRITE; break;
    default: TODO_STOP("iReadWrite=0x%08x\n", iReadWrite);
    }
    return _CreateFileA(lpPathName, access, 0, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
}

uint32_t __lcreat(guest_ptr<const char> lpPathName, int32_t iAttribute)
{
    // Only the low three bits are kept. Each of them is in FLAGS_NOT_SUPPORTED, so an attribute of
    // 1 stops the app in create_file, while 0 becomes FILE_ATTRIBUTE_NORMAL and opens.
    const uint32_t attributes = iAttribute == 0 ? FILE_ATTRIBUTE_NORMAL : static_cast<uint32_t>(iAttribute) & 7;
    return _CreateFileA(lpPathName, GENERIC_READ | GENERIC_WRITE, 0, 0, CREATE_ALWAYS, attributes, 0);
}

int32_t __llseek(uint32_t hFile, int32_t lOffset, int32_t iOrigin)
{
    // Checked while still signed, so a negative origin is reported as given before the cast to
    // unsigned.
    if (iOrigin < 0 || iOrigin > 2) {
        TODO_STOP("nOrigin=%d\n", iOrigin);
    }
    // The null pointer at address 0 selects a plain 32-bit move. A failure of 0xFFFFFFFF becomes
    // -1 through the cast.
    return static_cast<int32_t>(
        _SetFilePointer(hFile, lOffset, guest_ptr<int32_t>(current_base(), 0), static_cast<uint32_t>(iOrigin)));
}

// Unlike _ReadFile, a failed read does not return to the guest: it stops the app. A result of 0
// therefore means the end of the file or a request for no bytes.
uint32_t __lread(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t uBytes)
{
    uint32_t done = 0;
    if (!read_file(hFile, lpBuffer, uBytes, &done)) {
        LOG_E("failed to read\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return done;
}

uint32_t __hread(uint32_t hFile, guest_ptr<void> lpBuffer, uint32_t lBytes)
{
    return __lread(hFile, lpBuffer, lBytes);
}

// Stops the app on failure just as __lread does, so the guest only ever receives a byte count.
uint32_t __lwrite(uint32_t hFile, guest_ptr<const void> lpBuffer, uint32_t uBytes)
{
    uint32_t done = 0;
    if (!write_file(hFile, lpBuffer, uBytes, &done)) {
        LOG_E("failed to write\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return done;
}

uint32_t __lclose(uint32_t hFile)
{
    // Closing the result of a failed __lopen or __lcreat does nothing and still reports success.
    if (hFile == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Goes through the ordinary handle close, so a file still referenced by a call on another
    // thread stays open until that call ends.
    if (_CloseHandle(hFile) == 0) {
        TODO_STOP("failed to close handle 0x%08x\n", hFile);
    }
    return 0;
}

} // namespace ruk::dll::kernel32
