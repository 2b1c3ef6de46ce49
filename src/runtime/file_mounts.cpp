/*
 * Maps guest paths onto host directories through a table of prefixes, opens what they name without
 * letting the lookup leave the mounted directory, and overlays patch bytes on application files.
 * runtime_file_configure fills the tables; translate then picks a mount and splits the result into
 * the mount's root and the remainder, which the open and stat functions resolve from a descriptor
 * of that root. The mount table is read and changed under `lock`. Errors come in two forms:
 * positive errno values from translate and stat_beneath, negative ones from open_beneath and
 * open_parent.
 */
#include "runtime/file_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runtime/file.h"
#include "runtime/runtime_options.h"

namespace guest_files {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// One run of replacement bytes for the file's content from offset on. bytes points into the loaded
// patch file, so that buffer must outlive the record.
struct patch_record {
    uint64_t offset;
    uint32_t length;
    uint32_t zero;
    const uint8_t* bytes;
};

// name is the path below the application root, with no leading slash and no .patch suffix, as
// patch_for compares it.
struct patch_entry {
    char name[256];
    size_t count;
    patch_record* records;
};

namespace {

struct mount_entry {
    char prefix[64];
    char host[512];
};

// The first mount_count entries are in use, in no useful order, since an unmount moves the last
// one into the gap.
mount_entry mounts[32];
size_t mount_count = 0;
char user_root[512] = "user";
patch_entry patches[4];
size_t patch_count = 0;

constexpr size_t normal_max = 1024;

// Only a whole component counts: "/data/../x" matches, "/data/a..b" and "/data/..." do not.
bool has_dotdot(const char* p) {
    for (const char* s = p; (s = strstr(s, "..")) != nullptr; s += 2) {
        const bool starts = s == p || s[-1] == '/';
        const bool ends = s[2] == '\0' || s[2] == '/';
        if (starts && ends) return true;
    }
    return false;
}

// The slashes must go because RESOLVE_BENEATH refuses an absolute path. An empty result means the
// mount's own path.
const char* relative_part(const host_path& hp) {
    const char* rel = hp.rest;
    while (*rel == '/')
        ++rel;
    return rel;
}

// An escape through a link is refused like a ".." component.
int beneath_errno(int e) {
    return e == EXDEV || e == ELOOP ? EACCES : e;
}

// ---- key icons ----

void load_patch(const char* name, const char* host) {
    size_t taken = 0;
    if (patch_count < 4) {
        uint8_t* data = nullptr;
        long size = -1;
        if (FILE* f = fopen(host, "rb")) {
            if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
            // The header takes 16 bytes: 8 of magic, 4 of count and 4 that are skipped.
            if (size >= 16 && fseek(f, 0, SEEK_SET) == 0) {
                data = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
                if (data &&
                    fread(data, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
                    free(data);
                    data = nullptr;
                }
            }
            fclose(f);
        }
        if (data && memcmp(data, "FHPATCH1", 8) == 0) {
            // The patch file stays in memory for the life of the process.
            uint32_t count;
            memcpy(&count, data + 8, 4);
            const uint64_t total = static_cast<uint64_t>(size);
            // Every record has a 16-byte head: a count the file cannot hold
            // must not size the table.
            if (count > (total - 16) / 16) count = static_cast<uint32_t>((total - 16) / 16);
            // The slot is taken before the records are parsed, so a patch with the right magic but
            // no usable record keeps it, with a count of 0.
            patch_entry& entry = patches[patch_count++];
            snprintf(entry.name, sizeof entry.name, "%s", name);
            entry.records =
                count ? static_cast<patch_record*>(calloc(count, sizeof(patch_record))) : nullptr;
            uint64_t at = 16;
            // at stays within total, so the subtractions cannot wrap. In a 48-byte file with one
            // record of length 16, at is 16, the 32 bytes left cover the head and its 16 bytes,
            // and at ends on 48.
            while (entry.records && taken < count && total - at >= 16) {
                patch_record& r = entry.records[taken];
                memcpy(&r.offset, data + at, 8);
                memcpy(&r.length, data + at + 8, 4);
                // A record that runs past the end of the file ends the list; the ones before it
                // stay in use.
                if (total - at - 16 < r.length) break;
                r.zero = 0;
                r.bytes = data + at + 16;
                at += 16 + r.length;
                ++taken;
            }
            entry.count = taken;
        } else {
            free(data);
        }
    }
    printf("Key icons: /app0/%s patched from %s (%zu pictures)\n", name, host, taken);
}

// Walks a list separated by ';'. "a/b.png.patch" becomes an overlay on a/b.png; any other name
// becomes a mount of its own under both application prefixes, which wins over the whole tree
// because translate prefers the longest prefix.
void configure_icons() {
    const RuntimeOptions& options = runtime_options();
    if (!options.icon_error.empty())
        printf("Key icons: not made (%s); those keep the controller icons\n",
               options.icon_error.c_str());
    if (!options.icon_root || !options.icon_files) return;
    const char* root = options.icon_root->c_str();
    const char* list = options.icon_files->c_str();
    const char* p = list;
    while (true) {
        const char* end = strchr(p, ';');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        // Skips the empty piece of a doubled or trailing ';', and a name that would not fit entry
        // with its terminator.
        if (len > 0 && len <= 255) {
            char entry[256];
            memcpy(entry, p, len);
            entry[len] = '\0';
            for (char* c = entry; *c; ++c)
                if (*c == '\\') *c = '/';
            char host[1024];
            snprintf(host, sizeof host, "%s/%s", root, entry);
            if (len > 6 && strcmp(entry + len - 6, ".patch") == 0) {
                entry[len - 6] = '\0';
                load_patch(entry, host);
            } else {
                char prefix[300];
                snprintf(prefix, sizeof prefix, "/app0/%s", entry);
                runtime_file_mount(prefix, host);
                snprintf(prefix, sizeof prefix, "/hostapp/%s", entry);
                runtime_file_mount(prefix, host);
                printf("Key icons: /app0/%s from %s\n", entry, host);
            }
        }
        if (!end) break;
        p = end + 1;
    }
}

} // namespace

// With /app0 mounted on /games/x, the guest path "a/b" is first made "/app0/a/b", then gives rest
// "/a/b" and full "/games/x/a/b". out is filled only on success. Its rest points into its own
// full, so a plain copy of the struct would still point into the source.
int translate(const char* guest, host_path* out) {
    if (!guest || !*guest) return ENOENT;
    char normal[normal_max];
    const size_t len = strnlen(guest, normal_max);
    if (guest[0] == '/') {
        if (len >= normal_max) return ENAMETOOLONG;
        memcpy(normal, guest, len + 1);
    } else {
        if (len + 6 >= normal_max) return ENAMETOOLONG;
        memcpy(normal, "/app0/", 6);
        memcpy(normal + 6, guest, len + 1);
    }
    // Refused before the match: "/data/../app0/x" would otherwise choose the /data mount by its
    // prefix and name something outside it.
    if (has_dotdot(normal)) return EACCES;
    pthread_mutex_lock(&lock);
    const mount_entry* best = nullptr;
    size_t best_len = 0;
    for (size_t i = 0; i < mount_count; ++i) {
        const size_t n = strlen(mounts[i].prefix);
        if (strncmp(normal, mounts[i].prefix, n) != 0) continue;
        // The prefix must end where a component ends, so /data does not match /database.
        if (normal[n] != '/' && normal[n] != '\0') continue;
        if (!best || n > best_len) {
            best = &mounts[i];
            best_len = n;
        }
    }
    int result = 0;
    if (!best) {
        result = ENOENT;
    } else {
        const size_t root_len = strlen(best->host);
        const size_t rest_len = strlen(normal + best_len);
        if (root_len + rest_len >= host_max) {
            result = ENAMETOOLONG;
        } else {
            memcpy(out->root, best->host, root_len + 1);
            memcpy(out->full, best->host, root_len);
            memcpy(out->full + root_len, normal + best_len, rest_len + 1);
            out->rest = out->full + root_len;
        }
    }
    pthread_mutex_unlock(&lock);
    // The lock is gone, so best is only compared with null here and not followed.
    if (!best) fprintf(stderr, "Runtime: no mount for guest path %s\n", guest);
    return result;
}

// A relative path counts as the application's because translate puts /app0/ in front of it; null
// counts too.
bool refers_to_app(const char* p) {
    if (!p || p[0] != '/') return true;
    for (const char* tree : {"/app0", "/hostapp"}) {
        const size_t n = strlen(tree);
        if (strncmp(p, tree, n) == 0 && (p[n] == '\0' || p[n] == '/')) return true;
    }
    return false;
}

// The mount's own host path is configuration and opened as it stands;
// everything below it is resolved beneath it.
int open_beneath(const host_path& hp, int flags, mode_t mode) {
    const char* rel = relative_part(hp);
    if (!*rel) {
        int fd = open(hp.root, flags | O_CLOEXEC, mode);
        return fd < 0 ? -errno : fd;
    }
    // O_PATH is enough for a starting point and needs no read permission on the directory.
    int dir = open(hp.root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -errno;
    // openat2 fails with EINVAL on a nonzero mode without a creating flag, where plain open
    // ignores it.
    const int fd = openat2_beneath(dir, rel, static_cast<uint64_t>(flags | O_CLOEXEC),
                                   (flags & O_CREAT) ? mode : 0);
    close(dir);
    return fd;
}

// Splits at the last slash: "a/b/c" gives a descriptor for a/b and the leaf "c", while "c" alone
// gives the root's descriptor. On failure out->fd is left as it was, so there is nothing to close.
int open_parent(const host_path& hp, parent_dir* out) {
    char rel[host_max];
    snprintf(rel, sizeof rel, "%s", relative_part(hp));
    size_t n = strlen(rel);
    // Without this, "a/b/" would give an empty leaf instead of "b".
    while (n && rel[n - 1] == '/')
        rel[--n] = '\0';
    if (!n) {
        snprintf(out->leaf, sizeof out->leaf, "%s", hp.root);
        out->fd = AT_FDCWD;
        return 0;
    }
    char* slash = strrchr(rel, '/');
    snprintf(out->leaf, sizeof out->leaf, "%s", slash ? slash + 1 : rel);
    int root = open(hp.root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -errno;
    if (!slash) {
        out->fd = root;
        return 0;
    }
    *slash = '\0';
    const int fd = openat2_beneath(root, rel, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    close(root);
    if (fd < 0) return fd;
    out->fd = fd;
    return 0;
}

void close_parent(const parent_dir& p) {
    // AT_FDCWD is a marker, not an open descriptor.
    if (p.fd != AT_FDCWD) close(p.fd);
}

// A console refuses to move or remove a mount point, and so do we: the
// mount would lead nowhere.
bool is_mount_root(const host_path& hp) {
    return *relative_part(hp) == '\0';
}

int stat_beneath(const host_path& hp, struct stat* st) {
    // O_PATH examines a file without read permission on it, and does not wait on a FIFO as a real
    // open could.
    int fd = open_beneath(hp, O_PATH, 0);
    if (fd < 0) return -fd;
    const int r = fstat(fd, st);
    // Saved first, as close may overwrite errno.
    const int e = errno;
    close(fd);
    return r == 0 ? 0 : e;
}

// Takes the three spellings of an application file: "/app0/x", "/hostapp/x" and "x". The rest is
// compared exactly. Entries are not removed, so the pointer stays valid.
const patch_entry* patch_for(const char* p) {
    const char* name = p;
    if (p[0] == '/') {
        if (strncmp(p, "/app0/", 6) == 0)
            name = p + 6;
        else if (strncmp(p, "/hostapp/", 9) == 0)
            name = p + 9;
        else
            return nullptr;
    }
    for (size_t i = 0; i < patch_count; ++i)
        if (strcmp(patches[i].name, name) == 0) return &patches[i];
    return nullptr;
}

// Copies the overlap of each record with the bytes read. For a record at 100 of length 50 and a
// read of 40 at 120, lo is 120 and hi is 150: 30 bytes go to the buffer's start, from byte 20 of
// the record. Records may be in any order; where two overlap, the later one wins.
void apply_patch(const patch_entry* patch, uint8_t* buffer, uint64_t position, uint64_t n) {
    // A sum that wraps is held at the largest value, or the range would look empty.
    const uint64_t end = position + n < position ? UINT64_MAX : position + n;
    for (size_t i = 0; i < patch->count; ++i) {
        const patch_record& r = patch->records[i];
        const uint64_t r_end = r.offset + r.length < r.offset ? UINT64_MAX : r.offset + r.length;
        const uint64_t lo = r.offset > position ? r.offset : position;
        const uint64_t hi = r_end < end ? r_end : end;
        if (lo < hi) memcpy(buffer + (lo - position), r.bytes + (lo - r.offset), hi - lo);
    }
}

} // namespace guest_files

// Never through a magic link, and an interrupted call is retried.
int openat2_beneath(int dir, const char* rel, uint64_t flags, uint64_t mode) {
    // Zeroed because openat2 rejects bits it does not know.
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do
        fd = syscall(SYS_openat2, dir, rel, &how, sizeof how);
    while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return fd < 0 ? -guest_files::beneath_errno(errno) : static_cast<int>(fd);
}

using namespace guest_files;

// The parent directory is made before its children. A directory that already exists makes mkdir
// fail, which changes nothing here. Icons come last, on top of the finished default mounts.
void runtime_file_configure(const char* app0, const char* user) {
    snprintf(user_root, sizeof user_root, "%s", user);
    runtime_file_mount("/app0", app0);
    runtime_file_mount("/hostapp", app0);
    mkdir(user, 0777);
    for (const char* name : {"temp0", "download0", "data"}) {
        char host[1024], prefix[64];
        snprintf(host, sizeof host, "%s/%s", user, name);
        mkdir(host, 0777);
        snprintf(prefix, sizeof prefix, "/%s", name);
        runtime_file_mount(prefix, host);
    }
    configure_icons();
}

// Mounting a known prefix again replaces its host path, even when the table is full. -1 means a
// string too long or no free entry.
int runtime_file_mount(const char* prefix, const char* host) {
    const size_t prefix_len = strlen(prefix), host_len = strlen(host);
    // A host path that does not fit is refused, never cut into another path.
    if (prefix_len > 63 || host_len > 511) return -1;
    pthread_mutex_lock(&lock);
    int result = 0;
    size_t i = 0;
    while (i < mount_count && strcmp(mounts[i].prefix, prefix) != 0)
        ++i;
    if (i < mount_count) {
        memcpy(mounts[i].host, host, host_len + 1);
    } else if (mount_count == 32) {
        result = -1;
    } else {
        memcpy(mounts[mount_count].prefix, prefix, prefix_len + 1);
        memcpy(mounts[mount_count].host, host, host_len + 1);
        ++mount_count;
    }
    pthread_mutex_unlock(&lock);
    return result;
}

void runtime_file_unmount(const char* prefix) {
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < mount_count; ++i) {
        if (strcmp(mounts[i].prefix, prefix) != 0) continue;
        // The last entry fills the gap; if it is the one removed, it is copied onto itself and
        // falls outside the count.
        mounts[i] = mounts[--mount_count];
        break;
    }
    pthread_mutex_unlock(&lock);
}

const char* runtime_file_user_dir() {
    return user_root;
}

// size counts the terminator. On an error, which is a positive errno, out is left untouched.
int runtime_file_translate(const char* guest_path, char* out, size_t size) {
    host_path hp;
    if (int e = translate(guest_path, &hp)) return e;
    const size_t len = strlen(hp.full);
    if (len >= size) return ENAMETOOLONG;
    memcpy(out, hp.full, len + 1);
    return 0;
}
