// A set of guest byte ranges, right-open; ranges that touch or overlap merge
// when added.
#pragma once

#include <boost/icl/interval_set.hpp>

#include "common/types.h"

namespace VideoCore {

class RangeSet {
  public:
    void Add(u64 begin, u64 end) {
        if (begin < end) {
            set.add(Interval(begin, end));
        }
    }
    void Subtract(u64 begin, u64 end) {
        if (begin < end) {
            set.subtract(Interval(begin, end));
        }
    }
    bool Intersects(u64 begin, u64 end) const {
        return begin < end && boost::icl::intersects(set, Interval(begin, end));
    }
    // fn(begin, end) for each range meeting [begin, end), clipped to it, in
    // ascending order.
    template <typename Fn> void ForEachIn(u64 begin, u64 end, Fn&& fn) const {
        if (begin >= end) {
            return;
        }
        const auto range = set.equal_range(Interval(begin, end));
        for (auto it = range.first; it != range.second; ++it) {
            const u64 lo = std::max<u64>(it->lower(), begin);
            const u64 hi = std::min<u64>(it->upper(), end);
            if (lo < hi) {
                fn(lo, hi);
            }
        }
    }
    template <typename Fn> void ForEach(Fn&& fn) const {
        for (const auto& interval : set) {
            fn(interval.lower(), interval.upper());
        }
    }
    void Clear() { set.clear(); }
    bool Empty() const { return set.empty(); }
    std::size_t Count() const { return boost::icl::interval_count(set); }

  private:
    using Interval = boost::icl::right_open_interval<u64>;
    boost::icl::interval_set<u64, std::less, Interval> set;
};

} // namespace VideoCore
