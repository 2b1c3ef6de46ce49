// The memory tracker's page bits and the watcher counts they leave with the
// page manager, per readbacks mode; the upload walk's runs.
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"

namespace {

using VideoCore::GuestAddressEnd;
using VideoCore::MemoryTracker;
using VideoCore::PageManager;

constexpr u64 Page = 4096;
// Outside the runtime's guest range: no host protection is ever applied.
constexpr u64 Base = 0x20000000;

// The case tables fill this by position: CPU bit, GPU bit, write watchers, read watchers. The bits
// come from the tracker and the counts from the page manager, so one comparison catches the two
// drifting apart.
struct PageView {
    bool cpu;
    bool gpu;
    u32 write;
    u32 read;

    bool operator==(const PageView&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print both sides of a failed
// comparison.
std::ostream& operator<<(std::ostream& os, const PageView& v) {
    return os << "{cpu " << v.cpu << ", gpu " << v.gpu << ", write " << v.write << ", read "
              << v.read << "}";
}

class Tracker {
  public:
    // Maps 64 MiB from Base, which covers the two 16 MiB regions that the tests below upload.
    explicit Tracker(u32 mode) : tracker{&pages, mode} { pages.OnGpuMap(Base, 64 << 20); }

    // One-byte queries select just the page that holds the address.
    PageView At(u64 address) const {
        return {tracker.IsRegionCpuModified(address, 1), tracker.IsRegionGpuModified(address, 1),
                pages.WriteWatchers(address), pages.ReadWatchers(address)};
    }

    // Not a plain query: the walk clears the CPU bits it reports and, when written is set, marks
    // the pages GPU-modified. Many tests call it for that effect and drop the result. Runs are
    // returned relative to Base, so the tables can hold plain offsets.
    std::vector<std::pair<u64, u64>> Upload(u64 address, u64 size, bool written) {
        std::vector<std::pair<u64, u64>> runs;
        tracker.ForEachUploadRange(address, size, written,
                                   [&](u64 a, u64 n) { runs.emplace_back(a - Base, n); });
        return runs;
    }

    // Must stay declared before the tracker, which is constructed with its address: members are
    // built in this order and destroyed in reverse, so the page manager outlives the tracker.
    PageManager pages{nullptr};
    MemoryTracker tracker;
};

TEST(MemoryTracker, StatesAndWatchersPerMode) {
    enum class Step { Upload, UploadWritten, MarkCpu, UnmarkGpu, UnmarkGpuMarkCpu, Extend };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Indexed by readbacks mode, one expected state for each of modes 0, 1 and 2.
        PageView mode[3];
    };
    // Two rules run through the rows. A page has a write watcher exactly while its CPU bit is
    // clear, so that the next CPU write is noticed. It has a read watcher only in mode 2 and only
    // while its GPU bit is set. For example, a GPU-written page that the CPU then writes ends in
    // mode 2 as {1, 1, 0, 1}: the write watcher is gone and the read watcher stays.
    const std::vector<Case> cases{
        {"uploaded", {Step::Upload}, {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}},
        {"GPU-written", {Step::UploadWritten}, {{0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}}},
        {"GPU-written, then CPU-written",
         {Step::UploadWritten, Step::MarkCpu},
         {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 1}}},
        {"read back, GPU copy kept",
         {Step::UploadWritten, Step::UnmarkGpu},
         {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}},
        {"read back for a CPU write",
         {Step::UploadWritten, Step::UnmarkGpuMarkCpu},
         {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}},
        {"write fault widened over a clean page",
         {Step::Upload, Step::Extend},
         {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}}},
        {"write fault widened over a GPU-written page",
         {Step::UploadWritten, Step::Extend},
         {{0, 1, 1, 0}, {0, 1, 1, 0}, {0, 1, 1, 1}}},
        {"uploaded again after a CPU write",
         {Step::Upload, Step::MarkCpu, Step::Upload},
         {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}}},
    };
    // Page 5 and the neighbour checked below, page 6, share a 64-page word, so a mask one bit too
    // wide would show up.
    const u64 at = Base + 5 * Page;
    for (u32 mode = 0; mode < 3; ++mode) {
        for (const Case& c : cases) {
            Tracker t{mode};
            for (const Step step : c.steps) {
                switch (step) {
                case Step::Upload:
                    t.Upload(at, Page, false);
                    break;
                case Step::UploadWritten:
                    t.Upload(at, Page, true);
                    break;
                case Step::MarkCpu:
                    t.tracker.MarkRegionAsCpuModified(at, Page);
                    break;
                case Step::UnmarkGpu:
                    // With false the CPU bit stays clear and so the write watcher stays. With
                    // true, in the next case, the page becomes CPU-modified and loses it.
                    t.tracker.UnmarkRegionAsGpuModified(at, Page, false);
                    break;
                case Step::UnmarkGpuMarkCpu:
                    t.tracker.UnmarkRegionAsGpuModified(at, Page, true);
                    break;
                case Step::Extend:
                    // Marks a clean page CPU-modified but passes over a GPU-written one, whose
                    // bits and watchers stay as they were.
                    t.tracker.ExtendWriteFault(at, Page);
                    break;
                }
            }
            EXPECT_EQ(t.At(at), c.mode[mode]) << c.what << ", mode " << mode;
            // The neighbours were never uploaded: untouched and unwatched.
            EXPECT_EQ(t.At(at + Page), (PageView{true, false, 0, 0})) << c.what;
        }
    }
}

