// Private to the host-folder back end: the node tree of the 26 drives, the two host roots
// (the app's base folder and its ".userdata" overlay) and the path helpers its operations share.
#pragma once

#include "vm/fs/fs_types.h"

#include <cstddef>
#include <cstdint>

namespace ruk::vm {

// Host paths built by the back end never exceed this (terminator included).
constexpr size_t HOST_PATH_SIZE = 1024;

// One drive root, folder or file of the tree. Kept in host memory: the guest never sees it.
struct host_node {
    host_node* parent; // none for a drive root
    host_node* prev;
    host_node* next;
    host_node* child; // head of the sorted child list
    char16_t name[FS_PATH_UNITS]; // as the host listed it; "C:" for a drive root
    fs_stat stat;                  // mode carries FS_MODE_USERDATA_COPY / FS_MODE_IN_BOTH_TREES
};

enum host_pass : int {
    HOST_PASS_BASE = 0,
    HOST_PASS_USERDATA = 1,
};

constexpr uint32_t HOST_PRESENCE_BITS = FS_MODE_USERDATA_COPY | FS_MODE_IN_BOTH_TREES;

// Roots. Set by host_fs_init; before it (the package back end uses the overlay without the
// tree) they come from the platform layer.
const char* host_base_root();
const char* host_userdata_root();
void host_set_roots(const char* base_path);

// Guest path checks. A path is usable when it starts with a drive character ('a'-'z' or
// '@'), ':', and every further component is neither "." nor "..".
bool host_path_is_valid(const char16_t* path);
// True when the path names a drive or '@' root (no component after the colon).
bool host_path_is_root(const char16_t* path);

// Host path of a guest path under root (base or ".userdata"), with each component matched
// against what exists without regard to ASCII case. 0, or -1 when it does not fit or the
// path is not usable.
int host_build_path(const char* root, const char16_t* path, char* out, size_t size);
// Replaces path (in place) by the existing entry that matches it ignoring ASCII case.
void host_resolve_case(char* path, size_t size);

// Checks that a change of host_path (a path under ".userdata") stays inside ".userdata":
// the folder that holds it must resolve beneath the ".userdata" folder, and when
// follow_last is set (an open for writing) so must the entry itself.
// 0, or -13 after one log line naming the guest path.
int host_check_write_target(const char16_t* guest_path, const char* host_path, bool follow_last);

// The tree. Callers hold host_tree_lock().
void host_tree_lock();
void host_tree_unlock();
host_node* host_find_node(const char16_t* path);
void host_add_path(const char16_t* path);
void host_prune_node(host_node* node);
// Host path of a node under root. 0, or -1 when it does not fit.
int host_node_path(const char* root, const host_node* node, char* out, size_t size);
// Drops every node (tests mount several app folders in one process).
void host_tree_clear();
void host_tree_build();
void host_dump_tree(const host_node* root);

bool host_is_folder(uint32_t mode);

// The next entry of a host folder listing with its name in UTF-16 (libc::readdir's
// results): 0 with *entry pointing at buffer, 0 with *entry none at the end, -1 on a
// failure (a name the host encoding cannot convert included).
int host_read_dir(libc::dir* listing, fs_dirent* buffer, fs_dirent** entry);

} // namespace ruk::vm
