// Camera motion: recognising the game's camera block, and the motion pass
// on the device against vectors worked out by hand for a camera that moves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../vulkan/vk_test_device.h"
#include "../../texture_cache/texture_cache_fixture.h"
#include "gpu/zarn/zarn_threads.h"
#include "video_core/upscale/camera_motion.h"

namespace {

using Vulkan::CameraMotion;
using Vulkan::CameraMotionOptions;

// Tests the camera that CameraMotion takes from shader constants, the motion vectors that follow
// from two such cameras, and the overlay drawn from them. Block makes a synthetic constant block;
// OnConstants offers it and OnDisplayPass ends the frame, after which the next block turns the
// earlier camera into the previous one. RunPass records the motion pass on images of its own and
// decodes the result, while OverlayTest goes through the texture cache and reads the display back.
// The overlay's view mode comes from the global ZarnRuntime::DisabledOptimizations, which that
// fixture resets.
constexpr float Near = 0.1f;
constexpr float Far = 3000.0f;
// depth = P22 + P23 / z, 0 at the near plane and 1 at the far one.
constexpr float P22 = 1.0f / (1.0f - Near / Far);
// At z = Near the depth is P22 - P22 = 0, and at z = Far it is P22 * (1 - Near / Far) = 1.
constexpr float P23 = -Near * P22;

// Whatever the constructor does not set stays zero. Floats 0 and 1 hold the far plane and its
// reciprocal, which have to agree for the block to be recognised, and 4 and 5 hold the scene size.
struct Block {
    std::array<float, CameraMotion::BlockFloats> f{};

