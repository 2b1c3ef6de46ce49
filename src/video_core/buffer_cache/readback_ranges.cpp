/*
 * Turns text settings into address ranges and a frame-time limit, prints GPU-written ranges for
 * diagnostics, and decides when synchronous reads may go asynchronous. The parsing and describing
 * functions keep no state. The policy does: it compares the average of recent flips with its
 * limit, opens an asynchronous window when they are slow, and lengthens the next window until
 * frames have stayed fast for a while.
 */
#include "video_core/buffer_cache/readback_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/stats.h"

namespace VideoCore {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hexadecimal number with an optional 0x prefix; stops at the first other
// character and never passes the terminating zero.
u64 ParseHex(const char*& at) {
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        at += 2;
    }
    u64 value = 0;
    for (int digit; (digit = HexDigit(*at)) >= 0; ++at) {
        // Beyond 16 digits the highest ones are shifted out. No digits at all give 0, so "-2000"
        // reads as 0 to 0x2000.
        value = (value << 4) | static_cast<u64>(digit);
    }
    return value;
}

} // namespace

// With ',' as separator, "1000-2000,3000-2800,5000" gives only [0x1000, 0x2000): the second entry
// is dropped for its order, and the third ends the parsing as it has no '-'.
std::vector<AddressRange> ParseAddressRanges(const char* text, char separator) {
    std::vector<AddressRange> ranges;
    if (text == nullptr) {
        return ranges;
    }
    const char* at = text;
    while (*at != '\0') {
        const u64 lo = ParseHex(at);
        if (*at != '-') {
            break;
        }
        ++at;
        const u64 hi = ParseHex(at);
        if (lo < hi) {
            ranges.push_back({lo, hi});
        }
        if (*at != separator) {
            break;
        }
        ++at;
    }
    return ranges;
}

bool InAddressRanges(const std::vector<AddressRange>& ranges, u64 address) {
    return std::any_of(ranges.begin(), ranges.end(), [address](const AddressRange& r) {
        return r.lo <= address && address < r.hi;
    });
}

bool MeetsAddressRanges(const std::vector<AddressRange>& ranges, u64 start, u64 size) {
    return std::any_of(ranges.begin(), ranges.end(), [start, size](const AddressRange& r) {
        // Both ends are exclusive: against [0x1000, 0x2000) one byte at 0x1FFF meets, one at
        // 0x2000 does not.
        return start < r.hi && r.lo < start + size;
    });
}

void DescribePageRanges(const RangeSet& ranges, u64 address, char* out) {
    constexpr std::size_t Capacity = 256;
    constexpr std::size_t Limit = 200;
    const u64 page = address & ~u64{0xFFF};
    int used = std::snprintf(out, Capacity, "gpu_modified_ranges in page:");
    ranges.ForEachIn(page, page + 0x1000, [&](u64 lo, u64 hi) {
        // One entry takes at most 40 characters, so starting below 200 keeps it whole within the
        // 256 bytes.
        if (static_cast<std::size_t>(used) >= Limit) {
            return;
        }
        const int n =
            std::snprintf(out + used, Capacity - static_cast<std::size_t>(used), " [%#llx,%#llx)",
                          static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
        used = std::min<int>(used + std::max(n, 0), static_cast<int>(Capacity - 1));
    });
}

std::string DescribeRanges(const RangeSet& ranges, u64 address, u64 size) {
    std::string text;
    u64 count = 0;
    ranges.ForEachIn(address, address + size, [&](u64 lo, u64 hi) {
        // Counting goes on past the sixth, so eight ranges end in " (+2 more)". Addresses are
        // hexadecimal, lengths decimal.
        if (count++ < 6) {
            text += fmt::format(" [{:x}, +{})", lo, hi - lo);
        }
    });
    if (count == 0) {
        return " none";
    }
    if (count > 6) {
        text += fmt::format(" (+{} more)", count - 6);
    }
    return text;
}

double AdaptiveLimitMs(const char* text) {
    if (text == nullptr) {
        return 17.5;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text after the number is ignored, so "20ms" gives 20; a NaN fails the comparison and gives
    // the default.
    return end != text && value > 0 ? value : 17.5;
}

bool AdaptiveSyncPolicy::Allows(s64 now, u64 flips, const ZarnStats::FlipRing& ring) {
    const s64 until = async_until.load(std::memory_order_relaxed);
    if (now < until) {
        return true;
    }
    // True on the first call after a window has run out, which marks the start of the synchronous
    // period.
    if (sync_since.load(std::memory_order_relaxed) < until) {
        sync_since.store(now, std::memory_order_relaxed);
    }
    if (flips < 5) {
        return false;
    }
    // Five flips span four intervals: stamps 80 ms apart average 20 ms, above a limit of 17.5.
    const std::size_t latest = (flips - 1) % ZarnStats::FlipRing::Size;
    const std::size_t fifth = (flips - 5) % ZarnStats::FlipRing::Size;
    const double average_ms =
        static_cast<double>(ring.submit_ns[latest].load() - ring.submit_ns[fifth].load()) / 4.0 /
        1e6;
    if (average_ms <= limit_ms) {
        // Over 10 seconds since the last window with frames now fast enough brings the hold back
        // to 3 seconds.
        if (now - sync_since.load(std::memory_order_relaxed) > 10'000'000'000) {
            hold.store(3, std::memory_order_relaxed);
        }
        return false;
    }
    const s32 used = hold.load(std::memory_order_relaxed);
    async_until.store(now + s64{used} * 1'000'000'000, std::memory_order_relaxed);
    // Without that reset the windows last 3, 6, 12, 24, 48 and then 60 seconds.
    hold.store(std::min(used * 2, 60), std::memory_order_relaxed);
    const u32 count = switches.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count < 41 || count % 64 == 0) {
        std::printf("fh3: sync range reads go async for %d s (frame avg %.1f ms): %u\n", used,
                    average_ms, count);
    }
    return true;
}

} // namespace VideoCore
