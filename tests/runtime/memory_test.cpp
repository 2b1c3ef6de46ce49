#include <gtest/gtest.h>

#include <asm/prctl.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "failing_realloc.h"
#include "platform/gs_slot.h"
#include "platform/memory.h"
#include "resolve_helpers.h"
#include "runtime/libc.h"
#include "runtime/memory.h"
#include "runtime/runtime_options.h"

namespace {

constexpr uint64_t base = guest_range_start;
constexpr int rw = guest_cpu_read | guest_cpu_write;

struct note {
    char kind; // 'm' map, 'u' unmap, 'i' invalidate
    uint64_t address;
    uint64_t length;
    bool operator==(const note&) const = default;
};

std::mutex notes_lock;
std::vector<note> notes;
// Run inside a callback, after the note is recorded.
void (*on_note)(const note&) = nullptr;

void record(char kind, uint64_t address, uint64_t length) {
    note n{kind, address, length};
    {
        std::lock_guard<std::mutex> guard(notes_lock);
        notes.push_back(n);
    }
    if (on_note) on_note(n);
}
void on_map(uint64_t a, uint64_t l) {
    record('m', a, l);
}
void on_unmap(uint64_t a, uint64_t l) {
    record('u', a, l);
}
void on_invalidate(uint64_t a, uint64_t l) {
    record('i', a, l);
}

std::vector<note> taken_notes() {
    std::lock_guard<std::mutex> guard(notes_lock);
    std::vector<note> out;
    out.swap(notes);
    return out;
}

// Whether the host lets us write the byte, asked of the kernel so that a
// protected page answers false instead of faulting.
bool host_writable(uint64_t address) {
    char byte = 0;
    if (!platform::safe_read(reinterpret_cast<const void*>(address), &byte, 1)) return false;
    iovec local{&byte, 1}, remote{reinterpret_cast<void*>(address), 1};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == 1;
}

size_t fixed_replaced_count() {
    testing::internal::CaptureStdout();
    runtime_memory_report();
    std::string report = testing::internal::GetCapturedStdout();
    size_t at = report.find("fixed maps over mapped memory=");
    return at == std::string::npos ? ~size_t{0} : std::stoul(report.substr(at + 30));
}

class GuestMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_memory_reserve();
        taken_notes();
    }
    void TearDown() override {
        on_note = nullptr;
        runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
        sceKernelMunmap(reinterpret_cast<void*>(base), guest_range_end - base);
        for (auto [offset, length] : allocated)
            sceKernelReleaseDirectMemory(offset, length);
        taken_notes();
    }

    int64_t allocate(uint64_t length, int type = 0) {
        int64_t offset = -1;
        EXPECT_EQ(
            sceKernelAllocateDirectMemory(0, static_cast<int64_t>(sceKernelGetDirectMemorySize()),
                                          length, 0, type, &offset),
            0);
        allocated.push_back({offset, length});
        return offset;
    }
    uint64_t map_direct(uint64_t at, uint64_t length, int64_t offset, int flags = 0,
                        int prot = rw) {
        void* where = reinterpret_cast<void*>(at);
        EXPECT_EQ(sceKernelMapDirectMemory(&where, length, prot, flags, offset, 0), 0);
        return reinterpret_cast<uint64_t>(where);
    }
    uint64_t map_flexible(uint64_t at, uint64_t length, int flags = 0, int prot = rw) {
        void* where = reinterpret_cast<void*>(at);
        EXPECT_EQ(sceKernelMapFlexibleMemory(&where, length, prot, flags), 0);
        return reinterpret_cast<uint64_t>(where);
    }
    uint64_t reserve(uint64_t at, uint64_t length, int flags = 0) {
        void* where = reinterpret_cast<void*>(at);
        EXPECT_EQ(sceKernelReserveVirtualRange(&where, length, flags, 0), 0);
        return reinterpret_cast<uint64_t>(where);
    }
    static virtual_query_info query(uint64_t at) {
        virtual_query_info info{};
        EXPECT_EQ(sceKernelVirtualQuery(reinterpret_cast<void*>(at), 0, &info, sizeof info), 0);
        return info;
    }

    std::vector<std::pair<int64_t, uint64_t>> allocated;
};

