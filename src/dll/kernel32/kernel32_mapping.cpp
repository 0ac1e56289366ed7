// kernel32.dll: file mappings in the simple form this system gives them. A mapping
// has one buffer in guest memory. A view of the paging file is that buffer (every
// view of the mapping shares it); a view of a file is a copy read from the file
// when it is mapped. A view mapped for writing over a read-write mapping is
// written back to the file when it is unmapped (or before the buffer is refilled
// by another view), so changes made through it are not lost; read-only and
// copy-on-write views never reach the file.
//
// The mapping records and the view list live in host memory (the "win32" heap is
// guest memory and must hold no host pointers); the VM-wide Win32 lock guards them.
#include "dll/kernel32/kernel32.h"
#include "ruk/win32/file.h"

#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <vector>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t PAGING_FILE = 0xFFFFFFFF;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t PAGE_EXECUTE_READWRITE = 0x40;
constexpr uint32_t FILE_MAP_COPY = 0x01;
constexpr uint32_t FILE_MAP_WRITE = 0x02;

struct file_mapping_context {
    char16_t* name;        // copy of the name, or NULL; kept, never looked up
    uint32_t maximum_size; // grows when a larger view of a file is mapped
    uint8_t* view;         // the mapping's current buffer, NULL until the first view
    uint32_t file;         // the file handle, PAGING_FILE for the paging file
    bool writable;         // created read-write: views asked for writing go back to the file
    bool file_referenced;  // the record holds a reference on the file object
    bool closed;           // the mapping object is gone; the record waits for its views
};

// One buffer handed out as a view, until its last UnmapViewOfFile.
struct view_buffer {
    vm::process_context* process;   // whose guest memory holds it
    uint8_t* base;
    uint32_t size;
    uint32_t map_count;             // MapViewOfFile calls not yet unmapped
    file_mapping_context* mapping;  // the record it belongs to
    uint32_t file_offset;           // where in the file the buffer's content came from
    uint32_t file_bytes;            // how many bytes of it
    bool write_back;                // a view of it was mapped for writing
};

std::vector<view_buffer>& views()
{
    static std::vector<view_buffer> list;
    return list;
}

class win32_lock_guard {
public:
    win32_lock_guard() { vm::win32_lock(); }
    ~win32_lock_guard() { vm::win32_unlock(); }
    win32_lock_guard(const win32_lock_guard&) = delete;
    win32_lock_guard& operator=(const win32_lock_guard&) = delete;
};

view_buffer* find_buffer(const uint8_t* base)
{
    vm::process_context* process = vm::process_get_current();
    for (view_buffer& entry : views()) {
        if (entry.process == process && entry.base == base) {
            return &entry;
        }
    }
    return nullptr;
}

// The buffer that holds the address (a paging-file view may start inside one).
view_buffer* find_containing(const uint8_t* address)
{
    vm::process_context* process = vm::process_get_current();
    for (view_buffer& entry : views()) {
        if (entry.process == process && address >= entry.base && address < entry.base + entry.size) {
            return &entry;
        }
    }
    return nullptr;
}

bool has_views(const file_mapping_context* mapping)
{
    for (const view_buffer& entry : views()) {
        if (entry.mapping == mapping) {
            return true;
        }
    }
    return false;
}

void free_record(file_mapping_context* mapping)
{
    if (mapping->file_referenced) {
        vm::win32_release_object(mapping->file);
    }
    if (mapping->name != nullptr) {
        vm::i18n_free(mapping->name);
    }
    delete mapping;
}

// Writes a buffer's content back to where it came from in the file; a failure is
// logged, never silent.
void write_back(const view_buffer& entry)
{
    if (!entry.write_back || entry.file_bytes == 0) {
        return;
    }
    const file_mapping_context* mapping = entry.mapping;
    uint8_t* base = vm::process_get_base(vm::process_get_current());
    if (_SetFilePointer(mapping->file, static_cast<int32_t>(entry.file_offset), guest_ptr<int32_t>(), FILE_BEGIN) ==
            0xFFFFFFFF ||
        _WriteFile(mapping->file, guest_ptr<const void>(base, vm::host_to_guest(base, entry.base)), entry.file_bytes,
                   guest_ptr<uint32_t>(), 0) == 0) {
        LOG_W("%s: failed to write the view back to the file (hFile=0x%08x, %u bytes at 0x%08x)\n",
              "_UnmapViewOfFile", mapping->file, entry.file_bytes, entry.file_offset);
        return;
    }
    // Other handles of the file read it from the disk: the change must be there now.
    vm::win32_object* object = vm::win32_reference(mapping->file);
    if (object != nullptr) {
        if (object->type == vm::WIN32_OBJECT_FILE && object->data != nullptr &&
            vm::fs_flush(static_cast<vm::fs_file*>(object->data)) != 0) {
            LOG_W("%s: failed to flush the file (hFile=0x%08x)\n", "_UnmapViewOfFile", mapping->file);
        }
        vm::win32_unreference(object, mapping->file);
    }
}

