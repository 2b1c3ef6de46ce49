/*
 * Serves the guest's file calls from host files, through a table of descriptors shared by all
 * guest threads. The exported entry points pass their arguments to host-side functions that return
 * a non-negative result or a negated host errno, and convert a failure on the way out to one of
 * two guest conventions. An open fills a table slot and publishes it last; descriptor calls then
 * take a reference, use the host descriptor and drop the reference, while directory reads work
 * under `lock` instead. Calls by path are translated first and then carried out beneath the
 * mount's directory. The standard streams bypass the table.
 */
#include "runtime/file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/file_internal.h"
#include "runtime/kernel_error.h"
#include "runtime/runtime.h"
#include "runtime/runtime_options.h"

using namespace guest_files;

namespace {

// ---- directory listings ----

struct listing {
    // Names lie back to back, each with its terminator. They are found by offset and not by
    // pointer because growing the block may move it: ".", ".." and "ab" start at 0, 2 and 5.
    char* names;
    uint64_t count;
    uint64_t* offsets;
    // Guest type codes, as do_getdents copies them out: 4 for a directory, 8 for a regular file, 0
    // for anything else.
    uint8_t* types;
};

// Accepts null and a partly built listing: calloc left the members null, and free ignores null.
void free_listing(listing* l) {
    if (!l) return;
    free(l->names);
    free(l->offsets);
    free(l->types);
    free(l);
}

// Other threads may be running guest code: no exit handlers.
[[noreturn]] void listing_out_of_memory() {
    fputs("Out of memory listing directory\n", stderr);
    runtime_exit_now(1);
}

// Lists the directory behind an O_PATH descriptor, which stays open.
listing* list_directory(int dir_path) {
    // An O_PATH descriptor cannot be read from, so "." is opened again for reading. closedir later
    // closes this second descriptor and leaves dir_path to the caller.
    int fd = openat(dir_path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // fdopendir takes over the descriptor only when it succeeds, so it has to be closed by
        // hand here.
        close(fd);
        return nullptr;
    }
    auto* l = static_cast<listing*>(calloc(1, sizeof(listing)));
    size_t capacity = 64, names_capacity = 1024, names_used = 0;
    if (l) {
        l->offsets = static_cast<uint64_t*>(malloc(capacity * sizeof(uint64_t)));
        l->types = static_cast<uint8_t*>(malloc(capacity));
        l->names = static_cast<char*>(malloc(names_capacity));
    }
    // Failure of the first allocations is still reported to the caller as null, unlike failure to
    // grow further down, which ends the process.
    if (!l || !l->offsets || !l->types || !l->names) {
        free_listing(l);
        closedir(dir);
        return nullptr;
    }
    while (dirent* d = readdir(dir)) {
        const size_t len = strlen(d->d_name) + 1;
        // One capacity serves both arrays, so they must grow together: the 65th entry takes both
        // from 64 to 128.
        if (l->count == capacity) {
            capacity *= 2;
            auto* o = static_cast<uint64_t*>(realloc(l->offsets, capacity * sizeof(uint64_t)));
            if (!o) listing_out_of_memory();
            l->offsets = o;
            auto* t = static_cast<uint8_t*>(realloc(l->types, capacity));
            if (!t) listing_out_of_memory();
            l->types = t;
        }
        if (names_used + len > names_capacity) {
            // Sized from what is needed and not from the old capacity, so one step is enough for a
            // name of any length. With 1020 bytes used and 10 to add, 1030 exceeds 1024 and the
            // block becomes 2060.
            names_capacity = (names_used + len) * 2;
            auto* n = static_cast<char*>(realloc(l->names, names_capacity));
            if (!n) listing_out_of_memory();
            l->names = n;
        }
        memcpy(l->names + names_used, d->d_name, len);
        l->offsets[l->count] = names_used;
        // Symbolic links, devices and entries whose type the host file system does not supply all
        // become 0.
        l->types[l->count] = d->d_type == DT_DIR ? 4 : d->d_type == DT_REG ? 8 : 0;
        names_used += len;
        ++l->count;
    }
    closedir(dir);
    return l;
}

// ---- descriptors ----

// A slot is taken (in_use) from the moment an open reserves it until the
// last reference is dropped; the guest sees it while `open` is set. Every
// use of the host descriptor holds a reference, so a close never lets a
// transfer in flight reach a file opened later under the same host number:
// the host descriptor is closed by whoever drops the last reference.
struct file_entry {
    // Set under `lock` by do_open but cleared without it by release, hence the acquire and release
    // orders on it.
    std::atomic<uint32_t> in_use{0};
    std::atomic<uint32_t> open{0};
    // One reference belongs to the open itself and one to each operation in flight. At 0 the other
    // members are being torn down, filled in or unused, and acquire refuses the slot.
    std::atomic<int64_t> refs{0};
    // Becomes -1 for a directory, which is how acquire_file tells the two kinds apart.
    int host = 0;
    // A directory's own O_PATH descriptor, for its status: the stored guest
    // path may be cut short, and may name another directory by then.
    int dir = 0;
    // A snapshot taken at open and not refreshed; non-null marks the slot as a directory.
    listing* list = nullptr;
    // Guarded by `lock`, since seeking and reading the directory both change it.
    uint64_t position = 0; // next listing entry of a directory
    // The guest path, cut to 511 characters; it serves the read failure message and is not used to
    // find the file again.
    char path[512] = {};
    const patch_entry* patch = nullptr;
    // A regular file reads before its destination is touched (see do_read).
    bool regular = false;
    // Holds a read from the file position together with its second half, as
    // the host's own position lock holds one read: a read of another thread
    // taken between them would leave a hole in this one.
    std::mutex position_read;
};

// Guest descriptors are indices into the table. 0 to 2 are never handed out, which leaves 1021
// slots for files and directories together.
constexpr int max_files = 1024;
// All zero at compile time: the table stays in untouched zero pages until a
// slot is used, where a start-up constructor would write all 560 KiB.
constinit file_entry files[max_files];

// Totals for runtime_file_report. `missing` counts opens that ended in ENOENT, and `reads` and
// `writes` count successful calls.
std::atomic<size_t> opens{0}, reads{0}, writes{0}, missing{0};
std::atomic<uint64_t> bytes_read{0};
std::atomic<int> read_failures_told{0};
int mods_lines = 0; // guarded by lock

bool standard(int fd) {
    return fd >= 0 && fd <= 2;
}

// Drops one reference. The thread that drops the last one closes the descriptors and resets the
// slot, whether that is the closing thread or one finishing a transfer.
void release(file_entry* e) {
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (e->host >= 0) close(e->host);
    if (e->dir >= 0) close(e->dir);
    free_listing(e->list);
    e->host = -1;
    e->dir = -1;
    e->list = nullptr;
    e->patch = nullptr;
    e->regular = false;
    // Must stay last: do_open may hand the slot out again as soon as this is visible, and would
    // then have its new members overwritten by the resets above.
    e->in_use.store(0, std::memory_order_release);
}

// Returns the slot with a reference the caller must release, or null for a standard stream, a
// number out of range or a descriptor that is not open.
file_entry* acquire(int fd) {
    if (fd < 3 || fd >= max_files) return nullptr;
    file_entry* e = &files[fd];
    int64_t r = e->refs.load(std::memory_order_acquire);
    do {
        // The count is never raised from 0, which would revive a slot whose host descriptor is
        // being closed. A plain fetch_add could not refuse; the failed exchange reloads r, so this
        // test is repeated.
        if (r <= 0) return nullptr;
    } while (!e->refs.compare_exchange_weak(r, r + 1, std::memory_order_acq_rel));
    if (!e->open.load(std::memory_order_acquire)) {
        // Closed but still referenced: no longer the guest's.
        release(e);
        return nullptr;
    }
    return e;
}

// An open file (not a directory) of the table.
file_entry* acquire_file(int fd) {
    // A directory's slot has no host file, so data operations on it end in EBADF at their callers.
    file_entry* e = acquire(fd);
    if (e && e->host < 0) {
        release(e);
        return nullptr;
    }
    return e;
}

// Takes its facts as arguments and not from the slot, because the descriptor is already public by
// now and another thread may have closed it.
void trace_open(const char* p, uint32_t flags, int fd, long long size, const host_path& hp) {
    const RuntimeOptions& options = runtime_options();
    const bool file_trace = options.file_trace;
    const bool audio_trace = options.audio_trace == 1;
    if (file_trace)
        printf("File trace: open(%s, flags 0x%x) -> fd %d, %lld bytes\n", p, flags, fd, size);
    if (audio_trace && strstr(p, "sound"))
        printf("Audio trace: open(%s) -> fd %d, %lld bytes\n", p, fd, size);
    if (!options.mod_trace || !options.mods_dir) return;
    const char* mods = options.mods_dir->c_str();
    char mods_abs[PATH_MAX], file_abs[PATH_MAX];
    // Both paths are resolved to absolute form, so links and relative parts do not spoil the
    // prefix comparison. If either cannot be resolved, nothing is told.
    if (!realpath(mods, mods_abs) || !realpath(hp.full, file_abs)) return;
    const size_t n = strlen(mods_abs);
    // The character after the prefix must be a separator: with /a/mods as the directory, /a/mods/x
    // matches and /a/mods2/x does not.
    if (strncmp(file_abs, mods_abs, n) != 0 || (file_abs[n] != '/' && file_abs[n] != '\\')) return;
    pthread_mutex_lock(&lock);
    const bool tell = mods_lines < 32;
    if (tell) ++mods_lines;
    pthread_mutex_unlock(&lock);
    if (tell) printf("Mods: open %s -> %s\n", p, file_abs);
}

// Returns a guest descriptor or a negated errno. The order is: translate and check the path, list
// a directory, reserve a slot, open the host file, fill the slot, publish it. Each failure has to
// undo the steps already taken.
int do_open(const char* p, uint32_t flags) {
    const bool app = refers_to_app(p);
    // The mask covers write-only, read-write, append, truncate and exclusive (0x1, 0x2, 0x8,
    // 0x400, 0x800). Create (0x200) is left out because it is harmless on a file that exists and
    // is settled below.
    if (app && (flags & 0xC0B)) return -EROFS;
    host_path hp;
    // translate and stat_beneath give a positive errno, negated here; open_beneath gives a
    // descriptor or an errno already negated.
    if (int e = translate(p, &hp)) return -e;
    struct stat st;
    int stat_error = stat_beneath(hp, &st);
    if (app && (flags & guest_o_creat)) {
        // The file would have to be created in the read-only tree. When it exists, the create flag
        // is dropped and the open goes on as a plain read.
        if (stat_error) return -EROFS;
        flags &= ~guest_o_creat;
    }
    listing* list = nullptr;
    int dir = -1;
    if (stat_error == 0 && S_ISDIR(st.st_mode)) {
        if (flags & 3) return -EISDIR;
        // The listing is made through this descriptor, so that later status calls and the listing
        // concern the same directory even if the path changes meaning.
        dir = open_beneath(hp, O_PATH | O_DIRECTORY, 0);
        if (dir >= 0) list = list_directory(dir);
        // Covers both a directory that could not be opened and one that could not be listed; dir
        // tells which, and so whether there is something to close.
        if (!list) {
            if (dir >= 0) close(dir);
            return -EACCES;
        }
    } else if (flags & guest_o_directory) {
        if (stat_error == ENOENT) {
            missing.fetch_add(1);
            printf("Runtime: open(%s) -> not found\n", p);
            return -ENOENT;
        }
        return -ENOTDIR;
    }

    // The slot is reserved before the host file is created or truncated, so
    // a full table leaves the file as it was.
    pthread_mutex_lock(&lock);
    // Takes the lowest free slot. The search and the reservation share one hold of `lock`, or two
    // opens could choose the same slot.
    int fd = 3;
    while (fd < max_files && files[fd].in_use.load(std::memory_order_acquire))
        ++fd;
    if (fd < max_files) files[fd].in_use.store(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock);
    if (fd == max_files) {
        if (dir >= 0) close(dir);
        free_listing(list);
        return -EMFILE;
    }
    file_entry* e = &files[fd];

    int host = -1;
    if (!list) {
        // Access bits of 3 fall to the last case and open for reading and writing.
        int host_flags = (flags & 3) == 0 ? O_RDONLY : (flags & 3) == 1 ? O_WRONLY : O_RDWR;
        if (flags & guest_o_append) host_flags |= O_APPEND;
        if (flags & guest_o_creat) host_flags |= O_CREAT;
        if (flags & guest_o_trunc) host_flags |= O_TRUNC;
        if (flags & guest_o_excl) host_flags |= O_EXCL;
        host = open_beneath(hp, host_flags, S_IRUSR | S_IWUSR);
        if (host < 0) {
            // Clearing in_use is all the undoing needed: refs is still 0, so no other thread could
            // take the slot, and its members are not filled yet.
            e->in_use.store(0, std::memory_order_release);
            if (host == -ENOENT) {
                missing.fetch_add(1);
                printf("Runtime: open(%s) -> not found\n", p);
            } else {
                printf("Runtime: open(%s, flags 0x%x) -> host error %d\n", p, flags, -host);
            }
            return host;
        }
    }

    // The opened file's own status: the path's may be of another by now.
    long long size = 0;
    bool regular = false;
    if (host >= 0 && fstat(host, &st) == 0) {
        size = static_cast<long long>(st.st_size);
        regular = S_ISREG(st.st_mode);
    }
    e->host = host;
    e->regular = regular;
    e->dir = dir;
    e->list = list;
    e->position = 0;
    snprintf(e->path, sizeof e->path, "%s", p);
    e->patch = patch_for(p);
    pthread_mutex_lock(&lock);
    // The members above must be complete before this store, because acquire hands out the slot
    // once it sees a reference and `open` set. The release stores pair with the acquire loads
    // there.
    e->refs.store(1, std::memory_order_release);
    e->open.store(1, std::memory_order_release);
    opens.fetch_add(1);
    pthread_mutex_unlock(&lock);
    trace_open(p, flags, fd, size, hp);
    return fd;
}

// Closing a standard stream succeeds and leaves the host's stream open, as the runtime prints to
// it as well.
int do_close(int fd) {
    if (standard(fd)) return 0;
    if (fd < 0 || fd >= max_files) return -EBADF;
    pthread_mutex_lock(&lock);
    file_entry* e = &files[fd];
    // The exchange lets just one of two racing closes succeed; the other finds 0 and gets EBADF.
    // `lock` keeps it from happening in the middle of do_getdents.
    const bool was_open = e->open.exchange(0, std::memory_order_acq_rel);
    pthread_mutex_unlock(&lock);
    if (!was_open) return -EBADF;
    // Gives up the open's own reference. With a read in flight the host descriptor stays open
    // until that read releases the slot.
    release(e);
    return 0;
}

// Makes write-protected guest pages take their fault in guest memory before
// the host writes into them; the locked or leaves a concurrent store intact.
// The range must not wrap.
void touch_destination(void* buffer, uint64_t size) {
    // One access per page is enough, and a size of 0 touches nothing. For 0x20 bytes at 0x1FF0 the
    // loop touches 0x1FF0 and 0x2000, then stops because 0x3000 is past the end at 0x2010.
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    const uintptr_t end = start + size;
    for (uintptr_t p = start; p < end;) {
        __asm__ volatile("lock orb $0, (%0)" : : "r"(p) : "memory");
        const uintptr_t next = (p & ~uintptr_t{4095}) + 4096;
        // In the topmost page of the address space the next page address wraps to 0, and the loop
        // would start again from there.
        if (next <= p) break;
        p = next;
    }
}

// The same for the pages a write takes its bytes from.
bool touch_source(const void* buffer, uint64_t size) {
    // An empty write passes with any pointer, null included, since nothing is loaded.
    if (!size) return true;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // A range that wraps round the address space is refused; the callers turn this into EFAULT.
    if (start + size < start) return false;
    const uintptr_t end = start + size;
    for (uintptr_t p = start; p < end;) {
        uint8_t byte;
        // The loaded byte is not used; volatile keeps the load from being dropped.
        __asm__ volatile("movb (%1), %0" : "=q"(byte) : "r"(p) : "memory");
        const uintptr_t next = (p & ~uintptr_t{4095}) + 4096;
        if (next <= p) break;
        p = next;
    }
    return true;
}

// The most Linux moves in one read or write. Capping first keeps the touch loops from walking
// pages that the host would not reach anyway.
constexpr uint64_t transfer_cap = 0x7FFFF000;

void tell_read_failure(const char* kind, int fd, const char* path, uint64_t size, int64_t offset,
                       void* buffer, int error) {
    // fetch_add returns the value before the addition, so the first 50 failures are printed and
    // later ones stay silent.
    if (read_failures_told.fetch_add(1) >= 50) return;
    printf("Runtime: %s(fd %d %s, %llu bytes @%lld into %p) failed, errno %d\n", kind, fd, path,
           static_cast<unsigned long long>(size), static_cast<long long>(offset), buffer, error);
}

// One host read, positional or not.
int64_t host_read(int host, void* buffer, uint64_t size, bool positional, int64_t offset) {
    // On failure the caller looks at errno after either branch, so nothing that may change it
    // belongs between the host call and the return.
    if (positional) return compat_pread(host, buffer, size, offset);
    int64_t n;
    do
        n = ::read(host, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Reads from the file position, or from offset when positional. Returns the byte count, 0 at the
// end of the file, or a negated errno. Patches are applied to the bytes in the buffer after the
// read, so the host file is left as it is.
int64_t do_read(int fd, void* buffer, uint64_t size, bool positional, int64_t offset) {
    // Positional reads are not among what the standard streams accept.
    file_entry* e = nullptr;
    if (!standard(fd) || positional) {
        e = acquire_file(fd);
        if (!e) return -EBADF;
    }
    const uint64_t want = positional ? size : (size < transfer_cap ? size : transfer_cap);
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // touch_destination requires a range that does not wrap, so this test has to come before it.
    if (want && start + want < start) {
        if (e) release(e);
        return -EFAULT;
    }
    // A regular file is read first and touched only when its read ends
    // short: a page the host may not write ends the host's read there, so
    // the rest takes its faults and is read on, once; at the end of the file
    // that second read finds nothing. Anything else may block on a second
    // read, so its destination is touched first.
    const bool regular = e && e->regular;
    if (!regular) touch_destination(buffer, want);
    const int host = e ? e->host : fd;
    std::unique_lock<std::mutex> in_order;
    // Positional reads do not use the shared file position, so they need no ordering among
    // themselves. Other kinds of file get no second read and may block for long, so they do not
    // take the mutex either.
    if (regular && !positional) in_order = std::unique_lock{e->position_read};
    int64_t position = positional ? offset : -1;
    // Taken before the read, which moves the position: the patch needs the file offset of the
    // first byte. On a file that cannot seek it stays negative and no patch is applied.
    if (e && e->patch && !positional) position = lseek(host, 0, SEEK_CUR);
    int64_t n = host_read(host, buffer, want, positional, offset);
    // Say 10000 bytes are wanted and the host stops after 6000 at a protected page. The remaining
    // 4000 are touched and read to buffer + 6000, from offset + 6000 if positional; otherwise the
    // file position has already advanced by 6000.
    if (regular && (n >= 0 ? static_cast<uint64_t>(n) < want : errno == EFAULT)) {
        const uint64_t done = n > 0 ? static_cast<uint64_t>(n) : 0;
        uint8_t* rest = static_cast<uint8_t*>(buffer) + done;
        touch_destination(rest, want - done);
        const int64_t more =
            host_read(host, rest, want - done, positional, offset + static_cast<int64_t>(done));
        // Bytes already delivered outweigh a failure of the second read, which is then reported as
        // a short count. An error is returned only when neither read moved anything.
        if (more > 0)
            n = static_cast<int64_t>(done) + more;
        else if (more == 0 || done > 0)
            n = static_cast<int64_t>(done);
        else
            n = more;
    }
    if (in_order.owns_lock()) in_order.unlock();
    if (n < 0) {
        // Saved before the message and the release, since both make calls that may change errno.
        const int error = errno;
        tell_read_failure(positional ? "pread" : "read", fd, e ? e->path : "?", size,
                          positional ? offset : -1, buffer, error);
        if (e) release(e);
        return -error;
    }
    // Covers just the n bytes that arrived, and must come before the release: the last release
    // clears the slot's patch.
    if (n > 0 && e && e->patch && position >= 0)
        apply_patch(e->patch, static_cast<uint8_t*>(buffer), static_cast<uint64_t>(position),
                    static_cast<uint64_t>(n));
    if (e) release(e);
    reads.fetch_add(1, std::memory_order_relaxed);
    bytes_read.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return n;
}

// Writes at most transfer_cap bytes, so a larger request ends in a short count, as a partial host
// write does.
int64_t do_write(int fd, const void* buffer, uint64_t size) {
    file_entry* e = nullptr;
    if (!standard(fd)) {
        e = acquire_file(fd);
        if (!e) return -EBADF;
    }
    const uint64_t want = size < transfer_cap ? size : transfer_cap;
    if (!touch_source(buffer, want)) {
        if (e) release(e);
        return -EFAULT;
    }
    // Keep the runtime's own buffered lines ahead of the guest's bytes.
    if (!e) fflush(fd == 2 ? stderr : stdout);
    const int host = e ? e->host : fd;
    int64_t n;
    do
        n = ::write(host, buffer, want);
    while (n < 0 && errno == EINTR);
    // Kept before the release, which may close the host descriptor and so change errno.
    const int error = errno;
    if (e) release(e);
    if (n < 0) return -error;
    writes.fetch_add(1, std::memory_order_relaxed);
    return n;
}

// Standard streams have no slot, so acquire_file refuses them and they get EBADF here.
int64_t do_pwrite(int fd, const void* buffer, uint64_t size, int64_t offset) {
    file_entry* e = acquire_file(fd);
    if (!e) return -EBADF;
    if (!touch_source(buffer, size)) {
        release(e);
        return -EFAULT;
    }
    const int64_t n = compat_pwrite(e->host, buffer, size, offset);
    const int error = errno;
    release(e);
    return n < 0 ? -error : n;
}

int64_t do_lseek(int fd, int64_t offset, int whence) {
    // The cast turns negative values into large ones, so one comparison rejects both sides of 0 to
    // 2.
    if (static_cast<unsigned>(whence) > 2) return -EINVAL;
    file_entry* e = acquire(fd);
    if (!e) return -EBADF;
    int64_t result;
    if (!e->list) {
        result = lseek(e->host, offset, whence);
        if (result < 0) result = -errno;
    } else if (whence == 0 && offset >= 0) {
        // The same lock as in do_getdents, which reads and advances this index. For a directory
        // only an absolute position is accepted; one past the last entry makes the next read
        // return 0.
        pthread_mutex_lock(&lock);
        e->position = static_cast<uint64_t>(offset);
        pthread_mutex_unlock(&lock);
        result = offset;
    } else {
        result = -EINVAL;
    }
    release(e);
    return result;
}

// ---- status ----

void convert_stat(const struct stat& st, void* out) {
    // Built in a zeroed local record and copied out whole, so the gaps between the members reach
    // the guest as zeros. The destination must have room for all 120 bytes.
    uint8_t r[120] = {};
    auto put = [&](size_t at, auto value) { memcpy(r + at, &value, sizeof value); };
    put(0, static_cast<uint32_t>(st.st_dev));
    put(4, static_cast<uint32_t>(st.st_ino));
    // The guest is shown fixed permissions and not the host's: 0x41ED is octal 040755, a
    // directory, and 0x81A4 is 0100644, a regular file. Whatever is not a directory is shown as
    // the latter.
    put(8, static_cast<uint16_t>(S_ISDIR(st.st_mode) ? 0x41ED : 0x81A4));
    put(10, static_cast<uint16_t>(st.st_nlink));
    put(24, static_cast<int64_t>(st.st_atime));
    put(40, static_cast<int64_t>(st.st_mtime));
    put(56, static_cast<int64_t>(st.st_ctime));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    put(72, size);
    // Blocks of 512 bytes, rounded up from the size: 1000 bytes give 1511 / 512 = 2. Since the
    // host's own count is not used, a sparse file appears fully allocated.
    put(80, (size + 511) / 512);
    put(88, uint32_t{4096});
    put(104, static_cast<int64_t>(st.st_ctime));
    memcpy(out, r, sizeof r);
}

int do_stat(const char* p, void* status) {
    host_path hp;
    // The path is judged before the pointer, so a path that cannot be translated gives its own
    // error even when status is null.
    if (int e = translate(p, &hp)) return -e;
    if (!status) return -EFAULT;
    struct stat st;
    if (int e = stat_beneath(hp, &st)) return -e;
    convert_stat(st, status);
    return 0;
}

int do_fstat(int fd, void* status) {
    struct stat st;
    if (standard(fd)) {
        if (!status) return -EFAULT;
        if (fstat(fd, &st) != 0) return -errno;
        convert_stat(st, status);
        return 0;
    }
    file_entry* e = acquire(fd);
    if (!e) return -EBADF;
    int result = 0;
    if (!status) {
        result = -EFAULT;
    } else if (e->host >= 0) {
        result = fstat(e->host, &st) == 0 ? 0 : -errno;
    } else {
        // A directory is asked through its O_PATH descriptor, which allows fstat although it
        // cannot be read.
        result = fstat(e->dir, &st) == 0 ? 0 : -EBADF;
    }
    release(e);
    // st is a local copy by now, so no reference is held while guest memory is written.
    if (result == 0) convert_stat(st, status);
    return result;
}

// ---- directory records ----

int64_t do_getdents(int fd, void* buffer, uint64_t size, int64_t* position) {
    // Takes no reference: do_close clears `open` under this lock before it releases the slot, so
    // while `open` is seen set here the listing cannot be freed. The lock must therefore be held
    // until the last name is copied.
    pthread_mutex_lock(&lock);
    int64_t result = 0;
    file_entry* e = fd >= 3 && fd < max_files ? &files[fd] : nullptr;
    if (!e || !e->open.load(std::memory_order_acquire)) {
        result = -EBADF;
    } else if (!e->list) {
        result = -EINVAL;
    } else if (!buffer) {
        result = -EFAULT;
    } else if (size < 512) {
        // The longest record takes (8 + 255 + 1 + 7) / 8 * 8 = 264 bytes, so with this minimum at
        // least one entry fits and a result of 0 means the end of the listing.
        result = -EINVAL;
    } else {
        // The index at which this call starts, stored before the loop advances it.
        if (position) *position = static_cast<int64_t>(e->position);
        auto* out = static_cast<uint8_t*>(buffer);
        uint64_t used = 0;
        while (e->position < e->list->count) {
            const uint64_t index = e->position;
            const char* name = e->list->names + e->list->offsets[index];
            size_t len = strlen(name);
            // The length has a single byte in the record.
            if (len > 255) len = 255;
            // An 8-byte header, the name and its terminator, rounded up to a multiple of 8: "abc"
            // gives 19 / 8 * 8 = 16.
            const uint64_t record = (8 + len + 1 + 7) / 8 * 8;
            // The entry stays for the next call, since the position has not moved past it.
            if (used + record > size) break;
            uint8_t* r = out + used;
            // Supplies the name's terminator and the padding, which are not written separately
            // below.
            memset(r, 0, record);
            // A number made from the index, starting at 1 so that no entry carries 0. It is not
            // the inode number that a status call reports.
            const uint32_t number = static_cast<uint32_t>(index + 1);
            const uint16_t length = static_cast<uint16_t>(record);
            memcpy(r, &number, 4);
            memcpy(r + 4, &length, 2);
            r[6] = e->list->types[index];
            r[7] = static_cast<uint8_t>(len);
            memcpy(r + 8, name, len);
            used += record;
            ++e->position;
        }
        result = static_cast<int64_t>(used);
    }
    pthread_mutex_unlock(&lock);
    return result;
}

// ---- changes by path ----

int do_rename(const char* from, const char* to) {
    if (refers_to_app(from) || refers_to_app(to)) return -EROFS;
    host_path a, b;
    if (int e = translate(from, &a)) return -e;
    if (int e = translate(to, &b)) return -e;
    if (is_mount_root(a) || is_mount_root(b)) return -EBUSY;
    parent_dir pa, pb;
    // open_parent returns an errno that is already negated, unlike translate, so it is passed on
    // unchanged.
    if (int e = open_parent(a, &pa)) return e;
    if (int e = open_parent(b, &pb)) {
        close_parent(pa);
        return e;
    }
    // Works on the two parent directories already opened and the last path components, so the
    // earlier parts of the paths are not resolved again.
    const int r = renameat(pa.fd, pa.leaf, pb.fd, pb.leaf);
    const int error = errno;
    close_parent(pa);
    close_parent(pb);
    return r == 0 ? 0 : -error;
}

int do_truncate(const char* p, int64_t length) {
    if (refers_to_app(p)) return -EROFS;
    host_path hp;
    if (int e = translate(p, &hp)) return -e;
    if (is_mount_root(hp)) return -EBUSY;
    // Truncates through a descriptor opened beneath the mount, as a truncate by host path would
    // resolve the path again without that limit. There is no create flag, so an absent file fails
    // here.
    int fd = open_beneath(hp, O_RDWR, 0);
    if (fd < 0) return fd;
    const int r = ftruncate(fd, length);
    const int error = errno;
    close(fd);
    return r == 0 ? 0 : -error;
}

enum class name_op { mkdir, rmdir, unlink };

int do_name_op(const char* p, name_op op) {
    if (refers_to_app(p)) return -EROFS;
    host_path hp;
    if (int e = translate(p, &hp)) return -e;
    // Making a directory cannot remove the mount's own, so mkdir is let through to the host's
    // answer.
    if (op != name_op::mkdir && is_mount_root(hp)) return -EBUSY;
    parent_dir parent;
    if (int e = open_parent(hp, &parent)) return e;
    int r;
    switch (op) {
    case name_op::mkdir:
        // The host's umask narrows this mode; the guest's own mode argument is not passed this
        // far.
        r = mkdirat(parent.fd, parent.leaf, 0777);
        break;
    case name_op::rmdir:
        // With this flag unlinkat removes only directories, and without it, in the default case,
        // it refuses them.
        r = unlinkat(parent.fd, parent.leaf, AT_REMOVEDIR);
        break;
    default:
        r = unlinkat(parent.fd, parent.leaf, 0);
        break;
    }
    const int error = errno;
    close_parent(parent);
    return r == 0 ? 0 : -error;
}

int do_ftruncate(int fd, int64_t length) {
    file_entry* e = acquire_file(fd);
    if (!e) return -EBADF;
    const int r = ftruncate(e->host, length);
    const int error = errno;
    release(e);
    return r == 0 ? 0 : -error;
}

int do_fsync(int fd) {
    file_entry* e = acquire_file(fd);
    if (!e) return -EBADF;
    const int r = fsync(e->host);
    const int error = errno;
    release(e);
    return r == 0 ? 0 : -error;
}

int do_access(const char* p, int mode) {
    host_path hp;
    if (int e = translate(p, &hp)) return -e;
    int fd = open_beneath(hp, O_PATH, 0);
    if (fd < 0) return fd;
    // The empty path with AT_EMPTY_PATH asks about the opened file itself, so the check concerns
    // the file that was resolved beneath the mount. The mask keeps read (4) and write (2) and
    // drops execute (1): mode 7 becomes 6, and mode 1 becomes a test for existence.
    const long r = syscall(SYS_faccessat2, fd, "", mode & 6, AT_EMPTY_PATH);
    const int error = errno;
    close(fd);
    return r == 0 ? 0 : -error;
}

int do_reachable(const char* p) {
    host_path hp;
    if (int e = translate(p, &hp)) return -e;
    struct stat st;
    return -stat_beneath(hp, &st);
}

// ---- guest conventions ----

// Host-side results carry the host errno negated.
int64_t console(int64_t r) {
    // The sce_ and px_ wrappers run the same operations and differ in this conversion alone. The
    // negated errno is made positive before it is handed on.
    return r >= 0 ? r : host_result(static_cast<int>(-r));
}

int64_t posix(int64_t r) {
    return r >= 0 ? r : host_posix_fail(static_cast<int>(-r));
}

// The third argument is ignored: a file that do_open creates gets owner read and write whatever
// the guest asked for.
int64_t sce_open(const char* p, uint32_t f, int32_t) {
    return console(do_open(p, f));
}
int64_t px_open(const char* p, uint32_t f, int32_t) {
    return posix(do_open(p, f));
}
int64_t sce_close(int32_t fd) {
    return console(do_close(fd));
}
int64_t px_close(int32_t fd) {
    return posix(do_close(fd));
}
int64_t sce_read(int32_t fd, void* b, uint64_t n) {
    return console(do_read(fd, b, n, false, 0));
}
int64_t px_read(int32_t fd, void* b, uint64_t n) {
    return posix(do_read(fd, b, n, false, 0));
}
int64_t sce_pread(int32_t fd, void* b, uint64_t n, int64_t o) {
    return console(do_read(fd, b, n, true, o));
}
int64_t px_pread(int32_t fd, void* b, uint64_t n, int64_t o) {
    return posix(do_read(fd, b, n, true, o));
}
int64_t sce_write(int32_t fd, const void* b, uint64_t n) {
    return console(do_write(fd, b, n));
}
int64_t px_write(int32_t fd, const void* b, uint64_t n) {
    return posix(do_write(fd, b, n));
}
int64_t sce_pwrite(int32_t fd, const void* b, uint64_t n, int64_t o) {
    return console(do_pwrite(fd, b, n, o));
}
int64_t px_pwrite(int32_t fd, const void* b, uint64_t n, int64_t o) {
    return posix(do_pwrite(fd, b, n, o));
}
int64_t sce_lseek(int32_t fd, int64_t o, int32_t w) {
    return console(do_lseek(fd, o, w));
}
int64_t px_lseek(int32_t fd, int64_t o, int32_t w) {
    return posix(do_lseek(fd, o, w));
}
int64_t sce_fstat(int32_t fd, void* s) {
    return console(do_fstat(fd, s));
}
int64_t px_fstat(int32_t fd, void* s) {
    return posix(do_fstat(fd, s));
}
int64_t sce_stat(const char* p, void* s) {
    return console(do_stat(p, s));
}
int64_t px_stat(const char* p, void* s) {
    return posix(do_stat(p, s));
}
int64_t sce_getdents(int32_t fd, void* b, uint64_t n, int64_t* pos) {
    return console(do_getdents(fd, b, n, pos));
}
int64_t px_getdents(int32_t fd, void* b, uint64_t n, int64_t* pos) {
    return posix(do_getdents(fd, b, n, pos));
}
int64_t sce_rename(const char* a, const char* b) {
    return console(do_rename(a, b));
}
int64_t px_rename(const char* a, const char* b) {
    return posix(do_rename(a, b));
}
int64_t sce_ftruncate(int32_t fd, int64_t n) {
    return console(do_ftruncate(fd, n));
}
int64_t px_ftruncate(int32_t fd, int64_t n) {
    return posix(do_ftruncate(fd, n));
}
int64_t sce_truncate(const char* p, int64_t n) {
    return console(do_truncate(p, n));
}
int64_t px_truncate(const char* p, int64_t n) {
    return posix(do_truncate(p, n));
}
int64_t sce_fsync(int32_t fd) {
    return console(do_fsync(fd));
}
int64_t px_fsync(int32_t fd) {
    return posix(do_fsync(fd));
}
int64_t px_access(const char* p, int32_t mode) {
    return posix(do_access(p, mode));
}
int64_t sce_reachable(const char* p) {
    return console(do_reachable(p));
}
int64_t sce_mkdir(const char* p, int32_t) {
    return console(do_name_op(p, name_op::mkdir));
}
int64_t px_mkdir(const char* p, int32_t) {
    return posix(do_name_op(p, name_op::mkdir));
}
int64_t sce_rmdir(const char* p) {
    return console(do_name_op(p, name_op::rmdir));
}
int64_t px_rmdir(const char* p) {
    return posix(do_name_op(p, name_op::rmdir));
}
int64_t sce_unlink(const char* p) {
    return console(do_name_op(p, name_op::unlink));
}
int64_t px_unlink(const char* p) {
    return posix(do_name_op(p, name_op::unlink));
}

// Several names may share a handler, as open and _open do. A handler's signature has to match what
// the guest passes, because export_fn entries are reached by name and not by a typed call.
runtime_export exports[] = {
    {"libkernel", "sceKernelOpen", export_fn(sce_open)},
    {"libkernel", "open", export_fn(px_open)},
    {"libkernel", "_open", export_fn(px_open)},
    {"libkernel", "sceKernelClose", export_fn(sce_close)},
    {"libkernel", "close", export_fn(px_close)},
    {"libkernel", "_close", export_fn(px_close)},
    {"libkernel", "sceKernelRead", export_fn(sce_read)},
    {"libkernel", "read", export_fn(px_read)},
    {"libkernel", "_read", export_fn(px_read)},
    {"libkernel", "sceKernelPread", export_fn(sce_pread)},
    {"libkernel", "pread", export_fn(px_pread)},
    {"libkernel", "sceKernelWrite", export_fn(sce_write)},
    {"libkernel", "write", export_fn(px_write)},
    {"libkernel", "_write", export_fn(px_write)},
    {"libkernel", "sceKernelPwrite", export_fn(sce_pwrite)},
    {"libkernel", "pwrite", export_fn(px_pwrite)},
    {"libkernel", "sceKernelLseek", export_fn(sce_lseek)},
    {"libkernel", "lseek", export_fn(px_lseek)},
    {"libkernel", "sceKernelFstat", export_fn(sce_fstat)},
    {"libkernel", "fstat", export_fn(px_fstat)},
    {"libkernel", "sceKernelStat", export_fn(sce_stat)},
    {"libkernel", "stat", export_fn(px_stat)},
    {"libkernel", "sceKernelGetdirentries", export_fn(sce_getdents)},
    {"libkernel", "getdirentries", export_fn(px_getdents)},
    {"libkernel", "sceKernelRename", export_fn(sce_rename)},
    {"libkernel", "rename", export_fn(px_rename)},
    {"libkernel", "sceKernelFtruncate", export_fn(sce_ftruncate)},
    {"libkernel", "ftruncate", export_fn(px_ftruncate)},
    {"libkernel", "sceKernelTruncate", export_fn(sce_truncate)},
    {"libkernel", "truncate", export_fn(px_truncate)},
    {"libkernel", "sceKernelFsync", export_fn(sce_fsync)},
    {"libkernel", "fsync", export_fn(px_fsync)},
    {"libkernel", "access", export_fn(px_access)},
    {"libkernel", "sceKernelCheckReachability", export_fn(sce_reachable)},
    {"libkernel", "sceKernelMkdir", export_fn(sce_mkdir)},
    {"libkernel", "mkdir", export_fn(px_mkdir)},
    {"libkernel", "sceKernelRmdir", export_fn(sce_rmdir)},
    {"libkernel", "rmdir", export_fn(px_rmdir)},
    {"libkernel", "sceKernelUnlink", export_fn(sce_unlink)},
    {"libkernel", "unlink", export_fn(px_unlink)},
};
// The count is taken from the array, so a new row needs no other change.
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

// These functions give the runtime the raw result, a negated host errno on failure, without either
// guest conversion.
int runtime_file_open(const char* guest_path, uint32_t guest_flags) {
    return do_open(guest_path, guest_flags);
}
int runtime_file_close(int fd) {
    return do_close(fd);
}
int64_t runtime_file_read(int fd, void* buffer, uint64_t size) {
    return do_read(fd, buffer, size, false, 0);
}
int64_t runtime_file_pread(int fd, void* buffer, uint64_t size, int64_t offset) {
    return do_read(fd, buffer, size, true, offset);
}
int64_t runtime_file_write(int fd, const void* buffer, uint64_t size) {
    return do_write(fd, buffer, size);
}
int64_t runtime_file_lseek(int fd, int64_t offset, int whence) {
    return do_lseek(fd, offset, whence);
}
int runtime_file_stat(const char* guest_path, void* status) {
    return do_stat(guest_path, status);
}
int runtime_file_fstat(int fd, void* status) {
    return do_fstat(fd, status);
}
int64_t runtime_file_getdents(int fd, void* buffer, uint64_t size, int64_t* position) {
    return do_getdents(fd, buffer, size, position);
}

void runtime_file_report() {
    // Each counter is loaded on its own, so with guest threads still running the figures may not
    // belong to one moment. Opened directories are counted among the files.
    printf("Runtime: files opened=%zu, reads=%zu (%llu bytes), writes=%zu, not found=%zu\n",
           opens.load(), reads.load(), static_cast<unsigned long long>(bytes_read.load()),
           writes.load(), missing.load());
}

void* runtime_file_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
