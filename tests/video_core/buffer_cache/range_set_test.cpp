// The range set against the interval tree it keeps beyond its inline ranges,
// over seeded random adds and subtracts on a small span, so ranges touch,
// overlap, split and cross the inline limit both ways.
#include <random>
#include <utility>
#include <vector>

#include <boost/icl/interval_set.hpp>
#include <gtest/gtest.h>

#include "video_core/buffer_cache/range_set.h"

namespace {

using Interval = boost::icl::right_open_interval<u64>;
using Tree = boost::icl::interval_set<u64, std::less, Interval>;
using Ranges = std::vector<std::pair<u64, u64>>;

// Collects the ranges in the order ForEach visits them, so comparing this list with the tree's
// checks order as well as bounds.
Ranges All(const VideoCore::RangeSet& set) {
    Ranges out;
    set.ForEach([&](u64 lo, u64 hi) { out.emplace_back(lo, hi); });
    return out;
}

// An interval_set iterates in ascending order and joins touching intervals, so equal lists mean
// that the range set is sorted and fully merged too.
Ranges All(const Tree& tree) {
    Ranges out;
    for (const auto& interval : tree) {
        out.emplace_back(interval.lower(), interval.upper());
    }
    return out;
}

Ranges In(const VideoCore::RangeSet& set, u64 begin, u64 end) {
    Ranges out;
    set.ForEachIn(begin, end, [&](u64 lo, u64 hi) { out.emplace_back(lo, hi); });
    return out;
}

Ranges In(const Tree& tree, u64 begin, u64 end) {
    Ranges out;
    // An empty query gives an empty list without asking the tree. Otherwise the intersection clips
    // each interval to the query: {0, 10} asked for 5 to 20 comes out as {5, 10}, and ForEachIn
    // has to clip in the same way.
    if (begin < end) {
        for (const auto& interval : tree& Interval(begin, end)) {
            out.emplace_back(interval.lower(), interval.upper());
        }
    }
    return out;
}

TEST(RangeSet, MatchesTheIntervalTree) {
    for (u32 seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng{seed};
        // Both ends are inclusive, so lo and hi can be equal and empty ranges do occur.
        std::uniform_int_distribution<u64> at{0, 40};
        VideoCore::RangeSet set;
        Tree tree;
        for (int step = 0; step < 400; ++step) {
            u64 lo = at(rng), hi = at(rng);
            if (lo > hi) {
                std::swap(lo, hi);
            }
            // More adds than subtracts while small, so the set spills often.
            const bool add = rng() % 8 < (tree.iterative_size() < 4 ? 5u : 3u);
            if (add) {
                set.Add(lo, hi);
                // The set is handed empty ranges as well but the tree is not, so an empty add or
                // subtract must leave the set unchanged.
                if (lo < hi) {
                    tree.add(Interval(lo, hi));
                }
            } else {
                set.Subtract(lo, hi);
                if (lo < hi) {
                    tree.subtract(Interval(lo, hi));
                }
            }
            ASSERT_EQ(All(set), All(tree)) << "seed " << seed << " step " << step;
            ASSERT_EQ(set.Count(), boost::icl::interval_count(tree));
            ASSERT_EQ(set.Empty(), tree.empty());
            u64 qlo = at(rng), qhi = at(rng);
            if (qlo > qhi) {
                std::swap(qlo, qhi);
            }
            ASSERT_EQ(In(set, qlo, qhi), In(tree, qlo, qhi)) << "seed " << seed;
            ASSERT_EQ(set.Intersects(qlo, qhi),
                      qlo < qhi && boost::icl::intersects(tree, Interval(qlo, qhi)));
            // True at steps 96, 193, 290 and 387; the steps after each of them reuse the cleared
            // set.
            if (step % 97 == 96) {
                set.Clear();
                tree.clear();
                ASSERT_TRUE(set.Empty());
            }
        }
    }
}

TEST(RangeSet, SplitPastTheInlineRangesKeepsEveryPiece) {
    VideoCore::RangeSet set;
    set.Add(0, 10);
    set.Add(20, 30);
    set.Add(40, 50);
    // Cutting the middle out of {20, 30} turns three ranges into four.
    set.Subtract(22, 24);
    EXPECT_EQ(All(set), (Ranges{{0, 10}, {20, 22}, {24, 30}, {40, 50}}));
    set.Add(10, 20); // touching ranges merge
    EXPECT_EQ(All(set), (Ranges{{0, 22}, {24, 30}, {40, 50}}));
    set.Subtract(0, 50);
    EXPECT_TRUE(set.Empty());
    set.Add(5, 6);
    EXPECT_EQ(All(set), (Ranges{{5, 6}}));
}

} // namespace