    // A camera with the identity rotation, translated by t (world to view),
    // and a projection with P00 and P11.
    explicit Block(std::array<float, 3> t = {}, float p00 = 1.5f, float p11 = 2.0f,
                   std::array<float, 2> size = {1920.0f, 1080.0f}) {
        f[0] = Far;
        f[1] = 1.0f / Far;
        f[4] = size[0];
        f[5] = size[1];
        // A row is three rotation values and a translation, so row * 4 + row is the diagonal. The
        // matrix at 180 is the inverse of the one at 8; with an identity rotation that is just the
        // negated translation, and the two must change together.
        for (u32 row = 0; row < 3; ++row) {
            f[8 + row * 4 + row] = 1.0f;
            f[8 + row * 4 + 3] = t[row];
            f[180 + row * 4 + row] = 1.0f;
            f[180 + row * 4 + 3] = -t[row];
        }
        // The projection is a row-major 4 x 4 matrix from float 52, so P00, P11, P22 and P23 fall
        // at offsets 0, 5, 10 and 11.
        f[52] = p00;
        f[57] = p11;
        f[62] = P22;
        f[63] = P23;
    }
};

struct CameraMotionTest : TextureTest::TextureCacheTest {
    // The first option asks for the overlay, which stays off here; the second says whether an
    // upscaler is active, without which the motion pass is not built.
    CameraMotion Make(bool active = true) {
        return CameraMotion{instance, scheduler, Cache(), runtime,
                            CameraMotionOptions{false, active}};
    }
};

TEST_F(CameraMotionTest, TheRecognitionRuleTakesTheFirstGoodBlockOfAFrame) {
    const auto with = [](u32 index, float value) {
        Block block;
        block.f[index] = value;
        return block;
    };
    // The reciprocal may be off by 0.05 % but not by 0.2 %, and a side of 63 is too small. The NaN
    // rows need their own check because an ordered comparison with NaN is false: a rule that only
    // rejects values below a limit would let them through.
    const struct {
        const char* what;
        Block block;
        bool accepted;
    } cases[] = {
        {"a good block", Block{}, true},
        {"far plane 2999.9", with(0, 2999.9f), false},
        {"width 63", with(4, 63.0f), false},
        {"height 63", with(5, 63.0f), false},
        {"1/3000 off by 0.2 %", with(1, 1.002f / Far), false},
        {"1/3000 off by 0.05 %", with(1, 1.0005f / Far), true},
        {"width NaN", with(4, NAN), false},
        {"height NaN", with(5, NAN), false},
        {"reciprocal NaN", with(1, NAN), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera for each row, since one that has accepted a block ignores the others until
        // the frame ends.
        CameraMotion camera = Make();
        camera.OnConstants(c.block.f.data());
        EXPECT_EQ(camera.seen_this_frame, c.accepted);
        EXPECT_EQ(camera.valid, c.accepted);
    }

    CameraMotion camera = Make();
    camera.OnConstants(Block{{1.0f, 0.0f, 0.0f}}.f.data());
    // A second matching block in the frame is ignored.
    camera.OnConstants(Block{{5.0f, 0.0f, 0.0f}}.f.data());
    EXPECT_EQ(camera.view[0][3], 1.0f);
    EXPECT_FALSE(camera.prev_valid);
    camera.OnDisplayPass(0);
    EXPECT_TRUE(camera.valid);
    camera.OnConstants(Block{{2.0f, 0.0f, 0.0f}}.f.data());
    // A previous camera needs accepted blocks in two successive frames. The translation of 1 has
    // moved to prev_view and the new 2 is current.
    EXPECT_TRUE(camera.valid && camera.prev_valid);
    EXPECT_EQ(camera.prev_view[0][3], 1.0f);
    EXPECT_EQ(camera.view[0][3], 2.0f);
    // The block has no near plane of its own; it follows from the projection as -P23 / P22 = 0.1.
    // P11 = 2 is the reciprocal of the tangent of half the field of view, hence atan(0.5) doubled.
    EXPECT_FLOAT_EQ(camera.Near(), Near);
    EXPECT_FLOAT_EQ(camera.VerticalFov(), 2.0f * std::atan(0.5f));
    // A frame without a block leaves no camera behind its boundary.
    camera.OnDisplayPass(0);
    // The first call ends the frame that had the block with translation 2. This one ends a frame
    // without any, and both cameras are dropped.
    camera.OnDisplayPass(0);
    EXPECT_FALSE(camera.valid || camera.prev_valid);
    // P00 or P11 of zero is no camera.
    camera.OnConstants(Block{{}, 0.0f}.f.data());
    EXPECT_FALSE(camera.valid);
    camera.OnDisplayPass(0);
    camera.OnConstants(Block{{}, 1.5f, 0.0f}.f.data());
    // The block still counts as the frame's block, although its projection gives no usable camera.
    EXPECT_TRUE(camera.seen_this_frame);
    EXPECT_FALSE(camera.valid);
}

TEST_F(CameraMotionTest, TheSceneSizeLineComesOncePerChange) {
    CameraMotion camera = Make();
    testing::internal::CaptureStdout();
    // Three frames with two different sizes: the repeated 1920 must print nothing. OnDisplayPass
    // is needed in between, or the later blocks would be ignored as second blocks of one frame.
    for (const float width : {1920.0f, 1920.0f, 1280.0f}) {
        camera.OnConstants(Block{{}, 1.5f, 2.0f, {width, 720.0f}}.f.data());
        camera.OnDisplayPass(0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Camera motion: scene render size 1920x720\n"
              "Camera motion: scene render size 1280x720\n");
    EXPECT_EQ(camera.scene_size, (std::array<u32, 2>{1280, 720}));
}

TEST_F(CameraMotionTest, WithoutAnUpscalerNothingIsBuilt) {
    CameraMotion camera = Make(false);
    EXPECT_FALSE(camera.Built());
    EXPECT_FALSE(camera.InUse());
}

// A device image with its memory and one view.
struct Image : VkTest::OwnedImage {
    Image(const Vulkan::Instance& instance_, vk::Format format_, u32 width_, u32 height_,
          vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect_)
        : OwnedImage{instance_, format_, width_, height_, usage, aspect_} {}

    // The old layout is undefined, which lets the driver discard the contents, so this must come
    // before the upload. The general layout then serves the copies, the sampling and the storage
    // writes, leaving only memory barriers between them.
    void ToGeneral(vk::CommandBuffer cmd) const {
        const vk::ImageMemoryBarrier barrier{
            {},
            vk::AccessFlagBits::eTransferWrite | vk::AccessFlagBits::eShaderRead |
                vk::AccessFlagBits::eShaderWrite | vk::AccessFlagBits::eTransferRead,
            vk::ImageLayout::eUndefined,
            vk::ImageLayout::eGeneral,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            {aspect, 0, 1, 0, 1}};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
    }
};

struct Motion {
    float x;
    float y;
};

// Decodes a 16-bit float. A normal value is (1024 + mantissa) * 2^(exponent - 25), the 25 being
// the bias of 15 plus 10 mantissa bits: 0x3C00 has exponent 15 and gives 1024 / 1024 = 1. Exponent
// 0 covers zero and subnormals in steps of 2^-24, and 31 covers infinity and NaN.
float FromHalf(u16 bits) {
    const float sign = (bits & 0x8000) != 0 ? -1.0f : 1.0f;
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31) return mantissa != 0 ? NAN : sign * INFINITY;
    return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

// The motion pass over a depth image whose rows above `sky_rows` hold the
// depth of view distance z and the rest the sky, read back per pixel.
std::vector<Motion> RunPass(TextureTest::TextureCacheTest& test, CameraMotion& camera, u32 width,
                            u32 height, float z, u32 sky_rows) {
    using namespace TextureTest;
    Vulkan::Instance& instance = test.instance;
    const vk::Device device = instance.GetDevice();
    Image depth{instance,
                vk::Format::eD32Sfloat,
                width,
                height,
                vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst,
                vk::ImageAspectFlagBits::eDepth};
    Image motion{instance,
                 vk::Format::eR16G16Sfloat,
                 width,
                 height,
                 vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferSrc,
                 vk::ImageAspectFlagBits::eColor};
    // A texel takes 4 bytes in both formats, one 32-bit depth or two 16-bit motion values, so the
    // two buffers have the same size.
    const u64 texels = u64{width} * height;
    VideoCore::Buffer upload{instance, 0, texels * 4, VideoCore::MemoryType::HostUncached};
    VideoCore::Buffer readback{instance, 0, texels * 4, VideoCore::MemoryType::HostUncached};
    std::vector<float> depths(texels, P22 + P23 / z);
    // Depth 1 is the far plane and stands for the sky. sky_rows must not exceed height, or the
    // unsigned subtraction wraps.
    std::fill(depths.begin() + (texels - u64{sky_rows} * width), depths.end(), 1.0f);
    std::memcpy(upload.Mapped().data(), depths.data(), texels * 4);
    // The mapped readback is read right after this call, so the code relies on RunOnce returning
    // only when the device has finished.
    VkTest::RunOnce(instance, [&](vk::CommandBuffer cmd) {
        depth.ToGeneral(cmd);
        motion.ToGeneral(cmd);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyBufferToImage(upload.Handle(), depth.image, vk::ImageLayout::eGeneral, region);
        // Makes the copied depth visible to the compute shader; without it the pass could sample
        // the image before the upload has arrived.
        const vk::MemoryBarrier copied{vk::AccessFlagBits::eTransferWrite,
                                       vk::AccessFlagBits::eShaderRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eComputeShader, {}, copied, {}, {});
        camera.RecordMotion(cmd, depth.view, motion.view, width, height);
        // The same in the other direction: the motion writes must be complete before the copy
        // reads them.
        const vk::MemoryBarrier written{vk::AccessFlagBits::eShaderWrite,
                                        vk::AccessFlagBits::eTransferRead};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                            vk::PipelineStageFlagBits::eTransfer, {}, written, {}, {});
        const vk::BufferImageCopy out{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyImageToBuffer(motion.image, vk::ImageLayout::eGeneral, readback.Handle(), out);
    });
    (void)device;
    std::vector<Motion> result(texels);
    // The copy region gives a row length of 0, which means tightly packed rows, so texel i has x
    // at 2 * i and y at 2 * i + 1.
    const u16* halves = reinterpret_cast<const u16*>(readback.Mapped().data());
    for (u64 i = 0; i < texels; ++i) {
        result[i] = {FromHalf(halves[2 * i]), FromHalf(halves[2 * i + 1])};
    }
    return result;
}

// The camera moves by (-dx, -dy) between the frames: a surface at view
// distance z was dx * P00 / (2 z) of the width further right and
// dy * P11 / (2 z) of the height higher up (y grows downwards in pixels);
// the sky, seen as directions, did not move.
TEST_F(CameraMotionTest, TheMotionPassGivesTheVectorsOfAMovingCamera) {
    constexpr float z = 20.0f;
    constexpr float dx = 0.125f;
    constexpr float dy = -0.125f;
    // 563 is odd, so no even group height divides it, and the pass must also reach the pixels of a
    // partly filled last group.
    for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{1000u, 563u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        CameraMotion camera = Make();
        ASSERT_TRUE(camera.Built());
        camera.OnConstants(Block{{0.0f, 0.0f, 0.0f}}.f.data());
        camera.OnDisplayPass(0);
        // No display pass follows this block, so both cameras are in place when RunPass records.
        camera.OnConstants(Block{{-dx, -dy, 0.0f}}.f.data());
        ASSERT_TRUE(camera.valid && camera.prev_valid);
        const u32 sky_rows = 3;
        const std::vector<Motion> motion = RunPass(*this, camera, width, height, z, sky_rows);
        // With these numbers x is 0.125 * 1.5 / 40 = 0.0046875 of the width, 9 pixels at 1920, and
        // y is 0.125 * 2 / 40 = 0.00625 of the height, 6.75 pixels at 1080.
        const float want_x = dx * 1.5f / (2.0f * z) * static_cast<float>(width);
        const float want_y = -dy * 2.0f / (2.0f * z) * static_cast<float>(height);
        u32 wrong = 0;
        for (u32 y = 0; y < height; ++y) {
            const bool sky = y >= height - sky_rows;
            for (u32 x = 0; x < width; ++x) {
                const Motion& m = motion[u64{y} * width + x];
                const float ex = sky ? 0.0f : want_x;
                const float ey = sky ? 0.0f : want_y;
                // A half float between 8 and 16 has steps of 1/128, so a tolerance of 1/64 pixel
                // leaves room for the rounding of the output format.
                if (std::abs(m.x - ex) > 1.0f / 64 || std::abs(m.y - ey) > 1.0f / 64) {
                    // Prints the first four wrong pixels and counts the rest, since a broken pass
                    // could fail on two million of them.
                    if (++wrong <= 4) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << m.x << "," << m.y
                                      << " want " << ex << "," << ey;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

} // namespace

namespace {

using TextureTest::Base;
using TextureTest::ColorInfo;
using TextureTest::Desc;

// The overlay over cache images of 64 x 64: a uniform depth and colour.
struct OverlayTest : CameraMotionTest {
    static constexpr u32 Size = 64;
    static constexpr float Z = 20.0f;
    static constexpr std::array<float, 4> Colour{0.2f, 0.4f, 0.6f, 0.8f};

    // The images are 0x10000 apart, while 64 x 64 texels of 4 bytes take 0x4000 bytes. The second
    // overlay test class member, display, may be replaced by a test before its first frame.
    OverlayTest() {
        depth =
            Cache().FindImage(Desc(TextureTest::Depth(ColorInfo(Base, Size, Size), false)), false);
        display = Cache().FindImage(Desc(ColorInfo(Base + 0x10000, Size, Size)), false);
    }
    // The mask is global to the process; left set, it would choose the view mode for later tests.
    ~OverlayTest() override { ZarnRuntime::DisabledOptimizations() = 0; }

    void Clear() {
        // The runtime clears colour only.
        VideoCore::Image& depth_image = Cache().GetImage(depth);
        // The depth image needs the transfer layout before the clear, and FlushBarriers has to
        // come first so that the transition is recorded ahead of it.
        runtime.Transit(&depth_image, vk::ImageLayout::eTransferDstOptimal,
                        vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite);
        runtime.FlushBarriers();
        // The handle is captured by value, so the recorded function holds no reference into this
        // scope.
        scheduler.Record([handle = depth_image.GetImage()](vk::CommandBuffer cmd) {
            cmd.clearDepthStencilImage(
                handle, vk::ImageLayout::eTransferDstOptimal,
                vk::ClearDepthStencilValue{P22 + P23 / Z, 0},
                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
        });
        runtime.ClearImage(&Cache().GetImage(display), {{0, 0}, {1, 1}},
                           vk::ClearColorValue{Colour});
        runtime.FlushBarriers();
    }
    // One frame with a camera block, ended by its display pass.
    void Frame(CameraMotion& camera, std::array<float, 3> t) {
        // The depth image is announced before the display pass, because OnDisplayPass draws the
        // overlay and needs the frame's depth and camera by then.
        camera.OnGBufferPass(depth);
        camera.OnConstants(Block{t}.f.data());
        camera.OnDisplayPass(display);
    }
    // Expects tightly packed rows of 4-byte texels with red first, and scales each byte to 0 to 1.
    std::array<float, 4> Pixel(const std::vector<u8>& bytes, u32 x, u32 y) const {
        const u8* p = &bytes[(u64{y} * Size + x) * 4];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    }

    VideoCore::ImageId depth;
    VideoCore::ImageId display;
};

// The second overlay of a camera moved by dx sees the first's colours
// shifted by dx * P00 / (2 z) * 64 = 8 pixels: the right 8 columns reproject
// outside the frame.
TEST_F(OverlayTest, EachViewModeDrawsItsFormula) {
    // 10/3 * 1.5 / 40 = 0.125 of the width, which is 8 of the 64 columns.
    constexpr float dx = 10.0f / 3.0f;
    const float depth_value = P22 + P23 / Z;
    const auto fract = [](float v) { return v - std::floor(v); };
    // The view distance in units of 50, here 0.4. Mode 2 puts the fraction of four times that,
    // 1.6, into red, giving 0.6.
    const float v = Z / 50.0f;
    // Modes 1 and 2 depend on depth alone, so they have no outside colour. Mode 3 shows the
    // reprojected previous colour, black outside the frame. Mode 4 shows four times the difference
    // from it, limited to 1: outside, 0.2, 0.4 and 0.6 against black give 0.8, 1 and 1. Mode 0 is
    // worked out in the loop.
    const struct {
        u32 mode;
        std::array<float, 4> inside;
        std::array<float, 4> outside;
    } cases[] = {
        {0, {}, {}},
        {1, {fract(depth_value * 4), depth_value, 0.0f, 1.0f}, {}},
        {2, {fract(v * 4), v, 0.0f, 1.0f}, {}},
        {3, Colour, {0.0f, 0.0f, 0.0f, Colour[3]}},
        {4, {0.0f, 0.0f, 0.0f, Colour[3]}, {0.8f, 1.0f, 1.0f, Colour[3]}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Mode 1 is bit 20 and mode 4 bit 23; no bit set means mode 0.
        ZarnRuntime::DisabledOptimizations() = c.mode == 0 ? 0 : u64{1} << (19 + c.mode);
        EXPECT_EQ(CameraMotion::OverlayMode(), c.mode);
        CameraMotion camera{instance, scheduler, Cache(), runtime,
                            CameraMotionOptions{true, false}};
        ASSERT_TRUE(camera.OverlayBuilt());
        Clear();
        Frame(camera, {0.0f, 0.0f, 0.0f});
        Frame(camera, {0.0f, 0.0f, 0.0f});
        // The overlay has drawn into the display, so its colours are set again before the frame
        // that is checked.
        Clear();
        Frame(camera, {-dx, 0.0f, 0.0f});
        // Three frames give two overlays, because the first has no previous camera to work with.
        EXPECT_EQ(camera.overlays_drawn, 2u);
        const std::vector<u8> bytes = Contents(display);
        // The columns straddle the edge: 55 + 8 = 63 is still inside the frame, while 56 + 8 = 64
        // is the first outside.
        for (const u32 x : {0u, 30u, 55u, 56u, 63u}) {
            const bool outside = x >= 56;
            std::array<float, 4> want = outside && c.mode >= 3 ? c.outside : c.inside;
            if (c.mode == 0) {
                // The tint: motion 8 pixels right, none down.
                for (u32 i = 0; i < 3; ++i) {
                    // Motion is shown around 0.5, with 128 pixels to a full step: 8 pixels right
                    // make red 0.5625. Mixed one quarter to three, red becomes 0.2 * 0.25 + 0.5625
                    // * 0.75 = 0.471875.
                    const float tint = 0.5f + (i == 0 ? 8.0f / 128.0f : 0.0f);
                    want[i] = Colour[i] * 0.25f + tint * 0.75f;
                }
                want[3] = Colour[3];
            }
            const std::array<float, 4> got = Pixel(bytes, x, 7);
            for (u32 i = 0; i < 4; ++i) {
                EXPECT_NEAR(got[i], want[i], 2.5f / 255) << "x " << x << " channel " << i;
            }
        }
    }
}

TEST_F(OverlayTest, TheCameraReportComesWithEvery200thOverlay) {
    CameraMotion camera{instance, scheduler, Cache(), runtime, CameraMotionOptions{true, false}};
    Clear();
    // This frame has no previous camera and draws nothing, so the 199 frames of the loop are
    // overlays 1 to 199 and the one after them is the 200th.
    Frame(camera, {});
    testing::internal::CaptureStdout();
    for (u32 i = 0; i < 199; ++i)
        Frame(camera, {});
    const std::string first = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    Frame(camera, {});
    const std::string report = testing::internal::GetCapturedStdout();
    scheduler.Finish();
    EXPECT_EQ(camera.overlays_drawn, 200u);
    EXPECT_EQ(first.find("Camera motion: proj"), std::string::npos);
    // rfind with position 0 can match only at the start, so the report must be the first thing
    // printed.
    EXPECT_EQ(report.rfind("Camera motion: proj ", 0), 0u) << report;
    EXPECT_NE(report.find("  depth D32Sfloat 64x64, frame 64x64\n"), std::string::npos) << report;
}

TEST_F(OverlayTest, AnUnsuitableDisplayIsSkippedWithOneLine) {
    // Only the display is replaced, with a blue-first format. The depth stays the one that the
    // other tests draw with, so the format is what causes the skip.
    display = Cache().FindImage(Desc(TextureTest::Format(ColorInfo(Base + 0x20000, Size, Size),
                                                         vk::Format::eB8G8R8A8Unorm)),
                                false);
    CameraMotion camera{instance, scheduler, Cache(), runtime, CameraMotionOptions{true, false}};
    testing::internal::CaptureStdout();
    for (u32 i = 0; i < 4; ++i)
        Frame(camera, {});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Camera motion: scene render size 1920x1080\n"
              "Camera motion: overlay skipped (depth D32Sfloat, frame B8G8R8A8Unorm 64x64)\n");
    EXPECT_EQ(camera.overlays_drawn, 0u);
}

} // namespace

namespace {

// The frame buffers hold one 3840 x 2160 frame: a wider or a taller display,
// with a depth of its own size, gets no overlay and the one line.
TEST_F(OverlayTest, ADisplayOver3840x2160IsSkipped) {
    // Stepped so that each image starts at an address of its own and no lookup meets one of
    // another size from the round before.
    u64 address = Base + 0x40000;
    // Each pair is 8 pixels over one limit and tiny on the other side, so the sides are tested one
    // by one: by area, 3848 x 8 would fit easily.
    for (const auto& [width, height] : {std::pair{3848u, 8u}, std::pair{8u, 2168u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        depth = Cache().FindImage(
            Desc(TextureTest::Depth(ColorInfo(address, width, height), false)), false);
        display = Cache().FindImage(Desc(ColorInfo(address + 0x40000, width, height)), false);
        address += 0x80000;
        // A new camera each round, because the scene size line comes only on a change and a reused
        // camera would not print it again.
        CameraMotion camera{instance, scheduler, Cache(), runtime,
                            CameraMotionOptions{true, false}};
        testing::internal::CaptureStdout();
        for (u32 i = 0; i < 3; ++i)
            Frame(camera, {});
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Camera motion: scene render size 1920x1080\n"
                  "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Unorm " +
                      std::to_string(width) + "x" + std::to_string(height) + ")\n");
        EXPECT_EQ(camera.overlays_drawn, 0u);
    }
}

} // namespace
