// Host compatibility layer: host error numbers from operating-
// system error codes, positioned transfers that never move the descriptor's
// position, the local offset from UTC, random bytes, precise sleeps, removal
// of a directory tree and CPU times. Also the Vulkan smoke test run by
// --vulkan-only. Every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <ctime>

// The table of operating-system (Windows) error codes, kept as a pure
// function. The result is a symbolic host errno constant with the meaning the
// table gives (ENOENT, EACCES, ...), never the table's raw number; unknown
// codes give EIO, 0 and 38 (end of file) give 0.
int compat_errno_from_win32(uint32_t code);

// Positioned read / write in pieces of at most 1 GiB at offset + bytes done;
// stops after a short piece. Returns the bytes transferred, or -1 with errno
// set (EBADF for a descriptor that is not open, EINVAL for a negative
// offset). A failure after some bytes returns the bytes done. The
// descriptor's file position is never moved.
int64_t compat_pread(int fd, void* buf, uint64_t len, int64_t offset);
int64_t compat_pwrite(int fd, const void* buf, uint64_t len, int64_t offset);

// Seconds east of UTC at calendar time t (local time minus UTC, daylight
// saving included); 0 when the conversion fails.
long compat_utc_offset(int64_t t);

// Fills the buffer with random bytes from the kernel in pieces of at most
// 256 MiB. 0, or -1 with errno set when the generator fails.
int compat_random(void* buf, uint64_t len);

// 0 yields the processor; otherwise sleeps at least the time rounded up to
// 100 ns units (absolute monotonic deadline, retried after signals). The
// calling thread's timer slack is set to 1 ns on its first sleep.
void compat_sleep_ns(uint64_t ns);
// The monotonic deadline of a sleep of ns (above 0) begun at now: now plus
// ns rounded up to whole 100 ns units, nanoseconds normalised.
timespec compat_sleep_deadline(const timespec& now, uint64_t ns);

// Removes a file, a link or a whole directory tree. A path that does not
// exist gives 0. A link to a directory is removed as a link (its target is
// left alone). Directories without owner write/search permission inside the
// tree are made writable before they are emptied. 0, or -1 with errno set
// (the first failure) when the path or any entry could not be removed.
// The walk keeps its state on the heap, not on the stack.
int compat_remove_tree(const char* path);

// User and system CPU time in microseconds of the calling thread (thread
// nonzero) or of the whole process. Either out-parameter may be null.
// 0, or -1 with errno set.
int compat_cpu_times(int thread, uint64_t* user_us, uint64_t* sys_us);

// The Vulkan smoke test: 0 when a fill submitted to the first device reads
// back correctly, 1 otherwise (with the messages of --vulkan-only).
int vulkan_smoke();
