// Shared between the file module's units: guest path translation and the
// host operations beneath a mount, the key-icon patches, and the module
// mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace guest_files {

// Guards the mount table and the descriptor table.
extern pthread_mutex_t lock;

inline constexpr size_t host_max = 2048;

// A translated path: the mount's host path, and what follows it.
struct host_path {
    char full[host_max];
    char root[512];
    const char* rest; // inside full, after the root
};

// 0, or a positive host errno (ENOENT, EACCES for a ".." component,
// ENAMETOOLONG). Takes `lock`.
int translate(const char* guest, host_path* out);
// Whether a guest path names the read-only application tree.
bool refers_to_app(const char* p);

// A descriptor for the path (O_CLOEXEC added), or -errno. Nothing below the
// mount's host path leads out of it, through ".." or a link (EACCES).
int open_beneath(const host_path& hp, int flags, mode_t mode);

// The directory holding the path's last component, resolved beneath the
// mount, and that component; for the mount's own path, AT_FDCWD and the
// host path. The caller closes it with close_parent.
struct parent_dir {
    int fd = AT_FDCWD;
    char leaf[host_max];
};
// 0 or -errno.
int open_parent(const host_path& hp, parent_dir* out);
void close_parent(const parent_dir& p);

// A path naming a mount's own host path: it is not renamed, replaced,
// removed or truncated.
bool is_mount_root(const host_path& hp);
// 0 or a positive errno.
int stat_beneath(const host_path& hp, struct stat* st);

// The key-icon patch of an application file, by its guest path, or null.
struct patch_entry;
const patch_entry* patch_for(const char* guest_path);
// Copies the patch's bytes over the n bytes read from file offset
// `position` into buffer.
void apply_patch(const patch_entry* patch, uint8_t* buffer, uint64_t position, uint64_t n);

} // namespace guest_files
