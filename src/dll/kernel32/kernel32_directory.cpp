// kernel32.dll: the current directory, directory creation and removal, and free
// disk space, all on the calling process's file-layer context.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/libc/errno.h"
#include "vm/config.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <string>

namespace ruk::dll::kernel32 {

namespace {

// Serves the guest's directory and disk-space calls through the file layer, using the context of
// whichever process is calling. An entry point first turns the guest string into UTF-16, after
// which the A and W forms of creating and changing a directory meet in one shared helper. Calls
// report failure as 0 with the last error set; the current-directory queries return lengths
// instead of a plain 1. File-layer failures arrive through the libc errno, which is read straight
// after the failing call. Guest output memory is range-checked before it is written, and states
// that have no fitting Win32 error go to win32_abort.
constexpr uint32_t CD_SECTOR_SIZE = 2048;

// Looked up again on every use, so no context pointer is kept between API calls and each call acts
// on the process that is current at that moment.
vm::fs_context* fs()
{
    return vm::process_get_fs_context(vm::process_get_current());
}

// Common end of both CreateDirectory forms. It returns the Win32 result directly, 1 or 0, and has
// set the last error whenever it returns 0, so the callers only pass the value on.
uint32_t create_directory(const std::u16string& name)
{
    if (vm::fs_mkdir(fs(), name.c_str()) == 0) {
        return 1;
    }
    // Read before any logging, because a later library call may overwrite errno.
    const int error = libc::get_errno();
    // A directory that already exists is split off first: it reports its own error and leaves no
    // error line in the log.
    if (error == libc::GUEST_EEXIST) {
        set_last_error(ERROR_ALREADY_EXISTS);
        return 0;
    }
    LOG_E("failed to create directory \"%S\"\n", name.c_str());
    // A missing parent is a path not found; a bad name, an invalid one.
    const uint32_t code = error == libc::GUEST_ENOENT ? ERROR_PATH_NOT_FOUND
                          : error == libc::GUEST_EINVAL ? ERROR_INVALID_NAME
                                                        : vm::fs_win32_error(error);
    // ERROR_GEN_FAILURE is the catch-all code, so reaching it means no specific error was found
    // for the guest, and the VM is stopped instead. GUEST_ENOENT and GUEST_EINVAL were given their
    // codes above and do not get here.
    if (code == ERROR_GEN_FAILURE) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    set_last_error(code);
    return 0;
}

// Common end of both SetCurrentDirectory forms. A missing path, a path that names a file and a
// refused change all end in ERROR_PATH_NOT_FOUND, so the guest cannot tell them apart.
uint32_t set_current_directory(const std::u16string& name)
{
    // The file layer takes any well-formed path: only an existing folder may
    // become current.
    vm::fs_stat st{};
    // The order of the two tests matters: st.mode is meaningful only once fs_stat_path has
    // returned 0. The mask keeps just the type bits, so permission bits cannot spoil the
    // comparison.
    const bool folder =
        vm::fs_stat_path(fs(), name.c_str(), &st) == 0 && (st.mode & vm::FS_MODE_TYPE_MASK) == vm::FS_MODE_DIRECTORY;
    if (folder && vm::fs_chdir(fs(), name.c_str()) == 0) {
        return 1;
    }
    LOG_E("failed to change directory to \"%S\"\n", name.c_str());
    set_last_error(ERROR_PATH_NOT_FOUND);
    return 0;
}

// The current directory as the file layer writes it ("x:\..." in lower case).
std::u16string current_directory(const char* api)
{
    char16_t path[vm::FS_PATH_UNITS] = {};
    // Resolving "." yields the current directory as an absolute path, here with backslashes as
    // separators.
    if (vm::fs_real_path(fs(), u".", path, u'\\') != 0) {
        TODO_STOP(todo_for{api}, "failed to get current directory\n");
    }
    // "x:\" for a drive's root, no trailing separator below it.
    std::u16string result(path);
    // The length test protects the root: "c:\" has 3 units and keeps its backslash, while
    // "c:\games\" has 9 and becomes "c:\games". Without it a root would shrink to "c:", which
    // means something else in a Windows path.
    if (result.size() > 3 && result.back() == u'\\') {
        result.pop_back();
    }
    return result;
}

// Every conversion failure becomes ERROR_NOACCESS here. A caller for which a null name means a
// default has to test for null first, as both disk-space calls do.
bool readable_name(guest_ptr<const char> name, std::u16string* out)
{
    if (!guest_text_to_host(name, out)) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

// Covers exactly the four bytes that put32 stores. put32 makes no check of its own, so this has to
// succeed for a pointer before put32 is used on it.
bool writable(const guest_ptr<uint32_t>& word)
{
    return guest_range_writable(word.memory_base(), word.address(), 4);
}

// Keeps only the low 32 bits: 0x100000001 would be stored as 1, so a value that may be larger has
// to be capped by the caller. The bytes are copied because a guest address need not be aligned for
// a 32-bit store.
void put32(const guest_ptr<uint32_t>& word, uint64_t value)
{
    const uint32_t narrow = static_cast<uint32_t>(value);
    libc::memcpy(word.get(), &narrow, sizeof narrow);
}

// A drive letter after C names a CD-ROM drive (the drive convention of the
// volume calls).
bool is_cdrom_root(const std::u16string& root)
{
    // Both units are needed before root[1] can be read, so an empty string or a bare "D" is not
    // taken for a drive.
    if (root.size() < 2 || root[1] != u':') {
        return false;
    }
    char16_t letter = root[0];
    if (letter >= u'a' && letter <= u'z') {
        // Upper and lower case letters lie 0x20 apart: 'd' (0x64) becomes 'D' (0x44), and one
        // range test then serves both cases.
        letter = static_cast<char16_t>(letter - 0x20);
    }
    // D to Z pass; A, B and C do not. The upper bound also rejects characters that sort after Z
    // and are not letters.
    return letter > u'C' && letter <= u'Z';
}

} // namespace

uint32_t _CreateDirectoryW(guest_ptr<const char16_t> lpPathName, guest_ptr<void> lpSecurityAttributes)
{
    (void)lpSecurityAttributes.get(); // range-checked only
    std::u16string name;
    if (!guest_text_to_host(lpPathName, &name)) {
        // A null name counts as a path that does not exist; a pointer that is not null but cannot
        // be read as text counts as a memory fault.
        set_last_error(lpPathName.is_null() ? ERROR_PATH_NOT_FOUND : ERROR_NOACCESS);
        return 0;
    }
    return create_directory(name);
}

// Differs from the wide form only in the conversion of the name; the error choice and the creation
// itself are the same.
uint32_t _CreateDirectoryA(guest_ptr<const char> lpPathName, guest_ptr<void> lpSecurityAttributes)
{
    (void)lpSecurityAttributes.get();
    std::u16string name;
    if (!guest_text_to_host(lpPathName, &name)) {
        set_last_error(lpPathName.is_null() ? ERROR_PATH_NOT_FOUND : ERROR_NOACCESS);
        return 0;
    }
    return create_directory(name);
}

// The name is resolved before anything is removed, so the root test works on the absolute path and
// not on the text the guest passed.
uint32_t _RemoveDirectoryA(guest_ptr<const char> lpPathName)
{
    std::u16string name;
    if (!readable_name(lpPathName, &name)) {
        return 0;
    }
    // A drive's root is never removed, whatever it holds.
    char16_t path[vm::FS_PATH_UNITS] = {};
    // A root is exactly letter, colon, backslash and terminator: "c:\" has its zero at path[3],
    // while "c:\a" has 'a' there. Because the path is resolved, a relative name that leads to the
    // root is caught too. If resolving fails, control goes on to fs_rmdir, whose errno then
    // supplies the error.
    if (vm::fs_real_path(fs(), name.c_str(), path, u'\\') == 0 && path[0] != 0 && path[1] == u':' &&
        path[2] == u'\\' && path[3] == 0) {
        LOG_E("failed to remove directory \"%S\"\n", name.c_str());
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (vm::fs_rmdir(fs(), name.c_str()) == 0) {
        return 1;
    }
    // A missing folder, one that is not empty, a file, a bad name: the error of the file layer.
    const int error = libc::get_errno();
    LOG_E("failed to remove directory \"%S\"\n", name.c_str());
    const uint32_t code = vm::fs_win32_error(error);
    // Same rule as in create_directory: a failure without a specific code stops the VM and is not
    // passed to the guest.
    if (code == ERROR_GEN_FAILURE) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    set_last_error(code);
    return 0;
}

// Returns the length without the terminator on success, but the size including it when the buffer
// is too small. For "c:\games" the size is 9: a buffer of 8 gets the answer 9 and is left
// untouched, a buffer of 9 is filled and gets 8.
uint32_t _GetCurrentDirectoryA(uint32_t nBufferLength, guest_ptr<char> lpBuffer)
{
    const std::u16string path = current_directory("_GetCurrentDirectoryA");
    // Converted before measuring, since the ANSI text can take a different number of bytes than
    // the path has UTF-16 units. The copy belongs to this function and has to be freed on each way
    // out below.
    char* ansi = vm::i18n_utf16_to_ansi_dup(path.c_str(), -1);
    if (ansi == nullptr) {
        TODO_STOP("failed to get current directory\n");
    }
    const uint32_t size = vm::i18n_strsize(ansi);
    if (nBufferLength < size) {
        vm::i18n_free(ansi);
        return size;
    }
    if (!lpBuffer.is_null()) {
        // Only the bytes about to be written are checked, not the whole nBufferLength the guest
        // claims.
        if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), size)) {
            vm::i18n_free(ansi);
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        libc::memcpy(lpBuffer.get(size), ansi, size);
    }
    vm::i18n_free(ansi);
    LOG_D("%s: return %d (%S)\n", "_GetCurrentDirectoryA", static_cast<int>(size - 1), path.c_str());
    return size - 1;
}

// Same return convention as the ANSI form, counted in UTF-16 units and not in bytes: "c:\games"
// needs nBufferLength of at least 9 and then returns 8.
uint32_t _GetCurrentDirectoryW(uint32_t nBufferLength, guest_ptr<char16_t> lpBuffer)
{
    const std::u16string path = current_directory("_GetCurrentDirectoryW");
    const uint32_t length = static_cast<uint32_t>(path.size());
    if (nBufferLength < length + 1) {
        return length + 1;
    }
    if (!lpBuffer.is_null()) {
        // The whole claimed buffer is checked, two bytes to a unit, because the copy below is
        // bounded by nBufferLength and not by the path. A claimed length that runs out of writable
        // memory therefore fails even where the path itself would fit.
        if (!guest_range_writable(lpBuffer.memory_base(), lpBuffer.address(), nBufferLength * 2)) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        char16_t* out = lpBuffer.get(nBufferLength);
        vm::i18n_wcsncpy(out, path.c_str(), nBufferLength);
    }
    LOG_D("%s: return %d (%S)\n", "_GetCurrentDirectoryW", static_cast<int>(length), path.c_str());
    return length;
}

uint32_t _SetCurrentDirectoryW(guest_ptr<const char16_t> lpPathName)
{
    std::u16string name;
    if (!guest_text_to_host(lpPathName, &name)) {
        // Whatever the reason the name could not be read, the error is a missing path;
        // ERROR_NOACCESS is not used here, unlike in the CreateDirectory calls.
        set_last_error(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return set_current_directory(name);
}

uint32_t _SetCurrentDirectoryA(guest_ptr<const char> lpPathName)
{
    std::u16string name;
    if (!guest_text_to_host(lpPathName, &name)) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return set_current_directory(name);
}

// Reports sizes as sectors and clusters, each in a 32-bit field. CD-ROM letters are answered from
// the configuration, other roots from the file layer's statistics.
uint32_t _GetDiskFreeSpaceA(guest_ptr<const char> lpRootPathName, guest_ptr<uint32_t> lpSectorsPerCluster,
                            guest_ptr<uint32_t> lpBytesPerSector, guest_ptr<uint32_t> lpNumberOfFreeClusters,
                            guest_ptr<uint32_t> lpTotalNumberOfClusters)
{
    std::u16string root = u"C:\\";
    // A null root keeps the C: default set above; a root that is given but unreadable fails with
    // the error set by readable_name.
    if (!lpRootPathName.is_null() && !readable_name(lpRootPathName, &root)) {
        return 0;
    }
    TODO_NOTE("lpRootPathName=\"%S\"\n", root.c_str());
    // All four outputs are required, and they are tested together before the first store, so no
    // partial result is written. A bad one stops the VM instead of returning an error.
    if (!writable(lpSectorsPerCluster) || !writable(lpBytesPerSector) || !writable(lpNumberOfFreeClusters) ||
        !writable(lpTotalNumberOfClusters)) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The file layer is not asked here. The disc is full by definition, with one sector to a
    // cluster, so a configured count of 330000 describes 330000 * 2048 = 675840000 bytes.
    if (is_cdrom_root(root)) {
        put32(lpSectorsPerCluster, 1);
        put32(lpBytesPerSector, CD_SECTOR_SIZE);
        put32(lpNumberOfFreeClusters, 0);
        put32(lpTotalNumberOfClusters, vm::config_get_cdsector());
        return 1;
    }
    vm::fs_statfs st{};
    // A zero fragment size would make the division below divide by zero, so it is treated like a
    // failed query.
    if (vm::fs_statfs_path(fs(), root.c_str(), &st) != 0 || st.fragment_size == 0 || st.block_size == 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint64_t sectors_per_cluster = st.block_size / st.fragment_size;
    // A block smaller than a fragment divides to 0, for example 512 / 4096. Raising it to 1 keeps
    // the cluster divisions below valid.
    if (sectors_per_cluster == 0) {
        sectors_per_cluster = 1;
    }
    // Counts that do not fit the 32-bit fields are capped, as a large disk
    // reports itself.
    auto capped = [](uint64_t value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFull : value; };
    put32(lpSectorsPerCluster, sectors_per_cluster);
    put32(lpBytesPerSector, st.fragment_size);
    // With 512-byte fragments and 4096-byte blocks a cluster is 8 sectors, so 800 free fragments
    // become 100 clusters, the same 409600 bytes. The cap comes before put32, which would
    // otherwise cut a count of 0x100000000 down to 0.
    put32(lpNumberOfFreeClusters, capped(st.free_blocks / sectors_per_cluster));
    put32(lpTotalNumberOfClusters, capped(st.total_blocks / sectors_per_cluster));
    return 1;
}

// The 64-bit variant: it gives byte counts, needs no cap, and lets the guest leave out any output
// by passing null.
uint32_t _GetDiskFreeSpaceExA(guest_ptr<const char> lpDirectoryName, guest_ptr<void> lpFreeBytesAvailableToCaller,
                              guest_ptr<void> lpTotalNumberOfBytes, guest_ptr<void> lpTotalNumberOfFreeBytes)
{
    std::u16string root = u"C:\\";
    std::string shown;
    if (!lpDirectoryName.is_null()) {
        if (!readable_name(lpDirectoryName, &root)) {
            return 0;
        }
        // The narrow text is fetched only for the note below; the query itself uses the converted
        // root. The extra unit in the get call covers the terminator.
        uint32_t length = 0;
        guest_strlen(lpDirectoryName, &length, 0x8000);
        shown.assign(lpDirectoryName.get(length + 1), length);
    }
    TODO_NOTE("lpDirectoryName=\"%s\"\n", shown.c_str());
    const guest_ptr<void> outputs[] = {lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes, lpTotalNumberOfFreeBytes};
    // All outputs are checked before any is written, so a failure leaves the guest's variables as
    // they were.
    for (const guest_ptr<void>& out : outputs) {
        if (!out.is_null() && !guest_range_writable(out.memory_base(), out.address(), 8)) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    vm::fs_statfs st{};
    if (vm::fs_statfs_path(fs(), root.c_str(), &st) != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint64_t values[] = {st.fragment_size * st.free_blocks, st.block_size * st.total_blocks,
                               st.fragment_size * st.free_blocks};
    // Outputs and values are paired by index, so the two arrays have to keep the same order. The
    // copy is bytewise because the guest pointers carry no type and need not be aligned to 8.
    for (int i = 0; i < 3; ++i) {
        if (!outputs[i].is_null()) {
            libc::memcpy(outputs[i].get(8), &values[i], 8);
        }
    }
    return 1;
}

} // namespace ruk::dll::kernel32
