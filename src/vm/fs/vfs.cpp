// The file layer's start-up, contexts and current folders, opening files, folder listings
// and the path operations (access, status, volume status, mkdir, remove, rename, rmdir).
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/fs/internal/fs_internal.h"
#include "vm/fs/registry.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"

namespace ruk::vm {

namespace {

// A null context stands for the process-wide one. The result is still null until fs_init has
// created that one, so callers check it before use.
fs_context* context_or_global(fs_context* context)
{
    return context != nullptr ? context : fs_internal::global_context;
}

// Normalises with '/' for a back end; logs the layer's line on failure (errno is set by
// the normalisation).
int resolve(fs_context* context, const char16_t* path, char16_t* output)
{
    if (fs_real_path(context, path, output, u'/') != 0) {
        LOG_E("failed to get real path\n");
        return -1;
    }
    return 0;
}

// Turns a back end's negative error number into the caller's convention: fail(-libc::GUEST_ENOENT)
// sets errno to GUEST_ENOENT and returns -1. Callers pass negative results only.
int fail(int result)
{
    libc::set_errno(-result);
    return -1;
}

// A single-entry listing asks the back end for nothing but the entry's status; this table
// marks its slot as taken.
int32_t single_entry_close(fs_dir*)
{
    return 0;
}

int32_t single_entry_read(fs_dir*, fs_dirent*)
{
    return -libc::GUEST_ENOENT;
}

// Only the address matters to fs_opendir, which needs a non-null ops to mark the slot as taken.
// fs_readdir and fs_closedir go by dir->listing and do not call these functions for a single
// entry.
const fs_dir_ops single_entry_ops = {single_entry_close, single_entry_read};

// Appends text to a path record; false when it does not fit.
bool append(char16_t* path, const char16_t* text)
{
    uint32_t length = i18n_wcslen(path);
    for (; *text != 0; ++text) {
        // Keeps one unit for the terminator: a path of FS_PATH_UNITS - 2 units takes one more, a
        // path of FS_PATH_UNITS - 1 takes none. On false, part of the text may already have been
        // written, so the caller must give the path up.
        if (length + 1 >= FS_PATH_UNITS) {
            return false;
        }
        path[length++] = *text;
    }
    path[length] = 0;
    return true;
}

// Decides between a real listing and a single-entry lookup in fs_opendir: "*.txt" and "a?c" list
// the folder, "a.txt" names one entry.
bool has_wildcard(const char16_t* pattern)
{
    return i18n_wcschr(pattern, u'*') != nullptr || i18n_wcschr(pattern, u'?') != nullptr;
}

// Contexts hold the back ends' operation tables and records of every open file and
// listing, so they live in host memory, where guest code cannot write them. Zeroed.
fs_context* new_context()
{
    return static_cast<fs_context*>(libc::calloc(1, sizeof(fs_context)));
}

} // namespace

// May be called again. The heap and the global context are created once and kept, so a retry after
// a failed back-end start reuses the heap, while the context's contents are cleared and its
// current folder goes back to the root of c: each time.
int fs_init(const char* base_path)
{
    if (fs_internal::heap == nullptr) {
        page_owner* owner = memory_create_owner(u"fs");
        heap_context* heap = owner != nullptr ? heap_create(owner, 0, nullptr) : nullptr;
        if (heap == nullptr) {
            LOG_E("failed to craete a heap\n");
            return -1;
        }
        fs_internal::heap = heap;
    }
    if (fs_backend_init(base_path) != 0) {
        LOG_E("failed to initialize internal common I/F\n");
        return -1;
    }
    if (fs_internal::global_context == nullptr) {
        fs_internal::global_context = new_context();
        if (fs_internal::global_context == nullptr) {
            LOG_E("failed to allocate memory\n");
            return -1;
        }
    }
    // A context kept from an earlier call still holds its old slots and folder; clearing it makes
    // every file and listing slot free again.
    libc::memset(fs_internal::global_context, 0, sizeof(fs_context));
    i18n_wcscpy(fs_internal::global_context->current_folder, u"c:\\");
    // The registry starts over together with the file layer, so changes held in it must be saved
    // before fs_init runs again.
    registry_reset();
    return 0;
}

// Needs an earlier fs_init that got as far as creating the heap, which serves here as the sign of
// a started layer. The folder must be absolute, and the context is freed again when it cannot be
// normalised.
fs_context* fs_create_context(const char16_t* current_folder)
{
    if (fs_internal::heap == nullptr) {
        LOG_E("invalid current directory \"%S\"\n", current_folder != nullptr ? current_folder : u"(null)");
        return nullptr;
    }
    fs_context* context = new_context();
    if (context == nullptr) {
        LOG_E("failed to allocate memory\n");
        return nullptr;
    }
    libc::memset(context, 0, sizeof(fs_context));
    // The new context's own (empty) current folder makes a relative path fail.
    char16_t folder[FS_PATH_UNITS];
    if (current_folder == nullptr || fs_real_path(context, current_folder, folder, u'/') != 0) {
        LOG_E("invalid current directory \"%S\"\n", current_folder != nullptr ? current_folder : u"(null)");
        libc::free(context);
        return nullptr;
    }
    i18n_wcscpy(context->current_folder, folder);
    return context;
}

int fs_chdir(fs_context* context, const char16_t* path)
{
    fs_context* target = context_or_global(context);
    char16_t folder[FS_PATH_UNITS];
    if (target == nullptr) {
        libc::set_errno(libc::GUEST_EINVAL);
        return -1;
    }
    // The path is normalised into a local buffer first, so a failure leaves the current folder as
    // it was. A relative path is taken from the folder being replaced.
    if (resolve(target, path, folder) != 0) {
        return -1;
    }
    fs_internal::lock_guard lock;
    i18n_wcscpy(target->current_folder, folder);
    return 0;
}

// Claims a free slot in the context, gives it a buffer and lets the back end fill in ops. The slot
// counts as open only once ops is set, so a failure before that needs no release of the slot.
fs_file* fs_open(fs_context* context, const char16_t* path, uint32_t flags)
{
    // At least one of the two mode bits must be given; there is no default.
    if ((flags & (FS_O_TEXT | FS_O_BINARY)) == 0) {
        LOG_E("invalid flags 0x%08x\n", flags);
        return nullptr;
    }
    fs_context* owner = context_or_global(context);
    char16_t real_path[FS_PATH_UNITS];
    if (owner == nullptr || resolve(owner, path, real_path) != 0) {
        return nullptr;
    }

    // Held from the search to the back end's open: the slot still looks free until ops is set, and
    // another thread could otherwise pick the same one.
    fs_internal::lock_guard lock;
    fs_file* file = nullptr;
    // Slot 0 is never handed out, so a context holds at most FS_FILE_SLOTS - 1 open files.
    for (uint32_t slot = 1; slot < FS_FILE_SLOTS; ++slot) {
        if (owner->files[slot].ops == nullptr) {
            file = &owner->files[slot];
            break;
        }
    }
    if (file == nullptr) {
        LOG_E("too many open files\n");
        libc::set_errno(libc::GUEST_EMFILE);
        return nullptr;
    }
    // Worked out from the position in the table, since the memset below wipes the record:
    // &files[3] gives 3.
    const auto slot = static_cast<int32_t>(file - owner->files);
    libc::memset(file, 0, sizeof(fs_file));
    i18n_wcscpy(file->path, real_path);
    file->slot = slot;
    file->context = owner;
    file->flags = flags;
    file->buffer = static_cast<uint8_t*>(libc::malloc(FS_BUFFER_SIZE));
    if (file->buffer == nullptr) {
        LOG_E("failed to allocate memory\n");
        libc::set_errno(libc::GUEST_ENOMEM);
        return nullptr;
    }
    const int result = fs_backend_open(file);
    // A back end that reports success without setting ops has not opened anything; that case is
    // reported as GUEST_EINVAL.
    if (result < 0 || file->ops == nullptr) {
        libc::set_errno(result < 0 ? -result : libc::GUEST_EINVAL);
        libc::free(file->buffer);
        file->buffer = nullptr;
        file->ops = nullptr;
        return nullptr;
    }
    return file;
}

// Asks by the path stored at open, not through the open file, so the answer describes whatever is
// at that path now.
int fs_fstat(fs_file* file, fs_stat* stat)
{
    int result;
    {
        fs_internal::lock_guard lock;
        result = (file == nullptr || file->ops == nullptr) ? -libc::GUEST_EBADF : fs_backend_stat(file->path, stat);
    }
    return result < 0 ? fail(result) : 0;
}

// Opens either a listing, filtered by a wildcard pattern, or a lookup of one named entry, which
// does not touch the back end until fs_readdir.
fs_dir* fs_opendir(fs_context* context, const char16_t* path, const char16_t* pattern)
{
    fs_context* owner = context_or_global(context);
    if (owner == nullptr) {
        LOG_E("failed to get real path\n");
        libc::set_errno(libc::GUEST_EINVAL);
        return nullptr;
    }
    fs_internal::lock_guard lock;
    fs_dir* dir = nullptr;
    for (uint32_t slot = 1; slot < FS_DIR_SLOTS; ++slot) {
        if (owner->dirs[slot].ops == nullptr) {
            dir = &owner->dirs[slot];
            break;
        }
    }
    if (dir == nullptr) {
        LOG_E("too many open directories\n");
        libc::set_errno(libc::GUEST_EMFILE);
        return nullptr;
    }
    // Leaves ops null, so each early return below gives the slot back without further clean-up.
    libc::memset(dir, 0, sizeof(fs_dir));
    dir->slot = static_cast<int32_t>(dir - owner->dirs);
    if (resolve(owner, path, dir->path) != 0) {
        return nullptr;
    }
    const uint32_t length = i18n_wcslen(dir->path);
    // The stored folder path ends in a slash so that an entry name can follow it directly.
    if (dir->path[length - 1] != u'/' && !append(dir->path, u"/")) {
        LOG_E("path too long (%u units)\n", i18n_wcslen(dir->path) + 1);
        libc::set_errno(libc::GUEST_ERANGE);
        return nullptr;
    }

    if (pattern == nullptr || has_wildcard(pattern)) {
        dir->listing = 1;
        // "*.*" is treated like no pattern at all, so names without a dot are listed too. An empty
        // dir->pattern means no filter.
        if (pattern != nullptr && i18n_wcscmp(pattern, u"*.*") != 0) {
            if (i18n_wcslen(pattern) >= FS_PATH_UNITS) {
                LOG_E("path too long (%u units)\n", i18n_wcslen(dir->path) + i18n_wcslen(pattern));
                libc::set_errno(libc::GUEST_ERANGE);
                return nullptr;
            }
            i18n_wcscpy(dir->pattern, pattern);
        }
        const int result = fs_backend_opendir(dir);
        if (result < 0 || dir->ops == nullptr) {
            libc::set_errno(result < 0 ? -result : libc::GUEST_EINVAL);
            dir->ops = nullptr;
            return nullptr;
        }
        return dir;
    }

    // One named entry: the name follows the folder path and is kept as the caller spelled it.
    if (!append(dir->path, pattern)) {
        LOG_E("path too long (%u units)\n", i18n_wcslen(dir->path) + i18n_wcslen(pattern));
        libc::set_errno(libc::GUEST_ERANGE);
        return nullptr;
    }
    // Fits, because the same text was just appended to a path with the FS_PATH_UNITS limit. It
    // serves both as the name to return and as the sign that the entry has not been read yet.
    i18n_wcscpy(dir->pattern, pattern);
    dir->ops = &single_entry_ops;
    return dir;
}

// In a listing, skips entries until one matches the pattern or the back end returns a negative
// result. For a single entry, the first call asks for its status and later calls fail with
// GUEST_ENOENT.
int fs_readdir(fs_dir* dir, fs_dirent* entry)
{
    fs_internal::lock_guard lock;
    if (dir == nullptr || dir->ops == nullptr || entry == nullptr) {
        libc::set_errno(dir == nullptr || dir->ops == nullptr ? libc::GUEST_EBADF : libc::GUEST_EINVAL);
        return -1;
    }
    if (dir->listing != 0) {
        for (;;) {
            const int32_t result = fs_dir_read(dir, entry);
            if (result < 0) {
                return fail(result);
            }
            if (dir->pattern[0] == 0 || fs_match_pattern(entry->name, dir->pattern) == 0) {
                return 0;
            }
        }
    }
    if (dir->pattern[0] == 0) {
        libc::set_errno(libc::GUEST_ENOENT);
        return -1;
    }
    char16_t real_path[FS_PATH_UNITS];
    int result = 0;
    libc::memset(entry, 0, sizeof(fs_dirent));
    // The folder part was already resolved against the owner's current folder in fs_opendir, so no
    // context is needed here.
    if (fs_real_path(nullptr, dir->path, real_path, u'/') != 0) {
        LOG_E("failed to get real path\n");
        result = -libc::GUEST_EINVAL;
    } else {
        result = fs_backend_stat(real_path, &entry->stat);
    }
    if (result >= 0) {
        i18n_wcscpy(entry->name, dir->pattern);
    }
    // Cleared after a failed lookup as well: the one entry is tried once, and the next call
    // reports the end.
    dir->pattern[0] = 0;
    return result < 0 ? fail(result) : 0;
}

int fs_closedir(fs_dir* dir)
{
    fs_internal::lock_guard lock;
    if (dir == nullptr || dir->ops == nullptr) {
        libc::set_errno(libc::GUEST_EBADF);
        return -1;
    }
    const int32_t result = dir->listing != 0 ? fs_dir_close(dir) : 0;
    // The slot is released even when the back end's close fails, so a caller must not close the
    // same listing again after an error.
    dir->ops = nullptr;
    return result < 0 ? fail(result) : 0;
}

// Hands the context on as given, null included, rather than through context_or_global. Any result
// of zero or more from the back end becomes 0.
int fs_access(fs_context* context, const char16_t* path, int mode)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    const int result = fs_backend_access(real_path, mode);
    return result < 0 ? fail(result) : 0;
}

