// Host entries beneath a root. Every host file or folder the back ends open, create, list,
// query, move or delete for the guest lies inside one of the app's own folders (its base
// folder, ".userdata", the legacy image's host folders). A host path is resolved one
// component after the other from its root, and nothing may lead out: no "..", no absolute
// symbolic link, no link whose target leaves the root. The app's own roots are never
// followed: neither the root's last component (".userdata" itself) nor the entry right
// below the root (a drive's folder "c", "config.txt", "user.reg") may be a link, and what
// lies below that entry resolves beneath it. A relative link further down that stays
// inside is followed.
//
// Paths are host paths that begin with the root's own text ("<root>/rest"); a path that
// does not is refused. Failures return -1 with the host's errno set and the guest errno
// (ruk::libc) set to its mapping; a path that leads out of its root fails with EACCES.
#pragma once

#include "vm/fs/fs_types.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>

namespace ruk::vm {

// Opens host_path beneath root with the host's open flags (O_CLOEXEC is added). The
// descriptor, or -1.
int host_beneath_open(const char* root, const char* host_path, int flags, unsigned mode = 0666);

// The root folder itself, its last component not followed: an O_PATH descriptor, or -1
// (EACCES for a root that is a link).
int host_beneath_open_root(const char* root);

// Makes the folder host_path beneath root (the folder that holds it resolved as an open
// resolves it, the new name never followed): 0, or -1 (EEXIST when it exists).
int host_beneath_mkdir(const char* root, const char* host_path, unsigned mode = 0777);

// 0 when host_path names an entry that resolves beneath root; -1 otherwise (ENOENT for a
// missing entry, EACCES for one that leads out).
int host_beneath_check(const char* root, const char* host_path);

// The status of the entry host_path names, resolved beneath root (links followed as an open
// follows them), as libc::stat gives it: 0, or -1. The host errno is EACCES for an entry that
// leads out (as host_beneath_check gives it), EPERM for an entry of a type the file layer
// does not serve.
int host_beneath_stat(const char* root, const char* host_path, fs_stat* out);

// 0 when the folder that holds host_path's last component resolves beneath root, so that
// a change of the entry itself (made, removed or moved; never followed) stays inside.
int host_beneath_check_parent(const char* root, const char* host_path);

// The device and inode of the folder host_path, resolved beneath root: 0, or -1.
int host_beneath_folder_identity(const char* root, const char* host_path, uint64_t* device, uint64_t* inode);

// True when host_path is itself a symbolic link that does not resolve beneath root (it
// leads out, or nowhere). Listings leave such entries out.
bool host_beneath_link_leads_out(const char* root, const char* host_path);

// An fopen of host_path beneath root ("rb", "wb", "ab", "r+b", "w+b", "a+b" and their
// "rb+" spellings). The stream, or none.
FILE* host_beneath_fopen(const char* root, const char* host_path, const char* mode);

// Folders below a drive's folder that a mount-time scan descends into; a deeper folder
// shows, its content does not.
constexpr uint32_t HOST_SCAN_DEPTH_MAX = 64;

// The folders one scan has entered, by device and inode: a folder reached again through a
// link is not listed a second time.
using host_visited_folders = std::set<std::pair<uint64_t, uint64_t>>;

// True when a scan at `depth` may list the folder host_path: it resolves beneath root, the
// scan has not entered it before (it is recorded now), and it lies no deeper than
// HOST_SCAN_DEPTH_MAX (a deeper one is logged).
bool host_scan_enter(const char* root, const char* host_path, host_visited_folders* visited, uint32_t depth);

// Logs one E line for each of the app folder's own roots (".userdata", ".cache", the
// drives' folders "c" and "q", "user.reg", "config.txt") that is a symbolic link: every
// access of the file layer through it is refused.
void host_beneath_report_linked_roots(const char* base_path);

// Hosts without openat2 resolve by a walk that follows no link at all. Tests force it.
void host_beneath_force_walk(bool force);

} // namespace ruk::vm
