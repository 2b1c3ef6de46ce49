// Mount table, translation and the descriptor table, host side.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failing_realloc.h"
#include "runtime/compat.h"
#include "runtime/file.h"
#include "runtime/file_internal.h"
#include "runtime/import_names.h"
#include "runtime/kernel.h"
#include "runtime/runtime_options.h"

namespace {

// The directory is made on the first call, and later calls return the same path. mkdtemp writes
// the final name into its argument, so the pattern has to be a writable array.
std::string temp_root() {
    static std::string root = [] {
        char pattern[] = "/tmp/zarn-file-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return root;
}

// Returns void because ASSERT_NE leaves the function with a plain return. An existing file is
// replaced.
void write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// A module's guest function for a libkernel symbol, by its import name.
template <typename F> F exported(void* (*resolve)(const char*), const char* symbol) {
    // The cast to F is unchecked, so the caller must name the exact signature of the symbol.
    // Callers test the result for null before use.
    char name[import_name_size];
    make_import_name("libkernel", symbol, name);
    return reinterpret_cast<F>(resolve(name));
}

// Folds the error number and the path into one string, so a table needs a single column for both
// outcomes.
std::string translated(const char* guest) {
    char out[4096];
    int e = runtime_file_translate(guest, out, sizeof out);
    return e ? "error " + std::to_string(e) : std::string(out);
}

// The directory tree, mount table and descriptor table are set up once for the whole suite. A test
// that adds mounts or opens descriptors has to release them, or the tests that count free slots
// will fail.
class FileModule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::string root = temp_root();
        mkdir((root + "/app").c_str(), 0755);
        write_file(root + "/app/file.txt", "app file");
        // A key-icon patch whose header counts far more records than it holds.
        mkdir((root + "/icons").c_str(), 0755);
        // The length of 16 is passed here and for the record below because both literals contain
        // zero bytes, at the first of which a plain conversion would stop.
        std::string patch("FHPATCH1\xff\xff\xff\xff\0\0\0\0", 16);
        patch += std::string("\x68\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0", 16) + "ICON";
        write_file(root + "/icons/big.bin.patch", patch);
        RuntimeOptions options;
        options.icon_root = root + "/icons";
        options.icon_files = "big.bin.patch";
        runtime_set_options(options);
        // Nothing in this setup creates the user tree, yet tests write straight into user/temp0,
        // so they rely on this call to have made it.
        runtime_file_configure((root + "/app").c_str(), (root + "/user").c_str());
    }
    static void TearDownTestSuite() { compat_remove_tree(temp_root().c_str()); }
};

// A mount matches whole path components, so /app0x is not under /app0. A component that is exactly
// two dots is refused with EACCES, even where the path would stay inside the mount, while a..b is
// an ordinary name.
TEST_F(FileModule, TranslationTable) {
    const std::string app = temp_root() + "/app", user = temp_root() + "/user";
    struct {
        const char* guest;
        std::string host;
    } cases[] = {
        {"/app0", app},
        {"/app0/", app + "/"},
        {"/app0/a/b", app + "/a/b"},
        {"/hostapp/x", app + "/x"},
        {"data/x", app + "/data/x"}, // relative paths are the application tree's
        {"/data/x", user + "/data/x"},
        {"/temp0/a..b", user + "/temp0/a..b"},
        {"/app0x/file", "error " + std::to_string(ENOENT)},
        {"", "error " + std::to_string(ENOENT)},
        {"/app0/../x", "error " + std::to_string(EACCES)},
        {"../x", "error " + std::to_string(EACCES)},
        {"/temp0/a/..", "error " + std::to_string(EACCES)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translated(c.guest), c.host) << c.guest;
    EXPECT_EQ(runtime_file_translate(nullptr, nullptr, 0), ENOENT);
    char small[8];
    EXPECT_EQ(runtime_file_translate("/app0/file.txt", small, sizeof small), ENAMETOOLONG);
    // A guest path that does not fit is refused, not cut into a shorter one.
    std::string over("/app0/");
    // The path is 1106 characters, well below the 4096 bytes that translated offers, so the
    // refusal comes from a limit inside the translation and not from the output buffer.
    over.append(1100, 'a');
    EXPECT_EQ(translated(over.c_str()), "error " + std::to_string(ENAMETOOLONG));
}

TEST_F(FileModule, PatchCountBeyondTheFileLoadsTheRecordsItHolds) {
    const guest_files::patch_entry* patch = guest_files::patch_for("/app0/big.bin");
    ASSERT_NE(patch, nullptr);
    uint8_t bytes[8] = {};
    // The call covers file offsets 100 to 107. The record starts with 0x68, which is 104, so its
    // four characters land at index 4 of the buffer.
    guest_files::apply_patch(patch, bytes, 100, sizeof bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + 4, 4), "ICON");
}