// A region that no call has touched answers false for the CPU bit, although the untouched
// neighbour page in the test above, inside a region already in use, answers true. A caller cannot
// take false here to mean uploaded; NeedsUpload does return true for such a region.
TEST(MemoryTracker, UntouchedRegionsReportNeitherBit) {
    Tracker t{2};
    EXPECT_FALSE(t.tracker.IsRegionCpuModified(Base, 1 << 20));
    EXPECT_FALSE(t.tracker.IsRegionGpuModified(Base, 1 << 20));
    EXPECT_FALSE(t.tracker.IsRegionCpuModified(Base, 0));
}

TEST(MemoryTracker, UploadWalkCoalescesRunsOfDirtyPages) {
    struct Case {
        const char* what;
        // Byte ranges made CPU-modified after the whole area was uploaded.
        std::vector<std::pair<u64, u64>> dirty;
        std::pair<u64, u64> upload;
        std::vector<std::pair<u64, u64>> runs;
    };
    // A word is 64 pages or 256 KiB, and a region of 16 MiB holds 64 words. A run continues across
    // a word boundary but is cut at a region boundary, so two dirty pages around the latter come
    // back as two runs.
    constexpr u64 Word = 64 * Page;
    constexpr u64 Region = 16 << 20;
    const std::vector<Case> cases{
        {"last page of word 0 and first of word 1",
         {{63 * Page, 2 * Page}},
         {0, 3 * Word},
         {{63 * Page, 2 * Page}}},
        {"first and third words only",
         {{10 * Page, Page}, {2 * Word + 3 * Page, Page}},
         {0, 3 * Word},
         {{10 * Page, Page}, {2 * Word + 3 * Page, Page}}},
        {"one byte at the end of a page", {{6 * Page - 1, 1}}, {0, Word}, {{5 * Page, Page}}},
        {"a range that ends on a page boundary", {{7 * Page, Page}}, {0, Word}, {{7 * Page, Page}}},
        {"8 KiB of a 64 KiB upload",
         {{4 * Page, 2 * Page}},
         {0, 16 * Page},
         {{4 * Page, 2 * Page}}},
        {"runs end at region boundaries",
         {{Region - Page, 2 * Page}},
         {Region - Word, 2 * Word},
         {{Region - Page, Page}, {Region, Page}}},
        {"only the pages of the upload", {{0, 8 * Page}}, {2 * Page, Page}, {{2 * Page, Page}}},
    };
    for (const Case& c : cases) {
        Tracker t{1};
        // Cleans both regions first. Pages start out CPU-modified, so without this the walk would
        // report the whole upload instead of just the dirty ranges.
        t.Upload(Base, 2 * Region, false);
        for (const auto& [offset, size] : c.dirty) {
            // Byte ranges widen to whole pages: one byte at 6 * Page - 1 dirties page 5 and leaves
            // page 6 clean.
            t.tracker.MarkRegionAsCpuModified(Base + offset, size);
        }
        EXPECT_EQ(t.Upload(Base + c.upload.first, c.upload.second, false), c.runs) << c.what;
        // Everything uploaded is clean and watched again.
        for (const auto& [offset, size] : c.runs) {
            EXPECT_EQ(t.At(Base + offset), (PageView{false, false, 1, 0})) << c.what;
        }
    }
}

// The second upload finds no CPU-modified page and so reports no runs. The counts of 1 afterwards
// show that the watchers were not added a second time.
TEST(MemoryTracker, WrittenUploadOverGpuModifiedCleanPagesChangesNothing) {
    Tracker t{2};
    t.Upload(Base, 8 * Page, true);
    EXPECT_TRUE(t.Upload(Base, 8 * Page, true).empty());
    EXPECT_EQ(t.At(Base + 3 * Page), (PageView{false, true, 1, 1}));
}

