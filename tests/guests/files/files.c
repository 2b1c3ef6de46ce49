/* Files through the mounts: /app0 read by absolute and relative path, a
 * directory listed over several small calls, a file written to /temp0,
 * the read-only application tree, refused paths, key icons and both error
 * conventions. */
#include "zarn_guest.h"

/* Drives the file calls from one thread and prints each group's results, reusing buf, st and fd
   from group to group. The POSIX-style calls report failure through __error(), while the sceKernel
   calls hand their code back as the result, so errno is copied or printed before another call can
   change it. Groups that change /temp0 depend on their order, since later steps use what earlier
   ones made and then remove it. */
ZARN_PROCESS_PARAM(0x05508001);

static const char hello[] = "hello from app0\n";

/* Does a single read, so a file longer than size is cut off, and adds no terminator. A failed open
   gives the negated errno, which keeps it apart from a byte count. */
static int read_all(const char* path, char* buf, int size) {
    int fd = open(path, ZARN_O_RDONLY, 0);
    if (fd < 0) return -*__error();
    long n = read(fd, buf, (unsigned long)size);
    close(fd);
    return (int)n;
}

/* Clears errno first so that a stale value is not printed, and copies it before printf can change
   it. An open that succeeds after all is printed too, and its descriptor closed. */
static void open_fails(const char* what, const char* path, int flags) {
    *__error() = 0;
    int r = open(path, flags, 0666);
    int e = *__error();
    printf("%s: %d errno %d\n", what, r, e);
    if (r >= 0) close(r);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    char buf[256];

    /* Absolute and relative paths read the same bytes. */
    int n = read_all("/app0/data/hello.txt", buf, sizeof buf);
    printf("absolute read: %d bytes, same: %s\n", n,
           n == 16 && memcmp(buf, hello, 16) == 0 ? "yes" : "no");
    /* buf still holds the bytes of the first read, so the count of 16 must match as well: a failed
       open would leave the old text in place to compare equal. */
    n = read_all("data/hello.txt", buf, sizeof buf);
    printf("relative read: %d bytes, same: %s\n", n,
           n == 16 && memcmp(buf, hello, 16) == 0 ? "yes" : "no");

    /* A directory over several 512-byte calls. */
    int dir = (int)sceKernelOpen("/app0/list", ZARN_O_RDONLY | ZARN_O_DIRECTORY, 0);
    char records[512];
    int calls = 0, entries = 0, dots = 0, listed = 0, whole = 1;
    int64_t position = -1, first_position = -1;
    int64_t got;
    /* Ends on 0 at the end of the directory or on a negative error; the final value is printed as
       "end", which tells the two apart. */
    while ((got = sceKernelGetdirentries(dir, records, sizeof records, &position)) > 0) {
        if (calls == 0) first_position = position;
        ++calls;
        /* Records are packed one after another: a 4-byte file number, a 2-byte length at offset 4
           and the name at offset 8. The length leads to the next record, and one reaching past got
           clears whole and ends the walk. */
        for (int64_t at = 0; at < got;) {
            uint16_t length;
            memcpy(&length, records + at + 4, 2);
            const char* name = records + at + 8;
            if (length % 8 != 0 || at + length > got) whole = 0;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
                ++dots;
            else if (strncmp(name, "entry_with_a_fairly_long_name_", 30) == 0)
                ++listed;
            ++entries;
            at += length;
        }
    }
    printf("listing: %d calls, %d entries (%d dot entries, %d files), whole records: %s, "
           "first position %lld, end %lld\n",
           calls, entries, dots, listed, whole ? "yes" : "no", (long long)first_position,
           (long long)got);
    int64_t sought = sceKernelLseek(dir, 0, 0);
    got = sceKernelGetdirentries(dir, records, sizeof records, 0);
    uint32_t number;
    memcpy(&number, records, 4);
    printf("after seeking to 0: %lld, first file number %u\n", (long long)sought, number);
    printf("read from a directory: 0x%llx\n", (unsigned long long)sceKernelRead(dir, buf, 16));
    sceKernelClose(dir);

    /* A file written to /temp0 (checked on the host). */
    uint8_t out[3000];
    /* The low byte of i * 7 wraps, so byte 36 is 252 and byte 37 is 3. */
    for (int i = 0; i < 3000; ++i)
        out[i] = (uint8_t)(i * 7);
    int fd = open("/temp0/out.bin", ZARN_O_WRONLY | ZARN_O_CREAT | ZARN_O_TRUNC, 0666);
    long w = write(fd, out, 1000);
    /* No seek in between: the second write has to continue at offset 1000, where the first one
       stopped. */
    w += write(fd, out + 1000, 2000);
    printf("wrote /temp0/out.bin: %ld bytes, close %d\n", w, close(fd));
    struct zarn_stat st;
    int64_t s = sceKernelStat("/temp0/out.bin", &st);
    printf("stat: %lld, mode 0x%x, size %lld, blocks %lld, block size %u\n", (long long)s, st.mode,
           (long long)st.size, (long long)st.blocks, st.blksize);
    sceKernelStat("/app0/list", &st);
    printf("directory mode 0x%x\n", st.mode);

    /* Changes by name inside /temp0. */
    int64_t a = sceKernelMkdir("/temp0/sub", 0777);
    int b = mkdir("/temp0/sub", 0777);
    int b_errno = *__error();
    fd = open("/temp0/sub/a.txt", ZARN_O_WRONLY | ZARN_O_CREAT, 0666);
    write(fd, "abc", 3);
    close(fd);
    int64_t c = sceKernelRename("/temp0/sub/a.txt", "/temp0/sub/b.txt");
    /* The file holds the 3 bytes "abc", so cutting it to 1 must show as size 1 in the stat that
       follows. */
    int64_t d = sceKernelTruncate("/temp0/sub/b.txt", 1);
    sceKernelStat("/temp0/sub/b.txt", &st);
    /* Tried while b.txt is still inside; the same call is repeated after the unlink, when the
       directory is empty. */
    int64_t e = sceKernelRmdir("/temp0/sub");
    int64_t f = sceKernelUnlink("/temp0/sub/b.txt");
    int64_t g = sceKernelRmdir("/temp0/sub");
    printf("mkdir %lld, again %d errno %d, rename %lld, truncate %lld (size %lld), "
           "rmdir non-empty 0x%llx, unlink %lld, rmdir %lld\n",
           (long long)a, b, b_errno, (long long)c, (long long)d, (long long)st.size,
           (unsigned long long)e, (long long)f, (long long)g);

    /* The application tree is read-only; ".." and links never lead out. */
    open_fails("write into /app0", "/app0/new.bin", ZARN_O_WRONLY | ZARN_O_CREAT);
    /* Asks for creation without write access, so the create flag alone has to be refused. */
    open_fails("create in /app0 (missing)", "/app0/new.bin", ZARN_O_RDONLY | ZARN_O_CREAT);
    printf("sceKernelOpen write into /app0: 0x%llx\n",
           (unsigned long long)sceKernelOpen("/app0/data/hello.txt", ZARN_O_RDWR, 0));
    printf("unlink in /app0: 0x%llx\n",
           (unsigned long long)sceKernelUnlink("/app0/data/hello.txt"));
    open_fails("dot-dot path", "/temp0/../app0/data/hello.txt", ZARN_O_RDONLY);
    open_fails("relative dot-dot path", "../x", ZARN_O_RDONLY);
    open_fails("link out of /temp0", "/temp0/escape/secret.txt", ZARN_O_RDONLY);
    open_fails("link out of /app0", "/app0/link/secret.txt", ZARN_O_RDONLY);
    open_fails("create through a link out of /temp0", "/temp0/escape/new.txt",
               ZARN_O_WRONLY | ZARN_O_CREAT);
    static char long_path[1100];
    memcpy(long_path, "/temp0/", 7);
    /* A slash at each multiple of 50 keeps every component to 49 characters or fewer, so only the
       whole path, 1090 characters, is long. The array is static, so the bytes from 1090 on are
       zero and end the string. */
    for (int i = 7; i < 1090; ++i)
        long_path[i] = i % 50 == 0 ? '/' : 'a';
    open_fails("over-long path", long_path, ZARN_O_RDONLY);
    /* Shares its first characters with /app0, so matching a mount by bare prefix would wrongly
       accept it. */
    open_fails("no mount", "/app0x/file", ZARN_O_RDONLY);

    /* The standard streams take read, write and status only. */
    printf("standard error: seek 0x%llx, truncate 0x%llx, positional write 0x%llx, status %lld\n",
           (unsigned long long)sceKernelLseek(2, 0, 0),
           (unsigned long long)sceKernelFtruncate(2, 0),
           (unsigned long long)sceKernelPwrite(2, "x", 1, 0), (long long)sceKernelFstat(2, &st));

    /* Key icons: a replacement file and a patched range. */
    n = read_all("/app0/ui/pad.png", buf, sizeof buf);
    /* The precision bounds the output, because read_all leaves buf unterminated. */
    printf("replaced icon: %d bytes \"%.8s\"\n", n, buf);
    fd = (int)sceKernelOpen("/app0/data/big.bin", ZARN_O_RDONLY, 0);
    int64_t r = sceKernelPread(fd, buf, 100, 50);
    int patched = 1;
    for (int i = 0; i < 100; ++i) {
        /* Index i is file offset 50 + i, and an unpatched byte equals the low byte of its offset.
           Indexes 70 to 89 are therefore offsets 120 to 139, where 0xEE is expected; index 69 is
           offset 119 and stays 0x77. */
        uint8_t want = i >= 70 && i < 90 ? 0xEE : (uint8_t)(50 + i);
        patched &= (uint8_t)buf[i] == want;
    }
    printf("patched read: %lld bytes, patch bytes exactly at 70..89: %s\n", (long long)r,
           patched ? "yes" : "no");
    /* Reads the start of the same patch through the file position instead: from 110, byte 9 is
       offset 119, the last before the patch, and byte 10 is offset 120, the first inside it. */
    sceKernelLseek(fd, 110, 0);
    r = sceKernelRead(fd, buf, 20);
    printf("patched plain read at 110: %lld bytes, byte 9 0x%x, byte 10 0x%x\n", (long long)r,
           (uint8_t)buf[9], (uint8_t)buf[10]);
    sceKernelClose(fd);

    /* A mount's own path is neither moved, replaced nor removed. */
    sceKernelMkdir("/temp0/empty", 0777);
    int64_t moved = sceKernelRename("/download0", "/data/moved");
    int64_t onto = sceKernelRename("/temp0/empty", "/download0");
    int64_t removed = sceKernelRmdir("/temp0");
    *__error() = 0;
    /* The trailing slash spells the same mount root differently, and must not get past the check. */
    int px_removed = rmdir("/temp0/");
    int px_errno = *__error();
    int64_t unlinked = sceKernelUnlink("/data");
    int64_t truncated = sceKernelTruncate("/download0", 0);
    /* Looks at the outcome as well as the codes: both directories must still exist and /data/moved
       must not. */
    int kept = sceKernelStat("/download0", &st) == 0 && sceKernelStat("/temp0/empty", &st) == 0 &&
               sceKernelStat("/data/moved", &st) != 0;
    printf("mount roots: rename 0x%llx, rename onto 0x%llx, rmdir 0x%llx (rmdir %d errno %d), "
           "unlink 0x%llx, truncate 0x%llx; all in place: %s\n",
           (unsigned long long)moved, (unsigned long long)onto, (unsigned long long)removed,
           px_removed, px_errno, (unsigned long long)unlinked, (unsigned long long)truncated,
           kept ? "yes" : "no");
    sceKernelRmdir("/temp0/empty");

    /* A missing file in both conventions. */
    int64_t missing = sceKernelOpen("/app0/missing.txt", ZARN_O_RDONLY, 0);
    *__error() = 0;
    /* Same path as above, but here the reason is in errno, cleared just before so that the printed
       value comes from this open. */
    int m = open("/app0/missing.txt", ZARN_O_RDONLY, 0);
    printf("missing: sceKernelOpen %lld (0x%llx), open %d errno %d\n", (long long)missing,
           (unsigned long long)missing, m, *__error());
    exit(0);
}
