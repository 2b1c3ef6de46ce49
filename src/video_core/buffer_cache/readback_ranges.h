// Address-range lists of the readback switches, the texts describing the
// GPU-written ranges, and the policy that lets reads of synchronous ranges
// go asynchronous while frames are slow.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/range_set.h"

namespace ZarnStats {
struct FlipRing;
}

namespace VideoCore {

struct AddressRange {
    u64 lo;
    u64 hi;
    bool operator==(const AddressRange&) const = default;
};

// Entries "lo-hi" of hexadecimal numbers (optional 0x) joined by separator.
// An entry with lo not below hi is skipped; parsing ends at an entry without
// '-' or at any other separator. Never reads past the string's end.
std::vector<AddressRange> ParseAddressRanges(const char* text, char separator);
bool InAddressRanges(const std::vector<AddressRange>& ranges, u64 address);
bool MeetsAddressRanges(const std::vector<AddressRange>& ranges, u64 start, u64 size);

// " [%#llx,%#llx)" for each range meeting the 4 KiB page of address, clipped
// to it, while fewer than 200 characters are written; into out (256 bytes).
void DescribePageRanges(const RangeSet& ranges, u64 address, char* out);
// " [{:x}, +{})" for the first six ranges meeting the range, " (+N more)"
// after; " none" when none meets it.
std::string DescribeRanges(const RangeSet& ranges, u64 address, u64 size);

class AdaptiveSyncPolicy {
  public:
    explicit AdaptiveSyncPolicy(double limit) : limit_ms{limit} {}
    // Whether a read inside a synchronous range may go asynchronous now,
    // given the submit-and-flip count and ring.
    bool Allows(s64 now_ns, u64 flips, const ZarnStats::FlipRing& ring);
    s32 HoldSeconds() const { return hold.load(std::memory_order_relaxed); }

  private:
    const double limit_ms;
    std::atomic<s64> async_until{0};
    std::atomic<s64> sync_since{0};
    std::atomic<s32> hold{3};
    std::atomic<u32> switches{0};
};

// ZARN_READBACK_SYNC_ADAPTIVE_MS: 17.5 unless a positive number.
double AdaptiveLimitMs(const char* text);

} // namespace VideoCore