// A second mount of the same guest path replaces the first instead of taking another slot. Once it
// is unmounted, the path falls back to the shorter /app0 mount.
TEST_F(FileModule, MountsReplaceLongestWinsUnmountKeepsOthers) {
    ASSERT_EQ(runtime_file_mount("/app0/sound/a.at9", "/elsewhere/a.at9"), 0);
    EXPECT_EQ(translated("/app0/sound/a.at9"), "/elsewhere/a.at9");
    EXPECT_EQ(runtime_file_mount("/app0/sound/a.at9", "/other/a.at9"), 0);
    EXPECT_EQ(translated("/app0/sound/a.at9"), "/other/a.at9");
    const std::string before = translated("/temp0/x");
    runtime_file_unmount("/app0/sound/a.at9");
    EXPECT_EQ(translated("/app0/sound/a.at9"), temp_root() + "/app/sound/a.at9");
    EXPECT_EQ(translated("/temp0/x"), before);

    // A host path of 512 characters is refused, and when the refused mount would have replaced
    // /app0, the old target must stay in force.
    std::string long_host(512, 'h');
    EXPECT_EQ(runtime_file_mount("/long", long_host.c_str()), -1);
    EXPECT_EQ(runtime_file_mount("/app0", long_host.c_str()), -1); // not cut either
    EXPECT_EQ(translated("/app0"), temp_root() + "/app");
    EXPECT_EQ(runtime_file_mount(std::string(64, 'p').c_str(), "/x"), -1);

    int added = 0;
    // Fills the table until a mount is refused: 32 slots less the five standard ones leave 27. The
    // loop after it frees them again, since later tests share the table.
    while (runtime_file_mount(("/extra" + std::to_string(added)).c_str(), "/x") == 0)
        ++added;
    EXPECT_EQ(added, 32 - 5); // five standard mounts
    for (int i = 0; i < added; ++i)
        runtime_file_unmount(("/extra" + std::to_string(i)).c_str());
}