TEST_F(GuestMemory, PlacementIsFirstFitAndReservationsBlockIt) {
    int64_t phys = allocate(0x10000);
    EXPECT_EQ(map_direct(0, 0x4000, phys), base);
    EXPECT_EQ(map_direct(base + 0x8000, 0x4000, phys, map_fixed), base + 0x8000);
    // The gap between the two fits 16 KiB but not 32 KiB.
    EXPECT_EQ(map_flexible(0, 0x4000), base + 0x4000);
    EXPECT_EQ(map_flexible(0, 0x8000), base + 0xC000);
    EXPECT_EQ(reserve(0, 0x4000), base + 0x14000);
    EXPECT_EQ(map_direct(0, 0x4000, phys), base + 0x18000);
    // A hint above the range start is where the search begins.
    EXPECT_EQ(map_direct(base + 0x100000, 0x4000, phys), base + 0x100000);

    void* where = nullptr;
    EXPECT_EQ(sceKernelMapDirectMemory(&where, 0x4000, rw, 0, phys, 0x10000), 0);
    EXPECT_EQ(reinterpret_cast<uint64_t>(where), base + 0x20000) << "rounded to the alignment";

    // No-overwrite refuses real mappings but takes a reservation's place.
    where = reinterpret_cast<void*>(base);
    EXPECT_EQ(sceKernelMapDirectMemory(&where, 0x4000, rw, map_fixed | map_no_overwrite, phys, 0),
              memory_enomem);
    where = reinterpret_cast<void*>(base + 0x14000);
    EXPECT_EQ(sceKernelMapDirectMemory(&where, 0x4000, rw, map_fixed | map_no_overwrite, phys, 0),
              0);
    EXPECT_STREQ(query(base + 0x14000).name, "direct");
}

