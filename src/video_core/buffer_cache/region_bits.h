// The page bit sets of the memory tracker and the units they are kept in:
// 4 KiB pages, words of 64 pages (256 KiB), regions of 64 words (16 MiB),
// over guest addresses below 2^40.
#pragma once

#include <array>
#include <atomic>
#include <bit>

#include "common/types.h"

namespace VideoCore {

constexpr u64 TrackedPageShift = 12;
constexpr u64 TrackedPageSize = u64{1} << TrackedPageShift;
constexpr u64 RegionShift = 24;
constexpr u64 RegionSize = u64{1} << RegionShift;
constexpr u64 PagesPerRegion = RegionSize >> TrackedPageShift;
constexpr u64 WordsPerRegion = PagesPerRegion / 64;
constexpr u64 GuestAddressBits = 40;
constexpr u64 GuestAddressEnd = u64{1} << GuestAddressBits;
constexpr u64 NumRegions = GuestAddressEnd >> RegionShift;

// Which bit set an operation means.
enum class Type : u8 { Cpu = 1, Gpu = 2 };
// What an operation does to a bit set over its range.
enum class StateOp : u8 { Leave = 0, Set = 1, Clear = 2 };

// Plain page bits of one region: bit p & 63 of word p >> 6 for page p.
struct PageBits {
    std::array<u64, WordsPerRegion> words{};

    bool Test(u64 page) const { return (words[page >> 6] >> (page & 63)) & 1; }
};

// The pages an operation touched inside one region, by word and bit; starts
// empty.
struct Bounds {
    u32 start_word = 63;
    u32 start_bit = 63;
    u32 end_word = 0;
    u32 end_bit = 0;
    bool touched = false;

    void Add(u32 word, u64 mask) {
        if (mask == 0) {
            return;
        }
        if (!touched || word <= start_word) {
            start_word = word;
            start_bit = static_cast<u32>(std::countr_zero(mask));
        }
        if (!touched || word >= end_word) {
            end_word = word;
            end_bit = 63 - static_cast<u32>(std::countl_zero(mask));
        }
        touched = true;
    }
    // First and last page, inclusive; meaningless when nothing was added.
    u64 FirstPage() const { return u64{start_word} * 64 + start_bit; }
    u64 LastPage() const { return u64{end_word} * 64 + end_bit; }
};

// One bit set of a region with its two summaries: bit w of `any` is set when
// word w has a bit set, bit w of `partial` when word w is not all ones.
// Written under the region's mutex, read without it.
struct alignas(64) RegionBits {
    std::atomic<u64> any{0};
    std::atomic<u64> partial{~u64{0}};
    std::array<std::atomic<u64>, WordsPerRegion> words{};

    u64 Word(u64 w) const { return words[w].load(std::memory_order_relaxed); }
    bool AnyWord(u64 w) const { return (any.load(std::memory_order_relaxed) >> w) & 1; }
    bool PartialWord(u64 w) const { return (partial.load(std::memory_order_relaxed) >> w) & 1; }

    void Fill(bool set) {
        for (auto& word : words) {
            word.store(set ? ~u64{0} : 0, std::memory_order_relaxed);
        }
        any.store(set ? ~u64{0} : 0, std::memory_order_relaxed);
        partial.store(set ? 0 : ~u64{0}, std::memory_order_relaxed);
    }

    void SetWord(u64 w, u64 value) {
        words[w].store(value, std::memory_order_relaxed);
        const u64 bit = u64{1} << w;
        const u64 a = any.load(std::memory_order_relaxed);
        const u64 p = partial.load(std::memory_order_relaxed);
        any.store(value != 0 ? a | bit : a & ~bit, std::memory_order_relaxed);
        partial.store(value != ~u64{0} ? p | bit : p & ~bit, std::memory_order_relaxed);
    }
};

} // namespace VideoCore
