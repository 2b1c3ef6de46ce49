// The guest memory module against the host calls it stands on: map and
// unmap pairs against bare mmap/munmap pairs, region lookups against an
// ordered map over the same ranges, and the resident cost of the guest
// range, the section and a sparse 4 GiB guest mapping.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_timing.h"
#include "runtime/memory.h"

// Reserves the guest range, reports what that and one flexible mapping cost in resident memory,
// then times map and unmap pairs and region lookups against host equivalents. Given a program and
// a boot file as arguments, it also runs that program twice as a child and compares the peak
// resident sizes. The reservation comes before the other runtime calls, and a failed setup step
// ends the process with status 1. Runtime calls that may print run under quiet_stdout, while the
// figures are printed when stdout is in place.
extern char** environ;

namespace {

using bench::best_of;

// Resident bytes of this process, shared memory included.
uint64_t resident() {
    FILE* f = fopen("/proc/self/statm", "r");
    // The first two fields of statm are the total and the resident size in pages: 1000 resident
    // pages of 4096 bytes give 4,096,000.
    unsigned long long size = 0, pages = 0;
    if (!f || fscanf(f, "%llu %llu", &size, &pages) != 2) exit(1);
    fclose(f);
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Resident KiB of the host mappings that start inside [low, high) or whose
// name contains `name`, from the kernel's own accounting.
long resident_kib_of(uint64_t low, uint64_t high, const char* name) {
    FILE* f = fopen("/proc/self/smaps", "r");
    if (!f) exit(1);
    char line[512];
    // Carries the decision made at a mapping's header line down to the Rss line that follows it.
    bool counting = false;
    long total = 0;
    while (fgets(line, sizeof line, f)) {
        unsigned long long start = 0, end = 0;
        long kib = 0;
        // A header starts with two hex addresses joined by a dash. A detail line such as
        // "AnonHugePages:" yields one hex digit at most, so it falls through to the Rss test.
        if (sscanf(line, "%llx-%llx ", &start, &end) == 2 && strchr(line, ' ')) {
            // A name replaces the range test altogether, which is why a caller with a name can
            // pass 0 and 0. By range, a mapping that begins below low is left out even if it
            // reaches into the range.
            counting = name ? strstr(line, name) != nullptr : start >= low && start < high;
        } else if (counting && sscanf(line, "Rss: %ld kB", &kib) == 1) {
            total += kib;
        }
    }
    fclose(f);
    return total;
}

// The runtime prints a line per mapping; timing loops send them nowhere.
struct quiet_stdout {
    int saved;
    quiet_stdout() {
        // Text already buffered has to leave before descriptor 1 is redirected, or it would end up
        // in /dev/null.
        fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout() {
        // Flushed while descriptor 1 is still /dev/null; otherwise the silenced lines would appear
        // on the restored stdout.
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

void map_unmap_pairs() {
    constexpr int pairs = 20000;
    int64_t phys = -1;
    {
        quiet_stdout quiet;
        // One 16 KiB block is allocated outside the timing and mapped again by every pair, so the
        // loop measures mapping and not allocation.
        if (sceKernelAllocateDirectMemory(0, 0x100000, 0x4000, 0, 0, &phys) != 0) exit(1);
    }
    double guest = 0, bare = 0;
    {
        quiet_stdout quiet;
        guest = best_of(5, [&] {
            for (int i = 0; i < pairs; ++i) {
                void* p = nullptr;
                if (sceKernelMapDirectMemory(&p, 0x4000, 3, 0, phys, 0) != 0) exit(1);
                sceKernelMunmap(p, 0x4000);
            }
        });
        bare = best_of(5, [&] {
            for (int i = 0; i < pairs; ++i) {
                void* p = mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
                if (p == MAP_FAILED) exit(1);
                munmap(p, 0x4000);
            }
        });
    }
    // The rates are per second but the ratio is of times, so above 1 means slower than the host:
    // 0.04 s against 0.02 s prints 500000 and 1000000 pairs/s and 2.00x.
    printf("map+unmap: %.0f pairs/s, bare mmap+munmap %.0f pairs/s: ratio %.2fx the time\n",
           pairs / guest, pairs / bare, guest / bare);
}

void region_lookups() {
    constexpr int count = 10000, lookups = 2000000;
    const uint64_t first = guest_range_start + 0x100000000ull;
    std::map<uint64_t, uint64_t> reference; // start -> end
    {
        quiet_stdout quiet;
        for (int i = 0; i < count; ++i) {
            // Ranges of 0x4000 bytes at a stride of 0x8000 leave a gap of equal size after each,
            // so neighbours never touch and cannot be joined into one region.
            void* at = reinterpret_cast<void*>(first + i * 0x8000ull);
            if (sceKernelReserveVirtualRange(&at, 0x4000, map_fixed, 0) != 0) exit(1);
            uint64_t start = reinterpret_cast<uint64_t>(at);
            reference[start] = start + 0x4000;
        }
    }
    // The fixed seed gives the same addresses on every run. There are 4096 of them, a power of
    // two, so i & 4095 cycles through them without a division.
    std::mt19937_64 random(1);
    std::vector<uint64_t> addresses(4096);
    for (uint64_t& a : addresses)
        a = first + random() % (count * 0x8000ull);
    uint64_t sink = 0;
    auto ours = [&](bool same) {
        return best_of(3, [&] {
            for (int i = 0; i < lookups; ++i) {
                uint64_t a = addresses[same ? 0 : i & 4095], s = 0, e = 0;
                bool m = false;
                runtime_memory_region(a, &s, &e, &m);
                sink += e;
            }
        });
    };
    double scattered = ours(false), repeated = ours(true);
    double base = best_of(3, [&] {
        for (int i = 0; i < lookups; ++i) {
            // Finds the last range that starts at or below the address, without testing its end.
            // For offset 0xC000, in the gap after the range at 0x8000, upper_bound gives 0x10000
            // and the step back gives 0x8000, whose end is 0xC000.
            auto it = reference.upper_bound(addresses[i & 4095]);
            sink += it == reference.begin() ? 0 : std::prev(it)->second;
        }
    });
    // Printing something that depends on sink keeps the lookups from being optimised away.
    printf("region lookups at %d regions: %.1f M/s scattered, %.1f M/s repeated (cached), "
           "std::map %.1f M/s: ratios %.2fx and %.2fx the time%s\n",
           count, lookups / scattered / 1e6, lookups / repeated / 1e6, lookups / base / 1e6,
           scattered / base, repeated / base, sink == 1 ? " " : "");
    quiet_stdout quiet;
    // One call covers all ranges and the gaps between them.
    sceKernelMunmap(reinterpret_cast<void*>(first), count * 0x8000ull);
}

// Runs the program with --cpu-only and returns its peak resident size, which Linux reports in KiB.
// A null guest_args leaves ZARN_GUEST_ARGS unset in the child, because an inherited value is
// filtered out in either case.
long peak_rss_kib_of(const char* zarn, const char* boot, const char* guest_args) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "ZARN_GUEST_ARGS=", 16) != 0) env_strings.push_back(*e);
    if (guest_args) env_strings.push_back(std::string("ZARN_GUEST_ARGS=") + guest_args);
    // The pointers are taken once env_strings is complete; a later push_back could reallocate it
    // and leave them dangling.
    std::vector<char*> env;
    for (std::string& s : env_strings)
        env.push_back(s.data());
    env.push_back(nullptr);
    const char* argv[] = {zarn, boot, "--cpu-only", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, zarn, &actions, nullptr, const_cast<char**>(argv), env.data()) != 0)
        exit(1);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 reports this child alone. RUSAGE_CHILDREN would give the maximum over the children
    // waited for so far, and the second run could never show less than the first.
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s %s failed (status %d)\n", zarn, boot, status);
        exit(1);
    }
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    uint64_t before = resident();
    runtime_memory_reserve();
    {
        quiet_stdout quiet;
        void* p = nullptr;
        if (sceKernelMapFlexibleMemory(&p, 0x4000, 3, 0) != 0) return 1;
        sceKernelMunmap(p, 0x4000);
    }
    uint64_t with_section = resident();
    printf(
        "resident: guest range (%llu GiB reserved) %ld KiB, section (%llu MiB) %ld KiB; "
        "whole process +%lld KiB\n",
        static_cast<unsigned long long>((guest_range_end - guest_range_start) >> 30),
        resident_kib_of(guest_range_start, guest_range_end, nullptr),
        static_cast<unsigned long long>((runtime_direct_memory_size() + flexible_pool_size) >> 20),
        resident_kib_of(0, 0, "zarn-guest-memory"),
        static_cast<long long>(with_section - before) / 1024);

    map_unmap_pairs();
    region_lookups();

    if (argc > 2) {
        long baseline = peak_rss_kib_of(argv[1], argv[2], "baseline");
        long mapped = peak_rss_kib_of(argv[1], argv[2], nullptr);
        printf("peak resident: guest mapping 4 GiB and touching 16 MiB %.1f MiB, baseline run "
               "%.1f MiB: +%.1f MiB (limit 16 MiB)\n",
               mapped / 1024.0, baseline / 1024.0, (mapped - baseline) / 1024.0);
    }
    return 0;
}
