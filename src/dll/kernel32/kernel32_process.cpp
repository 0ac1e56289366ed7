// kernel32.dll: guest processes (creation, ending, exit codes, the current process, priority
// class, affinity, version), the command line, the startup information and the environment.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"
#include "vm/win32/wait.h"

namespace ruk::dll::kernel32 {

namespace {

// Gives guest programs their view of processes: creating, opening and querying them, and reading
// the command line, startup record and environment. Process handles pass through process_of, which
// turns pseudo-handles into real ones before the process is looked up. Data that the guest will
// read through a pointer is placed in the current process's heap and returned as a guest address.
// Creation runs in a fixed order: check and convert arguments, build the process, fill the
// caller's record, then start it. Handles given to the guest are duplicates, so closing them
// leaves the process's own reference alone.
constexpr uint32_t STARTUPINFO_SIZE = 68;
// In UTF-16 units with the terminator included. Normalise takes an array of exactly this size by
// reference, so a buffer of another length does not compile.
constexpr uint32_t PATH_UNITS = 260;
// Longest command line copied (Windows limits it to 32,767 characters).
constexpr uint32_t COMMAND_LINE_LIMIT = 32768;

vm::process_context* process_of(uint32_t hProcess)
{
    // Pseudo-handles have no entry in the object table, so they are replaced by real handles
    // first. A resolve result of 0 means there is no current process or thread to stand for, and
    // gives null.
    const uint32_t handle = kernel_object_resolve(hProcess);
    return handle != 0 ? vm::win32_get_process(handle) : nullptr;
}

uint32_t guest_address_of(const void* host)
{
    // The result is relative to the current process's memory base, so the host pointer must lie in
    // that process's guest memory. A pointer to a host string or stack buffer must be copied there
    // first.
    return vm::host_to_guest(vm::process_get_base(vm::process_get_current()), host);
}

// A new block of the current process's heap holding `bytes` bytes from `source`.
void* heap_copy(const void* source, uint32_t bytes)
{
    // The block has to come from the process's own heap, since a host allocation would have no
    // guest address. Ownership passes to the caller, and null means the allocation failed.
    void* block = vm::process_alloc(vm::process_get_current(), bytes);
    if (block != nullptr) {
        libc::memcpy(block, source, bytes);
    }
    return block;
}

void fill_startup_info(guest_ptr<void> lpStartupInfo, const void* desktop, uint32_t desktop_bytes)
{
    // The record is checked before the desktop name is allocated, so an unusable pointer costs no
    // guest memory. The size of 68 bytes is the same for the ANSI and wide forms, because their
    // strings are stored as 32-bit pointers.
    auto* record = static_cast<uint8_t*>(lpStartupInfo.get(STARTUPINFO_SIZE));
    if (record == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return;
    }
    void* copy = heap_copy(desktop, desktop_bytes);
    if (copy == nullptr) {
        LOG_E("failed to allocate buffer for desktop name\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(record, 0, STARTUPINFO_SIZE);
    // Each pair is a byte offset and the 32-bit value stored there: the record's own size at 0,
    // the desktop name at 8, and the three standard handles at 56, 60 and 64, set to the invalid
    // handle value. The fields not listed keep the zeros written just above.
    const uint32_t words[][2] = {
        {0, STARTUPINFO_SIZE}, {8, guest_address_of(copy)}, {56, 0xFFFFFFFFu}, {60, 0xFFFFFFFFu}, {64, 0xFFFFFFFFu},
    };
    for (const auto& word : words) {
        // Copying bytes avoids relying on the alignment of a guest-supplied address.
        libc::memcpy(record + word[0], &word[1], sizeof(uint32_t));
    }
}

// Normalises a path against the current directory with '\\'; false when it cannot be.
bool normalise(vm::fs_context* fs, const char16_t* path, char16_t (&out)[PATH_UNITS])
{
    return vm::fs_real_path(fs, path, out, u'\\') == 0;
}

} // namespace

// ---- Processes ----

uint32_t _CreateProcessA(guest_ptr<const char> lpApplicationName, guest_ptr<char> lpCommandLine,
                         guest_ptr<void> lpProcessAttributes, guest_ptr<void> lpThreadAttributes,
                         uint32_t bInheritHandles, uint32_t dwCreationFlags, guest_ptr<void> lpEnvironment,
                         guest_ptr<const char> lpCurrentDirectory, guest_ptr<void> lpStartupInfo,
                         guest_ptr<uint32_t> lpProcessInformation)
{
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    (void)bInheritHandles;
    (void)dwCreationFlags;
    (void)lpStartupInfo;
    vm::process_context* current = vm::process_get_current();
    vm::fs_context* fs = vm::process_get_fs_context(current);
    // Four 32-bit words are requested, the full process information record, so the single copy
    // further down cannot run past what was checked.
    uint32_t* information = lpProcessInformation.get(4);
    const char* application = lpApplicationName.is_null() ? nullptr : guest_string(lpApplicationName);
    // The command line pointer is writable in the signature, so a read-only one is rebuilt from
    // the same base and address. It also gets a far larger length limit than the other strings.
    const char* command = lpCommandLine.is_null() ? nullptr
                                                  : guest_string(guest_ptr<const char>(lpCommandLine.memory_base(),
                                                                                       lpCommandLine.address()),
                                                                 COMMAND_LINE_LIMIT);
    const char* directory = lpCurrentDirectory.is_null() ? nullptr : guest_string(lpCurrentDirectory);
    // A null host pointer is an error only if the guest pointer was not NULL: then the string
    // exists but cannot be read. Truly absent arguments are allowed here and handled below.
    if (information == nullptr || (application == nullptr && !lpApplicationName.is_null()) ||
        (command == nullptr && !lpCommandLine.is_null()) || (directory == nullptr && !lpCurrentDirectory.is_null())) {
        set_last_error(information == nullptr && lpProcessInformation.is_null() ? ERROR_INVALID_PARAMETER
                                                                                 : ERROR_NOACCESS);
        return 0;
    }
    // The code below needs at least one of the two: without an application name, the image name is
    // cut out of the command line.
    if (application == nullptr && command == nullptr) {
        TODO_STOP("lpApplicationName=NULL && lpCommandLine=NULL\n");
    }
    if (!lpEnvironment.is_null()) {
        TODO_STOP("lpEnvironment != NULL\n");
    }

    // Absent arguments keep a null copy. The three copies belong to this function, and every
    // return from here on must be preceded by free_copies, called once, since it does not clear
    // the pointers.
    char16_t* application_w = application != nullptr ? vm::i18n_ansi_to_utf16_dup(application, -1) : nullptr;
    char16_t* command_w = command != nullptr ? vm::i18n_ansi_to_utf16_dup(command, -1) : nullptr;
    char16_t* directory_w = directory != nullptr ? vm::i18n_ansi_to_utf16_dup(directory, -1) : nullptr;
    auto free_copies = [&] {
        vm::i18n_free(application_w);
        vm::i18n_free(command_w);
        vm::i18n_free(directory_w);
    };
    // A null copy counts as a failed conversion only when its source string was given. The copies
    // that did succeed are freed before returning.
    if ((application != nullptr && application_w == nullptr) || (command != nullptr && command_w == nullptr) ||
        (directory != nullptr && directory_w == nullptr)) {
        free_copies();
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }

    // The image: the normalised application name, else the command line up to its first blank.
    char16_t image[PATH_UNITS];
    if (application_w != nullptr) {
        if (!normalise(fs, application_w, image)) {
            free_copies();
            TODO_STOP("failed to get current directory\n");
        }
    } else {
        uint32_t length = 0;
        // For a command line of "game.exe -w" the loop stops at index 8 and the image becomes
        // "game.exe". The limit of 259 leaves room for the zero written after the copy.
        while (command_w[length] != 0 && command_w[length] != u' ' && length < PATH_UNITS - 1) {
            ++length;
        }
        libc::memcpy(image, command_w, length * sizeof(char16_t));
        image[length] = 0;
    }
    // With no command line, the new process sees the application name as its command line. The
    // pointer aliases one of the copies, so it is valid only until they are freed.
    const char16_t* command_line = command_w != nullptr ? command_w : application_w;
    char16_t folder[PATH_UNITS];
    // A given directory is copied as it stands, and the last unit is set to zero by hand in case
    // the copy filled the array. Without one, "." is resolved so that the child starts in the
    // caller's current directory.
    if (directory_w != nullptr) {
        vm::i18n_wcsncpy(folder, directory_w, PATH_UNITS - 1);
        folder[PATH_UNITS - 1] = 0;
    } else if (!normalise(fs, u".", folder)) {
        free_copies();
        TODO_STOP("failed to get current directory\n");
    }

    const uint32_t process_handle = vm::win32_create_process(current, image, command_line, nullptr, folder);
    // The wide copies are not needed after creation, so one call here covers both success and
    // failure. The log lines below use the stack array and the narrow guest strings, which are
    // still valid.
    free_copies();
    if (process_handle == 0) {
        LOG_E("failed to create process (app_name=\"%S\")\n", image);
        return 0;
    }
    vm::process_context* process = vm::win32_get_process(process_handle);
    vm::thread_context* main_thread = vm::process_get_main_thread(process);
    // The caller gets handles of its own: closing them (as every caller does) must not end
    // the new process's and thread's objects.
    const uint32_t words[4] = {vm::win32_duplicate_handle(process_handle),
                               vm::win32_duplicate_handle(vm::thread_get_handle(main_thread)),
                               vm::process_get_id(process), vm::thread_get_id(main_thread)};
    // The order is process handle, thread handle, process id, thread id. The record is written
    // before process_start, so it is complete before the new process can run.
    libc::memcpy(information, words, sizeof words);
    TODO_NOTE("lpApplicationName=\"%s\", lpCommandLine=\"%s\"\n", application != nullptr ? application : "(null)",
              command != nullptr ? command : "(null)");
    if (vm::process_start(process) != 0) {
        TODO_STOP("failed to start process\n");
    }
    return 1;
}

void _ExitProcess(uint32_t uExitCode)
{
    TODO_NOTE("uExitCode=0x%08x\n", uExitCode);
    // process_exit asks the calling thread's CPU to stop: the run loop ends the thread
    // before it runs another guest instruction, so the call does not return to the guest.
    vm::process_exit(uExitCode);
}

uint32_t _GetExitCodeProcess(uint32_t hProcess, guest_ptr<uint32_t> lpExitCode)
{
    // Both forms of the handle are kept: the resolved one is used for the query, the guest's own
    // value only for messages. While the process has not been signalled, store_exit_code reports
    // STILL_ACTIVE instead of an exit code.
    const uint32_t handle = kernel_object_resolve(hProcess);
    vm::process_context* process = process_of(hProcess);
    if (process == nullptr || lpExitCode.is_null()) {
        TODO_STOP("hProcess=0x%08x, lpExitCode=0x%08x\n", hProcess, lpExitCode.address());
    }
    uint32_t* out = lpExitCode.get();
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return store_exit_code(handle, hProcess, vm::win32_get_process_exit_code, "process", out);
}

uint32_t _OpenProcess(uint32_t dwDesiredAccess, uint32_t bInheritHandle, uint32_t dwProcessId)
{
    vm::process_context* process = vm::process_get_current();
    // Only the caller's own id can be opened. Other ids are looked up just to tell an unknown one,
    // which is an ordinary error for the guest, from a real process, which stops with a note.
    if (process == nullptr || dwProcessId != vm::process_get_id(process)) {
        // Another process of the VM is not supported; an id that no process has is an error.
        vm::process_context* other = vm::process_get_by_id(dwProcessId);
        if (other == nullptr) {
            LOG_E("%s: no process 0x%08x\n", "_OpenProcess", dwProcessId);
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The lookup by id hands over a reference that must be given back, even though the process
        // is not used further.
        vm::process_release(other);
        TODO_STOP("dwProcessId=0x%08x\n", dwProcessId);
    }
    TODO_NOTE("dwDesiredAccess=0x%08x, bInheritHandle=%d\n", dwDesiredAccess, static_cast<int>(bInheritHandle));
    // A handle with its own reference: the caller's CloseHandle leaves the process's object.
    const uint32_t handle = vm::win32_duplicate_handle(vm::win32_get_process_handle(process));
    // A failed duplicate is 0, which is also the guest's failure value, so setting the last error
    // is enough and the return below serves both cases.
    if (handle == 0) {
        set_last_error(ERROR_INVALID_HANDLE);
    }
    return handle;
}

uint32_t _GetCurrentProcess()
{
    // A constant that holds no reference. The calls that accept it resolve it on each use, and
    // _CloseHandle answers success for it without releasing an object.
    return CURRENT_PROCESS_HANDLE;
}

uint32_t _GetCurrentProcessId()
{
    vm::process_context* process = vm::process_get_current();
    return process != nullptr ? vm::process_get_id(process) : 0;
}

uint32_t _GetPriorityClass(uint32_t hProcess)
{
    // The pseudo-handle works here too, as process_of resolves it. A priority class of 0 is
    // returned only for a handle without a process.
    vm::process_context* process = process_of(hProcess);
    if (process == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t priority_class = vm::process_get_priority_class(process);
    LOG_W("%s: [STUB] return %d (hProcess=0x%08x)\n", "_GetPriorityClass", static_cast<int>(priority_class),
          hProcess);
    return priority_class;
}

uint32_t _SetPriorityClass(uint32_t hProcess, uint32_t dwPriorityClass)
{
    vm::process_context* process = process_of(hProcess);
    if (process == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    TODO_NOTE("priority_class: %u -> %u\n", vm::process_get_priority_class(process), dwPriorityClass);
    vm::process_set_priority_class(process, dwPriorityClass);
    return 0;
}

uint32_t _GetProcessAffinityMask(uint32_t hProcess, guest_ptr<uint32_t> lpProcessAffinityMask,
                                 guest_ptr<uint32_t> lpSystemAffinityMask)
{
    uint32_t* process_mask = lpProcessAffinityMask.get();
    uint32_t* system_mask = lpSystemAffinityMask.get();
    // Both pointers are checked before either is written, so a failure leaves both guest variables
    // as they were. The value 1 then sets bit 0 alone, which shows the guest a single processor.
    if (process_mask == nullptr || system_mask == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    *process_mask = 1;
    *system_mask = 1;
    LOG_W("%s: [STUB] return TRUE (hProcess=0x%08x)\n", "_GetProcessAffinityMask", hProcess);
    return 1;
}

uint32_t _GetProcessVersion(uint32_t ProcessId)
{
    // Id 0 stands for the calling process and takes no reference, so nothing is released on this
    // path. A missing main module gives version 0.
    if (ProcessId == 0) {
        vm::module_context* module = vm::process_get_main_module(vm::process_get_current());
        return module != nullptr ? vm::module_get_os_version(module) : 0;
    }
    vm::process_context* process = vm::process_get_by_id(ProcessId);
    if (process == nullptr) {
        LOG_E("ProcessId=%u\n", ProcessId);
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::module_context* module = vm::process_get_main_module(process);
    // The version is read while the reference is still held, since releasing the process first
    // could take its module away.
    const uint32_t version = module != nullptr ? vm::module_get_os_version(module) : 0;
    if (vm::process_release(process) < 0) {
        LOG_E("failed to release process %p\n", static_cast<void*>(process));
        vm::win32_abort(__FILE__, __LINE__);
    }
    return version;
}

// ---- Command line, startup information, environment ----

uint32_t _GetCommandLineA()
{
    // The stored line is copied into guest memory on each call, so the guest may change its block
    // without altering the process's own line.
    const char* line = vm::process_get_command_line_a(vm::process_get_current());
    if (line == nullptr) {
        line = "";
    }
    uint32_t length = 0;
    // The limit keeps one place for the terminator: at most 32,767 characters are copied, into a
    // block of 32,768. A cut line has no zero at that point, which is why the terminator is
    // written separately.
    while (length < COMMAND_LINE_LIMIT - 1 && line[length] != 0) {
        ++length;
    }
    auto* copy = static_cast<char*>(vm::process_alloc(vm::process_get_current(), length + 1));
    if (copy == nullptr) {
        LOG_E("failed to allocate command line buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memcpy(copy, line, length);
    copy[length] = 0;
    return guest_address_of(copy);
}

uint32_t _GetCommandLineW()
{
    const char16_t* line = vm::process_get_command_line_w(vm::process_get_current());
    if (line == nullptr) {
        line = u"";
    }
    uint32_t length = 0;
    while (length < COMMAND_LINE_LIMIT - 1 && line[length] != 0) {
        ++length;
    }
    // Same steps as the ANSI call, but the length counts units, so the block and the copy are
    // sized in bytes by doubling.
    auto* copy =
        static_cast<char16_t*>(vm::process_alloc(vm::process_get_current(), (length + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
        LOG_E("failed to allocate command line buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memcpy(copy, line, length * sizeof(char16_t));
    copy[length] = 0;
    return guest_address_of(copy);
}

void _GetStartupInfoA(guest_ptr<void> lpStartupInfo)
{
    static const char desktop[] = "Winsta0\\Default";
    // The size includes the terminator: 15 characters make 16 bytes here and 32 bytes in the wide
    // version, so the heap copy is a complete string.
    fill_startup_info(lpStartupInfo, desktop, sizeof desktop);
}

void _GetStartupInfoW(guest_ptr<void> lpStartupInfo)
{
    static const char16_t desktop[] = u"Winsta0\\Default";
    fill_startup_info(lpStartupInfo, desktop, sizeof desktop);
}

uint32_t _GetEnvironmentStringsW()
{
    char16_t* block = vm::process_get_environment(vm::process_get_current());
    if (block == nullptr) {
        LOG_E("failed to allocate envrionment strings buffer\n");
        return 0;
    }
    // The block is passed on without a further copy, so it must already lie in guest memory.
    // _FreeEnvironmentStringsW later returns it to the process heap.
    return guest_address_of(block);
}

uint32_t _GetEnvironmentStrings()
{
    void* block = vm::process_alloc(vm::process_get_current(), 4);
    if (block == nullptr) {
        LOG_E("failed to allocate envrionment strings buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Four zero bytes read as an empty list, whether taken as bytes or as two UTF-16 units.
    libc::memset(block, 0, 4);
    TODO_NOTE("get and copy environment strings\n");
    return guest_address_of(block);
}

uint32_t _FreeEnvironmentStringsW(guest_ptr<char16_t> lpszEnvironmentBlock)
{
    if (lpszEnvironmentBlock.is_null()) {
        return 0;
    }
    char16_t* block = lpszEnvironmentBlock.get();
    // The guest address is turned back into a host pointer before it can be freed. An address
    // outside guest memory and a block the heap refuses give the same error.
    if (block == nullptr || vm::process_free(vm::process_get_current(), block) != 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

uint32_t _SetEnvironmentVariableA(guest_ptr<const char> lpName, guest_ptr<const char> lpValue)
{
    // The strings are read for the log line only; an unreadable one prints like a NULL one.
    const char* name = lpName.is_null() ? nullptr : guest_string(lpName);
    const char* value = lpValue.is_null() ? nullptr : guest_string(lpValue);
    LOG_W("%s: [STUB] return TRUE (lpName=\"%s\", lpValue=\"%s\")\n", "_SetEnvironmentVariableA",
          name != nullptr ? name : "(null)", value != nullptr ? value : "(null)");
    return 1;
}

} // namespace ruk::dll::kernel32