int fs_stat_path(fs_context* context, const char16_t* path, fs_stat* stat)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    const int result = fs_backend_stat(real_path, stat);
    return result < 0 ? fail(result) : 0;
}

int fs_statfs_path(fs_context* context, const char16_t* path, fs_statfs* statfs)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    const int result = fs_backend_statfs(real_path, statfs);
    return result < 0 ? fail(result) : 0;
}

int fs_mkdir(fs_context* context, const char16_t* path)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    int result;
    {
        // Covers only the back end's work; the path is already resolved into this call's own
        // buffer.
        fs_internal::lock_guard lock;
        result = fs_backend_mkdir(real_path);
    }
    return result < 0 ? fail(result) : 0;
}

int fs_remove(fs_context* context, const char16_t* path)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    int result;
    {
        fs_internal::lock_guard lock;
        result = fs_backend_remove(real_path);
    }
    return result < 0 ? fail(result) : 0;
}

int fs_rmdir(fs_context* context, const char16_t* path)
{
    char16_t real_path[FS_PATH_UNITS];
    if (resolve(context, path, real_path) != 0) {
        return -1;
    }
    int result;
    {
        fs_internal::lock_guard lock;
        result = fs_backend_rmdir(real_path);
    }
    return result < 0 ? fail(result) : 0;
}

int fs_rename(fs_context* context, const char16_t* old_path, const char16_t* new_path)
{
    char16_t real_old[FS_PATH_UNITS];
    char16_t real_new[FS_PATH_UNITS];
    // Both paths are resolved against the same context before the back end is called, so a bad new
    // path leaves the old entry untouched.
    if (resolve(context, old_path, real_old) != 0 || resolve(context, new_path, real_new) != 0) {
        return -1;
    }
    int result;
    {
        fs_internal::lock_guard lock;
        result = fs_backend_rename(real_old, real_new);
    }
    return result < 0 ? fail(result) : 0;
}

} // namespace ruk::vm
