// The caches over guest memory with the render targets on their scheduler,
// and register-file builders for colour and depth targets.
#pragma once

#include <bit>
#include <vector>

#include "../../texture_cache/texture_cache_fixture.h"
#include "amdgpu/regs.h"
#include "video_core/draw/pipelines/key.h"
#include "video_core/draw/targets/render_targets.h"

namespace TargetTest {

using TextureTest::Base;
using VideoCore::NullImageId;

constexpr u32 CbColor0Base = 0xA318;
constexpr u32 CbStride = 15;

// A linear 8-8-8-8 unorm target of w x h (both multiples of 8) at address
// with `layers` slices, enabled in the target mask and colour control.
inline void SetColorTarget(AmdGpu::Regs& regs, u32 slot, u64 address, u32 w, u32 h, u32 layers = 1,
                           u32 first_layer = 0) {
    const u32 base = CbColor0Base + CbStride * slot;
    regs[base + 0] = static_cast<u32>(address >> 8);
    regs[base + 1] = w / 8 - 1;
    regs[base + 2] = w * h / 64 - 1;
    regs[base + 3] = first_layer | (layers - 1) << 13;
    regs[base + 4] = 10u << 2;          // Format8_8_8_8, unorm
    regs[base + 5] = 8;                 // DisplayLinearAligned
    regs[0xA08E] |= 0xFu << (4 * slot); // CB_TARGET_MASK
    regs[0xA202] = 1u << 4;             // CB_COLOR_CONTROL mode normal
}

// A Z32 float target of w x h at address, tile mode Depth1DThin, with depth
// test and write on.
inline void SetDepthTarget(AmdGpu::Regs& regs, u64 address, u32 w, u32 h) {
    regs[0xA010] = 3u | 5u << 20; // DB_Z_INFO
    regs[0xA012] = static_cast<u32>(address >> 8);
    regs[0xA014] = static_cast<u32>(address >> 8);
    regs[0xA016] = (w / 8 - 1) | (h / 8 - 1) << 11;
    regs[0xA017] = w * h / 64 - 1;
    regs[0xA200] = 0x2 | 0x4 | 1u << 4; // Z enable, write, LESS
}

inline Vulkan::GraphicsPipelineKey KeyFor(u32 mrt_mask, u8 samples = 1) {
    Vulkan::GraphicsPipelineKey key{};
    key.mrt_mask = mrt_mask;
    key.num_samples = samples;
    key.color_samples.fill(samples);
    key.write_masks.fill(0xF);
    return key;
}

struct RenderTargetsTest : TextureTest::TextureCacheTest {
    explicit RenderTargetsTest(const VideoCore::TextureCacheOptions& options = {})
        : TextureCacheTest(options) {
        regs.SetDefaults();
    }

    // Prepare and begin, as a draw's recording does.
    Vulkan::RenderState Pass(const Vulkan::GraphicsPipelineKey& key) {
        targets.PrepareRenderState(key, regs, extents, draw_images);
        return targets.BeginRendering(key, regs, draw_images);
    }
    VideoCore::Image& SlotImage(u32 slot) { return Cache().GetImage(targets.Slot(slot).image); }
    // Clears the per-draw flags as the binding reset after a draw does.
    void EndDraw() {
        for (const u32 id : draw_images) {
            Cache().GetImage(id).binding = 0;
        }
        draw_images.clear();
    }

    AmdGpu::Regs regs{};
    Vulkan::TargetExtents extents{};
    std::vector<u32> draw_images;
    Vulkan::RenderTargets targets{instance, scheduler, runtime, Cache()};
};

} // namespace TargetTest
