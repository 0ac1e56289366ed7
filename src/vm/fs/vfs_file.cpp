// Operations on an open file: close, read, write, seek, tell, end of file, flush, line
// reading and writing, and the lock-free slot getters.
#include "platform/libc.h"
#include "vm/codegen/code_watch.h"
#include "vm/fs/fs.h"
#include "vm/fs/internal/fs_internal.h"
#include "platform/log.h"

namespace ruk::vm {

namespace {

// A record that holds no open file. Tested under the mutex: a closed slot has no
// operations to call.
bool is_closed(const fs_file* file)
{
    return file == nullptr || file->ops == nullptr;
}

int64_t fail(int64_t result)
{
    libc::set_errno(static_cast<int>(-result));
    return -1;
}

} // namespace

int fs_close(fs_file* file)
{
    if (file == nullptr) {
        libc::set_errno(libc::GUEST_EBADF);
        return -1;
    }
    int32_t result;
    {
        fs_internal::lock_guard lock;
        result = fs_file_close(file);
        // The slot is free whatever the back end answered.
        if (file->buffer != nullptr) {
            libc::free(file->buffer);
            file->buffer = nullptr;
        }
        file->ops = nullptr;
    }
    return result < 0 ? static_cast<int>(fail(result)) : 0;
}

int64_t fs_read(fs_file* file, void* buffer, uint64_t count)
{
    // The host kernel cannot write into guest pages kept read-only for translated code.
    code_watch_prepare_host_write(buffer, count);
    int64_t result;
    {
        fs_internal::lock_guard lock;
        result = is_closed(file) ? -libc::GUEST_EBADF : fs_file_read(file, buffer, count);
    }
    return result < 0 ? fail(result) : result;
}

int64_t fs_write(fs_file* file, const void* data, uint64_t count)
{
    int64_t result;
    {
        fs_internal::lock_guard lock;
        result = is_closed(file) ? -libc::GUEST_EBADF : fs_file_write(file, data, count);
    }
    return result < 0 ? fail(result) : result;
}

int fs_seek(fs_file* file, int64_t offset, int origin)
{
    int64_t result;
    {
        fs_internal::lock_guard lock;
        result = is_closed(file) ? -libc::GUEST_EBADF : fs_file_seek(file, offset, origin);
    }
    return result < 0 ? static_cast<int>(fail(result)) : 0;
}

int64_t fs_tell(fs_file* file)
{
    int64_t result;
    {
        fs_internal::lock_guard lock;
        result = is_closed(file) ? -libc::GUEST_EBADF : fs_file_seek(file, 0, FS_SEEK_CUR);
    }
    return result < 0 ? fail(result) : result;
}

int fs_eof(fs_file* file)
{
    fs_internal::lock_guard lock;
    if (is_closed(file)) {
        // Nothing more can be read from a record that holds no file; loops that read until
        // the end stop here.
        libc::set_errno(libc::GUEST_EBADF);
        return 1;
    }
    return (file->state & FS_STATE_EOF) != 0 ? 1 : 0;
}

int fs_flush(fs_file* file)
{
    int32_t result;
    {
        fs_internal::lock_guard lock;
        result = is_closed(file) ? -libc::GUEST_EBADF : fs_file_flush(file);
    }
    return result < 0 ? static_cast<int>(fail(result)) : 0;
}

char* fs_gets(fs_file* file, char* buffer, int size)
{
    if (buffer == nullptr || size < 1) {
        libc::set_errno(libc::GUEST_EINVAL);
        return nullptr;
    }
    fs_internal::lock_guard lock;
    if (is_closed(file)) {
        libc::set_errno(libc::GUEST_EBADF);
        buffer[0] = '\0';
        return nullptr;
    }
    const bool text = (file->flags & FS_O_TEXT) != 0;
    int stored = 0;
    while (stored < size - 1) {
        char byte;
        int64_t result = fs_file_read(file, &byte, 1);
        if (result <= 0) {
            if (result < 0) {
                libc::set_errno(static_cast<int>(-result));
            }
            break;
        }
        if (text && byte == '\r') {
            char next;
            result = fs_file_read(file, &next, 1);
            if (result < 0) {
                libc::set_errno(static_cast<int>(-result));
            }
            if (result <= 0) {
                break; // a CR at the end of the file is dropped
            }
            if (next == '\n') {
                buffer[stored++] = '\n';
                break;
            }
            // Not a line end: give the byte back and keep the CR.
            fs_file_seek(file, -1, FS_SEEK_CUR);
        }
        buffer[stored++] = byte;
        if (byte == '\n') {
            break;
        }
    }
    buffer[stored] = '\0';
    return stored > 0 ? buffer : nullptr;
}

const char* fs_puts(fs_file* file, const char* string)
{
    if (string == nullptr) {
        libc::set_errno(libc::GUEST_EINVAL);
        return nullptr;
    }
    const uint64_t length = libc::strlen(string);
    fs_internal::lock_guard lock;
    if (is_closed(file)) {
        libc::set_errno(libc::GUEST_EBADF);
        return nullptr;
    }
    if ((file->flags & FS_O_TEXT) != 0) {
        LOG_W("@@@ TODO @@@\n");
    }
    const int64_t written = fs_file_write(file, string, length);
    if (written < 0) {
        libc::set_errno(static_cast<int>(-written));
        return nullptr;
    }
    return static_cast<uint64_t>(written) == length ? string : nullptr;
}

fs_file* fs_get_file(fs_context* context, int32_t index)
{
    if (context == nullptr || index < 0 || index >= static_cast<int32_t>(FS_FILE_SLOTS)) {
        return nullptr;
    }
    return &context->files[index];
}

int32_t fs_get_index(const fs_file* file)
{
    return file->slot;
}

uint32_t fs_get_flags(const fs_file* file)
{
    return file->flags;
}

} // namespace ruk::vm
