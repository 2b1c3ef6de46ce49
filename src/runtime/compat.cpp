/*
 * Carries out host services for the runtime on Linux calls: error translation, file transfers at
 * an offset, random bytes, sleeps, tree removal and CPU times. The functions keep no state of
 * their own between calls. Transfers, random bytes, tree removal and CPU times report failure as
 * -1 with errno set, so a cleanup call that could overwrite errno must not come between the
 * failure and the return. Transfers and random requests share one loop shape: a bounded piece, a
 * retry after EINTR, then an advance by the bytes really moved. compat_sleep_ns takes its wake-up
 * time from compat_sleep_deadline, and compat_remove_tree relies on the two directory helpers
 * before it.
 */
#include "runtime/compat.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/precise_time.h"

// Several codes fold into one errno, so the mapping cannot be reversed: 5, 19, 32 and 33 all come
// back as EACCES.
int compat_errno_from_win32(uint32_t code) {
    switch (code) {
    case 0:  // success
    case 38: // end of file
        return 0;
    case 2:
    case 3:
    case 15:
    case 53:
    case 67:
    case 123:
        return ENOENT;
    case 4:
        return EMFILE;
    case 5:
    case 19:
    case 32:
    case 33:
        return EACCES;
    case 6:
        return EBADF;
    case 8:
    case 14:
    case 1455:
        return ENOMEM;
    case 39:
    case 112:
        return ENOSPC;
    case 80:
    case 183:
        return EEXIST;
    case 87:
    case 131:
        return EINVAL;
    case 111:
    case 206:
        return ENAMETOOLONG;
    case 145:
        return ENOTEMPTY;
    case 267:
        return ENOTDIR;
    case 998:
        return EFAULT;
    default:
        return EIO;
    }
}

namespace {

constexpr uint64_t transfer_piece = 0x40000000; // 1 GiB

// pread and pwrite never move the descriptor's position, so the
// "remember the position and put it back" has nothing left to do here.
template <typename Buffer, typename Transfer>
int64_t positioned(int fd, Buffer buf, uint64_t len, int64_t offset, Transfer transfer) {
    // F_GETFD only reads the descriptor's flags, so a closed descriptor is reported even when len
    // is 0 and the loop never runs.
    if (fd < 0 || fcntl(fd, F_GETFD) == -1) {
        errno = EBADF;
        return -1;
    }
    // Must come before the loop: with offset at least 0, INT64_MAX - offset cannot overflow and
    // its cast to unsigned keeps its value.
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The count is returned as int64_t, so a larger request is capped to what the result can
    // express.
    if (len > static_cast<uint64_t>(INT64_MAX)) len = INT64_MAX;
    uint64_t done = 0;
    while (done < len) {
        if (done > static_cast<uint64_t>(INT64_MAX - offset)) { // offset + done would wrap
            if (done) break;
            errno = EINVAL;
            return -1;
        }
        // A request of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB, each at offset + done.
        uint64_t piece = len - done < transfer_piece ? len - done : transfer_piece;
        ssize_t n = transfer(fd, buf + done, piece, static_cast<off_t>(offset + done));
        if (n < 0) {
            // Nothing was moved by an interrupted call, so the same piece is tried again with done
            // unchanged.
            if (errno == EINTR) continue;
            if (done) break;
            return -1;
        }
        done += static_cast<uint64_t>(n);
        if (static_cast<uint64_t>(n) < piece) break; // short piece: end of file or full
    }
    return static_cast<int64_t>(done);
}

} // namespace

int64_t compat_pread(int fd, void* buf, uint64_t len, int64_t offset) {
    return positioned(fd, static_cast<char*>(buf), len, offset,
                      [](int f, char* p, uint64_t n, off_t o) { return ::pread(f, p, n, o); });
}

int64_t compat_pwrite(int fd, const void* buf, uint64_t len, int64_t offset) {
    return positioned(
        fd, static_cast<const char*>(buf), len, offset,
        [](int f, const char* p, uint64_t n, off_t o) { return ::pwrite(f, p, n, o); });
}

// The answer follows the process's time zone at the instant t, not now: for a zone two hours ahead
// of UTC it is 7200.
long compat_utc_offset(int64_t t) {
    time_t when = static_cast<time_t>(t);
    struct tm local;
    if (!localtime_r(&when, &local)) return 0;
    return local.tm_gmtoff;
}

