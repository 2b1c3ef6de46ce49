// The readback switches' range lists, the adaptive hold over a synthetic
// flip ring, and the texts describing GPU-written ranges.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/stats.h"
#include "video_core/buffer_cache/readback.h"
#include "video_core/buffer_cache/readback_ranges.h"

namespace {

using VideoCore::AddressRange;

// The string ends its page; the page after it is inaccessible, so a parser
// that reads past the terminating zero faults.
class GuardedString {
  public:
    explicit GuardedString(const std::string& text) {
        // Two pages are mapped and the second loses all access, so the string can sit directly
        // against the boundary.
        base = static_cast<char*>(
            mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base + Page, Page, PROT_NONE);
        // The terminating zero lands on the last byte of the first page: "0x" starts at offset
        // 4093 and its zero is at 4095. The text and its zero must fit in one page.
        start = base + Page - text.size() - 1;
        std::memcpy(start, text.c_str(), text.size() + 1);
    }
    // The object owns the mapping, so a pointer from c_str() is valid only while the object lives.
    ~GuardedString() { munmap(base, 2 * Page); }
    const char* c_str() const { return start; }

  private:
    // mprotect takes only page-aligned addresses, so this must be a multiple of the system's page
    // size.
    static constexpr std::size_t Page = 4096;
    char* base;
    char* start;
};

TEST(ReadbackRanges, ListsParseAsWrittenAndStopAtTheFirstBadEntry) {
    struct Case {
        const char* text;
        char separator;
        std::vector<AddressRange> ranges;
    };
    // Numbers are hexadecimal with or without 0x. A reversed or empty range is dropped and parsing
    // goes on, while a malformed entry ends the list and keeps what came before it.
    const Case cases[] = {
        {"1000-2000;0x3000-0x4000", ';', {{0x1000, 0x2000}, {0x3000, 0x4000}}},
        {"5000-5000;6000-7000", ';', {{0x6000, 0x7000}}}, // lo not below hi: skipped
        {"9000-8000", ';', {}},
        {"1000-2000;3000;4000-5000", ';', {{0x1000, 0x2000}}}, // no '-': ends
        {"1000-2000,3000-4000", ';', {{0x1000, 0x2000}}},      // other separator
        {"1000-2000zz", ';', {{0x1000, 0x2000}}},              // trailing junk
        {"1000-2000;", ';', {{0x1000, 0x2000}}},
        {"1000-2000,0x3000-4000", ',', {{0x1000, 0x2000}, {0x3000, 0x4000}}},
        {"0x", ';', {}},
        {"1000-", ';', {}},
        {"", ';', {}},
    };
    for (const Case& c : cases) {
        const GuardedString text{c.text};
        EXPECT_EQ(VideoCore::ParseAddressRanges(text.c_str(), c.separator), c.ranges) << c.text;
    }
    // Ranges are half-open: 0x2000 is already outside. A span of 0x200 bytes from 0x1F00 overlaps
    // the last 0x100 bytes, while one starting at 0x2000 merely touches the end.
    const std::vector<AddressRange> ranges{{0x1000, 0x2000}};
    EXPECT_TRUE(VideoCore::InAddressRanges(ranges, 0x1000));
    EXPECT_FALSE(VideoCore::InAddressRanges(ranges, 0x2000));
    EXPECT_TRUE(VideoCore::MeetsAddressRanges(ranges, 0x1F00, 0x200));
    EXPECT_FALSE(VideoCore::MeetsAddressRanges(ranges, 0x2000, 0x100));
}

// An unset, zero, negative or non-numeric limit gives the default of 17.5 ms; a positive number is
// taken as it is.
TEST(ReadbackRanges, AdaptiveLimitFallsBackFor0AndText) {
    EXPECT_EQ(VideoCore::AdaptiveLimitMs(nullptr), 17.5);
    EXPECT_EQ(VideoCore::AdaptiveLimitMs("0"), 17.5);
    EXPECT_EQ(VideoCore::AdaptiveLimitMs("-3"), 17.5);
    EXPECT_EQ(VideoCore::AdaptiveLimitMs("slow"), 17.5);
    EXPECT_EQ(VideoCore::AdaptiveLimitMs("33.3"), 33.3);
}

TEST(ReadbackRanges, SlowFramesHoldReadsAsynchronousForDoublingTimes) {
    constexpr s64 Second = 1'000'000'000;
    ZarnStats::FlipRing ring;
    // Flips 40 ms apart: an average above the 17.5 ms limit.
    for (std::size_t i = 0; i < ZarnStats::FlipRing::Size; ++i) {
        ring.submit_ns[i] = static_cast<s64>(i) * 40'000'000;
    }
    // Allows() returning true means the read may go asynchronous; false keeps it synchronous.
    VideoCore::AdaptiveSyncPolicy policy{17.5};
    EXPECT_FALSE(policy.Allows(Second, 4, ring)) << "fewer than 5 flips";
    s64 now = Second;
    // Each pass begins at the moment the previous hold runs out, so the first call starts a new
    // hold and the second probes its last nanosecond. Doubling 48 would give 96, but the hold is
    // capped at 60 seconds.
    for (const s64 hold : {3, 6, 12, 24, 48, 60, 60}) {
        ASSERT_TRUE(policy.Allows(now, 8, ring));
        EXPECT_TRUE(policy.Allows(now + hold * Second - 1, 8, ring)) << hold;
        now += hold * Second;
    }
    // Good frames: synchronous; after more than 10 s of them the hold is 3 s.
    ZarnStats::FlipRing fast;
    for (std::size_t i = 0; i < ZarnStats::FlipRing::Size; ++i) {
        fast.submit_ns[i] = static_cast<s64>(i) * 10'000'000;
    }
    // The last 60-second hold ends exactly at now, so good frames take effect at once. The probes
    // inside a hold therefore must not lengthen it.
    EXPECT_FALSE(policy.Allows(now, 8, fast));
    EXPECT_FALSE(policy.Allows(now + 5 * Second, 8, fast));
    // Five seconds of good frames are not enough to reset the hold length; eleven are.
    EXPECT_EQ(policy.HoldSeconds(), 60);
    EXPECT_FALSE(policy.Allows(now + 11 * Second, 8, fast));
    EXPECT_EQ(policy.HoldSeconds(), 3);
    // Slow frames start a hold of 3 seconds, lasting until just before now + 15 s. HoldSeconds()
    // gives the length of the next hold, hence 6 here.
    ASSERT_TRUE(policy.Allows(now + 12 * Second, 8, ring));
    EXPECT_TRUE(policy.Allows(now + 15 * Second - 1, 8, ring));
    EXPECT_EQ(policy.HoldSeconds(), 6);
}

TEST(ReadbackRanges, PageTextStopsAppendingAt200Characters) {
    VideoCore::RangeSet ranges;
    constexpr u64 Page = 0x10'0000'0000;
    // The 8-byte ranges lie 64 bytes apart, so they stay separate and spread over the whole
    // 4096-byte page. At 27 characters or more each, they far exceed the limit.
    for (u64 i = 0; i < 64; ++i) {
        ranges.Add(Page + i * 64, Page + i * 64 + 8);
    }
    ranges.Add(Page + 0x1000, Page + 0x1008); // the next page: left out
    char text[256];
    // Filling the buffer with a non-zero byte means the terminator has to come from the function
    // itself.
    std::memset(text, 'x', sizeof text);
    // The address is inside the page and in no range, yet the text starts with the range at the
    // page's beginning.
    VideoCore::DescribePageRanges(ranges, Page + 0x10, text);
    const std::string s{text};
    EXPECT_TRUE(s.starts_with("gpu_modified_ranges in page: [0x1000000000,0x1000000008)")) << s;
    // The limit is tested before an entry is appended, so the text may pass 200 characters but
    // ends with a complete entry and still fits the buffer.
    EXPECT_GE(s.size(), 200u);
    EXPECT_LT(s.size(), 256u);
    EXPECT_EQ(s.find("0x1000001000"), std::string::npos);
    EXPECT_EQ(s.back(), ')');
}

TEST(ReadbackRanges, RangeTextListsSixAndCountsTheRest) {
    VideoCore::RangeSet ranges;
    for (u64 i = 0; i < 7; ++i) {
        ranges.Add(0x1000 + i * 0x100, 0x1000 + i * 0x100 + 0x10);
    }
    // A size of 0x600 reaches the first six ranges; 0x700 takes in the seventh, which is only
    // counted.
    EXPECT_EQ(VideoCore::DescribeRanges(ranges, 0x1000, 0x600),
              " [1000, +16) [1100, +16) [1200, +16) [1300, +16) [1400, +16) [1500, +16)");
    EXPECT_EQ(VideoCore::DescribeRanges(ranges, 0x1000, 0x700),
              " [1000, +16) [1100, +16) [1200, +16) [1300, +16) [1400, +16) [1500, +16) (+1 "
              "more)");
    // Ranges are clipped to the queried span: from 0x1008 only 8 bytes remain before 0x1010. The
    // last query covers exactly the gap up to 0x1100, so neither neighbour counts.
    EXPECT_EQ(VideoCore::DescribeRanges(ranges, 0x1008, 0x10), " [1008, +8)");
    EXPECT_EQ(VideoCore::DescribeRanges(ranges, 0x1010, 0xF0), " none");
}

TEST(ReadbackOptions, TheLabelGuardIsOnUnlessSwitchedOff) {
    // The environment is read on every call, so a value inherited from the shell has to be cleared
    // before the default can be checked.
    unsetenv("ZARN_READBACK_LABEL_GUARD");
    EXPECT_TRUE(VideoCore::ReadReadbackOptions(2).label_guard);
    setenv("ZARN_READBACK_LABEL_GUARD", "0", 1);
    EXPECT_FALSE(VideoCore::ReadReadbackOptions(2).label_guard);
    setenv("ZARN_READBACK_LABEL_GUARD", "1", 1);
    EXPECT_TRUE(VideoCore::ReadReadbackOptions(2).label_guard);
    unsetenv("ZARN_READBACK_LABEL_GUARD");
}

// The number switches keep their default and their clamps; a malformed
// value prints one line naming the switch.
TEST(ReadbackOptions, NumberSwitchesTakeWholeNumbers) {
    struct Case {
        const char* name;
        const char* value; // null: unset
        s64 expected;
        bool malformed;
    };
    // Any name other than the first two falls through to the sleep time, so a new switch in the
    // table needs its own branch here.
    const auto read = [](const char* name) -> s64 {
        const VideoCore::ReadbackOptions o = VideoCore::ReadReadbackOptions(2);
        if (std::strcmp(name, "ZARN_SIDEQ_HOST_COPIES") == 0) return o.host_copies;
        if (std::strcmp(name, "ZARN_SIDEQ_MARGIN") == 0) return static_cast<s64>(o.margin);
        return o.sleep_us;
    };
    // Out-of-range numbers are clamped silently: -3 copies become 0 and a margin of 0 becomes 1.
    // Empty text counts as unset. Trailing characters, or a number too large for 64 bits, are
    // malformed and give the default.
    const Case cases[]{
        {"ZARN_SIDEQ_HOST_COPIES", nullptr, 0, false},
        {"ZARN_SIDEQ_HOST_COPIES", "3", 3, false},
        {"ZARN_SIDEQ_HOST_COPIES", "-3", 0, false},
        {"ZARN_SIDEQ_HOST_COPIES", "99999999999", 0xFFFFFFFF, false},
        {"ZARN_SIDEQ_HOST_COPIES", "3x", 0, true},
        {"ZARN_SIDEQ_HOST_COPIES", "x", 0, true},
        {"ZARN_SIDEQ_MARGIN", nullptr, 1, false},
        {"ZARN_SIDEQ_MARGIN", "", 1, false},
        {"ZARN_SIDEQ_MARGIN", "0", 1, false},
        {"ZARN_SIDEQ_MARGIN", "8", 8, false},
        {"ZARN_SIDEQ_MARGIN", "8x", 1, true},
        {"ZARN_SIDEQ_MARGIN", "99999999999999999999", 1, true},
        {"ZARN_SIDEQ_SLEEP_US", nullptr, 0, false},
        {"ZARN_SIDEQ_SLEEP_US", "30000", 30000, false},
        {"ZARN_SIDEQ_SLEEP_US", "30ms", 0, true},
        {"ZARN_SIDEQ_SLEEP_US", "x", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.name} + "=" + (c.value ? c.value : "(unset)"));
        if (c.value) {
            setenv(c.name, c.value, 1);
        } else {
            unsetenv(c.name);
        }
        // The capture must surround the read, because the complaint is printed while the options
        // are being parsed.
        testing::internal::CaptureStderr();
        EXPECT_EQ(read(c.name), c.expected);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.malformed ? 1 : 0) << err;
        EXPECT_EQ(err.find(std::string{c.name} + "=") != std::string::npos, c.malformed) << err;
        // One read parses all of these switches, so a malformed value left behind would add its
        // own line to the next case.
        unsetenv(c.name);
    }
}

} // namespace
