// Mounts, guest path translation and the guest file functions.
//
// Guest paths go through the mount table; every host operation on them is
// resolved beneath the mount's host directory, so neither ".." nor a
// symbolic link inside a mount leads out of it. Descriptors index the
// module's own table; 0, 1 and 2 stand for the host's standard streams and
// accept only read, write and status. The application tree is read-only, and
// a mount's own path cannot be renamed, replaced, removed or truncated
// (EBUSY).
//
// Host-side operations return a non-negative result or the negated host
// errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/services.h"

// Guest open flags (the console's bit values).
enum : uint32_t {
    guest_o_wronly = 0x1,
    guest_o_rdwr = 0x2,
    guest_o_append = 0x8,
    guest_o_creat = 0x200,
    guest_o_trunc = 0x400,
    guest_o_excl = 0x800,
    guest_o_directory = 0x20000,
};

// Standard mounts (/app0, /hostapp, /temp0, /download0, /data) and the key
// icons from ZARN_ICON_ROOT / ZARN_ICON_FILES. Called once by start-up.
void runtime_file_configure(const char* app0, const char* user);
// 0, or -1 (table full, prefix over 63 or host path over 511 characters;
// nothing changes). An existing prefix gets the new host path.
int runtime_file_mount(const char* prefix, const char* host);
void runtime_file_unmount(const char* prefix);
const char* runtime_file_user_dir();

int runtime_file_open(const char* guest_path, uint32_t guest_flags);
int runtime_file_close(int fd);
int64_t runtime_file_read(int fd, void* buffer, uint64_t size);
int64_t runtime_file_pread(int fd, void* buffer, uint64_t size, int64_t offset);
int64_t runtime_file_write(int fd, const void* buffer, uint64_t size);
int64_t runtime_file_lseek(int fd, int64_t offset, int whence);
// The status record is the guest's 120-byte layout.
int runtime_file_stat(const char* guest_path, void* status);
int runtime_file_fstat(int fd, void* status);
int64_t runtime_file_getdents(int fd, void* buffer, uint64_t size, int64_t* position);

// Opens rel beneath the directory dir: neither ".." nor a link leads out of
// it. A descriptor, or -errno (EACCES for such an escape). The caller adds
// O_CLOEXEC.
int openat2_beneath(int dir, const char* rel, uint64_t flags, uint64_t mode);

void runtime_file_report();
void* runtime_file_resolve(const char* import_name);