int compat_random(void* buf, uint64_t len) {
    constexpr uint64_t random_piece = 0x10000000; // 256 MiB
    auto* p = static_cast<unsigned char*>(buf);
    uint64_t done = 0;
    while (done < len) {
        uint64_t piece = len - done < random_piece ? len - done : random_piece;
        // With flags 0 the call waits until the kernel's generator has been seeded instead of
        // failing early.
        ssize_t n = getrandom(p + done, piece, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<uint64_t>(n); // short reads (large requests) continue
    }
    return 0;
}

timespec compat_sleep_deadline(const timespec& now, uint64_t ns) {
    // 150 ns is 1 whole unit plus a remainder, so 2 units or 200 ns. Testing the remainder, rather
    // than adding 99 first, keeps values near UINT64_MAX from wrapping.
    const uint64_t units = ns / 100 + (ns % 100 != 0); // 100 ns timer units, rounded up
    timespec due = now;
    due.tv_sec += static_cast<time_t>(units / 10000000);
    due.tv_nsec += static_cast<long>(units % 10000000) * 100;
    // Both parts are below one second, so one carry is enough: 999999900 + 200 gives 1000000100,
    // which becomes 100 ns and one more second.
    if (due.tv_nsec >= 1000000000L) {
        due.tv_nsec -= 1000000000L;
        due.tv_sec += 1;
    }
    return due;
}

void compat_sleep_ns(uint64_t ns) {
    if (ns == 0) {
        sched_yield();
        return;
    }
    platform::reduce_timer_slack();
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        // The deadline is fixed once, before the loop. A retry after a signal waits for the same
        // instant, so interruptions do not lengthen the sleep.
        const struct timespec due = compat_sleep_deadline(now, ns);
        int rc;
        do {
            // clock_nanosleep returns the error number itself and leaves errno alone, hence the
            // test on rc.
            rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        } while (rc == EINTR);
        if (rc == 0) return;
    }
    // No timer: the time rounded up to whole milliseconds.
    const uint64_t ms = ns / 1000000 + (ns % 1000000 != 0);
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // This sleep is relative, so nanosleep writes the time still to go back into left and the next
    // round continues from there.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

namespace {

// Gives the owner read, write and search permission on a directory so that
// its entries can be listed and removed (no effect for root, harmless).
void make_directory_writable(const std::string& path, mode_t mode) {
    // The mask drops the file type bits and keeps the rest: 0555 becomes 0755. A failed chmod is
    // not reported here; the later open or removal shows the effect.
    if ((mode & S_IRWXU) != S_IRWXU) chmod(path.c_str(), (mode & 07777) | S_IRWXU);
}

DIR* open_directory(const std::string& path) {
    // O_NOFOLLOW: a directory swapped for a link after lstat is not followed.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // close may change errno, and the caller records the reason fdopendir failed.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return dir;
}

// One directory still being emptied. A null dir means it could not be opened; the frame then goes
// straight to rmdir.
struct walk_frame {
    std::string path;
    DIR* dir;
};

} // namespace

int compat_remove_tree(const char* path) {
    struct stat st;
    // lstat looks at the entry itself, so a link is seen as a link and falls to the unlink below.
    if (lstat(path, &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
    // Not a plain directory (links to directories included): remove the entry.
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 ? 0 : -1;

    int first_error = 0;
    // Later failures do not replace the first one. EIO stands in for a zero errno, so a recorded
    // failure is never mistaken for success.
    auto remember = [&first_error](int error) {
        if (!first_error) first_error = error ? error : EIO;
    };

    // Depth-first walk with an explicit stack: deep trees cost heap, not
    // stack (the caller may be on a guest thread's stack).
    std::vector<walk_frame> stack;
    make_directory_writable(path, st.st_mode);
    DIR* top = open_directory(path);
    if (!top) remember(errno);
    stack.push_back({path, top});
    while (!stack.empty()) {
        walk_frame& frame = stack.back();
        struct dirent* entry = nullptr;
        if (frame.dir) {
            // readdir returns null both at the end and on failure; only errno tells them apart, so
            // it is cleared before the call.
            errno = 0;
            entry = readdir(frame.dir);
            if (!entry && errno) remember(errno);
        }
        // The directory is exhausted or unreadable. Its children were pushed above it and popped
        // first, so rmdir finds it empty unless something in it could not be removed.
        if (!entry) {
            if (frame.dir) closedir(frame.dir);
            if (rmdir(frame.path.c_str()) != 0) remember(errno);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        // Following these two entries would send the walk back into the same directory or up out
        // of the tree.
        if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
        std::string child = frame.path + "/" + name;
        struct stat cst;
        if (lstat(child.c_str(), &cst) != 0) {
            if (errno != ENOENT) remember(errno);
            continue;
        }
        if (S_ISDIR(cst.st_mode)) {
            make_directory_writable(child, cst.st_mode);
            DIR* dir = open_directory(child);
            if (!dir) remember(errno);                // rmdir below still tries (and reports)
            stack.push_back({std::move(child), dir}); // frame is invalid from here
            continue;
        }
        // An entry that vanished since it was listed counts as removed.
        if (unlink(child.c_str()) != 0 && errno != ENOENT) remember(errno);
    }
    if (first_error) {
        // The calls made after the failure may have changed errno, so the first error is put back
        // last.
        errno = first_error;
        return -1;
    }
    return 0;
}

int compat_cpu_times(int thread, uint64_t* user_us, uint64_t* sys_us) {
    struct rusage usage;
    if (getrusage(thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage) != 0) return -1;
    if (user_us)
        *user_us = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000u +
                   static_cast<uint64_t>(usage.ru_utime.tv_usec);
    if (sys_us)
        *sys_us = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000u +
                  static_cast<uint64_t>(usage.ru_stime.tv_usec);
    return 0;
}
