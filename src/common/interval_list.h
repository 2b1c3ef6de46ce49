// A sorted set of disjoint, non-touching half-open ranges; adding a range
// splits what it overlaps and joins what it touches. The arrays are short
// (one per buffer), so a shift of the tail is cheaper than a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/types.h"

namespace Common {

struct Interval {
    u64 start;
    u64 end;

    constexpr bool operator==(const Interval&) const = default;
};

template <typename T = Interval> class IntervalList {
  public:
    void Add(const T& interval) {
        const u64 start = interval.start;
        const u64 end = interval.end;
        if (start >= end) return;

        const auto p = std::partition_point(ranges.begin(), ranges.end(),
                                            [start](const T& r) { return r.end <= start; });
        auto q = p;
        while (q != ranges.end() && q->start <= end)
            ++q;
        const auto first = static_cast<std::size_t>(p - ranges.begin());

        std::size_t last;
        if (p == q) {
            ranges.insert(p, interval);
            last = first;
        } else {
            T pieces[3];
            std::size_t count = 0;
            if (p->start < start) {
                pieces[count] = *p;
                pieces[count++].end = start;
            }
            pieces[count++] = interval;
            if ((q - 1)->end > end) {
                pieces[count] = *(q - 1);
                pieces[count++].start = end;
            }
            const auto taken = static_cast<std::size_t>(q - p);
            if (taken > count) {
                ranges.erase(p + static_cast<std::ptrdiff_t>(count), q);
            } else if (taken < count) {
                ranges.insert(q, count - taken, T{});
            }
            std::copy(pieces, pieces + count, ranges.begin() + static_cast<std::ptrdiff_t>(first));
            last = first + count - 1;
        }
        Coalesce(first == 0 ? 0 : first - 1, last + 1);
    }

    [[nodiscard]] const std::vector<T>& Ranges() const noexcept { return ranges; }
    [[nodiscard]] auto begin() const noexcept { return ranges.begin(); }
    [[nodiscard]] auto end() const noexcept { return ranges.end(); }
    [[nodiscard]] std::size_t size() const noexcept { return ranges.size(); }
    [[nodiscard]] bool empty() const noexcept { return ranges.empty(); }
    void clear() noexcept { ranges.clear(); }

  private:
    // Joins touching pairs from index `from` up to the pair that starts at
    // index `to`.
    void Coalesce(std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i < to && i + 1 < ranges.size()) {
            if (ranges[i].end == ranges[i + 1].start) {
                ranges[i].end = ranges[i + 1].end;
                ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                --to;
            } else {
                ++i;
            }
        }
    }

    std::vector<T> ranges;
};

} // namespace Common