TEST_F(GuestMemory, ArgumentErrors) {
    int64_t phys = allocate(0x8000);
    void* where = nullptr;
    struct {
        const char* what;
        int result;
        int expected;
    } cases[] = {
        {"unaligned offset", sceKernelMapDirectMemory(&where, 0x4000, rw, 0, phys + 0x1000, 0),
         memory_einval},
        {"unallocated memory", sceKernelMapDirectMemory(&where, 0x4000, rw, 0, 0x100000, 0),
         memory_einval},
        {"past the allocation", sceKernelMapDirectMemory(&where, 0xC000, rw, 0, phys, 0),
         memory_einval},
        {"bad protection", sceKernelMapDirectMemory(&where, 0x4000, 0x40, 0, phys, 0),
         memory_einval},
        {"alignment not a power of two",
         sceKernelMapDirectMemory(&where, 0x4000, rw, 0, phys, 0xC000), memory_einval},
        {"fixed at 0", sceKernelMapDirectMemory(&where, 0x4000, rw, map_fixed, phys, 0),
         memory_einval},
        {"offset beyond direct memory",
         sceKernelMapDirectMemory(&where, 0x4000, rw, 0, INT64_MAX & ~0x3FFF, 0), memory_einval},
        {"window too small", sceKernelAllocateDirectMemory(0, 0x4000, 0x8000, 0, 0, &phys),
         memory_eagain},
        {"memory type above 10", sceKernelAllocateDirectMemory(0, 0x100000, 0x4000, 0, 11, &phys),
         memory_einval},
        {"flexible beyond 448 MiB", sceKernelMapFlexibleMemory(&where, 0x1C004000, rw, 0),
         memory_enomem},
        {"unmap of 0 bytes", sceKernelMunmap(reinterpret_cast<void*>(base), 0), memory_einval},
        {"protect a gap", sceKernelMprotect(reinterpret_cast<void*>(base + 0x40000000), 0x4000, 1),
         memory_einval},
        {"release not allocated", sceKernelReleaseDirectMemory(0x200000, 0x4000), memory_einval},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(GuestMemory, RangesThatWrapOrLeaveTheGuestRangeAreRefused) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    constexpr uint64_t top_page = ~0ull & ~(guest_page - 1);
    auto at = [](uint64_t a) { return reinterpret_cast<void*>(a); };
    auto fixed_flexible = [](uint64_t a, uint64_t length) {
        void* where = reinterpret_cast<void*>(a);
        return sceKernelMapFlexibleMemory(&where, length, rw, map_fixed);
    };
    int64_t phys = allocate(0x4000);
    struct {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"protect the last byte", [&] { return sceKernelMprotect(at(~0ull), 1, 7); }},
        {"protect what wraps once rounded",
         [&] { return sceKernelMprotect(at(top_page + 1), 1, guest_cpu_read); }},
        {"protect a length that wraps",
         [&] { return sceKernelMprotect(at(base), UINT64_MAX, guest_cpu_read); }},
        {"unmap across the top", [&] { return sceKernelMunmap(at(top_page), 0x8000); }},
        {"release flexible across the top",
         [&] { return sceKernelReleaseFlexibleMemory(at(top_page), 0x8000); }},
        {"munmap a length that wraps", [&] { return guest_munmap(at(base), UINT64_MAX); }},
        {"fixed map across the top", [&] { return fixed_flexible(top_page, 0x8000); }},
        {"fixed map below the guest range", [&] { return fixed_flexible(0x4000, 0x4000); }},
        {"fixed map over the range end",
         [&] { return fixed_flexible(guest_range_end - 0x4000, 0x8000); }},
        {"fixed direct map at the range end",
         [&] {
             void* where = at(guest_range_end);
             return sceKernelMapDirectMemory(&where, 0x4000, rw, map_fixed, phys, 0);
         }},
        {"fixed reservation across the top",
         [&] {
             void* where = at(top_page);
             return sceKernelReserveVirtualRange(&where, 0x8000, map_fixed, 0);
         }},
        {"batched protect of the last byte",
         [&] {
             batch_map_entry e{~0ull, 0, 1, guest_cpu_read, 0, 0, 2};
             int processed = -1;
             int r = sceKernelBatchMap(&e, 1, &processed);
             return processed == 0 ? r : -1;
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), memory_einval) << c.what;
    runtime_memory_invalidate(~0ull - 0xFF, 0x1000);
    char bytes[0x100] = {};
    EXPECT_FALSE(runtime_memory_write_backing(~0ull - 0xF, bytes, sizeof bytes));
    EXPECT_TRUE(taken_notes().empty()) << "nothing reached the back end";
}

TEST(MemoryStops, WinFailPrintsTheErrorItIsGivenNotALeftOverErrno) {
    EXPECT_EXIT(
        {
            errno = ENOMEM;
            win_fail("guest range outside the reservation", 0x1000000000, 0x4000, 0);
        },
        testing::ExitedWithCode(21),
        "STOP: guest range outside the reservation failed at 0x1000000000 \\(\\+0x4000\\), "
        "error 0\n");
}

TEST_F(GuestMemory, OutOfMemoryForHostRegionsStopsWithoutRunningExitHandlers) {
    if (FAILING_REALLOC_UNAVAILABLE) GTEST_SKIP() << "the sanitizer owns realloc";
    EXPECT_EXIT(
        {
            // Other threads may still run guest code: exit handlers must not.
            atexit([] { _exit(5); });
            // The first mapping sets the lists up; then pages with gaps
            // between them split the host regions until their list has to
            // grow.
            map_flexible(base, 0x4000, map_fixed);
            realloc_fails = true;
            for (uint64_t k = 1; k < 1024; ++k) {
                void* where = reinterpret_cast<void*>(base + k * 0x8000);
                sceKernelMapFlexibleMemory(&where, 0x4000, rw, map_fixed);
            }
            _exit(0);
        },
        testing::ExitedWithCode(1), "Out of memory \\(host regions\\)");
}

TEST_F(GuestMemory, FixedMapOverHalfADirectMappingKeepsTheOtherHalf) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    int64_t phys = allocate(0x8000);
    uint64_t at = map_direct(0, 0x8000, phys);
    auto* bytes = reinterpret_cast<volatile char*>(at);
    bytes[0] = 'a';
    bytes[0x4000] = 'b';
    taken_notes();

    size_t before = fixed_replaced_count();
    EXPECT_EQ(map_flexible(at + 0x4000, 0x4000, map_fixed), at + 0x4000);
    EXPECT_EQ(taken_notes(),
              (std::vector<note>{{'u', at + 0x4000, 0x4000}, {'m', at + 0x4000, 0x4000}}));
    EXPECT_EQ(fixed_replaced_count(), before + 1);

    virtual_query_info head = query(at);
    EXPECT_EQ(head.end, at + 0x4000);
    EXPECT_EQ(head.offset, static_cast<uint64_t>(phys));
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[0x4000], 0) << "fresh flexible memory";
    EXPECT_STREQ(query(at + 0x4000).name, "flexible");

    // A direct map over the flexible half says so and names the alias.
    testing::internal::CaptureStdout();
    map_direct(at + 0x4000, 0x4000, phys, map_fixed);
    std::string line = testing::internal::GetCapturedStdout();
    char expected[200];
    snprintf(expected, sizeof expected,
             "Runtime: mapped direct memory %p, size=16384, prot=0x3, phys=0x%llx (asked %p, flags "
             "0x10) (over a mapping) alias of %p\n",
             reinterpret_cast<void*>(at + 0x4000), static_cast<unsigned long long>(phys),
             reinterpret_cast<void*>(at + 0x4000), reinterpret_cast<void*>(at));
    EXPECT_EQ(line, expected);
    EXPECT_EQ(bytes[0x4000], 'a') << "both views show the same physical page";
}

