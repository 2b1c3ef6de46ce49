// Scene targets over guest images that the test owns, by slot, on the test
// device with the real transfer runtime: uploads and downloads of guest
// levels, proxy readback, drawing into a proxy view, and the CPU models of a
// nearest blit.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/texture_cache/runtime.h"
#include "video_core/upscale/scene/scene_resolution.h"
#include "video_core/vulkan/scheduler.h"
#include "video_core/texture_cache/image.h"
#include "vk_test_device.h"

namespace SceneTest {

using Format = vk::Format;
using Aspect = vk::ImageAspectFlagBits;

VideoCore::ImageInfo MakeInfo(Format format, u32 width, u32 height, u16 levels = 1, u16 layers = 1,
                              u32 samples = 1);

// A plane of texels, row-major, `texel` bytes each.
struct Plane {
    u32 width = 0;
    u32 height = 0;
    u32 texel = 4;
    std::vector<u8> bytes;

    u8* At(u32 x, u32 y) { return bytes.data() + (static_cast<u64>(y) * width + x) * texel; }
    const u8* At(u32 x, u32 y) const {
        return bytes.data() + (static_cast<u64>(y) * width + x) * texel;
    }
    bool operator==(const Plane&) const = default;
};

// Every texel different from its neighbours, so a wrong source texel shows.
Plane Pattern(u32 width, u32 height, u32 seed);
// What a nearest blit from `source` to the size makes of it.
Plane Nearest(const Plane& source, u32 width, u32 height);
// The first texel where two planes differ, as text; empty when equal.
std::string FirstDifference(const Plane& got, const Plane& want);
// As FirstDifference against Nearest(source, got's size), except that where
// a pixel centre lies exactly on an edge between source texels, the texel
// before the edge passes too.
std::string NearestDifference(const Plane& got, const Plane& source);

struct SceneFixture : ::testing::Test {
    Vulkan::Instance& instance = VkTest::Device();
    Vulkan::Scheduler scheduler{instance, true, VkTest::Road()};
    Vulkan::Runtime runtime{instance, scheduler};
    std::vector<std::unique_ptr<VideoCore::Image>> images;
    std::unique_ptr<Vulkan::SceneTargets> scene;
    VideoCore::Buffer staging{instance, 0, 64ull << 20, VideoCore::MemoryType::HostUncached};

    ~SceneFixture() override;

    // After the environment is set as the test wants it.
    void MakeScene(const Vulkan::SceneTargetOptions& options = {});
    Vulkan::SceneTargets::Lookup LookupFn();
    Common::SlotId Add(const VideoCore::ImageInfo& info);
    VideoCore::Image& Image(Common::SlotId slot) { return *images[slot.index]; }

    // Through the runtime, so the scene targets see them.
    void Upload(Common::SlotId slot, u32 level, Aspect aspect, const Plane& plane);
    Plane Download(Common::SlotId slot, u32 level, Aspect aspect, u32 texel);
    Plane ReadProxy(Vulkan::SceneTargets::Entry& entry, Aspect aspect, u32 texel);
    // Renders into the view: the whole area in one colour, a rectangle in
    // another.
    void DrawInto(vk::ImageView view, vk::ImageLayout layout, vk::Extent2D extent);
};

// The planes DrawInto leaves.
Plane Drawn(vk::Extent2D extent);

} // namespace SceneTest
