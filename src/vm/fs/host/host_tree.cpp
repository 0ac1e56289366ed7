// The in-memory tree of the 26 drives: what the base folder and ".userdata" held at mount,
// kept up to date by the back end's own changes. Drive-path lookups, access tests and
// status queries are answered from it, ignoring ASCII case as Windows programs expect.
#include "vm/fs/host/host_fs_internal.h"

#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"

#include "vm/fs/host/host_beneath.h"

#include <cstdint>
#include <mutex>
#include <utility>

namespace ruk::vm {

namespace {

constexpr uint32_t DRIVE_COUNT = 26;
// Bytes of one name in the host encoding during the mount listing.
constexpr uint32_t NAME_BYTES_MAX = 261;
// Levels of a node's ancestry (each level takes at least two bytes of a host path).
constexpr uint32_t DEPTH_MAX = HOST_PATH_SIZE / 2;

host_node* g_roots[DRIVE_COUNT];
// Access, stat and statfs arrive without the file layer's mutex while opens and changes
// edit the tree under it; the tree has its own lock so a lookup never meets a freed node.
std::recursive_mutex g_tree_mutex;

bool is_separator(char16_t unit)
{
    return unit == u'/' || unit == u'\\';
}

host_node* new_node(host_node* parent, const char16_t* name, uint32_t name_length, const fs_stat& status)
{
    auto* node = static_cast<host_node*>(libc::calloc(1, sizeof(host_node)));
    if (node == nullptr) {
        LOG_E("failed to allocate a node\n");
        return nullptr;
    }
    if (name_length >= FS_PATH_UNITS) {
        name_length = FS_PATH_UNITS - 1;
    }
    node->parent = parent;
    for (uint32_t i = 0; i < name_length; ++i) {
        node->name[i] = name[i];
    }
    node->stat = status;
    return node;
}

void free_subtree(host_node* node)
{
    host_node* child = node->child;
    while (child != nullptr) {
        host_node* next = child->next;
        free_subtree(child);
        child = next;
    }
    libc::free(node);
}

// Folders first, then files; ASCII case-insensitive within each group.
int child_order(const host_node* a, const host_node* b)
{
    bool a_folder = host_is_folder(a->stat.mode);
    bool b_folder = host_is_folder(b->stat.mode);
    if (a_folder != b_folder) {
        return a_folder ? -1 : 1;
    }
    return i18n_wcsicmp(a->name, b->name);
}

// Sorted insert; a name equal to an existing one goes after it.
void host_insert_node(host_node* parent, host_node* node)
{
    host_node* previous = nullptr;
    host_node* cursor = parent->child;
    while (cursor != nullptr && child_order(cursor, node) <= 0) {
        previous = cursor;
        cursor = cursor->next;
    }
    node->parent = parent;
    node->prev = previous;
    node->next = cursor;
    if (previous != nullptr) {
        previous->next = node;
    } else {
        parent->child = node;
    }
    if (cursor != nullptr) {
        cursor->prev = node;
    }
}

void unlink_node(host_node* node)
{
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else if (node->parent != nullptr) {
        node->parent->child = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    node->prev = node->next = nullptr;
}

host_node* find_child(host_node* folder, const char16_t* name, uint32_t length)
{
    for (host_node* child = folder->child; child != nullptr; child = child->next) {
        if (i18n_wcsnicmp(child->name, name, length) == 0 && child->name[length] == u'\0') {
            return child;
        }
    }
    return nullptr;
}

host_node* root_of(char16_t drive)
{
    if (drive < u'a' || drive > u'z') {
        return nullptr;
    }
    return g_roots[drive - u'a'];
}

// The node's path relative to a root: the drive letter and the names below it, with a
// trailing '/' when asked. Returns the length, or -1 when it does not fit.
int relative_path(const host_node* node, char* out, size_t size, bool trailing)
{
    const host_node* chain[DEPTH_MAX];
    uint32_t depth = 0;
    for (const host_node* cursor = node; cursor->parent != nullptr; cursor = cursor->parent) {
        if (depth == DEPTH_MAX) {
            return -1;
        }
        chain[depth++] = cursor;
    }
    const host_node* root = depth > 0 ? chain[depth - 1]->parent : node;
    if (size < 3) {
        return -1;
    }
    size_t used = 0;
    out[used++] = static_cast<char>(i18n_towlower(root->name[0]));
    out[used] = '\0';
    while (depth > 0) {
        const host_node* level = chain[--depth];
        if (used + 2 >= size) {
            return -1;
        }
        out[used++] = '/';
        uint32_t bytes = 0;
        if (i18n_utf16_to_mbcs(&bytes, out + used, static_cast<uint32_t>(size - used), level->name, -1) != 0 ||
            bytes == 0) {
            return -1;
        }
        used += bytes - 1;
    }
    if (trailing) {
        if (used + 1 >= size) {
            return -1;
        }
        out[used++] = '/';
        out[used] = '\0';
    }
    return static_cast<int>(used);
}

// Lists one host folder (root, '/', relative path) into the node; see host_fs_init. Only
// what resolves beneath root is listed: an entry that leads out of it is left out, and a
// folder is entered once.
void host_scan_dir(const char* root, char* relative, size_t relative_size, host_node* folder, int pass,
                   host_visited_folders* visited, uint32_t depth)
{
    char host_folder[HOST_PATH_SIZE];
    int written = libc::snprintf(host_folder, sizeof host_folder, "%s/%s", root, relative);
    if (written < 0 || static_cast<size_t>(written) >= sizeof host_folder) {
        return;
    }
    const size_t folder_length = static_cast<size_t>(written);
    if (!host_scan_enter(root, host_folder, visited, depth)) {
        return;
    }
    libc::dir* listing = libc::opendir(host_folder);
    if (listing == nullptr) {
        return;
    }
    size_t relative_length = libc::strlen(relative);
    fs_dirent buffer;
    for (;;) {
        fs_dirent* entry = nullptr;
        if (host_read_dir(listing, &buffer, &entry) != 0 || entry == nullptr) {
            break;
        }
        const char16_t* name = entry->name;
        if ((name[0] == u'.' && name[1] == u'\0') || (name[0] == u'.' && name[1] == u'.' && name[2] == u'\0')) {
            continue;
        }
        char name_bytes[NAME_BYTES_MAX + 1];
        uint32_t bytes = 0;
        const bool named = i18n_utf16_to_mbcs(&bytes, name_bytes, sizeof name_bytes, name, -1) == 0 && bytes != 0;
        if (named) {
            // A link is listed only when its target lies beneath the root.
            char host_entry[HOST_PATH_SIZE];
            const int entry_length = libc::snprintf(host_entry, sizeof host_entry, "%s%s%s", host_folder,
                                                    host_folder[folder_length - 1] == '/' ? "" : "/", name_bytes);
            if (entry_length > 0 && static_cast<size_t>(entry_length) < sizeof host_entry &&
                host_beneath_link_leads_out(root, host_entry)) {
                continue;
            }
        }
        uint32_t name_length = i18n_wcslen(name);
        host_node* child = pass == HOST_PASS_USERDATA ? find_child(folder, name, name_length) : nullptr;
        if (child != nullptr) {
            child->stat.mode |= HOST_PRESENCE_BITS;
        } else {
            child = new_node(folder, name, name_length, entry->stat);
            if (child == nullptr) {
                break;
            }
            if (pass == HOST_PASS_USERDATA) {
                child->stat.mode |= FS_MODE_USERDATA_COPY;
            }
            host_insert_node(folder, child);
        }
        if (!host_is_folder(entry->stat.mode) || !host_is_folder(child->stat.mode)) {
            continue;
        }
        if (!named) {
            continue; // a name too long for the host encoding's limit: listed, not descended
        }
        if (relative_length + bytes + 1 >= relative_size) {
            continue; // nested beyond the path limit: the folder shows, its content does not
        }
        libc::memcpy(relative + relative_length, name_bytes, bytes - 1);
        relative[relative_length + bytes - 1] = '/';
        relative[relative_length + bytes] = '\0';
        host_scan_dir(root, relative, relative_size, child, pass, visited, depth + 1);
        relative[relative_length] = '\0';
    }
    libc::closedir(listing);
}

// One line of the dump. The tree-drawing prefix and the name (as the host listed it) go to the log in UTF-8, not in
// the code page in which "%S" writes UTF-16 text. Folders end in a backslash.
void dump_line(const char16_t* prefix, const host_node* node)
{
    char prefix_text[(DEPTH_MAX + 1) * 3];
    char name_text[FS_PATH_UNITS * 3];
    if (i18n_utf16_to_utf8(nullptr, prefix_text, sizeof prefix_text, prefix, -1) != 0) {
        prefix_text[0] = '\0';
    }
    if (i18n_utf16_to_utf8(nullptr, name_text, sizeof name_text, node->name, -1) != 0) {
        name_text[0] = '\0';
    }
    LOG_D("%s%s%s%s\n", prefix_text, (node->stat.mode & FS_MODE_USERDATA_COPY) != 0 ? "[*]" : "", name_text,
          host_is_folder(node->stat.mode) ? "\\" : "");
}

void dump_level(const host_node* folder, char16_t* prefix, uint32_t prefix_length)
{
    static const char16_t blank_or_bar[2] = {u' ', u'\u2502'};
    for (const host_node* node = folder->child; node != nullptr; node = node->next) {
        if (prefix_length + 3 > DEPTH_MAX) {
            return;
        }
        prefix[prefix_length] = node->next != nullptr ? u'\u251C' : u'\u2514';
        prefix[prefix_length + 1] = u'\u2500';
        prefix[prefix_length + 2] = u'\0';
        dump_line(prefix, node);
        if (host_is_folder(node->stat.mode)) {
            prefix[prefix_length] = blank_or_bar[node->next != nullptr ? 1 : 0];
            prefix[prefix_length + 1] = u' ';
            dump_level(node, prefix, prefix_length + 2);
        }
    }
}

} // namespace

bool host_is_folder(uint32_t mode)
{
    return (mode & FS_MODE_TYPE_MASK) == FS_MODE_DIRECTORY;
}

void host_tree_lock()
{
    g_tree_mutex.lock();
}

void host_tree_unlock()
{
    g_tree_mutex.unlock();
}

void host_tree_clear()
{
    for (host_node*& root : g_roots) {
        if (root != nullptr) {
            free_subtree(root);
            root = nullptr;
        }
    }
}

void host_tree_build()
{
    host_tree_clear();
    char relative[HOST_PATH_SIZE];
    for (uint32_t i = 0; i < DRIVE_COUNT; ++i) {
        const char16_t name[3] = {static_cast<char16_t>(u'A' + i), u':', u'\0'};
        fs_stat status{};
        status.mode = FS_MODE_DIRECTORY;
        host_node* root = new_node(nullptr, name, 2, status);
        if (root == nullptr) {
            continue;
        }
        g_roots[i] = root;
        relative[0] = static_cast<char>('a' + i);
        relative[1] = '/';
        relative[2] = '\0';
        host_visited_folders base_visited;
        host_scan_dir(host_base_root(), relative, sizeof relative, root, HOST_PASS_BASE, &base_visited, 0);
        host_visited_folders userdata_visited;
        host_scan_dir(host_userdata_root(), relative, sizeof relative, root, HOST_PASS_USERDATA, &userdata_visited,
                      0);
        if (root->child != nullptr) {
            host_dump_tree(root);
        }
    }
}

void host_dump_tree(const host_node* root)
{
    char16_t prefix[DEPTH_MAX + 1];
    prefix[0] = u'\0';
    dump_line(prefix, root);
    dump_level(root, prefix, 0);
}

host_node* host_find_node(const char16_t* path)
{
    if (path == nullptr || path[1] != u':') {
        return nullptr;
    }
    host_node* node = root_of(path[0]);
    if (node == nullptr) {
        return nullptr;
    }
    const char16_t* cursor = path + 2;
    for (;;) {
        while (is_separator(*cursor)) {
            ++cursor;
        }
        if (*cursor == u'\0') {
            return node; // a trailing separator adds no component
        }
        const char16_t* start = cursor;
        while (*cursor != u'\0' && !is_separator(*cursor)) {
            ++cursor;
        }
        node = find_child(node, start, static_cast<uint32_t>(cursor - start));
        if (node == nullptr) {
            return nullptr;
        }
    }
}

int host_node_path(const char* root, const host_node* node, char* out, size_t size)
{
    char relative[HOST_PATH_SIZE];
    if (relative_path(node, relative, sizeof relative, false) < 0) {
        return -1;
    }
    int written = libc::snprintf(out, size, "%s/%s", root, relative);
    if (written < 0 || static_cast<size_t>(written) >= size) {
        return -1;
    }
    host_resolve_case(out, size);
    return 0;
}

void host_add_path(const char16_t* path)
{
    if (path == nullptr || path[1] != u':') {
        return;
    }
    host_node* folder = root_of(path[0]);
    if (folder == nullptr) {
        return; // no tree (the package back end is active) or no drive
    }
    const char16_t* cursor = path + 2;
    for (;;) {
        while (is_separator(*cursor)) {
            ++cursor;
        }
        if (*cursor == u'\0') {
            return;
        }
        const char16_t* start = cursor;
        while (*cursor != u'\0' && !is_separator(*cursor)) {
            ++cursor;
        }
        uint32_t length = static_cast<uint32_t>(cursor - start);
        host_node* node = find_child(folder, start, length);
        if (node == nullptr) {
            fs_stat none{};
            node = new_node(folder, start, length, none);
            if (node == nullptr) {
                return;
            }
            char host_path[HOST_PATH_SIZE];
            if (host_node_path(host_userdata_root(), node, host_path, sizeof host_path) == 0) {
                libc::stat(host_path, &node->stat);
            }
            host_insert_node(folder, node);
        }
        if (host_is_folder(node->stat.mode) && node->child == nullptr) {
            char relative[HOST_PATH_SIZE];
            int length = relative_path(node, relative, sizeof relative, true);
            if (length >= 0) {
                uint32_t depth = 0;
                for (int i = 0; i < length; ++i) {
                    depth += relative[i] == '/' ? 1 : 0;
                }
                host_visited_folders visited;
                host_scan_dir(host_userdata_root(), relative, sizeof relative, node, HOST_PASS_USERDATA, &visited,
                              depth - 1);
            }
        }
        node->stat.mode |= FS_MODE_USERDATA_COPY;
        folder = node;
    }
}

void host_prune_node(host_node* node)
{
    host_node* child = node->child;
    while (child != nullptr) {
        host_node* next = child->next;
        host_prune_node(child);
        child = next;
    }
    node->stat.mode &= ~FS_MODE_USERDATA_COPY;
    if (node->parent == nullptr) {
        return; // drive roots stay
    }
    // A base entry of the same name is visible again once its copy is gone.
    char base_path[HOST_PATH_SIZE];
    fs_stat base_status;
    if (host_node_path(host_base_root(), node, base_path, sizeof base_path) == 0 &&
        libc::stat(base_path, &base_status) == 0) {
        base_status.mode |= node->stat.mode & FS_MODE_IN_BOTH_TREES;
        node->stat = base_status;
        return;
    }
    if ((node->stat.mode & FS_MODE_IN_BOTH_TREES) != 0) {
        return;
    }
    unlink_node(node);
    free_subtree(node);
}

} // namespace ruk::vm