TEST_F(GuestMemory, UnmappingTheMiddleKeepsHeadAndTailWithTheirOffsetsAndProtections) {
    int64_t phys = allocate(0xC000);
    uint64_t at = map_direct(0, 0xC000, phys);
    auto* bytes = reinterpret_cast<volatile char*>(at);
    bytes[0] = 'h';
    bytes[0x8000] = 't';
    ASSERT_EQ(sceKernelMprotect(reinterpret_cast<void*>(at + 0x8000), 0x4000, guest_cpu_read), 0);
    ASSERT_EQ(sceKernelMunmap(reinterpret_cast<void*>(at + 0x4000), 0x4000), 0);

    virtual_query_info head = query(at), tail = query(at + 0x8000);
    EXPECT_EQ(head.end, at + 0x4000);
    EXPECT_EQ(head.offset, static_cast<uint64_t>(phys));
    EXPECT_EQ(head.prot, static_cast<uint32_t>(rw));
    EXPECT_EQ(tail.start, at + 0x8000);
    EXPECT_EQ(tail.offset, static_cast<uint64_t>(phys) + 0x8000);
    EXPECT_EQ(tail.prot, guest_cpu_read);
    virtual_query_info gap{};
    EXPECT_EQ(sceKernelVirtualQuery(reinterpret_cast<void*>(at + 0x4000), 0, &gap, sizeof gap),
              memory_eacces);
    EXPECT_EQ(sceKernelVirtualQuery(reinterpret_cast<void*>(at + 0x4000), 1, &gap, sizeof gap), 0);
    EXPECT_EQ(gap.start, at + 0x8000) << "find-next describes the next mapping";

    EXPECT_EQ(bytes[0], 'h');
    EXPECT_EQ(bytes[0x8000], 't');
    EXPECT_TRUE(host_writable(at));
    EXPECT_FALSE(host_writable(at + 0x4000)) << "the middle is reserved again";
    EXPECT_FALSE(host_writable(at + 0x8000)) << "the tail stays read-only";
}

TEST_F(GuestMemory, ReleasingHalfAnAllocationUnmapsOnlyThatHalf) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    int64_t phys = allocate(0x8000, 4);
    uint64_t at = map_direct(0, 0x8000, phys);
    reinterpret_cast<volatile char*>(at)[0] = 'x';
    reinterpret_cast<volatile char*>(at)[0x4000] = 'y';
    taken_notes();
    ASSERT_EQ(sceKernelReleaseDirectMemory(phys + 0x4000, 0x4000), 0);
    allocated.back().second = 0x4000;
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'u', at + 0x4000, 0x4000}}));
    int type = -1;
    int64_t start = -1, end = -1;
    EXPECT_EQ(sceKernelGetDirectMemoryType(phys, &type, &start, &end), 0);
    EXPECT_EQ(type, 4);
    EXPECT_EQ(end, phys + 0x4000);
    EXPECT_EQ(reinterpret_cast<volatile char*>(at)[0], 'x');
    EXPECT_FALSE(runtime_memory_is_mapped(at + 0x4000, 1));

    // The released bytes read as zero when allocated again.
    int64_t again = -1;
    ASSERT_EQ(sceKernelAllocateDirectMemory(phys + 0x4000, phys + 0x8000, 0x4000, 0, 0, &again), 0);
    allocated.push_back({again, 0x4000});
    uint64_t view = map_direct(0, 0x4000, again);
    EXPECT_EQ(reinterpret_cast<volatile char*>(view)[0], 0);
}