TEST_F(FileModule, FullTableLeavesTheFileUntouched) {
    const std::string keep = "keep this";
    write_file(temp_root() + "/user/temp0/keep.txt", keep);
    int opened[1024];
    int count = 0;
    int fd;
    // The table has 1024 places, and the three standard streams take the first ones, so 1021 opens
    // succeed. The exact count also shows that no earlier test left a descriptor open.
    while ((fd = runtime_file_open("/app0/file.txt", 0)) >= 0)
        opened[count++] = fd;
    EXPECT_EQ(fd, -EMFILE);
    EXPECT_EQ(count, 1021);
    // Opening with truncation empties a file at once, so the full table has to be noticed before
    // the host file is opened; the size check below would otherwise find 0.
    EXPECT_EQ(runtime_file_open("/temp0/keep.txt", guest_o_wronly | guest_o_trunc), -EMFILE);
    struct stat st;
    ASSERT_EQ(stat((temp_root() + "/user/temp0/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(keep.size()));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(runtime_file_close(opened[i]), 0);
    // The first close freed the descriptor, so closing it again is an error.
    EXPECT_EQ(runtime_file_close(opened[0]), -EBADF);
}

// Stands in for the page manager: a write to a write-protected page lifts
// the protection and counts the fault.
int lifted_faults = 0;
// Rounds the address down to its page, so a fault at 0x5123 unprotects 0x5000 to 0x5FFF. On return
// the faulting instruction runs again and now succeeds.
void lift_protection(int, siginfo_t* info, void*) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t{4095};
    mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
    ++lifted_faults;
}

// When the kernel itself copies into a protected page, no signal is raised; the host read comes
// back short or fails with EFAULT. The runtime has to cause the fault from its own code and then
// carry on, which is why each case expects one fault and the full byte count.
TEST_F(FileModule, ReadsIntoWriteProtectedPagesTakeTheirFaultsAndReadEverything) {
    constexpr size_t page = 4096, pages = 4;
    std::string data(3 * page + 100, '\0');
    // i * 7 alone repeats every 256 bytes and would make all pages alike. The added i / 251 makes
    // them differ, so data put on the wrong page is noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    write_file(temp_root() + "/app/pages.bin", data);
    auto* buffer = static_cast<uint8_t*>(
        mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(buffer, MAP_FAILED);
    struct sigaction lift = {}, old = {};
    lift.sa_sigaction = lift_protection;
    lift.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSEGV, &lift, &old), 0);
    // Each case is laid out so that data reaches the protected page. In the fourth, 2 * 4096 + 50
    // bytes are read and the third page starts at 8192, so only the last 50 bytes touch it. In the
    // fifth, the file has 12388 bytes and the read starts at 8192, which leaves 4196, the last 100
    // of them on the second page.
    struct read_case {
        const char* name;
        size_t protected_page;
        bool positional;
        uint64_t size;
        int64_t offset;
        int64_t expected; // bytes, from the offset
    } cases[] = {
        {"read, the second page protected", 1, false, 3 * page + 100, 0, 3 * page + 100},
        {"read, the first page protected", 0, false, 3 * page + 100, 0, 3 * page + 100},
        {"read past the end, a page past it protected", 3, false, pages * page, 0, 3 * page + 100},
        {"pread, the third page protected", 2, true, 2 * page + 50, 1000, 2 * page + 50},
        {"pread past the end", 1, true, pages * page, 2 * page, page + 100},
    };
    for (const read_case& c : cases) {
        // The fill comes before the protection, or it would take the fault itself. The value 0xEE
        // also marks bytes that the read must leave alone.
        memset(buffer, 0xEE, pages * page);
        ASSERT_EQ(mprotect(buffer + c.protected_page * page, page, PROT_READ), 0);
        lifted_faults = 0;
        const int fd = runtime_file_open("/app0/pages.bin", 0);
        ASSERT_GE(fd, 0);
        const int64_t n = c.positional ? runtime_file_pread(fd, buffer, c.size, c.offset)
                                       : runtime_file_read(fd, buffer, c.size);
        EXPECT_EQ(n, c.expected) << c.name;
        EXPECT_EQ(lifted_faults, 1) << c.name;
        EXPECT_EQ(memcmp(buffer, data.data() + c.offset, static_cast<size_t>(c.expected)), 0)
            << c.name;
        EXPECT_EQ(buffer[c.expected], 0xEE) << c.name << ": a byte past the data";
        if (!c.positional) {
            // However many parts the read was done in, the file position must have moved by
            // exactly the bytes delivered. The positional cases are left out because they do not
            // use it.
            EXPECT_EQ(runtime_file_lseek(fd, 0, SEEK_CUR), c.expected) << c.name;
        }
        EXPECT_EQ(runtime_file_close(fd), 0);
    }
    // Puts the former handler back, so that a stray write in a later test is not silently let
    // through.
    sigaction(SIGSEGV, &old, nullptr);
    munmap(buffer, pages * page);
}

// A second reader of the same file, let go from inside the first read's
// fault, after its first part: the fault lifts the protection only once
// that reader has finished, or sleeps waiting for the first read to end.
std::atomic<int> second_reader{0};
std::atomic<bool> second_go{false};
std::atomic<bool> second_done{false};

bool second_reader_sleeps() {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", second_reader.load());
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    char stat[256];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return false;
    stat[n] = 0;
    // The state letter follows the parenthesis that closes the thread name. The search runs from
    // the end because the name may contain a parenthesis too. S is an interruptible sleep, the
    // state of a thread waiting for a lock.
    const char* end = strrchr(stat, ')');
    return end != nullptr && end[1] == ' ' && end[2] == 'S';
}

// Runs in the first reader's thread, in the middle of its read. If the second read is not held
// back it finishes here and takes bytes that belong to the first; if it is held back, its sleep
// ends the wait.
void lift_after_second_reader(int, siginfo_t* info, void*) {
    second_go.store(true);
    while (!second_done.load() && !second_reader_sleeps()) {
    }
    const uintptr_t page = reinterpret_cast<uintptr_t>(info->si_addr) & ~uintptr_t{4095};
    mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ | PROT_WRITE);
}

