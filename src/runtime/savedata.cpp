/*
 * Serves the guest's save data calls from directories under the user directory, laid out as
 * savedata/user/title/name with a name.sce_sys directory beside each save for its record and icon.
 * Mounting checks the request, creates what is missing, maps a guest mount point to the host
 * directory and remembers it in one of 16 slots; the parameter, icon and unmount calls find their
 * save again through that slot. A separate memory area is one file per user and title, opened by
 * set-up and then read and written by offset. `lock` guards the slots and the memory state. Save
 * and title names are checked before they enter a path, and most files are opened relative to a
 * directory descriptor.
 */
#include "runtime/savedata.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/title_id.h"
#include "runtime/compat.h"
#include "runtime/exports.h"
#include "runtime/file.h"
#include "runtime/guest_copy.h"

namespace {

// The codes the guest sees; each is negative as a 32-bit signed value, while success is 0.
constexpr int32_t save_bad = static_cast<int32_t>(0x809F0000);
constexpr int32_t save_uninitialized = static_cast<int32_t>(0x809F0001);
constexpr int32_t save_not_mounted = static_cast<int32_t>(0x809F0004);
constexpr int32_t save_exists = static_cast<int32_t>(0x809F0007);
constexpr int32_t save_not_found = static_cast<int32_t>(0x809F0008);
constexpr int32_t save_host_error = static_cast<int32_t>(0x809F000B);
constexpr int32_t save_slots_full = static_cast<int32_t>(0x809F000C);
constexpr int32_t save_busy = static_cast<int32_t>(0x809F000D);
constexpr int32_t save_negative_user = static_cast<int32_t>(0x809F0011);
constexpr int32_t save_no_memory = static_cast<int32_t>(0x809F0012);

// Also bounds the mount point's number: /savedata0 to /savedata15.
constexpr size_t slot_count = 16;
constexpr size_t path_size = 700;
constexpr size_t name_field = 32;     // the guest's directory-name record
constexpr size_t title_id_field = 16; // the guest's title-id record
constexpr size_t mount_point_field = 16;
// The host's file-resizing call takes a 32-bit signed size.
constexpr uint64_t memory_size_limit = 0x7FFFFFFF;
// Where the 8-byte modification time lies in a parameter record.
constexpr size_t param_time_offset = 1288;

constexpr uint32_t mode_read_only = 0x1;
constexpr uint32_t mode_create = 0x4;
constexpr uint32_t mode_create_if_absent = 0x20;

// Paths below are relative to the user directory.
struct mount_slot {
    // The slot's index is the number in its mount point. Both paths mean something only while
    // in_use is set, as unmounting clears only that flag.
    int in_use;
    char save[path_size];
    char system[path_size];
};

// Guards slots, memory_size and memory_dir. It also keeps write_param's callers apart, since they
// share one temporary file name.
std::mutex lock;
mount_slot slots[slot_count];
uint64_t memory_size = 0;
int memory_dir = -1; // the memory directory, opened by the last set-up

// Atomic because the calls test it before they take the lock.
std::atomic<bool> initialized{false};
char title_id[16] = "UNKNOWN";
std::atomic<size_t> mounts_done{0};
std::atomic<size_t> memory_writes{0};

// A field of a record the guest hands in; zero where the guest may not read.
template <typename T> T field(const void* record, size_t offset) {
    T value{};
    if (!guest_read(&value, reinterpret_cast<uint64_t>(record) + offset, sizeof value)) return T{};
    return value;
}

// False when the guest memory cannot be written.
bool put(void* to, const void* bytes, size_t size) {
    return guest_write(reinterpret_cast<uint64_t>(to), bytes, size);
}

// A save name: 1 to 31 characters, no separator, not hidden, no "..", and
// not another save's system directory.
bool name_ok(const char* name) {
    if (!name) return false;
    // The scan is bounded by the field, so an unterminated name comes out as 32 and is refused.
    const size_t n = strnlen(name, name_field);
    if (n == 0 || n >= name_field) return false;
    if (name[0] == '.' || name[0] == '/' || name[0] == '\\') return false;
    // Starts at 1 because the first character is already checked, which also lets the dot test
    // look one back: "a.b" passes and "a..b" does not.
    for (size_t i = 1; i < n; ++i) {
        if (name[i] == '/' || name[i] == '\\') return false;
        if (name[i] == '.' && name[i - 1] == '.') return false;
    }
    static const char system_suffix[] = ".sce_sys";
    // Eight characters. Without this test a save called "x.sce_sys" would share a directory with
    // the system files of save "x".
    const size_t s = sizeof system_suffix - 1;
    return !(n >= s && memcmp(name + n - s, system_suffix, s) == 0);
}

// The title id a guest call names: its own when given, else the configured
// one. An id outside the rule is refused, never replaced: another id would
// lead to another title's saves.
bool title_of(const char* given, char out[16]) {
    if (!given || !*given) {
        memcpy(out, title_id, sizeof title_id);
        return true;
    }
    const size_t n = strnlen(given, title_id_field);
    // At most 15 characters pass, which leaves room in out for the terminator.
    if (n >= title_id_field || !platform::title_id_valid(given, n)) return false;
    memcpy(out, given, n);
    out[n] = '\0';
    return true;
}

// Every host path the module makes fits its buffer or is refused.
template <size_t N>
__attribute__((format(printf, 2, 3))) bool format(char (&out)[N], const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(out, N, fmt, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so a result of N or more means the text was cut.
    return n >= 0 && static_cast<size_t>(n) < N;
}

// The user directory, made when missing as start-up does; -errno on failure.
int open_root() {
    const char* root = runtime_file_user_dir();
    // The result is ignored because the directory normally exists; the open below decides.
    mkdir(root, 0777);
    // An O_PATH descriptor only anchors later lookups; it cannot list or read the directory.
    const int fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int open_dir_beneath(int dir, const char* rel) {
    return openat2_beneath(dir, rel, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
}

bool is_dir_beneath(int dir, const char* rel) {
    const int fd = open_dir_beneath(dir, rel);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Makes rel and its missing parents beneath root, one component at a time,
// each beneath the one before. 0 or -errno.
int make_dirs(int root, const char* rel) {
    char path[path_size];
    // A private copy, because the loop cuts it at each slash.
    if (!format(path, "%s", rel)) return -ENAMETOOLONG;
    // Opens root again, so the loop can close every descriptor it steps away from without closing
    // the caller's.
    int current = open_dir_beneath(root, ".");
    if (current < 0) return current;
    char* component = path;
    while (current >= 0 && *component) {
        char* slash = strchr(component, '/');
        if (slash) *slash = '\0';
        // An existing directory is fine. If the name is something other than a directory, the open
        // below fails instead.
        if (*component && mkdirat(current, component, 0777) != 0 && errno != EEXIST) {
            // Saved first, since close may change errno.
            const int e = errno;
            close(current);
            return -e;
        }
        // For "savedata/1/T" this opens savedata, then 1 beneath it, then T beneath that. An empty
        // component, as from a double slash, keeps the same descriptor, and the next line must
        // then not close it.
        const int next = *component ? open_dir_beneath(current, component) : current;
        if (next != current) close(current);
        current = next;
        component = slash ? slash + 1 : component + strlen(component);
    }
    if (current < 0) return current;
    close(current);
    return 0;
}

// Reads from a descriptor just opened here: the checked positioned read's
// descriptor test is one system call more per save in a search.
int64_t read_own(int fd, void* to, size_t size, int64_t offset) {
    // Loops over short reads. Returns fewer bytes than asked at the end of the file or on an error
    // after some bytes, and -1 when the first read fails, so callers compare with the exact size.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, static_cast<uint8_t*>(to) + done, size - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? static_cast<int64_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Reads a 1328-byte record; the modification time becomes the file's own
// when it can be examined.
bool read_param(int dir, const char* rel, void* record) {
    const int fd = openat2_beneath(dir, rel, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        memset(record, 0, savedata_param_size);
        return false;
    }
    const int64_t n = read_own(fd, record, savedata_param_size, 0);
    struct stat st;
    const bool examined = fstat(fd, &st) == 0;
    close(fd);
    // A short file counts as no record: the caller gets zeros and false, not a half-filled buffer.
    if (n != static_cast<int64_t>(savedata_param_size)) {
        memset(record, 0, savedata_param_size);
        return false;
    }
    if (examined) {
        // Replaces the stored time, so a file touched on the host shows its new time to the guest.
        const int64_t mtime = st.st_mtime;
        memcpy(static_cast<uint8_t*>(record) + param_time_offset, &mtime, sizeof mtime);
    }
    return true;
}

// Written whole to a temporary file and renamed over the old record, so a
// failed write never leaves a cut record behind.
bool write_param(int dir, const char* dir_rel, const void* record) {
    // Works on a copy, so the caller's record does not get the new time.
    uint8_t bytes[savedata_param_size];
    memcpy(bytes, record, sizeof bytes);
    const int64_t now = time(nullptr);
    memcpy(bytes + param_time_offset, &now, sizeof now);
    char temp[path_size];
    if (!format(temp, "%s/param.bin.tmp", dir_rel)) return false;
    const int fd =
        openat2_beneath(dir, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    const bool written =
        compat_pwrite(fd, bytes, sizeof bytes, 0) == static_cast<int64_t>(sizeof bytes);
    close(fd);
    // Opened after the data is written so that rename and cleanup both work inside this one
    // directory.
    const int parent = open_dir_beneath(dir, dir_rel);
    bool renamed = false;
    if (parent >= 0) {
        // Renaming within one directory replaces the old record in a single step; a short write
        // skips the rename and the temporary file is removed.
        renamed = written && renameat(parent, "param.bin.tmp", parent, "param.bin") == 0;
        if (!renamed) unlinkat(parent, "param.bin.tmp", 0);
        close(parent);
    }
    return renamed;
}

// User 1 with title "UNKNOWN" gives "savedata/1/UNKNOWN", relative to the user directory.
bool title_dir(char (&out)[path_size], int32_t user, const char* title) {
    return format(out, "savedata/%d/%s", user, title);
}

// The slot a guest mount point names ("/savedata" and 0 to 15), or -1; the
// caller holds the lock.
int slot_of(const char* mount_point) {
    if (!mount_point) return -1;
    const size_t n = strnlen(mount_point, mount_point_field);
    static const char prefix[] = "/savedata";
    const size_t p = sizeof prefix - 1;
    // The prefix has 9 characters, so only lengths 10 and 11, one or two digits, go on.
    if (n >= mount_point_field || n <= p || n > p + 2 || memcmp(mount_point, prefix, p) != 0)
        return -1;
    int index = 0;
    for (size_t i = p; i < n; ++i) {
        if (mount_point[i] < '0' || mount_point[i] > '9') return -1;
        index = index * 10 + (mount_point[i] - '0');
    }
    // "/savedata01" is not the mount point of slot 1.
    if (n == p + 2 && mount_point[p] == '0') return -1;
    // "/savedata15" gives 15. "/savedata16" has the right form but no slot, and the range test
    // must come before the array is read.
    return index < static_cast<int>(slot_count) && slots[index].in_use ? index : -1;
}

// Closes its descriptor on every return path. A negative value, such as a failed open's result, is
// left alone, and setting fd to -1 hands ownership elsewhere.
struct fd_guard {
    int fd;
    ~fd_guard() {
        if (fd >= 0) close(fd);
    }
};

int32_t mount(int32_t user, const char* given_title, const char* name, uint32_t mode,
              void* result) {
    if (!initialized) return save_uninitialized;
    if (user < 0) return save_negative_user;
    char title[16];
    if (!name || !result || !name_ok(name) || !title_of(given_title, title)) return save_bad;
    // The result record is written last, after the mount: it must take it.
    static const uint8_t cleared[64] = {};
    // Clearing the whole 64-byte result also proves the guest can receive it, before any directory
    // is made or slot taken.
    if (!put(result, cleared, sizeof cleared)) return save_bad;
    char dir[path_size], save[path_size], system[path_size];
    if (!title_dir(dir, user, title) || !format(save, "%s/%s", dir, name) ||
        !format(system, "%s/%s.sce_sys", dir, name))
        return save_host_error;
    fd_guard root{open_root()};
    if (root.fd < 0) return save_host_error;
    const bool exists = is_dir_beneath(root.fd, save);
    // Create (0x4) demands a save that is absent, create if absent (0x20) takes either case, and
    // with neither bit the save must exist. With both bits set, an existing save is still refused.
    if ((mode & mode_create) && exists) return save_exists;
    if (!(mode & (mode_create | mode_create_if_absent)) && !exists) return save_not_found;

    std::scoped_lock hold{lock};
    int free_slot = -1;
    for (size_t i = 0; i < slot_count; ++i) {
        // The compared path includes user and title, so two users may mount saves of the same
        // name. The loop runs through all slots even after a free one turns up, because the save
        // may be mounted in a later slot.
        if (slots[i].in_use && strcmp(slots[i].save, save) == 0) return save_busy;
        if (!slots[i].in_use && free_slot < 0) free_slot = static_cast<int>(i);
    }
    if (free_slot < 0) return save_slots_full;
    if (!exists) {
        // A new save starts with an all-zero record, to which write_param adds the current time.
        static const uint8_t zero[savedata_param_size] = {};
        if (make_dirs(root.fd, save) != 0 || make_dirs(root.fd, system) != 0 ||
            !write_param(root.fd, system, zero))
            return save_host_error;
    }
    char mount_point[24], host[path_size + 512];
    snprintf(mount_point, sizeof mount_point, "/savedata%d", free_slot);
    if (!format(host, "%s/%s", runtime_file_user_dir(), save) ||
        runtime_file_mount(mount_point, host) != 0)
        return save_host_error;
    // The slot is taken only after the file layer accepted the mount, so each failure above leaves
    // it free.
    mount_slot& slot = slots[free_slot];
    slot.in_use = 1;
    memcpy(slot.save, save, sizeof save);
    memcpy(slot.system, system, sizeof system);
    uint8_t record[64] = {};
    memcpy(record, mount_point, strlen(mount_point));
    // Tells the guest at offset 28 whether this call made the save (1) or found it (0); the mount
    // point text stands at offset 0.
    const uint32_t status = exists ? 0 : 1;
    memcpy(record + 28, &status, sizeof status);
    put(result, record, sizeof record);
    mounts_done.fetch_add(1);
    printf("Runtime: save data '%s' mounted at %s (%s%s)\n", name, mount_point,
           exists ? "existing" : "created", (mode & mode_read_only) ? ", read-only" : "");
    return 0;
}

int32_t save_initialize() {
    // Repeated initialisation succeeds and resets nothing.
    initialized = true;
    return 0;
}

int32_t save_terminate() {
    // The exchange lets just one of several terminate calls succeed. Mounted slots and the memory
    // area stay as they are.
    if (!initialized.exchange(false)) return save_uninitialized;
    return 0;
}

// Unpacks the longer request: user at 0, title at 8, name at 16, mode at 40. An unreadable name
// field comes back null, which mount refuses.
int32_t save_mount(const void* request, void* result) {
    if (!request) return save_bad;
    return mount(field<int32_t>(request, 0), field<const char*>(request, 8),
                 field<const char*>(request, 16), field<uint32_t>(request, 40), result);
}

// The shorter request has no title field, so the configured title applies; its name is at 8 and
// its mode at 24.
int32_t save_mount2(const void* request, void* result) {
    if (!request) return save_bad;
    return mount(field<int32_t>(request, 0), nullptr, field<const char*>(request, 8),
                 field<uint32_t>(request, 24), result);
}

int32_t save_umount(const char* mount_point) {
    if (!initialized) return save_uninitialized;
    std::scoped_lock hold{lock};
    const int slot = slot_of(mount_point);
    if (slot < 0) return save_not_found;
    char prefix[24];
    // The prefix is rebuilt from the slot number so that it equals the text given to
    // runtime_file_mount.
    snprintf(prefix, sizeof prefix, "/savedata%d", slot);
    runtime_file_unmount(prefix);
    // Freed last and under the lock, so no new mount can take the number while the old mapping is
    // still there.
    slots[slot].in_use = 0;
    return 0;
}

int32_t save_set_param(const char* mount_point, uint32_t type, const void* buffer, uint64_t size) {
    if (!initialized) return save_uninitialized;
    if (!buffer) return save_bad;
    std::scoped_lock hold{lock};
    const int slot = slot_of(mount_point);
    if (slot < 0) return save_not_mounted;
    fd_guard root{open_root()};
    if (root.fd < 0) return save_host_error;
    char rel[path_size];
    uint8_t record[savedata_param_size];
    // All the types but 0 change one field, so the old record is loaded first; when there is none
    // the rest starts as zeros.
    if (!format(rel, "%s/param.bin", slots[slot].system) || !read_param(root.fd, rel, record))
        memset(record, 0, sizeof record);
    // Replaces one text field. At most field_size - 1 bytes are copied into the cleared field, so
    // it ends in a zero: 200 bytes offered for a 128-byte field keep 127. The copy also stops at
    // the text's own terminator.
    const auto text = [&](size_t offset, size_t field_size) {
        const size_t room = std::min<uint64_t>(size, field_size - 1);
        const size_t n = strnlen(static_cast<const char*>(buffer), room);
        memset(record + offset, 0, field_size);
        memcpy(record + offset, buffer, n);
    };
    // Type 0 replaces the whole record; 1, 2 and 3 are the texts at 0, 128 and 256; 4 is the
    // 4-byte number at 1280, right after the last text.
    switch (type) {
    case 0:
        // The whole record must be offered, because exactly that many bytes are copied. Its time
        // field is replaced when it is written.
        if (size < savedata_param_size) return save_bad;
        memcpy(record, buffer, savedata_param_size);
        break;
    case 1:
        text(0, 128);
        break;
    case 2:
        text(128, 128);
        break;
    case 3:
        text(256, 1024);
        break;
    case 4:
        if (size < 4) return save_bad;
        memcpy(record + 1280, buffer, 4);
        break;
    default:
        return save_bad;
    }
    write_param(root.fd, slots[slot].system, record);
    return 0;
}

int32_t save_icon(const char* mount_point, const void* icon) {
    if (!icon) return save_bad;
    // The icon descriptor holds the data pointer at 0 and the byte count at 16.
    const auto* data = field<const uint8_t*>(icon, 0);
    const auto size = field<uint64_t>(icon, 16);
    if (!data) return save_bad;
    std::scoped_lock hold{lock};
    const int slot = slot_of(mount_point);
    if (slot < 0) return save_not_mounted;
    fd_guard root{open_root()};
    char rel[path_size];
    if (root.fd < 0 || !format(rel, "%s/icon0.png", slots[slot].system)) return save_host_error;
    const int fd =
        openat2_beneath(root.fd, rel, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return save_host_error;
    const int64_t n = compat_pwrite(fd, data, size, 0);
    close(fd);
    // A short write is reported as an error.
    return n == static_cast<int64_t>(size) ? 0 : save_host_error;
}

// Removes name and its system directory inside the title directory, opened
// beneath the user directory: the removal walks from that directory, so no
// link on the way leads it elsewhere.
int32_t save_delete(const void* request) {
    if (!request) return save_bad;
    const int32_t user = field<int32_t>(request, 0);
    const auto* name = field<const char*>(request, 16);
    char title[16], dir[path_size];
    if (!name || !name_ok(name) || !title_of(field<const char*>(request, 8), title))
        return save_bad;
    if (!title_dir(dir, user, title)) return save_host_error;
    fd_guard root{open_root()};
    if (root.fd < 0) return save_not_found;
    // This descriptor must stay open until both removals are done, because the paths below go
    // through it.
    fd_guard parent{open_dir_beneath(root.fd, dir)};
    if (parent.fd < 0) return save_not_found;
    char save[path_size], system[path_size];
    // The /proc/self/fd path starts at the directory already opened, so renaming or relinking its
    // parents does not change what is removed.
    snprintf(save, sizeof save, "/proc/self/fd/%d/%s", parent.fd, name);
    snprintf(system, sizeof system, "/proc/self/fd/%d/%s.sce_sys", parent.fd, name);
    // A missing save gets its own answer before anything is removed.
    if (!is_dir_beneath(parent.fd, name)) return save_not_found;
    if (compat_remove_tree(save) != 0 || compat_remove_tree(system) != 0) return save_host_error;
    printf("Runtime: save data '%s' deleted\n", name);
    return 0;
}

// '%' matches any run of characters, '_' any one; the whole name must match.
// Only the last '%' is ever retried, so a pattern of many costs no more
// than pattern length times name length.
bool like(const char* pattern, const char* name) {
    // Where to resume after a mismatch: the pattern just past the last '%', and the name position
    // that '%' currently reaches.
    const char* retry_pattern = nullptr;
    const char* retry_name = nullptr;
    while (*name) {
        // Tested before the literal comparison, so a '%' in the name cannot use up the wildcard as
        // an ordinary character.
        if (*pattern == '%') {
            retry_pattern = ++pattern;
            retry_name = name;
        } else if (*pattern && (*pattern == '_' || *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (retry_pattern) {
            // Lets the last '%' swallow one more character. With "a%c" and "abcc" the 'b' fails
            // and is swallowed; the first 'c' matches but the pattern ends too early, so that 'c'
            // is swallowed too and the second one completes the match.
            pattern = retry_pattern;
            name = ++retry_name;
        } else {
            return false;
        }
    }
    // The name is used up, and any '%' still left matches nothing.
    while (*pattern == '%')
        ++pattern;
    return !*pattern;
}

// One listed save: its name padded with zeros to the guest's 32-byte field, and its record when
// one was read.
struct hit {
    char name[name_field];
    uint8_t record[savedata_param_size];
};

// What the sort compares, beside the hit it came from.
struct ranked {
    // Sorting these small pairs avoids moving the hits, each of which is over a kilobyte.
    int64_t key;
    uint32_t index;
};

// Reads what a search needs of one save's record: the whole record with its
// time when the guest takes records, else only the sort key's field. The
// record is all zero when it cannot be read whole, as read_param leaves it.
void read_for_search(int dir, const char* name, size_t n, hit& h, bool whole, uint32_t key) {
    // A name has at most 31 characters here; with the 18 of the suffix and the terminator that is
    // 50 of 51 bytes.
    char rel[name_field + sizeof ".sce_sys/param.bin"];
    memcpy(rel, name, n);
    memcpy(rel + n, ".sce_sys/param.bin", sizeof ".sce_sys/param.bin");
    // Key 3 sorts by time, which comes from the file itself, so it needs the full read even when
    // no records go out.
    if (whole || key == 3) {
        read_param(dir, rel, h.record);
        return;
    }
    // Only the user parameter: a record shorter than its full size counts
    // as unreadable, as it does for a whole read.
    memset(h.record, 0, savedata_param_size);
    const int fd = openat2_beneath(dir, rel, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    // The last 48 bytes, 1280 to 1327. Getting all of them shows that the file has its full
    // length, though only the first 4 are kept.
    uint8_t tail[savedata_param_size - 1280];
    if (read_own(fd, tail, sizeof tail, 1280) == static_cast<int64_t>(sizeof tail))
        memcpy(h.record + 1280, tail, 4);
    close(fd);
}

int32_t save_search(const void* condition, void* result) {
    if (!initialized) return save_uninitialized;
    if (!condition || !result) return save_bad;
    // An empty pattern stays empty when the guest gives none, and every save then matches.
    char title[16], dir[path_size], pattern[name_field] = "";
    if (!title_of(field<const char*>(condition, 8), title)) return save_bad;
    if (const auto* given = field<const char*>(condition, 16)) {
        const size_t n = strnlen(given, name_field);
        if (n >= name_field) return save_bad;
        memcpy(pattern, given, n);
        pattern[n] = '\0';
    }
    const uint32_t key = field<uint32_t>(condition, 24);
    const uint32_t order = field<uint32_t>(condition, 28);
    if (!title_dir(dir, field<int32_t>(condition, 0), title)) return save_host_error;
    // The result record supplies the capacity at 16 and the output arrays at 8, 24 and 32; an
    // array whose pointer is null is skipped.
    const uint32_t capacity = field<uint32_t>(result, 16);
    auto* names = field<uint8_t*>(result, 8);
    auto* records = field<uint8_t*>(result, 24);
    auto* info = field<uint8_t*>(result, 32);
    // A name sort needs no record: only the records handed out are read,
    // after the sort. The other keys read each hit's record as it is listed.
    const bool by_record = key == 1 || key == 3;

    // Kept by each searching thread: a fresh list's page faults cost more
    // than reading the records. Entries are reused as they are: each part
    // is written before it is read.
    thread_local std::vector<hit> hit_store;
    // Keeps its storage between searches like the hits, and is resized to each search's count.
    thread_local std::vector<ranked> ranks;
    size_t count = 0;
    fd_guard root{open_root()};
    // A missing title directory is not an error: the listing is empty and the guest gets a count
    // of 0.
    const int listing =
        root.fd < 0 ? -1 : openat2_beneath(root.fd, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    // fdopendir takes the descriptor over when it succeeds, so it is closed by hand only on
    // failure.
    if (!d && listing >= 0) close(listing);
    if (d) {
        while (const dirent* e = readdir(d)) {
            const size_t n = strlen(e->d_name);
            // Passes over ".", ".." and hidden entries, and names too long for the guest's field.
            if (e->d_name[0] == '.' || n >= name_field) continue;
            if (n >= 8 && memcmp(e->d_name + n - 8, ".sce_sys", 8) == 0) continue;
            if (*pattern && !like(pattern, e->d_name)) continue;
            // Grows 16, 32, 64 and so on. The reference below is taken after the resize, which may
            // move all entries.
            if (count == hit_store.size()) hit_store.resize(std::max<size_t>(16, count * 2));
            hit& h = hit_store[count++];
            memcpy(h.name, e->d_name, n);
            // The whole field goes to the guest, so the padding must also clear what an earlier
            // search left there.
            memset(h.name + n, 0, sizeof h.name - n);
            if (by_record) read_for_search(dirfd(d), e->d_name, n, h, records != nullptr, key);
        }
    }
    // This search's key and order, whatever another thread searches for.
    // The hits stay where they are; only their ranks are sorted, each with
    // its key taken once.
    const std::span<hit> hits{hit_store.data(), count};
    ranks.resize(count);
    for (size_t i = 0; i < count; ++i) {
        int64_t value = 0;
        if (key == 1) {
            // Copied through an unsigned number, so 0xFFFFFFFF sorts as the largest value and not
            // as -1.
            uint32_t user_param;
            memcpy(&user_param, hits[i].record + 1280, sizeof user_param);
            value = user_param;
        } else if (key == 3) {
            memcpy(&value, hits[i].record + param_time_offset, sizeof value);
        }
        ranks[i] = {value, static_cast<uint32_t>(i)};
    }
    const hit* base = hits.data();
    std::sort(ranks.begin(), ranks.end(),
              [by_record, order, base](const ranked& a, const ranked& b) {
                  // Descending order swaps the operands instead of negating the result, so equal
                  // entries still compare as not less either way, which std::sort requires. The
                  // order among equal keys is unspecified.
                  const ranked& first = order == 0 ? a : b;
                  const ranked& second = order == 0 ? b : a;
                  if (by_record) return first.key < second.key;
                  return strcmp(base[first.index].name, base[second.index].name) < 0;
              });

    auto* out = static_cast<uint8_t*>(result);
    const uint32_t found = static_cast<uint32_t>(count);
    // With 5 saves and a capacity of 3, found is 5 and set is 3: the guest learns the full count
    // but gets three entries.
    const uint32_t set = std::min(found, capacity);
    uint8_t entry[48] = {};
    // The same fixed sizes go out for each save; nothing is measured on the host.
    const uint64_t blocks = 32768, free_blocks = 16384;
    memcpy(entry, &blocks, 8);
    memcpy(entry + 8, &free_blocks, 8);
    for (uint32_t i = 0; i < set; ++i) {
        hit& h = hits[ranks[i].index];
        if (names) put(names + size_t{i} * name_field, h.name, name_field);
        if (records) {
            // A name sort has not read any record yet, so the ones handed out are read now. This
            // is why the directory stays open until after the loop.
            if (!by_record && d) read_for_search(dirfd(d), h.name, strlen(h.name), h, true, key);
            put(records + size_t{i} * savedata_param_size, h.record, savedata_param_size);
        }
        if (info) put(info + size_t{i} * sizeof entry, entry, sizeof entry);
    }
    if (d) closedir(d);
    // The total goes to offset 0 and the number of entries handed out to offset 20.
    if (!put(out, &found, 4) || !put(out + 20, &set, 4)) return save_bad;
    return 0;
}

int32_t memory_setup(int32_t user, uint64_t size, const void* record) {
    if (!initialized) return save_uninitialized;
    if (size == 0 || size > memory_size_limit) return save_bad;
    char dir[path_size], memory[path_size];
    // The area lies beside the title's directory, for example "savedata/1/UNKNOWN.memory", so a
    // save search does not list it.
    if (!title_dir(dir, user, title_id) || !format(memory, "%s.memory", dir))
        return save_host_error;
    fd_guard root{open_root()};
    if (root.fd < 0 || make_dirs(root.fd, memory) != 0) return save_host_error;
    std::scoped_lock hold{lock};
    fd_guard memdir{open_dir_beneath(root.fd, memory)};
    if (memdir.fd < 0) return save_host_error;
    const int fd =
        openat2_beneath(memdir.fd, "memory.dat", O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return save_host_error;
    struct stat st;
    // The file only grows: a larger existing one keeps its length and data, and bytes added by
    // ftruncate read as zero.
    const bool sized = fstat(fd, &st) == 0 && (static_cast<uint64_t>(st.st_size) >= size ||
                                               ftruncate(fd, static_cast<off_t>(size)) == 0);
    close(fd);
    if (!sized) return save_host_error;
    // Everything has succeeded by now, so a failed set-up above leaves the earlier area in use.
    // The old descriptor is closed and the new one moves from the guard, which must then forget
    // it.
    if (memory_dir >= 0) close(memory_dir);
    memory_dir = memdir.fd;
    memdir.fd = -1;
    // The size asked for, not the file's, bounds later transfers.
    memory_size = size;
    // Without a record from the guest, an existing param.bin is left as it is.
    if (record) write_param(root.fd, memory, record);
    printf("Runtime: save data memory ready (%llu bytes)\n", static_cast<unsigned long long>(size));
    return 0;
}

int32_t memory_transfer(void* buffer, uint64_t size, int64_t offset, bool write) {
    if (!initialized) return save_uninitialized;
    if (!buffer || offset < 0) return save_bad;
    std::scoped_lock hold{lock};
    // Both are set together by a successful memory_setup, so this refuses transfers before the
    // first one.
    if (!memory_size || memory_dir < 0) return save_no_memory;
    const uint64_t at = static_cast<uint64_t>(offset);
    // Written as a subtraction because offset plus size could wrap. With 100 bytes set up and a
    // size of 40, offset 60 passes and 61 is refused.
    if (size > memory_size || at > memory_size - size) return save_bad;
    const int fd =
        openat2_beneath(memory_dir, "memory.dat", (write ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) return save_host_error;
    const int64_t n =
        write ? compat_pwrite(fd, buffer, size, offset) : compat_pread(fd, buffer, size, offset);
    close(fd);
    // A partial transfer is an error, and the write counter below then does not rise.
    if (n != static_cast<int64_t>(size)) return save_host_error;
    if (write) memory_writes.fetch_add(1);
    return 0;
}

int32_t memory_get(int32_t, void* buffer, uint64_t size, int64_t offset) {
    return memory_transfer(buffer, size, offset, false);
}

int32_t memory_set(int32_t, const void* buffer, uint64_t size, int64_t offset) {
    // The cast only fits the shared signature; with write set, the buffer is the source.
    return memory_transfer(const_cast<void*>(buffer), size, offset, true);
}

// Three initialise names share one function, as the variants do not differ here.
runtime_export exports[] = {
    {"libSceSaveData", "sceSaveDataInitialize", export_fn(save_initialize)},
    {"libSceSaveData", "sceSaveDataInitialize2", export_fn(save_initialize)},
    {"libSceSaveData", "sceSaveDataInitialize3", export_fn(save_initialize)},
    {"libSceSaveData", "sceSaveDataTerminate", export_fn(save_terminate)},
    {"libSceSaveData", "sceSaveDataMount", export_fn(save_mount)},
    {"libSceSaveData", "sceSaveDataMount2", export_fn(save_mount2)},
    {"libSceSaveData", "sceSaveDataUmount", export_fn(save_umount)},
    {"libSceSaveData", "sceSaveDataSetParam", export_fn(save_set_param)},
    {"libSceSaveData", "sceSaveDataSaveIcon", export_fn(save_icon)},
    {"libSceSaveData", "sceSaveDataDelete", export_fn(save_delete)},
    {"libSceSaveData", "sceSaveDataDirNameSearch", export_fn(save_search)},
    {"libSceSaveData", "sceSaveDataSetupSaveDataMemory", export_fn(memory_setup)},
    {"libSceSaveData", "sceSaveDataGetSaveDataMemory", export_fn(memory_get)},
    {"libSceSaveData", "sceSaveDataSetSaveDataMemory", export_fn(memory_set)},
};
runtime_export_table table{exports, sizeof exports / sizeof exports[0]};

} // namespace

void runtime_savedata_configure(const char* id) {
    // A null or empty id keeps the title already configured.
    if (!id || !*id) return;
    // Cuts an id longer than 15 characters, so the buffer stays terminated.
    snprintf(title_id, sizeof title_id, "%s", id);
}

int runtime_savedata_param(int32_t user, const char* name, void* record) {
    // Cleared before any check, so the caller finds zeros in the record whenever -1 comes back.
    memset(record, 0, savedata_param_size);
    char dir[path_size], rel[path_size];
    if (!name_ok(name) || !title_dir(dir, user, title_id) ||
        !format(rel, "%s/%s.sce_sys/param.bin", dir, name))
        return -1;
    fd_guard root{open_root()};
    // Works without a mount or an initialise call, and for the configured title only.
    return root.fd >= 0 && read_param(root.fd, rel, record) ? 0 : -1;
}

int runtime_savedata_icon(int32_t user, const char* name, char* buffer, size_t size) {
    char dir[path_size];
    if (!name_ok(name) || !title_dir(dir, user, title_id) || !buffer || size == 0) return -1;
    // Measures the path first, so a buffer that is too small is left untouched. The length
    // excludes the terminator, hence a length equal to the size is refused.
    const int n =
        snprintf(nullptr, 0, "%s/%s/%s.sce_sys/icon0.png", runtime_file_user_dir(), dir, name);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    snprintf(buffer, size, "%s/%s/%s.sce_sys/icon0.png", runtime_file_user_dir(), dir, name);
    // Success means the path fitted; whether an icon exists there is not checked.
    return 0;
}

void runtime_savedata_report() {
    printf("Runtime: save data mounts=%zu, memory writes=%zu\n", mounts_done.load(),
           memory_writes.load());
}

void* runtime_savedata_resolve(const char* import_name) {
    return runtime_lookup(table, import_name);
}