TEST(DirectMemorySize, ZarnDmemMbBounds) {
    const uint64_t mib = 1ull << 20;
    struct {
        const char* value;
        uint64_t expected;
    } cases[] = {
        {nullptr, 5056 * mib},  {"5055", 5056 * mib},  {"5056", 5056 * mib}, {"8192", 8192 * mib},
        {"16384", 16384 * mib}, {"16385", 5056 * mib}, {"lots", 5056 * mib}, {"-8192", 5056 * mib},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runtime_dmem_size_of(c.value), c.expected) << (c.value ? c.value : "unset");
}

TEST_F(GuestMemory, RegistrationReplaysMappingsButNotReservationsInAddressOrder) {
    int64_t phys = allocate(0x4000);
    map_direct(base + 0x20000, 0x4000, phys, map_fixed);
    reserve(base, 0x8000, map_fixed);
    map_flexible(base + 0x10000, 0x8000, map_fixed);
    map_direct(base + 0x8000, 0x4000, phys, map_fixed);
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'m', base + 0x8000, 0x4000},
                                                {'m', base + 0x10000, 0x8000},
                                                {'m', base + 0x20000, 0x4000}}));
}

TEST_F(GuestMemory, OneGuestUnmapIsReportedOnce) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    uint64_t at = map_flexible(0, 0xC000);
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'m', at, 0xC000}}));
    ASSERT_EQ(sceKernelMunmap(reinterpret_cast<void*>(at), 0x8001), 0);
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'u', at, 0xC000}}));
    ASSERT_EQ(sceKernelReleaseFlexibleMemory(reinterpret_cast<void*>(at), 0x4000), 0);
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'u', at, 0x4000}})) << "even with nothing left";
}

// Runs fn on another thread and waits at most a second for it: a thread that
// cannot take the memory lock shows as a timeout instead of a hang.
bool finishes_on_other_thread(void (*fn)()) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool finished = done;
    if (!finished)
        t.detach();
    else
        t.join();
    return finished;
}

std::atomic<int> lock_free_callbacks{0};

TEST_F(GuestMemory, InvalidationsArriveAfterTheLockIsReleased) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    uint64_t at = map_flexible(0, 0x8000);
    taken_notes();
    static uint64_t target;
    target = at;
    lock_free_callbacks = 0;
    on_note = [](const note& n) {
        if (n.kind != 'i') return;
        bool even = (memory_table_generation() & 1) == 0;
        // Another thread can take the lock, and so can this one: a callback
        // may change mappings itself.
        bool other = finishes_on_other_thread([] {
            virtual_query_info info{};
            sceKernelVirtualQuery(reinterpret_cast<void*>(target), 0, &info, sizeof info);
            memory_lock_exclusive();
            memory_unlock_exclusive();
        });
        bool nested = n.address == target ||
                      sceKernelMprotect(reinterpret_cast<void*>(target), 0x4000, rw) == 0;
        if (even && other && nested) ++lock_free_callbacks;
    };
    ASSERT_EQ(sceKernelMprotect(reinterpret_cast<void*>(at + 0x4000), 0x4000, guest_cpu_read), 0);
    on_note = nullptr;
    // Two invalidations: the guest's, then the one its callback caused.
    EXPECT_EQ(taken_notes(), (std::vector<note>{{'i', at + 0x4000, 0x4000}, {'i', at, 0x4000}}));
    EXPECT_EQ(lock_free_callbacks.load(), 2);

    // The back end's own narrowing never grants more than the guest allows.
    runtime_memory_gpu_protect(at, 0x8000, true, false);
    EXPECT_FALSE(host_writable(at));
    runtime_memory_gpu_protect(at, 0x8000, true, true);
    EXPECT_TRUE(host_writable(at));
    EXPECT_FALSE(host_writable(at + 0x4000)) << "read-only for the guest";
    EXPECT_TRUE(taken_notes().empty());
    EXPECT_EQ(runtime_memory_protect_failures(), 0u);
}

std::thread mapper;
std::atomic<bool> mapped_meanwhile{false};

