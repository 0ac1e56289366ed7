// kernel32.dll: the standard handles, the console calls a windowed program
// still makes, and debug output.
//
// The standard handles are files of the app's own drive, not a console. Each
// process keeps the handle it was given: asking again returns that same handle
// (with one more reference, so that an app which closes what it asked for does
// not close it for the next caller). The output files are emptied once per VM
// run, when they are first opened; a later open (after the app closed every
// handle of one) appends, so nothing written before is lost.
#include "dll/kernel32/kernel32.h"
#include "ruk/win32/file.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <mutex>
#include <string>
#include <vector>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t STD_INPUT_HANDLE = static_cast<uint32_t>(-10);
constexpr uint32_t STD_OUTPUT_HANDLE = static_cast<uint32_t>(-11);
constexpr uint32_t STD_ERROR_HANDLE = static_cast<uint32_t>(-12);

constexpr uint32_t OPEN_TEXT_READ = vm::FS_O_TEXT | vm::FS_O_RDONLY;
constexpr uint32_t OPEN_TEXT_NEW = vm::FS_O_TEXT | vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_TRUNC;
constexpr uint32_t OPEN_TEXT_APPEND = vm::FS_O_TEXT | vm::FS_O_WRONLY | vm::FS_O_CREAT | vm::FS_O_APPEND;

struct std_file {
    const char16_t* path;
    uint32_t flags;
};
const std_file std_files[3] = {
    {u"@:\\stdin.txt", OPEN_TEXT_READ},
    {u"@:\\stdout.txt", OPEN_TEXT_NEW},
    {u"@:\\stderr.txt", OPEN_TEXT_NEW},
};

struct std_handles {
    vm::process_context* process;
    uint32_t handles[3];
    vm::fs_file* files[3];
};

std::mutex g_std_mutex;
std::vector<std_handles> g_std;
bool g_emptied[3];

std_handles& entry_of(vm::process_context* process)
{
    for (std_handles& entry : g_std) {
        if (entry.process == process) {
            return entry;
        }
    }
    g_std.push_back({process, {0, 0, 0}, {nullptr, nullptr, nullptr}});
    return g_std.back();
}

// True when the handle still names the file object made for that process.
bool still_ours(uint32_t handle, vm::process_context* process, vm::fs_file* file)
{
    if (handle == 0) {
        return false;
    }
    vm::win32_object* object = vm::win32_get_object(handle);
    if (object == nullptr || object->type != vm::WIN32_OBJECT_FILE || object->data != file ||
        object->owner != process) {
        return false;
    }
    // A process made later at the same place has a context of its own: the file
    // must still be one of the open slots of the process's current context.
    vm::fs_context* context = vm::process_get_fs_context(process);
    for (int32_t index = 1; index < 256; ++index) {
        if (vm::fs_get_file(context, index) == file) {
            return true;
        }
    }
    return false;
}

uint32_t open_flags(uint32_t index)
{
    if (index == 0) {
        return OPEN_TEXT_READ;
    }
    return g_emptied[index] ? OPEN_TEXT_APPEND : OPEN_TEXT_NEW;
}

} // namespace

uint32_t _GetStdHandle(uint32_t nStdHandle)
{
    uint32_t index;
    switch (nStdHandle) {
    case STD_INPUT_HANDLE: index = 0; break;
    case STD_OUTPUT_HANDLE: index = 1; break;
    case STD_ERROR_HANDLE: index = 2; break;
    default: LOG_E("invalid handle 0x%08x\n", nStdHandle); return INVALID_HANDLE_VALUE;
    }
    vm::process_context* process = vm::process_get_current();
    std::lock_guard<std::mutex> lock(g_std_mutex);
    std_handles& entry = entry_of(process);
    if (still_ours(entry.handles[index], process, entry.files[index]) && vm::win32_add_ref(entry.handles[index]) > 0) {
        return entry.handles[index];
    }
    vm::fs_context* context = vm::process_get_fs_context(process);
    const std_file& std = std_files[index];
    vm::fs_file* file = vm::fs_open(context, std.path, open_flags(index));
    if (file == nullptr && index == 0) {
        // Standard input starts out as an empty file.
        if (vm::fs_file* made = vm::fs_open(context, std.path, OPEN_TEXT_NEW); made != nullptr) {
            vm::fs_close(made);
        }
        file = vm::fs_open(context, std.path, OPEN_TEXT_READ);
    }
    if (file == nullptr) {
        LOG_E("failed to open std handle 0x%08x\n", nStdHandle);
        return INVALID_HANDLE_VALUE;
    }
    g_emptied[index] = true;
    const uint32_t handle = kernel_object_create(vm::WIN32_OBJECT_FILE, 0, file, file_object_destroy, process);
    if (handle == 0) {
        vm::fs_close(file);
        LOG_E("failed to create kernel object\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The process's own reference: the handle stays valid for the next caller.
    vm::win32_add_ref(handle);
    entry.handles[index] = handle;
    entry.files[index] = file;
    return handle;
}

uint32_t _GetConsoleMode(uint32_t hConsoleHandle, guest_ptr<uint32_t> lpMode)
{
    (void)lpMode;
    LOG_W("%s: [STUB] return FALSE (hConsoleHandle=0x%08x)\n", "_GetConsoleMode", hConsoleHandle);
    return 0;
}

uint32_t _GetConsoleTitleA(guest_ptr<char> lpConsoleTitle, uint32_t nSize)
{
    if (nSize != 0 && guest_range_writable(lpConsoleTitle.memory_base(), lpConsoleTitle.address(), nSize)) {
        libc::memset(lpConsoleTitle.get(nSize), 0, nSize);
    }
    LOG_W("%s: [STUB] return 0 (nSize=%u)\n", "_GetConsoleTitleA", nSize);
    return 0;
}

void _OutputDebugStringA(guest_ptr<const char> lpOutputString)
{
    std::u16string text;
    if (!guest_text_to_host(lpOutputString, &text)) {
        return;
    }
    LOG_I("%S\n", text.c_str());
}

} // namespace ruk::dll::kernel32
