// The flat buffer refreshed on one thread while others read descriptors
// from it: built with the thread sanitizer, any unguarded access fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "shader_recompiler/info.h"

namespace {

TEST(FlatBufferThreads, RefreshWhileOthersReadDescriptors) {
    std::array<u32, 16> user_data{};
    for (u32 i = 0; i < 16; ++i)
        user_data[i] = i;
    Shader::Info info;
    info.user_data = user_data.data();
    info.user_data_dwords = 16;
    info.srt_info.flat_dwords = 64;
    info.buffers.emplace_back().ud_indices[0] = 4;
    auto& sampler = info.samplers.emplace_back();
    sampler.ud_indices[0] = 8;
    sampler.sharp_patch = Shader::SharpPatch::DisableAnisoLod0;
    sampler.aniso_index = 12;
    info.RefreshFlatBuf();

    std::atomic<bool> done{false};
    std::thread refresher{[&] {
        for (int i = 0; i < 2000; ++i)
            info.RefreshFlatBuf();
        done = true;
    }};
    u64 sum = 0;
    // At least one pass, however soon the refresher finishes.
    do {
        sum += info.buffers[0].GetSharp(info).raw[1];
        sum += info.samplers[0].GetSharp(info).raw[0];
        sum += info.ReadSharpSource([](std::span<const u32> flat) { return flat[5]; });
    } while (!done);
    refresher.join();
    EXPECT_GT(sum, 0u);
}

// Each thread hands out generations from blocks of its own: across
// threads, and past the end of a thread's first block, no two writes may
// share one, and none is 0.
TEST(FlatBufferThreads, GenerationsStayDistinctAcrossThreads) {
    constexpr int Threads = 4;
    constexpr int Writes = 70000;
    std::vector<std::vector<u64>> seen(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&seen, t] {
            Shader::FlatBuffer buffer;
            for (int i = 0; i < Writes; ++i) {
                buffer.assign(1, static_cast<u32>(i));
                seen[t].push_back(buffer.Generation());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<u64> all;
    for (const std::vector<u64>& one : seen)
        all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    EXPECT_NE(all.front(), 0u);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// Writers and readers of the flat buffer's lock, some holding it across a
// sleep so that the others block on it: a writer seen by a reader or
// another writer half done breaks the pair, a wake lost hangs the test.
TEST(FlatBufferThreads, LockExcludesWritersAndWakesSleepers) {
    Shader::CopyableSharedMutex mutex;
    u64 first = 0;
    u64 second = 0;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                const bool slow = i % 500 == 0;
                if ((i + t) % 4 == 0) {
                    std::unique_lock lock{mutex};
                    ++first;
                    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds{1});
                    ++second;
                } else {
                    std::shared_lock lock{mutex};
                    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds{1});
                    if (first != second) ++torn;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 4u * 750u);
    EXPECT_EQ(second, first);
}

} // namespace
