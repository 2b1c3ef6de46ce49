// The other methods on this device, on the synthetic game frame: each falls
// back with its line, FSR 3.1 cannot make its context here, so upscaling
// turns off and the guest's frame is left as it drew it.
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "game_frame_fixture.h"
#include "settings/zarn_settings.h"
#include "video_core/draw/rasterizer.h"
#include "video_core/upscale/temporal_upscaler.h"

namespace GameFrame {
namespace {

constexpr const char* Available = "Upscaler: FSR 3.1 not built in: upscaling off\n";
constexpr const char* Taa = "Upscaler: TAA on scene color before compute shader 00005ca1ab1e0001\n";
constexpr const char* NoContext = "Upscaler: FSR 3 context creation failed\n";

struct Methods : GameFrameFixture {

    // Texels of the scene colour that are none of the scene's flat colours:
    // a reconstruction blends the edges, the guest's own draws never do.
    u64 BlendedTexels() {
        const std::vector<Rgba> scene = SceneColor();
        EXPECT_EQ(scene.size(), u64{Width} * Height);
        std::vector<Rgba> flat{Background};
        for (const Triangle& t : SceneTriangles)
            flat.push_back(t.colour);
        u64 blended = 0;
        for (const Rgba& texel : scene) {
            bool found = false;
            for (const Rgba& f : flat) {
                found = found ||
                        (std::abs(texel[0] - f[0]) < 1e-3f && std::abs(texel[1] - f[1]) < 1e-3f &&
                         std::abs(texel[2] - f[2]) < 1e-3f);
            }
            blended += found ? 0 : 1;
        }
        return blended;
    }

    bool Active() {
        bool active = false;
        OnRecorder([&] { active = Upscaler().Active(); });
        return active;
    }
};

u32 Count(const std::string& out, const std::string& line) {
    u32 n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++n;
    return n;
}

// FSR 3.1 announces itself, fails at its first reconstruction and stays off
// until the preset changes, when it tries (and fails) once more.
// Barriers between two draws that order execution alone (no image
// transition, no buffer range, no write made available), followed on the
// dispatcher. A dispatch or a transition between them ends the watch.
struct BarrierWatch {
    static inline std::mutex mutex;
    static inline bool after_draw = false;
    static inline bool execution_only = false;
    static inline u32 between_draws = 0;
    static inline PFN_vkCmdPipelineBarrier2 real_barrier = nullptr;
    static inline PFN_vkCmdDraw real_draw = nullptr;
    static inline PFN_vkCmdDispatch real_dispatch = nullptr;

    static void Draw() {
        std::scoped_lock lock{mutex};
        between_draws += after_draw && execution_only ? 1 : 0;
        after_draw = true;
        execution_only = false;
    }

    BarrierWatch() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        real_barrier = d.vkCmdPipelineBarrier2;
        real_draw = d.vkCmdDraw;
        real_dispatch = d.vkCmdDispatch;
        after_draw = false;
        execution_only = false;
        between_draws = 0;
        d.vkCmdPipelineBarrier2 = [](VkCommandBuffer cmd, const VkDependencyInfo* info) {
            bool writes = false;
            for (u32 i = 0; i < info->memoryBarrierCount; ++i) {
                writes = writes || info->pMemoryBarriers[i].srcAccessMask != 0;
            }
            {
                std::scoped_lock lock{mutex};
                if (writes || info->imageMemoryBarrierCount != 0 ||
                    info->bufferMemoryBarrierCount != 0) {
                    after_draw = false;
                } else {
                    execution_only = true;
                }
            }
            real_barrier(cmd, info);
        };
        d.vkCmdDraw = [](VkCommandBuffer cmd, u32 vertices, u32 instances, u32 first_vertex,
                         u32 first_instance) {
            Draw();
            real_draw(cmd, vertices, instances, first_vertex, first_instance);
        };
        d.vkCmdDispatch = [](VkCommandBuffer cmd, u32 x, u32 y, u32 z) {
            {
                std::scoped_lock lock{mutex};
                after_draw = false;
            }
            real_dispatch(cmd, x, y, z);
        };
    }
    ~BarrierWatch() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdPipelineBarrier2 = real_barrier;
        d.vkCmdDraw = real_draw;
        d.vkCmdDispatch = real_dispatch;
    }
};

