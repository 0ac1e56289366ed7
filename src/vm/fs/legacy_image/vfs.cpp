// The legacy disk-image layer ("rom.vfs" plus the host folders "c" and "q").
#include "vm/fs/legacy_image/vfs.h"

#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "vm/fs/fs_types.h"
#include "vm/fs/host/host_beneath.h"
#include "vm/fs/host/host_fs_internal.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <utility>

namespace ruk::vm {

namespace {

namespace lc = ruk::libc;

// The one context of the process, handed out by vfs_get_context. Being static it starts zeroed, so
// until vfs_init has run its disk pointer is null and its file slots are empty.
vfs_context g_context;
// Memory contents of demo-mode files on drive C:, looked up by host path. A slot outlives the
// close of its file, so a reopened file finds its bytes again; vfs_mount releases the slots in
// demo mode.
mmap_slot g_mirrors[VFS_MMAP_SLOTS];
// Set by vfs_mount and not reset afterwards. It decides which host folder stands for drive C: and
// whether its files get a memory mirror.
bool g_demo = false;

constexpr uint8_t vdisk_magic[4] = {'V', 'F', 'S', 0};

// Changes the ASCII letters A to Z and leaves other bytes alone, so the bytes of multibyte
// characters pass unchanged whatever the locale is.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const char* a, const char* b) { return lc::stricmp(a, b) == 0; }

bool starts_with_nocase(const char* text, const char* prefix)
{
    // A text shorter than the prefix ends the loop by itself: its terminator differs from the next
    // prefix character, so nothing behind it is read.
    for (; *prefix != '\0'; ++prefix, ++text) {
        if (lower_ascii(*text) != lower_ascii(*prefix)) {
            return false;
        }
    }
    return true;
}

// Copies text to out (size bytes); false when it does not fit.
bool copy_text(char* out, size_t size, const char* text)
{
    size_t length = lc::strlen(text);
    // The terminator needs a byte of its own: with a size of 8, a text of 7 characters fits and
    // one of 8 does not. On false, out is left untouched.
    if (length >= size) {
        return false;
    }
    lc::memcpy(out, text, length + 1);
    return true;
}

// Joins the parts into out; false when the result does not fit.
bool join(char* out, size_t size, const char* a, const char* b, const char* c = "", const char* d = "")
{
    // The lengths are added up first so that snprintf cannot cut the result; a shortened path
    // could name a different host file. On false, out keeps what it had.
    size_t total = lc::strlen(a) + lc::strlen(b) + lc::strlen(c) + lc::strlen(d);
    if (total >= size) {
        return false;
    }
    lc::snprintf(out, size, "%s%s%s%s", a, b, c, d);
    return true;
}

// Describes the host's errno at the moment of the call, so it has to run before another library
// call can change that value.
const char* host_error() { return lc::strerror(errno); }

// ---------------------------------------------------------------------------------------
// The entry table.

int find_folder(const vdisk* disk, const char* name)
{
    // A folder entry carries its full path with drive and trailing '/', such as "C:/save/", so one
    // comparison finds it without following parent links. An empty name marks a forgotten slot and
    // is skipped.
    for (uint32_t i = 0; i < disk->count; ++i) {
        const vdisk_entry& entry = disk->entries[i];
        if (entry.name[0] != '\0' && vdisk_is_folder(entry) && equal_nocase(entry.name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int find_in_folder(const vdisk* disk, uint32_t parent, const char* name)
{
    // A file entry holds just its last component and is placed by its parent index, so the same
    // name may stand in several folders. The folder test keeps a folder with the same parent from
    // being taken for a file.
    for (uint32_t i = 0; i < disk->count; ++i) {
        const vdisk_entry& entry = disk->entries[i];
        if (entry.name[0] != '\0' && entry.parent == parent && !vdisk_is_folder(entry) &&
            equal_nocase(entry.name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The file entry of a normalised path whose last component starts at name_offset.
int find_file(const vdisk* disk, const char* fullpath, int name_offset)
{
    char folder[VFS_PATH_SIZE];
    // For "C:/save/a.dat" the offset is 8: folder becomes "C:/save/" and the name looked up is
    // "a.dat". The '/' has to stay with the folder, or find_folder would not match it.
    lc::memcpy(folder, fullpath, static_cast<size_t>(name_offset));
    folder[name_offset] = '\0';
    int parent = find_folder(disk, folder);
    // A path that ends in '/' has an empty last component and so names no file.
    if (parent < 0 || fullpath[name_offset] == '\0') {
        return -1;
    }
    return find_in_folder(disk, static_cast<uint32_t>(parent), fullpath + name_offset);
}

// Appends an entry; -1 (ENOSPC, one line) when the table is full or the name does not fit.
int append_entry(vdisk* disk, const char* name, uint32_t size, uint32_t kind, uint32_t parent,
                 const fs_stat* times)
{
    if (disk->count >= VFS_MAX_ENTRIES) {
        LOG_E("vfs: Too many files.\n");
        lc::set_errno(lc::GUEST_ENOSPC);
        return -1;
    }
    if (lc::strlen(name) >= VDISK_NAME_SIZE) {
        LOG_E("vfs: name too long \"%s\"\n", name);
        lc::set_errno(lc::GUEST_ERANGE);
        return -1;
    }
    vdisk_entry& entry = disk->entries[disk->count];
    lc::memset(&entry, 0, sizeof entry);
    copy_text(entry.name, sizeof entry.name, name);
    entry.size = size;
    entry.kind = kind;
    // Marks an entry without data in the image. Its bytes live in a host file, and once that file
    // is gone open_for_reading and vfs_stat use this mark to answer ENOENT.
    entry.first_sector = VFS_NO_SECTOR;
    entry.parent = parent;
    if (times != nullptr) {
        entry.access_time = times->access_time;
        entry.modification_time = times->modification_time;
        entry.creation_time = times->creation_time;
    }
    // The new index is the old count. Slots are neither moved nor reused, because other entries
    // name their parent by index.
    return static_cast<int>(disk->count++);
}

// Drops an entry that the host folders brought in (image entries stay: the image still
// holds them). Indices are parent links, so the slot stays and only its name goes.
void forget_entry(vdisk* disk, int index)
{
    // Slots below image_count came from the image, the rest from the host folders. A negative
    // index, which the find functions return for "not found", is accepted and does nothing.
    if (index >= 0 && static_cast<uint32_t>(index) >= disk->image_count) {
        disk->entries[index].name[0] = '\0';
    }
}

// Forgets a host-only folder entry and everything below it.
void forget_folder(vdisk* disk, int index)
{
    if (index < 0 || static_cast<uint32_t>(index) < disk->image_count) {
        return;
    }
    // The search starts at image_count since image entries stay in the table. Comparing i with
    // index keeps an entry that is its own parent from recursing without end.
    for (uint32_t i = disk->image_count; i < disk->count; ++i) {
        if (disk->entries[i].name[0] != '\0' && disk->entries[i].parent == static_cast<uint32_t>(index) &&
            i != static_cast<uint32_t>(index)) {
            if (vdisk_is_folder(disk->entries[i])) {
                forget_folder(disk, static_cast<int>(i));
            } else {
                disk->entries[i].name[0] = '\0';
            }
        }
    }
    // The folder's own name goes last, after its children have been found through its index.
    disk->entries[index].name[0] = '\0';
}

// The line and errno EACCES for a host path that leads out of the app folder.
void refuse_way_out(const char* host_path)
{
    LOG_E("vfs: \"%s\" leads outside the app folder.\n", host_path);
    lc::set_errno(lc::GUEST_EACCES);
}

// Every host entry of the disk lies beneath its base folder (drive C:'s folder, "q" and the
// other drive folders are inside it). True, with errno EACCES and one line, when host_path
// (or, for a change of the entry itself, the folder that holds it) leads out of it.
bool leads_out(const vdisk* disk, const char* host_path, bool parent_only)
{
    // Creating, renaming or removing an entry acts on the entry itself and not on what a link
    // points to. For these it is enough that the folder holding the entry lies inside the base
    // folder.
    const int checked = parent_only ? host_beneath_check_parent(disk->base_path, host_path)
                                    : host_beneath_check(disk->base_path, host_path);
    // EACCES is the sign for a way out. Another failure, such as a path that does not exist yet,
    // gives false here, and the operation that follows reports its own error.
    if (checked == 0 || errno != EACCES) {
        return false;
    }
    refuse_way_out(host_path);
    return true;
}

// An fopen beneath the disk's base folder.
FILE* open_host(const vdisk* disk, const char* host_path, const char* mode)
{
    return host_beneath_fopen(disk->base_path, host_path, mode);
}

// Name of a host listing entry in the host's multibyte encoding.
bool entry_name(const fs_dirent& entry, char* out, uint32_t size)
{
    uint32_t bytes = 0;
    return i18n_utf16_to_mbcs(&bytes, out, size, entry.name, -1) == 0;
}

bool is_dot_name(const char* name)
{
    // Matches "." and "..". Following them would scan the same folder again or climb to the one
    // above.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Merges the host folder root/sub_path into the table below the entry parent. Only what
// resolves beneath the disk's base folder is merged, and each folder once.
void vfs_scan_host_dir(vdisk* disk, const char* root, const char* sub_path, uint32_t parent,
                       host_visited_folders* visited, uint32_t depth)
{
    char folder[VFS_HOST_PATH_SIZE];
    // sub_path is empty or ends in '/', so folder ends in '/' as well and an entry's name can
    // follow without a separator: root "/app/c" and sub_path "save/" give "/app/c/save/".
    if (!join(folder, sizeof folder, root, "/", sub_path)) {
        return;
    }
    if (!host_scan_enter(disk->base_path, folder, visited, depth)) {
        return; // no such host folder, one that leads out, or one merged already
    }
    lc::dir* listing = lc::opendir(folder);
    if (listing == nullptr) {
        return; // no such host folder: nothing to merge
    }
    fs_dirent buffer;
    for (;;) {
        fs_dirent* found = nullptr;
        // The end of the listing and a failed read are treated alike: the loop stops and what has
        // been merged so far stays in the table.
        if (host_read_dir(listing, &buffer, &found) != 0 || found == nullptr) {
            break;
        }
        char name[VFS_PATH_SIZE];
        if (!entry_name(*found, name, sizeof name) || is_dot_name(name)) {
            continue;
        }
        char host_entry[VFS_HOST_PATH_SIZE];
        if (!join(host_entry, sizeof host_entry, folder, name) ||
            host_beneath_link_leads_out(disk->base_path, host_entry)) {
            continue; // a link that leads out of the app folder, or nowhere
        }
        // Tested for each entry, because a recursive call may have filled the table in the
        // meantime. The break still reaches the closedir below.
        if (disk->count >= VFS_MAX_ENTRIES) {
            LOG_E("vfs: Too many files.\n");
            break;
        }
        if ((found->stat.mode & FS_MODE_TYPE_MASK) == FS_MODE_DIRECTORY) {
            char full[VFS_PATH_SIZE * 2];
            // The table name is made from the drive letter of the parent and the path below the
            // drive: on drive C:, sub_path "a/" and name "b" give "C:/a/b/", the form that
            // find_folder compares.
            lc::snprintf(full, sizeof full, "%c:/%s%s/", disk->entries[parent].name[0], sub_path, name);
            if (find_folder(disk, full) >= 0) {
                continue; // the image's folder hides the host folder's content
            }
            if (lc::strlen(full) >= VDISK_NAME_SIZE) {
                LOG_W("vfs: name too long \"%s\"\n", full);
                continue;
            }
            LOG_I("vfs: <D> %s\n", full);
            // For a folder the size field receives the length of its name. The returned index
            // serves as the parent of what lies below.
            int index = append_entry(disk, full, static_cast<uint32_t>(lc::strlen(full)), VDISK_KIND_FOLDER, parent,
                                     nullptr);
            char deeper[VFS_PATH_SIZE * 2];
            // If the table refused the entry, or the longer path does not fit, the recursion is
            // left out. In the second case the folder itself stays listed without its content.
            if (index >= 0 && join(deeper, sizeof deeper, sub_path, name, "/")) {
                vfs_scan_host_dir(disk, root, deeper, static_cast<uint32_t>(index), visited, depth + 1);
            }
        } else {
            if (find_in_folder(disk, parent, name) >= 0) {
                continue; // the image entry stays; the host file still wins on open
            }
            if (lc::strlen(name) >= VDISK_NAME_SIZE) {
                LOG_W("vfs: name too long \"%s\"\n", name);
                continue;
            }
            LOG_I("vfs: <F> %s%s\n", disk->entries[parent].name, name);
            // The host's size and times go into the entry, and append_entry marks it as having no
            // data in the image.
            append_entry(disk, name, static_cast<uint32_t>(found->stat.size), VDISK_KIND_FILE, parent, &found->stat);
        }
    }
    lc::closedir(listing);
}

// Empties a folder that only the demo mode owns. Links are unlinked, never followed.
void vfs_remove_tree(const char* folder)
{
    lc::dir* listing = lc::opendir(folder);
    if (listing == nullptr) {
        return;
    }
    fs_dirent buffer;
    for (;;) {
        fs_dirent* found = nullptr;
        if (host_read_dir(listing, &buffer, &found) != 0 || found == nullptr) {
            break;
        }
        char name[VFS_PATH_SIZE];
        char child[VFS_HOST_PATH_SIZE];
        if (!entry_name(*found, name, sizeof name) || is_dot_name(name) ||
            !join(child, sizeof child, folder, "/", name)) {
            continue;
        }
        // remove() unlinks files and links and takes empty folders; a folder with content
        // fails and is emptied first.
        if (lc::remove(child) == 0) {
            LOG_E((found->stat.mode & FS_MODE_TYPE_MASK) == FS_MODE_DIRECTORY ? "vfs: rm <D> %s\n" : "vfs: rm <F> %s\n",
                  child);
            continue;
        }
        // Only a real folder with content is entered: a link that could not be unlinked is
        // left alone rather than followed.
        int reason = lc::set_errno_from_host();
        if ((found->stat.mode & FS_MODE_TYPE_MASK) == FS_MODE_DIRECTORY &&
            (reason == lc::GUEST_ENOTEMPTY || reason == lc::GUEST_EEXIST)) {
            vfs_remove_tree(child);
            // The second attempt succeeds once the recursion has emptied the folder; if something
            // in it could not be removed, the folder stays.
            if (lc::rmdir(child) == 0) {
                LOG_E("vfs: rm <D> %s\n", child);
            }
        }
    }
    lc::closedir(listing);
}

// Makes one folder below the disk's base folder, beneath it; a way out is refused with
// its line.
int make_folder(const vdisk* disk, const char* path)
{
    if (host_beneath_mkdir(disk->base_path, path) == 0) {
        return 0;
    }
    // Other failures get no line here, since an existing folder is among them and is an ordinary
    // outcome for vfs_mkdir_p.
    if (errno == EACCES) {
        refuse_way_out(path);
    }
    return -1;
}

// Creates every folder of a host path below the disk's base folder: each prefix that ends
// in '/', then the whole path. None is made where the folder that would hold it leads out
// of the base folder.
int vfs_mkdir_p(const vdisk* disk, const char* path)
{
    char prefix[VFS_HOST_PATH_SIZE];
    if (!copy_text(prefix, sizeof prefix, path)) {
        lc::set_errno(lc::GUEST_ERANGE);
        return -1;
    }
    int result = 0;
    // Skips the base folder and the '/' behind it. With base "/app" and path "/app/c/save" the
    // loop starts at the 'c' and makes "/app/c"; the step after the loop makes "/app/c/save".
    const size_t first = disk->base_path_length + 1; // the folders above are there
    const size_t length = lc::strlen(prefix);
    for (size_t i = first; i < length; ++i) {
        if (prefix[i] == '/') {
            prefix[i] = '\0';
            // Overwritten at each level on purpose: an EEXIST from a folder higher up does not
            // matter. The caller gets the outcome for the last folder, which fails as well when a
            // folder above it could not be made.
            result = make_folder(disk, prefix);
            prefix[i] = '/';
        }
    }
    if (length > first && prefix[length - 1] != '/') {
        result = make_folder(disk, prefix);
    }
    return result;
}

vfs_file* vfs_get_file_context(vfs_context* context, int descriptor)
{
    // Descriptor 0 is not handed out, since vfs_open starts at slot 1. A closed or wrong number
    // finds no file and ends here with EBADF, so callers need just the null test.
    if (descriptor < 1 || descriptor >= VFS_FILE_SLOTS || context->files[descriptor] == nullptr) {
        LOG_E("vfs: vfs_get_file_context(%d) failed.\n", descriptor);
        lc::set_errno(lc::GUEST_EBADF);
        return nullptr;
    }
    return context->files[descriptor];
}

// Reads one sector of the image at the stream's position.
int vfs_read_sector(vfs_file* file)
{
    // Sectors are read whole, so a short read is an error even when it is caused by the end of the
    // image.
    if (lc::fread(file->sector, 1, VFS_SECTOR_SIZE, file->image) != VFS_SECTOR_SIZE) {
        LOG_E("vfs: fread() failed. (%s)\n", lc::ferror(file->image) ? host_error() : "end of image");
        lc::set_errno(lc::GUEST_EINVAL);
        return -1;
    }
    return 0;
}

uint64_t image_offset(const vdisk* disk, const vdisk_entry& entry)
{
    // An entry's first sector is counted from base_sector, not from the start of the image:
    // first_sector 3 with base_sector 10 begins at sector 13. The sum is made in 64 bits so that
    // it does not wrap.
    return (uint64_t{entry.first_sector} + disk->base_sector) * VFS_SECTOR_SIZE;
}

bool has_drive_letter(const char* fullpath)
{
    // The '@' drive fails this test. Callers use it to decide whether a path is looked up in, and
    // recorded in, the entry table at all.
    char first = lower_ascii(fullpath[0]);
    return first >= 'a' && first <= 'z' && fullpath[1] == ':';
}

void close_streams(vfs_file* file)
{
    // Each pointer is cleared after its close, so a second call does no harm; vfs_close relies on
    // this after closing fp itself to see the result.
    if (file->fp != nullptr) {
        lc::fclose(file->fp);
        file->fp = nullptr;
    }
    if (file->image != nullptr) {
        lc::fclose(file->image);
        file->image = nullptr;
    }
}

// A stream switching between reading and writing needs a positioning call in between.
void switch_direction(vfs_file* file, int op)
{
    // last_op is 0 after an open or a seek, 1 after a read and 2 after a write. Seeking by 0 keeps
    // the position; without a positioning call C does not define what a read after a write does.
    if (file->last_op != 0 && file->last_op != op) {
        lc::fseeko(file->fp, 0, SEEK_CUR);
    }
    file->last_op = op;
}

// Copies an image entry into a fresh host file; a failed copy is removed again.
int copy_out(vfs_context* context, vfs_file* file, const vdisk_entry& entry)
{
    FILE* out = open_host(context->disk, file->host_path, "wb");
    if (out == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\", \"wb\") failed.\n", file->host_path);
        return -1;
    }
    FILE* image = lc::fopen(context->disk->image_path, "rb");
    if (image == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\") failed. (%s)\n", context->disk->image_path, host_error());
        lc::fclose(out);
        // Opening the target has already created an empty file. If it stayed, later opens would
        // find it and not look at the image.
        lc::remove(file->host_path);
        return -1;
    }
    int result = 0;
    if (lc::fseeko(image, static_cast<int64_t>(image_offset(context->disk, entry)), SEEK_SET) != 0) {
        LOG_E("vfs: fseek() failed. (%s)\n", context->disk->image_path);
        result = -1;
    }
    // Runs up to the entry's size and not to the end of its last sector: two and a half sectors
    // are copied as two full pieces and a half one. An entry of size 0 leaves an empty host file.
    for (uint64_t done = 0; result == 0 && done < entry.size;) {
        size_t piece = static_cast<size_t>(entry.size - done < VFS_SECTOR_SIZE ? entry.size - done : VFS_SECTOR_SIZE);
        if (lc::fread(file->copy_buffer, 1, piece, image) != piece) {
            LOG_E("vfs: fread() failed. (%s)\n", context->disk->image_path);
            lc::set_errno(lc::GUEST_EINVAL);
            result = -1;
        } else if (lc::fwrite(file->copy_buffer, 1, piece, out) != piece) {
            lc::set_errno_from_host();
            LOG_E("vfs: fwrite() failed. (%s)\n", host_error());
            result = -1;
        } else {
            // With a memory mirror the same bytes go there at the same offset, since vfs_read
            // takes the content from the mirror when there is one.
            if (file->mirror != nullptr && fwrite_mmap(file->copy_buffer, piece, file->mirror, done) != 0) {
                result = -1;
            }
            done += piece;
        }
    }
    lc::fclose(image);
    // Written bytes may still sit in the stream's buffer, so the copy counts as done only when
    // flush and close succeed too. Testing result first keeps the earliest error.
    if (lc::fflush(out) != 0 && result == 0) {
        lc::set_errno_from_host();
        LOG_E("vfs: fflush() failed. (%s)\n", host_error());
        result = -1;
    }
    if (lc::fclose(out) != 0 && result == 0) {
        lc::set_errno_from_host();
        LOG_E("vfs: fclose() failed. (%s)\n", host_error());
        result = -1;
    }
    if (result != 0) {
        // Removing the partial file may change the errno, so the reason for the failed copy is
        // kept and restored for the caller.
        int saved = lc::get_errno();
        lc::remove(file->host_path); // a partial copy would later win over the image
        lc::set_errno(saved);
    }
    return result;
}

// The image itself is never written, moved or removed through the '@' drive.
bool refuse_image(const vdisk* disk, const char* host_path)
{
    // Letter case is ignored because guest names ignore it as well: another spelling of the
    // image's name must not get past this test.
    if (!equal_nocase(host_path, disk->image_path)) {
        return false;
    }
    LOG_E("vfs: \"%s\" is read-only.\n", host_path);
    lc::set_errno(lc::GUEST_EACCES);
    return true;
}

// The host folder part of a host path (up to its last '/').
void host_folder_of(const char* host_path, char* out, size_t size)
{
    copy_text(out, size, host_path);
    char* slash = lc::strrchr(out, '/');
    if (slash != nullptr) {
        *slash = '\0';
    }
}

bool is_own_drive(const char* fullpath)
{
    return fullpath[0] == '@';
}

// The ".userdata" path of an '@' path: where a change of it lands and where its copy is
// read first. Letter case follows what exists there.
int userdata_path_of(const vdisk* disk, char* out, size_t out_size, const char* fullpath)
{
    // Skips the "@:/" in front, so "@:/save/a.dat" becomes "save/a.dat" below the user data
    // folder. For "@:" and "@:/" the rest is empty and the result is that folder itself.
    const char* rest = lc::strlen(fullpath) >= 3 ? fullpath + 3 : "";
    char built[VFS_HOST_PATH_SIZE];
    if (!join(built, sizeof built, disk->userdata_root, rest[0] != '\0' ? "/" : "", rest) ||
        lc::strlen(built) >= out_size) {
        lc::set_errno(lc::GUEST_ERANGE);
        return -1;
    }
    // Without a resolved path the one just built is used as it is, so a file that is still to be
    // created gets the guest's spelling.
    if (lc::resolve_path_nocase(built, out, out_size) == nullptr) {
        copy_text(out, out_size, built);
    }
    return 0;
}

// Whether the ".userdata" copy at host_path exists; false with the line and EACCES when
// it leads out.
bool has_userdata_copy(const vdisk* disk, const char* host_path, bool* refused)
{
    fs_stat status;
    *refused = false;
    // A missing copy is an ordinary answer: false with refused still false. When refused is set,
    // the caller has to stop and must not fall back to the app folder's file.
    if (host_beneath_stat(disk->base_path, host_path, &status) == 0) {
        return true;
    }
    if (errno == EACCES) {
        refuse_way_out(host_path);
        *refused = true;
    }
    return false;
}

// Copies the app folder's file `from` to its ".userdata" copy `to`; a failed copy is
// removed again.
int copy_to_userdata(const vdisk* disk, const char* from, const char* to)
{
    // The source is opened before folders or a target are made, so a source that cannot be read
    // leaves nothing behind.
    FILE* in = open_host(disk, from, "rb");
    if (in == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\") failed. (%s)\n", from, host_error());
        return -1;
    }
    char folder[VFS_HOST_PATH_SIZE];
    host_folder_of(to, folder, sizeof folder);
    // The result is not looked at: if the folder is missing afterwards, opening the target fails
    // and reports it.
    vfs_mkdir_p(disk, folder);
    FILE* out = open_host(disk, to, "wb");
    if (out == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\", \"wb\") failed. (%s)\n", to, host_error());
        lc::fclose(in);
        return -1;
    }
    uint8_t piece[4096];
    int result = 0;
    for (;;) {
        const size_t got = lc::fread(piece, 1, sizeof piece, in);
        if (got > 0 && lc::fwrite(piece, 1, got, out) != got) {
            result = -1;
            break;
        }
        // A piece that is not full means the end of the file or a read error, and ferror tells
        // which. 10000 bytes arrive as 4096, 4096 and 1808; 8192 bytes end with an empty third
        // read.
        if (got < sizeof piece) {
            result = lc::ferror(in) ? -1 : 0;
            break;
        }
    }
    // Pushes out buffered bytes while a failure can still turn the whole copy into an error.
    if (lc::fflush(out) != 0) {
        result = -1;
    }
    if (result != 0) {
        lc::set_errno_from_host();
    }
    lc::fclose(out);
    lc::fclose(in);
    if (result != 0) {
        int saved = lc::get_errno();
        LOG_E("vfs: failed to copy \"%s\" to \"%s\". (%s)\n", from, to, host_error());
        lc::remove(to);
        lc::set_errno(saved);
    }
    return result;
}

// Points an open of an '@' path at the file it uses: for reading the ".userdata" copy when
// there is one (else the app folder's file, already in host_path); for any change the
// copy, made from the app folder's file first when the mode keeps the content.
int own_drive_target(const vdisk* disk, vfs_file* file, const char* fullpath, const char* mode)
{
    char copy[VFS_HOST_PATH_SIZE];
    if (userdata_path_of(disk, copy, sizeof copy, fullpath) != 0) {
        LOG_E("vfs: vfs_get_realpath(\"%s\") failed.\n", fullpath);
        return -1;
    }
    bool refused = false;
    const bool has_copy = has_userdata_copy(disk, copy, &refused);
    if (refused) {
        return -1;
    }
    // "r" and "rb" only read. "r+b" starts with the same letter but may change the file, so it is
    // treated as a change.
    const bool reading = mode[0] == 'r' && lc::strchr(mode, '+') == nullptr;
    if (!reading && refuse_image(disk, file->host_path)) {
        return -1; // the image itself never changes, not even as a copy
    }
    // A "w" mode empties the file, so copying first would be wasted work. For "r+b" the content is
    // brought over; if the app folder has no such regular file, nothing is copied and the open
    // that follows decides.
    if (!reading && !has_copy && mode[0] != 'w') {
        fs_stat status;
        if (host_beneath_stat(disk->base_path, file->host_path, &status) == 0 &&
            (status.mode & FS_MODE_TYPE_MASK) == FS_MODE_REGULAR &&
            copy_to_userdata(disk, file->host_path, copy) != 0) {
            return -1;
        }
    }
    // From here on host_path names the copy, so the two open functions need no case of their own
    // for it. A plain read without a copy keeps the app folder's path.
    if (!reading || has_copy) {
        copy_text(file->host_path, sizeof file->host_path, copy);
    }
    return 0;
}

int open_for_reading(vfs_context* context, vfs_file* file, const char* fullpath, int name_offset, const char* mode)
{
    if (lc::strchr(mode, '+') != nullptr && refuse_image(context->disk, file->host_path)) {
        return -1;
    }
    // Looked up before the host file is opened, because a host file needs its table index too, for
    // refresh_entry. An '@' path gets -1 and therefore has no image entry to fall back on.
    int index = has_drive_letter(fullpath) ? find_file(context->disk, fullpath, name_offset) : -1;
    file->fp = open_host(context->disk, file->host_path, mode);
    if (file->fp == nullptr && errno == EACCES) {
        LOG_E("vfs: \"%s\" leads outside the app folder.\n", file->host_path);
        return -1;
    }
    if (file->fp != nullptr) {
        file->table_index = index >= 0 ? static_cast<uint32_t>(index) : VFS_INVALID_INODE_ID;
        return 0; // the host copy wins over the image
    }
    // A name that is not listed and an entry without a place in the image come to the same: no
    // host file was found above, so there is no data to read.
    if (index < 0 || context->disk->entries[index].first_sector == VFS_NO_SECTOR) {
        LOG_E("vfs: \"%s\" is not found.\n", fullpath);
        lc::set_errno(lc::GUEST_ENOENT);
        return -1;
    }
    const vdisk_entry& entry = context->disk->entries[index];
    file->table_index = static_cast<uint32_t>(index);
    if (lc::strchr(mode, '+') == nullptr) {
        // Each open gets a stream of its own on the image, so the position of one file does not
        // disturb another.
        file->image = lc::fopen(context->disk->image_path, "rb");
        if (file->image == nullptr) {
            lc::set_errno_from_host();
            LOG_E("vfs: fopen(\"%s\") failed. (%s)\n", context->disk->image_path, host_error());
            return -1;
        }
        // With fp null, a valid inode is what tells vfs_read and vfs_seek to serve this entry from
        // the image.
        file->inode = static_cast<uint32_t>(index);
        return 0;
    }
    // An update of an image file works on a host copy: its folder is made, the whole entry is
    // copied out, and the copy is opened below. Later opens find that host file first and no
    // longer use the image.
    char folder[VFS_HOST_PATH_SIZE];
    host_folder_of(file->host_path, folder, sizeof folder);
    vfs_mkdir_p(context->disk, folder);
    // The mirror is fetched before copy_out runs, because copy_out fills it along with the host
    // file.
    if (file->demo_drive_c) {
        file->mirror = fopen_mmap(file->host_path);
    }
    if (copy_out(context, file, entry) != 0) {
        return -1;
    }
    // "rb+" keeps the bytes just copied, where a "w" mode would empty the file again.
    file->fp = open_host(context->disk, file->host_path, "rb+");
    if (file->fp == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\", \"rb+\") failed.\n", file->host_path);
        lc::remove(file->host_path);
        return -1;
    }
    return 0;
}

int open_for_writing(vfs_context* context, vfs_file* file, const char* fullpath, int name_offset, const char* mode)
{
    vdisk* disk = context->disk;
    int parent = -1;
    int index = -1;
    if (refuse_image(disk, file->host_path)) {
        return -1;
    }
    if (has_drive_letter(fullpath)) {
        // Everything is checked before the host sees the path: a refused open creates and
        // truncates nothing.
        char folder[VFS_PATH_SIZE];
        lc::memcpy(folder, fullpath, static_cast<size_t>(name_offset));
        folder[name_offset] = '\0';
        parent = find_folder(disk, folder);
        // A folder behind a link that leads out was not merged, so it is missing from the table as
        // well. leads_out is therefore asked first and gives EACCES; otherwise the answer is
        // ENOENT.
        if (parent < 0) {
            if (!leads_out(disk, file->host_path, true)) {
                LOG_E("vfs: vfs_open(): \"%s\" not found.\n", folder);
                lc::set_errno(lc::GUEST_ENOENT);
            }
            return -1;
        }
        const char* name = fullpath + name_offset;
        index = find_in_folder(disk, static_cast<uint32_t>(parent), name);
        // The length limit matters for new names, since a name found in the table already fits. An
        // empty name gives EINVAL, one that is too long ERANGE.
        if (index < 0 && (name[0] == '\0' || lc::strlen(name) >= VDISK_NAME_SIZE)) {
            LOG_E("vfs: invalid filename \"%s\"\n", fullpath);
            lc::set_errno(name[0] == '\0' ? lc::GUEST_EINVAL : lc::GUEST_ERANGE);
            return -1;
        }
        if (index < 0 && disk->count >= VFS_MAX_ENTRIES) {
            LOG_E("vfs: Too many files.\n");
            lc::set_errno(lc::GUEST_ENOSPC);
            return -1;
        }
    }
    char folder[VFS_HOST_PATH_SIZE];
    host_folder_of(file->host_path, folder, sizeof folder);
    // EEXIST means that the folder is there already, which is all this open needs.
    if (vfs_mkdir_p(disk, folder) != 0 && lc::get_errno() != lc::GUEST_EEXIST) {
        LOG_E("vfs: mkdir(\"%s\") failed. (%s)\n", folder, host_error());
        return -1;
    }
    file->fp = open_host(disk, file->host_path, mode);
    if (file->fp == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: fopen(\"%s\",\"%s\") failed. (%s)\n", file->host_path, mode, host_error());
        return -1;
    }
    // The entry is added after the host open has succeeded, so a failed open leaves no entry
    // behind. Name length and free space were checked above, before the host file was created.
    if (parent >= 0 && index < 0) {
        index = append_entry(disk, fullpath + name_offset, 0, VDISK_KIND_FILE, static_cast<uint32_t>(parent), nullptr);
    }
    file->table_index = index >= 0 ? static_cast<uint32_t>(index) : VFS_INVALID_INODE_ID;
    if (file->demo_drive_c) {
        file->mirror = fopen_mmap(file->host_path);
        // The slot may come from an earlier open of the same path and still hold its old bytes,
        // hence the clearing.
        if (file->mirror != nullptr) {
            lc::memset(file->mirror->data, 0, file->mirror->length); // the file starts empty
        }
    }
    return 0;
}

// Keeps the size and times of a host-only entry in step with its host file.
void refresh_entry(vfs_context* context, const vfs_file* file)
{
    vdisk* disk = context->disk;
    // Image entries are left out: their size has to go on describing the data inside the image,
    // which vfs_read and copy_out depend on.
    if (file->table_index == VFS_INVALID_INODE_ID || file->table_index < disk->image_count ||
        file->table_index >= disk->count) {
        return;
    }
    fs_stat status;
    if (lc::stat(file->host_path, &status) == 0) {
        vdisk_entry& entry = disk->entries[file->table_index];
        entry.size = static_cast<uint32_t>(status.size);
        entry.access_time = status.access_time;
        entry.modification_time = status.modification_time;
        entry.creation_time = status.creation_time;
    }
}

// Normalises a path and builds its host path; one line and -1 on failure. For a change
// (`change` set) an '@' path gives its ".userdata" path.
int resolve(vfs_context* context, const char* path, char* fullpath, char* host_path, int* name_offset,
            bool change = false)
{
    // The offset of the last component is kept in a local and handed out at the end, so on failure
    // the caller's name_offset is unchanged.
    int offset = vfs_get_fullpath(context, fullpath, path);
    if (offset < 0) {
        LOG_E("vfs: vfs_get_fullpath(\"%s\") failed.\n", path);
        return -1;
    }
    if (vfs_get_realpath(context->disk, host_path, VFS_HOST_PATH_SIZE, fullpath) != 0) {
        LOG_E("vfs: vfs_get_realpath(\"%s\") failed.\n", fullpath);
        return -1;
    }
    if (change && is_own_drive(fullpath)) {
        // The image itself never changes; anything else of the drive changes in ".userdata".
        if (refuse_image(context->disk, host_path)) {
            return -1;
        }
        // Replaces the app folder's path after the image check above, which needs that path: the
        // image lies directly in the base folder and not below ".userdata".
        if (userdata_path_of(context->disk, host_path, VFS_HOST_PATH_SIZE, fullpath) != 0) {
            LOG_E("vfs: vfs_get_realpath(\"%s\") failed.\n", fullpath);
            return -1;
        }
    }
    // "@:" ends at index 2 and "@:/" at index 3, so these two tests catch the root of the drive in
    // either form.
    if (change && is_own_drive(fullpath) && (fullpath[2] == '\0' || fullpath[3] == '\0')) {
        LOG_E("vfs: \"%s\" is read-only.\n", host_path); // the drive's root itself never changes
        lc::set_errno(lc::GUEST_EACCES);
        return -1;
    }
    if (name_offset != nullptr) {
        *name_offset = offset;
    }
    return 0;
}

void drop_trailing_slash(char* path)
{
    size_t length = lc::strlen(path);
    // A path that consists of a single '/' is left as it is; otherwise it would become empty.
    if (length > 1 && path[length - 1] == '/') {
        path[length - 1] = '\0';
    }
}

void to_host_stat(const fs_stat& status, vfs_host_stat* out)
{
    lc::memset(out, 0, sizeof *out);
    // The type and permission values are those that stat_path in the back end translates back.
    // What is neither a character device nor a folder is reported as a regular file.
    switch (status.mode & FS_MODE_TYPE_MASK) {
    case FS_MODE_CHARACTER_DEVICE: out->st_mode = 0x2000; break;
    case FS_MODE_DIRECTORY: out->st_mode = 0x4000; break;
    default: out->st_mode = 0x8000; break;
    }
    if ((status.mode & FS_MODE_READABLE) != 0) {
        out->st_mode |= 0x100;
    }
    if ((status.mode & FS_MODE_WRITABLE) != 0) {
        out->st_mode |= 0x80;
    }
    if ((status.mode & FS_MODE_EXECUTABLE) != 0) {
        out->st_mode |= 0x40;
    }
    out->st_size = status.size;
    out->st_atime = status.access_time;
    out->st_mtime = status.modification_time;
    out->st_ctime = status.creation_time;
}

// The table entry a path names: a file entry, else a folder entry (with or without the
// trailing '/'). -1 when there is none.
int find_path(const vdisk* disk, const char* fullpath, int name_offset)
{
    // Files are tried first. For a folder given as "C:/save" this finds nothing, and the second
    // search uses "C:/save/", the form in which folders are stored.
    int index = find_file(disk, fullpath, name_offset);
    if (index >= 0) {
        return index;
    }
    // One byte longer than a path can be, so that the '/' added below has room.
    char folder[VFS_PATH_SIZE + 1];
    copy_text(folder, sizeof folder, fullpath);
    size_t length = lc::strlen(folder);
    if (length > 0 && folder[length - 1] != '/') {
        folder[length] = '/';
        folder[length + 1] = '\0';
    }
    return find_folder(disk, folder);
}

} // namespace

vfs_context* vfs_get_context() { return &g_context; }

bool vfs_is_demo() { return g_demo; }

int vfs_test_vdisk(const char* image_path)
{
    LOG_D("vfs: vfs_test_vdisk(%s) start\n", image_path);
    fs_stat status;
    if (lc::stat(image_path, &status) != 0) {
        LOG_E("vfs: stat() failed. (%s)\n", image_path);
        return -3;
    }
    // A valid image consists of whole sectors and is longer than 2048 bytes. This also guarantees
    // at least one full sector, which the subtraction for the last sector's position needs.
    if (status.size % VFS_SECTOR_SIZE != 0 || status.size <= 2048) {
        LOG_E("vfs: invalid file length. (%u)\n", static_cast<uint32_t>(status.size));
        lc::set_errno(lc::GUEST_EINVAL);
        return -9;
    }
    FILE* image = lc::fopen(image_path, "rb");
    if (image == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: \"%s\" not found.\n", image_path);
        return -4;
    }
    uint8_t header[VFS_SECTOR_SIZE];
    uint8_t trailer[VFS_SECTOR_SIZE];
    // Each step below has its own negative code, and the chain stops at the first failure, so the
    // stream is closed once on each route. vfs_mount just tests for a value other than 0.
    int result = 0;
    // The last sector has to repeat the first one byte for byte, so an image whose end was cut off
    // is refused in most cases. The magic is then checked in the first sector.
    int64_t last = static_cast<int64_t>(status.size) - VFS_SECTOR_SIZE;
    if (lc::fread(header, 1, sizeof header, image) != sizeof header) {
        LOG_E("vfs: fread() failed. (%s)\n", image_path);
        result = -5;
    } else if (lc::fseeko(image, last, SEEK_SET) != 0) {
        LOG_E("vfs: fseek() failed. (%s)\n", image_path);
        result = -6;
    } else if (lc::ftello(image) != last) {
        LOG_E("vfs: ftell() failed. (%s)\n", image_path);
        result = -6;
    } else if (lc::fread(trailer, 1, sizeof trailer, image) != sizeof trailer) {
        LOG_E("vfs: fread() failed. (%s)\n", image_path);
        result = -5;
    } else if (lc::memcmp(header, trailer, sizeof header) != 0 ||
               lc::memcmp(header, vdisk_magic, sizeof vdisk_magic) != 0) {
        LOG_E("vfs: unknown format.\n");
        result = -7;
    }
    lc::fclose(image);
    if (result != 0) {
        lc::set_errno(lc::GUEST_EINVAL);
        return result;
    }
    LOG_D("vfs: vfs_test_vdisk(%s) ok\n", image_path);
    return 0;
}

vdisk* vfs_mount(const char* base_path, const char* image_name, int index_switch)
{
    // Demo mode is the host layer's explicit choice, never a guess from the path.
    if (platform::platform_is_demo()) {
        g_demo = true;
        // Mirrors are found by host path, so slots left from an earlier mount could bring old
        // contents back into new files of the same name.
        for (mmap_slot& slot : g_mirrors) {
            lc::free(slot.data);
            lc::memset(&slot, 0, sizeof slot);
        }
    }
    // realpath() resolves the folder without changing the process-wide working folder.
    char* absolute = ::realpath(base_path, nullptr);
    if (absolute == nullptr) {
        lc::set_errno_from_host();
        LOG_E("vfs: chdir(\"%s\") failed. (%s)\n", base_path, host_error());
        return nullptr;
    }
    if (lc::strlen(absolute) >= VFS_PATH_SIZE) {
        libc::free(absolute);
        LOG_E("vfs: getcwd() failed. (%s)\n", lc::strerror(ERANGE));
        lc::set_errno(lc::GUEST_ERANGE);
        return nullptr;
    }
    // Zeroed, so count and names start empty. Each failure further down frees the disk again; on
    // success it belongs to the caller until vfs_init stores it in a context.
    auto* disk = static_cast<vdisk*>(lc::calloc(1, sizeof(vdisk)));
    if (disk == nullptr) {
        libc::free(absolute);
        LOG_E("vfs: malloc() failed.\n");
        lc::set_errno(lc::GUEST_ENOMEM);
        return nullptr;
    }
    copy_text(disk->base_path, sizeof disk->base_path, absolute);
    libc::free(absolute);
    for (char* c = disk->base_path; *c != '\0'; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    disk->base_path_length = static_cast<uint32_t>(lc::strlen(disk->base_path));

    // Demo mode puts drive C: into a folder of its own. The ordinary "c" folder therefore stays
    // untouched when the tree is removed a few lines below.
    bool paths_fit = g_demo ? join(disk->drive_c_root, sizeof disk->drive_c_root, disk->base_path, "/",
                                   VFS_DEMO_FOLDER, "/c")
                            : join(disk->drive_c_root, sizeof disk->drive_c_root, disk->base_path, "/c");
    paths_fit = paths_fit && join(disk->image_path, sizeof disk->image_path, disk->base_path, "/", image_name);
    paths_fit = paths_fit && join(disk->userdata_root, sizeof disk->userdata_root, disk->base_path, "/.userdata");
    if (!paths_fit) {
        LOG_E("vfs: getcwd() failed. (%s)\n", lc::strerror(ERANGE));
        lc::set_errno(lc::GUEST_ERANGE);
        lc::free(disk);
        return nullptr;
    }
    if (g_demo) {
        // Done before the host folders are scanned, so files from an earlier demo run do not enter
        // the table.
        vfs_remove_tree(disk->drive_c_root);
    }
    if (index_switch >= 0) {
        LOG_E("vfs: index file not supported.\n");
        lc::set_errno(lc::GUEST_EINVAL);
        lc::free(disk);
        return nullptr;
    }

    // The format test is skipped when there is no image, so that the fopen below reports ENOENT.
    // legacy_image_mount treats that one reason as the ordinary case.
    if (lc::access(disk->image_path, 0) == 0 && vfs_test_vdisk(disk->image_path) != 0) {
        LOG_E("vfs: vfs_test_vdisk() failed.\n");
        lc::free(disk);
        return nullptr;
    }
    FILE* image = lc::fopen(disk->image_path, "rb");
    if (image == nullptr) {
        lc::set_errno_from_host();
        // Most apps come without a disk image: its absence is the ordinary outcome.
        if (lc::get_errno() == lc::GUEST_ENOENT) {
            LOG_D("vfs: fopen(\"%s\") failed. (%s)\n", disk->image_path, host_error());
        } else {
            LOG_E("vfs: fopen(\"%s\") failed. (%s)\n", disk->image_path, host_error());
        }
        lc::free(disk);
        return nullptr;
    }
    uint8_t header[VFS_SECTOR_SIZE];
    bool ok = lc::fread(header, 1, sizeof header, image) == sizeof header &&
              lc::memcmp(header, vdisk_magic, sizeof vdisk_magic) == 0;
    if (!ok) {
        LOG_E("vfs: unsupported vdisk file.\n");
    }
    uint32_t count = 0;
    if (ok) {
        // The header is a plain byte array, so the 32-bit fields are copied out rather than read
        // through a cast pointer. The entry count stands at offset 8 and base_sector at 12, taken
        // in the host's byte order.
        lc::memcpy(&count, header + 8, 4);
        lc::memcpy(&disk->base_sector, header + 12, 4);
        lc::memcpy(&disk->header_word16, header + 16, 4);
        // Has to be known before the count is used as the size of a read into the fixed table.
        if (count > VFS_MAX_ENTRIES) {
            LOG_E("vfs: Too many files.\n");
            ok = false;
        }
    }
    if (ok) {
        size_t wanted = size_t{count} * sizeof(vdisk_entry);
        size_t rounded = (wanted + VFS_SECTOR_SIZE - 1) / VFS_SECTOR_SIZE * VFS_SECTOR_SIZE;
        // The read asks for whole sectors, but it is enough that the bytes of the counted entries
        // arrive; the rest of the last sector carries no entry.
        if (lc::fread(disk->entries, 1, rounded, image) < wanted) {
            LOG_E("vfs: fread() failed. (%s)\n", disk->image_path);
            ok = false;
        }
    }
    lc::fclose(image);
    if (!ok) {
        lc::set_errno(lc::GUEST_EINVAL);
        lc::free(disk);
        return nullptr;
    }
    // Rounding up to a sector may have put bytes behind the last entry. They are cleared, so the
    // slots that are still free start out empty.
    lc::memset(disk->entries + count, 0, (VFS_MAX_ENTRIES - count) * sizeof(vdisk_entry));
    // A name from the image may fill its field completely. The searches work on terminated
    // strings, so the last byte is forced to zero.
    for (uint32_t i = 0; i < count; ++i) {
        disk->entries[i].name[VDISK_NAME_SIZE - 1] = '\0';
    }
    disk->count = count;
    // The dividing line from here on: entries appended later have an index of image_count or above
    // and may be forgotten again, those below it may not.
    disk->image_count = count;

    int drive_c = find_folder(disk, "C:/");
    if (drive_c < 0) {
        lc::set_errno(lc::GUEST_EINVAL); // an image without drive C: cannot be used
        lc::free(disk);
        return nullptr;
    }
    // One record for both scans, so a host folder that can be reached from both drives is merged
    // just once.
    host_visited_folders visited;
    vfs_scan_host_dir(disk, disk->drive_c_root, "", static_cast<uint32_t>(drive_c), &visited, 0);
    // Drive Q: is optional, unlike drive C: above: without its entry in the image the host folder
    // "q" is not merged.
    int drive_q = find_folder(disk, "Q:/");
    if (drive_q >= 0) {
        char q_root[VFS_HOST_PATH_SIZE];
        if (join(q_root, sizeof q_root, disk->base_path, "/q")) {
            vfs_scan_host_dir(disk, q_root, "", static_cast<uint32_t>(drive_q), &visited, 0);
        }
    }
    return disk;
}

int vfs_init(vfs_context* context, vdisk* disk, const char* current_folder)
{
    if (disk == nullptr) {
        LOG_E("vfs: vfs_init(): vdisk == NULL\n");
        lc::set_errno(lc::GUEST_EINVAL);
        return -1;
    }
    // A new mount replaces an earlier one: its files are closed and its table released.
    for (vfs_file*& file : context->files) {
        // Written data of a file still open goes to the host when its stream is closed here. Its
        // descriptor is no longer valid afterwards.
        if (file != nullptr) {
            close_streams(file);
            lc::free(file);
            file = nullptr;
        }
    }
    // Passing the disk that is already mounted is allowed; it must not be freed, because it is
    // stored again below.
    if (context->disk != nullptr && context->disk != disk) {
        lc::free(context->disk);
    }
    // Also empties the listing slots, whose parent indices belong to the old table.
    lc::memset(context, 0, sizeof *context);
    context->disk = disk;
    const char* folder = current_folder != nullptr ? current_folder : disk->base_path;
    if (!copy_text(context->current_folder, sizeof context->current_folder, folder)) {
        copy_text(context->current_folder, sizeof context->current_folder, disk->base_path);
    }
    for (char* c = context->current_folder; *c != '\0'; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    LOG_D("vfs: Set current directory to \"%s\"\n", context->current_folder);
    return 0;
}

int vfs_get_fullpath(vfs_context* context, char* out, const char* path)
{
    const char* cursor = path;
    size_t path_length = lc::strlen(path);
    // The refusals of this function share this exit. It empties out, so no half-built path is left
    // behind.
    auto invalid = [&]() {
        LOG_E("vfs: invalid filename \"%s\"\n", path);
        lc::set_errno(lc::GUEST_EINVAL);
        out[0] = '\0';
        return -1;
    };
    if (*cursor == '"') {
        // A path that opens with a quote must close with one. The length test refuses a single
        // quote character, which would otherwise count as its own closing mark. The loop below
        // leaves the quotes out.
        if (path_length < 2 || path[path_length - 1] != '"') {
            return invalid();
        }
        ++cursor;
    }
    size_t used = 0;
    auto put = [&](char c) {
        // Keeps a byte back for the terminator, which is written after each character so that out
        // is a valid string at any moment.
        if (used + 1 >= VFS_PATH_SIZE) {
            return false;
        }
        out[used++] = c;
        out[used] = '\0';
        return true;
    };
    // Removes the last component: back to just after the previous '/', never below the
    // third character (the drive root).
    auto remove_last = [&]() {
        // From "C:/a/b/" the last '/' goes first and then the "b", which leaves "C:/a/". At "C:/"
        // nothing is removed, so ".." cannot climb above the drive.
        if (used > 3 && out[used - 1] == '/') {
            --used;
        }
        while (used > 3 && out[used - 1] != '/') {
            --used;
        }
        out[used] = '\0';
    };
    out[0] = '\0';
    // A path that starts with the colon gets drive C:, so ":/a" becomes "C:/a".
    if (cursor[0] == ':') {
        put('C');
    } else if (cursor[0] != '\0' && cursor[1] == ':') {
        // drive given: starts empty
    } else {
        // A path without a drive continues from the current folder, with a '/' added when that
        // folder does not end in one.
        for (const char* c = context->current_folder; *c != '\0'; ++c) {
            if (!put(*c)) {
                return invalid();
            }
        }
        if ((used == 0 || out[used - 1] != '/') && !put('/')) {
            return invalid();
        }
    }
    // Dots are held back until the next character shows what they mean. Before a separator or at
    // the end, one dot is dropped and two go up a folder; before another character they belong to
    // the name. "C:/a/../b.c" becomes "C:/b.c".
    int dots = 0;
    for (; *cursor != '\0'; ++cursor) {
        char c = *cursor;
        if (c == '"') {
            continue;
        }
        if (c == '.') {
            ++dots;
            continue;
        }
        if (c == '/' || c == '\\') {
            if (dots > 2) {
                return invalid();
            }
            if (dots == 2) {
                remove_last();
            } else if ((used == 0 || out[used - 1] != '/') && !put('/')) {
                return invalid();
            }
            dots = 0;
            continue;
        }
        if (c == ':') {
            // A colon is valid directly behind a one-character drive. Later in the path it is
            // refused.
            if (used != 1 || dots != 0) {
                return invalid();
            }
            // The '/' behind the colon is added here unless a backslash follows, which adds it on
            // the next round. "C:a", "C:/a" and "C:\a" thus all become "C:/a".
            if (!put(':') || (cursor[1] != '\\' && !put('/'))) {
                return invalid();
            }
            continue;
        }
        for (; dots > 0; --dots) {
            if (!put('.')) {
                return invalid();
            }
        }
        if (!put(c)) {
            return invalid();
        }
    }
    if (dots > 2) {
        return invalid();
    }
    if (dots == 2) {
        remove_last();
    }
    // Returns where the last component starts: 8 for "C:/save/a.dat", and the full length for a
    // path that ends in '/'. Without any '/' the answer is 0.
    const char* slash = lc::strrchr(out, '/');
    return slash != nullptr ? static_cast<int>(slash - out + 1) : 0;
}

int vfs_get_realpath(const vdisk* disk, char* out, size_t out_size, const char* fullpath)
{
    if (disk == nullptr || fullpath[0] == '\0' || fullpath[1] != ':') {
        lc::set_errno(lc::GUEST_EINVAL);
        return -1;
    }
    char drive = lower_ascii(fullpath[0]);
    size_t length = lc::strlen(fullpath);
    // What follows "X:/". A bare "X:" has no third character, so the rest is empty and the drive's
    // own folder is meant.
    const char* rest = length >= 3 ? fullpath + 3 : "";
    char built[VFS_HOST_PATH_SIZE];
    bool fits;
    // With base folder "/app" and outside demo mode, "@:/x" gives "/app/x", "C:/x" gives
    // "/app/c/x" and "D:/x" gives "/app/d/x".
    if (drive == '@') {
        fits = join(built, sizeof built, disk->base_path, "/", rest);
    } else if (drive == 'c') {
        fits = join(built, sizeof built, disk->drive_c_root, length >= 3 ? "/" : "", rest);
    } else {
        // The folder of another drive is its lower-case letter. The '/' is part of this text so
        // that a bare "D:" ends in "d" without a separator.
        char letter[3] = {drive, length >= 3 ? '/' : '\0', '\0'};
        fits = join(built, sizeof built, disk->base_path, "/", letter, rest);
    }
    if (!fits || lc::strlen(built) >= out_size) {
        lc::set_errno(lc::GUEST_ERANGE);
        return -1;
    }
    // Guest names ignore case; match what exists on the host, keep the rest as given.
    if (lc::resolve_path_nocase(built, out, out_size) == nullptr) {
        copy_text(out, out_size, built);
    }
    return 0;
}

int vfs_open(vfs_context* context, const char* path, const char* mode)
{
    // Slot 0 stays unused, so a valid descriptor is 1 or higher.
    int slot = 1;
    while (slot < VFS_FILE_SLOTS && context->files[slot] != nullptr) {
        ++slot;
    }
    if (slot >= VFS_FILE_SLOTS) {
        lc::set_errno(lc::GUEST_EMFILE);
        return -1;
    }
    auto* file = static_cast<vfs_file*>(lc::calloc(1, sizeof(vfs_file)));
    if (file == nullptr) {
        LOG_E("vfs: malloc() failed.\n");
        lc::set_errno(lc::GUEST_ENOMEM);
        return -1;
    }
    // 0 is a valid table index, so the zeroed record needs a separate value for "no entry" in both
    // fields.
    file->inode = VFS_INVALID_INODE_ID;
    file->table_index = VFS_INVALID_INODE_ID;
    lc::strncpy(file->mode, mode, sizeof file->mode - 1);
    char fullpath[VFS_PATH_SIZE];
    int name_offset = vfs_get_fullpath(context, fullpath, path);
    // Stays -1 until one of the open functions reports success. The conditions are in a fixed
    // order, since the host path can be built only from a path that was normalised successfully.
    int result = -1;
    if (name_offset < 0) {
        LOG_E("vfs: vfs_get_fullpath(\"%s\") failed.\n", path);
    } else if ((mode[0] != 'r' && mode[0] != 'w') || lc::strlen(mode) >= sizeof file->mode) {
        LOG_E("vfs: unsupported mode \"%s\"\n", mode);
        lc::set_errno(lc::GUEST_EINVAL);
    } else if (vfs_get_realpath(context->disk, file->host_path, sizeof file->host_path, fullpath) != 0) {
        LOG_E("vfs: vfs_get_realpath(\"%s\") failed.\n", fullpath);
    } else if (!is_own_drive(fullpath) || own_drive_target(context->disk, file, fullpath, mode) == 0) {
        // Set before the open functions run, because they read it to decide whether a mirror is
        // needed.
        file->demo_drive_c = g_demo && lower_ascii(fullpath[0]) == 'c';
        result = mode[0] == 'r' ? open_for_reading(context, file, fullpath, name_offset, mode)
                                : open_for_writing(context, file, fullpath, name_offset, mode);
    }
    if (result != 0) {
        // Closing the streams may change the errno, so the reason for the failed open is kept
        // across the clean-up.
        int saved = lc::get_errno();
        close_streams(file);
        lc::free(file);
        lc::set_errno(saved);
        return -1;
    }
    // Covers an open that found an existing host file and so came back without a mirror. The
    // search by host path returns the same memory that an earlier open of this file has filled.
    if (file->demo_drive_c && file->fp != nullptr && file->mirror == nullptr) {
        file->mirror = fopen_mmap(file->host_path);
    }
    // The slot is taken at the very end, so a failed open never occupies one.
    context->files[slot] = file;
    LOG_D("vfs: ((%d)))vfs_open ok. %s\n", slot, path);
    return slot;
}

int vfs_close(vfs_context* context, int descriptor)
{
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    int result = 0;
    if (file->fp != nullptr) {
        // A failing flush or close means written data did not reach the host file.
        if (lc::fflush(file->fp) != 0) {
            lc::set_errno_from_host();
            result = -1;
        }
        // A second failure does not replace the first one's errno, but the stream is closed in
        // either case.
        if (lc::fclose(file->fp) != 0 && result == 0) {
            lc::set_errno_from_host();
            result = -1;
        }
        file->fp = nullptr;
        // Runs after the stream is closed, when the host file has its final size and times.
        refresh_entry(context, file);
    }
    int saved = lc::get_errno();
    // Stream, memory and slot are released even if closing failed, so the descriptor is finished
    // either way and must not be closed a second time.
    close_streams(file);
    lc::free(file);
    context->files[descriptor] = nullptr;
    if (result != 0) {
        LOG_E("vfs: fclose() failed. (%s)\n", host_error());
        lc::set_errno(saved);
        return -1;
    }
    LOG_D("vfs: (((%d))vfs_close ok.\n", descriptor);
    return 0;
}

int64_t vfs_read(vfs_context* context, int descriptor, void* buffer, size_t count)
{
    if (count == 0) {
        return 0;
    }
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    if (file->fp != nullptr) {
        switch_direction(file, 1);
        // Noted before fread moves the stream, as the mirror has to be read from where this read
        // began.
        int64_t position = file->mirror != nullptr ? lc::ftello(file->fp) : 0;
        size_t done = lc::fread(buffer, 1, count, file->fp);
        // An error after some bytes still returns those bytes; only a read that delivered nothing
        // is reported as failed.
        if (done == 0 && lc::ferror(file->fp)) {
            lc::set_errno_from_host();
            return -1;
        }
        // In demo mode vfs_write puts zeros into the host file, so the bytes just read are
        // replaced from the mirror. The host read still supplies the count and the end of the
        // file.
        if (file->mirror != nullptr && position >= 0 &&
            static_cast<uint64_t>(position) + done <= file->mirror->length) {
            lc::memcpy(buffer, file->mirror->data + position, done);
        }
        return static_cast<int64_t>(done);
    }
    if (file->inode == VFS_INVALID_INODE_ID) {
        LOG_E("vfs: inode == VFS_INVALID_INODE_ID\n");
        return 0;
    }
    const vdisk* disk = context->disk;
    const vdisk_entry& entry = disk->entries[file->inode];
    // At the end of the entry the answer is 0 bytes. The test also keeps the subtraction below
    // from wrapping.
    if (file->position >= entry.size) {
        return 0;
    }
    uint64_t left = entry.size - file->position;
    uint64_t total = count < left ? count : left;
    // The image is read in whole sectors, so the position is rounded down to one. At one and a
    // half sectors the seek goes to the entry's second sector, and the first piece is taken from
    // its middle; later pieces start at 0.
    uint64_t offset = image_offset(disk, entry) + file->position - file->position % VFS_SECTOR_SIZE;
    if (lc::fseeko(file->image, static_cast<int64_t>(offset), SEEK_SET) != 0) {
        LOG_E("vfs: fseek() failed. (%s)\n", disk->image_path);
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    uint32_t within = static_cast<uint32_t>(file->position % VFS_SECTOR_SIZE);
    while (done < total) {
        if (vfs_read_sector(file) != 0) {
            return -1;
        }
        uint64_t piece = VFS_SECTOR_SIZE - within;
        if (piece > total - done) {
            piece = total - done;
        }
        lc::memcpy(out + done, file->sector + within, static_cast<size_t>(piece));
        done += piece;
        within = 0;
    }
    // Moved after the last piece, so a read that fails on the way leaves the position where it
    // was.
    file->position += total;
    return static_cast<int64_t>(total);
}

int64_t vfs_write(vfs_context* context, int descriptor, const void* data, size_t count)
{
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    // Comes before the test for an empty write, so even writing 0 bytes to a file served from the
    // image is refused.
    if (file->fp == nullptr) {
        LOG_E("vfs: file->fp == NULL\n");
        lc::set_errno(lc::GUEST_EBADF); // opened for reading from the image
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    switch_direction(file, 2);
    if (file->demo_drive_c) {
        // Demo mode keeps drive C:'s data in memory; the host file (in the demo mode's own
        // folder) gets zeros of the same length. Without a mirror the data would be lost.
        if (file->mirror == nullptr) {
            LOG_E("vfs: no memory mirror left for \"%s\"\n", file->host_path);
            lc::set_errno(lc::GUEST_ENOSPC);
            return -1;
        }
        // Taken before the zeros are written, since they move the stream; the real data goes into
        // the mirror at this position.
        int64_t position = lc::ftello(file->fp);
        if (position < 0) {
            return -1;
        }
        static const uint8_t zeros[VFS_SECTOR_SIZE] = {};
        // The zeros give the host file its proper length and position, so seeking, telling and the
        // end of the file work as for an ordinary file.
        for (size_t done = 0; done < count;) {
            size_t piece = count - done < sizeof zeros ? count - done : sizeof zeros;
            if (lc::fwrite(zeros, 1, piece, file->fp) != piece) {
                lc::set_errno_from_host();
                return -1;
            }
            done += piece;
        }
        if (fwrite_mmap(data, count, file->mirror, static_cast<uint64_t>(position)) != 0) {
            return -1;
        }
        return static_cast<int64_t>(count);
    }
    size_t done = lc::fwrite(data, 1, count, file->fp);
    // A short write returns the bytes that went out; -1 is kept for the case that none did. The
    // errno is set in both cases.
    if (done < count) {
        lc::set_errno_from_host();
        if (done == 0) {
            return -1;
        }
    }
    return static_cast<int64_t>(done);
}

int vfs_flush(vfs_context* context, int descriptor)
{
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    if (file->fp == nullptr) {
        LOG_E("vfs: file->fp == NULL\n");
        lc::set_errno(lc::GUEST_EBADF);
        return -1;
    }
    int result = lc::fflush(file->fp);
    if (result != 0) {
        lc::set_errno_from_host();
    }
    return result;
}

int vfs_seek(vfs_context* context, int descriptor, int64_t offset, int origin)
{
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    if (file->fp != nullptr) {
        // After a positioning call the stream may go on in either direction, so switch_direction
        // need not seek again.
        file->last_op = 0;
        return lc::fseeko(file->fp, offset, origin);
    }
    if (file->inode == VFS_INVALID_INODE_ID) {
        LOG_E("vfs: inode == VFS_INVALID_INODE_ID\n");
        lc::set_errno(lc::GUEST_EBADF);
        return -1;
    }
    // Files served from the image have no stream position of their own, so the target is computed
    // against the entry's size and kept in position.
    int64_t size = context->disk->entries[file->inode].size;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = static_cast<int64_t>(file->position) + offset; break;
    case 2: target = size + offset; break;
    default:
        LOG_E("vfs: unknown seek mode %d\n", origin);
        lc::set_errno(lc::GUEST_EINVAL);
        return -1;
    }
    // An image entry cannot grow, so the target has to lie between 0 and the size, both included.
    // With a size of 100, -10 from the end gives 90, while 1 from the end is refused and the
    // position stays.
    if (target < 0 || target > size) {
        LOG_E("vfs: invalid offset %lld\n", static_cast<long long>(target));
        lc::set_errno(lc::GUEST_EINVAL);
        return -1;
    }
    file->position = static_cast<uint64_t>(target);
    return 0;
}

int64_t vfs_tell(vfs_context* context, int descriptor)
{
    vfs_file* file = vfs_get_file_context(context, descriptor);
    if (file == nullptr) {
        return -1;
    }
    if (file->fp != nullptr) {
        return lc::ftello(file->fp);
    }
    return static_cast<int64_t>(file->position);
}

int vfs_stat(vfs_context* context, const char* path, vfs_host_stat* out)
{
    // The bare drive is answered without asking the host, so it counts as a folder even when its
    // host folder does not exist.
    if (equal_nocase(path, "C:")) {
        lc::memset(out, 0, sizeof *out);
        out->st_mode = 0x4000;
        return 0;
    }
    char fullpath[VFS_PATH_SIZE];
    char host_path[VFS_HOST_PATH_SIZE];
    int name_offset = 0;
    if (resolve(context, path, fullpath, host_path, &name_offset) != 0) {
        return -1;
    }
    drop_trailing_slash(host_path);
    fs_stat status;
    // The ".userdata" copy is asked before the app folder, in the same order as own_drive_target,
    // so the result describes the file that a reading open would use.
    if (is_own_drive(fullpath)) {
        char copy[VFS_HOST_PATH_SIZE];
        if (userdata_path_of(context->disk, copy, sizeof copy, fullpath) != 0) {
            return -1;
        }
        drop_trailing_slash(copy);
        if (host_beneath_stat(context->disk->base_path, copy, &status) == 0) {
            to_host_stat(status, out);
            return 0;
        }
        if (errno == EACCES) {
            refuse_way_out(copy);
            return -1;
        }
    }
    // A host file is reported before the table is searched because it also wins when the path is
    // opened; its size may differ from that of the image entry.
    if (host_beneath_stat(context->disk->base_path, host_path, &status) == 0) {
        to_host_stat(status, out);
        return 0;
    }
    if (errno == EACCES) {
        refuse_way_out(host_path);
        return -1;
    }
    const vdisk* disk = context->disk;
    // Reached when no host file exists, so the answer comes from what the image holds.
    int index = find_path(disk, fullpath, name_offset);
    if (index < 0) {
        lc::set_errno(lc::GUEST_ENOENT);
        return -1;
    }
    const vdisk_entry& entry = disk->entries[index];
    lc::memset(out, 0, sizeof *out);
    if (vdisk_is_folder(entry)) {
        out->st_mode = 0x4000;
        return 0;
    }
    if (entry.first_sector == VFS_NO_SECTOR) {
        lc::set_errno(lc::GUEST_ENOENT); // its host file is gone
        return -1;
    }
    out->st_mode = 0x8000;
    out->st_size = entry.size;
    out->st_atime = entry.access_time;
    out->st_mtime = entry.modification_time;
    out->st_ctime = entry.creation_time;
    return 0;
}

int vfs_mkdir(vfs_context* context, const char* path)
{
    char fullpath[VFS_PATH_SIZE];
    if (vfs_get_fullpath(context, fullpath, path) < 0) {
        LOG_E("vfs: vfs_get_fullpath(\"%s\") failed.\n", path);
        return -1;
    }
    drop_trailing_slash(fullpath);
    // This result is a positive errno value and not -1, so callers have to compare with 0.
    if (equal_nocase(fullpath, "c:")) {
        lc::set_errno(lc::GUEST_EEXIST);
        return lc::GUEST_EEXIST;
    }
    char host_path[VFS_HOST_PATH_SIZE];
    const int built = is_own_drive(fullpath) ? userdata_path_of(context->disk, host_path, sizeof host_path, fullpath)
                                             : vfs_get_realpath(context->disk, host_path, sizeof host_path, fullpath);
    if (built != 0) {
        LOG_E("vfs: vfs_get_realpath(\"%s\") failed.\n", fullpath);
        return -1;
    }
    vdisk* disk = context->disk;
    if (is_own_drive(fullpath)) {
        make_folder(disk, disk->userdata_root); // normally there already
    }
    // Tested before the table and the host folder are touched, so a refused path changes neither.
    if (leads_out(disk, host_path, true)) {
        return -1;
    }
    if (has_drive_letter(fullpath)) {
        // Host names are UTF-8 here, where no byte of a character can be '/'.
        char* slash = lc::strrchr(fullpath, '/');
        if (slash == nullptr) {
            LOG_E("vfs: vfs_mkdir(): strrchr() failed.\n");
            lc::set_errno(lc::GUEST_EINVAL);
            return -1;
        }
        char parent_name[VFS_PATH_SIZE];
        // The trailing '/' is gone by now, so "C:/a/b" is split into the parent "C:/a/" and the
        // new folder, which is stored below as "C:/a/b/".
        size_t parent_length = static_cast<size_t>(slash - fullpath + 1);
        lc::memcpy(parent_name, fullpath, parent_length);
        parent_name[parent_length] = '\0';
        int parent = find_folder(disk, parent_name);
        if (parent < 0) {
            LOG_E("vfs: vfs_mkdir(): \"%s\" not found.\n", parent_name);
            lc::set_errno(lc::GUEST_ENOENT);
            return -1;
        }
        char name[VFS_PATH_SIZE + 1];
        join(name, sizeof name, fullpath, "/");
        // The folder may be listed already, for example from the image, while its host folder is
        // missing. Then just the host folder is made and no second entry appears.
        if (find_folder(disk, name) < 0 &&
            append_entry(disk, name, static_cast<uint32_t>(lc::strlen(name)), VDISK_KIND_FOLDER,
                         static_cast<uint32_t>(parent), nullptr) < 0) {
            return -1;
        }
    }
    // 0 or a positive errno value, like the early return for drive C: above.
    int result = lc::mkdir(host_path) == 0 ? 0 : lc::get_errno();
    LOG_W("vfs: vfs_mkdir(\"%s\")=%d\n", host_path, result);
    return result;
}

int vfs_rmdir(vfs_context* context, const char* path)
{
    char fullpath[VFS_PATH_SIZE];
    char host_path[VFS_HOST_PATH_SIZE];
    int name_offset = 0;
    // The last argument marks a change, so an '@' path is resolved to its ".userdata" folder and
    // the root of that drive is refused.
    if (resolve(context, path, fullpath, host_path, &name_offset, true) != 0) {
        return -1;
    }
    drop_trailing_slash(host_path);
    if (leads_out(context->disk, host_path, true)) {
        return -1;
    }
    int result = lc::rmdir(host_path);
    LOG_W("vfs: vfs_rmdir(\"%s\")=%d\n", host_path, result);
    // The table follows after the host has removed the folder. forget_folder leaves an image
    // folder listed, since the image still holds it.
    if (result == 0 && has_drive_letter(fullpath)) {
        int index = find_path(context->disk, fullpath, name_offset);
        if (index >= 0 && vdisk_is_folder(context->disk->entries[index])) {
            forget_folder(context->disk, index);
        }
    }
    return result;
}

int vfs_remove(vfs_context* context, const char* path)
{
    char fullpath[VFS_PATH_SIZE];
    char host_path[VFS_HOST_PATH_SIZE];
    int name_offset = 0;
    if (resolve(context, path, fullpath, host_path, &name_offset, true) != 0) {
        return -1;
    }
    if (refuse_image(context->disk, host_path) || leads_out(context->disk, host_path, true)) {
        return -1;
    }
    if (lc::remove(host_path) != 0) {
        lc::set_errno_from_host();
        return -1;
    }
    if (has_drive_letter(fullpath)) {
        // An entry that came from the image keeps its name, so once the host copy is removed the
        // path is served from the image again.
        forget_entry(context->disk, find_file(context->disk, fullpath, name_offset));
    }
    return 0;
}

int vfs_rename(vfs_context* context, const char* old_path, const char* new_path)
{
    char old_full[VFS_PATH_SIZE];
    char old_host[VFS_HOST_PATH_SIZE];
    char new_full[VFS_PATH_SIZE];
    char new_host[VFS_HOST_PATH_SIZE];
    int old_offset = 0;
    int new_offset = 0;
    // Both paths are resolved and checked before the host is asked to rename, so a refusal of
    // either one changes nothing.
    if (resolve(context, old_path, old_full, old_host, &old_offset, true) != 0 ||
        resolve(context, new_path, new_full, new_host, &new_offset, true) != 0) {
        return -1;
    }
    drop_trailing_slash(old_host);
    drop_trailing_slash(new_host);
    if (refuse_image(context->disk, old_host) || refuse_image(context->disk, new_host) ||
        leads_out(context->disk, old_host, true) || leads_out(context->disk, new_host, true)) {
        return -1;
    }
    if (lc::rename(old_host, new_host) != 0) {
        lc::set_errno_from_host();
        return -1;
    }
    // The table follows the host: the old name goes (unless the image still holds it), the
    // new one appears.
    vdisk* disk = context->disk;
    fs_stat status;
    // Type, size and times for the table come from the new name. If they cannot be read, the
    // rename has still taken place, so the result remains success.
    if (lc::stat(new_host, &status) != 0) {
        return 0;
    }
    if ((status.mode & FS_MODE_TYPE_MASK) == FS_MODE_DIRECTORY) {
        if (!has_drive_letter(old_full) || !has_drive_letter(new_full)) {
            return 0;
        }
        // The entries below the old folder go as well, because the names of its subfolders contain
        // the old path. What the host now has under the new name is scanned afresh further down.
        forget_folder(disk, find_path(disk, old_full, old_offset));
        char folder[VFS_PATH_SIZE + 1];
        join(folder, sizeof folder, new_full, new_full[lc::strlen(new_full) - 1] == '/' ? "" : "/");
        char parent_name[VFS_PATH_SIZE];
        copy_text(parent_name, sizeof parent_name, folder);
        // From "C:/b/d/" the last '/' is cut and the text then ends after the '/' before it, which
        // gives the parent "C:/b/".
        parent_name[lc::strlen(parent_name) - 1] = '\0';
        char* slash = lc::strrchr(parent_name, '/');
        // A target folder that is listed already, such as one from the image, needs no second
        // entry.
        if (slash == nullptr || find_folder(disk, folder) >= 0) {
            return 0;
        }
        slash[1] = '\0';
        int parent = find_folder(disk, parent_name);
        if (parent < 0) {
            return 0;
        }
        int index = append_entry(disk, folder, static_cast<uint32_t>(lc::strlen(folder)), VDISK_KIND_FOLDER,
                                 static_cast<uint32_t>(parent), nullptr);
        if (index >= 0) {
            // folder is "X:/<sub path>/": the host folder's content joins below it.
            const char* sub = folder + 3;
            char drive_root[VFS_HOST_PATH_SIZE];
            // Without a '/' behind the colon, vfs_get_realpath returns the drive's own host
            // folder, which is the root the scan expects.
            char drive_path[4] = {folder[0], ':', '\0', '\0'};
            if (vfs_get_realpath(disk, drive_root, sizeof drive_root, drive_path) == 0) {
                host_visited_folders visited;
                uint32_t depth = 0;
                // Gives the depth at which the scan made on mounting would reach this folder: the
                // drive's root is at 0, so "b/d/" is at 2.
                for (const char* c = sub; *c != '\0'; ++c) {
                    depth += *c == '/' ? 1 : 0;
                }
                vfs_scan_host_dir(disk, drive_root, sub, static_cast<uint32_t>(index), &visited, depth);
            }
        }
        return 0;
    }
    if (has_drive_letter(old_full)) {
        forget_entry(disk, find_file(disk, old_full, old_offset));
    }
    if (has_drive_letter(new_full)) {
        char folder[VFS_PATH_SIZE];
        lc::memcpy(folder, new_full, static_cast<size_t>(new_offset));
        folder[new_offset] = '\0';
        int parent = find_folder(disk, folder);
        const char* name = new_full + new_offset;
        // A name that is listed already keeps its entry, so renaming onto an existing file does
        // not list it twice.
        if (parent >= 0 && name[0] != '\0' && find_in_folder(disk, static_cast<uint32_t>(parent), name) < 0) {
            append_entry(disk, name, static_cast<uint32_t>(status.size), VDISK_KIND_FILE, static_cast<uint32_t>(parent),
                         &status);
        }
    }
    return 0;
}

int vfs_opendir(vfs_context* context, const char* path)
{
    char fullpath[VFS_PATH_SIZE];
    if (vfs_get_fullpath(context, fullpath, path) < 0) {
        LOG_E("vfs: vfs_get_fullpath(\"%s\") failed.\n", path);
        return -1;
    }
    int slot = 1;
    // An empty pattern marks a free slot. As with files, slot 0 is not handed out.
    while (slot < VFS_DIR_SLOTS && context->dirs[slot].pattern[0] != '\0') {
        ++slot;
    }
    if (slot >= VFS_DIR_SLOTS) {
        lc::set_errno(lc::GUEST_EMFILE);
        return -1;
    }
    char copy[VFS_PATH_SIZE];
    size_t used = 0;
    // Copies the path while turning backslashes into '/' and reducing repeated separators to one,
    // since the folder part has to match a table name exactly apart from case.
    for (const char* c = fullpath; *c != '\0' && used + 1 < sizeof copy; ++c) {
        char ch = *c == '\\' ? '/' : *c;
        if (ch == '/' && used > 0 && copy[used - 1] == '/') {
            continue;
        }
        copy[used++] = ch;
    }
    copy[used] = '\0';
    vfs_dir_slot& dir = context->dirs[slot];
    lc::memset(&dir, 0, sizeof dir);
    char* slash = lc::strrchr(copy, '/');
    int parent;
    if (slash == nullptr) {
        copy_text(dir.pattern, sizeof dir.pattern, copy);
        parent = find_folder(context->disk, context->current_folder);
    } else {
        copy_text(dir.pattern, sizeof dir.pattern, slash + 1);
        slash[1] = '\0';
        parent = find_folder(context->disk, copy);
    }
    // An empty pattern has to be refused because it would leave the slot marked as free while it
    // is in use.
    if (parent < 0 || dir.pattern[0] == '\0') {
        lc::memset(&dir, 0, sizeof dir);
        lc::set_errno(lc::GUEST_ENOENT);
        // A folder the merge left out because it leads out of the app folder.
        char host_path[VFS_HOST_PATH_SIZE];
        // ENOENT is already set; leads_out replaces it with EACCES when the folder exists but lies
        // behind a way out.
        if (parent < 0 && slash != nullptr && vfs_get_realpath(context->disk, host_path, sizeof host_path, copy) == 0) {
            drop_trailing_slash(host_path);
            leads_out(context->disk, host_path, false);
        }
        return -1;
    }
    dir.parent = static_cast<uint32_t>(parent);
    dir.next = 0;
    return slot;
}

const vdisk_entry* vfs_readdir(vfs_context* context, int slot)
{
    if (slot < 1 || slot >= VFS_DIR_SLOTS || context->dirs[slot].pattern[0] == '\0') {
        lc::set_errno(lc::GUEST_EBADF);
        return nullptr;
    }
    vfs_dir_slot& dir = context->dirs[slot];
    const vdisk* disk = context->disk;
    // The index is kept in the slot, so each call goes on behind the last match. Entries are
    // appended at the end and keep their places, so a change during a listing does not shift what
    // is still to come.
    while (dir.next < disk->count) {
        const vdisk_entry& entry = disk->entries[dir.next++];
        if (entry.name[0] == '\0' || entry.parent != dir.parent) {
            continue;
        }
        char name[VDISK_NAME_SIZE];
        if (vdisk_is_folder(entry)) {
            size_t length = lc::strlen(entry.name);
            size_t prefix = lc::strlen(disk->entries[dir.parent].name);
            // A length of 3 is a drive root such as "C:/", which must not show up in a listing.
            // The other tests drop a name that has nothing behind the parent's path or does not
            // start with it.
            if (length <= 3 || length <= prefix + 1 ||
                !starts_with_nocase(entry.name, disk->entries[dir.parent].name)) {
                continue;
            }
            // With parent "C:/" and entry "C:/save/", prefix is 3 and length 8, so 4 characters
            // are copied and the pattern is compared with "save".
            lc::memcpy(name, entry.name + prefix, length - prefix - 1);
            name[length - prefix - 1] = '\0';
        } else {
            copy_text(name, sizeof name, entry.name);
        }
        if (vfs_strmatch(dir.pattern, name) == 0) {
            LOG_D("vfs: vfs_strmatch(\"%s\",\"%s\") == 0\n", dir.pattern, name);
            // Points into the disk's table, so it is valid while the disk is mounted. The caller
            // copies what it needs and must not free it.
            return &entry;
        }
    }
    // The ordinary end of the listing; a bad slot gives null with EBADF instead.
    lc::set_errno(lc::GUEST_ENOENT);
    return nullptr;
}

int vfs_closedir(vfs_context* context, int slot)
{
    if (slot < 0 || slot >= VFS_DIR_SLOTS) {
        lc::set_errno(lc::GUEST_EBADF);
        return -1;
    }
    // Clearing the pattern is what frees the slot for the next listing.
    lc::memset(&context->dirs[slot], 0, sizeof context->dirs[slot]);
    return 0;
}

int vfs_strmatch(const char* pattern, const char* name)
{
    // Handled apart because the general rule would demand a dot, while this pattern has to match
    // names without one too.
    if (lc::strcmp(pattern, "*.*") == 0) {
        return 0;
    }
    for (;; ++pattern, ++name) {
        char p = *pattern;
        if (p == '\0') {
            return *name == '\0' ? 0 : -1;
        }
        if (p == '*') {
            // The star first stands for nothing, then takes one character and tries again. For
            // "*.d" and "a.d" the first attempt compares '.' with 'a' and fails; the second drops
            // the "a", and ".d" matches.
            if (vfs_strmatch(pattern + 1, name) == 0) {
                return 0;
            }
            return *name != '\0' ? vfs_strmatch(pattern, name + 1) : -1;
        }
        if (*name == '\0') {
            return -1;
        }
        // '?' accepts any one character but not the end of the name, which was ruled out just
        // above. Bytes are cast to unsigned because toupper is not defined for negative values.
        if (p != '?' && lc::toupper(static_cast<unsigned char>(p)) != lc::toupper(static_cast<unsigned char>(*name))) {
            return -1;
        }
    }
}

mmap_slot* fopen_mmap(const char* host_path)
{
    LOG_E("vfs: fopen_mmap %s\n", host_path);
    // A mirror that exists for this path is returned with its contents, so data written before a
    // close is there at the next open.
    for (mmap_slot& slot : g_mirrors) {
        if (slot.data != nullptr && lc::strcmp(slot.path, host_path) == 0) {
            return &slot;
        }
    }
    for (mmap_slot& slot : g_mirrors) {
        if (slot.data == nullptr) {
            // New mirrors are one zeroed chunk long. When memory or slots run out the result is
            // null; reading then uses the host file alone, and vfs_write refuses with ENOSPC.
            slot.data = static_cast<uint8_t*>(lc::calloc(1, VFS_MMAP_CHUNK));
            if (slot.data == nullptr) {
                return nullptr;
            }
            slot.length = VFS_MMAP_CHUNK;
            copy_text(slot.path, sizeof slot.path, host_path);
            return &slot;
        }
    }
    return nullptr;
}

int fwrite_mmap(const void* data, size_t count, mmap_slot* slot, uint64_t position)
{
    // Without a mirror there is nothing to do, and that counts as success.
    if (slot == nullptr) {
        return 0;
    }
    uint64_t end = position + count;
    if (end > slot->length) {
        // Grows in whole chunks: an end one byte past the first chunk gives two chunks. The limit
        // below exists because the length is kept in 32 bits.
        uint64_t grown = (end + VFS_MMAP_CHUNK - 1) / VFS_MMAP_CHUNK * VFS_MMAP_CHUNK;
        if (grown > 0xFFFFFFFFull) {
            lc::set_errno(lc::GUEST_ENOSPC);
            return -1;
        }
        auto* data_grown = static_cast<uint8_t*>(lc::realloc(slot->data, static_cast<size_t>(grown)));
        // When realloc fails the old block is still valid, so the slot is left as it was and keeps
        // its earlier contents.
        if (data_grown == nullptr) {
            LOG_E("vfs: malloc() failed.\n");
            lc::set_errno(lc::GUEST_ENOMEM);
            return -1;
        }
        // realloc does not clear the added part. It has to be zero because a write may start
        // beyond the old end, and the gap must read as zeros.
        lc::memset(data_grown + slot->length, 0, static_cast<size_t>(grown - slot->length));
        slot->data = data_grown;
        slot->length = static_cast<uint32_t>(grown);
        LOG_E("vfs: fwrite_mmap realloc %d\n", static_cast<int>(grown));
    }
    lc::memcpy(slot->data + position, data, count);
    return 0;
}

} // namespace ruk::vm
