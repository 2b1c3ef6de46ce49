// The flat buffer refreshed on one thread while others read descriptors
// from it: built with the thread sanitizer, any unguarded access fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

} // namespace