TEST_F(FileModule, AReadCutShortByAProtectedPageEndsBeforeAnotherReadOfTheFile) {
    constexpr size_t page = 4096;
    std::string data(5 * page, '\0');
    // As i * 13 repeats every 256 bytes, the i / 4093 term is what makes the five pages differ and
    // shows which part of the file a read received.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + i / 4093);
    write_file(temp_root() + "/app/shared.bin", data);
    auto* buffer = static_cast<uint8_t*>(
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(buffer, MAP_FAILED);
    // Only the middle page is protected, so the first read gets one page, faults, and still has
    // two to go when the second reader is released.
    ASSERT_EQ(mprotect(buffer + page, page, PROT_READ), 0);
    struct sigaction lift = {}, old = {};
    lift.sa_sigaction = lift_after_second_reader;
    lift.sa_flags = SA_SIGINFO;
    ASSERT_EQ(sigaction(SIGSEGV, &lift, &old), 0);
    const int fd = runtime_file_open("/app0/shared.bin", 0);
    ASSERT_GE(fd, 0);

    // Fresh for each run of the test, --gtest_repeat among them.
    second_reader.store(0);
    second_go.store(false);
    second_done.store(false);
    std::vector<uint8_t> second(page, 0xEE);
    int64_t second_n = -1;
    std::thread reader([&] {
        second_reader.store(static_cast<int>(gettid()));
        while (!second_go.load()) {
        }
        second_n = runtime_file_read(fd, second.data(), page);
        second_done.store(true);
    });
    // The fault handler looks the second thread up by its id, so the id must be known before the
    // first read can fault.
    while (second_reader.load() == 0) {
    }
    const int64_t first_n = runtime_file_read(fd, buffer, 3 * page);
    // Were there no fault, the second reader goes now rather than never.
    second_go.store(true);
    reader.join();
    sigaction(SIGSEGV, &old, nullptr);

    // Each read takes a whole run of the file; the first, begun first, from
    // its start.
    EXPECT_EQ(first_n, static_cast<int64_t>(3 * page));
    EXPECT_EQ(memcmp(buffer, data.data(), 3 * page), 0) << "the first read has a hole";
    EXPECT_EQ(second_n, static_cast<int64_t>(page));
    // The first read takes pages 0 to 2, so the second must receive the page at offset 3 * 4096.
    EXPECT_EQ(memcmp(second.data(), data.data() + 3 * page, page), 0);
    EXPECT_EQ(runtime_file_close(fd), 0);
    munmap(buffer, 3 * page);
}

// Descriptors 0 to 2 refuse calls that need a position or a size. The runtime's own functions
// return the negated error number, while the exported guest functions return -1.
TEST_F(FileModule, StandardStreamsTakeOnlyReadWriteAndStatus) {
    uint8_t status[120];
    EXPECT_EQ(runtime_file_fstat(1, status), 0);
    EXPECT_EQ(runtime_file_lseek(2, 0, 0), -EBADF);
    char byte;
    EXPECT_EQ(runtime_file_pread(0, &byte, 1, 0), -EBADF);
    using ftruncate_fn = int64_t (*)(int32_t, int64_t);
    using pwrite_fn = int64_t (*)(int32_t, const void*, uint64_t, int64_t);
    auto truncate_fd = exported<ftruncate_fn>(runtime_file_resolve, "ftruncate");
    auto pwrite_fd = exported<pwrite_fn>(runtime_file_resolve, "pwrite");
    ASSERT_TRUE(truncate_fd && pwrite_fd);
    EXPECT_EQ(truncate_fd(2, 0), -1);
    EXPECT_EQ(pwrite_fd(1, "x", 1, 0), -1);
    EXPECT_EQ(runtime_file_close(1), 0); // does nothing
    EXPECT_EQ(runtime_file_write(1, "", 0), 0);
}

TEST_F(FileModule, AnOpenDirectoryWithALongPathReportsItsOwnStatus) {
    // 602 characters, with a directory ending exactly where a copy of the
    // path cut to 511 characters would end.
    std::string guest = "/temp0", host = temp_root() + "/user/temp0";
    auto descend = [&](size_t length) {
        const std::string name(length, 'd');
        guest += "/" + name;
        host += "/" + name;
        ASSERT_EQ(mkdir(host.c_str(), 0755), 0) << host;
    };
    // The path starts at 6 characters and each step adds 51, a slash and 50 letters, so nine steps
    // reach 465. The next directory has 45 letters and ends at exactly 511; two more, of 50 and 39
    // letters, bring the path to 602.
    while (guest.size() + 51 < 511)
        descend(50);
    descend(511 - guest.size() - 1);
    while (guest.size() < 602)
        descend(std::min<size_t>(50, 602 - guest.size() - 1));
    ASSERT_EQ(guest.size(), 602u);

    int fd = runtime_file_open(guest.c_str(), guest_o_directory);
    ASSERT_GE(fd, 3);
    uint8_t by_path[120], by_descriptor[120];
    ASSERT_EQ(runtime_file_stat(guest.c_str(), by_path), 0);
    ASSERT_EQ(runtime_file_fstat(fd, by_descriptor), 0);
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // Bytes 4 to 7 of the status hold the low 32 bits of the inode number. The shorter directory
    // exists as well, so a status taken from a cut path would succeed and only the inode would
    // give it away.
    uint32_t inode_by_path, inode_by_descriptor;
    memcpy(&inode_by_path, by_path + 4, 4);
    memcpy(&inode_by_descriptor, by_descriptor + 4, 4);
    EXPECT_EQ(inode_by_path, static_cast<uint32_t>(st.st_ino));
    EXPECT_EQ(inode_by_descriptor, static_cast<uint32_t>(st.st_ino));
    EXPECT_EQ(runtime_file_close(fd), 0);
}

TEST_F(FileModule, OutOfMemoryListingADirectoryStopsWithoutRunningExitHandlers) {
    if (FAILING_REALLOC_UNAVAILABLE) GTEST_SKIP() << "the sanitizer owns realloc";
    const std::string dir = temp_root() + "/user/temp0/many";
    mkdir(dir.c_str(), 0755);
    // The test relies on 70 entries being enough for the listing to call realloc, which then fails
    // on request.
    for (int i = 0; i < 70; ++i)
        write_file(dir + "/" + std::to_string(i), "");
    // The body runs in a child process, so neither the exit handler nor the failing realloc
    // reaches the other tests. Status 1 is the expected stop, 5 means that exit handlers ran, and
    // 0 that the open returned.
    EXPECT_EXIT(
        {
            // Other threads may still run guest code: exit handlers must not.
            atexit([] { _exit(5); });
            realloc_fails = true;
            runtime_file_open("/temp0/many", guest_o_directory);
            _exit(0);
        },
        testing::ExitedWithCode(1), "Out of memory listing directory");
}

TEST_F(FileModule, LongNamesAreCutInTheirRecord) {
    const std::string dir = temp_root() + "/user/temp0/long";
    mkdir(dir.c_str(), 0755);
    write_file(dir + "/" + std::string(255, 'n'), "");
    int fd = runtime_file_open("/temp0/long", guest_o_directory);
    ASSERT_GE(fd, 3);
    alignas(8) uint8_t buffer[4096];
    // A buffer of 511 bytes is refused without using up an entry, since the next call still has to
    // deliver the long name.
    EXPECT_EQ(runtime_file_getdents(fd, buffer, 511, nullptr), -EINVAL);
    int64_t n = runtime_file_getdents(fd, buffer, sizeof buffer, nullptr);
    bool found = false;
    // Records are chained by the 16-bit length at byte 4 of each. Of the 264 bytes expected here,
    // 8 come before the name, which leaves 256 for 255 characters and a closing zero.
    for (int64_t at = 0; at < n;) {
        uint16_t length;
        memcpy(&length, buffer + at + 4, 2);
        if (buffer[at + 7] == 255) {
            found = true;
            EXPECT_EQ(length, 264);
            EXPECT_EQ(buffer[at + 6], 8); // regular file
        }
        at += length;
    }
    EXPECT_TRUE(found);
    // The first call took all entries, so the next returns 0, the end of the directory.
    EXPECT_EQ(runtime_file_getdents(fd, buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(runtime_file_lseek(fd, 3, 3), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, -1, 0), -EINVAL);
    EXPECT_EQ(runtime_file_lseek(fd, 0, 0), 0);
    EXPECT_EQ(runtime_file_close(fd), 0);
}

TEST(KernelSleeps, OverflowingRequestsAreRefusedOrBounded) {
    struct request {
        int64_t sec;
        int64_t nsec;
    };
    using nanosleep_fn = int32_t (*)(const request*, request*);
    auto sleep_for = exported<nanosleep_fn>(runtime_kernel_resolve, "sceKernelNanosleep");
    ASSERT_NE(sleep_for, nullptr);
    // Nanoseconds must lie between 0 and 999999999, so these are the nearest values outside the
    // range on either side.
    const request negative_ns{0, -1}, too_many_ns{0, 1000000000};
    EXPECT_EQ(static_cast<uint32_t>(sleep_for(&negative_ns, nullptr)), 0x80020016u);
    EXPECT_EQ(static_cast<uint32_t>(sleep_for(&too_many_ns, nullptr)), 0x80020016u);
    // Starts at 9 so that the zero checked below must have been written by the call.
    request left{9, 9};
    const request none{0, 0};
    EXPECT_EQ(sleep_for(&none, &left), 0);
    EXPECT_EQ(left.sec, 0);
}

} // namespace