// The lock-free test that lets a clean range skip the upload: it must see
// every change the walk would make, in any word and any region of the range.
TEST(MemoryTracker, NeedsUploadMatchesWhatTheWalkWouldDo) {
    struct Span {
        u64 offset;
        u64 size;
        bool written;
    };
    // The steps run in field order: uploads, then dirty, then read_back, then the query.
    struct Case {
        const char* what;
        std::vector<Span> uploads;
        std::vector<std::pair<u64, u64>> dirty;
        // Read back with the GPU copy kept: neither bit.
        std::vector<std::pair<u64, u64>> read_back;
        Span query;
        bool needed;
    };
    constexpr u64 Word = 64 * Page;
    constexpr u64 Region = 16 << 20;
    // 64 KiB is 16 pages, so page 15 is the last one inside a query from offset 0 and page 16 the
    // first one outside.
    constexpr u64 Range = 64 * 1024;
    // The middle-word case queries pages 1 to 128, which touch words 0, 1 and 2, and dirties page
    // 73 in word 1. A test that looked only at the partial words at either end would miss it.
    const std::vector<Case> cases{
        {"a region never uploaded", {}, {}, {}, {0, Range, false}, true},
        {"a clean range", {{0, 2 * Region, false}}, {}, {}, {0, Range, false}, false},
        {"an empty range", {}, {}, {}, {0, 0, true}, false},
        {"a dirty last page",
         {{0, 2 * Region, false}},
         {{Range - Page, 1}},
         {},
         {0, Range, false},
         true},
        {"a dirty page just past the range",
         {{0, 2 * Region, false}},
         {{Range, Page}},
         {},
         {0, Range, false},
         false},
        {"a dirty page in a middle word",
         {{0, 2 * Region, false}},
         {{Word + 9 * Page, Page}},
         {},
         {Page, 2 * Word, false},
         true},
        {"written over pages the GPU has not written",
         {{0, 2 * Region, false}},
         {},
         {},
         {0, Range, true},
         true},
        {"written again over GPU-written pages",
         {{0, Range, true}},
         {},
         {},
         {0, Range, true},
         false},
        {"written over a middle word the GPU wrote in part",
         {{0, 3 * Word, true}},
         {},
         {{Word + 5 * Page, Page}},
         {0, 3 * Word, true},
         true},
        {"a dirty page in the second region",
         {{0, 2 * Region, false}},
         {{Region + Page, Page}},
         {},
         {Region - Range, 2 * Range, false},
         true},
        {"a second region never uploaded",
         {{0, Region, false}},
         {},
         {},
         {Region - Range, 2 * Range, false},
         true},
    };
    for (const Case& c : cases) {
        Tracker t{2};
        for (const Span& upload : c.uploads) {
            t.Upload(Base + upload.offset, upload.size, upload.written);
        }
        for (const auto& [offset, size] : c.dirty) {
            t.tracker.MarkRegionAsCpuModified(Base + offset, size);
        }
        for (const auto& [offset, size] : c.read_back) {
            t.tracker.UnmarkRegionAsGpuModified(Base + offset, size, false);
        }
        const Span& q = c.query;
        // Has to be asked before the upload below, which clears the state it looks at.
        EXPECT_EQ(t.tracker.NeedsUpload(Base + q.offset, q.size, q.written), c.needed) << c.what;
        const auto runs = t.Upload(Base + q.offset, q.size, q.written);
        // This holds in one direction only. A written upload over clean pages is needed to set
        // their GPU bits, yet it has no runs to copy.
        if (!c.needed) {
            EXPECT_TRUE(runs.empty()) << c.what;
        }
        // The walk leaves nothing for the next one.
        EXPECT_FALSE(t.tracker.NeedsUpload(Base + q.offset, q.size, q.written)) << c.what;
    }
}

// Mode 1 places no read watcher on GPU-written pages, so clearing the GPU bit has none to remove.
// The write watcher stays because the pages are still clean for the CPU.
TEST(MemoryTracker, ClearingGpuBitsInRelaxedModeKeepsWatchers) {
    Tracker t{1};
    t.Upload(Base, 4 * Page, true);
    t.tracker.UnmarkRegionAsGpuModified(Base, 4 * Page, false);
    EXPECT_EQ(t.At(Base), (PageView{false, false, 1, 0}));
}

TEST(MemoryTracker, RangesPastTheGuestSpaceTouchNoTable) {
    Tracker t{2};
    const u64 last_region = GuestAddressEnd - (16 << 20);
    for (const u64 address :
         {GuestAddressEnd - Page, GuestAddressEnd, GuestAddressEnd + Page, ~u64{0} - Page}) {
        // The sizes carry each range beyond the guest space, and from the highest address the end
        // wraps around 64 bits. An end computed as address plus size without a limit would come
        // out below the start.
        t.Upload(address, 0xFFFFFFFF, true);
        t.tracker.MarkRegionAsCpuModified(address, 0xFFFFFFFF);
        t.tracker.UnmarkRegionAsGpuModified(address, ~u64{0}, true);
        t.tracker.ExtendWriteFault(address, 0xFFFFFFFF);
        EXPECT_FALSE(t.tracker.IsRegionGpuModified(address, 0xFFFFFFFF) &&
                     address >= GuestAddressEnd);
    }
    // Shifting by 24 gives the index of a 16 MiB region. The loop's first address, one page below
    // the end, lies in the last region, which therefore has a table, while the index at the end
    // itself yields null.
    EXPECT_NE(t.tracker.GetRegion(last_region >> 24), nullptr);
    EXPECT_EQ(t.tracker.GetRegion(GuestAddressEnd >> 24), nullptr);
}

} // namespace
