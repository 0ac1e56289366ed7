// The open file's operations above its back end: the 64 KiB read buffer, writes and seeks
// that keep the file's own position, flush and close; and the listing's read and close.
// All are called with the file-system mutex held and log nothing: a back end's negative
// errno value is handed up unchanged.
#include "platform/libc.h"
#include "vm/fs/fs_backend.h"

#include <limits>

namespace ruk::vm {

int64_t fs_file_read(fs_file* file, void* destination, uint64_t count)
{
    // Served from the buffer when the whole request lies among the buffered bytes.
    const int64_t in_buffer = file->position - file->buffer_offset;
    if (file->position >= file->buffer_offset && static_cast<uint64_t>(in_buffer) <= file->buffer_length &&
        count <= file->buffer_length - static_cast<uint64_t>(in_buffer)) {
        libc::memcpy(destination, file->buffer + in_buffer, count);
        file->position += static_cast<int64_t>(count);
        return static_cast<int64_t>(count);
    }

    const int64_t sought = file->ops->seek(file, file->position, FS_SEEK_SET);
    if (sought < 0) {
        return sought;
    }
    uint64_t delivered;
    if (count > FS_BUFFER_SIZE) {
        // Large block reads go straight to the caller, not copied twice.
        const int64_t result = file->ops->read(file, destination, count);
        if (result < 0) {
            return result;
        }
        delivered = static_cast<uint64_t>(result) < count ? static_cast<uint64_t>(result) : count;
    } else {
        const int64_t result = file->ops->read(file, file->buffer, FS_BUFFER_SIZE);
        if (result < 0) {
            // The back end may have written part of the buffer before it failed.
            file->buffer_length = 0;
            return result;
        }
        file->buffer_offset = file->position;
        file->buffer_length = static_cast<uint64_t>(result) < FS_BUFFER_SIZE ? static_cast<uint64_t>(result)
                                                                             : FS_BUFFER_SIZE;
        delivered = file->buffer_length < count ? file->buffer_length : count;
        libc::memcpy(destination, file->buffer, delivered);
    }
    if (delivered < count) {
        file->state |= FS_STATE_EOF;
    }
    file->position += static_cast<int64_t>(delivered);
    return static_cast<int64_t>(delivered);
}

int64_t fs_file_write(fs_file* file, const void* source, uint64_t count)
{
    // The buffered bytes may cover the range about to change; a later read must see the
    // new bytes, so the buffer is dropped before the back end is touched.
    file->buffer_length = 0;
    const int64_t sought = file->ops->seek(file, file->position, FS_SEEK_SET);
    if (sought < 0) {
        return sought;
    }
    const int64_t written = file->ops->write(file, source, count);
    if (written < 0) {
        return written;
    }
    if ((file->flags & FS_O_APPEND) != 0) {
        // An append stream writes at the end whatever the position was: ask the back end
        // where the write left it.
        const int64_t now = file->ops->seek(file, 0, FS_SEEK_CUR);
        file->position = now >= 0 ? now : file->position + written;
    } else {
        file->position += written;
    }
    return written;
}

int64_t fs_file_seek(fs_file* file, int64_t offset, int32_t origin)
{
    if (origin == FS_SEEK_CUR) {
        const int64_t position = file->position;
        if ((offset > 0 && position > std::numeric_limits<int64_t>::max() - offset) ||
            (offset < 0 && position < std::numeric_limits<int64_t>::min() - offset)) {
            return -libc::GUEST_EINVAL;
        }
        offset += position;
        origin = FS_SEEK_SET;
    } else if (origin != FS_SEEK_SET && origin != FS_SEEK_END) {
        return -libc::GUEST_EINVAL;
    }
    const int64_t result = file->ops->seek(file, offset, origin);
    if (result >= 0) {
        file->position = result;
    }
    return result;
}

int32_t fs_file_flush(fs_file* file)
{
    if (file->ops->flush == nullptr) {
        return -libc::GUEST_EOPNOTSUPP; // a read-only back end may keep no flush
    }
    return file->ops->flush(file);
}

int32_t fs_file_close(fs_file* file)
{
    if (file->ops == nullptr) {
        return -libc::GUEST_EBADF;
    }
    return file->ops->close(file);
}

int32_t fs_dir_read(fs_dir* dir, fs_dirent* entry)
{
    return dir->ops->read(dir, entry);
}

int32_t fs_dir_close(fs_dir* dir)
{
    return dir->ops->close(dir);
}

} // namespace ruk::vm
