// A set of guest byte ranges, right-open; ranges that touch or overlap merge
// when added.
#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include <boost/icl/interval_set.hpp>

#include "common/types.h"

namespace VideoCore {

// Up to InlineRanges ranges live inside the object, on one cache line: the
// common set holds one or two, and one thread adds what another subtracts,
// where tree nodes would be allocated on one thread and freed on the other.
// Beyond that the ranges move to a tree until the set is empty again.
class alignas(64) RangeSet {
  public:
    static constexpr u32 InlineRanges = 3;

    void Add(u64 begin, u64 end) {
        if (begin >= end) {
            return;
        }
        if (spilled) {
            tree->add(Interval(begin, end));
            return;
        }
        u32 i = 0;
        while (i < count && small[i].end < begin) {
            ++i;
        }
        u32 j = i;
        while (j < count && small[j].begin <= end) {
            ++j;
        }
        if (i < j) {
            Range merged{std::min(begin, small[i].begin), std::max(end, small[j - 1].end)};
            Replace(i, j, &merged, 1);
        } else if (!Replace(i, j, nullptr, 0, Range{begin, end})) {
            Spill();
            tree->add(Interval(begin, end));
        }
    }
    void Subtract(u64 begin, u64 end) {
        if (begin >= end) {
            return;
        }
        if (spilled) {
            tree->subtract(Interval(begin, end));
            if (tree->empty()) {
                spilled = false;
            }
            return;
        }
        u32 i = 0;
        while (i < count && small[i].end <= begin) {
            ++i;
        }
        u32 j = i;
        while (j < count && small[j].begin < end) {
            ++j;
        }
        if (i == j) {
            return;
        }
        std::array<Range, 2> pieces;
        u32 kept = 0;
        if (small[i].begin < begin) {
            pieces[kept++] = {small[i].begin, begin};
        }
        if (small[j - 1].end > end) {
            pieces[kept++] = {end, small[j - 1].end};
        }
        if (!Replace(i, j, pieces.data(), kept)) {
            Spill();
            tree->subtract(Interval(begin, end));
        }
    }
    bool Intersects(u64 begin, u64 end) const {
        if (begin >= end) {
            return false;
        }
        if (spilled) {
            return boost::icl::intersects(*tree, Interval(begin, end));
        }
        for (u32 i = 0; i < count; ++i) {
            if (small[i].begin < end && begin < small[i].end) {
                return true;
            }
        }
        return false;
    }
    // fn(begin, end) for each range meeting [begin, end), clipped to it, in
    // ascending order.
    template <typename Fn> void ForEachIn(u64 begin, u64 end, Fn&& fn) const {
        if (begin >= end) {
            return;
        }
        if (spilled) {
            const auto range = tree->equal_range(Interval(begin, end));
            for (auto it = range.first; it != range.second; ++it) {
                const u64 lo = std::max<u64>(it->lower(), begin);
                const u64 hi = std::min<u64>(it->upper(), end);
                if (lo < hi) {
                    fn(lo, hi);
                }
            }
            return;
        }
        for (u32 i = 0; i < count; ++i) {
            const u64 lo = std::max(small[i].begin, begin);
            const u64 hi = std::min(small[i].end, end);
            if (lo < hi) {
                fn(lo, hi);
            }
        }
    }
    template <typename Fn> void ForEach(Fn&& fn) const {
        if (spilled) {
            for (const auto& interval : *tree) {
                fn(interval.lower(), interval.upper());
            }
            return;
        }
        for (u32 i = 0; i < count; ++i) {
            fn(small[i].begin, small[i].end);
        }
    }
    void Clear() {
        if (tree) {
            tree->clear();
        }
        spilled = false;
        count = 0;
    }
    bool Empty() const { return spilled ? tree->empty() : count == 0; }
    std::size_t Count() const { return spilled ? boost::icl::interval_count(*tree) : count; }

  private:
    using Interval = boost::icl::right_open_interval<u64>;
    using Tree = boost::icl::interval_set<u64, std::less, Interval>;
    struct Range {
        u64 begin;
        u64 end;
    };

    // Ranges [i, j) become the `n` pieces, then `extra` (if its end is past
    // its begin); false, nothing changed, when the result would not fit.
    bool Replace(u32 i, u32 j, const Range* pieces, u32 n, Range extra = {}) {
        const u32 added = n + (extra.begin < extra.end ? 1 : 0);
        const u32 total = count - (j - i) + added;
        if (total > InlineRanges) {
            return false;
        }
        std::array<Range, InlineRanges> out;
        u32 at = 0;
        for (u32 k = 0; k < i; ++k) {
            out[at++] = small[k];
        }
        for (u32 k = 0; k < n; ++k) {
            out[at++] = pieces[k];
        }
        if (added > n) {
            out[at++] = extra;
        }
        for (u32 k = j; k < count; ++k) {
            out[at++] = small[k];
        }
        std::copy_n(out.begin(), at, small.begin());
        count = at;
        return true;
    }
    void Spill() {
        if (!tree) {
            tree = std::make_unique<Tree>();
        }
        for (u32 i = 0; i < count; ++i) {
            tree->add(Interval(small[i].begin, small[i].end));
        }
        count = 0;
        spilled = true;
    }

    u32 count = 0;
    bool spilled = false;
    std::array<Range, InlineRanges> small{};
    // Kept once made: a set that grows past the inline ranges once will again.
    std::unique_ptr<Tree> tree;
};

} // namespace VideoCore