// The frame's draws read their vertex and constant buffers and write only
// images: nothing one draw accesses in a buffer is a hazard for the next,
// and no barrier between two of them is there for buffers alone.
TEST_F(Methods, DrawsWithoutABufferHazardRecordNoBarrierBetweenThem) {
    UseMethod(0);
    Start();
    Frames(2);
    u32 between_draws = 0;
    {
        const BarrierWatch watch;
        Frames(2);
        between_draws = BarrierWatch::between_draws;
    }
    EXPECT_EQ(between_draws, 0u);
}

TEST_F(Methods, Fsr3FailsToMakeItsContextAndLeavesTheGuestImageUntilAPresetChange) {
    UseMethod(1);
    testing::internal::CaptureStdout();
    Start();
    Frames(5);
    std::string out = testing::internal::GetCapturedStdout();
    const std::size_t available = out.find(Available);
    ASSERT_NE(available, std::string::npos) << out;
    EXPECT_NE(out.find(NoContext, available), std::string::npos) << out;
    EXPECT_EQ(Count(out, NoContext), 1u) << out;
    EXPECT_FALSE(Active());
    EXPECT_EQ(BlendedTexels(), 0u);

    testing::internal::CaptureStdout();
    ZarnSettings::Get().preset = 1;
    Frames(4);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(out, NoContext), 1u) << out;
    EXPECT_FALSE(Active());
    // The scene went through the smaller proxies; the display pass, after
    // the frame start, drew the guest's display buffer itself.
    const std::vector<u32> display = Pixels8(DisplayAddress);
    ASSERT_EQ(display.size(), u64{Width} * Height);
    EXPECT_TRUE(NearBgra(display[600 * Width + 700], SceneTriangles[0].colour));
    EXPECT_TRUE(NearBgra(display[990 * Width + 115], UiColour));
}

// Each method's start-up lines on this device, and whether a reconstruction
// reached the guest's scene colour; TAA, which runs here, shows that the
// check sees one.
TEST_F(Methods, EachMethodsLinesOnThisDeviceAndWhatReachesTheScene) {
    const struct {
        const char* what;
        int method;
        bool none;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
        bool reconstructed;
    } cases[] = {
        {"fsr4",
         2,
         false,
         {"Upscaler: fsr4 unsupported on this GPU; falling back to FSR 3.1 before the first "
          "frame\n",
          Available, NoContext},
         {},
         false},
        {"dlss",
         5,
         false,
         {"Upscaler: DLSS unavailable (libzarn_dlss.so and libnvngx_dlss.so are not installed); "
          "falling back to FSR 3.1\n",
          Available, NoContext},
         {},
         false},
        {"none", 4, true, {}, {"Upscaler:", "TAA:"}, false},
        {"taa", 4, false, {Taa, "TAA: context 1920x1080"}, {NoContext, Available}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseMethod(c.method);
        // ZARN_UPSCALER "none": no upscaler, and no motion for it.
        draw_options = {};
        if (c.none) {
            draw_options = [](Vulkan::RasterizerOptions& options) {
                options.upscaler.enabled = false;
                options.camera_motion.active = false;
                options.object_motion.wanted = false;
            };
        }
        testing::internal::CaptureStdout();
        Start();
        Frames(4);
        const std::string out = testing::internal::GetCapturedStdout();
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            at = out.find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in order in\n" << out;
            if (at == std::string::npos) break;
        }
        for (const std::string& line : c.absent) {
            EXPECT_EQ(out.find(line), std::string::npos) << line << " in\n" << out;
        }
        EXPECT_EQ(BlendedTexels() > 0, c.reconstructed);
        Stop();
    }
}

} // namespace
} // namespace GameFrame