TEST_F(GuestMemory, UnmapIsNotLostToAMappingPlacedMeanwhile) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    static uint64_t at;
    at = map_flexible(0, 0x4000);
    taken_notes();
    mapped_meanwhile = false;
    // While the back end hears of the unmap, before the guest's unmap takes
    // the lock, another thread maps the same range again.
    on_note = [](const note& n) {
        if (n.kind != 'u' || mapped_meanwhile.exchange(true)) return;
        void* before = nullptr;
        runtime_memory_region_backing(at, nullptr, nullptr, nullptr, &before);
        mapper = std::thread([] {
            void* where = reinterpret_cast<void*>(at);
            sceKernelMapFlexibleMemory(&where, 0x4000, rw, map_fixed);
        });
        // The new mapping is in place once the range has other pool pages
        // behind it; its notifications are still queued behind this one.
        for (int i = 0; i < 1000; ++i) {
            void* now = nullptr;
            runtime_memory_region_backing(at, nullptr, nullptr, nullptr, &now);
            if (now != before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ASSERT_EQ(sceKernelMunmap(reinterpret_cast<void*>(at), 0x4000), 0);
    mapper.join();
    on_note = nullptr;
    std::vector<note> seen = taken_notes();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(runtime_memory_is_mapped(at, 0x4000)) << "the guest's unmap took both";
    EXPECT_EQ(seen.back(), (note{'u', at, 0x4000})) << "the back end must end up unmapped";
}

// The back end's cache lock, taken by a callback and by the command processor.
std::mutex cache_lock;
std::atomic<bool> label_written{false}, gpu_done{false}, gpu_stop{false}, callback_started{false};
std::atomic<int> waited_for_gpu{-1};
std::atomic<uint64_t> second_map{0};
std::thread second_guest;

TEST_F(GuestMemory, ACallbackWaitingForTheGpuDoesNotHoldUpAnotherThreadsMapping) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    label_written = gpu_done = gpu_stop = callback_started = false;
    waited_for_gpu = -1;
    // The command processor asks about and narrows guest memory under the
    // cache lock, and finishes its work once the guest wrote a label.
    std::thread gpu([] {
        while (!gpu_stop) {
            {
                std::lock_guard<std::mutex> guard(cache_lock);
                runtime_memory_clamp(base, 0x4000);
                runtime_memory_gpu_protect(base, 0x4000, true, true);
            }
            if (label_written) gpu_done = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    on_note = [](const note& n) {
        if (n.kind != 'm' || callback_started.exchange(true)) return;
        {
            std::lock_guard<std::mutex> guard(cache_lock);
            void* backing = nullptr;
            runtime_memory_region_backing(n.address, nullptr, nullptr, nullptr, &backing);
        }
        // Another guest thread maps memory and then writes the label the GPU
        // waits for ...
        second_guest = std::thread([] {
            void* where = nullptr;
            sceKernelMapFlexibleMemory(&where, 0x4000, rw, 0);
            second_map = reinterpret_cast<uint64_t>(where);
            label_written = true;
        });
        // ... while the back end waits for the GPU to be done with the range.
        for (int i = 0; i < 2000 && !gpu_done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waited_for_gpu = gpu_done ? 1 : 0;
    };
    uint64_t first = map_flexible(0, 0x4000);
    second_guest.join();
    gpu_stop = true;
    gpu.join();
    on_note = nullptr;
    EXPECT_EQ(waited_for_gpu.load(), 1) << "the second mapping waited for the first one's callback";
    EXPECT_EQ(taken_notes(),
              (std::vector<note>{{'m', first, 0x4000}, {'m', second_map.load(), 0x4000}}));
}

// Each thread changes the pages of its own stretch, so the notes it should
// cause follow from its own calls alone.
constexpr uint64_t stretch_base = base + 0x10000000, stretch_size = 0x100000;
constexpr unsigned stretch_threads = 4;
std::mutex stretch_lock;
std::vector<note> stretch_notes[stretch_threads];
std::atomic<unsigned> stretch_count{0};

TEST_F(GuestMemory, ChangesFromManyThreadsReachTheBackEndInTheirOrder) {
    runtime_memory_set_gpu_hooks(on_map, on_unmap, on_invalidate);
    for (auto& notes_of : stretch_notes)
        notes_of.clear();
    // Some callbacks dawdle, so that changes pile up behind them.
    on_note = [](const note& n) {
        if (n.address < stretch_base) return;
        if (stretch_count++ % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::lock_guard<std::mutex> guard(stretch_lock);
        stretch_notes[(n.address - stretch_base) / stretch_size].push_back(n);
    };
    std::vector<note> expected[stretch_threads];
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < stretch_threads; ++t)
        threads.emplace_back([t, &expected] {
            std::mt19937 random(t);
            bool mapped[2] = {false, false};
            for (int i = 0; i < 150; ++i) {
                unsigned page = random() % 2;
                uint64_t at = stretch_base + t * stretch_size + page * guest_page;
                void* where = reinterpret_cast<void*>(at);
                switch (random() % 3) {
                case 0:
                    sceKernelMapFlexibleMemory(&where, guest_page, rw, map_fixed);
                    if (mapped[page]) expected[t].push_back({'u', at, guest_page});
                    expected[t].push_back({'m', at, guest_page});
                    mapped[page] = true;
                    break;
                case 1:
                    sceKernelMunmap(where, guest_page);
                    expected[t].push_back({'u', at, guest_page});
                    mapped[page] = false;
                    break;
                default:
                    sceKernelMprotect(where, guest_page, guest_cpu_read);
                    if (mapped[page]) expected[t].push_back({'i', at, guest_page});
                    break;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    testing::internal::GetCapturedStdout();
    on_note = nullptr;
    for (unsigned t = 0; t < stretch_threads; ++t)
        EXPECT_EQ(stretch_notes[t], expected[t]) << "thread " << t;
}

std::set<long> thread_ids() {
    std::set<long> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ids.insert(atol(e->d_name));
        closedir(dir);
    }
    return ids;
}

std::atomic<int> probe_on_alt_stack{-1};
std::atomic<unsigned long> probe_gs_base{~0ul};

// Runs on the thread it is sent to.
void probe_thread(int) {
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    unsigned long gs = ~0ul;
    syscall(SYS_arch_prctl, ARCH_GET_GS, &gs);
    probe_gs_base = gs;
    probe_on_alt_stack = (stack.ss_flags & SS_ONSTACK) ? 1 : 0;
}

TEST_F(GuestMemory, ToggleFileSetsAndClearsTheMaskWithinItsPeriod) {
    char path[] = "/tmp/zarn-toggle-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "1\n", 2), 2);
    close(fd);
    RuntimeOptions options;
    options.toggle_file = path;
    runtime_set_options(options);
    // The watcher must not inherit this thread's GS base.
    platform::gs_attach_thread();
    std::set<long> before = thread_ids();
    runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
    std::vector<long> started;
    for (long id : thread_ids())
        if (!before.count(id)) started.push_back(id);

    using clock = std::chrono::steady_clock;
    // The watcher's 250 ms period is a latency, not a result: a loaded host
    // may hold its thread back, so the test waits for the mask itself.
    auto wait_for = [](uint64_t value) {
        const auto end = clock::now() + std::chrono::seconds(30);
        while (runtime_disabled_optimizations.load() != value && clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return runtime_disabled_optimizations.load() == value;
    };
    ASSERT_TRUE(wait_for(1));

    // Past its first pass the watcher is set up: a signal it takes runs on
    // its own signal stack, with no guest control block behind GS.
    ASSERT_EQ(started.size(), 1u);
    struct sigaction probe {
    }, old{};
    probe.sa_handler = probe_thread;
    probe.sa_flags = SA_ONSTACK;
    sigaction(SIGUSR2, &probe, &old);
    syscall(SYS_tgkill, getpid(), started[0], SIGUSR2);
    for (int i = 0; i < 1000 && probe_on_alt_stack < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(probe_on_alt_stack.load(), 1);
    EXPECT_EQ(probe_gs_base.load(), 0u);

    // With the cache off every query reads the list itself.
    uint64_t at = map_flexible(0, 0x4000);
    EXPECT_EQ(runtime_memory_clamp(at, 0x8000), 0x4000u);
    sceKernelMunmap(reinterpret_cast<void*>(at), 0x4000);
    EXPECT_EQ(runtime_memory_clamp(at, 0x4000), 0u);

    unlink(path);
    EXPECT_TRUE(wait_for(0));
    EXPECT_EQ(runtime_disabled_optimizations.load(), 0u);
    runtime_set_options(RuntimeOptions{});
}

TEST_F(GuestMemory, BackEndQueries) {
    int64_t phys = allocate(0x8000);
    uint64_t a = map_direct(base, 0x4000, phys, map_fixed, guest_cpu_read);
    map_flexible(base + 0x4000, 0x4000, map_fixed);
    reserve(base + 0x8000, 0x4000, map_fixed);
    map_direct(base + 0x10000, 0x4000, phys + 0x4000, map_fixed);

    EXPECT_EQ(runtime_memory_clamp(a + 0x100, 0x10000), 0x7F00u) << "stops at the reservation";
    EXPECT_EQ(runtime_memory_clamp(a, 0x6000), 0x6000u) << "over two adjacent mappings";
    EXPECT_EQ(runtime_memory_clamp(base + 0xC000, 0x10), 0u) << "in a gap";
    EXPECT_TRUE(runtime_memory_is_mapped(a, 0x8000));
    EXPECT_FALSE(runtime_memory_is_mapped(a, 0x8001));
    EXPECT_TRUE(runtime_memory_is_mapped(base + 0xC000, 0));

    uint64_t start = 0, end = 0;
    bool mapped = true;
    void* backing = &start;
    EXPECT_TRUE(runtime_memory_region_backing(base + 0xC000, &start, &end, &mapped, &backing));
    EXPECT_EQ(start, base + 0xC000);
    EXPECT_EQ(end, base + 0x10000);
    EXPECT_FALSE(mapped);
    EXPECT_EQ(backing, nullptr);
    EXPECT_TRUE(runtime_memory_region_backing(base + 0x8000, &start, &end, &mapped, &backing));
    EXPECT_FALSE(mapped) << "a reservation";
    EXPECT_FALSE(runtime_memory_region_backing(base + 0x14000, &start, &end, &mapped, &backing));

    // The backing view writes through guest protection, across mappings,
    // and stops at the reservation.
    char text[0x6000];
    memset(text, 'w', sizeof text);
    EXPECT_TRUE(runtime_memory_write_backing(a + 0x3000, text, 0x2000));
    EXPECT_EQ(reinterpret_cast<volatile char*>(a)[0x3FFF], 'w') << "read-only for the guest";
    EXPECT_EQ(reinterpret_cast<volatile char*>(a)[0x4FFF], 'w') << "across into the next mapping";
    EXPECT_FALSE(runtime_memory_write_backing(a + 0x7000, text, 0x2000));
    EXPECT_EQ(reinterpret_cast<volatile char*>(a)[0x7FFF], 'w') << "the part before the gap";
    EXPECT_TRUE(runtime_memory_region_backing(a + 0x10, &start, &end, &mapped, &backing));
    EXPECT_EQ(static_cast<char*>(backing)[0x3FEF], 'w');
    // Cached answers and fresh ones agree.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(runtime_memory_clamp(a + 0x100, 0x10000), 0x7F00u);
}

TEST(MemoryResolver, EveryExportResolvesThroughTheChain) {
    runtime_start(1);
    const char* symbols[] = {"mmap",
                             "msync",
                             "munmap",
                             "sceKernelGetDirectMemorySize",
                             "sceKernelAllocateDirectMemory",
                             "sceKernelMapDirectMemory",
                             "sceKernelMapNamedDirectMemory",
                             "sceKernelReleaseDirectMemory",
                             "sceKernelMunmap",
                             "sceKernelMapFlexibleMemory",
                             "sceKernelMapNamedFlexibleMemory",
                             "sceKernelReleaseFlexibleMemory",
                             "sceKernelReserveVirtualRange",
                             "sceKernelMprotect",
                             "sceKernelQueryMemoryProtection",
                             "sceKernelVirtualQuery",
                             "sceKernelGetDirectMemoryType",
                             "sceKernelBatchMap",
                             "sceKernelBatchMap2"};
    for (const char* s : symbols)
        EXPECT_NE(resolve_named("libkernel", s), nullptr) << s;
    EXPECT_EQ(resolve_named("libkernel", "sceKernelMapDirectMemory"),
              reinterpret_cast<void*>(sceKernelMapDirectMemory));
    EXPECT_EQ(resolve_named("libScePosix", "munmap"), reinterpret_cast<void*>(guest_munmap));
}

} // namespace