uint8_t* allocate_buffer(uint32_t size)
{
    vm::process_context* process = vm::process_get_current();
    void* block = vm::page::allocate(vm::process_get_page_owner(process), size, nullptr, false,
                                     vm::PAGE_PROTECTION_READWRITE);
    if (block == nullptr) {
        LOG_E("failed to allocate memory\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return static_cast<uint8_t*>(block);
}

// Records one more view of the buffer.
view_buffer& note_view(uint8_t* buffer, uint32_t size, file_mapping_context* mapping)
{
    view_buffer* entry = find_buffer(buffer);
    if (entry == nullptr) {
        views().push_back(view_buffer{vm::process_get_current(), buffer, size, 0, mapping, 0, 0, false});
        entry = &views().back();
    }
    ++entry->map_count;
    return *entry;
}

} // namespace

int file_mapping_destroy(uint32_t handle)
{
    win32_lock_guard lock;
    vm::win32_object* object = vm::win32_get_object(handle);
    auto* mapping = object != nullptr ? static_cast<file_mapping_context*>(object->data) : nullptr;
    if (mapping == nullptr) {
        return 0;
    }
    object->data = nullptr;
    // A view outlives its mapping handle: the record (and the file it writes back to)
    // stays until the last view is unmapped.
    mapping->closed = true;
    if (!has_views(mapping)) {
        free_record(mapping);
    }
    return 0;
}

void* get_file_mapping_view(uint32_t handle)
{
    win32_lock_guard lock;
    // Only a mapping's data is a mapping record.
    vm::win32_object* object = vm::win32_get_object(handle);
    if (object == nullptr || object->type != vm::WIN32_OBJECT_FILE_MAPPING || object->data == nullptr) {
        return nullptr;
    }
    return static_cast<file_mapping_context*>(object->data)->view;
}

uint32_t _CreateFileMappingA(uint32_t hFile, uint32_t lpFileMappingAttributes, uint32_t flProtect,
                             uint32_t dwMaximumSizeHigh, uint32_t dwMaximumSizeLow, guest_ptr<const char> lpName)
{
    (void)lpFileMappingAttributes;
    const char* name = lpName.is_null() ? nullptr : guest_string(lpName);
    TODO_NOTE("hFile=0x%08x, flProtect=0x%08x, dwMaximumSize=0x%08x, lpName=\"%s\"\n", hFile, flProtect,
              dwMaximumSizeLow, name != nullptr ? name : "(null)");
    if (dwMaximumSizeHigh != 0) {
        TODO_STOP("dwMaximumSizeHigh=0x%08x\n", dwMaximumSizeHigh);
    }
    auto* mapping = new file_mapping_context{};
    if (name != nullptr) {
        mapping->name = vm::i18n_ansi_to_utf16_dup(name, -1);
    }
    mapping->maximum_size = dwMaximumSizeLow;
    if (dwMaximumSizeLow == 0 && hFile != PAGING_FILE) {
        mapping->maximum_size = _GetFileSize(hFile, guest_ptr<uint32_t>());
    }
    mapping->file = hFile;
    const uint32_t protection = flProtect & 0xFF;
    mapping->writable = protection == PAGE_READWRITE || protection == PAGE_EXECUTE_READWRITE;
    // The mapping keeps the file open: apps close the file handle once the mapping exists.
    if (hFile != PAGING_FILE) {
        mapping->file_referenced = vm::win32_add_ref(hFile) >= 0;
    }
    const uint32_t handle =
        kernel_object_create(vm::WIN32_OBJECT_FILE_MAPPING, 32, mapping, file_mapping_destroy, nullptr);
    if (handle == 0) {
        free_record(mapping);
        return 0;
    }
    return handle;
}

uint32_t _OpenFileMappingA(uint32_t dwDesiredAccess, uint32_t bInheritHandle, guest_ptr<const char> lpName)
{
    const char* name = lpName.is_null() ? nullptr : guest_string(lpName);
    LOG_W("%s: [STUB] return NULL (dwDesiredAccess=0x%08x, fInheritHandle=%d, lpName=\"%s\")\n", "_OpenFileMappingA",
          dwDesiredAccess, bInheritHandle, name != nullptr ? name : "(null)");
    return 0;
}

uint32_t _MapViewOfFile(uint32_t hFileMappingObject, uint32_t dwDesiredAccess, uint32_t dwFileOffsetHigh,
                        uint32_t dwFileOffsetLow, uint32_t dwNumberOfBytesToMap)
{
    win32_lock_guard lock;
    // The type is checked before the data is used: another object's data is no mapping.
    vm::win32_object* object = vm::win32_get_object(hFileMappingObject);
    TODO_NOTE("dwDesiredAccess=0x%08x\n", dwDesiredAccess);
    if (object == nullptr || object->type != vm::WIN32_OBJECT_FILE_MAPPING || object->data == nullptr) {
        LOG_E("invalid file mapping handle 0x%08x\n", hFileMappingObject);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto* mapping = static_cast<file_mapping_context*>(object->data);
    if (dwNumberOfBytesToMap > mapping->maximum_size) {
        TODO_STOP("dwNumberOfBytesToMap=%u\n", dwNumberOfBytesToMap);
    }
    if (dwFileOffsetHigh != 0) {
        TODO_STOP("dwFileOffsetHigh=0x%08x\n", dwFileOffsetHigh);
    }
    uint8_t* base = vm::process_get_base(vm::process_get_current());

    if (mapping->file == PAGING_FILE) {
        if (dwFileOffsetLow >= mapping->maximum_size) {
            // A view must start inside the buffer.
            TODO_STOP("dwFileOffsetLow=0x%08x\n", dwFileOffsetLow);
        }
        if (mapping->view == nullptr) {
            mapping->view = allocate_buffer(mapping->maximum_size);
        }
        note_view(mapping->view, mapping->maximum_size, mapping);
        return vm::host_to_guest(base, mapping->view) + dwFileOffsetLow;
    }

    if (_SetFilePointer(mapping->file, static_cast<int32_t>(dwFileOffsetLow), guest_ptr<int32_t>(), FILE_BEGIN) ==
        0xFFFFFFFF) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint32_t count = dwNumberOfBytesToMap;
    if (count == 0) {
        const uint32_t size = _GetFileSize(mapping->file, guest_ptr<uint32_t>());
        count = size > dwFileOffsetLow ? size - dwFileOffsetLow : 0;
    }
    if (count > mapping->maximum_size) {
        // The earlier buffer stays with the views that use it until they are unmapped.
        mapping->maximum_size = count;
        mapping->view = allocate_buffer(count);
    } else if (mapping->view == nullptr) {
        mapping->view = allocate_buffer(mapping->maximum_size == 0 ? 1 : mapping->maximum_size);
    } else if (view_buffer* earlier = find_buffer(mapping->view); earlier != nullptr) {
        // Refilling the buffer would drop what a writable view changed: save it first.
        write_back(*earlier);
        earlier->write_back = false;
        if (_SetFilePointer(mapping->file, static_cast<int32_t>(dwFileOffsetLow), guest_ptr<int32_t>(), FILE_BEGIN) ==
            0xFFFFFFFF) {
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    const uint32_t address = vm::host_to_guest(base, mapping->view);
    if (count != 0 &&
        _ReadFile(mapping->file, guest_ptr<void>(base, address), count, guest_ptr<uint32_t>(), 0) == 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    view_buffer& entry = note_view(mapping->view, count > mapping->maximum_size ? count : mapping->maximum_size,
                                   mapping);
    entry.file_offset = dwFileOffsetLow;
    entry.file_bytes = count;
    if (mapping->writable && (dwDesiredAccess & FILE_MAP_WRITE) != 0 && dwDesiredAccess != FILE_MAP_COPY) {
        entry.write_back = true;
    }
    return address;
}

uint32_t _UnmapViewOfFile(uint32_t lpBaseAddress)
{
    TODO_NOTE("lpBaseAddress=0x%08x\n", lpBaseAddress);
    win32_lock_guard lock;
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    view_buffer* entry = lpBaseAddress != 0 && vm::process_check_offset(base, lpBaseAddress)
                             ? find_containing(static_cast<uint8_t*>(vm::guest_to_host(base, lpBaseAddress)))
                             : nullptr;
    if (entry == nullptr) {
        // Not a view: releasing it would free memory the app still uses for something else.
        LOG_E("0x%08x is no mapped view\n", lpBaseAddress);
        set_last_error(ERROR_INVALID_ADDRESS);
        return 0;
    }
    if (--entry->map_count != 0) {
        return 1; // the buffer is still in use by another view
    }
    const view_buffer done = *entry;
    views().erase(views().begin() + (entry - views().data()));
    write_back(done);
    if (vm::page::free(vm::process_get_page_owner(process), done.base) != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    file_mapping_context* mapping = done.mapping;
    if (mapping->view == done.base) {
        mapping->view = nullptr; // the next view gets fresh pages
    }
    if (mapping->closed && !has_views(mapping)) {
        free_record(mapping);
    }
    return 1;
}

} // namespace ruk::dll::kernel32
