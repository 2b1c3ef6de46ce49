// Object motion's per-draw host work against what it stands beside: the
// draw history's flat map against std::unordered_map (find, and a frame's
// clear and inserts), and the gate's XXH3 of a 96 to 639-byte matrix block
// against a memcpy of it, measured side by side in one run.
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/xxhash.h"

#include "bench_motion.h"
#include "bench_timing.h"
#include "video_core/upscale/object_motion/object_motion.h"

namespace {

using Vulkan::Motion::History;

struct StdGateHash {
    std::size_t operator()(const History::GateKey& key) const { return History::GateHash{}(key); }
};

// A frame's worth of draws: 4096 distinct gate keys.
void BenchObjectMotion(bench::MotionRig&) {
    constexpr u32 Draws = 4096;
    constexpr u32 Frames = 500;
    std::vector<History::GateKey> keys(Draws);
    for (u32 i = 0; i < Draws; ++i) {
        keys[i] = {0x1000ull + i % 97, 0xABCD0000ull + i, 0, 36 + i % 7, 1, 0, i % 3};
    }
    Vulkan::Motion::FlatMap<History::GateKey, u64, History::GateHash> flat;
    std::unordered_map<History::GateKey, u64, StdGateHash> map;
    u64 sink = 0;

    const double flat_insert = bench::best_of(5, [&] {
        for (u32 frame = 0; frame < Frames; ++frame) {
            flat.clear();
            for (const History::GateKey& key : keys) {
                *flat.Insert(key).first = frame;
            }
        }
    });
    const double map_insert = bench::best_of(5, [&] {
        for (u32 frame = 0; frame < Frames; ++frame) {
            map.clear();
            for (const History::GateKey& key : keys) {
                map.try_emplace(key, frame);
            }
        }
    });
    bench::MotionRatio("FlatMap clear and insert", flat_insert, "std::unordered_map", map_insert,
                       u64{Draws} * Frames);

    const double flat_find = bench::best_of(5, [&] {
        for (u32 frame = 0; frame < Frames; ++frame) {
            for (const History::GateKey& key : keys) {
                sink += *flat.find(key);
            }
        }
    });
    const double map_find = bench::best_of(5, [&] {
        for (u32 frame = 0; frame < Frames; ++frame) {
            for (const History::GateKey& key : keys) {
                sink += map.find(key)->second;
            }
        }
    });
    bench::MotionRatio("FlatMap find", flat_find, "std::unordered_map find", map_find,
                       u64{Draws} * Frames);

    // Every gated size from 96 to 624 bytes, as the draws of a frame bring them.
    constexpr u32 Rounds = 200'000;
    std::vector<u8> block(640);
    for (u32 i = 0; i < block.size(); ++i) {
        block[i] = static_cast<u8>(i * 7);
    }
    std::vector<u8> copy(640);
    const double hash = bench::best_of(5, [&] {
        u64 seed = 0;
        for (u32 round = 0; round < Rounds; ++round) {
            for (u32 size = 96; size < 640; size += 48) {
                seed = XXH3_64bits_withSeed(block.data(), size, seed);
            }
        }
        sink += seed;
    });
    const double memcpy_time = bench::best_of(5, [&] {
        for (u32 round = 0; round < Rounds; ++round) {
            for (u32 size = 96; size < 640; size += 48) {
                std::memcpy(copy.data(), block.data(), size);
                asm volatile("" : : "r"(copy.data()) : "memory");
            }
        }
        sink += copy[5];
    });
    bench::MotionRatio("gate XXH3 of 96-624 bytes", hash, "memcpy of them", memcpy_time,
                       u64{Rounds} * 12);
    if (sink == 42) std::printf("\n");
}

const bench::MotionRow object_motion_row{"object motion", &BenchObjectMotion};
} // namespace
