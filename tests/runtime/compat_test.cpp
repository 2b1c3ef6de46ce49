// Host compatibility layer.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/compat.h"

namespace {

// ---- errno table --------------------------------------------------------

TEST(CompatErrno, Table) {
    struct row {
        uint32_t code;
        int expected;
    } rows[] = {
        {0, 0},
        {38, 0},
        {2, ENOENT},
        {3, ENOENT},
        {15, ENOENT},
        {53, ENOENT},
        {67, ENOENT},
        {123, ENOENT},
        {4, EMFILE},
        {5, EACCES},
        {19, EACCES},
        {32, EACCES},
        {33, EACCES},
        {6, EBADF},
        {8, ENOMEM},
        {14, ENOMEM},
        {1455, ENOMEM},
        {39, ENOSPC},
        {112, ENOSPC},
        {80, EEXIST},
        {183, EEXIST},
        {87, EINVAL},
        {131, EINVAL},
        {111, ENAMETOOLONG},
        {206, ENAMETOOLONG},
        {145, ENOTEMPTY},
        {267, ENOTDIR},
        {998, EFAULT},
        // Any other code.
        {1, EIO},
        {7, EIO},
        {36, EIO},
        {37, EIO},
        {122, EIO},
        {999, EIO},
        {1456, EIO},
        {0xFFFFFFFFu, EIO},
    };
    for (const auto& r : rows)
        EXPECT_EQ(compat_errno_from_win32(r.code), r.expected) << "code " << r.code;
}

TEST(CompatErrno, MapsByMeaningNotByTheTablesNumbers) {
    // The table's numbers are the Windows C runtime's; on Linux three differ.
    EXPECT_EQ(compat_errno_from_win32(111), ENAMETOOLONG);
    EXPECT_NE(compat_errno_from_win32(111), 38); // 38 is ENOSYS here
    EXPECT_EQ(compat_errno_from_win32(145), ENOTEMPTY);
    EXPECT_NE(compat_errno_from_win32(145), 41);
}

// ---- temporary directory helper -------------------------------------------

std::string make_temp_dir() {
    char pattern[] = "/tmp/zarn_compat_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class CompatFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
            (void)!system(cmd.c_str());
        }
    }
    std::string dir;
};

// ---- positioned transfers ---------------------------------------------------

TEST_F(CompatFiles, PreadPastEndAndPositionUnchanged) {
    const std::string path = dir + "/data";
    write_file(path, "0123456789");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);

    char buf[64];
    EXPECT_EQ(compat_pread(fd, buf, 4, 2), 4);
    EXPECT_EQ(std::string(buf, 4), "2345");
    EXPECT_EQ(compat_pread(fd, buf, sizeof buf, 5), 5); // only the bytes that exist
    EXPECT_EQ(std::string(buf, 5), "56789");
    EXPECT_EQ(compat_pread(fd, buf, sizeof buf, 10), 0);   // at the end
    EXPECT_EQ(compat_pread(fd, buf, sizeof buf, 1000), 0); // past the end
    EXPECT_EQ(compat_pread(fd, buf, 0, 0), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);

    // The descriptor's own position still reads from 3.
    ASSERT_EQ(read(fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "34");
    close(fd);
}

TEST_F(CompatFiles, PwritePositionUnchanged) {
    const std::string path = dir + "/data";
    write_file(path, "abcdef");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);

    EXPECT_EQ(compat_pwrite(fd, "XY", 2, 1), 2);
    EXPECT_EQ(compat_pwrite(fd, "tail", 4, 10), 4); // past the end: a hole, then the bytes
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);

    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 14);
    char buf[14];
    ASSERT_EQ(pread(fd, buf, sizeof buf, 0), 14);
    EXPECT_EQ(std::string(buf, 14), std::string("aXYdef\0\0\0\0tail", 14));
    close(fd);
}

TEST_F(CompatFiles, NegativeOffsetAndBadDescriptor) {
    const std::string path = dir + "/data";
    write_file(path, "abc");
    int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char buf[4];

    errno = 0;
    EXPECT_EQ(compat_pread(fd, buf, 1, -1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(compat_pwrite(fd, buf, 1, -4096), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);

    // A closed descriptor and -1: EBADF, checked before the offset.
    for (int bad : {fd, -1, 1 << 20}) {
        errno = 0;
        EXPECT_EQ(compat_pread(bad, buf, 1, 0), -1) << bad;
        EXPECT_EQ(errno, EBADF) << bad;
        errno = 0;
        EXPECT_EQ(compat_pwrite(bad, buf, 1, 0), -1) << bad;
        EXPECT_EQ(errno, EBADF) << bad;
        errno = 0;
        EXPECT_EQ(compat_pread(bad, buf, 1, -1), -1) << bad;
        EXPECT_EQ(errno, EBADF) << bad;
    }
}

TEST_F(CompatFiles, FailureBeforeAnyByteSetsErrno) {
    const std::string path = dir + "/data";
    write_file(path, "abc");
    int ro = open(path.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    errno = 0;
    EXPECT_EQ(compat_pwrite(ro, "x", 1, 0), -1); // not open for writing
    EXPECT_EQ(errno, EBADF);
    close(ro);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    char buf[4];
    errno = 0;
    EXPECT_EQ(compat_pread(dfd, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EISDIR);
    close(dfd);
}

// ---- UTC offset -------------------------------------------------------------

class CompatTimeZone : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz = tz != nullptr;
        if (tz) saved = tz;
    }
    void TearDown() override {
        if (had_tz)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void use(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool had_tz = false;
    std::string saved;
};

TEST_F(CompatTimeZone, OneHourEast) {
    use("<+01>-1");
    EXPECT_EQ(compat_utc_offset(0), 3600);
    EXPECT_EQ(compat_utc_offset(1700000000), 3600);
}

TEST_F(CompatTimeZone, UtcAndWest) {
    use("UTC0");
    EXPECT_EQ(compat_utc_offset(1700000000), 0);
    use("<-0530>5:30");
    EXPECT_EQ(compat_utc_offset(1700000000), -(5 * 3600 + 30 * 60));
}

TEST_F(CompatTimeZone, DaylightSavingIncluded) {
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(compat_utc_offset(1704067200), 3600); // 2024-01-01 00:00 UTC, winter
    EXPECT_EQ(compat_utc_offset(1719792000), 7200); // 2024-07-01 00:00 UTC, summer
}

TEST_F(CompatTimeZone, FailedConversionGivesZero) {
    use("<+01>-1");
    // Far beyond any representable year: localtime_r fails.
    EXPECT_EQ(compat_utc_offset(INT64_MAX), 0);
}

// ---- sleeps -----------------------------------------------------------------

using steady = std::chrono::steady_clock;

int64_t elapsed_ns(steady::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - since).count();
}

// The rounding is finer than a system call's latency: it is checked on the
// deadline itself, not on the time a sleep took.
TEST(CompatSleep, DeadlineRoundsUpToTimerUnits) {
    const struct {
        timespec now;
        uint64_t ns;
        timespec due;
    } table[] = {
        {{5, 0}, 1, {5, 100}},
        {{5, 0}, 100, {5, 100}},
        {{5, 0}, 101, {5, 200}},
        {{5, 0}, 1'000'001, {5, 1'000'100}},
        {{5, 999'999'950}, 1, {6, 50}},
        {{5, 999'999'900}, 100, {6, 0}},
        {{5, 500'000'000}, 2'500'000'001, {8, 100}},
        {{0, 0}, UINT64_MAX, {18'446'744'073, 709'551'700}},
    };
    for (const auto& row : table) {
        const timespec due = compat_sleep_deadline(row.now, row.ns);
        EXPECT_EQ(due.tv_sec, row.due.tv_sec) << row.ns;
        EXPECT_EQ(due.tv_nsec, row.due.tv_nsec) << row.ns;
    }
}

TEST(CompatSleep, OneNanosecondReturnsPromptly) {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        auto start = steady::now();
        compat_sleep_ns(1);
        int64_t took = elapsed_ns(start);
        best = took < best ? took : best;
    }
    EXPECT_LT(best, 20'000'000); // generous: shared machines
}

// Never early; the quickest of a few sleeps bounds an overlong one (a unit
// slip would take 2 s) apart from a descheduled thread.
TEST(CompatSleep, TwoMilliseconds) {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        auto start = steady::now();
        compat_sleep_ns(2'000'000);
        int64_t took = elapsed_ns(start);
        EXPECT_GE(took, 2'000'000);
        best = took < best ? took : best;
    }
    EXPECT_LT(best, 500'000'000);
}

// A yield leaves the thread runnable; a sleep blocks it, which the kernel
// counts as a voluntary switch. Counting those holds on a loaded machine,
// where the wall time of 1000 yields can be long.
TEST(CompatSleep, ZeroOnlyYields) {
    auto voluntary_switches = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    };
    const long before = voluntary_switches();
    for (int i = 0; i < 1000; ++i)
        compat_sleep_ns(0);
    EXPECT_LT(voluntary_switches() - before, 100);
}

TEST(CompatSleep, SetsTimerSlackOncePerThread) {
    long before = -1, after_zero = -1, after = -1;
    std::thread t([&] {
        before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        compat_sleep_ns(0); // a yield does not touch it
        after_zero = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        compat_sleep_ns(1000);
        after = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    });
    t.join();
    EXPECT_EQ(after_zero, before);
    EXPECT_EQ(after, 1);
}

// ---- directory removal --------------------------------------------------------

TEST_F(CompatFiles, RemoveNestedTreeWithReadOnlyFileAndDirectoryLink) {
    const std::string root = dir + "/tree";
    const std::string outside = dir + "/outside";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a/b/c").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
    write_file(root + "/top.txt", "top");
    write_file(root + "/a/one.txt", "1");
    write_file(root + "/a/b/c/deep.txt", "deep");
    write_file(root + "/a/b/readonly.txt", "ro", 0444);
    ASSERT_EQ(chmod((root + "/a/b/readonly.txt").c_str(), 0444), 0);
    // A read-only directory with an entry inside it.
    ASSERT_EQ(mkdir((root + "/locked").c_str(), 0755), 0);
    write_file(root + "/locked/inner.txt", "inner");
    ASSERT_EQ(chmod((root + "/locked").c_str(), 0555), 0);
    // A link to a directory outside the tree, and a dangling link.
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    write_file(outside + "/keep.txt", "keep");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/a/link").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);

    EXPECT_EQ(compat_remove_tree(root.c_str()), 0) << strerror(errno);
    EXPECT_FALSE(exists(root));
    // The link's target and its contents survive.
    EXPECT_TRUE(exists(outside));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
}

TEST_F(CompatFiles, RemoveFilesLinksAndAbsentPaths) {
    EXPECT_EQ(compat_remove_tree((dir + "/absent").c_str()), 0);
    EXPECT_EQ(compat_remove_tree((dir + "/absent/deeper").c_str()), 0);

    write_file(dir + "/file", "x", 0444);
    EXPECT_EQ(compat_remove_tree((dir + "/file").c_str()), 0);
    EXPECT_FALSE(exists(dir + "/file"));

    // A link to a directory as the path itself: the link goes, the target stays.
    ASSERT_EQ(mkdir((dir + "/target").c_str(), 0755), 0);
    write_file(dir + "/target/keep", "k");
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(compat_remove_tree((dir + "/link").c_str()), 0);
    EXPECT_FALSE(exists(dir + "/link"));
    EXPECT_TRUE(exists(dir + "/target/keep"));

    // A read-only directory as the path itself.
    ASSERT_EQ(mkdir((dir + "/ro").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/ro/sub").c_str(), 0755), 0);
    write_file(dir + "/ro/sub/f", "f");
    ASSERT_EQ(chmod((dir + "/ro/sub").c_str(), 0500), 0);
    ASSERT_EQ(chmod((dir + "/ro").c_str(), 0500), 0);
    EXPECT_EQ(compat_remove_tree((dir + "/ro").c_str()), 0) << strerror(errno);
    EXPECT_FALSE(exists(dir + "/ro"));
}

TEST_F(CompatFiles, RemoveReportsFailure) {
    // A file as a parent component: lstat says "not a directory" — nothing
    // there, so 0. Removing a directory whose parent refuses writes fails
    // (only measurable without root's override).
    write_file(dir + "/plain", "p");
    EXPECT_EQ(compat_remove_tree((dir + "/plain/child").c_str()), 0);
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    ASSERT_EQ(mkdir((dir + "/parent").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/parent/child").c_str(), 0755), 0);
    write_file(dir + "/parent/child/f", "f");
    ASSERT_EQ(chmod((dir + "/parent").c_str(), 0555), 0);
    errno = 0;
    EXPECT_EQ(compat_remove_tree((dir + "/parent/child").c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(exists(dir + "/parent/child/f")); // the entries went; the directory stays
    EXPECT_TRUE(exists(dir + "/parent/child"));
}

// ---- random bytes -------------------------------------------------------------

bool all_zero(const std::vector<unsigned char>& v, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
        if (v[i]) return false;
    return true;
}

TEST(CompatRandom, Fills) {
    EXPECT_EQ(compat_random(nullptr, 0), 0);
    std::vector<unsigned char> a(4096, 0), b(4096, 0);
    EXPECT_EQ(compat_random(a.data(), a.size()), 0);
    EXPECT_EQ(compat_random(b.data(), b.size()), 0);
    EXPECT_FALSE(all_zero(a, 0, a.size()));
    EXPECT_NE(a, b);
    // A byte value histogram that is not wildly off (4096 bytes, 256 values).
    int counts[256] = {};
    for (unsigned char c : a)
        ++counts[c];
    for (int c : counts)
        EXPECT_LT(c, 64);
}

TEST(CompatRandom, LargeRequestIsFilledToTheEnd) {
    // getrandom returns at most 32 MiB - 1 per call: short reads continue.
    std::vector<unsigned char> big(40u << 20, 0);
    ASSERT_EQ(compat_random(big.data(), big.size()), 0);
    EXPECT_FALSE(all_zero(big, 0, 4096));
    EXPECT_FALSE(all_zero(big, (32u << 20) - 2048, 4096));
    EXPECT_FALSE(all_zero(big, big.size() - 4096, 4096));
    EXPECT_NE(big[big.size() - 1] | big[big.size() - 2] | big[big.size() - 3], 0);
}

// ---- CPU times ------------------------------------------------------------------

TEST(CompatCpuTimes, ThreadAndProcess) {
    uint64_t u0 = 0, s0 = 0;
    ASSERT_EQ(compat_cpu_times(1, &u0, &s0), 0);
    // Burn CPU on this thread until its own clock has run 20 ms: a busy
    // machine gives the thread only part of any wall-clock interval.
    volatile uint64_t sink = 0;
    const auto thread_ns = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    };
    const int64_t burn_start = thread_ns();
    while (thread_ns() - burn_start < 20'000'000)
        for (int i = 0; i < 10000; ++i)
            sink = sink + i;
    uint64_t u1 = 0, s1 = 0, pu = 0, ps = 0;
    ASSERT_EQ(compat_cpu_times(1, &u1, &s1), 0);
    ASSERT_EQ(compat_cpu_times(0, &pu, &ps), 0);
    EXPECT_GE(u1 + s1, u0 + s0 + 10'000); // at least 10 ms more on this thread
    EXPECT_GE(pu + ps, u1 + s1);          // the process includes this thread
    EXPECT_EQ(compat_cpu_times(0, nullptr, nullptr), 0);
    EXPECT_EQ(compat_cpu_times(1, &u1, nullptr), 0);

    // Another thread's time is not this thread's.
    uint64_t other_user = ~0ull, other_sys = ~0ull;
    std::thread([&] { compat_cpu_times(1, &other_user, &other_sys); }).join();
    EXPECT_LT(other_user + other_sys, u1 + s1);
}

} // namespace
